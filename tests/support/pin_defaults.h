// Every input of a scripted host's object at its default, as the host sets an unconnected pin: audio
// defaults are volts (a buffer of volts / 10), float defaults their value, list, integer and switch
// defaults their number. A default that is no number (a list item's name) leaves the module's own value;
// text and MIDI inputs are left alone.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "tests/support/scripted_host.h"

namespace vk::test {

// The default text's number; false when it has none.
inline bool DefaultNumber(const char* text, float& value) {
  if (text == nullptr) {
    value = 0.0f;
    return true;
  }
  char* end = nullptr;
  value = std::strtof(text, &end);
  return end != text;
}

inline void ApplyDefaults(ScriptedHost& host) {
  for (const PinInfo& pin : host.Pins()) {
    float value = 0.0f;
    if (pin.dsp_index < 0 || pin.properties.direction != DIR_IN) continue;
    if (!DefaultNumber(pin.properties.defaultText, value)) continue;
    switch (pin.properties.datatype) {
      case DT_FSAMPLE:
        host.Fill(pin.dsp_index, value / 10.0f);
        break;
      case DT_FLOAT:
        host.SetFloat(pin.dsp_index, value);
        break;
      case DT_ENUM:
      case DT_BOOL:
      case DT_INT:
        host.SetInt(pin.dsp_index, static_cast<int32_t>(value));
        break;
      default:
        break;
    }
  }
}

}  // namespace vk::test
