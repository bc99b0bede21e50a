// Runs the built velmora-cli as a process, as a script would.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "imagefile.h"
#include "inpaintjob.h"
#include "pngchunks.h"
#include "selection.h"
#include "craftedfiles.h"
#include "synthetic_photo.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Writes an 8-bit selection as a colour mask file, as a person would
/// paint one.
void SaveMaskFile(const std::string& path, const TDibBitmap& selection) {
  const int w = selection.GetWidth(), h = selection.GetHeight();
  TDibBitmap maskFile(w, h, TPixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memset(maskFile.GetScanLine(y) + 3 * x, selection.GetScanLine(y)[x], 3);
  imageio::SaveImageFile(path, maskFile);
}

class CliTest : public ::testing::Test {
 protected:
  static constexpr int W = 96, H = 72;

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora-cli-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A picture with texture: stripes and a gradient, so that copied
    // pixels are recognisable.
    TDibBitmap picture(W, H, TPixelFormat::ie24RGB);
    for (int y = 0; y < H; ++y) {
      std::uint8_t* p = picture.GetScanLine(y);
      for (int x = 0; x < W; ++x) {
        p[3 * x] = std::uint8_t((x * 7 + y * 3) % 256);
        p[3 * x + 1] = std::uint8_t(((x / 4 + y / 4) % 2) * 120 + 60);
        p[3 * x + 2] = std::uint8_t(y * 3);
      }
    }
    imageio::SaveImageFile(Path("picture.png"), picture);
    imageio::SaveImageFile(Path("mask.png"), EllipseMask(W, H));
    imageio::SaveImageFile(Path("empty.png"),
                           TDibBitmap(W, H, TPixelFormat::ie24RGB));
    imageio::SaveImageFile(Path("small.png"),
                           TDibBitmap(W / 2, H, TPixelFormat::ie24RGB));
    std::ofstream(Path("notes.png")) << "just some text, not a picture\n";
    std::ofstream(Path("nosites.json")) << R"({"siteCount": 0, "sites": []})";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static TDibBitmap EllipseMask(int w, int h) {
    TDibBitmap m(w, h, TPixelFormat::ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dx = (x - w / 2.0) / (w / 6.0);
        const double dy = (y - h / 2.0) / (h / 6.0);
        if (dx * dx + dy * dy <= 1.0) {
          std::uint8_t* p = m.GetScanLine(y) + 3 * x;
          p[0] = p[1] = p[2] = 255;
        }
      }
    return m;
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  TRun Run(const std::string& args) const {
    const std::string out = Path("stdout.txt"), err = Path("stderr.txt");
    const std::string cmd = std::string(VELMORA_CLI) + " " + args + " >" +
                            out + " 2>" + err;
    TRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  std::string Inputs() const {
    return Path("picture.png") + " --mask " + Path("mask.png");
  }

  fs::path dir_;
};

}  // namespace

TEST_F(CliTest, InpaintFillsTheSelectionAndKeepsTheRest) {
  const TRun r = Run("inpaint " + Inputs() + " -o " + Path("out.png") +
                     " --seed 3 --fill-holes -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const auto before = imageio::LoadImageFile(Path("picture.png")).bitmap;
  const auto after = imageio::LoadImageFile(Path("out.png")).bitmap;
  ASSERT_EQ(after.GetWidth(), W);
  ASSERT_EQ(after.GetHeight(), H);
  int changedInside = 0;
  for (int x = 0; x < W; ++x) {
    // Far from the ellipse nothing changes.
    EXPECT_EQ(std::memcmp(before.GetScanLine(0) + 3 * x,
                          after.GetScanLine(0) + 3 * x, 3), 0);
  }
  for (int x = W / 2 - 5; x < W / 2 + 5; ++x)
    changedInside += std::memcmp(before.GetScanLine(H / 2) + 3 * x,
                                 after.GetScanLine(H / 2) + 3 * x, 3) != 0;
  EXPECT_GT(changedInside, 0);
}

TEST_F(CliTest, FixedSeedGivesByteIdenticalFiles) {
  const std::string common = "inpaint " + Inputs() +
                             " --seed 11 --mutation shuffle --mutate-step 1 "
                             "--no-mirror --border-passes 2 -q -o ";
  ASSERT_EQ(Run(common + Path("a.ppm")).status, 0);
  ASSERT_EQ(Run(common + Path("b.ppm")).status, 0);
  const std::string a = ReadFile(Path("a.ppm"));
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, ReadFile(Path("b.ppm")));
}

TEST_F(CliTest, SeedThenInpaintWithTheSitesMatchesAutomaticSeeding) {
  for (const std::string seeding :
       {" --seeding full --push 3 --pull 4 ", " --seeding best-match "}) {
    const TRun seed = Run("seed " + Inputs() + seeding);
    ASSERT_EQ(seed.status, 0) << seed.err;
    EXPECT_NE(seed.out.find("\"siteCount\""), std::string::npos);
    EXPECT_NE(seed.out.find("\"rcActive\""), std::string::npos);
    std::ofstream(Path("sites.json")) << seed.out;

    const std::string grow = " --seed 5 -q --fill-holes --output-mode stronger ";
    ASSERT_EQ(Run("inpaint " + Inputs() + seeding + grow + "-o " +
                  Path("auto.ppm")).status, 0);
    const TRun manual = Run("inpaint " + Inputs() + seeding + grow +
                            "--sites " + Path("sites.json") + " -o " +
                            Path("manual.ppm"));
    ASSERT_EQ(manual.status, 0) << manual.err;
    EXPECT_EQ(ReadFile(Path("auto.ppm")), ReadFile(Path("manual.ppm")))
        << seeding;
  }
}

// Sites files count rows from the bottom of the picture. A file written
// by hand, not by `seed`, so that a writer and a reader flipped alike
// cannot pass: its sites take the fill from a red block in the lower
// left; rows counted from the top would put its sources on the blue block
// in the upper left.
TEST_F(CliTest, SitesFilesCountRowsFromTheBottom) {
  constexpr int w = 60, h = 40;
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB), mask(w, h, TPixelFormat::ie24RGB);
  picture.FillColour(128, 128, 128);
  for (int y = 0; y < h; ++y)  // y counts from the top
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = picture.GetScanLine(y) + 3 * x;  // B, G, R
      if (x >= 2 && x < 14 && y >= 27 && y < 39) p[0] = 0, p[1] = 0, p[2] = 255;
      if (x >= 2 && x < 14 && y >= 1 && y < 13) p[0] = 255, p[1] = 0, p[2] = 0;
      if (x >= 40 && x < 48 && y >= 26 && y < 34)
        std::fill_n(mask.GetScanLine(y) + 3 * x, 3, 255);
    }
  imageio::SaveImageFile(Path("blocks.png"), picture);
  imageio::SaveImageFile(Path("hole.png"), mask);
  // Target (44, 29 from the top) is row 10; source (8, 33 from the top),
  // in the red block, is row 6.
  // A second site has the same offset, so both copy the one block.
  std::ofstream(Path("hand.json")) << R"({"siteCount": 2, "sites": [
      {"index": 0, "active": true,
       "target": {"col": 44, "row": 10}, "source": {"col": 8, "row": 6}},
      {"index": 1, "active": true,
       "target": {"col": 42, "row": 8}, "source": {"col": 6, "row": 4}}]})";
  const TRun r = Run("inpaint " + Path("blocks.png") + " --mask " +
                     Path("hole.png") + " --seeding grid --subdivision 1 --no-mirror --feather 0 "
                     "--fill-holes --seed 1 -q --sites " + Path("hand.json") +
                     " -o " + Path("hand.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  const TDibBitmap out = imageio::LoadImageFile(Path("hand.png")).bitmap;
  int red = 0, blue = 0;
  for (int y = 26; y < 34; ++y)
    for (int x = 40; x < 48; ++x) {
      const std::uint8_t* p = out.GetScanLine(y) + 3 * x;
      red += p[2] > 200 && p[0] < 60;
      blue += p[0] > 200 && p[2] < 60;
    }
  EXPECT_EQ(blue, 0);
  EXPECT_GE(red, 56) << "of the hole's 64 pixels";  // the rim may be smoothed
  const std::uint8_t* target = out.GetScanLine(29) + 3 * 44;
  EXPECT_EQ(target[2], 255);
  EXPECT_EQ(target[0], 0);

  // And `seed` writes them so: a hole in the top rows of the picture has
  // its targets in the highest rows.
  TDibBitmap top(W, H, TPixelFormat::ie24RGB);
  for (int y = 4; y < 15; ++y)
    for (int x = 30; x < 61; ++x) std::fill_n(top.GetScanLine(y) + 3 * x, 3, 255);
  imageio::SaveImageFile(Path("top.png"), top);
  const TRun seed = Run("seed " + Path("picture.png") + " --mask " +
                        Path("top.png") + " --seeding grid");
  ASSERT_EQ(seed.status, 0) << seed.err;
  const nlohmann::json doc = nlohmann::json::parse(seed.out);
  ASSERT_FALSE(doc.at("sites").empty());
  for (const auto& site : doc.at("sites")) {
    const int col = site.at("target").at("col"), row = site.at("target").at("row");
    EXPECT_TRUE(col >= 30 && col <= 60 && row >= H - 15 && row <= H - 5)
        << "target " << col << ", " << row;
  }
}

TEST_F(CliTest, VerboseReportsTimeAndAdjustedPull) {
  const TRun r = Run("inpaint " + Inputs() + " -o " + Path("v.png") +
                     " --seed 1 -q -v --seeding grid --no-mirror --adjust-pull");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" Done! Time elapsed: 00:00:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" ,adjust pull value = "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\ninpaint time: "), std::string::npos) << r.err;

  const TRun window = Run("inpaint " + Inputs() + " -o " + Path("w.png") +
                          " --seed 1 -q -v --window-defaults");
  ASSERT_EQ(window.status, 0) << window.err;
  EXPECT_EQ(window.err.find("adjust pull"), std::string::npos)
      << "the window's mirror default turns pull adjustment off";

  const TRun best = Run("inpaint " + Inputs() + " -o " + Path("b.png") +
                        " --seed 1 -q -v");
  ASSERT_EQ(best.status, 0) << best.err;
  EXPECT_EQ(best.err.find("adjust pull"), std::string::npos)
      << "best-match sites have no pull to report";
  EXPECT_EQ(best.err.find("unfilled"), std::string::npos) << best.err;

  // A run that leaves cells empty is a result (status 0) that says so.
  const TRun part = Run("inpaint " + Inputs() + " -o " + Path("p.png") +
                        " --seed 1 -q --window-defaults --max-iter 10");
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_NE(part.err.find(" pixels were left unfilled; add --fill-holes or "
                          "--onion-peel, or use --seeding best-match\n"),
            std::string::npos)
      << part.err;
}

