// The parsers that read headers and metadata blobs without the image
// library: format recognition, header sizes, the file-size bound, EXIF,
// XMP, ICC and the PNG eXIf chunk.

#include <cstdint>
#include <string>
#include <string_view>

#include "formatsniff.h"
#include "metadatafix.h"
#include "streamcheck.h"

// Runs each header and metadata parser over the raw bytes; only the orientation and size checks
// trap, everything else must merely finish.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace imageio::detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // These three extensions matter to recognition; sizes are bounded before MinimumFileBytes is
  // asked.
  for (const char* extension : {"tga", "wbmp", "png"}) {
    const std::string coder = RecogniseRasterCoder(bytes, extension);
    unsigned long long width = 0, height = 0;
    if (!coder.empty() && HeaderDimensions(bytes, coder, width, height) &&
        width <= 65535 && height <= 65535)
      MinimumFileBytes(bytes, coder, width, height);
  }
  // Every coder is tried whether or not the bytes match it; 1 + x % 65535 keeps each side between
  // 1 and 65535, so zero dimensions are never passed.
  for (const char* coder : {"PNG", "JPEG", "GIF", "BMP", "PSD", "TIFF", "PNM",
                            "WBMP", "TGA", "PCX"}) {
    unsigned long long width = 0, height = 0;
    HeaderDimensions(bytes, coder, width, height);
    MinimumFileBytes(bytes, coder, 1 + width % 65535, 1 + height % 65535);
  }
  PngDataIncomplete(bytes);
  JpegDataIncomplete(bytes);
  DescribeRefusedContent(bytes);
  PngExifChunk(bytes);
  IccColourSpace(bytes);
  const int orientation = ExifOrientation(bytes);
  if (orientation < 0 || orientation > 8) __builtin_trap();
  std::string exif(bytes);
  // Resetting must leave orientation 1 and change no length, so the blob is edited in place.
  if (ResetExifOrientation(exif) && ExifOrientation(exif) != 1)
    __builtin_trap();
  if (exif.size() != size) __builtin_trap();
  std::string xmp(bytes);
  ResetXmpOrientation(xmp);
  return 0;
}
