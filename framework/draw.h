// The drawing services a panel uses in its paint handler, and its hit test. The host hands the panel a
// drawing context with every paint call: on Windows a GDI device context, on Linux a canvas of our host's
// own (framework/canvas.h). A panel draws through a Painter made for that context and never touches the
// platform itself, so the same paint routine runs on both, and tests can record what it drew.
#pragma once

#include <cstdint>
#include <memory>

namespace vk::draw {

// A colour in the platform's order: red in the low byte, green in the middle byte, blue in the high byte.
using Colour = uint32_t;

struct Rect {
  int32_t left, top, right, bottom;
};

// A point is inside when left <= x < right and top <= y < bottom.
constexpr bool PointInRect(const Rect& r, int32_t x, int32_t y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// The font a panel asks for: the face name, the height in logical units (negative: the character height
// without internal leading, as a point size asks for) and the pitch-and-family byte.
struct FontSpec {
  const char* face;
  int32_t height;
  uint8_t pitch_and_family;
};

// One paint call's drawing. Objects a painter selects (font, pen) stay selected until Restore or the
// painter's end, which reselect what the context held before and delete them.
class Painter {
 public:
  virtual ~Painter() = default;
  // Fills [left, right) x [top, bottom) with a solid brush of `colour` (brush made and deleted here).
  virtual void FillRect(const Rect& r, Colour colour) = 0;
  // Makes the font and selects it, keeping the font the context held before.
  virtual void SelectFont(const FontSpec& font) = 0;
  // Makes a solid one-pixel pen of `colour` and selects it, keeping the pen the context held before.
  virtual void SelectPen(Colour colour) = 0;
  // Reselects the pen and the font the context held before, and deletes the ones selected here.
  virtual void Restore() = 0;
  virtual void SetTextColour(Colour colour) = 0;
  // Text is drawn without filling its background.
  virtual void SetTransparentText() = 0;
  // Text is placed with its top-left corner at the given point.
  virtual void SetTopLeftAlign() = 0;
  virtual void TextOut(int32_t x, int32_t y, const char* text, int32_t length) = 0;
  // A line with the selected pen from (x0, y0) to (x1, y1), the last pixel excluded.
  virtual void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) = 0;
};

// The painter for the context handle that came with a paint call; null when the handle is 0 or is no
// drawing context this build understands (then the panel paints nothing).
std::unique_ptr<Painter> PainterFor(intptr_t context);

}  // namespace vk::draw
