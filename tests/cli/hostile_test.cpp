// Hostile files, paths and values given to velmora-cli: each row is one way
// a careless or crafted input used to hang the tool, replace a device, eat
// memory or end in a success that changed nothing.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "craftedfiles.h"
#include "imagefile.h"

namespace fs = std::filesystem;

namespace {

using namespace crafted;

// Size of the picture and the masks that SetUp writes; the hand-built r2-4 and r2-11 PNGs use it
// too.
constexpr int W = 64, H = 48;

// AddressSanitizer reserves terabytes of address space at start, so a
// program under it cannot run with a limit on its address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is the other way a compiler may report AddressSanitizer, for compilers that do not
// define __SANITIZE_ADDRESS__.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream truncates any existing file, and it is flushed and closed at the end of the
// statement.
void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process; SetUp runs again for each test, and all rows of a test share the
    // folder.
    dir_ = fs::temp_directory_path() /
           ("velmora-hostile-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Channel 0 ramps with x, channel 1 ramps with y, and channel 2 forms a checkerboard of 4 × 4
    // blocks of 0 and 200; the same picture is also saved as PPM for the PNM row.
    TDibBitmap picture(W, H, TPixelFormat::ie24RGB);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
        p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 5),
        p[2] = std::uint8_t((x / 4 + y / 4) % 2 * 200);
      }
    imageio::SaveImageFile(Path("picture.png"), picture);
    imageio::SaveImageFile(Path("picture.ppm"), picture);
    TDibBitmap mask(W, H, TPixelFormat::ie24RGB), all(W, H,
                                                      TPixelFormat::ie24RGB);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // mask.png selects a 15 × 15 square around the centre (32, 24): |x − 32| < 8 keeps columns
        // 25 to 39, and |y − 24| < 8 keeps rows 17 to 31.
        const bool in = std::abs(x - W / 2) < 8 && std::abs(y - H / 2) < 8;
        std::memset(mask.GetScanLine(y) + 3 * x, in ? 255 : 0, 3);
        // All but one pixel selected.
        std::memset(all.GetScanLine(y) + 3 * x, x + y > 0 ? 255 : 0, 3);
      }
    imageio::SaveImageFile(Path("mask.png"), mask);
    imageio::SaveImageFile(Path("nearly-all.png"), all);
    // Then every pixel of all, (0, 0) included, is set, and the bitmap is saved as all.png.
    for (int y = 0; y < H; ++y) std::memset(all.GetScanLine(y), 255, 3 * W);
    imageio::SaveImageFile(Path("all.png"), all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  std::string Inputs() const {
    return Path("picture.png") + " --mask " + Path("mask.png");
  }

  struct TRun {
    int status = -1;
    std::string out, err;
  };
  /// Runs the tool under a time limit, so that a hang fails the row
  /// instead of the whole suite.
  TRun Run(const std::string& args, const std::string& stdoutTo = "",
           const std::string& shellPrefix = "") const {
    // When stdoutTo is given, as with /dev/full, that output is not read back and out stays empty.
    const std::string out = stdoutTo.empty() ? Path("stdout.txt") : stdoutTo;
    // The prefix comes before timeout, so a ulimit set there applies to timeout and the tool; when
    // timeout ends a hung tool, it exits with its own status, which no row expects.
    const std::string cmd = shellPrefix + "timeout 120 " +
                            std::string(VELMORA_CLI) + " " + args + " -q >" +
                            out + " 2>" + Path("stderr.txt");
    const int raw = std::system(cmd.c_str());
    TRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (stdoutTo.empty()) r.out = ReadAll(out);
    r.err = ReadAll(Path("stderr.txt"));
    return r;
  }

  /// Every entry under the test's folder with its type, size and time of
  /// change, less the files the shell made for the tool's output.
  std::map<std::string, std::string> Listing() const {
    // lstat describes a link, FIFO or device node itself without opening it; the nanosecond
    // modification time makes a rewrite of the same size show up as a change.
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(e.path(), dir_).string();
      // The shell recreates these two files for every run, so they are left out.
      if (name == "stdout.txt" || name == "stderr.txt") continue;
      struct stat st {};
      lstat(e.path().c_str(), &st);
      all[name] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) +
                  " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec);
    }
    return all;
  }

  fs::path dir_;
};

