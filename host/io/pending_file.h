// An output file written under a temporary name beside its destination. The output set renames it into
// place when everything succeeded; until then the destructor removes it, so a failed run leaves nothing
// half-written.
#pragma once

#include <filesystem>

namespace vk::host {

class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path final_path);
  ~PendingFile();  // removes the temporary file unless it was put in place
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& FinalPath() const { return final_; }
  // ".name.partial": where the file is written.
  const std::filesystem::path& TempPath() const { return temp_; }
  // ".name.replaced": where the file it replaces waits until every output is in place.
  const std::filesystem::path& AsidePath() const { return aside_; }
  void MarkInPlace() { in_place_ = true; }

 private:
  std::filesystem::path final_;
  std::filesystem::path temp_;
  std::filesystem::path aside_;
  bool in_place_ = false;
};

}  // namespace vk::host
