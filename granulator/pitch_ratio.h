// "Pitch" (1 V per octave, 5 V = no change) to a playback ratio: 64 table steps per octave, linear in
// between, held at 2^-5 to 2^5 (slightly beyond, since the fraction is not held).
#pragma once

#include <array>
#include <cstdint>

#include "dsp/math/exp2.h"
#include "dsp/math/lanes.h"

namespace vk::gran {

class PitchRatio {
 public:
  static constexpr int32_t kSteps = 640;  // ten octaves of 64 steps

  void Init() {
    for (int32_t k = 0; k <= kSteps + 1; ++k) table_[static_cast<size_t>(k)] = dsp::Exp2(k / 64.0 - 5.0);
    for (size_t k = 0; k <= kSteps; ++k) {
      steps_[k] = table_[k + 1] - table_[k];
      scaled_table_[k] = table_[k] * kScale;
      scaled_steps_[k] = steps_[k] * kScale;
    }
    last_pitch_ = 0.5f;
    ratio_ = 1.0;
  }

  // The ratio of a "Pitch" sample (0.5 is 5 V), recomputed only when the sample differs from the last.
  double Of(float pitch) {
    if (pitch != last_pitch_) {
      last_pitch_ = pitch;
      ratio_ = Lookup(pitch);
    }
    return ratio_;
  }

  // R[n] + (R[n + 1] - R[n]) * f for x = 640 * pitch = n + f, n truncated toward zero and held at 0 to
  // 640, f kept. NaN reads as 0 V; beyond +-2^31 (and at infinity) the fraction of x is 0.
  double Lookup(float pitch) const {
    double x = 640.0 * static_cast<double>(pitch);
    if (x != x) x = 0.0;
    double whole = x > 0.0 ? kSteps : 0.0;
    double fraction = 0.0;
    if (x > -2147483648.0 && x < 2147483648.0) {
      whole = static_cast<double>(static_cast<int32_t>(x));
      fraction = x - whole;
    }
    const auto n = static_cast<size_t>(whole < 0.0 ? 0.0 : (whole > kSteps ? kSteps : whole));
    return table_[n] + (table_[n + 1] - table_[n]) * fraction;
  }

  // Lookup of the pitches in lanes 0 and 1, lane by lane the same bits (the steps between the table's
  // entries are kept, each the same difference the scalar lookup takes).
  __m128d Lookup2(__m128 pitch) const {
    const __m128d x0 = _mm_mul_pd(_mm_cvtps_pd(pitch), _mm_set1_pd(640.0));
    const __m128d x = _mm_and_pd(x0, _mm_cmpord_pd(x0, x0));
    const __m128d inside =
        _mm_and_pd(_mm_cmpgt_pd(x, _mm_set1_pd(-2147483648.0)), _mm_cmplt_pd(x, _mm_set1_pd(2147483648.0)));
    const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
    const __m128d fraction = _mm_and_pd(inside, _mm_sub_pd(x, whole));
    // Beyond +-2^31 x itself decides the end: held below at 0 and above at kSteps.
    const __m128d either = _mm_or_pd(_mm_and_pd(inside, whole), _mm_andnot_pd(inside, x));
    const __m128d held = _mm_min_pd(_mm_max_pd(either, _mm_setzero_pd()), _mm_set1_pd(kSteps));
    const __m128i n = _mm_cvttpd_epi32(held);
    const auto n0 = static_cast<size_t>(_mm_cvtsi128_si32(n));
    const auto n1 = static_cast<size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(n, 1)));
    const __m128d base = _mm_loadh_pd(_mm_load_sd(&table_[n0]), &table_[n1]);
    const __m128d step = _mm_loadh_pd(_mm_load_sd(&steps_[n0]), &steps_[n1]);
    return _mm_add_pd(base, _mm_mul_pd(step, fraction));
  }

  const double* Table() const { return table_.data(); }
  const double* Steps() const { return steps_.data(); }
  // The table and its steps times 2^31 (exact): the ratios in units of a fixed-point advance's half.
  const double* ScaledTable() const { return scaled_table_.data(); }
  const double* ScaledSteps() const { return scaled_steps_.data(); }

 private:
  std::array<double, kSteps + 2> table_{};
  static constexpr double kScale = 2147483648.0;
  std::array<double, kSteps + 1> steps_{};  // table_[k + 1] - table_[k]
  std::array<double, kSteps + 1> scaled_table_{};
  std::array<double, kSteps + 1> scaled_steps_{};
  float last_pitch_ = 0.5f;  // the sample that gives ratio_ (5 V: 1.0)
  double ratio_ = 1.0;
};

}  // namespace vk::gran
