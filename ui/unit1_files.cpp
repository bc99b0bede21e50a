// Load image, Save image: the window's side of reading and writing files.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "imagefile.h"
#include "unit1.h"
#include "varo.h"

namespace {

// "Description (*.a *.b)".
QString Filter(const imageio::TFileType& type) {
  QStringList patterns;
  for (const std::string& ext : type.extensions) {
    patterns << "*." + QString::fromStdString(ext);
  }
  return QString("%1 (%2)").arg(QString::fromStdString(type.description),
                                patterns.join(' '));
}

std::string ToFileName(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The picture, reduced to at most 200 pixels on a side (its rows are
// stored bottom-up).
QImage PreviewImage(const TDibBitmap& picture) {
  if (picture.IsEmpty() || picture.GetPixelFormat() != TPixelFormat::ie24RGB) {
    return QImage();
  }
  const QImage rows(picture.Bits(), picture.GetWidth(), picture.GetHeight(),
                    qsizetype(picture.GetRowStride()), QImage::Format_BGR888);
  if (rows.width() <= 200 && rows.height() <= 200) return rows.mirrored(false, true);
  return rows.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)
      .mirrored(false, true);
}

}  // namespace

QStringList TForm1::OpenFileFilters() {
  const std::vector<imageio::TFileType> types = imageio::ReadFileTypes();
  QStringList every;
  for (const imageio::TFileType& type : types) {
    for (const std::string& ext : type.extensions) {
      const QString pattern = "*." + QString::fromStdString(ext);
      if (!every.contains(pattern)) every << pattern;
    }
  }
  QStringList filters{"All images (" + every.join(' ') + ")", "All files (*)"};
  for (const imageio::TFileType& type : types) filters << Filter(type);
  return filters;
}

QStringList TForm1::SaveFileFilters() {
  QStringList filters;
  for (const imageio::TFileType& type : imageio::SaveFileTypes()) {
    filters << Filter(type);
  }
  return filters;
}

std::optional<TForm1::TFileChoice> TForm1::RunFileDialog(
    bool save, const QStringList& filters) {
  QFileDialog dialog(this, save ? "Save image" : "Load image");
  dialog.setNameFilters(filters);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave
                            : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDirectory(LastFolder());
  if (save) {
    const TFileChoice proposed = retrySave_ ? *retrySave_ : ProposedSave();
    dialog.setDirectory(QFileInfo(proposed.path).absolutePath());
    if (proposed.filter >= 0 && proposed.filter < filters.size()) {
      dialog.selectNameFilter(filters.at(proposed.filter));
    }
    dialog.selectFile(QFileInfo(proposed.path).fileName());
    // A preview of the picture to be written, beside the file list (the
    // dialog's own widgets, so that there is room for it).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      grid->addWidget(EncodingControls(dialog, filters, proposed), grid->rowCount(),
                      0, 1, grid->columnCount());
      auto* preview = new QLabel(&dialog);
      preview->setObjectName("savePreview");
      preview->setAlignment(Qt::AlignCenter);
      preview->setMinimumWidth(220);
      preview->setPixmap(QPixmap::fromImage(PreviewImage(PaintView->IEBitmap())));
      grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    }
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  TFileChoice choice{dialog.selectedFiles().first(),
                     int(filters.indexOf(dialog.selectedNameFilter()))};
  if (save) {
    const auto* quality = dialog.findChild<QSpinBox*>("editJpegQuality");
    const auto* chroma = dialog.findChild<QComboBox*>("comboChroma");
    const auto* lossless = dialog.findChild<QCheckBox*>("chkWebpLossless");
    if (quality && quality->value() >= 1) choice.quality = quality->value();
    if (chroma)
      choice.chroma = imageio::TChroma(std::clamp(chroma->currentIndex(), 0, 3));
    if (lossless) choice.lossless = lossless->isChecked();
  }
  return choice;
}

