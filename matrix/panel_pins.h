// The entry panel's pins by description index, shared by its DSP object, its panel and its tests.
#pragma once

#include <cstdint>

namespace vk::matrix::panel {

enum Pin : int32_t {
  kStore = 0,   // "Matrix Store" .. "Matrix Store5": 0 to 4
  kValues = 5,  // "Matrix Values" .. "Matrix Values5": 5 to 9
  kSources = 10,
  kTargets,
  kSwap,
  kBackground,
  kTextColour,
  kFont,
  kFontSize,
  kRowHeight,
  kColumnWidth,
  kMin,
  kMax,
  kDefault,
  kNumberWidth,
  kDecimals,
  kLeadingZeros,
  kHideZeros,
  kLines,
  kResetAll,
  kPinCount
};

inline constexpr int32_t kTextPins = 5;  // store pins, and value pins

// The largest source and target count the panel keeps: the larger mixer's size.
inline constexpr int32_t kMaxSize = 16;

}  // namespace vk::matrix::panel
