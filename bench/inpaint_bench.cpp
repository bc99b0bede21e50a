// Times the whole inpaint of one selection in a 12-megapixel picture with
// the window's default options: building the masks, region set-up,
// seeding, growth and post-processing. Each case runs in its own process so
// that its peak memory is its own.
//
//   inpaint_bench [--width W --height H] [--repeat N] [CASE...]
//
// CASE is one of ellipse1, ellipse5, ellipse10, blob5 (all by default).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inpaintjob.h"
#include "selection.h"
#include "synthetic_photo.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One benchmark case: name is the command-line word, label the printed text, fraction the share of
// the picture's area to select, and blob picks synthetic::Blob over an ellipse.
struct Case {
  const char* name;
  const char* label;
  double fraction;
  bool blob;
};

const Case kCases[] = {
    {"ellipse1", "ellipse, 1 %", 0.01, false},
    {"ellipse5", "ellipse, 5 %", 0.05, false},
    {"ellipse10", "ellipse, 10 %", 0.10, false},
    {"blob1", "irregular, 1 %", 0.01, true},
    {"blob5", "irregular, 5 %", 0.05, true},
    {"blob10", "irregular, 10 %", 0.10, true},
};

// Peak resident set of this process so far; ru_maxrss is in kilobytes on Linux, so dividing by
// 1024 gives MiB.
long PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;  // kilobytes on Linux
}

void RunCase(const Case& c, int width, int height, int repeat) {
  const TDibBitmap photo = synthetic::Photo(width, height, 1);
  const TDibBitmap selection =
      c.blob ? synthetic::Blob(width, height, c.fraction)
             : synthetic::EllipseOfArea(width, height, c.fraction);
  // Counts the selection's nonzero bytes, one per pixel, to report how many pixels are selected.
  long selected = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = selection.GetScanLine(y);
    for (int x = 0; x < width; ++x) selected += p[x] != 0;
  }
  // Taken after the photo and selection exist, so the printed pair shows what the inpaint adds
  // above them.
  const long baseMiB = PeakMiB();

  const TInpaintOptions options;  // the window's defaults
  double best = 1e30, masksS = 0, jobS = 0, constructS = 0;
  TInpaintOutcome outcome;
  long leftEmpty = 0;
  for (int i = 0; i < repeat; ++i) {
    // Fresh copies each repeat, so every run starts from the same untouched picture.
    TDibBitmap work(photo), result(photo);
    const auto t0 = Clock::now();
    TVaro engine(work, result, 1234u);
    const auto t1 = Clock::now();
    TSelectionMasks masks;
    BuildSelectionMasks(selection, options.featherRadius, masks);
    const auto t2 = Clock::now();
    outcome = RunInpaintJob(engine, masks.mask, masks.hardMask.get(),
                            &masks.region, options);
    const auto t3 = Clock::now();
    // The fastest run is judged on masks plus job (t1 to t3), without engine construction; all
    // three printed part times come from that same run.
    if (Seconds(t1, t3) < best) {
      best = Seconds(t1, t3);
      constructS = Seconds(t0, t1);
      masksS = Seconds(t1, t2);
      jobS = Seconds(t2, t3);
    }
    // Counts the cells the engine's state surface still marks CellToFill; only the last repeat's
    // count is printed.
    leftEmpty = 0;
    for (int r = 0; r < height; ++r) {
      const std::uint8_t* s = engine.stateSurface->rows1x8[r];
      for (int col = 0; col < width; ++col) leftEmpty += s[col] == CellToFill;
    }
  }
  std::printf(
      "%-16s %9ld px selected | inpaint %7.3f s (best of %d; masks %.3f, "
      "job %.3f) | engine construction %.3f s | sweeps %lld in %d run(s) | "
      "left empty %ld | peak memory %ld MiB (picture alone %ld MiB)\n",
      c.label, selected, best, repeat, masksS, jobS, constructS,
      static_cast<long long>(outcome.sweeps), outcome.growthRuns, leftEmpty,
      PeakMiB(), baseMiB);
  // Flushed here because the child ends with std::_Exit, which does not flush stdio buffers.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int width = 4000, height = 3000, repeat = 3;
  std::vector<const Case*> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--width" && i + 1 < argc) {
      width = std::atoi(argv[++i]);
    } else if (a == "--height" && i + 1 < argc) {
      height = std::atoi(argv[++i]);
    } else if (a == "--repeat" && i + 1 < argc) {
      // At least one repeat, so best is always set by a real run.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      const Case* found = nullptr;
      for (const Case& c : kCases)
        if (a == c.name) found = &c;
      // Any word that is neither an option nor a case name prints the usage and exits with status
      // 2.
      if (!found) {
        std::fprintf(stderr,
                     "usage: inpaint_bench [--width W] [--height H] "
                     "[--repeat N] [ellipse1|ellipse5|ellipse10|blob1|blob5|blob10]...\n");
        return 2;
      }
      chosen.push_back(found);
    }
  }
  // With no case named, all of kCases run, in table order.
  if (chosen.empty())
    for (const Case& c : kCases) chosen.push_back(&c);

  std::printf("%d x %d picture (%.1f megapixels), window defaults\n", width,
              height, width * double(height) / 1e6);
  // Flushed before fork; otherwise the child would inherit the buffered header and print it again.
  std::fflush(stdout);
  for (const Case* c : chosen) {
    const pid_t pid = fork();
    if (pid == 0) {
      RunCase(*c, width, height, repeat);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal or exiting non-zero stops the remaining cases with status 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", c->name);
      return 1;
    }
  }
  return 0;
}
