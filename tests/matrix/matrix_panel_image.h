// What a painted TQ_MatrixInput panel must look like, checked pixel by pixel on the PNG `voltkit paint`
// writes, and the panel painted by both builds: this one in process and the Windows build under Wine.
// Linux only (the PNG files are read with cairo).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/panel_image.h"

namespace vk::test {

// The panel as its settings and grid say it is drawn. Colours as the pins give them (red in the low
// byte); a negative background leaves the surface unfilled, in its start colour (black).
struct PanelLook {
  int32_t width = 200, height = 100;  // the panel, and the image
  int32_t rows = 2, columns = 2;      // the display grid: rows of the sources, columns of the targets
  int32_t row_height = 20, column_width = 30;
  int32_t text = 0xFFFF80, background = 0x623100;
  bool lines = true;
  bool hide_zeros = false;
  std::vector<std::pair<int32_t, int32_t>> non_zero;  // display (row, column) of the cells that are not 0
};

// Every pixel of `image`: the background where no glyph is; the line colour (text + 5 x background) / 6
// along each row line y = r x row height for 1 <= r < rows (none at y = 0 or past the grid) when lines
// are on; inside display cell (r, c)'s box [c x width, (c + 1) x width) x [r x height, (r + 1) x height)
// only the background and the cell's glyph colour: the text colour for a cell that is not 0, the zero
// colour (text + 2 x background) / 3 for one that is, none with hidden zeros. A cell whose box lies
// wholly in the image shows at least a digit's worth of glyph pixels; nothing is drawn right of the
// last column or below the last row but the lines.
testing::AssertionResult ShowsPanel(const Image& image, const PanelLook& look);

// Two paintings of one panel agree: every pixel outside the cells' boxes exactly (fills and lines), and
// each cell's box holds the same set of colours (glyphs may differ with the fonts each build finds).
// `glyph_pixels_that_differ`, when given, gets the number of box pixels that are not the same.
testing::AssertionResult SamePanel(const Image& a, const Image& b, const PanelLook& look,
                                   int* glyph_pixels_that_differ = nullptr);

// The panel of placement `module` in `patch` as `voltkit paint` writes it at `frame` (none: the
// patch's length), by this build in process and, when a Windows build is found, by its voltkit.exe
// under Wine. The PNG files are written into `scratch`.
struct PanelPaints {
  Image linux_build;
  std::optional<Image> windows_build;
};
PanelPaints PaintPanel(const std::filesystem::path& patch, const std::string& module,
                       std::optional<int64_t> frame, const std::filesystem::path& scratch);

// Checks the panel on both builds (ShowsPanel on each, SamePanel between them).
void ExpectPanelOnBothBuilds(const PanelPaints& paints, const PanelLook& look);

}  // namespace vk::test
