// Joining the pieces of a best-match fill: one colour offset per piece,
// solved as a sparse least-squares problem over the borders between pieces
// and the rim (a Poisson blend whose correction is constant on each piece;
// the smooth remainder along the rim is CorrectRim's).

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bestmatch.h"

namespace bestmatch {
namespace {

// A border pair may ask for at most this step (levels): more is a structure
// one copy has and the other has not, not a difference of brightness.
constexpr float kMaxStep = 48.0f;
// Ties every offset weakly to zero, so a piece no border reaches stays as
// copied and the system is never singular.
constexpr double kAnchor = 1e-3;

struct TPieces {
  int top = 0, left = 0, w = 0, h = 0;
  std::vector<int> piece;  // per pixel of the box: piece index, -1 none
  int count = 0;
  int At(int r, int c) const { return piece[std::size_t((r - top) * w + (c - left))]; }
};

}  // namespace

int JoinPieces(const TBlendInput& in) {
  const TRect& reg = in.region;
  if (reg.IsEmpty()) return 0;
  TPieces pc;
  pc.top = std::max(0, reg.top);
  pc.left = std::max(0, reg.left);
  pc.h = std::min(in.height, reg.bottom) - pc.top;
  pc.w = std::min(in.width, reg.right) - pc.left;
  if (pc.h <= 0 || pc.w <= 0) return 0;
  pc.piece.assign(std::size_t(pc.w) * std::size_t(pc.h), -1);

  // A pixel never filled has no copy, whatever its donor rows hold, and
  // its colour is the removed object's: it is no piece and no border.
  auto filled = [&](int r, int c) { return !in.states || in.states[r][c] == CellLive; };
  auto hasDonor = [&](int r, int c) {
    return in.selection[r][c] != 0 && filled(r, c) && in.donorRow[r][c] >= 0 &&
           in.donorCol[r][c] >= 0;
  };
  // The copy a pixel takes, as an offset that is the same for every pixel
  // of one rigid piece (mirrored pieces: the sum of the columns).
  auto copyOf = [&](int r, int c) {
    return std::array<int, 2>{in.donorRow[r][c] - r,
                              in.mirror ? in.donorCol[r][c] + c : in.donorCol[r][c] - c};
  };
  auto marked = [&](int r, int c) { return in.excluded && in.excluded[r][c] != 0; };
  // The picture's pixel that `copy` puts at (r, c), or null where it has
  // none (outside the picture, in the selection, or marked not to copy
  // from).
  auto copied = [&](const std::array<int, 2>& copy, int r, int c) -> const std::uint8_t* {
    const int sr = r + copy[0];
    const int sc = in.mirror ? copy[1] - c : c + copy[1];
    if (sr < 0 || sr >= in.height || sc < 0 || sc >= in.width) return nullptr;
    if (in.selection[sr][sc] != 0 || marked(sr, sc)) return nullptr;
    return in.picture[sr] + 3 * sc;
  };

  static const int dr4[4] = {-1, 1, 0, 0};
  static const int dc4[4] = {0, 0, -1, 1};
  std::vector<std::array<int, 2>> pieceCopy;
  std::vector<std::pair<int, int>> queue;
  for (int r = pc.top; r < pc.top + pc.h; ++r) {
    for (int c = pc.left; c < pc.left + pc.w; ++c) {
      if (!hasDonor(r, c) || pc.At(r, c) >= 0) continue;
      const auto copy = copyOf(r, c);
      const int id = pc.count++;
      pieceCopy.push_back(copy);
      queue.assign(1, {r, c});
      pc.piece[std::size_t((r - pc.top) * pc.w + (c - pc.left))] = id;
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const auto [qr, qc] = queue[head];
        for (int d = 0; d < 4; ++d) {
          const int nr = qr + dr4[d], nc = qc + dc4[d];
          if (nr < pc.top || nr >= pc.top + pc.h || nc < pc.left || nc >= pc.left + pc.w) continue;
          int& slot = pc.piece[std::size_t((nr - pc.top) * pc.w + (nc - pc.left))];
          if (slot >= 0 || !hasDonor(nr, nc) || copyOf(nr, nc) != copy) continue;
          slot = id;
          queue.push_back({nr, nc});
        }
      }
    }
  }
  if (pc.count == 0) return 0;

