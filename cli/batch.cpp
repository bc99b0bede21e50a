#include "batch.h"

#include <fcntl.h>
#include <pthread.h>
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

/// Names `path` the way people recognise it: as given, with anything that
/// would act on the terminal shown as text.
std::string Shown(const fs::path& path) {
  return ShownText(path.lexically_normal().string());
}

/// The process ids of the running children, for the signal handler to pass
/// a signal on to; 0 in a free place.
constexpr int kMaxChildren = 1024;
volatile pid_t gChildren[kMaxChildren];
volatile sig_atomic_t gStopSignal = 0;

/// SIGINT, SIGTERM or SIGHUP to the batch: passed on to every child, which
/// removes its temporary file and ends; the batch then waits for them and
/// ends by the same signal.
extern "C" void PassSignalOn(int signal) {
  gStopSignal = signal;
  for (int i = 0; i < kMaxChildren; ++i)
    if (gChildren[i] > 0) kill(gChildren[i], signal);
}

void PassSignalsOn() {
  struct sigaction action {};
  action.sa_handler = PassSignalOn;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait for a child returns, and the loop stops.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void TrackChild(pid_t pid, bool running) {
  for (int i = 0; i < kMaxChildren; ++i) {
    if (running && gChildren[i] == 0) {
      gChildren[i] = pid;
      return;
    }
    if (!running && gChildren[i] == pid) {
      gChildren[i] = 0;
      return;
    }
  }
}

/// A path for comparing: two names of one file compare equal.
fs::path Identity(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : canonical;
}

/// The mask for a picture in `dir`: DIR/NAME.png, or else the first (by
/// name) DIR/NAME-mask.* with any extension. Never the picture itself.
/// `unusable` receives why DIR/NAME.png exists but cannot be a mask.
fs::path FindMask(const fs::path& dir, const fs::path& image,
                  std::string& unusable) {
  const std::string stem = image.stem().string();
  const fs::path self = Identity(image);
  std::error_code ec;
  const fs::path exact = dir / (stem + ".png");
  if (fs::is_regular_file(exact, ec) && Identity(exact) != self) return exact;
  const fs::file_status status = fs::status(exact, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status))
    unusable = Shown(exact) +
               (fs::is_directory(status)
                    ? " is a folder, not a mask"
                    : " is not a regular file (a pipe, device or socket), "
                      "so it is not read as a mask");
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
                                  "--batch-output", item.output.string(),
                                  "--batch-parent", std::to_string(getpid())};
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
  // The child starts with the default signal actions; the signals stay
  // blocked in the batch until it is on the list to pass them on to.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &defaults, &previous);
  const int error = posix_spawn(&child.pid, "/proc/self/exe", &actions,
                                &attributes, raw.data(), environ);
  if (error == 0) TrackChild(child.pid, true);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  posix_spawnattr_destroy(&attributes);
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

