#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dibbitmap.h"

/// The loaded file kept as it was, beside the 8-bit colour working picture.
///
/// The engine works on 8-bit colour; a file may hold more: 16 bits per
/// channel, transparency, one grey channel, CMYK, or (JPEG) coefficients that
/// decoding and encoding again would degrade. The master keeps what the
/// working picture cannot, and a save made with it writes the file at its
/// own depth, channels and colour space with only the changed pixels
/// replaced (those where the picture differs from the picture as loaded):
///  - every other pixel is written bit for bit as it was read;
///  - the fill is expanded to the file's depth (v * 257 at 16 bits);
///  - grey stays one channel (a grey picture's fill is grey);
///  - a pixel copied whole from a donor (see TSaveOptions::donors) is the
///    file's donor pixel, every bit of it;
///  - transparency elsewhere inside the change continues that of its
///    surroundings, and the colour there is the fill's as seen on white
///    (transparent parts are shown on white when loading);
///  - CMYK: the fill is converted from RGB by the image library's
///    conversion, the inverse of the one loading made, and the file's
///    profile is kept with the file;
///  - a JPEG saved as JPEG keeps the DCT coefficients of every block the
///    change does not touch (jpegpatch.h); one that cannot be patched
///    (CMYK, damaged data) is encoded whole at the quality estimated from
///    its tables, with its sampling and progression.
/// What a target format cannot hold (16 bits in a JPEG, transparency in a
/// bitmap, CMYK in a PNG) is converted and said in a note.
///
/// Pixels are held only where the 8-bit picture does not already say them
/// all: 8-bit colour without alpha holds none, an 8-bit grey picture only
/// the fact that it is grey, a JPEG its file's bytes.
namespace imageio {

class TMasterImage;

/// What a master holds, for notes and tests.
struct TMasterKind {
  int depth = 8;  ///< bits per channel of the file
  bool grey = false, alpha = false, cmyk = false;
  /// Linear light (a PNG's gamma 1.0): the working picture holds it in
  /// sRGB, the file its own values.
  bool linear = false;
  bool jpeg = false;      ///< the JPEG file's bytes are kept for a patch
  bool pixels = false;    ///< the decoded picture is kept at its own depth
  std::string coder;      ///< the decoder that read it, e.g. "PNG"
  /// A JPEG's quality (1..100) estimated from its quantisation tables; 0
  /// when unknown or not a JPEG.
  int quality = 0;
  bool lossless = false;  ///< a WebP file coded losslessly
  /// Pages (TIFF, multipage PCX) or frames of an animation (GIF, APNG,
  /// WebP) in the file, of which only the first was loaded.
  unsigned long long frames = 1;
  bool animation = false;
};

TMasterKind DescribeMaster(const TMasterImage& master);

/// JPEG chroma subsampling: colour at half the width and height (4:2:0),
/// half the width (4:2:2) or full resolution (4:4:4).
enum class TChroma { AsLoaded, S420, S422, S444 };

/// How a picture is saved beyond its format.
struct TSaveOptions {
  /// The master of the loaded file and the 8-bit picture as it was loaded
  /// (never an edited copy): with both, the file is written from the master
  /// (see above). Without them, or when the picture's size differs from
  /// theirs, the picture is written as 8-bit colour.
  std::shared_ptr<const TMasterImage> master;
  const TDibBitmap* asLoaded = nullptr;
  /// With `asLoadedPart`, `asLoaded` holds the loaded pixels of a part of
  /// the picture only, its top-left corner at (`asLoadedX`, `asLoadedY`),
  /// and nothing outside that part changed: an edit of a small area keeps
  /// a copy of that area, not of the whole picture.
  bool asLoadedPart = false;
  int asLoadedX = 0;
  int asLoadedY = 0;
  /// Optional: for each pixel (row by row from the top) the pixel it was
  /// copied from, -1 for none, as the inpainting's donor planes say. Where
  /// the picture's pixel equals the loaded one at its donor, the file's own
  /// donor pixel (every bit, transparency included) is written; elsewhere
  /// the fill as described above. Needs as many entries as pixels, or,
  /// with `donorsWidth` set, holds those of a part only: the rectangle
  /// `donorsWidth` wide (and donors->size() / donorsWidth high) whose
  /// top-left corner is (`donorsX`, `donorsY`), the pixels outside it
  /// copied from none. A small edit of a large picture then needs no map
  /// of the whole.
  const std::vector<std::int32_t>* donors = nullptr;
  int donorsX = 0;
  int donorsY = 0;
  int donorsWidth = 0;
  /// The caller is done with `master` once this save returns, and holds
  /// it nowhere else (`master` is its only reference): the save may write
  /// the change into the master's own deep picture instead of a copy of
  /// it, so that a 16-bit picture is not held twice. The master keeps no
  /// deep picture after such a save; a later save from it fails.
  bool masterSpent = false;
  /// JPEG and lossy WebP quality 1..100 chosen by the user; a JPEG is
  /// then encoded whole at it. Unset: a JPEG master is patched (or, when
  /// it cannot be, encoded at the quality estimated from its tables); other
  /// pictures are written at that estimate where the master is a JPEG,
  /// else at 92.
  std::optional<int> quality;
  /// JPEG colour sampling. Anything but AsLoaded encodes the whole
  /// picture with it. AsLoaded keeps a JPEG master's own sampling; without
  /// one the library's choice stands (full-resolution colour at quality 90
  /// and above, 4:2:0 below).
  TChroma chroma = TChroma::AsLoaded;
  /// WebP: lossless or lossy at `quality`. Unset: lossless when the
  /// master is a lossless WebP, lossy otherwise.
  std::optional<bool> lossless;
  /// Receives one line for each thing the save had to change or could not
  /// keep ("16 bits per channel reduced to 8: JPEG holds 8"); may be null.
  std::vector<std::string>* notes = nullptr;
};

}  // namespace imageio
