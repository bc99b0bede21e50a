#include "imagefile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <new>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "formatsniff.h"
#include "pngchunks.h"
#include "selection.h"
#include "savecleanup.h"
#include "safefile.h"
#include "streamcheck.h"
#include "magicksetup.h"
#include "masterdetail.h"
#include "metadatafix.h"
#include "pngfast.h"
#include "pngstream.h"
#include "heiffile.h"
#include "palette.h"
#include "previews.h"
#include "exivmetadata.h"

namespace imageio {
namespace {

namespace fs = std::filesystem;

// Larger files are refused before they are read into memory: no picture
// within the size limits needs more, even uncompressed at 16 bits a channel.
constexpr unsigned long long kMaxFileBytes = 4ull << 30;

[[noreturn]] void FailLoad(const std::string& path, const std::string& reason) {
  throw TImageFileError("Cannot load \"" + path + "\": " + reason + ".", path,
                        reason);
}

[[noreturn]] void FailSave(const std::string& path, const std::string& reason) {
  throw TImageFileError("Cannot save \"" + path + "\": " + reason + ".", path,
                        reason);
}

/// The library set-up can fail only in a broken installation; the user
/// still learns which file was not loaded or saved.
void SetUpLibrary(const std::string& path, bool saving) {
  try {
    detail::EnsureMagick();
  } catch (const std::exception& error) {
    const std::string reason =
        std::string("the image library could not be set up (") + error.what() +
        ")";
    if (saving) FailSave(path, reason);
    FailLoad(path, reason);
  }
}

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

std::string ProfileText(const Magick::Image& image, const char* name) {
  const Magick::Blob blob = image.profile(name);
  if (blob.length() == 0) return {};
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

/// Attaches a profile as it is, or says why not.
void AttachProfile(Magick::Image& image, const char* name,
                   const std::string& data) {
  if (!detail::AttachProfileAsIs(image, name, data))
    throw std::runtime_error(std::string("the ") + name +
                             " metadata could not be attached");
}

// --- Reading -----------------------------------------------------------------

/// The whole file in memory, so that the format is judged from the very bytes
/// the decoder gets and the decoder never opens a path itself.
Magick::Blob ReadFileBytes(const std::string& path) {
  std::size_t size = 0;
  int fd = -1;
  try {
    // Refuses FIFOs and devices before anything is read from them.
    fd = OpenRegularFile(path, size);
  } catch (const TFileRefused& refused) {
    FailLoad(path, refused.what());
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (size == 0) FailLoad(path, "the file is empty");
  if (static_cast<unsigned long long>(size) > kMaxFileBytes)
    FailLoad(path, "the file is larger than 4 GiB");
  char* data = new char[size];
  Magick::Blob blob;
  blob.updateNoCopy(data, size, Magick::Blob::NewAllocator);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailLoad(path, "reading it failed (" + ErrnoText(errno) + ")");
    if (got == 0) FailLoad(path, "the file shrank while it was read");
    done += std::size_t(got);
  }
  return blob;
}

std::string Thousands(unsigned long long n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

/// What a decode may take on: the pixel ceiling, and for a mask the size it
/// must have.
struct TDecodeLimits {
  long long maxPixels = kDefaultMaxPixels;
  int expectedWidth = -1, expectedHeight = -1;
  /// For a PNG: damage the chunk walk found, to word a decoder's failure.
  std::string fault;
  /// For a PNG small enough that the size checks do not follow its image
  /// data: that check, made beside the decoding ("" when the data is
  /// whole).
  std::shared_future<std::string> streamCheck;
};

// Pictures up to this size are never refused for their file being short:
// decoding them costs little, and very flat pictures legitimately compress
// beyond the usual ratios.
constexpr unsigned long long kCoverageFloorPixels = 16'000'000;

/// ": " and the damage the chunk walk found, or "".
std::string Fault(const TDecodeLimits& limits) {
  if (limits.fault.empty() && limits.streamCheck.valid() &&
      !limits.streamCheck.get().empty())
    return ": " + limits.streamCheck.get();
  return limits.fault.empty() ? std::string() : ": " + limits.fault;
}

/// Judges a size read from a header, before any pixel is decoded.
void JudgeSize(const std::string& path, std::string_view bytes,
               const std::string& coder, unsigned long long width,
               unsigned long long height, const TDecodeLimits& limits) {
  const unsigned long long maxPixels =
      (unsigned long long)std::clamp<long long>(limits.maxPixels, 1,
                                                kMaxPixels);
  if (width > (unsigned long long)kMaxSide ||
      height > (unsigned long long)kMaxSide || width * height > maxPixels)
    FailLoad(path, "the picture is " + std::to_string(width) + " x " +
                       std::to_string(height) +
                       " pixels, more than this program reads (at most "
                       "65,535 pixels a side and " +
                       Thousands((maxPixels + 500'000) / 1'000'000) +
                       " megapixels)");
  // Either way round: an EXIF orientation may still turn the picture.
  const auto ew = (unsigned long long)limits.expectedWidth,
             eh = (unsigned long long)limits.expectedHeight;
  if (limits.expectedWidth >= 0 && !(width == ew && height == eh) &&
      !(width == eh && height == ew))
    FailLoad(path, "the mask is " + std::to_string(width) + " x " +
                       std::to_string(height) + " but the picture is " +
                       std::to_string(limits.expectedWidth) + " x " +
                       std::to_string(limits.expectedHeight));
  if (width * height <= kCoverageFloorPixels) return;
  const unsigned long long needed =
      detail::MinimumFileBytes(bytes, coder, width, height);
  if (bytes.size() < needed)
    FailLoad(path, "the file is " + Thousands(bytes.size()) +
                       " bytes, too small for the " + std::to_string(width) +
                       " x " + std::to_string(height) +
                       " picture its header declares (that needs at least " +
                       Thousands(needed) +
                       " bytes); it is damaged or was made to mislead");
  // A file long enough may still be cut short; for the formats whose data
  // can be followed cheaply, find out before the decoder allocates it all.
  std::string incomplete;
  if (coder == "PNG") incomplete = detail::PngDataIncomplete(bytes);
  if (coder == "JPEG") incomplete = detail::JpegDataIncomplete(bytes);
  if (!incomplete.empty())
    FailLoad(path, "the file is damaged or incomplete: " + incomplete);
}

/// An icon or cursor may hold PNG pictures, which its decoder hands to the
/// PNG decoder whole: each is judged as a PNG file would be, before even
/// the header read, which would inflate its text already.
void JudgeIconPngs(const std::string& path, std::string_view bytes,
                   const TDecodeLimits& limits) {
  using namespace std::string_view_literals;
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | std::uint8_t(bytes[at + std::size_t(k)]);
    return v;
  };
  const std::size_t count =
      std::uint8_t(bytes[4]) | std::size_t(std::uint8_t(bytes[5])) << 8;
  TDecodeLimits each;
  each.maxPixels = limits.maxPixels;
  for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::size_t size = le32(entry + 8), offset = le32(entry + 12);
    if (offset >= bytes.size()) continue;
    const std::string_view png =
        bytes.substr(offset, std::min(size, bytes.size() - offset));
    if (png.substr(0, 8) != "\x89PNG\r\n\x1A\n"sv) continue;
    const detail::TPngChunkScan scan = detail::ScanPngChunks(png);
    if (!scan.refusal.empty())
      FailLoad(path, "the PNG picture inside it is damaged: " + scan.refusal);
    if (!scan.dropped.empty())
      FailLoad(path, "the PNG picture inside it holds " + scan.notes.front());
    unsigned long long width = 0, height = 0;
    if (detail::HeaderDimensions(png, "PNG", width, height))
      JudgeSize(path, png, "PNG", width, height, each);
  }
}

/// For a PNG, the chunk walk before any decoder sees the file: a file it
/// refuses ends here; compressed text and profiles too large to inflate
/// are left out of `blob`, with a note. Returns whether the file is
/// well formed throughout (see TPngChunkScan).
bool PreparePng(const std::string& path, Magick::Blob& blob,
                TDecodeLimits& limits, std::vector<std::string>& notes) {
  const std::string_view bytes(static_cast<const char*>(blob.data()),
                               blob.length());
  if (detail::RecogniseRasterCoder(bytes, detail::LowerExtension(path)) !=
      "PNG")
    return false;
  const detail::TPngChunkScan scan = detail::ScanPngChunks(bytes);
  if (!scan.refusal.empty())
    FailLoad(path, "it is damaged or not a PNG: " + scan.refusal);
  limits.fault = scan.fault;
  if (!scan.dropped.empty()) {
    const std::string kept = detail::WithoutDroppedChunks(bytes, scan);
    blob = Magick::Blob(kept.data(), kept.size());
    notes.insert(notes.end(), scan.notes.begin(), scan.notes.end());
  }
  // Neither decoder reads the end of the compressed stream and its
  // checksum once it has every row, so damage there, or a stream that
  // stops without its end, would pass as a good picture. Large pictures
  // have their stream followed before decoding (JudgeSize); smaller ones
  // have it followed here, on another thread, while they are decoded.
  unsigned long long width = 0, height = 0;
  const std::string_view kept(static_cast<const char*>(blob.data()),
                              blob.length());
  if (detail::HeaderDimensions(kept, "PNG", width, height) &&
      width * height <= kCoverageFloorPixels)
    limits.streamCheck = std::async(std::launch::async, [kept] {
                           return detail::PngDataIncomplete(kept);
                         }).share();
  return scan.wellFormed;
}

/// Refuses a PNG whose image data the check beside the decoding found
/// damaged or incomplete.
void JudgeStream(const std::string& path, const TDecodeLimits& limits) {
  if (limits.streamCheck.valid() && !limits.streamCheck.get().empty())
    FailLoad(path,
             "the file is damaged or incomplete: " + limits.streamCheck.get());
}

/// Refuses pictures above the size limits, and files too small for the size
/// they declare, before any pixel is decoded: from the header as read here
/// for the common formats, and for every format from a ping, which runs only
/// the header part of the one decoder chosen from the signature.
/// Returns the picture's declared pixel count.
unsigned long long CheckDimensions(const std::string& path,
                                   const Magick::Blob& blob,
                                   const std::string& coder,
                                   const TDecodeLimits& limits) {
  unsigned long long width = 0, height = 0;
  const std::string_view bytes(static_cast<const char*>(blob.data()),
                               blob.length());
  const bool known = detail::HeaderDimensions(bytes, coder, width, height);
  if (known) JudgeSize(path, bytes, coder, width, height, limits);
  // The library's PNM ping leaks a little memory per file; the header read
  // above is the whole of what it would tell, and a header it cannot read
  // is not handed to the library at all.
  // A HEIF file declares every picture's size in its boxes; one that does
  // not is not handed to the decoder.
  if ((coder == "HEIC" || coder == "AVIF") && !known)
    FailLoad(path, "it declares no picture size");
  if (coder == "PNM") {
    if (!known) FailLoad(path, "its header cannot be read");
    if (width == 0 || height == 0) FailLoad(path, "it holds no picture");
    return width * height;
  }

  Magick::Image probe;
  std::string warning;
  try {
    probe.magick(coder);
    probe.subImage(0);
    probe.subRange(1);
    probe.ping(blob);
  } catch (const Magick::Warning& w) {
    // The size is what matters here; the full read judges warnings.
    warning = detail::MagickReason(w);
  } catch (const std::exception& error) {
    FailLoad(path, "it cannot be read" + Fault(limits) + " (" +
                       detail::MagickReason(error) + ")");
  }
  width = probe.columns(), height = probe.rows();
  if (width == 0 || height == 0)
    FailLoad(path, warning.empty() ? "it holds no picture"
                                   : "it cannot be read" + Fault(limits) +
                                         " (" + warning + ")");
  JudgeSize(path, bytes, coder, width, height, limits);
  return width * height;
}

/// A read that ended with a warning still gave an image. Damage is not
/// passed off as a good picture: "corrupt image" warnings refuse the file,
/// except the JPEG note about extraneous bytes before a marker, which cameras
/// write into files that decode completely. Other warnings (unknown tags,
/// odd but readable profiles) leave the picture intact and are ignored.
void JudgeWarning(const std::string& path, const Magick::Warning& warning,
                  const Magick::Image& image, unsigned long long pixels,
                  const std::string& fault) {
  // Grey and palette pictures take more of the library's cache than colour
  // ones; above about 200 megapixels they no longer fit its limits, and the
  // library says only that nothing was loaded.
  if ((!image.isValid() || image.columns() == 0 || image.rows() == 0) &&
      pixels > 200'000'000)
    FailLoad(path, "no picture could be read from it: at " +
                       Thousands(pixels / 1'000'000) +
                       " megapixels it is beyond what the image library can "
                       "hold (" +
                       detail::MagickReason(warning) + ")");
  if (!image.isValid() || image.columns() == 0 || image.rows() == 0)
    FailLoad(path, "no picture could be read from it" + fault + " (" +
                       detail::MagickReason(warning) + ")");
  for (const Magick::Exception* e = &warning; e != nullptr; e = e->nested()) {
    if (dynamic_cast<const Magick::WarningCorruptImage*>(e) == nullptr)
      continue;
    const std::string reason = detail::MagickReason(*e);
    if (reason.find("extraneous bytes") != std::string::npos) continue;
    FailLoad(path, "the file is damaged or incomplete" + fault + " (" +
                       reason + ")");
  }
}

std::string OrientationNote(int orientation) {
  const bool mirrored = orientation == 2 || orientation == 4 ||
                        orientation == 5 || orientation == 7;
  return std::string(mirrored ? "mirrored and rotated" : "rotated") +
         " upright from EXIF orientation " + std::to_string(orientation);
}

struct TDecoded {
  Magick::Image image;
  std::string coder;
  std::vector<std::string> notes;
  int orientation = 1;  ///< the EXIF orientation it was turned from
};

/// Reads the first frame of a raster file, upright.
TDecoded Decode(const std::string& path, const Magick::Blob& blob,
                const TDecodeLimits& limits) {
  const std::string_view bytes(static_cast<const char*>(blob.data()),
                               blob.length());
  TDecoded result;
  result.coder =
      detail::RecogniseRasterCoder(bytes, detail::LowerExtension(path));
  if (result.coder.empty()) {
    const std::string kind = detail::DescribeRefusedContent(bytes);
    if (kind.empty()) FailLoad(path, "it is not an image this program reads");
    FailLoad(path, "it holds " + kind +
                       ", not a raster image; such content is refused for "
                       "safety");
  }
  if (result.coder == "ICO" || result.coder == "CUR")
    JudgeIconPngs(path, bytes, limits);
  const unsigned long long pixels =
      CheckDimensions(path, blob, result.coder, limits);

  Magick::Image& image = result.image;
  try {
    image.magick(result.coder);
    image.subImage(0);
    image.subRange(1);
    image.read(blob);
  } catch (const Magick::Warning& warning) {
    // A small file cut short (larger ones are checked before decoding)
    // leaves the decoder with no image and a warning that does not say
    // why; its data says.
    if (!image.isValid() || image.columns() == 0 || image.rows() == 0) {
      std::string incomplete;
      if (result.coder == "PNG") incomplete = detail::PngDataIncomplete(bytes);
      if (result.coder == "JPEG") incomplete = detail::JpegDataIncomplete(bytes);
      if (!incomplete.empty())
        FailLoad(path, "the file is damaged or incomplete: " + incomplete);
    }
    JudgeWarning(path, warning, image, pixels, Fault(limits));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    FailLoad(path, "it cannot be read" + Fault(limits) + " (" +
                       detail::MagickReason(error) + ")");
  }

  try {
    // HEIF codes colour as YCbCr, as JPEG does, and this library's decoder
    // hands it over so; turned into RGB here, at the decoder's precision,
    // it is no conversion to tell, and the master holds what the file shows.
    if ((result.coder == "HEIC" || result.coder == "AVIF") &&
        image.colorSpace() == MagickCore::YCbCrColorspace)
      image.colorSpace(MagickCore::sRGBColorspace);
    if (result.coder == "PNG" && ProfileText(image, "exif").empty())
      AttachProfile(image, "exif", detail::PngExifChunk(bytes));
    // The decoder reports orientation from a TIFF tag; JPEG, PNG and WebP
    // keep it in the EXIF block only.
    int orientation = int(image.orientation());
    if (orientation < 2 || orientation > 8)
      orientation = detail::ExifOrientation(ProfileText(image, "exif"));
    if (orientation >= 2 && orientation <= 8) {
      image.orientation(Magick::OrientationType(orientation));
      image.autoOrient();
      result.notes.push_back(OrientationNote(orientation));
      result.orientation = orientation;
    }
    image.orientation(Magick::TopLeftOrientation);
  } catch (const std::exception& error) {
    FailLoad(path, "its metadata could not be applied (" +
                       detail::MagickReason(error) + ")");
  }
  return result;
}

/// Brings the picture to 8-bit sRGB without alpha, noting each change.
void ConvertToRgb(Magick::Image& image, std::vector<std::string>& notes) {
  if (image.depth() > 8)
    notes.push_back(std::to_string(image.depth()) +
                    " bits per channel reduced to 8");
  switch (image.colorSpace()) {
    case MagickCore::UndefinedColorspace:
    case MagickCore::sRGBColorspace:
      break;
    case MagickCore::GRAYColorspace:
      // Grey is stored in all three channels already.
      notes.push_back("grey converted to colour");
      break;
    case MagickCore::CMYKColorspace:
      image.colorSpace(MagickCore::sRGBColorspace);
      notes.push_back("CMYK converted to RGB");
      break;
    case MagickCore::RGBColorspace:  // linear light
      image.colorSpace(MagickCore::sRGBColorspace);
      notes.push_back("linear light shown in sRGB");
      break;
    default: {
      const char* name = MagickCore::CommandOptionToMnemonic(
          MagickCore::MagickColorspaceOptions, image.colorSpace());
      image.colorSpace(MagickCore::sRGBColorspace);
      notes.push_back(std::string(name ? name : "Unknown") +
                      " colours converted to RGB");
    }
  }
  if (image.matte()) {
    // What shows through transparent parts is undefined; white is what
    // most viewers show and what a printed picture has.
    image.backgroundColor(Magick::Color("white"));
    image.alphaChannel(MagickCore::RemoveAlphaChannel);
    image.matte(false);
    notes.push_back("alpha channel dropped (transparent areas made white)");
  }
}

/// ConvertToRgb and ToBitmap for a decoded picture the master shares: a
/// band of rows at a time, each copied out of the picture and converted
/// alone (every step of the conversion works pixel by pixel), so that the
/// picture at its own depth is never copied whole.
TDibBitmap ToBitmapInBands(const Magick::Image& image,
                           std::vector<std::string>& notes) {
  const int width = int(image.columns()), height = int(image.rows());
  TDibBitmap bitmap(width, height, TPixelFormat::ie24RGB);
  constexpr int kBandRows = 64;
  for (int y = 0; y < height; y += kBandRows) {
    const int rows = std::min(kBandRows, height - y);
    // Excerpted, not cropped: a crop counts from the picture's place on
    // its page (a PNG's offset, a GIF frame's), an excerpt from its corner.
    const MagickCore::RectangleInfo part{std::size_t(width), std::size_t(rows), 0,
                                          ssize_t(y)};
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    MagickCore::Image* raw =
        MagickCore::ExcerptImage(image.constImage(), &part, exception);
    const std::string reason =
        exception->reason ? exception->reason : "out of memory";
    MagickCore::DestroyExceptionInfo(exception);
    if (raw == nullptr) throw std::runtime_error(reason);
    Magick::Image band(raw);  // owns raw from here
    std::vector<std::string> said;
    ConvertToRgb(band, said);
    if (y == 0) notes.insert(notes.end(), said.begin(), said.end());
    for (int r = 0; r < rows; ++r)
      band.write(0, r, std::size_t(width), 1, "BGR", Magick::CharPixel,
                 bitmap.GetScanLine(y + r));
  }
  return bitmap;
}

TDibBitmap ToBitmap(Magick::Image& image) {
  const int width = int(image.columns()), height = int(image.rows());
  TDibBitmap bitmap(width, height, TPixelFormat::ie24RGB);
  // Row by row straight into the bottom-up, padded rows.
  for (int y = 0; y < height; ++y)
    image.write(0, y, std::size_t(width), 1, "BGR", Magick::CharPixel,
                bitmap.GetScanLine(y));
  return bitmap;
}

// --- Writing -----------------------------------------------------------------

Magick::Image FromBitmap(const TDibBitmap& picture) {
  MagickCore::ImageInfo* info = MagickCore::AcquireImageInfo();
  MagickCore::Image* raw = MagickCore::AcquireImage(info);
  MagickCore::DestroyImageInfo(info);
  if (raw == nullptr) throw std::bad_alloc();
  Magick::Image image(raw);  // owns raw from here
  const std::size_t width = std::size_t(picture.GetWidth());
  auto fail = [&] {
    throw std::runtime_error(raw->exception.reason ? raw->exception.reason
                                                   : "out of memory");
  };
  if (!MagickCore::SetImageExtent(raw, width, std::size_t(picture.GetHeight())))
    fail();
  for (int y = 0; y < picture.GetHeight(); ++y)
    if (!MagickCore::ImportImagePixels(raw, 0, y, width, 1, "BGR",
                                       MagickCore::CharPixel,
                                       picture.GetScanLine(y)))
      fail();
  image.depth(8);
  image.orientation(Magick::TopLeftOrientation);
  return image;
}

void AttachMetadata(Magick::Image& image, const TImageMetadata& metadata) {
  if (metadata.resolutionX > 0 && metadata.resolutionY > 0) {
    image.modifyImage();
    MagickCore::Image* raw = image.image();
    raw->x_resolution = metadata.resolutionX;
    raw->y_resolution = metadata.resolutionY;
    raw->units = metadata.perCentimetre
                     ? MagickCore::PixelsPerCentimeterResolution
                     : MagickCore::PixelsPerInchResolution;
  }
  AttachProfile(image, "icc", metadata.icc);
  // The pixels are upright, whatever the caller's blobs still say.
  std::string exif = metadata.exif, xmp = metadata.xmp;
  // A PNG's eXIf chunk holds the bare TIFF block; the library's profile,
  // as a JPEG's APP1 segment, starts with the "Exif" header, without which
  // no reader finds the block in a JPEG.
  if (exif.compare(0, 4, std::string("II*\0", 4)) == 0 ||
      exif.compare(0, 4, std::string("MM\0*", 4)) == 0)
    exif.insert(0, std::string("Exif\0\0", 6));
  detail::ResetExifOrientation(exif);
  detail::ResetXmpOrientation(xmp);
  AttachProfile(image, "exif", exif);
  AttachProfile(image, "xmp", xmp);
  AttachProfile(image, "iptc", metadata.iptc);
}

/// What the writer is asked for beyond the format (TSaveOptions resolved).
struct TWriterChoice {
  int quality = 92;
  std::string sampling;  ///< JPEG sampling factors, "" for the library's
  bool lossless = false;  ///< WebP
  bool indexed = false;   ///< PNG: with a palette, as the loaded file
};

TWriterChoice ResolveChoice(const TSaveOptions& options) {
  TWriterChoice choice;
  choice.quality = std::clamp(
      options.quality.value_or(detail::DefaultQuality(options)), 1, 100);
  choice.sampling = detail::SamplingFactors(options.chroma);
  choice.lossless = detail::WebpLossless(options);
  return choice;
}

void ConfigureWriter(Magick::Image& image, TSaveFormat format,
                     const TWriterChoice& choice) {
  switch (format) {
    case TSaveFormat::Jpeg:
      image.magick("JPEG");
      // High quality by default; at 90 and above the library keeps
      // full-resolution colour unless a sampling is asked for.
      image.quality(std::size_t(choice.quality));
      if (!choice.sampling.empty())
        image.defineValue("jpeg", "sampling-factor", choice.sampling);
      break;
    case TSaveFormat::Webp:
      image.magick("WEBP");
      if (choice.lossless) {
        // Quality is the effort for lossless coding: the library's default.
        // Every visible pixel is kept; the colour under fully transparent
        // ones is not (this library's writer has no "exact" setting).
        image.defineValue("webp", "lossless", "true");
      } else {
        image.quality(std::size_t(choice.quality));
      }
      break;
    case TSaveFormat::Heic:
    case TSaveFormat::Avif:
      // Always lossy here: the library's writer has no lossless setting.
      image.magick(format == TSaveFormat::Heic ? "HEIC" : "AVIF");
      image.quality(std::size_t(choice.quality));
      break;
    case TSaveFormat::Gif:
      image.magick("GIF");
      break;
    case TSaveFormat::Tiff:
      image.magick("TIFF");
      image.compressType(MagickCore::LZWCompression);
      break;
    case TSaveFormat::Pcx:
      image.magick("PCX");
      break;
    case TSaveFormat::Dcx:
      image.magick("DCX");
      break;
    case TSaveFormat::Png:
      // Always 8-bit RGB, whatever the colours; tens digit = zlib level 1,
      // units digit 5 = adaptive filtering. A 12-megapixel photograph takes
      // about 0.8 s instead of 3.4 s at the default, for a 17 % larger file.
      image.magick(choice.indexed ? "PNG" : "PNG24");
      if (choice.indexed) image.defineValue("png", "color-type", "3");
      image.quality(15);
      break;
    case TSaveFormat::Bmp:
      image.magick("BMP3");  // Windows 3 header: what every reader takes
      break;
    case TSaveFormat::Os2Bmp:
      image.magick("BMP2");  // the 12-byte OS/2 1.x header
      break;
    case TSaveFormat::Tga:
      image.magick("TGA");
      break;
    case TSaveFormat::Pxm:
    case TSaveFormat::Ppm:
      image.magick("PPM");
      break;
    case TSaveFormat::Pgm:
      image.magick("PGM");
      break;
    case TSaveFormat::Pbm:
      image.magick("PBM");
      break;
    case TSaveFormat::Jp2:
      image.magick("JP2");
      break;
    case TSaveFormat::J2k:
      image.magick("J2K");
      break;
    case TSaveFormat::Auto:
      throw std::logic_error("format not resolved");
  }
}

/// Where a save really goes: a symbolic link is followed, so that saving
/// through a link updates the file it points to instead of replacing the link.
fs::path ResolveTarget(const std::string& path) {
  fs::path target(path);
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

/// Whether `target` (the resolved `path`) exists, with its status in `old`.
/// Renaming over a device or a FIFO would replace it (as root, even
/// /dev/null); a file the user may not write is refused as an editor does.
bool CheckTarget(const std::string& path, const fs::path& target,
                 struct stat& old) {
  if (stat(target.c_str(), &old) != 0) return false;
  if (S_ISDIR(old.st_mode)) FailSave(path, "it is a folder");
  if (!S_ISREG(old.st_mode))
    FailSave(path,
             "it exists and is not a regular file (a device, pipe or "
             "socket); it was left as it was");
  if ((old.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)
    FailSave(path, "the file is read-only (permission to write it is "
                   "denied)");
  return true;
}

/// Gives a producer of a file's bytes the function that writes them.
using TByteSink = std::function<void(const char* data, std::size_t size)>;

/// Writes what `produce` gives (to the function it is handed, in order) to
/// a new file beside the target and renames it over the target only once
/// everything is on disk; on any failure, a throw from `produce` included,
/// the temporary file is removed, the target is untouched, and the
/// exception passes on.
void WriteFileAtomically(const std::string& path,
                         const std::function<void(const TByteSink&)>& produce) {
  const fs::path target = ResolveTarget(path);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..")
    FailSave(path, "the name does not name a file");
  const fs::path dir =
      target.parent_path().empty() ? fs::path(".") : target.parent_path();

  struct stat old {};
  const bool replacing = CheckTarget(path, target, old);

  // The temporary name is the target's plus 14 bytes; a long target name
  // is shortened (on a character boundary) so that it fits the file
  // system's limit.
  long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = 255;
  std::string stem = name;
  const std::size_t room = nameMax > 14 ? std::size_t(nameMax - 14) : 1;
  if (stem.size() > room) {
    stem.resize(room);
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
      stem.pop_back();
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0x80))
      stem.pop_back();  // the lead byte of the character cut above
  }

  std::random_device random;
  fs::path temp;
  int fd = -1;
  // The temporary file is recorded for a signal handler to remove
  // (savecleanup.h) the moment it exists: the terminating signals wait
  // until it is.
  struct TRecorded {
    int slot = -1;
    ~TRecorded() { detail::ForgetTemporaryFile(slot); }
  } recorded;
  sigset_t terminating, previous;
  sigemptyset(&terminating);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaddset(&terminating, signal);
  int openError = 0;
  pthread_sigmask(SIG_BLOCK, &terminating, &previous);
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
    temp = dir / ("." + stem + "." + suffix + ".tmp");
    // A private file stays private while it is written: the temporary
    // file is never readable by more people than the file it replaces.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
              replacing ? old.st_mode & 0666 : 0666);
    if (fd < 0 && errno != EEXIST) {
      openError = errno;
      break;
    }
  }
  if (fd >= 0) recorded.slot = detail::RememberTemporaryFile(temp.c_str());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (openError != 0)
    FailSave(path, "no file can be created in its folder (" +
                       ErrnoText(openError) + ")");
  if (fd < 0) FailSave(path, "no temporary file name was free in its folder");

  auto abandon = [&](const std::string& reason) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    FailSave(path, reason);
  };
  // A failed write is told once the producer has stopped: it may write
  // from a thread of its own.
  std::string writeFailure;
  const TByteSink sink = [&](const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t wrote = write(fd, data + done, size - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        writeFailure =
            "writing failed (" + ErrnoText(wrote < 0 ? errno : EIO) + ")";
        throw std::runtime_error(writeFailure);
      }
      done += std::size_t(wrote);
    }
  };
  try {
    produce(sink);
  } catch (...) {
    if (!writeFailure.empty()) abandon(writeFailure);
    close(fd);
    fd = -1;
    unlink(temp.c_str());
    throw;
  }
  // A replaced file keeps its permissions; a new one gets the usual ones.
  if (replacing) fchmod(fd, old.st_mode & 07777);
  if (fsync(fd) != 0) abandon("writing failed (" + ErrnoText(errno) + ")");
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) abandon("writing failed (" + ErrnoText(errno) + ")");
  if (rename(temp.c_str(), target.c_str()) != 0)
    abandon("the file could not be replaced (" + ErrnoText(errno) + ")");
  // Make the rename itself durable; a failure here loses nothing.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

