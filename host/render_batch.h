// The render of several patches (voltkit render A.json B.json ... --jobs N): each patch renders in a
// process of its own (voltkit render-patch, not for direct use), as a render of it alone would, all or
// nothing; a crash or a failure stops that patch only. The process hands its report back on a verdict
// channel (host/validate/validate_child.h), so nothing a module prints stands among voltkit's lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/render.h"

namespace vk::host {

struct BatchResult {
  std::optional<RenderReport> report;  // set when the patch rendered
  std::string error;                   // why it did not
};

// Runs `program` (empty: this executable) once for each entry of `runs` (its arguments after
// "render-patch"), `jobs` at once; answers one result per run, in their order. `progress` is called
// from the calling thread with the runs finished so far, now and then and at the end.
std::vector<BatchResult> RenderBatch(const std::filesystem::path& program,
                                     const std::vector<std::vector<std::string>>& runs, int jobs,
                                     const std::function<void(size_t done)>& progress);

// The side of the patch's own process: renders `options` and gives the report, or the failure, on the
// channel `channel` and `token` name. Answers the exit status.
int RenderPatchChild(const RenderOptions& options, const std::string& channel, const std::string& token);

}  // namespace vk::host
