/*
 * Turns 32-bit pixels into a complete PNG in memory and then writes it to disk in one go. WritePng
 * lays the rows out as filtered RGB bytes, deflates them with zlib and wraps the result in chunks,
 * each closed by a table-driven CRC. The file is opened only after compression has succeeded, so a
 * refused size or a failed compression leaves an existing file untouched.
 */
#include "host/io/png_portable.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/path_text.h"

namespace vk::host::portable {
namespace {

std::array<uint32_t, 256> CrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Bits leave at the low end, so this is the reflected form of the CRC-32 polynomial; entry 1,
    // for example, becomes 0x77073096.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Returns the raw register without the closing inversion, which PutChunk applies; a result can
// therefore be passed back as `crc` to continue over more bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0xffffffffu) {
  static const std::array<uint32_t, 256> table = CrcTable();
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, data, and the CRC-32 of type and data.
void PutChunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  // An index, not a pointer, because the inserts below may reallocate `out`. The CRC starts here
  // and so leaves out the length field.
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig32(out, Crc32(out.data() + type_at, 4 + data.size()) ^ 0xffffffffu);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool WritePng(const std::filesystem::path& file, const uint32_t* pixels, int32_t width, int32_t height,
              int32_t stride, std::string& error) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || stride < width) {
    error =
        "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be written";
    return false;
  }
  // The rows as PNG has them: filter type 0, then red, green and blue of each pixel.
  std::vector<uint8_t> raw;
  // One filter byte per row plus three per pixel: a 2 x 1 image takes 7 bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int32_t x = 0; x < width; ++x) {
      raw.push_back(static_cast<uint8_t>(row[x] >> 16));
      raw.push_back(static_cast<uint8_t>(row[x] >> 8));
      raw.push_back(static_cast<uint8_t>(row[x]));
    }
  }
  // The zlib stream: compressed at zlib's best level (a panel is mostly flat colour).
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> zlib(packed_size);
  if (compress2(zlib.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) !=
      Z_OK) {
    error = "the image could not be compressed";
    return false;
  }
  // compress2 has replaced the capacity in packed_size with the real length; without the cut,
  // unused bytes would end up in IDAT.
  zlib.resize(packed_size);

  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header.insert(header.end(),
                {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filtering beyond type 0, no interlace

  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});

  std::unique_ptr<std::FILE, FileCloser> out(OpenFile(file, "wb"));
  if (out == nullptr) {
    error = "cannot create the file";
    return false;
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), out.get()) == png.size();
  // fclose flushes what is still buffered, so a full disk may show only here. It runs first, even
  // after a short write, and release() keeps FileCloser from closing twice.
  if (std::fclose(out.release()) != 0 || !written) {
    error = "writing failed";
    return false;
  }
  return true;
}

}  // namespace vk::host::portable
