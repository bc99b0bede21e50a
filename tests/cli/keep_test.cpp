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

/// Writes a 16-bit RGBA PNG of w x h pixels, `samples` RGBA row by row.
void WriteDeepPng(const std::string& path, int w, int h,
                  const std::vector<std::uint16_t>& samples) {
  Magick::Image image;
  image.read(w, h, "RGBA", Magick::ShortPixel, samples.data());
  image.depth(16);
  image.magick("PNG");
  image.defineValue("png", "bit-depth", "16");
  image.defineValue("png", "color-type", "6");
  Magick::Blob blob;
  image.write(&blob);
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(blob.data()),
             std::streamsize(blob.length()));
}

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
    WriteDeepPng(Path("in/deep.png"), W, H, samples);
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

// A 16-bit transparent PNG keeps every sample outside the selection when
// saved as PNG, and a JPEG save says in one line what it drops, whether
// the picture is done alone or in a folder.
TEST_F(KeepTest, DepthAndTransparencyAreKeptOrWhatIsDroppedIsSaid) {
  struct Case {
    const char* name;
    std::string args;
    std::string result;
    bool jpeg;
  } cases[] = {
      {"alone, PNG", "@in/deep.png --mask @mask.png -o @out.png -q", "out.png",
       false},
      {"alone, JPEG", "@in/deep.png --mask @mask.png -o @out.jpg -q", "out.jpg",
       true},
      {"folder, PNG", "@in --mask @mask.png -o @out --jobs 1", "out/deep.png",
       false},
      {"folder, JPEG", "@in --mask @mask.png -o @outjpg --format jpg --jobs 1",
       "outjpg/deep.jpg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args;  // @NAME: NAME in the test's folder
    std::istringstream words(c.args);
    for (std::string w; words >> w;)
      args += " " + (w[0] == '@' ? Path(w.substr(1)) : w);
    const auto [status, err] = Run("inpaint" + args + " --seed 3");
    ASSERT_EQ(status, 0) << err;
    ASSERT_TRUE(fs::exists(Path(c.result)));
    std::string said;  // the lines about the picture, less a folder's summary
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" done, ") == std::string::npos) said += line + "\n";
    if (!c.jpeg) {
      EXPECT_EQ(DifferingOutside(Path("in/deep.png"), Path(c.result)), 0);
      EXPECT_EQ(said, "") << "nothing lost, so nothing said";
      continue;
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << err;
    EXPECT_NE(said.find("16 bits per channel reduced to 8"), std::string::npos)
        << err;
    EXPECT_NE(said.find("transparency dropped"), std::string::npos) << err;
  }
}

// The fill itself reaches the file: the save compares with the picture as
// loaded, not with the engine's working copy (which the fill has already
// been carried into), for every seeding, into a lossless and a JPEG file.
TEST_F(KeepTest, TheFillReachesTheFileForEverySeeding) {
  // A JPEG source as well: its save patches the changed blocks only.
  Magick::Image jpeg(Path("in/deep.png"));
  jpeg.depth(8);
  jpeg.alphaChannel(MagickCore::RemoveAlphaChannel);
  jpeg.quality(95);
  jpeg.magick("JPEG");
  jpeg.write(Path("plain.jpg"));
  for (const char* seeding : {"best-match", "horizontal", "full"}) {
    for (const char* in : {"in/deep.png", "plain.jpg"}) {
      SCOPED_TRACE(std::string(seeding) + " " + in);
      const std::string out = Path(std::string("out-") + seeding + "." +
                                   (in[0] == 'p' ? "jpg" : "png"));
      auto [status, err] =
          Run("inpaint " + Path(in) + " --mask " + Path("mask.png") + " -o " +
              out + " --seeding " + seeding + " --fill-holes --seed 3 -q");
      ASSERT_EQ(status, 0) << err;
      Magick::Image a(Path(in)), b(out);
      int changed = 0;
      for (int row = 18; row < 30; ++row) {
        const Magick::PixelPacket* p = a.getConstPixels(24, row, 16, 1);
        const Magick::PixelPacket* q = b.getConstPixels(24, row, 16, 1);
        for (int col = 0; col < 16; ++col)
          changed += p[col].red != q[col].red || p[col].green != q[col].green ||
                     p[col].blue != q[col].blue;
      }
      EXPECT_GT(changed, 16 * 12 / 2);
    }
  }
}

// On a large picture a small selection is filled on a window around it and
// only that window's loaded pixels are kept for the save: the file still
// keeps every sample outside the selection, and the fill lands inside it.
TEST(KeepLarge, ASpotOnALargePictureKeepsEverySampleAroundIt) {
  imageio::InitializeImageLibrary();
  const fs::path dir = fs::temp_directory_path() /
                       ("velmora-keep-large-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr int BW = 1000, BH = 800;
  constexpr int X0 = 700, Y0 = 150, X1 = 716, Y1 = 164;  // the spot, inclusive
  std::vector<std::uint16_t> samples;
  for (int y = 0; y < BH; ++y)
    for (int x = 0; x < BW; ++x) {
      const unsigned v = unsigned(x * 523 + y * 1031) * 2654435761u;
      // Grain at every level: no copy from elsewhere is the pixel itself.
      samples.push_back(std::uint16_t(v >> 16));
      samples.push_back(std::uint16_t(20000 + (v & 0xffff) / 3));
      samples.push_back(std::uint16_t(30000 + (v >> 20)));
      samples.push_back(std::uint16_t(65535 - (x % 113) * 500));
    }
  const std::string in = (dir / "deep.png").string();
  WriteDeepPng(in, BW, BH, samples);
  TDibBitmap mask(BW, BH, TPixelFormat::ie24RGB);
  for (int y = Y0; y <= Y1; ++y)
    for (int x = X0; x <= X1; ++x)
      for (int c = 0; c < 3; ++c) mask.GetScanLine(y)[3 * x + c] = 255;
  const std::string maskPath = (dir / "mask.png").string();
  imageio::SaveImageFile(maskPath, mask);
  const std::string out = (dir / "out.png").string();
  const std::string cmd = std::string(VELMORA_CLI) + " inpaint " + in +
                          " --mask " + maskPath + " -o " + out + " --seed 2 -q";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  Magick::Image a, b;
  a.read(in);
  b.read(out);
  ASSERT_EQ(b.depth(), 16u);
  ASSERT_TRUE(b.matte());
  long long outside = 0, filled = 0;
  const int reach = 4;  // the feather's ramp and the rim's blend
  for (int y = 0; y < BH; ++y) {
    const Magick::PixelPacket* p = a.getConstPixels(0, y, BW, 1);
    const Magick::PixelPacket* q = b.getConstPixels(0, y, BW, 1);
    for (int x = 0; x < BW; ++x) {
      const bool differs = p[x].red != q[x].red || p[x].green != q[x].green ||
                           p[x].blue != q[x].blue || p[x].opacity != q[x].opacity;
      if (x >= X0 && x <= X1 && y >= Y0 && y <= Y1) filled += differs;
      else if (x < X0 - reach || x > X1 + reach || y < Y0 - reach || y > Y1 + reach)
        outside += differs;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(filled, (X1 - X0 + 1) * (Y1 - Y0 + 1) * 9 / 10);
  fs::remove_all(dir);
}
