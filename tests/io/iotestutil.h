#pragma once

// Helpers shared by the image-file tests: a scratch folder, test pictures
// and sample files written with Magick++ itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imagefile.h"
#include "magicksetup.h"

namespace iotest {

namespace fs = std::filesystem;

/// A fresh folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "velmora-io-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    imageio::InitializeImageLibrary();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  /// Names in the folder, to catch temporary files left behind.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// Encodes a Magick++ image in the given coder and writes it to `path`.
inline std::string WriteMagick(Magick::Image image, const std::string& coder,
                               const std::string& path) {
  Magick::Blob blob;
  image.magick(coder);
  image.write(&blob);
  std::string bytes(static_cast<const char*>(blob.data()), blob.length());
  WriteBytes(path, bytes);
  return bytes;
}

/// Smooth colour gradients with a few sharp edges: varied enough to catch
/// swapped channels or rows, smooth enough for lossy coders.
inline TDibBitmap RichPicture(int width, int height) {
  TDibBitmap b(width, height, TPixelFormat::ie24RGB);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < width; ++x) {
      const int blue = x * 255 / (width - 1), green = y * 255 / (height - 1);
      const bool patch = x > width / 2 && y < height / 3;
      row[3 * x] = std::uint8_t(blue);
      row[3 * x + 1] = std::uint8_t(green);
      row[3 * x + 2] = std::uint8_t(patch ? 30 : 255 - (blue + green) / 2);
    }
  }
  return b;
}

/// Four flat colours in blocks.
inline TDibBitmap FewColoursPicture(int width, int height) {
  static const std::uint8_t colours[4][3] = {
      {0, 0, 255}, {0, 200, 0}, {250, 10, 10}, {240, 240, 240}};
  TDibBitmap b(width, height, TPixelFormat::ie24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* c = colours[(x / 5 + y / 4) % 4];
      std::copy(c, c + 3, b.GetScanLine(y) + 3 * x);
    }
  return b;
}

inline TDibBitmap GreyPicture(int width, int height) {
  TDibBitmap b(width, height, TPixelFormat::ie24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = std::uint8_t((x * 7 + y * 13) & 255);
      std::fill_n(b.GetScanLine(y) + 3 * x, 3, v);
    }
  return b;
}

inline TDibBitmap BilevelPicture(int width, int height) {
  TDibBitmap b(width, height, TPixelFormat::ie24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::fill_n(b.GetScanLine(y) + 3 * x, 3,
                  std::uint8_t((x / 3 + y / 2) % 2 ? 255 : 0));
  return b;
}

/// Largest difference of any channel of any pixel; -1 for other sizes.
inline int MaxDifference(const TDibBitmap& a, const TDibBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
      a.GetPixelFormat() != b.GetPixelFormat())
    return -1;
  int worst = 0;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (std::size_t i = 0; i < a.GetRowBytes(); ++i)
      worst = std::max(
          worst, std::abs(int(a.GetScanLine(y)[i]) - int(b.GetScanLine(y)[i])));
  return worst;
}

/// Mean absolute difference over all channels.
inline double MeanDifference(const TDibBitmap& a, const TDibBitmap& b) {
  double sum = 0;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (std::size_t i = 0; i < a.GetRowBytes(); ++i)
      sum += std::abs(int(a.GetScanLine(y)[i]) - int(b.GetScanLine(y)[i]));
  return sum / (double(a.GetRowBytes()) * a.GetHeight());
}

/// Blue, green, red of one pixel.
inline std::vector<int> PixelAt(const TDibBitmap& b, int x, int y) {
  const std::uint8_t* p = b.GetScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

inline bool HasNote(const imageio::TLoadedImage& image,
                    const std::string& fragment) {
  for (const std::string& note : image.conversions)
    if (note.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace iotest
