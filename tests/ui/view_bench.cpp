// Prints how long the view takes to take over and first show a 12 MP
// picture, to zoom and pan it, and to turn a selection into its mask:
// figures, no verdict. A frame at 60 Hz lasts 16.7 ms.
//
//   QT_QPA_PLATFORM=offscreen velmora_view_bench
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <functional>

#include "paintview.h"

namespace {

double Millis(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int w = 4000, h = 3000;
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = picture.GetScanLine(y);
    for (int i = 0; i < 3 * w; ++i) row[i] = std::uint8_t(i ^ y);
  }
  TPaintView view;
  view.resize(865, 827);
  view.show();
  QApplication::processEvents();

  auto t = std::chrono::steady_clock::now();
  view.SetBitmap(std::move(picture));
  const double take = Millis(t);
  t = std::chrono::steady_clock::now();
  const QImage first = view.viewport()->grab().toImage();
  const double paint = Millis(t);
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    view.SetViewXY(i * 300, i * 200);
    view.viewport()->grab();
  }
  const double scroll = Millis(t) / 10;

  // Each zoom or pan step below is the change and the repaint it causes.
  const auto step = [&view](const std::function<void(int)>& change) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      change(i);
      view.viewport()->grab();
    }
    return Millis(t0) / 10;
  };
  const QPointF centre = QRectF(view.viewport()->rect()).center();
  const double wheelIn = step([&](int i) {
    view.ZoomAt(view.Zoom() * (i % 2 ? 0.8 : 1.25), centre);
  });
  t = std::chrono::steady_clock::now();
  view.ZoomToFit();
  view.viewport()->grab();
  const double fitFirst = Millis(t);
  const double fitZoom = view.Zoom();
  const double fitRepaint = step([&](int) { view.viewport()->update(); });
  const double ladder = step([&](int i) {
    if (i % 2) view.ZoomOut(); else view.ZoomIn();
  });
  view.SetZoom(50);
  const double panHalf = step([&](int i) { view.Pan(i % 2 ? -40 : 40, 25); });
  view.SetZoom(400);
  const double pan400 = step([&](int i) { view.Pan(i % 2 ? -40 : 40, 25); });
  view.SetZoom(100);

  t = std::chrono::steady_clock::now();
  view.SelectEllipse(QRectF(500, 400, 2500, 2000));
  const double select = Millis(t);
  t = std::chrono::steady_clock::now();
  const TDibBitmap copy(view.IEBitmap());
  const double copyMs = Millis(t);

  // The selection's tint drawn over the picture, at fit and at 100 %.
  view.ZoomToFit();
  const double tintFit = step([&](int) { view.viewport()->update(); });
  view.SetZoom(100);
  const double tint100 = step([&](int) { view.viewport()->update(); });
  // A brush stroke across the picture: the dabs, then the mask taken over
  // as the selection with its outline.
  view.SetMouseInteract(TMouseInteract::Brush);
  view.SetBrushSize(80);
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) view.PaintDab(QPointF(500 + 10 * i, 1500), false, false);
  const double dabs = Millis(t) / 200;
  t = std::chrono::steady_clock::now();
  view.SetSelectionMask(TDibBitmap(view.SelectionMask()));
  const double commit = Millis(t);

  std::printf("picture %d x %d (%.1f MP)\n", w, h, w * double(h) / 1e6);
  std::printf("take over the picture: %8.2f ms\n", take);
  std::printf("first paint (865 x 827): %6.2f ms\n", paint);
  std::printf("scroll and repaint:    %8.2f ms\n", scroll);
  std::printf("zoom step at 100 %%:     %8.2f ms\n", wheelIn);
  std::printf("first fit (reduced copies made): %6.2f ms\n", fitFirst);
  std::printf("repaint at fit (%.2f %%): %6.2f ms\n", fitZoom, fitRepaint);
  std::printf("zoom in/out from fit:  %8.2f ms\n", ladder);
  std::printf("pan step at 50 %%:      %8.2f ms\n", panHalf);
  std::printf("pan step at 400 %%:     %8.2f ms\n", pan400);
  std::printf("ellipse selection mask: %7.2f ms\n", select);
  std::printf("one working copy:      %8.2f ms\n", copyMs);
  std::printf("repaint with tint at fit: %5.2f ms\n", tintFit);
  std::printf("repaint with tint at 100 %%: %3.2f ms\n", tint100);
  std::printf("brush dab (80 px):     %8.2f ms\n", dabs);
  std::printf("painted mask as selection (outline): %6.2f ms\n", commit);
  return first.isNull() || copy.IsEmpty() ? 1 : 0;
}
