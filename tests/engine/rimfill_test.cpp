#include "rimfill.h"

#include <gtest/gtest.h>

namespace {

// A marked gap between two known columns takes values between them, from
// the nearer side first; known cells are never touched.
TEST(RimFill, GapBetweenTwoSidesTakesValuesBetweenThem) {
  const int w = 7, h = 3;
  std::vector<std::uint16_t> values(w * h, 0);
  std::vector<std::uint8_t> marked(w * h, 0);
  for (int y = 0; y < h; ++y) {
    values[y * w + 0] = 1000;
    values[y * w + w - 1] = 9000;
    for (int x = 1; x < w - 1; ++x) marked[y * w + x] = 1, values[y * w + x] = 77;
  }
  const auto before = values;
  FillFromRim(values, marked, w, h);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(values[y * w + 0], 1000);
    EXPECT_EQ(values[y * w + w - 1], 9000);
    EXPECT_EQ(values[y * w + 1], 1000);  // reached from the left alone
    EXPECT_EQ(values[y * w + w - 2], 9000);
    for (int x = 1; x + 1 < w; ++x) {
      EXPECT_GE(values[y * w + x], 1000);
      EXPECT_LE(values[y * w + x], 9000);
      EXPECT_LE(values[y * w + x - 1], values[y * w + x]) << x;
    }
  }
}

TEST(RimFill, NothingKnownLeavesEverythingAsItWas) {
  std::vector<std::uint16_t> values = {5, 6, 7, 8};
  const std::vector<std::uint8_t> marked(4, 1);
  FillFromRim(values, marked, 2, 2);
  EXPECT_EQ(values, (std::vector<std::uint16_t>{5, 6, 7, 8}));
}

}  // namespace
