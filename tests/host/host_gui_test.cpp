// The host's GUI side: GUI objects and their pins, reports of GUI pin writes, what passes between a
// placement's DSP and GUI objects, MIDI, GUI and mouse events, and GUI pin records.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/engine.h"
#include "host/patch.h"
#include "tests/host/host_fixture.h"

namespace vk::test {
namespace {

using nlohmann::json;

// Whether `text`, its line ends taken off, ends with `tail`.
bool EndsWith(std::string text, const std::string& tail) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.ends_with(tail);
}

// Renders small JSON patches through the CLI in this process and checks how a module's GUI object
// behaves beside its DSP object. A patch goes in as text; recorded pins come back as JSON lines,
// one at open and one after each event, so line n above 0 belongs to events[n - 1]. The host's own
// requests are read from log.jsonl. One test drives the engine directly to see pin values as the
// GUI object holds them, and a table of bad patches is run against the expected error text.
class HostGui : public ::testing::Test {
 protected:
  // The scratch folder is also the --out folder, so recorded files and the log land beside
  // patch.json. --log is passed on each run, which lets Logged work after any Render.
  CliResult Render(const std::string& patch) {
    const auto file = dir_.Write("patch.json", patch);
    return RunVoltkit({"render", file.string(), "--out", dir_.Path().string(), "--modules", VK_HOST_FIXTURES,
                       "--log", (dir_.Path() / "log.jsonl").string()});
  }
  // A missing file gives an empty vector, not a failure, because getline stops at once on an
  // unopened stream. Tests therefore assert the number of lines before they index.
  std::vector<json> Lines(const std::string& file) {
    std::vector<json> lines;
    std::ifstream in(dir_.Path() / file);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  // The log lines of one request kind (about one pin, when given).
  std::vector<json> Logged(const std::string& request, const std::string& pin = "") {
    std::vector<json> found;
    for (const json& line : Lines("log.jsonl")) {
      // The order of the conditions matters: operator[] on a const json needs the key to exist, so
      // "pin" is looked up just for lines whose request matched, and not at all without a filter.
      // Give a pin only for request kinds whose lines carry one.
      if (line["request"] == request && (pin.empty() || line["pin"] == pin)) found.push_back(line);
    }
    return found;
  }

  ScratchDir dir_;
};

TEST_F(HostGui, GuiObjectsAreOpenedFreshOrRestoredAndClosedAfterTheirDspObject) {
  const CliResult r = Render(R"({"frames": 64,
    "modules": [{"id": "fresh", "module": "gui_probe", "gui": {"pins": {"A": 2.5}}},
                {"id": "kept", "module": "gui_probe", "gui": {"restored": true, "pins": {"A": 2.5, "Label": "x"}}}],
    "record": {"gui.jsonl": ["fresh:Opened", "fresh:A", "kept:Opened", "kept:A", "kept:B", "kept:Label"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = Lines("gui.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  // Fresh: the object writes its defaults over the saved value; restored: it only reads. Floats are
  // written as a patch sets them, the value the variable holds.
  EXPECT_EQ(lines[0],
            json::parse(R"({"frame": 0, "event": "open", "values": {"fresh:Opened": 1, "fresh:A": 0.0,
      "kept:Opened": 2, "kept:A": 2.5, "kept:B": 0.0, "kept:Label": "x"}})"));

  // Each placement's DSP object is closed (request 22) before its GUI object (which writes "Opened").
  std::vector<std::string> order;
  for (const json& line : Lines("log.jsonl")) {
    if (line["request"] == "process" && line["frame"] == 64)
      order.push_back(line["module"].get<std::string>() + " dsp");
    if (line["request"] == "gui_set" && line["value"] == 3)
      order.push_back(line["module"].get<std::string>() + " gui");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fresh dsp", "fresh gui", "kept dsp", "kept gui"}));

  // Once closing has begun no GUI object hears of a change, its own close's write included.
  bool closing = false;
  for (const json& line : Lines("log.jsonl")) {
    if (line["request"] == "gui_set" && line["value"] == 3) closing = true;
    if (closing) {
      EXPECT_NE(line["request"], "gui_pin_change") << line.dump();
    }
  }
  EXPECT_TRUE(closing);
}

TEST_F(HostGui, ALinkedPairSettlesWithEveryWriteReportedOnceToItsWriter) {
  const CliResult r = Render(R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "p", "module": "gui_probe"}],
    "events": [{"frame": 10, "gui_set": {"p:A": 0.3}}, {"frame": 20, "gui_set": {"p:B": 0.7}},
               {"frame": 30, "gui_set": {"p:B": 0.7}}],
    "record": {"pair.jsonl": ["p:A", "p:B"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = Lines("pair.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1]["event"], "events[0]");
  EXPECT_EQ(lines[1]["frame"], 10);
  EXPECT_FLOAT_EQ(lines[1]["values"]["p:A"].get<float>(), 0.3f);
  EXPECT_FLOAT_EQ(lines[1]["values"]["p:B"].get<float>(), 0.3f);
  EXPECT_FLOAT_EQ(lines[2]["values"]["p:A"].get<float>(), 0.7f);
  EXPECT_EQ(lines[2]["values"], lines[3]["values"]);

  // A changes (reported), the object copies it to B (reported, to the writer itself), B's copy back to A
  // changes nothing and is not reported; setting B again to its value reports nothing at all.
  std::vector<std::pair<int, std::string>> reports;
  for (const json& line : Logged("gui_pin_change")) {
    if (line["pin"] != "Opened") reports.emplace_back(line["frame"], line["pin"]);
  }
  EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{{10, "A"}, {10, "B"}, {20, "B"}, {20, "A"}}));
}

// A 3x3 grid of switch cells: rows and columns each chained in a ring. A press lights its cell and darkens
// the others of its row and of its column; the pulse that comes back round to the pressed cell arrives
// while it is still handling the press, and is ignored. (Reported after the press handler returned, it
// would darken the pressed cell itself.)
TEST_F(HostGui, AGridOfChainedSwitchCellsSettles) {
  json patch =
      json::parse(R"({"frames": 512, "block_size": 64, "modules": [], "connections": [], "events": [],
                               "record": {"grid.jsonl": []}})");
  const auto id = [](int row, int col) {
    std::string name = "c00";
    name[1] = static_cast<char>('0' + row);
    name[2] = static_cast<char>('0' + col);
    return name;
  };
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      patch["modules"].push_back({{"id", id(row, col)}, {"module", "gui_probe"}});
      patch["connections"].push_back({id(row, col) + ":Row Out", id(row, (col + 1) % 3) + ":Row In"});
      patch["connections"].push_back({id(row, col) + ":Col Out", id((row + 1) % 3, col) + ":Col In"});
      patch["record"]["grid.jsonl"].push_back(id(row, col) + ":Lit");
    }
  }
  // Press and release: (0,0), then (1,1), then (0,1), which shares a row with (0,0) and a column with (1,1).
  int frame = 10;
  for (const char* cell : {"c00", "c11", "c01"}) {
    patch["events"].push_back({{"frame", frame}, {"gui_set", {{std::string(cell) + ":Press", 1}}}});
    patch["events"].push_back({{"frame", frame + 5}, {"gui_set", {{std::string(cell) + ":Press", 0}}}});
    frame += 100;
  }
  const CliResult r = Render(patch.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = Lines("grid.jsonl");
  ASSERT_EQ(lines.size(), 7u);
  const auto lit = [&](size_t line) {
    std::string cells;
    for (const auto& [pin, value] : lines[line]["values"].items()) {
      if (value.get<double>() >= 0.5) cells += pin.substr(0, 3) + " ";
    }
    return cells;
  };
  EXPECT_EQ(lit(1), "c00 ");
  EXPECT_EQ(lit(3), "c00 c11 ");
  EXPECT_EQ(lit(5), "c01 ");
  EXPECT_EQ(lit(6), "c01 ");
}

// Two cells that count up into each other: each report of a "Count In" nests the next one (a "Count Out"
// report has returned before its link carries the value on). The render fails at the 129th nested report:
// the 128th "Count In" (the 1st is up's, so the 128th is down's) and the "Count Out" it writes.
TEST_F(HostGui, ChangesThatNeverSettleFailTheRenderNamingTheModules) {
  const CliResult r = Render(R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "up", "module": "gui_probe"}, {"id": "down", "module": "gui_probe"}],
    "connections": [["up:Count Out", "down:Count In"], ["down:Count Out", "up:Count In"]],
    "events": [{"frame": 100, "gui_set": {"up:Count In": 1}}],
    "record": {"count.jsonl": ["up:Count In"], "out.wav": ["up:Out"]}})");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("128 deep"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"up\" (GUI Probe), \"down\" (GUI Probe)"), std::string::npos) << r.err;
  EXPECT_TRUE(EndsWith(r.err,
                       "the last changes: down:Count In -> up:Count In -> down:Count In -> "
                       "up:Count In -> down:Count In -> up:Count In -> down:Count In -> down:Count Out"))
      << r.err;
  EXPECT_EQ(dir_.Files(), std::vector<std::string>{"patch.json"});  // nothing written, not even the log
}

