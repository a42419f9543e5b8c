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
};

}  // namespace vk::dsp
