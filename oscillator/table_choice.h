// The table the table waveforms read at each pitch index, at one sample rate: the pitch tables' own
// table where its highest harmonic stays at or below half the sample rate for every frequency the index
// serves, otherwise the first table above it whose harmonics do. The pitch tables name the note at or
// below the pitch (and FastLog2, below the true logarithm, up to a semitone lower still), whose highest
// harmonic reaches 22050 Hz at that note: played up to two semitones higher it passes half of 44.1 kHz
// and folds back (a 2637 Hz note read table 98, whose ninth harmonic, 23.7 kHz, sounded at 20.4 kHz).
// Each instance keeps its own, like its phase increments.
#pragma once

#include <array>
#include <cstdint>

#include "oscillator/table_layout.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

class TableChoice {
 public:
  void Build(const WavetableSet& set, float sample_rate) {
    const double half_rate = 0.5 * sample_rate;
    for (int32_t n = 0; n < kPitchSteps; ++n) {
      const auto k = static_cast<size_t>(n);
      // 1 V/octave interpolates the increment up to the next index's; 1 V/kHz index n serves up to
      // (n + 1) / 32768 x 10 kHz.
      const int32_t next = n + 1 < kPitchSteps ? n + 1 : n;
      octave_[k] = Safe(set.octave_table_offset[k], set.pitch_hz[static_cast<size_t>(next)], half_rate);
      khz_[k] = Safe(set.khz_table_offset[k], (n + 1) * (10000.0 / kPitchSteps), half_rate);
    }
  }

  const int32_t* Octave() const { return octave_.data(); }
  const int32_t* KiloHertz() const { return khz_.data(); }

 private:
  static int32_t Safe(int32_t offset, double top_hz, double half_rate) {
    int32_t t = offset / kCycleLength;
    while (t < kTableCount - 1 && kHarmonicCount[static_cast<size_t>(t)] * top_hz > half_rate) ++t;
    return t * kCycleLength;
  }

  std::array<int32_t, kPitchSteps> octave_{};
  std::array<int32_t, kPitchSteps> khz_{};
};

}  // namespace vk::osc
