// What the window remembers from one start to the next (the options, the
// view's tint and brush, the window's place), "Reset to defaults", the
// before/after comparison, selections as files and Help > About.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <cstring>

#include "actions.h"
#include "imagefile.h"
#include "libraryversions.h"
#include "rulepanel.h"
#include "unit1.h"

#ifndef VELMORA_VERSION
// When the build defines no version, the About text shows this one.
#define VELMORA_VERSION "0.0.0"
#endif

namespace {

// Each option control is stored under "options/<objectName>", so renaming a control's objectName
// loses its stored value at the next start.
const char kOptionsGroup[] = "options";
const char kRuleKey[] = "options/rule";
// Colours are stored as QColor::name() text ("#rrggbb"), which carries no alpha; the tint's
// opacity has its own key.
const char kTintKey[] = "view/selectionTint";
const char kTintOpacityKey[] = "view/selectionTintOpacity";
const char kExclusionTintKey[] = "view/exclusionTint";
const char kBrushKey[] = "view/brushSize";
const char kGeometryKey[] = "window/geometry";

// A combo box gives its index, not its text, so reordering its items changes what a stored value
// means. Any other kind of widget gives an empty QVariant.
QVariant ValueOf(const QWidget* control) {
  if (const auto* spin = qobject_cast<const QSpinBox*>(control))
    return spin->value();
  if (const auto* combo = qobject_cast<const QComboBox*>(control))
    return combo->currentIndex();
  if (const auto* check = qobject_cast<const QCheckBox*>(control))
    return check->isChecked();
  return {};
}

// A stored value the control cannot take (out of range, of another type)
// leaves the control as it is.
void SetValue(QWidget* control, const QVariant& value) {
  // Values read back from a settings file can come back as text such as "true", so a check box
  // takes a string as well as a bool; QVariant::toBool reads "false", "0" and "" as false.
  bool ok = false;
  if (auto* spin = qobject_cast<QSpinBox*>(control)) {
    const int v = value.toInt(&ok);
    // With a spin box ranging from 0 to 100, a stored 150 is ignored and the box keeps its current
    // value.
    if (ok && v >= spin->minimum() && v <= spin->maximum()) spin->setValue(v);
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    const int v = value.toInt(&ok);
    // With three items, only stored indexes 0 to 2 apply; a stored 3 or -1 leaves the selection as
    // it is.
    if (ok && v >= 0 && v < combo->count()) combo->setCurrentIndex(v);
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    if (value.typeId() == QMetaType::Bool ||
        value.typeId() == QMetaType::QString) {
      check->setChecked(value.toBool());
    }
  }
}

}  // namespace

// Every call repeats the check for the old file, so it runs on each save, restore and recent-files
// lookup. Keys already in the new store win over the old ones, and the old file is deleted only
// once the sync reports no error; a failed write leaves it to be moved on a later call.
QSettings TForm1::Settings() {
  // Earlier versions read the megapixel limit from Velmora.conf beside
  // this file: its keys are moved over once, and the old file goes.
  {
    QSettings settings("Velmora", "velmora");
    QSettings old("Velmora", "Velmora");
    const QString oldFile = old.fileName();
    if (oldFile != settings.fileName() && QFileInfo::exists(oldFile)) {
      for (const QString& key : old.allKeys()) {
        if (!settings.contains(key)) settings.setValue(key, old.value(key));
      }
      settings.sync();
      if (settings.status() == QSettings::NoError) QFile::remove(oldFile);
    }
  }
  // The scoped block has already ended, so the migration's QSettings objects are destroyed before
  // this one is made.
  return QSettings("Velmora", "velmora");
}

// SaveOptions, RestoreOptions and ResetOptions share this list. A control added here is stored
// under its objectName and reset from defaults_ under the same name.
QList<QWidget*> TForm1::OptionControls() const {
  return {editSelectionFeather, comboSeed,      editSourcePush,
          editTargetPull,       editSubdivision, comboMatrixMutation,
          editMutateStep,       chkVarProbability, chkMirror,
          chkAdjustPull,        chkOnionPeel,   editMaxIter,
          chkFillHoles,         editCollisionPass, comboPixelOutput,
          comboDistance,        editBorderSmooth};
}

