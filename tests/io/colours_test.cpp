// Formats of few colours: a palette picture keeps its colours and every
// pixel outside the change; a save that must reduce the colours says so.
#include <cstring>
#include <set>

#include "craftedfiles.h"
#include "iotestutil.h"

namespace {

using namespace iotest;
using crafted::Le16;
using crafted::Le32;

/// A 64 x 48 picture of exactly `colours` colours, stored in `coder` with
/// a palette (the colours spread over the cube, in bands).
void WritePalettePicture(const std::string& path, const std::string& coder,
                         int colours) {
  std::vector<std::uint8_t> rgb(64 * 48 * 3);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const int index = (y * 64 + x) / 4 % colours;
      std::uint8_t* p = &rgb[3 * (y * 64 + x)];
      p[0] = std::uint8_t(index * 37 % 256);
      p[1] = std::uint8_t(index * 11 % 256);
      p[2] = std::uint8_t(255 - index);
    }
  Magick::Image image(64, 48, "RGB", Magick::CharPixel, rgb.data());
  image.quantizeDither(false);
  image.type(Magick::PaletteType);
  if (coder == "PNG") image.defineValue("png", "color-type", "3");
  WriteMagick(image, coder, path);
}

class Colours : public ScratchTest {};

TEST_F(Colours, APalettePictureKeepsItsColoursOutsideTheChange) {
  // With the whole picture as loaded (the window), and with only the part
  // around the change (the command-line tool's spot).
  for (const char* ext : {"gif", "png", "gif part", "png part"}) {
    SCOPED_TRACE(ext);
    const bool part = std::string(ext).find("part") != std::string::npos;
    ext = std::string(ext).substr(0, 3) == "gif" ? "gif" : "png";
    const std::string source = Path(std::string("in.") + ext);
    WritePalettePicture(source, ext == std::string("gif") ? "GIF" : "PNG", 200);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
    // A fill of colours the file does not hold: blends, as a feathered
    // border makes.
    TDibBitmap changed = loaded.bitmap;
    for (int y = 10; y < 20; ++y)
      for (int x = 10; x < 30; ++x) {
        std::uint8_t* p = changed.GetScanLine(y) + 3 * x;
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(p[c] / 2 + 60);
      }
    std::vector<std::string> notes;
    imageio::TSaveOptions options;
    options.notes = &notes;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    TDibBitmap around(24, 14, TPixelFormat::ie24RGB);
    if (part) {
      for (int y = 0; y < 14; ++y)
        std::memcpy(around.GetScanLine(y), loaded.bitmap.GetScanLine(8 + y) + 3 * 8,
                    3 * 24);
      options.asLoaded = &around;
      options.asLoadedPart = true;
      options.asLoadedX = 8;
      options.asLoadedY = 8;
    }
    const std::string saved = Path(std::string("out.") + ext);
    imageio::SaveImageFile(saved, changed, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    std::string said;
    for (const std::string& note : notes) said += note + "\n";
    EXPECT_NE(said.find("200 pixels of the fill set to the nearest of the "
                        "file's 200 colours"),
              std::string::npos)
        << said;
    const imageio::TLoadedImage again = imageio::LoadImageFile(saved);
    std::set<std::vector<int>> palette;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) palette.insert(PixelAt(loaded.bitmap, x, y));
    ASSERT_EQ(palette.size(), 200u);
    int outside = 0, foreign = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool inChange = y >= 10 && y < 20 && x >= 10 && x < 30;
        if (!inChange && PixelAt(again.bitmap, x, y) != PixelAt(loaded.bitmap, x, y))
          ++outside;
        if (!palette.count(PixelAt(again.bitmap, x, y))) ++foreign;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(foreign, 0);
    if (ext == std::string("png")) {
      // Still a palette PNG: colour type 3 in its header.
      EXPECT_EQ(ReadBytes(saved)[25], 3);
    }
  }
}

