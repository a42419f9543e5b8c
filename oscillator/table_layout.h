// Sizes of the oscillator's tables and the layout of its cache file "TESSEL.dat", stated once for the
// generator, the cache reader and writer, the renderers and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vk::osc {

inline constexpr int32_t kCycleLength = 1024;  // samples of one single-cycle table
inline constexpr int32_t kCycleMask = kCycleLength - 1;
inline constexpr int32_t kPhaseToIndexShift = 21;  // a 31-bit phase's upper ten bits index a cycle
inline constexpr int32_t kTableCount = 128;        // one table per MIDI note
inline constexpr int32_t kFamilyLength = kTableCount * kCycleLength;
inline constexpr int32_t kLastTableOffset = (kTableCount - 1) * kCycleLength;
inline constexpr int32_t kMaxHarmonics = 2696;  // table 0

// Pitch index n stands for n / 32768 (10 V at the top); master-frequency index i for i / 32768 x 10 kHz.
inline constexpr int32_t kPitchSteps = 32768;
inline constexpr int32_t kPitchMask = kPitchSteps - 1;

// Hard-sync fade windows, c = 0 (narrowest) ... 8 (widest, also the Sine waveform's source).
inline constexpr int32_t kWindowCount = 9;
inline constexpr int32_t kWidestWindow = kWindowCount - 1;

// The minimum-phase band-limited step: 64 points per output sample over 32 samples.
inline constexpr int32_t kBlepResolution = 64;
inline constexpr int32_t kBlepSamples = 32;
inline constexpr int32_t kBlepLength = kBlepResolution * kBlepSamples;

// "TESSEL.dat": eight blocks of 4-byte little-endian elements, no header. Vintage precedes triangle.
enum class CacheBlock : int32_t {
  kSaw,             // float, kFamilyLength
  kVintage,         // float, kFamilyLength
  kTriangle,        // float, kFamilyLength
  kParabola,        // float, kFamilyLength
  kSine,            // float, kCycleLength: 0.5 sin(2 pi i / 1024), never used after loading
  kPitchHz,         // float, kPitchSteps
  kOctaveOffset,    // int32, kPitchSteps: table offsets t * 1024
  kPhaseIncrement,  // int32, kPitchSteps: never used after loading
};
inline constexpr int32_t kCacheBlockCount = 8;

inline constexpr std::array<int32_t, kCacheBlockCount> kCacheBlockElements{
    kFamilyLength, kFamilyLength, kFamilyLength, kFamilyLength,
    kCycleLength,  kPitchSteps,   kPitchSteps,   kPitchSteps};

constexpr size_t CacheBlockBytes(CacheBlock block) {
  return static_cast<size_t>(kCacheBlockElements[static_cast<size_t>(block)]) * 4;
}

constexpr size_t CacheBlockOffset(CacheBlock block) {
  size_t offset = 0;
  for (int32_t b = 0; b < static_cast<int32_t>(block); ++b)
    offset += CacheBlockBytes(static_cast<CacheBlock>(b));
  return offset;
}

inline constexpr size_t kCacheFileBytes =
    CacheBlockOffset(CacheBlock::kPhaseIncrement) + CacheBlockBytes(CacheBlock::kPhaseIncrement);

static_assert(CacheBlockOffset(CacheBlock::kVintage) == 524288);
static_assert(CacheBlockOffset(CacheBlock::kTriangle) == 1048576);
static_assert(CacheBlockOffset(CacheBlock::kParabola) == 1572864);
static_assert(CacheBlockOffset(CacheBlock::kSine) == 2097152);
static_assert(CacheBlockOffset(CacheBlock::kPitchHz) == 2101248);
static_assert(CacheBlockOffset(CacheBlock::kOctaveOffset) == 2232320);
static_assert(CacheBlockOffset(CacheBlock::kPhaseIncrement) == 2363392);
static_assert(kCacheFileBytes == 2494464);

}  // namespace vk::osc
