/*
 * Turns a module description into JSON whose keys keep the order they are assigned in, module
 * fields first and then one object per pin. An absent default or range becomes null, so the pin
 * objects all have the same keys.
 */
#include "host/description_json.h"

namespace vk::host {
namespace {

nlohmann::ordered_json OrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json DescriptionJson(const ModuleDescription& d) {
  nlohmann::ordered_json json;
  json["file"] = d.file;
  json["name"] = d.name;
  json["id"] = d.id;
  json["about"] = d.about;
  json["flags"] = d.flags;
  json["sdk_version"] = d.sdk_version;
  json["generation"] = d.generation;
  json["has_gui"] = d.has_gui;
  // Set before the loop, so that a module without pins still gives an empty array.
  json["pins"] = nlohmann::ordered_json::array();
  for (const PinDescription& pin : d.pins) {
    nlohmann::ordered_json p;
    p["index"] = pin.index;
    p["dsp_index"] = pin.dsp_index >= 0 ? nlohmann::ordered_json(pin.dsp_index) : nlohmann::ordered_json();
    p["name"] = pin.name;
    p["direction"] = DirectionName(pin.direction);
    p["datatype"] = DatatypeName(pin.datatype);
    p["default"] = OrNull(pin.default_text);
    p["range"] = OrNull(pin.range_text);
    p["flags"] = pin.flags;
    json["pins"].push_back(std::move(p));
  }
  return json;
}

}  // namespace vk::host
