// Waveform 12: the white noise through a two-pole band-pass (the constant-skirt-gain form, peak gain Q)
// centred on the pitch, its bandwidth in octaves set by "Pulse Width" once per block.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "oscillator/pitch.h"
#include "oscillator/white_noise.h"

namespace vk::osc {

class NoiseBandPass {
 public:
  // The history is cleared at open only; a selection keeps it.
  void Init() {
    x1_ = x2_ = y1_ = y2_ = 0.0f;
    Restart();
  }
  void Restart() { last_pitch_ = std::numeric_limits<float>::quiet_NaN(); }

  // width: the block's first "Pulse Width" sample; a NaN or infinite one counts as 0.
  void Render(const PitchScale& scale, const float* pitch, float width, WhiteNoise& noise, float* out,
              float* phase_out, int32_t frames) {
    const float bandwidth = (std::isfinite(width) ? std::fabs(width) : 0.0f) + 0.005f;  // octaves
    const float gain = bandwidth + 0.3f;
    uint32_t seed = noise.Seed();
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    while (frames--) {
      const float x = *pitch++;
      if (x != last_pitch_ || bandwidth != last_bandwidth_) {
        last_pitch_ = x;
        last_bandwidth_ = bandwidth;
        Design(IncrementHertzPitch(scale, x), scale.sample_rate, bandwidth);
      }
      const float w = WhiteNoise::Step(seed);
      const float y0 = b0_ * w + b1_ * x1 + b2_ * x2 - a1_ * y1 - a2_ * y2;
      y2 = y1;
      y1 = y0;
      x2 = x1;
      x1 = w;
      *out++ = gain * y0;
      *phase_out++ = 0.0f;
    }
    noise.Seed() = seed;
    x1_ = x1, x2_ = x2, y1_ = y1, y2_ = y2;
  }

 private:
  // Where the formula has no stable filter (a centre of 0 Hz, where sin w = 0; or a centre so close to a
  // multiple of half the sample rate that alpha overflows or the poles reach the unit circle in single
  // precision) the band-pass passes nothing, its limit there, and the history stays valid.
  void Design(float hz, float sample_rate, float bandwidth) {
    const auto w = static_cast<float>(6.2831855f * hz / sample_rate);
    const float s = std::sin(w);
    const auto alpha = static_cast<float>(s * std::sinh(0.34657359027997264 * bandwidth * w / s));
    const float a0 = 1.0f + alpha;
    const float a1 = -2.0f * std::cos(w) / a0;
    const float a2 = (1.0f - alpha) / a0;
    const bool stable = s != 0.0f && alpha > 0.0f && alpha < std::numeric_limits<float>::infinity() &&
                        a2 < 1.0f && std::fabs(a1) < 1.0f + a2;
    if (!stable) {
      b0_ = b1_ = b2_ = a1_ = a2_ = 0.0f;
      return;
    }
    b0_ = 0.5f * s / a0;
    b1_ = 0.0f;
    b2_ = -0.5f * s / a0;
    a1_ = a1;
    a2_ = a2;
  }

  float b0_ = 0.0f, b1_ = 0.0f, b2_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f;
  float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
  float last_pitch_ = 0.0f;
  float last_bandwidth_ = 0.0f;
};

}  // namespace vk::osc
