// The site generator: extrema sweeps, the boundary grid and the band checks.

#include <gtest/gtest.h>

#include "seed_scene.h"

using seedtest::SeedScene;
using seedtest::SitesOf;
using seedtest::SiteTuple;

namespace {

struct ExtremaCase {
  const char* name;
  int mode;
  std::vector<SiteTuple> expected;
};

// The 10 x 10 square of columns 20..29, rows 30..39: every sweep ends after
// its first line, which already covers the whole span.
TEST(SeedExtrema, FilledSquareGivesTheMiddleOfEachSide) {
  const SiteTuple up{24, 30, 1, 0}, down{24, 39, 0, 1};
  const SiteTuple right{20, 34, 3, 2}, left{29, 34, 2, 3};
  // clang-format off
  const ExtremaCase cases[] = {
      {"horizontal", 0, {right, left}},
      {"vertical", 1, {up, down}},
      {"full", 2, {up, down, right, left}},
      {"mode 3 finds nothing", 3, {}},
      {"unknown mode finds nothing", 7, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedScene s(64, 64);
    s.Setup({20, 30, 30, 40});
    auto seed = s.Seeder();
    EXPECT_EQ(seed->Generate(c.mode, 2), !c.expected.empty());
    EXPECT_EQ(SitesOf(*seed), c.expected);
  }
}

struct ShapeCase {
  const char* name;
  TRect rect;
  std::vector<TRect> blocks;  // painted fully selected
  std::vector<SiteTuple> expected;
};

TEST(SeedExtrema, LobesGetOneSiteEachAndJoinedRunsNone) {
  // clang-format off
  const ShapeCase cases[] = {
      // Prongs on columns 10..12 and 18..20 open towards the first row and
      // join in a base on rows 25..29: two tips from above, one from below.
      {"U shape",
       {10, 10, 21, 30},
       {{10, 10, 13, 30}, {18, 10, 21, 30}, {10, 25, 21, 30}},
       {{11, 10, 1, 0}, {19, 10, 1, 0}, {15, 29, 0, 1}}},
      // The second blob starts 15 rows after the first and still gets its
      // own site on its first row; the span never fills, so both sweeps
      // run to the end.
      {"two blobs",
       {10, 10, 24, 29},
       {{10, 10, 14, 14}, {20, 25, 24, 29}},
       {{11, 10, 1, 0}, {21, 25, 1, 0}, {21, 28, 0, 1}, {11, 13, 0, 1}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedScene s(40, 40);
    for (const TRect& b : c.blocks) s.Paint(b);
    s.SetupOnly(c.rect);
    auto seed = s.Seeder();
    EXPECT_TRUE(seed->Generate(1, 2));
    EXPECT_EQ(SitesOf(*seed), c.expected);
  }
}

TEST(SeedExtrema, UnselectedCellsAreNeverSitesEvenWithThresholdZero) {
  SeedScene s(40, 40);
  // The unfeathered selection holds a cell whose feathered value is 0, so
  // the threshold drops to 0; only the painted block is to fill.
  s.Set(s.hard, 10, 10, 255);
  s.Paint({14, 14, 16, 16});
  s.SetupOnly({10, 10, 20, 20}, /*withHard=*/true);
  ASSERT_EQ(s.engine.minMask, 0);
  auto seed = s.Seeder();
  EXPECT_TRUE(seed->Generate(1, 2));
  EXPECT_EQ(SitesOf(*seed),
            (std::vector<SiteTuple>{{14, 14, 1, 0}, {14, 15, 0, 1}}));
}

TEST(SeedBands, BandsBelowOnePixelFindNothingInEveryMode) {
  // clang-format off
  struct Case {
    const char* name;
    int w, h;
    TRect rect;
    int subdivision;
  } cases[] = {
      {"one column, division 2", 40, 40, {20, 10, 21, 30}, 2},
      {"60 rows, division 100", 220, 64, {0, 0, 200, 60}, 100},
      {"empty rectangle", 40, 40, {20, 10, 20, 30}, 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (int mode : {0, 1, 2, 4, 5}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      SeedScene s(c.w, c.h);
      s.Setup(c.rect);
      auto seed = s.Seeder();
      EXPECT_FALSE(seed->Generate(mode, c.subdivision));
      EXPECT_EQ(seed->Count(), 0);
    }
  }
}

TEST(SeedBands, DivisionBelowOneIsATypedError) {
  SeedScene s(40, 40);
  s.Setup({10, 10, 20, 20});
  for (int subdivision : {0, -1}) {
    auto seed = s.Seeder();
    try {
      seed->Generate(1, subdivision);
      ADD_FAILURE() << "division " << subdivision << " was accepted";
    } catch (const TGridDivisionError& e) {
      EXPECT_STREQ(e.what(), "Grid division must be at least 1");
    }
    EXPECT_EQ(seed->Count(), 0);
  }
}

// With the whole rectangle to fill, every row line gives a site at both
// ends and every column line one at the first and one at the last row.
std::vector<SiteTuple> GridSites(const TRect& rc, const std::vector<int>& rows,
                                 const std::vector<int>& cols) {
  std::vector<SiteTuple> v;
  for (int r : rows) v.push_back({rc.left, r, 3, 2});
  for (int r : rows) v.push_back({rc.right - 1, r, 2, 3});
  for (int c : cols) v.push_back({c, rc.top, 1, 0});
  for (int c : cols) v.push_back({c, rc.bottom - 1, 0, 1});
  return v;
}

TEST(SeedGrid, LinePositionsFollowTheSinglePrecisionBands) {
  // clang-format off
  struct Case {
    const char* name;
    int w, h;
    TRect rect;
    TRect painted;  // cells to fill; may reach past the rectangle
    int subdivision;
    std::vector<int> rows, cols;
  } cases[] = {
      {"division 4: bands 25, halves 12", 100, 100, {0, 0, 100, 100},
       {0, 0, 100, 100}, 4, {12, 37, 62, 87}, {37, 62}},
      {"division 1: one row line in the middle, no column line", 64, 64,
       {20, 30, 30, 40}, {20, 30, 30, 40}, 1, {35}, {}},
      // RoundToInt(2.5) is 2, so the second line is row 2 + 1, not 3 + 1.
      {"band 2.5 rounds halves to even", 16, 16, {0, 0, 10, 5},
       {0, 0, 10, 5}, 2, {1, 3}, {}},
      {"band 3.5 rounds up to 4, half 2", 16, 16, {0, 0, 10, 7},
       {0, 0, 10, 7}, 2, {2, 6}, {}},
      // 10 / 3 added three times in single precision is exactly 10, so
      // there is no fourth row line (row 11, which is to fill).
      {"repeated single-precision additions", 16, 16, {0, 0, 10, 10},
       {0, 0, 10, 13}, 3, {1, 4, 8}, {4, 8}},
      // x = 8.333333 (single) is below 10 - 1.6666666 taken in double but
      // not below the same difference rounded to single precision.
      {"column bound is not rounded to single", 16, 16, {5, 0, 10, 6},
       {5, 0, 10, 6}, 3, {1, 3, 5}, {8, 9}},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (int mode : {4, 5}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      SeedScene s(c.w, c.h);
      s.Paint(c.painted);
      s.SetupOnly(c.rect);
      auto seed = s.Seeder();
      EXPECT_TRUE(seed->Generate(mode, c.subdivision));
      EXPECT_EQ(SitesOf(*seed), GridSites(c.rect, c.rows, c.cols));
    }
  }
}

TEST(SeedGrid, LineMissingTheAreaGivesNoSiteAndOnlyCellsToFillCount) {
  SeedScene s(32, 32);
  // Row lines at rows 5 and 15; only rows 0..9 are to fill, and the feather
  // band on row 5 (columns 0..2) does not stop the scan.
  s.Paint({0, 0, 20, 10});
  s.Paint({0, 5, 3, 6}, 100);
  s.SetupOnly({0, 0, 20, 20});
  auto seed = s.Seeder();
  EXPECT_TRUE(seed->Generate(5, 2));
  EXPECT_EQ(SitesOf(*seed),
            (std::vector<SiteTuple>{{3, 5, 3, 2}, {19, 5, 2, 3}}));
  seed->Clear();
  EXPECT_EQ(seed->Count(), 0);
}

}  // namespace
