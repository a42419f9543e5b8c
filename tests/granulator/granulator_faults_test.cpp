// TQ_Granulator under inputs far outside their ranges, hosts that make fewer pins, odd sample rates,
// the variations' ranges and spread, and the envelope tables shared by instances on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/granulator/granulator_rig.h"

namespace vk::test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int64_t kInterval = 882;

bool AllFinite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

float Peak(const std::vector<float>& v) {
  float peak = 0.0f;
  for (float x : v) peak = std::max(peak, std::fabs(x));
  return peak;
}

// A bad sample on one input for a while: no crash, no read outside the buffer (the sanitizer build
// checks), finite outputs; once the input is good again, grains of the input come back.
TEST(GranulatorFaults, BadInputsStayFiniteAndRecover) {
  struct Case {
    GranulatorPin pin;
    float bad, good;  // samples
  };
  const Case cases[] = {
      {kInput, kNan, 0.5f},       {kInput, kInf, 0.5f},        {kInput, -1e30f, 0.5f},
      {kPitch, kNan, 0.5f},       {kPitch, kInf, 0.5f},        {kPitch, -kInf, 0.5f},
      {kPitch, 1e30f, 0.5f},      {kPitch, -1e30f, 0.5f},      {kPitch, 1e6f, 0.5f},
      {kGrainSize, kNan, 2.0f},   {kGrainSize, kInf, 2.0f},    {kGrainSize, 1e30f, 2.0f},
      {kGrainSize, -5.0f, 2.0f},  {kGrainSize, 0.0f, 2.0f},    {kGrainRate, kNan, 2.0f},
      {kGrainRate, kInf, 2.0f},   {kGrainRate, -kInf, 2.0f},   {kGrainRate, 0.0f, 2.0f},
      {kGrainRate, -0.0f, 2.0f},  {kGrainRate, -1e-30f, 2.0f}, {kGrainRate, 1e-30f, 2.0f},
      {kGrainRate, -2.0f, 2.0f},  {kPitchVar, kNan, 0.0f},     {kPitchVar, 1e30f, 0.0f},
      {kSizeVar, kNan, 0.0f},     {kSizeVar, 1e30f, 0.0f},     {kSizeVar, 3.0f, 0.0f},
      {kRateVar, kNan, 0.0f},     {kRateVar, 1e30f, 0.0f},     {kRateVar, 2.0f, 0.0f},
      {kRateVar, -5.0f, 0.0f},    {kPhaseShift, kNan, 0.0f},   {kPhaseShift, kInf, 0.0f},
      {kPhaseShift, 1e30f, 0.0f}, {kPhaseShift, -1e30f, 0.0f},
  };
  for (const Case& c : cases) {
    for (int32_t streaming : {ST_CHANGED, ST_RUN}) {
      SCOPED_TRACE(testing::Message()
                   << "pin " << c.pin << " at " << c.bad << (streaming == ST_RUN ? ", streaming" : ""));
      GranulatorRig rig(0.5f);
      rig.Run(2000);
      if (c.pin == kInput) {
        const float bad = c.bad;
        rig.Stream(kInput, [bad](int64_t) { return bad; });
      } else {
        rig.SetSample(c.pin, c.bad, streaming);
      }
      const Rendered during = rig.Run(20000);
      EXPECT_TRUE(AllFinite(during.out));
      EXPECT_TRUE(AllFinite(during.latency));
      EXPECT_LE(Peak(during.out), 1e4f);
      if (c.pin == kInput) {
        rig.Stream(kInput, [](int64_t) { return 0.5f; });
      } else {
        rig.SetSample(c.pin, c.good, streaming);
      }
      // The longest wait: a grain drawn at 1 % of the rate (100 intervals), then one interval more.
      const Rendered after = rig.Run(102 * kInterval);
      EXPECT_TRUE(AllFinite(after.out));
      ASSERT_GE(after.out.size(), 2 * kInterval);
      const std::vector<float> last(after.out.end() - 2 * kInterval, after.out.end());
      EXPECT_NEAR(Peak(last), 0.5f, 1e-3f);  // Sine grains of the DC input again
      EXPECT_NEAR(after.latency.back(), 2.0f, 1e-6f);
    }
  }
}

TEST(GranulatorFaults, MaxBufferOutOfRange) {
  struct Case {
    float ms;
    bool ten_seconds;
  };
  for (const Case c : {Case{0.0f, false}, Case{-100.0f, false}, Case{kNan, false}, Case{kInf, true},
                       Case{1e30f, true}, Case{10000.0f, true}}) {
    SCOPED_TRACE(c.ms);
    GranulatorRig rig;
    rig.SetMaxBuffer(c.ms);
    rig.SetEnum(kEnvelopeType, 0);
    rig.SetEnum(kGrainPitch, 1);
    rig.SetEnum(kGlissAllowance, 128);  // 112896 samples back
    rig.Stream(kInput, [](int64_t n) { return static_cast<float>(n) * 1e-6f; });
    const Rendered r = rig.Run(130 * 1024);
    EXPECT_TRUE(AllFinite(r.out));
    // With ten seconds of buffer the grain plays what came in 112895 samples earlier.
    const int64_t n = 125 * 1024;
    if (c.ten_seconds) {
      EXPECT_FLOAT_EQ(r.out[n], static_cast<float>(n - 112895) * 1e-6f);
    } else {
      EXPECT_GT(r.out[n], 0.127f);  // a ring of 2 (n = 1) holds only the last two samples
    }
  }
}

