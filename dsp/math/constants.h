// Mathematical constants, written once, in double precision; a float use casts (the nearest float).
#pragma once

namespace vk::dsp {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 6.28318530717958647692;
inline constexpr double kLn2 = 0.69314718055994530942;

}  // namespace vk::dsp
