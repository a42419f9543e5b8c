// The filters rendered through voltkit: an output whose inputs still move it is never left asleep on a
// stale block. (Held blocks repeat in the render, so a module that sleeps too early shows as the same
// block over and over.)
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/filters/filter_rig.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

struct Render {
  std::vector<float> out;
  int sleeps = 0;
};

Render RenderPatch(const std::string& patch) {
  ScratchDir dir;
  const auto file = dir.Write("patch.json", patch);
  const CliResult r = RunVoltkit({"render", file.string(), "--out", dir.Path().string(), "--modules",
                                  ModulesFolder(), "--log", (dir.Path() / "log.jsonl").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Render render;
  render.out = ReadChannel(dir.Path() / "out.wav");
  std::ifstream log(dir.Path() / "log.jsonl");
  for (std::string line; std::getline(log, line);) {
    if (nlohmann::json::parse(line)["request"] == "sleep") ++render.sleeps;
  }
  return render;
}

// The first block from `from` on that repeats the block before it while not silent; -1 when none.
int RepeatedBlock(const std::vector<float>& out, size_t from, size_t block = 1024) {
  for (size_t b = from / block + 1; (b + 1) * block <= out.size(); ++b) {
    const auto start = out.begin() + static_cast<std::ptrdiff_t>(b * block);
    bool silent = true, same = true;
    for (size_t i = 0; i < block; ++i) {
      silent = silent && start[static_cast<std::ptrdiff_t>(i)] == 0.0f;
      same = same && start[static_cast<std::ptrdiff_t>(i)] == start[static_cast<std::ptrdiff_t>(i - block)];
    }
    if (same && !silent) return static_cast<int>(b);
  }
  return -1;
}

TEST(FiltersRender, ACellWhoseModulatorStopsRingsDownToSilenceBeforeItSleeps) {
  // The modulator holds at 5 V, then at 0 from frame 8192 while the carrier streams: the envelope falls
  // with the fastest decay and the output fades; the cell sleeps once it is silent.
  const Render r = RenderPatch(R"({"sample_rate":44100,"block_size":1024,"frames":44100,
    "modules":[{"id":"dbv","module":"YOX DBV","pins":{"Modulator":0.5,"Decay":0}}],
    "sources":[{"to":"dbv:Carrier","signal":"saw","hz":110,"level":0.5}],
    "events":[{"frame":8192,"set":{"dbv:Modulator":0}}],
    "record":{"out.wav":["dbv:Output"]}})");
  ASSERT_EQ(r.out.size(), 44100u);
  EXPECT_EQ(RepeatedBlock(r.out, 8192), -1);
  EXPECT_GT(Peak(r.out, 8192, 9216), 1e-4);
  for (size_t i = r.out.size() - 1024; i < r.out.size(); ++i) ASSERT_EQ(r.out[i], 0.0f) << i;
  EXPECT_EQ(r.sleeps, 1);
}

TEST(FiltersRender, AVocoderOnAStillCarrierFollowsItsStreamingModulator) {
  // A carrier holding at 5 V passes the bands' response to it, which the streaming modulator keeps
  // shaping: the vocoder must stay awake.
  const Render r = RenderPatch(R"({"sample_rate":44100,"block_size":1024,"frames":22050,
    "modules":[{"id":"voc","module":"YOX Voccoder","pins":{"Carrier":0.5}}],
    "sources":[{"to":"voc:Modulator","signal":"noise","level":0.3}],
    "record":{"out.wav":["voc:Output"]}})");
  ASSERT_EQ(r.out.size(), 22050u);
  EXPECT_EQ(RepeatedBlock(r.out, 0), -1);
  EXPECT_EQ(r.sleeps, 0);
}

TEST(FiltersRender, AnAllPassWhoseSignalStopsRingsDownToSilenceBeforeItSleeps) {
  // The input holds at 3 V (the filter winds down after a block, as for any still input), then at 0
  // from frame 4096; at 1 V and 1 V the filter rings on (a pole at 0.97) before it falls silent.
  const Render r = RenderPatch(R"({"sample_rate":44100,"block_size":1024,"frames":44100,
    "modules":[{"id":"ap","module":"YOX AllPass","pins":{"Pitch":0.1,"Resonance":0.1,"Signal":0.3}}],
    "events":[{"frame":4096,"set":{"ap:Signal":0}}],
    "record":{"out.wav":["ap:Output"]}})");
  ASSERT_EQ(r.out.size(), 44100u);
  EXPECT_EQ(RepeatedBlock(r.out, 4096), -1);
  EXPECT_GT(Peak(r.out, 4096, 5120), 1e-3);
  for (size_t i = r.out.size() - 1024; i < r.out.size(); ++i) ASSERT_EQ(r.out[i], 0.0f) << i;
}

// An enum string is an item name, even one that looks like a number: "Bands" "32" is the item of value
// 31, the same render as the number 31; "31" names no item and is refused with the list.
TEST(FiltersRender, BandCountsAreNamedAsThePageWritesThem) {
  const auto patch = [](const std::string& bands) {
    return R"({"frames": 4096, "modules": [{"id": "voc", "module": "YOX Voccoder", "pins": {"Bands": )" +
           bands +
           R"(}}], "sources": [{"to": "voc:Carrier", "signal": "saw", "hz": 110, "level": 0.5},
             {"to": "voc:Modulator", "signal": "noise", "level": 0.3}], "record": {"out.wav": ["voc:Output"]}})";
  };
  const Render named = RenderPatch(patch("\"32\""));
  EXPECT_EQ(named.out, RenderPatch(patch("31")).out);
  EXPECT_EQ(named.out, RenderPatch(patch("\" 32 \"")).out);
  EXPECT_NE(named.out, RenderPatch(patch("\"4\"")).out);
  ScratchDir dir;
  const CliResult r = RunVoltkit({"render", dir.Write("patch.json", patch("\"31\"")).string(), "--out",
                                  dir.Path().string(), "--modules", ModulesFolder()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\"31\" is none of the item names (4=3, 6=5, 8=7, 12=11, 16=15, 24=23, 32=31, 64=63, "
                       "128=127)"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace vk::test
