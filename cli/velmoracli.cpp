// velmora-cli: the engine from the shell. `inpaint` does what the window's
// Inpaint does on an image and a mask file; `seed` prints the sites the
// automatic seeding places, as JSON.

#include "velmoracli.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "batch.h"
#include "imagefile.h"
#include "safefile.h"
#include "savecleanup.h"
#include "inpaintjob.h"
#include "selection.h"
#include "sitesjson.h"
#include "statustext.h"
#include "varo.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif

namespace {

/// A failure to report on one line and exit with status 1.
struct TCliFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Ends the program as the signal would, once the temporary file of a save
/// in progress is removed. Only async-signal-safe calls: unlink in
/// RemoveTemporaryFilesNow, then raise. The handler was reset to the
/// default on entry (SA_RESETHAND) and every terminating signal is blocked
/// while it runs, so a second Ctrl-C cannot end the program before the
/// file is gone; the raised signal acts the moment the handler returns.
extern "C" void EndOnSignal(int signal) {
  imageio::RemoveTemporaryFilesNow();
  raise(signal);
}

void RemoveTemporaryFilesOnSignals() {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : signals) sigaddset(&action.sa_mask, signal);
  for (const int signal : signals) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // nohup and the like
    sigaction(signal, &action, nullptr);
  }
}

/// The folder a result goes into must exist and take new files; found out
/// before the picture is loaded and inpainted, not after.
void CheckOutputFolder(const std::string& output) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Through links, to where the save will write.
  fs::path target = fs::weakly_canonical(fs::absolute(output, ec), ec);
  if (ec) target = output;
  const fs::path dir =
      target.parent_path().empty() ? fs::path(".") : target.parent_path();
  auto fail = [&](const std::string& reason) {
    throw TCliFailure("Cannot save \"" + output + "\": " + reason + ".");
  };
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0)
    fail("its folder " + dir.string() + " does not exist");
  if (!S_ISDIR(info.st_mode)) fail(dir.string() + " is not a folder");
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    fail("its folder " + dir.string() + " cannot be written (" +
         std::strerror(errno) + ")");
}

/// What the command-line tool does without options: the most complete
/// fill (best-match sites), where the window starts from the options of
/// its controls. `--window-defaults` gives the window's.
TInpaintOptions CommandLineDefaults() {
  TInpaintOptions o;
  o.seedIndex = kBestMatchSeeding;
  o.mirror = false;
  o.fillHoles = true;
  o.contactPasses = 3;
  // Best-match sites lie close together, so thinning births by strength
  // adds little to the fill and doubles the growth's time.
  o.varProbability = false;
  return o;
}

struct TCliSettings {
  TInpaintOptions options = CommandLineDefaults();
  bool windowDefaults = false;
  std::string image;
  std::string mask;
  std::string exclude;
  std::string output;
  std::string sitesFile;
  std::string format;
  std::optional<std::uint32_t> randomSeed;
  int maxMegapixels = int(imageio::kDefaultMaxPixels / 1'000'000);
  bool quiet = false;
  bool verbose = false;
  bool batchChild = false;
};

/// In a batch a result is never written through a link planted in the
/// output folder; the batch refused it before it started, and the child
/// looks once more just before its save.
void RefuseLinkAtTarget(const std::string& output) {
  struct stat info {};
  if (lstat(output.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    throw TCliFailure("Cannot save \"" + output +
                      "\": it is a symbolic link; a batch does not write "
                      "through links.");
}

// A sites file is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxSitesFileBytes = 16u << 20;

const std::map<std::string, int> kSeedingNames = {
    {"horizontal", 0}, {"vertical", 1}, {"full", 2}, {"grid", 3},
    {"best-match", kBestMatchSeeding}};
const std::map<std::string, int> kMutationNames = {
    {"keep", 0}, {"rotate", 1}, {"shuffle", 2}};
const std::map<std::string, int> kOutputNames = {
    {"gaussian", 0}, {"weighted", 1}, {"stronger", 2}, {"average", 3}};
const std::map<std::string, int> kDistanceNames = {{"euclidean", 0},
                                                   {"luminance", 1}};
const std::map<std::string, imageio::TSaveFormat> kFormatNames = {
    {"jpg", imageio::TSaveFormat::Jpeg}, {"gif", imageio::TSaveFormat::Gif},
    {"tif", imageio::TSaveFormat::Tiff}, {"pcx", imageio::TSaveFormat::Pcx},
    {"png", imageio::TSaveFormat::Png},  {"bmp", imageio::TSaveFormat::Bmp},
    {"os2-bmp", imageio::TSaveFormat::Os2Bmp},
    {"tga", imageio::TSaveFormat::Tga},  {"pxm", imageio::TSaveFormat::Pxm},
    {"ppm", imageio::TSaveFormat::Ppm},  {"pgm", imageio::TSaveFormat::Pgm},
    {"pbm", imageio::TSaveFormat::Pbm},  {"jp2", imageio::TSaveFormat::Jp2},
    {"j2k", imageio::TSaveFormat::J2k},  {"dcx", imageio::TSaveFormat::Dcx},
    {"webp", imageio::TSaveFormat::Webp}, {"heic", imageio::TSaveFormat::Heic},
    {"avif", imageio::TSaveFormat::Avif}};

const char* const kRuleNames[5] = {"OR", "AND", "XOR", "NAND", "TRUE"};

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

/// "OR,AND,...": nine entries in row order, the centre ignored (any of the
/// five names, or "O").
void ParseRule(const std::string& text, std::int32_t ruleOps[9]) {
  const std::string help =
      "--rule needs nine entries separated by commas, in row order, each "
      "OR, AND, XOR, NAND or TRUE (the centre entry is ignored)";
  // Split keeping empty entries, so that "OR,...,OR," is ten entries.
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == ',')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 9) throw CLI::ValidationError(help);
  for (int i = 0; i < 9; ++i) {
    const std::string name = Upper(parts[std::size_t(i)]);
    int op = -1;
    for (int k = 0; k < 5; ++k)
      if (name == kRuleNames[k]) op = k;
    if (i == 4 && (op >= 0 || name == "O")) {
      ruleOps[4] = 0;
      continue;
    }
    if (op < 0) {
      throw CLI::ValidationError(help + "; \"" + parts[std::size_t(i)] +
                                 "\" is none of them");
    }
    ruleOps[i] = op;
  }
}

