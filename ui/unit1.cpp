#include "unit1.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <exception>

#include "actions.h"
#include "inpaintrun.h"
#include "rulepanel.h"
#include "varo.h"

namespace {

// Design size of the client area.
constexpr int kFormWidth = 1068;
constexpr int kFormHeight = 866;
// A remembered window smaller than this is taken for a damaged setting.
constexpr int kLeastWidth = 400;
constexpr int kLeastHeight = 300;
// The option column keeps this width when the window is resized.
constexpr int kColumnWidth = 199;

// The rule panels' sky blue.
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// A panel with a raised one-pixel bevel drawn inside its client area, so
// that children placed at (1, 1) sit just inside the bevel.
class TBevelPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  }
};

// A flat panel with a single-line border; its children are placed
// relative to the inside of the border.
QFrame* MakePanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameStyle(QFrame::Box | QFrame::Plain);
  panel->setLineWidth(1);
  // A plain frame is drawn in the text colour, a bright line in a dark
  // scheme; the scheme's mid tone is a quiet border in any.
  panel->setForegroundRole(QPalette::Mid);
  return panel;
}

// Puts a control at a design position inside its parent's client area.
template <typename W>
W* Place(W* widget, QWidget* parent, const char* name, int left, int top,
         int width, int height) {
  widget->setParent(parent);
  widget->setObjectName(name);
  const QPoint origin = parent->contentsRect().topLeft();
  widget->setGeometry(origin.x() + left, origin.y() + top, width, height);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption,
                  int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->adjustSize();
  label->move(parent->contentsRect().topLeft() + QPoint(left, top));
  return label;
}

QLabel* MakeHeading(QWidget* parent, const char* name, const QString& caption,
                    int left, int top) {
  QLabel* label = MakeLabel(parent, name, caption, left, top);
  QFont f = label->font();
  f.setPixelSize(13);
  f.setBold(true);
  label->setFont(f);
  label->adjustSize();
  return label;
}

QSpinBox* MakeSpin(QWidget* parent, const char* name, int left, int top,
                   int width, int height, int minimum, int maximum, int value) {
  auto* spin = Place(new QSpinBox, parent, name, left, top, width, height);
  spin->setRange(minimum, maximum);
  spin->setValue(value);
  return spin;
}

QComboBox* MakeCombo(QWidget* parent, const char* name, int left, int top,
                     int width, int height, const QStringList& items,
                     int index) {
  auto* combo = Place(new QComboBox, parent, name, left, top, width, height);
  combo->addItems(items);
  combo->setCurrentIndex(index);
  return combo;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption,
                     int left, int top, int width, int height, bool checked) {
  auto* check =
      Place(new QCheckBox(caption), parent, name, left, top, width, height);
  check->setChecked(checked);
  return check;
}

QPushButton* MakeButton(QWidget* parent, const char* name,
                        const QString& caption, int left, int top, int width,
                        int height) {
  return Place(new QPushButton(caption), parent, name, left, top, width,
               height);
}

