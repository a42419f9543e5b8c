// What a render may spend: the disk its records take (the WAV files counted before the render, the
// .jsonl records as they are written) and the pixels its paint events paint, each refused past a
// budget the user can raise, with nothing written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/memory_meter.h"
#include "host/path_text.h"
#include "tests/host/host_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

using nlohmann::json;

class RenderBudgets : public ::testing::Test {
 protected:
  CliResult Render(const json& patch, std::vector<std::string> extra = {}) {
    const auto file = dir_.Write("patch.json", patch.dump());
    std::vector<std::string> args{"render",    host::PathText(file), "--out", host::PathText(dir_.Path()),
                                  "--modules", VK_HOST_FIXTURES};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVoltkit(args);
  }
  // One Host Probe whose output `records` files of `frames` frames record.
  static json Recording(int records, int64_t frames) {
    json record = json::object();
    for (int i = 0; i < records; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 'r');
      record[name.append(".wav")] = {"p:Out"};
    }
    return {{"frames", frames}, {"modules", {{{"id", "p"}, {"module", "host_probe"}}}}, {"record", record}};
  }
  void ExpectOnlyThePatch() { EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"patch.json"})); }

  ScratchDir dir_;
};

TEST_F(RenderBudgets, WavRecordsPastTheDiskBudgetAreRefusedBeforeTheRender) {
  // 100 records of 500 000 000 frames: 200 GB, past the default 8 GiB.
  CliResult r = Render(Recording(100, 500000000));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(
      r.err.find("record[\"r0.wav\"] (2000000128 bytes), record[\"r1.wav\"] (2000000128 bytes), "
                 "record[\"r10.wav\"] (2000000128 bytes) and 97 more: the WAV files would take "
                 "200000012800 bytes, past the disk budget of 8589934592 bytes (--disk-budget raises it)"),
      std::string::npos)
      << r.err;
  ExpectOnlyThePatch();

  // One record of a million frames takes 4 MB: refused under 1M, written under 8M.
  r = Render(Recording(1, 1000000), {"--disk-budget", "1M"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("past the disk budget of 1048576 bytes"), std::string::npos) << r.err;
  ExpectOnlyThePatch();
  r = Render(Recording(1, 1000000), {"--disk-budget", "8M"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadChannel(dir_.Path() / "r0.wav").size(), 1000000u);

  for (const char* bad : {"12X", "", "-1", "99999999999999999999G"}) {
    r = Render(Recording(1, 64), {"--disk-budget", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--disk-budget "), std::string::npos) << r.err;
  }
}

TEST_F(RenderBudgets, JsonlRecordsStopTheRenderWhenTheyPassTheDiskBudget) {
  json events = json::array();
  for (int frame = 1; frame < 2000; ++frame)
    events.push_back({{"frame", frame}, {"gui_set", {{"p:A", frame % 2 == 0 ? 0.25 : 0.5}}}});
  const json patch = {{"frames", 2048},
                      {"block_size", 64},
                      {"modules", {{{"id", "p"}, {"module", "gui_probe"}}}},
                      {"events", events},
                      {"record", {{"pair.jsonl", {"p:A", "p:B"}}}}};
  CliResult r = Render(patch, {"--disk-budget", "4K"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("record[\"pair.jsonl\"]: the .jsonl records passed the disk budget of 4096 bytes"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no output was written"), std::string::npos) << r.err;
  ExpectOnlyThePatch();
  r = Render(patch);
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(RenderBudgets, PaintEventsPastThePaintBudgetAreRefusedBeforeTheRender) {
  auto painting = [](int count, int width, int height) {
    json events = json::array();
    for (int i = 0; i < count; ++i) events.push_back({{"frame", i}, {"to", "p"}, {"paint", {width, height}}});
    return json{
        {"frames", count + 1}, {"modules", {{{"id", "p"}, {"module", "gui_probe"}}}}, {"events", events}};
  };
  // 100 000 paints of the largest panel would take most of an hour: each counts as the surface it gets.
  CliResult r = Render(painting(100000, 65535, 65535));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("events[0] and 99999 more paint events would paint 1677721600000 pixels, past the "
                       "paint budget of 4294967296 pixels (--paint-budget raises it)"),
            std::string::npos)
      << r.err;
  ExpectOnlyThePatch();
  r = Render(painting(2, 10, 10), {"--paint-budget", "150"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("would paint 200 pixels, past the paint budget of 150 pixels"), std::string::npos)
      << r.err;
  r = Render(painting(2, 10, 10), {"--paint-budget", "200"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Many modules at a large block size: refused before their buffers are made, naming the fields.
json Probes(int count, int block) {
  json modules = json::array();
  for (int i = 0; i < count; ++i) {
    std::string id = std::to_string(i);
    id.insert(0, 1, 'p');
    modules.push_back({{"id", id}, {"module", "host_probe"}});
  }
  return {{"frames", 1}, {"block_size", block}, {"modules", modules}};
}

TEST_F(RenderBudgets, AudioBuffersPastTheMemoryBudgetAreRefusedBeforeTheyAreMade) {
  CliResult r = Render(Probes(10, 65536), {"--memory-budget", "1M"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("patch.json: block_size, modules: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" audio pins of 10 modules at a block size of 65536 would take "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("past the memory budget of 1048576 bytes (--memory-budget raises it)"),
            std::string::npos)
      << r.err;
  ExpectOnlyThePatch();
  r = Render(Probes(10, 65536), {"--memory-budget", "64M"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RenderBudgets, WavSourcesCountTheFramesTheyPlayOncePerFileAndChannel) {
  // 262 144 frames of a channel are 1 MiB of samples: three sources on a.wav take one copy, and the two
  // channels of b.wav one each.
  dir_.Write("a.wav", FloatWav(std::vector<float>(262144, 0.25f), 1));
  dir_.Write("b.wav", FloatWav(std::vector<float>(2 * 262144, 0.5f), 2));
  json sources = json::array();
  for (int i = 0; i < 3; ++i) sources.push_back({{"to", "p:In"}, {"signal", "wav"}, {"file", "a.wav"}});
  for (int channel = 0; channel < 2; ++channel)
    sources.push_back({{"to", "p:In"}, {"signal", "wav"}, {"file", "b.wav"}, {"channel", channel}});
  auto patch = [&sources](int64_t frames) {
    return json{{"frames", frames},
                {"block_size", 64},
                {"modules", {{{"id", "p"}, {"module", "host_probe"}, {"pins", {{"Level", 0}}}}}},
                {"sources", sources},
                {"record", {{"out.wav", {"p:Out"}}}}};
  };
  CliResult r = Render(patch(262144), {"--memory-budget", "3M"});
  EXPECT_EQ(r.status, 2);
  for (const char* piece :
       {"patch.json: block_size, modules, sources[0].file (1048576 bytes), sources[3].file (1048576 bytes), "
        "sources[4].file (1048576 bytes): ",
        " and the WAV sources 3145728 bytes of samples, ",
        " bytes in all, past the memory budget of 3145728 bytes (--memory-budget raises it)"}) {
    EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"a.wav", "b.wav", "patch.json"}));
  r = Render(patch(262144), {"--memory-budget", "4M"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FLOAT_EQ(ReadChannel(dir_.Path() / "out.wav")[262143], 3 * 0.25f + 2 * 0.5f);
  // A render of 1000 frames reads 1000 of each: 12 000 bytes.
  r = Render(patch(1000), {"--memory-budget", "3M"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// What modules allocate is known only once they are made: each creation and open is measured, and the
// patch refused, naming the module, once they have taken more than the budget leaves. A reverb at 4 MHz
// sizes its delay lines to about 6 MB at open, at 44.1 kHz to under 100 KB. What is measured is what the
// process takes from the system, so the render runs in a process of its own on Linux (memory this test
// program took and gave back to its allocator would be taken again unseen); on Windows large blocks go
// to and from the system at once.
TEST_F(RenderBudgets, ModulesTakingMoreThanTheMemoryBudgetAtOpenAreRefusedNamingTheModule) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator is not the one whose growth is measured";
#endif
  auto reverbs = [](double rate) {
    json modules = json::array();
    for (int i = 0; i < 20; ++i)
      modules.push_back({{"id", "r" + std::to_string(i)}, {"module", "ZR_Reverb"}});
    return json{
        {"frames", 64}, {"sample_rate", rate}, {"modules", modules}, {"record", {{"out.wav", {"r0:Out"}}}}};
  };
#if defined(_WIN32)
  {
    const host::MemoryMeter meter;
    const uint64_t before = meter.Bytes();
    const std::vector<char> block(uint64_t{64} << 20, 1);
    if (meter.Bytes() < before + (uint64_t{32} << 20) + block[0])
      GTEST_SKIP() << "this system does not tell what the process takes (Wine reports no change)";
  }
  auto render = [this](const json& patch) {
    const auto file = dir_.Write("patch.json", patch.dump());
    return RunVoltkit({"render", host::PathText(file), "--out", host::PathText(dir_.Path()), "--modules",
                       ModulesFolder(), "--memory-budget", "32M"});
  };
#else
  auto render = [this](const json& patch) {
    const auto file = dir_.Write("patch.json", patch.dump());
    const std::string command = "'" + std::string(VK_VOLTKIT) + "' render '" + host::PathText(file) +
                                "' --out '" + host::PathText(dir_.Path()) + "' --modules '" +
                                ModulesFolder() + "' --memory-budget 32M 2> '" +
                                host::PathText(dir_.Path() / "err.txt") + "'";
    const int status = std::system(command.c_str());
    CliResult r{status == 0 ? 0 : 2, "", FileBytes(dir_.Path() / "err.txt")};
    std::filesystem::remove(dir_.Path() / "err.txt");
    return r;
  };
#endif
  CliResult r = render(reverbs(4000000));
  EXPECT_EQ(r.status, 2);
  for (const char* piece : {"patch.json: modules[", " (ZR_Reverb) was opened (it took ",
                            " bytes: past the memory budget of 33554432 bytes (--memory-budget raises it)"})
    EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
  ExpectOnlyThePatch();
  r = render(reverbs(44100));
  EXPECT_EQ(r.status, 0) << r.err;
}

// A WAV source reads only the frames the render plays: a 3 GiB file (sparse: it takes no disk) behind a
// render of 64 frames is not read whole (it was, up to "too large to be read into memory", gigabytes
// later). On Linux run as a child under a 400 MB address-space limit, so a failure cannot take the machine
// down; the Windows build has 2 GiB of its own at most.
TEST_F(RenderBudgets, AWavSourceReadsOnlyTheFramesTheRenderPlays) {
  constexpr uint64_t kSize = uint64_t{3} << 30;
  std::string wav = FloatWav(std::vector<float>(16, 0.5f), 1);
  auto put32 = [&wav](size_t at, uint64_t value) {
    for (int i = 0; i < 4; ++i)
      wav[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put32(4, kSize - 8);    // RIFF size
  put32(40, kSize - 44);  // data chunk size
  const auto big = dir_.Write("big.wav", wav);
  std::filesystem::resize_file(big, kSize);
  const json patch = {{"frames", 64},
                      {"modules", {{{"id", "p"}, {"module", "host_probe"}, {"pins", {{"Level", 0}}}}}},
                      {"sources", {{{"to", "p:In"}, {"signal", "wav"}, {"file", "big.wav"}}}},
                      {"record", {{"out.wav", {"p:Out"}}}}};
#if defined(_WIN32)
  const CliResult r = Render(patch);
  ASSERT_EQ(r.status, 0) << r.err;
#elif !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const auto file = dir_.Write("patch.json", patch.dump());
  const std::string command = "ulimit -v 400000 && '" + std::string(VK_VOLTKIT) + "' render '" +
                              host::PathText(file) + "' --out '" + host::PathText(dir_.Path()) +
                              "' --modules '" + VK_HOST_FIXTURES + "' 2> '" +
                              host::PathText(dir_.Path() / "err.txt") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << FileBytes(dir_.Path() / "err.txt");
#else
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  const std::vector<float> out = ReadChannel(dir_.Path() / "out.wav");
  ASSERT_EQ(out.size(), 64u);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[63], 0.0f);  // the file's samples past the 16 written read as zeros
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// With the default budget, 4000 modules at a block size of 65536 (gigabytes of buffers) are refused
// before anything is allocated: run as a child under a 1 GB address-space limit.
TEST_F(RenderBudgets, TheDefaultMemoryBudgetHoldsUnderALimit) {
  const auto file = dir_.Write("patch.json", Probes(4000, 65536).dump());
  const std::string command = "ulimit -v 1000000 && '" + std::string(VK_VOLTKIT) + "' render '" +
                              host::PathText(file) + "' --out '" + host::PathText(dir_.Path()) +
                              "' --modules '" + VK_HOST_FIXTURES + "' 2> '" +
                              host::PathText(dir_.Path() / "err.txt") + "'";
  EXPECT_NE(std::system(command.c_str()), 0);
  const std::string err = FileBytes(dir_.Path() / "err.txt");
  EXPECT_NE(err.find("past the memory budget of 2147483648 bytes"), std::string::npos) << err;
}

// Sources that play one WAV file share its samples: 50 sources on a 10 MB file take one copy (they took
// 50, over 500 MB). Run as a child under a 250 MB address-space limit, so a failure cannot take the
// machine down. (The sanitizers reserve far more address space than any limit would allow.)
TEST_F(RenderBudgets, SourcesOnOneWavFileShareItsSamples) {
  dir_.Write("big.wav", FloatWav(std::vector<float>(2621440, 0.25f), 1));
  json sources = json::array();
  for (int i = 0; i < 50; ++i) sources.push_back({{"to", "p:In"}, {"signal", "wav"}, {"file", "big.wav"}});
  json patch = {{"frames", 64},
                {"modules", {{{"id", "p"}, {"module", "host_probe"}, {"pins", {{"Level", 0}}}}}},
                {"sources", sources},
                {"record", {{"out.wav", {"p:Out"}}}}};
  const auto file = dir_.Write("patch.json", patch.dump());
  const std::string command = "ulimit -v 250000 && '" + std::string(VK_VOLTKIT) + "' render '" +
                              host::PathText(file) + "' --out '" + host::PathText(dir_.Path()) +
                              "' --modules '" + VK_HOST_FIXTURES + "' 2> '" +
                              host::PathText(dir_.Path() / "err.txt") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << FileBytes(dir_.Path() / "err.txt");
  const std::vector<float> out = ReadChannel(dir_.Path() / "out.wav");
  ASSERT_EQ(out.size(), 64u);
  EXPECT_FLOAT_EQ(out[0], 50 * 0.25f);
}

// A chain of 3000 converters, each passing on every status it receives (about 4.5 million deliveries at
// clock 0), renders in storage linear in its length: it took over 450 MB, each queue keeping room for
// the most it ever held (and under a limit lost the statuses it had no room for without a word; a
// request the host has no memory to carry out now fails the run). Run as a child under a 150 MB
// address-space limit.
TEST_F(RenderBudgets, AChainOfModulesRendersInMemoryLinearInItsLength) {
  constexpr int kLength = 3000;
  json modules = json::array();
  json connections = json::array();
  for (int i = 0; i < kLength; ++i) {
    modules.push_back({{"id", "c" + std::to_string(i)}, {"module", "wnx_volts2hz"}});
    if (i > 0)
      connections.push_back({"c" + std::to_string(i - 1) + ":Hertz", "c" + std::to_string(i) + ":Volts"});
  }
  const json patch = {{"frames", 64},
                      {"block_size", 64},
                      {"modules", modules},
                      {"connections", connections},
                      {"record", {{"out.wav", {"c" + std::to_string(kLength - 1) + ":Hertz"}}}}};
  const auto file = dir_.Write("patch.json", patch.dump());
  const std::string command = "ulimit -v 150000 && '" + std::string(VK_VOLTKIT) + "' render '" +
                              host::PathText(file) + "' --out '" + host::PathText(dir_.Path()) +
                              "' --modules '" + ModulesFolder() + "' 2> '" +
                              host::PathText(dir_.Path() / "err.txt") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << FileBytes(dir_.Path() / "err.txt");
  EXPECT_EQ(ReadChannel(dir_.Path() / "out.wav").size(), 64u);
}
#endif

}  // namespace
}  // namespace vk::test
