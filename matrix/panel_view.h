// What the entry panel shows and where: its settings, the layout of its display grid, the printing of a
// cell's number, the hit test and the paint routine. Everything here reads settings as they came from the
// pins (a saved patch may hold anything) and answers bounded results for any of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/draw.h"

namespace vk::matrix::panel {

// The panel's settings, with their built-in values, as the pins hold them.
struct Settings {
  int32_t sources = 2;
  int32_t targets = 2;
  bool swap = false;
  int32_t text_colour = 0xFFFF80;
  int32_t background = 0x623100;
  int32_t font = 2;  // "Courier New"
  int32_t font_size = 12;
  int32_t row_height = 20;
  int32_t column_width = 30;
  float min = -100.0f;
  float max = 100.0f;
  float default_value = 0.0f;
  int32_t number_width = 3;
  int32_t decimals = 0;
  bool leading_zeros = false;
  bool hide_zeros = false;
  bool lines = true;
};

// Bounds taken on settings before they size or place anything.
inline constexpr int32_t kMaxSpacing = 65535;   // pixels: the largest panel
inline constexpr int32_t kMaxFontSize = 1000;   // logical units
inline constexpr int32_t kMaxNumberWidth = 32;  // characters

// The source or target count the grid is made with: 0 (no grid) for a count below 1, at most kMaxSize.
int32_t GridCount(int32_t count);
// Decimal places as the text and the editing use them: 0, 1 or 2.
int32_t DecimalsOf(int32_t decimals);
// Row height and column width as the layout uses them: 1 to kMaxSpacing pixels.
int32_t SpacingOf(int32_t pixels);

// Line and zero colour, per 8-bit channel: (text + 5 x background) / 6 and (text + 2 x background) / 3.
struct Colours {
  draw::Colour text, background, line, zero;
};
Colours DeriveColours(int32_t text, int32_t background);

// The typeface of a "Font" index; an index outside the table takes the built-in "Courier New".
draw::FontSpec FontOf(int32_t font, int32_t font_size);

// A cell's number printed as the "Number Width (chars)", "Decimal Places" and "Leading Zeros" settings
// say ("%0W.Df" or "%W.Df", "." as decimal point). The buffer holds the widest number in full: 39
// digits, a sign, a point, 2 decimals, padding to kMaxNumberWidth.
struct CellText {
  std::array<char, 64> text{};
  int32_t length = 0;
};
CellText FormatCell(double value, int32_t width, int32_t decimals, bool leading_zeros);

// The display grid: rows and columns on the panel, and which grid cell each display cell shows.
struct Layout {
  int32_t rows = 0, columns = 0;  // display rows and columns
  int32_t row_height = 1, column_width = 1;
  bool swap = false;
  int32_t sources = 0;  // the grid's S, to index its cells
  // Index into the grid's cells (t x S + s) of display cell (r, c).
  size_t Cell(int32_t r, int32_t c) const {
    const int32_t t = swap ? r : c;
    const int32_t s = swap ? c : r;
    return static_cast<size_t>(t) * static_cast<size_t>(sources) + static_cast<size_t>(s);
  }
};
Layout LayoutOf(const Settings& settings, int32_t grid_sources, int32_t grid_targets);

struct Hit {
  int32_t row = -1, column = -1;
  bool hit() const { return row >= 0; }
};
// The display cell whose rectangle holds (x, y): left <= x < left + width - 1, top <= y < top + height - 1
// (a cell's last pixel column and row belong to none), for cells that start inside the panel.
Hit HitTest(const Layout& layout, int32_t panel_width, int32_t panel_height, int32_t x, int32_t y);

// Paints the panel: the background (unless it is negative), then, when `cells` is not empty, the lines
// and numbers of the grid `layout` describes.
void Paint(draw::Painter& painter, const Settings& settings, const Layout& layout,
           std::span<const float> cells, int32_t panel_width, int32_t panel_height);

}  // namespace vk::matrix::panel
