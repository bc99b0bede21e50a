#pragma once

#include <string>
#include <string_view>

#include "imagefile.h"

/// Metadata the image library reads or writes in a form other programs do
/// not, read and written through Exiv2 as they do: it hands a TIFF's EXIF
/// tags out one by one rather than as a block, writes a TIFF's IPTC in a
/// form other readers refuse, and a WebP's XMP under a chunk name no reader
/// looks for.
namespace imageio::detail {

/// What a TIFF's first directory says besides its pixels.
struct TTiffMetadata {
  /// Its tags (and those of its EXIF and GPS directories) as an EXIF
  /// block, "Exif\0\0" and a TIFF structure: what a JPEG's APP1 segment
  /// holds. Tags that describe the file's own pixel layout (size, strips,
  /// compression, ...), other pages and previews, and what is carried on
  /// its own (colour profile, XMP, IPTC, Photoshop's resources and layers,
  /// which show the picture before the change) are left out. Empty when
  /// there is nothing else.
  std::string exif;
  /// Its IPTC records, as the image library hands out a JPEG's.
  std::string iptc;
  /// The extra samples (channels besides the colour ones) it declares.
  int extraSamples = 0;
};

/// Reads it; all empty when the file cannot be read.
TTiffMetadata ReadTiffMetadata(std::string_view tiff);

/// Writes `metadata` (EXIF without its preview, IPTC, XMP, colour profile)
/// into `tiff`, a TIFF this program encoded, keeping its pixels, pages and
/// layout tags. False, with `reason` set, when Exiv2 could not; `tiff` is
/// then unchanged. `previewDropped` tells whether the EXIF block had a
/// preview (a TIFF holds none: it would read as a second page).
bool WriteTiffMetadata(std::string& tiff, const TImageMetadata& metadata,
                       bool& previewDropped, std::string& reason);

/// The XMP packet of a WebP file ("" when none or unreadable): the image
/// library does not read it.
std::string WebpXmp(std::string_view webp);

/// The resolution an EXIF block records (X and Y resolution and their
/// unit), into `metadata` where it recorded one; false otherwise.
bool ExifResolution(std::string_view exif, TImageMetadata& metadata);

/// Writes the XMP packet `xmp` into `webp`, a WebP this program encoded,
/// in its standard chunk ("XMP "), replacing any the encoder wrote; false,
/// with `reason` set, when Exiv2 could not; `webp` is then unchanged.
bool WriteWebpXmp(std::string& webp, const std::string& xmp,
                  std::string& reason);

}  // namespace imageio::detail
