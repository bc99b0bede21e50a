/*
 * Checks TCellSet, a set of (row, column) cells held inside a window, whose ForEach visits cells
 * in raster order and drops each cell its visitor returns false for. Also checks TPlane, whose
 * Fill and FillRect override earlier writes.
 */
#include "cellset.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "enginetypes.h"

TEST(CellSet, VisitsInRasterOrderAndKeepsWhatTheVisitorKeeps) {
  TCellSet set;
  // The window's right and bottom edges are exclusive, so row 9 and column 200 fall outside it.
  set.Reset(TRect{60, 5, 200, 9});  // several words per row, offset window
  EXPECT_TRUE(set.Empty());
  const std::vector<std::pair<int, int>> cells = {
      {8, 60}, {5, 199}, {6, 123}, {5, 61}, {6, 124}, {8, 190}, {5, 60}};
  for (auto [r, c] : cells) set.Add(r, c);
  set.Add(6, 123);  // twice is once
  EXPECT_FALSE(set.InWindow(9, 60));
  EXPECT_FALSE(set.InWindow(5, 200));

  std::vector<std::pair<int, int>> seen;
  set.ForEach([&](int r, int c) {
    seen.emplace_back(r, c);
    return c % 2 == 0;  // odd columns leave
  });
  const std::vector<std::pair<int, int>> raster = {
      {5, 60}, {5, 61}, {5, 199}, {6, 123}, {6, 124}, {8, 60}, {8, 190}};
  EXPECT_EQ(seen, raster);

  // The first pass dropped columns 61, 199 and 123. This pass sees the four cells left and drops
  // row 8.
  seen.clear();
  set.ForEach([&](int r, int c) {
    seen.emplace_back(r, c);
    return r != 8;
  });
  const std::vector<std::pair<int, int>> kept = {
      {5, 60}, {6, 124}, {8, 60}, {8, 190}};
  EXPECT_EQ(seen, kept);
  set.Add(7, 100);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  int visits = 0;
  set.ForEach([&](int, int) { return ++visits, true; });
  EXPECT_EQ(visits, 0);
}

TEST(Plane, FillsLazilyButReadsAsFilled) {
  TPlane<int> plane(5, 4, -1);
  EXPECT_EQ(plane[3][4], -1);
  plane[1][2] = 7;
  plane[2][0] = 8;
  plane.Fill(3);
  EXPECT_EQ(plane[1][2], 3);
  const TPlane<int>& view = plane;
  EXPECT_EQ(view[2][0], 3);
  // Right and bottom are exclusive, so only rows and columns 1 and 2 are set, and [1][3] keeps 3.
  plane.FillRect(TRect{1, 1, 3, 3}, 9);
  EXPECT_EQ(plane[1][1], 9);
  EXPECT_EQ(plane[2][2], 9);
  EXPECT_EQ(plane[1][3], 3);
  EXPECT_EQ(plane[0][1], 3);
  plane[0][0] = 5;
  EXPECT_EQ(plane[0][0], 5) << "a written row keeps its values";
}
