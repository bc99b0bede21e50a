// Load image, Save image and Undo through the window, with the file
// dialogs and the error box replaced by hooks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>

#include "imagefile.h"
#include "uitest.h"
#include "unit1.h"
#include "varo.h"

namespace {

TDibBitmap Picture(int w, int h, int salt = 0) {
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = picture.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = std::uint8_t(x * 3 + salt);
      row[3 * x + 1] = std::uint8_t(y * 5);
      row[3 * x + 2] = std::uint8_t((x ^ y) + salt);
    }
  }
  return picture;
}

// A shown window whose dialogs answer from a script and whose errors are
// collected.
struct TFixture {
  TForm1 form;
  QTemporaryDir dir;
  QStringList errors;
  QStringList openFilters, saveFilters;
  std::optional<TForm1::TFileChoice> openAnswer, saveAnswer;
  int saveDialogs = 0;

  TFixture() {
    form.errorHook = [this](const QString& m) { errors << m; };
    form.openDialogHook = [this](const QStringList& filters) {
      openFilters = filters;
      return openAnswer;
    };
    // Each answer is given once; a dialog opened again is cancelled
    // unless a new answer was set.
    form.saveDialogHook = [this](const QStringList& filters) {
      saveFilters = filters;
      ++saveDialogs;
      const std::optional<TForm1::TFileChoice> answer = saveAnswer;
      saveAnswer.reset();
      return answer;
    };
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
  }

  QString Path(const QString& name) const { return dir.filePath(name); }

  QString Write(const QString& name, const TDibBitmap& picture) {
    imageio::SaveImageFile(Path(name).toStdString(), picture);
    return Path(name);
  }

  void Load(const QString& path) {
    openAnswer = TForm1::TFileChoice{path, 0};
    QTest::mouseClick(form.btnLoad, Qt::LeftButton);
  }

  void Save(const QString& path, int filter) {
    saveAnswer = TForm1::TFileChoice{path, filter};
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
  }

  static int FilterOf(imageio::TSaveFormat format) {
    const auto& types = imageio::SaveFileTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (types[i].format == format) return int(i);
    }
    return -1;
  }
};

}  // namespace

class TFilesTest : public QObject {
  Q_OBJECT

 private slots:
  void loadReplacesPictureAndCopies() {
    TFixture f;
    const TDibBitmap first = Picture(50, 40);
    f.Load(f.Write("first.png", first));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    TForm1& form = f.form;
    QVERIFY(form.PaintView->IEBitmap().SamePixels(first));
    QVERIFY(form.bmpWork && form.bmpWork->SamePixels(first));
    QVERIFY(form.bmpResult && form.bmpResult->SamePixels(first));
    QVERIFY(form.bmpLoaded && form.bmpLoaded->SamePixels(first));

    // The open dialog lists all images first, then all files, then one
    // entry per readable format.
    QVERIFY(f.openFilters.size() >= 3);
    QVERIFY(f.openFilters.at(0).contains("*.png"));
    QVERIFY(f.openFilters.at(0).contains("*.jpg"));
    QCOMPARE(f.openFilters.at(1), QString("All files (*)"));
    QCOMPARE(f.openFilters.size() - 2, int(imageio::ReadFileTypes().size()));

    // An engine, a selection, a zoom and a site display, then a picture
    // of another size: all of them go, the manual tick stays.
    form.engine = std::make_unique<TVaro>(*form.bmpWork, *form.bmpResult, 1u);
    form.PaintView->SelectEllipse(QRectF(5, 5, 20, 20));
    form.PaintView->SetZoom(300);
    QTest::mouseClick(form.chkManual, Qt::LeftButton);
    form.PaintView->SetMouseInteract(TMouseInteract::None);
    form.PaintView->SetPopupMenu(nullptr);
    form.PaintView->AddNewObject();
    form.manualSites = true;

    const TDibBitmap second = Picture(70, 30, 9);
    // Drawn before the window's copies are filled: the new picture, at
    // 100 %, without the old selection.
    bool shownFirst = false;
    form.pictureShownHook = [&] {
      shownFirst = form.PaintView->IEBitmap().SamePixels(second) &&
                   !form.PaintView->Selected() && form.PaintView->Zoom() == 100.0;
    };
    f.Load(f.Write("second.bmp", second));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(shownFirst);
    QVERIFY(!form.engine);
    QVERIFY(form.PaintView->IEBitmap().SamePixels(second));
    QVERIFY(form.bmpWork->SamePixels(second));
    QVERIFY(form.bmpLoaded->SamePixels(second));
    QVERIFY(!form.PaintView->Selected());
    QCOMPARE(form.PaintView->Zoom(), 100.0);
    QCOMPARE(form.PaintView->ObjectsCount(), 0);
    QCOMPARE(form.PaintView->MouseInteract(), TMouseInteract::SelectLasso);
    QCOMPARE(form.PaintView->PopupMenu(), form.popSelection);
    QVERIFY(!form.manualSites);
    QVERIFY(form.chkManual->isChecked());
    QVERIFY(form.btnSeed->isVisible() && form.btnSelect->isVisible());
  }

