// The entry panel's view on a recording painter: what is drawn where and in which colour, the printing of
// a cell's number, the hit test's pixel edges, the derived colours and typefaces, and bounded answers for
// any settings a saved patch may hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "matrix/panel_view.h"

namespace vk::matrix::panel {
namespace {

// Records every call as one line of text, and what the context holds.
class RecordingPainter : public draw::Painter {
 public:
  struct Text {
    int32_t x, y;
    std::string text;
    draw::Colour colour;
  };
  void FillRect(const draw::Rect& r, draw::Colour colour) override {
    fills.push_back({r.left, r.top, r.right, r.bottom});
    fill_colour = colour;
  }
  void SelectFont(const draw::FontSpec& font) override {
    this->font = font;
    ++selected;
  }
  void SelectPen(draw::Colour colour) override {
    pen = colour;
    ++selected;
  }
  void Restore() override {
    ++restores;
    selected = 0;
  }
  void SetTextColour(draw::Colour colour) override { colour_ = colour; }
  void SetTransparentText() override { transparent = true; }
  void SetTopLeftAlign() override { top_left = true; }
  void TextOut(int32_t x, int32_t y, const char* text, int32_t length) override {
    ASSERT_TRUE(transparent && top_left) << "text drawn before its mode was set";
    texts.push_back({x, y, std::string(text, static_cast<size_t>(length)), colour_});
  }
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override { lines.push_back({x0, y0, x1, y1}); }

  std::vector<std::vector<int32_t>> fills, lines;
  std::vector<Text> texts;
  draw::Colour fill_colour = 0, pen = 0;
  draw::FontSpec font{nullptr, 0, 0};
  int selected = 0, restores = 0;
  bool transparent = false, top_left = false;

