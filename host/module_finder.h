// Finding module libraries: the modules folder of this build, the libraries in a folder, and a module
// named by path or by deliverable name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vk::host {

// The folder searched when none is given: $VOLTKIT_MODULES if set, else the build's modules folder.
std::filesystem::path DefaultModulesFolder();

// Every module library (by this build's extension) in `folder`, sorted by file name ignoring case.
// Throws HostError when the folder cannot be read.
std::vector<std::filesystem::path> ListModuleFiles(const std::filesystem::path& folder);

// What to tell a user who gives this build `count` module libraries of the other build (".sem" files to
// the Linux build, ".so" files to the Windows build): "21 Windows modules: use the Windows build
// (voltkit.exe)".
std::string OtherBuildHint(size_t count);
// Whether `file` is named as a module library of the other build.
bool IsOtherBuildModule(const std::filesystem::path& file);
// The other build's module libraries in `folder` (0 when it cannot be read).
size_t CountOtherBuildModules(const std::filesystem::path& folder);

// Whether `module` is written as a path (it holds a folder separator or a drive) rather than a name.
bool IsModulePath(const std::string& module);

// `module` is a path to an existing file, or a deliverable name matched without regard to case against
// the file names in `folder` (with or without the extension), answered as a full path. A name is never
// tried as a path: a library in the current folder is named "./lib.so". Throws HostError naming the
// candidates.
std::filesystem::path FindModule(const std::string& module, const std::filesystem::path& folder);

// The library a patch's `module` names, before anything is loaded: a name as FindModule finds it; a path
// only when it lies, resolved (ResolvedPath), inside `folder` or one of `allowed` (voltkit render
// --allow-folder), and is refused otherwise. Throws HostError saying why.
std::filesystem::path FindPatchModule(const std::string& module, const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& allowed);

}  // namespace vk::host
