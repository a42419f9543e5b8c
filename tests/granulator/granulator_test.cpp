// TQ_Granulator loaded from its built library: description, grain timing and latency, pitch, phase,
// envelopes, one grain at a time, off/on and sleep, buffer reallocation, Fixed and Variable pitch, and
// the module against a model of its description.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "granulator/envelope_tables.h"
#include "tests/granulator/granulator_model.h"
#include "tests/granulator/granulator_rig.h"
#include "tests/support/pin_expectations.h"

namespace vk::test {
namespace {

constexpr int64_t kInterval = 882;  // 20 ms at 44.1 kHz

float Ramp(int64_t n) { return static_cast<float>(n % 20000) * 1e-4f; }
float Saw(int64_t n) { return static_cast<float>(std::fmod(n * 110.0 / 44100.0, 1.0) * 1.6 - 0.8); }

TEST(Granulator, Description) {
  GranulatorRig rig;
  ASSERT_TRUE(rig.loaded());
  std::string error;
  auto library = host::ModuleLibrary::Load(ModulePath("TQ_Granulator"), error);
  ModuleProperties properties{};
  EXPECT_EQ(library->GetModuleProperties()(1, &properties), 0);
  ASSERT_EQ(library->GetModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "TQ_Granulator");
  EXPECT_STREQ(properties.id, "TQGranulator 1.1+");
  EXPECT_EQ(properties.sdkVersion, 2230);
  EXPECT_EQ(properties.flags, 0);
  EXPECT_EQ(library->MakeModule()(0, OBJ_GUI, nullptr, 0), nullptr);
  EXPECT_EQ(library->MakeModule()(1, OBJ_DSP, nullptr, 0), nullptr);

  const std::vector<PinRow> expected{
      {"Input", DIR_IN, DT_FSAMPLE, "0", nullptr},
      {"Pitch", DIR_IN, DT_FSAMPLE, "5", nullptr},
      {"Grain Size (ms)", DIR_IN, DT_FSAMPLE, "20", "200,0,200,0"},
      {"Grain Rate (ms)", DIR_IN, DT_FSAMPLE, "20", "200,0,200,0"},
      {"Pitch Var", DIR_IN, DT_FSAMPLE, "0", nullptr},
      {"Grain Size Var", DIR_IN, DT_FSAMPLE, "0", nullptr},
      {"Grain Rate Var", DIR_IN, DT_FSAMPLE, "0", nullptr},
      {"Phase Shift", DIR_IN, DT_FSAMPLE, "0", nullptr},
      {"Off/On", DIR_IN, DT_ENUM, "1", "off,on"},
      {"Envelope Type", DIR_IN, DT_ENUM, "1",
       "None, Sine, Gaussian, quasi-Gaussian, Rectified Sine, Triangle, Trapezoid"},
      {"Gliss Allowance", DIR_IN, DT_ENUM, "1", "0=1,1=2,2=4,3=8,4=16,5=32,6=64,7=128"},
      {"Latency (ms)", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Output", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Max Buffer (ms)", DIR_PARAMETER, DT_FLOAT, "500", nullptr},
      {"Grain Pitch", DIR_PARAMETER, DT_ENUM, "0", "Fixed,Variable"},
  };
  ExpectPins(rig.host(), expected);

  // The help names every pin under its heading.
  const std::string about = properties.about;
  EXPECT_EQ(about.rfind("TQ_Granulator v1.1\n", 0), 0u);
  EXPECT_NE(about.find("Quick Help: (best viewed at 1280x1024 or higher resolution -- same info is in "
                       "documentation)"),
            std::string::npos);
  EXPECT_NE(about.find("Single-stream quasi-synchronous granulator."), std::string::npos);
  EXPECT_NE(about.find("Pitch - Pitch shift, 1 volt/octave, 5 volts = no change"), std::string::npos);
  EXPECT_NE(about.find("Phase Shift - Shifts the phase of the oscillator that drives grain production"),
            std::string::npos);
  size_t at = 0;
  for (const char* heading : {"Inputs:\n", "Outputs:\n", "Parameters:\n"}) {
    at = about.find(heading, at);
    ASSERT_NE(at, std::string::npos) << heading;
  }
  for (const PinRow& pin : expected) {
    EXPECT_NE(about.find(std::string("\n") + pin.name + " - "), std::string::npos) << pin.name;
  }
}

TEST(Granulator, DefaultGrainEveryTwentyMillisecondsFromTwentyBack) {
  GranulatorRig rig;
  rig.SetEnum(kEnvelopeType, 0);  // None: the grain is the recorded input itself
  rig.Stream(kInput, Ramp);
  const Rendered r = rig.Run(8 * 1024);
  for (float latency : r.latency) ASSERT_NEAR(latency, 2.0f, 1e-6f);  // 20 ms
  // 882 samples behind the recording position: sample n plays what came in at n - 881.
  for (int64_t n = 881; n < 8 * 1024; ++n) ASSERT_EQ(r.out[n], Ramp(n - 881)) << n;
  for (int64_t n = 0; n < 881; ++n)
    ASSERT_EQ(r.out[n], 0.0f) << n;  // the first grain reads the cleared buffer

  // With the Sine envelope each grain starts at 0 and peaks half way.
  GranulatorRig sine(0.5f);
  const Rendered s = sine.Run(8 * 1024);
  for (int64_t start = kInterval; start + kInterval < 8 * 1024; start += kInterval) {
    EXPECT_NEAR(s.out[start], 0.0f, 1e-6f) << start;
    EXPECT_NEAR(s.out[start + 441], 0.5f, 1e-4f) << start;
    EXPECT_GT(s.out[start - 1], 0.0f) << start;
  }
}

TEST(Granulator, SixVoltsDoublesTheRatioAndTheLatency) {
  GranulatorRig rig;
  rig.SetEnum(kEnvelopeType, 0);
  rig.Set(kPitch, 6.0f);
  rig.Stream(kInput, Ramp);
  const Rendered r = rig.Run(6 * 1024);
  EXPECT_NEAR(r.latency.back(), 4.0f, 1e-6f);
  // A grain starting at s plays from s - 1763 on, two input samples per output sample.
  for (int64_t s = 2 * kInterval; s + kInterval < 6 * 1024; s += kInterval) {
    // (6 V as a float is a hair above 0.6: the ratio is 2.0000003.)
    for (int64_t i = 0; i < kInterval; ++i)
      ASSERT_NEAR(r.out[s + i], Ramp(s - 1763 + 2 * i), 1e-6f) << s << " + " << i;
  }
}

TEST(Granulator, PhaseShiftOfTenVoltsDelaysGrainsByHalfAnInterval) {
  struct Case {
    float volts;
    int64_t delay;
  };
  for (const Case c : {Case{0.0f, 0}, Case{10.0f, 441}, Case{5.0f, 221}}) {
    GranulatorRig rig(0.5f);
    rig.SetEnum(kEnvelopeType, 0);
    rig.Set(kGrainSize, 10.0f);  // half the interval: a gap shows each start
    rig.Set(kPhaseShift, c.volts);
    const Rendered r = rig.Run(8 * 1024);
    const std::vector<int64_t> onsets = Onsets(r.out, kInterval / 2);
    ASSERT_GE(onsets.size(), 6u) << c.volts;
    for (size_t k = 0; k < onsets.size(); ++k) {
      EXPECT_EQ(onsets[k], static_cast<int64_t>(k + 1) * kInterval + c.delay) << c.volts << " onset " << k;
    }
  }
}

TEST(Granulator, EachEnvelopeShapesTheGrain) {
  const gran::EnvelopeTables tables;
  for (int type = 0; type <= 6; ++type) {
    GranulatorRig rig(0.5f);
    rig.SetEnum(kEnvelopeType, type);
    const Rendered r = rig.Run(4 * 1024);
    const int64_t start = 2 * kInterval;
    for (int64_t i = 0; i < kInterval; ++i) {
      const double x = 1024.0 * static_cast<double>(i) / kInterval;  // clock 50 per sample, step 1024 / 44100
      double e = 1.0;
      if (type > 0) {
        const auto k = static_cast<int>(x);
        e = gran::EnvelopePoint(type, k) +
            (x - k) * (gran::EnvelopePoint(type, k + 1) - gran::EnvelopePoint(type, k));
      }
      ASSERT_NEAR(r.out[start + i], 0.5 * e, 2e-5) << "type " << type << " sample " << i;
    }
    const double middle = r.out[start + 441];
    EXPECT_NEAR(middle, 0.5, 1e-4) << type;  // every shape is 1 half way
    const double first = r.out[start];
    EXPECT_NEAR(first, type == 0 ? 0.5 : (type == 2 || type == 3) ? 0.5 * 0.011109 : 0.0, 1e-6) << type;
  }
}

TEST(Granulator, GrainLongerThanTheIntervalIsCutByTheNext) {
  GranulatorRig rig(0.5f);
  rig.SetEnum(kEnvelopeType, 5);  // Triangle: it would peak at 882 samples of a 1764-sample grain
  rig.Set(kGrainSize, 40.0f);
  const Rendered r = rig.Run(6 * 1024);
  for (int64_t s = 2 * kInterval; s + kInterval < 6 * 1024; s += kInterval) {
    EXPECT_EQ(r.out[s], 0.0f) << s;  // the new grain starts, the old one is gone
    EXPECT_NEAR(r.out[s - 1], 0.5f * 881.0f / 882.0f, 1e-4f) << s;
    for (int64_t i = 1; i < kInterval; ++i) ASSERT_GT(r.out[s + i], r.out[s + i - 1]) << s;  // only the rise
  }
  EXPECT_NEAR(r.latency.back(), 4.0f, 1e-6f);  // 40 ms of grain, read from 40 ms back
}

// A grain of "Grain Size" x sample rate / 100 samples plays that many whole samples: one when the product
// is exactly 1 (the shortest grain), none just below it. Each run of output is one grain.
TEST(Granulator, TheShortestGrainPlaysOneSample) {
  struct Case {
    float size;  // the "Grain Size" sample: 1 / 441 is a product of exactly 1 at 44.1 kHz
    size_t played;
  };
  const float one = 1.0f / 441.0f;
  ASSERT_EQ(one * 441.0f, 1.0f);
  for (const Case c : {Case{one, 1}, Case{std::nextafter(one, 0.0f), 0}, Case{3.5f / 441.0f, 3}}) {
    SCOPED_TRACE(c.size);
    GranulatorRig rig(0.5f);
    rig.SetEnum(kEnvelopeType, 0);  // None: the recorded input itself
    rig.SetSample(kGrainSize, c.size);
    const Rendered r = rig.Run(8 * 1024);
    std::vector<size_t> runs;
    for (size_t n = kInterval; n < r.out.size(); ++n) {  // the first grain reads the cleared buffer
      if (r.out[n] == 0.0f) continue;
      ASSERT_EQ(r.out[n], 0.5f) << n;
      if (r.out[n - 1] == 0.0f) {
        EXPECT_EQ(n % kInterval, 0u) << n;  // a grain starts every 882 samples
        runs.push_back(0);
      }
      ++runs.back();
    }
    EXPECT_EQ(runs.size(), c.played == 0 ? 0u : 9u);  // the grains from samples 882 to 7938
    for (size_t length : runs) EXPECT_EQ(length, c.played);
  }
}

TEST(Granulator, OffOrAllInputsStaticSleepsAfterTwoBlocks) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "off" : "inputs static");
    GranulatorRig rig(0.5f, 256);
    rig.Run(4 * 256);
    rig.host().requests.clear();
    if (which == 0) {
      rig.SetEnum(kOffOn, 0);
    } else {
      rig.host().DeliverStatus(kInput, ST_STATIC);
    }
    const auto status = rig.host().RequestsOf(HOST_SET_PIN_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].index, kLatency);
    EXPECT_EQ(status[1].index, kOutput);
    EXPECT_EQ(status[1].value, which == 0 ? ST_RUN : ST_STATIC);  // the inputs' highest status
    float* latency = rig.host().Buffer(kLatency);
    latency[0] = -1.0f;  // not written while settling
    for (int call = 1; call <= 2; ++call) {
      const Rendered r = rig.Run(256);
      for (float x : r.out) ASSERT_EQ(x, 0.0f);
      EXPECT_EQ(r.latency[0], -1.0f);
      EXPECT_EQ(rig.host().sleeping, call == 2) << call;  // after two block sizes
    }
    EXPECT_EQ(rig.host().RequestsOf(HOST_SLEEP).size(), 1u);
    EXPECT_FALSE(rig.host().Process(0, 256));
  }
}

