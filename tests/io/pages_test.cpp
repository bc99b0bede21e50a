// Files of several pages or frames: only the first is edited, which the
// load says; a TIFF saved as TIFF keeps its other pages as they were, and
// every other save says what it dropped.
#include <cstring>

#include "formatsniff.h"
#include "iotestutil.h"
#include "master.h"

namespace iotest {
namespace {

/// A flat page of the given size and 16-bit colour, its lowest bits set
/// so that an 8-bit round trip would show.
Magick::Image FlatPage(int width, int height, std::uint16_t r, std::uint16_t g,
                       std::uint16_t b, int depth) {
  std::vector<std::uint16_t> samples;
  for (int i = 0; i < width * height; ++i)
    samples.insert(samples.end(), {r, std::uint16_t(g + i % 3), b});
  Magick::Image page;
  page.read(std::size_t(width), std::size_t(height), "RGB", Magick::ShortPixel,
            samples.data());
  page.depth(std::size_t(depth));
  page.animationDelay(10);
  return page;
}

/// Three pages of different colours, sizes and depths.
std::vector<Magick::Image> ThreePages() {
  return {FlatPage(24, 16, 60000, 1000, 1000, 8),
          FlatPage(20, 12, 1000, 50001, 2000, 16),
          FlatPage(9, 7, 300, 400, 65000, 8)};
}

std::string WriteList(std::vector<Magick::Image> pages,
                      const std::string& coder, const std::string& path) {
  for (Magick::Image& page : pages) page.magick(coder);
  Magick::Blob blob;
  Magick::writeImages(pages.begin(), pages.end(), &blob, true);
  std::string bytes(static_cast<const char*>(blob.data()), blob.length());
  WriteBytes(path, bytes);
  return bytes;
}

std::vector<Magick::Image> ReadList(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  std::vector<Magick::Image> pages;
  Magick::readImages(&pages, Magick::Blob(bytes.data(), bytes.size()));
  return pages;
}

/// Every sample of a page at the library's full precision.
std::vector<std::uint16_t> Samples(const Magick::Image& page) {
  std::vector<std::uint16_t> out(page.columns() * page.rows() * 3);
  const_cast<Magick::Image&>(page).write(0, 0, page.columns(), page.rows(),
                                         "RGB", Magick::ShortPixel, out.data());
  return out;
}

bool Says(const std::vector<std::string>& notes, const std::string& fragment) {
  for (const std::string& note : notes)
    if (note.find(fragment) != std::string::npos) return true;
  return false;
}

class Pages : public ScratchTest {
 protected:
  /// Loads `path`, paints a block, saves it to `target` with the master.
  std::vector<std::string> EditAndSave(const std::string& path,
                                       const std::string& target,
                                       imageio::TLoadedImage* loadedOut = nullptr) {
    imageio::TLoadedImage loaded = imageio::LoadImageFile(path);
    TDibBitmap edited = loaded.bitmap;
    for (int y = 2; y < 6; ++y)
      std::fill_n(edited.GetScanLine(y) + 3 * 2, 3 * 4, std::uint8_t(7));
    std::vector<std::string> notes;
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    options.notes = &notes;
    imageio::SaveImageFile(target, edited, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    if (loadedOut) *loadedOut = std::move(loaded);
    return notes;
  }
};

TEST_F(Pages, TiffSavedAsTiffKeepsItsOtherPagesAsTheyWere) {
  const std::vector<Magick::Image> original = ThreePages();
  const std::string file = Path("three.tif");
  WriteList(original, "TIFF", file);
  // Saved elsewhere and in place: both keep every page.
  for (const std::string& target : {Path("saved.tif"), file}) {
    SCOPED_TRACE(target);
    const std::vector<Magick::Image> before = ReadList(file);
    imageio::TLoadedImage loaded;
    const std::vector<std::string> notes = EditAndSave(file, target, &loaded);
    EXPECT_TRUE(HasNote(loaded, "only the first of 3 pages is edited"));
    EXPECT_FALSE(Says(notes, "dropped")) << (notes.empty() ? "" : notes[0]);
    const std::vector<Magick::Image> saved = ReadList(target);
    ASSERT_EQ(saved.size(), 3u);
    // The edited page first, edited; the others bit for bit, in order.
    const imageio::TLoadedImage first = imageio::LoadImageFile(target);
    EXPECT_EQ(PixelAt(first.bitmap, 3, 3), (std::vector<int>{7, 7, 7}));
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(saved[i].columns(), before[i].columns());
      EXPECT_EQ(saved[i].rows(), before[i].rows());
      EXPECT_EQ(saved[i].depth(), before[i].depth());
      EXPECT_TRUE(Samples(saved[i]) == Samples(before[i])) << "page " << i + 1;
    }
  }
}

TEST_F(Pages, WhatASaveCannotKeepIsSaid) {
  struct TCase {
    const char* name;
    const char* coder;    // how the sample is written
    const char* file;     // its name
    const char* loadNote;
    const char* saveAs;
    const char* saveNote;
  };
  const TCase cases[] = {
      {"TIFF as PNG", "TIFF", "a.tif", "only the first of 3 pages is edited",
       "a.png", "the other 2 pages dropped: PNG keeps one"},
      {"TIFF as JPEG", "TIFF", "b.tif", "only the first of 3 pages is edited",
       "b.jpg", "the other 2 pages dropped: JPEG keeps one"},
      {"animated GIF as PNG", "GIF", "c.gif",
       "only the first of 3 frames is edited", "c.png",
       "2 frames of the animation dropped"},
      {"animated WebP", "WEBP", "e.webp", "only the first of 3 frames is edited",
       "e.png", "2 frames of the animation dropped"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteList(ThreePages(), c.coder, Path(c.file));
    imageio::TLoadedImage loaded;
    const std::vector<std::string> notes =
        EditAndSave(Path(c.file), Path(c.saveAs), &loaded);
    EXPECT_TRUE(HasNote(loaded, c.loadNote));
    EXPECT_TRUE(Says(notes, c.saveNote));
  }
}

// An animation saved in its own format, elsewhere and in place, keeps its
// other frames as they were, and how long each shows.
TEST_F(Pages, AnAnimationKeepsItsFrames) {
  struct TCase {
    const char* coder;
    const char* file;
    const char* target;
  };
  for (const TCase& c : {TCase{"GIF", "a.gif", "b.gif"},
                         TCase{"GIF", "c.gif", "c.gif"},
                         TCase{"WEBP", "d.webp", "e.webp"}}) {
    SCOPED_TRACE(c.target);
    std::vector<Magick::Image> pages = ThreePages();
    for (Magick::Image& page : pages) page.defineValue("webp", "lossless", "true");
    WriteList(pages, c.coder, Path(c.file));
    const std::vector<Magick::Image> before = ReadList(Path(c.file));
    ASSERT_EQ(before.size(), 3u);
    const std::vector<std::string> notes = EditAndSave(Path(c.file), Path(c.target));
    EXPECT_FALSE(Says(notes, "dropped")) << notes.front();
    const std::vector<Magick::Image> saved = ReadList(Path(c.target));
    ASSERT_EQ(saved.size(), 3u);
    // The edit reaches the first frame; a GIF's is set to the nearest of
    // its frame's colours (one: the library made the page's three one).
    if (std::string(c.coder) == "GIF") {
      EXPECT_TRUE(Says(notes, "16 pixels of the fill set to the nearest of the "
                              "file's 1 colour"))
          << ::testing::PrintToString(notes);
    } else {
      const imageio::TLoadedImage first = imageio::LoadImageFile(Path(c.target));
      EXPECT_EQ(PixelAt(first.bitmap, 3, 3), (std::vector<int>{7, 7, 7}));
    }
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(saved[i].animationDelay(), before[i].animationDelay());
      if (i == 0) continue;
      EXPECT_EQ(saved[i].columns(), before[i].columns());
      EXPECT_TRUE(Samples(saved[i]) == Samples(before[i])) << "frame " << i + 1;
    }
  }
}

TEST_F(Pages, ALosslessAnimationStaysLossless) {
  std::vector<Magick::Image> pages = ThreePages();
  for (Magick::Image& page : pages) page.defineValue("webp", "lossless", "true");
  const std::string bytes = WriteList(pages, "WEBP", Path("a.webp"));
  ASSERT_NE(bytes.find("VP8L"), std::string::npos);
  const std::vector<std::string> notes = EditAndSave(Path("a.webp"), Path("b.webp"));
  EXPECT_FALSE(Says(notes, "lossy")) << notes.front();
  EXPECT_NE(ReadBytes(Path("b.webp")).find("VP8L"), std::string::npos);
}

TEST_F(Pages, ASinglePictureSaysNothing) {
  for (const char* coder : {"TIFF", "GIF", "WEBP", "PNG"}) {
    SCOPED_TRACE(coder);
    const std::string file = Path(std::string("one.") + coder);
    WriteMagick(ThreePages()[0], coder, file);
    imageio::TLoadedImage loaded;
    const std::vector<std::string> notes =
        EditAndSave(file, Path(std::string("out.") + coder), &loaded);
    EXPECT_FALSE(HasNote(loaded, "first of"));
    EXPECT_FALSE(Says(notes, "dropped"));
  }
}

TEST(FrameCount, HostileChainsEndAndCountWhatTheyHold) {
  using namespace std::string_literals;
  // A classic little-endian TIFF header and directories of one entry, each
  // pointing at the next.
  auto tiff = [](std::vector<std::uint32_t> next) {
    std::string b = "II*\0"s + "\x08\0\0\0"s;
    for (std::size_t i = 0; i < next.size(); ++i) {
      b += "\x01\0"s + std::string(12, '\0');  // one empty entry
      for (int k = 0; k < 4; ++k) b += char(next[i] >> (8 * k) & 0xFF);
    }
    return b;
  };
  // Each directory takes 18 bytes: 8, 26, 44, ...
  struct TCase {
    const char* name;
    std::string bytes;
    std::string coder;
    unsigned long long count;
  };
  const TCase cases[] = {
      {"three directories", tiff({26, 44, 0}), "TIFF", 3},
      {"a directory pointing at itself", tiff({8}), "TIFF", 1},
      {"a loop of two", tiff({26, 8}), "TIFF", 2},
      {"a pointer past the end", tiff({26, 4000000}), "TIFF", 2},
      {"a GIF cut inside its image data",
       "GIF89a\x02\0\x02\0\0\0\0"s + "\x2C\0\0\0\0\x02\0\x02\0\0\x02\x05"s,
       "GIF", 1},
      {"a PNG claiming four billion frames",
       "\x89PNG\r\n\x1A\n"s + "\0\0\0\x08"s + "acTL" + "\xFF\xFF\xFF\xFF\0\0\0\0"s +
           "\0\0\0\0"s,
       "PNG", imageio::detail::kMaxCountedFrames},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageio::detail::CountFrames(c.bytes, c.coder).count, c.count);
  }
}

}  // namespace
}  // namespace iotest
