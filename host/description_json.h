// The JSON form of a module description that `voltkit info` prints.
#pragma once

#include <nlohmann/json.hpp>

#include "host/module_description.h"

namespace vk::host {

nlohmann::ordered_json DescriptionJson(const ModuleDescription& description);

}  // namespace vk::host
