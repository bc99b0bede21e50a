#include "formatsniff.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace imageio::detail {
namespace {

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

std::uint8_t Byte(std::string_view bytes, std::size_t i) {
  return i < bytes.size() ? std::uint8_t(bytes[i]) : 0;
}

std::uint32_t Le16(std::string_view b, std::size_t i) {
  return Byte(b, i) | Byte(b, i + 1) << 8;
}

std::uint32_t Le32(std::string_view b, std::size_t i) {
  return Le16(b, i) | Le16(b, i + 2) << 16;
}

std::uint32_t Be32(std::string_view b, std::size_t i) {
  return std::uint32_t(Byte(b, i)) << 24 | std::uint32_t(Byte(b, i + 1)) << 16 |
         std::uint32_t(Byte(b, i + 2)) << 8 | Byte(b, i + 3);
}

/// A TIFF's numbers, in the byte order its header names.
struct TTiffOrder {
  std::string_view b;
  bool little;
  explicit TTiffOrder(std::string_view bytes)
      : b(bytes), little(!bytes.empty() && bytes[0] == 'I') {}
  std::uint32_t U16(std::size_t i) const {
    return little ? Le16(b, i) : (Byte(b, i) << 8 | Byte(b, i + 1));
  }
  std::uint32_t U32(std::size_t i) const {
    return little ? Le32(b, i) : (U16(i) << 16 | U16(i + 2));
  }
  std::uint64_t U64(std::size_t i) const {
    return little ? (U32(i) | std::uint64_t(U32(i + 4)) << 32)
                  : (std::uint64_t(U32(i)) << 32 | U32(i + 4));
  }
};

/// The coder for an ISO base media file (HEIF) whose brands name a still
/// picture coded in AV1 ("AVIF") or HEVC ("HEIC"), or "".
std::string IsoMediaCoder(std::string_view b) {
  if (b.size() < 16 || b.substr(4, 4) != "ftyp") return {};
  const std::size_t size = Be32(b, 0);
  if (size < 16 || size > b.size() || size > 4096) return {};
  bool heic = false, avif = false;
  // The major brand, then (after the minor version) the compatible ones.
  for (std::size_t at = 8; at + 4 <= size; at += at == 8 ? 8 : 4) {
    const std::string_view brand = b.substr(at, 4);
    if (brand == "avif" || brand == "avis") avif = true;
    if (brand == "heic" || brand == "heix" || brand == "heim" ||
        brand == "heis" || brand == "mif1")
      heic = true;
  }
  return avif ? "AVIF" : heic ? "HEIC" : "";
}

/// The largest picture size a HEIF file declares, by a bounded walk of its
/// boxes: the "ispe" properties (meta > iprp > ipco), which every picture
/// the file holds has, and the output size of every tiled ("grid")
/// picture, which is what the decoder allocates for it whatever its "ispe"
/// says (a few kilobytes declaring an 8 x 6 grid of 11,565 x 15,878 took
/// 1.7 GB to read).
bool HeifDimensions(std::string_view b, unsigned long long& width,
                    unsigned long long& height) {
  // Calls `each(type, contentStart, end)` for the boxes in [at, end).
  auto walk = [&](std::size_t at, std::size_t end, auto&& each) {
    for (int boxes = 0; boxes < 4096 && at + 8 <= end; ++boxes) {
      std::uint64_t size = Be32(b, at);
      std::size_t header = 8;
      if (size == 1) {
        if (at + 16 > end) return;
        size = std::uint64_t(Be32(b, at + 8)) << 32 | Be32(b, at + 12);
        header = 16;
      } else if (size == 0) {
        size = end - at;
      }
      if (size < header || size > end - at) return;
      each(b.substr(at + 4, 4), at + header, at + std::size_t(size));
      at += std::size_t(size);
    }
  };
  // Found: an "ispe" was seen (a file with none is no picture to decode);
  // a grid's output size only makes the declared size larger.
  bool found = false, any = false;
  auto declare = [&](unsigned long long w, unsigned long long h) {
    if (!any || w * h > width * height) width = w, height = h;
    any = true;
  };
  // Big-endian integers of 0 to 8 bytes.
  auto be = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | Byte(b, at + std::size_t(k));
    return v;
  };
  walk(0, b.size(), [&](std::string_view type, std::size_t from, std::size_t to) {
    if (type != "meta") return;
    std::vector<std::uint32_t> grids;  // item IDs of tiled pictures
    std::vector<std::pair<std::uint32_t, std::uint64_t>> places;  // ID, offset
    std::vector<bool> inData;  // per place: the offset is into idat
    std::size_t dataFrom = 0, dataTo = 0;
    walk(from + 4, to, [&](std::string_view type, std::size_t from, std::size_t to) {
      if (type == "iprp") {
        walk(from, to, [&](std::string_view type, std::size_t from, std::size_t to) {
          if (type != "ipco") return;
          walk(from, to, [&](std::string_view type, std::size_t from, std::size_t to) {
            if (type != "ispe" || from + 12 > to) return;
            declare(Be32(b, from + 4), Be32(b, from + 8));
            found = true;
          });
        });
      } else if (type == "iinf" && from + 4 <= to) {
        const std::size_t entries = from + (Byte(b, from) == 0 ? 6 : 8);
        walk(entries, to, [&](std::string_view type, std::size_t from, std::size_t to) {
          const int version = Byte(b, from);
          if (type != "infe" || version < 2) return;
          const std::size_t id = from + 4, item = id + (version == 2 ? 2 : 4) + 2;
          if (item + 4 > to || b.substr(item, 4) != "grid") return;
          grids.push_back(std::uint32_t(be(id, version == 2 ? 2 : 4)));
        });
      } else if (type == "idat") {
        dataFrom = from, dataTo = to;
      } else if (type == "iloc" && from + 8 <= to) {
        const int version = Byte(b, from);
        const int offsetSize = Byte(b, from + 4) >> 4, lengthSize = Byte(b, from + 4) & 15;
        const int baseSize = Byte(b, from + 5) >> 4;
        const int indexSize = version == 1 || version == 2 ? Byte(b, from + 5) & 15 : 0;
        std::size_t at = from + 6;
        const std::uint64_t items = be(at, version < 2 ? 2 : 4);
        at += version < 2 ? 2 : 4;
        for (std::uint64_t i = 0; i < items && i < 4096 && at < to; ++i) {
          const std::uint32_t id = std::uint32_t(be(at, version < 2 ? 2 : 4));
          at += version < 2 ? 2 : 4;
          int method = 0;
          if (version == 1 || version == 2) method = int(be(at, 2) & 15), at += 2;
          at += 2;  // data reference index
          const std::uint64_t base = be(at, baseSize);
          at += std::size_t(baseSize);
          const std::uint64_t extents = be(at, 2);
          at += 2;
          for (std::uint64_t e = 0; e < extents && e < 4096 && at < to; ++e) {
            at += std::size_t(indexSize);
            const std::uint64_t offset = be(at, offsetSize);
            at += std::size_t(offsetSize + lengthSize);
            if (e == 0) {
              places.push_back({id, base + offset});
              inData.push_back(method == 1);
            }
          }
        }
      }
    });
    // Each grid's output size: version, flags (bit 0: 32-bit sizes), rows
    // and columns less one, then the width and the height.
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (std::find(grids.begin(), grids.end(), places[i].first) == grids.end()) continue;
      const std::uint64_t at = (inData[i] ? dataFrom : 0) + places[i].second;
      const std::uint64_t end = inData[i] ? dataTo : b.size();
      if (at + 4 > end) continue;
      const int field = Byte(b, at + 1) & 1 ? 4 : 2;
      if (at + 4 + 2 * std::uint64_t(field) > end) continue;
      declare(be(at + 4, field), be(at + 4 + std::size_t(field), field));
    }
  });
  return found;
}