TEST_F(CliTest, EveryFailureExitsNonZeroWithOneLine) {
  struct Case {
    std::string args;
    std::string message;
    /// 1: the command was understood but cannot be done (a script may run
    /// it again later); 2: the command line itself is malformed.
    int status;
  } cases[] = {
      {"inpaint " + Path("missing.png") + " --mask " + Path("mask.png") +
           " -o " + Path("x.png"),
       "missing.png", 1},
      {"inpaint " + Path("notes.png") + " --mask " + Path("mask.png") +
           " -o " + Path("x.png"),
       "notes.png", 1},
      {"inpaint " + Inputs() + " -o " + Path("x.png") + " --feather 25",
       "--feather", 2},
      {"inpaint " + Inputs() + " -o " + Path("x.png") + " --seeding diagonal",
       "diagonal", 2},
      {"inpaint " + Inputs() + " -o " + Path("x.png") + " --rule OR,AND",
       "nine entries", 2},
      {"inpaint " + Inputs() + " -o " + Path("x.png") + " --max-iter 9",
       "--max-iter", 2},
      {"inpaint " + Path("picture.png") + " --mask " + Path("empty.png") +
           " -o " + Path("x.png"),
       "selects nothing", 1},
      {"inpaint " + Path("picture.png") + " --mask " + Path("small.png") +
           " -o " + Path("x.png"),
       "small.png", 1},
      // A missing file is a picture that cannot be done, not a malformed
      // command line: a script runs again on 1 and mends the command on 2.
      {"inpaint " + Path("picture.png") + " --mask " + Path("nomask.png") +
           " -o " + Path("x.png"),
       "nomask.png", 1},
      {"seed " + Path("picture.png") + " --mask " + Path("nomask.png"),
       "nomask.png", 1},
      {"seed " + Path("missing.png") + " --mask " + Path("mask.png"),
       "missing.png", 1},
      {"inpaint " + Inputs() + " -o " + Path("x.png") + " --sites " +
           Path("nosuch.json"),
       "nosuch.json", 1},
      {"inpaint " + Inputs() + " -o " + Path("x.png") +
           " --seeding grid --subdivision 0",
       "Grid division must be at least 1", 1},
      {"inpaint " + Inputs() + " -o " + Path("no/such/dir/x.png"), "x.png", 1},
      {"inpaint " + Inputs() + " -o " + Path("x.unknownext"), "x.unknownext", 1},
      {"inpaint " + Inputs() + " -o " + Path("x.png") + " --sites " +
           Path("notes.png"),
       "not valid JSON", 1},
      {"inpaint " + Inputs() + " -o " + Path("x.png") + " --sites " +
           Path("nosites.json"),
       "holds 0 sites", 1},
      {"seed " + Inputs() + " --bogus", "--bogus", 2},
      {"", "subcommand", 2},
  };
  for (const Case& c : cases) {
    const TRun r = Run(c.args + " -q");
    EXPECT_EQ(r.status, c.status) << c.args << "\n stderr: " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << c.args << "\n stderr: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1)
        << c.args << "\n stderr: " << r.err;
  }
  EXPECT_FALSE(fs::exists(Path("x.png")));
}

