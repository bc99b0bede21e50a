#include "pngchunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formatsniff.h"

namespace imageio::detail {
namespace {

std::string LimitText(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

/// A keyword as it can be shown: printable ASCII only, at most 40
/// characters.
std::string ShownKeyword(std::string_view keyword) {
  std::string shown;
  for (const char c : keyword.substr(0, 40))
    shown += (c >= 0x20 && c < 0x7F && c != '"') ? c : '?';
  return shown;
}

/// How many bytes the zlib stream `data` inflates to, counting no further
/// than `cap` + 1; a stream that is damaged counts what it gave.
std::size_t InflatedSize(std::string_view data, std::size_t cap) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return 0;
  std::vector<unsigned char> out(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // Chunks are shorter than 2^31 bytes.
  zs.avail_in = uInt(data.size());
  std::size_t produced = 0;
  while (produced <= cap) {
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int result = inflate(&zs, Z_NO_FLUSH);
    produced += out.size() - zs.avail_out;
    if (result != Z_OK) break;  // the end, damage, or no more input
  }
  inflateEnd(&zs);
  return produced;
}

/// Where the compressed part of a zTXt, iTXt or iCCP chunk's data starts,
/// and its keyword; false when the chunk holds nothing compressed (or is
/// malformed, which the decoder judges).
bool CompressedPart(std::string_view type, std::string_view data,
                    std::string_view& keyword, std::size_t& start) {
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos || nul > 79) return false;
  keyword = data.substr(0, nul);
  if (type == "zTXt" || type == "iCCP") {
    start = nul + 2;  // after the compression method
    return start <= data.size();
  }
  // iTXt: flag, method, language, translated keyword, text.
  if (nul + 3 > data.size() || data[nul + 1] != 1) return false;
  const std::size_t language = data.find('\0', nul + 3);
  if (language == std::string_view::npos) return false;
  const std::size_t translated = data.find('\0', language + 1);
  if (translated == std::string_view::npos) return false;
  start = translated + 1;
  return true;
}

/// What no decoder accepts in a header chunk, in words; "" when it is
/// sound.
std::string HeaderFault(std::string_view ihdr) {
  if (ihdr.size() != 13) return "its header chunk (IHDR) has the wrong length";
  // The size is judged by the size checks, which name the limits.
  const unsigned depth = std::uint8_t(ihdr[8]), type = std::uint8_t(ihdr[9]);
  const bool depthFits =
      type == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 ||
                     depth == 16)
      : type == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
      : (type == 2 || type == 4 || type == 6) ? (depth == 8 || depth == 16)
                                              : false;
  if (!depthFits)
    return "its header declares colour type " + std::to_string(type) +
           " at " + std::to_string(depth) +
           " bits, which the PNG format does not have";
  if (ihdr[10] != 0 || ihdr[11] != 0)
    return "its header declares an unknown compression or filter method";
  if (std::uint8_t(ihdr[12]) > 1)
    return "its header declares an unknown interlace method (" +
           std::to_string(std::uint8_t(ihdr[12])) + ")";
  return {};
}

/// The chunk types of the PNG format and its registered extensions (APNG's
/// included); any other is of a kind no reader here makes use of.
bool KnownChunk(std::string_view type) {
  static constexpr std::string_view kKnown[] = {
      "IHDR", "PLTE", "IDAT", "IEND", "cHRM", "cICP", "gAMA", "iCCP", "mDCV",
      "cLLI", "sBIT", "sRGB", "bKGD", "hIST", "tRNS", "eXIf", "pHYs", "sPLT",
      "tIME", "iTXt", "tEXt", "zTXt", "acTL", "fcTL", "fdAT", "oFFs", "pCAL",
      "sCAL", "sTER", "gIFg", "gIFx", "vpAg", "caNv", "orNT"};
  for (const std::string_view known : kKnown)
    if (type == known) return true;
  return false;
}

}  // namespace

