// The heal brush: a stroke over a spot fills it at once, one undo step per
// stroke; the margin takes the spot's soft halo; do-not-copy marks stay out
// of the fill.
#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "actions.h"
#include "healtool.h"
#include "imagefile.h"
#include "uitest.h"
#include "unit1.h"

namespace {

constexpr int kW = 200, kH = 150;

// A sky: a smooth gradient with a little grain, where dust shows most.
int Field(int x, int y, int c) {
  const unsigned grain = (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^
                          unsigned(c) * 83492791u) % 7u;
  return int(90 + 20 * c + 0.3 * x + 0.2 * y) + int(grain) - 3;
}

TDibBitmap Clean() {
  TDibBitmap b(kW, kH, TPixelFormat::ie24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        b.GetScanLine(y)[3 * x + c] = std::uint8_t(Field(x, y, c));
  return b;
}

// A dust spot: dark inside `core`, and a soft halo that fades out at
// `halo` pixels from the centre.
void AddSpot(TDibBitmap& b, QPointF centre, double core, double halo) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
      if (d >= halo) continue;
      const double dark = d <= core ? 70 : 30 * (halo - d) / (halo - core);
      for (int c = 0; c < 3; ++c) {
        std::uint8_t& v = b.GetScanLine(y)[3 * x + c];
        v = std::uint8_t(std::max(0.0, v - dark));
      }
    }
}

// Mean of (shown - clean) over the pixels whose centres lie between radius
// `r0` and `r1` of `centre`, all channels.
double MeanDifference(const TDibBitmap& shown, const TDibBitmap& clean,
                      QPointF centre, double r0, double r1) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
      if (d < r0 || d >= r1) continue;
      for (int c = 0; c < 3; ++c) {
        sum += shown.GetScanLine(y)[3 * x + c] - clean.GetScanLine(y)[3 * x + c];
        ++n;
      }
    }
  return n ? sum / n : 0;
}

struct TFixture {
  TForm1 form;
  QTemporaryDir dir;
  QStringList errors;

  explicit TFixture(const TDibBitmap& picture) {
    TForm1::Settings().clear();
    form.errorHook = [this](const QString& m) { errors << m; };
    form.engineRandomSeed = 1;
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
    const QString path = dir.filePath("picture.png");
    imageio::SaveImageFile(path.toStdString(), picture);
    form.LoadPicture(path);
    View().SetZoom(200);
    View().SetViewXY(0, 0);
  }
  TPaintView& View() { return *form.PaintView; }
  QPoint At(QPointF p) {
    const QPointF v = View().PictureToView(p);
    return QPoint(int(std::floor(v.x())), int(std::floor(v.y())));
  }
  // One stroke of the heal brush from `from` to `to` (a dab when equal).
  void Stroke(QPointF from, QPointF to) {
    QWidget* vp = View().viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, At(from));
    QTest::mouseMove(vp, At(to));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, At(to));
  }
};

}  // namespace

class THealTest : public QObject {
  Q_OBJECT

