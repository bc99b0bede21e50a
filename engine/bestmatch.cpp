#include "bestmatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>
#include <unordered_map>

#include "mincut.h"

namespace bestmatch {
namespace {

// Weights of the labelling. Colour differences are squared 8-bit distances
// summed over the three channels.
constexpr float kCap = 3.0f * 96.0f * 96.0f;  // a pixel that cannot match
constexpr float kSeam = 2000.0f;   // any change of copy between two cells
constexpr float kPairWeight = 1.0f;
constexpr float kRimWeight = 3.0f;       // times the mean misfit at the rim
constexpr float kDistanceWeight = 0.2f;  // per reduced cell of offset
// Times the misfit between a copy's neighbourhood mean and the smooth guess
// of the hole (the rim's colours spread inwards): keeps a copy of a strong
// structure (an eye, a dark door) out of a hole whose whole rim says
// something else. A light hold only: where an edge crosses the hole the
// guess is the grey mean of its two sides, and a firm pull towards it
// chose grey pieces for a wall below a roof line.
constexpr float kGuideWeight = 0.2f;
constexpr int kRimRadius = 3;            // known cells a rim cell compares
// Times how foreign a copy's colour is to everything around the hole: a
// grey piece in green foliage pays for it, whatever its neighbourhood.
constexpr float kForeignWeight = 0.5f;
constexpr std::size_t kPalette = 256;
constexpr std::size_t kPaletteLanes = 8;
// A colour so far from every colour that its distance is never the least.
constexpr float kFarColour = 1e6f;
constexpr int kPatchRadius = 3;          // PatchMatch patch, reduced cells
constexpr int kCandidates = 48;
constexpr int kIcmSweeps = 6;
constexpr int kPatchMatchPasses = 4;
constexpr std::int64_t kReducedHoleCells = 8000;
constexpr int kTargetSites = 1500;
// The search window: the hole's box widened by this many times its larger
// side on every side, and by at least kMinSearchMargin pixels.
constexpr int kSearchMarginHoles = 3;
constexpr int kMinSearchMargin = 160;

// The picture reduced by `s` in both directions: mean colours, and which
// cells are wholly known.
struct TReduced {
  int s = 1, w = 0, h = 0;
  std::vector<float> colour;        // 3 per cell
  std::vector<std::uint8_t> known;  // every pixel of the block known

