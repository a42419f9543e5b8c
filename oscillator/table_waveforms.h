// The twelve table waveforms: each is one to three interpolated reads of one band-limited cycle (or of
// the widest sync window, for the sine) at the oscillator's phase and at phases offset by "Pulse Width".
#pragma once

#include <cstdint>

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

// The cycles of the current table, each already offset to table t.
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

inline constexpr int32_t kHalfCycle = 1 << 30;
inline constexpr float kPulseOffset = 1052266987.52f;  // 0.49 * 2^31: 0.49 cycle per unit of width
inline constexpr float kMorphOffset = 1020054732.8f;   // 0.475 * 2^31

// Half a cycle plus 0.49 pw cycles.
inline int32_t PulseDistance(float pw) { return FloorRound(pw * kPulseOffset) + kHalfCycle; }

// Waveform types: At(cycles, phase, pw) is the output before any sync window. SyncAt is the same but for
// the vintage sawtooth, which is not negated in its sync variant.
struct Sine {
  static constexpr bool kUsesWidth = false;
  static float At(const Cycles& c, int32_t ph, float) { return ReadCycle(c.sine, ph) - 0.5f; }
};
struct Sawtooth {
  static constexpr bool kUsesWidth = false;
  static float At(const Cycles& c, int32_t ph, float) { return -ReadCycle(c.saw, ph); }
};
struct Ramp {
  static constexpr bool kUsesWidth = false;
  static float At(const Cycles& c, int32_t ph, float) { return ReadCycle(c.saw, ph); }
};
struct SquarePw {
  static constexpr bool kUsesWidth = true;
  static float At(const Cycles& c, int32_t ph, float pw) {
    return ReadCycle(c.saw, ph) - ReadCycle(c.saw, AddPhase(ph, PulseDistance(pw)));
  }
};
struct PulsePw {
  static constexpr bool kUsesWidth = true;
  static float At(const Cycles& c, int32_t ph, float pw) {
    return ReadCycle(c.saw, ph) - 0.5f * ReadCycle(c.saw, AddPhase(ph, PulseDistance(pw)));
  }
};
struct BiPulsePw {
  static constexpr bool kUsesWidth = true;
  static float At(const Cycles& c, int32_t ph, float pw) {
    const int32_t d = PulseDistance(pw);
    return ReadCycle(c.saw, ph) -
           0.5f * (ReadCycle(c.saw, AddPhase(ph, d)) + ReadCycle(c.saw, AddPhase(ph, -d)));
  }
};
struct Triangle {
  static constexpr bool kUsesWidth = false;
  static float At(const Cycles& c, int32_t ph, float) { return ReadCycle(c.triangle, ph); }
};
struct VintageSaw {
  static constexpr bool kUsesWidth = false;
  static float At(const Cycles& c, int32_t ph, float) { return -ReadCycle(c.vintage, ph); }
  static float SyncAt(const Cycles& c, int32_t ph, float) { return ReadCycle(c.vintage, ph); }
};
struct ExpSaw {
  static constexpr bool kUsesWidth = true;
  static float At(const Cycles& c, int32_t ph, float pw) {
    return -(ReadCycle(c.saw, ph) - 0.3f * ReadCycle(c.parabola, AddPhase(ph, PulseDistance(pw))));
  }
};
struct MorphTriangle {
  static constexpr bool kUsesWidth = true;
  static float At(const Cycles& c, int32_t ph, float pw) {
    const int32_t d =
        FloorRound(pw * kMorphOffset) + kHalfCycle;  // 0.5 +- 0.475 cycle: 53687091 ... 2093796556
    return (ReadCycle(c.parabola, ph) - ReadCycle(c.parabola, AddPhase(ph, d))) * c.morph_gain[d >> 16];
  }
};
struct Parabola {
  static constexpr bool kUsesWidth = false;
  static float At(const Cycles& c, int32_t ph, float) { return ReadCycle(c.parabola, ph); }
};
struct SawSquare {
  static constexpr bool kUsesWidth = true;
  static float At(const Cycles& c, int32_t ph, float pw) {
    return ReadCycle(c.saw, ph) - (pw + 1.0f) * 0.5f * ReadCycle(c.saw, AddPhase(ph, kHalfCycle));
  }
};

template <class Wave>
float SyncValue(const Cycles& c, int32_t ph, float pw) {
  if constexpr (requires { Wave::SyncAt(c, ph, pw); }) {
    return Wave::SyncAt(c, ph, pw);
  } else {
    return Wave::At(c, ph, pw);
  }
}

}  // namespace vk::osc
