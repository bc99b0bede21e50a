#include "pngstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pngchunks.h"
#include "safefile.h"

namespace imageio::detail {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1A\n";

/// Reads exactly `size` bytes at `offset`; false at the end of the file or
/// on an error.
bool ReadAt(int fd, std::uint64_t offset, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = pread(fd, into, size, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got, offset += std::uint64_t(got), size -= std::size_t(got);
  }
  return true;
}

std::uint32_t Be32At(const char* p) {
  return Be32(std::string_view(p, 4), 0);
}

/// A file read ahead in large pieces: the image data comes in many small
/// chunks, each read in two or three pieces.
struct TReadAhead {
  int fd = -1;
  std::vector<char> ahead = std::vector<char>(1u << 18);
  std::uint64_t aheadAt = 0;
  std::size_t aheadSize = 0;

  /// Exactly `size` bytes at `offset`; false past the end or on an error.
  bool Read(std::uint64_t offset, char* into, std::size_t size) {
    if (offset < aheadAt || offset + size > aheadAt + aheadSize) {
      if (size > ahead.size() / 2) return ReadAt(fd, offset, into, size);
      aheadAt = offset;
      aheadSize = 0;
      while (aheadSize < ahead.size()) {
        const ssize_t got = pread(fd, ahead.data() + aheadSize,
                                  ahead.size() - aheadSize,
                                  off_t(offset + aheadSize));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        aheadSize += std::size_t(got);
      }
      if (size > aheadSize) return false;
    }
    std::memcpy(into, ahead.data() + (offset - aheadAt), size);
    return true;
  }
};

/// Closes a descriptor when it goes.
struct TFd {
  int fd = -1;
  ~TFd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool ReadPngLayout(int fd, TPngRowsLayout& out, std::uint64_t maxChunkBytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::uint64_t size = std::uint64_t(st.st_size);
  TPngRowsLayout layout;
  layout.fileSize = size;
  TReadAhead file{fd};
  char head[8];
  if (!file.Read(0, head, 8) || std::memcmp(head, kSignature, 8) != 0)
    return false;
  layout.skeleton.assign(head, 8);
  std::uint64_t at = 8;
  bool inData = false, dataDone = false;
  while (at + 12 <= size) {
    if (!file.Read(at, head, 8)) return false;
    const std::uint64_t length = Be32At(head);
    if (length > 0x7fffffffu || length > size - at - 12) return false;
    const std::string_view type(head + 4, 4);
    if (type == "IDAT") {
      if (dataDone) return false;
      if (!inData) {
        // An empty image data chunk in the run's place, with its checksum.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
        const char empty[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T',
                                char(crc >> 24), char(crc >> 16),
                                char(crc >> 8), char(crc)};
        layout.skeleton.append(empty, 12);
        layout.dataOffset = at;
        inData = true;
      }
    } else {
      if (inData) {
        layout.dataEnd = at;
        inData = false;
        dataDone = true;
      }
      if (layout.skeleton.size() + length + 12 > maxChunkBytes) return false;
      const std::size_t from = layout.skeleton.size();
      layout.skeleton.resize(from + std::size_t(length) + 12);
      if (!file.Read(at, layout.skeleton.data() + from, std::size_t(length) + 12))
        return false;
      if (type == "IEND") {
        // Bytes after the end are the loader's to judge.
        if (at + 12 + length != size || !dataDone) return false;
        out = std::move(layout);
        return true;
      }
    }
    at += 12 + length;
  }
  return false;
}

// --- Reading rows -------------------------------------------------------------

struct TPngRowReader::TState {
  TFd file;
  std::uint64_t at = 0;        ///< the next byte of the file to read
  std::uint64_t dataEnd = 0;   ///< where the run of image data should end
  std::uint32_t chunkLeft = 0; ///< bytes of the current chunk's data unread
  uLong crc = 0;               ///< of the current chunk so far
  bool inChunk = false, noMoreData = false;
  std::vector<char> input;
  TReadAhead ahead{-1};
  /// ISA-L's inflater (twice zlib's speed a row at a time), checking the
  /// zlib wrapper and its Adler-32. Its state holds no pointer into
  /// itself: a copy goes on from the same place.
  inflate_state z{};
  int width = 0, height = 0, row = 0;
  std::vector<std::uint8_t> raw, previous;
  std::string fault;

