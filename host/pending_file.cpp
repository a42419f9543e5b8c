#include "host/pending_file.h"

#include <system_error>

#include "host/host_error.h"

namespace vk::host {

namespace {

// ".name.partial" beside the final file: hidden, and on the same file system so the rename is atomic.
std::filesystem::path TempName(const std::filesystem::path& final_path) {
  std::string name(1, '.');
  name.append(final_path.filename().string()).append(".partial");
  return final_path.parent_path() / name;
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path final_path)
    : final_(std::move(final_path)), temp_(TempName(final_)) {}

PendingFile::~PendingFile() {
  if (committed_) return;
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}

void PendingFile::Commit() {
  std::error_code ec;
  std::filesystem::rename(temp_, final_, ec);
  if (ec) throw HostError(final_.string() + ": cannot write the file: " + ec.message());
  committed_ = true;
}

}  // namespace vk::host
