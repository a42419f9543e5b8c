// What `voltkit render` says after a render: one line per written file (its channels, length and peak
// level), "nothing recorded" for a patch that records nothing, and a warning for a channel above full
// scale or holding samples that are not finite. Also the report as JSON, as a patch's render process
// hands it to the render of several patches.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "host/render.h"

namespace vk::host {

// The lines on `out` (none when `quiet`), the warnings on `err` (always).
void PrintRenderReport(const RenderReport& report, std::ostream& out, std::ostream& err, bool quiet);

nlohmann::json RenderReportJson(const RenderReport& report);
// Throws nlohmann::json::exception for JSON that is not a report.
RenderReport RenderReportFromJson(const nlohmann::json& json);

}  // namespace vk::host
