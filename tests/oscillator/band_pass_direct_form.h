// The band-pass noise as the oscillator computed it before its lattice: the cookbook band-pass's
// coefficients in single precision and its direct form, the history reinterpreted at every change of
// centre. Kept as the reference for the steady response, which the lattice must keep, and as the form
// whose state grows under a moving centre.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vk::test {

// Renders `frames` samples of the old band-pass at a steady centre (hertz) and width ("Pulse Width" as a
// sample), from the noise seed at open.
inline std::vector<float> DirectFormBandPass(float hz, float width, float sample_rate, int32_t frames) {
  const float bandwidth = std::fabs(width) + 0.005f;
  const float gain = bandwidth + 0.3f;
  const auto w = static_cast<float>(6.2831855f * hz / sample_rate);
  const float s = std::sin(w);
  const auto alpha = static_cast<float>(s * std::sinh(0.34657359027997264 * bandwidth * w / s));
  const float a0 = 1.0f + alpha;
  const float a1 = -2.0f * std::cos(w) / a0;
  const float a2 = (1.0f - alpha) / a0;
  const float b0 = 0.5f * s / a0;
  const float b2 = -0.5f * s / a0;
  uint32_t seed = 22222;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  std::vector<float> out;
  out.reserve(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) {
    seed = seed * 196314165u + 907633515u;
    const float x = 0.5f - static_cast<float>(seed >> 16) * (1.0f / 65536.0f);
    const float y = b0 * x + 0.0f * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    x2 = x1;
    x1 = x;
    out.push_back(gain * y);
  }
  return out;
}

}  // namespace vk::test
