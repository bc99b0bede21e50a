// Zoom and pan of the view, drawing past its edge, and selections that
// add to or take away from the one held, with every tool.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "paintview.h"
#include "uitest.h"

namespace {

TDibBitmap Picture(int w, int h) {
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = picture.GetScanLine(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = std::uint8_t(x ^ y);
  }
  return picture;
}

// A shown view of 600 x 400 holding a picture.
struct TView {
  TPaintView view;
  explicit TView(int w = 2000, int h = 1500) {
    view.resize(600, 400);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    view.SetBitmap(Picture(w, h));
    view.SetZoom(100);
    view.SetViewXY(0, 0);
  }
  QWidget* Vp() { return view.viewport(); }
  QPoint At(double x, double y) {
    return view.PictureToView(QPointF(x, y)).toPoint();
  }
  bool In(int x, int y) {
    return view.Selected() && view.SelectionMask().GetScanLine(y)[x] == 255;
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button,
             Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {}) {
    QMouseEvent e(type, QPointF(at), Vp()->mapToGlobal(QPointF(at)), button,
                  buttons, mods);
    QApplication::sendEvent(Vp(), &e);
  }
  void Key(QEvent::Type type, int key) {
    QKeyEvent e(type, key, Qt::NoModifier);
    QApplication::sendEvent(&view, &e);
  }
  QPoint Scroll() {
    return QPoint(view.horizontalScrollBar()->value(),
                  view.verticalScrollBar()->value());
  }
  // A shape over the picture box `box` drawn with the view's tool; the
  // modifiers are held when it starts.
  void Draw(const QRect& box, Qt::KeyboardModifiers mods) {
    const QPoint a = At(box.left(), box.top()), b = At(box.right(), box.top()),
                 c = At(box.right(), box.bottom()),
                 d = At(box.left(), box.bottom());
    switch (view.MouseInteract()) {
      case TMouseInteract::SelectLasso:
        Mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton,
              mods);
        for (QPoint p : {b, c, d}) {
          Mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        }
        Mouse(QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
        break;
      case TMouseInteract::SelectPolygon:
        for (QPoint p : {a, b, c, d, a}) {
          Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton,
                mods);
          Mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
          mods = {};  // only the first click decides
        }
        break;
      default:
        Mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton,
              mods);
        Mouse(QEvent::MouseMove, c, Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, c, Qt::LeftButton, Qt::NoButton);
    }
  }
};

}  // namespace

class TNavigationTest : public QObject {
  Q_OBJECT

