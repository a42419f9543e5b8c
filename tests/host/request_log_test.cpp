// The request log as a person reads it: statuses named, identical requests in a row folded into one line
// that counts them, and `voltkit render --summary`, the log as one table of a row per module.
#include "host/request_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/log_summary.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Request {
  int64_t frame;
  const char* module;
  const char* request;
  ordered_json fields;
};

// Folding: a line equal to the one before it, in every field, adds to that line's "repeat"; a line that
// differs in anything (the frame, the module, a field) starts a new one, also when an earlier one equals it.
TEST(RequestLog, FoldsOnlyIdenticalRequestsMadeInARow) {
  const struct {
    const char* name;
    std::vector<Request> requests;
    std::string expected;
  } cases[] = {
      {"one line stays as it is",
       {{0, "a", "sleep", ordered_json::object()}},
       "{\"frame\":0,\"module\":\"a\",\"request\":\"sleep\"}\n"},
      {"three in a row are one line",
       {{0, "a", "status", {{"status", 2}}},
        {0, "a", "status", {{"status", 2}}},
        {0, "a", "status", {{"status", 2}}}},
       "{\"frame\":0,\"module\":\"a\",\"request\":\"status\",\"status\":2,\"repeat\":3}\n"},
      {"another frame, module or field is another line",
       {{0, "a", "sleep", ordered_json::object()},
        {1, "a", "sleep", ordered_json::object()},
        {1, "b", "sleep", ordered_json::object()},
        {1, "b", "status", {{"status", 2}}},
        {1, "b", "status", {{"status", 1}}}},
       "{\"frame\":0,\"module\":\"a\",\"request\":\"sleep\"}\n"
       "{\"frame\":1,\"module\":\"a\",\"request\":\"sleep\"}\n"
       "{\"frame\":1,\"module\":\"b\",\"request\":\"sleep\"}\n"
       "{\"frame\":1,\"module\":\"b\",\"request\":\"status\",\"status\":2}\n"
       "{\"frame\":1,\"module\":\"b\",\"request\":\"status\",\"status\":1}\n"},
      {"only in a row: A A B A",
       {{5, "a", "redraw", ordered_json::object()},
        {5, "a", "redraw", ordered_json::object()},
        {5, "a", "sleep", ordered_json::object()},
        {5, "a", "redraw", ordered_json::object()}},
       "{\"frame\":5,\"module\":\"a\",\"request\":\"redraw\",\"repeat\":2}\n"
       "{\"frame\":5,\"module\":\"a\",\"request\":\"sleep\"}\n"
       "{\"frame\":5,\"module\":\"a\",\"request\":\"redraw\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    {
      host::RequestLog log(out);
      for (const Request& r : c.requests) log.Write(r.frame, r.module, r.request, r.fields);
      log.Flush();
      EXPECT_EQ(out.str(), c.expected) << "written by Flush";
    }
    EXPECT_EQ(out.str(), c.expected) << "nothing more at the end";
  }
}

