#include "inpaintjob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "selection.h"
#include "synthetic_photo.h"

namespace {

// A photograph-like picture with a selection, ready for jobs.
struct Job : ::testing::Test {
  static constexpr int W = 320, H = 240;
  TDibBitmap photo = synthetic::Photo(W, H, 2);
  TDibBitmap work{photo}, result{photo};
  TSelectionMasks masks;
  TInpaintOptions options;

  void Select(const TDibBitmap& selection) {
    ASSERT_TRUE(BuildSelectionMasks(selection, options.featherRadius, masks));
  }
  TInpaintOutcome Run(TVaro& engine, const TProgressFn& progress = {}) {
    return RunInpaintJob(engine, masks.mask, masks.hardMask.get(),
                         &masks.region, options, nullptr, nullptr, progress);
  }
  // Picture coordinates of engine cell (row, col).
  bool Selected(const TDibBitmap& selection, int row, int col) {
    return selection.GetScanLine(H - 1 - row)[col] != 0;
  }
  const std::uint8_t* PhotoPx(int row, int col) {
    return photo.GetScanLine(H - 1 - row) + 3 * col;
  }
  int Count(TVaro& e, std::uint8_t state) {
    int n = 0;
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) n += e.stateSurface->rows1x8[r][c] == state;
    return n;
  }
};

}  // namespace

TEST(InpaintOptions, RangesAndMappings) {
  TInpaintOptions ok;
  EXPECT_NO_THROW(ok.Validate());
  struct Bad {
    void (*set)(TInpaintOptions&);
    const char* names;
  } bad[] = {
      {[](TInpaintOptions& o) { o.featherRadius = 21; }, "feather radius"},
      {[](TInpaintOptions& o) { o.seedIndex = 5; }, "seeding"},
      {[](TInpaintOptions& o) { o.subdivision = 101; }, "grid division"},
      {[](TInpaintOptions& o) { o.sourcePush = -1; }, "source push"},
      {[](TInpaintOptions& o) { o.targetPull = 1001; }, "target pull"},
      {[](TInpaintOptions& o) { o.ruleOps[8] = 5; }, "rule matrix entry 8"},
      {[](TInpaintOptions& o) { o.matrixMutation = 3; }, "mutation"},
      {[](TInpaintOptions& o) { o.mutateStep = 0; }, "R/S step"},
      {[](TInpaintOptions& o) { o.maxIterations = 9; }, "max iterations"},
      {[](TInpaintOptions& o) { o.contactPasses = 33; }, "contact"},
      {[](TInpaintOptions& o) { o.outputMode = 4; }, "output"},
      {[](TInpaintOptions& o) { o.distanceMode = 2; }, "distance"},
      {[](TInpaintOptions& o) { o.borderPasses = 21; }, "border"},
  };
  for (const Bad& b : bad) {
    TInpaintOptions o;
    b.set(o);
    try {
      o.Validate();
      ADD_FAILURE() << b.names << " was accepted";
    } catch (const TEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(b.names), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("between"), std::string::npos);
    }
  }
  TInpaintOptions centre;
  centre.ruleOps[4] = 42;  // the centre is no operation
  EXPECT_NO_THROW(centre.Validate());

  const int modes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 4}, {-1, 4}};
  for (auto [index, mode] : modes) EXPECT_EQ(SeedModeForIndex(index), mode);
  TInpaintOptions adjust;  // defaults: mirror on, so no adjusting
  EXPECT_FALSE(AdjustFlag(adjust));
  adjust.mirror = false;
  EXPECT_TRUE(AdjustFlag(adjust));
  adjust.adjustPull = false;
  EXPECT_FALSE(AdjustFlag(adjust));
}

