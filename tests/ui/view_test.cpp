// The image view: showing the picture the right way up, coordinates at a
// zoom and scroll, selections made with the mouse, vector objects and the
// attachable mouse handlers.
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "paintview.h"
#include "uitest.h"

namespace {

// A picture whose every pixel tells where it is: blue = x, green = y,
// red = 200 (or 0 in the left half).
TDibBitmap Picture(int w, int h) {
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = picture.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = std::uint8_t(x);
      row[3 * x + 1] = std::uint8_t(y);
      row[3 * x + 2] = x < w / 2 ? 0 : 200;
    }
  }
  return picture;
}

// A shown view of a fixed size holding a picture; top left at the origin.
struct TViewFixture {
  TPaintView view;
  explicit TViewFixture(int w = 120, int h = 90, QSize size = QSize(400, 300)) {
    view.resize(size);
    view.SetBitmap(Picture(w, h));
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    view.SetViewXY(0, 0);
  }
  // Viewport position of the centre of picture pixel (x, y).
  QPoint At(double x, double y) const {
    const QPointF v = view.PictureToView(QPointF(x, y));
    return QPoint(int(std::floor(v.x())), int(std::floor(v.y())));
  }
  int Mask(int x, int y) const {
    return view.SelectionMask().GetScanLine(y)[x];
  }
};

using TPoints = QList<QPointF>;

}  // namespace

class TViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Bottom-up rows in the bitmap, top-down on screen.
  void showsThePictureUpright() {
    TViewFixture f(120, 90);
    const QImage shot = f.view.viewport()->grab().toImage();
    for (const QPoint p : {QPoint(0, 0), QPoint(5, 80), QPoint(100, 3),
                           QPoint(119, 89), QPoint(61, 45)}) {
      const QPoint v = f.At(p.x() + 0.5, p.y() + 0.5);
      const QColor c = shot.pixelColor(v);
      QCOMPARE(c.blue(), p.x());
      QCOMPARE(c.green(), p.y());
      QCOMPARE(c.red(), p.x() < 60 ? 0 : 200);
    }
  }

  // A change to the bitmap shows after Update().
  void updateShowsChangedPixels() {
    TViewFixture f(40, 30);
    f.view.IEBitmap().FillColour(10, 20, 30);
    f.view.Update();
    const QImage shot = f.view.viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(f.At(20.5, 15.5)), QColor(30, 20, 10));
  }

  void coordinatesFollowZoomAndScroll_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("scroll");  // picture point at the top left
    QTest::addColumn<QPoint>("viewPoint");
    QTest::addColumn<QPoint>("picturePixel");
    QTest::newRow("100 %") << 100.0 << QPoint(0, 0) << QPoint(17, 9)
                           << QPoint(17, 9);
    QTest::newRow("100 % scrolled")
        << 100.0 << QPoint(500, 300) << QPoint(17, 9) << QPoint(517, 309);
    QTest::newRow("200 %") << 200.0 << QPoint(0, 0) << QPoint(17, 9)
                           << QPoint(8, 4);
    QTest::newRow("200 % scrolled")
        << 200.0 << QPoint(100, 50) << QPoint(21, 41) << QPoint(110, 70);
    QTest::newRow("50 %") << 50.0 << QPoint(0, 0) << QPoint(17, 9)
                          << QPoint(35, 19);
  }

  void coordinatesFollowZoomAndScroll() {
    QFETCH(double, zoom);
    QFETCH(QPoint, scroll);
    QFETCH(QPoint, viewPoint);
    QFETCH(QPoint, picturePixel);
    TViewFixture f(2000, 1500);
    f.view.SetZoom(zoom);
    QCOMPARE(f.view.Zoom(), zoom);
    f.view.SetViewXY(scroll.x(), scroll.y());
    QCOMPARE(f.view.XScr2Bmp(viewPoint.x()), picturePixel.x());
    QCOMPARE(f.view.YScr2Bmp(viewPoint.y()), picturePixel.y());
    // The round trip lands on the same spot.
    const QPointF p(picturePixel.x() + 0.5, picturePixel.y() + 0.5);
    const QPointF back = f.view.ViewToPicture(f.view.PictureToView(p));
    QVERIFY(qAbs(back.x() - p.x()) < 1e-6 && qAbs(back.y() - p.y()) < 1e-6);
  }

  void largePictureScrolls() {
    TViewFixture f(2000, 1500);
    QVERIFY(f.view.horizontalScrollBar()->maximum() > 0);
    QVERIFY(f.view.verticalScrollBar()->maximum() > 0);
    QCOMPARE(f.view.XScr2Bmp(0), 0);
    QCOMPARE(f.view.YScr2Bmp(0), 0);
  }

  // Selections drawn with the mouse: the tool, the points pressed (first),
  // dragged through and released (last, or double-clicked for polygons),
  // then pixels expected inside and outside and the bounding box.
  void mouseSelections_data() {
    QTest::addColumn<int>("tool");
    QTest::addColumn<TPoints>("points");
    QTest::addColumn<TPoints>("inside");
    QTest::addColumn<TPoints>("outside");
    QTest::addColumn<QRect>("box");
    const int lasso = int(TMouseInteract::SelectLasso);
    const int polygon = int(TMouseInteract::SelectPolygon);
    const int circle = int(TMouseInteract::SelectCircle);
    QTest::newRow("ellipse")
        << circle << TPoints{{20, 10}, {40, 20}, {60, 40}}
        << TPoints{{40, 25}, {21, 25}, {58, 25}, {40, 11}, {40, 38}}
        << TPoints{{20, 10}, {59, 39}, {22, 12}, {19, 25},
                   {61, 25}, {40, 9},  {40, 40}}
        << QRect(20, 10, 40, 30);
    QTest::newRow("ellipse dragged upwards to the left")
        << circle << TPoints{{60, 40}, {20, 10}} << TPoints{{40, 25}}
        << TPoints{{20, 10}, {59, 39}} << QRect(20, 10, 40, 30);
    QTest::newRow("polygon rectangle")
        << polygon << TPoints{{10, 10}, {30, 10}, {30, 20}, {10, 20}}
        << TPoints{{10, 10}, {29, 19}, {20, 15}}
        << TPoints{{9, 10}, {30, 15}, {20, 20}, {20, 9}}
        << QRect(10, 10, 20, 10);
    QTest::newRow("polygon triangle")
        << polygon << TPoints{{10, 80}, {50, 80}, {10, 40}}
        << TPoints{{11, 79}, {12, 42}, {47, 78}, {25, 60}}
        << TPoints{{40, 60}, {9, 60}, {30, 81}} << QRect();
    QTest::newRow("lasso")
        << lasso << TPoints{{70, 10}, {100, 10}, {110, 30}, {100, 50}, {70, 50}}
        << TPoints{{71, 11}, {100, 30}, {80, 45}}
        << TPoints{{69, 30}, {111, 30}, {85, 51}} << QRect(70, 10, 40, 40);
    QTest::newRow("partly outside the picture is clipped")
        << circle << TPoints{{100, 60}, {140, 100}}
        << TPoints{{119, 89}, {110, 80}} << TPoints{{100, 60}}
        << QRect(100, 60, 20, 30);
  }

  void mouseSelections() {
    QFETCH(int, tool);
    QFETCH(TPoints, points);
    QFETCH(TPoints, inside);
    QFETCH(TPoints, outside);
    QFETCH(QRect, box);
    TViewFixture f(120, 90);
    f.view.SetMouseInteract(TMouseInteract(tool));
    QSignalSpy changed(&f.view, &TPaintView::SelectionChanged);
    QWidget* vp = f.view.viewport();
    if (TMouseInteract(tool) == TMouseInteract::SelectPolygon) {
      for (const QPointF& p : points) {
        QTest::mouseClick(vp, Qt::LeftButton, {}, f.At(p.x(), p.y()));
        QVERIFY(!f.view.Selected());  // still being drawn
      }
      QTest::mouseDClick(vp, Qt::LeftButton, {},
                         f.At(points.last().x(), points.last().y()));
    } else {
      QTest::mousePress(vp, Qt::LeftButton, {},
                        f.At(points[0].x(), points[0].y()));
      for (int i = 1; i < points.size(); ++i) {
        QTest::mouseMove(vp, f.At(points[i].x(), points[i].y()));
      }
      QTest::mouseRelease(vp, Qt::LeftButton, {},
                          f.At(points.last().x(), points.last().y()));
    }
    QVERIFY(f.view.Selected());
    QCOMPARE(changed.count(), 1);
    const TDibBitmap& mask = f.view.SelectionMask();
    QCOMPARE(mask.GetPixelFormat(), TPixelFormat::ie8g);
    QCOMPARE(mask.GetWidth(), 120);
    QCOMPARE(mask.GetHeight(), 90);
    for (const QPointF& p : inside) {
      QVERIFY2(f.Mask(int(p.x()), int(p.y())) == 255,
               qPrintable(QString("inside %1,%2").arg(p.x()).arg(p.y())));
    }
    for (const QPointF& p : outside) {
      QVERIFY2(f.Mask(int(p.x()), int(p.y())) == 0,
               qPrintable(QString("outside %1,%2").arg(p.x()).arg(p.y())));
    }
    // Only 0 and 255, and the box holds exactly the selected pixels.
    QRect found;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) {
        const int v = f.Mask(x, y);
        QVERIFY(v == 0 || v == 255);
        if (v) found |= QRect(x, y, 1, 1);
      }
    QCOMPARE(found, f.view.SelectionBoundingBox());
    if (!box.isNull()) QCOMPARE(found, box);  // null: ties on a diagonal
  }

  // At 200 % the same drag covers half as many picture pixels.
  void selectionAtZoomUsesPictureCoordinates() {
    TViewFixture f(2000, 1500);
    f.view.SetZoom(200);
    f.view.SetViewXY(10, 10);
    f.view.SetMouseInteract(TMouseInteract::SelectCircle);
    QWidget* vp = f.view.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(vp, QPoint(100, 60));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(100, 60));
    QVERIFY(f.view.Selected());
    QCOMPARE(f.view.SelectionBoundingBox(), QRect(20, 20, 40, 20));
  }

  void clickWithoutDragDeselects_data() {
    QTest::addColumn<int>("tool");
    QTest::newRow("lasso") << int(TMouseInteract::SelectLasso);
    QTest::newRow("ellipse") << int(TMouseInteract::SelectCircle);
  }

  void clickWithoutDragDeselects() {
    QFETCH(int, tool);
    TViewFixture f;
    f.view.SelectEllipse(QRectF(10, 10, 30, 30));
    QVERIFY(f.view.Selected());
    f.view.SetMouseInteract(TMouseInteract(tool));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.At(60, 60));
    QVERIFY(!f.view.Selected());
    QVERIFY(f.view.SelectionMask().IsEmpty());
    QVERIFY(f.view.SelectionBoundingBox().isNull());
  }

  void polygonClosesOnFirstVertexAndEscapeCancels() {
    TViewFixture f;
    f.view.SetMouseInteract(TMouseInteract::SelectPolygon);
    QWidget* vp = f.view.viewport();
    for (const QPointF p :
         {QPointF(10, 10), QPointF(30, 10), QPointF(30, 30), QPointF(10, 30)}) {
      QTest::mouseClick(vp, Qt::LeftButton, {}, f.At(p.x(), p.y()));
    }
    QVERIFY(!f.view.Selected());
    QTest::mouseClick(vp, Qt::LeftButton, {}, f.At(11, 11));  // near the first
    QVERIFY(f.view.Selected());
    QCOMPARE(f.view.SelectionBoundingBox(), QRect(10, 10, 20, 20));

    QTest::mouseClick(vp, Qt::LeftButton, {}, f.At(60, 60));
    QTest::mouseClick(vp, Qt::LeftButton, {}, f.At(80, 60));
    QTest::keyClick(&f.view, Qt::Key_Escape);
    QTest::mouseClick(vp, Qt::LeftButton, {}, f.At(80, 80));
    // The old selection stays; the cancelled polygon left nothing behind.
    QCOMPARE(f.view.SelectionBoundingBox(), QRect(10, 10, 20, 20));
  }

  void selectionOutsideThePictureSelectsNothing() {
    TViewFixture f(120, 90);
    f.view.SelectEllipse(QRectF(200, 200, 30, 30));
    QVERIFY(!f.view.Selected());
    f.view.SelectPolygon(QPolygonF{{1, 1}, {5, 1}});  // two points: no area
    QVERIFY(!f.view.Selected());
  }

  // The outline is drawn over the picture.
  void selectionOutlineIsVisible() {
    TViewFixture f(120, 90);
    f.view.IEBitmap().FillColour(128, 128, 128);
    f.view.Update();
    f.view.SelectEllipse(QRectF(20, 20, 60, 40));
    const QImage shot = f.view.viewport()->grab().toImage();
    int marked = 0;
    for (int x = 15; x < 85; ++x) {
      const QColor c = shot.pixelColor(f.At(x, 50.0));  // across the ellipse
      if (c != QColor(128, 128, 128)) ++marked;
    }
    QVERIFY(marked >= 2);
    f.view.DeSelect();
    const QImage clean = f.view.viewport()->grab().toImage();
    QCOMPARE(clean.pixelColor(f.At(20.2, 40)), QColor(128, 128, 128));
  }

  // The selection's tint and the do-not-copy marks show at every zoom and
  // picture size, drawn for the part in view, also on a screen scaled to
  // 2x: a large zoomed picture once lost both (marks painted with the
  // brush included).
  void overlaysShowAtEveryZoom_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("ratio");  // device pixels per screen pixel
    for (double ratio : {1.0, 2.0}) {
      const auto row = [ratio](const char* name) -> QTestData& {
        return QTest::addRow("%s, %gx", name, ratio);
      };
      row("0.24 MP at 300 %") << QSize(600, 400) << 300.0 << ratio;
      row("3.8 MP at 100 %") << QSize(2400, 1600) << 100.0 << ratio;
      row("0.24 MP at 1600 %") << QSize(600, 400) << 1600.0 << ratio;
      row("12.8 MP at 50 %") << QSize(4000, 3200) << 50.0 << ratio;
    }
  }
  void overlaysShowAtEveryZoom() {
    QFETCH(QSize, picture);
    QFETCH(double, zoom);
    QFETCH(double, ratio);
    TViewFixture f(picture.width(), picture.height(), QSize(640, 480));
    TPaintView& v = f.view;
    v.IEBitmap().FillColour(128, 128, 128);
    v.Update();
    v.SetZoom(zoom);
    // A picture point in the middle at the view's top left; squares of a
    // quarter of the view's width.
    const int x0 = picture.width() / 2, y0 = picture.height() / 2;
    v.SetViewXY(x0, y0);
    const double side = 640 / 4.0 / v.Scale();
    v.SetSelectionTint(QColor(255, 0, 0), 0.5);
    v.SetExclusionTint(QColor(0, 0, 255));
    v.SelectPolygon(QPolygonF(QRectF(x0, y0, side, side)));
    v.SetBrushSize(std::max(1, int(side)));
    v.PaintDab(QPointF(x0 + 2.5 * side, y0 + side / 2), false, true);
    QImage shot(v.viewport()->size() * ratio,
                QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(ratio);
    v.viewport()->render(&shot);
    const auto at = [&](double x, double y) {
      return shot.pixelColor(f.At(x, y) * ratio);
    };
    const QColor tint = at(x0 + side / 2, y0 + side / 2);
    const QColor mark = at(x0 + 2.5 * side, y0 + side / 2);
    const QColor plain = at(x0 + side / 2, y0 + 2 * side);
    QVERIFY2(tint.red() > 170 && tint.blue() < 100, qPrintable(tint.name()));
    QVERIFY2(mark.blue() > 170 && mark.red() < 100, qPrintable(mark.name()));
    QCOMPARE(plain, QColor(128, 128, 128));
  }

  // Zoomed out, a device pixel over several marked and unmarked picture
  // pixels shows the mark: a one-pixel mark on a large picture at 10 %.
  void smallMarkShowsZoomedOut() {
    TViewFixture f(3000, 2000, QSize(400, 300));
    TPaintView& v = f.view;
    v.IEBitmap().FillColour(128, 128, 128);
    v.Update();
    v.SetZoom(10);
    v.SetViewXY(0, 0);
    v.SetExclusionTint(QColor(0, 0, 255));
    TDibBitmap layer(3000, 2000, TPixelFormat::ie8g);
    layer.GetScanLine(1234)[1507] = 255;
    v.SetExclusionMask(layer);
    const QImage shot = v.viewport()->grab().toImage();
    const QPoint at = f.At(1507.5, 1234.5);
    int marked = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        marked += shot.pixelColor(at + QPoint(dx, dy)).blue() > 180;
    QCOMPARE(marked, 1);
  }

  // A brush stroke cut short by a switch of tool (a tool key pressed with
  // the button held) keeps what it painted as the selection, with its
  // count and box, and the next tool starts afresh.
  void brushStrokeCutShortKeepsItsPixels() {
    TViewFixture f(120, 90);
    TPaintView& v = f.view;
    v.SetMouseInteract(TMouseInteract::Brush);
    v.SetBrushSize(10);
    QWidget* vp = v.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, f.At(30, 30));
    QTest::mouseMove(vp, f.At(60, 30));
    v.SetMouseInteract(TMouseInteract::SelectLasso);
    QVERIFY(v.Selected());
    QCOMPARE(f.Mask(45, 30), 255);
    QVERIFY(v.SelectedPixels() > 300);
    QCOMPARE(v.SelectionBoundingBox().top(), 25);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, f.At(60, 30));
    QVERIFY(v.Selected());  // the release belongs to no outline
  }

  // The overlays draw only where their masks can be set: a brush stroke
  // that adds to a selection far from it shows tinted while it is painted,
  // and marks painted beside earlier ones show too.
  void strokesBeyondTheHeldAreaShowWhilePainted() {
    TViewFixture f(120, 90);
    TPaintView& v = f.view;
    v.IEBitmap().FillColour(128, 128, 128);
    v.Update();
    v.SetSelectionTint(QColor(255, 0, 0), 0.5);
    v.SetExclusionTint(QColor(0, 0, 255));
    v.SelectPolygon(QPolygonF(QRectF(5, 5, 10, 10)));
    TDibBitmap marks(120, 90, TPixelFormat::ie8g);
    marks.GetScanLine(80)[5] = 255;
    v.SetExclusionMask(marks);
    v.SetBrushSize(8);
    QWidget* vp = v.viewport();
    for (const auto& [tool, at] :
         {std::pair{TMouseInteract::Brush, QPointF(90, 60)},
          std::pair{TMouseInteract::ExcludeBrush, QPointF(60, 20)}}) {
      v.SetMouseInteract(tool);
      QTest::mousePress(vp, Qt::LeftButton, {}, f.At(at.x(), at.y()));
      const QColor c = vp->grab().toImage().pixelColor(f.At(at.x(), at.y()));
      QTest::mouseRelease(vp, Qt::LeftButton, {}, f.At(at.x(), at.y()));
      QVERIFY2(c != QColor(128, 128, 128), qPrintable(c.name()));
    }
  }

  void replacingThePicture() {
    TViewFixture f(120, 90);
    f.view.SelectEllipse(QRectF(10, 10, 30, 30));
    f.view.SetBitmap(Picture(120, 90));
    QVERIFY(f.view.Selected());  // same size: the selection still fits
    f.view.SetBitmap(Picture(60, 40));
    QVERIFY(!f.view.Selected());
    QCOMPARE(f.view.IEBitmap().GetWidth(), 60);
  }

  void vectorObjects() {
    TViewFixture f(120, 90);
    f.view.IEBitmap().FillColour(0, 0, 0);
    f.view.Update();
    TPaintView& v = f.view;
    QCOMPARE(v.ObjectsCount(), 0);
    const int line = v.AddNewObject();
    const int disc = v.AddNewObject();
    QCOMPARE(line, 0);
    QCOMPARE(disc, 1);
    v.SetObjKind(line, TObjKind::Line);
    v.SetObjPenColor(line, QColor(0, 0, 255));
    v.SetObjPenWidth(line, 2);
    v.SetObjLeft(line, 80);
    v.SetObjTop(line, 70);
    v.SetObjWidth(line, -60);  // runs left and up
    v.SetObjHeight(line, -50);
    v.SetObjID(line, 7);
    v.SetObjName(line, "line");

    v.SetObjKind(disc, TObjKind::Ellipse);
    v.SetObjPenColor(disc, QColor(255, 255, 0));
    v.SetObjBrushColor(disc, QColor(255, 0, 0));
    v.SetObjBrushStyle(disc, Qt::SolidPattern);
    v.SetObjWidth(disc, 10);
    v.SetObjHeight(disc, 10);
    v.SetObjLeft(disc, 95);  // moving keeps the size
    v.SetObjTop(disc, 5);
    v.SetObjID(disc, 7);
    v.SetObjName(disc, "target");

    // Read back from what is drawn: the line from (80, 70) up and left to
    // (20, 20), two pixels wide; the disc a filled circle in its box, the
    // size kept by the move.
    const QImage shot = v.viewport()->grab().toImage();
    const auto drawn = [&](double x, double y) {
      return shot.pixelColor(f.At(x, y));
    };
    const QColor blue(0, 0, 255), red(255, 0, 0), black(0, 0, 0);
    QCOMPARE(drawn(50, 45), blue);
    QCOMPARE(drawn(26, 25), blue);  // near each end
    QCOMPARE(drawn(74, 65), blue);
    QCOMPARE(drawn(14, 15), black);  // just beyond them
    QCOMPARE(drawn(86, 75), black);
    QCOMPARE(drawn(50, 20), black);
    int across = 0;  // pixels of the line on one row
    for (int x = 30; x < 70; ++x) across += drawn(x + 0.5, 45.5) == blue;
    QVERIFY2(across >= 3 && across <= 4, qPrintable(QString::number(across)));
    QCOMPARE(drawn(100, 10), red);
    QCOMPARE(drawn(97, 10), red);
    QCOMPARE(drawn(103, 10), red);
    QCOMPARE(drawn(100, 13), red);
    QCOMPARE(drawn(108, 10), black);
    QCOMPARE(drawn(100, 18), black);
    QCOMPARE(drawn(95.5, 5.5), black);  // a corner of the box: an ellipse

    v.RemoveAllObjects();
    QCOMPARE(v.ObjectsCount(), 0);
    QCOMPARE(v.AddNewObject(), 0);  // handles start again at 0
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, v.GetObjLeft(1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, v.SetObjLeft(-1, 0));
    const QImage cleared = v.viewport()->grab().toImage();
    QCOMPARE(cleared.pixelColor(f.At(100, 10)), QColor(0, 0, 0));
  }

  // Attached handlers get viewport coordinates, also with the tools off;
  // detached ones get nothing.
  void mouseHandlersAttachAndDetach() {
    TViewFixture f;
    QStringList calls;
    f.view.SetMouseInteract(TMouseInteract::None);
    f.view.SetOnMouseDown(
        [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
          calls << QString("down %1 %2 %3").arg(int(b)).arg(x).arg(y);
        });
    f.view.SetOnMouseMove(
        [&](Qt::MouseButtons b, Qt::KeyboardModifiers, int x, int y) {
          calls << QString("move %1 %2 %3").arg(int(b)).arg(x).arg(y);
        });
    f.view.SetOnMouseUp(
        [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
          calls << QString("up %1 %2 %3").arg(int(b)).arg(x).arg(y);
        });
    QVERIFY(f.view.HasMouseHandlers());
    QWidget* vp = f.view.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(10, 12));
    QTest::mouseMove(vp, QPoint(30, 40));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(30, 40));
    QCOMPARE(calls,
             (QStringList{"down 1 10 12", "move 1 30 40", "up 1 30 40"}));
    QVERIFY(!f.view.Selected());  // no tool in force

    f.view.SetOnMouseDown(nullptr);
    f.view.SetOnMouseMove(nullptr);
    f.view.SetOnMouseUp(nullptr);
    QVERIFY(!f.view.HasMouseHandlers());
    calls.clear();
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(calls.isEmpty());

    // The cursor set is the one the pointer shows over the picture.
    f.view.SetCursor(Qt::PointingHandCursor);
    QCOMPARE(vp->cursor().shape(), Qt::PointingHandCursor);
  }
};

VELMORA_UI_SUITE("view", TViewTest);
#include "view_test.moc"
