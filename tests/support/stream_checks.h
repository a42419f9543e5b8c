// Invariants of a module's output stream as assertions: EXPECT_TRUE(AllFinite(out)) and the like report
// the first sample that breaks them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/module_rig.h"

namespace vk::test {

inline testing::AssertionResult AllFinite(std::span<const float> samples) {
  for (size_t n = 0; n < samples.size(); ++n) {
    if (!std::isfinite(samples[n]))
      return testing::AssertionFailure() << "sample " << n << " is " << samples[n];
  }
  return testing::AssertionSuccess();
}

// Every sample within +-limit (NaN is not).
inline testing::AssertionResult Bounded(std::span<const float> samples, float limit) {
  for (size_t n = 0; n < samples.size(); ++n) {
    if (!(std::fabs(samples[n]) <= limit))
      return testing::AssertionFailure() << "sample " << n << " is " << samples[n] << ", beyond +-" << limit;
  }
  return testing::AssertionSuccess();
}

// Every sample from index `from` on within +-threshold.
inline testing::AssertionResult SilentFrom(std::span<const float> samples, size_t from, float threshold) {
  for (size_t n = from; n < samples.size(); ++n) {
    if (!(std::fabs(samples[n]) <= threshold))
      return testing::AssertionFailure()
             << "sample " << n << " is " << samples[n] << ", louder than " << threshold;
  }
  return testing::AssertionSuccess();
}

// `out` was recorded from the rig's sample `start` on. The module asked to sleep within it, and from
// the call that asked on, everything a reader sees (that call's output, then the buffer it leaves) is
// within +-threshold.
inline testing::AssertionResult SilentAfterSleep(const ModuleRig& rig, std::span<const float> out,
                                                 int64_t start, float threshold) {
  for (int32_t clock : rig.SleepRequests()) {
    if (clock < start || clock - start >= static_cast<int64_t>(out.size())) continue;
    return SilentFrom(out, static_cast<size_t>(clock - start), threshold);
  }
  return testing::AssertionFailure() << "no sleep request within samples " << start << " to "
                                     << start + static_cast<int64_t>(out.size());
}

// The energy (sum of squares) of each whole window of `window` samples.
inline std::vector<double> WindowEnergies(std::span<const float> samples, size_t window) {
  std::vector<double> energies;
  for (size_t begin = 0; begin + window <= samples.size(); begin += window) {
    double energy = 0.0;
    for (size_t n = begin; n < begin + window; ++n) energy += static_cast<double>(samples[n]) * samples[n];
    energies.push_back(energy);
  }
  return energies;
}

// From the loudest window of `window` samples on, no window carries more energy than the one before.
inline testing::AssertionResult DecaysMonotonically(std::span<const float> samples, size_t window) {
  const std::vector<double> energy = WindowEnergies(samples, window);
  const auto loudest = std::max_element(energy.begin(), energy.end());
  for (auto w = loudest; w != energy.end() && w + 1 != energy.end(); ++w) {
    if (w[1] > w[0])
      return testing::AssertionFailure() << "the window at sample " << (w + 1 - energy.begin()) * window
                                         << " carries " << w[1] << ", the one before " << w[0];
  }
  return testing::AssertionSuccess();
}

}  // namespace vk::test
