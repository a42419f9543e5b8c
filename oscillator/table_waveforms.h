// The twelve table waveforms: each is one to three interpolated reads of one band-limited cycle (or of
// the widest sync window, for the sine) at the oscillator's phase and at phases offset by "Pulse Width".
#pragma once

#include <cstdint>

#include "dsp/math/lanes.h"
#include "oscillator/float_index.h"
#include "oscillator/table_layout.h"

namespace vk::osc {

// Linear interpolation in one 1024-sample cycle at a 31-bit phase.
inline float ReadCycle(const float* cycle, int32_t phase) {
  const auto bits = static_cast<uint32_t>(phase);
  const uint32_t i0 = bits >> kPhaseToIndexShift;
  const float fraction = static_cast<float>(bits & 0x1fffffu) * (1.0f / 2097152.0f);
  const float a = cycle[i0];
  return a + fraction * (cycle[(i0 + 1) & kCycleMask] - a);
}

// The same for four phases, lane for lane the same arithmetic, from a guarded cycle: 1025 samples, the
// first repeated at the end, so each lane's two samples are one load.
inline dsp::F32x4 ReadCycle(const float* guarded_cycle, dsp::I32x4 phase) {
  const dsp::I32x4 i0 = ShiftRightLogical(phase, kPhaseToIndexShift);
  const dsp::F32x4 fraction = ToFloats(phase & dsp::I32x4(0x1fffff)) * (1.0f / 2097152.0f);
  dsp::F32x4 a = 0.0f, b = 0.0f;
  GatherPairs(guarded_cycle, i0, a, b);
  return a + fraction * (b - a);
}

inline dsp::I32x4 AddPhase(dsp::I32x4 phase, dsp::I32x4 step) {
  return (phase + step) & dsp::I32x4(static_cast<int32_t>(kPhaseMask));
}
inline dsp::I32x4 FloorRound(dsp::F32x4 x) { return RoundToInts(x - dsp::F32x4(0.5f)); }
inline float Lookup(const float* table, int32_t index) { return table[index]; }
inline dsp::F32x4 Lookup(const float* table, dsp::I32x4 index) { return Gather(table, index); }

// The cycles of the current table, each already offset to table t (for four lanes at a time: guarded
// copies of them).
struct Cycles {
  const float* saw;
  const float* triangle;
  const float* vintage;
  const float* parabola;
  const float* sine;        // window 8: sin^2(pi j / 1024)
  const float* morph_gain;  // by k = d >> 16
};

// "Pulse Width" for the table waveforms: beyond +-1 (+-10 V) it acts as +-1, so the offset phase stays a
// 32-bit number and the morph gain index stays inside its table; a NaN counts as 0.
inline float LimitPulseWidth(float pw) {
  const float limited = pw > 1.0f ? 1.0f : (pw < -1.0f ? -1.0f : pw);
  return limited == limited ? limited : 0.0f;
}
inline dsp::F32x4 LimitPulseWidth(dsp::F32x4 pw) {
  const __m128 known = _mm_and_ps(_mm_cmpord_ps(pw.v, pw.v), pw.v);  // NaN lanes become 0
  return _mm_min_ps(_mm_max_ps(known, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}

inline constexpr int32_t kHalfCycle = 1 << 30;
inline constexpr float kPulseOffset = 1052266987.52f;  // 0.49 * 2^31: 0.49 cycle per unit of width
inline constexpr float kMorphOffset = 1020054732.8f;   // 0.475 * 2^31

// Half a cycle plus 0.49 pw cycles.
template <class F>
auto PulseDistance(F pw) {
  return FloorRound(pw * kPulseOffset) + decltype(FloorRound(pw))(kHalfCycle);
}

// The families a waveform reads, for the guarded copies.
enum Family : uint32_t {
  kSawFamily = 1,
  kTriangleFamily = 2,
  kVintageFamily = 4,
  kParabolaFamily = 8,
  kSineCycle = 16
};

// Waveform types: At(cycles, phase, pw) is the output before any sync window, for one sample (Cycles, a
// phase, a width) or four (Cycles of guarded copies or LaneCycles, and lanes of each). Inlined always, so
// the renderers' loops keep the cycles in registers. SyncAt is the same but
// for the vintage sawtooth, which is not negated in its sync variant.
struct Sine {
  static constexpr bool kUsesWidth = false;
  static constexpr uint32_t kReads = kSineCycle;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F) {
    return ReadCycle(c.sine, ph) - F(0.5f);
  }
};
struct Sawtooth {
  static constexpr bool kUsesWidth = false;
  static constexpr uint32_t kReads = kSawFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F) {
    return -ReadCycle(c.saw, ph);
  }
};
struct Ramp {
  static constexpr bool kUsesWidth = false;
  static constexpr uint32_t kReads = kSawFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F) {
    return ReadCycle(c.saw, ph);
  }
};
struct SquarePw {
  static constexpr bool kUsesWidth = true;
  static constexpr uint32_t kReads = kSawFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F pw) {
    return ReadCycle(c.saw, ph) - ReadCycle(c.saw, AddPhase(ph, PulseDistance(pw)));
  }
};
struct PulsePw {
  static constexpr bool kUsesWidth = true;
  static constexpr uint32_t kReads = kSawFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F pw) {
    return ReadCycle(c.saw, ph) - 0.5f * ReadCycle(c.saw, AddPhase(ph, PulseDistance(pw)));
  }
};
struct BiPulsePw {
  static constexpr bool kUsesWidth = true;
  static constexpr uint32_t kReads = kSawFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F pw) {
    const I d = PulseDistance(pw);
    return ReadCycle(c.saw, ph) -
           0.5f * (ReadCycle(c.saw, AddPhase(ph, d)) + ReadCycle(c.saw, AddPhase(ph, -d)));
  }
};
struct Triangle {
  static constexpr bool kUsesWidth = false;
  static constexpr uint32_t kReads = kTriangleFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F) {
    return ReadCycle(c.triangle, ph);
  }
};
struct VintageSaw {
  static constexpr bool kUsesWidth = false;
  static constexpr uint32_t kReads = kVintageFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F) {
    return -ReadCycle(c.vintage, ph);
  }
  template <class C, class F, class I>
  [[gnu::always_inline]] static F SyncAt(const C& c, I ph, F) {
    return ReadCycle(c.vintage, ph);
  }
};
struct ExpSaw {
  static constexpr bool kUsesWidth = true;
  static constexpr uint32_t kReads = kSawFamily | kParabolaFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F pw) {
    return -(ReadCycle(c.saw, ph) - 0.3f * ReadCycle(c.parabola, AddPhase(ph, PulseDistance(pw))));
  }
};
struct MorphTriangle {
  static constexpr bool kUsesWidth = true;
  static constexpr uint32_t kReads = kParabolaFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F pw) {
    const I d = FloorRound(pw * kMorphOffset) + I(kHalfCycle);  // 0.5 +- 0.475 cycle: 53687091 ... 2093796556
    return (ReadCycle(c.parabola, ph) - ReadCycle(c.parabola, AddPhase(ph, d))) *
           Lookup(c.morph_gain, d >> 16);
  }
};
struct Parabola {
  static constexpr bool kUsesWidth = false;
  static constexpr uint32_t kReads = kParabolaFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F) {
    return ReadCycle(c.parabola, ph);
  }
};
struct SawSquare {
  static constexpr bool kUsesWidth = true;
  static constexpr uint32_t kReads = kSawFamily;
  template <class C, class F, class I>
  [[gnu::always_inline]] static F At(const C& c, I ph, F pw) {
    return ReadCycle(c.saw, ph) - (pw + 1.0f) * 0.5f * ReadCycle(c.saw, AddPhase(ph, I(kHalfCycle)));
  }
};

template <class Wave, class C, class F, class I>
[[gnu::always_inline]] inline F SyncValue(const C& c, I ph, F pw) {
  if constexpr (requires { Wave::SyncAt(c, ph, pw); }) {
    return Wave::SyncAt(c, ph, pw);
  } else {
    return Wave::At(c, ph, pw);
  }
}

}  // namespace vk::osc
