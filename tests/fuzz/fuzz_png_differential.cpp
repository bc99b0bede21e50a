// The PNG fast reader against the general one: whatever the bytes, both
// must give one verdict (the same error message, or the same picture,
// metadata and notes). The input is a PNG file; every chunk's checksum is
// recomputed first, so that mutations reach the decoders instead of
// stopping at a checksum (the inputs that keep a wrong checksum come from
// the corpus and from truncation).

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "imagefile.h"
#include "pngfast.h"

namespace {

std::string ScratchPath() {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/velmora-fuzz-png-" + std::to_string(getpid()) +
         ".png";
}

std::uint32_t Be32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 |
         std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

/// The signature, then the chunks with right checksums.
std::string WithRightChecksums(const std::uint8_t* data, std::size_t size) {
  std::string png("\x89PNG\r\n\x1A\n", 8);
  const bool signed_ = size >= 8 && std::memcmp(data, png.data(), 8) == 0;
  png.append(reinterpret_cast<const char*>(data) + (signed_ ? 8 : 0),
             size - (signed_ ? 8 : 0));
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = Be32(png, at);
    if (length > png.size() - at - 12) break;
    const auto crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4),
              uInt(length + 4)));
    for (int k = 0; k < 4; ++k)
      png[at + 8 + length + std::size_t(k)] = char(crc >> (24 - 8 * k));
    at += 12 + std::size_t(length);
  }
  return png;
}

struct TOutcome {
  std::string error;
  imageio::TLoadedImage image;
};

TOutcome Load(const std::string& path, bool fast) {
  imageio::detail::SetPngFastPathEnabled(fast);
  TOutcome outcome;
  // A small pixel limit keeps each run within the fuzzer's memory budget.
  imageio::TLoadOptions options;
  options.maxPixels = 4'000'000;
  try {
    outcome.image = imageio::LoadImageFile(path, options);
  } catch (const imageio::TImageFileError& e) {
    outcome.error = e.what();
  }
  imageio::detail::SetPngFastPathEnabled(true);
  return outcome;
}

bool SamePixels(const TDibBitmap& a, const TDibBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
      a.GetPixelFormat() != b.GetPixelFormat())
    return false;
  const std::size_t row = std::size_t(a.GetWidth()) * 3;
  for (int y = 0; y < a.GetHeight(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), row) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string png = WithRightChecksums(data, size);
  const std::string path = ScratchPath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  } else {
    return 0;
  }
  const TOutcome fast = Load(path, true), general = Load(path, false);
  std::remove(path.c_str());
  if (fast.error != general.error) {
    std::fprintf(stderr, "verdicts differ:\n fast:    %s\n general: %s\n",
                 fast.error.c_str(), general.error.c_str());
    __builtin_trap();
  }
  if (!fast.error.empty()) return 0;
  const imageio::TImageMetadata &a = fast.image.metadata,
                                &b = general.image.metadata;
  if (!SamePixels(fast.image.bitmap, general.image.bitmap) || a.icc != b.icc ||
      a.exif != b.exif || a.xmp != b.xmp || a.iptc != b.iptc ||
      fast.image.conversions != general.image.conversions) {
    std::fprintf(stderr, "the fast reader's picture differs\n");
    __builtin_trap();
  }
  return 0;
}
