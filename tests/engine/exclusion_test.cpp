// Areas marked not to copy from: no site's source lies on one, and a fill
// next to a marked area takes none of its colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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

namespace {

// Every filled pixel of the selection copies from a pixel that is neither
// selected nor marked, or from none (a mean of its neighbours).
int DonorsOnMarks(const TVaro& e, const TDibBitmap& selection, const TDibBitmap& marks) {
  const int h = selection.GetHeight();
  int bad = 0;
  for (int row = e.rcWork.top; row < e.rcWork.bottom; ++row)
    for (int col = e.rcWork.left; col < e.rcWork.right; ++col) {
      if (!selection.GetScanLine(h - 1 - row)[col] ||
          e.stateSurface->rows1x8[row][col] != CellLive)
        continue;
      const int dr = e.planeSrcRow[row][col], dc = e.planeSrcCol[row][col];
      if (dr == TVaro::kNoDonor && dc == TVaro::kNoDonor) continue;
      bad += dr < 0 || dr >= h || dc < 0 || dc >= selection.GetWidth() ||
             marks.GetScanLine(h - 1 - dr)[dc] != 0 ||
             selection.GetScanLine(h - 1 - dr)[dc] != 0;
    }
  return bad;
}

}  // namespace

// Best match moves the borders between its pieces to where the copies
// agree; a moved border gives pixels another piece's copy, whose donor for
// them may lie on a mark (the pieces themselves grew around the marks).
// Scattered marks next to a hole at the edge of a narrow picture put such
// donors right beside the pieces.
TEST(Exclusion, BestMatchSeamsNeverCopyFromAMark) {
  struct Case {
    int w, h, holeRows, markEvery;
    bool mirror;
  } cases[] = {{5, 40, 23, 2, true}, {8, 40, 20, 3, true}, {12, 48, 24, 2, false},
               {30, 30, 12, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 100 + c.holeRows);
    TDibBitmap picture(c.w, c.h, TPixelFormat::ie24RGB), selection(c.w, c.h, TPixelFormat::ie8g),
        marks(c.w, c.h, TPixelFormat::ie8g);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const std::uint32_t v = std::uint32_t(x * 2654435761u ^ y * 2246822519u);
        std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
        p[0] = std::uint8_t(v >> 7), p[1] = std::uint8_t(v >> 13), p[2] = std::uint8_t(v >> 19);
        selection.GetScanLine(y)[x] = y < c.holeRows ? 255 : 0;
        marks.GetScanLine(y)[x] = y >= c.h - 6 && (x + y) % c.markEvery == 0 ? 255 : 0;
      }
    TSelectionMasks masks;
    ASSERT_TRUE(BuildSelectionMasks(selection, 0, masks));
    TDibBitmap work(picture), result(picture);
    TVaro engine(work, result, 6123u);
    engine.SetExclusion(&marks);
    TInpaintOptions o;
    o.seedIndex = kBestMatchSeeding;
    o.featherRadius = 0;
    o.mirror = c.mirror;
    const TInpaintOutcome out =
        RunInpaintJob(engine, masks.mask, nullptr, &masks.region, o);
    ASSERT_TRUE(out.seeded);
    EXPECT_EQ(out.leftToFill, 0);
    EXPECT_EQ(DonorsOnMarks(engine, selection, marks), 0);
  }
}

