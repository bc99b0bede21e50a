// A file carries small pictures of itself besides the picture: an EXIF
// thumbnail, an XMP thumbnail, the preview pictures an MPF segment places
// after a JPEG's end. File browsers show them in place of the picture, so
// once an object is removed none may still show it; and the bytes after a
// JPEG's end that are no preview (a motion photo's video) are kept when a
// JPEG is saved as JPEG, or said to be lost.
#include <exiv2/exiv2.hpp>

#include <optional>

#include "iotestutil.h"
#include "jpegcoefficients.h"
#include "master.h"

namespace iotest {
namespace {

// The picture as stored in the file, and the object in it (inclusive,
// stored coordinates: whole 16 x 16 MCUs of a 4:2:0 JPEG).
constexpr int kSW = 320, kSH = 240;
constexpr int kOX0 = 128, kOY0 = 96, kOX1 = 191, kOY1 = 143;

/// The scene without the object at stored (x, y): blue, green, red.
void Background(int x, int y, std::uint8_t* bgr) {
  bgr[0] = std::uint8_t(60 + x * 120 / (kSW - 1));
  bgr[1] = std::uint8_t(80 + y * 120 / (kSH - 1));
  bgr[2] = std::uint8_t(90 + (x + y) * 60 / (kSW + kSH));
}

bool InObject(int x, int y) {
  return x >= kOX0 && x <= kOX1 && y >= kOY0 && y <= kOY1;
}

/// The stored picture, with the object (a red block) or without it.
Magick::Image StoredPicture(bool withObject) {
  std::vector<std::uint8_t> pixels(std::size_t(kSW) * kSH * 3);
  for (int y = 0; y < kSH; ++y)
    for (int x = 0; x < kSW; ++x) {
      std::uint8_t* p = &pixels[(std::size_t(y) * kSW + x) * 3];
      Background(x, y, p);
      if (withObject && InObject(x, y)) p[0] = 20, p[1] = 20, p[2] = 230;
    }
  return Magick::Image(kSW, kSH, "BGR", Magick::CharPixel, pixels.data());
}

std::string Encode(Magick::Image image, const std::string& coder,
                   int quality = 85) {
  image.magick(coder);
  image.quality(std::size_t(quality));
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

/// A thumbnail of the stored picture with the object, as a camera makes
/// it; a flat grey one at a low quality, small in bytes, for `flat`.
std::string OldThumbnail(bool flat = false) {
  if (flat) {
    const std::vector<std::uint8_t> grey(160 * 120 * 3, 128);
    return Encode(Magick::Image(160, 120, "BGR", Magick::CharPixel, grey.data()),
                  "JPEG", 5);
  }
  Magick::Image image = StoredPicture(true);
  image.resize(Magick::Geometry(160, 120));
  return Encode(image, "JPEG");
}

/// An EXIF block with the camera make, an orientation, a thumbnail and,
/// when asked, a user comment of `commentBytes` bytes.
std::string ExifWithThumbnail(int orientation, const std::string& thumbnail,
                              std::size_t commentBytes = 0) {
  Exiv2::ExifData data;
  data["Exif.Image.Make"] = "Abc";
  data["Exif.Image.Orientation"] = std::uint16_t(orientation);
  if (commentBytes > 0) {
    const std::string comment =
        std::string("ASCII\0\0\0", 8) + std::string(commentBytes, 'c');
    Exiv2::DataValue value(Exiv2::undefined);
    value.read(reinterpret_cast<const Exiv2::byte*>(comment.data()),
               long(comment.size()));
    data.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &value);
  }
  Exiv2::ExifThumb(data).setJpegThumbnail(
      reinterpret_cast<const Exiv2::byte*>(thumbnail.data()),
      long(thumbnail.size()));
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
  return std::string("Exif\0\0", 6) +
         std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

/// An XMP packet with the creator tool and a thumbnail (xmp:Thumbnails).
std::string XmpWithThumbnail(const std::string& thumbnail) {
  Magick::Blob blob(thumbnail.data(), thumbnail.size());
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:xmpGImg=\"http://ns.adobe.com/xap/1.0/g/img/\" "
         "xmp:CreatorTool=\"Camera 1\"><xmp:Thumbnails><rdf:Alt>"
         "<rdf:li rdf:parseType=\"Resource\"><xmpGImg:width>160</xmpGImg:width>"
         "<xmpGImg:height>120</xmpGImg:height>"
         "<xmpGImg:format>JPEG</xmpGImg:format><xmpGImg:image>" +
         blob.base64() +
         "</xmpGImg:image></rdf:li></rdf:Alt></xmp:Thumbnails>"
         "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

/// The loaded picture with the object removed: the scene behind it, in
/// upright coordinates (orientation 1 or 6).
TDibBitmap ObjectRemoved(const TDibBitmap& loaded, int orientation) {
  TDibBitmap result(loaded);
  for (int uy = 0; uy < result.GetHeight(); ++uy)
    for (int ux = 0; ux < result.GetWidth(); ++ux) {
      // Orientation 6 shows stored (sx, sy) at (kSH - 1 - sy, sx).
      const int sx = orientation == 6 ? uy : ux;
      const int sy = orientation == 6 ? kSH - 1 - ux : uy;
      if (InObject(sx, sy)) Background(sx, sy, result.GetScanLine(uy) + 3 * ux);
    }
  return result;
}

/// What the saved file's previews hold, read with Exiv2.
struct TSavedPreviews {
  std::string exifThumbnail;  ///< the EXIF thumbnail's bytes, "" for none
  bool exifComment = false;   ///< the user comment is there
  bool xmpThumbnail = false;  ///< an xmp:Thumbnails entry is there
  std::string creatorTool;    ///< the rest of the XMP
};

TSavedPreviews ReadPreviews(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  TSavedPreviews saved;
  const Exiv2::DataBuf thumbnail = Exiv2::ExifThumbC(image->exifData()).copy();
  saved.exifThumbnail.assign(reinterpret_cast<const char*>(thumbnail.pData_),
                             std::size_t(std::max(0L, thumbnail.size_)));
  saved.exifComment =
      image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.UserComment")) !=
      image->exifData().end();
  for (const Exiv2::Xmpdatum& datum : image->xmpData()) {
    if (datum.key().rfind("Xmp.xmp.Thumbnails", 0) == 0)
      saved.xmpThumbnail = true;
    if (datum.key() == "Xmp.xmp.CreatorTool") saved.creatorTool = datum.toString();
  }
  return saved;
}

std::string Joined(const std::vector<std::string>& notes) {
  std::string all;
  for (const std::string& note : notes) all += note + "\n";
  return all;
}

enum class TSource { Jpeg, Png };
enum class TSave { FromMaster, Plain };
enum class TThumb { Remade, Removed, None };

struct TPreviewCase {
  const char* name;
  TSource source;
  int orientation;
  const char* saveAs;
  TSave save;
  std::optional<int> quality;  ///< a JPEG encoded whole at it
  bool bigExif;                ///< an EXIF block near a JPEG segment's limit
  TThumb thumb;                ///< what the saved EXIF thumbnail is
  bool xmpKept;                ///< the XMP packet can be read back
};

void PrintTo(const TPreviewCase& t, std::ostream* out) { *out << t.name; }

class PreviewTest : public ScratchTest,
                    public ::testing::WithParamInterface<TPreviewCase> {};

// The object is removed from a picture whose EXIF and XMP previews show
// it; in the saved file no preview shows it, and the notes say what became
// of each.
TEST_P(PreviewTest, NoPreviewShowsTheRemovedObject) {
  const TPreviewCase& t = GetParam();
  const std::string oldThumbnail = OldThumbnail(t.bigExif);
  // Near the limit, the comment leaves room for the small old thumbnail
  // but not for one of the picture.
  const std::string exif = ExifWithThumbnail(
      t.orientation, oldThumbnail,
      t.bigExif ? 65533 - 700 - oldThumbnail.size() : 0);
  ASSERT_LE(exif.size(), 65533u);
  const std::string xmp = XmpWithThumbnail(OldThumbnail());
  Magick::Image stored = StoredPicture(true);
  // The writer sets the block's orientation to the image's own.
  stored.orientation(Magick::OrientationType(t.orientation));
  stored.profile("exif", Magick::Blob(exif.data(), exif.size()));
  stored.profile("xmp", Magick::Blob(xmp.data(), xmp.size()));
  const std::string source =
      Path(t.source == TSource::Jpeg ? "in.jpg" : "in.png");
  WriteBytes(source, Encode(stored, t.source == TSource::Jpeg ? "JPEG" : "PNG"));
  ASSERT_EQ(ReadPreviews(source).exifThumbnail, oldThumbnail);

  const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
  const TDibBitmap result = ObjectRemoved(loaded.bitmap, t.orientation);
  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.notes = &notes;
  options.quality = t.quality;
  if (t.save == TSave::FromMaster) {
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
  }
  const std::string saved = Path(std::string("out.") + t.saveAs);
  imageio::SaveImageFile(saved, result, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  const std::string said = Joined(notes);
  const TSavedPreviews after = ReadPreviews(saved);

  if (t.thumb == TThumb::Remade) {
    ASSERT_FALSE(after.exifThumbnail.empty()) << said;
    Magick::Image thumbnail;
    thumbnail.read(Magick::Blob(after.exifThumbnail.data(),
                                after.exifThumbnail.size()));
    // At the old thumbnail's size, stored as the picture is.
    EXPECT_EQ(thumbnail.columns(), 160u);
    EXPECT_EQ(thumbnail.rows(), 120u);
    // Where the object was, the scene behind it.
    const int cx = (kOX0 + kOX1) / 2, cy = (kOY0 + kOY1) / 2;
    std::uint8_t scene[3];
    Background(cx, cy, scene);
    const Magick::ColorRGB shown =
        thumbnail.pixelColor(std::size_t(cx / 2), std::size_t(cy / 2));
    EXPECT_NEAR(shown.red() * 255, scene[2], 24) << said;
    EXPECT_NEAR(shown.green() * 255, scene[1], 24) << said;
    EXPECT_NEAR(shown.blue() * 255, scene[0], 24) << said;
    EXPECT_NE(said.find("the EXIF preview made again from the result"),
              std::string::npos)
        << said;
  } else {
    EXPECT_EQ(after.exifThumbnail, "") << said;
  }
  if (t.thumb == TThumb::Removed) {
    EXPECT_NE(said.find("the EXIF preview removed"), std::string::npos) << said;
  }
  if (t.thumb == TThumb::None) {
    EXPECT_EQ(said.find("EXIF preview"), std::string::npos) << said;
  }
  // Nothing else of the EXIF is given up for a preview.
  if (t.bigExif) {
    EXPECT_TRUE(after.exifComment);
  }

  EXPECT_EQ(ReadBytes(saved).find("xmpGImg:image"), std::string::npos);
  if (t.xmpKept) {
    EXPECT_FALSE(after.xmpThumbnail) << said;
    EXPECT_EQ(after.creatorTool, "Camera 1");
    EXPECT_NE(said.find("the XMP preview removed"), std::string::npos) << said;
  }

  // A patched JPEG keeps every block the change does not touch.
  if (t.save == TSave::FromMaster && !t.quality &&
      std::string(t.saveAs) == "jpg" && t.source == TSource::Jpeg) {
    EXPECT_EQ(said.find("encoded"), std::string::npos) << said;
    const TCoefficients before = ReadCoefficients(ReadBytes(source));
    const TCoefficients now = ReadCoefficients(ReadBytes(saved));
    ASSERT_EQ(before.components.size(), now.components.size());
    const int mcuW = 8 * before.maxH, mcuH = 8 * before.maxV;
    long long changed = 0;
    for (std::size_t c = 0; c < before.components.size(); ++c) {
      const auto& a = before.components[c];
      const auto& b = now.components[c];
      ASSERT_EQ(a.blocks.size(), b.blocks.size());
      for (int by = 0; by < a.rows; ++by)
        for (int bx = 0; bx < a.cols; ++bx) {
          const std::size_t at = (std::size_t(by) * a.cols + bx) * 64;
          const bool same = std::equal(a.blocks.begin() + at,
                                       a.blocks.begin() + at + 64,
                                       b.blocks.begin() + at);
          const int mx = bx / a.h * mcuW, my = by / a.v * mcuH;
          const bool inChange = mx >= kOX0 / mcuW * mcuW && mx <= kOX1 &&
                                my >= kOY0 / mcuH * mcuH && my <= kOY1;
          if (!inChange) {
            EXPECT_TRUE(same) << "component " << c << " block " << bx << ","
                              << by;
          }
          changed += !same;
        }
    }
    EXPECT_GT(changed, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EverySave, PreviewTest,
    ::testing::Values(
        TPreviewCase{"JpegPatched", TSource::Jpeg, 1, "jpg", TSave::FromMaster,
                     {}, false, TThumb::Remade, true},
        TPreviewCase{"JpegTurnedPatched", TSource::Jpeg, 6, "jpg",
                     TSave::FromMaster, {}, false, TThumb::Remade, true},
        TPreviewCase{"JpegEncodedAgain", TSource::Jpeg, 1, "jpg",
                     TSave::FromMaster, 70, false, TThumb::Remade, true},
        TPreviewCase{"JpegPlainSave", TSource::Jpeg, 1, "jpg", TSave::Plain, {},
                     false, TThumb::Remade, true},
        TPreviewCase{"JpegAsPng", TSource::Jpeg, 1, "png", TSave::FromMaster,
                     {}, false, TThumb::Remade, true},
        // The image library writes a WebP's XMP under a chunk name that
        // readers do not look for: only its bytes are checked.
        TPreviewCase{"JpegAsWebp", TSource::Jpeg, 1, "webp", TSave::FromMaster,
                     {}, false, TThumb::Remade, false},
        // TIFF keeps the EXIF and XMP but no EXIF thumbnail: it would read
        // as a second page.
        TPreviewCase{"JpegAsTiff", TSource::Jpeg, 1, "tif", TSave::FromMaster,
                     {}, false, TThumb::Removed, true},
        TPreviewCase{"PngAsJpeg", TSource::Png, 1, "jpg", TSave::FromMaster,
                     {}, false, TThumb::Remade, true},
        TPreviewCase{"PngPlainSave", TSource::Png, 1, "png", TSave::Plain, {},
                     false, TThumb::Remade, true},
        // A new thumbnail would not fit beside the comment: removed, and
        // the comment kept.
        TPreviewCase{"FullExifPatched", TSource::Jpeg, 1, "jpg",
                     TSave::FromMaster, {}, true, TThumb::Removed, true},
        TPreviewCase{"FullExifEncodedAgain", TSource::Jpeg, 1, "jpg",
                     TSave::FromMaster, 70, true, TThumb::Removed, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What follows a JPEG's end.

std::string Be16(unsigned v) { return {char(v >> 8), char(v & 255)}; }
std::string Be32(std::uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

/// An MPF segment (APP2) indexing the first picture and one more, written
/// through Exiv2's TIFF writer as cameras lay it out.
std::string MpfSegment(std::uint32_t firstSize, std::uint32_t secondSize,
                       std::uint32_t secondOffset) {
  const std::string entries = Be32(0x20030000) + Be32(firstSize) + Be32(0) +
                              Be32(0) + Be32(0x00010001) + Be32(secondSize) +
                              Be32(secondOffset) + Be32(0);
  Exiv2::ExifData data;
  Exiv2::DataValue version(Exiv2::undefined), list(Exiv2::undefined);
  version.read(reinterpret_cast<const Exiv2::byte*>("0100"), 4);
  list.read(reinterpret_cast<const Exiv2::byte*>(entries.data()),
            long(entries.size()));
  data.add(Exiv2::ExifKey("Exif.Image.0xb000"), &version);
  data["Exif.Image.0xb001"] = std::uint32_t(2);
  data.add(Exiv2::ExifKey("Exif.Image.0xb002"), &list);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, data);
  const std::string block = "MPF" + std::string(1, '\0') +
                            std::string(blob.begin(), blob.end());
  return "\xFF\xE2" + Be16(unsigned(block.size() + 2)) + block;
}

/// `primary` with an MPF segment after its start-of-image marker that
/// places `preview` right after its end (or, with `nowhere`, past the end
/// of the file), followed by `preview`.
std::string WithMpfPreview(const std::string& primary,
                           const std::string& preview, bool nowhere) {
  // Offsets count from the segment's TIFF header: after the start-of-image
  // marker, the segment's marker and length, and "MPF\0".
  constexpr std::uint32_t base = 2 + 4 + 4;
  const std::size_t segment = MpfSegment(0, 0, 0).size();
  const auto firstSize = std::uint32_t(primary.size() + segment);
  const std::uint32_t offset = nowhere ? 0x7FFFFFF0u : firstSize - base;
  return primary.substr(0, 2) +
         MpfSegment(firstSize, std::uint32_t(preview.size()), offset) +
         primary.substr(2) + preview;
}

/// Bytes a motion photo appends: a video's header and data with marker-like
/// bytes in it, which a search for the last end-of-image marker would take
/// for the picture's end.
std::string Video() {
  std::string video = std::string("\0\0\0\x18", 4) + "ftypmp42" +
                      std::string("\0\0\0\0", 4) + "isommp42";
  for (int i = 0; i < 3000; ++i) video += char((i * 37 + i / 7) & 255);
  video += "\xFF\xD8\xFF\xE0 mdat \xFF\xD9 end";
  return video;
}

enum class TTail { Video, Preview, PreviewThenVideo, NowherePreview };

struct TTrailerCase {
  const char* name;
  TTail tail;
  const char* saveAs;
  std::optional<int> quality;
  bool videoAfterEnd;  ///< the saved JPEG ends with the video
  const char* said;    ///< a note that must be given, "" for none
};

void PrintTo(const TTrailerCase& t, std::ostream* out) { *out << t.name; }

class TrailerTest : public ScratchTest,
                    public ::testing::WithParamInterface<TTrailerCase> {};

TEST_P(TrailerTest, KeptOrSaid) {
  const TTrailerCase& t = GetParam();
  const std::string primary = Encode(StoredPicture(true), "JPEG");
  Magick::Image small = StoredPicture(true);
  small.resize(Magick::Geometry(80, 60));
  const std::string preview = Encode(small, "JPEG");
  const std::string video = Video();
  std::string file;
  switch (t.tail) {
    case TTail::Video: file = primary + video; break;
    case TTail::Preview: file = WithMpfPreview(primary, preview, false); break;
    case TTail::PreviewThenVideo:
      file = WithMpfPreview(primary, preview, false) + video;
      break;
    case TTail::NowherePreview:
      // The index points past the file: what follows is no picture of it.
      file = WithMpfPreview(primary, "", true) + video;
      break;
  }
  const std::string source = Path("in.jpg");
  WriteBytes(source, file);

  const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
  const TDibBitmap result = ObjectRemoved(loaded.bitmap, 1);
  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  options.notes = &notes;
  options.quality = t.quality;
  const std::string saved = Path(std::string("out.") + t.saveAs);
  imageio::SaveImageFile(saved, result, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  const std::string said = Joined(notes);
  const std::string bytes = ReadBytes(saved);

  if (*t.said == '\0') {
    EXPECT_EQ(said.find("after the"), std::string::npos) << said;
  } else {
    EXPECT_NE(said.find(t.said), std::string::npos) << said;
  }
  if (std::string(t.saveAs) != "jpg") return;
  std::string picture = bytes;
  if (t.videoAfterEnd) {
    ASSERT_GT(bytes.size(), video.size());
    EXPECT_EQ(bytes.substr(bytes.size() - video.size()), video);
    picture = bytes.substr(0, bytes.size() - video.size());
  }
  // The saved picture ends where its own data ends: no preview after it,
  // and no index pointing at one.
  EXPECT_EQ(picture.substr(picture.size() - 2), "\xFF\xD9");
  EXPECT_EQ(picture.find("\xFF\xD8", 2), std::string::npos);
  EXPECT_EQ(picture.find(std::string("MPF\0", 4)), std::string::npos);
  // And it is the picture saved.
  EXPECT_LE(MeanDifference(imageio::LoadImageFile(saved).bitmap, result), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryTail, TrailerTest,
    ::testing::Values(
        TTrailerCase{"VideoPatched", TTail::Video, "jpg", {}, true, ""},
        TTrailerCase{"VideoEncodedAgain", TTail::Video, "jpg", 70, true, ""},
        TTrailerCase{"VideoAsPng", TTail::Video, "png", {}, false,
                     "bytes after the JPEG picture's end"},
        TTrailerCase{"PreviewPatched", TTail::Preview, "jpg", {}, false,
                     "1 preview picture after the picture's end dropped"},
        TTrailerCase{"PreviewEncodedAgain", TTail::Preview, "jpg", 70, false,
                     "1 preview picture after the picture's end dropped"},
        TTrailerCase{"PreviewThenVideoPatched", TTail::PreviewThenVideo, "jpg",
                     {}, true,
                     "1 preview picture after the picture's end dropped"},
        TTrailerCase{"IndexPointingNowhere", TTail::NowherePreview, "jpg", {},
                     true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace iotest
