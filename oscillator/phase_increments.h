// The 1 V/octave phase increment of every pitch index at one sample rate. Each instance keeps its own, so
// instances at different sample rates each play at their own rate's pitch, and nothing another instance
// reads is ever rewritten.
#pragma once

#include <array>
#include <cstdint>

#include "oscillator/float_index.h"
#include "oscillator/table_layout.h"

namespace vk::osc {

class PhaseIncrements {
 public:
  // FloorRound(pitch_hz / sample_rate * 2^31), reduced modulo 2^31 where a pitch lies above the sample
  // rate (below about 14 kHz at the top pitch): the phase sequence is the same, and nothing overflows.
  void Build(const float* pitch_hz, float sample_rate) {
    for (int32_t n = 0; n < kPitchSteps; ++n) {
      const float step = pitch_hz[n] / sample_rate * kPhaseCycle;
      increments_[static_cast<size_t>(n)] =
          static_cast<int32_t>(static_cast<uint32_t>(PhaseStep(step)) & kPhaseMask);
    }
  }

  const int32_t* Data() const { return increments_.data(); }

 private:
  std::array<int32_t, kPitchSteps> increments_{};
};

}  // namespace vk::osc
