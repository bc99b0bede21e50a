// Colour kernels shared by growth and post-processing: the two colour
// distances, the choice of the strongest neighbour, the three output modes
// and the blended pixel write.
//
// All arithmetic is single precision, in the order written here; the build
// forbids contraction into fused multiply-adds, so results are the same on
// every machine. Bytes are written rounded to nearest, halves to even.

#include <cmath>

#include "varo.h"

namespace {

// Straight neighbours weigh twice as much as diagonal ones.
constexpr float kKernelWeight[8] = {0.25f, 0.5f,  0.25f, 0.5f,
                                    0.5f,  0.25f, 0.5f,  0.25f};
constexpr float kEpsilon = 0.0001f;

}  // namespace

float TVaro::Luminance(const float c[3]) {
  return 0.11f * c[0] + 0.59f * c[1] + 0.30f * c[2];
}

float TVaro::EuclideanDistance(const float a[3], const float b[3]) {
  const float d0 = a[0] - b[0];
  const float d1 = a[1] - b[1];
  const float d2 = a[2] - b[2];
  float s = d0 * d0;
  s = s + d1 * d1;
  s = s + d2 * d2;
  return std::sqrt(s + 1.0f);
}

float TVaro::LuminanceDistance(const float a[3], const float b[3]) {
  return std::fabs(Luminance(a) - Luminance(b)) + 1.0f;
}

int TVaro::ChooseStrongest(int n) {
  // Strengths are positive in practice; should every one be 0, the first
  // neighbour is the strongest of all (ties go to the lower index) rather
  // than no neighbour at all.
  int best = 0;
  float bestValue = 0;
  int other = -1;
  float otherValue = 0;
  for (int i = 0; i < n; ++i) {
    const float s = nbrs[i].strength;
    if (s > bestValue) {
      best = i;
      bestValue = s;
    }
    if (s > otherValue && nbrs[i].site != centreSite) {
      other = i;
      otherValue = s;
    }
  }
  if (otherValue < kEpsilon || other < 0) return best;
  return other;
}

namespace {

// The weighted mean of the base colour (weight `accStrength`) and the
// neighbours' colours, each neighbour weighing its strength times
// `kernel[dir]` (or 1 when `kernel` is null).
void WeightedMean(const NeighbourRecord* nbrs, int n, const float* kernel,
                  float accColour[3], float baseWeight) {
  const float w0 = baseWeight;
  float c0 = accColour[0] * w0;
  float c1 = accColour[1] * w0;
  float c2 = accColour[2] * w0;
  float total = w0;
  for (int i = 0; i < n; ++i) {
    const float w =
        kernel ? nbrs[i].strength * kernel[nbrs[i].dir] : nbrs[i].strength;
    c0 = c0 + nbrs[i].colour[0] * w;
    c1 = c1 + nbrs[i].colour[1] * w;
    c2 = c2 + nbrs[i].colour[2] * w;
    total = total + w;
  }
  if (!(total > 0.0f)) {
    // Every weight is 0: there is nothing to weigh by, so the neighbours
    // count alike (by their direction's kernel weight alone) instead of
    // dividing by zero.
    c0 = c1 = c2 = 0;
    total = 0;
    for (int i = 0; i < n; ++i) {
      const float w = kernel ? kernel[nbrs[i].dir] : 1.0f;
      c0 = c0 + nbrs[i].colour[0] * w;
      c1 = c1 + nbrs[i].colour[1] * w;
      c2 = c2 + nbrs[i].colour[2] * w;
      total = total + w;
    }
    if (!(total > 0.0f)) return;  // no neighbour: the base colour stays
  }
  accColour[0] = c0 / total;
  accColour[1] = c1 / total;
  accColour[2] = c2 / total;
}

}  // namespace

int TVaro::GaussianOutput(int n) {
  WeightedMean(nbrs, n, kKernelWeight, accColour, accStrength);
  const int k = ChooseStrongest(n);
  accStrength = nbrs[k].strength;
  return nbrs[k].site;
}

int TVaro::WeightedSumOutput(int n) {
  WeightedMean(nbrs, n, nullptr, accColour, accStrength);
  const int k = ChooseStrongest(n);
  accStrength = nbrs[k].strength;
  return nbrs[k].site;
}

int TVaro::StrongerWinsOutput(int n) {
  const float w0 = accStrength;
  if (w0 < kEpsilon) return GaussianOutput(n);
  const int k = ChooseStrongest(n);
  const float s = nbrs[k].strength;
  if (w0 > s) return GaussianOutput(n);
  if (std::fabs(w0 - s) < kEpsilon) return GaussianOutput(n);
  accColour[0] = nbrs[k].colour[0];
  accColour[1] = nbrs[k].colour[1];
  accColour[2] = nbrs[k].colour[2];
  accStrength = s;
  return nbrs[k].site;
}

void TVaro::BlendPixel(int row, int col, float t) {
  std::uint8_t* dst = dstSurface->rows3x8[row] + 3 * col;
  if (t >= 1.0f) {
    for (int k = 0; k < 3; ++k) {
      dst[k] = static_cast<std::uint8_t>(RoundToInt(accColour[k]));
    }
    return;
  }
  const std::uint8_t* src = srcSurface->rows3x8[row] + 3 * col;
  const float keep = 1.0f - t;
  for (int k = 0; k < 3; ++k) {
    const float v = keep * static_cast<float>(src[k]) + t * accColour[k];
    dst[k] = static_cast<std::uint8_t>(RoundToInt(v));
  }
}
