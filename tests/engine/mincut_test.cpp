// The exact two-way choice and the seam placement built on it, on cases
// small enough that the best answer is known: every labelling tried for
// the cut, a picture whose two copies agree along one line for the seams.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mincut.h"
#include "seams.h"

namespace {

struct TUnary {
  int v;
  double keep, take;
};
struct TPair {
  int u, v;
  double e00, e01, e10, e11;  // e01: u keeps, v takes
};
struct TProblem {
  int n = 0;
  std::vector<TUnary> unary;
  std::vector<TPair> pairs;
};

// The cost of one labelling (bit v of `x`: v takes). A pair the cut cannot
// represent (e00 + e11 > e01 + e10) counts as the cut promises to treat it:
// with e00 lowered to e01 + e10 - e11.
double Energy(const TProblem& p, unsigned x) {
  double e = 0;
  for (const TUnary& t : p.unary) e += (x >> t.v) & 1u ? t.take : t.keep;
  for (const TPair& q : p.pairs) {
    const bool xu = (x >> q.u) & 1u, xv = (x >> q.v) & 1u;
    const double e00 = std::min(q.e00, q.e01 + q.e10 - q.e11);
    e += xu ? (xv ? q.e11 : q.e10) : (xv ? q.e01 : e00);
  }
  return e;
}

unsigned SolveWithCut(const TProblem& p) {
  mincut::TBinaryCut cut(p.n);
  for (const TUnary& t : p.unary) cut.AddUnary(t.v, t.keep, t.take);
  for (const TPair& q : p.pairs) cut.AddPair(q.u, q.v, q.e00, q.e01, q.e10, q.e11);
  const std::vector<bool> takes = cut.Solve();
  EXPECT_EQ(takes.size(), std::size_t(p.n));
  unsigned x = 0;
  for (int v = 0; v < p.n && v < int(takes.size()); ++v) x |= unsigned(takes[std::size_t(v)]) << v;
  return x;
}

enum class TShape { Chain, Grid3x4, Complete, Scattered };

// Integer costs in [lo, hi], so that energies add up exactly.
struct TDraw {
  std::mt19937 gen;
  explicit TDraw(unsigned seed) : gen(seed) {}
  double operator()(int lo, int hi) { return lo + int(gen() % unsigned(hi - lo + 1)); }
};

TProblem RandomProblem(TShape shape, int n, unsigned seed, bool representable) {
  TDraw draw(seed);
  TProblem p;
  p.n = n;
  for (int v = 0; v < n; ++v) {
    p.unary.push_back({v, draw(-6, 12), draw(-6, 12)});
    if (v % 3 == 0) p.unary.push_back({v, draw(0, 5), draw(0, 5)});  // added twice
  }
  std::vector<std::pair<int, int>> links;
  switch (shape) {
    case TShape::Chain:
      for (int v = 0; v + 1 < n; ++v) links.push_back({v, v + 1});
      break;
    case TShape::Grid3x4:
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
          if (c + 1 < 4) links.push_back({4 * r + c, 4 * r + c + 1});
          if (r + 1 < 3) links.push_back({4 * (r + 1) + c, 4 * r + c});  // later node first
        }
      break;
    case TShape::Complete:
      for (int u = 0; u < n; ++u)
        for (int v = u + 1; v < n; ++v) links.push_back({u, v});
      break;
    case TShape::Scattered:  // repeated pairs, both orders
      for (int k = 0; k < 2 * n; ++k) {
        const int u = int(draw(0, n - 1)), v = int(draw(0, n - 1));
        if (u != v) links.push_back({u, v});
      }
      break;
  }
  for (auto [u, v] : links) {
    TPair q{u, v, draw(-4, 15), draw(-4, 15), draw(-4, 15), draw(-4, 15)};
    // Raise a disagreement until the pair is one the cut represents.
    const double excess = q.e00 + q.e11 - q.e01 - q.e10;
    if (representable && excess > 0) q.e01 += excess;
    p.pairs.push_back(q);
  }
  return p;
}

std::string Labels(unsigned x, int n) {
  std::string s;
  for (int v = 0; v < n; ++v) s += (x >> v) & 1u ? '1' : '0';
  return s;
}

void ExpectOptimal(const TProblem& p, const std::string& what) {
  double best = 0;
  unsigned bestX = 0;
  int ties = 0;
  for (unsigned x = 0; x < (1u << p.n); ++x) {
    const double e = Energy(p, x);
    if (x == 0 || e < best) {
      best = e, bestX = x, ties = 1;
    } else if (e == best) {
      ++ties;
    }
  }
  const unsigned got = SolveWithCut(p);
  EXPECT_EQ(Energy(p, got), best) << what << ": cut " << Labels(got, p.n) << ", best "
                                  << Labels(bestX, p.n);
  if (ties == 1) {
    EXPECT_EQ(Labels(got, p.n), Labels(bestX, p.n)) << what;
  }
}

}  // namespace

