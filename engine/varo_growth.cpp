// The growth run: a synchronous cellular automaton that fills the region
// ring by ring from the sites' targets, each new cell copying a donor pixel
// found by the pantograph mapping from a live neighbour's donor.
//
// Births are written into the next state image while neighbours are read
// from the current one; the commit after each sweep copies the next image
// back over `rcActive`. Every random draw comes from the one process-wide
// generator, in visiting order, so a fixed seed reproduces a run exactly.
// A sweep visits only the cells that can be born (see varo_loops.h).

#include <cstring>

#include "varo.h"
#include "varo_loops.h"

int TVaro::GatherLive(int row, int col) {
  int n = 0;
  nbrStrengthSum = 0;
  for (int d = 0; d < 8; ++d) {
    const int r = row + kDirRow[d];
    const int c = col + kDirCol[d];
    if (r < 0 || r >= height || c < 0 || c >= width) continue;
    const bool live = stateSurface->rows1x8[r][c] == CellLive;
    if (live) {
      NeighbourRecord& nb = nbrs[n];
      nb.col = c;
      nb.row = r;
      nb.dir = d;
      nb.site = planeSite[r][c];
      const int srcRow = planeSrcRow[r][c];
      const int srcCol = planeSrcCol[r][c];
      const std::uint8_t* px = srcSurface->rows3x8[srcRow] + 3 * srcCol;
      nb.colour[0] = px[0];
      nb.colour[1] = px[1];
      nb.colour[2] = px[2];
      nb.strength = planeStrength[r][c];
      donors[n].srcCol = srcCol;
      donors[n].srcRow = srcRow;
      donors[n].dir = d;
      nbrStrengthSum += nb.strength;
      ++n;
    }
    RecordVote(d, live);
  }
  return n;
}

bool TVaro::DecideBirth(int /*row*/, int /*col*/, int n) {
  const bool verdict = EvaluateRule();
  if (!verdict || !varProbability) return verdict;
  if (n <= 0) return false;  // no live neighbour: no mean strength
  const float mean = nbrStrengthSum / static_cast<float>(n);
  const std::int32_t m = RoundToInt(mean);
  if (m == strengthCeil) return true;
  return RandomBelow(strengthCeil + 1) < m;
}

bool TVaro::PickDonor(int n) {
  auto tryNeighbour = [this](int c) {
    const DonorRecord& d = donors[c];
    pickCol = d.srcCol - dirColTable[d.dir];
    pickRow = d.srcRow - dirRowTable[d.dir];
    int r = pickRow, k = pickCol;
    return stateNextSurface->FixCoordinates(r, k) &&
           (stateNextSurface->rows1x8[r][k] & CellOutside) != 0;
  };
  if (n <= 0) return false;
  const int c = n == 1 ? 0 : RandomBelow(n);
  if (tryNeighbour(c)) return true;
  if (n <= 1) return false;
  for (int i = 0; i < n; ++i) {
    if (tryNeighbour(i)) return true;
  }
  return false;
}

int TVaro::VoteSite(int n) {
  // Only a valid site index takes part in the vote: a live cell whose site
  // is none (-1) or out of range must not address a counter that does not
  // exist. The winner has the most votes, ties to the lowest site index.
  auto valid = [this](std::int32_t s) { return s >= 0 && s < siteCount; };
  if (n == 1) return valid(nbrs[0].site) ? nbrs[0].site : -1;
  std::int32_t best = -1;
  int bestVotes = 0;
  for (int i = 0; i < n; ++i) {
    const std::int32_t s = nbrs[i].site;
    if (!valid(s)) continue;
    int votes = 0;
    for (int j = 0; j < n; ++j) votes += nbrs[j].site == s;
    if (votes > bestVotes || (votes == bestVotes && s < best)) {
      best = s;
      bestVotes = votes;
    }
  }
  return best;
}

float TVaro::CellStrength(int n, const float donorColour[3]) {
  float s = nbrs[0].strength;
  float d;
  if (n == 1) {
    d = (this->*colourDistance)(nbrs[0].colour, donorColour);
  } else {
    float* mean = nbrs[0].colour;
    for (int i = 1; i < n; ++i) {
      s += nbrs[i].strength;
      mean[0] += nbrs[i].colour[0];
      mean[1] += nbrs[i].colour[1];
      mean[2] += nbrs[i].colour[2];
    }
    const float fn = static_cast<float>(n);
    s = s / fn;
    mean[0] = mean[0] / fn;
    mean[1] = mean[1] / fn;
    mean[2] = mean[2] / fn;
    d = (this->*colourDistance)(mean, donorColour);
  }
  return s + 1.0f / d;
}

std::int64_t TVaroLoops::StartSweeps(TVaro& e) {
  const TRect window = SweepWindow(e);
  e.sweepCells_.Reset(window);
  e.firstCommit_ = true;
  return QueueNextToLive(e, window, [](std::uint8_t s) {
    return (s & (CellFeather | CellToFill)) != 0;
  });
}

