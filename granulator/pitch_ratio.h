// "Pitch" (1 V per octave, 5 V = no change) to a playback ratio: 64 table steps per octave, linear in
// between, held at 2^-5 to 2^5 (slightly beyond, since the fraction is not held).
#pragma once

#include <array>
#include <cstdint>

#include "dsp/math/exp2.h"

namespace vk::gran {

class PitchRatio {
 public:
  static constexpr int32_t kSteps = 640;  // ten octaves of 64 steps

  void Init() {
    for (int32_t k = 0; k <= kSteps + 1; ++k) table_[static_cast<size_t>(k)] = dsp::Exp2(k / 64.0 - 5.0);
    last_pitch_ = 0.5f;
    ratio_ = 1.0;
  }

  // The ratio of a "Pitch" sample (0.5 is 5 V), recomputed only when the sample differs from the last.
  double Of(float pitch) {
    if (pitch != last_pitch_) {
      last_pitch_ = pitch;
      ratio_ = Lookup(pitch);
    }
    return ratio_;
  }

  // R[n] + (R[n + 1] - R[n]) * f for x = 640 * pitch = n + f, n truncated toward zero and held at 0 to
  // 640, f kept. NaN reads as 0 V; beyond +-2^31 (and at infinity) the fraction of x is 0.
  double Lookup(float pitch) const {
    double x = 640.0 * static_cast<double>(pitch);
    if (x != x) x = 0.0;
    double whole = x > 0.0 ? kSteps : 0.0;
    double fraction = 0.0;
    if (x > -2147483648.0 && x < 2147483648.0) {
      whole = static_cast<double>(static_cast<int32_t>(x));
      fraction = x - whole;
    }
    const auto n = static_cast<size_t>(whole < 0.0 ? 0.0 : (whole > kSteps ? kSteps : whole));
    return table_[n] + (table_[n + 1] - table_[n]) * fraction;
  }

 private:
  std::array<double, kSteps + 2> table_{};
  float last_pitch_ = 0.5f;  // the sample that gives ratio_ (5 V: 1.0)
  double ratio_ = 1.0;
};

}  // namespace vk::gran
