/*
 * Reads a PNG into plain 0x00RRGGBB pixels and holds them against the shapes and colours expected
 * of the draw_probe panel. ReadPng copies the pixels out of cairo's surface, so the Image outlives
 * it. IsProbePanel compares the size before it calls Image::At, which has no bounds check, and
 * then works out the colour due at each pixel.
 */
#include "tests/host/panel_image.h"

#include <cairo.h>

#include <cstring>
#include <sstream>

namespace vk::test {
namespace {

// The draw_probe fixture's colours (0x00BBGGRR).
constexpr uint32_t kBackground = 0x00336699;
constexpr uint32_t kLineColour = 0x0000c000;
constexpr uint32_t kMarkColour = 0x00ff0000;
constexpr uint32_t kTextColour = 0x000000ff;
constexpr int kLeastTextPixels = 10;

}  // namespace

Image ReadPng(const std::filesystem::path& file) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
  Image image;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports a failed read through the surface's status, not a null pointer. ADD_FAILURE
    // does not return, so the surface is released and the empty image handed back here.
    ADD_FAILURE() << file
                  << ": cairo cannot read it: " << cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return image;
  }
  cairo_surface_flush(surface);
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      uint32_t p = 0;
      // Rows may be padded, so a row starts at y * stride bytes, not at y * width * 4.
      std::memcpy(&p, data + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x), 4);
      image.pixels[static_cast<size_t>(y) * image.width + x] = p & 0xffffff;  // opaque: alpha aside
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

testing::AssertionResult IsProbePanel(const Image& image, int32_t width, int32_t height) {
  if (image.width != width || image.height != height) {
    return testing::AssertionFailure()
           << "the image is " << image.width << "x" << image.height << ", not " << width << "x" << height;
  }
  std::ostringstream wrong;
  int faults = 0;
  int text_pixels = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = image.At(x, y);
      uint32_t expected = Rgb(kBackground);
      // The first case that matches wins: at height 48 rows 40 to 47 are black, even under the
      // mark or the text box.
      if (y >= height - 8) {
        expected = 0;  // not filled: the surface's black
      } else if (x == 50 && y < 10) {
        expected = Rgb(kMarkColour);
      } else if (y == 20) {
        expected = Rgb(kLineColour);
      } else if (kProbeTextBox.Holds(x, y)) {
        // Any other colour in the box must be the background, so a blended glyph edge counts as a
        // fault.
        if (p == Rgb(kTextColour)) {
          ++text_pixels;
          continue;
        }
      }
      // Counts each wrong pixel but describes the first eight, which keeps the message short.
      if (p != expected && faults++ < 8) {
        wrong << " (" << x << ", " << y << ") is " << std::hex << p << " not " << expected << std::dec << ";";
      }
    }
  }
  if (faults > 0) return testing::AssertionFailure() << faults << " pixels wrong:" << wrong.str();
  if (text_pixels < kLeastTextPixels)
    return testing::AssertionFailure() << "only " << text_pixels << " pixels of text in the text box";
  return testing::AssertionSuccess();
}

}  // namespace vk::test
