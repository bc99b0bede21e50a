#pragma once

// Deterministic photograph-like pictures and selection masks for tests and
// benchmarks: a sky with clouds over rolling hills, textured fields, a few
// trees and a wall, all from hashed value noise, so every run of every
// machine draws the same pixels.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dibbitmap.h"

namespace synthetic {

inline std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  std::uint32_t h = seed * 0x9E3779B1u ^ std::uint32_t(x) * 0x85EBCA77u ^
                    std::uint32_t(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Smooth value noise in [0, 1) with features `scale` pixels apart.
inline double Noise(double x, double y, double scale, std::uint32_t seed) {
  const double fx = x / scale, fy = y / scale;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const auto ix = std::int32_t(x0), iy = std::int32_t(y0);
  double tx = fx - x0, ty = fy - y0;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  auto v = [&](int dx, int dy) {
    return double(Hash(ix + dx, iy + dy, seed) >> 8) / double(1u << 24);
  };
  const double a = v(0, 0) + (v(1, 0) - v(0, 0)) * tx;
  const double b = v(0, 1) + (v(1, 1) - v(0, 1)) * tx;
  return a + (b - a) * ty;
}

// Octaves of noise from `scale` down, summing to [0, 1).
inline double Fbm(double x, double y, double scale, int octaves,
                  std::uint32_t seed) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * Noise(x, y, scale, seed + std::uint32_t(o) * 101u);
    norm += amp;
    amp *= 0.5;
    scale *= 0.5;
  }
  return sum / norm;
}

inline std::uint8_t Byte(double v) {
  return std::uint8_t(std::clamp(v, 0.0, 255.0) + 0.5);
}

// A w x h 24-bit picture; `seed` varies the landscape. Feature sizes scale
// with the picture, fine texture does not (like a photograph's grain).
inline TDibBitmap Photo(int w, int h, std::uint32_t seed = 1) {
  TDibBitmap bmp(w, h, TPixelFormat::ie24RGB);
  const double s = std::max(w, h) / 64.0;  // one "metre"
  for (int y = 0; y < h; ++y) {
    std::uint8_t* px = bmp.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      const double horizon =
          h * (0.42 + 0.12 * (Fbm(x, 0, 24 * s, 3, seed) - 0.5));
      const double grain = Noise(x, y, 1.7, seed + 7) - 0.5;
      double r, g, b;
      if (y < horizon) {
        const double t = y / std::max(horizon, 1.0);
        const double cloud =
            std::max(0.0, Fbm(x, y * 2.5, 14 * s, 5, seed + 1) - 0.5) * 2;
        r = 90 + 80 * t + 160 * cloud;
        g = 140 + 60 * t + 110 * cloud;
        b = 215 + 25 * t + 30 * cloud;
      } else {
        const double depth = (y - horizon) / std::max(h - horizon, 1.0);
        const double field = Noise(x + 3 * (y - horizon), y, 9 * s, seed + 2);
        const double tex = Fbm(x, y, 2.5 * s * (0.3 + depth), 5, seed + 3);
        const double stripes =
            0.5 + 0.5 * std::sin((x * 0.35 + y * (1.5 + depth)) / s);
        if (field < 0.5) {  // grass
          r = 60 + 70 * tex + 15 * stripes;
          g = 110 + 80 * tex + 20 * stripes;
          b = 40 + 30 * tex;
        } else {  // ploughed soil
          r = 120 + 70 * tex + 30 * stripes;
          g = 85 + 50 * tex + 20 * stripes;
          b = 50 + 30 * tex;
        }
        // Trees: dark blobs along the horizon.
        const double tree = Noise(x, y, 1.2 * s, seed + 4);
        if (y - horizon < 3 * s && tree > 0.72) {
          r *= 0.35;
          g *= 0.5;
          b *= 0.35;
        }
      }
      // A brick wall in the lower right quarter.
      if (x > w * 0.72 && x < w * 0.9 && y > h * 0.62 && y < h * 0.86) {
        const int brickH = std::max(2, int(s * 0.6));
        const int brickW = 3 * brickH;
        const int row = y / brickH;
        const int off = (row % 2) * brickW / 2;
        const bool mortar = y % brickH == 0 || (x + off) % brickW == 0;
        const double shade =
            Noise(double((x + off) / brickW), row, 1, seed + 5);
        r = mortar ? 190 : 140 + 60 * shade;
        g = mortar ? 185 : 60 + 30 * shade;
        b = mortar ? 175 : 45 + 20 * shade;
      }
      px[3 * x + 0] = Byte(b + 18 * grain);
      px[3 * x + 1] = Byte(g + 18 * grain);
      px[3 * x + 2] = Byte(r + 18 * grain);
    }
  }
  return bmp;
}

// An 8-bit selection, 255 inside the ellipse centred at (cx, cy) with radii
// rx and ry (picture coordinates, y down).
inline TDibBitmap Ellipse(int w, int h, double cx, double cy, double rx,
                          double ry) {
  TDibBitmap m(w, h, TPixelFormat::ie8g);
  const int y0 = std::max(0, int(cy - ry) - 1);
  const int y1 = std::min(h - 1, int(cy + ry) + 1);
  for (int y = y0; y <= y1; ++y) {
    std::uint8_t* p = m.GetScanLine(y);
    const double dy = (y - cy) / ry;
    if (dy * dy > 1) continue;
    const double half = rx * std::sqrt(1 - dy * dy);
    const int x0 = std::max(0, int(std::ceil(cx - half)));
    const int x1 = std::min(w - 1, int(std::floor(cx + half)));
    for (int x = x0; x <= x1; ++x) p[x] = 255;
  }
  return m;
}

// A centred ellipse (aspect 4:3) covering about `fraction` of the picture.
inline TDibBitmap EllipseOfArea(int w, int h, double fraction) {
  const double area = fraction * w * h;
  const double ry = std::sqrt(area / (3.14159265358979 * 4.0 / 3.0));
  return Ellipse(w, h, w / 2.0, h / 2.0, ry * 4.0 / 3.0, ry);
}

// An irregular blob covering about `fraction` of the picture: a wobbly
// outline around the centre with a bay cut into it, like a hand-drawn lasso
// round an object.
inline TDibBitmap Blob(int w, int h, double fraction, std::uint32_t seed = 9) {
  TDibBitmap m(w, h, TPixelFormat::ie8g);
  const double cx = w * 0.45, cy = h * 0.55;
  // The mean square of the wobbly radius is about 1.1 times the base.
  const double r0 = std::sqrt(fraction * w * h / (3.14159265358979 * 1.1));
  auto radius = [&](double angle) {
    const double a = angle + 3.14159265358979;
    return r0 * (1.0 + 0.35 * std::sin(3 * a + 0.5) + 0.15 * std::sin(7 * a) +
                 0.2 * (Noise(a * 40, 0, 9, seed) - 0.5));
  };
  const int reach = int(r0 * 1.8) + 2;
  for (int y = std::max(0, int(cy) - reach); y < std::min(h, int(cy) + reach);
       ++y) {
    std::uint8_t* p = m.GetScanLine(y);
    for (int x = std::max(0, int(cx) - reach); x < std::min(w, int(cx) + reach);
         ++x) {
      const double dx = x - cx, dy = y - cy;
      if (std::hypot(dx, dy) <= radius(std::atan2(dy, dx))) p[x] = 255;
    }
  }
  return m;
}

}  // namespace synthetic