  bool Read(std::uint64_t offset, char* into, std::size_t size) {
    return ahead.Read(offset, into, size);
  }

  /// Ends the current chunk (its checksum) and starts the next one;
  /// noMoreData when that is not image data.
  bool NextChunk() {
    char bytes[8];
    if (inChunk) {
      if (!Read(at, bytes, 4))
        return Fail("it is cut short (its image data does not end)");
      at += 4;
      if (Be32At(bytes) != std::uint32_t(crc))
        return Fail("its image data is corrupt (a chunk's checksum is wrong)");
      inChunk = false;
    }
    if (!Read(at, bytes, 8)) {
      noMoreData = true;
      return true;
    }
    if (std::memcmp(bytes + 4, "IDAT", 4) != 0) {
      noMoreData = true;
      return true;
    }
    chunkLeft = Be32At(bytes);
    crc = crc32(0, reinterpret_cast<const Bytef*>(bytes + 4), 4);
    at += 8;
    inChunk = true;
    return true;
  }

  /// More compressed bytes into the inflater's input; false at the end of
  /// the image data (noMoreData) or on a fault.
  bool Refill() {
    for (;;) {
      if (noMoreData) return false;
      if (inChunk && chunkLeft > 0) break;
      if (!NextChunk()) return false;
    }
    const std::size_t take = std::min<std::size_t>(chunkLeft, input.size());
    if (!Read(at, input.data(), take))
      return Fail("it is cut short (its image data does not end)");
    at += take;
    chunkLeft -= std::uint32_t(take);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data()), uInt(take));
    z.next_in = reinterpret_cast<std::uint8_t*>(input.data());
    z.avail_in = std::uint32_t(take);
    return true;
  }

  bool Finished() const { return z.block_state == ISAL_BLOCK_FINISH; }

  /// One step of the inflater into `into`, with more input first where it
  /// has none: 1 when it made progress or has more to give, 0 at the
  /// stream's end, -1 on a fault (said).
  int Step(std::uint8_t* into, std::size_t size) {
    z.next_out = into;
    z.avail_out = std::uint32_t(size);
    if (Finished()) return 0;
    if (z.avail_in == 0 && !noMoreData && !Refill() && !fault.empty())
      return -1;
    const int status = isal_inflate(&z);
    if (status < 0) {
      Fail(status == ISAL_INCORRECT_CHECKSUM
               ? "its image data is corrupt (its checksum is wrong)"
               : "its image data is corrupt");
      return -1;
    }
    if (Finished()) return 0;
    if (z.avail_out == std::uint32_t(size) && z.avail_in == 0 && noMoreData) {
      Fail("it is cut short (its image data ends in row " +
           std::to_string(row + 1) + " of " + std::to_string(height) + ")");
      return -1;
    }
    return 1;
  }

  bool Fail(const std::string& why) {
    if (fault.empty()) fault = why;
    return false;
  }

  /// Inflates exactly `size` bytes into `into`.
  bool Inflate(std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const int step = Step(into + done, size - done);
      done = size - z.avail_out;
      if (step < 0) return false;
      if (step == 0 && done < size)
        return Fail("it is cut short (its image data ends in row " +
                    std::to_string(row + 1) + " of " +
                    std::to_string(height) + ")");
    }
    return true;
  }
};

TPngRowReader::TPngRowReader() = default;
TPngRowReader::~TPngRowReader() = default;
TPngRowReader::TPngRowReader(TPngRowReader&&) noexcept = default;
TPngRowReader& TPngRowReader::operator=(TPngRowReader&&) noexcept = default;

bool TPngRowReader::CopyTo(TPngRowReader& into) const {
  const TState& from = *state_;
  auto st = std::make_unique<TState>();
  st->file.fd = dup(from.file.fd);
  if (st->file.fd < 0) return false;
  st->ahead.fd = st->file.fd;
  st->at = from.at;
  st->dataEnd = from.dataEnd;
  st->chunkLeft = from.chunkLeft;
  st->crc = from.crc;
  st->inChunk = from.inChunk;
  st->noMoreData = from.noMoreData;
  st->input = from.input;
  st->width = from.width, st->height = from.height, st->row = from.row;
  st->raw = from.raw;
  st->previous = from.previous;
  st->fault = from.fault;
  st->z = from.z;
  // The unread input, where the copy keeps it.
  if (from.z.avail_in > 0)
    st->z.next_in = reinterpret_cast<std::uint8_t*>(st->input.data()) +
                    (from.z.next_in -
                     reinterpret_cast<const std::uint8_t*>(from.input.data()));
  into.state_ = std::move(st);
  return true;
}

