// The best-match inpaint job (the command-line tool's default) on pictures,
// selections, areas not to copy from and options drawn from the fuzzer's
// bytes: small pictures with holes anywhere, at the borders and in the
// corners, and long thin pictures with a tiny hole, where the job runs on a
// window around the selection.
//
// Each input runs the job twice with the same generator seed: once on the
// picture, once on a copy whose selected pixels (the object to remove)
// were changed. What is selected is unknown to the fill, so both runs must
// give the same bytes; a pixel the job forgot to fill keeps the object's
// colour and shows up as a difference, as does a run that depends on
// anything but its seed. On a long picture the first run is the one the
// command-line tool makes (on the window around the spot, where the job
// takes one, with one bitmap for source and result) and the second runs
// on the whole picture, so the window must also give what the whole
// picture gives.
//
// The whole-picture run is then checked: every site copies from a known
// pixel not marked, every filled cell's donor is one, no pixel is left to
// fill that could be reached from a usable pixel, and nothing outside the
// selection (or, with border smoothing, outside the band it reaches)
// changed. A violated check traps, so libFuzzer saves the input.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "inpaintjob.h"
#include "selection.h"
#include "varo.h"

namespace {

/// Reads bytes from the input, then zeros once it is used up.
struct TReader {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  std::uint8_t Next() { return at < size ? data[at++] : 0; }
  int Range(int low, int high) {
    if (high <= low) return low;
    const unsigned v = unsigned(Next()) << 8 | Next();
    return low + int(v % unsigned(high - low + 1));
  }
  bool Bit() { return Next() & 1; }
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ salt;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return h ^ (h >> 15);
}

/// A picture of one of a few kinds: plain noise, a repeated tile (copies
/// that fit exactly), two grainy textures meeting at a straight edge, or
/// one flat colour with a few specks (every copy nearly ties).
TDibBitmap MakePicture(TReader& in, int w, int h) {
  TDibBitmap bmp(w, h, TPixelFormat::ie24RGB);
  const int kind = in.Range(0, 3);
  const std::uint32_t salt = in.Next() * 0x01000193u;
  const int px = in.Range(2, 17), py = in.Range(2, 17);
  const int a = in.Range(-8, 8), b = in.Range(-8, 8), c = in.Range(-400, 400);
  const int grain = in.Range(1, 40);
  std::uint8_t base[6];
  for (std::uint8_t& v : base) v = in.Next();
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bmp.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = row + 3 * x;
      std::uint32_t v = 0;
      switch (kind) {
        case 0:
          v = Hash(std::uint32_t(x), std::uint32_t(y), salt);
          break;
        case 1:
          v = Hash(std::uint32_t(x % px), std::uint32_t(y % py), salt);
          break;
        case 2: {
          const bool side = a * x + b * y > c;
          const int g = int(Hash(std::uint32_t(x), std::uint32_t(y), salt) %
                            std::uint32_t(grain));
          for (int k = 0; k < 3; ++k)
            p[k] = std::uint8_t(std::min(255, base[side * 3 + k] + g));
          continue;
        }
        default:
          std::memcpy(p, base, 3);
          if (Hash(std::uint32_t(x), std::uint32_t(y), salt) % 97 == 0)
            std::memcpy(p, base + 3, 3);
          continue;
      }
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8),
      p[2] = std::uint8_t(v >> 16);
    }
  }
  return bmp;
}

/// A coordinate along a side of `n` pixels: often on or just past an edge.
int Coordinate(TReader& in, int n) {
  switch (in.Range(0, 5)) {
    case 0:
      return in.Range(-2, 1);
    case 1:
      return in.Range(n - 2, n + 1);
    default:
      return in.Range(0, n - 1);
  }
}

