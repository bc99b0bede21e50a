#include "inpaintjob.h"

#include <algorithm>
#include <optional>
#include <string>

#include "bestmatch.h"
#include "jobcheck.h"

namespace {

void RequireRange(const char* name, int value, int low, int high) {
  if (value < low || value > high) {
    throw TEngineError(std::string(name) + " is " + std::to_string(value) +
                       "; it must lie between " + std::to_string(low) +
                       " and " + std::to_string(high));
  }
}

// The job reports its progress on one scale: set-up and seeding, then the
// growth rounds, then post-processing.
constexpr std::int64_t kJobUnits = 1000000;
constexpr std::int64_t kGrowthStart = 20000;
constexpr std::int64_t kPostStart = 900000;

// Growth runs of a best-match fill: the second lets cells whose donor an
// overlapping copy took use it too; what is left after that is little and
// Fill holes does it faster than more runs would.
constexpr int kBestMatchRuns = 2;
// Sweeps of each of those runs.
constexpr int kBestMatchSweeps = 24;

std::int64_t Scaled(std::int64_t from, std::int64_t to, std::int64_t done,
                    std::int64_t total) {
  if (total <= 0) return from;
  const double f = std::clamp(double(done) / double(total), 0.0, 1.0);
  return from + std::int64_t(f * double(to - from));
}

int ActiveSites(const TVaro& engine) {
  if (!engine.targetSites) return 0;
  int active = 0;
  for (int i = 0; i < engine.siteCount; ++i)
    active += engine.targetSites[std::size_t(i)].active != 0;
  return active;
}

}  // namespace

void TInpaintOptions::Validate() const {
  RequireRange("the feather radius", featherRadius, 0, 20);
  RequireRange("the seeding choice", seedIndex, 0, kBestMatchSeeding);
  RequireRange("the grid division", subdivision, 0, 100);
  RequireRange("the source push value", sourcePush, 0, 1000);
  RequireRange("the target pull value", targetPull, 0, 1000);
  for (int p = 0; p < 9; ++p) {
    if (p == 4) continue;  // the centre is not an operation
    const std::string name = "rule matrix entry " + std::to_string(p);
    RequireRange(name.c_str(), ruleOps[p], 0, 4);
  }
  RequireRange("the matrix mutation", matrixMutation, 0, 2);
  RequireRange("the R/S step", mutateStep, 1, 20);
  RequireRange("max iterations", maxIterations, 10, 5000);
  RequireRange("the contact smoothing passes", contactPasses, 0, 32);
  RequireRange("the output pixel mode", outputMode, 0, 3);
  RequireRange("the colour distance", distanceMode, 0, 1);
  RequireRange("the border smoothing passes", borderPasses, 0, 20);
}

int SeedModeForIndex(int comboIndex) {
  switch (comboIndex) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 5;
    default:
      return 4;
  }
}

bool SeedWithOptions(TVaro& engine, const TInpaintOptions& o) {
  if (o.seedIndex == kBestMatchSeeding) return engine.SeedBestMatch(o.mirror);
  return engine.SeedRegion(SeedModeForIndex(o.seedIndex), o.subdivision,
                           o.sourcePush, o.targetPull, AdjustFlag(o));
}

bool AdjustFlag(const TInpaintOptions& options) {
  return options.adjustPull && !options.mirror;
}

