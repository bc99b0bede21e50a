/*
 * Tests the imageio load and save functions against real files in each test's scratch folder:
 * every save format round-trips, the format follows the extension, loading converts odd files to
 * 24-bit colour and records a note, and files that are damaged or not raster images are refused
 * with the path and a reason. Further tests hold a failed save to leaving the old file and no
 * temporary file behind, saving through a symbolic link, and whole and partial selection masks.
 * `Path` places names in the scratch folder. `Listing` is compared before and after saves to catch
 * leftover files.
 */
#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "iotestutil.h"

namespace {

using imageio::TSaveFormat;
using namespace iotest;

class ImageFile : public ScratchTest {};

// Chooses which helper picture `Make` builds, so each format gets content it can hold exactly: few
// colours for GIF, grey for PGM, two levels for PBM.
enum class Content { Rich, FewColours, Grey, Bilevel };

struct SaveCase {
  TSaveFormat format;  // Auto: chosen from the name
  const char* name;
  Content content;
  int maxDifference;   // 0 for lossless
  // An empty prefix makes the comparison of an empty substring always pass, so TIFF and TGA rows
  // check no signature.
  std::string prefix;  // first bytes of the written file
  const char* readAs;  // the decoder that reads it back
  const char* note;    // a conversion note expected on loading, or ""
};

// A width of 37 gives 37 x 3 = 111 bytes of pixels per row, not a multiple of four.
TDibBitmap Make(Content content) {
  // Odd sizes: every row needs padding in the bitmap.
  switch (content) {
    case Content::Rich:
      return RichPicture(37, 23);
    case Content::FewColours:
      return FewColoursPicture(37, 23);
    case Content::Grey:
      return GreyPicture(37, 23);
    case Content::Bilevel:
      return BilevelPicture(37, 23);
  }
  // Reached only by a value outside the four enumerators, and then yields a default bitmap.
  return {};
}

TEST_F(ImageFile, EverySaveFormatRoundTrips) {
  using namespace std::string_literals;
  // The `s` suffix keeps embedded NULs: as plain `const char*`, "\0\0\0" would become an empty
  // prefix and the JP2 one would be cut at its first NUL.
  const SaveCase cases[] = {
      {TSaveFormat::Auto, "a.jpg", Content::Rich, 40, "\xFF\xD8\xFF", "JPEG",
       ""},
      {TSaveFormat::Auto, "a.gif", Content::FewColours, 0, "GIF8", "GIF", ""},
      {TSaveFormat::Auto, "a.tif", Content::Rich, 0, "", "TIFF", ""},
      {TSaveFormat::Auto, "a.pcx", Content::Rich, 0, "\x0A", "PCX", ""},
      {TSaveFormat::Auto, "a.png", Content::Rich, 0, "\x89PNG", "PNG", ""},
      // Windows 3 header (40 bytes) by extension, OS/2 1.x (12) on request.
      {TSaveFormat::Auto, "a.bmp", Content::Rich, 0, "BM", "BMP", ""},
      {TSaveFormat::Os2Bmp, "b.bmp", Content::Rich, 0, "BM", "BMP", ""},
      {TSaveFormat::Auto, "a.tga", Content::Rich, 0, "", "TGA", ""},
      {TSaveFormat::Auto, "a.pxm", Content::Rich, 0, "P6", "PNM", ""},
      {TSaveFormat::Auto, "a.ppm", Content::Rich, 0, "P6", "PNM", ""},
      {TSaveFormat::Auto, "a.pgm", Content::Grey, 0, "P5", "PNM", "grey"},
      {TSaveFormat::Auto, "a.pbm", Content::Bilevel, 0, "P4", "PNM", "grey"},
      {TSaveFormat::Auto, "a.jp2", Content::Rich, 0, "\0\0\0\x0CjP  "s, "JP2",
       ""},
      {TSaveFormat::Auto, "a.j2k", Content::Rich, 0, "\xFF\x4F\xFF\x51", "J2K",
       ""},
      {TSaveFormat::Auto, "a.dcx", Content::Rich, 0, "\xB1\x68\xDE\x3A", "DCX",
       ""},
      // Lossy at quality 92 unless asked otherwise.
      {TSaveFormat::Auto, "a.webp", Content::Rich, 80, "RIFF", "WEBP", ""},
      // Lossy, with colour at half resolution: the sharp edges of the
      // small picture differ most.
      {TSaveFormat::Auto, "a.heic", Content::Rich, 140, "\0\0\0"s, "HEIC", ""},
      {TSaveFormat::Auto, "a.avif", Content::Rich, 140, "\0\0\0"s, "AVIF", ""},
  };
  // One row per type the save dialog offers, so a newly added save format fails here until it gets
  // a row.
  ASSERT_EQ(std::size(cases), imageio::SaveFileTypes().size());
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TDibBitmap picture = Make(c.content);
    // The explicit format lets the OS/2 row write ".bmp" with the 12-byte header that the name
    // alone would not choose.
    imageio::SaveImageFile(Path(c.name), picture, nullptr, c.format);
    const std::string bytes = ReadBytes(Path(c.name));
    EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix);
    // Byte 14 follows the 14-byte file header and is the low byte of the info header's size: 12
    // for OS/2 1.x, 40 for Windows 3.
    if (c.prefix == "BM") {
      EXPECT_EQ(int(std::uint8_t(bytes[14])),
                c.format == TSaveFormat::Os2Bmp ? 12 : 40);
    }

    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path(c.name));
    EXPECT_EQ(loaded.format, c.readAs);
    EXPECT_EQ(loaded.bitmap.GetPixelFormat(), TPixelFormat::ie24RGB);
    // A negative result is read as a size mismatch, hence the message.
    const int difference = MaxDifference(loaded.bitmap, picture);
    EXPECT_GE(difference, 0) << "size changed";
    EXPECT_LE(difference, c.maxDifference);
    // E.g. the JPEG row allows 40 at worst and requires a mean below 2.0.
    if (c.maxDifference > 0) {
      // On average a twentieth of the worst allowed.
      EXPECT_LT(MeanDifference(loaded.bitmap, picture), c.maxDifference / 20.0);
    }
    // Grey and bilevel PNM files are expected to report "grey" on loading, and every other row to
    // report nothing. The streamed `front()` is only evaluated when the check fails, that is when
    // the list is non-empty.
    if (*c.note)
      EXPECT_TRUE(HasNote(loaded, c.note));
    else
      EXPECT_TRUE(loaded.conversions.empty()) << loaded.conversions.front();
  }
  // Each case leaves exactly its own file, so any extra entry is a temporary file left by a save.
  EXPECT_EQ(Listing().size(), std::size(cases)) << "temporary files left";
}

