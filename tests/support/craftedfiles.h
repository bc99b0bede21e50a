#pragma once

// Bytes of crafted image files, for the tests and benchmarks that check how
// the program meets hostile input: PNG chunks with their checksums, zlib
// streams of one repeated byte, and PNG, TIFF and icon containers around
// whatever data a case needs. Little of it is a valid picture.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace crafted {

inline std::string Be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string Le16(unsigned v) { return {char(v & 255), char(v >> 8)}; }
inline std::string Le32(unsigned v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

/// A PNG chunk with its length and checksum.
inline std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                         uInt(body.size()));
  return Be32(std::uint32_t(data.size())) + body + Be32(std::uint32_t(crc));
}

/// A PNG cut off after its header (no valid chunk checksums needed: the
/// size is judged before any decoder runs).
inline std::string TruncatedPng(std::uint32_t w, std::uint32_t h,
                                char colourType) {
  std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" +
                    Be32(w) + Be32(h) + std::string(1, '\x08') +
                    std::string(1, colourType) + std::string(3, '\0') +
                    Be32(0) + Be32(2000) + "IDAT";
  png += std::string(2000, '\x55');
  return png;
}

/// A little-endian TIFF whose only directory claims w x h, 8-bit RGB,
/// uncompressed, with an 8-byte strip that is not there.
inline std::string ShortTiff(std::uint16_t w, std::uint16_t h) {
  std::string t("II*\0\x08\0\0\0", 8);
  struct E { unsigned tag, type, count, value; };
  const E entries[] = {{256, 3, 1, w},   {257, 3, 1, h},   {258, 3, 1, 8},
                       {259, 3, 1, 1},   {262, 3, 1, 2},   {273, 4, 1, 130},
                       {277, 3, 1, 3},   {278, 3, 1, h},   {279, 4, 1, 8}};
  t += Le16(9);
  for (const E& e : entries)
    t += Le16(e.tag) + Le16(e.type) + Le32(e.count) + Le32(e.value);
  t += Le32(0);
  return t;
}

/// A zlib stream of `count` copies of `byte`, made a megabyte at a time;
/// with `finish` false it is flushed but never ended (no end, no checksum).
inline std::string DeflateRepeated(char byte, std::size_t count,
                                   bool finish = true) {
  z_stream zs{};
  deflateInit(&zs, 9);
  const std::string block(1u << 20, byte);
  std::string out;
  std::vector<unsigned char> buffer(1u << 16);
  for (std::size_t left = count;;) {
    const std::size_t take = std::min(left, block.size());
    left -= take;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    zs.avail_in = uInt(take);
    const int flush = left > 0 ? Z_NO_FLUSH : finish ? Z_FINISH : Z_SYNC_FLUSH;
    do {
      zs.next_out = buffer.data();
      zs.avail_out = uInt(buffer.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<char*>(buffer.data()),
                 buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&zs);
  return out;
}

/// `raw` as one zlib stream; with `finish` false flushed but never ended.
inline std::string Deflate(const std::string& raw, bool finish = true,
                           int level = 6) {
  z_stream zs{};
  deflateInit(&zs, level);
  std::string out(compressBound(uLong(raw.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = uInt(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, finish ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

/// Filtered rows ("none") of a w x h colour picture with a pattern: what
/// a PNG's image data inflates to.
inline std::string RawRows(int w, int h) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int x = 0; x < 3 * w; ++x) raw += char((x * 7) ^ (y * 13));
  }
  return raw;
}

/// An 8-bit PNG (colour type 2 or 0) made of the given chunks after IHDR.
inline std::string Png(std::uint32_t w, std::uint32_t h, char colourType,
                       bool interlaced, const std::string& chunks) {
  return std::string("\x89PNG\r\n\x1A\n", 8) +
         Chunk("IHDR", Be32(w) + Be32(h) + std::string(1, '\x08') +
                           std::string(1, colourType) + std::string(2, '\0') +
                           std::string(1, interlaced ? '\1' : '\0')) +
         chunks + Chunk("IEND", "");
}

/// A little-endian TIFF of w x h 8-bit samples (3 for colour, 1 for grey)
/// with the given compression and one strip of `strip` bytes; `padding`
/// bytes follow that belong to nothing.
inline std::string CompressedTiff(unsigned w, unsigned h, unsigned samples,
                                  unsigned compression, const std::string& strip,
                                  std::size_t padding = 0) {
  struct E { unsigned tag, type, count, value; };
  const unsigned entries = 9;
  const unsigned dataAt = 8 + 2 + 12 * entries + 4 + 8;
  const E e[entries] = {{256, 4, 1, w},
                        {257, 4, 1, h},
                        {258, 3, 1, 8},
                        {259, 3, 1, compression},
                        {262, 3, 1, samples == 3 ? 2u : 1u},
                        {273, 4, 1, dataAt},
                        {277, 3, 1, samples},
                        {278, 4, 1, h},
                        {279, 4, 1, unsigned(strip.size())}};
  std::string t("II*\0\x08\0\0\0", 8);
  t += Le16(entries);
  for (const E& x : e) t += Le16(x.tag) + Le16(x.type) + Le32(x.count) + Le32(x.value);
  t += Le32(0) + std::string(8, '\0');
  return t + strip + std::string(padding, '\0');
}

/// An icon whose one picture is the PNG `png`.
inline std::string IconWithPng(const std::string& png) {
  return Le16(0) + Le16(1) + Le16(1) + std::string("\0\0\0\0", 4) + Le16(1) +
         Le16(32) + Le32(unsigned(png.size())) + Le32(22) + png;
}

}  // namespace crafted
