// The point of auto-sleep, through `voltkit render` on this target: a gated saw through the auto-sleeper
// into a reverb and a status indicator. Once the input falls silent the auto-sleeper announces its
// output changed, the reverb winds down and sleeps, and the indicator's output falls to 0 V; when the
// input returns the auto-sleeper announces streaming, the reverb wakes and the indicator returns to 10 V.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

constexpr int32_t kGateCloses = 11025, kGateOpens = 44100, kBlock = 1024;

struct LogLine {
  int32_t frame;
  std::string module, request;
  int32_t status;
};

std::vector<LogLine> ReadLog(const std::filesystem::path& file) {
  std::vector<LogLine> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    const auto json = nlohmann::json::parse(text);
    lines.push_back({json["frame"].get<int32_t>(), json["module"].get<std::string>(),
                     json["request"].get<std::string>(), json.value("status", -1)});
  }
  return lines;
}

// The first frame at or after `from` where `module` made `request` (with `status`, unless -1).
std::optional<int32_t> First(const std::vector<LogLine>& log, const std::string& module,
                             const std::string& request, int32_t status = -1, int32_t from = 1) {
  for (const LogLine& line : log) {
    if (line.frame >= from && line.module == module && line.request == request &&
        (status < 0 || line.status == status))
      return line.frame;
  }
  return std::nullopt;
}

TEST(AutosleepDemo, TheReverbSleepsWhileTheInputIsSilentAndWakesWhenItReturns) {
  ScratchDir out;
  const std::filesystem::path patch =
      std::filesystem::path(VK_SOURCE_DIR) / "patches/demo/autosleep-reverb.json";
  const CliResult r =
      RunVoltkit({"render", patch.string(), "--out", out.Path().string(), "--log",
                  (out.Path() / "log.jsonl").string(), "--modules", ModulesFolder(), "--summary"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<LogLine> log = ReadLog(out.Path() / "log.jsonl");

  const auto quiet = First(log, "sleeper", "status", ST_CHANGED, kGateCloses);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_GE(*quiet + kBlock, kGateCloses + 4410) << "100 ms of silence first";
  const auto settled = First(log, "reverb", "status", ST_CHANGED, *quiet);
  const auto sleep = First(log, "reverb", "sleep", -1, *quiet);
  ASSERT_TRUE(settled.has_value() && sleep.has_value());
  EXPECT_LT(*sleep, kGateOpens);
  EXPECT_EQ(First(log, "reverb", "sleep", -1, *sleep + 1), std::nullopt) << "one sleep, then awake";
  EXPECT_EQ(First(log, "sleeper", "status", ST_RUN, *quiet), std::optional<int32_t>(kGateOpens));
  EXPECT_EQ(First(log, "reverb", "status", ST_RUN, *sleep), std::optional<int32_t>(kGateOpens));

  const std::vector<float> reverb = ReadChannel(out.Path() / "autosleep-reverb.wav", 1);
  const std::vector<float> active = ReadChannel(out.Path() / "autosleep-reverb.wav", 2);
  ASSERT_EQ(active.size(), 66150u);
  for (int32_t i = *sleep + kBlock; i < kGateOpens; ++i) {
    ASSERT_EQ(reverb[i], reverb[i - kBlock]) << "asleep: the output buffer keeps its last block, at " << i;
  }
  for (const auto& [from, to, level] : {std::tuple{0, *settled, 1.0f},
                                        {*settled + kBlock, kGateOpens, 0.0f},
                                        {kGateOpens + kBlock, 66150, 1.0f}}) {
    for (int32_t i = from; i < to; ++i) ASSERT_EQ(active[i], level) << "status at " << i;
  }

  // The reverb's nine "run" statuses at clock 0 (one per output, announced as the first statuses
  // arrive) are one line, and its summary row says when it slept and woke.
  std::ifstream in(out.Path() / "log.jsonl");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"({"frame":0,"module":"reverb","request":"status","pin":"Out","pin_index":3,)"
                      R"("status":2,"status_name":"run","time":0,"repeat":9})"),
            std::string::npos);
  std::istringstream table(r.out);
  std::string row;
  while (std::getline(table, row) && row.rfind("reverb ", 0) != 0) {
  }
  // The row's cells, parted by runs of two spaces or more.
  std::string cells;
  for (size_t at = 0; at < row.size();) {
    const size_t gap = row.find("  ", at);
    cells += row.substr(at, gap - at);
    if (gap == std::string::npos) break;
    at = row.find_first_not_of(' ', gap);
    if (at != std::string::npos) cells += '|';
  }
  const std::string slept = "reverb|" + std::to_string(*sleep) + "|" + std::to_string(kGateOpens) + "|";
  const std::string statuses = "Out: run 0, changed " + std::to_string(*settled);
  const std::string woke = ", run " + std::to_string(kGateOpens) + "|none";
  EXPECT_EQ(cells.rfind(slept + statuses, 0), 0u) << r.out;
  EXPECT_EQ(cells.substr(cells.size() - std::min(cells.size(), woke.size())), woke) << r.out;
}

// "Time (ms)" takes milliseconds as the module's page states them, a number or a string alike: after an
// impulse at frame 0 the sleeper announces its output static within the block in which that much quiet
// has passed (blocks of 16 samples).
TEST(AutosleepRender, TimeIsGivenInMilliseconds) {
  const struct {
    const char* value;
    double ms;
  } cases[] = {{"1.0", 1.0}, {"\"1\"", 1.0}, {"10", 10.0}, {"\"10.0\"", 10.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScratchDir out;
    const std::string text = std::string(R"js({"block_size": 16, "frames": 2048,
      "modules": [{"id": "s", "module": "Plimbo Autosleeper", "pins": {"Time (ms)": )js") +
                             c.value + R"js(}}],
      "sources": [{"to": "s:Input", "signal": "impulse", "level": 0.5, "frame": 0}]})js";
    const auto patch = out.Write("patch.json", text);
    const CliResult r = RunVoltkit({"render", patch.string(), "--out", out.Path().string(), "--log",
                                    (out.Path() / "log.jsonl").string(), "--modules", ModulesFolder()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto quiet = First(ReadLog(out.Path() / "log.jsonl"), "s", "status", ST_CHANGED, 0);
    ASSERT_TRUE(quiet.has_value());
    const double samples = c.ms * 44.1;
    EXPECT_GT(*quiet, samples - 16);
    EXPECT_LE(*quiet, samples);
  }
}

}  // namespace
}  // namespace vk::test
