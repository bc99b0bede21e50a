// Prints what an Inpaint of a 12 MP picture costs the window: the time the
// click keeps the user-interface thread, the whole run, the longest pause
// of the event loop while the engine works, and the first paint of the
// result; then the memory the window holds after ten more Inpaints of
// 5 % holes (resident and peak, and the undo history's share). Figures, no
// verdict. With --heal, the heal brush instead: the time from the release
// of a 30-pixel dab on a 12.8 MP picture at 100 % to the result shown, and
// the memory after 20 strokes. Opening a file (FILE, or a PNG it makes) is
// timed first, beside Qt's own reader.
//
//   QT_QPA_PLATFORM=offscreen velmora_inpaint_window_bench [FILE.png] [--best-match] [--spot] [--heal]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>
#include <fstream>
#include <string>

#include "imagefile.h"
#include "unit1.h"
#include "varo.h"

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

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double StatusMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

// A left-button stroke of the view's tool from picture point `from` to `to`;
// returns the milliseconds from the release to the result painted.
double Stroke(TPaintView& view, QPointF from, QPointF to) {
  QWidget* vp = view.viewport();
  const auto send = [vp](QEvent::Type type, QPointF at, Qt::MouseButton button,
                         Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, vp->mapToGlobal(at), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(vp, &event);
  };
  const QPointF a = view.PictureToView(from), b = view.PictureToView(to);
  send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
  const auto start = std::chrono::steady_clock::now();
  send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
  vp->repaint();
  return Millis(start);
}