void TVaroLoops::BlendGrownPixel(std::uint8_t* out, const std::uint8_t* own,
                                 const std::uint8_t* donor, std::uint8_t a) {
  if (a == 255) {
    out[0] = donor[0];
    out[1] = donor[1];
    out[2] = donor[2];
    return;
  }
  const float t = static_cast<float>(a) * (1.0f / 255.0f);
  const float keep = 1.0f - t;
  for (int k = 0; k < 3; ++k) {
    const float v =
        keep * static_cast<float>(own[k]) + t * static_cast<float>(donor[k]);
    out[k] = static_cast<std::uint8_t>(RoundToInt(v));
  }
}

void TVaroLoops::WriteGrownPixel(TVaro& e, int row, int col,
                                 const std::uint8_t* donor) {
  BlendGrownPixel(e.dstSurface->rows3x8[row] + 3 * col,
                  e.srcSurface->rows3x8[row] + 3 * col, donor,
                  e.maskSurface->rows1x8[row][col]);
}

TVaroLoops::TVisit TVaroLoops::VisitCell(TVaro& e, int row, int col) {
  e.ResetVotes();
  const int n = e.GatherLive(row, col);
  if (n == 0) return TVisit::kAlone;
  if (!e.DecideBirth(row, col, n)) return TVisit::kNotBorn;
  if (!e.PickDonor(n)) return TVisit::kNotBorn;

  e.stateNextSurface->rows1x8[row][col] = CellLive;
  e.grew = true;
  ++e.cellsFilled;
  const std::int32_t site = e.VoteSite(n);
  e.stateNextSurface->rows1x8[e.pickRow][e.pickCol] = CellDonor;
  e.written_.push_back({row, col});
  e.written_.push_back({e.pickRow, e.pickCol});
  const std::uint8_t* donor = e.srcSurface->rows3x8[e.pickRow] + 3 * e.pickCol;
  e.accColour[0] = donor[0];
  e.accColour[1] = donor[1];
  e.accColour[2] = donor[2];
  e.accStrength = e.CellStrength(n, e.accColour);
  e.planeSrcCol[row][col] = e.pickCol;
  e.planeSrcRow[row][col] = e.pickRow;
  e.planeSite[row][col] = site;
  e.planeStrengthNext[row][col] = e.accStrength;
  if (e.accStrength > e.maxStrength) e.maxStrength = e.accStrength;

  WriteGrownPixel(e, row, col, donor);
  return TVisit::kBorn;
}

void TVaroLoops::CommitSweep(TVaro& e) {
  TRect a = e.rcActive;
  a.left = std::max(a.left, 0);
  a.top = std::max(a.top, 0);
  a.right = std::min(a.right, e.width);
  a.bottom = std::min(a.bottom, e.height);
  auto inside = [&a](const TVaro::TCellPos& p) {
    return p.row >= a.top && p.row < a.bottom && p.col >= a.left &&
           p.col < a.right;
  };
  auto stillToGrow = [](std::uint8_t s) {
    return (s & (CellFeather | CellToFill)) != 0;
  };
  // A cell that becomes one still to grow may be born next; the cells
  // around a cell that becomes live may be born next. (Cells that lose a
  // live neighbour simply drop out when next visited.)
  auto queue = [&](int row, int col, std::uint8_t now) {
    if (stillToGrow(now) && e.sweepCells_.InWindow(row, col)) {
      e.sweepCells_.Add(row, col);
    }
    if (now == CellLive) QueueAround(e, row, col, stillToGrow);
  };
  if (e.firstCommit_) {
    // The first commit of a run also takes over what was marked in the
    // current image only (seeding marks its targets and sources there) and
    // what earlier runs grew outside their commit window.
    e.firstCommit_ = false;
    if (!a.IsEmpty()) {
      const std::size_t w = std::size_t(a.right - a.left);
      for (int row = a.top; row < a.bottom; ++row) {
        std::uint8_t* cur = e.stateSurface->rows1x8[row];
        const std::uint8_t* next = e.stateNextSurface->rows1x8[row];
        if (std::memcmp(cur + a.left, next + a.left, w) == 0) continue;
        for (int col = a.left; col < a.right; ++col) {
          if (cur[col] != next[col]) {
            cur[col] = next[col];
            queue(row, col, cur[col]);
          }
        }
      }
    }
    auto& backlog = e.strengthBacklog_;
    for (std::size_t i = 0; i < backlog.size();) {
      const TVaro::TCellPos p = backlog[i];
      if (inside(p)) {
        e.planeStrength[p.row][p.col] = e.planeStrengthNext[p.row][p.col];
        backlog[i] = backlog.back();
        backlog.pop_back();
      } else {
        ++i;
      }
    }
  }
  // Only a sweep's births and donors differ between the two generations.
  // A donor's strengths are equal in both (nothing writes them), so only
  // births copy theirs.
  for (const TVaro::TCellPos& p : e.written_) {
    std::uint8_t& cur = e.stateSurface->rows1x8[p.row][p.col];
    const std::uint8_t next = e.stateNextSurface->rows1x8[p.row][p.col];
    if (!inside(p)) {
      // Grown outside the commit window: its strength waits for a run
      // whose window holds it.
      if (next == CellLive) e.strengthBacklog_.push_back(p);
      continue;
    }
    if (next == CellLive) {
      e.planeStrength[p.row][p.col] = e.planeStrengthNext[p.row][p.col];
    }
    if (cur != next) {
      cur = next;
      queue(p.row, p.col, next);
    }
  }
}

