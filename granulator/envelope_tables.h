// The grain envelopes of "Envelope Type" 1 to 6 as tables of 1024 points for one grain plus 16 of
// run-out, shared by every instance of the library (built by the first open, freed with the last
// instance), and the interpolated lookup.
#pragma once

#include <array>
#include <cstdint>

#include "framework/shared_provider.h"

namespace vk::gran {

inline constexpr int32_t kEnvelopePoints = 1024;  // one grain: table position 0 to 1024
inline constexpr int32_t kEnvelopeSize = 1040;    // with the run-out
inline constexpr int32_t kEnvelopeShapes = 6;

// "Envelope Type" by list position; None needs no table.
enum EnvelopeType : int32_t {
  kEnvelopeNone = 0,
  kEnvelopeSine = 1,
  kEnvelopeGaussian = 2,
  kEnvelopeQuasiGaussian = 3,
  kEnvelopeRectifiedSine = 4,
  kEnvelopeTriangle = 5,
  kEnvelopeTrapezoid = 6,
};

// Point i (0 to 1039) of shape `type` (1 to 6), in extended precision; 0 for any other type.
long double EnvelopePoint(int32_t type, int32_t i);

// Each shape's table holds its points, then at kEnvelopeSize on the step from every point to the next
// (T[i + 1] - T[i] as a float, 0 after the last), so that the lookup costs one subtraction less.
class EnvelopeTables {
 public:
  using Table = std::array<float, 2 * kEnvelopeSize>;

  EnvelopeTables();

  // The table of shape `type`; null for None and for any value outside 1 to 6.
  const float* Shape(int32_t type) const {
    return type >= 1 && type <= kEnvelopeShapes ? tables_[static_cast<size_t>(type - 1)].data() : nullptr;
  }
  // The same points and steps side by side (point i at 2i, its step at 2i + 1), for lookups that take
  // both with one load; null where Shape is.
  const float* Pairs(int32_t type) const {
    return type >= 1 && type <= kEnvelopeShapes ? pairs_[static_cast<size_t>(type - 1)].data() : nullptr;
  }

 private:
  std::array<Table, kEnvelopeShapes> tables_;
  std::array<Table, kEnvelopeShapes> pairs_;
};

using EnvelopeProvider = SharedProvider<EnvelopeTables>;

// Table positions are held within 0 and 2^23 (a multiple of 1024, where a float still converts to an
// integer exactly); NaN reads as 0.
inline constexpr float kEnvelopePositionLimit = 8388608.0f;

// Table position x (0 = grain start, 1024 = grain end) as a point of the table and the fraction to the
// next; past 1023 the position wraps to the table's start and keeps its fraction.
struct EnvelopePlace {
  int32_t point;
  float fraction;
};

inline EnvelopePlace PlaceOnEnvelope(float x) {
  x = x > 0.0f ? x : 0.0f;
  x = x < kEnvelopePositionLimit ? x : kEnvelopePositionLimit;
  const auto k = static_cast<int32_t>(x);
  return {k & (kEnvelopePoints - 1), x - static_cast<float>(k)};
}

// T[j] + f x (T[j + 1] - T[j]), the step taken from the table.
inline float EnvelopeValue(const float* table, int32_t point, float fraction) {
  return table[point] + fraction * table[kEnvelopeSize + point];
}

// The envelope at table position x. A null table (None) is 1.
inline float EnvelopeAt(const float* table, float x) {
  if (table == nullptr) return 1.0f;
  const EnvelopePlace place = PlaceOnEnvelope(x);
  return EnvelopeValue(table, place.point, place.fraction);
}

}  // namespace vk::gran