// The heal brush on 12.8 MP: 30-pixel dabs at 100 %, each on a dark spot.
int HealBench() {
  const int w = 4000, h = 3200;
  TDibBitmap picture = Texture(w, h);
  const auto spotAt = [&](int cx, int cy) {
    for (int y = cy - 8; y <= cy + 8; ++y)
      for (int x = cx - 8; x <= cx + 8; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 64)
          std::memset(picture.GetScanLine(y) + 3 * x, 30, 3);
  };
  std::vector<QPoint> spots;
  for (int i = 0; i < 20; ++i) {
    spots.emplace_back(300 + (i % 5) * 800, 400 + (i / 5) * 700);
    spotAt(spots.back().x(), spots.back().y());
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("spots.png");
  imageio::SaveImageFile(path.toStdString(), picture);
  picture = TDibBitmap();

  TForm1 form;
  form.engineRandomSeed = 1u;
  form.errorHook = [](const QString& m) {
    std::fprintf(stderr, "%s\n", qPrintable(m));
  };
  form.resize(1600, 1100);
  form.show();
  if (!form.LoadPicture(path)) return 1;
  TPaintView& view = *form.PaintView;
  form.selHeal->trigger();
  view.SetBrushSize(30);
  view.SetZoom(100);
  QApplication::processEvents();
  std::printf("picture %d x %d (%.1f MP), heal brush 30 px at 100 %%\n", w, h,
              w * double(h) / 1e6);
  std::printf("resident after loading: %.0f MiB\n", StatusMiB("VmRSS"));
  std::vector<double> times;
  for (const QPoint& s : spots) {
    view.centerOn(s.x(), s.y());
    QApplication::processEvents();
    const std::size_t steps = form.history.UndoCount();
    times.push_back(Stroke(view, s, s + QPoint(1, 0)));
    if (form.history.UndoCount() != steps + 1) {
      std::fprintf(stderr, "the stroke at %d, %d was not filled\n", s.x(),
                   s.y());
      return 1;
    }
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("release to result shown, 20 dabs: first %.1f ms, median %.1f "
              "ms, slowest %.1f ms\n",
              times.front(), sorted[sorted.size() / 2], sorted.back());
  std::printf("after 20 heal strokes: resident %.0f MiB, peak %.0f MiB, undo "
              "history %.1f MiB in %zu steps\n",
              StatusMiB("VmRSS"), StatusMiB("VmHWM"),
              double(form.history.Bytes()) / (1 << 20),
              form.history.UndoCount());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--heal") == 0) return HealBench();
  const int w = 4000, h = 3000;
  QTemporaryDir dir;
  QString path;
  bool bestMatch = false;
  bool spot = false;  // a round 2,800-pixel dust spot in the middle instead
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--best-match") == 0) {
      bestMatch = true;
    } else if (std::strcmp(argv[i], "--spot") == 0) {
      spot = true;
    } else {
      path = QString::fromLocal8Bit(argv[i]);
    }
  }
  if (path.isEmpty()) {
    path = dir.filePath("texture.png");
    imageio::SaveImageFile(path.toStdString(), Texture(w, h));
  }

  TForm1 form;
  form.engineRandomSeed = 1u;
  form.errorHook = [](const QString& m) {
    std::fprintf(stderr, "%s\n", qPrintable(m));
  };
  form.show();
  QApplication::processEvents();
  // Opening: from the call to the picture drawn, against Qt's own reader
  // (what Qt image viewers decode with) and its conversion for the screen.
  const auto opening = std::chrono::steady_clock::now();
  double shown = -1;
  form.pictureShownHook = [&] { shown = Millis(opening); };
  if (!form.LoadPicture(path)) return 1;
  form.pictureShownHook = nullptr;
  form.PaintView->viewport()->grab();
  const double opened = Millis(opening);
  const auto reading = std::chrono::steady_clock::now();
  const QImage viewer = QImage(path).convertToFormat(QImage::Format_RGB32);
  const double viewerRead = Millis(reading);
  std::printf("opening %s: %.0f ms to the picture shown, %.0f ms to the "
              "window ready for work; QImage reading it and converting it "
              "for the screen: %.0f ms (%d x %d)\n",
              qPrintable(QFileInfo(path).fileName()), shown, opened, viewerRead,
              viewer.width(), viewer.height());
  if (bestMatch) form.comboSeed->setCurrentIndex(form.comboSeed->count() - 1);
  std::printf("seeding: %s\n", qPrintable(form.comboSeed->currentText()));
  const int pw = form.bmpWork->GetWidth(), ph = form.bmpWork->GetHeight();
  const double sw = spot ? 60 : pw / 10.0, sh = spot ? 60 : ph / 8.0;
  form.PaintView->SelectEllipse(spot ? QRectF(pw / 2.0 - 30, ph / 2.0 - 30, sw, sh)
                                     : QRectF(pw * 0.4, ph * 0.4, sw, sh));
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
  // The picture as shown before the run (at the window's zoom).
  (void)form.PaintView->viewport()->grab();
  const auto start = std::chrono::steady_clock::now();
  form.btnInpaint->click();
  const double click = Millis(start);
  tick.start();
  pulse.start();
  if (form.InpaintRunning()) wait.exec();
  pulse.stop();
  const double run =
      std::chrono::duration<double, std::milli>(finished - start).count();

  const auto paintStart = std::chrono::steady_clock::now();
  (void)form.PaintView->viewport()->grab();
  const double paint = Millis(paintStart);
  std::printf("picture %d x %d (%.1f MP), selection %d x %d\n", pw, ph,
              pw * double(ph) / 1e6, int(sw), int(sh));
  std::printf("click (masks, copies, start): %8.1f ms\n", click);
  std::printf("whole run to the result:      %8.1f ms\n", run);
  std::printf("first paint of the result:    %8.1f ms (zoom %.0f %%)\n", paint,
              form.PaintView->Zoom());
  std::printf("longest event-loop pause:     %8lld ms\n",
              static_cast<long long>(longest));
  std::printf("status: %s\n", qPrintable(form.panStatus->text()));
  if (!form.panStatus->text().startsWith(" Done!")) return 1;

  // Ten more holes of 5 % of the picture each, in different places (an
  // ellipse of a x b half-axes covers pi a b).
  const double a = pw * 0.125, b = ph * 0.1275;
  for (int i = 0; i < 10; ++i) {
    const double cx = pw * (0.2 + 0.06 * i), cy = ph * (0.25 + 0.05 * (i % 5));
    form.PaintView->SelectEllipse(QRectF(cx - a, cy - b, 2 * a, 2 * b));
    QApplication::processEvents();
    form.btnInpaint->click();
    if (form.InpaintRunning()) wait.exec();
    if (!form.panStatus->text().startsWith(" Done!")) return 1;
  }
  std::printf("after 10 more inpaints of 5 %% holes: resident %.0f MiB, peak "
              "%.0f MiB, undo history %.1f MiB in %zu steps\n",
              StatusMiB("VmRSS"), StatusMiB("VmHWM"),
              double(form.history.Bytes()) / (1 << 20), form.history.UndoCount());
  return 0;
}
