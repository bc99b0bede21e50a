// Builds an engine over a generated picture and classifies a selection: a
// quick check that the toolchain and the engine library work.
#include <cstdio>

#include "varo.h"

int main() {
  const int w = 64, h = 48;
  TDibBitmap source(w, h, TPixelFormat::ie24RGB), result(source);
  TDibBitmap mask(w, h, TPixelFormat::ie8g);
  for (int y = 16; y < 32; ++y)
    for (int x = 20; x < 44; ++x) mask.GetScanLine(y)[x] = 255;
  TRect region{20, h - 32, 44, h - 16};
  TVaro engine(source, result, 1u);
  engine.SetupRegion(mask, nullptr, &region);
  std::printf("picture %d x %d, cells to fill: %d\n", w, h, engine.cellsToFill);
  return engine.cellsToFill == 16 * 24 ? 0 : 1;
}
