// Whether a block of samples holds one value throughout, so a renderer can take a path without per-sample
// tests.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace vk::dsp {

// True when every one of the `frames` samples equals `value` (never for a NaN).
inline bool AllEqual(const float* x, int32_t frames, float value) {
  const __m128 v = _mm_set1_ps(value);
  __m128 differ = _mm_setzero_ps();
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) differ = _mm_or_ps(differ, _mm_cmpneq_ps(_mm_loadu_ps(x + i), v));
  bool equal = _mm_movemask_ps(differ) == 0;
  for (; i < frames; ++i) equal = equal && x[i] == value;
  return equal;
}

}  // namespace vk::dsp