namespace {

// A saturated green disc marked not to copy from, a hole two pixels from
// its edge, on a grey textured field. Returns how many pixels of the hole
// came out green-dominant.
int GreenInFillBesideMarkedDisc(int seedIndex, bool mirror, int feather, bool markRing,
                                int radius) {
  constexpr int w = 120, h = 90, cx = 40, cy = 45;
  // The hole's first column lies two pixels right of the disc's last.
  const int holeLeft = cx + radius + 2, holeRight = holeLeft + 16;
  const int holeTop = cy - radius / 2, holeBottom = cy + radius / 2;
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB), selection(w, h, TPixelFormat::ie8g),
      marks(w, h, TPixelFormat::ie8g);
  auto inDisc = [&](int x, int y, int r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
      const auto grey = std::uint8_t(110 + 20 * std::sin(x / 2.5) * std::cos(y / 3.5));
      if (inDisc(x, y, radius)) {
        p[0] = 10, p[1] = 230, p[2] = 10;
      } else {
        p[0] = p[1] = p[2] = grey;
      }
      selection.GetScanLine(y)[x] =
          x >= holeLeft && x < holeRight && y >= holeTop && y < holeBottom ? 255 : 0;
      // Either just the disc, or the disc with everything around the hole
      // (the whole rim then is marked: nothing there to match colours to).
      const bool aroundHole = markRing && x >= holeLeft - 3 && x < holeRight + 3 &&
                              y >= holeTop - 3 && y < holeBottom + 3 &&
                              !selection.GetScanLine(y)[x];
      marks.GetScanLine(y)[x] = inDisc(x, y, radius) || aroundHole ? 255 : 0;
    }
  TSelectionMasks masks;
  EXPECT_TRUE(BuildSelectionMasks(selection, feather, masks));
  TDibBitmap work(picture), result(picture);
  TVaro engine(work, result, 99u);
  engine.SetExclusion(&marks);
  TInpaintOptions o;
  o.seedIndex = seedIndex;
  o.mirror = mirror;
  o.featherRadius = feather;
  o.fillHoles = true;
  RunInpaintJob(engine, masks.mask, masks.hardMask.get(), &masks.region, o);
  int green = 0;
  for (int y = holeTop; y < holeBottom; ++y)
    for (int x = holeLeft; x < holeRight; ++x) {
      const std::uint8_t* p = result.GetScanLine(y) + 3 * x;
      green += p[1] > p[0] + 30 && p[1] > p[2] + 30;
    }
  return green;
}

}  // namespace

// The steps after seeding (joining the pieces, matching the fill to its
// rim, smoothing where sites meet, filling what growth left) read the
// pixels around the hole; a marked pixel there must not lend its colour.
TEST(Exclusion, FillBesideAMarkedDiscTakesNoneOfItsColour) {
  struct Case {
    int seedIndex;
    bool mirror;
    int feather;
    bool markRing;
    int radius;
  } cases[] = {{kBestMatchSeeding, true, 2, false, 20},  {kBestMatchSeeding, false, 2, false, 20},
               {kBestMatchSeeding, true, 2, false, 10},  {kBestMatchSeeding, true, 0, false, 20},
               {kBestMatchSeeding, true, 2, true, 20},   {0, true, 2, false, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seeding " << c.seedIndex << " mirror " << c.mirror
                                    << " feather " << c.feather << " whole rim marked "
                                    << c.markRing << " radius " << c.radius);
    EXPECT_EQ(GreenInFillBesideMarkedDisc(c.seedIndex, c.mirror, c.feather, c.markRing, c.radius),
              0);
  }
}


