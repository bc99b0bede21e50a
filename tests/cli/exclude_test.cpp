// --exclude: areas the fill must never copy from, for one picture and in
// batch mode (one mask for all, or each mask's STEM-exclude.png).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "exclusion_scene.h"
#include "imagefile.h"

namespace fs = std::filesystem;

namespace {

using namespace exclusion_scene;

// Returns a w-wide, kH-high 24-bit bitmap with all three bytes set to 255 in columns [left, right)
// of rows [top, bottom); the x < w test clips a box that runs past a narrower bitmap.
TDibBitmap Box(int left, int right, int top, int bottom, int w = kW) {
  TDibBitmap m(w, kH, TPixelFormat::ie24RGB);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right && x < w; ++x)
      std::fill_n(m.GetScanLine(y) + 3 * x, 3, 255);
  return m;
}

// Red pixels inside the hole of a result file.
int RedInHole(const std::string& path) {
  // Scans every row of the hole's columns, not only the rows the mask selects; a pixel counts when
  // byte 2 is above 200 and bytes 1 and 0 are both below 80.
  const TDibBitmap b = imageio::LoadImageFile(path).bitmap;
  int red = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = kHoleLeft; x < kHoleRight; ++x) {
      const std::uint8_t* p = b.GetScanLine(y) + 3 * x;
      red += p[2] > 200 && p[1] < 80 && p[0] < 80;
    }
  return red;
}

