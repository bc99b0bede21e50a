// Save through the window writes from the loaded file: a JPEG saved as
// JPEG keeps the rest of the picture as it was, and what a format cannot
// keep is said in the status line.
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "imagefile.h"
#include "uitest.h"
#include "unit1.h"

namespace {

constexpr int kW = 96, kH = 64;

TDibBitmap Smooth() {
  TDibBitmap picture(kW, kH, TPixelFormat::ie24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
      p[0] = std::uint8_t(40 + x), p[1] = std::uint8_t(60 + 2 * y),
      p[2] = std::uint8_t(100 + x + y);
    }
  return picture;
}

struct TFixture {
  TForm1 form;
  QTemporaryDir dir;
  QStringList errors;
  std::optional<TForm1::TFileChoice> openAnswer, saveAnswer;

  TFixture() {
    form.errorHook = [this](const QString& m) { errors << m; };
    form.openDialogHook = [this](const QStringList&) { return openAnswer; };
    form.saveDialogHook = [this](const QStringList&) { return saveAnswer; };
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  void Load(const QString& path) {
    openAnswer = TForm1::TFileChoice{path, 0};
    QTest::mouseClick(form.btnLoad, Qt::LeftButton);
  }
  void Save(const QString& path) {
    saveAnswer = TForm1::TFileChoice{path, -1};
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
  }
  /// A patch of the shown picture painted over, as an Inpaint would.
  void Change() {
    TDibBitmap& shown = form.PaintView->IEBitmap();
    for (int y = 20; y < 30; ++y)
      for (int x = 30; x < 44; ++x) shown.GetScanLine(y)[3 * x] = 0;
    form.PaintView->Update();
  }
};

}  // namespace

class TSaveKeepTest : public QObject {
  Q_OBJECT

 private slots:
  void jpegSavedAsJpegKeepsTheRest() {
    TFixture f;
    const std::string source = f.Path("photo.jpg").toStdString();
    imageio::SaveImageFile(source, Smooth());
    const TDibBitmap before = imageio::LoadImageFile(source).bitmap;
    f.Load(f.Path("photo.jpg"));
    f.Change();
    f.Save(f.Path("photo.jpg"));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(!f.form.panStatus->text().contains("Saved"));
    // Full-resolution colour: blocks kept decode to the very same pixels;
    // encoding the whole picture again would change them.
    const TDibBitmap after = imageio::LoadImageFile(source).bitmap;
    int differing = 0, changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool near = x >= 24 && x < 48 && y >= 16 && y < 32;
        const bool same = std::memcmp(before.GetScanLine(y) + 3 * x,
                                      after.GetScanLine(y) + 3 * x, 3) == 0;
        if (near) changed += !same;
        else differing += !same;
      }
    QCOMPARE(differing, 0);
    QVERIFY(changed > 0);
  }

  void whatAFormatCannotKeepIsSaid() {
    TFixture f;
    imageio::SaveImageFile(f.Path("flat.png").toStdString(), Smooth());
    f.Load(f.Path("flat.png"));
    f.Change();
    f.Save(f.Path("flat.jpg"));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    const QString note = f.form.panStatus->text();
    QVERIFY2(note.contains("flat.jpg") && note.contains("lossy"),
             qPrintable(note));
  }
};

VELMORA_UI_SUITE("savekeep", TSaveKeepTest);
#include "savekeep_test.moc"
