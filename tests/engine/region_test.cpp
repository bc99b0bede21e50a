/*
 * Checks how the engine sets up a fill region from a feathered mask and an optional hard mask.
 * SetupRegion picks the threshold minMask, sorts cells into states on both state surfaces, and
 * counts cellsToFill. The tests also cover how ClassifyCells reclassifies cells after seeding,
 * what a second set-up clears, which inputs are refused, and that a given seed repeats its random
 * draws. The fixture paints masks by engine row and reads the state surfaces by engine row, so
 * each test speaks in a single coordinate system.
 */
#include <gtest/gtest.h>

#include <vector>

#include "varo.h"

namespace {

// A 40 x 30 picture with a mask that tests can paint: masks are indexed in
// engine rows (row 0 = bottom) through the engine's own surfaces.
struct RegionFixture : ::testing::Test {
  static constexpr int W = 40, H = 30;
  TDibBitmap source{W, H, TPixelFormat::ie24RGB};
  TDibBitmap result{W, H, TPixelFormat::ie24RGB};
  TDibBitmap mask{W, H, TPixelFormat::ie8g};
  TDibBitmap hard{W, H, TPixelFormat::ie8g};
  // Left, top, right, bottom: columns 10 to 20 and rows 5 to 15. Cell (7, 12) lies inside it and
  // (25, 35) outside.
  TRect rc{10, 5, 20, 15};
  // The third argument is the random seed (see the Random test), so every run draws the same
  // values.
  TVaro engine{source, result, 1u};

  void SetMask(TDibBitmap& m, int row, int col, std::uint8_t v) {
    m.GetScanLine(H - 1 - row)[col] = v;
  }
  std::uint8_t State(int row, int col) {
    return engine.stateSurface->rows1x8[row][col];
  }
  std::uint8_t NextState(int row, int col) {
    return engine.stateNextSurface->rows1x8[row][col];
  }
  // Only the current state surface is counted. Tests check the next surface cell by cell.
  int CountState(std::uint8_t s) {
    int n = 0;
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) n += State(r, c) == s;
    return n;
  }
};

}  // namespace

TEST_F(RegionFixture, NewEngineHasUnclassifiedStatesAndNoSites) {
  EXPECT_EQ(CountState(0), W * H);
  EXPECT_EQ(engine.planeSite[0][0], -1);
  EXPECT_EQ(engine.planeSite[H - 1][W - 1], -1);
  EXPECT_EQ(engine.siteCount, 0);
  EXPECT_FALSE(engine.targetSites);
  EXPECT_FALSE(engine.maskSurface);
}