TEST_F(ImageFile, SaveFormatFollowsTheExtension) {
  // Covers upper-case extensions, a folder name containing a dot, and ".HEIF" mapping to the HEIC
  // format.
  const std::pair<const char*, TSaveFormat> known[] = {
      {"x.JPG", TSaveFormat::Jpeg},         {"x.jpeg", TSaveFormat::Jpeg},
      {"dir.v2/x.tiff", TSaveFormat::Tiff}, {"x.bmp", TSaveFormat::Bmp},
      {"x.pxm", TSaveFormat::Pxm},          {"x.J2K", TSaveFormat::J2k},
      {"x.HEIF", TSaveFormat::Heic},        {"x.avif", TSaveFormat::Avif},
  };
  for (const auto& [name, format] : known)
    EXPECT_EQ(imageio::SaveFormatForPath(name), format) << name;
  // Every type the save dialog offers is found again from its extension,
  // except the OS/2 bitmap, which shares ".bmp" with the Windows one.
  for (const imageio::TFileType& type : imageio::SaveFileTypes())
    if (type.format != TSaveFormat::Os2Bmp) {
      EXPECT_EQ(imageio::SaveFormatForPath("x." + type.extensions[0]),
                type.format)
          << type.description;
    }

  // No extension, an unknown one, and a double one. Each must throw a TImageFileError whose
  // message and `path()` carry the path, and must create no file.
  for (const char* name : {"picture", "picture.xcf", "archive.tar.gz"}) {
    const std::string path = Path(name);
    try {
      imageio::SaveImageFile(path, RichPicture(4, 4));
      ADD_FAILURE() << name << " was accepted";
    } catch (const imageio::TImageFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
      EXPECT_EQ(e.path(), path);
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(ImageFile, EverySavedFormatIsAlsoReadable) {
  std::vector<std::string> readable;
  // Gathers every extension of every readable type, so a save type passes if its first extension
  // appears anywhere among them.
  for (const imageio::TFileType& type : imageio::ReadFileTypes())
    readable.insert(readable.end(), type.extensions.begin(),
                    type.extensions.end());
  for (const imageio::TFileType& type : imageio::SaveFileTypes())
    EXPECT_NE(std::find(readable.begin(), readable.end(), type.extensions[0]),
              readable.end())
        << type.description;
}

// Sample files of the kinds that need converting, written with Magick++.
TEST_F(ImageFile, ConvertsToColourAndSaysWhat) {
  // `topLeft` is in blue, green, red order, as the bitmap stores its bytes.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* note;
    std::vector<int> topLeft;  // blue, green, red after loading
  };
  const Case cases[] = {
      {"grey.png",
       [](const std::string& path) {
         const std::uint8_t grey[] = {100, 0, 255, 30};
         Magick::Image image(2, 2, "I", Magick::CharPixel, grey);
         image.type(Magick::GrayscaleType);
         const std::string bytes = WriteMagick(image, "PNG", path);
         // PNG byte 25 is the IHDR colour type (8 signature + 4 length + 4 tag + 4 width + 4
         // height + 1 bit depth before it): 0 is grey, 6 is RGBA. Byte 24 is the bit depth.
         ASSERT_EQ(bytes[25], 0) << "not a grey PNG";
       },
       "grey converted to colour",
       {100, 100, 100}},
      {"deep.png",
       [](const std::string& path) {
         // Samples are red, green, blue: 0x1234 / 257 = 18.1 gives red 0x12, and 0xFFFF gives blue
         // 255.
         const std::uint16_t rgb[] = {0x1234, 0xABCD, 0xFFFF, 0, 0, 0,
                                      0,      0,      0,      0, 0, 0};
         Magick::Image image(2, 2, "RGB", Magick::ShortPixel, rgb);
         image.depth(16);
         const std::string bytes = WriteMagick(image, "PNG", path);
         ASSERT_EQ(bytes[24], 16) << "not a 16-bit PNG";
       },
       "16 bits per channel reduced to 8",
       {0xFF, 0xAB, 0x12}},  // 0xABCD / 257 = 171.1
      {"alpha.png",
       [](const std::string& path) {
         // Transparent red, then opaque colours.
         const std::uint8_t rgba[] = {255, 0, 0, 0,   10, 20, 30, 255,
                                      1,   2, 3, 255, 4,  5,  6,  255};
         // The expected top-left shows the fully transparent pixel loading as white, not as its
         // stored red.
         Magick::Image image(2, 2, "RGBA", Magick::CharPixel, rgba);
         image.defineValue("png", "color-type", "6");
         const std::string bytes = WriteMagick(image, "PNG", path);
         ASSERT_EQ(bytes[25], 6) << "not an RGBA PNG";
       },
       "alpha channel dropped",
       {255, 255, 255}},
      {"cmyk.tif",
       [](const std::string& path) {
         // Cyan: no red.
         const std::uint8_t cmyk[] = {255, 0, 0, 0, 0, 0, 0, 0,
                                      0,   0, 0, 0, 0, 0, 0, 0};
         Magick::Image image(2, 2, "CMYK", Magick::CharPixel, cmyk);
         // Guards that the "CMYK" map really made a CMYK image, so the note comes from the TIFF
         // reader's conversion.
         ASSERT_EQ(image.colorSpace(), MagickCore::CMYKColorspace);
         WriteMagick(image, "TIFF", path);
       },
       "CMYK converted to RGB",
       {255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write(Path(c.name));
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path(c.name));
    EXPECT_TRUE(HasNote(loaded, c.note))
        << (loaded.conversions.empty() ? "no note" : loaded.conversions[0]);
    EXPECT_EQ(loaded.bitmap.GetPixelFormat(), TPixelFormat::ie24RGB);
    EXPECT_EQ(loaded.bitmap.GetWidth(), 2);
    EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), c.topLeft);
  }
  // Opaque pixels of the alpha file keep their colour exactly.
  EXPECT_EQ(PixelAt(imageio::LoadImageFile(Path("alpha.png")).bitmap, 1, 0),
            (std::vector<int>{30, 20, 10}));
}

TEST_F(ImageFile, RefusesWhatIsNotASoundRasterImage) {
  imageio::SaveImageFile(Path("good.jpg"), RichPicture(64, 48));
  imageio::SaveImageFile(Path("good.png"), RichPicture(64, 48));
  imageio::SaveImageFile(Path("good.tga"), RichPicture(8, 8));
  const std::string jpeg = ReadBytes(Path("good.jpg"));
  const std::string png = ReadBytes(Path("good.png"));
  // A folder carrying an image name, for the "folder" case.
  fs::create_directory(Path("folder.png"));

  struct Case {
    const char* name;
    std::string bytes;  // written first unless empty
    const char* reason;
  };
  // Truncation keeps 60 % of each valid file. The HTML- and MVG-like texts reference a system
  // file, so they must be refused by kind, not merely fail to draw.
  const Case cases[] = {
      {"cut.jpg", jpeg.substr(0, jpeg.size() * 6 / 10), "damaged"},
      {"cut.png", png.substr(0, png.size() * 6 / 10), "damaged"},  // as a cut JPEG is
      {"notes.jpg", "Shopping list: eggs, milk.\n", "holds text"},
      {"noise.png", std::string("\x01\x02\x03\xF0\xFF\x00\x7F", 7),
       "not an image"},
      {"drawing.png",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
       "<image href=\"/etc/passwd\" width=\"8\" height=\"8\"/></svg>",
       "SVG"},
      {"drawing2.png",
       "push graphic-context\nviewbox 0 0 8 8\n"
       "image over 0,0 8,8 'text:/etc/passwd'\npop graphic-context\n",
       "MVG"},
      {"doc.jpg", "%!PS-Adobe-3.0\n0 0 moveto showpage\n", "PostScript"},
      {"doc.png", "%PDF-1.4\n1 0 obj\n", "PDF"},
      // A Targa header has no signature; only its extension vouches for it.
      {"targa.bin", ReadBytes(Path("good.tga")), "not an image"},
      {"missing.png", "", "does not exist"},
      {"folder.png", "", "folder"},
  };
  // Written apart from the table because empty bytes there mean "write nothing". Only its refusal
  // is checked, with no reason.
  WriteBytes(Path("empty.png"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) WriteBytes(Path(c.name), c.bytes);
    try {
      imageio::LoadImageFile(Path(c.name));
      ADD_FAILURE() << "accepted";
    } catch (const imageio::TImageFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(Path(c.name)), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
  EXPECT_THROW(imageio::LoadImageFile(Path("empty.png")),
               imageio::TImageFileError);
}

// Cameras often leave stray bytes between segments; the picture is whole,
// and the decoder's warning about it must not refuse the file.
TEST_F(ImageFile, HarmlessJpegWarningIsAccepted) {
  imageio::SaveImageFile(Path("good.jpg"), RichPicture(64, 48));
  std::string bytes = ReadBytes(Path("good.jpg"));
  // "Corrupt JPEG data: 3 extraneous bytes before marker 0xda"
  bytes.insert(bytes.find("\xFF\xDA"), "\x01\x02\x03");
  WriteBytes(Path("stray.jpg"), bytes);
  EXPECT_EQ(MaxDifference(imageio::LoadImageFile(Path("stray.jpg")).bitmap,
                          imageio::LoadImageFile(Path("good.jpg")).bitmap),
            0);
}

TEST_F(ImageFile, FailedSaveLeavesTheExistingFileIntact) {
  const TDibBitmap big = RichPicture(300, 200);
  struct Case {
    const char* what;
    std::string target;
    std::function<void()> arrange, restore;
  };
  // The current limit is kept so `restore` can put it back for the rest of the test.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const Case cases[] = {
      // The disk "fills up" part-way: files cannot grow beyond 2 kB.
      {"write fails", Path("photo.png"),
       [&] {
         // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring
         // it makes the write fail with an error instead.
         signal(SIGXFSZ, SIG_IGN);
         rlimit small = saved;
         // The test expects the 300 x 200 save to exceed these 2048 bytes part-way.
         small.rlim_cur = 2048;
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] { setrlimit(RLIMIT_FSIZE, &saved); }},
      // Nothing can be renamed over a folder that holds files.
      {"rename fails", Path("photo2.png"), [] {}, [] {}},
  };
  // The small existing file whose bytes must survive both failed saves.
  imageio::SaveImageFile(Path("photo.png"), RichPicture(10, 10));
  // A non-empty folder at the target name makes the final rename fail after the temporary file has
  // been written.
  fs::create_directory(Path("photo2.png"));
  WriteBytes(Path("photo2.png/inside.txt"), "keep me");
  const std::string before = ReadBytes(Path("photo.png"));
  // Taken after the setup, so only files left by the failed saves show up as a difference.
  const std::vector<std::string> listing = Listing();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    bool threw = false;
    try {
      imageio::SaveImageFile(c.target, big);
    } catch (const imageio::TImageFileError& e) {
      threw = true;
      EXPECT_NE(std::string(e.what()).find(c.target), std::string::npos);
    }
    // Runs before the checks, so the file-size limit never outlasts the case.
    c.restore();
    EXPECT_TRUE(threw);
    EXPECT_EQ(Listing(), listing) << "a temporary file was left behind";
  }
  EXPECT_EQ(ReadBytes(Path("photo.png")), before);
  EXPECT_EQ(ReadBytes(Path("photo2.png/inside.txt")), "keep me");
  // The same save succeeds once the cause is gone, and keeps the mode.
  fs::permissions(Path("photo.png"), fs::perms::owner_read |
                                         fs::perms::owner_write |
                                         fs::perms::group_read);
  imageio::SaveImageFile(Path("photo.png"), big);
  EXPECT_EQ(
      MaxDifference(imageio::LoadImageFile(Path("photo.png")).bitmap, big), 0);
  // Masking with `perms::all` drops type and special bits before comparing the mode.
  EXPECT_EQ(
      fs::status(Path("photo.png")).permissions() & fs::perms::all,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ImageFile, SavingThroughALinkUpdatesTheLinkedFile) {
  imageio::SaveImageFile(Path("real.png"), RichPicture(4, 4));
  // The relative target resolves in the link's own folder. Saving through the link must update
  // "real.png", which becomes 6 pixels wide, and leave the link a link.
  fs::create_symlink("real.png", Path("link.png"));
  imageio::SaveImageFile(Path("link.png"), FewColoursPicture(6, 5));
  EXPECT_TRUE(fs::is_symlink(Path("link.png")));
  EXPECT_EQ(imageio::LoadImageFile(Path("real.png")).bitmap.GetWidth(), 6);
}

TEST_F(ImageFile, SelectionMaskMarksEveryNonZeroPixel) {
  // Row 0: black but transparent, transparent red, opaque blue, opaque black.
  // Row 1: a 16-bit value of 1 in green (0 at 8 bits), then black.
  const std::uint16_t rgba[] = {0, 0, 0,      0,      0xFFFF, 0, 0, 0,
                                0, 0, 0xFFFF, 0xFFFF, 0,      0, 0, 0xFFFF,
                                0, 1, 0,      0xFFFF, 0,      0, 0, 0xFFFF,
                                0, 0, 0,      0xFFFF, 0,      0, 0, 0xFFFF};
  // Depth 16 keeps the green value of 1, which at 8 bits would be 0.
  Magick::Image image(4, 2, "RGBA", Magick::ShortPixel, rgba);
  image.depth(16);
  WriteMagick(image, "PNG", Path("mask.png"));

  const TDibBitmap mask = imageio::LoadSelectionMask(Path("mask.png"), 4, 2);
  ASSERT_EQ(mask.GetPixelFormat(), TPixelFormat::ie8g);
  // Alpha is ignored: transparent red is selected, opaque black is not. The 16-bit green of 1 is
  // selected, so samples are judged at full depth.
  const std::vector<int> expected[] = {{0, 255, 255, 0}, {255, 0, 0, 0}};
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(std::vector<int>(mask.GetScanLine(y), mask.GetScanLine(y) + 4),
              expected[y])
        << "row " << y;

  try {
    // Width 5 against a 4-wide file must throw, naming both sizes.
    imageio::LoadSelectionMask(Path("mask.png"), 5, 2);
    ADD_FAILURE() << "size mismatch accepted";
  } catch (const imageio::TImageFileError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "the mask is 4 x 2 but the picture is 5 x 2"),
              std::string::npos)
        << e.what();
  }
}

