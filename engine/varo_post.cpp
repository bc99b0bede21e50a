// Post-processing after the growth rounds: fill what the growth left empty,
// smooth the seams where sites meet, and fade the fill into the picture
// around the selection.
//
// Every pass is synchronous like the growth: a changed cell is marked
// pending in the next state image and only becomes live, with its new
// pixel copied into the source image, when the pass commits. Inside the
// working window the source image holds the current output, so neighbour
// colours are what the passes have produced so far. A pass visits only the
// cells that can change (see varo_loops.h); the order does not matter for
// these passes, as nothing in them draws and every cell reads only what the
// last commit left.

#include <cstring>

#include "varo.h"
#include "varo_loops.h"

namespace {

constexpr std::uint8_t kBorderSkip = CellFeather | CellToFill | CellLive;

// Brings (row, col) onto the nearest cell of a width x height image.
inline void Clamp(int& row, int& col, int width, int height) {
  row = row < 0 ? 0 : (row >= height ? height - 1 : row);
  col = col < 0 ? 0 : (col >= width ? width - 1 : col);
}

inline void CopyPixel(std::uint8_t* dst, const std::uint8_t* src) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
}

// The first two passes work on rcWork, clipped to the image.
TRect WorkingWindow(const TVaro& e) {
  TRect w = e.rcWork;
  w.left = std::max(w.left, 0);
  w.top = std::max(w.top, 0);
  w.right = std::min(w.right, e.width);
  w.bottom = std::min(w.bottom, e.height);
  return w;
}

}  // namespace

void TVaro::CopyResultToSource() {
  const TRect w = WorkingWindow(*this);
  if (w.IsEmpty()) return;
  for (int row = w.top; row < w.bottom; ++row) {
    std::memcpy(srcSurface->rows3x8[row] + 3 * w.left,
                dstSurface->rows3x8[row] + 3 * w.left,
                3 * std::size_t(w.right - w.left));
  }
}

namespace {

// A live neighbour as the fill and contact passes see it: its site, its
// current colour in the source image and its strength.
inline void RecordLiveNeighbour(const TVaro& e, NeighbourRecord& nb, int r,
                                int c, int d) {
  nb.col = c;
  nb.row = r;
  nb.dir = d;
  nb.site = e.planeSite[r][c];
  const std::uint8_t* px = e.srcSurface->rows3x8[r] + 3 * c;
  nb.colour[0] = px[0];
  nb.colour[1] = px[1];
  nb.colour[2] = px[2];
  nb.strength = e.planeStrength[r][c];
}

}  // namespace

int TVaro::GatherForFill(int row, int col) {
  accColour[0] = accColour[1] = accColour[2] = 0;
  accStrength = 0;
  centreSite = planeSite[row][col];
  int n = 0;
  for (int d = 0; d < 8; ++d) {
    int r = row + kDirRow[d];
    int c = col + kDirCol[d];
    Clamp(r, c, width, height);
    if (stateSurface->rows1x8[r][c] != CellLive) continue;
    RecordLiveNeighbour(*this, nbrs[n++], r, c, d);
  }
  return n;
}

int TVaro::GatherForContact(int row, int col) {
  // A cell that Fill holes filled has no donor: its own filled colour is
  // its base, not whatever pixel its empty donor planes point at.
  const bool hasDonor = planeSrcCol[row][col] >= 0 && planeSrcRow[row][col] >= 0;
  const std::uint8_t* base =
      hasDonor ? srcSurface->rows3x8[planeSrcRow[row][col]] +
                     3 * planeSrcCol[row][col]
               : srcSurface->rows3x8[row] + 3 * col;
  accColour[0] = base[0];
  accColour[1] = base[1];
  accColour[2] = base[2];
  accStrength = planeStrength[row][col];
  centreSite = planeSite[row][col];
  int n = 0;
  for (int d = 0; d < 8; ++d) {
    const int r = row + kDirRow[d];
    const int c = col + kDirCol[d];
    if (r < 0 || r >= height || c < 0 || c >= width) continue;
    if (stateSurface->rows1x8[r][c] != CellLive) continue;
    RecordLiveNeighbour(*this, nbrs[n++], r, c, d);
  }
  return n;
}

