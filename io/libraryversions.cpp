#include "libraryversions.h"

#include <png.h>
#include <spng.h>
#include <zlib.h>

#include "magicksetup.h"

namespace imageio {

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
  };
}

}  // namespace imageio
