// Plain-language help on every option (tool tips), names for assistive
// technology, and keyboard access to the rule matrix.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

#include "rulepanel.h"
#include "unit1.h"

namespace {

// The name a screen reader gives a control: its caption without the
// spelling slips some captions carry.
void Describe(QWidget* control, const QString& name, const QString& tip,
              QLabel* label = nullptr) {
  // The spoken name and the tip come from separate arguments, so the name can differ from the
  // on-screen caption.
  control->setAccessibleName(name);
  control->setToolTip(tip);
  // With a label, the label shows the same tip and becomes the control's buddy, so the label's
  // shortcut, if its caption has one, moves focus to the control; without a label only the control
  // is described.
  if (label) {
    label->setToolTip(tip);
    label->setBuddy(control);
  }
}

// The list of a drop-down is as wide as its longest item, even when the
// closed box is narrower.
void WidenList(QComboBox* combo) {
  // The list width is measured with the font the box has on entry, before the loop below may
  // narrow it, plus a fixed 32 pixels beyond the widest item text.
  const QFontMetrics metrics(combo->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i) {
    widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  }
  combo->view()->setMinimumWidth(widest + 32);
  // The closed box keeps its design width: where the longest item does
  // not fit its text field, a narrower face (then a pixel less) does.
  QStyleOptionComboBox option;
  // The room is the edit-field width the style reports for the box at its current size, which is
  // the width each item must fit.
  option.initFrom(combo);
  const int room = combo->style()
                       ->subControlRect(QStyle::CC_ComboBox, &option,
                                        QStyle::SC_ComboBoxEditField, combo)
                       .width();
  QFont font = combo->font();
  // At most three tries. Step 0 measures with the current font and, if any item is too wide,
  // switches to a condensed stretch. Steps 1 and 2 each measure again and, if still too wide, take
  // one pixel off the size, never below 9. For example, with room 100 and needs of 120, 105 and
  // 101, the face becomes condensed, then goes from 12 to 11 px, then to 10 px. That last change
  // is applied without being measured again.
  for (int step = 0; step < 3; ++step) {
    int need = 0;
    for (int i = 0; i < combo->count(); ++i) {
      need = std::max(need,
                      QFontMetrics(font).horizontalAdvance(combo->itemText(i)));
    }
    if (need <= room) break;
    if (step == 0) {
      font.setStretch(QFont::Condensed);
    } else {
      font.setPixelSize(std::max(9, font.pixelSize() - 1));
    }
    combo->setFont(font);
  }
}

// Where each of the eight neighbours lies, row by row from the top left.
const char* const kNeighbour[9] = {
    "above left", "above", "above right", "left", "centre",
    "right",      "below left", "below", "below right"};

}  // namespace

