// An envelope follower with separate attack and decay: each sample the envelope closes the fraction
// 1 - k of its distance to the input, with k the attack coefficient while the input is above the
// envelope and the decay coefficient otherwise.
#pragma once

#include <cmath>

#include "dsp/math/lanes.h"

namespace vk::dsp {

// The coefficient that closes 99 % of a step in `samples` samples: 0.01 ^ (1 / samples), in double
// precision. Always within [0, 1], so the follower stays between its input and its last value: a count
// that is 0, negative or NaN closes at once (0), an infinite one holds (1).
inline float FollowerCoefficient(double samples) {
  if (!(samples > 0.0)) return 0.0f;
  return static_cast<float>(std::pow(0.01, 1.0 / samples));
}

// The envelope after input v: v + (e - v) x k.
template <class V>
inline V Follow(V e, V v, V attack, V decay) {
  return MulAdd(e - v, Select(v > e, attack, decay), v);
}

}  // namespace vk::dsp
