// Areas marked not to copy from: no site's source lies on one, and a fill
// next to a marked area takes none of its colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "exclusion_scene.h"
#include "inpaintjob.h"
#include "selection.h"
#include "varo.h"

namespace {

using namespace exclusion_scene;

bool IsRed(const std::uint8_t* p) { return p[2] > 200 && p[1] < 80 && p[0] < 80; }

TDibBitmap Mask(int left, int right, int top, int bottom) {
  TDibBitmap m(kW, kH, TPixelFormat::ie8g);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* row = m.GetScanLine(y);
    std::memset(row, 0, kW);
    if (y < top || y >= bottom) continue;
    for (int x = left; x < right; ++x) row[x] = 255;
  }
  return m;
}

struct TRun {
  TDibBitmap result;
  int activeSites = 0;
  int sourcesOnRed = 0;
  int redInFill = 0;
};

TRun Inpaint(int seedIndex, bool exclude) {
  TDibBitmap source = Scene(), result = Scene();
  const TDibBitmap selection = Mask(kHoleLeft, kHoleRight, 20, 60);
  const TDibBitmap red = Mask(kRedLeft, kW, 0, kH);
  TSelectionMasks masks;
  EXPECT_TRUE(BuildSelectionMasks(selection, 2, masks));
  TVaro engine(source, result, 7u);
  engine.SetExclusion(exclude ? &red : nullptr);
  TInpaintOptions o;
  o.seedIndex = seedIndex;
  o.mirror = false;
  o.fillHoles = true;
  const TInpaintOutcome outcome =
      RunInpaintJob(engine, masks.mask, masks.hardMask.get(), &masks.region, o);
  EXPECT_TRUE(outcome.seeded);
  TRun run;
  for (int i = 0; i < engine.siteCount; ++i) {
    const SiteRecord& s = engine.sourceSites[std::size_t(i)];
    if (!s.active) continue;
    ++run.activeSites;
    // Engine rows count from the bottom; the masks are symmetric in rows
    // only for the red block, which spans all of them.
    run.sourcesOnRed += s.col >= kRedLeft;
  }
  for (int y = 0; y < kH; ++y) {
    const std::uint8_t* row = result.GetScanLine(y);
    for (int x = kHoleLeft; x < kHoleRight; ++x) run.redInFill += IsRed(row + 3 * x);
  }
  run.result = std::move(result);
  return run;
}

TEST(Exclusion, SourcesNeverOnMarkedAreaAndFillTakesNoneOfItsColours) {
  for (int seedIndex : {0, kBestMatchSeeding}) {
    SCOPED_TRACE(seedIndex);
    const TRun run = Inpaint(seedIndex, true);
    EXPECT_GT(run.activeSites, 0);
    EXPECT_EQ(run.sourcesOnRed, 0);
    EXPECT_EQ(run.redInFill, 0);
  }
}

// The picture is made for it: without the mark, horizontal seeding's
// right-hand sources land on the red block and the fill carries red.
TEST(Exclusion, WithoutTheMarkTheSceneDoesCopyRed) {
  const TRun run = Inpaint(0, false);
  EXPECT_GT(run.sourcesOnRed, 0);
  EXPECT_GT(run.redInFill, 0);
}

TEST(Exclusion, MaskOfAnotherSizeIsRefused) {
  TDibBitmap source = Scene(), result = Scene();
  TVaro engine(source, result, 1u);
  const TDibBitmap small(10, 10, TPixelFormat::ie8g);
  EXPECT_THROW(engine.SetExclusion(&small), TEngineError);
  engine.SetExclusion(nullptr);
}

}  // namespace
