// The reverb's building blocks: a damped feedback comb, a feedback all-pass diffuser and a pre-delay
// ring. Each works on storage its owner hands it; ring reads and comb states are flushed of denormals.
#pragma once

#include <cstdint>

#include "denormals.h"

namespace vk::fx {

// A delay ring on storage its owner hands it, walked one step a sample, with the feedback gain of the
// unit built on it. Block processing asks for the steps before the index wraps and the cell at the index.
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

class Comb : public FeedbackRing {
 public:
  float& state() { return state_; }

  // One step on `cell`, the ring at the current index: returns half of the sample written `length`
  // steps ago and writes x plus the low-passed return.
  static float StepAt(float& cell, float& state, float feedback, float x) {
    const float out = dsp::FlushDenormal(cell);
    state = dsp::FlushDenormal(out * kNewWeight + state * kStateWeight);
    cell = state * feedback + x;
    return out / 2.0f;
  }

 private:
  static constexpr float kStateWeight = 0.25f;  // the damping low-pass: 0.75 new + 0.25 previous
  static constexpr float kNewWeight = 0.75f;

  float state_ = 0.0f;
};

class AllPass : public FeedbackRing {
 public:
  // Returns the sample stored `length` steps ago minus x; stores x plus the fed-back return.
  static float StepAt(float& cell, float feedback, float x) {
    const float b = dsp::FlushDenormal(cell);
    cell = b * feedback + x;
    return b - x;
  }
};

// A delay of `length` samples (one sample for lengths 0 and 1) on storage of a fixed capacity; the
// length may change at any time and is held within 0..capacity.
class PreDelay {
 public:
  // Wrapping: ring 0 of the reverb restarts at index 0 when its index passes a shorter length; ring 1
  // continues at the remainder of its next index by the new length.
  enum class Wrap { kRestart, kRemainder };

  void Init(float* ring, int32_t capacity, Wrap wrap) {
    ring_ = ring;
    capacity_ = capacity;
    wrap_ = wrap;
    index_ = 0;
    for (int32_t i = 0; i < capacity_; ++i) ring_[i] = 0.0f;
  }
  void SetLength(int32_t length) { length_ = length < 0 ? 0 : (length > capacity_ ? capacity_ : length); }
  int32_t length() const { return length_; }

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

}  // namespace vk::fx