// A vertical scroll area exactly as wide as the column, plus the scroll
// bar while that shows, so that the column is never cut at the side.
QScrollArea* MakeColumnScroll(QWidget* parent, QWidget* column) {
  auto* area = new QScrollArea(parent);
  area->setObjectName("scrollColumn");
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidgetResizable(true);
  area->setWidget(column);
  area->setFixedWidth(kColumnWidth);
  // Its controls take the focus themselves (and it scrolls to them); as a
  // stop of its own it would show nothing.
  area->setFocusPolicy(Qt::NoFocus);
  QScrollBar* bar = area->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::rangeChanged, area,
                   [area, bar](int, int maximum) {
                     area->setFixedWidth(
                         kColumnWidth +
                         (maximum > 0 ? bar->sizeHint().width() : 0));
                   });
  return area;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName("Form1");
  setWindowTitle("Velmora");
  // Where Tahoma is missing, a condensed face keeps the captions within
  // the space the layout gives them.
  QFont font;
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "Liberation Sans"});
  font.setPixelSize(11);
  setFont(font);

  BuildControls();
  BuildStatusControls();
  BuildRulePanels();
  BuildWindowParts();
  DescribeControls();
  // The design client area, with the menu and tool bars above it.
  resize(kFormWidth, kFormHeight + BarsHeight());

  panStatus->setText("");
  // The view's mouse handlers act only during the site display.
  PaintView->SetOnMouseDown(nullptr);
  PaintView->SetOnMouseMove(nullptr);
  PaintView->SetOnMouseUp(nullptr);
  buttonDown = false;
  manualSites = false;
  hotTarget = hotSource = -1;
  savedCursor = PaintView->Cursor();
  savedMouseInteract = PaintView->MouseInteract();
  chkManual->setChecked(false);
  btnSelect->hide();
  btnSeed->hide();

  connect(comboSeed, &QComboBox::currentIndexChanged, this,
          [this] { RunCommand([this] { comboSeedChange(); }); });
  connect(chkMirror, &QCheckBox::toggled, this,
          [this] { RunCommand([this] { chkMirrorClick(); }); });
  connect(chkManual, &QCheckBox::toggled, this,
          [this] { RunCommand([this] { chkManualClick(); }); });
  connect(btnSelect, &QPushButton::clicked, this,
          [this] { RunCommand([this] { btnSelectClick(); }); });
  connect(btnLoad, &QPushButton::clicked, this,
          [this] { RunCommand([this] { btnLoadClick(); }); });
  connect(btnSave, &QPushButton::clicked, this,
          [this] { RunCommand([this] { btnSaveClick(); }); });
  connect(btnUndo, &QPushButton::clicked, this,
          [this] { RunCommand([this] { btnUndoClick(); }); });
  connect(btnInpaint, &QPushButton::clicked, this,
          [this] { RunCommand([this] { btnInpaintClick(); }); });
  connect(btnSeed, &QPushButton::clicked, this,
          [this] { RunCommand([this] { btnSeedClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this,
          [this] { RunCommand([this] { btnCancelClick(); }); });
  for (QAction* item :
       {selLasso, selPoly, selEllipse, selBrush, selExclude, selHeal}) {
    connect(item, &QAction::triggered, this, [this, item] {
      RunCommand([this, item] { SelectionItemClick(item); });
    });
  }
  // The controls' values now are the defaults "Reset" goes back to.
  for (QWidget* control : OptionControls()) {
    QVariant value;
    if (auto* spin = qobject_cast<QSpinBox*>(control)) value = spin->value();
    if (auto* combo = qobject_cast<QComboBox*>(control))
      value = combo->currentIndex();
    if (auto* check = qobject_cast<QCheckBox*>(control))
      value = check->isChecked();
    defaults_.insert(control->objectName(), value);
  }
  // Backslash held anywhere in the window shows the picture as loaded.
  qApp->installEventFilter(this);
}

void TForm1::BuildControls() {
  // Left: the view over the status line. Right: the option column.
  // The column sits in a scroll area, so that all of it stays reachable
  // on a screen shorter than the design; the menu and tool bars go above
  // (BuildWindowParts).
  Panel5 = MakePanel(this, "Panel5");
  Panel1 = new TBevelPanel;
  Panel1->setObjectName("Panel1");
  Panel1->setFixedWidth(kColumnWidth);
  scrollColumn = MakeColumnScroll(this, Panel1);
  auto* windowLayout = new QVBoxLayout(this);
  windowLayout->setContentsMargins(0, 0, 0, 0);
  windowLayout->setSpacing(0);
  auto* formLayout = new QHBoxLayout;
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  formLayout->addWidget(Panel5, 1);
  // The commands (Inpaint, Undo) are a footer under the scrolling part of
  // the column: on a short window they stay in reach whatever is scrolled.
  Panel2 = MakePanel(this, "Panel2");
  Panel2->setFixedHeight(53);
  Panel2->setMinimumWidth(kColumnWidth);
  auto* rightLayout = new QVBoxLayout;
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  rightLayout->addWidget(scrollColumn, 1);
  rightLayout->addWidget(Panel2, 0);
  formLayout->addLayout(rightLayout, 0);
  windowLayout->addLayout(formLayout, 1);

  PaintView = new TPaintView(Panel5);
  PaintView->setObjectName("PaintView");
  panStatus = new QLabel(Panel5);
  panStatus->setObjectName("panStatus");
  panStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
  panStatus->setLineWidth(1);
  panStatus->setMargin(1);
  panStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  panStatus->setFixedHeight(35);
  // A quiet line in any colour scheme (a plain frame takes the text colour,
  // a bright line in a dark one).
  panStatus->setStyleSheet("QLabel#panStatus { border: 1px solid palette(mid); }");
  auto* viewLayout = new QVBoxLayout(Panel5);
  viewLayout->setContentsMargins(1, 1, 1, 1);  // the panel's border width
  viewLayout->setSpacing(0);
  viewLayout->addWidget(PaintView, 1);
  viewLayout->addWidget(panStatus, 0);

  Panel4 = MakePanel(Panel1, "Panel4");
  Panel3 = MakePanel(Panel1, "Panel3");
  panCaCreation = MakePanel(Panel1, "panCaCreation");
  Panel4->setFixedHeight(71);
  panCaCreation->setFixedHeight(543);
  // The seeding panel gives up no height of its design: below it the
  // column scrolls instead.
  Panel3->setMinimumHeight(197);
  auto* columnLayout = new QVBoxLayout(Panel1);
  columnLayout->setContentsMargins(1, 1, 1, 1);  // inside the bevel
  columnLayout->setSpacing(0);
  columnLayout->addWidget(Panel4, 0);
  columnLayout->addWidget(Panel3, 1);
  columnLayout->addWidget(panCaCreation, 0);

  // File and feather.
  btnLoad = MakeButton(Panel4, "btnLoad", "Load image", 9, 9, 75, 25);
  btnSave = MakeButton(Panel4, "btnSave", "Save image", 105, 9, 75, 25);
  Label11 = MakeLabel(Panel4, "Label11", "Selection feather", 11, 45);
  editSelectionFeather =
      MakeSpin(Panel4, "editSelectionFeather", 123, 42, 54, 22, 0, 20, 2);

  // Seeding.
  Label4 = MakeHeading(Panel3, "Label4", "Seeding", 70, 5);
  comboSeed = MakeCombo(Panel3, "comboSeed", 12, 28, 173, 21,
                        {"Horizontal extrema", "Vertical extrema",
                         "Full extrema", "Boundary grid", "Best match"},
                        0);
  Label1 = MakeLabel(Panel3, "Label1", "Source push value", 9, 62);
  editSourcePush =
      MakeSpin(Panel3, "editSourcePush", 110, 59, 63, 22, 0, 1000, 5);
  Label8 = MakeLabel(Panel3, "Label8", "Target pull value", 9, 90);
  editTargetPull =
      MakeSpin(Panel3, "editTargetPull", 110, 87, 63, 22, 0, 1000, 5);
  labSubdivision = MakeLabel(Panel3, "labSubdivision", "Grid division", 9, 118);
  editSubdivision =
      MakeSpin(Panel3, "editSubdivision", 110, 115, 60, 22, 0, 100, 2);
  chkManual = MakeCheck(Panel3, "chkManual", "Manually adjust sites", 9, 141,
                        165, 17, false);
  btnSeed = MakeButton(Panel3, "btnSeed", "Seed", 10, 165, 75, 25);
  btnSelect = MakeButton(Panel3, "btnSelect", "Select", 98, 165, 75, 25);

  // Automaton and post-processing.
  Label3 = MakeHeading(panCaCreation, "Label3", "Automaton rule", 38, 6);
  comboMatrixMutation =
      MakeCombo(panCaCreation, "comboMatrixMutation", 21, 153, 149, 21,
                {"Matrix as is", "Rotate matrix", "Shuffle matrix"}, 0);
  Label7 = MakeLabel(panCaCreation, "Label7", "R/S step", 25, 188);
  editMutateStep =
      MakeSpin(panCaCreation, "editMutateStep", 107, 185, 63, 22, 1, 20, 2);
  chkVarProbability =
      MakeCheck(panCaCreation, "chkVarProbability",
                "Variable  cretion probability", 4, 222, 181, 17, true);
  chkMirror = MakeCheck(panCaCreation, "chkMirror", "Mirror pantograph", 4, 246,
                        139, 17, true);
  chkAdjustPull =
      MakeCheck(panCaCreation, "chkAdjustPull",
                "Automatically adjust pull value", 4, 269, 173, 17, true);
  chkOnionPeel = MakeCheck(panCaCreation, "chkOnionPeel",
                           "Onion peel (if necesarry)", 4, 291, 165, 17, false);
  Label9 = MakeLabel(panCaCreation, "Label9", "Max iterations", 4, 336);
  editMaxIter =
      MakeSpin(panCaCreation, "editMaxIter", 99, 333, 63, 22, 10, 5000, 500);
  Label10 = MakeHeading(panCaCreation, "Label10", "Post-processing", 38, 370);
  chkFillHoles = MakeCheck(panCaCreation, "chkFillHoles", "Fill holes", 4, 395,
                           77, 26, false);
  Label2 = MakeLabel(panCaCreation, "Label2", "Smooth sites contact", 4, 424);
  editCollisionPass =
      MakeSpin(panCaCreation, "editCollisionPass", 122, 421, 57, 22, 0, 32, 1);
  Label5 = MakeLabel(panCaCreation, "Label5", "Output pixel", 5, 460);
  comboPixelOutput =
      MakeCombo(panCaCreation, "comboPixelOutput", 84, 455, 93, 21,
                {"Gaussian", "Weighted sum", "Stronger wins", "Average"}, 1);
  Label6 = MakeLabel(panCaCreation, "Label6", "Color distance", 5, 488);
  comboDistance = MakeCombo(panCaCreation, "comboDistance", 84, 483, 93, 21,
                            {"Euclidean", "Luminance"}, 0);
  Label12 = MakeLabel(panCaCreation, "Label12", "Smooth sel. border", 5, 515);
  {
    QPalette red = Label12->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    Label12->setPalette(red);
  }
  editBorderSmooth =
      MakeSpin(panCaCreation, "editBorderSmooth", 123, 512, 54, 22, 0, 20, 0);

  // Commands.
  btnInpaint = MakeButton(Panel2, "btnInpaint", "Inpaint", 12, 16, 75, 25);
  // Goes back to the picture as loaded; the menu's and tool bar's "Undo
  // Last Change" steps back one change.
  btnUndo = MakeButton(Panel2, "btnUndo", "Undo", 106, 15, 75, 25);

  // Selection tools menu of the view.
  popSelection = new QMenu(this);
  popSelection->setObjectName("popSelection");
  selGroup = new QActionGroup(this);
  selGroup->setExclusive(true);
  const auto addItem = [this](const char* name, const QString& caption) {
    QAction* item = popSelection->addAction(caption);
    item->setObjectName(name);
    item->setCheckable(true);
    selGroup->addAction(item);
    return item;
  };
  selLasso = addItem("selLasso", "Free hand (lasso)");
  selPoly = addItem("selPoly", "Polygon");
  selEllipse = addItem("selEllipse", "Ellipse");
  selBrush = addItem("selBrush", "Brush");
  selExclude = addItem("selExclude", "Do not copy from here (brush)");
  selHeal = addItem("selHeal", "Heal brush");
  selLasso->setChecked(true);
  connect(PaintView, &TPaintView::HealStroke, this,
          [this](const TDibBitmap& area) {
            RunCommand([this, &area] { HealArea(area); });
          });

  PaintView->SetMouseInteract(TMouseInteract::SelectLasso);
  PaintView->SetPopupMenu(popSelection);
}

void TForm1::BuildRulePanels() {
  for (int i = 0; i < 9; ++i) {
    auto* panel = new TRulePanel(panCaCreation);
    panel->setObjectName(QString("rulePanel%1").arg(i));
    const QPoint origin = panCaCreation->contentsRect().topLeft();
    panel->setGeometry(origin.x() + 26 + 41 * (i % 3),
                       origin.y() + 30 + 33 * (i / 3), 38, 30);
    panel->SetColour(kSkyBlue);
    panel->setText(ruleOpNames[0]);
    panel->SetTag(0);
    if (i == 4) {
      // The centre cell is the cell being decided, not an operation.
      panel->SetColour(palette().color(QPalette::Window));
      panel->setText("O");
      // Its frame stays a line apart from the column, in any scheme.
      panel->SetBorder(palette().color(QPalette::WindowText));
    } else {
      connect(panel, &TRulePanel::clicked, this, [this, panel] {
        RunCommand([this, panel] { RulePanelClick(panel); });
      });
    }
    rulePanels[std::size_t(i)] = panel;
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // restored from minimised, not shown
  if (!centred_) {
    centred_ = true;
    // The size and place of the last session, else the design size
    // centred on the screen. A stored geometry that restores to a window
    // smaller than its controls need, or off every screen (a settings file
    // cut short or garbled), counts as none.
    const QByteArray geometry = Settings().value("window/geometry").toByteArray();
    const QRect design = QWidget::geometry();
    const auto usable = [this] {
      // Qt clamps a nonsense size to the layout's least (under 300 x 200),
      // where no picture can be worked on.
      const QSize least = minimumSizeHint().expandedTo(QSize(kLeastWidth, kLeastHeight));
      // A garbled geometry can hold corners far apart enough that the
      // rectangle's own width() overflows: measured in 64 bits.
      const QRect g = QWidget::geometry();
      const qint64 w = qint64(g.right()) - g.left() + 1;
      const qint64 h = qint64(g.bottom()) - g.top() + 1;
      if (w < least.width() || h < least.height() || w > 1'000'000 || h > 1'000'000)
        return false;
      for (const QScreen* s : QGuiApplication::screens()) {
        const QRect on = s->availableGeometry().intersected(frameGeometry());
        if (on.width() >= 100 && on.height() >= 50) return true;
      }
      return false;
    };
    if (geometry.isEmpty() || !restoreGeometry(geometry) || !usable()) {
      setWindowState(Qt::WindowNoState);
      setGeometry(design);
      FitToScreen();
      if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
      }
    }
  }
  RunCommand([this] { FormShow(); });
}

// ---- Option handlers
// ----------------------------------------------------------

// The first show starts from the options of the last session (the
// defaults at the very first start); later shows keep what is set.
void TForm1::FormShow() {
  if (!optionsRestored_) {
    optionsRestored_ = true;
    comboSeed->setCurrentIndex(0);
    RestoreOptions();
  }
  comboSeedChange();
  chkMirrorClick();
}

// A change of colour scheme while running: the centre cell follows the
// window's colours.
void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) ApplyRuleColours();
}

