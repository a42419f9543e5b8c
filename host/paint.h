// `voltkit paint`: runs a patch up to a frame, as a render does (GUI events included), then paints the
// panel of one placement on a surface of the panel's size and writes it as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/render_limits.h"

namespace vk::host {

struct PaintOptions {
  std::filesystem::path patch;
  std::string module;             // the placement's id
  std::optional<int64_t> frame;   // default: the patch's "frames", else 0
  std::optional<int64_t> width;   // default: the panel's size at that frame
  std::optional<int64_t> height;  // given together with width
  std::filesystem::path out;
  std::filesystem::path modules_folder;
  std::vector<std::filesystem::path> allow_folders;  // as RenderOptions::allow_folders
  uint64_t paint_budget = kDefaultPaintBudget;       // pixels the paint events before `frame` may paint
  bool lenient = false;
};

// Throws HostError; on any error no output file is left behind.
void Paint(const PaintOptions& options);

}  // namespace vk::host
