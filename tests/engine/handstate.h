#pragma once

// A small engine whose cell states, planes and sites tests set by hand, so
// that one step of the automaton or one post-processing pass can be watched
// on a handful of cells. Coordinates are engine (row, col), row 0 at the
// bottom of the picture.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "varo.h"

struct HandState : ::testing::Test {
  static constexpr int W = 24, H = 24;
  TDibBitmap source{W, H, TPixelFormat::ie24RGB};
  TDibBitmap result{W, H, TPixelFormat::ie24RGB};
  TDibBitmap mask{W, H, TPixelFormat::ie8g};
  TRect region{6, 6, 18, 18};
  std::unique_ptr<TVaro> engine;
  std::int32_t allOr[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::int32_t allTrue[9] = {4, 4, 4, 4, 4, 4, 4, 4, 4};

  // Every source pixel has its own colour: blue = col * 10, green =
  // row * 10, red = 7, so a donor is recognised by its colour.
  void SetUp() override {
    for (int row = 0; row < H; ++row) {
      for (int col = 0; col < W; ++col)
        SetSource(row, col, {col * 10, row * 10, 7});
    }
    result = source;
    engine = std::make_unique<TVaro>(source, result, 7u);
    engine->SetupRegion(mask, nullptr, &region);  // every cell outside
    engine->rcActive = TRect{0, 0, W, H};
  }

  std::uint8_t* SourcePx(int row, int col) {
    return engine ? engine->srcSurface->rows3x8[row] + 3 * col
                  : source.GetScanLine(H - 1 - row) + 3 * col;
  }
  std::uint8_t* ResultPx(int row, int col) {
    return engine->dstSurface->rows3x8[row] + 3 * col;
  }
  void SetSource(int row, int col, std::array<int, 3> c) {
    std::uint8_t* p = SourcePx(row, col);
    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(c[k]);
  }
  void SetResult(int row, int col, std::array<int, 3> c) {
    std::uint8_t* p = ResultPx(row, col);
    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(c[k]);
  }
  std::array<int, 3> Source(int row, int col) {
    const std::uint8_t* p = SourcePx(row, col);
    return {p[0], p[1], p[2]};
  }
  std::array<int, 3> Result(int row, int col) {
    const std::uint8_t* p = ResultPx(row, col);
    return {p[0], p[1], p[2]};
  }
  void SetMask(int row, int col, std::uint8_t v) {
    engine->maskSurface->rows1x8[row][col] = v;
  }
  // Sets the current and the next state.
  void SetState(int row, int col, std::uint8_t s) {
    engine->stateSurface->rows1x8[row][col] = s;
    engine->stateNextSurface->rows1x8[row][col] = s;
  }
  void FillState(const TRect& rc, std::uint8_t s) {
    for (int row = rc.top; row < rc.bottom; ++row)
      for (int col = rc.left; col < rc.right; ++col) SetState(row, col, s);
  }
  std::uint8_t State(int row, int col) {
    return engine->stateSurface->rows1x8[row][col];
  }
  std::uint8_t NextState(int row, int col) {
    return engine->stateNextSurface->rows1x8[row][col];
  }
  // A live cell with its donor, site and strength (both strength planes).
  void SetLive(int row, int col, int donorRow, int donorCol, int site = -1,
               float strength = 1.0f) {
    SetState(row, col, CellLive);
    engine->planeSrcRow[row][col] = donorRow;
    engine->planeSrcCol[row][col] = donorCol;
    engine->planeSite[row][col] = site;
    engine->planeStrength[row][col] = strength;
    engine->planeStrengthNext[row][col] = strength;
  }
  // `count` sites, all inactive, with vote counters.
  void MakeSites(int count) {
    engine->siteCount = count;
    engine->targetSites = std::make_unique<SiteRecord[]>(std::size_t(count));
    engine->sourceSites = std::make_unique<SiteRecord[]>(std::size_t(count));
    engine->siteVotes = std::make_unique<std::int32_t[]>(std::size_t(count));
  }
};