TEST(GranulatorFaults, ZeroClockIncrementReadsTheEnvelopeStart) {
  for (int32_t envelope : {0, 1}) {
    GranulatorRig rig(0.5f);
    rig.SetEnum(kEnvelopeType, envelope);
    rig.Run(3 * kInterval);           // up to a grain start
    rig.SetSample(kGrainRate, kInf);  // that grain's clock holds: grainLength x clockIncrement is 0
    const Rendered r = rig.Run(4096);
    // It sounds for its 882 samples at the envelope's start (None: full level; Sine: 0); no grain
    // follows while the clock holds.
    for (int64_t n = 0; n < kInterval; ++n) ASSERT_NEAR(r.out[n], envelope == 0 ? 0.5f : 0.0f, 1e-6f) << n;
    for (int64_t n = kInterval; n < 4096; ++n) ASSERT_EQ(r.out[n], 0.0f) << n;
  }
}

TEST(GranulatorFaults, EnvelopeTypesOutsideTheListPlayUnshaped) {
  for (int32_t type : {-1, 7, 99}) {
    GranulatorRig rig(0.5f);
    rig.SetEnum(kEnvelopeType, type);
    const Rendered r = rig.Run(4096);
    for (int64_t n = 2 * kInterval; n < 4096; ++n) ASSERT_EQ(r.out[n], 0.5f) << type << " at " << n;
  }
}

TEST(GranulatorFaults, GlissValuesOutsideTheList) {
  for (int32_t gliss : {0, -3, 32767}) {
    GranulatorRig rig(0.5f);
    rig.SetEnum(kGrainPitch, 1);
    rig.SetEnum(kGlissAllowance, gliss);
    rig.Stream(kPitch, [](int64_t n) { return 0.5f + 0.3f * static_cast<float>(std::sin(n * 0.01)); });
    const Rendered r = rig.Run(8192);
    EXPECT_TRUE(AllFinite(r.out));
    EXPECT_LE(Peak(r.out), 0.5f + 1e-6f);
  }
}

TEST(GranulatorFaults, OddSampleRates) {
  for (float rate : {0.0f, -44100.0f, kNan, 1e9f, 8000.0f}) {
    SCOPED_TRACE(rate);
    GranulatorRig rig(0.5f, 512, rate);
    const Rendered r = rig.Run(8192);
    EXPECT_TRUE(AllFinite(r.out));
    EXPECT_TRUE(AllFinite(r.latency));
    EXPECT_NEAR(r.latency.back(), 2.0f, 1e-5f);  // 20 ms whatever the rate it is held to
  }
}

TEST(GranulatorFaults, HostWithFewerPinsThanDescribed) {
  std::string error;
  auto library = host::ModuleLibrary::Load(ModulePath("TQ_Granulator"), error);
  ASSERT_NE(library, nullptr) << error;
  for (int32_t pins : {0, 1, 12, 13}) {
    SCOPED_TRACE(pins);
    ScriptedHost host;
    host.Create(library->MakeModule());
    host.Open(44100.0f, 64, pins);
    for (int32_t pin = 0; pin < pins && pin <= kGlissAllowance; ++pin) host.DeliverStatus(pin, ST_RUN);
    for (int call = 0; call < 4; ++call) host.Process(0, 64);
    for (const HostRequest& r : host.RequestsOf(HOST_SET_PIN_STATUS)) {
      EXPECT_LT(r.index, pins);  // 12 pins: "Latency (ms)" only
    }
    EXPECT_EQ(host.RequestsOf(HOST_SET_PIN_STATUS).empty(), pins < 12);
  }
}

// Interval lengths between grain starts of DC input, grains 1 ms long so that each start shows.
std::vector<int64_t> Intervals(const std::vector<float>& out) {
  const std::vector<int64_t> onsets = Onsets(out, 1000);
  std::vector<int64_t> intervals;
  for (size_t k = 1; k < onsets.size(); ++k) intervals.push_back(onsets[k] - onsets[k - 1]);
  return intervals;
}

TEST(GranulatorVariation, RateVariesByUpToFiftyPercent) {
  GranulatorRig rig(0.5f);
  rig.SetEnum(kEnvelopeType, 0);
  rig.Set(kGrainSize, 1.0f);
  rig.Set(kRateVar, 10.0f);
  const std::vector<int64_t> intervals = Intervals(rig.Run(120000).out);
  ASSERT_GE(intervals.size(), 80u);
  double sum = 0.0;
  for (int64_t i : intervals) {
    EXPECT_GE(i, 588 - 1);   // 20 ms / 1.5, give or take the clock's remainder
    EXPECT_LE(i, 1764 + 1);  // 20 ms / 0.5
    sum += static_cast<double>(i);
  }
  const auto [low, high] = std::minmax_element(intervals.begin(), intervals.end());
  EXPECT_LT(*low, 700);
  EXPECT_GT(*high, 1500);
  EXPECT_NEAR(sum / static_cast<double>(intervals.size()), 969.0, 100.0);  // 882 x ln 3 / (100 % / 100)

  // Another instance opened now draws another sequence.
  GranulatorRig other(0.5f);
  other.SetEnum(kEnvelopeType, 0);
  other.Set(kGrainSize, 1.0f);
  other.Set(kRateVar, 10.0f);
  EXPECT_NE(Intervals(other.Run(120000).out), intervals);
}

