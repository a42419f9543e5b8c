// Where a module's text pin may name a file: a relative name inside the patch's folder, or anything
// inside a folder the user allowed with `voltkit render --allow-folder`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vk::host {

// The full path `name` stands for, or nothing with `refusal` saying why: an absolute name, or one that
// lies outside the patch's folder once resolved (by "..", a link, or on Windows a name the system reads
// as "..": see ResolvedPath), unless the path lies inside one of `allowed`.
std::optional<std::filesystem::path> ResolveTextPinPath(const std::string& name,
                                                        const std::filesystem::path& patch_folder,
                                                        const std::vector<std::filesystem::path>& allowed,
                                                        std::string& refusal);

}  // namespace vk::host
