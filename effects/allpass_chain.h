// The phaser's filter: eight second-order all-pass sections (Q 0.75) sharing one centre frequency, each
// fed with the running sum of the chain so far.
#pragma once

#include <array>

#include "dsp/filter/allpass_biquad.h"
#include "dsp/math/clamp.h"
#include "dsp/math/constants.h"

namespace vk::fx {

class AllPassChain {
 public:
  static constexpr int kSections = 8;
  static constexpr float kQ = 0.75f;

  void Reset() { history_ = {}; }

  // The coefficients for a centre frequency in hertz; angular_step is 2 pi / sample rate. The frequency
  // is held within [kMinHz, kMaxFraction * sample rate]: outside it a section's poles would reach the
  // unit circle (at 0 Hz and at half the sample rate) or leave it (beyond). The upper bound sits just
  // below half the sample rate, so every stable frequency a 0 to 10 V sweep reaches (up to 15.9 kHz)
  // passes unchanged from 31.9 kHz sample rate up.
  void SetCentre(float hz, float angular_step) {
    const float highest = kMaxFraction * static_cast<float>(dsp::kTwoPi) / angular_step;
    section_.Design(dsp::Clamp(hz, kMinHz, highest) * angular_step, kQ);
  }

  // One sample through the chain: section 0 on x, sections 1 to 6 each adding half of their output to
  // the running sum, section 7 adding all of its output.
  float Process(float x) {
    float acc = section_.Step(history_[0], x);
    for (int k = 1; k < kSections - 1; ++k) acc += section_.Step(history_[k], acc) * 0.5f;
    return acc + section_.Step(history_[kSections - 1], acc);
  }

  static constexpr float kMinHz = 1.0f;
  static constexpr float kMaxFraction = 0.499f;  // of the sample rate: 22.0 kHz at 44.1 kHz

 private:
  dsp::AllPassBiquad section_;
  std::array<dsp::AllPassBiquad::History, kSections> history_{};
};

}  // namespace vk::fx
