// Four samples at a time for the table waveforms while the pitch moves or sync runs: each lane reads its
// own table (a swept pitch may cross from one table to the next inside four samples), and every lane does
// the arithmetic of one sample of the sample-by-sample loop, so the results are the same bit for bit.
// Inlined always: called from one loop, whose constants and state then stay in registers.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "dsp/math/lanes.h"
#include "oscillator/pitch.h"
#include "oscillator/table_waveforms.h"

namespace vk::osc {

// The four lanes as indices. Unsigned, so that addressing needs no sign extension (every index here is
// from 0 to below 2^31).
struct LaneIndices {
  uint32_t i[4];
};
[[gnu::always_inline]] inline LaneIndices Indices(dsp::I32x4 x) {
  return {{static_cast<uint32_t>(_mm_cvtsi128_si32(x.v)),
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x.v, 0x55))),
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x.v, 0xaa))),
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x.v, 0xff)))}};
}

[[gnu::always_inline]] inline dsp::F32x4 GatherAt(const float* base, dsp::I32x4 index) {
  const LaneIndices n = Indices(index);
  return _mm_setr_ps(base[n.i[0]], base[n.i[1]], base[n.i[2]], base[n.i[3]]);
}

// For each lane, base[offset + i] and base[offset + ((i + 1) AND 1023)]: one 8-byte load a lane unless a
// lane reads the cycle's last sample, whose neighbour is the cycle's first.
[[gnu::always_inline]] inline void ReadPairs(const float* base, dsp::I32x4 offset, dsp::I32x4 i,
                                             dsp::F32x4& a, dsp::F32x4& b) {
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(i.v, _mm_set1_epi32(kCycleMask))) == 0) [[likely]] {
    const LaneIndices n = Indices(offset + i);
    const auto pair = [base](uint32_t k) {  // an unaligned 8-byte load
      return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + k)));
    };
    const __m128 p01 = _mm_unpacklo_ps(pair(n.i[0]), pair(n.i[1]));  // a0 a1 b0 b1
    const __m128 p23 = _mm_unpacklo_ps(pair(n.i[2]), pair(n.i[3]));  // a2 a3 b2 b3
    a = _mm_movelh_ps(p01, p23);
    b = _mm_movehl_ps(p23, p01);
    return;
  }
  a = GatherAt(base, offset + i);
  b = GatherAt(base, offset + ((i + 1) & dsp::I32x4(kCycleMask)));
}

// One family, each lane at its own table.
struct LaneTable {
  const float* family;
  dsp::I32x4 offset;
};

[[gnu::always_inline]] inline dsp::F32x4 ReadCycle(const LaneTable& table, dsp::I32x4 phase) {
  const dsp::I32x4 i0 = ShiftRightLogical(phase, kPhaseToIndexShift);
  const dsp::F32x4 fraction = ToFloats(phase & dsp::I32x4(0x1fffff)) * (1.0f / 2097152.0f);
  dsp::F32x4 a, b;
  ReadPairs(table.family, table.offset, i0, a, b);
  return a + fraction * (b - a);
}

// The cycles the waveforms read (see Cycles), each lane at its own table; the sine at none.
struct LaneCycles {
  LaneTable saw;
  LaneTable triangle;
  LaneTable vintage;
  LaneTable parabola;
  LaneTable sine;
  const float* morph_gain;
};

// The 1 V/octave pitch update of four samples: TablePitch lane for lane.
[[gnu::always_inline]] inline void OctaveLanePitch(const PitchScale& scale, dsp::F32x4 x,
                                                   dsp::I32x4& increment, dsp::I32x4& table_offset) {
  const __m128 p = dsp::Abs(x).v;
  const __m128 known = _mm_and_ps(_mm_cmpord_ps(p, p), p);  // a NaN pitch counts as 0
  const dsp::F32x4 scaled = 32768.0f * dsp::F32x4(_mm_min_ps(known, _mm_set1_ps(kPitchLimit)));
  const dsp::I32x4 index = FloorRound(scaled);
  const dsp::F32x4 fraction = scaled - ToFloats(index);
  const LaneIndices n = Indices(index);
  // Each lane's increments at n and n + 1 in one 8-byte load, as ReadPairs does with floats.
  const auto pair = [&scale](uint32_t k) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(scale.phase_increment + k));
  };
  const __m128i p01 = _mm_unpacklo_epi32(pair(n.i[0]), pair(n.i[1]));  // low0 low1 high0 high1
  const __m128i p23 = _mm_unpacklo_epi32(pair(n.i[2]), pair(n.i[3]));
  const dsp::I32x4 low = _mm_unpacklo_epi64(p01, p23);
  const dsp::I32x4 high = _mm_unpackhi_epi64(p01, p23);
  // PhaseDifference: the 31-bit difference as a signed step.
  const dsp::I32x4 step = _mm_srai_epi32(_mm_slli_epi32(_mm_sub_epi32(high.v, low.v), 1), 1);
  const dsp::I32x4 part = _mm_cvttps_epi32((fraction * ToFloats(step)).v);  // truncated, as the cast
  increment = AddPhase(low, part);
  const int32_t* offsets = scale.octave_table_offset;
  table_offset = _mm_setr_epi32(offsets[n.i[0]], offsets[n.i[1]], offsets[n.i[2]], offsets[n.i[3]]);
}

// The phases of four samples that start at `phase` and step by each lane's increment, and the phase after
// them (modulo 2^31: the sums wrap as uint32 and are masked at the end, which gives the same result).
[[gnu::always_inline]] inline dsp::I32x4 LanePhases(int32_t phase, dsp::I32x4 increment, int32_t& next) {
  const __m128i before = _mm_slli_si128(increment.v, 4);                   // 0 i0 i1 i2
  const __m128i pairs = _mm_add_epi32(before, _mm_slli_si128(before, 4));  // 0 i0 i0+i1 i1+i2
  const __m128i sums = _mm_add_epi32(pairs, _mm_slli_si128(pairs, 8));     // 0 i0 i0+i1 i0+i1+i2
  const dsp::I32x4 phases =
      dsp::I32x4(_mm_add_epi32(sums, _mm_set1_epi32(phase))) & dsp::I32x4(static_cast<int32_t>(kPhaseMask));
  next = AddPhase(_mm_cvtsi128_si32(_mm_shuffle_epi32(phases.v, 0xff)),
                  _mm_cvtsi128_si32(_mm_shuffle_epi32(increment.v, 0xff)));
  return phases;
}

// WindowGain for four master phases s (each within +-2^20, as LimitSync leaves them).
[[gnu::always_inline]] inline dsp::F32x4 LaneWindowGain(const float* window, dsp::F32x4 s) {
  const dsp::F32x4 x = 1024.0f * s;
  const dsp::I32x4 k = FloorRound(x);
  dsp::F32x4 a, b;
  ReadPairs(window, dsp::I32x4(0), k & dsp::I32x4(kCycleMask), a, b);
  return a + (x - ToFloats(k)) * (b - a);
}

inline float LastLane(dsp::F32x4 x) { return _mm_cvtss_f32(_mm_shuffle_ps(x.v, x.v, 0xff)); }
inline int32_t LastLane(dsp::I32x4 x) { return _mm_cvtsi128_si32(_mm_shuffle_epi32(x.v, 0xff)); }

}  // namespace vk::osc