TEST(Granulator, OnAgainResumesWhereTheClockWas) {
  GranulatorRig rig(0.5f);
  rig.SetEnum(kEnvelopeType, 0);
  rig.Set(kGrainSize, 10.0f);
  rig.Run(1000);
  rig.SetEnum(kOffOn, 0);
  rig.Run(2048);
  rig.SetEnum(kOffOn, 1);
  const Rendered r = rig.Run(4096);
  // The clock did not run while off: the grain due at 1764 comes 1764 - 1000 samples after waking.
  const std::vector<int64_t> onsets = Onsets(r.out);
  ASSERT_FALSE(onsets.empty());
  EXPECT_EQ(onsets[0], 764);
}

TEST(Granulator, BufferReallocationClearsTheRecordedAudio) {
  for (float ms : {100.0f, 500.0f, 2000.0f}) {  // smaller, the same, larger
    GranulatorRig rig(0.5f);
    rig.SetEnum(kEnvelopeType, 0);
    rig.Run(3 * 1024 + 100);  // mid-grain: the grain started at 2646
    rig.SetMaxBuffer(ms);
    const Rendered r = rig.Run(4096);
    // Everything recorded before is gone: a sample is heard only once it was recorded after the change.
    for (int64_t i = 0; i < 4096; ++i)
      ASSERT_EQ(r.out[i], i >= 881 ? 0.5f : 0.0f) << ms << " ms, sample " << i;
  }
}

