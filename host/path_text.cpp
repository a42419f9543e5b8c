#include "host/path_text.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include <array>
#include <cwctype>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vk::host {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// Whether a part of a path names a device, as Windows reads names: the text before the first dot (or
// colon), trailing spaces dropped, is a device name in any letter case.
bool IsDeviceName(const std::wstring& part) {
  static constexpr std::array<const wchar_t*, 8> kNames{L"CON",    L"PRN",    L"AUX",     L"NUL",
                                                        L"CLOCK$", L"CONIN$", L"CONOUT$", L"$MFT"};
  std::wstring base = part.substr(0, part.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
  for (const wchar_t* name : kNames) {
    if (base == name) return true;
  }
  // COM0 to COM9 and LPT0 to LPT9, and the superscript digits Windows takes too.
  if (base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT"))) {
    const wchar_t digit = base[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
  }
  return false;
}

// The full path by the Windows rules for names, without touching the file system.
std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return path;
  full.resize(size);
  return full;
}

// The final path of an existing file or folder (links, junctions and 8.3 names followed, letter case as
// stored), or an empty text. It is opened for no access, which neither reads nor waits on it.
std::wstring FinalPath(const std::wstring& path) {
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return L"";
  std::wstring final(32768, L'\0');
  const DWORD size = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  if (size == 0 || size >= final.size()) return L"";
  final.resize(size);
  if (final.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + final.substr(8);
  if (final.starts_with(L"\\\\?\\")) return final.substr(4);
  return final;
}

bool SamePart(const fs::path& a, const fs::path& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}
#else
bool SamePart(const fs::path& a, const fs::path& b) { return a == b; }
#endif

}  // namespace

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
  // Widens character by character, which is enough for the ASCII modes "rb" and "wb".
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::string PathText(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return "(a file name that is not valid Unicode)";  // a lone UTF-16 surrogate on Windows
  }
}

std::string ShownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  auto escape = [&](unsigned code) {
    shown += "\\u00";
    shown += kHex[code >> 4];
    shown += kHex[code & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      escape(static_cast<unsigned char>(text[++i]));  // a C1 control in UTF-8 (CSI is U+009B)
    } else {
      shown += text[i];
    }
  }
  return shown;
}

FileRead ReadRegularFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& bytes,
                         std::string& why) {
  bytes.clear();
  RegularFile file;
  const FileRead opened = file.Open(path, why);
  if (opened != FileRead::kRead) return opened;
  uint8_t chunk[65536];
  while (bytes.size() < limit) {
    size_t got = 0;
    if (!file.ReadAt(bytes.size(), chunk,
                     static_cast<size_t>(std::min<uint64_t>(sizeof chunk, limit - bytes.size())), got, why)) {
      return FileRead::kFailed;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return FileRead::kRead;
}

#if defined(_WIN32)
RegularFile::~RegularFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

FileRead RegularFile::Open(const std::filesystem::path& path, std::string& why) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
              ? std::generic_category().message(ENOENT)
              : (code == ERROR_ACCESS_DENIED ? std::generic_category().message(EACCES)
                                             : "Windows error " + std::to_string(code));
    return FileRead::kCannotOpen;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!regular) {
    CloseHandle(handle);
    return FileRead::kNotAFile;
  }
  handle_ = handle;
  size_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileRead::kRead;
}

bool RegularFile::ReadAt(uint64_t offset, uint8_t* out, size_t size, size_t& got, std::string& why) {
  got = 0;
  while (got < size) {
    OVERLAPPED at{};  // the offset of a read on a handle opened for synchronous reading
    at.Offset = static_cast<DWORD>(offset + got);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD read = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(size - got, 1u << 30));
    if (!ReadFile(handle_, out + got, want, &read, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return true;
      why = "Windows error " + std::to_string(code);
      return false;
    }
    if (read == 0) return true;
    got += read;
  }
  return true;
}
#else
RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

FileRead RegularFile::Open(const std::filesystem::path& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::generic_category().message(errno);
    return FileRead::kCannotOpen;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return FileRead::kNotAFile;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(status.st_size);
  return FileRead::kRead;
}

bool RegularFile::ReadAt(uint64_t offset, uint8_t* out, size_t size, size_t& got, std::string& why) {
  got = 0;
  while (got < size) {
    const ssize_t read = pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      why = std::generic_category().message(errno);
      return false;
    }
    if (read == 0) return true;
    got += static_cast<size_t>(read);
  }
  return true;
}
#endif

bool IsUncPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::wstring& text = path.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() < 3 || !separator(text[0]) || !separator(text[1])) return false;
  if (text[2] != L'?' && text[2] != L'.') return true;  // \\server\share
  // \\?\UNC\server\share; \\?\C:\ and \\.\ devices are not UNC names.
  return text.size() >= 8 && separator(text[3]) &&
         CompareStringOrdinal(text.substr(4, 3).c_str(), 3, L"UNC", 3, TRUE) == CSTR_EQUAL &&
         separator(text[7]);
#else
  (void)path;
  return false;
#endif
}

std::filesystem::path ResolvedPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  for (const fs::path& part : path) {
    if (IsDeviceName(part.native())) return fs::path(L"\\\\.\\" + part.native());
  }
  const std::wstring full = FullPath(path.native());
  // UNC names and device or long-path prefixes are answered as written: resolving them would reach a
  // server or a device.
  if (full.size() >= 2 && (full[0] == L'\\' || full[0] == L'/') && (full[1] == L'\\' || full[1] == L'/'))
    return fs::path(full);
  // The names as Windows reads them, whatever the system below does with them (Wine keeps some): trailing
  // dots and spaces dropped, and a part of dots and spaces only ("...", ".. ", "..::$DATA") read as "..",
  // then "." and ".." folded.
  fs::path named;
  for (const fs::path& part : fs::path(full)) {
    std::wstring text = part.native();
    if (text.empty()) continue;  // after a trailing separator
    if (part == part.root_name() || part == part.root_directory() || text == L"." || text == L"..") {
      named /= part;
      continue;
    }
    // A stream suffix ("::$DATA") does not hide a part of dots from this.
    if (const std::wstring base = text.substr(0, text.find(L':'));
        base.find_first_not_of(L". ") == std::wstring::npos) {
      named /= L"..";
      continue;
    }
    while (!text.empty() && (text.back() == L'.' || text.back() == L' ')) text.pop_back();
    named /= text;
  }
  named = named.lexically_normal();
  // The longest part that exists, resolved by the system (links, junctions, 8.3 names); the rest appended.
  fs::path existing = named;
  fs::path rest;
  while (existing.has_relative_path()) {
    const std::wstring final = FinalPath(existing.native());
    if (!final.empty()) return rest.empty() ? fs::path(final) : fs::path(final) / rest;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  return named;
#else
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
#endif
}

bool PathInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // the empty last part of a folder written with a trailing separator
    if (p == path.end() || !SamePart(*p, *f)) return false;
    ++p;
  }
  return true;
}

}  // namespace vk::host
