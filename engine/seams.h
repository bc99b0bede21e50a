#pragma once

// Where the pieces of a best-match fill meet.
//
// Growth copies rigid pieces from the sites, and two pieces meet wherever
// their growth fronts did: roughly halfway between sites of different
// copies, so along the lines of the grid the sites were placed on. Here
// every border is moved, within a band around it, to where the two copies
// agree best at full resolution: for each copy in turn, the pixels near
// its pieces may switch to it (an expansion move), and a minimum cut
// (Boost.Graph's Boykov-Kolmogorov max-flow) decides which do, each border
// between two pixels of different copies costing how much the two copies
// differ on both pixels, and a hole pixel beside the rim how much its copy
// differs from the known pixel there. A pure function; the work follows
// the borders, not the whole hole.

#include <cstdint>
#include <vector>

#include "enginetypes.h"

namespace seams {

/// What the seam placement reads. Rows in engine order.
struct TInput {
  int width = 0;
  int height = 0;
  /// The picture, three bytes per pixel; only known pixels are read.
  const std::uint8_t* const* picture = nullptr;
  /// Non-zero: selected (the hole).
  const std::uint8_t* const* selection = nullptr;
  /// Non-zero: marked not to copy from; a copy whose donor lies there has
  /// nothing to give, as if the donor were in the hole. Null for none.
  const std::uint8_t* const* exclusion = nullptr;
  /// Donor of every filled pixel of the hole; negative where it has none.
  const std::int32_t* const* donorRow = nullptr;
  const std::int32_t* const* donorCol = nullptr;
  /// The engine's cell states, or null when every pixel of the hole was
  /// filled. A selected pixel whose state is not CellLive was never
  /// filled: whatever its donor rows hold is no copy (they keep the value
  /// they started with), so it takes part in no piece and never changes.
  const std::uint8_t* const* states = nullptr;
  TRect region;
  bool mirror = false;
  /// How far (pixels) a border may move.
  int band = 6;
};

/// A hole pixel that now takes another copy: its new donor.
struct TChange {
  int row = 0, col = 0;
  int donorRow = 0, donorCol = 0;
  /// A pixel that took the new copy before (whose site the pixel joins).
  int modelRow = 0, modelCol = 0;
};

/// The pixels whose copy changes. Empty when nothing moves.
std::vector<TChange> PlaceSeams(const TInput& in);

}  // namespace seams