TEST(Granulator, GlissAllowanceOnlyInVariableMode) {
  struct Case {
    int32_t mode, gliss;
    float latency;
  };
  for (const Case c :
       {Case{0, 1, 2.0f}, Case{0, 128, 2.0f}, Case{1, 1, 2.0f}, Case{1, 4, 8.0f}, Case{1, 128, 256.0f}}) {
    GranulatorRig rig;
    rig.SetMaxBuffer(10000.0f);
    rig.SetEnum(kGrainPitch, c.mode);
    rig.SetEnum(kGlissAllowance, c.gliss);
    const Rendered r = rig.Run(2048);
    EXPECT_NEAR(r.latency.back(), c.latency, 1e-5f) << c.mode << " " << c.gliss;
  }
}

TEST(Granulator, VariableModeFollowsPitchDuringTheGrain) {
  for (int32_t mode : {0, 1}) {
    GranulatorRig rig;
    rig.SetEnum(kEnvelopeType, 0);
    rig.SetEnum(kGrainPitch, mode);
    rig.SetEnum(kGlissAllowance, 2);
    rig.Stream(kInput, Ramp);
    const int64_t jump = 3 * kInterval + 300;  // inside the grain that starts at 2646
    rig.Stream(kPitch, [jump](int64_t n) { return n < jump ? 0.5f : 0.6f; });
    const Rendered r = rig.Run(4 * 1024);
    const double before = r.out[jump - 1] - r.out[jump - 2], after = r.out[jump + 11] - r.out[jump + 10];
    EXPECT_NEAR(before, 1e-4, 1e-7) << mode;
    EXPECT_NEAR(after, mode == 1 ? 2e-4 : 1e-4, 1e-7) << mode;
  }
}

