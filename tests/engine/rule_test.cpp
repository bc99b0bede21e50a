#include <gtest/gtest.h>

#include <vector>

#include "varo.h"

namespace {

struct RuleFixture : ::testing::Test {
  TDibBitmap source{4, 4, TPixelFormat::ie24RGB};
  TDibBitmap result{4, 4, TPixelFormat::ie24RGB};
  TVaro engine{source, result, 3u};
};

// Matrix positions in row order, top-left first (4 is the centre).
enum Pos { TL = 0, TC, TR, ML, CENTRE, MR, BL, BC, BR };

struct VerdictCase {
  const char* what;
  std::vector<std::pair<int, int>> ops;  // matrix position -> operation
  int fallback;                          // operation of every other position
  unsigned inImage;                      // bit d: direction d lies in the image
  unsigned live;                         // bit d: neighbour in direction d live
  bool expected;
};

// Directions: 0 lower left, 1 below, 2 lower right, 3 left, 4 right,
// 5 upper left, 6 above, 7 upper right.
// clang-format off
const VerdictCase kVerdicts[] = {
    {"OR passes with one live neighbour", {}, OpOr, 0xFF, 1u << 4, true},
    {"OR fails with none live", {}, OpOr, 0xFF, 0, false},
    {"TRUE passes with none live", {}, OpTrue, 0xFF, 0, true},
    {"AND group of outside directions only is satisfied",
     {{BL, OpAnd}, {BC, OpAnd}, {BR, OpAnd}}, OpOr, 0xF8, 1u << 4, true},
    {"AND group of two with one live fails",
     {{ML, OpAnd}, {MR, OpAnd}}, OpTrue, 0xFF, 1u << 3, false},
    {"AND group of two with both live passes",
     {{ML, OpAnd}, {MR, OpAnd}}, OpTrue, 0xFF, (1u << 3) | (1u << 4), true},
    {"XOR of three with two live fails",
     {{TL, OpXor}, {TC, OpXor}, {TR, OpXor}}, OpTrue, 0xFF,
     (1u << 5) | (1u << 6), false},
    {"XOR of three with one live passes",
     {{TL, OpXor}, {TC, OpXor}, {TR, OpXor}}, OpTrue, 0xFF, 1u << 7, true},
    {"XOR of three with three live passes",
     {{TL, OpXor}, {TC, OpXor}, {TR, OpXor}}, OpTrue, 0xFF, 0xE0, true},
    {"XOR of three with none live fails",
     {{TL, OpXor}, {TC, OpXor}, {TR, OpXor}}, OpTrue, 0xFF, 1u << 0, false},
    {"NAND of three with two live fails",
     {{BL, OpNand}, {BC, OpNand}, {BR, OpNand}}, OpTrue, 0xFF, 0x03, false},
    {"NAND of three with one live passes",
     {{BL, OpNand}, {BC, OpNand}, {BR, OpNand}}, OpTrue, 0xFF, 0x02, true},
    {"NAND of one direction always passes", {{MR, OpNand}}, OpTrue, 0xFF,
     1u << 4, true},
    {"NAND of two fails only when both live", {{ML, OpNand}, {MR, OpNand}},
     OpTrue, 0xFF, (1u << 3) | (1u << 4), false},
    {"corner: three neighbours, OR elsewhere satisfied by the live one", {},
     OpOr, (1u << 4) | (1u << 6) | (1u << 7), 1u << 6, true},
};
// clang-format on

}  // namespace

TEST_F(RuleFixture, VerdictsOfTheFiveOperations) {
  for (const VerdictCase& c : kVerdicts) {
    std::int32_t ruleOps[9];
    for (int& op : ruleOps) op = c.fallback;
    for (auto [pos, op] : c.ops) ruleOps[pos] = op;
    engine.LoadOps(ruleOps);
    engine.ResetVotes();
    for (int d = 0; d < 8; ++d) {
      if (c.inImage & (1u << d)) engine.RecordVote(d, (c.live >> d) & 1u);
    }
    EXPECT_EQ(engine.EvaluateRule(), c.expected) << c.what;
  }
}

