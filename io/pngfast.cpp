#include "pngfast.h"

#include <png.h>
#include <spng.h>
#include <zlib.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "formatsniff.h"
#include "pngchunks.h"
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

// --- Writing -----------------------------------------------------------------

/// Paeth's predictor from the left, upper and upper-left bytes.
inline int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/// Filters one row into `out` with filter `type`; `row` and `above` are
/// RGB, `above` all zero for the top row.
void ApplyFilter(int type, const std::uint8_t* row, const std::uint8_t* above,
                 std::size_t bytes, std::uint8_t* out) {
  constexpr std::size_t bpp = 3;
  switch (type) {
    case 0:
      std::memcpy(out, row, bytes);
      break;
    case 1:
      for (std::size_t i = 0; i < bpp; ++i) out[i] = row[i];
      for (std::size_t i = bpp; i < bytes; ++i)
        out[i] = std::uint8_t(row[i] - row[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i)
        out[i] = std::uint8_t(row[i] - above[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i)
        out[i] = std::uint8_t(row[i] - (above[i] >> 1));
      for (std::size_t i = bpp; i < bytes; ++i)
        out[i] = std::uint8_t(row[i] - ((row[i - bpp] + above[i]) >> 1));
      break;
    default:
      for (std::size_t i = 0; i < bpp; ++i)
        out[i] = std::uint8_t(row[i] - above[i]);
      for (std::size_t i = bpp; i < bytes; ++i)
        out[i] = std::uint8_t(row[i] -
                              Paeth(row[i - bpp], above[i], above[i - bpp]));
  }
}

/// Sum of the filtered bytes taken as signed values: libpng's measure for
/// picking a row's filter.
std::uint32_t FilterCost(const std::uint8_t* filtered, std::size_t bytes) {
  std::uint32_t cost = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::int8_t v = std::int8_t(filtered[i]);
    cost += std::uint32_t(v < 0 ? -v : v);
  }
  return cost;
}

/// One row filtered with the filter of least cost, as libpng's adaptive
/// filtering chooses; `out` gets the filter type byte and the row.
void FilterRow(const std::uint8_t* row, const std::uint8_t* above,
               std::size_t bytes, std::uint8_t* out,
               std::vector<std::uint8_t>& trial, int filter) {
  if (filter >= 0 && filter <= 4) {
    out[0] = std::uint8_t(filter);
    ApplyFilter(filter, row, above, bytes, out + 1);
    return;
  }
  trial.resize(bytes);
  std::uint32_t bestCost = UINT32_MAX;
  int best = 0;
  for (int type = 0; type < 5; ++type) {
    ApplyFilter(type, row, above, bytes, trial.data());
    const std::uint32_t cost = FilterCost(trial.data(), bytes);
    if (cost < bestCost) bestCost = cost, best = type;
  }
  out[0] = std::uint8_t(best);
  ApplyFilter(best, row, above, bytes, out + 1);
}

void RgbRow(const TDibBitmap& picture, int y, std::uint8_t* rgb) {
  const std::uint8_t* in = picture.GetScanLine(y);
  for (int x = 0; x < picture.GetWidth(); ++x, in += 3, rgb += 3) {
    rgb[0] = in[2];
    rgb[1] = in[1];
    rgb[2] = in[0];
  }
}

/// One band of rows, filtered and deflated into raw deflate blocks that end
/// on a byte boundary (the last band ends the stream), with the Adler-32 of
/// its filtered bytes.
struct TBand {
  int first = 0, end = 0;
  bool last = false;
  std::string deflated;
  uLong adler = 1;
  uLong length = 0;
  bool ok = false;
};

/// A raw deflate stream made by ISA-L's igzip, which deflates a filtered
/// photograph three times as fast as zlib's run-length strategy and into a
/// smaller stream (bench/deflate_bench.cpp). A band that does not end the
/// picture's stream ends with a sync flush (an empty stored block): it
/// then ends on a byte boundary, and the next band's stream follows it.
class TRawDeflate {
 public:
  explicit TRawDeflate(int level) : levelBuffer_(ISAL_DEF_LVL1_DEFAULT) {
    isal_deflate_init(&stream_);
    stream_.level = std::uint32_t(std::clamp(level, 0, 1));
    stream_.level_buf = levelBuffer_.data();
    stream_.level_buf_size = std::uint32_t(levelBuffer_.size());
    stream_.gzip_flag = IGZIP_DEFLATE;
  }
  TRawDeflate(const TRawDeflate&) = delete;
  TRawDeflate& operator=(const TRawDeflate&) = delete;

  /// Deflates `size` bytes, appending what it makes to `out`; with
  /// `bandEnd` the band's stream is finished: the whole stream's end with
  /// `streamEnd`, else a sync flush. False on a fault.
  bool Add(const std::uint8_t* data, std::size_t size, bool bandEnd,
           bool streamEnd, std::string& out, std::vector<std::uint8_t>& chunk) {
    stream_.next_in = const_cast<std::uint8_t*>(data);
    stream_.avail_in = std::uint32_t(size);
    stream_.end_of_stream = bandEnd && streamEnd ? 1 : 0;
    stream_.flush = bandEnd && !streamEnd ? SYNC_FLUSH : NO_FLUSH;
    for (;;) {
      stream_.next_out = chunk.data();
      stream_.avail_out = std::uint32_t(chunk.size());
      if (isal_deflate(&stream_) != COMP_OK) return false;
      out.append(reinterpret_cast<const char*>(chunk.data()),
                 chunk.size() - stream_.avail_out);
      if (stream_.avail_in != 0) continue;
      if (stream_.end_of_stream) {
        if (stream_.internal_state.state == ZSTATE_END) return true;
      } else if (stream_.avail_out != 0) {
        // All input taken, and (for a flush) all output given: the output
        // was not filled.
        return true;
      }
    }
  }

 private:
  isal_zstream stream_{};
  std::vector<std::uint8_t> levelBuffer_;
};

void CompressBandOrThrow(const TDibBitmap& picture,
                         const TPngFastSettings& settings, TBand& band) {
  const int level = settings.level;
  const std::size_t bytes = std::size_t(picture.GetWidth()) * 3;
  std::vector<std::uint8_t> above(bytes, 0), row(bytes), filtered(bytes + 1);
  std::vector<std::uint8_t> trial;
  if (band.first > 0) RgbRow(picture, band.first - 1, above.data());
  TRawDeflate deflater(level);
  band.adler = adler32(0, nullptr, 0);
  // Room for a photograph's share without moving it; pages not written
  // cost nothing.
  band.deflated.reserve((bytes + 1) * std::size_t(band.end - band.first) / 2);
  std::vector<std::uint8_t> chunk(1u << 18);
  bool ok = true;
  for (int y = band.first; y < band.end && ok; ++y) {
    RgbRow(picture, y, row.data());
    FilterRow(row.data(), above.data(), bytes, filtered.data(), trial,
              settings.filter);
    std::swap(row, above);
    band.adler = isal_adler32(std::uint32_t(band.adler), filtered.data(),
                              filtered.size());
    band.length += uLong(filtered.size());
    ok = deflater.Add(filtered.data(), filtered.size(), y + 1 == band.end,
                      band.last, band.deflated, chunk);
  }
  band.ok = ok;
}

/// Runs in a worker thread: nothing may escape it.
void CompressBand(const TDibBitmap& picture, const TPngFastSettings& settings,
                  TBand& band) {
  try {
    CompressBandOrThrow(picture, settings, band);
  } catch (...) {
    band.ok = false;
  }
}

/// How many bands the picture's rows are deflated in: one a core (or as
/// the settings say), at least 64 rows each. The file's bytes depend on it.
int BandCount(int height, const TPngFastSettings& settings) {
  const int bands =
      settings.threads > 0
          ? settings.threads
          : int(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(bands, 1, std::max(1, height / 64));
}

/// The zlib stream's first two bytes. CMF: deflate, 32 KiB window; FLG:
/// check bits for CMF 0x78, level hint.
std::string ZlibHeader(int level) {
  // igzip's levels are all zlib's "fastest".
  const int hint = level <= 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned flg = unsigned(hint) << 6;
  flg += 31 - (0x78 * 256 + flg) % 31;
  return {char(0x78), char(flg)};
}

/// The EXIF block as the writer stores it (eXIf holds the TIFF structure
/// alone); false for a block that is not one.
bool ExifForPng(const TImageMetadata* metadata, std::string& exif) {
  exif.clear();
  if (metadata == nullptr) return true;
  exif = metadata->exif;
  if (exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) exif.erase(0, 6);
  // Both byte orders' headers hold a zero byte: compared as four bytes,
  // not as C strings.
  return exif.empty() || exif.compare(0, 4, std::string("II*\0", 4)) == 0 ||
         exif.compare(0, 4, std::string("MM\0*", 4)) == 0;
}

/// The zlib stream of the filtered picture, deflated in bands on all
/// cores and joined into one stream, as parallel gzip tools do: each band
/// but the last ends with a sync flush, so the pieces simply follow each
/// other, and the checksums are combined.
bool CompressPixels(const TDibBitmap& picture, const TPngFastSettings& settings,
                    std::vector<std::string>& pieces) {
  const int height = picture.GetHeight();
  const int bands = BandCount(height, settings);
  std::vector<TBand> parts(static_cast<std::size_t>(bands));
  for (int k = 0; k < bands; ++k) {
    parts[std::size_t(k)].first = int(std::int64_t(height) * k / bands);
    parts[std::size_t(k)].end = int(std::int64_t(height) * (k + 1) / bands);
    parts[std::size_t(k)].last = k + 1 == bands;
  }
  const int level = settings.level;
  std::vector<std::thread> workers;
  try {
    for (int k = 1; k < bands; ++k)
      workers.emplace_back(CompressBand, std::cref(picture),
                           std::cref(settings),
                           std::ref(parts[std::size_t(k)]));
  } catch (const std::system_error&) {
    // Fewer threads than bands: the rest is done here, one after another.
  }
  CompressBand(picture, settings, parts[0]);
  for (std::size_t k = workers.size() + 1; k < parts.size(); ++k)
    CompressBand(picture, settings, parts[k]);
  for (std::thread& worker : workers) worker.join();
  for (const TBand& band : parts)
    if (!band.ok) return false;

  pieces.clear();
  pieces.push_back(ZlibHeader(level));
  uLong adler = 1;
  for (TBand& band : parts) {
    pieces.push_back(std::move(band.deflated));
    adler = adler32_combine(adler, band.adler, z_off_t(band.length));
  }
  std::string tail;
  for (int shift = 24; shift >= 0; shift -= 8) tail += char(adler >> shift);
  pieces.push_back(tail);
  return true;
}

/// Where libpng's output goes: a small string for the chunks before the
/// image data, then one buffer of the file's exact size, so that the image
/// data is copied once, straight into the file's bytes.
struct TSink {
  std::string head;
  TEncodedPng* file = nullptr;
  std::size_t capacity = 0;
  bool overflow = false;
};

void AppendToSink(png_structp png, png_bytep data, png_size_t length) {
  TSink& sink = *static_cast<TSink*>(png_get_io_ptr(png));
  if (sink.file == nullptr) {
    sink.head.append(reinterpret_cast<const char*>(data), length);
  } else if (sink.file->size + length > sink.capacity) {
    sink.overflow = true;
  } else {
    std::memcpy(sink.file->data.get() + sink.file->size, data, length);
    sink.file->size += length;
  }
}
void NoFlush(png_structp) {}
[[noreturn]] void PngError(png_structp, png_const_charp message) {
  throw std::runtime_error(message);
}
void PngWarning(png_structp, png_const_charp) {}

/// libpng's write structures, made together and let go together.
struct TPngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  TPngWriter() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError,
                                  PngWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~TPngWriter() { png_destroy_write_struct(&png, &info); }
  TPngWriter(const TPngWriter&) = delete;
  TPngWriter& operator=(const TPngWriter&) = delete;
  bool Ready() const { return png != nullptr && info != nullptr; }
};

/// The chunks before the image data, written by libpng: the header, the
/// metadata chunks the general writer makes (so that every reader finds
/// them where it found them before: the profile in iCCP, XMP and IPTC as
/// the image library's raw-profile text, EXIF in eXIf), and the loaded
/// PNG's own colour and text chunks.
bool PngHead(int width, int height, const TImageMetadata* metadata,
             std::string& exif, std::string& head) {
  TSink sink;
  TPngWriter w;
  if (!w.Ready()) return false;
  png_set_write_fn(w.png, &sink, AppendToSink, NoFlush);
  png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::string xmpText, iptcText;
  std::vector<png_text> texts;
  if (metadata != nullptr) {
    if (!metadata->icc.empty())
      png_set_iCCP(w.png, w.info, "icc", PNG_COMPRESSION_TYPE_BASE,
                   reinterpret_cast<png_const_bytep>(metadata->icc.data()),
                   png_uint_32(metadata->icc.size()));
    if (!metadata->iptc.empty())
      AppendRawProfile(iptcText, "iptc", metadata->iptc);
    if (!metadata->xmp.empty()) AppendRawProfile(xmpText, "xmp", metadata->xmp);
  }
  for (auto [key, body] : {std::pair<const char*, std::string*>{
                               "Raw profile type iptc", &iptcText},
                           {"Raw profile type xmp", &xmpText}}) {
    if (body->empty()) continue;
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(key);
    t.text = body->data();
    t.text_length = body->size();
    texts.push_back(t);
  }
  if (!texts.empty())
    png_set_text(w.png, w.info, texts.data(), int(texts.size()));
  if (metadata != nullptr && metadata->resolutionX > 0 &&
      metadata->resolutionY > 0) {
    const double perMetre = metadata->perCentimetre ? 100.0 : 100.0 / 2.54;
    png_set_pHYs(w.png, w.info,
                 png_uint_32(std::lround(metadata->resolutionX * perMetre)),
                 png_uint_32(std::lround(metadata->resolutionY * perMetre)),
                 PNG_RESOLUTION_METER);
  }
  if (!exif.empty())
    png_set_eXIf_1(w.png, w.info, png_uint_32(exif.size()),
                   reinterpret_cast<png_bytep>(exif.data()));
  png_write_info(w.png, w.info);
  // The loaded PNG's own colour and text chunks, as they were (this writer
  // makes none of those kinds).
  if (metadata != nullptr)
    for (const auto* chunks : {&metadata->pngColour, &metadata->pngText})
      for (const std::string& chunk : *chunks)
        if (chunk.size() >= 4)
          png_write_chunk(w.png, reinterpret_cast<png_const_bytep>(chunk.data()),
                          reinterpret_cast<png_const_bytep>(chunk.data() + 4),
                          chunk.size() - 4);

  head = std::move(sink.head);
  return true;
}

/// The whole file around the compressed pixels: the head (PngHead), the
/// image data in chunks of at most 1 MiB, and the end chunk.
bool WrapInPng(int width, int height, const TImageMetadata* metadata,
               std::string& exif, const std::vector<std::string>& pieces,
               TEncodedPng& out) {
  TSink sink;
  if (!PngHead(width, height, metadata, exif, sink.head)) return false;
  TPngWriter w;
  if (!w.Ready()) return false;
  png_set_write_fn(w.png, &sink, AppendToSink, NoFlush);

  // The image data: each piece of the zlib stream in chunks of at most
  // 1 MiB (chunk boundaries need not match anything in the stream).
  constexpr std::size_t kPiece = 1u << 20;
  std::size_t total = sink.head.size() + 12;  // + IEND
  for (const std::string& piece : pieces)
    for (std::size_t at = 0; at < piece.size(); at += kPiece)
      total += 12 + std::min(kPiece, piece.size() - at);
  out.data.reset(new char[total]);
  out.size = sink.head.size();
  std::memcpy(out.data.get(), sink.head.data(), sink.head.size());
  sink.file = &out;
  sink.capacity = total;
  for (const std::string& piece : pieces)
    for (std::size_t at = 0; at < piece.size(); at += kPiece)
      png_write_chunk(w.png, reinterpret_cast<png_const_bytep>("IDAT"),
                      reinterpret_cast<png_const_bytep>(piece.data() + at),
                      std::min(kPiece, piece.size() - at));
  png_write_chunk(w.png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return !sink.overflow && out.size == total;
}

}  // namespace

void SetPngFastPathEnabled(bool enabled) { gFastPath = enabled; }
bool PngFastPathEnabled() { return gFastPath; }

namespace {

/// Opens `png` for the fast decoder and reads everything before its
/// pixels into `result`: the kind of picture and the metadata as the
/// general path finds them. False for a file the fast path does not take.
bool ReadHeadOrThrow(std::string_view png, TCtx& ctx, spng_ihdr& ihdr,
                     TPngFastDecoded& result) {
  if (!gFastPath || png.size() < 33 || !LayoutIsPlain(png)) return false;
  ctx.reset(spng_ctx_new(0));
  if (!ctx) return false;
  spng_ctx* c = ctx.get();
  spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_chunk_limits(c, kChunkSizeLimit, kChunkCacheLimit);
  spng_set_image_limits(c, 65535, 65535);
  if (spng_set_png_buffer(c, png.data(), png.size()) != 0) return false;
  if (spng_get_ihdr(c, &ihdr) != 0) return false;
  if (ihdr.bit_depth != 8 || ihdr.interlace_method != 0) return false;
  const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
  if (!grey && ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR) return false;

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
  spng_phys phys{};
  if (spng_get_phys(c, &phys) == 0 && phys.unit_specifier == 1 &&
      phys.ppu_x > 0 && phys.ppu_y > 0) {
    // Pixels per metre, as the general reader gives them: per centimetre.
    meta.resolutionX = phys.ppu_x / 100.0;
    meta.resolutionY = phys.ppu_y / 100.0;
    meta.perCentimetre = true;
  }
  if (meta.exif.empty()) meta.exif = PngExifChunk(png);
  // Turning the picture upright is the general path's work.
  return ExifOrientation(meta.exif) < 2;
}

/// ReadHeadOrThrow, then the decoder set to hand out the rows one at a
/// time, 8-bit grey or RGB as the file holds them.
bool StartRowsOrThrow(std::string_view png, TCtx& ctx, spng_ihdr& ihdr,
                      TPngFastDecoded& result) {
  if (!ReadHeadOrThrow(png, ctx, ihdr, result)) return false;
  return spng_decode_image(ctx.get(), nullptr, 0,
                           result.grey ? SPNG_FMT_G8 : SPNG_FMT_RGB8,
                           SPNG_DECODE_PROGRESSIVE) == 0;
}

bool DecodeOrThrow(std::string_view png, bool asMask, TPngFastDecoded& out) {
  TCtx ctx;
  spng_ihdr ihdr{};
  TPngFastDecoded result;
  if (!StartRowsOrThrow(png, ctx, ihdr, result)) return false;
  spng_ctx* c = ctx.get();
  const bool grey = result.grey;
  const int width = int(ihdr.width), height = int(ihdr.height);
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
  out = std::move(result);
  return true;
}

/// The selected pixels of each row, as they are decoded: only their span
/// is kept.
struct TSpans {
  std::vector<int> first, last;       ///< per row; last < first: none
  std::vector<std::size_t> offset;    ///< of the row's span in `bytes`
  std::vector<std::uint8_t> bytes;
};

bool DecodeMaskPartOrThrow(std::string_view png, int margin,
                           TPngFastDecoded& out, int& partX, int& partY) {
  TCtx ctx;
  spng_ihdr ihdr{};
  TPngFastDecoded result;
  if (!StartRowsOrThrow(png, ctx, ihdr, result)) return false;
  spng_ctx* c = ctx.get();
  const bool grey = result.grey;
  const int width = int(ihdr.width), height = int(ihdr.height);
  TSpans spans;
  spans.first.assign(std::size_t(height), 0);
  spans.last.assign(std::size_t(height), -1);
  spans.offset.assign(std::size_t(height), 0);
  std::vector<std::uint8_t> row(std::size_t(width) * (grey ? 1 : 3));
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width), 0);
  int left = width, right = -1, top = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const int status = spng_decode_row(c, row.data(), row.size());
    if (status != 0 && !(status == SPNG_EOI && y == height - 1)) return false;
    const std::uint8_t* in = row.data();
    if (grey) {
      for (int x = 0; x < width; ++x) line[std::size_t(x)] = in[x] != 0 ? 255 : 0;
    } else {
      for (int x = 0; x < width; ++x, in += 3)
        line[std::size_t(x)] = (in[0] | in[1] | in[2]) != 0 ? 255 : 0;
    }
    int a = 0, b = width - 1;
    while (a < width && line[std::size_t(a)] == 0) ++a;
    if (a == width) continue;
    while (line[std::size_t(b)] == 0) --b;
    spans.first[std::size_t(y)] = a;
    spans.last[std::size_t(y)] = b;
    spans.offset[std::size_t(y)] = spans.bytes.size();
    spans.bytes.insert(spans.bytes.end(), line.begin() + a, line.begin() + b + 1);
    left = std::min(left, a), right = std::max(right, b);
    if (top < 0) top = y;
    bottom = y;
  }
  if (top < 0) {
    // Nothing selected: a part of one unselected pixel says so.
    left = right = top = bottom = 0;
  }
  partX = std::max(0, left - margin);
  partY = std::max(0, top - margin);
  const int partRight = std::min(width, right + 1 + margin);
  const int partBottom = std::min(height, bottom + 1 + margin);
  result.bitmap = TDibBitmap(partRight - partX, partBottom - partY, TPixelFormat::ie8g);
  for (int y = partY; y < partBottom; ++y) {
    std::uint8_t* to = result.bitmap.GetScanLine(y - partY);
    std::memset(to, 0, std::size_t(partRight - partX));
    const int a = spans.first[std::size_t(y)], b = spans.last[std::size_t(y)];
    if (b >= a)
      std::memcpy(to + (a - partX), spans.bytes.data() + spans.offset[std::size_t(y)],
                  std::size_t(b - a + 1));
  }
  out = std::move(result);
  return true;
}

}  // namespace

