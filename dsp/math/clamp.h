// Holding a value within bounds, with the NaN behaviour stated.
#pragma once

namespace vk::dsp {

// x held within [lo, hi]. Both comparisons are false for a NaN x, so a NaN comes back unchanged: callers
// that must never pass a NaN on (a ring length, a filter frequency) clean it first or choose SafeControl.
template <class T>
constexpr T Clamp(T x, T lo, T hi) {
  return x < lo ? lo : (x > hi ? hi : x);
}

}  // namespace vk::dsp
