/*
 * Turns the panel's raw settings into bounded drawing data and paints the grid from it. LayoutOf
 * fixes the rows, columns and spacing that HitTest and Paint both walk, so the cell under a point
 * is the one drawn there. Paint takes its colours from DeriveColours, its typeface from FontOf and
 * each number from FormatCell. No state is kept between calls, and settings are clamped where they
 * are used.
 */
#include "matrix/panel_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "matrix/panel_pins.h"

namespace vk::matrix::panel {
namespace {

struct Face {
  const char* name;
  uint8_t family;
};
// An entry's position is the font index a pin holds, so reordering the table would change the
// typeface of saved patches.
constexpr Face kFaces[] = {{"Arial", 0x20},   {"Comic Sans MS", 0x50},   {"Courier New", 0x30},
                           {"Georgia", 0x10}, {"Impact", 0x20},          {"Script", 0x40},
                           {"Tahoma", 0x20},  {"Times New Roman", 0x10}, {"Trebuchet MS", 0x20},
                           {"Verdana", 0x20}, {"WST_Engl", 0x10}};
constexpr int32_t kBuiltInFont = 2;
constexpr uint8_t kVariablePitch = 2;

uint32_t Channel(int32_t colour, int shift) { return (static_cast<uint32_t>(colour) >> shift) & 0xFFu; }

// Weighted mean of each channel, rounded down. With text 0xFFFF80, background 0x623100 and weight
// 5, the middle channel is (255 + 5 x 49) / 6 = 83. A mean never exceeds 255, so no channel spills
// into the next.
draw::Colour Blend(int32_t text, int32_t background, uint32_t background_weight) {
  draw::Colour out = 0;
  for (const int shift : {0, 8, 16}) {
    const uint32_t c =
        (Channel(text, shift) + background_weight * Channel(background, shift)) / (1 + background_weight);
    out |= c << shift;
  }
  return out;
}

}  // namespace

int32_t GridCount(int32_t count) { return count < 1 ? 0 : std::min(count, kMaxSize); }
int32_t DecimalsOf(int32_t decimals) { return std::clamp(decimals, 0, 2); }
int32_t SpacingOf(int32_t pixels) { return std::clamp(pixels, 1, kMaxSpacing); }

Colours DeriveColours(int32_t text, int32_t background) {
  // A negative background still lends its low 24 bits to the two blends; only the fill in Paint is
  // skipped for it.
  return Colours{static_cast<draw::Colour>(text), static_cast<draw::Colour>(background),
                 Blend(text, background, 5), Blend(text, background, 2)};
}

draw::FontSpec FontOf(int32_t font, int32_t font_size) {
  const Face& face =
      kFaces[font >= 0 && font < static_cast<int32_t>(std::size(kFaces)) ? font : kBuiltInFont];
  // Clamping comes before the negation, so even the smallest int32_t cannot overflow.
  return draw::FontSpec{face.name, -std::clamp(font_size, 1, kMaxFontSize),
                        static_cast<uint8_t>(face.family | kVariablePitch)};
}

// Prints first, then pads the result on the left: -5 at width 4 without decimals becomes "-005"
// with leading zeros and "  -5" without. A number longer than the width is kept whole.
CellText FormatCell(double value, int32_t width, int32_t decimals, bool leading_zeros) {
  CellText out;
  char number[sizeof out.text];
  const auto written =
      std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, DecimalsOf(decimals));
  // A value too long for the buffer leaves length 0, and the cell then holds padding only.
  const auto length = written.ec == std::errc() ? static_cast<int32_t>(written.ptr - number) : 0;
  const int32_t pad = std::max(0, std::clamp(width, 0, kMaxNumberWidth) - length);
  char* p = out.text.data();
  // Infinities and NaN are padded with spaces, since zeros before "inf" would make no sense.
  if (leading_zeros && std::isfinite(value)) {
    const int32_t sign = length > 0 && number[0] == '-' ? 1 : 0;  // zeros go between sign and digits
    std::memcpy(p, number, static_cast<size_t>(sign));
    std::memset(p + sign, '0', static_cast<size_t>(pad));
    std::memcpy(p + sign + pad, number + sign, static_cast<size_t>(length - sign));
  } else {
    std::memset(p, ' ', static_cast<size_t>(pad));
    std::memcpy(p + pad, number, static_cast<size_t>(length));
  }
  out.length = pad + length;
  return out;
}

Layout LayoutOf(const Settings& settings, int32_t grid_sources, int32_t grid_targets) {
  Layout layout;
  layout.swap = settings.swap;
  layout.sources = grid_sources;
  layout.rows = settings.swap ? grid_targets : grid_sources;
  // Swapping exchanges rows and columns only; layout.sources stays S because Cell uses it as the
  // stride of the stored grid.
  layout.columns = settings.swap ? grid_sources : grid_targets;
  layout.row_height = SpacingOf(settings.row_height);
  layout.column_width = SpacingOf(settings.column_width);
  return layout;
}

// Scans the cells that start inside the panel. At column width 30, x from 0 to 28 is column 0, 29
// hits nothing and 30 starts column 1. The result for a miss has row -1, so hit() is false.
Hit HitTest(const Layout& layout, int32_t panel_width, int32_t panel_height, int32_t x, int32_t y) {
  for (int32_t r = 0; r < layout.rows && r * layout.row_height < panel_height; ++r) {
    for (int32_t c = 0; c < layout.columns && c * layout.column_width < panel_width; ++c) {
      const draw::Rect cell{c * layout.column_width, r * layout.row_height,
                            c * layout.column_width + layout.column_width - 1,
                            r * layout.row_height + layout.row_height - 1};
      if (draw::PointInRect(cell, x, y)) return Hit{r, c};
    }
  }
  return Hit{};
}

void Paint(draw::Painter& painter, const Settings& settings, const Layout& layout,
           std::span<const float> cells, int32_t panel_width, int32_t panel_height) {
  const Colours colours = DeriveColours(settings.text_colour, settings.background);
  if (settings.background >= 0) {
    painter.FillRect(draw::Rect{0, 0, panel_width + 1, panel_height + 1}, colours.background);
  }
  if (cells.empty()) return;
  painter.SelectFont(FontOf(settings.font, settings.font_size));
  painter.SelectPen(colours.line);
  // The zero colour is the resting state: a nonzero cell switches to the text colour and back, so
  // every cell can rely on it.
  painter.SetTextColour(colours.zero);
  painter.SetTransparentText();
  painter.SetTopLeftAlign();
  for (int32_t r = 0; r < layout.rows; ++r) {
    const int32_t y = r * layout.row_height;
    if (y > panel_height) break;
    if (settings.lines && y >= 1) painter.Line(0, y, panel_width, y);
    for (int32_t c = 0; c < layout.columns; ++c) {
      const int32_t x = c * layout.column_width;
      if (x > panel_width) break;
      const size_t k = layout.Cell(r, c);
      // A layout larger than the span reads its surplus cells as 0 instead of running past the
      // end.
      const float value = k < cells.size() ? cells[k] : 0.0f;
      // The stored value decides, not the printed one: 0.4 without decimals prints "0" yet is
      // neither hidden nor drawn in the zero colour.
      if (value == 0.0f && settings.hide_zeros) continue;
      const CellText text =
          FormatCell(value, settings.number_width, settings.decimals, settings.leading_zeros);
      if (value != 0.0f) painter.SetTextColour(colours.text);
      painter.TextOut(x, y, text.text.data(), text.length);
      if (value != 0.0f) painter.SetTextColour(colours.zero);
    }
  }
  painter.Restore();
}

}  // namespace vk::matrix::panel
