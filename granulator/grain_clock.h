// The grain clock: a phase that climbs by its increment every sample. A grain starts at the sample where
// the phase has reached one period (the sample rate) past the phase offset; the period is then taken off.
// With no variation an increment of 100 / "Grain Rate (ms)" gives one grain every rate x 10 ms.
#pragma once

#include <cstdint>

namespace vk::gran {

class GrainClock {
 public:
  // A drawn rate below 1 % is taken as 1 %: the interval is at most 100 times the set one, so a
  // draw can never stop the clock for good (only the next grain draws again).
  static constexpr float kMinRatePercent = 1.0f;

  void Init(float sample_rate) {
    period_ = sample_rate;
    clock_ = sample_rate;  // the first sample processed starts a grain
    increment_ = 1.0f;
    rate_percent_ = 1.0f;
    last_rate_ = 0.0f;
    phase_offset_ = 0.0f;
  }

  bool Due() const { return phase_offset_ + period_ <= clock_; }

  // A "Grain Rate (ms)" sample: a new increment when it differs from the last one.
  void FollowRate(float rate) {
    if (rate != last_rate_) {
      increment_ = Increment(rate);
      last_rate_ = rate;
    }
  }

  // A grain starts: the period is taken off, then the new phase offset (clock units) and rate percent
  // (100 = the set rate) take effect.
  void Restart(float phase_offset, float rate_percent, float rate) {
    clock_ -= period_;
    phase_offset_ = phase_offset;
    rate_percent_ = rate_percent >= kMinRatePercent ? rate_percent : kMinRatePercent;
    increment_ = Increment(rate);
    Hold();
  }

  // The rate percent over "Grain Rate (ms)", held within +-one period a sample (a grain every sample at
  // the most). A rate of 0 of either sign gives the largest increment; a rate that is not a number
  // holds the clock.
  float Increment(float rate) const {
    if (rate == 0.0f) return period_;
    const float increment = rate_percent_ / rate;
    if (increment != increment) return 0.0f;
    return increment > period_ ? period_ : (increment < -period_ ? -period_ : increment);
  }

  void Advance() { clock_ += increment_; }

  // A clock running backwards (a negative rate) stops one period below the phase offset, so that it
  // never drifts to where adding the increment no longer moves it.
  void Hold() {
    const float floor = phase_offset_ - period_;
    if (clock_ < floor) clock_ = floor;
  }

  // The clock since the phase offset: the grain's envelope position in clock units.
  float SinceOffset() const { return clock_ - phase_offset_; }

  float Clock() const { return clock_; }
  void SetClock(float clock) { clock_ = clock; }
  float ClockIncrement() const { return increment_; }
  float PhaseOffset() const { return phase_offset_; }
  float Threshold() const { return phase_offset_ + period_; }

 private:
  float clock_ = 44100.0f;
  float period_ = 44100.0f;
  float increment_ = 1.0f;
  float rate_percent_ = 1.0f;
  float last_rate_ = 0.0f;
  float phase_offset_ = 0.0f;
};

}  // namespace vk::gran
