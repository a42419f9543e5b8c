// Four float or int32 lanes in one SSE2 register, with the arithmetic the table waveforms use, so that
// one formula serves one sample (float, int32_t) or four (Floats4, Ints4) with the same results lane for
// lane. Generic: it includes nothing of the oscillator.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace vk::osc {

struct Floats4 {
  __m128 v;
  Floats4(__m128 x) : v(x) {}  // NOLINT: implicit, so formulas read as with floats
  Floats4(float x) : v(_mm_set1_ps(x)) {}
  static Floats4 Load(const float* p) { return _mm_loadu_ps(p); }
  void Store(float* p) const { _mm_storeu_ps(p, v); }
};

struct Ints4 {
  __m128i v;
  Ints4(__m128i x) : v(x) {}
  Ints4(int32_t x) : v(_mm_set1_epi32(x)) {}
};

inline Floats4 operator+(Floats4 a, Floats4 b) { return _mm_add_ps(a.v, b.v); }
inline Floats4 operator-(Floats4 a, Floats4 b) { return _mm_sub_ps(a.v, b.v); }
inline Floats4 operator*(Floats4 a, Floats4 b) { return _mm_mul_ps(a.v, b.v); }
inline Floats4 operator-(Floats4 a) { return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f)); }
inline Floats4 operator+(Floats4 a, float b) { return a + Floats4(b); }
inline Floats4 operator*(float a, Floats4 b) { return Floats4(a) * b; }
inline Floats4 operator*(Floats4 a, float b) { return a * Floats4(b); }

inline Ints4 operator+(Ints4 a, Ints4 b) { return _mm_add_epi32(a.v, b.v); }
inline Ints4 operator-(Ints4 a) { return _mm_sub_epi32(_mm_setzero_si128(), a.v); }
inline Ints4 operator&(Ints4 a, Ints4 b) { return _mm_and_si128(a.v, b.v); }
inline Ints4 operator>>(Ints4 a, int count) { return _mm_srai_epi32(a.v, count); }
inline Ints4 ShiftRightLogical(Ints4 a, int count) { return _mm_srli_epi32(a.v, count); }
inline Floats4 ToFloats(Ints4 a) { return _mm_cvtepi32_ps(a.v); }
// Round to nearest, ties to even (the processor's default rounding), as _mm_cvtss_si32 for one lane.
inline Ints4 RoundToInts(Floats4 a) { return _mm_cvtps_epi32(a.v); }

// table[index] for each lane.
inline Floats4 Gather(const float* table, Ints4 index) {
  alignas(16) int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index.v);
  return _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
}

// For each lane, the two floats table[index] and table[index + 1], as (first, second).
inline void GatherPairs(const float* table, Ints4 index, Floats4& first, Floats4& second) {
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

}  // namespace vk::osc