void TForm1::ApplyRuleColours() {
  TRulePanel* centre = rulePanels[4];
  if (!centre) return;
  centre->SetColour(palette().color(QPalette::Window));
  centre->SetBorder(palette().color(QPalette::WindowText));
}

void TForm1::comboSeedChange() {
  const bool grid = comboSeed->currentIndex() == 3;
  editSubdivision->setVisible(grid);
  labSubdivision->setVisible(grid);
}

void TForm1::chkMirrorClick() {
  chkAdjustPull->setVisible(!chkMirror->isChecked());
}

void TForm1::chkManualClick() {
  if (chkManual->isChecked()) {
    btnSelect->show();
    btnSeed->show();
  } else {
    btnSelectClick();
    btnSelect->hide();
    btnSeed->hide();
  }
}

void TForm1::RulePanelClick(TRulePanel* sender) {
  int tag = sender->Tag() + 1;
  if (tag > 4) tag = 0;
  sender->SetTag(tag);
  sender->setText(ruleOpNames[std::size_t(tag)]);
}

void TForm1::btnSelectClick() {
  PaintView->RemoveAllObjects();
  PaintView->SetMouseInteract(savedMouseInteract);
  PaintView->SetOnMouseDown(nullptr);
  PaintView->SetOnMouseMove(nullptr);
  PaintView->SetOnMouseUp(nullptr);
  manualSites = false;
  PaintView->SetPopupMenu(popSelection);
  // Back to selecting: the selection shows tinted again.
  PaintView->ShowTint();
  if (actions) actions->Update();
}

