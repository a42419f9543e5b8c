/*
 * Builds the step table in three stages: a symmetric windowed sinc, its minimum-phase counterpart
 * with the energy moved to the start, and the running sum of that, scaled to end at 1. The work is
 * done in double precision and narrowed to float only when stored.
 */
#include "oscillator/min_blep.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "oscillator/fft.h"

namespace vk::osc {
namespace {

constexpr int32_t kZeroCrossings = kBlepSamples / 2;
constexpr int32_t kImpulseLength = kBlepLength + 1;  // -16 ... +16 samples inclusive
constexpr int32_t kTransformSize = 32768;            // zero padding keeps the cepstrum from wrapping

std::vector<double> WindowedSinc() {
  std::vector<double> impulse(kImpulseLength);
  for (int32_t k = 0; k < kImpulseLength; ++k) {
    const double t = -kZeroCrossings + static_cast<double>(k) / kBlepResolution;
    // t is exactly 0 at the middle element, where the quotient would be 0 / 0.
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double r = static_cast<double>(k) / (kImpulseLength - 1);
    const double blackman =
        0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * r) + 0.08 * std::cos(4.0 * std::numbers::pi * r);
    impulse[static_cast<size_t>(k)] = sinc * blackman;
  }
  return impulse;
}

// The minimum-phase impulse with the same magnitude response: fold the real cepstrum onto its causal
// half and exponentiate.
std::vector<double> MinimumPhase(const std::vector<double>& impulse) {
  const Fft fft(kTransformSize);
  std::vector<std::complex<double>> x(kTransformSize);
  for (size_t k = 0; k < impulse.size(); ++k) x[k] = impulse[k];
  fft.Forward(x.data());
  // The floor keeps the logarithm finite where the magnitude is 0.
  for (auto& z : x) z = std::log(std::max(std::abs(z), 1e-100));
  fft.Inverse(x.data());
  for (auto& z : x) z /= kTransformSize;
  // The cepstrum of a magnitude is even, so doubling one half and clearing the other keeps the
  // magnitude and adds the matching phase. Elements 0 and N / 2 are their own mirror images and
  // stay as they are.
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
