/*
 * Finds and rewrites the orientation recorded in EXIF and XMP metadata, and reads the colour space
 * an ICC profile declares. FindOrientationValue walks the TIFF header and the first image
 * directory to the two bytes of the orientation entry's value. ExifOrientation reads those bytes
 * and ResetExifOrientation writes 1 there, both in the byte order the header names. XMP is edited
 * as text without being parsed.
 */
#include "metadatafix.h"

#include <cctype>
#include <cstdint>

namespace imageio::detail {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

/// Where the orientation value sits in the block, or npos.
std::size_t FindOrientationValue(std::string_view exif) {
  using namespace std::string_view_literals;
  // Offsets inside the directory count from the TIFF header, after any "Exif\0\0" prefix, so the
  // position returned adds `base` back.
  std::size_t base = 0;
  if (exif.substr(0, 6) == "Exif\0\0"sv) base = 6;
  std::string_view tiff = exif.substr(std::min(base, exif.size()));
  // Eight bytes hold the byte-order mark, the magic number and the offset of the first directory.
  if (tiff.size() < 8) return std::string_view::npos;
  bool little;
  if (tiff.substr(0, 4) == "II*\0"sv)
    little = true;
  else if (tiff.substr(0, 4) == "MM\0*"sv)
    little = false;
  else
    return std::string_view::npos;
  auto u8 = [&](std::size_t i) { return std::uint32_t(std::uint8_t(tiff[i])); };
  auto u16 = [&](std::size_t i) {
    return little ? u8(i) | u8(i + 1) << 8 : u8(i) << 8 | u8(i + 1);
  };
  auto u32 = [&](std::size_t i) {
    return little ? u16(i) | u16(i + 2) << 16 : u16(i) << 16 | u16(i + 2);
  };
  const std::size_t ifd = u32(4);
  // The directory must leave room for its two-byte entry count; testing by subtraction keeps `ifd
  // + 2` from overflowing.
  if (ifd > tiff.size() || tiff.size() - ifd < 2) return std::string_view::npos;
  const std::size_t count = u16(ifd);
  for (std::size_t e = 0; e < count; ++e) {
    // Each entry is 12 bytes: tag, type, count, then the value itself when it fits in four bytes.
    // An entry running past the block ends the search.
    const std::size_t entry = ifd + 2 + 12 * e;
    if (entry + 12 > tiff.size()) break;
    // Only a single SHORT is accepted, so the value sits inline in the first two bytes at entry +
    // 8.
    if (u16(entry) == kOrientationTag && u16(entry + 2) == kShortType &&
        u32(entry + 4) == 1)
      return base + entry + 8;
  }
  return std::string_view::npos;
}

bool LittleEndian(std::string_view exif) {
  using namespace std::string_view_literals;
  const std::size_t base = exif.substr(0, 6) == "Exif\0\0"sv ? 6 : 0;
  // Called only after FindOrientationValue succeeded, so the header was checked and `exif[base]`
  // is 'I' or 'M'.
  return exif[base] == 'I';
}

}  // namespace

int ExifOrientation(std::string_view exif) {
  const std::size_t at = FindOrientationValue(exif);
  if (at == std::string_view::npos) return 0;
  const std::uint8_t a = std::uint8_t(exif[at]), b = std::uint8_t(exif[at + 1]);
  // For example, bytes 06 00 in an "II" block read as 6.
  const int value = LittleEndian(exif) ? a | b << 8 : a << 8 | b;
  return value >= 1 && value <= 8 ? value : 0;
}

bool ResetExifOrientation(std::string& exif) {
  const std::size_t at = FindOrientationValue(exif);
  if (at == std::string_view::npos) return false;
  const bool little = LittleEndian(exif);
  // Writes 1 as a SHORT in the block's own byte order: 01 00 little-endian, 00 01 big-endian.
  exif[at] = little ? 1 : 0;
  exif[at + 1] = little ? 0 : 1;
  return true;
}

void ResetXmpOrientation(std::string& xmp) {
  // The property comes as an attribute (tiff:Orientation="6") or as an
  // element (<tiff:Orientation>6</tiff:Orientation>).
  static const std::string key = "tiff:Orientation";
  auto skipSpace = [&](std::size_t i) {
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i])))
      ++i;
    return i;
  };
  for (std::size_t pos = xmp.find(key); pos != std::string::npos;
       pos = xmp.find(key, pos + key.size())) {
    std::size_t i = skipSpace(pos + key.size());
    if (i < xmp.size() && xmp[i] == '=') {
      i = skipSpace(i + 1);
      if (i >= xmp.size() || (xmp[i] != '"' && xmp[i] != '\'')) continue;
    } else if (i >= xmp.size() || xmp[i] != '>' ||
               (pos > 0 && xmp[pos - 1] == '/')) {
      continue;
    }
    // Skips the opening quote or the '>' that both forms reach here with.
    i = skipSpace(i + 1);
    std::size_t end = i;
    while (end < xmp.size() &&
           std::isdigit(static_cast<unsigned char>(xmp[end])))
      ++end;
    // Only a run of digits is replaced, so "6" becomes "1". An empty or non-numeric value is left
    // as it is.
    if (end > i) xmp.replace(i, end - i, "1");
  }
}

std::string IccColourSpace(std::string_view icc) {
  // Bytes 16 to 19 of an ICC profile header hold its data colour space.
  return icc.size() >= 20 ? std::string(icc.substr(16, 4)) : std::string();
}

}  // namespace imageio::detail
