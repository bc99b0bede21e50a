/*
 * A bitmap whose rows are padded to a multiple of four bytes, with an optional alpha plane held as
 * a nested 8-bit bitmap of the same size. Pixel blocks come from calloc or malloc and go back
 * through TFree. A moved-from bitmap is left with zero sizes and no block. Copy assignment builds
 * a full copy first and then moves it in. Allocate checks the size, replaces the block and drops
 * any alpha plane. CopyRectTo clips a rectangle to both bitmaps and recurses into the alpha planes
 * when both have one.
 */
#include "dibbitmap.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

namespace {

// Callers divide this by eight for bytes per pixel; an unlisted format yields 0 and so rows of
// zero bytes.
int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::ie24RGB: return 24;
    case TPixelFormat::ie8g: return 8;
    case TPixelFormat::ie16g: return 16;
    case TPixelFormat::ie32f: return 32;
  }
  return 0;
}

// `bytes` zero bytes (null for none); std::bad_alloc when the system has
// no room for them.
std::uint8_t* ZeroedBlock(std::size_t bytes) {
  // An empty bitmap holds no block at all, so pixels_ stays null when the stride or height is
  // zero.
  if (bytes == 0) return nullptr;
  void* p = std::calloc(bytes, 1);
  if (!p) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

void TDibBitmap::TFree::operator()(std::uint8_t* p) const noexcept {
  std::free(p);
}

TDibBitmap::TDibBitmap(TDibBitmap&& other) noexcept
    : width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      stride_(other.stride_),
      pixels_(std::move(other.pixels_)),
      bytes_(other.bytes_),
      alpha_(std::move(other.alpha_)) {
  // The format is left as it was; only the sizes are cleared, so the moved-from bitmap reads as
  // empty.
  other.width_ = other.height_ = 0;
  other.stride_ = other.bytes_ = 0;
}

TDibBitmap& TDibBitmap::operator=(TDibBitmap&& other) noexcept {
  if (this != &other) {
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    stride_ = other.stride_;
    pixels_ = std::move(other.pixels_);
    bytes_ = other.bytes_;
    alpha_ = std::move(other.alpha_);
    other.width_ = other.height_ = 0;
    other.stride_ = other.bytes_ = 0;
  }
  return *this;
}

TDibBitmap::TDibBitmap(int width, int height, TPixelFormat format) {
  Allocate(width, height, format);
}

// The alpha plane is copied deeply through this same constructor, so nested planes never share a
// block.
TDibBitmap::TDibBitmap(const TDibBitmap& other)
    : width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      stride_(other.stride_),
      bytes_(other.bytes_),
      alpha_(other.alpha_ ? std::make_unique<TDibBitmap>(*other.alpha_)
                          : nullptr) {
  if (bytes_ > 0) {
    // Copied over, so the zeroing calloc would do is wasted.
    pixels_.reset(static_cast<std::uint8_t*>(std::malloc(bytes_)));
    if (!pixels_) throw std::bad_alloc();
    std::memcpy(pixels_.get(), other.pixels_.get(), bytes_);
  }
}

TDibBitmap& TDibBitmap::operator=(const TDibBitmap& other) {
  if (this != &other) {
    // Copying before touching *this means a bad_alloc from the copy leaves this bitmap unchanged.
    TDibBitmap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void TDibBitmap::Allocate(int width, int height, TPixelFormat format) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    throw TBitmapError("bitmap size " + std::to_string(width) + " x " +
                       std::to_string(height) + " is out of range");
  }
  const std::size_t rowBytes =
      std::size_t(width) * std::size_t(BitsPerPixel(format) / 8);
  // Rounds the row up to four bytes: width 5 at 24 bits gives 15 row bytes and a stride of (15 +
  // 3) / 4 * 4 = 16.
  const std::size_t stride = (rowBytes + 3) / 4 * 4;
  // The limit is tested by division, so stride * height cannot overflow before it is compared.
  if (height != 0 && stride > kMaxBytes / std::size_t(height)) {
    throw TBitmapError("bitmap of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels is too large");
  }
  const std::size_t bytes = stride * std::size_t(height);
  // ZeroedBlock runs before reset, so if it throws, the old block and every field stay as they
  // were.
  pixels_.reset(ZeroedBlock(bytes));
  bytes_ = bytes;
  width_ = width;
  height_ = height;
  format_ = format;
  stride_ = stride;
  alpha_.reset();
}

int TDibBitmap::GetChannelCount() const {
  return format_ == TPixelFormat::ie24RGB ? 3 : 1;
}

int TDibBitmap::GetBitsPerPixel() const { return BitsPerPixel(format_); }

std::size_t TDibBitmap::GetRowBytes() const {
  return std::size_t(width_) * std::size_t(BitsPerPixel(format_) / 8);
}

TDibBitmap& TDibBitmap::AddAlphaChannel() {
  if (!alpha_) {
    // A new alpha plane starts fully opaque.
    alpha_ = std::make_unique<TDibBitmap>(width_, height_, TPixelFormat::ie8g);
    alpha_->Fill(255);
  }
  return *alpha_;
}

void TDibBitmap::Fill(std::uint8_t value) {
  // Only the pixel bytes of each row are set; the padding up to the stride keeps its value.
  const std::size_t rowBytes = GetRowBytes();
  for (int r = 0; r < height_; ++r) {
    std::memset(pixels_.get() + std::size_t(r) * stride_, value, rowBytes);
  }
}

void TDibBitmap::FillColour(std::uint8_t blue, std::uint8_t green,
                            std::uint8_t red) {
  if (format_ != TPixelFormat::ie24RGB) {
    throw TBitmapError("FillColour needs a 24-bit colour bitmap");
  }
  for (int r = 0; r < height_; ++r) {
    std::uint8_t* p = pixels_.get() + std::size_t(r) * stride_;
    for (int c = 0; c < width_; ++c) {
      p[3 * c] = blue;
      p[3 * c + 1] = green;
      p[3 * c + 2] = red;
    }
  }
}

void TDibBitmap::CopyRectTo(TDibBitmap& dest, int srcX, int srcY, int dstX,
                            int dstY, int width, int height) const {
  if (dest.format_ != format_) {
    throw TBitmapError("CopyRectTo needs bitmaps of the same pixel format");
  }
  // Clip against the source, then the destination, moving both origins
  // together so that the copied pixels keep their correspondence.
  if (srcX < 0) { dstX -= srcX; width += srcX; srcX = 0; }
  if (srcY < 0) { dstY -= srcY; height += srcY; srcY = 0; }
  if (dstX < 0) { srcX -= dstX; width += dstX; dstX = 0; }
  if (dstY < 0) { srcY -= dstY; height += dstY; dstY = 0; }
  // Trims to what remains in both bitmaps: source width 10, srcX -3, width 5 becomes srcX 0, dstX
  // + 3, width 2.
  width = std::min({width, width_ - srcX, dest.width_ - dstX});
  height = std::min({height, height_ - srcY, dest.height_ - dstY});
  if (width <= 0 || height <= 0) return;

  const std::size_t bpp = std::size_t(BitsPerPixel(format_) / 8);
  const std::size_t bytes = std::size_t(width) * bpp;
  for (int y = 0; y < height; ++y) {
    // memmove rather than memcpy, since dest may be this bitmap with overlapping areas.
    std::memmove(dest.GetScanLine(dstY + y) + std::size_t(dstX) * bpp,
                 GetScanLine(srcY + y) + std::size_t(srcX) * bpp, bytes);
  }
  // When only one side has an alpha plane, the destination's alpha is left untouched.
  if (alpha_ && dest.alpha_) {
    alpha_->CopyRectTo(*dest.alpha_, srcX, srcY, dstX, dstY, width, height);
  }
}

bool TDibBitmap::SamePixels(const TDibBitmap& other) const {
  // The whole block is compared, so row padding must match as well as the pixels.
  if (width_ != other.width_ || height_ != other.height_ ||
      format_ != other.format_ || bytes_ != other.bytes_ ||
      (bytes_ > 0 &&
       std::memcmp(pixels_.get(), other.pixels_.get(), bytes_) != 0)) {
    return false;
  }
  // One bitmap with alpha and one without are never equal, even when their colour pixels match.
  if (bool(alpha_) != bool(other.alpha_)) return false;
  return !alpha_ || alpha_->SamePixels(*other.alpha_);
}