TEST_F(Colours, AReductionIsSaid) {
  struct Case {
    const char* name;
    TDibBitmap picture;
    const char* note;  ///< "" for none
  };
  const Case cases[] = {
      {"colour.pgm", RichPicture(40, 30), "made grey: PGM holds grey only"},
      {"grey.pgm", GreyPicture(40, 30), ""},
      {"colour.pbm", RichPicture(40, 30),
       "made black and white: PBM holds two levels"},
      {"grey.pbm", GreyPicture(40, 30), "made black and white"},
      {"bilevel.pbm", BilevelPicture(40, 30), ""},
      {"colour.gif", RichPicture(40, 30), "reduced to 256 colours: GIF holds 256"},
      {"bilevel.gif", BilevelPicture(40, 30), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> notes;
    imageio::TSaveOptions options;
    options.notes = &notes;
    imageio::SaveImageFile(Path(c.name), c.picture, nullptr,
                           imageio::TSaveFormat::Auto, options);
    std::string said;
    for (const std::string& note : notes) said += note + "\n";
    if (*c.note)
      EXPECT_NE(said.find(c.note), std::string::npos) << said;
    else
      EXPECT_EQ(said, "");
  }
}

// A palette file with a transparent colour keeps its pixels at their own
// depth and transparency (master); the fill must reach the saved file all
// the same, though the library keeps such a picture as palette indexes.
TEST_F(Colours, AFillReachesATransparentPaletteFile) {
  std::vector<std::uint8_t> rgba(32 * 24 * 4);
  for (int i = 0; i < 32 * 24; ++i) {
    std::uint8_t* p = &rgba[4 * i];
    p[0] = std::uint8_t(i % 5 * 50), p[1] = 90, p[2] = std::uint8_t(i % 3 * 70);
    p[3] = i % 32 < 2 ? 0 : 255;  // the first two columns transparent
  }
  Magick::Image image(32, 24, "RGBA", Magick::CharPixel, rgba.data());
  image.quantizeDither(false);
  image.type(Magick::PaletteMatteType);
  WriteMagick(image, "GIF", Path("in.gif"));
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.gif"));
  ASSERT_TRUE(imageio::DescribeMaster(*loaded.master).alpha);
  TDibBitmap changed = loaded.bitmap;
  for (int y = 8; y < 16; ++y)
    for (int x = 10; x < 20; ++x) {
      std::uint8_t* p = changed.GetScanLine(y) + 3 * x;
      p[0] = 250, p[1] = 90, p[2] = 0;  // blue, one of the file's colours
    }
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  for (const char* name : {"out.png", "out.gif"}) {
    SCOPED_TRACE(name);
    imageio::SaveImageFile(Path(name), changed, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    const imageio::TLoadedImage again = imageio::LoadImageFile(Path(name));
    EXPECT_EQ(MaxDifference(again.bitmap, changed), 0);
  }
}

// A PNG of linear light (gamma 1.0), at 8 and 16 bits: every pixel outside
// the change keeps its value and the file its gamma; the fill, made on the
// picture shown in sRGB, is written back in linear light.
TEST_F(Colours, LinearLightStaysLinear) {
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    // Left half 20 % of full light, right half 60 %, with a little texture.
    std::vector<std::uint16_t> rgb(64 * 48 * 3);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[3 * (y * 64 + x) + c] =
              std::uint16_t((x < 32 ? 13107 : 39321) + 257 * ((x + y + c) % 3));
    Magick::Image image(64, 48, "RGB", Magick::ShortPixel, rgb.data());
    // Said to be linear, the values left as they are.
    image.modifyImage();
    MagickCore::SetImageColorspace(image.image(), MagickCore::RGBColorspace);
    image.gamma(1.0);
    image.depth(std::size_t(depth));
    const std::string source = Path("linear.png");
    WriteMagick(image, "PNG", source);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
    // The fill: a block of the right half copied from the left, as shown.
    TDibBitmap changed = loaded.bitmap;
    for (int y = 10; y < 20; ++y)
      std::memcpy(changed.GetScanLine(y) + 3 * 40, loaded.bitmap.GetScanLine(y) + 3 * 8,
                  3 * 10);
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    const std::string saved = Path("out.png");
    imageio::SaveImageFile(saved, changed, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    const std::string file = ReadBytes(saved);
    EXPECT_NE(file.find("gAMA"), std::string::npos);
    Magick::Image again;
    again.read(saved);
    ASSERT_EQ(again.colorSpace(), MagickCore::RGBColorspace);
    int outside = 0, worstFill = 0;
    const int step = depth == 8 ? 257 : 1;  // file levels in 16-bit units
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const Magick::PixelPacket* p = again.getConstPixels(x, y, 1, 1);
        const int red = p->red;
        const bool inFill = y >= 10 && y < 20 && x >= 40 && x < 50;
        const int was = rgb[3 * (y * 64 + (inFill ? x - 32 : x))];
        const int file = (was + step / 2) / step * step;
        if (inFill)
          worstFill = std::max(worstFill, std::abs(red - file));
        else if (red != file)
          ++outside;
      }
    EXPECT_EQ(outside, 0);
    // Within what one 8-bit sRGB level means at 20 % light.
    EXPECT_LE(worstFill, 400);
  }
}

// What a PNG says of its colours (gamma, primaries) stays with it through
// the fast reader and writer, which decode and encode the pixels alone.
TEST_F(Colours, APngKeepsItsColourChunks) {
  // Wide-gamut primaries and the sRGB gamma; then the sRGB chunk alone.
  const std::string gamma = crafted::Chunk("gAMA", crafted::Be32(45455));
  const std::string primaries = crafted::Chunk(
      "cHRM", crafted::Be32(31270) + crafted::Be32(32900) + crafted::Be32(73470) +
                  crafted::Be32(26530) + crafted::Be32(11590) +
                  crafted::Be32(82400) + crafted::Be32(15000) + crafted::Be32(200));
  const std::string srgb = crafted::Chunk("sRGB", std::string(1, '\0'));
  const std::string rows = crafted::Chunk("IDAT", crafted::Deflate(crafted::RawRows(8, 6)));
  for (const std::string& colour : {gamma + primaries, srgb}) {
    const std::string png = crafted::Png(8, 6, 2, false, colour + rows);
    WriteBytes(Path("in.png"), png);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
    TDibBitmap changed = loaded.bitmap;
    changed.GetScanLine(2)[3] ^= 0x40;
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    imageio::SaveImageFile(Path("out.png"), changed, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    const std::string saved = ReadBytes(Path("out.png"));
    for (std::size_t at = 0; at + 12 <= colour.size();) {
      const std::size_t length = std::size_t(std::uint8_t(colour[at])) << 24 |
                                 std::size_t(std::uint8_t(colour[at + 1])) << 16 |
                                 std::size_t(std::uint8_t(colour[at + 2])) << 8 |
                                 std::uint8_t(colour[at + 3]);
      const std::string chunk = colour.substr(at, length + 12);
      EXPECT_NE(saved.find(chunk), std::string::npos) << chunk.substr(4, 4);
      at += length + 12;
    }
  }
}

// Colour, transparency and a channel of unspecified meaning: the reader
// takes four of the five samples, and says so.
TEST_F(Colours, AnExtraChannelIsSaid) {
  const unsigned w = 4, h = 2;
  struct E { unsigned tag, type, count, value; };
  const E entries[] = {{256, 3, 1, w},      {257, 3, 1, h},
                       {258, 3, 5, 134},    {259, 3, 1, 1},
                       {262, 3, 1, 2},      {273, 4, 1, 144},
                       {277, 3, 1, 5},      {278, 3, 1, h},
                       {279, 4, 1, w * h * 5},
                       {338, 3, 2, 2}};  // unassociated alpha, unspecified
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += Le16(10);
  for (const E& e : entries)
    tiff += Le16(e.tag) + Le16(e.type) + Le32(e.count) + Le32(e.value);
  tiff += Le32(0);
  for (int i = 0; i < 5; ++i) tiff += Le16(8);
  for (unsigned i = 0; i < w * h; ++i) tiff += std::string("\x20\x40\x60\xff\x11", 5);
  WriteBytes(Path("five.tif"), tiff);
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("five.tif"));
  EXPECT_TRUE(HasNote(loaded, "1 extra channel dropped: only colour and "
                              "transparency are read"));
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), (std::vector<int>{0x60, 0x40, 0x20}));
}

}  // namespace
