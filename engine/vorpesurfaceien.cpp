/*
 * Wraps a TDibBitmap as a surface, mapping its pixel format to 8, 16 or 32 bits, using variant 1
 * and 4-byte row alignment.
 */
#include "vorpesurfaceien.h"

TVorpeSurfaceIen::TVorpeSurfaceIen(TDibBitmap& bitmap) {
  int bits = 8;
  switch (bitmap.GetPixelFormat()) {
    case TPixelFormat::ie16g: bits = 16; break;
    case TPixelFormat::ie32f: bits = 32; break;
    default: bits = 8; break;
  }
  const int h = bitmap.GetHeight();
  // An empty bitmap gives null bases, so every row entry is null.
  std::uint8_t* pixels = h > 0 ? bitmap.GetScanLine(h - 1) : nullptr;
  std::uint8_t* alpha = nullptr;
  if (bitmap.GetHasAlphaChannel() && h > 0) {
    alpha = bitmap.GetAlphaChannel()->GetScanLine(h - 1);
  }
  AttachPixels(bitmap.GetWidth(), h, bitmap.GetChannelCount(), bits, 1, 4,
               pixels, alpha);
}

TVorpeSurfaceIen::~TVorpeSurfaceIen() = default;

std::string TVorpeSurfaceIen::ClassName() const { return "TVorpeSurfaceIen"; }
