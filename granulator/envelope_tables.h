// The grain envelopes of "Envelope Type" 1 to 6 as tables of 1024 points for one grain plus 16 of
// run-out, shared by every instance of the library (built by the first open, freed with the last
// instance), and the interpolated lookup.
#pragma once

#include <array>
#include <cstdint>

#include "granulator/shared_provider.h"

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

class EnvelopeTables {
 public:
  using Table = std::array<float, kEnvelopeSize>;

  EnvelopeTables();

  // The table of shape `type`; null for None and for any value outside 1 to 6.
  const float* Shape(int32_t type) const {
    return type >= 1 && type <= kEnvelopeShapes ? tables_[static_cast<size_t>(type - 1)].data() : nullptr;
  }

 private:
  std::array<Table, kEnvelopeShapes> tables_;
};

using EnvelopeProvider = SharedProvider<EnvelopeTables>;

// Table positions at or beyond this read as 0 (a multiple of 1024 where a float still converts to an
// int exactly); NaN and negative positions read as 0 too.
inline constexpr float kEnvelopePositionLimit = 8388608.0f;  // 2^23

// The envelope at table position x (0 = grain start, 1024 = grain end); past 1023 the position wraps
// to the table's start and keeps its fraction. A null table (None) is 1.
inline float EnvelopeAt(const float* table, float x) {
  if (table == nullptr) return 1.0f;
  x = x > 0.0f ? x : 0.0f;
  x = x < kEnvelopePositionLimit ? x : 0.0f;
  const int32_t k = static_cast<int32_t>(x);
  const float f = x - static_cast<float>(k);
  const int32_t j = k & (kEnvelopePoints - 1);
  return table[j] + f * (table[j + 1] - table[j]);
}

}  // namespace vk::gran
