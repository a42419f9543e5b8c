// An LFO that reads a 360-entry table, one entry per degree, by its phase in degrees.
#pragma once

#include <array>
#include <cmath>

namespace vk::dsp {

inline constexpr int kLfoTableSize = 360;
using LfoTable = std::array<float, kLfoTableSize>;

class TableLfo {
 public:
  void Init(const LfoTable* table) {
    table_ = table;
    phase_ = 0.0f;
    increment_ = 0.0f;
  }
  void Reset() { phase_ = 0.0f; }

  // rate in hertz (at least 0); the step is 360 / (sample_rate / rate) degrees per sample.
  void SetRate(double rate, float sample_rate) {
    increment_ = static_cast<float>(360.0 / (static_cast<double>(sample_rate) / rate));
  }
  float increment() const { return increment_; }
  float phase() const { return phase_; }
  // For a block routine that advances the phase itself, as Next does.
  void set_phase(float phase) { phase_ = phase; }

  // As Next, for a step below 360 degrees, which one subtraction wraps: no library call on the way, so
  // a loop round it keeps its values in registers.
  float NextBelowTurn() {
    const float value = (*table_)[static_cast<int>(phase_)];
    phase_ += increment_;
    if (phase_ >= 360.0f) phase_ -= 360.0f;
    return value;
  }

  // The entry at the phase before it advances. One subtraction of 360 wraps every step below 360
  // degrees; a larger step is wrapped by its remainder, so the index always stays in 0..359.
  float Next() {
    const float value = (*table_)[static_cast<int>(phase_)];
    phase_ += increment_;
    if (phase_ >= 360.0f) {
      phase_ -= 360.0f;
      if (phase_ >= 360.0f) phase_ = std::fmod(phase_, 360.0f);
    }
    return value;
  }

 private:
  const LfoTable* table_ = nullptr;
  float phase_ = 0.0f;      // degrees, in [0, 360)
  float increment_ = 0.0f;  // degrees per sample
};

}  // namespace vk::dsp
