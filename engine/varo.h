#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "cellset.h"
#include "coherence.h"
#include "dibbitmap.h"
#include "enginetypes.h"
#include "vorpesurfaceien.h"

class TSeed;

/// Called between sweeps of a long engine operation with the work done so
/// far and the work to do (cells, or passes). Returning false asks the
/// operation to stop at the next safe point; the engine is then left
/// consistent and `stopped` is true.
using TProgressFn = std::function<bool(std::int64_t done, std::int64_t total)>;

/// The inpainting engine: one object per loaded picture.
///
/// It keeps references to the caller's source image, result image, masks
/// and region rectangle (which must outlive their use: the mask until the
/// next `SetupRegion`, the rectangle until the next `PostProcess`) and owns
/// its cell-state images, surfaces, planes and site arrays.
///
/// Not thread-safe: one operation at a time. All random choices draw from
/// one process-wide generator, seeded by every constructor.
///
/// Every operation of the automaton is public so that it can be exercised
/// on its own; a normal run calls SetupRegion, SeedRegion (or
/// SetManualSites), Grow (and OnionPeel between rounds) and PostProcess.
class TVaro {
 public:
  /// `source` is read, `result` written; both 24-bit colour and of equal
  /// size, else TEngineError. Seeds the generator from the clock.
  TVaro(TDibBitmap& source, TDibBitmap& result);
  /// The same with an explicit generator seed, for reproducible runs.
  TVaro(TDibBitmap& source, TDibBitmap& result, std::uint32_t randomSeed);
  /// Leaves the process-wide generator as it is: for an engine that carries
  /// on a run another one began (see `originCol`).
  struct TKeepGenerator {};
  TVaro(TDibBitmap& source, TDibBitmap& result, TKeepGenerator);
  virtual ~TVaro();

  TVaro(const TVaro&) = delete;
  TVaro& operator=(const TVaro&) = delete;

  // ---- Region set-up ------------------------------------------------------

  /// Takes the feathered mask (8-bit grey, 255 fully selected), the
  /// optional unfeathered mask and the region rectangle (kept by address),
  /// finds `minMask`, classifies every cell and resets the planes.
  /// TEngineError for masks of another size or format, or a rectangle that
  /// does not lie inside the image.
  void SetupRegion(TDibBitmap& mask, TDibBitmap* hardMask, const TRect* region);
  /// `flags`: bit 1 marks mask-0 cells outside, bit 2 the feather band,
  /// bit 4 the cells to fill (and restarts `cellsToFill`).
  void ClassifyCells(std::uint8_t flags);
  void ReleaseSites();
  /// Gives back the memory of the per-cell planes (their values become the
  /// values a region set-up starts from); the sites and the state images
  /// stay. For an owner that keeps the engine between runs.
  void ReleaseWorkingMemory();

  // ---- Areas not to copy from ------------------------------------------------

  /// An 8-bit mask of the picture's size (rows as the selection's; non-zero
  /// marked) of pixels the fill must never copy from, or null for none.
  /// Kept by address until replaced; read by the next SetupRegion and the
  /// steps after it. Marked cells outside the selection are classified as
  /// neither known nor to fill (state 0), so growth never takes a donor
  /// there; a source falling on one is rejected like a source outside the
  /// picture; best match searches as if they were selected; the steps that
  /// complete a fill skip them. TEngineError for a mask of another size or
  /// format.
  void SetExclusion(const TDibBitmap* mask);
  /// The mask of areas not to copy from, or null.
  const TDibBitmap* ExclusionMask() const { return exclusionMask_; }
  /// True when (row, col), engine rows, is marked not to copy from.
  bool Excluded(int row, int col) const {
    return exclusionSurface &&
           exclusionSurface->rows1x8[row][col] != 0;
  }

  // ---- Seeding ------------------------------------------------------------

