#include <gtest/gtest.h>


#include "handstate.h"

namespace {

// Hand-built growth: every cell starts outside (a free donor), the tests
// mark the live cells and the candidates they need. Colours identify the
// donor: blue = col * 10, green = row * 10.
struct Growth : HandState {
  // One growth run over the whole picture with the default matrix.
  bool Run(int maxIterations, bool mirror = false, bool varProbability = false,
           const std::int32_t* ruleOps = nullptr, int mutation = 0,
           int mutateStep = 2, const TProgressFn& progress = {}) {
    engine->rcWork = TRect{0, 0, W - 1, H - 1};  // the sweep includes both ends
    return engine->Grow(maxIterations, mirror, 1, 0, ruleOps ? ruleOps : allOr,
                        mutation, mutateStep, varProbability, progress);
  }
  std::array<int, 2> Donor(int row, int col) {
    return {engine->planeSrcRow[row][col], engine->planeSrcCol[row][col]};
  }
  // A corridor of candidates along row 12 from column 1 to W - 1, fed by a
  // live cell at column 0 whose donor is (2, 0): one birth per sweep.
  void Corridor() {
    for (int col = 1; col < W; ++col) {
      SetState(12, col, CellToFill);
      SetMask(12, col, 255);
    }
    SetLive(12, 0, 2, 0);
    engine->cellsToFill = 1000;
  }
};

}  // namespace

