#include "batch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imagefile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtensionOf(const fs::path& path) {
  std::string ext = path.extension().string();
  return ext.empty() ? ext : Lower(ext.substr(1));
}

/// One picture of the batch and what became of it before it ran.
struct TItem {
  fs::path image, mask, output;
  /// With --mask-dir: the mask's areas not to copy from, when saved
  /// beside it as STEM-exclude.png (as the window saves them).
  fs::path exclude;
  std::string failure;  ///< set when it cannot run at all
};

/// Names `path` the way people recognise it: as given, or relative to the
/// current folder when that is shorter.
std::string Shown(const fs::path& path) {
  return path.lexically_normal().string();
}

/// A path for comparing: two names of one file compare equal.
fs::path Identity(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : canonical;
}

/// The mask for a picture in `dir`: DIR/NAME.png, or else the first (by
/// name) DIR/NAME-mask.* with any extension. Never the picture itself.
fs::path FindMask(const fs::path& dir, const fs::path& image) {
  const std::string stem = image.stem().string();
  const fs::path self = Identity(image);
  std::error_code ec;
  const fs::path exact = dir / (stem + ".png");
  if (fs::is_regular_file(exact, ec) && Identity(exact) != self) return exact;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& p = entry.path();
    if (p.stem().string() == stem + "-mask" && entry.is_regular_file(ec))
      found.push_back(p);
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? fs::path() : found.front();
}

/// A progress bar on standard error: pictures done of all.
class TBatchBar {
 public:
  TBatchBar(bool enabled, int total) : enabled_(enabled), total_(total) {}
  void Draw(int done) {
    if (!enabled_) return;
    done_ = done;
    const int filled = total_ > 0 ? done * 30 / total_ : 30;
    std::fprintf(stderr, "\r  [%s%s] %d/%d pictures",
                 std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(30 - filled), '.').c_str(), done,
                 total_);
    std::fflush(stderr);
  }
  void Clear() {
    if (enabled_) std::fputs("\r\033[K", stderr);
  }
  /// Prints a line above the bar.
  void Say(const std::string& line) {
    Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
    Draw(done_);
  }

 private:
  bool enabled_;
  int total_;
  int done_ = 0;
};

/// Runs the single-picture command for one item in a child process of this
/// very program; its standard error goes to an anonymous file read back
/// when it ends.
struct TChild {
  pid_t pid = -1;
  int errFd = -1;
  std::size_t item = 0;
};

bool Spawn(int argc, char** argv, const TItem& item, TChild& child,
           std::string& failure) {
  // The child gets the same arguments, with its picture given right after
  // the subcommand's name (ahead of any "--").
  std::vector<std::string> args(argv, argv + argc);
  auto at = std::find(args.begin() + 1, args.end(), std::string("inpaint"));
  if (at == args.end()) {
    failure = "the command line has no inpaint";
    return false;
  }
  std::vector<std::string> own = {"--batch-image", item.image.string(),
                                  "--batch-mask", item.mask.string(),
                                  "--batch-output", item.output.string()};
  if (!item.exclude.empty()) {
    own.push_back("--exclude");
    own.push_back(item.exclude.string());
  }
  args.insert(at + 1, own.begin(), own.end());
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  child.errFd = memfd_create("velmora-cli-stderr", MFD_CLOEXEC);
  if (child.errFd < 0) {
    failure =
        std::string("no room for its messages (") + std::strerror(errno) + ")";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child.errFd, STDERR_FILENO);
  const int error = posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr,
                                raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    close(child.errFd);
    child.errFd = -1;
    failure =
        std::string("it could not be started (") + std::strerror(error) + ")";
    return false;
  }
  return true;
}

std::string ReadBack(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, std::size_t(got));
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string WithoutProgramName(std::string line) {
  const std::string prefix = "velmora-cli: ";
  if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
  line.erase(0, line.find_first_not_of(' '));
  return line;
}

}  // namespace