class RenderLog : public ::testing::Test {
 protected:
  CliResult Render(const std::string& patch, std::vector<std::string> extra) {
    const auto file = dir_.Write("patch.json", patch);
    std::vector<std::string> args{"render",    file.string(),    "--out",          dir_.Path().string(),
                                  "--modules", VK_HOST_FIXTURES, "--allow-folder", ModulesFolder()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVoltkit(args);
  }
  std::vector<json> Log() {
    std::vector<json> lines;
    std::ifstream in(dir_.Path() / "log.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  std::string LogPath() const { return (dir_.Path() / "log.jsonl").string(); }

  ScratchDir dir_;
};

// Volts2Hz sleeps once its input is static and wakes at each new value, announcing it on Hertz; the
// probe announces once and never sleeps; the generation-1 refuser turns the host's first statuses away.
std::string SleeperPatch() {
  return R"({"sample_rate": 44100, "block_size": 256, "frames": 4096,
    "modules": [{"id": "steps", "module": ")" +
         ModulePath("wnx_volts2hz") + R"(", "pins": {"Volts": 0.5}},
                {"id": "probe", "module": "host_probe"},
                {"id": "refuser", "module": "gen1_refuser"}],
    "events": [{"frame": 1000, "set": {"steps:Volts": 0.6}}, {"frame": 3000, "set": {"steps:Volts": 0.4}}]})";
}

TEST_F(RenderLog, StatusesAndRoutineChangesAreSaidInWords) {
  const CliResult r = Render(SleeperPatch(), {"--log", LogPath()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<int, std::string> names{{0, "static"}, {1, "changed"}, {2, "run"}};
  size_t statuses = 0, routines = 0, wakes = 0;
  const json* before = nullptr;
  for (const json& line : Log()) {
    if (line["request"] == "status") {
      ++statuses;
      EXPECT_EQ(line["status_name"], names.at(line["status"].get<int>())) << line.dump();
    }
    if (line["request"] == "process") {
      ++routines;
      EXPECT_EQ(line["what"], "process routine changed");
    }
    if (line["request"] == "wake") {
      ++wakes;
      json expected = json::parse(R"({"module": "steps", "request": "wake", "type": 0, "pin": "Volts"})");
      expected["frame"] = line["frame"];
      EXPECT_EQ(line, expected);
    }
    if (before != nullptr) {
      json a = *before, b = line;
      a.erase("repeat");
      b.erase("repeat");
      EXPECT_NE(a, b) << "two identical lines in a row: " << line.dump();
    }
    before = &line;
  }
  EXPECT_GT(statuses, 0u);
  EXPECT_GT(routines, 0u);
  EXPECT_EQ(wakes, 2u);
}

// The table says what the log says: Volts2Hz's sleeps after each change and its wake-ups at the
// events, each "changed" on Hertz, a module that never slept, and the refusals with the first of them.
TEST_F(RenderLog, TheSummaryIsATableOfARowPerModule) {
  const CliResult r = Render(SleeperPatch(), {"--summary", "--quiet"});  // the table alone
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "module   slept at       woke at     status changes                                          refused\n"
      "steps    0, 1024, 3072  1000, 3000  Hertz: changed 0, static 0, changed 1000, changed 3000  none\n"
      "probe    -              -           Ctl Out: changed 0                                      none\n"
      "refuser  -              -           -                                                       "
      "2, first: refused at 0 on In: the object's queue did not take the event\n");
  EXPECT_EQ(dir_.Files(), std::vector<std::string>{"patch.json"}) << "--summary writes no file";

  // With the log it is the same table.
  const CliResult logged = Render(SleeperPatch(), {"--summary", "--quiet", "--log", LogPath()});
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.out, r.out);
}

// Long lists are cut to their first four items and counted.
TEST(LogSummary, ShortensLongListsAndCountsTheRest) {
  host::LogSummary summary({"m"});
  for (int64_t frame = 0; frame < 6; ++frame) {
    summary.Add(ordered_json{{"frame", frame * 100}, {"module", "m"}, {"request", "sleep"}}, 1);
    summary.Add(ordered_json{{"frame", frame * 100 + 50}, {"module", "m"}, {"request", "wake"}}, 1);
  }
  for (int pin = 0; pin < 6; ++pin) {
    summary.Add(ordered_json{{"frame", 0},
                             {"module", "m"},
                             {"request", "status"},
                             {"pin", "P" + std::to_string(pin)},
                             {"status", 2},
                             {"status_name", "run"},
                             {"time", 7}},
                3);
  }
  summary.Add(
      ordered_json{{"frame", 9}, {"module", "m"}, {"request", "event"}, {"type", 2}, {"error", "late"}}, 4);
  std::ostringstream out;
  summary.Print(out);
  EXPECT_EQ(out.str(),
            "module  slept at                          woke at                            "
            "status changes                                               refused\n"
            "m       0, 100, 200, 300, ... (6 in all)  50, 150, 250, 350, ... (6 in all)  "
            "P0: run 7; P1: run 7; P2: run 7; P3: run 7; and 2 more pins  4, first: event at 9: late\n");
}

// A status the host reported with an error: a late one still took effect, at the clock it was moved to;
// one on a pin that is not an output changed nothing. Both count as refused.
TEST(LogSummary, ALateStatusIsAChangeAndARefusal) {
  host::LogSummary summary({"m"});
  summary.Add(ordered_json{{"frame", 512},
                           {"module", "m"},
                           {"request", "status"},
                           {"pin", "In"},
                           {"pin_index", 0},
                           {"status", 2},
                           {"status_name", "run"},
                           {"time", 0},
                           {"error", "not an output"}},
              1);
  summary.Add(ordered_json{{"frame", 512},
                           {"module", "m"},
                           {"request", "status"},
                           {"pin", "Out"},
                           {"pin_index", 1},
                           {"status", 1},
                           {"status_name", "changed"},
                           {"time", 100},
                           {"error", "late: stamped 100, before the clock 512"}},
              1);
  std::ostringstream out;
  summary.Print(out);
  EXPECT_EQ(out.str(),
            "module  slept at  woke at  status changes    refused\n"
            "m       -         -        Out: changed 512  2, first: status at 512 on In: not an output\n");
}

}  // namespace
}  // namespace vk::test
