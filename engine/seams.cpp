#include "seams.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "mincut.h"

namespace seams {
namespace {

// A border costs at least this (levels) per pixel pair, so that where the
// copies agree everywhere borders stay short.
constexpr double kBorderBase = 2.0;
// Where a copy has no pixel to compare (its donor would lie in the hole or
// outside the picture) the border costs this.
constexpr double kNoView = 400.0;
// A border whose two copies differ by less than this (its cost, about
// twice the mean colour distance in levels) is left where it is.
constexpr double kVisible = kBorderBase + 2.0 * 12.0;
constexpr int kKnown = -1;    // a pixel outside the selection
constexpr int kNoDonor = -2;  // a hole pixel filled without a donor

struct TCopy {
  int dRow = 0, dCol = 0;
};

class TSeams {
 public:
  explicit TSeams(const TInput& in) : in_(in) {}
  std::vector<TChange> Run();

 private:
  int Index(int r, int c) const { return (r - top_) * w_ + (c - left_); }
  bool InBox(int r, int c) const {
    return r >= top_ && r < top_ + h_ && c >= left_ && c < left_ + w_;
  }
  bool InPicture(int r, int c) const {
    return r >= 0 && r < in_.height && c >= 0 && c < in_.width;
  }
  bool Filled(int r, int c) const { return !in_.states || in_.states[r][c] == CellLive; }
  // The label of any pixel of the picture.
  int LabelAt(int r, int c) const {
    if (InBox(r, c)) return label_[std::size_t(Index(r, c))];
    return in_.selection[r][c] ? kNoDonor : kKnown;
  }
  // What `label` puts at (r, c): its donor's pixel, the known pixel itself
  // for kKnown; null where it has nothing.
  const std::uint8_t* Colour(int label, int r, int c) const {
    if (label == kNoDonor) return nullptr;
    if (label == kKnown) return in_.selection[r][c] ? nullptr : in_.picture[r] + 3 * c;
    const TCopy& k = copies_[std::size_t(label)];
    const int sr = r + k.dRow, sc = in_.mirror ? k.dCol - c : c + k.dCol;
    // A marked donor is as unusable as one in the hole: a border moved
    // onto it would copy from an area the user excluded.
    if (!InPicture(sr, sc) || in_.selection[sr][sc] ||
        (in_.exclusion && in_.exclusion[sr][sc]))
      return nullptr;
    return in_.picture[sr] + 3 * sc;
  }
  double Pair(int rp, int cp, int a, int rq, int cq, int b) const;
  bool Expand(int alpha);

