// One loaded module library: its file, its exported entry points, and its description.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "framework/contract.h"

namespace vk::host {

class ModuleLibrary {
 public:
  // Loads the library at `path`; on failure answers null and says why in `error`.
  static std::unique_ptr<ModuleLibrary> Load(const std::filesystem::path& path, std::string& error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The full path of the loaded file as the system names it (on Windows the loader's own spelling, so a
  // module under Wine sees a drive path, not a Linux one).
  std::filesystem::path LoadedPath() const;
  // 2 for getModuleProperties/makeModule libraries, 1 for those exporting main.
  int Generation() const { return main_ != nullptr ? 1 : 2; }

  GetModulePropertiesFn GetModuleProperties() const { return get_module_properties_; }
  MakeModuleFn MakeModule() const { return make_module_; }
  Gen1MainFn Main() const { return main_; }

 private:
  ModuleLibrary() = default;
  void* FindSymbol(const char* name) const;

  std::filesystem::path path_;
  void* handle_ = nullptr;
  GetModulePropertiesFn get_module_properties_ = nullptr;
  MakeModuleFn make_module_ = nullptr;
  Gen1MainFn main_ = nullptr;
};

// The file extension of module libraries on this build: ".sem" on Windows, ".so" elsewhere.
const char* ModuleExtension();

}  // namespace vk::host
