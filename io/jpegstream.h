#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

/// A JPEG's DCT coefficients passed from libjpeg's decoder to its encoder a
/// row of MCUs at a time, so that a file patched in a few blocks is written
/// again holding a few rows of its coefficients rather than all of them
/// (38 MB for a 12.8-megapixel 4:2:0 photograph, 290 MB at 97 megapixels).
///
/// libjpeg keeps a transcode's coefficients in "virtual arrays" its memory
/// manager makes whole. Here the decoder's and the encoder's memory
/// managers hand out rows of our own arrays instead: a row is made when the
/// decoder first writes it and let go once the encoder has gone past it,
/// and each time the encoder asks for a row not yet decoded, the decoder is
/// run on until it is (its data source holds back the rest of the file,
/// which libjpeg's suspending-source protocol allows).
///
/// This only works where both sides go through the rows once, top to
/// bottom: a sequential file with one scan holding every component, written
/// in one pass (no progressive scans, no Huffman tables fitted in a pass of
/// their own), Huffman coded (the arithmetic decoder cannot suspend). A request that breaks the order (another scan going back to
/// the top) raises the library's error with Broken() set, and the caller
/// patches the file the whole way instead.
namespace imageio::detail {

class TCoefficientRows {
 public:
  /// Called once for each row range the encoder reads, before it reads
  /// it: `rows[0..count)` are block rows `first..` of `component`.
  using TRowsReady = void (*)(void* context, int component, JBLOCKARRAY rows,
                              int first, int count);

  TCoefficientRows();
  ~TCoefficientRows();
  TCoefficientRows(const TCoefficientRows&) = delete;
  TCoefficientRows& operator=(const TCoefficientRows&) = delete;

  /// Whether the file whose header `src` read can be passed in rows.
  static bool Possible(const jpeg_decompress_struct& src);

  /// Takes over the coefficient arrays and the data source (a memory
  /// source) of `src`, whose header is read, and starts its decoding:
  /// returns the arrays to give jpeg_write_coefficients. The error
  /// manager's jump must be set.
  jvirt_barray_ptr* Start(jpeg_decompress_struct& src);
  /// Makes the encoder `dst`, given those arrays, read them here;
  /// `ready` sees each range first.
  void AttachEncoder(jpeg_compress_struct& dst, TRowsReady ready,
                     void* context);
  /// After the encoder finished: decodes the rest of the file (its end
  /// markers), which may raise the library's error or its warnings.
  void Finish();
  /// Whether the rows were asked for out of order.
  bool Broken() const { return broken_; }
  /// The most block rows of all components held at once, for the tests.
  std::size_t MostRowsHeld() const { return mostHeld_; }

 private:
  struct TArray;
  static jvirt_barray_ptr Request(j_common_ptr, int, boolean, JDIMENSION,
                                  JDIMENSION, JDIMENSION);
  static void Realize(j_common_ptr);
  static JBLOCKARRAY Access(j_common_ptr, jvirt_barray_ptr, JDIMENSION,
                            JDIMENSION, boolean);
  static boolean Fill(j_decompress_ptr);
  static void Skip(j_decompress_ptr, long);
  static void Monitor(j_common_ptr);
  TArray* Find(jvirt_barray_ptr ptr) const;
  /// Row storage, taken from the rows let go where it can.
  JBLOCKROW NewRow(std::size_t blocks);
  void Release(TArray& array, JDIMENSION below);
  /// Runs the decoder until it has finished row `imcuRow` of MCUs.
  void DecodeThrough(JDIMENSION imcuRow);
  void Unhide();

  jpeg_decompress_struct* src_ = nullptr;
  void (*sourceRealize_)(j_common_ptr) = nullptr;
  JBLOCKARRAY (*encoderAccess_)(j_common_ptr, jvirt_barray_ptr, JDIMENSION,
                                JDIMENSION, boolean) = nullptr;
  jpeg_progress_mgr progress_{};
  std::vector<std::unique_ptr<TArray>> arrays_;
  std::vector<jvirt_barray_ptr> handles_;
  std::vector<std::unique_ptr<JBLOCK[]>> spare_;
  std::vector<std::size_t> spareSize_;
  TRowsReady ready_ = nullptr;
  void* readyContext_ = nullptr;
  /// The decoder stops before decoding row `target_` of MCUs.
  JDIMENSION target_ = 0;
  bool done_ = false, broken_ = false;
  /// The file's bytes held back from the decoder.
  const JOCTET* hidden_ = nullptr;
  std::size_t hiddenBytes_ = 0;
  std::size_t held_ = 0, mostHeld_ = 0;
};

}  // namespace imageio::detail
