/*
 * Fills the marked cells of a plane from the unmarked ones, breadth-first in rings. The first ring
 * is every marked cell beside an unmarked one. Each ring's values are worked out into a buffer
 * before any is written, so every cell of a ring reads only cells known before that ring. The
 * ring's cells then become known and add their unqueued marked neighbours as the next ring.
 * `known` and `queued` carry over from ring to ring.
 */
#include "rimfill.h"

#include <cstddef>

void FillFromRim(std::vector<std::uint16_t>& values,
                 const std::vector<std::uint8_t>& marked, int width,
                 int height) {
  const std::size_t count = std::size_t(width) * std::size_t(height);
  // Mismatched sizes or a non-positive dimension leave `values` untouched.
  if (width <= 0 || height <= 0 || values.size() < count ||
      marked.size() < count)
    return;
  std::vector<std::uint8_t> known(count);
  for (std::size_t i = 0; i < count; ++i) known[i] = marked[i] ? 0 : 1;

  auto index = [width](int x, int y) {
    return std::size_t(y) * std::size_t(width) + std::size_t(x);
  };
  // The first ring: marked cells with an unmarked neighbour.
  std::vector<std::size_t> ring, next;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = index(x, y);
      if (known[i]) continue;
      if ((x > 0 && known[i - 1]) || (x + 1 < width && known[i + 1]) ||
          (y > 0 && known[i - std::size_t(width)]) ||
          (y + 1 < height && known[i + std::size_t(width)]))
        ring.push_back(i);
    }
  std::vector<std::uint8_t> queued(count, 0);
  for (std::size_t i : ring) queued[i] = 1;
  while (!ring.empty()) {
    // A ring's values come from the cells known before it, so the result
    // does not depend on the order within the ring.
    std::vector<std::uint16_t> filled(ring.size());
    for (std::size_t r = 0; r < ring.size(); ++r) {
      const std::size_t i = ring[r];
      const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
      // Four 16-bit values sum to at most 262140, which fits in unsigned.
      unsigned sum = 0, n = 0;
      auto take = [&](std::size_t j) {
        if (known[j]) sum += values[j], ++n;
      };
      if (x > 0) take(i - 1);
      if (x + 1 < width) take(i + 1);
      if (y > 0) take(i - std::size_t(width));
      if (y + 1 < height) take(i + std::size_t(width));
      // The mean is rounded to nearest: for example, known neighbours 1 and 2 give (3 + 1) / 2 =
      // 2.
      filled[r] = std::uint16_t(n ? (sum + n / 2) / n : values[i]);
    }
    next.clear();
    for (std::size_t r = 0; r < ring.size(); ++r) {
      values[ring[r]] = filled[r];
      known[ring[r]] = 1;
    }
    for (std::size_t i : ring) {
      const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
      auto add = [&](std::size_t j) {
        // `queued` lets a cell beside several ring cells enter `next` only once.
        if (!known[j] && !queued[j]) queued[j] = 1, next.push_back(j);
      };
      if (x > 0) add(i - 1);
      if (x + 1 < width) add(i + 1);
      if (y > 0) add(i - std::size_t(width));
      if (y + 1 < height) add(i + std::size_t(width));
    }
    ring.swap(next);
  }
}
