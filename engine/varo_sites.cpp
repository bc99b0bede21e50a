// Sites after automatic seeding: points placed by hand, and the onion peel
// that moves every target past what growth has filled.

#include <string>

#include "seed.h"
#include "varo.h"

bool TVaro::SetManualSites(const std::vector<SitePoint>& targets,
                           const std::vector<SitePoint>& sources) {
  if (!targetSites || !sourceSites) {
    throw TEngineError("there are no sites to adjust: seed the region first");
  }
  if (!maskSurface)
    throw TEngineError("no region has been set up for the sites");
  const std::size_t count = std::size_t(siteCount);
  if (targets.size() != count || sources.size() != count) {
    throw TEngineError("expected " + std::to_string(count) +
                       " target and source points, got " +
                       std::to_string(targets.size()) + " and " +
                       std::to_string(sources.size()));
  }
  planeSite.Fill(-1);
  for (std::size_t i = 0; i < count; ++i) {
    targetSites[i].col = targets[i].col;
    targetSites[i].row = targets[i].row;
    sourceSites[i].col = sources[i].col;
    sourceSites[i].row = sources[i].row;
  }
  // Points outside the picture are only stored here; BindSites rejects
  // their pairs before anything is addressed with them.
  BindSites(true);
  return true;
}

bool TVaro::OnionPeel() {
  if (!maskSurface)
    throw TEngineError("no region has been set up for the sites");
  ClassifyCells(1);
  const int count = (targetSites && sourceSites) ? siteCount : 0;
  int moved = 0;
  for (int i = 0; i < count; ++i) {
    SiteRecord& target = targetSites[std::size_t(i)];
    int r = target.row, c = target.col;
    // The jump uses the pull the user asked for, not the adjusted one.
    bool placed =
        WalkAndJump(r, c, target.pullDir, CellLive, targetPull, targetPull);
    if (placed) {
      // A jump past the far side of what is left to fill would seed a cell
      // outside the selection, and growth would then write a stray pixel
      // there. Come back towards the cell where the walk stopped until the
      // point is on a cell still to grow; if even that cell is not one,
      // this target has nothing left to fill in its direction.
      const int dr = kSeedRowStep[target.pullDir];
      const int dc = kSeedColStep[target.pullDir];
      for (int back = targetPull;
           back > 0 && !(stateSurface->rows1x8[r][c] & (CellFeather | CellToFill));
           --back) {
        r -= dr;
        c -= dc;
      }
      placed = stateSurface->rows1x8[r][c] & (CellFeather | CellToFill);
    }
    if (placed) {
      target.col = c;
      target.row = r;
      stateSurface->rows1x8[r][c] = CellLive;
      ++moved;
    } else {
      target.active = 0;
      sourceSites[std::size_t(i)].active = 0;
    }
  }
  if (moved == 0) return true;
  BindSites(false);
  return false;
}
