// Best-match fills: the search finds the copies a picture's own structure
// suggests, and the whole job leaves nothing unfilled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <cstdlib>
#include <vector>

#include "bestmatch.h"
#include "inpaintjob.h"
#include "selection.h"
#include "synthetic_photo.h"

namespace {

constexpr int W = 200, H = 160;

using TPainter = std::function<void(int x, int y, std::uint8_t bgr[3])>;

TDibBitmap Paint(const TPainter& paint) {
  TDibBitmap bmp(W, H, TPixelFormat::ie24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) paint(x, y, bmp.GetScanLine(y) + 3 * x);
  return bmp;
}

TDibBitmap EllipseSelection(double cx, double cy, double a, double b) {
  TDibBitmap sel(W, H, TPixelFormat::ie8g);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double dx = (x - cx) / a, dy = (y - cy) / b;
      sel.GetScanLine(y)[x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
    }
  return sel;
}

struct TBestJob {
  TDibBitmap work, result;
  TSelectionMasks masks;
  std::unique_ptr<TVaro> engine;
  TInpaintOutcome outcome;

  TBestJob(const TDibBitmap& picture, const TDibBitmap& selection, bool mirror,
           int contactPasses = 0, int feather = 0)
      : work(picture), result(picture) {
    TInpaintOptions o;
    o.seedIndex = kBestMatchSeeding;
    o.featherRadius = feather;
    o.mirror = mirror;
    o.contactPasses = contactPasses;
    EXPECT_TRUE(BuildSelectionMasks(selection, feather, masks));
    engine = std::make_unique<TVaro>(work, result, 3u);
    outcome = RunInpaintJob(*engine, masks.mask, feather > 0 ? masks.hardMask.get() : nullptr,
                            &masks.region, o);
  }
  const std::uint8_t* At(const TDibBitmap& bmp, int x, int y) const {
    return bmp.GetScanLine(y) + 3 * x;
  }
};

}  // namespace

// A picture made of one tile repeated: the copies that fit are whole
// periods away, and copying them rebuilds the picture exactly.
TEST(BestMatch, RepeatedTileIsRebuiltExactly) {
  constexpr int PX = 17, PY = 13;
  const TDibBitmap picture = Paint([](int x, int y, std::uint8_t* p) {
    const std::uint32_t h = synthetic::Hash(x % PX, y % PY, 11);
    p[0] = std::uint8_t(h);
    p[1] = std::uint8_t(h >> 8);
    p[2] = std::uint8_t(h >> 16);
  });
  const TDibBitmap selection = EllipseSelection(W / 2.0, H / 2.0, 38, 26);
  TBestJob job(picture, selection, false);
  ASSERT_TRUE(job.outcome.seeded);
  EXPECT_EQ(job.outcome.leftToFill, 0);
  const TVaro& e = *job.engine;
  ASSERT_GT(e.siteCount, 0);
  for (int i = 0; i < e.siteCount; ++i) {
    const SiteRecord& t = e.targetSites[std::size_t(i)];
    const SiteRecord& s = e.sourceSites[std::size_t(i)];
    if (!t.active) continue;
    EXPECT_EQ((s.col - t.col) % PX, 0) << "site " << i;
    EXPECT_EQ((s.row - t.row) % PY, 0) << "site " << i;
  }
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      wrong += std::memcmp(job.At(job.result, x, y), job.At(picture, x, y), 3) != 0;
  EXPECT_EQ(wrong, 0);
}

