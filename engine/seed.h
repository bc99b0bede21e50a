#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "enginetypes.h"
#include "vorpesurfacebasic.h"

/// One step on the grid: 0 row -1, 1 row +1, 2 col -1, 3 col +1.
enum SeedDirection : std::int32_t {
  SeedRowDown = 0,
  SeedRowUp = 1,
  SeedColLeft = 2,
  SeedColRight = 3,
};

inline constexpr std::int32_t kSeedRowStep[4] = {-1, +1, 0, 0};
inline constexpr std::int32_t kSeedColStep[4] = {0, 0, -1, +1};
inline constexpr std::int32_t kSeedOpposite[4] = {1, 0, 3, 2};

/// A rim point of the area to fill and the direction into it.
struct SeedSite {
  std::int32_t col = 0;
  std::int32_t row = 0;
  std::int32_t pullDir = 0;  ///< SeedDirection into the area to fill
  std::int32_t pushDir = 0;  ///< the opposite, out of the area
};

/// The site generator: finds the points growth starts from, for one
/// seeding. Reads the engine's mask and state surfaces and its working
/// rectangle (by address, at every use); owns the records it finds.
class TSeed {
 public:
  TSeed(TVorpeSurfaceBasic* maskSurface, TVorpeSurfaceBasic* stateSurface,
        std::uint8_t minMask, const TRect* rect);
  virtual ~TSeed();

  TSeed(const TSeed&) = delete;
  TSeed& operator=(const TSeed&) = delete;

  /// Fills `sites` for mode 0, 1, 2 (extrema), 4 or 5 (boundary grid);
  /// true when at least one site was found. TGridDivisionError for a
  /// subdivision below 1.
  bool Generate(int mode, int subdivision);
  /// Deletes every record, last to first.
  void Clear();

  int Count() const { return static_cast<int>(sites.size()); }
  const SeedSite& Item(int i) const { return *sites[std::size_t(i)]; }

  // Inner steps, public for tests.
  void ScanExtrema(int direction);
  void AddRunSites(int direction, int line, int spanStart,
                   const std::vector<std::uint8_t>& coverage,
                   std::vector<std::unique_ptr<SeedSite>>& sweepList);
  void ScanBoundaryGrid();

  bool BeforeRight(std::int32_t p) const { return p < rect->right; }
  bool AtOrAfterLeft(std::int32_t p) const { return p >= rect->left; }
  bool BeforeBottom(std::int32_t p) const { return p < rect->bottom; }
  bool AtOrAfterTop(std::int32_t p) const { return p >= rect->top; }

  std::vector<std::unique_ptr<SeedSite>> sites;
  bool (TSeed::*lineTest)(std::int32_t) const = nullptr;
  bool (TSeed::*spanTest)(std::int32_t) const = nullptr;
  const TRect* rect = nullptr;
  TVorpeSurfaceBasic* maskSurface = nullptr;
  TVorpeSurfaceBasic* stateSurface = nullptr;
  float bandWidth = 0;
  float bandHeight = 0;
  std::int32_t subdivision = 0;
  std::uint8_t minMask = 255;
};
