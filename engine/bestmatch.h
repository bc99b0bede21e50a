#pragma once

// Best-match sites: where each site should copy from, chosen by what fits.
//
// A site copies one rigid piece of the picture into the hole: the cells it
// grows take the pixel at a fixed offset from themselves (mirrored left to
// right when the pantograph mirrors). So choosing sites is choosing, for
// every part of the hole, one such copy ("label"). The search works on a
// reduced picture:
//  1. Candidate copies: a PatchMatch search over the known pixels around
//     the hole and over the hole's rim finds, for every one of them, the
//     copy whose neighbourhood matches best; the copies that come up most
//     often are the picture's repeating structure. Copies that move the
//     whole hole just past itself are added, so every hole can be filled.
//  2. Every reduced hole cell gets one of the candidates, by minimising
//     how badly the copy fits the known pixels it meets at the rim plus
//     how much two different copies disagree where they meet (a copy that
//     matches sky at one end of the hole pays for meeting a wall at the
//     other end). A greedy fill from the rim inwards starts it, a few
//     sweeps of local improvement follow, and expansion moves (a minimum
//     cut per copy in use) let one copy take whole regions.
//  3. Each copy used at the rim is aligned to the pixel with the full
//     picture.
//  4. Sites go on a grid over the hole, each with the copy of its cell, so
//     growth reproduces the chosen copies and their extents.
//
// A pure function of its inputs; the random search draws from its own
// generator seeded by the caller.

#include <cstdint>
#include <vector>

#include "enginetypes.h"

namespace bestmatch {

/// What the search reads. Rows are in engine order (row 0 at the bottom).
struct TInput {
  int width = 0;
  int height = 0;
  /// Three bytes per pixel (blue, green, red).
  const std::uint8_t* const* pixels = nullptr;
  /// One byte per pixel: non-zero is the selection (unknown pixels), zero
  /// a known pixel that may be copied.
  const std::uint8_t* const* selection = nullptr;
  /// One byte per pixel: a site may be placed where it has a bit of
  /// `placeableMask` (the engine's cell states and its cells to fill).
  const std::uint8_t* const* states = nullptr;
  std::uint8_t placeableMask = 0;
  /// Bounds the selection (half-open, engine rows).
  TRect region;
  /// Copies are mirrored left to right, as the mirrored pantograph grows.
  bool mirror = false;
  std::uint32_t randomSeed = 1;
};

/// One copy: the donor of cell (row, col) is (row + dRow, col + dCol)
/// without mirroring, (row + dRow, dCol - col) with it.
struct TCopy {
  std::int32_t dRow = 0;
  std::int32_t dCol = 0;
  bool operator==(const TCopy&) const = default;
};

struct TSites {
  std::vector<SitePoint> targets;
  std::vector<SitePoint> sources;
  /// Distance between neighbouring sites of the grid, in pixels.
  int spacing = 0;
};

/// The donor of (row, col) under `copy`.
inline SitePoint DonorOf(const TCopy& copy, bool mirror, int row, int col) {
  return SitePoint{mirror ? copy.dCol - col : col + copy.dCol,
                   row + copy.dRow};
}

/// How far around `region` the search looks for copies, in pixels on every
/// side: a few times the region's larger side, and never less than a
/// neighbourhood worth searching.
int SearchMargin(const TRect& region);

/// Finds the sites. Empty when the selection is empty or nothing outside
/// it can be copied.
TSites FindSites(const TInput& input);

}  // namespace bestmatch

namespace bestmatch {

/// What the rim correction reads and writes. Rows in engine order.
struct TBlendInput {
  int width = 0;
  int height = 0;
  /// The picture (known pixels) and the fill, three bytes per pixel; the
  /// fill is corrected in place.
  const std::uint8_t* const* picture = nullptr;
  std::uint8_t* const* fill = nullptr;
  /// Non-zero: selected (255 fully).
  const std::uint8_t* const* selection = nullptr;
  /// Non-zero: marked not to copy from; null when nothing is marked. A
  /// marked pixel lends the correction nothing, neither as the rim's
  /// colour nor as the colour a copy would step to: the fill must not drift
  /// towards a colour the user excluded.
  const std::uint8_t* const* excluded = nullptr;
  /// Donor of every filled cell; negative for cells filled without one.
  const std::int32_t* const* donorRow = nullptr;
  const std::int32_t* const* donorCol = nullptr;
  /// The engine's cell states, or null when every selected pixel was
  /// filled. A selected pixel whose state is not CellLive was never filled
  /// (nothing around it could be copied or averaged): its donor rows hold
  /// no copy and its pixel is still the removed object's, so it is neither
  /// read nor changed.
  const std::uint8_t* const* states = nullptr;
  TRect region;
  bool mirror = false;
};

/// Joins the pieces of the fill in the gradient domain: every connected
/// piece copied with one offset gets one colour offset, chosen by least
/// squares so that across each border between two pieces the fill steps
/// as the two copies themselves step there (the mean of their gradients),
/// and across the rim as the copy steps. Two copies of one texture that
/// differ in brightness then meet without a step, inside the hole as at
/// its rim. Cells filled without a donor take the offset of the nearest
/// piece; cells never filled take part in no piece and stay as they are.
/// Returns the number of pixels changed. Run before CorrectRim,
/// which then removes what is left along the rim smoothly.
int JoinPieces(const TBlendInput& in);

/// Matches the fill's colours to the picture along the rim: where a copy
/// meets the known pixels, the difference between the picture and what
/// the copy would have put there is measured, spread smoothly over the
/// hole (a membrane: the harmonic interpolation of those differences) and
/// added to the fill. Copies taken from lighter or darker parts of the
/// picture then meet the rim without a step. Where no rim pixel is usable
/// (all of it marked not to copy from) the fill stays as copied. Pixels
/// never filled lend nothing and stay as they are. Returns the number of
/// pixels changed.
int CorrectRim(const TBlendInput& in);

}  // namespace bestmatch
