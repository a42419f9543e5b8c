// A delay ring on storage its owner hands it, walked one step a sample, with the feedback gain of the
// unit built on it (dsp/delay/comb.h, dsp/delay/allpass.h). Block processing asks for the steps before
// the index wraps and the cell at the index, and runs the unit's step on those cells.
#pragma once

#include <cstdint>

namespace vk::dsp {

class FeedbackRing {
 public:
  void Init(float* ring, int32_t length) {
    ring_ = ring;
    length_ = length;
  }
  void Clear() {
    for (int32_t i = 0; i < length_; ++i) ring_[i] = 0.0f;
  }
  void SetFeedback(float feedback) { feedback_ = feedback; }

  int32_t Remaining() const { return length_ - index_; }
  float* Cursor() const { return ring_ + index_; }
  float feedback() const { return feedback_; }
  void Advance(int32_t steps) { index_ = index_ + steps >= length_ ? 0 : index_ + steps; }

 private:
  float* ring_ = nullptr;
  int32_t length_ = 1;
  int32_t index_ = 0;
  float feedback_ = 0.0f;
};

}  // namespace vk::dsp
