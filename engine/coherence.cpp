#include "coherence.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace coherence {
namespace {

constexpr int kRadius = 3;                 // patches of 7 x 7
constexpr int kSide = 2 * kRadius + 1;
// A cell holds its colour and two texture features: the mean size of the
// grey level's horizontal and vertical steps around it. The colours of a
// patch alone favour flat sources, since votes average; the features keep a
// textured area textured at every level.
constexpr int kChannels = 5;
// The features' weight against the colours (they are multiplied by it).
constexpr float kTextureWeight = 3.0f;
// Where the coherent fill's steps add up to less than this (grey levels),
// it is smooth, and a grown detail differing by more than kDetailTolerance
// there (3 x 3 means) is foreign.
constexpr float kSmoothSteps = 6.0f;
constexpr float kDetailTolerance = 40.0f;
// Radius of the neighbourhood the features are averaged over.
constexpr int kTextureRadius = 2;
// The coarsest level: the hole's thickness about this many cells.
constexpr int kCoarseSide = 24;
// Rows of a band searched by itself (two threads or one, the same bands).
constexpr int kBandRows = 16;
// Expectation-maximisation steps per level: many where the layout is
// decided and a step is cheap, few where a step is costly and only detail
// is left to settle.
constexpr int kCoarseSteps = 10;
constexpr int kMiddleSteps = 2;
constexpr int kFinestSteps = 1;
// Below the coarsest level the layout is settled: the random search looks
// only this far around the field's guess.
constexpr int kFineSearch = 6;
// Random sources each cell of an onion peel tries besides its neighbours'
// matches.
constexpr int kPeelDraws = 24;

constexpr float kInf = std::numeric_limits<float>::infinity();

// A small fast generator (splitmix64); each band seeds its own, so the
// draws do not depend on which thread runs the band.
struct TRandom {
  std::uint64_t state;
  explicit TRandom(std::uint64_t seed) : state(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// Uniform in [-r, r].
  int Around(int r) { return int(Next() % std::uint64_t(2 * r + 1)) - r; }
};

std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  return TRandom(a * 0x100000001B3ull ^ b).Next();
}

// Runs `work(band)` for every band, on `threads` threads.
template <typename Work>
void ForBands(int bands, int threads, Work&& work) {
  if (threads <= 1 || bands <= 1) {
    for (int b = 0; b < bands; ++b) work(b);
    return;
  }
  std::atomic<int> next{0};
  auto run = [&] {
    for (int b; (b = next.fetch_add(1)) < bands;) work(b);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min(threads, bands); ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
}

// Rows of the picture handled together when work over a whole level is
// split between threads; the split does not change any result.
constexpr int kChunkRows = 32;

// Runs `work(rowFrom, rowTo)` over the rows [0, rows) in fixed chunks.
template <typename Work>
void ForRows(int rows, int threads, Work&& work) {
  ForBands((rows + kChunkRows - 1) / kChunkRows, threads, [&](int b) {
    work(b * kChunkRows, std::min(rows, (b + 1) * kChunkRows));
  });
}

// One level of the pyramid over the window around the hole.
struct TLevel {
  int w = 0, h = 0;
  int scale = 1;  // level-0 pixels per cell side
  std::vector<float> img;          // kChannels floats a cell
  std::vector<std::uint8_t> hole;  // to fill
  std::vector<std::uint8_t> bad;   // unknown or excluded: in no source patch
  std::vector<std::uint8_t> valid; // a source patch may be centred here
  std::vector<std::int32_t> valids;
  std::vector<std::int32_t> holes;
  std::vector<std::int32_t> nnf;   // source centre of each hole cell
  std::vector<float> dist;

  void FindValid(int threads) {
    // A centre is valid when its whole patch lies in the window and holds
    // no bad cell: bad cells counted along each row over a patch's width,
    // then those counts summed over a patch's height.
    std::vector<std::uint8_t> across(std::size_t(w) * std::size_t(h), 0);
    ForRows(h, threads, [&](int from, int to) {
      for (int y = from; y < to; ++y) {
        const std::uint8_t* b = bad.data() + std::size_t(y) * std::size_t(w);
        std::uint8_t* o = across.data() + std::size_t(y) * std::size_t(w);
        for (int x = kRadius; x < w - kRadius; ++x) {
          int count = 0;
          for (int dx = -kRadius; dx <= kRadius; ++dx) count += b[x + dx];
          o[x] = std::uint8_t(count);
        }
      }
    });
    valid.assign(std::size_t(w) * std::size_t(h), 0);
    const int chunks = (h + kChunkRows - 1) / kChunkRows;
    std::vector<std::vector<std::int32_t>> chunkValids(static_cast<std::size_t>(chunks));
    std::vector<std::vector<std::int32_t>> chunkHoles(static_cast<std::size_t>(chunks));
    ForBands(chunks, threads, [&](int b) {
      const int from = b * kChunkRows, to = std::min(h, (b + 1) * kChunkRows);
      for (int y = from; y < to; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
          if (hole[i]) chunkHoles[std::size_t(b)].push_back(std::int32_t(i));
          if (x < kRadius || y < kRadius || x >= w - kRadius || y >= h - kRadius)
            continue;
          int count = 0;
          for (int dy = -kRadius; dy <= kRadius && count == 0; ++dy)
            count += across[i + std::size_t(std::ptrdiff_t(dy) * w)];
          if (count == 0) {
            valid[i] = 1;
            chunkValids[std::size_t(b)].push_back(std::int32_t(i));
          }
        }
      }
    });
    valids.clear();
    holes.clear();
    for (int b = 0; b < chunks; ++b) {
      valids.insert(valids.end(), chunkValids[std::size_t(b)].begin(),
                    chunkValids[std::size_t(b)].end());
      holes.insert(holes.end(), chunkHoles[std::size_t(b)].begin(),
                   chunkHoles[std::size_t(b)].end());
    }
  }
};

TLevel Reduce(const TLevel& f, int threads) {
  TLevel c;
  c.w = (f.w + 1) / 2;
  c.h = (f.h + 1) / 2;
  c.scale = f.scale * 2;
  const std::size_t n = std::size_t(c.w) * std::size_t(c.h);
  c.img.assign(kChannels * n, 0.0f);
  c.hole.assign(n, 0);
  c.bad.assign(n, 0);
  ForRows(c.h, threads, [&](int from, int to) {
    for (int y = from; y < to; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const std::size_t i = std::size_t(y) * std::size_t(c.w) + std::size_t(x);
        float sum[kChannels] = {};
        int count = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            const int fy = 2 * y + dy, fx = 2 * x + dx;
            if (fy >= f.h || fx >= f.w) continue;
            const std::size_t j = std::size_t(fy) * std::size_t(f.w) + std::size_t(fx);
            c.hole[i] |= f.hole[j];
            c.bad[i] |= f.bad[j];
            for (int k = 0; k < kChannels; ++k) sum[k] += f.img[kChannels * j + std::size_t(k)];
            ++count;
          }
        }
        for (int k = 0; k < kChannels; ++k)
          c.img[kChannels * i + std::size_t(k)] = sum[k] / float(count);
      }
    }
  });
  return c;
}

