// zlib against libdeflate on a PNG's own data stream: inflating the whole
// stream at once (as a reader that knows the picture's size could) and
// deflating the same filtered rows at the levels a writer would use. Prints
// a table; a measurement only, nothing of the product links libdeflate.
//
//   deflate_bench FILE.png [--repeat N]
//
// The file must be a plain, non-interlaced PNG (8-bit RGB or grey, as the
// fast path reads).
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pngchunks.h"

namespace {

double Best(int repeat, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(
                              std::chrono::steady_clock::now() - t0)
                              .count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.png [--repeat N]\n", argv[0]);
    return 2;
  }
  int repeat = 5;
  if (argc >= 4 && std::string(argv[2]) == "--repeat") repeat = std::atoi(argv[3]);
  std::ifstream in(argv[1], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // Walk the chunks: the header's size and the image data, joined.
  if (file.size() < 33 || file.compare(1, 3, "PNG") != 0) {
    std::fprintf(stderr, "%s: not a PNG file\n", argv[1]);
    return 1;
  }
  std::string stream;
  std::uint32_t width = 0, height = 0;
  int channels = 0, interlace = 0, depth = 0;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = imageio::detail::Be32(file, at);
    if (at + 12 + std::size_t(length) > file.size()) break;
    const std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      width = imageio::detail::Be32(file, at + 8);
      height = imageio::detail::Be32(file, at + 12);
      depth = static_cast<unsigned char>(file[at + 16]);
      const int colour = static_cast<unsigned char>(file[at + 17]);
      channels = colour == 2 ? 3 : colour == 0 ? 1 : 0;
      interlace = static_cast<unsigned char>(file[at + 20]);
    } else if (type == "IDAT") {
      stream.append(file, at + 8, length);
    }
    at += 12 + std::size_t(length);
  }
  if (channels == 0 || depth != 8 || interlace != 0 || stream.empty()) {
    std::fprintf(stderr, "%s: not a plain 8-bit RGB or grey PNG\n", argv[1]);
    return 1;
  }
  const std::size_t raw = (std::size_t(width) * channels + 1) * height;
  std::vector<unsigned char> rows(raw), check(raw);

  auto zlibInflate = [&] {
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = rows.data();
    z.avail_out = uInt(raw);
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (r != Z_STREAM_END) std::fprintf(stderr, "zlib inflate failed\n");
  };
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  auto deflateInflate = [&] {
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(dec, stream.data(), stream.size(),
                                   check.data(), raw, &got) != LIBDEFLATE_SUCCESS ||
        got != raw)
      std::fprintf(stderr, "libdeflate inflate failed\n");
  };
  const double tz = Best(repeat, zlibInflate);
  const double td = Best(repeat, deflateInflate);
  const bool same = rows == check;

  std::printf("%s: %u x %u, %zu MB of filtered rows, %zu MB compressed; best of %d\n",
              argv[1], width, height, raw >> 20, stream.size() >> 20, repeat);
  std::printf("| step | zlib | libdeflate | libdeflate / zlib | size (zlib, libdeflate) |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| inflate the whole stream | %.3f s | %.3f s | %.2f | same rows: %s |\n",
              tz, td, td / tz, same ? "yes" : "NO");

  std::vector<unsigned char> out(compressBound(uLong(raw)) + 1024);
  for (const int level : {1, 6}) {
    std::size_t zsize = 0, dsize = 0;
    const double cz = Best(repeat, [&] {
      uLongf n = uLongf(out.size());
      compress2(out.data(), &n, rows.data(), uLong(raw), level);
      zsize = n;
    });
    libdeflate_compressor* enc = libdeflate_alloc_compressor(level);
    const double cd = Best(repeat, [&] {
      dsize = libdeflate_zlib_compress(enc, rows.data(), raw, out.data(), out.size());
    });
    libdeflate_free_compressor(enc);
    std::printf("| deflate at level %d | %.3f s | %.3f s | %.2f | %.1f MB, %.1f MB |\n",
                level, cz, cd, cd / cz, zsize / 1048576.0, dsize / 1048576.0);
  }
  libdeflate_free_decompressor(dec);
  return same ? 0 : 1;
}