 private slots:
  // Two spots, each gone with one stroke of the brush (no Inpaint), each
  // one step of the history; Undo brings them back one by one, and the
  // selection held meanwhile is left alone.
  void eachStrokeHealsAtOnceAndUndoesAlone() {
    const TDibBitmap clean = Clean();
    TDibBitmap spotted = clean;
    const QPointF a(60, 50), b(140, 100);
    AddSpot(spotted, a, 5, 6);
    AddSpot(spotted, b, 5, 6);
    TFixture f(spotted);
    TPaintView& v = f.View();
    v.SelectEllipse(QRectF(10, 10, 20, 20));
    const TDibBitmap selection = v.SelectionMask();
    QTest::keyClick(&f.form, Qt::Key_H);
    QCOMPARE(v.MouseInteract(), TMouseInteract::Heal);
    QVERIFY(f.form.selHeal->isChecked());
    // Found where the other tools are.
    QVERIFY(f.form.actions->toolBar->actions().contains(f.form.selHeal));
    QVERIFY(f.form.popSelection->actions().contains(f.form.selHeal));
    v.SetBrushSize(16);
    const std::size_t steps = f.form.history.UndoCount();

    f.Stroke(a, a + QPointF(1, 0));
    QVERIFY(f.errors.isEmpty());
    QVERIFY2(std::abs(MeanDifference(v.IEBitmap(), clean, a, 0, 6)) < 6,
             qPrintable(QString::number(MeanDifference(v.IEBitmap(), clean, a, 0, 6))));
    QCOMPARE(f.form.history.UndoCount(), steps + 1);
    // The other spot is untouched, the picture shown is the work picture.
    QVERIFY(MeanDifference(v.IEBitmap(), clean, b, 0, 5) < -60);
    QVERIFY(v.IEBitmap().SamePixels(*f.form.bmpWork));

    f.Stroke(b, b);
    QVERIFY(std::abs(MeanDifference(v.IEBitmap(), clean, b, 0, 6)) < 6);
    QCOMPARE(f.form.history.UndoCount(), steps + 2);
    QVERIFY(v.Selected());
    QVERIFY(v.SelectionMask().SamePixels(selection));

    f.form.actions->editUndo->trigger();
    QVERIFY(MeanDifference(v.IEBitmap(), clean, b, 0, 5) < -60);
    QVERIFY(std::abs(MeanDifference(v.IEBitmap(), clean, a, 0, 6)) < 6);
    f.form.actions->editUndo->trigger();
    QVERIFY(v.IEBitmap().SamePixels(spotted));
    QVERIFY(f.form.bmpWork->SamePixels(spotted));
  }

  // A spot whose soft halo reaches past the painted stroke: the stroke's
  // margin takes the halo too, so no darker ring is left where the
  // brush's edge was. Before healing the ring is clearly darker.
  void marginTakesTheHalo() {
    const TDibBitmap clean = Clean();
    TDibBitmap spotted = clean;
    const QPointF c(100, 75);
    const int diameter = 24;  // radius 12, margin 3
    AddSpot(spotted, c, 7, 14.5);
    TFixture f(spotted);
    f.form.selHeal->trigger();
    f.View().SetBrushSize(diameter);
    QCOMPARE(THealTool::Margin(diameter), 3.0);
    const double before = MeanDifference(spotted, clean, c, 12, 14.5);
    QVERIFY2(before < -3, qPrintable(QString::number(before)));
    f.Stroke(c, c);
    const double ring = MeanDifference(f.View().IEBitmap(), clean, c, 12, 14.5);
    QVERIFY2(std::abs(ring) < 1.5, qPrintable(QString::number(ring)));
    const double inside = MeanDifference(f.View().IEBitmap(), clean, c, 0, 12);
    QVERIFY2(std::abs(inside) < 4, qPrintable(QString::number(inside)));
  }

  // A saturated block marked not to copy from, right beside the stroke:
  // none of its colour enters the fill.
  void doNotCopyMarksStayOutOfTheFill() {
    TDibBitmap picture = Clean();
    constexpr int kRedLeft = 112;
    for (int y = 0; y < kH; ++y)
      for (int x = kRedLeft; x < kW; ++x) {
        std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
        p[0] = 20, p[1] = 20, p[2] = 240;
      }
    const QPointF c(100, 75);  // stroke and margin end at column 110
    AddSpot(picture, c, 5, 6);
    TFixture f(picture);
    TPaintView& v = f.View();
    TDibBitmap marks(kW, kH, TPixelFormat::ie8g);
    for (int y = 0; y < kH; ++y)
      for (int x = kRedLeft; x < kW; ++x) marks.GetScanLine(y)[x] = 255;
    v.SetExclusionMask(marks);
    f.form.selHeal->trigger();
    v.SetBrushSize(16);
    f.Stroke(c, c + QPointF(0, 2));
    QVERIFY(f.errors.isEmpty());
    int red = 0, changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kRedLeft; ++x) {
        const std::uint8_t* p = v.IEBitmap().GetScanLine(y) + 3 * x;
        const std::uint8_t* q = picture.GetScanLine(y) + 3 * x;
        changed += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
        red += p[2] > 180 && p[1] < 90;
      }
    QVERIFY(changed > 100);  // the spot was filled
    QCOMPARE(red, 0);
    QVERIFY(v.HasExclusion());  // the marks stay for the next stroke
  }
};

VELMORA_UI_SUITE("heal", THealTest);
#include "heal_test.moc"
