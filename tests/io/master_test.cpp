// Saving from the loaded file's master: outside the changed area nothing
// may differ from the file as it was (sample values for lossless formats,
// DCT coefficients for JPEG), inside the fill must show as the engine made
// it, and whatever a format cannot hold must be said.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "iotestutil.h"
#include "jpegcoefficients.h"
#include "jpegpatch.h"
#include "master.h"
#include "masterdetail.h"
#include "metadatasamples.h"

namespace iotest {
namespace {

using MagickCore::Quantum;

constexpr int kW = 101, kH = 77;  // not a whole number of MCUs either way
// The changed rectangle, upright coordinates, inclusive.
constexpr int kX0 = 41, kY0 = 29, kX1 = 60, kY1 = 44;

bool InChange(int x, int y) {
  return x >= kX0 && x <= kX1 && y >= kY0 && y <= kY1;
}

enum class TKind { Grey, GreyAlpha, Rgb, Rgba, Cmyk };
enum class TCoding { Baseline, Progressive, Arithmetic };

struct TCase {
  const char* name;
  TKind kind;
  int depth;
  const char* coder;      // what the file is written as
  const char* sampling;   // JPEG only
  int orientation;        // JPEG only: EXIF orientation
  const char* saveAs;     // extension of the saved file
  TCoding coding;         // JPEG only
};

bool IsGrey(TKind k) { return k == TKind::Grey || k == TKind::GreyAlpha; }
bool HasAlpha(TKind k) { return k == TKind::GreyAlpha || k == TKind::Rgba; }

/// Sample values with every bit in use: a 16-bit file's low bytes are
/// what a careless save loses first.
Quantum Sample(int x, int y, int c, int depth) {
  const unsigned v = unsigned(x * 523 + y * 1031 + c * 7919) * 2654435761u;
  if (depth == 16) return Quantum(v >> 16);
  // Smooth enough for JPEG, with some detail.
  const unsigned smooth = unsigned(x * 2 + y * 3 + c * 40 + ((v >> 28) & 7));
  return Quantum((smooth % 256) * 257);
}

Magick::Image MakePicture(const TCase& t) {
  // Constituted from samples (the library's blank-canvas coder is not
  // allowed by the program's policy).
  std::string map = IsGrey(t.kind) ? "I" : t.kind == TKind::Cmyk ? "CMYK" : "RGB";
  if (HasAlpha(t.kind)) map += "A";
  std::vector<std::uint16_t> samples;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      for (std::size_t c = 0; c < map.size(); ++c) {
        // Transparency falling from opaque on the left to a fifth on the
        // right, through the changed area.
        if (map[c] == 'A') samples.push_back(std::uint16_t(65535 - x * 520));
        else samples.push_back(Sample(x, y, int(c), t.depth));
      }
    }
  Magick::Image image;
  image.read(kW, kH, map, Magick::ShortPixel, samples.data());
  if (IsGrey(t.kind)) image.colorspaceType(MagickCore::GRAYColorspace);
  image.depth(std::size_t(t.depth));
  const std::string coder = t.coder;
  if (coder == "PNG") {
    image.defineValue("png", "bit-depth", std::to_string(t.depth));
    image.defineValue("png", "color-type",
                      IsGrey(t.kind) ? (HasAlpha(t.kind) ? "4" : "0")
                                     : (HasAlpha(t.kind) ? "6" : "2"));
  }
  if (coder == "JPEG") {
    image.quality(95);
    if (t.coding == TCoding::Progressive)
      image.interlaceType(Magick::PlaneInterlace);
    image.defineValue("jpeg", "sampling-factor", t.sampling);
    if (t.orientation != 1) {
      // The writer puts the image's orientation into the EXIF block.
      image.orientation(Magick::OrientationType(t.orientation));
      const std::string exif = ExifBlock(t.orientation);
      image.profile("exif", Magick::Blob(exif.data(), exif.size()));
    }
  }
  if (coder == "WEBP") image.defineValue("webp", "lossless", "true");
  return image;
}

/// What the engine might have written into the changed rectangle: texture
/// copied from beside it (so a grey picture's fill is grey, and colours
/// behind partial transparency are ones that show there), one level
/// darker so that every pixel counts as changed.
TDibBitmap Changed(const TDibBitmap& loaded) {
  TDibBitmap result(loaded);
  const int shift = kX1 + 25 < loaded.GetWidth() ? 25 : -30;
  for (int y = kY0; y <= kY1; ++y)
    for (int x = kX0; x <= kX1; ++x) {
      const std::uint8_t* from = loaded.GetScanLine(y) + 3 * (x + shift);
      std::uint8_t* to = result.GetScanLine(y) + 3 * x;
      for (int c = 0; c < 3; ++c)
        to[c] = std::uint8_t(from[c] > 0 ? from[c] - 1 : 1);
    }
  return result;
}

Magick::Image ReadRaw(const std::string& path) {
  Magick::Image image;
  image.read(path);
  return image;
}

/// Where two kW x kH pictures first differ in any sample, transparency
/// included ("x,y"); empty when they hold the same samples.
std::string FirstOtherSample(const Magick::Image& a, const Magick::Image& b) {
  for (int y = 0; y < kH; ++y) {
    const Magick::PixelPacket* p = a.getConstPixels(0, y, kW, 1);
    const Magick::PixelPacket* q = b.getConstPixels(0, y, kW, 1);
    for (int x = 0; x < kW; ++x)
      if (p[x].red != q[x].red || p[x].green != q[x].green ||
          p[x].blue != q[x].blue || p[x].opacity != q[x].opacity)
        return std::to_string(x) + "," + std::to_string(y);
  }
  return "";
}

/// The same JPEG, arithmetic coded: the coefficients as they are.
std::string ToArithmetic(const std::string& bytes) {
  jpeg_decompress_struct in{};
  jpeg_compress_struct out{};
  jpeg_error_mgr inError{}, outError{};
  in.err = jpeg_std_error(&inError);
  out.err = jpeg_std_error(&outError);
  jpeg_create_decompress(&in);
  jpeg_create_compress(&out);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&in);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  jpeg_copy_critical_parameters(&in, &out);
  out.arith_code = TRUE;
  jpeg_write_coefficients(&out, arrays);
  jpeg_finish_compress(&out);
  jpeg_finish_decompress(&in);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::string result(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return result;
}

/// The stored-orientation rectangle of the changed area (orientation 1 or 6).
void StoredChange(int orientation, int storedH, int& x0, int& y0, int& x1,
                  int& y1) {
  if (orientation == 6) {
    // upright (ux, uy) comes from stored (uy, storedH - 1 - ux)
    x0 = kY0, x1 = kY1, y0 = storedH - 1 - kX1, y1 = storedH - 1 - kX0;
  } else {
    x0 = kX0, y0 = kY0, x1 = kX1, y1 = kY1;
  }
}

class MasterSaveTest : public ScratchTest,
                       public ::testing::WithParamInterface<TCase> {
 protected:
  static bool Writable(const TCase& t) {
    return std::string(t.coder) != "WEBP" ||
           Magick::CoderInfo("WEBP").isWritable();
  }
  /// The case's picture written as its file (arithmetic coding applied);
  /// returns the path, `bytes` the file.
  std::string WriteSource(const TCase& t, std::string& bytes) {
    const std::string source = Path(std::string("in.") + t.name);
    bytes = WriteMagick(MakePicture(t), t.coder, source);
    if (t.coding == TCoding::Arithmetic) {
      bytes = ToArithmetic(bytes);
      WriteBytes(source, bytes);
    }
    return source;
  }
};

// An edit of a small area keeps the loaded pixels of that area only: the
// file saved from that part is the one saved from the whole loaded picture
// (every sample, transparency included, and for JPEG the same patch).
TEST_P(MasterSaveTest, APartOfTheLoadedPictureSavesAsTheWhole) {
  const TCase& t = GetParam();
  if (!Writable(t)) GTEST_SKIP() << "this image library writes no WebP";
  std::string sourceBytes;
  const std::string source = WriteSource(t, sourceBytes);
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
  const TDibBitmap result = Changed(loaded.bitmap);
  // A part around the change, not aligned to any block.
  const int px = kX0 - 5, py = kY0 - 3, pw = kX1 - px + 8, ph = kY1 - py + 4;
  TDibBitmap part(pw, ph, TPixelFormat::ie24RGB);
  loaded.bitmap.CopyRectTo(part, px, py, 0, 0, pw, ph);
  std::string saved[2];
  for (int i = 0; i < 2; ++i) {
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = i == 0 ? &loaded.bitmap : &part;
    options.asLoadedPart = i == 1;
    options.asLoadedX = px;
    options.asLoadedY = py;
    saved[i] = Path("out" + std::to_string(i) + "." + t.saveAs);
    imageio::SaveImageFile(saved[i], result, &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
  }
  if (std::string(t.coder) == "JPEG") {
    EXPECT_EQ(ReadBytes(saved[0]), ReadBytes(saved[1]));
    return;
  }
  const Magick::Image a = ReadRaw(saved[0]), b = ReadRaw(saved[1]);
  ASSERT_EQ(b.columns(), a.columns());
  ASSERT_EQ(b.rows(), a.rows());
  EXPECT_EQ(b.depth(), a.depth());
  EXPECT_EQ(b.matte(), a.matte());
  long long differing = 0;
  for (int y = 0; y < kH; ++y) {
    const Magick::PixelPacket* p = a.getConstPixels(0, y, kW, 1);
    const Magick::PixelPacket* q = b.getConstPixels(0, y, kW, 1);
    for (int x = 0; x < kW; ++x)
      differing += p[x].red != q[x].red || p[x].green != q[x].green ||
                   p[x].blue != q[x].blue || p[x].opacity != q[x].opacity;
  }
  EXPECT_EQ(differing, 0);
}

TEST_P(MasterSaveTest, OutsideTheChangeNothingDiffers) {
  const TCase& t = GetParam();
  if (!Writable(t)) GTEST_SKIP() << "this image library writes no WebP";
  std::string sourceBytes;
  const std::string source = WriteSource(t, sourceBytes);
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
  ASSERT_TRUE(loaded.master);
  const TDibBitmap result = Changed(loaded.bitmap);

  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  options.notes = &notes;
  const std::string saved = Path(std::string("out.") + t.saveAs);
  imageio::SaveImageFile(saved, result, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  // Nothing is lost, so nothing is said; CMYK says how its fill was made.
  if (t.kind == TKind::Cmyk) {
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("CMYK"), std::string::npos) << notes[0];
  } else {
    EXPECT_TRUE(notes.empty()) << notes.front();
  }

  // Inside: the fill as the engine made it, once loaded again (16 bits
  // expanded, transparency shown on white, CMYK turned back to RGB).
  const imageio::TLoadedImage again = imageio::LoadImageFile(saved);
  ASSERT_EQ(again.bitmap.GetWidth(), loaded.bitmap.GetWidth());
  ASSERT_EQ(again.bitmap.GetHeight(), loaded.bitmap.GetHeight());
  int worstInside = 0;
  double sumInside = 0;
  for (int y = kY0; y <= kY1; ++y)
    for (int x = kX0; x <= kX1; ++x)
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(again.bitmap.GetScanLine(y)[3 * x + c] -
                               result.GetScanLine(y)[3 * x + c]);
        worstInside = std::max(worstInside, d);
        sumInside += d;
      }

  if (std::string(t.coder) == "JPEG") {
    const TCoefficients before = ReadCoefficients(sourceBytes);
    const TCoefficients after = ReadCoefficients(ReadBytes(saved));
    // Coded as the file was.
    EXPECT_EQ(after.progressive, before.progressive);
    EXPECT_EQ(after.arithmetic, before.arithmetic);
    ASSERT_EQ(before.components.size(), after.components.size());
    int sx0, sy0, sx1, sy1;
    StoredChange(t.orientation, before.height, sx0, sy0, sx1, sy1);
    const int mcuW = 8 * before.maxH, mcuH = 8 * before.maxV;
    long long outsideChanged = 0, insideBlocks = 0;
    for (std::size_t c = 0; c < before.components.size(); ++c) {
      const auto& b = before.components[c];
      const auto& a = after.components[c];
      ASSERT_EQ(b.h, a.h);
      ASSERT_EQ(b.v, a.v);
      ASSERT_EQ(b.quant, a.quant);
      ASSERT_EQ(b.cols, a.cols);
      ASSERT_EQ(b.rows, a.rows);
      for (int by = 0; by < b.rows; ++by)
        for (int bx = 0; bx < b.cols; ++bx) {
          // The MCU this block belongs to, in pixels.
          const int mx = bx / b.h, my = by / b.v;
          const bool touched = mx * mcuW <= sx1 && (mx + 1) * mcuW > sx0 &&
                               my * mcuH <= sy1 && (my + 1) * mcuH > sy0;
          const std::size_t at = (std::size_t(by) * b.cols + bx) * 64;
          const bool same = std::equal(b.blocks.begin() + at,
                                       b.blocks.begin() + at + 64,
                                       a.blocks.begin() + at);
          if (touched) ++insideBlocks;
          else if (!same) ++outsideChanged;
        }
    }
    EXPECT_EQ(outsideChanged, 0) << "DCT blocks changed outside the change";
    EXPECT_GT(insideBlocks, 0);
    // Lossy inside, but as good as encoding the whole changed picture
    // with the same quality and sampling would make it.
    imageio::SaveImageFile(Path("whole.png"), result);
    Magick::Image whole = ReadRaw(Path("whole.png"));
    whole.quality(95);
    whole.defineValue("jpeg", "sampling-factor", t.sampling);
    if (IsGrey(t.kind)) whole.type(Magick::GrayscaleType);
    WriteMagick(whole, "JPEG", Path("whole.jpg"));
    const TDibBitmap wholeBack = imageio::LoadImageFile(Path("whole.jpg")).bitmap;
    double sumWhole = 0;
    for (int y = kY0; y <= kY1; ++y)
      for (int x = kX0; x <= kX1; ++x)
        for (int c = 0; c < 3; ++c)
          sumWhole += std::abs(wholeBack.GetScanLine(y)[3 * x + c] -
                               result.GetScanLine(y)[3 * x + c]);
    EXPECT_LE(sumInside, sumWhole * 1.25 + 100);
    std::printf("[ figures ] %s: %lld DCT blocks outside the change differ\n",
                t.name, outsideChanged);
    return;
  }

  EXPECT_LE(worstInside, 1) << "inside the change";
  // Outside: every sample as the file held it.
  const Magick::Image a = ReadRaw(source), b = ReadRaw(saved);
  ASSERT_EQ(b.columns(), std::size_t(kW));
  ASSERT_EQ(b.rows(), std::size_t(kH));
  EXPECT_EQ(b.depth(), a.depth());
  EXPECT_EQ(b.matte(), a.matte());
  EXPECT_EQ(b.colorSpace(), a.colorSpace());
  long long outsideDiffering = 0;
  int worst16 = 0;
  for (int y = 0; y < kH; ++y) {
    const Magick::PixelPacket* p = a.getConstPixels(0, y, kW, 1);
    const Magick::IndexPacket* pk = a.getConstIndexes();
    const Magick::PixelPacket* q = b.getConstPixels(0, y, kW, 1);
    const Magick::IndexPacket* qk = b.getConstIndexes();
    for (int x = 0; x < kW; ++x) {
      if (InChange(x, y)) {
        const std::uint8_t* e = result.GetScanLine(y) + 3 * x;
        const bool changed =
            std::memcmp(e, loaded.bitmap.GetScanLine(y) + 3 * x, 3) != 0;
        if (changed && t.depth == 16 && !HasAlpha(t.kind) &&
            t.kind != TKind::Cmyk) {
          // Each 8-bit level v becomes exactly v x 257 (0xvvvv), not v << 8.
          worst16 = std::max({worst16, std::abs(int(q[x].red) - e[2] * 257),
                              std::abs(int(q[x].green) - e[1] * 257),
                              std::abs(int(q[x].blue) - e[0] * 257)});
        }
        continue;
      }
      const bool same =
          p[x].red == q[x].red && p[x].green == q[x].green &&
          p[x].blue == q[x].blue && p[x].opacity == q[x].opacity &&
          (t.kind != TKind::Cmyk || (pk && qk && pk[x] == qk[x]));
      outsideDiffering += !same;
    }
  }
  EXPECT_EQ(outsideDiffering, 0) << "pixels changed outside the change";
  EXPECT_EQ(worst16, 0) << "16-bit fill not the engine's levels times 257";
  std::printf(
      "[ figures ] %s: %lld pixels outside differ; inside worst %d of 255, "
      "16-bit worst %d of 65535\n",
      t.name, outsideDiffering, worstInside, worst16);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, MasterSaveTest,
    ::testing::Values(
        TCase{"grey8.png", TKind::Grey, 8, "PNG", "", 1, "png", TCoding::Baseline},
        TCase{"grey16.png", TKind::Grey, 16, "PNG", "", 1, "png", TCoding::Baseline},
        TCase{"greyalpha8.png", TKind::GreyAlpha, 8, "PNG", "", 1, "png", TCoding::Baseline},
        TCase{"greyalpha16.png", TKind::GreyAlpha, 16, "PNG", "", 1, "png", TCoding::Baseline},
        TCase{"rgb16.png", TKind::Rgb, 16, "PNG", "", 1, "png", TCoding::Baseline},
        TCase{"rgba8.png", TKind::Rgba, 8, "PNG", "", 1, "png", TCoding::Baseline},
        TCase{"rgba16.png", TKind::Rgba, 16, "PNG", "", 1, "png", TCoding::Baseline},
        TCase{"grey8.tif", TKind::Grey, 8, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"grey16.tif", TKind::Grey, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"greyalpha16.tif", TKind::GreyAlpha, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"rgb8.tif", TKind::Rgb, 8, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"rgb16.tif", TKind::Rgb, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"rgba8.tif", TKind::Rgba, 8, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"rgba16.tif", TKind::Rgba, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"cmyk8.tif", TKind::Cmyk, 8, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"cmyk16.tif", TKind::Cmyk, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
        TCase{"rgba8.webp", TKind::Rgba, 8, "WEBP", "", 1, "png", TCoding::Baseline},
        TCase{"rgba8-again.webp", TKind::Rgba, 8, "WEBP", "", 1, "webp", TCoding::Baseline},
        TCase{"444.jpg", TKind::Rgb, 8, "JPEG", "1x1", 1, "jpg", TCoding::Baseline},
        TCase{"422.jpg", TKind::Rgb, 8, "JPEG", "2x1", 1, "jpg", TCoding::Baseline},
        TCase{"420.jpg", TKind::Rgb, 8, "JPEG", "2x2", 1, "jpg", TCoding::Baseline},
        TCase{"grey.jpg", TKind::Grey, 8, "JPEG", "1x1", 1, "jpg", TCoding::Baseline},
        TCase{"420-turned.jpg", TKind::Rgb, 8, "JPEG", "2x2", 6, "jpg", TCoding::Baseline},
        TCase{"420-progressive.jpg", TKind::Rgb, 8, "JPEG", "2x2", 1, "jpg",
              TCoding::Progressive},
        TCase{"444-arithmetic.jpg", TKind::Rgb, 8, "JPEG", "1x1", 1, "jpg",
              TCoding::Arithmetic}),
    [](const ::testing::TestParamInfo<TCase>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace iotest

namespace iotest {
namespace {

struct TToldCase {
  const char* name;
  TCase source;
  const char* saveAs;
  std::vector<const char*> said;  // each must appear in one note
};

class MasterToldTest : public ScratchTest,
                       public ::testing::WithParamInterface<TToldCase> {};

// Whatever a save cannot keep is said, one line each; what it can keep
// across formats is kept.
TEST_P(MasterToldTest, WhatCannotBeKeptIsSaid) {
  const TToldCase& t = GetParam();
  const std::string source = Path(std::string("in.") + t.source.name);
  Magick::Image picture = MakePicture(t.source);
  if (std::string(t.source.coder) == "JPEG") {
    picture.interlaceType(Magick::PlaneInterlace);  // progressive
    picture.quality(80);
  }
  WriteMagick(picture, t.source.coder, source);
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  options.notes = &notes;
  const std::string saved = Path(std::string("out.") + t.saveAs);
  imageio::SaveImageFile(saved, Changed(loaded.bitmap), &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  std::string all;
  for (const std::string& note : notes) {
    EXPECT_EQ(note.find('\n'), std::string::npos);
    all += note + " | ";
  }
  EXPECT_EQ(notes.empty(), t.said.empty()) << all;
  for (const char* phrase : t.said)
    EXPECT_NE(all.find(phrase), std::string::npos) << phrase << " in " << all;
  EXPECT_EQ(imageio::LoadImageFile(saved).bitmap.GetWidth(), kW);
  if (t.source.kind == TKind::Cmyk && std::string(t.saveAs) != "png") {
    EXPECT_EQ(ReadRaw(saved).colorSpace(), MagickCore::CMYKColorspace);
  }
  // Encoded whole again, a JPEG keeps its progression and sampling.
  if (std::string(t.source.coder) == "JPEG") {
    const TCoefficients was = ReadCoefficients(ReadBytes(source));
    const TCoefficients back = ReadCoefficients(ReadBytes(saved));
    EXPECT_TRUE(back.progressive);
    EXPECT_EQ(back.maxH, was.maxH);
    EXPECT_EQ(back.maxV, was.maxV);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MasterToldTest,
    ::testing::Values(
        TToldCase{"deep_to_jpeg",
                  {"rgb16.png", TKind::Rgb, 16, "PNG", "", 1, "", TCoding::Baseline},
                  "jpg",
                  {"JPEG (lossy) at quality 92", "16 bits per channel reduced to 8"}},
        TToldCase{"alpha_to_bmp",
                  {"rgba8.png", TKind::Rgba, 8, "PNG", "", 1, "", TCoding::Baseline},
                  "bmp",
                  {"transparency dropped"}},
        TToldCase{"cmyk_to_png",
                  {"cmyk8.tif", TKind::Cmyk, 8, "TIFF", "", 1, "", TCoding::Baseline},
                  "png",
                  {"CMYK converted to RGB"}},
        TToldCase{"deep_grey_to_tiff",
                  {"grey16.png", TKind::Grey, 16, "PNG", "", 1, "", TCoding::Baseline},
                  "tif",
                  {}},
        // A lossless WebP is written lossless again, transparency and all.
        TToldCase{"alpha_webp_to_webp",
                  {"rgba8.webp", TKind::Rgba, 8, "WEBP", "", 1, "", TCoding::Baseline},
                  "webp",
                  {}},
        TToldCase{"deep_to_webp",
                  {"rgb16.png", TKind::Rgb, 16, "PNG", "", 1, "", TCoding::Baseline},
                  "webp",
                  {"WebP (lossy) at quality 92", "16 bits per channel reduced to 8"}},
        TToldCase{"cmyk_jpeg",
                  {"cmyk.jpg", TKind::Cmyk, 8, "JPEG", "1x1", 1, "", TCoding::Baseline},
                  "jpg",
                  {"quality 80", "CMYK by the image library"}}),
    [](const ::testing::TestParamInfo<TToldCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ScratchTest, DeepGreyKeptAcrossFormats) {
  const TCase t{"grey16.png", TKind::Grey, 16, "PNG", "", 1, "", TCoding::Baseline};
  WriteMagick(MakePicture(t), "PNG", Path("in.png"));
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  imageio::SaveImageFile(Path("out.tif"), Changed(loaded.bitmap),
                         &loaded.metadata, imageio::TSaveFormat::Auto, options);
  const Magick::Image a = ReadRaw(Path("in.png")), b = ReadRaw(Path("out.tif"));
  EXPECT_EQ(b.depth(), 16u);
  EXPECT_EQ(b.colorSpace(), MagickCore::GRAYColorspace);
  const Magick::PixelPacket* p = a.getConstPixels(0, 0, kW, 1);
  const Magick::PixelPacket* q = b.getConstPixels(0, 0, kW, 1);
  for (int x = 0; x < kW; ++x) ASSERT_EQ(p[x].red, q[x].red) << x;
}

}  // namespace
}  // namespace iotest

namespace iotest {
namespace {

// Pixels the inpainting copied whole from a donor are the file's donor
// pixels, every bit and the transparency too; a donor map that does not
// match the picture is not trusted.
TEST_F(ScratchTest, CopiedPixelsAreTheFilesDonorPixels) {
  const TCase t{"rgba16.png", TKind::Rgba, 16, "PNG", "", 1, "png",
                TCoding::Baseline};
  WriteMagick(MakePicture(t), "PNG", Path("in.png"));
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
  TDibBitmap result(loaded.bitmap);
  std::vector<std::int32_t> donors(std::size_t(kW) * kH, -1);
  const int shift = 25;
  for (int y = kY0; y <= kY1; ++y)
    for (int x = kX0; x <= kX1; ++x) {
      std::memcpy(result.GetScanLine(y) + 3 * x,
                  loaded.bitmap.GetScanLine(y) + 3 * (x + shift), 3);
      donors[std::size_t(y) * kW + x] = y * kW + x + shift;
    }
  // One pixel claims a donor it was not copied from: it gets the fill.
  result.GetScanLine(kY0)[3 * kX0] ^= 0x40;
  // One a colour correction moved a little keeps its donor's transparency.
  std::uint8_t& nudged = result.GetScanLine(kY0)[3 * (kX0 + 1)];
  nudged = std::uint8_t(nudged < 128 ? nudged + 5 : nudged - 5);

  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  options.donors = &donors;
  imageio::SaveImageFile(Path("out.png"), result, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  const Magick::Image a = ReadRaw(Path("in.png")), b = ReadRaw(Path("out.png"));
  int copied = 0;
  for (int y = kY0; y <= kY1; ++y) {
    const Magick::PixelPacket* p = a.getConstPixels(0, y, kW, 1);
    const Magick::PixelPacket* q = b.getConstPixels(0, y, kW, 1);
    for (int x = kX0; x <= kX1; ++x) {
      const bool changed = std::memcmp(result.GetScanLine(y) + 3 * x,
                                       loaded.bitmap.GetScanLine(y) + 3 * x,
                                       3) != 0;
      if (x == kX0 && y == kY0) {
        EXPECT_NE(q[x].red, p[x + shift].red);  // not the claimed donor's
        continue;
      }
      if (x == kX0 + 1 && y == kY0) {
        EXPECT_EQ(q[x].opacity, p[x + shift].opacity);
        EXPECT_NE(q[x].blue, p[x + shift].blue);
        continue;
      }
      const Magick::PixelPacket& want = changed ? p[x + shift] : p[x];
      ASSERT_EQ(q[x].red, want.red) << x << "," << y;
      ASSERT_EQ(q[x].green, want.green) << x << "," << y;
      ASSERT_EQ(q[x].blue, want.blue) << x << "," << y;
      ASSERT_EQ(q[x].opacity, want.opacity) << x << "," << y;
      copied += changed;
    }
  }
  EXPECT_GT(copied, (kX1 - kX0) * (kY1 - kY0) / 2);

  // A map of a part around the change only (what a run on a window of a
  // large picture makes) gives the same file.
  const int px = kX0 - 3, py = kY0 - 2, pw = kX1 - kX0 + 7, ph = kY1 - kY0 + 5;
  std::vector<std::int32_t> part;
  for (int y = py; y < py + ph; ++y)
    for (int x = px; x < px + pw; ++x)
      part.push_back(donors[std::size_t(y) * kW + std::size_t(x)]);
  options.donors = &part;
  options.donorsX = px;
  options.donorsY = py;
  options.donorsWidth = pw;
  imageio::SaveImageFile(Path("part.png"), result, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  EXPECT_EQ(FirstOtherSample(b, ReadRaw(Path("part.png"))), "");
}

}  // namespace
}  // namespace iotest

namespace iotest {
namespace {

// The quality and chroma sampling chosen in the save dialog: the file has
// tables of that quality and the sampling asked for; left as loaded, a
// JPEG keeps its own.
struct TEncodingCase {
  const char* name;
  const char* source;  // "jpg": quality 95, 4:2:0; "png"
  std::optional<int> quality;
  imageio::TChroma chroma;
  int wantQuality;
  int wantH, wantV;  // the first component's sampling factors
  bool patched;      // every block outside the change kept
};

class EncodingChoiceTest : public ScratchTest,
                           public ::testing::WithParamInterface<TEncodingCase> {};

TEST_P(EncodingChoiceTest, FileHasTheChosenQualityAndSampling) {
  const TEncodingCase& t = GetParam();
  const std::string source = Path(std::string("in.") + t.source);
  TCase picture{"", TKind::Rgb, 8, "JPEG", "2x2", 1, "", TCoding::Baseline};
  if (std::string(t.source) == "png") picture.coder = "PNG";
  const std::string sourceBytes = WriteMagick(MakePicture(picture), picture.coder, source);
  const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  options.quality = t.quality;
  options.chroma = t.chroma;
  std::vector<std::string> notes;
  options.notes = &notes;
  imageio::SaveImageFile(Path("out.jpg"), Changed(loaded.bitmap),
                         &loaded.metadata, imageio::TSaveFormat::Auto, options);
  const std::string bytes = ReadBytes(Path("out.jpg"));
  EXPECT_EQ(imageio::detail::ReadJpegLayout(bytes).quality, t.wantQuality);
  const TCoefficients after = ReadCoefficients(bytes);
  ASSERT_EQ(after.components.size(), 3u);
  EXPECT_EQ(after.components[0].h, t.wantH);
  EXPECT_EQ(after.components[0].v, t.wantV);
  EXPECT_EQ(after.components[1].h, 1);
  // Patched: not a block outside the changed MCUs differs; encoded whole:
  // most of them do, and the note says at which quality.
  long long outside = 0, differing = 0;
  if (std::string(t.source) == "jpg") {
    const TCoefficients before = ReadCoefficients(sourceBytes);
    const auto& b = before.components[0];
    const auto& a = after.components[0];
    if (a.cols == b.cols && a.rows == b.rows)
      for (int by = 0; by < b.rows; ++by)
        for (int bx = 0; bx < b.cols; ++bx) {
          // The block's MCU, in pixels.
          const int mcuW = 8 * before.maxH, mcuH = 8 * before.maxV;
          const int x = bx / b.h * mcuW, y = by / b.v * mcuH;
          if (x + mcuW > kX0 && x <= kX1 && y + mcuH > kY0 && y <= kY1) continue;
          const std::size_t at = (std::size_t(by) * b.cols + bx) * 64;
          ++outside;
          differing += !std::equal(b.blocks.begin() + at,
                                   b.blocks.begin() + at + 64,
                                   a.blocks.begin() + at);
        }
  }
  if (t.patched) {
    EXPECT_GT(outside, 0);
    EXPECT_EQ(differing, 0);
    EXPECT_TRUE(notes.empty()) << notes.front();
  } else {
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("quality " + std::to_string(t.wantQuality)),
              std::string::npos)
        << notes[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, EncodingChoiceTest,
    ::testing::Values(
        TEncodingCase{"as_loaded_patched", "jpg", {}, imageio::TChroma::AsLoaded, 95, 2, 2, true},
        TEncodingCase{"quality_keeps_sampling", "jpg", 70, imageio::TChroma::AsLoaded, 70, 2, 2, false},
        TEncodingCase{"q60_444", "jpg", 60, imageio::TChroma::S444, 60, 1, 1, false},
        TEncodingCase{"estimated_422", "jpg", {}, imageio::TChroma::S422, 95, 2, 1, false},
        TEncodingCase{"png_default", "png", {}, imageio::TChroma::AsLoaded, 92, 1, 1, false},
        TEncodingCase{"png_q85_420", "png", 85, imageio::TChroma::S420, 85, 2, 2, false},
        TEncodingCase{"png_q40_444", "png", 40, imageio::TChroma::S444, 40, 1, 1, false}),
    [](const ::testing::TestParamInfo<TEncodingCase>& info) {
      return std::string(info.param.name);
    });

// WebP: lossless gives back every pixel and is found lossless when loaded
// again (so a further save stays lossless); lossy loads back close.
TEST_F(ScratchTest, WebpLosslessAndLossy) {
  if (!Magick::CoderInfo("WEBP").isWritable())
    GTEST_SKIP() << "this image library writes no WebP";
  const TDibBitmap picture = RichPicture(61, 43);
  imageio::TSaveOptions lossless;
  lossless.lossless = true;
  imageio::SaveImageFile(Path("a.webp"), picture, nullptr,
                         imageio::TSaveFormat::Auto, lossless);
  const imageio::TLoadedImage back = imageio::LoadImageFile(Path("a.webp"));
  EXPECT_EQ(back.format, "WEBP");
  EXPECT_TRUE(back.bitmap.SamePixels(picture));
  ASSERT_TRUE(back.master);
  EXPECT_TRUE(imageio::DescribeMaster(*back.master).lossless);

  // Saved again from that master without a choice: lossless still.
  imageio::TSaveOptions again;
  again.master = back.master;
  again.asLoaded = &back.bitmap;
  imageio::SaveImageFile(Path("b.webp"), back.bitmap, nullptr,
                         imageio::TSaveFormat::Auto, again);
  const imageio::TLoadedImage second = imageio::LoadImageFile(Path("b.webp"));
  EXPECT_TRUE(second.bitmap.SamePixels(picture));
  EXPECT_TRUE(imageio::DescribeMaster(*second.master).lossless);

  // Lossy by default from anything else, smaller at a lower quality.
  imageio::SaveImageFile(Path("c.webp"), picture);
  imageio::TSaveOptions low;
  low.quality = 30;
  imageio::SaveImageFile(Path("d.webp"), picture, nullptr,
                         imageio::TSaveFormat::Auto, low);
  for (const char* name : {"c.webp", "d.webp"}) {
    SCOPED_TRACE(name);
    const imageio::TLoadedImage lossy = imageio::LoadImageFile(Path(name));
    EXPECT_FALSE(imageio::DescribeMaster(*lossy.master).lossless);
    ASSERT_EQ(lossy.bitmap.GetWidth(), 61);
    ASSERT_EQ(lossy.bitmap.GetHeight(), 43);
    double sum = 0;
    for (int y = 0; y < 43; ++y)
      for (int i = 0; i < 3 * 61; ++i)
        sum += std::abs(lossy.bitmap.GetScanLine(y)[i] - picture.GetScanLine(y)[i]);
    EXPECT_LT(sum / (61.0 * 43 * 3), 6.0);
  }
  EXPECT_LT(ReadBytes(Path("d.webp")).size(), ReadBytes(Path("c.webp")).size());
}

}  // namespace
}  // namespace iotest

namespace iotest {
namespace {

// A save through the file's own pixels keeps what the file carries besides
// them: its colour profile and XMP are in the saved file.
TEST_F(ScratchTest, MasterSaveKeepsTheMetadata) {
  const TCase cases[] = {
      {"rgb16.png", TKind::Rgb, 16, "PNG", "", 1, "png", TCoding::Baseline},
      {"rgba8.png", TKind::Rgba, 8, "PNG", "", 1, "png", TCoding::Baseline},
      {"grey8.png", TKind::Grey, 8, "PNG", "", 1, "png", TCoding::Baseline},
      {"rgb16.tif", TKind::Rgb, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
      {"rgba16.tif", TKind::Rgba, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    Magick::Image image = MakePicture(t);
    const std::string icc = IccProfile(IsGrey(t.kind) ? "GRAY" : "RGB ");
    image.profile("icc", Magick::Blob(icc.data(), icc.size()));
    image.profile("xmp", Magick::Blob(kXmp, sizeof kXmp - 1));
    const std::string source = Path(t.name);
    WriteMagick(image, t.coder, source);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(source);
    ASSERT_TRUE(loaded.master);
    ASSERT_FALSE(loaded.metadata.xmp.empty());
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    const std::string saved = Path(std::string("out.") + t.saveAs);
    imageio::SaveImageFile(saved, Changed(loaded.bitmap), &loaded.metadata,
                           imageio::TSaveFormat::Auto, options);
    auto text = [](const Magick::Blob& b) {
      return std::string(static_cast<const char*>(b.data()), b.length());
    };
    const Magick::Image a = ReadRaw(source), b = ReadRaw(saved);
    // The file's own profile (a grey one too), and the XMP as loading
    // handed it out (describing the upright pixels).
    EXPECT_EQ(text(b.profile("icc")), icc);
    EXPECT_EQ(text(a.profile("icc")), icc);
    EXPECT_EQ(text(b.profile("xmp")), loaded.metadata.xmp);
  }
}

}  // namespace
}  // namespace iotest

namespace iotest {
namespace {

// A picture the master keeps at its own depth is converted to 8-bit colour
// a band of rows at a time: every row, across the bands' seams, is what the
// whole picture's conversion (transparency on white, CMYK and linear light
// to sRGB, 16 bits to 8) gives.
TEST_F(ScratchTest, DeepPicturesLoadAsTheirWholeConversion) {
  const TCase cases[] = {
      {"rgba16.png", TKind::Rgba, 16, "PNG", "", 1, "png", TCoding::Baseline},
      {"greya8.png", TKind::GreyAlpha, 8, "PNG", "", 1, "png", TCoding::Baseline},
      {"cmyk16.tif", TKind::Cmyk, 16, "TIFF", "", 1, "tif", TCoding::Baseline},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string path = Path(t.name);
    Magick::Image made = MakePicture(t);
    // Placed on a larger page (a PNG's offset): the bands are still the
    // picture's own rows.
    made.page(Magick::Geometry(kW + 60, kH + 90, 30, 70));
    WriteMagick(made, t.coder, path);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(path);
    ASSERT_TRUE(imageio::DescribeMaster(*loaded.master).pixels);
    Magick::Image whole = ReadRaw(path);
    if (whole.matte()) {
      whole.backgroundColor(Magick::Color("white"));
      whole.alphaChannel(MagickCore::RemoveAlphaChannel);
    }
    if (whole.colorSpace() != MagickCore::GRAYColorspace)
      whole.colorSpace(MagickCore::sRGBColorspace);
    ASSERT_GT(kH, 64);  // more than one band
    std::vector<std::uint8_t> row(std::size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
      whole.write(0, y, kW, 1, "BGR", Magick::CharPixel, row.data());
      ASSERT_EQ(std::memcmp(row.data(), loaded.bitmap.GetScanLine(y), row.size()), 0)
          << "row " << y;
    }
  }
}

// A save told that the caller is done with the master writes the change
// into the master's own deep picture: the same file as a save from a copy,
// after which the master holds no deep picture and a second save from it
// fails in words. A master held elsewhere too is left whole.
TEST_F(ScratchTest, ASpentMasterSavesTheSameFileOnce) {
  const TCase t{"rgba16.png", TKind::Rgba, 16, "PNG", "", 1, "png",
                TCoding::Baseline};
  WriteMagick(MakePicture(t), "PNG", Path("in.png"));
  imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("in.png"));
  const TDibBitmap result = Changed(loaded.bitmap);
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  options.masterSpent = true;
  // Held by `loaded` as well: a copy is changed, as without the flag.
  imageio::SaveImageFile(Path("copy.png"), result, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  ASSERT_TRUE(loaded.master->pixels.has_value());
  loaded.master.reset();
  imageio::SaveImageFile(Path("spent.png"), result, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  EXPECT_FALSE(options.master->pixels.has_value());
  const Magick::Image a = ReadRaw(Path("copy.png")), b = ReadRaw(Path("spent.png"));
  EXPECT_EQ(b.depth(), 16u);
  EXPECT_EQ(FirstOtherSample(a, b), "");
  EXPECT_THROW(imageio::SaveImageFile(Path("again.png"), result, &loaded.metadata,
                                      imageio::TSaveFormat::Auto, options),
               imageio::TImageFileError);
  EXPECT_FALSE(std::filesystem::exists(Path("again.png")));
}

}  // namespace
}  // namespace iotest
