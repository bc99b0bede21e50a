#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QWidget;
class TPaintView;

/// What the window's actions (TActions) need from the window that owns
/// them: its commands, the state that decides which of them can run now,
/// the view and the selection tools. The actions know the window only
/// through this, so that the window's files and the actions' do not
/// depend on each other both ways.
class TActionHost {
 public:
  /// The selection tools, shared with the view's pop-up menu.
  struct TSelectionTools {
    QAction* lasso;
    QAction* poly;
    QAction* ellipse;
    QAction* brush;
    QAction* exclude;
    QAction* heal;
    /// In menu and tool bar order.
    QList<QAction*> All() const {
      return {lasso, poly, ellipse, brush, exclude, heal};
    }
  };

  /// The window itself: parent of the actions, the menu and tool bars and
  /// their dialogs; the shortcuts are added to it.
  virtual QWidget* HostWidget() = 0;
  virtual TPaintView* View() const = 0;
  virtual TSelectionTools SelectionTools() const = 0;

  /// Runs a command, showing any error it raises instead of letting it
  /// reach the event loop.
  virtual void RunCommand(const std::function<void()>& command) = 0;

  /// @name Commands
  /// @{
  /// Asks for a picture and loads it.
  virtual void OpenPicture() = 0;
  virtual bool LoadPicture(const QString& path) = 0;
  virtual bool SavePicture() = 0;
  virtual bool SavePictureAs() = 0;
  virtual void UndoStep() = 0;
  virtual void RedoStep() = 0;
  /// Back to the picture as loaded (the column's Undo button).
  virtual void RevertToLoaded() = 0;
  virtual void Inpaint() = 0;
  virtual void CancelRun() = 0;
  /// Ask for a file, then load or save the selection; nothing happens when
  /// the dialog is cancelled.
  virtual void AskLoadSelection() = 0;
  virtual void AskSaveSelection() = 0;
  virtual void ShowBefore(bool on) = 0;
  virtual void ResetOptions() = 0;
  /// Help > About's text (rich text).
  virtual QString AboutBoxText() const = 0;
  /// Most recent first.
  virtual QStringList RecentFiles() const = 0;
  /// @}

  /// @name State read when the actions' enabled states are updated
  /// @{
  virtual bool HasPicture() const = 0;
  /// A run is going, or about to: the column is disabled from before the
  /// run is registered.
  virtual bool RunGoing() const = 0;
  virtual bool CanUndo() const = 0;
  virtual bool CanRedo() const = 0;
  /// The picture shown is not the one as loaded.
  virtual bool CanRevert() const = 0;
  /// Selection mode, with the view's pop-up menu: the site display and a
  /// run suspend it.
  virtual bool Selecting() const = 0;
  /// The column's commands that need a picture say so by being disabled.
  virtual void EnablePictureButtons(bool enabled) = 0;
  /// @}

 protected:
  ~TActionHost() = default;
};