namespace {

TInpaintOutcome RunJobOn(TVaro& engine, TDibBitmap& mask, TDibBitmap* hardMask,
                         const TRect* region, const TInpaintOptions& options,
                         const std::vector<SitePoint>* manualTargets,
                         const std::vector<SitePoint>* manualSources,
                         const TProgressFn& progress) {
  TInpaintOutcome outcome;
  engine.stopped = false;

  engine.SetupRegion(mask, hardMask, region);
  const bool bestMatch = options.seedIndex == kBestMatchSeeding;
  int rounds = 5;
  if (manualTargets) {
    engine.SetManualSites(*manualTargets, *manualSources);
    RequireAcceptedSite(ActiveSites(engine), engine.siteCount,
                        engine.ExclusionMask() != nullptr);
    rounds = 4;
    if (bestMatch) engine.CoverRegionInCommitWindow();
  } else if (!SeedWithOptions(engine, options) || ActiveSites(engine) == 0) {
    // Sites that were all rejected grow nothing: as good as none found.
    return outcome;
  }
  outcome.seeded = true;
  outcome.adjustedPull = engine.adjustedPull;
  if (progress && !progress(kGrowthStart, kJobUnits)) {
    outcome.stopped = true;
    return outcome;
  }

  // Growth rounds: the later rounds fill what the first one left, so the
  // first round's count of empty cells is the whole of the growth's work.
  std::int64_t growthTotal = -1;
  std::int64_t filledBefore = 0;
  TProgressFn growthProgress;
  if (progress) {
    growthProgress = [&](std::int64_t filled, std::int64_t total) {
      if (growthTotal < 0) growthTotal = total;
      return progress(
          Scaled(kGrowthStart, kPostStart, filledBefore + filled, growthTotal),
          kJobUnits);
    };
  }
  // Best-match sites lie a few pixels apart, so their copies meet within a
  // few sweeps. What growth adds after that is a trickle of cells whose
  // donors another piece took, grown in the diamond shapes of the sites'
  // grid, each sweep costing as much as a full one; Copy remaining then
  // continues every piece from its grown neighbours, donors taken or not,
  // faster and without those shapes (on a 40 % hole of 12.8 megapixels, 3.7
  // s instead of 10.9 s, and visibly fewer stray triangles of one piece in
  // another).
  const int maxIterations = bestMatch && engine.bestMatchSpacing > 0
                                ? std::min(kBestMatchSweeps, options.maxIterations)
                                : options.maxIterations;
  while (rounds-- > 0) {
    const bool done = engine.Grow(
        maxIterations, options.mirror, options.outputMode,
        options.distanceMode, options.ruleOps, options.matrixMutation,
        options.mutateStep, options.varProbability, growthProgress);
    ++outcome.growthRuns;
    outcome.sweeps += engine.sweepsRun;
    filledBefore += engine.cellsFilled;
    if (engine.stopped) {
      outcome.stopped = true;
      return outcome;
    }
    if (done) break;
    if (bestMatch) {
      // Best-match copies are kept as they are (a peel would move targets
      // away from their sources and so change what they copy); the next
      // run may take donors the last one used, so overlapping copies can
      // finish what they began. A few cells left are not worth a run,
      // which costs a pass over the picture whatever it fills.
      if (engine.cellsFilled == 0 || outcome.growthRuns >= kBestMatchRuns ||
          engine.CountCellsToGrow() * 100 < engine.cellsToFill)
        break;
      engine.ClassifyCells(1);
      continue;
    }
    if (!options.onionPeel) break;
    // A peel marks its new targets live but only the next growth run
    // writes their pixels; after the last run they would keep the removed
    // object's colour (and Fill holes would spread it).
    if (rounds == 0) break;
    ++outcome.onionPeels;
    if (engine.OnionPeel()) break;
  }

  // Best match copies what growth left before Fill holes averages it.
  // and moves the borders between its pieces to where they agree.
  if (bestMatch) {
    engine.RepaintRegrownTargets();
    engine.CopyRemaining(options.mirror);
    engine.PlaceBestMatchSeams(options.mirror);
    engine.RefineBestMatchFill(options.mirror);
  }

  TProgressFn postProgress;
  if (progress) {
    postProgress = [&](std::int64_t done, std::int64_t total) {
      return progress(Scaled(kPostStart, kJobUnits, done, total), kJobUnits);
    };
  }
  engine.PostProcess(options.fillHoles || bestMatch, options.contactPasses,
                     options.borderPasses, postProgress);
  if (engine.stopped) {
    outcome.stopped = true;
    return outcome;
  }
  if (bestMatch) {
    engine.FillRemaining();
    engine.ApplyRefinedFill();
    engine.CorrectBestMatchRim(options.mirror);
  }
  outcome.leftToFill = engine.CountLeftToFill();
  if (progress) progress(kJobUnits, kJobUnits);
  return outcome;
}

// The rectangle of `from` with engine rows [rc.top, rc.bottom) and columns
// [rc.left, rc.right), as a bitmap of its own (rows stay bottom-up).
TDibBitmap Cut(const TDibBitmap& from, const TRect& rc) {
  TDibBitmap part(rc.Width(), rc.Height(), from.GetPixelFormat());
  from.CopyRectTo(part, rc.left, from.GetHeight() - rc.bottom, 0, 0,
                  rc.Width(), rc.Height());
  return part;
}

// The job on a window of the picture: an engine over copies of the
// window's pixels and masks, its result copied back, its sites and planes
// taken over by the caller's engine. The generator is left as the caller's
// engine seeded it, so the same draws happen in the same order.
TInpaintOutcome RunInWindow(TVaro& engine, TDibBitmap& mask,
                            TDibBitmap* hardMask, const TRect& region,
                            const TInpaintOptions& options, const TRect& win,
                            const TDibBitmap* exclusion,
                            const TProgressFn& progress) {
  TDibBitmap source = Cut(engine.sourceImage, win);
  TDibBitmap result = Cut(engine.resultImage, win);
  TDibBitmap partMask = Cut(mask, win);
  std::unique_ptr<TDibBitmap> partHard;
  if (hardMask) partHard = std::make_unique<TDibBitmap>(Cut(*hardMask, win));
  std::unique_ptr<TDibBitmap> partExclusion;
  if (exclusion)
    partExclusion = std::make_unique<TDibBitmap>(Cut(*exclusion, win));
  const TRect partRegion{region.left - win.left, region.top - win.top,
                         region.right - win.left, region.bottom - win.top};
  TVaro part(source, result, TVaro::TKeepGenerator{});
  part.originCol = engine.originCol + win.left;
  part.originRow = engine.originRow + win.top;
  part.SetExclusion(partExclusion.get());
  const TInpaintOutcome outcome =
      RunJobOn(part, partMask, partHard.get(), &partRegion, options, nullptr,
               nullptr, progress);
  engine.stopped = part.stopped;
  // The source too, as a run on the whole picture leaves it (its passes
  // carry the fill over into it); the result last, for a caller whose
  // source and result are one bitmap.
  source.CopyRectTo(engine.sourceImage, 0, 0, win.left,
                    engine.sourceImage.GetHeight() - win.bottom, win.Width(),
                    win.Height());
  result.CopyRectTo(engine.resultImage, 0, 0, win.left,
                    engine.resultImage.GetHeight() - win.bottom, win.Width(),
                    win.Height());
  engine.TakeRunFrom(part, win.left, win.top);
  engine.region = &region;
  return outcome;
}

}  // namespace

