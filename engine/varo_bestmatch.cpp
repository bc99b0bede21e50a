// Best-match seeding and the steps that complete its fill: the sites come
// from a search for the copies that fit the hole (bestmatch.cpp) and are
// bound like hand-placed ones; growth and post-processing stay as they are.

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bestmatch.h"
#include "coherence.h"
#include "seams.h"
#include "varo.h"
#include "varo_loops.h"

bool TVaro::SeedBestMatch(bool mirror) {
  if (!maskSurface) throw TEngineError("the region has not been set up");
  bestmatch::TInput in;
  in.width = width;
  in.height = height;
  in.pixels = srcSurface->rows3x8.get();
  in.selection = maskSurface->rows1x8.get();
  // Areas marked not to copy from are searched as if they were selected:
  // unknown, so no copy is taken from them. Rows without a mark are the
  // selection's own.
  std::vector<const std::uint8_t*> searchRows;
  std::vector<std::vector<std::uint8_t>> markedRows;
  if (exclusionSurface) {
    searchRows.assign(maskSurface->rows1x8.get(),
                      maskSurface->rows1x8.get() + height);
    for (int r = 0; r < height; ++r) {
      const std::uint8_t* ex = exclusionSurface->rows1x8[r];
      if (std::none_of(ex, ex + width, [](std::uint8_t v) { return v != 0; }))
        continue;
      std::vector<std::uint8_t> row(searchRows[std::size_t(r)],
                                    searchRows[std::size_t(r)] + width);
      for (int c = 0; c < width; ++c)
        if (ex[c]) row[std::size_t(c)] = 255;
      markedRows.push_back(std::move(row));
      searchRows[std::size_t(r)] = markedRows.back().data();
    }
    in.selection = searchRows.data();
  }
  in.states = stateSurface->rows1x8.get();
  in.placeableMask = CellToFill;
  in.region = rcWork;
  in.mirror = mirror;
  // The search's own fixed seed: the same picture and selection always give
  // the same sites, whatever the clock, so sites printed by one run are
  // those another run would choose.
  in.randomSeed = 0x5EEDu ^ std::uint32_t(rcWork.left + originCol) * 73856093u ^
                  std::uint32_t(rcWork.top + originRow) * 19349663u ^
                  std::uint32_t(rcWork.right + originCol) * 83492791u ^
                  std::uint32_t(rcWork.bottom + originRow);
  const bestmatch::TSites sites = bestmatch::FindSites(in);
  if (sites.targets.empty()) return false;

  ReleaseSites();
  siteCount = std::int32_t(sites.targets.size());
  // (BindSites below also rejects any source on a marked area.)
  const std::size_t n = sites.targets.size();
  targetSites = std::make_unique<SiteRecord[]>(n);
  sourceSites = std::make_unique<SiteRecord[]>(n);
  siteVotes = std::make_unique<std::int32_t[]>(n);
  for (std::size_t i = 0; i < n; ++i) {
    SiteRecord& t = targetSites[i];
    t.col = sites.targets[i].col;
    t.row = sites.targets[i].row;
    t.pairCol = sites.sources[i].col;
    t.pairRow = sites.sources[i].row;
    // An onion peel of hand-moved best-match sites walks upwards.
    t.pullDir = 1;
    t.pushDir = 0;
    sourceSites[i].col = sites.sources[i].col;
    sourceSites[i].row = sites.sources[i].row;
  }
  adjustedPull = 0;
  bestMatchSpacing = sites.spacing;
  BindSites(true);
  CoverRegionInCommitWindow();
  return true;
}

