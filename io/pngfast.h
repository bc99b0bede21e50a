#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dibbitmap.h"
#include "imagefile.h"

/// The fast path for the PNG files people use most: 8-bit RGB and 8-bit
/// grey, not interlaced, without transparency. They are decoded with
/// libspng; pictures are written as 8-bit RGB with libpng around pixel data
/// filtered and deflated in bands on all cores. Everything else (16 bits,
/// palettes, alpha, interlacing, unusual chunks, any file the fast decoder
/// finds fault with) goes through the general path exactly as before, so the
/// fast path only ever takes files whose result it can give identically.
namespace imageio::detail {

/// What the fast decoder hands back: the raw metadata blobs as the general
/// path would find them (before the orientation reset), the picture, and
/// whether the file was grey.
struct TPngFastDecoded {
  TDibBitmap bitmap;  ///< ie24RGB, or ie8g (255/0) when decoded as a mask
  TImageMetadata metadata;
  bool grey = false;
};

/// Decodes `png` (a whole file, signature already recognised, size limits
/// already checked) as a picture or, with `asMask`, as a selection mask.
/// Returns false, without throwing, when the file needs the general
/// decoder: a kind of PNG not covered, metadata the fast path does not read
/// exactly as the general one, an EXIF orientation to apply, or any fault.
bool DecodePngFast(std::string_view png, bool asMask, TPngFastDecoded& out);

/// Decodes `png` as DecodePngFast does as a mask, keeping only the part
/// around what it selects: the box of its selected pixels widened by
/// `margin` (within the picture), at (`partX`, `partY`). The rows are
/// decoded one at a time and only their selected spans kept, so that a
/// mask is never held whole. A mask selecting nothing gives a part of one
/// unselected pixel.
bool DecodePngMaskPart(std::string_view png, int margin, TPngFastDecoded& out,
                       int& partX, int& partY);

/// What DecodePngFast finds before the pixels: whether it takes the file,
/// and the metadata and kind it hands out (`out.bitmap` stays empty). The
/// image data itself is not read: `png` may hold its chunks only (a
/// file's other chunks around an empty image data chunk).
bool ReadPngFastHead(std::string_view png, TPngFastDecoded& out);

/// Encoder settings; the defaults are the ones the program uses.
struct TPngFastSettings {
  /// igzip's level: 1 (0 is faster and makes a photograph's file 12 %
  /// larger).
  int level = 1;
  int threads = 0;  ///< bands deflated at once; 0: one per core
  /// The PNG row filter: 0 to 4 for that filter on every row, -1 to pick
  /// each row's filter as libpng's adaptive filtering does. "Sub" on every
  /// row: adaptive filtering makes a photograph's file 5 % smaller but
  /// takes 40 % longer.
  int filter = 1;
};

/// How many bands of rows EncodePngFast deflates a picture of `height`
/// rows in (band k starts at row height * k / bands); the file's bytes
/// depend on it.
int PngBandCount(int height, const TPngFastSettings& settings = TPngFastSettings());

/// A whole PNG file in memory, allocated with new[].
struct TEncodedPng {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

/// Encodes a 24-bit picture as 8-bit RGB PNG with the metadata the general
/// writer would store (ICC profile, EXIF, XMP and IPTC, orientation already
/// reset by the caller). Returns false when it cannot; the caller then uses
/// the general writer.
bool EncodePngFast(const TDibBitmap& picture, const TImageMetadata* metadata,
                   TEncodedPng& out,
                   const TPngFastSettings& settings = TPngFastSettings());

/// Writes, from rows given one at a time, the file EncodePngFast writes for
/// the same picture, metadata and settings, byte for byte: for a picture
/// never held whole. The rows are deflated in the whole writer's bands,
/// each band given its rows by its own caller (a thread each, say), its
/// bytes written after those of the bands before it.
class TPngRowWriter {
 public:
  /// Where the file's bytes go, in order; may throw, which ends the write.
  using TWrite = std::function<void(const char* data, std::size_t size)>;

  /// One band's rows, deflated into the image data chunks the whole
  /// writer makes of them; used on one thread.
  class TBand {
   public:
    TBand();
    ~TBand();
    TBand(TBand&&) noexcept;
    TBand& operator=(TBand&&) noexcept;
    /// The band's next row (`width` x 3 bytes, red first). Throws
    /// std::runtime_error when it cannot be compressed.
    void AddRow(const std::uint8_t* rgb);
    bool Done() const;

   private:
    friend class TPngRowWriter;
    struct TState;
    std::unique_ptr<TState> state_;
    int index_ = 0;
  };

  TPngRowWriter();
  ~TPngRowWriter();
  /// Writes the chunks before the pixels. False, with nothing written,
  /// where EncodePngFast would refuse the metadata.
  bool Start(int width, int height, const TImageMetadata* metadata,
             TWrite write, const TPngFastSettings& settings = TPngFastSettings());
  /// The bands, and the first row of each (BandFirst(Bands()) is the
  /// height).
  int Bands() const;
  int BandFirst(int band) const;
  /// A band to be given its rows, from BandFirst(band) on, writing to
  /// `write`; `above` is the row before its first (not needed for the
  /// first band). Once done, it is handed back to BandDone, and the
  /// bytes it wrote must follow those of the bands before it.
  TBand MakeBand(int band, const std::uint8_t* above, TWrite write) const;
  void BandDone(const TBand& band);

  /// Ends the file once every band is done; throws otherwise.
  void Finish();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

/// On by default; tests and benchmarks turn it off to compare with the
/// general path. Not meant to be switched while files are being read or
/// written on other threads.
void SetPngFastPathEnabled(bool enabled);
bool PngFastPathEnabled();

}  // namespace imageio::detail
