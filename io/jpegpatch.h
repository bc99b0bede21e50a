#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dibbitmap.h"

/// Saving an edited JPEG without re-encoding what the edit did not touch.
///
/// The original file's DCT coefficients are read as they are; the changed
/// part of the picture (whole MCUs, cut out on the MCU grid) is compressed
/// with the file's own quantisation tables and chroma sampling, and only the
/// blocks of MCUs that hold a changed pixel are replaced. Every other block
/// keeps its coefficients exactly, so the rest of the picture loses nothing
/// however often it is saved. The file's markers (EXIF, XMP, ICC, IPTC,
/// comments) are copied as they were, and the patch is made in the file's
/// own orientation, so its EXIF orientation stays true.
namespace imageio::detail {

struct TJpegPatchStats {
  long long blocks = 0;          ///< DCT blocks in the file, all components
  long long blocksReplaced = 0;  ///< of which taken from the new encoding
};

/// Writes into `out` the JPEG `original` with the pixels where `picture`
/// differs from the loaded pixels replaced. Both are 24-bit colour and
/// upright, i.e. `original` turned by its EXIF `orientation` (1..8), as
/// loading made them. Sequential and progressive, Huffman and arithmetic
/// coded files are written as they were coded. Returns false, with
/// `whyNot` a short reason for a user ("its colours are stored in a form
/// other than grey or YCbCr"), when the file cannot be patched: only 8-bit
/// JPEG with one (grey) or three (YCbCr) components can. Without
/// `keepMarkers` only the JFIF and Adobe header markers are written, no
/// metadata.
///
/// `editMarker`, when given, sees each marker before it is copied (its code
/// and payload): it may change the payload (to at most 65,533 bytes) or
/// return false to leave the marker out.
///
/// `loadedPart` may hold the loaded pixels of a part of the picture only,
/// its top-left corner at (`partX`, `partY`); outside that part nothing
/// changed. The part must lie inside the picture.
using TMarkerEdit = std::function<bool(int marker, std::string& data)>;
bool PatchJpeg(std::string_view original, int orientation,
               const TDibBitmap& picture, const TDibBitmap& loadedPart,
               int partX, int partY, bool keepMarkers, std::string& out,
               std::string& whyNot, TJpegPatchStats* stats = nullptr,
               const TMarkerEdit& editMarker = {});

/// What a JPEG encoded whole again should copy from the file it was.
struct TJpegLayout {
  /// The IJG quality (1..100) whose scaled standard luminance table comes
  /// closest to the file's first quantisation table; 0 when unknown.
  int quality = 0;
  /// The sampling factors as the image library takes them ("2x2,1x1,1x1"),
  /// "" when unknown.
  std::string sampling;
  bool progressive = false;
};

/// The layout of a JPEG file's header; all unknown when it cannot be read.
TJpegLayout ReadJpegLayout(std::string_view jpeg);

}  // namespace imageio::detail
