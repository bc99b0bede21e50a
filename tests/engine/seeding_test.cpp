// Automatic seeding: targets pulled into the area, sources pushed out of the
// selection, and the pairs bound into the states and planes.

#include <gtest/gtest.h>

#include <climits>

#include "seed_scene.h"

using seedtest::SeedScene;

namespace {

constexpr TRect kSquare{20, 30, 30, 40};  // columns 20..29, rows 30..39

int CountSiteCells(const TVaro& e) {
  int n = 0;
  for (int r = 0; r < e.height; ++r)
    for (int c = 0; c < e.width; ++c) n += e.planeSite[r][c] != -1;
  return n;
}

TEST(Seeding, SquareWithPullAndPushFive) {
  SeedScene s(64, 64);
  s.Setup(kSquare);
  ASSERT_TRUE(s.engine.SeedRegion(1, 2, 5, 5, false));
  TVaro& e = s.engine;
  EXPECT_FALSE(e.seeder);
  ASSERT_EQ(e.siteCount, 2);
  EXPECT_TRUE(e.siteVotes);
  EXPECT_EQ(s.Targets(), (std::vector<SitePoint>{{24, 35}, {24, 34}}));
  EXPECT_EQ(s.Sources(), (std::vector<SitePoint>{{24, 24}, {24, 45}}));
  EXPECT_EQ(e.adjustedPull, 5);
  EXPECT_EQ(e.rcActive, (TRect{14, 14, 34, 55}));
  EXPECT_EQ(e.cellsToFill, 64 * 64);

  const int pullDirs[] = {1, 0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const SiteRecord& t = e.targetSites[i];
    const SiteRecord& src = e.sourceSites[i];
    EXPECT_TRUE(t.active);
    EXPECT_TRUE(src.active);
    EXPECT_EQ(t.pullDir, pullDirs[i]);
    EXPECT_EQ(t.pushDir, 1 - pullDirs[i]);
    EXPECT_EQ(t.pairCol, src.col);
    EXPECT_EQ(t.pairRow, src.row);
    EXPECT_EQ(s.State(t.row, t.col), CellLive);
    EXPECT_EQ(s.State(src.row, src.col), CellDonor);
    EXPECT_EQ(e.planeSrcCol[t.row][t.col], src.col);
    EXPECT_EQ(e.planeSrcRow[t.row][t.col], src.row);
    EXPECT_EQ(e.planeSite[t.row][t.col], i);
    EXPECT_EQ(e.planeStrength[t.row][t.col], 1.0f);
    EXPECT_EQ(e.planeStrengthNext[t.row][t.col], 1.0f);
  }
  // The rim sites themselves are cells to fill again.
  EXPECT_EQ(s.State(30, 24), CellToFill);
  EXPECT_EQ(s.State(39, 24), CellToFill);
  EXPECT_EQ(CountSiteCells(e), 2);
}

TEST(Seeding, WhereTheTargetsLand) {
  // clang-format off
  struct Case {
    const char* name;
    TRect area;
    int pull;
    bool adjust;
    std::vector<SitePoint> targets;
    int adjustedPull;
  } cases[] = {
      // Depth 21, half 10: both jumps land on row 40; the second backs off
      // over the first target to row 41.
      {"adjusted pull on 21 rows", {20, 30, 30, 51}, 5, true,
       {{24, 40}, {24, 41}}, 10},
      // The first jump lands past the area, the second below the picture;
      // both back off to the far end of the area.
      {"pull 50", kSquare, 50, false, {{24, 39}, {24, 30}}, 50},
      {"pull 0 keeps the rim cells", kSquare, 0, false, {{24, 30}, {24, 39}},
       0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedScene s(64, 64);
    s.Setup(c.area);
    ASSERT_TRUE(s.engine.SeedRegion(1, 2, 5, c.pull, c.adjust));
    EXPECT_EQ(s.Targets(), c.targets);
    EXPECT_EQ(s.engine.adjustedPull, c.adjustedPull);
    for (int i = 0; i < s.engine.siteCount; ++i) {
      EXPECT_TRUE(s.engine.targetSites[i].active) << i;
    }
  }
}

TEST(Seeding, PairWithSourceOutsideIsRejectedAndTheNextStillAccepted) {
  SeedScene s(64, 64);
  s.Setup({20, 2, 30, 12});
  ASSERT_TRUE(s.engine.SeedRegion(1, 2, 5, 5, false));
  TVaro& e = s.engine;
  ASSERT_EQ(e.siteCount, 2);
  // From target row 7 the walk leaves the area at row 1, jumps to row -4
  // and steps back once to row -3: still outside the picture.
  EXPECT_EQ(s.Targets(), (std::vector<SitePoint>{{24, 7}, {24, 6}}));
  EXPECT_EQ(s.Sources(), (std::vector<SitePoint>{{24, -3}, {24, 17}}));
  EXPECT_FALSE(e.targetSites[0].active);
  EXPECT_FALSE(e.sourceSites[0].active);
  EXPECT_EQ(s.State(7, 24), CellToFill);
  EXPECT_EQ(e.planeSite[7][24], -1);
  EXPECT_EQ(e.planeStrength[7][24], 0.0f);

  EXPECT_TRUE(e.targetSites[1].active);
  EXPECT_TRUE(e.sourceSites[1].active);
  EXPECT_EQ(s.State(6, 24), CellLive);
  EXPECT_EQ(s.State(17, 24), CellDonor);
  EXPECT_EQ(e.planeSite[6][24], 1);
  EXPECT_EQ(CountSiteCells(e), 1);
  // Built from the accepted source (24, 17) alone.
  EXPECT_EQ(e.rcActive, (TRect{14, 7, 34, 27}));
}

TEST(Seeding, SecondSeedingReplacesTheFirst) {
  SeedScene s(64, 64);
  s.Setup(kSquare);
  ASSERT_TRUE(s.engine.SeedRegion(2, 2, 5, 5, false));
  EXPECT_EQ(s.engine.siteCount, 4);
  s.SetupOnly(kSquare);
  ASSERT_TRUE(s.engine.SeedRegion(1, 2, 5, 5, false));
  EXPECT_EQ(s.engine.siteCount, 2);
  EXPECT_EQ(s.Targets(), (std::vector<SitePoint>{{24, 35}, {24, 34}}));
  EXPECT_EQ(CountSiteCells(s.engine), 2);
}

TEST(Seeding, FailedSeedingKeepsTheLastSites) {
  SeedScene s(64, 64);
  s.Setup(kSquare);
  ASSERT_TRUE(s.engine.SeedRegion(1, 2, 5, 5, false));
  const SiteRecord* targets = s.engine.targetSites.get();
  const SiteRecord* sources = s.engine.sourceSites.get();
  const auto seededTargets = s.Targets();
  const auto seededSources = s.Sources();

  // clang-format off
  struct Case {
    const char* name;
    int mode, subdivision;
    bool throws;
  } cases[] = {
      {"mode 3", 3, 2, false},
      {"bands below one pixel", 1, 20, false},
      {"division 0", 1, 0, true},
      {"negative division", 2, -3, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.SetupOnly(kSquare);
    if (c.throws) {
      EXPECT_THROW(s.engine.SeedRegion(c.mode, c.subdivision, 5, 5, false),
                   TGridDivisionError);
    } else {
      EXPECT_FALSE(s.engine.SeedRegion(c.mode, c.subdivision, 5, 5, false));
    }
    EXPECT_FALSE(s.engine.seeder);
    EXPECT_EQ(s.engine.siteCount, 2);
    EXPECT_EQ(s.engine.targetSites.get(), targets);
    EXPECT_EQ(s.engine.sourceSites.get(), sources);
    EXPECT_EQ(s.Targets(), seededTargets);
    // The hand-placed sites of the editor still bind on these arrays.
    EXPECT_TRUE(s.engine.SetManualSites(seededTargets, seededSources));
    EXPECT_EQ(s.State(35, 24), CellLive);
  }
}

// A single cell to fill: every sweep of the full extrema finds the same
// cell, so the second and later targets find their own rim cell taken. The
// back-off stops there instead of walking on out of the picture.
TEST(Seeding, SitesSharingOneCellKeepTheirTargetsOnIt) {
  for (int pull : {0, 5}) {
    SCOPED_TRACE(pull);
    SeedScene s(64, 64);
    s.Setup({30, 30, 31, 31});
    ASSERT_TRUE(s.engine.SeedRegion(2, 1, 5, pull, false));
    ASSERT_EQ(s.engine.siteCount, 4);
    EXPECT_EQ(s.Targets(), (std::vector<SitePoint>(4, {30, 30})));
    EXPECT_EQ(s.Sources(),
              (std::vector<SitePoint>{{30, 24}, {30, 36}, {24, 30}, {36, 30}}));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.engine.targetSites[i].active);
    EXPECT_EQ(s.State(30, 30), CellLive);
    EXPECT_EQ(s.engine.planeSite[30][30], 3);
  }
}

TEST(Seeding, BackOffStaysBetweenTheStartAndThePicture) {
  SeedScene s(16, 16);
  s.Setup({0, 0, 16, 16});
  TVaro& e = s.engine;
  // Column 8 taken from row 5 to the top edge.
  for (int r = 5; r < 16; ++r) s.State(r, 8) = CellLive;
  // clang-format off
  struct Case {
    int row, dir, jump;
    int endRow;
  } cases[] = {
      {5, 1, INT_MAX, 5},   // far past the edge, all taken back to the start
      {5, 1, 0, 5},         // start taken, no jump
      {3, 1, 1000, 4},      // stops on the first free cell after the start
      {3, 0, INT_MIN, 4},   // a jump the other way comes back the same way
      {12, 0, 9, 3},        // a free landing cell is kept
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.row << " dir " << c.dir << " jump " << c.jump);
    int row = c.row, col = 8;
    e.JumpAndBackOff(row, col, c.dir, CellLive, c.jump, c.jump);
    EXPECT_EQ(row, c.endRow);
    EXPECT_EQ(col, 8);
  }
  // The walk reports a jump that leaves the picture, however long.
  int row = 3, col = 8;
  EXPECT_FALSE(e.WalkAndJump(row, col, 1, CellLive, INT_MAX, INT_MAX));
  EXPECT_FALSE(e.stateSurface->Contains(row, col));
  EXPECT_EQ(col, 8);
}

}  // namespace
