/*
 * Checks TDibBitmap's layout and copying: rows padded to a four-byte stride and stored bottom-up,
 * Fill leaving the padding at zero, CopyRectTo clipping to both bitmaps and throwing on mismatched
 * formats, copies that own their pixels and alpha, and sizes that throw TBitmapError.
 */
#include <gtest/gtest.h>

#include "dibbitmap.h"

TEST(DibBitmap, RowsArePaddedAndStoredBottomUp) {
  TDibBitmap b(5, 3, TPixelFormat::ie24RGB);
  // Five pixels of three bytes make 15 bytes, padded up to 16, a multiple of four; three rows of
  // 16 give the ByteSize of 48.
  EXPECT_EQ(b.GetRowBytes(), 15u);
  EXPECT_EQ(b.GetRowStride(), 16u);
  EXPECT_EQ(b.ByteSize(), 48u);
  // The picture's last row is at the lowest address.
  EXPECT_EQ(b.GetScanLine(2), b.Bits());
  // Row 0 lies two strides (2 x 16 = 32 bytes) above the start.
  EXPECT_EQ(b.GetScanLine(0), b.Bits() + 32);

  TDibBitmap g(3, 2, TPixelFormat::ie16g);
  // Three 16-bit pixels take 6 bytes, padded to 8; three 32-bit floats take 12, already a multiple
  // of four.
  EXPECT_EQ(g.GetRowStride(), 8u);
  TDibBitmap f(3, 2, TPixelFormat::ie32f);
  EXPECT_EQ(f.GetRowStride(), 12u);
}

TEST(DibBitmap, FillLeavesPaddingZero) {
  TDibBitmap b(3, 2, TPixelFormat::ie8g);
  b.Fill(7);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(b.GetScanLine(y)[2], 7);
    EXPECT_EQ(b.GetScanLine(y)[3], 0) << "padding byte of row " << y;
  }
}

TEST(DibBitmap, CopyRectClipsToBothBitmaps) {
  TDibBitmap src(4, 4, TPixelFormat::ie8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.GetScanLine(y)[x] = std::uint8_t(10 * y + x);
  TDibBitmap dst(3, 3, TPixelFormat::ie8g);
  // Starts one pixel left of the source and runs past both right edges.
  src.CopyRectTo(dst, -1, 1, 0, 0, 10, 2);
  // Source values are 10 * y + x. The clipped column -1 still shifts the copy, so source x 0 lands
  // at destination x 1.
  EXPECT_EQ(dst.GetScanLine(0)[0], 0);   // nothing for the clipped column
  EXPECT_EQ(dst.GetScanLine(0)[1], 10);  // source (0, 1)
  EXPECT_EQ(dst.GetScanLine(1)[2], 21);  // source (1, 2)
  EXPECT_EQ(dst.GetScanLine(2)[1], 0);   // height 2 only

  TDibBitmap colour(3, 3, TPixelFormat::ie24RGB);
  EXPECT_THROW(src.CopyRectTo(colour, 0, 0, 0, 0, 1, 1), TBitmapError);
}

TEST(DibBitmap, CopiesAreDeepIncludingAlpha) {
  TDibBitmap a(2, 2, TPixelFormat::ie24RGB);
  a.FillColour(1, 2, 3);
  a.AddAlphaChannel().GetScanLine(0)[0] = 9;
  TDibBitmap b(a);
  EXPECT_TRUE(b.SamePixels(a));
  b.GetScanLine(1)[0] = 99;
  b.GetAlphaChannel()->GetScanLine(0)[0] = 10;
  EXPECT_EQ(a.GetScanLine(1)[0], 1);
  EXPECT_EQ(a.GetAlphaChannel()->GetScanLine(0)[0], 9);
  EXPECT_FALSE(b.SamePixels(a));
}

TEST(DibBitmap, RefusesImpossibleSizes) {
  EXPECT_THROW(TDibBitmap(-1, 4, TPixelFormat::ie8g), TBitmapError);
  EXPECT_THROW(TDibBitmap(TDibBitmap::kMaxSide + 1, 1, TPixelFormat::ie8g),
               TBitmapError);
  EXPECT_THROW(TDibBitmap(1 << 20, 1 << 20, TPixelFormat::ie24RGB),
               TBitmapError);
}