// A chain of cells each counting into the next, not a loop: 127 of them nest exactly the 128 reports
// permitted (the last cell's "Count Out" is the 128th) and settle; one cell more fails at that cell.
TEST_F(HostGui, AChainOfExactlyThePermittedDepthSettles) {
  const auto id = [](int k) {
    std::string name = "m000";
    name[1] = static_cast<char>('0' + k / 100);
    name[2] = static_cast<char>('0' + k / 10 % 10);
    name[3] = static_cast<char>('0' + k % 10);
    return name;
  };
  for (const int cells : {127, 128}) {
    SCOPED_TRACE(cells);
    json patch = json::parse(R"({"frames": 64, "modules": [], "connections": [],
      "events": [{"frame": 10, "gui_set": {"m000:Count In": 1}}], "record": {"last.jsonl": []}})");
    for (int k = 0; k < cells; ++k) {
      patch["modules"].push_back({{"id", id(k)}, {"module", "gui_probe"}});
      if (k > 0) patch["connections"].push_back({id(k - 1) + ":Count Out", id(k) + ":Count In"});
    }
    patch["record"]["last.jsonl"].push_back(id(cells - 1) + ":Count Out");
    const CliResult r = Render(patch.dump());
    if (cells == 127) {
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<json> lines = Lines("last.jsonl");
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1]["values"]["m126:Count Out"], 128);
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(EndsWith(r.err,
                           "the last changes: m121:Count In -> m122:Count In -> m123:Count In -> "
                           "m124:Count In -> m125:Count In -> m126:Count In -> m127:Count In -> "
                           "m127:Count Out"))
          << r.err;
    }
  }
}