  const TInput& in_;
  int top_ = 0, left_ = 0, w_ = 0, h_ = 0;
  std::vector<int> label_;  // per pixel of the box
  std::vector<TCopy> copies_;
  std::vector<std::pair<int, int>> models_;  // per label: a pixel that had it
  std::vector<std::vector<int>> members_;  // per label: its box indices
  // Per pixel of the box: its node in the current move, or -1.
  std::vector<int> node_;
  std::vector<int> dist_;
};

inline double Difference(const std::uint8_t* x, const std::uint8_t* y) {
  const double d0 = double(x[0]) - y[0], d1 = double(x[1]) - y[1], d2 = double(x[2]) - y[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// What it costs that p takes label a and its neighbour q label b: the two
// labels' difference on both pixels. Where one of them has nothing on a
// pixel (the known picture inside the hole), the other pixel counts twice;
// where no pixel can be compared, or a copy has nothing where it is used,
// the border is dear.
double TSeams::Pair(int rp, int cp, int a, int rq, int cq, int b) const {
  if (a == b || a == kNoDonor || b == kNoDonor) return 0;
  double sum = 0;
  int views = 0;
  for (const auto& [r, c] : {std::pair{rp, cp}, std::pair{rq, cq}}) {
    const std::uint8_t* x = Colour(a, r, c);
    const std::uint8_t* y = Colour(b, r, c);
    if (x && y) {
      sum += Difference(x, y);
      ++views;
    } else if ((!x && a != kKnown) || (!y && b != kKnown)) {
      return kNoView;
    }
  }
  if (views == 0) return kNoView;
  return kBorderBase + sum * 2.0 / views;
}

// One expansion move: the pixels within the band of label alpha's pixels
// may take alpha. True when any did.
bool TSeams::Expand(int alpha) {
  static const int dr4[4] = {-1, 1, 0, 0};
  static const int dc4[4] = {0, 0, -1, 1};
  std::vector<int> band;  // box indices of the move's pixels
  std::vector<int> front;
  // alpha's pixels, those other moves took dropped.
  std::vector<int>& members = members_[std::size_t(alpha)];
  members.erase(std::remove_if(members.begin(), members.end(),
                               [&](int i) { return label_[std::size_t(i)] != alpha; }),
                members.end());
  for (const int i : members) {
    const int r = top_ + i / w_, c = left_ + i % w_;
    // Only borders where the copies visibly disagree are worth moving.
    for (int d = 0; d < 4; ++d) {
      const int nr = r + dr4[d], nc = c + dc4[d];
      if (!InBox(nr, nc)) continue;
      const int l = label_[std::size_t(Index(nr, nc))];
      if (l >= 0 && l != alpha && Pair(r, c, alpha, nr, nc, l) > kVisible) {
        front.push_back(i);
        break;
      }
    }
  }
  if (front.empty()) return false;
  for (const int i : front) dist_[std::size_t(i)] = 0;
  for (std::size_t head = 0; head < front.size(); ++head) {
    const int i = front[head];
    const int r = top_ + i / w_, c = left_ + i % w_;
    const int dist = dist_[std::size_t(i)];
    if (dist >= in_.band) continue;
    for (int d = 0; d < 4; ++d) {
      const int nr = r + dr4[d], nc = c + dc4[d];
      if (!InBox(nr, nc)) continue;
      const int j = Index(nr, nc);
      const int l = label_[std::size_t(j)];
      if (l < 0 || l == alpha || dist_[std::size_t(j)] >= 0) continue;
      if (!Colour(alpha, nr, nc)) continue;
      dist_[std::size_t(j)] = dist + 1;
      node_[std::size_t(j)] = int(band.size());
      band.push_back(j);
      front.push_back(j);
    }
  }
  for (const int i : front) dist_[std::size_t(i)] = -1;
  if (band.empty()) return false;

  const int n = int(band.size());
  mincut::TBinaryCut cut(n);
  for (int v = 0; v < n; ++v) {
    const int i = band[std::size_t(v)];
    const int r = top_ + i / w_, c = left_ + i % w_;
    const int lp = label_[std::size_t(i)];
    for (int d = 0; d < 4; ++d) {
      const int qr = r + dr4[d], qc = c + dc4[d];
      if (!InPicture(qr, qc)) continue;
      const int u = InBox(qr, qc) ? node_[std::size_t(Index(qr, qc))] : -1;
      const int lq = LabelAt(qr, qc);
      if (u < 0) {
        cut.AddUnary(v, Pair(r, c, lp, qr, qc, lq), Pair(r, c, alpha, qr, qc, lq));
      } else if (u > v) {  // each pair of the move once
        cut.AddPair(v, u, Pair(r, c, lp, qr, qc, lq), Pair(r, c, lp, qr, qc, alpha),
                    Pair(r, c, alpha, qr, qc, lq), 0.0);
      }
    }
  }
  const std::vector<bool> takes = cut.Solve();
  bool changed = false;
  for (int v = 0; v < n; ++v) {
    const int i = band[std::size_t(v)];
    node_[std::size_t(i)] = -1;
    if (!takes[std::size_t(v)]) continue;
    label_[std::size_t(i)] = alpha;
    members.push_back(i);
    changed = true;
  }
  return changed;
}

std::vector<TChange> TSeams::Run() {
  top_ = std::max(0, in_.region.top);
  left_ = std::max(0, in_.region.left);
  h_ = std::min(in_.height, in_.region.bottom) - top_;
  w_ = std::min(in_.width, in_.region.right) - left_;
  if (h_ <= 0 || w_ <= 0 || in_.band <= 0) return {};
  const std::size_t cells = std::size_t(w_) * std::size_t(h_);
  label_.assign(cells, kKnown);
  std::vector<int> before;
  std::unordered_map<std::uint64_t, int> ids;
  std::vector<std::int64_t> area;
  std::uint64_t lastKey = 0;
  int lastId = -1;
  for (int r = top_; r < top_ + h_; ++r) {
    for (int c = left_; c < left_ + w_; ++c) {
      int& l = label_[std::size_t(Index(r, c))];
      if (!in_.selection[r][c]) continue;
      const int sr = in_.donorRow[r][c], sc = in_.donorCol[r][c];
      // A pixel not filled yet is no piece of any copy: taken for one (of
      // the pixel its planes start with) it would lend that copy to the
      // pixels around it, and a border moved across it would paint it
      // while it is still reported as left to fill.
      if (sr < 0 || sc < 0 || !Filled(r, c)) {
        l = kNoDonor;
        continue;
      }
      const TCopy k{sr - r, in_.mirror ? sc + c : sc - c};
      const std::uint64_t key = (std::uint64_t(std::uint32_t(k.dRow)) << 32) | std::uint32_t(k.dCol);
      // Neighbours mostly share their copy: the last one found is tried
      // before the table.
      if (key == lastKey && lastId >= 0) {
        l = lastId;
      } else {
        auto [it, added] = ids.try_emplace(key, int(copies_.size()));
        if (added) {
          copies_.push_back(k);
          area.push_back(0);
          models_.push_back({r, c});
        }
        l = it->second;
        lastKey = key;
        lastId = l;
      }
      ++area[std::size_t(l)];
      if (members_.size() < copies_.size()) members_.resize(copies_.size());
      members_[std::size_t(l)].push_back(Index(r, c));
    }
  }
  if (copies_.size() < 2) return {};
  before = label_;
  node_.assign(cells, -1);
  dist_.assign(cells, -1);
  // The largest pieces first: they are the likeliest to take over the
  // borders of small ones.
  std::vector<int> order(copies_.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = int(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return area[std::size_t(a)] > area[std::size_t(b)]; });
  for (const int alpha : order) Expand(alpha);

  std::vector<TChange> changes;
  for (int r = top_; r < top_ + h_; ++r) {
    for (int c = left_; c < left_ + w_; ++c) {
      const int i = Index(r, c);
      if (label_[std::size_t(i)] == before[std::size_t(i)] || label_[std::size_t(i)] < 0) continue;
      const TCopy& k = copies_[std::size_t(label_[std::size_t(i)])];
      const auto [mr, mc] = models_[std::size_t(label_[std::size_t(i)])];
      changes.push_back({r, c, r + k.dRow, in_.mirror ? k.dCol - c : c + k.dCol, mr, mc});
    }
  }
  return changes;
}

}  // namespace

std::vector<TChange> PlaceSeams(const TInput& in) { return TSeams(in).Run(); }

}  // namespace seams