bool IsBmp(std::string_view b) {
  if (b.size() < 26 || !StartsWith(b, "BM")) return false;
  // Header sizes of the Windows (40, 52, 56, 108, 124) and OS/2 (12, 16 to
  // 64) variants.
  const std::uint32_t header = Le32(b, 14);
  return header == 12 || (header >= 16 && header <= 64) || header == 108 ||
         header == 124;
}

bool IsPcx(std::string_view b) {
  if (b.size() < 128 || Byte(b, 0) != 0x0A) return false;
  const std::uint8_t version = Byte(b, 1), encoding = Byte(b, 2),
                     bits = Byte(b, 3);
  return (version == 0 || (version >= 2 && version <= 5)) && encoding <= 1 &&
         (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

bool IsPnm(std::string_view b) {
  if (b.size() < 3 || b[0] != 'P') return false;
  const char kind = b[1];
  const bool known = (kind >= '1' && kind <= '7') || kind == 'F' || kind == 'f';
  return known && std::isspace(static_cast<unsigned char>(b[2]));
}

bool IsTga(std::string_view b) {
  if (b.size() < 18) return false;
  const std::uint8_t colourMapType = Byte(b, 1), imageType = Byte(b, 2),
                     bits = Byte(b, 16);
  const bool typeKnown = imageType == 1 || imageType == 2 || imageType == 3 ||
                         imageType == 9 || imageType == 10 || imageType == 11 ||
                         imageType == 32 || imageType == 33;
  const bool bitsKnown = bits == 1 || bits == 8 || bits == 15 || bits == 16 ||
                         bits == 24 || bits == 32;
  return colourMapType <= 1 && typeKnown && bitsKnown && Le16(b, 12) > 0 &&
         Le16(b, 14) > 0;
}

bool IsWbmp(std::string_view b) {
  // Type 0 with a zero fixed header, then two non-zero multi-byte sizes.
  return b.size() >= 4 && Byte(b, 0) == 0 && Byte(b, 1) == 0 && Byte(b, 2) != 0;
}

bool IsIcon(std::string_view b) {
  // Reserved zero, type 1 (icon) or 2 (cursor), a count, then a directory
  // of 16-byte entries whose reserved byte is zero.
  const std::uint32_t type = Le16(b, 2), count = Le16(b, 4);
  return Le16(b, 0) == 0 && (type == 1 || type == 2) && count > 0 &&
         b.size() >= 6 + 16 * std::size_t(count) && Byte(b, 9) == 0;
}


/// The header fields of a portable any-map: the kind ('1'..'7', 'F', 'f'),
/// the size, the samples per pixel and the bytes per sample.
struct TPnmHeader {
  char kind = 0;
  unsigned long long width = 0, height = 0, depth = 1, maxval = 1;
};

/// Reads the next decimal token of a P1..P6 / PF header, skipping white
/// space and comments; false when there is none.
bool PnmNumber(std::string_view b, std::size_t& at, unsigned long long& out) {
  while (at < b.size()) {
    const unsigned char c = static_cast<unsigned char>(b[at]);
    if (c == '#') {
      while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
    } else if (std::isspace(c)) {
      ++at;
    } else {
      break;
    }
  }
  const std::size_t start = at;
  out = 0;
  while (at < b.size() && std::isdigit(static_cast<unsigned char>(b[at]))) {
    if (out > 1'000'000'000ull) return false;  // no real header has this
    out = out * 10 + unsigned(b[at] - '0');
    ++at;
  }
  return at > start;
}

bool ReadPnmHeader(std::string_view b, TPnmHeader& h) {
  if (b.size() < 3 || b[0] != 'P') return false;
  h.kind = b[1];
  std::size_t at = 2;
  if (h.kind == '7') {
    // "WIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\n... ENDHDR\n"
    const std::string_view head = b.substr(0, 4096);
    auto field = [&](std::string_view name, unsigned long long& out) {
      const std::size_t pos = head.find(name);
      if (pos == std::string_view::npos) return false;
      std::size_t from = pos + name.size();
      return PnmNumber(head, from, out);
    };
    // The decoder takes a missing MAXVAL as 255; no other field is needed
    // for the size.
    if (!field("MAXVAL", h.maxval)) h.maxval = 255;
    return field("WIDTH", h.width) && field("HEIGHT", h.height) &&
           field("DEPTH", h.depth);
  }
  if (!PnmNumber(b, at, h.width) || !PnmNumber(b, at, h.height)) return false;
  h.depth = (h.kind == '3' || h.kind == '6' || h.kind == 'F') ? 3 : 1;
  if (h.kind == '1' || h.kind == '4' || h.kind == 'F' || h.kind == 'f')
    return true;
  return PnmNumber(b, at, h.maxval);
}

/// The first value of a wireless bitmap's multi-byte integer at `at`.
bool WbmpNumber(std::string_view b, std::size_t& at, unsigned long long& out) {
  out = 0;
  for (int k = 0; k < 5 && at < b.size(); ++k) {
    const std::uint8_t c = Byte(b, at++);
    out = out << 7 | (c & 0x7F);
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

struct TTiffHeader {
  unsigned long long width = 0, height = 0;
  unsigned bitsPerSample = 1, samplesPerPixel = 1, compression = 1;
  unsigned photometric = 0;
  /// The bytes of strip or tile data the directory points to that lie
  /// within the file; `haveData` when it names any.
  unsigned long long dataBytes = 0;
  bool haveData = false;
};

/// The first image directory of a classic TIFF (not BigTIFF).
bool ReadTiffHeader(std::string_view b, TTiffHeader& h) {
  if (b.size() < 8) return false;
  const TTiffOrder order(b);
  if (Byte(b, 2 + (order.little ? 0 : 1)) != 42) return false;  // BigTIFF: 43
  auto u16 = [&](std::size_t i) { return order.U16(i); };
  auto u32 = [&](std::size_t i) { return order.U32(i); };
  const std::size_t ifd = u32(4);
  if (ifd + 2 > b.size()) return false;
  const std::uint32_t count = u16(ifd);
  bool haveWidth = false, haveHeight = false;
  // Where the offsets and byte counts of the strips (or tiles) are.
  std::size_t offsetsEntry = 0, countsEntry = 0;
  // The i-th SHORT or LONG value of an entry: in the entry itself when the
  // values fit in four bytes, else where the entry points.
  auto valueAt = [&](std::size_t entry, std::uint32_t i) -> unsigned long long {
    const std::uint32_t type = u16(entry + 2), n = u32(entry + 4);
    const std::size_t size = type == 3 ? 2 : 4;
    const std::size_t base =
        std::size_t(n) * size <= 4 ? entry + 8 : std::size_t(u32(entry + 8));
    const std::size_t at = base + size * i;
    if (at + size > b.size()) return 0;
    return type == 3 ? u16(at) : u32(at);
  };
  for (std::uint32_t e = 0; e < count; ++e) {
    const std::size_t entry = ifd + 2 + 12 * std::size_t(e);
    if (entry + 12 > b.size()) break;
    const std::uint32_t tag = u16(entry), type = u16(entry + 2);
    // SHORT or LONG, the first value stored in the entry itself.
    const std::uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
    if (type != 3 && type != 4) continue;
    switch (tag) {
      case 256: h.width = value, haveWidth = true; break;
      case 257: h.height = value, haveHeight = true; break;
      case 258: h.bitsPerSample = unsigned(valueAt(entry, 0)); break;
      case 259: h.compression = value; break;
      case 262: h.photometric = value; break;
      case 277: h.samplesPerPixel = value; break;
      case 273: case 324: offsetsEntry = entry; break;
      case 279: case 325: countsEntry = entry; break;
      default: break;
    }
  }
  if (offsetsEntry != 0 && countsEntry != 0) {
    // Each piece counts with what of it lies within the file; a million
    // pieces is far beyond any real picture's.
    const std::uint32_t pieces =
        std::min({u32(offsetsEntry + 4), u32(countsEntry + 4), 1u << 20});
    h.haveData = true;
    for (std::uint32_t i = 0; i < pieces; ++i) {
      const unsigned long long offset = valueAt(offsetsEntry, i),
                               bytes = valueAt(countsEntry, i);
      if (offset < b.size())
        h.dataBytes += std::min<unsigned long long>(bytes, b.size() - offset);
    }
  }
  return haveWidth && haveHeight;
}

unsigned long long CeilDiv(unsigned long long a, unsigned long long b) {
  return (a + b - 1) / b;
}

}  // namespace

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

std::string RecogniseRasterCoder(std::string_view b,
                                 std::string_view extension) {
  using namespace std::string_view_literals;
  if (StartsWith(b, "\xFF\xD8\xFF"sv)) return "JPEG";
  if (StartsWith(b, "\x89PNG\r\n\x1A\n"sv)) return "PNG";
  if (StartsWith(b, "GIF87a"sv) || StartsWith(b, "GIF89a"sv)) return "GIF";
  if (StartsWith(b, "II*\0"sv) || StartsWith(b, "MM\0*"sv) ||
      StartsWith(b, "II+\0"sv) || StartsWith(b, "MM\0+"sv))
    return "TIFF";
  if (StartsWith(b, "\0\0\0\x0CjP  \r\n\x87\n"sv)) return "JP2";
  if (StartsWith(b, "\xFF\x4F\xFF\x51"sv)) return "J2K";
  if (StartsWith(b, "\xB1\x68\xDE\x3A"sv)) return "DCX";
  if (const std::string heif = IsoMediaCoder(b); !heif.empty()) return heif;
  if (StartsWith(b, "8BPS"sv) && (Le16(b, 4) == 0x100 || Le16(b, 4) == 0x200))
    return "PSD";  // version 1 (PSD) or 2 (PSB), stored big-endian
  if (b.size() >= 12 && StartsWith(b, "RIFF"sv) && b.substr(8, 4) == "WEBP")
    return "WEBP";
  if (b.size() >= 132 && b.substr(128, 4) == "DICM") return "DCM";
  if (IsBmp(b)) return "BMP";
  if (IsPcx(b)) return "PCX";
  if (IsPnm(b)) return "PNM";
  // No signature: trust the extension, but only for a plausible header.
  // These come before the icon test, whose signature is only zeros and a
  // small number that a Targa header can start with too.
  if ((extension == "tga" || extension == "targa" || extension == "vda" ||
       extension == "icb" || extension == "vst") &&
      IsTga(b))
    return "TGA";
  if (extension == "wbmp" && IsWbmp(b)) return "WBMP";
  if (IsIcon(b)) return Le16(b, 2) == 1 ? "ICO" : "CUR";
  return {};
}

bool HeaderDimensions(std::string_view b, const std::string& coder,
                      unsigned long long& width, unsigned long long& height) {
  auto be16 = [&](std::size_t i) { return Byte(b, i) << 8 | Byte(b, i + 1); };
  auto be32 = [&](std::size_t i) {
    return (unsigned long long)(be16(i)) << 16 | be16(i + 2);
  };
  if (coder == "PNG" && b.size() >= 24) {
    width = be32(16), height = be32(20);
    return true;
  }
  if (coder == "GIF" && b.size() >= 10) {
    width = Le16(b, 6), height = Le16(b, 8);
    return true;
  }
  if (coder == "PSD" && b.size() >= 22) {
    height = be32(14), width = be32(18);
    return true;
  }
  if (coder == "BMP") {
    if (Le32(b, 14) == 12) {  // OS/2 1.x: 16-bit sizes
      width = Le16(b, 18), height = Le16(b, 20);
    } else {
      // Signed; a negative height marks rows stored top-down.
      const auto w = std::int32_t(Le32(b, 18)), h = std::int32_t(Le32(b, 22));
      width = (unsigned long long)std::abs((long long)w);
      height = (unsigned long long)std::abs((long long)h);
    }
    return b.size() >= 26;
  }
  if (coder == "HEIC" || coder == "AVIF") return HeifDimensions(b, width, height);
  if (coder == "TIFF") {
    TTiffHeader h;
    if (!ReadTiffHeader(b, h)) return false;
    width = h.width, height = h.height;
    return true;
  }
  if (coder == "PNM") {
    TPnmHeader h;
    if (!ReadPnmHeader(b, h)) return false;
    width = h.width, height = h.height;
    return true;
  }
  if (coder == "WBMP") {
    std::size_t at = 2;  // type and fixed header
    return WbmpNumber(b, at, width) && WbmpNumber(b, at, height);
  }
  if (coder == "TGA" && b.size() >= 18) {
    width = Le16(b, 12), height = Le16(b, 14);
    return true;
  }
  if (coder == "PCX" && b.size() >= 12) {
    const std::uint32_t x0 = Le16(b, 4), y0 = Le16(b, 6), x1 = Le16(b, 8),
                        y1 = Le16(b, 10);
    if (x1 < x0 || y1 < y0) return false;
    width = x1 - x0 + 1ull, height = y1 - y0 + 1ull;
    return true;
  }
  if (coder == "JPEG") {
    // Walk the marker segments up to the frame header.
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
      if (Byte(b, i) != 0xFF) return false;
      const std::uint8_t marker = Byte(b, i + 1);
      if (marker == 0xFF) {  // fill byte
        ++i;
        continue;
      }
      const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                         marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (i + 9 > b.size()) return false;
        height = be16(i + 5), width = be16(i + 7);
        return true;
      }
      if (marker == 0xDA || marker == 0xD9) return false;  // scan, end
      i += 2 + be16(i + 2);
    }
  }
  return false;
}

unsigned long long MinimumFileBytes(std::string_view b,
                                    const std::string& coder,
                                    unsigned long long width,
                                    unsigned long long height) {
  // The sizes are at most 2^32 each here; the products below stay far from
  // overflowing 64 bits once the callers' side limit has been applied.
  if (width > (1ull << 24) || height > (1ull << 24)) return 0;
  const unsigned long long pixels = width * height;
  // Pixels one byte of the file can stand for at most, where the format
  // compresses and nothing better is known: GIF's LZW with 12-bit codes
  // reaches about 2700, JPEG's entropy coding about 512 with Huffman codes
  // (one bit per 8 x 8 block) and more with arithmetic coding.
  constexpr unsigned long long kGenericPixelsPerByte = 8192;
  constexpr unsigned long long kLzwPixelsPerByte = 4096;
  constexpr unsigned long long kJpegPixelsPerByte = 4096;
  if (coder == "PNM") {
    TPnmHeader h;
    if (!ReadPnmHeader(b, h)) return 0;
    const unsigned long long sampleBytes = h.maxval > 255 ? 2 : 1;
    switch (h.kind) {
      case '1': return pixels;  // one digit a pixel, white space optional
      case '2': case '3': return pixels * h.depth * 2 - 1;  // digit, space
      case '4': return CeilDiv(width, 8) * height;
      case '5': case '6': case '7': return pixels * h.depth * sampleBytes;
      case 'F': case 'f': return pixels * h.depth * 4;
      default: return 0;
    }
  }
  if (coder == "WBMP") return CeilDiv(width, 8) * height;
  if (coder == "TGA" && b.size() >= 18) {
    const unsigned long long bytesPerPixel = CeilDiv(Byte(b, 16), 8);
    const std::uint8_t type = Byte(b, 2);
    if (type == 1 || type == 2 || type == 3) return pixels * bytesPerPixel;
    // A run packet: one count byte and one pixel for up to 128 pixels.
    if (type == 9 || type == 10 || type == 11)
      return CeilDiv(pixels, 128) * (1 + bytesPerPixel);
    return CeilDiv(pixels, kGenericPixelsPerByte);
  }
  if (coder == "PCX" && b.size() >= 68) {
    const unsigned long long planes = std::max<std::uint8_t>(Byte(b, 65), 1);
    const unsigned long long bits = std::max<std::uint8_t>(Byte(b, 3), 1);
    const unsigned long long raw = CeilDiv(width * bits, 8) * planes * height;
    // A run is two bytes for at most 63.
    return Byte(b, 2) == 0 ? raw : CeilDiv(raw, 63) * 2;
  }
  if (coder == "BMP" && b.size() >= 30) {
    const std::uint32_t header = Le32(b, 14);
    const unsigned long long bits = header == 12 ? Le16(b, 24) : Le16(b, 28);
    const std::uint32_t compression = header >= 40 ? Le32(b, 30) : 0;
    // Uncompressed rows (bit fields included), padded to four bytes.
    if ((compression == 0 || compression == 3 || compression == 6) &&
        bits > 0 && bits <= 64)
      return CeilDiv(width * bits, 32) * 4 * height;
    return CeilDiv(pixels, kGenericPixelsPerByte);
  }
  if (coder == "TIFF") {
    TTiffHeader h;
    if (!ReadTiffHeader(b, h) || h.bitsPerSample == 0 ||
        h.bitsPerSample > 64 || h.samplesPerPixel == 0 ||
        h.samplesPerPixel > 16)
      return CeilDiv(pixels, kGenericPixelsPerByte);
    // Subsampled colour (YCbCr) holds fewer samples than pixels x samples.
    const unsigned long long samples =
        h.photometric == 6 ? 1 : h.samplesPerPixel;
    const unsigned long long raw =
        CeilDiv(width * h.bitsPerSample * samples, 8) * height;
    // Raw bytes one byte of compressed data can stand for at most: a
    // PackBits run is two bytes for 128; LZW's codes grow to 12 bits for
    // strings of up to some 3,800 bytes before its table is reset, about
    // 1,360:1; deflate's best is 1032:1.
    unsigned long long ratio = 0;
    switch (h.compression) {
      case 1: ratio = 1; break;
      case 32773: ratio = 64; break;
      case 5: ratio = 1400; break;
      case 8: case 32946: ratio = 1040; break;
      default: break;
    }
    if (ratio == 0) return CeilDiv(pixels, kGenericPixelsPerByte);
    const unsigned long long needed = CeilDiv(raw, ratio);
    // The strip data the directory points to must hold it, not merely the
    // file, whose other bytes can be anything.
    if (h.haveData && h.dataBytes < needed)
      return needed + (b.size() - std::min<unsigned long long>(h.dataBytes,
                                                               b.size()));
    return needed;
  }
  if (coder == "PNG" && b.size() >= 26) {
    static const unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint8_t depth = Byte(b, 24), type = Byte(b, 25);
    const unsigned channels = type < 7 ? kChannels[type] : 0;
    if (channels == 0 || depth == 0 || depth > 16) return 0;
    // The filtered rows, each with its filter byte, through deflate, whose
    // best ratio is 1032:1.
    const unsigned long long raw =
        (1 + CeilDiv(width * channels * depth, 8)) * height;
    return CeilDiv(raw, 1032);
  }
  if (coder == "JPEG") return CeilDiv(pixels, kJpegPixelsPerByte);
  if (coder == "GIF") return CeilDiv(pixels, kLzwPixelsPerByte);
  return CeilDiv(pixels, kGenericPixelsPerByte);
}

namespace {

unsigned long long TiffPages(std::string_view b) {
  if (b.size() < 8) return 1;
  const TTiffOrder order(b);
  auto u16 = [&](std::size_t i) -> std::uint64_t { return order.U16(i); };
  auto u32 = [&](std::size_t i) -> std::uint64_t { return order.U32(i); };
  auto u64 = [&](std::size_t i) { return order.U64(i); };
  const bool big = u16(2) == 43;  // BigTIFF: 8-byte offsets and counts
  if (big && (u16(4) != 8 || b.size() < 16)) return 1;
  std::uint64_t ifd = big ? u64(8) : u32(4);
  const std::size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  // A chain that points back at itself would never end; a directory seen
  // before ends it, and so does one outside the file.
  std::vector<std::uint64_t> seen;
  unsigned long long pages = 0;
  while (ifd != 0 && pages < kMaxCountedFrames) {
    if (ifd < 8 || ifd > b.size() - countSize) break;
    if (std::find(seen.begin(), seen.end(), ifd) != seen.end()) break;
    seen.push_back(ifd);
    const std::uint64_t entries = big ? u64(ifd) : u16(ifd);
    const std::uint64_t next = ifd + countSize + entries * entrySize;
    if (entries == 0 || entries > (1u << 16) ||
        next + (big ? 8 : 4) > b.size())
      break;
    ++pages;
    ifd = big ? u64(next) : u32(next);
  }
  return std::max<unsigned long long>(pages, 1);
}

/// Skips a GIF's data sub-blocks from `at`; false when the file ends first.
bool SkipGifSubBlocks(std::string_view b, std::size_t& at) {
  while (at < b.size()) {
    const std::size_t length = Byte(b, at);
    at += 1 + length;
    if (length == 0) return at <= b.size();
  }
  return false;
}

unsigned long long GifFrames(std::string_view b) {
  if (b.size() < 13) return 1;
  std::size_t at = 13;
  if (Byte(b, 10) & 0x80) at += 3 * (std::size_t(2) << (Byte(b, 10) & 7));
  unsigned long long frames = 0;
  while (at < b.size() && frames < kMaxCountedFrames) {
    const std::uint8_t kind = Byte(b, at);
    if (kind == 0x3B) break;  // trailer
    if (kind == 0x21) {       // extension: label, then sub-blocks
      at += 2;
      if (!SkipGifSubBlocks(b, at)) break;
    } else if (kind == 0x2C) {  // image descriptor
      if (at + 10 > b.size()) break;
      const std::uint8_t flags = Byte(b, at + 9);
      at += 10;
      if (flags & 0x80) at += 3 * (std::size_t(2) << (flags & 7));
      at += 1;  // LZW minimum code size
      if (at > b.size()) break;
      ++frames;
      if (!SkipGifSubBlocks(b, at)) break;
    } else {
      break;
    }
  }
  return std::max<unsigned long long>(frames, 1);
}

unsigned long long PngFrames(std::string_view b) {
  // The animation control chunk comes before the image data.
  unsigned long long frames = 1;
  ForEachPngChunk(b, [&](std::string_view type, std::string_view data) {
    const bool control = type == "acTL" && data.size() >= 8;
    if (control)
      frames = std::clamp<unsigned long long>(Be32(data, 0), 1, kMaxCountedFrames);
    return control || type == "IDAT";
  });
  return frames;
}

unsigned long long WebpFrames(std::string_view b) {
  const std::size_t end =
      std::min<std::size_t>(b.size(), std::size_t(Le32(b, 4)) + 8);
  std::size_t at = 12;
  unsigned long long frames = 0;
  while (at + 8 <= end && frames < kMaxCountedFrames) {
    const std::uint64_t size = Le32(b, at + 4);
    if (b.substr(at, 4) == "ANMF") ++frames;
    at += 8 + std::size_t(size + (size & 1));
  }
  return std::max<unsigned long long>(frames, 1);
}

unsigned long long DcxPages(std::string_view b) {
  // A table of up to 1,023 page offsets after the signature, ended by 0.
  unsigned long long pages = 0;
  for (std::size_t at = 4; at + 4 <= b.size() && pages < 1023; at += 4) {
    const std::uint32_t offset = Le32(b, at);
    if (offset == 0 || offset >= b.size()) break;
    ++pages;
  }
  return std::max<unsigned long long>(pages, 1);
}

}  // namespace

TFrameCount CountFrames(std::string_view bytes, const std::string& coder) {
  TFrameCount result;
  if (coder == "TIFF") result.count = TiffPages(bytes);
  if (coder == "DCX") result.count = DcxPages(bytes);
  if (coder == "GIF") result.count = GifFrames(bytes);
  if (coder == "PNG") result.count = PngFrames(bytes);
  if (coder == "WEBP") result.count = WebpFrames(bytes);
  result.animation = coder == "GIF" || coder == "PNG" || coder == "WEBP";
  return result;
}

std::string PngExifChunk(std::string_view png) {
  std::string exif;
  ForEachPngChunk(png, [&](std::string_view type, std::string_view data) {
    if (type != "eXIf") return false;
    exif = std::string(data);
    return true;
  });
  return exif;
}

std::string DescribeRefusedContent(std::string_view b) {
  using namespace std::string_view_literals;
  if (StartsWith(b, "\xEF\xBB\xBF"sv)) b.remove_prefix(3);  // UTF-8 mark
  const std::size_t start = b.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return b.empty() ? "" : "text";
  b.remove_prefix(start);
  if (StartsWith(b, "%PDF"sv)) return "PDF";
  if (StartsWith(b, "%!"sv) || StartsWith(b, "\xC5\xD0\xD3\xC6"sv))
    return "PostScript";
  std::string head(b.substr(0, 4096));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (head[0] == '<') return "SVG or other XML";
  if (head.find("viewbox") != std::string::npos ||
      head.find("graphic-context") != std::string::npos)
    return "MVG drawing commands";
  const bool printable = std::all_of(head.begin(), head.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 || u == '\t' || u == '\r' || u == '\n';
  });
  return printable ? "text" : "";
}

}  // namespace imageio::detail
