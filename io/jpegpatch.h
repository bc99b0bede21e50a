#pragma once

#include <cstddef>
#include <functional>
#include <memory>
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
  /// The most block rows (all components) held at once when they were
  /// passed on in rows; 0 when they were read whole.
  long long mostRowsHeld = 0;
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
///
/// `place`, when given, says that `picture` is itself only a part of the
/// picture, its top-left corner at (`place.x`, `place.y`) of a picture of
/// `place.width` x `place.height`; `partX`, `partY` stay in the whole
/// picture's coordinates. The MCUs the change touches must lie inside it.
using TMarkerEdit = std::function<bool(int marker, std::string& data)>;
struct TPicturePlace {
  int x = 0, y = 0;
  int width = 0, height = 0;  ///< 0: `picture` is the whole picture
};
struct TPatchState;
struct TJpegSink;

/// A JPEG's coefficients and markers read ahead of a patch, on any thread
/// (while the change is being made, say); the patch given them does not
/// read the file again. Used once.
class TJpegCoefficients {
 public:
  TJpegCoefficients();
  ~TJpegCoefficients();
  TJpegCoefficients(const TJpegCoefficients&) = delete;
  TJpegCoefficients& operator=(const TJpegCoefficients&) = delete;
  /// False, with `whyNot`, when the file cannot be patched; `original`
  /// must outlive the patch.
  bool Read(std::string_view original, std::string& whyNot);

 private:
  friend bool PatchJpeg(std::string_view, int, const TDibBitmap&,
                        const TDibBitmap&, int, int, bool, std::string&,
                        std::string&, TJpegPatchStats*, const TMarkerEdit&,
                        const TPicturePlace&, TJpegCoefficients*, TJpegSink*);
  std::unique_ptr<TPatchState> state_;
  std::string_view original_;
  bool read_ = false;
};

/// Where a patch may write the file as it is made instead of into `out`
/// (which then stays empty), in pieces of up to 64 KiB.
struct TJpegSink {
  std::function<void(const char* data, std::size_t size)> write;
  /// Set when the patch stopped after writing part of the file and would
  /// have to start again with the coefficients read whole: the caller
  /// throws away what was written and patches without a sink.
  bool startAgain = false;
};

bool PatchJpeg(std::string_view original, int orientation,
               const TDibBitmap& picture, const TDibBitmap& loadedPart,
               int partX, int partY, bool keepMarkers, std::string& out,
               std::string& whyNot, TJpegPatchStats* stats = nullptr,
               const TMarkerEdit& editMarker = {},
               const TPicturePlace& place = {},
               TJpegCoefficients* preRead = nullptr,
               TJpegSink* sink = nullptr);

/// Whether a patch of `jpeg` passes its coefficients from the decoder to
/// the encoder a row at a time, never holding them all: a sequential file
/// with one scan and the standard Huffman tables, as cameras write them. A patch of any other file reads them whole
/// first, which TJpegCoefficients can do ahead.
bool PatchesInRows(std::string_view jpeg);

/// Decodes the rectangle (`x`, `y`, `w`, `h`; rows from the top, in the
/// file's own orientation) of an 8-bit grey or YCbCr JPEG into `out`
/// (24-bit), with exactly the pixels a decode of the whole picture gives
/// there: only the rows down to the rectangle's last are entropy-decoded,
/// and only the columns of blocks around it are turned into pixels.
/// False, with `whyNot`, when the file is of another kind or its data is
/// damaged.
bool DecodeJpegPart(std::string_view jpeg, int x, int y, int w, int h,
                    TDibBitmap& out, std::string& whyNot);

/// The whole picture decoded (rows from the top, in the file's own
/// orientation) with the pixels the image library's decoder gives, in
/// half its time and without its cache (11 bytes a pixel); false, with
/// `whyNot`, for a file of another kind or with any damage, the data after
/// the last row included, which the image library then judges.
bool DecodeJpegWhole(std::string_view jpeg, TDibBitmap& out,
                     std::string& whyNot);

/// Whether LoadImageFile reads plain JPEG files with DecodeJpegWhole (on
/// unless a test compares it with the image library's decoder).
void SetJpegFastPathEnabled(bool enabled);
bool JpegFastPathEnabled();

/// The whole picture decoded at 1/`denominator` of its size (1, 2, 4 or
/// 8) by the decoder's own scaling, for a preview; false when it cannot
/// be decoded.
bool DecodeJpegReduced(std::string_view jpeg, int denominator,
                       TDibBitmap& out);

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
