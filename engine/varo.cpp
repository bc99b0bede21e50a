// Engine state: construction, region set-up and cell classification.

#include "varo.h"

#include <chrono>
#include <cstring>
#include <string>

#include "rowspan.h"
#include "seed.h"

namespace {

std::string SizeText(const TDibBitmap& b) {
  return std::to_string(b.GetWidth()) + " x " + std::to_string(b.GetHeight());
}

void RequireGreyOfSize(const TDibBitmap& mask, int width, int height,
                       const char* what) {
  if (mask.GetPixelFormat() != TPixelFormat::ie8g) {
    throw TEngineError(std::string(what) + " must be an 8-bit grey image");
  }
  if (mask.GetWidth() != width || mask.GetHeight() != height) {
    throw TEngineError(std::string(what) + " is " + SizeText(mask) +
                       " pixels but the picture is " + std::to_string(width) +
                       " x " + std::to_string(height));
  }
}

std::uint32_t ClockSeed() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

std::mt19937& TVaro::Generator() {
  static std::mt19937 generator;
  return generator;
}

void TVaro::SeedGenerator(std::uint32_t seed) { Generator().seed(seed); }

std::int32_t TVaro::RandomBelow(std::int32_t n) {
  if (n == 0) return 0;
  const std::int32_t draw = static_cast<std::int32_t>(Generator()() >> 1);
  return draw % n;
}

std::int32_t TVaro::Random15() {
  return static_cast<std::int32_t>(Generator()() >> 17);
}

TVaro::TVaro(TDibBitmap& source, TDibBitmap& result)
    : sourceImage(source), resultImage(result) {
  SeedGenerator(ClockSeed());
  Construct();
}

TVaro::TVaro(TDibBitmap& source, TDibBitmap& result, std::uint32_t randomSeed)
    : sourceImage(source), resultImage(result) {
  SeedGenerator(randomSeed);
  Construct();
}

TVaro::TVaro(TDibBitmap& source, TDibBitmap& result, TKeepGenerator)
    : sourceImage(source), resultImage(result) {
  Construct();
}

void TVaro::Construct() {
  if (sourceImage.GetPixelFormat() != TPixelFormat::ie24RGB ||
      resultImage.GetPixelFormat() != TPixelFormat::ie24RGB) {
    throw TEngineError("the engine needs 24-bit colour pictures");
  }
  if (sourceImage.IsEmpty()) {
    throw TEngineError("the picture is empty");
  }
  if (resultImage.GetWidth() != sourceImage.GetWidth() ||
      resultImage.GetHeight() != sourceImage.GetHeight()) {
    throw TEngineError("the result picture is " + SizeText(resultImage) +
                       " pixels but the source is " + SizeText(sourceImage));
  }
  rcWork = TRect{};
  rcActive = TRect{};
  width = sourceImage.GetWidth();
  height = sourceImage.GetHeight();
  srcSurface = std::make_unique<TVorpeSurfaceIen>(sourceImage);
  dstSurface = std::make_unique<TVorpeSurfaceIen>(resultImage);
  bmpState = std::make_unique<TDibBitmap>(width, height, TPixelFormat::ie8g);
  stateSurface = std::make_unique<TVorpeSurfaceIen>(*bmpState);
  bmpStateNext = std::make_unique<TDibBitmap>(width, height, TPixelFormat::ie8g);
  stateNextSurface = std::make_unique<TVorpeSurfaceIen>(*bmpStateNext);
  stateSurface->edgeMode = TVorpeSurfaceBasic::kEdgeRefuse;
  stateNextSurface->edgeMode = TVorpeSurfaceBasic::kEdgeRefuse;
  planeSrcCol.Allocate(width, height, 0);
  planeSrcRow.Allocate(width, height, 0);
  planeSite.Allocate(width, height, -1);
  planeStrength.Allocate(width, height, 0.0f);
  planeStrengthNext.Allocate(width, height, 0.0f);
}

TVaro::~TVaro() {
  ReleaseSites();
  // Surfaces go before the bitmaps they point into.
  srcSurface.reset();
  dstSurface.reset();
  stateSurface.reset();
  bmpState.reset();
  stateNextSurface.reset();
  bmpStateNext.reset();
  maskSurface.reset();
}

void TVaro::ReleaseSites() {
  targetSites.reset();
  sourceSites.reset();
  siteVotes.reset();
}

void TVaro::SetupRegion(TDibBitmap& mask, TDibBitmap* hardMask,
                        const TRect* regionRect) {
  RequireGreyOfSize(mask, width, height, "the selection mask");
  if (hardMask) {
    RequireGreyOfSize(*hardMask, width, height, "the unfeathered mask");
  }
  if (!regionRect) throw TEngineError("no region rectangle was given");
  const TRect& rc = *regionRect;
  if (rc.left < 0 || rc.top < 0 || rc.right > width || rc.bottom > height ||
      rc.left > rc.right || rc.top > rc.bottom) {
    throw TEngineError("the region rectangle does not lie inside the picture");
  }

  region = regionRect;
  maskSurface = std::make_unique<TVorpeSurfaceIen>(mask);
  maskSurface->edgeMode = TVorpeSurfaceBasic::kEdgeClamp;
  rcWork = rc;
  minMask = 255;
  if (hardMask) {
    TVorpeSurfaceIen hard(*hardMask);
    for (int row = rcWork.top; row < rcWork.bottom; ++row) {
      const std::uint8_t* h = hard.rows1x8[row];
      const std::uint8_t* m = maskSurface->rows1x8[row];
      for (int col = rcWork.left; col < rcWork.right; ++col) {
        if (h[col] == 255 && m[col] < minMask) minMask = m[col];
      }
    }
  }
  ClassifyCells(7);
  // The picture's own pixels under the feather band, which a fill blends
  // with. Growth writes into the picture where source and result are one
  // bitmap, and a fill made again later must blend with what was there.
  // The box of every selected pixel is found on the way: the band may
  // reach past the region.
  bandOriginals_.clear();
  selectedBox_ = TRect{width, height, 0, 0};
  for (int row = std::max(0, rcWork.top - kFeatherReach);
       row < std::min(height, rcWork.bottom + kFeatherReach); ++row) {
    const std::uint8_t* m = maskSurface->rows1x8[row];
    for (int col = std::max(0, rcWork.left - kFeatherReach);
         col < std::min(width, rcWork.right + kFeatherReach); ++col) {
      if (m[col] == 0) continue;
      selectedBox_.left = std::min(selectedBox_.left, col);
      selectedBox_.right = std::max(selectedBox_.right, col + 1);
      selectedBox_.top = std::min(selectedBox_.top, row);
      selectedBox_.bottom = std::max(selectedBox_.bottom, row + 1);
      if (m[col] == 255) continue;
      const std::uint8_t* px = srcSurface->rows3x8[row] + 3 * col;
      bandOriginals_[std::int64_t(row) * width + col] = {px[0], px[1], px[2]};
    }
  }
  maxStrength = 1.0f;
  strengthCeil = 1;
  // Fresh planes rather than refilled ones: their rows are set on first
  // use, so a run holds memory only for the rows it touches, not for every
  // row an earlier run of the same picture touched.
  ResetPlanes();
  // Strengths grown outside an earlier command's commit window were reset
  // with the planes.
  strengthBacklog_.clear();
}

void TVaro::SetExclusion(const TDibBitmap* mask) {
  exclusionMask_ = nullptr;
  if (!mask) {
    exclusionSurface.reset();
    return;
  }
  RequireGreyOfSize(*mask, width, height, "the mask of areas not to copy from");
  // The surface only reads through its row table.
  exclusionSurface =
      std::make_unique<TVorpeSurfaceIen>(const_cast<TDibBitmap&>(*mask));
  exclusionMask_ = mask;
}


void TVaro::ResetPlanes() {
  planeSrcCol.Allocate(width, height, 0);
  planeSrcRow.Allocate(width, height, 0);
  planeSite.Allocate(width, height, -1);
  planeStrength.Allocate(width, height, 0.0f);
  planeStrengthNext.Allocate(width, height, 0.0f);
}

void TVaro::ReleaseWorkingMemory() {
  ResetPlanes();
  if (pendingSite.Allocated()) pendingSite.Allocate(width, height, -1);
}

void TVaro::TakeRunFrom(const TVaro& part, int col, int row) {
  ReleaseSites();
  siteCount = part.siteCount;
  if (part.targetSites && part.sourceSites) {
    const std::size_t n = std::size_t(siteCount);
    targetSites = std::make_unique<SiteRecord[]>(n);
    sourceSites = std::make_unique<SiteRecord[]>(n);
    siteVotes = std::make_unique<std::int32_t[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (auto [from, to] : {std::pair{&part.targetSites[i], &targetSites[i]},
                              std::pair{&part.sourceSites[i], &sourceSites[i]}}) {
        *to = *from;
        to->col += col;
        to->row += row;
        to->pairCol += col;
        to->pairRow += row;
      }
      if (part.siteVotes) siteVotes[i] = part.siteVotes[i];
    }
  }
  cellsToFill = part.cellsToFill;
  cellsFilled = part.cellsFilled;
  adjustedPull = part.adjustedPull;
  bestMatchSpacing = part.bestMatchSpacing;
  sweepsRun = part.sweepsRun;
  maxStrength = part.maxStrength;
  strengthCeil = part.strengthCeil;
  minMask = part.minMask;
  rcWork = TRect{part.rcWork.left + col, part.rcWork.top + row,
                 part.rcWork.right + col, part.rcWork.bottom + row};
  rcActive = TRect{part.rcActive.left + col, part.rcActive.top + row,
                   part.rcActive.right + col, part.rcActive.bottom + row};
  ResetPlanes();
  // Planes hold picture coordinates of donors (negative: none); a cell
  // the part never wrote keeps the value a region set-up starts from.
  for (int r = 0; r < part.height; ++r) {
    if (!part.planeSite.Allocated()) break;
    const std::int32_t* site = part.planeSite[r];
    const std::int32_t* srcRow = part.planeSrcRow[r];
    const std::int32_t* srcCol = part.planeSrcCol[r];
    bool any = false;
    for (int c = 0; c < part.width && !any; ++c)
      any = site[c] >= 0 || srcRow[c] != 0 || srcCol[c] != 0;
    if (!any) continue;
    std::int32_t* toSite = planeSite[r + row];
    std::int32_t* toRow = planeSrcRow[r + row];
    std::int32_t* toCol = planeSrcCol[r + row];
    float* toStrength = planeStrength[r + row];
    const float* strength = part.planeStrength[r];
    for (int c = 0; c < part.width; ++c) {
      toSite[c + col] = site[c];
      toStrength[c + col] = strength[c];
      const bool unset = site[c] < 0 && srcRow[c] == 0 && srcCol[c] == 0;
      toRow[c + col] = unset || srcRow[c] < 0 ? srcRow[c] : srcRow[c] + row;
      toCol[c + col] = unset || srcCol[c] < 0 ? srcCol[c] : srcCol[c] + col;
    }
  }
}

void TVaro::ClassifyCells(std::uint8_t flags) {
  if (flags & 4) cellsToFill = 0;
  const bool markOutside = flags & 1;
  const bool markFeather = flags & 2;
  const bool markToFill = flags & 4;
  // A run of unselected cells (mask 0): outside, or counted and perhaps
  // feather, as the cell-by-cell rule below would make them.
  auto unselected = [&](int row, std::uint8_t* s, std::uint8_t* sn, int from,
                        int to) {
    if (from >= to) return;
    if (markOutside) {
      std::memset(s + from, CellOutside, std::size_t(to - from));
      // A known pixel marked not to copy from is no donor.
      if (exclusionSurface) {
        const std::uint8_t* x = exclusionSurface->rows1x8[row];
        int a, b;
        if (NonZeroSpan(x + from, to - from, a, b)) {
          for (int col = from + a; col <= from + b; ++col)
            if (x[col]) s[col] = 0;
        }
      }
    } else {
      cellsToFill += to - from;
      if (markFeather) std::memset(s + from, CellFeather, std::size_t(to - from));
    }
    std::memcpy(sn + from, s + from, std::size_t(to - from));
  };
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* m = maskSurface->rows1x8[row];
    std::uint8_t* s = stateSurface->rows1x8[row];
    std::uint8_t* sn = stateNextSurface->rows1x8[row];
    int first = width, last = width - 1;
    if (!NonZeroSpan(m, width, first, last)) first = width;
    unselected(row, s, sn, 0, first);
    for (int col = first; col <= last; ++col) {
      const std::uint8_t value = m[col];
      if (value == 0 && markOutside) {
        // A known pixel marked not to copy from is no donor.
        s[col] = Excluded(row, col) ? 0 : CellOutside;
      } else {
        ++cellsToFill;
        // A cell the user did not select (mask 0) is never one to fill,
        // even when the threshold came out as 0.
        if (value >= minMask && value != 0 && markToFill) {
          s[col] = CellToFill;
        } else if (markFeather) {
          s[col] = CellFeather;
        }
      }
      sn[col] = s[col];
    }
    unselected(row, s, sn, last + 1, width);
  }
}
