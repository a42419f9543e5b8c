// The bank's block loop, written once for any lane type of lanes.h and instantiated per instruction set
// (band_kernel_sse2.cpp, band_kernel_avx2.cpp). Every sample runs each lane of each group through the cell
// step; the results add up lane by lane over the groups, then across the lanes.
#pragma once

#include "filters/band_cell.h"
#include "filters/band_kernel.h"

namespace vk::filters {

template <class V>
void RunBankLoop(const BankBlock& block) {
  const V attack = V::Splat(block.attack);
  const V decay = V::Splat(block.decay);
  BandGroup* const end = block.groups + block.group_count;
  int32_t newer = block.parity;
  const float* cs = block.cs;
  const float* m = block.m;
  float* out = block.out;
  int32_t frames = block.frames;
  while (frames--) {
    const V x = V::Splat(*m++);
    const V c = V::Splat(*cs++);
    const int32_t older = newer ^ 1;
    V sum = V::Zero();
    for (BandGroup* group = block.groups; group != end; ++group) {
#pragma GCC unroll 2
      for (int32_t lane = 0; lane < kGroupLanes; lane += V::kLanes) {
        const CellOutput<V> r =
            CellStep(V::Load(group->g + lane), V::Load(group->b1 + lane), V::Load(group->b2 + lane),
                     V::Load(group->mod[newer] + lane), V::Load(group->mod[older] + lane),
                     V::Load(group->car[newer] + lane), V::Load(group->car[older] + lane),
                     V::Load(group->env + lane), attack, decay, x, c);
        r.y.Store(group->mod[older] + lane);
        r.yc.Store(group->car[older] + lane);
        r.e.Store(group->env + lane);
        sum = MulAdd(r.e, r.yc, sum);
      }
    }
    *out++ = sum.Sum() * block.scale;
    newer = older;
  }
}

}  // namespace vk::filters
