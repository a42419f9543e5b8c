// A silence watch: counts the output samples since the last one above a threshold.
#pragma once

#include <cstdint>

namespace vk::dsp {

class SilenceWatch {
 public:
  // threshold: a sample value (1.0 = 10 V); limit: silent samples that may pass before winding down.
  constexpr SilenceWatch(float threshold, int32_t limit) : threshold_(threshold), limit_(limit) {}

  void Reset() { count_ = 0; }

  // Counts `frames` output samples. Only positive excursions count as sound: a sample at or below the
  // threshold (any negative value, NaN too) adds to the count, one above it sets the count to 0.
  void Watch(const float* out, int32_t frames) {
    for (int32_t i = frames - 1; i >= 0; --i) {
      if (out[i] > threshold_) {
        count_ = frames - 1 - i;
        return;
      }
    }
    // Saturates instead of wrapping round after 2^31 samples of silence that never led to a sleep.
    count_ = count_ < kCountCap - frames ? count_ + frames : kCountCap;
  }

  // True once more than `limit` silent samples have accumulated.
  bool Passed() const { return count_ > limit_; }
  int32_t count() const { return count_; }

 private:
  static constexpr int32_t kCountCap = INT32_MAX / 2;
  float threshold_;
  int32_t limit_;
  int32_t count_ = 0;
};

}  // namespace vk::dsp