/// Accepts one of `names` (any case) and hands the option its number; the
/// message for anything else lists the names.
CLI::Validator NameChoice(const std::map<std::string, int>& names) {
  std::string list;
  for (const auto& [name, value] : names) list += (list.empty() ? "" : ", ") + name;
  return CLI::Validator(
      [names, list](std::string& input) -> std::string {
        const auto it = names.find(Lower(input));
        if (it == names.end()) {
          return "\"" + input + "\" is not one of " + list;
        }
        input = std::to_string(it->second);
        return {};
      },
      "");
}

/// Integers are written in decimal only: "010" is ten (not eight, as the
/// parser's automatic base would read it), "0x10" and "" are refused. The
/// value is handed on without its leading zeros.
const CLI::Validator kDecimal(
    [](std::string& input) -> std::string {
      std::size_t at = (!input.empty() && (input[0] == '+' || input[0] == '-'))
                           ? 1
                           : 0;
      if (at == input.size())
        return "\"" + input + "\" is not a whole number";
      for (std::size_t i = at; i < input.size(); ++i)
        if (input[i] < '0' || input[i] > '9')
          return "\"" + input + "\" is not a whole number in decimal";
      const std::size_t digits = input.find_first_not_of('0', at);
      const std::string sign = input[0] == '-' ? "-" : "";
      input = digits == std::string::npos ? "0" : sign + input.substr(digits);
      return {};
    },
    "");

/// An empty string is never a file name.
const CLI::Validator kNonEmpty(
    [](std::string& input) -> std::string {
      return input.empty() ? "an empty value is not a file name" : "";
    },
    "");

/// `images`, when given, takes several pictures or folders (inpaint's batch
/// mode); --mask is then checked after parsing, as --mask-dir may replace it.
/// Files are not checked here: a missing one fails its picture when it is
/// read (status 1), as an unreadable one does; status 2 is for the command.
void AddInputOptions(CLI::App* cmd, TCliSettings& s,
                     std::vector<std::string>* images = nullptr) {
  if (images != nullptr) {
    cmd->add_option("IMAGE", *images,
                    "The picture to work on; or several pictures or folders "
                    "of pictures, each written into the folder -o names")
        ->required()
        ->check(kNonEmpty);
  } else {
    cmd->add_option("IMAGE", s.image, "The picture to work on")
        ->required()
        ->check(kNonEmpty);
  }
  CLI::Option* mask =
      cmd->add_option("--mask", s.mask,
                      "Image file whose non-zero pixels are the selection "
                      "(same size as IMAGE)")
          ->check(kNonEmpty);
  if (images == nullptr) mask->required();
  cmd->add_option("--exclude", s.exclude,
                  "Image file whose non-zero pixels mark areas the fill must "
                  "never copy from (same size as IMAGE)")
      ->check(kNonEmpty)
      ->check(CLI::ExistingFile);
  cmd->add_option("--max-megapixels", s.maxMegapixels,
                  "Refuse pictures with more megapixels than this (reading "
                  "one takes about 11 bytes a pixel)")
      ->transform(kDecimal)
      ->check(CLI::Range(1, int(imageio::kMaxPixels / 1'000'000)))
      ->capture_default_str();
  cmd->add_option("--feather", s.options.featherRadius,
                  "Selection feather radius in pixels")
      ->transform(kDecimal)
      ->check(CLI::Range(0, 20))
      ->capture_default_str();
}

