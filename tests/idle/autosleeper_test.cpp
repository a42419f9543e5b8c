// Both auto-sleepers loaded from their built libraries: description, thresholds, hold, the quiet and
// loud announcements, the silence routine and the sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "host/module_library.h"
#include "tests/support/pin_expectations.h"
#include "tests/support/scripted_host.h"

namespace vk {
namespace {

// What differs between the two forms.
struct Form {
  const char* file;
  const char* name;
  const char* id;
  int32_t channels;
  double threshold_factor;  // linear threshold = factor x 10^(dB / 20)
  int32_t hold_90ms;        // hold at 44.1 kHz for 90 ms: the millisecond factor's precision shows
};

const Form kMono{"Plimbo Autosleeper", "Autosleep", "Plimbo Autosleeper", 1, 1.0, 3968};
const Form kStereo{"Plimbo Autosleeper Stereo", "Autosleep St", "Plimbo Autosleeper Stereo", 2, 2.0, 3969};

class AutosleeperTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    std::string error;
    library_ = host::ModuleLibrary::Load(test::ModulePath(form().file), error);
    ASSERT_NE(library_, nullptr) << error;
  }
  const Form& form() const { return GetParam(); }
  int32_t time() const { return form().channels; }
  int32_t out(int32_t c) const { return form().channels + 1 + c; }
  int32_t threshold() const { return 2 * form().channels + 1; }

  // Opens at `rate` with the hold time and threshold given, every input streaming.
  void OpenWith(float rate = 44100.0f, float time_ms = 1.0f, float db = -120.0f, int32_t block = 1024) {
    host_ = std::make_unique<test::ScriptedHost>();
    host().Create(library_->MakeModule());
    host().Open(rate, block);
    host().SetFloat(time(), time_ms);
    host().SetFloat(threshold(), db);
    host().DeliverStatus(threshold(), ST_STATIC);
    for (int32_t c = 0; c < form().channels; ++c) host().DeliverStatus(c, ST_RUN);
    host().requests.clear();
  }
  // Puts one level on every input: the watched level is `level` for both forms (stereo: level/2 each).
  void FillLevel(float level) {
    for (int32_t c = 0; c < form().channels; ++c) host().Fill(c, level / static_cast<float>(form().channels));
  }
  // The statuses announced on the outputs since the last clear, one entry per announcement round.
  std::vector<int32_t> Announced() const {
    std::vector<int32_t> statuses;
    const auto requests = host().RequestsOf(HOST_SET_PIN_STATUS);
    for (size_t i = 0; i < requests.size(); i += static_cast<size_t>(form().channels)) {
      for (int32_t c = 0; c < form().channels; ++c) {
        EXPECT_EQ(requests[i + c].index, out(c)) << "outputs are announced in pin order";
        EXPECT_EQ(requests[i + c].value, requests[i].value);
      }
      statuses.push_back(requests[i].value);
    }
    return statuses;
  }

  test::ScriptedHost& host() { return *host_; }
  const test::ScriptedHost& host() const { return *host_; }

  std::unique_ptr<host::ModuleLibrary> library_;
  std::unique_ptr<test::ScriptedHost> host_;
};

