#pragma once

#include <QObject>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QToolBar;
class TActionHost;

/// Every command of the window as an action, in one place: the menu bar,
/// the tool bar and the keyboard shortcuts (the desktop's standard key
/// sequences where there is one). Made by the window, which it serves
/// through `TActionHost`.
///
/// `Update()` enables each action only when its command can run now; the
/// window calls it whenever that may have changed.
class TActions : public QObject {
  Q_OBJECT

 public:
  explicit TActions(TActionHost& host);

  void Update();
  /// Shows the view's zoom in the tool bar.
  void ShowZoom(double percent);

  QAction* fileOpen;
  QMenu* fileRecent;
  QAction* fileSave;
  QAction* fileSaveAs;
  QAction* fileLoadSelection;
  QAction* fileSaveSelection;
  QAction* fileQuit;

  QAction* editUndo;
  QAction* editRedo;
  QAction* editRevert;
  QAction* editSelectAll;
  QAction* editSelectNone;
  QAction* editInvert;

  QAction* viewZoomIn;
  QAction* viewZoomOut;
  QAction* viewFit;
  QAction* viewActual;
  QAction* viewBefore;
  QAction* viewTintColour;
  QMenu* viewTintOpacity;
  QActionGroup* tintOpacityGroup;
  QAction* viewExclusionColour;
  QAction* viewFullScreen;

  QAction* toolClearExclusion;
  /// `[` and `]`: the brush about a tenth smaller or larger, wherever the
  /// focus is in the window (a list or a button included).
  QAction* toolBrushSmaller;
  QAction* toolBrushLarger;
  QAction* toolResetOptions;
  QAction* helpAbout;

  QAction* runInpaint;
  QAction* runCancel;

  QMenuBar* menuBar;
  QToolBar* toolBar;
  QLabel* zoomLabel;

 private:
  void FillRecentMenu();
  void ChooseTint(bool exclusion);

  TActionHost& host_;
};
