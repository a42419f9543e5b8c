/*
 * Computes two single-cycle LFO tables during static initialisation and hands out references that
 * callers may keep.
 */
#include "effects/lfo_tables.h"

#include <cmath>

namespace vk::fx {

LfoTable BuildTriangleTable() {
  LfoTable table{};
  float value = -1.0f;
  const float step = 0.0111f;
  for (int i = 0; i < kLfoTableSize; ++i) {
    table[i] = value;
    // Entry 359 ends one step above entry 0, so the phase wrap continues the falling slope without
    // a jump.
    if (i <= 179) {
      value += step;
    } else {
      value -= step;
    }
  }
  return table;
}

LfoTable BuildRaisedSineTable() {
  LfoTable table{};
  // Adding 1.0 keeps entries from going negative, so a non-negative chorus depth never yields a
  // negative delay.
  for (int k = 0; k < kLfoTableSize; ++k) table[k] = static_cast<float>(std::sin(k * 0.017453292) + 1.0);
  return table;
}

namespace {
// Built while the library loads, before any instance exists.
const LfoTable kTriangle = BuildTriangleTable();
const LfoTable kRaisedSine = BuildRaisedSineTable();
}  // namespace

const LfoTable& TriangleTable() { return kTriangle; }
const LfoTable& RaisedSineTable() { return kRaisedSine; }

}  // namespace vk::fx
