// A feedback all-pass diffuser on a FeedbackRing; ring reads are flushed of denormals.
#pragma once

#include "dsp/delay/ring.h"
#include "dsp/signal/denormals.h"

namespace vk::dsp {

class AllPass : public FeedbackRing {
 public:
  // Returns the sample stored `length` steps ago minus x; stores x plus the fed-back return.
  static float StepAt(float& cell, float feedback, float x) {
    const float b = FlushDenormal(cell);
    cell = b * feedback + x;
    return b - x;
  }

#if defined(VK_HAVE_SSE2)
  // Four samples at once from `cells`, the ring at the first one's position; no read within them sees a
  // write of theirs (the ring does not wrap there). Without StepAt's flush: for flush-to-zero and rings
  // written only so, as Comb::Step4.
  static __m128 StepAt4(float* cells, __m128 feedback, __m128 x) {
    const __m128 b = _mm_loadu_ps(cells);
    _mm_storeu_ps(cells, _mm_add_ps(_mm_mul_ps(b, feedback), x));
    return _mm_sub_ps(b, x);
  }
#endif
};

}  // namespace vk::dsp
