// Hand-placed sites and the onion peel between growth rounds.

#include <gtest/gtest.h>

#include "seed_scene.h"

using seedtest::SeedScene;

namespace {

constexpr TRect kSquare{20, 30, 30, 40};  // columns 20..29, rows 30..39

// Everything BindSites writes, for comparing two bindings.
struct Binding {
  std::vector<std::uint8_t> states;
  std::vector<std::int32_t> srcCol, srcRow, site;
  std::vector<float> strength, strengthNext;
  std::vector<int> active;
  TRect rcActive;
  bool operator==(const Binding&) const = default;
};

Binding Snapshot(SeedScene& s) {
  Binding b;
  TVaro& e = s.engine;
  for (int r = 0; r < e.height; ++r) {
    for (int c = 0; c < e.width; ++c) {
      b.states.push_back(s.State(r, c));
      b.srcCol.push_back(e.planeSrcCol[r][c]);
      b.srcRow.push_back(e.planeSrcRow[r][c]);
      b.site.push_back(e.planeSite[r][c]);
      b.strength.push_back(e.planeStrength[r][c]);
      b.strengthNext.push_back(e.planeStrengthNext[r][c]);
    }
  }
  for (int i = 0; i < e.siteCount; ++i) {
    b.active.push_back(e.targetSites[i].active);
    b.active.push_back(e.sourceSites[i].active);
  }
  b.rcActive = e.rcActive;
  return b;
}

TEST(ManualSites, SeededPointsGiveTheSeededBinding) {
  SeedScene s(64, 64);
  s.Setup(kSquare);
  ASSERT_TRUE(s.engine.SeedRegion(2, 2, 5, 5, false));
  const Binding seeded = Snapshot(s);
  s.SetupOnly(kSquare);  // a new command starts from a fresh region
  EXPECT_TRUE(s.engine.SetManualSites(s.Targets(), s.Sources()));
  EXPECT_TRUE(Snapshot(s) == seeded);
}

TEST(ManualSites, EachPairIsJudgedOnItsOwnPoints) {
  struct Case {
    const char* name;
    SitePoint target0, source0;
    bool accepted0;
  } cases[] = {
      {"target left of the picture", {-1, 35}, {24, 24}, false},
      {"source above the picture", {24, 35}, {24, 64}, false},
      {"far outside", {INT32_MIN, INT32_MAX}, {24, 24}, false},
      // Both points on the bottom-left cell: the target wins the cell.
      {"both at (0, 0)", {0, 0}, {0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedScene s(64, 64);
    s.Setup(kSquare);
    ASSERT_TRUE(s.engine.SeedRegion(1, 2, 5, 5, false));
    TVaro& e = s.engine;
    s.SetupOnly(kSquare);
    auto targets = s.Targets(), sources = s.Sources();
    targets[0] = c.target0;
    sources[0] = c.source0;
    EXPECT_TRUE(e.SetManualSites(targets, sources));
    EXPECT_EQ(s.Targets(), targets);
    EXPECT_EQ(s.Sources(), sources);
    EXPECT_EQ(bool(e.targetSites[0].active), c.accepted0);
    EXPECT_EQ(bool(e.sourceSites[0].active), c.accepted0);
    // The second pair is whole and counts, whatever became of the first.
    EXPECT_TRUE(e.targetSites[1].active);
    EXPECT_EQ(s.State(34, 24), CellLive);
    EXPECT_EQ(e.planeSite[34][24], 1);
    if (c.accepted0) {
      EXPECT_EQ(s.State(c.target0.row, c.target0.col), CellLive);
      EXPECT_EQ(e.planeSite[c.target0.row][c.target0.col], 0);
    } else {
      // No plane was written for the rejected pair anywhere.
      int owned = 0;
      for (int r = 0; r < e.height; ++r)
        for (int col = 0; col < e.width; ++col)
          owned += e.planeSite[r][col] == 0;
      EXPECT_EQ(owned, 0);
    }
    if (!e.stateSurface->Contains(c.target0.row, c.target0.col)) {
      // The onion peel leaves a target outside the picture where it is.
      e.OnionPeel();
      EXPECT_EQ(s.Targets()[0], c.target0);
      EXPECT_FALSE(e.targetSites[0].active);
    }
  }
}

TEST(ManualSites, RefusesPointsThatDoNotMatchTheSites) {
  SeedScene s(64, 64);
  s.Setup(kSquare);
  const std::vector<SitePoint> two(2), one(1);
  EXPECT_THROW(s.engine.SetManualSites(two, two), TEngineError)
      << "no seeding has made sites yet";
  ASSERT_TRUE(s.engine.SeedRegion(1, 2, 5, 5, false));
  const auto targets = s.Targets();
  EXPECT_THROW(s.engine.SetManualSites(one, two), TEngineError);
  EXPECT_THROW(s.engine.SetManualSites(two, std::vector<SitePoint>(3)),
               TEngineError);
  EXPECT_EQ(s.Targets(), targets);
}

// Columns 20..29, rows 30..59: the first target sits at (24, 35) pulled
// upwards with its source at (24, 24), the second at (24, 54) pulled
// downwards. Growth has filled column 24 from row 35 to row 44.
TEST(OnionPeel, TargetsMovePastTheFilledCells) {
  struct Case {
    int pull;
    SitePoint first, second;
  } cases[] = {
      {5, {24, 50}, {24, 48}},
      {0, {24, 45}, {24, 53}},  // the first cell not filled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pull);
    SeedScene s(80, 80);
    s.Setup({20, 30, 30, 60});
    TVaro& e = s.engine;
    ASSERT_TRUE(e.SeedRegion(1, 2, 5, 5, false));
    ASSERT_EQ(s.Targets(), (std::vector<SitePoint>{{24, 35}, {24, 54}}));
    const auto sources = s.Sources();
    for (int r = 35; r < 45; ++r) s.State(r, 24) = CellLive;
    e.targetPull = c.pull;

    EXPECT_FALSE(e.OnionPeel());
    EXPECT_EQ(s.Targets(), (std::vector<SitePoint>{c.first, c.second}));
    EXPECT_EQ(s.Sources(), sources);
    const int r = c.first.row, col = c.first.col;
    EXPECT_EQ(s.State(r, col), CellLive);
    EXPECT_EQ(e.planeSrcCol[r][col], 24);
    EXPECT_EQ(e.planeSrcRow[r][col], 24);
    EXPECT_EQ(e.planeSite[r][col], 0);
    EXPECT_EQ(e.planeStrength[r][col], 1.0f);
    EXPECT_EQ(s.State(24, 24), CellDonor);
    EXPECT_TRUE(e.targetSites[0].active);
    EXPECT_TRUE(e.targetSites[1].active);
  }
}

// A strip the full height of the picture, hand-placed targets on columns
// 24 and 26 with sources to the left of the strip.
TEST(OnionPeel, WalksThatReachTheEdge) {
  constexpr int H = 64;
  for (bool bothBlocked : {false, true}) {
    SCOPED_TRACE(bothBlocked ? "every walk reaches the edge" : "one moves");
    SeedScene s(64, H);
    s.Setup({20, 0, 30, H});
    TVaro& e = s.engine;
    ASSERT_TRUE(e.SeedRegion(1, 2, 5, 5, false));  // pulls 1 and 0
    s.SetupOnly({20, 0, 30, H});
    const std::vector<SitePoint> targets{{24, 5}, {26, H - 6}};
    ASSERT_TRUE(e.SetManualSites(targets, {{10, 5}, {10, H - 6}}));
    for (int r = 0; r < H; ++r) {
      s.State(r, 24) = CellLive;
      if (bothBlocked) s.State(r, 26) = CellLive;
    }
    e.targetPull = 5;

    const bool done = e.OnionPeel();
    EXPECT_EQ(done, bothBlocked);
    EXPECT_EQ(s.Targets()[0], targets[0]);
    if (bothBlocked) {
      EXPECT_EQ(s.Targets(), targets);
      for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(e.targetSites[i].active) << i;
        EXPECT_FALSE(e.sourceSites[i].active) << i;
      }
    } else {
      // The second target walks one cell and jumps five; binding again
      // brings the first pair back at its old cell.
      EXPECT_EQ(s.Targets()[1], (SitePoint{26, H - 12}));
      EXPECT_TRUE(e.targetSites[0].active);
      EXPECT_TRUE(e.targetSites[1].active);
      EXPECT_EQ(e.planeSite[5][24], 0);
      EXPECT_EQ(e.planeSite[H - 12][26], 1);
    }
  }
}

}  // namespace
