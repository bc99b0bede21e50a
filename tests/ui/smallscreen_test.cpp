// The window on a small screen: it fits, and every control of the option
// column can be scrolled into view. Runs once per screen (see
// CMakeLists.txt): 1366 x 768, and 1920 x 1080 at twice the scale.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "actions.h"
#include "imagefile.h"
#include "rulepanel.h"
#include "uitest.h"
#include "unit1.h"

class TSmallScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void windowFitsAndEveryControlIsReachable() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect screen = form.screen()->availableGeometry();
    QVERIFY2(screen.height() < 866, "the screen is not a small one");
    QVERIFY2(screen.contains(form.frameGeometry()),
             qPrintable(QString("%1x%2 on %3x%4")
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())
                            .arg(screen.width())
                            .arg(screen.height())));
    QVERIFY(form.actions->menuBar->isVisible());
    QVERIFY(form.actions->toolBar->isVisible());
    QVERIFY(form.PaintView->isVisible() && form.PaintView->height() > 100);

    // The column scrolls, and keeps its full width beside the scroll bar.
    QScrollArea* column = form.scrollColumn;
    QTRY_VERIFY(column->verticalScrollBar()->maximum() > 0);
    QCOMPARE(form.Panel1->width(), 199);
    QVERIFY(column->viewport()->width() >= 199);
    for (QWidget* w : form.Panel1->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(w) ||
                           qobject_cast<QSpinBox*>(w) ||
                           qobject_cast<QComboBox*>(w) ||
                           qobject_cast<TRulePanel*>(w);
      if (!control || !w->isVisibleTo(&form)) continue;
      // The whole control (a spin box alone would show only its cursor).
      const QPoint centre = w->mapTo(form.Panel1, w->rect().center());
      column->ensureVisible(centre.x(), centre.y(), 0, w->height() / 2 + 1);
      const QRect where(w->mapTo(&form, QPoint(0, 0)), w->size());
      QVERIFY2(form.rect().contains(where),
               qPrintable(QString("%1 at %2,%3 %4x%5 in %6x%7, scroll %8/%9")
                              .arg(w->objectName())
                              .arg(where.x())
                              .arg(where.y())
                              .arg(where.width())
                              .arg(where.height())
                              .arg(form.width())
                              .arg(form.height())
                              .arg(column->verticalScrollBar()->value())
                              .arg(column->verticalScrollBar()->maximum())));
      const QRect inView(w->mapTo(column->viewport(), QPoint(0, 0)), w->size());
      QVERIFY2(column->viewport()->rect().contains(inView),
               qPrintable(w->objectName()));
    }
    // Tab moves through the column and scrolls the control in focus into
    // view, down to its last control, and on to the commands below it
    // (with a picture: the commands need one).
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    imageio::SaveImageFile(path.toStdString(),
                           TDibBitmap(40, 30, TPixelFormat::ie24RGB));
    QVERIFY(form.LoadPicture(path));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    column->verticalScrollBar()->setValue(0);
    form.comboDistance->setFocus();
    QTRY_VERIFY(form.comboDistance->hasFocus());
    QTest::keyClick(form.comboDistance, Qt::Key_Tab);
    QTRY_VERIFY(form.editBorderSmooth->hasFocus());
    const QRect last(form.editBorderSmooth->mapTo(column->viewport(), QPoint(0, 0)),
                     form.editBorderSmooth->size());
    QTRY_VERIFY(column->viewport()->rect().contains(last));
    QTest::keyClick(form.editBorderSmooth, Qt::Key_Tab);
    QTRY_VERIFY(form.btnInpaint->hasFocus());
    QTest::keyClick(form.btnInpaint, Qt::Key_Tab);
    QTRY_VERIFY(form.btnUndo->hasFocus());
    QCOMPARE(form.btnUndo->visibleRegion().boundingRect(), form.btnUndo->rect());
  }

  // Inpaint and Undo sit in a footer under the scrolling column: whatever
  // the window's height and wherever the column is scrolled, both are whole
  // inside the window and not clipped by the column.
  void inpaintAndUndoStayInReach_data() {
    QTest::addColumn<int>("height");
    QTest::newRow("1366x700") << 700;
    QTest::newRow("1366x880") << 880;
    QTest::newRow("1366x560") << 560;
  }

  void inpaintAndUndoStayInReach() {
    QFETCH(int, height);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(1366, height);
    QTRY_COMPARE(form.height(), height);
    QScrollArea* column = form.scrollColumn;
    for (int scroll : {0, column->verticalScrollBar()->maximum()}) {
      column->verticalScrollBar()->setValue(scroll);
      QApplication::processEvents();
      for (QPushButton* button : {form.btnInpaint, form.btnUndo}) {
        QVERIFY(button->isVisible());
        const QRect where(button->mapTo(&form, QPoint(0, 0)), button->size());
        QVERIFY2(form.rect().contains(where),
                 qPrintable(QString("%1 at %2,%3 in %4x%5, scroll %6")
                                .arg(button->objectName())
                                .arg(where.x())
                                .arg(where.y())
                                .arg(form.width())
                                .arg(form.height())
                                .arg(scroll)));
        // Nothing around it (a scrolled viewport) cuts any of it off.
        QCOMPARE(button->visibleRegion().boundingRect(), button->rect());
      }
    }
  }

  // View > 100 % shows one picture pixel per device pixel, on a screen
  // scaled to 2x too (before, each picture pixel took 2 x 2 there).
  void hundredPercentIsOneDevicePixel() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TDibBitmap picture(40, 30, TPixelFormat::ie24RGB);
    for (int y = 0; y < 30; ++y) {
      std::uint8_t* row = picture.GetScanLine(y);
      for (int x = 0; x < 40; ++x) {
        row[3 * x] = std::uint8_t(x * 6);
        row[3 * x + 1] = std::uint8_t(y * 8);
        row[3 * x + 2] = std::uint8_t((x + y) % 2 ? 255 : 0);
      }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    imageio::SaveImageFile(path.toStdString(), picture);
    QVERIFY(form.LoadPicture(path));
    form.actions->viewActual->trigger();
    TPaintView& view = *form.PaintView;
    QCOMPARE(view.Zoom(), 100.0);
    const double ratio = view.devicePixelRatioF();
    QCOMPARE(view.Scale() * ratio, 1.0);
    const QImage shot = view.viewport()->grab().toImage();
    const QPointF origin = view.PictureToView(QPointF(0, 0)) * ratio;
    const int ox = int(std::lround(origin.x())), oy = int(std::lround(origin.y()));
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        const std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
        const QColor c = shot.pixelColor(ox + x, oy + y);
        QVERIFY2(c == QColor(p[2], p[1], p[0]),
                 qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
      }
    }
  }

  void fittedSize() {
    QCOMPARE(TForm1::FittedSize(QSize(1068, 912), QSize(1366, 738),
                                QSize(8, 40)),
             QSize(1068, 698));
    QCOMPARE(TForm1::FittedSize(QSize(1068, 912), QSize(960, 510),
                                QSize(8, 40)),
             QSize(952, 470));
    QCOMPARE(TForm1::FittedSize(QSize(1068, 912), QSize(1920, 1170),
                                QSize(8, 40)),
             QSize(1068, 912));
  }
};

VELMORA_UI_SUITE("smallscreen", TSmallScreenTest);
#include "smallscreen_test.moc"
