// The oscillator's float-to-integer conversion and logarithm: FloorRound and FastLog2, exactly as the
// tables and renderers define them, plus the 31-bit phase helpers built on them.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vk::osc {

// x - 0.5 rounded to the nearest integer, ties to even: floor(x) for a non-integral x; for an integral x,
// x when it is even and x - 1 when it is odd (FloorRound(69.0f) == 68). Computed as x - 0.5f in single
// precision, which is exact or rounds the same way for every float. Outside the 32-bit range and for NaN
// the processor answers INT32_MIN ("integer indefinite"), a defined value that callers mask or avoid.
inline int32_t FloorRound(float x) { return _mm_cvtss_si32(_mm_set_ss(x - 0.5f)); }

// log2(v) for a positive v, linear between powers of two: the exponent field minus 128 plus the mantissa
// read as a value in [1, 2). Exact at powers of two, never above the true log2.
inline float FastLog2(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const auto exponent = static_cast<int32_t>((bits >> 23) & 0xffu) - 128;
  bits = (bits & 0x807fffffu) | 0x3f800000u;
  float mantissa;
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  return static_cast<float>(exponent) + mantissa;
}

// One cycle of a phase is 2^31; sums of phases wrap with this mask on the 32-bit two's-complement sum.
inline constexpr uint32_t kPhaseMask = 0x7fffffffu;
inline constexpr float kPhaseCycle = 2147483648.0f;  // 2^31

// phase + step modulo 2^31, for any step (negative steps run the phase backwards).
inline int32_t AddPhase(int32_t phase, int32_t step) {
  return static_cast<int32_t>((static_cast<uint32_t>(phase) + static_cast<uint32_t>(step)) & kPhaseMask);
}

// FloorRound(v) for a phase step that may exceed one cycle: values within +-2^31 convert directly, larger
// ones are first reduced modulo 2^31 (the phase sequence is the same), and non-finite ones give 0.
inline int32_t PhaseStep(float v) {
  if (std::fabs(v) < kPhaseCycle) return FloorRound(v);
  if (!std::isfinite(v)) return 0;
  return FloorRound(std::fmod(v, kPhaseCycle));
}

}  // namespace vk::osc
