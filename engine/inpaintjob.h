#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "varo.h"

/// The whole inpaint of one selection, as the window's Inpaint button and
/// the command-line tool both run it: region set-up, seeding (or the
/// hand-placed sites), growth rounds with onion peeling, post-processing.

/// Every option of the window, one field per control, with the window's
/// defaults. Ranges are those of the controls.
struct TInpaintOptions {
  int featherRadius = 2;  ///< 0..20, "Selection feather"
  int seedIndex = 0;      ///< 0..4, item of the seeding list
  int subdivision = 2;    ///< 0..100, "Grid division"
  int sourcePush = 5;     ///< 0..1000
  int targetPull = 5;     ///< 0..1000
  bool adjustPull = true;
  bool mirror = true;
  std::int32_t ruleOps[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  ///< each 0..4
  int matrixMutation = 0;  ///< 0 as is, 1 rotate, 2 shuffle
  int mutateStep = 2;      ///< 1..20
  bool varProbability = true;
  bool onionPeel = false;
  int maxIterations = 500;  ///< 10..5000
  bool fillHoles = false;
  int contactPasses = 1;  ///< 0..32
  /// 0 Gaussian, 1 weighted sum, 2 stronger wins, 3 average
  int outputMode = 1;
  int distanceMode = 0;  ///< 0 Euclidean, 1 luminance
  int borderPasses = 0;  ///< 0..20

  /// TEngineError naming the first option out of its range and the range.
  void Validate() const;
};

/// The seeding list's last item: sites from a search for the copies that
/// fit the hole best, and a fill completed whatever the other options say.
constexpr int kBestMatchSeeding = 4;

/// The engine's seed mode for an item of the seeding list: 0, 1, 2 as they
/// are, 3 ("Boundary grid") gives 5, anything else 4.
int SeedModeForIndex(int comboIndex);

/// Runs the automatic seeding the options choose (best match or one of the
/// generator's modes); false when it found no site.
bool SeedWithOptions(TVaro& engine, const TInpaintOptions& options);

/// Whether seeding adjusts the pull: only without mirroring.
bool AdjustFlag(const TInpaintOptions& options);

struct TInpaintOutcome {
  bool seeded = false;   ///< false: seeding found no site, nothing was grown
  bool stopped = false;  ///< the progress observer stopped the job
  int growthRuns = 0;
  int onionPeels = 0;
  std::int64_t sweeps = 0;  ///< over all growth runs
  int adjustedPull = 0;
  /// Cells of the selection still to fill when the job ended (they keep
  /// the picture's own pixels).
  int leftToFill = 0;
};

/// Runs the job on `engine` (made over the picture and the result image).
/// `mask` is the feathered selection, `hardMask` the unfeathered one or
/// null, `region` the selection's box in engine row order (kept by the
/// engine). With both `manualTargets` and `manualSources` the hand-placed
/// points replace automatic seeding and at most four growth runs take
/// place instead of five. `progress` sees the whole job as one range of
/// work; when it returns false the job stops at the next safe point,
/// leaves the engine consistent and returns `stopped`.
///
/// TEngineError for invalid options (before anything changes) or input the
/// engine refuses; TGridDivisionError for a grid division of 0. A run that
/// could change nothing is refused with TEngineError before anything is
/// grown: fewer than `kMinSourcePixels` pixels outside the selection, or
/// hand-placed sites of which none was accepted. Automatic seeding whose
/// sites were all rejected returns `seeded` false, as when none was found.
///
/// A best-match run with automatic sites on a large picture runs on the
/// window around the selection that it reads (`BestMatchJobWindow`) when
/// that window is less than half the picture: the same pixels result, at
/// a cost that follows the selection. The engine then holds the run's
/// sites and per-cell planes, not its cell states. `TJobScope::WholePicture`
/// runs on the whole picture whatever the selection (for comparisons).
enum class TJobScope { Window, WholePicture };
TInpaintOutcome RunInpaintJob(
    TVaro& engine, TDibBitmap& mask, TDibBitmap* hardMask, const TRect* region,
    const TInpaintOptions& options,
    const std::vector<SitePoint>* manualTargets = nullptr,
    const std::vector<SitePoint>* manualSources = nullptr,
    const TProgressFn& progress = {}, TJobScope scope = TJobScope::Window);

/// The window a job with these options runs on (see RunInpaintJob), or
/// none when it runs on the whole picture. When there is one, the job reads
/// the engine's source picture only before it writes the result, so the
/// two may be one bitmap.
std::optional<TRect> InpaintJobWindow(int width, int height,
                                      const TRect& region,
                                      const TInpaintOptions& options,
                                      bool manualSites);

/// The part of a `width` x `height` picture a best-match run over `region`
/// (engine rows) reads or writes: the search's window around the region,
/// what copies from its edge reach, and the few pixels the passes after
/// growth read around a pixel; clipped to the picture.
TRect BestMatchJobWindow(int width, int height, const TRect& region);
