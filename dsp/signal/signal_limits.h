// The bounds that keep a module finite whatever arrives on its pins: controls limited to +-100 V, the
// signal entering a filter or delay network limited to +-100 kV, NaN read as 0.
#pragma once

#include <cfloat>
#include <cmath>

#include "dsp/signal/denormals.h"

namespace vk::dsp {

inline constexpr float kControlLimit = 10.0f;  // a control sample of 10.0 is 100 V
inline constexpr float kSignalLimit = 1.0e4f;  // 100 kV, far beyond any real signal

// A control value as the modules use it: NaN reads as 0 V, anything beyond +-100 V as +-100 V.
inline float SafeControl(float v) {
  if (!(std::fabs(v) <= kControlLimit)) return v > 0.0f ? kControlLimit : (v < 0.0f ? -kControlLimit : 0.0f);
  return v;
}

// A sample about to enter a recursive filter or a ring: NaN becomes 0, infinities and huge values
// +-kSignalLimit, denormals 0. Inside the limits the sample is unchanged, so the dry path and every
// nominal signal stay exact, and a network never holds a value it cannot recover from.
inline float SafeSignal(float x) {
  const float a = std::fabs(x);
  if (a < FLT_MIN) return 0.0f;
  if (!(a <= kSignalLimit)) return x > 0.0f ? kSignalLimit : (x < 0.0f ? -kSignalLimit : 0.0f);
  return x;
}

#if defined(VK_HAVE_SSE2)
// Four samples at once, as SafeSignal: |x| below FLT_MIN (NaN too) gives 0, the rest is held within
// +-kSignalLimit.
inline __m128 SafeSignal4(__m128 x) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  const __m128 keep = _mm_cmpge_ps(magnitude, _mm_set1_ps(FLT_MIN));
  const __m128 limited = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-kSignalLimit)), _mm_set1_ps(kSignalLimit));
  return _mm_and_ps(keep, limited);
}
#endif

}  // namespace vk::dsp
