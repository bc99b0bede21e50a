#include "previews.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "magicksetup.h"

namespace imageio::detail {
namespace {

const std::string kExifHeader("Exif\0\0", 6);
const std::string kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kMpfHeader("MPF\0", 4);

// A thumbnail larger than this a side is not kept at its old size: it
// would rarely fit a JPEG's EXIF segment, and readers expect a small one.
constexpr int kLargestThumbnailSide = 640;
constexpr std::size_t kThumbnailQuality = 85;

std::mutex xmpLock;
void LockXmp(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock)
    mutex->lock();
  else
    mutex->unlock();
}

bool StartsWith(std::string_view data, const std::string& prefix) {
  return data.size() >= prefix.size() &&
         data.compare(0, prefix.size(), prefix) == 0;
}

/// The width and height of an encoded thumbnail, from its header; 0 x 0
/// when it cannot be read.
std::pair<int, int> ThumbnailSize(const Exiv2::DataBuf& thumbnail) {
  if (thumbnail.size_ <= 0) return {0, 0};
  try {
    Magick::Image image;
    image.ping(Magick::Blob(thumbnail.pData_, std::size_t(thumbnail.size_)));
    return {int(image.columns()), int(image.rows())};
  } catch (const std::exception&) {
    return {0, 0};
  }
}

/// `picture` reduced to `width` x `height` by averaging the pixels each
/// thumbnail pixel covers (blue, green, red a pixel, no row padding).
std::vector<std::uint8_t> Reduce(const TDibBitmap& picture, int width,
                                 int height) {
  const int W = picture.GetWidth(), H = picture.GetHeight();
  std::vector<int> xs(std::size_t(width) + 1);
  for (int x = 0; x <= width; ++x)
    xs[std::size_t(x)] = int((long long)x * W / width);
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 3);
  std::vector<std::uint64_t> sum(std::size_t(width) * 3);
  for (int oy = 0; oy < height; ++oy) {
    const int y0 = int((long long)oy * H / height);
    const int y1 = std::max(y0 + 1, int((long long)(oy + 1) * H / height));
    std::fill(sum.begin(), sum.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = picture.GetScanLine(y);
      for (int ox = 0; ox < width; ++ox) {
        const int x1 = std::max(xs[std::size_t(ox)] + 1, xs[std::size_t(ox) + 1]);
        for (int x = xs[std::size_t(ox)]; x < x1; ++x)
          for (int c = 0; c < 3; ++c)
            sum[3 * std::size_t(ox) + std::size_t(c)] += row[3 * x + c];
      }
    }
    for (int ox = 0; ox < width; ++ox) {
      const int x1 = std::max(xs[std::size_t(ox)] + 1, xs[std::size_t(ox) + 1]);
      const std::uint64_t count =
          std::uint64_t(x1 - xs[std::size_t(ox)]) * std::uint64_t(y1 - y0);
      for (int c = 0; c < 3; ++c)
        out[(std::size_t(oy) * width + ox) * 3 + std::size_t(c)] = std::uint8_t(
            (sum[3 * std::size_t(ox) + std::size_t(c)] + count / 2) / count);
    }
  }
  return out;
}

/// The thumbnail of `picture` as a JPEG, stored as the file stores the
/// picture (turned back by `orientation`), fitted into `boxW` x `boxH` (in
/// the stored orientation).
std::string EncodeThumbnail(const TDibBitmap& picture, int orientation,
                            int boxW, int boxH) {
  const bool turned = orientation >= 5 && orientation <= 8;
  const int storedW = turned ? picture.GetHeight() : picture.GetWidth();
  const int storedH = turned ? picture.GetWidth() : picture.GetHeight();
  const double scale = std::min({double(boxW) / storedW,
                                 double(boxH) / storedH, 1.0});
  const int w = std::max(1, int(std::lround(storedW * scale)));
  const int h = std::max(1, int(std::lround(storedH * scale)));
  const int uprightW = turned ? h : w, uprightH = turned ? w : h;
  const std::vector<std::uint8_t> pixels =
      Reduce(picture, uprightW, uprightH);
  Magick::Image image(std::size_t(uprightW), std::size_t(uprightH), "BGR",
                      Magick::CharPixel, pixels.data());
  // The inverse of what the orientation asks a reader to do.
  switch (orientation) {
    case 2: image.flop(); break;
    case 3: image.rotate(180); break;
    case 4: image.flip(); break;
    case 5: image.transpose(); break;
    case 6: image.rotate(270); break;
    case 7: image.transverse(); break;
    case 8: image.rotate(90); break;
    default: break;
  }
  image.strip();
  image.depth(8);
  image.magick("JPEG");
  image.quality(kThumbnailQuality);
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

}  // namespace

void SetUpExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(LockXmp, &xmpLock);
  });
}