void WriteFileAtomically(const std::string& path, const Magick::Blob& bytes) {
  WriteFileAtomically(path, [&](const TByteSink& write) {
    write(static_cast<const char*>(bytes.data()), bytes.length());
  });
}

/// The PNG fast path: true when it decoded the file, false when the file is
/// not a PNG it takes (the general decoder then reads it as always). The
/// size limits are checked here first, with the general path's message.
bool DecodeFast(const std::string& path, const Magick::Blob& blob,
                bool asMask, bool wellFormed, const TDecodeLimits& limits,
                detail::TPngFastDecoded& out, int maskMargin = -1,
                int* partX = nullptr, int* partY = nullptr) {
  if (!detail::PngFastPathEnabled()) return false;
  const std::string_view bytes(static_cast<const char*>(blob.data()),
                               blob.length());
  if (detail::RecogniseRasterCoder(bytes, detail::LowerExtension(path)) !=
      "PNG")
    return false;
  unsigned long long width = 0, height = 0;
  if (!detail::HeaderDimensions(bytes, "PNG", width, height)) return false;
  JudgeSize(path, bytes, "PNG", width, height, limits);
  // Damage of any kind is judged by the general decoder alone, so that
  // both give one verdict: a wrong checksum anywhere, chunks out of order,
  // bytes after the end.
  if (!wellFormed) return false;
  // Damage in the compressed stream that the decoder does not see (see
  // PreparePng) is reported by the general path too.
  const bool decoded =
      maskMargin >= 0
          ? detail::DecodePngMaskPart(bytes, maskMargin, out, *partX, *partY)
          : detail::DecodePngFast(bytes, asMask, out);
  return decoded && (!limits.streamCheck.valid() ||
                     limits.streamCheck.get().empty());
}

