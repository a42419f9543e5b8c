// Waveforms 14 and 15: a naive sawtooth or pulse from a floating-point phase with every jump smoothed by
// the minimum-phase step, hard sync built in.
#pragma once

#include <cstdint>
#include <limits>

#include "dsp/signal/block_scan.h"
#include "oscillator/blep_residual.h"
#include "oscillator/pitch.h"
#include "oscillator/sync_window.h"

namespace vk::osc {

class BlepOscillator {
 public:
  void Init(const float* step) {
    residual_.Init(step);
    phase_ = 0.0f;
    pulse_high_ = false;
    Restart();
  }

  // A selection restarts the sync detection and the pitch; the phase and the pending corrections go on.
  void Restart() {
    prev_sync_ = 0.0f;
    last_pitch_ = std::numeric_limits<float>::quiet_NaN();
  }

  void RenderSaw(const PitchScale& scale, const float* pitch, const float* sync, float* out, float* phase_out,
                 int32_t frames) {
    if (!dsp::AllEqual(pitch, frames, pitch[0]))
      return Saw<true, true>(scale, pitch, sync, out, phase_out, frames);
    Locals v = Load();
    Track(scale, pitch[0], v);
    Store(v);
    if (dsp::AllEqual(sync, frames, prev_sync_))
      return Saw<false, false>(scale, pitch, sync, out, phase_out, frames);
    Saw<false, true>(scale, pitch, sync, out, phase_out, frames);
  }

  // High (+0.5) while the phase is above w = (width + 1) / 2, at most 0.97; low (-0.5) otherwise.
  void RenderSquare(const PitchScale& scale, const float* pitch, const float* width, const float* sync,
                    float* out, float* phase_out, int32_t frames) {
    if (!dsp::AllEqual(pitch, frames, pitch[0])) {
      return Square<true, true>(scale, pitch, width, sync, out, phase_out, frames);
    }
    Locals v = Load();
    Track(scale, pitch[0], v);
    Store(v);
    if (dsp::AllEqual(sync, frames, prev_sync_)) {
      return Square<false, false>(scale, pitch, width, sync, out, phase_out, frames);
    }
    Square<false, true>(scale, pitch, width, sync, out, phase_out, frames);
  }

  float Phase() const { return phase_; }

 private:
  // kPitch: the pitch may change within the block; kSync: "Sync" may fall within it. A block without
  // either runs the same arithmetic without their tests.
  template <bool kPitch, bool kSync>
  void Saw(const PitchScale& scale, const float* pitch, const float* sync, float* out, float* phase_out,
           int32_t frames) {
    Locals v = Load();
    while (frames--) {
      if constexpr (kPitch) Track(scale, *pitch++, v);
      *phase_out++ = v.phase;
      if constexpr (kSync) {
        const float s = LimitSync(*sync++);
        if (s < v.prev_sync) {
          // The fall is from where the phase stood at the master's wrap, a fraction of an increment
          // before this sample, to 0.
          const float fraction = RestartFraction(s, v.prev_sync);
          const float fall = v.phase - fraction * v.increment;
          v.phase = fraction * v.increment;
          residual_.Insert(fraction, fall);
        }
        v.prev_sync = s;
      }
      *out++ = v.phase + residual_.Take() - 0.5f;
      v.phase += v.increment;
      if (v.phase >= 1.0f) {  // at most one wrap a sample: the increment is below one cycle
        v.phase -= 1.0f;
        residual_.Insert(v.phase / v.increment, 1.0f);
      }
    }
    Store(v);
  }

  template <bool kPitch, bool kSync>
  void Square(const PitchScale& scale, const float* pitch, const float* width, const float* sync, float* out,
              float* phase_out, int32_t frames) {
    Locals v = Load();
    bool high = pulse_high_;
    while (frames--) {
      if constexpr (kPitch) Track(scale, *pitch++, v);
      *phase_out++ = v.phase;
      if constexpr (kSync) {
        const float s = LimitSync(*sync++);
        if (s < v.prev_sync) {
          // The restart ends a high pulse: the fall is 1, and there is none when the pulse was low.
          const float fraction = RestartFraction(s, v.prev_sync);
          v.phase = fraction * v.increment;
          if (high) residual_.Insert(fraction, 1.0f);
          high = false;
        }
        v.prev_sync = s;
      }
      float w = (*width++ + 1.0f) * 0.5f;
      if (w > 0.97f) w = 0.97f;
      float level = 0.0f;
      if (v.phase > w) {
        level = 1.0f;
        if (!high) residual_.Insert((v.phase - w) / v.increment, -1.0f);
        high = true;
      }
      // The correction is taken before the wrap, as the sawtooth does: the fall lies after this sample,
      // and its offset counts to the next one.
      *out++ = level + residual_.Take() - 0.5f;
      v.phase += v.increment;
      if (v.phase >= 1.0f) {
        v.phase -= 1.0f;
        // A pulse that rose after this sample (the phase passed w and 1 within one increment) rises and
        // falls before the next: both jumps are corrected.
        if (!high) residual_.Insert((v.phase + 1.0f - w) / v.increment, -1.0f);
        residual_.Insert(v.phase / v.increment, 1.0f);
        high = false;
      }
    }
    pulse_high_ = high;
    Store(v);
  }

  struct Locals {
    float phase;
    float increment;
    float last_pitch;
    float prev_sync;
  };

  Locals Load() const { return {phase_, increment_, last_pitch_, prev_sync_}; }
  void Store(const Locals& v) {
    phase_ = v.phase;
    increment_ = v.increment;
    last_pitch_ = v.last_pitch;
    prev_sync_ = v.prev_sync;
  }

  // The increment stays in 0 ... just below one cycle per sample (a pitch above the sample rate, possible
  // below about 13 kHz, would otherwise wrap more than once a sample).
  static void Track(const PitchScale& scale, float x, Locals& v) {
    if (x == v.last_pitch) return;
    v.last_pitch = x;
    constexpr float kMaxIncrement = 0.99999994f;
    const float increment = scale.inv_sample_rate * HertzPitch(scale, x);
    v.increment = increment > 0.0f ? (increment < kMaxIncrement ? increment : kMaxIncrement) : 0.0f;
  }

  // The part of this sample after the master's wrap, limited to 0 ... 1 (always inside for "Sync" values
  // of 0 ... 1), so the restarted phase stays below one cycle.
  static float RestartFraction(float s, float prev) {
    const float fraction = s / (1.0f + s - prev);
    return fraction >= 0.0f ? (fraction <= 1.0f ? fraction : 1.0f) : 0.0f;
  }

  BlepResidual residual_;
  float phase_ = 0.0f;
  float increment_ = 0.0f;
  float last_pitch_ = 0.0f;
  float prev_sync_ = 0.0f;
  bool pulse_high_ = false;
};

}  // namespace vk::osc