  /// Automatic seeding; false (arrays untouched) when no site was found.
  /// TGridDivisionError for a subdivision below 1, arrays untouched.
  bool SeedRegion(int mode, int subdivision, int sourcePush, int targetPull,
                  bool adjustPull);
  void PlaceTargets(int targetPull, bool adjustPull);
  void PlaceSources(int sourcePush);
  void BindSites(bool reclassify);
  bool WalkAndJump(int& row, int& col, int direction, std::uint8_t stateMask,
                   int rowJump, int colJump);
  void JumpAndBackOff(int& row, int& col, int direction,
                      std::uint8_t stateMask, int rowJump, int colJump);

  // ---- Best match ------------------------------------------------------------

  /// Seeds sites on a grid over the hole, each copying what a search found
  /// to fit best (mirrored with `mirror`), and binds them like hand-placed
  /// sites. False (arrays untouched) when nothing outside the selection
  /// can be copied.
  bool SeedBestMatch(bool mirror);
  /// Sets `rcActive` to the region and its edge, so that cells grown
  /// anywhere in it take part in growth whatever the sources' distance.
  void CoverRegionInCommitWindow();
  /// Cells of the region still to fill.
  int CountLeftToFill() const;
  /// Copies every cell still to grow that a live neighbour's donor, moved
  /// by the cell's offset, can fill from outside the selection, even from
  /// a donor already taken; ring by ring. Returns how many.
  int CopyRemaining(bool mirror);
  /// Moves the borders between a best-match fill's pieces to where their
  /// copies agree best (seams::PlaceSeams) and copies the pixels that
  /// changed piece again; returns how many.
  int PlaceBestMatchSeams(bool mirror);
  /// Paints every active site's target again from the donor its planes
  /// hold, where that is not the site's own source: a later growth run
  /// starts by putting each site's source pixel on its target, also on a
  /// target an earlier run grew again from another copy, which would leave
  /// a speck of one piece inside another. Returns how many.
  int RepaintRegrownTargets();
  /// Matches the colours of a best-match fill to the picture along the
  /// rim of the selection (bestmatch::CorrectRim); returns pixels changed.
  int CorrectBestMatchRim(bool mirror);
  /// Remakes the best-match fill coarse to fine so that every neighbourhood
  /// of it fits the picture (coherence::Refine); returns pixels refined.
  /// Run before post-processing, while the picture under the selection is
  /// still the loaded one; ApplyRefinedFill writes the result after it.
  /// With `mirror` its copies are mirrored left to right, as growth's are.
  int RefineBestMatchFill(bool mirror);
  int ApplyRefinedFill();
  /// Fills every cell still to fill that can be reached from a filled or
  /// known pixel (a feather-band pixel nothing grew counts as known) with
  /// the mean of those around it; returns how many.
  int FillRemaining();

  /// Takes over what `part`, an engine that ran on the window of this
  /// engine's picture with its corner at (`col`, `row`) (engine rows),
  /// leaves for the owner: its sites and counters, and its per-cell planes
  /// in that window, all moved to this picture's coordinates. The pixels
  /// are the caller's to copy; the cell states are not taken over.
  void TakeRunFrom(const TVaro& part, int col, int row);

  // ---- Manual sites and onion peel -----------------------------------------

  /// Binds hand-placed points as the pairs of the last seeding. Both
  /// vectors must hold `siteCount` points (TEngineError otherwise).
  bool SetManualSites(const std::vector<SitePoint>& targets,
                      const std::vector<SitePoint>& sources);
  /// Moves every target across the filled cells; true when none moved.
  bool OnionPeel();

  // ---- Growth -------------------------------------------------------------

