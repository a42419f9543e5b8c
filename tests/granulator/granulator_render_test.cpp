// TQ_Granulator rendered by `voltkit render` on this target: grains, latency, off and the sleep.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

TEST(GranulatorRender, GrainsLatencyAndSleepThroughVoltkit) {
  ScratchDir dir;
  const auto patch = dir.Write("granulator.json", R"json({
    "sample_rate": 44100, "block_size": 1024, "frames": 8192,
    "modules": [{"id": "g", "module": "TQ_Granulator", "pins": {"Envelope Type": "None"}}],
    "sources": [{"to": "g:Input", "signal": "dc", "level": 0.5}],
    "events": [{"frame": 4410, "set": {"g:Off/On": "off"}}],
    "record": {"g.wav": ["g:Output", "g:Latency (ms)"]}})json");
  const CliResult r = RunVoltkit({"render", patch.string(), "--out", dir.Path().string(), "--log",
                                  (dir.Path() / "log.jsonl").string(), "--modules", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = ReadChannel(dir.Path() / "g.wav", 0);
  const std::vector<float> latency = ReadChannel(dir.Path() / "g.wav", 1);
  ASSERT_EQ(out.size(), 8192u);
  for (size_t n = 0; n < 4410; ++n) {
    ASSERT_NEAR(latency[n], 2.0f, 1e-6f) << n;       // 20 ms
    ASSERT_EQ(out[n], n >= 881 ? 0.5f : 0.0f) << n;  // from 20 ms back
  }
  for (size_t n = 4410; n < 8192; ++n) ASSERT_EQ(out[n], 0.0f) << n;

  // Off at 4410: two block sizes of silence (the calls from 4410, 5120 and 6144), then the sleep.
  std::ifstream log(dir.Path() / "log.jsonl");
  std::vector<int64_t> sleeps;
  for (std::string line; std::getline(log, line);) {
    const auto entry = nlohmann::json::parse(line);
    if (entry["request"] == "sleep") sleeps.push_back(entry["frame"].get<int64_t>());
  }
  EXPECT_EQ(sleeps, std::vector<int64_t>{6144});
}

}  // namespace
}  // namespace vk::test