// The window's defaults plus "Fill holes" on an elliptical selection in
// the middle of the picture.
TEST_F(Job, EllipseInTheMiddleIsFilledFromOutsideTheSelection) {
  const TDibBitmap selection =
      synthetic::Ellipse(W, H, W / 2.0, H / 2.0, 45, 30);
  options.fillHoles = true;
  Select(selection);

  // The job's steps one by one, to look at what the growth wrote before
  // post-processing blends the seams.
  TVaro stepped(work, result, 99u);
  stepped.SetupRegion(masks.mask, masks.hardMask.get(), &masks.region);
  ASSERT_TRUE(stepped.SeedRegion(0, options.subdivision, options.sourcePush,
                                 options.targetPull, false));
  stepped.Grow(options.maxIterations, options.mirror, options.outputMode,
               options.distanceMode, options.ruleOps, options.matrixMutation,
               options.mutateStep, options.varProbability);
  int grown = 0;
  for (int row = 0; row < H; ++row) {
    for (int col = 0; col < W; ++col) {
      if (stepped.maskSurface->rows1x8[row][col] != 255 ||
          stepped.stateNextSurface->rows1x8[row][col] != CellLive) {
        continue;
      }
      ++grown;
      const int dr = stepped.planeSrcRow[row][col];
      const int dc = stepped.planeSrcCol[row][col];
      ASSERT_FALSE(Selected(selection, dr, dc)) << row << "," << col;
      ASSERT_EQ(std::memcmp(stepped.dstSurface->rows3x8[row] + 3 * col,
                            PhotoPx(dr, dc), 3),
                0)
          << "cell " << row << "," << col << " donor " << dr << "," << dc;
    }
  }
  EXPECT_GT(grown, 3000);
  stepped.PostProcess(options.fillHoles, options.contactPasses,
                      options.borderPasses);
  EXPECT_EQ(Count(stepped, CellToFill), 0) << "no cell is left to fill";
  EXPECT_EQ(Count(stepped, CellPending), 0);

  // The job does exactly these steps: the same seed gives the same bytes,
  // and again the same bytes on a second run.
  for (int run = 0; run < 2; ++run) {
    TDibBitmap work2(photo), result2(photo);
    TVaro engine(work2, result2, 99u);
    const TInpaintOutcome out = Run(engine);
    EXPECT_TRUE(out.seeded);
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.growthRuns, 1);
    EXPECT_EQ(out.onionPeels, 0);
    EXPECT_TRUE(result2.SamePixels(result)) << "run " << run;
    EXPECT_TRUE(work2.SamePixels(work)) << "run " << run;
    EXPECT_TRUE(engine.bmpState->SamePixels(*stepped.bmpState));
  }
}

TEST_F(Job, NoSiteMeansNothingGrows) {
  TDibBitmap dot(W, H, TPixelFormat::ie8g);
  dot.GetScanLine(100)[100] = 255;
  options.featherRadius = 0;
  options.subdivision = 100;  // bands narrower than a pixel
  Select(dot);
  TVaro engine(work, result, 1u);
  const TInpaintOutcome out = Run(engine);
  EXPECT_FALSE(out.seeded);
  EXPECT_EQ(out.growthRuns, 0);
  EXPECT_TRUE(result.SamePixels(photo));
}

TEST_F(Job, GrowthRoundsWithAndWithoutOnionPeeling) {
  Select(synthetic::EllipseOfArea(W, H, 0.08));
  options.maxIterations = 10;  // no run can finish: every run ends false
  struct Case {
    bool peel;
    bool manual;
    int runs;
  } cases[] = {{false, false, 1}, {true, false, 5}, {true, true, 4}};
  for (const Case& c : cases) {
    options.onionPeel = c.peel;
    TDibBitmap w(photo), r(photo);
    TVaro engine(w, r, 5u);
    TInpaintOutcome out;
    if (!c.manual) {
      out = Run(engine);
    } else {
      // Hand-placed points equal to what seeding places.
      engine.SetupRegion(masks.mask, masks.hardMask.get(), &masks.region);
      ASSERT_TRUE(engine.SeedRegion(SeedModeForIndex(options.seedIndex),
                                    options.subdivision, options.sourcePush,
                                    options.targetPull, AdjustFlag(options)));
      std::vector<SitePoint> targets, sources;
      for (int i = 0; i < engine.siteCount; ++i) {
        targets.push_back(
            {engine.targetSites[i].col, engine.targetSites[i].row});
        sources.push_back(
            {engine.sourceSites[i].col, engine.sourceSites[i].row});
      }
      out = RunInpaintJob(engine, masks.mask, masks.hardMask.get(),
                          &masks.region, options, &targets, &sources);
      EXPECT_THROW(RunInpaintJob(engine, masks.mask, masks.hardMask.get(),
                                 &masks.region, options, &targets, nullptr),
                   TEngineError);
    }
    EXPECT_EQ(out.growthRuns, c.runs) << c.peel << c.manual;
    // No peel follows the last run: its targets would never be grown.
    EXPECT_EQ(out.onionPeels, c.peel ? c.runs - 1 : 0);
    if (!c.manual) {
      EXPECT_EQ(out.sweeps, 11 * c.runs);
    }
  }
}

TEST_F(Job, RefusedOptionsChangeNothing) {
  Select(synthetic::EllipseOfArea(W, H, 0.05));
  options.maxIterations = 9;
  TVaro engine(work, result, 1u);
  EXPECT_THROW(Run(engine), TEngineError);
  EXPECT_FALSE(engine.maskSurface) << "not even the region was set up";
  options.maxIterations = 10;
  options.subdivision = 0;
  EXPECT_THROW(Run(engine), TGridDivisionError);
}