void TVaro::CoverRegionInCommitWindow() {
  // The commit window is built around the sources, for sites pushed just
  // past the rim. A best-match source can lie further from its target than
  // the region is wide, and a cell grown outside the window never becomes
  // live; and a window around far sources would make every run's first
  // commit copy much of the picture. Growth writes only inside the region,
  // and donors are looked up in the next state image, so the region's
  // sweep window is all the commit needs.
  rcActive.left = std::max(0, rcWork.left - 1);
  rcActive.top = std::max(0, rcWork.top - 1);
  rcActive.right = std::min(width, rcWork.right + 1);
  rcActive.bottom = std::min(height, rcWork.bottom + 1);
}

int TVaro::RepaintRegrownTargets() {
  int painted = 0;
  for (int i = 0; i < siteCount && targetSites; ++i) {
    const SiteRecord& t = targetSites[std::size_t(i)];
    if (!t.active || !dstSurface->Contains(t.row, t.col)) continue;
    const int dr = planeSrcRow[t.row][t.col], dc = planeSrcCol[t.row][t.col];
    if ((dr == t.pairRow && dc == t.pairCol) || !srcSurface->Contains(dr, dc))
      continue;
    TVaroLoops::WriteGrownPixel(*this, t.row, t.col,
                                srcSurface->rows3x8[dr] + 3 * dc);
    ++painted;
  }
  return painted;
}

int TVaro::CountLeftToFill() const {
  int left = 0;
  for (int r = rcWork.top; r < rcWork.bottom; ++r)
    for (int c = rcWork.left; c < rcWork.right; ++c)
      left += stateSurface->rows1x8[r][c] == CellToFill;
  return left;
}

int TVaro::FillRemaining() {
  // Ring by ring from the outside: each cell still to fill takes the mean
  // of the filled and known pixels around it. Only what growth and Fill
  // holes could not reach (cells with a single filled neighbour, or no
  // usable donor) is left to this.
  std::vector<std::pair<int, int>> ring;
  std::vector<std::array<std::uint8_t, 3>> colours;
  // The cells still to fill, found once; each ring looks at them only.
  std::vector<std::pair<int, int>> left;
  for (int r = rcWork.top; r < rcWork.bottom; ++r)
    for (int c = rcWork.left; c < rcWork.right; ++c)
      if (stateSurface->rows1x8[r][c] == CellToFill) left.push_back({r, c});
  int filled = 0;
  for (;;) {
    ring.clear();
    colours.clear();
    std::size_t kept = 0;
    for (const auto& [r, c] : left) {
      float sum[3] = {0, 0, 0};
      int n = 0;
      for (int d = 0; d < 8; ++d) {
        const int r2 = r + kDirRow[d], c2 = c + kDirCol[d];
        if (r2 < 0 || r2 >= height || c2 < 0 || c2 >= width) continue;
        const std::uint8_t s = stateSurface->rows1x8[r2][c2];
        // A cell of the feather band that nothing grew keeps the picture's
        // own pixel, outside what the user selected: it counts as known.
        // Else a part of the hole that no site reached, ringed by such
        // cells, would keep the removed object.
        const bool known = (maskSurface->rows1x8[r2][c2] == 0 || s == CellFeather) &&
                           !Excluded(r2, c2);
        if (s != CellLive && !known) continue;
        const std::uint8_t* px = dstSurface->rows3x8[r2] + 3 * c2;
        sum[0] += px[0];
        sum[1] += px[1];
        sum[2] += px[2];
        ++n;
      }
      if (n == 0) {
        left[kept++] = {r, c};
        continue;
      }
      ring.push_back({r, c});
      colours.push_back({std::uint8_t(sum[0] / float(n) + 0.5f),
                         std::uint8_t(sum[1] / float(n) + 0.5f),
                         std::uint8_t(sum[2] / float(n) + 0.5f)});
    }
    left.resize(kept);
    if (ring.empty()) return filled;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto [r, c] = ring[i];
      std::uint8_t* dst = dstSurface->rows3x8[r] + 3 * c;
      std::uint8_t* src = srcSurface->rows3x8[r] + 3 * c;
      for (int k = 0; k < 3; ++k) dst[k] = src[k] = colours[i][std::size_t(k)];
      stateSurface->rows1x8[r][c] = CellLive;
      stateNextSurface->rows1x8[r][c] = CellLive;
      planeSrcCol[r][c] = kNoDonor;
      planeSrcRow[r][c] = kNoDonor;
    }
    filled += int(ring.size());
  }
}

