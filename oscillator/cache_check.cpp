#include "oscillator/cache_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/math/sin_cos.h"
#include "oscillator/float_index.h"

namespace vk::osc {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325u;
constexpr uint64_t kFnvPrime = 0x100000001b3u;

template <class T>
uint64_t Digest(uint64_t hash, const T* values, int32_t count) {
  static_assert(sizeof(T) == 4);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, &values[i], 4);
    hash = (hash ^ word) * kFnvPrime;
  }
  return hash;
}

// Normalisation puts every table's largest magnitude at exactly its scale and no sample beyond it (a
// zero-filled or rescaled file fails here, and so does a NaN); every sample lies near the fresh table's.
bool FamilyMatches(const std::array<float, kFamilyLength>& family,
                   const std::array<float, kFamilyLength>& fresh, float scale) {
  for (int32_t t = 0; t < kTableCount; ++t) {
    const auto offset = static_cast<size_t>(t) * kCycleLength;
    float peak = 0.0f;
    for (size_t i = offset; i < offset + kCycleLength; ++i) {
      const float magnitude = std::fabs(family[i]);
      if (!(magnitude <= scale) || !(std::fabs(family[i] - fresh[i]) <= kCachedTableTolerance)) return false;
      peak = std::max(peak, magnitude);
    }
    if (peak != scale) return false;
  }
  return true;
}

// FloorRound in double precision: x - 0.5 rounded to the nearest integer, ties to even.
double FloorRoundWide(double x) { return std::nearbyint(x - 0.5); }

bool PitchTablesMatch(const WavetableSet& set, const WavetableSet& fresh) {
  for (size_t n = 0; n < kPitchSteps; ++n) {
    const double expected = fresh.pitch_hz[n];
    if (!(std::fabs(set.pitch_hz[n] - expected) <= kCachedPitchTolerance * expected)) return false;
  }
  // The table offsets the pitch update reads name the note just below each pitch. At a note's boundary
  // an evaluation in another precision may round to either side, so either neighbour passes there.
  constexpr double kBoundary = 1e-4;
  for (int32_t n = 0; n <= kMaxPitchIndex; ++n) {
    const int32_t offset = set.octave_table_offset[static_cast<size_t>(n)];
    if (offset < 0 || offset > kLastTableOffset || offset % kCycleLength != 0) return false;
    const auto ratio = static_cast<float>(static_cast<double>(set.pitch_hz[static_cast<size_t>(n)]) / 440.0);
    const double note = 12.0 * static_cast<double>(FastLog2(ratio)) + 69.0;
    const double table = offset / kCycleLength;
    if (table < FloorRoundWide(note - kBoundary) || table > FloorRoundWide(note + kBoundary)) return false;
  }
  return true;
}

bool SineMatches(const float* sine) {
  for (int32_t i = 0; i < kCycleLength; ++i) {
    const double expected = 0.5 * dsp::Sin(2.0 * std::numbers::pi * i / kCycleLength);
    if (!(std::fabs(sine[i] - expected) <= kCachedSineTolerance)) return false;
  }
  return true;
}

}  // namespace

uint64_t CacheDigest(const WavetableSet& set, const float* sine) {
  uint64_t hash = kFnvOffset;
  for (const auto* family : {&set.saw, &set.vintage, &set.triangle, &set.parabola})
    hash = Digest(hash, family->data(), kFamilyLength);
  hash = Digest(hash, sine, kCycleLength);
  hash = Digest(hash, set.pitch_hz.data(), kPitchSteps);
  return Digest(hash, set.octave_table_offset.data(), kPitchSteps);
}

bool DiffersByRoundingOnly(const WavetableSet& set, const float* sine, const WavetableSet& fresh) {
  return FamilyMatches(set.saw, fresh.saw, 0.5f) && FamilyMatches(set.triangle, fresh.triangle, 0.5f) &&
         FamilyMatches(set.vintage, fresh.vintage, 0.65f) &&
         FamilyMatches(set.parabola, fresh.parabola, 0.5f) && PitchTablesMatch(set, fresh) &&
         SineMatches(sine);
}

}  // namespace vk::osc
