// The blend by instruction set: the scalar form, SSE2 (four samples at a time, the Windows build's
// baseline) and AVX (eight at a time, where the processor and the system support it). All three give
// the same bits; a module picks one at creation.
#pragma once

#include <cstdint>

#include "crossfader/xy_blend.h"
#include "framework/cpu_features.h"

namespace vk::xfade {

enum class Path { kScalar, kSse2, kAvx };

#if defined(__x86_64__) || defined(__i386__)
using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));

[[gnu::target("avx")]] inline void BlendMonoAvx(const XyInputs& in, float* out, int32_t frames) {
  BlendMono<Float8>(in, out, frames);
}
[[gnu::target("avx")]] inline void BlendStereoAvx(const XyInputs& in, const Pans& pan, float* left,
                                                  float* right, int32_t frames) {
  BlendStereo<Float8>(in, pan, left, right, frames);
}
#endif

inline Path FastestPath() {
#if defined(__SSE2__)
  return cpu::HasAvx() ? Path::kAvx : Path::kSse2;
#else
  return Path::kScalar;
#endif
}

// Processors without SSE2 (not a target of the pack) take the scalar form on every path.
template <Path kPath>
inline void BlendMonoOn(const XyInputs& in, float* out, int32_t frames) {
#if defined(__SSE2__)
  if constexpr (kPath == Path::kAvx) return BlendMonoAvx(in, out, frames);
  if constexpr (kPath == Path::kSse2) return BlendMono<Float4>(in, out, frames);
#endif
  BlendMono<float>(in, out, frames);
}

template <Path kPath>
inline void BlendStereoOn(const XyInputs& in, const Pans& pan, float* left, float* right, int32_t frames) {
#if defined(__SSE2__)
  if constexpr (kPath == Path::kAvx) return BlendStereoAvx(in, pan, left, right, frames);
  if constexpr (kPath == Path::kSse2) return BlendStereo<Float4>(in, pan, left, right, frames);
#endif
  BlendStereo<float>(in, pan, left, right, frames);
}

}  // namespace vk::xfade
