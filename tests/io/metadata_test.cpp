#include "iotestutil.h"
#include "metadatafix.h"

namespace {

using namespace iotest;
using imageio::detail::ExifOrientation;

/// An EXIF block: orientation and the camera make, in either byte order.
std::string ExifBlock(int orientation, bool little = true) {
  auto u16 = [&](unsigned v) {
    return little ? std::string{char(v & 255), char(v >> 8)}
                  : std::string{char(v >> 8), char(v & 255)};
  };
  auto u32 = [&](unsigned v) {
    return little ? u16(v & 0xFFFF) + u16(v >> 16)
                  : u16(v >> 16) + u16(v & 0xFFFF);
  };
  std::string tiff = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  tiff += u32(8) + u16(2);
  tiff += u16(0x010F) + u16(2) + u32(4) + std::string("Abc\0", 4);  // Make
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
  tiff += u32(0);  // no further directory
  return std::string("Exif\0\0", 6) + tiff;
}

/// A small but complete RGB display profile (ICC version 2.1: description,
/// white point, primaries, gamma 2.2 curves), well-formed enough for libpng's
/// checks. `space` replaces the data colour space "RGB ".
std::string IccProfile(const std::string& space = "RGB ") {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto fixed = [&](double v) {
    return be32(std::uint32_t(std::int32_t(v * 65536 + 0.5)));
  };
  auto xyz = [&](double x, double y, double z) {
    return std::string("XYZ \0\0\0\0", 8) + fixed(x) + fixed(y) + fixed(z);
  };
  const std::string curve =
      std::string("curv\0\0\0\0", 8) + be32(1) + std::string("\x02\x33\0\0", 4);
  const std::string desc = std::string("desc\0\0\0\0", 8) + be32(5) +
                           std::string("test\0", 5) + std::string(83, '\0');
  const std::pair<const char*, std::string> tags[] = {
      {"desc", desc},
      {"wtpt", xyz(0.9642, 1, 0.8249)},
      {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
      {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
      {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
      {"rTRC", curve},
      {"gTRC", curve},
      {"bTRC", curve}};
  std::string table = be32(std::size(tags)), data;
  const std::size_t start = 128 + 4 + 12 * std::size(tags);
  for (const auto& [signature, body] : tags) {
    table += signature + be32(std::uint32_t(start + data.size())) +
             be32(std::uint32_t(body.size()));
    data += body + std::string((4 - body.size() % 4) % 4, '\0');
  }
  std::string header = be32(std::uint32_t(start + data.size())) +
                       std::string(4, '\0') + std::string("\x02\x10\0\0", 4) +
                       "mntr" + space + "XYZ " + std::string(12, '\0') +
                       "acsp" + std::string(28, '\0') + fixed(0.9642) +
                       fixed(1) + fixed(0.8249) + std::string(48, '\0');
  return header + table + data;
}

const char kXmp[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>";

// One IPTC record: object name "Title".
const std::string kIptc("\x1C\x02\x05\x00\x05Title", 10);

/// A file written by Magick++ with the given metadata: a red left half and a
/// blue right half, 32 x 16. TIFF records the orientation in its own tag.
void WriteTagged(const std::string& path, int orientation,
                 const std::string& icc, const std::string& coder = "JPEG") {
  std::vector<std::uint8_t> rgb(32 * 16 * 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &rgb[3 * (y * 32 + x)];
      p[0] = x < 16 ? 255 : 0;
      p[2] = x < 16 ? 0 : 255;
    }
  Magick::Image image(32, 16, "RGB", Magick::CharPixel, rgb.data());
  auto attach = [&](const char* name, const std::string& data) {
    if (data.empty()) return;
    MagickCore::StringInfo* info = MagickCore::AcquireStringInfo(data.size());
    MagickCore::SetStringInfoDatum(
        info, reinterpret_cast<const unsigned char*>(data.data()));
    MagickCore::SetImageProfile(image.image(), name, info);
    MagickCore::DestroyStringInfo(info);
  };
  image.modifyImage();
  attach("exif", ExifBlock(orientation));
  // The writer takes the orientation it records from the image.
  image.orientation(Magick::OrientationType(orientation));
  attach("icc", icc);
  attach("xmp", kXmp);
  attach("iptc", kIptc);
  WriteMagick(image, coder, path);
}

class Metadata : public ScratchTest {};

TEST_F(Metadata, ExifRotatedJpegIsLoadedUpright) {
  struct Case {
    int orientation;
    const char* coder;
    int width, height;
    std::vector<int> topLeft, bottomRight;  // blue, green, red, roughly
    const char* note;
  };
  const std::vector<int> red{0, 0, 255}, blue{255, 0, 0};
  const Case cases[] = {
      {1, "JPEG", 32, 16, red, blue, ""},
      // Turned a quarter clockwise: the red left half ends on top.
      {6, "JPEG", 16, 32, red, blue, "rotated upright from EXIF orientation 6"},
      {8, "JPEG", 16, 32, blue, red, "rotated upright from EXIF orientation 8"},
      {3, "JPEG", 32, 16, blue, red, "rotated upright from EXIF orientation 3"},
      {2, "JPEG", 32, 16, blue, red, "mirrored"},
      {6, "TIFF", 16, 32, red, blue, "rotated upright from EXIF orientation 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coder) + " " + std::to_string(c.orientation));
    WriteTagged(Path("turned"), c.orientation, "", c.coder);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("turned"));
    ASSERT_EQ(loaded.bitmap.GetWidth(), c.width);
    ASSERT_EQ(loaded.bitmap.GetHeight(), c.height);
    auto near = [](std::vector<int> a, const std::vector<int>& b) {
      for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 8) return false;
      return true;
    };
    EXPECT_TRUE(near(PixelAt(loaded.bitmap, 0, 0), c.topLeft));
    EXPECT_TRUE(
        near(PixelAt(loaded.bitmap, c.width - 1, c.height - 1), c.bottomRight));
    if (*c.note)
      EXPECT_TRUE(HasNote(loaded, c.note));
    else
      EXPECT_TRUE(loaded.conversions.empty());
    // The metadata handed out describes the upright pixels.
    if (!loaded.metadata.exif.empty()) {
      EXPECT_EQ(ExifOrientation(loaded.metadata.exif), 1);
    }
    EXPECT_NE(loaded.metadata.xmp.find("tiff:Orientation=\"1\""),
              std::string::npos);
  }
}

TEST_F(Metadata, ProfilesSurviveLoadAndSave) {
  const std::string icc = IccProfile();
  ASSERT_EQ(icc.size(), 456u);
  WriteTagged(Path("camera.jpg"), 6, icc);
  const imageio::TLoadedImage loaded =
      imageio::LoadImageFile(Path("camera.jpg"));
  ASSERT_EQ(loaded.metadata.icc, icc);
  ASSERT_NE(loaded.metadata.exif.find("Abc"), std::string::npos);
  ASSERT_NE(loaded.metadata.iptc.find("Title"), std::string::npos);

  // Each comes back from the saved file where the format holds it.
  struct Case {
    const char* name;
    bool exif, xmp, iptc;
  };
  for (const Case& c : {Case{"saved.jpg", true, true, true},
                        Case{"saved.png", true, true, true},
                        Case{"saved.tif", false, true, false}}) {
    SCOPED_TRACE(c.name);
    imageio::SaveImageFile(Path(c.name), loaded.bitmap, &loaded.metadata);
    const imageio::TLoadedImage again = imageio::LoadImageFile(Path(c.name));
    EXPECT_EQ(again.metadata.icc, icc);
    if (c.exif) {
      EXPECT_NE(again.metadata.exif.find("Abc"), std::string::npos);
      EXPECT_EQ(ExifOrientation(again.metadata.exif), 1);
    }
    if (c.xmp) {
      EXPECT_NE(again.metadata.xmp.find("tiff:Orientation=\"1\""),
                std::string::npos);
    }
    if (c.iptc) {
      EXPECT_NE(again.metadata.iptc.find("Title"), std::string::npos);
    }
    // Not turned a second time.
    EXPECT_EQ(again.bitmap.GetWidth(), 16);
    EXPECT_FALSE(HasNote(again, "EXIF orientation"));
  }
}

TEST_F(Metadata, ForeignColourProfilesAreNotPassedOn) {
  // A grey profile on a grey JPEG would misdescribe the colour pixels.
  const std::string grey = IccProfile("GRAY");
  const std::uint8_t pixels[] = {10, 200, 30, 40};
  Magick::Image image(2, 2, "I", Magick::CharPixel, pixels);
  image.type(Magick::GrayscaleType);
  MagickCore::StringInfo* info = MagickCore::AcquireStringInfo(grey.size());
  MagickCore::SetStringInfoDatum(
      info, reinterpret_cast<const unsigned char*>(grey.data()));
  MagickCore::SetImageProfile(image.image(), "icc", info);
  MagickCore::DestroyStringInfo(info);
  WriteMagick(image, "PNG", Path("grey.png"));
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("grey.png"));
  EXPECT_TRUE(loaded.metadata.icc.empty());
  EXPECT_TRUE(HasNote(loaded, "colour profile for GRAY not kept"));
}

TEST(MetadataBlocks, OrientationIsReadAndResetInBothByteOrders) {
  for (bool little : {true, false}) {
    std::string exif = ExifBlock(6, little);
    EXPECT_EQ(ExifOrientation(exif), 6);
    EXPECT_TRUE(imageio::detail::ResetExifOrientation(exif));
    EXPECT_EQ(ExifOrientation(exif), 1);
    EXPECT_EQ(exif.size(), ExifBlock(6, little).size());
    // Without the "Exif" prefix, as some containers store it.
    EXPECT_EQ(ExifOrientation(ExifBlock(8, little).substr(6)), 8);
  }
  // Cut short anywhere: no orientation, no reading past the end.
  const std::string full = ExifBlock(6);
  for (std::size_t n = 0; n + 1 < full.size() - 4; ++n) {
    std::string cut = full.substr(0, n);
    EXPECT_EQ(ExifOrientation(cut), 0) << n;
    EXPECT_FALSE(imageio::detail::ResetExifOrientation(cut));
  }
}

TEST(MetadataBlocks, XmpOrientationIsResetInBothForms) {
  std::string xmp =
      "<a tiff:Orientation = '8' b=\"1\"/>"
      "<tiff:Orientation> 6 </tiff:Orientation><c>tiff:Orientation</c>";
  imageio::detail::ResetXmpOrientation(xmp);
  EXPECT_EQ(xmp,
            "<a tiff:Orientation = '1' b=\"1\"/>"
            "<tiff:Orientation> 1 </tiff:Orientation><c>tiff:Orientation</c>");
}

}  // namespace
