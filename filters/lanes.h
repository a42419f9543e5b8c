// Arithmetic that generic DSP steps are written in, for plain floats and doubles and for four float lanes
// in SSE2 registers: +, -, *, MulAdd, Abs, comparisons and Select. A step written once against these runs
// on one value (scalar code) or on several independent units at once (vector code).
#pragma once

#include <emmintrin.h>

#include <cmath>

namespace vk::dsp {

// a * b + c, rounded twice (no fused multiply-add: the result is the same on every SSE2 processor).
inline float MulAdd(float a, float b, float c) { return a * b + c; }
inline double MulAdd(double a, double b, double c) { return a * b + c; }
inline float Abs(float x) { return std::fabs(x); }
inline double Abs(double x) { return std::fabs(x); }
template <class T>
inline T Select(bool mask, T if_set, T if_clear) {
  return mask ? if_set : if_clear;
}

// Four float lanes. Loads and stores take any address; aligned data costs nothing extra. Store and Sum
// take the lanes by value, so that a value stored never has to live in memory itself.
struct F32x4 {
  static constexpr int kLanes = 4;
  __m128 v;

  static F32x4 Load(const float* p) { return {_mm_loadu_ps(p)}; }
  static F32x4 Splat(float x) { return {_mm_set1_ps(x)}; }
  static F32x4 Zero() { return {_mm_setzero_ps()}; }
  static void Store(float* p, F32x4 x) { _mm_storeu_ps(p, x.v); }
  // The four lanes added: (0 + 2) + (1 + 3).
  static float Sum(F32x4 x) {
    const __m128 pairs = _mm_add_ps(x.v, _mm_movehl_ps(x.v, x.v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
};

struct Mask4 {
  __m128 v;  // all bits set in a lane where the comparison holds
};

inline F32x4 operator+(F32x4 a, F32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F32x4 operator-(F32x4 a, F32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F32x4 operator*(F32x4 a, F32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
// Ordered: a lane holding NaN compares false, as a scalar comparison does.
inline Mask4 operator>(F32x4 a, F32x4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline F32x4 MulAdd(F32x4 a, F32x4 b, F32x4 c) { return a * b + c; }
inline F32x4 Abs(F32x4 x) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), x.v)}; }
inline F32x4 Select(Mask4 mask, F32x4 if_set, F32x4 if_clear) {
  return {_mm_or_ps(_mm_and_ps(mask.v, if_set.v), _mm_andnot_ps(mask.v, if_clear.v))};
}

}  // namespace vk::dsp