void TForm1::DescribeControls() {
  // The picture's help goes into the accessible description rather than a tip; any tool tip it had
  // is cleared below.
  PaintView->setAccessibleName("Picture");
  PaintView->setAccessibleDescription(
      "The picture. Draw around what to remove; Shift adds to the "
      "selection, Ctrl takes away. Ctrl+wheel zooms, the middle button or "
      "Space with a drag moves the picture.");
  PaintView->setToolTip(QString());
  panStatus->setAccessibleName("Status");

  Describe(btnLoad, "Load image", "Open a picture file (Ctrl+O).");
  Describe(btnSave, "Save image",
           "Save the picture as it is now, under a name you choose.");
  // Controls with a caption label pass it as the fourth argument; those without one, such as the
  // check boxes and buttons, get only a name and a tip.
  Describe(editSelectionFeather, "Selection feather",
           "Softens the edge of the fill over this many pixels, so that it "
           "blends into the picture around it. 0: a hard edge.",
           Label11);

  Describe(comboSeed, "Seeding",
           "Where the fill starts from. The extrema choices start at the "
           "tips of the selection seen from the sides, from the top and "
           "bottom, or both; \"Boundary grid\" starts at points spread "
           "along the selection's edge.");
  Describe(editSourcePush, "Source push value",
           "How far outside the selection (in pixels) the texture to copy "
           "is taken from. Larger values copy from farther away.",
           Label1);
  Describe(editTargetPull, "Target pull value",
           "How far inside the selection (in pixels) the fill starts from "
           "each starting point.",
           Label8);
  Describe(editSubdivision, "Grid division",
           "With \"Boundary grid\": into how many bands each side of the "
           "selection is divided; more bands give more starting points.",
           labSubdivision);
  Describe(chkManual, "Manually adjust sites",
           "Show the starting points (Seed) and let you drag them before "
           "Inpaint; \"Select\" goes back to drawing selections.");
  Describe(btnSeed, "Seed", "Show the starting points of the fill.");
  Describe(btnSelect, "Select",
           "Hide the starting points and draw selections again.");

  Describe(comboMatrixMutation, "Matrix mutation",
           "Whether the growth rule above stays as it is, or is turned or "
           "shuffled every few steps, which makes the fill less regular.");
  Describe(editMutateStep, "R/S step",
           "With \"Rotate matrix\" or \"Shuffle matrix\": after how many "
           "steps the growth rule changes.",
           Label7);
  Describe(chkVarProbability, "Variable creation probability",
           "Lets the fill grow faster where it matches the picture well and "
           "slower elsewhere, for a more natural texture.");
  Describe(chkMirror, "Mirror pantograph",
           "Copies the texture mirrored left to right instead of as it is.");
  Describe(chkAdjustPull, "Automatically adjust pull value",
           "Lets the program choose the target pull value to suit the "
           "selection.");
  Describe(chkOnionPeel, "Onion peel (if necessary)",
           "When the fill stops before the selection is full, start again "
           "from the edge of what is still empty, ring by ring.");
  Describe(editMaxIter, "Max iterations",
           "The longest the fill may grow, in steps; a larger selection may "
           "need more.",
           Label9);
  Describe(chkFillHoles, "Fill holes",
           "Afterwards, fill any pixels the growth left empty from their "
           "neighbours.");
  Describe(editCollisionPass, "Smooth sites contact",
           "Afterwards, soften the seams where fills from different "
           "starting points meet, this many times. 0: no smoothing.",
           Label2);
  Describe(comboPixelOutput, "Output pixel",
           "How the colour of a smoothed pixel is mixed from its "
           "neighbours.",
           Label5);
  Describe(comboDistance, "Color distance",
           "How the fill judges whether two colours match: by full colour "
           "or by brightness alone.",
           Label6);
  Describe(editBorderSmooth, "Smooth selection border",
           "Afterwards, soften the edge of the selection this many times. "
           "0: no smoothing.",
           Label12);

  Describe(btnInpaint, "Inpaint",
           "Fill the selection with texture from around it "
           "(Ctrl+Return).");
  Describe(btnUndo, "Undo",
           "Back to the picture as it was loaded. Ctrl+Z steps back one "
           "change at a time.");
  Describe(btnCancel, "Cancel", "Stop the fill; the picture stays as it was "
           "(Escape).");

  // Each list is measured from the items it holds now, so items added after this call are not
  // counted in its width or font.
  for (QComboBox* combo : {comboSeed, comboMatrixMutation, comboPixelOutput,
                           comboDistance}) {
    WidenList(combo);
  }

  // The rule matrix: each neighbour's rule, reached with Tab and changed
  // with Space or Enter like a button.
  const QString tip =
      "The growth rule: a pixel is filled when its neighbours meet these "
      "conditions, one per neighbour around the centre. Click, or press "
      "Space, to change a neighbour's condition.";
  // rulePanels is read at indices 0 to 8 as a 3×3 grid, row by row, so index 4 is the centre. The
  // centre only gets a name; it is neither tipped nor made reachable by keyboard.
  for (int i = 0; i < 9; ++i) {
    TRulePanel* panel = rulePanels[std::size_t(i)];
    if (i == 4) {
      panel->setAccessibleName("Pixel being decided");
      continue;
    }
    panel->SetKeyboardReachable(true);
    panel->setToolTip(tip);
    // The name comes from kNeighbour at the same index; for example, i = 0 gives "Rule for the
    // neighbour above left".
    panel->setAccessibleName(QString("Rule for the neighbour %1")
                                 .arg(kNeighbour[i]));
  }
  // The matrix caption carries the same tip as the panels.
  Label3->setToolTip(tip);
  // Tab reaches the matrix where it stands in the column: after the
  // seeding controls, before the mutation list.
  QWidget* previous = btnSelect;
  // The eight outer panels are chained in row order, starting after btnSelect: 0, 1, 2, 3, 5, 6,
  // 7, 8. The centre is skipped, so Tab never stops on it.
  for (int i = 0; i < 9; ++i) {
    if (i == 4) continue;
    setTabOrder(previous, rulePanels[std::size_t(i)]);
    previous = rulePanels[std::size_t(i)];
  }
  // The last outer panel hands focus on to the mutation list, which closes the chain.
  setTabOrder(previous, comboMatrixMutation);
}
