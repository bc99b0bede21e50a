#include "streamcheck.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pngchunks.h"

namespace imageio::detail {

std::string PngDataIncomplete(std::string_view png) {
  if (png.size() < 33) return "the file ends inside its header";
  const unsigned long long width = Be32(png, 16), height = Be32(png, 20);
  const unsigned depth = std::uint8_t(png[24]), type = std::uint8_t(png[25]);
  const bool interlaced = png[28] != 0;
  static const unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned channels = type < 7 ? kChannels[type] : 0;
  const unsigned long long bitsPerPixel = channels * depth;

  // The rows the inflated data must hold, each led by its filter byte: one
  // run of rows, or the seven reduced pictures of an interlaced one.
  struct TPass {
    unsigned long long rows, rowBytes;
  };
  std::vector<TPass> passes;
  if (!interlaced) {
    passes.push_back({height, 1 + (width * bitsPerPixel + 7) / 8});
  } else {
    static const unsigned kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8},
                                          {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2},
                                          {0, 1, 1, 2}};
    for (const auto& p : kAdam7) {
      const unsigned long long w =
          width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
      const unsigned long long h =
          height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
      if (w > 0 && h > 0) passes.push_back({h, 1 + (w * bitsPerPixel + 7) / 8});
    }
  }
  unsigned long long expected = 0;
  for (const TPass& p : passes) expected += p.rows * p.rowBytes;

  // Follows the rows through the inflated bytes to check each filter byte.
  std::size_t pass = 0;
  unsigned long long row = 0, inRow = 0, rowNumber = 0;
  bool badFilter = false;
  auto follow = [&](const unsigned char* bytes, std::size_t count) {
    while (count > 0 && pass < passes.size() && !badFilter) {
      if (inRow == 0 && bytes[0] > 4) {
        badFilter = true;
        return;
      }
      const unsigned long long step =
          std::min<unsigned long long>(count, passes[pass].rowBytes - inRow);
      bytes += step, count -= std::size_t(step), inRow += step;
      if (inRow == passes[pass].rowBytes) {
        inRow = 0;
        ++rowNumber;
        if (++row == passes[pass].rows) row = 0, ++pass;
      }
    }
  };

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return {};  // cannot tell: let it decode
  struct Ender {
    z_stream* zs;
    ~Ender() { inflateEnd(zs); }
  } ender{&zs};
  std::vector<unsigned char> out(1 << 16);
  unsigned long long produced = 0;
  bool ended = false;
  std::size_t at = 8;
  while (!ended && !badFilter && at + 8 <= png.size()) {
    const std::size_t length = Be32(png, at);
    const std::string_view type4 = png.substr(at + 4, 4);
    if (type4 == "IEND") break;
    const std::size_t available = std::min(length, png.size() - at - 8);
    if (type4 == "IDAT") {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(png.data() + at + 8));
      zs.avail_in = uInt(available);
      while (zs.avail_in > 0 && !ended && !badFilter) {
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        const int result = inflate(&zs, Z_NO_FLUSH);
        follow(out.data(), out.size() - zs.avail_out);
        produced += out.size() - zs.avail_out;
        if (result == Z_STREAM_END) ended = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
          return "its image data is corrupt";
        else if (result == Z_BUF_ERROR && zs.avail_out != 0)
          break;
        // Whatever the data claims, it cannot hold more than the rows.
        if (produced > expected) break;
      }
    }
    if (available < length) break;  // the file ends inside this chunk
    at += 12 + length;
  }
  // Drain what inflate still holds without more input.
  while (!ended && !badFilter) {
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    zs.avail_in = 0;
    const int result = inflate(&zs, Z_NO_FLUSH);
    follow(out.data(), out.size() - zs.avail_out);
    produced += out.size() - zs.avail_out;
    if (result == Z_STREAM_END) ended = true;
    if (result != Z_OK || zs.avail_out != 0) break;
  }
  if (badFilter)
    return "its image data is corrupt (row " + std::to_string(rowNumber + 1) +
           " of the data has an unknown filter type)";
  if (produced < expected) {
    const unsigned long long percent = produced * 100 / (expected ? expected : 1);
    return "it is cut short (its image data ends after " +
           (percent == 0 ? std::string("less than 1") : std::to_string(percent)) +
           " % of the picture)";
  }
  if (produced > expected)
    return "its image data holds more than the picture's rows";
  if (!ended) return "it is cut short (its image data does not end)";
  return {};
}

std::string JpegDataIncomplete(std::string_view jpeg) {
  // Entropy-coded data escapes every 0xFF byte, so the first end-of-image
  // marker after the first start-of-scan is the picture's own; an embedded
  // thumbnail sits in a segment before the scan.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (std::uint8_t(jpeg[at]) != 0xFF) return {};  // not ours to judge
    const std::uint8_t marker = std::uint8_t(jpeg[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA) break;
    at += 2 + (std::size_t(std::uint8_t(jpeg[at + 2])) << 8 |
               std::uint8_t(jpeg[at + 3]));
  }
  if (at + 4 > jpeg.size()) return "it is cut short (it ends before its scan)";
  if (jpeg.find("\xFF\xD9", at) == std::string_view::npos)
    return "it is cut short (it ends before its end-of-image marker)";
  return {};
}

}  // namespace imageio::detail
