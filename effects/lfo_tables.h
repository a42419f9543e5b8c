// The modulation tables of the phaser (a triangle) and the chorus (a raised sine): 360 entries, one per
// degree of LFO phase.
//
// Lifetime: each table is one constant object of the library, built once when the library is loaded
// and only read afterwards, by every instance on every thread. Instances never write it, so no open can
// race another instance's reads.
#pragma once

#include "dsp/mod/table_lfo.h"

namespace vk::fx {

using dsp::kLfoTableSize;
using dsp::LfoTable;

// A triangle from -1 up to its peak at entry 180 (about 0.998) and back, by float accumulation of the
// step 0.0111: entry i is the running value before step i; entry 359 equals entry 1.
LfoTable BuildTriangleTable();
// Entry k = sin(k * 0.017453292) + 1, the sine taken in double precision: 0 to 2, centred on 1.
LfoTable BuildRaisedSineTable();

// The library's tables.
const LfoTable& TriangleTable();
const LfoTable& RaisedSineTable();

}  // namespace vk::fx