namespace {

// Row tables of the donor planes over the region (null elsewhere), as the
// seam placement and the joining of pieces read them.
struct TDonorRows {
  std::vector<const std::int32_t*> rows, cols;
  explicit TDonorRows(const TVaro& e)
      : rows(std::size_t(e.height), nullptr),
        cols(std::size_t(e.height), nullptr) {
    for (int r = std::max(0, e.rcWork.top); r < std::min(e.height, e.rcWork.bottom);
         ++r) {
      rows[std::size_t(r)] = e.planeSrcRow[r];
      cols[std::size_t(r)] = e.planeSrcCol[r];
    }
  }
};

}  // namespace

int TVaro::CorrectBestMatchRim(bool mirror) {
  const TDonorRows donors(*this);
  bestmatch::TBlendInput in;
  in.width = width;
  in.height = height;
  in.picture = srcSurface->rows3x8.get();
  in.fill = dstSurface->rows3x8.get();
  in.selection = maskSurface->rows1x8.get();
  in.excluded = exclusionSurface ? exclusionSurface->rows1x8.get() : nullptr;
  in.donorRow = donors.rows.data();
  in.donorCol = donors.cols.data();
  in.states = stateSurface->rows1x8.get();
  in.region = rcWork;
  in.mirror = mirror;
  bestmatch::JoinPieces(in);
  return bestmatch::CorrectRim(in);
}

int TVaro::RefineBestMatchFill(bool mirror) {
  const TDonorRows donors(*this);
  coherence::TInput in;
  in.width = width;
  in.height = height;
  in.picture = srcSurface->rows3x8.get();
  in.selection = maskSurface->rows1x8.get();
  in.excluded = exclusionSurface ? exclusionSurface->rows1x8.get() : nullptr;
  in.donorRow = donors.rows.data();
  in.donorCol = donors.cols.data();
  in.fill = dstSurface->rows3x8.get();
  in.states = stateSurface->rows1x8.get();
  in.grownMask = CellLive;
  // The feather band may reach past the region by its radius, and growth
  // filled it there too: the refinement covers every selected pixel.
  if (selectedBox_.IsEmpty()) return 0;
  in.region = selectedBox_;
  in.randomSeed = 0xC0DEu ^ std::uint32_t(rcWork.left + originCol) * 73856093u ^
                  std::uint32_t(rcWork.top + originRow) * 19349663u;
  in.mirror = mirror;
  in.threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  refined_ = coherence::Refine(in);
  // The colours are taken now: post-processing writes the fill into the
  // source picture, and a pixel of the feather band blends the fill with
  // the picture's own pixel, which must be the one that was there.
  refinedColours_.clear();
  refinedColours_.reserve(refined_.size());
  for (const coherence::TDonor& d : refined_) {
    const std::uint8_t* donor = srcSurface->rows3x8[d.donorRow] + 3 * d.donorCol;
    const auto kept = bandOriginals_.find(std::int64_t(d.row) * width + d.col);
    const std::uint8_t* own = kept != bandOriginals_.end()
                                  ? kept->second.data()
                                  : srcSurface->rows3x8[d.row] + 3 * d.col;
    std::array<std::uint8_t, 3> colour;
    TVaroLoops::BlendGrownPixel(colour.data(), own, donor,
                                maskSurface->rows1x8[d.row][d.col]);
    refinedColours_.push_back(colour);
  }
  return int(refined_.size());
}

