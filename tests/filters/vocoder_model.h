// A model of the vocoder's bank, evaluated in double precision: the coefficients are the module's
// 32-bit floats, the resonators, envelopes and sums are doubles. Band j of B keeps its state in slot
// B - j of 128, so a change of the band count finds the states the slots hold.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vk::test {

class VocoderModel {
 public:
  static constexpr float kR = 0.9950977f;

  explicit VocoderModel(double rate) : rate_(rate) {}

  // B bands at phi0, phi0 + delta, ... (the offset summed in float), each held within [0, 1].
  void Tune(float phi0, float delta, int32_t bands) {
    bands_ = bands;
    float offset = 0.0f;
    for (int32_t j = 0; j < bands; ++j) {
      const float phi = std::clamp(phi0 + offset, 0.0f, 1.0f);
      const float theta = phi * 3.14159f;
      const auto c = static_cast<float>(std::cos(static_cast<double>(theta)));
      Slot& s = slots_[static_cast<size_t>(bands - j)];
      s.g = (1.0f - kR) * std::sqrt(1.0f + kR * (2.0f + c * c * (kR - 4.0f)));
      s.b1 = 2.0f * c * kR;
      s.b2 = -(kR * kR);
      offset += delta;
    }
  }
  // The envelope coefficients for "Attack" and "Decay" samples (1.0 = 10 V).
  void SetTimes(float attack, float decay) {
    ka_ = Coefficient(5.0f * attack);
    kd_ = Coefficient(5.0f * decay);
  }
  double Coefficient(float time) const {
    const double t = time < 0.01f ? 0.01 : time;
    return std::pow(0.01, 1.0 / (t * rate_ * 0.05));
  }

  // One output sample for carrier cs and modulator input m (100 x "Peak RMS" x "Modulator").
  double Step(double cs, double m) {
    double sum = 0.0;
    for (int32_t slot = bands_; slot >= 1; --slot) {
      Slot& s = slots_[static_cast<size_t>(slot)];
      const double y = s.b2 * s.y2 + s.b1 * s.y1 + s.g * m;
      s.y2 = s.y1;
      s.y1 = y;
      const double v = std::fabs(y);
      s.e = v + (s.e - v) * (v > s.e ? ka_ : kd_);
      const double yc = s.b2 * s.c2 + s.b1 * s.c1 + s.g * cs;
      s.c2 = s.c1;
      s.c1 = yc;
      sum += s.e * yc;
    }
    return sum / bands_ * 15.0;
  }

 private:
  struct Slot {
    double g = 0, b1 = 0, b2 = 0, y1 = 0, y2 = 0, e = 0, c1 = 0, c2 = 0;
  };
  double rate_;
  int32_t bands_ = 1;
  double ka_ = 0, kd_ = 0;
  std::array<Slot, 128> slots_{};
};

}  // namespace vk::test
