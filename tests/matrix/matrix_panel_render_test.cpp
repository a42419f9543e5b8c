// TQ_MatrixInput through `voltkit render` (the Windows host under Wine in the Windows build): its pins at
// a fresh and a restored open, the "O" message, drag editing with its key steps and clamping, the hit
// test's pixel edges, swapped rows and columns, the double-click reset, "Reset All", store changes, GUI
// opcode 11, the host's note of a cut text, and the panel driving a 16 x 16 mixer (on Linux also painted
// before and after its gestures).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/host/reference_patches.h"
#ifndef _WIN32
#include "tests/matrix/matrix_panel_image.h"
#endif
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

using nlohmann::json;

const std::string kComma = ",";

const char* const kTextPins[] = {"Matrix Store",   "Matrix Store2", "Matrix Store3",  "Matrix Store4",
                                 "Matrix Store5",  "Matrix Values", "Matrix Values2", "Matrix Values3",
                                 "Matrix Values4", "Matrix Values5"};

struct PanelRun {
  std::vector<json> lines;  // the panel's record: one line at open, then one per event
  std::vector<json> log;
  // The values of the last record line.
  const json& Last() const { return lines.back()["values"]; }
  std::string Pin(const std::string& name) const { return Last()["panel:" + name].get<std::string>(); }
};

// Renders one panel ("panel") with `gui` as its gui field and `events`, recording its ten text pins.
PanelRun RenderPanel(const std::string& events, const std::string& gui = R"({"panel": [200, 100]})",
                     const std::string& extra_modules = "", const std::string& extra = "") {
  ScratchDir dir;
  json record = json::array();
  for (const char* pin : kTextPins) record.push_back(std::string("panel:") + pin);
  // A paint near the end gives a last record line after everything before it has been delivered.
  const std::string all =
      events + (events.empty() ? "" : ",") + R"({"frame": 1900, "to": "panel", "paint": [200, 100]})";
  const std::string patch = R"({"sample_rate": 44100, "block_size": 256, "frames": 2048,
    "modules": [{"id": "panel", "module": "TQ_MatrixInput", "gui": )" +
                            gui + "}" + extra_modules + R"(], "events": [)" + all +
                            R"(], "record": {"panel.jsonl": )" + record.dump() + extra + "}}";
  const auto file = dir.Write("patch.json", patch);
  const CliResult r = RunVoltkit({"render", file.string(), "--out", dir.Path().string(), "--log",
                                  (dir.Path() / "log.jsonl").string(), "--modules", ModulesFolder()});
  EXPECT_EQ(r.status, 0) << r.err << "\n" << patch;
  PanelRun run;
  for (const char* name : {"panel.jsonl", "log.jsonl"}) {
    std::ifstream in(dir.Path() / name);
    for (std::string line; std::getline(in, line);)
      (std::string(name) == "log.jsonl" ? run.log : run.lines).push_back(json::parse(line));
  }
  if (run.lines.empty()) run.lines.push_back(json{{"values", json::object()}});
  return run;
}

// A mouse event on the panel at frame 512 (after the "O" message of the first block).
std::string Mouse(const std::string& action, int x, int y, const std::string& keys = "[]", int frame = 512) {
  return std::string(R"({"frame": )") + std::to_string(frame) + R"(, "to": "panel", "mouse": ")" + action +
         R"(", "point": [)" + std::to_string(x) + ", " + std::to_string(y) + R"(], "keys": )" + keys + "}";
}

std::string GuiSet(const std::string& pins, int frame = 512) {
  return std::string(R"({"frame": )") + std::to_string(frame) + R"(, "gui_set": )" + pins + "}";
}

