// Finding module libraries: the modules folder of this build, the libraries in a folder, and a module
// named by path or by deliverable name.
#pragma once

#include <filesystem>
#include <vector>

namespace vk::host {

// The folder searched when none is given: $VOLTKIT_MODULES if set, else the build's modules folder.
std::filesystem::path DefaultModulesFolder();

// Every module library (by this build's extension) in `folder`, sorted by file name ignoring case.
// Throws HostError when the folder cannot be read.
std::vector<std::filesystem::path> ListModuleFiles(const std::filesystem::path& folder);

// `module` is a path to an existing file, or a deliverable name matched without regard to case against
// the file names in `folder` (with or without the extension). Throws HostError naming the candidates.
std::filesystem::path FindModule(const std::string& module, const std::filesystem::path& folder);

}  // namespace vk::host
