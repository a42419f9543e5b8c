// The text list's pins by description index, shared by its DSP and GUI objects, and its messages.
#pragma once

#include <cstdint>

namespace vk::textlist {

enum Pin : int32_t {
  kSelection,
  kTextIO,
  kIndexIn,
  kWrite,
  kClearList,
  kFileName,
  kList,
  kIndexOut,
  kListSize,
  kMode,
  kPinCount
};

// The DSP object's own numbering of its four pins.
enum DspPin : int32_t { kDspSelection, kDspFileName, kDspListSize, kDspMode };

enum Mode : int16_t { kPassive = 0, kActiveRefresh = 1, kImmediateSave = 2 };

// The largest capacity "List Size" gives; larger settings are cut to it.
inline constexpr int32_t kMaxCapacity = 1000000;

// "List Size" truncated toward zero, 0 for anything below 1 or not a number, at most kMaxCapacity.
inline int32_t CapacityOf(float list_size) {
  if (!(list_size >= 1.0f)) return 0;
  if (list_size >= static_cast<float>(kMaxCapacity)) return kMaxCapacity;
  return static_cast<int32_t>(list_size);
}

}  // namespace vk::textlist
