// The window around the design client area: menu and tool bars, the undo
// history, the question about unsaved work, drag and drop, recent files
// and the last folder, and the window's size on small screens.
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QAbstractSpinBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QLocale>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "actions.h"
#include "imagefile.h"
#include "unit1.h"

// The icons are compiled into this static library; nothing else refers
// to them, so they are registered by hand.
static void InitIconResources() { Q_INIT_RESOURCE(velmora); }

namespace {

// RememberFile keeps at most this many recent files and drops the oldest past the limit.
constexpr int kRecentFiles = 10;
const char kRecentKey[] = "files/recent";
const char kFolderKey[] = "files/lastFolder";


// The window manager's title bar and borders before the window is mapped
// (they are known only afterwards).
constexpr int kFrameGuessWidth = 8;
// FitToScreen uses these when the frame size it measures is still empty.
constexpr int kFrameGuessHeight = 40;

}  // namespace

// The icon resources are registered before the icon files are read. The actions are created before
// the status bar and before the connections that refresh them. The layout ends up with the menu
// bar, the tool bar at index 0 above the rest, and the status bar last.
void TForm1::BuildWindowParts() {
  InitIconResources();
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QString(":/icons/velmora-%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);
  setAcceptDrops(true);
  // Drops are the window's; the view would swallow them.
  PaintView->setAcceptDrops(false);
  PaintView->viewport()->setAcceptDrops(false);
  PaintView->SetEmptyText(
      "Open a picture to begin: File > Open (Ctrl+O), or drop an image "
      "file here.\n\nThen draw around the object to remove, or paint over "
      "it with the brush (B), and press Inpaint (Ctrl+Return). Dust and "
      "small spots: paint over them with the heal brush (H), each stroke is "
      "filled as you let go.\n\n"
      "\"Best match\" in \"Seeding\" gives the most complete fill.");

  actions = new TActions(*this);
  // static_cast does no check, so the form must already have a QVBoxLayout when this runs.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  layout->setMenuBar(actions->menuBar);
  layout->insertWidget(0, actions->toolBar);
  BuildStatusBar();
  layout->addWidget(statusBar, 0);

  // A run disables the column, and enables it again when it ends.
  Panel1->installEventFilter(this);
  connect(this, &TForm1::inpaintFinished, actions, &TActions::Update);
  connect(PaintView, &TPaintView::ZoomChanged, actions, &TActions::Update);
}

// True when the engine reports a run, or when the column is disabled; the column goes off before
// the run is registered, so the gap between the two is covered.
bool TForm1::RunGoing() const {
  // The column is disabled for exactly the time of a run, from before the
  // run is registered.
  return InpaintRunning() || !Panel1->isEnabled();
}

bool TForm1::Selecting() const {
  // Selecting is judged by which popup menu the view holds; ShowSites, for example, clears the
  // popup menu.
  return PaintView->PopupMenu() == popSelection;
}

void TForm1::EnablePictureButtons(bool enabled) {
  btnSave->setEnabled(enabled);
  btnInpaint->setEnabled(enabled);
  btnUndo->setEnabled(enabled);
}

// The filter repaints the status note's alignment when panStatus paints, refreshes the actions
// when the column's enabled state changes, and handles the key cases below for widgets of this
// window only.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panStatus && event->type() == QEvent::Paint) AlignStatusNote();
  if (watched == Panel1 && event->type() == QEvent::EnabledChange && actions) {
    actions->Update();
  }
  // A spin box's text field claims every printable key before shortcuts
  // see it; it cannot take a bracket, so `[` and `]` stay the brush's.
  if (event->type() == QEvent::ShortcutOverride) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    auto* widget = qobject_cast<QWidget*>(watched);
    if ((key == Qt::Key_BracketLeft || key == Qt::Key_BracketRight) && widget &&
        widget->window() == this &&
        (qobject_cast<QAbstractSpinBox*>(widget) ||
         qobject_cast<QAbstractSpinBox*>(widget->parentWidget()))) {
      // Ignoring a ShortcutOverride tells Qt that the widget does not want the key, so the
      // shortcut fires. Returning true keeps the spin box from seeing the override at all. The
      // parentWidget test covers the text field inside a spin box.
      event->ignore();
      return true;
    }
  }
  // A backslash press shows the before picture and its release hides it, so the view compares only
  // while the key is held.
  if ((event->type() == QEvent::KeyPress ||
       event->type() == QEvent::KeyRelease) &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backslash) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Auto-repeats are skipped, so holding the key does not show the before picture over and
      // over; they are still consumed by the return below.
      if (!key->isAutoRepeat())
        RunCommand([this, key] { ShowBefore(key->type() == QEvent::KeyPress); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QRect TForm1::ClientRect() const {
  // Spans the full window width and the vertical extent of Panel5.
  return QRect(QPoint(0, Panel5->geometry().top()),
               QPoint(width() - 1, Panel5->geometry().bottom()));
}

int TForm1::BarsHeight() const {
  // The status bar is counted only once it exists, because BarsHeight can run before
  // BuildStatusBar.
  return actions->menuBar->sizeHint().height() +
         actions->toolBar->sizeHint().height() +
         (statusBar ? statusBar->sizeHint().height() : 0);
}

// ---- Status bar -------------------------------------------------------------

void TForm1::BuildStatusBar() {
  statusBar = new QStatusBar(this);
  statusBar->setObjectName("statusBar");
  statusBar->setSizeGripEnabled(false);
  // Each label's tooltip is also its accessible name. The labels are permanent widgets, so
  // showMessage text does not hide them.
  const auto add = [this](const char* name, const QString& tip) {
    auto* label = new QLabel(statusBar);
    label->setObjectName(name);
    label->setToolTip(tip);
    label->setAccessibleName(tip);
    statusBar->addPermanentWidget(label);
    return label;
  };
  labPointer = add("labPointer", "Picture pixel under the pointer");
  labPictureSize = add("labPictureSize", "Size of the picture");
  labSelectionSize = add("labSelectionSize", "Size of the selection");
  labZoom = add("labZoom", "Zoom");
  connect(PaintView, &TPaintView::PointerMoved, this, [this](QPoint pixel) {
    // A negative x means the pointer is off the picture, and the label is then emptied.
    labPointer->setText(pixel.x() < 0 ? QString()
                                      : QString("%1, %2").arg(pixel.x()).arg(
                                            pixel.y()));
  });
  connect(PaintView, &TPaintView::SelectionChanged, this,
          [this] { UpdateStatusBar(); });
  connect(PaintView, &TPaintView::ExclusionChanged, this,
          [this] { UpdateStatusBar(); });
  connect(PaintView, &TPaintView::ZoomChanged, this,
          [this] { UpdateStatusBar(); });
  UpdateStatusBar();
}

// Picture size and zoom are blank without a picture. The pixel count uses the locale's grouping,
// as in "12,345". A zoom of 150 shows as "150 %", and 8.46 as "8.5 %".
void TForm1::UpdateStatusBar() {
  if (!statusBar) return;
  const TPaintView& view = *PaintView;
  const QLocale locale;
  labPictureSize->setText(
      view.HasPicture() ? QString("%1 x %2 pixels")
                              .arg(view.IEBitmap().GetWidth())
                              .arg(view.IEBitmap().GetHeight())
                        : QString());
  QString selection;
  if (view.Selected()) {
    const QRect box = view.SelectionBoundingBox();
    selection = QString("Selected: %1 pixels (%2 x %3)")
                    .arg(locale.toString(view.SelectedPixels()))
                    .arg(box.width())
                    .arg(box.height());
  } else if (view.HasPicture()) {
    selection = "Nothing selected";
  }
  if (view.HasExclusion()) selection += "; do-not-copy areas marked";
  labSelectionSize->setText(selection);
  const double z = view.Zoom();
  labZoom->setText(view.HasPicture()
                       ? QString("%1 %").arg(z >= 10 ? QString::number(z, 'f', 0)
                                                     : QString::number(z, 'f', 1))
                       : QString());
}

QSize TForm1::FittedSize(QSize wanted, QSize available, QSize frame) {
  // Wanted 1600 x 1000 on an available 1366 x 728 with a frame of 8 x 40 gives 1358 x 688. The
  // result is never below 1 x 1, even when the frame is larger than the screen.
  return wanted.boundedTo(available - frame).expandedTo(QSize(1, 1));
}

void TForm1::FitToScreen() {
  QScreen* s = screen();
  if (!s) return;
  QSize frame = frameGeometry().size() - size();
  // Before the window is mapped, frameGeometry equals geometry, so the difference is empty and the
  // guess is used.
  if (frame.isEmpty()) frame = QSize(kFrameGuessWidth, kFrameGuessHeight);
  const QSize fitted =
      FittedSize(size(), s->availableGeometry().size(), frame);
  // The resize never goes below minimumSizeHint, so a window can still end up larger than the
  // screen.
  if (fitted != size()) resize(fitted.expandedTo(minimumSizeHint()));
}

// ---- History ----------------------------------------------------------------

void TForm1::PictureChanged(const TDibBitmap& before) {
  PictureChanged(before, {0, 0, before.GetWidth(), before.GetHeight()});
}

void TForm1::PictureChanged(const TDibBitmap& beforePart,
                            const TPictureHistory::TRectArea& part) {
  // Ids only grow, and each change gets a new one. Undoing to an earlier state restores that
  // state's id, so the title loses its modified mark when the id equals savedStateId again.
  const std::uint64_t next = ++lastStateId_;
  // The history is given both the id before the change and the id after it.
  history.PushPart(beforePart, part, stateId, *bmpWork, next);
  stateId = next;
  UpdateTitle();
  if (actions) actions->Update();
}

// The work picture holds the state to show; the view and the result follow
// it where the step changed them.
void TForm1::ShowStep(const TPictureHistory::TRectArea& area) {
  ShowBefore(false);
  // The last run's status and note are about another picture state.
  panStatus->setText(QString());
  labStatusNote->clear();
  if (!area.Empty()) {
    // The changed area is copied into both the view's bitmap and the result; an empty area leaves
    // both as they are.
    bmpWork->CopyRectTo(PaintView->IEBitmap(), area.x, area.y, area.x, area.y,
                        area.width, area.height);
    bmpWork->CopyRectTo(*bmpResult, area.x, area.y, area.x, area.y,
                        area.width, area.height);
    PaintView->UpdateArea(QRect(area.x, area.y, area.width, area.height));
  }
  UpdateTitle();
  actions->Update();
}

void TForm1::UndoStep() {
  if (!bmpWork || InpaintRunning() || !history.CanUndo()) return;
  TPictureHistory::TRectArea area;
  // The history writes the restored state into bmpWork and reports the area it changed.
  stateId = history.Undo(*bmpWork, &area);
  ShowStep(area);
}

void TForm1::RedoStep() {
  if (!bmpWork || InpaintRunning() || !history.CanRedo()) return;
  TPictureHistory::TRectArea area;
  stateId = history.Redo(*bmpWork, &area);
  ShowStep(area);
}

// ---- Title and unsaved work -------------------------------------------------

void TForm1::UpdateTitle() {
  // With no file loaded, the title carries no name and no modified mark.
  if (loadedPath.isEmpty()) {
    setWindowTitle("Velmora");
    setWindowModified(false);
    return;
  }
  const QString shown = savedPath.isEmpty() ? loadedPath : savedPath;
  // "[*]" is where Qt shows the modified mark that setWindowModified turns on.
  setWindowTitle(QFileInfo(shown).fileName() + "[*] - Velmora");
  setWindowModified(stateId != savedStateId);
}

bool TForm1::MaybeSave() {
  // True means go on (close, open another file); false means stop. Nothing has changed since the
  // last save, or there is no picture, so no question is asked.
  if (!bmpWork || stateId == savedStateId) return true;
  // Back at the picture as loaded, its file still holds it, unless a save
  // went over that file: then there is nothing to lose.
  if (stateId == loadedStateId &&
      (savedPath.isEmpty() || QFileInfo(savedPath) != QFileInfo(loadedPath)))
    return true;
  QMessageBox box(QMessageBox::Warning, "Velmora",
                  QString("Save the changes to \"%1\"?")
                      .arg(QFileInfo(savedPath.isEmpty() ? loadedPath
                                                         : savedPath)
                               .fileName()),
                  QMessageBox::Save | QMessageBox::Discard |
                      QMessageBox::Cancel,
                  this);
  box.setObjectName("unsavedQuestion");
  box.setInformativeText("The changes to the picture are lost unless you save them.");
  box.setDefaultButton(QMessageBox::Save);
  // Save returns what SavePicture returns, and a thrown error is shown and turned into false.
  // Cancel, or closing the box, gives false.
  switch (box.exec()) {
    case QMessageBox::Save:
      try {
        return SavePicture();
      } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
        return false;
      }
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

void TForm1::PictureLoaded(const QString& path) {
  ShowBefore(false);
  loadedPath = QFileInfo(path).absoluteFilePath();
  savedPath.clear();
  savedChoice_ = TFileChoice{};
  history.Clear();
  // All three ids share one fresh value, so the new picture counts as saved and as loaded, and ids
  // from the last picture cannot match it.
  stateId = savedStateId = loadedStateId = ++lastStateId_;
  RememberFile(loadedPath);
  UpdateTitle();
  // A picture larger than the view is shown whole.
  const QSize room = PaintView->maximumViewportSize();
  const double ratio = PaintView->devicePixelRatioF();
  // The picture's pixels are compared in device pixels: a viewport 800 wide at a ratio of 2 holds
  // 1600, so only a wider picture is zoomed to fit.
  if (PaintView->IEBitmap().GetWidth() > room.width() * ratio ||
      PaintView->IEBitmap().GetHeight() > room.height() * ratio) {
    PaintView->ZoomToFit();
  }
  // Where the pointer was is a pixel of the last picture.
  labPointer->clear();
  UpdateStatusBar();
  if (actions) actions->Update();
}

void TForm1::SayInStatus(const QString& note) { labStatusNote->setText(note); }

// ---- Files ------------------------------------------------------------------

void TForm1::RememberFile(const QString& path) {
  QSettings settings = Settings();
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList recent = settings.value(kRecentKey).toStringList();
  // Removing the path first, then prepending it, moves a reopened file to the front instead of
  // listing it twice.
  recent.removeAll(absolute);
  recent.prepend(absolute);
  while (recent.size() > kRecentFiles) recent.removeLast();
  settings.setValue(kRecentKey, recent);
  settings.setValue(kFolderKey, QFileInfo(absolute).absolutePath());
}

QStringList TForm1::RecentFiles() const {
  return Settings().value(kRecentKey).toStringList();
}

QString TForm1::LastFolder() const {
  const QString folder = Settings().value(kFolderKey).toString();
  // A folder that is missing, or no longer a directory, falls back to the home folder.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return QDir::homePath();
}

// The filter is an index into SaveFileTypes.
TForm1::TFileChoice TForm1::ProposedSave() const {
  const auto& types = imageio::SaveFileTypes();
  // By extension, or through the reader's type of that extension (a
  // ".jpeg" file is saved as the JPEG type).
  const auto typeOf = [&types](const QString& path) {
    const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
    const auto has = [&suffix](const std::vector<std::string>& ext) {
      return std::find(ext.begin(), ext.end(), suffix) != ext.end();
    };
    // The save types' extensions are matched first. Failing that, a reader type that lists the
    // extension leads to the save type with the same description; failing both, the result is -1.
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (has(types[i].extensions)) return int(i);
    }
    for (const imageio::TFileType& read : imageio::ReadFileTypes()) {
      if (!has(read.extensions)) continue;
      for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i].description == read.description) return int(i);
      }
    }
    return -1;
  };
  if (!savedPath.isEmpty()) {
    // With the encoding chosen for it.
    TFileChoice again = savedChoice_;
    again.path = savedPath;
    // An extension of unknown type falls back to the first save type.
    again.filter = std::max(0, typeOf(savedPath));
    return again;
  }
  int filter = typeOf(loadedPath);
  // When the loaded file's type cannot be saved, PNG is proposed; if several entries are PNG, the
  // last one wins.
  if (filter < 0) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (types[i].format == imageio::TSaveFormat::Png) filter = int(i);
    }
  }
  // With no PNG entry either, the first save type is used.
  filter = std::max(filter, 0);
  const QString base = loadedPath.isEmpty()
                           ? QString("picture")
                           : QFileInfo(loadedPath).completeBaseName();
  // The name is built from the type's first extension: "beach.tif" gives "beach-inpainted."
  // followed by that extension, in the last folder.
  const QString extension =
      QString::fromStdString(types[std::size_t(filter)].extensions.front());
  return TFileChoice{
      QDir(LastFolder()).filePath(base + "-inpainted." + extension), filter};
}

bool TForm1::SavePicture() {
  // With no file saved yet, this goes through Save As; after that, the same file is written again
  // with the encoding chosen for it.
  if (savedPath.isEmpty()) return SavePictureAs();
  if (!PaintView->HasPicture()) return false;
  return WritePicture(ProposedSave());
}

// ---- Drag and drop ----------------------------------------------------------

namespace {

QStringList LocalFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    // Only local files are kept; other URLs, such as web links, are dropped.
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  return files;
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  // The drag is accepted only while no Inpaint runs and the drop holds at least one local file.
  if (!InpaintRunning() && !LocalFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFiles(event->mimeData());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  RunCommand([this, files] {
    // Only the first file is opened. When several were dropped and the first one loads, the status
    // note says so, with the count.
    if (LoadPicture(files.first()) && files.size() > 1) {
      SayInStatus(QString("Opened the first of %1 files: one picture at a "
                          "time.")
                      .arg(files.size()));
    }
  });
}
