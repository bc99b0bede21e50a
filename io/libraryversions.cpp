#include "libraryversions.h"

#include <png.h>
#include <spng.h>
#include <zlib.h>
#include <isa-l.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first; jconfig.h names the
// libjpeg-turbo release the JPEG patcher was built against.
#include <jpeglib.h>

#include "magicksetup.h"

namespace imageio {

namespace {

// libjpeg-turbo has no run-time version call: the release built against,
// from its version number (2001005 is 2.1.5).
std::string JpegTurboVersion() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  const long n = LIBJPEG_TURBO_VERSION_NUMBER;
  return std::to_string(n / 1000000) + "." + std::to_string(n / 1000 % 1000) + "." +
         std::to_string(n % 1000);
#else
  return "(version unknown)";
#endif
}

}  // namespace

std::vector<TLibraryVersion> LibraryVersions() {
  size_t number = 0;
  std::string magick = MagickCore::GetMagickVersion(&number);
  // "ImageMagick 6.9.11-60 Q16 x86_64 ... https://imagemagick.org": the
  // version is the second word.
  const std::size_t start = magick.find(' ');
  if (start != std::string::npos) {
    const std::size_t end = magick.find(' ', start + 1);
    magick = magick.substr(start + 1, end == std::string::npos
                                          ? std::string::npos
                                          : end - start - 1);
  }
  return {
      {"ImageMagick (Magick++)", magick, "ImageMagick License"},
      {"libspng", std::to_string(SPNG_VERSION_MAJOR) + "." +
                      std::to_string(SPNG_VERSION_MINOR) + "." +
                      std::to_string(SPNG_VERSION_PATCH),
       "BSD 2-Clause"},
      {"libpng", png_get_libpng_ver(nullptr), "libpng License"},
      {"zlib", zlibVersion(), "zlib License"},
      {"ISA-L (igzip)", std::to_string(ISAL_MAJOR_VERSION) + "." +
                            std::to_string(ISAL_MINOR_VERSION) + "." +
                            std::to_string(ISAL_PATCH_VERSION),
       "BSD 3-Clause"},
      {"libjpeg-turbo", JpegTurboVersion(), "IJG License, BSD 3-Clause"},
  };
}

}  // namespace imageio
