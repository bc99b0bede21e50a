// A plain PNG read and saved in rows must give what the whole read and the
// whole save give, byte for byte, and leave every other file, and every
// damaged one, to the whole read.
#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <functional>
#include <optional>

#include "craftedfiles.h"
#include "imagefile.h"
#include "iotestutil.h"
#include "masterdetail.h"
#include "metadatasamples.h"
#include "pngfast.h"
#include "previews.h"

namespace {

using namespace iotest;
using crafted::Chunk;

class PngRows : public ScratchTest {};

/// An EXIF block with a small JPEG thumbnail.
std::string ExifWithThumbnail() {
  const std::vector<std::uint8_t> grey(16 * 12 * 3, 128);
  Magick::Image image(16, 12, "BGR", Magick::CharPixel, grey.data());
  image.magick("JPEG");
  Magick::Blob jpeg;
  image.write(&jpeg);
  Exiv2::ExifData data;
  data["Exif.Image.Make"] = "Abc";
  Exiv2::ExifThumb(data).setJpegThumbnail(
      static_cast<const Exiv2::byte*>(jpeg.data()), long(jpeg.length()));
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, data);
  return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

/// An XMP packet with a thumbnail (xmp:Thumbnails), which a save removes.
const char kXmpWithThumbnail[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:xmpGImg=\"http://ns.adobe.com/xap/1.0/g/img/\" "
    "xmp:CreatorTool=\"Camera 1\"><xmp:Thumbnails><rdf:Alt>"
    "<rdf:li rdf:parseType=\"Resource\"><xmpGImg:width>16</xmpGImg:width>"
    "<xmpGImg:height>12</xmpGImg:height>"
    "<xmpGImg:format>JPEG</xmpGImg:format><xmpGImg:image>AAAA</xmpGImg:image>"
    "</rdf:li></rdf:Alt></xmp:Thumbnails>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

/// `picture`'s rectangle as a bitmap of its own (rows from the top).
TDibBitmap PartOf(const TDibBitmap& picture, int x, int y, int w, int h) {
  TDibBitmap part(w, h, TPixelFormat::ie24RGB);
  for (int r = 0; r < h; ++r)
    std::memcpy(part.GetScanLine(r), picture.GetScanLine(y + r) + 3 * x,
                std::size_t(w) * 3);
  return part;
}

/// Metadata of every kind a PNG keeps: profiles, a resolution, its own
/// text and colour chunks; the XMP with a thumbnail, which a save removes.
imageio::TImageMetadata EveryKindOfMetadata() {
  imageio::TImageMetadata meta;
  // Big-endian EXIF: the fast writer leaves little-endian blocks to the
  // general one.
  meta.icc = IccProfile(), meta.exif = ExifBlock(1, false);
  meta.xmp = kXmpWithThumbnail;
  meta.iptc = kIptc;
  meta.resolutionX = meta.resolutionY = 72;
  meta.pngText = {std::string("tEXtTitle\0A title", 17)};
  meta.pngColour = {std::string("gAMA\0\0\xB1\x8F", 8),
                    std::string("sRGB\0", 5)};
  return meta;
}

/// A smooth picture whose lower half is noise: every row filter meets
/// every case of its predictor there.
TDibBitmap Noisy(int width, int height) {
  TDibBitmap picture = RichPicture(width, height);
  std::uint32_t state = 12345;
  for (int y = height / 2; y < height; ++y)
    for (int i = 0; i < 3 * width; ++i) {
      state = state * 1664525u + 1013904223u;
      // Small steps as well as large: ties between predictors come up.
      picture.GetScanLine(y)[i] = std::uint8_t(state >> 24 & (y % 3 ? 0xFF : 0x07));
    }
  return picture;
}

/// The file written by EncodePngFast with `settings`.
std::string FastFile(const TDibBitmap& picture,
                     const imageio::TImageMetadata* metadata,
                     const imageio::detail::TPngFastSettings& settings) {
  imageio::detail::TEncodedPng encoded;
  EXPECT_TRUE(imageio::detail::EncodePngFast(picture, metadata, encoded, settings));
  return std::string(encoded.data.get(), encoded.size);
}

// The fast writer takes an EXIF block in either byte order (a
// little-endian one, as most cameras and Exiv2 write, went to the slower
// general writer) and the file gives it back as it was.
TEST_F(PngRows, TheFastWriterTakesExifInEitherByteOrder) {
  auto tiffOnly = [](std::string exif) {
    if (exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) exif.erase(0, 6);
    return exif;
  };
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    imageio::TImageMetadata meta;
    meta.exif = ExifBlock(1, little);
    const std::string file = FastFile(RichPicture(20, 10), &meta, {});
    imageio::detail::TPngFastDecoded decoded;
    ASSERT_TRUE(imageio::detail::DecodePngFast(file, false, decoded));
    EXPECT_EQ(tiffOnly(decoded.metadata.exif), tiffOnly(meta.exif));
  }
}

// The row writer gives the whole writer's file for any number of bands,
// rows and columns, with the bands made in any order (each held until
// those before it are written).
TEST_F(PngRows, TheRowWriterWritesTheWholeWritersFile) {
  const imageio::TImageMetadata meta = EveryKindOfMetadata();
  struct Case {
    int width, height, threads, filter;
    bool noisy;
  } cases[] = {{2, 2, 1, 1, false},     {7, 63, 3, 1, false},
               {200, 64, 2, 1, false},  {200, 129, 2, 1, false},
               {130, 300, 3, 4, false}, {33, 640, 5, -1, false},
               {800, 1000, 2, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                 ", " + std::to_string(c.threads) + " threads");
    // Noise where asked: a band's data then runs past the 1 MiB of an
    // image data chunk.
    const TDibBitmap picture =
        c.noisy ? Noisy(c.width, c.height) : RichPicture(c.width, c.height);
    imageio::detail::TPngFastSettings settings;
    settings.threads = c.threads;
    settings.filter = c.filter;
    std::string written;
    imageio::detail::TPngRowWriter writer;
    ASSERT_TRUE(writer.Start(
        c.width, c.height, &meta,
        [&](const char* data, std::size_t size) { written.append(data, size); },
        settings));
    std::vector<std::string> held(std::size_t(writer.Bands()));
    std::vector<imageio::detail::TPngRowWriter::TBand> bands;
    for (int k = writer.Bands() - 1; k >= 0; --k) {
      std::vector<std::uint8_t> row(std::size_t(c.width) * 3), above;
      auto rgbRow = [&](int y, std::vector<std::uint8_t>& into) {
        into.resize(std::size_t(c.width) * 3);
        for (int x = 0; x < c.width; ++x)
          for (int ch = 0; ch < 3; ++ch)
            into[std::size_t(3 * x + ch)] = picture.GetScanLine(y)[3 * x + 2 - ch];
      };
      const int first = writer.BandFirst(k);
      if (first > 0) rgbRow(first - 1, above);
      auto band = writer.MakeBand(
          k, above.empty() ? nullptr : above.data(),
          [&held, k](const char* data, std::size_t size) {
            held[std::size_t(k)].append(data, size);
          });
      for (int y = first; y < writer.BandFirst(k + 1); ++y) {
        rgbRow(y, row);
        band.AddRow(row.data());
      }
      bands.push_back(std::move(band));
    }
    for (auto it = bands.rbegin(); it != bands.rend(); ++it) writer.BandDone(*it);
    for (const std::string& piece : held) written += piece;
    writer.Finish();
    EXPECT_TRUE(written == FastFile(picture, &meta, settings));
  }
}

// For files of every filter and with metadata of every kind: a part read
// in rows is the whole read's part, the file opened in rows hands out the
// whole read's metadata, and a part saved in rows gives the file the whole
// save gives with the part put in, and the same notes: a part in the
// middle and at each corner and edge.
TEST_F(PngRows, PartsReadAndSavedAreTheWholeReadsAndSaves) {
  const TDibBitmap picture = Noisy(150, 130);
  std::vector<std::pair<std::string, std::string>> files;
  for (int filter = -1; filter <= 4; ++filter) {
    imageio::detail::TPngFastSettings settings;
    settings.filter = filter;
    files.push_back({"filter " + std::to_string(filter),
                     FastFile(picture, nullptr, settings)});
  }
  const imageio::TImageMetadata meta = EveryKindOfMetadata();
  files.push_back({"every kind of metadata", FastFile(picture, &meta, {})});
  struct Part {
    int x, y, w, h;
  } parts[] = {{60, 50, 20, 17}, {0, 0, 9, 8},     {141, 0, 9, 12},
               {0, 117, 10, 13}, {138, 119, 12, 11}, {0, 40, 7, 30},
               {143, 70, 7, 20}, {40, 0, 50, 6},   {30, 124, 70, 6},
               {0, 0, 150, 130}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteBytes(Path("in.png"), bytes);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
    const std::optional<imageio::TPngRowsFile> file =
        imageio::OpenPngForRows(Path("in.png"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->width, 150);
    EXPECT_EQ(file->height, 130);
    EXPECT_EQ(file->metadata.icc, loaded.metadata.icc);
    EXPECT_EQ(file->metadata.exif, loaded.metadata.exif);
    EXPECT_EQ(file->metadata.xmp, loaded.metadata.xmp);
    EXPECT_EQ(file->metadata.iptc, loaded.metadata.iptc);
    EXPECT_EQ(file->metadata.resolutionX, loaded.metadata.resolutionX);
    EXPECT_EQ(file->metadata.pngText, loaded.metadata.pngText);
    EXPECT_EQ(file->metadata.pngColour, loaded.metadata.pngColour);
    EXPECT_EQ(file->conversions, loaded.conversions);
    for (const Part& p : parts) {
      SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
      const TDibBitmap part = imageio::ReadPngPart(*file, p.x, p.y, p.w, p.h);
      ASSERT_TRUE(part.SamePixels(PartOf(loaded.bitmap, p.x, p.y, p.w, p.h)));

      TDibBitmap changed(part);
      for (int r = 0; r < p.h; ++r)
        for (int i = 0; i < 3 * p.w; ++i)
          changed.GetScanLine(r)[i] = std::uint8_t(255 - changed.GetScanLine(r)[i]);
      std::vector<std::string> rowNotes, wholeNotes;
      imageio::TSaveOptions inRows;
      inRows.master = file->master;
      inRows.notes = &rowNotes;
      ASSERT_TRUE(imageio::SavePngPart(Path("rows.png"), imageio::TSaveFormat::Auto,
                                       *file, changed, p.x, p.y, &file->metadata,
                                       inRows));
      TDibBitmap whole(loaded.bitmap);
      changed.CopyRectTo(whole, 0, 0, p.x, p.y, p.w, p.h);
      imageio::TSaveOptions options;
      options.master = loaded.master;
      options.asLoaded = &loaded.bitmap;
      options.notes = &wholeNotes;
      imageio::SaveImageFile(Path("whole.png"), whole, &loaded.metadata,
                             imageio::TSaveFormat::Auto, options);
      EXPECT_TRUE(ReadBytes(Path("rows.png")) == ReadBytes(Path("whole.png")));
      EXPECT_EQ(rowNotes, wholeNotes);
    }
  }
}

// Files the rows do not take are left to the whole read (nullopt), and a
// file whose EXIF holds a thumbnail, made again from the whole picture on
// a save, is saved whole (false, nothing written).
TEST_F(PngRows, OtherFilesAreLeftToTheWholeReadAndSave) {
  const TDibBitmap picture = RichPicture(40, 24);
  std::vector<std::uint8_t> bgr;
  for (int y = 0; y < 24; ++y)
    bgr.insert(bgr.end(), picture.GetScanLine(y), picture.GetScanLine(y) + 120);
  auto colour = [&] { return Magick::Image(40, 24, "BGR", Magick::CharPixel, bgr.data()); };
  struct Case {
    const char* name;
    std::function<std::string()> make;
  } cases[] = {
      {"grey",
       [&] {
         Magick::Image image = colour();
         image.type(Magick::GrayscaleType);
         return WriteMagick(image, "PNG", Path("c.png"));
       }},
      {"16 bits",
       [&] {
         Magick::Image image = colour();
         image.defineValue("png", "bit-depth", "16");
         return WriteMagick(image, "PNG", Path("c.png"));
       }},
      {"interlaced",
       [&] {
         Magick::Image image = colour();
         image.interlaceType(Magick::PlaneInterlace);
         return WriteMagick(image, "PNG", Path("c.png"));
       }},
      {"image data in two runs",
       [&] {
         // Text after the chunk of the stream's two-byte header.
         const std::string png = FastFile(picture, nullptr, {});
         const std::size_t second = png.find("IDAT") - 4 + 12 + 2;
         return png.substr(0, second) + Chunk("tEXt", std::string("k\0v", 3)) +
                png.substr(second);
       }},
      {"bytes after the end",
       [&] { return FastFile(picture, nullptr, {}) + "trailing"; }},
      {"not a PNG", [&] { return WriteMagick(colour(), "BMP", Path("c.bmp")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("in.png"), c.make());
    EXPECT_FALSE(imageio::OpenPngForRows(Path("in.png")).has_value());
  }

  imageio::TImageMetadata meta;
  meta.exif = ExifWithThumbnail();
  imageio::SaveImageFile(Path("thumb.png"), picture, &meta);
  const auto file = imageio::OpenPngForRows(Path("thumb.png"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(imageio::detail::ExifHasPreview(file->metadata.exif));
  imageio::TSaveOptions options;
  options.master = file->master;
  EXPECT_FALSE(imageio::SavePngPart(Path("out.png"), imageio::TSaveFormat::Png,
                                    *file, PartOf(picture, 0, 0, 4, 4), 0, 0,
                                    &file->metadata, options));
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

/// `png` (one band, Sub filter) with its image data stream replaced by
/// `stream`, in chunks of `piece` bytes with right checksums.
std::string WithStream(const std::string& png, const std::string& stream,
                       std::size_t piece) {
  const std::size_t first = png.find("IDAT") - 4, iend = png.find("IEND") - 4;
  std::string chunks;
  for (std::size_t at = 0; at < stream.size(); at += piece)
    chunks += Chunk("IDAT", stream.substr(at, piece));
  return png.substr(0, first) + chunks + png.substr(iend);
}

/// The zlib stream of `raw` rows, at level 1.
std::string Compress(const std::string& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 1);
  packed.resize(size);
  return packed;
}

// Damage below the part the run reads, in a file whose chunks are whole
// (so that it opens in rows): the part reads as the whole read's, the save
// in rows refuses and writes nothing, and the whole read tells of it. The
// same stream in small chunks reads and saves in rows as the whole.
TEST_F(PngRows, DamageBelowThePartIsLeftToTheWholeRead) {
  constexpr int W = 64, H = 200;
  const TDibBitmap picture = RichPicture(W, H);
  imageio::detail::TPngFastSettings one;
  one.threads = 1;
  const std::string good = FastFile(picture, nullptr, one);
  // The rows as stored: each a filter byte and W x 3 bytes.
  std::string raw;
  for (int y = 0; y < H; ++y) {
    raw += '\0';
    for (int x = 0; x < W; ++x)
      for (int c = 2; c >= 0; --c) raw += char(picture.GetScanLine(y)[3 * x + c]);
  }
  const std::string stream = Compress(raw);
  std::string badFilter = raw;
  badFilter[std::size_t(190) * (3 * W + 1)] = 7;
  std::string flippedCrc = WithStream(good, stream, 500);
  flippedCrc[flippedCrc.find("IEND") - 10] ^= 1;  // the last data chunk's
  struct Case {
    const char* name;
    std::string file;
    bool damaged;
  } cases[] = {
      {"small chunks", WithStream(good, stream, 97), false},
      {"stream cut at 80 %",
       WithStream(good, stream.substr(0, stream.size() * 4 / 5), 500), true},
      {"an unknown filter in row 191", WithStream(good, Compress(badFilter), 500), true},
      {"a checksum wrong in the last chunk", flippedCrc, true},
      {"rows beyond the picture's",
       WithStream(good, Compress(raw + std::string(3 * W + 1, '\0')), 500), true},
      {"the stream's checksum wrong",
       [&] {
         std::string s = stream;
         s[s.size() - 1] ^= 1;
         return WithStream(good, s, 500);
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("in.png"), c.file);
    const auto file = imageio::OpenPngForRows(Path("in.png"));
    ASSERT_TRUE(file.has_value());
    const TDibBitmap part = imageio::ReadPngPart(*file, 10, 20, 30, 40);
    EXPECT_TRUE(part.SamePixels(PartOf(picture, 10, 20, 30, 40)));
    imageio::TSaveOptions options;
    options.master = file->master;
    const bool saved = imageio::SavePngPart(Path("out.png"), imageio::TSaveFormat::Png,
                                            *file, part, 10, 20, &file->metadata,
                                            options);
    EXPECT_EQ(saved, !c.damaged);
    if (c.damaged) {
      EXPECT_EQ(Listing(), std::vector<std::string>{"in.png"});
      EXPECT_THROW(imageio::LoadImageFile(Path("in.png")), imageio::TImageFileError);
    } else {
      ASSERT_TRUE(saved);
      imageio::TSaveOptions whole;
      const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
      whole.master = loaded.master;
      whole.asLoaded = &loaded.bitmap;
      imageio::SaveImageFile(Path("whole.png"), loaded.bitmap, &loaded.metadata,
                             imageio::TSaveFormat::Png, whole);
      EXPECT_TRUE(ReadBytes(Path("out.png")) == ReadBytes(Path("whole.png")));
      fs::remove(Path("out.png"));
      fs::remove(Path("whole.png"));
    }
  }
}

}  // namespace
