// sin and cos in double precision from additions and multiplications only, so every build computes the
// same bits (the C libraries' sin and cos differ in the last bit between our targets: the 32-bit Windows
// one uses the processor's own instructions, whose pi has 66 bits). For tables, not the audio path.
#pragma once

#include <cmath>
#include <cstdint>

namespace vk::dsp {

struct SinCosValue {
  double sin;
  double cos;
};

// sin(x) and cos(x) to within about one unit in the last place, for |x| up to 2^20 pi/2.
inline SinCosValue SinCos(double x) {
  // x = q pi/2 + r, |r| <= pi/4. pi/2 in three parts; the first two have 33 bits, so q times either is exact.
  constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
  constexpr double kHalfPi1 = 0x1.921fb544p+0;
  constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
  constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
  const double q = std::floor(x * kTwoOverPi + 0.5);
  const double y = x - q * kHalfPi1;  // exact
  const double r = y - q * kHalfPi2;
  const double tail = ((y - r) - q * kHalfPi2) - q * kHalfPi3;  // r + tail is x - q pi/2 to about 2^-100
  const double z = r * r;
  // Taylor series in r, the tail taken to first order; the first omitted terms (r^21 / 21!, r^20 / 20!)
  // lie below 1e-21 for |r| <= pi/4.
  double s = -1.0 / 121645100408832000.0;  // -1/19!
  s = s * z + 1.0 / 355687428096000.0;
  s = s * z - 1.0 / 1307674368000.0;
  s = s * z + 1.0 / 6227020800.0;
  s = s * z - 1.0 / 39916800.0;
  s = s * z + 1.0 / 362880.0;
  s = s * z - 1.0 / 5040.0;
  s = s * z + 1.0 / 120.0;
  const double sine = r + (r * z * (s * z - 1.0 / 6.0) + tail * (1.0 - 0.5 * z));
  double c = 1.0 / 2432902008176640000.0;  // 1/20!
  c = c * z - 1.0 / 6402373705728000.0;
  c = c * z + 1.0 / 20922789888000.0;
  c = c * z - 1.0 / 87178291200.0;
  c = c * z + 1.0 / 479001600.0;
  c = c * z - 1.0 / 3628800.0;
  c = c * z + 1.0 / 40320.0;
  c = c * z - 1.0 / 720.0;
  c = c * z + 1.0 / 24.0;
  // 1 - z/2 split as (1 - h) + ((1 - (1 - h)) - h): the rounding of the big part is carried along.
  const double half = 0.5 * z;
  const double big = 1.0 - half;
  const double cosine = big + (((1.0 - big) - half) + (z * z * c - r * tail));
  switch (static_cast<int64_t>(q) & 3) {
    case 0:
      return {sine, cosine};
    case 1:
      return {cosine, -sine};
    case 2:
      return {-sine, -cosine};
    default:
      return {-cosine, sine};
  }
}

inline double Sin(double x) { return SinCos(x).sin; }
inline double Cos(double x) { return SinCos(x).cos; }

}  // namespace vk::dsp
