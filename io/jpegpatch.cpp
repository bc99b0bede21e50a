#include "jpegpatch.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "jpegstream.h"

namespace imageio::detail {
namespace {

// libjpeg reports errors through a callback that must not return; it
// jumps back to the one setjmp in each function below. Everything with a
// destructor that lives across that point is created before it, in the
// state object, so the jump never skips a destructor.
struct TJpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool damaged;  ///< a warning other than extraneous bytes was given
};

void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Nothing is printed. Damaged data decodes with a warning and made-up
// blocks; the extraneous bytes many cameras leave before a marker are
// harmless, as loading judges them too.
void QuietOutput(j_common_ptr) {}
void OnJpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  if (info->err->msg_code != JWRN_EXTRANEOUS_DATA) error->damaged = true;
  ++info->err->num_warnings;
}

void SetUpErrors(TJpegError& error) {
  jpeg_std_error(&error.pub);
  error.pub.error_exit = OnJpegError;
  error.pub.output_message = QuietOutput;
  error.pub.emit_message = OnJpegMessage;
  error.message[0] = '\0';
  error.damaged = false;
}

/// Where stored pixel (sx, sy) of a w x h file shows once turned upright by
/// EXIF orientation `o`.
inline void StoredToUpright(int o, int w, int h, int sx, int sy, int& ux,
                            int& uy) {
  switch (o) {
    case 2: ux = w - 1 - sx, uy = sy; break;
    case 3: ux = w - 1 - sx, uy = h - 1 - sy; break;
    case 4: ux = sx, uy = h - 1 - sy; break;
    case 5: ux = sy, uy = sx; break;
    case 6: ux = h - 1 - sy, uy = sx; break;
    case 7: ux = h - 1 - sy, uy = w - 1 - sx; break;
    case 8: ux = sy, uy = w - 1 - sx; break;
    default: ux = sx, uy = sy;
  }
}

/// The inverse: the stored pixel shown at upright (ux, uy).
inline void UprightToStored(int o, int w, int h, int ux, int uy, int& sx,
                            int& sy) {
  switch (o) {
    case 2: sx = w - 1 - ux, sy = uy; break;
    case 3: sx = w - 1 - ux, sy = h - 1 - uy; break;
    case 4: sx = ux, sy = h - 1 - uy; break;
    case 5: sx = uy, sy = ux; break;
    case 6: sx = uy, sy = h - 1 - ux; break;
    case 7: sx = w - 1 - uy, sy = h - 1 - ux; break;
    case 8: sx = w - 1 - uy, sy = ux; break;
    default: sx = ux, sy = uy;
  }
}

struct TDecodeState {
  TJpegError error;
  jpeg_decompress_struct info{};
  bool made = false;
  std::vector<JSAMPLE> row;
  ~TDecodeState() {
    if (made) jpeg_destroy_decompress(&info);
  }
};

/// Reads `jpeg`'s header into `info`, errors going to `error` (whose jump
/// the caller has set); with `saveMarkers`, its APPn and COM markers are
/// kept for copying.
void OpenJpeg(jpeg_decompress_struct& info, TJpegError& error, bool& made,
              std::string_view jpeg, bool saveMarkers) {
  info.err = &error.pub;
  jpeg_create_decompress(&info);
  made = true;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  if (saveMarkers) {
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&info, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
  }
  jpeg_read_header(&info, TRUE);
}

/// Whether the file's samples are what a patch or a part read handles:
/// 8 bits, one grey or three YCbCr components; else `whyNot` says why.
bool PlainForm(const jpeg_decompress_struct& info, std::string& whyNot) {
  if (info.data_precision != 8) {
    whyNot = "it holds more than 8 bits per sample";
    return false;
  }
  if (!(info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) &&
      !(info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr)) {
    whyNot = "its colours are stored in a form other than grey or YCbCr";
    return false;
  }
  return true;
}

}  // namespace

struct TPatchState {
  TJpegError error;
  jpeg_decompress_struct source{}, cropRead{};
  jpeg_compress_struct cropWrite{}, output{};
  bool sourceMade = false, cropReadMade = false, cropWriteMade = false,
       outputMade = false;
  unsigned char* cropBytes = nullptr;
  unsigned long cropSize = 0;
  unsigned char* outBytes = nullptr;
  unsigned long outSize = 0;
  /// The output buffer first given to the encoder, which it leaves to its
  /// caller when it needs a larger one.
  unsigned char* outStart = nullptr;
  jvirt_barray_ptr* coefficients = nullptr;
  /// Where the coefficients pass from the decoder to the encoder in rows
  /// instead of being read whole first.
  std::unique_ptr<TCoefficientRows> rows;
  /// The output written to a sink as it is made: the destination, its
  /// buffer, and what the sink threw.
  struct TSinkDestination {
    jpeg_destination_mgr pub;  ///< first: libjpeg's pointer is to it
    TPatchState* state;
  } sinkDestination{};
  std::vector<JOCTET> sinkBuffer;
  TJpegSink* sink = nullptr;
  std::exception_ptr sinkError;
  std::vector<std::uint8_t> mcuChanged;
  std::vector<JSAMPLE> row;
  std::string marker;  ///< a copied marker's payload, as edited