TEST_F(Growth, PantographWithAndWithoutMirroring) {
  struct Case {
    bool mirror;
    int row, col;  // candidate, next to the live cell at (10, 10)
    int donorRow, donorCol;
  } cases[] = {
      {false, 10, 9, 10, 1},  // left of the neighbour: one column left
      {true, 10, 9, 10, 3},   // mirrored: one column right
      {false, 9, 10, 9, 2},   // below: one row down either way
      {true, 9, 10, 9, 2},   {false, 11, 11, 11, 3},  // upper right
      {true, 11, 11, 11, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    SetLive(10, 10, 10, 2);
    SetState(c.row, c.col, CellToFill);
    SetMask(c.row, c.col, 255);
    EXPECT_TRUE(Run(10, c.mirror)) << "the only candidate is filled";
    EXPECT_EQ(State(c.row, c.col), CellLive);
    EXPECT_EQ(Donor(c.row, c.col), (std::array<int, 2>{c.donorRow, c.donorCol}))
        << "mirror " << c.mirror << " cell " << c.row << "," << c.col;
    EXPECT_EQ(State(c.donorRow, c.donorCol), CellDonor);
    EXPECT_EQ(Result(c.row, c.col), Source(c.donorRow, c.donorCol))
        << "mask 255 copies the donor's bytes";
    EXPECT_EQ(engine->sweepsRun, 1);
  }
}

TEST_F(Growth, BlockedDonorTriesTheOtherNeighbours) {
  // Candidate (10, 9) between live cells to its right and left; the right
  // one maps into a candidate cell, so the left one gives the donor,
  // whichever the draw picks first.
  SetLive(10, 10, 5, 6);  // maps to (5, 5), made a candidate below
  SetLive(10, 8, 3, 3);   // maps to (3, 4)
  SetState(5, 5, CellToFill);
  SetState(10, 9, CellToFill);
  engine->cellsToFill = 1000;
  engine->rcWork = TRect{0, 0, W - 1, H - 1};
  engine->Grow(0, false, 1, 0, allOr, 0, 2, false);
  EXPECT_EQ(NextState(10, 9), CellLive);
  EXPECT_EQ(Donor(10, 9), (std::array<int, 2>{3, 4}));

  // When every mapping is blocked the cell stays a candidate.
  SetUp();
  SetLive(10, 10, 5, 6);
  SetLive(10, 8, 3, 3);
  SetState(5, 5, CellToFill);
  SetState(3, 4, CellDonor);  // already used
  SetState(10, 9, CellToFill);
  engine->cellsToFill = 1000;
  EXPECT_FALSE(Run(10));
  EXPECT_EQ(State(10, 9), CellToFill);
  EXPECT_EQ(engine->sweepsRun, 1);
  EXPECT_EQ(engine->cellsFilled, 0);
}

TEST_F(Growth, CandidatesWithoutLiveNeighboursAreNeverBorn) {
  FillState(TRect{5, 5, 15, 15}, CellToFill);
  engine->cellsToFill = 1000;
  EXPECT_FALSE(Run(10, false, false, allTrue));
  EXPECT_EQ(engine->sweepsRun, 1);
  EXPECT_EQ(engine->cellsFilled, 0);
  EXPECT_FALSE(engine->grew);
}

TEST_F(Growth, SweepLimitAllowsOneSweepMore) {
  Corridor();
  EXPECT_FALSE(Run(10));
  EXPECT_EQ(engine->sweepsRun, 11);
  EXPECT_EQ(engine->cellsFilled, 11);
  EXPECT_TRUE(engine->grew) << "the eleventh sweep still bore a cell";
  EXPECT_EQ(State(12, 11), CellLive);
  EXPECT_EQ(State(12, 12), CellToFill);
  EXPECT_EQ(Donor(12, 11), (std::array<int, 2>{2, 11}));
}

TEST_F(Growth, RunEndsTrueOnceTheCellsToFillAreFilled) {
  // The run counts the cells still to grow when it starts, whatever the
  // classification counted: the corridor's W - 1 cells take W - 1 sweeps.
  Corridor();
  EXPECT_TRUE(Run(100));
  EXPECT_EQ(engine->sweepsRun, W - 1);
  EXPECT_EQ(engine->cellsToFill, W - 1);
  // A run with nothing left to grow is complete after one sweep.
  EXPECT_TRUE(Run(100));
  EXPECT_EQ(engine->sweepsRun, 1);
}

TEST_F(Growth, MutationFollowsEveryStepSweeps) {
  // A one-direction NAND always passes, so it can wander over the matrix
  // without stopping the corridor.
  std::int32_t ruleOps[9] = {4, 4, 3, 4, 4, 4, 4, 4, 4};  // NAND upper right
  Corridor();
  Run(10, false, false, ruleOps, 1, 2);  // 11 sweeps: shifts after 2,4,6,8,10
  for (int d = 0; d < 8; ++d) {
    EXPECT_EQ(engine->dirOps[d], d == (7 + 5) % 8 ? OpNand : OpTrue) << d;
  }
  // The next run starts from the matrix as loaded.
  SetUp();
  Run(0, false, false, ruleOps, 1, 2);
  EXPECT_EQ(engine->dirOps[7], OpNand);

  // Shuffling draws seven numbers per mutation and nothing else draws here.
  // Seed 21 moves the NAND from direction 7 to 4, 3, 0, 6 with each
  // shuffle (worked out from the shuffle's rule and the seed's draws), so
  // where it ends tells how many shuffles there were.
  SetUp();
  Corridor();
  TVaro::SeedGenerator(21);
  Run(10, false, false, ruleOps, 2, 3);  // shuffles after sweeps 3, 6, 9
  for (int d = 0; d < 8; ++d) {
    EXPECT_EQ(engine->dirOps[d], d == 0 ? OpNand : OpTrue) << d;
  }
}

TEST_F(Growth, VariableCreationProbability) {
  // Strength ceiling 1, mean strength 1.3: always born, nothing drawn.
  SetLive(10, 10, 10, 2, -1, 1.3f);
  SetState(10, 9, CellToFill);
  engine->cellsToFill = 1000;
  TVaro::SeedGenerator(5);
  const std::int32_t firstDraw = engine->RandomBelow(1 << 30);
  TVaro::SeedGenerator(5);
  Run(0, false, true);
  EXPECT_EQ(NextState(10, 9), CellLive);
  EXPECT_EQ(engine->RandomBelow(1 << 30), firstDraw);

  // Ceiling 4, mean 2.6 (m = 3): born when a draw below 5 is below 3.
  int born = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SetUp();
    SetLive(10, 10, 10, 2, -1, 2.6f);
    SetState(10, 9, CellToFill);
    engine->cellsToFill = 1000;
    engine->maxStrength = 4.0f;
    engine->strengthCeil = 4;
    TVaro::SeedGenerator(seed);
    const bool expected = engine->RandomBelow(5) < 3;
    TVaro::SeedGenerator(seed);
    Run(0, false, true);
    EXPECT_EQ(NextState(10, 9) == CellLive, expected) << "seed " << seed;
    born += expected;
  }
  EXPECT_GT(born, 10);
  EXPECT_LT(born, 40);
}

TEST_F(Growth, NewCellStrengthAndCeiling) {
  // One neighbour of strength 1 whose donor has the donor's own colour:
  // distance 1, so the new cell has strength 2 and the ceiling becomes 2.
  SetSource(10, 2, {50, 60, 70});
  SetSource(10, 1, {50, 60, 70});
  SetLive(10, 10, 10, 2, -1, 1.0f);
  SetState(10, 9, CellToFill);
  engine->cellsToFill = 1000;
  Run(0);
  EXPECT_EQ(engine->planeStrength[10][9], 2.0f);
  EXPECT_EQ(engine->maxStrength, 2.0f);
  EXPECT_EQ(engine->strengthCeil, 2);
}

