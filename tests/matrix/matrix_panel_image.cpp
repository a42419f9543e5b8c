/*
 * Checks painted matrix panels pixel by pixel and gets the paintings to check. A pixel's
 * coordinates are first sorted into row line, cell box or elsewhere, and that place decides which
 * colours it may have. One check holds a single image against the expected look; the other
 * compares two images of the same panel, strictly outside the cells and by colour set inside them.
 * Painting runs the same options through the in-process build and, where one is found, the Windows
 * build, whose image stays empty if it is absent or its run fails.
 */
#include "tests/matrix/matrix_panel_image.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "tests/host/host_fixture.h"
#include "tests/host/windows_build.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

constexpr int kLeastGlyphPixels = 10;  // a "0" of a 12-pixel font has about 20
// Caps the pixels listed in a failure message; the total in that message still counts every fault.
constexpr int kShownFaults = 8;

// One channel blend, (text + weight x background) / (1 + weight), for each 8-bit channel.
uint32_t Blend(int32_t text, int32_t background, uint32_t weight) {
  // Integer division rounds each channel down. Text 0xFFFF80 over background 0x623100 at weight 5
  // gives (128 + 0) / 6 = 21, (255 + 245) / 6 = 83 and (255 + 490) / 6 = 124, so 0x7C5315.
  uint32_t out = 0;
  for (const int shift : {0, 8, 16}) {
    const uint32_t t = (static_cast<uint32_t>(text) >> shift) & 0xff;
    const uint32_t b = (static_cast<uint32_t>(background) >> shift) & 0xff;
    out |= ((t + weight * b) / (1 + weight)) << shift;
  }
  return out;
}

// Where a pixel lies: on a row line, in a cell's box, or elsewhere.
struct Place {
  enum Kind { kElsewhere, kLine, kCell } kind = kElsewhere;
  int32_t row = 0, column = 0;
};

// Needs x and y from 0 up and non-zero spacings, since it divides by both.
Place PlaceOf(const PanelLook& look, int32_t x, int32_t y) {
  const int32_t r = y / look.row_height;
  const int32_t c = x / look.column_width;
  // Tested before the cell, so a line takes the top pixel row of the boxes below it and runs on
  // past the last column. With 2 rows of height 20 only y = 20 is a line: y = 0 has r = 0 and y =
  // 40 has r = 2. With lines off, y = 20 belongs to the cells of row 1.
  if (look.lines && y % look.row_height == 0 && r >= 1 && r < look.rows) return Place{Place::kLine, r, 0};
  if (r < look.rows && c < look.columns) return Place{Place::kCell, r, c};
  return Place{};
}

bool NonZero(const PanelLook& look, int32_t r, int32_t c) {
  return std::find(look.non_zero.begin(), look.non_zero.end(), std::pair{r, c}) != look.non_zero.end();
}

std::string Hex(uint32_t colour) {
  std::ostringstream out;
  out << std::hex << colour;
  return out.str();
}

}  // namespace

