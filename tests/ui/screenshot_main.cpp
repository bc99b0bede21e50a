// Writes pictures of the main window into the directory named on the
// command line (docs/ in the repository): a loaded picture with an ellipse
// selection around the object to remove (window-selection.png), the sites
// shown as markers (window-sites.png), the picture after Inpaint
// (window-inpainted.png), the picture as loaded beside it
// (window-before.png), the brush with the selection and the areas not to
// copy from painted (window-brush.png), a 12-megapixel picture zoomed to
// fit the window (window-zoomed-out.png), and the window in a dark colour
// scheme (window-dark.png), the selection's tint and the do-not-copy
// marks at 200 % (window-tint-200.png), and the heal brush over dust spots
// in the sky, one healed and one being painted (window-heal.png). The
// window is shown on a headless screen of
// 1920 x 1200 with a scratch configuration (no recent files).
//
//   QT_QPA_PLATFORM=offscreen velmora_screenshot docs
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QLabel>
#include <QPalette>
#include <QMouseEvent>
#include <QAction>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "actions.h"
#include "imagefile.h"
#include "unit1.h"

namespace {

// A beach scene: sky, sea, sand, and a dark post standing in the sand.
TDibBitmap Scene(int w, int h) {
  TDibBitmap scene(w, h, TPixelFormat::ie24RGB);
  std::uint32_t noise = 12345;
  const auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return int(noise >> 27);  // 0..31
  };
  const int horizon = h * 2 / 5, shore = h * 3 / 5;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = scene.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      if (y < horizon) {  // sky, lighter towards the horizon
        const double t = double(y) / horizon;
        r = int(90 + 110 * t);
        g = int(150 + 80 * t);
        b = int(230 + 20 * t);
      } else if (y < shore + int(8 * std::sin(x / 40.0))) {  // sea, waves
        const int wave = int(12 * std::sin(x / 9.0 + y / 3.0));
        r = 20 + wave;
        g = 100 + wave + (y - horizon) / 3;
        b = 150 + wave;
      } else {  // sand, grainy
        const int grain = next() - 16;
        r = 220 + grain;
        g = 195 + grain;
        b = 150 + grain;
      }
      // The post to remove, with its shadow.
      const double dx = x - w * 0.55, dy = y - h * 0.72;
      if (std::abs(dx) < 14 && dy > -110 && dy < 40) {
        r = 70 + int(dx);
        g = 50 + int(dx);
        b = 40;
      } else if (dy > 30 && dy < 48 && dx > 0 && dx < 120 - dy) {
        r = r * 3 / 4;
        g = g * 3 / 4;
        b = b * 3 / 4;
      }
      row[3 * x] = std::uint8_t(std::clamp(b, 0, 255));
      row[3 * x + 1] = std::uint8_t(std::clamp(g, 0, 255));
      row[3 * x + 2] = std::uint8_t(std::clamp(r, 0, 255));
    }
  }
  return scene;
}

}  // namespace