/// Paints up to `maxShapes` rectangles and ellipses (or, sometimes, a
/// scatter of single pixels) into an 8-bit mask, as 255.
void PaintShapes(TReader& in, TDibBitmap& mask, int maxShapes, int maxSize,
                 int nearX, int nearY, int spread) {
  const int w = mask.GetWidth(), h = mask.GetHeight();
  const int shapes = in.Range(1, maxShapes);
  for (int s = 0; s < shapes; ++s) {
    const int kind = in.Range(0, 3);
    int cx, cy;
    if (spread > 0) {
      cx = nearX + in.Range(-spread, spread);
      cy = nearY + in.Range(-spread, spread);
    } else {
      cx = Coordinate(in, w);
      cy = Coordinate(in, h);
    }
    const int rx = in.Range(0, maxSize), ry = in.Range(0, maxSize);
    for (int y = std::max(0, cy - ry); y <= std::min(h - 1, cy + ry); ++y) {
      std::uint8_t* row = mask.GetScanLine(y);
      for (int x = std::max(0, cx - rx); x <= std::min(w - 1, cx + rx); ++x) {
        bool on = true;
        if (kind == 1 && rx > 0 && ry > 0) {
          const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
          on = dx * dx + dy * dy <= 1.0;
        } else if (kind == 2) {
          on = Hash(std::uint32_t(x), std::uint32_t(y), std::uint32_t(s)) % 3 == 0;
        }
        if (on) row[x] = 255;
      }
    }
  }
}

/// One run of the job and what it leaves.
struct TRun {
  std::unique_ptr<TDibBitmap> work, result;  // one bitmap when shared
  TSelectionMasks masks;
  std::unique_ptr<TVaro> engine;
  TInpaintOutcome outcome;
  bool refused = false;

  TDibBitmap& Result() { return result ? *result : *work; }
};

void RunJob(TRun& run, const TDibBitmap& picture, const TDibBitmap& selection,
            const TDibBitmap* exclusion, const TInpaintOptions& o,
            std::uint32_t seed, bool asTheTool, TJobScope scope) {
  Check(BuildSelectionMasks(selection, o.featherRadius, run.masks));
  // The command-line tool gives a job that runs on a window one bitmap
  // for source and result; a job on the whole picture needs two.
  const bool shared =
      asTheTool && InpaintJobWindow(picture.GetWidth(), picture.GetHeight(),
                                    run.masks.region, o, false);
  run.work = std::make_unique<TDibBitmap>(picture);
  if (!shared) run.result = std::make_unique<TDibBitmap>(picture);
  run.engine = std::make_unique<TVaro>(*run.work, run.Result(), seed);
  run.engine->SetExclusion(exclusion);
  try {
    run.outcome = RunInpaintJob(*run.engine, run.masks.mask,
                                run.masks.hardMask.get(), &run.masks.region, o,
                                nullptr, nullptr, {}, scope);
  } catch (const TEngineError&) {
    run.refused = true;
  }
}