TEST(PanelRender, AFreshPanelWritesItsSettingsAndAnswersTheOpenMessage) {
  const PanelRun run = RenderPanel("");
  ASSERT_FALSE(run.lines.empty());
  for (const char* pin : kTextPins) EXPECT_EQ(run.lines.front()["values"]["panel:" + std::string(pin)], "");
  EXPECT_EQ(run.Pin("Matrix Values"), "(2,2,0)");
  for (const char* pin : {"Matrix Values2", "Matrix Values3", "Matrix Values4", "Matrix Values5"})
    EXPECT_EQ(run.Pin(pin), " ") << pin;
  for (const char* pin : {"Matrix Store", "Matrix Store2"}) EXPECT_EQ(run.Pin(pin), "") << pin;
  // The built-in settings go out in their order; the colours and "Reset All" are not written.
  std::vector<std::string> written;
  for (const json& line : run.log)
    if (line["request"] == "gui_set" && line["pin_index"].get<int>() >= 10) written.push_back(line["pin"]);
  EXPECT_EQ(written,
            (std::vector<std::string>{"# Sources", "# Targets", "Swap Rows/Cols", "Font", "Font Size",
                                      "Vertical Spacing", "Horizontal Spacing", "Min Value", "Max Value",
                                      "Default Value", "Number Width (chars)", "Decimal Places",
                                      "Leading Zeros", "Hide Zeros", "Horiz Lines"}));
  int construction = 0;
  for (const json& line : run.log)
    if (line["request"] == "gui_request" && (line["opcode"] == 3 || line["opcode"] == 4)) ++construction;
  EXPECT_EQ(construction, 2);
}

TEST(PanelRender, DragStepsFollowKeysDecimalsAndClamping) {
  struct Case {
    const char* name;
    std::string settings;                            // gui_set before the gesture ("" for none)
    std::vector<std::pair<int, std::string>> moves;  // y and keys, pressed at (5, 5)
    const char* values;
  };
  const Case cases[] = {
      {"up 10", "", {{-5, "[]"}}, "(2,2,1)(0,0,10)"},
      {"shift clamps at 100", "", {{-5, R"(["shift"])"}}, "(2,2,1)(0,0,100)"},
      {"control", "", {{-5, R"(["control"])"}}, "(2,2,1)(0,0,1)"},
      {"control wins over shift", "", {{-5, R"(["shift", "control"])"}}, "(2,2,1)(0,0,1)"},
      {"down 10", "", {{15, "[]"}}, "(2,2,1)(0,0,-10)"},
      {"clamped at -100", "", {{200, "[]"}}, "(2,2,1)(0,0,-100)"},
      {"moves add only their own step", "", {{-5, "[]"}, {-8, "[]"}, {-6, "[]"}}, "(2,2,1)(0,0,11)"},
      {"falls at once from the maximum", "", {{-195, "[]"}, {-194, "[]"}}, "(2,2,1)(0,0,99)"},
      {"2 decimals", R"({"panel:Decimal Places": 2})", {{-5, "[]"}}, "(2,2,1)(0,0,1.00)"},
      {"2 decimals, control",
       R"({"panel:Decimal Places": 2})",
       {{-5, R"(["control"])"}},
       "(2,2,1)(0,0,0.10)"},
      {"1 decimal steps as 0", R"({"panel:Decimal Places": 1})", {{-5, "[]"}}, "(2,2,1)(0,0,10.0)"},
      {"minimum wins over a lower maximum",
       R"({"panel:Min Value": 20, "panel:Max Value": 10})",
       {{-5, "[]"}},
       "(2,2,1)(0,0,20)"},
      {"far beyond 32 bits of offset", "", {{-2147483647, R"(["shift"])"}}, "(2,2,1)(0,0,100)"},
  };
  for (const Case& c : cases) {
    std::string events = c.settings.empty() ? "" : GuiSet(c.settings) + ",";
    events += Mouse("down", 5, 5);
    for (const auto& [y, keys] : c.moves) events += kComma + Mouse("move", 5, y, keys);
    events += kComma + Mouse("up", 5, c.moves.back().first);
    const PanelRun run = RenderPanel(events);
    EXPECT_EQ(run.Pin("Matrix Values"), c.values) << c.name;
    EXPECT_EQ(run.Pin("Matrix Store"), c.values) << c.name;
    EXPECT_EQ(run.Pin("Matrix Values2"), "") << c.name << ": written with the store, the empty text";
  }
}