  // Normal equations of: o_i - o_j = wanted step, per border pair; o_i =
  // wanted step at the rim.
  const std::size_t n = std::size_t(pc.count);
  std::vector<double> diag(n, kAnchor);
  std::vector<std::array<double, 3>> rhs(n, {0, 0, 0});
  std::vector<Eigen::Triplet<double>> off;
  auto wanted = [](float v) { return double(std::clamp(v, -kMaxStep, kMaxStep)); };
  for (int r = pc.top; r < pc.top + pc.h; ++r) {
    for (int c = pc.left; c < pc.left + pc.w; ++c) {
      const int i = pc.At(r, c);
      if (i < 0) continue;
      const auto& a = pieceCopy[std::size_t(i)];
      const std::uint8_t* fp = in.fill[r] + 3 * c;
      const std::uint8_t* ap = copied(a, r, c);
      for (int d = 0; d < 4; ++d) {
        const int qr = r + dr4[d], qc = c + dc4[d];
        if (qr < 0 || qr >= in.height || qc < 0 || qc >= in.width) continue;
        const std::uint8_t* aq = copied(a, qr, qc);
        if (in.selection[qr][qc] == 0) {
          // The rim: the fill should step to the known pixel as the copy
          // steps there. A marked rim pixel is no colour to match.
          if (!ap || !aq || marked(qr, qc)) continue;
          const std::uint8_t* known = in.picture[qr] + 3 * qc;
          // A rim pixel far from what the copy has there is a structure
          // the copy lacks (a mast's leg beside sky copied from elsewhere):
          // no brightness to match. Asking for part of the step would
          // spread a dark or coloured smudge over the piece.
          float misfit[3];
          bool structure = false;
          for (int k = 0; k < 3; ++k) {
            misfit[k] = float(known[k]) - float(aq[k]) + float(ap[k]) - float(fp[k]);
            structure = structure || std::abs(misfit[k]) > kMaxStep;
          }
          if (structure) continue;
          for (int k = 0; k < 3; ++k) rhs[std::size_t(i)][std::size_t(k)] += misfit[k];
          diag[std::size_t(i)] += 1;
          continue;
        }
        // Each border pair once, from its piece with the lower index.
        const bool inBox = qr >= pc.top && qr < pc.top + pc.h && qc >= pc.left && qc < pc.left + pc.w;
        const int j = inBox ? pc.At(qr, qc) : -1;
        if (j < 0 || j <= i) continue;
        const auto& b = pieceCopy[std::size_t(j)];
        const std::uint8_t* bp = copied(b, r, c);
        const std::uint8_t* bq = copied(b, qr, qc);
        const std::uint8_t* fq = in.fill[qr] + 3 * qc;
        std::array<double, 3> step{};
        int views = 0;
        for (const auto& [x, y] : {std::pair{ap, aq}, std::pair{bp, bq}}) {
          if (!x || !y) continue;
          for (int k = 0; k < 3; ++k) step[std::size_t(k)] += float(x[k]) - float(y[k]);
          ++views;
        }
        if (views == 0) continue;
        for (int k = 0; k < 3; ++k) {
          // (fp + o_i) - (fq + o_j) = step
          const double t = wanted(float(step[std::size_t(k)] / views) - (float(fp[k]) - float(fq[k])));
          rhs[std::size_t(i)][std::size_t(k)] += t;
          rhs[std::size_t(j)][std::size_t(k)] -= t;
        }
        diag[std::size_t(i)] += 1;
        diag[std::size_t(j)] += 1;
        off.emplace_back(i, j, -1.0);
        off.emplace_back(j, i, -1.0);
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) off.emplace_back(int(i), int(i), diag[i]);
  Eigen::SparseMatrix<double> A{Eigen::Index(n), Eigen::Index(n)};
  A.setFromTriplets(off.begin(), off.end());
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
  if (solver.info() != Eigen::Success) return 0;
  Eigen::MatrixXd b(Eigen::Index(n), 3);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) b(Eigen::Index(i), k) = rhs[i][std::size_t(k)];
  const Eigen::MatrixXd offset = solver.solve(b);
  if (solver.info() != Eigen::Success) return 0;

  // Pixels without a donor take the offset of the nearest piece.
  std::vector<int> from(pc.piece);
  queue.clear();
  for (int r = pc.top; r < pc.top + pc.h; ++r)
    for (int c = pc.left; c < pc.left + pc.w; ++c)
      if (pc.At(r, c) >= 0) queue.push_back({r, c});
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const auto [qr, qc] = queue[head];
    const int id = from[std::size_t((qr - pc.top) * pc.w + (qc - pc.left))];
    for (int d = 0; d < 4; ++d) {
      const int nr = qr + dr4[d], nc = qc + dc4[d];
      if (nr < pc.top || nr >= pc.top + pc.h || nc < pc.left || nc >= pc.left + pc.w) continue;
      int& slot = from[std::size_t((nr - pc.top) * pc.w + (nc - pc.left))];
      if (slot >= 0 || in.selection[nr][nc] == 0) continue;
      slot = id;
      queue.push_back({nr, nc});
    }
  }

  int changed = 0;
  for (int r = pc.top; r < pc.top + pc.h; ++r) {
    for (int c = pc.left; c < pc.left + pc.w; ++c) {
      const std::uint8_t a = in.selection[r][c];
      const int id = from[std::size_t((r - pc.top) * pc.w + (c - pc.left))];
      if (a == 0 || id < 0 || !filled(r, c)) continue;
      std::uint8_t* px = in.fill[r] + 3 * c;
      bool diff = false;
      for (int k = 0; k < 3; ++k) {
        const double v = double(px[k]) + offset(id, k) * (double(a) / 255.0);
        const auto out = std::uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        diff = diff || out != px[k];
        px[k] = out;
      }
      changed += diff;
    }
  }
  return changed;
}

}  // namespace bestmatch
