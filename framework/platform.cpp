/*
 * Gives the program one set of file, notice and thread calls, with a Windows body and a POSIX body
 * chosen by _WIN32. The first half works on NativePath, wide text on Windows and bytes elsewhere,
 * and can check what a name stands for before opening it as a stream. The second half takes char
 * paths and handles whole files: a read gives the complete contents or nothing, and a save fills a
 * temporary file beside the target and then renames it into place. File failures come back as
 * return values, and no state is kept between calls.
 */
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <string>

namespace vk::platform {

#if defined(_WIN32)

// Copies unit for unit, since wchar_t is 16 bits here; surrogates, even unpaired ones, pass
// through unchanged.
NativePath FromUtf16(std::u16string_view path) { return NativePath(path.begin(), path.end()); }

std::FILE* OpenFile(const NativePath& path, const char* mode) {
  // Widened one char at a time, which suits the plain ASCII mode strings of fopen.
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

FileKind KindOf(const NativePath& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only these two errors prove that nothing is there. Any other, such as access denied, gives
    // kOther, so a caller does not mistake an unreadable name for a free one.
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

// The caller must test `file`, not just `kind`: a regular file that could not be opened comes back
// as kRegular with a null `file` and size 0.
OpenedFile OpenRegularFile(const NativePath& path) {
  OpenedFile opened{nullptr, KindOf(path), 0};
  if (opened.kind != FileKind::kRegular) return opened;
  // Sharing only reads makes the open fail while another handle has write access, and keeps later
  // writers out while the stream is open, so the size taken below stays true.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return opened;
  BY_HANDLE_FILE_INFORMATION information;
  LARGE_INTEGER size;
  // Asked again of the handle, because the name may have come to mean something else since KindOf.
  // The order matters: `information` is read only after the call that fills it has succeeded.
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &information) == 0 ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      GetFileSizeEx(handle, &size) == 0) {
    CloseHandle(handle);
    opened.kind = FileKind::kOther;
    return opened;
  }
  // Ownership moves up a step at a time: the descriptor takes over the handle, then the stream
  // takes over the descriptor. Each failure path closes just the outermost owner, and the caller's
  // fclose releases all of it.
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

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths belong on the same
// one.
bool RenameReplacing(const NativePath& from, const NativePath& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const NativePath& path) { return _wremove(path.c_str()) == 0; }

uint32_t ProcessId() { return GetCurrentProcessId(); }

void ShowNotice(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}

#else

// Converts UTF-16 to UTF-8. U+00E9 takes the two-byte branch: 0xc0 | 3 and 0x80 | 0x29 give C3 A9.
NativePath FromUtf16(std::u16string_view path) {
  NativePath out;
  for (size_t i = 0; i < path.size(); ++i) {
    uint32_t c = path[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < path.size() && path[i + 1] >= 0xdc00 && path[i + 1] < 0xe000) {
      // Joins a surrogate pair, and ++i consumes its second unit. D83D DE00 gives 0x10000 + (0x3d
      // << 10) + 0x200 = 0x1f600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xd800) << 10) + (path[++i] - 0xdc00u);
    } else if (c >= 0xd800 && c < 0xe000) {
      // A surrogate without its partner has no UTF-8 form, so it becomes the replacement
      // character, EF BF BD.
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
  // stat follows symbolic links, so a link to a regular file counts as regular and a dangling one
  // as absent.
  if (stat(path.c_str(), &status) != 0)
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kAbsent : FileKind::kOther;
  return S_ISREG(status.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

OpenedFile OpenRegularFile(const NativePath& path) {
  OpenedFile opened{nullptr, KindOf(path), 0};
  if (opened.kind != FileKind::kRegular) return opened;
  // Should the name have become a FIFO since KindOf, O_NONBLOCK keeps this open from waiting for a
  // writer. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor == -1) return opened;
  struct stat status;
  const int flags = fcntl(descriptor, F_GETFL);
  // Checks the opened object itself, then clears O_NONBLOCK, which was wanted only for the open,
  // so that the stream reads in the ordinary blocking way.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(descriptor);
    opened.kind = FileKind::kOther;
    return opened;
  }
  opened.file = fdopen(descriptor, "rb");
  if (opened.file == nullptr) {
    // A failed fdopen leaves the descriptor with us; after a successful one, fclose on the stream
    // closes it.
    close(descriptor);
    return opened;
  }
  opened.size = static_cast<uint64_t>(status.st_size);
  return opened;
}

bool RenameReplacing(const NativePath& from, const NativePath& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const NativePath& path) { return std::remove(path.c_str()) == 0; }

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

void ShowNotice(const char* caption, const char* text) {
  std::string line = std::string(caption) + " " + text;
  // Line breaks become spaces, so a notice of several lines stays one line on stderr.
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

#endif

// Each char becomes one path unit, which on Windows is a wchar_t; that is right only for ASCII, as
// no code page conversion takes place.
void AppendAscii(NativePath& path, std::string_view text) { path.append(text.begin(), text.end()); }

// ---- By text path: whole files, the worker thread, the warning -------------------------------------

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
  // A read error drops the part already read. An empty file is a success and gives an empty
  // string, not nullopt.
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
  // fread returns 0 both at the end and on an error, so only ferror tells them apart, and it must
  // be asked before fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

#endif

void Tell(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

#if defined(_WIN32)

// The old file keeps its contents until the move at the end, so a failure before that leaves it as
// it was.
bool SaveReplacing(const char* path, std::string_view bytes) {
  const std::string temp = std::string(path) + ".saving";
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD wrote = 0;
    // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 MiB: 2.5 MiB
    // takes three writes.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    ok = WriteFile(file, bytes.data() + done, want, &wrote, nullptr) != 0 && wrote == want;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(file) != 0;
  // CloseHandle stands left of && so that it runs even after a failed write. The file must be
  // closed before the move, since this handle does not share delete access.
  ok = CloseHandle(file) != 0 && ok;
  // Another handle on the file without delete sharing (a reader elsewhere, a virus scanner) makes the
  // replace fail for a moment: it is tried again for up to about 100 ms before the save gives up.
  for (int attempt = 0; ok; ++attempt) {
    if (MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) break;
    const DWORD error = GetLastError();
    // Attempts 0 to 20 make 21 tries with 20 waits of 5 ms between them. Errors other than these
    // two end the loop at once.
    if (attempt >= 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) ok = false;
    if (ok) Sleep(5);
  }
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

std::thread StartBelowNormal(std::function<void()> body) {
  // The new thread lowers its own priority before running `body`. The caller must join or detach
  // the returned thread, and an exception leaving `body` ends the program.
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
  // mkstemp overwrites the six X's with a unique suffix, so the string must be writable and is
  // used afterwards as the real name.
  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    ok = wrote > 0;
    // write may take fewer bytes than asked; the loop goes on from where it stopped.
    if (ok) done += static_cast<size_t>(wrote);
  }
  // mkstemp creates the file with mode 0600, so the saved file is given 0644, whatever mode the
  // old one had. fsync comes before the rename so that the name does not move to contents not yet
  // written out.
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
    // -1 is a valid nice value as well as getpriority's error result, so errno is cleared first
    // and decides. A nice of 0 becomes 1; the system caps the value at 19.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, nice + 1);
    body();
  });
}

// Asks nothing and reads no input: the warning goes to stderr and the answer is Cancel every time.
bool AskOkCancel(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n(no answer supplied: Cancel)\n", caption, text);
  return false;
}

#endif

}  // namespace vk::platform
