#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

/// Reading a PNG file's rows one at a time straight from the file, for a
/// small edit of a large picture that should cost what the edit costs: the
/// picture is never held whole, nor its compressed file.
///
/// Only the kind of PNG the fast decoder takes is read this way (8-bit RGB,
/// not interlaced, its image data in one run of chunks); the reader checks
/// what the loader checks of the image data (every chunk's checksum, every
/// row's filter type, the compressed stream ending with the last row with
/// its right checksum) and reports any fault in a few words instead of
/// guessing, so that the caller can read the file whole and have the
/// loader's verdict.
namespace imageio::detail {

/// A PNG file's chunks without its image data: what every reader of the
/// metadata needs, at the cost of the metadata.
struct TPngRowsLayout {
  /// The file with its run of image data chunks replaced by one empty
  /// image data chunk: a PNG file the chunk walk, the metadata readers and
  /// the fast decoder's checks read as they read the file itself.
  std::string skeleton;
  std::uint64_t dataOffset = 0;  ///< the first image data chunk
  std::uint64_t dataEnd = 0;     ///< the chunk after the last one
  std::uint64_t fileSize = 0;
};

/// Reads the layout of the PNG file open on `fd` (at any position) without
/// reading its image data. False where the file is not one to read in
/// rows: no PNG signature, image data chunks in more than one run or none,
/// a chunk running past the end, bytes after the end chunk, more than
/// `maxChunkBytes` in chunks besides the image data.
bool ReadPngLayout(int fd, TPngRowsLayout& out,
                   std::uint64_t maxChunkBytes = 64u << 20);

/// The rows of an 8-bit RGB PNG read in order from its file.
class TPngRowReader {
 public:
  TPngRowReader();
  ~TPngRowReader();
  TPngRowReader(TPngRowReader&&) noexcept;
  TPngRowReader& operator=(TPngRowReader&&) noexcept;
  TPngRowReader(const TPngRowReader&) = delete;
  TPngRowReader& operator=(const TPngRowReader&) = delete;

  /// Opens `path`, whose layout was read as `layout`, for its rows. False,
  /// with Fault() saying why, when it cannot be opened or has changed.
  bool Open(const std::string& path, const TPngRowsLayout& layout, int width,
            int height);
  /// The next row into `rgb` (width x 3 bytes, red first). False, with
  /// Fault() saying why, when the data is damaged or ends before it.
  bool NextRow(std::uint8_t* rgb);
  /// After the last row: whether the compressed stream ends there, with
  /// its right checksum, and the image data with it.
  bool End();
  const std::string& Fault() const;

  /// Makes `into` a reader that goes on from where this one is, on its own
  /// (a thread may read each). False when it cannot.
  bool CopyTo(TPngRowReader& into) const;
  /// The rows read so far, and the last of them (width x 3 bytes; zero
  /// before the first): the row above the next.
  int Row() const;
  const std::uint8_t* PreviousRow() const;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

/// Readers left where the rows of a save's bands start (by first row),
/// by the read of the part: each band of the save reads on from there.
/// Rows below the part are read on by `reading`, beside the work on the
/// part; Wait() before the readers are used.
struct TPngCheckpoints {
  std::map<int, TPngRowReader> readers;
  std::thread reading;
  void Wait() {
    if (reading.joinable()) reading.join();
  }
  ~TPngCheckpoints() { Wait(); }
};

}  // namespace imageio::detail

