// Eight float lanes in AVX2 registers, with fused multiply-add, in the shape of F32x4 (lanes.h).
// Only translation units compiled with -mavx2 -mfma include this header, and the code that uses it runs
// only after a run-time check of the processor (vk::cpu::HasAvx2Fma, framework/cpu_features.h); nothing here
// may be called from elsewhere.
#pragma once

#include <immintrin.h>

namespace vk::dsp {

struct F32x8 {
  static constexpr int kLanes = 8;
  __m256 v;

  static F32x8 Load(const float* p) { return {_mm256_loadu_ps(p)}; }
  static F32x8 Splat(float x) { return {_mm256_set1_ps(x)}; }
  static F32x8 Zero() { return {_mm256_setzero_ps()}; }
  static void Store(float* p, F32x8 x) { _mm256_storeu_ps(p, x.v); }
  // The eight lanes added: the two halves lane by lane, then as F32x4::Sum.
  static float Sum(F32x8 x) {
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(x.v), _mm256_extractf128_ps(x.v, 1));
    const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
};

struct Mask8 {
  __m256 v;
};

inline F32x8 operator+(F32x8 a, F32x8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline F32x8 operator-(F32x8 a, F32x8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline F32x8 operator*(F32x8 a, F32x8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Mask8 operator>(F32x8 a, F32x8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
// Rounded once.
inline F32x8 MulAdd(F32x8 a, F32x8 b, F32x8 c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
inline F32x8 Abs(F32x8 x) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x.v)}; }
inline F32x8 Select(Mask8 mask, F32x8 if_set, F32x8 if_clear) {
  return {_mm256_blendv_ps(if_clear.v, if_set.v, mask.v)};
}

}  // namespace vk::dsp
