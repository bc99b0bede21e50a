#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dibbitmap.h"
#include "master.h"

/// Image files: reading any raster picture into a 24-bit colour bitmap and
/// writing a bitmap in one of the save formats.
///
/// Reading
///  - Only raster formats are read. The file's bytes are read here, the
///    format is recognised from its signature (Targa and wireless bitmap have
///    none and are recognised from the extension plus a plausible header) and
///    handed to that one decoder. Text, script and vector content (SVG, MVG,
///    MSL, TXT, PostScript, PDF, ...) is refused whatever the extension says;
///    an allow-list policy installed in the image library refuses every other
///    coder and every external delegate as a second line of defence.
///  - The file is opened without blocking and must be a regular file: a FIFO,
///    a device or a socket is refused before anything is read from it.
///  - Before decoding, the picture's size is read from its header; pictures
///    wider or taller than `kMaxSide` or larger than the caller's pixel
///    limit (`TLoadOptions::maxPixels`, at most `kMaxPixels`) are refused, and
///    so is a file too short to hold the size its header declares (see
///    `detail::MinimumFileBytes`), so that a few crafted bytes cannot make
///    the decoder claim gigabytes. The image library's own memory, map and
///    disk limits are set as well.
///  - A PNG's chunks are walked before any decoder sees it (pngchunks.h):
///    compressed text or a colour profile inflating beyond 8 MiB (16 MiB
///    for all of them) is left out and noted in `conversions`; a file
///    without its header chunk first, or with a second one, is refused; the
///    image data is followed to the end of its compressed stream (every
///    row, interlaced or not, with a known filter byte, and the stream's
///    checksum), before decoding for large pictures and beside it for the
///    others. PNG pictures inside icons are judged the same way.
///  - Compressed TIFF is judged by the strip data its directory points to,
///    against the best ratio its compression reaches (PackBits 64:1, LZW
///    about 1,400:1, deflate 1,032:1).
///  - Running out of memory while reading is reported as such, with the
///    file's name.
///  - Only the first frame of a multi-frame file (GIF, TIFF, DCX, ICO, ...)
///    is read. The pages of a TIFF or DCX and the frames of a GIF, APNG or
///    WebP animation are counted beforehand without decoding, and more
///    than one is noted in `conversions` ("only the first of 3 pages is
///    edited"); a TIFF saved as TIFF with the master keeps its other pages,
///    and any other save with the master says what it dropped.
///  - HEIC and AVIF are recognised by their ftyp brands and judged by the
///    largest picture size (ispe) they declare; their YCbCr is turned into
///    RGB at the decoder's precision, which is no conversion to note.
///  - The result is always 24-bit colour and upright: an EXIF orientation is
///    applied to the pixels and reset to 1 in the returned metadata. Grey,
///    palette, CMYK, more than 8 bits per channel and alpha are converted;
///    every conversion that changes what the file held is listed in
///    `TLoadedImage::conversions`. Alpha is flattened onto white.
///  - A file that decodes only with a "corrupt image" warning (a truncated
///    JPEG, for example) is refused: a damaged picture is never shown as a
///    successful load. The one exception is the harmless JPEG warning about
///    extraneous bytes before a marker, which many cameras produce. Other
///    warnings (unknown TIFF tags and the like) are ignored.
///
/// Writing
///  - The format comes from the file name's extension, or from an explicit
///    `TSaveFormat`. `.bmp` writes a Windows bitmap (version 3 header); the
///    OS/2 bitmap (version 1 header) is written only when `TSaveFormat::Os2Bmp`
///    is passed, which is what the save dialog's "OS/2 bitmap" type does.
///    `.pxm` and `.ppm` write a binary portable pixmap (P6), `.pgm` a binary
///    greymap (P5) and `.pbm` a binary bitmap (P4, reduced to black and
///    white). `.webp` writes WebP; `.heic`/`.heif`/`.hif` and `.avif`
///    write HEIC and AVIF (lossy; 10 bits from a deeper master, else 8)
///    through libheif.
///  - The picture is encoded in memory (a PNG saved in rows, SavePngPart,
///    as it is compressed), written to a new temporary file
///    beside the target and renamed over the target only when everything
///    succeeded, so a failed save never damages an existing file. The
///    temporary file is recorded while it exists, so that a program ended
///    by a signal can remove it (savecleanup.h). A symbolic
///    link as target is followed: the file it points to is replaced. The
///    replacement is a new file: it keeps the old one's permission bits, but
///    hard links to the old file keep the old contents.
///  - A target that exists and is not a regular file (folder, device, FIFO,
///    socket) is refused and left alone, and so is one the user may not
///    write or that nobody may write (mode 0444), as an editor refuses it.
///  - Metadata given to `SaveImageFile` (ICC profile, EXIF, XMP, IPTC, the
///    resolution, a PNG's own text) is written where the format holds it,
///    with the EXIF orientation set to 1: JPEG, PNG and TIFF keep all of
///    it (a TIFF's EXIF and IPTC written through Exiv2, PNG text only in a
///    PNG), WebP, HEIC and AVIF all but IPTC; the other formats none. What
///    is left out is named in TSaveOptions::notes.
///  - A palette picture (GIF, palette PNG) saved as GIF or PNG keeps its
///    colours: the fill is set to the nearest of them. A save that reduces
///    the colours (PGM, PBM, GIF) says so. A linear-light PNG keeps its
///    values and gamma; the fill is written back in linear light.
///  - Previews of the picture in that metadata show it before the change:
///    an EXIF thumbnail is made again from the saved picture (or removed
///    where it cannot be) wherever EXIF is written, an XMP thumbnail is
///    removed, and a JPEG's MPF preview pictures after its end are
///    dropped (previews.h); other bytes after a loaded JPEG's end follow
///    a saved JPEG's end as they were, and are said to be lost in another
///    format. Each is said in TSaveOptions::notes.
///  - JPEG is written at quality 92 with full-resolution colour unless
///    TSaveOptions choose a quality and chroma sampling; WebP lossy at the
///    same quality, or losslessly (TSaveOptions::lossless); TIFF with
///    LZW compression; JPEG 2000 losslessly. PNG is written as 8-bit RGB
///    with the "sub" filter, deflated in bands on all cores by ISA-L's
///    igzip at level 1 (pngfast.h); for a photograph about three times
///    faster than zlib's fastest run-length deflate, into a smaller file.
///  - Plain 8-bit RGB and grey PNG files are read by a faster decoder
///    (pngfast.h) with exactly the result of the general one; every other
///    PNG, every file that decoder finds fault with, and every file with
///    any damage the chunk walk or the stream check found (a wrong
///    checksum anywhere, chunks out of order, bytes after the end) is read
///    by the general one, so both give one verdict.
///  - Plain upright JPEG files (8-bit grey or YCbCr, no EXIF turn) are
///    decoded by libjpeg-turbo (jpegpatch.h) with exactly the general
///    decoder's pixels; any damage is left to the general one.
///
/// Every failure is a `TImageFileError` whose message names the file and the
/// reason and can be shown to a user as it is. All functions may be called
/// from any thread.
namespace imageio {

/// Largest picture side and area accepted when reading: `kMaxPixels` is the
/// ceiling a caller may raise the limit to, `kDefaultMaxPixels` the limit
/// unless asked otherwise. A picture takes about 11 bytes a pixel while it
/// is read (the library's 16-bit cache and our 24-bit bitmap), so the
/// default keeps a load near 1 GB while taking every camera's photographs.
inline constexpr int kMaxSide = 65535;
inline constexpr long long kMaxPixels = 250'000'000;
inline constexpr long long kDefaultMaxPixels = 100'000'000;

struct TLoadOptions {
  /// Pictures with more pixels are refused before decoding; clamped to
  /// 1 .. kMaxPixels.
  long long maxPixels = kDefaultMaxPixels;
};

/// Raw metadata blobs, each empty when absent. `icc` is an ICC profile,
/// `exif` the EXIF block as the image library keeps it (a TIFF structure,
/// possibly after "Exif\0\0"), `xmp` the XMP packet, `iptc` the IPTC records.
struct TImageMetadata {
  std::string icc, exif, xmp, iptc;
  /// The resolution the file recorded, in pixels per inch (or per
  /// centimetre); 0 where it recorded none.
  double resolutionX = 0, resolutionY = 0;
  bool perCentimetre = false;
  /// A PNG's text chunks (tEXt, zTXt, iTXt) other than the metadata above,
  /// each as its type and data: written again as they were into a PNG.
  std::vector<std::string> pngText;
  /// A PNG's colour chunks (gAMA, cHRM, sRGB) as loaded, the same way:
  /// written into a PNG whose writer wrote none of that kind.
  std::vector<std::string> pngColour;
};

struct TLoadedImage {
  TDibBitmap bitmap;  ///< always TPixelFormat::ie24RGB, upright
  TImageMetadata metadata;
  /// Human-readable notes on what was converted, e.g. "16 bits per channel
  /// reduced to 8", "alpha channel dropped (transparent areas made white)",
  /// "grey converted to colour", "CMYK converted to RGB",
  /// "rotated upright from EXIF orientation 6". Empty when nothing was.
  std::vector<std::string> conversions;
  std::string format;  ///< the decoder that read it, e.g. "PNG"
  /// The file as it was, for a save that keeps what `bitmap` cannot hold
  /// (master.h); pass it in TSaveOptions with `bitmap` as loaded (unedited).
  std::shared_ptr<const TMasterImage> master;
};

class TImageFileError : public std::runtime_error {
 public:
  TImageFileError(const std::string& message, std::string path,
                  std::string reason)
      : std::runtime_error(message),
        path_(std::move(path)),
        reason_(std::move(reason)) {}
  const std::string& path() const { return path_; }
  /// The reason alone, without the file name.
  const std::string& reason() const { return reason_; }

