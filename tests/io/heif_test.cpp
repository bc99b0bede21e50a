// HEIC and AVIF, what phones save: read with their sizes judged before
// decoding, saved back in the same format with their metadata, the new
// encoding said.
#include <algorithm>
#include <cstdlib>

#include "iotestutil.h"
#include "master.h"
#include "metadatasamples.h"

namespace iotest {
namespace {

class Heif : public ScratchTest {};

const char* const kCoders[] = {"HEIC", "AVIF"};

std::string Extension(const std::string& coder) {
  return coder == "HEIC" ? "heic" : "avif";
}

/// A picture written by the image library itself.
std::string WritePicture(const std::string& coder, const std::string& path) {
  const TDibBitmap picture = RichPicture(64, 48);
  Magick::Image image;
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t* p = picture.GetScanLine(y) + 3 * x;
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  image.read(64, 48, "RGB", Magick::CharPixel, rgb.data());
  image.quality(95);
  return WriteMagick(image, coder, path);
}

TEST_F(Heif, ReadAndSavedBackInItsOwnFormat) {
  for (const std::string coder : kCoders) {
    SCOPED_TRACE(coder);
    const std::string file = Path("photo." + Extension(coder));
    WritePicture(coder, file);
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(file);
    EXPECT_EQ(loaded.format, coder);
    EXPECT_LT(MeanDifference(loaded.bitmap, RichPicture(64, 48)), 3.0);
    // Its YCbCr is its coding, as a JPEG's: nothing to tell.
    EXPECT_TRUE(loaded.conversions.empty()) << loaded.conversions.front();

    // Edited and saved in place, with the file's metadata.
    TDibBitmap edited = loaded.bitmap;
    for (int y = 10; y < 30; ++y)
      std::fill_n(edited.GetScanLine(y) + 3 * 10, 3 * 20, std::uint8_t(20));
    imageio::TImageMetadata metadata = loaded.metadata;
    metadata.exif = ExifBlock(1);
    metadata.xmp = kXmp;
    metadata.icc = IccProfile();
    std::vector<std::string> notes;
    imageio::TSaveOptions options;
    options.master = loaded.master;
    options.asLoaded = &loaded.bitmap;
    options.notes = &notes;
    imageio::SaveImageFile(file, edited, &metadata, imageio::TSaveFormat::Auto,
                           options);
    ASSERT_EQ(notes.size(), 1u) << notes.back();
    EXPECT_EQ(notes[0], "the whole picture encoded as " + coder +
                            " (lossy) at quality 92");
    const imageio::TLoadedImage saved = imageio::LoadImageFile(file);
    EXPECT_EQ(saved.format, coder);
    EXPECT_LT(MeanDifference(saved.bitmap, edited), 3.0);
    // What a phone's picture carries comes back.
    EXPECT_NE(saved.metadata.exif.find("Abc"), std::string::npos);
    EXPECT_NE(saved.metadata.xmp.find("tiff:Orientation=\"1\""),
              std::string::npos)
        << saved.metadata.xmp;
    EXPECT_TRUE(saved.metadata.icc == metadata.icc);
  }
}

TEST_F(Heif, SizesAreJudgedBeforeDecoding) {
  for (const std::string coder : kCoders) {
    SCOPED_TRACE(coder);
    const std::string bytes = WritePicture(coder, Path("a"));
    const std::size_t ispe = bytes.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    struct TCase {
      const char* name;
      std::string bytes;
      const char* reason;
    };
    // 60,000 x 60,000: within a side, far beyond the pixel limit.
    std::string huge = bytes;
    huge.replace(ispe + 8, 8, std::string("\0\0\xEA\x60\0\0\xEA\x60", 8));
    std::string unsized = bytes;
    for (std::size_t at = 0;
         (at = unsized.find("ispe", at)) != std::string::npos;)
      unsized.replace(at, 4, "free");
    const TCase cases[] = {
        {"declaring a huge size", huge, "more than this program reads"},
        {"declaring none", unsized, "it declares no picture size"},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file = Path("bad." + Extension(coder));
      WriteBytes(file, c.bytes);
      try {
        imageio::LoadImageFile(file);
        ADD_FAILURE() << "loaded";
      } catch (const imageio::TImageFileError& error) {
        EXPECT_NE(error.reason().find(c.reason), std::string::npos)
            << error.reason();
      }
    }
  }
}

// A tiled picture is decoded at the size its grid declares, whatever its
// "ispe" says: a 3.4 KB file whose grid of 8 x 6 declares 11,565 x 15,878
// took 1.7 GB and seconds to read. It is refused before decoding.
TEST_F(Heif, AGridIsJudgedByTheSizeItDeclares) {
  std::ifstream in(std::string(VELMORA_FUZZ_CORPUS) +
                       "/image_load/heif-grid-larger-than-its-ispe",
                   std::ios::binary);
  ASSERT_TRUE(in);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  bytes.erase(0, 1);  // the fuzzer's choice of extension
  const std::string file = Path("grid.heic");
  WriteBytes(file, bytes);
  try {
    imageio::LoadImageFile(file);
    ADD_FAILURE() << "loaded";
  } catch (const imageio::TImageFileError& error) {
    EXPECT_NE(error.reason().find("11565 x 15878 pixels, more than this program reads"),
              std::string::npos)
        << error.reason();
  }
}

TEST_F(Heif, TenBitsAreKeptThroughTheMaster) {
  // The image library writes HEIC at 8 bits only; libheif's own encoder
  // makes the 10-bit file a phone would.
  std::vector<std::uint16_t> samples;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      samples.insert(samples.end(),
                     {std::uint16_t(x * 1000), std::uint16_t(y * 1300),
                      std::uint16_t(60000 - x * 500)});
  Magick::Image deep;
  deep.read(64, 48, "RGB", Magick::ShortPixel, samples.data());
  deep.depth(16);
  WriteMagick(deep, "PNG", Path("deep.png"));
  const std::string command = "heif-enc -b 10 -q 90 -o '" + Path("ten.heic") +
                              "' '" + Path("deep.png") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "heif-enc (libheif-examples)";

  const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("ten.heic"));
  EXPECT_TRUE(HasNote(loaded, "10 bits per channel reduced to 8"));
  ASSERT_TRUE(loaded.master);
  EXPECT_EQ(imageio::DescribeMaster(*loaded.master).depth, 10);

