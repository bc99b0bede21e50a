// The coherent refinement on small pictures held in plain arrays: a piece
// that does not belong is remade from what surrounds the hole, a piece
// that fits is kept, and the threads do not change the result.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "coherence.h"

namespace {

constexpr int W = 160, H = 120;

struct TPicture {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(3 * W * H);
  std::vector<std::uint8_t> selection = std::vector<std::uint8_t>(W * H, 0);
  std::vector<std::int32_t> donorRow = std::vector<std::int32_t>(W * H, -1);
  std::vector<std::int32_t> donorCol = std::vector<std::int32_t>(W * H, -1);
  std::vector<std::uint8_t> fill = std::vector<std::uint8_t>(3 * W * H);
  std::vector<const std::uint8_t*> pixelRows, selectionRows, fillRows;
  std::vector<const std::int32_t*> donorRows, donorCols;
  TRect region{W, H, 0, 0};

  std::uint8_t* At(int x, int y) { return pixels.data() + 3 * (y * W + x); }

  void Select(int x, int y) {
    selection[std::size_t(y * W + x)] = 255;
    region.left = std::min(region.left, x);
    region.top = std::min(region.top, y);
    region.right = std::max(region.right, x + 1);
    region.bottom = std::max(region.bottom, y + 1);
  }
  // The start field: hole pixel (x, y) copied from (x + dx, y + dy).
  void Grow(int dx, int dy) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!selection[std::size_t(y * W + x)]) continue;
        donorRow[std::size_t(y * W + x)] = y + dy;
        donorCol[std::size_t(y * W + x)] = x + dx;
        for (int k = 0; k < 3; ++k)
          fill[std::size_t(3 * (y * W + x) + k)] = At(x + dx, y + dy)[k];
      }
  }
  coherence::TInput Input(int threads) {
    pixelRows.clear();
    selectionRows.clear();
    fillRows.clear();
    donorRows.clear();
    donorCols.clear();
    for (int y = 0; y < H; ++y) {
      pixelRows.push_back(pixels.data() + 3 * y * W);
      selectionRows.push_back(selection.data() + y * W);
      fillRows.push_back(fill.data() + 3 * y * W);
      donorRows.push_back(donorRow.data() + y * W);
      donorCols.push_back(donorCol.data() + y * W);
    }
    coherence::TInput in;
    in.width = W;
    in.height = H;
    in.picture = pixelRows.data();
    in.selection = selectionRows.data();
    in.fill = fillRows.data();
    in.donorRow = donorRows.data();
    in.donorCol = donorCols.data();
    in.region = region;
    in.randomSeed = 7;
    in.threads = threads;
    return in;
  }
};

// A smooth sky, darker upwards, with a dark mast standing in it, and a
// hole in open sky beside the mast.
TPicture SkyBesideMast() {
  TPicture p;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* px = p.At(x, y);
      px[0] = std::uint8_t(200 - y / 2);
      px[1] = std::uint8_t(120 + y / 3);
      px[2] = std::uint8_t(60 + y / 2);
      if (x >= 40 && x < 52) px[0] = px[1] = px[2] = 25;
    }
  for (int y = 40; y < 80; ++y)
    for (int x = 80; x < 120; ++x)
      if ((x - 100) * (x - 100) + (y - 60) * (y - 60) < 18 * 18) p.Select(x, y);
  return p;
}

}  // namespace

// A start field that copies the mast into the open sky (it fits where the
// hole meets more sky above and below, not the sky all round) is remade:
// no dark pixel is left, every filled pixel is close to the sky it
// replaced, and the result is the same on one thread as on two.
TEST(Coherence, AForeignPieceIsRemadeFromItsSurroundings) {
  TPicture p = SkyBesideMast();
  p.Grow(-55, 0);  // the hole's centre column copies the mast's
  const std::vector<coherence::TDonor> one = coherence::Refine(p.Input(1));
  const std::vector<coherence::TDonor> two = coherence::Refine(p.Input(2));
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(one.size(), two.size());
  int dark = 0, far = 0;
  for (std::size_t i = 0; i < one.size(); ++i) {
    const coherence::TDonor& d = one[i];
    EXPECT_EQ(d.donorRow, two[i].donorRow);
    EXPECT_EQ(d.donorCol, two[i].donorCol);
    ASSERT_EQ(p.selection[std::size_t(d.donorRow * W + d.donorCol)], 0);
    const std::uint8_t* copied = p.At(d.donorCol, d.donorRow);
    const std::uint8_t* was = p.At(d.col, d.row);
    dark += copied[0] < 60;
    for (int k = 0; k < 3; ++k) far += std::abs(copied[k] - was[k]) > 12;
  }
  EXPECT_EQ(dark, 0);
  EXPECT_EQ(far, 0);
  // Every pixel the mast was copied into is among those remade.
  int mastCopies = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      mastCopies += p.selection[std::size_t(y * W + x)] && p.fill[std::size_t(3 * (y * W + x))] == 25;
  ASSERT_GT(mastCopies, 0);
  int remadeMast = 0;
  for (const coherence::TDonor& d : one)
    remadeMast += p.fill[std::size_t(3 * (d.row * W + d.col))] == 25;
  EXPECT_EQ(remadeMast, mastCopies);
}

// A start field that fits (the sky copied from beside the hole, on the
// same rows) is kept: nothing is remade, so the copy keeps its grain.
TEST(Coherence, AFittingPieceIsKept) {
  TPicture p = SkyBesideMast();
  p.Grow(40, 0);
  EXPECT_TRUE(coherence::Refine(p.Input(2)).empty());
}
