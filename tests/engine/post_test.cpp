#include <gtest/gtest.h>

#include "handstate.h"

namespace {

using Rgb = std::array<int, 3>;

Rgb Grey(int v) { return {v, v, v}; }

// Post-processing passes on hand-built states. The passes copy the result
// image into the source image inside the working window first, so tests
// paint the result image.
struct Post : HandState {
  void SetUp() override {
    HandState::SetUp();
    engine->pickColour = &TVaro::GaussianOutput;
  }
  void LiveWithColour(int row, int col, int v, int site = 0,
                      float strength = 1.0f) {
    SetLive(row, col, 2, 2, site, strength);
    SetResult(row, col, Grey(v));
  }
  bool NoPendingLeft() {
    for (int row = 0; row < H; ++row)
      for (int col = 0; col < W; ++col)
        if (State(row, col) == CellPending ||
            NextState(row, col) == CellPending)
          return false;
    return true;
  }
};

}  // namespace

TEST_F(Post, NothingSelectedChangesNothing) {
  LiveWithColour(10, 10, 200, 0);
  LiveWithColour(10, 11, 50, 1);
  SetState(12, 12, CellToFill);
  const TDibBitmap src = source, res = result, st = *engine->bmpState;
  EXPECT_TRUE(engine->PostProcess(false, 0, 0));
  EXPECT_TRUE(source.SamePixels(src));
  EXPECT_TRUE(result.SamePixels(res));
  EXPECT_TRUE(engine->bmpState->SamePixels(st));
  EXPECT_FALSE(engine->pendingSite.Allocated());
}

TEST_F(Post, FillHolesWorksFromTheOutsideIn) {
  // X has three live neighbours below it; Y above X has one live neighbour
  // until X is filled.
  LiveWithColour(9, 9, 40);
  LiveWithColour(9, 10, 100);
  LiveWithColour(9, 11, 40);
  SetState(10, 10, CellToFill);  // X
  SetState(11, 10, CellToFill);  // Y
  LiveWithColour(12, 10, 130);
  SetState(15, 15, CellToFill);  // one live neighbour, for ever
  LiveWithColour(15, 16, 10);
  SetState(13, 13, CellFeather);  // the feather band is not filled
  LiveWithColour(13, 12, 10);
  LiveWithColour(13, 14, 10);
  engine->PostProcess(true, 0, 0);

  EXPECT_EQ(Result(10, 10), Grey(70));  // (40/4 + 100/2 + 40/4) / 1
  // Y sees X's new colour, committed into the source image.
  EXPECT_EQ(Result(11, 10), Grey(100));
  EXPECT_EQ(Source(11, 10), Grey(100));
  EXPECT_EQ(State(10, 10), CellLive);
  EXPECT_EQ(NextState(11, 10), CellLive);
  EXPECT_EQ(engine->planeSite[10][10], 0);
  EXPECT_EQ(engine->planeStrength[10][10], 1.0f);
  EXPECT_EQ(State(15, 15), CellToFill);
  EXPECT_EQ(State(13, 13), CellFeather);
  EXPECT_TRUE(NoPendingLeft());
  EXPECT_FALSE(engine->pendingSite.Allocated());
}

TEST_F(Post, FillHolesOutputModes) {
  struct Case {
    int (TVaro::*mode)(int);
    int expected;
  } cases[] = {
      {&TVaro::GaussianOutput, 85},      // (10 + 150 + 10) / 2
      {&TVaro::StrongerWinsOutput, 85},  // base weight 0: the mean
      {&TVaro::WeightedSumOutput, 76},   // (40 + 300 + 40) / 5
      // Before any growth run nothing chose a mode: the weighted sum.
      {nullptr, 76},
  };
  for (const Case& c : cases) {
    SetUp();
    engine->pickColour = c.mode;
    LiveWithColour(9, 9, 40);
    LiveWithColour(9, 10, 100, 0, 3.0f);
    LiveWithColour(9, 11, 40);
    SetState(10, 10, CellToFill);
    // A contact and a border pass too: they also pick colours.
    EXPECT_TRUE(engine->PostProcess(true, 1, 1));
    EXPECT_EQ(Result(10, 10), Grey(c.expected));
    EXPECT_EQ(engine->planeStrength[10][10], 3.0f);
    if (!c.mode) {
      EXPECT_EQ(engine->pickColour, &TVaro::WeightedSumOutput);
    }
  }
}

TEST_F(Post, ImageEdgeNeighboursClampForFillButNotForContacts) {
  region = TRect{0, 0, 4, 4};
  // The live cell right of the corner is seen twice (right and lower
  // right clamp onto it), which makes two neighbours.
  SetState(0, 0, CellToFill);
  LiveWithColour(0, 1, 90);
  engine->PostProcess(true, 0, 0);
  EXPECT_EQ(Result(0, 0), Grey(90));
  EXPECT_EQ(State(0, 0), CellLive);

  // Contacts ignore directions outside the picture: the corner cell has
  // one neighbour of another site and stays as it is.
  SetUp();
  LiveWithColour(0, 0, 10, 0);
  LiveWithColour(0, 1, 90, 1);
  EXPECT_FALSE(engine->SmoothContacts(1));
  EXPECT_EQ(Result(0, 0), Grey(10));
}

