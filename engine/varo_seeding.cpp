// Automatic seeding: rim sites from the generator become target and source
// points, and the accepted pairs are marked in the cell states and planes.

#include <cstdlib>
#include <limits>

#include "seed.h"
#include "varo.h"

namespace {

bool ValidDirection(int direction) { return direction >= 0 && direction < 4; }

// A jump of any length lands on a representable coordinate; anything this
// far out is outside every picture, and one step back cannot overflow.
int Jumped(int value, int step, int jump) {
  constexpr std::int64_t kFar = std::int64_t(1) << 30;
  const std::int64_t v = std::int64_t(value) + std::int64_t(step) * jump;
  return static_cast<int>(std::clamp(v, -kFar, kFar));
}

// Deletes the generator when seeding leaves, however it leaves: it exists
// only while one seeding runs.
struct SeederReset {
  std::unique_ptr<TSeed>& seeder;
  ~SeederReset() { seeder.reset(); }
};

}  // namespace

bool TVaro::SeedRegion(int mode, int subdivision, int sourcePush,
                       int targetPull, bool adjustPull) {
  if (!maskSurface) throw TEngineError("no region has been set up for seeding");
  this->sourcePush = sourcePush;
  this->targetPull = targetPull;
  seeder = std::make_unique<TSeed>(maskSurface.get(), stateSurface.get(),
                                   minMask, &rcWork);
  SeederReset reset{seeder};
  // A refused division or an empty list leaves the last seeding's arrays
  // in place: the manual-site editor still works on them.
  if (!seeder->Generate(mode, subdivision)) return false;
  siteCount = seeder->Count();
  ReleaseSites();
  PlaceTargets(targetPull, adjustPull);
  PlaceSources(sourcePush);
  BindSites(true);
  return true;
}

void TVaro::PlaceTargets(int targetPull, bool adjustPull) {
  if (!seeder)
    throw TEngineError("there is no site list to place targets from");
  siteCount = seeder->Count();
  targetSites = std::make_unique<SiteRecord[]>(std::size_t(siteCount));
  siteVotes = std::make_unique<std::int32_t[]>(std::size_t(siteCount));

  std::int32_t pullSum = 0;
  std::int32_t pulls = 0;
  for (int i = 0; i < siteCount; ++i) {
    const SeedSite& site = seeder->Item(i);
    SiteRecord& target = targetSites[std::size_t(i)];
    target.col = site.col;
    target.row = site.row;
    target.pullDir = site.pullDir;
    target.pushDir = site.pushDir;

    int colJump = targetPull;
    int rowJump = targetPull;
    if (adjustPull) {
      // Half the depth of the area along the pull direction: the target
      // goes to the middle of the cross-section.
      int r = site.row, c = site.col;
      WalkAndJump(r, c, site.pullDir, CellToFill | CellLive, 0, 0);
      colJump = std::abs(site.col - c) / 2;
      rowJump = std::abs(site.row - r) / 2;
    }
    if (colJump > 0) {
      pullSum += colJump;
      ++pulls;
    }
    if (rowJump > 0) {
      pullSum += rowJump;
      ++pulls;
    }

    int r = site.row, c = site.col;
    JumpAndBackOff(r, c, site.pullDir,
                   CellOutside | CellFeather | CellDonor | CellLive, rowJump,
                   colJump);
    if (stateSurface->Contains(r, c)) {
      target.col = c;
      target.row = r;
    }
    // Later targets pass over this one, so no two share a cell while there
    // is room between the rim and the landing point.
    stateSurface->rows1x8[target.row][target.col] = CellLive;
  }
  adjustedPull = 0;
  if (pulls > 0) {
    adjustedPull =
        RoundToInt(static_cast<float>(pullSum) / static_cast<float>(pulls));
  }
}

void TVaro::PlaceSources(int sourcePush) {
  if (!targetSites)
    throw TEngineError("there are no targets to place sources for");
  sourceSites = std::make_unique<SiteRecord[]>(std::size_t(siteCount));
  for (int i = 0; i < siteCount; ++i) {
    SiteRecord& target = targetSites[std::size_t(i)];
    int r = target.row, c = target.col;
    // Back across the area, the other targets and the feather band, then
    // `sourcePush` cells into the known picture. A walk that ends outside
    // the picture leaves the pair to be rejected by BindSites.
    WalkAndJump(r, c, target.pushDir, CellFeather | CellToFill | CellLive,
                sourcePush, sourcePush);
    sourceSites[std::size_t(i)].col = c;
    sourceSites[std::size_t(i)].row = r;
    target.pairCol = c;
    target.pairRow = r;
  }
}

