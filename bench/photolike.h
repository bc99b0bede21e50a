#pragma once

// The picture the file benchmarks save and load.

#include <algorithm>
#include <cmath>
#include <random>

#include "dibbitmap.h"

/// Smooth shapes with a little sensor-like noise: compresses like a photo,
/// unlike flat colour or pure noise.
inline TDibBitmap PhotoLike(int width, int height) {
  TDibBitmap b(width, height, TPixelFormat::ie24RGB);
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.f, 3.f);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < width; ++x) {
      const float u = float(x) / width, v = float(y) / height;
      const float base[3] = {120 + 80 * std::sin(6 * u + 2 * v),
                             110 + 70 * std::sin(4 * v - 3 * u * v),
                             100 + 90 * std::cos(5 * u * u + 4 * v)};
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] =
            std::uint8_t(std::clamp(base[c] + noise(random), 0.f, 255.f));
    }
  }
  return b;
}