TEST_F(Post, ContactBlendFactorsFallPassByPass) {
  // A (site 0) touches C (site 0) and B (site 1); A's donor holds 100.
  struct Case {
    int passes;
    int expected;
  } cases[] = {
      {1, 140},  // t = 0.5: 200 / 2 + 80 / 2
      {3, 91},   // t = 0.75, 0.5, 0.25: 110, 95, 91.25
  };
  for (const Case& c : cases) {
    SetUp();
    SetSource(2, 2, Grey(100));
    LiveWithColour(10, 9, 40, 0);    // C
    LiveWithColour(10, 10, 200, 0);  // A
    LiveWithColour(10, 11, 80, 1);   // B
    // The mean: (100 * 1 + 40 * 0.5 + 80 * 0.5) / 2 = 80.
    EXPECT_TRUE(engine->SmoothContacts(c.passes));
    EXPECT_EQ(Result(10, 10), Grey(c.expected)) << c.passes;
    EXPECT_EQ(Result(10, 9), Grey(40)) << "one neighbour: no contact";
    EXPECT_EQ(Result(10, 11), Grey(80));
    EXPECT_EQ(engine->planeSite[10][10], 1) << "the other site's neighbour";
    EXPECT_EQ(State(10, 10), CellLive);
  }
}

TEST_F(Post, ContactWithOneSiteAroundIsLeftAlone) {
  LiveWithColour(10, 9, 40, 1);
  LiveWithColour(10, 10, 200, 0);
  LiveWithColour(10, 11, 80, 1);
  EXPECT_FALSE(engine->SmoothContacts(2));
  EXPECT_EQ(Result(10, 10), Grey(200));
  EXPECT_EQ(engine->planeSite[10][10], 0);
}

TEST_F(Post, BorderRingsFadeOutwards) {
  for (int row = 0; row < H; ++row)
    for (int col = 0; col < W; ++col) {
      SetSource(row, col, Grey(0));
      SetResult(row, col, Grey(0));
    }
  for (int row = 10; row < 12; ++row)
    for (int col = 10; col < 12; ++col) LiveWithColour(row, col, 200);
  SetState(11, 12, CellDonor);  // a used donor is smoothed like any other
  EXPECT_TRUE(engine->PostProcess(false, 0, 3));
  // Rings 1, 2, 3 and 4 cells to the right of the block.
  EXPECT_EQ(Result(10, 12), Grey(150));  // 0.75 of 200
  EXPECT_EQ(Result(11, 12), Grey(150));
  EXPECT_EQ(Result(10, 13), Grey(75));  // 0.5 of 150
  EXPECT_EQ(Result(10, 14), Grey(19));  // 0.25 of 75
  EXPECT_EQ(Result(10, 15), Grey(0));
  EXPECT_EQ(State(10, 14), CellLive);
  EXPECT_EQ(State(10, 15), CellOutside);
  EXPECT_EQ(Source(10, 13), Grey(75));
  EXPECT_EQ(engine->planeSite[10][13], -1) << "planes are not touched";
}

TEST_F(Post, BorderWindowAndNeighbourWeights) {
  for (int row = 0; row < H; ++row)
    for (int col = 0; col < W; ++col) {
      SetSource(row, col, Grey(0));
      SetResult(row, col, Grey(0));
    }
  // One pass: the window reaches two cells beyond rcWork (6..17).
  LiveWithColour(10, 19, 200);
  SetSource(10, 19, Grey(200));  // outside rcWork: not copied from the result
  // Straight neighbour 200, diagonal neighbour 50, equal strengths:
  // (200 * 0.5 + 50 * 0.25) / 0.75 = 150.
  LiveWithColour(14, 15, 200);
  LiveWithColour(15, 13, 50);
  engine->PostProcess(false, 0, 1);
  EXPECT_EQ(Result(10, 18), Grey(100));
  EXPECT_EQ(Result(10, 20), Grey(0)) << "outside the border window";
  EXPECT_EQ(Result(14, 14), Grey(75));
}

TEST_F(Post, StoppedPostProcessingLeavesNoPendingCell) {
  // A wide hole that takes several fill sweeps.
  FillState(TRect{8, 8, 16, 16}, CellToFill);
  for (int col = 7; col < 17; ++col) LiveWithColour(7, col, 100);
  int calls = 0;
  EXPECT_TRUE(engine->PostProcess(true, 2, 2,
                                  [&](std::int64_t done, std::int64_t total) {
                                    EXPECT_EQ(total, 5);
                                    EXPECT_EQ(done, 0);
                                    return ++calls < 2;
                                  }));
  EXPECT_TRUE(engine->stopped);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(NoPendingLeft());
  EXPECT_EQ(State(8, 10), CellLive);
  EXPECT_EQ(State(9, 10), CellLive);
  EXPECT_EQ(State(10, 10), CellToFill);
  EXPECT_FALSE(engine->pendingSite.Allocated());
}