std::string ShownText(std::string_view text) {
  std::string shown;
  auto escape = [&](unsigned char c) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", c);
    shown += code;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      shown += "\\n", ++i;
    } else if (c == '\t') {
      shown += "\\t", ++i;
    } else if (c < 0x20 || c == 0x7F) {
      escape(c), ++i;
    } else if (c < 0x80) {
      shown += char(c), ++i;
    } else {
      // A whole UTF-8 sequence passes; a C1 control (U+0080..U+009F, which
      // some terminals obey) or a stray byte is escaped.
      const std::size_t length = c >= 0xF0 && c <= 0xF4   ? 4
                                 : c >= 0xE0               ? (c <= 0xEF ? 3 : 0)
                                 : c >= 0xC2               ? 2
                                                           : 0;
      bool whole = length > 0 && i + length <= text.size();
      for (std::size_t k = 1; whole && k < length; ++k)
        whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (whole && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
        whole = false;
      if (whole) {
        shown.append(text.substr(i, length));
        i += length;
      } else {
        escape(c), ++i;
      }
    }
  }
  return shown;
}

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
  inpaint->add_option("--batch-parent", batch.parent)->group("");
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
    return usage("-o " + ShownText(common.output) +
                 ": the folder cannot be made (" + ec.message() + ")");
  // Found out before any picture is inpainted, not at each save.
  if (access(outDir.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr,
                 "velmora-cli: -o %s: the folder cannot be written (%s); "
                 "nothing was done\n",
                 ShownText(common.output).c_str(), std::strerror(errno));
    return 1;
  }

  // The pictures: files as given, and the picture files in each folder
  // given (not its subfolders), by name. In folders, hidden files are
  // ignored; other files and masks named NAME-mask.* are skipped.
  std::set<std::string> readable;
  for (const imageio::TFileType& type : imageio::ReadFileTypes())
    for (const std::string& ext : type.extensions) readable.insert(ext);
  std::vector<TItem> items;
  int skipped = 0, unreadable = 0;
  std::set<fs::path> given;
  auto add = [&](const fs::path& image) {
    // A picture named twice (or through two names) is done once.
    if (!given.insert(Identity(image)).second) {
      ++skipped;
      std::fprintf(stderr, "velmora-cli: %s: given more than once; done once\n",
                   Shown(image).c_str());
      return;
    }
    items.push_back({image, {}, {}, {}, {}});
  };
  for (const std::string& input : batch.inputs) {
    if (!fs::is_directory(input, ec)) {
      add(fs::path(input));
      continue;
    }
    std::vector<fs::path> files;
    fs::directory_iterator listing(input, ec);
    if (ec) {
      ++unreadable;
      std::fprintf(stderr, "velmora-cli: %s: the folder cannot be read (%s)\n",
                   Shown(input).c_str(), ec.message().c_str());
      continue;
    }
    for (const auto& entry : listing) {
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
    for (const fs::path& file : files) add(file);
  }
  if (items.empty()) {
    if (unreadable == 0)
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
      std::string unusable;
      item.mask = FindMask(batch.maskDir, item.image, unusable);
      if (item.mask.empty() && !unusable.empty()) {
        item.failure = unusable;
        continue;
      }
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
      // Something of that name that is no picture (a FIFO, a folder, a
      // link to nothing) fails the picture: filling it without its marks
      // would copy from what the user marked.
      if (common.exclude.empty() && fs::exists(fs::symlink_status(exclude, ec))) {
        if (!fs::is_regular_file(exclude, ec)) {
          item.failure = Shown(exclude) +
                         " is not a regular file, so the areas marked not to "
                         "copy from cannot be read";
          continue;
        }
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
    if (fs::is_symlink(item.output, ec)) {
      item.failure = "the result " + Shown(item.output) +
                     " would be written through the symbolic link there; "
                     "remove the link first";
    } else if (inputIds.count(id)) {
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
  const std::size_t jobs =
      std::size_t(std::clamp(batch.jobs, 1, kMaxChildren));
  PassSignalsOn();
  while ((next < items.size() && gStopSignal == 0) || !running.empty()) {
    while (next < items.size() && running.size() < jobs && gStopSignal == 0) {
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
    TrackChild(pid, false);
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
  if (gStopSignal != 0) {
    // Every child has ended (each removed its temporary file); end as the
    // signal asks, so that the shell sees it.
    std::fprintf(stderr, "velmora-cli: stopped by signal %d (%s): %d done\n",
                 int(gStopSignal), strsignal(gStopSignal), done);
    signal(gStopSignal, SIG_DFL);
    raise(gStopSignal);
    return 128 + gStopSignal;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::fprintf(stderr,
               "velmora-cli: %d done, %d failed, %d skipped, %d pictures in "
               "%.1f s\n",
               done, failed, skipped, total, seconds);
  return failed > 0 || unreadable > 0 ? 1 : 0;
}
