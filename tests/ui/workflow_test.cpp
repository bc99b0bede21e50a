// The window as a user drives it: the undo history, the question before
// unsaved work is lost, shortcuts, dropped files, recent files and the
// last folder, the proposed save name, and the keyboard and help on the
// option column.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <atomic>
#include <chrono>
#include <thread>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QCheckBox>

#include "actions.h"
#include "answer.h"
#include "imagefile.h"
#include "inpaintjob.h"
#include "rulepanel.h"
#include "uitest.h"
#include "unit1.h"

namespace {

// Sky over sand with a dark post in the middle: something to remove.
TDibBitmap Scene(int salt = 0) {
  const int w = 160, h = 120;
  TDibBitmap scene(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = scene.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      const bool post = std::abs(x - 80) < 6 && y > 30 && y < 90;
      const int grain = ((x * 7 + y * 13 + salt) % 17) - 8;
      row[3 * x] = std::uint8_t(post ? 30 : y < 50 ? 230 : 150 + grain);
      row[3 * x + 1] = std::uint8_t(post ? 30 : y < 50 ? 170 : 190 + grain);
      row[3 * x + 2] = std::uint8_t(post ? 30 : y < 50 ? 90 : 220 + grain);
    }
  }
  return scene;
}

struct TFixture {
  TForm1 form;
  QTemporaryDir dir;
  QStringList errors;
  TDibBitmap loaded = Scene();
  QString path = dir.filePath("scene.png");
  std::optional<TForm1::TFileChoice> saveAnswer;

  TFixture() {
    form.errorHook = [this](const QString& m) { errors << m; };
    form.saveDialogHook = [this](const QStringList&) { return saveAnswer; };
    form.openDialogHook = [](const QStringList&) {
      return std::optional<TForm1::TFileChoice>();
    };
    form.engineRandomSeed = 7;
    imageio::SaveImageFile(path.toStdString(), loaded);
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
    form.activateWindow();
    (void)QTest::qWaitForWindowActive(&form);
    form.LoadPicture(path);
  }

  const TDibBitmap& Shown() { return form.PaintView->IEBitmap(); }

  bool Inpaint(const QRectF& box) {
    form.PaintView->SelectEllipse(box);
    QSignalSpy finished(&form, &TForm1::inpaintFinished);
    QTest::mouseClick(form.btnInpaint, Qt::LeftButton);
    return finished.count() == 1 || finished.wait(60000);
  }

  void Keys(const QKeySequence& keys) { QTest::keySequence(&form, keys); }
};

}  // namespace

class TWorkflowTest : public QObject {
  Q_OBJECT

 private slots:
  // Ctrl+Z and Ctrl+Shift+Z / Ctrl+Y walk through two Inpaints; the Undo
  // button still goes back to the loaded picture, and is itself undone.
  void historyStepsThroughTwoInpaints() {
    TFixture f;
    QCOMPARE(f.form.windowTitle(), QString("scene.png[*] - Velmora"));
    QVERIFY(!f.form.isWindowModified());
    QVERIFY(!f.form.actions->editUndo->isEnabled());
    QVERIFY(!f.form.actions->editRevert->isEnabled());  // nothing to revert
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    QVERIFY(f.form.actions->editRevert->isEnabled());
    const TDibBitmap first = f.Shown();
    QVERIFY(!first.SamePixels(f.loaded));
    QVERIFY(f.form.isWindowModified());
    QVERIFY(f.Inpaint(QRectF(10, 60, 30, 30)));
    const TDibBitmap second = f.Shown();
    QVERIFY(!second.SamePixels(first));

    f.Keys(QKeySequence("Ctrl+Z"));
    QVERIFY(f.Shown().SamePixels(first));
    QVERIFY(f.form.bmpWork->SamePixels(first));
    QVERIFY(f.form.bmpResult->SamePixels(first));
    f.Keys(QKeySequence("Ctrl+Z"));
    QVERIFY(f.Shown().SamePixels(f.loaded));
    QVERIFY(!f.form.isWindowModified());  // back at the file as it is
    QVERIFY(!f.form.actions->editUndo->isEnabled());
    f.Keys(QKeySequence("Ctrl+Shift+Z"));
    QVERIFY(f.Shown().SamePixels(first));
    f.Keys(QKeySequence("Ctrl+Y"));
    QVERIFY(f.Shown().SamePixels(second));
    QVERIFY(!f.form.actions->editRedo->isEnabled());

    QTest::mouseClick(f.form.btnUndo, Qt::LeftButton);
    QVERIFY(f.Shown().SamePixels(f.loaded));
    QVERIFY(f.form.bmpWork->SamePixels(f.loaded));
    QVERIFY(f.form.bmpResult->SamePixels(f.loaded));
    QCOMPARE(f.form.actions->editRevert->text().remove('&'),
             QString("Revert to loaded picture"));
    f.Keys(QKeySequence("Ctrl+Z"));  // the revert is a step too
    QVERIFY(f.Shown().SamePixels(second));
    // An Inpaint after an undo drops the steps that were undone.
    f.Keys(QKeySequence("Ctrl+Z"));
    QVERIFY(f.Inpaint(QRectF(120, 60, 20, 20)));
    QVERIFY(!f.form.history.CanRedo());
  }

