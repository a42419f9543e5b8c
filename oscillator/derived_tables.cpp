// The tables that follow from fixed formulas: the nine hard-sync windows, the window and 1 V/kHz table
// offsets by frequency index, and the morph gain. Built once per process after the wavetables.
#include <algorithm>
#include <cmath>

#include "dsp/math/sin_cos.h"
#include "oscillator/float_index.h"
#include "oscillator/min_blep.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {
namespace {

constexpr float kPi = 3.1415927f;

// Window c is 1 - s^p over the master's cycle, s = sin((j / 1024 - 0.5) pi): 0 at the wrap, close to 1
// elsewhere; the power p grows (the fade narrows) as c falls.
void BuildSyncWindows(WavetableSet& set) {
  constexpr int32_t kSquarings[kWindowCount] = {15, 14, 13, 11, 9, 7, 5, 3, 1};  // p = 2^squarings
  for (int32_t j = 0; j < kCycleLength; ++j) {
    const float s = static_cast<float>(dsp::Sin(static_cast<double>((j * (1.0f / 1024.0f) - 0.5f) * kPi)));
    float power = s * s;
    int32_t squarings = 1;
    for (int32_t c = kWidestWindow; c >= 0; --c) {
      while (squarings < kSquarings[c]) {
        power *= power;
        ++squarings;
      }
      set.sync_windows[static_cast<size_t>(c * kCycleLength + j)] = 1.0f - power;
    }
  }
}

}  // namespace

void BuildDerivedTables(WavetableSet& set) {
  for (int32_t i = 0; i < kPitchSteps; ++i) {
    const auto k = static_cast<size_t>(i);
    set.morph_gain[k] = static_cast<float>(1.0 / (2.0 * dsp::Sin(i * static_cast<double>(kPi) / 32768.0)));
    if (i == 0) {
      set.window_offset[k] = 0;
      set.khz_table_offset[k] = 0;
      continue;
    }
    const auto a = static_cast<float>(i * (1.0 / 32768.0) * 10000.0 * (1.0 / 440.0));
    const int32_t window = FloorRound(FastLog2(a) + 6.0f);
    // Masters from 3520 Hz to 10 kHz name windows 9 and 10, which do not exist: they take the widest.
    set.window_offset[k] = std::clamp(window, 0, kWidestWindow) * kCycleLength;
    set.khz_table_offset[k] = std::max(FloorRound(12.0f * FastLog2(a) + 69.0f), 0) * kCycleLength;
  }
  BuildSyncWindows(set);
  BuildMinBlep(set.min_blep);
}

}  // namespace vk::osc