 private:
  draw::Colour colour_ = 0;
};

struct Painted {
  RecordingPainter p;
  Colours colours;
};

Painted PaintGrid(const Settings& s, const std::vector<float>& cells, int32_t sources, int32_t targets,
                  int32_t width = 200, int32_t height = 100) {
  Painted out;
  out.colours = DeriveColours(s.text_colour, s.background);
  Paint(out.p, s, LayoutOf(s, sources, targets), cells, width, height);
  return out;
}

TEST(PanelPaint, DrawsEveryCellAtItsPlaceInTextOrZeroColourAndRestores) {
  Settings s;  // built-in: 30 x 20 cells, 3 wide, 0 decimals, lines on
  // 3 sources, 2 targets; cells[t * 3 + s]: source 2 -> target 1 is 50, source 0 -> target 0 is 0.0001.
  const std::vector<float> cells{0.0001f, 0, 0, 0, 0, 50};
  for (const bool swap : {false, true}) {
    s.swap = swap;
    const Painted r = PaintGrid(s, cells, 3, 2);
    ASSERT_EQ(r.p.fills.size(), 1u);
    EXPECT_EQ(r.p.fills[0], (std::vector<int32_t>{0, 0, 201, 101}));
    EXPECT_EQ(r.p.fill_colour, 0x623100u);
    ASSERT_EQ(r.p.texts.size(), 6u);
    int32_t non_zero = 0;
    for (const auto& t : r.p.texts) {
      const int32_t row = t.y / 20, column = t.x / 30;
      const int32_t target = swap ? row : column, source = swap ? column : row;
      const float v = cells[static_cast<size_t>(target * 3 + source)];
      EXPECT_EQ(t.x % 30, 0);
      EXPECT_EQ(t.y % 20, 0);
      EXPECT_EQ(t.text, v == 50.0f ? " 50" : "  0") << row << "," << column;
      // 0.0001 prints as 0 but is not zero: drawn in the text colour.
      EXPECT_EQ(t.colour, v != 0.0f ? r.colours.text : r.colours.zero) << row << "," << column;
      non_zero += v != 0.0f ? 1 : 0;
    }
    EXPECT_EQ(non_zero, 2);
    // Lines between rows only (none at y = 0), across the whole width, in the line colour.
    const size_t rows = swap ? 2 : 3;
    ASSERT_EQ(r.p.lines.size(), rows - 1);
    for (size_t i = 0; i < r.p.lines.size(); ++i)
      EXPECT_EQ(r.p.lines[i], (std::vector<int32_t>{0, 20 * static_cast<int32_t>(i + 1), 200,
                                                    20 * static_cast<int32_t>(i + 1)}));
    EXPECT_EQ(r.p.pen, r.colours.line);
    EXPECT_EQ(r.p.restores, 1);
    EXPECT_EQ(std::string(r.p.font.face), "Courier New");
    EXPECT_EQ(r.p.font.height, -12);
    EXPECT_EQ(r.p.font.pitch_and_family, 0x32);
  }
}

TEST(PanelPaint, HiddenZerosNegativeBackgroundNoLinesAndNoGrid) {
  Settings s;
  s.hide_zeros = true;
  s.lines = false;
  s.background = -1;
  const Painted hidden = PaintGrid(s, {0, 7, 0, 0}, 2, 2);
  EXPECT_TRUE(hidden.p.fills.empty()) << "a negative background leaves the panel unfilled";
  EXPECT_TRUE(hidden.p.lines.empty());
  ASSERT_EQ(hidden.p.texts.size(), 1u);
  EXPECT_EQ(hidden.p.texts[0].text, "  7");
  EXPECT_EQ(hidden.p.texts[0].y, 20) << "source 1 -> target 0 is display row 1, column 0";
  EXPECT_EQ(hidden.p.texts[0].x, 0);

  const Painted none = PaintGrid(Settings{}, {}, 0, 0);
  EXPECT_EQ(none.p.fills.size(), 1u);
  EXPECT_TRUE(none.p.texts.empty());
  EXPECT_EQ(none.p.selected, 0) << "without a grid no font or pen is made";
}

TEST(PanelPaint, RowsAndColumnsStartingPastThePanelAreNotDrawn) {
  // A 16 x 16 grid on a 65 x 45 panel: columns at x 0, 30, 60 and rows at y 0, 20, 40 start inside
  // (x = 60 <= 65); x = 90 and y = 60 start beyond it.
  const std::vector<float> cells(256, 1.0f);
  const Painted r = PaintGrid(Settings{}, cells, 16, 16, 65, 45);
  EXPECT_EQ(r.p.texts.size(), 9u);
  for (const auto& t : r.p.texts) {
    EXPECT_LE(t.x, 65);
    EXPECT_LE(t.y, 45);
  }
  EXPECT_EQ(r.p.lines.size(), 2u);
  EXPECT_EQ(r.p.restores, 1);
}

TEST(PanelView, CellNumbersArePrintedInFullAsTheSettingsSay) {
  struct Case {
    double value;
    int32_t width, decimals;
    bool zeros;
    const char* text;
  };
  const Case cases[] = {
      {12.4, 3, 0, false, " 12"},
      {12.4, 3, 2, false, "12.40"},
      {-1.5, 6, 1, true, "-001.5"},
      {7, 3, 0, true, "007"},
      {0.0001, 3, 0, false, "  0"},
      {-100, 1, 0, false, "-100"},
      {1.5, 3, 1, false, "1.5"},     // decimals 1: 1 decimal
      {1.25, 0, 7, false, "1.25"},   // decimals beyond 2 are 2
      {1.25, -5, -3, false, "1"},    // negative width is none, negative decimals 0
      {1, 1000, 0, false, nullptr},  // width held at kMaxNumberWidth
      {std::numeric_limits<float>::infinity(), 5, 0, true, "  inf"},
  };
  for (const Case& c : cases) {
    const CellText t = FormatCell(c.value, c.width, c.decimals, c.zeros);
    const std::string text(t.text.data(), static_cast<size_t>(t.length));
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text) << c.value << " " << c.width << " " << c.decimals;
    } else {
      EXPECT_EQ(text, std::string(kMaxNumberWidth - 1, ' ').append("1"));
    }
  }
  // The widest float with 2 decimals and padding fits whole: 39 digits, sign, point, 2 decimals.
  const CellText widest = FormatCell(-static_cast<double>(std::numeric_limits<float>::max()), 32, 2, true);
  EXPECT_EQ(widest.length, 43);
  EXPECT_EQ(std::string(widest.text.data(), 5), "-3402");
  EXPECT_EQ(std::string(widest.text.data() + 40, 3), ".00");
}

