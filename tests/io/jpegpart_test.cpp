// A JPEG read and saved in parts: the part's pixels are those of a whole
// read, and a change saved through a part gives the file a whole save gives.
#include <exiv2/exiv2.hpp>

#include "iotestutil.h"
#include "jpegpatch.h"
#include "metadatasamples.h"

namespace {

using namespace iotest;

constexpr int kW = 203, kH = 149;  // not whole MCUs either way

struct TLayout {
  const char* name;
  const char* sampling;  ///< "" for grey
  bool progressive;
  int restartRows;  ///< 0 for none
};

/// A photograph-like picture (smooth colour, sharp edges) in `layout`;
/// with `standardTables`, Huffman coded as cameras do, with the standard
/// tables rather than ones fitted to the picture.
std::string WriteJpeg(const std::string& path, const TLayout& layout,
                      bool standardTables = false, int height = kH) {
  const TDibBitmap picture = RichPicture(kW, height);
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  Magick::Image image(kW, height, "RGB", Magick::CharPixel, rgb.data());
  image.quality(90);
  if (*layout.sampling == '\0') {
    image.type(Magick::GrayscaleType);
  } else {
    image.defineValue("jpeg", "sampling-factor", layout.sampling);
  }
  if (layout.progressive) image.interlaceType(Magick::PlaneInterlace);
  if (standardTables) image.defineValue("jpeg", "optimize-coding", "false");
  if (layout.restartRows > 0)
    image.defineValue("jpeg", "restart-interval", std::to_string(layout.restartRows));
  return WriteMagick(image, "JPEG", path);
}

const TLayout kLayouts[] = {{"4:2:0", "2x2,1x1,1x1", false, 0},
                            {"4:2:2", "2x1,1x1,1x1", false, 0},
                            {"4:4:0", "1x2,1x1,1x1", false, 0},
                            {"4:4:4", "1x1,1x1,1x1", false, 0},
                            {"grey", "", false, 0},
                            {"progressive 4:2:0", "2x2,1x1,1x1", true, 0},
                            {"restarts 4:2:2", "2x1,1x1,1x1", false, 2}};

/// Rectangles (x, y, w, h): corners, edges, the middle, odd sizes.
const int kRects[][4] = {{0, 0, 40, 30},     {kW - 37, 0, 37, 21},
                         {0, kH - 19, 23, 19}, {kW - 50, kH - 44, 50, 44},
                         {61, 47, 33, 29},    {17, 3, 1, 1},
                         {0, 70, kW, 9},      {101, 0, 7, kH}};

class JpegParts : public ScratchTest {};

TEST_F(JpegParts, APartHoldsThePixelsOfAWholeRead) {
  for (const TLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    WriteJpeg(Path("a.jpg"), layout);
    const imageio::TLoadedImage whole = imageio::LoadImageFile(Path("a.jpg"));
    const std::optional<imageio::TJpegFile> file =
        imageio::OpenJpegForParts(Path("a.jpg"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->width, kW);
    EXPECT_EQ(file->height, kH);
    EXPECT_EQ(file->conversions, whole.conversions);
    for (const auto& r : kRects) {
      SCOPED_TRACE(std::to_string(r[0]) + "," + std::to_string(r[1]));
      const TDibBitmap part =
          imageio::ReadJpegPart(Path("a.jpg"), *file, r[0], r[1], r[2], r[3]);
      int differ = 0;
      for (int y = 0; y < r[3]; ++y)
        for (int x = 0; x < r[2]; ++x)
          differ += PixelAt(part, x, y) != PixelAt(whole.bitmap, r[0] + x, r[1] + y);
      EXPECT_EQ(differ, 0);
    }
  }
}

// A spot changed near each edge and corner and in the middle, saved
// through a part read on the block grid around it, gives the same file,
// byte for byte, as the whole picture read and saved.
TEST_F(JpegParts, ASpotSavedThroughAPartGivesTheWholeSavesFile) {
  for (const TLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    WriteJpeg(Path("b.jpg"), layout);
    const imageio::TLoadedImage whole = imageio::LoadImageFile(Path("b.jpg"));
    const std::optional<imageio::TJpegFile> file =
        imageio::OpenJpegForParts(Path("b.jpg"));
    ASSERT_TRUE(file);
    for (const auto& r : kRects) {
      if (r[2] > 60 || r[3] > 60) continue;  // spots only
      SCOPED_TRACE(std::to_string(r[0]) + "," + std::to_string(r[1]));
      auto paint = [&](TDibBitmap& picture, int ox, int oy) {
        for (int y = r[1]; y < r[1] + r[3]; ++y)
          for (int x = r[0]; x < r[0] + r[2]; ++x) {
            std::uint8_t* p = picture.GetScanLine(y - oy) + 3 * (x - ox);
            p[0] = std::uint8_t(x * 3), p[1] = 200, p[2] = std::uint8_t(y * 5);
          }
      };
      TDibBitmap changed = whole.bitmap;
      paint(changed, 0, 0);
      imageio::TSaveOptions options;
      options.master = whole.master;
      options.asLoaded = &whole.bitmap;
      imageio::SaveImageFile(Path("whole.jpg"), changed, &whole.metadata,
                             imageio::TSaveFormat::Auto, options);
      // The part: the spot widened to the 16-pixel grid, and a block more.
      const int x0 = std::max(0, r[0] / 16 * 16 - 16);
      const int y0 = std::max(0, r[1] / 16 * 16 - 16);
      const int x1 = std::min(kW, (r[0] + r[2] + 15) / 16 * 16 + 16);
      const int y1 = std::min(kH, (r[1] + r[3] + 15) / 16 * 16 + 16);
      const TDibBitmap loaded =
          imageio::ReadJpegPart(Path("b.jpg"), *file, x0, y0, x1 - x0, y1 - y0);
      TDibBitmap part = loaded;
      paint(part, x0, y0);
      std::vector<std::string> notes;
      imageio::TSaveOptions partOptions;
      partOptions.notes = &notes;
      ASSERT_TRUE(imageio::SaveJpegPart(Path("part.jpg"), *file, part, x0, y0,
                                        loaded, x0, y0, &file->metadata,
                                        partOptions));
      EXPECT_TRUE(ReadBytes(Path("part.jpg")) == ReadBytes(Path("whole.jpg")));
      EXPECT_TRUE(notes.empty());
    }
  }
}

// The EXIF thumbnail of a file saved through a part is made again from the
// whole picture with the change (decoded at an eighth of its size).
TEST_F(JpegParts, ThePreviewIsMadeAgainFromTheWholePicture) {
  // A black 40 x 30 thumbnail: the old one, which a new one would not be.
  const std::vector<std::uint8_t> black(40 * 30 * 3, 0);
  Magick::Image old(40, 30, "RGB", Magick::CharPixel, black.data());
  const std::string oldJpeg = WriteMagick(old, "JPEG", Path("old.jpg"));
  Exiv2::ExifData data;
  data["Exif.Image.Make"] = "Camera";
  Exiv2::ExifThumb(data).setJpegThumbnail(
      reinterpret_cast<const Exiv2::byte*>(oldJpeg.data()), long(oldJpeg.size()));
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
  const std::string exif = std::string("Exif\0\0", 6) +
                           std::string(blob.begin(), blob.end());
  const std::string plain = WriteJpeg(Path("plain.jpg"), kLayouts[0]);
  Magick::Image tagged;
  tagged.read(Magick::Blob(plain.data(), plain.size()));
  tagged.profile("exif", Magick::Blob(exif.data(), exif.size()));
  WriteMagick(tagged, "JPEG", Path("e.jpg"));

  const std::optional<imageio::TJpegFile> file = imageio::OpenJpegForParts(Path("e.jpg"));
  ASSERT_TRUE(file);
  const TDibBitmap loaded = imageio::ReadJpegPart(Path("e.jpg"), *file, 32, 32, 64, 64);
  TDibBitmap part = loaded;
  for (int y = 10; y < 40; ++y) std::fill_n(part.GetScanLine(y) + 30, 60, std::uint8_t(250));
  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.notes = &notes;
  ASSERT_TRUE(imageio::SaveJpegPart(Path("e2.jpg"), *file, part, 32, 32, loaded, 32,
                                    32, &file->metadata, options));
  EXPECT_EQ(notes, std::vector<std::string>{"the EXIF preview made again from the result"});
  auto image = Exiv2::ImageFactory::open(Path("e2.jpg"));
  image->readMetadata();
  const Exiv2::DataBuf thumb = Exiv2::ExifThumbC(image->exifData()).copy();
  ASSERT_GT(thumb.size_, 0);
  Magick::Image shown;
  shown.read(Magick::Blob(thumb.pData_, std::size_t(thumb.size_)));
  // At the old size, showing the picture (not black), the change in it.
  EXPECT_EQ(shown.columns(), 40u);
  const Magick::ColorRGB corner = shown.pixelColor(2, 2);
  EXPECT_GT(corner.red() + corner.green() + corner.blue(), 0.3);
  EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Camera");
}

// A patch passes a camera-like file's coefficients from its decoder to its
// encoder a few rows at a time, and writes the file a patch that read
// every coefficient first writes; so does a save through a part, which
// writes the file as it is made. Damage found on the way leaves no file.
TEST_F(JpegParts, APatchInRowsWritesTheFileAWholeReadWrites) {
  for (const TLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    WriteJpeg(Path("c.jpg"), layout, true);
    const std::string original = ReadBytes(Path("c.jpg"));
    const imageio::TLoadedImage whole = imageio::LoadImageFile(Path("c.jpg"));
    const std::optional<imageio::TJpegFile> file =
        imageio::OpenJpegForParts(Path("c.jpg"));
    ASSERT_TRUE(file);
    const bool inRows = imageio::detail::PatchesInRows(original);
    EXPECT_EQ(inRows, !layout.progressive);
    for (const auto& r : kRects) {
      SCOPED_TRACE(std::to_string(r[0]) + "," + std::to_string(r[1]));
      TDibBitmap changed = whole.bitmap;
      for (int y = r[1]; y < r[1] + r[3]; ++y)
        for (int x = r[0]; x < r[0] + r[2]; ++x) {
          std::uint8_t* p = changed.GetScanLine(y) + 3 * x;
          p[0] = std::uint8_t(x * 7), p[1] = 40, p[2] = std::uint8_t(y * 3);
        }
      std::string readWhole, passed, whyNot;
      imageio::detail::TJpegCoefficients coefficients;
      ASSERT_TRUE(coefficients.Read(original, whyNot)) << whyNot;
      imageio::detail::TJpegPatchStats wholeStats, rowStats;
      ASSERT_TRUE(imageio::detail::PatchJpeg(original, 1, changed, whole.bitmap,
                                             0, 0, true, readWhole, whyNot,
                                             &wholeStats, {}, {}, &coefficients))
          << whyNot;
      ASSERT_TRUE(imageio::detail::PatchJpeg(original, 1, changed, whole.bitmap,
                                             0, 0, true, passed, whyNot, &rowStats))
          << whyNot;
      EXPECT_TRUE(passed == readWhole);
      EXPECT_EQ(rowStats.blocksReplaced, wholeStats.blocksReplaced);
      EXPECT_GT(wholeStats.blocksReplaced, 0);
      // Rows of MCUs are 8 or 16 pixels: at most a few of them at once.
      if (inRows) {
        EXPECT_GT(rowStats.mostRowsHeld, 0);
        EXPECT_LE(rowStats.mostRowsHeld, 3 * 6);
      } else {
        EXPECT_EQ(rowStats.mostRowsHeld, 0);
      }
      // Through a part, written into the file as it is made.
      const TDibBitmap loaded =
          imageio::ReadJpegPart(Path("c.jpg"), *file, 0, 0, kW, kH);
      ASSERT_TRUE(imageio::SaveJpegPart(Path("part.jpg"), *file, changed, 0, 0,
                                        loaded, 0, 0, nullptr, {}));
      // Without metadata: the markers the patch without them writes.
      std::string bare;
      ASSERT_TRUE(imageio::detail::PatchJpeg(original, 1, changed, whole.bitmap,
                                             0, 0, false, bare, whyNot));
      EXPECT_TRUE(ReadBytes(Path("part.jpg")) == bare);
    }
    // Cut short in its last rows: refused, and no file is left behind.
    WriteBytes(Path("cut.jpg"), original.substr(0, original.size() * 9 / 10));
    const std::optional<imageio::TJpegFile> cut =
        imageio::OpenJpegForParts(Path("cut.jpg"));
    ASSERT_TRUE(cut);
    const TDibBitmap top =
        imageio::ReadJpegPart(Path("c.jpg"), *file, 0, 0, 32, 32);
    TDibBitmap spot = top;
    spot.GetScanLine(5)[5] ^= 0x80;
    EXPECT_FALSE(imageio::SaveJpegPart(Path("cut-out.jpg"), *cut, spot, 0, 0,
                                       top, 0, 0, nullptr, {}));
    EXPECT_FALSE(std::filesystem::exists(Path("cut-out.jpg")));
  }
}

// A plain JPEG loaded by libjpeg-turbo itself gives what the image
// library's decoder gives: pixels, metadata, notes, and files saved from
// it; a damaged one the same error.
TEST_F(JpegParts, TheFastLoadGivesWhatTheGeneralLoadGives) {
  struct TOutcome {
    std::string error;
    imageio::TLoadedImage loaded;
    std::string savedJpeg, savedPng;
  };
  auto load = [&](const std::string& path, bool fast) {
    imageio::detail::SetJpegFastPathEnabled(fast);
    TOutcome o;
    try {
      o.loaded = imageio::LoadImageFile(path);
      imageio::TSaveOptions options;
      options.master = o.loaded.master;
      options.asLoaded = &o.loaded.bitmap;
      TDibBitmap changed = o.loaded.bitmap;
      changed.GetScanLine(3)[9] ^= 0x40;
      for (const char* ext : {".jpg", ".png"}) {
        const std::string out = Path(std::string("saved") + ext);
        imageio::SaveImageFile(out, changed, &o.loaded.metadata,
                               imageio::TSaveFormat::Auto, options);
        (ext[1] == 'j' ? o.savedJpeg : o.savedPng) = ReadBytes(out);
      }
    } catch (const imageio::TImageFileError& e) {
      o.error = e.what();
    }
    imageio::detail::SetJpegFastPathEnabled(true);
    return o;
  };
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  for (const TLayout& layout : kLayouts)
    files.emplace_back(layout.name, WriteJpeg(Path("plain.jpg"), layout));
  {
    Magick::Image image(Path("plain.jpg"));
    const std::string exif = ExifBlock(1), icc = IccProfile();
    image.profile("exif", Magick::Blob(exif.data(), exif.size()));
    image.profile("icc", Magick::Blob(icc.data(), icc.size()));
    image.profile("xmp", Magick::Blob(kXmp, sizeof kXmp - 1));
    image.profile("iptc", Magick::Blob(kIptc.data(), kIptc.size()));
    image.density(Magick::Geometry(300, 300));
    files.emplace_back("every profile", WriteMagick(image, "JPEG", Path("p.jpg")));
    Magick::Image grey(Path("plain.jpg"));
    grey.type(Magick::GrayscaleType);
    const std::string greyIcc = IccProfile("GRAY");
    grey.profile("icc", Magick::Blob(greyIcc.data(), greyIcc.size()));
    files.emplace_back("grey with its profile", WriteMagick(grey, "JPEG", Path("g.jpg")));
    const std::string whole = files.front().second;
    files.emplace_back("cut short", whole.substr(0, whole.size() * 3 / 4));
    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 0x5A;
    files.emplace_back("damaged in the middle", flipped);
    // Tall enough to be decoded in two parts at once: the lower part's
    // decoder passes over the upper rows without making their pixels.
    for (const TLayout& layout : kLayouts)
      files.emplace_back(std::string("tall ") + layout.name,
                         WriteJpeg(Path("tall.jpg"), layout, false, 1003));
    const std::string tall = files.back().second;
    files.emplace_back("tall, cut short", tall.substr(0, tall.size() * 9 / 10));
    std::string early = WriteJpeg(Path("tall.jpg"), kLayouts[0], false, 1003);
    early[early.size() / 4] ^= 0x5A;
    files.emplace_back("tall, damaged in its upper part", early);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteBytes(Path("in.jpg"), bytes);
    const TOutcome fast = load(Path("in.jpg"), true);
    const TOutcome general = load(Path("in.jpg"), false);
    EXPECT_EQ(fast.error, general.error);
    if (!fast.error.empty() || !general.error.empty()) continue;
    EXPECT_TRUE(fast.loaded.bitmap.SamePixels(general.loaded.bitmap));
    // A sound file is the fast decoder's own, not one it gave up on.
    if (name.find("cut") == std::string::npos &&
        name.find("damaged") == std::string::npos) {
      TDibBitmap decoded;
      std::string whyNot;
      EXPECT_TRUE(imageio::detail::DecodeJpegWhole(bytes, decoded, whyNot)) << whyNot;
    }
    EXPECT_EQ(fast.loaded.metadata.icc, general.loaded.metadata.icc);
    EXPECT_EQ(fast.loaded.metadata.exif, general.loaded.metadata.exif);
    EXPECT_EQ(fast.loaded.metadata.xmp, general.loaded.metadata.xmp);
    EXPECT_EQ(fast.loaded.metadata.iptc, general.loaded.metadata.iptc);
    EXPECT_EQ(fast.loaded.metadata.resolutionX, general.loaded.metadata.resolutionX);
    EXPECT_EQ(fast.loaded.conversions, general.loaded.conversions);
    EXPECT_EQ(fast.loaded.format, general.loaded.format);
    EXPECT_TRUE(fast.savedJpeg == general.savedJpeg);
    EXPECT_TRUE(fast.savedPng == general.savedPng);
  }
}

TEST_F(JpegParts, OnlyAnUprightJpegOpensForParts) {
  WriteJpeg(Path("c.jpg"), kLayouts[0]);
  EXPECT_TRUE(imageio::OpenJpegForParts(Path("c.jpg")));
  // Turned by its EXIF orientation: read whole.
  Magick::Image turned(Path("c.jpg"));
  turned.orientation(Magick::RightTopOrientation);
  const std::string exif = ExifBlock(6);
  turned.profile("exif", Magick::Blob(exif.data(), exif.size()));
  WriteMagick(turned, "JPEG", Path("turned.jpg"));
  EXPECT_FALSE(imageio::OpenJpegForParts(Path("turned.jpg")));
  WriteMagick(turned, "PNG", Path("d.png"));
  EXPECT_FALSE(imageio::OpenJpegForParts(Path("d.png")));
  // A file too short for the size it declares fails as a load does.
  const std::string bytes = ReadBytes(Path("c.jpg"));
  WriteBytes(Path("cut.jpg"), bytes.substr(0, 400));
  EXPECT_THROW(
      {
        auto opened = imageio::OpenJpegForParts(Path("cut.jpg"));
        if (opened) imageio::ReadJpegPart(Path("cut.jpg"), *opened, 0, 100, 10, 10);
      },
      imageio::TImageFileError);
}

}  // namespace
