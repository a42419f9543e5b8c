// What every benchmark reports: ns per sample (and per band, for banks of bands) as plain counters, and
// with --benchmark_repetitions=N, besides the built-in median, the min and max of the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vk::bench {

// ns/sample over `samples` samples; with `units` above 0 also ns per unit (ns/band).
inline void PerSample(benchmark::State& state, int64_t samples, int32_t units = 0) {
  const auto per = [&](double count) {
    return benchmark::Counter(count * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  };
  state.counters["ns/sample"] = per(static_cast<double>(samples));
  if (units > 0) state.counters["ns/band"] = per(static_cast<double>(samples) * units);
}

inline benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* b) {
  return b
      ->ComputeStatistics("min",
                          [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max",
                          [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace vk::bench
