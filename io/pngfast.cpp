#include "pngfast.h"

#include <spng.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "formatsniff.h"
#include "metadatafix.h"

namespace imageio::detail {
namespace {

std::atomic<bool> gFastPath{true};

// Memory a hostile file can make the decoder spend on chunks besides the
// pixels: compressed text or profiles that inflate to gigabytes are refused
// by the fast decoder (and then judged by the general one).
constexpr std::size_t kChunkSizeLimit = 64u << 20;
constexpr std::size_t kChunkCacheLimit = 128u << 20;

struct TCtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using TCtx = std::unique_ptr<spng_ctx, TCtxDeleter>;

std::uint32_t Be32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 |
         std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 3]));
}

/// The chunk layout, judged before any decoding: every chunk must lie within
/// the file and the file must end with IEND. Only chunks whose effect on the
/// result is known are accepted; anything else (transparency, palettes, the
/// image library's own chunks, text or profiles after the image data, a
/// gamma other than sRGB's) sends the file to the general decoder.
bool LayoutIsPlain(std::string_view png) {
  using namespace std::string_view_literals;
  std::size_t at = 8;
  bool seenIdat = false, ended = false;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = Be32(png, at);
    if (length > png.size() - at - 12) return false;
    const std::string_view type = png.substr(at + 4, 4);
    if (type == "IDAT"sv) {
      seenIdat = true;
    } else if (type == "IEND"sv) {
      ended = true;
      break;
    } else if (type == "IHDR"sv || type == "cHRM"sv || type == "sRGB"sv ||
               type == "pHYs"sv || type == "bKGD"sv || type == "tIME"sv ||
               type == "eXIf"sv) {
      // No effect on the pixels; the EXIF block is found wherever it is.
    } else if (type == "gAMA"sv) {
      // 1/2.2, the sRGB curve, leaves the pixels alone in either path.
      if (length != 4) return false;
      const std::uint32_t gamma = Be32(png, at + 8);
      if (gamma != 45455 && gamma != 45454) return false;
    } else if (type == "tEXt"sv || type == "zTXt"sv || type == "iTXt"sv ||
               type == "iCCP"sv) {
      if (seenIdat) return false;
    } else {
      return false;
    }
    at += 12 + length;
  }
  return ended && seenIdat;
}

/// The image library's "Raw profile type NAME" text: "\nNAME\n  LENGTH\n"
/// then LENGTH bytes as lower-case hex digits, white space between them.
/// False for anything not in exactly that form.
bool ParseRawProfile(std::string_view text, std::string& out) {
  if (text.empty() || text[0] != '\n') return false;
  std::size_t at = text.find('\n', 1);
  if (at == std::string_view::npos) return false;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
  std::size_t length = 0, digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' &&
         digits < 10) {
    length = length * 10 + std::size_t(text[at] - '0');
    ++at, ++digits;
  }
  if (digits == 0 || length == 0 || length > text.size() / 2) return false;
  out.assign(length, '\0');
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 2 * length; ++i) {
    while (at < text.size() &&
           (text[at] == '\n' || text[at] == ' ' || text[at] == '\r'))
      ++at;
    if (at >= text.size()) return false;
    const int value = nibble(text[at++]);
    if (value < 0) return false;
    if (i % 2 == 0)
      out[i / 2] = char(value << 4);
    else
      out[i / 2] = char(out[i / 2] | value);
  }
  return true;
}

void AppendRawProfile(std::string& text, const char* name,
                      const std::string& data) {
  static const char hex[] = "0123456789abcdef";
  char head[64];
  std::snprintf(head, sizeof head, "\n%s\n%8zu", name, data.size());
  text = head;
  text.reserve(text.size() + data.size() * 2 + data.size() / 36 + 2);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 36 == 0) text += '\n';
    const auto byte = std::uint8_t(data[i]);
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  text += '\n';
}