int TVaro::ApplyRefinedFill() {
  int applied = 0;
  for (std::size_t i = 0; i < refined_.size(); ++i) {
    const coherence::TDonor& d = refined_[i];
    // A pixel nothing could fill (walled in by areas not to copy from)
    // stays as it is, as the fill left it.
    if (stateSurface->rows1x8[d.row][d.col] != CellLive) continue;
    ++applied;
    std::memcpy(dstSurface->rows3x8[d.row] + 3 * d.col, refinedColours_[i].data(), 3);
    planeSrcRow[d.row][d.col] = d.donorRow;
    planeSrcCol[d.row][d.col] = d.donorCol;
  }
  refined_.clear();
  refinedColours_.clear();
  return applied;
}

int TVaro::CopyRemaining(bool mirror) {
  // What growth left is copied the way growth copies, from a live
  // neighbour's donor moved by the cell's offset, but a donor another cell
  // already took may be taken again: only a donor inside the selection is
  // refused. Ring by ring, until no cell can be copied.
  const std::int32_t* dirCol = mirror ? kDirColMirrored : kDirCol;
  struct TCopied {
    int row, col, donorRow, donorCol, site;
    float strength;
  };
  std::vector<TCopied> ring;
  int copied = 0;
  // A site's target is live after seeding only until growth's first
  // commit, which leaves it to be born again from the neighbours it bore.
  // Where the rule let none be born, the target was dropped with them, and
  // a hole whose surroundings give nothing to start from (marked not to
  // copy from, or a feather band nothing grew) kept the removed object.
  // Such a target still copies its own source.
  for (int i = 0; i < siteCount && targetSites; ++i) {
    const SiteRecord& t = targetSites[std::size_t(i)];
    if (!t.active || !stateSurface->Contains(t.row, t.col) ||
        !(stateSurface->rows1x8[t.row][t.col] & (CellFeather | CellToFill)))
      continue;
    const int sr = t.pairRow, sc = t.pairCol;
    if (!srcSurface->Contains(sr, sc) || maskSurface->rows1x8[sr][sc] != 0 ||
        Excluded(sr, sc))
      continue;
    TVaroLoops::WriteGrownPixel(*this, t.row, t.col, srcSurface->rows3x8[sr] + 3 * sc);
    stateSurface->rows1x8[t.row][t.col] = CellLive;
    stateNextSurface->rows1x8[t.row][t.col] = CellLive;
    planeSrcRow[t.row][t.col] = sr;
    planeSrcCol[t.row][t.col] = sc;
    planeSite[t.row][t.col] = i;
    planeStrength[t.row][t.col] = 1.0f;
    planeStrengthNext[t.row][t.col] = 1.0f;
    ++copied;
  }
  // The cells still to grow, found once; each ring looks at them only.
  std::vector<std::pair<int, int>> left;
  for (int r = rcWork.top; r <= rcWork.bottom && r < height; ++r)
    for (int c = rcWork.left; c <= rcWork.right && c < width; ++c)
      if (stateSurface->rows1x8[r][c] & (CellFeather | CellToFill)) left.push_back({r, c});
  for (;;) {
    ring.clear();
    std::size_t kept = 0;
    for (const auto& [r, c] : left) {
      bool found = false;
      for (int d = 0; d < 8 && !found; ++d) {
        const int nr = r + kDirRow[d], nc = c + kDirCol[d];
        if (nr < 0 || nr >= height || nc < 0 || nc >= width) continue;
        if (stateSurface->rows1x8[nr][nc] != CellLive) continue;
        const int sr = planeSrcRow[nr][nc], sc = planeSrcCol[nr][nc];
        if (sr < 0 || sc < 0) continue;
        const int dr = sr - kDirRow[d], dc = sc - dirCol[d];
        if (dr < 0 || dr >= height || dc < 0 || dc >= width) continue;
        if (maskSurface->rows1x8[dr][dc] != 0 || Excluded(dr, dc)) continue;
        ring.push_back({r, c, dr, dc, planeSite[nr][nc], planeStrength[nr][nc]});
        found = true;
      }
      if (!found) left[kept++] = {r, c};
    }
    left.resize(kept);
    if (ring.empty()) return copied;
    for (const TCopied& k : ring) {
      TVaroLoops::WriteGrownPixel(*this, k.row, k.col,
                                  srcSurface->rows3x8[k.donorRow] + 3 * k.donorCol);
      stateSurface->rows1x8[k.row][k.col] = CellLive;
      stateNextSurface->rows1x8[k.row][k.col] = CellLive;
      planeSrcRow[k.row][k.col] = k.donorRow;
      planeSrcCol[k.row][k.col] = k.donorCol;
      planeSite[k.row][k.col] = k.site;
      planeStrength[k.row][k.col] = k.strength;
      planeStrengthNext[k.row][k.col] = k.strength;
    }
    copied += int(ring.size());
  }
}

