#include "textlist/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vk::textlist::platform {

#if defined(_WIN32)

// Opened with every share mode, delete included: a save (ours or an editor's) that puts a new file in
// place by renaming it over this one goes ahead while the refresh thread reads, instead of failing with a
// sharing violation; the read then finishes on the old file's bytes.
std::optional<std::string> ReadWholeFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

#else

std::optional<std::string> ReadWholeFile(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

#endif

void Tell(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

#if defined(_WIN32)

bool SaveReplacing(const char* path, std::string_view bytes) {
  const std::string temp = std::string(path) + ".saving";
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    ok = WriteFile(file, bytes.data() + done, want, &wrote, nullptr) != 0 && wrote == want;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(file) != 0;
  ok = CloseHandle(file) != 0 && ok;
  // Another handle on the file without delete sharing (a reader elsewhere, a virus scanner) makes the
  // replace fail for a moment: it is tried again for up to about 100 ms before the save gives up.
  for (int attempt = 0; ok; ++attempt) {
    if (MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) break;
    const DWORD error = GetLastError();
    if (attempt >= 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) ok = false;
    if (ok) Sleep(5);
  }
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

std::thread StartBelowNormal(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    body();
  });
}

bool AskOkCancel(const char* caption, const char* text) {
  // Without a desktop the box answers at once; anything but OK is Cancel.
  return MessageBoxA(nullptr, text, caption, MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

#else

bool SaveReplacing(const char* path, std::string_view bytes) {
  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    ok = wrote > 0;
    if (ok) done += static_cast<size_t>(wrote);
  }
  ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool RemoveFile(const char* path) { return unlink(path) == 0; }

std::thread StartBelowNormal(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    // Linux threads carry their own nice value: one step above the process's is one step below.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, nice + 1);
    body();
  });
}

bool AskOkCancel(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n(no answer supplied: Cancel)\n", caption, text);
  return false;
}

#endif

}  // namespace vk::textlist::platform
