/*
 * Builds every command of the window as a QAction, files the actions into the menu bar and the
 * tool bar, and wires each one to the host or the paint view. Commands that change the picture,
 * the selection or the options go through the host's RunCommand wrapper, while zoom, tint,
 * full-screen and brush-size actions call the view or the form directly. Update sets each action's
 * enabled state from the host's state: whether a run is going, a picture is loaded, undo is
 * possible or selection mode is on. The constructor calls it once, and the view's selection and
 * exclusion signals call it again. The Open Recent submenu is rebuilt from the host's list each
 * time it opens.
 */
#include "actions.h"

#include <QAction>
#include <QColorDialog>
#include <QMessageBox>
#include <algorithm>
#include <cmath>
#include <QActionGroup>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include "actionhost.h"
#include "paintview.h"

namespace {

// Creates an action owned by `parent`, with an object name, an optional theme icon and shortcuts.
// Empty key sequences are dropped, and repeated ones are kept only at their first place. The tool
// tip adds the first remaining shortcut in the platform's notation, so where Save is bound to
// Ctrl+S it reads "Save the picture (Ctrl+S)"; with no shortcut left, the tip alone is used.
QAction* Make(QObject* parent, const char* name, const QString& text,
              const char* themeIcon, QList<QKeySequence> keys,
              const QString& tip) {
  auto* action = new QAction(text, parent);
  action->setObjectName(name);
  // A null name leaves the action without an icon; a name the theme lacks gives a null icon.
  if (themeIcon) action->setIcon(QIcon::fromTheme(themeIcon));
  // Keys bound twice (a standard sequence that equals an extra one) are
  // listed once.
  QList<QKeySequence> unique;
  for (const QKeySequence& k : keys) {
    if (!k.isEmpty() && !unique.contains(k)) unique << k;
  }
  action->setShortcuts(unique);
  action->setStatusTip(tip);
  action->setToolTip(unique.isEmpty()
                         ? tip
                         : QString("%1 (%2)").arg(
                               tip, unique.first().toString(
                                        QKeySequence::NativeText)));
  return action;
}

// The platform's bindings for a standard key, which may be an empty list. Several callers append
// an explicit sequence for that reason, and Make drops it when it repeats a standard one.
QList<QKeySequence> Std(QKeySequence::StandardKey key) {
  return QKeySequence::keyBindings(key);
}

}  // namespace

