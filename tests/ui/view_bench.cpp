// Prints how long the view takes to take over and first show a 12 MP
// picture, and to turn a selection into its mask: figures, no verdict.
//
//   QT_QPA_PLATFORM=offscreen velmora_view_bench
#include <QApplication>
#include <chrono>
#include <cstdio>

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
  t = std::chrono::steady_clock::now();
  view.SelectEllipse(QRectF(500, 400, 2500, 2000));
  const double select = Millis(t);
  t = std::chrono::steady_clock::now();
  const TDibBitmap copy(view.IEBitmap());
  const double copyMs = Millis(t);

  std::printf("picture %d x %d (%.1f MP)\n", w, h, w * double(h) / 1e6);
  std::printf("take over the picture: %8.2f ms\n", take);
  std::printf("first paint (865 x 827): %6.2f ms\n", paint);
  std::printf("scroll and repaint:    %8.2f ms\n", scroll);
  std::printf("ellipse selection mask: %7.2f ms\n", select);
  std::printf("one working copy:      %8.2f ms\n", copyMs);
  return first.isNull() || copy.IsEmpty() ? 1 : 0;
}
