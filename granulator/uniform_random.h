// A uniform generator of integers 0 to 32767, one per instance so that instances on different threads
// never share its state, seeded from the clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vk::gran {

class UniformRandom {
 public:
  static constexpr int32_t kMax = 32767;

  void Seed(uint32_t seed) { state_ = seed; }

  // A seed from the current time in nanoseconds and a count of the seeds handed out, so that two
  // instances seeded within one tick of the clock still draw different sequences.
  static uint32_t ClockSeed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    const uint32_t count = seeds_handed_out_.fetch_add(1, std::memory_order_relaxed);
    return static_cast<uint32_t>(ns ^ (ns >> 32)) ^ (count * 0x9e3779b9u);
  }

  // The next integer, 0 to kMax: bits 16 to 30 of a 32-bit linear congruential sequence (its low bits
  // repeat with short periods, its high bits do not).
  int32_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int32_t>((state_ >> 16) & 0x7fffu);
  }

  // The next integer divided by kMax: 0 to 1, both ends included.
  float NextUnit() { return static_cast<float>(Next()) / static_cast<float>(kMax); }

 private:
  static inline std::atomic<uint32_t> seeds_handed_out_{0};
  uint32_t state_ = 1;
};

}  // namespace vk::gran