void TForm1::SelectionItemClick(QAction* sender) {
  if (sender == selLasso) {
    PaintView->SetMouseInteract(TMouseInteract::SelectLasso);
  } else if (sender == selPoly) {
    PaintView->SetMouseInteract(TMouseInteract::SelectPolygon);
  } else if (sender == selBrush) {
    PaintView->SetMouseInteract(TMouseInteract::Brush);
  } else if (sender == selExclude) {
    PaintView->SetMouseInteract(TMouseInteract::ExcludeBrush);
  } else if (sender == selHeal) {
    PaintView->SetMouseInteract(TMouseInteract::Heal);
  } else {
    PaintView->SetMouseInteract(TMouseInteract::SelectCircle);
  }
  sender->setChecked(true);
  savedMouseInteract = PaintView->MouseInteract();
}

// ---- Undo -------------------------------------------------------------------

// The revert is itself a step of the history (Ctrl+Z brings the work
// back), recorded only when the picture shown is not the loaded one.
void TForm1::btnUndoClick() {
  if (!bmpWork || InpaintRunning()) return;
  const bool changes = stateId != loadedStateId;
  std::optional<TDibBitmap> before;
  if (changes) before.emplace(*bmpWork);
  const int w = bmpWork->GetWidth(), h = bmpWork->GetHeight();
  bmpLoaded->CopyRectTo(*bmpWork, 0, 0, 0, 0, w, h);
  bmpWork->CopyRectTo(PaintView->IEBitmap(), 0, 0, 0, 0, w, h);
  bmpWork->CopyRectTo(*bmpResult, 0, 0, 0, 0, w, h);
  PaintView->Update();
  if (changes) {
    PictureChanged(*before);
    stateId = loadedStateId;
    UpdateTitle();
    // The last run's status is about a picture no longer shown.
    panStatus->setText(" Reverted to the picture as loaded.");
    labStatusNote->clear();
  }
}

// ---- Errors -----------------------------------------------------------------

void TForm1::RunCommand(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  } catch (...) {
    ShowError("The command failed with an unknown error.");
  }
}

void TForm1::ShowError(const QString& message) {
  if (errorHook) {
    errorHook(message);
    return;
  }
  QMessageBox::critical(this, windowTitle(), message);
}