void TVaro::GrowStep() {
  // On its own (not inside Grow) a sweep starts from scratch, with the
  // window's default distance if no run has chosen one yet.
  if (!inGrowRun_) {
    if (!maskSurface) throw TEngineError("the region has not been set up");
    if (!colourDistance) colourDistance = &TVaro::EuclideanDistance;
    TVaroLoops::StartSweeps(*this);
  }
  grew = false;
  written_.clear();
  const TRect& a = rcActive;
  sweepCells_.ForEach([&](int row, int col) {
    if ((stateSurface->rows1x8[row][col] & (CellFeather | CellToFill)) == 0) {
      return false;
    }
    const TVaroLoops::TVisit v = TVaroLoops::VisitCell(*this, row, col);
    // Without a live neighbour a cell waits until a commit queues it again;
    // one that was not born is tried again in the next sweep.
    if (v != TVaroLoops::TVisit::kBorn)
      return v == TVaroLoops::TVisit::kNotBorn;
    // Born inside the commit window it is live from the next sweep on;
    // outside it stays a candidate in the current image.
    return !(row >= a.top && row < a.bottom && col >= a.left && col < a.right);
  });
  TVaroLoops::CommitSweep(*this);
  strengthCeil = RoundToInt(maxStrength);
}

std::int32_t TVaro::CountCellsToGrow() const {
  const TRect w = TVaroLoops::SweepWindow(*this);
  std::int32_t n = 0;
  for (int r = w.top; r < w.bottom; ++r) {
    const std::uint8_t* s = stateSurface->rows1x8[r];
    const std::uint8_t* sn = stateNextSurface->rows1x8[r];
    for (int c = w.left; c < w.right; ++c)
      n += ((s[c] | sn[c]) & (CellFeather | CellToFill)) != 0;
  }
  return n;
}

bool TVaro::Grow(int maxIterations, bool mirror, int outputMode,
                 int distanceMode, const std::int32_t ruleOps[9],
                 int matrixMutation, int mutateStep_, bool varProbability_,
                 const TProgressFn& progress) {
  if (!maskSurface) throw TEngineError("the region has not been set up");
  // Loading the rule first checks it (an operation outside 0..4 is refused)
  // before the run changes anything; nothing before step 4 reads dirOps.
  LoadOps(ruleOps);

  stopped = false;
  sweepsRun = 0;
  varProbability = varProbability_;
  dirRowTable = kDirRow;
  dirColTable = mirror ? kDirColMirrored : kDirCol;
  pickColour = outputMode == 1   ? &TVaro::WeightedSumOutput
               : outputMode == 2 ? &TVaro::StrongerWinsOutput
                                 : &TVaro::GaussianOutput;
  colourDistance =
      distanceMode == 0 ? &TVaro::EuclideanDistance : &TVaro::LuminanceDistance;
  mutateStep = mutateStep_;
  mutateMatrix = matrixMutation == 1   ? &TVaro::RotateOps
                 : matrixMutation == 2 ? &TVaro::ShuffleOps
                                       : &TVaro::KeepOps;

  // Each active site starts with its source pixel at its target.
  for (int i = 0; i < siteCount && targetSites; ++i) {
    SiteRecord& t = targetSites[i];
    if (!t.active) continue;
    if (!srcSurface->Contains(t.pairRow, t.pairCol) ||
        !dstSurface->Contains(t.row, t.col)) {
      continue;
    }
    const std::uint8_t* src = srcSurface->rows3x8[t.pairRow] + 3 * t.pairCol;
    std::uint8_t* dst = dstSurface->rows3x8[t.row] + 3 * t.col;
    for (int k = 0; k < 3; ++k) {
      t.colour[k] = src[k];
      dst[k] = src[k];
    }
  }

  cellsFilled = 0;
  int sweeps = 0;
  int mutation = 1;
  const std::int64_t total = TVaroLoops::StartSweeps(*this);
  // The run is complete when the cells still to grow are filled. The
  // classification counts every cell of the picture, which growth can never
  // reach, so a run that filled the whole selection would never see that it
  // is done. A freshly seeded target is live only in the current image; the
  // run's first commit makes it a candidate again, to be born once more, so
  // it counts too.
  cellsToFill = CountCellsToGrow();
  inGrowRun_ = true;
  struct RunFlag {
    bool& flag;
    ~RunFlag() { flag = false; }
  } runFlag{inGrowRun_};
  for (;;) {
    GrowStep();
    ++sweepsRun;
    if (++mutation > mutateStep) {
      (this->*mutateMatrix)();
      mutation = 1;
    }
    ++sweeps;
    if (sweeps > maxIterations) return false;
    if (cellsFilled >= cellsToFill) return true;
    if (!grew) return false;
    if (progress && !progress(cellsFilled, total)) {
      stopped = true;
      return false;
    }
  }
}