int TVaro::GatherForBorder(int row, int col) {
  const std::uint8_t* own = srcSurface->rows3x8[row] + 3 * col;
  accColour[0] = own[0];
  accColour[1] = own[1];
  accColour[2] = own[2];
  accStrength = 0;
  int n = 0;
  for (int d = 0; d < 8; ++d) {
    int r = row + kDirRow[d];
    int c = col + kDirCol[d];
    Clamp(r, c, width, height);
    if (stateSurface->rows1x8[r][c] != CellLive) continue;
    NeighbourRecord& nb = nbrs[n++];
    nb.col = c;
    nb.row = r;
    nb.dir = d;
    // Cells that earlier border passes made live carry no strength of their
    // own, so every neighbour weighs the same and only its direction's
    // kernel weight tells them apart.
    nb.strength = 1.0f;
    nb.site = -1;
    const std::uint8_t* px = srcSurface->rows3x8[r] + 3 * c;
    nb.colour[0] = px[0];
    nb.colour[1] = px[1];
    nb.colour[2] = px[2];
  }
  return n;
}

void TVaroLoops::WritePending(TVaro& e, int row, int col, float t,
                              std::int32_t site) {
  e.BlendPixel(row, col, t);
  e.stateNextSurface->rows1x8[row][col] = CellPending;
  e.planeStrengthNext[row][col] = e.accStrength;
  e.pendingSite[row][col] = site;
  e.written_.push_back({row, col});
}

void TVaroLoops::CommitPending(TVaro& e, bool planes) {
  e.changed_.clear();
  for (const TCellPos& p : e.written_) {
    e.stateNextSurface->rows1x8[p.row][p.col] = CellLive;
    e.stateSurface->rows1x8[p.row][p.col] = CellLive;
    if (planes) {
      e.planeStrength[p.row][p.col] = e.planeStrengthNext[p.row][p.col];
      std::int32_t& site = e.planeSite[p.row][p.col];
      const std::int32_t pending = e.pendingSite[p.row][p.col];
      if (site != pending) e.changed_.push_back(p);
      site = pending;
    }
    CopyPixel(e.srcSurface->rows3x8[p.row] + 3 * p.col,
              e.dstSurface->rows3x8[p.row] + 3 * p.col);
  }
}

bool TVaroLoops::StopRequested(TVaro& e) {
  if (!e.postProgress_ || !*e.postProgress_) return false;
  if ((*e.postProgress_)(e.postDone_, e.postTotal_)) return false;
  e.stopped = true;
  return true;
}

bool TVaro::FillHoles() {
  // The passes may also run on their own, outside PostProcess.
  if (!pendingSite.Allocated()) pendingSite.Allocate(width, height, -1);
  CopyResultToSource();
  auto toFill = [](std::uint8_t s) { return s == CellToFill; };
  sweepCells_.Reset(WorkingWindow(*this));
  TVaroLoops::QueueNextToLive(*this, sweepCells_.Window(), toFill);
  for (;;) {
    written_.clear();
    // A cell with fewer than two live neighbours waits until a neighbour
    // is filled; a filled cell is done.
    sweepCells_.ForEach([&](int row, int col) {
      if (stateSurface->rows1x8[row][col] != CellToFill) return false;
      const int n = GatherForFill(row, col);
      if (n < 2) return false;
      TVaroLoops::WritePending(*this, row, col, 1.0f, (this->*pickColour)(n));
      planeSrcCol[row][col] = kNoDonor;
      planeSrcRow[row][col] = kNoDonor;
      return false;
    });
    if (written_.empty()) return true;
    TVaroLoops::CommitPending(*this, true);
    for (const TCellPos& p : written_) {
      TVaroLoops::QueueAround(*this, p.row, p.col, toFill);
    }
    if (TVaroLoops::StopRequested(*this)) return true;
  }
}