TEST_F(CliTest, HelpAndVersion) {
  const TRun help = Run("inpaint --help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--feather", "--seeding", "--rule", "--onion-peel",
                             "--output-mode", "--border-passes", "--sites"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const TRun version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("velmora-cli"), std::string::npos);
}

// On a large picture the tool fills a small selection on a window around it
// from the start (its masks, its engine and its pixels are the window's);
// what it writes is what the engine gives on the whole picture with the
// tool's defaults and seed: in the middle, clipped at a corner and at an
// edge, with the default feather and none.
TEST_F(CliTest, ASpotOnALargePictureGivesTheWholePicturesFill) {
  constexpr int BW = 1000, BH = 800;
  const TDibBitmap photo = synthetic::Photo(BW, BH, 4);
  imageio::SaveImageFile(Path("large.png"), photo);
  struct Case {
    double cx, cy, r;
    int feather;
  } cases[] = {{500, 400, 9, 2}, {5, 795, 8, 2}, {992, 300, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx);
    const TDibBitmap selection = synthetic::Ellipse(BW, BH, c.cx, c.cy, c.r, c.r);
    SaveMaskFile(Path("spot.png"), selection);
    const TRun r = Run("inpaint " + Path("large.png") + " --mask " + Path("spot.png") +
                       " -o " + Path("spot-out.png") + " --seed 8 -q --feather " +
                       std::to_string(c.feather));
    ASSERT_EQ(r.status, 0) << r.err;

    // The tool's defaults, on an engine over the whole picture.
    TInpaintOptions o;
    o.seedIndex = kBestMatchSeeding;
    o.mirror = false;
    o.fillHoles = true;
    o.contactPasses = 3;
    o.varProbability = false;
    o.featherRadius = c.feather;
    TSelectionMasks masks;
    ASSERT_TRUE(BuildSelectionMasks(selection, c.feather, masks));
    ASSERT_TRUE(InpaintJobWindow(BW, BH, masks.region, o, false).has_value());
    TDibBitmap work(photo), result(photo);
    TVaro engine(work, result, 8u);
    ASSERT_TRUE(RunInpaintJob(engine, masks.mask, masks.hardMask.get(), &masks.region,
                              o, nullptr, nullptr, {}, TJobScope::WholePicture)
                    .seeded);
    const TDibBitmap written = imageio::LoadImageFile(Path("spot-out.png")).bitmap;
    EXPECT_FALSE(result.SamePixels(photo));
    EXPECT_TRUE(written.SamePixels(result));
  }
}