TEST_F(Job, ProgressCoversTheJobAndCanStopIt) {
  Select(synthetic::EllipseOfArea(W, H, 0.05));
  options.fillHoles = true;
  options.borderPasses = 2;
  std::int64_t last = -1, total = 0;
  int calls = 0;
  TVaro engine(work, result, 3u);
  const TInpaintOutcome full =
      Run(engine, [&](std::int64_t done, std::int64_t of) {
        EXPECT_GE(done, last);
        last = done;
        total = of;
        ++calls;
        return true;
      });
  EXPECT_FALSE(full.stopped);
  EXPECT_GT(calls, 10);
  EXPECT_EQ(last, total) << "ends at the whole";

  TVaro early(work, result, 3u);
  const TInpaintOutcome none =
      Run(early, [](std::int64_t, std::int64_t) { return false; });
  EXPECT_TRUE(none.seeded);
  EXPECT_TRUE(none.stopped);
  EXPECT_EQ(none.growthRuns, 0);

  // Stopped after seeding, in the growth or in post-processing: nothing is
  // pending and the states are committed.
  for (int stopAt : {2, 5, calls - 2}) {
    TDibBitmap w(photo), r(photo);
    TVaro e(w, r, 3u);
    int seen = 0;
    const TInpaintOutcome out =
        Run(e, [&](std::int64_t, std::int64_t) { return ++seen < stopAt; });
    EXPECT_TRUE(out.stopped) << stopAt;
    EXPECT_EQ(seen, stopAt);
    EXPECT_EQ(out.growthRuns, 1);
    EXPECT_EQ(Count(e, CellPending), 0);
    const TRect& a = e.rcActive;
    for (int row = a.top; row < a.bottom; ++row)
      ASSERT_EQ(std::memcmp(e.stateSurface->rows1x8[row] + a.left,
                            e.stateNextSurface->rows1x8[row] + a.left,
                            std::size_t(a.right - a.left)),
                0);
  }
}

// Onion peeling jumps targets past what growth has filled; near the far
// side of the hole the jump can land outside the selection. No target may
// be seeded there: growth would write a stray pixel into the picture.
TEST_F(Job, OnionPeelingNeverWritesOutsideTheSelection) {
  struct Case {
    int seedIndex, subdivision, pull;
    bool mirror;
  } cases[] = {{3, 8, 5, true}, {3, 6, 5, false}, {2, 2, 20, false},
               {1, 2, 40, true}};
  const TDibBitmap selection = synthetic::Blob(W, H, 0.06);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seedIndex * 1000 + c.pull);
    options.seedIndex = c.seedIndex;
    options.subdivision = c.subdivision;
    options.targetPull = c.pull;
    options.mirror = c.mirror;
    options.onionPeel = true;
    options.maxIterations = 30;  // short runs: several peels
    options.featherRadius = 0;
    options.contactPasses = 2;
    options.fillHoles = true;
    Select(selection);
    TDibBitmap w(photo), r(photo);
    TVaro engine(w, r, 9u);
    const TInpaintOutcome out = Run(engine);
    ASSERT_TRUE(out.seeded);
    EXPECT_GT(out.onionPeels, 0);
    int changedOutside = 0;
    for (int row = 0; row < H; ++row)
      for (int col = 0; col < W; ++col)
        if (!Selected(selection, row, col)) {
          changedOutside += std::memcmp(r.GetScanLine(H - 1 - row) + 3 * col,
                                        PhotoPx(row, col), 3) != 0;
        }
    EXPECT_EQ(changedOutside, 0);
  }
}

namespace {

struct LeftoverJob {
  static constexpr int W = 300, H = 240;
  TDibBitmap photo = synthetic::Photo(W, H, 5);
  TDibBitmap selection{W, H, TPixelFormat::ie8g};
  TInpaintOptions options;

  LeftoverJob() {
    for (int y = 40; y < 200; ++y)
      for (int x = 50; x < 250; ++x) selection.GetScanLine(y)[x] = 255;
    options.featherRadius = 0;
    options.fillHoles = true;
  }
  static void Paint(TDibBitmap& bmp, int x, int y, const std::uint8_t bgr[3]) {
    std::memcpy(bmp.GetScanLine(y) + 3 * x, bgr, 3);
  }
  // Runs the job on `picture`; returns the result and counts the cells
  // left to fill.
  TDibBitmap Run(const TDibBitmap& picture, int& left) {
    TSelectionMasks masks;
    EXPECT_TRUE(BuildSelectionMasks(selection, options.featherRadius, masks));
    TDibBitmap work(picture), result(picture);
    TVaro engine(work, result, 1u);
    EXPECT_TRUE(RunInpaintJob(engine, masks.mask, nullptr, &masks.region,
                              options)
                    .seeded);
    left = 0;
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c)
        left += engine.stateSurface->rows1x8[r][c] == CellToFill;
    return result;
  }
};

}  // namespace

