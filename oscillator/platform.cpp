/*
 * Puts file, process and notice calls behind one interface, with the Windows or the POSIX version
 * chosen at compile time. Paths stay in the system's own form, wide strings on Windows and UTF-8
 * elsewhere, and callers build them with FromUtf16 and AppendAscii. A failed open gives null and a
 * failed rename false, while RemoveFile reports nothing.
 */
#include "oscillator/platform.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vk::platform {

#if defined(_WIN32)

NativePath FromUtf16(std::u16string_view path) { return NativePath(path.begin(), path.end()); }

std::FILE* OpenFile(const NativePath& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

bool RenameReplacing(const NativePath& from, const NativePath& to) {
  // Without the flag the move fails when the target exists.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const NativePath& path) { _wremove(path.c_str()); }

uint32_t ProcessId() { return GetCurrentProcessId(); }

void ShowNotice(const char* caption, const char* text) {
  // Blocks the calling thread until the user closes the box.
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}

#else

NativePath FromUtf16(std::u16string_view path) {
  NativePath out;
  for (size_t i = 0; i < path.size(); ++i) {
    uint32_t c = path[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < path.size() && path[i + 1] >= 0xdc00 && path[i + 1] < 0xe000) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xd800) << 10) + (path[++i] - 0xdc00u);
    } else if (c >= 0xd800 && c < 0xe000) {
      // An unpaired surrogate has no UTF-8 form and becomes the replacement character U+FFFD.
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte takes the bits above the low six: 0xE9 becomes C3 A9.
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

bool RenameReplacing(const NativePath& from, const NativePath& to) {
  // POSIX rename replaces an existing target by itself.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const NativePath& path) { std::remove(path.c_str()); }

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

void ShowNotice(const char* caption, const char* text) {
  std::string line = std::string(caption) + " " + text;
  // Line breaks become spaces so that each notice is one line on stderr.
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

#endif

// On Windows each char is widened to one unit without decoding, so the text has to be plain ASCII.
void AppendAscii(NativePath& path, std::string_view text) { path.append(text.begin(), text.end()); }

}  // namespace vk::platform