void TVaro::BindSites(bool reclassify) {
  if (reclassify) ClassifyCells(4);
  // rcActive grows from the accepted sources only.
  TRect acc{width, height, 0, 0};
  const int count = (targetSites && sourceSites) ? siteCount : 0;
  for (int i = 0; i < count; ++i) {
    SiteRecord& target = targetSites[std::size_t(i)];
    SiteRecord& source = sourceSites[std::size_t(i)];
    const bool targetInside = stateSurface->Contains(target.row, target.col);
    // A source on an area marked not to copy from counts as one outside
    // the picture.
    const bool sourceInside = stateSurface->Contains(source.row, source.col) &&
                              !Excluded(source.row, source.col);
    // Each pair is judged on its own points: a rejected pair does not take
    // the pairs after it down with it.
    const bool accepted = targetInside && sourceInside;
    target.active = accepted;
    source.active = accepted;
    if (!accepted) {
      // Undo the target's mark where there is a cell to undo it on.
      if (targetInside) {
        stateSurface->rows1x8[target.row][target.col] = CellToFill;
      }
      continue;
    }
    stateSurface->rows1x8[source.row][source.col] = CellDonor;
    target.pairCol = source.col;
    target.pairRow = source.row;
    planeSrcCol[target.row][target.col] = source.col;
    planeSrcRow[target.row][target.col] = source.row;
    planeSite[target.row][target.col] = i;
    planeStrength[target.row][target.col] = 1.0f;
    planeStrengthNext[target.row][target.col] = 1.0f;
    // Written after the donor mark: a target on its own source stays live.
    stateSurface->rows1x8[target.row][target.col] = CellLive;
    acc.left = std::min(acc.left, source.col);
    acc.right = std::max(acc.right, source.col);
    acc.top = std::min(acc.top, source.row);
    acc.bottom = std::max(acc.bottom, source.row);
  }
  acc.left = std::max(acc.left - rcWork.Width(), 0);
  acc.top = std::max(acc.top - rcWork.Height(), 0);
  acc.right = std::min(acc.right + rcWork.Width(), width);
  acc.bottom = std::min(acc.bottom + rcWork.Height(), height);
  rcActive = acc;
}

bool TVaro::WalkAndJump(int& row, int& col, int direction,
                        std::uint8_t stateMask, int rowJump, int colJump) {
  // A point outside the picture has no state to walk over: it has already
  // left the image, as far as the caller is concerned.
  if (!ValidDirection(direction) || !stateSurface->Contains(row, col)) {
    return false;
  }
  const int dr = kSeedRowStep[direction];
  const int dc = kSeedColStep[direction];
  while (stateSurface->rows1x8[row][col] & stateMask) {
    row += dr;
    col += dc;
    if (!stateSurface->Contains(row, col)) {
      row -= dr;
      col -= dc;
      return false;
    }
  }
  row = Jumped(row, dr, rowJump);
  col = Jumped(col, dc, colJump);
  if (stateSurface->Contains(row, col)) return true;
  // One step back only: after a longer jump the point stays outside, and
  // the caller sees where it went.
  row -= dr;
  col -= dc;
  return false;
}

void TVaro::JumpAndBackOff(int& row, int& col, int direction,
                           std::uint8_t stateMask, int rowJump, int colJump) {
  if (!ValidDirection(direction) || !stateSurface->Contains(row, col)) return;
  const int dr = kSeedRowStep[direction];
  const int dc = kSeedColStep[direction];
  // Work with the offset k from the start along the direction's axis; the
  // jump across the axis is zero whatever its length.
  const bool alongRows = dr != 0;
  const int step = alongRows ? dr : dc;
  const int start = alongRows ? row : col;
  const int size = alongRows ? height : width;
  std::int64_t k = alongRows ? rowJump : colJump;

  // Back into the picture: the offsets inside it form one interval that
  // holds 0 (the start is inside), so this is the nearest one to the jump.
  const std::int64_t lo = step > 0 ? -start : start - (size - 1);
  const std::int64_t hi = step > 0 ? (size - 1) - start : start;
  k = std::clamp(k, lo, hi);

  // Back off over taken cells, but never past the start: when the start
  // itself is taken (two sites on one cell, or a jump that found nothing
  // free before it), the point stays there instead of walking on through
  // the known picture and out of the image.
  auto at = [&](std::int64_t offset) {
    return static_cast<int>(start + step * offset);
  };
  while (k != 0) {
    const int r = alongRows ? at(k) : row;
    const int c = alongRows ? col : at(k);
    if (!(stateSurface->rows1x8[r][c] & stateMask)) break;
    k += k > 0 ? -1 : 1;
  }
  if (alongRows) {
    row = at(k);
  } else {
    col = at(k);
  }
}