/// A grey or CMYK profile would misdescribe the RGB pixels we hand out.
void KeepOnlyRgbProfile(TImageMetadata& meta, std::vector<std::string>& notes) {
  const std::string space = detail::IccColourSpace(meta.icc);
  if (!meta.icc.empty() && space != "RGB ") {
    meta.icc.clear();
    notes.push_back("colour profile for " + space.substr(0, space.find(' ')) +
                    " not kept");
  }
}

/// The profiles and the resolution the image library read with `image`.
void ReadProfiles(const Magick::Image& image, TImageMetadata& meta) {
  meta.icc = ProfileText(image, "icc");
  meta.exif = ProfileText(image, "exif");
  meta.xmp = ProfileText(image, "xmp");
  meta.iptc = ProfileText(image, "iptc");
  if (image.resolutionUnits() != MagickCore::UndefinedResolution &&
      image.xResolution() > 0 && image.yResolution() > 0) {
    meta.resolutionX = image.xResolution();
    meta.resolutionY = image.yResolution();
    meta.perCentimetre =
        image.resolutionUnits() == MagickCore::PixelsPerCentimeterResolution;
  }
}

struct TReadType {
  const char* description;
  std::vector<std::string> extensions;
  const char* coder;
};

/// Whether the writer for `format` keeps the EXIF block, or the XMP
/// packet, it is given.
bool KeepsExif(TSaveFormat format) {
  return format == TSaveFormat::Jpeg || format == TSaveFormat::Png ||
         format == TSaveFormat::Webp || format == TSaveFormat::Heic ||
         format == TSaveFormat::Avif;
}
bool KeepsXmp(TSaveFormat format) {
  return KeepsExif(format) || format == TSaveFormat::Tiff;
}

/// The largest EXIF block (with its "Exif" header) a format holds: a JPEG's
/// segment, 65,533 bytes after its length.
std::size_t ExifLimit(TSaveFormat format) {
  return format == TSaveFormat::Jpeg ? 65533 : std::size_t(-1);
}

/// What followed the loaded JPEG's own data. The pictures its MPF segment
/// placed there show the picture before the change and are dropped (the
/// patch leaves the segment out too); anything else (a motion photo's
/// video, data of unknown kind) follows the saved JPEG's end as it was, or
/// is said to be lost where another format is written.
/// The pieces (offset, size) of the loaded JPEG after its picture's end
/// that a file saved as `format` carries on after its own end; what is
/// dropped is told.
std::vector<std::pair<std::size_t, std::size_t>> TrailerToCarry(
    const TSaveOptions& options, TSaveFormat format) {
  if (!options.master || !options.master->kind.jpeg) return {};
  const std::string& file = options.master->jpegBytes;
  const detail::TJpegTrailer trailer = detail::FindJpegTrailer(file);
  auto tell = [&](const std::string& note) {
    if (options.notes != nullptr) options.notes->push_back(note);
  };
  if (trailer.mpfPictures == 1)
    tell("1 preview picture after the picture's end dropped: it showed the "
         "picture before the change");
  else if (trailer.mpfPictures > 1)
    tell(std::to_string(trailer.mpfPictures) +
         " preview pictures after the picture's end dropped: they showed "
         "the picture before the change");
  const std::size_t kept = trailer.KeptBytes();
  if (kept == 0) return {};
  if (format != TSaveFormat::Jpeg) {
    std::string name = "this format";
    for (const TFileType& type : SaveFileTypes())
      if (type.format == format) name = type.description;
    tell(Thousands(kept) +
         (kept == 1 ? " byte" : " bytes") +
         " after the JPEG picture's end (such as a motion photo's video) "
         "dropped: " + name + " has no place for them");
    return {};
  }
  return {trailer.kept.begin(), trailer.kept.end()};
}