// The threshold a set-up picks and how it sorts the selected cells: at or
// above it (and selected at all) to fill, below it the feather band.
TEST_F(RegionFixture, SetupThresholdSortsTheSelectedCells) {
  struct Paint {
    int row, col;
    std::uint8_t mask, hard;  // hard 0: not in the unfeathered mask
  };
  struct Expect {
    int row, col;
    std::uint8_t state;
  };
  struct Case {
    const char* what;
    bool useHard;
    TRect rc;
    std::vector<Paint> paints;
    int minMask;
    std::vector<Expect> states;
    int cellsToFill;  // every selected cell, feather band included
  };
  // A zero-size rectangle (left equals right, top equals bottom), so no cell lies inside it.
  const TRect empty{12, 7, 12, 7};
  const Case cases[] = {
      {"without a hard mask only fully selected cells are to fill", false, rc,
       {{7, 12, 255, 0}, {7, 13, 254, 0}, {8, 12, 1, 0}},
       255,
       {{7, 12, CellToFill}, {7, 13, CellFeather}, {8, 12, CellFeather},
        {0, 0, CellOutside}},
       3},
      {"the hard mask lowers the threshold to its weakest cell in the region",
       true, rc,
       {{7, 12, 180, 255}, {8, 12, 200, 255},
        {9, 12, 120, 0},     // feather band added around the selection
        {25, 35, 10, 255}},  // outside the region the hard mask does not count
       180,
       {{7, 12, CellToFill}, {8, 12, CellToFill}, {9, 12, CellFeather},
        {25, 35, CellFeather}},
       4},
      {"a hard mask below 255 is no full selection", true, rc,
       {{7, 12, 100, 254}}, 255, {{7, 12, CellFeather}}, 1},
      {"a hard cell outside an empty region does not count", true, empty,
       {{7, 12, 100, 255}}, 255, {{7, 12, CellFeather}}, 1},
      // The unselected cell lies between selected ones of its row.
      {"threshold 0 makes every selected cell to fill, none unselected", true,
       rc, {{7, 11, 3, 0}, {7, 12, 0, 255}, {7, 13, 3, 0}}, 0,
       {{7, 11, CellToFill}, {7, 12, CellOutside}, {7, 13, CellToFill}}, 2},
  };
  // One engine serves every case, which relies on each set-up clearing the marks of the one
  // before, as the second-setup test shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDibBitmap caseMask(W, H, TPixelFormat::ie8g), caseHard(W, H, TPixelFormat::ie8g);
    for (const Paint& p : c.paints) {
      SetMask(caseMask, p.row, p.col, p.mask);
      SetMask(caseHard, p.row, p.col, p.hard);
    }
    // SetupRegion takes the rectangle by pointer and the engine keeps that pointer
    // (engine.region), so each case passes its own copy.
    TRect caseRc = c.rc;
    engine.SetupRegion(caseMask, c.useHard ? &caseHard : nullptr, &caseRc);
    // In the hard-mask case the hard cells inside rc carry mask values 180 and 200, so the
    // threshold is the lower, 180. The cell at (25, 35) has hard 255 but lies outside rc, so it
    // does not count.
    EXPECT_EQ(engine.minMask, c.minMask);
    for (const Expect& e : c.states) {
      EXPECT_EQ(State(e.row, e.col), e.state) << e.row << "," << e.col;
      EXPECT_EQ(NextState(e.row, e.col), e.state) << e.row << "," << e.col;
    }
    // Cells to fill and feather cells together make up exactly the selected cells, and the
    // engine's own count must agree.
    EXPECT_EQ(CountState(CellToFill) + CountState(CellFeather), c.cellsToFill);
    EXPECT_EQ(engine.cellsToFill, c.cellsToFill);
    // Every set-up resets the strength bounds to 1.
    EXPECT_EQ(engine.maxStrength, 1.0f);
    EXPECT_EQ(engine.strengthCeil, 1);
  }
}

TEST_F(RegionFixture, ReclassifyingAtThresholdZeroLeavesUnselectedCellsOutside) {
  // Only the hard mask marks (7, 12), so the threshold drops to 0 while the feathered mask stays 0
  // there.
  SetMask(hard, 7, 12, 255);  // feathered mask is 0 there, between
  SetMask(mask, 7, 11, 3);    // two selected cells
  SetMask(mask, 7, 13, 3);
  engine.SetupRegion(mask, &hard, &rc);
  ASSERT_EQ(engine.minMask, 0);
  // Every mask value is at or above the threshold, yet reclassifying after
  // seeding never turns an unselected cell into one to fill.
  engine.ClassifyCells(4);
  EXPECT_EQ(State(7, 11), CellToFill);
  EXPECT_EQ(State(7, 12), CellOutside);
  EXPECT_EQ(State(7, 13), CellToFill);
}

TEST_F(RegionFixture, TheThreeClassifications) {
  SetMask(mask, 7, 12, 255);
  SetMask(mask, 7, 13, 100);
  engine.SetupRegion(mask, nullptr, &rc);
  // Marks left by seeding or growth.
  engine.stateSurface->rows1x8[7][12] = CellLive;
  engine.stateSurface->rows1x8[0][0] = CellDonor;
  engine.stateSurface->rows1x8[7][13] = CellLive;

  // With argument 4 the count covers every cell, 40 * 30 = 1200. The fully selected live cell
  // returns to CellToFill, while the feather cell keeps CellLive and the donor mark survives on
  // both surfaces.
  engine.ClassifyCells(4);
  EXPECT_EQ(engine.cellsToFill, W * H);
  EXPECT_EQ(State(7, 12), CellToFill);
  EXPECT_EQ(State(7, 13), CellLive);  // feather band keeps its state
  EXPECT_EQ(State(0, 0), CellDonor);
  EXPECT_EQ(NextState(0, 0), CellDonor);

  // With argument 1 the donor mark turns to CellOutside and the count grows by 2 over the earlier
  // 1200.
  engine.ClassifyCells(1);
  EXPECT_EQ(State(0, 0), CellOutside);
  EXPECT_EQ(State(7, 13), CellLive);
  EXPECT_EQ(engine.cellsToFill, W * H + 2);
  // The count is not reset between calls: each call with argument 1 adds 2 more, giving 1204.
  engine.ClassifyCells(1);
  EXPECT_EQ(engine.cellsToFill, W * H + 4);
}

