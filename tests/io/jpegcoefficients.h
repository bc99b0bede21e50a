/*
 * Reads a JPEG held in memory with libjpeg down to its quantized DCT coefficients, without making
 * pixels. ReadCoefficients copies each component's block grid, sampling factors and quantization
 * table, plus the coding mode, into plain vectors in TCoefficients.
 */
#pragma once

// A JPEG's DCT coefficients, read with libjpeg as they are in the file, for
// the tests that check a save left the blocks outside a change untouched.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace iotest {

struct TCoefficients {
  int width = 0, height = 0, maxH = 1, maxV = 1;
  bool progressive = false, arithmetic = false;
  struct TComponent {
    int h = 1, v = 1, cols = 0, rows = 0;
    // Block (bx, by) starts at index (by * cols + bx) * 64.
    std::vector<JCOEF> blocks;  // rows * cols * 64
    std::array<UINT16, 64> quant{};
  };
  std::vector<TComponent> components;
};

inline TCoefficients ReadCoefficients(const std::string& bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
  jpeg_read_header(&info, TRUE);
  // Returns one virtual block array per component, indexed like comp_info.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  TCoefficients out;
  out.width = int(info.image_width), out.height = int(info.image_height);
  out.maxH = info.max_h_samp_factor, out.maxV = info.max_v_samp_factor;
  out.progressive = info.progressive_mode;
  out.arithmetic = info.arith_code;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    TCoefficients::TComponent k;
    k.h = comp.h_samp_factor, k.v = comp.v_samp_factor;
    k.cols = int(comp.width_in_blocks), k.rows = int(comp.height_in_blocks);
    for (int i = 0; i < 64; ++i) k.quant[i] = comp.quant_table->quantval[i];
    k.blocks.resize(std::size_t(k.cols) * k.rows * 64);
    for (int by = 0; by < k.rows; ++by) {
      // Fetches one block row, read-only; row[0] holds cols contiguous blocks.
      JBLOCKARRAY row = (*info.mem->access_virt_barray)(
          reinterpret_cast<j_common_ptr>(&info), arrays[c], JDIMENSION(by), 1,
          FALSE);
      std::memcpy(&k.blocks[std::size_t(by) * k.cols * 64], row[0],
                  std::size_t(k.cols) * sizeof(JBLOCK));
    }
    out.components.push_back(std::move(k));
  }
  // The virtual arrays are freed on destroy, so every block is copied out before this.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

}  // namespace iotest