  int Index(int r, int c) const { return r * w + c; }
  bool In(int r, int c) const { return r >= 0 && r < h && c >= 0 && c < w; }
  bool Known(int r, int c) const { return In(r, c) && known[Index(r, c)]; }
  const float* C(int r, int c) const { return &colour[3 * Index(r, c)]; }
};

TReduced Reduce(const TInput& in, int s) {
  TReduced red;
  red.s = s;
  red.w = (in.width + s - 1) / s;
  red.h = (in.height + s - 1) / s;
  const std::size_t cells = std::size_t(red.w) * std::size_t(red.h);
  red.colour.assign(3 * cells, 0.0f);
  red.known.assign(cells, 1);
  std::vector<float> sums(3 * std::size_t(red.w));
  std::vector<int> counts(std::size_t(red.w));
  for (int rr = 0; rr < red.h; ++rr) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    std::fill(counts.begin(), counts.end(), 0);
    const int rowEnd = std::min(in.height, (rr + 1) * s);
    for (int r = rr * s; r < rowEnd; ++r) {
      const std::uint8_t* px = in.pixels[r];
      const std::uint8_t* sel = in.selection[r];
      for (int c = 0; c < in.width; ++c) {
        const int cc = c / s;
        sums[3 * cc] += px[3 * c];
        sums[3 * cc + 1] += px[3 * c + 1];
        sums[3 * cc + 2] += px[3 * c + 2];
        ++counts[cc];
        if (sel[c]) red.known[std::size_t(red.Index(rr, cc))] = 0;
      }
    }
    for (int cc = 0; cc < red.w; ++cc) {
      float* out = &red.colour[3 * std::size_t(red.Index(rr, cc))];
      const float n = float(std::max(1, counts[cc]));
      out[0] = sums[3 * cc] / n;
      out[1] = sums[3 * cc + 1] / n;
      out[2] = sums[3 * cc + 2] / n;
    }
  }
  return red;
}

inline float Dist2(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

inline std::uint64_t Key(const TCopy& c) {
  return (std::uint64_t(std::uint32_t(c.dRow)) << 32) |
         std::uint32_t(c.dCol);
}

class TSearch {
 public:
  TSearch(const TInput& in, const TReduced& red)
      : in_(in), red_(red), mirror_(in.mirror), rng_(in.randomSeed) {}

  TSites Run();

 private:
  SitePoint Donor(const TCopy& k, int r, int c) const {
    return DonorOf(k, mirror_, r, c);
  }
  // The copy that takes the donor of reduced cell (r, c) from (dr, dc).
  TCopy CopyFor(int r, int c, int dr, int dc) const {
    return TCopy{dr - r, mirror_ ? dc + c : dc - c};
  }
  bool ValidAt(const TCopy& k, int r, int c) const {
    const SitePoint d = Donor(k, r, c);
    return red_.Known(d.row, d.col);
  }
  // The known cells of the patch around one cell that PatchCost compares,
  // in the order it compares them: found once for all the copies a sample
  // tries.
  static constexpr int kPatchSide = kPatchRadius + 1;
  struct TPatch {
    int count = 0;
    int row[kPatchSide * kPatchSide];
    int col[kPatchSide * kPatchSide];
    const float* colour[kPatchSide * kPatchSide];
  };
  void FindPatch(int r, int c, TPatch& patch) const;
  float PatchCost(const TCopy& k, const TPatch& patch) const;
  void FindHole();
  void GatherCandidates();
  void Guess();
  void Label();
  void Expand();
  float Unary(int cell, int k) const;
  float Foreign(int r, int c);
  // What copy k at hole cell n and copy m at its neighbour n2 cost.
  float Pair(int n, int k, int n2, int m) const;
  std::vector<TCopy> AlignCopies() const;
  TSites PlaceSites(const std::vector<TCopy>& fine) const;

  const TInput& in_;
  const TReduced& red_;
  const bool mirror_;
  std::mt19937 rng_;

  // Hole of the reduced picture.
  std::vector<int> holeCells_;     // reduced cell indices
  std::vector<int> holeIndex_;     // per reduced cell: index or -1
  int r0_ = 0, r1_ = 0, c0_ = 0, c1_ = 0;  // bounds of the hole, inclusive
  std::vector<TCopy> candidates_;
  std::vector<float> unary_;       // holeCells_ x candidates_
  // holeCells_ x candidates_: the colour of the cell's donor under the
  // copy, or null where the donor is not known.
  std::vector<const float*> donorColour_;
  std::vector<int> label_;         // per hole cell: candidate index
  std::vector<std::uint8_t> nearRim_;  // per hole cell: known cells near
  std::vector<float> guide_;       // per hole cell: the smooth guess, 3 channels
  std::vector<float> blurred_;     // per reduced cell: known neighbourhood mean
  float guideWeight_ = 0;
  // Colours around the hole, one array per channel, padded to a multiple
  // of kPaletteLanes with colours far from every colour.
  std::vector<float> palette_[3];
  std::vector<float> foreign_;  // per reduced cell: Foreign(), -1 unknown
};

void TSearch::FindPatch(int r, int c, TPatch& patch) const {
  // Every other cell of the patch: the reduced picture is smooth at that
  // scale, and the search compares many patches.
  patch.count = 0;
  for (int i = -kPatchRadius; i <= kPatchRadius; i += 2) {
    for (int j = -kPatchRadius; j <= kPatchRadius; j += 2) {
      const int xr = r + i, xc = c + j;
      if (!red_.Known(xr, xc)) continue;
      patch.row[patch.count] = xr;
      patch.col[patch.count] = xc;
      patch.colour[patch.count] = red_.C(xr, xc);
      ++patch.count;
    }
  }
}

float TSearch::PatchCost(const TCopy& k, const TPatch& patch) const {
  float sum = 0;
  int n = 0;
  for (int i = 0; i < patch.count; ++i) {
    const SitePoint d = Donor(k, patch.row[i], patch.col[i]);
    if (!red_.Known(d.row, d.col)) continue;
    sum += Dist2(patch.colour[i], red_.C(d.row, d.col));
    ++n;
  }
  if (n * 3 < kPatchSide * kPatchSide) return kCap * 4;
  return sum / float(n);
}

void TSearch::FindHole() {
  holeIndex_.assign(std::size_t(red_.w) * std::size_t(red_.h), -1);
  r0_ = red_.h;
  c0_ = red_.w;
  r1_ = -1;
  c1_ = -1;
  for (int r = 0; r < red_.h; ++r) {
    for (int c = 0; c < red_.w; ++c) {
      const int i = red_.Index(r, c);
      if (red_.known[std::size_t(i)]) continue;
      holeIndex_[std::size_t(i)] = int(holeCells_.size());
      holeCells_.push_back(i);
      r0_ = std::min(r0_, r);
      r1_ = std::max(r1_, r);
      c0_ = std::min(c0_, c);
      c1_ = std::max(c1_, c);
    }
  }
}

// PatchMatch over the known cells around the hole and the hole's rim: each
// sample keeps the copy that fits its neighbourhood best. The copies that
// win most often are the candidates.
void TSearch::GatherCandidates() {
  const int band = std::max(6, std::max(r1_ - r0_, c1_ - c0_) / 2 + 1);
  const int br0 = std::max(0, r0_ - band), br1 = std::min(red_.h - 1, r1_ + band);
  const int bc0 = std::max(0, c0_ - band), bc1 = std::min(red_.w - 1, c1_ + band);
  // Known cells close to each other in the same smooth area match each
  // other trivially; such copies fill nothing.
  const int minShift = kPatchRadius + 1;

  struct TSample {
    int r, c;
    bool rim;
    TCopy copy;
    float cost;
  };
  std::vector<TSample> samples;
  std::vector<int> sampleAt(std::size_t(red_.w) * std::size_t(red_.h), -1);
  const std::int64_t bandCells = std::int64_t(br1 - br0 + 1) * (bc1 - bc0 + 1);
  const int stride = int(std::max<std::int64_t>(
      1, std::int64_t(std::ceil(std::sqrt(double(bandCells) / 15000.0)))));
  for (int r = br0; r <= br1; ++r) {
    for (int c = bc0; c <= bc1; ++c) {
      bool rim = false;
      if (!red_.Known(r, c)) {
        for (int d = 0; d < 8 && !rim; ++d) {
          static const int dr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
          static const int dc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
          rim = red_.Known(r + dr[d], c + dc[d]);
        }
        if (!rim) continue;
      } else if ((r % stride) != 0 || (c % stride) != 0) {
        continue;
      }
      sampleAt[std::size_t(red_.Index(r, c))] = int(samples.size());
      samples.push_back({r, c, rim, TCopy{}, kCap * 8});
    }
  }
  if (samples.empty()) return;

  std::uniform_int_distribution<int> anyRow(0, red_.h - 1), anyCol(0, red_.w - 1);
  auto acceptable = [&](const TSample& s, const TCopy& k) {
    const SitePoint d = Donor(k, s.r, s.c);
    if (!red_.Known(d.row, d.col)) return false;
    if (s.rim) return true;
    return std::max(std::abs(d.row - s.r), std::abs(d.col - s.c)) >= minShift;
  };
  // The patch of the sample whose copies are being tried.
  TPatch patch;
  auto tryCopy = [&](TSample& s, const TCopy& k) {
    if (!acceptable(s, k)) return;
    const float cost = PatchCost(k, patch);
    if (cost < s.cost) {
      s.cost = cost;
      s.copy = k;
    }
  };
  for (TSample& s : samples) {
    FindPatch(s.r, s.c, patch);
    for (int t = 0; t < 4; ++t) {
      // One draw per statement: as two arguments of one call their order
      // would be the compiler's choice (GCC and clang differ), and with it
      // which copies the search starts from.
      const int dc = anyCol(rng_);
      const int dr = anyRow(rng_);
      tryCopy(s, CopyFor(s.r, s.c, dr, dc));
    }
  }
  for (int pass = 0; pass < kPatchMatchPasses; ++pass) {
    const bool forward = pass % 2 == 0;
    const int step = forward ? -1 : 1;
    for (std::size_t n = 0; n < samples.size(); ++n) {
      TSample& s = samples[forward ? n : samples.size() - 1 - n];
      FindPatch(s.r, s.c, patch);
      // Propagation: a neighbour's copy is a copy of the whole picture, so
      // it applies here unchanged.
      const int nb[2] = {red_.In(s.r, s.c + step * stride)
                             ? sampleAt[std::size_t(red_.Index(s.r, s.c + step * stride))]
                             : -1,
                         red_.In(s.r + step * stride, s.c)
                             ? sampleAt[std::size_t(red_.Index(s.r + step * stride, s.c))]
                             : -1};
      for (int i : nb) {
        if (i >= 0) tryCopy(s, samples[std::size_t(i)].copy);
      }
      // Random search around the current donor, at shrinking distances.
      const SitePoint d0 = Donor(s.copy, s.r, s.c);
      for (int radius = std::max(red_.w, red_.h); radius >= 1; radius /= 2) {
        std::uniform_int_distribution<int> off(-radius, radius);
        const int dr = std::clamp(d0.row + off(rng_), 0, red_.h - 1);
        const int dc = std::clamp(d0.col + off(rng_), 0, red_.w - 1);
        tryCopy(s, CopyFor(s.r, s.c, dr, dc));
      }
    }
  }

  // The copies most samples chose, rim samples counting more; copies next
  // to an already chosen one add nothing new.
  std::unordered_map<std::uint64_t, std::pair<TCopy, float>> votes;
  for (const TSample& s : samples) {
    if (s.cost >= kCap) continue;
    auto& v = votes[Key(s.copy)];
    v.first = s.copy;
    v.second += s.rim ? 3.0f : 1.0f;
  }
  std::vector<std::pair<TCopy, float>> ranked;
  ranked.reserve(votes.size());
  for (const auto& [key, v] : votes) ranked.push_back(v);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return Key(a.first) < Key(b.first);
  });
  for (const auto& [copy, weight] : ranked) {
    if (int(candidates_.size()) >= kCandidates) break;
    bool near = false;
    for (const TCopy& k : candidates_) {
      near = near || (std::abs(k.dRow - copy.dRow) <= 1 &&
                      std::abs(k.dCol - copy.dCol) <= 1);
    }
    if (!near) candidates_.push_back(copy);
  }
}

