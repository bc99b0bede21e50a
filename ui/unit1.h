#pragma once

#include <QCursor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "dibbitmap.h"
#include "enginetypes.h"
#include "paintview.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class TRulePanel;
class TVaro;

namespace imageio {
struct TImageMetadata;
}

/// The main window: the image view on the left, the option column on the
/// right, the status line under the view.
///
/// Controls are public members named as the window's controls, with the
/// same Qt object names, so that the commands and the tests reach them
/// directly. Every option is read when a command runs; none is stored.
///
/// The window owns the working pictures and the engine (see the members
/// below). Commands run to completion on the user-interface thread; an
/// error inside one is shown to the user (`ShowError`) and ends only that
/// command.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  /// @name Commands and event handlers
  /// @{
  void FormShow();
  void comboSeedChange();
  void chkMirrorClick();
  void chkManualClick();
  void RulePanelClick(TRulePanel* sender);
  /// Back to selection mode: removes the vector objects, restores the
  /// selection tool, detaches the view's mouse handlers, clears
  /// `manualSites` and gives the view its pop-up menu again.
  void btnSelectClick();
  void btnLoadClick();
  void btnSaveClick();
  void btnUndoClick();
  void SelectionItemClick(QAction* sender);
  /// @}

  /// Loads a picture file as "Load image" does after its dialog: on
  /// success the view, the three copies and the selection are replaced and
  /// the engine goes; on failure the error is shown and nothing changes.
  /// Returns whether the file was loaded.
  bool LoadPicture(const QString& path);

  /// Runs a command, showing any error it raises instead of letting it
  /// reach the event loop.
  void RunCommand(const std::function<void()>& command);
  /// Shows an error to the user (a message box unless `errorHook` is set).
  void ShowError(const QString& message);

  /// The file-type filters of the two dialogs, in dialog order.
  static QStringList OpenFileFilters();
  static QStringList SaveFileFilters();

  /// A file chosen in a dialog: the path and the index of the filter that
  /// was selected in the dialog's list.
  struct TFileChoice {
    QString path;
    int filter = 0;
  };
  /// Replace the dialogs (tests): they receive the filter list and return
  /// the choice, or nothing when cancelled.
  std::function<std::optional<TFileChoice>(const QStringList& filters)>
      openDialogHook;
  std::function<std::optional<TFileChoice>(const QStringList& filters)>
      saveDialogHook;
  /// Replace the error message box (tests).
  std::function<void(const QString& message)> errorHook;

  /// @name Controls
  /// @{
  QFrame* Panel5;
  QWidget* Panel1;
  TPaintView* PaintView;
  QLabel* panStatus;
  QFrame* Panel4;
  QFrame* Panel3;
  QFrame* panCaCreation;
  QFrame* Panel2;

  QPushButton* btnLoad;
  QPushButton* btnSave;
  QLabel* Label11;
  QSpinBox* editSelectionFeather;

  QLabel* Label4;
  QComboBox* comboSeed;
  QLabel* Label1;
  QSpinBox* editSourcePush;
  QLabel* Label8;
  QSpinBox* editTargetPull;
  QLabel* labSubdivision;
  QSpinBox* editSubdivision;
  QCheckBox* chkManual;
  QPushButton* btnSeed;
  QPushButton* btnSelect;

  QLabel* Label3;
  QComboBox* comboMatrixMutation;
  QLabel* Label7;
  QSpinBox* editMutateStep;
  QCheckBox* chkVarProbability;
  QCheckBox* chkMirror;
  QCheckBox* chkAdjustPull;
  QCheckBox* chkOnionPeel;
  QLabel* Label9;
  QSpinBox* editMaxIter;
  QLabel* Label10;
  QCheckBox* chkFillHoles;
  QLabel* Label2;
  QSpinBox* editCollisionPass;
  QLabel* Label5;
  QComboBox* comboPixelOutput;
  QLabel* Label6;
  QComboBox* comboDistance;
  QLabel* Label12;
  QSpinBox* editBorderSmooth;

  QPushButton* btnInpaint;
  QPushButton* btnUndo;

  QMenu* popSelection;
  QActionGroup* selGroup;
  QAction* selLasso;
  QAction* selPoly;
  QAction* selEllipse;
  /// @}

  /// @name Run-time members
  /// @{
  /// The rule matrix editor, row by row from the top left; the tag of
  /// each panel is its operation index (centre: always 0).
  std::array<TRulePanel*, 9> rulePanels{};
  const std::array<QString, 5> ruleOpNames{"OR", "AND", "XOR", "NAND", "TRUE"};
  /// The panels' tags as copied at the start of a run.
  std::array<std::int32_t, 9> ruleOps{};
  /// Working image (engine source), engine result and the picture as
  /// loaded (source of Undo); all three exist from the first load on.
  std::unique_ptr<TDibBitmap> bmpWork;
  std::unique_ptr<TDibBitmap> bmpResult;
  /// Selection masks, present only while a command runs.
  std::unique_ptr<TDibBitmap> bmpMask;
  std::unique_ptr<TDibBitmap> bmpHardMask;
  std::unique_ptr<TDibBitmap> bmpLoaded;
  /// Selection bounds in engine row order.
  TRect rcRegion;
  /// Made by the first command that needs it after a load; declared after
  /// the pictures it refers to, so it is destroyed before them.
  std::unique_ptr<TVaro> engine;
  /// Selection tool to restore when the site display ends.
  TMouseInteract savedMouseInteract = TMouseInteract::SelectLasso;
  QCursor savedCursor;
  std::int32_t hotTarget = -1;
  std::int32_t hotSource = -1;
  std::int32_t markerSize = 0;
  bool buttonDown = false;
  bool manualSites = false;
  /// Colour profile and other metadata of the loaded file, written back
  /// by Save; none before the first load.
  std::shared_ptr<const imageio::TImageMetadata> loadedMetadata;
  /// @}

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void BuildRulePanels();
  std::optional<TFileChoice> RunFileDialog(bool save,
                                           const QStringList& filters);
  bool centred_ = false;
};