int TPngRowReader::Row() const { return state_ ? state_->row : 0; }

const std::uint8_t* TPngRowReader::PreviousRow() const {
  return state_ ? state_->previous.data() : nullptr;
}

const std::string& TPngRowReader::Fault() const {
  static const std::string none;
  return state_ ? state_->fault : none;
}

bool TPngRowReader::Open(const std::string& path, const TPngRowsLayout& layout,
                         int width, int height) {
  state_ = std::make_unique<TState>();
  TState& st = *state_;
  std::size_t size = 0;
  try {
    st.file.fd = OpenRegularFile(path, size);
    st.ahead.fd = st.file.fd;
  } catch (const TFileRefused& refused) {
    return st.Fail(refused.what());
  }
  if (size != layout.fileSize || layout.dataOffset == 0)
    return st.Fail("it changed while it was read");
  st.at = layout.dataOffset;
  st.dataEnd = layout.dataEnd;
  st.width = width, st.height = height;
  st.input.resize(1u << 16);
  st.raw.resize(std::size_t(width) * 3 + 1);
  st.previous.assign(std::size_t(width) * 3, 0);
  isal_inflate_init(&st.z);
  st.z.crc_flag = ISAL_ZLIB;
  return true;
}

bool TPngRowReader::NextRow(std::uint8_t* rgb) {
  TState& st = *state_;
  if (!st.fault.empty() || st.row >= st.height) return st.Fail("no more rows");
  if (!st.Inflate(st.raw.data(), st.raw.size())) return false;
  const std::size_t bytes = st.raw.size() - 1;
  const std::uint8_t filter = st.raw[0];
  const std::uint8_t* in = st.raw.data() + 1;
  const std::uint8_t* up = st.previous.data();
  constexpr std::size_t bpp = 3;
  switch (filter) {
    case 0:
      std::memcpy(rgb, in, bytes);
      break;
    case 1:
      for (std::size_t i = 0; i < bpp; ++i) rgb[i] = in[i];
      for (std::size_t i = bpp; i < bytes; ++i)
        rgb[i] = std::uint8_t(in[i] + rgb[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) rgb[i] = std::uint8_t(in[i] + up[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i)
        rgb[i] = std::uint8_t(in[i] + (up[i] >> 1));
      for (std::size_t i = bpp; i < bytes; ++i)
        rgb[i] = std::uint8_t(in[i] + ((rgb[i - bpp] + up[i]) >> 1));
      break;
    case 4:
      // The first pixel has nothing to its left: Paeth gives the byte above.
      for (std::size_t i = 0; i < bpp; ++i) rgb[i] = std::uint8_t(in[i] + up[i]);
      for (std::size_t i = bpp; i < bytes; ++i) {
        const int a = rgb[i - bpp], b = up[i], c = up[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c),
                  pc = std::abs(a + b - 2 * c);
        rgb[i] = std::uint8_t(in[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
      }
      break;
    default:
      return st.Fail("its image data is corrupt (row " + std::to_string(st.row + 1) +
                     " of the data has an unknown filter type)");
  }
  std::memcpy(st.previous.data(), rgb, bytes);
  ++st.row;
  return true;
}

bool TPngRowReader::End() {
  TState& st = *state_;
  if (!st.fault.empty()) return false;
  if (st.row != st.height) return st.Fail("not every row was read");
  // The stream must end here, its checksum right, with no byte more.
  for (;;) {
    std::uint8_t extra;
    const int step = st.Step(&extra, 1);
    if (step < 0) return false;
    if (st.z.avail_out == 0)
      return st.Fail("its image data holds more than the picture's rows");
    if (step == 0) break;
  }
  if (st.z.avail_in != 0 || st.chunkLeft != 0)
    return st.Fail("its image data goes on after its end");
  // The last chunk's checksum, and no image data after it.
  if (!st.noMoreData && !st.NextChunk()) return false;
  if (!st.noMoreData || st.at != st.dataEnd)
    return st.Fail("its image data goes on after its end");
  return true;
}

}  // namespace imageio::detail

