#include "host/text_pin_path.h"

#include "host/path_text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vk::host {
namespace {

namespace fs = std::filesystem;

fs::path Absolute(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

#if defined(_WIN32)

// The final path Windows gives for an existing file or folder: links, junctions and other reparse
// points followed.
std::optional<fs::path> FinalPath(const fs::path& existing) {
  const HANDLE handle =
      CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  if (n == 0 || n >= name.size()) return std::nullopt;
  name.resize(n);
  if (name.starts_with(L"\\\\?\\UNC\\")) {
    name = L"\\\\" + name.substr(8);
  } else if (name.starts_with(L"\\\\?\\")) {
    name = name.substr(4);
  }
  return fs::path(name);
}

// The path with every link, junction or reparse point on the way followed, "." and ".." folded: the
// longest part that exists as Windows resolves it, and the rest after it.
std::optional<fs::path> RealPath(const fs::path& path) {
  const fs::path full = Absolute(path);
  fs::path existing = full;
  fs::path rest;
  std::error_code ec;
  while (!fs::exists(existing, ec)) {
    if (!existing.has_relative_path()) return full;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  const std::optional<fs::path> final = FinalPath(existing);
  if (!final) return std::nullopt;
  return (rest.empty() ? *final : *final / rest).lexically_normal();
}

#else

// Links followed one after another before a path is given up as a loop.
constexpr int kMaxLinks = 40;

// The path with every link on the way followed ("." and ".." folded after each), including a last part
// that is a link to a file not there yet; nothing when a link cannot be read or they loop.
std::optional<fs::path> RealPath(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(Absolute(path), ec);
  if (ec) return std::nullopt;
  for (int links = 0; fs::is_symlink(fs::symlink_status(real, ec)); ++links) {
    const fs::path target = fs::read_symlink(real, ec);
    if (ec || links == kMaxLinks) return std::nullopt;
    real = fs::weakly_canonical(target.is_absolute() ? target : real.parent_path() / target, ec);
    if (ec) return std::nullopt;
  }
  return real.lexically_normal();
}

#endif

bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

bool InsideReal(const fs::path& path, const fs::path& folder) {
  const std::optional<fs::path> real = RealPath(folder);
  return real && Inside(path, *real);
}

}  // namespace

std::optional<fs::path> ResolveTextPinPath(const std::string& name, const fs::path& patch_folder,
                                           const std::vector<fs::path>& allowed, std::string& refusal) {
  const fs::path given = PathFromUtf8(name);
  if (given.empty()) return fs::path();
  bool climbs = false;
  for (const fs::path& part : given) climbs = climbs || part == "..";
  const bool absolute = given.has_root_name() || given.has_root_directory();
  const fs::path folder = patch_folder.empty() ? fs::path(".") : patch_folder;  // a patch named alone
  const fs::path named = absolute ? given : folder / given;
  const std::optional<fs::path> path = RealPath(named);
  // Held twice: on the real path (every link followed, the one the module will use) and on the path as
  // the system reads the name (on Windows "...\" as "..\", trailing dots dropped, devices).
  const fs::path read_as = ResolvedPath(Absolute(named));
  bool read_outside = false;  // the real path stays inside, the name as the system reads it does not
  const auto inside = [&](const fs::path& f) {
    if (!path || !InsideReal(*path, f)) return false;
    if (PathInside(read_as, ResolvedPath(Absolute(f)))) return true;
    read_outside = true;
    return false;
  };
  if (!absolute && !climbs && inside(folder)) return path;
  for (const fs::path& allowed_folder : allowed) {
    if (inside(allowed_folder)) return path;
  }
  refusal = "\"" + name + "\" is " +
            (absolute       ? "an absolute name"
             : !path        ? "a link that cannot be followed"
             : climbs       ? "outside the patch's folder"
             : read_outside ? "a name the system reads as leading outside the patch's folder"
                            : "a link leading outside the patch's folder") +
            "; pass --allow-folder with a folder that holds it to use it";
  return std::nullopt;
}

}  // namespace vk::host