// Two textures meeting at a straight edge through the hole: each side is
// filled with its own texture, with and without mirroring.
TEST(BestMatch, EachTextureContinuesOnItsOwnSide) {
  constexpr int edge = 104;
  // Left: blue and red stripes; right: a green and yellow checkerboard.
  const TDibBitmap picture = Paint([](int x, int y, std::uint8_t* p) {
    if (x < edge) {
      const bool on = (x / 3) % 2 == 0;
      p[0] = on ? 200 : 40, p[1] = 30, p[2] = on ? 40 : 190;
    } else {
      const bool on = ((x / 5) + (y / 5)) % 2 == 0;
      p[0] = 20, p[1] = on ? 210 : 160, p[2] = on ? 30 : 200;
    }
  });
  const TDibBitmap selection = EllipseSelection(edge, H / 2.0, 30, 30);
  for (const bool mirror : {false, true}) {
    TBestJob job(picture, selection, mirror);
    ASSERT_TRUE(job.outcome.seeded);
    EXPECT_EQ(job.outcome.leftToFill, 0);
    int inHole = 0, ownSide = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        // Where two copies meet the seam may stray a few pixels.
        if (selection.GetScanLine(y)[x] == 0 || std::abs(x - edge) < 5) continue;
        ++inHole;
        const std::uint8_t* p = job.At(job.result, x, y);
        const bool leftTexture = p[1] < 90;  // stripes have little green
        ownSide += leftTexture == (x < edge);
      }
    }
    // Mirrored copies of a checkerboard near the edge are harder to place;
    // a few stray cells cross it.
    EXPECT_GE(ownSide, inHole * (mirror ? 95 : 97) / 100)
        << "mirror " << mirror << ": " << ownSide << " of " << inHole;
  }
}

// Whatever the shape, a best-match job leaves no cell to fill and writes
// nothing outside the selection (no feather, no border passes).
TEST(BestMatch, FillsEverythingAndOnlyTheSelection) {
  const TDibBitmap photo = synthetic::Photo(W, H, 8);
  struct Case {
    const char* name;
    TDibBitmap selection;
  } cases[] = {
      {"small ellipse", EllipseSelection(60, 50, 9, 6)},
      {"large ellipse", EllipseSelection(100, 80, 70, 50)},
      {"blob", synthetic::Blob(W, H, 0.12)},
      {"at the corner", EllipseSelection(0, 0, 40, 30)},
  };
  for (const Case& c : cases) {
    for (const bool mirror : {false, true}) {
      TBestJob job(photo, c.selection, mirror, 2);
      ASSERT_TRUE(job.outcome.seeded) << c.name;
      EXPECT_EQ(job.outcome.leftToFill, 0) << c.name;
      int outside = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          if (c.selection.GetScanLine(y)[x] == 0)
            outside += std::memcmp(job.At(job.result, x, y), job.At(photo, x, y), 3) != 0;
      EXPECT_EQ(outside, 0) << c.name << " mirror " << mirror;
    }
  }
}

// The search alone: nothing outside the selection means no site; the same
// input gives the same sites.
TEST(BestMatch, SearchEdgeCases) {
  const TDibBitmap photo = synthetic::Photo(W, H, 9);
  TDibBitmap states(W, H, TPixelFormat::ie8g);
  TDibBitmap all(W, H, TPixelFormat::ie8g);
  std::vector<const std::uint8_t*> px, sel, st;
  for (int r = 0; r < H; ++r) {
    std::memset(all.GetScanLine(r), 255, std::size_t(W));
    std::memset(states.GetScanLine(r), CellToFill, std::size_t(W));
  }
  for (int r = 0; r < H; ++r) {
    px.push_back(photo.GetScanLine(H - 1 - r));
    sel.push_back(all.GetScanLine(H - 1 - r));
    st.push_back(states.GetScanLine(H - 1 - r));
  }
  bestmatch::TInput in;
  in.width = W;
  in.height = H;
  in.pixels = px.data();
  in.selection = sel.data();
  in.states = st.data();
  in.placeableMask = CellToFill;
  in.region = TRect{0, 0, W, H};
  EXPECT_TRUE(bestmatch::FindSites(in).targets.empty())
      << "a selection of the whole picture has nothing to copy";

  for (int r = 0; r < H; ++r) std::memset(all.GetScanLine(r), 0, std::size_t(W));
  for (int y = 60; y < 100; ++y) std::memset(all.GetScanLine(y) + 80, 255, 40);
  in.region = TRect{80, 60, 120, 100};
  const bestmatch::TSites a = bestmatch::FindSites(in), b = bestmatch::FindSites(in);
  ASSERT_FALSE(a.targets.empty());
  EXPECT_EQ(a.targets, b.targets);
  EXPECT_EQ(a.sources, b.sources);
  for (const SitePoint& s : a.sources) EXPECT_EQ(all.GetScanLine(H - 1 - s.row)[s.col], 0);
}