// Quality, chroma subsampling and lossless WebP, below the file list; shown
// for the types they concern. A JPEG's quality starts at "as loaded": saved
// as JPEG, only the changed blocks are then encoded and the rest keeps the
// file's own coding; choosing a number encodes the whole picture at it.
QWidget* TForm1::EncodingControls(QFileDialog& dialog, const QStringList& filters,
                                  const TFileChoice& proposed) {
  const imageio::TMasterKind kind =
      loadedMaster ? imageio::DescribeMaster(*loadedMaster) : imageio::TMasterKind{};
  auto* box = new QWidget(&dialog);
  box->setObjectName("saveEncoding");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);

  auto* qualityLabel = new QLabel("&Quality:", box);
  auto* quality = new QSpinBox(box);
  quality->setObjectName("editJpegQuality");
  qualityLabel->setBuddy(quality);
  if (kind.jpeg) {
    // 0 stands for the file's own quality.
    quality->setRange(0, 100);
    quality->setSpecialValueText(
        kind.quality > 0 ? QString("As loaded (about %1)").arg(kind.quality)
                         : QString("As loaded"));
    quality->setValue(0);
  } else {
    quality->setRange(1, 100);
    quality->setValue(92);
  }
  quality->setToolTip(
      "JPEG and lossy WebP quality, 1 to 100. \"As loaded\" keeps a JPEG's "
      "unchanged parts exactly as they were; a number encodes the whole "
      "picture again at that quality.");
  if (proposed.quality) quality->setValue(*proposed.quality);

  auto* chromaLabel = new QLabel("&Colour:", box);
  auto* chroma = new QComboBox(box);
  chroma->setObjectName("comboChroma");
  chromaLabel->setBuddy(chroma);
  chroma->addItems({kind.jpeg ? "As loaded" : "Automatic", "4:2:0 (smallest)",
                    "4:2:2", "4:4:4 (full colour)"});
  chroma->setToolTip(
      "JPEG chroma subsampling: how finely colour is kept. Anything but "
      "\"As loaded\" encodes the whole picture again. Automatic keeps full "
      "colour at quality 90 and above.");
  chroma->setCurrentIndex(int(proposed.chroma));

  auto* lossless = new QCheckBox("&Lossless", box);
  lossless->setObjectName("chkWebpLossless");
  lossless->setToolTip(
      "WebP: keep every pixel exactly (a larger file). Ticked when the "
      "loaded picture is a lossless WebP.");
  lossless->setChecked(proposed.lossless.value_or(kind.lossless));

  row->addWidget(qualityLabel);
  row->addWidget(quality);
  row->addSpacing(12);
  row->addWidget(chromaLabel);
  row->addWidget(chroma);
  row->addSpacing(12);
  row->addWidget(lossless);
  row->addStretch(1);

  const auto& types = imageio::SaveFileTypes();
  const auto update = [=, &types](const QString& filter) {
    const int index = int(filters.indexOf(filter));
    const imageio::TSaveFormat format =
        index >= 0 && std::size_t(index) < types.size()
            ? types[std::size_t(index)].format
            : imageio::TSaveFormat::Auto;
    const bool jpeg = format == imageio::TSaveFormat::Jpeg;
    const bool webp = format == imageio::TSaveFormat::Webp;
    box->setVisible(jpeg || webp);
    for (QWidget* w : {static_cast<QWidget*>(chromaLabel),
                       static_cast<QWidget*>(chroma)})
      w->setVisible(jpeg);
    lossless->setVisible(webp);
    quality->setEnabled(jpeg || !lossless->isChecked());
    qualityLabel->setEnabled(quality->isEnabled());
  };
  // The type list itself tells every change, a chosen type and one set
  // from code alike; the dialog's signal only the first.
  if (auto* typeList = dialog.findChild<QComboBox*>("fileTypeCombo"))
    connect(typeList, &QComboBox::currentIndexChanged, box,
            [=, &dialog] { update(dialog.selectedNameFilter()); });
  else
    connect(&dialog, &QFileDialog::filterSelected, box, update);
  connect(lossless, &QCheckBox::toggled, box,
          [=, &dialog] { update(dialog.selectedNameFilter()); });
  update(proposed.filter >= 0 && proposed.filter < filters.size()
             ? filters.at(proposed.filter)
             : QString());
  return box;
}