 private slots:
  // Ctrl+wheel zooms about the pointer: the picture point under it stays
  // there, zooming in and out.
  void wheelZoomKeepsThePointUnderThePointer() {
    TView v;
    v.view.SetViewXY(300, 200);
    for (int notches : {2, -3}) {
      const QPointF pointer(210, 130);
      const QPointF before = v.view.ViewToPicture(pointer);
      const double zoom = v.view.Zoom();
      QWheelEvent wheel(pointer, v.Vp()->mapToGlobal(pointer), QPoint(),
                        QPoint(0, 120 * notches), Qt::NoButton,
                        Qt::ControlModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(v.Vp(), &wheel);
      QVERIFY(notches > 0 ? v.view.Zoom() > zoom : v.view.Zoom() < zoom);
      const QPointF after = v.view.ViewToPicture(pointer);
      QVERIFY2(QLineF(before, after).length() * v.view.Zoom() / 100 < 1.0,
               qPrintable(QString("%1,%2 -> %3,%4")
                              .arg(before.x())
                              .arg(before.y())
                              .arg(after.x())
                              .arg(after.y())));
    }
    // Without Ctrl the wheel scrolls and leaves the zoom alone.
    const double zoom = v.view.Zoom();
    QWheelEvent wheel(QPointF(10, 10), v.Vp()->mapToGlobal(QPointF(10, 10)),
                      QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.Vp(), &wheel);
    QCOMPARE(v.view.Zoom(), zoom);
  }

  // The wheel's steps are the ladder's, so that from a fitted zoom they
  // land on 100 % and back; a touch pad's small deltas add up to a step
  // (before, each notch multiplied the zoom by 1.25 and never met 100 %).
  void wheelStepsLandOnHundredPercent() {
    TView v;
    v.view.ZoomToFit();
    const double fitted = v.view.Zoom();
    QVERIFY(fitted < 100);
    const auto wheel = [&](int delta) {
      const QPointF pointer(50, 40);
      QWheelEvent e(pointer, v.Vp()->mapToGlobal(pointer), QPoint(),
                    QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(v.Vp(), &e);
    };
    QList<double> seen;
    while (v.view.Zoom() < 100 && seen.size() < 30) {
      wheel(120);
      seen << v.view.Zoom();
    }
    QCOMPARE(v.view.Zoom(), 100.0);
    wheel(120);
    QCOMPARE(v.view.Zoom(), 150.0);
    wheel(-120);
    QCOMPARE(v.view.Zoom(), 100.0);
    for (int i = 0; i < 3; ++i) wheel(40);
    QCOMPARE(v.view.Zoom(), 150.0);
  }

  // Fit shows the whole picture, as large as the viewport allows, with no
  // scroll bar; In and Out walk the ladder and stop at its ends.
  void fitAndLadder() {
    TView v;
    v.view.ZoomToFit();
    QApplication::processEvents();
    const QRectF shown(v.view.PictureToView(QPointF(0, 0)),
                       v.view.PictureToView(QPointF(2000, 1500)));
    const QRectF room(v.Vp()->rect());
    QVERIFY(room.adjusted(-1, -1, 1, 1).contains(shown));
    QVERIFY(shown.width() > room.width() - 2 ||
            shown.height() > room.height() - 2);
    QVERIFY(!v.view.horizontalScrollBar()->isVisible());
    QVERIFY(!v.view.verticalScrollBar()->isVisible());

    v.view.SetZoom(100);
    v.view.ZoomIn();
    QCOMPARE(v.view.Zoom(), 150.0);
    v.view.ZoomOut();
    v.view.ZoomOut();
    QVERIFY(v.view.Zoom() < 100);
    for (int i = 0; i < 40; ++i) v.view.ZoomIn();
    QCOMPARE(v.view.Zoom(), TPaintView::MaxZoom());
    for (int i = 0; i < 40; ++i) v.view.ZoomOut();
    QCOMPARE(v.view.Zoom(), TPaintView::MinZoom());
  }

  // The middle button, and the left one while Space is held, move the
  // picture with the hand and draw no selection.
  void handDragPans_data() {
    QTest::addColumn<bool>("space");
    QTest::newRow("middle button") << false;
    QTest::newRow("space and left button") << true;
  }

  void handDragPans() {
    QFETCH(bool, space);
    TView v;
    v.view.SetViewXY(500, 500);
    const QPoint start = v.Scroll();
    const Qt::MouseButton button = space ? Qt::LeftButton : Qt::MiddleButton;
    if (space) v.Key(QEvent::KeyPress, Qt::Key_Space);
    v.Mouse(QEvent::MouseButtonPress, QPoint(300, 200), button, button);
    v.Mouse(QEvent::MouseMove, QPoint(260, 230), Qt::NoButton, button);
    v.Mouse(QEvent::MouseMove, QPoint(220, 250), Qt::NoButton, button);
    v.Mouse(QEvent::MouseButtonRelease, QPoint(220, 250), button,
            Qt::NoButton);
    if (space) v.Key(QEvent::KeyRelease, Qt::Key_Space);
    QCOMPARE(v.Scroll(), start + QPoint(80, -50));
    QVERIFY(!v.view.Selected());
    QCOMPARE(v.view.Cursor().shape(), Qt::CrossCursor);
  }

  // Drawing past the viewport's edge scrolls the view after the pointer,
  // and the outline takes in the part brought into view.
  void drawingPastTheEdgeScrolls() {
    TView v;
    v.view.SetMouseInteract(TMouseInteract::SelectCircle);
    v.Mouse(QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton,
            Qt::LeftButton);
    v.Mouse(QEvent::MouseMove, QPoint(640, 300), Qt::NoButton, Qt::LeftButton);
    QTRY_VERIFY(v.Scroll().x() > 200);
    const int scrolled = v.Scroll().x();
    v.Mouse(QEvent::MouseButtonRelease, QPoint(640, 300), Qt::LeftButton,
            Qt::NoButton);
    QVERIFY(v.view.Selected());
    QVERIFY(v.view.SelectionBoundingBox().right() >= 600 + scrolled - 2);
    QTest::qWait(60);
    QCOMPARE(v.Scroll().x(), scrolled);  // it stops with the drawing
  }

  // Shift adds, Ctrl takes away, for every tool, at any zoom.
  void shiftAddsCtrlSubtracts_data() {
    QTest::addColumn<int>("tool");
    QTest::addColumn<double>("zoom");
    QTest::newRow("lasso") << int(TMouseInteract::SelectLasso) << 100.0;
    QTest::newRow("polygon") << int(TMouseInteract::SelectPolygon) << 100.0;
    QTest::newRow("ellipse") << int(TMouseInteract::SelectCircle) << 100.0;
    QTest::newRow("lasso zoomed in") << int(TMouseInteract::SelectLasso)
                                     << 200.0;
    QTest::newRow("ellipse zoomed out") << int(TMouseInteract::SelectCircle)
                                        << 50.0;
  }

  void shiftAddsCtrlSubtracts() {
    QFETCH(int, tool);
    QFETCH(double, zoom);
    TView v(300, 200);
    v.view.SetZoom(zoom);
    v.view.SetMouseInteract(TMouseInteract(tool));
    v.Draw(QRect(20, 20, 41, 41), {});
    QVERIFY(v.In(40, 40) && !v.In(120, 40));
    v.Draw(QRect(100, 20, 41, 41), Qt::ShiftModifier);
    QVERIFY(v.In(40, 40) && v.In(120, 40));
    v.Draw(QRect(30, 30, 21, 21), Qt::ControlModifier);
    QVERIFY(!v.In(40, 40));
    QVERIFY(v.In(40, 24) && v.In(120, 40));
    // Without a modifier the next shape replaces everything.
    v.Draw(QRect(150, 100, 31, 31), {});
    QVERIFY(!v.In(40, 24) && !v.In(120, 40) && v.In(165, 115));
    // A Ctrl click takes nothing away; a plain click drops the selection.
    if (TMouseInteract(tool) != TMouseInteract::SelectPolygon) {
      v.Mouse(QEvent::MouseButtonPress, v.At(5, 5), Qt::LeftButton,
              Qt::LeftButton, Qt::ControlModifier);
      v.Mouse(QEvent::MouseButtonRelease, v.At(5, 5), Qt::LeftButton,
              Qt::NoButton);
      QVERIFY(v.In(165, 115));
    }
  }

  void selectAllNoneInvert() {
    TView v(120, 80);
    v.view.SelectEllipse(QRectF(10, 10, 40, 40));
    QVERIFY(v.In(30, 30) && !v.In(100, 70));
    v.view.InvertSelection();
    QVERIFY(!v.In(30, 30) && v.In(100, 70) && v.In(0, 0));
    v.view.InvertSelection();
    QVERIFY(v.In(30, 30) && !v.In(100, 70));
    v.view.SelectAll();
    QCOMPARE(v.view.SelectionBoundingBox(), QRect(0, 0, 120, 80));
    v.view.InvertSelection();  // nothing left
    QVERIFY(!v.view.Selected());
    v.view.InvertSelection();  // from nothing: everything
    QCOMPARE(v.view.SelectionBoundingBox(), QRect(0, 0, 120, 80));
  }

  // Zoomed far out the picture is drawn from reduced copies: upright, with
  // its colours, and again after its pixels change.
  void zoomedOutPictureIsUprightAndCurrent() {
    TView v(1600, 1200);
    TDibBitmap& p = v.view.IEBitmap();
    const auto paint = [&p](int topBlue) {
      for (int y = 0; y < 1200; ++y) {
        std::uint8_t* row = p.GetScanLine(y);
        for (int x = 0; x < 1600; ++x) {
          const bool top = y < 600;
          row[3 * x] = std::uint8_t(top ? topBlue : 0);  // blue
          row[3 * x + 1] = 0;
          row[3 * x + 2] = std::uint8_t(top ? 0 : 255);  // red
        }
      }
    };
    paint(255);
    v.view.Update();
    v.view.SetZoom(10);
    QApplication::processEvents();
    const auto colourAt = [&v](double x, double y) {
      const QImage shot = v.Vp()->grab().toImage();
      return shot.pixelColor(v.At(x, y));
    };
    QCOMPARE(colourAt(800, 300), QColor(0, 0, 255));
    QCOMPARE(colourAt(800, 900), QColor(255, 0, 0));
    paint(128);
    v.view.Update();
    QCOMPARE(colourAt(800, 300), QColor(0, 0, 128));
  }

  // A change of one area mends the reduced copies there: the view then
  // shows what copies made anew from the whole picture show, at every
  // zoom that draws from them (odd sizes and an area at the picture's
  // edge included).
  void changedAreaMendsTheReducedCopies() {
    for (const double zoom : {40.0, 10.0, 3.0}) {
      TView v(1601, 1199);
      TDibBitmap& p = v.view.IEBitmap();
      for (int y = 0; y < p.GetHeight(); ++y)
        for (int x = 0; x < p.GetWidth(); ++x)
          for (int c = 0; c < 3; ++c)
            p.GetScanLine(y)[3 * x + c] = std::uint8_t((x * 7 + y * 3 + c * 50) & 0xff);
      v.view.Update();
      v.view.SetZoom(zoom);
      QApplication::processEvents();
      (void)v.Vp()->grab();  // the reduced copies are made
      const QRect area(1301, 977, 300, 222);  // to the bottom right corner
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          p.GetScanLine(y)[3 * x + 1] = std::uint8_t(255 - x % 256);
      v.view.UpdateArea(area);
      const QImage mended = v.Vp()->grab().toImage();
      v.view.Update();
      const QImage anew = v.Vp()->grab().toImage();
      QCOMPARE(mended, anew);
    }
  }

  void emptyViewSaysHowToBegin() {
    TPaintView view;
    view.resize(400, 300);
    view.SetEmptyText("Open a picture");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.viewport()->grab().toImage();
    const QColor face = shot.pixelColor(2, 2);
    int ink = 0;
    for (int x = 0; x < shot.width(); ++x) {
      ink += shot.pixelColor(x, shot.height() / 2) != face;
    }
    QVERIFY(ink > 10);
  }
};

VELMORA_UI_SUITE("navigation", TNavigationTest);
#include "navigation_test.moc"