// The squared difference of the patch around hole cell p and the known
// patch around q (mirrored left to right with `mirror`), given up once it
// passes `limit`. p's patch is clamped to the window; q's lies inside it
// (q is valid).
float Distance(const TLevel& L, int p, int q, float limit, bool mirror) {
  const int px = p % L.w, py = p / L.w, qx = q % L.w, qy = q / L.w;
  float sum = 0.0f;
  const bool inner = px >= kRadius && py >= kRadius && px < L.w - kRadius &&
                     py < L.h - kRadius;
  for (int dy = -kRadius; dy <= kRadius; ++dy) {
    const int ry = inner ? py + dy : std::clamp(py + dy, 0, L.h - 1);
    const float* a = L.img.data() + kChannels * std::size_t(ry) * std::size_t(L.w);
    const float* b = L.img.data() + kChannels * (std::size_t(qy + dy) * std::size_t(L.w) +
                                         std::size_t(qx - kRadius));
    if (mirror) {
      // The source's columns run the other way: its pixel kRadius - dx
      // from the left faces the target's pixel dx.
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        const float* ap = a + kChannels * std::size_t(std::clamp(px + dx, 0, L.w - 1));
        const float* bp = b + kChannels * std::size_t(kRadius - dx);
        for (int k = 0; k < kChannels; ++k) {
          const float d = ap[k] - bp[k];
          sum += d * d;
        }
      }
    } else if (inner) {
      const float* ar = a + kChannels * std::size_t(px - kRadius);
      for (int k = 0; k < kChannels * kSide; ++k) {
        const float d = ar[k] - b[k];
        sum += d * d;
      }
    } else {
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        const float* ap = a + kChannels * std::size_t(std::clamp(px + dx, 0, L.w - 1));
        const float* bp = b + kChannels * std::size_t(dx + kRadius);
        for (int k = 0; k < kChannels; ++k) {
          const float d = ap[k] - bp[k];
          sum += d * d;
        }
      }
    }
    if (sum > limit) return sum;
  }
  return sum;
}

struct TRefiner {
  const TInput& in;
  int x0 = 0, y0 = 0;  // the window's corner in the picture (engine rows)
  std::vector<TLevel> levels;
  int threads = 1;

  explicit TRefiner(const TInput& input) : in(input) {
    threads = std::clamp(input.threads, 1, 8);
  }

  // A step of dx across the hole is a step of Across(dx) across the
  // source: the other way when the copies are mirrored left to right.
  int Across(int dx) const { return in.mirror ? -dx : dx; }

  // The automaton's donor of the level cell p, as a level cell; -1 when it
  // has none there.
  int StartDonor(const TLevel& L, int p) const {
    if (!in.donorRow || !in.donorCol) return -1;
    const int half = L.scale / 2;
    const int fx = x0 + (p % L.w) * L.scale + half,
              fy = y0 + (p / L.w) * L.scale + half;
    if (fy < 0 || fy >= in.height || fx < 0 || fx >= in.width) return -1;
    if (!in.donorRow[fy] || !in.donorCol[fy]) return -1;
    if (in.states && !(in.states[fy][fx] & in.grownMask)) return -1;
    const int dr = in.donorRow[fy][fx], dc = in.donorCol[fy][fx];
    if (dr < 0 || dc < 0) return -1;
    const int cx = (dc - x0) / L.scale, cy = (dr - y0) / L.scale;
    if (dc < x0 || dr < y0 || cx >= L.w || cy >= L.h) return -1;
    const int q = cy * L.w + cx;
    return L.valid[std::size_t(q)] ? q : -1;
  }

