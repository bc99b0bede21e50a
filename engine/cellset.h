#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "enginetypes.h"

/// A set of cells of one rectangle, visited in raster order (rows
/// ascending, columns ascending within a row): the cells a sweep of the
/// engine still has to look at. One bit per cell, with the range of
/// non-empty words kept per row, so that a sweep costs about as much as the
/// cells in the set rather than the whole rectangle.
class TCellSet {
 public:
  /// Empties the set and sizes it for `window` (which may be empty).
  void Reset(const TRect& window) {
    window_ = window;
    const int w = std::max(window.Width(), 0);
    const int h = std::max(window.Height(), 0);
    words_ = (w + 63) / 64;
    bits_.assign(std::size_t(words_) * std::size_t(h), 0);
    lo_.assign(std::size_t(h), words_);
    hi_.assign(std::size_t(h), 0);
    firstRow_ = h;
    lastRow_ = 0;
  }

  const TRect& Window() const { return window_; }

  bool InWindow(int row, int col) const {
    return row >= window_.top && row < window_.bottom && col >= window_.left &&
           col < window_.right;
  }

  /// Adds a cell of the window (the caller checks InWindow).
  void Add(int row, int col) {
    const int r = row - window_.top;
    const int c = col - window_.left;
    const int w = c >> 6;
    bits_[std::size_t(r) * std::size_t(words_) + std::size_t(w)] |=
        std::uint64_t(1) << (c & 63);
    lo_[std::size_t(r)] = std::min(lo_[std::size_t(r)], w);
    hi_[std::size_t(r)] = std::max(hi_[std::size_t(r)], w + 1);
    firstRow_ = std::min(firstRow_, r);
    lastRow_ = std::max(lastRow_, r + 1);
  }

  bool Empty() const { return firstRow_ >= lastRow_; }

  /// Calls `visit(row, col)` for every cell in raster order; a cell for
  /// which it returns false leaves the set. The set must not be added to
  /// meanwhile.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    int newFirst = int(lo_.size()), newLast = 0;
    for (int r = firstRow_; r < lastRow_; ++r) {
      int& lo = lo_[std::size_t(r)];
      int& hi = hi_[std::size_t(r)];
      if (lo >= hi) continue;
      std::uint64_t* row = bits_.data() + std::size_t(r) * std::size_t(words_);
      int newLo = words_, newHi = 0;
      for (int w = lo; w < hi; ++w) {
        std::uint64_t word = row[w];
        while (word != 0) {
          const int b = std::countr_zero(word);
          word &= word - 1;
          if (!visit(window_.top + r, window_.left + (w << 6) + b)) {
            row[w] &= ~(std::uint64_t(1) << b);
          }
        }
        if (row[w] != 0) {
          newLo = std::min(newLo, w);
          newHi = w + 1;
        }
      }
      lo = newLo;
      hi = newHi;
      if (newLo < newHi) {
        newFirst = std::min(newFirst, r);
        newLast = r + 1;
      }
    }
    firstRow_ = newFirst;
    lastRow_ = newLast;
  }

  /// Empties the set, keeping its window.
  void Clear() {
    for (int r = firstRow_; r < lastRow_; ++r) {
      std::uint64_t* row = bits_.data() + std::size_t(r) * std::size_t(words_);
      for (int w = lo_[std::size_t(r)]; w < hi_[std::size_t(r)]; ++w)
        row[w] = 0;
      lo_[std::size_t(r)] = words_;
      hi_[std::size_t(r)] = 0;
    }
    firstRow_ = int(lo_.size());
    lastRow_ = 0;
  }

 private:
  TRect window_;
  int words_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<int> lo_, hi_;        // per row: words [lo, hi) may hold bits
  int firstRow_ = 0, lastRow_ = 0;  // rows [first, last) may hold bits
};