  // Closing, loading and dropping with unsaved changes ask first; Cancel
  // keeps everything, Discard goes on, Save writes and goes on.
  void unsavedChangesAsk() {
    TFixture f;
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    const TDibBitmap work = f.Shown();
    {
      TAnswer cancel(QMessageBox::Cancel);
      QVERIFY(!f.form.close());
      QVERIFY(cancel.asked);
      QVERIFY(cancel.text.contains("scene.png"));
    }
    QVERIFY(f.form.isVisible());
    QVERIFY(f.Shown().SamePixels(work));
    const QString other = f.dir.filePath("other.png");
    imageio::SaveImageFile(other.toStdString(), Scene(5));
    {
      TAnswer cancel(QMessageBox::Cancel);
      QVERIFY(!f.form.LoadPicture(other));
      QVERIFY(cancel.asked);
    }
    QVERIFY(f.Shown().SamePixels(work));
    QVERIFY(f.form.isWindowModified());
    QCOMPARE(f.form.loadedPath, f.path);

    // Save: the save dialog's answer is written, then the window closes.
    const QString saved = f.dir.filePath("kept.png");
    f.saveAnswer = TForm1::TFileChoice{saved, 4};
    {
      TAnswer save(QMessageBox::Save);
      QVERIFY(f.form.close());
      QVERIFY(save.asked);
    }
    const imageio::TLoadedImage back = imageio::LoadImageFile(saved.toStdString());
    QVERIFY(back.bitmap.SamePixels(work));

    // Discard: the other picture is loaded, the work is gone.
    f.form.show();
    f.form.LoadPicture(f.path);
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    {
      TAnswer discard(QMessageBox::Discard);
      QVERIFY(f.form.LoadPicture(other));
      QVERIFY(discard.asked);
    }
    QVERIFY(f.Shown().SamePixels(Scene(5)));
    QVERIFY(!f.form.isWindowModified());
    QVERIFY(f.errors.isEmpty());
  }

  // Saving clears the marker; the title names the file saved to.
  void saveClearsTheMarker() {
    TFixture f;
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    QVERIFY(f.form.isWindowModified());
    f.saveAnswer = TForm1::TFileChoice{f.dir.filePath("out"), 4};  // PNG
    f.Keys(QKeySequence("Ctrl+Shift+S"));
    QVERIFY(!f.form.isWindowModified());
    QCOMPARE(f.form.windowTitle(), QString("out.png[*] - Velmora"));
    // Ctrl+S writes there again without asking.
    f.saveAnswer.reset();
    QVERIFY(f.Inpaint(QRectF(10, 60, 30, 30)));
    f.Keys(QKeySequence("Ctrl+S"));
    QVERIFY(!f.form.isWindowModified());
    const imageio::TLoadedImage back =
        imageio::LoadImageFile(f.dir.filePath("out.png").toStdString());
    QVERIFY(back.bitmap.SamePixels(f.Shown()));
  }

  // Every save says in the status line what it wrote, whatever the type
  // and whether the format had anything to say: the status never names a
  // file saved before.
  void everySaveSaysWhatItWrote() {
    TFixture f;
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    const struct {
      const char* name;
      int filter;
    } saves[] = {{"a.jpg", 0}, {"b.webp", 15}, {"c.png", 4}, {"d.tif", 2}};
    for (const auto& save : saves) {
      f.saveAnswer = TForm1::TFileChoice{f.dir.filePath(save.name), save.filter};
      f.Keys(QKeySequence("Ctrl+Shift+S"));
      QVERIFY2(QFile::exists(f.dir.filePath(save.name)), save.name);
      const QString status = f.form.panStatus->text();
      QVERIFY2(status.contains(QString("Saved %1").arg(save.name)), qPrintable(status));
      for (const auto& other : saves)
        if (other.name != save.name) QVERIFY2(!status.contains(other.name), qPrintable(status));
    }
    // A loaded JPEG saved as JPEG "as loaded" is patched; that save says
    // so too.
    QVERIFY(f.form.LoadPicture(f.dir.filePath("a.jpg")));
    QVERIFY(f.Inpaint(QRectF(10, 60, 30, 30)));
    f.saveAnswer = TForm1::TFileChoice{f.dir.filePath("e.jpg"), 0};
    f.Keys(QKeySequence("Ctrl+Shift+S"));
    QVERIFY(QFile::exists(f.dir.filePath("e.jpg")));
    QVERIFY2(f.form.panStatus->text().contains("Saved e.jpg"),
             qPrintable(f.form.panStatus->text()));
    QVERIFY(f.errors.isEmpty());
  }