  ~TPatchState() {
    if (outputMade) jpeg_destroy_compress(&output);
    if (cropWriteMade) jpeg_destroy_compress(&cropWrite);
    if (cropReadMade) jpeg_destroy_decompress(&cropRead);
    if (sourceMade) jpeg_destroy_decompress(&source);
    std::free(cropBytes);
    if (outStart != outBytes) std::free(outStart);
    std::free(outBytes);
  }
};

namespace {

/// Whether the file's first AC table has the standard code lengths (ITU
/// T.81, K.3.2), as most cameras write it, rather than tables fitted to
/// the picture.
bool UsesStandardTables(const jpeg_decompress_struct& info) {
  static constexpr UINT8 kStandardAcLuminance[17] = {
      0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
  const JHUFF_TBL* table = info.ac_huff_tbl_ptrs[0];
  return table != nullptr &&
         std::memcmp(table->bits, kStandardAcLuminance, 17) == 0;
}

bool IsMarker(const jpeg_saved_marker_ptr m, int code, const char* tag,
              std::size_t tagBytes) {
  return m->marker == code && m->data_length >= tagBytes &&
         std::memcmp(m->data, tag, tagBytes) == 0;
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
#endif
/// Reads the original's coefficients and markers into `s`; false, with
/// `whyNot`, for a file that cannot be patched.
bool ReadSource(TPatchState* s, std::string_view original, std::string& whyNot,
                bool inRows = false) {
  SetUpErrors(s->error);
  if (inRows) s->rows = std::make_unique<TCoefficientRows>();
  if (setjmp(s->error.jump)) {
    whyNot = std::string("its data could not be handled (") +
             s->error.message + ")";
    return false;
  }
  jpeg_decompress_struct& src = s->source;
  OpenJpeg(src, s->error, s->sourceMade, original, true);
  if (!PlainForm(src, whyNot)) return false;
  // Rows pass straight to the encoder where it goes through them once:
  // one scan in, one pass out (the file's tables are the standard ones,
  // so none are fitted in a pass of their own).
  if (s->rows && TCoefficientRows::Possible(src) && UsesStandardTables(src)) {
    s->coefficients = s->rows->Start(src);
    return true;  // damage shows as the rows are decoded
  }
  s->rows.reset();
  s->coefficients = jpeg_read_coefficients(&src);
  // Made-up blocks must not be written back as if they were the file's.
  if (s->error.damaged) {
    whyNot = "its data is damaged";
    return false;
  }
  return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TJpegCoefficients::TJpegCoefficients() = default;
TJpegCoefficients::~TJpegCoefficients() = default;

bool TJpegCoefficients::Read(std::string_view original, std::string& whyNot) {
  original_ = original;
  state_ = std::make_unique<TPatchState>();
  read_ = ReadSource(state_.get(), original, whyNot);
  if (!read_) state_.reset();
  return read_;
}

// No variable of this function is changed between the setjmp and a jump
// back to it; GCC warns about the arguments all the same.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
#endif
namespace {

/// What a patch needs to replace the changed MCUs' blocks of a row.
struct TReplace {
  TPatchState* s = nullptr;
  jvirt_barray_ptr* cropCoefficients = nullptr;
  int mx0 = 0, mx1 = -1, my0 = 0, my1 = -1, mcusX = 0;
  long long replaced = 0;
};

/// Replaces, in block row `by` of `component` (`to`), the blocks of the
/// changed MCUs with those of the new encoding.
void ReplaceRow(TReplace& r, int component, int by, JBLOCKROW to) {
  TPatchState* const s = r.s;
  const jpeg_component_info& comp = s->source.comp_info[component];
  const int hs = comp.h_samp_factor, vs = comp.v_samp_factor;
  const int my = by / vs;
  if (r.mx1 < 0 || my < r.my0 || my > r.my1 ||
      by >= int(comp.height_in_blocks))
    return;
  const int cols = int(comp.width_in_blocks);
  JBLOCKROW from = (*s->cropRead.mem->access_virt_barray)(
      reinterpret_cast<j_common_ptr>(&s->cropRead),
      r.cropCoefficients[component], JDIMENSION(by - r.my0 * vs), 1, FALSE)[0];
  for (int mx = r.mx0; mx <= r.mx1; ++mx) {
    if (!s->mcuChanged[std::size_t(my) * std::size_t(r.mcusX) + std::size_t(mx)])
      continue;
    for (int bx = mx * hs; bx < (mx + 1) * hs && bx < cols; ++bx) {
      std::memcpy(to[bx], from[bx - r.mx0 * hs], sizeof(JBLOCK));
      ++r.replaced;
    }
  }
}

void ReplaceRows(void* context, int component, JBLOCKARRAY rows, int first,
                 int count) {
  auto& r = *static_cast<TReplace*>(context);
  for (int i = 0; i < count; ++i) ReplaceRow(r, component, first + i, rows[i]);
}

int CountMarkers(const jpeg_decompress_struct& src) {
  int n = 0;
  for (jpeg_saved_marker_ptr m = src.marker_list; m != nullptr; m = m->next) ++n;
  return n;
}

// The output handed to a sink a buffer at a time. A throw from the sink
// must not cross libjpeg's frames: it is kept, and the library's error
// raised instead.
constexpr std::size_t kSinkBuffer = 64u << 10;
TPatchState* SinkState(j_compress_ptr cinfo) {
  // The encoder's client data is the coefficient rows'.
  return reinterpret_cast<TPatchState::TSinkDestination*>(cinfo->dest)->state;
}
void StartSink(j_compress_ptr cinfo) {
  TPatchState* s = SinkState(cinfo);
  cinfo->dest->next_output_byte = s->sinkBuffer.data();
  cinfo->dest->free_in_buffer = s->sinkBuffer.size();
}
bool WriteSink(TPatchState* s, std::size_t bytes) {
  try {
    s->sink->write(reinterpret_cast<const char*>(s->sinkBuffer.data()), bytes);
    return true;
  } catch (...) {
    s->sinkError = std::current_exception();
    return false;
  }
}
boolean EmptySink(j_compress_ptr cinfo) {
  TPatchState* s = SinkState(cinfo);
  if (!WriteSink(s, s->sinkBuffer.size())) ERREXIT(cinfo, JERR_FILE_WRITE);
  StartSink(cinfo);
  return TRUE;
}
void EndSink(j_compress_ptr cinfo) {
  TPatchState* s = SinkState(cinfo);
  if (!WriteSink(s, s->sinkBuffer.size() - cinfo->dest->free_in_buffer))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

/// A patch's outcome: made, refused (`whyNot` says why), or to be made
/// again with the coefficients read whole first.
enum class TPatched { Made, Refused, ReadWhole };

TPatched PatchWith(std::unique_ptr<TPatchState> state, bool inRows,
                   std::string_view original, int fileOrientation,
                   const TDibBitmap& picture, const TDibBitmap& asLoaded,
                   int loadedX, int loadedY, bool keepMarkers, std::string& out,
                   std::string& whyNot, TJpegPatchStats* stats,
                   const TMarkerEdit& editMarker, const TPicturePlace& place,
                   TJpegSink* sink) {
  constexpr TPatched kRefused = TPatched::Refused;
  // The whole picture's size, and where `picture` lies in it.
  const bool isPart = place.width > 0 && place.height > 0;
  const int wholeW = isPart ? place.width : picture.GetWidth();
  const int wholeH = isPart ? place.height : picture.GetHeight();
  const int px = isPart ? place.x : 0, py = isPart ? place.y : 0;
  auto inPicture = [&](int ux, int uy) {
    return ux >= px && uy >= py && ux < px + picture.GetWidth() &&
           uy < py + picture.GetHeight();
  };
  auto pixel = [&](int ux, int uy) {
    return picture.GetScanLine(uy - py) + 3 * std::size_t(ux - px);
  };
  if (picture.GetPixelFormat() != TPixelFormat::ie24RGB ||
      asLoaded.GetPixelFormat() != TPixelFormat::ie24RGB || loadedX < 0 ||
      loadedY < 0 || !inPicture(loadedX, loadedY) ||
      !inPicture(loadedX + asLoaded.GetWidth() - 1,
                 loadedY + asLoaded.GetHeight() - 1) ||
      px < 0 || py < 0 || px + picture.GetWidth() > wholeW ||
      py + picture.GetHeight() > wholeH) {
    whyNot = "the picture's size differs from the loaded file's";
    return kRefused;
  }
  const int orientation =
      fileOrientation >= 1 && fileOrientation <= 8 ? fileOrientation : 1;
  // The original's coefficients and markers, as they are: read here, or
  // ahead (on another thread, while the change was being made).
  if (!state) {
    state = std::make_unique<TPatchState>();
    if (!ReadSource(state.get(), original, whyNot, inRows)) return kRefused;
  }
  TPatchState* const s = state.get();
  s->sink = sink;
  TReplace replace;
  replace.s = s;
  if (setjmp(s->error.jump)) {
    if (s->sinkError) std::rethrow_exception(s->sinkError);
    if (s->rows && s->rows->Broken()) return TPatched::ReadWhole;
    whyNot = std::string("its data could not be handled (") +
             s->error.message + ")";
    return kRefused;
  }
  jpeg_decompress_struct& src = s->source;
  const int components = src.num_components;
  const int w = int(src.image_width), h = int(src.image_height);
  const bool turned = orientation >= 5;
  if ((turned ? h : w) != wholeW || (turned ? w : h) != wholeH) {
    whyNot = "the picture's size differs from the file's";
    return kRefused;
  }
  jvirt_barray_ptr* const coefficients = s->coefficients;

  // --- Which MCUs hold a changed pixel, in the file's own orientation.
  const int mcuW = 8 * src.max_h_samp_factor, mcuH = 8 * src.max_v_samp_factor;
  const int mcusX = (w + mcuW - 1) / mcuW, mcusY = (h + mcuH - 1) / mcuH;
  s->mcuChanged.assign(std::size_t(mcusX) * std::size_t(mcusY), 0);
  int mx0 = mcusX, mx1 = -1, my0 = mcusY, my1 = -1;
  // Only the part the loaded pixels were kept for can have changed.
  const int uw = asLoaded.GetWidth(), uh = asLoaded.GetHeight();
  for (int ly = 0; ly < uh; ++ly) {
    const int uy = loadedY + ly;
    const std::uint8_t* a = pixel(loadedX, uy);
    const std::uint8_t* b = asLoaded.GetScanLine(ly);
    if (std::memcmp(a, b, std::size_t(uw) * 3) == 0) continue;
    for (int lx = 0; lx < uw; ++lx) {
      if (a[3 * lx] == b[3 * lx] && a[3 * lx + 1] == b[3 * lx + 1] &&
          a[3 * lx + 2] == b[3 * lx + 2])
        continue;
      const int ux = loadedX + lx;
      int sx = 0, sy = 0;
      UprightToStored(orientation, w, h, ux, uy, sx, sy);
      const int mx = sx / mcuW, my = sy / mcuH;
      s->mcuChanged[std::size_t(my) * std::size_t(mcusX) + std::size_t(mx)] =
          1;
      mx0 = std::min(mx0, mx), mx1 = std::max(mx1, mx);
      my0 = std::min(my0, my), my1 = std::max(my1, my);
    }
  }

  long long blocks = 0;
  for (int c = 0; c < components; ++c)
    blocks += (long long)src.comp_info[c].width_in_blocks *
              src.comp_info[c].height_in_blocks;

  if (mx1 >= 0) {
    // --- The changed MCUs' rectangle, cut on the MCU grid and compressed
    // with the file's tables and sampling: its blocks are those a whole
    // encoding would give there (down-sampling stays within an MCU).
    const int cx0 = mx0 * mcuW, cx1 = std::min(w, (mx1 + 1) * mcuW);
    const int cy0 = my0 * mcuH, cy1 = std::min(h, (my1 + 1) * mcuH);
    for (const auto& [sx, sy] : {std::pair{cx0, cy0}, std::pair{cx1 - 1, cy1 - 1}}) {
      int ux = 0, uy = 0;
      StoredToUpright(orientation, w, h, sx, sy, ux, uy);
      if (!inPicture(ux, uy)) {
        whyNot = "the change reaches beyond the part of the picture read";
        return kRefused;
      }
    }
    jpeg_compress_struct& enc = s->cropWrite;
    enc.err = &s->error.pub;
    jpeg_create_compress(&enc);
    s->cropWriteMade = true;
    jpeg_mem_dest(&enc, &s->cropBytes, &s->cropSize);
    jpeg_copy_critical_parameters(&src, &enc);
    enc.image_width = JDIMENSION(cx1 - cx0);
    enc.image_height = JDIMENSION(cy1 - cy0);
    enc.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    enc.input_components = components;
    enc.dct_method = JDCT_ISLOW;
    enc.optimize_coding = FALSE;
    enc.write_JFIF_header = FALSE;
    enc.write_Adobe_marker = FALSE;
    jpeg_start_compress(&enc, TRUE);
    s->row.resize(std::size_t(cx1 - cx0) * std::size_t(components));
    for (int sy = cy0; sy < cy1; ++sy) {
      JSAMPLE* to = s->row.data();
      for (int sx = cx0; sx < cx1; ++sx) {
        int ux = 0, uy = 0;
        StoredToUpright(orientation, w, h, sx, sy, ux, uy);
        const std::uint8_t* p = pixel(ux, uy);
        if (components == 3) {
          *to++ = p[2], *to++ = p[1], *to++ = p[0];
        } else {
          // A grey picture's fill is grey; the mean keeps it so when a
          // blend left the channels a level apart.
          *to++ = JSAMPLE((p[0] + p[1] + p[2] + 1) / 3);
        }
      }
      JSAMPROW rowPointer = s->row.data();
      jpeg_write_scanlines(&enc, &rowPointer, 1);
    }
    jpeg_finish_compress(&enc);

    jpeg_decompress_struct& back = s->cropRead;
    back.err = &s->error.pub;
    jpeg_create_decompress(&back);
    s->cropReadMade = true;
    jpeg_mem_src(&back, s->cropBytes, s->cropSize);
    jpeg_read_header(&back, TRUE);

    replace.cropCoefficients = jpeg_read_coefficients(&back);
    replace.mx0 = mx0, replace.mx1 = mx1, replace.my0 = my0, replace.my1 = my1;
    replace.mcusX = mcusX;

    // --- Only the changed MCUs' blocks are taken from the new encoding:
    // here, or as the encoder reads each row when the rows are passed on.
    for (int c = 0; c < components && !s->rows; ++c) {
      const jpeg_component_info& comp = src.comp_info[c];
      const int vs = comp.v_samp_factor, rows = int(comp.height_in_blocks);
      for (int by = my0 * vs; by < (my1 + 1) * vs && by < rows; ++by)
        ReplaceRow(replace, c, by,
                   (*src.mem->access_virt_barray)(
                       reinterpret_cast<j_common_ptr>(&src), coefficients[c],
                       JDIMENSION(by), 1, TRUE)[0]);
    }
  }

  // --- The original's coefficients, patched, with its own markers.
  jpeg_compress_struct& dst = s->output;
  dst.err = &s->error.pub;
  jpeg_create_compress(&dst);
  s->outputMade = true;
  if (s->sink != nullptr) {
    s->sinkBuffer.resize(kSinkBuffer);
    s->sinkDestination.state = s;
    s->sinkDestination.pub.init_destination = StartSink;
    s->sinkDestination.pub.empty_output_buffer = EmptySink;
    s->sinkDestination.pub.term_destination = EndSink;
    dst.dest = &s->sinkDestination.pub;
  } else {
    // The patched file is about the original's size: a buffer of that
    // size given at once is not grown (and copied) by doubling.
    s->outSize = static_cast<unsigned long>(original.size() + original.size() / 8 + 65536);
    s->outBytes = s->outStart = static_cast<unsigned char*>(std::malloc(s->outSize));
    if (s->outBytes == nullptr) s->outSize = 0;
    jpeg_mem_dest(&dst, &s->outBytes, &s->outSize);
  }
  jpeg_copy_critical_parameters(&src, &dst);
  // The file keeps the header markers it had, no more and no fewer.
  dst.write_JFIF_header = src.saw_JFIF_marker;
  dst.write_Adobe_marker = src.saw_Adobe_marker;
  dst.restart_interval = src.restart_interval;
  // Coded as the file was: progressive stays progressive (the scans may be
  // cut differently; the coefficients are the same), arithmetic coding
  // stays arithmetic.
  if (src.progressive_mode) jpeg_simple_progression(&dst);
  dst.arith_code = src.arith_code;
  // Tables fitted to the picture again where the file had fitted ones (no
  // larger file); the standard ones where it had those (a pass faster).
  dst.optimize_coding = src.arith_code || UsesStandardTables(src) ? FALSE : TRUE;
  jpeg_write_coefficients(&dst, coefficients);
  if (s->rows) s->rows->AttachEncoder(dst, ReplaceRows, &replace);
  const int markersWritten = CountMarkers(src);
  for (jpeg_saved_marker_ptr m = keepMarkers ? src.marker_list : nullptr;
       m != nullptr; m = m->next) {
    if (dst.write_JFIF_header && IsMarker(m, JPEG_APP0, "JFIF", 5)) continue;
    if (dst.write_Adobe_marker && IsMarker(m, JPEG_APP0 + 14, "Adobe", 5))
      continue;
    if (editMarker) {
      s->marker.assign(reinterpret_cast<const char*>(m->data), m->data_length);
      if (!editMarker(m->marker, s->marker)) continue;
      if (s->marker.size() > 65533) {
        whyNot = "a marker made again is too large for a JPEG segment";
        return kRefused;
      }
      jpeg_write_marker(&dst, m->marker,
                        reinterpret_cast<const JOCTET*>(s->marker.data()),
                        unsigned(s->marker.size()));
      continue;
    }
    jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
  }
  jpeg_finish_compress(&dst);
  if (s->rows) {
    // The rest of the file: its end, and any damage in its last rows.
    s->rows->Finish();
    if (s->error.damaged) {
      whyNot = "its data is damaged";
      return kRefused;
    }
    // A marker after the picture's data was not there to be copied.
    if (keepMarkers && CountMarkers(src) != markersWritten)
      return TPatched::ReadWhole;
  }
  // The coefficients go before the file is copied out: both at once would
  // be the peak of a patch.
  jpeg_destroy_decompress(&src);
  s->sourceMade = false;

  if (s->sink == nullptr)
    out.assign(reinterpret_cast<const char*>(s->outBytes), s->outSize);
  if (stats != nullptr) {
    stats->blocks = blocks;
    stats->blocksReplaced = replace.replaced;
    stats->mostRowsHeld = s->rows ? (long long)s->rows->MostRowsHeld() : 0;
  }
  return TPatched::Made;
}

}  // namespace

bool PatchJpeg(std::string_view original, int fileOrientation,
               const TDibBitmap& picture, const TDibBitmap& asLoaded,
               int loadedX, int loadedY, bool keepMarkers, std::string& out,
               std::string& whyNot, TJpegPatchStats* stats,
               const TMarkerEdit& editMarker, const TPicturePlace& place,
               TJpegCoefficients* preRead, TJpegSink* sink) {
  // The original's coefficients as read ahead (on another thread, while
  // the change was being made), or read here: passed on in rows where
  // the file allows it, else whole.
  std::unique_ptr<TPatchState> state;
  if (preRead != nullptr && preRead->state_ && preRead->read_ &&
      preRead->original_.data() == original.data() &&
      preRead->original_.size() == original.size())
    state = std::move(preRead->state_);
  const bool inRows = !state;
  if (sink != nullptr) sink->startAgain = false;
  TPatched patched = PatchWith(std::move(state), inRows, original, fileOrientation,
                               picture, asLoaded, loadedX, loadedY, keepMarkers,
                               out, whyNot, stats, editMarker, place, sink);
  if (patched == TPatched::ReadWhole && sink != nullptr) {
    // Part of the file is written already.
    sink->startAgain = true;
    whyNot = "it has to be read whole first";
    return false;
  }
  if (patched == TPatched::ReadWhole)
    patched = PatchWith(nullptr, false, original, fileOrientation, picture,
                        asLoaded, loadedX, loadedY, keepMarkers, out, whyNot,
                        stats, editMarker, place, nullptr);
  return patched == TPatched::Made;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

/// Sets up `s` to decode `jpeg` to RGB as the image library does (the
/// accurate integer transform, smooth up-sampling); false, with `whyNot`,
/// for a file that is not 8-bit grey or YCbCr.
bool StartDecode(TDecodeState* s, std::string_view jpeg, int denominator,
                 std::string& whyNot, J_COLOR_SPACE space = JCS_RGB) {
  OpenJpeg(s->info, s->error, s->made, jpeg, false);
  if (!PlainForm(s->info, whyNot)) return false;
  s->info.out_color_space = space;
  s->info.dct_method = JDCT_ISLOW;
  s->info.scale_num = 1;
  s->info.scale_denom = unsigned(denominator);
  jpeg_start_decompress(&s->info);
  return true;
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
#endif
bool DecodeJpegPart(std::string_view jpeg, int x, int y, int w, int h,
                    TDibBitmap& out, std::string& whyNot) {
  auto state = std::make_unique<TDecodeState>();
  TDecodeState* const s = state.get();
  SetUpErrors(s->error);
  if (setjmp(s->error.jump)) {
    whyNot = std::string("its data could not be read (") + s->error.message + ")";
    return false;
  }
  if (!StartDecode(s, jpeg, 1, whyNot)) return false;
  jpeg_decompress_struct& info = s->info;
  const int W = int(info.output_width), H = int(info.output_height);
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > W || y + h > H) {
    whyNot = "the part lies outside the picture";
    return false;
  }
  // One MCU more on each side than asked: the smooth up-sampling of the
  // colour at the part's edge then sees the neighbours it sees in a whole
  // decode, and the pixels come out the same.
  const int mcuW = 8 * info.max_h_samp_factor, mcuH = 8 * info.max_v_samp_factor;
  JDIMENSION cropX = JDIMENSION(std::max(0, x - mcuW));
  JDIMENSION cropW = JDIMENSION(std::min(W, x + w + mcuW)) - cropX;
  jpeg_crop_scanline(&info, &cropX, &cropW);
  const int skip = std::max(0, y - mcuH);
  if (skip > 0 && jpeg_skip_scanlines(&info, JDIMENSION(skip)) != JDIMENSION(skip)) {
    whyNot = "its data ends early";
    return false;
  }
  out = TDibBitmap(w, h, TPixelFormat::ie24RGB);
  s->row.resize(std::size_t(cropW) * 3);
  for (int row = skip; row < y + h; ++row) {
    JSAMPROW rowPointer = s->row.data();
    if (jpeg_read_scanlines(&info, &rowPointer, 1) != 1) {
      whyNot = "its data ends early";
      return false;
    }
    if (row < y) continue;
    const JSAMPLE* from = s->row.data() + 3 * std::size_t(x - int(cropX));
    std::uint8_t* to = out.GetScanLine(row - y);
    for (int i = 0; i < w; ++i, from += 3, to += 3)
      to[0] = from[2], to[1] = from[1], to[2] = from[0];
  }
  if (s->error.damaged) {
    whyNot = "its data is damaged";
    return false;
  }
  jpeg_abort_decompress(&info);
  return true;
}

namespace {

/// Reads the header only; `use` sees the decompressor after
/// jpeg_read_header. False when the header cannot be read.
template <typename Use>
bool WithHeader(std::string_view jpeg, Use use) {
  auto state = std::make_unique<TDecodeState>();
  TDecodeState* const s = state.get();
  SetUpErrors(s->error);
  if (setjmp(s->error.jump)) return false;
  OpenJpeg(s->info, s->error, s->made, jpeg, false);
  use(s->info);
  return true;
}

/// Decodes rows [from, to) of `jpeg` into `picture` (whose size is the
/// file's), in blue-green-red straight into its rows; the rows above are
/// skipped (their data is still read, to find where the wanted rows
/// start). With `toTheEnd`, the data is read on to its end, where damage
/// counts too. False, with `whyNot`, when the data cannot be read.
bool DecodeJpegRows(std::string_view jpeg, TDibBitmap& picture, int from, int to,
                    bool toTheEnd, std::string& whyNot) {
  auto state = std::make_unique<TDecodeState>();
  TDecodeState* const s = state.get();
  SetUpErrors(s->error);
  if (setjmp(s->error.jump)) {
    whyNot = std::string("its data could not be read (") + s->error.message + ")";
    return false;
  }
  if (!StartDecode(s, jpeg, 1, whyNot, JCS_EXT_BGR)) return false;
  jpeg_decompress_struct& info = s->info;
  if (int(info.output_width) != picture.GetWidth() ||
      int(info.output_height) != picture.GetHeight()) {
    whyNot = "its size changed";
    return false;
  }
  if (from > 0 && jpeg_skip_scanlines(&info, JDIMENSION(from)) != JDIMENSION(from)) {
    whyNot = "its data ends early";
    return false;
  }
  JSAMPROW rows[16];
  for (int row = from; row < to;) {
    const int n = std::min(16, to - row);
    for (int i = 0; i < n; ++i) rows[i] = picture.GetScanLine(row + i);
    const int read = int(jpeg_read_scanlines(&info, rows, JDIMENSION(n)));
    if (read <= 0) {
      whyNot = "its data ends early";
      return false;
    }
    row += read;
  }
  if (toTheEnd) jpeg_finish_decompress(&info);
  if (s->error.damaged) {
    whyNot = "its data is damaged";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeJpegWhole(std::string_view jpeg, TDibBitmap& out,
                     std::string& whyNot) {
  int w = 0, h = 0;
  bool plain = false, progressive = false;
  if (!WithHeader(jpeg, [&](jpeg_decompress_struct& info) {
        plain = PlainForm(info, whyNot);
        if (!plain) return;
        jpeg_calc_output_dimensions(&info);
        w = int(info.output_width), h = int(info.output_height);
        progressive = jpeg_has_multiple_scans(&info);
      })) {
    whyNot = "its header could not be read";
    return false;
  }
  if (!plain) return false;
  // Made here, outside every function an error jumps back into, so that
  // its destructor is never skipped.
  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  // A large sequential file is decoded in two parts at once: the lower
  // part's decoder reads past the upper rows without making their pixels
  // (the entropy decoding alone, about a third of the work), so the split
  // lies below the middle. A progressive file's decoder reads every scan
  // before its first row, so splitting it would only do that twice.
  constexpr int kSplitRows = 512;
  constexpr double kUpperShare = 0.6;
  if (h >= kSplitRows && !progressive) {
    const int split = int(h * kUpperShare) / 16 * 16;
    std::string lowerWhy;
    bool lowerDone = false;
    std::thread lower;
    try {
      lower = std::thread([&] {
        lowerDone = DecodeJpegRows(jpeg, picture, split, h, true, lowerWhy);
      });
    } catch (const std::system_error&) {
    }
    if (lower.joinable()) {
      const bool upperDone = DecodeJpegRows(jpeg, picture, 0, split, false, whyNot);
      lower.join();
      if (!upperDone) return false;
      if (!lowerDone) {
        whyNot = lowerWhy;
        return false;
      }
      out = std::move(picture);
      return true;
    }
  }
  if (!DecodeJpegRows(jpeg, picture, 0, h, true, whyNot)) return false;
  out = std::move(picture);
  return true;
}

namespace {
bool gJpegFastPath = true;
}  // namespace

void SetJpegFastPathEnabled(bool enabled) { gJpegFastPath = enabled; }
bool JpegFastPathEnabled() { return gJpegFastPath; }

bool DecodeJpegReduced(std::string_view jpeg, int denominator,
                       TDibBitmap& out) {
  auto state = std::make_unique<TDecodeState>();
  TDecodeState* const s = state.get();
  SetUpErrors(s->error);
  if (setjmp(s->error.jump)) return false;
  std::string whyNot;
  if (!StartDecode(s, jpeg, denominator, whyNot)) return false;
  jpeg_decompress_struct& info = s->info;
  const int W = int(info.output_width), H = int(info.output_height);
  out = TDibBitmap(W, H, TPixelFormat::ie24RGB);
  s->row.resize(std::size_t(W) * 3);
  for (int row = 0; row < H; ++row) {
    JSAMPROW rowPointer = s->row.data();
    if (jpeg_read_scanlines(&info, &rowPointer, 1) != 1) return false;
    const JSAMPLE* from = s->row.data();
    std::uint8_t* to = out.GetScanLine(row);
    for (int i = 0; i < W; ++i, from += 3, to += 3)
      to[0] = from[2], to[1] = from[1], to[2] = from[0];
  }
  jpeg_abort_decompress(&info);
  return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// The IJG standard luminance table, natural order.
constexpr int kStdLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

}  // namespace

bool PatchesInRows(std::string_view jpeg) {
  bool inRows = false;
  WithHeader(jpeg, [&](const jpeg_decompress_struct& info) {
    std::string whyNot;
    inRows = PlainForm(info, whyNot) && TCoefficientRows::Possible(info) &&
             UsesStandardTables(info);
  });
  return inRows;
}

TJpegLayout ReadJpegLayout(std::string_view jpeg) {
  TJpegLayout layout;
  int table[64] = {};
  bool haveTable = false;
  const bool read = WithHeader(jpeg, [&](jpeg_decompress_struct& info) {
    layout.progressive = info.progressive_mode;
    for (int c = 0; c < info.num_components; ++c) {
      if (c > 0) layout.sampling += ",";
      layout.sampling += std::to_string(info.comp_info[c].h_samp_factor) +
                         "x" + std::to_string(info.comp_info[c].v_samp_factor);
    }
    if (info.quant_tbl_ptrs[0] == nullptr) return;
    for (int i = 0; i < 64; ++i) table[i] = info.quant_tbl_ptrs[0]->quantval[i];
    haveTable = true;
  });
  if (!read) return {};
  if (!haveTable) return layout;
  long bestError = -1;
  for (int q = 1; q <= 100; ++q) {
    const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
    long error = 0;
    for (int i = 0; i < 64; ++i) {
      const long v =
          std::clamp((kStdLuminance[i] * scale + 50) / 100, 1L, 255L);
      error += std::labs(v - table[i]);
    }
    if (bestError < 0 || error < bestError) bestError = error, layout.quality = q;
  }
  return layout;
}

}  // namespace imageio::detail
