// A second-order all-pass section: its coefficients for a centre frequency and Q, and a direct form I
// step summed in double precision. Sections that share one frequency share one set of coefficients.
#pragma once

#include <cmath>

namespace vk::dsp {

struct AllPassBiquad {
  // One section's past inputs and outputs.
  struct History {
    float x1, x2, y1, y2;
  };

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

  // One sample through a section with history h. The terms of past samples are added first, so only
  // b0 * x lies on the path from input to output, which keeps a chain of sections short.
  float Step(History& h, float x) const {
    const double past = static_cast<double>(b1) * h.x1 + static_cast<double>(b2) * h.x2 -
                        static_cast<double>(a1) * h.y1 - static_cast<double>(a2) * h.y2;
    const auto y = static_cast<float>(static_cast<double>(b0) * x + past);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
  }

  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

}  // namespace vk::dsp
