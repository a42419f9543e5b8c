/*
 * Decides from the text of a name alone whether a text pin may use it: the name is made a full,
 * normalized path, then accepted, or refused with a reason.
 */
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

bool Inside(const fs::path& path, const fs::path& folder) {
  // For /a/b in /a this is "b", for /c it is "../c"; it is empty when the roots differ.
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<fs::path> ResolveTextPinPath(const std::string& name, const fs::path& patch_folder,
                                           const std::optional<fs::path>& allowed, std::string& refusal) {
  const fs::path given = PathFromUtf8(name);
  // An empty name is no refusal: it gives an empty path.
  if (given.empty()) return fs::path();
  bool climbs = false;
  for (const fs::path& part : given) climbs = climbs || part == "..";
  // On Windows, "C:x" and "\x" count as absolute here too.
  const bool absolute = given.has_root_name() || given.has_root_directory();
  const fs::path path = Absolute(absolute ? given : patch_folder / given);
  if (!absolute && !climbs) return path;
  if (allowed && Inside(path, Absolute(*allowed))) return path;
  refusal = "\"" + name + "\" is " + (absolute ? "an absolute name" : "outside the patch's folder") +
            "; pass --allow-folder with a folder that holds it to use it";
  return std::nullopt;
}

}  // namespace vk::host