// Lets the window settle, then writes it as DIR/NAME.
bool Shoot(TForm1& form, const QDir& dir, const char* name) {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  const QString path = dir.filePath(name);
  if (!form.grab().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

int main(int argc, char* argv[]) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  qputenv("QT_QPA_PLATFORM",
          "offscreen:configfile=" VELMORA_SCREENS_DIR "/1920x1200.json");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora_screenshot DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir dir;
  const QString picture = dir.filePath("beach.png");
  const int w = 840, h = 780;
  imageio::SaveImageFile(picture.toStdString(), Scene(w, h));

  TForm1 form;
  form.engineRandomSeed = 1u;  // the same pictures on every run
  bool failed = false;
  form.errorHook = [&failed](const QString& m) {
    std::fprintf(stderr, "%s\n", qPrintable(m));
    failed = true;
  };
  form.show();
  if (!form.LoadPicture(picture)) return 1;
  form.PaintView->SelectEllipse(
      QRectF(w * 0.55 - 62, h * 0.72 - 140, 190, 210));
  if (!Shoot(form, out, "window-selection.png")) return 1;

  // The sites of a grid seeding, as markers to drag.
  form.chkManual->setChecked(true);
  form.comboSeed->setCurrentIndex(3);
  form.editSubdivision->setValue(4);
  form.btnSeed->click();
  if (failed || form.PaintView->ObjectsCount() == 0) return 1;
  if (!Shoot(form, out, "window-sites.png")) return 1;

  // Back to the selection, and Inpaint.
  form.btnSelect->click();
  QEventLoop wait;
  QObject::connect(&form, &TForm1::inpaintFinished, &wait, &QEventLoop::quit);
  form.btnInpaint->click();
  if (form.InpaintRunning()) wait.exec();
  if (failed || !form.panStatus->text().startsWith(" Done!")) return 1;
  if (!Shoot(form, out, "window-inpainted.png")) return 1;

  // Before and after: backslash held (View > Compare with Before).
  form.actions->viewBefore->trigger();
  if (!form.PaintView->ShowingBefore()) return 1;
  if (!Shoot(form, out, "window-before.png")) return 1;
  form.actions->viewBefore->trigger();

  // The brush: the post painted over (the selection, tinted), the sea to
  // its right marked "do not copy from here", the brush's circle at the
  // pointer.
  form.btnUndo->click();
  form.PaintView->DeSelect();
  QWidget* viewport = form.PaintView->viewport();
  const auto stroke = [&](QPointF from, QPointF to) {
    const QPointF a = form.PaintView->PictureToView(from);
    const QPointF b = form.PaintView->PictureToView(to);
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
      QMouseEvent e(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held,
                    Qt::NoModifier);
      QApplication::sendEvent(viewport, &e);
    };
    send(QEvent::MouseButtonPress, a, Qt::LeftButton);
    for (int i = 1; i <= 10; ++i)
      send(QEvent::MouseMove, a + (b - a) * (i / 10.0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::NoButton);
  };
  form.selExclude->trigger();
  form.PaintView->SetBrushSize(60);
  stroke(QPointF(w * 0.75, h * 0.45), QPointF(w * 0.95, h * 0.5));
  form.selBrush->trigger();
  form.PaintView->SetBrushSize(44);
  stroke(QPointF(w * 0.55, h * 0.72 - 112), QPointF(w * 0.55, h * 0.72 + 40));
  stroke(QPointF(w * 0.55 + 10, h * 0.72 + 38), QPointF(w * 0.55 + 80, h * 0.72 + 40));
  {
    const QPointF at = form.PaintView->PictureToView(QPointF(w * 0.35, h * 0.8));
    QMouseEvent e(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
  }
  if (!form.PaintView->Selected() || !form.PaintView->HasExclusion()) return 1;
  if (!Shoot(form, out, "window-brush.png")) return 1;
  // The same at 200 %, about the post's foot.
  form.PaintView->SetZoom(200);
  form.PaintView->centerOn(w * 0.62, h * 0.62);
  if (!Shoot(form, out, "window-tint-200.png")) return 1;
  form.selLasso->trigger();

  // The heal brush at 200 % over dust spots in the sky: one healed with a
  // dab, the next being painted over (the stroke tinted, the brush's
  // circle at the pointer).
  {
    TDibBitmap dusty = Scene(w, h);
    const QPointF spots[] = {{w * 0.3, h * 0.18}, {w * 0.38, h * 0.24},
                             {w * 0.46, h * 0.15}};
    for (const QPointF& c : spots)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double d = std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y());
          if (d >= 9) continue;
          const int dark = d <= 5 ? 80 : int(40 * (9 - d) / 4);
          std::uint8_t* p = dusty.GetScanLine(y) + 3 * x;
          for (int k = 0; k < 3; ++k) p[k] = std::uint8_t(std::max(0, p[k] - dark));
        }
    const QString dustPath = dir.filePath("beach-dust.png");
    imageio::SaveImageFile(dustPath.toStdString(), dusty);
    form.btnUndo->click();
    form.savedStateId = form.stateId;
    if (!form.LoadPicture(dustPath)) return 1;
    form.selHeal->trigger();
    form.PaintView->SetBrushSize(18);
    form.PaintView->SetZoom(200);
    form.PaintView->centerOn(spots[1]);
    stroke(spots[0], spots[0] + QPointF(1, 0));
    if (failed || form.history.UndoCount() != 1) return 1;
    const auto send = [&](QEvent::Type type, QPointF pictureAt,
                          Qt::MouseButtons held) {
      const QPointF at = form.PaintView->PictureToView(pictureAt);
      QMouseEvent e(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held,
                    Qt::NoModifier);
      QApplication::sendEvent(viewport, &e);
    };
    send(QEvent::MouseButtonPress, spots[1] - QPointF(3, 2), Qt::LeftButton);
    send(QEvent::MouseMove, spots[1] + QPointF(2, 1), Qt::LeftButton);
    if (!Shoot(form, out, "window-heal.png")) return 1;
    send(QEvent::MouseButtonRelease, spots[1] + QPointF(2, 1), Qt::NoButton);
    if (failed || form.history.UndoCount() != 2) return 1;
    form.selLasso->trigger();
  }

  // A 12 MP picture, fitted into the window (Ctrl+0), the post selected.
  const QString large = dir.filePath("beach-12mp.png");
  imageio::SaveImageFile(large.toStdString(), Scene(4000, 3000));
  form.savedStateId = form.stateId;  // no unsaved work: nothing to ask
  if (!form.LoadPicture(large)) return 1;
  form.PaintView->SelectEllipse(QRectF(4000 * 0.55 - 70, 3000 * 0.72 - 150,
                                       210, 240));
  form.PaintView->ZoomToFit();
  if (!Shoot(form, out, "window-zoomed-out.png")) return 1;

  // A dark colour scheme: the rule cells keep their colours with text
  // that reads on them, the frames stay quiet.
  QApplication::setStyle("Fusion");
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x30));
  dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x30));
  dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
  dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x40));
  dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
  dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x55));
  dark.setColor(QPalette::Mid, QColor(0x45, 0x45, 0x4a));
  dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x22));
  for (QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
  QApplication::setPalette(dark);
  TForm1 darkForm;
  darkForm.errorHook = form.errorHook;
  darkForm.show();
  if (!darkForm.LoadPicture(picture)) return 1;
  darkForm.PaintView->SelectEllipse(
      QRectF(w * 0.55 - 62, h * 0.72 - 140, 190, 210));
  if (!Shoot(darkForm, out, "window-dark.png")) return 1;
  return 0;
}
