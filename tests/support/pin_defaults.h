// Every input of a scripted host's object at its default, as the host sets an unconnected pin: audio
// defaults are volts (a buffer of volts / 10), list, integer and switch defaults their value.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/scripted_host.h"

namespace vk::test {

inline void ApplyDefaults(ScriptedHost& host) {
  for (const PinInfo& pin : host.Pins()) {
    if (pin.dsp_index < 0 || pin.properties.direction != DIR_IN) continue;
    const float value = pin.properties.defaultText != nullptr ? std::stof(pin.properties.defaultText) : 0.0f;
    if (pin.properties.datatype == DT_FSAMPLE) {
      host.Fill(pin.dsp_index, value / 10.0f);
    } else {
      host.SetInt(pin.dsp_index, static_cast<int32_t>(value));
    }
  }
}

}  // namespace vk::test