TPngChunkScan ScanPngChunks(std::string_view png) {
  TPngChunkScan scan;
  std::size_t at = 8;  // after the signature
  std::size_t inflatedKept = 0;
  std::size_t unknownChunks = 0, unknownDropped = 0;
  int headers = 0, dataRuns = 0;
  bool inData = false, ended = false, checksumsRight = true;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = Be32(png, at);
    const std::string_view type = png.substr(at + 4, 4);
    if (at == 8 && type != "IHDR") {
      scan.refusal = "it has no header chunk (IHDR) where a PNG starts";
      return scan;
    }
    if (type == "IHDR" && ++headers > 1) {
      scan.refusal = "it has a second header chunk (IHDR)";
      return scan;
    }
    if (type == "IHDR") {
      scan.refusal = HeaderFault(png.substr(at + 8, std::min<std::size_t>(
                                                      length, png.size() - at - 8)));
      if (!scan.refusal.empty()) return scan;
    }
    if (length > 0x7FFFFFFFu || length > png.size() - at - 12) {
      // A decoder takes memory for a whole chunk before reading it, so a
      // few bytes declaring a text chunk of gigabytes would cost gigabytes.
      // Only image data is read as it comes (a file cut short in it is
      // judged by the decoder, as before).
      if (type != "IDAT") {
        scan.refusal = "its " + ShownKeyword(type) +
                       " chunk runs past the end of the file";
        return scan;
      }
      if (scan.fault.empty())
        scan.fault = "its " + ShownKeyword(type) +
                     " chunk runs past the end of the file";
      break;
    }
    const std::string_view data = png.substr(at + 8, length);
    const std::uint32_t stored = Be32(png, at + 8 + length);
    const auto computed = std::uint32_t(
        crc32(crc32(0, nullptr, 0),
              reinterpret_cast<const Bytef*>(png.data() + at + 4),
              uInt(length + 4)));
    if (stored != computed) {
      checksumsRight = false;
      if (scan.fault.empty())
        scan.fault = "its " + ShownKeyword(type) +
                     " chunk has a wrong checksum (the file is damaged)";
    }
    if (type == "IDAT") {
      if (!inData) ++dataRuns;
      inData = true;
    } else {
      inData = false;
    }
    // A chunk no decoder here uses is stored by libpng one at a time in a
    // list it copies whole for each new one: tens of thousands of empty
    // chunks cost seconds. Past the cap they are left out.
    const bool ancillary = (std::uint8_t(type[0]) & 0x20) != 0;
    if (ancillary && !KnownChunk(type) &&
        ++unknownChunks > kPngUnknownChunkLimit) {
      scan.dropped.emplace_back(at, std::size_t(length) + 12);
      ++unknownDropped;
    }
    if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
      std::string_view keyword;
      std::size_t start = 0;
      if (CompressedPart(type, data, keyword, start)) {
        const std::size_t room = std::min(
            kPngTextChunkLimit, kPngTextTotalLimit - inflatedKept);
        // Once the budget is spent nothing more is inflated to measure it.
        const std::size_t size =
            room == 0 ? 1 : InflatedSize(data.substr(start), room);
        if (size > room) {
          scan.dropped.emplace_back(at, std::size_t(length) + 12);
          const bool profile = type == "iCCP";
          scan.notes.push_back(
              std::string(profile ? "colour profile" : "compressed text") +
              " \"" + ShownKeyword(keyword) + "\" left out (it inflates to more than " +
              LimitText(room == kPngTextChunkLimit ? room : kPngTextTotalLimit) +
              (room == kPngTextChunkLimit ? "" : " with the others") + ")");
        } else {
          inflatedKept += size;
        }
      }
    }
    at += std::size_t(length) + 12;
    if (type == "IEND") {
      ended = true;
      break;
    }
  }
  if (unknownDropped > 0)
    scan.notes.push_back(std::to_string(unknownDropped) +
                         " chunks of unknown kind left out (more than " +
                         std::to_string(kPngUnknownChunkLimit) +
                         " in the file)");
  if (scan.fault.empty()) {
    if (dataRuns == 0)
      scan.fault = "it holds no image data (IDAT chunk)";
    else if (!ended)
      scan.fault = at + 12 > png.size() && at < png.size()
                       ? "it ends inside a chunk (it is cut short)"
                       : "it has no end chunk (IEND); it is cut short";
  }
  scan.wellFormed = checksumsRight && headers == 1 && dataRuns == 1 &&
                    ended && at == png.size();
  return scan;
}

