// What the phaser, chorus and reverb share, each loaded from its built library: description and pins,
// the bypass below the amount threshold, the silence watch while "In" is not streaming, the sleep after
// one further block, waking on a status change of "In", and finite output whatever arrives on the pins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/module_rig.h"
#include "tests/support/pin_expectations.h"
#include "tests/support/signals.h"
#include "tests/support/stream_checks.h"

namespace vk::test {
namespace {

struct Effect {
  const char* name;
  std::vector<const char*> controls;  // pins 1.., "Out" follows
  const char* amount;
  float off_volts, on_volts;  // just below and exactly at the amount threshold
  float threshold;
  int32_t limit;
};
void PrintTo(const Effect& effect, std::ostream* os) { *os << effect.name; }

const Effect kEffects[] = {
    {"ZR_Phaser",
     {"Phaser Rate", "Phaser Depth", "Phaser Feedback", "Phaser Amount"},
     "Phaser Amount",
     0.49f,
     0.5f,
     0.0001f,
     1000},
    {"ZR_Chorus",
     {"Chorus Rate", "Chorus Depth", "Chorus Delay", "Chorus Amount"},
     "Chorus Amount",
     0.2f,
     0.25f,
     0.0001f,
     1000},
    {"ZR_Reverb", {"Reverb Time", "Reverb Amount"}, "Reverb Amount", 0.4f, 0.5f, 0.001f, 300},
};

class EffectShellTest : public ::testing::TestWithParam<Effect> {
 protected:
  // Every control at 5 V and the amount at `amount_volts`; "In" changed (a static input: the silence
  // watch runs) unless `input` says otherwise. The tests write "In" sample by sample all the same.
  static void Configure(ModuleRig& rig, float amount_volts, int32_t input = ST_CHANGED) {
    for (const char* pin : GetParam().controls) rig.Set(pin, 5.0f);
    rig.Set(GetParam().amount, amount_volts);
    rig.InputStatus(input);
  }
  static int CountStatus(const ScriptedHost& host, int32_t status) {
    int n = 0;
    for (const HostRequest& r : host.RequestsOf(HOST_SET_PIN_STATUS)) n += r.value == status ? 1 : 0;
    return n;
  }
};

TEST_P(EffectShellTest, DescribesItselfAndItsPins) {
  ModuleRig rig(GetParam().name);
  ASSERT_TRUE(rig.loaded());
  ModuleProperties properties{};
  ASSERT_EQ(rig.library().GetModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, GetParam().name);
  EXPECT_STREQ(properties.id, GetParam().name);
  EXPECT_EQ(properties.sdkVersion, 2230);
  ASSERT_NE(properties.about, nullptr);
  EXPECT_NE(std::string(properties.about).find("\n\n"), std::string::npos);  // credit, empty line, contact
  EXPECT_EQ(properties.flags, 0);
  EXPECT_EQ(rig.library().MakeModule()(0, OBJ_GUI, nullptr, 0), nullptr);

  // "In", the controls, then "Out"; every one an audio pin.
  std::vector<PinRow> rows{{"In", DIR_IN, DT_FSAMPLE, "0", nullptr}};
  for (const char* c : GetParam().controls) rows.push_back({c, DIR_IN, DT_FSAMPLE, "0", nullptr});
  rows.push_back({"Out", DIR_OUT, DT_FSAMPLE, nullptr, nullptr});
  ExpectPins(rig.host(), rows);
}

TEST_P(EffectShellTest, OpenAnnouncesARunningOutput) {
  ModuleRig rig(GetParam().name);
  ASSERT_TRUE(rig.loaded());
  const auto status = rig.host().RequestsOf(HOST_SET_PIN_STATUS);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].index, rig.host().DspPin("Out"));
  EXPECT_EQ(status[0].value, ST_RUN);
}

TEST_P(EffectShellTest, PassesTheInputBelowTheAmountThresholdAndProcessesAtIt) {
  for (float volts : {GetParam().off_volts, GetParam().on_volts}) {
    SCOPED_TRACE(volts);
    ModuleRig rig(GetParam().name);
    ASSERT_TRUE(rig.loaded());
    Configure(rig, volts, ST_RUN);
    const std::vector<float> out = rig.Run(8192, [](int64_t n) { return Saw(n); });
    int differing = 0;
    for (int64_t n = 0; n < 8192; ++n) differing += out[n] != Saw(n) ? 1 : 0;
    if (volts == GetParam().off_volts) {
      EXPECT_EQ(differing, 0);
    } else {
      EXPECT_GT(differing, 4096);
    }
  }
}

// With the effect bypassed the output is the input, so the input decides what the watch sees.
TEST_P(EffectShellTest, OnlySamplesAboveTheThresholdCountAsSound) {
  const float t = GetParam().threshold;
  struct Case {
    float level;
    bool winds_down;
  };
  for (Case c :
       {Case{t, true}, Case{t * 1.1f, false}, Case{-0.5f, true}, Case{0.0f, true}, Case{NAN, true}}) {
    SCOPED_TRACE(c.level);
    ModuleRig rig(GetParam().name);
    ASSERT_TRUE(rig.loaded());
    Configure(rig, 0.0f);
    rig.host().requests.clear();
    rig.Run(4 * 1024, c.level);
    EXPECT_EQ(rig.host().sleeping, c.winds_down);
    EXPECT_EQ(CountStatus(rig.host(), ST_CHANGED) > 0, c.winds_down);
  }
}