  // Back at the picture as loaded, with the loaded file untouched and the
  // work saved elsewhere, nothing is lost: closing asks nothing. Back at
  // it after saving over the loaded file, the loaded state is gone from
  // the disk, and the question names no "inpainted picture" it is not.
  void nothingToLoseAsksNothing() {
    TFixture f;
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    f.saveAnswer = TForm1::TFileChoice{f.dir.filePath("out.png"), 4};
    f.Keys(QKeySequence("Ctrl+Shift+S"));
    f.Keys(QKeySequence("Ctrl+Z"));
    QVERIFY(f.Shown().SamePixels(f.loaded));
    {
      TAnswer cancel(QMessageBox::Cancel);
      QVERIFY(f.form.MaybeSave());
      QVERIFY(!cancel.asked);
    }
    // Saved over the loaded file, then undone: the shown picture is on
    // the disk nowhere any more.
    f.Keys(QKeySequence("Ctrl+Shift+Z"));
    f.saveAnswer = TForm1::TFileChoice{f.path, 4};
    f.Keys(QKeySequence("Ctrl+Shift+S"));
    f.Keys(QKeySequence("Ctrl+Z"));
    {
      TAnswer cancel(QMessageBox::Cancel);
      QVERIFY(!f.form.MaybeSave());
      QVERIFY(cancel.asked);
    }
    QVERIFY(f.errors.isEmpty());
  }

  // `[` and `]` size the brush wherever the focus is: on the view, in the
  // seeding list (which took them as a search before), in a number field
  // (whose text field claimed them), on a button.
  void bracketsSizeTheBrushWhateverHasTheFocus() {
    TFixture f;
    TPaintView& view = *f.form.PaintView;
    for (QWidget* w : {static_cast<QWidget*>(f.form.comboSeed),
                       static_cast<QWidget*>(f.form.editMaxIter),
                       static_cast<QWidget*>(f.form.btnInpaint),
                       static_cast<QWidget*>(&view)}) {
      view.SetBrushSize(40);
      w->setFocus();
      QTRY_VERIFY(w->hasFocus());
      QTest::keyClick(w, Qt::Key_BracketRight);
      QVERIFY2(view.BrushSize() > 40, qPrintable(w->objectName()));
      QTest::keyClick(w, Qt::Key_BracketLeft);
      QTest::keyClick(w, Qt::Key_BracketLeft);
      QVERIFY2(view.BrushSize() < 40, qPrintable(w->objectName()));
    }
    QCOMPARE(f.form.comboSeed->currentIndex(), 0);
    QCOMPARE(f.form.editMaxIter->value(), 500);
  }