void TForm1::SaveOptions() {
  QSettings settings = Settings();
  for (QWidget* control : OptionControls()) {
    settings.setValue(QString("%1/%2").arg(kOptionsGroup, control->objectName()),
                      ValueOf(control));
  }
  QList<QVariant> rule;
  // Tags are stored in rulePanels order, and RestoreOptions reads them back by position, so the
  // count and order of the panels must stay the same.
  for (const TRulePanel* panel : rulePanels) rule << panel->Tag();
  settings.setValue(kRuleKey, rule);
  settings.setValue(kTintKey, PaintView->SelectionTint().name());
  settings.setValue(kTintOpacityKey, PaintView->SelectionTintOpacity());
  settings.setValue(kExclusionTintKey, PaintView->ExclusionTint().name());
  settings.setValue(kBrushKey, PaintView->BrushSize());
  settings.setValue(kGeometryKey, saveGeometry());
}

// A key that is missing or unreadable leaves its control or view setting as it is; it does not
// fall back to a default.
void TForm1::RestoreOptions() {
  const QSettings settings = Settings();
  for (QWidget* control : OptionControls()) {
    const QString key =
        QString("%1/%2").arg(kOptionsGroup, control->objectName());
    if (settings.contains(key)) SetValue(control, settings.value(key));
  }
  const QList<QVariant> rule = settings.value(kRuleKey).toList();
  // When the stored list is a different length from the current panels (for example 5 stored, 6
  // panels), the whole rule is ignored rather than applied in part.
  if (rule.size() == int(rulePanels.size())) {
    for (std::size_t i = 0; i < rulePanels.size(); ++i) {
      // Panel 4 is skipped here and in ResetOptions, so its tag and text are never restored or
      // reset.
      if (i == 4) continue;
      bool ok = false;
      const int tag = rule[qsizetype(i)].toInt(&ok);
      // With three names in ruleOpNames, a stored tag of 3 skips that panel. A tag that passes
      // also sets the panel's text from the name table, so the label matches the restored
      // operation.
      if (!ok || tag < 0 || tag >= int(ruleOpNames.size())) continue;
      rulePanels[i]->SetTag(tag);
      rulePanels[i]->setText(ruleOpNames[std::size_t(tag)]);
    }
  }
  // A missing key gives an empty string, and QColor reads that as invalid, so the current tint
  // stays.
  const QColor tint(settings.value(kTintKey).toString());
  bool ok = false;
  const double opacity = settings.value(kTintOpacityKey).toDouble(&ok);
  // "nan" and "inf" read as numbers; only an opacity from 0 to 1 is one.
  ok = ok && opacity >= 0.0 && opacity <= 1.0;
  // The tint and its opacity are set in one call; whichever of the two did not read back valid is
  // passed through as the view's current value.
  PaintView->SetSelectionTint(tint.isValid() ? tint : PaintView->SelectionTint(),
                              ok ? opacity : PaintView->SelectionTintOpacity());
  const QColor exclusion(settings.value(kExclusionTintKey).toString());
  if (exclusion.isValid()) PaintView->SetExclusionTint(exclusion);
  // This reuses ok from the opacity. toInt on a missing key sets it to false, so the brush size
  // then stays unchanged.
  const int brush = settings.value(kBrushKey).toInt(&ok);
  if (ok) PaintView->SetBrushSize(brush);
  // Guarded because actions may not exist yet; once they do, they are refreshed to match the
  // restored state.
  if (actions) actions->Update();
}

