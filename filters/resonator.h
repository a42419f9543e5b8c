// A two-pole resonator with its poles at radius r and a gain of about sqrt(3)/2 at the centre frequency
// for r near 1, falling away from it (about 0.11 at 0 Hz for a centre at 0.025 of half the rate):
// coefficients for a centre frequency given as a fraction of half the sample rate, and the step,
// generic over the arithmetic (dsp/math/lanes.h) so that one definition serves scalar and vector code.
#pragma once

#include <cmath>

#include "dsp/math/lanes.h"

namespace vk::dsp {

struct ResonatorCoefficients {
  float g = 0.0f;   // input gain
  float b1 = 0.0f;  // on the previous output
  float b2 = 0.0f;  // on the one before
};

// phi = 1 is half the sample rate. A phi outside [0, 1] is taken as the nearest end (NaN as 0): beyond
// them the cosine would fold the centre back into the band, so that a band asked above half the sample
// rate would sound below it. At both ends the poles are a double pole at +r or -r, still stable.
inline ResonatorCoefficients ResonatorFor(float phi, float r) {
  static constexpr float kPi = 3.14159f;
  phi = phi > 0.0f ? (phi < 1.0f ? phi : 1.0f) : 0.0f;
  const float theta = phi * kPi;
  const auto c = static_cast<float>(std::cos(static_cast<double>(theta)));
  ResonatorCoefficients k;
  k.g = (1.0f - r) * std::sqrt(1.0f + r * (2.0f + c * c * (r - 4.0f)));
  k.b1 = 2.0f * c * r;
  k.b2 = -(r * r);
  return k;
}

// The new output b2 y2 + b1 y1 + g x, summed in that order; y1 is the previous output, y2 the one before.
template <class V>
inline V Resonate(V g, V b1, V b2, V y1, V y2, V x) {
  return MulAdd(g, x, MulAdd(b1, y1, b2 * y2));
}

}  // namespace vk::dsp
