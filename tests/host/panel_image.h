// PNG files read back with cairo, and what the draw_probe fixture's panel must look like (its shapes are
// described in tests/fixtures/draw_probe.cpp). Linux only: the Windows build has no cairo.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vk::test {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Fails the test (an empty image) when cairo cannot read the file.
Image ReadPng(const std::filesystem::path& file);

// A colour as panels give it (0x00BBGGRR) in the image's order (0x00RRGGBB).
constexpr uint32_t Rgb(uint32_t colour) {
  return ((colour & 0xff) << 16) | (colour & 0xff00) | ((colour >> 16) & 0xff);
}

// The draw_probe panel's text box: where the text "88" at (4, 24) in a 12-pixel font may draw.
struct Box {
  int32_t left, top, right, bottom;
  bool Holds(int32_t x, int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
};
inline constexpr Box kProbeTextBox{4, 24, 28, 40};

// Checks a draw_probe panel of `width` x `height`: the fill, its edge, both lines and their ends
// exactly; inside the text box only the background and the text colour, with at least a digit's worth
// of text pixels.
testing::AssertionResult IsProbePanel(const Image& image, int32_t width, int32_t height);

}  // namespace vk::test