namespace {

// A picture, a round hole and a fill copied from `dCol` pixels to the
// right, for the rim correction alone. Rows in engine order.
struct TRimScene {
  static constexpr int kW = 200, kH = 160, kCx = 100, kCy = 80, kR = 20;
  std::vector<std::uint8_t> picture, fill, selection;
  std::vector<std::int32_t> donorRow, donorCol;
  std::vector<const std::uint8_t*> pictureRows, selectionRows;
  std::vector<std::uint8_t*> fillRows;
  std::vector<const std::int32_t*> donorRows, donorCols;

  TRimScene(std::uint8_t grey, int dCol)
      : picture(std::size_t(3 * kW * kH), grey), fill(picture),
        selection(std::size_t(kW * kH), 0),
        donorRow(std::size_t(kW * kH), -1), donorCol(std::size_t(kW * kH), -1) {
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c)
        if ((r - kCy) * (r - kCy) + (c - kCx) * (c - kCx) <= kR * kR) {
          selection[std::size_t(r * kW + c)] = 255;
          donorRow[std::size_t(r * kW + c)] = r;
          donorCol[std::size_t(r * kW + c)] = c + dCol;
        }
  }
  std::uint8_t* Picture(int r, int c) { return &picture[std::size_t(3 * (r * kW + c))]; }
  const std::uint8_t* Fill(int r, int c) const { return &fill[std::size_t(3 * (r * kW + c))]; }
  void Offset(int r, int c, int dCol) {
    donorCol[std::size_t(r * kW + c)] = c + dCol;
  }
  int Correct(bool join = false) {
    for (int r = 0; r < kH; ++r) {
      pictureRows.push_back(&picture[std::size_t(3 * r * kW)]);
      fillRows.push_back(&fill[std::size_t(3 * r * kW)]);
      selectionRows.push_back(&selection[std::size_t(r * kW)]);
      donorRows.push_back(&donorRow[std::size_t(r * kW)]);
      donorCols.push_back(&donorCol[std::size_t(r * kW)]);
    }
    bestmatch::TBlendInput in;
    in.width = kW;
    in.height = kH;
    in.picture = pictureRows.data();
    in.fill = fillRows.data();
    in.selection = selectionRows.data();
    in.donorRow = donorRows.data();
    in.donorCol = donorCols.data();
    in.region = TRect{kCx - kR, kCy - kR, kCx + kR + 1, kCy + kR + 1};
    const int joined = join ? bestmatch::JoinPieces(in) : 0;
    return joined + bestmatch::CorrectRim(in);
  }
};

}  // namespace

// A bright speck next to where a copy's rim lies in its donor area says
// nothing about the copy's colour: the rim correction must not carve a
// black hole into a dark fill for it.
TEST(BestMatch, RimCorrectionIgnoresASpeckInTheDonorArea) {
  TRimScene scene(30, 60);
  // The copy's view of the rim pixels at the hole's left end, rows 79-81.
  for (int r = TRimScene::kCy - 1; r <= TRimScene::kCy + 1; ++r)
    for (int c = 138; c <= 140; ++c) std::memset(scene.Picture(r, c), 250, 3);
  scene.Correct();
  int darkest = 255;
  for (int r = 0; r < TRimScene::kH; ++r)
    for (int c = 0; c < TRimScene::kW; ++c)
      if (scene.selection[std::size_t(r * TRimScene::kW + c)])
        darkest = std::min<int>(darkest, scene.Fill(r, c)[1]);
  EXPECT_GE(darkest, 24) << "the fill was darkened where the speck lies";
}

// A copy from a lighter part of the picture is brought to the rim's
// brightness.
TEST(BestMatch, RimCorrectionMatchesACopysBrightness) {
  TRimScene scene(100, 60);
  for (int r = 0; r < TRimScene::kH; ++r)
    for (int c = 130; c < TRimScene::kW; ++c) std::memset(scene.Picture(r, c), 140, 3);
  // What growth copied: the lighter picture.
  for (std::size_t i = 0; i < scene.selection.size(); ++i)
    if (scene.selection[i]) std::memset(&scene.fill[3 * i], 140, 3);
  EXPECT_GT(scene.Correct(), 0);
  for (int r = 0; r < TRimScene::kH; ++r)
    for (int c = 0; c < TRimScene::kW; ++c)
      if (scene.selection[std::size_t(r * TRimScene::kW + c)]) {
        ASSERT_NEAR(scene.Fill(r, c)[0], 100, 2) << r << "," << c;
      }
}

