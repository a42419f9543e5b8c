// Waveform 12: the white noise through a two-pole band-pass (the constant-skirt-gain form, peak gain Q)
// centred on the pitch, its bandwidth in octaves set by "Pulse Width" once per block.
//
// The filter is a normalised lattice: two plane rotations and a delay each, with the reflection
// coefficients k1 = -cos w and k2 = (1 - alpha) / (1 + alpha) of the band-pass's poles, and its zeros
// taken from the first stage's forward signal and the all-pass output. Its transfer function is the
// band-pass's, so a steady pitch sounds as the direct form did; but a rotation keeps the length of the
// state vector whatever its angle, so when the pitch or width moves (every sample, by any jump) the
// state keeps the level it had and nothing pumps energy into it. With no input the state's energy only
// falls (by the all-pass output's square each sample), and for white noise each of the two state values
// holds the input's power at every setting, so a jump lands on the new setting's own steady level.
//
// The coefficients come from polynomials (no library call per sample), in double precision, the same
// bits on every build: a changing pitch costs a few dozen operations.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "oscillator/pitch.h"
#include "oscillator/white_noise.h"

namespace vk::osc {

namespace band_pass {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kPiLow = 1.2246467991473532e-16;  // pi - kPi
inline constexpr double kHalfLn2 = 0.34657359027997264;   // ln(2) / 2: octaves to the bandwidth term
// Beyond this argument sinh exceeds 5e12: the peak gain 1 / (2 sinh) is below -250 dB, nothing passes.
inline constexpr double kSinhLimit = 30.0;

// sin x for |x| <= pi/2: its Taylor series to x^15, within 7e-12.
inline double SinHalfTurn(double x) {
  const double x2 = x * x;
  double p = -1.0 / 1307674368000.0;  // -1/15!
  p = p * x2 + 1.0 / 6227020800.0;
  p = p * x2 - 1.0 / 39916800.0;
  p = p * x2 + 1.0 / 362880.0;
  p = p * x2 - 1.0 / 5040.0;
  p = p * x2 + 1.0 / 120.0;
  p = p * x2 - 1.0 / 6.0;
  return x + x * x2 * p;
}

// sin w and cos w for w >= 0, reduced by the nearest multiple of pi; cos from sin so that the pair lies
// on the unit circle (the first rotation's coefficients).
inline void SinCos(double w, double& s, double& c) {
  const auto turns = static_cast<int32_t>(w * (1.0 / kPi) + 0.5);
  const double m = static_cast<double>(turns);
  const double r = (w - m * kPi) - m * kPiLow;
  const double sr = SinHalfTurn(r);
  const double square = 1.0 - sr * sr;
  const double cr = std::sqrt(square > 0.0 ? square : 0.0);
  const bool odd = (turns & 1) != 0;
  s = odd ? -sr : sr;
  c = odd ? -cr : cr;
}

// e^u for 0 <= u <= kSinhLimit: (e^(u/32))^32, the small power from its Taylor series to the 13th term.
inline double ExpUpTo30(double u) {
  const double v = u * (1.0 / 32.0);
  double p = 1.0 / 6227020800.0;  // 1/13!
  for (const double d : {479001600.0, 39916800.0, 3628800.0, 362880.0, 40320.0, 5040.0, 720.0, 120.0, 24.0,
                         6.0, 2.0, 1.0, 1.0})
    p = p * v + 1.0 / d;
  for (int i = 0; i < 5; ++i) p *= p;
  return p;
}

// sinh u for 0 <= u <= kSinhLimit: the Taylor series to u^11 up to 1 (within 2e-10 relative), the
// exponential beyond.
inline double Sinh(double u) {
  if (u > 1.0) {
    const double e = ExpUpTo30(u);
    return 0.5 * (e - 1.0 / e);
  }
  const double u2 = u * u;
  double p = 1.0 / 39916800.0;  // 1/11!
  p = p * u2 + 1.0 / 362880.0;
  p = p * u2 + 1.0 / 5040.0;
  p = p * u2 + 1.0 / 120.0;
  p = p * u2 + 1.0 / 6.0;
  return u + u * u2 * p;
}

// One setting's lattice: the two rotations (k, c with k^2 + c^2 = 1) and the output taps.
struct Lattice {
  double k1 = 0.0, c1 = 1.0, k2 = 0.0, c2 = 1.0;
  double forward_tap = 0.0, allpass_tap = 0.0;  // output = forward_tap * f1 - allpass_tap * g2
};

// The band-pass centred at w radians per sample with the bandwidth term `half_ln2_octaves` (ln 2 / 2 x
// the bandwidth in octaves) and the output gain folded in: alpha = sin w sinh(term w / sin w), the
// cookbook's constant-skirt-gain band-pass. Where that has no stable filter (sin w = 0: a centre of 0 Hz
// or a multiple of half the sample rate; a term so large that the peak gain is below -250 dB) nothing
// passes: the taps are 0 and the rotations stay as they were, so the state stays bounded and valid.
inline void Design(double w, double half_ln2_octaves, double gain, Lattice& lattice) {
  double s = 0.0;
  double c = 0.0;
  SinCos(w, s, c);
  const double u = half_ln2_octaves * w / std::fabs(s);
  if (s == 0.0 || !(u <= kSinhLimit)) {
    lattice.forward_tap = lattice.allpass_tap = 0.0;
    return;
  }
  const double alpha = std::fabs(s) * Sinh(u);
  const double inverse = 1.0 / (1.0 + alpha);
  const double root = std::sqrt(alpha);
  const double b0 = gain * 0.5 * s * inverse;
  lattice.k1 = -c;
  lattice.c1 = std::fabs(s);
  lattice.k2 = (1.0 - alpha) * inverse;
  lattice.c2 = 2.0 * root * inverse;
  lattice.forward_tap = b0 / root;
  lattice.allpass_tap = b0;
}

}  // namespace band_pass

class NoiseBandPass {
 public:
  // The state is cleared at open only; a selection keeps it.
  void Init() {
    s0_ = s1_ = 0.0;
    lattice_ = {};
    Restart();
  }
  void Restart() { last_pitch_ = std::numeric_limits<float>::quiet_NaN(); }