namespace {

/// The EXIF block read by the library, with its byte order (invalid where
/// it cannot be read), and whether it holds a thumbnail.
bool ReadExifPreview(const std::string& exif, std::size_t start,
                     Exiv2::ExifData& data, Exiv2::ByteOrder& order,
                     Exiv2::DataBuf& old) {
  SetUpExiv2();
  order = Exiv2::invalidByteOrder;
  if (exif.size() <= start + 8) return false;
  try {
    order = Exiv2::ExifParser::decode(
        data, reinterpret_cast<const Exiv2::byte*>(exif.data()) + start,
        std::uint32_t(exif.size() - start));
  } catch (const std::exception&) {
    order = Exiv2::invalidByteOrder;
    return false;
  }
  if (order == Exiv2::invalidByteOrder) return false;
  old = Exiv2::ExifThumbC(data).copy();
  bool any = old.size_ > 0;
  for (const Exiv2::Exifdatum& datum : data)
    if (datum.groupName() == "Thumbnail") any = true;
  return any;
}

}  // namespace

bool ExifHasPreview(const std::string& exif) {
  const std::size_t start = StartsWith(exif, kExifHeader) ? kExifHeader.size() : 0;
  Exiv2::ExifData data;
  Exiv2::ByteOrder order;
  Exiv2::DataBuf old;
  return ReadExifPreview(exif, start, data, order, old);
}

TPreviewFate RemakeExifPreview(std::string& exif, const TDibBitmap& picture,
                               int orientation, std::size_t maxBytes) {
  const std::size_t start = StartsWith(exif, kExifHeader) ? kExifHeader.size() : 0;
  Exiv2::ExifData data;
  Exiv2::ByteOrder order;
  Exiv2::DataBuf old;
  if (!ReadExifPreview(exif, start, data, order, old)) return TPreviewFate::None;

  // The block without its thumbnail, and how many entries that keeps: the
  // library drops entries (large ones first) from a block that would not
  // fit a JPEG segment, and a new thumbnail must not cost any.
  auto encode = [&](const Exiv2::ExifData& from, std::string& out) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, from);
    out = exif.substr(0, start);
    out.append(reinterpret_cast<const char*>(blob.data()), blob.size());
    Exiv2::ExifData back;
    Exiv2::ExifParser::decode(back, blob.data(), std::uint32_t(blob.size()));
    long entries = 0;
    for (const Exiv2::Exifdatum& datum : back)
      if (datum.groupName() != "Thumbnail") ++entries;
    return entries;
  };
  auto fits = [&](const std::string& block) {
    return block.size() + (start == 0 ? kExifHeader.size() : 0) <= maxBytes;
  };
  std::string bare;
  long bareEntries = 0;
  try {
    Exiv2::ExifData without = data;
    Exiv2::ExifThumb(without).erase();
    bareEntries = encode(without, bare);
  } catch (const std::exception&) {
    // The library read the block but cannot write it: nothing is left of
    // it rather than the old preview.
    exif.clear();
    return TPreviewFate::BlockRemoved;
  }
  try {
    auto [oldW, oldH] = ThumbnailSize(old);
    if (oldW <= 0 || oldH <= 0) oldW = oldH = kThumbnailSide;
    const double shrink =
        std::min(1.0, double(kLargestThumbnailSide) / std::max(oldW, oldH));
    const int boxW = std::max(1, int(oldW * shrink)),
              boxH = std::max(1, int(oldH * shrink));
    const std::string jpeg =
        EncodeThumbnail(picture, orientation, boxW, boxH);
    Exiv2::ExifThumb thumb(data);
    thumb.erase();
    thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                           long(jpeg.size()));
    std::string remade;
    if (encode(data, remade) >= bareEntries && fits(remade)) {
      exif = std::move(remade);
      return TPreviewFate::Remade;
    }
  } catch (const std::exception&) {
    // Not made again: removed below.
  }
  exif = std::move(bare);
  return TPreviewFate::Removed;
}

bool RemoveXmpPreviews(std::string& xmp) {
  if (xmp.find("Thumbnails") == std::string::npos) return false;
  SetUpExiv2();
  try {
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, xmp) != 0) return false;
    bool removed = false;
    for (auto it = data.begin(); it != data.end();) {
      if (it->key().rfind("Xmp.xmp.Thumbnails", 0) == 0) {
        it = data.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    if (!removed) return false;
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, data) != 0) return false;
    xmp = std::move(packet);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TellPreviews(const TPreviewsDone& done, std::vector<std::string>* notes) {
  if (notes == nullptr) return;
  if (done.exif == TPreviewFate::Remade)
    notes->push_back("the EXIF preview made again from the result");
  if (done.exif == TPreviewFate::Removed)
    notes->push_back(
        "the EXIF preview removed: it showed the picture before the change "
        "and could not be made again");
  if (done.exif == TPreviewFate::BlockRemoved)
    notes->push_back(
        "the EXIF data removed: its preview showed the picture before the "
        "change, and it could not be written again without it");
  if (done.xmpRemoved)
    notes->push_back(
        "the XMP preview removed: it showed the picture before the change");
}

