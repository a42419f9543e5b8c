// Where a module's text pin may name a file: a relative name inside the patch's folder, or anything
// inside a folder the user allowed with `voltkit render --allow-folder`. Both are judged on the
// real path: every link followed, "." and ".." folded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vk::host {

// The real path `name` stands for (links followed: a save through a link writes its target), or nothing
// with `refusal` saying why: an absolute name, one that climbs out of the patch's folder with "..", or
// one whose links lead out of it, unless the real path lies inside one of `allowed`; also judged on the
// name as the system reads it (see ResolvedPath: on Windows "...\" is read as "..\").
std::optional<std::filesystem::path> ResolveTextPinPath(const std::string& name,
                                                        const std::filesystem::path& patch_folder,
                                                        const std::vector<std::filesystem::path>& allowed,
                                                        std::string& refusal);

}  // namespace vk::host
