#include "oscillator/min_blep.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/spectral/fft.h"

namespace vk::osc {
namespace {

constexpr double kCutoff = 0.8;      // of half the sample rate: 17.64 kHz at 44.1 kHz
constexpr double kKaiserBeta = 9.0;  // side lobes about -90 dB; the step settles well before sample 30
constexpr int32_t kHalfSpan = kBlepSamples / 2;
constexpr int32_t kImpulseLength = kBlepLength + 1;  // -16 ... +16 samples inclusive
constexpr int32_t kTransformSize = 32768;            // zero padding keeps the cepstrum from wrapping

// The modified Bessel function of the first kind, order 0, by its power series (converges for every x;
// the Kaiser window needs x <= beta).
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int32_t k = 1; k < 100 && term > 1e-17 * sum; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

// A low-pass at kCutoff of half the sample rate, sampled at 64 points per sample over 16 samples each
// side of its centre, under a Kaiser window.
std::vector<double> WindowedSinc() {
  std::vector<double> impulse(kImpulseLength);
  const double norm = BesselI0(kKaiserBeta);
  for (int32_t k = 0; k < kImpulseLength; ++k) {
    const double t = -kHalfSpan + static_cast<double>(k) / kBlepResolution;  // samples from the centre
    const double a = std::numbers::pi * kCutoff * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin(a) / a;
    const double u = 2.0 * k / (kImpulseLength - 1) - 1.0;  // -1 ... 1 over the span
    const double kaiser = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
    impulse[static_cast<size_t>(k)] = sinc * kaiser;
  }
  return impulse;
}

// The minimum-phase impulse with the same magnitude response: fold the real cepstrum onto its causal
// half and exponentiate.
std::vector<double> MinimumPhase(const std::vector<double>& impulse) {
  const dsp::Fft fft(kTransformSize);
  std::vector<std::complex<double>> x(kTransformSize);
  for (size_t k = 0; k < impulse.size(); ++k) x[k] = impulse[k];
  fft.Forward(x.data());
  for (auto& z : x) z = std::log(std::max(std::abs(z), 1e-100));
  fft.Inverse(x.data());
  for (auto& z : x) z /= kTransformSize;
  for (int32_t k = 1; k < kTransformSize / 2; ++k) x[static_cast<size_t>(k)] *= 2.0;
  for (int32_t k = kTransformSize / 2 + 1; k < kTransformSize; ++k) x[static_cast<size_t>(k)] = 0.0;
  fft.Forward(x.data());
  for (auto& z : x) z = std::exp(z);
  fft.Inverse(x.data());
  std::vector<double> result(impulse.size());
  for (size_t k = 0; k < result.size(); ++k) result[k] = x[k].real() / kTransformSize;
  return result;
}

}  // namespace

std::vector<double> StepImpulse() { return WindowedSinc(); }

void BuildMinBlep(std::array<float, kBlepLength>& step) {
  const std::vector<double> impulse = MinimumPhase(WindowedSinc());
  std::vector<double> sum(impulse.size());
  double running = 0.0;
  for (size_t k = 0; k < impulse.size(); ++k) sum[k] = running += impulse[k];
  // The sum has one element more than the table, so this divisor is the value just past the last
  // one stored.
  const double final = sum.back();
  for (int32_t k = 0; k < kBlepLength; ++k)
    step[static_cast<size_t>(k)] = static_cast<float>(sum[static_cast<size_t>(k)] / final);
}

}  // namespace vk::osc