  // Every menu action with a shortcut is triggered by it.
  void shortcutsTriggerTheirActions() {
    TFixture f;
    f.form.PaintView->SelectEllipse(QRectF(66, 26, 28, 68));
    QAction* undo = f.form.actions->editUndo;
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    QVERIFY(undo->isEnabled());
    TActions& a = *f.form.actions;
    const QList<QAction*> each{
        a.fileOpen,   a.fileSave,      a.fileSaveAs,     a.editUndo,
        a.editRedo,   a.editInvert,    a.editSelectAll,  a.editSelectNone,
        a.viewZoomIn, a.viewZoomOut,   a.viewFit,        a.viewActual,
        a.runInpaint};
    for (QAction* action : each) {
      QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->objectName()));
      QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
      QSignalSpy triggered(action, &QAction::triggered);
      QSignalSpy finished(&f.form, &TForm1::inpaintFinished);
      f.Keys(action->shortcut());
      QVERIFY2(triggered.count() == 1, qPrintable(action->objectName()));
      if (f.form.InpaintRunning()) QVERIFY(finished.wait(60000));
    }
    QCOMPARE(a.fileOpen->shortcut(), QKeySequence(QKeySequence::Open));
    QVERIFY(a.editRedo->shortcuts().contains(QKeySequence("Ctrl+Y")));
    QVERIFY(a.editRedo->shortcuts().contains(QKeySequence("Ctrl+Shift+Z")));
    QSignalSpy quit(a.fileQuit, &QAction::triggered);
    f.form.history.Clear();
    f.form.savedStateId = f.form.stateId;  // nothing to ask about
    f.Keys(QKeySequence("Ctrl+Q"));
    QCOMPARE(quit.count(), 1);
    QVERIFY(!f.form.isVisible());
  }

  // During a run only Cancel (Escape) acts; it stops the run.
  void escapeCancelsARun() {
    TFixture f;
    std::atomic<bool> hold{true};
    f.form.progressHook = [&hold](std::int64_t, std::int64_t,
                                  const std::atomic<bool>& cancel) {
      while (hold && !cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    f.form.PaintView->SelectEllipse(QRectF(66, 26, 28, 68));
    QSignalSpy finished(&f.form, &TForm1::inpaintFinished);
    f.Keys(QKeySequence("Ctrl+Return"));
    QVERIFY(f.form.InpaintRunning());
    TActions& a = *f.form.actions;
    for (QAction* idle : {a.fileOpen, a.fileSave, a.editUndo, a.runInpaint,
                          a.editSelectAll, f.form.selPoly}) {
      QVERIFY2(!idle->isEnabled(), qPrintable(idle->objectName()));
    }
    QVERIFY(a.runCancel->isEnabled());
    f.Keys(QKeySequence(Qt::Key_Escape));
    QVERIFY(finished.count() == 1 || finished.wait(60000));
    hold = false;
    QVERIFY(f.Shown().SamePixels(f.loaded));
    QVERIFY(!a.runCancel->isEnabled());
    QVERIFY(a.runInpaint->isEnabled());
  }

  // The real save dialog: it starts in the last folder with the proposed
  // name and type, and shows a preview of the picture.
  void saveDialogProposesAndPreviews() {
    TFixture f;
    f.form.saveDialogHook = nullptr;
    QString name, filter;
    bool preview = false;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      timer.stop();
      name = dialog->selectedFiles().value(0);
      filter = dialog->selectedNameFilter();
      auto* label = dialog->findChild<QLabel*>("savePreview");
      preview = label && !label->pixmap().isNull() &&
                label->pixmap().width() == 160 &&
                label->pixmap().height() == 120;
      dialog->reject();
    });
    timer.start();
    QVERIFY(!f.form.SavePictureAs());
    QCOMPARE(name, f.dir.filePath("scene-inpainted.png"));
    QVERIFY(filter.startsWith("PNG"));
    QVERIFY(preview);
    QVERIFY(f.errors.isEmpty());
  }

  // Escape drops a polygon being drawn: the Cancel shortcut is off while
  // no run goes.
  void escapeStillDropsAPolygon() {
    TFixture f;
    f.form.selPoly->trigger();
    QWidget* vp = f.form.PaintView->viewport();
    const auto at = [&f](double x, double y) {
      return f.form.PaintView->PictureToView(QPointF(x, y)).toPoint();
    };
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(10, 10));
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(60, 10));
    f.form.PaintView->setFocus();
    QTest::keyClick(f.form.PaintView, Qt::Key_Escape);
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(60, 60));
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(10, 60));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(10, 60));
    // Had the first two corners survived, this would be a selection.
    QVERIFY(!f.form.PaintView->Selected());
  }

  void inpaintWithoutSelectionSaysSo() {
    TFixture f;
    f.Keys(QKeySequence("Ctrl+Return"));
    QVERIFY(!f.form.InpaintRunning());
    QVERIFY(f.form.labStatusNote->text().contains("selected"));
    QVERIFY(f.Shown().SamePixels(f.loaded));
  }

  // A grid division of 0 left behind the hidden spin box does not stop
  // the other seedings.
  void hiddenGridDivisionZeroIsHarmless() {
    TFixture f;
    f.form.comboSeed->setCurrentIndex(3);
    f.form.editSubdivision->setValue(0);
    f.form.comboSeed->setCurrentIndex(0);
    QVERIFY(!f.form.editSubdivision->isVisible());
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(!f.Shown().SamePixels(f.loaded));
  }

  // A dropped file is loaded (through the question about unsaved work).
  void droppedFileLoads() {
    TFixture f;
    const QString other = f.dir.filePath("dropped.png");
    imageio::SaveImageFile(other.toStdString(), Scene(9));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(other)});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.form, &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(f.Inpaint(QRectF(66, 26, 28, 68)));
    TAnswer discard(QMessageBox::Discard);
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&f.form, &drop);
    QVERIFY(discard.asked);
    QVERIFY(f.Shown().SamePixels(Scene(9)));
    QCOMPARE(f.form.loadedPath, other);
    QCOMPARE(f.form.windowTitle(), QString("dropped.png[*] - Velmora"));
    // Text that names no file is refused.
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent refused(QPoint(200, 200), Qt::CopyAction, &text,
                            Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(&f.form, &refused);
    QVERIFY(!refused.isAccepted());
  }

  // Recent files and the last folder outlive the window; the save dialog
  // proposes the loaded name with "-inpainted" and its type.
  void filesAreRemembered() {
    QTemporaryDir outer;  // outlives the first window
    const QString folder = outer.path();
    const QString path = outer.filePath("scene.png");
    imageio::SaveImageFile(path.toStdString(), Scene());
    {
      TFixture f;
      const TForm1::TFileChoice proposed = f.form.ProposedSave();
      QCOMPARE(proposed.path, f.dir.filePath("scene-inpainted.png"));
      QCOMPARE(TForm1::SaveFileFilters().at(proposed.filter).left(3),
               QString("PNG"));
      const QString jpeg = f.dir.filePath("photo.jpeg");
      imageio::SaveImageFile(jpeg.toStdString(), Scene(3));
      QVERIFY(f.form.LoadPicture(jpeg));
      QCOMPARE(TForm1::SaveFileFilters().at(f.form.ProposedSave().filter).left(4),
               QString("JPEG"));
      QVERIFY(f.form.ProposedSave().path.endsWith("photo-inpainted.jpg"));
      QCOMPARE(f.form.RecentFiles().mid(0, 2), QStringList({jpeg, f.path}));
      // A type that cannot be written is proposed as PNG.
      f.form.loadedPath = f.dir.filePath("pic.psd");
      QVERIFY(f.form.ProposedSave().path.endsWith("pic-inpainted.png"));
      QVERIFY(f.form.LoadPicture(path));
    }
    TForm1 again;  // as after a restart
    QCOMPARE(again.LastFolder(), folder);
    QCOMPARE(again.RecentFiles().first(), path);
    again.actions->fileRecent->aboutToShow();
    const QList<QAction*> items = again.actions->fileRecent->actions();
    QVERIFY(!items.isEmpty());
    QCOMPARE(items.first()->text(), QString("scene.png"));
  }

  // The rule panels take the focus and change with Space, keeping their
  // colour; every option explains itself and has a name.
  void optionsAreReachableAndExplained() {
    TFixture f;
    TRulePanel* panel = f.form.rulePanels[1];
    QCOMPARE(panel->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(f.form.rulePanels[4]->focusPolicy(), Qt::NoFocus);
    panel->setFocus();
    QTRY_VERIFY(panel->hasFocus());
    QTest::keyClick(panel, Qt::Key_Space);
    QCOMPARE(panel->Tag(), 1);
    QCOMPARE(panel->text(), QString("AND"));
    QCOMPARE(panel->grab().toImage().pixelColor(4, 4), QColor(0xA6, 0xCA, 0xF0));
    QTest::keyClick(panel, Qt::Key_Tab);
    QTRY_VERIFY(f.form.rulePanels[2]->hasFocus());
    QTest::keyClick(f.form.rulePanels[2], Qt::Key_Space);
    QTest::keyClick(f.form.rulePanels[2], Qt::Key_Space);
    QCOMPARE(f.form.rulePanels[2]->text(), QString("XOR"));
    QCOMPARE(f.form.ReadOptions().ruleOps[2], 2);
    QList<QWidget*> controls = f.form.Panel1->findChildren<QWidget*>();
    controls += f.form.Panel2->findChildren<QWidget*>();
    for (QWidget* w : controls) {
      if (!qobject_cast<QSpinBox*>(w) && !qobject_cast<QComboBox*>(w) &&
          !qobject_cast<QCheckBox*>(w) && !qobject_cast<QPushButton*>(w)) {
        continue;
      }
      QVERIFY2(!w->toolTip().isEmpty(), qPrintable(w->objectName()));
      QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
    QVERIFY(!f.form.PaintView->accessibleName().isEmpty());
    // The lists show their longest item whole.
    QComboBox* combo = f.form.comboPixelOutput;
    QVERIFY(combo->view()->minimumWidth() >
            combo->fontMetrics().horizontalAdvance("Weighted sum"));
  }
};

VELMORA_UI_SUITE("workflow", TWorkflowTest);
#include "workflow_test.moc"