// Two copies of one surface, one of them lighter, side by side in the
// hole: after joining, the hole has the rim's brightness and no step
// where the copies meet.
TEST(BestMatch, PiecesDifferingInBrightnessMeetWithoutAStep) {
  TRimScene scene(100, 60);
  for (int r = 0; r < TRimScene::kH; ++r)
    for (int c = 150; c < TRimScene::kW; ++c) std::memset(scene.Picture(r, c), 140, 3);
  // The hole's right half copies the lighter surface.
  for (int r = 0; r < TRimScene::kH; ++r)
    for (int c = TRimScene::kCx; c < TRimScene::kW; ++c)
      if (scene.selection[std::size_t(r * TRimScene::kW + c)]) {
        scene.Offset(r, c, 70);
        std::memset(&scene.fill[std::size_t(3 * (r * TRimScene::kW + c))], 140, 3);
      }
  EXPECT_GT(scene.Correct(true), 0);
  int worstStep = 0, worstLevel = 0;
  for (int r = 0; r < TRimScene::kH; ++r) {
    for (int c = 1; c < TRimScene::kW; ++c) {
      if (!scene.selection[std::size_t(r * TRimScene::kW + c)]) continue;
      worstLevel = std::max(worstLevel, std::abs(scene.Fill(r, c)[0] - 100));
      worstStep = std::max(worstStep, std::abs(scene.Fill(r, c)[0] - scene.Fill(r, c - 1)[0]));
    }
  }
  EXPECT_LE(worstStep, 1);
  EXPECT_LE(worstLevel, 2);
}

