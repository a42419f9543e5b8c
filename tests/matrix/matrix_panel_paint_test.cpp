// TQ_MatrixInput's panel as `voltkit paint` writes it, read back pixel by pixel: the background, the row
// lines, the cells' glyphs in the text and the zero colour, hidden zeros, an unfilled panel, swapped rows
// and columns, a grid cut by the panel's edges; the same on the Windows build under Wine. And the
// pictures README.md shows are what their commands there paint now.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/host/panel_image.h"
#include "tests/host/reference_patches.h"
#include "tests/matrix/matrix_panel_image.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

using nlohmann::json;

using Cells = std::vector<std::pair<int32_t, int32_t>>;

// A patch of one panel ("panel") of `width` x `height`: `settings` set on its pins at frame 0, each
// display cell of `edits` dragged 10 pixels up at frame 512 (adding 10), then `after` set at frame 768.
std::string PanelPatch(int32_t width, int32_t height, const json& settings, const Cells& edits,
                       const json& after, int32_t row_height, int32_t column_width) {
  json events = json::array();
  const auto pins = [](const json& values) {
    json named = json::object();
    for (const auto& [pin, value] : values.items()) named["panel:" + pin] = value;
    return named;
  };
  if (!settings.empty()) events.push_back({{"frame", 0}, {"gui_set", pins(settings)}});
  for (const auto& [row, column] : edits) {
    const int32_t x = column * column_width + 5;
    const int32_t y = row * row_height + 5;
    for (const auto& [action, at] : {std::pair{"down", y}, {"move", y - 10}, {"up", y - 10}})
      events.push_back({{"frame", 512}, {"to", "panel"}, {"mouse", action}, {"point", {x, at}}});
  }
  if (!after.empty()) events.push_back({{"frame", 768}, {"gui_set", pins(after)}});
  const json panel = {{"id", "panel"}, {"module", "TQ_MatrixInput"}, {"gui", {{"panel", {width, height}}}}};
  return json{{"frames", 1024}, {"block_size", 256}, {"modules", {panel}}, {"events", events}}.dump();
}