void CarryTrailer(const TSaveOptions& options, TSaveFormat format,
                  Magick::Blob& encoded) {
  const auto pieces = TrailerToCarry(options, format);
  if (pieces.empty()) return;
  const std::string& file = options.master->jpegBytes;
  std::size_t size = encoded.length();
  for (const auto& [offset, bytes] : pieces) size += bytes;
  char* data = new char[size];
  std::memcpy(data, encoded.data(), encoded.length());
  std::size_t at = encoded.length();
  for (const auto& [offset, bytes] : pieces) {
    std::memcpy(data + at, file.data() + offset, bytes);
    at += bytes;
  }
  encoded.updateNoCopy(data, size, Magick::Blob::NewAllocator);
}

/// Every page (TIFF) or frame (GIF, WebP) of a file as read, decoded as
/// they were, the first included (this library's readers do not start a
/// list at a later page); throws with the reason when they cannot all be
/// read or are larger than a load would take.
std::vector<Magick::Image> ReadAllPages(const std::string& file,
                                        unsigned long long pages,
                                        const std::string& coder) {
  auto read = [&](bool ping) {
    MagickCore::ImageInfo* info = MagickCore::AcquireImageInfo();
    std::strcpy(info->magick, coder.c_str());
    std::strcpy(info->filename, (coder + ":").c_str());
    info->number_scenes = std::size_t(pages);
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    MagickCore::Image* list =
        ping ? MagickCore::PingBlob(info, file.data(), file.size(), exception)
             : MagickCore::BlobToImage(info, file.data(), file.size(),
                                       exception);
    MagickCore::DestroyImageInfo(info);
    std::string reason;
    // A damaged page is not passed off as one kept as it was.
    if (exception->severity >= MagickCore::ErrorException ||
        exception->severity == MagickCore::CorruptImageWarning)
      reason = exception->reason ? exception->reason : "unknown error";
    MagickCore::DestroyExceptionInfo(exception);
    std::vector<Magick::Image> result;
    for (MagickCore::Image* next = list; list != nullptr; list = next) {
      next = MagickCore::GetNextImageInList(list);
      result.emplace_back(MagickCore::RemoveFirstImageFromList(&list));
    }
    if (reason.empty() && result.size() != pages)
      reason = std::to_string(result.size()) + " pages read instead of " +
               std::to_string(pages);
    if (!reason.empty()) throw std::runtime_error(reason);
    return result;
  };
  // Sizes first, as when loading: no page is decoded that a load would
  // refuse, and all of them together stay within one picture's limit.
  unsigned long long pixels = 0;
  for (const Magick::Image& page : read(true)) {
    if (page.columns() > std::size_t(kMaxSide) ||
        page.rows() > std::size_t(kMaxSide))
      throw std::runtime_error("one is larger than this program reads");
    pixels += page.columns() * page.rows();
  }
  if (pixels > (unsigned long long)kMaxPixels)
    throw std::runtime_error("together they are larger than this program "
                             "reads");
  std::vector<Magick::Image> others = read(false);
  if (coder != "TIFF") return others;
  for (Magick::Image& page : others) {
    // Written losslessly: a page stored with lossy compression would
    // lose again on every save.
    switch (page.compressType()) {
      case MagickCore::NoCompression: case MagickCore::LZWCompression:
      case MagickCore::ZipCompression: case MagickCore::RLECompression:
      case MagickCore::Group4Compression: case MagickCore::FaxCompression:
        break;
      default:
        page.compressType(MagickCore::LZWCompression);
    }
  }
  return others;
}

/// A HEIC or AVIF save codes the whole picture again, lossily.
void TellHeifSave(TSaveFormat format, const TWriterChoice& choice,
                  const TSaveOptions& options) {
  if (options.notes == nullptr) return;
  options.notes->push_back("the whole picture encoded as " +
                           std::string(detail::FormatName(format)) +
                           " (lossy) at quality " +
                           std::to_string(choice.quality));
}

/// Says which of the metadata the target format cannot hold: JPEG, PNG
/// and TIFF hold all of it, WebP, HEIC and AVIF all but IPTC, and the other
/// formats none.
void TellMetadataLeftOut(TSaveFormat format, const TImageMetadata& metadata,
                         std::vector<std::string>* notes) {
  if (notes == nullptr || format == TSaveFormat::Jpeg ||
      format == TSaveFormat::Png || format == TSaveFormat::Tiff)
    return;
  const bool webp = format == TSaveFormat::Webp ||
                    format == TSaveFormat::Heic || format == TSaveFormat::Avif;
  std::vector<std::string> lost;
  if (!metadata.exif.empty() && !webp) lost.push_back("EXIF");
  if (!metadata.xmp.empty() && !webp) lost.push_back("XMP");
  if (!metadata.iptc.empty()) lost.push_back("IPTC");
  if (!metadata.icc.empty() && !webp) lost.push_back("colour profile");
  if (lost.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < lost.size(); ++i)
    list += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
  notes->push_back(list + " left out: " + detail::FormatName(format) +
                   " holds " + (lost.size() == 1 ? "none" : "none of them"));
}

/// The loaded file's pages or frames after the first: a TIFF saved as
/// TIFF gets its other pages back as they were, after the saved one; any
/// other save says what was dropped.
void CarryPages(const TSaveOptions& options, TSaveFormat format,
                Magick::Blob& encoded) {
  if (!options.master || options.master->kind.frames < 2) return;
  const TMasterImage& master = *options.master;
  const unsigned long long others = master.kind.frames - 1;
  auto tell = [&](const std::string& note) {
    if (options.notes != nullptr) options.notes->push_back(note);
  };
  const std::string count = Thousands(others);
  const std::string& coder = master.kind.coder;
  // An animation saved in its own format (GIF, WebP) keeps its frames.
  const bool ownFormat = (coder == "GIF" && format == TSaveFormat::Gif) ||
                         (coder == "WEBP" && format == TSaveFormat::Webp);
  const std::string frames = count + (others == 1 ? " frame" : " frames") +
                             " of the animation dropped: ";
  if (master.kind.animation && (!ownFormat || master.pagesFile.empty())) {
    tell(frames + "only the first is saved");
    return;
  }
  const std::string pages =
      master.kind.animation
          ? frames
          : "the other " + count + (others == 1 ? " page" : " pages") +
                " dropped: ";
  if (!master.kind.animation &&
      (format != TSaveFormat::Tiff || master.pagesFile.empty())) {
    const bool holdsOne =
        format != TSaveFormat::Tiff && format != TSaveFormat::Dcx &&
        format != TSaveFormat::Gif;
    tell(pages + (holdsOne ? std::string(detail::FormatName(format)) +
                                 " keeps one"
                           : std::string("only a TIFF file's pages are kept, "
                                         "and only in a TIFF")));
    return;
  }
  std::vector<Magick::Image> list;
  try {
    list = ReadAllPages(master.pagesFile, master.kind.frames, coder);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    tell(pages + "they could not be read again (" +
         detail::MagickReason(error) + ")");
    return;
  }
  Magick::Image first;
  first.magick(coder);
  first.read(encoded);
  if (master.kind.animation) {
    // The saved frame shows as long, and goes as, the one it replaces.
    first.animationDelay(list.front().animationDelay());
    first.animationIterations(list.front().animationIterations());
    first.gifDisposeMethod(list.front().gifDisposeMethod());
    first.page(list.front().page());
  }
  list.front() = first;
  const bool lossy = coder == "WEBP" && !detail::WebpLossless(options);
  for (Magick::Image& page : list) {
    page.magick(coder);
    if (lossy)
      page.quality(std::size_t(std::clamp(
          options.quality.value_or(detail::DefaultQuality(options)), 1, 100)));
    else if (coder == "WEBP")
      page.defineValue("webp", "lossless", "true");
  }
  if (lossy)
    tell("the other " + count + (others == 1 ? " frame" : " frames") +
         " encoded again as WebP (lossy)");
  Magick::Blob all;
  try {
    Magick::writeImages(list.begin(), list.end(), &all, true);
  } catch (const Magick::Warning&) {
    // Written; a warning (an unknown tag) leaves the pages whole.
  }
  if (all.length() == 0)
    throw std::runtime_error("the pages could not be written");
  encoded = all;
}

/// The image library names a WebP's XMP chunk "XMP\0", where readers look
/// for "XMP ": Exiv2 writes it again under its own name.
void CarryWebpXmp(const std::string& xmp, Magick::Blob& encoded,
                  std::vector<std::string>* notes) {
  std::string webp(static_cast<const char*>(encoded.data()), encoded.length());
  std::string reason;
  if (!detail::WriteWebpXmp(webp, xmp, reason)) {
    if (notes != nullptr)
      notes->push_back("XMP left out: it could not be written into the WebP (" +
                       reason + ")");
    return;
  }
  encoded = Magick::Blob(webp.data(), webp.size());
}

/// `metadata` for a writer that takes it as it is: the pixels are upright,
/// whatever its blocks still say.
TImageMetadata Upright(TImageMetadata metadata) {
  detail::ResetExifOrientation(metadata.exif);
  detail::ResetXmpOrientation(metadata.xmp);
  return metadata;
}

/// A PNG's own text goes into a PNG as it was, and its colour chunks
/// where the writer made none; any other format is said to leave the text
/// out, by its keywords.
void CarryPngText(const TImageMetadata& metadata, TSaveFormat format,
                  Magick::Blob& encoded, std::vector<std::string>* notes) {
  if (format == TSaveFormat::Png &&
      !(metadata.pngText.empty() && metadata.pngColour.empty())) {
    const std::string png = detail::WithPngText(
        std::string_view(static_cast<const char*>(encoded.data()),
                         encoded.length()),
        metadata.pngText, metadata.pngColour);
    encoded = Magick::Blob(png.data(), png.size());
    return;
  }
  if (metadata.pngText.empty() || format == TSaveFormat::Png) return;
  if (notes == nullptr) return;
  std::string keywords;
  const std::size_t shown = std::min<std::size_t>(metadata.pngText.size(), 4);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string_view chunk = metadata.pngText[i];
    const std::string_view keyword = chunk.substr(4, 79);
    keywords += (i == 0 ? "" : ", ");
    keywords += keyword.substr(0, keyword.find('\0'));
  }
  if (shown < metadata.pngText.size()) keywords += ", ...";
  notes->push_back("the PNG text (" + keywords + ") left out: " +
                   detail::FormatName(format) + " holds none");
}

/// The image library's TIFF writer keeps the colour profile and XMP but
/// not the EXIF tags, and writes IPTC in a form other readers refuse:
/// Exiv2 writes all of them into the encoded file, as other programs do.
void CarryTiffMetadata(const TImageMetadata& metadata, Magick::Blob& encoded,
                       std::vector<std::string>* notes) {
  if (metadata.exif.empty() && metadata.iptc.empty() && metadata.xmp.empty())
    return;
  std::string tiff(static_cast<const char*>(encoded.data()), encoded.length());
  bool previewDropped = false;
  std::string reason;
  if (!detail::WriteTiffMetadata(tiff, metadata, previewDropped, reason)) {
    if (notes != nullptr)
      notes->push_back("EXIF and IPTC left out: they could not be written "
                       "into the TIFF (" + reason + ")");
    return;
  }
  encoded = Magick::Blob(tiff.data(), tiff.size());
  if (previewDropped && notes != nullptr)
    notes->push_back("the EXIF preview removed: it showed the picture before "
                     "the change, and a TIFF holds none");
}

}  // namespace

