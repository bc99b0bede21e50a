#pragma once

// A picture with a selection mask that seeding tests paint in engine rows
// (row 0 = bottom of the picture), and an engine over it.

#include <memory>
#include <ostream>
#include <vector>

#include "seed.h"
#include "varo.h"

namespace seedtest {

struct SeedScene {
  int W, H;
  TDibBitmap source, result, mask, hard;
  TRect rc;
  TVaro engine;

  SeedScene(int w, int h)
      : W(w),
        H(h),
        source(w, h, TPixelFormat::ie24RGB),
        result(w, h, TPixelFormat::ie24RGB),
        mask(w, h, TPixelFormat::ie8g),
        hard(w, h, TPixelFormat::ie8g),
        engine(source, result, 1u) {}

  void Set(TDibBitmap& m, int row, int col, std::uint8_t v) {
    m.GetScanLine(H - 1 - row)[col] = v;
  }
  void Paint(const TRect& area, std::uint8_t v = 255) {
    for (int r = area.top; r < area.bottom; ++r)
      for (int c = area.left; c < area.right; ++c) Set(mask, r, c, v);
  }
  // Paints `area` fully selected and sets it up as the region.
  void Setup(const TRect& area) {
    Paint(area);
    SetupOnly(area);
  }
  void SetupOnly(const TRect& region, bool withHard = false) {
    rc = region;
    engine.SetupRegion(mask, withHard ? &hard : nullptr, &rc);
  }
  std::uint8_t& State(int row, int col) {
    return engine.stateSurface->rows1x8[row][col];
  }
  std::unique_ptr<TSeed> Seeder() {
    return std::make_unique<TSeed>(engine.maskSurface.get(),
                                   engine.stateSurface.get(), engine.minMask,
                                   &engine.rcWork);
  }
  std::vector<SitePoint> Targets() const {
    std::vector<SitePoint> v;
    for (int i = 0; i < engine.siteCount; ++i)
      v.push_back({engine.targetSites[i].col, engine.targetSites[i].row});
    return v;
  }
  std::vector<SitePoint> Sources() const {
    std::vector<SitePoint> v;
    for (int i = 0; i < engine.siteCount; ++i)
      v.push_back({engine.sourceSites[i].col, engine.sourceSites[i].row});
    return v;
  }
};

// Sites as (col, row, pullDir, pushDir), for comparing whole lists.
struct SiteTuple {
  int col, row, pullDir, pushDir;
  bool operator==(const SiteTuple&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SiteTuple& s) {
  return os << "(" << s.col << ", " << s.row << ", pull " << s.pullDir
            << ", push " << s.pushDir << ")";
}

inline std::vector<SiteTuple> SitesOf(const TSeed& seed) {
  std::vector<SiteTuple> v;
  for (int i = 0; i < seed.Count(); ++i) {
    const SeedSite& s = seed.Item(i);
    v.push_back({s.col, s.row, s.pullDir, s.pushDir});
  }
  return v;
}

}  // namespace seedtest