namespace {

// Pictures above this many megapixels are refused before decoding, as
// velmora-cli's --max-megapixels does: reading one takes about 11 bytes a
// pixel. The setting (files/maxMegapixels) is read at every load, so it can
// be changed while the window is open; it is clamped to the reader's ceiling.
imageio::TLoadOptions PictureLoadOptions() {
  imageio::TLoadOptions options;
  const QSettings settings = TForm1::Settings();
  bool ok = false;
  const long long megapixels =
      settings.value("files/maxMegapixels").toLongLong(&ok);
  if (ok && megapixels > 0)
    options.maxPixels =
        std::min(megapixels, imageio::kMaxPixels / 1'000'000) * 1'000'000;
  return options;
}

/// A load on its own thread: what it reads, and what it gave.
struct TLoadJob {
  std::string path;
  imageio::TLoadOptions options;
  imageio::TLoadedImage loaded;
  /// The window's copies of the loaded picture (to work on, for the
  /// result, as loaded), made on the loading thread but filled only once
  /// the picture is shown.
  std::unique_ptr<TDibBitmap> work, result, asLoaded;
  std::string error;
};

/// Makes room for the job's three copies of its loaded picture, without
/// filling them: a failure to find it comes before anything is replaced.
/// Throws std::bad_alloc when there is none.
void MakeRoomForCopies(TLoadJob& job) {
  const TDibBitmap& from = job.loaded.bitmap;
  for (auto* into : {&job.work, &job.result, &job.asLoaded})
    *into = std::make_unique<TDibBitmap>(from.GetWidth(), from.GetHeight(),
                                         from.GetPixelFormat());
}

/// Fills the three copies from `from`, two of them on threads of their
/// own: a copy of a large picture costs mostly the first touch of its new
/// pages, which the cores share out.
void FillCopies(const TDibBitmap& from, TDibBitmap& work, TDibBitmap& result,
                TDibBitmap& asLoaded) {
  auto copy = [&from](TDibBitmap* into) {
    from.CopyRectTo(*into, 0, 0, 0, 0, from.GetWidth(), from.GetHeight());
  };
  std::vector<std::thread> helpers;
  for (TDibBitmap* into : {&result, &asLoaded}) {
    try {
      helpers.emplace_back(copy, into);
    } catch (const std::system_error&) {
      copy(into);  // no thread: here, one after another
    }
  }
  copy(&work);
  for (std::thread& t : helpers) t.join();
}

}  // namespace

void TForm1::btnLoadClick() {
  const QStringList filters = OpenFileFilters();
  const std::optional<TFileChoice> choice =
      openDialogHook ? openDialogHook(filters) : RunFileDialog(false, filters);
  if (!choice || choice->path.isEmpty()) return;
  LoadPicture(choice->path);
}

// The reader's outcome is checked before anything is replaced: a file that
// cannot be read must not cost the user the picture and the work on it.
// Room for the copies is found before the swap too, so that running out of
// memory also leaves everything as it was; they are filled once the
// picture is shown.
bool TForm1::LoadPicture(const QString& path) {
  // The engine works on the pictures until its run ends.
  if (InpaintRunning()) {
    ShowError("An inpaint is running: wait for it or cancel it first.");
    return false;
  }
  if (!MaybeSave()) return false;
  // The file is read on a thread of its own while the window goes on
  // drawing itself; a load that takes a while shows a note with Cancel.
  // The decoder cannot be interrupted: Cancel lets the window go on at
  // once, and the picture is dropped when the reading ends.
  auto job = std::make_shared<TLoadJob>();
  job->path = ToFileName(path);
  job->options = PictureLoadOptions();
  QThread* worker = QThread::create([job, hook = loadHook] {
    if (hook) hook();
    try {
      job->loaded = imageio::LoadImageFile(job->path, job->options);
      if (!job->loaded.bitmap.IsEmpty() &&
          job->loaded.bitmap.GetPixelFormat() == TPixelFormat::ie24RGB)
        MakeRoomForCopies(*job);
    } catch (const std::bad_alloc&) {
      job->error = "There is not enough memory to load \"" + job->path + "\".";
    } catch (const std::exception& e) {
      job->error = e.what();
    }
  });
  const QString name = QFileInfo(path).fileName();
  QProgressDialog note(QString("Loading %1 ...").arg(name), "Cancel", 0, 0,
                       this);
  note.setObjectName("loadProgress");
  // A short title, and room for it beside the window manager's buttons:
  // the file's name is in the note itself.
  note.setWindowTitle("Loading");
  note.setMinimumWidth(360);
  note.setWindowModality(Qt::WindowModal);
  note.setMinimumDuration(400);
  note.setAutoReset(false);
  note.setAutoClose(false);
  note.setValue(0);  // starts the clock of the minimum duration
  bool cancelled = false;
  QEventLoop waiting;
  connect(worker, &QThread::finished, &waiting, &QEventLoop::quit);
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  connect(&note, &QProgressDialog::canceled, &waiting, [&] {
    cancelled = true;
    waiting.quit();
  });
  worker->start();
  // The window is modal-blocked meanwhile; it stays drawn and movable.
  waiting.exec();
  note.reset();
  if (cancelled) {
    labStatusNote->clear();
    panStatus->setText(QString(" Loading %1 cancelled: the file is still "
                               "being read and will be dropped when that "
                               "ends.")
                           .arg(name));
    return false;
  }
  if (!job->error.empty()) {
    ShowError(QString::fromStdString(job->error));
    return false;
  }
  imageio::TLoadedImage loaded = std::move(job->loaded);
  if (loaded.bitmap.IsEmpty() ||
      loaded.bitmap.GetPixelFormat() != TPixelFormat::ie24RGB) {
    ShowError(QString("%1: the reader returned no colour picture.")
                  .arg(QFileInfo(path).fileName()));
    return false;
  }
  std::unique_ptr<TDibBitmap> work = std::move(job->work);
  std::unique_ptr<TDibBitmap> result = std::move(job->result);
  std::unique_ptr<TDibBitmap> asLoaded = std::move(job->asLoaded);
  auto metadata = std::make_shared<const imageio::TImageMetadata>(
      std::move(loaded.metadata));

  // The engine is bound to the pictures it was made over.
  engine.reset();
  PaintView->SetBitmap(std::move(loaded.bitmap));
  PaintView->DeSelect();
  PaintView->SetZoom(100);
  PaintView->SetViewXY(0, 0);
  // Drawn at once, before the copies are filled (about as long again as
  // decoding a camera's JPEG): no event is handled in between, so nothing
  // can reach the window while the copies are not yet the picture's.
  PaintView->viewport()->repaint();
  if (pictureShownHook) pictureShownHook();
  FillCopies(PaintView->IEBitmap(), *work, *result, *asLoaded);
  bmpWork = std::move(work);
  bmpResult = std::move(result);
  bmpLoaded = std::move(asLoaded);
  loadedMetadata = std::move(metadata);
  loadedMaster = std::move(loaded.master);

  btnSelectClick();

  QStringList notes;
  for (const std::string& note : loaded.conversions) {
    notes << QString::fromStdString(note);
  }
  labStatusNote->clear();
  // The conversions are the working picture's; a save writes the file's
  // own depth, transparency and colours where the format holds them.
  const bool kept = loadedMaster && (imageio::DescribeMaster(*loadedMaster).pixels ||
                                     imageio::DescribeMaster(*loadedMaster).grey);
  panStatus->setText(notes.isEmpty()
                         ? QString()
                         : " Converted on loading: " + notes.join("; ") +
                               (kept ? " (for editing only: saving keeps the "
                                       "file's own where the format can)"
                                     : ""));
  PictureLoaded(path);
  return true;
}

