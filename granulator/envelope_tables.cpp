/*
 * Samples six grain envelope formulas into lookup tables. The constructor evaluates EnvelopePoint
 * in extended precision, rounds each point to float, takes steps between the rounded points, then
 * interleaves both. Each stage reads the one before, so their order matters.
 */
#include "granulator/envelope_tables.h"

#include <cmath>

namespace vk::gran {
namespace {

// The constants as the envelopes are defined with them, single-precision values included.
constexpr long double kL = kEnvelopePoints;
constexpr long double kMu = kL / 2;              // the grain's middle, point 512
constexpr long double kK = 1 / (kMu * kMu / 9);  // the Gaussian's deviation is kMu / 3
constexpr long double kR = 0.3L * kL;            // 307.2: the rise of the squeezed shapes
constexpr long double kTwoPi = 6.283186L;
constexpr long double kThreeHalfPi = 4.712389L;
constexpr long double kPi = 3.1415930f;
constexpr long double kFiveThirds = 1.6666666f;
constexpr long double kTenThirds = 3.3333333f;

long double Gauss(long double d) { return std::exp(-0.5L * kK * d * d); }

}  // namespace

long double EnvelopePoint(int32_t type, int32_t i) {
  const long double x = i;
  const long double t = x / kL;
  switch (type) {
    case kEnvelopeSine:
      return 0.5L * (std::sin(kTwoPi * t + kThreeHalfPi) + 1);
    case kEnvelopeGaussian:
      return Gauss(x - kMu);
    case kEnvelopeQuasiGaussian:
      // At x = 307.2 the argument is 5/3 x 307.2 - 512 = 0, so the rise meets the plateau at 1; at
      // x = 0 it is -512, giving exp(-4.5), about 0.011 rather than 0.
      if (x <= kR) return Gauss(kFiveThirds * x - kMu);
      if (x < kL - kR) return 1;
      return Gauss(kFiveThirds * (x - (kL - kR)));
    case kEnvelopeRectifiedSine:
      return std::sin(kPi * t);
    case kEnvelopeTriangle:
      return x < kMu ? 2 * t : 2 - 2 * t;
    case kEnvelopeTrapezoid:
      if (x <= kR) return t * kTenThirds;
      if (x < kL - kR) return 1;
      // Past point 1024 this turns negative: point 1039 gives about -0.049.
      return (1 - t) * kTenThirds;
    default:
      return 0;
  }
}

EnvelopeTables::EnvelopeTables() {
  for (int32_t type = 1; type <= kEnvelopeShapes; ++type) {
    Table& table = tables_[static_cast<size_t>(type - 1)];
    for (int32_t i = 0; i < kEnvelopeSize; ++i)
      table[static_cast<size_t>(i)] = static_cast<float>(EnvelopePoint(type, i));
    // Point 1023, the last a wrapped lookup reaches, takes its step from point 1024.
    for (int32_t i = 0; i + 1 < kEnvelopeSize; ++i) {
      table[static_cast<size_t>(kEnvelopeSize + i)] =
          table[static_cast<size_t>(i + 1)] - table[static_cast<size_t>(i)];
    }
    Table& pairs = pairs_[static_cast<size_t>(type - 1)];
    // Point 5 lands at 10 and its step, from table[1045], at 11.
    for (size_t i = 0; i < kEnvelopeSize; ++i) {
      pairs[2 * i] = table[i];
      pairs[2 * i + 1] = table[kEnvelopeSize + i];
    }
  }
}

}  // namespace vk::gran