// What copy k costs at hole cell `cell` by itself (computed in Label):
// how badly it fits the known cells around, how far it strays from the
// smooth guess, a small price for copying from far away; unusable copies
// cost too much to be chosen.
float TSearch::Unary(int cell, int k) const {
  return unary_[std::size_t(cell) * candidates_.size() + std::size_t(k)];
}

float TSearch::Pair(int n, int k, int n2, int m) const {
  if (k == m) return 0;
  const std::size_t K = candidates_.size();
  float cost = 2.0f * kSeam;
  for (const int p : {n, n2}) {
    const float* a = donorColour_[std::size_t(p) * K + std::size_t(k)];
    const float* b = donorColour_[std::size_t(p) * K + std::size_t(m)];
    cost += a && b ? std::min(kCap, Dist2(a, b)) : kCap;
  }
  return kPairWeight * 0.5f * cost;
}

// The hole filled smoothly from its rim: each hole cell the mean of its
// four neighbours, the known cells held fixed (Gauss-Seidel with
// over-relaxation, from the rim's mean colour).
void TSearch::Guess() {
  const std::size_t N = holeCells_.size();
  guide_.assign(3 * N, 0.0f);
  static const int dr4[4] = {-1, 1, 0, 0};
  static const int dc4[4] = {0, 0, -1, 1};
  double mean[3] = {0, 0, 0};
  int rim = 0;
  for (std::size_t n = 0; n < N; ++n) {
    const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
    for (int d = 0; d < 4; ++d) {
      if (!red_.Known(r + dr4[d], c + dc4[d])) continue;
      const float* k = red_.C(r + dr4[d], c + dc4[d]);
      for (int ch = 0; ch < 3; ++ch) mean[ch] += k[ch];
      ++rim;
    }
  }
  if (rim == 0) return;
  // What a copy brings is judged by its donors' neighbourhood mean, not
  // pixel by pixel: a texture's own grain is no reason to prefer a copy.
  const int w = red_.w, h = red_.h, radius = 2;
  std::vector<double> sum(3 * std::size_t(w + 1) * std::size_t(h + 1), 0.0);
  std::vector<int> cnt(std::size_t(w + 1) * std::size_t(h + 1), 0);
  auto at = [w](int r, int c) { return std::size_t(r) * std::size_t(w + 1) + std::size_t(c); };
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const bool known = red_.Known(r, c);
      for (int ch = 0; ch < 3; ++ch) {
        sum[3 * at(r + 1, c + 1) + std::size_t(ch)] =
            (known ? red_.C(r, c)[ch] : 0.0) + sum[3 * at(r, c + 1) + std::size_t(ch)] +
            sum[3 * at(r + 1, c) + std::size_t(ch)] - sum[3 * at(r, c) + std::size_t(ch)];
      }
      cnt[at(r + 1, c + 1)] = int(known) + cnt[at(r, c + 1)] + cnt[at(r + 1, c)] - cnt[at(r, c)];
    }
  }
  blurred_.assign(3 * std::size_t(w) * std::size_t(h), 0.0f);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const int a = std::max(0, r - radius), b = std::min(h, r + radius + 1);
      const int l = std::max(0, c - radius), q = std::min(w, c + radius + 1);
      const int n = cnt[at(b, q)] - cnt[at(a, q)] - cnt[at(b, l)] + cnt[at(a, l)];
      for (int ch = 0; ch < 3; ++ch) {
        const double v = sum[3 * at(b, q) + std::size_t(ch)] - sum[3 * at(a, q) + std::size_t(ch)] -
                         sum[3 * at(b, l) + std::size_t(ch)] + sum[3 * at(a, l) + std::size_t(ch)];
        blurred_[3 * std::size_t(red_.Index(r, c)) + std::size_t(ch)] =
            n > 0 ? float(v / n) : red_.C(r, c)[ch];
      }
    }
  }
  // How much the guess may say depends on how smooth the surroundings
  // are: around a busy texture the guess is only its mean colour and
  // tells nothing about which copy fits, around smooth areas it does.
  double grain = 0;
  int grains = 0;
  for (std::size_t n = 0; n < N; ++n) {
    const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
    for (int d = 0; d < 4; ++d) {
      if (!red_.Known(r + dr4[d], c + dc4[d])) continue;
      grain += Dist2(red_.C(r + dr4[d], c + dc4[d]),
                     &blurred_[3 * std::size_t(red_.Index(r + dr4[d], c + dc4[d]))]);
      ++grains;
    }
  }
  constexpr double kSmoothGrain = 300.0;
  guideWeight_ = float(kGuideWeight * kSmoothGrain / (kSmoothGrain + grain / std::max(1, grains)));
  for (std::size_t n = 0; n < N; ++n)
    for (int ch = 0; ch < 3; ++ch) guide_[3 * n + std::size_t(ch)] = float(mean[ch] / rim);
  // Where each hole cell reads its neighbours, in the picture's order of
  // directions, found once for all iterations: a known cell's colour or
  // another hole cell's guess.
  std::vector<const float*> from;
  from.reserve(4 * N);
  std::vector<std::size_t> first(N + 1, 0);
  for (std::size_t n = 0; n < N; ++n) {
    first[n] = from.size();
    const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
    for (int d = 0; d < 4; ++d) {
      const int r2 = r + dr4[d], c2 = c + dc4[d];
      if (!red_.In(r2, c2)) continue;
      from.push_back(red_.Known(r2, c2)
                         ? red_.C(r2, c2)
                         : &guide_[3 * std::size_t(holeIndex_[std::size_t(red_.Index(r2, c2))])]);
    }
  }
  first[N] = from.size();
  const int iterations = 2 * (std::max(r1_ - r0_, c1_ - c0_) + 1) + 20;
  for (int it = 0; it < iterations; ++it) {
    for (std::size_t n = 0; n < N; ++n) {
      const std::size_t b = first[n], e = first[n + 1];
      if (b == e) continue;
      float acc[3] = {0, 0, 0};
      for (std::size_t i = b; i < e; ++i)
        for (int ch = 0; ch < 3; ++ch) acc[ch] += from[i][ch];
      const int k = int(e - b);
      for (int ch = 0; ch < 3; ++ch) {
        float& g = guide_[3 * n + std::size_t(ch)];
        g += 1.8f * (acc[ch] / float(k) - g);
      }
    }
  }
}