int TVaro::PlaceBestMatchSeams(bool mirror) {
  const TDonorRows donors(*this);
  seams::TInput in;
  in.width = width;
  in.height = height;
  in.picture = srcSurface->rows3x8.get();
  in.selection = maskSurface->rows1x8.get();
  in.exclusion = exclusionSurface ? exclusionSurface->rows1x8.get() : nullptr;
  in.donorRow = donors.rows.data();
  in.donorCol = donors.cols.data();
  in.states = stateSurface->rows1x8.get();
  in.region = rcWork;
  in.mirror = mirror;
  // Growth leaves its borders ragged, within a pixel or two of where the
  // copies meet best; a wider band costs more than it gains.
  in.band = 2;
  const std::vector<seams::TChange> changes = seams::PlaceSeams(in);
  // A moved pixel joins the site of a pixel that copied as its new piece
  // does (the contact passes tell pieces apart by their sites).
  // The models' sites are read before any pixel changes.
  std::vector<std::pair<std::int32_t, float>> joined;
  joined.reserve(changes.size());
  for (const seams::TChange& k : changes)
    joined.push_back({planeSite[k.modelRow][k.modelCol], planeStrength[k.modelRow][k.modelCol]});
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const seams::TChange& k = changes[i];
    TVaroLoops::WriteGrownPixel(*this, k.row, k.col,
                                srcSurface->rows3x8[k.donorRow] + 3 * k.donorCol);
    planeSrcRow[k.row][k.col] = k.donorRow;
    planeSrcCol[k.row][k.col] = k.donorCol;
    planeSite[k.row][k.col] = joined[i].first;
    planeStrength[k.row][k.col] = joined[i].second;
    planeStrengthNext[k.row][k.col] = joined[i].second;
  }
  // Every pixel of one copy joins one site: the contact passes smooth
  // where two sites meet, which should be where two copies meet, not
  // everywhere inside a piece that several sites grew.
  std::unordered_map<std::uint64_t, std::int32_t> siteOfCopy;
  std::uint64_t lastKey = 0;
  std::int32_t lastSite = -1;
  for (int r = std::max(0, rcWork.top); r < std::min(height, rcWork.bottom); ++r) {
    for (int c = std::max(0, rcWork.left); c < std::min(width, rcWork.right); ++c) {
      if (!maskSurface->rows1x8[r][c]) continue;
      const int sr = planeSrcRow[r][c], sc = planeSrcCol[r][c];
      if (sr < 0 || sc < 0 || planeSite[r][c] < 0) continue;
      const std::int64_t dr = sr - r, dc = mirror ? sc + c : sc - c;
      const std::uint64_t key = (std::uint64_t(std::uint32_t(dr)) << 32) | std::uint32_t(dc);
      if (key != lastKey || lastSite < 0) {
        lastKey = key;
        lastSite = siteOfCopy.try_emplace(key, planeSite[r][c]).first->second;
      }
      planeSite[r][c] = lastSite;
    }
  }
  return int(changes.size());
}