class Exclude : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name give each test, and each concurrent run, a folder of its
    // own; remove_all first clears one left by a process with the same id, so each test starts
    // empty.
    dir_ = fs::temp_directory_path() /
           ("velmora-exclude-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "masks");
    // Both pictures are the same scene, so in batch mode a.png and b.png can differ in their
    // results only through their masks and marks.
    imageio::SaveImageFile(Path("in/a.png"), Scene());
    imageio::SaveImageFile(Path("in/b.png"), Scene());
    // hole.png selects the hole's columns in rows 20 to 59; red.png marks every column from
    // kRedLeft to the right edge at full height; narrow.png is 60 pixels wide and serves as the
    // mark of another size.
    imageio::SaveImageFile(Path("hole.png"), Box(kHoleLeft, kHoleRight, 20, 60));
    imageio::SaveImageFile(Path("red.png"), Box(kRedLeft, kW, 0, kH));
    imageio::SaveImageFile(Path("narrow.png"), Box(0, 10, 0, kH, 60));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  int Run(const std::string& args, std::string* err = nullptr) const {
    const std::string errFile = Path("stderr.txt");
    // Runs from inside the test folder, so the relative paths the tests pass resolve there; every
    // run gets the same seeding, seed and flags, stdout is dropped and stderr is kept for the
    // caller.
    const std::string cmd = "cd '" + dir_.string() + "' && " + VELMORA_CLI +
                            " inpaint " + args +
                            " --seeding horizontal --no-mirror --fill-holes"
                            " --seed 3 -q >/dev/null 2>'" + errFile + "'";
    const int raw = std::system(cmd.c_str());
    if (err) {
      std::ifstream in(errFile);
      std::ostringstream s;
      s << in.rdbuf();
      *err = s.str();
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(Exclude, OnePictureTakesNoColourFromTheMarkedArea) {
  std::string err;
  ASSERT_EQ(Run("in/a.png --mask hole.png -o plain.png", &err), 0) << err;
  // Made for it: without the mark the fill carries the block's red.
  EXPECT_GT(RedInHole(Path("plain.png")), 0);
  // Same picture and mask, now with the red area marked: no pixel in the hole's columns may come
  // out red.
  ASSERT_EQ(Run("in/a.png --mask hole.png --exclude red.png -o out.png", &err),
            0)
      << err;
  EXPECT_EQ(RedInHole(Path("out.png")), 0);
}

TEST_F(Exclude, BatchTakesOneMarkForAllOrEachMasksOwn) {
  std::string err;
  // One --exclude file serves every picture in the folder, whichever of the two jobs fills it.
  ASSERT_EQ(Run("in --mask hole.png --exclude red.png -o all --jobs 2", &err), 0)
      << err;
  for (const char* name : {"all/a.png", "all/b.png"})
    EXPECT_EQ(RedInHole(Path(name)), 0) << name;

  // --mask-dir: a.png's mask has its areas saved beside it, b.png's not.
  fs::copy_file(Path("hole.png"), Path("masks/a.png"));
  // b.png's mask equals a.png's, so a-exclude.png, found through the mask's stem, is the only
  // difference between them.
  fs::copy_file(Path("hole.png"), Path("masks/b.png"));
  fs::copy_file(Path("red.png"), Path("masks/a-exclude.png"));
  ASSERT_EQ(Run("in --mask-dir masks -o each --jobs 1", &err), 0) << err;
  EXPECT_EQ(RedInHole(Path("each/a.png")), 0);
  // b.png has no marks of its own and this run passes no --exclude, so its fill carries red as the
  // plain fill did.
  EXPECT_GT(RedInHole(Path("each/b.png")), 0);
}

TEST_F(Exclude, MarkOfAnotherSizeIsAnError) {
  std::string err;
  EXPECT_EQ(Run("in/a.png --mask hole.png --exclude narrow.png -o out.png", &err),
            1);
  EXPECT_NE(err.find("narrow.png"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

// Marks that leave the seeding nothing to copy from are named as the
// reason, not the seeding alone, for seeded and hand-placed sites.
TEST_F(Exclude, MarksCoveringEverySourceAreNamed) {
  // all.png marks every pixel, so no site can have its source outside the marks.
  imageio::SaveImageFile(Path("all.png"), Box(0, kW, 0, kH));
  std::string err;
  EXPECT_EQ(Run("in/a.png --mask hole.png --exclude all.png -o out.png", &err), 1);
  EXPECT_NE(err.find("seeding found no site in the selection whose source lies "
                     "outside the areas marked not to copy from (--exclude)"),
            std::string::npos)
      << err;

  // The seed command writes sites for the same picture and mask, made without marks, to
  // sites.json; passed back with --sites under all.png, each of them must be rejected.
  const std::string seed = "cd '" + dir_.string() + "' && " + VELMORA_CLI +
                           " seed in/a.png --mask hole.png --seeding horizontal "
                           "--no-mirror >sites.json 2>/dev/null";
  ASSERT_EQ(std::system(seed.c_str()), 0);
  EXPECT_EQ(Run("in/a.png --mask hole.png --exclude all.png --sites sites.json "
                "-o out.png",
                &err),
            1);
  EXPECT_NE(err.find("every hand-placed site was rejected"), std::string::npos)
      << err;
  EXPECT_NE(err.find("its source outside the areas marked not to copy from"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

// In a batch, a mask's STEM-exclude.png that is no regular file fails its
// picture in words instead of being passed over: filled without its marks
// it would copy from what was marked. The other pictures go on.
TEST_F(Exclude, BatchMarksThatAreNoFileFailTheirPicture) {
  fs::copy_file(Path("hole.png"), Path("masks/a.png"));
  fs::copy_file(Path("hole.png"), Path("masks/b.png"));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"link to nothing",
       [](const fs::path& p) { fs::create_symlink("nowhere.png", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path marks = dir_ / "masks" / "a-exclude.png";
    // Removes what the previous case made, so each case makes its own kind of entry on a free
    // name.
    fs::remove_all(marks);
    c.make(marks);
    // One output folder per case, named by the case's first letter: out-F, out-f and out-l.
    const std::string out = std::string("out-") + c.name[0];
    std::string err;
    // The batch ends with status 1, yet b.png, whose mask has no marks file, is still filled and
    // written.
    EXPECT_EQ(Run("in --mask-dir masks -o " + out + " --jobs 1", &err), 1);
    EXPECT_NE(err.find("in/a.png: masks/a-exclude.png is not a regular file"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(dir_ / out / "a.png"));
    EXPECT_TRUE(fs::exists(dir_ / out / "b.png"));
  }
  fs::remove_all(dir_ / "masks" / "a-exclude.png");
}
