// Many pictures in one command, and the GNU parallel recipe of the batch
// documentation, run as a script would run them.

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TRun {
  int status = -1;
  std::string err;
};

/// A folder `in` of three small pictures of different textures, a folder
/// `masks` with a mask for each (named by both rules), and the same
/// pictures' single-picture results for a fixed seed.
class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora-batch-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "masks");
    const int sizes[3][2] = {{80, 60}, {64, 64}, {90, 50}};
    for (int k = 0; k < 3; ++k) {
      const int w = sizes[k][0], h = sizes[k][1];
      TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
          p[0] = std::uint8_t((x * (5 + k) + y * 3) % 256);
          p[1] = std::uint8_t(((x / (3 + k) + y / 4) % 2) * 120 + 60);
          p[2] = std::uint8_t(y * 4 + k * 40);
        }
      TDibBitmap mask(w, h, TPixelFormat::ie24RGB);
      for (int y = h / 3; y < h / 2 + 4; ++y)
        for (int x = w / 3; x < w / 2 + 5 * k; ++x)
          std::fill_n(mask.GetScanLine(y) + 3 * x, 3, 255);
      const std::string name = std::string(1, char('a' + k));
      imageio::SaveImageFile(Path("in/" + name + ".png"), picture);
      // a.png and c.png by the exact name, b by the -mask rule.
      imageio::SaveImageFile(
          Path("masks/" + name + (k == 1 ? "-mask.bmp" : ".png")), mask);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }

  TRun Run(const std::string& command) const {
    const std::string err = Path("stderr.txt");
    const std::string cmd = "cd '" + dir_.string() + "' && " + command +
                            " >/dev/null 2>'" + err + "'";
    TRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = ReadFile(err);
    return r;
  }

  static std::string Cli() { return VELMORA_CLI; }

  /// The single-picture results for --seed 5, in `single`.
  void MakeSingleResults() {
    fs::create_directories(dir_ / "single");
    for (const char* mask : {"a.png", "b-mask.bmp", "c.png"}) {
      const std::string name = std::string(1, mask[0]) + ".png";
      const TRun r = Run(Cli() + " inpaint in/" + name + " --mask masks/" +
                         mask + " -o single/" + name + " --seed 5 -q");
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  void ExpectSameAsSingle(const std::string& folder) {
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      SCOPED_TRACE(folder + "/" + name);
      const std::string single = ReadFile(dir_ / "single" / name);
      ASSERT_FALSE(single.empty());
      EXPECT_EQ(ReadFile(dir_ / folder / name), single);
    }
  }

  fs::path dir_;
};

}  // namespace

