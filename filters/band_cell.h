// The band cell of a channel vocoder: the modulator through a resonator, rectified and followed by an
// envelope, which sets the gain of the carrier through an identical resonator. YOX DBV is one cell; YOX
// Vocoder runs a bank of them (band_bank.h) on the same step.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "filters/envelope_follower.h"
#include "filters/resonator.h"

namespace vk::filters {

inline constexpr float kPoleRadius = 0.9950977f;
inline constexpr float kModulatorGain = 100.0f;  // the modulator sample's weight before its resonator

// The envelope coefficient for a time control of `time` (5 x the pin's sample): the envelope closes 99 %
// of a step in time x 0.05 s, 25 ms per volt, and never faster than the floor 0.01 (0.5 ms).
inline float EnvelopeCoefficient(float time, float sample_rate) {
  const float t = time < 0.01f || time != time ? 0.01f : time;  // NaN takes the floor too
  return dsp::FollowerCoefficient(static_cast<double>(t) * sample_rate * 0.05);
}

// One sample of a cell, on any arithmetic of dsp/math/lanes.h: the modulator resonator takes m and the
// carrier resonator cs, each keeping its last two outputs (y1 the newer), and the envelope e follows the
// modulator resonator's rectified output. The cell's result is then e x yc1.
template <class V>
inline void CellStep(V g, V b1, V b2, V& y1, V& y2, V& yc1, V& yc2, V& e, V attack, V decay, V m, V cs) {
  using dsp::Abs;  // with the lane types' own, found where V is declared
  const V y = dsp::Resonate(g, b1, b2, y1, y2, m);
  y2 = y1;
  y1 = y;
  e = dsp::Follow(e, Abs(y), attack, decay);
  const V yc = dsp::Resonate(g, b1, b2, yc1, yc2, cs);
  yc2 = yc1;
  yc1 = yc;
}

// A single cell with its state in floats, stepped in double precision: each new value is formed in double
// and stored as a float.
class BandCell {
 public:
  void Reset() { y1_ = y2_ = yc1_ = yc2_ = e_ = 0.0f; }
  void SetFrequency(float phi) { k_ = dsp::ResonatorFor(phi, kPoleRadius); }
  void SetAttack(float k) { attack_ = k; }
  void SetDecay(float k) { decay_ = k; }

  // The cell's result for carrier sample cs and modulator input m.
  double Step(float cs, float m) {
    double y1 = y1_, y2 = y2_, yc1 = yc1_, yc2 = yc2_, e = e_;
    CellStep<double>(k_.g, k_.b1, k_.b2, y1, y2, yc1, yc2, e, attack_, decay_, m, cs);
    y1_ = static_cast<float>(y1);
    y2_ = static_cast<float>(y2);
    yc1_ = static_cast<float>(yc1);
    yc2_ = static_cast<float>(yc2);
    e_ = static_cast<float>(e);
    return static_cast<double>(e_) * yc1_;
  }

  // Whether the carrier resonator has rung down below `floor`; it is then set to exact zero.
  bool SettleCarrier(float floor) { return Settle(floor, {&yc1_, &yc2_}); }
  // Whether the modulator resonator and the envelope are below `floor`; they are then set to zero.
  bool SettleModulator(float floor) { return Settle(floor, {&y1_, &y2_, &e_}); }
  const dsp::ResonatorCoefficients& Coefficients() const { return k_; }

 private:
  static bool Settle(float floor, std::initializer_list<float*> state) {
    for (const float* x : state)
      if (!(std::fabs(*x) < floor)) return false;
    for (float* x : state) *x = 0.0f;
    return true;
  }

  dsp::ResonatorCoefficients k_;
  float y1_ = 0.0f, y2_ = 0.0f;    // modulator resonator: previous output and the one before
  float yc1_ = 0.0f, yc2_ = 0.0f;  // carrier resonator
  float e_ = 0.0f;
  float attack_ = 0.0f, decay_ = 0.0f;
};

}  // namespace vk::filters
