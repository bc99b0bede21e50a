// The image loader over every read format: the bytes are written to a file
// whose extension the first byte picks (Targa and wireless bitmap are
// recognised partly by their extension), then loaded as a picture and as a
// mask. Any outcome but a crash, a leak or a sanitizer report is fine; a
// refusal must be a TImageFileError.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "imagefile.h"

namespace {

const char* const kExtensions[] = {"png", "jpg", "gif", "tif", "pcx", "bmp",
                                   "tga", "ppm", "wbmp", "dcx", "ico", "cur",
                                   "psd", "webp", "jp2", "j2k", "dcm", "pam"};

std::string ScratchPath(const char* extension) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/velmora-fuzz-" + std::to_string(getpid()) +
         "." + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const char* extension =
      kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)];
  const std::string path = ScratchPath(extension);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  // A small pixel limit keeps each run within the fuzzer's memory and time
  // budgets (a few kilobytes of HEIF can declare a picture of that size,
  // and decoding and converting it under the sanitizers took seconds); the
  // checks before decoding are the same at any limit.
  imageio::TLoadOptions options;
  options.maxPixels = 1'000'000;
  try {
    const imageio::TLoadedImage image = imageio::LoadImageFile(path, options);
    if (image.bitmap.GetPixelFormat() != TPixelFormat::ie24RGB) __builtin_trap();
    imageio::LoadSelectionMask(path, image.bitmap.GetWidth(),
                               image.bitmap.GetHeight());
  } catch (const imageio::TImageFileError&) {
  }
  std::remove(path.c_str());
  return 0;
}
