// A control or audio pin's value as the host holds it, and its conversions from patch JSON and from a
// pin's default text.
//
// Units: an audio (fsample) value is a sample (1.0 stands for 10 V); a patch gives it as a number in
// samples, or as a string in volts like a default text ("5" or "5 V" is 0.5). A float or int pin's value
// is what the module's variable holds, in the units the module states ("Time (ms)": 1.0 is 1 ms), whether
// the patch writes a number or a string. An enum takes an item's value as a number, or an item's name as
// a string (matched without regard to case). Bools are integers, texts strings.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/module_description.h"

namespace vk::host {

struct PinValue {
  double number = 0.0;  // fsample: the sample; float: the variable; enum, int, bool: the integer
  std::string text;     // text pins
};

struct EnumItem {
  std::string name;
  int32_t value;
};

// The items of an enum's range text ("None=0,Timing,System"), or the bounds of "range lo,hi" as two
// items named after the numbers. Empty when the text is missing or unreadable.
std::vector<EnumItem> EnumItems(const std::optional<std::string>& range_text);
// Whether "range lo,hi" form, with the bounds stored.
bool EnumRange(const std::optional<std::string>& range_text, int32_t& lo, int32_t& hi);

// The value a pin takes when the patch does not set it: its default text read in the pin's units.
PinValue DefaultValue(const PinDescription& pin);

// The value of `json` for the pin; throws HostError with a reason (the caller adds where).
PinValue ValueFromJson(const nlohmann::ordered_json& json, const PinDescription& pin);

// A JSON value for a message: scalars and small flat arrays and objects as written (cut when long), other
// arrays and objects by their size. Never a full dump, whose recursion a deeply nested value would
// overflow the stack with.
std::string ShownJson(const nlohmann::ordered_json& json);

// `value` (read from `json`) when a 32-bit float holds it; throws HostError "<json> does not fit in a
// 32-bit float" otherwise. Pin values and source parameters are held to it alike.
double FitFloat(double value, const nlohmann::ordered_json& json);

// Reads a number written as text ("5.0", "-120", " 2"); nullopt when it is not one.
std::optional<double> ParseNumber(const std::string& text);

// Writes the value into a control pin's module variable by its data type (no-op for audio, MIDI and
// pins without variable); a text pin's variable is pointed at `value.text`, which must outlive it.
void WriteVariable(const PinDescription& pin, void* variable, const PinValue& value);
// Reads a control pin's module variable back into a value (for control connections).
PinValue ReadVariable(const PinDescription& pin, const void* variable);

}  // namespace vk::host
