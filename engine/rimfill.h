#pragma once

#include <cstdint>
#include <vector>

/// Fills the marked cells of a plane with the values of the nearest unmarked
/// cells, growing ring by ring from the rim: each marked cell takes the mean
/// of its already known 4-neighbours when it is reached. Used for planes the
/// inpainting itself does not carry (transparency), where a smooth
/// continuation of the surroundings is what a user expects.
///
/// `values` and `marked` hold width * height cells, row by row. Marked cells
/// with no unmarked cell anywhere keep their value. Unmarked cells are never
/// changed.
void FillFromRim(std::vector<std::uint16_t>& values,
                 const std::vector<std::uint8_t>& marked, int width,
                 int height);