// After a peel its new targets are marked live, but only a growth run
// writes their pixels: a peel after the last run left the removed
// object's colour in the picture, and Fill holes spread it.
TEST(JobLeftovers, NothingOfTheRemovedObjectSurvivesACompleteFill) {
  LeftoverJob job;
  const std::uint8_t magenta[3] = {255, 0, 255};
  TDibBitmap picture(job.photo);
  for (int y = 40; y < 200; ++y)
    for (int x = 50; x < 250; ++x) LeftoverJob::Paint(picture, x, y, magenta);
  job.options.maxIterations = 10;
  job.options.onionPeel = true;
  int left = -1;
  const TDibBitmap result = job.Run(picture, left);
  EXPECT_EQ(left, 0);
  int tinted = 0;
  for (int y = 0; y < LeftoverJob::H; ++y)
    for (int x = 0; x < LeftoverJob::W; ++x) {
      const std::uint8_t* px = result.GetScanLine(y) + 3 * x;
      tinted += px[0] > 160 && px[2] > 160 && px[1] < 100;
    }
  EXPECT_EQ(tinted, 0);
}

// Cells filled by Fill holes have no donor; contact smoothing used to take
// the pixel their empty donor planes point at, the bottom-left corner, as
// their base colour.
TEST(JobLeftovers, NoPixelDependsOnAnUnrelatedCorner) {
  LeftoverJob job;
  job.options.maxIterations = 60;
  job.options.contactPasses = 1;
  TDibBitmap greenCorner(job.photo);
  const std::uint8_t green[3] = {0, 255, 0};
  LeftoverJob::Paint(greenCorner, 0, LeftoverJob::H - 1, green);
  int left = -1;
  const TDibBitmap plain = job.Run(job.photo, left);
  const TDibBitmap cornered = job.Run(greenCorner, left);
  int differ = 0;
  for (int y = 0; y < LeftoverJob::H; ++y)
    for (int x = 0; x < LeftoverJob::W; ++x)
      differ += std::memcmp(plain.GetScanLine(y) + 3 * x,
                            cornered.GetScanLine(y) + 3 * x, 3) != 0;
  EXPECT_EQ(differ, 1) << "only the corner itself differs";
}

// A run's work stays in its window: the selection's box (the feather
// included) widened by what the border passes reach. Every pixel outside
// it, in the result and in the working picture, is the picture's own, for
// every seeding, with and without feather and border passes, and for a
// second run of the same engine elsewhere in the picture.
TEST_F(Job, NothingOutsideTheRunsWindowIsWritten) {
  struct Case {
    int seedIndex, feather, borderPasses;
    bool mirror, onionPeel;
  } cases[] = {{0, 0, 0, false, false}, {0, 6, 3, true, true},
               {1, 4, 2, false, true},  {2, 3, 5, false, true},
               {3, 0, 2, true, false},
               {4, 0, 0, false, false}, {4, 5, 4, true, false}};
  const TDibBitmap first = synthetic::Ellipse(W, H, 90, 80, 26, 18);
  const TDibBitmap second = synthetic::Ellipse(W, H, 230, 170, 20, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seedIndex * 1000 + c.feather * 10 + c.borderPasses);
    options.seedIndex = c.seedIndex;
    options.featherRadius = c.feather;
    options.borderPasses = c.borderPasses;
    options.mirror = c.mirror;
    options.onionPeel = c.onionPeel;
    options.fillHoles = true;
    options.contactPasses = 2;
    TDibBitmap w(photo), r(photo);
    TVaro engine(w, r, 3u);
    for (const TDibBitmap* sel : {&first, &second}) {
      const TDibBitmap before(w);
      Select(*sel);
      ASSERT_TRUE(Run(engine).seeded);
      const int m = c.borderPasses + 1;
      const TRect& rc = masks.region;
      int outside = 0;
      for (int row = 0; row < H; ++row) {
        for (int col = 0; col < W; ++col) {
          if (row >= rc.top - m && row < rc.bottom + m && col >= rc.left - m &&
              col < rc.right + m)
            continue;
          const std::uint8_t* was = before.GetScanLine(H - 1 - row) + 3 * col;
          outside += std::memcmp(r.GetScanLine(H - 1 - row) + 3 * col, was, 3) != 0;
          outside += std::memcmp(w.GetScanLine(H - 1 - row) + 3 * col, was, 3) != 0;
        }
      }
      EXPECT_EQ(outside, 0);
      // The window carries the result over before the next command.
      r.CopyRectTo(w, 0, 0, 0, 0, W, H);
    }
  }
}

