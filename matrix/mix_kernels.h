// Mixing a run of samples: every target is the sum of its connections' gain x source. The reference
// works connection by connection in table order; the vector kernels work target by target (or four
// targets at a time) over tiles of the run that stay in the first-level cache, with loads and stores
// that accept any alignment.
#pragma once

#include <algorithm>
#include <cstdint>

#include "matrix/routing.h"

namespace vk::matrix {

// Pointers at the run's first sample of each source and target pin (null where the host gave none).
struct MixBuffers {
  const float* const* sources;
  float* const* targets;
};

// Where the vector kernels stage the sources of one tile when several connections read them: rows
// apart by a tile and a cache line, so that sources whose buffers lie a multiple of 4 KiB apart (as
// separately allocated blocks do) do not evict each other from the first-level cache.
struct MixScratch {
  static constexpr int32_t kTile = 288;  // samples: 16 rows of 1.1 KB stay in L1; whole strips of 24 and 32
  static constexpr int32_t kRow = kTile + 16;
  alignas(64) float rows[16][kRow];
};

// The reference: all kChannels targets cleared over the run, then target += gain x source for each
// connection in table order. Connections whose source or target has no buffer are passed over.
template <int32_t kChannels>
void MixReference(const Routing<kChannels>& routing, MixBuffers buffers, int32_t frames) {
  for (int32_t t = 0; t < kChannels; ++t) {
    if (buffers.targets[t] != nullptr) std::fill(buffers.targets[t], buffers.targets[t] + frames, 0.0f);
  }
  for (int32_t c = 0; c < routing.count; ++c) {
    const float* in = buffers.sources[routing.source[c]];
    float* out = buffers.targets[routing.target[c]];
    if (in == nullptr || out == nullptr) continue;
    const float gain = routing.gain[c];
    int32_t n = frames;
    while (n--) *out++ += gain * *in++;
  }
}

// Four samples at a time (SSE), in the reference's order of operations. Every source a connection
// reads must have a buffer; targets without one are passed over.
void MixSse(const PlanView& plan, MixBuffers buffers, int32_t frames, MixScratch& scratch);

// Eight samples at a time with fused multiply-adds (AVX2 and FMA; call only where cpu::HasAvx2Fma()), four
// targets at a time where the plan says so: results agree with the reference up to rounding (repeated
// connections are summed first, sources taken in index order). The same preconditions as MixSse.
void MixAvx2(const PlanView& plan, MixBuffers buffers, int32_t frames, MixScratch& scratch);

}  // namespace vk::matrix
