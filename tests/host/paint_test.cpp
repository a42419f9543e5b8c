// voltkit paint and the paint calls of a render: the panel of the draw_probe fixture painted on a real
// surface, its PNG read back with cairo and checked pixel by pixel (Linux); the errors and the render's
// paint events on every build.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/host/host_fixture.h"
#ifndef _WIN32
#include "tests/host/panel_image.h"
#endif

namespace vk::test {
namespace {

using nlohmann::json;

// A patch with one draw_probe placement "d" on a 64 x 48 panel (its GUI pins `pins`), a host_probe "hp"
// without a GUI object, and `events`.
std::string ProbePatch(const json& pins = json::object(), const json& events = json::array()) {
  json d = {{"id", "d"}, {"module", "draw_probe"}, {"gui", {{"panel", {64, 48}}, {"pins", pins}}}};
  return json{{"frames", 64},
              {"block_size", 16},
              {"modules", {d, {{"id", "hp"}, {"module", "host_probe"}}}},
              {"events", events}}
      .dump();
}

class Paint : public ::testing::Test {
 protected:
  CliResult Run(const std::string& patch, std::vector<std::string> extra) {
    const auto file = dir_.Write("patch.json", patch);
    std::vector<std::string> args{"paint", file.string(), "--modules", VK_HOST_FIXTURES};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVoltkit(args);
  }
  std::string Out() const { return (dir_.Path() / "panel.png").string(); }

  ScratchDir dir_;
};

#ifndef _WIN32
TEST_F(Paint, ThePanelIsPaintedAsTheRunLeftItAtTheFrame) {
  const json resize = json::array({{{"frame", 10}, {"to", "d"}, {"paint", {70, 50}}}});
  struct Case {
    const char* what;
    json pins;
    json events;
    std::vector<std::string> options;
    int32_t width, height;
  };
  const Case cases[] = {
      {"the panel of the placement", json::object(), json::array(), {}, 64, 48},
      {"--size", json::object(), json::array(), {"--size", "80x60"}, 80, 60},
      {"a paint event before the frame", json::object(), resize, {"--frame", "20"}, 70, 50},
      {"a paint event at the frame is not yet run", json::object(), resize, {"--frame", "10"}, 64, 48},
      {"the patch's length by default", json::object(), resize, {}, 70, 50},
      {"a face without a font of its own", {{"Face", "No Such Face 7"}}, json::array(), {}, 64, 48},
      {"a fixed-pitch face", {{"Face", "Courier New"}}, json::array(), {}, 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options{"--module", "d", "--out", Out()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const CliResult r = Run(ProbePatch(c.pins, c.events), options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsProbePanel(ReadPng(Out()), c.width, c.height));
  }
}
#endif

TEST_F(Paint, BadRequestsFailClearlyAndLeaveNoFile) {
  dir_.Write("file.txt", "");
  const std::string in_a_file = (dir_.Path() / "file.txt" / "panel.png").string();
  struct Case {
    std::string patch;
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {ProbePatch(), {"--module", "nope", "--out", Out()}, "no module with id \"nope\" in the patch"},
      {ProbePatch(),
       {"--module", "hp", "--out", Out()},
       "module \"hp\" (Host Probe) has no GUI object to paint"},
      {ProbePatch(), {"--module", "d", "--out", Out(), "--size", "0x10"}, "--size must be 1 to 4096 pixels"},
      {ProbePatch(), {"--module", "d", "--out", Out(), "--size", "10x4097"}, "not 10x4097"},
      {ProbePatch(), {"--module", "d", "--out", Out(), "--size", "-3x10"}, "not -3x10"},
      {ProbePatch(), {"--module", "d", "--out", Out(), "--size", "10"}, "--size takes WIDTHxHEIGHT"},
      {ProbePatch(), {"--module", "d", "--out", Out(), "--size", "10xa"}, "--size takes an integer"},
      {ProbePatch(), {"--module", "d", "--out", Out(), "--frame", "-1"}, "--frame must be 0 to"},
      {ProbePatch(json::object(), json::array({{{"frame", 0}, {"to", "d"}, {"paint", {5000, 10}}}})),
       {"--module", "d", "--out", Out(), "--frame", "1"},
       "the panel of \"d\" is 5000x10 at frame 1; a painted panel must be 1 to 4096"},
      {ProbePatch(), {"--module", "d", "--out", in_a_file}, "file.txt"},
      {ProbePatch(), {"--module", "d", "--out", dir_.Path().string()}, "folder"},
      // A GUI object that paints nothing on its panel (gui_probe's only notes the call).
      {json{{"frames", 16},
            {"modules", {{{"id", "g"}, {"module", "gui_probe"}, {"gui", {{"panel", {20, 10}}}}}}}}
           .dump(),
       {"--module", "g", "--out", Out()},
       "patch.json: --module: the GUI object of \"g\" (GUI Probe) painted nothing: its 20x10 panel is all "
       "black at frame 16; no file written"},
      {ProbePatch(), {"--module", "d"}, "paint needs --out FILE"},
      {ProbePatch(), {"--out", Out()}, "paint needs --module ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CliResult r = Run(c.patch, c.options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"file.txt", "patch.json"}));
  }
}

// A render's paint events bring a drawing context the panel's painter understands (a scratch surface of
// the panel's size, the size of the largest surface for a larger panel, one pixel for an empty one).
TEST_F(Paint, ARendersPaintEventsDrawOnARealContext) {
  const json events = json::array({{{"frame", 8}, {"to", "d"}, {"paint", {64, 48}}},
                                   {{"frame", 16}, {"to", "d"}, {"paint", {65535, 3}}},
                                   {{"frame", 24}, {"to", "d"}, {"paint", {0, 0}}}});
  json patch = json::parse(ProbePatch(json::object(), events));
  patch["record"] = {{"painted.jsonl", {"d:Painted"}}};
  const auto file = dir_.Write("patch.json", patch.dump());
  const CliResult r =
      RunVoltkit({"render", file.string(), "--out", dir_.Path().string(), "--modules", VK_HOST_FIXTURES});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir_.Path() / "painted.jsonl");
  std::vector<int> painted;
  for (std::string line; std::getline(in, line);) painted.push_back(json::parse(line)["values"]["d:Painted"]);
  EXPECT_EQ(painted, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace vk::test
