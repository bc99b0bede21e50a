// The whole inpaint job on small pictures: the size, every option, the
// picture, the mask and (optionally) hand-placed sites all come from the
// fuzzer's bytes. The job may refuse with TEngineError; anything else it
// does must stay inside the picture and (without border smoothing) leave
// unselected pixels alone.

#include <cstdint>
#include <cstring>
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
  int Range(int low, int high) { return low + Next() % (high - low + 1); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  TReader in{data, size};
  const int w = in.Range(2, 24), h = in.Range(2, 24);
  TInpaintOptions o;
  o.featherRadius = in.Range(0, 4);
  o.seedIndex = in.Range(0, 3);
  o.subdivision = in.Range(1, 6);
  o.sourcePush = in.Range(0, 12);
  o.targetPull = in.Range(0, 12);
  const std::uint8_t flags = in.Next();
  o.adjustPull = flags & 1;
  o.mirror = flags & 2;
  o.varProbability = flags & 4;
  o.onionPeel = flags & 8;
  o.fillHoles = flags & 16;
  const bool manual = flags & 32;
  for (int p = 0; p < 9; ++p) o.ruleOps[p] = p == 4 ? 0 : in.Range(0, 4);
  o.matrixMutation = in.Range(0, 2);
  o.mutateStep = in.Range(1, 20);
  o.maxIterations = in.Range(10, 40);
  o.contactPasses = in.Range(0, 3);
  o.outputMode = in.Range(0, 3);
  o.distanceMode = in.Range(0, 1);
  o.borderPasses = in.Range(0, 3);
  const std::uint32_t seed = in.Next();

  TDibBitmap picture(w, h, TPixelFormat::ie24RGB);
  TDibBitmap selection(w, h, TPixelFormat::ie8g);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = picture.GetScanLine(y);
    for (int x = 0; x < 3 * w; ++x) p[x] = in.Next();
  }
  const std::uint8_t* maskBits = in.data + std::min(in.at, in.size);
  const std::size_t maskBytes = in.size - std::min(in.at, in.size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t bit = std::size_t(y * w + x);
      const bool on = maskBytes > 0 &&
                      (maskBits[(bit / 8) % maskBytes] >> (bit % 8)) & 1;
      selection.GetScanLine(y)[x] = on ? 255 : 0;
    }
  in.at += (std::size_t(w * h) + 7) / 8;

  TSelectionMasks sel;
  if (!BuildSelectionMasks(selection, o.featherRadius, sel)) return 0;
  const TDibBitmap original(picture);
  TDibBitmap result(picture);
  TVaro engine(picture, result, seed);
  try {
    std::vector<SitePoint> targets, sources;
    if (manual) {
      engine.SetupRegion(sel.mask, sel.hardMask.get(), &sel.region);
      if (!engine.SeedRegion(SeedModeForIndex(o.seedIndex), o.subdivision,
                             o.sourcePush, o.targetPull, AdjustFlag(o)))
        return 0;
      for (int i = 0; i < engine.siteCount; ++i) {
        // Points near and beyond the edges, as a hand-edited file has them.
        targets.push_back({in.Range(-3, w + 2), in.Range(-3, h + 2)});
        sources.push_back({in.Range(-3, w + 2), in.Range(-3, h + 2)});
      }
    }
    RunInpaintJob(engine, sel.mask, sel.hardMask.get(), &sel.region, o,
                  manual ? &targets : nullptr, manual ? &sources : nullptr);
  } catch (const TEngineError&) {
    return 0;
  }
  // Pixels outside the feathered selection are never written, except by
  // the border smoothing, which blends rings on both sides of the edge.
  // Hand-placed targets may lie outside the selection, and are grown where
  // they were put.
  if (o.borderPasses > 0 || manual) return 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (sel.mask.GetScanLine(y)[x] == 0 &&
          std::memcmp(original.GetScanLine(y) + 3 * x,
                      result.GetScanLine(y) + 3 * x, 3) != 0)
        __builtin_trap();
  return 0;
}
