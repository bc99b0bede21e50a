#pragma once

#include <string>
#include <string_view>

/// Checks, made without decoding any pixel, that a large picture's data
/// runs to its end. The decoder allocates the whole picture before it finds
/// that a file was cut short; for a big picture that is most of a gigabyte
/// spent on a file that is then refused.
namespace imageio::detail {

/// For a PNG: inflates the image data (in constant memory) and checks that
/// the stream holds every row (of each of the seven passes when
/// interlaced), each with a known filter byte, no more, and ends with a
/// right checksum. Returns "" when it does, else the reason.
std::string PngDataIncomplete(std::string_view png);

/// For a JPEG: checks that an end-of-image marker follows the first scan.
/// Returns "" when it does, else the reason.
std::string JpegDataIncomplete(std::string_view jpeg);

}  // namespace imageio::detail
