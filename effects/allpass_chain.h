// The phaser's filter: eight second-order all-pass sections (Q 0.75) sharing one centre frequency, each
// fed with the running sum of the chain so far.
#pragma once

#include <array>
#include <cmath>

namespace vk::fx {

class AllPassChain {
 public:
  static constexpr int kSections = 8;

  void Reset() { history_ = {}; }

  // The coefficients for a centre frequency in hertz; angular_step is 2 pi / sample rate. The frequency
  // is held within [kMinHz, kMaxFraction * sample rate]: outside it a section's poles would reach the
  // unit circle (at 0 Hz and at half the sample rate) or leave it (beyond). The upper bound sits just
  // below half the sample rate, so every stable frequency a 0 to 10 V sweep reaches (up to 15.9 kHz)
  // passes unchanged from 31.9 kHz sample rate up.
  void SetCentre(float hz, float angular_step) {
    static constexpr float kTwoPi = 6.2831853f;
    const float highest = kMaxFraction * kTwoPi / angular_step;
    hz = hz < kMinHz ? kMinHz : (hz > highest ? highest : hz);
    const float omega = hz * angular_step;
    const auto s = static_cast<float>(std::sin(static_cast<double>(omega)));
    const auto c = static_cast<float>(std::cos(static_cast<double>(omega)));
    const float alpha = s / 1.5f;
    const float a0 = 1.0f + alpha;
    b0_ = (1.0f - alpha) / a0;
    b1_ = -2.0f * c / a0;
    b2_ = a0 / a0;
    a1_ = -2.0f * c / a0;
    a2_ = (1.0f - alpha) / a0;
  }

  // One sample through the chain: section 0 on x, sections 1 to 6 each adding half of their output to
  // the running sum, section 7 adding all of its output.
  float Process(float x) {
    float acc = Section(history_[0], x);
    for (int k = 1; k < kSections - 1; ++k) acc += Section(history_[k], acc) * 0.5f;
    return acc + Section(history_[kSections - 1], acc);
  }

  static constexpr float kMinHz = 1.0f;
  static constexpr float kMaxFraction = 0.499f;  // of the sample rate: 22.0 kHz at 44.1 kHz

 private:
  struct History {
    float x1, x2, y1, y2;
  };

  // Direct form I, summed in double precision. The terms of past samples are added first, so only
  // b0 * x lies on the chain from one section to the next.
  float Section(History& h, float x) const {
    const double past = static_cast<double>(b1_) * h.x1 + static_cast<double>(b2_) * h.x2 -
                        static_cast<double>(a1_) * h.y1 - static_cast<double>(a2_) * h.y2;
    const auto y = static_cast<float>(static_cast<double>(b0_) * x + past);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
  }

  float b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  std::array<History, kSections> history_{};
};

}  // namespace vk::fx
