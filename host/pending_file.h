// An output file written under a temporary name beside its final one and renamed into place only when
// everything succeeded, so a failed run leaves nothing half-written.
#pragma once

#include <filesystem>

namespace vk::host {

class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path final_path);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& TempPath() const { return temp_; }
  const std::filesystem::path& FinalPath() const { return final_; }
  // Renames the temporary file to the final name; throws HostError when that fails.
  void Commit();

 private:
  std::filesystem::path final_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

}  // namespace vk::host
