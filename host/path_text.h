// File names as the host's texts hold them: UTF-8, whatever the build. The patch, the command line and
// the messages all speak UTF-8; a path made from a narrow string on Windows would be decoded in the
// ANSI code page instead, so every file name crosses into and out of std::filesystem::path here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vk::host {

// The path a UTF-8 text names.
std::filesystem::path PathFromUtf8(const std::string& text);

// A path as UTF-8 text for messages, with "/" between its parts on every build.
std::string PathText(const std::filesystem::path& path);

// How ReadRegularFile went; `why` holds the system's words for kCannotOpen and kFailed.
enum class FileRead { kRead, kCannotOpen, kNotAFile, kFailed };

// Reads at most `limit` bytes of a regular file into `bytes`. Anything else (a folder, a device such as
// /dev/zero or COM1, a FIFO, a socket) is refused at once: it is opened without blocking and never read.
FileRead ReadRegularFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& bytes,
                         std::string& why);

// A regular file open for reading at any offset, refused at once when it is anything else, as
// ReadRegularFile refuses it.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // kRead when the file is open.
  FileRead Open(const std::filesystem::path& path, std::string& why);
  // Its size in bytes when it was opened.
  uint64_t Size() const { return size_; }
  // Reads up to `size` bytes at `offset` into `out`; `got` is the count read (fewer only at the end of the
  // file). False, with the system's words in `why`, when the read failed.
  bool ReadAt(uint64_t offset, uint8_t* out, size_t size, size_t& got, std::string& why);

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  uint64_t size_ = 0;
};

// A text as the host prints it: every control character (below U+0020, U+007F, and U+0080 to U+009F
// in UTF-8) written as \u00XX, so that words from a patch or a module (ids, module and pin names, texts)
// can neither draw lines of their own nor send the terminal a command. The rest is kept byte for byte.
std::string ShownText(std::string_view text);

// std::fopen by the path's own (on Windows: wide) name; `mode` is "rb" or "wb".
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// The path as the file system resolves it, without opening anything: made absolute, "." and ".." folded,
// and the links of the part that exists followed (on Windows also junctions, 8.3 names and letter case,
// with the Windows rules for names first: trailing dots and spaces dropped, "..." read as the system
// reads it); the part that does not exist is appended as written. On Windows a name of a device (CON,
// AUX.txt, COM1 ...) in any part resolves to the device (\\.\NAME), and a UNC name (\\server\share) is
// answered as written, without reaching the server.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// Whether `path` is `folder` or lies inside it, both as ResolvedPath answers them: compared part by part
// (without regard to case on Windows, as its file systems compare names).
bool PathInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether a path is a UNC name (\\server\share\..., also //server/share on Windows); false on Linux.
bool IsUncPath(const std::filesystem::path& path);

}  // namespace vk::host
