// The site generator: rim points of the area to fill, found by extrema
// sweeps or along a boundary grid.

#include "seed.h"

#include <utility>

namespace {

// A sweep names the direction it advances in. Sweeps 1 and 0 take rows as
// lines and walk the columns along each; sweeps 3 and 2 the other way round.
bool LinesAreRows(int direction) {
  return direction == SeedRowDown || direction == SeedRowUp;
}

}  // namespace

TSeed::TSeed(TVorpeSurfaceBasic* maskSurface, TVorpeSurfaceBasic* stateSurface,
             std::uint8_t minMask, const TRect* rect)
    : rect(rect),
      maskSurface(maskSurface),
      stateSurface(stateSurface),
      minMask(minMask) {}

TSeed::~TSeed() { Clear(); }

void TSeed::Clear() {
  while (!sites.empty()) sites.pop_back();
}

bool TSeed::Generate(int mode, int subdivision) {
  // Checked before anything is divided: a division of 0 (or less) forms no
  // bands, and the caller must be able to tell this from "nothing found".
  if (subdivision < 1) throw TGridDivisionError();

  const TRect& rc = *rect;
  bandWidth = static_cast<float>(double(rc.right - rc.left) / subdivision);
  bandHeight = static_cast<float>(double(rc.bottom - rc.top) / subdivision);
  // Every mode refuses bands below one pixel, although only the grid uses
  // them, so the same division gives the same answer whatever the mode.
  if (bandWidth < 1.0f || bandHeight < 1.0f) return false;

  // The sweeps address both surfaces directly inside the rectangle.
  for (const TVorpeSurfaceBasic* s : {maskSurface, stateSurface}) {
    if (!s || rc.left < 0 || rc.top < 0 || rc.right > s->width ||
        rc.bottom > s->height) {
      throw TEngineError(
          "the seeding rectangle does not lie inside the picture");
    }
  }

  this->subdivision = subdivision;
  switch (mode) {
    case 0:
      ScanExtrema(SeedColRight);
      ScanExtrema(SeedColLeft);
      break;
    case 1:
      ScanExtrema(SeedRowUp);
      ScanExtrema(SeedRowDown);
      break;
    case 2:
      ScanExtrema(SeedRowUp);
      ScanExtrema(SeedRowDown);
      ScanExtrema(SeedColRight);
      ScanExtrema(SeedColLeft);
      break;
    case 4:
    case 5:
      ScanBoundaryGrid();
      break;
    default:
      break;
  }
  for (auto& site : sites) site->pushDir = kSeedOpposite[site->pullDir];
  return !sites.empty();
}

void TSeed::ScanExtrema(int direction) {
  const TRect& rc = *rect;
  const bool rows = LinesAreRows(direction);
  const int spanStart = rows ? rc.left : rc.top;
  spanTest = rows ? &TSeed::BeforeRight : &TSeed::BeforeBottom;

  int line = 0;
  int lineStep = 0;
  switch (direction) {
    case SeedRowUp:
      line = rc.top, lineStep = 1, lineTest = &TSeed::BeforeBottom;
      break;
    case SeedRowDown:
      line = rc.bottom - 1, lineStep = -1, lineTest = &TSeed::AtOrAfterTop;
      break;
    case SeedColRight:
      line = rc.left, lineStep = 1, lineTest = &TSeed::BeforeRight;
      break;
    default:
      line = rc.right - 1, lineStep = -1, lineTest = &TSeed::AtOrAfterLeft;
      break;
  }

  const int spanLength = rows ? rc.Width() : rc.Height();
  std::vector<std::uint8_t> coverage(std::size_t(std::max(spanLength, 0)), 0);
  std::vector<std::unique_ptr<SeedSite>> sweepList;

  for (; (this->*lineTest)(line); line += lineStep) {
    bool anyCell = false;
    bool allCovered = true;
    for (int p = spanStart; (this->*spanTest)(p); ++p) {
      const int row = rows ? line : p;
      const int col = rows ? p : line;
      const std::uint8_t m = maskSurface->rows1x8[row][col];
      std::uint8_t& covered = coverage[std::size_t(p - spanStart)];
      // A cell nobody selected (mask 0) is never one to fill, even when the
      // threshold came out as 0; the cell states follow the same rule.
      if (m >= minMask && m != 0) {
        covered = 1;
        anyCell = true;
      }
      allCovered = allCovered && covered;
    }
    if (anyCell) {
      AddRunSites(direction, line, spanStart, coverage, sweepList);
      if (allCovered) break;
    }
  }

  for (auto& site : sweepList) sites.push_back(std::move(site));
}

