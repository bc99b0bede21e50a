// The PNG fast path must give exactly what the general path gives, take
// only the files it is meant for, and refuse the same damaged files.
#include "pngfast.h"

#include <zlib.h>

#include <functional>

#include "craftedfiles.h"
#include "iotestutil.h"
#include "masterdetail.h"
#include "pngchunks.h"
#include "metadatafix.h"
#include "metadatasamples.h"

namespace {

using namespace iotest;
using imageio::detail::SetPngFastPathEnabled;

/// Restores the fast path however a test ends.
struct FastPathOff {
  FastPathOff() { SetPngFastPathEnabled(false); }
  ~FastPathOff() { SetPngFastPathEnabled(true); }
};

class PngFast : public ScratchTest {};

void Attach(Magick::Image& image, const char* name, const std::string& data) {
  ASSERT_TRUE(imageio::detail::AttachProfileAsIs(image, name, data));
}

Magick::Image ColourImage() {
  const TDibBitmap picture = RichPicture(40, 24);
  std::vector<std::uint8_t> bgr;
  for (int y = 0; y < 24; ++y)
    bgr.insert(bgr.end(), picture.GetScanLine(y), picture.GetScanLine(y) + 120);
  return Magick::Image(40, 24, "BGR", Magick::CharPixel, bgr.data());
}

Magick::Image GreyImage() {
  std::vector<std::uint8_t> grey(40 * 24);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(i * 7);
  Magick::Image image(40, 24, "I", Magick::CharPixel, grey.data());
  image.type(Magick::GrayscaleType);
  return image;
}

/// Everything a load hands out, or the error message.
struct Outcome {
  std::string error;
  imageio::TLoadedImage loaded;
  TDibBitmap mask;
};

Outcome LoadBoth(const std::string& path) {
  Outcome o;
  try {
    o.loaded = imageio::LoadImageFile(path);
    o.mask = imageio::LoadSelectionMask(path, o.loaded.bitmap.GetWidth(),
                                        o.loaded.bitmap.GetHeight());
  } catch (const imageio::TImageFileError& e) {
    o.error = e.what();
  }
  return o;
}

void ExpectSame(const Outcome& fast, const Outcome& general) {
  EXPECT_EQ(fast.error, general.error);
  if (!fast.error.empty() || !general.error.empty()) return;
  EXPECT_EQ(MaxDifference(fast.loaded.bitmap, general.loaded.bitmap), 0);
  EXPECT_EQ(MaxDifference(fast.mask, general.mask), 0);
  EXPECT_EQ(fast.loaded.metadata.icc, general.loaded.metadata.icc);
  EXPECT_EQ(fast.loaded.metadata.exif, general.loaded.metadata.exif);
  EXPECT_EQ(fast.loaded.metadata.xmp, general.loaded.metadata.xmp);
  EXPECT_EQ(fast.loaded.metadata.iptc, general.loaded.metadata.iptc);
  EXPECT_EQ(fast.loaded.conversions, general.loaded.conversions);
  EXPECT_EQ(fast.loaded.format, general.loaded.format);
}

Outcome LoadGeneral(const std::string& path) {
  FastPathOff off;
  return LoadBoth(path);
}

bool TakesFastPath(const std::string& bytes) {
  imageio::detail::TPngFastDecoded out;
  return imageio::detail::DecodePngFast(bytes, false, out);
}

using crafted::Chunk;

TEST_F(PngFast, GivesWhatTheGeneralPathGivesAndTakesOnlyPlainFiles) {
  struct Case {
    const char* name;
    std::function<Magick::Image()> make;
    const char* coder;
    bool fast;
  };
  const Case cases[] = {
      {"plain colour", ColourImage, "PNG", true},
      {"colour with every profile",
       [] {
         Magick::Image image = ColourImage();
         Attach(image, "icc", IccProfile());
         Attach(image, "exif", ExifBlock(1));
         Attach(image, "xmp", kXmp);
         Attach(image, "iptc", kIptc);
         return image;
       },
       "PNG", true},
      {"grey", GreyImage, "PNG", true},
      {"grey with a grey profile",
       [] {
         Magick::Image image = GreyImage();
         Attach(image, "icc", IccProfile("GRAY"));
         return image;
       },
       "PNG", true},
      {"turned by EXIF",
       [] {
         Magick::Image image = ColourImage();
         Attach(image, "exif", ExifBlock(6));
         image.orientation(Magick::RightTopOrientation);
         return image;
       },
       "PNG", false},
      {"alpha",
       [] {
         Magick::Image image = ColourImage();
         image.matte(true);
         Magick::ColorRGB halfClear(0, 0, 0);
         halfClear.alpha(0.5);
         image.pixelColor(3, 3, halfClear);
         return image;
       },
       "PNG", false},
      {"16 bits",
       [] {
         Magick::Image image = ColourImage();
         image.defineValue("png", "bit-depth", "16");
         return image;
       },
       "PNG", false},
      {"palette",
       [] {
         Magick::Image image = ColourImage();
         image.quantizeColors(16);
         image.quantize();
         image.type(Magick::PaletteType);
         return image;
       },
       "PNG", false},
      {"interlaced",
       [] {
         Magick::Image image = ColourImage();
         image.interlaceType(Magick::PlaneInterlace);
         return image;
       },
       "PNG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("case.png");
    const std::string bytes = WriteMagick(c.make(), c.coder, path);
    EXPECT_EQ(TakesFastPath(bytes), c.fast);
    const Outcome fast = LoadBoth(path);
    ASSERT_EQ(fast.error, "");
    ExpectSame(fast, LoadGeneral(path));
  }
  // Linear gamma makes the general decoder convert the colours; the sRGB
  // curve's gamma does not.
  const std::string plain = WriteMagick(ColourImage(), "PNG", Path("g.png"));
  for (const auto& [gamma, fast] :
       {std::pair<std::string, bool>{std::string("\0\x01\x86\xA0", 4), false},
        {std::string("\0\0\xB1\x8F", 4), true}}) {
    const std::string bytes =
        plain.substr(0, 33) + Chunk("gAMA", gamma) + plain.substr(33);
    EXPECT_EQ(TakesFastPath(bytes), fast);
    WriteBytes(Path("g.png"), bytes);
    ExpectSame(LoadBoth(Path("g.png")), LoadGeneral(Path("g.png")));
  }
}

TEST_F(PngFast, WrittenFilesAreValidAndKeepTheMetadata) {
  imageio::TImageMetadata meta;
  meta.icc = IccProfile(), meta.exif = ExifBlock(6), meta.xmp = kXmp;
  meta.iptc = kIptc;
  const TDibBitmap picture = RichPicture(300, 200);
  imageio::SaveImageFile(Path("fast.png"), picture, &meta);
  const std::string bytes = ReadBytes(Path("fast.png"));
  ASSERT_TRUE(TakesFastPath(bytes));

  const std::string check = "pngcheck -q '" + Path("fast.png") + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;

  // The general reader finds the same pixels and the same metadata, with
  // the orientation reset because the pixels are upright.
  const Outcome general = LoadGeneral(Path("fast.png"));
  ASSERT_EQ(general.error, "");
  EXPECT_EQ(MaxDifference(general.loaded.bitmap, picture), 0);
  EXPECT_EQ(general.loaded.metadata.icc, meta.icc);
  EXPECT_EQ(imageio::detail::ExifOrientation(general.loaded.metadata.exif), 1);
  EXPECT_NE(general.loaded.metadata.exif.find("Abc"), std::string::npos);
  EXPECT_NE(general.loaded.metadata.xmp.find("tiff:Orientation=\"1\""),
            std::string::npos);
  EXPECT_EQ(general.loaded.metadata.iptc, kIptc);
  ExpectSame(LoadBoth(Path("fast.png")), general);

  // The general writer's file of the same picture reads the same.
  {
    FastPathOff off;
    imageio::SaveImageFile(Path("general.png"), picture, &meta);
  }
  ExpectSame(LoadBoth(Path("general.png")), general);
}

/// A zTXt chunk that inflates to far more than any metadata needs.
std::string TextBomb() {
  const std::string zeros(150u << 20, ' ');
  uLongf size = compressBound(uLong(zeros.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(zeros.data()), uLong(zeros.size()),
            9);
  packed.resize(size);
  return Chunk("zTXt", std::string("Comment\0\0", 9) + packed);
}

/// The inflated image data of `png` (its data chunks joined).
std::string RawRows(const std::string& png) {
  const std::size_t first = png.find("IDAT") - 4, iend = png.find("IEND") - 4;
  std::string stream;
  for (std::size_t at = first; at < iend;) {
    const std::uint32_t length =
        std::uint32_t(std::uint8_t(png[at])) << 24 |
        std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
        std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
    stream += png.substr(at + 8, length);
    at += 12 + length;
  }
  std::string raw(1u << 20, '\0');
  uLongf rawSize = uLongf(raw.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                       reinterpret_cast<const Bytef*>(stream.data()),
                       uLong(stream.size())),
            Z_OK);
  raw.resize(rawSize);
  return raw;
}

/// `png` with `stream` as its one data chunk, every checksum right: damage
/// inside it is the decoders' to find, not the chunk walk's.
std::string WithDataStream(const std::string& png, const std::string& stream) {
  const std::size_t first = png.find("IDAT") - 4, iend = png.find("IEND") - 4;
  return png.substr(0, first) + Chunk("IDAT", stream) + png.substr(iend);
}

/// `png` with its pixels stored again in one data chunk whose zlib stream
/// is flushed but never ended: no end code, no checksum. Stored blocks, so
/// that a flipped byte is one pixel's and the stream stays valid up to
/// where it stops.
std::string WithoutStreamEnd(const std::string& png, bool flipPixel) {
  std::string raw = RawRows(png);
  z_stream zs{};
  deflateInit(&zs, 0);
  std::string packed(raw.size() + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(raw.data());
  zs.avail_in = uInt(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = uInt(packed.size());
  deflate(&zs, Z_SYNC_FLUSH);
  packed.resize(packed.size() - zs.avail_out);
  deflateEnd(&zs);
  // After the stream's header, the block's header and the first row's
  // filter byte: a byte of the first pixel.
  if (flipPixel) packed[2 + 5 + 1 + 1] = char(packed[2 + 5 + 1 + 1] ^ 8);
  return WithDataStream(png, packed);
}

// Every damaged file gets its verdict, and the same one on both paths.
// Damage the chunk walk sees (a checksum, a chunk cut short, anything out
// of order) keeps the file from the fast decoder; damage inside whole
// chunks with right checksums reaches it, and it must find that damage as
// the general decoder does.
TEST_F(PngFast, DamagedFilesAreJudgedAsByTheGeneralPath) {
  imageio::SaveImageFile(Path("good.png"), RichPicture(64, 48));
  const std::string good = ReadBytes(Path("good.png"));
  ASSERT_TRUE(TakesFastPath(good));
  const Outcome goodLoad = LoadGeneral(Path("good.png"));
  ASSERT_EQ(goodLoad.error, "");
  const std::size_t idat = good.find("IDAT") - 4;
  const std::size_t iend = good.find("IEND") - 4;
  auto flip = [&](std::size_t at) {
    std::string b = good;
    b[at] = char(b[at] ^ 0x55);
    return b;
  };
  const std::string raw = RawRows(good);
  auto packed = [](std::string rows) { return crafted::Deflate(rows); };
  std::string badFilter = raw;
  badFilter[(raw.size() / 48) * 20] = '\x07';  // row 20's filter type
  std::string damagedStream = packed(raw);
  damagedStream[damagedStream.size() / 2] ^= 0x5A;

  struct Case {
    const char* name;
    std::string bytes;
    bool walkPasses;      ///< the chunk walk finds nothing wrong
    const char* refusal;  ///< in the message; "" when the file is read
  };
  const Case cases[] = {
      {"cut in the image data", good.substr(0, idat + 40), false,
       "it is cut short"},
      {"no end chunk", good.substr(0, iend), false, "no end chunk (IEND)"},
      {"image data damaged", flip(idat + 30), false,
       "its image data is corrupt"},
      {"header checksum wrong", flip(29), false,
       "its IHDR chunk has a wrong checksum"},
      {"chunk longer than the file",
       good.substr(0, idat) + std::string("\x7F\xFF\xFF\xF0", 4) +
           good.substr(idat + 4),
       false, "its image data is corrupt"},
      // As libpng, the reader stops at the end chunk: what follows it is
      // no part of the picture, and the picture is read whole.
      {"bytes after the end", good + "trailing", false, ""},
      {"huge compressed text",
       good.substr(0, idat) + TextBomb() + good.substr(idat), true, ""},
      {"checksum of the last data chunk wrong", flip(iend - 2), false,
       "its IDAT chunk has a wrong checksum"},
      {"checksum of the end chunk wrong", flip(good.size() - 1), false,
       "its IEND chunk has a wrong checksum"},
      {"a second header chunk after the data",
       good.substr(0, iend) + good.substr(8, 25) + good.substr(iend), false,
       "second header chunk (IHDR)"},
      // Whole chunks, right checksums: the decoders' own verdicts.
      {"stream without its end", WithoutStreamEnd(good, false), true,
       "its image data does not end"},
      {"stream without its end, a pixel byte flipped",
       WithoutStreamEnd(good, true), true, "its image data does not end"},
      {"compressed stream damaged", WithDataStream(good, damagedStream), true,
       "damaged"},
      {"a row of unknown filter type", WithDataStream(good, packed(badFilter)),
       true, "damaged"},
      {"half the rows", WithDataStream(good, packed(raw.substr(0, raw.size() / 2))),
       true, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageio::detail::ScanPngChunks(c.bytes).wellFormed, c.walkPasses);
    WriteBytes(Path("bad.png"), c.bytes);
    const Outcome general = LoadGeneral(Path("bad.png"));
    if (*c.refusal) {
      EXPECT_NE(general.error.find(c.refusal), std::string::npos)
          << "refused as: " << general.error;
    } else {
      ASSERT_EQ(general.error, "");
      EXPECT_EQ(MaxDifference(general.loaded.bitmap, goodLoad.loaded.bitmap), 0);
    }
    ExpectSame(LoadBoth(Path("bad.png")), general);
  }
}

}  // namespace