TEST_F(Hostile, EachFindingIsRefusedWithOneLineOrMended) {
  const std::string out = " -o " + Path("out.png");
  // The sites the seeding places, then moved off the picture.
  const TRun seeded = Run("seed " + Inputs() + " --seed 1");
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  // Every "col" value is replaced: -40 lies left of the picture, and 18446744073709551611, above
  // 2^63, serves the row that must refuse it rather than wrap it.
  WriteAll(Path("offpicture.json"),
           std::regex_replace(seeded.out, std::regex("\"col\": [0-9]+"),
                              "\"col\": -40"));
  WriteAll(Path("wrapping.json"),
           std::regex_replace(seeded.out, std::regex("\"col\": [0-9]+"),
                              "\"col\": 18446744073709551611"));
  // 246 n's plus ".png" make a 250-byte name, below the 255 bytes Linux allows for one name.
  const std::string longName(246, 'n');
  // Every site's source moved onto its own target: nothing to copy. The
  // window's seeding has no pass that completes the fill (best match's ring
  // fill would fill the hole from its rim whatever the sites do).
  const TRun seededWindow = Run("seed " + Inputs() + " --window-defaults");
  ASSERT_EQ(seededWindow.status, 0) << seededWindow.err;
  // \s* accepts whatever spacing the seed command prints; $1 and $2 copy the target's col and row
  // into the source, and the rest of each site is kept.
  WriteAll(Path("standstill.json"),
           std::regex_replace(
               seededWindow.out,
               std::regex(R"("target": \{\s*"col": (\d+),\s*"row": (\d+)\s*\},\s*"source": \{\s*"col": \d+,\s*"row": \d+)"),
               R"("target": { "col": $1, "row": $2 }, "source": { "col": $1, "row": $2)"));

  // Rows expect status 2 for a refused option value and status 1 for a refused file, folder or
  // sites file.
  struct Row {
    const char* finding;
    std::function<void()> prepare;
    std::string args;
    int status;            ///< expected exit status
    /// In the one line on stderr; for a success, in what -v printed, or ""
    /// for a silent success.
    const char* message;
    std::function<void()> verify = {};  ///< more checks after the run
    std::string stdoutTo = {};
    /// The row is skipped when `prepare` could not make this file (mknod
    /// needs root).
    std::string needs = {};
    /// Shell commands before the tool's (a memory limit).
    std::string shellPrefix = {};
  };
  // Rows run in order in one folder, and some read files that an earlier row's prepare made: the
  // JPEG row reads cut.jpg, the later 97 × 61 rows read mask97.png, the icon row reads
  // filters.png, and r2-9 reads bomb.wbmp.
  const Row rows[] = {
      {"1 FIFO as the picture", [&] { mkfifo(Path("fifo.png").c_str(), 0600); },
       "inpaint " + Path("fifo.png") + " --mask " + Path("mask.png") + out, 1,
       "not a regular file"},
      {"1 FIFO as the mask", [&] { mkfifo(Path("fifo2.png").c_str(), 0600); },
       "inpaint " + Path("picture.png") + " --mask " + Path("fifo2.png") + out,
       1, "not a regular file"},
      {"1 device as the picture", {},
       "inpaint /dev/zero --mask " + Path("mask.png") + out, 1,
       "not a regular file"},
      {"2 FIFO as the sites", [&] { mkfifo(Path("sites").c_str(), 0600); },
       "inpaint " + Inputs() + out + " --sites " + Path("sites"), 1,
       "not a regular file"},
      {"2 /dev/zero as the sites", {},
       "inpaint " + Inputs() + out + " --sites /dev/zero", 1,
       "not a regular file"},
      {"2 sites file over 16 MiB",
       [&] { fs::resize_file((std::ofstream(Path("big.json")), Path("big.json")),
                             17u << 20); },
       "inpaint " + Inputs() + out + " --sites " + Path("big.json"), 1,
       "larger than 16 MiB"},
      {"3 FIFO as the output", [&] { mkfifo(Path("fifo.out").c_str(), 0600); },
       "inpaint " + Inputs() + " -o " + Path("fifo.out") + " --format png", 1,
       "not a regular file",
       [&] { EXPECT_TRUE(fs::is_fifo(Path("fifo.out"))); }},
      {"3 device node as the output (needs root for mknod)",
       [&] { mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)); },
       "inpaint " + Inputs() + " -o " + Path("null") + " --format png", 1,
       "not a regular file",
       [&] { EXPECT_TRUE(fs::is_character_file(Path("null"))); },
       "", "null"},
      {"3 folder as the output",
       [&] { fs::create_directory(Path("folder.png")); },
       "inpaint " + Inputs() + " -o " + Path("folder.png"), 1, "folder"},
      {"4 seed printing to a full disk", {}, "seed " + Inputs(), 1,
       "standard output", {}, "/dev/full"},
      {"5 a 250-byte output name", {},
       "inpaint " + Inputs() + " --seed 2 -o " + Path(longName + ".png"), 0, "",
       [&] {
         // The success row checks only that the file with the long name was written and holds some
         // bytes.
         EXPECT_GT(fs::file_size(Path(longName + ".png")), 0u);
       }},
      {"6 every hand-placed site rejected", {},
       "inpaint " + Inputs() + out + " --seed 1 --sites " +
           Path("offpicture.json"),
       1, "every hand-placed site was rejected"},
      {"7 a mask selecting the whole picture", {},
       "inpaint " + Path("picture.png") + " --mask " + Path("all.png") + out, 1,
       "whole picture"},
      {"7 a mask selecting all but one pixel", {},
       "inpaint " + Path("picture.png") + " --mask " + Path("nearly-all.png") +
           " --feather 0" + out,
       1, "only 1 pixel outside"},
      {"8 a 12-byte WBMP declaring 14848 x 14854",
       [&] {
         // Two zero bytes come first, then width and height at seven bits per byte, with the high
         // bit set on all but the last: 14848 = 116 × 128 + 0 and 14854 = 116 × 128 + 6. Six zero
         // bytes of pixels follow, 12 bytes in all, while 14848 × 14854 is 220.6 megapixels,
         // within --max-megapixels 250.
         WriteAll(Path("bomb.wbmp"),
                  std::string("\0\0", 2) + char(0x80 | (14848 >> 7)) +
                      char(14848 & 127) + char(0x80 | (14854 >> 7)) +
                      char(14854 & 127) + std::string(6, '\0'));
       },
       "inpaint " + Path("bomb.wbmp") + " --mask " + Path("mask.png") + out +
           " --max-megapixels 250",
       1, "too small for the 14848 x 14854 picture"},
      {"8 a short TIFF declaring 65535 x 3814",
       [&] { WriteAll(Path("bomb.tif"), ShortTiff(65535, 3814)); },
       "inpaint " + Path("bomb.tif") + " --mask " + Path("mask.png") + out +
           " --max-megapixels 250",
       1, "too small for the 65535 x 3814 picture"},
      {"8 a truncated PNG declaring 65535 x 3814",
       [&] { WriteAll(Path("bomb.png"), TruncatedPng(65535, 3814, 2)); },
       "inpaint " + Path("bomb.png") + " --mask " + Path("mask.png") + out +
           " --max-megapixels 250",
       1, "too small for the 65535 x 3814 picture"},
      {"8 a 16.4-megapixel PNG and JPEG cut in half",
       [&] {
         // 4100 × 4000 is 16.4 megapixels; the bytes vary with x, y and their product.
         TDibBitmap big(4100, 4000, TPixelFormat::ie24RGB);
         for (int y = 0; y < 4000; ++y) {
           std::uint8_t* p = big.GetScanLine(y);
           for (int x = 0; x < 3 * 4100; ++x)
             p[x] = std::uint8_t((x * 7) ^ (y * 13) ^ (x * y >> 5));
         }
         // Each file keeps only its first half; the next row reads cut.jpg without a prepare of
         // its own.
         for (const char* name : {"cut.png", "cut.jpg"}) {
           imageio::SaveImageFile(Path(name), big);
           const std::string whole = ReadAll(Path(name));
           WriteAll(Path(name), whole.substr(0, whole.size() / 2));
         }
       },
       "inpaint " + Path("cut.png") + " --mask " + Path("mask.png") + out, 1,
       "damaged or incomplete: it is cut short"},
      {"8 (the JPEG)", {},
       "inpaint " + Path("cut.jpg") + " --mask " + Path("mask.png") + out, 1,
       "damaged or incomplete: it is cut short"},
      {"8 the pixel limit is an option",
       [&] { WriteAll(Path("big.png"), TruncatedPng(12000, 10000, 2)); },
       "inpaint " + Path("big.png") + " --mask " + Path("mask.png") + out +
           " --max-megapixels 50",
       1, "50 megapixels"},
      {"9 --feather 010 is ten", {},
       "inpaint " + Inputs() + out + " --feather 010 --seed 1", 0, ""},
      {"9 --feather 0x10 refused", {}, "inpaint " + Inputs() + out +
           " --feather 0x10", 2, "decimal"},
      {"9 --seed '' refused", {}, "inpaint " + Inputs() + out + " --seed ''", 2,
       "not a whole number"},
      {"9 trailing comma in --rule refused", {},
       "inpaint " + Inputs() + out + " --rule OR,OR,OR,OR,O,OR,OR,OR,OR,", 2,
       "nine entries"},
      {"9 JSON coordinate above 2^63 refused, not wrapped", {},
       "inpaint " + Inputs() + out + " --seed 1 --sites " + Path("wrapping.json"),
       1, "out of range"},
      {"10 a PNM picture (its header is read without the leaking ping)", {},
       "inpaint " + Path("picture.ppm") + " --mask " + Path("mask.png") + out +
           " --seed 1",
       0, ""},
      {"11 a read-only target is refused and kept",
       [&] {
         // Write permission is removed for everyone; verify checks that the four bytes "keep"
         // survive the refusal.
         WriteAll(Path("ro.png"), "keep");
         fs::permissions(Path("ro.png"), fs::perms::owner_read |
                                             fs::perms::group_read |
                                             fs::perms::others_read);
       },
       "inpaint " + Inputs() + " -o " + Path("ro.png"), 1, "read-only",
       [&] { EXPECT_EQ(ReadAll(Path("ro.png")), "keep"); }},
      {"11 a replaced file keeps its permission bits",
       [&] {
         // Owner read and write only, 0600; verify checks that the replaced file keeps exactly
         // those bits and no longer holds "old".
         WriteAll(Path("private.png"), "old");
         fs::permissions(Path("private.png"),
                         fs::perms::owner_read | fs::perms::owner_write);
       },
       "inpaint " + Inputs() + " --seed 1 -o " + Path("private.png"), 0, "",
       [&] {
         EXPECT_EQ(fs::status(Path("private.png")).permissions(),
                   fs::perms::owner_read | fs::perms::owner_write);
         EXPECT_NE(ReadAll(Path("private.png")), "old");
       }},
      {"12 a grey PNG near the old limit is refused with the reason",
       [&] { WriteAll(Path("grey.png"), TruncatedPng(16000, 15600, 0)); },
       "inpaint " + Path("grey.png") + " --mask " + Path("mask.png") + out, 1,
       "16000 x 15600 pixels, more than this program reads"},

      // Second round.
      {"r2-1 a zTXt comment inflating to 200 MiB is left out, and said so "
       "without -v",
       [&] {
         // 200 MiB of 'a' deflated, placed after the keyword "Comment", its null separator and
         // compression method 0; the run must succeed and report the skipped text even under -q.
         const std::string text = DeflateRepeated('a', 200u << 20);
         WriteAll(Path("ztxt.png"),
                  Png(97, 61, 2, false,
                      Chunk("zTXt", std::string("Comment\0\0", 9) + text) +
                          Chunk("IDAT", Deflate(RawRows(97, 61)))));
         // mask97.png matches the 97 × 61 hand-built PNGs: bytes 60 to 89 of rows 20 to 29 are
         // pixels 20 to 29; the later iTXt, chunks and textlie rows reuse it.
         TDibBitmap mask(97, 61, TPixelFormat::ie24RGB);
         for (int y = 20; y < 30; ++y)
           std::memset(mask.GetScanLine(y) + 60, 255, 30);
         imageio::SaveImageFile(Path("mask97.png"), mask);
       },
       "inpaint " + Path("ztxt.png") + " --mask " + Path("mask97.png") + out +
           " --seed 1",
       0, "compressed text \"Comment\" left out (it inflates to more than 8 MiB)",
       [&] { EXPECT_TRUE(fs::exists(Path("out.png"))); }},
      {"r2-1 the same as compressed iTXt after the image data",
       [&] {
         const std::string text = DeflateRepeated('b', 100u << 20);
         // The 16-byte iTXt header: the keyword "Description" and its null, compression flag 1,
         // method 0, then an empty language tag and an empty translated keyword, each ended by a
         // null.
         WriteAll(Path("itxt.png"),
                  Png(97, 61, 2, false,
                      Chunk("IDAT", Deflate(RawRows(97, 61))) +
                          Chunk("iTXt", std::string("Description\0\1\0\0\0", 16) +
                                            text)));
       },
       "inpaint " + Path("itxt.png") + " --mask " + Path("mask97.png") + out +
           " --seed 1",
       0, "compressed text \"Description\" left out"},
      {"r3 a 400 KB PNG of 32,767 empty chunks of unknown kind is read "
       "(past 1,000 they are left out, and said so)",
       [&] {
         std::string chunks;
         // Each empty chunk is 12 bytes, so the file is about 393 KB; 1000 are kept, so the notice
         // counts 32767 − 1000 = 31767.
         for (int i = 0; i < 32767; ++i) chunks += Chunk("veLm", "");
         WriteAll(Path("chunks.png"),
                  Png(97, 61, 2, false,
                      chunks + Chunk("IDAT", Deflate(RawRows(97, 61)))));
       },
       "inpaint " + Path("chunks.png") + " --mask " + Path("mask97.png") + out +
           " --seed 1",
       0, "31767 chunks of unknown kind left out (more than 1000 in the file)"},
      {"r2-1 a text chunk declaring 1.6 GB in a 200-byte file is refused "
       "before any decoder takes memory for it",
       [&] {
         // 21 bytes: a 4-byte length, the type tEXt and a 13-byte body that holds a null, hence
         // the explicit size; the length field claims far more than the file holds, and no IDAT
         // follows.
         std::string lie("\x63\x68\x65\x0d" "tEXt" "Comment\0hello", 21);
         WriteAll(Path("textlie.png"), Png(12, 9, 2, false, lie));
       },
       "inpaint " + Path("textlie.png") + " --mask " + Path("mask97.png") + out,
       1, "its tEXt chunk runs past the end of the file"},
      {"r2-2 a 12.5 KB LZW TIFF declaring 10000 x 10000",
       [&] {
         // 5 is the TIFF compression code for LZW; 12,500 bytes of data stand for 10000 × 10000
         // pixels.
         WriteAll(Path("lzw.tif"),
                  CompressedTiff(10000, 10000, 3, 5, std::string(12500, '\x80')));
       },
       "inpaint " + Path("lzw.tif") + " --mask " + Path("mask.png") + out, 1,
       "too small for the 10000 x 10000 picture"},
      {"r2-2 a 31 KB Deflate grey TIFF declaring 16000 x 15600 at 250 MP",
       [&] {
         // 16000 × 15600 is 249.6 megapixels, just under the 250 allowed, so the tool must report
         // the missing data rather than the size; the Deflate stream of zeros is cut to 31,000
         // bytes.
         WriteAll(Path("zip.tif"),
                  CompressedTiff(16000, 15600, 1, 8,
                                 DeflateRepeated('\0', 16000u * 15600u).substr(0, 31000)));
       },
       "inpaint " + Path("zip.tif") + " --mask " + Path("mask.png") + out +
           " --max-megapixels 250",
       1, "too small for the 16000 x 15600 picture"},
      {"r2-2 a PackBits TIFF whose strip is small and the rest padding",
       [&] {
         // 32773 is the TIFF compression code for PackBits.
         WriteAll(Path("packbits.tif"),
                  CompressedTiff(6000, 4000, 3, 32773, std::string(2000, '\x81'),
                                 900'000));
       },
       "inpaint " + Path("packbits.tif") + " --mask " + Path("mask.png") + out,
       1, "too small for the 6000 x 4000 picture"},
      {"r2-3 an interlaced PNG long enough whose data ends at a tenth",
       [&] {
         // 7,500,000 zero bytes are a tenth of the 75,000,000 bytes of pixels in a 5000 × 5000 RGB
         // picture; the text chunk adds 80,000 bytes to the file's length.
         WriteAll(Path("interlaced.png"),
                  Png(5000, 5000, 2, true,
                      Chunk("tEXt", "Comment\0" + std::string(80'000, 'x')) +
                          Chunk("IDAT", DeflateRepeated('\0', 7'500'000))));
       },
       "inpaint " + Path("interlaced.png") + " --mask " + Path("mask.png") + out,
       1, "damaged or incomplete: it is cut short"},
      {"r2-3 an interlaced PNG whose rows have no valid filter byte",
       [&] {
         // Every byte is 7, filter bytes included; the interlaced stream is longer than the plain
         // one because each row of the seven passes starts with its own filter byte.
         WriteAll(Path("filters.png"),
                  Png(5000, 5000, 2, true,
                      Chunk("tEXt", "Comment\0" + std::string(20'000, 'x')) +
                          Chunk("IDAT", DeflateRepeated('\x07', 75'020'000))));
       },
       "inpaint " + Path("filters.png") + " --mask " + Path("mask.png") + out,
       1, "unknown filter type"},
      {"r2-3 the same in plain row order", [&] {
         // In plain order each of the 5000 rows is one filter byte and 15,000 pixel bytes: 5000 ×
         // 15,001 = 75,005,000 bytes, all 7, which is none of PNG's filter types 0 to 4.
         WriteAll(Path("filters2.png"),
                  Png(5000, 5000, 2, false,
                      Chunk("tEXt", "Comment\0" + std::string(20'000, 'x')) +
                          Chunk("IDAT", DeflateRepeated('\x07', 75'005'000))));
       },
       "inpaint " + Path("filters2.png") + " --mask " + Path("mask.png") + out,
       1, "unknown filter type"},
      {"r2-3 the interlaced PNG inside an icon",
       [&] { WriteAll(Path("icon.ico"), IconWithPng(ReadAll(Path("filters.png")))); },
       "inpaint " + Path("icon.ico") + " --mask " + Path("mask.png") + out, 1,
       "unknown filter type"},
      {"r2-4 a PNG whose stream lacks its end, one data byte flipped",
       [&] {
         // Stored blocks: the flipped byte is a pixel's, the stream valid
         // up to where it stops.
         std::string data = Deflate(RawRows(W, H), false, 0);
         data[data.size() / 2] = char(data[data.size() / 2] ^ 0x10);
         // Only the file's name is required in the error, not any particular reason.
         WriteAll(Path("noend.png"), Png(W, H, 2, false, Chunk("IDAT", data)));
       },
       "inpaint " + Path("noend.png") + " --mask " + Path("mask.png") + out, 1,
       "noend.png"},
      {"r2-4 a second header chunk after the image data",
       [&] {
         const std::string png =
             Png(W, H, 2, false, Chunk("IDAT", Deflate(RawRows(W, H))));
         // IEND, the last chunk, is 12 bytes with no data, so iend is its start; bytes 8 to 32 are
         // the IHDR chunk after the 8-byte signature (4 + 4 + 13 + 4 = 25), and a copy of it goes
         // in just before IEND.
         const std::size_t iend = png.size() - 12;
         WriteAll(Path("ihdr2.png"),
                  png.substr(0, iend) + png.substr(8, 25) + png.substr(iend));
       },
       "inpaint " + Path("ihdr2.png") + " --mask " + Path("mask.png") + out, 1,
       "second header chunk"},
      {"r2-6 sites that can fill nothing are a failure", {},
       "inpaint " + Inputs() + out + " --seed 1 --window-defaults --sites " +
           Path("standstill.json"),
       1, "the sites filled nothing"},
      {"r2-7 --jobs is decimal only", {},
       "inpaint " + Path("picture.png") + " " + Path("picture.ppm") +
           " --mask " + Path("mask.png") + " -o " + Path("outdir") +
           " --jobs 0x3",
       2, "not a whole number in decimal"},
      {"r2-9 a missing output folder is found before the picture is read",
       {},
       "inpaint " + Path("bomb.wbmp") + " --mask " + Path("mask.png") +
           " -o " + Path("nowhere/x.png"),
       1, "nowhere does not exist"},
      {"r2-11 a damaged PNG says what is damaged, not only that nothing "
       "was loaded",
       [&] {
         std::string png =
             Png(W, H, 2, false, Chunk("IDAT", Deflate(RawRows(W, H))));
         // The last 12 bytes are IEND, so size − 13 is the final byte of the IDAT chunk's CRC.
         png[png.size() - 13] = char(png[png.size() - 13] ^ 1);  // its CRC
         WriteAll(Path("badcrc.png"), png);
       },
       "inpaint " + Path("badcrc.png") + " --mask " + Path("mask.png") + out, 1,
       "its IDAT chunk has a wrong checksum"},
      {"r2-11 a header declaring an unknown interlace method",
       [&] {
         std::string png =
             Png(W, H, 2, false, Chunk("IDAT", Deflate(RawRows(W, H))));
         // Byte 28 is IHDR's interlace method: the signature and IHDR's length and type fill bytes
         // 0 to 15, width fills 16 to 19, height 20 to 23, then depth, colour type, compression,
         // filter and interlace sit at 24 to 28.
         png[28] = 7;
         // The CRC covers the type and data, bytes 12 to 28, 17 in all, and replaces bytes 29 to
         // 32, so the interlace method is the only thing wrong in the file.
         const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
         WriteAll(Path("interlace7.png"), png.substr(0, 29) + Be32(std::uint32_t(crc)) + png.substr(33));
       },
       "inpaint " + Path("interlace7.png") + " --mask " + Path("mask.png") + out,
       1, "unknown interlace method (7)"},
      {"r2-11 running out of memory is said in words",
       [&] {
         // 6000 × 5000 is 30 megapixels; under ulimit -v 400000, counted in KiB, the tool has
         // about 400 MB of address space for it.
         TDibBitmap big(6000, 5000, TPixelFormat::ie24RGB);
         for (int y = 0; y < 5000; ++y)
           for (int x = 0; x < 3 * 6000; ++x)
             big.GetScanLine(y)[x] = std::uint8_t(x * 7);
         imageio::SaveImageFile(Path("big.png"), big);
         // The same bitmap becomes the mask: byte x belongs to column x / 3, so columns 2901 to
         // 3099 are selected.
         for (int y = 0; y < 5000; ++y)
           for (int x = 0; x < 3 * 6000; ++x)
             big.GetScanLine(y)[x] = std::abs(x / 3 - 3000) < 100 ? 255 : 0;
         imageio::SaveImageFile(Path("bigmask.png"), big);
       },
       "inpaint " + Path("big.png") + " --mask " + Path("bigmask.png") + out,
       1, "big.png: there is not enough memory to finish", {}, {}, {},
       "ulimit -v 400000; "},
      {"r2-11 a PNG without its header chunk names no absurd size",
       [&] {
         // The PNG signature, then IDAT and IEND with no IHDR, so no width or height is declared.
         WriteAll(Path("noihdr.png"),
                  std::string("\x89PNG\r\n\x1A\n", 8) +
                      Chunk("IDAT", Deflate(RawRows(W, H))) + Chunk("IEND", ""));
       },
       "inpaint " + Path("noihdr.png") + " --mask " + Path("mask.png") + out, 1,
       "no header chunk (IHDR)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.finding);
    // A result left by an earlier row is removed, so each row's verify and listing see only its
    // own run.
    fs::remove(Path("out.png"));
    // Checked before prepare, so a skipped row's large files are never written.
    if (!row.shellPrefix.empty() && kAddressSanitizer) {
      std::printf("skipped (no memory limit under AddressSanitizer): %s\n",
                  row.finding);
      continue;
    }
    if (row.prepare) row.prepare();
    // mknod fails without root and leaves no file; the row is then skipped rather than failed.
    if (!row.needs.empty() && !fs::exists(Path(row.needs))) {
      std::printf("skipped (could not be prepared): %s\n", row.finding);
      continue;
    }
    // Taken after prepare, so the row's own files count as already there.
    const std::map<std::string, std::string> before = Listing();
    const TRun r = Run(row.args, row.stdoutTo, row.shellPrefix);
    EXPECT_EQ(r.status, row.status) << r.err;
    // With -q, a silent success must print nothing; a success with a message only needs that
    // message on stderr; a failure must state it in exactly one line.
    if (row.status == 0 && *row.message == '\0') {
      EXPECT_TRUE(r.err.empty()) << r.err;
    } else if (row.status == 0) {
      EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      // Whatever the row names as its result (out.png, a folder, a file
      // in a missing folder), a failure writes nothing anywhere.
      const std::map<std::string, std::string> after = Listing();
      // A new entry, or one whose mode, size or modification time changed, counts as written;
      // entries that vanished are not checked.
      for (const auto& [name, what] : after) {
        const auto was = before.find(name);
        EXPECT_TRUE(was != before.end() && was->second == what)
            << "written despite failing: " << name;
      }
    }
    if (row.verify) row.verify();
  }
}

}  // namespace

namespace {

// A signal in the middle of a save leaves no temporary file: the save's
// temporary file is watched for, and the signal sent the moment it exists.
TEST_F(Hostile, NoTemporaryFileSurvivesASignalDuringASave) {
  // 3000 × 2000 is 6 megapixels; the mask is the 11 × 11 square of columns 1495 to 1505 and rows
  // 995 to 1005.
  constexpr int BW = 3000, BH = 2000;
  TDibBitmap picture(BW, BH, TPixelFormat::ie24RGB), mask(BW, BH, TPixelFormat::ie24RGB);
  for (int y = 0; y < BH; ++y)
    for (int x = 0; x < BW; ++x) {
      std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
      p[0] = std::uint8_t(x ^ y), p[1] = std::uint8_t(x + 2 * y), p[2] = std::uint8_t(y);
      std::memset(mask.GetScanLine(y) + 3 * x,
                  std::abs(x - 1500) < 6 && std::abs(y - 1000) < 6 ? 255 : 0, 3);
    }
  imageio::SaveImageFile(Path("large.png"), picture);
  imageio::SaveImageFile(Path("largemask.png"), mask);
  // The save goes into its own empty folder, so the first name created there is the save's.
  fs::create_directories(dir_ / "saves");

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // A private file is replaced: the save's temporary file is as private
    // from the moment it exists, and the file is kept if the save stops.
    const std::string target = Path("saves/result.bmp");
    // Each signal reuses the target, reset to "old" with mode 0600.
    WriteAll(target, "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // IN_CLOEXEC keeps the watch descriptor out of the tool started below; IN_CREATE reports each
    // name created in saves.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir_ / "saves").c_str(), IN_CREATE), 0);
    // execl runs the tool without a shell or timeout, so pid is the tool itself and the signal
    // reaches it directly.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(VELMORA_CLI, VELMORA_CLI, "inpaint", Path("large.png").c_str(),
            "--mask", Path("largemask.png").c_str(), "-o", target.c_str(),
            "--seed", "1", "-q", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit leaves the parent's buffers and atexit handlers
      // untouched in the child.
      _exit(127);
    }
    // The first name created in the folder is the save's temporary file.
    // Waited for in slices, so that a tool that ends (or fails) before it
    // saves ends the wait too, and a hang is bounded.
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    int status = 0;
    bool ended = false;
    // 1200 slices of 100 ms bound the wait at 120 seconds, as timeout does in Run; the loop stops
    // at the first read event or when waitpid reaps a tool that has ended.
    for (int slice = 0; slice < 1200 && got <= 0 && !ended; ++slice) {
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 100) > 0) {
        got = read(watch, buffer, sizeof buffer);
      } else if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
      }
    }
    // Only the first event is read: its name is the first file created in the folder.
    const auto* event = reinterpret_cast<const inotify_event*>(buffer);
    struct stat created {};
    // The stat runs at once, while the tool is still working, to catch the temporary file's mode
    // before it is renamed or removed.
    const bool seen =
        got > 0 && stat((dir_ / "saves" / event->name).c_str(), &created) == 0;
    // A tool that has already been reaped is not signalled; otherwise the signal is sent and
    // waitpid collects how the tool ended.
    if (!ended) {
      kill(pid, signal);
      waitpid(pid, &status, 0);
    }
    // Closed before the ASSERTs, which leave the test on failure.
    close(watch);
    ASSERT_FALSE(ended) << "the tool ended before it saved";
    ASSERT_GT(got, 0) << "no file was created in the folder";
    ASSERT_TRUE(seen) << event->name << " was gone before it was looked at";
    EXPECT_EQ(created.st_mode & 0777, 0600u) << event->name;
    EXPECT_NE(std::string(event->name).find(".tmp"), std::string::npos)
        << event->name;
    // The wait status must show that the tool was ended by this very signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    // No name containing .tmp may remain, and the target must still hold "old".
    for (const auto& entry : fs::directory_iterator(dir_ / "saves"))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
          << "left behind: " << entry.path();
    EXPECT_EQ(ReadAll(target), "old");
  }
}

}  // namespace
