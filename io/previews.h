#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dibbitmap.h"

/// Small pictures of the whole picture that a file carries besides it: an
/// EXIF thumbnail, an XMP thumbnail, the preview pictures a JPEG's MPF
/// segment places after the end of its own data. Each shows the picture as
/// it was before the change, removed object included, and file browsers
/// show them in place of the picture; a save makes them again from the
/// result or leaves them out, and says which. Other bytes after a JPEG's
/// end (a motion photo's video, data of unknown kind) are no picture of it:
/// they are kept where the format holds them.
namespace imageio::detail {

/// Sets up Exiv2 once: its warnings are muted (this program says what it
/// did in its notes instead), and its XMP toolkit, not thread-safe by
/// itself, is given a lock every save shares.
void SetUpExiv2();

/// What became of a preview.
enum class TPreviewFate {
  None,     ///< there was none (or the block could not be read)
  Remade,   ///< made again from the result
  Removed,  ///< left out: it could not be made again
  /// The whole EXIF block left out: the library read it but could not
  /// write it again without the preview.
  BlockRemoved,
};

struct TPreviewsDone {
  TPreviewFate exif = TPreviewFate::None;
  bool xmpRemoved = false;
};

/// The longest side of a thumbnail made where the old one's size is not
/// known, as EXIF readers expect (160 x 120 for a 4:3 picture).
inline constexpr int kThumbnailSide = 160;

/// Makes the thumbnail of an EXIF block again from `picture` (24-bit,
/// upright), encoded as a small JPEG at the old thumbnail's size fitted to
/// the picture's proportions (at most 640 pixels a side), or at most
/// `kThumbnailSide` pixels a side where that size is not known. The
/// thumbnail is stored as the picture is: turned back by the EXIF
/// `orientation` (1..8) the file records. `exif` may begin with
/// "Exif\0\0" or directly with the TIFF header and keeps its beginning.
/// Where the thumbnail cannot be made, or the block would then be larger
/// than `maxBytes`, it is removed. A block without a thumbnail, or one the
/// library cannot read, is left as it is (None); one it reads but cannot
/// write again is emptied (BlockRemoved).
TPreviewFate RemakeExifPreview(std::string& exif, const TDibBitmap& picture,
                               int orientation, std::size_t maxBytes);

/// Whether RemakeExifPreview would find a thumbnail in `exif` to make
/// again (it leaves every other block as it is).
bool ExifHasPreview(const std::string& exif);

/// Removes the thumbnails (xmp:Thumbnails) from an XMP packet. True when
/// there were any; the packet is otherwise unchanged.
bool RemoveXmpPreviews(std::string& xmp);

/// The notes a save gives for `done` ("the EXIF preview made again from
/// the result").
void TellPreviews(const TPreviewsDone& done, std::vector<std::string>* notes);

/// For a JPEG marker a patched file copies from its original: makes its
/// EXIF thumbnail again (the file keeps its `orientation`) and removes its
/// XMP thumbnail, in `data` (the segment's payload); false for a segment
/// to leave out: an MPF segment, which places pictures by their offset in
/// the original file.
bool EditCopiedMarker(int marker, std::string& data, const TDibBitmap& picture,
                      int orientation, TPreviewsDone& done);

/// What follows a JPEG's own data (its end-of-image marker).
struct TJpegTrailer {
  std::size_t end = 0;  ///< the picture's data ends here; 0: not found
  bool mpf = false;     ///< the file has an MPF segment
  int mpfPictures = 0;  ///< pictures the MPF segment places after the end
  /// The parts after the end that are no MPF picture, as (offset, size),
  /// in the order of the file.
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  std::size_t KeptBytes() const;
};

/// Finds the end of a JPEG's own data by walking its markers and its
/// entropy-coded data, and what lies after it. A file whose structure
/// cannot be followed has end 0 and nothing after it.
TJpegTrailer FindJpegTrailer(std::string_view jpeg);

}  // namespace imageio::detail
