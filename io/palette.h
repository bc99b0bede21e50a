#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dibbitmap.h"

/// What a save to a format of few colours does to the picture, measured
/// before it is done, and the mapping that keeps a palette picture's own
/// colours.
namespace imageio::detail {

/// A colour as 0xRRGGBB.
using TRgb = std::uint32_t;

/// Sets every pixel of `picture` (24-bit) that is not one of `palette`'s
/// colours to the nearest of them (by squared distance, the first of equal
/// ones). Pixels already in the palette are left alone, so a picture whose
/// unchanged part came from the palette keeps it exactly. Returns the
/// number of pixels changed. An empty palette changes nothing.
std::size_t MapToPalette(TDibBitmap& picture, const std::vector<TRgb>& palette);

/// The colours of the pixels of `picture` the change left alone, where
/// `loaded` holds the loaded pixels of its part at (`x`, `y`) (outside it
/// nothing changed); in the order they first appear; empty when there are
/// more than `limit`.
std::vector<TRgb> UnchangedColours(const TDibBitmap& picture,
                                   const TDibBitmap& loaded, int x, int y,
                                   std::size_t limit);

/// The number of different colours of `picture` (24-bit), counted up to
/// `limit` + 1 at most.
std::size_t CountColours(const TDibBitmap& picture, std::size_t limit);

/// Whether every pixel is grey (blue = green = red), and whether every one
/// is black or white.
bool IsGrey(const TDibBitmap& picture);
bool IsBlackAndWhite(const TDibBitmap& picture);

}  // namespace imageio::detail
