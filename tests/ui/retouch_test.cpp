// The retouching tools of the window: the selection's tint, the brush, the
// before/after comparison, the areas not to copy from, selections as
// files, the status bar, fit on open, the tool keys and the many-site
// display.
#include <cstring>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "actions.h"
#include "exclusion_scene.h"
#include "imagefile.h"
#include "inpaintjob.h"
#include "uitest.h"
#include "unit1.h"
#include "varo.h"

namespace {

using namespace exclusion_scene;

TDibBitmap Grey(int w, int h, std::uint8_t v = 128) {
  TDibBitmap b(w, h, TPixelFormat::ie24RGB);
  b.FillColour(v, v, v);
  return b;
}

TDibBitmap Mask(int w, int h, const QRect& box) {
  TDibBitmap m(w, h, TPixelFormat::ie8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.GetScanLine(y)[x] = box.contains(x, y) ? 255 : 0;
  return m;
}

bool SameMask(const TDibBitmap& a, const TDibBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if ((a.GetScanLine(y)[x] != 0) != (b.GetScanLine(y)[x] != 0)) return false;
  return true;
}

// A shown window with a picture loaded from a file.
struct TFixture {
  TForm1 form;
  QTemporaryDir dir;
  QStringList errors;

  explicit TFixture(const TDibBitmap& picture = Scene()) {
    form.errorHook = [this](const QString& m) { errors << m; };
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
    const QString path = dir.filePath("picture.png");
    imageio::SaveImageFile(path.toStdString(), picture);
    form.LoadPicture(path);
  }
  TPaintView& View() { return *form.PaintView; }
  QWidget* Vp() { return form.PaintView->viewport(); }
  QPoint At(double x, double y) {
    const QPointF v = View().PictureToView(QPointF(x, y));
    return QPoint(int(std::floor(v.x())), int(std::floor(v.y())));
  }
  bool Inpaint() {
    QSignalSpy finished(&form, &TForm1::inpaintFinished);
    form.btnInpaintClick();
    return finished.count() == 1 || finished.wait(60000);
  }
  int RedInHole() {
    int red = 0;
    const TDibBitmap& b = View().IEBitmap();
    for (int y = 0; y < kH; ++y)
      for (int x = kHoleLeft; x < kHoleRight; ++x) {
        const std::uint8_t* p = b.GetScanLine(y) + 3 * x;
        red += p[2] > 200 && p[1] < 80 && p[0] < 80;
      }
    return red;
  }
};

}  // namespace

class TRetouchTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { TForm1::Settings().clear(); }

  // Inside the selection the picture shows tinted, outside as it is; after
  // Invert the other way round; at opacity 0 only the outline is left.
  void selectionIsTinted() {
    TFixture f(Grey(100, 80));
    TPaintView& v = f.View();
    v.SetZoom(200);
    v.SetViewXY(0, 0);
    v.SetSelectionTint(QColor(255, 0, 0), 0.5);
    v.SelectPolygon(QPolygonF(QRectF(10, 10, 20, 20)));
    const auto colourAt = [&](double x, double y) {
      return f.Vp()->grab().toImage().pixelColor(f.At(x, y));
    };
    const QColor inside = colourAt(20, 20), outside = colourAt(45, 45);
    QCOMPARE(outside, QColor(128, 128, 128));
    QVERIFY2(inside.red() > 180 && inside.green() < 90,
             qPrintable(inside.name()));
    v.InvertSelection();
    QCOMPARE(colourAt(20, 20), QColor(128, 128, 128));
    QVERIFY(colourAt(45, 45).red() > 180);
    v.SetSelectionTint(QColor(255, 0, 0), 0);
    QCOMPARE(colourAt(45, 45), QColor(128, 128, 128));
    // The View menu's opacities set it.
    f.form.findChild<QAction*>("actTintOpacity50")->trigger();
    QCOMPARE(v.SelectionTintOpacity(), 0.5);
  }

