#include <gtest/gtest.h>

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
  TRect rc{10, 5, 20, 15};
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

TEST_F(RegionFixture, WithoutHardMaskOnlyFullySelectedCellsAreToFill) {
  SetMask(mask, 7, 12, 255);
  SetMask(mask, 7, 13, 254);
  SetMask(mask, 8, 12, 1);
  engine.SetupRegion(mask, nullptr, &rc);
  EXPECT_EQ(engine.minMask, 255);
  EXPECT_EQ(State(7, 12), CellToFill);
  EXPECT_EQ(State(7, 13), CellFeather);
  EXPECT_EQ(State(8, 12), CellFeather);
  EXPECT_EQ(State(0, 0), CellOutside);
  EXPECT_EQ(NextState(7, 13), CellFeather);
  EXPECT_EQ(engine.cellsToFill, 3);
  EXPECT_EQ(engine.maxStrength, 1.0f);
  EXPECT_EQ(engine.strengthCeil, 1);
}

TEST_F(RegionFixture, HardMaskLowersTheThresholdToTheWeakestSelectedCell) {
  SetMask(hard, 7, 12, 255);
  SetMask(mask, 7, 12, 180);
  SetMask(hard, 8, 12, 255);
  SetMask(mask, 8, 12, 200);
  SetMask(mask, 9, 12, 120);  // feather band added around the selection
  // Outside the region rectangle the hard mask does not count.
  SetMask(hard, 25, 35, 255);
  SetMask(mask, 25, 35, 10);
  engine.SetupRegion(mask, &hard, &rc);
  EXPECT_EQ(engine.minMask, 180);
  EXPECT_EQ(State(7, 12), CellToFill);
  EXPECT_EQ(State(8, 12), CellToFill);
  EXPECT_EQ(State(9, 12), CellFeather);
  EXPECT_EQ(State(25, 35), CellFeather);
}

TEST_F(RegionFixture, HardMaskWithoutFullSelectionInTheRegionKeeps255) {
  SetMask(hard, 7, 12, 254);
  SetMask(mask, 7, 12, 100);
  engine.SetupRegion(mask, &hard, &rc);
  EXPECT_EQ(engine.minMask, 255);
  TRect empty{12, 7, 12, 7};
  SetMask(hard, 7, 12, 255);
  engine.SetupRegion(mask, &hard, &empty);
  EXPECT_EQ(engine.minMask, 255);
}

TEST_F(RegionFixture, ThresholdZeroMakesEverySelectedCellToFill) {
  SetMask(hard, 7, 12, 255);  // feathered mask is 0 there
  SetMask(mask, 7, 13, 3);
  engine.SetupRegion(mask, &hard, &rc);
  EXPECT_EQ(engine.minMask, 0);
  EXPECT_EQ(State(7, 13), CellToFill);
  EXPECT_EQ(State(7, 12), CellOutside);
  EXPECT_EQ(CountState(CellFeather), 0);
  // Reclassifying after seeding never turns unselected cells into cells
  // to fill, although every mask value is at or above the threshold.
  engine.ClassifyCells(4);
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

  engine.ClassifyCells(4);
  EXPECT_EQ(engine.cellsToFill, W * H);
  EXPECT_EQ(State(7, 12), CellToFill);
  EXPECT_EQ(State(7, 13), CellLive);  // feather band keeps its state
  EXPECT_EQ(State(0, 0), CellDonor);
  EXPECT_EQ(NextState(0, 0), CellDonor);

  engine.ClassifyCells(1);
  EXPECT_EQ(State(0, 0), CellOutside);
  EXPECT_EQ(State(7, 13), CellLive);
  EXPECT_EQ(engine.cellsToFill, W * H + 2);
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
  for (TRect bad : {TRect{-1, 0, 5, 5}, TRect{0, 0, W + 1, 5},
                    TRect{0, 0, 5, H + 1}, TRect{6, 0, 5, 5}}) {
    EXPECT_THROW(engine.SetupRegion(mask, nullptr, &bad), TEngineError);
  }
  EXPECT_FALSE(engine.maskSurface) << "a refused set-up changes nothing";

  TDibBitmap otherSize(W, H + 1, TPixelFormat::ie24RGB);
  TDibBitmap grey(W, H, TPixelFormat::ie8g);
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