TEST(PanelRender, PressesHitCellsUpToTheirLastPixelAndSwapTurnsTheDisplay) {
  struct Case {
    std::string settings;
    int x, y;
    const char* values;  // after the press and a move 10 up
  };
  const Case cases[] = {
      {"", 28, 5, "(2,2,1)(0,0,10)"},
      {"", 29, 5, ""},                 // no cell: no capture, the move changes nothing
      {"", 30, 5, "(2,2,1)(0,1,10)"},  // the second column: target 1
      {"", 5, 20, "(2,2,1)(1,0,10)"},  // the second row: source 1
      {"", 5, 19, ""},
      {R"({"panel:# Sources": 3, "panel:Swap Rows/Cols": 1})", 65, 25, "(3,2,1)(2,1,10)"},
      {R"({"panel:# Sources": 3, "panel:Swap Rows/Cols": 1})", 5, 45, ""},  // 2 rows only
  };
  for (const Case& c : cases) {
    std::string events = c.settings.empty() ? "" : GuiSet(c.settings) + ",";
    events +=
        Mouse("down", c.x, c.y) + kComma + Mouse("move", c.x, c.y - 10) + kComma + Mouse("up", c.x, c.y - 10);
    const PanelRun run = RenderPanel(events);
    EXPECT_EQ(run.Pin("Matrix Store"), c.values) << c.x << "," << c.y << " " << c.settings;
    int captures = 0;
    for (const json& line : run.log) captures += line["request"] == "capture_mouse" ? 1 : 0;
    EXPECT_EQ(captures, std::string(c.values).empty() ? 0 : 1) << c.x << "," << c.y;
  }
}

TEST(PanelRender, ADoubleClickWithoutMovingResetsTheCellToTheDefault) {
  const std::string edit = GuiSet(R"({"panel:Default Value": 5})") + kComma + Mouse("down", 5, 25) + "," +
                           Mouse("move", 5, 15) + kComma + Mouse("up", 5, 15);
  // One click after the edit only records where it was released; a second at the same place resets.
  const PanelRun once = RenderPanel(edit + kComma + Mouse("down", 5, 5) + kComma + Mouse("up", 5, 5));
  EXPECT_EQ(once.Pin("Matrix Store"), "(2,2,1)(1,0,10)");
  const PanelRun twice = RenderPanel(edit + kComma + Mouse("down", 5, 5) + kComma + Mouse("up", 5, 5) + "," +
                                     Mouse("down", 5, 5) + kComma + Mouse("up", 5, 5));
  EXPECT_EQ(twice.Pin("Matrix Store"), "(2,2,2)(0,0,5)(1,0,10)");
  // A move between the clicks is no double click.
  const PanelRun moved =
      RenderPanel(edit + kComma + Mouse("down", 5, 5) + kComma + Mouse("up", 5, 5) + kComma +
                  Mouse("down", 5, 5) + kComma + Mouse("move", 5, 5) + kComma + Mouse("up", 5, 5));
  EXPECT_EQ(moved.Pin("Matrix Store"), "(2,2,1)(1,0,10)");
}

TEST(PanelRender, ResetAllActsOnItsFallAndWritesAllTenPins) {
  const PanelRun run = RenderPanel(GuiSet(R"({"panel:Default Value": -5, "panel:Reset All": 1})") + "," +
                                   GuiSet(R"({"panel:Reset All": 0})", 1024));
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[1]["values"]["panel:Matrix Store"], "") << "raising it does nothing";
  EXPECT_EQ(run.Pin("Matrix Store"), "(2,2,4)(0,0,-5)(1,0,-5)(0,1,-5)(1,1,-5)");
  EXPECT_EQ(run.Pin("Matrix Values"), run.Pin("Matrix Store"));
  std::vector<int> written;
  for (const json& line : run.log)
    if (line["frame"] == 1024 && line["request"] == "gui_set" && line["pin_index"] < 10)
      written.push_back(line["pin_index"]);
  EXPECT_EQ(written, (std::vector<int>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9}));
}

