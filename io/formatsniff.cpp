#include "formatsniff.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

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

std::string PngExifChunk(std::string_view png) {
  std::size_t at = 8;  // after the signature
  while (at + 12 <= png.size()) {
    const std::size_t length = std::size_t(Byte(png, at)) << 24 |
                               std::size_t(Byte(png, at + 1)) << 16 |
                               std::size_t(Byte(png, at + 2)) << 8 |
                               Byte(png, at + 3);
    const std::string_view type = png.substr(at + 4, 4);
    if (length > png.size() - at - 12) break;
    if (type == "eXIf") return std::string(png.substr(at + 8, length));
    if (type == "IEND") break;
    at += 12 + length;
  }
  return {};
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