TEST(PanelPicture, CellsLinesAndColoursLandOnTheirPixelsOnBothBuilds) {
  struct Case {
    const char* what;
    json settings;
    Cells edits;
    json after;
    PanelLook look;
  };
  const auto look = [](int32_t width, int32_t height, int32_t rows, int32_t columns, Cells non_zero) {
    PanelLook l;
    l.width = width;
    l.height = height;
    l.rows = rows;
    l.columns = columns;
    l.non_zero = std::move(non_zero);
    return l;
  };
  PanelLook own = look(130, 90, 3, 2, {{2, 1}});
  own.text = 0x0000ff;  // red
  own.background = 0x402000;
  own.row_height = 25;
  own.column_width = 40;
  PanelLook hidden = look(100, 60, 2, 2, {{1, 0}});
  hidden.hide_zeros = true;
  PanelLook no_lines = look(100, 60, 2, 2, {{1, 1}});
  no_lines.lines = false;
  PanelLook unfilled = look(100, 60, 2, 2, {{0, 0}});
  unfilled.background = -1;
  const json three_sources = {{"# Sources", 3}};
  const Case cases[] = {
      {"built-in settings, a panel larger than the grid", {}, {{0, 1}}, {}, look(100, 60, 2, 2, {{0, 1}})},
      {"own colours (red in the low byte) and spacings",
       {{"Text RGB", 0x0000ff},
        {"Bkgd RGB", 0x402000},
        {"Vertical Spacing", 25},
        {"Horizontal Spacing", 40},
        {"# Sources", 3}},
       {{2, 1}},
       {},
       own},
      {"hidden zeros", {{"Hide Zeros", 1}}, {{1, 0}}, {}, hidden},
      {"no lines", {{"Horiz Lines", 0}}, {{1, 1}}, {}, no_lines},
      {"a negative background leaves the surface unfilled", {{"Bkgd RGB", -1}}, {{0, 0}}, {}, unfilled},
      {"source 0 -> target 1: row 0, column 1", three_sources, {{0, 1}}, {}, look(100, 80, 3, 2, {{0, 1}})},
      {"swapped after the edit: a row per target, the cell at row 1, column 0",
       three_sources,
       {{0, 1}},
       {{"Swap Rows/Cols", 1}},
       look(100, 80, 2, 3, {{1, 0}})},
      {"a 16 x 16 grid cut at the panel's edges",
       {{"# Sources", 16}, {"# Targets", 16}},
       {{1, 1}},
       {},
       look(78, 47, 16, 16, {{1, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const auto patch = dir.Write("panel.json", PanelPatch(c.look.width, c.look.height, c.settings, c.edits,
                                                          c.after, c.look.row_height, c.look.column_width));
    ExpectPanelOnBothBuilds(PaintPanel(patch, "panel", std::nullopt, dir.Path()), c.look);
  }
}

// Every picture in docs/images (outside its gallery folder) has its `voltkit paint` command in README.md,
// shown beside it, and that command paints the picture pixel for pixel now (scripts/paint-images.sh runs the
// commands).
TEST(PanelPicture, TheReadmePicturesAreWhatTheirCommandsPaint) {
  const std::filesystem::path source = VK_SOURCE_DIR;
  std::ifstream in(source / "README.md");
  ASSERT_TRUE(in);
  const std::string command = "build/native/host/voltkit paint ";
  std::vector<std::string> pictures;
  std::string readme;
  for (std::string line; std::getline(in, line);) {
    readme += line + "\n";
    if (line.rfind(command, 0) != 0) continue;
    // The command's words, its last two "--out docs/images/NAME.png".
    std::vector<std::string> args;
    std::istringstream words(line.substr(command.size()));
    for (std::string word; words >> word;) args.push_back(word);
    if (args.size() < 2 || args[args.size() - 2] != "--out" || args.back().rfind("docs/images/", 0) != 0 ||
        !args.back().ends_with(".png"))
      continue;
    SCOPED_TRACE(line);
    const std::string picture = args.back();
    pictures.push_back(picture);
    args.resize(args.size() - 2);
    for (std::string& arg : args) {
      if (arg.rfind("patches/", 0) == 0) arg = (source / arg).string();
    }
    ScratchDir dir;
    const std::filesystem::path fresh = dir.Path() / "fresh.png";
    args.insert(args.begin(), "paint");
    args.insert(args.end(), {"--modules", ModulesFolder(), "--out", fresh.string()});
    const CliResult r = RunVoltkit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Image now = ReadPng(fresh);
    const Image committed = ReadPng(source / picture);
    ASSERT_EQ(committed.width, now.width);
    ASSERT_EQ(committed.height, now.height);
    int differ = 0;
    for (size_t i = 0; i < now.pixels.size(); ++i) differ += now.pixels[i] != committed.pixels[i] ? 1 : 0;
    EXPECT_EQ(differ, 0) << picture << " is stale: run scripts/paint-images.sh";
  }
  ASSERT_FALSE(pictures.empty()) << "README.md shows no voltkit paint command for a picture";
  // docs/images/gallery holds the gallery's figures (scripts/gallery.py; tests/gallery checks them).
  for (const auto& entry : std::filesystem::directory_iterator(source / "docs/images")) {
    if (entry.is_directory() && entry.path().filename() == "gallery") continue;
    const std::string name = "docs/images/" + entry.path().filename().string();
    EXPECT_TRUE(std::find(pictures.begin(), pictures.end(), name) != pictures.end())
        << name << " has no command in README.md";
    EXPECT_TRUE(readme.find("](" + name + ")") != std::string::npos) << "README.md does not show " << name;
  }
}

}  // namespace
}  // namespace vk::test
