// Waveforms 0 to 11: a 31-bit phase accumulator reading band-limited cycles, the table chosen by pitch,
// without or with windowed hard sync; four samples at a time wherever the sample-by-sample result allows.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "dsp/math/lanes.h"
#include "dsp/signal/block_scan.h"
#include "oscillator/pitch.h"
#include "oscillator/sync_window.h"
#include "oscillator/table_lanes.h"
#include "oscillator/table_waveforms.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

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
      if (dsp::AllEqual(pitch, frames, pitch[0])) {
        RenderSteady<Wave>(scale, pitch[0], width, out, phase_out, frames);
        return;
      }
    }
    Running r{phase_, increment_, table_offset_, last_pitch_, prev_sync_};
    // Four samples at a time; four that hold a sync wrap, or a "Sync" beyond +-2^20 or not finite, go
    // sample by sample, as do the last frames % 4.
    for (; frames >= 4; frames -= 4) {
      if (!RenderFour<Wave, kSync>(scale, pitch, width, sync, out, phase_out, r)) {
        for (int32_t i = 0; i < 4; ++i)
          RenderSample<Wave, kSync>(scale, pitch[i], width[i], sync[i], out[i], phase_out[i], r);
      }
      pitch += 4;
      width += 4;
      sync += 4;
      out += 4;
      phase_out += 4;
    }
    for (int32_t i = 0; i < frames; ++i)
      RenderSample<Wave, kSync>(scale, pitch[i], width[i], sync[i], out[i], phase_out[i], r);
    phase_ = r.phase;
    increment_ = r.increment;
    table_offset_ = r.table_offset;
    last_pitch_ = r.last_pitch;
    prev_sync_ = r.prev_sync;
  }

  int32_t Phase() const { return phase_; }
  int32_t Increment() const { return increment_; }
  int32_t TableOffset() const { return table_offset_; }
  int32_t WindowOffset() const { return window_offset_; }

 private:
  // The state the sample-by-sample and four-lane steps share while a block runs.
  struct Running {
    int32_t phase;
    int32_t increment;
    int32_t table_offset;
    float last_pitch;
    float prev_sync;
  };

  // One sample: the pitch update when the pitch changed, "PhaseOut", the restart at a sync wrap, the
  // waveform (times the window with sync), the phase step.
  template <class Wave, bool kSync>
  void RenderSample(const PitchScale& scale, float x, float width, float sync, float& out, float& phase_out,
                    Running& r) {
    const WavetableSet& set = *set_;
    if (x != r.last_pitch) {
      r.last_pitch = x;
      TablePitch(scale, x, r.increment, r.table_offset);
    }
    const Cycles cycles = CyclesAt(r.table_offset);
    phase_out = static_cast<float>(r.phase) * (1.0f / kPhaseCycle);
    const float pw = Wave::kUsesWidth ? LimitPulseWidth(width) : 0.0f;
    if constexpr (kSync) {
      const float s = LimitSync(sync);
      if (s < r.prev_sync) {
        const SyncRestart restart =
            RestartAtWrap(s, r.prev_sync, scale.sample_rate, r.increment, set.window_offset.data());
        r.phase = restart.phase;
        window_offset_ = restart.window_offset;
      }
      r.prev_sync = s;
      out = SyncValue<Wave>(cycles, r.phase, pw) * WindowGain(set.sync_windows.data() + window_offset_, s);
    } else {
      out = Wave::At(cycles, r.phase, pw);
    }
    r.phase = AddPhase(r.phase, r.increment);
  }

  // Four samples as four lanes, each lane what RenderSample gives. False, with nothing written or changed,
  // when the four hold a sync wrap or a "Sync" sample LimitSync would change.
  template <class Wave, bool kSync>
  [[gnu::always_inline]] bool RenderFour(const PitchScale& scale, const float* pitch, const float* width,
                                         const float* sync, float* out, float* phase_out, Running& r) {
    dsp::F32x4 s = 0.0f;
    if constexpr (kSync) {
      s = dsp::F32x4::Load(sync);
      const __m128 inside = _mm_cmple_ps(dsp::Abs(s).v, _mm_set1_ps(1048576.0f));  // false for NaN
      const __m128 before =
          _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(s.v), 4)), _mm_set_ss(r.prev_sync));
      if (_mm_movemask_ps(inside) != 0xf || _mm_movemask_ps(_mm_cmplt_ps(s.v, before)) != 0) return false;
    }
    const dsp::F32x4 x = dsp::F32x4::Load(pitch);
    dsp::I32x4 increment = r.increment;
    dsp::I32x4 table_offset = r.table_offset;
    const int changed = _mm_movemask_ps(_mm_cmpneq_ps(x.v, _mm_set1_ps(r.last_pitch)));  // NaN: changed
    if (changed != 0) {
      if (!scale.khz) {
        OctaveLanePitch(scale, x, increment, table_offset);
      } else {  // 1 V/kHz: the increment's reduction beyond a cycle per sample is the scalar one
        alignas(16) float lanes[4];
        alignas(16) int32_t increments[4];
        alignas(16) int32_t offsets[4];
        dsp::F32x4::Store(lanes, x);
        for (int32_t i = 0; i < 4; ++i) TablePitch(scale, lanes[i], increments[i], offsets[i]);
        increment = _mm_load_si128(reinterpret_cast<const __m128i*>(increments));
        table_offset = _mm_load_si128(reinterpret_cast<const __m128i*>(offsets));
      }
      if ((changed & 1) == 0) {  // lanes before the first change keep what the last update gave (it may
                                 // have used the other scale)
        const __m128i kept = _mm_cmpgt_epi32(_mm_set1_epi32(std::countr_zero(static_cast<unsigned>(changed))),
                                             _mm_setr_epi32(0, 1, 2, 3));
        increment = _mm_or_si128(_mm_and_si128(kept, _mm_set1_epi32(r.increment)),
                                 _mm_andnot_si128(kept, increment.v));
        table_offset = _mm_or_si128(_mm_and_si128(kept, _mm_set1_epi32(r.table_offset)),
                                    _mm_andnot_si128(kept, table_offset.v));
      }
      r.last_pitch = LastLane(x);
      r.increment = LastLane(increment);
      r.table_offset = LastLane(table_offset);
    }
    const dsp::I32x4 phases = LanePhases(r.phase, increment, r.phase);
    dsp::F32x4::Store(phase_out, ToFloats(phases) * (1.0f / kPhaseCycle));
    const dsp::F32x4 pw = Wave::kUsesWidth ? LimitPulseWidth(dsp::F32x4::Load(width)) : dsp::F32x4(0.0f);
    const WavetableSet& set = *set_;
    const LaneCycles cycles{{set.saw.data(), table_offset},
                            {set.triangle.data(), table_offset},
                            {set.vintage.data(), table_offset},
                            {set.parabola.data(), table_offset},
                            {set.sync_windows.data() + kWidestWindow * kCycleLength, dsp::I32x4(0)},
                            set.morph_gain.data()};
    if constexpr (kSync) {
      r.prev_sync = LastLane(s);
      dsp::F32x4::Store(out, SyncValue<Wave>(cycles, phases, pw) *
                                 LaneWindowGain(set.sync_windows.data() + window_offset_, s));
    } else {
      dsp::F32x4::Store(out, Wave::At(cycles, phases, pw));
    }
    return true;
  }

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