// How foreign the colour of reduced cell (r, c) is to the hole's
// surroundings: its squared distance to the nearest colour of the known
// cells around the hole (a sample of at most kPalette of them).
float TSearch::Foreign(int r, int c) {
  float& f = foreign_[std::size_t(red_.Index(r, c))];
  if (f >= 0) return f;
  // The nearest colour is looked for in kPaletteLanes lanes at once, each
  // keeping its own nearest: the smallest distance is the same in any
  // order, and the lanes do not wait for one another.
  const float* x = red_.C(r, c);
  const float* p0 = palette_[0].data();
  const float* p1 = palette_[1].data();
  const float* p2 = palette_[2].data();
  float lane[kPaletteLanes];
  std::fill(lane, lane + kPaletteLanes, kCap);
  for (std::size_t i = 0; i < palette_[0].size(); i += kPaletteLanes) {
    for (std::size_t j = 0; j < kPaletteLanes; ++j) {
      const float d0 = x[0] - p0[i + j], d1 = x[1] - p1[i + j],
                  d2 = x[2] - p2[i + j];
      const float d = d0 * d0 + d1 * d1 + d2 * d2;
      lane[j] = d < lane[j] ? d : lane[j];
    }
  }
  float best = kCap;
  for (const float d : lane) best = std::min(best, d);
  f = best;
  return f;
}

void TSearch::Label() {
  const std::size_t K = candidates_.size();
  const std::size_t N = holeCells_.size();
  // The surroundings' colours: known cells within a few cells of the hole.
  {
    std::vector<std::uint8_t> seen(std::size_t(red_.w) * std::size_t(red_.h), 0);
    std::vector<int> around;
    const int reach = 2 * kRimRadius;
    for (std::size_t n = 0; n < N; ++n) {
      const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
      for (int i = -reach; i <= reach; i += 2)
        for (int j = -reach; j <= reach; j += 2) {
          if (!red_.Known(r + i, c + j)) continue;
          const int k = red_.Index(r + i, c + j);
          if (seen[std::size_t(k)]) continue;
          seen[std::size_t(k)] = 1;
          around.push_back(k);
        }
    }
    const std::size_t step = around.size() / kPalette + 1;
    for (std::size_t i = 0; i < around.size(); i += step) {
      const float* x = &red_.colour[3 * std::size_t(around[i])];
      for (int ch = 0; ch < 3; ++ch) palette_[ch].push_back(x[ch]);
    }
    while (palette_[0].size() % kPaletteLanes != 0)
      for (int ch = 0; ch < 3; ++ch) palette_[ch].push_back(kFarColour);
    foreign_.assign(std::size_t(red_.w) * std::size_t(red_.h), -1.0f);
  }
  Guess();
  unary_.assign(N * K, 0.0f);
  donorColour_.assign(N * K, nullptr);
  nearRim_.assign(N, 0);
  for (std::size_t n = 0; n < N; ++n) {
    const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
    for (int i = -kRimRadius; i <= kRimRadius && !nearRim_[n]; ++i)
      for (int j = -kRimRadius; j <= kRimRadius && !nearRim_[n]; ++j)
        nearRim_[n] = red_.Known(r + i, c + j);
  }
  for (std::size_t n = 0; n < N; ++n) {
    const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
    for (std::size_t k = 0; k < K; ++k) {
      const TCopy& copy = candidates_[k];
      float& u = unary_[n * K + k];
      const SitePoint d = Donor(copy, r, c);
      if (!red_.Known(d.row, d.col)) {
        u = 1e12f;
        continue;
      }
      donorColour_[n * K + k] = red_.C(d.row, d.col);
      u = kDistanceWeight *
          float(std::abs(d.row - r) + std::abs(d.col - c));
      u += kForeignWeight * Foreign(d.row, d.col);
      if (!guide_.empty()) {
        u += guideWeight_ *
             std::min(kCap, Dist2(&blurred_[3 * std::size_t(red_.Index(d.row, d.col))],
                                  &guide_[3 * n]));
      }
      if (!nearRim_[n]) continue;
      float misfit = 0;
      int known = 0;
      for (int i = -kRimRadius; i <= kRimRadius; ++i) {
        for (int j = -kRimRadius; j <= kRimRadius; ++j) {
          const int xr = r + i, xc = c + j;
          if (!red_.Known(xr, xc)) continue;
          const SitePoint dx = Donor(copy, xr, xc);
          misfit += red_.Known(dx.row, dx.col)
                        ? std::min(kCap, Dist2(red_.C(xr, xc), red_.C(dx.row, dx.col)))
                        : kCap;
          ++known;
        }
      }
      // The mean misfit, weighted by how much of the neighbourhood is known:
      // a cell deep in the rim is held more firmly than one near its end.
      if (known > 0) {
        const int side = 2 * kRimRadius + 1;
        u += kRimWeight * misfit / float(known) *
             std::min(1.0f, 2.0f * float(known) / float(side * side));
      }
    }
  }

  // Greedy start, from the rim inwards (breadth first over the hole).
  label_.assign(N, -1);
  std::vector<int> order;
  order.reserve(N);
  std::vector<std::uint8_t> queued(N, 0);
  static const int dr4[4] = {-1, 1, 0, 0};
  static const int dc4[4] = {0, 0, -1, 1};
  for (std::size_t n = 0; n < N; ++n) {
    const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
    bool rim = false;
    for (int d = 0; d < 4 && !rim; ++d) rim = red_.Known(r + dr4[d], c + dc4[d]);
    if (rim) {
      queued[n] = 1;
      order.push_back(int(n));
    }
  }
  for (std::size_t head = 0; head < order.size(); ++head) {
    const int n = order[head];
    const int r = holeCells_[std::size_t(n)] / red_.w, c = holeCells_[std::size_t(n)] % red_.w;
    for (int d = 0; d < 4; ++d) {
      const int r2 = r + dr4[d], c2 = c + dc4[d];
      if (!red_.In(r2, c2)) continue;
      const int m = holeIndex_[std::size_t(red_.Index(r2, c2))];
      if (m < 0 || queued[std::size_t(m)]) continue;
      queued[std::size_t(m)] = 1;
      order.push_back(m);
    }
  }
  // Hole cells with no known cell anywhere around them (a selection that
  // covers the picture) are not reached; they keep no copy.

  // The best copy for cell n given its neighbours'. Once every cell has a
  // copy (`local`), a cell away from the rim, where no copy fits better
  // than another by itself, only weighs its neighbours' copies and its own;
  // the first pass and the rim weigh every candidate.
  auto best = [&](int n, bool local) {
    const int r = holeCells_[std::size_t(n)] / red_.w, c = holeCells_[std::size_t(n)] % red_.w;
    int nbLabel[4], nbCell[4];
    int nbCount = 0;
    for (int d = 0; d < 4; ++d) {
      const int r2 = r + dr4[d], c2 = c + dc4[d];
      nbLabel[d] = -1;
      if (!red_.In(r2, c2)) continue;
      const int m = holeIndex_[std::size_t(red_.Index(r2, c2))];
      if (m < 0 || label_[std::size_t(m)] < 0) continue;
      nbLabel[d] = label_[std::size_t(m)];
      nbCell[d] = m;
      ++nbCount;
    }
    auto costOf = [&](int k) {
      float cost = Unary(n, k);
      if (cost >= 1e11f) return cost;
      for (int d = 0; d < 4; ++d) {
        if (nbLabel[d] >= 0) cost += Pair(n, k, nbCell[d], nbLabel[d]);
      }
      return cost;
    };
    int bestK = -1;
    float bestCost = 0;
    auto consider = [&](int k) {
      const float cost = costOf(k);
      if (cost >= 1e11f) return;
      if (bestK < 0 || cost < bestCost) {
        bestK = k;
        bestCost = cost;
      }
    };
    if (local && !nearRim_[std::size_t(n)] && nbCount > 0) {
      if (label_[std::size_t(n)] >= 0) consider(label_[std::size_t(n)]);
      for (int d = 0; d < 4; ++d)
        if (nbLabel[d] >= 0) consider(nbLabel[d]);
      if (bestK >= 0) return bestK;
    }
    for (std::size_t k = 0; k < K; ++k) consider(int(k));
    return bestK;
  };
  for (int n : order) label_[std::size_t(n)] = best(n, false);
  for (int sweep = 0; sweep < kIcmSweeps; ++sweep) {
    bool changed = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const int n = order[sweep % 2 == 0 ? order.size() - 1 - i : i];
      const int k = best(n, true);
      if (k != label_[std::size_t(n)]) {
        label_[std::size_t(n)] = k;
        changed = true;
      }
    }
    if (!changed) break;
  }
  Expand();
}