// A best-match run on a large picture with a small selection works on the
// window around the selection only. It must give what the run on the whole
// picture gives: the same pixels, and the same sites and donors in the
// picture's coordinates, whether the window is clipped by the picture's
// edge or not, with feather, mirror and areas not to copy from.
TEST(JobWindow, GivesWhatTheWholePictureRunGives) {
  constexpr int W = 900, H = 700;
  const TDibBitmap photo = synthetic::Photo(W, H, 5);
  struct Case {
    double cx, cy, r;
    int feather;
    bool mirror, exclusion;
  } cases[] = {{450, 350, 14, 0, false, false},
               {440, 330, 11, 3, true, false},
               {30, 660, 12, 2, false, true},    // window clipped at a corner
               {700, 120, 16, 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx);
    TInpaintOptions o;
    o.seedIndex = kBestMatchSeeding;
    o.featherRadius = c.feather;
    o.mirror = c.mirror;
    TSelectionMasks masks;
    ASSERT_TRUE(BuildSelectionMasks(synthetic::Ellipse(W, H, c.cx, c.cy, c.r, c.r),
                                    c.feather, masks));
    const std::optional<TRect> win =
        InpaintJobWindow(W, H, masks.region, o, false);
    ASSERT_TRUE(win.has_value());
    // Marked: a band through the window that the search would like to use.
    const TDibBitmap marked =
        synthetic::Ellipse(W, H, c.cx + 3 * c.r, c.cy, 2 * c.r, 3 * c.r);
    TDibBitmap work[2] = {photo, photo}, result[2] = {photo, photo};
    std::vector<std::int32_t> sites[2];
    std::vector<std::int32_t> donors[2];
    for (int i = 0; i < 2; ++i) {
      TVaro engine(work[i], result[i], 11u);
      engine.SetExclusion(c.exclusion ? &marked : nullptr);
      const TInpaintOutcome out = RunInpaintJob(
          engine, masks.mask, masks.hardMask.get(), &masks.region, o, nullptr,
          nullptr, {}, i == 0 ? TJobScope::Window : TJobScope::WholePicture);
      ASSERT_TRUE(out.seeded);
      EXPECT_EQ(out.leftToFill, 0);
      for (int s = 0; s < engine.siteCount; ++s) {
        const SiteRecord& t = engine.targetSites[std::size_t(s)];
        sites[i].insert(sites[i].end(), {t.col, t.row, t.pairCol, t.pairRow});
      }
      for (int row = masks.region.top; row < masks.region.bottom; ++row)
        for (int col = masks.region.left; col < masks.region.right; ++col)
          donors[i].insert(donors[i].end(), {engine.planeSrcRow[row][col],
                                             engine.planeSrcCol[row][col]});
    }
    EXPECT_TRUE(result[0].SamePixels(result[1]));
    EXPECT_FALSE(result[0].SamePixels(photo));
    EXPECT_EQ(sites[0], sites[1]);
    EXPECT_EQ(donors[0], donors[1]);
  }
}

// Where the window would be most of the picture, or the sites are the
// user's, or the seeding is another, the job runs on the whole picture.
TEST(JobWindow, OnlyForBestMatchOnASmallPartOfThePicture) {
  TInpaintOptions best;
  best.seedIndex = kBestMatchSeeding;
  const TRect spot{500, 400, 520, 420};
  EXPECT_TRUE(InpaintJobWindow(1200, 1000, spot, best, false).has_value());
  EXPECT_FALSE(InpaintJobWindow(1200, 1000, spot, best, true).has_value());
  EXPECT_FALSE(InpaintJobWindow(400, 300, TRect{150, 100, 170, 120}, best, false));
  EXPECT_FALSE(InpaintJobWindow(1200, 1000, TRect{100, 100, 900, 700}, best, false));
  TInpaintOptions other;
  other.seedIndex = 0;
  EXPECT_FALSE(InpaintJobWindow(1200, 1000, spot, other, false).has_value());
  const TRect w = *InpaintJobWindow(1200, 1000, spot, best, false);
  EXPECT_TRUE(w.left <= spot.left && w.top <= spot.top &&
              w.right >= spot.right && w.bottom >= spot.bottom);
}