// A spot on a JPEG saved as JPEG: the tool decodes and writes only the part
// around it, and the file it writes is, byte for byte, the one the whole
// picture with the same fill gives (its blocks outside the change copied):
// in the middle and where the part is cut by a corner or an edge.
TEST_F(CliTest, ASpotOnAJpegGivesTheWholeSavesFile) {
  constexpr int BW = 1000, BH = 800;
  imageio::TSaveOptions camera;
  camera.chroma = imageio::TChroma::S420;
  imageio::SaveImageFile(Path("photo.jpg"), synthetic::Photo(BW, BH, 5), nullptr,
                         imageio::TSaveFormat::Auto, camera);
  struct Case {
    double cx, cy, r;
  } cases[] = {{500, 400, 9}, {6, 794, 8}, {993, 5, 7}, {995, 401, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx);
    const TDibBitmap selection = synthetic::Ellipse(BW, BH, c.cx, c.cy, c.r, c.r);
    SaveMaskFile(Path("spot.png"), selection);
    for (const char* out : {"spot-out.jpg", "spot-out.png"}) {
      const TRun r = Run("inpaint " + Path("photo.jpg") + " --mask " + Path("spot.png") +
                         " -o " + Path(out) + " --seed 4 -q");
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // The same fill (the PNG holds it whole), saved from the whole picture.
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("photo.jpg"));
    const TDibBitmap filled = imageio::LoadImageFile(Path("spot-out.png")).bitmap;
    ASSERT_FALSE(filled.SamePixels(loaded.bitmap));
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    imageio::SaveImageFile(Path("whole.jpg"), filled, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    EXPECT_TRUE(ReadFile(Path("spot-out.jpg")) == ReadFile(Path("whole.jpg")));
  }
}

// A JPEG cut short: whether the spot lies in what is left or in what is
// missing, the tool says what a whole read says, and writes nothing.
TEST_F(CliTest, ACutJpegIsToldAsAWholeReadTellsIt) {
  constexpr int BW = 1000, BH = 800;
  imageio::SaveImageFile(Path("whole.jpg"), synthetic::Photo(BW, BH, 6));
  const std::string bytes = ReadFile(Path("whole.jpg"));
  std::ofstream(Path("cut.jpg"), std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 5);
  for (const double cy : {60.0, 760.0}) {
    SCOPED_TRACE(cy);
    const TDibBitmap selection = synthetic::Ellipse(BW, BH, 500, cy, 8, 8);
    SaveMaskFile(Path("cutmask.png"), selection);
    const TRun r = Run("inpaint " + Path("cut.jpg") + " --mask " + Path("cutmask.png") +
                       " -o " + Path("cut-out.jpg") + " -q");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the file is damaged or incomplete"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("cut-out.jpg")));
  }
}

namespace {

/// A 1000 x 800 photograph saved as a plain PNG, with text and a
/// resolution for the save to keep.
void SavePhotoPng(const std::string& path, std::uint32_t seed) {
  imageio::TImageMetadata meta;
  meta.resolutionX = meta.resolutionY = 300;
  meta.pngText = {std::string("tEXtTitle\0A title", 17)};
  imageio::SaveImageFile(path, synthetic::Photo(1000, 800, seed), &meta);
}

}  // namespace

// A spot on a PNG saved as PNG: the tool reads the file's rows down to the
// spot's window and writes the file again row by row, and what it writes
// is, byte for byte, the whole picture's save of the same fill: in the
// middle, at each corner and each edge. A hole that needs the whole
// picture is read and saved whole, to the same effect.
TEST_F(CliTest, ASpotOnAPngGivesTheWholeSavesFile) {
  constexpr int BW = 1000, BH = 800;
  SavePhotoPng(Path("photo.png"), 7);
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("photo.png"));
  struct Case {
    double cx, cy, r;
  } cases[] = {{500, 400, 9},  {6, 5, 8},     {994, 4, 7},   {5, 795, 8},
               {995, 794, 6},  {500, 3, 7},   {497, 796, 8}, {3, 380, 6},
               {996, 420, 7},  {500, 400, 330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cx) + ", " + std::to_string(c.cy));
    SaveMaskFile(Path("spot.png"),
                 synthetic::Ellipse(BW, BH, c.cx, c.cy, c.r, c.r));
    const TRun r = Run("inpaint " + Path("photo.png") + " --mask " +
                       Path("spot.png") + " -o " + Path("spot-out.png") +
                       " --seed 3 -q");
    ASSERT_EQ(r.status, 0) << r.err;
    const TDibBitmap filled = imageio::LoadImageFile(Path("spot-out.png")).bitmap;
    ASSERT_FALSE(filled.SamePixels(loaded.bitmap));
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    imageio::SaveImageFile(Path("whole.png"), filled, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    EXPECT_TRUE(ReadFile(Path("spot-out.png")) == ReadFile(Path("whole.png")));
  }
}

