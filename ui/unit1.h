#pragma once

#include <QCursor>
#include <QHash>
#include <QSettings>
#include <QVariant>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actionhost.h"
#include "dibbitmap.h"
#include "enginetypes.h"
#include "history.h"
#include "master.h"
#include "paintview.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class TActions;
class QSpinBox;
class QStatusBar;
class QTimer;
class TRulePanel;
class TVaro;
struct TInpaintOptions;

namespace imageio {
struct TImageMetadata;
class TMasterImage;
}

/// The main window: the image view on the left, the option column on the
/// right, the status line under the view.
///
/// Controls are public members named as the window's controls, with the
/// same Qt object names, so that the commands and the tests reach them
/// directly. Every option is read when a command runs; the controls' values
/// are kept in the settings from one start to the next (SaveOptions).
///
/// The window owns the working pictures and the engine (see the members
/// below). Commands run on the user-interface thread, except the engine's
/// part of Inpaint, which runs on a worker thread while the window stays
/// responsive and every control that could start another command is
/// disabled; its result is applied back on the user-interface thread. An
/// error inside a command is shown to the user (`ShowError`) and ends only
/// that command.
class TForm1 : public QWidget, private TActionHost {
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

  /// Inpaints the selection: masks, then `RunInpaint`. Does nothing
  /// without a picture or a selection, or while a run is going on.
  void btnInpaintClick();
  /// Fills `bmpMask`, `bmpHardMask` (feather radius above 0 only) and
  /// `rcRegion` from the view's selection; the selection itself is left as
  /// it is. False, with no masks, when nothing is selected.
  bool BuildSelectionMasks();
  /// Starts the engine on the masks with every option as its control
  /// reads now; returns at once (the run ends in `inpaintFinished`). False
  /// when nothing was started. Raises the engine's error for invalid
  /// options before anything changes.
  bool RunInpaint();
  /// Stops a run at the engine's next safe point; the picture, `bmpWork`
  /// and `bmpResult` are put back as they were before it.
  void btnCancelClick();
  /// True from the start of a run until its result has been applied.
  bool InpaintRunning() const { return run_ != nullptr; }
  /// Every option control as it reads now (the rule matrix from the
  /// panels' tags).
  TInpaintOptions ReadOptions();

  /// The heal brush's stroke, grown by its margin (`area`, 8-bit of the
  /// picture's size): filled at once by best match, whatever the seeding
  /// list says, keeping off the do-not-copy marks; one undo step. The
  /// selection is left as it is. Does nothing while a run is going on.
  void HealArea(const TDibBitmap& area);

