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
// The coefficients come from polynomials (no library call), in double precision, the same bits on every
// build; a pitch that moves every sample is followed at a design every third of a millisecond.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/noise/white_noise.h"
#include "oscillator/pitch.h"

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
  if (w <= 0.5 * kPi) {  // below a quarter of the sample rate: no reduction
    s = SinHalfTurn(w);
    const double square = 1.0 - s * s;
    c = std::sqrt(square > 0.0 ? square : 0.0);
    return;
  }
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
  // While the pitch keeps moving the filter follows it at a design every third of a millisecond (15
  // samples at 44.1 kHz, 64 at 192 kHz): the first sample that differs from the last design's pitch is
  // designed at once, later ones wait until that run ends. A steady pitch, a single jump and a width change
  // are taken at their sample.
  static constexpr double kDesignsPerSecond = 3000.0;
  static int32_t DesignRun(float sample_rate) {
    const double run = std::floor(static_cast<double>(sample_rate) / kDesignsPerSecond + 0.5);
    return run < 1.0 ? 1 : run > 64.0 ? 64 : static_cast<int32_t>(run);
  }

  // The state is cleared at open only; a selection keeps it.
  void Init() {
    s0_ = s1_ = 0.0;
    lattice_ = {};
    run_ = 0;
    Restart();
  }
  void Restart() {
    last_pitch_ = std::numeric_limits<float>::quiet_NaN();
    run_ = 0;
  }

  // width: the block's first "Pulse Width" sample; a NaN or infinite one counts as 0.
  void Render(const PitchScale& scale, const float* pitch, float width, dsp::WhiteNoise& noise, float* out,
              float* phase_out, int32_t frames) {
    std::fill_n(phase_out, frames, 0.0f);
    const float bandwidth = (std::isfinite(width) ? std::fabs(width) : 0.0f) + 0.005f;  // octaves
    if (bandwidth != last_bandwidth_) {
      last_bandwidth_ = bandwidth;
      Restart();
    }
    const double term = band_pass::kHalfLn2 * static_cast<double>(bandwidth);
    const double gain = static_cast<double>(bandwidth) + 0.3;
    // The centre in radians per sample, a centre above the sample rate folded below it.
    const double radians_per_hertz = 2.0 * band_pass::kPi / static_cast<double>(scale.sample_rate);
    uint32_t seed = noise.Seed();
    band_pass::Lattice l = lattice_;
    // Each rotation as two columns and the taps as a pair, two lanes at a time (SSE2): (f1, g2) from the
    // noise and s1, the state (s0, s1) from f1 and s0, the output from (f1, g2).
    __m128d second_v, second_s, first_f, first_s, taps;
    const auto pack = [&] {
      second_v = _mm_set_pd(l.k2, l.c2);
      second_s = _mm_set_pd(l.c2, -l.k2);
      first_f = _mm_set_pd(l.k1, l.c1);
      first_s = _mm_set_pd(l.c1, -l.k1);
      taps = _mm_set_pd(-l.allpass_tap, l.forward_tap);
    };
    pack();
    __m128d state = _mm_set_pd(s1_, s0_);
    float last_pitch = last_pitch_;
    const int32_t design_run = DesignRun(scale.sample_rate);
    int32_t run = run_;
    const auto step = [&](int32_t i) {
      seed = seed * 196314165u + 907633515u;  // WhiteNoise::Step, in double precision (the same values)
      const __m128d v = _mm_set1_pd(0.5 - static_cast<double>(seed >> 16) * (1.0 / 65536.0));
      const __m128d fg =
          _mm_add_pd(_mm_mul_pd(v, second_v), _mm_mul_pd(_mm_unpackhi_pd(state, state), second_s));
      state = _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(fg, fg), first_f),
                         _mm_mul_pd(_mm_unpacklo_pd(state, state), first_s));
      const __m128d y = _mm_mul_pd(fg, taps);
      out[i] = static_cast<float>(_mm_cvtsd_f64(_mm_add_sd(y, _mm_unpackhi_pd(y, y))));
    };
    int32_t i = 0;
    while (i < frames) {
      if (run == 0) {
        const float x = pitch[i];
        if (x == last_pitch) {
          const int32_t end = SteadyEnd(pitch, i + 1, frames, x);
          while (i < end) step(i++);
          continue;
        }
        last_pitch = x;
        double w = static_cast<double>(HertzPitch(scale, x)) * radians_per_hertz;
        if (w >= 2.0 * band_pass::kPi) w -= 2.0 * band_pass::kPi * std::floor(w * (0.5 / band_pass::kPi));
        band_pass::Design(w, term, gain, l);
        pack();
        run = design_run;
      }
      const int32_t end = i + std::min(run, frames - i);
      run -= end - i;
      while (i < end) step(i++);
    }
    noise.Seed() = seed;
    lattice_ = l;
    s0_ = _mm_cvtsd_f64(state);
    s1_ = _mm_cvtsd_f64(_mm_unpackhi_pd(state, state));
    last_pitch_ = last_pitch;
    run_ = run;
  }

 private:
  // The first sample from `from` on whose pitch is not `x` (or `frames`), four samples at a time.
  static int32_t SteadyEnd(const float* pitch, int32_t from, int32_t frames, float x) {
    const __m128 wanted = _mm_set1_ps(x);
    int32_t j = from;
    while (j + 4 <= frames) {
      const int same = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(pitch + j), wanted));
      if (same != 0xf) return j + __builtin_ctz(static_cast<unsigned>(~same));
      j += 4;
    }
    while (j < frames && pitch[j] == x) ++j;
    return j;
  }

  band_pass::Lattice lattice_;
  double s0_ = 0.0, s1_ = 0.0;  // the two delays: the stage-0 and stage-1 backward signals
  float last_pitch_ = 0.0f;     // the pitch of the last design
  float last_bandwidth_ = 0.0f;
  int32_t run_ = 0;  // samples left of the run after a design
};

}  // namespace vk::osc
