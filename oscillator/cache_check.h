// Whether the tables read from a cache file are the oscillator's tables. A file this generator wrote is
// known by its digest; any other file (one an older build or another generator of the same tables wrote,
// or a damaged one) is compared, every element, with tables generated afresh, and passes when it differs
// by rounding only.
#pragma once

#include <cstdint>

#include "oscillator/wavetable_set.h"

namespace vk::osc {

// FNV-1a over the 32-bit little-endian elements of blocks 1 to 7 in file order (the phase increments of
// block 8 are never used and not covered). `sine` is block 5, 1024 floats.
uint64_t CacheDigest(const WavetableSet& set, const float* sine);

// The digest of the file GenerateWavetables' set gives, the same on every build (a test keeps it so).
inline constexpr uint64_t kGeneratedCacheDigest = 0x9a3266eb17b47969;

// Deviations a sound file may show; anything beyond is damage. Tables: per sample, absolute (a peak is
// 0.5, 0.65 for the vintage family; single-precision sums lie within 5e-5 of the generator's).
inline constexpr float kCachedTableTolerance = 1e-3f;
inline constexpr double kCachedPitchTolerance = 1e-6;  // relative, about 16 units in the last place
inline constexpr double kCachedSineTolerance = 1e-3;   // absolute; the block is never used

// The file's tables (`set`, `sine`) against `fresh` (GenerateWavetables' set): every table at exactly its
// peak with no sample beyond, every sample within kCachedTableTolerance, every pitch within
// kCachedPitchTolerance, every table offset the pitch update reads naming the note just below its pitch,
// the sine block within kCachedSineTolerance.
bool DiffersByRoundingOnly(const WavetableSet& set, const float* sine, const WavetableSet& fresh);

}  // namespace vk::osc