  /// One growth run; true when every cell to fill was filled. `ruleOps` is
  /// the 3 x 3 matrix in row order (centre ignored), entries 0..4.
  bool Grow(int maxIterations, bool mirror, int outputMode, int distanceMode,
            const std::int32_t ruleOps[9], int matrixMutation, int mutateStep,
            bool varProbability, const TProgressFn& progress = {});
  void GrowStep();
  /// Cells a run may still bear in its window: still to grow in either
  /// state image.
  std::int32_t CountCellsToGrow() const;
  int GatherLive(int row, int col);
  bool DecideBirth(int row, int col, int n);
  bool PickDonor(int n);
  int VoteSite(int n);
  float CellStrength(int n, const float donorColour[3]);
  /// 0 for n = 0 (no draw), else a 31-bit draw modulo n.
  std::int32_t RandomBelow(std::int32_t n);
  /// A 15-bit draw, 0..32767.
  std::int32_t Random15();

  // ---- Rule matrix and directions ----------------------------------------

  /// The eight neighbour directions in raster order of their offsets; a
  /// row offset of +1 is the row above on screen (rows count from the
  /// bottom of the picture).
  static constexpr std::int32_t kDirRow[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  static constexpr std::int32_t kDirCol[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static constexpr std::int32_t kDirColMirrored[8] = {1, 0, -1, 1,
                                                      -1, 1, 0, -1};
  /// Rule-matrix position (0..8, row order, top first) of each direction.
  static constexpr std::int32_t kDirMatrixPos[8] = {6, 7, 8, 3, 5, 0, 1, 2};

  void LoadOps(const std::int32_t ruleOps[9]);
  void ResetVotes();
  void RecordVote(int d, bool live);
  bool EvaluateRule();
  void KeepOps();
  void RotateOps();
  void ShuffleOps();

  // ---- Colour kernels -----------------------------------------------------

  static float Luminance(const float c[3]);
  float EuclideanDistance(const float a[3], const float b[3]);
  float LuminanceDistance(const float a[3], const float b[3]);
  int ChooseStrongest(int n);
  int GaussianOutput(int n);
  int WeightedSumOutput(int n);
  int StrongerWinsOutput(int n);
  void BlendPixel(int row, int col, float t);

  // ---- Post-processing ----------------------------------------------------

  bool PostProcess(bool holeFill, int contactPasses, int borderPasses,
                   const TProgressFn& progress = {});
  void CopyResultToSource();
  bool FillHoles();
  bool SmoothContacts(int passes);
  bool SmoothBorder(int passes);
  int GatherForFill(int row, int col);
  int GatherForContact(int row, int col);
  int GatherForBorder(int row, int col);

  // ---- Random generator ---------------------------------------------------

  /// The process-wide generator all random choices draw from.
  static std::mt19937& Generator();
  static void SeedGenerator(std::uint32_t seed);

  // ---- State (public: the window and the tests read it) -------------------

  /// Donor planes of a cell filled without a donor (by Fill holes).
  static constexpr std::int32_t kNoDonor = -1;

  std::unique_ptr<TSeed> seeder;
  std::unique_ptr<SiteRecord[]> targetSites;
  std::unique_ptr<SiteRecord[]> sourceSites;
  std::unique_ptr<std::int32_t[]> siteVotes;
  TPlane<std::int32_t> planeSrcCol;
  std::vector<coherence::TDonor> refined_;
  // The feather band reaches at most this far past the region.
  static constexpr int kFeatherReach = 21;
  std::unordered_map<std::int64_t, std::array<std::uint8_t, 3>> bandOriginals_;
  // Bounds every selected pixel, the feather band's included.
  TRect selectedBox_;
  std::vector<std::array<std::uint8_t, 3>> refinedColours_;
  TPlane<std::int32_t> planeSrcRow;
  TPlane<std::int32_t> planeSite;
  TPlane<float> planeStrength;
  TPlane<float> planeStrengthNext;
  std::unique_ptr<TDibBitmap> bmpState;
  std::unique_ptr<TDibBitmap> bmpStateNext;
  std::unique_ptr<TVorpeSurfaceIen> srcSurface;
  std::unique_ptr<TVorpeSurfaceIen> dstSurface;
  std::unique_ptr<TVorpeSurfaceIen> maskSurface;
  /// Over the areas not to copy from; null for none.
  std::unique_ptr<TVorpeSurfaceIen> exclusionSurface;
  std::unique_ptr<TVorpeSurfaceIen> stateSurface;
  std::unique_ptr<TVorpeSurfaceIen> stateNextSurface;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t cellsToFill = 0;
  std::int32_t cellsFilled = 0;
  std::int32_t siteCount = 0;
  std::int32_t mutateStep = 0;
  std::int32_t sourcePush = 0;
  std::int32_t targetPull = 0;
  std::int32_t adjustedPull = 0;
  std::int32_t strengthCeil = 1;
  bool grew = false;
  bool varProbability = false;
  TRect rcWork;
  TRect rcActive;
  const TRect* region = nullptr;
  OpVote opVotes[5];
  std::int32_t dirOps[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  NeighbourRecord nbrs[8];
  DonorRecord donors[8];
  float accColour[3] = {0, 0, 0};
  float accStrength = 0;
  std::int32_t centreSite = -1;
  std::int32_t pickCol = 0;
  std::int32_t pickRow = 0;
  const std::int32_t* dirRowTable = kDirRow;
  const std::int32_t* dirColTable = kDirCol;
  float maxStrength = 1.0f;
  float nbrStrengthSum = 0;
  std::uint8_t minMask = 255;
  /// Bound by Grow; none before the first run.
  int (TVaro::*pickColour)(int n) = nullptr;
  float (TVaro::*colourDistance)(const float a[3], const float b[3]) = nullptr;
  void (TVaro::*mutateMatrix)() = nullptr;

  /// Post-processing: the site decided for a cell in the current pass.
  TPlane<std::int32_t> pendingSite;
  /// The last Grow or PostProcess was stopped by its progress callback.
  bool stopped = false;
  /// Pixels between neighbouring sites of the last best-match seeding.
  int bestMatchSpacing = 0;
  /// Where this engine's picture lies in the picture the run is about: the
  /// column and engine row of its corner, 0 for the picture itself. An
  /// engine made for a window of a larger picture chooses best-match sites
  /// from the region's place in that picture, as an engine over the whole
  /// picture would.
  std::int32_t originCol = 0;
  std::int32_t originRow = 0;
  /// Sweeps run by the last Grow (for reports and benchmarks).
  std::int32_t sweepsRun = 0;

  /// The images the engine works on (not owned).
  TDibBitmap& sourceImage;
  TDibBitmap& resultImage;

 private:
  void Construct();
  /// Fresh planes rather than refilled ones: their rows are set on first
  /// use, so a run holds memory only for the rows it touches, not for
  /// every row an earlier run of the same picture touched.
  void ResetPlanes();

  // ---- Internal: working memory of the sweeps ------------------------------
  // Not part of the engine's model. The growth and post-processing passes
  // visit only the cells that can change, in the order a sweep over the
  // whole window would, and commit only the cells they wrote
  // (varo_growth.cpp, varo_post.cpp).
  friend struct TVaroLoops;
  struct TCellPos {
    std::int32_t row, col;
  };
  TCellSet sweepCells_;               ///< cells the next sweep or pass visits
  std::vector<TCellPos> written_;     ///< cells the current sweep wrote
  std::vector<TCellPos> changed_;     ///< cells whose site a commit changed
  /// Cells grown outside rcActive since the region was set up, whose
  /// strength a later run's commit may still copy.
  std::vector<TCellPos> strengthBacklog_;
  const TDibBitmap* exclusionMask_ = nullptr;
  bool inGrowRun_ = false;            ///< GrowStep called by Grow
  bool firstCommit_ = false;          ///< the next commit is a run's first
  const TProgressFn* postProgress_ = nullptr;
  std::int64_t postDone_ = 0;
  std::int64_t postTotal_ = 0;
};
