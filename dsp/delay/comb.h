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

 private:
  static constexpr float kStateWeight = 0.25f;  // the damping low-pass: 0.75 new + 0.25 previous
  static constexpr float kNewWeight = 0.75f;

  float state_ = 0.0f;
};

}  // namespace vk::dsp
