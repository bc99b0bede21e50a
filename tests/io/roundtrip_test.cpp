// What a saved photo carries besides its pixels: EXIF, IPTC, XMP, the
// colour profile, the resolution and a PNG's own text, made in each format
// by Exiv2 as other programs write them, then read back with Exiv2 from
// the file a changed picture was saved into.
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "iotestutil.h"
#include "metadatasamples.h"
#include "pngchunks.h"

namespace {

using namespace iotest;

const std::map<std::string, std::string> kExif = {
    {"Exif.Image.Artist", "Ann Example"},
    {"Exif.Image.Copyright", "(c) Ann Example"},
    {"Exif.Image.Make", "Camera"},
    {"Exif.Image.ImageDescription", "A cup on a table"},
    {"Exif.Photo.DateTimeOriginal", "2024:01:02 03:04:05"},
    {"Exif.Image.XResolution", "300/1"},
    {"Exif.Image.YResolution", "300/1"},
    {"Exif.Image.ResolutionUnit", "2"},
};

struct TRead {
  std::map<std::string, std::string> exif, iptc, xmp;
  std::string icc;
};

TRead Collect(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
              const Exiv2::XmpData& xmp) {
  TRead read;
  for (const auto& datum : exif)
    if (kExif.count(datum.key())) read.exif[datum.key()] = datum.toString();
  for (const auto& datum : iptc) read.iptc[datum.key()] = datum.toString();
  for (const auto& datum : xmp)
    if (datum.key() == "Xmp.dc.title") read.xmp[datum.key()] = datum.toString();
  return read;
}

/// The metadata Exiv2 finds in a file; the EXIF as far as it is ours.
/// This Exiv2 does not find a HEIC's: there it reads the blocks the
/// loader found (libheif's reading).
TRead ReadWithExiv2(const std::string& path, bool heif) {
  if (!heif) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    return Collect(image->exifData(), image->iptcData(), image->xmpData());
  }
  const imageio::TImageMetadata meta = imageio::LoadImageFile(path).metadata;
  Exiv2::ExifData exif;
  std::string_view block = meta.exif;
  if (block.substr(0, 6) == std::string_view("Exif\0\0", 6)) block.remove_prefix(6);
  Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.data()),
                            std::uint32_t(block.size()));
  Exiv2::XmpData xmp;
  Exiv2::XmpParser::decode(xmp, meta.xmp);
  return Collect(exif, Exiv2::IptcData(), xmp);
}