void AddSeedingOptions(CLI::App* cmd, TCliSettings& s) {
  TInpaintOptions& o = s.options;
  cmd->add_flag("--window-defaults", s.windowDefaults,
                "Start from the window's default options (horizontal "
                "seeding, mirror, variable creation probability, one "
                "contact pass, no hole filling) instead of the tool's own "
                "(best match, no mirror, fixed probability, fill holes, "
                "three contact passes); options given still apply");
  cmd->add_option("--seeding", o.seedIndex,
                  "Seeding: horizontal, vertical, full, grid or best-match")
      ->transform(NameChoice(kSeedingNames))
      ->type_name("NAME")
      ->default_str("best-match");
  cmd->add_option("--subdivision", o.subdivision,
                  "Grid division of the boundary grid seeding")
      ->transform(kDecimal)
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  cmd->add_option("--push", o.sourcePush, "Source push value")
      ->transform(kDecimal)
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  cmd->add_option("--pull", o.targetPull, "Target pull value")
      ->transform(kDecimal)
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  cmd->add_flag("--adjust-pull,!--no-adjust-pull", o.adjustPull,
                "Automatically adjust the pull value (only without mirror; "
                "default on)");
  cmd->add_flag("--mirror,!--no-mirror", o.mirror,
                "Mirror pantograph (default off; on with --window-defaults)");
  cmd->add_option("--seed", s.randomSeed,
                  "Seed of the pseudo-random generator (default: the clock)")
      ->transform(kDecimal);
  cmd->add_flag("-q,--quiet", s.quiet, "No progress bar");
  cmd->add_flag("-v,--verbose", s.verbose,
                "Print the elapsed time and the adjusted pull");
}

void AddGrowthOptions(CLI::App* cmd, TCliSettings& s) {
  TInpaintOptions& o = s.options;
  cmd->add_option("-o,--output", s.output,
                  "Where to write the result; the extension picks the format. "
                  "With several pictures or folders: the folder to write "
                  "each result into, under the picture's own name")
      ->required()
      ->check(kNonEmpty);
  cmd->add_option("--format", s.format,
                  "Output format instead of the extension's (os2-bmp writes "
                  "an OS/2 bitmap)")
      ->check(CLI::IsMember(kFormatNames, CLI::ignore_case));
  cmd->add_option("--sites", s.sitesFile,
                  "JSON file of sites (as `seed` prints, at most 16 MiB) to "
                  "grow from instead of the automatic seeding")
      ->check(kNonEmpty);
  cmd->add_option_function<std::string>(
         "--rule", [&o](const std::string& v) { ParseRule(v, o.ruleOps); },
         "Automaton rule: nine of OR, AND, XOR, NAND, TRUE in row order")
      ->default_str("OR,OR,OR,OR,O,OR,OR,OR,OR");
  cmd->add_option("--mutation", o.matrixMutation,
                  "Rule mutation: keep, rotate or shuffle")
      ->transform(NameChoice(kMutationNames))
      ->type_name("NAME")
      ->default_str("keep");
  cmd->add_option("--mutate-step", o.mutateStep,
                  "Sweeps between two rule mutations")
      ->transform(kDecimal)
      ->check(CLI::Range(1, 20))
      ->capture_default_str();
  cmd->add_flag("--var-probability,!--no-var-probability", o.varProbability,
                "Variable creation probability (default off; on with "
                "--window-defaults)");
  cmd->add_flag("--onion-peel,!--no-onion-peel", o.onionPeel,
                "Onion peel between growth rounds (default off)");
  cmd->add_option("--max-iter", o.maxIterations, "Max iterations")
      ->transform(kDecimal)
      ->check(CLI::Range(10, 5000))
      ->capture_default_str();
  cmd->add_flag("--fill-holes,!--no-fill-holes", o.fillHoles,
                "Fill holes the growth left (default on; off with "
                "--window-defaults; best-match always completes the fill)");
  cmd->add_option("--contact-passes", o.contactPasses,
                  "Smooth sites contact passes")
      ->transform(kDecimal)
      ->check(CLI::Range(0, 32))
      ->capture_default_str();
  cmd->add_option("--output-mode", o.outputMode,
                  "Output pixel: gaussian, weighted, stronger or average")
      ->transform(NameChoice(kOutputNames))
      ->type_name("NAME")
      ->default_str("weighted");
  cmd->add_option("--distance", o.distanceMode,
                  "Colour distance: euclidean or luminance")
      ->transform(NameChoice(kDistanceNames))
      ->type_name("NAME")
      ->default_str("euclidean");
  cmd->add_option("--border-passes", o.borderPasses,
                  "Smooth selection border passes")
      ->transform(kDecimal)
      ->check(CLI::Range(0, 20))
      ->capture_default_str();
}

