/*
 * Checks the requested size before any platform code runs, so the cairo and GDI surfaces start
 * from a valid width and height; both report a failed creation through the one error built here.
 */
#include "host/io/paint_surface.h"

#include <string>

#include "host/host_error.h"
#include "host/render_limits.h"

namespace vk::host {

std::unique_ptr<PaintSurface> PaintSurface::Create(int32_t width, int32_t height) {
  if (const std::string problem = PaintSizeProblem(width, height); !problem.empty())
    throw HostError("a paint surface " + problem);
  return MakePlatformPaintSurface(width, height);
}

HostError NoPaintSurface(int32_t width, int32_t height) {
  return HostError("cannot make a paint surface of " + std::to_string(width) + "x" + std::to_string(height) +
                   " pixels");
}

}  // namespace vk::host
