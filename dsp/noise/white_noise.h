// White noise from a 32-bit linear congruential generator, samples in (-0.5, 0.5].
#pragma once

#include <cstdint>

namespace vk::dsp {

class WhiteNoise {
 public:
  static constexpr uint32_t kSeed = 22222;

  void Init() { seed_ = kSeed; }

  float Next() { return Step(seed_); }

  void Render(float* out, int32_t frames) {
    uint32_t seed = seed_;
    while (frames--) *out++ = Step(seed);
    seed_ = seed;
  }

  static float Step(uint32_t& seed) {
    seed = seed * 196314165u + 907633515u;
    return 0.5f - static_cast<float>(seed >> 16) * (1.0f / 65536.0f);
  }

  uint32_t& Seed() { return seed_; }

 private:
  uint32_t seed_ = kSeed;
};

}  // namespace vk::dsp
