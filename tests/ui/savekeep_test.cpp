// Save through the window writes from the loaded file: a JPEG saved as
// JPEG keeps the rest of the picture as it was, and what a format cannot
// keep is said in the status line.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "imagefile.h"
#include "jpegpatch.h"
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
  void Save(const TForm1::TFileChoice& choice) {
    saveAnswer = choice;
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
  }
  /// Loads in.jpg, a smooth picture written at quality 75 (with `chroma`),
  /// and changes it.
  void LoadChangedJpeg(imageio::TChroma chroma = imageio::TChroma::AsLoaded) {
    imageio::TSaveOptions q75;
    q75.quality = 75;
    q75.chroma = chroma;
    imageio::SaveImageFile(Path("in.jpg").toStdString(), Smooth(), nullptr,
                           imageio::TSaveFormat::Auto, q75);
    Load(Path("in.jpg"));
    Change();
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
    // Confirmed, with nothing the format could not keep to say.
    QCOMPARE(f.form.panStatus->text(), QString(" Saved photo.jpg."));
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

  // The save dialog's encoding choices reach the file: a JPEG's quality
  // and sampling, WebP lossless or lossy.
  void encodingChosenInTheDialogIsWritten_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("quality");  // 0: as loaded
    QTest::addColumn<int>("chroma");   // imageio::TChroma
    QTest::addColumn<int>("wantQuality");
    QTest::addColumn<QString>("wantSampling");
    QTest::newRow("as loaded") << "out.jpg" << 0 << 0 << 75 << "2x2,1x1,1x1";
    QTest::newRow("q60 4:4:4") << "out.jpg" << 60 << 3 << 60 << "1x1,1x1,1x1";
    QTest::newRow("4:2:2") << "out.jpg" << 0 << 2 << 75 << "2x1,1x1,1x1";
  }
  void encodingChosenInTheDialogIsWritten() {
    QFETCH(QString, name);
    QFETCH(int, quality);
    QFETCH(int, chroma);
    QFETCH(int, wantQuality);
    QFETCH(QString, wantSampling);
    TFixture f;
    f.LoadChangedJpeg(imageio::TChroma::S420);
    TForm1::TFileChoice choice{f.Path(name), -1};
    if (quality > 0) choice.quality = quality;
    choice.chroma = imageio::TChroma(chroma);
    f.Save(choice);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    const imageio::TLoadedImage saved =
        imageio::LoadImageFile(f.Path(name).toStdString());
    QFile file(f.Path(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto layout = imageio::detail::ReadJpegLayout(
        std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(layout.quality, wantQuality);
    QCOMPARE(QString::fromStdString(layout.sampling), wantSampling);
    // As loaded is the patch: nothing said; anything else is an encoding.
    QCOMPARE(f.form.panStatus->text().contains("encoded"),
             quality > 0 || chroma > 0);
  }

  // File > Save writes again with the encoding chosen in Save As (here a
  // whole encoding at 60, not the patch that would keep the file's 75).
  void saveKeepsTheChosenEncoding() {
    TFixture f;
    f.LoadChangedJpeg();
    TForm1::TFileChoice choice{f.Path("out.jpg"), -1};
    choice.quality = 60;
    f.Save(choice);
    QVERIFY(QFile::remove(f.Path("out.jpg")));
    f.Change();
    QVERIFY(f.form.SavePicture());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QFile file(f.Path("out.jpg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(imageio::detail::ReadJpegLayout(
                 std::string_view(bytes.constData(), std::size_t(bytes.size())))
                 .quality,
             60);
  }

  void webpLosslessOrLossy() {
    TFixture f;
    imageio::SaveImageFile(f.Path("in.png").toStdString(), Smooth());
    f.Load(f.Path("in.png"));
    f.Change();
    const TDibBitmap shown = f.form.PaintView->IEBitmap();
    TForm1::TFileChoice lossless{f.Path("a.webp"), -1};
    lossless.lossless = true;
    f.Save(lossless);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(imageio::LoadImageFile(f.Path("a.webp").toStdString())
                .bitmap.SamePixels(shown));
    // Lossy unless ticked, and said so.
    f.Save(f.Path("b.webp"));
    QVERIFY2(f.form.panStatus->text().contains("WebP (lossy) at quality 92"),
             qPrintable(f.form.panStatus->text()));
    const TDibBitmap lossy =
        imageio::LoadImageFile(f.Path("b.webp").toStdString()).bitmap;
    QCOMPARE(lossy.GetWidth(), kW);
    QVERIFY(!lossy.SamePixels(shown));
  }

  // The real dialog: a loaded JPEG's quality starts at "as loaded" with the
  // estimate shown, the controls follow the type, and what is set there is
  // what is written.
  void saveDialogControls() {
    TFixture f;
    f.LoadChangedJpeg();
    f.form.saveDialogHook = nullptr;
    QStringList seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      poll.stop();
      auto* quality = dialog->findChild<QSpinBox*>("editJpegQuality");
      auto* chroma = dialog->findChild<QComboBox*>("comboChroma");
      auto* lossless = dialog->findChild<QCheckBox*>("chkWebpLossless");
      if (!quality || !chroma || !lossless) {
        seen << "controls missing";
        dialog->reject();
        return;
      }
      seen << quality->text() << QString::number(chroma->currentIndex())
           << (chroma->isVisible() ? "chroma shown" : "chroma hidden")
           << (lossless->isVisible() ? "lossless shown" : "lossless hidden");
      const QStringList types = dialog->nameFilters();
      const QStringList webp = types.filter(QRegularExpression("^WebP "));
      if (webp.size() != 1) {
        seen << "no WebP type";
        dialog->reject();
        return;
      }
      dialog->selectNameFilter(webp.first());
      seen << (chroma->isVisible() ? "chroma shown" : "chroma hidden")
           << (lossless->isVisible() ? "lossless shown" : "lossless hidden");
      dialog->selectNameFilter(types.first());  // JPEG
      quality->setValue(60);
      chroma->setCurrentIndex(3);
      // Typed, as a user would (the dialog's own file list may still be
      // loading and reselect the proposed name).
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr) {
        seen << "no name field";
        dialog->reject();
        return;
      }
      name->setText("out.jpg");
      static_cast<QDialog*>(dialog)->accept();  // public there
    });
    poll.start();
    QVERIFY(f.form.SavePictureAs());
    QCOMPARE(seen, QStringList({"As loaded (about 75)", "0", "chroma shown",
                                "lossless hidden", "chroma hidden",
                                "lossless shown"}));
    QFile file(f.Path("out.jpg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto layout = imageio::detail::ReadJpegLayout(
        std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(layout.quality, 60);
    QCOMPARE(QString::fromStdString(layout.sampling), QString("1x1,1x1,1x1"));
  }
};

VELMORA_UI_SUITE("savekeep", TSaveKeepTest);
#include "savekeep_test.moc"