TEST_P(AutosleeperTest, DescriptionAndPins) {
  ModuleProperties properties{};
  ASSERT_EQ(library_->GetModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, form().name);
  EXPECT_STREQ(properties.id, form().id);
  EXPECT_EQ(properties.sdkVersion, 2230);
  EXPECT_EQ(properties.flags, 0);
  EXPECT_EQ(std::string(properties.about).rfind(std::string(form().id) + " v1.01\n\n", 0), 0u);
  const bool stereo = form().channels == 2;
  EXPECT_NE(
      std::string(properties.about).find(stereo ? "You can set the detection\n" : "You can set the detect\n"),
      std::string::npos);
  EXPECT_EQ(library_->MakeModule()(0, OBJ_GUI, nullptr, 0), nullptr);

  using test::PinRow;
  host_ = std::make_unique<test::ScriptedHost>();
  host().Create(library_->MakeModule());
  test::ExpectPins(
      host(), stereo ? std::vector<PinRow>{{"In L", DIR_IN, DT_FSAMPLE, nullptr, nullptr},
                                           {"In R", DIR_IN, DT_FSAMPLE, nullptr, nullptr},
                                           {"Time (ms)", DIR_IN, DT_FLOAT, "1", nullptr},
                                           {"Out L", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
                                           {"Out R", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
                                           {"Threshold (dB)", DIR_PARAMETER, DT_FLOAT, "-120", nullptr}}
                     : std::vector<PinRow>{{"Input", DIR_IN, DT_FSAMPLE, "0", nullptr},
                                           {"Time (ms)", DIR_IN, DT_FLOAT, "1", nullptr},
                                           {"Output", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
                                           {"Threshold (dB)", DIR_PARAMETER, DT_FLOAT, "-120", nullptr}});
}

TEST_P(AutosleeperTest, OpenAnnouncesTheOutputsStreaming) {
  host_ = std::make_unique<test::ScriptedHost>();
  host().Create(library_->MakeModule());
  host().clock = 512;
  host().Open();
  const auto statuses = host().RequestsOf(HOST_SET_PIN_STATUS);
  ASSERT_EQ(statuses.size(), static_cast<size_t>(form().channels));
  for (int32_t c = 0; c < form().channels; ++c) {
    EXPECT_EQ(statuses[c].index, out(c));
    EXPECT_EQ(statuses[c].value, ST_RUN);
    EXPECT_EQ(statuses[c].ptr, 512);
  }
}

// A constant level just at the threshold (the threshold rounded up to a float) is sound; the float
// below it is quiet and, after the hold, announces the outputs changed.
TEST_P(AutosleeperTest, ThresholdInDecibels) {
  for (const float db : {-120.0f, -60.0f, -6.0f, 0.0f, 6.0f}) {
    SCOPED_TRACE(db);
    const double linear = form().threshold_factor * std::pow(10.0, static_cast<double>(db) / 20.0);
    float at = static_cast<float>(linear);
    if (static_cast<double>(at) < linear) at = std::nextafter(at, INFINITY);
    for (const auto& [level, quiet] : {std::pair{at, false}, std::pair{std::nextafter(at, 0.0f), true}}) {
      OpenWith(44100.0f, 1.0f, db);
      FillLevel(level);
      host().Process(0, 1024);
      EXPECT_EQ(Announced(), quiet ? std::vector<int32_t>{ST_CHANGED} : std::vector<int32_t>{}) << level;
    }
  }
  // The default: 0.000001 for one channel, 0.000002 on the sum of two.
  OpenWith();
  FillLevel(static_cast<float>(form().threshold_factor * 1e-6) * 0.999f);
  host().Process(0, 1024);
  EXPECT_EQ(Announced(), std::vector<int32_t>{ST_CHANGED});
}

// The hold is the millisecond factor times "Time (ms)", truncated: the hold-th quiet sample announces.
TEST_P(AutosleeperTest, HoldInSamples) {
  struct Case {
    float rate, time_ms;
    int32_t hold;
  };
  for (const Case& c : {Case{44100, 1, 44}, Case{48000, 1, 48}, Case{96000, 2.5f, 240}, Case{44100, 0, 1},
                        Case{44100, 0.01f, 1}, Case{44100, 90, form().hold_90ms}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.time_ms << " ms");
    OpenWith(c.rate, c.time_ms, -120.0f, 8192);
    FillLevel(0.0f);
    if (c.hold > 1) host().Process(0, c.hold - 1);
    EXPECT_TRUE(Announced().empty());
    host().Process(0, 1);
    EXPECT_EQ(Announced(), std::vector<int32_t>{ST_CHANGED});
  }
}

// Quiet for the hold: announced changed once, audio still copied; one loud sample announces streaming at
// once and the count starts again from it.
TEST_P(AutosleeperTest, QuietAndLoudTransitions) {
  OpenWith(44100.0f, 1.0f);  // hold 44
  FillLevel(0.0f);
  host().Process(0, 100);
  host().Process(0, 100);
  EXPECT_EQ(Announced(), std::vector<int32_t>{ST_CHANGED});
  EXPECT_TRUE(host().RequestsOf(HOST_SLEEP).empty());

  for (int32_t c = 0; c < form().channels; ++c) host().Buffer(c)[99] = 0.25f;
  host().Buffer(0)[98] = 1e-9f;  // quiet, and copied unchanged
  host().Process(0, 100);
  EXPECT_EQ(Announced(), (std::vector<int32_t>{ST_CHANGED, ST_RUN}));
  for (int32_t c = 0; c < form().channels; ++c) {
    EXPECT_EQ(host().Buffer(out(c))[99], 0.25f);
    EXPECT_EQ(host().Buffer(out(c))[98], c == 0 ? 1e-9f : 0.0f);
  }
  FillLevel(0.0f);
  host().Process(0, 43);
  EXPECT_EQ(Announced(), (std::vector<int32_t>{ST_CHANGED, ST_RUN}));
  host().Process(0, 1);  // the 44th quiet sample since the loud one
  EXPECT_EQ(Announced(), (std::vector<int32_t>{ST_CHANGED, ST_RUN, ST_CHANGED}));
}

TEST_P(AutosleeperTest, NotANumberCountsAsQuiet) {
  OpenWith(44100.0f, 1.0f);
  FillLevel(std::numeric_limits<float>::quiet_NaN());
  host().Process(0, 44);
  EXPECT_EQ(Announced(), std::vector<int32_t>{ST_CHANGED});
  EXPECT_TRUE(std::isnan(host().Buffer(out(0))[0]));
}

// Inputs not streaming: their status goes out, the outputs are silent whatever the inputs hold, and one
// block size later the module asks to sleep; the next status change wakes it.
TEST_P(AutosleeperTest, SilenceRoutineAndSleep) {
  OpenWith(44100.0f, 1.0f, -120.0f, 256);
  FillLevel(0.5f);
  for (int32_t c = 0; c < form().channels; ++c) host().DeliverStatus(c, ST_STATIC);
  const std::vector<int32_t> announced = Announced();
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back(), ST_STATIC);
  host().Process(0, 100);
  host().Process(100, 100);
  EXPECT_TRUE(host().RequestsOf(HOST_SLEEP).empty());
  host().Process(200, 56);
  EXPECT_EQ(host().RequestsOf(HOST_SLEEP).size(), 1u);
  for (int32_t c = 0; c < form().channels; ++c) {
    const float* o = host().Buffer(out(c));
    EXPECT_TRUE(std::all_of(o, o + 256, [](float x) { return x == 0.0f; }));
  }
  EXPECT_FALSE(host().Process(0, 256));  // asleep

  host().requests.clear();
  host().DeliverStatus(0, ST_RUN);
  EXPECT_EQ(Announced(), std::vector<int32_t>{ST_RUN});
  EXPECT_TRUE(host().Process(0, 256));
  EXPECT_EQ(host().Buffer(out(0))[255], host().Buffer(0)[255]);
}

// A status change announces the inputs' status; when that is streaming while the signal is quiet, the
// next quiet sample announces the outputs changed again, so the modules behind do not stay awake.
TEST_P(AutosleeperTest, AStatusChangeWhileQuietIsFollowedByChangedAgain) {
  OpenWith(44100.0f, 1.0f);
  FillLevel(0.0f);
  host().Process(0, 100);
  host().SetFloat(threshold(), -100.0f);
  host().DeliverStatus(threshold(), ST_CHANGED);
  host().Process(0, 1);
  EXPECT_EQ(Announced(), (std::vector<int32_t>{ST_CHANGED, ST_RUN, ST_CHANGED}));
}

INSTANTIATE_TEST_SUITE_P(Forms, AutosleeperTest, ::testing::Values(kMono, kStereo),
                         [](const testing::TestParamInfo<Form>& info) {
                           return info.param.channels == 1 ? std::string("Mono") : std::string("Stereo");
                         });

// Two channels: the magnitudes are summed, so a loud signal in opposite phase is sound, and a quiet sum
// needs both channels quiet.
TEST(AutosleeperStereo, OppositePhaseIsSound) {
  std::string error;
  auto library = host::ModuleLibrary::Load(test::ModulePath("Plimbo Autosleeper Stereo"), error);
  ASSERT_NE(library, nullptr) << error;
  test::ScriptedHost host;
  host.Create(library->MakeModule());
  host.Open(44100.0f, 1024);
  host.DeliverStatus(0, ST_RUN);
  host.DeliverStatus(1, ST_RUN);
  host.requests.clear();
  for (int i = 0; i < 1024; ++i) {
    host.Buffer(0)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) + (i % 2 == 0 ? 0.001f : -0.001f);
    host.Buffer(1)[i] = -host.Buffer(0)[i];
  }
  host.Process(0, 1024);
  EXPECT_TRUE(host.RequestsOf(HOST_SET_PIN_STATUS).empty());
  EXPECT_EQ(host.Buffer(4)[500], host.Buffer(1)[500]);
}

}  // namespace
}  // namespace vk