std::string PngStandardXmp(std::string_view png) {
  constexpr std::string_view kKeyword("XML:com.adobe.xmp\0", 18);
  std::string_view data;
  ForEachPngChunk(png, [&](std::string_view type, std::string_view chunk) {
    if (type != "iTXt" || chunk.substr(0, kKeyword.size()) != kKeyword) return false;
    data = chunk;
    return true;
  });
  if (data.empty()) return {};
  // Flag and method, then the language and the translated keyword.
  std::size_t start = kKeyword.size() + 2;
  if (start > data.size()) return {};
  const bool compressed = data[kKeyword.size()] == 1;
  for (int field = 0; field < 2; ++field) {
    const std::size_t end = data.find('\0', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  const std::string_view text = data.substr(start);
  if (!compressed) return std::string(text.substr(0, kPngTextChunkLimit));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return {};
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = uInt(text.size());
  int result = Z_OK;
  while (result == Z_OK && out.size() <= kPngTextChunkLimit) {
    zs.next_out = buffer.data();
    zs.avail_out = uInt(buffer.size());
    result = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buffer.data()),
               buffer.size() - zs.avail_out);
  }
  inflateEnd(&zs);
  // Damaged or past the cap: nothing rather than a packet cut short.
  return result == Z_STREAM_END && out.size() <= kPngTextChunkLimit ? out
                                                                     : std::string();
}

std::string WithoutDroppedChunks(std::string_view png,
                                 const TPngChunkScan& scan) {
  std::string kept;
  kept.reserve(png.size());
  std::size_t from = 0;
  for (const auto& [offset, length] : scan.dropped) {
    kept.append(png.substr(from, offset - from));
    from = offset + length;
  }
  kept.append(png.substr(from));
  return kept;
}

namespace {

/// A text chunk that is no metadata block of another kind.
bool IsPlainText(std::string_view type, std::string_view data) {
  if (type != "tEXt" && type != "zTXt" && type != "iTXt") return false;
  const std::string_view keyword = data.substr(0, data.find('\0'));
  return keyword.substr(0, 17) != "Raw profile type " &&
         keyword != "XML:com.adobe.xmp";
}

}  // namespace

std::vector<std::string> PngTextChunks(std::string_view png,
                                       std::size_t& leftOut) {
  std::vector<std::string> chunks;
  std::size_t total = 0;
  leftOut = 0;
  ForEachPngChunk(png, [&](std::string_view type, std::string_view data) {
    if (!IsPlainText(type, data)) return false;
    if (total + data.size() > kPngTextTotalLimit) {
      ++leftOut;
      return false;
    }
    total += data.size();
    chunks.push_back(std::string(type).append(data));
    return false;
  });
  return chunks;
}

std::vector<std::string> PngColourChunks(std::string_view png) {
  std::vector<std::string> chunks;
  ForEachPngChunk(png, [&](std::string_view type, std::string_view data) {
    if (type == "IDAT") return true;
    // Gamma 1.0 is linear light, which is loaded as sRGB: the save that
    // keeps it writes its own (a save of the sRGB picture must not claim it).
    if (type == "gAMA" && data.size() == 4 && Be32(data, 0) == 100000)
      return false;
    if (type == "gAMA" || type == "cHRM" || type == "sRGB")
      chunks.push_back(std::string(type).append(data));
    return false;
  });
  return chunks;
}

std::string WithPngText(std::string_view png,
                        const std::vector<std::string>& text,
                        const std::vector<std::string>& colour) {
  std::vector<std::string> chunks;
  for (const std::string& chunk : colour) {
    bool present = false;
    ForEachPngChunk(png, [&](std::string_view type, std::string_view) {
      present = type == std::string_view(chunk).substr(0, 4);
      return present || type == "IDAT";
    });
    if (!present) chunks.push_back(chunk);
  }
  chunks.insert(chunks.end(), text.begin(), text.end());
  std::string out(png.substr(0, 8));
  std::size_t extra = 0;
  for (const std::string& chunk : chunks) extra += chunk.size() + 8;
  out.reserve(png.size() + extra);
  bool placed = false;
  std::size_t at = 8;
  ForEachPngChunk(png, [&](std::string_view type, std::string_view data) {
    const std::size_t whole = data.size() + 12;
    if ((type == "IDAT" || type == "PLTE") && !placed) {
      for (const std::string& chunk : chunks) {
        const std::size_t length = chunk.size() - 4;
        for (int shift = 24; shift >= 0; shift -= 8)
          out.push_back(char(length >> shift));
        out.append(chunk);
        const std::uint32_t crc = std::uint32_t(crc32(
            crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data()),
            uInt(chunk.size())));
        for (int shift = 24; shift >= 0; shift -= 8)
          out.push_back(char(crc >> shift));
      }
      placed = true;
    }
    if (!IsPlainText(type, data)) out.append(png.substr(at, whole));
    at += whole;
    return false;
  });
  out.append(png.substr(at));  // the end chunk
  return out;
}

}  // namespace imageio::detail