void AddBatchOptions(CLI::App* inpaint, TBatchSettings& batch) {
  inpaint
      ->add_option("--mask-dir", batch.maskDir,
                   "Folder of masks, one per picture: for NAME.EXT the mask "
                   "is DIR/NAME.png or else DIR/NAME-mask.* (any image "
                   "type); instead of --mask")
      ->check(CLI::ExistingDirectory);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  batch.jobs = int(cores);
  inpaint
      ->add_option("-j,--jobs", batch.jobs,
                   "Pictures done at the same time with several pictures or "
                   "folders (default: the number of cores)")
      ->check(CLI::Range(1, 1024))
      ->default_str(std::to_string(cores));
  // Hidden: how a batch hands a child its picture.
  batch.item.resize(3);
  inpaint->add_option("--batch-image", batch.item[0])->group("");
  inpaint->add_option("--batch-mask", batch.item[1])->group("");
  inpaint->add_option("--batch-output", batch.item[2])->group("");
}

bool IsChild(const TBatchSettings& batch) {
  return batch.item.size() == 3 && !batch.item[0].empty() &&
         !batch.item[1].empty() && !batch.item[2].empty();
}

bool IsBatch(const TBatchSettings& batch) {
  if (IsChild(batch)) return false;
  if (batch.inputs.size() > 1 || !batch.maskDir.empty()) return true;
  std::error_code ec;
  return !batch.inputs.empty() && fs::is_directory(batch.inputs[0], ec);
}