// Borders between pieces are placed where the copies agree at full
// resolution, so they follow the picture: long straight stretches of
// border lie on the lines of the grid the pieces were chosen on no more
// often than on any other line.
TEST(BestMatch, BordersDoNotFollowTheSearchGrid) {
  constexpr int PW = 760, PH = 560;
  const TDibBitmap photo = synthetic::Photo(PW, PH, 5);
  TDibBitmap selection(PW, PH, TPixelFormat::ie8g);
  for (int y = 0; y < PH; ++y)
    for (int x = 0; x < PW; ++x) {
      const double dx = (x - 380) / 330.0, dy = (y - 280) / 240.0;
      selection.GetScanLine(y)[x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
    }
  TBestJob job(photo, selection, false);
  ASSERT_TRUE(job.outcome.seeded);
  const TVaro& e = *job.engine;
  // The search's grid: cells of s x s pixels over the engine's rows.
  int area = 0;
  for (int y = 0; y < PH; ++y)
    for (int x = 0; x < PW; ++x) area += selection.GetScanLine(y)[x] != 0;
  const int s = int(std::ceil(std::sqrt(area / 8000.0)));
  ASSERT_GE(s, 6);
  auto offset = [&](int r, int c) {
    return std::pair{e.planeSrcRow[r][c] - r, e.planeSrcCol[r][c] - c};
  };
  auto piece = [&](int r, int c) {
    return e.maskSurface->rows1x8[r][c] != 0 && e.planeSrcRow[r][c] >= 0 &&
           e.planeSrcCol[r][c] >= 0;
  };
  // Pixels of straight stretches of border at least two grid cells long,
  // on any line and on grid lines.
  int onGrid = 0, anyLine = 0;
  for (const bool across : {false, true}) {
    for (int line = 1; line < (across ? PW : PH); ++line) {
      int run = 0;
      for (int t = 0; t <= (across ? PH : PW); ++t) {
        bool here = false;
        if (t < (across ? PH : PW)) {
          const int r1 = across ? t : line - 1, c1 = across ? line - 1 : t;
          const int r2 = across ? t : line, c2 = across ? line : t;
          here = piece(r1, c1) && piece(r2, c2) && offset(r1, c1) != offset(r2, c2);
        }
        if (here) {
          ++run;
          continue;
        }
        if (line % s == 0 && run >= 2 * s) onGrid += run;
        if (run >= 2 * s) anyLine += run;
        run = 0;
      }
    }
  }
  // One line in s is a grid line: straight stretches should lie on them
  // no more often than that (growth alone put 2.5 times as many there).
  ASSERT_GT(anyLine, 200);
  EXPECT_LE(onGrid * s, anyLine * 3 / 2)
      << onGrid << " of " << anyLine << " pixels of straight border on grid lines, grid " << s;
}

// A straight edge between two textures crossing the hole continues
// through it. An upright edge is continued exactly: in every row of the
// hole the fill changes texture within a pixel of the edge. A slanted one
// is continued less well: where pieces from above and below it meet, the
// border between the textures has notches, up to about ten pixels deep
// over the hole positions tried, and only their depth is bounded here.
TEST(BestMatch, StraightEdgeStaysStraight) {
  struct Case {
    double slope;    // columns per row
    double notch;    // how far (pixels) a pixel may lie on the wrong side
  } cases[] = {{0.0, 1.0}, {0.3, 12.0}, {0.6, 12.0}, {1.0, 12.0}};
  for (const Case& k : cases) {
    const double slope = k.slope;
    auto edgeAt = [slope](int y) { return 100.0 + slope * (y - H / 2.0); };
    const TDibBitmap picture = Paint([&](int x, int y, std::uint8_t* p) {
      const int grain = int(synthetic::Hash(x, y, 3) % 24);
      if (x < edgeAt(y)) {  // a reddish texture
        p[0] = std::uint8_t(30 + grain), p[1] = std::uint8_t(40 + grain),
        p[2] = std::uint8_t(170 + grain);
      } else {  // a bluish one
        p[0] = std::uint8_t(170 + grain), p[1] = std::uint8_t(90 + grain),
        p[2] = std::uint8_t(40 + grain);
      }
    });
    const TDibBitmap selection = EllipseSelection(100, H / 2.0, 28, 36);
    TBestJob job(picture, selection, false);
    ASSERT_TRUE(job.outcome.seeded);
    int rows = 0, straight = 0;
    double deepest = 0;  // the farthest pixel on the wrong side of the edge
    for (int y = 0; y < H; ++y) {
      int first = -1, last = -1;  // the hole's extent in this row
      for (int x = 0; x < W; ++x) {
        if (!selection.GetScanLine(y)[x]) continue;
        if (first < 0) first = x;
        last = x;
      }
      const double edge = edgeAt(y);
      if (first < 0 || edge < first + 2 || edge > last - 2) continue;
      ++rows;
      double rowDeepest = 0;
      for (int x = first; x <= last; ++x) {
        const bool red = job.At(job.result, x, y)[2] > job.At(job.result, x, y)[0];
        if (red != (x < edge)) rowDeepest = std::max(rowDeepest, std::abs(x - edge));
      }
      straight += rowDeepest <= 1.0;
      deepest = std::max(deepest, rowDeepest);
    }
    ASSERT_GT(rows, 40);
    EXPECT_LE(deepest, k.notch) << "slope " << slope << ": " << straight << " of " << rows
                                << " rows change texture within a pixel of the edge";
  }
}

// A later growth run starts by putting every site's source pixel on its
// target, also on a target an earlier run grew again from another piece:
// the pixel no longer matched its donor, a speck of one piece inside
// another (seen as dotted grids in light areas). Repainting such targets
// from their donors leaves every target showing the pixel it copies.
TEST(BestMatch, RegrownTargetsShowTheirDonorsPixel) {
  const TDibBitmap picture = synthetic::Photo(W, H, 4);
  const TDibBitmap selection = EllipseSelection(W / 2.0, H / 2.0, 40, 30);
  TSelectionMasks masks;
  ASSERT_TRUE(BuildSelectionMasks(selection, 0, masks));
  TDibBitmap work(picture), result(picture);
  TVaro engine(work, result, 5u);
  engine.SetupRegion(masks.mask, nullptr, &masks.region);
  ASSERT_TRUE(engine.SeedBestMatch(false));
  const std::int32_t ops[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto mismatched = [&] {
    int n = 0;
    for (int i = 0; i < engine.siteCount; ++i) {
      const SiteRecord& t = engine.targetSites[std::size_t(i)];
      if (!t.active) continue;
      const int dr = engine.planeSrcRow[t.row][t.col];
      const int dc = engine.planeSrcCol[t.row][t.col];
      n += std::memcmp(engine.dstSurface->rows3x8[t.row] + 3 * t.col,
                       engine.srcSurface->rows3x8[dr] + 3 * dc, 3) != 0;
    }
    return n;
  };
  // Two runs, as a best-match job makes them.
  for (int run = 0; run < 2; ++run) {
    engine.Grow(60, false, 1, 0, ops, 0, 2, false);
    engine.ClassifyCells(1);
  }
  const int before = mismatched();
  ASSERT_GT(before, 0) << "no target was grown again: the case shows nothing";
  // Every mismatched target is repainted (a target grown again from a
  // donor of the same colour is repainted too, unseen).
  EXPECT_GE(engine.RepaintRegrownTargets(), before);
  EXPECT_EQ(mismatched(), 0);
}

namespace {

bool IsMagenta(const std::uint8_t* p) { return p[0] > 200 && p[2] > 200 && p[1] < 60; }

TDibBitmap WithObject(const TDibBitmap& picture, const TDibBitmap& selection) {
  TDibBitmap out(picture);
  const std::uint8_t magenta[3] = {255, 0, 255};
  for (int y = 0; y < out.GetHeight(); ++y)
    for (int x = 0; x < out.GetWidth(); ++x)
      if (selection.GetScanLine(y)[x]) std::memcpy(out.GetScanLine(y) + 3 * x, magenta, 3);
  return out;
}

}  // namespace

// A rule matrix under which no cell is ever born (every direction AND:
// no direction votes OR, and an OR with no votes says no) leaves growth
// nothing, and its first commit drops the seeded targets with it. The
// steps that complete a best-match fill then had nowhere to start where
// the hole's surroundings cannot be copied: behind a ring marked not to
// copy from, or behind the feather band. The object stayed in the picture
// though the job reported a fill.
TEST(BestMatch, CompleteFillWhenGrowthBearsNothing) {
  const TDibBitmap photo = synthetic::Photo(W, H, 6);
  const TDibBitmap selection = EllipseSelection(100, 80, 14, 10);
  const TDibBitmap ring = EllipseSelection(100, 80, 18, 14);  // marked, hole excepted
  struct Case {
    const char* name;
    int feather;
    bool marked;
  } cases[] = {{"marked ring", 0, true}, {"feather band", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDibBitmap picture = WithObject(photo, selection);
    TDibBitmap work(picture), result(picture);
    TSelectionMasks masks;
    ASSERT_TRUE(BuildSelectionMasks(selection, c.feather, masks));
    TVaro engine(work, result, 2u);
    engine.SetExclusion(c.marked ? &ring : nullptr);
    TInpaintOptions o;
    o.seedIndex = kBestMatchSeeding;
    o.featherRadius = c.feather;
    o.mirror = false;
    for (int p = 0; p < 9; ++p) o.ruleOps[p] = p == 4 ? 0 : OpAnd;
    const TInpaintOutcome out =
        RunInpaintJob(engine, masks.mask, masks.hardMask.get(), &masks.region, o);
    ASSERT_TRUE(out.seeded);
    EXPECT_EQ(out.leftToFill, 0);
    int objectLeft = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        objectLeft += IsMagenta(result.GetScanLine(y) + 3 * x);
    EXPECT_EQ(objectLeft, 0);
  }
}

// What growth and the copies could not reach is filled with the mean of
// its filled and known neighbours; a feather band nothing grew keeps the
// picture's own pixels and counts as known, or a hole ringed by it (every
// hole, with feathering) could not be reached at all.
TEST(BestMatch, FillRemainingReachesThroughAnUntouchedFeatherBand) {
  TDibBitmap grey(W, H, TPixelFormat::ie24RGB);
  for (int y = 0; y < H; ++y) std::memset(grey.GetScanLine(y), 120, 3 * W);
  const TDibBitmap selection = EllipseSelection(60, 50, 9, 6);
  const TDibBitmap picture = WithObject(grey, selection);
  TDibBitmap work(picture), result(picture);
  TSelectionMasks masks;
  ASSERT_TRUE(BuildSelectionMasks(selection, 4, masks));
  TVaro engine(work, result, 1u);
  engine.SetupRegion(masks.mask, masks.hardMask.get(), &masks.region);
  const int toFill = engine.CountLeftToFill();
  ASSERT_GT(toFill, 0);
  EXPECT_EQ(engine.FillRemaining(), toFill);
  EXPECT_EQ(engine.CountLeftToFill(), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (selection.GetScanLine(y)[x]) {
        const std::uint8_t* p = result.GetScanLine(y) + 3 * x;
        ASSERT_TRUE(p[0] == 120 && p[1] == 120 && p[2] == 120) << x << "," << y;
      }
}

namespace {

// A dusk sky: a smooth gradient, lighter towards the horizon.
void Sky(int x, int y, std::uint8_t* p) {
  p[0] = std::uint8_t(170 - y / 3);
  p[1] = std::uint8_t(110 - y / 4 + x / 20);
  p[2] = std::uint8_t(60 + y / 5);
}

}  // namespace

// Open sky beside a dark lattice mast with a cable: the hole is sky all
// round, so nothing of the mast may be copied in (a dark crescent of the
// mast pasted into open sky was the fault), with or without a feather
// band, and the fill must not stand out as a patch of another tone. Where
// the hole's rim runs along the mast's leg, the leg is a structure the
// copied sky lacks, not a brightness to match: matching it smudged the
// sky dark.
TEST(BestMatch, OpenSkyBesideADarkMastIsFilledWithSky) {
  const int leftLeg = 118, rightLeg = 142;
  const TDibBitmap picture = Paint([&](int x, int y, std::uint8_t* p) {
    Sky(x, y, p);
    const bool leg = std::abs(x - leftLeg) <= 1 || std::abs(x - rightLeg) <= 1;
    // Braces zigzag between the legs, one every 16 rows.
    const int phase = y % 32 < 16 ? y % 16 : 15 - y % 16;
    const int brace = leftLeg + (rightLeg - leftLeg) * phase / 15;
    const bool braced = x > leftLeg && x < rightLeg && std::abs(x - brace) <= 1;
    // A cable from the mast's top down to the left edge, above the hole.
    const bool cable = x < leftLeg && std::abs(y - (10 + (leftLeg - x) / 4)) <= 0;
    if (leg || braced || cable) p[0] = p[1] = p[2] = 28;
  });
  struct Case {
    const char* name;
    double cx, cy, a, b;
    std::vector<bool> mirrors;
  } cases[] = {{"a few pixels from the mast", 92, 92, 18, 26, {false, true}},
               {"the rim along the mast's leg", 100, 92, 14, 26, {false}}};
  for (const Case& c : cases) {
    const TDibBitmap selection = EllipseSelection(c.cx, c.cy, c.a, c.b);
    for (const bool mirror : c.mirrors)
      for (const int feather : {0, 2, 6}) {
        SCOPED_TRACE(std::string(c.name) + (mirror ? ", mirrored" : "") + ", feather " +
                     std::to_string(feather));
        TBestJob job(picture, selection, mirror, 0, feather);
        ASSERT_TRUE(job.outcome.seeded);
        EXPECT_EQ(job.outcome.leftToFill, 0);
        // The pixels the user selected; the feather band around them keeps
        // part of the picture's own pixels, the mast's among them.
        std::vector<int> off;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            if (!selection.GetScanLine(y)[x]) continue;
            std::uint8_t sky[3];
            Sky(x, y, sky);
            const std::uint8_t* p = job.At(job.result, x, y);
            int d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(p[k]) - int(sky[k])));
            off.push_back(d);
          }
        ASSERT_FALSE(off.empty());
        std::sort(off.begin(), off.end());
        EXPECT_LE(off.back(), 24) << "a piece of the mast in the sky";
        EXPECT_LE(off[off.size() * 99 / 100], 8) << "a patch of another tone";
      }
  }
}
