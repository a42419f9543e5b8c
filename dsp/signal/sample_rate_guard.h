// The sample rate a unit designs its coefficients and sizes its storage for: any rate the host reports,
// held within the range the units are built for.
#pragma once

#include "dsp/math/clamp.h"

namespace vk::dsp {

inline constexpr float kMinSampleRate = 1000.0f;
inline constexpr float kMaxSampleRate = 768000.0f;
inline constexpr float kFallbackSampleRate = 44100.0f;

// Rates outside [kMinSampleRate, kMaxSampleRate] are taken as the nearest end; a rate that is not a
// number as kFallbackSampleRate.
inline float SafeSampleRate(float rate) {
  if (rate != rate) return kFallbackSampleRate;
  return Clamp(rate, kMinSampleRate, kMaxSampleRate);
}

}  // namespace vk::dsp