void TForm1::btnSaveClick() { SavePictureAs(); }

bool TForm1::SavePictureAs() {
  if (!PaintView->HasPicture()) {
    ShowError("There is nothing to save: load an image first.");
    return false;
  }
  const QStringList filters = SaveFileFilters();
  // A name the writer refuses (a folder without write access, a full
  // disk) is told, and the dialog opens again at it, until a file is
  // written or the dialog is cancelled.
  for (;;) {
    const std::optional<TFileChoice> choice =
        saveDialogHook ? saveDialogHook(filters) : RunFileDialog(true, filters);
    retrySave_.reset();
    if (!choice || choice->path.isEmpty()) return false;
    try {
      return WritePicture(*choice);
    } catch (const std::exception& e) {
      ShowError(QString::fromStdString(e.what()));
      retrySave_ = choice;
    }
  }
}

bool TForm1::WritePicture(const TFileChoice& choice) {
  // The chosen file type decides the format (it tells the two bitmap
  // flavours apart). A name without an extension gets the type's; a name
  // with an extension of another type is written as its extension says.
  QString path = choice.path;
  const int filter = choice.filter;
  imageio::TSaveFormat format = imageio::TSaveFormat::Auto;
  const auto& types = imageio::SaveFileTypes();
  if (filter >= 0 && std::size_t(filter) < types.size()) {
    const imageio::TFileType& type = types[std::size_t(filter)];
    const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
    if (suffix.empty() && !type.extensions.empty()) {
      path += "." + QString::fromStdString(type.extensions.front());
      format = type.format;
    } else if (std::find(type.extensions.begin(), type.extensions.end(),
                         suffix) != type.extensions.end()) {
      format = type.format;
    }
  }
  // Written from the loaded file's master; what the format cannot keep is
  // said in the status line.
  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.master = loadedMaster;
  options.asLoaded = bmpLoaded.get();
  options.notes = &notes;
  options.quality = choice.quality;
  options.chroma = choice.chroma;
  options.lossless = choice.lossless;
  imageio::SaveImageFile(ToFileName(path), PaintView->IEBitmap(),
                         loadedMetadata.get(), format, options);
  QStringList said;
  for (const std::string& note : notes) said << QString::fromStdString(note);
  // Every save says what it wrote, so that the status never names an
  // earlier save; in the status line itself, as the note beside it is too
  // narrow for what the format has to say.
  labStatusNote->clear();
  panStatus->setText(" Saved " + QFileInfo(path).fileName() +
                     (said.isEmpty() ? QString(".") : ": " + said.join("; ")));
  savedPath = QFileInfo(path).absoluteFilePath();
  savedChoice_ = choice;
  savedStateId = stateId;
  RememberFile(savedPath);
  UpdateTitle();
  return true;
}
