// Peak memory (maximum resident set) and time of velmora-cli given small
// crafted files that declare huge pictures or inflate to gigabytes, and
// valid pictures at the pixel limits. The goal: every file under 1 MB is
// refused or read within 5 s and 512 MB, at the default limit and at 250
// megapixels.
//   hostile_memory_bench [folder] [--skip-valid]
// The valid pictures at the 250-megapixel ceiling take several GB and some
// seconds each; --skip-valid leaves them out.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <Magick++.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


#include "craftedfiles.h"
#include "imagefile.h"

namespace fs = std::filesystem;

namespace {

using namespace crafted;

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Wbmp(unsigned w, unsigned h) {
  return std::string("\0\0", 2) + char(0x80 | (w >> 7)) + char(w & 127) +
         char(0x80 | (h >> 7)) + char(h & 127) + std::string(6, '\0');
}

/// A PNG of w x h colour pixels that holds only its first `rows` rows, of
/// noise, and then ends: under 1 MB, yet no shorter than the picture could
/// compress to, so only the decoder can tell it is cut short.
std::string NoisyCutPng(unsigned w, unsigned h, unsigned rows) {
  std::string raw;
  std::uint32_t state = 12345;
  for (unsigned r = 0; r < rows; ++r) {
    raw += '\0';
    for (unsigned i = 0; i < 3 * w; ++i) {
      state = state * 1664525u + 1013904223u;
      raw += char(state >> 24);
    }
  }
  return std::string("\x89PNG\r\n\x1A\n", 8) +
         Chunk("IHDR", Be32(w) + Be32(h) + std::string("\x08\x02\0\0\0", 5)) +
         Chunk("IDAT", Deflate(raw, true, 1));
}

/// A valid 97 x 61 picture with a zTXt comment of `mib` MiB of one letter.
std::string TextBombPng(std::size_t mib) {
  std::string raw;
  for (int y = 0; y < 61; ++y) {
    raw += '\0';
    for (int x = 0; x < 3 * 97; ++x) raw += char(x * 7 + y);
  }
  return Png(97, 61, 2, false,
               Chunk("zTXt", std::string("Comment\0\0", 9) +
                                 DeflateRepeated('a', mib << 20)) +
                   Chunk("IDAT", Deflate(raw)));
}

/// A w x h colour PNG, interlaced or not, whose image data inflates to the
/// whole picture's size but every row has an unknown filter type.
std::string BadFilterPng(unsigned w, unsigned h, bool interlaced) {
  const std::size_t raw = std::size_t(h) * (1 + 3ull * w) + 8 * std::size_t(h);
  return Png(w, h, 2, interlaced, Chunk("IDAT", DeflateRepeated('\x07', raw)));
}

/// A TIFF of w x h 8-bit samples with the given compression and one small
/// strip of junk.
std::string JunkTiff(unsigned w, unsigned h, unsigned samples,
                     unsigned compression, std::size_t stripBytes) {
  std::string strip(stripBytes, '\0');
  for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = char(i * 37 + 11);
  return CompressedTiff(w, h, samples, compression, strip);
}

/// A small progressive JPEG whose frame header is patched to claim w x h.
std::string ProgressiveJpeg(unsigned w, unsigned h) {
  std::vector<unsigned char> px(48 * 48 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = (unsigned char)(i * 7);
  Magick::Image image(48, 48, "RGB", Magick::CharPixel, px.data());
  image.magick("JPEG");
  image.interlaceType(Magick::PlaneInterlace);  // progressive
  Magick::Blob blob;
  image.write(&blob);
  std::string bytes(static_cast<const char*>(blob.data()), blob.length());
  const std::size_t sof = bytes.find("\xFF\xC2");
  if (sof == std::string::npos) return bytes;
  bytes[sof + 5] = char(h >> 8), bytes[sof + 6] = char(h & 255);
  bytes[sof + 7] = char(w >> 8), bytes[sof + 8] = char(w & 255);
  return bytes;
}

/// A valid picture made from pixels (no coder involved), written as an
/// 8-bit PNG: flat grey, or a ramp that does not compress to nothing.
Magick::Blob Picture(unsigned w, unsigned h, bool grey, bool ramp) {
  const unsigned channels = grey ? 1 : 3;
  std::vector<unsigned char> px(std::size_t(w) * h * channels, 128);
  if (ramp)
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = (unsigned char)((i / channels) % w * 251 / w + i % channels * 7);
  Magick::Image image(w, h, grey ? "I" : "RGB", Magick::CharPixel, px.data());
  px = {};
  image.depth(8);
  image.magick("PNG");
  image.defineValue("png", "bit-depth", "8");
  image.defineValue("png", "color-type", grey ? "0" : "2");
  Magick::Blob blob;
  image.write(&blob);
  return blob;
}

void FlatPicture(const fs::path& p, unsigned w, unsigned h, bool grey) {
  const Magick::Blob blob = Picture(w, h, grey, false);
  Write(p, std::string(static_cast<const char*>(blob.data()), blob.length()));
}

struct TResult {
  int status = -1;
  long peakKiB = 0;
  double seconds = 0;
  std::string message;
};

TResult RunCli(const std::vector<std::string>& args, const fs::path& errFile) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(errFile.c_str(), "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int raw = 0;
  struct rusage usage {};
  wait4(pid, &raw, 0, &usage);
  TResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                            start).count();
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (WIFSIGNALED(raw))
    r.message = std::string("killed by ") + strsignal(WTERMSIG(raw));
  r.peakKiB = usage.ru_maxrss;
  std::ifstream in(errFile);
  std::string first;
  std::getline(in, first);
  if (r.message.empty()) r.message = first;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own set-up: its resource limits let the library hold the pictures.
  imageio::InitializeImageLibrary();
  fs::path dir = fs::temp_directory_path() / "velmora-hostile-bench";
  bool skipValid = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--skip-valid") == 0)
      skipValid = true;
    else
      dir = argv[i];
  }
  fs::create_directories(dir);