  /// Seeds the selection and shows the sites as markers to drag.
  void btnSeedClick();
  /// Seeds with the current options and draws every active site ("line",
  /// "target" and "source" objects); switches the view's tools off and
  /// attaches the mouse handlers. False, with nothing changed, when
  /// seeding found no site.
  bool ShowSites();
  /// The handle of the site marker named `name` ("target" or "source";
  /// empty: either) under viewport point (x, y): of the shown discs that
  /// the point lies on, as drawn at the current zoom, the one whose centre
  /// is nearest; -1 for none.
  int FindMarker(double x, double y, const std::string& name) const;
  /// With many sites (best match's hundreds) the targets are thinned for
  /// the zoom so that the picture shows between them, and only one site
  /// (`ShowSite`, the target last hovered) shows its line and source.
  void ThinMarkers();
  void ShowSite(int id);
  /// The view's mouse events during the site display; x and y are in the
  /// view's viewport.
  void PaintViewMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift,
                          int x, int y);
  void PaintViewMouseMove(Qt::KeyboardModifiers shift, int x, int y);
  void PaintViewMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift,
                        int x, int y);
  /// @}

  /// Loads a picture file as "Load image" does after its dialog: on
  /// success the view, the three copies and the selection are replaced and
  /// the engine goes; on failure the error is shown and nothing changes.
  /// Returns whether the file was loaded.
  bool LoadPicture(const QString& path) override;


  /// Runs a command, showing any error it raises instead of letting it
  /// reach the event loop.
  void RunCommand(const std::function<void()>& command) override;
  /// Shows an error to the user (a message box unless `errorHook` is set).
  void ShowError(const QString& message);

  /// The file-type filters of the two dialogs, in dialog order.
  static QStringList OpenFileFilters();
  static QStringList SaveFileFilters();

  /// A file chosen in a dialog: the path and the index of the filter that
  /// was selected in the dialog's list.
  struct TFileChoice {
    TFileChoice() = default;
    TFileChoice(QString chosen, int type = 0)
        : path(std::move(chosen)), filter(type) {}
    QString path;
    int filter = 0;
    /// The save dialog's encoding choices. `quality` (JPEG, lossy WebP)
    /// unset is "as loaded": a JPEG saved as JPEG is then patched, keeping
    /// every block the change did not touch; otherwise the loaded JPEG's
    /// estimated quality or 92. A chroma other than AsLoaded encodes the
    /// JPEG whole with it. `lossless` (WebP) unset: lossless when the
    /// loaded file was a lossless WebP.
    std::optional<int> quality;
    imageio::TChroma chroma = imageio::TChroma::AsLoaded;
    std::optional<bool> lossless;
  };
  /// Replace the dialogs (tests): they receive the filter list and return
  /// the choice, or nothing when cancelled.
  std::function<std::optional<TFileChoice>(const QStringList& filters)>
      openDialogHook;
  std::function<std::optional<TFileChoice>(const QStringList& filters)>
      saveDialogHook;
  /// Replace the error message box (tests).
  std::function<void(const QString& message)> errorHook;
  /// Called on the loading thread before a picture file is read (tests:
  /// hold a load while the window is looked at or the load cancelled).
  std::function<void()> loadHook;
  /// Called when a loaded picture has been drawn for the first time, before
  /// the window's own copies of it are filled (benchmarks: the time to the
  /// picture shown).
  std::function<void()> pictureShownHook;
  /// Called on the worker thread at each progress report of a run, before
  /// the window's own handling; `cancel` turns true when the run is asked
  /// to stop (tests: hold a run at a chosen point).
  std::function<void(std::int64_t done, std::int64_t total,
                     const std::atomic<bool>& cancel)>
      progressHook;
  /// When set, engines are made with this generator seed instead of the
  /// clock (reproducible runs, tests).
  std::optional<std::uint32_t> engineRandomSeed;

  /// @name Window: menus, history, unsaved work, files and settings
  /// @{
  /// "Save image" and File > Save As: asks for a name and type, proposing
  /// `ProposedSave()`, and writes the picture. False when cancelled.
  bool SavePictureAs() override;
  /// File > Save: writes to the file last saved to in this session
  /// without asking, otherwise as Save As (the loaded file itself is never
  /// overwritten without the user choosing it). False when nothing was
  /// written.
  bool SavePicture() override;
  /// Ctrl+Z and Ctrl+Shift+Z: one step through the history of changes
  /// (Inpaint results and reverts to the loaded picture).
  void UndoStep() override;
  void RedoStep() override;
  /// When the picture has unsaved changes, asks Save / Discard / Cancel;
  /// true when the caller may go on (saved or discarded).
  bool MaybeSave();
  /// Where the save dialog starts: the loaded file's name with
  /// "-inpainted" and its type (PNG when its type cannot be written), in
  /// the last folder used; the last file saved to, with its encoding,
  /// once there is one.
  TFileChoice ProposedSave() const;
  /// The window's one settings file (~/.config/Velmora/velmora.conf):
  /// recent files, the megapixel limit, the options and the window. Keys
  /// of the file that earlier versions also wrote (Velmora.conf) are moved
  /// into it once.
  static QSettings Settings();
  /// Writes every option, the view's tint and brush and the window's
  /// geometry to the settings; `RestoreOptions` reads them back (controls
  /// without a stored value keep their defaults).
  void SaveOptions();
  void RestoreOptions();
  /// Every option control back to its default (as at the first start).
  void ResetOptions() override;
  /// Shows the picture as loaded instead of the result, or the result again.
  void ShowBefore(bool on) override;
  /// File > Load Selection and Save Selection: a grey image of the
  /// picture's size, non-zero selected (as velmora-cli's --mask); the
  /// "do not copy" areas go to and come from NAME-exclude.png beside it.
  bool LoadSelectionFile(const QString& path);
  bool SaveSelectionFile(const QString& path);
  static QString ExclusionFileFor(const QString& selectionPath);
  /// The text of Help > About: the version and the libraries' versions and
  /// licences.
  static QString AboutText();
  /// Most recent first.
  QStringList RecentFiles() const override;
  QString LastFolder() const;
  /// The window size to start with: `wanted` within a screen area of
  /// `available`, leaving `frame` for the window manager's decoration.
  static QSize FittedSize(QSize wanted, QSize available, QSize frame);
  /// The design client area: everything below the menu and tool bars.
  QRect ClientRect() const;
  /// Height of the menu and tool bars above the client area.
  int BarsHeight() const;

  TActions* actions = nullptr;
  /// The option column scrolls when the window is shorter than it; its
  /// commands (Panel2: Inpaint, Undo) stay below it, outside the scrolling.
  QScrollArea* scrollColumn = nullptr;
  TPictureHistory history;
  /// The file shown (absolute), and the one last saved to; empty for none.
  QString loadedPath;
  QString savedPath;
  /// Every picture state has a number: the loaded one, each Inpaint
  /// result and each revert; the title shows a change while the state
  /// shown is not the one last saved.
  std::uint64_t stateId = 0;
  std::uint64_t savedStateId = 0;
  std::uint64_t loadedStateId = 0;
  /// @}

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

  /// In the status line, right-hand side: a note that goes with the status
  /// text, and the progress and Cancel of a run (shown only during one).
  QLabel* labStatusNote;
  QProgressBar* progressInpaint;
  QPushButton* btnCancel;

  /// The status bar under everything: the pointer's pixel, the picture's
  /// size, the selection's size and the zoom.
  QStatusBar* statusBar = nullptr;
  QLabel* labPointer = nullptr;
  QLabel* labPictureSize = nullptr;
  QLabel* labSelectionSize = nullptr;
  QLabel* labZoom = nullptr;

  QMenu* popSelection;
  QActionGroup* selGroup;
  QAction* selLasso;
  QAction* selPoly;
  QAction* selEllipse;
  QAction* selBrush;
  QAction* selExclude;
  QAction* selHeal;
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
  /// The loaded file as it was (depth, transparency, grey, CMYK, JPEG
  /// coefficients), so that Save replaces only what changed.
  std::shared_ptr<const imageio::TMasterImage> loadedMaster;
  /// @}

 signals:
  /// An Inpaint run ended: its result applied, or cancelled, failed or
  /// stopped for want of sites (the status line tells which).
  void inpaintFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TInpaintRun;

  /// @name TActionHost: what the actions reach; the rest of it is public
  /// above
  /// @{
  QWidget* HostWidget() override { return this; }
  TPaintView* View() const override { return PaintView; }
  TSelectionTools SelectionTools() const override {
    return {selLasso, selPoly, selEllipse, selBrush, selExclude, selHeal};
  }
  void OpenPicture() override { btnLoadClick(); }
  void RevertToLoaded() override { btnUndoClick(); }
  void Inpaint() override { btnInpaintClick(); }
  void CancelRun() override { btnCancelClick(); }
  void AskLoadSelection() override;
  void AskSaveSelection() override;
  QString AboutBoxText() const override { return AboutText(); }
  bool HasPicture() const override { return bmpWork != nullptr; }
  bool RunGoing() const override;
  bool CanUndo() const override { return history.CanUndo(); }
  bool CanRedo() const override { return history.CanRedo(); }
  bool CanRevert() const override { return stateId != loadedStateId; }
  bool Selecting() const override;
  void EnablePictureButtons(bool enabled) override;
  /// @}

  void BuildControls();
  void BuildStatusControls();
  void BuildRulePanels();
  void BuildWindowParts();
  void BuildStatusBar();
  void UpdateStatusBar();
  /// The option controls with their keys in the settings.
  QList<QWidget*> OptionControls() const;
  void ApplyRuleColours();
  void DescribeControls();
  void FitToScreen();
  /// After a successful load of `path`: a fresh history, the title, the
  /// recent files and the last folder.
  void PictureLoaded(const QString& path);
  /// After a change to the picture shown (`bmpWork`); `before` is what it
  /// replaced.
  void PictureChanged(const TDibBitmap& before);
  /// The same for a change within `part` only, `beforePart` its pixels
  /// before.
  void PictureChanged(const TDibBitmap& beforePart,
                      const TPictureHistory::TRectArea& part);
  /// Brings the view and the result picture in line with `bmpWork` over the
  /// area an undo or redo step rewrote.
  void ShowStep(const TPictureHistory::TRectArea& area);
  void UpdateTitle();
  void RememberFile(const QString& path);
  bool WritePicture(const TFileChoice& choice);
  /// "Nothing is selected" and the like, in the status line's note.
  void SayInStatus(const QString& note);
  /// Puts the note just after the status line's own text.
  void AlignStatusNote();
  std::optional<TFileChoice> RunFileDialog(bool save,
                                           const QStringList& filters);
  QWidget* EncodingControls(QFileDialog& dialog, const QStringList& filters,
                            const TFileChoice& proposed);
  std::unique_ptr<TVaro> MakeEngine();
  void FreeMasks();
  void RequireGridDivision(bool seeds);
  void ReadMarkers(std::vector<SitePoint>& targets,
                   std::vector<SitePoint>& sources) const;
  void AttachSiteHandlers();
  void FinishRun(std::uint64_t serial);
  void StopRun(bool quiet);
  void ShowProgress();
  bool ManySites() const;

  bool centred_ = false;
  bool optionsRestored_ = false;
  /// A name the last save refused, proposed again by the reopened dialog.
  std::optional<TFileChoice> retrySave_;
  /// The encoding chosen for `savedPath`, which File > Save writes again.
  TFileChoice savedChoice_;
  /// Each option control's value at construction (the defaults).
  QHash<QString, QVariant> defaults_;
  std::uint64_t lastStateId_ = 0;
  std::unique_ptr<TInpaintRun> run_;
  /// With many sites, the one whose line and source show; -1 for none.
  int shownSite_ = -1;
  std::uint64_t runSerial_ = 0;
  QTimer* progressTimer_ = nullptr;
  QSpacerItem* statusIndent_ = nullptr;
};
