#pragma once

// Internal to the engine: the steps the growth and post-processing sweeps
// share, with access to the engine's working memory. Not for other callers.
//
// Why the sweeps are fast: a sweep over the whole window looks at every
// cell, but only cells next to a live cell can change (be born, be filled,
// be smoothed), and whether a cell can change depends only on its own state
// and its neighbours'. So each pass keeps the set of cells that can change
// (`sweepCells_`) and visits just those, in the raster order of the full
// sweep, which keeps every random draw and every donor choice where it
// was. A commit copies only the cells the sweep wrote and queues the
// neighbours of every cell whose state changed.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "varo.h"

struct TVaroLoops {
  using TCellPos = TVaro::TCellPos;

  // Visiting window of a growth sweep: rcWork with its right and bottom
  // edges included, clipped to the image.
  static TRect SweepWindow(const TVaro& e) {
    TRect w;
    w.left = std::max(e.rcWork.left, 0);
    w.top = std::max(e.rcWork.top, 0);
    w.right = std::min(e.rcWork.right + 1, e.width);
    w.bottom = std::min(e.rcWork.bottom + 1, e.height);
    return w;
  }

  // ---- Growth (varo_growth.cpp) -------------------------------------------

  // Queues the cells of the sweep window that can be born in the coming
  // sweep: cells still to grow (feather band or to fill) with a live cell
  // next to them. Returns the number of cells still to grow in the window.
  static std::int64_t StartSweeps(TVaro& e);
  // The birth of one candidate cell, as a sweep visits it.
  enum class TVisit { kAlone, kNotBorn, kBorn };
  static TVisit VisitCell(TVaro& e, int row, int col);
  // Writes a grown cell's result pixel from its donor's bytes: a fully
  // selected cell takes them as they are, a feathered one keeps part of
  // the picture's own pixel.
  static void WriteGrownPixel(TVaro& e, int row, int col,
                              const std::uint8_t* donor);
  // The pixel a fill puts where the selection is `a` (0-255): the donor
  // where fully selected, else the donor blended with the picture's own.
  static void BlendGrownPixel(std::uint8_t* out, const std::uint8_t* own,
                              const std::uint8_t* donor, std::uint8_t a);
  // Copies the next generation into the current one over rcActive and
  // queues the neighbours of every cell whose state changed.
  static void CommitSweep(TVaro& e);

  // ---- Shared -------------------------------------------------------------

  // Queues the cells around (row, col), itself included, that lie in the
  // set's window and whose current state passes `wanted`.
  template <typename Wanted>
  static void QueueAround(TVaro& e, int row, int col, Wanted&& wanted) {
    for (int r = row - 1; r <= row + 1; ++r) {
      for (int c = col - 1; c <= col + 1; ++c) {
        if (e.sweepCells_.InWindow(r, c) &&
            wanted(e.stateSurface->rows1x8[r][c])) {
          e.sweepCells_.Add(r, c);
        }
      }
    }
  }

  // Queues every cell of `window` whose state passes `wanted` and that has
  // a live cell in its 3 x 3 neighbourhood (an edge cell's clamped
  // neighbours lie in that neighbourhood too). Returns how many cells
  // passed `wanted`.
  template <typename Wanted>
  static std::int64_t QueueNextToLive(TVaro& e, const TRect& window,
                                      Wanted&& wanted) {
    std::int64_t count = 0;
    if (window.IsEmpty()) return 0;
    // near[i]: a live cell in column window.left - 1 + i of this row or
    // of the rows above and below it.
    std::vector<std::uint8_t> near(std::size_t(window.Width()) + 2);
    const int c0 = std::max(window.left - 1, 0);
    const int c1 = std::min(window.right + 1, e.width);
    for (int row = window.top; row < window.bottom; ++row) {
      std::fill(near.begin(), near.end(), 0);
      for (int r = std::max(row - 1, 0); r <= std::min(row + 1, e.height - 1);
           ++r) {
        const std::uint8_t* s = e.stateSurface->rows1x8[r];
        std::uint8_t* n = near.data() + (c0 - window.left + 1);
        for (int c = c0; c < c1; ++c) n[c - c0] |= s[c] == CellLive;
      }
      const std::uint8_t* s = e.stateSurface->rows1x8[row];
      for (int c = window.left; c < window.right; ++c) {
        if (!wanted(s[c])) continue;
        ++count;
        const std::size_t i = std::size_t(c - window.left + 1);
        if (near[i - 1] | near[i] | near[i + 1]) e.sweepCells_.Add(row, c);
      }
    }
    return count;
  }

  // ---- Post-processing (varo_post.cpp) ------------------------------------

  // Turns the cells a pass wrote live and copies their output pixels into
  // the source image; with `planes` also their strengths and sites. Cells
  // whose site changed are collected in `changed_`.
  // Writes the output colour into the cell, blended by t, and marks the
  // cell pending with its strength and site until the pass commits.
  static void WritePending(TVaro& e, int row, int col, float t,
                           std::int32_t site);
  static void CommitPending(TVaro& e, bool planes);
  // Reports a finished pass or sweep; true when the observer asks to stop.
  static bool StopRequested(TVaro& e);
};
