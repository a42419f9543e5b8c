// Where a module's text pin may name a file: a relative name inside the patch's folder, or anything
// inside the one folder the user allowed with `voltkit render --allow-folder`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vk::host {

// The full path `name` stands for, or nothing with `refusal` saying why: an absolute name, or one that
// climbs out of the patch's folder with "..", unless the path lies inside `allowed`.
std::optional<std::filesystem::path> ResolveTextPinPath(const std::string& name,
                                                        const std::filesystem::path& patch_folder,
                                                        const std::optional<std::filesystem::path>& allowed,
                                                        std::string& refusal);

}  // namespace vk::host
