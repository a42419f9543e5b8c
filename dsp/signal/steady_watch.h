// A steady watch: follows a signal call by call and tells when it has held within a span for a run of
// samples, so a module whose output still moves towards the value it will hold can wait for it.
#pragma once

#include <cstdint>

namespace vk::dsp {

class SteadyWatch {
 public:
  // span: how far the samples of a run may lie apart and still count as holding (1.0 = 10 V).
  constexpr explicit SteadyWatch(float span) : span_(span) {}

  void Restart() { count_ = 0; }

  // Watches `frames` more samples: true once `run_samples` samples in a row have stayed within the span
  // of each other. A sample that moves the run's range past the span starts a new run from itself. A NaN
  // leaves the range as it is (it compares false), so NaNs alone never make a run: each starts anew.
  bool Watch(const float* out, int32_t frames, int32_t run_samples) {
    for (int32_t i = 0; i < frames; ++i) {
      const float x = out[i];
      if (count_ > 0) {
        low_ = x < low_ ? x : low_;
        high_ = x > high_ ? x : high_;
      }
      if (count_ > 0 && high_ - low_ <= span_) {
        ++count_;
      } else {
        low_ = high_ = x;
        count_ = 1;
      }
    }
    return count_ >= run_samples;
  }

 private:
  float span_;
  int32_t count_ = 0;
  float low_ = 0.0f;
  float high_ = 0.0f;
};

}  // namespace vk::dsp
