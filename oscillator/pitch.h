// The pitch update every renderer shares: the "Pitch" sample's limited magnitude and its index into the
// 32768-step tables, and from them the table renderers' phase increment and table offset or the other
// renderers' frequency in hertz, in either frequency scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "oscillator/float_index.h"
#include "oscillator/table_layout.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

inline constexpr float kPitchLimit = 0.99f;  // 9.9 V

// What the pitch update reads; the scale is taken at the start of each block.
struct PitchScale {
  const float* pitch_hz;               // 1 V/octave, by pitch index
  const int32_t* phase_increment;      // 1 V/octave at this instance's sample rate
  const int32_t* octave_table_offset;  // this instance's table choice (table_choice.h), by pitch index
  const int32_t* khz_table_offset;
  float khz_increment_scale;  // 10000 / sample rate * 2^31: increment per unit of pitch
  float sample_rate;
  float inv_sample_rate;
  bool khz;  // "Freq Scale" = "1 Volt/KHz"
  // 1 V/kHz past 9.9 V (table renderers): the largest magnitude played (KiloHertzPitchLimit), and the
  // largest at which the 9.9 V table's harmonics stay at or below half the sample rate (TableChoice).
  float khz_pitch_limit;
  float khz_fold_pitch;
};

// 10000 / sample rate * 2^31.
inline float KiloHertzIncrementScale(float sample_rate) {
  return 1.0f / sample_rate * 10000.0f * kPhaseCycle;
}

// The largest 1 V/kHz pitch magnitude whose phase increment stays below half a cycle a sample, so that
// the fundamental stays below half the sample rate; 9.9 V where 9.9 V itself lies above it (sample rates
// below 19.8 kHz), so that a higher pitch plays as 9.9 V there, as in 1 V/octave.
inline float KiloHertzPitchLimit(float khz_increment_scale) {
  constexpr float kHalfCycle = 0.5f * kPhaseCycle;
  constexpr float kUp = std::numeric_limits<float>::infinity();
  float limit = kHalfCycle / khz_increment_scale;
  while (limit > 0.0f && limit * khz_increment_scale >= kHalfCycle) limit = std::nextafter(limit, 0.0f);
  while (std::nextafter(limit, kUp) * khz_increment_scale < kHalfCycle) limit = std::nextafter(limit, kUp);
  return std::max(limit, kPitchLimit);
}

struct PitchPoint {
  int32_t index;    // 0 ... 32440
  float fraction;   // 32768 p - index, 0 ... 1
  float magnitude;  // p = |x| limited to 0.99; a NaN pitch counts as 0
};

inline PitchPoint LocatePitch(float x) {
  float p = std::fabs(x);
  if (!(p <= kPitchLimit)) p = p > kPitchLimit ? kPitchLimit : 0.0f;
  const float scaled = 32768.0f * p;
  const int32_t index = FloorRound(scaled);
  return {index, scaled - static_cast<float>(index), p};
}

// A difference of two 31-bit phases as the signed step between them.
inline int32_t PhaseDifference(int32_t to, int32_t from) {
  return static_cast<int32_t>(static_cast<uint32_t>(to - from) << 1) >> 1;
}

// The table renderers' form. 1 V/octave interpolates the increment between pitch indices; 1 V/kHz scales
// the signed pitch (a negative pitch runs the phase backwards). Up to 9.9 V the 1 V/kHz table is the
// choice at the pitch index (at sample rates below 19.8 kHz such a pitch may pass half the rate; beyond
// a cycle a sample its step wraps).
// Past 9.9 V the magnitude is held at khz_pitch_limit, just below half the sample rate, and the 9.9 V
// table is read while its harmonics (two at 44.1 kHz) stay at or below half the rate, table 127 (the
// one harmonic of tables 125 to 127) beyond.
inline void TablePitch(const PitchScale& scale, float x, int32_t& increment, int32_t& table_offset) {
  const PitchPoint point = LocatePitch(x);
  if (scale.khz) {
    const float magnitude = std::fabs(x);  // NaN: not past 9.9 V, plays as 0 V
    if (magnitude > kPitchLimit) {
      const float played = std::min(magnitude, scale.khz_pitch_limit);
      increment = PhaseStep(std::copysign(played, x) * scale.khz_increment_scale);
      table_offset =
          played <= scale.khz_fold_pitch ? scale.khz_table_offset[kMaxPitchIndex] : kLastTableOffset;
      return;
    }
    increment = PhaseStep(x * scale.khz_increment_scale);
    table_offset = scale.khz_table_offset[point.index];
    return;
  }
  const int32_t low = scale.phase_increment[point.index];
  const int32_t step = PhaseDifference(scale.phase_increment[point.index + 1], low);
  increment = AddPhase(low, static_cast<int32_t>(point.fraction * static_cast<float>(step)));
  table_offset = scale.octave_table_offset[point.index];
}

// The minBLEP renderers' form: 1 V/octave interpolates the pitch table, 1 V/kHz is 10 kHz per unit of the
// limited magnitude (a negative pitch does not reverse here).
inline float HertzPitch(const PitchScale& scale, float x) {
  const PitchPoint point = LocatePitch(x);
  if (scale.khz) return point.magnitude * 10000.0f;
  const float low = scale.pitch_hz[point.index];
  return low + point.fraction * (scale.pitch_hz[point.index + 1] - low);
}

// The band-pass noise's form: 1 V/octave is the table renderers' increment turned back into hertz.
inline float IncrementHertzPitch(const PitchScale& scale, float x) {
  if (scale.khz) return LocatePitch(x).magnitude * 10000.0f;
  int32_t increment = 0;
  int32_t table_offset = 0;
  TablePitch(scale, x, increment, table_offset);
  return static_cast<float>(increment) * (1.0f / kPhaseCycle) * scale.sample_rate;
}

}  // namespace vk::osc
