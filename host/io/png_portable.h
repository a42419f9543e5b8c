// Our own PNG writer, for the Windows build of voltkit paint, where Debian has no MinGW libpng: 8-bit
// RGB, one row after another (filter type 0), deflated by zlib, with the CRC-32 of every chunk. Any PNG
// reader takes it. Built on Linux too, where the tests read its files back with cairo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vk::host::portable {

// Writes `width` x `height` pixels (each 0x00RRGGBB; rows `stride` pixels apart, top row first) to `file`.
// Answers false with `error` set when the file cannot be written or the size is not 1 to 65535 each way.
bool WritePng(const std::filesystem::path& file, const uint32_t* pixels, int32_t width, int32_t height,
              int32_t stride, std::string& error);

}  // namespace vk::host::portable