TEST(Granulator, BackToFixedModeTheGrainKeepsItsStartingRatio) {
  GranulatorRig rig;
  rig.SetEnum(kEnvelopeType, 0);
  rig.SetEnum(kGrainPitch, 1);
  rig.SetEnum(kGlissAllowance, 4);
  rig.Stream(kInput, Ramp);
  rig.Run(5 * kInterval + 100);  // into the grain that starts at 4410, at the ratio 1
  rig.Set(kPitch, 6.0f);         // Variable: the grain now reads at 2
  Rendered r = rig.Run(100);
  EXPECT_NEAR(r.out[51] - r.out[50], 2e-4, 1e-7);
  rig.SetEnum(kGrainPitch, 0);  // Fixed: back to the ratio the grain started with
  r = rig.Run(100);
  EXPECT_NEAR(r.out[51] - r.out[50], 1e-4, 1e-7);
}

// The module and the model, sample by sample, with variations at 0.
TEST(Granulator, AgreesWithTheModel) {
  const gran::EnvelopeTables tables;
  struct Case {
    const char* name;
    float pitch_v, size_v, rate_v, phase_v;
    int32_t envelope, mode, gliss;
    float max_ms;
    bool pitch_lfo, rate_lfo;
  };
  const Case cases[] = {
      {"defaults", 5.0f, 20.0f, 20.0f, 0.0f, 1, 0, 1, 500.0f, false, false},
      {"6 V", 6.0f, 20.0f, 20.0f, 0.0f, 2, 0, 1, 500.0f, false, false},
      {"5.3 V", 5.3f, 20.0f, 20.0f, 0.0f, 3, 0, 1, 500.0f, false, false},
      {"3.7 V", 3.7f, 33.0f, 20.0f, 0.0f, 4, 0, 1, 500.0f, false, false},
      {"cut", 5.0f, 30.0f, 17.0f, 0.0f, 5, 0, 1, 500.0f, false, false},
      {"gaps", 4.5f, 7.0f, 25.0f, 0.0f, 6, 0, 1, 500.0f, false, false},
      {"phase", 5.0f, 20.0f, 20.0f, 3.3f, 1, 0, 1, 500.0f, false, false},
      {"none", 5.2f, 20.0f, 20.0f, 0.0f, 0, 0, 1, 500.0f, false, false},
      {"fixed, pitch LFO", 5.0f, 20.0f, 20.0f, 0.0f, 1, 0, 1, 500.0f, true, false},
      {"variable, pitch LFO", 5.0f, 20.0f, 20.0f, 0.0f, 1, 1, 4, 500.0f, true, false},
      {"variable, 6.5 V", 6.5f, 20.0f, 20.0f, 0.0f, 2, 1, 2, 1000.0f, false, false},
      {"rate LFO", 5.0f, 15.0f, 20.0f, 0.0f, 1, 0, 1, 500.0f, false, true},
      {"small buffer, 7 V", 7.0f, 20.0f, 20.0f, 0.0f, 1, 0, 1, 10.0f, false, false},
      {"small buffer, variable", 5.5f, 20.0f, 20.0f, 0.0f, 1, 1, 8, 30.0f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GranulatorRig rig;
    rig.SetMaxBuffer(c.max_ms);
    rig.SetEnum(kEnvelopeType, c.envelope);
    rig.SetEnum(kGrainPitch, c.mode);
    rig.SetEnum(kGlissAllowance, c.gliss);
    rig.Set(kGrainSize, c.size_v);
    rig.Set(kPhaseShift, c.phase_v);
    auto pitch = [&c](int64_t n) {
      return c.pitch_lfo ? static_cast<float>(0.5 + 0.08 * std::sin(n * 0.0021)) : c.pitch_v / 10.0f;
    };
    auto rate = [&c](int64_t n) {
      return c.rate_lfo ? static_cast<float>(2.0 + 1.2 * std::sin(n * 0.0013)) : c.rate_v / 10.0f;
    };
    if (c.pitch_lfo)
      rig.Stream(kPitch, pitch);
    else
      rig.Set(kPitch, c.pitch_v);
    if (c.rate_lfo)
      rig.Stream(kGrainRate, rate);
    else
      rig.Set(kGrainRate, c.rate_v);
    rig.Stream(kInput, Saw);
    constexpr int32_t kFrames = 12000;
    const Rendered r = rig.Run(kFrames);

    GrainModel model({c.max_ms, c.mode == 1, c.gliss, c.envelope}, tables);
    for (int64_t n = 0; n < kFrames; ++n) {
      float latency = 0.0f;
      const float y = model.Step(Saw(n), pitch(n), c.size_v / 10.0f, rate(n), c.phase_v / 10.0f, &latency);
      ASSERT_NEAR(r.out[n], y, 2e-5) << "sample " << n;
      ASSERT_NEAR(r.latency[n], latency, 1e-5) << "sample " << n;
    }
  }
}

// The block routines that skip per-sample work for inputs that do not stream give what the
// sample-by-sample routine gives, bit for bit, however the host splits its calls.
TEST(Granulator, SameOutputWhateverTheRoutineAndTheCallSizes) {
  struct Case {
    const char* name;
    float pitch_v, size_v, rate_v, phase_v;
    int32_t envelope, mode, gliss;
    float max_ms;
  };
  const Case cases[] = {
      {"defaults", 5.0f, 20.0f, 20.0f, 0.0f, 1, 0, 1, 500.0f},
      {"fraction, none", 5.37f, 20.0f, 20.0f, 0.0f, 0, 0, 1, 500.0f},
      {"cut, phase", 6.1f, 40.0f, 13.0f, 7.0f, 3, 0, 1, 500.0f},
      {"gaps", 4.0f, 5.0f, 30.0f, 0.0f, 5, 0, 1, 500.0f},
      {"wrapping reads", 7.0f, 20.0f, 20.0f, 0.0f, 1, 0, 1, 12.0f},
      {"tiny buffer", 5.0f, 20.0f, 20.0f, 0.0f, 1, 0, 1, 0.05f},
      {"variable", 6.3f, 20.0f, 20.0f, 0.0f, 2, 1, 8, 500.0f},
      {"negative rate", 5.0f, 20.0f, -20.0f, 0.0f, 1, 0, 1, 500.0f},
      {"rate 0", 5.0f, 20.0f, 0.0f, 0.0f, 1, 0, 1, 500.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> reference;
    for (int variant = 0; variant < 4; ++variant) {
      GranulatorRig rig(0.0f, 1024);
      rig.SetMaxBuffer(c.max_ms);
      rig.SetEnum(kEnvelopeType, c.envelope);
      rig.SetEnum(kGrainPitch, c.mode);
      rig.SetEnum(kGlissAllowance, c.gliss);
      rig.Set(kGrainSize, c.size_v);
      rig.Set(kPhaseShift, c.phase_v);
      // variant 0: rate and pitch announced as streaming (sample by sample); the others static.
      rig.Set(kGrainRate, c.rate_v, variant == 0 ? ST_RUN : ST_CHANGED);
      rig.Set(kPitch, c.pitch_v, variant == 0 ? ST_RUN : ST_CHANGED);
      rig.Stream(kInput, Saw);
      const int32_t call = variant == 2 ? 37 : (variant == 3 ? 1 : 0);
      const Rendered r = rig.Run(6000, call);
      if (variant == 0) {
        reference = r.out;
        continue;
      }
      ASSERT_EQ(r.out.size(), reference.size());
      for (size_t n = 0; n < reference.size(); ++n)
        ASSERT_EQ(r.out[n], reference[n]) << "variant " << variant << " sample " << n;
    }
  }
}

// A streaming "Grain Rate (ms)" is followed sample by sample whatever the calls: runs of the clock and
// grain starts fall across call and chunk boundaries at every call size, with the rate through 0, below
// 0 and NaN, a grain cut by the next, a small ring whose reads wrap, and each "Grain Pitch" mode.
TEST(Granulator, AStreamingRateGivesTheSameOutputWhateverTheCallSizes) {
  struct Case {
    const char* name;
    float size_v, pitch_v;
    int32_t mode;
    float max_ms;
  };
  const Case cases[] = {
      {"fixed", 20.0f, 5.0f, 0, 500.0f},
      {"fixed, pitched, cut", 45.0f, 6.3f, 0, 500.0f},
      {"fixed, wrapping reads", 20.0f, 7.0f, 0, 12.0f},
      {"variable", 20.0f, 5.5f, 1, 500.0f},
  };
  const auto rate = [](int64_t n) -> float {
    if (n % 2900 == 1000) return NAN;
    const double lfo = 1.5 * std::sin(n * 0.0017);
    return static_cast<float>(n % 5000 < 300 ? 0.0 : lfo);  // stretches of 0 and negative rates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> reference;
    for (const int32_t call : {0, 1, 37, 300}) {
      GranulatorRig rig(0.0f, 1024);
      rig.SetMaxBuffer(c.max_ms);
      rig.SetEnum(kGrainPitch, c.mode);
      rig.SetEnum(kGlissAllowance, 2);
      rig.Set(kGrainSize, c.size_v);
      rig.Set(kPitch, c.pitch_v);
      rig.Stream(kGrainRate, rate);
      rig.Stream(kInput, Saw);
      const Rendered r = rig.Run(20000, call);
      if (reference.empty()) {
        reference = r.out;
        continue;
      }
      ASSERT_EQ(r.out.size(), reference.size());
      for (size_t n = 0; n < reference.size(); ++n)
        ASSERT_EQ(r.out[n], reference[n]) << "call " << call << " sample " << n;
    }
  }
}

}  // namespace
}  // namespace vk::test
