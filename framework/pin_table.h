// A module's pins as a table, one row a pin, and the lookup that answers GetPinProperties from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "contract.h"

namespace vk {

struct PinSpec {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* default_text = nullptr;
  const char* range_text = nullptr;
  int32_t flags = 0;
};

// Fills `properties` from row `index` of `pins`, with the variable at the same place of `variables`
// (null where a pin has none); false past the last row or for a null record.
inline bool DescribePin(std::span<const PinSpec> pins, int32_t index, PinProperties* properties,
                        std::initializer_list<void*> variables) {
  if (properties == nullptr || index < 0 || static_cast<size_t>(index) >= pins.size()) return false;
  const PinSpec& pin = pins[static_cast<size_t>(index)];
  properties->variable = static_cast<size_t>(index) < variables.size() ? variables.begin()[index] : nullptr;
  properties->direction = pin.direction;
  properties->datatype = pin.datatype;
  properties->name = pin.name;
  properties->defaultText = pin.default_text;
  properties->rangeText = pin.range_text;
  properties->flags = pin.flags;
  return true;
}

}  // namespace vk
