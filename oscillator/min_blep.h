// The minimum-phase band-limited unit step (minBLEP) that the minBLEP waveforms add at each jump.
#pragma once

#include <array>
#include <vector>

#include "oscillator/table_layout.h"

namespace vk::osc {

// Element 64 j + q is the step's value j + q / 64 samples after the jump: 0 at the jump, rising between
// samples 2 and 4 (half-way at 3.14), overshooting to 1.214, ringing round 1 and within 1e-5 of it from
// sample 30 on. A low-pass at 0.8 of half the sample rate (a sinc under a Kaiser window of beta 9, 16
// samples each side) made minimum-phase through its real cepstrum, integrated and normalised: flat to
// 14 kHz at 44.1 kHz, -6 dB at 17.64 kHz, below -90 dB from half the sample rate up, so the harmonics
// above it that the sampling folds back are stopped. The ideal step leads it by 2.8865 samples (the area
// between them).
void BuildMinBlep(std::array<float, kBlepLength>& step);

// The windowed sinc the step is made from, before its minimum-phase form: kBlepLength + 1 points from
// 16 samples before the jump to 16 after, the window spanning all of them (symmetric about the centre).
std::vector<double> StepImpulse();

}  // namespace vk::osc