/// A 64 x 48 picture in `coder` at `depth` bits, 300 pixels per inch, with
/// every kind of metadata its format holds written into it by Exiv2, and a
/// PNG's own text.
void MakeTagged(const std::string& path, const std::string& coder, int depth) {
  if (coder == "HEIC" || coder == "AVIF") {
    // As a phone would: libheif's encoder, the metadata from a JPEG.
    MakeTagged(path + ".jpg", "JPEG", 8);
    const std::string command = "heif-enc -q 90 -o '" + path + "' '" + path +
                                ".jpg' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "heif-enc (libheif-examples)";
    return;
  }
  std::vector<std::uint16_t> rgb(64 * 48 * 3);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint16_t* p = &rgb[3 * (y * 64 + x)];
      p[0] = std::uint16_t(65535 - y * 1300 - x);
      p[1] = std::uint16_t(x * 1000 + 7);
      p[2] = std::uint16_t(y * 1300 + x * 3);
    }
  Magick::Image image(64, 48, "RGB", Magick::ShortPixel, rgb.data());
  image.depth(std::size_t(depth));
  image.resolutionUnits(MagickCore::PixelsPerInchResolution);
  image.density(Magick::Geometry(300, 300));
  if (coder == "PNG") {
    image.attribute("Title", "Morning cup");
    image.attribute("Author", "Ann Example");
  }
  const std::string icc = IccProfile();
  image.profile("icc", Magick::Blob(icc.data(), icc.size()));
  WriteMagick(image, coder, path);
  auto tagged = Exiv2::ImageFactory::open(path);
  tagged->readMetadata();
  for (const auto& [key, value] : kExif)
    if (key.find("Resolution") == std::string::npos)
      tagged->exifData()[key] = value;
  // This library's TIFF writer records the resolution in the file's own
  // tags; JPEG and WebP have it only in EXIF.
  tagged->exifData()["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
  tagged->exifData()["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
  tagged->exifData()["Exif.Image.ResolutionUnit"] = std::uint16_t(2);
  if (coder != "WEBP") {
    tagged->iptcData()["Iptc.Application2.ObjectName"] = "Cup";
    tagged->iptcData()["Iptc.Application2.Byline"] = "Ann Example";
  }
  tagged->xmpData()["Xmp.dc.title"] = "lang=x-default Morning cup";
  tagged->writeMetadata();
}

struct TRoundTrip {
  const char* name;
  const char* coder;
  int depth;
  const char* saveAs;
  bool iptc;  ///< the target holds IPTC
  bool heif = false;  ///< read back through the loader's blocks
};

void PrintTo(const TRoundTrip& t, std::ostream* out) { *out << t.name; }

class RoundTrip : public ScratchTest,
                  public ::testing::WithParamInterface<TRoundTrip> {};

TEST_P(RoundTrip, MetadataComesBackEqual) {
  const TRoundTrip& t = GetParam();
  const std::string source =
      Path(std::string("in.") + (t.heif ? t.saveAs : "file"));
  MakeTagged(source, t.coder, t.depth);
  const TRead before = ReadWithExiv2(source, t.heif);
  ASSERT_EQ(before.exif, kExif);
  ASSERT_EQ(before.xmp.size(), 1u);

  const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
  ASSERT_TRUE(loaded.metadata.icc == IccProfile());
  TDibBitmap changed = loaded.bitmap;
  for (int y = 20; y < 26; ++y)
    for (int x = 30; x < 36; ++x) changed.GetScanLine(y)[3 * x + 1] ^= 0x40;
  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.notes = &notes;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  const std::string saved = Path(std::string("out.") + t.saveAs);
  imageio::SaveImageFile(saved, changed, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  std::string said;
  for (const std::string& note : notes) said += note + "\n";

  const TRead after = ReadWithExiv2(saved, t.heif);
  EXPECT_EQ(after.exif, before.exif) << said;
  EXPECT_EQ(after.xmp, before.xmp) << said;
  if (t.iptc) {
    EXPECT_EQ(after.iptc, before.iptc) << said;
  } else {
    EXPECT_TRUE(after.iptc.empty());
  }
  const imageio::TLoadedImage again = imageio::LoadImageFile(saved);
  EXPECT_TRUE(again.metadata.icc == IccProfile()) << said;
  // The file's own resolution, in whichever unit it is recorded.
  auto perInch = [](const imageio::TImageMetadata& m) {
    return m.resolutionX * (m.perCentimetre ? 2.54 : 1.0);
  };
  EXPECT_NEAR(perInch(again.metadata), 300, 0.01);
  if (std::string(t.coder) != "PNG") return;
  ASSERT_EQ(loaded.metadata.pngText.size(), 2u);
  if (std::string(t.saveAs) == "png") {
    EXPECT_EQ(again.metadata.pngText, loaded.metadata.pngText);
    // The colour chunks too (this library writes the gamma).
    const auto colour = imageio::detail::PngColourChunks(ReadBytes(source));
    const auto savedColour = imageio::detail::PngColourChunks(ReadBytes(saved));
    EXPECT_FALSE(colour.empty());
    for (const std::string& chunk : colour)
      EXPECT_NE(std::find(savedColour.begin(), savedColour.end(), chunk),
                savedColour.end())
          << chunk.substr(0, 4);
  } else {
    EXPECT_NE(said.find("the PNG text (Author, Title) left out"),
              std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachFormat, RoundTrip,
    ::testing::Values(TRoundTrip{"Jpeg", "JPEG", 8, "jpg", true},
                      TRoundTrip{"Png8", "PNG", 8, "png", true},
                      TRoundTrip{"Png16", "PNG", 16, "png", true},
                      TRoundTrip{"Tiff8", "TIFF", 8, "tif", true},
                      TRoundTrip{"Tiff16", "TIFF", 16, "tif", true},
                      TRoundTrip{"Webp", "WEBP", 8, "webp", false},
                      TRoundTrip{"JpegAsTiff", "JPEG", 8, "tif", true},
                      TRoundTrip{"TiffAsJpeg", "TIFF", 16, "jpg", true},
                      TRoundTrip{"PngAsWebp", "PNG", 8, "webp", false},
                      TRoundTrip{"PngAsJpeg", "PNG", 8, "jpg", true},
                      TRoundTrip{"Png16AsTiff", "PNG", 16, "tif", true},
                      TRoundTrip{"Heic", "HEIC", 8, "heic", false, true},
                      TRoundTrip{"Avif", "AVIF", 8, "avif", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