void TForm1::ResetOptions() {
  for (QWidget* control : OptionControls()) {
    // A name with no entry in defaults_ gives an empty QVariant. SetValue ignores it: toInt fails
    // for spin and combo boxes, and an invalid type is neither bool nor string for a check box.
    SetValue(control, defaults_.value(control->objectName()));
  }
  for (std::size_t i = 0; i < rulePanels.size(); ++i) {
    if (i == 4) continue;
    rulePanels[i]->SetTag(0);
    rulePanels[i]->setText(ruleOpNames[0]);
  }
  // The seed and mirror handlers run by hand, so that whatever depends on those two controls
  // follows the reset values.
  comboSeedChange();
  chkMirrorClick();
  SayInStatus("Options reset to their defaults.");
}

// ---- Before and after -------------------------------------------------------

void TForm1::ShowBefore(bool on) {
  // Before is shown only when it is asked for, a loaded picture exists, the view has a picture and
  // no Inpaint is running; in every other case nullptr ends the before display.
  const bool can = on && bmpLoaded && PaintView->HasPicture() && !InpaintRunning();
  PaintView->ShowBefore(can ? bmpLoaded.get() : nullptr);
  if (statusBar) {
    if (can) {
      statusBar->showMessage("Before: the picture as loaded");
    } else {
      statusBar->clearMessage();
    }
  }
  if (actions && actions->viewBefore->isChecked() != can) {
    // Blocking the action's signals keeps its check mark in step with what is shown, without
    // emitting toggles back into the window.
    const QSignalBlocker block(actions->viewBefore);
    actions->viewBefore->setChecked(can);
  }
}

// ---- Selections as files ----------------------------------------------------

QString TForm1::ExclusionFileFor(const QString& selectionPath) {
  // For "/p/shot.mask.png", completeBaseName is "shot.mask", so the result is
  // "/p/shot.mask-exclude.png". Loading and saving both use this, which keeps a selection and its
  // marks paired.
  const QFileInfo info(selectionPath);
  return info.dir().filePath(info.completeBaseName() + "-exclude.png");
}

void TForm1::AskLoadSelection() {
  // When openDialogHook is set, it replaces the file dialog. The dialog path always reports filter
  // 0. An empty path means the user cancelled, and nothing is loaded.
  const std::optional<TFileChoice> choice =
      openDialogHook ? openDialogHook(OpenFileFilters())
                     : std::optional<TFileChoice>(TFileChoice{
                           QFileDialog::getOpenFileName(
                               this, "Load Selection", LastFolder(),
                               OpenFileFilters().join(";;")),
                           0});
  if (choice && !choice->path.isEmpty()) LoadSelectionFile(choice->path);
}

void TForm1::AskSaveSelection() {
  // Without a hook, the proposed name sits in the last folder: "beach-mask.png" for a loaded
  // "/x/beach.jpg", or "selection.png" when nothing was loaded from a file.
  const std::optional<TFileChoice> choice =
      saveDialogHook
          ? saveDialogHook({"PNG image (*.png)"})
          : std::optional<TFileChoice>(TFileChoice{
                QFileDialog::getSaveFileName(
                    this, "Save Selection",
                    QDir(LastFolder())
                        .filePath(loadedPath.isEmpty()
                                      ? QString("selection.png")
                                      : QFileInfo(loadedPath)
                                                .completeBaseName() +
                                            "-mask.png"),
                    "PNG image (*.png)"),
                0});
  if (choice && !choice->path.isEmpty()) SaveSelectionFile(choice->path);
}