  // The largest distance from a hole pixel to the nearest known one, in
  // pixels (a chamfer distance, 3-4 weights). The nearest known pixel of
  // any hole pixel lies within the hole's box and the ring around it, so
  // only that is looked at.
  static int Depth(const TLevel& L, int bx0, int by0, int bx1, int by1) {
    bx0 = std::max(0, bx0 - 1);
    by0 = std::max(0, by0 - 1);
    bx1 = std::min(L.w, bx1 + 1);
    by1 = std::min(L.h, by1 + 1);
    const int w = bx1 - bx0, h = by1 - by0;
    if (w <= 0 || h <= 0) return 0;
    constexpr int kFar = std::numeric_limits<int>::max() / 4;
    std::vector<int> d(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        d[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
            L.hole[std::size_t(y + by0) * std::size_t(L.w) + std::size_t(x + bx0)] ? kFar : 0;
    auto relax = [&](int x, int y, int dx, int dy, int cost) {
      const int xx = x + dx, yy = y + dy;
      if (xx < 0 || yy < 0 || xx >= w || yy >= h) return;
      int& here = d[std::size_t(y) * std::size_t(w) + std::size_t(x)];
      here = std::min(here, d[std::size_t(yy) * std::size_t(w) + std::size_t(xx)] + cost);
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        relax(x, y, -1, 0, 3);
        relax(x, y, 0, -1, 3);
        relax(x, y, -1, -1, 4);
        relax(x, y, 1, -1, 4);
      }
    int deepest = 0;
    for (int y = h - 1; y >= 0; --y)
      for (int x = w - 1; x >= 0; --x) {
        relax(x, y, 1, 0, 3);
        relax(x, y, 0, 1, 3);
        relax(x, y, 1, 1, 4);
        relax(x, y, -1, 1, 4);
        const int v = d[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        if (v < kFar) deepest = std::max(deepest, v);
      }
    return deepest / 3;
  }

  // The texture features of the known cells of the finest level: the grey
  // level's step to each side (one-sided beside the hole), averaged over
  // the known cells around. Hole cells start at 0 and take the features of
  // what is voted into them.
  static void AddTexture(TLevel& L, int threads) {
    const std::size_t n = L.hole.size();
    const int w = L.w, h = L.h;
    auto grey = [&](std::size_t i) {
      return (L.img[kChannels * i] + L.img[kChannels * i + 1] + L.img[kChannels * i + 2]) *
             (1.0f / 3.0f);
    };
    // Per row: each cell's horizontal step, vertical step and 1, where
    // known, then box sums of those along the row.
    constexpr int r = kTextureRadius;
    std::vector<float> across(3 * n, 0.0f);
    ForRows(h, threads, [&](int from, int to) {
      std::vector<float> cell(3 * std::size_t(w));
      for (int y = from; y < to; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(w);
        std::fill(cell.begin(), cell.end(), 0.0f);
        for (int x = 0; x < w; ++x) {
          const std::size_t i = row + std::size_t(x);
          if (L.hole[i]) continue;
          const float g = grey(i);
          // One-sided where the other side is the hole or outside.
          const bool l = x > 0 && !L.hole[i - 1], r = x + 1 < w && !L.hole[i + 1];
          const bool d = y > 0 && !L.hole[i - std::size_t(w)],
                     u = y + 1 < h && !L.hole[i + std::size_t(w)];
          const float gl = l ? grey(i - 1) : g, gr = r ? grey(i + 1) : g;
          const float gd = d ? grey(i - std::size_t(w)) : g, gu = u ? grey(i + std::size_t(w)) : g;
          cell[3 * std::size_t(x)] = std::abs(gr - gl) / float(l && r ? 2 : 1);
          cell[3 * std::size_t(x) + 1] = std::abs(gu - gd) / float(d && u ? 2 : 1);
          cell[3 * std::size_t(x) + 2] = 1.0f;
        }
        const float* c = cell.data();
        float* o = across.data() + 3 * row;
        float s0 = 0, s1 = 0, s2 = 0;
        for (int x = 0; x < std::min(r, w); ++x) {
          s0 += c[3 * x];
          s1 += c[3 * x + 1];
          s2 += c[3 * x + 2];
        }
        for (int x = 0; x < w; ++x) {
          if (x + r < w) {
            s0 += c[3 * (x + r)];
            s1 += c[3 * (x + r) + 1];
            s2 += c[3 * (x + r) + 2];
          }
          o[3 * x] = s0;
          o[3 * x + 1] = s1;
          o[3 * x + 2] = s2;
          if (x - r >= 0) {
            s0 -= c[3 * (x - r)];
            s1 -= c[3 * (x - r) + 1];
            s2 -= c[3 * (x - r) + 2];
          }
        }
      }
    });
    // Down the columns: running sums, the columns split between threads,
    // each summed in the same order.
    constexpr int kColumns = 256;
    ForBands((w + kColumns - 1) / kColumns, threads, [&](int b) {
      const int cx0 = b * kColumns, cx1 = std::min(w, (b + 1) * kColumns);
      const std::size_t k0 = 3 * std::size_t(cx0), k1 = 3 * std::size_t(cx1);
      std::vector<float> sum(k1 - k0, 0.0f);
      auto addRow = [&](int y, float sign) {
        const float* a = across.data() + 3 * std::size_t(y) * std::size_t(w);
        for (std::size_t k = k0; k < k1; ++k) sum[k - k0] += sign * a[k];
      };
      for (int y = 0; y < std::min(r, h); ++y) addRow(y, 1.0f);
      for (int y = 0; y < h; ++y) {
        if (y + r < h) addRow(y + r, 1.0f);
        const std::size_t row = std::size_t(y) * std::size_t(w);
        for (int x = cx0; x < cx1; ++x) {
          const std::size_t i = row + std::size_t(x);
          const float* at = sum.data() + 3 * std::size_t(x - cx0);
          if (L.hole[i] || at[2] < 0.5f) continue;
          const float scale = kTextureWeight / at[2];
          L.img[kChannels * i + 3] = scale * at[0];
          L.img[kChannels * i + 4] = scale * at[1];
        }
        if (y - r >= 0) addRow(y - r, -1.0f);
      }
    });
  }

  bool Build() {
    const TRect& r = in.region;
    const int side = std::max(r.Width(), r.Height());
    // Half the hole's size around it: enough context to continue what
    // meets the hole, and the cost follows the hole, not the picture.
    const int margin = std::max(side / 2, 4 * kSide);
    x0 = std::max(0, r.left - margin);
    y0 = std::max(0, r.top - margin);
    const int x1 = std::min(in.width, r.right + margin),
              y1 = std::min(in.height, r.bottom + margin);
    TLevel base;
    base.w = x1 - x0;
    base.h = y1 - y0;
    const std::size_t n = std::size_t(base.w) * std::size_t(base.h);
    base.img.assign(kChannels * n, 0.0f);
    base.hole.assign(n, 0);
    base.bad.assign(n, 0);
    ForRows(base.h, threads, [&](int from, int to) {
      for (int y = from; y < to; ++y) {
        const std::uint8_t* px = in.picture[y0 + y] + 3 * std::size_t(x0);
        const std::uint8_t* sel = in.selection[y0 + y] + x0;
        const std::uint8_t* ex = in.excluded ? in.excluded[y0 + y] + x0 : nullptr;
        for (int x = 0; x < base.w; ++x) {
          const std::size_t i = std::size_t(y) * std::size_t(base.w) + std::size_t(x);
          const int gy = y0 + y, gx = x0 + x;
          // Selected pixels outside the region are left alone, and count as
          // unknown (they may still hold what was removed).
          const bool inRegion = gy >= r.top && gy < r.bottom && gx >= r.left &&
                                gx < r.right;
          base.hole[i] = sel[x] != 0 && inRegion;
          base.bad[i] = sel[x] != 0 || (ex && ex[x]);
          // What is selected is unknown: its pixels (the object to remove)
          // are never read, so the fill cannot depend on them.
          if (sel[x] == 0)
            for (int k = 0; k < 3; ++k) base.img[kChannels * i + std::size_t(k)] = px[3 * x + k];
        }
      }
    });
    AddTexture(base, threads);
    base.FindValid(threads);
    if (base.valids.empty() || base.holes.empty()) return false;
    // The hole's thickness (twice the farthest any of its pixels lies from
    // the rim) sets how coarse the first level is: a long thin stroke needs
    // no coarse layout, a wide blob does.
    const int thickness = 2 * Depth(base, r.left - x0, r.top - y0, r.right - x0, r.bottom - y0);
    levels.push_back(std::move(base));
    while (std::max(levels.back().w, levels.back().h) > 4 * kSide &&
           thickness / levels.back().scale > kCoarseSide) {
      TLevel next = Reduce(levels.back(), threads);
      next.FindValid(threads);
      if (next.valids.size() < 16) break;
      levels.push_back(std::move(next));
    }
    return true;
  }

  // The coarsest hole filled from its rim inwards, ring by ring, each cell
  // the mean of its known or filled neighbours, then smoothed.
  static void SmoothStart(TLevel& L) {
    std::vector<std::uint8_t> done(L.hole.size());
    for (std::size_t i = 0; i < done.size(); ++i) done[i] = !L.hole[i];
    std::vector<std::int32_t> left = L.holes, ring;
    std::vector<float> colours;
    while (!left.empty()) {
      ring.clear();
      colours.clear();
      std::size_t kept = 0;
      for (const std::int32_t p : left) {
        const int x = p % L.w, y = p / L.w;
        float sum[kChannels] = {};
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if ((!dx && !dy) || xx < 0 || yy < 0 || xx >= L.w || yy >= L.h) continue;
            const std::size_t j = std::size_t(yy) * std::size_t(L.w) + std::size_t(xx);
            if (!done[j]) continue;
            for (int k = 0; k < kChannels; ++k) sum[k] += L.img[kChannels * j + std::size_t(k)];
            ++count;
          }
        if (count == 0) {
          left[kept++] = p;
          continue;
        }
        ring.push_back(p);
        for (int k = 0; k < kChannels; ++k) colours.push_back(sum[k] / float(count));
      }
      left.resize(kept);
      if (ring.empty()) break;  // a hole with nothing known around it
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const std::size_t p = std::size_t(ring[i]);
        done[p] = 1;
        for (int k = 0; k < kChannels; ++k)
          L.img[kChannels * p + std::size_t(k)] = colours[kChannels * i + std::size_t(k)];
      }
    }
    for (int pass = 0; pass < 20; ++pass) {
      for (const std::int32_t p : L.holes) {
        const int x = p % L.w, y = p / L.w;
        float sum[kChannels] = {};
        int count = 0;
        for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= L.w || yy >= L.h) continue;
          const std::size_t j = std::size_t(yy) * std::size_t(L.w) + std::size_t(xx);
          for (int k = 0; k < kChannels; ++k) sum[k] += L.img[kChannels * j + std::size_t(k)];
          ++count;
        }
        for (int k = 0; k < kChannels; ++k)
          L.img[kChannels * std::size_t(p) + std::size_t(k)] = sum[k] / float(count);
      }
    }
  }

  // One PatchMatch pass over the field of level `li`, the picture of the
  // level held fixed.
  void Search(int li, int step, bool wide) {
    TLevel& L = levels[std::size_t(li)];
    const bool forward = step % 2 == 0;
    // Band borders move by half a band every other step, so a good match
    // crosses them in the next pass.
    const int shift = (step / 2) % 2 ? kBandRows / 2 : 0;
    const int bands = (L.h + shift + kBandRows - 1) / kBandRows;
    const int maxRadius = wide ? std::max(L.w, L.h) : kFineSearch;
    ForBands(bands, threads, [&](int b) {
      const int rowFrom = std::max(0, b * kBandRows - shift),
                rowTo = std::min(L.h, (b + 1) * kBandRows - shift);
      if (rowFrom >= rowTo) return;
      TRandom random(Mix(Mix(in.randomSeed, std::uint64_t(li) << 32 | std::uint64_t(step)),
                         std::uint64_t(b)));
      auto test = [&](int p, int q) {
        if (q < 0 || q >= L.w * L.h || !L.valid[std::size_t(q)] ||
            q == L.nnf[std::size_t(p)])
          return;
        const float d = Distance(L, p, q, L.dist[std::size_t(p)], in.mirror);
        if (d < L.dist[std::size_t(p)]) {
          L.dist[std::size_t(p)] = d;
          L.nnf[std::size_t(p)] = q;
        }
      };
      const int dir = forward ? 1 : -1;
      for (int y = forward ? rowFrom : rowTo - 1; y >= rowFrom && y < rowTo; y += dir) {
        for (int x = forward ? 0 : L.w - 1; x >= 0 && x < L.w; x += dir) {
          const int p = y * L.w + x;
          if (!L.hole[std::size_t(p)]) continue;
          // Neighbours already visited in this band pass their match on,
          // moved by the step between them.
          const int nx = x - dir, ny = y - dir;
          if (nx >= 0 && nx < L.w && L.hole[std::size_t(y * L.w + nx)]) {
            const int q = L.nnf[std::size_t(y * L.w + nx)];
            const int qx = q % L.w + Across(dir);
            if (qx >= 0 && qx < L.w) test(p, q + Across(dir));
          }
          if (ny >= rowFrom && ny < rowTo && L.hole[std::size_t(ny * L.w + x)]) {
            const int q = L.nnf[std::size_t(ny * L.w + x)];
            test(p, q + dir * L.w);
          }
          test(p, StartDonor(L, p));
          const int best = L.nnf[std::size_t(p)];
          const int bx = best % L.w, by = best / L.w;
          for (int radius = maxRadius; radius >= 1; radius /= 2) {
            const int qx = bx + random.Around(radius), qy = by + random.Around(radius);
            if (qx < 0 || qy < 0 || qx >= L.w || qy >= L.h) continue;
            test(p, qy * L.w + qx);
          }
        }
      }
    });
  }

  // Every hole cell takes the weighted mean of the patches that cover it;
  // with `best`, the single vote of the best-fitting one, and its donor is
  // recorded.
  void Vote(TLevel& L, bool best, std::vector<std::int32_t>* donors) {
    std::vector<float> weight(L.hole.size(), 0.0f);
    {
      std::vector<float> d;
      d.reserve(L.holes.size());
      for (const std::int32_t p : L.holes) d.push_back(L.dist[std::size_t(p)]);
      const std::size_t at = d.size() * 3 / 4;
      std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(at), d.end());
      const float sigma2 = std::max(d[at], 1.0f);
      for (const std::int32_t p : L.holes)
        weight[std::size_t(p)] = std::exp(-L.dist[std::size_t(p)] / (2.0f * sigma2));
    }
    std::vector<float> out(kChannels * L.holes.size());
    if (donors) donors->assign(L.holes.size(), -1);
    const int count = int(L.holes.size());
    const int chunks = (count + 4095) / 4096;
    ForBands(chunks, threads, [&](int chunk) {
      for (int i = chunk * 4096; i < std::min(count, (chunk + 1) * 4096); ++i) {
        const int p = L.holes[std::size_t(i)];
        const int x = p % L.w, y = p / L.w;
        float sum[kChannels] = {}, total = 0.0f;
        float bestDist = kInf;
        int bestSource = -1;
        for (int dy = -kRadius; dy <= kRadius; ++dy) {
          const int yy = y + dy;
          if (yy < 0 || yy >= L.h) continue;
          for (int dx = -kRadius; dx <= kRadius; ++dx) {
            const int xx = x + dx;
            if (xx < 0 || xx >= L.w) continue;
            const int n = yy * L.w + xx;
            if (!L.hole[std::size_t(n)]) continue;
            // The patch around n covers p at offset (-dx, -dy) from its
            // centre; its source's pixel at that offset (mirrored: at
            // (dx, -dy)) is the vote.
            const int s = L.nnf[std::size_t(n)] - dy * L.w - Across(dx);
            if (best) {
              if (L.dist[std::size_t(n)] < bestDist) {
                bestDist = L.dist[std::size_t(n)];
                bestSource = s;
              }
              continue;
            }
            const float wt = weight[std::size_t(n)];
            const float* v = L.img.data() + kChannels * std::size_t(s);
            for (int k = 0; k < kChannels; ++k) sum[k] += wt * v[k];
            total += wt;
          }
        }
        float* o = out.data() + kChannels * std::size_t(i);
        if (best) {
          for (int k = 0; k < kChannels; ++k)
            o[k] = L.img[kChannels * std::size_t(bestSource) + std::size_t(k)];
          (*donors)[std::size_t(i)] = bestSource;
        } else if (total > 0.0f) {
          for (int k = 0; k < kChannels; ++k) o[k] = sum[k] / total;
        } else {
          for (int k = 0; k < kChannels; ++k) o[k] = L.img[kChannels * std::size_t(p) + std::size_t(k)];
        }
      }
    });
    for (std::size_t i = 0; i < L.holes.size(); ++i)
      for (int k = 0; k < kChannels; ++k)
        L.img[kChannels * std::size_t(L.holes[i]) + std::size_t(k)] = out[kChannels * i + std::size_t(k)];
  }

  void Rescore(TLevel& L) {
    const int count = int(L.holes.size());
    const int chunks = (count + 4095) / 4096;
    ForBands(chunks, threads, [&](int chunk) {
      for (int i = chunk * 4096; i < std::min(count, (chunk + 1) * 4096); ++i) {
        const int p = L.holes[std::size_t(i)];
        L.dist[std::size_t(p)] = Distance(L, p, L.nnf[std::size_t(p)], kInf, in.mirror);
      }
    });
  }

  // The coarsest field: the automaton's donor where it is a valid source,
  // else a draw; the search then improves it.
  // The coarsest level filled from its rim inwards, ring by ring (an onion
  // peel): each cell takes the centre of the known patch that best matches
  // what around it is known or already filled, so structure meeting the
  // hole is continued into it from its own side, and the field starts
  // there.
  void PeelStart(TLevel& L) {
    L.nnf.assign(L.hole.size(), -1);
    L.dist.assign(L.hole.size(), kInf);
    std::vector<std::uint8_t> done(L.hole.size());
    for (std::size_t i = 0; i < done.size(); ++i) done[i] = !L.hole[i];
    TRandom random(Mix(in.randomSeed, 0x0510EEull));
    // The mean squared difference over the cells of p's patch that are
    // known or filled.
    auto masked = [&](int p, int q) {
      const int px = p % L.w, py = p / L.w, qx = q % L.w, qy = q / L.w;
      float sum = 0.0f;
      int count = 0;
      for (int dy = -kRadius; dy <= kRadius; ++dy) {
        const int y = py + dy;
        if (y < 0 || y >= L.h) continue;
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
          const int x = px + dx;
          if (x < 0 || x >= L.w) continue;
          const std::size_t a = std::size_t(y) * std::size_t(L.w) + std::size_t(x);
          if (!done[a]) continue;
          const std::size_t b =
              std::size_t(qy + dy) * std::size_t(L.w) + std::size_t(qx + Across(dx));
          for (int k = 0; k < kChannels; ++k) {
            const float d = L.img[kChannels * a + std::size_t(k)] -
                            L.img[kChannels * b + std::size_t(k)];
            sum += d * d;
          }
          ++count;
        }
      }
      return count ? sum / float(count) : kInf;
    };
    std::vector<std::int32_t> left = L.holes, ring;
    while (!left.empty()) {
      ring.clear();
      std::size_t kept = 0;
      for (const std::int32_t p : left) {
        const int x = p % L.w, y = p / L.w;
        bool touches = false;
        for (int dy = -1; dy <= 1 && !touches; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= L.w || yy >= L.h) continue;
            if (done[std::size_t(yy) * std::size_t(L.w) + std::size_t(xx)]) {
              touches = true;
              break;
            }
          }
        if (touches)
          ring.push_back(p);
        else
          left[kept++] = p;
      }
      left.resize(kept);
      if (ring.empty()) {
        // Nothing known around what is left: it takes draws.
        ring.swap(left);
        left.clear();
      }
      for (const std::int32_t p : ring) {
        const int x = p % L.w, y = p / L.w;
        int best = -1;
        float bestCost = kInf;
        auto consider = [&](int q) {
          if (q < 0 || q >= L.w * L.h || !L.valid[std::size_t(q)]) return;
          const float c = masked(p, q);
          if (c < bestCost) {
            bestCost = c;
            best = q;
          }
        };
        // Filled neighbours pass their match on, moved by the step.
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if ((!dx && !dy) || xx < 0 || yy < 0 || xx >= L.w || yy >= L.h) continue;
            const std::size_t n = std::size_t(yy) * std::size_t(L.w) + std::size_t(xx);
            if (!L.hole[n] || L.nnf[n] < 0) continue;
            const int qx = L.nnf[n] % L.w - Across(dx), qy = L.nnf[n] / L.w - dy;
            if (qx >= 0 && qy >= 0 && qx < L.w && qy < L.h) consider(qy * L.w + qx);
          }
        consider(StartDonor(L, p));
        for (int k = 0; k < kPeelDraws; ++k)
          consider(L.valids[random.Next() % L.valids.size()]);
        // And around the best so far, in shrinking windows.
        for (int radius = std::max(L.w, L.h) / 4; radius >= 1 && best >= 0; radius /= 2) {
          const int qx = best % L.w + random.Around(radius),
                    qy = best / L.w + random.Around(radius);
          if (qx >= 0 && qy >= 0 && qx < L.w && qy < L.h) consider(qy * L.w + qx);
        }
        if (best < 0) best = L.valids[random.Next() % L.valids.size()];
        L.nnf[std::size_t(p)] = best;
        for (int k = 0; k < kChannels; ++k)
          L.img[kChannels * std::size_t(p) + std::size_t(k)] =
              L.img[kChannels * std::size_t(best) + std::size_t(k)];
      }
      for (const std::int32_t p : ring) done[std::size_t(p)] = 1;
    }
    Rescore(L);
  }

  void StartField(TLevel& L) {
    L.nnf.assign(L.hole.size(), -1);
    L.dist.assign(L.hole.size(), kInf);
    TRandom random(Mix(in.randomSeed, 0xC0A25Eull));
    for (const std::int32_t p : L.holes) {
      int q = StartDonor(L, p);
      if (q < 0) q = L.valids[random.Next() % L.valids.size()];
      L.nnf[std::size_t(p)] = q;
    }
    Rescore(L);
  }

  // The field of the finer level `to` from the coarser one above it.
  void Upsample(const TLevel& c, TLevel& f) {
    f.nnf.assign(f.hole.size(), -1);
    f.dist.assign(f.hole.size(), kInf);
    TRandom random(Mix(in.randomSeed, std::uint64_t(f.scale) << 20 | 0xF1E1Dull));
    for (const std::int32_t p : f.holes) {
      const int x = p % f.w, y = p / f.w;
      const int parent = (y / 2) * c.w + x / 2;
      const int cq = c.nnf[std::size_t(parent)];
      const int qx = (cq % c.w) * 2 + (in.mirror ? 1 - x % 2 : x % 2),
                qy = (cq / c.w) * 2 + y % 2;
      int q = -1;
      if (qx < f.w && qy < f.h && f.valid[std::size_t(qy * f.w + qx)]) q = qy * f.w + qx;
      if (q < 0) q = StartDonor(f, p);
      if (q < 0) q = f.valids[random.Next() % f.valids.size()];
      f.nnf[std::size_t(p)] = q;
      for (int k = 0; k < kChannels; ++k)
        f.img[kChannels * std::size_t(p) + std::size_t(k)] =
            c.img[kChannels * std::size_t(parent) + std::size_t(k)];
    }
    Rescore(f);
  }

  // Box means of radius r of the first three of `channels` floats a cell,
  // over the cells where `use` is set, inside the rectangle [x0, x1) x
  // [y0, y1) of a w-wide grid; 3 floats a cell out (0 where no used cell is
  // near). Running sums, a pass along the rows and one down the columns.
  static std::vector<float> BoxMean(const std::vector<float>& v, int channels,
                                    const std::vector<std::uint8_t>& use, int w,
                                    int x0, int y0, int x1, int y1, int r, int threads) {
    const int bw = x1 - x0, bh = y1 - y0;
    std::vector<float> rows(4 * std::size_t(bw) * std::size_t(bh), 0.0f);
    ForRows(bh, threads, [&](int from, int to) {
      for (int y = from; y < to; ++y) {
        float sum[4] = {};
        auto add = [&](int x, float sign) {
          if (x < 0 || x >= bw) return;
          const std::size_t i = std::size_t(y + y0) * std::size_t(w) + std::size_t(x + x0);
          if (!use[i]) return;
          for (int k = 0; k < 3; ++k) sum[k] += sign * v[std::size_t(channels) * i + std::size_t(k)];
          sum[3] += sign;
        };
        for (int x = -r; x < r; ++x) add(x, 1.0f);
        for (int x = 0; x < bw; ++x) {
          add(x + r, 1.0f);
          float* o = rows.data() + 4 * (std::size_t(y) * std::size_t(bw) + std::size_t(x));
          for (int k = 0; k < 4; ++k) o[k] = sum[k];
          add(x - r, -1.0f);
        }
      }
    });
    // Down the columns: each column's running sum in the same order, the
    // columns taken in blocks a row at a time.
    std::vector<float> out(3 * std::size_t(bw) * std::size_t(bh), 0.0f);
    constexpr int kColumns = 256;
    ForBands((bw + kColumns - 1) / kColumns, threads, [&](int b) {
      const int cx0 = b * kColumns, cx1 = std::min(bw, (b + 1) * kColumns);
      std::vector<float> sum(4 * std::size_t(cx1 - cx0), 0.0f);
      auto add = [&](int y, float sign) {
        if (y < 0 || y >= bh) return;
        const float* in = rows.data() + 4 * (std::size_t(y) * std::size_t(bw) + std::size_t(cx0));
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += sign * in[k];
      };
      for (int y = -r; y < r; ++y) add(y, 1.0f);
      for (int y = 0; y < bh; ++y) {
        add(y + r, 1.0f);
        for (int x = cx0; x < cx1; ++x) {
          const float* at = sum.data() + 4 * std::size_t(x - cx0);
          if (at[3] > 0.5f)
            for (int k = 0; k < 3; ++k)
              out[3 * (std::size_t(y) * std::size_t(bw) + std::size_t(x)) + std::size_t(k)] =
                  at[k] / at[3];
        }
        add(y - r, -1.0f);
      }
    });
    return out;
  }

  // Which hole pixels of the finest level are remade: those the automaton
  // left without a donor, and those where its fill's broad colours stray
  // from the coherent fill's (a piece that does not belong there), widened
  // a little so that the remade part takes the piece's edge too. Where the
  // two agree, the grown fill keeps its grain and its period.
  std::vector<std::uint8_t> Remade(const TLevel& L) const {
    std::vector<std::uint8_t> remake(L.hole.size(), 0);
    if (!in.fill || !in.donorRow || !in.donorCol) {
      for (const std::int32_t p : L.holes) remake[std::size_t(p)] = 1;
      return remake;
    }
    std::vector<float> grown(3 * L.hole.size(), 0.0f);
    std::vector<std::uint8_t> has(L.hole.size(), 0);
    for (const std::int32_t p : L.holes) {
      const int gy = y0 + p / L.w, gx = x0 + p % L.w;
      if (!in.donorRow[gy] || !in.donorCol[gy] || in.donorRow[gy][gx] < 0 ||
          in.donorCol[gy][gx] < 0 || (in.states && !(in.states[gy][gx] & in.grownMask))) {
        remake[std::size_t(p)] = 1;
        continue;
      }
      has[std::size_t(p)] = 1;
      for (int k = 0; k < 3; ++k)
        grown[3 * std::size_t(p) + std::size_t(k)] = in.fill[gy][3 * gx + k];
    }
    constexpr int kBroad = 6;
    // Only the holes' box (and its rim) is looked at.
    int bx0 = L.w, by0 = L.h, bx1 = 0, by1 = 0;
    for (const std::int32_t p : L.holes) {
      bx0 = std::min(bx0, p % L.w);
      bx1 = std::max(bx1, p % L.w + 1);
      by0 = std::min(by0, p / L.w);
      by1 = std::max(by1, p / L.w + 1);
    }
    bx0 = std::max(0, bx0 - kBroad);
    by0 = std::max(0, by0 - kBroad);
    bx1 = std::min(L.w, bx1 + kBroad);
    by1 = std::min(L.h, by1 + kBroad);
    const int bw = bx1 - bx0;
    const std::vector<float> a = BoxMean(grown, 3, has, L.w, bx0, by0, bx1, by1, kBroad, threads);
    const std::vector<float> g = BoxMean(L.img, kChannels, has, L.w, bx0, by0, bx1, by1, kBroad, threads);
    auto boxed = [&](int p) {
      return 3 * (std::size_t(p / L.w - by0) * std::size_t(bw) + std::size_t(p % L.w - bx0));
    };
    // Small strong detail where the coherent fill is smooth (a strut or a
    // cable's end in open sky) is foreign too, though it moves the broad
    // means little.
    const std::vector<float> af = BoxMean(grown, 3, has, L.w, bx0, by0, bx1, by1, 1, threads);
    const std::vector<float> gf = BoxMean(L.img, kChannels, has, L.w, bx0, by0, bx1, by1, 1, threads);
    std::vector<std::uint8_t> foreign(L.hole.size(), 0);
    for (const std::int32_t p : L.holes) {
      if (!has[std::size_t(p)]) continue;
      float broad = 0.0f, fine = 0.0f;
      for (int k = 0; k < 3; ++k) {
        broad = std::max(broad, std::abs(a[boxed(p) + std::size_t(k)] -
                                         g[boxed(p) + std::size_t(k)]));
        fine = std::max(fine, std::abs(af[boxed(p) + std::size_t(k)] -
                                       gf[boxed(p) + std::size_t(k)]));
      }
      const float* cell = L.img.data() + kChannels * std::size_t(p);
      const bool smooth = cell[3] + cell[4] < kSmoothSteps * kTextureWeight;
      foreign[std::size_t(p)] = broad > kKeepTolerance || (smooth && fine > kDetailTolerance);
    }
    constexpr int kWiden = 2;
    for (const std::int32_t p : L.holes) {
      if (remake[std::size_t(p)]) continue;
      const int x = p % L.w, y = p / L.w;
      for (int dy = -kWiden; dy <= kWiden && !remake[std::size_t(p)]; ++dy)
        for (int dx = -kWiden; dx <= kWiden; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= L.w || yy >= L.h) continue;
          if (foreign[std::size_t(yy) * std::size_t(L.w) + std::size_t(xx)]) {
            remake[std::size_t(p)] = 1;
            break;
          }
        }
    }
    return remake;
  }

  std::vector<TDonor> Run() {
    if (!Build()) return {};
    const int top = int(levels.size()) - 1;
    // A thin hole (a stroke, a spot: no coarser level) is filled from its
    // sides, each continuing what meets it; a wide one starts smooth, so
    // that no distinctive piece of its rim (an eye, a spire) is copied in
    // before the levels have weighed all its sides.
    if (levels.size() == 1) {
      PeelStart(levels.back());
    } else {
      SmoothStart(levels.back());
      StartField(levels.back());
    }
   
    std::vector<std::int32_t> donors;
    for (int li = top; li >= 0; --li) {
      TLevel& L = levels[std::size_t(li)];
      if (li < top) Upsample(levels[std::size_t(li + 1)], L);
      const int steps = li == top ? kCoarseSteps : li == 0 ? kFinestSteps : kMiddleSteps;
      for (int step = 0; step < steps; ++step) {
        Search(li, step, li == top);
        const bool last = li == 0 && step == steps - 1;
        Vote(L, last, last ? &donors : nullptr);
        if (!last) Rescore(L);
      }
    }
    const TLevel& L = levels.front();
    const std::vector<std::uint8_t> remake = Remade(L);
    std::vector<TDonor> out;
    out.reserve(L.holes.size());
    for (std::size_t i = 0; i < L.holes.size(); ++i) {
      const int p = L.holes[i], s = donors[i];
      if (s < 0 || !remake[std::size_t(p)]) continue;
      out.push_back({y0 + p / L.w, x0 + p % L.w, y0 + s / L.w, x0 + s % L.w});
    }
    return out;
  }
};

}  // namespace

std::vector<TDonor> Refine(const TInput& in) {
  if (in.width <= 0 || in.height <= 0 || !in.picture || !in.selection ||
      in.region.IsEmpty())
    return {};
  TRefiner refiner(in);
  return refiner.Run();
}

}  // namespace coherence