TEST_F(HostGui, AGuiWriteToAPinBothObjectsHoldReachesTheDspObjectAtItsFrame) {
  const CliResult r = Render(R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "p", "module": "gui_probe", "pins": {"Level": 1}}],
    "events": [{"frame": 100, "gui_set": {"p:Level": 3}}],
    "record": {"out.wav": ["p:Out"], "level.jsonl": ["p:Level"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = ReadChannel(dir_.Path() / "out.wav");
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ(out[0], 1.0f);  // a patch value of a float pin is the variable's: 1 is 1
  EXPECT_EQ(out[99], 1.0f);
  EXPECT_EQ(out[100], 3.0f);  // the block ends at the GUI event, which the DSP object sees next
  EXPECT_EQ(out[255], 3.0f);
  // The record shows the values as they were written.
  const std::vector<json> level = Lines("level.jsonl");
  ASSERT_EQ(level.size(), 2u);
  EXPECT_EQ(level[0]["values"]["p:Level"], 1.0);
  EXPECT_EQ(level[1]["values"]["p:Level"], 3.0);
  const std::vector<json> status = Logged("gui_pin_change", "Level");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["frame"], 100);
}

// The answer 42 is twice the 21 sent, so it cannot be the sent number merely copied back.
TEST_F(HostGui, MessagesPassBetweenTheObjectsOfAPlacement) {
  const CliResult r = Render(R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "p", "module": "gui_probe"}],
    "events": [{"frame": 70, "gui_set": {"p:Send": 21}}],
    "record": {"echo.jsonl": ["p:Echo"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  // GUI -> DSP at once (opcode 12); the DSP object's answer (request 17) reaches the GUI object after the
  // block that follows.
  const std::vector<json> lines = Lines("echo.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  // The line is written right after the event at 70, before the block that brings the answer, so
  // Echo still reads 0. No later event writes another line, which is why the answer is looked for
  // in the log.
  EXPECT_EQ(lines[1]["values"]["p:Echo"], 0);
  ASSERT_EQ(Logged("message_to_dsp").size(), 1u);
  ASSERT_EQ(Logged("message_to_gui").size(), 1u);
  EXPECT_EQ(Logged("message_to_gui")[0]["size"], 4);
  const std::vector<json> echo = Logged("gui_set", "Echo");
  ASSERT_FALSE(echo.empty());
  EXPECT_EQ(echo.back()["pin"], "Echo");
  EXPECT_EQ(echo.back()["value"], 42);
  // After a GUI event the next block runs its full 64 frames from the event, 70 + 64, and does not
  // stop at 128, the next multiple of 64.
  EXPECT_EQ(echo.back()["frame"], 134);  // the block [70, 134)
}

// A module's own thread sends while the host renders (the text list's refresh thread does): the relay
// takes the message on that thread, logs it on the host's and hands it over after the block. The
// native-tsan preset runs this test under ThreadSanitizer.
TEST_F(HostGui, AMessageFromAModuleThreadReachesTheGuiObjectAfterTheBlock) {
  const CliResult r = Render(R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "p", "module": "gui_probe"}],
    "events": [{"frame": 70, "gui_set": {"p:Send": -21}}, {"frame": 200, "gui_set": {"p:Send": -5}}],
    "record": {"echo.jsonl": ["p:Echo"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> sent = Logged("message_to_gui");
  ASSERT_EQ(sent.size(), 2u);
  for (const json& line : sent) {
    EXPECT_EQ(line["thread"], "module");
    EXPECT_EQ(line["size"], 4);
  }
  const std::vector<json> echo = Logged("gui_set", "Echo");
  ASSERT_EQ(echo.size(), 2u);
  EXPECT_EQ(echo[0]["value"], -42);
  EXPECT_EQ(echo[0]["frame"], 134);
  EXPECT_EQ(echo[1]["value"], -10);
}

// A message from the DSP object to its GUI object holds at most 1 MiB: one of exactly that size is
// delivered, one byte more is refused.
TEST_F(HostGui, AMessageOfExactlyTheLargestSizeIsDelivered) {
  const CliResult r = Render(R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "p", "module": "gui_probe"}],
    "events": [{"frame": 10, "gui_set": {"p:Send": 1048576}}, {"frame": 100, "gui_set": {"p:Send": 1048577}}]})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> sent = Logged("message_to_gui");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0],
            json::parse(R"({"frame": 10, "module": "p", "request": "message_to_gui", "size": 1048576})"));
  EXPECT_EQ(sent[1]["size"], 1048577);
  EXPECT_EQ(sent[1]["error"], "no data of that size");
}