int RunBatch(const TBatchSettings& batch, const TBatchCommon& common, int argc,
             char** argv) {
  const auto start = std::chrono::steady_clock::now();
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velmora-cli: %s\n", message.c_str());
    return 2;
  };
  if (common.mask.empty() == batch.maskDir.empty())
    return usage(
        "with several pictures or folders give either --mask (one mask for "
        "all) or --mask-dir (one mask per picture)");
  const fs::path outDir(common.output);
  std::error_code ec;
  if (fs::exists(outDir, ec) && !fs::is_directory(outDir, ec))
    return usage("-o " + common.output +
                 ": with several pictures or folders -o names a folder");
  fs::create_directories(outDir, ec);
  if (ec)
    return usage("-o " + common.output + ": the folder cannot be made (" +
                 ec.message() + ")");

  // The pictures: files as given, and the picture files in each folder
  // given (not its subfolders), by name. In folders, hidden files are
  // ignored; other files and masks named NAME-mask.* are skipped.
  std::set<std::string> readable;
  for (const imageio::TFileType& type : imageio::ReadFileTypes())
    for (const std::string& ext : type.extensions) readable.insert(ext);
  std::vector<TItem> items;
  int skipped = 0;
  for (const std::string& input : batch.inputs) {
    if (!fs::is_directory(input, ec)) {
      items.push_back({fs::path(input), {}, {}, {}});
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(input, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || entry.is_directory(ec)) continue;
      const std::string stem = entry.path().stem().string();
      const auto endsWith = [&stem](const std::string& end) {
        return stem.size() > end.size() &&
               stem.compare(stem.size() - end.size(), end.size(), end) == 0;
      };
      if (!readable.count(ExtensionOf(entry.path())) || endsWith("-mask") ||
          endsWith("-exclude")) {
        ++skipped;
        continue;
      }
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) items.push_back({file, {}, {}, {}});
  }
  if (items.empty()) {
    std::fprintf(stderr, "velmora-cli: no pictures found (%d skipped)\n",
                 skipped);
    return 1;
  }

  // Masks and outputs, and what rules a picture out before it runs.
  std::set<fs::path> inputIds;
  for (const TItem& item : items) inputIds.insert(Identity(item.image));
  if (!common.mask.empty()) inputIds.insert(Identity(common.mask));
  std::map<fs::path, std::size_t> outputs;
  const std::string formatExt =
      common.format.empty()
          ? ""
          : (Lower(common.format) == "os2-bmp" ? "bmp" : Lower(common.format));
  for (std::size_t i = 0; i < items.size(); ++i) {
    TItem& item = items[i];
    if (!common.mask.empty()) {
      item.mask = common.mask;
    } else {
      item.mask = FindMask(batch.maskDir, item.image);
      if (item.mask.empty()) {
        item.failure = "no mask found (looked for " +
                       Shown(fs::path(batch.maskDir) /
                             (item.image.stem().string() + ".png")) +
                       " and " +
                       Shown(fs::path(batch.maskDir) /
                             (item.image.stem().string() + "-mask.*")) +
                       ")";
        continue;
      }
      inputIds.insert(Identity(item.mask));
      const fs::path exclude =
          item.mask.parent_path() / (item.mask.stem().string() + "-exclude.png");
      if (common.exclude.empty() && fs::is_regular_file(exclude, ec)) {
        item.exclude = exclude;
        inputIds.insert(Identity(exclude));
      }
    }
    const std::string ext =
        formatExt.empty() ? item.image.extension().string() : "." + formatExt;
    item.output = outDir / (item.image.stem().string() + ext);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    TItem& item = items[i];
    if (!item.failure.empty()) continue;
    const fs::path id = Identity(item.output);
    if (inputIds.count(id)) {
      item.failure = "the result " + Shown(item.output) +
                     " would replace a picture or mask of this batch";
    } else if (outputs.count(id)) {
      item.failure = "the result " + Shown(item.output) +
                     " is also the result of " +
                     Shown(items[outputs[id]].image);
    } else {
      outputs[id] = i;
    }
  }

  const int total = int(items.size());
  TBatchBar bar(!common.quiet && isatty(STDERR_FILENO), total);
  int done = 0, failed = 0, finished = 0;
  auto fail = [&](const TItem& item, const std::string& reason) {
    ++failed;
    bar.Say("velmora-cli: " + Shown(item.image) + ": " + reason);
  };
  bar.Draw(0);

  std::map<pid_t, TChild> running;
  std::size_t next = 0;
  const std::size_t jobs = std::size_t(std::max(1, batch.jobs));
  while (next < items.size() || !running.empty()) {
    while (next < items.size() && running.size() < jobs) {
      const std::size_t i = next++;
      if (!items[i].failure.empty()) {
        fail(items[i], items[i].failure);
        bar.Draw(++finished);
        continue;
      }
      TChild child;
      child.item = i;
      std::string failure;
      if (!Spawn(argc, argv, items[i], child, failure)) {
        fail(items[i], failure);
        bar.Draw(++finished);
        continue;
      }
      running[child.pid] = child;
    }
    if (running.empty()) continue;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // no children left to wait for
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const TChild child = it->second;
    running.erase(it);
    const TItem& item = items[child.item];
    const std::vector<std::string> lines = Lines(ReadBack(child.errFd));
    close(child.errFd);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++done;
      if (common.verbose) {
        bar.Say(Shown(item.image) + " -> " + Shown(item.output));
        for (const std::string& line : lines)
          bar.Say("  " + WithoutProgramName(line));
      } else {
        // A picture done all the same says what its save could not keep
        // and what is left to fill; nothing else is printed without -v.
        for (const std::string& line : lines)
          bar.Say(WithoutProgramName(line));
      }
    } else if (WIFSIGNALED(status)) {
      fail(item, std::string("stopped by signal ") +
                     std::to_string(WTERMSIG(status)) + " (" +
                     strsignal(WTERMSIG(status)) + ")");
    } else {
      fail(item, lines.empty() ? "failed without a message"
                               : WithoutProgramName(lines.back()));
    }
    bar.Draw(++finished);
  }
  bar.Clear();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::fprintf(stderr,
               "velmora-cli: %d done, %d failed, %d skipped, %d pictures in "
               "%.1f s\n",
               done, failed, skipped, total, seconds);
  return failed > 0 ? 1 : 0;
}
