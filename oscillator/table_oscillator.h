// Waveforms 0 to 11: a 31-bit phase accumulator reading band-limited cycles, the table chosen by pitch,
// without or with windowed hard sync.
#pragma once

#include <cstdint>
#include <limits>

#include "oscillator/pitch.h"
#include "oscillator/sync_window.h"
#include "oscillator/table_waveforms.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

class TableOscillator {
 public:
  void Init(const WavetableSet& set) {
    set_ = &set;
    window_offset_ = kFirstSyncWindow * kCycleLength;
    Restart();
  }

  // Every selection starts the cycle again at phase 0 and recomputes the pitch at the next sample.
  void Restart() {
    phase_ = 0;
    prev_sync_ = 0.0f;
    last_pitch_ = std::numeric_limits<float>::quiet_NaN();  // differs from every sample
  }

  // pitch, width and sync are the input pins' samples (width and sync are read only where used).
  template <class Wave, bool kSync>
  void Render(const PitchScale& scale, const float* pitch, const float* width, const float* sync, float* out,
              float* phase_out, int32_t frames) {
    const WavetableSet& set = *set_;
    int32_t phase = phase_;
    int32_t increment = increment_;
    int32_t table_offset = table_offset_;
    float last_pitch = last_pitch_;
    float prev_sync = prev_sync_;
    const float* window = set.sync_windows.data() + window_offset_;
    Cycles cycles = CyclesAt(table_offset);
    while (frames--) {
      const float x = *pitch++;
      if (x != last_pitch) {
        last_pitch = x;
        TablePitch(scale, x, increment, table_offset);
        cycles = CyclesAt(table_offset);
      }
      *phase_out++ = static_cast<float>(phase) * (1.0f / kPhaseCycle);
      const float pw = Wave::kUsesWidth ? LimitPulseWidth(*width++) : 0.0f;
      if constexpr (kSync) {
        const float s = LimitSync(*sync++);
        if (s < prev_sync) {
          const SyncRestart restart =
              RestartAtWrap(s, prev_sync, scale.sample_rate, increment, set.window_offset.data());
          phase = restart.phase;
          window_offset_ = restart.window_offset;
          window = set.sync_windows.data() + window_offset_;
        }
        prev_sync = s;
        *out++ = SyncValue<Wave>(cycles, phase, pw) * WindowGain(window, s);
      } else {
        *out++ = Wave::At(cycles, phase, pw);
      }
      phase = AddPhase(phase, increment);
    }
    phase_ = phase;
    increment_ = increment;
    table_offset_ = table_offset;
    last_pitch_ = last_pitch;
    prev_sync_ = prev_sync;
  }

  int32_t Phase() const { return phase_; }
  int32_t Increment() const { return increment_; }
  int32_t TableOffset() const { return table_offset_; }
  int32_t WindowOffset() const { return window_offset_; }

 private:
  Cycles CyclesAt(int32_t table_offset) const {
    const WavetableSet& set = *set_;
    return {set.saw.data() + table_offset,
            set.triangle.data() + table_offset,
            set.vintage.data() + table_offset,
            set.parabola.data() + table_offset,
            set.sync_windows.data() + kWidestWindow * kCycleLength,
            set.morph_gain.data()};
  }

  const WavetableSet* set_ = nullptr;
  int32_t phase_ = 0;
  int32_t increment_ = 0;
  int32_t table_offset_ = 0;
  float last_pitch_ = 0.0f;
  float prev_sync_ = 0.0f;
  int32_t window_offset_ = 0;
};

}  // namespace vk::osc