// Expansion moves from the local optimum: for each copy in use, every cell
// may switch to it at once, decided by a minimum cut. A copy can so take a
// whole region its neighbours' copies held one cell at a time, which the
// sweeps above cannot: edges and patterns are continued by one coherent
// piece instead of several that each fit locally.
void TSearch::Expand() {
  const std::size_t N = holeCells_.size();
  static const int dr4[4] = {-1, 1, 0, 0};
  static const int dc4[4] = {0, 0, -1, 1};
  std::vector<int> count(candidates_.size(), 0);
  for (std::size_t n = 0; n < N; ++n)
    if (label_[n] >= 0) ++count[std::size_t(label_[n])];
  std::vector<int> used;
  for (std::size_t k = 0; k < count.size(); ++k)
    if (count[k] > 0) used.push_back(int(k));
  std::stable_sort(used.begin(), used.end(),
                   [&](int a, int b) { return count[std::size_t(a)] > count[std::size_t(b)]; });
  std::vector<int> node(N, -1);
  std::vector<int> cells;
  for (const int alpha : used) {
    cells.clear();
    for (std::size_t n = 0; n < N; ++n) {
      node[n] = -1;
      if (label_[n] < 0 || label_[n] == alpha || Unary(int(n), alpha) >= 1e11f) continue;
      node[n] = int(cells.size());
      cells.push_back(int(n));
    }
    if (cells.empty()) continue;
    mincut::TBinaryCut cut(int(cells.size()));
    for (std::size_t v = 0; v < cells.size(); ++v) {
      const int n = cells[v];
      const int r = holeCells_[std::size_t(n)] / red_.w, c = holeCells_[std::size_t(n)] % red_.w;
      const int l = label_[std::size_t(n)];
      cut.AddUnary(int(v), Unary(n, l), Unary(n, alpha));
      for (int d = 0; d < 4; ++d) {
        const int r2 = r + dr4[d], c2 = c + dc4[d];
        if (!red_.In(r2, c2)) continue;
        const int m = holeIndex_[std::size_t(red_.Index(r2, c2))];
        if (m < 0 || label_[std::size_t(m)] < 0) continue;
        const int lm = label_[std::size_t(m)];
        const int u = node[std::size_t(m)];
        if (u < 0) {
          cut.AddUnary(int(v), Pair(n, l, m, lm), Pair(n, alpha, m, lm));
        } else if (u > int(v)) {
          cut.AddPair(int(v), u, Pair(n, l, m, lm), Pair(n, l, m, alpha),
                      Pair(n, alpha, m, lm), 0.0);
        }
      }
    }
    const std::vector<bool> takes = cut.Solve();
    for (std::size_t v = 0; v < cells.size(); ++v)
      if (takes[v]) label_[std::size_t(cells[v])] = alpha;
  }
}

