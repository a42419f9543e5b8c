#include "host/text_pin_path.h"

#include "host/path_text.h"

namespace vk::host {
namespace {

namespace fs = std::filesystem;

fs::path Absolute(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

}  // namespace

std::optional<fs::path> ResolveTextPinPath(const std::string& name, const fs::path& patch_folder,
                                           const std::vector<fs::path>& allowed, std::string& refusal) {
  const fs::path given = PathFromUtf8(name);
  if (given.empty()) return fs::path();
  const bool absolute = given.has_root_name() || given.has_root_directory();
  const fs::path path = Absolute(absolute ? given : patch_folder / given);
  // The rule is held on the path as the file system resolves it, so that neither a link nor a name the
  // system reads otherwise than it is written leads out.
  const fs::path resolved = ResolvedPath(path);
  if (!absolute && PathInside(resolved, ResolvedPath(patch_folder))) return path;
  for (const fs::path& folder : allowed) {
    if (PathInside(resolved, ResolvedPath(folder))) return path;
  }
  refusal = "\"" + name + "\" is " + (absolute ? "an absolute name" : "outside the patch's folder") +
            "; pass --allow-folder with a folder that holds it to use it";
  return std::nullopt;
}

}  // namespace vk::host
