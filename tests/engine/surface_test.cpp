/*
 * Tests the pixel surface: AttachPixels lays a caller's buffer out as rows padded to four bytes
 * and fills only the row table matching its channels, bit depth and variant, building alpha rows
 * even when it refuses. TVorpeSurfaceIen wraps a TDibBitmap bottom row first, sharing its memory.
 * FixCoordinates maps outside coordinates by edgeMode.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dibbitmap.h"
#include "vorpesurfaceien.h"

namespace {

// A layout with the padding and stride it must give: width 10 with three 8-bit channels is 30
// bytes, padded by 2 to 32.
struct StrideCase {
  int width, channels, bits, rowPadding, rowStride;
};

class SurfaceStride : public ::testing::TestWithParam<StrideCase> {};

}  // namespace

TEST_P(SurfaceStride, PadsRowsToFourBytes) {
  const StrideCase c = GetParam();
  std::vector<std::uint8_t> buffer(4096);
  TVorpeSurfaceBasic s;
  ASSERT_TRUE(s.AttachPixels(c.width, 3, c.channels, c.bits, 1, 4,
                             buffer.data(), nullptr));
  EXPECT_EQ(s.rowPadding, c.rowPadding);
  EXPECT_EQ(s.rowStride, c.rowStride);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SurfaceStride,
    ::testing::Values(StrideCase{10, 3, 8, 2, 32}, StrideCase{4, 3, 8, 0, 12},
                      StrideCase{5, 1, 8, 3, 8}, StrideCase{3, 1, 16, 2, 8},
                      StrideCase{3, 1, 32, 0, 12}, StrideCase{3, 3, 32, 0, 36}));

TEST(Surface, BuildsOnlyTheTableOfItsLayout) {
  std::vector<std::uint8_t> buffer(256);
  TVorpeSurfaceBasic v1, v0, g16, f32, c32;
  // The fifth argument picks the table for three 8-bit channels: 1 gives rows3x8, 0 gives
  // rows3x8Alt.
  ASSERT_TRUE(v1.AttachPixels(4, 2, 3, 8, 1, 4, buffer.data(), nullptr));
  EXPECT_TRUE(v1.rows3x8 && !v1.rows3x8Alt && !v1.rows1x8);
  ASSERT_TRUE(v0.AttachPixels(4, 2, 3, 8, 0, 4, buffer.data(), nullptr));
  EXPECT_TRUE(v0.rows3x8Alt && !v0.rows3x8);
  ASSERT_TRUE(g16.AttachPixels(3, 2, 1, 16, 1, 4, buffer.data(), nullptr));
  EXPECT_TRUE(g16.rows1x16 != nullptr);
  // Three 16-bit samples are 6 bytes, padded to 8, so row 1 starts at byte 8.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(g16.rows1x16[1]), buffer.data() + 8);
  ASSERT_TRUE(f32.AttachPixels(3, 2, 1, 32, 1, 4, buffer.data(), nullptr));
  EXPECT_TRUE(f32.rows1x32 != nullptr);
  ASSERT_TRUE(c32.AttachPixels(3, 2, 3, 32, 1, 4, buffer.data(), nullptr));
  EXPECT_TRUE(c32.rows3x32 != nullptr);
  // Four 3-byte pixels make 12 bytes with no padding, so row 1 starts there.
  EXPECT_EQ(v1.rows3x8[1], buffer.data() + 12);
}

TEST(Surface, RefusedLayoutsBuildNoPixelTableButStillTheAlphaRows) {
  std::vector<std::uint8_t> buffer(256), alpha(64);
  struct Case { int channels, bits, variant; } cases[] = {{3, 8, 2}, {4, 8, 1},
                                                          {2, 16, 1}};
  for (const auto& c : cases) {
    TVorpeSurfaceBasic s;
    EXPECT_FALSE(s.AttachPixels(6, 3, c.channels, c.bits, c.variant, 4,
                                buffer.data(), alpha.data()));
    EXPECT_FALSE(s.rows3x8 || s.rows3x8Alt || s.rows1x8 || s.rows1x16 ||
                 s.rows1x32 || s.rows3x32);
    ASSERT_TRUE(s.alphaRows != nullptr);
    EXPECT_EQ(s.alphaRows[2], alpha.data() + 16);  // alpha stride 8 for width 6
  }
}

TEST(Surface, AdapterRowZeroIsTheBottomOfThePicture) {
  TDibBitmap grey(3, 2, TPixelFormat::ie8g);
  grey.AddAlphaChannel();
  TVorpeSurfaceIen s(grey);
  // Surface row 0 is the bitmap's last scan line, so surface rows count up from the bottom.
  EXPECT_EQ(s.rows1x8[0], grey.GetScanLine(1));
  EXPECT_EQ(s.rows1x8[1], grey.GetScanLine(0));
  EXPECT_EQ(s.alphaRows[1], grey.GetAlphaChannel()->GetScanLine(0));
  EXPECT_EQ(s.edgeMode, TVorpeSurfaceBasic::kEdgeClamp);

  TDibBitmap colour(10, 2, TPixelFormat::ie24RGB);
  TVorpeSurfaceIen c(colour);
  EXPECT_EQ(c.rowStride, 32);
  c.rows3x8[0][3 * 9 + 2] = 200;  // red of the bottom-right pixel
  EXPECT_EQ(colour.GetScanLine(1)[29], 200);

  TDibBitmap g16(3, 2, TPixelFormat::ie16g), f32(3, 2, TPixelFormat::ie32f);
  EXPECT_TRUE(TVorpeSurfaceIen(g16).rows1x16 != nullptr);
  EXPECT_TRUE(TVorpeSurfaceIen(f32).rows1x32 != nullptr);
}

TEST(Surface, ClassNames) {
  TDibBitmap b(1, 1, TPixelFormat::ie8g);
  TVorpeSurfaceBasic basic;
  TVorpeSurfaceIen ien(b);
  TVorpeSurfaceBasic& asBase = ien;
  EXPECT_EQ(basic.ClassName(), "TVorpeSurfaceBasic");
  // ClassName follows the dynamic type, so a base reference still returns the derived name.
  EXPECT_EQ(asBase.ClassName(), "TVorpeSurfaceIen");
}

TEST(Surface, EdgeModes) {
  std::vector<std::uint8_t> buffer(256);
  TVorpeSurfaceBasic s;
  ASSERT_TRUE(s.AttachPixels(8, 6, 1, 8, 1, 4, buffer.data(), nullptr));
  const int w = s.width, h = s.height;

  // Mode 2 clamps, 1 wraps, 0 refuses outside points leaving them unchanged, and 7 also refuses;
  // with h 6 and w 8, row −19 wraps to 5 and column 42 to 2.
  struct Case {
    int mode, row, col;
    bool ok;
    int wantRow, wantCol;
  } cases[] = {
      {2, -5, w + 3, true, 0, w - 1},  // clamp
      {2, 3, 4, true, 3, 4},           // in range: untouched
      {1, h, -1, true, 0, w - 1},      // wrap one period
      {1, -3 * h - 1, 5 * w + 2, true, h - 1, 2},  // wrap several periods
      {0, -1, 0, false, -1, 0},        // refuse, unchanged
      {0, h - 1, w - 1, true, h - 1, w - 1},
      {7, 0, w, false, 0, w},
  };
  for (const Case& c : cases) {
    s.edgeMode = c.mode;
    int row = c.row, col = c.col;
    EXPECT_EQ(s.FixCoordinates(row, col), c.ok) << "mode " << c.mode;
    EXPECT_EQ(row, c.wantRow) << "mode " << c.mode;
    EXPECT_EQ(col, c.wantCol) << "mode " << c.mode;
  }
}