TEST_F(Batch, ResultsAreTheSingleRunsWhateverTheJobs) {
  MakeSingleResults();
  for (const char* jobs : {"1", "2"}) {
    const std::string out = std::string("out") + jobs;
    const TRun r = Run(Cli() + " inpaint in --mask-dir masks -o " + out +
                       " --seed 5 --jobs " + jobs);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSameAsSingle(out);
    // Not a terminal: no bar, only the summary.
    EXPECT_NE(r.err.find("3 done, 0 failed, 0 skipped, 3 pictures"),
              std::string::npos)
        << r.err;
  }
  // A picture and a folder, one mask for all, --format for the type.
  fs::create_directories(dir_ / "more");
  fs::copy_file(dir_ / "in" / "a.png", dir_ / "more" / "x.png");
  const TRun r = Run(Cli() + " inpaint in/a.png more --mask masks/a.png" +
                     " -o listed --format ppm --seed 5 -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "listed" / "a.ppm"));
  EXPECT_TRUE(fs::exists(dir_ / "listed" / "x.ppm"));
  EXPECT_EQ(ReadFile(dir_ / "listed" / "a.ppm"),
            ReadFile(dir_ / "listed" / "x.ppm"));
}

TEST_F(Batch, BadPicturesAndMissingMasksAreReportedAndTheRestIsDone) {
  std::ofstream(Path("in/broken.png")) << "not a picture at all\n";
  std::ofstream(Path("masks/broken.png")) << "nor this\n";
  fs::remove(Path("masks/c.png"));
  std::ofstream(Path("in/notes.txt")) << "skipped\n";
  const TRun r =
      Run(Cli() + " inpaint in --mask-dir masks -o out --seed 5 --jobs 2");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "b.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "c.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "broken.png"));
  // One line for each failure, naming the picture, then the summary.
  std::istringstream lines(r.err);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 3u) << r.err;
  auto has = [&](const std::string& a, const std::string& b) {
    for (const std::string& line : all)
      if (line.find(a) != std::string::npos &&
          line.find(b) != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(has("in/broken.png:", "not a raster image")) << r.err;
  EXPECT_TRUE(has("in/c.png:", "no mask found")) << r.err;
  EXPECT_NE(all.back().find("2 done, 2 failed, 1 skipped, 4 pictures"),
            std::string::npos)
      << r.err;

  // A wrong-size mask and a failed save are failures of that picture only.
  fs::create_directories(dir_ / "out2" / "a.png");  // a folder in the way
  const TRun r2 = Run(Cli() + " inpaint in/a.png in/b.png in/c.png --mask " +
                      "masks/a.png -o out2 --seed 5 -q");
  EXPECT_EQ(r2.status, 1);
  EXPECT_NE(r2.err.find("in/a.png: Cannot save"), std::string::npos) << r2.err;
  EXPECT_NE(r2.err.find("in/b.png: Cannot load"), std::string::npos) << r2.err;
  EXPECT_NE(r2.err.find("the mask is 80 x 60 but the picture is 64 x 64"),
            std::string::npos)
      << r2.err;
  EXPECT_NE(r2.err.find("0 done, 3 failed"), std::string::npos) << r2.err;
}

TEST_F(Batch, NeverWritesOverItsInputs) {
  const std::string before = ReadFile(dir_ / "in" / "a.png");
  TRun r = Run(Cli() + " inpaint in --mask-dir masks -o in --seed 5 -q");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("would replace a picture or mask"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir_ / "in" / "a.png"), before);
  // -o must be a folder, and exactly one of --mask and --mask-dir is given.
  std::ofstream(Path("file")) << "x";
  EXPECT_EQ(Run(Cli() + " inpaint in --mask-dir masks -o file").status, 2);
  EXPECT_EQ(Run(Cli() + " inpaint in -o out").status, 2);
  EXPECT_EQ(
      Run(Cli() + " inpaint in --mask masks/a.png --mask-dir masks " + "-o out")
          .status,
      2);
  EXPECT_EQ(Run(Cli() + " inpaint in/a.png -o out.png").status, 2);
}

// The recipe of docs/batch.md: one velmora-cli per picture, run by GNU
// parallel, gives the files the batch mode gives.
TEST_F(Batch, GnuParallelRecipeMakesTheSameFiles) {
  MakeSingleResults();
  fs::rename(Path("masks/b-mask.bmp"), Path("masks/b.png"));
  const TRun r = Run(
      "mkdir -p results && ls in/*.png | parallel --will-cite --halt never "
      "--jobs 2 " +
      Cli() + " inpaint {} --mask masks/{/} -o results/{/} --seed 5 --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectSameAsSingle("results");
}

// Names that would break a failure line or act on the terminal, a picture
// named twice, a pipe among the masks, a link planted in the output
// folder, folders that cannot be read or written.
TEST_F(Batch, HostileNamesAndFoldersGiveOneClearLineEach) {
  fs::create_directories(dir_ / "odd");
  const std::string oddName = "bad\nname\x1b[2J.png";
  std::ofstream(dir_ / "odd" / oddName) << "not a picture\n";
  TRun r = Run(Cli() + " inpaint odd --mask masks/a.png -o out1 -q");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("odd/bad\\nname\\x1B[2J.png: Cannot load \"odd/bad\\nname"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;

  r = Run(Cli() + " inpaint in/a.png ./in/a.png --mask masks/a.png -o out2 "
                  "--seed 5 -q");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("in/a.png: given more than once; done once"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("also the result of"), std::string::npos) << r.err;

  fs::remove(Path("masks/c.png"));
  ASSERT_EQ(mkfifo(Path("masks/c.png").c_str(), 0600), 0);
  r = Run(Cli() + " inpaint in --mask-dir masks -o out3 --seed 5 -q");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in/c.png: masks/c.png is not a regular file"),
            std::string::npos)
      << r.err;

  // A link in the output folder is refused; what it points to is kept.
  fs::create_directories(dir_ / "out4");
  std::ofstream(Path("victim.txt")) << "keep";
  fs::create_symlink("../victim.txt", dir_ / "out4" / "a.png");
  r = Run(Cli() + " inpaint in/a.png in/b.png --mask masks/a.png -o out4 "
                  "--seed 5 -q");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in/a.png: the result out4/a.png would be written "
                       "through the symbolic link"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir_ / "victim.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir_ / "out4" / "a.png"));
}

// A folder the tool may not write or read is refused in one line. Root
// passes every permission check, so as root the tool runs as the
// unprivileged user nobody, for whom the bits hold.
TEST_F(Batch, FoldersWithoutPermissionAreRefused) {
  std::string as;
  if (geteuid() == 0) {
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((as + "true").c_str()) != 0)
      GTEST_SKIP() << "root cannot run the tool as another user here";
    // nobody reads the pictures and masks (0755 folders, 0644 files) but
    // writes only where it is allowed to.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  }
  fs::create_directories(dir_ / "readonly");
  fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read |
                                         fs::perms::others_exec);
  TRun r = Run(as + Cli() + " inpaint in --mask-dir masks -o readonly -q");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-o readonly: the folder cannot be written"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "readonly"));

  fs::create_directories(dir_ / "out");
  fs::permissions(dir_ / "out", fs::perms::all);
  fs::permissions(dir_ / "in", fs::perms::none);
  r = Run(as + Cli() + " inpaint in --mask-dir masks -o out -q");
  fs::permissions(dir_ / "in", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in: the folder cannot be read (Permission denied)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

namespace {

/// The process ids of `pid`'s children.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" +
                   std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

/// Whether `pid` still runs (a zombie waiting for its reaper does not).
bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(in, all)) return false;
  const std::size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() &&
         all[close + 2] != 'Z' && all[close + 2] != 'X';
}

}  // namespace

