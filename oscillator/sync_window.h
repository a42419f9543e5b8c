// Windowed hard sync for the table waveforms: a fall of the "Sync" signal (the master's phase ramp
// wrapping) restarts the slave's phase at the part of the sample that lies after the wrap and picks the
// fade window for the master's frequency; every sample is multiplied by that window at the master's phase.
#pragma once

#include <cmath>
#include <cstdint>

#include "oscillator/float_index.h"
#include "oscillator/table_layout.h"

namespace vk::osc {

// "Sync" is meant to be another oscillator's "PhaseOut" (0 ... 1). Other finite values follow the same
// rules (the window is read at the fractional part, any fall is a wrap) within +-2^20, where the window
// position is still exact; beyond, they act as +-2^20. A NaN or infinite sample counts as 0.
inline float LimitSync(float s) {
  constexpr float kLimit = 1048576.0f;
  if (!(std::fabs(s) <= kLimit)) return std::isnan(s) || std::isinf(s) ? 0.0f : std::copysign(kLimit, s);
  return s;
}

// The restart at a wrap. d is the master's phase step over this sample; the fraction s / d is limited to
// 0 ... 1 (it is inside that range for any fall between values of 0 ... 1).
struct SyncRestart {
  int32_t phase;
  int32_t window_offset;
};

inline SyncRestart RestartAtWrap(float s, float prev, float sample_rate, int32_t increment,
                                 const int32_t* window_offsets) {
  const float d = 1.0f + s - prev;
  const float master_hz = d * sample_rate;
  float fraction = s / d;
  if (!(fraction >= 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  const int32_t phase = AddPhase(0, PhaseStep(static_cast<float>(increment) * fraction));
  const int32_t index = PhaseStep(master_hz * 0.0001f * 32768.0f) & kPitchMask;
  return {phase, window_offsets[index]};
}

// The window at master phase s, interpolated; k is taken modulo 1024 so both reads stay in the window.
inline float WindowGain(const float* window, float s) {
  const float x = 1024.0f * s;
  const int32_t k = FloorRound(x);
  const float a = window[k & kCycleMask];
  return a + (x - static_cast<float>(k)) * (window[(k + 1) & kCycleMask] - a);
}

}  // namespace vk::osc
