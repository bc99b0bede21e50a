#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

/// Types shared by the whole engine.
///
/// Coordinates are (row, col) in engine row order: row 0 is the bottom row
/// of the picture, engine row r is picture row height - 1 - r.

/// Raised by engine operations for input they refuse (images of the wrong
/// size or format, a region outside the image, a grid division of 0, ...).
/// The message is meant for the user.
class TEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A grid division below 1 cannot form bands.
class TGridDivisionError : public TEngineError {
 public:
  TGridDivisionError() : TEngineError("Grid division must be at least 1") {}
};

/// Half-open rectangle: left <= col < right, top <= row < bottom, rows in
/// engine order.
struct TRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const TRect&) const = default;
};

/// Cell states: one bit each, so that a set of states is one mask.
enum : std::uint8_t {
  CellOutside = 1,   ///< outside the selection: a known pixel
  CellFeather = 2,   ///< feather band: 0 < mask < minMask
  CellToFill = 4,    ///< to fill: mask >= minMask
  CellDonor = 8,     ///< a donor pixel in use
  CellLive = 16,     ///< filled: a seeded target or a grown cell
  CellPending = 32,  ///< provisional mark inside one post-processing pass
};

/// One point of a site pair (element of `targetSites` and `sourceSites`).
struct SiteRecord {
  std::int32_t col = 0;
  std::int32_t row = 0;
  std::int32_t pairCol = 0;  ///< in targetSites: the site's source point
  std::int32_t pairRow = 0;
  std::uint8_t colour[3] = {0, 0, 0};  ///< source pixel bytes, memory order
  std::uint8_t active = 0;             ///< 1 when the pair takes part
  std::int32_t pullDir = 0;            ///< SeedDirection the target was pulled
  std::int32_t pushDir = 0;            ///< SeedDirection the source was pushed
};

/// A hand-placed point, engine coordinates.
struct SitePoint {
  std::int32_t col = 0;
  std::int32_t row = 0;
  bool operator==(const SitePoint&) const = default;
};

/// A live neighbour of the cell being decided.
struct NeighbourRecord {
  std::int32_t col = 0;
  std::int32_t row = 0;
  std::int32_t dir = 0;  ///< direction 0..7 as seen from the cell
  float colour[3] = {0, 0, 0};
  float strength = 0;
  std::int32_t site = -1;
};

/// The donor pixel of a live neighbour.
struct DonorRecord {
  std::int32_t srcCol = 0;
  std::int32_t srcRow = 0;
  std::int32_t dir = 0;
};

/// Vote collector of one logic operation.
struct OpVote {
  std::uint8_t votes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::uint8_t result = 0;
  std::int32_t count = 0;
};

/// Logic operations of the rule matrix, in caption order.
enum : std::int32_t { OpOr = 0, OpAnd = 1, OpXor = 2, OpNand = 3, OpTrue = 4 };

/// The single-precision value to the nearest 32-bit integer, halves to even
/// (the default rounding mode of the floating-point unit).
inline std::int32_t RoundToInt(float x) {
  return static_cast<std::int32_t>(std::nearbyint(x));
}

/// A plane of `height` rows by `width` cells, indexed [row][col]. Stored as
/// one block with a row table, so a row is one look-up.
///
/// Filling is lazy: `Fill` only records the value, and each row takes it
/// the first time it is addressed afterwards. Filling a large plane is
/// therefore free, and rows nobody addresses are never written (nor, for a
/// fresh plane, even given memory by the system). A row's address stays
/// valid until the next `Fill`, `Allocate` or destruction.
template <typename T>
class TPlane {
 public:
  TPlane() = default;
  TPlane(int width, int height, T value) { Allocate(width, height, value); }
  void Allocate(int width, int height, T value) {
    width_ = width;
    height_ = height;
    cells_ = std::make_unique_for_overwrite<T[]>(std::size_t(width) *
                                                  std::size_t(height));
    rows_ = std::make_unique<T*[]>(std::size_t(height));
    stamps_ = std::make_unique<std::uint32_t[]>(std::size_t(height));
    for (int r = 0; r < height; ++r) {
      rows_[std::size_t(r)] = cells_.get() + std::size_t(r) * std::size_t(width);
    }
    stamp_ = 0;
    Fill(value);
  }
  void Fill(T value) {
    fill_ = value;
    if (++stamp_ == 0) {
      // After four billion fills the stamps wrap: start every row afresh.
      std::fill(stamps_.get(), stamps_.get() + height_, 0u);
      stamp_ = 1;
    }
  }
  /// Sets the cells of rows [top, bottom) and columns [left, right).
  void FillRect(const TRect& rc, T value) {
    for (int r = rc.top; r < rc.bottom; ++r) {
      T* row = Row(r);
      std::fill(row + rc.left, row + rc.right, value);
    }
  }
  T* operator[](int row) { return Row(row); }
  const T* operator[](int row) const { return Row(row); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Allocated() const { return cells_ != nullptr; }

 private:
  T* Row(int row) const {
    const std::size_t r = std::size_t(row);
    if (stamps_[r] != stamp_) {
      std::fill(rows_[r], rows_[r] + width_, fill_);
      stamps_[r] = stamp_;
    }
    return rows_[r];
  }

  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<T[]> cells_;
  std::unique_ptr<T*[]> rows_;
  // Row r holds its own values when stamps_[r] equals stamp_, else fill_.
  std::unique_ptr<std::uint32_t[]> stamps_;
  std::uint32_t stamp_ = 0;
  T fill_{};
};