void TSeed::AddRunSites(int direction, int line, int spanStart,
                        const std::vector<std::uint8_t>& coverage,
                        std::vector<std::unique_ptr<SeedSite>>& sweepList) {
  const bool rows = LinesAreRows(direction);
  auto spanOf = [rows](const SeedSite& s) { return rows ? s.col : s.row; };

  int p = spanStart;
  while ((this->*spanTest)(p)) {
    if (!coverage[std::size_t(p - spanStart)]) {
      ++p;
      continue;
    }
    const int a = p;
    while ((this->*spanTest)(p + 1) &&
           coverage[std::size_t(p + 1 - spanStart)]) {
      ++p;
    }
    const int b = p;
    ++p;

    bool held = false;
    for (const auto& s : sweepList) {
      const int at = spanOf(*s);
      if (a <= at && at <= b) {
        held = true;
        break;
      }
    }
    if (held) continue;

    auto site = std::make_unique<SeedSite>();
    const int middle = a + (b - a) / 2;  // (a + b) / 2 rounded down, a <= b
    site->col = rows ? middle : line;
    site->row = rows ? line : middle;
    site->pullDir = direction;
    sweepList.push_back(std::move(site));
  }
}

void TSeed::ScanBoundaryGrid() {
  const TRect& rc = *rect;
  const int halfH = RoundToInt(bandHeight) / 2;
  const int halfW = RoundToInt(bandWidth) / 2;

  // The lines come from repeated single-precision additions; the rounding
  // of each partial sum decides which rows and columns the grid uses.
  std::vector<int> lineRows;
  for (float y = float(rc.top); double(rc.bottom) > double(y);
       y += bandHeight) {
    lineRows.push_back(RoundToInt(y) + halfH);
  }
  // The first and last column band get no line. The bound is compared in
  // double precision: right - bandWidth is not rounded to single first.
  std::vector<int> lineCols;
  const double colLimit = double(rc.right) - double(bandWidth);
  for (float x = float(double(rc.left) + double(bandWidth));
       colLimit > double(x); x += bandWidth) {
    lineCols.push_back(RoundToInt(x) + halfW);
  }

  auto isToFill = [this](int row, int col) {
    return stateSurface->Contains(row, col) &&
           stateSurface->rows1x8[row][col] == CellToFill;
  };
  auto add = [this](int row, int col, int pullDir) {
    auto site = std::make_unique<SeedSite>();
    site->col = col;
    site->row = row;
    site->pullDir = pullDir;
    sites.push_back(std::move(site));
  };

  for (int row : lineRows) {
    for (int col = rc.left; col < rc.right; ++col) {
      if (isToFill(row, col)) {
        add(row, col, SeedColRight);
        break;
      }
    }
  }
  for (int row : lineRows) {
    for (int col = rc.right - 1; col >= rc.left; --col) {
      if (isToFill(row, col)) {
        add(row, col, SeedColLeft);
        break;
      }
    }
  }
  for (int col : lineCols) {
    for (int row = rc.top; row < rc.bottom; ++row) {
      if (isToFill(row, col)) {
        add(row, col, SeedRowUp);
        break;
      }
    }
  }
  for (int col : lineCols) {
    for (int row = rc.bottom - 1; row >= rc.top; --row) {
      if (isToFill(row, col)) {
        add(row, col, SeedRowDown);
        break;
      }
    }
  }
}
