// The services of the operating system the modules use beyond the standard library, in one layer: files
// by native path (UTF-16 on Windows: opened, for reading regular ones only, replaced, removed), the
// process id and a notice to the user; whole files by a host's text path (read, saved by replacing,
// deleted), a worker thread one step below normal priority, and an OK/Cancel warning.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vk::platform {

// A path as the system's file calls take it: UTF-16 on Windows, UTF-8 elsewhere.
#if defined(_WIN32)
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

// The UTF-16 path in the system's form (an unpaired surrogate becomes U+FFFD on UTF-8 systems).
NativePath FromUtf16(std::u16string_view path);
// Appends plain ASCII text (a file name) to a path.
void AppendAscii(NativePath& path, std::string_view text);

// fopen by native path; mode is one of "rb", "wb".
std::FILE* OpenFile(const NativePath& path, const char* mode);

// What a path names, links followed: nothing, a regular file, or anything else (a folder, a FIFO, a
// device, a socket; or a name the system cannot tell about).
enum class FileKind { kAbsent, kRegular, kOther };
FileKind KindOf(const NativePath& path);

struct OpenedFile {
  std::FILE* file = nullptr;  // the caller closes it; null when the path is not a readable regular file
  FileKind kind = FileKind::kAbsent;
  uint64_t size = 0;  // bytes, when opened
};
// Opens a regular file for binary reading. Anything else is never opened (opening a FIFO waits for a
// writer, a device may act on being opened); the check and the open cannot be raced into a FIFO either,
// since the open does not block and the opened file is checked again.
OpenedFile OpenRegularFile(const NativePath& path);
// Renames `from` to `to`, replacing a file of that name in one step.
bool RenameReplacing(const NativePath& from, const NativePath& to);
// Deletes the file; false when it could not be deleted (or was not there).
bool RemoveFile(const NativePath& path);

uint32_t ProcessId();

// Tells the user something and returns when they have read it: a modal message box with an information
// icon and an OK button on Windows (it returns at once where no display exists), one line on standard
// error elsewhere (the text's line breaks become spaces).
void ShowNotice(const char* caption, const char* text);

// Paths as a host gives them in a text pin: the bytes of the system's narrow encoding (the ANSI code
// page on Windows, UTF-8 elsewhere).
// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const char* path);
// Writes `bytes` to a new file in the same folder, flushes it, then puts it in place of `path`. On any
// failure the file at `path` is left as it was, the new file is removed, and the answer is false.
bool SaveReplacing(const char* path, std::string_view bytes);
// Deletes the file; false when it could not be deleted (or was not there).
bool RemoveFile(const char* path);

// Runs `body` on a new thread whose priority is one step below normal.
std::thread StartBelowNormal(std::function<void()> body);

// Tells the user why a module did something other than asked (standard error).
void Tell(const std::string& text);

// Shows an OK/Cancel warning; true only for OK. Where no dialog can be shown (Linux: the host has not
// supplied an answer) the warning is logged and the answer is Cancel.
bool AskOkCancel(const char* caption, const char* text);

}  // namespace vk::platform
