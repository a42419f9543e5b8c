// The oscillator's process-wide tables: four families of 128 band-limited single cycles, the pitch
// tables, and the tables derived from fixed formulas (sync windows, window and kilohertz table offsets,
// the morph gain, the minimum-phase step). The per-sample-rate phase increments are not here: every
// instance keeps its own (PhaseIncrementTable).
#pragma once

#include <array>
#include <cstdint>

#include "oscillator/table_layout.h"

namespace vk::osc {

// Harmonics in table t: floor(22050 / (440 * 2^((t - 69) / 12))), whatever the sample rate.
inline constexpr std::array<int32_t, kTableCount> kHarmonicCount{
    2696, 2545, 2402, 2267, 2140, 2020, 1907, 1800, 1698, 1603, 1513, 1428, 1348, 1272, 1201, 1133,
    1070, 1010, 953,  900,  849,  801,  756,  714,  674,  636,  600,  566,  535,  505,  476,  450,
    424,  400,  378,  357,  337,  318,  300,  283,  267,  252,  238,  225,  212,  200,  189,  178,
    168,  159,  150,  141,  133,  126,  119,  112,  106,  100,  94,   89,   84,   79,   75,   70,
    66,   63,   59,   56,   53,   50,   47,   44,   42,   39,   37,   35,   33,   31,   29,   28,
    26,   25,   23,   22,   21,   19,   18,   17,   16,   15,   14,   14,   13,   12,   11,   11,
    10,   9,    9,    8,    8,    7,    7,    7,    6,    6,    5,    5,    5,    4,    4,    4,
    4,    3,    3,    3,    3,    3,    2,    2,    2,    2,    2,    2,    2,    1,    1,    1};

struct WavetableSet {
  // Generated, or loaded from the cache file. Table t of a family is elements t * 1024 ... t * 1024 + 1023.
  std::array<float, kFamilyLength> saw;       // peak 0.5
  std::array<float, kFamilyLength> triangle;  // peak 0.5, odd harmonics
  std::array<float, kFamilyLength> vintage;   // peak 0.65
  std::array<float, kFamilyLength> parabola;  // peak 0.5
  std::array<float, kPitchSteps> pitch_hz;    // 1 V/octave: 440 * 2^(10 n / 32768 - 5)
  std::array<int32_t, kPitchSteps> octave_table_offset;

  // Derived from fixed formulas after generation or loading.
  std::array<float, kWindowCount * kCycleLength> sync_windows;  // window c at c * 1024
  std::array<int32_t, kPitchSteps> window_offset;               // by master-frequency index
  std::array<int32_t, kPitchSteps> khz_table_offset;            // 1 V/kHz, by pitch index
  std::array<float, kPitchSteps> morph_gain;                    // 1 / (2 sin(k pi / 32768))
  std::array<float, kBlepLength> min_blep;                      // the minimum-phase unit step
};

// Fills the four families, pitch_hz and octave_table_offset (the part the cache file keeps). Takes a few
// milliseconds: the harmonic sums are inverse FFTs of each table's folded spectrum.
void GenerateWavetables(WavetableSet& set);

// Fills the derived tables; needs nothing of the generated part.
void BuildDerivedTables(WavetableSet& set);

// The window the sync variants use before their first detected wrap: the narrowest, which leaves the
// slave's output nearly untouched away from the ends of the master's cycle.
inline constexpr int32_t kFirstSyncWindow = 0;

// The highest pitch index the pitch update reaches (|pitch| limited to 0.99, 9.9 V); the interpolation
// also reads the entry after it.
inline constexpr int32_t kMaxPitchIndex = 32440;

}  // namespace vk::osc
