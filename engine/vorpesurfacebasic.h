#pragma once

#include <cstdint>
#include <memory>
#include <string>

/// A row-table view over a pixel buffer somebody else owns.
///
/// Row r of every table addresses row r of the buffer counted from its
/// lowest address, so over a bottom-up bitmap row 0 is the bottom row of the
/// picture (the engine's row order). The surface owns only its row tables;
/// they stay valid as long as the buffer is neither freed nor reallocated.
/// Access through a table is unchecked: callers bring coordinates into
/// range with `FixCoordinates` or iterate inside known bounds.
class TVorpeSurfaceBasic {
 public:
  TVorpeSurfaceBasic();
  virtual ~TVorpeSurfaceBasic();
  virtual std::string ClassName() const;

  TVorpeSurfaceBasic(const TVorpeSurfaceBasic&) = delete;
  TVorpeSurfaceBasic& operator=(const TVorpeSurfaceBasic&) = delete;

  /// Records the geometry and builds the row tables for the layout given
  /// by (channels, bitsPerChannel). Returns false, with no pixel table
  /// built, for a layout it does not know or a 3 x 8 variant other than
  /// 0 or 1. The alpha table is built whenever `alphaPixels` is given.
  bool AttachPixels(int width, int height, int channels, int bitsPerChannel,
                    int variant, int rowAlign, std::uint8_t* pixels,
                    std::uint8_t* alphaPixels);

  /// Brings (row, col) into the surface by `edgeMode`: 1 wraps, 2 clamps,
  /// any other mode refuses. Returns whether the pair may be used; a
  /// refused pair is left unchanged.
  bool FixCoordinates(int& row, int& col) const;

  /// True when (row, col) lies inside the surface.
  bool Contains(int row, int col) const {
    return row >= 0 && row < height && col >= 0 && col < width;
  }

  static constexpr int kEdgeWrap = 1;
  static constexpr int kEdgeClamp = 2;
  static constexpr int kEdgeRefuse = 0;

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerChannel = 0;
  std::int32_t variant = 0;
  std::int32_t rowAlign = 0;
  std::uint8_t* pixels = nullptr;
  std::uint8_t* alphaPixels = nullptr;
  std::int32_t rowPadding = 0;
  std::int32_t rowStride = 0;
  std::unique_ptr<std::uint8_t*[]> rows3x8Alt;
  std::unique_ptr<std::uint8_t*[]> rows3x8;
  std::unique_ptr<std::uint8_t*[]> rows1x8;
  std::unique_ptr<std::uint8_t*[]> alphaRows;
  std::unique_ptr<float*[]> rows1x32;
  std::unique_ptr<std::uint16_t*[]> rows1x16;
  std::unique_ptr<float*[]> rows3x32;
  std::int32_t edgeMode = kEdgeClamp;
};
