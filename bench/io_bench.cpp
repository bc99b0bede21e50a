// Prints how long saving and loading a 12-megapixel photograph-like picture
// takes in the common formats, and the file sizes.
//   io_bench [folder]   (default: the system's temporary folder)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "imagefile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

/// Smooth shapes with a little sensor-like noise: compresses like a photo,
/// unlike flat colour or pure noise.
TDibBitmap PhotoLike(int width, int height) {
  TDibBitmap b(width, height, TPixelFormat::ie24RGB);
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.f, 3.f);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < width; ++x) {
      const float u = float(x) / width, v = float(y) / height;
      const float base[3] = {120 + 80 * std::sin(6 * u + 2 * v),
                             110 + 70 * std::sin(4 * v - 3 * u * v),
                             100 + 90 * std::cos(5 * u * u + 4 * v)};
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] =
            std::uint8_t(std::clamp(base[c] + noise(random), 0.f, 255.f));
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  imageio::InitializeImageLibrary();
  const TDibBitmap picture = PhotoLike(4000, 3000);
  std::printf("picture 4000 x 3000 (12 MP)\n");
  std::printf("%-6s %9s %9s %10s\n", "format", "save s", "load s", "size MB");
  for (const char* extension : {"png", "jpg", "tif", "bmp", "ppm"}) {
    const fs::path file = dir / (std::string("velmora_io_bench.") + extension);
    auto start = Clock::now();
    imageio::SaveImageFile(file.string(), picture);
    const double save = Seconds(start);
    start = Clock::now();
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(file.string());
    const double load = Seconds(start);
    std::printf("%-6s %9.3f %9.3f %10.2f\n", extension, save, load,
                double(fs::file_size(file)) / 1e6);
    fs::remove(file);
    if (loaded.bitmap.GetWidth() != picture.GetWidth()) return 1;
  }
  return 0;
}
