#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A walk over a PNG file's chunks, made before any decoder sees the file
/// and without decoding a pixel. It finds what the decoders would only find
/// after spending memory on it, or would report in vague words:
///  - compressed text (zTXt, compressed iTXt) and colour profiles (iCCP)
///    that inflate beyond a few MiB: the decoder would inflate all of it,
///    gigabytes from a file of a few hundred kilobytes. Such chunks are
///    measured by inflating them up to the limit and then left out, with a
///    note;
///  - a file that does not start with its header chunk, or has a second one;
///  - damage the decoder reports only as "no image was loaded": a chunk
///    whose checksum is wrong, a chunk running past the end of the file, no
///    image data, no end chunk.
namespace imageio::detail {

/// The big-endian 32-bit number at `at` (chunk lengths, checksums, sizes).
inline std::uint32_t Be32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 |
         std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

/// Inflated bytes kept for any one compressed text or profile chunk, and for
/// all of them together.
inline constexpr std::size_t kPngTextChunkLimit = 8u << 20;
inline constexpr std::size_t kPngTextTotalLimit = 16u << 20;
/// Chunks of kinds no reader here uses that are kept; the rest are left out.
inline constexpr std::size_t kPngUnknownChunkLimit = 1000;

struct TPngChunkScan {
  /// Non-empty: the file is refused with this reason.
  std::string refusal;
  /// Non-empty: damage found that the decoders may or may not accept; used
  /// to word their failure.
  std::string fault;
  /// Byte ranges (offset, length) of whole chunks to leave out.
  std::vector<std::pair<std::size_t, std::size_t>> dropped;
  /// What was left out, for the load's notes.
  std::vector<std::string> notes;
  /// Every chunk whole with a right checksum, the header first and once,
  /// the image data in one run, the end chunk last with nothing after it.
  bool wellFormed = false;
};

TPngChunkScan ScanPngChunks(std::string_view png);

/// `png` without the chunks `scan.dropped` names.
/// The XMP packet of a PNG's standard iTXt chunk ("XML:com.adobe.xmp"),
/// inflated if it is compressed (at most kPngTextChunkLimit bytes); "" when
/// there is none or it is malformed.
std::string PngStandardXmp(std::string_view png);

std::string WithoutDroppedChunks(std::string_view png,
                                 const TPngChunkScan& scan);

/// A PNG's text chunks (tEXt, zTXt, iTXt), each as its type and data,
/// without the ones that carry metadata of other kinds (the image
/// library's "Raw profile type" chunks, the standard XMP chunk). At most
/// kPngTextTotalLimit bytes in all; `leftOut` counts the chunks past it.
std::vector<std::string> PngTextChunks(std::string_view png,
                                       std::size_t& leftOut);

/// A PNG's colour chunks (gAMA, cHRM, sRGB), each as its type and data;
/// a gamma of 1.0 (linear light, which loading turns into sRGB) is not
/// among them.
std::vector<std::string> PngColourChunks(std::string_view png);

/// `png` with its own plain text chunks (those PngTextChunks would give,
/// such as the creation dates an encoder adds) replaced by `text`, and
/// with those of the `colour` chunks whose kind it lacks; both placed
/// before the palette or the image data.
std::string WithPngText(std::string_view png,
                        const std::vector<std::string>& text,
                        const std::vector<std::string>& colour = {});

}  // namespace imageio::detail