// The candidates in full-picture units, each moved by up to one reduced
// cell so that it fits the known pixels along the rim of its cells best.
std::vector<TCopy> TSearch::AlignCopies() const {
  const int s = red_.s;
  std::vector<TCopy> fine(candidates_.size());
  for (std::size_t k = 0; k < candidates_.size(); ++k) {
    fine[k] = TCopy{s * candidates_[k].dRow,
                    mirror_ ? s * candidates_[k].dCol + s - 1
                            : s * candidates_[k].dCol};
  }
  if (s == 1) return fine;
  // Known pixels of the blocks next to each copy's rim cells.
  std::vector<std::vector<SitePoint>> rims(candidates_.size());
  for (std::size_t n = 0; n < holeCells_.size(); ++n) {
    const int k = label_[n];
    if (k < 0) continue;
    const int r = holeCells_[n] / red_.w, c = holeCells_[n] % red_.w;
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) {
        if (!red_.Known(r + i, c + j)) continue;
        const int pr = (r + i) * s + s / 2, pc = (c + j) * s + s / 2;
        if (pr < in_.height && pc < in_.width) rims[std::size_t(k)].push_back({pc, pr});
      }
    }
  }
  for (std::size_t k = 0; k < candidates_.size(); ++k) {
    std::vector<SitePoint>& pts = rims[k];
    if (pts.empty()) continue;
    std::sort(pts.begin(), pts.end(), [](const SitePoint& a, const SitePoint& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() > 3000) {
      std::vector<SitePoint> kept;
      const std::size_t step = pts.size() / 3000 + 1;
      for (std::size_t i = 0; i < pts.size(); i += step) kept.push_back(pts[i]);
      pts.swap(kept);
    }
    TCopy bestCopy = fine[k];
    double bestCost = -1;
    for (int dr = -s; dr <= s; ++dr) {
      for (int dc = -s; dc <= s; ++dc) {
        const TCopy trial{fine[k].dRow + dr, fine[k].dCol + dc};
        double sum = 0;
        std::size_t n = 0;
        for (const SitePoint& p : pts) {
          // Compare a small cross of pixels around each rim point.
          for (const auto& [oi, oj] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{-1, 0},
                                       std::pair{0, 1}, std::pair{0, -1}}) {
            const int xr = p.row + oi * (s / 2), xc = p.col + oj * (s / 2);
            if (xr < 0 || xr >= in_.height || xc < 0 || xc >= in_.width) continue;
            if (in_.selection[xr][xc]) continue;
            const SitePoint d = DonorOf(trial, mirror_, xr, xc);
            if (d.row < 0 || d.row >= in_.height || d.col < 0 || d.col >= in_.width ||
                in_.selection[d.row][d.col]) {
              continue;
            }
            const std::uint8_t* a = in_.pixels[xr] + 3 * xc;
            const std::uint8_t* b = in_.pixels[d.row] + 3 * d.col;
            const int e0 = a[0] - b[0], e1 = a[1] - b[1], e2 = a[2] - b[2];
            sum += double(e0 * e0 + e1 * e1 + e2 * e2);
            ++n;
          }
        }
        if (n < pts.size() * 2) continue;
        const double cost = sum / double(n);
        if (bestCost < 0 || cost < bestCost) {
          bestCost = cost;
          bestCopy = trial;
        }
      }
    }
    fine[k] = bestCopy;
  }
  return fine;
}

TSites TSearch::PlaceSites(const std::vector<TCopy>& fine) const {
  TSites sites;
  const TRect& reg = in_.region;
  std::int64_t area = 0;
  for (int r = reg.top; r < reg.bottom; ++r)
    for (int c = reg.left; c < reg.right; ++c) area += (in_.states[r][c] & in_.placeableMask) != 0;
  if (area == 0) return sites;
  const int g = std::max(red_.s, std::clamp(int(std::lround(std::sqrt(double(area) / kTargetSites))), 6, 96));
  const int s = red_.s;
  sites.spacing = g;

  // Tries to put a site on (r, c) with the copy of its reduced cell.
  auto place = [&](int r, int c) {
    if (r < 0 || r >= in_.height || c < 0 || c >= in_.width) return false;
    if (!(in_.states[r][c] & in_.placeableMask)) return false;
    const int cell = holeIndex_[std::size_t(red_.Index(r / s, c / s))];
    if (cell < 0 || label_[std::size_t(cell)] < 0) return false;
    const TCopy& copy = fine[std::size_t(label_[std::size_t(cell)])];
    const SitePoint d = DonorOf(copy, mirror_, r, c);
    if (d.row < 0 || d.row >= in_.height || d.col < 0 || d.col >= in_.width ||
        in_.selection[d.row][d.col]) {
      return false;
    }
    sites.targets.push_back({c, r});
    sites.sources.push_back(d);
    return true;
  };
  std::vector<std::uint8_t> served(holeCells_.size(), 0);
  auto markServed = [&](int r, int c) {
    const int cell = holeIndex_[std::size_t(red_.Index(r / s, c / s))];
    if (cell >= 0) served[std::size_t(cell)] = 1;
  };
  for (int r = reg.top + g / 2; r < reg.bottom; r += g) {
    for (int c = reg.left + g / 2; c < reg.right; c += g) {
      // The grid point, or failing that a point near it.
      static const int tries[][2] = {{0, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 0},
                                     {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
      for (const auto& t : tries) {
        const int rr = r + t[0] * (g / 3), cc = c + t[1] * (g / 3);
        if (place(rr, cc)) {
          markServed(rr, cc);
          break;
        }
      }
    }
  }
  // Every patch of one copy gets at least one site of it, so that narrow
  // parts between the grid points are not lost to their neighbours.
  std::vector<std::uint8_t> seen(holeCells_.size(), 0);
  static const int dr4[4] = {-1, 1, 0, 0};
  static const int dc4[4] = {0, 0, -1, 1};
  for (std::size_t start = 0; start < holeCells_.size(); ++start) {
    if (seen[start] || label_[start] < 0) continue;
    const int k = label_[start];
    std::vector<int> part{int(start)};
    seen[start] = 1;
    bool hasSite = false;
    for (std::size_t head = 0; head < part.size(); ++head) {
      const int n = part[head];
      hasSite = hasSite || served[std::size_t(n)];
      const int r = holeCells_[std::size_t(n)] / red_.w, c = holeCells_[std::size_t(n)] % red_.w;
      for (int d = 0; d < 4; ++d) {
        const int r2 = r + dr4[d], c2 = c + dc4[d];
        if (!red_.In(r2, c2)) continue;
        const int m = holeIndex_[std::size_t(red_.Index(r2, c2))];
        if (m < 0 || seen[std::size_t(m)] || label_[std::size_t(m)] != k) continue;
        seen[std::size_t(m)] = 1;
        part.push_back(m);
      }
    }
    if (hasSite) continue;
    for (std::size_t i = 0; i < part.size() && !hasSite; ++i) {
      const int n = part[(i + part.size() / 2) % part.size()];
      const int r = holeCells_[std::size_t(n)] / red_.w, c = holeCells_[std::size_t(n)] % red_.w;
      for (int y = r * s; y < (r + 1) * s && !hasSite; ++y)
        for (int x = c * s; x < (c + 1) * s && !hasSite; ++x) hasSite = place(y, x);
    }
  }
  return sites;
}

TSites TSearch::Run() {
  FindHole();
  if (holeCells_.empty()) return {};
  GatherCandidates();
  // Copies from next door: the hole moved by a quarter, a half, three
  // quarters of its size and just past itself, in the eight directions
  // (mirrored: reflected about lines at and beyond its edges). The shorter
  // ones continue what surrounds each part of the hole; the longest give
  // every cell a copy it can take.
  const int hh = r1_ - r0_ + 2, hw = c1_ - c0_ + 2;
  for (const int quarters : {1, 2, 3, 4}) {
    const int sr = (hh * quarters + 3) / 4, sc = (hw * quarters + 3) / 4;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (mirror_) {
          // Reflection about a column: cells of the hole's columns land on
          // columns shifted by sc to the side dx (dx 0: in place).
          if (dy == 0 && dx == 0) continue;
          candidates_.push_back(TCopy{dy * sr, c0_ + c1_ + dx * sc});
        } else {
          if (dy == 0 && dx == 0) continue;
          candidates_.push_back(TCopy{dy * sr, dx * sc});
        }
      }
    }
  }
  if (mirror_) {
    // About the hole's own edges: what lies beside it, folded in.
    for (const int dy : {0, -1, 1}) {
      candidates_.push_back(TCopy{dy * hh / 2, 2 * c0_ - 1});
      candidates_.push_back(TCopy{dy * hh / 2, 2 * c1_ + 1});
    }
  }
  Label();
  return PlaceSites(AlignCopies());
}

}  // namespace

