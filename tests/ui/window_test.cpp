// The main window: controls, defaults, ranges and layout; the rule matrix
// editor; the rules that show and hide controls; the selection-tool menu
// and the return to selection mode.
#include <QAbstractButton>
#include <QAction>
#include <QSet>
#include <cmath>
#include <map>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QStatusBar>
#include <QTest>

#include "actions.h"
#include "inpaintjob.h"
#include "rulepanel.h"
#include "uitest.h"
#include "unit1.h"

namespace {

// Position and size of a control inside its parent's client area; for the
// view's panel, the option column and its footer of commands, inside the window's design client
// area (below the menu and tool bars).
QRect ClientGeometry(const QWidget* w) {
  // Only the three panels listed here are measured against the window, because they are positioned
  // in the design client area under the menu and tool bars. The cast yields null when the
  // top-level window is not a TForm1, and the fallback below then applies.
  if (const auto* form = qobject_cast<const TForm1*>(w->window());
      form && (w == form->Panel5 || w == form->Panel1 || w == form->Panel2)) {
    // The panel's origin in window coordinates, shifted by the client area's top-left. For
    // example, with bars 60 pixels tall, Panel1 mapped to (869, 60) reports (869, 0).
    return QRect(w->mapTo(form, QPoint(0, 0)) - form->ClientRect().topLeft(),
                 w->size());
  }
  // geometry() counts from the parent's outer edge, so subtracting the parent's contents origin
  // removes its frame. A child at x 10 under a parent whose contents start at x 1 reports x 9. The
  // widget is expected to have a parent.
  return w->geometry().translated(-w->parentWidget()->contentsRect().topLeft());
}

// The parent as designed: the option column's scroll area stands for the
// window it sits in.
QString DesignParent(const QWidget* w) {
  // Widgets placed in a QScrollArea are parented to its internal viewport, which Qt names
  // "qt_scrollarea_viewport".
  const QWidget* parent = w->parentWidget();
  if (parent->objectName() == "qt_scrollarea_viewport") {
    // Two steps up: the viewport's parent is the scroll area, and its parent is the widget the
    // column was designed in.
    parent = parent->parentWidget()->parentWidget();
  }
  return parent->objectName();
}

// Shows a fresh window and waits until it is on screen.
std::unique_ptr<TForm1> ShownForm() {
  // The window is owned by the caller, so each test gets controls at their defaults, and the
  // window is destroyed when the test returns.
  auto form = std::make_unique<TForm1>();
  form->show();
  // If the window is not exposed within QTest's default timeout, null is returned, and every
  // caller checks for that with QVERIFY.
  if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
  return form;
}

// Sets a control the way a user would leave it: "name=value".
void Apply(TForm1& form, const QString& step) {
  // The name is the text before the first '='. The value is everything after it. "comboSeed=3"
  // gives "comboSeed" and "3".
  const QString name = step.section('=', 0, 0);
  const QString value = step.section('=', 1);
  // The control is looked up by object name anywhere under the window, not only among direct
  // children.
  QObject* control = form.findChild<QObject*>(name);
  // QVERIFY2 and QFAIL return only from this helper, so the caller has to check
  // QTest::currentTestFailed() itself.
  QVERIFY2(control, qPrintable(name));
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    combo->setCurrentIndex(value.toInt());
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    // A box is clicked only when its state differs from the wanted one, so one click toggles it
    // there through the same signals a user's click sends. "chkMirror=0" on the default ticked box
    // gives one click.
    if (check->isChecked() != (value == "1"))
      QTest::mouseClick(check, Qt::LeftButton);
  } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
    spin->setValue(value.toInt());
  } else {
    // Any other kind of control fails the step, so a data row cannot name an unsupported control.
    QFAIL(qPrintable("cannot set " + name));
  }
}

}  // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the slot of the same
// name, which runs once per row on a fresh window.
class TWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void windowStartsAtDesignSizeWithCaption() {
    auto form = ShownForm();
    QVERIFY(form);
    QCOMPARE(form->objectName(), QString("Form1"));
    QCOMPARE(form->windowTitle(), QString("Velmora"));
    // The design client area, under the menu and tool bars.
    QCOMPARE(form->ClientRect().size(), QSize(1068, 866));
    // A positive top means the bars take space above the client area, which is why the window's
    // height adds that offset below.
    QVERIFY(form->ClientRect().top() > 0);
    // The status bar under it.
    QCOMPARE(form->size(), QSize(1068, 866 + form->ClientRect().top() +
                                           form->statusBar->height()));
    // The status panel starts with no text.
    QCOMPARE(form->panStatus->text(), QString());
  }

  // Every control: kind, parent, caption or items, bounds, range, default.
  void controls_data() {
    // Each row's name is the control's object name, and controls() finds the widget through the
    // data tag.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QStringList>("caption");
    QTest::addColumn<QRect>("bounds");  // labels: only the position counts
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("initial");  // spin value, item index, tick

    // Minimum, maximum and initial default to zero for panels, buttons and labels, which never
    // read them.
    const auto add = [](const char* name, const char* kind, const char* parent,
                        QStringList caption, QRect bounds, int minimum = 0,
                        int maximum = 0, int initial = 0) {
      QTest::newRow(name) << QString(kind) << QString(parent) << caption
                          << bounds << minimum << maximum << initial;
    };
    // The view side and the option column share the 1068-pixel client width (869 + 199). Panel1's
    // 813 pixels plus Panel2's 53 fill the 866-pixel height.
    add("Panel5", "panel", "Form1", {}, QRect(0, 0, 869, 866));
    add("Panel1", "panel", "Form1", {}, QRect(869, 0, 199, 813));
    // The view ends at y 828, where the status panel begins.
    add("PaintView", "view", "Panel5", {}, QRect(1, 1, 865, 827));
    add("panStatus", "panel", "Panel5", {}, QRect(1, 828, 865, 35));
    // The column's three panels are stacked without gaps: 1 + 71 = 72 and 72 + 197 = 269.
    add("Panel4", "panel", "Panel1", {}, QRect(1, 1, 197, 71));
    add("Panel3", "panel", "Panel1", {}, QRect(1, 72, 197, 197));
    add("panCaCreation", "panel", "Panel1", {}, QRect(1, 269, 197, 543));
    // The commands: a footer under the column, outside its scrolling.
    add("Panel2", "panel", "Form1", {}, QRect(869, 813, 199, 53));

    add("btnLoad", "button", "Panel4", {"Load image"}, QRect(9, 9, 75, 25));
    add("btnSave", "button", "Panel4", {"Save image"}, QRect(105, 9, 75, 25));
    // A label's width and height are given as zero because only its position is compared.
    add("Label11", "label", "Panel4", {"Selection feather"},
        QRect(11, 45, 0, 0));
    add("editSelectionFeather", "spin", "Panel4", {}, QRect(123, 42, 54, 22), 0,
        20, 2);

    add("Label4", "heading", "Panel3", {"Seeding"}, QRect(70, 5, 0, 0));
    // For combos, minimum and maximum are unused, and initial is the selected item index.
    add("comboSeed", "combo", "Panel3",
        {"Horizontal extrema", "Vertical extrema", "Full extrema",
         "Boundary grid", "Best match"},
        QRect(12, 28, 173, 21), 0, 0, 0);
    add("Label1", "label", "Panel3", {"Source push value"}, QRect(9, 62, 0, 0));
    add("editSourcePush", "spin", "Panel3", {}, QRect(110, 59, 63, 22), 0, 1000,
        5);
    add("Label8", "label", "Panel3", {"Target pull value"}, QRect(9, 90, 0, 0));
    add("editTargetPull", "spin", "Panel3", {}, QRect(110, 87, 63, 22), 0, 1000,
        5);
    add("labSubdivision", "label", "Panel3", {"Grid division"},
        QRect(9, 118, 0, 0));
    add("editSubdivision", "spin", "Panel3", {}, QRect(110, 115, 60, 22), 0,
        100, 2);
    add("chkManual", "check", "Panel3", {"Manually adjust sites"},
        QRect(9, 141, 165, 17), 0, 0, 0);
    add("btnSeed", "button", "Panel3", {"Seed"}, QRect(10, 165, 75, 25));
    add("btnSelect", "button", "Panel3", {"Select"}, QRect(98, 165, 75, 25));

    add("Label3", "heading", "panCaCreation", {"Automaton rule"},
        QRect(38, 6, 0, 0));
    add("comboMatrixMutation", "combo", "panCaCreation",
        {"Matrix as is", "Rotate matrix", "Shuffle matrix"},
        QRect(21, 153, 149, 21), 0, 0, 0);
    add("Label7", "label", "panCaCreation", {"R/S step"}, QRect(25, 188, 0, 0));
    add("editMutateStep", "spin", "panCaCreation", {}, QRect(107, 185, 63, 22),
        1, 20, 2);
    // For check boxes, initial 1 means ticked.
    add("chkVarProbability", "check", "panCaCreation",
        {"Variable  cretion probability"}, QRect(4, 222, 181, 17), 0, 0, 1);
    add("chkMirror", "check", "panCaCreation", {"Mirror pantograph"},
        QRect(4, 246, 139, 17), 0, 0, 1);
    add("chkAdjustPull", "check", "panCaCreation",
        {"Automatically adjust pull value"}, QRect(4, 269, 173, 17), 0, 0, 1);
    add("chkOnionPeel", "check", "panCaCreation", {"Onion peel (if necesarry)"},
        QRect(4, 291, 165, 17), 0, 0, 0);
    add("Label9", "label", "panCaCreation", {"Max iterations"},
        QRect(4, 336, 0, 0));
    add("editMaxIter", "spin", "panCaCreation", {}, QRect(99, 333, 63, 22), 10,
        5000, 500);
    add("Label10", "heading", "panCaCreation", {"Post-processing"},
        QRect(38, 370, 0, 0));
    add("chkFillHoles", "check", "panCaCreation", {"Fill holes"},
        QRect(4, 395, 77, 26), 0, 0, 0);
    add("Label2", "label", "panCaCreation", {"Smooth sites contact"},
        QRect(4, 424, 0, 0));
    add("editCollisionPass", "spin", "panCaCreation", {},
        QRect(122, 421, 57, 22), 0, 32, 1);
    add("Label5", "label", "panCaCreation", {"Output pixel"},
        QRect(5, 460, 0, 0));
    // Initial index 1 selects "Weighted sum".
    add("comboPixelOutput", "combo", "panCaCreation",
        {"Gaussian", "Weighted sum", "Stronger wins", "Average"},
        QRect(84, 455, 93, 21), 0, 0, 1);
    add("Label6", "label", "panCaCreation", {"Color distance"},
        QRect(5, 488, 0, 0));
    add("comboDistance", "combo", "panCaCreation", {"Euclidean", "Luminance"},
        QRect(84, 483, 93, 21), 0, 0, 0);
    add("Label12", "label", "panCaCreation", {"Smooth sel. border"},
        QRect(5, 515, 0, 0));
    add("editBorderSmooth", "spin", "panCaCreation", {},
        QRect(123, 512, 54, 22), 0, 20, 0);

    add("btnInpaint", "button", "Panel2", {"Inpaint"}, QRect(12, 16, 75, 25));
    add("btnUndo", "button", "Panel2", {"Undo"}, QRect(106, 15, 75, 25));
  }

  void controls() {
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QStringList, caption);
    QFETCH(QRect, bounds);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, initial);
    auto form = ShownForm();
    QVERIFY(form);
    // The data tag is the row name, which is the control's object name.
    const QString name = QTest::currentDataTag();
    auto* w = form->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(DesignParent(w), parent);

    // A label's size follows its text and font, so only its top-left corner is pinned.
    if (kind == "label" || kind == "heading") {
      QCOMPARE(ClientGeometry(w).topLeft(), bounds.topLeft());
    } else {
      QCOMPARE(ClientGeometry(w), bounds);
    }

    if (kind == "button") {
      QVERIFY(qobject_cast<QPushButton*>(w));
      QCOMPARE(static_cast<QPushButton*>(w)->text(), caption.first());
    } else if (kind == "label" || kind == "heading") {
      auto* label = qobject_cast<QLabel*>(w);
      QVERIFY(label);
      QCOMPARE(label->text(), caption.first());
      // A heading is bold at 13 pixels. A plain label is not bold and is 11 pixels.
      QCOMPARE(label->font().bold(), kind == "heading");
      QCOMPARE(label->font().pixelSize(), kind == "heading" ? 13 : 11);
    } else if (kind == "spin") {
      auto* spin = qobject_cast<QSpinBox*>(w);
      QVERIFY(spin);
      QCOMPARE(spin->minimum(), minimum);
      QCOMPARE(spin->maximum(), maximum);
      QCOMPARE(spin->value(), initial);
      // A value typed into the box is the one a run is given.
      spin->selectAll();
      QTest::keyClicks(spin, QString::number(maximum));
      QTest::keyClick(spin, Qt::Key_Return);
      QCOMPARE(spin->value(), maximum);
      // ReadOptions takes the controls' current values. The map pairs each spin box with the
      // option field it should land in.
      const TInpaintOptions o = form->ReadOptions();
      const std::map<QString, int> read = {
          {"editSelectionFeather", o.featherRadius},
          {"editSourcePush", o.sourcePush},
          {"editTargetPull", o.targetPull},
          {"editSubdivision", o.subdivision},
          {"editMutateStep", o.mutateStep},
          {"editMaxIter", o.maxIterations},
          {"editCollisionPass", o.contactPasses},
          {"editBorderSmooth", o.borderPasses}};
      // Every spin row needs an entry here, or the test fails naming the control.
      QVERIFY2(read.count(name), qPrintable("no option read from " + name));
      QCOMPARE(read.at(name), maximum);
    } else if (kind == "combo") {
      auto* combo = qobject_cast<QComboBox*>(w);
      QVERIFY(combo);
      // A non-editable combo accepts only its listed items.
      QVERIFY(!combo->isEditable());
      QStringList items;
      // The items are collected in order, so both their order and their text are compared with the
      // row's list.
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      QCOMPARE(items, caption);
      QCOMPARE(combo->currentIndex(), initial);
    } else if (kind == "check") {
      auto* check = qobject_cast<QCheckBox*>(w);
      QVERIFY(check);
      QCOMPARE(check->text(), caption.first());
      // Initial 1 means the box starts ticked.
      QCOMPARE(check->isChecked(), initial == 1);
    }
  }

  // The rendered label is scanned for any strongly red pixel: red above 200, green and blue below
  // 80. Both loops stop at the first hit.
  void labelColourShowsRed() {
    auto form = ShownForm();
    QVERIFY(form);
    const QImage shot = form->Label12->grab().toImage();
    bool red = false;
    for (int y = 0; y < shot.height() && !red; ++y)
      for (int x = 0; x < shot.width() && !red; ++x) {
        const QColor c = shot.pixelColor(x, y);
        red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
      }
    QVERIFY(red);
  }

  // The option column keeps its width; the view takes the rest.
  void resizingStretchesTheViewOnly() {
    auto form = ShownForm();
    QVERIFY(form);
    // The client area grows from 1068 by 866 to 1400 by 1000, that is 332 pixels wider and 134
    // taller.
    form->resize(1400, 1000 + form->ClientRect().top() +
                           form->statusBar->height());
    // QTRY waits for the layout to settle after the resize. The column moves right by 332 (869 →
    // 1201) and grows 134 taller (813 → 947).
    QTRY_COMPARE(ClientGeometry(form->Panel1), QRect(1201, 0, 199, 947));
    // The view takes all of the extra width and height: 865 + 332 = 1197 and 827 + 134 = 961.
    QCOMPARE(ClientGeometry(form->PaintView), QRect(1, 1, 1197, 961));
    QCOMPARE(ClientGeometry(form->panStatus), QRect(1, 962, 1197, 35));
    QCOMPARE(ClientGeometry(form->Panel4), QRect(1, 1, 197, 71));
    // In the column, only Panel3 takes the extra height (197 → 331), so panCaCreation moves down
    // from 269 to 403 and keeps its 543 pixels.
    QCOMPARE(ClientGeometry(form->Panel3), QRect(1, 72, 197, 331));
    QCOMPARE(ClientGeometry(form->panCaCreation), QRect(1, 403, 197, 543));
    QCOMPARE(ClientGeometry(form->Panel2), QRect(1201, 947, 199, 53));
  }

  // Under every style this Qt offers: some draw panels their own way.
  void rulePanelsAreLaidOutAndColoured_data() {
    QTest::addColumn<QString>("style");
    for (const QString& key : QStyleFactory::keys()) {
      // One row for each style key the running Qt reports, named after that key.
      QTest::newRow(qPrintable(key)) << key;
    }
  }

  void rulePanelsAreLaidOutAndColoured() {
    QFETCH(QString, style);
    // The style is application-wide, so it is saved here and restored at the end to keep later
    // tests on the original style.
    const QString before = QApplication::style()->name();
    QApplication::setStyle(style);
    auto form = ShownForm();
    QVERIFY(form);
    // The palette's window colour, which the centre cell must show.
    const QColor face = form->palette().color(QPalette::Window);
    for (int i = 0; i < 9; ++i) {
      TRulePanel* panel = form->rulePanels[std::size_t(i)];
      QVERIFY(panel);
      QCOMPARE(panel->parentWidget(), form->panCaCreation);
      // The cells form a 3 by 3 grid: column i % 3 and row i / 3, 41 pixels apart horizontally and
      // 33 vertically, each 38 by 30. Cell 5 sits at (108, 63).
      QCOMPARE(ClientGeometry(panel),
               QRect(26 + 41 * (i % 3), 30 + 33 * (i / 3), 38, 30));
      // The centre cell reads "O", and the other eight start at "OR" with tag 0.
      QCOMPARE(panel->text(), QString(i == 4 ? "O" : "OR"));
      QCOMPARE(panel->Tag(), 0);
      const QImage shot = panel->grab().toImage();
      // The pixel at (3, 3) lies inside the cell's face. The centre shows the window colour, and
      // the others show the fixed RGB colour given.
      QCOMPARE(shot.pixelColor(3, 3), i == 4 ? face : QColor(0xA6, 0xCA, 0xF0));
      // Every rule operation starts at 0, matching the panels' tags.
      QCOMPARE(form->ruleOps[std::size_t(i)], 0);
    }
    // The window is destroyed before the style is switched back.
    form.reset();
    QApplication::setStyle(before);
  }

  void rulePanelClicksCycleOperations_data() {
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("tag");
    // The rows imply a cycle of five operations, with tags 0 to 4, that wraps. Five clicks return
    // to OR (tag 0), and seven clicks give 7 mod 5 = 2, XOR.
    QTest::newRow("one click") << 0 << 1 << "AND" << 1;
    QTest::newRow("four clicks") << 2 << 4 << "TRUE" << 4;
    QTest::newRow("five clicks wrap") << 7 << 5 << "OR" << 0;
    QTest::newRow("seven clicks") << 8 << 7 << "XOR" << 2;
    // Clicks on the centre cell change neither its text nor its tag.
    QTest::newRow("centre is inert") << 4 << 5 << "O" << 0;
  }

  void rulePanelClicksCycleOperations() {
    QFETCH(int, panel);
    QFETCH(int, clicks);
    QFETCH(QString, caption);
    QFETCH(int, tag);
    auto form = ShownForm();
    QVERIFY(form);
    for (int k = 0; k < clicks; ++k) {
      QTest::mouseClick(form->rulePanels[std::size_t(panel)], Qt::LeftButton);
    }
    QCOMPARE(form->rulePanels[std::size_t(panel)]->text(), caption);
    QCOMPARE(form->rulePanels[std::size_t(panel)]->Tag(), tag);
    // The other panels are untouched.
    for (int i = 0; i < 9; ++i) {
      // Clicks on one cell leave the tag of every other cell at 0.
      if (i != panel) QCOMPARE(form->rulePanels[std::size_t(i)]->Tag(), 0);
    }
  }

  // Steps ("control=value") applied in order, then the controls expected
  // shown and hidden.
  void visibilityRules_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    // These controls are expected visible at first show. The other rows name only the controls
    // their steps affect.
    const QStringList always{"comboSeed", "editSourcePush", "chkManual",
                             "chkMirror", "btnInpaint",     "btnUndo"};
    QTest::newRow("first show")
        << QStringList{} << always
        << QStringList{"labSubdivision", "editSubdivision", "chkAdjustPull",
                       "btnSeed", "btnSelect"};
    // Index 3 ("Boundary grid") shows the subdivision label and spin box and hides chkAdjustPull.
    QTest::newRow("boundary grid")
        << QStringList{"comboSeed=3"}
        << QStringList{"labSubdivision", "editSubdivision"}
        << QStringList{"chkAdjustPull"};
    QTest::newRow("back from boundary grid")
        << QStringList{"comboSeed=3", "comboSeed=2"} << QStringList{}
        << QStringList{"labSubdivision", "editSubdivision"};
    // Unticking the mirror shows chkAdjustPull.
    QTest::newRow("mirror off")
        << QStringList{"chkMirror=0"} << QStringList{"chkAdjustPull"}
        << QStringList{"labSubdivision"};
    QTest::newRow("mirror on again")
        << QStringList{"chkMirror=0", "chkMirror=1"} << QStringList{}
        << QStringList{"chkAdjustPull"};
    // Ticking manual sites shows the Seed and Select buttons.
    QTest::newRow("manual sites")
        << QStringList{"chkManual=1"} << QStringList{"btnSeed", "btnSelect"}
        << QStringList{};
    QTest::newRow("manual sites off")
        << QStringList{"chkManual=1", "chkManual=0"} << QStringList{}
        << QStringList{"btnSeed", "btnSelect"};
  }

  void visibilityRules() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    auto form = ShownForm();
    QVERIFY(form);
    for (const QString& step : steps) {
      Apply(*form, step);
      // A failed step stops the row here, because Apply's own failures return only from Apply.
      if (QTest::currentTestFailed()) return;
    }
    for (const QString& name : shown) {
      auto* w = form->findChild<QWidget*>(name);
      // A name that finds no widget fails the check too, not only a widget in the wrong state.
      QVERIFY2(w && w->isVisible(), qPrintable(name + " should show"));
    }
    for (const QString& name : hidden) {
      auto* w = form->findChild<QWidget*>(name);
      QVERIFY2(w && !w->isVisible(), qPrintable(name + " should be hidden"));
    }
  }

  // Hidden controls keep their values, also when the window is shown
  // again.
  void hiddenControlsKeepTheirValues() {
    auto form = ShownForm();
    QVERIFY(form);
    // Index 3 shows editSubdivision so it can be set. Index 1 then hides it again, and the value 7
    // must survive.
    form->comboSeed->setCurrentIndex(3);
    form->editSubdivision->setValue(7);
    form->comboSeed->setCurrentIndex(1);
    QCOMPARE(form->editSubdivision->value(), 7);
    // Unticking the mirror reveals chkAdjustPull so it can be unticked. Ticking the mirror again
    // hides it, and the unticked state must stay.
    form->chkMirror->setChecked(false);
    form->chkAdjustPull->setChecked(false);
    form->chkMirror->setChecked(true);
    QVERIFY(!form->chkAdjustPull->isChecked());

    form->comboSeed->setCurrentIndex(3);
    form->hide();
    // After the window is hidden and shown again, visibility still follows the saved combo index,
    // so editSubdivision shows with its value.
    form->show();
    QCOMPARE(form->comboSeed->currentIndex(), 3);
    QVERIFY(form->editSubdivision->isVisible());
    QCOMPARE(form->editSubdivision->value(), 7);
  }

  // Every stop of Tab shows that it has the focus: the column's controls
  // draw it themselves, the view draws a frame; the column's scroll area
  // is no stop of its own (before, it and the view took the focus and
  // showed nothing).
  void everyTabStopShowsTheFocus() {
    auto form = ShownForm();
    QVERIFY(form);
    // Keyboard focus goes only to an active window, so the test waits for activation before
    // placing the focus.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->btnLoad->setFocus();
    QTRY_VERIFY(form->btnLoad->hasFocus());
    QSet<QWidget*> seen;
    bool sawView = false;
    // The loop is capped at 60 Tab presses. It ends as soon as the focus comes back to a widget
    // already seen, that is, after one full round of the chain.
    for (int i = 0; i < 60; ++i) {
      QWidget* w = QApplication::focusWidget();
      QVERIFY(w);
      if (seen.contains(w)) break;
      seen.insert(w);
      QVERIFY2(w != form->scrollColumn, "the column's scroll area");
      if (w == form->PaintView) {
        sawView = true;
        // The viewport is grabbed with and without focus, and the two images must differ. The
        // focus is then put back on the view, so the next Tab continues from there.
        const QImage focused = form->PaintView->viewport()->grab().toImage();
        form->btnLoad->setFocus();
        const QImage unfocused = form->PaintView->viewport()->grab().toImage();
        QVERIFY2(focused != unfocused, "the view shows no focus");
        form->PaintView->setFocus();
      } else {
        // Any other stop must be of a kind that draws its own focus indicator.
        const bool drawsFocus =
            qobject_cast<QAbstractButton*>(w) || qobject_cast<QSpinBox*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<TRulePanel*>(w);
        QVERIFY2(drawsFocus, qPrintable(w->objectName() + " " +
                                        w->metaObject()->className()));
      }
      // Tab is sent to the widget that holds the focus, which moves the focus to the next stop.
      QTest::keyClick(w, Qt::Key_Tab);
    }
    QVERIFY(sawView);
  }

  // The rule cells read in a dark scheme: the text contrasts with each
  // cell's colour at least 4.5:1, and the centre cell's frame stands out
  // from the window (before, white text on sky blue, about 1.7:1, and a
  // dark frame on a dark window).
  void ruleCellsReadInADarkScheme() {
    // The palette is application-wide, so the original one is restored after the window is gone.
    const QPalette saved = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    // sRGB relative luminance: each channel is linearised, then weighted 0.2126, 0.7152 and
    // 0.0722. Black gives 0 and white gives 1.
    const auto luminance = [](QColor c) {
      const auto f = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      };
      return 0.2126 * f(c.redF()) + 0.7152 * f(c.greenF()) +
             0.0722 * f(c.blueF());
    };
    // The contrast ratio runs from 1 to 21. White on black gives (1 + 0.05) / (0 + 0.05) = 21.
    const auto contrast = [&](QColor a, QColor b) {
      const double la = luminance(a), lb = luminance(b);
      return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    {
      // The window lives in this block only, so it is destroyed before the palette is put back.
      auto form = ShownForm();
      QVERIFY(form);
      for (int i = 0; i < 9; ++i) {
        TRulePanel* panel = form->rulePanels[std::size_t(i)];
        const QImage shot = panel->grab().toImage();
        // The background is sampled at row 3, halfway across the cell, above the text.
        const QColor background = shot.pixelColor(shot.width() / 2, 3);
        // The text: the pixel that differs most from the background.
        double best = 1;
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 2; x < shot.width() - 2; ++x)
            best = std::max(best, contrast(shot.pixelColor(x, y), background));
        QVERIFY2(best >= 4.5, qPrintable(QString("cell %1: %2:1").arg(i).arg(best)));
      }
      const QImage centre = form->rulePanels[4]->grab().toImage();
      // The pixel at the centre cell's left edge, halfway down, is its frame. It must reach 3:1
      // against the dark window colour.
      QVERIFY(contrast(centre.pixelColor(0, centre.height() / 2),
                       dark.color(QPalette::Window)) >= 3);
    }
    QApplication::setPalette(saved);
  }

  void selectionMenuChoosesTheTool_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("tool");
    QTest::newRow("polygon") << "selPoly" << int(TMouseInteract::SelectPolygon);
    QTest::newRow("ellipse")
        << "selEllipse" << int(TMouseInteract::SelectCircle);
    QTest::newRow("lasso") << "selLasso" << int(TMouseInteract::SelectLasso);
    QTest::newRow("heal") << "selHeal" << int(TMouseInteract::Heal);
  }

  void selectionMenuChoosesTheTool() {
    QFETCH(QString, item);
    QFETCH(int, tool);
    auto form = ShownForm();
    QVERIFY(form);
    // The view's context menu must be popSelection, and at start the lasso is the ticked tool.
    QCOMPARE(form->PaintView->PopupMenu(), form->popSelection);
    QVERIFY(form->selLasso->isChecked());
    QCOMPARE(form->popSelection->actions().size(), 6);
    // Start from another tool so that every row changes something.
    form->selEllipse->trigger();
    auto* action = form->findChild<QAction*>(item);
    QVERIFY(action);
    action->trigger();
    // Triggering the item sets both the view's tool and savedMouseInteract, the tool the window
    // returns to.
    QCOMPARE(int(form->PaintView->MouseInteract()), tool);
    QCOMPARE(int(form->savedMouseInteract), tool);
    // Only the triggered item may be checked among the menu's actions.
    for (QAction* a : form->popSelection->actions()) {
      QCOMPARE(a->isChecked(), a == action);
    }
  }

  // A site display (tools off, handlers attached, markers shown, no menu)
  // ends with Select and with unticking "Manually adjust sites"; the
  // chosen tool comes back.
  void selectReturnsToSelectionMode_data() {
    QTest::addColumn<bool>("byUntick");
    QTest::newRow("Select button") << false;
    QTest::newRow("untick manual sites") << true;
  }

  void selectReturnsToSelectionMode() {
    QFETCH(bool, byUntick);
    auto form = ShownForm();
    QVERIFY(form);
    // Polygon is chosen first, so the tool that comes back can be told apart from the default
    // lasso.
    form->selPoly->trigger();
    // Ticking manual sites shows Select, which the Select path below clicks.
    QTest::mouseClick(form->chkManual, Qt::LeftButton);
    TPaintView& view = *form->PaintView;
    // The site display's state is built by hand: no tool, a mouse-move handler, no context menu,
    // two objects and the manualSites flag.
    view.SetMouseInteract(TMouseInteract::None);
    view.SetOnMouseMove(
        [](Qt::MouseButtons, Qt::KeyboardModifiers, int, int) {});
    view.SetPopupMenu(nullptr);
    view.AddNewObject();
    view.AddNewObject();
    form->manualSites = true;

    if (byUntick) {
      QTest::mouseClick(form->chkManual, Qt::LeftButton);
      // Unticking hides Select again, while clicking Select leaves the box ticked, so the button
      // stays visible.
      QVERIFY(!form->btnSelect->isVisible());
    } else {
      QTest::mouseClick(form->btnSelect, Qt::LeftButton);
      QVERIFY(form->btnSelect->isVisible());
    }
    // Both paths must clear the objects, restore the saved polygon tool, detach the handlers, give
    // the menu back and reset the flag.
    QCOMPARE(view.ObjectsCount(), 0);
    QCOMPARE(view.MouseInteract(), TMouseInteract::SelectPolygon);
    QVERIFY(!view.HasMouseHandlers());
    QCOMPARE(view.PopupMenu(), form->popSelection);
    QVERIFY(!form->manualSites);
  }

  void errorsInsideCommandsAreShown() {
    // The window is never shown, because RunCommand needs no visible window.
    TForm1 form;
    QStringList shown;
    // errorHook receives each message the window reports, and here collects it for the checks.
    form.errorHook = [&](const QString& m) { shown << m; };
    // The std::runtime_error's text must reach the hook unchanged.
    form.RunCommand([] { throw std::runtime_error("disk on fire"); });
    // A thrown value that is not an exception must still produce a message. Both calls must return
    // normally, which gives exactly two messages.
    form.RunCommand([] { throw 42; });
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0), QString("disk on fire"));
    QVERIFY(!shown.at(1).isEmpty());
  }

  // Without a picture the revert and Undo are disabled, and reached past
  // that (a queued click, a shortcut racing the update) they do nothing:
  // no picture appears, nothing is recorded, no error is raised.
  void undoWithoutPictureDoesNothing() {
    auto form = ShownForm();
    QVERIFY(form);
    QStringList shown;
    form->errorHook = [&](const QString& m) { shown << m; };
    // Without a picture, the Undo button and the Undo and Revert actions start disabled.
    QVERIFY(!form->btnUndo->isEnabled());
    QVERIFY(!form->actions->editUndo->isEnabled());
    QVERIFY(!form->actions->editRevert->isEnabled());

    // Emitting clicked directly reaches the handler even though the button is disabled, as a
    // queued click would. The Undo and Redo steps are then called directly as well.
    emit form->btnUndo->clicked();
    form->UndoStep();
    form->RedoStep();
    QVERIFY2(shown.isEmpty(), qPrintable(shown.join('\n')));
    // No picture must exist anywhere after these calls: the three bitmaps are null and the view
    // shows nothing.
    QVERIFY(!form->bmpWork && !form->bmpLoaded && !form->bmpResult);
    QVERIFY(!form->PaintView->HasPicture());
    QVERIFY(!form->history.CanUndo() && !form->history.CanRedo());
    // Equal state ids mean nothing was recorded, so the window is not marked modified and the
    // status text stays empty.
    QCOMPARE(form->stateId, form->loadedStateId);
    QVERIFY(!form->isWindowModified());
    QCOMPARE(form->panStatus->text(), QString());
  }
};

VELMORA_UI_SUITE("window", TWindowTest);
#include "window_test.moc"
