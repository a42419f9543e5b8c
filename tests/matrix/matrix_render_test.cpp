// The mixers rendered by `voltkit render` (the Windows host under Wine in the Windows build): routings
// set in the patch and changed by patch events, as recorded audio and as the request log shows them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

// Channels are indexed by position in the "record" list, then by frame; the log keeps the order of
// the lines in log.jsonl.
struct Rendered {
  std::vector<std::vector<float>> channels;
  std::vector<nlohmann::json> log;
};

// Writes the patch to a scratch folder, runs the command line on it and reads back the audio and
// the log. The caller states how many channels to read, which has to match the patch's "record"
// list. A non-zero exit is noted with its error text but does not stop the reading.
Rendered Render(const std::string& patch, int channels) {
  ScratchDir dir;
  const auto file = dir.Write("patch.json", patch);
  const auto log = dir.Path() / "log.jsonl";
  const CliResult r = RunVoltkit({"render", file.string(), "--out", dir.Path().string(), "--log",
                                  log.string(), "--modules", ModulesFolder()});
  EXPECT_EQ(r.status, 0) << r.err;
  Rendered out;
  for (int c = 0; c < channels; ++c) out.channels.push_back(ReadChannel(dir.Path() / "out.wav", c));
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) out.log.push_back(nlohmann::json::parse(line));
  return out;
}

// Only sleep entries are asked for "frame": on a const json object, operator[] needs the key to be
// there, so the request has to be tested first.
std::vector<int> SleepFrames(const Rendered& r) {
  std::vector<int> frames;
  for (const auto& entry : r.log)
    if (entry["request"] == "sleep") frames.push_back(entry["frame"].get<int>());
  return frames;
}

// The expected sleeps are the first multiples of the 256-frame block at or after each change: 0
// for the opening, 1024 for the event at 1000, 2048 for 2000 and 3072 for 3000.
TEST(MatrixRender, TextsFromThePatchAndItsEvents) {
  const Rendered r = Render(R"json({
    "sample_rate": 44100, "block_size": 256, "frames": 4096,
    "modules": [{"id": "mix", "module": "TQ_Matrix16X16",
                 "pins": {"Matrix Array In": "(2,2,2)(0,0,50)(1,1,100)", "Source 1": 0.4, "Source 2": 0.2}}],
    "events": [{"frame": 1000, "set": {"mix:Matrix Array In": "(2,2,2)(0,0,50)(0,0,50)"}},
               {"frame": 2000, "set": {"mix:Matrix Array In": ""}},
               {"frame": 3000, "set": {"mix:Matrix Array In": "(2,2,0)"}}],
    "record": {"out.wav": ["mix:Target 1", "mix:Target 2"]}})json",
                            2);
  // Stops here if the file is short, as the loops below index up to frame 4095 without a check.
  ASSERT_EQ(r.channels[0].size(), 4096u);
  struct Expect {
    int from, to;
    float target1, target2;
  };
  // Gains are percentages. At first 0.4 x 50% and 0.2 x 100% both give 0.2. From 1000 the same
  // connection is listed twice and adds up, 0.2 + 0.2 = 0.4, while target 2 has lost its only one.
  // The empty text at 2000 leaves that routing in force. The text at 3000 announces no items, is
  // rejected, and silences both.
  for (const Expect& e : {Expect{0, 1000, 0.2f, 0.2f}, Expect{1000, 2000, 0.4f, 0.0f},
                          Expect{2000, 3000, 0.4f, 0.0f}, Expect{3000, 4096, 0.0f, 0.0f}}) {
    for (int f = e.from; f < e.to; ++f) {
      ASSERT_FLOAT_EQ(r.channels[0][static_cast<size_t>(f)], e.target1) << f;
      ASSERT_FLOAT_EQ(r.channels[1][static_cast<size_t>(f)], e.target2) << f;
    }
  }
  // Constant sources: after open and after each event, one block size of whole calls, then sleep.
  EXPECT_EQ(SleepFrames(r), (std::vector<int>{0, 1024, 2048, 3072}));
  // The rejected text takes back both targets at its frame.
  int taken_back = 0;
  for (const auto& entry : r.log) {
    if (entry["request"] == "status" && entry["frame"] == 3000) {
      EXPECT_EQ(entry["status"], ST_CHANGED);
      EXPECT_EQ(entry["time"], 3000);
      ++taken_back;
    }
  }
  EXPECT_EQ(taken_back, 2);
}

// The header in the first pin announces two items but only one follows it there; the second comes
// from the other pin. Indices count from 0, so (1,0) is Source 2 to Target 1 and (1,7) is Source 2
// to Target 8.
TEST(MatrixRender, EightByEightJoinsItsTwoPinsAndStreams) {
  const Rendered r = Render(R"json({
    "sample_rate": 44100, "block_size": 128, "frames": 2048,
    "modules": [{"id": "mix", "module": "TQ_Matrix8X8",
                 "pins": {"Matrix Array In": "(8,8,2)(1,0,100)", "Matrix Array In 2": "(1,7,-100)"}}],
    "sources": [{"to": "mix:Source 2", "signal": "sine", "hz": 441, "level": 0.5}],
    "record": {"out.wav": ["mix:Target 1", "mix:Target 8", "mix:Source 2"]}})json",
                            3);
  ASSERT_EQ(r.channels[0].size(), 2048u);
  for (size_t f = 0; f < 2048; ++f) {
    // Source 2 is recorded as the third channel, and gains of 1 and -1 add no rounding, so the
    // comparison can be exact.
    ASSERT_EQ(r.channels[0][f], r.channels[2][f]) << f;
    ASSERT_EQ(r.channels[1][f], -r.channels[2][f]) << f;
  }
  EXPECT_TRUE(SleepFrames(r).empty()) << "a streaming source keeps the mixer running";
  bool streaming_announced = false;
  for (const auto& entry : r.log) {
    if (entry["request"] == "status" && entry["pin"] == "Target 8" && entry["status"] == ST_RUN)
      streaming_announced = true;
  }
  EXPECT_TRUE(streaming_announced);
}

}  // namespace
}  // namespace vk::test
