// Spectral measures for the oscillator tests and benchmark: power spectra, and the strongest component
// that is not a harmonic of a tone, relative to its fundamental.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/spectral/fft.h"

namespace vk::test {

// Power spectrum of the first 2^k samples (k as large as fits, at most 2^16) under a Blackman-Harris
// window, in bins of rate / size.
inline std::vector<double> PowerSpectrum(const std::vector<float>& signal, int32_t& size) {
  size = 1;
  while (size * 2 <= static_cast<int32_t>(signal.size()) && size < 65536) size *= 2;
  std::vector<std::complex<double>> x(static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i) {
    const double r = 2.0 * std::numbers::pi * i / size;
    const double w = 0.35875 - 0.48829 * std::cos(r) + 0.14128 * std::cos(2 * r) - 0.01168 * std::cos(3 * r);
    x[static_cast<size_t>(i)] = w * signal[static_cast<size_t>(i)];
  }
  dsp::Fft(size).Forward(x.data());
  std::vector<double> power(static_cast<size_t>(size / 2));
  for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(x[k]);
  return power;
}

// Power spectrum of the first 2^16 samples (the signal must hold that many) under a Kaiser window of
// beta 20: side lobes below -180 dB and a main lobe of +-6.5 bins, so that components down to about
// -160 dB show beside a full-scale tone.
inline std::vector<double> DeepPowerSpectrum(const std::vector<float>& signal, int32_t& size) {
  size = 65536;
  const auto bessel_i0 = [](double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int32_t k = 1; k < 200 && term > 1e-17 * sum; ++k) {
      const double half = x / (2.0 * k);
      term *= half * half;
      sum += term;
    }
    return sum;
  };
  constexpr double kBeta = 20.0;
  std::vector<std::complex<double>> x(static_cast<size_t>(size));
  for (int32_t i = 0; i < size && i < static_cast<int32_t>(signal.size()); ++i) {
    const double u = 2.0 * i / size - 1.0;
    x[static_cast<size_t>(i)] = bessel_i0(kBeta * std::sqrt(1.0 - u * u)) * signal[static_cast<size_t>(i)];
  }
  dsp::Fft(size).Forward(x.data());
  std::vector<double> power(static_cast<size_t>(size / 2));
  for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(x[k]);
  return power;
}

// The strongest bin more than `guard` bins from every harmonic of hz (and from DC), in dB below the
// fundamental's bin; the first 2^16 samples under the deep window above.
inline double WorstNonHarmonicDb(const std::vector<float>& signal, double hz, double rate,
                                 int32_t guard = 8) {
  int32_t size = 0;
  const std::vector<double> power = DeepPowerSpectrum(signal, size);
  const double bin_hz = rate / size;
  const auto fundamental = static_cast<size_t>(std::lround(hz / bin_hz));
  double peak = 0.0;
  for (size_t k = fundamental - 2; k <= fundamental + 2; ++k) peak = std::max(peak, power[k]);
  double worst = 0.0;
  for (size_t k = static_cast<size_t>(guard); k < power.size(); ++k) {
    const double harmonic = k * bin_hz / hz;
    if (std::fabs(harmonic - std::round(harmonic)) * hz / bin_hz <= guard) continue;
    worst = std::max(worst, power[k]);
  }
  return 10.0 * std::log10(worst / peak);
}

}  // namespace vk::test