int SearchMargin(const TRect& region) {
  return std::max(kMinSearchMargin,
                  kSearchMarginHoles * std::max(region.Width(), region.Height()));
}

TSites FindSites(const TInput& input) {
  if (input.width <= 0 || input.height <= 0 || input.region.IsEmpty()) return {};
  std::int64_t area = 0;
  for (int r = input.region.top; r < input.region.bottom; ++r)
    for (int c = input.region.left; c < input.region.right; ++c)
      area += input.selection[r][c] != 0;
  if (area == 0) return {};
  const int s = std::max(
      1, int(std::ceil(std::sqrt(double(area) / double(kReducedHoleCells)))));

  // The search reads a window around the hole, a few times the hole's own
  // size on every side, not the whole picture: a dust spot on a large photo
  // then costs what the spot's surroundings cost. A large hole's window is
  // the whole picture, as before.
  const TRect& reg = input.region;
  const int margin = SearchMargin(reg);
  TRect win{std::max(0, reg.left - margin), std::max(0, reg.top - margin),
            std::min(input.width, reg.right + margin),
            std::min(input.height, reg.bottom + margin)};
  if (win.left == 0 && win.top == 0 && win.right == input.width &&
      win.bottom == input.height) {
    const TReduced red = Reduce(input, s);
    TSearch search(input, red);
    return search.Run();
  }
  const int rows = win.bottom - win.top;
  const std::size_t n = std::size_t(rows);
  std::vector<const std::uint8_t*> pixels(n), selection(n), states(n);
  for (int r = 0; r < rows; ++r) {
    pixels[std::size_t(r)] = input.pixels[win.top + r] + 3 * win.left;
    selection[std::size_t(r)] = input.selection[win.top + r] + win.left;
    states[std::size_t(r)] = input.states[win.top + r] + win.left;
  }
  TInput local = input;
  local.width = win.right - win.left;
  local.height = rows;
  local.pixels = pixels.data();
  local.selection = selection.data();
  local.states = states.data();
  local.region = TRect{reg.left - win.left, reg.top - win.top,
                       reg.right - win.left, reg.bottom - win.top};
  const TReduced red = Reduce(local, s);
  TSearch search(local, red);
  TSites sites = search.Run();
  for (SitePoint& p : sites.targets) {
    p.col += win.left;
    p.row += win.top;
  }
  for (SitePoint& p : sites.sources) {
    p.col += win.left;
    p.row += win.top;
  }
  return sites;
}

}  // namespace bestmatch

