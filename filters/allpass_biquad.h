// A second-order all-pass filter (the audio-cookbook biquad with b2 = 1): unit gain at every frequency,
// a phase shift of 180 degrees at its turnover frequency. Direct form I, each output summed in double
// precision and stored as a float.
#pragma once

#include <cmath>
#include <cstdint>

namespace vk::dsp {

class AllPassBiquad {
 public:
  void Reset() { x1_ = x2_ = y1_ = y2_ = 0.0f; }

  // omega: the turnover frequency in radians per sample, within (0, pi); q: the quality, above 0.
  void SetTurnover(float omega, float q) {
    const auto c = static_cast<float>(std::cos(static_cast<double>(omega)));
    const auto s = static_cast<float>(std::sin(static_cast<double>(omega)));
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f + alpha;
    b0_ = a2_ = (1.0f - alpha) / a0;
    b1_ = a1_ = -2.0f * c / a0;
  }

  // b2 x2 + b1 x1 + b0 x - a2 y2 - a1 y1, summed in that order.
  float Step(float x) {
    const auto y = static_cast<float>(static_cast<double>(b2_) * x2_ + static_cast<double>(b1_) * x1_ +
                                      static_cast<double>(b0_) * x - static_cast<double>(a2_) * y2_ -
                                      static_cast<double>(a1_) * y1_);
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

  // Whether the filter's inputs and outputs have rung down below `floor`; they are then set to exact zero,
  // so that the output stays 0 while the input is 0.
  bool Settle(float floor) {
    if (!(std::fabs(x1_) < floor && std::fabs(x2_) < floor && std::fabs(y1_) < floor &&
          std::fabs(y2_) < floor))
      return false;
    Reset();
    return true;
  }

  float b0() const { return b0_; }
  float b1() const { return b1_; }
  float a1() const { return a1_; }
  float a2() const { return a2_; }

 private:
  float b0_ = 0.0f, b1_ = 0.0f, b2_ = 1.0f, a1_ = 0.0f, a2_ = 0.0f;
  float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};

}  // namespace vk::dsp
