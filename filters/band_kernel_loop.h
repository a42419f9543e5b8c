// The bank's block loop, written once for any lane type of dsp/math/lanes.h and instantiated per instruction
// set (band_kernel_sse2.cpp, band_kernel_avx2.cpp). The bands run outside and the samples inside: two units
// of V::kLanes bands at a time keep their state and coefficients in registers for the whole block, each
// adding its results into per-sample sums lane by lane; the sums are added across the lanes at the end.
// Two units, because each band's recursion needs its last output before it can take the next sample:
// the second unit's work fills the first one's wait.
#pragma once

#include "filters/band_cell.h"
#include "filters/band_kernel.h"

namespace vk::filters {

// V::kLanes bands of one group, with their coefficients and state.
template <class V>
struct BankUnit {
  V g, b1, b2, y1, y2, yc1, yc2, e;
  BandGroup* group;
  int32_t lane;

  BankUnit(BandGroup* groups, int32_t unit, int32_t newer)
      : group(groups + unit * V::kLanes / kGroupLanes), lane(unit * V::kLanes % kGroupLanes) {
    g = V::Load(group->g + lane);
    b1 = V::Load(group->b1 + lane);
    b2 = V::Load(group->b2 + lane);
    y1 = V::Load(group->mod[newer] + lane);
    y2 = V::Load(group->mod[newer ^ 1] + lane);
    yc1 = V::Load(group->car[newer] + lane);
    yc2 = V::Load(group->car[newer ^ 1] + lane);
    e = V::Load(group->env + lane);
  }
  void Save(int32_t newer) const {
    V::Store(group->mod[newer] + lane, y1);
    V::Store(group->mod[newer ^ 1] + lane, y2);
    V::Store(group->car[newer] + lane, yc1);
    V::Store(group->car[newer ^ 1] + lane, yc2);
    V::Store(group->env + lane, e);
  }
  // One sample; answers sum plus this unit's results e x yc.
  V Step(V attack, V decay, V x, V c, V sum) {
    CellStep(g, b1, b2, y1, y2, yc1, yc2, e, attack, decay, x, c);
    return MulAdd(e, yc1, sum);
  }
};

// Units `first` and, with Pair, `first + 1` over the block, added into block.sums. Two units of one
// group add into different lanes of the sums; units of different groups (one unit a group) into the same.
template <class V, bool Pair>
inline void RunUnits(const BankBlock& block, int32_t first, V attack, V decay) {
  constexpr bool kSameLanes = V::kLanes == kGroupLanes;
  BankUnit<V> a(block.groups, first, block.parity);
  BankUnit<V> b(block.groups, Pair ? first + 1 : first, block.parity);
  const auto sample = [&](int32_t i) {
    const V x = V::Splat(block.m[i]);
    const V c = V::Splat(block.cs[i]);
    float* sums = block.sums + i * kGroupLanes;
    const V sum_a = a.Step(attack, decay, x, c, V::Load(sums + a.lane));
    if constexpr (!Pair) {
      V::Store(sums + a.lane, sum_a);
    } else if constexpr (kSameLanes) {
      V::Store(sums + a.lane, b.Step(attack, decay, x, c, sum_a));
    } else {
      V::Store(sums + a.lane, sum_a);
      V::Store(sums + b.lane, b.Step(attack, decay, x, c, V::Load(sums + b.lane)));
    }
  };
  // Two samples an iteration: the histories then take turns in their registers instead of moving.
  int32_t i = 0;
  for (; i + 1 < block.frames; i += 2) {
    sample(i);
    sample(i + 1);
  }
  if (i < block.frames) sample(i);
  const int32_t newer = block.parity ^ (block.frames & 1);
  a.Save(newer);
  if constexpr (Pair) b.Save(newer);
}

template <class V>
void RunBankLoop(const BankBlock& block) {
  for (int32_t i = 0; i < block.frames * kGroupLanes; i += V::kLanes) V::Store(block.sums + i, V::Zero());
  const V attack = V::Splat(block.attack);
  const V decay = V::Splat(block.decay);
  const int32_t units = block.group_count * (kGroupLanes / V::kLanes);
  int32_t unit = 0;
  for (; unit + 1 < units; unit += 2) RunUnits<V, true>(block, unit, attack, decay);
  if (unit < units) RunUnits<V, false>(block, unit, attack, decay);
  const float* sums = block.sums;
  float* out = block.out;
  int32_t frames = block.frames;
  while (frames--) {
    V sum = V::Load(sums);
    for (int32_t lane = V::kLanes; lane < kGroupLanes; lane += V::kLanes) sum = sum + V::Load(sums + lane);
    *out++ = V::Sum(sum) * block.scale;
    sums += kGroupLanes;
  }
}

}  // namespace vk::filters
