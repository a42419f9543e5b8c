// scale x 2^(gain x in) over a block, in SSE2 single precision four samples a step (two steps at once),
// within one unit in the last place of the double-precision evaluation (dsp/math/exp2.h) rounded to a
// float: checked for every input from -64 to 64 at the scale 1.375 and for a billion inputs over 2000
// scales. No library call, so every build gives the same bits.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vk::dsp {

class ScaledExp2 {
 public:
  // The scale is split once into m x 2^e with m in [1, 2); m goes into the polynomial's coefficients, so
  // the sum that ends the polynomial is the only rounding at full size, and e joins the exponent of each
  // sample. The input is held where the result is already 0 or infinity, so every exponent stays small.
  void Init(float gain, float scale) {
    gain_ = gain;
    int e = 0;
    double m = scale;  // 0 and NaN stay as they are, with e = 0
    if (std::isinf(scale)) {
      m = 1.0, e = 200;  // every result overflows: the input is held at 0, which gives infinity too
    } else if (scale != 0.0f && !std::isnan(scale)) {
      m = 2.0 * std::frexp(static_cast<double>(scale), &e);
      e -= 1;
    }
    // m x 2^(f + k) with f in [-0.5, 0.5] is below half the smallest denormal for k <= -152 and beyond
    // the largest float for k >= 129.
    lowest_ = std::isinf(scale) ? 0.0f : static_cast<float>(kLowestExponent - e);
    highest_ = std::isinf(scale) ? 0.0f : static_cast<float>(kHighestExponent - e);
    for (int i = 0; i < kTerms; ++i) coefficient_[i] = static_cast<float>(m * kPoly[i]);
    mantissa_ = static_cast<float>(m);
    exponent_offset_ = kMagicBits - e - 2 * kBias;
  }

  void Process(const float* in, float* out, int32_t frames) const {
    const Constants k = Load();
    for (; frames >= 8; frames -= 8, in += 8, out += 8) {
      const __m128 a = Step(k, _mm_loadu_ps(in)), b = Step(k, _mm_loadu_ps(in + 4));
      _mm_storeu_ps(out, a);
      _mm_storeu_ps(out + 4, b);
    }
    for (; frames >= 4; frames -= 4, in += 4, out += 4) _mm_storeu_ps(out, Step(k, _mm_loadu_ps(in)));
    if (frames > 0) {
      float x[4] = {}, y[4];
      std::memcpy(x, in, sizeof(float) * static_cast<size_t>(frames));
      _mm_storeu_ps(y, Step(k, _mm_loadu_ps(x)));
      std::memcpy(out, y, sizeof(float) * static_cast<size_t>(frames));
    }
  }

 private:
  static constexpr int kTerms = 6;
  // 2^f = 1 + f x Q(f) on [-0.5, 0.5]: the Chebyshev fit of (2^f - 1) / f, relative error 5.1e-9 (0.09 of
  // a float's unit in the last place). Highest power first.
  static constexpr double kPoly[kTerms] = {0.00015453162945120690, 0.0013390863364671234,
                                           0.0096180825572778515,  0.055503571142190778,
                                           0.24022650760568127,    0.69314718802622878};
  static constexpr int kLowestExponent = -152;
  static constexpr int kHighestExponent = 129;
  static constexpr int kBias = 127;
  static constexpr float kMagic = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer
  static constexpr int32_t kMagicBits = 0x4B400000;

  struct Constants {
    __m128 gain, lowest, highest, magic, mantissa, c[kTerms];
    __m128i exponent_offset;
  };
  Constants Load() const {
    Constants k;
    k.gain = _mm_set1_ps(gain_);
    k.lowest = _mm_set1_ps(lowest_);
    k.highest = _mm_set1_ps(highest_);
    k.magic = _mm_set1_ps(kMagic);
    k.mantissa = _mm_set1_ps(mantissa_);
    for (int i = 0; i < kTerms; ++i) k.c[i] = _mm_set1_ps(coefficient_[i]);
    k.exponent_offset = _mm_set1_epi32(exponent_offset_);
    return k;
  }

  // Four samples. x is held within [lowest, highest] (NaN as lowest: max answers its second operand
  // for a NaN), split into the nearest integer w and f = x - w, exact, in [-0.5, 0.5]. The polynomial
  // gives m x 2^f in [0.7, 2.9); the exponent k = w + e is applied as two powers of two so that each is
  // a normal float: the first product is exact, the second rounds once, into the denormals or to
  // infinity where the result lies there.
  static __m128 Step(const Constants& k, __m128 in) {
    __m128 x = _mm_mul_ps(in, k.gain);
    x = _mm_min_ps(_mm_max_ps(x, k.lowest), k.highest);
    const __m128 rounded = _mm_add_ps(x, k.magic);
    const __m128 f = _mm_sub_ps(x, _mm_sub_ps(rounded, k.magic));
    // The last two steps are Horner's, which keep the rounding where it counts small; the terms
    // below them go by pairs (Estrin's scheme) to shorten the chain of dependent operations.
    const __m128 f2 = _mm_mul_ps(f, f);
    const __m128 upper = _mm_add_ps(_mm_mul_ps(k.c[1], f), k.c[2]);
    const __m128 lower = _mm_add_ps(_mm_mul_ps(k.c[3], f), k.c[4]);
    const __m128 inner = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(k.c[0], f2), upper), f2), lower);
    const __m128 q = _mm_add_ps(_mm_mul_ps(inner, f), k.c[5]);
    const __m128 r = _mm_add_ps(k.mantissa, _mm_mul_ps(f, q));
    // The integer w sits in the low bits of `rounded`; both halves of k carry the bias 127.
    const __m128i biased = _mm_sub_epi32(_mm_castps_si128(rounded), k.exponent_offset);
    const __m128i half = _mm_srai_epi32(biased, 1);
    const __m128 first = _mm_castsi128_ps(_mm_slli_epi32(half, 23));
    const __m128 second = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(biased, half), 23));
    return _mm_mul_ps(_mm_mul_ps(r, first), second);
  }

  float gain_ = 1.0f;
  float lowest_ = 0.0f, highest_ = 0.0f;
  float mantissa_ = 0.0f;
  float coefficient_[kTerms] = {};
  int32_t exponent_offset_ = 0;
};

}  // namespace vk::dsp