// A batch killed outright, or stopped by SIGTERM, takes its children with
// it and leaves no temporary file in the output folder.
TEST_F(Batch, ChildrenEndWithTheirBatch) {
  // Pictures large enough that the children are still at work.
  fs::create_directories(dir_ / "big");
  TDibBitmap picture(1600, 1200, TPixelFormat::ie24RGB), mask(1600, 1200, TPixelFormat::ie24RGB);
  for (int y = 0; y < 1200; ++y)
    for (int x = 0; x < 1600; ++x) {
      std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
      p[0] = std::uint8_t(x ^ y), p[1] = std::uint8_t(x * 3 + y), p[2] = std::uint8_t(y * 5);
      std::fill_n(mask.GetScanLine(y) + 3 * x, 3,
                  std::abs(x - 800) < 300 && std::abs(y - 600) < 250 ? 255 : 0);
    }
  for (const char* name : {"a", "b", "c", "d"})
    imageio::SaveImageFile(Path("big/" + std::string(name) + ".png"), picture);
  imageio::SaveImageFile(Path("bigmask.png"), mask);

  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string out = Path("bigout" + std::to_string(signal));
    const pid_t batch = fork();
    ASSERT_GE(batch, 0);
    if (batch == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execl(VELMORA_CLI, VELMORA_CLI, "inpaint", Path("big").c_str(), "--mask",
            Path("bigmask.png").c_str(), "-o", out.c_str(), "--jobs", "2", "-q",
            // Slow passes: each child is seconds at work.
            "--contact-passes", "32", "--border-passes", "20",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Both children started (a generous bound only against a hang), and
    // held by process file descriptors, which tell when each ends.
    std::vector<pid_t> children;
    for (int wait = 0; wait < 3000 && children.size() < 2; ++wait) {
      usleep(20'000);
      children = ChildrenOf(batch);
    }
    ASSERT_EQ(children.size(), 2u);
    std::vector<int> handles;
    for (const pid_t child : children) {
      const int handle = int(syscall(SYS_pidfd_open, child, 0));
      ASSERT_GE(handle, 0) << "pidfd_open: " << std::strerror(errno);
      handles.push_back(handle);
    }
    usleep(200'000);  // into their work
    for (const pid_t child : children)
      ASSERT_TRUE(Running(child)) << "child " << child << " ended on its own";
    kill(batch, signal);
    int status = 0;
    waitpid(batch, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    // Each child ends after its batch: its descriptor turns readable when
    // it does. A child left running is still at work when the bound ends.
    for (std::size_t i = 0; i < handles.size(); ++i) {
      pollfd ended{handles[i], POLLIN, 0};
      EXPECT_EQ(poll(&ended, 1, 120'000), 1)
          << "child " << children[i] << " outlived its batch";
      close(handles[i]);
    }
    // Every child has ended: nothing can still appear, and nothing is
    // there, neither results nor temporary files.
    for (const auto& entry : fs::directory_iterator(out))
      ADD_FAILURE() << "left in the output folder: " << entry.path();
  }
}
