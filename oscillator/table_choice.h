// The table the table waveforms read at each pitch index, at one sample rate: the pitch tables' own
// table where its highest harmonic stays at or below half the sample rate for every frequency the index
// serves, otherwise the first table above it whose harmonics do. The pitch tables name the note at or
// below the pitch (and FastLog2, below the true logarithm, up to a semitone lower still), whose highest
// harmonic reaches 22050 Hz at that note: played up to two semitones higher it passes half of 44.1 kHz
// and folds back (a 2637 Hz note read table 98, whose ninth harmonic, 23.7 kHz, sounded at 20.4 kHz).
// Each instance keeps its own, like its phase increments.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "oscillator/table_layout.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

class TableChoice {
 public:
  void Build(const WavetableSet& set, float sample_rate) {
    // 1 V/octave interpolates the increment up to the next index's frequency; 1 V/kHz index n serves up
    // to (n + 1) / 32768 x 10 kHz.
    Choose(set.octave_table_offset.data(), sample_rate, octave_, [&set](int32_t n) {
      return static_cast<double>(set.pitch_hz[static_cast<size_t>(n + 1 < kPitchSteps ? n + 1 : n)]);
    });
    Choose(set.khz_table_offset.data(), sample_rate, khz_,
           [](int32_t n) { return (n + 1) * (10000.0 / kPitchSteps); });
    khz_fold_pitch_ = FoldPitch(khz_[static_cast<size_t>(kMaxPitchIndex)], sample_rate);
  }

  const int32_t* Octave() const { return octave_.data(); }
  const int32_t* KiloHertz() const { return khz_.data(); }
  // 1 V/kHz past 9.9 V: the largest pitch magnitude (1.0 is 10 kHz) at which the 9.9 V table's highest
  // harmonic stays at or below half the sample rate; above it, only the fundamental fits.
  float KiloHertzFoldPitch() const { return khz_fold_pitch_; }

 private:
  using Offsets = std::array<int32_t, kPitchSteps>;

  // Harmonic counts fall from table to table and the top frequency rises with n, so the lowest table
  // that fits only rises: it is table t over one run of steps, whose end a bisection finds. Every table
  // above it fits too, so a named table at or above it stays.
  template <class TopHz>
  static void Choose(const int32_t* named, float sample_rate, Offsets& chosen, TopHz top_hz) {
    const double half_rate = 0.5 * sample_rate;
    int32_t begin = 0;
    for (int32_t t = 0; t < kTableCount && begin < kPitchSteps; ++t) {
      const double harmonics = kHarmonicCount[static_cast<size_t>(t)];
      int32_t end = kPitchSteps;
      if (t < kTableCount - 1) {  // the first step from `begin` at which table t no longer fits
        int32_t low = begin;
        while (low < end) {
          const int32_t middle = low + (end - low) / 2;
          if (harmonics * top_hz(middle) > half_rate) {
            end = middle;
          } else {
            low = middle + 1;
          }
        }
      }
      for (int32_t n = begin; n < end; ++n)
        chosen[static_cast<size_t>(n)] = std::max(named[n], t * kCycleLength);
      begin = end;
    }
  }

  // The largest float m with harmonics x m x 10 kHz <= half the rate, for the table at `offset`.
  static float FoldPitch(int32_t offset, float sample_rate) {
    const double half_rate = 0.5 * sample_rate;
    const double harmonics = kHarmonicCount[static_cast<size_t>(offset / kCycleLength)];
    const auto fits = [&](float m) { return harmonics * static_cast<double>(m) * 10000.0 <= half_rate; };
    constexpr float kUp = std::numeric_limits<float>::infinity();
    auto m = static_cast<float>(half_rate / (harmonics * 10000.0));
    while (!fits(m)) m = std::nextafter(m, 0.0f);
    while (fits(std::nextafter(m, kUp))) m = std::nextafter(m, kUp);
    return m;
  }

  Offsets octave_{};
  Offsets khz_{};
  float khz_fold_pitch_ = 0.0f;
};

}  // namespace vk::osc
