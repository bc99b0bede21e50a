// What the window keeps from one start to the next: the options, the
// selection's tint, the window's place; "Reset to defaults"; the one
// settings file; and a status that follows the picture shown.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "actions.h"
#include "answer.h"
#include "imagefile.h"
#include "inpaintjob.h"
#include "rulepanel.h"
#include "uitest.h"
#include "unit1.h"

namespace {

// Textured picture of the given size.
TDibBitmap Picture(int w, int h) {
  TDibBitmap p(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = p.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = std::uint8_t(x * 5 + y);
      row[3 * x + 1] = std::uint8_t(x + y * 3);
      row[3 * x + 2] = std::uint8_t(x * y);
    }
  }
  return p;
}

struct TWindow {
  TForm1 form;
  QStringList errors;
  explicit TWindow(bool show = true) {
    form.errorHook = [this](const QString& m) { errors << m; };
    if (show) {
      form.show();
      (void)QTest::qWaitForWindowExposed(&form);
    }
  }
};

}  // namespace

class TOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { TForm1::Settings().clear(); }

  // The first start shows the defaults; options changed and the window
  // closed, the next window starts from them; Reset goes back to the
  // defaults.
  void optionsAreRememberedAndReset() {
    QVariantList defaults;
    {
      TWindow w;
      QCOMPARE(w.form.comboSeed->currentIndex(), 0);
      QVERIFY(w.form.chkMirror->isChecked());
      QCOMPARE(w.form.editCollisionPass->value(), 1);
      w.form.comboSeed->setCurrentIndex(4);
      w.form.chkMirror->setChecked(false);
      w.form.chkFillHoles->setChecked(true);
      w.form.editCollisionPass->setValue(3);
      w.form.editSelectionFeather->setValue(0);
      QTest::mouseClick(w.form.rulePanels[1], Qt::LeftButton);  // AND
      w.form.PaintView->SetSelectionTint(QColor(0, 200, 0), 0.5);
      w.form.PaintView->SetBrushSize(33);
      QVERIFY(w.form.close());
    }
    {
      TWindow w;
      QCOMPARE(w.form.comboSeed->currentIndex(), 4);
      QVERIFY(!w.form.chkMirror->isChecked());
      QVERIFY(w.form.chkAdjustPull->isVisible());  // shown without mirror
      QVERIFY(w.form.chkFillHoles->isChecked());
      QCOMPARE(w.form.editCollisionPass->value(), 3);
      QCOMPARE(w.form.editSelectionFeather->value(), 0);
      QCOMPARE(w.form.rulePanels[1]->Tag(), 1);
      QCOMPARE(w.form.rulePanels[1]->text(), QString("AND"));
      QCOMPARE(w.form.PaintView->SelectionTint(), QColor(0, 200, 0));
      QCOMPARE(w.form.PaintView->SelectionTintOpacity(), 0.5);
      QCOMPARE(w.form.PaintView->BrushSize(), 33);

      // Asked first: Cancel keeps every option as it is.
      {
        TAnswer cancel(QMessageBox::Cancel);
        w.form.actions->toolResetOptions->trigger();
        QVERIFY(cancel.asked);
        QCOMPARE(cancel.name, QString("resetQuestion"));
      }
      QCOMPARE(w.form.comboSeed->currentIndex(), 4);
      QCOMPARE(w.form.rulePanels[1]->Tag(), 1);
      {
        TAnswer reset(QMessageBox::Reset);
        w.form.actions->toolResetOptions->trigger();
        QVERIFY(reset.asked);
      }
      QVERIFY2(w.form.labStatusNote->text().contains("reset"),
               qPrintable(w.form.labStatusNote->text()));
      const TInpaintOptions o = w.form.ReadOptions();
      const TInpaintOptions d;
      QCOMPARE(o.seedIndex, d.seedIndex);
      QCOMPARE(o.mirror, d.mirror);
      QCOMPARE(o.fillHoles, d.fillHoles);
      QCOMPARE(o.contactPasses, d.contactPasses);
      QCOMPARE(o.featherRadius, d.featherRadius);
      QCOMPARE(o.ruleOps[1], 0);
      QCOMPARE(w.form.rulePanels[1]->text(), QString("OR"));
      QVERIFY(!w.form.chkAdjustPull->isVisible());
    }
  }

  // Every message of the status line reads from the left: a note alone
  // starts at the left-hand end, a note beside the line's own text just
  // after that text (it sat at the far right before).
  void statusMessagesAreLeftAligned() {
    TWindow w;
    QLabel* line = w.form.panStatus;
    QLabel* note = w.form.labStatusNote;
    w.form.resize(1400, w.form.height());
    {
      TAnswer reset(QMessageBox::Reset);
      w.form.actions->toolResetOptions->trigger();
      QVERIFY(reset.asked);
    }
    QVERIFY(!note->text().isEmpty());
    QVERIFY(line->text().trimmed().isEmpty());
    QTRY_VERIFY2(note->x() < 20, qPrintable(QString::number(note->x())));
    line->setText(" Saved scene.png.");
    const int textEnd = line->fontMetrics().horizontalAdvance(line->text());
    QTRY_VERIFY2(note->x() > textEnd && note->x() < textEnd + 40,
                 qPrintable(QString("%1 after %2").arg(note->x()).arg(textEnd)));
    QVERIFY(note->x() + note->width() < line->width() / 2);
    // And the two read alike (the note came out in a larger face).
    QCOMPARE(note->fontInfo().pixelSize(), line->fontInfo().pixelSize());
  }

  // Values a control cannot take (edited by hand, from another version)
  // leave its default.
  void strangeStoredValuesAreIgnored() {
    {
      QSettings s = TForm1::Settings();
      s.setValue("options/comboSeed", 99);
      s.setValue("options/editMaxIter", "many");
      s.setValue("options/rule", QVariantList{7, 7});
    }
    TWindow w;
    QCOMPARE(w.form.comboSeed->currentIndex(), 0);
    QCOMPARE(w.form.editMaxIter->value(), 500);
    QCOMPARE(w.form.rulePanels[0]->Tag(), 0);
  }

  // A settings file left damaged (a start killed while it was written, an
  // edit by hand): the window still starts, with the defaults wherever a
  // value is unusable, on the screen.
  void damagedSettingsFileStartsWithDefaults_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("cut off in a key") << QByteArray("[options]\ncomboS");
    QTest::newRow("cut off in a value") << QByteArray("[options]\neditMaxIter=5");
    QTest::newRow("binary garbage")
        << QByteArray("\x00\xff\xfe[\x01\x02\n=\n\x7f\x80[[[\n", 15);
    QTest::newRow("values of the wrong type")
        << QByteArray("[options]\ncomboSeed=@Variant(garbage)\nchkMirror=maybe\n"
                      "editMaxIter=@ByteArray(\\0\\0)\nrule=notalist\n"
                      "[view]\nbrushSize=99999999999\nselectionTint=#zzzzzz\n"
                      "selectionTintOpacity=nan\nexclusionTint=@Rect(1 2 3 4)\n"
                      "[files]\nmaxMegapixels=-7\nrecent=@Variant(\\0\\0\\0\\x7f\\0\\0)\n");
    QTest::newRow("geometry cut short")
        << QByteArray("[window]\ngeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0\\0\\0)\n");
    QTest::newRow("geometry of garbage")
        << QByteArray("[window]\ngeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0"
                      "\\xff\\xff\\xff\\xff\\x7f\\xff\\xff\\xff\\x80\\0\\0\\0\\x7f\\xff\\xff"
                      "\\xff\\0\\0\\0\\0\\0\\0\\0\\0\\x7f\\xff\\xff\\xff\\x7f\\xff\\xff\\xff"
                      "\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\x7f\\xff\\xff\\xff\\x7f\\xff\\xff\\xff)\n");
    QTest::newRow("a variant of an unknown type")
        << QByteArray("[options]\nrule=@Variant(\\0\\0\\x10\\0\\0\\0\\0\\x5QFoo\\0)\n");
    QTest::newRow("empty") << QByteArray();
  }

  void damagedSettingsFileStartsWithDefaults() {
    QFETCH(QByteArray, content);
    const QString path = TForm1::Settings().fileName();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QCOMPARE(file.write(content), content.size());
    }
    // A lock left by the killed start, as well.
    {
      QFile lock(path + ".lock");
      QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
      lock.write("999999\nvelmora\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    {
      TWindow w;
      QVERIFY(w.form.isVisible());
      QCOMPARE(w.form.comboSeed->currentIndex(), 0);
      QCOMPARE(w.form.editMaxIter->value(), 500);
      QVERIFY(w.form.chkMirror->isChecked());
      for (const TRulePanel* panel : w.form.rulePanels) QVERIFY(panel->Tag() == 0);
      const int brush = w.form.PaintView->BrushSize();
      QVERIFY2(brush >= 1 && brush <= 1000, qPrintable(QString::number(brush)));
      QVERIFY(w.form.PaintView->SelectionTint().isValid());
      const double opacity = w.form.PaintView->SelectionTintOpacity();
      QVERIFY2(opacity >= 0 && opacity <= 1, qPrintable(QString::number(opacity)));
      QVERIFY(w.form.screen()->availableGeometry().intersects(w.form.frameGeometry()));
      QVERIFY2(w.form.width() >= 400 && w.form.height() >= 300,
               qPrintable(QString("%1x%2").arg(w.form.width()).arg(w.form.height())));
      // And it closes, writing a sound file for the next start.
      QVERIFY(w.form.close());
    }
    QSettings settings = TForm1::Settings();
    QCOMPARE(settings.status(), QSettings::NoError);
    QCOMPARE(settings.value("options/editMaxIter").toInt(), 500);
    QCOMPARE(settings.value("options/comboSeed").toInt(), 0);
  }

  // The window's size and place come back.
  void geometryIsRemembered() {
    QRect geometry;
    {
      TWindow w;
      w.form.resize(1200, 1000);
      geometry = w.form.geometry();
      QVERIFY(w.form.close());
    }
    TWindow w;
    QCOMPARE(w.form.size(), geometry.size());
  }

  // One settings file: the megapixel limit is read from the file the
  // recent files are written to (before, from another one), and a limit
  // left in the old file is moved over.
  void oneSettingsFileHoldsTheLimit_data() {
    QTest::addColumn<bool>("oldFile");
    QTest::newRow("settings file") << false;
    QTest::newRow("moved from the old file") << true;
  }

  void oneSettingsFileHoldsTheLimit() {
    QFETCH(bool, oldFile);
    QTemporaryDir dir;
    const QString path = dir.filePath("two-megapixels.png");
    imageio::SaveImageFile(path.toStdString(), Picture(2000, 1000));
    QSettings old("Velmora", "Velmora");
    if (oldFile) {
      old.setValue("files/maxMegapixels", 1);
      old.sync();
    } else {
      QSettings("Velmora", "velmora").setValue("files/maxMegapixels", 1);
    }
    TWindow w(false);
    QVERIFY(!w.form.LoadPicture(path));
    QCOMPARE(w.errors.size(), 1);
    QVERIFY2(w.errors.first().contains("megapixels"),
             qPrintable(w.errors.first()));
    QCOMPARE(TForm1::Settings().value("files/maxMegapixels").toInt(), 1);
    QVERIFY(!QFile::exists(old.fileName()));
    QCOMPARE(TForm1::Settings().fileName(),
             QSettings("Velmora", "velmora").fileName());
  }

  // After an Inpaint, stepping back (Ctrl+Z) or reverting does not leave
  // the run's "Done!" and its note over the picture it no longer shows.
  void statusFollowsUndoAndRevert_data() {
    QTest::addColumn<bool>("revert");
    QTest::newRow("Ctrl+Z") << false;
    QTest::newRow("revert button") << true;
  }

  void statusFollowsUndoAndRevert() {
    QFETCH(bool, revert);
    TWindow w;
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    imageio::SaveImageFile(path.toStdString(), Picture(120, 90));
    QVERIFY(w.form.LoadPicture(path));
    w.form.PaintView->SelectEllipse(QRectF(40, 30, 30, 24));
    w.form.engineRandomSeed = 1;
    QSignalSpy finished(&w.form, &TForm1::inpaintFinished);
    w.form.btnInpaintClick();
    QVERIFY(finished.count() == 1 || finished.wait(30000));
    QVERIFY(w.form.panStatus->text().contains("Done"));
    w.form.labStatusNote->setText("300 pixels were left unfilled");
    if (revert) {
      QTest::mouseClick(w.form.btnUndo, Qt::LeftButton);
    } else {
      QTest::keyClick(&w.form, Qt::Key_Z, Qt::ControlModifier);
    }
    QVERIFY(w.form.bmpWork->SamePixels(*w.form.bmpLoaded));
    QVERIFY2(!w.form.panStatus->text().contains("Done"),
             qPrintable(w.form.panStatus->text()));
    QVERIFY(w.form.labStatusNote->text().isEmpty());
  }
};

VELMORA_UI_SUITE("options", TOptionsTest);
#include "options_test.moc"
