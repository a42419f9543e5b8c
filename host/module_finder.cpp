#include "host/module_finder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

#include "host/host_error.h"
#include "host/module_library.h"

namespace vk::host {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::filesystem::path DefaultModulesFolder() {
  if (const char* folder = std::getenv("VOLTKIT_MODULES"); folder != nullptr && *folder != '\0')
    return folder;
  return VK_DEFAULT_MODULES_DIR;
}

std::vector<std::filesystem::path> ListModuleFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) throw HostError(folder.string() + ": cannot read the modules folder: " + ec.message());
  const std::string extension = ModuleExtension();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : it) {
    if (entry.is_regular_file(ec) && Lower(entry.path().extension().string()) == extension) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return Lower(a.filename().string()) < Lower(b.filename().string());
  });
  return files;
}

std::filesystem::path FindModule(const std::string& module, const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path as_path(module);
  const bool looks_like_path =
      module.find('/') != std::string::npos || module.find('\\') != std::string::npos;
  if (std::filesystem::is_regular_file(as_path, ec)) return as_path;
  if (looks_like_path) throw HostError(module + ": no such module file");

  const std::string wanted = Lower(module);
  const std::vector<std::filesystem::path> files = ListModuleFiles(folder);
  for (const auto& file : files) {
    if (Lower(file.stem().string()) == wanted || Lower(file.filename().string()) == wanted) return file;
  }
  std::string names;
  for (const auto& file : files) names += (names.empty() ? "" : ", ") + file.stem().string();
  throw HostError("unknown module \"" + module + "\": no such library in " + folder.string() +
                  (names.empty() ? " (the folder holds no modules)" : " (it holds: " + names + ")"));
}

}  // namespace vk::host
