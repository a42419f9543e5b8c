// A model of the granulator, sample by sample: a float clock, a double read position truncated toward
// zero, the envelope looked up in its table. Variations are not modelled
// (the tests that use it keep them at 0), nor the bounds for inputs far outside their ranges.
//
// The clock is summed as the module sums it: origin + n x increment since the last grain start or
// change of increment, one rounding in place of n (a running float sum would put some grain starts a
// sample apart).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "granulator/envelope_tables.h"

namespace vk::test {

struct ModelSettings {
  float max_buffer_ms = 500.0f;
  bool variable = false;
  int32_t gliss = 1;
  int32_t envelope = 1;
  float sample_rate = 44100.0f;
};

class GrainModel {
 public:
  GrainModel(const ModelSettings& s, const gran::EnvelopeTables& tables) : s_(s), tables_(tables) {
    sr_ = s.sample_rate;
    int64_t n = static_cast<int64_t>(sr_ * s.max_buffer_ms * 0.001);
    if (n < 1) n = 1;
    if (sr_ * 10 < n) n = static_cast<int64_t>(sr_) * 10;
    size_ = 1;
    while (size_ <= n) size_ *= 2;
    mask_ = size_ - 1;
    buffer_.assign(static_cast<size_t>(size_), 0.0f);
    for (int k = 0; k < 642; ++k) ratio_table_[k] = std::exp2(k / 64.0 - 5.0);
    origin_ = period_ = sr_;
  }

  // One sample; inputs as samples (1.0 = 10 V).
  float Step(float input, float pitch, float size, float rate, float phase, float* latency) {
    buffer_[static_cast<size_t>(write_)] = input;
    write_ = (write_ + 1) & mask_;
    if (pitch != last_pitch_) {
      last_pitch_ = pitch;
      const double x = 640.0 * pitch;
      int n = static_cast<int>(x);
      const double f = x - n;
      n = n < 0 ? 0 : (n > 640 ? 640 : n);
      ratio_ = ratio_table_[n] + (ratio_table_[n + 1] - ratio_table_[n]) * f;
    }
    if (phase_offset_ + period_ <= Clock()) Start(size, rate, phase);
    float out = 0.0f;
    if (remaining_-- > 0) out = Read((Clock() - phase_offset_) * envelope_step_);
    *latency = latency_ms_;
    if (rate != last_rate_) {
      const float increment = std::fmin(rate_percent_ / rate, sr_);
      if (increment != increment_) origin_ = Clock(), n_ = 0, increment_ = increment;
      last_rate_ = rate;
    }
    ++n_;
    return out;
  }

 private:
  float Clock() const { return origin_ + static_cast<float>(n_) * increment_; }

  void Start(float size, float rate, float phase) {
    origin_ = Clock() - period_;
    n_ = 0;
    phase_offset_ = phase * (sr_ * 0.5f);
    rate_percent_ = 100.0f;
    increment_ = std::fmin(rate_percent_ / rate, sr_);
    const float length = size * (sr_ * 0.01f);
    envelope_step_ = 1024.0f / (length * increment_);
    grain_ratio_ = ratio_;
    remaining_ = static_cast<int>(length);
    const int back = static_cast<int>(length * ratio_ * (s_.variable ? s_.gliss : 1));
    position_ = (write_ - back) & mask_;
    latency_ms_ = back / sr_ * 100.0f;
  }

  float Read(float x) {
    float e = 1.0f;
    if (const float* t = tables_.Shape(s_.envelope)) {
      x = std::fmax(x, 0.0f);
      const int k = static_cast<int>(x);
      const float f = x - k;
      const int j = k & 1023;
      e = t[j] + f * (t[j + 1] - t[j]);
    }
    const double pos = position_;
    position_ += s_.variable ? ratio_ : grain_ratio_;
    const auto k = static_cast<int64_t>(pos);
    const double f = pos - static_cast<double>(k);
    const int64_t j = k & mask_;
    const float a = buffer_[static_cast<size_t>(j)], b = buffer_[static_cast<size_t>((j + 1) & mask_)];
    return static_cast<float>((a + (b - a) * f) * e);
  }

  ModelSettings s_;
  const gran::EnvelopeTables& tables_;
  float sr_, origin_, period_, increment_ = 1.0f, rate_percent_ = 1.0f, last_rate_ = 0.0f,
                               phase_offset_ = 0.0f;
  float last_pitch_ = 0.5f, envelope_step_ = 0.0f, latency_ms_ = 0.0f;
  double ratio_ = 1.0, grain_ratio_ = 1.0, position_ = 0.0, ratio_table_[642];
  int64_t size_, mask_, write_ = 0;
  int remaining_ = 0, n_ = 0;
  std::vector<float> buffer_;
};

}  // namespace vk::test
