#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Recognising a file's format from its bytes, before any decoder sees it.
/// Only the decoder named here is ever handed the file, so a file cannot
/// choose a decoder of its own by its content or its name.
namespace imageio::detail {

/// The image library's coder for a raster picture, or an empty string when
/// the bytes are not a raster format this program reads. `extension` (lower
/// case, without the dot) matters only for Targa and wireless bitmap, which
/// have no signature; their headers must look plausible as well.
std::string RecogniseRasterCoder(std::string_view bytes,
                                 std::string_view extension);

/// The picture size written in the header of the common formats (PNG, JPEG,
/// GIF, BMP, Photoshop, TIFF, PNM, Targa, PCX, wireless bitmap; for HEIC
/// and AVIF the largest picture the file declares), read
/// without any decoder. False when the format is not one of them or the
/// header is cut short.
bool HeaderDimensions(std::string_view bytes, const std::string& coder,
                      unsigned long long& width, unsigned long long& height);

/// The smallest file that can hold a `width` x `height` picture in the
/// format of `bytes`: exact for uncompressed layouts (PNM, wireless bitmap,
/// uncompressed BMP, TIFF and Targa), and from the best ratio the
/// compression can reach for the others (runs for Targa and PCX, deflate's
/// 1032:1 for PNG, PackBits, LZW and deflate for TIFF, a generous bound per
/// pixel for JPEG, GIF and the rest). For TIFF the strip (or tile) data its
/// directory points to must hold it, not merely the file.
/// A file shorter than this claims more than it holds; refusing it before
/// decoding keeps a few crafted bytes from claiming gigabytes.
unsigned long long MinimumFileBytes(std::string_view bytes,
                                    const std::string& coder,
                                    unsigned long long width,
                                    unsigned long long height);

/// The pages (TIFF, multipage PCX) or animation frames (GIF, APNG,
/// animated WebP) a file holds, counted by a walk of its container that
/// decodes nothing: a TIFF's chain of directories (each visited once, at
/// most `kMaxCountedFrames`), a GIF's image descriptors, a PNG's animation
/// control chunk, a WebP's frame chunks, a PCX set's page table. The walk
/// stops where the file stops making sense; what it counted before stays.
/// `count` is 1 for a single picture and for every other format.
struct TFrameCount {
  unsigned long long count = 1;
  bool animation = false;  ///< frames of an animation rather than pages
};
inline constexpr unsigned long long kMaxCountedFrames = 1u << 16;
TFrameCount CountFrames(std::string_view bytes, const std::string& coder);

/// Calls `each(type, data)` for the chunks of `png` in order (after the
/// signature), until `each` returns true, the end chunk, or a chunk that
/// runs past the file. Checksums are not looked at.
template <class F>
void ForEachPngChunk(std::string_view png, F&& each) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = std::size_t(std::uint8_t(png[at])) << 24 |
                               std::size_t(std::uint8_t(png[at + 1])) << 16 |
                               std::size_t(std::uint8_t(png[at + 2])) << 8 |
                               std::uint8_t(png[at + 3]);
    if (length > png.size() - at - 12) return;
    const std::string_view type = png.substr(at + 4, 4);
    if (type == "IEND" || each(type, png.substr(at + 8, length))) return;
    at += 12 + length;
  }
}

/// The EXIF block of a PNG file's eXIf chunk (placed before or after the
/// image data), or "" when there is none. The image library writes this
/// chunk but does not read it back.
std::string PngExifChunk(std::string_view png);

/// For an error message: names well-known content that is refused on
/// purpose ("SVG or other XML", "PostScript", "PDF", "MVG drawing
/// commands", "text"), or returns an empty string.
std::string DescribeRefusedContent(std::string_view bytes);

/// The lower-case extension of a path without the dot, or "".
std::string LowerExtension(const std::string& path);

}  // namespace imageio::detail