// A mask read only around what it selects (as far as the feather reaches)
// holds there what the whole mask holds, from a PNG read a row at a time
// and from any other file alike, near the edges too.
TEST_F(ImageFile, APartOfTheMaskHoldsWhatTheWholeMaskHoldsThere) {
  constexpr int W = 61, H = 47;
  struct Case {
    const char* file;
    int x0, y0, x1, y1;  ///< the selected rectangle
    int margin;
  } cases[] = {{"m.png", 20, 10, 30, 14, 3}, {"m.bmp", 20, 10, 30, 14, 3},
               {"edge.png", 0, 40, 5, 47, 6}, {"edge.tif", 0, 40, 5, 47, 6},
               {"none.png", 0, 0, 0, 0, 2}, {"none.bmp", 0, 0, 0, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::uint8_t> grey(W * H, 0);
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) grey[std::size_t(y * W + x)] = std::uint8_t(1 + x);
    // The hole makes the selected count the rectangle's area minus one: for "m.png", 10 x 4 - 1 =
    // 39.
    grey[std::size_t(c.y0 * W + c.x0)] = 0;  // a hole in the corner
    Magick::Image image(W, H, "I", Magick::CharPixel, grey.data());
    image.type(Magick::GrayscaleType);
    const std::string name = c.file;
    const std::string coder = name.substr(name.find('.') + 1);
    WriteMagick(image, coder == "tif" ? "TIFF" : coder == "bmp" ? "BMP" : "PNG",
                Path(c.file));
    const TDibBitmap whole = imageio::LoadSelectionMask(Path(c.file), W, H);
    const imageio::TMaskPart part =
        imageio::LoadSelectionMaskPart(Path(c.file), W, H, c.margin);
    // An empty selection gives no position to check; only its contents are compared.
    const bool none = c.x1 == c.x0;
    if (!none) {
      // For "edge.png": x = max(0, 0 - 6) = 0, y = 40 - 6 = 34, right = min(61, 5 + 6) = 11,
      // bottom = min(47, 47 + 6) = 47.
      EXPECT_EQ(part.x, std::max(0, c.x0 - c.margin));
      EXPECT_EQ(part.y, std::max(0, c.y0 - c.margin));
      EXPECT_EQ(part.x + part.mask.GetWidth(), std::min(W, c.x1 + c.margin));
      EXPECT_EQ(part.y + part.mask.GetHeight(), std::min(H, c.y1 + c.margin));
    }
    int selected = 0, differ = 0;
    for (int y = 0; y < part.mask.GetHeight(); ++y)
      for (int x = 0; x < part.mask.GetWidth(); ++x) {
        const std::uint8_t v = part.mask.GetScanLine(y)[x];
        selected += v != 0;
        differ += v != whole.GetScanLine(part.y + y)[part.x + x];
      }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(selected, none ? 0 : (c.x1 - c.x0) * (c.y1 - c.y0) - 1);
    // A picture width that differs from the file's must be refused by the partial reader too.
    EXPECT_THROW(imageio::LoadSelectionMaskPart(Path(c.file), W + 1, H, 2),
                 imageio::TImageFileError);
  }
}

}  // namespace