// A PNG damaged below the spot: cut short, a data chunk's checksum wrong,
// its compressed data cut inside whole chunks. The tool says what a whole
// read says, and writes nothing.
TEST_F(CliTest, ADamagedPngIsToldAsAWholeReadTellsIt) {
  SavePhotoPng(Path("good.png"), 8);
  const std::string good = ReadFile(Path("good.png"));
  const std::size_t iend = good.find("IEND") - 4;
  // The last data chunk holds the stream's checksum; the one before it
  // the lower band's data.
  const std::size_t tail = iend - 16;
  std::string badChecksum = good;  // the lower band's chunk's own
  badChecksum[tail - 1] = char(badChecksum[tail - 1] ^ 0x10);
  // The lower band's data chunk (the one before the checksum's) cut to a
  // third, its own checksum right: the chunks are whole, the stream is not.
  std::size_t start = 8;
  for (std::size_t at = 8; at < tail;) {
    start = at;
    at += 12 + imageio::detail::Be32(good, at);
  }
  const std::uint32_t length = imageio::detail::Be32(good, start);
  const std::string cutStream =
      good.substr(0, start) +
      crafted::Chunk("IDAT", good.substr(start + 8, length / 3)) +
      good.substr(start + 12 + length);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"cut short", good.substr(0, good.size() * 3 / 5)},
               {"a wrong checksum", badChecksum},
               {"the stream cut inside whole chunks", cutStream}};
  SaveMaskFile(Path("spot.png"), synthetic::Ellipse(1000, 800, 500, 60, 8, 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Path("bad.png"), std::ios::binary) << c.bytes;
    std::string told;
    try {
      imageio::LoadImageFile(Path("bad.png"));
    } catch (const imageio::TImageFileError& e) {
      told = e.reason();
    }
    ASSERT_FALSE(told.empty());
    const TRun r = Run("inpaint " + Path("bad.png") + " --mask " + Path("spot.png") +
                       " -o " + Path("bad-out.png") + " -q");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(told), std::string::npos) << r.err << " / " << told;
    EXPECT_FALSE(fs::exists(Path("bad-out.png")));
  }
}