// Sound until `sound` samples, then silence: "Out" turns ST_CHANGED at the end of the first call that
// ends with more than `limit` silent samples, one more call runs, then the sleep request follows.
TEST_P(EffectShellTest, WindsDownAfterTheLimitAndSleepsAfterOneFurtherBlock) {
  const int32_t limit = GetParam().limit;
  for (int32_t sound : {2048, 2048 + 100, 2048 + 1023 - limit, 2048 + 1024 - limit}) {
    SCOPED_TRACE(sound);
    ModuleRig rig(GetParam().name);
    ASSERT_TRUE(rig.loaded());
    Configure(rig, 0.0f);
    rig.host().requests.clear();
    int32_t changed_call = -1, sleep_call = -1;
    for (int32_t call = 0; call < 8 && sleep_call < 0; ++call) {
      const size_t before = rig.host().requests.size();
      rig.Run(1024, [sound](int64_t n) { return n < sound ? 0.5f : 0.0f; });
      for (size_t r = before; r < rig.host().requests.size(); ++r) {
        const HostRequest& q = rig.host().requests[r];
        if (q.opcode == HOST_SET_PIN_STATUS && q.value == ST_CHANGED && changed_call < 0) changed_call = call;
        if (q.opcode == HOST_SLEEP) sleep_call = call;
      }
    }
    const int32_t silent_in_first = 1024 * (sound / 1024 + 1) - sound;
    const int32_t expected = sound / 1024 + (silent_in_first > limit ? 0 : 1);
    EXPECT_EQ(changed_call, expected);
    EXPECT_EQ(sleep_call, expected + 1);
    EXPECT_FALSE(rig.host().Process(0, 1024));  // asleep: the host calls nothing
  }
}

// A streaming input can resume at any sample and nothing would wake a sleeping module when it does: while
// "In" streams, no quiet stretch winds the module down; once it turns static the watch runs again.
TEST_P(EffectShellTest, AStreamingInputKeepsItRunningThroughSilence) {
  for (float level : {0.0f, -0.5f, NAN}) {
    SCOPED_TRACE(level);
    ModuleRig rig(GetParam().name);
    ASSERT_TRUE(rig.loaded());
    Configure(rig, 0.0f, ST_RUN);
    rig.host().requests.clear();
    rig.Run(16 * 1024, level);
    EXPECT_EQ(CountStatus(rig.host(), ST_CHANGED), 0);
    EXPECT_FALSE(rig.host().sleeping);

    rig.InputStatus(ST_STATIC);  // disconnected: silence winds it down
    rig.Run(2 * 1024, level);
    EXPECT_GE(CountStatus(rig.host(), ST_CHANGED), 1);
    EXPECT_TRUE(rig.host().sleeping);

    rig.InputStatus(ST_RUN);  // streaming again: awake, and it stays so
    rig.Run(8 * 1024, level);
    EXPECT_FALSE(rig.host().sleeping);
  }
}

TEST_P(EffectShellTest, SoundDuringTheWindingDownCallDoesNotKeepItAwake) {
  ModuleRig rig(GetParam().name);
  ASSERT_TRUE(rig.loaded());
  Configure(rig, 0.0f);
  rig.Run(1024, 0.0f);
  ASSERT_EQ(CountStatus(rig.host(), ST_CHANGED), 1);
  rig.Run(1024, 0.5f);
  EXPECT_TRUE(rig.host().sleeping);
}

TEST_P(EffectShellTest, AnyStatusOfTheInputWakesItAndControlsDoNot) {
  for (int32_t status : {ST_STATIC, ST_CHANGED, ST_RUN}) {
    SCOPED_TRACE(status);
    ModuleRig rig(GetParam().name);
    ASSERT_TRUE(rig.loaded());
    Configure(rig, 0.0f);
    rig.Run(1024, 0.0f);  // winding down
    rig.host().requests.clear();
    rig.Set(GetParam().controls[0], 3.0f);
    EXPECT_TRUE(rig.host().requests.size() > 0);
    EXPECT_TRUE(rig.host().RequestsOf(HOST_SET_PIN_STATUS).empty());
    EXPECT_TRUE(rig.host().RequestsOf(HOST_PROCESS_CHANGED).empty());
    rig.Run(1024, 0.0f);
    ASSERT_TRUE(rig.host().sleeping);

    rig.host().requests.clear();
    rig.InputStatus(status);
    const auto announced = rig.host().RequestsOf(HOST_SET_PIN_STATUS);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].value, ST_RUN);
    EXPECT_EQ(rig.host().RequestsOf(HOST_PROCESS_CHANGED).size(), 1u);  // the main processing again
    rig.Run(1024, 0.5f);
    rig.Run(1024, 0.5f);
    EXPECT_FALSE(rig.host().sleeping);
  }
}

// NaN, infinities and huge values on the input or on every control: nothing crashes or leaves the
// module's storage (the sanitizer build checks that), and once the input is finite the output is too.
TEST_P(EffectShellTest, NonFiniteAndHugeValuesNeverStickInTheOutput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float bad[] = {NAN, inf, -inf, 3e38f, -3e38f, 1e30f, 150.0f, -150.0f};
  for (float control : {5.0f, 10.0f, NAN, inf, -inf, 1e30f, -1e30f, 300.0f, -300.0f, 25.0f, -25.0f}) {
    SCOPED_TRACE(control);
    ModuleRig rig(GetParam().name);
    ASSERT_TRUE(rig.loaded());
    for (const char* pin : GetParam().controls) rig.Set(pin, control);
    rig.Set(GetParam().amount, std::isfinite(control) && std::fabs(control) < 20.0f ? control : 10.0f);
    rig.InputStatus(ST_RUN);
    rig.Run(2048, [&bad](int64_t n) { return n % 7 == 3 ? bad[(n / 7) % 8] : Saw(n); });
    const std::vector<float> out = rig.Run(4096, [](int64_t n) { return Saw(n); });
    EXPECT_TRUE(AllFinite(out));
  }
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectShellTest, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vk::test