bool EditCopiedMarker(int marker, std::string& data, const TDibBitmap& picture,
                      int orientation, TPreviewsDone& done) {
  constexpr int kApp1 = 0xE1, kApp2 = 0xE2;
  // A segment holds at most 65,533 bytes after its length.
  constexpr std::size_t kSegmentBytes = 65533;
  if (marker == kApp2 && StartsWith(data, kMpfHeader)) return false;
  if (marker != kApp1) return true;
  if (StartsWith(data, kExifHeader)) {
    const TPreviewFate fate =
        RemakeExifPreview(data, picture, orientation, kSegmentBytes);
    if (fate != TPreviewFate::None) done.exif = fate;
    return !data.empty();
  }
  if (StartsWith(data, kXmpHeader)) {
    std::string packet = data.substr(kXmpHeader.size());
    if (RemoveXmpPreviews(packet) &&
        kXmpHeader.size() + packet.size() <= kSegmentBytes) {
      data = kXmpHeader + packet;
      done.xmpRemoved = true;
    }
  }
  return true;
}

std::size_t TJpegTrailer::KeptBytes() const {
  std::size_t bytes = 0;
  for (const auto& part : kept) bytes += part.second;
  return bytes;
}

namespace {

/// The pictures an MPF segment's index places after `end`, as (offset,
/// size) in the file; `base` is where the segment's TIFF header lies.
std::vector<std::pair<std::size_t, std::size_t>> MpfPictures(
    std::string_view block, std::size_t base, std::size_t end,
    std::size_t fileSize) {
  std::vector<std::pair<std::size_t, std::size_t>> pictures;
  SetUpExiv2();
  Exiv2::ExifData data;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  try {
    order = Exiv2::ExifParser::decode(
        data, reinterpret_cast<const Exiv2::byte*>(block.data()),
        std::uint32_t(block.size()));
  } catch (const std::exception&) {
    return pictures;
  }
  // The index's MP entries: 16 bytes each (attributes, size, offset from
  // the TIFF header, two dependent entries); the first is this picture.
  const auto entries = data.findKey(Exiv2::ExifKey("Exif.Image.0xb002"));
  if (entries == data.end() || order == Exiv2::invalidByteOrder) return pictures;
  std::vector<Exiv2::byte> bytes(std::size_t(entries->size()));
  entries->copy(bytes.data(), order);
  auto u32 = [&](std::size_t at) {
    return order == Exiv2::littleEndian
               ? std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                     std::uint32_t(bytes[at + 2]) << 16 |
                     std::uint32_t(bytes[at + 3]) << 24
               : std::uint32_t(bytes[at]) << 24 |
                     std::uint32_t(bytes[at + 1]) << 16 |
                     std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
  };
  for (std::size_t at = 16; at + 16 <= bytes.size(); at += 16) {
    const std::size_t size = u32(at + 4), offset = u32(at + 8);
    if (size == 0 || offset == 0) continue;
    const std::size_t from = base + offset;
    if (from < end || from > fileSize || size > fileSize - from) continue;
    pictures.emplace_back(from, size);
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

}  // namespace

TJpegTrailer FindJpegTrailer(std::string_view jpeg) {
  TJpegTrailer trailer;
  auto byte = [&](std::size_t at) { return std::uint8_t(jpeg[at]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return trailer;
  std::string_view mpfBlock;
  std::size_t mpfBase = 0;
  bool scanned = false;
  std::size_t at = 2;
  for (;;) {
    if (at + 2 > jpeg.size() || byte(at) != 0xFF) return trailer;
    const std::uint8_t marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xD9) {
      trailer.end = at + 2;
      break;
    }
    if (marker == 0xD8 || marker == 0x00) return trailer;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;  // no length follows these
      continue;
    }
    if (at + 4 > jpeg.size()) return trailer;
    const std::size_t length = std::size_t(byte(at + 2)) << 8 | byte(at + 3);
    if (length < 2 || length > jpeg.size() - at - 2) return trailer;
    const std::string_view payload = jpeg.substr(at + 4, length - 2);
    if (marker == 0xE2 && !scanned && !trailer.mpf &&
        StartsWith(payload, kMpfHeader)) {
      trailer.mpf = true;
      mpfBlock = payload.substr(kMpfHeader.size());
      mpfBase = at + 4 + kMpfHeader.size();
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    scanned = true;
    // Entropy-coded data: a 0xFF byte in it is followed by 0 (a stuffed
    // 0xFF) or a restart marker; any other marker ends the scan.
    for (;;) {
      const std::size_t ff = jpeg.find('\xFF', at);
      if (ff == std::string_view::npos || ff + 1 >= jpeg.size()) return trailer;
      const std::uint8_t next = byte(ff + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at = ff + 2;
      } else if (next == 0xFF) {
        at = ff + 1;
      } else {
        at = ff;
        break;
      }
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> pictures;
  if (trailer.mpf)
    pictures = MpfPictures(mpfBlock, mpfBase, trailer.end, jpeg.size());
  // The trailer less the MPF pictures (which may overlap or repeat).
  std::size_t from = trailer.end;
  for (const auto& [offset, size] : pictures) {
    if (offset + size <= from) continue;
    if (offset > from) trailer.kept.emplace_back(from, offset - from);
    from = std::max(from, offset + size);
    ++trailer.mpfPictures;
  }
  if (from < jpeg.size()) trailer.kept.emplace_back(from, jpeg.size() - from);
  return trailer;
}

}  // namespace imageio::detail
