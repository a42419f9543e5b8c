// How a module's description becomes an LV2 plug-in: its URI, its ports (one per DSP pin, in pin order)
// and, for a module that is not bridged, the reason. The bundle generator writes its Turtle from this plan
// and the bridge lays out its ports from the same plan, so the two always agree.
//
// The rule for signal pins: every DT_FSAMPLE pin is an lv2:AudioPort, whether it carries audio or a
// control voltage (a pitch, a rate): the modules read both alike, one sample per frame (1.0 stands for
// 10 V), and a CV port is what neither lv2apply nor many hosts connect.
//
// Text pins are LV2 parameters of type string (patch:writable, atom:String), set by a patch:Set message
// on one atom input port, "Control", which comes after the pins' ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module_description.h"

namespace vk::lv2 {

enum class PortKind { kAudioIn, kAudioOut, kControlIn, kControlOut, kMidiIn, kPatchIn, kText };

// The longest text a text parameter takes (bytes, without the NUL): the bridge holds this much for each
// text pin from instantiation on. A full 16x16 matrix text (256 items of up to 20 characters) fits in one.
constexpr size_t kTextRoom = 8192;
// The buffer the Control port asks the host for (rsz:minimumSize): room for several texts in one run.
constexpr size_t kPatchPortSize = 8 * (kTextRoom + 256);

struct ScalePoint {
  std::string label;
  int32_t value;
};

struct PortPlan {
  PortKind kind = PortKind::kAudioIn;
  int32_t pin = 0;  // description index
  int32_t dsp = 0;  // DSP pin number
  int32_t datatype = DT_FSAMPLE;
  std::string symbol;  // unique in the plug-in: [a-z_][a-z0-9_]*
  std::string name;    // the pin's name
  // Control ports: the value, bounds and kind the pin's default and range texts give, in the pin's own
  // units (what its variable holds).
  std::optional<double> default_value;
  std::optional<double> minimum;
  std::optional<double> maximum;
  bool integer = false;
  bool toggled = false;
  bool enumeration = false;
  std::vector<ScalePoint> points;
  std::string unit;  // the units: name ("ms", "db", "hz", "s") the pin name states, or empty
};
// A text pin (kind kText) is no port: it is the parameter <URI#symbol>. The Control port (kind kPatchIn)
// belongs to no pin (pin and dsp -1).

struct PluginPlan {
  std::string file;  // the library's base name ("ZR_Reverb")
  std::string uri;
  std::string name;
  std::string about;
  bool bridged = false;
  std::string reason;           // why not, for a module that is not bridged
  std::vector<PortPlan> ports;  // lv2:index is the place in this list
  std::vector<PortPlan> texts;  // the string parameters, in pin order
};

// A text parameter's URI: the plug-in's URI, "#" and the parameter's symbol.
std::string ParameterUri(const PluginPlan& plan, const PortPlan& text);

// The plug-in's URI: stable for a deliverable, made of its library's base name.
std::string PluginUri(const std::string& file);
// The bundle folder's name: the base name with every character outside [A-Za-z0-9_-] as "_", and ".lv2".
std::string BundleName(const std::string& file);
// `file` is the library's base name, without folder or extension.
PluginPlan PlanPlugin(const host::ModuleDescription& description, const std::string& file);

}  // namespace vk::lv2