testing::AssertionResult ShowsPanel(const Image& image, const PanelLook& look) {
  if (image.width != look.width || image.height != look.height) {
    return testing::AssertionFailure() << "the image is " << image.width << "x" << image.height << ", not "
                                       << look.width << "x" << look.height;
  }
  const uint32_t background = look.background >= 0 ? Rgb(static_cast<uint32_t>(look.background)) : 0;
  // Blends with the raw pin value even when the surface is unfilled: a background of -1 supplies
  // 0xff in each channel, not the black expected of the bare surface.
  const uint32_t line = Rgb(Blend(look.text, look.background, 5));
  const uint32_t zero = Rgb(Blend(look.text, look.background, 2));
  const uint32_t text = Rgb(static_cast<uint32_t>(look.text) & 0xffffff);
  std::map<std::pair<int32_t, int32_t>, int> glyphs;
  std::ostringstream wrong;
  int faults = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint32_t p = image.At(x, y);
      const Place place = PlaceOf(look, x, y);
      uint32_t expected = place.kind == Place::kLine ? line : background;
      std::optional<uint32_t> glyph;  // the cell's glyph colour, where one may be
      if (place.kind == Place::kCell) {
        const bool non_zero = NonZero(look, place.row, place.column);
        // With hidden zeros a zero cell gets no glyph colour, so any pixel in its box that is not
        // background is a fault.
        if (non_zero || !look.hide_zeros) glyph = non_zero ? text : zero;
      }
      if (glyph && p == *glyph) {
        ++glyphs[{place.row, place.column}];
        continue;
      }
      // The count rises on each mismatch, because the increment runs before the comparison with
      // the cap.
      if (p != expected && faults++ < kShownFaults) {
        wrong << " (" << x << ", " << y << ") is " << Hex(p) << " not " << Hex(expected);
        if (place.kind == Place::kLine) wrong << " (row line)";
        if (glyph) wrong << " or " << Hex(*glyph) << " (cell " << place.row << ", " << place.column << ")";
        wrong << ";";
      }
    }
  }
  if (faults > 0) return testing::AssertionFailure() << faults << " pixels wrong:" << wrong.str();
  // Only boxes wholly inside the image need a minimum of glyph pixels, as a cut box may have lost
  // its digit. In a 78 x 47 image with 30 x 20 boxes that leaves rows 0 and 1 and columns 0 and 1.
  for (int32_t r = 0; r < look.rows && (r + 1) * look.row_height <= look.height; ++r) {
    for (int32_t c = 0; c < look.columns && (c + 1) * look.column_width <= look.width; ++c) {
      if (!NonZero(look, r, c) && look.hide_zeros) continue;
      // Indexing the map adds a count of 0 for a cell that had no glyph pixel, so an empty cell
      // fails here.
      if (glyphs[{r, c}] < kLeastGlyphPixels) {
        return testing::AssertionFailure()
               << "cell (" << r << ", " << c << ") shows only " << glyphs[{r, c}] << " glyph pixels";
      }
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult SamePanel(const Image& a, const Image& b, const PanelLook& look,
                                   int* glyph_pixels_that_differ) {
  if (a.width != b.width || a.height != b.height) {
    return testing::AssertionFailure()
           << "the images are " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
  }
  // For each cell, the colours seen in the first and in the second image; positions and amounts
  // are not kept, so differently shaped glyphs still match.
  std::map<std::pair<int32_t, int32_t>, std::pair<std::set<uint32_t>, std::set<uint32_t>>> boxes;
  std::ostringstream wrong;
  int faults = 0;
  int glyph_differences = 0;
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      const Place place = PlaceOf(look, x, y);
      if (place.kind == Place::kCell) {
        auto& [in_a, in_b] = boxes[{place.row, place.column}];
        in_a.insert(a.At(x, y));
        in_b.insert(b.At(x, y));
        glyph_differences += a.At(x, y) != b.At(x, y) ? 1 : 0;
      } else if (a.At(x, y) != b.At(x, y) && faults++ < kShownFaults) {
        wrong << " (" << x << ", " << y << ") is " << Hex(a.At(x, y)) << " and " << Hex(b.At(x, y)) << ";";
      }
    }
  }
  // Set before the verdicts below, so the caller gets the number even when the panels disagree;
  // images of unequal size return earlier and leave it untouched.
  if (glyph_pixels_that_differ != nullptr) *glyph_pixels_that_differ = glyph_differences;
  if (faults > 0)
    return testing::AssertionFailure() << faults << " pixels outside the cells differ:" << wrong.str();
  for (const auto& [cell, colours] : boxes) {
    if (colours.first != colours.second) {
      return testing::AssertionFailure()
             << "cell (" << cell.first << ", " << cell.second << ") holds other colours on each build";
    }
  }
  return testing::AssertionSuccess();
}

PanelPaints PaintPanel(const std::filesystem::path& patch, const std::string& module,
                       std::optional<int64_t> frame, const std::filesystem::path& scratch) {
  std::vector<std::string> options{"--module", module};
  if (frame) options.insert(options.end(), {"--frame", std::to_string(*frame)});
  const std::filesystem::path linux_png = scratch / "linux.png";
  const std::filesystem::path windows_png = scratch / "windows.png";
  std::vector<std::string> args{"paint",         patch.string(), "--modules",
                                ModulesFolder(), "--out",        linux_png.string()};
  args.insert(args.end(), options.begin(), options.end());
  PanelPaints paints;
  const CliResult r = RunVoltkit(args);
  // Does not stop the test: the image stays default-constructed and the Windows painting is still
  // tried.
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status == 0) paints.linux_build = ReadPng(linux_png);
  if (!HasWin32Build()) return paints;
  std::ostringstream command;
  command << "paint " << Quote(patch) << " --modules " << Quote(Win32Modules()) << " --out "
          << Quote(windows_png);
  for (const std::string& option : options) command << ' ' << Quote(option);
  std::string ignored;
  if (RunWindows(command.str(), scratch, ignored) == 0) paints.windows_build = ReadPng(windows_png);
  return paints;
}

void ExpectPanelOnBothBuilds(const PanelPaints& paints, const PanelLook& look) {
  EXPECT_TRUE(ShowsPanel(paints.linux_build, look)) << "on this build";
  if (!paints.windows_build) {
    // An empty Windows image has two causes: a build that exists but failed to paint is a failure,
    // while a missing build is only recorded and the test can pass.
    if (HasWin32Build()) {
      ADD_FAILURE() << "the Windows build painted no panel";
    } else {
      testing::Test::RecordProperty("windows_build", "not found: checked on this build only");
    }
    return;
  }
  EXPECT_TRUE(ShowsPanel(*paints.windows_build, look)) << "on the Windows build";
  int glyphs = 0;
  EXPECT_TRUE(SamePanel(paints.linux_build, *paints.windows_build, look, &glyphs));
  testing::Test::RecordProperty("glyph_pixels_that_differ", glyphs);
}

}  // namespace vk::test
