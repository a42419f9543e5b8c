// The additive synthesis of the four table families and the pitch tables.
//
// Table t sums harmonics h = 1 ... N (N = kHarmonicCount[t]) over one 1024-point cycle:
//   saw      sum tau_j sin(h x) / h                                   tau_j = cos^2(j (pi/2) / N), j = h - 1
//   vintage  sum tau_j / h * 0.5 (cos(4 j (pi/2) / N) + pi) sin(h x) - 0.3 cos(h x) / h^2
//   parabola sum -cos(h x) / h^2
//   triangle sum over odd h of -cos(h (x - pi/2)) / h^2
// each normalised to its peak magnitude and scaled (0.5; 0.65 for vintage). Harmonics above 512 fold back
// inside the 1024-point cycle and are summed where they land. The sums are formed as spectra (one bin per
// folded harmonic) and turned into samples by an inverse FFT, two real families per complex transform.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "dsp/math/exp2.h"
#include "dsp/math/sin_cos.h"
#include "dsp/spectral/fft.h"
#include "oscillator/float_index.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {
namespace {

constexpr double kHalfPi = 1.5707964;
constexpr double kPi = 3.1415927;

using Spectrum = std::vector<std::complex<double>>;

// Adds sine * sin(bin x) + cosine * cos(bin x) to the real part of the signal (imaginary = false) or to
// its imaginary part, for x = 2 pi i / 1024; bin is the harmonic folded into 0 ... 1023.
void AddHarmonic(Spectrum& spectrum, int32_t bin, double sine, double cosine, bool imaginary) {
  const std::complex<double> part = imaginary ? std::complex<double>(0.0, 1.0) : 1.0;
  if (bin == 0 || bin == kCycleLength / 2) {  // sin(bin x) is 0 at every sample
    spectrum[static_cast<size_t>(bin)] += part * cosine;
    return;
  }
  spectrum[static_cast<size_t>(bin)] += part * std::complex<double>(0.5 * cosine, -0.5 * sine);
  spectrum[static_cast<size_t>(kCycleLength - bin)] += part * std::complex<double>(0.5 * cosine, 0.5 * sine);
}

// Stores values / peak * scale (divide first, then scale); the peak sample becomes exactly +-scale.
template <class Part>
void Normalise(const Spectrum& signal, Part part, float scale, float* table) {
  double peak = 0.0;
  for (const auto& z : signal) peak = std::max(peak, std::fabs(part(z)));
  for (int32_t i = 0; i < kCycleLength; ++i) {
    const double value = peak > 0.0 ? part(signal[static_cast<size_t>(i)]) / peak : 0.0;
    table[i] = static_cast<float>(value * scale);
  }
}

void GenerateTable(const dsp::Fft& fft, int32_t t, Spectrum& saw_vintage, Spectrum& triangle_parabola,
                   WavetableSet& set) {
  std::fill(saw_vintage.begin(), saw_vintage.end(), 0.0);
  std::fill(triangle_parabola.begin(), triangle_parabola.end(), 0.0);
  const int32_t n = kHarmonicCount[static_cast<size_t>(t)];
  for (int32_t j = 0; j < n; ++j) {
    const int32_t h = j + 1;
    const int32_t bin = h & kCycleMask;
    const double root = dsp::Cos(j * kHalfPi / n);
    const double taper = root * root;
    const double saw = taper / h;
    const double vintage = taper / h * 0.5 * (dsp::Cos(4.0 * j * kHalfPi / n) + kPi);
    const double square = 1.0 / (static_cast<double>(h) * h);
    AddHarmonic(saw_vintage, bin, saw, 0.0, false);
    AddHarmonic(saw_vintage, bin, vintage, -0.3 * square, true);
    AddHarmonic(triangle_parabola, bin, 0.0, -square, true);
    // -cos(h (x - pi/2)) = -sin(h pi/2) sin(h x) for odd h, where sin(h pi/2) = (-1)^((h - 1) / 2).
    if (h % 2 == 1)
      AddHarmonic(triangle_parabola, bin, ((h - 1) / 2) % 2 == 0 ? -square : square, 0.0, false);
  }
  fft.Inverse(saw_vintage.data());
  fft.Inverse(triangle_parabola.data());
  const auto re = [](const std::complex<double>& z) { return z.real(); };
  const auto im = [](const std::complex<double>& z) { return z.imag(); };
  const size_t offset = static_cast<size_t>(t) * kCycleLength;
  Normalise(saw_vintage, re, 0.5f, set.saw.data() + offset);
  Normalise(saw_vintage, im, 0.65f, set.vintage.data() + offset);
  Normalise(triangle_parabola, re, 0.5f, set.triangle.data() + offset);
  Normalise(triangle_parabola, im, 0.5f, set.parabola.data() + offset);
}

}  // namespace

void GenerateWavetables(WavetableSet& set) {
  const dsp::Fft fft(kCycleLength);
  Spectrum saw_vintage(kCycleLength);
  Spectrum triangle_parabola(kCycleLength);
  for (int32_t t = 0; t < kTableCount; ++t) GenerateTable(fft, t, saw_vintage, triangle_parabola, set);

  for (int32_t n = 0; n < kPitchSteps; ++n) {
    const float hz = static_cast<float>(440.0 * dsp::Exp2(n * (1.0 / 32768.0) * 10.0 - 5.0));
    set.pitch_hz[static_cast<size_t>(n)] = hz;
    const auto ratio = static_cast<float>(static_cast<double>(hz) * (1.0 / 440.0));
    set.octave_table_offset[static_cast<size_t>(n)] =
        FloorRound(12.0f * FastLog2(ratio) + 69.0f) * kCycleLength;
  }
}

}  // namespace vk::osc
