// The painter on the context a paint call brings: a GDI device context on Windows, our host's canvas
// (framework/canvas.h) elsewhere. Both are driven through one small device class with the same calls,
// so the keeping and restoring of selected objects is written once, in ContextPainter.
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#undef TextOut  // the painter's method, not the Windows macro; TextOutA is called by its own name
#endif

#include "framework/draw.h"

#ifndef _WIN32
#include "framework/canvas.h"
#endif

namespace vk::draw {
namespace {

#ifdef _WIN32

// GDI on the device context the host passed.
class Device {
 public:
  using Object = HGDIOBJ;

  static bool Understands(intptr_t context) {
    if (context == 0) return false;
    const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(context));
    return type == OBJ_DC || type == OBJ_MEMDC;
  }
  explicit Device(intptr_t context) : dc_(reinterpret_cast<HDC>(context)) {}

  void Fill(const Rect& r, Colour colour) {
    const HBRUSH brush = CreateSolidBrush(colour);
    if (brush == nullptr) return;
    const RECT rect{r.left, r.top, r.right, r.bottom};
    ::FillRect(dc_, &rect, brush);
    DeleteObject(brush);
  }
  Object MakeFont(const FontSpec& font) {
    LOGFONTA record;
    std::memset(&record, 0, sizeof record);
    record.lfHeight = font.height;
    record.lfPitchAndFamily = font.pitch_and_family;
    if (font.face != nullptr) std::strncpy(record.lfFaceName, font.face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&record);
  }
  Object MakePen(Colour colour) { return CreatePen(PS_SOLID, 0, colour); }
  Object Select(Object object) {
    const HGDIOBJ previous = SelectObject(dc_, object);
    return previous == HGDI_ERROR ? nullptr : previous;
  }
  void Delete(Object object) { DeleteObject(object); }
  void TextColour(Colour colour) { SetTextColor(dc_, colour); }
  void Transparent() { SetBkMode(dc_, TRANSPARENT); }
  void TopLeft() { SetTextAlign(dc_, 0); }
  void Text(int32_t x, int32_t y, const char* text, int32_t length) { TextOutA(dc_, x, y, text, length); }
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    MoveToEx(dc_, x0, y0, nullptr);
    LineTo(dc_, x1, y1);
  }

 private:
  HDC dc_;
};

#else

// Our host's canvas.
class Device {
 public:
  using Object = uint32_t;

  static bool Understands(intptr_t context) {
    if (context == 0) return false;
    const auto* canvas = reinterpret_cast<const VkCanvas*>(context);
    return canvas->magic == VK_CANVAS_MAGIC && canvas->version >= VK_CANVAS_VERSION &&
           canvas->size >= sizeof(VkCanvas);
  }
  explicit Device(intptr_t context) : canvas_(reinterpret_cast<VkCanvas*>(context)) {}

  void Fill(const Rect& r, Colour colour) {
    canvas_->fill_rect(canvas_, r.left, r.top, r.right, r.bottom, colour);
  }
  Object MakeFont(const FontSpec& font) {
    const VkCanvasFont record{font.face != nullptr ? font.face : "", font.height, font.pitch_and_family};
    return canvas_->create_font(canvas_, &record);
  }
  Object MakePen(Colour colour) { return canvas_->create_pen(canvas_, colour); }
  Object Select(Object object) { return canvas_->select_object(canvas_, object); }
  void Delete(Object object) { canvas_->delete_object(canvas_, object); }
  void TextColour(Colour colour) { canvas_->set_text_colour(canvas_, colour); }
  void Transparent() { canvas_->set_background_mode(canvas_, VK_CANVAS_TRANSPARENT); }
  void TopLeft() { canvas_->set_text_align(canvas_, 0); }
  void Text(int32_t x, int32_t y, const char* text, int32_t length) {
    canvas_->text_out(canvas_, x, y, text, length);
  }
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    canvas_->move_to(canvas_, x0, y0);
    canvas_->line_to(canvas_, x1, y1);
  }

 private:
  VkCanvas* canvas_;
};

#endif

class ContextPainter final : public Painter {
 public:
  explicit ContextPainter(intptr_t context) : device_(context) {}
  ~ContextPainter() override { Restore(); }

  void FillRect(const Rect& r, Colour colour) override { device_.Fill(r, colour); }
  void SelectFont(const FontSpec& font) override { Take(font_, device_.MakeFont(font)); }
  void SelectPen(Colour colour) override { Take(pen_, device_.MakePen(colour)); }
  void Restore() override {
    Give(font_);
    Give(pen_);
  }
  void SetTextColour(Colour colour) override { device_.TextColour(colour); }
  void SetTransparentText() override { device_.Transparent(); }
  void SetTopLeftAlign() override { device_.TopLeft(); }
  void TextOut(int32_t x, int32_t y, const char* text, int32_t length) override {
    if (text != nullptr && length > 0) device_.Text(x, y, text, length);
  }
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override { device_.Line(x0, y0, x1, y1); }

 private:
  using Object = Device::Object;
  // One kind of object this painter selected: its own, and what the context held before the first.
  struct Held {
    Object own{};
    Object before{};
  };

  // Selects `made`; the context's object before the first selection is kept, a later selection deletes
  // the painter's earlier object of the kind.
  void Take(Held& held, Object made) {
    if (!made) return;
    const Object previous = device_.Select(made);
    if (!previous) {
      device_.Delete(made);
      return;
    }
    if (held.own) {
      device_.Delete(held.own);
    } else {
      held.before = previous;
    }
    held.own = made;
  }
  void Give(Held& held) {
    if (!held.own) return;
    device_.Select(held.before);
    device_.Delete(held.own);
    held = Held{};
  }

  Device device_;
  Held font_;
  Held pen_;
};

}  // namespace

std::unique_ptr<Painter> PainterFor(intptr_t context) {
  if (!Device::Understands(context)) return nullptr;
  return std::make_unique<ContextPainter>(context);
}

}  // namespace vk::draw