TRect BestMatchJobWindow(int width, int height, const TRect& region) {
  // The search's own window, widened by what a copy from its edge reaches
  // (a cell copies from as far beyond its site's source as it lies from
  // the site, at most the region's size) and by the few pixels the passes
  // that follow read around a pixel.
  constexpr int kPassReach = 8;
  const int margin = bestmatch::SearchMargin(region) +
                     std::max(region.Width(), region.Height()) + kPassReach;
  return TRect{std::max(0, region.left - margin),
               std::max(0, region.top - margin),
               std::min(width, region.right + margin),
               std::min(height, region.bottom + margin)};
}

std::optional<TRect> InpaintJobWindow(int width, int height,
                                      const TRect& region,
                                      const TInpaintOptions& options,
                                      bool manualSites) {
  // A best-match run reads and writes only the neighbourhood of the
  // selection; on a large picture with a small selection it runs on that
  // window alone, so that its cost follows the selection, not the picture.
  // Worth it only when the window is a small part of the picture.
  if (options.seedIndex != kBestMatchSeeding || manualSites) return {};
  if (region.left < 0 || region.top < 0 || region.right > width ||
      region.bottom > height || region.IsEmpty())
    return {};
  const TRect win = BestMatchJobWindow(width, height, region);
  const std::int64_t winArea = std::int64_t(win.Width()) * win.Height();
  if (winArea * 2 >= std::int64_t(width) * height) return {};
  return win;
}

TInpaintOutcome RunInpaintJob(TVaro& engine, TDibBitmap& mask,
                              TDibBitmap* hardMask, const TRect* region,
                              const TInpaintOptions& options,
                              const std::vector<SitePoint>* manualTargets,
                              const std::vector<SitePoint>* manualSources,
                              const TProgressFn& progress, TJobScope scope) {
  options.Validate();
  if ((manualTargets == nullptr) != (manualSources == nullptr)) {
    throw TEngineError("hand-placed sites need both targets and sources");
  }
  // A run that could change nothing is refused before anything is set up.
  RequireSourceArea(mask);
  engine.stopped = false;
  if (scope == TJobScope::Window && region &&
      mask.GetPixelFormat() == TPixelFormat::ie8g &&
      mask.GetWidth() == engine.width && mask.GetHeight() == engine.height &&
      (!hardMask || (hardMask->GetWidth() == engine.width &&
                     hardMask->GetHeight() == engine.height &&
                     hardMask->GetPixelFormat() == TPixelFormat::ie8g))) {
    if (const std::optional<TRect> win =
            InpaintJobWindow(engine.width, engine.height, *region, options,
                             manualTargets != nullptr)) {
      return RunInWindow(engine, mask, hardMask, *region, options, *win,
                         engine.ExclusionMask(), progress);
    }
  }
  return RunJobOn(engine, mask, hardMask, region, options, manualTargets,
                  manualSources, progress);
}
