// The effects' silence sleep through the host: a streaming "In" keeps an effect running however quiet
// its output is (a pause, an impulse, content below the silence threshold's reach), so nothing is lost;
// a static "In" still lets it sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/io/wav_file.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

using nlohmann::json;

class EffectSleep : public ::testing::Test {
 protected:
  // Renders `patch` (its "block_size" replaced by `block`) into the scratch folder with the pack's
  // modules; answers the recorded channel `file`:`channel`.
  std::vector<float> Render(json patch, int block = 1024, const std::string& file = "out.wav",
                            int channel = 0) {
    patch["block_size"] = block;
    const auto path = dir_.Write("patch.json", patch.dump());
    const CliResult r = RunVoltkit({"render", path.string(), "--out", dir_.Path().string(), "--modules",
                                    ModulesFolder(), "--log", (dir_.Path() / "log.jsonl").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadChannel(dir_.Path() / file, channel);
  }
  // The sleep requests of the last render.
  int Sleeps() {
    int sleeps = 0;
    std::ifstream in(dir_.Path() / "log.jsonl");
    for (std::string line; std::getline(in, line);) sleeps += json::parse(line)["request"] == "sleep" ? 1 : 0;
    return sleeps;
  }

  ScratchDir dir_;
};

json Effect(const std::string& module, json pins, json sources, int frames) {
  return json{{"frames", frames},
              {"modules", json::array({{{"id", "fx"}, {"module", module}, {"pins", pins}}})},
              {"sources", sources},
              {"record", {{"out.wav", json::array({"fx:Out", "fx:In"})}}}};
}

// Bypassed, the output is the input: a 15 Hz sine spends more than the silence limit at or below the
// threshold every cycle, and used to put the phaser to sleep with one stale block repeated.
TEST_F(EffectSleep, ABypassedPhaserPassesALowSineWhole) {
  const json patch =
      Effect("ZR_Phaser", json::object(),
             json::array({{{"to", "fx:In"}, {"signal", "sine"}, {"hz", 15}, {"level", 0.5}}}), 88200);
  const std::vector<float> out = Render(patch);
  const std::vector<float> in = ReadChannel(dir_.Path() / "out.wav", 1);
  ASSERT_EQ(out.size(), 88200u);
  EXPECT_EQ(out, in);
  EXPECT_EQ(Sleeps(), 0);
}

// A single impulse at frame 5000 after silence: the dry impulse and the reverb's tail both reach "Out".
TEST_F(EffectSleep, AReverbHearsAnImpulseAfterSilence) {
  const json patch =
      Effect("ZR_Reverb", {{"Reverb Time", 0.5}, {"Reverb Amount", 0.5}},
             json::array({{{"to", "fx:In"}, {"signal", "impulse"}, {"frame", 5000}, {"level", 0.5}}}), 44100);
  const std::vector<float> out = Render(patch);
  ASSERT_EQ(out.size(), 44100u);
  EXPECT_EQ(out[5000], 0.5f);
  float tail = 0.0f;
  for (size_t n = 5001; n < out.size(); ++n) tail = std::fmax(tail, std::fabs(out[n]));
  EXPECT_GT(tail, 0.01f);
  EXPECT_EQ(Sleeps(), 0);
}

// Whether the host calls in blocks of 1024 or 100, an effect that never sleeps renders the same samples;
// a sleeping one would hold a stale block of its own size.
struct Streaming {
  const char* name;
  const char* module;
  json pins;
  json sources;  // a WAV source names "pause.wav"
};
void PrintTo(const Streaming& s, std::ostream* os) { *os << s.name; }

class EffectSleepStreaming : public EffectSleep, public ::testing::WithParamInterface<Streaming> {};

TEST_P(EffectSleepStreaming, OutputDoesNotDependOnTheBlockSize) {
  // 0.5 s of a 220 Hz saw, 1 s of silence, 0.5 s of the saw again.
  std::string error;
  auto writer = host::CreateWavWriter(dir_.Path() / "pause.wav", 1, 44100, error);
  ASSERT_NE(writer, nullptr) << error;
  std::vector<float> wav(88200, 0.0f);
  for (size_t n = 0; n < wav.size(); ++n)
    if (n < 22050 || n >= 66150)
      wav[n] = 0.4f * static_cast<float>(2.0 * std::fmod(n * 220.0 / 44100.0, 1.0) - 1.0);
  ASSERT_TRUE(writer->Write(wav.data(), static_cast<int64_t>(wav.size())));
  ASSERT_TRUE(writer->Close());

  const json patch = Effect(GetParam().module, GetParam().pins, GetParam().sources, 88200);
  const std::vector<float> big = Render(patch, 1024);
  EXPECT_EQ(Sleeps(), 0);
  const std::vector<float> small = Render(patch, 100);
  ASSERT_EQ(big.size(), 88200u);
  EXPECT_EQ(big, small);
  float late = 0.0f;
  for (size_t n = 66150; n < big.size(); ++n) late = std::fmax(late, std::fabs(big[n]));
  EXPECT_GT(late, 0.1f);  // the sound after the pause comes through
}

const json kPause = json::array({{{"to", "fx:In"}, {"signal", "wav"}, {"file", "pause.wav"}}});
json Sine(double hz) {
  return json::array({{{"to", "fx:In"}, {"signal", "sine"}, {"hz", hz}, {"level", 0.4}}});
}
const json kPhaser{
    {"Phaser Rate", 0.5}, {"Phaser Depth", 0.5}, {"Phaser Feedback", 0.5}, {"Phaser Amount", 0.5}};
const json kChorus{
    {"Chorus Rate", 0.5}, {"Chorus Depth", 0.5}, {"Chorus Delay", 0.5}, {"Chorus Amount", 0.5}};
const json kReverb{{"Reverb Time", 0.5}, {"Reverb Amount", 0.5}};

INSTANTIATE_TEST_SUITE_P(Effects, EffectSleepStreaming,
                         ::testing::Values(Streaming{"PhaserPause", "ZR_Phaser", kPhaser, kPause},
                                           Streaming{"ChorusPause", "ZR_Chorus", kChorus, kPause},
                                           Streaming{"ReverbPause", "ZR_Reverb", kReverb, kPause},
                                           Streaming{"PhaserAt10Hz", "ZR_Phaser", kPhaser, Sine(10)},
                                           Streaming{"ChorusAt10Hz", "ZR_Chorus", kChorus, Sine(10)},
                                           Streaming{"ReverbAt40Hz", "ZR_Reverb", kReverb, Sine(40)}),
                         [](const auto& info) { return std::string(info.param.name); });

// With "In" unconnected (static) at 0 V, the silence watch still lets each effect sleep.
TEST_F(EffectSleep, AStaticSilentInputStillSleeps) {
  for (const char* module : {"ZR_Phaser", "ZR_Chorus", "ZR_Reverb"}) {
    SCOPED_TRACE(module);
    const std::vector<float> out = Render(Effect(module, json::object(), json::array(), 8192));
    ASSERT_EQ(out.size(), 8192u);
    EXPECT_EQ(Sleeps(), 1);
  }
}

}  // namespace
}  // namespace vk::test
