// What a panel paints on: a surface of the panel's size and the drawing context a paint call passes for
// it. On Linux the context is our canvas (framework/canvas.h) drawn with cairo on an image surface; on
// Windows a memory device context with a 32-bit DIB section, drawn by GDI itself. Both start black and
// hold exact colours (no anti-aliasing), so the two builds' images can be compared pixel by pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/host_error.h"

namespace vk::host {

class PaintSurface {
 public:
  virtual ~PaintSurface() = default;
  // A surface of `width` x `height` pixels (each 1 to kMaxPaintSide); throws HostError.
  static std::unique_ptr<PaintSurface> Create(int32_t width, int32_t height);

  // The drawing context handle of a paint call; it fits the call's 32-bit argument.
  virtual int32_t Context() const = 0;
  // Writes the image as a PNG file (8-bit RGB); throws HostError naming the file.
  virtual void WritePng(const std::filesystem::path& file) = 0;
  // Whether every pixel is still the black the surface started with: nothing was painted on it.
  virtual bool Blank() = 0;
};

// The platform's surface (paint_surface_cairo.cpp, paint_surface_gdi.cpp), for a size Create has checked.
std::unique_ptr<PaintSurface> MakePlatformPaintSurface(int32_t width, int32_t height);
// The error of a surface the system cannot make.
HostError NoPaintSurface(int32_t width, int32_t height);

}  // namespace vk::host
