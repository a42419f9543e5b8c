// Test signals by sample number, for the rig's inputs and the benchmarks' buffers.
#pragma once

#include <cmath>
#include <cstdint>

namespace vk::test {

// A saw of `hz` between -amplitude and +amplitude at `sample_rate`: a signal with every harmonic.
inline float Saw(int64_t n, double hz = 110.0, float amplitude = 0.5f, double sample_rate = 44100.0) {
  const double cycle = std::fmod(static_cast<double>(n) * hz / sample_rate, 1.0);
  return static_cast<float>(amplitude * (2.0 * cycle - 1.0));
}

inline float Sine(int64_t n, double hz, float amplitude = 0.5f, double sample_rate = 44100.0) {
  const double cycle = std::fmod(static_cast<double>(n) * hz / sample_rate, 1.0);
  return static_cast<float>(amplitude * std::sin(6.283185307179586 * cycle));
}

// 1 at sample `at`, 0 elsewhere.
inline float Impulse(int64_t n, int64_t at = 0) { return n == at ? 1.0f : 0.0f; }

}  // namespace vk::test