/// The text chunks the general path turns into metadata: the image
/// library's raw profiles for EXIF, XMP and IPTC. Other keywords are plain
/// text it does not pass on either. False when a chunk would be read in a
/// way the fast path does not repeat exactly.
bool ReadTextMetadata(spng_ctx* ctx, TImageMetadata& meta) {
  std::uint32_t count = 0;
  const int status = spng_get_text(ctx, nullptr, &count);
  if (status == SPNG_ECHUNKAVAIL) return true;
  if (status != 0) return false;
  std::vector<spng_text> texts(count);
  if (spng_get_text(ctx, texts.data(), &count) != 0) return false;
  for (const spng_text& t : texts) {
    const std::string_view key(t.keyword);
    const std::string_view body(t.text, t.length);
    if (key == "XML:com.adobe.xmp") return false;
    constexpr std::string_view kRaw = "Raw profile type ";
    if (key.substr(0, kRaw.size()) != kRaw) continue;
    const std::string_view name = key.substr(kRaw.size());
    std::string* target = name == "exif"   ? &meta.exif
                          : name == "xmp"  ? &meta.xmp
                          : name == "iptc" ? &meta.iptc
                                           : nullptr;
    if (target == nullptr || !target->empty()) return false;
    if (!ParseRawProfile(body, *target)) return false;
  }
  return true;
}

/// An ICC profile as libpng would accept it: its own length field right,
/// the profile signature present, and a colour space that fits the picture.
bool ProfileFits(const std::string& icc, bool grey) {
  if (icc.size() < 132) return false;
  if (Be32(icc, 0) != icc.size()) return false;
  if (icc.compare(36, 4, "acsp") != 0) return false;
  return IccColourSpace(icc) == (grey ? "GRAY" : "RGB ");
}

}  // namespace

void SetPngFastPathEnabled(bool enabled) { gFastPath = enabled; }
bool PngFastPathEnabled() { return gFastPath; }

