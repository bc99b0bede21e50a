// The heal brush: a stroke over a spot, a blemish or a thin wire, filled by
// best match as soon as the button comes up, one undo step per stroke.
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <string>

#include "inpaintjob.h"
#include "selection.h"
#include "statustext.h"
#include "unit1.h"
#include "varo.h"

void TForm1::HealArea(const TDibBitmap& area) {
  if (run_ || !bmpWork || area.GetWidth() != bmpWork->GetWidth() ||
      area.GetHeight() != bmpWork->GetHeight()) {
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  // Best match whatever the seeding list says: the other seedings grow a
  // spot from sites around it, which a small stroke does not need.
  TInpaintOptions options = ReadOptions();
  options.seedIndex = kBestMatchSeeding;
  options.Validate();
  labStatusNote->clear();
  FreeMasks();
  TSelectionMasks masks;
  if (!::BuildSelectionMasks(area, options.featherRadius, masks)) return;
  bmpMask = std::make_unique<TDibBitmap>(std::move(masks.mask));
  bmpHardMask = std::move(masks.hardMask);
  rcRegion = masks.region;
  if (!engine) engine = MakeEngine();

  // The part the fill can change, as for Inpaint: the stroke's box and
  // the band the border passes reach.
  const int pw = bmpWork->GetWidth(), ph = bmpWork->GetHeight();
  const int reach = options.borderPasses + 2;
  const int x0 = std::max(0, rcRegion.left - reach);
  const int y0 = std::max(0, ph - rcRegion.bottom - reach);
  const int x1 = std::min(pw, rcRegion.right + reach);
  const int y1 = std::min(ph, ph - rcRegion.top + reach);
  const TPictureHistory::TRectArea part{x0, y0, x1 - x0, y1 - y0};
  TDibBitmap savedWork(part.width, part.height, bmpWork->GetPixelFormat());
  bmpWork->CopyRectTo(savedWork, part.x, part.y, 0, 0, part.width,
                      part.height);
  TDibBitmap savedResult(part.width, part.height,
                         bmpResult->GetPixelFormat());
  bmpResult->CopyRectTo(savedResult, part.x, part.y, 0, 0, part.width,
                        part.height);
  const auto putBack = [&] {
    savedWork.CopyRectTo(*bmpWork, 0, 0, part.x, part.y, part.width,
                         part.height);
    savedResult.CopyRectTo(*bmpResult, 0, 0, part.x, part.y, part.width,
                           part.height);
  };
  const auto release = [&] {
    engine->ReleaseWorkingMemory();
    engine->SetExclusion(nullptr);
    FreeMasks();
  };

  // The areas marked not to copy from are kept out of the fill, as by
  // Inpaint. The run is short and ends before anything can change them.
  engine->SetExclusion(PaintView->HasExclusion() ? &PaintView->ExclusionMask()
                                                 : nullptr);
  TInpaintOutcome outcome;
  try {
    outcome = RunInpaintJob(*engine, *bmpMask, bmpHardMask.get(), &rcRegion,
                            options);
  } catch (...) {
    putBack();
    release();
    throw;
  }
  release();
  if (!outcome.seeded) {
    putBack();
    SayInStatus("Nothing to copy from around the stroke: paint over less, "
                "or clear the do-not-copy marks beside it.");
    return;
  }
  ShowBefore(false);
  bmpResult->CopyRectTo(PaintView->IEBitmap(), part.x, part.y, part.x, part.y,
                        part.width, part.height);
  bmpResult->CopyRectTo(*bmpWork, part.x, part.y, part.x, part.y, part.width,
                        part.height);
  PaintView->UpdateArea(QRect(part.x, part.y, part.width, part.height));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  panStatus->setText(QString::fromStdString(DoneStatusText(elapsed.count())));
  PictureChanged(savedWork, part);
}