void InitializeImageLibrary() { detail::EnsureMagick(); }

namespace {

/// A PNG's own text (title, author, comments, ...) and colour chunks for a
/// save to keep.
void KeepPngText(const Magick::Blob& blob, TLoadedImage& loaded) {
  std::size_t leftOut = 0;
  loaded.metadata.pngColour = detail::PngColourChunks(
      std::string_view(static_cast<const char*>(blob.data()), blob.length()));
  loaded.metadata.pngText = detail::PngTextChunks(
      std::string_view(static_cast<const char*>(blob.data()), blob.length()),
      leftOut);
  if (leftOut > 0)
    loaded.conversions.push_back(
        Thousands(leftOut) + (leftOut == 1 ? " text chunk" : " text chunks") +
        " past 16 MiB of text left out");
}

/// Counts the file's pages or frames without decoding them; when there is
/// more than the one loaded, says so and keeps in the master what a save
/// needs to keep or mention the others.
void NotePages(const Magick::Blob& blob, const std::string& coder,
               TMasterImage& master, std::vector<std::string>& notes) {
  const std::string_view bytes(static_cast<const char*>(blob.data()),
                               blob.length());
  const detail::TFrameCount frames = detail::CountFrames(bytes, coder);
  if (frames.count < 2) return;
  master.kind.frames = frames.count;
  master.kind.animation = frames.animation;
  notes.push_back("only the first of " + Thousands(frames.count) +
                  (frames.animation ? " frames" : " pages") + " is edited");
  if (coder == "TIFF" || (frames.animation && (coder == "GIF" || coder == "WEBP")))
    master.pagesFile.assign(bytes);
}

/// What a load through the PNG fast path hands out besides the pixels,
/// from what the fast decoder read of `blob` (its whole file, or its
/// chunks without the image data): the metadata as the general path gives
/// it, the notes, and the master.
void FinishFastPng(const Magick::Blob& blob, detail::TPngFastDecoded& fast,
                   TLoadedImage& loaded) {
  loaded.format = "PNG";
  loaded.metadata = std::move(fast.metadata);
  KeepPngText(blob, loaded);
  detail::ResetExifOrientation(loaded.metadata.exif);
  detail::ResetXmpOrientation(loaded.metadata.xmp);
  const std::string fileProfile = loaded.metadata.icc;
  KeepOnlyRgbProfile(loaded.metadata, loaded.conversions);
  if (fast.grey) loaded.conversions.push_back("grey converted to colour");
  auto master = detail::PlainMaster("PNG", fast.grey, fileProfile);
  NotePages(blob, "PNG", *master, loaded.conversions);
  loaded.master = std::move(master);
}

/// What OpenJpegForParts opens, from the file's bytes `blob`; nullopt for
/// a file to be read whole. Throws TImageFileError as the loader does.
std::optional<TJpegFile> JpegFileOf(const std::string& path,
                                  const Magick::Blob& blob,
                                  const TLoadOptions& options) {
  const std::string_view bytes(static_cast<const char*>(blob.data()),
                               blob.length());
  if (detail::RecogniseRasterCoder(bytes, detail::LowerExtension(path)) !=
      "JPEG")
    return std::nullopt;
  TDecodeLimits limits;
  limits.maxPixels = options.maxPixels;
  CheckDimensions(path, blob, "JPEG", limits);
  // The header and markers only: the profiles, the resolution, the
  // orientation; no pixel is decoded.
  Magick::Image image;
  try {
    image.magick("JPEG");
    image.ping(blob);
  } catch (const Magick::Warning&) {
  }
  if (!image.isValid() || image.columns() == 0 || image.rows() == 0)
    return std::nullopt;
  const auto space = image.colorSpace();
  const bool grey = space == MagickCore::GRAYColorspace;
  if (!grey && space != MagickCore::sRGBColorspace &&
      space != MagickCore::YCbCrColorspace)
    return std::nullopt;
  TJpegFile file;
  file.width = int(image.columns());
  file.height = int(image.rows());
  TImageMetadata& meta = file.metadata;
  ReadProfiles(image, meta);
  const int turn = int(image.orientation());
  if ((turn >= 2 && turn <= 8) || detail::ExifOrientation(meta.exif) >= 2)
    return std::nullopt;  // turned upright only by a whole decode
  if (meta.resolutionX == 0) detail::ExifResolution(meta.exif, meta);
  detail::ResetExifOrientation(meta.exif);
  detail::ResetXmpOrientation(meta.xmp);
  const std::string fileProfile = meta.icc;
  KeepOnlyRgbProfile(meta, file.conversions);
  if (grey) file.conversions.push_back("grey converted to colour");
  auto master = detail::JpegMaster(bytes, grey);
  // A grey file's profile is not handed out with the colour pixels; the
  // master keeps it for saves in the file's own grey, as a whole read's.
  if (grey) master->icc = fileProfile;
  file.master = std::move(master);
  return file;
}

TLoadedImage LoadOrThrow(const std::string& path, const TLoadOptions& options) {
  SetUpLibrary(path, false);
  Magick::Blob blob = ReadFileBytes(path);
  TDecodeLimits limits;
  limits.maxPixels = options.maxPixels;
  TLoadedImage loaded;
  // A plain upright JPEG is decoded by libjpeg-turbo itself: the same
  // pixels, metadata and notes as the image library's decoder gives, in
  // half its time and a third of its memory. Any fault is the general
  // path's to judge.
  std::optional<TJpegFile> file;
  try {
    if (detail::JpegFastPathEnabled()) file = JpegFileOf(path, blob, options);
  } catch (const TImageFileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    file.reset();  // the general path tells what is wrong
  }
  if (file) {
    TDibBitmap bitmap;
    std::string whyNot;
    if (detail::DecodeJpegWhole(
            std::string_view(static_cast<const char*>(blob.data()), blob.length()),
            bitmap, whyNot) &&
        bitmap.GetWidth() == file->width && bitmap.GetHeight() == file->height) {
      loaded.format = "JPEG";
      loaded.metadata = std::move(file->metadata);
      loaded.conversions = std::move(file->conversions);
      loaded.master = std::move(file->master);
      loaded.bitmap = std::move(bitmap);
      return loaded;
    }
  }
  const bool wellFormed = PreparePng(path, blob, limits, loaded.conversions);
  detail::TPngFastDecoded fast;
  if (DecodeFast(path, blob, false, wellFormed, limits, fast)) {
    FinishFastPng(blob, fast, loaded);
    loaded.bitmap = std::move(fast.bitmap);
    return loaded;
  }
  TDecoded decoded = Decode(path, blob, limits);
  JudgeStream(path, limits);
  Magick::Image& image = decoded.image;
  loaded.format = decoded.coder;
  loaded.conversions.insert(loaded.conversions.end(), decoded.notes.begin(),
                            decoded.notes.end());
  try {
    TImageMetadata& meta = loaded.metadata;
    ReadProfiles(image, meta);
    // The image library reads XMP from its own text chunk, not from the
    // standard iTXt chunk that other programs write.
    if (meta.xmp.empty() && decoded.coder == "PNG")
      meta.xmp = detail::PngStandardXmp(
          std::string_view(static_cast<const char*>(blob.data()), blob.length()));
    if (decoded.coder == "PNG") KeepPngText(blob, loaded);
    if (decoded.coder == "HEIC" || decoded.coder == "AVIF")
      detail::ReadHeifMetadata(
          std::string_view(static_cast<const char*>(blob.data()), blob.length()),
          meta);
    if (decoded.coder == "WEBP" && meta.xmp.empty())
      meta.xmp = detail::WebpXmp(
          std::string_view(static_cast<const char*>(blob.data()), blob.length()));
    // The TIFF reader hands its EXIF tags out one by one, and its IPTC in
    // a padded form: both are read again as a block, as from a JPEG.
    if (decoded.coder == "TIFF") {
      const std::string_view file(static_cast<const char*>(blob.data()),
                                  blob.length());
      detail::TTiffMetadata tiff = detail::ReadTiffMetadata(file);
      if (meta.exif.empty()) meta.exif = std::move(tiff.exif);
      if (!tiff.iptc.empty()) meta.iptc = std::move(tiff.iptc);
      // The reader takes colour and at most one extra channel, as
      // transparency; more are dropped.
      const int unread = tiff.extraSamples - (image.matte() ? 1 : 0);
      if (unread > 0)
        loaded.conversions.push_back(
            std::to_string(unread) +
            (unread == 1 ? " extra channel" : " extra channels") +
            " dropped: only colour and transparency are read");
    }
    // Where the file records no resolution of its own (WebP), its EXIF's
    // is kept: a writer would otherwise set the EXIF's to none.
    if (meta.resolutionX == 0) detail::ExifResolution(meta.exif, meta);
    detail::ResetExifOrientation(meta.exif);
    detail::ResetXmpOrientation(meta.xmp);
    KeepOnlyRgbProfile(loaded.metadata, loaded.conversions);
    // Before the conversion: the master keeps what it would drop.
    auto master = detail::CaptureMaster(
        image, decoded.coder,
        std::string_view(static_cast<const char*>(blob.data()), blob.length()),
        decoded.orientation);
    NotePages(blob, decoded.coder, *master, loaded.conversions);
    const bool shared = DescribeMaster(*master).pixels;
    loaded.master = std::move(master);
    if (shared) {
      blob = Magick::Blob();  // read from no more: not held beside the bitmap
      loaded.bitmap = ToBitmapInBands(image, loaded.conversions);
    } else {
      ConvertToRgb(image, loaded.conversions);
      loaded.bitmap = ToBitmap(image);
    }
  } catch (const TImageFileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    FailLoad(path, "it could not be converted to a colour picture (" +
                       detail::MagickReason(error) + ")");
  }
  return loaded;
}

[[noreturn]] void FailMaskSize(const std::string& path, int w, int h, int width,
                                      int height) {
  FailLoad(path, "the mask is " + std::to_string(w) + " x " +
                     std::to_string(h) + " but the picture is " +
                     std::to_string(width) + " x " + std::to_string(height));
}

/// With `margin` >= 0, only the part around the selection is handed out
/// (LoadSelectionMaskPart), its corner in `partX`, `partY`.
TDibBitmap LoadMaskOrThrow(const std::string& path, int width, int height,
                           int margin = -1, int* partX = nullptr,
                           int* partY = nullptr) {
  SetUpLibrary(path, false);
  Magick::Blob blob = ReadFileBytes(path);
  // A mask file larger than the picture is refused before it is decoded.
  TDecodeLimits limits;
  limits.maxPixels = kMaxPixels;
  limits.expectedWidth = width;
  limits.expectedHeight = height;
  std::vector<std::string> notes;
  const bool wellFormed = PreparePng(path, blob, limits, notes);
  detail::TPngFastDecoded fast;
  if (margin >= 0) {
    // The file's size is judged from its header before any row is read.
    unsigned long long w = 0, h = 0;
    const std::string_view bytes(static_cast<const char*>(blob.data()),
                                 blob.length());
    if (detail::RecogniseRasterCoder(bytes, detail::LowerExtension(path)) ==
            "PNG" &&
        detail::HeaderDimensions(bytes, "PNG", w, h) &&
        (w != (unsigned long long)width || h != (unsigned long long)height))
      FailMaskSize(path, int(std::min<unsigned long long>(w, INT_MAX)),
                   int(std::min<unsigned long long>(h, INT_MAX)), width, height);
    if (DecodeFast(path, blob, true, wellFormed, limits, fast, margin, partX,
                   partY))
      return std::move(fast.bitmap);
  } else if (DecodeFast(path, blob, true, wellFormed, limits, fast)) {
    const int w = fast.bitmap.GetWidth(), h = fast.bitmap.GetHeight();
    if (w != width || h != height) FailMaskSize(path, w, h, width, height);
    return std::move(fast.bitmap);
  }
  TDecoded decoded = Decode(path, blob, limits);
  JudgeStream(path, limits);
  Magick::Image& image = decoded.image;
  const int w = int(image.columns()), h = int(image.rows());
  if (w != width || h != height) FailMaskSize(path, w, h, width, height);
  TDibBitmap mask(w, h, TPixelFormat::ie8g);
  try {
    const auto space = image.colorSpace();
    if (space != MagickCore::sRGBColorspace &&
        space != MagickCore::GRAYColorspace &&
        space != MagickCore::UndefinedColorspace)
      image.colorSpace(MagickCore::sRGBColorspace);
    // Judged at the decoder's own precision, so that a 16-bit value of 1
    // still counts as non-zero.
    for (int y = 0; y < h; ++y) {
      const Magick::PixelPacket* p = image.getConstPixels(0, y, w, 1);
      // A decoder that gave a picture it cannot hand out (a WebP whose
      // canvas and frame disagree, for one).
      if (p == nullptr) FailLoad(path, "its pixels could not be read");
      std::uint8_t* out = mask.GetScanLine(y);
      for (int x = 0; x < w; ++x)
        out[x] = (p[x].red | p[x].green | p[x].blue) != 0 ? 255 : 0;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    FailLoad(path, "it could not be read as a mask (" +
                       detail::MagickReason(error) + ")");
  }
  return mask;
}

}  // namespace

TLoadedImage LoadImageFile(const std::string& path,
                           const TLoadOptions& options) {
  try {
    return LoadOrThrow(path, options);
  } catch (const std::bad_alloc&) {
    FailLoad(path, "there is not enough memory to read it");
  }
}

std::optional<TJpegFile> OpenJpegForParts(const std::string& path,
                                          const TLoadOptions& options) {
  try {
    SetUpLibrary(path, false);
    return JpegFileOf(path, ReadFileBytes(path), options);
  } catch (const TImageFileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    FailLoad(path, "there is not enough memory to read it");
  } catch (const std::exception&) {
    return std::nullopt;  // read whole, where the reason is told
  }
}

TDibBitmap ReadJpegPart(const std::string& path, const TJpegFile& file, int x,
                        int y, int w, int h) {
  if (!file.master) FailLoad(path, "it was not opened");
  TDibBitmap part;
  std::string whyNot;
  try {
    if (!detail::DecodeJpegPart(file.master->jpegBytes, x, y, w, h, part, whyNot))
      FailLoad(path, whyNot);
  } catch (const std::bad_alloc&) {
    FailLoad(path, "there is not enough memory to read it");
  }
  return part;
}

struct TJpegReadAhead {
  detail::TJpegCoefficients coefficients;
  std::string whyNot;
  bool read = false;
  std::thread thread;
  ~TJpegReadAhead() {
    if (thread.joinable()) thread.join();
  }
};

void ReadAheadForSave(TJpegFile& file) {
  if (!file.master || file.readAhead) return;
  // A file patched in rows never holds its coefficients whole; reading
  // them ahead would.
  if (detail::PatchesInRows(file.master->jpegBytes)) return;
  auto ahead = std::make_shared<TJpegReadAhead>();
  std::shared_ptr<const TMasterImage> master = file.master;
  TJpegReadAhead* const a = ahead.get();
  try {
    a->thread = std::thread([a, master] {
      try {
        a->read = a->coefficients.Read(master->jpegBytes, a->whyNot);
      } catch (const std::exception&) {
        a->read = false;  // the save reads them itself
      }
    });
  } catch (const std::exception&) {
    return;  // no thread: the save reads them itself
  }
  file.readAhead = std::move(ahead);
}

bool SaveJpegPart(const std::string& path, const TJpegFile& file,
                  const TDibBitmap& part, int x, int y,
                  const TDibBitmap& loadedPart, int loadedX, int loadedY,
                  const TImageMetadata* metadata, const TSaveOptions& options) {
  if (!file.master || SaveFormatForPath(path) != TSaveFormat::Jpeg ||
      options.quality || options.chroma != TChroma::AsLoaded)
    return false;
  SetUpLibrary(path, true);
  const std::string& bytes = file.master->jpegBytes;
  // A thumbnail is made from the whole picture reduced by the decoder,
  // with the change put in: no decode of the whole picture at full size.
  std::optional<TDibBitmap> reduced;
  detail::TPreviewsDone previews;
  bool previewFailed = false;
  const TDibBitmap none;
  auto editMarker = [&](int marker, std::string& data) {
    // Only an EXIF block's thumbnail is made from the picture.
    if (marker != 0xE1 || data.compare(0, 6, std::string("Exif\0\0", 6)) != 0)
      return detail::EditCopiedMarker(marker, data, none, 1, previews);
    if (!reduced) {
      reduced.emplace();
      // Reduced as far as leaves the largest thumbnail's 640 pixels on the
      // shorter side (a thumbnail is never made larger than its picture).
      int d = 8;
      while (d > 1 && std::min(file.width, file.height) / d < 640) d /= 2;
      if (!detail::DecodeJpegReduced(bytes, d, *reduced)) {
        *reduced = TDibBitmap();
      } else {
        // Each reduced pixel whose d x d pixels all lie in the part is
        // their mean.
        for (int ry = (y + d - 1) / d; ry < (y + part.GetHeight()) / d &&
                                       ry < reduced->GetHeight();
             ++ry)
          for (int rx = (x + d - 1) / d; rx < (x + part.GetWidth()) / d &&
                                         rx < reduced->GetWidth();
               ++rx)
            for (int c = 0; c < 3; ++c) {
              int sum = 0;
              for (int dy = 0; dy < d; ++dy)
                for (int dx = 0; dx < d; ++dx)
                  sum += part.GetScanLine(d * ry + dy - y)[3 * (d * rx + dx - x) + c];
              reduced->GetScanLine(ry)[3 * rx + c] =
                  std::uint8_t((sum + d * d / 2) / (d * d));
            }
      }
    }
    if (reduced->IsEmpty()) {
      // No picture to make a preview from: the whole picture is saved.
      previewFailed = true;
      return true;
    }
    return detail::EditCopiedMarker(marker, data, *reduced, 1, previews);
  };
  std::string out, whyNot;
  detail::TPicturePlace place;
  place.x = x, place.y = y, place.width = file.width, place.height = file.height;
  TSaveOptions told = options;
  told.master = file.master;
  detail::TJpegCoefficients* preRead = nullptr;
  if (file.readAhead) {
    if (file.readAhead->thread.joinable()) file.readAhead->thread.join();
    if (file.readAhead->read) preRead = &file.readAhead->coefficients;
  }
  // Written into the file as it is made: neither the file nor its
  // coefficients are held whole. A patch that cannot be made so leaves
  // nothing behind.
  struct TNotPatched {};
  detail::TJpegSink sink;
  // What is dropped after the picture's end is told once the file is
  // written, after what the previews tell.
  std::vector<std::string> trailerNotes;
  TSaveOptions quiet = told;
  quiet.notes = &trailerNotes;
  try {
    WriteFileAtomically(path, [&](const TByteSink& write) {
      sink.write = write;
      if (!detail::PatchJpeg(bytes, 1, part, loadedPart, loadedX, loadedY,
                             metadata != nullptr, out, whyNot, nullptr,
                             editMarker, place, preRead, &sink) ||
          previewFailed)
        throw TNotPatched{};
      for (const auto& [offset, size] : TrailerToCarry(quiet, TSaveFormat::Jpeg))
        write(bytes.data() + offset, size);
    });
    detail::TellPreviews(previews, options.notes);
    if (options.notes != nullptr)
      options.notes->insert(options.notes->end(), trailerNotes.begin(),
                            trailerNotes.end());
    return true;
  } catch (const TNotPatched&) {
    if (!sink.startAgain) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Patched again with the coefficients read whole, in memory.
  previews = {};
  previewFailed = false;
  reduced.reset();
  try {
    if (!detail::PatchJpeg(bytes, 1, part, loadedPart, loadedX, loadedY,
                           metadata != nullptr, out, whyNot, nullptr,
                           editMarker, place, nullptr) ||
        previewFailed)
      return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  Magick::Blob encoded(out.data(), out.size());
  detail::TellPreviews(previews, options.notes);
  CarryTrailer(told, TSaveFormat::Jpeg, encoded);
  WriteFileAtomically(path, encoded);
  return true;
}

std::optional<TPngRowsFile> OpenPngForRows(const std::string& path,
                                           const TLoadOptions& options) {
  if (!detail::PngFastPathEnabled()) return std::nullopt;
  try {
    SetUpLibrary(path, false);
    std::size_t size = 0;
    struct TFd {
      int fd = -1;
      ~TFd() {
        if (fd >= 0) close(fd);
      }
    } file;
    try {
      file.fd = OpenRegularFile(path, size);
    } catch (const TFileRefused&) {
      return std::nullopt;  // the whole read says why
    }
    auto layout = std::make_shared<detail::TPngRowsLayout>();
    if (!detail::ReadPngLayout(file.fd, *layout)) return std::nullopt;
    const std::string_view bytes(layout->skeleton);
    if (detail::RecogniseRasterCoder(bytes, detail::LowerExtension(path)) !=
        "PNG")
      return std::nullopt;
    unsigned long long width = 0, height = 0;
    if (!detail::HeaderDimensions(bytes, "PNG", width, height))
      return std::nullopt;
    // What the whole read refuses for its size it refuses in its words.
    const auto maxPixels = (unsigned long long)std::clamp<long long>(
        options.maxPixels, 1, kMaxPixels);
    if (width > (unsigned long long)kMaxSide ||
        height > (unsigned long long)kMaxSide || width * height > maxPixels)
      return std::nullopt;
    if (width * height > kCoverageFloorPixels &&
        layout->fileSize <
            detail::MinimumFileBytes(bytes, "PNG", width, height))
      return std::nullopt;
    // The chunk walk and the fast decoder's reading of the metadata, on
    // the file's chunks without its image data; a file either finds fault
    // with, or one with chunks the load would leave out, is read whole.
    const detail::TPngChunkScan scan = detail::ScanPngChunks(bytes);
    if (!scan.refusal.empty() || !scan.dropped.empty() || !scan.wellFormed)
      return std::nullopt;
    detail::TPngFastDecoded head;
    if (!detail::ReadPngFastHead(bytes, head) || head.grey) return std::nullopt;
    // From here as LoadImageFile's fast path makes them.
    TLoadedImage loaded;
    FinishFastPng(Magick::Blob(bytes.data(), bytes.size()), head, loaded);
    TPngRowsFile opened;
    opened.path = path;
    opened.width = int(width);
    opened.height = int(height);
    opened.metadata = std::move(loaded.metadata);
    opened.conversions = std::move(loaded.conversions);
    opened.master = std::move(loaded.master);
    opened.layout = std::move(layout);
    opened.checkpoints = std::make_shared<detail::TPngCheckpoints>();
    return opened;
  } catch (const TImageFileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    FailLoad(path, "there is not enough memory to read it");
  } catch (const std::exception&) {
    return std::nullopt;  // read whole, where the reason is told
  }
}

TDibBitmap ReadPngPart(const TPngRowsFile& file, int x, int y, int w, int h) {
  if (!file.layout) FailLoad(file.path, "it was not opened");
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > file.width ||
      y + h > file.height)
    FailLoad(file.path, "the part asked for lies outside the picture");
  try {
    detail::TPngRowReader reader;
    if (!reader.Open(file.path, *file.layout, file.width, file.height))
      FailLoad(file.path, reader.Fault());
    // Where the save's bands start, a reader is left for each to go on
    // from: the read goes on to the last of them.
    const int bands = detail::PngBandCount(file.height);
    std::vector<int> starts;
    for (int k = 1; k < bands; ++k)
      starts.push_back(int(std::int64_t(file.height) * k / bands));
    const int last = std::max(y + h, starts.empty() ? 0 : starts.back());
    detail::TPngCheckpoints* checkpoints = file.checkpoints.get();
    if (checkpoints) {
      checkpoints->Wait();
      checkpoints->readers.clear();
    }
    // Leaves a reader where a band starts; false on damage.
    auto readRow = [checkpoints, starts](detail::TPngRowReader& from, int r,
                                         std::uint8_t* into) {
      if (checkpoints && std::find(starts.begin(), starts.end(), r) != starts.end()) {
        detail::TPngRowReader copy;
        if (from.CopyTo(copy)) checkpoints->readers.emplace(r, std::move(copy));
      }
      return from.NextRow(into);
    };
    TDibBitmap part(w, h, TPixelFormat::ie24RGB);
    std::vector<std::uint8_t> row(std::size_t(file.width) * 3);
    for (int r = 0; r < y + h; ++r) {
      if (!readRow(reader, r, row.data())) FailLoad(file.path, reader.Fault());
      if (r < y) continue;
      const std::uint8_t* in = row.data() + std::size_t(x) * 3;
      std::uint8_t* out = part.GetScanLine(r - y);
      for (int c = 0; c < w; ++c, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
    // The rows down to the last band's start are read on beside the work
    // on the part (damage there is the save's to find).
    if (checkpoints && last > y + h) {
      auto readOn = [readRow, reader = std::move(reader), from = y + h, last,
                     width = file.width]() mutable {
        try {
          std::vector<std::uint8_t> rgb(std::size_t(width) * 3);
          for (int r = from; r < last; ++r)
            if (!readRow(reader, r, rgb.data())) break;
        } catch (const std::exception&) {
          // A band without its reader reads from the top.
        }
      };
      try {
        checkpoints->reading = std::thread(std::move(readOn));
      } catch (const std::system_error&) {
        // No thread: the save's bands read from the top.
      }
    }
    return part;
  } catch (const std::bad_alloc&) {
    FailLoad(file.path, "there is not enough memory to read it");
  }
}

namespace {
/// A save in rows that cannot be made so: nothing is written, and the
/// whole picture is saved instead.
struct TNotInRows {};
}  // namespace

bool SavePngPart(const std::string& path, TSaveFormat format,
                 const TPngRowsFile& file, const TDibBitmap& part, int x, int y,
                 const TImageMetadata* metadata, const TSaveOptions& options) {
  if (format == TSaveFormat::Auto) format = SaveFormatForPath(path);
  if (format != TSaveFormat::Png || !file.layout || !file.master ||
      !detail::PngFastPathEnabled() ||
      part.GetPixelFormat() != TPixelFormat::ie24RGB || x < 0 || y < 0 ||
      x + part.GetWidth() > file.width || y + part.GetHeight() > file.height)
    return false;
  // Written from another master the whole save would write otherwise.
  if (options.master && options.master != file.master) return false;
  // A thumbnail is made again from the whole picture.
  if (metadata != nullptr && detail::ExifHasPreview(metadata->exif))
    return false;
  SetUpLibrary(path, true);
  // The metadata as the whole save writes it: previews in the XMP removed,
  // the orientation upright, what is left out said.
  TImageMetadata upright;
  detail::TPreviewsDone previews;
  if (metadata != nullptr) {
    upright = *metadata;
    previews.xmpRemoved = detail::RemoveXmpPreviews(upright.xmp);
    upright = Upright(std::move(upright));
    TellMetadataLeftOut(format, *metadata, options.notes);
  }
  if (file.checkpoints) file.checkpoints->Wait();
  const int width = file.width, height = file.height;
  const int partW = part.GetWidth(), partH = part.GetHeight();
  // The rows of a band read from the file, the part put in.
  auto putPart = [&](int row, std::uint8_t* rgb) {
    if (row < y || row >= y + partH) return;
    const std::uint8_t* in = part.GetScanLine(row - y);
    std::uint8_t* out = rgb + std::size_t(x) * 3;
    for (int c = 0; c < partW; ++c, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  };
  try {
    WriteFileAtomically(path, [&](const TByteSink& write) {
      detail::TPngRowWriter writer;
      if (!writer.Start(width, height, metadata ? &upright : nullptr, write))
        throw TNotInRows{};
      // Each band is read and deflated on a thread of its own, from where
      // the read of the part left a reader (or from the top); the first
      // writes into the file as it goes, the others into memory, written
      // after it.
      const int bands = writer.Bands();
      const auto count = std::size_t(bands);
      // A held band's bytes in pieces of 1 MiB: never moved as they grow.
      std::vector<std::vector<std::string>> held(count);
      std::vector<detail::TPngRowWriter::TBand> done(count);
      std::vector<std::exception_ptr> failed(count);
      auto runBand = [&](int k) {
        try {
          const int first = writer.BandFirst(k), end = writer.BandFirst(k + 1);
          detail::TPngRowReader reader;
          std::vector<std::uint8_t> row(std::size_t(width) * 3);
          bool placed = false;
          if (k > 0 && file.checkpoints) {
            const auto at = file.checkpoints->readers.find(first);
            placed = at != file.checkpoints->readers.end() &&
                     at->second.CopyTo(reader);
          }
          if (!placed) {
            if (!reader.Open(file.path, *file.layout, width, height))
              throw TNotInRows{};
            for (int r = 0; r < first; ++r)
              if (!reader.NextRow(row.data())) throw TNotInRows{};
          }
          std::vector<std::string>& mine = held[std::size_t(k)];
          auto hold = [&mine](const char* data, std::size_t size) {
            constexpr std::size_t kPiece = 1u << 20;
            while (size > 0) {
              if (mine.empty() || mine.back().size() == kPiece) {
                mine.emplace_back();
                mine.back().reserve(kPiece);
              }
              const std::size_t take =
                  std::min(size, kPiece - mine.back().size());
              mine.back().append(data, take);
              data += take, size -= take;
            }
          };
          detail::TPngRowWriter::TBand band = writer.MakeBand(
              k, reader.PreviousRow(),
              k == 0 ? write : detail::TPngRowWriter::TWrite(hold));
          for (int r = first; r < end; ++r) {
            if (!reader.NextRow(row.data())) throw TNotInRows{};
            putPart(r, row.data());
            band.AddRow(row.data());
          }
          // Damage anywhere, the end of the data included, is the whole
          // read's to tell.
          if (k + 1 == bands && !reader.End()) throw TNotInRows{};
          done[std::size_t(k)] = std::move(band);
        } catch (...) {
          failed[std::size_t(k)] = std::current_exception();
        }
      };
      std::vector<std::thread> threads;
      for (int k = 1; k < bands; ++k) {
        try {
          threads.emplace_back(runBand, k);
        } catch (const std::system_error&) {
          break;  // the rest are read here, after the first
        }
      }
      runBand(0);
      for (int k = int(threads.size()) + 1; k < bands; ++k) runBand(k);
      for (std::thread& t : threads) t.join();
      for (const std::exception_ptr& error : failed)
        if (error) std::rethrow_exception(error);
      for (int k = 0; k < bands; ++k) {
        for (std::string& piece : held[std::size_t(k)]) {
          write(piece.data(), piece.size());
          std::string().swap(piece);
        }
        writer.BandDone(done[std::size_t(k)]);
      }
      writer.Finish();
    });
  } catch (const TNotInRows&) {
    return false;
  } catch (const TImageFileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    FailSave(path, "there is not enough memory to write it");
  } catch (const std::exception& error) {
    FailSave(path, std::string("the picture could not be encoded (") +
                       error.what() + ")");
  }
  detail::TellPreviews(previews, options.notes);
  return true;
}

TDibBitmap LoadSelectionMask(const std::string& path, int width, int height) {
  try {
    return LoadMaskOrThrow(path, width, height);
  } catch (const std::bad_alloc&) {
    FailLoad(path, "there is not enough memory to read it");
  }
}

TMaskPart LoadSelectionMaskPart(const std::string& path, int width, int height,
                                int margin) {
  try {
    TMaskPart part;
    margin = std::max(margin, 0);
    int x = -1, y = -1;
    TDibBitmap mask = LoadMaskOrThrow(path, width, height, margin, &x, &y);
    if (x >= 0) {
      part.mask = std::move(mask);
      part.x = x, part.y = y;
      return part;
    }
    // Read whole by the general decoder: cut to the same part.
    int bx = 0, by = 0, bw = 1, bh = 1;
    if (!SelectionBoundingBox(mask, bx, by, bw, bh)) bw = bh = 1;
    part.x = std::max(0, bx - margin);
    part.y = std::max(0, by - margin);
    const int right = std::min(width, bx + bw + margin);
    const int bottom = std::min(height, by + bh + margin);
    part.mask = TDibBitmap(right - part.x, bottom - part.y, TPixelFormat::ie8g);
    mask.CopyRectTo(part.mask, part.x, part.y, 0, 0, right - part.x,
                    bottom - part.y);
    return part;
  } catch (const std::bad_alloc&) {
    FailLoad(path, "there is not enough memory to read it");
  }
}




const std::vector<TFileType>& SaveFileTypes() {
  static const std::vector<TFileType> types = [] {
    std::vector<TFileType> all = {
      {"JPEG", {"jpg"}, TSaveFormat::Jpeg},
      {"GIF", {"gif"}, TSaveFormat::Gif},
      {"TIFF", {"tif"}, TSaveFormat::Tiff},
      {"PCX", {"pcx"}, TSaveFormat::Pcx},
      {"PNG", {"png"}, TSaveFormat::Png},
      {"Windows bitmap", {"bmp"}, TSaveFormat::Bmp},
      {"OS/2 bitmap", {"bmp"}, TSaveFormat::Os2Bmp},
      {"Targa", {"tga"}, TSaveFormat::Tga},
      {"PXM", {"pxm"}, TSaveFormat::Pxm},
      {"PPM", {"ppm"}, TSaveFormat::Ppm},
      {"PGM", {"pgm"}, TSaveFormat::Pgm},
      {"PBM", {"pbm"}, TSaveFormat::Pbm},
      {"JPEG 2000", {"jp2"}, TSaveFormat::Jp2},
      {"JPEG 2000 code stream", {"j2k"}, TSaveFormat::J2k},
      {"Multipage PCX", {"dcx"}, TSaveFormat::Dcx},
      {"WebP", {"webp"}, TSaveFormat::Webp},
    };
    // Written through libheif: offered where it has the encoder.
    if (detail::CanEncodeHeif(false))
      all.push_back({"HEIC", {"heic", "heif", "hif"}, TSaveFormat::Heic});
    if (detail::CanEncodeHeif(true))
      all.push_back({"AVIF", {"avif"}, TSaveFormat::Avif});
    return all;
  }();
  return types;
}

std::vector<TFileType> ReadFileTypes() {
  detail::EnsureMagick();
  static const std::vector<TReadType> all = {
      {"JPEG", {"jpg", "jpeg", "jpe", "jif", "jfif"}, "JPEG"},
      {"TIFF", {"tif", "tiff"}, "TIFF"},
      {"GIF", {"gif"}, "GIF"},
      {"PCX", {"pcx"}, "PCX"},
      {"Windows bitmap", {"bmp", "dib", "rle"}, "BMP"},
      {"Windows icon", {"ico"}, "ICO"},
      {"Windows cursor", {"cur"}, "CUR"},
      {"PNG", {"png"}, "PNG"},
      {"DICOM", {"dcm", "dic", "dicom"}, "DCM"},
      {"Targa", {"tga", "targa", "vda", "icb", "vst"}, "TGA"},
      {"Portable pixmap, greymap and bitmap",
       {"pxm", "ppm", "pgm", "pbm", "pnm", "pam", "pfm"},
       "PNM"},
      {"Wireless bitmap", {"wbmp"}, "WBMP"},
      {"JPEG 2000", {"jp2"}, "JP2"},
      {"JPEG 2000 code stream", {"j2k", "jpc", "j2c"}, "J2K"},
      {"Multipage PCX", {"dcx"}, "DCX"},
      {"Photoshop", {"psd", "psb"}, "PSD"},
      {"WebP", {"webp"}, "WEBP"},
      {"HEIC", {"heic", "heif", "hif"}, "HEIC"},
      {"AVIF", {"avif"}, "AVIF"},
  };
  std::vector<TFileType> types;
  for (const TReadType& type : all) {
    try {
      if (!Magick::CoderInfo(type.coder).isReadable()) continue;
    } catch (const std::exception&) {
      continue;  // not built into this copy of the library
    }
    types.push_back({type.description, type.extensions, TSaveFormat::Auto});
  }
  return types;
}

TSaveFormat SaveFormatForPath(const std::string& path) {
  const std::string ext = detail::LowerExtension(path);
  if (ext.empty())
    FailSave(path, "the name has no extension to choose the format by");
  static const std::pair<const char*, TSaveFormat> byExtension[] = {
      {"jpg", TSaveFormat::Jpeg},  {"jpeg", TSaveFormat::Jpeg},
      {"jpe", TSaveFormat::Jpeg},  {"jif", TSaveFormat::Jpeg},
      {"jfif", TSaveFormat::Jpeg}, {"gif", TSaveFormat::Gif},
      {"tif", TSaveFormat::Tiff},  {"tiff", TSaveFormat::Tiff},
      {"pcx", TSaveFormat::Pcx},   {"png", TSaveFormat::Png},
      {"bmp", TSaveFormat::Bmp},   {"dib", TSaveFormat::Bmp},
      {"tga", TSaveFormat::Tga},   {"targa", TSaveFormat::Tga},
      {"pxm", TSaveFormat::Pxm},   {"ppm", TSaveFormat::Ppm},
      {"pgm", TSaveFormat::Pgm},   {"pbm", TSaveFormat::Pbm},
      {"jp2", TSaveFormat::Jp2},   {"j2k", TSaveFormat::J2k},
      {"jpc", TSaveFormat::J2k},   {"j2c", TSaveFormat::J2k},
      {"dcx", TSaveFormat::Dcx},   {"webp", TSaveFormat::Webp},
      {"heic", TSaveFormat::Heic}, {"heif", TSaveFormat::Heic},
      {"hif", TSaveFormat::Heic},  {"avif", TSaveFormat::Avif},
  };
  for (const auto& [extension, byName] : byExtension) {
    if (ext != extension) continue;
    const TSaveFormat format = byName;  // clang 14 captures no structured binding
    const auto& offered = SaveFileTypes();
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const TFileType& t) { return t.format == format; }))
      FailSave(path, std::string("this copy of the image library cannot "
                                 "write ") +
                         detail::FormatName(format) +
                         "; save it as JPEG or PNG instead");
    return format;
  }
  FailSave(path, "\"." + ext + "\" is not a format this program can save");
}

void CheckSaveTarget(const std::string& path) {
  struct stat old {};
  CheckTarget(path, ResolveTarget(path), old);
}

void SaveImageFile(const std::string& path, const TDibBitmap& picture,
                   const TImageMetadata* metadata, TSaveFormat format) {
  SaveImageFile(path, picture, metadata, format, TSaveOptions{});
}

namespace {

/// Says what a format of few colours does to the picture; for a palette
/// picture (GIF, palette PNG) saved as GIF or PNG, maps the fill to the
/// file's own colours into `mapped` and returns it, so that every other
/// pixel keeps its colour and the file its palette.
const TDibBitmap* FewColours(const TDibBitmap& picture, TSaveFormat format,
                             const TSaveOptions& options, TDibBitmap& mapped,
                             bool& indexed) {
  auto tell = [&](const std::string& note) {
    if (options.notes != nullptr) options.notes->push_back(note);
  };
  const TDibBitmap* loaded = options.asLoaded;
  const int partX = options.asLoadedPart ? options.asLoadedX : 0;
  const int partY = options.asLoadedPart ? options.asLoadedY : 0;
  const bool fits = options.master && loaded != nullptr && partX >= 0 &&
                    partY >= 0 &&
                    partX + loaded->GetWidth() <= picture.GetWidth() &&
                    partY + loaded->GetHeight() <= picture.GetHeight() &&
                    (options.asLoadedPart ||
                     (loaded->GetWidth() == picture.GetWidth() &&
                      loaded->GetHeight() == picture.GetHeight()));
  if (fits && options.master->palette &&
      (format == TSaveFormat::Gif || format == TSaveFormat::Png)) {
    // The colours of the pixels the change left alone: the file's own
    // (its palette may hold more, unused).
    const std::vector<detail::TRgb> palette =
        detail::UnchangedColours(picture, *loaded, partX, partY, 256);
    if (palette.empty()) return &picture;
    mapped = picture;
    const std::size_t changed = detail::MapToPalette(mapped, palette);
    indexed = format == TSaveFormat::Png;
    if (changed > 0)
      tell(Thousands(changed) + (changed == 1 ? " pixel" : " pixels") +
           " of the fill set to the nearest of the file's " +
           Thousands(palette.size()) +
           (palette.size() == 1 ? " colour" : " colours"));
    return &mapped;
  }
  if (format == TSaveFormat::Gif &&
      detail::CountColours(picture, 256) > 256)
    tell("reduced to 256 colours: GIF holds 256");
  if (format == TSaveFormat::Pgm && !detail::IsGrey(picture))
    tell("made grey: PGM holds grey only");
  if (format == TSaveFormat::Pbm && !detail::IsBlackAndWhite(picture))
    tell("made black and white: PBM holds two levels");
  return &picture;
}

}  // namespace

void SaveImageFile(const std::string& path, const TDibBitmap& original,
                   const TImageMetadata* metadata, TSaveFormat format,
                   const TSaveOptions& options) {
  if (format == TSaveFormat::Auto) format = SaveFormatForPath(path);
  if (original.IsEmpty()) FailSave(path, "there is no picture to save");
  if (original.GetPixelFormat() != TPixelFormat::ie24RGB)
    FailSave(path, "only 24-bit colour pictures can be saved");
  SetUpLibrary(path, true);
  TDibBitmap mapped;
  bool indexed = false;
  const TDibBitmap& picture =
      *FewColours(original, format, options, mapped, indexed);
  Magick::Blob encoded;
  // The caller's metadata with its previews, which show the picture
  // before the change, made again from the result or removed; made once,
  // by the first path that writes the metadata.
  TImageMetadata refreshed;
  detail::TPreviewsDone previews;
  bool refreshedMade = false;
  bool pngTextWritten = false;
  auto withPreviews = [&]() -> const TImageMetadata* {
    if (metadata == nullptr) return nullptr;
    if (!refreshedMade) {
      refreshed = *metadata;
      if (KeepsExif(format))
        previews.exif = detail::RemakeExifPreview(
            refreshed.exif, picture, 1, ExifLimit(format));
      if (KeepsXmp(format))
        previews.xmpRemoved = detail::RemoveXmpPreviews(refreshed.xmp);
      refreshedMade = true;
    }
    return &refreshed;
  };
  // A JPEG patched from its file copies the file's own markers: their
  // previews are made again there.
  detail::TJpegCopy jpegCopy;
  detail::TPreviewsDone patchPreviews;
  if (options.master)
    jpegCopy.editMarker = [&](int marker, std::string& data) {
      return detail::EditCopiedMarker(marker, data, picture,
                                      options.master->orientation,
                                      patchPreviews);
    };
  auto finish = [&] {
    detail::TellPreviews(jpegCopy.patched ? patchPreviews : previews,
                         options.notes);
    CarryTrailer(options, format, encoded);
    try {
      CarryPages(options, format, encoded);
    } catch (const std::bad_alloc&) {
      FailSave(path, "there is not enough memory to write its other pages");
    } catch (const std::exception& error) {
      FailSave(path, "its other pages could not be written (" +
                         detail::MagickReason(error) + ")");
    }
    if (format == TSaveFormat::Tiff && metadata != nullptr)
      CarryTiffMetadata(*withPreviews(), encoded, options.notes);
    if (format == TSaveFormat::Webp && metadata != nullptr &&
        !withPreviews()->xmp.empty())
      CarryWebpXmp(withPreviews()->xmp, encoded, options.notes);
    if (metadata != nullptr && !pngTextWritten)
      CarryPngText(*metadata, format, encoded, options.notes);
    WriteFileAtomically(path, encoded);
  };
  TWriterChoice choice = ResolveChoice(options);
  choice.indexed = indexed;
  if (format == TSaveFormat::Heic || format == TSaveFormat::Avif)
    TellHeifSave(format, choice, options);
  if (metadata != nullptr) TellMetadataLeftOut(format, *metadata, options.notes);
  // --- Written from the loaded file's master (master.h), when it keeps
  // something the 8-bit picture does not.
  if (options.master) {
    bool done = false;
    try {
      done = detail::EncodeFromMaster(
          *options.master, picture, options, format, metadata != nullptr,
          [&](Magick::Image& image) {
            if (metadata != nullptr) AttachMetadata(image, *withPreviews());
            ConfigureWriter(image, format, choice);
          },
          encoded, choice.quality, &jpegCopy);
    } catch (const std::exception& error) {
      FailSave(path, "the picture could not be encoded (" +
                         detail::MagickReason(error) + ")");
    }
    if (done) {
      finish();
      return;
    }
  }
  // --- end of the master's part
  if (format == TSaveFormat::Png && !indexed) {
    const TImageMetadata upright =
        metadata != nullptr ? Upright(*withPreviews()) : TImageMetadata();
    detail::TEncodedPng fast;
    if (detail::EncodePngFast(picture, metadata ? &upright : nullptr, fast)) {
      pngTextWritten = true;  // the fast writer wrote them in place
      encoded.updateNoCopy(fast.data.release(), fast.size,
                           Magick::Blob::NewAllocator);
      finish();
      return;
    }
  }
  if (format == TSaveFormat::Heic || format == TSaveFormat::Avif) {
    // libheif directly: the image library's writer keeps no metadata.
    std::string heif, reason;
    const TImageMetadata upright =
        metadata != nullptr ? Upright(*withPreviews()) : TImageMetadata();
    // A deeper master (a phone's 10-bit picture) is written at 10 bits.
    std::vector<std::uint16_t> deep;
    const bool avif = format == TSaveFormat::Avif;
    const bool encoded16 =
        options.master && detail::DeepSamples(*options.master, picture, options, deep);
    if (!(encoded16
              ? detail::EncodeHeif10(deep, picture.GetWidth(), picture.GetHeight(),
                                     avif, choice.quality,
                                     metadata ? &upright : nullptr, heif, reason)
              : detail::EncodeHeif(picture, avif, choice.quality,
                                   metadata ? &upright : nullptr, heif, reason)))
      FailSave(path, "the picture could not be encoded (" + reason + ")");
    encoded = Magick::Blob(heif.data(), heif.size());
    finish();
    return;
  }
  try {
    Magick::Image image = FromBitmap(picture);
    if (metadata != nullptr) AttachMetadata(image, *withPreviews());
    ConfigureWriter(image, format, choice);
    try {
      image.write(&encoded);
    } catch (const Magick::Warning&) {
      // The encoder finished; a warning (a profile the format cannot hold,
      // for example) does not make the written picture wrong.
    }
  } catch (const std::exception& error) {
    FailSave(path, "the picture could not be encoded (" +
                       detail::MagickReason(error) + ")");
  }
  if (encoded.length() == 0) FailSave(path, "the picture could not be encoded");
  finish();
}

}  // namespace imageio