  // width: the block's first "Pulse Width" sample; a NaN or infinite one counts as 0.
  void Render(const PitchScale& scale, const float* pitch, float width, WhiteNoise& noise, float* out,
              float* phase_out, int32_t frames) {
    const float bandwidth = (std::isfinite(width) ? std::fabs(width) : 0.0f) + 0.005f;  // octaves
    if (bandwidth != last_bandwidth_) {
      last_bandwidth_ = bandwidth;
      last_pitch_ = std::numeric_limits<float>::quiet_NaN();
    }
    const double term = band_pass::kHalfLn2 * static_cast<double>(bandwidth);
    const double gain = static_cast<double>(bandwidth) + 0.3;
    // Radians per sample from the 1 V/octave phase increment, or from the 1 V/kHz magnitude.
    const double increment_radians = 2.0 * band_pass::kPi / static_cast<double>(kPhaseCycle);
    const double khz_radians = 2.0 * band_pass::kPi * 10000.0 / static_cast<double>(scale.sample_rate);
    uint32_t seed = noise.Seed();
    band_pass::Lattice l = lattice_;
    double s0 = s0_, s1 = s1_;
    while (frames--) {
      const float x = *pitch++;
      if (!(x == last_pitch_)) {
        last_pitch_ = x;
        double w = 0.0;
        if (scale.khz) {
          w = static_cast<double>(LocatePitch(x).magnitude) * khz_radians;
        } else {
          int32_t increment = 0;
          int32_t table_offset = 0;
          TablePitch(scale, x, increment, table_offset);
          w = static_cast<double>(increment) * increment_radians;
        }
        band_pass::Design(w, term, gain, l);
      }
      const auto v = static_cast<double>(WhiteNoise::Step(seed));
      const double f1 = l.c2 * v - l.k2 * s1;
      const double g2 = l.k2 * v + l.c2 * s1;
      const double f0 = l.c1 * f1 - l.k1 * s0;
      const double g1 = l.k1 * f1 + l.c1 * s0;
      s0 = f0;
      s1 = g1;
      *out++ = static_cast<float>(l.forward_tap * f1 - l.allpass_tap * g2);
      *phase_out++ = 0.0f;
    }
    noise.Seed() = seed;
    lattice_ = l;
    s0_ = s0, s1_ = s1;
  }

 private:
  band_pass::Lattice lattice_;
  double s0_ = 0.0, s1_ = 0.0;  // the two delays: the stage-0 and stage-1 backward signals
  float last_pitch_ = 0.0f;
  float last_bandwidth_ = 0.0f;
};

}  // namespace vk::osc
