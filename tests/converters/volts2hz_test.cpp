// wnx_volts2hz loaded from its built library: description, conversion, status and sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/math/exp2.h"
#include "host/module_library.h"
#include "tests/support/pin_expectations.h"
#include "tests/support/scripted_host.h"

namespace vk {
namespace {

class Volts2HzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = host::ModuleLibrary::Load(test::ModulePath("wnx_volts2hz"), error);
    ASSERT_NE(library_, nullptr) << error;
    ASSERT_EQ(library_->Generation(), 2);
  }

  // Opens an instance with block size 1024, the parameter at a4 volts, the input filled with `in`, and
  // its pins' first statuses delivered as the host does.
  void OpenWith(float in, float a4 = 5.0f, int32_t block = 1024) {
    host_.Create(library_->MakeModule());
    host_.Open(44100.0f, block);
    host_.SetFloat(kA4, a4);
    host_.DeliverStatus(kA4, ST_STATIC);
    host_.Fill(kVolts, in);
    host_.DeliverStatus(kVolts, ST_STATIC);
  }

  static constexpr int32_t kVolts = 0, kHertz = 1, kA4 = 2;
  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedHost host_;
};

TEST_F(Volts2HzTest, Description) {
  ModuleProperties properties{};
  EXPECT_EQ(library_->GetModuleProperties()(1, &properties), 0);
  EXPECT_EQ(properties.sdkVersion, 2230);
  ASSERT_EQ(library_->GetModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "WNX Volts2Hz");
  EXPECT_STREQ(properties.id, "WNX Volts2Hz");
  EXPECT_STREQ(
      properties.about,
      "WNX Volts 2 Hertz - v1.0.1\n\nConverts Volts to Hertz.\n\nSet the Parameter 'Voltage for A4' to "
      "whatever voltage you want to represent A3 (440 hertz).");
  EXPECT_EQ(properties.flags, 0);
  EXPECT_EQ(library_->MakeModule()(0, OBJ_GUI, nullptr, 0), nullptr);
  EXPECT_EQ(library_->MakeModule()(1, OBJ_DSP, nullptr, 0), nullptr);

  host_.Create(library_->MakeModule());
  test::ExpectPins(host_, {{"Volts", DIR_IN, DT_FSAMPLE, "0", nullptr},
                           {"Hertz", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
                           {"Voltage for A4 (440hz)", DIR_PARAMETER, DT_FLOAT, "5.0", nullptr}});
}

TEST_F(Volts2HzTest, ConvertsPitchToFrequency) {
  struct Case {
    float in, a4, hertz_over_10;
  };
  for (Case c : {Case{0.5f, 5.0f, 44.0f}, Case{0.6f, 5.0f, 88.0f}, Case{0.4f, 5.0f, 22.0f},
                 Case{0.0f, 5.0f, 1.375f}, Case{0.4f, 4.0f, 44.0f}, Case{0.5f, 4.5f, 44.0f * std::sqrt(2.0f)},
                 Case{-0.5f, 5.0f, 0.04296875f}, Case{1.0f, 0.0f, 45056.0f}}) {
    SCOPED_TRACE(testing::Message() << c.in << " at " << c.a4);
    test::ScriptedHost host;
    host.Create(library_->MakeModule());
    host.Open(44100.0f, 64);
    host.SetFloat(kA4, c.a4);
    host.DeliverStatus(kA4, ST_STATIC);
    host.Fill(kVolts, c.in);
    host.DeliverStatus(kVolts, ST_RUN);
    host.Process(0, 64);
    EXPECT_FLOAT_EQ(host.Buffer(kHertz)[0], c.hertz_over_10);
    EXPECT_FLOAT_EQ(host.Buffer(kHertz)[63], c.hertz_over_10);
  }
}

// The conversion through the module, block by block, for the inputs `in` at a4 volts.
std::vector<float> Convert(host::ModuleLibrary& library, const std::vector<float>& in, float a4) {
  test::ScriptedHost host;
  host.Create(library.MakeModule());
  host.Open(44100.0f, 1024);
  host.SetFloat(2, a4);
  host.DeliverStatus(2, ST_STATIC);
  host.DeliverStatus(0, ST_RUN);
  std::vector<float> out;
  for (size_t done = 0; done < in.size(); done += 1024) {
    const auto n = static_cast<int32_t>(std::min<size_t>(1024, in.size() - done));
    std::memcpy(host.Buffer(0), in.data() + done, sizeof(float) * static_cast<size_t>(n));
    host.Process(0, n - static_cast<int32_t>(done / 1024 % 3));  // calls that end before the block does too
    host.Process(n - static_cast<int32_t>(done / 1024 % 3), static_cast<int32_t>(done / 1024 % 3));
    out.insert(out.end(), host.Buffer(1), host.Buffer(1) + n);
  }
  return out;
}

// Sample inputs: a dense sweep over +-200 V, every pitch a semitone apart, and random bit patterns
// (NaN, infinities, denormals and huge values among them).
std::vector<float> Inputs() {
  std::vector<float> in;
  for (int i = 0; i <= 1 << 18; ++i) in.push_back(-20.0f + 40.0f * static_cast<float>(i) / (1 << 18));
  for (int semitone = -1200; semitone <= 1200; ++semitone)
    in.push_back(static_cast<float>(semitone) / 120.0f);
  std::mt19937 bits(9);
  for (int i = 0; i < 1 << 16; ++i) {
    const uint32_t u = static_cast<uint32_t>(bits());
    float x;
    std::memcpy(&x, &u, sizeof x);
    in.push_back(x);
  }
  return in;
}

// Distance in units in the last place between two floats of one sign (or zero).
int64_t Ulps(float a, float b) {
  auto ordered = [](float x) {
    int32_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? -static_cast<int64_t>(i & 0x7fffffff) : static_cast<int64_t>(i);
  };
  return std::llabs(ordered(a) - ordered(b));
}

// factor x 2^(10 x in) with factor = 44 / 2^a4, evaluated in double precision and rounded to a float
// once: the module's output lies within one unit in the last place of it, whatever the parameter.
TEST_F(Volts2HzTest, WithinOneUlpOfTheDoublePrecisionConversion) {
  const std::vector<float> in = Inputs();
  for (float a4 : {5.0f, 4.0f, 0.0f, -7.3f, 31.25f, -120.0f, 131.0f, 150.0f, -130.0f}) {
    SCOPED_TRACE(a4);
    const std::vector<float> out = Convert(*library_, in, a4);
    const double factor = static_cast<float>(44.0 * dsp::Exp2(-static_cast<double>(a4)));
    for (size_t i = 0; i < in.size(); ++i) {
      const auto reference = static_cast<float>(factor * dsp::Exp2(10.0f * in[i]));
      ASSERT_FALSE(std::isnan(out[i])) << in[i];
      ASSERT_LE(Ulps(out[i], reference), 1) << in[i] << ": " << out[i] << " against " << reference;
    }
  }
}

// The conversion uses no library function and only SSE2 arithmetic, so both builds give the same bits:
// a digest of the outputs above, at a few parameters, is one constant on Linux and on Windows.
TEST_F(Volts2HzTest, TheSameBitsOnEveryBuild) {
  const std::vector<float> in = Inputs();
  uint64_t digest = 14695981039346656037ull;  // FNV-1a, 64 bits
  for (float a4 : {5.0f, -7.3f, 131.0f}) {
    for (float y : Convert(*library_, in, a4)) {
      uint32_t u;
      std::memcpy(&u, &y, sizeof u);
      for (int byte = 0; byte < 4; ++byte) digest = (digest ^ ((u >> (8 * byte)) & 0xffu)) * 1099511628211ull;
    }
  }
  EXPECT_EQ(digest, 5720560564808832883ull);
}

TEST_F(Volts2HzTest, ExtremeInputsStayBounded) {
  OpenWith(0.0f);
  host_.DeliverStatus(kVolts, ST_RUN);
  float* in = host_.Buffer(kVolts);
  in[0] = NAN, in[1] = INFINITY, in[2] = -INFINITY, in[3] = 1e30f, in[4] = -1e30f, in[5] = 13.0f;
  host_.Process(0, 1024);
  const float* out = host_.Buffer(kHertz);
  EXPECT_EQ(out[0], 0.0f);  // NaN reads as the lowest pitch
  EXPECT_EQ(out[1], INFINITY);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], INFINITY);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(out[5], INFINITY);  // 130 V: past a float's range
  EXPECT_FLOAT_EQ(out[6], 1.375f);
}

