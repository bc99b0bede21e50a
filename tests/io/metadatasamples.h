#pragma once
// Metadata blobs for the image-file tests: an EXIF block, an ICC profile,
// an XMP packet and an IPTC record.
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace iotest {

/// An EXIF block: orientation and the camera make, in either byte order.
inline std::string ExifBlock(int orientation, bool little = true) {
  auto u16 = [&](unsigned v) {
    return little ? std::string{char(v & 255), char(v >> 8)}
                  : std::string{char(v >> 8), char(v & 255)};
  };
  auto u32 = [&](unsigned v) {
    return little ? u16(v & 0xFFFF) + u16(v >> 16)
                  : u16(v >> 16) + u16(v & 0xFFFF);
  };
  std::string tiff = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  tiff += u32(8) + u16(2);
  tiff += u16(0x010F) + u16(2) + u32(4) + std::string("Abc\0", 4);  // Make
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
  tiff += u32(0);  // no further directory
  return std::string("Exif\0\0", 6) + tiff;
}

/// A small but complete RGB display profile (ICC version 2.1: description,
/// white point, primaries, gamma 2.2 curves), well-formed enough for libpng's
/// checks. `space` replaces the data colour space "RGB ".
inline std::string IccProfile(const std::string& space = "RGB ") {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto fixed = [&](double v) {
    return be32(std::uint32_t(std::int32_t(v * 65536 + 0.5)));
  };
  auto xyz = [&](double x, double y, double z) {
    return std::string("XYZ \0\0\0\0", 8) + fixed(x) + fixed(y) + fixed(z);
  };
  const std::string curve =
      std::string("curv\0\0\0\0", 8) + be32(1) + std::string("\x02\x33\0\0", 4);
  const std::string desc = std::string("desc\0\0\0\0", 8) + be32(5) +
                           std::string("test\0", 5) + std::string(83, '\0');
  const std::pair<const char*, std::string> tags[] = {
      {"desc", desc},
      {"wtpt", xyz(0.9642, 1, 0.8249)},
      {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
      {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
      {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
      {"rTRC", curve},
      {"gTRC", curve},
      {"bTRC", curve}};
  std::string table = be32(std::size(tags)), data;
  const std::size_t start = 128 + 4 + 12 * std::size(tags);
  for (const auto& [signature, body] : tags) {
    table += signature + be32(std::uint32_t(start + data.size())) +
             be32(std::uint32_t(body.size()));
    data += body + std::string((4 - body.size() % 4) % 4, '\0');
  }
  std::string header = be32(std::uint32_t(start + data.size())) +
                       std::string(4, '\0') + std::string("\x02\x10\0\0", 4) +
                       "mntr" + space + "XYZ " + std::string(12, '\0') +
                       "acsp" + std::string(28, '\0') + fixed(0.9642) +
                       fixed(1) + fixed(0.8249) + std::string(48, '\0');
  return header + table + data;
}

inline const char kXmp[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>";

// One IPTC record: object name "Title".
inline const std::string kIptc("\x1C\x02\x05\x00\x05Title", 10);

}  // namespace iotest
