// Our own PNG writer, read back with cairo: every pixel as written, for images of one stored deflate
// block and of several, and clear refusals.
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
  // 1 x 1; one block; rows wider than the data (a stride); raw data of several 65535-byte blocks, the
  // last one partly filled.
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
