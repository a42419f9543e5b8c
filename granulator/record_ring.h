// The recording buffer: a ring of a power-of-two size with one guard sample past its end that mirrors
// sample 0, so that an interpolated read at the last index needs no wrap.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "dsp/signal/signal_limits.h"

namespace vk::gran {

class RecordRing {
 public:
  static constexpr double kMaxSeconds = 10.0;

  RecordRing() = default;
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // The ring size for "Max Buffer (ms)" at `rate`: n = rate * ms / 1000 truncated, at least 1 (NaN
  // reads as 0 ms), at most ten seconds (rate truncated, times 10); the smallest power of two above n.
  static int32_t SizeFor(float ms, float rate) {
    double n = std::trunc(static_cast<double>(rate) * static_cast<double>(ms) * 0.001);
    if (!(n >= 1.0)) n = 1.0;
    if (static_cast<double>(rate) * kMaxSeconds < n) n = std::trunc(static_cast<double>(rate)) * kMaxSeconds;
    int32_t size = 2;
    while (size <= n) size *= 2;
    return size;
  }

  // Sizes the ring for `ms` at `rate`, allocating only when the size changes, clears it and takes the
  // write index modulo the size. When the allocation fails the old ring stays (cleared). [open or a
  // parameter change; never in a process routine]
  void Allocate(float ms, float rate) {
    const int32_t size = SizeFor(ms, rate);
    if (size != size_) {
      std::unique_ptr<float[]> data(new (std::nothrow) float[static_cast<size_t>(size) + 1]);
      if (data != nullptr) {
        heap_ = std::move(data);
        data_ = heap_.get();
        size_ = size;
        mask_ = size - 1;
      }
    }
    std::fill(data_, data_ + size_ + 1, 0.0f);
    write_ = write_ & mask_;
  }

  float* Data() { return data_; }
  const float* Data() const { return data_; }
  int32_t Size() const { return size_; }
  int32_t Mask() const { return mask_; }
  int32_t WriteIndex() const { return write_; }
  void SetWriteIndex(int32_t index) { write_ = index & mask_; }

  // Copies `n` input samples within dsp::SafeSignal's bounds (NaN and denormals as 0, beyond +-100 kV as
  // +-100 kV), four at a time where SSE2 is there.
  static void CopyBounded(const float* in, float* out, int32_t n) {
    int32_t i = 0;
#if defined(VK_HAVE_SSE2)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, dsp::SafeSignal4(_mm_loadu_ps(in + i)));
#endif
    for (; i < n; ++i) out[i] = dsp::SafeSignal(in[i]);
  }

  void Write(float x) {
    data_[write_] = x;
    if (write_ == 0) data_[size_] = x;
    write_ = (write_ + 1) & mask_;
  }

  // The sample at a fixed-point `position` (32 fraction bits), linear between its two neighbours.
  float Read(uint64_t position) const { return ReadAt(data_, mask_, position); }

  // The same read on a ring's data and mask, for block routines that keep them in locals. The index is
  // taken modulo the size; the fraction is the position's top 24 fraction bits, exact as a float.
  static float ReadAt(const float* data, int32_t mask, uint64_t position) {
    const float* p = data + (static_cast<int32_t>(position >> 32) & mask);
    const float f = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(position) >> 8)) * 0x1p-24f;
    return p[0] + (p[1] - p[0]) * f;
  }

 private:
  std::unique_ptr<float[]> heap_;
  std::array<float, 3> fallback_{};  // a ring of 2 and its guard, until an allocation succeeds
  float* data_ = fallback_.data();
  int32_t size_ = 2;
  int32_t mask_ = 1;
  int32_t write_ = 0;
};

}  // namespace vk::gran