TSelectionMasks BuildSelection(const TDibBitmap& mask, int featherRadius,
                               const std::string& maskPath,
                               const TMaskWindowFn& chooseWindow = {}) {
  TSelectionMasks sel;
  if (!BuildSelectionMasks(mask, featherRadius, sel, chooseWindow)) {
    throw TCliFailure(maskPath + ": the mask selects nothing (every pixel is 0)");
  }
  return sel;
}

TSelectionMasks BuildSelection(const imageio::TMaskPart& mask, int width,
                               int height, int featherRadius,
                               const std::string& maskPath,
                               const TMaskWindowFn& chooseWindow = {}) {
  TSelectionMasks sel;
  if (!BuildSelectionMasks(mask.mask, mask.x, mask.y, width, height,
                           featherRadius, sel, chooseWindow)) {
    throw TCliFailure(maskPath + ": the mask selects nothing (every pixel is 0)");
  }
  return sel;
}

/// A progress bar on standard error, drawn only when it is a terminal.
class TProgressBar {
 public:
  explicit TProgressBar(bool enabled) : enabled_(enabled) {}
  ~TProgressBar() { Finish(); }
  TProgressFn Callback() {
    if (!enabled_) return {};
    return [this](std::int64_t done, std::int64_t total) {
      Draw(done, total);
      return true;
    };
  }
  void Finish() {
    if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  void Draw(std::int64_t done, std::int64_t total) {
    const int percent =
        total > 0 ? int(std::min<std::int64_t>(100, done * 100 / total)) : 0;
    if (drawn_ && percent == lastPercent_) return;
    lastPercent_ = percent;
    drawn_ = true;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r  [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(30 - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }
  bool enabled_;
  bool drawn_ = false;
  int lastPercent_ = -1;
};

std::string ReadSitesFile(const std::string& path) {
  try {
    return imageio::ReadRegularFile(path, kMaxSitesFileBytes, "16 MiB");
  } catch (const imageio::TFileRefused& refused) {
    throw TCliFailure(path + ": " + refused.what());
  }
}

imageio::TLoadOptions LoadOptions(const TCliSettings& s) {
  imageio::TLoadOptions options;
  options.maxPixels = (long long)s.maxMegapixels * 1'000'000;
  return options;
}

/// Standard output may be a full disk or a closed pipe: what was printed
/// must have arrived for the run to count as a success.
void FlushStandardOutput() {
  std::cout.flush();
  const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (failed) {
    const int error = errno;
    throw TCliFailure(std::string("writing to standard output failed") +
                      (error ? " (" + std::string(std::strerror(error)) + ")"
                             : std::string()));
  }
}

std::unique_ptr<TVaro> MakeEngine(TDibBitmap& work, TDibBitmap& result,
                                  const TCliSettings& s) {
  return s.randomSeed ? std::make_unique<TVaro>(work, result, *s.randomSeed)
                      : std::make_unique<TVaro>(work, result);
}

/// The --exclude mask, read as a selection mask is, or none.
std::optional<TDibBitmap> LoadExclusion(const TCliSettings& s,
                                        const TDibBitmap& picture) {
  if (s.exclude.empty()) return std::nullopt;
  return imageio::LoadSelectionMask(s.exclude, picture.GetWidth(),
                                    picture.GetHeight());
}

/// Why nothing was seeded. With areas marked not to copy from, every
/// source the seeding tried may have fallen in them: the marks are named,
/// not only the seeding.
TCliFailure NoSiteFailure(bool excluded) {
  if (!excluded) return TCliFailure("seeding found no site in the selection");
  return TCliFailure(
      "seeding found no site in the selection whose source lies outside the "
      "areas marked not to copy from (--exclude): mark less, or try another "
      "seeding");
}

int RunSeed(const TCliSettings& s) {
  imageio::TLoadedImage picture =
      imageio::LoadImageFile(s.image, LoadOptions(s));
  const TDibBitmap mask = imageio::LoadSelectionMask(
      s.mask, picture.bitmap.GetWidth(), picture.bitmap.GetHeight());
  TSelectionMasks sel = BuildSelection(mask, s.options.featherRadius, s.mask);
  TDibBitmap result(picture.bitmap);
  auto engine = MakeEngine(picture.bitmap, result, s);
  const std::optional<TDibBitmap> exclusion = LoadExclusion(s, picture.bitmap);
  engine->SetExclusion(exclusion ? &*exclusion : nullptr);
  engine->SetupRegion(sel.mask, sel.hardMask.get(), &sel.region);
  const TInpaintOptions& o = s.options;
  if (!SeedWithOptions(*engine, o)) {
    throw NoSiteFailure(exclusion.has_value());
  }
  errno = 0;
  std::cout << SitesToJson(*engine);
  FlushStandardOutput();
  if (s.verbose && AdjustFlag(o)) {
    std::cerr << "adjust pull value = " << engine->adjustedPull << "\n";
  }
  return 0;
}

/// For each pixel of the window `win` (engine rows, whose row 0 is the
/// bottom of a picture `height` high) the picture's pixel the engine
/// copied it from (its index in the `width` x `height` picture, top row
/// first), or -1, from the engine's donor planes; the map's rows go from
/// the window's top. The engine runs on that window: the picture's other
/// pixels are its own.
std::vector<std::int32_t> DonorMap(const TVaro& engine, int width, int height,
                                   const TRect& win) {
  std::vector<std::int32_t> donors(
      std::size_t(win.Width()) * std::size_t(win.Height()), -1);
  if (engine.planeSrcRow.Width() != win.Width() ||
      engine.planeSrcRow.Height() != win.Height())
    return donors;
  for (int r = 0; r < win.Height(); ++r) {
    const std::int32_t* rows = engine.planeSrcRow[r];
    const std::int32_t* cols = engine.planeSrcCol[r];
    const std::int32_t* site = engine.planeSite[r];
    const int y = win.Height() - 1 - r;
    for (int c = 0; c < win.Width(); ++c) {
      // A cell the run never wrote holds the planes' starting values, which
      // name the picture's pixel (0, 0) wherever the engine lies in it.
      const bool unset = site[c] < 0 && rows[c] == 0 && cols[c] == 0;
      const int row = unset || rows[c] < 0 ? rows[c] : rows[c] + win.top;
      const int col = unset || cols[c] < 0 ? cols[c] : cols[c] + win.left;
      if (row < 0 || row >= height || col < 0 || col >= width) continue;
      donors[std::size_t(y) * std::size_t(win.Width()) + std::size_t(c)] =
          (height - 1 - row) * width + col;
    }
  }
  return donors;
}

/// The rectangle `rc` (engine rows) of `from`, as a bitmap of its own.
TDibBitmap Cut(const TDibBitmap& from, const TRect& rc) {
  TDibBitmap part(rc.Width(), rc.Height(), from.GetPixelFormat());
  from.CopyRectTo(part, rc.left, from.GetHeight() - rc.bottom, 0, 0,
                  rc.Width(), rc.Height());
  return part;
}

int RunInpaintOnce(const TCliSettings& s, bool& openedInRows) {
  const auto start = std::chrono::steady_clock::now();
  const TInpaintOptions& o = s.options;
  const imageio::TSaveFormat format =
      s.format.empty() ? imageio::SaveFormatForPath(s.output)
                       : kFormatNames.at(Lower(s.format));
  // A target that cannot be written is refused before the work, not after.
  CheckOutputFolder(s.output);
  imageio::CheckSaveTarget(s.output);
  std::optional<TSitesDocument> sites;
  if (!s.sitesFile.empty()) {
    try {
      sites = ParseSitesJson(ReadSitesFile(s.sitesFile));
    } catch (const TCliFailure&) {
      throw;
    } catch (const std::exception& e) {
      throw TCliFailure(s.sitesFile + ": " + e.what());
    }
  }

  // A JPEG photograph saved as JPEG is opened for work in parts: a small
  // selection's run then decodes and writes only the part around it (the
  // rest of the file's blocks are copied as they are), so that its cost
  // follows the selection, not the picture.
  std::optional<imageio::TJpegFile> jpegFile;
  if (format == imageio::TSaveFormat::Jpeg && !sites && s.exclude.empty())
    jpegFile = imageio::OpenJpegForParts(s.image, LoadOptions(s));
  // A plain PNG saved as PNG likewise: the rows down to the window are
  // decoded, and the save decodes the file again row by row, putting the
  // window in and compressing as it goes.
  std::optional<imageio::TPngRowsFile> pngFile;
  if (format == imageio::TSaveFormat::Png && !sites && s.exclude.empty())
    pngFile = imageio::OpenPngForRows(s.image, LoadOptions(s));
  openedInRows = pngFile.has_value();
  imageio::TLoadedImage picture;
  if (!jpegFile && !pngFile)
    picture = imageio::LoadImageFile(s.image, LoadOptions(s));
  const int width = jpegFile  ? jpegFile->width
                    : pngFile ? pngFile->width
                              : picture.bitmap.GetWidth();
  const int height = jpegFile  ? jpegFile->height
                     : pngFile ? pngFile->height
                               : picture.bitmap.GetHeight();
  // The mask file is needed only to build the selection's masks (for a
  // small selection, the window's), and only around what it selects, as
  // far as the feather reaches: it is read so, and let go at once.
  std::optional<imageio::TMaskPart> mask(imageio::LoadSelectionMaskPart(
      s.mask, width, height, o.featherRadius));
  // The inpaint itself, for comparison with other tools: from building
  // the masks to the end of post-processing, files excluded.
  auto inpaintStart = std::chrono::steady_clock::now();
  // A best-match run on a small selection of a large picture reads and
  // writes only the window around it (InpaintJobWindow): its masks, its
  // engine and the pixels it works on are then made for that window alone,
  // so that the run costs what the window costs, not what the picture does.
  TSelectionMasks sel = BuildSelection(
      *mask, width, height, o.featherRadius, s.mask,
      [&](const TRect& region) -> std::optional<TRect> {
        if (sites) return std::nullopt;
        return InpaintJobWindow(width, height, region, o, false);
      });
  mask.reset();
  const TRect win = sel.window;
  const bool windowed = win != TRect{0, 0, width, height};
  // The picture in hand: the whole, or (a JPEG, a window) the part of it
  // around the window on the 32-pixel grid (whole blocks of every
  // sampling), its top-left corner at (partX, partY).
  int partX = 0, partY = 0;
  // Reading the picture is no part of the inpaint's own time.
  const auto fileStart = std::chrono::steady_clock::now();
  bool inParts = (jpegFile || pngFile) && windowed;
  if (inParts && pngFile) {
    // Rows are whole in a PNG: the window itself is the part.
    partX = win.left;
    partY = height - win.bottom;
    try {
      picture.bitmap = imageio::ReadPngPart(*pngFile, partX, partY,
                                            win.Width(), win.Height());
    } catch (const imageio::TImageFileError&) {
      inParts = false;  // the whole read tells how
      partX = partY = 0;
    }
  } else if (inParts) {
    partX = win.left / 32 * 32;
    partY = (height - win.bottom) / 32 * 32;
    const int partRight = std::min(width, (win.right + 31) / 32 * 32);
    const int partBottom = std::min(height, (height - win.top + 31) / 32 * 32);
    try {
      picture.bitmap = imageio::ReadJpegPart(s.image, *jpegFile, partX, partY,
                                             partRight - partX, partBottom - partY);
    } catch (const imageio::TImageFileError&) {
      // Damaged there: the whole read says how, in the loader's words.
      inParts = false;
      partX = partY = 0;
    }
  }
  if (inParts && pngFile) {
    picture.metadata = pngFile->metadata;
    picture.conversions = pngFile->conversions;
    picture.master = pngFile->master;
    picture.format = "PNG";
  } else if (inParts) {
    picture.metadata = jpegFile->metadata;
    picture.conversions = jpegFile->conversions;
    picture.master = jpegFile->master;
    picture.format = "JPEG";
    // The save's read of the whole file runs beside the fill, on the
    // other core.
    imageio::ReadAheadForSave(*jpegFile);
  } else if (jpegFile || pngFile) {
    picture = imageio::LoadImageFile(s.image, LoadOptions(s));
    jpegFile.reset();
    pngFile.reset();
  }
  inpaintStart += std::chrono::steady_clock::now() - fileStart;
  // What was left out of the file when it was read (a profile or text too
  // large, chunks past the cap) is missing from the result too: said
  // always. The rest are conversions for editing only, said with -v.
  for (const std::string& note : picture.conversions) {
    if (note.find("left out") != std::string::npos)
      std::cerr << s.image << ": " << note << "; the result is without it\n";
    else if (s.verbose)
      std::cerr << s.image << ": " << note << "\n";
  }
  // A rectangle of the picture (engine rows) as one of the picture in hand.
  const int handRows = height - partY - picture.bitmap.GetHeight();
  auto inHand = [&](const TRect& r) {
    return TRect{r.left - partX, r.top - handRows, r.right - partX,
                 r.bottom - handRows};
  };
  // The engine writes its fill into its source picture too, so the loaded
  // pixels the save compares with (to keep what the file holds beyond the
  // 8-bit picture) are copied first: those of the part a run can change.
  const int reach = o.borderPasses + 2;  // the border passes' band, and one
  const TRect part =
      windowed ? win
               : TRect{std::max(0, sel.region.left - reach),
                       std::max(0, sel.region.top - reach),
                       std::min(width, sel.region.right + reach),
                       std::min(height, sel.region.bottom + reach)};
  const TDibBitmap loadedPart = Cut(picture.bitmap, inHand(part));
  // On a window the engine works on copies of it, and its result goes back
  // into the picture; on the whole picture it writes into the picture
  // itself and a copy of it.
  std::optional<TDibBitmap> workCopy, resultCopy;
  if (windowed) {
    workCopy.emplace(loadedPart);
    resultCopy.emplace(loadedPart);
  } else {
    resultCopy.emplace(picture.bitmap);
  }
  TDibBitmap& result = *resultCopy;
  auto engine = MakeEngine(windowed ? *workCopy : picture.bitmap, result, s);
  engine->originCol = win.left;
  engine->originRow = win.top;
  const std::optional<TDibBitmap> exclusion = LoadExclusion(s, picture.bitmap);
  std::optional<TDibBitmap> exclusionPart;
  if (exclusion && windowed) exclusionPart.emplace(Cut(*exclusion, inHand(win)));
  engine->SetExclusion(exclusionPart ? &*exclusionPart
                       : exclusion   ? &*exclusion
                                     : nullptr);
  TDibBitmap* hard = sel.hardMask.get();
  int toFill = 0;  // with hand-placed sites: the cells to fill at the start

  if (sites) {
    // Hand-placed points replace the pairs of a seeding, so the engine
    // needs that seeding's arrays first, made with the same options.
    engine->SetupRegion(sel.mask, hard, &sel.region);
    if (!SeedWithOptions(*engine, o)) {
      throw NoSiteFailure(exclusion.has_value());
    }
    if (engine->siteCount != sites->siteCount) {
      throw TCliFailure(s.sitesFile + ": holds " +
                        std::to_string(sites->siteCount) +
                        " sites but seeding with these options places " +
                        std::to_string(engine->siteCount) +
                        "; use the seeding options the file was made with");
    }
    toFill = engine->CountLeftToFill();
  }

  TProgressBar bar(!s.quiet && isatty(STDERR_FILENO));
  // An engine over a window has no smaller window to run on.
  const TInpaintOutcome outcome = RunInpaintJob(
      *engine, sel.mask, hard, &sel.region, o,
      sites ? &sites->targets : nullptr, sites ? &sites->sources : nullptr,
      bar.Callback(), windowed ? TJobScope::WholePicture : TJobScope::Window);
  bar.Finish();
  if (windowed)
    result.CopyRectTo(picture.bitmap, 0, 0, win.left - partX,
                      height - win.bottom - partY, win.Width(), win.Height());
  const TDibBitmap& filled = windowed ? picture.bitmap : result;
  const double inpaintSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                    inpaintStart)
          .count();
  if (!outcome.seeded) {
    throw NoSiteFailure(exclusion.has_value());
  }
  if (sites && toFill > 0 && outcome.leftToFill >= toFill) {
    // Sites that copy nothing (each source on its own target, say) grow
    // nothing, and nothing is left for the holes to be filled from.
    throw TCliFailure(s.sitesFile + ": the sites filled nothing (all " +
                      std::to_string(outcome.leftToFill) +
                      " pixels of the selection were left as they were); "
                      "no result was written");
  }
  if (s.batchChild) RefuseLinkAtTarget(s.output);
  // Written from the loaded file's master: what the 8-bit picture cannot
  // hold is kept, and what the output format cannot hold is said.
  std::vector<std::string> saveNotes;
  imageio::TSaveOptions saveOptions;
  saveOptions.master = picture.master;
  saveOptions.asLoaded = &loadedPart;
  saveOptions.asLoadedPart = true;
  saveOptions.asLoadedX = part.left;
  saveOptions.asLoadedY = height - part.bottom;
  saveOptions.notes = &saveNotes;
  // Where the file holds more than the 8-bit picture, pixels copied whole
  // take the file's own donor pixels.
  std::vector<std::int32_t> donors;
  if (picture.master && imageio::DescribeMaster(*picture.master).pixels) {
    donors = DonorMap(*engine, width, height, win);
    saveOptions.donors = &donors;
    saveOptions.donorsX = win.left;
    saveOptions.donorsY = height - win.bottom;
    saveOptions.donorsWidth = win.Width();
  }
  // The engine's planes and the window's copies are not needed to save:
  // let go, they do not add to the save's own peak.
  const auto adjustedPull = engine->adjustedPull;
  engine.reset();
  workCopy.reset();
  if (windowed) resultCopy.reset();
  // In parts: only the part is written in, where the file allows it;
  // otherwise the whole picture is read after all and the part put in.
  const bool savedInParts =
      inParts &&
      (pngFile ? imageio::SavePngPart(s.output, format, *pngFile, filled,
                                      partX, partY, &picture.metadata,
                                      saveOptions)
               : imageio::SaveJpegPart(s.output, *jpegFile, filled, partX,
                                       partY, loadedPart, part.left,
                                       height - part.bottom,
                                       &picture.metadata, saveOptions));
  // The last use of the loaded file's master: the save may write into it
  // rather than into a copy (a 16-bit picture is then not held twice).
  saveOptions.masterSpent = true;
  if (!savedInParts) {
    if (inParts) {
      imageio::TLoadedImage whole =
          imageio::LoadImageFile(s.image, LoadOptions(s));
      filled.CopyRectTo(whole.bitmap, 0, 0, partX, partY, filled.GetWidth(),
                        filled.GetHeight());
      saveOptions.master = std::move(whole.master);
      imageio::SaveImageFile(s.output, whole.bitmap, &whole.metadata, format,
                             saveOptions);
    } else {
      picture.master.reset();
      imageio::SaveImageFile(s.output, filled, &picture.metadata, format,
                             saveOptions);
    }
  }
  if (!saveNotes.empty()) {
    std::string line;
    for (const std::string& note : saveNotes)
      line += (line.empty() ? "" : "; ") + note;
    std::cerr << "velmora-cli: " << s.output << ": " << line << "\n";
  }
  if (outcome.leftToFill > 0) {
    // A result, not a failure: say what is missing and what fills it.
    std::cerr << "velmora-cli: " << LeftoverText(outcome.leftToFill)
              << "; add --fill-holes or --onion-peel, or use --seeding "
                 "best-match\n";
  }

  if (s.verbose) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::string status = DoneStatusText(ms);
    // Best-match sites are not pulled: there is no pull value to report.
    if (AdjustFlag(o) && o.seedIndex != kBestMatchSeeding)
      status += AdjustPullSuffix(adjustedPull);
    std::cerr << status << "\n";
    char line[64];
    std::snprintf(line, sizeof line, "inpaint time: %.3f s", inpaintSeconds);
    std::cerr << line << "\n";
  }
  return 0;
}

int RunInpaint(const TCliSettings& s) {
  bool openedInRows = false;
  try {
    return RunInpaintOnce(s, openedInRows);
  } catch (...) {
    // A PNG opened in rows has been read only as far as the run went: when
    // the run fails (a mask of another size, say), the picture's own
    // verdict comes first, as when the picture is read whole before the
    // rest.
    if (openedInRows) imageio::LoadImageFile(s.image, LoadOptions(s));
    throw;
  }
}

}  // namespace

