// Single-frequency measures of a rendered stream: the magnitude of its DFT at any frequency in hertz
// (not only at a bin's), and the frequency where that magnitude peaks within a range.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vk::test {

// The magnitude of the DFT of x[from..] at `hz` (Goertzel's recursion, in double precision).
inline double Magnitude(const std::vector<float>& x, double hz, double rate, size_t from = 0) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t n = from; n < x.size(); ++n) {
    const double s = x[n] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(std::fmax(0.0, s1 * s1 + s2 * s2 - k * s1 * s2));
}

// The frequency of the largest DFT magnitude of x within [low, high], searched in steps of `step` hertz.
inline double PeakFrequency(const std::vector<float>& x, double low, double high, double rate,
                            double step = 0.5, size_t from = 0) {
  double best = low, best_magnitude = -1.0;
  for (double hz = low; hz <= high; hz += step) {
    const double m = Magnitude(x, hz, rate, from);
    if (m > best_magnitude) {
      best_magnitude = m;
      best = hz;
    }
  }
  return best;
}

}  // namespace vk::test
