// A damped feedback comb on a FeedbackRing: the return is low-passed before it is fed back. Ring reads
// and the low-pass state are flushed of denormals.
#pragma once

#include "dsp/delay/ring.h"
#include "dsp/signal/denormals.h"

namespace vk::dsp {

class Comb : public FeedbackRing {
 public:
  float& state() { return state_; }

  // One step on `cell`, the ring at the current index: returns half of the sample written `length`
  // steps ago and writes x plus the low-passed return.
  static float StepAt(float& cell, float& state, float feedback, float x) {
    const float out = FlushDenormal(cell);
    state = FlushDenormal(out * kNewWeight + state * kStateWeight);
    cell = state * feedback + x;
    return out / 2.0f;
  }

#if defined(VK_HAVE_SSE2)
  // Four combs of one input x, four samples (t to t + 3) at once, with StepAt's arithmetic lane by lane.
  // cells[k] is comb k's ring at the run's position, and no ring wraps or reads its own writes within
  // these samples; lane k of state and feedback[k] belong to comb k. The low-pass runs across the combs'
  // lanes (the four samples' reads transposed), the reads, writes and outputs across time. Answers the
  // four samples' sum of the combs' outputs, added in comb order.
  // For use with flush-to-zero set (dsp::FlushToZeroScope) on rings written only so: then no product or
  // sum is stored denormal, no ring or state ever holds a denormal, and StepAt's flushes would change
  // nothing but the sign of a zero, so this step leaves them out of the low-pass's chain.
  static __m128 Step4(float* const cells[4], int32_t t, __m128& state, const float feedback[4], __m128 x) {
    __m128 out[4];
    for (int k = 0; k < 4; ++k) out[k] = _mm_loadu_ps(cells[k] + t);
    __m128 s0 = out[0], s1 = out[1], s2 = out[2], s3 = out[3];
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);  // s_j: the four combs' reads at sample t + j
    const __m128 new_weight = _mm_set1_ps(kNewWeight), state_weight = _mm_set1_ps(kStateWeight);
    __m128 s = state;
    s0 = s = _mm_add_ps(_mm_mul_ps(s0, new_weight), _mm_mul_ps(s, state_weight));
    s1 = s = _mm_add_ps(_mm_mul_ps(s1, new_weight), _mm_mul_ps(s, state_weight));
    s2 = s = _mm_add_ps(_mm_mul_ps(s2, new_weight), _mm_mul_ps(s, state_weight));
    s3 = s = _mm_add_ps(_mm_mul_ps(s3, new_weight), _mm_mul_ps(s, state_weight));
    state = s;
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);  // s_k: comb k's states at samples t to t + 3
    const __m128 written[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4; ++k)
      _mm_storeu_ps(cells[k] + t, _mm_add_ps(_mm_mul_ps(written[k], _mm_set1_ps(feedback[k])), x));
    const __m128 half = _mm_set1_ps(0.5f);  // x 0.5 is / 2 exactly
    __m128 sum = _mm_add_ps(_mm_mul_ps(out[0], half), _mm_mul_ps(out[1], half));
    sum = _mm_add_ps(sum, _mm_mul_ps(out[2], half));
    return _mm_add_ps(sum, _mm_mul_ps(out[3], half));
  }
#endif

 private:
  static constexpr float kStateWeight = 0.25f;  // the damping low-pass: 0.75 new + 0.25 previous
  static constexpr float kNewWeight = 0.75f;

  float state_ = 0.0f;
};

}  // namespace vk::dsp
