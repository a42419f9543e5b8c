// A folder of this run's own under the system's temporary folder: made new (never one that was already
// there, so nobody can have planted a link in it), readable by this user only, and removed with what it
// holds when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace vk::host {

class PrivateFolder {
 public:
  // Throws HostError when no folder can be made. `prefix` starts its name ("voltkit-validate").
  explicit PrivateFolder(const std::string& prefix);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vk::host
