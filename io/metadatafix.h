#pragma once

#include <string>
#include <string_view>

/// Small edits of metadata blobs that the image library leaves alone.
namespace imageio::detail {

/// The orientation (1 to 8) recorded in the first image directory of an EXIF
/// block, or 0 when there is none or the block is malformed. The block may
/// start with "Exif\0\0" or directly with the TIFF header.
int ExifOrientation(std::string_view exif);

/// Sets the orientation recorded in an EXIF block to 1 (upright), in place.
/// Returns false when the block holds no orientation; it is then unchanged.
bool ResetExifOrientation(std::string& exif);

/// Sets every tiff:Orientation in an XMP packet to 1.
void ResetXmpOrientation(std::string& xmp);

/// The data colour space of an ICC profile ("RGB ", "GRAY", "CMYK", ...),
/// or "" when the profile is too short to tell.
std::string IccColourSpace(std::string_view icc);

}  // namespace imageio::detail