TEST(PanelView, HitTestLeavesEachCellsLastPixelColumnAndRowToNone) {
  const Layout layout = LayoutOf(Settings{}, 2, 2);  // 30 x 20 cells
  struct Case {
    int32_t x, y, row, column;
  };
  for (const Case& c : {Case{28, 5, 0, 0}, Case{29, 5, -1, -1}, Case{30, 5, 0, 1}, Case{0, 0, 0, 0},
                        Case{5, 18, 0, 0}, Case{5, 19, -1, -1}, Case{5, 20, 1, 0}, Case{58, 38, 1, 1},
                        Case{59, 5, -1, -1}, Case{60, 5, -1, -1}, Case{-1, 5, -1, -1}}) {
    const Hit h = HitTest(layout, 200, 100, c.x, c.y);
    EXPECT_EQ(h.row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(h.column, c.column) << c.x << "," << c.y;
  }
  // Cells that start at or past the panel's edge take no hits.
  EXPECT_FALSE(HitTest(layout, 30, 100, 35, 5).hit());
  EXPECT_TRUE(HitTest(layout, 31, 100, 35, 5).hit());
}

TEST(PanelView, SettingsFromAnyPatchGiveBoundedAnswers) {
  Settings s;
  s.row_height = -40;
  s.column_width = 0;
  s.font = 99;
  s.font_size = 1 << 30;
  s.number_width = INT32_MAX;
  s.decimals = -7;
  const Layout layout = LayoutOf(s, GridCount(400), GridCount(-3));
  EXPECT_EQ(layout.rows, 16);
  EXPECT_EQ(layout.columns, 0);
  EXPECT_EQ(layout.row_height, 1);
  EXPECT_EQ(layout.column_width, 1);
  EXPECT_EQ(GridCount(0), 0);
  EXPECT_EQ(GridCount(17), 16);
  const draw::FontSpec font = FontOf(s.font, s.font_size);
  EXPECT_EQ(std::string(font.face), "Courier New");
  EXPECT_EQ(font.height, -kMaxFontSize);
  EXPECT_EQ(FontOf(-1, -5).height, -1);
  // Spacing 1: a cell of one pixel has no pixel that hits it; every cell still paints once.
  s.swap = false;
  const std::vector<float> cells(16 * 16, 3.0f);
  RecordingPainter p;
  Paint(p, s, LayoutOf(s, 16, 16), cells, 200, 100);
  EXPECT_EQ(p.texts.size(), 256u);
  EXPECT_FALSE(HitTest(LayoutOf(s, 16, 16), 200, 100, 0, 0).hit());
  // Fewer cells than the layout names (a grid changed under it) read as zeros, never past the span.
  RecordingPainter short_grid;
  Paint(short_grid, Settings{}, LayoutOf(Settings{}, 4, 4), std::vector<float>(3, 1.0f), 200, 100);
  EXPECT_EQ(short_grid.texts.size(), 16u);
}

TEST(PanelView, DerivedColoursBlendPerChannel) {
  const Colours c = DeriveColours(0xFFFF80, 0x623100);
  // Channels (red low): text 80 FF FF, background 00 31 62.
  EXPECT_EQ(c.line, ((0xFFu + 5 * 0x62) / 6) << 16 | ((0xFFu + 5 * 0x31) / 6) << 8 | (0x80u / 6));
  EXPECT_EQ(c.zero, ((0xFFu + 2 * 0x62) / 3) << 16 | ((0xFFu + 2 * 0x31) / 3) << 8 | (0x80u / 3));
  const Colours black = DeriveColours(0, 0x202020);
  EXPECT_EQ(black.line, 0x1A1A1Au);
  EXPECT_EQ(black.zero, 0x151515u);
}

}  // namespace
}  // namespace vk::matrix::panel