 private:
  std::string path_, reason_;
};

/// A JPEG photograph opened to be read and saved in parts: a small edit of
/// a large photograph then decodes, and writes again, only what it
/// touches, at a cost that follows the edit rather than the picture. The
/// pixels of a part are exactly those LoadImageFile gives there, and a
/// part saved gives the file a whole save gives (jpegpatch.h), byte for
/// byte but for an EXIF thumbnail, which is made from a reduced decode.
struct TJpegReadAhead;
struct TJpegFile {
  int width = 0, height = 0;  ///< the whole picture
  TImageMetadata metadata;    ///< as LoadImageFile hands it out
  std::vector<std::string> conversions;  ///< as LoadImageFile says them
  std::shared_ptr<const TMasterImage> master;  ///< holds the file's bytes
  /// What ReadAheadForSave started.
  std::shared_ptr<TJpegReadAhead> readAhead;
};

/// Opens `path` for work in parts: only an upright (no EXIF turn) 8-bit
/// grey or YCbCr JPEG is; anything else gives nullopt, to be read whole
/// with LoadImageFile. The loader's checks are made (a regular file, its
/// size judged before anything is decoded) and fail as there.
std::optional<TJpegFile> OpenJpegForParts(const std::string& path,
                                          const TLoadOptions& options = {});

/// The rectangle (`x`, `y`, `w`, `h`; rows from the top) of the picture.
/// Throws TImageFileError when its data cannot be read there.
TDibBitmap ReadJpegPart(const std::string& path, const TJpegFile& file, int x,
                        int y, int w, int h);

/// Starts reading what a save in parts needs of the whole file (its
/// coefficients, about 3 bytes a pixel) on a thread of its own, so that
/// the save finds it done: call it once the part is read, before the work
/// on it. A save without it reads them itself. Nothing is read ahead
/// for a file whose save passes its coefficients on in rows (a sequential
/// JPEG with standard tables, as cameras write them): that save holds a few
/// rows of them at a time.
void ReadAheadForSave(TJpegFile& file);

/// Saves into `path` (a JPEG name) the opened file with `part` (its pixels
/// at (`x`, `y`)) written in, where it differs from `loadedPart` (the
/// pixels as read, at (`loadedX`, `loadedY`)); the part must hold every
/// whole block the change touches (read it on the block grid). Like
/// SaveImageFile with the master for a JPEG: only the touched blocks are
/// coded again, the markers copied (with `metadata` given), previews made
/// again, what follows the picture's end kept, notes given in `options`.
/// False, with nothing written, where that cannot be done (another format,
/// a chosen quality or sampling, damaged data): save the whole picture.
bool SaveJpegPart(const std::string& path, const TJpegFile& file,
                  const TDibBitmap& part, int x, int y,
                  const TDibBitmap& loadedPart, int loadedX, int loadedY,
                  const TImageMetadata* metadata, const TSaveOptions& options);

/// Sets up the image library (security policy and resource limits). Every
/// function below calls it; a program may call it early, before it starts
/// threads, because the set-up briefly changes an environment variable.
void InitializeImageLibrary();

TLoadedImage LoadImageFile(const std::string& path,
                           const TLoadOptions& options = {});

enum class TSaveFormat {
  Auto,  ///< by the file name's extension
  Jpeg,
  Gif,
  Tiff,
  Pcx,
  Png,
  Bmp,
  Os2Bmp,
  Tga,
  Pxm,
  Ppm,
  Pgm,
  Pbm,
  Jp2,
  J2k,
  Dcx,
  Webp,
  Heic,  ///< HEVC in HEIF, as phones save
  Avif   ///< AV1 in HEIF
};

struct TFileType {
  std::string description;
  std::vector<std::string> extensions;  ///< lower case, without the dot
  TSaveFormat format;
};

/// The save types in the save dialog's order (HEIC and AVIF only where
/// this copy of the image library can write them); the first extension of
/// each is the one to append to a name that has none.
const std::vector<TFileType>& SaveFileTypes();

/// One entry per format this build really reads (format = Auto), in the
/// open dialog's order.
std::vector<TFileType> ReadFileTypes();

/// The save format for a file name's extension (case does not matter).
/// Throws TImageFileError for a missing or unknown extension, and for one
/// of a format this copy of the image library cannot write.
TSaveFormat SaveFormatForPath(const std::string& path);

/// Writes a 24-bit colour picture. Throws TImageFileError on any failure; the
/// file at `path`, if there was one, is then unchanged.
void SaveImageFile(const std::string& path, const TDibBitmap& picture,
                   const TImageMetadata* metadata = nullptr,
                   TSaveFormat format = TSaveFormat::Auto);

/// The same, written from the loaded file's master when `options` carry
/// one (master.h): depth, transparency, grey and CMYK kept, a JPEG patched
/// where it changed, and what the format cannot keep said in the notes.
void SaveImageFile(const std::string& path, const TDibBitmap& picture,
                   const TImageMetadata* metadata, TSaveFormat format,
                   const TSaveOptions& options);

namespace detail {
struct TPngRowsLayout;
struct TPngCheckpoints;
}

/// A plain PNG (8-bit RGB, not interlaced, the kind the fast decoder
/// takes) opened to be read and saved in rows: a small edit of a large
/// picture then decodes the rows down to the edit and, to save, decodes
/// the file again row by row, puts the edit in and compresses each row as
/// it passes, never holding the picture whole nor its compressed file.
/// The pixels of a part are exactly those LoadImageFile gives there, and a
/// part saved gives the file SaveImageFile gives for the whole picture with
/// the part put in, byte for byte.
struct TPngRowsFile {
  std::string path;
  int width = 0, height = 0;  ///< the whole picture
  TImageMetadata metadata;    ///< as LoadImageFile hands it out
  std::vector<std::string> conversions;  ///< as LoadImageFile says them
  std::shared_ptr<const TMasterImage> master;  ///< as LoadImageFile's
  std::shared_ptr<const detail::TPngRowsLayout> layout;
  /// Left by ReadPngPart where the save's bands start, for the save.
  std::shared_ptr<detail::TPngCheckpoints> checkpoints;
};

/// Opens `path` for work in rows, reading its chunks but not its image
/// data: only a PNG the fast decoder reads, well formed throughout,
/// without chunks the loader leaves out, is; anything else gives nullopt,
/// to be read whole with LoadImageFile (which also refuses, in its words,
/// what is too large or damaged).
std::optional<TPngRowsFile> OpenPngForRows(const std::string& path,
                                           const TLoadOptions& options = {});

/// The rectangle (`x`, `y`, `w`, `h`; rows from the top) of the picture:
/// the rows down to its last are decoded (and on to where the save's last
/// band starts, so that its bands can be read at once). Throws
/// TImageFileError when the data cannot be read there.
TDibBitmap ReadPngPart(const TPngRowsFile& file, int x, int y, int w, int h);

/// Saves into `path`, as a PNG, the opened file with `part` (its pixels at
/// (`x`, `y`)) written in: what SaveImageFile writes for the whole picture
/// with `metadata` and `options` (the file's master, notes), byte for byte.
/// False, with nothing written, where that cannot be done (another format,
/// an EXIF thumbnail to make again from the whole picture, a file damaged
/// anywhere, or changed since it was opened): save the whole picture,
/// which a whole read then tells of.
bool SavePngPart(const std::string& path, TSaveFormat format,
                 const TPngRowsFile& file, const TDibBitmap& part, int x, int y,
                 const TImageMetadata* metadata, const TSaveOptions& options);

/// Throws the TImageFileError a save to `path` would end with because of the
/// target itself (not a regular file, read-only), so that a long job can be
/// refused before it starts. Does nothing when the target does not exist.
void CheckSaveTarget(const std::string& path);

/// Reads any readable image as a selection mask of the given size: ie8g,
/// 255 where the file's pixel is non-zero in any colour channel, 0 elsewhere;
/// alpha is ignored. The EXIF orientation is applied as for pictures.
/// Throws TImageFileError when the size differs ("the mask is W x H but the
/// picture is W x H").
TDibBitmap LoadSelectionMask(const std::string& path, int width, int height);

/// The part of a selection mask (as LoadSelectionMask reads it) around what
/// it selects: the box of its selected pixels widened by `margin` within
/// the picture, its corner at (`x`, `y`) of the mask; nothing outside it is
/// selected. A PNG mask is decoded a row at a time, never held whole.
struct TMaskPart {
  TDibBitmap mask;
  int x = 0, y = 0;
};
TMaskPart LoadSelectionMaskPart(const std::string& path, int width, int height,
                                int margin);

}  // namespace imageio
