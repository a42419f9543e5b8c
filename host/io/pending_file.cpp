#include "host/io/pending_file.h"

#include <system_error>

namespace vk::host {
namespace {

// "." + name + suffix beside the final file: hidden, and on the same file system so renames are atomic.
// Built from path parts, not narrow text, so a name keeps its characters on every build.
std::filesystem::path Beside(const std::filesystem::path& final_path, const char* suffix) {
  std::filesystem::path name(".");
  name += final_path.filename();
  name += suffix;
  return final_path.parent_path() / name;
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path final_path)
    : final_(std::move(final_path)), temp_(Beside(final_, ".partial")), aside_(Beside(final_, ".replaced")) {}

PendingFile::~PendingFile() {
  if (in_place_) return;
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}

}  // namespace vk::host