int RunVelmoraCli(int argc, char** argv) {
  TCliSettings settings;
  // The option table binds to the settings, so the starting point must be
  // chosen before it is built.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--window-defaults") settings.options = {};
  }
  CLI::App app{"Velmora removes objects from photographs.", "velmora-cli"};
  app.set_version_flag("--version", std::string("velmora-cli ") +
                                        VELMORA_VERSION);
  app.require_subcommand(1);
  CLI::App* inpaint = app.add_subcommand(
      "inpaint", "Fill the selection of IMAGE given by MASK and write OUTPUT");
  TBatchSettings batch;
  AddInputOptions(inpaint, settings, &batch.inputs);
  AddSeedingOptions(inpaint, settings);
  AddGrowthOptions(inpaint, settings);
  AddBatchOptions(inpaint, batch);
  // Ahead of its range check: "010" is ten and "0x3" no number at all.
  inpaint->get_option("--jobs")->transform(kDecimal);
  CLI::App* seed = app.add_subcommand(
      "seed", "Print the sites the automatic seeding places, as JSON");
  AddInputOptions(seed, settings);
  AddSeedingOptions(seed, settings);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "velmora-cli: " << e.what() << "\n";
    return 2;
  }

  try {
    // The batch parent sets up its own handling (it passes signals on).
    if (!IsBatch(batch)) RemoveTemporaryFilesOnSignals();
    settings.options.Validate();
    if (settings.options.subdivision < 1) throw TGridDivisionError();
    if (!inpaint->parsed()) return RunSeed(settings);
    if (IsChild(batch)) {
      // A child ends with its batch, even one killed outright: the kernel
      // sends it SIGTERM when the parent dies, and a parent that died
      // before this line ran is no longer its parent.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (batch.parent != 0 && getppid() != pid_t(batch.parent))
        throw TCliFailure("the batch that started this run has ended");
      settings.image = batch.item[0];
      settings.mask = batch.item[1];
      settings.output = batch.item[2];
      settings.quiet = true;
      settings.batchChild = true;
    } else if (IsBatch(batch)) {
      return RunBatch(batch,
                      {settings.mask, settings.output, settings.format,
                       settings.exclude, settings.quiet, settings.verbose},
                      argc, argv);
    } else {
      settings.image = batch.inputs.at(0);
      if (settings.mask.empty()) {
        std::cerr << "velmora-cli: --mask is required\n";
        return 2;
      }
    }
    return RunInpaint(settings);
  } catch (const std::bad_alloc&) {
    std::cerr << "velmora-cli: "
              << (settings.image.empty() ? std::string()
                                         : ShownText(settings.image) + ": ")
              << "there is not enough memory to finish (the system refused "
                 "more); nothing was written\n";
    return 1;
  } catch (const std::exception& e) {
    // One line whatever the names in it hold.
    std::cerr << "velmora-cli: " << ShownText(e.what()) << "\n";
    return 1;
  }
}
