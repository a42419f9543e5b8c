// Arithmetic that generic DSP steps are written in, for plain floats and doubles and for four float or
// int32 lanes in SSE2 registers: +, -, *, MulAdd, Abs, comparisons, Select, conversions and table
// gathers. A step written once against these runs on one value (scalar code) or on several independent
// units at once (vector code), with the same results lane for lane.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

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
// take the lanes by value, so that a value stored never has to live in memory itself. A float converts
// implicitly to four equal lanes, so that formulas read as they do with floats.
struct F32x4 {
  static constexpr int kLanes = 4;
  __m128 v;

  F32x4() = default;
  F32x4(__m128 x) : v(x) {}              // NOLINT: implicit, for the intrinsics' results
  F32x4(float x) : v(_mm_set1_ps(x)) {}  // NOLINT: implicit, so formulas read as with floats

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

// Four int32 lanes; an int32 converts implicitly to four equal lanes.
struct I32x4 {
  __m128i v;

  I32x4() = default;
  I32x4(__m128i x) : v(x) {}                  // NOLINT: implicit, for the intrinsics' results
  I32x4(int32_t x) : v(_mm_set1_epi32(x)) {}  // NOLINT: implicit, so formulas read as with int32_t
};

inline F32x4 operator+(F32x4 a, F32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F32x4 operator-(F32x4 a, F32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F32x4 operator*(F32x4 a, F32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
// The sign bit flipped, as the unary minus of a float (NaN and 0 included).
inline F32x4 operator-(F32x4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline F32x4 operator+(F32x4 a, float b) { return a + F32x4(b); }
inline F32x4 operator*(float a, F32x4 b) { return F32x4(a) * b; }
inline F32x4 operator*(F32x4 a, float b) { return a * F32x4(b); }
// Ordered: a lane holding NaN compares false, as a scalar comparison does.
inline Mask4 operator>(F32x4 a, F32x4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline Mask4 operator>=(F32x4 a, F32x4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline Mask4 operator|(Mask4 a, Mask4 b) { return {_mm_or_ps(a.v, b.v)}; }
inline Mask4 operator&(Mask4 a, Mask4 b) { return {_mm_and_ps(a.v, b.v)}; }
// Lane k's comparison as bit k.
inline uint32_t Bits(Mask4 mask) { return static_cast<uint32_t>(_mm_movemask_ps(mask.v)); }
inline F32x4 MulAdd(F32x4 a, F32x4 b, F32x4 c) { return a * b + c; }
inline F32x4 Abs(F32x4 x) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), x.v)}; }
// The greater of x and `bound` lane by lane, where `bound` holds no NaN: a NaN lane of x gives bound's.
inline F32x4 MaxOr(F32x4 x, F32x4 bound) { return {_mm_max_ps(x.v, bound.v)}; }
// a < b ? a : b lane by lane, as that expression on floats (b where either is NaN).
inline F32x4 MinOf(F32x4 a, F32x4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline F32x4 Select(Mask4 mask, F32x4 if_set, F32x4 if_clear) {
  return {_mm_or_ps(_mm_and_ps(mask.v, if_set.v), _mm_andnot_ps(mask.v, if_clear.v))};
}

// Wrapping, as uint32_t arithmetic.
inline I32x4 operator+(I32x4 a, I32x4 b) { return _mm_add_epi32(a.v, b.v); }
inline I32x4 operator-(I32x4 a) { return _mm_sub_epi32(_mm_setzero_si128(), a.v); }
inline I32x4 operator&(I32x4 a, I32x4 b) { return _mm_and_si128(a.v, b.v); }
// Arithmetic (the sign bit copied in), as >> of an int32_t.
inline I32x4 operator>>(I32x4 a, int count) { return _mm_srai_epi32(a.v, count); }
// Zeros shifted in, as >> of a uint32_t.
inline I32x4 ShiftRightLogical(I32x4 a, int count) { return _mm_srli_epi32(a.v, count); }
inline F32x4 ToFloats(I32x4 a) { return _mm_cvtepi32_ps(a.v); }
// Round to nearest, ties to even (the processor's default rounding), as _mm_cvtss_si32 for one lane.
inline I32x4 RoundToInts(F32x4 a) { return _mm_cvtps_epi32(a.v); }
// Toward zero, as static_cast<int32_t> of a float in range.
inline I32x4 TruncateToInts(F32x4 a) { return _mm_cvttps_epi32(a.v); }

// table[index] for each lane.
inline F32x4 Gather(const float* table, I32x4 index) {
  alignas(16) int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index.v);
  return _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
}

// For each lane, the two floats table[index] and table[index + 1], as (first, second).
inline void GatherPairs(const float* table, I32x4 index, F32x4& first, F32x4& second) {
  alignas(16) int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index.v);
  const auto pair = [table](int32_t k) {  // an unaligned 8-byte load
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + k)));
  };
  const __m128 p01 = _mm_unpacklo_ps(pair(i[0]), pair(i[1]));  // f0 f1 s0 s1
  const __m128 p23 = _mm_unpacklo_ps(pair(i[2]), pair(i[3]));  // f2 f3 s2 s3
  first = _mm_movelh_ps(p01, p23);
  second = _mm_movehl_ps(p23, p01);
}

}  // namespace vk::dsp
