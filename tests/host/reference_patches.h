// The pack's reference patches: patches/<deliverable>.json for every deliverable the build declares (the
// build writes their names to VK_DELIVERABLE_LIST), and the demo patches of patches/demo.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vk::test {

// The deliverables of this build, in the order they are declared; empty when the list cannot be read.
inline std::vector<std::string> Deliverables() {
  std::ifstream in(VK_DELIVERABLE_LIST);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

inline std::filesystem::path PatchesFolder() { return std::filesystem::path(VK_SOURCE_DIR) / "patches"; }

inline std::filesystem::path ReferencePatch(const std::string& deliverable) {
  return PatchesFolder() / (deliverable + ".json");
}

// The .json files directly in `folder`, sorted.
inline std::vector<std::filesystem::path> PatchFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> patches;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") patches.push_back(entry.path());
  }
  std::sort(patches.begin(), patches.end());
  return patches;
}

}  // namespace vk::test