  struct TCase {
    const char* what;
    std::string file;
    std::string maxMegapixels;
    bool small;  ///< under 1 MB: held to the 512 MB goal
  };
  std::vector<TCase> cases;
  Write(dir / "bomb.wbmp", Wbmp(14848, 14854));
  Write(dir / "bomb.tif", ShortTiff(65535, 3814) + std::string(16, '\x40'));
  Write(dir / "bomb.png", TruncatedPng(65535, 3814, 2));
  Write(dir / "bomb.jpg", ProgressiveJpeg(15000, 15000));
  Write(dir / "noisy-cut.png", NoisyCutPng(10000, 10000, 30));
  {
    // A valid 24-megapixel JPEG of noise rows, cut to its first 900 KB.
    Magick::Blob blob = Picture(6000, 4000, false, true);
    Magick::Image image(blob);
    image.magick("JPEG");
    image.quality(85);
    image.write(&blob);
    Write(dir / "cut.jpg",
          std::string(static_cast<const char*>(blob.data()),
                      std::min<std::size_t>(blob.length() / 2, 900'000)));
  }
  Write(dir / "ztxt-850mib.png", TextBombPng(850));
  Write(dir / "lzw.tif", JunkTiff(10000, 10000, 3, 5, 12'500));
  Write(dir / "deflate-grey.tif", JunkTiff(16000, 15600, 1, 8, 31'600));
  Write(dir / "packbits.tif", JunkTiff(10000, 10000, 3, 32773, 900'000));
  Write(dir / "interlaced-10000.png", BadFilterPng(10000, 10000, true));
  Write(dir / "interlaced-15000.png", BadFilterPng(15000, 15000, true));
  Write(dir / "filters-10000.png", BadFilterPng(10000, 10000, false));
  Write(dir / "interlaced.ico",
        IconWithPng(BadFilterPng(10000, 10000, true)));
  {
    // Long enough, but its data stops at a tenth; a text chunk makes up
    // the length.
    const unsigned side = 10000;
    Write(dir / "interlaced-short.png",
          Png(side, side, 2, true,
                Chunk("tEXt", "Comment\0" + std::string(300'000, 'x')) +
                    Chunk("IDAT", DeflateRepeated('\0', 30'000'000))));
  }
  Write(dir / "no-ihdr.png",
        std::string("\x89PNG\r\n\x1A\n", 8) +
            Chunk("IDAT", DeflateRepeated('\0', 100'000)) + Chunk("IEND", ""));
  for (const char* limit : {"100", "250"}) {
    cases.push_back({"PNG 97 x 61, zTXt of 850 MiB", "ztxt-850mib.png", limit,
                     true});
    cases.push_back({"LZW TIFF declaring 10000 x 10000", "lzw.tif", limit,
                     true});
    cases.push_back({"Deflate grey TIFF declaring 16000 x 15600",
                     "deflate-grey.tif", limit, true});
    cases.push_back({"PackBits TIFF declaring 10000 x 10000", "packbits.tif",
                     limit, true});
    cases.push_back({"interlaced PNG 10000 x 10000, bad rows",
                     "interlaced-10000.png", limit, true});
    cases.push_back({"interlaced PNG 15000 x 15000, bad rows",
                     "interlaced-15000.png", limit, true});
    cases.push_back({"PNG 10000 x 10000, bad rows", "filters-10000.png", limit,
                     true});
    cases.push_back({"icon holding the interlaced PNG", "interlaced.ico",
                     limit, true});
    cases.push_back({"interlaced PNG 10000 x 10000, data at a tenth",
                     "interlaced-short.png", limit, true});
    cases.push_back({"PNG without its header chunk", "no-ihdr.png", limit,
                     true});
    cases.push_back({"WBMP declaring 14848 x 14854", "bomb.wbmp", limit, true});
    cases.push_back({"TIFF declaring 65535 x 3814", "bomb.tif", limit, true});
    cases.push_back({"truncated PNG declaring 65535 x 3814", "bomb.png", limit,
                     true});
    cases.push_back({"progressive JPEG patched to 15000 x 15000", "bomb.jpg",
                     limit, true});
  }
  cases.push_back({"PNG 10000 x 10000 cut after 30 rows of noise",
                   "noisy-cut.png", "100", true});
  cases.push_back({"JPEG 6000 x 4000 cut short", "cut.jpg", "100", true});
  if (!skipValid) {
    std::fprintf(stderr, "making the valid pictures ...\n");
    FlatPicture(dir / "flat-100mp.png", 10000, 10000, false);
    FlatPicture(dir / "grey-16000x15600.png", 16000, 15600, true);
    cases.push_back({"valid flat RGB PNG 10000 x 10000", "flat-100mp.png",
                     "100", false});
    {
      // A picture that does not compress to nothing, cut off: its size is
      // within what the format's compression could hold, so only the
      // decoder finds the damage.
      const Magick::Blob blob = Picture(10000, 10000, false, true);
      const std::size_t keep = std::min<std::size_t>(blob.length() / 2, 900'000);
      Write(dir / "cut.png",
            std::string(static_cast<const char*>(blob.data()), keep));
      cases.push_back({"gradient PNG 10000 x 10000 cut short", "cut.png", "100",
                       keep < 1'000'000});
    }
    cases.push_back({"valid flat RGB PNG 10000 x 10000", "flat-100mp.png",
                     "60", false});
    cases.push_back({"valid grey PNG 16000 x 15600", "grey-16000x15600.png",
                     "100", false});
    cases.push_back({"valid grey PNG 16000 x 15600", "grey-16000x15600.png",
                     "250", false});
  }

  std::printf("%-44s %10s %6s %5s %10s %6s  %s\n", "file", "bytes", "limit",
              "exit", "peak MB", "s", "outcome");
  bool goalMet = true;
  for (const TCase& c : cases) {
    const fs::path file = dir / c.file;
    // The file as its own mask: a picture that loads then fails on the
    // mask's size or on saving, after the load has been measured.
    const TResult r = RunCli(
        {VELMORA_CLI, "inpaint", file.string(), "--mask", file.string(), "-o",
         (dir / "out.png").string(), "-q", "--max-megapixels", c.maxMegapixels},
        dir / "stderr.txt");
    const double peakMB = double(r.peakKiB) / 1024.0;
    const bool small = c.small && fs::file_size(file) < 1'000'000;
    // Read (0) or refused in words (1); anything else is a crash, a failed
    // start (127) or a command line the tool did not take (2): a miss
    // whatever the figures.
    const bool clean = r.status == 0 || r.status == 1;
    if (!clean || (small && (peakMB > 512 || r.seconds > 5))) goalMet = false;
    // The reason alone, after 'velmora-cli: Cannot load "path": '.
    std::string outcome = r.message;
    if (const std::size_t at = outcome.find("\": "); at != std::string::npos)
      outcome = outcome.substr(at + 3);
    if (outcome.size() > 100) outcome = outcome.substr(0, 100) + "...";
    std::printf("%-44s %10ju %6s %5d %10.0f %6.2f  %s%s\n", c.what,
                std::uintmax_t(fs::file_size(file)), c.maxMegapixels.c_str(),
                r.status, peakMB, r.seconds, clean ? "" : "FAILED: ",
                outcome.c_str());
  }
  std::printf("\nGoal: every file under 1 MB is refused or read within 5 s "
              "and 512 MB, and no run ends other than by reading or refusing "
              "its file: %s\n",
              goalMet ? "met" : "MISSED");
  return goalMet ? 0 : 1;
}
