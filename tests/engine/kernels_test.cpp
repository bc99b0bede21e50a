#include <gtest/gtest.h>

#include <cmath>

#include "handstate.h"

namespace {

struct Kernels : HandState {
  TVaro& e() { return *engine; }
  void Neighbour(int i, int dir, float strength, int site, float c0, float c1,
                 float c2) {
    NeighbourRecord& nb = engine->nbrs[i];
    nb.dir = dir;
    nb.strength = strength;
    nb.site = site;
    nb.colour[0] = c0;
    nb.colour[1] = c1;
    nb.colour[2] = c2;
  }
  void Base(float c, float weight) {
    engine->accColour[0] = engine->accColour[1] = engine->accColour[2] = c;
    engine->accStrength = weight;
  }
};

}  // namespace

TEST_F(Kernels, Distances) {
  const float black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  const float grey[3] = {90, 90, 90};
  EXPECT_EQ(e().EuclideanDistance(grey, grey), 1.0f);
  EXPECT_EQ(e().LuminanceDistance(grey, grey), 1.0f);
  EXPECT_EQ(e().EuclideanDistance(black, white), std::sqrt(195076.0f));
  EXPECT_NEAR(e().EuclideanDistance(black, white), 441.674f, 1e-3f);
  EXPECT_NEAR(e().LuminanceDistance(black, white), 256.0f, 1e-3f);
  // Blue 8 and red 60 weigh exactly as much as green 32.
  const float purple[3] = {8, 0, 60}, green[3] = {0, 32, 0};
  EXPECT_EQ(e().LuminanceDistance(purple, green), 1.0f);
  EXPECT_GT(e().EuclideanDistance(purple, green), 60.0f);
}

TEST_F(Kernels, ChooseStrongestPrefersAnotherSite) {
  struct Case {
    int centre;
    float s[3];
    int site[3];
    int expected;
  } cases[] = {
      {1, {2, 3, 3}, {0, 1, 2}, 2},         // strongest of another site
      {-1, {2, 3, 3}, {0, 1, 2}, 1},        // ties go to the lower index
      {5, {2, 4, 3}, {5, 5, 5}, 1},         // all of the centre's site
      {1, {2, 0.00005f, 3}, {1, 0, 1}, 2},  // other site too weak
      {0, {0, 0, 0}, {1, 2, 3}, 0},         // nothing stronger than 0
  };
  for (const Case& c : cases) {
    engine->centreSite = c.centre;
    for (int i = 0; i < 3; ++i) Neighbour(i, 1, c.s[i], c.site[i], 0, 0, 0);
    EXPECT_EQ(e().ChooseStrongest(3), c.expected) << "centre " << c.centre;
  }
}

TEST_F(Kernels, OutputModes) {
  engine->centreSite = -1;
  // Base weight 0 and one neighbour: that neighbour's colour and strength.
  Base(50, 0);
  Neighbour(0, 0, 1.5f, 4, 10, 20, 30);
  EXPECT_EQ(e().GaussianOutput(1), 4);
  EXPECT_EQ(e().accColour[0], 10.0f);
  EXPECT_EQ(e().accColour[2], 30.0f);
  EXPECT_EQ(e().accStrength, 1.5f);

  // A straight neighbour weighs twice as much as a diagonal one.
  Base(0, 0);
  Neighbour(0, 1, 1, 0, 90, 90, 90);  // below: straight
  Neighbour(1, 0, 1, 0, 0, 0, 0);     // lower left: diagonal
  e().GaussianOutput(2);
  EXPECT_FLOAT_EQ(e().accColour[0], 60.0f);

  // The weighted sum ignores directions; the base colour counts with its
  // weight.
  Base(0, 1);
  Neighbour(0, 0, 2, 0, 30, 30, 30);
  e().WeightedSumOutput(1);
  EXPECT_FLOAT_EQ(e().accColour[1], 20.0f);

  // Stronger wins: only a neighbour stronger than the base by epsilon.
  Neighbour(0, 1, 2.00005f, 3, 200, 200, 200);
  Base(100, 2.0f);
  e().StrongerWinsOutput(1);
  EXPECT_FLOAT_EQ(e().accColour[0], (100 * 2.0f + 200 * 2.00005f * 0.5f) /
                                        (2.0f + 2.00005f * 0.5f));
  Neighbour(0, 1, 2.5f, 3, 200, 200, 200);
  Base(100, 2.0f);
  EXPECT_EQ(e().StrongerWinsOutput(1), 3);
  EXPECT_EQ(e().accColour[0], 200.0f);
  EXPECT_EQ(e().accStrength, 2.5f);
  Base(100, 3.0f);  // the cell itself is stronger
  e().StrongerWinsOutput(1);
  EXPECT_LT(e().accColour[0], 200.0f);
  Base(100, 0.0f);  // base weight 0: always the mean
  e().StrongerWinsOutput(1);
  EXPECT_EQ(e().accColour[0], 200.0f);
  EXPECT_EQ(e().accStrength, 2.5f);
}

TEST_F(Kernels, ZeroTotalWeightDoesNotDivideByZero) {
  engine->centreSite = -1;
  Neighbour(0, 1, 0, 2, 90, 90, 90);  // straight
  Neighbour(1, 0, 0, 3, 0, 30, 0);    // diagonal
  Base(255, 0);
  EXPECT_EQ(e().GaussianOutput(2), 2);
  EXPECT_FLOAT_EQ(e().accColour[0], 60.0f);  // by kernel weight alone
  EXPECT_FLOAT_EQ(e().accColour[1], 70.0f);
  Base(255, 0);
  e().WeightedSumOutput(2);
  EXPECT_FLOAT_EQ(e().accColour[0], 45.0f);  // plain mean
  EXPECT_EQ(e().accStrength, 0.0f);
}

TEST_F(Kernels, BlendPixelRoundsHalvesToEvenWithoutClamping) {
  SetSource(3, 4, {200, 200, 200});
  engine->accColour[0] = 100.5f;
  engine->accColour[1] = 101.5f;
  engine->accColour[2] = 254.5f;
  e().BlendPixel(3, 4, 1.0f);
  EXPECT_EQ(Result(3, 4), (std::array<int, 3>{100, 102, 254}));

  engine->accColour[0] = engine->accColour[1] = engine->accColour[2] = 100;
  e().BlendPixel(3, 4, 0.25f);
  EXPECT_EQ(Result(3, 4), (std::array<int, 3>{175, 175, 175}));
  EXPECT_EQ(Source(3, 4), (std::array<int, 3>{200, 200, 200}));
  e().BlendPixel(3, 4, 0.0f);
  EXPECT_EQ(Result(3, 4), (std::array<int, 3>{200, 200, 200}));
}
