#pragma once

// The picture the tests of areas not to copy from share (engine, command
// line, window): a textured field with a red block from column kRedLeft
// on, just past where sources pushed out of the hole's right side land.

#include <cmath>
#include <cstdint>

#include "dibbitmap.h"

namespace exclusion_scene {

constexpr int kW = 120, kH = 80;
// The hole spans columns kHoleLeft .. kHoleRight - 1.
constexpr int kHoleLeft = 30, kHoleRight = 64, kRedLeft = 68;

inline TDibBitmap Scene() {
  TDibBitmap b(kW, kH, TPixelFormat::ie24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = b.GetScanLine(y) + 3 * x;
      if (x >= kRedLeft) {
        p[0] = 20, p[1] = 20, p[2] = 240;
      } else {
        p[0] = std::uint8_t(100 + 30 * std::sin(x / 3.0 + y / 5.0));
        p[1] = std::uint8_t(120 + 25 * std::cos(y / 4.0));
        p[2] = std::uint8_t(95 + (x * 7 + y * 13) % 30);
      }
    }
  return b;
}

}  // namespace exclusion_scene