namespace bestmatch {

namespace {
// Levels a rim difference may stray from its neighbours' median.
constexpr float kRimOutlier = 16.0f;
// Levels a rim difference may stray from the whole rim's median.
constexpr float kRimStructure = 48.0f;
}  // namespace

int CorrectRim(const TBlendInput& in) {
  const TRect& reg = in.region;
  if (reg.IsEmpty()) return 0;
  // The membrane is smooth, so it is solved on a reduced grid over the
  // region and a margin, and read back by bilinear interpolation.
  const int margin = 2;
  const int area = reg.Width() * reg.Height();
  const int q = std::max(1, int(std::ceil(std::sqrt(double(area) / 20000.0))));
  const int top = std::max(0, reg.top - margin * q);
  const int left = std::max(0, reg.left - margin * q);
  const int bottom = std::min(in.height, reg.bottom + margin * q);
  const int right = std::min(in.width, reg.right + margin * q);
  const int gh = (bottom - top + q - 1) / q, gw = (right - left + q - 1) / q;
  const std::size_t cells = std::size_t(gh) * std::size_t(gw);
  std::vector<float> sum(3 * cells, 0.0f), value(3 * cells, 0.0f);
  std::vector<int> count(cells, 0);

  // Differences along the rim: at each known pixel next to a filled pixel
  // with a donor, the picture minus the pixel the same copy would give.
  static const int dr4[4] = {-1, 1, 0, 0};
  static const int dc4[4] = {0, 0, -1, 1};
  // A pixel never filled holds the removed object, not a copy.
  auto filled = [&](int r, int c) { return !in.states || in.states[r][c] == CellLive; };
  for (int r = reg.top; r < reg.bottom; ++r) {
    for (int c = reg.left; c < reg.right; ++c) {
      if (in.selection[r][c] == 0 || !filled(r, c)) continue;
      const int sr = in.donorRow[r][c], sc = in.donorCol[r][c];
      if (sr < 0 || sc < 0) continue;
      for (int d = 0; d < 4; ++d) {
        const int xr = r + dr4[d], xc = c + dc4[d];
        if (xr < 0 || xr >= in.height || xc < 0 || xc >= in.width) continue;
        if (in.selection[xr][xc] != 0) continue;
        const int pr = sr + dr4[d], pc = in.mirror ? sc - dc4[d] : sc + dc4[d];
        if (pr < 0 || pr >= in.height || pc < 0 || pc >= in.width) continue;
        if (xr < top || xr >= bottom || xc < left || xc >= right) continue;
        // Neither the rim pixel nor the one the copy steps to may be
        // marked not to copy from: its colour would spread over the fill.
        if (in.excluded && (in.excluded[xr][xc] != 0 || in.excluded[pr][pc] != 0)) continue;
        const std::uint8_t* known = in.picture[xr] + 3 * xc;
        const std::uint8_t* copied = in.picture[pr] + 3 * pc;
        // The copy's step from the hole pixel to the rim pixel, added to
        // what the hole pixel now holds (the copy, or the copy with its
        // piece's offset from JoinPieces).
        const std::uint8_t* donor = in.picture[sr] + 3 * sc;
        const std::uint8_t* now = in.fill[r] + 3 * c;
        const std::size_t cell =
            std::size_t((xr - top) / q) * std::size_t(gw) + std::size_t((xc - left) / q);
        for (int k = 0; k < 3; ++k)
          sum[3 * cell + std::size_t(k)] +=
              float(known[k]) - (float(copied[k]) - float(donor[k]) + float(now[k]));
        ++count[cell];
      }
    }
  }
  std::vector<std::uint8_t> fixed(cells, 0);
  bool any = false;
  for (std::size_t i = 0; i < cells; ++i) {
    if (count[i] == 0) continue;
    fixed[i] = 1;
    any = true;
    for (int k = 0; k < 3; ++k) value[3 * i + std::size_t(k)] = sum[3 * i + std::size_t(k)] / float(count[i]);
  }
  if (!any) return 0;

  // A difference far from those of the rim around it is not the copy's
  // colour but a detail next to the copy's rim in its donor area (a
  // highlight, a dark edge) or one on the rim itself: spread over the hole
  // it would carve a dark or bright speck into the fill, clipped to black
  // or white. Such differences take the median of their neighbours'.
  {
    const int radius = 6;
    std::vector<float> robust(value);
    std::vector<float> near;
    for (int y = 0; y < gh; ++y) {
      for (int x = 0; x < gw; ++x) {
        const std::size_t i = std::size_t(y) * std::size_t(gw) + std::size_t(x);
        if (!fixed[i]) continue;
        for (int k = 0; k < 3; ++k) {
          near.clear();
          for (int y2 = std::max(0, y - radius); y2 <= std::min(gh - 1, y + radius); ++y2)
            for (int x2 = std::max(0, x - radius); x2 <= std::min(gw - 1, x + radius); ++x2) {
              const std::size_t j = std::size_t(y2) * std::size_t(gw) + std::size_t(x2);
              if (fixed[j]) near.push_back(value[3 * j + std::size_t(k)]);
            }
          auto mid = near.begin() + std::ptrdiff_t(near.size() / 2);
          std::nth_element(near.begin(), mid, near.end());
          if (std::abs(value[3 * i + std::size_t(k)] - *mid) > kRimOutlier)
            robust[3 * i + std::size_t(k)] = *mid;
        }
      }
    }
    value.swap(robust);
  }
  // A long stretch of the rim along a structure the copies lack (a dark
  // mast beside copied sky) is no outlier among its neighbours, but its
  // differences are far from the rim's as a whole: spread over the hole
  // they would leave a smudge of the structure's colour. They take the
  // rim's median difference.
  {
    float median[3];
    std::vector<float> all;
    for (int k = 0; k < 3; ++k) {
      all.clear();
      for (std::size_t i = 0; i < cells; ++i)
        if (fixed[i]) all.push_back(value[3 * i + std::size_t(k)]);
      auto mid = all.begin() + std::ptrdiff_t(all.size() / 2);
      std::nth_element(all.begin(), mid, all.end());
      median[k] = *mid;
    }
    for (std::size_t i = 0; i < cells; ++i) {
      if (!fixed[i]) continue;
      bool far = false;
      for (int k = 0; k < 3; ++k)
        far = far || std::abs(value[3 * i + std::size_t(k)] - median[k]) > kRimStructure;
      if (far)
        for (int k = 0; k < 3; ++k) value[3 * i + std::size_t(k)] = median[k];
    }
  }

  // Harmonic in between: Gauss-Seidel with over-relaxation, started from
  // the mean difference.
  float mean[3] = {0, 0, 0};
  int nf = 0;
  for (std::size_t i = 0; i < cells; ++i) {
    if (!fixed[i]) continue;
    for (int k = 0; k < 3; ++k) mean[k] += value[3 * i + std::size_t(k)];
    ++nf;
  }
  for (std::size_t i = 0; i < cells; ++i) {
    if (fixed[i]) continue;
    for (int k = 0; k < 3; ++k) value[3 * i + std::size_t(k)] = mean[k] / float(nf);
  }
  const int iterations = 4 * std::max(gw, gh) + 50;
  for (int it = 0; it < iterations; ++it) {
    float change = 0;
    for (int y = 0; y < gh; ++y) {
      for (int x = 0; x < gw; ++x) {
        const std::size_t i = std::size_t(y) * std::size_t(gw) + std::size_t(x);
        if (fixed[i]) continue;
        float acc[3] = {0, 0, 0};
        int n = 0;
        for (int d = 0; d < 4; ++d) {
          const int y2 = y + dr4[d], x2 = x + dc4[d];
          if (y2 < 0 || y2 >= gh || x2 < 0 || x2 >= gw) continue;
          const std::size_t j = std::size_t(y2) * std::size_t(gw) + std::size_t(x2);
          for (int k = 0; k < 3; ++k) acc[k] += value[3 * j + std::size_t(k)];
          ++n;
        }
        for (int k = 0; k < 3; ++k) {
          float& v = value[3 * i + std::size_t(k)];
          const float next = v + 1.8f * (acc[k] / float(n) - v);
          change = std::max(change, std::abs(next - v));
          v = next;
        }
      }
    }
    if (change < 0.05f) break;
  }

  // Bilinear read-back onto the selected pixels, weighted by the mask.
  int changed = 0;
  for (int r = reg.top; r < reg.bottom; ++r) {
    for (int c = reg.left; c < reg.right; ++c) {
      const std::uint8_t a = in.selection[r][c];
      if (a == 0 || !filled(r, c)) continue;
      const float fy = std::clamp((float(r - top) + 0.5f) / float(q) - 0.5f, 0.0f, float(gh - 1));
      const float fx = std::clamp((float(c - left) + 0.5f) / float(q) - 0.5f, 0.0f, float(gw - 1));
      const int y0 = int(fy), x0 = int(fx);
      const int y1 = std::min(gh - 1, y0 + 1), x1 = std::min(gw - 1, x0 + 1);
      const float ty = fy - float(y0), tx = fx - float(x0);
      auto at = [&](int y, int x, int k) {
        return value[3 * (std::size_t(y) * std::size_t(gw) + std::size_t(x)) + std::size_t(k)];
      };
      std::uint8_t* px = in.fill[r] + 3 * c;
      bool diff = false;
      for (int k = 0; k < 3; ++k) {
        const float v = (1 - ty) * ((1 - tx) * at(y0, x0, k) + tx * at(y0, x1, k)) +
                        ty * ((1 - tx) * at(y1, x0, k) + tx * at(y1, x1, k));
        const float out = std::clamp(float(px[k]) + v * (float(a) / 255.0f), 0.0f, 255.0f);
        const auto b = std::uint8_t(std::lround(out));
        diff = diff || b != px[k];
        px[k] = b;
      }
      changed += diff;
    }
  }
  return changed;
}

}  // namespace bestmatch
