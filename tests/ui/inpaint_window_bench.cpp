// Prints what an Inpaint of a 12 MP picture costs the window: the time the
// click keeps the user-interface thread, the whole run, the longest pause
// of the event loop while the engine works, and the time taken to apply
// the result. Figures, no verdict.
//
//   QT_QPA_PLATFORM=offscreen velmora_inpaint_window_bench [FILE.png]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "imagefile.h"
#include "unit1.h"

namespace {

double Millis(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - since)
      .count();
}

// Wavy texture, so that growth has something to copy.
TDibBitmap Texture(int w, int h) {
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = picture.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = std::uint8_t(120 + 60 * std::sin(x / 7.0));
      row[3 * x + 1] = std::uint8_t(120 + 60 * std::cos(y / 11.0));
      row[3 * x + 2] = std::uint8_t((x + y) / 16);
    }
  }
  return picture;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int w = 4000, h = 3000;
  QTemporaryDir dir;
  const QString path =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath("texture.png");
  if (argc <= 1) imageio::SaveImageFile(path.toStdString(), Texture(w, h));

  TForm1 form;
  form.engineRandomSeed = 1u;
  form.errorHook = [](const QString& m) {
    std::fprintf(stderr, "%s\n", qPrintable(m));
  };
  form.show();
  if (!form.LoadPicture(path)) return 1;
  const int pw = form.bmpWork->GetWidth(), ph = form.bmpWork->GetHeight();
  form.PaintView->SelectEllipse(
      QRectF(pw * 0.4, ph * 0.4, pw / 10.0, ph / 8.0));
  QApplication::processEvents();

  // The event loop's longest pause while the run goes on.
  QElapsedTimer tick;
  qint64 longest = 0;
  QTimer pulse;
  pulse.setInterval(5);
  QObject::connect(&pulse, &QTimer::timeout,
                   [&] { longest = std::max(longest, tick.restart()); });

  QEventLoop wait;
  std::chrono::steady_clock::time_point finished;
  QObject::connect(&form, &TForm1::inpaintFinished, [&] {
    finished = std::chrono::steady_clock::now();
    wait.quit();
  });
  const auto start = std::chrono::steady_clock::now();
  form.btnInpaint->click();
  const double click = Millis(start);
  tick.start();
  pulse.start();
  if (form.InpaintRunning()) wait.exec();
  pulse.stop();
  const double run =
      std::chrono::duration<double, std::milli>(finished - start).count();

  std::printf("picture %d x %d (%.1f MP), selection %d x %d\n", pw, ph,
              pw * double(ph) / 1e6, pw / 10, ph / 8);
  std::printf("click (masks, copies, start): %8.1f ms\n", click);
  std::printf("whole run to the result:      %8.1f ms\n", run);
  std::printf("longest event-loop pause:     %8lld ms\n",
              static_cast<long long>(longest));
  std::printf("status: %s\n", qPrintable(form.panStatus->text()));
  return form.panStatus->text().startsWith(" Done!") ? 0 : 1;
}
