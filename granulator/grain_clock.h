// The grain clock: a phase that climbs by its increment every sample. A grain starts at the sample where
// the phase has reached one period (the sample rate) past the phase offset; the period is then taken off.
// With no variation an increment of 100 / "Grain Rate (ms)" gives one grain every rate x 10 ms.
//
// The phase is kept as origin + n x increment, n samples since the origin, and rebased whenever the
// increment changes, a grain starts or n reaches kRebase: one rounding instead of n, and the same value
// however many samples are taken at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/math/lanes.h"

namespace vk::gran {

class GrainClock {
 public:
  // A drawn rate below 1 % is taken as 1 %: the interval is at most 100 times the set one, so a
  // draw can never stop the clock for good (only the next grain draws again).
  static constexpr float kMinRatePercent = 1.0f;
  static constexpr int32_t kRebase = 1 << 22;  // n stays exact as a float

  void Init(float sample_rate) {
    period_ = sample_rate;
    origin_ = sample_rate;  // the first sample processed starts a grain
    count_ = 0;
    increment_ = 1.0f;
    rate_percent_ = 1.0f;
    last_rate_ = 0.0f;
    phase_offset_ = 0.0f;
  }

  float Clock() const { return origin_ + static_cast<float>(count_) * increment_; }
  bool Due() const { return Threshold() <= Clock(); }

  // A "Grain Rate (ms)" sample: a new increment when it differs from the last one.
  void FollowRate(float rate) {
    if (rate != last_rate_) {
      SetIncrement(Increment(rate));
      last_rate_ = rate;
    }
  }

  // A grain starts: the period is taken off, then the new phase offset (clock units) and rate percent
  // (100 = the set rate) take effect.
  void Restart(float phase_offset, float rate_percent, float rate) {
    origin_ = Clock() - period_;
    count_ = 0;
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

  // Moves on by `samples` (at most SamplesToRebase()).
  void Advance(int32_t samples = 1) {
    count_ += samples;
    if (count_ >= kRebase) Rebase(Clock());
  }
  int32_t SamplesToRebase() const { return kRebase - count_; }

  // A clock running backwards (a negative rate) stops one period below the phase offset, so that it
  // never drifts to where adding the increment no longer moves it.
  void Hold() {
    const float floor = phase_offset_ - period_;
    if (Clock() < floor) Rebase(floor);
  }

  // Of the next `limit` samples (the first one's start settled), how many pass before one where the
  // clock is due: the t >= 1 where Clock() after t more samples first reaches the threshold, or `limit`.
  // The same float expression as Clock() decides, so it agrees with taking one sample at a time.
  int32_t SamplesUntilDue(int32_t limit) const {
    const float threshold = Threshold();
    auto due_after = [&](int32_t t) {
      return threshold <= origin_ + static_cast<float>(count_ + t) * increment_;
    };
    if (limit <= 1 || !(increment_ > 0.0f) || !due_after(limit - 1)) return limit;
    const double estimate = std::ceil((static_cast<double>(threshold) - origin_) / increment_) - count_;
    int32_t t = estimate < 1.0 ? 1 : (estimate > limit - 1 ? limit - 1 : static_cast<int32_t>(estimate));
    while (t > 1 && due_after(t - 1)) --t;
    while (!due_after(t)) ++t;
    return t;
  }

  // Follows a streaming rate through a run, as one sample at a time would: the first sample's rate has
  // been followed and its grain start settled. For each sample t, clocks[t] = Clock(), then Advance and
  // Hold, then the next sample's rate (rate[t + 1]) is followed; the run stops before a sample at which
  // the clock is due, or after `limit` samples. Answers the samples taken (clocks holds `limit`). The
  // increments of the rates ahead are worked out four at a time, kWindow at once, and four samples are
  // taken at once where that gives the same sums in the same order as one at a time.
  int32_t Run(const float* rate, int32_t limit, float* clocks) {
    float origin = origin_;
    int32_t count = count_;
    float increment = increment_;
    const float threshold = Threshold();
    const float floor = phase_offset_ - period_;
    float clock = origin + static_cast<float>(count) * increment;
    // increments[4 + k] is sample t + k's and increments[3] the one followed before the window: a rate
    // that does not change gives the increment it gave before (the rate percent changes only at a grain
    // start), so an increment that differs from the one before it is where FollowRate takes a new one.
    alignas(16) float increments[kWindow + 4];
    // Advance and Hold after a sample; `clock` is Clock() throughout (a rebased clock is its origin: the
    // origin plus 0 x the increment, which only a zero's sign could tell apart).
    const auto advance = [&] {
      clock = origin + static_cast<float>(++count) * increment;
      if (count >= kRebase) {
        origin = clock;
        count = 0;
      }
      if (clock < floor) {
        origin = floor;
        count = 0;
        clock = floor;
      }
    };
    // Sample t: its increment followed, its start checked (false: the clock is due), played, advanced.
    const auto step = [&](int32_t t, float next) {
      if (next != increment) {
        // A new increment rebases the clock; one sample on it is the clock plus the increment.
        increment = next;
        origin = clock;
        count = 0;
        if (threshold <= clock) return false;
        clocks[t] = clock;
        count = 1;
        clock = origin + increment;
        if (clock < floor) {
          origin = floor;
          count = 0;
          clock = floor;
        }
        return true;
      }
      if (threshold <= clock) return false;
      clocks[t] = clock;
      advance();
      return true;
    };
    clocks[0] = clock;
    advance();
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
    int32_t t = 1;
    for (; t < limit;) {
      const int32_t window = std::min(kWindow, limit - t);
      increments[3] = increment;
      Increments(rate + t, window, increments + 4);
      int32_t k = 0;
      bool due = false;
      for (; k < window && !due;) {
        if (k + 4 <= window) {
          // Four samples at once where the increments are at least 0, so that the clock rises through
          // them (no hold) and the last one's clock tells whether a grain starts among them; and where
          // the increment changes at every one (each clock is the one before plus its increment) or at
          // none with no rebase due (origin + n x increment).
          const float* next = increments + 4 + k;
          const __m128 four = _mm_load_ps(next);
          const int changes = _mm_movemask_ps(_mm_cmpneq_ps(four, _mm_loadu_ps(next - 1)));
          float* c = clocks + t + k;
          if (_mm_movemask_ps(four) == 0) {
            if (changes == 0xf) {
              const float c1 = clock + next[0];
              const float c2 = c1 + next[1];
              const float c3 = c2 + next[2];
              if (!(threshold <= c3)) {
                c[0] = clock;
                c[1] = c1;
                c[2] = c2;
                c[3] = c3;
                increment = next[3];
                origin = c3;
                count = 1;
                clock = c3 + increment;
                k += 4;
                continue;
              }
            } else if (changes == 0 && count < kRebase - 4) {
              const __m128 n = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(count), steps));
              const __m128 ahead = _mm_add_ps(_mm_set1_ps(origin), _mm_mul_ps(n, _mm_set1_ps(increment)));
              if (!(threshold <= _mm_cvtss_f32(_mm_shuffle_ps(ahead, ahead, 3)))) {
                _mm_storeu_ps(c, ahead);
                count += 4;
                clock = origin + static_cast<float>(count) * increment;
                k += 4;
                continue;
              }
            }
          }
          // A grain start, a hold, a rebase or a mixed four: one sample at a time.
          for (const int32_t end = k + 4; k < end; ++k) {
            if (!step(t + k, increments[4 + k])) {
              due = true;
              break;
            }
          }
          continue;
        }
        if (!step(t + k, increments[4 + k])) break;
        ++k;
      }
      t += k;
      if (k < window) {
        last_rate_ = rate[t];
        break;
      }
      last_rate_ = rate[t - 1];
    }
    origin_ = origin;
    count_ = count;
    increment_ = increment;
    return t;
  }

