#pragma once

#include <cstdint>
#include <cstring>

/// The first and last non-zero byte of `n` bytes of a mask row, read eight
/// bytes at a time: most rows of a small selection in a large picture are
/// empty. False, with the outputs unchanged, when all are zero.
inline bool NonZeroSpan(const std::uint8_t* m, int n, int& first, int& last) {
  int a = 0;
  while (a + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, m + a, 8);
    if (word != 0) break;
    a += 8;
  }
  while (a < n && m[a] == 0) ++a;
  if (a == n) return false;
  int b = n - 1;
  while (b - 7 > a) {
    std::uint64_t word;
    std::memcpy(&word, m + b - 7, 8);
    if (word != 0) break;
    b -= 8;
  }
  while (m[b] == 0) --b;
  first = a;
  last = b;
  return true;
}