  // Through the window: load, pick a tool from the view's menu, select with
  // the mouse.
  void selectionsOnALoadedPicture() {
    TFixture f;
    f.Load(f.Write("sel.png", Picture(200, 150)));
    TPaintView& view = *f.form.PaintView;
    QWidget* vp = view.viewport();
    const auto at = [&](double x, double y) {
      return view.PictureToView(QPointF(x, y)).toPoint();
    };
    const auto mask = [&](int x, int y) {
      return int(view.SelectionMask().GetScanLine(y)[x]);
    };

    f.form.selEllipse->trigger();
    QTest::mousePress(vp, Qt::LeftButton, {}, at(40, 30));
    QTest::mouseMove(vp, at(100, 60));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at(140, 90));
    QVERIFY(view.Selected());
    QCOMPARE(view.SelectionBoundingBox(), QRect(40, 30, 100, 60));
    QCOMPARE(mask(90, 60), 255);
    QCOMPARE(mask(41, 31), 0);  // a corner of the box, outside the ellipse
    QCOMPARE(view.SelectionMask().GetWidth(), 200);
    QCOMPARE(view.SelectionMask().GetHeight(), 150);

    f.form.selPoly->trigger();
    for (const QPoint p :
         {QPoint(150, 10), QPoint(190, 10), QPoint(190, 140)}) {
      QTest::mouseClick(vp, Qt::LeftButton, {}, at(p.x(), p.y()));
    }
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(150, 140));
    QCOMPARE(view.SelectionBoundingBox(), QRect(150, 10, 40, 130));
    QCOMPARE(mask(90, 60), 0);  // the polygon replaced the ellipse
    QCOMPARE(mask(170, 70), 255);
  }

  // What the reader had to convert is shown in the status line, until the
  // next load.
  void conversionNotesShowInStatus() {
    TFixture f;
    const QString grey = f.Path("grey.pgm");
    imageio::SaveImageFile(grey.toStdString(), Picture(20, 10), nullptr,
                           imageio::TSaveFormat::Pgm);
    const auto notes = imageio::LoadImageFile(grey.toStdString()).conversions;
    QVERIFY(!notes.empty());
    f.Load(grey);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    for (const std::string& note : notes) {
      QVERIFY(f.form.panStatus->text().contains(QString::fromStdString(note)));
    }
    f.Load(f.Write("colour.png", Picture(20, 10)));
    QCOMPARE(f.form.panStatus->text(), QString());
  }

  void cancelledDialogsChangeNothing() {
    TFixture f;
    const TDibBitmap picture = Picture(20, 20);
    f.Load(f.Write("p.png", picture));
    f.openAnswer.reset();
    QTest::mouseClick(f.form.btnLoad, Qt::LeftButton);
    QVERIFY(f.form.PaintView->IEBitmap().SamePixels(picture));
    f.saveAnswer.reset();
    QTest::mouseClick(f.form.btnSave, Qt::LeftButton);
    QCOMPARE(f.saveDialogs, 1);
    QVERIFY(f.errors.isEmpty());
  }

  // The file is read on a thread of its own: the window goes on handling
  // events, a load that takes a while shows a note with Cancel, and a
  // cancelled load changes nothing, whenever its reading ends.
  void loadRunsBesideTheEventLoopAndCancels() {
    TFixture f;
    const TDibBitmap first = Picture(30, 20);
    f.Load(f.Write("first.png", first));
    const QString second = f.Write("second.png", Picture(50, 40, 7));

    // The reading stays in the hook until let go; should the test go wrong
    // before that, at most 30 s, so that the load ends and the test fails
    // instead of waiting for ever. The hook tells which thread reads.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto reader = std::make_shared<std::atomic<QThread*>>(nullptr);
    f.form.loadHook = [reader, released] {
      *reader = QThread::currentThread();
      released.wait_for(std::chrono::seconds(30));
    };
    // Taken while the reader waits in the hook; null once it is deleted,
    // which the window has it do when the reading ends.
    QPointer<QThread> readerAlive;

    // What the window's event loop sees while the load is under way: the
    // reading begun, then the note, which is cancelled.
    QStringList events;
    QString noteText, noteTitle;
    int noteRoom = 0;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!events.contains("reading")) {
        if (QThread* thread = *reader) {
          readerAlive = thread;
          events << "reading";
        }
        return;
      }
      auto* note = f.form.findChild<QProgressDialog*>("loadProgress");
      if (events.contains("note") || !note || !note->isVisible()) return;
      events << "note";
      noteText = note->labelText();
      noteTitle = note->windowTitle();
      // Room for the whole title beside the window manager's buttons.
      noteRoom = note->width() - note->fontMetrics().horizontalAdvance(noteTitle);
      if (auto* cancel = note->findChild<QPushButton*>()) {
        events << "cancel";
        QTest::mouseClick(cancel, Qt::LeftButton);
      }
    });
    watch.start();
    const bool loaded = f.form.LoadPicture(second);
    events << "returned";
    watch.stop();
    release.set_value();

    QCOMPARE(events, (QStringList{"reading", "note", "cancel", "returned"}));
    QVERIFY(!loaded);
    QVERIFY2(noteText.contains("second.png"), qPrintable(noteText));
    QCOMPARE(noteTitle, QString("Loading"));
    QVERIFY2(noteRoom >= 200, qPrintable(QString::number(noteRoom)));
    QVERIFY(f.form.panStatus->text().contains("cancelled"));
    QVERIFY(f.form.PaintView->IEBitmap().SamePixels(first));
    QVERIFY(f.form.bmpLoaded->SamePixels(first));
    QVERIFY(f.errors.isEmpty());
    // The reading ends later; its picture is dropped.
    QVERIFY(readerAlive);
    QTRY_VERIFY_WITH_TIMEOUT(readerAlive.isNull(), 30000);
    QVERIFY(f.form.PaintView->IEBitmap().SamePixels(first));
    QVERIFY(f.form.bmpLoaded->SamePixels(first));
    QVERIFY(f.errors.isEmpty());

    f.form.loadHook = {};
    QVERIFY(f.form.LoadPicture(second));
    QCOMPARE(f.form.PaintView->IEBitmap().GetWidth(), 50);
  }

  // A file that cannot be read is reported, and the picture, its copies,
  // the engine and the site display all stay.
  void failedLoadChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // null: the file is absent
    QTest::newRow("missing file") << "missing.png" << QByteArray();
    QTest::newRow("not an image")
        << "garbage.png" << QByteArray("no picture here");
    QTest::newRow("truncated png")
        << "cut.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // Opening a FIFO for reading would wait for a writer for ever.
    QTest::newRow("fifo") << "pipe.png" << QByteArray("fifo");
  }

  void failedLoadChangesNothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    TFixture f;
    const TDibBitmap picture = Picture(30, 20);
    f.Load(f.Write("good.png", picture));
    TForm1& form = f.form;
    form.engine = std::make_unique<TVaro>(*form.bmpWork, *form.bmpResult, 1u);
    const TVaro* engine = form.engine.get();
    const TDibBitmap* work = form.bmpWork.get();
    form.PaintView->SelectEllipse(QRectF(2, 2, 10, 10));
    form.PaintView->AddNewObject();
    form.PaintView->IEBitmap().FillColour(1, 2, 3);  // as after an Inpaint
    form.bmpWork->FillColour(1, 2, 3);

    const QString path = f.Path(name);
    const bool fifo = QTest::currentDataTag() == QByteArray("fifo");
    if (fifo) {
      QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (!content.isNull()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    // A reader stuck waiting for the FIFO's writer is let go by one that
    // writes nothing; should that be needed (after a generous 30 s), the
    // load did hang.
    QStringList events;
    QTimer writer;
    writer.setSingleShot(true);
    QObject::connect(&writer, &QTimer::timeout, [&] {
      events << "writer";
      const int fd =
          open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
    if (fifo) writer.start(30000);
    f.Load(path);
    events << "returned";
    writer.stop();
    QCOMPARE(events, QStringList{"returned"});
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors.first().contains(name), qPrintable(f.errors.first()));
    QCOMPARE(form.engine.get(), engine);
    QCOMPARE(form.bmpWork.get(), work);
    QCOMPARE(form.PaintView->IEBitmap().GetScanLine(0)[0], std::uint8_t(1));
    QCOMPARE(form.bmpWork->GetScanLine(0)[0], std::uint8_t(1));
    QVERIFY(form.bmpLoaded->SamePixels(picture));
    QVERIFY(form.PaintView->Selected());
    QCOMPARE(form.PaintView->ObjectsCount(), 1);
  }

  // Load, change as an Inpaint would, Undo, save in two formats, read back.
  void undoThenSaveInTwoFormats() {
    TFixture f;
    const TDibBitmap picture = Picture(64, 48);
    f.Load(f.Write("in.png", picture));
    TForm1& form = f.form;
    for (TDibBitmap* b : {&form.PaintView->IEBitmap(), form.bmpWork.get(),
                          form.bmpResult.get()}) {
      b->FillColour(9, 9, 9);
    }
    form.PaintView->SelectEllipse(QRectF(4, 4, 20, 20));
    QTest::mouseClick(form.btnUndo, Qt::LeftButton);
    QVERIFY(form.PaintView->IEBitmap().SamePixels(picture));
    QVERIFY(form.bmpWork->SamePixels(picture));
    QVERIFY(form.bmpResult->SamePixels(picture));
    QVERIFY(form.PaintView->Selected());  // Undo leaves the selection
    // Reverting the picture as loaded records no step.
    const std::size_t steps = form.history.UndoCount();
    QTest::mouseClick(form.btnUndo, Qt::LeftButton);
    QCOMPARE(form.history.UndoCount(), steps);
    QVERIFY(!form.isWindowModified());

    // The save dialog offers every type the program saves: the 16 it
    // always has, and HEIC and AVIF where the image library writes them.
    f.Save(f.Path("out.png"), TFixture::FilterOf(imageio::TSaveFormat::Png));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(f.saveFilters.size() >= 16);
    QCOMPARE(f.saveFilters.size(), int(imageio::SaveFileTypes().size()));
    QVERIFY(imageio::LoadImageFile(f.Path("out.png").toStdString())
                .bitmap.SamePixels(picture));

    // The OS/2 entry writes an OS/2 bitmap, even though the extension is
    // the same as Windows'; a name without extension gets the type's.
    f.Save(f.Path("os2"), TFixture::FilterOf(imageio::TSaveFormat::Os2Bmp));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QFile os2(f.Path("os2.bmp"));
    QVERIFY(os2.open(QIODevice::ReadOnly));
    const QByteArray header = os2.read(18);
    QCOMPARE(header.left(2), QByteArray("BM"));
    QCOMPARE(int(std::uint8_t(header.at(14))), 12);  // the OS/2 header size
    QVERIFY(imageio::LoadImageFile(f.Path("os2.bmp").toStdString())
                .bitmap.SamePixels(picture));
  }

  // Without a picture the column's commands that need one are disabled
  // (before, "Save image" opened an error box and Inpaint and the revert
  // did nothing without a word); Save As reached another way still says
  // why nothing is written.
  void commandsWithoutPictureAreDisabled() {
    TFixture f;
    for (QPushButton* b : {f.form.btnSave, f.form.btnInpaint, f.form.btnUndo})
      QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(f.form.btnLoad->isEnabled());
    f.saveAnswer = TForm1::TFileChoice{f.Path("nothing.png"), 0};
    QVERIFY(!f.form.SavePictureAs());
    QCOMPARE(f.errors.size(), 1);
    QVERIFY(f.errors.first().contains("nothing to save"));
    QCOMPARE(f.saveDialogs, 0);
    QVERIFY(!QFile::exists(f.Path("nothing.png")));
    f.Load(f.Write("in.png", Picture(16, 16)));
    for (QPushButton* b : {f.form.btnSave, f.form.btnInpaint, f.form.btnUndo})
      QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
  }

  // A PNG or JPEG cut short says so, in the same words for both.
  void truncatedFilesAreCalledIncomplete_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("png") << "cut.png";
    QTest::newRow("jpeg") << "cut.jpg";
  }

  void truncatedFilesAreCalledIncomplete() {
    QFETCH(QString, name);
    TFixture f;
    // Noise, so that the compressed data is long enough to cut.
    TDibBitmap picture(300, 200, TPixelFormat::ie24RGB);
    std::uint32_t v = 12345;
    for (int y = 0; y < 200; ++y) {
      std::uint8_t* row = picture.GetScanLine(y);
      for (int x = 0; x < 900; ++x) {
        v = v * 1664525u + 1013904223u;
        row[x] = std::uint8_t(v >> 24);
      }
    }
    const QString path = f.Write(name, picture);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() * 2 / 3));
    file.close();
    f.Load(path);
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors.first().contains("damaged or incomplete"),
             qPrintable(f.errors.first()));
  }

  // A refused name is told and the dialog opens again: cancelled there,
  // nothing is written; given a good name, the picture is.
  void failedSaveIsReportedAndTheDialogOpensAgain() {
    TFixture f;
    f.Load(f.Write("in.png", Picture(16, 16)));
    f.Save(f.Path("no/such/dir/out.png"),
           TFixture::FilterOf(imageio::TSaveFormat::Png));
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors.first().contains("out.png"),
             qPrintable(f.errors.first()));
    QCOMPARE(f.saveDialogs, 2);
    QVERIFY(f.form.savedPath.isEmpty());

    int dialogs = 0;
    f.form.saveDialogHook = [&](const QStringList&) {
      ++dialogs;
      return std::optional<TForm1::TFileChoice>(
          {f.Path(dialogs == 1 ? "no/such/dir/out.png" : "out.png"),
           TFixture::FilterOf(imageio::TSaveFormat::Png)});
    };
    QVERIFY(f.form.SavePictureAs());
    QCOMPARE(dialogs, 2);
    QCOMPARE(f.errors.size(), 2);
    QVERIFY(QFile::exists(f.Path("out.png")));
  }
};

VELMORA_UI_SUITE("files", TFilesTest);
#include "files_test.moc"