TEST_F(Volts2HzTest, StaticInputAnnouncesChangedAndSleepsAfterOneBlock) {
  OpenWith(0.5f);
  host_.DeliverStatus(kVolts, ST_RUN);
  host_.clock = 500;
  host_.requests.clear();
  host_.DeliverStatus(kVolts, ST_CHANGED);
  auto status = host_.RequestsOf(HOST_SET_PIN_STATUS);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].index, kHertz);
  EXPECT_EQ(status[0].value, ST_CHANGED);
  EXPECT_EQ(status[0].ptr, 500);
  EXPECT_EQ(host_.RequestsOf(HOST_PROCESS_CHANGED).size(), 1u);  // switched to the settling routine

  for (int call = 1; call <= 4; ++call) {
    EXPECT_TRUE(host_.Process(256 * ((call - 1) % 4), 256));
    EXPECT_EQ(host_.sleeping, call == 4) << "after call " << call;
  }
  EXPECT_FLOAT_EQ(host_.Buffer(kHertz)[1023], 44.0f);
  EXPECT_FALSE(host_.Process(0, 256));  // asleep: the host calls nothing
}

TEST_F(Volts2HzTest, StreamingInputNeverSleeps) {
  OpenWith(0.5f);
  host_.requests.clear();
  host_.DeliverStatus(kVolts, ST_RUN);
  EXPECT_EQ(host_.RequestsOf(HOST_SET_PIN_STATUS).back().value, ST_RUN);
  for (int call = 0; call < 10; ++call) host_.Process(0, 1024);
  EXPECT_FALSE(host_.sleeping);
}

