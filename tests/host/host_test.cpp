// The reference host end to end: describing modules, rendering patches, and refusing bad ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/engine.h"
#include "host/event_queue.h"
#include "host/patch.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

using nlohmann::json;

// Runs the reference host end to end, mostly through the CLI in this process: info and list print
// their answer, while render reads a patch from a scratch folder and leaves WAV files and a log
// there, which the tests read back. Many tests use probe modules whose output shows what the host
// did, such as the clock at a call's start or how often a sample was processed. Two tests use the
// engine and the event queue directly. A table of bad patches checks that a refused render leaves
// no output, and the last tests compare the strict host with the lenient one.
std::string Volts2HzPath() { return ModulePath("wnx_volts2hz"); }

// Shared by the rendering tests. dir_ is new for each test, and a test that wants the log has to
// pass --log itself with a path in that folder, or Log finds no file and returns no lines.
class HostRender : public ::testing::Test {
 protected:
  // Writes the patch and renders it into the scratch folder with the test modules as the modules folder.
  CliResult Render(const std::string& patch, std::vector<std::string> extra = {}) {
    const auto file = dir_.Write("patch.json", patch);
    std::vector<std::string> args{"render",    file.string(),   "--out", dir_.Path().string(),
                                  "--modules", VK_HOST_FIXTURES};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVoltkit(args);
  }
  std::vector<float> Channel(const std::string& file, int channel = 0) {
    return ReadChannel(dir_.Path() / file, channel);
  }
  std::vector<json> Log(const std::string& file) {
    std::vector<json> lines;
    std::ifstream in(dir_.Path() / file);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  ScratchDir dir_;
};

TEST(HostInfo, DescribesTheModuleAndEveryPinAsJson) {
  // The name is in upper case while the library is wnx_volts2hz, so finding a module by name must
  // ignore case.
  CliResult r = RunVoltkit({"info", "WNX_VOLTS2HZ", "--modules", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json info = json::parse(r.out);
  EXPECT_EQ(info["name"], "WNX Volts2Hz");
  EXPECT_EQ(info["sdk_version"], 2230);
  EXPECT_EQ(info["generation"], 2);
  EXPECT_EQ(info["has_gui"], false);
  ASSERT_EQ(info["pins"].size(), 3u);
  // The raw string needs the delimiter j, because "(440hz)" is followed by a quote and would end a
  // plain raw string. Comparing the whole object also catches a field that is added or missing.
  const json a4_pin = json::parse(R"j({"index": 2, "dsp_index": 2, "name": "Voltage for A4 (440hz)",
      "direction": "parameter", "datatype": "float", "default": "5.0", "range": null, "flags": 0})j");
  EXPECT_EQ(info["pins"][2], a4_pin);

  // A GUI-only pin takes no DSP number, and the pins after it count on without it.
  r = RunVoltkit({"info", std::string(VK_HOST_FIXTURES) + "/host_probe" + host::ModuleExtension()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json probe = json::parse(r.out);
  EXPECT_EQ(probe["flags"], 256);
  EXPECT_EQ(probe["about"], "Shows what the host does (\ufffds).");  // an 8-bit text that is not UTF-8
  EXPECT_EQ(probe["pins"][3]["range"], "Copy=0,Clock,Misbehave,Flood,Interrupt");
  // The two numberings part here: index 7 has no DSP number and index 8 has number 7. Code that
  // uses one for the other is right up to pin 6 and wrong from here on.
  EXPECT_EQ(probe["pins"][7]["dsp_index"], nullptr);
  EXPECT_EQ(probe["pins"][7]["flags"], 0x400);
  EXPECT_EQ(probe["pins"][8]["dsp_index"], 7);

  r = RunVoltkit({"info", "Gen1_Gain", "--modules", VK_HOST_FIXTURES});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["generation"], 1);
  EXPECT_EQ(json::parse(r.out)["name"], "Gen1 Gain");
}

// The pack's one version, the first line of VERSION: voltkit --version prints it, info shows it first.
TEST(HostCli, VersionComesFromTheVersionFile) {
  std::ifstream file(std::string(VK_SOURCE_DIR) + "/VERSION");
  std::string version;
  ASSERT_TRUE(std::getline(file, version));
  ASSERT_FALSE(version.empty());
  CliResult r = RunVoltkit({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "voltkit " + version + "\n");
  r = RunVoltkit({"info", "WNX_VOLTS2HZ", "--modules", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json info = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(info.begin().key(), "voltkit_version");
  EXPECT_EQ(info["voltkit_version"], version);
  EXPECT_EQ(info["name"], "WNX Volts2Hz");  // the module's own description follows unchanged
}

TEST(HostCli, UsageErrorsExitWithStatus2) {
  // In order: no command, an unknown command, a command without its argument, an option without
  // its value, and an unknown option. Each must print the usage text.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"frob"}, {"info"}, {"render", "p.json", "--frames"}, {"list", "--bogus"}}) {
    const CliResult r = RunVoltkit(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage: voltkit"), std::string::npos) << r.err;
  }
}

TEST(HostList, ShowsEveryLibraryOfTheFolder) {
  const CliResult r = RunVoltkit({"list", VK_HOST_FIXTURES});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ext = host::ModuleExtension();
  // The columns are parted by tabs and the whole line is matched up to its newline, so a new or
  // moved column breaks this. The generation 1 module shows 0 for its SDK version.
  EXPECT_NE(r.out.find("gen1_gain" + ext + "\tGen1 Gain\tgen1 gain\t0\t1\tno\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("host_probe" + ext + "\tHost Probe\thost probe id\t2230\t2\tno\n"), std::string::npos)
      << r.out;
}

TEST_F(HostRender, Volts2HzConvertsPitchAndSleepsOnceItsInputIsStatic) {
  const CliResult r =
      Render(R"({"sample_rate": 44100, "block_size": 256, "frames": 8192,
    "modules": [{"id": "steps", "module": ")" +
                 Volts2HzPath() + R"(", "pins": {"Volts": 0.5}},
                {"id": "a4", "module": ")" +
                 Volts2HzPath() + R"(",
                 "pins": {"Volts": 0.4, "#2": 4}}],
    "events": [{"frame": 1000, "set": {"steps:Volts": 0.6}}, {"frame": 3000, "set": {"steps:Volts": 0.4}},
               {"frame": 5000, "set": {"steps:Volts": 0.0}}],
    "record": {"hz.wav": ["steps:Hertz", "a4:Hertz"]}})",
             {"--log", (dir_.Path() / "log.jsonl").string(), "--allow-folder", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> steps = Channel("hz.wav", 0);
  const std::vector<float> a4 = Channel("hz.wav", 1);
  ASSERT_EQ(steps.size(), 8192u);
  // Hertz / 10: 5 V is 440 Hz with A4 at 5 V, each volt doubles; A4 at 4 V puts 440 Hz at 4 V.
  EXPECT_EQ(steps[0], 44.0f);
  EXPECT_EQ(steps[999], 44.0f);
  EXPECT_EQ(steps[1000], 88.0f);
  EXPECT_EQ(steps[3000], 22.0f);
  EXPECT_EQ(steps[5000], 1.375f);
  EXPECT_EQ(steps[8191], 1.375f);
  EXPECT_EQ(a4[0], 44.0f);
  EXPECT_EQ(a4[8191], 44.0f);

  // The change at 1000 is announced at 1000; the module writes one more block (256 samples) and sleeps at
  // the start of the call that uses the count up: [1000, 1024) then [1024, 1280).
  std::vector<json> steps_log;
  for (const json& line : Log("log.jsonl")) {
    if (line["module"] == "steps" && line["frame"] >= 1000 && line["frame"] < 3000) steps_log.push_back(line);
  }
  ASSERT_GE(steps_log.size(), 3u);
  // The status event for the new value wakes the module, which announces the change on Hertz.
  const json wake = json::parse(R"({"frame": 1000, "module": "steps", "request": "wake", "type": 0,
      "pin": "Volts"})");
  const json status = json::parse(R"({"frame": 1000, "module": "steps", "request": "status",
      "pin": "Hertz", "pin_index": 1, "status": 1, "status_name": "changed", "time": 1000})");
  const json sleep = json::parse(R"({"frame": 1024, "module": "steps", "request": "sleep"})");
  EXPECT_EQ(steps_log[0], wake);
  EXPECT_EQ(steps_log[1], status);  // the settling routine is installed already: no routine change
  EXPECT_EQ(steps_log.back(), sleep);
}

// Mode 1 is "Clock", in which Out holds the clock at the start of the call. The events are given
// out of order, 300 before 100, and must still be applied by frame. The two events at 100 cause
// one split, and a split does not move the block grid: after [100,256) the next call starts at
// 256, not at 356.
TEST_F(HostRender, CallsAreSplitAtEventsWhichArriveAtTheirClock) {
  const CliResult r = Render(R"({"block_size": 256, "frames": 768,
    "modules": [{"id": "p", "module": "host_probe", "pins": {"Mode": 1}}],
    "events": [{"frame": 300, "set": {"p:Count": 7}}, {"frame": 100, "set": {"p:Count": 5}},
               {"frame": 100, "set": {"p:Flag": false}}],
    "record": {"clock.wav": ["p:Out"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> clock = Channel("clock.wav");
  ASSERT_EQ(clock.size(), 768u);
  // Each sample holds the clock at its call's start: calls [0,100) [100,256) [256,300) [300,512) [512,768).
  const std::vector<std::pair<size_t, float>> expected{
      {0, 0.0f},     {99, 0.0f},    {100, 100.0f}, {255, 100.0f}, {256, 256.0f},
      {299, 256.0f}, {300, 300.0f}, {511, 300.0f}, {512, 512.0f}, {767, 512.0f}};
  for (const auto& [frame, value] : expected) EXPECT_EQ(clock[frame], value) << "frame " << frame;
}

TEST_F(HostRender, UnconnectedInputsHoldTheirValueAndChangeAtTheirEvent) {
  const CliResult r = Render(R"({"block_size": 128, "frames": 512,
    "modules": [{"id": "set", "module": "host_probe", "pins": {"In": 0.25, "Level": 1}},
                {"id": "defaults", "module": "host_probe"}],
    "events": [{"frame": 333, "set": {"set:In": 0.5}}],
    "record": {"out.wav": ["set:Out", "defaults:Out", "set:In"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> set = Channel("out.wav", 0);
  EXPECT_FLOAT_EQ(set[0], 0.35f);  // In 0.25 plus Level 1 V
  EXPECT_FLOAT_EQ(set[332], 0.35f);
  EXPECT_FLOAT_EQ(set[333], 0.6f);
  EXPECT_FLOAT_EQ(set[511], 0.6f);
  EXPECT_FLOAT_EQ(Channel("out.wav", 1)[0], 0.25f);  // In "0", Level "2.5" V, Ctl In "0"
  const std::vector<float> in = Channel("out.wav", 2);
  EXPECT_EQ(in[332], 0.25f);
  EXPECT_EQ(in[333], 0.5f);
}

TEST_F(HostRender, ProducersRunFirstInputsSumAndLoopsReadOneBlockLate) {
  const CliResult r = Render(R"({"block_size": 64, "frames": 256,
    "modules": [{"id": "b", "module": "host_probe", "pins": {"Level": 0}},
                {"id": "a", "module": "host_probe", "pins": {"Level": 0}},
                {"id": "c", "module": "host_probe", "pins": {"Level": 0}},
                {"id": "x", "module": "host_probe", "pins": {"Level": 1}},
                {"id": "y", "module": "host_probe", "pins": {"Level": 1}}],
    "connections": [["a:Out", "b:In"], ["a:Out", "c:In"], ["b:Out", "c:In"], ["x:Out", "y:In"], ["y:Out", "x:#0"]],
    "sources": [{"to": "a:In", "signal": "dc", "level": 0.1}, {"to": "c:In", "signal": "dc", "level": 0.01}],
    "record": {"chain.wav": ["b:Out", "c:Out"], "loop.wav": ["x:Out"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FLOAT_EQ(Channel("chain.wav", 0)[0], 0.1f);   // b after a, although placed first
  EXPECT_FLOAT_EQ(Channel("chain.wav", 1)[0], 0.21f);  // a + b + its own source
  // x = y one block earlier + 0.1, y = x + 0.1: x goes 0.1, 0.3, 0.5, 0.7 block by block.
  const std::vector<float> x = Channel("loop.wav");
  for (size_t block = 0; block < 4; ++block) {
    EXPECT_NEAR(x[block * 64], 0.1 + 0.2 * static_cast<double>(block), 1e-6) << "block " << block;
    EXPECT_EQ(x[block * 64], x[block * 64 + 63]);
  }
}

TEST_F(HostRender, AnInputFedByASourceStreamsFromTheStartWhetherOrNotItIsAlsoConnected) {
  // Host Probe announces nothing on Out, so the sources alone decide what the converters hear.
  const CliResult r =
      Render(R"({"block_size": 64, "frames": 128,
    "modules": [{"id": "q", "module": "host_probe"},
                {"id": "both", "module": ")" +
                 Volts2HzPath() + R"("},
                {"id": "source", "module": ")" +
                 Volts2HzPath() + R"("}],
    "connections": [["q:Out", "both:Volts"]],
    "sources": [{"to": "both:Volts", "signal": "sine"}, {"to": "source:Volts", "signal": "sine"}]})",
             {"--log", (dir_.Path() / "log.jsonl").string(), "--allow-folder", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Volts2Hz passes its input's status on to Hertz: the last one it announced at 0 is the input's.
  std::map<std::string, json> last;
  for (const json& line : Log("log.jsonl")) {
    if (line["request"] == "status" && line["frame"] == 0) last[line["module"]] = line["status"];
  }
  EXPECT_EQ(last["both"], 2);
  EXPECT_EQ(last["source"], 2);
}

TEST_F(HostRender, ControlConnectionsCarryTheAnnouncedValue) {
  const CliResult r = Render(R"({"block_size": 256, "frames": 1024,
    "modules": [{"id": "src", "module": "host_probe"}, {"id": "dst", "module": "host_probe", "pins": {"Level": 0}}],
    "connections": [["src:Ctl Out", "dst:Ctl In"]],
    "events": [{"frame": 500, "set": {"src:Level": 2}}],
    "record": {"out.wav": ["dst:Out"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = Channel("out.wav");
  EXPECT_FLOAT_EQ(out[499], 0.25f);  // Level's default 2.5 V announced at open
  EXPECT_FLOAT_EQ(out[500], 0.2f);
}

TEST_F(HostRender, RequestsAModuleShouldNotMakeAreAnsweredWithoutHarm) {
  const CliResult r = Render(R"({"block_size": 64, "frames": 128,
    "modules": [{"id": "bad", "module": "host_probe", "pins": {"Mode": "Misbehave"}}],
    "record": {"out.wav": ["bad:Out"]}})",
                             {"--log", (dir_.Path() / "log.jsonl").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // 1, 2: no buffer for pin 99 nor for a float pin; 4: the event posted at -100 ran at clock 0;
  // 8: the text pin's file resolved to an absolute path; 16: the module's folder was answered;
  // 32: paths too long for the module's buffer were refused (0, an empty text), not cut short.
  EXPECT_EQ(Channel("out.wav")[0], 63.0f);
  int errors = 0;
  for (const json& line : Log("log.jsonl")) errors += line.contains("error") ? 1 : 0;
  EXPECT_EQ(errors, 3);  // the status on pin 99 and on an input, and the late event at -100
}

TEST_F(HostRender, Generation1ModulesSplitTheirBlocksAtQueuedEvents) {
  const CliResult r = Render(R"({"block_size": 256, "frames": 512,
    "modules": [{"id": "g", "module": "gen1_gain", "pins": {"Gain": 2}}],
    "sources": [{"to": "g:In", "signal": "dc", "level": 0.5}],
    "events": [{"frame": 300, "set": {"g:Gain": 4}}],
    "record": {"out.wav": ["g:Out", "g:Clock"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = Channel("out.wav", 0);
  const std::vector<float> clock = Channel("out.wav", 1);
  EXPECT_FLOAT_EQ(out[299], 1.0f);
  EXPECT_FLOAT_EQ(out[300], 2.0f);
  EXPECT_EQ(clock[299], 256.0f);
  EXPECT_EQ(clock[300], 300.0f);
}

// A block split at events processes each of its samples exactly once: "Tally" counts the calls each
// sample of the block took part in.
TEST_F(HostRender, EverySampleOfASplitBlockIsProcessedOnce) {
  // The event at 511 leaves a last piece of one sample before the block border at 512, and the
  // pair at 100 must not cause a repeated piece. A sample processed twice would read 2 and a
  // skipped one 0.
  const CliResult r = Render(R"({"block_size": 256, "frames": 768,
    "modules": [{"id": "p", "module": "host_probe"}],
    "events": [{"frame": 300, "set": {"p:Count": 7}}, {"frame": 100, "set": {"p:Count": 5}},
               {"frame": 100, "set": {"p:Flag": false}}, {"frame": 511, "set": {"p:Count": 1}}],
    "record": {"tally.wav": ["p:Tally"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> tally = Channel("tally.wav");
  ASSERT_EQ(tally.size(), 768u);
  for (size_t frame = 0; frame < tally.size(); ++frame) ASSERT_EQ(tally[frame], 1.0f) << "frame " << frame;
}

// Two producers into one input, one streaming and one settling (at open, and again at 1000): the input
// is streaming throughout.
TEST_F(HostRender, AnInputStreamsWhileAnyOfItsConnectionsStreams) {
  const CliResult r =
      Render(R"({"block_size": 256, "frames": 2048,
    "modules": [{"id": "streaming", "module": ")" +
                 Volts2HzPath() + R"("},
                {"id": "settling", "module": ")" +
                 Volts2HzPath() + R"(", "pins": {"Volts": 0.4}},
                {"id": "p", "module": "host_probe"}],
    "connections": [["streaming:Hertz", "p:In"], ["settling:Hertz", "p:In"]],
    "sources": [{"to": "streaming:Volts", "signal": "saw", "hz": 2, "level": 0.1}],
    "events": [{"frame": 1000, "set": {"settling:Volts": 0.5}}],
    "record": {"status.wav": ["p:In Status"]}})",
             {"--log", (dir_.Path() / "log.jsonl").string(), "--allow-folder", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  int settled = 0;
  for (const json& line : Log("log.jsonl"))
    settled += line["module"] == "settling" && line["request"] == "status" && line["status"] == ST_CHANGED;
  ASSERT_EQ(settled, 2);  // at open and at 1000
  const std::vector<float> status = Channel("status.wav");
  ASSERT_EQ(status.size(), 2048u);
  for (size_t frame = 0; frame < status.size(); ++frame)
    ASSERT_EQ(status[frame], ST_RUN) << "frame " << frame;
}

// Sources go on across blocks: an impulse after the first block sets exactly its one sample, a ramp
// ends on its end value at the last frame, a WAV source longer than a block plays through.
TEST_F(HostRender, SourcesRunOnAcrossBlocks) {
  // Level is 0 in the three probes, so Out is exactly what the source sends. The WAV file has 1000
  // frames for a render of 1200, so frames 1000 to 1199 test that a finished source gives 0 and
  // does not start again.
  std::vector<float> wav(1000);
  for (size_t n = 0; n < wav.size(); ++n) wav[n] = static_cast<float>(n) / 1000.0f;
  // The file goes beside patch.json before the render, because the patch names it without a
  // folder.
  dir_.Write("in.wav", FloatWav(wav, 1));
  const CliResult r = Render(R"({"block_size": 256, "frames": 1200,
    "modules": [{"id": "i", "module": "host_probe", "pins": {"Level": 0}},
                {"id": "r", "module": "host_probe", "pins": {"Level": 0}},
                {"id": "w", "module": "host_probe", "pins": {"Level": 0}}],
    "sources": [{"to": "i:In", "signal": "impulse", "level": 0.5, "frame": 700},
                {"to": "r:In", "signal": "ramp", "start": -1, "end": 1},
                {"to": "w:In", "signal": "wav", "file": "in.wav"}],
    "record": {"out.wav": ["i:Out", "r:Out", "w:Out"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> impulse = Channel("out.wav", 0), ramp = Channel("out.wav", 1),
                           played = Channel("out.wav", 2);
  ASSERT_EQ(impulse.size(), 1200u);
  // Frame 700 lies in the third block, [512,768). A source that counted from the start of each
  // block would miss it, as no block is 700 long.
  for (size_t n = 0; n < impulse.size(); ++n) ASSERT_EQ(impulse[n], n == 700 ? 0.5f : 0.0f) << "frame " << n;
  EXPECT_EQ(ramp.front(), -1.0f);
  EXPECT_EQ(ramp.back(), 1.0f);
  // The ramp rises by 2 / 1199 a frame, about 0.0017, far more than float rounding, so it must
  // rise at each step, block borders included.
  for (size_t n = 1; n < ramp.size(); ++n) ASSERT_GT(ramp[n], ramp[n - 1]) << "frame " << n;
  for (size_t n = 0; n < played.size(); ++n)
    ASSERT_EQ(played[n], n < wav.size() ? wav[n] : 0.0f) << "frame " << n;
}

// The written WAV file's header, byte by byte, for more channels than one and a last block cut short.
TEST_F(HostRender, TheWrittenWavHeaderCountsFramesAndBytes) {
  // 1001 frames are three full blocks of 256 and one of 233. Three channels of 4-byte samples make
  // 1001 x 3 x 4 = 12012 bytes of data; a host that wrote whole blocks would give 1024 frames.
  const CliResult r = Render(R"({"block_size": 256, "frames": 1001,
    "modules": [{"id": "p", "module": "host_probe"}], "record": {"out.wav": ["p:Out", "p:In", "p:Tally"]}})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(FloatWavHeaderAgrees(dir_.Path() / "out.wav", 1001, 3));
}

// The block size's limits hold alike in the patch and on the command line: 1 and 65536 render (0 and
// 65537 are refused, in the bad-patch table).
TEST_F(HostRender, BlockSizesOneAnd65536Render) {
  // 65537 frames are one more than the largest block, so that size needs a second call of a single
  // frame, and block size 1 needs 65537 calls. A Tally of 1 at each frame shows that none is lost
  // or repeated in either case.
  for (const bool option : {false, true}) {
    for (const int block : {1, 65536}) {
      SCOPED_TRACE(testing::Message()
                   << "block size " << block << (option ? " as an option" : " in the patch"));
      const std::string size = std::to_string(block);
      // The size is given either as the patch field or as --block, not both, so each way is tested
      // without help from the other.
      const CliResult r = Render(
          R"({"frames": 65537, )" + (option ? std::string() : R"("block_size": )" + size + ", ") +
              R"("modules": [{"id": "p", "module": "host_probe"}], "record": {"out.wav": ["p:Tally"]}})",
          option ? std::vector<std::string>{"--block", size} : std::vector<std::string>{});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<float> tally = Channel("out.wav");
      ASSERT_EQ(tally.size(), 65537u);
      EXPECT_EQ(std::count(tally.begin(), tally.end(), 1.0f), 65537);
    }
  }
}

// A generation-1 object that refuses an event handed to its queue (here the host's first statuses at
// clock 0, which this object takes for past) is reported in the log, not passed over; a conforming
// object takes every one.
TEST_F(HostRender, EventsAGeneration1ObjectRefusesAreLogged) {
  const CliResult r = Render(R"({"block_size": 256, "frames": 512,
    "modules": [{"id": "refuser", "module": "gen1_refuser"}, {"id": "gain", "module": "gen1_gain"}],
    "events": [{"frame": 300, "set": {"refuser:Gain": 5, "gain:Gain": 5}}]})",
                             {"--log", (dir_.Path() / "log.jsonl").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> refused;
  for (const json& line : Log("log.jsonl")) {
    if (line["request"] == "refused") refused.push_back(line);
  }
  ASSERT_EQ(refused.size(), 2u);  // the statuses of "In" and "Gain"; the one at 300 is taken
  for (size_t k = 0; k < refused.size(); ++k) {
    json expected =
        json::parse(R"({"frame": 0, "module": "refuser", "request": "refused", "type": 0, "time": 0,
        "pin": "In", "error": "the object's queue did not take the event"})");
    expected["pin"] = k == 0 ? "In" : "Gain";
    EXPECT_EQ(refused[k], expected);
  }
}

// The module names differ in case, yet both must lead to the same Library object. Comparing
// addresses shows this; equal content would not.
TEST(HostEngine, InstancesOfOneModuleShareOneLoadedLibrary) {
  const host::Patch patch = host::ParsePatch(R"({"frames": 64, "modules": [
      {"id": "a", "module": "wnx_volts2hz"}, {"id": "b", "module": "WNX_VOLTS2HZ"}]})",
                                             "shared.json");
  host::Engine engine(patch, host::EngineSettings{44100.0, 64, 64, ModulesFolder(), nullptr});
  engine.Build();
  ASSERT_EQ(engine.Instances().size(), 2u);
  EXPECT_EQ(&engine.Instances()[0]->Library(), &engine.Instances()[1]->Library());
}

TEST(HostEngine, AChainPassingOnEveryStatusKeepsItsEventsInStorageLinearInItsLength) {
  // Each converter passes on every status it receives, all at clock 0: the last of 300 announces 301
  // statuses, and the chain delivers about 45 000 in its first block, while only a few per module wait
  // at once.
  constexpr int kLength = 300;
  nlohmann::json modules = nlohmann::json::array();
  nlohmann::json connections = nlohmann::json::array();
  for (int i = 0; i < kLength; ++i) {
    modules.push_back({{"id", "c" + std::to_string(i)}, {"module", "wnx_volts2hz"}});
    if (i > 0)
      connections.push_back({"c" + std::to_string(i - 1) + ":Hertz", "c" + std::to_string(i) + ":Volts"});
  }
  const host::Patch patch = host::ParsePatch(
      nlohmann::json{{"frames", 64}, {"modules", modules}, {"connections", connections}}.dump(),
      "chain.json");
  std::ostringstream log_text;
  host::RequestLog log(log_text);
  host::Engine engine(patch, host::EngineSettings{44100.0, 64, 64, ModulesFolder(), &log});
  engine.Build();
  engine.RunBlock(64);
  log.Flush();  // the last line, held back for its repeats
  // Identical lines in a row are written once with their "repeat" count.
  std::istringstream lines(log_text.str());
  const std::string last = "c" + std::to_string(kLength - 1);
  size_t announced = 0;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry.value("module", "") == last && entry.value("request", "") == "status")
      announced += entry.value("repeat", size_t{1});
  }
  EXPECT_EQ(announced, static_cast<size_t>(kLength + 1)) << "every status reaches the next module";
  EXPECT_LE(engine.EventNodes(), static_cast<size_t>(4 * kLength));
}

TEST(HostEventQueue, DeliversByTimeAndInPostingOrderAtOneTimeAcrossReuse) {
  // Far more events than the pool's first chunk, taken out while others are still posted: the nodes
  // delivered are taken again, and the order stays by time, then by posting.
  host::EventPool pool;
  host::EventQueue queue(pool);
  int32_t posted = 0;
  std::vector<std::pair<int32_t, int32_t>> taken;  // (time, posting number)
  for (int round = 0; round < 50; ++round) {
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t time = round + (k == 1 ? 2 : 0);
      queue.Push(host::PendingEvent{
          time, ModuleEvent{time, EV_PIN_STATUS, posted++, 0, nullptr, nullptr}, false, {}});
    }
    EXPECT_EQ(queue.FirstAfter(round, -1), round == 0 ? 2 : round + 1);  // the last round's later one
    while (!queue.Empty() && queue.Front().time <= round) {
      const host::PendingEvent event = queue.Pop();
      taken.emplace_back(event.time, event.event.intValue);
    }
  }
  while (!queue.Empty()) {
    const host::PendingEvent event = queue.Pop();
    taken.emplace_back(event.time, event.event.intValue);
  }
  ASSERT_EQ(taken.size(), 150u);
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end())) << "by time, then in posting order";
  EXPECT_LE(pool.Nodes(), 5u) << "no more nodes than ever waited at once";
}

TEST(HostEventQueue, QueuesOfOnePoolTakeTheNodesOthersGaveBack) {
  // Events posted in any order, to one queue and then another: each delivers by time, then by posting,
  // and the second takes the nodes the first gave back.
  host::EventPool pool;
  host::EventQueue a(pool);
  host::EventQueue b(pool);
  int32_t posted = 0;
  auto push = [&posted](host::EventQueue& queue, int32_t time) {
    queue.Push(
        host::PendingEvent{time, ModuleEvent{time, EV_PIN_STATUS, posted++, 0, nullptr, nullptr}, false, {}});
  };
  auto drain = [](host::EventQueue& queue) {
    std::vector<std::pair<int32_t, int32_t>> taken;
    while (!queue.Empty()) {
      const host::PendingEvent event = queue.Pop();
      taken.emplace_back(event.time, event.event.intValue);
    }
    return taken;
  };
  for (const int32_t time : {5, 3, 9, 3, 1, 9, 0, 5}) push(a, time);
  EXPECT_EQ(a.FirstAfter(3, -1), 5);
  EXPECT_EQ(a.FirstAfter(9, -1), -1);
  EXPECT_EQ(drain(a), (std::vector<std::pair<int32_t, int32_t>>{
                          {0, 6}, {1, 4}, {3, 1}, {3, 3}, {5, 0}, {5, 7}, {9, 2}, {9, 5}}));
  for (int32_t i = 0; i < 8; ++i) push(b, 100 - i);
  EXPECT_EQ(drain(b).front(), (std::pair<int32_t, int32_t>{93, 15}));
  EXPECT_EQ(pool.Nodes(), 8u);
}

TEST(HostEventQueue, ReservedRoomTakesEveryEventWithoutANewNode) {
  // A queue given room for 200 events (as the LV2 bridge gives its module before running) makes no node
  // while at most that many wait, even after the pool's first chunk was partly used; and they come out
  // by time, then by posting.
  host::EventPool pool;
  host::EventQueue queue(pool);
  auto push = [&queue](int32_t time, int32_t n) {
    queue.Push(host::PendingEvent{time, ModuleEvent{time, EV_PIN_STATUS, n, 0, nullptr, nullptr}, false, {}});
  };
  push(7, -1);  // the pool's first chunk, partly used
  queue.Reserve(200);
  const size_t made = pool.Nodes();
  EXPECT_GE(made, 200u);
  for (int32_t n = 0; n < 199; ++n) push(n % 13, n);
  EXPECT_EQ(pool.Nodes(), made) << "a reserved node is taken before a new one is made";
  int32_t last_time = -1;
  int32_t count = 0;
  while (!queue.Empty()) {
    const host::PendingEvent event = queue.Pop();
    EXPECT_GE(event.time, last_time);
    last_time = event.time;
    ++count;
  }
  EXPECT_EQ(count, 200);
  queue.Reserve(150);  // enough is free already
  EXPECT_EQ(pool.Nodes(), made);
}

struct BadPatch {
  const char* name;
  std::string patch;
  std::vector<std::string> args;
  std::vector<std::string> message;  // every piece must be in the error text
};

class HostBadPatch : public HostRender, public ::testing::WithParamInterface<BadPatch> {};

TEST_P(HostBadPatch, FailsWithAClearMessageAndWritesNothing) {
  dir_.Write("short.wav", "RIFF");
  // A chunk whose size brings the walk back to where it was, were the offset 32 bits wide.
  dir_.Write("wrap.wav", std::string("RIFF\x40\0\0\0WAVEjunk\xf8\xff\xff\xff", 20) + std::string(32, '\0'));
  const CliResult r = Render(GetParam().patch, GetParam().args);
  EXPECT_EQ(r.status, 2);
  for (const std::string& piece : GetParam().message)
    EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
  // The files the test itself put there are the complete list, so a refused render may leave no
  // output, not even a partial one.
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"patch.json", "short.wav", "wrap.wav"}));
}

// p takes the pins under test, q is there for connections, and p:Out is recorded, so a case that
// wrongly succeeds leaves out.wav and fails on the folder's contents too. rest is joined on after
// the record field and must start with a comma when it is not empty.
std::string Probe(const std::string& pins, const std::string& rest = "") {
  return R"({"frames": 256, "modules": [{"id": "p", "module": "host_probe", "pins": )" + pins +
         R"(}, {"id": "q", "module": "host_probe"}], "record": {"out.wav": ["p:Out"]})" + rest + "}";
}

// Limits are tried just outside, in the patch, as an option or both: 65537 for a block size,
// 4000001 for a rate, 2147483648 for frames. RecordBeyondWavSize takes 1073741824 frames, allowed
// as a length, but at 4 bytes each they are 2^32 bytes, one more than a WAV file's 32-bit sizes
// can hold. Several rows expect the place in the patch in the message, such as modules[1].id,
// while the rows for a bad option expect the option's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostBadPatch,
    ::testing::Values(
        BadPatch{"UnknownModule",
                 R"({"frames": 64, "modules": [{"id": "m", "module": "Nope"}]})",
                 {},
                 {"patch.json", "unknown module \"Nope\"", "host_probe"}},
        BadPatch{"UnknownPin",
                 Probe(R"({"Lvl": 1})"),
                 {},
                 {"patch.json", "module \"p\" (Host Probe) has no pin \"Lvl\"", "\"Level\", \"Mode\""}},
        BadPatch{"UnknownPinIndex",
                 Probe("{}", R"(, "connections": [["q:Out", "p:#40"]])"),
                 {},
                 {"has no pin #40"}},
        BadPatch{"HugePinIndex",
                 Probe("{}", R"(, "connections": [["q:Out", "p:#99999999999999999999999"]])"),
                 {},
                 {"patch.json: connections[0]", "has no pin #99999999999999999999999", "#0 to #11"}},
        BadPatch{"IntegerBeyond32Bits",
                 Probe(R"({"Count": 18446744073709551615})"),
                 {},
                 {"p:Count", "does not fit in 32 bits"}},
        BadPatch{"FloatBeyondFloatRange", Probe(R"({"Level": 1e300})"), {}, {"p:Level", "32-bit float"}},
        BadPatch{"FramesBeyond64Bits",
                 R"({"frames": 18446744073709551615, "modules": []})",
                 {},
                 {"frames", "too large"}},
        BadPatch{"NumberOverflow",
                 "{\"frames\": 64,\n  \"sample_rate\": 1e400, \"modules\": []}",
                 {},
                 {"patch.json:2:18: bad JSON", "1e400"}},
        BadPatch{
            "DeepNesting",  // named without a dump of the value, which would overflow the stack
            R"({"frames": 64, "modules": [)" + std::string(1000000, '[') + std::string(1000000, ']') + "]}",
            {},
            {"patch.json: modules[0][0][0][0][0][0][0]...: nested deeper than 64 levels"}},
        // Values nested deep inside a pin value or a set value are refused as the patch is read: copying
        // them would recurse as deep.
        BadPatch{"DeepPinValue",
                 Probe(R"({"Level": )" + std::string(100000, '[') + std::string(100000, ']') + "}"),
                 {},
                 {"patch.json: modules[0].pins.Level[0][0][0][0]...: nested deeper than 64 levels"}},
        BadPatch{"DeepSetValue",
                 Probe(
                     "{}", R"(, "events": [{"frame": 1, "set": {"p:Level": )" +
                               [] {
                                 // Builds 100000 objects, one inside the other, around the number
                                 // 1. The lambda is called on the spot because a loop cannot stand
                                 // inside the table's initializer.
                                 std::string nested;
                                 for (int i = 0; i < 100000; ++i) nested += R"({"a": )";
                                 // The closing braces must match the count of the loop above, or
                                 // the text would be bad JSON and fail with another message.
                                 return nested + "1" + std::string(100000, '}');
                               }() +
                               "}}]"),
                 {},
                 {"patch.json: events[0].set[\"p:Level\"].a.a.a.a...: nested deeper than 64 levels"}},
        BadPatch{
            "NumberForText", Probe(R"({"Name": 3})"), {}, {"pin \"p:Name\"", "a text pin takes a string"}},
        BadPatch{"TextForFloat", Probe(R"({"Level": "loud"})"), {}, {"pin \"p:Level\"", "takes a number"}},
        BadPatch{"UnknownEnumItem", Probe(R"({"Mode": 7})"), {}, {"p:Mode", "none of the items", "Clock=1"}},
        BadPatch{"NumberForBool", Probe(R"({"Flag": 2})"), {}, {"p:Flag", "true, false, 0 or 1"}},
        BadPatch{"BadJson", "{\"frames\": 64,\n  \"modules\": [,]}", {}, {"patch.json:2:15: bad JSON"}},
        BadPatch{"UnreadableWav",
                 Probe("{}", R"(, "sources": [{"to": "p:In", "signal": "wav", "file": "short.wav"}])"),
                 {},
                 {"sources[0]", "short.wav"}},
        BadPatch{"WavChunkPastItsEnd",
                 Probe("{}", R"(, "sources": [{"to": "p:In", "signal": "wav", "file": "wrap.wav"}])"),
                 {},
                 {"sources[0]", "wrap.wav"}},
        BadPatch{"WavChannelBeyondAnyFile",
                 Probe("{}", R"(, "sources": [{"to": "p:In", "signal": "wav", "file": "short.wav",
                                             "channel": 2147483648}])"),
                 {},
                 {"sources[0].channel", "0 to 65535"}},
        BadPatch{"RecordBeyondWavSize",
                 Probe("{}"),
                 {"--frames", "1073741824"},
                 {"record[\"out.wav\"]", "do not fit in a WAV file"}},
        BadPatch{"MissingWav",
                 Probe("{}", R"(, "sources": [{"to": "p:In", "signal": "wav", "file": "gone.wav"}])"),
                 {},
                 {"sources[0]", "gone.wav"}},
        BadPatch{"ZeroFrames", R"({"frames": 0, "modules": []})", {}, {"frames", "must be above 0"}},
        BadPatch{"NegativeFramesOption", Probe("{}"), {"--frames", "-5"}, {"--frames must be above 0"}},
        BadPatch{"NoFrames", R"({"modules": []})", {}, {"no \"frames\""}},
        // The limits of a render are the same whether the patch or an option gives the value.
        BadPatch{"BlockSizeField",
                 R"({"frames": 64, "block_size": 65537, "modules": []})",
                 {},
                 {"patch.json: block_size: must be 1 to 65536, not 65537"}},
        BadPatch{"BlockSizeOption", Probe("{}"), {"--block", "0"}, {"--block must be 1 to 65536, not 0"}},
        BadPatch{"BlockSizeFieldZero",
                 R"({"frames": 64, "block_size": 0, "modules": []})",
                 {},
                 {"patch.json: block_size: must be 1 to 65536, not 0"}},
        BadPatch{"BlockSizeOptionPastTheTop",
                 Probe("{}"),
                 {"--block", "65537"},
                 {"--block must be 1 to 65536, not 65537"}},
        BadPatch{"DuplicateModuleId",
                 R"({"frames": 64, "modules": [{"id": "p", "module": "host_probe"},
                     {"id": "p", "module": "host_probe"}]})",
                 {},
                 {"patch.json: modules[1].id: \"p\" is used twice"}},
        BadPatch{"FractionalRateField",
                 R"({"frames": 64, "sample_rate": 44100.5, "modules": []})",
                 {},
                 {"patch.json: sample_rate: must be a whole number of hertz from 1 to 4000000, not 44100.5"}},
        BadPatch{"RateOption",
                 Probe("{}"),
                 {"--rate", "4000001"},
                 {"--rate must be a whole number of hertz from 1 to 4000000, not 4000001"}},
        BadPatch{"FramesField",
                 R"({"frames": 2147483648, "modules": []})",
                 {},
                 {"patch.json: frames: must be at most 2147483647, not 2147483648"}},
        BadPatch{"FramesOption",
                 Probe("{}"),
                 {"--frames", "2147483648"},
                 {"--frames must be at most 2147483647, not 2147483648"}},
        BadPatch{"IncompatibleConnection",
                 Probe("{}", R"(, "connections": [["q:Out", "p:Ctl In"]])"),
                 {},
                 {"connections[0]", "\"q:Out\" (fsample)", "\"p:Ctl In\" (float)", "incompatible types"}},
        BadPatch{"ConnectionFromAnInput",
                 Probe("{}", R"(, "connections": [["q:In", "p:In"]])"),
                 {},
                 {"connections[0]", "an output is needed"}},
        BadPatch{"SourceOnControlPin",
                 Probe("{}", R"(, "sources": [{"to": "p:Ctl In", "signal": "dc"}])"),
                 {},
                 {"sources[0]", "sources feed audio inputs"}},
        BadPatch{"ValueOnConnectedInput",
                 Probe(R"({"In": 0.5})", R"(, "connections": [["q:Out", "p:In"]])"),
                 {},
                 {"pin \"p:In\" is fed by a connection"}},
        BadPatch{"UnknownRecordedPin",
                 R"({"frames": 64, "modules": [{"id": "q", "module": "host_probe"}],
                     "record": {"a.wav": ["q:Out"], "b.wav": ["q:Nope"]}})",
                 {},
                 {"record[\"b.wav\"]", "has no pin \"Nope\""}},
        BadPatch{"OneFileRecordedTwice",
                 R"({"frames": 64, "modules": [{"id": "q", "module": "host_probe"}],
                     "record": {"out.wav": ["q:Out"], "./out.wav": ["q:In"]}})",
                 {},
                 {"record[\"./out.wav\"]: writes the file", "out.wav that record[\"out.wav\"] writes too"}},
        BadPatch{
            "RecordNamingAFolder",
            R"({"frames": 64, "modules": [{"id": "q", "module": "host_probe"}], "record": {".": ["q:Out"]}})",
            {},
            {"patch.json: record[\".\"]: names a folder, not a file"}},
        BadPatch{"RecordOfTooManyChannels",
                 R"({"frames": 64, "modules": [{"id": "q", "module": "host_probe"}], "record": {"o.wav": [)" +
                     [] {
                       // The list starts with one pin, so 1024 more make 1025 channels, one above
                       // the limit.
                       std::string pins = "\"q:Out\"";
                       for (int i = 0; i < 1024; ++i) pins += ", \"q:Out\"";
                       return pins;
                     }() +
                     "]}}",
                 {},
                 {"record[\"o.wav\"]: 64 frames of 1025 channel(s)", "at most 1024 channels"}},
        // Source parameters are held to what a 32-bit float holds, as pin values are.
        BadPatch{"SourceLevelBeyondFloat",
                 Probe("{}", R"(, "sources": [{"to": "p:In", "signal": "sine", "level": 1e300}])"),
                 {},
                 {"patch.json: sources[0].level: 1e+300 does not fit in a 32-bit float"}},
        BadPatch{
            "RampBeyondFloat",
            Probe("{}", R"(, "sources": [{"to": "p:In", "signal": "ramp", "start": 1e308, "end": -1e308}])"),
            {},
            {"sources[0].start: 1e+308 does not fit in a 32-bit float"}},
        BadPatch{"SourceRateBeyondFloat",
                 Probe("{}", R"(, "sources": [{"to": "p:In", "signal": "square", "hz": -1e39}])"),
                 {},
                 {"sources[0].hz: -1e+39 does not fit in a 32-bit float"}},
        BadPatch{"MisspeltField",
                 R"({"frames": 64, "modules": [], "conections": []})",
                 {},
                 {"unknown field \"conections\""}}),
    [](const ::testing::TestParamInfo<BadPatch>& info) { return std::string(info.param.name); });

// The strict host (the default) against modules that lean on the lenient one.
TEST_F(HostRender, AProcessRoutineChangedWithoutRequest22FailsTheRunNamingTheModule) {
  // The same patch runs twice. By default the run fails, and the error must name the module's id
  // and the request it left out; with --lenient it succeeds, so the failure comes from the strict
  // check and not from the patch.
  const std::string patch = R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "swapper", "module": "faulty_swap"}], "record": {"out.wav": ["swapper:Out"]}})";
  const CliResult strict = Render(patch);
  EXPECT_NE(strict.status, 0);
  EXPECT_NE(strict.err.find("\"swapper\""), std::string::npos) << strict.err;
  EXPECT_NE(strict.err.find("request 22"), std::string::npos) << strict.err;
  EXPECT_EQ(Render(patch, {"--lenient"}).status, 0);
}

TEST_F(HostRender, ControlsAreWrittenAfterOpenSoAModuleReadingThemOnlyThereSeesNone) {
  const std::string patch = R"({"frames": 128, "block_size": 64,
    "modules": [{"id": "m", "module": "faulty_open_only", "pins": {"Gain": 2}}],
    "sources": [{"to": "m:In", "signal": "dc", "level": 0.5}], "record": {"out.wav": ["m:Out"]}})";
  ASSERT_EQ(Render(patch).status, 0);
  EXPECT_EQ(Channel("out.wav")[100], 0.0f);
  ASSERT_EQ(Render(patch, {"--lenient"}).status, 0);
  EXPECT_EQ(Channel("out.wav")[100], 1.0f);  // 5 V times 2
  // A module that takes its controls from their status events is right under both.
  const std::string sound = R"({"frames": 128, "block_size": 64,
    "modules": [{"id": "m", "module": "faulty_none", "pins": {"Gain": 2}}],
    "sources": [{"to": "m:In", "signal": "dc", "level": 0.5}], "record": {"out.wav": ["m:Out"]}})";
  ASSERT_EQ(Render(sound).status, 0);
  EXPECT_EQ(Channel("out.wav")[100], 1.0f);
}

TEST_F(HostRender, LateEventsAreReportedInTheLogAndFailTheRunUnderStrictEvents) {
  const std::string patch = R"({"frames": 256, "block_size": 64,
    "modules": [{"id": "m", "module": "faulty_late"}], "record": {"out.wav": ["m:Out"]}})";
  ASSERT_EQ(Render(patch, {"--log", (dir_.Path() / "log.jsonl").string()}).status, 0);
  int late = 0;
  for (const json& line : Log("log.jsonl")) {
    // rfind from position 0 can only match at the start, so this tests that the error begins with
    // "late". contains comes first, because a line without an error has no such key to read.
    late += line.contains("error") && line["error"].get<std::string>().rfind("late", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(late, 3);  // at the clocks 64, 128 and 192
  // The late events that were only logged above now end the run, and the message has to name the
  // module.
  const CliResult strict = Render(patch, {"--strict-events"});
  EXPECT_NE(strict.status, 0);
  EXPECT_NE(strict.err.find("\"m\""), std::string::npos) << strict.err;
}

}  // namespace
}  // namespace vk::test