bool DecodePngFast(std::string_view png, bool asMask, TPngFastDecoded& out) {
  if (!gFastPath || png.size() < 33 || !LayoutIsPlain(png)) return false;
  TCtx ctx(spng_ctx_new(0));
  if (!ctx) return false;
  spng_ctx* c = ctx.get();
  spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_chunk_limits(c, kChunkSizeLimit, kChunkCacheLimit);
  spng_set_image_limits(c, 65535, 65535);
  if (spng_set_png_buffer(c, png.data(), png.size()) != 0) return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(c, &ihdr) != 0) return false;
  if (ihdr.bit_depth != 8 || ihdr.interlace_method != 0) return false;
  const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
  if (!grey && ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR) return false;

  TPngFastDecoded result;
  result.grey = grey;
  TImageMetadata& meta = result.metadata;
  spng_iccp iccp{};
  const int iccStatus = spng_get_iccp(c, &iccp);
  if (iccStatus == 0) {
    meta.icc.assign(iccp.profile, iccp.profile_len);
    if (!ProfileFits(meta.icc, grey)) return false;
  } else if (iccStatus != SPNG_ECHUNKAVAIL) {
    return false;
  }
  if (!ReadTextMetadata(c, meta)) return false;
  if (meta.exif.empty()) meta.exif = PngExifChunk(png);
  // Turning the picture upright is the general path's work.
  if (ExifOrientation(meta.exif) >= 2) return false;

  const int width = int(ihdr.width), height = int(ihdr.height);
  const int format = grey ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
  if (spng_decode_image(c, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE) != 0)
    return false;
  try {
    result.bitmap = TDibBitmap(
        width, height, asMask ? TPixelFormat::ie8g : TPixelFormat::ie24RGB);
    std::vector<std::uint8_t> row(std::size_t(width) * (grey ? 1 : 3));
    for (int y = 0; y < height; ++y) {
      const int status = spng_decode_row(c, row.data(), row.size());
      if (status != 0 && !(status == SPNG_EOI && y == height - 1)) return false;
      std::uint8_t* line = result.bitmap.GetScanLine(y);
      const std::uint8_t* in = row.data();
      if (asMask && grey) {
        for (int x = 0; x < width; ++x) line[x] = in[x] != 0 ? 255 : 0;
      } else if (asMask) {
        for (int x = 0; x < width; ++x, in += 3)
          line[x] = (in[0] | in[1] | in[2]) != 0 ? 255 : 0;
      } else if (grey) {
        for (int x = 0; x < width; ++x, line += 3)
          line[0] = line[1] = line[2] = in[x];
      } else {
        for (int x = 0; x < width; ++x, line += 3, in += 3) {
          line[0] = in[2];
          line[1] = in[1];
          line[2] = in[0];
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return false;  // the general path reports it properly
  }
  out = std::move(result);
  return true;
}

bool EncodePngFast(const TDibBitmap& picture, const TImageMetadata* metadata,
                   std::string& out, const TPngFastSettings& settings) {
  if (!gFastPath || picture.IsEmpty() ||
      picture.GetPixelFormat() != TPixelFormat::ie24RGB)
    return false;
  TCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return false;
  spng_ctx* c = ctx.get();
  spng_set_option(c, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, settings.zlibLevel);
  if (settings.filterChoice >= 0)
    spng_set_option(c, SPNG_FILTER_CHOICE, settings.filterChoice);
  const int width = picture.GetWidth(), height = picture.GetHeight();
  spng_ihdr ihdr{};
  ihdr.width = std::uint32_t(width);
  ihdr.height = std::uint32_t(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(c, &ihdr) != 0) return false;

  // The same chunks the general writer makes, so that every reader finds
  // the metadata where it found it before: the profile in iCCP, XMP and
  // IPTC as the image library's raw-profile text, EXIF in eXIf.
  std::string icc, exif, xmpText, iptcText;
  if (metadata != nullptr) {
    icc = metadata->icc;
    exif = metadata->exif;
    if (exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) exif.erase(0, 6);
    if (!exif.empty() && exif.compare(0, 4, "II*\0") != 0 &&
        exif.compare(0, 4, std::string("MM\0*", 4)) != 0)
      return false;
    if (!metadata->xmp.empty()) AppendRawProfile(xmpText, "xmp", metadata->xmp);
    if (!metadata->iptc.empty())
      AppendRawProfile(iptcText, "iptc", metadata->iptc);
  }
  if (!icc.empty()) {
    spng_iccp iccp{};
    std::strcpy(iccp.profile_name, "icc");
    iccp.profile_len = icc.size();
    iccp.profile = icc.data();
    if (spng_set_iccp(c, &iccp) != 0) return false;
  }
  std::vector<spng_text> texts;
  for (auto [name, body] : {std::pair<const char*, std::string*>{
                                "Raw profile type iptc", &iptcText},
                            {"Raw profile type xmp", &xmpText}}) {
    if (body->empty()) continue;
    spng_text t{};
    std::strcpy(t.keyword, name);
    t.type = SPNG_TEXT;
    t.length = body->size();
    t.text = body->data();
    texts.push_back(t);
  }
  if (!texts.empty() &&
      spng_set_text(c, texts.data(), std::uint32_t(texts.size())) != 0)
    return false;
  if (!exif.empty()) {
    spng_exif e{exif.size(), exif.data()};
    if (spng_set_exif(c, &e) != 0) return false;
  }

  if (spng_encode_image(c, nullptr, 0, SPNG_FMT_PNG,
                        SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
    return false;
  std::vector<std::uint8_t> row(std::size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = picture.GetScanLine(y);
    std::uint8_t* p = row.data();
    for (int x = 0; x < width; ++x, in += 3, p += 3) {
      p[0] = in[2];
      p[1] = in[1];
      p[2] = in[0];
    }
    const int status = spng_encode_row(c, row.data(), row.size());
    if (status != 0 && !(status == SPNG_EOI && y == height - 1)) return false;
  }
  int error = 0;
  std::size_t size = 0;
  void* buffer = spng_get_png_buffer(c, &size, &error);
  if (buffer == nullptr || error != 0) {
    std::free(buffer);
    return false;
  }
  out.assign(static_cast<const char*>(buffer), size);
  std::free(buffer);
  return true;
}

}  // namespace imageio::detail
