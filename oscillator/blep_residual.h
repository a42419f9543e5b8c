// The correction buffer of the minBLEP waveforms: at every jump the difference between the band-limited
// step and an ideal step is added to the next 31 output samples, positioned at the jump's sub-sample time.
#pragma once

#include <array>
#include <cstdint>

#include "oscillator/float_index.h"
#include "oscillator/table_layout.h"

namespace vk::osc {

class BlepResidual {
 public:
  static constexpr int32_t kTaps = kBlepSamples - 1;  // samples that take a correction value

  void Init(const float* step) {
    step_ = step;
    Reset();
  }
  void Reset() {
    ring_.fill(0.0f);
    read_ = 0;
  }

  // offset: samples from the jump to the first output sample that takes a value, 0 <= offset < 1; a
  // positive amplitude corrects a fall. Offsets outside that range (a falling width, a zero increment,
  // "Sync" outside 0 ... 1) are held to it, so the step is read at k = 0 ... 63 only; NaN counts as 0.
  void Insert(float offset, float amplitude) {
    constexpr float kLastPosition = 63.99999f;  // the largest 64 * offset below 64
    float x = kBlepResolution * offset;
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > kLastPosition) x = kLastPosition;
    const int32_t k = FloorRound(x);
    const float fraction = x - static_cast<float>(static_cast<int32_t>(x));
    for (int32_t j = 0; j < kTaps; ++j) {
      const float* at = step_ + k + kBlepResolution * j;
      const float value = at[0] + fraction * (at[1] - at[0]);
      ring_[static_cast<size_t>((read_ + j) & kRingMask)] += amplitude * (1.0f - value);
    }
  }

  // The correction for the current sample. Every slot is cleared as it is taken, so a slot that holds no
  // pending correction holds 0 and an insertion can add onto all 31 (the same as storing past the
  // pending ones).
  float Take() {
    float& slot = ring_[static_cast<size_t>(read_)];
    const float value = slot;
    slot = 0.0f;
    read_ = (read_ + 1) & kRingMask;
    return value;
  }

 private:
  static constexpr int32_t kRingMask = kBlepSamples - 1;

  const float* step_ = nullptr;
  std::array<float, kBlepSamples> ring_{};
  int32_t read_ = 0;
};

}  // namespace vk::osc
