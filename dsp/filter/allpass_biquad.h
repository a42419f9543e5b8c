// A second-order all-pass section's coefficients for a centre frequency and Q (the audio-cookbook form,
// 32-bit floats), for a direct form I step. Sections that share one frequency share one set.
#pragma once

#include <cmath>

namespace vk::dsp {

struct AllPassBiquad {
  // The coefficients for omega = 2 pi f / sample rate, in radians per sample; the poles lie inside the
  // unit circle for 0 < omega < pi.
  void Design(float omega, float q) {
    const auto s = static_cast<float>(std::sin(static_cast<double>(omega)));
    const auto c = static_cast<float>(std::cos(static_cast<double>(omega)));
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f + alpha;
    b0 = (1.0f - alpha) / a0;
    b1 = -2.0f * c / a0;
    b2 = a0 / a0;
    a1 = -2.0f * c / a0;
    a2 = (1.0f - alpha) / a0;
  }

  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

}  // namespace vk::dsp