bool TForm1::LoadSelectionFile(const QString& path) {
  // Returns false, without touching the selection, while there is no work picture or a run is
  // going.
  if (!bmpWork || InpaintRunning()) return false;
  const int w = bmpWork->GetWidth(), h = bmpWork->GetHeight();
  const std::string name = QFile::encodeName(path).toStdString();
  // The mask is loaded at the work picture's own width and height, and so is the exclusion file
  // below.
  TDibBitmap mask = imageio::LoadSelectionMask(name, w, h);
  // The areas not to copy from, when they were saved beside it.
  const QString exclusionPath = ExclusionFileFor(path);
  std::optional<TDibBitmap> exclusion;
  if (QFileInfo::exists(exclusionPath)) {
    exclusion = imageio::LoadSelectionMask(
        QFile::encodeName(exclusionPath).toStdString(), w, h);
  }
  btnSelectClick();
  PaintView->SetSelectionMask(mask);
  // A selection file without marks beside it (made by hand, or by another
  // tool) says nothing about them: the painted ones stay, as there is no
  // undo that could bring them back.
  const bool keptMarks = !exclusion && PaintView->HasExclusion();
  if (exclusion) PaintView->SetExclusionMask(*exclusion);
  QString note;
  // Selected() is false when the loaded mask has no non-zero pixel, and the note then says so
  // instead of naming the file.
  if (!PaintView->Selected()) {
    note = "The selection file selects nothing (every pixel is 0).";
  } else {
    note = QString("Selection loaded from %1.").arg(QFileInfo(path).fileName());
  }
  if (keptMarks) {
    note += QString(" No %1 beside it: the do-not-copy marks are kept.")
                .arg(QFileInfo(exclusionPath).fileName());
  }
  SayInStatus(note);
  return true;
}

namespace {

// An 8-bit mask as a grey colour picture: 255 white, 0 black.
TDibBitmap MaskPicture(const TDibBitmap& mask) {
  // Any non-zero mask byte becomes 255, so a partial value such as 128 is saved as full white.
  // Each output pixel is three equal bytes.
  const int w = mask.GetWidth(), h = mask.GetHeight();
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = mask.GetScanLine(y);
    std::uint8_t* dst = picture.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = src[x] ? 255 : 0;
      dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
    }
  }
  return picture;
}

}  // namespace

bool TForm1::SaveSelectionFile(const QString& chosen) {
  if (!bmpWork) return false;
  QString path = chosen;
  // "sel" becomes "sel.png"; a name that already has a suffix, such as "sel.jpg", is kept as
  // given.
  if (QFileInfo(path).suffix().isEmpty()) path += ".png";
  const int w = bmpWork->GetWidth(), h = bmpWork->GetHeight();
  TDibBitmap empty(w, h, TPixelFormat::ie8g);
  // Each row is cleared on its own, w bytes at a time, using the bitmap's own scan-line pointers.
  for (int y = 0; y < h; ++y) std::memset(empty.GetScanLine(y), 0, std::size_t(w));
  const TDibBitmap& mask =
      PaintView->Selected() ? PaintView->SelectionMask() : empty;
  imageio::SaveImageFile(QFile::encodeName(path).toStdString(),
                         MaskPicture(mask));
  const QString exclusionPath = ExclusionFileFor(path);
  // Saving without marks deletes an exclusion file already beside the chosen name. Otherwise
  // LoadSelectionFile would pick it up and pair it with this selection.
  if (PaintView->HasExclusion()) {
    imageio::SaveImageFile(QFile::encodeName(exclusionPath).toStdString(),
                           MaskPicture(PaintView->ExclusionMask()));
  } else if (QFileInfo::exists(exclusionPath)) {
    // An older layer beside it would come back with this selection.
    QFile::remove(exclusionPath);
  }
  SayInStatus(QString("Selection saved to %1.").arg(QFileInfo(path).fileName()));
  return true;
}

// ---- About ------------------------------------------------------------------

QString TForm1::AboutText() {
  // Returns rich text: the build's version, the Qt version found at run time through qVersion(),
  // then one list item for each library that imageio reports.
  QString text = QString("<h3>Velmora %1</h3>"
                         "<p>Removes objects from photographs: select what "
                         "should go, and Inpaint fills it with texture from "
                         "around it.</p><p>Built with:</p><ul>")
                     .arg(VELMORA_VERSION);
  text += QString("<li>Qt %1 (LGPL 3)</li>").arg(qVersion());
  for (const imageio::TLibraryVersion& lib : imageio::LibraryVersions()) {
    text += QString("<li>%1 %2 (%3)</li>")
                .arg(QString::fromStdString(lib.name),
                     QString::fromStdString(lib.version),
                     QString::fromStdString(lib.licence));
  }
  text += "</ul>";
  return text;
}
