// Waveforms 0 to 11: a 31-bit phase accumulator reading band-limited cycles, the table chosen by pitch,
// without or with windowed hard sync.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "dsp/math/lanes.h"
#include "oscillator/block_scan.h"
#include "oscillator/pitch.h"
#include "oscillator/sync_window.h"
#include "oscillator/table_waveforms.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

// Turns pitch samples into waveform samples by stepping a phase through one band-limited cycle.
// Render is the entry point: without sync, a block of constant pitch goes to RenderSteady, four
// samples at a time, and other blocks run sample by sample. Both paths share the phase, increment,
// table offset and last pitch, so a block may take either path and carry on where the previous one
// stopped. Init must come before rendering, because it supplies the table set that the cycles are
// read from.
class TableOscillator {
 public:
  void Init(const WavetableSet& set) {
    set_ = &set;
    // No table has offset -1, so the first steady block after this copies its cycles afresh.
    guarded_offset_ = -1;
    guarded_families_ = 0;
    window_offset_ = kFirstSyncWindow * kCycleLength;
    Restart();
  }

  // Every selection starts the cycle again at phase 0 and recomputes the pitch at the next sample.
  void Restart() {
    phase_ = 0;
    prev_sync_ = 0.0f;
    // NaN compares unequal even to itself, which forces the increment and table offset to be
    // computed before their next use.
    last_pitch_ = std::numeric_limits<float>::quiet_NaN();  // differs from every sample
  }

  // pitch, width and sync are the input pins' samples (width and sync are read only where used).
  template <class Wave, bool kSync>
  void Render(const PitchScale& scale, const float* pitch, const float* width, const float* sync, float* out,
              float* phase_out, int32_t frames) {
    if constexpr (!kSync) {
      if (AllEqual(pitch, frames, pitch[0])) {
        RenderSteady<Wave>(scale, pitch[0], width, out, phase_out, frames);
        return;
      }
    }
    const WavetableSet& set = *set_;
    int32_t phase = phase_;
    int32_t increment = increment_;
    int32_t table_offset = table_offset_;
    float last_pitch = last_pitch_;
    float prev_sync = prev_sync_;
    // The window chosen at the last wrap stays in force across blocks, and Restart leaves it
    // alone.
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
        // Only a strict fall restarts the phase. With a previous value of 0.9 and s = 0.1, d is
        // 0.2 and s / d is 0.5, so the slave resumes half an increment into its cycle.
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
  // A block whose pitch does not change: four samples at a time, each lane the same arithmetic as one
  // sample of the loop above.
  template <class Wave>
  void RenderSteady(const PitchScale& scale, float x, const float* width, float* out, float* phase_out,
                    int32_t frames) {
    if (x != last_pitch_) {
      last_pitch_ = x;
      TablePitch(scale, x, increment_, table_offset_);
    }
    // Must follow the pitch update, as the copies are chosen by table_offset_.
    const Cycles cycles = GuardedCycles(Wave::kReads);
    const int32_t increment = increment_;
    int32_t phase = phase_;
    const int32_t p1 = AddPhase(phase, increment);
    const int32_t p2 = AddPhase(p1, increment);
    dsp::I32x4 phases = _mm_setr_epi32(phase, p1, p2, AddPhase(p2, increment));
    // Four increments are multiplied unsigned because the product may pass 32 bits. An increment
    // of 2^30, half a cycle, gives 2^32, which wraps to 0: exactly two whole cycles.
    const dsp::I32x4 step(AddPhase(0, static_cast<int32_t>(4u * static_cast<uint32_t>(increment))));
    for (int32_t blocks = frames / 4; blocks > 0; --blocks) {
      dsp::F32x4::Store(phase_out, ToFloats(phases) * (1.0f / kPhaseCycle));
      const dsp::F32x4 pw = Wave::kUsesWidth ? LimitPulseWidth(dsp::F32x4::Load(width)) : dsp::F32x4(0.0f);
      dsp::F32x4::Store(out, Wave::At(cycles, phases, pw));
      phases = AddPhase(phases, step);
      phase_out += 4;
      out += 4;
      width += 4;
    }
    // Lane 0 has already been advanced to the first sample not yet rendered. For 10 frames, two
    // blocks leave it at sample 8, and the loop below does 8 and 9.
    phase = _mm_cvtsi128_si32(phases.v);
    for (int32_t rest = frames % 4; rest > 0; --rest) {
      *phase_out++ = static_cast<float>(phase) * (1.0f / kPhaseCycle);
      const float pw = Wave::kUsesWidth ? LimitPulseWidth(*width++) : 0.0f;
      *out++ = Wave::At(cycles, phase, pw);
      phase = AddPhase(phase, increment);
    }
    phase_ = phase;
  }

  // Copies of the cycles the waveform reads at the current table, each followed by its first sample.
  Cycles GuardedCycles(uint32_t families) {
    // Copies are kept between blocks, so a held pitch copies each family once.
    if (table_offset_ != guarded_offset_) {
      guarded_offset_ = table_offset_;
      guarded_families_ &= kSineCycle;  // the sine does not follow the table
    }
    const Cycles shared = CyclesAt(table_offset_);
    // This order must match both the Family bits and the pointers returned below: entry f belongs
    // to bit 1 << f.
    const float* sources[] = {shared.saw, shared.triangle, shared.vintage, shared.parabola, shared.sine};
    for (uint32_t f = 0; f < 5; ++f) {
      if ((families & (1u << f)) == 0 || (guarded_families_ & (1u << f)) != 0) continue;
      float* copy = guarded_.data() + f * kGuardedLength;
      std::copy_n(sources[f], kCycleLength, copy);
      // Lets a four-lane read at index 1023 take its second sample from 1024 without wrapping.
      copy[kCycleLength] = copy[0];
      guarded_families_ |= 1u << f;
    }
    // Only the families asked for are sure to be current; the other pointers may lead to old or
    // zero samples.
    const float* g = guarded_.data();
    return {g,
            g + kGuardedLength,
            g + 2 * kGuardedLength,
            g + 3 * kGuardedLength,
            g + 4 * kGuardedLength,
            set_->morph_gain.data()};
  }

  Cycles CyclesAt(int32_t table_offset) const {
    const WavetableSet& set = *set_;
    return {set.saw.data() + table_offset,
            set.triangle.data() + table_offset,
            set.vintage.data() + table_offset,
            set.parabola.data() + table_offset,
            set.sync_windows.data() + kWidestWindow * kCycleLength,
            set.morph_gain.data()};
  }

  static constexpr int32_t kGuardedLength = kCycleLength + 1;

  // Not owned; the set must outlive the rendering.
  const WavetableSet* set_ = nullptr;
  std::array<float, 5 * kGuardedLength> guarded_{};
  int32_t guarded_offset_ = -1;
  uint32_t guarded_families_ = 0;
  int32_t phase_ = 0;
  int32_t increment_ = 0;
  int32_t table_offset_ = 0;
  float last_pitch_ = 0.0f;
  float prev_sync_ = 0.0f;
  int32_t window_offset_ = 0;
};

}  // namespace vk::osc
