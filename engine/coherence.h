#pragma once

// Coherence: the fill remade so that every small neighbourhood of it looks
// like some neighbourhood of the picture outside the hole, at every scale.
//
// The pieces the automaton grows fit the rim where they start; nothing
// makes them fit what they run into, so a piece can carry a foreign object
// (a tower's top into open sky) deep into the hole. This pass works coarse
// to fine over a pyramid of the hole and half its size around it. The
// coarsest level is where the hole's thickness is a couple of dozen cells.
// A wide hole starts there from the rim's colours spread inwards, so the
// levels decide with the context of all sides which region continues
// where; a thin one (a stroke, a spot) has no coarser level and starts from
// an onion peel, each cell taking the known patch that best fits what
// around it is known or already filled. Each level alternates two steps
// (expectation-maximisation over a nearest-neighbour field):
//  - for every hole pixel, the known patch (7 x 7) most like the patch
//    around it, found by PatchMatch (propagation from neighbours, a random
//    search in shrinking windows), with the automaton's own donor of that
//    pixel among the candidates; patches compare colours and two texture
//    features, so a textured area is not matched by a flat one;
//  - every hole pixel then takes the vote of the patches that cover it.
// The finer level starts from the coarser one's field. On the finest level
// each pixel takes the single best vote, a pixel of the picture, and so
// has one donor, as a grown one does. Where the grown fill agrees closely
// with the result in its broad colours it is kept, with its grain and its
// period; the rest is remade.
//
// The field is split into fixed bands that are searched independently, so
// two threads give exactly what one gives.

#include <cstdint>
#include <vector>

#include "enginetypes.h"

namespace coherence {

/// What the pass reads. Rows are in engine order (row 0 at the bottom).
struct TInput {
  int width = 0;
  int height = 0;
  /// The picture, three bytes per pixel (blue, green, red); only pixels
  /// outside the selection are read.
  const std::uint8_t* const* picture = nullptr;
  /// Non-zero: a pixel to fill.
  const std::uint8_t* const* selection = nullptr;
  /// Non-zero: never copied from; null when nothing is marked.
  const std::uint8_t* const* excluded = nullptr;
  /// The automaton's donor of every filled pixel (negative: none); null
  /// when there is no start field.
  const std::int32_t* const* donorRow = nullptr;
  const std::int32_t* const* donorCol = nullptr;
  /// The fill so far, three bytes per pixel, read where the start field
  /// has a donor: where it agrees with the coherent fill in its broad
  /// colours it is kept, grain and period as copied. Null: every pixel is
  /// remade.
  const std::uint8_t* const* fill = nullptr;
  /// One byte per pixel: the fill is read only where this has a bit of
  /// `grownMask` (a pixel not grown yet may still hold the removed object).
  const std::uint8_t* const* states = nullptr;
  std::uint8_t grownMask = 0;
  /// Bounds the selection (half-open, engine rows).
  TRect region;
  /// The copies are mirrored left to right, as the fill's are (a pixel dx
  /// to the right of another copies the pixel dx to the left of its
  /// donor): the start field is read so, and every donor found is so.
  bool mirror = false;
  std::uint32_t randomSeed = 1;
  /// Threads to use; the result does not depend on it.
  int threads = 1;
};

/// The new donor of one pixel of the selection.
struct TDonor {
  std::int32_t row = 0, col = 0;
  std::int32_t donorRow = 0, donorCol = 0;
};

/// How far, in levels of any channel, the fill's broad colours (means over
/// a few pixels) may stray from the coherent fill's before it is remade.
/// Tight: a grown piece is kept where the coherent fill would have made
/// much the same (a repeated pattern copied with its period); anywhere
/// else the coherent fill, which fits all its sides, reads better.
constexpr float kKeepTolerance = 4.0f;

/// Donors for the selected pixels inside `region` that are remade, in row
/// order (every selected pixel when `fill` is null); empty
/// when nothing around the hole can be copied (then the fill stays as it
/// is).
std::vector<TDonor> Refine(const TInput& in);

}  // namespace coherence