  // One dab selects exactly the pixels whose centres lie within the
  // circle, at 100 % and at 2x; Ctrl takes them away again, Shift (and a
  // plain stroke) adds to what is selected.
  void brushPaintsTheCirclesCoverage_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("diameter");
    QTest::newRow("100 %, 9 px") << 100.0 << 9;
    QTest::newRow("100 %, 10 px") << 100.0 << 10;
    QTest::newRow("200 %, 7 px") << 200.0 << 7;
    QTest::newRow("200 %, 12 px") << 200.0 << 12;
  }

  void brushPaintsTheCirclesCoverage() {
    QFETCH(double, zoom);
    QFETCH(int, diameter);
    TFixture f(Grey(100, 80));
    TPaintView& v = f.View();
    v.SetZoom(zoom);
    v.SetViewXY(0, 0);
    f.form.selBrush->trigger();
    QCOMPARE(v.MouseInteract(), TMouseInteract::Brush);
    v.SetBrushSize(diameter);
    v.SelectPolygon(QPolygonF(QRectF(70, 60, 10, 10)));  // kept by the brush
    const QPoint click = f.At(30.3, 40.6);
    const QPointF centre = v.ViewToPicture(QPointF(click));
    QTest::mouseClick(f.Vp(), Qt::LeftButton, Qt::ShiftModifier, click);
    const double r = diameter / 2.0;
    int painted = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        const bool inCircle =
            std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) <= r;
        const bool kept = QRect(70, 60, 10, 10).contains(x, y);
        const bool selected = v.SelectionMask().GetScanLine(y)[x] != 0;
        QVERIFY2(selected == (inCircle || kept),
                 qPrintable(QString("%1,%2").arg(x).arg(y)));
        painted += inCircle;
      }
    QVERIFY(painted > 0);
    QCOMPARE(v.SelectedPixels(), painted + 100);
    QTest::mouseClick(f.Vp(), Qt::LeftButton, Qt::ControlModifier, click);
    QVERIFY(SameMask(v.SelectionMask(), Mask(100, 80, QRect(70, 60, 10, 10))));
    // [ and ] change the size.
    v.setFocus();
    QTest::keyClick(f.Vp(), Qt::Key_BracketRight);
    QVERIFY(v.BrushSize() > diameter);
    QTest::keyClick(f.Vp(), Qt::Key_BracketLeft);
    QTest::keyClick(f.Vp(), Qt::Key_BracketLeft);
    QVERIFY(v.BrushSize() < diameter);
  }

  // A drag paints a band without gaps.
  void brushStrokeHasNoGaps() {
    TFixture f(Grey(100, 80));
    TPaintView& v = f.View();
    v.SetZoom(100);
    f.form.selBrush->trigger();
    v.SetBrushSize(6);
    QTest::mousePress(f.Vp(), Qt::LeftButton, {}, f.At(10, 40));
    QTest::mouseMove(f.Vp(), f.At(90, 40));
    QTest::mouseRelease(f.Vp(), Qt::LeftButton, {}, f.At(90, 40));
    for (int x = 10; x < 90; ++x) QVERIFY(v.SelectionMask().GetScanLine(40)[x]);
  }

  // Holding backslash shows the picture as loaded; releasing it, the
  // result. The View action does the same.
  void beforeAndAfter() {
    TFixture f;
    TForm1& form = f.form;
    f.View().SelectPolygon(QPolygonF(QRectF(kHoleLeft, 20, 30, 40)));
    form.engineRandomSeed = 1;
    QVERIFY(f.Inpaint());
    const TDibBitmap result = f.View().IEBitmap();
    QVERIFY(!result.SamePixels(*form.bmpLoaded));
    const auto shows = [&](const TDibBitmap& picture) {
      const QImage shot = f.Vp()->grab().toImage();
      for (int y = 22; y < 58; y += 6)
        for (int x = kHoleLeft + 2; x < kHoleLeft + 28; x += 5) {
          const std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
          const QColor c = shot.pixelColor(f.At(x + 0.5, y + 0.5));
          if (c != QColor(p[2], p[1], p[0])) return false;
        }
      return true;
    };
    f.View().SetSelectionTint(Qt::red, 0);  // the picture itself
    f.View().DeSelect();
    QVERIFY(shows(result));
    QTest::keyPress(&form, Qt::Key_Backslash);
    QVERIFY(f.View().ShowingBefore());
    QVERIFY(shows(*form.bmpLoaded));
    QTest::keyRelease(&form, Qt::Key_Backslash);
    QVERIFY(!f.View().ShowingBefore());
    QVERIFY(shows(result));
    form.actions->viewBefore->trigger();
    QVERIFY(shows(*form.bmpLoaded));
    form.actions->viewBefore->trigger();
    QVERIFY(shows(result));
    // The picture itself was never changed by looking.
    QVERIFY(f.View().IEBitmap().SamePixels(result));
  }

  // Painted with its own brush, the do-not-copy layer keeps Seed's sources
  // off it (best match: every source outside it) and Inpaint's fill free
  // of its colours, on a picture where the fill takes them otherwise.
  void doNotCopyLayerKeepsTheFillOffIt() {
    TFixture f;
    TForm1& form = f.form;
    TPaintView& v = f.View();
    v.SetZoom(100);
    form.selExclude->trigger();
    QCOMPARE(v.MouseInteract(), TMouseInteract::ExcludeBrush);
    v.SetBrushSize(30);
    for (int y = 0; y <= kH; y += 10) {
      QTest::mousePress(f.Vp(), Qt::LeftButton, {}, f.At(kRedLeft + 14, y));
      QTest::mouseMove(f.Vp(), f.At(kW - 1, y));
      QTest::mouseRelease(f.Vp(), Qt::LeftButton, {}, f.At(kW - 1, y));
    }
    QVERIFY(v.HasExclusion());
    QVERIFY(!v.Selected());  // the layer, not the selection
    // The brush reaches a little left of the block; only the block counts.
    TDibBitmap layer = v.ExclusionMask();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (x >= kRedLeft) QVERIFY2(layer.GetScanLine(y)[x], qPrintable(QString("%1,%2").arg(x).arg(y)));

    form.selLasso->trigger();
    v.SelectPolygon(QPolygonF(QRectF(kHoleLeft, 20, kHoleRight - kHoleLeft, 40)));
    form.comboSeed->setCurrentIndex(kBestMatchSeeding);
    form.chkManual->setChecked(true);
    form.btnSeedClick();
    QVERIFY(form.engine);
    int active = 0;
    for (int i = 0; i < form.engine->siteCount; ++i) {
      const SiteRecord& s = form.engine->sourceSites[std::size_t(i)];
      if (!s.active) continue;
      ++active;
      const int row = kH - 1 - s.row;
      QVERIFY2(layer.GetScanLine(row)[s.col] == 0,
               qPrintable(QString("source %1,%2").arg(s.col).arg(row)));
    }
    QVERIFY(active > 0);
    form.btnSelectClick();
    form.chkManual->setChecked(false);

    form.comboSeed->setCurrentIndex(0);
    form.chkMirror->setChecked(false);
    form.chkFillHoles->setChecked(true);
    form.engineRandomSeed = 3;
    QVERIFY(f.Inpaint());
    QVERIFY(f.errors.isEmpty());
    QCOMPARE(f.RedInHole(), 0);
    // Made for it: without the layer the same fill carries red.
    form.UndoStep();
    form.actions->toolClearExclusion->trigger();
    QVERIFY(!v.HasExclusion());
    QVERIFY(f.Inpaint());
    QVERIFY(f.RedInHole() > 0);
  }

  // A saved selection loaded again selects the same pixels, and the
  // do-not-copy layer comes back with it; a mask of another size is an
  // error that changes nothing.
  void selectionFilesRoundTrip() {
    TFixture f(Grey(90, 60));
    TForm1& form = f.form;
    TPaintView& v = f.View();
    v.SelectEllipse(QRectF(10, 8, 40, 30));
    const TDibBitmap selected = v.SelectionMask();
    const TDibBitmap layer = Mask(90, 60, QRect(60, 0, 30, 60));
    v.SetExclusionMask(layer);
    const QString path = f.dir.filePath("sel");
    form.saveDialogHook = [path](const QStringList&) {
      return std::optional<TForm1::TFileChoice>({path, 0});
    };
    form.actions->fileSaveSelection->trigger();
    QVERIFY(QFile::exists(path + ".png"));
    QVERIFY(QFile::exists(f.dir.filePath("sel-exclude.png")));
    // The file is a mask as velmora-cli reads it.
    QVERIFY(SameMask(imageio::LoadSelectionMask((path + ".png").toStdString(),
                                                90, 60),
                     selected));
    v.DeSelect();
    v.ClearExclusion();
    form.openDialogHook = [path](const QStringList&) {
      return std::optional<TForm1::TFileChoice>({path + ".png", 0});
    };
    form.actions->fileLoadSelection->trigger();
    QVERIFY(f.errors.isEmpty());
    QVERIFY(v.Selected());
    QVERIFY(SameMask(v.SelectionMask(), selected));
    QVERIFY(SameMask(v.ExclusionMask(), layer));
    QCOMPARE(v.SelectionBoundingBox(), QRect(10, 8, 40, 30));

    const QString other = f.dir.filePath("other.png");
    imageio::SaveImageFile(other.toStdString(), Grey(20, 20, 255));
    form.openDialogHook = [other](const QStringList&) {
      return std::optional<TForm1::TFileChoice>({other, 0});
    };
    form.actions->fileLoadSelection->trigger();
    QCOMPARE(f.errors.size(), 1);
    QVERIFY(SameMask(v.SelectionMask(), selected));
  }

  // A selection file with no "-exclude.png" beside it (one made by hand,
  // or by another tool) replaces the selection only: the painted
  // do-not-copy marks stay, and the status says so.
  void loadingASelectionWithoutMarksKeepsThePaintedOnes() {
    TFixture f(Grey(90, 60));
    TForm1& form = f.form;
    TPaintView& v = f.View();
    const TDibBitmap layer = Mask(90, 60, QRect(60, 0, 30, 60));
    v.SetExclusionMask(layer);
    const QString path = f.dir.filePath("hand.png");
    TDibBitmap file = Grey(90, 60, 0);
    for (int y = 5; y < 15; ++y) std::memset(file.GetScanLine(y) + 3 * 5, 255, 3 * 20);
    imageio::SaveImageFile(path.toStdString(), file);
    QVERIFY(!QFile::exists(TForm1::ExclusionFileFor(path)));
    form.openDialogHook = [path](const QStringList&) {
      return std::optional<TForm1::TFileChoice>({path, 0});
    };
    form.actions->fileLoadSelection->trigger();
    QVERIFY(f.errors.isEmpty());
    QCOMPARE(v.SelectionBoundingBox(), QRect(5, 5, 20, 10));
    QVERIFY(v.HasExclusion());
    QVERIFY(SameMask(v.ExclusionMask(), layer));
    QVERIFY2(form.labStatusNote->text().contains("do-not-copy marks are kept"),
             qPrintable(form.labStatusNote->text()));
  }

  // The status bar: the pixel under the pointer, the picture's size, the
  // selection's, the zoom.
  void statusBarTellsWhereAndHowMuch() {
    TFixture f(Grey(90, 60));
    TForm1& form = f.form;
    f.View().SetZoom(200);
    f.View().SetViewXY(0, 0);
    QCOMPARE(form.labPictureSize->text(), QString("90 x 60 pixels"));
    QTest::mouseMove(f.Vp(), f.At(12.5, 7.5));
    QCOMPARE(form.labPointer->text(), QString("12, 7"));
    f.View().SelectPolygon(QPolygonF(QRectF(0, 0, 10, 5)));
    QVERIFY2(form.labSelectionSize->text().contains("50 pixels (10 x 5)"),
             qPrintable(form.labSelectionSize->text()));
    QCOMPARE(form.labZoom->text(), QString("200 %"));
  }

  // A picture larger than the view opens fitted; a small one at 100 %.
  void largePicturesOpenFitted() {
    TFixture small(Grey(90, 60));
    QCOMPARE(small.View().Zoom(), 100.0);
    TFixture large(Grey(3000, 2000));
    QVERIFY(large.View().Zoom() < 100);
    const QPointF corner = large.View().PictureToView(QPointF(3000, 2000));
    QVERIFY(large.Vp()->rect().contains(corner.toPoint() - QPoint(1, 1)));
  }

  // One key per tool; Backspace takes back the polygon's last corner.
  void toolKeysAndBackspace() {
    TFixture f(Grey(90, 60));
    TForm1& form = f.form;
    const std::pair<Qt::Key, TMouseInteract> keys[] = {
        {Qt::Key_P, TMouseInteract::SelectPolygon},
        {Qt::Key_E, TMouseInteract::SelectCircle},
        {Qt::Key_B, TMouseInteract::Brush},
        {Qt::Key_D, TMouseInteract::ExcludeBrush},
        {Qt::Key_L, TMouseInteract::SelectLasso}};
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    f.View().setFocus();
    for (const auto& [key, tool] : keys) {
      QTest::keyClick(&form, key);
      QCOMPARE(f.View().MouseInteract(), tool);
    }
    QTest::keyClick(&form, Qt::Key_P);
    f.View().SetZoom(100);
    for (QPointF p : {QPointF(10, 10), QPointF(50, 10), QPointF(80, 50)})
      QTest::mouseClick(f.Vp(), Qt::LeftButton, {}, f.At(p.x(), p.y()));
    QTest::keyClick(f.Vp(), Qt::Key_Backspace);  // drops (80, 50)
    QTest::mouseDClick(f.Vp(), Qt::LeftButton, {}, f.At(10, 50));
    QVERIFY(f.View().Selected());
    // The triangle (10,10) (50,10) (10,50): (40, 40) is outside it.
    QCOMPARE(f.View().SelectionMask().GetScanLine(40)[40], std::uint8_t(0));
    QCOMPARE(f.View().SelectionMask().GetScanLine(20)[20], std::uint8_t(255));
    // F11 is full screen.
    QVERIFY(form.actions->viewFullScreen->shortcuts().contains(QKeySequence("F11")));
  }

  // Best match's hundreds of sites leave most of the hole showing the
  // picture at any zoom: the targets are thinned for the zoom (more show
  // zoomed in), and only the target last hovered shows its line and
  // source, which stay while the pointer goes over to the source. Discs
  // are 12 screen pixels at any zoom.
  void manySitesLeaveThePictureVisible() {
    TDibBitmap picture(400, 300, TPixelFormat::ie24RGB);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
        p[0] = std::uint8_t(100 + 30 * std::sin(x / 3.0 + y / 5.0));
        p[1] = std::uint8_t(120 + 25 * std::cos(y / 4.0));
        p[2] = std::uint8_t(95 + (x * 7 + y * 13) % 30);
      }
    TFixture f(picture);
    TForm1& form = f.form;
    TPaintView& v = f.View();
    const QRect hole(120, 90, 160, 120);
    v.SetSelectionTint(Qt::red, 0);  // the picture itself in the hole
    v.SelectPolygon(QPolygonF(QRectF(hole)));
    // The hole's share of screen pixels that show the picture as before.
    QMap<double, QImage> plain;
    const auto place = [&](double zoom) {
      v.SetZoom(zoom);
      v.SetViewXY(hole.x() - 5, hole.y() - 5);
    };
    const auto picturePart = [&](double zoom) {
      place(zoom);
      const QImage shot = f.Vp()->grab().toImage();
      int same = 0, all = 0;
      for (int y = hole.top(); y <= hole.bottom(); ++y)
        for (int x = hole.left(); x <= hole.right(); ++x) {
          const QPoint at = f.At(x + 0.5, y + 0.5);
          if (!shot.rect().contains(at)) continue;
          ++all;
          same += shot.pixel(at) == plain[zoom].pixel(at);
        }
      return all ? double(same) / all : 0.0;
    };
    for (double zoom : {100.0, 400.0}) {
      place(zoom);
      plain[zoom] = f.Vp()->grab().toImage();
    }
    form.comboSeed->setCurrentIndex(kBestMatchSeeding);
    form.chkManual->setChecked(true);
    form.btnSeedClick();
    QVERIFY(form.engine && form.engine->siteCount > 100);
    const auto shown = [&v](const char* name) {
      QList<int> handles;
      for (int h = 0; h < v.ObjectsCount(); ++h)
        if (v.Object(h).name == name && v.Object(h).visible) handles << h;
      return handles;
    };
    for (int h = 0; h < v.ObjectsCount(); ++h)
      if (v.Object(h).name != "line") QCOMPARE(v.Object(h).screenSize, 12);
    QVERIFY(shown("line").isEmpty());
    const double at100 = picturePart(100);
    const qsizetype targets100 = shown("target").size();
    QVERIFY2(at100 > 0.75, qPrintable(QString::number(at100)));
    const double at400 = picturePart(400);
    QVERIFY2(at400 > 0.75, qPrintable(QString::number(at400)));
    QVERIFY(shown("target").size() > targets100);

    // Hovering a target shows its site alone; it stays when the pointer
    // moves off, another target replaces it.
    place(100);
    const auto hover = [&](QPointF pointer) {
      // Sent straight to the view: no button held, whatever earlier tests
      // left in the test library's record of the mouse.
      QMouseEvent move(QEvent::MouseMove, pointer, f.Vp()->mapToGlobal(pointer),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(f.Vp(), &move);
    };
    const auto centre = [&](int h) {
      const TVectorObject& o = v.Object(h);
      return v.PictureToView(QRectF(o.left, o.top, o.width, o.height).center());
    };
    const QList<int> targets = shown("target");
    QVERIFY(targets.size() >= 2);
    for (int t : {targets.first(), targets.last()}) {
      hover(centre(t));
      QCOMPARE(form.hotTarget, t);
      const int id = v.GetObjID(t);
      QCOMPARE(shown("line").size(), 1);
      QCOMPARE(shown("source").size(), 1);
      QCOMPARE(v.GetObjID(shown("line").first()), id);
      QCOMPARE(v.GetObjID(shown("source").first()), id);
      hover(QPointF(2, 2));
      QCOMPARE(shown("source").size(), 1);
      QCOMPARE(v.GetObjID(shown("source").first()), id);
    }
  }

  void aboutNamesVersionsAndLicences() {
    const QString text = TForm1::AboutText();
    for (const char* part : {"Velmora", "Qt", "ImageMagick", "libpng", "zlib",
                             "License", "LGPL"})
      QVERIFY2(text.contains(part), part);
    // The JPEG library the window links for patching JPEG saves, with its
    // version ("2.1.5") and licence.
    const QRegularExpression jpeg("libjpeg-turbo \\d+\\.\\d+\\.\\d+ \\(IJG License");
    QVERIFY2(jpeg.match(text).hasMatch(), qPrintable(text));
  }

  // The empty view says how to begin, and which seeding fills most.
  void emptyViewPointsToBestMatch() {
    TForm1 form;
    const QString hint = form.PaintView->EmptyText();
    QVERIFY(hint.contains("\"Best match\" in \"Seeding\""));
    QVERIFY(hint.contains("most complete fill"));
  }
};

VELMORA_UI_SUITE("retouch", TRetouchTest);
#include "retouch_test.moc"