// Keys add up: shift alone shows 4 and shift with control 12, so control counts 8. The panel size
// is remembered: 100x50 comes from the patch, the paint call replaces it with 320x200, which the
// following move still sees, and an event's own "panel" of 64x32 wins over both. The point -5,7
// lies outside the panel and still arrives while the mouse is captured.
TEST_F(HostGui, MouseAndPaintCallsCarryTheirPointKeysAndPanel) {
  const CliResult r = Render(R"({"frames": 100,
    "modules": [{"id": "p", "module": "gui_probe", "gui": {"panel": [100, 50]}}],
    "events": [{"frame": 1, "to": "p", "mouse": "down", "point": [10, 20], "keys": ["shift", "control"]},
               {"frame": 2, "to": "p", "paint": [320, 200]},
               {"frame": 3, "to": "p", "mouse": "move", "point": [-5, 7]},
               {"frame": 4, "to": "p", "mouse": "up", "point": [11, 21], "keys": ["shift"], "panel": [64, 32]}],
    "record": {"mouse.jsonl": ["p:Mouse"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> shown;
  for (const json& line : Lines("mouse.jsonl")) shown.push_back(line["values"]["p:Mouse"]);
  EXPECT_EQ(shown, (std::vector<std::string>{"", "down 10,20 keys 12 panel 100x50 captured 1",
                                             "paint 320x200", "move -5,7 keys 0 panel 320x200 captured 1",
                                             "up 11,21 keys 4 panel 64x32 captured 0"}));
}

// a takes the capture at frame 1 and never lets go; b only moves and releases. lines[2] is b's
// move, lines[3] a's, and lines[5] a's move after b's release. One flag shared by the panels would
// show 1 in the first and 0 in the last.
TEST_F(HostGui, EachPanelHoldsItsOwnMouseCapture) {
  const CliResult r = Render(R"({"frames": 100,
    "modules": [{"id": "a", "module": "gui_probe"}, {"id": "b", "module": "gui_probe"}],
    "events": [{"frame": 1, "to": "a", "mouse": "down", "point": [1, 1]},
               {"frame": 2, "to": "b", "mouse": "move", "point": [2, 2]},
               {"frame": 3, "to": "a", "mouse": "move", "point": [3, 3]},
               {"frame": 4, "to": "b", "mouse": "up", "point": [4, 4]},
               {"frame": 5, "to": "a", "mouse": "move", "point": [5, 5]}],
    "record": {"mouse.jsonl": ["a:Mouse", "b:Mouse"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = Lines("mouse.jsonl");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[2]["values"]["b:Mouse"].get<std::string>().find("captured 0"), std::string::npos);
  EXPECT_NE(lines[3]["values"]["a:Mouse"].get<std::string>().find("captured 1"), std::string::npos);
  EXPECT_NE(lines[5]["values"]["a:Mouse"].get<std::string>().find("captured 1"), std::string::npos)
      << "b's release leaves a's capture";
}

TEST_F(HostGui, TextPinsAreReadAndWrittenAsTextAndWideText) {
  const CliResult r = Render(R"({"frames": 10, "modules": [{"id": "p", "module": "gui_probe"}],
    "events": [{"frame": 0, "gui_set": {"p:Label": "switch 1"}}, {"frame": 5, "gui_set": {"p:Label": ""}}],
    "record": {"text.jsonl": ["p:Label Out"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = Lines("text.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  // The length as the framework reads it (a buffer just the text's size), then read into a larger buffer
  // filled beforehand: the host ends the text with a 0 there.
  EXPECT_EQ(lines[1]["values"]["p:Label Out"], "switch 1 (8, 8)");
  EXPECT_EQ(lines[2]["values"]["p:Label Out"], " (0, 0)");
}

// Float pins compare by their bits: -0 after 0 is a change, reported and copied on; a NaN written again
// over the same NaN is none, so the pair that copies it settles.
TEST_F(HostGui, FloatWritesCountAsChangesByTheirBits) {
  const CliResult r = Render(R"({"frames": 64, "modules": [{"id": "p", "module": "gui_probe"}],
    "events": [{"frame": 10, "gui_set": {"p:A": -0.0}}, {"frame": 20, "gui_set": {"p:Make NaN": 1}},
               {"frame": 30, "gui_set": {"p:Make NaN": 2}}],
    "record": {"ab.jsonl": ["p:A", "p:B"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = Lines("ab.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  for (const char* pin : {"p:A", "p:B"}) {
    SCOPED_TRACE(pin);
    EXPECT_FALSE(std::signbit(lines[0]["values"][pin].get<double>()));
    EXPECT_TRUE(std::signbit(lines[1]["values"][pin].get<double>()));
    EXPECT_TRUE(lines[2]["values"][pin].is_null());  // a NaN is written as null
    EXPECT_TRUE(lines[3]["values"][pin].is_null());
  }
  std::vector<std::pair<int, std::string>> reports;
  for (const json& line : Logged("gui_pin_change")) {
    if (line["pin"] != "Opened") reports.emplace_back(line["frame"], line["pin"]);
  }
  EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                         {10, "A"}, {10, "B"}, {20, "Make NaN"}, {20, "A"}, {20, "B"}, {30, "Make NaN"}}));
}

// A holder that changes a pin while its change is reported: the link carries on what the holder left
// (10), not the value written (21).
TEST_F(HostGui, ALinkCarriesWhatTheHolderLeftInThePin) {
  const CliResult r = Render(R"({"frames": 64,
    "modules": [{"id": "a", "module": "gui_probe"}, {"id": "b", "module": "gui_probe"}],
    "connections": [["a:Count Out", "b:Limit"]],
    "events": [{"frame": 10, "gui_set": {"a:Count In": 20}}],
    "record": {"limit.jsonl": ["a:Count Out", "b:Limit"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = Lines("limit.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["values"], json::parse(R"({"a:Count Out": 10, "b:Limit": 10})"));
}

// "To GUI" and "From DSP" carry the flags 0x10000 and 0x100: the host links them within the placement
// without a connection, and a connection between them changes nothing.
TEST_F(HostGui, MidiReachesBothGenerationsAndADspOutputReachesItsOwnGuiInput) {
  // The second pass renders into the same folder, so its log and WAV file must replace the
  // first's: a log that was added to would show 4 reports at the end, not 2.
  for (const std::string connection : {"", R"(, "connections": [["p:To GUI", "p:From DSP"]])"}) {
    SCOPED_TRACE(connection);
    const CliResult r = Render(R"({"frames": 512, "block_size": 128,
      "modules": [{"id": "p", "module": "gui_probe"}, {"id": "old", "module": "gen1_midi"}])" +
                               connection + R"(,
      "events": [{"frame": 100, "to": "p:MIDI", "midi": [144, 60, 100]},
                 {"frame": 300, "to": "old:MIDI", "midi": [248]},
                 {"frame": 301, "to": "p:MIDI", "midi": [176, 7]}],
      "record": {"midi.wav": ["p:MIDI Out", "old:Out"], "midi.jsonl": ["p:Last MIDI"]}})");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> gen2 = ReadChannel(dir_.Path() / "midi.wav", 0);
    const std::vector<float> gen1 = ReadChannel(dir_.Path() / "midi.wav", 1);
    ASSERT_EQ(gen2.size(), 512u);
    EXPECT_EQ(gen2[99], 0.0f);
    EXPECT_EQ(gen2[100], 6569104.0f);  // 0x90 | 60 << 8 | 100 << 16
    // A message of two bytes leaves the third as 0: 176 + 7 x 256 is 1968.
    EXPECT_EQ(gen2[301], 176.0f + 7.0f * 256.0f);
    EXPECT_EQ(gen1[299], 0.0f);
    EXPECT_EQ(gen1[300], 248.0f);
    // The GUI sees each message after the block it arrived in; each line follows its event.
    const std::vector<json> lines = Lines("midi.jsonl");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["values"]["p:Last MIDI"], 6569104);
    EXPECT_EQ(lines[3]["values"]["p:Last MIDI"], 176 + 7 * 256);
    // "From DSP" and "Last MIDI" reported once for each message, not doubled by the connection.
    EXPECT_EQ(Logged("gui_pin_change", "From DSP").size(), 2u);
    EXPECT_EQ(Logged("gui_pin_change", "Last MIDI").size(), 2u);
  }
}

TEST(HostGuiEngine, TheLibraryCreatesGuiObjectsAndKeepsTheirPinsByDescriptionIndex) {
  const host::Patch patch = host::ParsePatch(R"({"frames": 128, "block_size": 64,
    "modules": [{"id": "a", "module": "gui_probe"}, {"id": "b", "module": "gui_probe"},
                {"id": "plain", "module": "host_probe"}],
    "connections": [["a:Row Out", "b:Row In"]],
    "events": [{"frame": 0, "gui_set": {"a:A": 0.5, "a:Press": "1"}}]})",
                                             "patch.json");
  host::Engine engine(patch, host::EngineSettings{44100.0, 64, 128, VK_HOST_FIXTURES, nullptr});
  engine.Build();
  EXPECT_TRUE(engine.Instances()[0]->HasGui());
  EXPECT_FALSE(engine.Instances()[2]->HasGui());
  engine.RunBlock(engine.BlockFrames(64));
  const host::PinHandle b = engine.Resolve("a:#8", host::PinRole::kGuiPin, "test", true);
  EXPECT_EQ(b.pin->description.name, "B");
  EXPECT_EQ(b.pin->description.dsp_index, -1);
  EXPECT_FLOAT_EQ(static_cast<float>(b.pin->gui.number), 0.5f);
  EXPECT_EQ(engine.Resolve("a:Lit", host::PinRole::kGuiPin, "test", true).pin->gui.number, 1.0);
  // b received the row pulse (1, then 0) and passed it on; unpressed, it stays dark.
  EXPECT_EQ(engine.Resolve("b:Row Out", host::PinRole::kGuiPin, "test", true).pin->gui.number, 0.0);
}

struct BadGuiPatch {
  const char* name;
  const char* patch_tail;  // after "modules": [p: gui_probe, plain: host_probe],
  const char* message;
};

class HostGuiBadPatch : public HostGui, public ::testing::WithParamInterface<BadGuiPatch> {};

TEST_P(HostGuiBadPatch, FailsWithAClearMessage) {
  const BadGuiPatch& c = GetParam();
  // The tail comes after a complete "modules" field. Some tails bring their own "modules", and
  // then the later field counts: in GuiFieldWithoutGui the message names modules[0] as "plain",
  // which the first field has at place 1.
  const CliResult r = Render(std::string(R"({"frames": 64, "modules": [{"id": "p", "module": "gui_probe"},
      {"id": "plain", "module": "host_probe"}], )") +
                             c.patch_tail + "}");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Numeric limits are tried one step outside: 127 for a status byte that starts at 128, 128 for a
// data byte that ends at 127, -1 for a panel side that starts at 0. Other rows mix up what belongs
// to which object, such as a GUI-only pin set in "pins" or a DSP pin set through gui_set. gtest
// needs the names from the lambda to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostGuiBadPatch,
    ::testing::Values(
        BadGuiPatch{"StatusByteBelow128", R"("events": [{"frame": 0, "to": "p:MIDI", "midi": [127, 1, 1]}])",
                    "events[0].midi[0] (the status byte): must be an integer from 128 to 255, not 127"},
        BadGuiPatch{"DataByteAbove127", R"("events": [{"frame": 0, "to": "p:MIDI", "midi": [144, 128]}])",
                    "events[0].midi[1] (a data byte): must be an integer from 0 to 127, not 128"},
        BadGuiPatch{"FourBytes", R"("events": [{"frame": 0, "to": "p:MIDI", "midi": [144, 1, 2, 3]}])",
                    "events[0].midi: must be [status, data1, data2] (one to three bytes)"},
        BadGuiPatch{"NotANumber", R"("events": [{"frame": 0, "to": "p:MIDI", "midi": ["x"]}])",
                    "must be an integer from 128 to 255, not \"x\""},
        BadGuiPatch{"MidiToAnotherPin", R"("events": [{"frame": 0, "to": "p:Level", "midi": [144]}])",
                    "events[0].to: MIDI goes to a MIDI input; \"p:Level\" is a float pin"},
        BadGuiPatch{"TwoKinds", R"("events": [{"frame": 0, "to": "p", "midi": [144], "paint": [1, 1]}])",
                    "events[0]: must do one thing"},
        BadGuiPatch{"NoKind", R"("events": [{"frame": 0, "to": "p"}])", "events[0]: needs one of \"set\""},
        BadGuiPatch{"UnknownMouseField",
                    R"("events": [{"frame": 0, "to": "p", "mouse": "down", "point": [1, 1], "button": 1}])",
                    "events[0]: unknown field \"button\""},
        BadGuiPatch{"UnknownKey",
                    R"("events": [{"frame": 0, "to": "p", "mouse": "up", "point": [1, 1], "keys": ["alt"]}])",
                    "events[0].keys[0]: must be \"shift\" or \"control\", not \"alt\""},
        BadGuiPatch{"NoPoint", R"("events": [{"frame": 0, "to": "p", "mouse": "down"}])", "needs \"point\""},
        BadGuiPatch{"NegativePanel", R"("events": [{"frame": 0, "to": "p", "paint": [-1, 10]}])",
                    "events[0].paint[0]: must be an integer from 0 to 65535, not -1"},
        BadGuiPatch{"PaintWithoutGui", R"("events": [{"frame": 0, "to": "plain", "paint": [10, 10]}])",
                    "module \"plain\" (Host Probe) has no GUI object"},
        BadGuiPatch{"GuiFieldWithoutGui",
                    R"("modules": [{"id": "plain", "module": "host_probe", "gui": {}}])",
                    "modules[0] (\"plain\").gui: module \"plain\" (Host Probe) has no GUI object"},
        BadGuiPatch{"GuiSetOnADspPin", R"("events": [{"frame": 0, "gui_set": {"p:Out": 1}}])",
                    "only pins of the GUI object are set or recorded here"},
        BadGuiPatch{"GuiOnlyPinInPins",
                    R"("modules": [{"id": "p", "module": "gui_probe", "pins": {"A": 1}}])",
                    "belongs to the GUI object only"},
        BadGuiPatch{"GuiValueOutOfRange", R"("events": [{"frame": 0, "gui_set": {"p:Count In": 1e12}}])",
                    "events[0].gui_set: pin \"p:Count In\""},
        BadGuiPatch{"RestoredNotABool",
                    R"("modules": [{"id": "p", "module": "gui_probe", "gui": {"restored": 1}}])",
                    "modules[0].gui.restored: must be true or false"},
        BadGuiPatch{"DialogNotAnAnswer",
                    R"("modules": [{"id": "p", "module": "gui_probe", "gui": {"dialog": "ok"}}])",
                    "modules[0].gui.dialog: must be \"OK\" or \"Cancel\", not \"ok\""},
        BadGuiPatch{"DialogNotAText",
                    R"("modules": [{"id": "p", "module": "gui_probe", "gui": {"dialog": true}}])",
                    "modules[0].gui.dialog: must be \"OK\" or \"Cancel\", not true"},
        BadGuiPatch{"GuiOutputToADspPin", R"("connections": [["p:Count Out", "plain:Count"]])",
                    "is an output of the GUI object only; it reaches GUI inputs"},
        BadGuiPatch{"GuiOnlyPinWithoutGuiObject", R"("connections": [["p:Lit", "plain:Panel"]])",
                    "pin \"Panel\" of module \"plain\" (Host Probe) belongs to the GUI object only, and the "
                    "module has no GUI object"},
        BadGuiPatch{"PinRequestForAnUnknownPin",
                    R"("events": [{"frame": 0, "to": "p", "pin_request": "Nope"}])",
                    "events[0].pin_request: module \"p\" (GUI Probe) has no pin \"Nope\""},
        BadGuiPatch{"PinRequestNotAText", R"("events": [{"frame": 0, "to": "p", "pin_request": 3}])",
                    "events[0].pin_request: must be a string, not 3"},
        BadGuiPatch{"RecordADspPin", R"("record": {"x.jsonl": ["p:Out"]})",
                    "record[\"x.jsonl\"]: pin \"Out\" of module \"p\" (GUI Probe) is an out fsample pin"}),
    [](const ::testing::TestParamInfo<BadGuiPatch>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vk::test
