// Inpaint: the selection's masks, the options, and the engine's run on a
// worker thread with its progress, Cancel and the result.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSpacerItem>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "inpaintjob.h"
#include "inpaintrun.h"
#include "rulepanel.h"
#include "selection.h"
#include "statustext.h"
#include "unit1.h"
#include "varo.h"

namespace {

// Scale of the progress bar.
constexpr int kProgressSteps = 1000;
// How often the bar follows the engine.
constexpr int kProgressIntervalMs = 100;

}  // namespace

void TForm1::BuildStatusControls() {
  labStatusNote = new QLabel(panStatus);
  labStatusNote->setObjectName("labStatusNote");
  progressInpaint = new QProgressBar(panStatus);
  progressInpaint->setObjectName("progressInpaint");
  progressInpaint->setRange(0, kProgressSteps);
  progressInpaint->setFixedWidth(200);
  progressInpaint->hide();
  btnCancel = new QPushButton("Cancel", panStatus);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setFixedSize(75, 25);
  btnCancel->hide();
  // Every message reads from the left: the note follows the status line's
  // own text (AlignStatusNote keeps the gap before it as wide as that
  // text), the progress and Cancel sit at the right-hand end.
  auto* layout = new QHBoxLayout(panStatus);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(0);
  statusIndent_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  layout->addSpacerItem(statusIndent_);
  layout->addWidget(labStatusNote);
  layout->addStretch(1);
  layout->addWidget(progressInpaint);
  layout->addSpacing(8);
  layout->addWidget(btnCancel);
  labStatusNote->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The line's style sheet keeps its children from inheriting the
  // window's font: the note takes the line's own, so both read alike.
  labStatusNote->setFont(panStatus->font());
  // A new text repaints the line: the note moves along before it shows.
  panStatus->installEventFilter(this);

  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(kProgressIntervalMs);
  connect(progressTimer_, &QTimer::timeout, this, [this] { ShowProgress(); });
}