TEST(BinaryCut, SmallCasesWithAKnownAnswer) {
  struct Case {
    const char* what;
    TProblem problem;
    const char* labels;  // the optimum, worked out by hand
  } cases[] = {
      {"each on its own takes the cheaper choice",
       {3, {{0, 1, 4}, {1, 4, 1}, {2, -3, -5}}, {}},
       "011"},
      // 00: 10, 11: 3, 10: 0 + 0 + 5 = 5, 01: 18
      {"a strong pair pulls a neighbour along against its own wish",
       {2, {{0, 10, 0}, {1, 0, 3}}, {{0, 1, 0, 5, 5, 0}}},
       "11"},
      // 00: 5, 11: 4, 01: 0 + 0 + 1 = 1, 10: 9 + 9 = 18
      {"a cheap disagreement in the u-keeps order only",
       {2, {{0, 0, 4}, {1, 5, 0}}, {{0, 1, 0, 1, 9, 0}}},
       "01"},
      // The same pair given as (1, 0): its e01 is node 1 keeping.
      {"the pair's order decides which node is u",
       {2, {{0, 0, 4}, {1, 5, 0}}, {{1, 0, 0, 9, 1, 0}}},
       "01"},
      // Chain 0-1-2: node 0 must take (20), node 2 must keep (20); the
      // cheap link (1) is between 1 and 2, so 1 goes with 0.
      {"the chain is cut at its cheapest link",
       {3, {{0, 20, 0}, {2, 0, 20}}, {{0, 1, 0, 6, 6, 0}, {1, 2, 0, 1, 1, 0}}},
       "110"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Labels(SolveWithCut(c.problem), c.problem.n), c.labels) << c.what;
    ExpectOptimal(c.problem, c.what);
  }
}

TEST(BinaryCut, RandomProblemsMatchTheBestOfEveryLabelling) {
  struct Case {
    TShape shape;
    int n;
    bool representable;
  } cases[] = {
      {TShape::Chain, 12, true},     {TShape::Grid3x4, 12, true},
      {TShape::Complete, 7, true},   {TShape::Scattered, 10, true},
      {TShape::Chain, 1, true},      {TShape::Grid3x4, 12, false},
      {TShape::Scattered, 9, false},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
      ExpectOptimal(RandomProblem(c.shape, c.n, seed, c.representable),
                    "shape " + std::to_string(int(c.shape)) + " n " + std::to_string(c.n) +
                        (c.representable ? "" : " lowered") + " seed " + std::to_string(seed));
    }
  }
  mincut::TBinaryCut none(0);
  EXPECT_TRUE(none.Solve().empty());
}

namespace {

// A picture whose hole is filled from two copies, A and B, lying 10 and
// 20 pixels further along the border. Seen through the hole, copy A is dark
// everywhere; copy B is as dark on two neighbouring lines and lighter the
// further a line is from them, so a border between the copies costs only
// the base price on those lines, and more at every step away. The known
// line left of the hole is what copy A shows there, the one right of it
// what copy B shows, so that neither copy can do without a border by taking
// the whole hole; above and below the hole everything is one grey. With
// `transposed` false the lines are columns and the border runs down; with
// it true everything is transposed.
struct TSeamScene {
  static constexpr int kSize = 30;
  static constexpr int kAlongFirst = 1, kAlongLast = 4;   // hole, along the border
  static constexpr int kAcrossFirst = 2, kAcrossLast = 17;
  static constexpr int kShiftA = 10, kShiftB = 20;  // donors further along
  bool transposed;
  std::vector<std::uint8_t> pixels, selected;
  std::vector<std::int32_t> donorRow, donorCol;
  std::vector<const std::uint8_t*> pictureRows, selectionRows;
  std::vector<const std::int32_t*> donorRowRows, donorColRows;

  // (along, across) in the scene's own terms to (row, col).
  std::array<int, 2> At(int along, int across) const {
    return transposed ? std::array{across, along} : std::array{along, across};
  }
  void Paint(int along, int across, std::uint8_t v) {
    const auto [r, c] = At(along, across);
    std::uint8_t* p = &pixels[std::size_t(3 * (r * kSize + c))];
    p[0] = p[1] = p[2] = v;
  }
  static bool InHole(int along, int across) {
    return along >= kAlongFirst && along <= kAlongLast && across >= kAcrossFirst &&
           across <= kAcrossLast;
  }

