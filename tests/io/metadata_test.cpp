#include "craftedfiles.h"
#include "iotestutil.h"
#include "metadatafix.h"
#include "metadatasamples.h"

namespace {

using namespace iotest;
using imageio::detail::ExifOrientation;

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
    // The metadata handed out describes the upright pixels; a TIFF's tags
    // come as an EXIF block too, as a JPEG's (this writer puts only the
    // orientation there, not the make).
    EXPECT_EQ(loaded.metadata.exif.find("Abc") == std::string::npos,
              std::string(c.coder) == "TIFF");
    EXPECT_EQ(ExifOrientation(loaded.metadata.exif), 1);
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

namespace iotest {
namespace {

/// The image data chunk of a 24 x 16 colour PNG of RichPicture's pixels,
/// for files whose other chunks a test writes itself.
std::string PictureData() {
  const TDibBitmap picture = RichPicture(24, 16);
  std::string raw;
  for (int y = 0; y < 16; ++y) {
    raw += '\0';  // filter: none
    const std::uint8_t* p = picture.GetScanLine(y);
    for (int x = 0; x < 24; ++x) raw += {char(p[3 * x + 2]), char(p[3 * x + 1]), char(p[3 * x])};
  }
  return crafted::Chunk("IDAT", crafted::Deflate(raw));
}

// A PNG's EXIF (its eXIf chunk holds the bare TIFF block) reaches a JPEG
// with the "Exif" header readers look for, and a PNG as it was.
TEST_F(ScratchTest, PngExifReachesAJpegWithItsHeader) {
  const std::string exif = ExifBlock(1);  // "Exif\0\0" + TIFF block
  const std::string bare = exif.substr(6);
  WriteBytes(Path("in.png"),
             crafted::Png(24, 16, 2, false,
                          crafted::Chunk("eXIf", bare) + PictureData()));
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
  ASSERT_NE(loaded.metadata.exif.find(bare), std::string::npos);
  for (const char* name : {"out.jpg", "out.png"}) {
    SCOPED_TRACE(name);
    imageio::SaveImageFile(Path(name), loaded.bitmap, &loaded.metadata);
    const imageio::TLoadedImage again = imageio::LoadImageFile(Path(name));
    EXPECT_NE(again.metadata.exif.find(bare), std::string::npos);
  }
  // In the JPEG the block sits in its APP1 segment behind the header.
  const Magick::Blob blob = Magick::Image(Path("out.jpg")).profile("exif");
  EXPECT_EQ(std::string(static_cast<const char*>(blob.data()), blob.length()),
            exif);
}

}  // namespace
}  // namespace iotest

namespace iotest {
namespace {

// XMP in a PNG's standard iTXt chunk, as other programs write it, plain or
// compressed, is read and reaches the saved file.
TEST_F(ScratchTest, PngXmpInItsStandardChunkIsRead) {
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www."
      "w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description xmlns:dc=\"http://"
      "purl.org/dc/elements/1.1/\" dc:creator=\"Ada\"/></rdf:RDF></x:xmpmeta>";
  const std::string keyword("XML:com.adobe.xmp\0", 18);
  const struct {
    const char* name;
    std::string chunk;
  } cases[] = {
      {"plain", keyword + std::string("\0\0\0\0", 4) + packet},
      {"compressed", keyword + std::string("\1\0\0\0", 4) + crafted::Deflate(packet)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("in.png"),
               crafted::Png(24, 16, 2, false,
                            crafted::Chunk("iTXt", c.chunk) + PictureData()));
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
    EXPECT_EQ(loaded.metadata.xmp, packet);
    imageio::SaveImageFile(Path("out.jpg"), loaded.bitmap, &loaded.metadata);
    EXPECT_NE(imageio::LoadImageFile(Path("out.jpg")).metadata.xmp.find("dc:creator=\"Ada\""),
              std::string::npos);
  }
}

}  // namespace
}  // namespace iotest