void TForm1::AlignStatusNote() {
  const QString text = panStatus->text();
  // Past the text by a gap; the layout starts inside the frame, the text
  // one margin further in.
  const int indent =
      text.trimmed().isEmpty()
          ? 0
          : panStatus->fontMetrics().horizontalAdvance(text) + panStatus->margin() + 12;
  if (statusIndent_->sizeHint().width() == indent) return;
  statusIndent_->changeSize(indent, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  panStatus->layout()->invalidate();
}

// A run still going when the window goes is stopped, and waited for: the
// engine works on the window's pictures.
TForm1::~TForm1() { StopRun(true); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (!MaybeSave()) {
    event->ignore();
    return;
  }
  StopRun(false);
  SaveOptions();
  QWidget::closeEvent(event);
}

std::unique_ptr<TVaro> TForm1::MakeEngine() {
  if (engineRandomSeed) {
    return std::make_unique<TVaro>(*bmpWork, *bmpResult, *engineRandomSeed);
  }
  return std::make_unique<TVaro>(*bmpWork, *bmpResult);
}

TInpaintOptions TForm1::ReadOptions() {
  TInpaintOptions o;
  o.featherRadius = editSelectionFeather->value();
  o.seedIndex = comboSeed->currentIndex();
  // The grid division is hidden unless "Boundary grid" is chosen (see
  // comboSeedChange): a 0 left there must not make another seeding fail.
  o.subdivision = editSubdivision->value();
  if (o.seedIndex != 3 && o.subdivision < 1) o.subdivision = 1;
  o.sourcePush = editSourcePush->value();
  o.targetPull = editTargetPull->value();
  o.adjustPull = chkAdjustPull->isChecked();
  o.mirror = chkMirror->isChecked();
  for (std::size_t i = 0; i < rulePanels.size(); ++i) {
    o.ruleOps[i] = rulePanels[i]->Tag();
  }
  o.matrixMutation = comboMatrixMutation->currentIndex();
  o.mutateStep = editMutateStep->value();
  o.varProbability = chkVarProbability->isChecked();
  o.onionPeel = chkOnionPeel->isChecked();
  o.maxIterations = editMaxIter->value();
  o.fillHoles = chkFillHoles->isChecked();
  o.contactPasses = editCollisionPass->value();
  o.outputMode = comboPixelOutput->currentIndex();
  o.distanceMode = comboDistance->currentIndex();
  o.borderPasses = editBorderSmooth->value();
  return o;
}

// The site generator divides by the grid division; refuse 0 before
// anything is touched rather than fail half-way.
void TForm1::RequireGridDivision(bool seeds) {
  if (seeds && SeedModeForIndex(comboSeed->currentIndex()) == 5 &&
      editSubdivision->value() < 1) {
    throw TGridDivisionError();
  }
}

bool TForm1::BuildSelectionMasks() {
  FreeMasks();
  TSelectionMasks masks;
  // The feathering works on a copy: the user's selection stays as drawn.
  if (!::BuildSelectionMasks(PaintView->SelectionMask(),
                             editSelectionFeather->value(), masks)) {
    return false;
  }
  bmpMask = std::make_unique<TDibBitmap>(std::move(masks.mask));
  bmpHardMask = std::move(masks.hardMask);
  rcRegion = masks.region;
  return true;
}

void TForm1::FreeMasks() {
  bmpMask.reset();
  bmpHardMask.reset();
}

void TForm1::btnInpaintClick() {
  if (run_ || !bmpWork) return;
  if (!PaintView->Selected()) {
    SayInStatus("Nothing is selected: draw around what to remove first.");
    return;
  }
  RequireGridDivision(!manualSites);
  labStatusNote->clear();
  if (!BuildSelectionMasks()) return;
  bool started = false;
  try {
    started = RunInpaint();
  } catch (...) {
    FreeMasks();
    throw;
  }
  // A run frees the masks when it ends.
  if (!started) FreeMasks();
}

bool TForm1::RunInpaint() {
  if (run_ || !bmpWork || !bmpMask) return false;
  auto run = std::make_unique<TInpaintRun>();
  run->start = std::chrono::steady_clock::now();
  run->options = ReadOptions();
  run->options.Validate();
  std::copy(std::begin(run->options.ruleOps), std::end(run->options.ruleOps),
            ruleOps.begin());
  if (!engine) engine = MakeEngine();
  if (manualSites) {
    ReadMarkers(run->targets, run->sources);
    run->manual = true;
  }
  const int pw = bmpWork->GetWidth(), ph = bmpWork->GetHeight();
  if (run->manual) {
    run->part = {0, 0, pw, ph};
  } else {
    const int reach = run->options.borderPasses + 2;
    const int x0 = std::max(0, rcRegion.left - reach);
    const int y0 = std::max(0, ph - rcRegion.bottom - reach);
    const int x1 = std::min(pw, rcRegion.right + reach);
    const int y1 = std::min(ph, ph - rcRegion.top + reach);
    run->part = {x0, y0, x1 - x0, y1 - y0};
  }
  const TPictureHistory::TRectArea& part = run->part;
  run->savedWork = TDibBitmap(part.width, part.height, bmpWork->GetPixelFormat());
  bmpWork->CopyRectTo(run->savedWork, part.x, part.y, 0, 0, part.width,
                      part.height);
  run->savedResult =
      TDibBitmap(part.width, part.height, bmpResult->GetPixelFormat());
  bmpResult->CopyRectTo(run->savedResult, part.x, part.y, 0, 0, part.width,
                        part.height);
  if (PaintView->HasExclusion()) run->exclusion = PaintView->ExclusionMask();
  engine->SetExclusion(run->exclusion.IsEmpty() ? nullptr : &run->exclusion);
  // The result is what the run shows.
  ShowBefore(false);
  run->statusBefore = panStatus->text();
  run->serial = ++runSerial_;

  // Nothing that could start another command, or change what the engine
  // works on, stays available until the run ends.
  Panel1->setEnabled(false);
  Panel2->setEnabled(false);
  run->tool = PaintView->MouseInteract();
  run->menu = PaintView->PopupMenu();
  run->cursor = PaintView->Cursor();
  PaintView->SetMouseInteract(TMouseInteract::None);
  PaintView->SetPopupMenu(nullptr);
  PaintView->SetCursor(Qt::BusyCursor);
  panStatus->setText(kStatusProcessing);
  progressInpaint->setValue(0);
  progressInpaint->show();
  btnCancel->setEnabled(true);
  btnCancel->show();
  progressTimer_->start();

  TInpaintRun* r = run.get();
  run_ = std::move(run);
  const auto work = [this, r, engine = engine.get(), mask = bmpMask.get(),
                     hardMask = bmpHardMask.get(), region = &rcRegion,
                     hook = progressHook] {
    const TProgressFn progress = [r, &hook](std::int64_t done,
                                            std::int64_t total) {
      r->done = done;
      r->total = total;
      if (hook) hook(done, total, r->cancel);
      return !r->cancel.load();
    };
    try {
      r->outcome = RunInpaintJob(*engine, *mask, hardMask, region, r->options,
                                 r->manual ? &r->targets : nullptr,
                                 r->manual ? &r->sources : nullptr, progress);
    } catch (const std::exception& e) {
      r->failed = true;
      r->error = e.what();
    } catch (...) {
      r->failed = true;
    }
    const std::uint64_t serial = r->serial;
    QMetaObject::invokeMethod(
        this, [this, serial] { RunCommand([&] { FinishRun(serial); }); },
        Qt::QueuedConnection);
  };
  try {
    r->thread = std::thread(work);
  } catch (const std::exception& e) {
    // No thread to run on: end the run at once, as a failed one.
    r->failed = true;
    r->error = e.what();
    FinishRun(r->serial);
  }
  return true;
}

void TForm1::ShowProgress() {
  if (!run_) return;
  const std::int64_t total = run_->total.load();
  const std::int64_t done = run_->done.load();
  if (total > 0) {
    progressInpaint->setValue(int(std::clamp<std::int64_t>(
        done * kProgressSteps / total, 0, kProgressSteps)));
  }
}

void TForm1::btnCancelClick() {
  if (!run_) return;
  run_->cancel = true;
  btnCancel->setEnabled(false);
}

void TForm1::FinishRun(std::uint64_t serial) {
  if (!run_ || run_->serial != serial) return;  // already finished
  if (run_->thread.joinable()) run_->thread.join();
  const std::unique_ptr<TInpaintRun> run = std::move(run_);
  // The engine stays for the next command, its per-cell planes need not:
  // the next region set-up starts them afresh. The run's copy of the marked
  // areas goes with it.
  if (engine) {
    engine->ReleaseWorkingMemory();
    engine->SetExclusion(nullptr);
  }

  progressTimer_->stop();
  progressInpaint->hide();
  btnCancel->hide();
  Panel1->setEnabled(true);
  Panel2->setEnabled(true);
  PaintView->SetMouseInteract(run->tool);
  PaintView->SetPopupMenu(run->menu);
  PaintView->SetCursor(run->cursor);

  const TPictureHistory::TRectArea& part = run->part;
  if (run->failed || run->outcome.stopped) {
    run->savedWork.CopyRectTo(*bmpWork, 0, 0, part.x, part.y, part.width,
                              part.height);
    run->savedResult.CopyRectTo(*bmpResult, 0, 0, part.x, part.y, part.width,
                                part.height);
    panStatus->setText(run->failed ? run->statusBefore
                                   : QString(" Cancelled: the picture is as "
                                             "it was."));
  } else if (!run->outcome.seeded) {
    // The status keeps saying "Processing"; the note says why it stopped.
    labStatusNote->setText(
        QString::fromStdString(NoSiteText(!run->exclusion.IsEmpty())));
  } else {
    bmpResult->CopyRectTo(PaintView->IEBitmap(), part.x, part.y, part.x,
                          part.y, part.width, part.height);
    bmpResult->CopyRectTo(*bmpWork, part.x, part.y, part.x, part.y,
                          part.width, part.height);
    PaintView->UpdateArea(QRect(part.x, part.y, part.width, part.height));
    PaintView->HideTintUntilChange();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - run->start);
    std::string status = DoneStatusText(elapsed.count());
    if (AdjustFlag(run->options))
      status += AdjustPullSuffix(engine->adjustedPull);
    panStatus->setText(QString::fromStdString(status));
    if (run->outcome.leftToFill > 0) {
      // Cells left empty keep the removed object's pixels: say so, and
      // what fills them.
      labStatusNote->setText(
          QString::fromStdString(LeftoverText(run->outcome.leftToFill)) +
          ": tick Fill holes or Onion peel, or use Best match.");
    }
    PictureChanged(run->savedWork, part);
  }
  FreeMasks();
  emit inpaintFinished();
  if (run->failed) {
    ShowError(run->error.empty()
                  ? QString("The inpaint failed with an unknown error.")
                  : QString::fromStdString(run->error));
  }
}

void TForm1::StopRun(bool quiet) {
  if (!run_) return;
  run_->cancel = true;
  if (!quiet) {
    FinishRun(run_->serial);
    return;
  }
  if (run_->thread.joinable()) run_->thread.join();
  run_.reset();
}
