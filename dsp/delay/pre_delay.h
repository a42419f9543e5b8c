// A pre-delay: a ring of fixed capacity on storage its owner hands it, whose length may change at any
// time.
#pragma once

#include <cstdint>

#include "dsp/math/clamp.h"

namespace vk::dsp {

// A delay of `length` samples (one sample for lengths 0 and 1); the length is held within 0..capacity.
class PreDelay {
 public:
  // What the index does when it passes a shorter new length: kRestart goes back to index 0, kRemainder
  // continues at the remainder of its next index by the new length.
  enum class Wrap { kRestart, kRemainder };

  void Init(float* ring, int32_t capacity, Wrap wrap) {
    ring_ = ring;
    capacity_ = capacity;
    wrap_ = wrap;
    index_ = 0;
    for (int32_t i = 0; i < capacity_; ++i) ring_[i] = 0.0f;
  }
  void SetLength(int32_t length) { length_ = Clamp(length, int32_t{0}, capacity_); }
  int32_t length() const { return length_; }

  // Block processing: the steps before the index wraps (1 while the index is at or past a shorter new
  // length, or the length is 0 or 1), the ring at the index, and the advance by steps <= Remaining().
  int32_t Remaining() const { return length_ <= 1 || index_ >= length_ ? 1 : length_ - index_; }
  float* Cursor() const { return ring_ + index_; }
  void Advance(int32_t steps) { index_ = index_ + steps >= length_ ? 0 : index_ + steps; }

  float Step(float x) {
    if (capacity_ == 0) return x;
    const float d = ring_[index_];
    ring_[index_] = x;
    int32_t next = index_ + 1;
    if (wrap_ == Wrap::kRemainder && length_ > 0) next %= length_;
    index_ = next >= length_ ? 0 : next;
    return d;
  }

 private:
  float* ring_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  int32_t index_ = 0;
  Wrap wrap_ = Wrap::kRestart;
};

}  // namespace vk::dsp