// The object is a child of the host widget, so it goes with the window. `host_` and the lambdas
// below hold the host by reference, so the host must outlive this object.
TActions::TActions(TActionHost& host)
    : QObject(host.HostWidget()), host_(host) {
  QWidget& form = *host.HostWidget();
  TPaintView* view = host.View();
  // A copy of the host's selection-tool actions, used for the Tools menu, the tool bar, the
  // one-letter keys and Update.
  const TActionHost::TSelectionTools sel = host.SelectionTools();

  fileOpen = Make(this, "actOpen", "&Open...", "document-open",
                  Std(QKeySequence::Open), "Open a picture");
  fileSave = Make(this, "actSave", "&Save", "document-save",
                  Std(QKeySequence::Save), "Save the picture");
  fileSaveAs = Make(this, "actSaveAs", "Save &As...", "document-save-as",
                    Std(QKeySequence::SaveAs) << QKeySequence("Ctrl+Shift+S"),
                    "Save the picture under a new name");
  fileLoadSelection =
      Make(this, "actLoadSelection", "&Load Selection...", nullptr, {},
           "Select the non-zero pixels of a grey image (as velmora-cli's "
           "--mask)");
  fileSaveSelection =
      Make(this, "actSaveSelection", "Save Se&lection...", nullptr, {},
           "Write the selection as a black and white image (white selected), "
           "for velmora-cli's --mask");
  fileQuit = Make(this, "actQuit", "&Quit", "application-exit",
                  Std(QKeySequence::Quit) << QKeySequence("Ctrl+Q"),
                  "Close the window");

  // Not plain "Undo": the column's Undo button goes back to the picture as
  // loaded, this steps back one change.
  editUndo = Make(this, "actUndo", "&Undo Last Change", "edit-undo",
                  Std(QKeySequence::Undo), "Step back one change");
  editRedo = Make(this, "actRedo", "&Redo", "edit-redo",
                  Std(QKeySequence::Redo) << QKeySequence("Ctrl+Shift+Z")
                                          << QKeySequence("Ctrl+Y"),
                  "Step forward again");
  editRevert = Make(this, "actRevert", "Re&vert to loaded picture",
                    "document-revert", {},
                    "Back to the picture as it was loaded (the Undo button)");
  editSelectAll = Make(this, "actSelectAll", "Select &All", "edit-select-all",
                       Std(QKeySequence::SelectAll), "Select the whole picture");
  editSelectNone = Make(this, "actSelectNone", "Select &None", nullptr,
                        Std(QKeySequence::Deselect)
                            << QKeySequence("Ctrl+Shift+A"),
                        "Drop the selection");
  editInvert = Make(this, "actInvert", "&Invert Selection", nullptr,
                    {QKeySequence("Ctrl+I")},
                    "Select what is not selected, and the other way round");

  viewZoomIn = Make(this, "actZoomIn", "Zoom &In", "zoom-in",
                    Std(QKeySequence::ZoomIn) << QKeySequence("Ctrl+="),
                    "Zoom in");
  viewZoomOut = Make(this, "actZoomOut", "Zoom &Out", "zoom-out",
                     Std(QKeySequence::ZoomOut) << QKeySequence("Ctrl+-"),
                     "Zoom out");
  viewFit = Make(this, "actFit", "&Fit in Window", "zoom-fit-best",
                 {QKeySequence("Ctrl+0")}, "Show the whole picture");
  viewActual = Make(this, "actActual", "&100 %", "zoom-original",
                    {QKeySequence("Ctrl+1")},
                    "One picture pixel per screen pixel");

  // Checkable: its toggled signal, not triggered, drives the before view, so the check mark and
  // the view agree.
  viewBefore = Make(this, "actBefore", "Compare with &Before (hold \\)", nullptr,
                    {}, "Show the picture as loaded; hold the backslash key "
                        "to look, release to see the result");
  viewBefore->setCheckable(true);
  viewTintColour = Make(this, "actTintColour", "Selection &Tint Colour...",
                        nullptr, {}, "Colour of the selection's tint");
  viewExclusionColour =
      Make(this, "actExclusionColour", "&Do-Not-Copy Colour...", nullptr, {},
           "Colour of the areas marked not to copy from");
  viewFullScreen = Make(this, "actFullScreen", "F&ull Screen", "view-fullscreen",
                        Std(QKeySequence::FullScreen) << QKeySequence("F11"),
                        "Fill the screen with the window");
  viewFullScreen->setCheckable(true);
  toolClearExclusion =
      Make(this, "actClearExclusion", "C&lear Do-Not-Copy Areas", nullptr, {},
           "Remove every mark of the do-not-copy brush");
  toolBrushSmaller = Make(this, "actBrushSmaller", "Brush &Smaller", nullptr,
                          {QKeySequence(Qt::Key_BracketLeft)},
                          "Make the brush about a tenth smaller");
  toolBrushLarger = Make(this, "actBrushLarger", "Brush &Larger", nullptr,
                         {QKeySequence(Qt::Key_BracketRight)},
                         "Make the brush about a tenth larger");
  toolResetOptions =
      Make(this, "actResetOptions", "&Reset Options to Defaults...", nullptr, {},
           "Every option in the column back to its default");
  helpAbout = Make(this, "actAbout", "&About Velmora", "help-about", {},
                   "The version and the libraries used, with their licences");

  // Two keys, because Qt treats Return and the keypad's Enter as different keys.
  runInpaint = Make(this, "actInpaint", "&Inpaint", nullptr,
                    {QKeySequence("Ctrl+Return"), QKeySequence("Ctrl+Enter")},
                    "Fill the selection from its surroundings");
  // Escape is live only while a run is going, because Update enables this action only then.
  runCancel = Make(this, "actCancel", "&Cancel", "process-stop",
                   {QKeySequence(Qt::Key_Escape)}, "Stop the running inpaint");

  // Menus.
  menuBar = new QMenuBar(&form);
  menuBar->setObjectName("menuBar");
  QMenu* file = menuBar->addMenu("&File");
  file->setObjectName("menuFile");
  file->addAction(fileOpen);
  // FillRecentMenu fills this submenu at the end of the constructor and again on each aboutToShow.
  fileRecent = file->addMenu("Open &Recent");
  fileRecent->setObjectName("menuRecent");
  file->addSeparator();
  file->addAction(fileSave);
  file->addAction(fileSaveAs);
  file->addSeparator();
  file->addAction(fileLoadSelection);
  file->addAction(fileSaveSelection);
  file->addSeparator();
  file->addAction(fileQuit);
  QMenu* edit = menuBar->addMenu("&Edit");
  edit->setObjectName("menuEdit");
  edit->addAction(editUndo);
  edit->addAction(editRedo);
  edit->addAction(editRevert);
  edit->addSeparator();
  edit->addAction(editSelectAll);
  edit->addAction(editSelectNone);
  edit->addAction(editInvert);
  QMenu* viewMenu = menuBar->addMenu("&View");
  viewMenu->setObjectName("menuView");
  viewMenu->addAction(viewZoomIn);
  viewMenu->addAction(viewZoomOut);
  viewMenu->addAction(viewFit);
  viewMenu->addAction(viewActual);
  viewMenu->addSeparator();
  viewMenu->addAction(viewBefore);
  viewMenu->addAction(viewTintColour);
  viewTintOpacity = viewMenu->addMenu("Selection Tint &Opacity");
  viewTintOpacity->setObjectName("menuTintOpacity");
  // An action group is exclusive by default, so only one opacity item shows checked. Its triggered
  // signal sets the opacity, and the menu's aboutToShow checks the item that matches the view.
  tintOpacityGroup = new QActionGroup(this);
  // Each item's data holds its percentage, which is read back when the item is triggered and when
  // the menu opens.
  for (int percent : {0, 20, 35, 50, 75}) {
    QAction* item = viewTintOpacity->addAction(
        percent == 0 ? QString("None (outline only)")
                     : QString("%1 %").arg(percent));
    item->setObjectName(QString("actTintOpacity%1").arg(percent));
    item->setCheckable(true);
    item->setData(percent);
    tintOpacityGroup->addAction(item);
  }
  viewMenu->addAction(viewExclusionColour);
  viewMenu->addSeparator();
  viewMenu->addAction(viewFullScreen);
  // The same actions as the view's pop-up menu, so the two agree.
  QMenu* tools = menuBar->addMenu("&Tools");
  tools->setObjectName("menuTools");
  // These are the same action objects, not copies, so enabling or checking one shows everywhere it
  // appears.
  tools->addActions(sel.All());
  tools->addAction(toolClearExclusion);
  tools->addAction(toolBrushSmaller);
  tools->addAction(toolBrushLarger);
  tools->addSeparator();
  tools->addAction(runInpaint);
  tools->addAction(runCancel);
  tools->addSeparator();
  tools->addAction(toolResetOptions);
  QMenu* help = menuBar->addMenu("&Help");
  help->setObjectName("menuHelp");
  help->addAction(helpAbout);

  // Tool keys, as in other editors: one letter each.
  const std::pair<QAction*, const char*> toolKeys[] = {
      {sel.lasso, "L"}, {sel.poly, "P"}, {sel.ellipse, "E"},
      {sel.brush, "B"}, {sel.exclude, "D"}, {sel.heal, "H"}};
  // Tool buttons show the icon text, and this tool bar puts that text beside the icon.
  sel.exclude->setIconText("Do Not Copy");
  // The tool actions come from the host, not from Make, so their key and tool tip are set here: an
  // action with the text Brush gets the tip "Brush (B)".
  for (const auto& [tool, key] : toolKeys) {
    tool->setShortcut(QKeySequence(key));
    tool->setToolTip(QString("%1 (%2)").arg(tool->text(), key));
  }

  // Tool bar: files, history, the selection tools and the zoom.
  toolBar = new QToolBar("Tools", &form);
  toolBar->setObjectName("toolBar");
  toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolBar->addAction(fileOpen);
  toolBar->addAction(fileSave);
  toolBar->addSeparator();
  toolBar->addAction(editUndo);
  toolBar->addAction(editRedo);
  toolBar->addSeparator();
  toolBar->addActions(sel.All());
  toolBar->addSeparator();
  toolBar->addAction(viewZoomOut);
  toolBar->addAction(viewZoomIn);
  toolBar->addAction(viewFit);
  toolBar->addAction(viewActual);
  // The label is a child of the tool bar. ShowZoom writes its text, here for the starting zoom and
  // later on each ZoomChanged.
  zoomLabel = new QLabel(toolBar);
  zoomLabel->setObjectName("zoomLabel");
  zoomLabel->setAccessibleName("Zoom");
  zoomLabel->setToolTip("Zoom of the picture: Ctrl+wheel, Ctrl++, Ctrl+-");
  zoomLabel->setContentsMargins(8, 0, 8, 0);
  toolBar->addWidget(zoomLabel);
  ShowZoom(view->Zoom());

  // Shortcuts work wherever the focus is in the window.
  form.addActions({fileOpen, fileSave, fileSaveAs, fileQuit, editUndo,
                   editRedo, editRevert, editSelectAll, editSelectNone,
                   editInvert, viewZoomIn, viewZoomOut, viewFit, viewActual,
                   viewFullScreen, runInpaint, runCancel, sel.lasso,
                   sel.poly, sel.ellipse, sel.brush, sel.exclude, sel.heal,
                   toolBrushSmaller, toolBrushLarger});

  // Wraps a callable so that the action hands it to host.RunCommand instead of calling it. The
  // inner lambda holds its own copy of `f`, and it holds the host by reference.
  const auto command = [&host](auto&& f) {
    return [&host, f] { host.RunCommand(f); };
  };
  connect(fileOpen, &QAction::triggered, this,
          command([&host] { host.OpenPicture(); }));
  connect(fileSave, &QAction::triggered, this,
          command([&host] { host.SavePicture(); }));
  connect(fileSaveAs, &QAction::triggered, this,
          command([&host] { host.SavePictureAs(); }));
  // Quit goes through QWidget::close, so the form receives a close event like any other close.
  connect(fileQuit, &QAction::triggered, &form, &QWidget::close);
  connect(editUndo, &QAction::triggered, this,
          command([&host] { host.UndoStep(); }));
  connect(editRedo, &QAction::triggered, this,
          command([&host] { host.RedoStep(); }));
  connect(editRevert, &QAction::triggered, this,
          command([&host] { host.RevertToLoaded(); }));
  connect(editSelectAll, &QAction::triggered, this,
          command([view] { view->SelectAll(); }));
  connect(editSelectNone, &QAction::triggered, this,
          command([view] { view->DeSelect(); }));
  connect(editInvert, &QAction::triggered, this,
          command([view] { view->InvertSelection(); }));
  // The zoom actions are connected straight to the view, without RunCommand.
  connect(viewZoomIn, &QAction::triggered, view, &TPaintView::ZoomIn);
  connect(viewZoomOut, &QAction::triggered, view, &TPaintView::ZoomOut);
  connect(viewFit, &QAction::triggered, view, &TPaintView::ZoomToFit);
  // The anchor is the viewport rectangle's centre in viewport coordinates; for an 800 by 600
  // viewport that is (400, 300).
  connect(viewActual, &QAction::triggered, view, [view] {
    view->ZoomAt(100, QRectF(view->viewport()->rect()).center());
  });
  connect(fileLoadSelection, &QAction::triggered, this,
          command([&host] { host.AskLoadSelection(); }));
  connect(fileSaveSelection, &QAction::triggered, this,
          command([&host] { host.AskSaveSelection(); }));
  // toggled carries the new check state, so ShowBefore gets true on checking and false on
  // unchecking, also when setChecked is called from code.
  connect(viewBefore, &QAction::toggled, this,
          [&host](bool on) { host.ShowBefore(on); });
  connect(viewTintColour, &QAction::triggered, this,
          [this] { ChooseTint(false); });
  connect(viewExclusionColour, &QAction::triggered, this,
          [this] { ChooseTint(true); });
  // Only the opacity changes; the current colour is passed back unchanged. An item holding 35 sets
  // 0.35.
  connect(tintOpacityGroup, &QActionGroup::triggered, this,
          [view](QAction* item) {
            view->SetSelectionTint(view->SelectionTint(),
                                   item->data().toInt() / 100.0);
          });
  // The opacity is rounded to whole percent before the comparison, so a stored 0.3499 still checks
  // the 35 % item.
  connect(viewTintOpacity, &QMenu::aboutToShow, this, [this, view] {
    for (QAction* item : tintOpacityGroup->actions()) {
      item->setChecked(std::lround(view->SelectionTintOpacity() * 100) ==
                       item->data().toInt());
    }
  });
  // Only the full-screen flag is added or removed, so other window-state bits such as maximised
  // are kept.
  connect(viewFullScreen, &QAction::toggled, &form, [&form](bool on) {
    form.setWindowState(on ? form.windowState() | Qt::WindowFullScreen
                           : form.windowState() & ~Qt::WindowFullScreen);
  });
  connect(toolClearExclusion, &QAction::triggered, view,
          &TPaintView::ClearExclusion);
  // One loop connects both brush actions; `larger` picks the sign of the step.
  for (QAction* brush : {toolBrushSmaller, toolBrushLarger}) {
    const bool larger = brush == toolBrushLarger;
    connect(brush, &QAction::triggered, view, [view, larger] {
      // About a tenth per press, at least one pixel.
      const int step = std::max(1, view->BrushSize() / 10);
      // Integer division: a size of 45 gives a step of 4 (45 to 49 or 41), and any size under 20
      // gives a step of 1.
      view->SetBrushSize(view->BrushSize() + (larger ? step : -step));
    });
  }
  // This command goes through RunCommand like the other changing commands. The box is modal and
  // Cancel is its default button, so pressing Enter keeps the options.
  connect(toolResetOptions, &QAction::triggered, this, command([&host, &form] {
            // Every option set by hand would go at once: asked first.
            QMessageBox box(QMessageBox::Question, "Velmora",
                            "Reset every option to its default?",
                            QMessageBox::Reset | QMessageBox::Cancel, &form);
            box.setObjectName("resetQuestion");
            box.setInformativeText(
                "The options in the column and the automaton rule go back "
                "to what they were at the first start.");
            box.setDefaultButton(QMessageBox::Cancel);
            if (box.exec() == QMessageBox::Reset) host.ResetOptions();
          }));
  // Not wrapped in RunCommand. The host's text is shown as rich text in a modal box.
  connect(helpAbout, &QAction::triggered, this, [&host, &form] {
    QMessageBox box(QMessageBox::Information, "About Velmora",
                    host.AboutBoxText(), QMessageBox::Ok, &form);
    box.setObjectName("aboutBox");
    box.setTextFormat(Qt::RichText);
    box.exec();
  });
  // A change of the do-not-copy marks or of the selection re-runs Update, which enables Clear
  // Do-Not-Copy Areas and Select None.
  connect(view, &TPaintView::ExclusionChanged, this, &TActions::Update);
  connect(runInpaint, &QAction::triggered, this,
          command([&host] { host.Inpaint(); }));
  connect(runCancel, &QAction::triggered, this,
          command([&host] { host.CancelRun(); }));
  connect(fileRecent, &QMenu::aboutToShow, this, [this] { FillRecentMenu(); });
  connect(view, &TPaintView::ZoomChanged, this, &TActions::ShowZoom);
  connect(view, &TPaintView::SelectionChanged, this, &TActions::Update);
  FillRecentMenu();
  // Update comes after FillRecentMenu, so its check for a running job decides whether Open Recent
  // is enabled.
  Update();
}

