// Inpaint and the site display driven through the window as a user would:
// a picture loaded from a file, a selection drawn with the mouse, the
// buttons clicked, the markers dragged on the view.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>

#include "imagefile.h"
#include "inpaintjob.h"
#include "rulepanel.h"
#include "selection.h"
#include "uitest.h"
#include "unit1.h"
#include "varo.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// The ellipse the tests select, around a black disc in the middle.
const QRect kSelection(60, 40, 40, 40);

// Textured ground (no pixel of it is black) with a black disc to remove.
TDibBitmap Scene() {
  TDibBitmap scene(kWidth, kHeight, TPixelFormat::ie24RGB);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = scene.GetScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const bool disc = std::hypot(x - 80, y - 60) < 12;
      row[3 * x] = disc ? 0 : std::uint8_t(100 + (x * 7 + y * 3) % 60);
      row[3 * x + 1] = disc ? 0 : std::uint8_t(120 + 40 * std::sin(x / 4.0));
      row[3 * x + 2] = disc ? 0 : std::uint8_t(90 + 50 * std::cos(y / 5.0));
    }
  }
  return scene;
}

bool IsBlack(const TDibBitmap& b, int x, int y) {
  const std::uint8_t* p = b.GetScanLine(y) + 3 * x;
  return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

bool SamePixel(const TDibBitmap& a, const TDibBitmap& b, int x, int y) {
  return std::memcmp(a.GetScanLine(y) + 3 * x, b.GetScanLine(y) + 3 * x, 3) ==
         0;
}

// One site as the engine holds it: target col, row, source col, row, active.
using TSite = std::tuple<int, int, int, int, int>;

std::vector<TSite> Sites(const TVaro& engine) {
  std::vector<TSite> sites;
  for (int i = 0; i < engine.siteCount; ++i) {
    const SiteRecord& t = engine.targetSites[std::size_t(i)];
    const SiteRecord& s = engine.sourceSites[std::size_t(i)];
    sites.emplace_back(t.col, t.row, s.col, s.row, int(t.active));
  }
  return sites;
}

// Holds a run on the worker thread at a chosen point until it is asked to
// stop (or released), and tells the test when it got there and whether it
// was let go by a cancel.
struct THold {
  std::function<bool(std::int64_t done, std::int64_t total)> at;
  std::atomic<bool> reached{false};
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  // How long the hook stays after being let go, so that a window which
  // did not wait for its worker would be seen gone before the worker.
  std::chrono::milliseconds linger{0};
  // Shared with every copy of the hook (the window's and the running
  // worker's): back to one owner once the window has dropped its hook and
  // the worker has ended.
  std::shared_ptr<int> copies = std::make_shared<int>(0);

  void Install(TForm1& form) {
    form.progressHook = [this, copies = copies](
                            std::int64_t done, std::int64_t total,
                            const std::atomic<bool>& cancel) {
      if (reached || !at(done, total)) return;
      reached = true;
      while (!cancel && !release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      cancelled = cancel.load();
      std::this_thread::sleep_for(linger);
    };
  }
};

// A shown window with the scene loaded through "Load image".
struct TFixture {
  TForm1 form;
  QTemporaryDir dir;
  QStringList errors;
  TDibBitmap loaded = Scene();

  TFixture() {
    form.errorHook = [this](const QString& m) { errors << m; };
    const QString path = dir.filePath("scene.png");
    imageio::SaveImageFile(path.toStdString(), loaded);
    form.openDialogHook = [path](const QStringList&) {
      return std::optional<TForm1::TFileChoice>({path, 0});
    };
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
    Load();
  }

  TPaintView& View() { return *form.PaintView; }
  QWidget* Viewport() { return form.PaintView->viewport(); }

  void Load() { QTest::mouseClick(form.btnLoad, Qt::LeftButton); }

  // Viewport point over the centre of picture pixel (x, y).
  QPoint At(int x, int y) {
    const QPointF v = View().PictureToView(QPointF(x + 0.5, y + 0.5));
    return QPoint(int(std::floor(v.x())), int(std::floor(v.y())));
  }

  // An ellipse drawn with the view's ellipse tool, chosen from its menu.
  void SelectEllipse(const QRect& box) {
    form.selEllipse->trigger();
    QTest::mousePress(Viewport(), Qt::LeftButton, {},
                      At(box.left(), box.top()));
    QTest::mouseMove(Viewport(), At(box.center().x(), box.center().y()));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {},
                        At(box.left() + box.width(), box.top() + box.height()));
  }

  // Clicks Inpaint and waits for the run to end; false if none ended.
  bool Inpaint() {
    QSignalSpy finished(&form, &TForm1::inpaintFinished);
    QTest::mouseClick(form.btnInpaint, Qt::LeftButton);
    return finished.count() == 1 || finished.wait(60000);
  }

  void Seed() {
    if (!form.chkManual->isChecked()) {
      QTest::mouseClick(form.chkManual, Qt::LeftButton);
    }
    QTest::mouseClick(form.btnSeed, Qt::LeftButton);
  }

  // Pointer moves and presses on the view, in picture pixels. A move to
  // where the pointer already is would be dropped, so a hover comes from
  // elsewhere.
  void Hover(int x, int y) {
    QTest::mouseMove(Viewport(),
                     QPoint(Viewport()->width() - 1, Viewport()->height() - 1));
    QTest::mouseMove(Viewport(), At(x, y));
  }
  void Drag(QPoint from, QPoint to) {
    Hover(from.x(), from.y());
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, At(from.x(), from.y()));
    QTest::mouseMove(Viewport(),
                     At((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
    QTest::mouseMove(Viewport(), At(to.x(), to.y()));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, At(to.x(), to.y()));
  }

  // Centre of a marker disc, picture pixels.
  QPoint Centre(int h) {
    return QPoint(View().GetObjLeft(h) + 5, View().GetObjTop(h) + 5);
  }

  // Handles of the objects of one name.
  std::vector<int> Objects(const std::string& name) {
    std::vector<int> handles;
    for (int h = 0; h < View().ObjectsCount(); ++h) {
      if (View().GetObjName(h) == name) handles.push_back(h);
    }
    return handles;
  }

  // The sites automatic seeding gives for the current selection and
  // options, on an engine of its own.
  std::vector<TSite> ExpectedSeeding() {
    const TInpaintOptions o = form.ReadOptions();
    TSelectionMasks masks;
    if (!BuildSelectionMasks(View().SelectionMask(), o.featherRadius, masks)) {
      return {};
    }
    TDibBitmap source(loaded), result(loaded);
    TVaro engine(source, result, 1u);
    engine.SetupRegion(masks.mask, masks.hardMask.get(), &masks.region);
    if (!engine.SeedRegion(SeedModeForIndex(o.seedIndex), o.subdivision,
                           o.sourcePush, o.targetPull, AdjustFlag(o))) {
      return {};
    }
    return Sites(engine);
  }
};

}  // namespace

Q_DECLARE_METATYPE(TInpaintOptions)

namespace {

// Picture rows and columns of the region rectangle (engine rows count from
// the bottom).
QRect RegionInPicture(const TRect& rc) {
  return QRect(rc.left, kHeight - rc.bottom, rc.Width(), rc.Height());
}

}  // namespace

class TInpaintTest : public QObject {
  Q_OBJECT

 private slots:
  void inpaintFillsTheSelectionOnly_data() {
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<bool>("adjust");
    QTest::addColumn<int>("seeding");
    QTest::newRow("defaults") << true << true << 0;
    QTest::newRow("adjusted pull") << false << true << 0;
    QTest::newRow("mirror off, no adjust") << false << false << 0;
    QTest::newRow("best match") << true << true << 4;
    QTest::newRow("best match, adjusted pull") << false << true << 4;
  }

  void inpaintFillsTheSelectionOnly() {
    QFETCH(bool, mirror);
    QFETCH(bool, adjust);
    QFETCH(int, seeding);
    TFixture f;
    f.form.comboSeed->setCurrentIndex(seeding);
    f.form.chkMirror->setChecked(mirror);
    f.form.chkAdjustPull->setChecked(adjust);
    // Without mirroring the growth leaves holes in this scene.
    f.form.chkFillHoles->setChecked(true);
    f.SelectEllipse(kSelection);
    QVERIFY(f.View().Selected());
    const TDibBitmap selection = f.View().SelectionMask();

    QSignalSpy finished(&f.form, &TForm1::inpaintFinished);
    QTest::mouseClick(f.form.btnInpaint, Qt::LeftButton);
    QCOMPARE(f.form.panStatus->text(), QString("  Processing... "));
    QVERIFY(finished.count() == 1 || finished.wait(60000));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));

    const TDibBitmap& shown = f.View().IEBitmap();
    const QRect region = RegionInPicture(f.form.rcRegion);
    QVERIFY(region.contains(kSelection.adjusted(1, 1, -1, -1)));
    int black = 0, changed = 0, selected = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (!region.contains(x, y)) {
          QVERIFY2(SamePixel(shown, f.loaded, x, y),
                   qPrintable(QString("(%1, %2) changed").arg(x).arg(y)));
        }
        if (selection.GetScanLine(y)[x] == 255) {
          ++selected;
          changed += !SamePixel(shown, f.loaded, x, y);
          black += IsBlack(shown, x, y);
        }
      }
    }
    QCOMPARE(black, 0);  // the disc is gone
    QVERIFY2(changed >= selected * 95 / 100,
             qPrintable(QString("%1 of %2").arg(changed).arg(selected)));
    QVERIFY(f.form.bmpWork->SamePixels(shown));
    QVERIFY(f.form.bmpResult->SamePixels(shown));
    QVERIFY(f.form.bmpLoaded->SamePixels(f.loaded));
    QVERIFY(!f.form.bmpMask && !f.form.bmpHardMask);
    QVERIFY(f.View().Selected());  // the user's selection stays
    QCOMPARE(f.form.labStatusNote->text(), QString());  // nothing left empty

    const QString status = f.form.panStatus->text();
    QVERIFY2(status.startsWith(" Done! Time elapsed: "), qPrintable(status));
    const QString time = "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d";
    if (adjust && !mirror) {
      const QRegularExpression pattern("^ Done! Time elapsed: " + time +
                                       " ,adjust pull value = (\\d+)$");
      const auto match = pattern.match(status);
      QVERIFY2(match.hasMatch(), qPrintable(status));
      QCOMPARE(match.captured(1).toInt(), f.form.engine->adjustedPull);
    } else {
      QVERIFY2(QRegularExpression("^ Done! Time elapsed: " + time + "$")
                   .match(status)
                   .hasMatch(),
               qPrintable(status));
    }
  }

  // The window's result equals the job run by hand with the options the
  // controls were set to, so every control reaches its option.
  void everyOptionReachesTheEngine_data() {
    QTest::addColumn<QStringList>("steps");  // "control=value"
    QTest::addColumn<TInpaintOptions>("options");
    TInpaintOptions a;
    a.featherRadius = 0;
    a.seedIndex = 1;
    a.sourcePush = 7;
    a.targetPull = 3;
    a.mirror = false;
    a.adjustPull = true;
    a.matrixMutation = 1;
    a.mutateStep = 3;
    a.varProbability = false;
    a.onionPeel = true;
    a.maxIterations = 40;
    a.fillHoles = true;
    a.contactPasses = 2;
    a.outputMode = 2;
    a.distanceMode = 1;
    a.borderPasses = 3;
    a.ruleOps[0] = 2;
    a.ruleOps[8] = 4;
    QTest::newRow("most options changed")
        << QStringList{"editSelectionFeather=0",
                       "comboSeed=1",
                       "editSourcePush=7",
                       "editTargetPull=3",
                       "chkMirror=0",
                       "comboMatrixMutation=1",
                       "editMutateStep=3",
                       "chkVarProbability=0",
                       "chkOnionPeel=1",
                       "editMaxIter=40",
                       "chkFillHoles=1",
                       "editCollisionPass=2",
                       "comboPixelOutput=2",
                       "comboDistance=1",
                       "editBorderSmooth=3",
                       "rule0=2",
                       "rule8=4"}
        << a;
    TInpaintOptions b;
    b.featherRadius = 5;
    b.seedIndex = 3;
    b.subdivision = 3;
    b.adjustPull = false;
    b.matrixMutation = 2;
    b.outputMode = 0;
    b.contactPasses = 0;
    b.ruleOps[3] = 1;
    QTest::newRow("boundary grid, shuffled, Gaussian")
        << QStringList{"editSelectionFeather=5", "comboSeed=3",
                       "editSubdivision=3",      "chkAdjustPull=0",
                       "comboMatrixMutation=2",  "comboPixelOutput=0",
                       "editCollisionPass=0",    "rule3=1"}
        << b;
    TInpaintOptions c;
    c.seedIndex = 2;
    c.outputMode = 3;
    c.mirror = false;
    c.adjustPull = false;
    c.targetPull = 0;
    QTest::newRow("full extrema, average, no pull")
        << QStringList{"comboSeed=2", "comboPixelOutput=3", "chkMirror=0",
                       "chkAdjustPull=0", "editTargetPull=0"}
        << c;
    // The command-line tool's defaults: the window's Best match with the
    // same controls gives the same fill as velmora-cli.
    TInpaintOptions d;
    d.seedIndex = 4;
    d.mirror = false;
    d.fillHoles = true;
    d.contactPasses = 3;
    d.varProbability = false;
    QTest::newRow("best match, command-line defaults")
        << QStringList{"comboSeed=4", "chkMirror=0", "chkFillHoles=1",
                       "editCollisionPass=3", "chkVarProbability=0"}
        << d;
  }

  void everyOptionReachesTheEngine() {
    QFETCH(QStringList, steps);
    QFETCH(TInpaintOptions, options);
    TFixture f;
    f.form.engineRandomSeed = 77u;
    for (const QString& step : steps) {
      const QString name = step.section('=', 0, 0);
      const int value = step.section('=', 1).toInt();
      if (name.startsWith("rule")) {
        for (int k = 0; k < value; ++k) {
          QTest::mouseClick(f.form.rulePanels[std::size_t(name.mid(4).toInt())],
                            Qt::LeftButton);
        }
      } else if (auto* combo = f.form.findChild<QComboBox*>(name)) {
        combo->setCurrentIndex(value);
      } else if (auto* check = f.form.findChild<QCheckBox*>(name)) {
        check->setChecked(value != 0);
      } else if (auto* spin = f.form.findChild<QSpinBox*>(name)) {
        spin->setValue(value);
      } else {
        QFAIL(qPrintable(name));
      }
    }
    f.SelectEllipse(kSelection);
    QVERIFY(f.Inpaint());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));

    TSelectionMasks masks;
    QVERIFY(BuildSelectionMasks(f.View().SelectionMask(), options.featherRadius,
                                masks));
    QCOMPARE(f.form.rcRegion, masks.region);
    TDibBitmap source(f.loaded), result(f.loaded);
    TVaro engine(source, result, 77u);
    const TInpaintOutcome outcome = RunInpaintJob(
        engine, masks.mask, masks.hardMask.get(), &masks.region, options);
    QVERIFY(outcome.seeded);
    QVERIFY(f.form.bmpResult->SamePixels(result));
    QVERIFY(f.View().IEBitmap().SamePixels(result));
    QCOMPARE(Sites(*f.form.engine), Sites(engine));
    QCOMPARE(f.form.engine->adjustedPull, engine.adjustedPull);
    for (std::size_t i = 0; i < 9; ++i) {
      QCOMPARE(f.form.ruleOps[i], options.ruleOps[i]);
    }
  }

  // Lines, then targets, then sources, one of each per active site.
  void seedDrawsEverySiteAsMarkers_data() {
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<int>("push");
    QTest::addColumn<bool>("someRejected");
    QTest::addColumn<int>("seeding");
    QTest::newRow("middle") << kSelection << 5 << false << 1;  // vertical
    // Sources pushed past the bottom edge are rejected and get no markers.
    QTest::newRow("near the bottom") << QRect(60, 95, 40, 20) << 30 << true
                                     << 1;
    QTest::newRow("best match") << kSelection << 5 << false << 4;
  }

  void seedDrawsEverySiteAsMarkers() {
    QFETCH(QRect, selection);
    QFETCH(int, push);
    QFETCH(bool, someRejected);
    QFETCH(int, seeding);
    TFixture f;
    f.form.comboSeed->setCurrentIndex(seeding);
    f.form.editSourcePush->setValue(push);
    f.SelectEllipse(selection);
    f.Seed();
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(f.form.engine);
    const TVaro& engine = *f.form.engine;
    const TPaintView& view = f.View();

    std::vector<int> active;
    for (int i = 0; i < engine.siteCount; ++i) {
      QCOMPARE(engine.targetSites[std::size_t(i)].active,
               engine.sourceSites[std::size_t(i)].active);
      if (engine.sourceSites[std::size_t(i)].active) active.push_back(i);
    }
    QVERIFY(!active.empty());
    QCOMPARE(int(active.size()) < engine.siteCount, someRejected);
    const int n = int(active.size());
    QCOMPARE(view.ObjectsCount(), 3 * n);
    QCOMPARE(f.form.markerSize, 10);

    const int last = kHeight - 1;
    for (int k = 0; k < n; ++k) {
      const int i = active[std::size_t(k)];
      const SiteRecord& t = engine.targetSites[std::size_t(i)];
      const SiteRecord& s = engine.sourceSites[std::size_t(i)];
      const TVectorObject& line = view.Object(k);
      QCOMPARE(line.name, std::string("line"));
      QCOMPARE(line.kind, TObjKind::Line);
      QCOMPARE(line.id, i);
      QCOMPARE(line.penColor, QColor(0, 0, 255));
      QCOMPARE(line.penWidth, 2);
      QCOMPARE(QRect(line.left, line.top, line.width, line.height),
               QRect(t.col, last - t.row, s.col - t.col, t.row - s.row));

      const TVectorObject& target = view.Object(n + k);
      QCOMPARE(target.name, std::string("target"));
      QCOMPARE(target.kind, TObjKind::Ellipse);
      QCOMPARE(target.id, i);
      QCOMPARE(target.penColor, QColor(255, 255, 0));
      QCOMPARE(target.brushColor, QColor(255, 0, 0));
      QCOMPARE(target.brushStyle, Qt::SolidPattern);
      QCOMPARE(QRect(target.left, target.top, target.width, target.height),
               QRect(t.col - 5, last - t.row - 5, 10, 10));

      const TVectorObject& source = view.Object(2 * n + k);
      QCOMPARE(source.name, std::string("source"));
      QCOMPARE(source.kind, TObjKind::Ellipse);
      QCOMPARE(source.id, i);
      QCOMPARE(source.penColor, QColor(255, 255, 255));
      QCOMPARE(source.brushColor, QColor(0, 128, 0));
      QCOMPARE(source.brushStyle, Qt::SolidPattern);
      QCOMPARE(QRect(source.left, source.top, source.width, source.height),
               QRect(s.col - 5, last - s.row - 5, 10, 10));
    }

    QCOMPARE(view.MouseInteract(), TMouseInteract::None);
    QVERIFY(view.HasMouseHandlers());
    QVERIFY(!view.PopupMenu());
    QVERIFY(!f.form.manualSites);
    QVERIFY(!f.form.bmpMask && !f.form.bmpHardMask);
    QVERIFY(f.View().IEBitmap().SamePixels(f.loaded));

    // Select ends the display and brings the chosen tool back.
    QTest::mouseClick(f.form.btnSelect, Qt::LeftButton);
    QCOMPARE(view.ObjectsCount(), 0);
    QCOMPARE(view.MouseInteract(), TMouseInteract::SelectCircle);
    QCOMPARE(view.PopupMenu(), f.form.popSelection);
  }

  // Markers as Seed draws them (discs 12 screen pixels across whatever the
  // zoom, centred on their site) at 150 %: a press hits the disc it is on,
  // the nearer centre where two touch; a point off every disc, or on a
  // hidden one, hits nothing. Before, the hit was measured from the discs'
  // top-left corners in picture pixels and sources were tried first, so a
  // press on a target beside its source took the source.
  void markerHitIsTheDiscUnderThePointer_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("offset");  // screen pixels from the target
    QTest::addColumn<QString>("hit");
    QTest::newRow("target's middle") << 150.0 << QPointF(0, 0) << "target";
    QTest::newRow("target's edge") << 150.0 << QPointF(-5.5, 0) << "target";
    QTest::newRow("nearer the source") << 150.0 << QPointF(7, 0) << "source";
    QTest::newRow("source's middle") << 150.0 << QPointF(12, 0) << "source";
    QTest::newRow("beside both") << 150.0 << QPointF(0, 8) << "";
    QTest::newRow("hidden disc") << 150.0 << QPointF(0, -30) << "";
    QTest::newRow("fit-like zoom, on the disc") << 20.0 << QPointF(5, 0)
                                                << "target";
    QTest::newRow("fit-like zoom, off it") << 20.0 << QPointF(0, 7) << "";
  }

  void markerHitIsTheDiscUnderThePointer() {
    QFETCH(double, zoom);
    QFETCH(QPointF, offset);
    QFETCH(QString, hit);
    TFixture f;
    TPaintView& view = f.View();
    view.SetZoom(zoom);
    view.SetViewXY(0, 0);
    // Target at (60, 60); its source touching it, 12 screen pixels to the
    // right; a hidden source straight above.
    const double px = 12 / view.Scale();
    const auto disc = [&](const char* name, double x, double y, bool shown) {
      const int h = view.AddNewObject();
      view.SetObjKind(h, TObjKind::Ellipse);
      view.SetObjName(h, name);
      view.SetObjLeft(h, int(std::lround(x)) - 5);
      view.SetObjTop(h, int(std::lround(y)) - 5);
      view.SetObjWidth(h, 10);
      view.SetObjHeight(h, 10);
      view.SetObjScreenSize(h, 12);
      view.SetObjVisible(h, shown);
      return h;
    };
    const int source = disc("source", 60 + px, 60, true);
    const int target = disc("target", 60, 60, true);
    disc("source", 60, 60 - 30 / view.Scale(), false);
    const QPointF centre =
        view.PictureToView(QPointF(60, 60)) + offset;
    const int expected = hit == "target" ? target : hit == "source" ? source : -1;
    // Sub-pixel rounding of the source's centre: the table's points keep a
    // pixel away from where the answer would change.
    QCOMPARE(f.form.FindMarker(centre.x(), centre.y(), ""), expected);
  }

  // At 200 %: hovering shows the hand, a press and release without a move
  // changes nothing, dragging a source and then a target moves the discs
  // and their lines, and the next Inpaint grows from the markers.
  void draggedMarkersBecomeTheSites() {
    TFixture f;
    f.form.comboSeed->setCurrentIndex(1);
    f.SelectEllipse(kSelection);
    f.View().SetZoom(200);
    f.View().SetViewXY(0, 0);
    f.Seed();
    QVERIFY(f.View().ObjectsCount() > 0);
    TPaintView& view = f.View();
    const QCursor normal = f.form.savedCursor;

    // A source, and a target whose centre no source disc covers.
    const int source = f.Objects("source").front();
    int target = -1;
    for (int h : f.Objects("target")) {
      const QPoint c = f.Centre(h);
      const QPoint at = f.At(c.x(), c.y());
      if (f.form.FindMarker(at.x(), at.y(), "") == h) target = h;
    }
    QVERIFY(target >= 0);

    f.Hover(150, 5);
    QCOMPARE(view.Cursor().shape(), normal.shape());
    const QPoint s0 = f.Centre(source);
    f.Hover(s0.x(), s0.y());
    QCOMPARE(view.Cursor().shape(), Qt::PointingHandCursor);
    const int grabbed = f.form.hotSource;
    QVERIFY(grabbed >= 0);
    QTest::mousePress(f.Viewport(), Qt::LeftButton, {}, f.At(s0.x(), s0.y()));
    QTest::mouseRelease(f.Viewport(), Qt::LeftButton, {}, f.At(s0.x(), s0.y()));
    QVERIFY(!f.form.manualSites);

    // A press away from every marker drags nothing.
    f.Drag(QPoint(150, 5), QPoint(140, 10));
    QVERIFY(!f.form.manualSites);

    const QPoint s1(s0.x() + 7, s0.y() - 9);
    f.Drag(s0, s1);
    QVERIFY(f.form.manualSites);
    QCOMPARE(f.Centre(grabbed), s1);
    const int sourceId = view.GetObjID(grabbed);
    int sourceLines = 0;
    for (int h : f.Objects("line")) {
      if (view.GetObjID(h) != sourceId) continue;
      ++sourceLines;
      const TVectorObject& line = view.Object(h);
      const SiteRecord& t = f.form.engine->targetSites[std::size_t(sourceId)];
      QCOMPARE(QPoint(line.left, line.top), QPoint(t.col, kHeight - 1 - t.row));
      QCOMPARE(QPoint(line.left + line.width, line.top + line.height), s1);
    }
    QCOMPARE(sourceLines, 1);

    const QPoint t0 = f.Centre(target);
    f.Hover(t0.x(), t0.y());
    QCOMPARE(f.form.hotSource, -1);
    const int grabbedTarget = f.form.hotTarget;
    QVERIFY(grabbedTarget >= 0);
    const QPoint t1(t0.x() - 4, t0.y() + 3);
    f.Drag(t0, t1);
    QCOMPARE(f.Centre(grabbedTarget), t1);
    const int targetId = view.GetObjID(grabbedTarget);
    int sourceOfTarget = -1;
    for (int h : f.Objects("source")) {
      if (view.GetObjID(h) == targetId && sourceOfTarget < 0)
        sourceOfTarget = h;
    }
    QVERIFY(sourceOfTarget >= 0);
    int targetLines = 0;
    for (int h : f.Objects("line")) {
      if (view.GetObjID(h) != targetId) continue;
      ++targetLines;
      const TVectorObject& line = view.Object(h);
      QCOMPARE(QPoint(line.left, line.top), t1);
      QCOMPARE(QPoint(line.left + line.width, line.top + line.height),
               f.Centre(sourceOfTarget));
    }
    QCOMPARE(targetLines, 1);

    // Inpaint reads every marker back as its site's point.
    const std::vector<TSite> seeded = Sites(*f.form.engine);
    QVERIFY(f.Inpaint());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(f.form.panStatus->text().startsWith(" Done! Time elapsed: "));
    QVERIFY(f.form.manualSites);  // several Inpaints may use the markers
    QCOMPARE(view.ObjectsCount(), int(3 * f.Objects("line").size()));
    const TVaro& engine = *f.form.engine;
    QCOMPARE(engine.siteCount, int(seeded.size()));
    for (int h = 0; h < view.ObjectsCount(); ++h) {
      const std::string name = view.GetObjName(h);
      if (name == "line") continue;
      const int id = view.GetObjID(h);
      const SiteRecord& site = name == "target"
                                   ? engine.targetSites[std::size_t(id)]
                                   : engine.sourceSites[std::size_t(id)];
      const QPoint c = f.Centre(h);
      QCOMPARE(QPoint(site.col, site.row), QPoint(c.x(), kHeight - 1 - c.y()));
    }
    const SiteRecord& moved = engine.sourceSites[std::size_t(sourceId)];
    QCOMPARE(QPoint(moved.col, moved.row),
             QPoint(s1.x(), kHeight - 1 - s1.y()));
  }

  // After a drag, Select drops the markers and the next Inpaint seeds
  // again with the options.
  void selectDropsTheDraggedSites() {
    TFixture f;
    f.SelectEllipse(kSelection);
    f.Seed();
    const int source = f.Objects("source").front();
    const QPoint c = f.Centre(source);
    f.Hover(c.x(), c.y());
    f.Drag(c, c + QPoint(0, -8));
    QVERIFY(f.form.manualSites);
    QTest::mouseClick(f.form.btnSelect, Qt::LeftButton);
    QVERIFY(!f.form.manualSites);
    QCOMPARE(f.View().ObjectsCount(), 0);
    QVERIFY(f.Inpaint());
    QCOMPARE(Sites(*f.form.engine), f.ExpectedSeeding());
  }

  void loadDuringSiteDisplayReturnsToSelection() {
    TFixture f;
    f.SelectEllipse(kSelection);
    f.Seed();
    QVERIFY(f.View().ObjectsCount() > 0);
    const int source = f.Objects("source").front();
    const QPoint c = f.Centre(source);
    f.Hover(c.x(), c.y());
    f.Drag(c, c + QPoint(3, 3));
    QVERIFY(f.form.manualSites);
    f.Load();
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QCOMPARE(f.View().ObjectsCount(), 0);
    QCOMPARE(f.View().MouseInteract(), TMouseInteract::SelectCircle);
    QVERIFY(!f.View().HasMouseHandlers());
    QCOMPARE(f.View().PopupMenu(), f.form.popSelection);
    QVERIFY(!f.form.manualSites);
    QVERIFY(!f.form.engine);
    QVERIFY(!f.View().Selected());
    QVERIFY(f.form.chkManual->isChecked());
  }

  void undoAfterTwoInpaintsRestoresTheLoadedPicture() {
    TFixture f;
    f.SelectEllipse(kSelection);
    QVERIFY(f.Inpaint());
    const TDibBitmap first = f.View().IEBitmap();
    QVERIFY(!first.SamePixels(f.loaded));
    QVERIFY(f.Inpaint());  // works on the first result
    QVERIFY(!f.View().IEBitmap().SamePixels(f.loaded));
    QTest::mouseClick(f.form.btnUndo, Qt::LeftButton);
    QVERIFY(f.View().IEBitmap().SamePixels(f.loaded));
    QVERIFY(f.form.bmpWork->SamePixels(f.loaded));
    QVERIFY(f.form.bmpResult->SamePixels(f.loaded));
    QVERIFY(f.errors.isEmpty());
  }

  // Cancel at three points of a run: just after seeding, while growing,
  // and while post-processing (which writes the working image too). While
  // the run is held, nothing that could start a command is enabled.
  void cancelLeavesEverythingAsBefore_data() {
    QTest::addColumn<int>("stage");
    QTest::newRow("after seeding") << 0;
    QTest::newRow("growing") << 1;
    QTest::newRow("post-processing") << 2;
  }

  void cancelLeavesEverythingAsBefore() {
    QFETCH(int, stage);
    TFixture f;
    f.SelectEllipse(kSelection);
    const TDibBitmap before = f.View().IEBitmap();
    f.form.editCollisionPass->setValue(3);

    THold hold;
    hold.at = [stage, first = true](std::int64_t done,
                                    std::int64_t total) mutable {
      const bool isFirst = first;
      first = false;
      const double part = double(done) / double(total);
      switch (stage) {
        case 0:
          return isFirst;
        case 1:
          return !isFirst && part < 0.9;
        default:
          return part >= 0.9 && done < total;
      }
    };
    hold.Install(f.form);
    QSignalSpy finished(&f.form, &TForm1::inpaintFinished);
    QTest::mouseClick(f.form.btnInpaint, Qt::LeftButton);
    QVERIFY(f.form.InpaintRunning());
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached, 60000);

    if (stage == 1) QVERIFY(!f.form.bmpResult->SamePixels(before));
    if (stage == 2) QVERIFY(!f.form.bmpWork->SamePixels(before));
    for (QWidget* w : std::initializer_list<QWidget*>{
             f.form.btnLoad, f.form.btnSave, f.form.btnUndo, f.form.btnInpaint,
             f.form.btnSeed, f.form.btnSelect, f.form.chkManual,
             f.form.editSelectionFeather, f.form.rulePanels[0]}) {
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    }
    QCOMPARE(f.View().MouseInteract(), TMouseInteract::None);
    QVERIFY(!f.View().PopupMenu());
    QVERIFY(f.form.btnCancel->isVisible() && f.form.btnCancel->isEnabled());
    QVERIFY(f.form.progressInpaint->isVisible());
    QCOMPARE(f.form.panStatus->text(), QString("  Processing... "));
    QTest::mouseClick(f.form.btnInpaint, Qt::LeftButton);  // disabled
    QCOMPARE(finished.count(), 0);

    QTest::mouseClick(f.form.btnCancel, Qt::LeftButton);
    QVERIFY(finished.count() == 1 || finished.wait(60000));
    QVERIFY(!f.form.InpaintRunning());
    QVERIFY(f.View().IEBitmap().SamePixels(before));
    QVERIFY(f.form.bmpWork->SamePixels(before));
    QVERIFY(f.form.bmpResult->SamePixels(before));
    QVERIFY(!f.form.bmpMask && !f.form.bmpHardMask);
    QVERIFY(f.form.panStatus->text().startsWith(" Cancelled"));
    QVERIFY(f.form.btnLoad->isEnabled() && f.form.btnInpaint->isEnabled());
    QVERIFY(!f.form.btnCancel->isVisible());
    QVERIFY(!f.form.progressInpaint->isVisible());
    QCOMPARE(f.View().MouseInteract(), TMouseInteract::SelectCircle);
    QCOMPARE(f.View().PopupMenu(), f.form.popSelection);
    QVERIFY(f.errors.isEmpty());

    // The next run goes through.
    f.form.progressHook = nullptr;
    QVERIFY(f.Inpaint());
    QVERIFY(f.form.panStatus->text().startsWith(" Done! Time elapsed: "));
  }

  // A run held with its controls disabled goes on to its result when let go.
  void heldRunEndsNormally() {
    TFixture f;
    f.SelectEllipse(kSelection);
    THold hold;
    hold.at = [](std::int64_t, std::int64_t) { return true; };
    hold.Install(f.form);
    QSignalSpy finished(&f.form, &TForm1::inpaintFinished);
    QTest::mouseClick(f.form.btnInpaint, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached, 60000);
    QVERIFY(!f.form.btnUndo->isEnabled());
    hold.release = true;
    QVERIFY(finished.wait(60000));
    QVERIFY(f.form.panStatus->text().startsWith(" Done! Time elapsed: "));
    QVERIFY(!f.View().IEBitmap().SamePixels(f.loaded));
    QVERIFY(f.form.btnUndo->isEnabled());
  }

  // Closing or deleting the window during a run stops the run and waits.
  void closingDuringARunStopsIt_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("close") << false;
    QTest::newRow("delete") << true;
  }

  void closingDuringARunStopsIt() {
    QFETCH(bool, destroy);
    auto f = std::make_unique<TFixture>();
    f->SelectEllipse(kSelection);
    THold hold;
    hold.at = [](std::int64_t done, std::int64_t total) {
      return double(done) / double(total) > 0.05;
    };
    hold.linger = std::chrono::milliseconds(100);
    hold.Install(f->form);
    QTest::mouseClick(f->form.btnInpaint, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached, 60000);
    if (destroy) {
      // The worker must be told to stop and be gone before the pictures
      // it works on are freed: nothing of it may hold the hook any more.
      f.reset();
      QVERIFY(hold.cancelled);
      QCOMPARE(hold.copies.use_count(), 1L);
      return;
    }
    f->form.close();
    QVERIFY(hold.cancelled);
    QCOMPARE(hold.copies.use_count(), 2L);  // the window's hook, no worker
    QVERIFY(!f->form.InpaintRunning());
    QVERIFY(f->form.bmpWork->SamePixels(f->loaded));
    QVERIFY(f->form.bmpResult->SamePixels(f->loaded));
    QTest::qWait(20);  // the worker's queued notice finds nothing to do
    QVERIFY(f->errors.isEmpty());
  }

  // "Boundary grid" with a grid division of 0 is refused with a message
  // before anything is touched, by Inpaint and by Seed.
  // A run that leaves cells empty says how many, and what fills them, in
  // the note beside the status (which keeps its own text).
  // The count is checked against the picture: the whole selection is
  // painted black (a colour found nowhere else, so no fill can bring it
  // in), and whatever is still black after the run was left unfilled.
  void leftoverPixelsAreReported() {
    TFixture f;
    f.form.chkMirror->setChecked(false);
    f.form.chkAdjustPull->setChecked(false);
    f.form.editMaxIter->setValue(10);
    f.form.editSelectionFeather->setValue(0);  // to fill = as selected
    QVERIFY(!f.form.chkFillHoles->isChecked());
    QVERIFY(!f.form.chkOnionPeel->isChecked());
    f.SelectEllipse(kSelection);
    const TDibBitmap selection = f.View().SelectionMask();
    int selected = 0;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = f.loaded.GetScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        if (selection.GetScanLine(y)[x] == 0) continue;
        QCOMPARE(int(selection.GetScanLine(y)[x]), 255);
        std::memset(row + 3 * x, 0, 3);
        ++selected;
      }
    }
    imageio::SaveImageFile(f.dir.filePath("scene.png").toStdString(),
                           f.loaded);
    f.Load();
    QVERIFY(f.form.bmpLoaded->SamePixels(f.loaded));
    f.SelectEllipse(kSelection);
    QVERIFY(f.View().SelectionMask().SamePixels(selection));

    QVERIFY(f.Inpaint());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(f.form.panStatus->text().startsWith(" Done! Time elapsed: "));
    int black = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) black += IsBlack(*f.form.bmpWork, x, y);
    QVERIFY(black > 0 && black < selected);
    QCOMPARE(f.form.labStatusNote->text(),
             QString("%1 pixels were left unfilled: tick Fill holes or Onion "
                     "peel, or use Best match.")
                 .arg(black));
  }

  void gridDivisionZeroIsRefused_data() {
    QTest::addColumn<bool>("seed");
    QTest::newRow("Inpaint") << false;
    QTest::newRow("Seed") << true;
  }

  void gridDivisionZeroIsRefused() {
    QFETCH(bool, seed);
    TFixture f;
    f.form.comboSeed->setCurrentIndex(3);
    f.form.editSubdivision->setValue(0);
    f.SelectEllipse(kSelection);
    if (seed) {
      f.Seed();
    } else {
      QTest::mouseClick(f.form.btnInpaint, Qt::LeftButton);
    }
    QCOMPARE(f.errors, QStringList{"Grid division must be at least 1"});
    QVERIFY(!f.form.InpaintRunning());
    QVERIFY(!f.form.engine);
    QCOMPARE(f.form.panStatus->text(), QString());
    QCOMPARE(f.View().ObjectsCount(), 0);
    QCOMPARE(f.View().MouseInteract(), TMouseInteract::SelectCircle);
    QVERIFY(f.View().IEBitmap().SamePixels(f.loaded));
    QVERIFY(!f.form.bmpMask && !f.form.bmpHardMask);
  }

  // A selection with nothing outside it to copy from: the run is refused
  // with a message and the picture stays as it was.
  void wholePictureSelectionIsRefused() {
    TFixture f;
    f.View().SelectPolygon(QPolygonF(QRectF(-2, -2, kWidth + 4, kHeight + 4)));
    QVERIFY(f.Inpaint());
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors.first().contains("whole picture"),
             qPrintable(f.errors.first()));
    QVERIFY(f.View().IEBitmap().SamePixels(f.loaded));
    QVERIFY(f.form.bmpWork->SamePixels(f.loaded));
    QVERIFY(!f.form.InpaintRunning());
  }

  // Seeding that finds no site: the status keeps its text, a note says
  // why, and nothing changes.
  void seedingWithoutSitesChangesNothing() {
    TFixture f;
    f.form.editSubdivision->setValue(100);  // bands below one pixel
    f.SelectEllipse(kSelection);
    QVERIFY(f.Inpaint());
    QCOMPARE(f.form.panStatus->text(), QString("  Processing... "));
    QVERIFY(!f.form.labStatusNote->text().isEmpty());
    QVERIFY(f.View().IEBitmap().SamePixels(f.loaded));
    QVERIFY(f.form.bmpWork->SamePixels(f.loaded));
    QVERIFY(!f.form.bmpMask);
    f.Seed();
    QCOMPARE(f.View().ObjectsCount(), 0);
    QCOMPARE(f.View().MouseInteract(), TMouseInteract::SelectCircle);
    QVERIFY(f.errors.isEmpty());
  }

  // Markers drawn for a seeding with more sites than the engine holds now
  // (an Inpaint without a drag seeded again with other options) are not
  // used as sites; the others are.
  void staleMarkersAreNotUsedAsSites() {
    TFixture f;
    f.form.comboSeed->setCurrentIndex(3);  // a fine grid: many sites
    f.form.editSubdivision->setValue(6);
    f.SelectEllipse(kSelection);
    f.Seed();
    const int drawnFor = f.form.engine->siteCount;
    f.form.comboSeed->setCurrentIndex(0);  // horizontal extrema: fewer
    QVERIFY(f.Inpaint());
    const int now = f.form.engine->siteCount;
    QVERIFY2(now < drawnFor,
             qPrintable(QString("%1 %2").arg(now).arg(drawnFor)));
    bool stale = false;
    for (int h : f.Objects("source")) stale |= f.View().GetObjID(h) >= now;
    QVERIFY(stale);

    // Drag a marker of a site the engine still has.
    int marker = -1;
    for (int h : f.Objects("source")) {
      if (f.View().GetObjID(h) < now) marker = h;
    }
    QVERIFY(marker >= 0);
    const QPoint c = f.Centre(marker);
    f.Hover(c.x(), c.y());
    const int grabbed = f.form.hotSource;
    QVERIFY(grabbed >= 0 && f.View().GetObjID(grabbed) < now);
    f.Drag(c, c + QPoint(2, -6));
    QVERIFY(f.form.manualSites);
    QVERIFY(f.Inpaint());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(f.form.panStatus->text().startsWith(" Done! Time elapsed: "));
    QCOMPARE(f.form.engine->siteCount, now);
    const SiteRecord& site =
        f.form.engine->sourceSites[std::size_t(f.View().GetObjID(grabbed))];
    const QPoint d = f.Centre(grabbed);
    QCOMPARE(QPoint(site.col, site.row), QPoint(d.x(), kHeight - 1 - d.y()));
  }

  // A site seeding rejected has no markers; reading the markers back keeps
  // its points, so it does not become a site at the picture's corner.
  void sitesWithoutMarkersKeepTheirPoints() {
    TFixture f;
    f.form.comboSeed->setCurrentIndex(1);
    f.form.editSourcePush->setValue(30);
    f.SelectEllipse(QRect(60, 95, 40, 20));
    f.Seed();
    const std::vector<TSite> seeded = Sites(*f.form.engine);
    int rejected = -1;
    for (std::size_t i = 0; i < seeded.size(); ++i) {
      if (!std::get<4>(seeded[i])) rejected = int(i);
    }
    QVERIFY(rejected >= 0);
    const QPoint c = f.Centre(f.Objects("source").front());
    f.Hover(c.x(), c.y());
    f.Drag(c, c + QPoint(0, -3));
    QVERIFY(f.Inpaint());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    const TSite after = Sites(*f.form.engine)[std::size_t(rejected)];
    QCOMPARE(after, seeded[std::size_t(rejected)]);
    QVERIFY(SamePixel(f.View().IEBitmap(), f.loaded, 0, kHeight - 1));
  }
};

VELMORA_UI_SUITE("inpaint", TInpaintTest);
#include "inpaint_test.moc"
