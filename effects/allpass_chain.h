// The phaser's filter: eight second-order all-pass sections (Q 0.75) sharing one centre frequency, each
// fed with the running sum of the chain so far.
#pragma once

#include <emmintrin.h>

#include <cmath>

#include "dsp/filter/allpass_biquad.h"
#include "dsp/math/clamp.h"
#include "dsp/math/constants.h"

namespace vk::fx {

class AllPassChain {
 public:
  static constexpr int kSections = 8;
  static constexpr float kQ = 0.75f;

  void Reset() {
    for (int k = 0; k < kSections; ++k) x1_[k] = x2_[k] = y1_[k] = y2_[k] = 0.0;
  }

  // True while every section's past inputs and outputs are 0: a coefficient change then starts no
  // transient.
  bool AtRest() const {
    for (int k = 0; k < kSections; ++k) {
      if (x1_[k] != 0.0 || x2_[k] != 0.0 || y1_[k] != 0.0 || y2_[k] != 0.0) return false;
    }
    return true;
  }

  // The coefficients for a centre frequency in hertz; angular_step is 2 pi / sample rate. The frequency
  // is held within [lowest, highest]: outside it a section's poles would reach the unit circle (at 0 Hz
  // and at half the sample rate) or leave it (beyond). The upper bound is kMaxFraction of the sample rate
  // or kNyquistMarginHz below half of it, whichever is lower. Near half the sample rate the poles ring
  // long, and a sweep that steps into them (a 10 V sweep at 8 kHz steps into the bound every 3 samples)
  // pumps the chain: 0.499 x 8 kHz let the output reach 1.4 kV from a 10 V input with steady controls,
  // 80 Hz below half the sample rate keeps it near 210 V (ringing of about 3 ms against the sweep's
  // 0.35 ms a table entry at 8 Hz). Every stable frequency a 0 to 10 V sweep reaches (up to 15.9 kHz)
  // passes unchanged from 31.9 kHz sample rate up, and the bound is kMaxFraction's from 80 kHz up. The
  // lower bound is kMinHz or kMinOmega radians a sample, whichever is higher: below 2^-11 the cosine,
  // stored as a float, comes too close to 1 (it is 1 itself below 2^-12) and a pole sits on the unit
  // circle at 0 Hz. The 15.6 Hz bottom of a 0 to 10 V sweep passes unchanged up to 201 kHz sample rate.
  void SetCentre(float hz, float angular_step) {
    const float highest = std::fmin(kMaxFraction * static_cast<float>(dsp::kTwoPi) / angular_step,
                                    0.5f * static_cast<float>(dsp::kTwoPi) / angular_step - kNyquistMarginHz);
    const float lowest = kMinOmega / angular_step > kMinHz ? kMinOmega / angular_step : kMinHz;
    dsp::AllPassBiquad section;
    section.Design(dsp::Clamp(hz, lowest, highest) * angular_step, kQ);
    for (int k = 0; k < kSections; ++k) {
      const double scale = k == 0 || k == kSections - 1 ? 1.0 : 0.5;
      b0_[k] = scale * section.b0, b1_[k] = scale * section.b1, b2_[k] = scale * section.b2;
      a1_[k] = scale * section.a1, a2_[k] = scale * section.a2;
      unscale_[k] = 1.0 / scale;
    }
  }

  // One sample through the chain: section 0 on x, sections 1 to 6 each adding half of their output to
  // the running sum, section 7 adding all of its output. A section's output is b0 x + (b1 x1 + b2 x2 -
  // a1 y1 - a2 y2), summed in double precision and rounded to float once. The chain's path from input
  // to output holds only each section's b0 * input, that rounding and the addition to the sum: the
  // terms of past samples are summed first, two sections a step, and the halving is folded into the
  // coefficients of sections 1 to 6 (exact in binary: float(z / 2) is float(z) / 2).
  float Process(float x) {
    double past[kSections];
    for (int k = 0; k < kSections; k += 2) {
      __m128d sum =
          _mm_add_pd(_mm_mul_pd(Load(b1_, k), Load(x1_, k)), _mm_mul_pd(Load(b2_, k), Load(x2_, k)));
      sum = _mm_sub_pd(sum, _mm_mul_pd(Load(a1_, k), Load(y1_, k)));
      _mm_storeu_pd(past + k, _mm_sub_pd(sum, _mm_mul_pd(Load(a2_, k), Load(y2_, k))));
    }
    double in[kSections];
    float y[kSections];
    in[0] = x;
    float acc = y[0] = static_cast<float>(b0_[0] * in[0] + past[0]);
    for (int k = 1; k < kSections; ++k) {
      in[k] = acc;
      y[k] = static_cast<float>(b0_[k] * in[k] + past[k]);
      acc += y[k];
    }
    for (int k = 0; k < kSections; k += 2) {
      _mm_storeu_pd(x2_ + k, Load(x1_, k));
      _mm_storeu_pd(x1_ + k, Load(in, k));
      _mm_storeu_pd(y2_ + k, Load(y1_, k));
      // A halved section's output times 2 is the section's own, exactly.
      const __m128d out = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(y + k))));
      _mm_storeu_pd(y1_ + k, _mm_mul_pd(out, Load(unscale_, k)));
    }
    return acc;
  }

  static constexpr float kMinHz = 1.0f;
  static constexpr float kMinOmega = 1.0f / 2048.0f;  // radians a sample
  static constexpr float kNyquistMarginHz = 80.0f;    // the upper bound's least distance to half the rate
  static constexpr float kMaxFraction = 0.499f;       // of the sample rate: 22.0 kHz at 44.1 kHz

 private:
  static __m128d Load(const double* a, int k) { return _mm_loadu_pd(a + k); }

  // Section k's coefficients in double precision, those of sections 1 to 6 halved, and its past inputs
  // and outputs (float values held as doubles), one array per term so that two sections fit a step.
  double b0_[kSections] = {}, b1_[kSections] = {}, b2_[kSections] = {}, a1_[kSections] = {},
         a2_[kSections] = {};
  double unscale_[kSections] = {};
  double x1_[kSections] = {}, x2_[kSections] = {}, y1_[kSections] = {}, y2_[kSections] = {};
};

}  // namespace vk::fx