TEST(GranulatorVariation, SizeVariesByUpToAHundredPercent) {
  GranulatorRig rig(0.5f);
  rig.SetEnum(kEnvelopeType, 0);
  rig.Set(kGrainRate, 40.0f);  // 1764 samples: room for a grain twice the size
  rig.Set(kSizeVar, 10.0f);
  const Rendered r = rig.Run(200000);
  std::vector<int64_t> lengths;
  for (int64_t start = 3 * 1764; start + 1764 <= static_cast<int64_t>(r.out.size()); start += 1764) {
    int64_t sounding = 0;
    for (int64_t i = start; i < start + 1764; ++i) sounding += r.out[i] != 0.0f;
    lengths.push_back(sounding);
  }
  ASSERT_GE(lengths.size(), 100u);
  const auto [low, high] = std::minmax_element(lengths.begin(), lengths.end());
  EXPECT_GE(*low, 0);
  EXPECT_LE(*high, 1764);
  EXPECT_LT(*low, 200);
  EXPECT_GT(*high, 1550);
}

TEST(GranulatorVariation, PitchVariesByUpToOneInTheRatio) {
  GranulatorRig rig;
  rig.SetEnum(kEnvelopeType, 0);
  rig.SetMaxBuffer(1000.0f);
  rig.Set(kPitchVar, 10.0f);
  rig.Stream(kInput, [](int64_t n) { return static_cast<float>(n % 100000) * 1e-5f; });
  const Rendered r = rig.Run(90000);
  std::vector<double> slopes;  // input samples per output sample, one per grain
  for (int64_t start = 3 * kInterval; start + kInterval < 90000; start += kInterval) {
    slopes.push_back((r.out[start + 400] - r.out[start + 100]) / 300.0 / 1e-5);
  }
  const auto [low, high] = std::minmax_element(slopes.begin(), slopes.end());
  EXPECT_GE(*low, -1e-3);
  EXPECT_LE(*high, 2.0 + 1e-3);
  EXPECT_LT(*low, 0.3);
  EXPECT_GT(*high, 1.7);
}

TEST(GranulatorShared, TablesOutliveEveryInstanceButTheLast) {
  std::string error;
  auto library = host::ModuleLibrary::Load(ModulePath("TQ_Granulator"), error);
  ASSERT_NE(library, nullptr) << error;
  {
    ScriptedHost never_opened;  // made and destroyed without open: it holds no share of the tables
    never_opened.Create(library->MakeModule());
  }
  auto first = std::make_unique<GranulatorRig>(0.5f);
  first->Run(4096);
  {
    GranulatorRig second(0.5f);
    second.Run(1024);
  }  // the second goes; the first still reads its envelope
  const Rendered r = first->Run(4096);
  EXPECT_NEAR(Peak(r.out), 0.5f, 1e-4f);
  first.reset();              // the last one: the tables are freed
  GranulatorRig third(0.5f);  // and built again
  EXPECT_NEAR(Peak(third.Run(4096).out), 0.5f, 1e-4f);
}

TEST(GranulatorShared, InstancesOnSeveralThreads) {
  std::string error;
  auto library = host::ModuleLibrary::Load(ModulePath("TQ_Granulator"), error);
  ASSERT_NE(library, nullptr) << error;
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<ScriptedHost>> hosts;  // registered before the threads start
  for (int t = 0; t < kThreads; ++t) hosts.push_back(std::make_unique<ScriptedHost>());
  std::vector<float> peaks(kThreads * 20, 0.0f);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ScriptedHost& host = *hosts[static_cast<size_t>(t)];
      for (int round = 0; round < 20; ++round) {
        host.Create(library->MakeModule());
        host.Open(44100.0f, 512);
        host.Fill(kInput, 0.5f);
        host.Fill(kPitch, 0.5f);
        host.Fill(kGrainSize, 2.0f);
        host.Fill(kGrainRate, 2.0f);
        host.DeliverStatus(kInput, ST_RUN);
        float peak = 0.0f;
        for (int block = 0; block < 8; ++block) {
          host.Process(0, 512);
          for (int i = 0; i < 512; ++i) peak = std::max(peak, host.Buffer(kOutput)[i]);
        }
        peaks[static_cast<size_t>(t * 20 + round)] = peak;
        host.Close();
        host.requests.clear();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (float peak : peaks) EXPECT_NEAR(peak, 0.5f, 1e-4f);
}

}  // namespace
}  // namespace vk::test