TEST_F(RegionFixture, SecondSetupClearsMarksAndPlanesButKeepsSites) {
  SetMask(mask, 7, 12, 255);
  engine.SetupRegion(mask, nullptr, &rc);
  engine.stateSurface->rows1x8[7][12] = CellLive;
  engine.stateNextSurface->rows1x8[3][3] = CellPending;
  engine.planeSite[7][12] = 4;
  engine.planeSrcCol[29][39] = 5;
  engine.planeStrength[0][0] = 2.5f;
  engine.maxStrength = 3.0f;
  engine.siteCount = 1;
  engine.targetSites = std::make_unique<SiteRecord[]>(1);

  // The second mask and region sit elsewhere, so any old mark that survived would show at (7, 12)
  // or (3, 3).
  TDibBitmap mask2(W, H, TPixelFormat::ie8g);
  SetMask(mask2, 20, 30, 255);
  TRect rc2{25, 18, 35, 25};
  engine.SetupRegion(mask2, nullptr, &rc2);
  EXPECT_EQ(State(7, 12), CellOutside);
  EXPECT_EQ(NextState(3, 3), CellOutside);
  EXPECT_EQ(State(20, 30), CellToFill);
  EXPECT_EQ(engine.planeSite[7][12], -1);
  EXPECT_EQ(engine.planeSrcCol[29][39], 0);
  EXPECT_EQ(engine.planeStrength[0][0], 0.0f);
  EXPECT_EQ(engine.maxStrength, 1.0f);
  EXPECT_EQ(engine.rcWork, rc2);
  EXPECT_EQ(engine.region, &rc2);
  // Sites survive a new set-up even though planes, marks and maxStrength are reset.
  EXPECT_EQ(engine.siteCount, 1);
  EXPECT_TRUE(engine.targetSites);
}

TEST_F(RegionFixture, RefusesInputThatDoesNotFit) {
  TDibBitmap small(W - 1, H, TPixelFormat::ie8g);
  TDibBitmap colourMask(W, H, TPixelFormat::ie24RGB);
  EXPECT_THROW(engine.SetupRegion(small, nullptr, &rc), TEngineError);
  EXPECT_THROW(engine.SetupRegion(colourMask, nullptr, &rc), TEngineError);
  EXPECT_THROW(engine.SetupRegion(mask, &small, &rc), TEngineError);
  EXPECT_THROW(engine.SetupRegion(mask, nullptr, nullptr), TEngineError);
  // These are, in order: a negative left edge, a right edge past the width, a bottom past the
  // height, and left beyond right.
  for (TRect bad : {TRect{-1, 0, 5, 5}, TRect{0, 0, W + 1, 5},
                    TRect{0, 0, 5, H + 1}, TRect{6, 0, 5, 5}}) {
    EXPECT_THROW(engine.SetupRegion(mask, nullptr, &bad), TEngineError);
  }
  // maskSurface stays unset after all the refusals above, so none of them left a partial set-up
  // behind.
  EXPECT_FALSE(engine.maskSurface) << "a refused set-up changes nothing";

  TDibBitmap otherSize(W, H + 1, TPixelFormat::ie24RGB);
  TDibBitmap grey(W, H, TPixelFormat::ie8g);
  // Source and result must have the same size and both be 24-bit colour.
  EXPECT_THROW(TVaro(source, otherSize), TEngineError);
  EXPECT_THROW(TVaro(grey, grey), TEngineError);
}

TEST(Random, SameSeedSameDraws) {
  TDibBitmap a(4, 4, TPixelFormat::ie24RGB), b(4, 4, TPixelFormat::ie24RGB);
  TVaro first(a, b, 42u);
  const int x1 = first.RandomBelow(1000), y1 = first.Random15();
  TVaro second(a, b, 42u);
  EXPECT_EQ(second.RandomBelow(1000), x1);
  EXPECT_EQ(second.Random15(), y1);
  // A bound of 0 yields 0 rather than failing, and Random15 stays within 15 bits, 0 to 32767.
  EXPECT_EQ(second.RandomBelow(0), 0);
  for (int i = 0; i < 100; ++i) {
    const int r = second.RandomBelow(7);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 7);
    const int s = second.Random15();
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 32767);
  }
}