  // `agreeAt`: the first of the two lines where the copies agree.
  // `startB`: the first line the growth gave to copy B.
  TSeamScene(bool transposed_, int agreeAt, int startB)
      : transposed(transposed_), pixels(std::size_t(3 * kSize * kSize), 128),
        selected(std::size_t(kSize * kSize), 0), donorRow(selected.size(), -1),
        donorCol(selected.size(), -1) {
    for (int along = kAlongFirst; along <= kAlongLast; ++along) {
      // The rim lines left and right of the hole, and each copy's view of
      // them: black on the left as A shows it, white on the right as B.
      for (auto [across, known, a, b] :
           {std::array{kAcrossFirst - 1, 0, 0, 255}, std::array{kAcrossLast + 1, 255, 0, 255}}) {
        Paint(along, across, std::uint8_t(known));
        Paint(along + kShiftA, across, std::uint8_t(a));
        Paint(along + kShiftB, across, std::uint8_t(b));
      }
      for (int across = kAcrossFirst; across <= kAcrossLast; ++across) {
        Paint(along + kShiftA, across, 40);
        const int away = across <= agreeAt ? agreeAt - across : std::max(0, across - agreeAt - 1);
        Paint(along + kShiftB, across, std::uint8_t(40 + 12 * away));
        const auto [r, c] = At(along, across);
        const std::size_t i = std::size_t(r * kSize + c);
        selected[i] = 255;
        const auto [dr, dc] = At(along + (across < startB ? kShiftA : kShiftB), across);
        donorRow[i] = dr;
        donorCol[i] = dc;
      }
    }
    for (int r = 0; r < kSize; ++r) {
      pictureRows.push_back(&pixels[std::size_t(3 * r * kSize)]);
      selectionRows.push_back(&selected[std::size_t(r * kSize)]);
      donorRowRows.push_back(&donorRow[std::size_t(r * kSize)]);
      donorColRows.push_back(&donorCol[std::size_t(r * kSize)]);
    }
  }

  seams::TInput Input() const {
    seams::TInput in;
    in.width = in.height = kSize;
    in.picture = pictureRows.data();
    in.selection = selectionRows.data();
    in.donorRow = donorRowRows.data();
    in.donorCol = donorColRows.data();
    const auto [top, left] = At(kAlongFirst - 1, kAcrossFirst - 1);
    const auto [bottom, right] = At(kAlongLast + 2, kAcrossLast + 2);
    in.region = TRect{left, top, right, bottom};
    return in;
  }
  // The shift along of the copy that pixel (row, col) holds.
  int Shift(int r, int c) const {
    const std::size_t i = std::size_t(r * kSize + c);
    return transposed ? donorCol[i] - c : donorRow[i] - r;
  }
};

}  // namespace

TEST(Seams, BorderMovesToWhereTheCopiesAgree) {
  struct Case {
    bool transposed;
    int agreeAt;  // copies agree on lines agreeAt and agreeAt + 1
    int startB;   // growth's border: B from this line on
  } cases[] = {
      {false, 9, 13},  // B takes three lines of A
      {false, 9, 7},   // A takes three lines of B
      {true, 9, 13},   // the same with rows for columns
      {true, 11, 6},
      {false, 9, 10},  // already there: nothing moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "transposed " << c.transposed << " agree at "
                                      << c.agreeAt << " B from " << c.startB);
    TSeamScene scene(c.transposed, c.agreeAt, c.startB);
    const std::vector<seams::TChange> changes = seams::PlaceSeams(scene.Input());
    for (const seams::TChange& ch : changes) {
      // The new donor is the pixel's own under a copy some pixel had, and
      // the model pixel is one that had it.
      const int shift = scene.transposed ? ch.donorCol - ch.col : ch.donorRow - ch.row;
      EXPECT_EQ(scene.transposed ? ch.donorRow - ch.row : ch.donorCol - ch.col, 0);
      EXPECT_EQ(scene.Shift(ch.modelRow, ch.modelCol), shift);
      const std::size_t i = std::size_t(ch.row * TSeamScene::kSize + ch.col);
      ASSERT_TRUE(scene.selected[i]) << ch.row << "," << ch.col;
      scene.donorRow[i] = ch.donorRow;
      scene.donorCol[i] = ch.donorCol;
    }
    const int moved = std::abs(c.startB - (c.agreeAt + 1)) *
                      (TSeamScene::kAlongLast - TSeamScene::kAlongFirst + 1);
    EXPECT_EQ(int(changes.size()), moved);
    // Afterwards A up to the first agreeing line, B from the second on.
    for (int along = TSeamScene::kAlongFirst; along <= TSeamScene::kAlongLast; ++along) {
      std::string got, want;
      for (int across = TSeamScene::kAcrossFirst; across <= TSeamScene::kAcrossLast;
           ++across) {
        const auto [r, c2] = scene.At(along, across);
        got += scene.Shift(r, c2) == TSeamScene::kShiftA ? 'A' : 'B';
        want += across <= c.agreeAt ? 'A' : 'B';
      }
      EXPECT_EQ(got, want) << "line " << along;
    }
  }
}
