// File names as the host's texts hold them: UTF-8, whatever the build. The patch, the command line and
// the messages all speak UTF-8; a path made from a narrow string on Windows would be decoded in the
// ANSI code page instead, so every file name crosses into and out of std::filesystem::path here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vk::host {

// The path a UTF-8 text names.
std::filesystem::path PathFromUtf8(const std::string& text);

// A path as UTF-8 text for messages, with "/" between its parts on every build.
std::string PathText(const std::filesystem::path& path);

// std::fopen by the path's own (on Windows: wide) name; `mode` is "rb" or "wb".
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace vk::host
