#include "framework/platform.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vk::platform {

#if defined(_WIN32)

NativePath FromUtf16(std::u16string_view path) { return NativePath(path.begin(), path.end()); }

std::FILE* OpenFile(const NativePath& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

FileKind KindOf(const NativePath& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::kAbsent
                                                                          : FileKind::kOther;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return FileKind::kOther;
  // A name may still stand for a pipe or a device: ask a handle opened for the attributes only.
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileKind::kOther;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_DISK ? FileKind::kRegular : FileKind::kOther;
}

OpenedFile OpenRegularFile(const NativePath& path) {
  OpenedFile opened{nullptr, KindOf(path), 0};
  if (opened.kind != FileKind::kRegular) return opened;
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return opened;
  BY_HANDLE_FILE_INFORMATION information;
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &information) == 0 ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      GetFileSizeEx(handle, &size) == 0) {
    CloseHandle(handle);
    opened.kind = FileKind::kOther;
    return opened;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    return opened;
  }
  opened.file = _fdopen(descriptor, "rb");
  if (opened.file == nullptr) {
    _close(descriptor);  // closes the handle too
    return opened;
  }
  opened.size = static_cast<uint64_t>(size.QuadPart);
  return opened;
}

bool RenameReplacing(const NativePath& from, const NativePath& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const NativePath& path) { _wremove(path.c_str()); }

uint32_t ProcessId() { return GetCurrentProcessId(); }

void ShowNotice(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}

#else

NativePath FromUtf16(std::u16string_view path) {
  NativePath out;
  for (size_t i = 0; i < path.size(); ++i) {
    uint32_t c = path[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < path.size() && path[i + 1] >= 0xdc00 && path[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (path[++i] - 0xdc00u);
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::FILE* OpenFile(const NativePath& path, const char* mode) { return std::fopen(path.c_str(), mode); }

FileKind KindOf(const NativePath& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kAbsent : FileKind::kOther;
  return S_ISREG(status.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

OpenedFile OpenRegularFile(const NativePath& path) {
  OpenedFile opened{nullptr, KindOf(path), 0};
  if (opened.kind != FileKind::kRegular) return opened;
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor == -1) return opened;
  struct stat status;
  const int flags = fcntl(descriptor, F_GETFL);
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(descriptor);
    opened.kind = FileKind::kOther;
    return opened;
  }
  opened.file = fdopen(descriptor, "rb");
  if (opened.file == nullptr) {
    close(descriptor);
    return opened;
  }
  opened.size = static_cast<uint64_t>(status.st_size);
  return opened;
}

bool RenameReplacing(const NativePath& from, const NativePath& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const NativePath& path) { std::remove(path.c_str()); }

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

void ShowNotice(const char* caption, const char* text) {
  std::string line = std::string(caption) + " " + text;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

#endif

void AppendAscii(NativePath& path, std::string_view text) { path.append(text.begin(), text.end()); }

}  // namespace vk::platform