TEST_F(Growth, FeatheredCellBlendsWithThePicturesOwnPixel) {
  SetLive(10, 10, 10, 2);
  SetState(10, 9, CellFeather);
  SetMask(10, 9, 128);
  SetSource(10, 9, {200, 0, 255});
  SetSource(10, 1, {100, 255, 0});
  engine->cellsToFill = 1000;
  Run(0);
  // (1 - 128/255) of the own pixel, 128/255 of the donor.
  EXPECT_EQ(Result(10, 9), (std::array<int, 3>{150, 128, 127}));
}

TEST_F(Growth, OnlyActiveSitesStartWithTheirSourcePixel) {
  MakeSites(2);
  for (int i = 0; i < 2; ++i) {
    SiteRecord& t = engine->targetSites[i];
    t.col = 10 + i;
    t.row = 10;
    t.pairCol = 2 + i;
    t.pairRow = 3;
    t.active = i == 0;
  }
  const auto before = Result(10, 11);
  Run(0);
  EXPECT_EQ(Result(10, 10), Source(3, 2));
  EXPECT_EQ(engine->targetSites[0].colour[0], Source(3, 2)[0]);
  EXPECT_EQ(engine->targetSites[0].colour[1], Source(3, 2)[1]);
  EXPECT_EQ(Result(10, 11), before);
  EXPECT_EQ(engine->targetSites[1].colour[1], 0);
}

TEST_F(Growth, CellBornOutsideTheCommitWindowNeverActsAsNeighbour) {
  Corridor();
  engine->rcActive = TRect{0, 0, 3, H};  // columns 0..2 commit
  Run(10);
  // (12, 3) is born but stays a candidate in the current image, so
  // (12, 4) never gets a live neighbour; its used donor, outside the window
  // too, stays taken, so (12, 3) cannot be born a second time.
  EXPECT_EQ(NextState(12, 3), CellLive);
  EXPECT_EQ(State(12, 3), CellToFill);
  EXPECT_EQ(Result(12, 3), Source(2, 3)) << "written to the result";
  EXPECT_EQ(State(12, 4), CellToFill);
  EXPECT_EQ(NextState(12, 4), CellToFill);
}

TEST_F(Growth, SiteVoteTieGoesToTheLowerSite) {
  MakeSites(4);
  struct Case {
    int left, right;  // sites of the live cells left and right of (10, 10)
    int expected;
  } cases[] = {
      {3, 1, 1},
      {1, 3, 1},
      {7, 2, 2},     // 7 is no site: it has no vote
      {-1, -1, -1},  // no valid site at all
  };
  for (const Case& c : cases) {
    engine->nbrs[0].site = c.left;
    engine->nbrs[1].site = c.right;
    EXPECT_EQ(engine->VoteSite(2), c.expected) << c.left << "," << c.right;
  }
  engine->nbrs[0].site = 2;
  EXPECT_EQ(engine->VoteSite(1), 2);
  engine->nbrs[0].site = 9;
  EXPECT_EQ(engine->VoteSite(1), -1);

  // In a run: sites 3 and 1 around the new cell, one vote each.
  SetLive(10, 9, 10, 1, 3);
  SetLive(10, 11, 10, 3, 1);
  SetState(10, 10, CellToFill);
  engine->cellsToFill = 1000;
  Run(0);
  EXPECT_EQ(engine->planeSite[10][10], 1);
}

TEST_F(Growth, RefusedRuleChangesNothing) {
  SetLive(10, 10, 10, 2);
  SetState(10, 9, CellToFill);
  std::int32_t bad[9] = {0, 0, 0, 0, 0, 0, 0, 0, 7};
  const TDibBitmap before = result;
  EXPECT_THROW(Run(10, false, false, bad), TEngineError);
  EXPECT_TRUE(result.SamePixels(before));
  EXPECT_EQ(NextState(10, 9), CellToFill);
}

TEST_F(Growth, StoppedRunLeavesTheStatesCommitted) {
  Corridor();
  int calls = 0;
  const bool done = Run(100, false, false, nullptr, 0, 2,
                        [&](std::int64_t filled, std::int64_t total) {
                          EXPECT_EQ(filled, calls + 1);
                          EXPECT_EQ(total, W - 1);
                          return ++calls < 3;
                        });
  EXPECT_FALSE(done);
  EXPECT_TRUE(engine->stopped);
  EXPECT_EQ(engine->sweepsRun, 3);
  for (int col = 0; col < W; ++col) {
    EXPECT_EQ(State(12, col), NextState(12, col)) << col;
  }
  EXPECT_EQ(State(12, 3), CellLive);
  EXPECT_EQ(State(12, 4), CellToFill);
  // A later run starts afresh, is not stopped and completes the corridor.
  EXPECT_TRUE(Run(100));
  EXPECT_FALSE(engine->stopped);
  EXPECT_EQ(State(12, W - 1), CellLive);
}
