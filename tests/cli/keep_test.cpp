// The command-line tool writes from the loaded file: a 16-bit picture with
// transparency keeps both outside the selection, and a format that cannot
// hold them is named on standard error in one line, in single and folder
// mode alike.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <Magick++.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 64, H = 48;

class KeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    imageio::InitializeImageLibrary();
    dir_ = fs::temp_directory_path() /
           ("velmora-keep-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
    // 16-bit RGBA: every bit of every sample in use, transparency falling
    // from left to right.
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const unsigned v = unsigned(x * 523 + y * 1031) * 2654435761u;
        samples.push_back(std::uint16_t(20000 + x * 300 + (v >> 28)));
        samples.push_back(std::uint16_t(15000 + y * 400 + (v >> 27)));
        samples.push_back(std::uint16_t(30000 + (v >> 24)));
        samples.push_back(std::uint16_t(65535 - x * 500));
      }
    Magick::Image image;
    image.read(W, H, "RGBA", Magick::ShortPixel, samples.data());
    image.depth(16);
    image.magick("PNG");
    image.defineValue("png", "bit-depth", "16");
    image.defineValue("png", "color-type", "6");
    Magick::Blob blob;
    image.write(&blob);
    std::ofstream(Path("in/deep.png"), std::ios::binary)
        .write(static_cast<const char*>(blob.data()),
               std::streamsize(blob.length()));
    TDibBitmap mask(W, H, TPixelFormat::ie24RGB);
    for (int y = 18; y < 30; ++y)
      for (int x = 24; x < 40; ++x)
        for (int c = 0; c < 3; ++c) mask.GetScanLine(y)[3 * x + c] = 255;
    imageio::SaveImageFile(Path("mask.png"), mask);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }

  /// Exit status and standard error.
  std::pair<int, std::string> Run(const std::string& args) const {
    const std::string err = Path("stderr.txt");
    const std::string cmd = std::string(VELMORA_CLI) + " " + args +
                            " >/dev/null 2>" + err;
    const int raw = std::system(cmd.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
  }

  /// Samples (RGBA) that differ between two files, outside the rectangle
  /// the selection and its feather can reach.
  static long long DifferingOutside(const std::string& a,
                                    const std::string& b) {
    Magick::Image x, y;
    x.read(a);
    y.read(b);
    EXPECT_EQ(y.depth(), 16u);
    EXPECT_TRUE(y.matte());
    long long differing = 0;
    for (int row = 0; row < H; ++row) {
      const Magick::PixelPacket* p = x.getConstPixels(0, row, W, 1);
      const Magick::PixelPacket* q = y.getConstPixels(0, row, W, 1);
      for (int col = 0; col < W; ++col) {
        if (row >= 10 && row < 38 && col >= 16 && col < 48) continue;
        differing += p[col].red != q[col].red || p[col].green != q[col].green ||
                     p[col].blue != q[col].blue ||
                     p[col].opacity != q[col].opacity;
      }
    }
    return differing;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(KeepTest, SingleRunKeepsDepthAndTransparencyAndNamesWhatJpegDrops) {
  auto [status, err] = Run("inpaint " + Path("in/deep.png") + " --mask " +
                           Path("mask.png") + " -o " + Path("out.png") +
                           " --seed 3 -q");
  ASSERT_EQ(status, 0) << err;
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_EQ(DifferingOutside(Path("in/deep.png"), Path("out.png")), 0);

  std::tie(status, err) = Run("inpaint " + Path("in/deep.png") + " --mask " +
                              Path("mask.png") + " -o " + Path("out.jpg") +
                              " --seed 3 -q");
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("out.jpg"), std::string::npos) << err;
  EXPECT_NE(err.find("16 bits per channel reduced to 8"), std::string::npos)
      << err;
  EXPECT_NE(err.find("transparency dropped"), std::string::npos) << err;
}

TEST_F(KeepTest, FolderModeKeepsTheSameAndSaysWhatIsLost) {
  auto [status, err] =
      Run("inpaint " + Path("in") + " --mask " + Path("mask.png") + " -o " +
          Path("out") + " --seed 3 --jobs 1");
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(DifferingOutside(Path("in/deep.png"), Path("out/deep.png")), 0);
  EXPECT_EQ(err.find("reduced"), std::string::npos) << err;

  std::tie(status, err) =
      Run("inpaint " + Path("in") + " --mask " + Path("mask.png") + " -o " +
          Path("outjpg") + " --format jpg --seed 3 --jobs 1");
  ASSERT_EQ(status, 0) << err;
  EXPECT_NE(err.find("16 bits per channel reduced to 8"), std::string::npos)
      << err;
}
