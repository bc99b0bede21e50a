#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

/// A device-independent bitmap: the pixel store every picture, mask and
/// cell-state image of the program lives in.
///
/// Memory layout (relied on by the pixel surfaces):
///  - one contiguous block holds all rows;
///  - rows are stored bottom-up: the picture's last row (the bottom of the
///    picture) sits at the lowest address, the top row at the highest;
///  - every row is padded to a multiple of 4 bytes; padding bytes are zero;
///  - 24-bit colour pixels are stored blue, green, red;
///  - the optional alpha plane is an 8-bit grey bitmap of the same size,
///    stored the same way.
///
/// `GetScanLine(y)` addresses picture row y, row 0 being the top of the
/// picture. The bitmap owns its pixels; a reallocation (`Allocate`, copy
/// assignment) invalidates every address handed out before.
enum class TPixelFormat {
  ie24RGB,  ///< 24-bit colour, bytes blue, green, red
  ie8g,     ///< 8-bit grey
  ie16g,    ///< 16-bit grey
  ie32f,    ///< 32-bit float grey
};

/// Raised for sizes or formats a bitmap cannot take.
class TBitmapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDibBitmap {
 public:
  /// Largest side accepted; the largest size in bytes is capped separately.
  static constexpr int kMaxSide = 1 << 20;
  static constexpr std::size_t kMaxBytes = std::size_t(1) << 34;

  TDibBitmap() = default;
  /// A zero-filled bitmap of the given size and format.
  TDibBitmap(int width, int height, TPixelFormat format);
  TDibBitmap(const TDibBitmap& other);
  TDibBitmap& operator=(const TDibBitmap& other);
  TDibBitmap(TDibBitmap&& other) noexcept;
  TDibBitmap& operator=(TDibBitmap&& other) noexcept;
  ~TDibBitmap() = default;

  /// Replaces the content with a zero-filled bitmap; drops the alpha plane.
  void Allocate(int width, int height, TPixelFormat format);

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  bool IsEmpty() const { return width_ == 0 || height_ == 0; }
  TPixelFormat GetPixelFormat() const { return format_; }
  int GetChannelCount() const;
  int GetBitsPerPixel() const;
  /// Bytes from one stored row to the next (row bytes padded to 4).
  std::size_t GetRowStride() const { return stride_; }
  /// Unpadded bytes of one row.
  std::size_t GetRowBytes() const;

  /// First byte of picture row y (0 = top). Unchecked in release builds.
  std::uint8_t* GetScanLine(int y) {
    return pixels_.get() + std::size_t(height_ - 1 - y) * stride_;
  }
  const std::uint8_t* GetScanLine(int y) const {
    return pixels_.get() + std::size_t(height_ - 1 - y) * stride_;
  }

  /// The whole block, lowest address first (that is the bottom row).
  std::uint8_t* Bits() { return pixels_.get(); }
  const std::uint8_t* Bits() const { return pixels_.get(); }
  std::size_t ByteSize() const { return bytes_; }

  bool GetHasAlphaChannel() const { return alpha_ != nullptr; }
  /// The alpha plane, or null when there is none.
  TDibBitmap* GetAlphaChannel() { return alpha_.get(); }
  const TDibBitmap* GetAlphaChannel() const { return alpha_.get(); }
  /// Adds a fully opaque (255) alpha plane if there is none yet.
  TDibBitmap& AddAlphaChannel();
  void RemoveAlphaChannel() { alpha_.reset(); }

  /// Sets every byte of every pixel to `value` (padding stays zero).
  void Fill(std::uint8_t value);
  /// Sets every pixel of a 24-bit bitmap to the colour (blue, green, red).
  void FillColour(std::uint8_t blue, std::uint8_t green, std::uint8_t red);

  /// Copies a rectangle of pixels (x right, y down, picture coordinates)
  /// into `dest` at (dstX, dstY). Both bitmaps must have the same pixel
  /// format; the rectangle is clipped to both bitmaps. The alpha planes are
  /// copied too where both bitmaps have one.
  void CopyRectTo(TDibBitmap& dest, int srcX, int srcY, int dstX, int dstY,
                  int width, int height) const;

  /// Same size, format and pixel bytes (alpha planes included).
  bool SamePixels(const TDibBitmap& other) const;

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::ie24RGB;
  std::size_t stride_ = 0;
  // Zeroed by calloc: a large block comes from the system as pages that
  // are zero until written, so a bitmap of which a run touches a corner
  // costs that corner, not the whole picture.
  struct TFree {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], TFree> pixels_;
  std::size_t bytes_ = 0;
  std::unique_ptr<TDibBitmap> alpha_;
};
