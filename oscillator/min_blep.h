// The minimum-phase band-limited unit step (minBLEP) that the minBLEP waveforms add at each jump.
#pragma once

#include <array>

#include "oscillator/table_layout.h"

namespace vk::osc {

// Element 64 j + q is the step's value j + q / 64 samples after the jump: 0 at the jump, rising between
// samples 2 and 4, ringing round 1 and settled to 1 by sample 30. A Blackman-windowed sinc over 16 zero
// crossings each side, made minimum-phase through its real cepstrum, integrated and normalised.
void BuildMinBlep(std::array<float, kBlepLength>& step);

}  // namespace vk::osc