  std::vector<std::string> notes;
  imageio::TSaveOptions options;
  options.master = loaded.master;
  options.asLoaded = &loaded.bitmap;
  options.notes = &notes;
  // As PNG: at 16 bits, every sample as the decoder gave it.
  imageio::SaveImageFile(Path("kept.png"), loaded.bitmap, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  Magick::Image decoded, kept;
  decoded.read(Path("ten.heic"));
  decoded.colorSpace(MagickCore::sRGBColorspace);  // decoded as YCbCr
  kept.read(Path("kept.png"));
  EXPECT_EQ(kept.depth(), 16u);
  std::vector<std::uint16_t> a(64 * 48 * 3), b(64 * 48 * 3);
  decoded.write(0, 0, 64, 48, "RGB", Magick::ShortPixel, a.data());
  kept.write(0, 0, 64, 48, "RGB", Magick::ShortPixel, b.data());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  EXPECT_EQ(differ, 0u) << a[1] << " " << b[1] << " " << a[100] << " " << b[100];
  // A fill is written as the colour it is, not as YCbCr values.
  TDibBitmap edited = loaded.bitmap;
  for (int y = 10; y < 20; ++y)
    std::fill_n(edited.GetScanLine(y) + 3 * 10, 3 * 10, std::uint8_t(200));
  imageio::SaveImageFile(Path("edited.png"), edited, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  Magick::Image filled;
  filled.read(Path("edited.png"));
  std::vector<std::uint16_t> pixel(3);
  filled.write(15, 15, 1, 1, "RGB", Magick::ShortPixel, pixel.data());
  EXPECT_EQ(pixel, (std::vector<std::uint16_t>{200 * 257, 200 * 257, 200 * 257}));
  // As HEIC again: still 10 bits, nothing reduced, the edit there.
  notes.clear();
  imageio::SaveImageFile(Path("again.heic"), edited, &loaded.metadata,
                         imageio::TSaveFormat::Auto, options);
  for (const std::string& note : notes)
    EXPECT_EQ(note.find("reduced"), std::string::npos) << note;
  const imageio::TLoadedImage again = imageio::LoadImageFile(Path("again.heic"));
  EXPECT_EQ(imageio::DescribeMaster(*again.master).depth, 10);
  EXPECT_LT(MeanDifference(again.bitmap, edited), 3.0);
  // A 16-bit picture is written at 10, and that is said.
  const imageio::TLoadedImage sixteen = imageio::LoadImageFile(Path("deep.png"));
  options.master = sixteen.master;
  options.asLoaded = &sixteen.bitmap;
  notes.clear();
  imageio::SaveImageFile(Path("deep.heic"), sixteen.bitmap, &sixteen.metadata,
                         imageio::TSaveFormat::Auto, options);
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "16 bits per channel reduced to 10: HEIC is written at "
                      "10 here"),
            notes.end());
  EXPECT_EQ(imageio::DescribeMaster(*imageio::LoadImageFile(Path("deep.heic")).master)
                .depth,
            10);
}

}  // namespace
}  // namespace iotest
