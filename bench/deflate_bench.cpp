// zlib against libdeflate on a PNG's own data stream: inflating the whole
// stream at once (as a reader that knows the picture's size could) and
// deflating the same filtered rows at the levels a writer would use. Then
// the way the rows reader and the fast writer work, a row at a time: zlib
// (its run-length strategy at level 1, the writer's choice before) against
// ISA-L's igzip (level 1, the writer's compressor now). Prints tables; a
// measurement only, nothing of the product links libdeflate.
//
//   deflate_bench FILE.png [--repeat N]
//
// The file must be a plain, non-interlaced PNG (8-bit RGB or grey, as the
// fast path reads).
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pngchunks.h"

namespace {

// Runs the work `repeat` times and returns the shortest wall-clock time in seconds. Any buffer the
// lambda writes keeps the last run's output, which the comparisons below rely on.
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
  // --repeat is read only as the second argument with a value after it; any other words after the
  // file are ignored.
  if (argc >= 4 && std::string(argv[2]) == "--repeat") repeat = std::atoi(argv[3]);
  std::ifstream in(argv[1], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // Walk the chunks: the header's size and the image data, joined.
  if (file.size() < 33 || file.compare(1, 3, "PNG") != 0) {
    std::fprintf(stderr, "%s: not a PNG file\n", argv[1]);
    return 1;
  }
  // Collects the zlib data of every IDAT chunk in file order, since a PNG may split its one stream
  // across several chunks.
  std::string stream;
  std::uint32_t width = 0, height = 0;
  int channels = 0, interlace = 0, depth = 0;
  // Chunks start after the 8-byte signature, and each carries 12 bytes besides its data (length,
  // type, CRC). So `at + 12 <= size` means at least an empty chunk still fits. CRCs are not
  // checked.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = imageio::detail::Be32(file, at);
    // A chunk whose declared length runs past the file's end stops the walk; what was gathered so
    // far is kept.
    if (at + 12 + std::size_t(length) > file.size()) break;
    const std::string type = file.substr(at + 4, 4);
    // IHDR data starts 8 bytes into the chunk: width, height, then bit depth, colour type and, at
    // its 13th byte, the interlace method.
    if (type == "IHDR") {
      width = imageio::detail::Be32(file, at + 8);
      height = imageio::detail::Be32(file, at + 12);
      depth = static_cast<unsigned char>(file[at + 16]);
      const int colour = static_cast<unsigned char>(file[at + 17]);
      // Colour type 2 is RGB and 0 is grey; any other type leaves channels at 0, which the check
      // below refuses.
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
  // Every filtered row is one filter-type byte followed by its samples: a 4000 x 3000 RGB picture
  // gives (12000 + 1) x 3000 = 36,003,000 bytes.
  const std::size_t raw = (std::size_t(width) * channels + 1) * height;
  // rows receives zlib's output and check receives libdeflate's, so the two can be compared once
  // both are timed.
  std::vector<unsigned char> rows(raw), check(raw);

  auto zlibInflate = [&] {
    z_stream z{};
    // Z_FINISH, with the output sized to the whole picture, inflates in one call; anything but
    // Z_STREAM_END means the stream was bad or larger than the header says.
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = rows.data();
    z.avail_out = uInt(raw);
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (r != Z_STREAM_END) std::fprintf(stderr, "zlib inflate failed\n");
  };
  // Allocated once, outside the timed runs, and freed only after the deflate rows.
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  auto deflateInflate = [&] {
    std::size_t got = 0;
    // libdeflate reads the zlib stream with its header and checksum and must produce exactly raw
    // bytes, or the run is reported as failed.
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

  // One output buffer, sized for zlib's worst case plus slack, serves every compressor below; each
  // run overwrites it.
  std::vector<unsigned char> out(compressBound(uLong(raw)) + 1024);
  for (const int level : {1, 6}) {
    std::size_t zsize = 0, dsize = 0;
    const double cz = Best(repeat, [&] {
      uLongf n = uLongf(out.size());
      compress2(out.data(), &n, rows.data(), uLong(raw), level);
      zsize = n;
    });
    // Made outside the timed lambda so the time shows compression alone.
    libdeflate_compressor* enc = libdeflate_alloc_compressor(level);
    const double cd = Best(repeat, [&] {
      dsize = libdeflate_zlib_compress(enc, rows.data(), raw, out.data(), out.size());
    });
    libdeflate_free_compressor(enc);
    std::printf("| deflate at level %d | %.3f s | %.3f s | %.2f | %.1f MB, %.1f MB |\n",
                level, cz, cd, cd / cz, zsize / 1048576.0, dsize / 1048576.0);
  }
  libdeflate_free_decompressor(dec);

  // A row at a time, as the product reads and writes.
  const std::size_t rowBytes = std::size_t(width) * channels + 1;
  std::vector<unsigned char> row(rowBytes);
  // Asks zlib for one row per call, as a row reader would. Its rows are not checked here; the
  // igzip loop compares its own rows against the whole-stream output in rows.
  const double rz = Best(repeat, [&] {
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    for (std::uint32_t y = 0; y < height; ++y) {
      z.next_out = row.data();
      z.avail_out = uInt(rowBytes);
      inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
  });
  auto isal = std::make_unique<inflate_state>();
  bool isalSame = true;
  const double ri = Best(repeat, [&] {
    isal_inflate_init(isal.get());
    // The IDAT data is a zlib stream (header and Adler-32), so igzip must be told to expect that
    // wrapper.
    isal->crc_flag = ISAL_ZLIB;
    isal->next_in = reinterpret_cast<std::uint8_t*>(stream.data());
    isal->avail_in = std::uint32_t(stream.size());
    for (std::uint32_t y = 0; y < height; ++y) {
      isal->next_out = row.data();
      isal->avail_out = std::uint32_t(rowBytes);
      // A row counts as right only if igzip filled it completely and it matches the same row of
      // rows; one bad row clears isalSame for every later run.
      if (isal_inflate(isal.get()) < 0 || isal->avail_out != 0 ||
          std::memcmp(row.data(), rows.data() + y * rowBytes, rowBytes) != 0)
        isalSame = false;
    }
  });
  std::size_t rleSize = 0, igzipSize = 0;
  const double wz = Best(repeat, [&] {
    z_stream z{};
    // Window bits of -15 write raw deflate with no zlib wrapper, like igzip's IGZIP_DEFLATE below,
    // so the two sizes compare like for like.
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (std::uint32_t y = 0; y < height; ++y) {
      z.next_in = rows.data() + y * rowBytes;
      z.avail_in = uInt(rowBytes);
      // Only the last row asks for Z_FINISH, which closes the stream; earlier rows let zlib carry
      // matches across row edges.
      deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
    }
    rleSize = out.size() - z.avail_out;
    deflateEnd(&z);
  });
  // igzip at level 1 needs a working buffer of this default size; it is made once and handed to
  // every run.
  std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
  const double wi = Best(repeat, [&] {
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = levelBuffer.data();
    z.level_buf_size = std::uint32_t(levelBuffer.size());
    z.gzip_flag = IGZIP_DEFLATE;
    z.next_out = out.data();
    z.avail_out = std::uint32_t(out.size());
    for (std::uint32_t y = 0; y < height; ++y) {
      z.next_in = rows.data() + y * rowBytes;
      z.avail_in = std::uint32_t(rowBytes);
      // Setting end_of_stream on the last row is what makes isal_deflate write the final block.
      z.end_of_stream = y + 1 == height;
      isal_deflate(&z);
    }
    // Bytes written are the buffer's size minus what is left unused.
    igzipSize = out.size() - z.avail_out;
  });
  std::printf("\n| a row at a time | zlib | ISA-L igzip | igzip / zlib | |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| inflate | %.3f s | %.3f s | %.2f | same rows: %s |\n", rz, ri,
              ri / rz, isalSame ? "yes" : "NO");
  std::printf("| deflate at level 1 (zlib run-length) | %.3f s | %.3f s | %.2f | "
              "%.1f MB, %.1f MB |\n",
              wz, wi, wi / wz, rleSize / 1048576.0, igzipSize / 1048576.0);
  // Exits with 1 when libdeflate or igzip produced rows other than zlib's, whatever the times.
  return same && isalSame ? 0 : 1;
}
