#include "selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A disc of radius 10 centred at (40, 30) in an 80 x 60 mask (picture
// coordinates, y down).
TDibBitmap Disc(int w = 80, int h = 60, int cx = 40, int cy = 30, int r = 10) {
  TDibBitmap m(w, h, TPixelFormat::ie8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        m.GetScanLine(y)[x] = 255;
  return m;
}

std::uint8_t At(const TDibBitmap& m, int x, int y) {
  return m.GetScanLine(y)[x];
}

}  // namespace

TEST(Feather, RadiusZeroLeavesTheMaskAsItIs) {
  TDibBitmap m = Disc();
  m.GetScanLine(5)[5] = 77;
  EXPECT_TRUE(FeatherSelection(m, 0).SamePixels(m));
}

TEST(Feather, SoftEdgeSpreadsOutwardsByTheRadius) {
  const TDibBitmap m = Disc();
  for (int radius : {1, 2, 5, 20}) {
    const TDibBitmap f = FeatherSelection(m, radius);
    int beyond = 0, selectedLowered = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const double dist = std::hypot(x - 40, y - 30) - 10;
        if (At(m, x, y) != 0 && At(f, x, y) < At(m, x, y)) ++selectedLowered;
        if (dist > radius + 1.5 && At(f, x, y) != 0) ++beyond;
      }
    EXPECT_EQ(selectedLowered, 0) << "radius " << radius;
    EXPECT_EQ(beyond, 0) << "radius " << radius;
    // Right of the disc along its middle row the ramp falls monotonically
    // and reaches the pixel next to the selection.
    EXPECT_GT(At(f, 51, 30), 0) << "radius " << radius;
    for (int x = 51; x < 79; ++x)
      EXPECT_GE(At(f, x, 30), At(f, x + 1, 30)) << "radius " << radius;
    // The faint end rounds to 0; three quarters of the radius stay visible.
    if (radius >= 4) {
      EXPECT_GT(At(f, 50 + 3 * radius / 4, 30), 0) << "radius " << radius;
    }
  }
}

TEST(Feather, SelectionAtThePictureEdgeAndBadInput) {
  TDibBitmap m(30, 20, TPixelFormat::ie8g);
  for (int y = 0; y < 20; ++y) m.GetScanLine(y)[0] = 255;  // left column
  const TDibBitmap f = FeatherSelection(m, 4);
  EXPECT_EQ(At(f, 0, 0), 255);
  EXPECT_GT(At(f, 1, 10), 0);
  EXPECT_EQ(At(f, 6, 10), 0);
  EXPECT_TRUE(FeatherSelection(TDibBitmap(8, 8, TPixelFormat::ie8g), 3)
                  .SamePixels(TDibBitmap(8, 8, TPixelFormat::ie8g)));
  EXPECT_THROW(FeatherSelection(m, 21), TEngineError);
  EXPECT_THROW(FeatherSelection(m, -1), TEngineError);
  EXPECT_THROW(FeatherSelection(TDibBitmap(4, 4, TPixelFormat::ie24RGB), 1),
               TEngineError);
}

TEST(Feather, BoundingBoxAndRegion) {
  TDibBitmap m(100, 100, TPixelFormat::ie8g);
  int x = -1, y = -1, w = -1, h = -1;
  EXPECT_FALSE(SelectionBoundingBox(m, x, y, w, h));
  EXPECT_EQ(x, -1);
  m.GetScanLine(10)[30] = 1;
  m.GetScanLine(19)[12] = 255;
  ASSERT_TRUE(SelectionBoundingBox(m, x, y, w, h));
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 10);
  EXPECT_EQ(w, 19);
  EXPECT_EQ(h, 10);
  // Picture rows 10 to 19 of a 100-row picture are engine rows 80 to 89.
  const TRect rc = RegionFromBox(x, y, w, h, 100);
  EXPECT_EQ(rc, (TRect{12, 80, 31, 90}));
}