void TActions::ShowZoom(double percent) {
  zoomLabel->setText(QString("Zoom %1 %").arg(
      percent >= 10 ? QString::number(percent, 'f', 0)
                    : QString::number(percent, 'f', 1)));
}

// Rebuilds the submenu from the host's list. clear() deletes the old items, which the menu owns,
// and their connections go with them. Each entry shows the file name and carries the full path as
// its tips and data. An empty list disables the submenu.
void TActions::FillRecentMenu() {
  fileRecent->clear();
  const QStringList files = host_.RecentFiles();
  for (const QString& path : files) {
    QAction* item = fileRecent->addAction(QFileInfo(path).fileName());
    item->setToolTip(path);
    item->setStatusTip(path);
    item->setData(path);
    // `path` is captured by value, so each item loads its own file however the list changes later.
    connect(item, &QAction::triggered, this, [this, path] {
      host_.RunCommand([this, path] { host_.LoadPicture(path); });
    });
  }
  fileRecent->setEnabled(!files.isEmpty());
}

// `idle` means a picture is loaded and no run is going. Most editing commands need `idle`, Open
// needs only that no run is going, zoom needs only a picture, and Cancel needs a run.
void TActions::Update() {
  const bool running = host_.RunGoing();
  const bool picture = host_.HasPicture();
  const bool idle = picture && !running;
  TPaintView* view = host_.View();
  fileOpen->setEnabled(!running);
  fileRecent->setEnabled(!running && !host_.RecentFiles().isEmpty());
  fileSave->setEnabled(idle);
  fileSaveAs->setEnabled(idle);
  editUndo->setEnabled(idle && host_.CanUndo());
  editRedo->setEnabled(idle && host_.CanRedo());
  editRevert->setEnabled(idle && host_.CanRevert());
  editSelectAll->setEnabled(idle);
  editSelectNone->setEnabled(idle && view->Selected());
  editInvert->setEnabled(idle);
  // The loop enables all four zoom actions first, and the next two lines then narrow zoom in and
  // zoom out by the view's limits. The other order would undo the limits.
  for (QAction* zoom : {viewZoomIn, viewZoomOut, viewFit, viewActual}) {
    zoom->setEnabled(picture);
  }
  viewZoomIn->setEnabled(picture && view->Zoom() < TPaintView::MaxZoom());
  viewZoomOut->setEnabled(picture && view->Zoom() > TPaintView::MinZoom());
  runInpaint->setEnabled(idle);
  runCancel->setEnabled(running);
  fileLoadSelection->setEnabled(idle);
  fileSaveSelection->setEnabled(idle);
  viewBefore->setEnabled(idle);
  toolClearExclusion->setEnabled(idle && view->HasExclusion());
  // The host enables its own picture buttons from the same flag.
  host_.EnablePictureButtons(picture);
  // The selection tools belong to selection mode, which the site display
  // and a run suspend (the view then has no pop-up menu).
  const bool selecting = host_.Selecting();
  // A loaded picture is not required here: no run and selection mode are enough.
  for (QAction* tool : host_.SelectionTools().All()) {
    tool->setEnabled(!running && selecting);
  }
}

// Opens a colour dialog that starts at the current colour of either the do-not-copy areas or the
// selection tint. A cancelled dialog returns an invalid colour and changes nothing; for the
// selection, the current opacity is kept.
void TActions::ChooseTint(bool exclusion) {
  TPaintView* view = host_.View();
  const QColor colour = QColorDialog::getColor(
      exclusion ? view->ExclusionTint() : view->SelectionTint(),
      host_.HostWidget(),
      exclusion ? "Do-Not-Copy Colour" : "Selection Tint Colour");
  if (!colour.isValid()) return;
  if (exclusion) {
    view->SetExclusionTint(colour);
  } else {
    view->SetSelectionTint(colour, view->SelectionTintOpacity());
  }
}
