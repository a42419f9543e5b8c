#include "matrix/mix_kernels.h"

#include <immintrin.h>

namespace vk::matrix {
namespace {

constexpr int32_t kMaxConnections = 16 * 16;

#if defined(__x86_64__)
constexpr int kStripVectors = 8;  // accumulators per strip: 16 vector registers in 64-bit code
constexpr int kQuadVectors = 3;   // 4 targets x 3 accumulators, 3 source vectors and a gain
#else
constexpr int kStripVectors = 4;  // 8 vector registers in 32-bit code
constexpr int kQuadVectors = 1;
#endif

// Per call: each connection's source pointer, so the inner loops do no index arithmetic.
struct Inputs {
  const float* ptr[kMaxConnections];
  const float* gain;
};

// ---- SSE: four samples a vector --------------------------------------------------------------------

template <int kVectors>
inline void SseStrip(const Inputs& in, int32_t c0, int32_t c1, int32_t at, float* out) {
  __m128 acc[kVectors];
  __m128 g = _mm_set1_ps(in.gain[c0]);
  const float* p = in.ptr[c0] + at;
  for (int v = 0; v < kVectors; ++v) acc[v] = _mm_mul_ps(g, _mm_loadu_ps(p + 4 * v));
  for (int32_t c = c0 + 1; c < c1; ++c) {
    g = _mm_set1_ps(in.gain[c]);
    p = in.ptr[c] + at;
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(g, _mm_loadu_ps(p + 4 * v)));
  }
  for (int v = 0; v < kVectors; ++v) _mm_storeu_ps(out + 4 * v, acc[v]);
}

inline float ScalarSample(const Inputs& in, int32_t c0, int32_t c1, int32_t at) {
  float acc = in.gain[c0] * in.ptr[c0][at];
  for (int32_t c = c0 + 1; c < c1; ++c) acc += in.gain[c] * in.ptr[c][at];
  return acc;
}

// ---- AVX2 and FMA: eight samples a vector ----------------------------------------------------------

#define VK_AVX2 __attribute__((target("avx2,fma")))

template <int kVectors>
VK_AVX2 inline void Avx2Strip(const Inputs& in, int32_t c0, int32_t c1, int32_t at, float* out) {
  __m256 acc[kVectors];
  __m256 g = _mm256_broadcast_ss(&in.gain[c0]);
  const float* p = in.ptr[c0] + at;
  for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_mul_ps(g, _mm256_loadu_ps(p + 8 * v));
  for (int32_t c = c0 + 1; c < c1; ++c) {
    g = _mm256_broadcast_ss(&in.gain[c]);
    p = in.ptr[c] + at;
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_fmadd_ps(g, _mm256_loadu_ps(p + 8 * v), acc[v]);
  }
  for (int v = 0; v < kVectors; ++v) _mm256_storeu_ps(out + 8 * v, acc[v]);
}

VK_AVX2 inline float FusedSample(const Inputs& in, int32_t c0, int32_t c1, int32_t at) {
  __m128 acc = _mm_mul_ss(_mm_set_ss(in.gain[c0]), _mm_set_ss(in.ptr[c0][at]));
  for (int32_t c = c0 + 1; c < c1; ++c)
    acc = _mm_fmadd_ss(_mm_set_ss(in.gain[c]), _mm_set_ss(in.ptr[c][at]), acc);
  return _mm_cvtss_f32(acc);
}

// One tile of one target: wide strips, then single vectors, then single samples.
void SseTarget(const Inputs& in, int32_t c0, int32_t c1, int32_t at, int32_t n, float* out) {
  int32_t i = 0;
  for (; i + 4 * kStripVectors <= n; i += 4 * kStripVectors)
    SseStrip<kStripVectors>(in, c0, c1, at + i, out + i);
  for (; i + 4 <= n; i += 4) SseStrip<1>(in, c0, c1, at + i, out + i);
  for (; i < n; ++i) out[i] = ScalarSample(in, c0, c1, at + i);
}

VK_AVX2 void Avx2Target(const Inputs& in, int32_t c0, int32_t c1, int32_t at, int32_t n, float* out) {
  int32_t i = 0;
  for (; i + 8 * kStripVectors <= n; i += 8 * kStripVectors)
    Avx2Strip<kStripVectors>(in, c0, c1, at + i, out + i);
  for (; i + 8 <= n; i += 8) Avx2Strip<1>(in, c0, c1, at + i, out + i);
  for (; i < n; ++i) out[i] = FusedSample(in, c0, c1, at + i);
}

// Loops of plain vector stores stay loops: GCC would turn them into memset and memcpy calls, whose cost
// per call outweighs a few hundred stores.
#if defined(__GNUC__) && !defined(__clang__)
#define VK_KEEP_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define VK_KEEP_LOOP
#endif

VK_KEEP_LOOP void Clear(float* out, int32_t n) {
  const __m128 zero = _mm_setzero_ps();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, zero);
  for (; i < n; ++i) out[i] = 0.0f;
}

// Copies n samples of a source into its staging row.
VK_KEEP_LOOP void SseStage(const float* in, float* row, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_store_ps(row + i, _mm_loadu_ps(in + i));
  for (; i < n; ++i) row[i] = in[i];
}

VK_KEEP_LOOP VK_AVX2 void Avx2Stage(const float* in, float* row, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm256_store_ps(row + i, _mm256_loadu_ps(in + i));
    _mm256_store_ps(row + i + 8, _mm256_loadu_ps(in + i + 8));
  }
  for (; i + 8 <= n; i += 8) _mm256_store_ps(row + i, _mm256_loadu_ps(in + i));
  for (; i < n; ++i) row[i] = in[i];
}

