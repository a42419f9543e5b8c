/*
 * Converts names between UTF-8 text and paths through char8_t strings, whose encoding the standard
 * fixes, and opens files by a path's native name.
 */
#include "host/path_text.h"

namespace vk::host {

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

}  // namespace vk::host
