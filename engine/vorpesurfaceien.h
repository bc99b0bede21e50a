#pragma once

#include "dibbitmap.h"
#include "vorpesurfacebasic.h"

/// A pixel surface over a `TDibBitmap`: row 0 is the bitmap's last scan
/// line, the bottom of the picture. The bitmap must outlive the surface and
/// must not be reallocated while the surface exists.
class TVorpeSurfaceIen : public TVorpeSurfaceBasic {
 public:
  explicit TVorpeSurfaceIen(TDibBitmap& bitmap);
  ~TVorpeSurfaceIen() override;
  std::string ClassName() const override;
};
