#include "formatsniff.h"
#include "craftedfiles.h"
#include "iotestutil.h"

namespace {

using namespace iotest;

/// A PNG that is only a signature, a header claiming the size and the end
/// chunk: no pixel data at all, so only a check made before decoding can
/// report its size.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  return crafted::Png(width, height, 2, false, "");
}

class Security : public ScratchTest {};

/// A small file of the given format whose header is then made to claim
/// `width` x `height`, so that only a check made before decoding can report
/// that size.
std::string PatchedFile(const std::string& coder, std::uint16_t width,
                        std::uint16_t height) {
  Magick::Image image(16, 16, "I", Magick::CharPixel,
                      std::string(256, '\x40').data());
  image.magick(coder);
  Magick::Blob blob;
  image.write(&blob);
  std::string bytes(static_cast<const char*>(blob.data()), blob.length());
  auto put16 = [&](std::size_t at, std::uint16_t v, bool big) {
    bytes[at + (big ? 1 : 0)] = char(v & 255);
    bytes[at + (big ? 0 : 1)] = char(v >> 8);
  };
  if (coder == "JPEG") {
    const std::size_t frame = bytes.find("\xFF\xC0");
    put16(frame + 5, height, true);
    put16(frame + 7, width, true);
  } else {  // little-endian TIFF: patch the first directory's size tags
    const std::size_t ifd = std::uint8_t(bytes[4]) | std::uint8_t(bytes[5])
                                                         << 8;
    const int count = std::uint8_t(bytes[ifd]) | std::uint8_t(bytes[ifd + 1])
                                                     << 8;
    for (int e = 0; e < count; ++e) {
      const std::size_t entry = ifd + 2 + 12 * e;
      const int tag =
          std::uint8_t(bytes[entry]) | std::uint8_t(bytes[entry + 1]) << 8;
      if (tag == 256) put16(entry + 8, width, false);
      if (tag == 257) put16(entry + 8, height, false);
    }
  }
  return bytes;
}

TEST_F(Security, HugeDimensionsAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* size;
  };
  const Case cases[] = {
      {"huge.png", PngHeaderOnly(70000, 10), "70000 x 10"},
      {"huge2.png", PngHeaderOnly(20000, 20000), "20000 x 20000"},
      {"huge3.png", PngHeaderOnly(1u << 31, 1u << 31),
       "2147483648 x 2147483648"},
      {"huge.jpg", PatchedFile("JPEG", 20000, 20000), "20000 x 20000"},
      // Judged by the decoder's header pass.
      {"huge.tif", PatchedFile("TIFF", 30000, 30000), "30000 x 30000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(c.name), c.bytes);
    try {
      imageio::LoadImageFile(Path(c.name));
      ADD_FAILURE() << "accepted";
    } catch (const imageio::TImageFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(std::string("the picture is ") + c.size),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("100 megapixels"), std::string::npos);
    }
  }
}

// Behind the signature check, the library's own policy refuses every coder
// that can read other files, draw text or run programs, whatever asks it to.
TEST_F(Security, LibraryPolicyRefusesScriptAndVectorCoders) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
  const char* coders[] = {"SVG", "MVG", "MSL",  "TXT",   "PS",
                          "EPS", "PDF", "TEXT", "LABEL", "XC"};
  for (const char* coder : coders) {
    SCOPED_TRACE(coder);
    Magick::Image image;
    try {
      image.magick(coder);
      image.read(Magick::Blob(svg.data(), svg.size()));
      ADD_FAILURE() << "read";
    } catch (const Magick::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("security policy"),
                std::string::npos)
          << e.what();
    }
  }
  // Indirect file names and network reads.
  for (const char* spec : {"@/etc/hostname", "https://example.invalid/a.png",
                           "msl:/etc/hostname", "text:/etc/hostname"}) {
    SCOPED_TRACE(spec);
    Magick::Image image;
    try {
      image.read(spec);
      ADD_FAILURE() << "read";
    } catch (const Magick::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("security policy"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(Signatures, FormatComesFromTheBytesNotTheName) {
  using imageio::detail::RecogniseRasterCoder;
  using namespace std::string_literals;
  std::string tga(18, '\0');
  tga[2] = 2;                // uncompressed true colour
  tga[12] = 4, tga[14] = 4;  // 4 x 4
  tga[16] = 24;
  std::string ico = "\0\0\1\0\1\0"s + std::string(16, '\0');
  std::string dicom = std::string(128, '\0') + "DICM" + "rest";
  const struct {
    std::string bytes;
    const char* extension;
    const char* coder;
  } cases[] = {
      {"\x89PNG\r\n\x1A\nrest", "jpg", "PNG"},
      {"\xFF\xD8\xFF\xE0", "png", "JPEG"},
      {"II*\0rest"s, "", "TIFF"},
      {"P4\n1 1\n\x80", "txt", "PNM"},
      {"P7 WIDTH", "pam", "PNM"},
      {tga, "tga", "TGA"},
      {tga, "png", ""},  // no signature, wrong name
      {ico, "ico", "ICO"},
      {dicom, "", "DCM"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "", "WEBP"},
      {"<svg/>", "png", ""},
      {"P9\n", "ppm", ""},
      {"", "png", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecogniseRasterCoder(c.bytes, c.extension), c.coder)
        << c.bytes.substr(0, 8) << " ." << c.extension;
}

}  // namespace

namespace {

using namespace iotest;

// Compressed text and colour profiles are inflated only up to 8 MiB each
// and 16 MiB together; what lies beyond is left out of the picture, said
// in a note, and the picture is still read.
TEST_F(Security, InflatedTextAndProfilesAreCapped) {
  using crafted::Chunk;
  constexpr std::size_t MiB = 1u << 20;
  auto profile = [](const char* name, std::size_t size) {
    return Chunk("iCCP", std::string(name) + std::string(2, '\0') +
                             crafted::DeflateRepeated('p', size));
  };
  auto text = [](const char* keyword, std::size_t size) {
    return Chunk("zTXt", std::string(keyword) + std::string(2, '\0') +
                             crafted::DeflateRepeated('t', size));
  };
  struct Case {
    const char* name;
    std::string chunks;
    std::vector<std::string> notes;  ///< the caps' notes, in order
  };
  const Case cases[] = {
      {"a profile over 8 MiB", profile("Big", 8 * MiB + 1),
       {"colour profile \"Big\" left out (it inflates to more than 8 MiB)"}},
      {"a text of exactly 8 MiB", text("Exact", 8 * MiB), {}},
      {"three of 6 MiB: the third passes 16 MiB",
       text("First", 6 * MiB) + text("Second", 6 * MiB) + profile("Third", 6 * MiB),
       {"colour profile \"Third\" left out (it inflates to more than 16 MiB "
        "with the others)"}},
      {"two of 8 MiB: exactly 16 MiB", text("One", 8 * MiB) + text("Two", 8 * MiB),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("capped.png"),
               crafted::Png(13, 9, 2, false,
                            c.chunks + Chunk("IDAT", crafted::Deflate(
                                                         crafted::RawRows(13, 9)))));
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(Path("capped.png"));
    EXPECT_EQ(loaded.bitmap.GetWidth(), 13);
    std::vector<std::string> caps;
    for (const std::string& note : loaded.conversions)
      if (note.find("left out") != std::string::npos) caps.push_back(note);
    EXPECT_EQ(caps, c.notes);
    if (!c.notes.empty() && c.chunks.find("iCCP") != std::string::npos) {
      EXPECT_TRUE(loaded.metadata.icc.empty());
    }
  }
}

}  // namespace