bool Same(const TDibBitmap& a, const TDibBitmap& b) { return a.SamePixels(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  TReader in{data, size};
  const std::uint8_t layout = in.Next();
  // Mostly small pictures; one input in four a long thin one with a tiny
  // hole, lying either way.
  const bool large = (layout & 3) == 0;
  int w, h;
  if (large) {
    const int length = in.Range(300, 900), breadth = in.Range(4, 40);
    w = layout & 4 ? length : breadth;
    h = layout & 4 ? breadth : length;
  } else {
    w = in.Range(2, 48);
    h = in.Range(2, 48);
  }

  TInpaintOptions o;
  o.seedIndex = kBestMatchSeeding;
  o.featherRadius = in.Range(0, 3) == 0 ? in.Range(1, 8) : 0;
  o.subdivision = in.Range(0, 100);  // not used by best match
  o.sourcePush = in.Range(0, 1000);
  o.targetPull = in.Range(0, 1000);
  const std::uint8_t flags = in.Next();
  o.adjustPull = flags & 1;
  o.mirror = flags & 2;
  o.varProbability = flags & 4;
  o.onionPeel = flags & 8;
  o.fillHoles = flags & 16;
  const bool exclude = flags & 32;
  for (int p = 0; p < 9; ++p) o.ruleOps[p] = p == 4 ? 0 : in.Range(0, 4);
  o.matrixMutation = in.Range(0, 2);
  o.mutateStep = in.Range(1, 20);
  o.maxIterations = in.Range(10, 60);
  o.contactPasses = in.Range(0, 4);
  o.outputMode = in.Range(0, 3);
  o.distanceMode = in.Range(0, 1);
  o.borderPasses = in.Range(0, 4) == 0 ? in.Range(1, 4) : 0;
  const std::uint32_t seed = std::uint32_t(in.Range(0, 65535));

  const TDibBitmap picture = MakePicture(in, w, h);
  TDibBitmap selection(w, h, TPixelFormat::ie8g);
  TDibBitmap marked(w, h, TPixelFormat::ie8g);
  int nearX = 0, nearY = 0;
  if (large) {
    // A spot of a few pixels anywhere along the picture; the marks lie
    // around it, where the search would look.
    nearX = in.Range(0, w - 1);
    nearY = in.Range(0, h - 1);
    PaintShapes(in, selection, 2, 3, nearX, nearY, 4);
    if (exclude) PaintShapes(in, marked, 3, 20, nearX, nearY, 60);
  } else {
    PaintShapes(in, selection, 4, std::max(1, std::max(w, h) / 3), 0, 0, 0);
    if (exclude)
      PaintShapes(in, marked, 3, std::max(1, std::max(w, h) / 3), 0, 0, 0);
  }
  const TDibBitmap* exclusion = exclude ? &marked : nullptr;
  int bx, by, bw, bh;
  if (!SelectionBoundingBox(selection, bx, by, bw, bh)) return 0;

  // The same picture with the object to remove painted over.
  TDibBitmap repainted(picture);
  const std::uint8_t paint = in.Next() | 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (selection.GetScanLine(y)[x])
        for (int k = 0; k < 3; ++k) repainted.GetScanLine(y)[3 * x + k] ^= paint;

  TRun first, whole;
  RunJob(first, picture, selection, exclusion, o, seed, large,
         TJobScope::Window);
  RunJob(whole, repainted, selection, exclusion, o, seed, false,
         TJobScope::WholePicture);
  Check(first.refused == whole.refused);
  if (whole.refused) return 0;

  // Both runs agree in everything they report and leave.
  Check(first.outcome.seeded == whole.outcome.seeded);
  Check(first.outcome.leftToFill == whole.outcome.leftToFill);
  const TVaro& e = *whole.engine;
  const TVaro& f = *first.engine;
  Check(f.siteCount == e.siteCount);
  for (int i = 0; i < e.siteCount && e.targetSites && f.targetSites; ++i) {
    const SiteRecord &a = f.targetSites[std::size_t(i)],
                     &b = e.targetSites[std::size_t(i)];
    Check(a.col == b.col && a.row == b.row && a.active == b.active);
    Check(!b.active || (a.pairCol == b.pairCol && a.pairRow == b.pairRow));
  }

  const TDibBitmap& mask = whole.masks.mask;
  auto selected = [&](int row, int col) {
    return mask.GetScanLine(h - 1 - row)[col] != 0;
  };
  auto usable = [&](int row, int col) {
    return row >= 0 && row < h && col >= 0 && col < w && !selected(row, col) &&
           !e.Excluded(row, col);
  };
  const TRect& rc = whole.masks.region;

  if (!whole.outcome.seeded) {
    // Nothing was grown: the picture is as it was.
    Check(Same(first.Result(), picture));
    Check(Same(whole.Result(), repainted));
    return 0;
  }

  // Every accepted site copies from a usable pixel into the selection.
  for (int i = 0; i < e.siteCount; ++i) {
    const SiteRecord& t = e.targetSites[std::size_t(i)];
    const SiteRecord& s = e.sourceSites[std::size_t(i)];
    Check(t.active == s.active);
    if (!t.active) continue;
    Check(usable(s.row, s.col));
    Check(t.pairRow == s.row && t.pairCol == s.col);
    Check(t.row >= 0 && t.row < h && t.col >= 0 && t.col < w &&
          selected(t.row, t.col));
  }

  // Every filled cell's donor is usable (or there is none: a cell given
  // the mean of its neighbours), in both runs.
  for (int row = rc.top; row < rc.bottom; ++row)
    for (int col = rc.left; col < rc.right; ++col) {
      const int dr = e.planeSrcRow[row][col], dc = e.planeSrcCol[row][col];
      if (large) {
        Check(f.planeSrcRow[row][col] == dr && f.planeSrcCol[row][col] == dc);
      }
      if (!selected(row, col) || e.stateSurface->rows1x8[row][col] != CellLive)
        continue;
      Check((dr == TVaro::kNoDonor && dc == TVaro::kNoDonor) ||
            usable(dr, dc));
    }

  // No cell is left to fill unless its part of the selection has no usable
  // pixel around it to start from (everything about it marked).
  std::vector<int> part(std::size_t(w * h), -1);
  std::vector<int> stack;
  bool anyClosed = false;
  for (int start = 0; start < w * h; ++start) {
    if (part[std::size_t(start)] >= 0 || !selected(start / w, start % w))
      continue;
    bool open = false;
    part[std::size_t(start)] = start;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int row = at / w, col = at % w;
      for (int d = 0; d < 8; ++d) {
        const int r2 = row + TVaro::kDirRow[d], c2 = col + TVaro::kDirCol[d];
        if (r2 < 0 || r2 >= h || c2 < 0 || c2 >= w) continue;
        if (!selected(r2, c2)) {
          open = open || usable(r2, c2);
          continue;
        }
        if (part[std::size_t(r2 * w + c2)] < 0) {
          part[std::size_t(r2 * w + c2)] = start;
          stack.push_back(r2 * w + c2);
        }
      }
    }
    anyClosed = anyClosed || !open;
  }
  int leftToFill = 0;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      leftToFill += e.stateSurface->rows1x8[row][col] == CellToFill;
  Check(leftToFill == whole.outcome.leftToFill);
  if (!anyClosed) Check(leftToFill == 0);

  // The same bytes from both runs, but where a pixel was left to fill: it
  // keeps what each picture had there.
  if (leftToFill == 0) {
    Check(Same(first.Result(), whole.Result()));
    if (!large) Check(Same(*first.work, *whole.work));
  } else {
    for (int row = 0; row < h; ++row) {
      const int y = h - 1 - row;
      for (int col = 0; col < w; ++col) {
        const std::uint8_t* a = first.Result().GetScanLine(y) + 3 * col;
        const std::uint8_t* b = whole.result->GetScanLine(y) + 3 * col;
        if (e.stateSurface->rows1x8[row][col] != CellToFill) {
          Check(std::memcmp(a, b, 3) == 0);
        } else {
          Check(std::memcmp(a, picture.GetScanLine(y) + 3 * col, 3) == 0);
          Check(std::memcmp(b, repainted.GetScanLine(y) + 3 * col, 3) == 0);
        }
      }
    }
  }

  // Nothing outside the selection changed; border smoothing blends a band
  // on both sides of the selection's edge, and no further.
  const int reach = o.borderPasses + 1;
  for (int row = 0; row < h; ++row) {
    const int y = h - 1 - row;
    for (int col = 0; col < w; ++col) {
      const bool nearRegion = row >= rc.top - reach && row < rc.bottom + reach &&
                              col >= rc.left - reach && col < rc.right + reach;
      if (o.borderPasses > 0 ? nearRegion : selected(row, col)) continue;
      const std::uint8_t* was = picture.GetScanLine(y) + 3 * col;
      Check(std::memcmp(whole.result->GetScanLine(y) + 3 * col, was, 3) == 0);
      Check(std::memcmp(whole.work->GetScanLine(y) + 3 * col, was, 3) == 0);
    }
  }
  return 0;
}