namespace {

// A live cell whose live neighbours (inside the image) belong to at least
// two different sites: a cell the contact passes smooth.
bool IsContact(const TVaro& e, int row, int col) {
  bool seen = false;
  std::int32_t first = 0;
  for (int d = 0; d < 8; ++d) {
    const int r = row + TVaro::kDirRow[d];
    const int c = col + TVaro::kDirCol[d];
    if (r < 0 || r >= e.height || c < 0 || c >= e.width) continue;
    if (e.stateSurface->rows1x8[r][c] != CellLive) continue;
    const std::int32_t site = e.planeSite[r][c];
    if (!seen) {
      seen = true;
      first = site;
    } else if (site != first) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool TVaro::SmoothContacts(int passes) {
  if (!pendingSite.Allocated()) pendingSite.Allocate(width, height, -1);
  CopyResultToSource();
  const TRect w = WorkingWindow(*this);
  sweepCells_.Reset(w);
  for (int row = w.top; row < w.bottom; ++row) {
    const std::uint8_t* s = stateSurface->rows1x8[row];
    for (int col = w.left; col < w.right; ++col) {
      if (s[col] == CellLive && IsContact(*this, row, col)) {
        sweepCells_.Add(row, col);
      }
    }
  }
  auto live = [](std::uint8_t s) { return s == CellLive; };
  const float f = 1.0f / static_cast<float>(passes + 1);
  bool changedAny = false;
  for (int p = 0; p < passes; ++p) {
    const float t = 1.0f - static_cast<float>(p + 1) * f;
    written_.clear();
    // A contact cell stays one until a neighbour's site changes; cells
    // around a changed site are queued again at the commit.
    sweepCells_.ForEach([&](int row, int col) {
      if (stateSurface->rows1x8[row][col] != CellLive) return false;
      const int n = GatherForContact(row, col);
      if (n == 0) return false;
      bool contact = false;
      for (int i = 1; i < n && !contact; ++i) {
        contact = nbrs[i].site != nbrs[0].site;
      }
      if (!contact) return false;
      const std::int32_t s = (this->*pickColour)(n);
      if (s == -1) return true;
      TVaroLoops::WritePending(*this, row, col, t, s);
      return true;
    });
    changedAny = changedAny || !written_.empty();
    if (!changedAny) return false;
    TVaroLoops::CommitPending(*this, true);
    for (const TCellPos& c : changed_) {
      TVaroLoops::QueueAround(*this, c.row, c.col, live);
    }
    ++postDone_;
    if (TVaroLoops::StopRequested(*this)) return true;
  }
  return true;
}

bool TVaro::SmoothBorder(int passes) {
  CopyResultToSource();
  const int m = passes + 1;
  TRect w{rcWork.left - m, rcWork.top - m, rcWork.right + m, rcWork.bottom + m};
  w.left = std::max(w.left, 0);
  w.top = std::max(w.top, 0);
  w.right = std::min(w.right, width);
  w.bottom = std::min(w.bottom, height);
  auto outside = [](std::uint8_t s) { return (s & kBorderSkip) == 0; };
  sweepCells_.Reset(w);
  TVaroLoops::QueueNextToLive(*this, w, outside);
  const float f = 1.0f / static_cast<float>(passes + 1);
  for (int p = 0; p < passes; ++p) {
    const float t = 1.0f - static_cast<float>(p + 1) * f;
    written_.clear();
    // Each pass turns the ring touching the live cells live; the next ring
    // is queued at the commit.
    sweepCells_.ForEach([&](int row, int col) {
      if (stateSurface->rows1x8[row][col] & kBorderSkip) return false;
      const int n = GatherForBorder(row, col);
      if (n == 0) return false;
      GaussianOutput(n);
      BlendPixel(row, col, t);
      stateNextSurface->rows1x8[row][col] = CellPending;
      written_.push_back({row, col});
      return false;
    });
    TVaroLoops::CommitPending(*this, false);
    for (const TCellPos& c : written_) {
      TVaroLoops::QueueAround(*this, c.row, c.col, outside);
    }
    ++postDone_;
    if (TVaroLoops::StopRequested(*this)) return true;
  }
  return true;
}

bool TVaro::PostProcess(bool holeFill, int contactPasses, int borderPasses,
                        const TProgressFn& progress) {
  if (!region) throw TEngineError("the region has not been set up");
  if (contactPasses < 0 || borderPasses < 0) {
    throw TEngineError("post-processing pass counts cannot be negative");
  }
  // Without a growth run nothing chose the output mode yet: take the
  // window's defaults rather than call through an empty binding.
  if (!pickColour) pickColour = &TVaro::WeightedSumOutput;
  if (!colourDistance) colourDistance = &TVaro::EuclideanDistance;

  stopped = false;
  rcWork = *region;
  pendingSite.Allocate(width, height, -1);
  // Progress counts passes; the fill's sweeps report without advancing.
  struct ProgressScope {
    TVaro& e;
    ~ProgressScope() { e.postProgress_ = nullptr; }
  } scope{*this};
  postProgress_ = &progress;
  postDone_ = 0;
  postTotal_ = (holeFill ? 1 : 0) + contactPasses + borderPasses;

  if (holeFill) {
    FillHoles();
    postDone_ = 1;
  }
  if (!stopped && contactPasses != 0) {
    SmoothContacts(contactPasses);
    postDone_ = (holeFill ? 1 : 0) + contactPasses;
  }
  if (!stopped && borderPasses != 0) SmoothBorder(borderPasses);

  pendingSite = TPlane<std::int32_t>();
  return true;
}