  // The clock since the phase offset: the grain's envelope position in clock units.
  float SinceOffset() const { return Clock() - phase_offset_; }

  float Origin() const { return origin_; }
  int32_t Count() const { return count_; }
  float ClockIncrement() const { return increment_; }
  float PhaseOffset() const { return phase_offset_; }
  float Threshold() const { return phase_offset_ + period_; }

 private:
  static constexpr int32_t kWindow = 32;  // rates whose increments are worked out at once

  // Increment(rate[k]) for k < n (at most kWindow) into `increments`: NaN gives 0, 0 one period.
  void Increments(const float* rate, int32_t n, float* increments) const {
    using dsp::F32x4;
    const F32x4 period = period_;
    const F32x4 percent = rate_percent_;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m128 r = _mm_loadu_ps(rate + k);
      const __m128 q = _mm_div_ps(percent.v, r);
      const F32x4 number = _mm_and_ps(q, _mm_cmpord_ps(q, q));
      const F32x4 held = MaxOr(MinOf(number, period), -period);
      const __m128 zero = _mm_cmpeq_ps(r, _mm_setzero_ps());
      _mm_storeu_ps(increments + k, _mm_or_ps(_mm_and_ps(zero, period.v), _mm_andnot_ps(zero, held.v)));
    }
    for (; k < n; ++k) increments[k] = Increment(rate[k]);
  }

  void Rebase(float origin) {
    origin_ = origin;
    count_ = 0;
  }
  void SetIncrement(float increment) {
    if (increment == increment_) return;
    Rebase(Clock());
    increment_ = increment;
  }

  float origin_ = 44100.0f;
  int32_t count_ = 0;
  float period_ = 44100.0f;
  float increment_ = 1.0f;
  float rate_percent_ = 1.0f;
  float last_rate_ = 0.0f;
  float phase_offset_ = 0.0f;
};

}  // namespace vk::gran
