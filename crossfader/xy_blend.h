// The XY blend of four corner inputs, mono and with a pan per input, as one kernel written once for any
// lane width: V is float (one sample) or a vector of floats. Every intermediate is rounded to a float
// when formed, in the written order, and each lane does exactly the scalar arithmetic, so every width
// gives the same bits.
#pragma once

#include <cstdint>
#include <cstring>

namespace vk::xfade {

// One run's inputs, each pointing at the run's first sample. x and y are the fades: -0.5 (-5 V) to 0.5.
struct XyInputs {
  const float* a;
  const float* b;
  const float* c;
  const float* d;
  const float* x;
  const float* y;
};

// The pan of each input: -0.5 (-5 V) all left, 0 centre, 0.5 all right.
struct Pans {
  const float* a;
  const float* b;
  const float* c;
  const float* d;
};

template <class V>
inline constexpr int32_t kLanes = static_cast<int32_t>(sizeof(V) / sizeof(float));

// Loads and stores go through memcpy: buffers need no alignment. (No function here takes or returns a
// vector by value, so the widths that need another instruction set cross no call boundary.)
template <class V>
[[gnu::always_inline]] inline void Load(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void Store(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// The weighted corners at sample i: A (1 - x) y, B x y, C x (1 - y), D (1 - y) (1 - x), with
// x = 0.5 + X and y = 0.5 + Y.
template <class V>
struct Corners {
  V a, b, c, d;

  [[gnu::always_inline]] Corners(const XyInputs& in, int32_t i) {
    V fade_y, fade_x;
    Load(fade_y, in.y + i);
    Load(fade_x, in.x + i);
    Load(a, in.a + i);
    Load(b, in.b + i);
    Load(c, in.c + i);
    Load(d, in.d + i);
    const V y = 0.5f + fade_y;
    const V x = 0.5f + fade_x;
    const V ny = 1.0f - y;
    const V nx = 1.0f - x;
    a = a * nx * y;
    b = b * x * y;
    c = c * x * ny;
    d = d * ny * nx;
  }
};

// The pan terms at sample i: p = 0.5 + pan for each input.
template <class V>
struct PanTerms {
  V a, b, c, d;

  [[gnu::always_inline]] PanTerms(const Pans& pan, int32_t i) {
    Load(a, pan.a + i);
    Load(b, pan.b + i);
    Load(c, pan.c + i);
    Load(d, pan.d + i);
    a = 0.5f + a;
    b = 0.5f + b;
    c = 0.5f + c;
    d = 0.5f + d;
  }
};

// Output = wA + wB + wC + wD.
template <class V>
[[gnu::always_inline]] inline void MonoStep(const XyInputs& in, float* out, int32_t i) {
  const Corners<V> w(in, i);
  Store(out + i, w.a + w.b + w.c + w.d);
}

// Left = sum of w (1 - p), right = sum of w p, terms in corner order.
template <class V>
[[gnu::always_inline]] inline void StereoStep(const XyInputs& in, const Pans& pan, float* left, float* right,
                                              int32_t i) {
  const Corners<V> w(in, i);
  const PanTerms<V> p(pan, i);
  Store(left + i, w.a * (1.0f - p.a) + w.b * (1.0f - p.b) + w.c * (1.0f - p.c) + w.d * (1.0f - p.d));
  Store(right + i, w.a * p.a + w.b * p.b + w.c * p.c + w.d * p.d);
}

// Block routines: whole vectors of V, then the rest a sample at a time. The pointers are copied into
// locals first: a store through memcpy may alias anything, and would reload them from the caller's record
// every step.
template <class V>
[[gnu::always_inline]] inline void BlendMono(const XyInputs& inputs, float* out, int32_t frames) {
  const XyInputs in = inputs;
  int32_t i = 0;
  for (; i <= frames - kLanes<V>; i += kLanes<V>) MonoStep<V>(in, out, i);
  for (; i < frames; ++i) MonoStep<float>(in, out, i);
}

template <class V>
[[gnu::always_inline]] inline void BlendStereo(const XyInputs& inputs, const Pans& pans, float* left,
                                               float* right, int32_t frames) {
  const XyInputs in = inputs;
  const Pans pan = pans;
  int32_t i = 0;
  for (; i <= frames - kLanes<V>; i += kLanes<V>) StereoStep<V>(in, pan, left, right, i);
  for (; i < frames; ++i) StereoStep<float>(in, pan, left, right, i);
}

}  // namespace vk::xfade
