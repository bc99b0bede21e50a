#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "dibbitmap.h"
#include "imagefile.h"

/// HEIC and AVIF written through libheif with what a phone's picture
/// carries (EXIF, XMP, the colour profile), which the image library's
/// writer leaves out; and the XMP its reader does not hand out.
namespace imageio::detail {

/// Fills in the XMP packet and the ICC profile of a HEIC or AVIF file's
/// primary picture where `metadata` has none (the image library's reader
/// hands out only the EXIF); nothing where the file cannot be read.
void ReadHeifMetadata(std::string_view file, TImageMetadata& metadata);

/// Whether libheif has an encoder for HEIC (HEVC) or, with `avif`, AVIF.
bool CanEncodeHeif(bool avif);

/// Encodes `picture` (24-bit, upright) as HEIC (HEVC) or, with `avif`, as
/// AVIF (AV1), lossily at `quality` (1..100), with the EXIF, XMP and ICC
/// profile of `metadata` (may be null). False, with `reason` set, when
/// libheif has no encoder for the format or the encoding fails.
bool EncodeHeif(const TDibBitmap& picture, bool avif, int quality,
                const TImageMetadata* metadata, std::string& out,
                std::string& reason);

/// The same from 16-bit RGB samples (top row first), written at 10 bits,
/// as a phone writes its deeper pictures.
bool EncodeHeif10(const std::vector<std::uint16_t>& rgb, int width, int height,
                  bool avif, int quality, const TImageMetadata* metadata,
                  std::string& out, std::string& reason);

}  // namespace imageio::detail
