// Our own PNG writer, read back with cairo: every pixel as written, small and large images deflated, and
// clear refusals.
#include "host/io/png_portable.h"

#include <gtest/gtest.h>

#include "tests/host/host_fixture.h"
#include "tests/host/panel_image.h"

namespace vk::test {
namespace {

TEST(PngPortable, CairoReadsBackEveryPixel) {
  ScratchDir dir;
  struct Case {
    int32_t width, height, stride;
  };
  // 1 x 1; a small one; rows wider than the data (a stride); one of more than 64 KiB of rows.
  const Case cases[] = {{1, 1, 1}, {17, 9, 17}, {10, 4, 13}, {301, 157, 301}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint32_t> pixels(static_cast<size_t>(c.stride) * c.height);
    uint32_t state = 12345;
    for (uint32_t& p : pixels) {
      state = state * 1664525u + 1013904223u;
      p = state >> 8;
    }
    std::string error;
    const auto file = dir.Path() / "image.png";
    ASSERT_TRUE(host::portable::WritePng(file, pixels.data(), c.width, c.height, c.stride, error)) << error;
    const Image image = ReadPng(file);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x)
        ASSERT_EQ(image.At(x, y), pixels[static_cast<size_t>(y) * c.stride + x]) << x << ", " << y;
    }
  }
}

// A panel is mostly flat colour: deflated, its file is a small part of its pixels' bytes (a stored
// stream would be larger than them).
TEST(PngPortable, AFlatImageIsCompressed) {
  ScratchDir dir;
  std::vector<uint32_t> pixels(301 * 157, 0x336699);
  for (size_t i = 0; i < pixels.size(); i += 97) pixels[i] = 0xffffff;
  std::string error;
  const auto file = dir.Path() / "flat.png";
  ASSERT_TRUE(host::portable::WritePng(file, pixels.data(), 301, 157, 301, error)) << error;
  EXPECT_LT(std::filesystem::file_size(file), 157u * (1 + 301 * 3) / 20);
  const Image image = ReadPng(file);
  ASSERT_EQ(image.pixels.size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(image.At(static_cast<int32_t>(i % 301), static_cast<int32_t>(i / 301)), pixels[i]) << i;
}

TEST(PngPortable, RefusesWhatItCannotWrite) {
  ScratchDir dir;
  const uint32_t pixel = 0;
  std::string error;
  EXPECT_FALSE(host::portable::WritePng(dir.Path() / "a.png", &pixel, 0, 1, 1, error));
  EXPECT_NE(error.find("0 x 1 pixels cannot be written"), std::string::npos) << error;
  EXPECT_FALSE(host::portable::WritePng(dir.Path() / "a.png", &pixel, 2, 1, 1, error));  // stride too short
  EXPECT_FALSE(host::portable::WritePng(dir.Path() / "no" / "a.png", &pixel, 1, 1, 1, error));
  EXPECT_EQ(error, "cannot create the file");
  EXPECT_TRUE(dir.Files().empty());
}

}  // namespace
}  // namespace vk::test
