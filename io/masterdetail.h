#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile.h"
#include "jpegpatch.h"
#include "magicksetup.h"
#include "master.h"

namespace imageio {

class TMasterImage {
 public:
  TMasterKind kind;
  /// The decoded picture, upright, at its own depth and colour space.
  std::optional<Magick::Image> pixels;
  /// The JPEG file as read, and its EXIF orientation (1 = upright).
  std::string jpegBytes;
  int orientation = 1;
  /// A grey or CMYK profile, which the 8-bit colour metadata does not keep.
  std::string icc;
  /// A TIFF of several pages, or a GIF or WebP animation, as read, for a
  /// save in its own format to write its other pages or frames again;
  /// empty otherwise.
  std::string pagesFile;
  /// A palette picture (GIF, palette PNG, ...) of at most 256 colours.
  bool palette = false;
};

namespace detail {

/// Attaches a profile as it is (Magick++'s own setter would convert the
/// pixels when given a colour profile); nothing for empty data. False
/// when the image library refused it.
bool AttachProfileAsIs(Magick::Image& image, const char* name,
                       const std::string& data);

/// The master of a picture the image library decoded (upright, before any
/// conversion to 8-bit colour). `fileBytes` is the file as read,
/// `orientation` the EXIF orientation loading turned it from.
std::shared_ptr<TMasterImage> CaptureMaster(const Magick::Image& decoded,
                                                  const std::string& coder,
                                                  std::string_view fileBytes,
                                                  int orientation);

/// The master of an upright 8-bit JPEG read in parts: its file's bytes.
std::shared_ptr<TMasterImage> JpegMaster(std::string_view fileBytes, bool grey);

/// The master of a PNG the fast reader took: 8-bit colour or grey.
std::shared_ptr<TMasterImage> PlainMaster(const std::string& coder,
                                                bool grey,
                                                const std::string& icc = {});

/// What a patched JPEG does with the markers it copies from its file, and
/// whether the save was such a patch.
struct TJpegCopy {
  TMarkerEdit editMarker;  ///< see PatchJpeg
  bool patched = false;
};

/// Encodes `picture` from the master when it adds something for `format`.
/// `configure` attaches the caller's metadata and sets the writer up for
/// the format as a plain save would. Returns true with `out` filled, or
/// false for a plain 8-bit save, with `jpegQuality` set to the quality
/// that save is to use. Notes go to `options.notes`. A JPEG patched from
/// its file copies the file's markers through `jpegCopy` and sets its
/// `patched`. Throws on encoder failures.
bool EncodeFromMaster(const TMasterImage& master, const TDibBitmap& picture,
                      const TSaveOptions& options, TSaveFormat format,
                      bool withMetadata,
                      const std::function<void(Magick::Image&)>& configure,
                      Magick::Blob& out, int& jpegQuality,
                      TJpegCopy* jpegCopy = nullptr);

/// The master's deeper picture (16 bits a sample, RGB, the top row first,
/// transparency shown on white) with the pixels where `picture` differs
/// from the picture as loaded replaced, for a writer that takes samples.
/// False when the master holds nothing deeper than 8 bits (or CMYK), or
/// the picture as loaded does not fit.
bool DeepSamples(const TMasterImage& master, const TDibBitmap& picture,
                 const TSaveOptions& options, std::vector<std::uint16_t>& rgb);

/// A save format's name for notes ("PNG", "JPEG 2000").
const char* FormatName(TSaveFormat format);

/// The sampling factors as the image library takes them ("2x2,1x1,1x1"),
/// "" for AsLoaded.
std::string SamplingFactors(TChroma chroma);

/// Whether a WebP save is lossless (TSaveOptions::lossless).
bool WebpLossless(const TSaveOptions& options);

/// The quality a save uses where the user chose none: a JPEG master's
/// estimated quality, else 92.
int DefaultQuality(const TSaveOptions& options);

}  // namespace detail
}  // namespace imageio