TEST_F(Volts2HzTest, ParameterChangeAnnouncesTheInputStatusAndKeepsTheRoutine) {
  OpenWith(0.4f);
  host_.DeliverStatus(kVolts, ST_RUN);
  host_.requests.clear();
  host_.SetFloat(kA4, 4.0f);
  host_.DeliverStatus(kA4, ST_CHANGED);
  ASSERT_EQ(host_.RequestsOf(HOST_SET_PIN_STATUS).size(), 1u);
  EXPECT_EQ(host_.RequestsOf(HOST_SET_PIN_STATUS)[0].value, ST_RUN);
  host_.Process(0, 1024);
  EXPECT_FLOAT_EQ(host_.Buffer(kHertz)[0], 44.0f);

  host_.DeliverStatus(kVolts, ST_CHANGED);  // the input settles
  host_.requests.clear();
  host_.DeliverStatus(kA4, ST_CHANGED);
  EXPECT_EQ(host_.RequestsOf(HOST_SET_PIN_STATUS)[0].value, ST_STATIC);
  EXPECT_TRUE(host_.RequestsOf(HOST_PROCESS_CHANGED).empty());
}

TEST_F(Volts2HzTest, HostWithFewerPinsThanDescribed) {
  host_.Create(library_->MakeModule());
  host_.Open(44100.0f, 64, 1);  // only "Volts": no output pin, no buffer for it
  host_.DeliverStatus(kVolts, ST_RUN);
  host_.Process(0, 64);
  host_.DeliverStatus(kVolts, ST_CHANGED);
  host_.Process(0, 64);
  EXPECT_TRUE(host_.RequestsOf(HOST_SET_PIN_STATUS).empty());
  EXPECT_TRUE(host_.sleeping);
}

TEST_F(Volts2HzTest, UsedUpCountdownSleepsAgainAtOnce) {
  OpenWith(0.5f, 5.0f, 64);
  host_.DeliverStatus(kVolts, ST_CHANGED);
  host_.Process(0, 64);
  ASSERT_TRUE(host_.sleeping);
  host_.Deliver({host_.clock, 99, 0, 0, nullptr, nullptr});  // any event wakes it
  EXPECT_TRUE(host_.Process(0, 16));
  EXPECT_TRUE(host_.sleeping);
}

}  // namespace
}  // namespace vk
