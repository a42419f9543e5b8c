/*
 * Turns a module's description into the plan of an LV2 plug-in. PlanPlugin walks the pins in
 * order, gives each supported one a kind, has PlanControl fill in the values of control pins, and
 * appends the result to the ports or, for text inputs, to the texts. One set of taken symbols runs
 * through the whole walk, so port and parameter symbols can't clash. A plan counts as bridged when
 * no reason against it was found; its ports are filled in either way.
 */
#include "lv2/port_plan.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "host/pin_value.h"

namespace vk::lv2 {
namespace {

// Lowercases letters and digits and turns each run of other characters into one "_", dropped at
// either end: "Delay (ms)" gives "delay_ms". The result is added to `taken`, so the order of calls
// decides which pin keeps the plain symbol.
std::string Symbol(const std::string& name, std::set<std::string>& taken) {
  std::string symbol;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) {
      symbol += static_cast<char>(std::tolower(u));
    } else if (!symbol.empty() && symbol.back() != '_') {
      symbol += '_';
    }
  }
  while (!symbol.empty() && symbol.back() == '_') symbol.pop_back();
  // An LV2 symbol can't be empty or start with a digit: "2nd" becomes "_2nd" and "+" becomes "_".
  if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) != 0)
    symbol = std::string(1, '_') + symbol;
  std::string unique = symbol;
  // The insert tests and reserves in one step: a second "gain" becomes "gain_2", a third "gain_3".
  for (int n = 2; !taken.insert(unique).second; ++n) unique = symbol + "_" + std::to_string(n);
  return unique;
}

// The unit a pin name ends in, written "(ms)": the units: name, or empty. "(440hz)" names a value, not a
// unit.
std::string Unit(const std::string& name) {
  const size_t open = name.rfind('(');
  if (open == std::string::npos || name.empty() || name.back() != ')') return "";
  // For "Delay (ms)" `open` is 6 and the size 10, so this takes 10 - 6 - 2 = 2 characters from
  // position 7.
  std::string text = name.substr(open + 1, name.size() - open - 2);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* unit : {"ms", "db", "hz", "s"}) {
    if (text == unit) return unit;
  }
  return "";
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void PlanControl(const host::PinDescription& pin, PortPlan& port) {
  port.default_value = host::DefaultValue(pin).number;
  switch (pin.datatype) {
    case DT_BOOL:
      port.integer = true;
      port.toggled = true;
      port.minimum = 0.0;
      port.maximum = 1.0;
      break;
    case DT_INT:
      port.integer = true;
      break;
    case DT_ENUM: {
      port.integer = true;
      int32_t lo = 0;
      int32_t hi = 0;
      // A range given as two limits sets the bounds alone; otherwise the named items become scale
      // points and the bounds come from their values.
      if (host::EnumRange(pin.range_text, lo, hi)) {
        port.minimum = lo;
        port.maximum = hi;
        break;
      }
      const std::vector<host::EnumItem> items = host::EnumItems(pin.range_text);
      if (items.empty()) break;
      port.enumeration = true;
      for (const host::EnumItem& item : items) {
        port.points.push_back(ScalePoint{Trimmed(item.name), item.value});
        // The first item seeds both bounds through value_or, so values 3, 0, 7 end as minimum 0
        // and maximum 7.
        port.minimum = std::min(port.minimum.value_or(item.value), static_cast<double>(item.value));
        port.maximum = std::max(port.maximum.value_or(item.value), static_cast<double>(item.value));
      }
      break;
    }
    default:
      break;
  }
  port.unit = Unit(pin.name);
}

}  // namespace

std::string PluginUri(const std::string& file) {
  std::string uri = "urn:voltkit:lv2:";
  static const char* hex = "0123456789ABCDEF";
  for (const char c : file) {
    // The unsigned cast keeps the table index within 0 to 15 for bytes above 127. A space (0x20)
    // becomes "%20".
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.') {
      uri += c;
    } else {
      uri += '%';
      uri += hex[u >> 4];
      uri += hex[u & 15];
    }
  }
  return uri;
}

std::string ParameterUri(const PluginPlan& plan, const PortPlan& text) {
  return plan.uri + "#" + text.symbol;
}

// Dots are replaced too, unlike in PluginUri: "a.b" gives "a_b.lv2".
std::string BundleName(const std::string& file) {
  std::string name;
  for (const char c : file) {
    const auto u = static_cast<unsigned char>(c);
    name += std::isalnum(u) != 0 || c == '_' || c == '-' ? c : '_';
  }
  return name + ".lv2";
}

PluginPlan PlanPlugin(const host::ModuleDescription& description, const std::string& file) {
  PluginPlan plan;
  plan.file = file;
  plan.uri = PluginUri(file);
  plan.name = description.name;
  plan.about = description.about;
  std::set<std::string> symbols;
  bool audio_out = false;
  bool midi_out = false;
  bool text_out = false;
  for (const host::PinDescription& pin : description.pins) {
    if (pin.dsp_index < 0) continue;  // the GUI object's own pins are not bridged
    PortPlan port;
    port.pin = pin.index;
    port.dsp = pin.dsp_index;
    port.datatype = pin.datatype;
    port.name = pin.name;
    switch (pin.datatype) {
      case DT_FSAMPLE:
        port.kind = pin.IsOutput() ? PortKind::kAudioOut : PortKind::kAudioIn;
        audio_out = audio_out || pin.IsOutput();
        break;
      case DT_MIDI:
        if (pin.IsOutput()) {
          midi_out = true;
          continue;
        }
        port.kind = PortKind::kMidiIn;
        break;
      case DT_TEXT:
        if (pin.IsOutput()) {
          text_out = true;
          continue;
        }
        port.kind = PortKind::kText;
        port.symbol = Symbol(pin.name, symbols);
        plan.texts.push_back(std::move(port));
        // Skips the push below, since the port has already been moved into the texts.
        continue;
      case DT_FLOAT:
      case DT_INT:
      case DT_ENUM:
      case DT_BOOL:
        port.kind = pin.IsOutput() ? PortKind::kControlOut : PortKind::kControlIn;
        PlanControl(pin, port);
        break;
      default:
        continue;
    }
    port.symbol = Symbol(pin.name, symbols);
    plan.ports.push_back(std::move(port));
  }
  // Added after the loop, so the pins' ports keep their indexes with or without texts. If a pin
  // has already taken "control", this port's symbol becomes "control_2".
  if (!plan.texts.empty()) {
    PortPlan control;
    control.kind = PortKind::kPatchIn;
    control.pin = -1;
    control.dsp = -1;
    control.datatype = DT_TEXT;
    control.name = "Control";
    control.symbol = Symbol(control.name, symbols);
    plan.ports.push_back(std::move(control));
  }
  // The first match wins: a module with a MIDI output and no audio output reports the missing
  // audio.
  if (!audio_out) {
    plan.reason = description.has_gui
                      ? "its DSP side has no audio output: what it makes goes to its GUI object"
                      : "its DSP side has no audio output";
  } else if (midi_out) {
    plan.reason = "it has a MIDI output, which the bridge does not carry";
  } else if (text_out) {
    plan.reason = "it has a text output, which the bridge does not carry";
  }
  plan.bridged = plan.reason.empty();
  return plan;
}

}  // namespace vk::lv2
