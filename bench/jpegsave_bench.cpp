// Prints how long saving an edited 12-megapixel JPEG takes when only the
// changed blocks are encoded again (the loaded file's master) against
// encoding the whole picture as a save without it does, for a change of 5 %
// of the picture, and the file sizes. The third source has the standard
// Huffman tables most cameras write.
//   jpegsave_bench [folder]   (default: the system's temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imagefile.h"
#include "magicksetup.h"
#include "photolike.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

/// io_bench's picture, its rows top first in one block (blue, green, red).
std::vector<std::uint8_t> PhotoLikeBgr(int width, int height) {
  const TDibBitmap picture = PhotoLike(width, height);
  std::vector<std::uint8_t> bgr;
  bgr.reserve(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    bgr.insert(bgr.end(), picture.GetScanLine(y),
               picture.GetScanLine(y) + 3 * std::size_t(width));
  return bgr;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  imageio::InitializeImageLibrary();
  const int width = 4000, height = 3000;
  const std::vector<std::uint8_t> bgr = PhotoLikeBgr(width, height);
  std::printf("12 MP JPEG, 5 %% of it changed: save time, best of 3\n");
  std::printf("%-22s %12s %12s %10s\n", "source", "patched s", "whole s",
              "ratio");
  struct TSource {
    const char* name;
    int quality;
    const char* sampling;
    bool standardTables;  // as most cameras write
  };
  for (const TSource& s :
       {TSource{"quality 95, 4:4:4", 95, "1x1", false},
        TSource{"quality 90, 4:2:0", 90, "2x2", false},
        TSource{"q 95, 4:2:2, camera", 95, "2x1", true}}) {
    const std::string source = (dir / "jpegsave_bench_in.jpg").string();
    {
      Magick::Image image;
      image.read(width, height, "BGR", Magick::CharPixel, bgr.data());
      image.quality(std::size_t(s.quality));
      image.defineValue("jpeg", "sampling-factor", s.sampling);
      if (s.standardTables)
        image.defineValue("jpeg", "optimize-coding", "false");
      image.magick("JPEG");
      Magick::Blob blob;
      image.write(&blob);
      std::FILE* file = std::fopen(source.c_str(), "wb");
      std::fwrite(blob.data(), 1, blob.length(), file);
      std::fclose(file);
    }
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
    TDibBitmap result(loaded.bitmap);
    // A square of 5 % of the picture, filled with texture from its left.
    const int side = int(std::sqrt(0.05 * width * height));
    const int x0 = width / 2 - side / 2, y0 = height / 2 - side / 2;
    for (int y = y0; y < y0 + side; ++y)
      for (int x = x0; x < x0 + side; ++x)
        for (int c = 0; c < 3; ++c)
          result.GetScanLine(y)[3 * x + c] =
              loaded.bitmap.GetScanLine(y)[3 * (x - side) + c];
    const std::string out = (dir / "jpegsave_bench_out.jpg").string();
    double patched = 1e9, whole = 1e9;
    std::uintmax_t patchedBytes = 0, wholeBytes = 0;
    std::vector<std::string> notes;
    for (int run = 0; run < 3; ++run) {
      imageio::TSaveOptions options;
      options.master = loaded.master;
      options.asLoaded = &loaded.bitmap;
      options.notes = &notes;
      auto start = Clock::now();
      imageio::SaveImageFile(out, result, &loaded.metadata,
                             imageio::TSaveFormat::Auto, options);
      patched = std::min(patched, Seconds(start));
      patchedBytes = fs::file_size(out);
      start = Clock::now();
      imageio::SaveImageFile(out, result, &loaded.metadata);
      whole = std::min(whole, Seconds(start));
      wholeBytes = fs::file_size(out);
    }
    std::printf("%-22s %12.3f %12.3f %10.2f\n", s.name, patched, whole,
                patched / whole);
    std::printf("  file: %.2f MB loaded, %.2f MB patched, %.2f MB whole\n",
                fs::file_size(source) / 1e6, patchedBytes / 1e6,
                wholeBytes / 1e6);
    for (const std::string& note : notes)
      std::printf("  note: %s\n", note.c_str());
    fs::remove(source);
    fs::remove(out);
  }
  return 0;
}
