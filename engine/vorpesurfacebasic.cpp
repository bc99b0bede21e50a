/*
 * Builds tables of row pointers over a pixel buffer it does not own, picking one table by channel
 * count and bit depth, and brings out-of-range coordinates back in by the edge mode. AttachPixels
 * clears every table before building, so only the table for the current layout, plus the alpha
 * table when given, is ever set.
 */
#include "vorpesurfacebasic.h"

namespace {

// A table of `height` row addresses, row i at base + i * stride.
template <typename T>
std::unique_ptr<T*[]> BuildRows(std::uint8_t* base, int height,
                                std::int64_t stride) {
  const int n = height > 0 ? height : 0;
  auto rows = std::make_unique<T*[]>(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    // A null base still yields a table of `n` entries, all null, so the table exists but no row
    // can be read through it.
    rows[std::size_t(i)] = base ? reinterpret_cast<T*>(base + i * stride)
                                : nullptr;
  }
  return rows;
}

}  // namespace

TVorpeSurfaceBasic::TVorpeSurfaceBasic() = default;

TVorpeSurfaceBasic::~TVorpeSurfaceBasic() = default;

std::string TVorpeSurfaceBasic::ClassName() const {
  return "TVorpeSurfaceBasic";
}

bool TVorpeSurfaceBasic::AttachPixels(int width_, int height_, int channels_,
                                      int bitsPerChannel_, int variant_,
                                      int rowAlign_, std::uint8_t* pixels_,
                                      std::uint8_t* alphaPixels_) {
  width = width_;
  height = height_;
  channels = channels_;
  bitsPerChannel = bitsPerChannel_;
  variant = variant_;
  // A zero or negative alignment becomes 1, which also keeps the modulo below from dividing by
  // zero.
  rowAlign = rowAlign_ > 0 ? rowAlign_ : 1;
  pixels = pixels_;
  alphaPixels = alphaPixels_;
  // Tables from an earlier attach are dropped first, so a new layout never leaves a stale table
  // pointing into the old buffer.
  rows3x8Alt.reset();
  rows3x8.reset();
  rows1x8.reset();
  alphaRows.reset();
  rows1x32.reset();
  rows1x16.reset();
  rows3x32.reset();

  // Each row is padded up to a multiple of rowAlign, for example 5 pixels of 3 x 8 bits with
  // alignment 4 gives 15 bytes, remainder 3, padding 1 and stride 16.
  const int rowBytes = width * channels * (bitsPerChannel / 8);
  const int remainder = rowBytes % rowAlign;
  rowPadding = remainder > 0 ? rowAlign - remainder : 0;
  rowStride = rowBytes + rowPadding;

  // The alpha rows come before the layout is examined, so they exist even
  // for a layout that is then refused.
  if (alphaPixels) {
    // Alpha is one byte per pixel, padded the same way, so width 5 with alignment 4 gives stride
    // 8.
    int alphaStride = width;
    if (width % rowAlign > 0) alphaStride += rowAlign - width % rowAlign;
    alphaRows = BuildRows<std::uint8_t>(alphaPixels, height, alphaStride);
  }

  if (channels == 3 && bitsPerChannel == 8) {
    if (variant == 1) {
      rows3x8 = BuildRows<std::uint8_t>(pixels, height, rowStride);
    } else if (variant == 0) {
      rows3x8Alt = BuildRows<std::uint8_t>(pixels, height, rowStride);
    } else {
      return false;
    }
  } else if (channels == 1 && bitsPerChannel == 8) {
    rows1x8 = BuildRows<std::uint8_t>(pixels, height, rowStride);
  } else if (channels == 1 && bitsPerChannel == 32) {
    rows1x32 = BuildRows<float>(pixels, height, rowStride);
  } else if (channels == 3 && bitsPerChannel == 32) {
    rows3x32 = BuildRows<float>(pixels, height, rowStride);
  } else if (channels == 1 && bitsPerChannel == 16) {
    rows1x16 = BuildRows<std::uint16_t>(pixels, height, rowStride);
  } else {
    return false;
  }
  return true;
}

bool TVorpeSurfaceBasic::FixCoordinates(int& row, int& col) const {
  if (row >= 0 && row < height && col >= 0 && col < width) return true;
  switch (edgeMode) {
    case kEdgeWrap: {
      // An empty surface has no cell to wrap onto, and the modulo would divide by zero.
      if (height <= 0 || width <= 0) return false;
      // Any distance outside is folded back, not only one period.
      row %= height;
      // The remainder keeps the sign of the dividend, so row -3 with height 10 gives -3, then 7.
      if (row < 0) row += height;
      col %= width;
      if (col < 0) col += width;
      return true;
    }
    case kEdgeClamp:
      if (height <= 0 || width <= 0) return false;
      if (row < 0) row = 0; else if (row >= height) row = height - 1;
      if (col < 0) col = 0; else if (col >= width) col = width - 1;
      return true;
    default:
      return false;
  }
}
