// Post-processing after the growth rounds: fill what the growth left empty,
// smooth the seams where sites meet, and fade the fill into the picture
// around the selection.
//
// Every pass is synchronous like the growth: a changed cell is marked
// pending in the next state image and only becomes live, with its new
// pixel copied into the source image, when the pass commits. Inside the
// working window the source image holds the current output, so neighbour
// colours are what the passes have produced so far.

#include <cstring>

#include "varo.h"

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

// Which planes a commit updates besides the states and the source pixels.
enum class CommitKind { kWithPlanes, kStatesOnly };

// Turns every pending cell of `w` live and copies its output pixel into
// the source image. Returns the number of cells committed.
std::int64_t CommitPending(TVaro& e, const TRect& w, CommitKind kind) {
  std::int64_t committed = 0;
  for (int row = w.top; row < w.bottom; ++row) {
    std::uint8_t* next = e.stateNextSurface->rows1x8[row];
    std::uint8_t* cur = e.stateSurface->rows1x8[row];
    for (int col = w.left; col < w.right; ++col) {
      if (next[col] != CellPending) continue;
      next[col] = CellLive;
      cur[col] = CellLive;
      if (kind == CommitKind::kWithPlanes) {
        e.planeStrength[row][col] = e.planeStrengthNext[row][col];
        e.planeSite[row][col] = e.pendingSite[row][col];
      }
      CopyPixel(e.srcSurface->rows3x8[row] + 3 * col,
                e.dstSurface->rows3x8[row] + 3 * col);
      ++committed;
    }
  }
  return committed;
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

// Progress of one PostProcess call, in passes.
struct TPostProgress {
  const TProgressFn* fn = nullptr;
  std::int64_t done = 0;
  std::int64_t total = 0;
  // False when the observer asked to stop.
  bool Report() const { return !*fn || (*fn)(done, total); }
};

TPostProgress* currentProgress = nullptr;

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
    NeighbourRecord& nb = nbrs[n++];
    nb.col = c;
    nb.row = r;
    nb.dir = d;
    nb.site = planeSite[r][c];
    const std::uint8_t* px = srcSurface->rows3x8[r] + 3 * c;
    nb.colour[0] = px[0];
    nb.colour[1] = px[1];
    nb.colour[2] = px[2];
    nb.strength = planeStrength[r][c];
  }
  return n;
}

int TVaro::GatherForContact(int row, int col) {
  const std::uint8_t* base =
      srcSurface->rows3x8[planeSrcRow[row][col]] + 3 * planeSrcCol[row][col];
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
    NeighbourRecord& nb = nbrs[n++];
    nb.col = c;
    nb.row = r;
    nb.dir = d;
    nb.site = planeSite[r][c];
    const std::uint8_t* px = srcSurface->rows3x8[r] + 3 * c;
    nb.colour[0] = px[0];
    nb.colour[1] = px[1];
    nb.colour[2] = px[2];
    nb.strength = planeStrength[r][c];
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

bool TVaro::FillHoles() {
  // The passes may also run on their own, outside PostProcess.
  if (!pendingSite.Allocated()) pendingSite.Allocate(width, height, -1);
  CopyResultToSource();
  const TRect w = WorkingWindow(*this);
  for (;;) {
    bool changed = false;
    for (int row = w.top; row < w.bottom; ++row) {
      for (int col = w.left; col < w.right; ++col) {
        if (stateSurface->rows1x8[row][col] != CellToFill) continue;
        const int n = GatherForFill(row, col);
        if (n < 2) continue;
        const std::int32_t s = (this->*pickColour)(n);
        BlendPixel(row, col, 1.0f);
        stateNextSurface->rows1x8[row][col] = CellPending;
        planeStrengthNext[row][col] = accStrength;
        pendingSite[row][col] = s;
        changed = true;
      }
    }
    if (!changed) return true;
    CommitPending(*this, w, CommitKind::kWithPlanes);
    if (currentProgress && !currentProgress->Report()) {
      stopped = true;
      return true;
    }
  }
}

bool TVaro::SmoothContacts(int passes) {
  if (!pendingSite.Allocated()) pendingSite.Allocate(width, height, -1);
  CopyResultToSource();
  const TRect w = WorkingWindow(*this);
  const float f = 1.0f / static_cast<float>(passes + 1);
  bool changedAny = false;
  for (int p = 0; p < passes; ++p) {
    const float t = 1.0f - static_cast<float>(p + 1) * f;
    for (int row = w.top; row < w.bottom; ++row) {
      for (int col = w.left; col < w.right; ++col) {
        if (stateSurface->rows1x8[row][col] != CellLive) continue;
        const int n = GatherForContact(row, col);
        if (n == 0) continue;
        bool contact = false;
        for (int i = 1; i < n && !contact; ++i) {
          contact = nbrs[i].site != nbrs[0].site;
        }
        if (!contact) continue;
        const std::int32_t s = (this->*pickColour)(n);
        if (s == -1) continue;
        BlendPixel(row, col, t);
        stateNextSurface->rows1x8[row][col] = CellPending;
        planeStrengthNext[row][col] = accStrength;
        pendingSite[row][col] = s;
        changedAny = true;
      }
    }
    if (!changedAny) return false;
    CommitPending(*this, w, CommitKind::kWithPlanes);
    if (currentProgress) {
      ++currentProgress->done;
      if (!currentProgress->Report()) {
        stopped = true;
        return true;
      }
    }
  }
  return true;
}

bool TVaro::SmoothBorder(int passes) {
  CopyResultToSource();
  const int m = passes + 1;
  TRect w{rcWork.left - m, rcWork.top - m, rcWork.right + m,
          rcWork.bottom + m};
  w.left = std::max(w.left, 0);
  w.top = std::max(w.top, 0);
  w.right = std::min(w.right, width);
  w.bottom = std::min(w.bottom, height);
  const float f = 1.0f / static_cast<float>(passes + 1);
  for (int p = 0; p < passes; ++p) {
    const float t = 1.0f - static_cast<float>(p + 1) * f;
    for (int row = w.top; row < w.bottom; ++row) {
      for (int col = w.left; col < w.right; ++col) {
        if (stateSurface->rows1x8[row][col] & kBorderSkip) continue;
        const int n = GatherForBorder(row, col);
        if (n == 0) continue;
        GaussianOutput(n);
        BlendPixel(row, col, t);
        stateNextSurface->rows1x8[row][col] = CellPending;
      }
    }
    CommitPending(*this, w, CommitKind::kStatesOnly);
    if (currentProgress) {
      ++currentProgress->done;
      if (!currentProgress->Report()) {
        stopped = true;
        return true;
      }
    }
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
  TPostProgress tracker;
  tracker.fn = &progress;
  tracker.total = (holeFill ? 1 : 0) + contactPasses + borderPasses;
  currentProgress = progress ? &tracker : nullptr;

  if (holeFill) {
    FillHoles();
    ++tracker.done;
  }
  if (!stopped && contactPasses != 0) {
    tracker.done = (holeFill ? 1 : 0);
    SmoothContacts(contactPasses);
    tracker.done = (holeFill ? 1 : 0) + contactPasses;
  }
  if (!stopped && borderPasses != 0) SmoothBorder(borderPasses);

  currentProgress = nullptr;
  pendingSite = TPlane<std::int32_t>();
  return true;
}
