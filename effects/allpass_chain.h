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
  // is held within [lowest, kMaxFraction * sample rate]: outside it a section's poles would reach the
  // unit circle (at 0 Hz and at half the sample rate) or leave it (beyond). The upper bound sits just
  // below half the sample rate, so every stable frequency a 0 to 10 V sweep reaches (up to 15.9 kHz)
  // passes unchanged from 31.9 kHz sample rate up. The lower bound is kMinHz or kMinOmega radians a
  // sample, whichever is higher: below 2^-11 the cosine, stored as a float, comes too close to 1 (it is
  // 1 itself below 2^-12) and a pole sits on the unit circle at 0 Hz. The 15.6 Hz bottom of a 0 to 10 V
  // sweep passes unchanged up to 201 kHz sample rate.
  void SetCentre(float hz, float angular_step) {
    const float highest = kMaxFraction * static_cast<float>(dsp::kTwoPi) / angular_step;
    const float lowest = kMinOmega / angular_step > kMinHz ? kMinOmega / angular_step : kMinHz;
    section_.Design(dsp::Clamp(hz, lowest, highest) * angular_step, kQ);
  }

  // One sample through the chain: section 0 on x, sections 1 to 6 each adding half of their output to
  // the running sum, section 7 adding all of its output.
  float Process(float x) {
    float acc = section_.Step(history_[0], x);
    for (int k = 1; k < kSections - 1; ++k) acc += section_.Step(history_[k], acc) * 0.5f;
    return acc + section_.Step(history_[kSections - 1], acc);
  }

  static constexpr float kMinHz = 1.0f;
  static constexpr float kMinOmega = 1.0f / 2048.0f;  // radians a sample
  static constexpr float kMaxFraction = 0.499f;       // of the sample rate: 22.0 kHz at 44.1 kHz

 private:
  dsp::AllPassBiquad section_;
  std::array<dsp::AllPassBiquad::History, kSections> history_{};
};

}  // namespace vk::fx
