// The four table families made the slow way, all in single precision: one row of sines and one of cosines
// per harmonic, their phase accumulated sample by sample (2 pi as 6.2831855, subtracted while the phase
// exceeds it), summed harmonic by harmonic into single-precision accumulators, each table normalised to its
// peak. A cache file holding these tables differs from the generator's by rounding only, and must load.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "oscillator/wavetable_set.h"

namespace vk::test {

// Fills the families of `set` (the pitch tables are left as they are). About 0.5 s.
inline void RowSynthesis(osc::WavetableSet& set) {
  using namespace osc;
  constexpr float kTwoPi = 6.2831855f;
  constexpr float kHalfPi = 1.5707964f;
  constexpr float kPi = 3.1415927f;
  const auto rows = static_cast<size_t>(kMaxHarmonics) * kCycleLength;
  std::vector<float> sine(rows), cosine(rows);
  for (int32_t h = 1; h <= kMaxHarmonics; ++h) {
    float* s = sine.data() + static_cast<size_t>(h - 1) * kCycleLength;
    float* c = cosine.data() + static_cast<size_t>(h - 1) * kCycleLength;
    const float step = static_cast<float>(h) / 1024.0f * kTwoPi;
    float x = 0.0f;
    for (int32_t i = 0; i < kCycleLength; ++i) {
      s[i] = std::sin(x);
      c[i] = std::cos(x);
      x += step;
      while (x > kTwoPi) x -= kTwoPi;
    }
  }
  std::vector<float> saw(kCycleLength), triangle(kCycleLength), vintage(kCycleLength), parabola(kCycleLength);
  for (int32_t t = 0; t < kTableCount; ++t) {
    std::fill(saw.begin(), saw.end(), 0.0f);
    std::fill(triangle.begin(), triangle.end(), 0.0f);
    std::fill(vintage.begin(), vintage.end(), 0.0f);
    std::fill(parabola.begin(), parabola.end(), 0.0f);
    const int32_t n = kHarmonicCount[static_cast<size_t>(t)];
    bool odd = true;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t h = j + 1;
      const float* s = sine.data() + static_cast<size_t>(j) * kCycleLength;
      const float* c = cosine.data() + static_cast<size_t>(j) * kCycleLength;
      const float root = std::cos(static_cast<float>(j) * kHalfPi / static_cast<float>(n));
      const float taper = root * root;
      const float g_saw = taper / static_cast<float>(h);
      const float g_vin =
          taper / static_cast<float>(h) * 0.5f * (std::cos(4.0f * static_cast<float>(j) * kHalfPi / n) + kPi);
      const float g_sq = 1.0f / static_cast<float>(h * h);
      for (int32_t i = 0; i < kCycleLength; ++i) {
        saw[static_cast<size_t>(i)] += s[i] * g_saw;
        vintage[static_cast<size_t>(i)] += s[i] * g_vin - c[i] * g_sq * 0.3f;
        parabola[static_cast<size_t>(i)] += -c[i] * g_sq;
        if (odd) triangle[static_cast<size_t>(i)] += -c[(i - 256) & kCycleMask] * g_sq;
      }
      odd = !odd;
    }
    const auto store = [t](const std::vector<float>& sum, float scale,
                           std::array<float, kFamilyLength>& family) {
      float peak = 0.0f;
      for (const float v : sum) peak = std::max(peak, std::fabs(v));
      float* table = family.data() + static_cast<size_t>(t) * kCycleLength;
      for (int32_t i = 0; i < kCycleLength; ++i) table[i] = sum[static_cast<size_t>(i)] / peak * scale;
    };
    store(saw, 0.5f, set.saw);
    store(triangle, 0.5f, set.triangle);
    store(vintage, 0.65f, set.vintage);
    store(parabola, 0.5f, set.parabola);
  }
}

}  // namespace vk::test
