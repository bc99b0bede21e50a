#pragma once

// A two-way choice for many variables at once, each keeping what it has
// (0) or taking a new value (1), solved exactly by a minimum cut when the
// pairwise costs allow it (Boost.Graph's Boykov-Kolmogorov max-flow). The
// expansion moves of the best-match labelling and of the seam placement
// are built on it.

#include <vector>

namespace mincut {

class TBinaryCut {
 public:
  explicit TBinaryCut(int variables);
  ~TBinaryCut();
  TBinaryCut(const TBinaryCut&) = delete;
  TBinaryCut& operator=(const TBinaryCut&) = delete;

  /// Adds the cost of v keeping (x = 0) and of v taking (x = 1).
  void AddUnary(int v, double keep, double take);
  /// Adds the cost of the four choices of u and v (e01: u keeps, v takes).
  /// A pair that would break the cut's rule (e00 + e11 > e01 + e10) has
  /// e00 lowered until it does not.
  void AddPair(int u, int v, double e00, double e01, double e10, double e11);
  /// Solves; true for the variables that take.
  std::vector<bool> Solve();

 private:
  struct TImpl;
  TImpl* impl_;
};

}  // namespace mincut
