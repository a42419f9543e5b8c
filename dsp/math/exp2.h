// 2^x in double precision, the same bits on every build (no libm call whose last digit differs).
#pragma once

#include <cmath>

#include "dsp/math/constants.h"

namespace vk::dsp {

// Exponents beyond this give 0 or infinity once stored as a float; clamping also keeps the integer part
// representable. A NaN argument is treated as the lowest exponent.
inline constexpr double kExp2Limit = 512.0;

// 2^x as 2^(x - round(x)) scaled by 2^round(x); the fraction's power is a Taylor series of e^(f ln 2),
// |f ln 2| <= 0.35, accurate to about 2e-16 relative.
inline double Exp2(double x) {
  x = std::fmin(std::fmax(x, -kExp2Limit), kExp2Limit);
  const double whole = std::floor(x + 0.5);
  const double t = (x - whole) * kLn2;
  double p = 1.0 / 479001600.0;  // 1/12!
  p = p * t + 1.0 / 39916800.0;
  p = p * t + 1.0 / 3628800.0;
  p = p * t + 1.0 / 362880.0;
  p = p * t + 1.0 / 40320.0;
  p = p * t + 1.0 / 5040.0;
  p = p * t + 1.0 / 720.0;
  p = p * t + 1.0 / 120.0;
  p = p * t + 1.0 / 24.0;
  p = p * t + 1.0 / 6.0;
  p = p * t + 0.5;
  p = p * t + 1.0;
  p = p * t + 1.0;
  return std::ldexp(p, static_cast<int>(whole));
}

}  // namespace vk::dsp
