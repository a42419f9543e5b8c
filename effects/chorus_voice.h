// One chorus voice: a ring of fixed storage written every sample and read a modulated distance behind.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/math/clamp.h"

namespace vk::fx {

class ChorusVoice {
 public:
  static constexpr int32_t kRingSize = 15000;  // samples of storage; the length decides where indexes wrap

  void Reset() {
    ring_.fill(0.0f);
    write_ = 0;
    read_ = 0;
  }

  // Lengths are held within 1..kRingSize. Indexes are not moved: one at or past a shorter new length
  // wraps to 0 at its next step.
  void SetLength(int32_t length) { length_ = dsp::Clamp(length, int32_t{1}, kRingSize); }
  int32_t length() const { return length_; }

  // Sets the read position `delay` samples behind the write position, modulo the length.
  void SetDelay(int32_t delay) {
    int32_t read = write_ - delay;
    if (read < 0) {
      read += length_;
      if (read < 0) read += length_ * ((length_ - 1 - read) / length_);  // as adding it until read >= 0
    } else if (delay < 0) {
      read %= length_;  // a read ahead of the write position (negative depth) stays inside the ring
    }
    read_ = read;
  }

  // Block processing: the ring, the write position, the samples it can write before it wraps (1 while
  // it is at or past a shorter new length), writing those and moving on past them.
  const float* Ring() const { return ring_.data(); }
  int32_t write() const { return write_; }
  int32_t WriteRemaining() const { return write_ < length_ ? length_ - write_ : 1; }
  void Write(const float* in, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) ring_[write_ + i] = in[i];
  }
  void Advance(int32_t frames) { write_ = write_ + frames >= length_ ? 0 : write_ + frames; }

  // Writes x, then reads: a delay of 0 returns this very sample.
  float Step(float x) {
    ring_[write_++] = x;
    const float y = ring_[read_++];
    if (write_ >= length_) write_ = 0;
    if (read_ >= length_) read_ = 0;
    return y;
  }

 private:
  std::array<float, kRingSize> ring_{};
  int32_t write_ = 0;
  int32_t read_ = 0;
  int32_t length_ = 1;
};

}  // namespace vk::fx
