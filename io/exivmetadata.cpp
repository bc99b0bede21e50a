/*
 * Moves metadata between in-memory TIFF or WebP files and the blocks the rest of the image code
 * passes around, all through Exiv2. Reading a TIFF decodes its directories, filters them with
 * KeepPhotographTags and re-encodes the rest as a header-prefixed EXIF block, alongside encoded
 * IPTC records. Writing does the reverse: it decodes such a block, filters it the same way, adds
 * back the written file's own layout tags, lets Exiv2 rewrite the file in memory, and ReadBack
 * copies the result into the caller's string. Each public function calls SetUpExiv2 first and
 * turns any exception into an empty result, or false with a reason.
 */
#include "exivmetadata.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <exiv2/basicio.hpp>
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/iptc.hpp>
#include <exiv2/tags.hpp>
#include <exiv2/tiffimage.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "previews.h"

namespace imageio::detail {
namespace {

// Built with an explicit length so both NUL bytes are kept; a plain literal would end at the first
// one.
const std::string kExifHeader("Exif\0\0", 6);

const Exiv2::byte* Bytes(std::string_view data) {
  return reinterpret_cast<const Exiv2::byte*>(data.data());
}

/// First-directory tags that belong to one file's pixels, not to the
/// photograph: the writer makes its own, and copying them would describe
/// strips that are not there. The profile, XMP and IPTC travel on their
/// own; Photoshop's resources and layer data carry a thumbnail and layers
/// of the picture before the change.
bool IsFileTag(std::uint16_t tag) {
  static constexpr std::uint16_t kTags[] = {
      0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107,
      0x0108, 0x0109, 0x010a, 0x0111, 0x0115, 0x0116, 0x0117, 0x0118,
      0x0119, 0x011c, 0x0120, 0x0121, 0x0122, 0x0123, 0x0124, 0x0125,
      0x0129, 0x013d, 0x0140, 0x0142, 0x0143, 0x0144, 0x0145, 0x014a,
      0x014c, 0x0152, 0x0153, 0x0154, 0x0155, 0x015b, 0x0200, 0x0201,
      0x0202, 0x0211, 0x0212, 0x0213, 0x0214, 0x02bc, 0x83bb, 0x8649,
      0x8773, 0x935c};
  // A linear search; the table is small and is searched once per datum.
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

/// Keeps the photograph's own tags: the first directory's (without the
/// file's), its EXIF, GPS and interoperability directories and maker
/// notes; drops the previews and other pages.
void KeepPhotographTags(Exiv2::ExifData& data) {
  // The iterator advances only when a datum is kept, because erase already returns the one after
  // the removed datum.
  for (auto it = data.begin(); it != data.end();) {
    const std::string group = it->groupName();
    // Any group not named here, such as "Thumbnail", is dropped.
    const bool keep =
        group == "Image" ? !IsFileTag(it->tag())
                         : group == "Photo" || group == "GPSInfo" ||
                               group == "Iop" ||
                               Exiv2::ExifTags::isMakerGroup(group);
    it = keep ? std::next(it) : data.erase(it);
  }
}

/// A file this program holds in memory, opened by Exiv2 with its metadata
/// read; throws what Exiv2 throws, and where it names no reason.
auto OpenInMemory(std::string_view file) {
  auto image = Exiv2::ImageFactory::open(Bytes(file), long(file.size()));
  // A null image is turned into an exception, so callers handle both failures in one catch.
  if (image.get() == nullptr)
    throw std::runtime_error("the written file could not be opened again");
  image->readMetadata();
  return image;
}

}  // namespace

TTiffMetadata ReadTiffMetadata(std::string_view tiff) {
  SetUpExiv2();
  TTiffMetadata read;
  try {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    const Exiv2::ByteOrder order = Exiv2::TiffParser::decode(
        exif, iptc, xmp, Bytes(tiff), std::uint32_t(tiff.size()));
    // Not a TIFF Exiv2 can parse: every field stays empty.
    if (order == Exiv2::invalidByteOrder) return read;
    // Read before the filtering below, so the count comes from the full directory whatever
    // KeepPhotographTags drops.
    const auto extra = exif.findKey(Exiv2::ExifKey("Exif.Image.ExtraSamples"));
    if (extra != exif.end()) read.extraSamples = int(extra->count());
    if (!iptc.empty()) {
      const Exiv2::DataBuf records = Exiv2::IptcParser::encode(iptc);
      read.iptc.assign(reinterpret_cast<const char*>(records.pData_),
                       std::size_t(records.size_));
    }
    KeepPhotographTags(exif);
    if (exif.empty()) return read;
    Exiv2::Blob blob;
    // Encoded in the source file's byte order.
    Exiv2::ExifParser::encode(blob, order, exif);
    if (!blob.empty())
      read.exif = kExifHeader + std::string(reinterpret_cast<const char*>(blob.data()),
                                            blob.size());
  } catch (const std::exception&) {
    // A partly filled result is discarded, so callers see either everything or nothing.
    return TTiffMetadata{};
  }
  return read;
}

namespace {

/// The whole of a file Exiv2 wrote in memory.
bool ReadBack(Exiv2::Image& image, std::string& out, std::string& reason) {
  Exiv2::BasicIo& io = image.io();
  // The io now holds the rewritten file; it is reopened so it can be read from the start.
  if (io.open() != 0) {
    reason = "the written file could not be read again";
    return false;
  }
  const Exiv2::DataBuf written = io.read(long(io.size()));
  io.close();
  if (written.size_ <= 0) {
    reason = "nothing was written";
    return false;
  }
  // `out` is assigned only here, so on failure the caller's string keeps its old contents.
  out.assign(reinterpret_cast<const char*>(written.pData_),
             std::size_t(written.size_));
  return true;
}

/// `webp` without its chunks named `fourcc`, the RIFF size set again.
std::string WithoutRiffChunks(std::string_view webp, std::string_view fourcc) {
  // Anything shorter than the 12-byte RIFF header is returned untouched.
  if (webp.size() < 12) return std::string(webp);
  std::string out(webp.substr(0, 12));
  std::size_t at = 12;
  while (at + 8 <= webp.size()) {
    // Each chunk is a 4-byte id, a little-endian size, then data padded to an even length.
    const std::size_t size = std::size_t(std::uint8_t(webp[at + 4])) |
                             std::size_t(std::uint8_t(webp[at + 5])) << 8 |
                             std::size_t(std::uint8_t(webp[at + 6])) << 16 |
                             std::size_t(std::uint8_t(webp[at + 7])) << 24;
    // Clamped to what remains, so a truncated chunk ends the walk. For example, a size of 5 gives
    // 8 + 5 + 1 = 14 bytes.
    const std::size_t whole = std::min(8 + size + (size & 1), webp.size() - at);
    if (webp.substr(at, 4) != fourcc) out.append(webp.substr(at, whole));
    at += whole;
  }
  // Keeps any tail shorter than a chunk header.
  out.append(webp.substr(at));
  const std::size_t riff = out.size() - 8;
  // The RIFF size counts everything after the first 8 bytes: a 100-byte result stores 92, low byte
  // first.
  for (int i = 0; i < 4; ++i) out[4 + i] = char(riff >> (8 * i));
  return out;
}

}  // namespace

std::string WebpXmp(std::string_view webp) {
  SetUpExiv2();
  try {
    // Any failure yields "".
    return OpenInMemory(webp)->xmpPacket();
  } catch (const std::exception&) {
    return {};
  }
}

bool ExifResolution(std::string_view exif, TImageMetadata& metadata) {
  SetUpExiv2();
  // The block is accepted with or without the header.
  if (exif.compare(0, kExifHeader.size(), kExifHeader) == 0)
    exif.remove_prefix(kExifHeader.size());
  if (exif.empty()) return false;
  try {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, Bytes(exif), std::uint32_t(exif.size()));
    const auto x = data.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
    const auto y = data.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
    const auto unit = data.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    if (x == data.end() || y == data.end() || unit == data.end()) return false;
    const long unitValue = unit->toLong();
    const float xValue = x->toFloat(), yValue = y->toFloat();
    // Only unit 2 (inch) and unit 3 (centimetre) are accepted. The `!(v > 0)` form also rejects
    // NaN.
    if ((unitValue != 2 && unitValue != 3) || !(xValue > 0) || !(yValue > 0) ||
        xValue > 1e6f || yValue > 1e6f)
      return false;
    metadata.resolutionX = xValue;
    metadata.resolutionY = yValue;
    metadata.perCentimetre = unitValue == 3;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool WriteWebpXmp(std::string& webp, const std::string& xmp,
                  std::string& reason) {
  SetUpExiv2();
  try {
    const std::string without =
        WithoutRiffChunks(webp, std::string_view("XMP\0", 4));
    auto image = OpenInMemory(without);
    image->clearXmpData();
    image->setXmpPacket(xmp);
    // Makes Exiv2 write the packet string as given rather than one rebuilt from its parsed XMP
    // data.
    image->writeXmpFromPacket(true);
    image->writeMetadata();
    // `webp` is overwritten only when the read-back succeeds.
    return ReadBack(*image, webp, reason);
  } catch (const std::exception& error) {
    reason = error.what();
    return false;
  }
}

bool WriteTiffMetadata(std::string& tiff, const TImageMetadata& metadata,
                       bool& previewDropped, std::string& reason) {
  SetUpExiv2();
  // Cleared first, so it reads false if decoding throws.
  previewDropped = false;
  try {
    auto image = OpenInMemory(tiff);
    Exiv2::ExifData exif;
    std::string_view block = metadata.exif;
    if (block.compare(0, kExifHeader.size(), kExifHeader) == 0)
      block.remove_prefix(kExifHeader.size());
    if (!block.empty())
      Exiv2::ExifParser::decode(exif, Bytes(block), std::uint32_t(block.size()));
    // Checked before filtering, because KeepPhotographTags removes the Thumbnail group.
    previewDropped = std::any_of(exif.begin(), exif.end(), [](const auto& d) {
      return d.groupName() == "Thumbnail";
    });
    KeepPhotographTags(exif);
    // What the written file says of its own pixels stays.
    for (const Exiv2::Exifdatum& datum : image->exifData())
      if (datum.groupName() == "Image" && IsFileTag(datum.tag()) &&
          datum.tag() != 0x02bc && datum.tag() != 0x83bb && datum.tag() != 0x8649 &&
          datum.tag() != 0x935c)
        exif.add(datum);
    // Replaces the file's EXIF as a whole.
    image->setExifData(exif);
    Exiv2::IptcData iptc;
    // A nonzero return means decoding failed. The partial records are then cleared, and the file
    // gets no IPTC.
    if (!metadata.iptc.empty() &&
        Exiv2::IptcParser::decode(iptc, Bytes(metadata.iptc),
                                  std::uint32_t(metadata.iptc.size())) != 0)
      iptc.clear();
    image->setIptcData(iptc);
    image->clearXmpData();
    image->setXmpPacket(metadata.xmp);
    image->writeXmpFromPacket(true);
    // Everything set above is applied in this single write.
    image->writeMetadata();
    return ReadBack(*image, tiff, reason);
  } catch (const std::exception& error) {
    reason = error.what();
    return false;
  }
}

}  // namespace imageio::detail
