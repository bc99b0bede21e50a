// Whole inpaint jobs with fixed generator seeds, compared byte for byte
// with results recorded from the plain full-window sweeps. They guard the
// faster loops: any change in visiting order, in what a pass reads, or in
// the random draws changes the hash. The cases with onion peeling were
// recorded again when the peel stopped seeding cells outside the selection,
// and all of them when a growth run began to count the cells it can still
// fill (so it sees when it is done), Fill holes began to leave its cells
// without a donor and no peel followed the last run.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "inpaintjob.h"
#include "selection.h"
#include "synthetic_photo.h"

namespace {

struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void Plane(const TPlane<T>& plane) {
    for (int r = 0; r < plane.Height(); ++r)
      Bytes(plane[r], sizeof(T) * std::size_t(plane.Width()));
  }
};

// Everything a job leaves behind: both pictures, both state images, the
// five planes and the counters the next round would read.
std::uint64_t EngineHash(TVaro& e) {
  Fnv f;
  f.Bytes(e.sourceImage.Bits(), e.sourceImage.ByteSize());
  f.Bytes(e.resultImage.Bits(), e.resultImage.ByteSize());
  f.Bytes(e.bmpState->Bits(), e.bmpState->ByteSize());
  f.Bytes(e.bmpStateNext->Bits(), e.bmpStateNext->ByteSize());
  f.Plane(e.planeSrcCol);
  f.Plane(e.planeSrcRow);
  f.Plane(e.planeSite);
  f.Plane(e.planeStrength);
  f.Plane(e.planeStrengthNext);
  const std::int32_t counters[] = {e.cellsFilled, e.cellsToFill, e.siteCount,
                                   e.strengthCeil};
  f.Bytes(counters, sizeof counters);
  f.Bytes(&e.maxStrength, sizeof e.maxStrength);
  return f.h;
}

struct GoldenCase {
  const char* name;
  bool blob;
  double fraction;
  std::function<void(TInpaintOptions&)> options;
  std::uint64_t expected;
  std::int64_t sweeps;
};

const GoldenCase kGolden[] = {
    {"window defaults", false, 0.05, [](TInpaintOptions&) {},
     0xa2be55e2852c1ec3ull, 28},
    {"all post passes on a lasso shape", true, 0.08,
     [](TInpaintOptions& o) {
       o.fillHoles = true;
       o.contactPasses = 3;
       o.borderPasses = 4;
     },
     0x19565da1617bdb36ull, 35},
    {"no mirror, adjusted pull, fixed probability, Gaussian, luminance", false,
     0.06,
     [](TInpaintOptions& o) {
       o.mirror = false;
       o.varProbability = false;
       o.outputMode = 0;
       o.distanceMode = 1;
       o.fillHoles = true;
     },
     0x3f1021b47f0358aaull, 29},
    {"rotating mixed rule, stronger wins", true, 0.05,
     [](TInpaintOptions& o) {
       const std::int32_t ops[9] = {3, 4, 3, 4, 0, 4, 0, 0, 0};
       std::copy(ops, ops + 9, o.ruleOps);
       o.matrixMutation = 1;
       o.mutateStep = 1;
       o.outputMode = 2;
       o.contactPasses = 2;
       o.fillHoles = true;
     },
     0x76d77b7070f769f4ull, 45},
    {"shuffled rule, onion peel, short runs, vertical extrema", false, 0.10,
     [](TInpaintOptions& o) {
       const std::int32_t ops[9] = {0, 0, 4, 3, 0, 3, 4, 0, 0};
       std::copy(ops, ops + 9, o.ruleOps);
       o.matrixMutation = 2;
       o.mutateStep = 3;
       o.onionPeel = true;
       o.maxIterations = 10;
       o.seedIndex = 1;
       o.subdivision = 4;
       o.fillHoles = true;
       o.borderPasses = 1;
     },
     0x5b0407ece5c6ba6dull, 55},
    {"boundary grid, onion peel, average, no feather", true, 0.07,
     [](TInpaintOptions& o) {
       o.seedIndex = 3;
       o.subdivision = 3;
       o.onionPeel = true;
       o.maxIterations = 25;
       o.outputMode = 3;
       o.featherRadius = 0;
       o.borderPasses = 2;
     },
     0xbb51f97e63472e68ull, 26},
    {"full extrema, wide feather, large hole", false, 0.15,
     [](TInpaintOptions& o) {
       o.seedIndex = 2;
       o.featherRadius = 6;
       o.contactPasses = 0;
       o.fillHoles = true;
       o.sourcePush = 12;
       o.targetPull = 0;
     },
     0x4cc895009694fabbull, 53},
};

constexpr int kW = 200, kH = 150;

}  // namespace

TEST(InpaintGolden, JobsReproduceTheRecordedResults) {
  const TDibBitmap photo = synthetic::Photo(kW, kH, 3);
  for (const GoldenCase& c : kGolden) {
    TDibBitmap work(photo), result(photo);
    const TDibBitmap selection =
        c.blob ? synthetic::Blob(kW, kH, c.fraction)
               : synthetic::EllipseOfArea(kW, kH, c.fraction);
    TInpaintOptions options;
    c.options(options);
    TSelectionMasks masks;
    ASSERT_TRUE(BuildSelectionMasks(selection, options.featherRadius, masks));
    TVaro engine(work, result, 2024u);
    const TInpaintOutcome out = RunInpaintJob(
        engine, masks.mask, masks.hardMask.get(), &masks.region, options);
    ASSERT_TRUE(out.seeded) << c.name;
    EXPECT_EQ(EngineHash(engine), c.expected)
        << c.name << ": got " << std::hex << EngineHash(engine);
    EXPECT_EQ(out.sweeps, c.sweeps) << c.name;
  }
}

// A second command on the same engine, with hand-placed sites moved from
// the first command's seeding: set-up must forget everything the first
// command left in the planes and states.
TEST(InpaintGolden, SecondCommandWithHandPlacedSites) {
  const TDibBitmap photo = synthetic::Photo(kW, kH, 4);
  TDibBitmap work(photo), result(photo);
  const TDibBitmap selection = synthetic::Blob(kW, kH, 0.06);
  TInpaintOptions options;
  options.fillHoles = true;
  options.borderPasses = 2;
  TSelectionMasks masks;
  ASSERT_TRUE(BuildSelectionMasks(selection, options.featherRadius, masks));
  TVaro engine(work, result, 77u);
  ASSERT_TRUE(RunInpaintJob(engine, masks.mask, masks.hardMask.get(),
                            &masks.region, options)
                  .seeded);
  std::vector<SitePoint> targets, sources;
  for (int i = 0; i < engine.siteCount; ++i) {
    targets.push_back(
        {engine.targetSites[i].col + 3, engine.targetSites[i].row});
    sources.push_back(
        {engine.sourceSites[i].col, engine.sourceSites[i].row - 2});
  }
  // The window works on the result of the last command (copied in place:
  // the engine keeps the picture's address).
  std::memcpy(work.Bits(), result.Bits(), work.ByteSize());
  options.onionPeel = true;
  options.maxIterations = 15;
  const TInpaintOutcome out =
      RunInpaintJob(engine, masks.mask, masks.hardMask.get(), &masks.region,
                    options, &targets, &sources);
  EXPECT_LE(out.growthRuns, 4);
  EXPECT_EQ(out.sweeps, 48);
  EXPECT_EQ(EngineHash(engine), 0xc3c8a15ec5894889ull)
      << "got " << std::hex << EngineHash(engine);
}