TEST_F(RuleFixture, MatrixPositionsLieOverTheDirectionsAsShown) {
  // Each position gets its own operation; the centre is ignored whatever
  // it holds, even a value that is no operation.
  const std::int32_t ruleOps[9] = {OpAnd,  OpOr, OpXor, OpNand, 99,
                                   OpTrue, OpOr, OpAnd, OpXor};
  engine.LoadOps(ruleOps);
  // lower left, below, lower right, left, right, upper left, above, upper right
  const std::int32_t expected[8] = {OpOr,   OpAnd, OpXor, OpNand,
                                    OpTrue, OpAnd, OpOr,  OpXor};
  for (int d = 0; d < 8; ++d) EXPECT_EQ(engine.dirOps[d], expected[d]) << d;
}

TEST_F(RuleFixture, LoadingRefusesAnOperationOutsideTheFive) {
  const std::int32_t good[9] = {};
  engine.LoadOps(good);
  for (int bad : {-1, 5}) {
    std::int32_t ruleOps[9] = {};
    ruleOps[TR] = bad;
    EXPECT_THROW(engine.LoadOps(ruleOps), TEngineError);
    for (int d = 0; d < 8; ++d) EXPECT_EQ(engine.dirOps[d], OpOr);
  }
}

TEST_F(RuleFixture, RotationShiftsAlongTheDirectionOrder) {
  std::int32_t ruleOps[9] = {};
  ruleOps[TR] = OpAnd;  // direction 7
  engine.LoadOps(ruleOps);
  engine.RotateOps();
  EXPECT_EQ(engine.dirOps[0], OpAnd);
  EXPECT_EQ(engine.dirOps[7], OpOr);
  for (int i = 0; i < 7; ++i) engine.RotateOps();
  EXPECT_EQ(engine.dirOps[7], OpAnd) << "eight shifts restore the start";
  EXPECT_EQ(engine.dirOps[0], OpOr);
  engine.KeepOps();
  EXPECT_EQ(engine.dirOps[7], OpAnd);
}

// The shuffle: for j = 1 .. 7, the entry at j trades places with the entry
// at r mod (j + 1), r a fresh 15-bit draw. Worked out by hand below for
// eight distinct entries (the draws are std::mt19937's first outputs of
// the seed, shifted right by 17).
TEST_F(RuleFixture, ShuffleSwapsWithSevenFifteenBitDraws) {
  struct Case {
    std::uint32_t seed;
    std::int32_t draws[8];  // the eighth is left for whoever draws next
    std::int32_t after[8];  // the entries 0 .. 7 after one shuffle
  } cases[] = {
      // swaps 1<->0, 2 and 3 stay, 4<->3, 5<->3, 6<->5, 7<->2
      {1, {13664, 32675, 23603, 30558, 3, 4198, 9906, 32736},
       {1, 0, 7, 5, 3, 6, 4, 2}},
      // 1<->0, 2<->1, 3<->1, 4 and 5 stay, 6<->3, 7<->0
      {2, {14286, 6064, 849, 30524, 18011, 31055, 14264, 15884},
       {7, 3, 0, 6, 4, 5, 2, 1}},
      // 1 stays, 2<->0, 3<->1, 4<->1, 5<->1, 6<->1, 7<->6
      {99, {22029, 23676, 15993, 27261, 27049, 24053, 1030, 22970},
       {2, 6, 0, 1, 3, 4, 7, 5}},
  };
  for (const Case& c : cases) {
    TVaro::SeedGenerator(c.seed);
    for (const std::int32_t draw : c.draws) ASSERT_EQ(engine.Random15(), draw);

    TVaro::SeedGenerator(c.seed);
    for (int d = 0; d < 8; ++d) engine.dirOps[d] = d;
    engine.ShuffleOps();
    for (int d = 0; d < 8; ++d)
      EXPECT_EQ(engine.dirOps[d], c.after[d]) << "seed " << c.seed << " entry " << d;
    EXPECT_EQ(engine.Random15(), c.draws[7]) << "exactly seven draws";
  }
}