bool DecodePngMaskPart(std::string_view png, int margin, TPngFastDecoded& out,
                       int& partX, int& partY) {
  try {
    return DecodeMaskPartOrThrow(png, margin, out, partX, partY);
  } catch (const std::exception&) {
    return false;  // out of memory: the general path reports it
  }
}

bool DecodePngFast(std::string_view png, bool asMask, TPngFastDecoded& out) {
  try {
    return DecodeOrThrow(png, asMask, out);
  } catch (const std::exception&) {
    return false;  // out of memory: the general path reports it
  }
}

int PngBandCount(int height, const TPngFastSettings& settings) {
  return BandCount(height, settings);
}

bool ReadPngFastHead(std::string_view png, TPngFastDecoded& out) {
  try {
    TCtx ctx;
    spng_ihdr ihdr{};
    TPngFastDecoded result;
    if (!ReadHeadOrThrow(png, ctx, ihdr, result)) return false;
    out = std::move(result);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool EncodePngFast(const TDibBitmap& picture, const TImageMetadata* metadata,
                   TEncodedPng& out, const TPngFastSettings& settings) {
  if (!gFastPath || picture.IsEmpty() ||
      picture.GetPixelFormat() != TPixelFormat::ie24RGB)
    return false;
  std::string exif;
  if (!ExifForPng(metadata, exif)) return false;
  try {
    std::vector<std::string> pieces;
    if (!CompressPixels(picture, settings, pieces)) return false;
    if (WrapInPng(picture.GetWidth(), picture.GetHeight(), metadata, exif,
                  pieces, out))
      return true;
  } catch (const std::exception&) {
    // libpng refused something, or memory ran out: the general writer
    // tries and reports.
  }
  out = TEncodedPng();
  return false;
}

}  // namespace imageio::detail

namespace imageio::detail {

namespace {
constexpr std::size_t kIdatPiece = 1u << 20;
}  // namespace

/// Writes a chunk as libpng writes one: length, type, data, CRC.
static void WriteChunk(const TPngRowWriter::TWrite& write, const char* type,
                const char* data, std::size_t size) {
  char head[8];
  for (int i = 0; i < 4; ++i) head[i] = char(size >> (24 - 8 * i));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (size > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size));
  char tail[4];
  for (int i = 0; i < 4; ++i) tail[i] = char(crc >> (24 - 8 * i));
  write(head, 8);
  if (size > 0) write(data, size);
  write(tail, 4);
}

struct TPngRowWriter::TBand::TState {
  TWrite write;
  TPngFastSettings settings;
  int rows = 0, row = 0;
  bool last = false;
  std::size_t bytes = 0;
  std::vector<std::uint8_t> above, filtered, trial;
  std::vector<std::uint8_t> chunk;
  std::string pending;  ///< deflated bytes not yet written
  uLong adler = 1, length = 0;
  std::unique_ptr<TRawDeflate> deflater;
  /// Writes the pending bytes in the whole writer's pieces: chunks of
  /// 1 MiB from the band's start, the rest when the band ends.
  void Emit(bool done) {
    std::size_t at = 0;
    while (pending.size() - at >= kIdatPiece) {
      WriteChunk(write, "IDAT", pending.data() + at, kIdatPiece);
      at += kIdatPiece;
    }
    if (done && at < pending.size()) {
      WriteChunk(write, "IDAT", pending.data() + at, pending.size() - at);
      at = pending.size();
    }
    pending.erase(0, at);
  }
};

TPngRowWriter::TBand::TBand() = default;
TPngRowWriter::TBand::~TBand() = default;
TPngRowWriter::TBand::TBand(TBand&&) noexcept = default;
TPngRowWriter::TBand& TPngRowWriter::TBand::operator=(TBand&&) noexcept = default;

void TPngRowWriter::TBand::AddRow(const std::uint8_t* rgb) {
  TState& st = *state_;
  if (st.row >= st.rows) throw std::runtime_error("more rows than the band's");
  FilterRow(rgb, st.above.data(), st.bytes, st.filtered.data(), st.trial,
            st.settings.filter);
  std::memcpy(st.above.data(), rgb, st.bytes);
  st.adler = isal_adler32(std::uint32_t(st.adler), st.filtered.data(),
                          st.filtered.size());
  st.length += uLong(st.filtered.size());
  const bool done = ++st.row == st.rows;
  if (!st.deflater->Add(st.filtered.data(), st.filtered.size(), done, st.last,
                        st.pending, st.chunk))
    throw std::runtime_error("the picture could not be compressed");
  st.Emit(done);
}

bool TPngRowWriter::TBand::Done() const {
  return state_ && state_->row == state_->rows;
}

struct TPngRowWriter::TState {
  TWrite write;
  TPngFastSettings settings;
  int width = 0, height = 0, level = 1, bands = 1;
  /// Each band's Adler-32 and length, once it is done.
  std::vector<std::pair<uLong, uLong>> sums;
};

TPngRowWriter::TPngRowWriter() = default;
TPngRowWriter::~TPngRowWriter() = default;

bool TPngRowWriter::Start(int width, int height, const TImageMetadata* metadata,
                          TWrite write, const TPngFastSettings& settings) {
  if (width <= 0 || height <= 0) return false;
  std::string exif, head;
  if (!ExifForPng(metadata, exif)) return false;
  try {
    if (!PngHead(width, height, metadata, exif, head)) return false;
  } catch (const std::runtime_error&) {
    return false;  // libpng refused the metadata, as the whole writer's would
  }
  auto st = std::make_unique<TState>();
  st->write = std::move(write);
  st->settings = settings;
  st->width = width, st->height = height;
  st->level = settings.level;
  st->bands = BandCount(height, settings);
  st->sums.assign(std::size_t(st->bands), {0, 0});
  st->write(head.data(), head.size());
  const std::string zlibHeader = ZlibHeader(st->level);
  WriteChunk(st->write, "IDAT", zlibHeader.data(), zlibHeader.size());
  state_ = std::move(st);
  return true;
}

int TPngRowWriter::Bands() const { return state_->bands; }

int TPngRowWriter::BandFirst(int band) const {
  return int(std::int64_t(state_->height) * band / state_->bands);
}

TPngRowWriter::TBand TPngRowWriter::MakeBand(int band, const std::uint8_t* above,
                                             TWrite write) const {
  const TState& w = *state_;
  auto st = std::make_unique<TBand::TState>();
  st->write = std::move(write);
  st->settings = w.settings;
  st->rows = BandFirst(band + 1) - BandFirst(band);
  st->last = band + 1 == w.bands;
  st->bytes = std::size_t(w.width) * 3;
  st->above.assign(st->bytes, 0);
  if (above != nullptr && band > 0) std::memcpy(st->above.data(), above, st->bytes);
  st->filtered.resize(st->bytes + 1);
  st->chunk.resize(1u << 18);
  st->adler = adler32(0, nullptr, 0);
  st->deflater = std::make_unique<TRawDeflate>(w.level);
  TBand made;
  made.state_ = std::move(st);
  made.index_ = band;
  return made;
}

void TPngRowWriter::BandDone(const TBand& band) {
  if (!band.Done()) throw std::runtime_error("a band was left unfinished");
  state_->sums[std::size_t(band.index_)] = {band.state_->adler, band.state_->length};
}

void TPngRowWriter::Finish() {
  TState& st = *state_;
  uLong adler = adler32(0, nullptr, 0);
  for (const auto& [sum, length] : st.sums) {
    if (length == 0) throw std::runtime_error("fewer rows than the picture's");
    adler = adler32_combine(adler, sum, z_off_t(length));
  }
  char tail[4];
  for (int i = 0; i < 4; ++i) tail[i] = char(adler >> (24 - 8 * i));
  WriteChunk(st.write, "IDAT", tail, 4);
  WriteChunk(st.write, "IEND", nullptr, 0);
  state_.reset();
}

}  // namespace imageio::detail