namespace {

// A selection in two parts: an ordinary hole, and a lattice of single
// pixels inside a block marked not to copy from. A search site reaches
// one pixel of the lattice at most; the others have nothing around them
// to be copied or averaged from.
struct TEnclosedCase {
  const char* name;
  int blockLeft, blockTop, blockSize;  // the marked block, picture pixels
  int gap;                             // between the lattice's pixels
  bool mirror;
};

struct TEnclosedRun {
  TDibBitmap picture, result;
  TInpaintOutcome outcome;
  std::vector<std::pair<int, int>> unfilled;  // (x, y)
};

// The best-match job on that selection, its pixels painted `object`.
TEnclosedRun RunEnclosed(const TEnclosedCase& c, std::uint8_t object) {
  constexpr int w = 48, h = 32;
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB), selection(w, h, TPixelFormat::ie8g),
      marks(w, h, TPixelFormat::ie8g);
  const int cx = c.blockLeft + c.blockSize / 2, cy = c.blockTop + c.blockSize / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
      p[0] = std::uint8_t(100 + 40 * std::sin(x / 2.0));
      p[1] = std::uint8_t(90 + 30 * std::cos(y / 3.0));
      p[2] = std::uint8_t(80 + (x * 5 + y * 11) % 50);
      const bool lattice = std::abs(x - cx) <= c.gap && std::abs(y - cy) <= c.gap &&
                           (x - cx) % c.gap == 0 && (y - cy) % c.gap == 0;
      const bool hole = x >= 34 && x < 42 && y >= 12 && y < 20;
      const bool block = x >= c.blockLeft && x < c.blockLeft + c.blockSize &&
                         y >= c.blockTop && y < c.blockTop + c.blockSize;
      selection.GetScanLine(y)[x] = lattice || hole ? 255 : 0;
      marks.GetScanLine(y)[x] = block && !lattice ? 255 : 0;
      if (lattice || hole) p[0] = p[1] = p[2] = object;
    }
  TEnclosedRun run{picture, picture, {}, {}};
  TSelectionMasks masks;
  EXPECT_TRUE(BuildSelectionMasks(selection, 0, masks));
  TDibBitmap work(picture);
  TVaro engine(work, run.result, 11u);
  engine.SetExclusion(&marks);
  TInpaintOptions o;
  o.seedIndex = kBestMatchSeeding;
  o.featherRadius = 0;
  o.mirror = c.mirror;
  o.fillHoles = true;
  run.outcome = RunInpaintJob(engine, masks.mask, nullptr, &masks.region, o);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      if (engine.stateSurface->rows1x8[row][col] == CellToFill)
        run.unfilled.push_back({col, h - 1 - row});
  return run;
}

}  // namespace

// Selected pixels that nothing can reach are reported as left to fill and
// keep the picture's pixels, whatever the removed object's colour, and
// the rest of the fill does not depend on it. Their donor planes still
// hold the value they start with: the steps that complete a best-match
// fill (moving the borders between its pieces, joining the pieces,
// matching them to the rim) once took each for a copy of pixel (0, 0),
// read the object's colour there and painted over them.
TEST(Exclusion, UnreachableSelectedPixelsStayAsTheyAre) {
  const TEnclosedCase cases[] = {
      {"lattice in a block", 9, 12, 11, 3, false},
      {"lattice in a block, mirrored", 9, 12, 11, 3, true},
      {"lattice at the picture's corner", 0, 0, 5, 2, false},
      {"one pixel", 15, 12, 5, 2, false},
  };
  for (const TEnclosedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TEnclosedRun dark = RunEnclosed(c, 0), light = RunEnclosed(c, 255);
    EXPECT_TRUE(dark.outcome.seeded);
    EXPECT_FALSE(dark.unfilled.empty()) << "the fixture leaves nothing unfilled";
    EXPECT_EQ(dark.outcome.leftToFill, int(dark.unfilled.size()));
    EXPECT_EQ(light.unfilled, dark.unfilled);
    TDibBitmap kept(dark.result);  // with the light run's unfilled pixels
    for (const auto& [x, y] : dark.unfilled) {
      for (const TEnclosedRun* run : {&dark, &light})
        EXPECT_EQ(std::memcmp(run->result.GetScanLine(y) + 3 * x,
                              run->picture.GetScanLine(y) + 3 * x, 3), 0)
            << "unfilled pixel " << x << "," << y << " changed";
      std::memcpy(kept.GetScanLine(y) + 3 * x, light.result.GetScanLine(y) + 3 * x, 3);
    }
    int rowsDiffering = 0;
    for (int y = 0; y < kept.GetHeight(); ++y)
      rowsDiffering += std::memcmp(kept.GetScanLine(y), light.result.GetScanLine(y),
                                   kept.GetRowBytes()) != 0;
    EXPECT_EQ(rowsDiffering, 0) << "the fill follows the object's colour";
  }
}
