/*
 * Turns a module's name or path into the library file to load. A bare name is looked up without
 * regard to case among the files of the modules folder, while anything that looks like a path is
 * taken as a file of its own. Paths that come from a patch must first prove to lie in the modules
 * folder or one the user allowed. Lookups that fail throw HostError, with hints such as the names
 * the folder holds or that its modules belong to the other platform's build.
 */
#include "host/module_finder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

#include "host/host_error.h"
#include "host/module_library.h"
#include "host/path_text.h"

namespace vk::host {
namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can take for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::filesystem::path DefaultModulesFolder() {
#if defined(_WIN32)
  // Read as wide text, so that folder names outside the ANSI code page survive. A variable set to
  // nothing counts as not set.
  if (const wchar_t* folder = _wgetenv(L"VOLTKIT_MODULES"); folder != nullptr && *folder != L'\0')
    return std::filesystem::path(folder);
#else
  if (const char* folder = std::getenv("VOLTKIT_MODULES"); folder != nullptr && *folder != '\0')
    return folder;
#endif
  return VK_DEFAULT_MODULES_DIR;
}

// Throws when the folder cannot be opened; a folder without modules gives an empty list.
std::vector<std::filesystem::path> ListModuleFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) throw HostError(PathText(folder) + ": cannot read the modules folder: " + ec.message());
  const std::string extension = ModuleExtension();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : it) {
    // With ec passed, an entry whose type cannot be told is skipped instead of throwing. Only the
    // file's extension is lowered, so ModuleExtension() has to be lower case to match.
    if (entry.is_regular_file(ec) && Lower(PathText(entry.path().extension())) == extension) {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes listings and the first match in FindModule
  // predictable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return Lower(PathText(a.filename())) < Lower(PathText(b.filename()));
  });
  return files;
}

std::string OtherBuildHint(size_t count) {
#if defined(_WIN32)
  const char* other = "Linux";
  const char* program = "voltkit";
#else
  const char* other = "Windows";
  const char* program = "voltkit.exe";
#endif
  // On Linux a count of 3 gives "3 Windows modules: use the Windows build (voltkit.exe)", and 1
  // gives "1 Windows module: ...".
  return std::to_string(count) + " " + other + (count == 1 ? " module" : " modules") + ": use the " + other +
         " build (" + program + ")";
}

bool IsOtherBuildModule(const std::filesystem::path& file) {
#if defined(_WIN32)
  return Lower(PathText(file.extension())) == ".so";
#else
  return Lower(PathText(file.extension())) == ".sem";
#endif
}

size_t CountOtherBuildModules(const std::filesystem::path& folder) {
  std::error_code ec;
  size_t count = 0;
  // An unreadable folder counts as 0, since this only feeds a hint in an error message. increment
  // sets ec afresh, so a failed type check on one entry does not end the loop.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && IsOtherBuildModule(it->path())) ++count;
  }
  return count;
}

bool IsModulePath(const std::string& module) {
  const std::filesystem::path as_path = PathFromUtf8(module);
  // Both slashes count on every platform, so a patch is judged alike everywhere. The root checks
  // add forms without a slash, such as "C:osc.sem" on Windows.
  return module.find('/') != std::string::npos || module.find('\\') != std::string::npos ||
         as_path.has_root_name() || as_path.has_root_directory();
}

std::filesystem::path FindModule(const std::string& module, const std::filesystem::path& folder) {
  std::error_code ec;
  if (IsModulePath(module)) {
    const std::filesystem::path as_path = PathFromUtf8(module);
    // Existence is checked first, so a missing file is reported as missing even when its extension
    // is the other build's.
    if (!std::filesystem::is_regular_file(as_path, ec)) throw HostError(module + ": no such module file");
    if (IsOtherBuildModule(as_path)) throw HostError(module + ": " + OtherBuildHint(1));
    return as_path;
  }

  const std::string wanted = Lower(module);
  const std::vector<std::filesystem::path> files = ListModuleFiles(folder);
  for (const auto& file : files) {
    // The name matches with or without its extension. If several files fit, the first in sorted
    // order wins.
    if (Lower(PathText(file.stem())) == wanted || Lower(PathText(file.filename())) == wanted) {
      // Made absolute so that the result does not depend on the working directory later; if that
      // fails, the path as listed still serves.
      const std::filesystem::path full = std::filesystem::absolute(file, ec);
      return ec ? file : full;
    }
  }
  std::string names;
  for (const auto& file : files) names += (names.empty() ? "" : ", ") + PathText(file.stem());
  std::string holds = " (it holds: " + names + ")";
  // Modules of the other build are looked for only when the folder has none for this one.
  if (names.empty()) {
    const size_t other = CountOtherBuildModules(folder);
    holds = other > 0 ? " (it holds " + OtherBuildHint(other) + ")" : " (the folder holds no modules)";
  }
  throw HostError("unknown module \"" + module + "\": no such library in " + PathText(folder) + holds);
}

std::filesystem::path FindPatchModule(const std::string& module, const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& allowed) {
  // A bare name needs no folder check, because FindModule picks only among the files listed in the
  // folder.
  if (!IsModulePath(module)) return FindModule(module, folder);
  // Nothing is opened, nor a server reached, before the path is found inside a folder the user named.
  const std::filesystem::path resolved = ResolvedPath(PathFromUtf8(module));
  // Both sides go through ResolvedPath so that they are compared in the same form. With no allowed
  // folders, only the modules folder counts.
  bool inside = PathInside(resolved, ResolvedPath(folder));
  for (const std::filesystem::path& f : allowed) inside = inside || PathInside(resolved, ResolvedPath(f));
  if (!inside) {
    throw HostError("\"" + module + "\" is a library path outside the modules folder " + PathText(folder) +
                    "; a patch names modules by name, or pass --allow-folder with a folder that holds it");
  }
  std::error_code ec;
  // Checked after the folder test, so a path outside gets the same message whether or not the file
  // exists.
  if (!std::filesystem::is_regular_file(resolved, ec)) throw HostError(module + ": no such module file");
  if (IsOtherBuildModule(resolved)) throw HostError(module + ": " + OtherBuildHint(1));
  return PathFromUtf8(module);  // as written, so that messages name it alike on every build
}

}  // namespace vk::host
