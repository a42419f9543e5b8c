// The Windows paint surface: a memory device context with a top-down 32-bit DIB section selected, drawn
// by GDI itself; its pixels (0x00RRGGBB) go out through our own PNG writer.
#include <windows.h>

#include <vector>

#include "host/host_error.h"
#include "host/io/paint_surface.h"
#include "host/io/png_portable.h"
#include "host/path_text.h"

namespace vk::host {
namespace {

class GdiSurface final : public PaintSurface {
 public:
  GdiSurface(int32_t width, int32_t height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    if (dc_ != nullptr) bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr) {
      if (dc_ != nullptr) DeleteDC(dc_);
      throw NoPaintSurface(width, height);
    }
    pixels_ = static_cast<const uint32_t*>(bits);
    previous_ = SelectObject(dc_, bitmap_);
  }
  ~GdiSurface() override {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }

  int32_t Context() const override { return static_cast<int32_t>(reinterpret_cast<intptr_t>(dc_)); }

  void WritePng(const std::filesystem::path& file) override {
    GdiFlush();
    // A DIB section starts black and GDI leaves the unused top byte as it finds it: keep only the colour.
    std::vector<uint32_t> rgb(pixels_, pixels_ + static_cast<size_t>(width_) * static_cast<size_t>(height_));
    for (uint32_t& p : rgb) p &= 0xffffff;
    std::string error;
    if (!portable::WritePng(file, rgb.data(), width_, height_, width_, error))
      throw HostError(PathText(file) + ": " + error);
  }

  bool Blank() override {
    GdiFlush();
    const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    for (size_t i = 0; i < count; ++i) {
      if ((pixels_[i] & 0xffffff) != 0) return false;
    }
    return true;
  }

 private:
  int32_t width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  const uint32_t* pixels_ = nullptr;
};

}  // namespace

std::unique_ptr<PaintSurface> MakePlatformPaintSurface(int32_t width, int32_t height) {
  return std::make_unique<GdiSurface>(width, height);
}

}  // namespace vk::host