TEST(PanelRender, ARestoredOpenReadsTheStoreWhenItsSizeMatches) {
  struct Case {
    std::string pins;
    const char* values;
  };
  const Case cases[] = {
      {R"p("# Sources": 3, "# Targets": 2, "Matrix Store": "(3,2,1)(2,1,50)")p", "(3,2,1)(2,1,50)"},
      {R"p("# Sources": 2, "# Targets": 2, "Matrix Store": "(3,2,1)(2,1,50)")p", "(2,2,0)"},
      // The store is joined over its pins; values outside the range are kept, items outside the grid skipped.
      {R"p("# Sources": 2, "# Targets": 2, "Matrix Store": "(2,2,3)(0,0,5", "Matrix Store2": "00)(1,1,-7)(5,0,1)")p",
       "(2,2,2)(0,0,500)(1,1,-7)"},
      {R"p("# Sources": 2, "# Targets": 2, "Matrix Store": "(2,2,0)(0,0,50)")p", "(2,2,0)"},
  };
  for (const Case& c : cases) {
    const PanelRun run =
        RenderPanel("", R"({"restored": true, "panel": [200, 100], "pins": {)" + c.pins + "}}");
    EXPECT_EQ(run.Pin("Matrix Values"), c.values) << c.pins;
  }
}

TEST(PanelRender, SettingsChangesAndStoreChangesActAsTheirPinsSay) {
  // A new "# Sources" zeroes the grid and leaves the texts until the next edit.
  const PanelRun sources = RenderPanel(Mouse("down", 5, 5) + kComma + Mouse("move", 5, -5) + "," +
                                       Mouse("up", 5, -5) + kComma + GuiSet(R"({"panel:# Sources": 3})") +
                                       "," + Mouse("down", 35, 5) + kComma + Mouse("move", 35, 0));
  ASSERT_GE(sources.lines.size(), 6u);
  EXPECT_EQ(sources.lines[4]["values"]["panel:Matrix Store"], "(2,2,1)(0,0,10)");
  EXPECT_EQ(sources.Pin("Matrix Store"), "(3,2,1)(0,1,5)");
  // A lower "Max Value" leaves a cell above it until the cell is edited.
  const PanelRun max =
      RenderPanel(Mouse("down", 5, 5) + kComma + Mouse("move", 5, -45) + kComma + Mouse("up", 5, -45) + "," +
                  GuiSet(R"({"panel:Max Value": 20})") + kComma + Mouse("down", 35, 5) + "," +
                  Mouse("move", 35, -45) + kComma + Mouse("up", 35, -45));
  EXPECT_EQ(max.Pin("Matrix Store"), "(2,2,2)(0,0,50)(0,1,20)");
  // A store written from outside reloads the grid and refreshes the value pins alone.
  const PanelRun store = RenderPanel(GuiSet(R"p({"panel:Matrix Store": "(2,2,1)(1,1,33)"})p"));
  EXPECT_EQ(store.Pin("Matrix Values"), "(2,2,1)(1,1,33)");
  EXPECT_EQ(store.Pin("Matrix Values2"), " ");
}

TEST(PanelRender, APinRequestForAValuePinRefreshesTheValuePins) {
  const std::string edit = Mouse("down", 5, 5) + kComma + Mouse("move", 5, -5) + kComma + Mouse("up", 5, -5);
  const PanelRun run =
      RenderPanel(edit + R"(, {"frame": 1024, "to": "panel", "pin_request": "Matrix Values3"})");
  EXPECT_EQ(run.Pin("Matrix Values"), "(2,2,1)(0,0,10)");
  EXPECT_EQ(run.Pin("Matrix Values3"), " ");
  EXPECT_EQ(run.Pin("Matrix Store3"), "");
  const PanelRun other =
      RenderPanel(edit + R"(, {"frame": 1024, "to": "panel", "pin_request": "# Sources"})");
  EXPECT_EQ(other.Pin("Matrix Values3"), "");
}

// The gui_note lines of a run.
std::vector<json> Notes(const PanelRun& run) {
  std::vector<json> notes;
  for (const json& line : run.log)
    if (line["request"] == "gui_note") notes.push_back(line);
  return notes;
}

TEST(PanelRender, ATextPastTheFifthPinIsCutAndTheHostsLogSaysSo) {
  // 16 x 16 of -100 with 2 decimals needs more than five pins: cut, and noted once.
  const PanelRun full =
      RenderPanel(GuiSet(R"({"panel:# Sources": 16, "panel:# Targets": 16, "panel:Decimal Places": 2,
                 "panel:Default Value": -100, "panel:Reset All": 1})") +
                  kComma + GuiSet(R"({"panel:Reset All": 0})", 1024) + kComma +
                  Mouse("down", 5, 5, "[]", 1536) + kComma + Mouse("move", 5, 6, "[]", 1536));
  const std::vector<json> notes = Notes(full);
  ASSERT_EQ(notes.size(), 1u) << "one note per cut, not one per edit step";
  EXPECT_EQ(notes[0]["frame"], 1024);
  const int carried = notes[0]["value"];
  EXPECT_LT(carried, 256);
  std::string joined;
  for (const char* pin :
       {"Matrix Values", "Matrix Values2", "Matrix Values3", "Matrix Values4", "Matrix Values5"})
    joined += full.Pin(pin);
  EXPECT_EQ(joined.rfind("(16,16,256)", 0), 0u);
  EXPECT_EQ(static_cast<int>(std::count(joined.begin(), joined.end(), '(')) - 1, carried);
  EXPECT_NE(notes[0]["text"].get<std::string>().find("256"), std::string::npos);

  // What the about text promises fits: up to 160 cells of -999.99 with 2 decimals, 172 of -999.9 with 1
  // and 201 of -999 with 0; here the largest full grids within those, with numbers as long.
  struct Fits {
    int sources, targets, decimals;
    const char* value;
  };
  for (const Fits& f : {Fits{16, 10, 2, "-999.99"}, Fits{10, 16, 1, "-999.9"}, Fits{12, 16, 0, "-999"}}) {
    const PanelRun run = RenderPanel(GuiSet(R"({"panel:# Sources": )" + std::to_string(f.sources) +
                                            R"(, "panel:# Targets": )" + std::to_string(f.targets) +
                                            R"(, "panel:Decimal Places": )" + std::to_string(f.decimals) +
                                            R"(, "panel:Min Value": -1000, "panel:Default Value": )" +
                                            f.value + R"(, "panel:Reset All": 1})") +
                                     kComma + GuiSet(R"({"panel:Reset All": 0})", 1024));
    EXPECT_TRUE(Notes(run).empty()) << f.sources << "x" << f.targets;
    std::string joined_fit;
    for (const char* pin :
         {"Matrix Values", "Matrix Values2", "Matrix Values3", "Matrix Values4", "Matrix Values5"})
      joined_fit += run.Pin(pin);
    EXPECT_EQ(static_cast<int>(std::count(joined_fit.begin(), joined_fit.end(), '(')) - 1,
              f.sources * f.targets);
  }
}

TEST(PanelRender, TheDemoPatchsGesturesRouteTheMixer) {
  // patches/demo/matrix-panel-mixer.json: the panel's value pins feed a 16 x 16 mixer whose sources are
  // steady levels; drags on the panel set the gains the mixer's targets show.
  ScratchDir dir;
  const auto patch = PatchesFolder() / "demo" / "matrix-panel-mixer.json";
  const CliResult r =
      RunVoltkit({"render", patch.string(), "--out", dir.Path().string(), "--modules", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> t1 = ReadChannel(dir.Path() / "mix.wav", 0);
  const std::vector<float> t2 = ReadChannel(dir.Path() / "mix.wav", 1);
  ASSERT_EQ(t1.size(), 44100u);
  // Sources 1 and 2 are 0.1 and 0.2. Until 11025 nothing is routed; then source 1 -> target 1 at 50%;
  // from 22050 also source 2 -> target 2 at 100%; from 33075 the double click resets source 1 -> target 1.
  struct Span {
    size_t from, to;
    float target1, target2;
  };
  for (const Span& s : {Span{0, 11025, 0, 0}, Span{11025 + 256, 22050, 0.05f, 0},
                        Span{22050 + 256, 33075, 0.05f, 0.2f}, Span{33075 + 256, 44100, 0, 0.2f}}) {
    for (size_t f = s.from; f < s.to; f += 97) {
      ASSERT_NEAR(t1[f], s.target1, 1e-6) << f;
      ASSERT_NEAR(t2[f], s.target2, 1e-6) << f;
    }
  }
#ifndef _WIN32
  // The panel painted before and after each gesture (events at a frame have not yet happened when it is
  // painted at that frame): the edited cell's box turns from the zero colour to the text colour, and back
  // after the double click. Source s -> target t is display row s, column t. The Windows build under Wine
  // paints the same, when one is found.
  struct Shown {
    int64_t frame;
    std::vector<std::pair<int32_t, int32_t>> non_zero;
  };
  for (const Shown& s :
       {Shown{11025, {}}, Shown{22050, {{0, 0}}}, Shown{33075, {{0, 0}, {1, 1}}}, Shown{44100, {{1, 1}}}}) {
    SCOPED_TRACE(s.frame);
    PanelLook look;
    look.width = 480;
    look.height = 320;
    look.rows = look.columns = 16;
    look.non_zero = s.non_zero;
    ExpectPanelOnBothBuilds(PaintPanel(patch, "panel", s.frame, dir.Path()), look);
  }
#endif
}

}  // namespace
}  // namespace vk::test