// Masks built for a window of the picture cover that window alone, and
// inside it hold what the masks of the whole picture hold there: the same
// feather, the same selection, the same region. A spot in the middle, one
// whose feather reaches the picture's corner, a feather of 0; a window that
// cuts into the feather's reach is not taken, and the masks then cover the
// whole picture.
TEST(SelectionMasks, AWindowHoldsWhatTheWholePicturesMasksHoldThere) {
  constexpr int W = 300, H = 200;
  struct Case {
    int cx, cy, r, feather;
    int margin;  // the window: the region widened by this much, clipped
    bool taken;
  } cases[] = {{150, 100, 9, 3, 40, true},
               {4, 195, 6, 5, 30, true},  // clipped at the bottom-left corner
               {200, 60, 12, 0, 25, true},
               {150, 100, 9, 6, -3, false}};  // cuts into the ramp
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx * 1000 + c.cy);
    const TDibBitmap sel = Disc(W, H, c.cx, c.cy, c.r);
    TSelectionMasks whole, part;
    ASSERT_TRUE(BuildSelectionMasks(sel, c.feather, whole));
    EXPECT_EQ(whole.window, (TRect{0, 0, W, H}));
    TRect asked{};
    ASSERT_TRUE(BuildSelectionMasks(
        sel, c.feather, part, [&](const TRect& region) -> std::optional<TRect> {
          EXPECT_EQ(region, whole.region);
          asked = TRect{std::max(0, region.left - c.margin),
                        std::max(0, region.top - c.margin),
                        std::min(W, region.right + c.margin),
                        std::min(H, region.bottom + c.margin)};
          return asked;
        }));
    const TRect win = c.taken ? asked : TRect{0, 0, W, H};
    EXPECT_EQ(part.window, win);
    ASSERT_EQ(part.mask.GetWidth(), win.Width());
    ASSERT_EQ(part.mask.GetHeight(), win.Height());
    EXPECT_EQ(part.region,
              (TRect{whole.region.left - win.left, whole.region.top - win.top,
                     whole.region.right - win.left,
                     whole.region.bottom - win.top}));
    ASSERT_EQ(part.hardMask != nullptr, c.feather > 0);
    auto cut = [&](const TDibBitmap& m) {
      TDibBitmap out(win.Width(), win.Height(), TPixelFormat::ie8g);
      m.CopyRectTo(out, win.left, H - win.bottom, 0, 0, win.Width(),
                   win.Height());
      return out;
    };
    EXPECT_TRUE(part.mask.SamePixels(cut(whole.mask)));
    if (c.feather > 0) {
      EXPECT_TRUE(part.hardMask->SamePixels(cut(*whole.hardMask)));
    }
    // From only the part of the mask the feather reaches (as a mask file
    // is read), the same masks.
    int bx, by, bw, bh;
    ASSERT_TRUE(SelectionBoundingBox(sel, bx, by, bw, bh));
    const int px = std::max(0, bx - c.feather), py = std::max(0, by - c.feather);
    const int pw = std::min(W, bx + bw + c.feather) - px;
    const int ph = std::min(H, by + bh + c.feather) - py;
    TDibBitmap maskPart(pw, ph, TPixelFormat::ie8g);
    sel.CopyRectTo(maskPart, px, py, 0, 0, pw, ph);
    TSelectionMasks fromPart;
    ASSERT_TRUE(BuildSelectionMasks(
        maskPart, px, py, W, H, c.feather, fromPart,
        [&](const TRect&) -> std::optional<TRect> { return asked; }));
    EXPECT_EQ(fromPart.window, part.window);
    EXPECT_EQ(fromPart.region, part.region);
    EXPECT_TRUE(fromPart.mask.SamePixels(part.mask));
    ASSERT_EQ(fromPart.hardMask != nullptr, c.feather > 0);
    if (c.feather > 0) {
      EXPECT_TRUE(fromPart.hardMask->SamePixels(*part.hardMask));
    }
  }
}
