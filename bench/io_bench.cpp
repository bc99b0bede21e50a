// Prints how long saving and loading a 12-megapixel photograph-like picture
// takes in the common formats, and the file sizes; then PNG alone, written
// and read by the general image library, by libspng (the program's fast
// path) and by libpng with chosen settings, side by side.
//   io_bench [folder]   (default: the system's temporary folder)
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "imagefile.h"
#include "photolike.h"
#include "pngfast.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// libpng write callback: the io pointer is the std::string that png_set_write_fn registers in
// LibpngEncode, so the PNG is built in memory.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
// Flush callback; a string has nothing to flush.
void NoFlush(png_structp) {}

/// libpng with a zlib level and a filter set; rows are top-down RGB.
std::string LibpngEncode(const std::vector<std::uint8_t>& rgb, int width,
                         int height, int level, int filters,
                         int strategy = Z_FILTERED) {
  std::string out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp to this point. The structs are freed and an empty string is
  // returned, which the tables show as a zero size.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Output goes to out through AppendBytes; no file is touched.
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_set_compression_strategy(png, strategy);
  // filters is a PNG_FILTER_* mask: PNG_FILTER_SUB alone, or PNG_ALL_FILTERS, which lets libpng
  // pick a filter per row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  // Each row is width * 3 packed bytes, taken top-down from rgb.
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb.data() + std::size_t(y) * width * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Uses libpng's simplified reader from memory. Setting format to PNG_FORMAT_RGB after the header
// is read makes libpng convert the stored data to 8-bit RGB, and a row stride of 0 asks for packed
// rows. Returns false when the header or the data cannot be read.
bool LibpngDecode(const std::string& file, std::vector<std::uint8_t>& rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    return false;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// Reads the whole file into a string; the string is empty if the file cannot be opened or the read
// comes up short.
std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr ||
      std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
    bytes.clear();
  if (f != nullptr) std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // More than one argument, or one starting with a dash, prints the usage; only --help or -h end
  // with status 0, anything else with 2.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::printf(
        "Usage: io_bench [FOLDER]\n"
        "Saves and loads a 12-megapixel photograph-like picture in the common\n"
        "formats and prints the times and file sizes, then compares PNG\n"
        "writers and readers. FOLDER (default: the temporary folder) holds\n"
        "the files while they are measured.\n");
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                                    std::strcmp(argv[1], "-h") == 0);
    return help ? 0 : 2;
  }
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "io_bench: %s is not a folder\n", dir.c_str());
    return 2;
  }
  // Set up before any save or load below, all of which go through the image library.
  imageio::InitializeImageLibrary();
  const int width = 4000, height = 3000;
  const TDibBitmap picture = PhotoLike(width, height);
  std::printf("picture %d x %d (12 MP)\n", width, height);
  std::printf("%-6s %9s %9s %10s\n", "format", "save s", "load s", "size MB");
  for (const char* extension : {"png", "jpg", "tif", "bmp", "ppm"}) {
    const fs::path file = dir / (std::string("velmora_io_bench.") + extension);
    auto start = Clock::now();
    imageio::SaveImageFile(file.string(), picture);
    const double save = Seconds(start);
    start = Clock::now();
    const imageio::TLoadedImage loaded = imageio::LoadImageFile(file.string());
    const double load = Seconds(start);
    std::printf("%-6s %9.3f %9.3f %10.2f\n", extension, save, load,
                double(fs::file_size(file)) / 1e6);
    fs::remove(file);
    // A loaded width other than the saved one ends the program with status 1; the file has already
    // been removed.
    if (loaded.bitmap.GetWidth() != picture.GetWidth()) return 1;
  }

  // PNG side by side. Encoding times include nothing but the encoder (the
  // libpng rows are prepared beforehand); file writing is left out.
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  // Builds packed RGB rows for libpng and libspng. The picture's scan line holds each pixel's
  // three bytes in the opposite order, so index 3x + 2 - c reverses them: c = 0 reads byte 2 and c
  // = 2 reads byte 0.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(std::size_t(y) * width + x) * 3 + c] =
            picture.GetScanLine(y)[3 * x + 2 - c];
  // Every size column is a percentage of this file: 100 % means the same size as libpng at level 6
  // with adaptive filters.
  const std::string reference =
      LibpngEncode(rgb, width, height, 6, PNG_ALL_FILTERS);
  std::printf(
      "\nPNG, 12 MP, best of 3 runs; size relative to libpng at zlib level 6 "
      "with adaptive filters (%.2f MB)\n",
      reference.size() / 1e6);
  std::printf("%-42s %8s %8s %8s\n", "writer / reader", "write s", "read s",
              "size");
  const fs::path file = dir / "velmora_io_bench_png.png";
  // Prints one table line; read is 0 for writers whose reader is not timed.
  auto row = [&](const char* name, double write, double read,
                 std::size_t size) {
    std::printf("%-42s %8.3f %8.3f %7.0f%%\n", name, write, read,
                100.0 * double(size) / double(reference.size()));
  };

  // Each time is the best of three runs, which keeps out most of what other
  // work on the machine adds.
  auto best = [](int runs, const auto& work) {
    double fastest = 1e9;
    for (int k = 0; k < runs; ++k) {
      const auto start = Clock::now();
      work();
      fastest = std::min(fastest, Seconds(start));
    }
    return fastest;
  };
  constexpr int kRuns = 3;

  // The general path: Magick++ (zlib level 1, adaptive filters).
  {
    // With the fast path off, SaveImageFile and LoadImageFile take the general Magick++ path. It
    // is switched back on right after, so the later rows measure the program's own path.
    imageio::detail::SetPngFastPathEnabled(false);
    const double write =
        best(kRuns, [&] { imageio::SaveImageFile(file.string(), picture); });
    const double read =
        best(kRuns, [&] { imageio::LoadImageFile(file.string()); });
    imageio::detail::SetPngFastPathEnabled(true);
    // The size is whatever the last timed write left in the file.
    row("Magick++ (general path), zlib 1", write, read, fs::file_size(file));
  }
  // The fast path's writer (libpng around zlib streams deflated in bands,
  // run-length strategy) on one core and on all, and its reader (libspng).
  struct FastCase {
    int threads, filter;
    const char* name;
  };
  for (const FastCase& c :
       {FastCase{1, -1, "fast path, adaptive, 1 core"},
        FastCase{0, -1, "fast path, adaptive, all cores"},
        FastCase{1, 1, "fast path, sub filter, 1 core"},
        FastCase{0, 1, "fast path, sub filter, all cores"}}) {
    // Starts from the default settings; each case changes only threads and filter.
    imageio::detail::TPngFastSettings settings;
    settings.threads = c.threads;
    settings.filter = c.filter;
    imageio::detail::TEncodedPng encoded;
    const double write = best(kRuns, [&] {
      // Each run overwrites encoded; the last run's output is decoded and sized below.
      imageio::detail::EncodePngFast(picture, nullptr, encoded, settings);
    });
    bool decodedOk = true;
    const double read = best(kRuns, [&] {
      imageio::detail::TPngFastDecoded decoded;
      // Decodes straight from the in-memory buffer; decodedOk keeps the last run's answer.
      decodedOk = imageio::detail::DecodePngFast(
          std::string_view(encoded.data.get(), encoded.size), false, decoded);
    });
    if (!decodedOk) std::printf("(fast path refused its own file)\n");
    // The case with threads 0 and the default filter gets a trailing star in its name.
    const bool chosen = c.threads == 0 &&
                        c.filter == imageio::detail::TPngFastSettings().filter;
    row((std::string(c.name) + (chosen ? " *" : "")).c_str(), write, read,
        encoded.size);
  }
  // libspng's own encoder (one core).
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE}) {
    std::string encoded;
    // Context creation and freeing sit inside the timed lambda, so libspng's write time includes
    // its set-up.
    const double write = best(kRuns, [&] {
      spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
      spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
      spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
      spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, strategy);
      spng_ihdr ihdr{};
      ihdr.width = width;
      ihdr.height = height;
      ihdr.bit_depth = 8;
      ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
      spng_set_ihdr(ctx, &ihdr);
      spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE);
      std::size_t size = 0;
      int error = 0;
      // libspng hands back a buffer of its own, which is freed with std::free once copied into
      // encoded.
      void* buffer = spng_get_png_buffer(ctx, &size, &error);
      encoded.assign(static_cast<const char*>(buffer), size);
      std::free(buffer);
      spng_ctx_free(ctx);
    });
    // No libspng reader is timed, so the read column shows 0.
    row(strategy == Z_RLE ? "libspng encoder, zlib 1, run-length"
                          : "libspng encoder, zlib 1",
        write, 0, encoded.size());
  }
  // libpng with chosen settings, and its simplified reader.
  struct Tuned {
    const char* name;
    int level, filters;
    int strategy = Z_FILTERED;  // libpng's own choice for filtered rows
  };
  for (const Tuned& t :
       {Tuned{"libpng, zlib 1, sub filter", 1, PNG_FILTER_SUB},
        Tuned{"libpng, zlib 1, adaptive", 1, PNG_ALL_FILTERS},
        Tuned{"libpng, zlib 1, adaptive, run-length", 1, PNG_ALL_FILTERS,
              Z_RLE},
        Tuned{"libpng, zlib 1, sub filter, run-length", 1, PNG_FILTER_SUB,
              Z_RLE},
        Tuned{"libpng, zlib 6, adaptive (reference)", 6, PNG_ALL_FILTERS}}) {
    std::string encoded;
    // The level 6 reference write is timed over a single run; its read still gets kRuns runs.
    const int runs = t.level == 6 ? 1 : kRuns;
    const double write = best(runs, [&] {
      encoded =
          LibpngEncode(rgb, width, height, t.level, t.filters, t.strategy);
    });
    std::vector<std::uint8_t> back;
    // The libpng reader decodes each writer's own output, and back must equal rgb byte for byte.
    const double read = best(kRuns, [&] { LibpngDecode(encoded, back); });
    if (back != rgb) std::printf("(libpng round trip differs)\n");
    row(t.name, write, read, encoded.size());
  }
  // The whole save and load, file included, as the program does them.
  {
    // The fast path is enabled again, so this is the program's own save and load, with writing and
    // reading the file on disk included.
    const double write =
        best(kRuns, [&] { imageio::SaveImageFile(file.string(), picture); });
    const double read =
        best(kRuns, [&] { imageio::LoadImageFile(file.string()); });
    // The size is read back from the file the last save wrote.
    row("program: SaveImageFile / LoadImageFile", write, read,
        ReadAll(file).size());
  }
  // Removes the comparison's PNG; each format's file was already removed in the first loop.
  fs::remove(file);
  return 0;
}