// Four targets over whole strips of kVectors x 8 samples from `i` on: each source vector is loaded
// once for all four. src[k] is quad entry k's source at the tile's first sample. Answers where the
// strips end.
template <int kVectors>
VK_AVX2 int32_t QuadStrips(const float* const* src, const float* gains, int32_t count, int32_t i, int32_t n,
                           float* const* out) {
  for (; i + 8 * kVectors <= n; i += 8 * kVectors) {
    __m256 acc[4][kVectors];
    for (int t = 0; t < 4; ++t)
      for (int v = 0; v < kVectors; ++v) acc[t][v] = _mm256_setzero_ps();
#pragma GCC unroll 2
    for (int32_t k = 0; k < count; ++k) {
      const float* p = src[k] + i;
      __m256 x[kVectors];
      for (int v = 0; v < kVectors; ++v) x[v] = _mm256_loadu_ps(p + 8 * v);
      for (int t = 0; t < 4; ++t) {
        const __m256 g = _mm256_broadcast_ss(gains + 4 * k + t);
        for (int v = 0; v < kVectors; ++v) acc[t][v] = _mm256_fmadd_ps(g, x[v], acc[t][v]);
      }
    }
    for (int t = 0; t < 4; ++t)
      for (int v = 0; v < kVectors; ++v) _mm256_storeu_ps(out[t] + i + 8 * v, acc[t][v]);
  }
  return i;
}

// Quad q's four targets over n samples; src[k] is quad entry k's source at the tile's first sample.
VK_AVX2 void Avx2Quad(const float* const* src, const PlanView& plan, int32_t q, int32_t n,
                      float* const* out) {
  const int32_t k0 = plan.quad_first[q], count = plan.quad_first[q + 1] - k0;
  const float* gains = plan.quad_gain + 4 * k0;
  src += k0;
  int32_t i = QuadStrips<kQuadVectors>(src, gains, count, 0, n, out);
  i = QuadStrips<1>(src, gains, count, i, n, out);
  for (; i < n; ++i) {
    for (int t = 0; t < 4; ++t) {
      __m128 acc = _mm_setzero_ps();
      for (int32_t k = 0; k < count; ++k)
        acc = _mm_fmadd_ss(_mm_set_ss(gains[4 * k + t]), _mm_set_ss(src[k][i]), acc);
      out[t][i] = _mm_cvtss_f32(acc);
    }
  }
}

using TargetRun = void (*)(const Inputs&, int32_t c0, int32_t c1, int32_t at, int32_t n, float* out);
using QuadRun = void (*)(const float* const* src, const PlanView& plan, int32_t q, int32_t n,
                         float* const* out);
using StageRun = void (*)(const float* in, float* row, int32_t n);

// Tile by tile, target by target: a target without connections is cleared, the others computed by `run`
// over the tile (each written once, never read back). Tiles only when several connections read a
// source, which then stays in the cache for the next target; sources read many times are also staged
// tile by tile. Otherwise one pass over the run reads the sources where they are.
void Walk(const PlanView& plan, MixBuffers buffers, int32_t frames, MixScratch& scratch, TargetRun run,
          StageRun stage, QuadRun quad) {
  Inputs in;
  const bool staged = plan.stage_sources;
  const int32_t total = plan.first[plan.targets];
  for (int32_t c = 0; c < total; ++c)
    in.ptr[c] = staged ? scratch.rows[plan.source[c]] : buffers.sources[plan.source[c]];
  in.gain = plan.gain;
  const int32_t tile = plan.shares_sources ? MixScratch::kTile : frames;
  for (int32_t at = 0; at < frames; at += tile) {
    const int32_t n = std::min(tile, frames - at);
    if (staged) {
      for (int32_t s = 0; s < 16; ++s)
        if ((plan.used_sources >> s) & 1u) stage(buffers.sources[s] + at, scratch.rows[s], n);
    }
    const int32_t from = staged ? 0 : at;   // where the tile starts in what in.ptr points at
    const float* quad_in[kMaxConnections];  // each quad entry's source at the tile's first sample
    float* quad_out[4];
    if (quad != nullptr && plan.use_quads) {
      for (int32_t k = 0; k < plan.quad_first[plan.targets / 4]; ++k) {
        const int32_t s = plan.quad_source[k];
        quad_in[k] = staged ? scratch.rows[s] : buffers.sources[s] + at;
      }
    }
    for (int32_t t = 0; t < plan.targets; ++t) {
      if (quad != nullptr && plan.use_quads && t % 4 == 0 && t + 4 <= plan.targets) {
        bool all = true;
        for (int32_t j = 0; j < 4; ++j) {
          quad_out[j] = buffers.targets[t + j] != nullptr ? buffers.targets[t + j] + at : nullptr;
          all = all && quad_out[j] != nullptr;
        }
        if (all) {
          quad(quad_in, plan, t / 4, n, quad_out);
          t += 3;
          continue;
        }
      }
      float* out = buffers.targets[t];
      if (out == nullptr) continue;
      const int32_t c0 = plan.first[t], c1 = plan.first[t + 1];
      if (c0 == c1) {
        Clear(out + at, n);
      } else {
        run(in, c0, c1, from, n, out + at);
      }
    }
  }
}

}  // namespace

void MixSse(const PlanView& plan, MixBuffers buffers, int32_t frames, MixScratch& scratch) {
  Walk(plan, buffers, frames, scratch, SseTarget, SseStage, nullptr);
}

void MixAvx2(const PlanView& plan, MixBuffers buffers, int32_t frames, MixScratch& scratch) {
  Walk(plan, buffers, frames, scratch, Avx2Target, Avx2Stage, Avx2Quad);
}

}  // namespace vk::matrix
