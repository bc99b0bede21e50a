#include "jpegstream.h"

#include <algorithm>
#include <cstring>
#include <new>

// After jpeglib.h, which it needs.
#include <jerror.h>

namespace imageio::detail {

/// One component's coefficients: the block rows held, by row number.
struct TCoefficientRows::TArray {
  int component = 0;
  JDIMENSION blocksPerRow = 0, rows = 0;
  std::vector<JBLOCKROW> row;  ///< null where not held
  JDIMENSION released = 0;     ///< rows above this one are gone
  JDIMENSION handedOn = 0;     ///< rows above this one went to `ready`
};

namespace {
TCoefficientRows* Of(j_common_ptr cinfo) {
  return static_cast<TCoefficientRows*>(cinfo->client_data);
}
}  // namespace

TCoefficientRows::TCoefficientRows() {
  // Nothing is allocated while libjpeg calls in (its frames are C, which
  // an exception must not cross) but rows, which are asked for without
  // throwing.
  arrays_.reserve(MAX_COMPONENTS);
  handles_.reserve(MAX_COMPONENTS + 1);
}

TCoefficientRows::~TCoefficientRows() {
  for (auto& array : arrays_)
    for (JBLOCKROW r : array->row) delete[] r;
}

bool TCoefficientRows::Possible(const jpeg_decompress_struct& src) {
  // One interleaved scan: the first scan holds every component, and a
  // sequential file has each component in one scan only. The arithmetic
  // decoder cannot stop for more data.
  return !src.progressive_mode && !src.arith_code &&
         src.comps_in_scan == src.num_components &&
         src.num_components >= 1 && src.num_components <= MAX_COMPONENTS;
}

TCoefficientRows::TArray* TCoefficientRows::Find(jvirt_barray_ptr ptr) const {
  for (std::size_t i = 0; i < arrays_.size(); ++i)
    if (handles_[i] == ptr) return arrays_[i].get();
  return nullptr;
}

jvirt_barray_ptr TCoefficientRows::Request(j_common_ptr cinfo, int, boolean,
                                           JDIMENSION blocksPerRow,
                                           JDIMENSION rows, JDIMENSION) {
  TCoefficientRows* self = Of(cinfo);
  bool failed = self->arrays_.size() >= MAX_COMPONENTS;
  if (!failed) {
    auto* array = new (std::nothrow) TArray;
    if (array == nullptr) {
      failed = true;
    } else {
      self->arrays_.emplace_back(array);  // reserved: does not throw
      array->component = int(self->arrays_.size()) - 1;
      array->blocksPerRow = blocksPerRow;
      array->rows = rows;
      try {
        array->row.assign(rows, nullptr);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      // The handle libjpeg passes back is the array's own address; only
      // this class ever looks behind it.
      self->handles_.push_back(reinterpret_cast<jvirt_barray_ptr>(array));
    }
  }
  if (failed) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  return self->handles_.back();
}

void TCoefficientRows::Realize(j_common_ptr cinfo) {
  // Any other virtual arrays are the memory manager's own.
  Of(cinfo)->sourceRealize_(cinfo);
}

JBLOCKROW TCoefficientRows::NewRow(std::size_t blocks) {
  JBLOCKROW r = nullptr;
  for (std::size_t i = 0; i < spare_.size(); ++i)
    if (spareSize_[i] == blocks) {
      r = spare_[i].release();
      spare_.erase(spare_.begin() + std::ptrdiff_t(i));
      spareSize_.erase(spareSize_.begin() + std::ptrdiff_t(i));
      break;
    }
  if (r == nullptr) r = new (std::nothrow) JBLOCK[blocks];
  if (r != nullptr) std::memset(r, 0, blocks * sizeof(JBLOCK));
  return r;
}

void TCoefficientRows::Release(TArray& array, JDIMENSION below) {
  for (; array.released < below && array.released < array.rows;
       ++array.released) {
    JBLOCKROW& r = array.row[array.released];
    if (r == nullptr) continue;
    // A few rows are kept for the rows to come; the rest go back.
    if (spare_.size() < 4 * MAX_COMPONENTS) {
      spare_.emplace_back(r);
      spareSize_.push_back(array.blocksPerRow);
    } else {
      delete[] r;
    }
    r = nullptr;
    --held_;
  }
}

JBLOCKARRAY TCoefficientRows::Access(j_common_ptr cinfo, jvirt_barray_ptr ptr,
                                     JDIMENSION first, JDIMENSION count,
                                     boolean) {
  TCoefficientRows* self = Of(cinfo);
  TArray* array = self->Find(ptr);
  if (array == nullptr) {
    // Not one of ours: only the encoder has other arrays to ask for.
    if (!cinfo->is_decompressor && self->encoderAccess_ != nullptr)
      return self->encoderAccess_(cinfo, ptr, first, count, FALSE);
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  }
  if (count == 0 || first + count > array->rows || first < array->released) {
    // A row let go is asked for again: the file is not read top to bottom
    // once.
    self->broken_ = true;
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  }
  if (!cinfo->is_decompressor) {
    // The encoder is past every row above these, and these must be
    // decoded before it reads them.
    const int vSamp = self->src_->comp_info[array->component].v_samp_factor;
    self->DecodeThrough(JDIMENSION((first + count - 1) / JDIMENSION(vSamp)));
    self->Release(*array, first);
  }
  bool failed = false;
  for (JDIMENSION r = first; r < first + count; ++r) {
    if (array->row[r] != nullptr) continue;
    array->row[r] = self->NewRow(array->blocksPerRow);
    if (array->row[r] == nullptr) {
      failed = true;
      break;
    }
    self->mostHeld_ = std::max(self->mostHeld_, ++self->held_);
  }
  if (failed) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  JBLOCKARRAY rows = array->row.data() + first;
  if (!cinfo->is_decompressor && first + count > array->handedOn) {
    const JDIMENSION from = std::max(first, array->handedOn);
    if (self->ready_ != nullptr)
      self->ready_(self->readyContext_, array->component,
                   array->row.data() + from, int(from), int(first + count - from));
    array->handedOn = first + count;
  }
  return rows;
}

void TCoefficientRows::Unhide() {
  if (hiddenBytes_ == 0) return;
  src_->src->next_input_byte = hidden_;
  src_->src->bytes_in_buffer = hiddenBytes_;
  hidden_ = nullptr;
  hiddenBytes_ = 0;
}

void TCoefficientRows::Monitor(j_common_ptr cinfo) {
  // Called before each row of MCUs is decoded: once the decoder has the
  // rows asked for, the rest of the file is held back, so that it stops
  // (suspends) at its next read. Once every row is decoded, the end
  // markers are read on unhindered.
  TCoefficientRows* self = Of(cinfo);
  jpeg_decompress_struct* src = self->src_;
  if (src->input_iMCU_row >= self->target_ &&
      src->input_iMCU_row < src->total_iMCU_rows && self->hiddenBytes_ == 0 &&
      src->src->bytes_in_buffer > 0) {
    self->hidden_ = src->src->next_input_byte;
    self->hiddenBytes_ = src->src->bytes_in_buffer;
    src->src->bytes_in_buffer = 0;
  }
}

boolean TCoefficientRows::Fill(j_decompress_ptr cinfo) {
  TCoefficientRows* self = Of(reinterpret_cast<j_common_ptr>(cinfo));
  if (self->hiddenBytes_ > 0) {
    if (cinfo->input_iMCU_row >= self->target_ &&
        cinfo->input_iMCU_row < cinfo->total_iMCU_rows)
      return FALSE;  // suspend: the encoder has not asked for more yet
    self->Unhide();
    return TRUE;
  }
  // The real end of the data, before its end marker: as a memory source
  // does, say so and give the decoder an end marker.
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kEnd;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void TCoefficientRows::Skip(j_decompress_ptr cinfo, long bytes) {
  // Only markers are skipped, never while rows are held back.
  Of(reinterpret_cast<j_common_ptr>(cinfo))->Unhide();
  jpeg_source_mgr* source = cinfo->src;
  if (bytes <= 0) return;
  if (std::size_t(bytes) > source->bytes_in_buffer) {
    source->next_input_byte += source->bytes_in_buffer;
    source->bytes_in_buffer = 0;
    Fill(cinfo);  // the end marker
    return;
  }
  source->next_input_byte += bytes;
  source->bytes_in_buffer -= std::size_t(bytes);
}

void TCoefficientRows::DecodeThrough(JDIMENSION imcuRow) {
  while (!done_ && src_->input_iMCU_row <= imcuRow) {
    target_ = imcuRow + 1;
    if (jpeg_read_coefficients(src_) != nullptr) done_ = true;
  }
}

jvirt_barray_ptr* TCoefficientRows::Start(jpeg_decompress_struct& src) {
  src_ = &src;
  src.client_data = this;
  jpeg_memory_mgr* mem = src.mem;
  sourceRealize_ = mem->realize_virt_arrays;
  mem->request_virt_barray = Request;
  mem->realize_virt_arrays = Realize;
  mem->access_virt_barray = Access;
  src.src->fill_input_buffer = Fill;
  src.src->skip_input_data = Skip;
  progress_.progress_monitor = Monitor;
  src.progress = &progress_;
  // The first call makes the arrays and stops before the first row.
  target_ = 0;
  if (jpeg_read_coefficients(&src) != nullptr) done_ = true;
  handles_.push_back(nullptr);
  return handles_.data();
}

void TCoefficientRows::AttachEncoder(jpeg_compress_struct& dst,
                                     TRowsReady ready, void* context) {
  dst.client_data = this;
  encoderAccess_ = dst.mem->access_virt_barray;
  dst.mem->access_virt_barray = Access;
  ready_ = ready;
  readyContext_ = context;
}

void TCoefficientRows::Finish() {
  target_ = src_->total_iMCU_rows;
  Unhide();
  while (!done_)
    if (jpeg_read_coefficients(src_) != nullptr) done_ = true;
}

}  // namespace imageio::detail
