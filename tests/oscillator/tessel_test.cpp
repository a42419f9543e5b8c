// Tessel through the scripted host: its description, "Active" and the sleep, pitch in both scales and at
// every sample rate, the twelve table waveforms against a model of their formulas, pulse width and morph,
// the waveform restart, and windowed hard sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "oscillator/float_index.h"
#include "oscillator/shared_wavetables.h"
#include "oscillator/table_choice.h"
#include "tests/oscillator/spectrum.h"
#include "tests/oscillator/tessel_rig.h"
#include "tests/support/pin_expectations.h"
#include "tests/support/skewed_call.h"

namespace vk::test {
namespace {

using osc::kCycleLength;
using osc::kPhaseCycle;

// The same tables as the module's (same code, same process-independent arithmetic), for the models.
const osc::WavetableSet& Tables() {
  static const osc::WavetableSet* set = osc::AcquireWavetables({});
  return *set;
}

TEST(Tessel, Description) {
  TesselRig rig;
  ASSERT_TRUE(rig.loaded());
  ModuleProperties properties{};
  EXPECT_EQ(rig.library().GetModuleProperties()(1, &properties), 0);
  EXPECT_EQ(properties.sdkVersion, 2080);
  ASSERT_EQ(rig.library().GetModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "Tessel_FP");
  EXPECT_STREQ(properties.id, "TESSEL_FP");
  const std::string about = properties.about;
  EXPECT_EQ(about.rfind("Bandlimited alias free oscillator\n", 0), 0u);
  for (const char* feature : {"- Bandlimited wavetable synthesis", "- Antialiased hardsync",
                              "- Pulse Width modulation and waveform morphing"})
    EXPECT_NE(about.find(feature), std::string::npos) << feature;
  EXPECT_EQ(properties.flags, 0);
  EXPECT_EQ(rig.library().MakeModule()(0, OBJ_GUI, nullptr, 0), nullptr);
  EXPECT_EQ(rig.host().record()->magic, 0x5345507bu);

  test::ExpectPins(
      rig.host(),
      {
          {"Pitch", DIR_IN, DT_FSAMPLE, "5", "10,0.01,10,0.01"},
          {"Pulse Width", DIR_IN, DT_FSAMPLE, "0", "10,-10,10,-10"},
          {"Active", DIR_IN, DT_FSAMPLE, "0", nullptr},
          {"Sync", DIR_IN, DT_FSAMPLE, "0", nullptr},
          {"Waveform", DIR_IN, DT_ENUM, "0",
           "Sine,Sawtooth,Ramp,Square(PW),Pulse(PW),Bi-Pulse(PW),Triangle,VintageSaw,ExpSaw,Morph "
           "Triangle,Parabola,"
           "Saw-Square,BPF Noise,White Noise,Saw minBLEP,Sqr minBlep"},
          {"Output", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
          {"PhaseOut", DIR_OUT, DT_FSAMPLE, nullptr, nullptr},
          {"Freq Scale", DIR_PARAMETER, DT_ENUM, "0", "1 Volt/Octave,1 Volt/KHz"},
          {"Cache wavetable to disk", DIR_PARAMETER, DT_ENUM, "1", "Yes,No"},
      });
}

TEST(Tessel, AsksTheHostForItsLibraryPath) {
  TesselRig rig;
  const auto requests = rig.host().RequestsOf(HOST_MODULE_FILE_PATH);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value, 300);
  EXPECT_NE(requests[0].ptr, 0);
  if (sizeof(void*) == 4) {  // the wide name's address travels in the index
    const auto* name = reinterpret_cast<const char16_t*>(static_cast<intptr_t>(requests[0].index));
    EXPECT_EQ(std::u16string(name), u"TESSEL.sem");
  }
}

int32_t Statuses(const ScriptedHost& host, int32_t pin, int32_t status) {
  int32_t count = 0;
  for (const HostRequest& r : host.RequestsOf(HOST_SET_PIN_STATUS))
    count += r.index == pin && r.value == status;
  return count;
}

TEST(Tessel, InactiveByDefaultSleepsAfterOneBlock) {
  TesselRig rig(44100.0f, 1024);
  EXPECT_EQ(Statuses(rig.host(), TesselRig::kOutput, ST_RUN), 1);  // announced at open
  EXPECT_EQ(Statuses(rig.host(), TesselRig::kPhaseOut, ST_RUN), 1);
  rig.Start(kSawtooth, 0.0f);
  for (int32_t call = 0; call < 3; ++call) {
    rig.Run(256);
    EXPECT_FALSE(rig.host().sleeping) << call;
  }
  const auto last = rig.Run(256);
  EXPECT_TRUE(rig.host().sleeping);
  EXPECT_EQ(Statuses(rig.host(), TesselRig::kOutput, ST_STATIC), 1);
  EXPECT_EQ(Statuses(rig.host(), TesselRig::kPhaseOut, ST_STATIC), 1);
  for (float x : last.out) ASSERT_EQ(x, 0.0f);
  for (float x : last.phase) ASSERT_EQ(x, 0.0f);
}

TEST(Tessel, ActiveStartsAndStopsIt) {
  TesselRig rig;
  rig.Start(kSawtooth, 0.0f);
  rig.Run(1024);
  ASSERT_TRUE(rig.host().sleeping);
  rig.SetActive(5.0f);  // wakes the module
  EXPECT_EQ(Statuses(rig.host(), TesselRig::kOutput, ST_RUN), 2);
  auto playing = rig.Run(2048);
  EXPECT_FALSE(rig.host().sleeping);
  EXPECT_GT(*std::max_element(playing.out.begin(), playing.out.end()), 0.45f);
  rig.SetActive(0.0f);
  auto stopping = rig.Run(1024);
  EXPECT_TRUE(rig.host().sleeping);
  for (float x : stopping.out) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(Statuses(rig.host(), TesselRig::kOutput, ST_STATIC), 2);
}

// "Active" back on before the silent block has run: the module plays again (the description would leave
// it installed in its sleep routine, silent, until the next change).
TEST(Tessel, ActiveReturningBeforeTheSleepPlaysAgain) {
  TesselRig rig;
  rig.Start(kSawtooth, 1.0f);
  rig.Run(512);
  rig.SetActive(0.0f);
  rig.SetActive(1.0f);
  const auto r = rig.Run(2048);
  EXPECT_FALSE(rig.host().sleeping);
  EXPECT_GT(*std::max_element(r.out.begin(), r.out.end()), 0.45f);
}

TEST(Tessel, StreamingActiveAtZeroPlays) {
  TesselRig rig;
  rig.Start(kSawtooth, 0.0f);
  rig.SetActive(0.0f, ST_RUN);
  const auto r = rig.Run(2048);
  EXPECT_FALSE(rig.host().sleeping);
  EXPECT_GT(*std::max_element(r.out.begin(), r.out.end()), 0.45f);
}

TEST(Tessel, PitchOneVoltPerOctave) {
  struct Case {
    float pitch;
    double hz;
  };
  const double top = 440.0 * std::pow(2.0, 4.9);  // 9.9 V: about 13.1 kHz
  const Case cases[] = {{0.5f, 440.0}, {0.0f, 13.75}, {0.1f, 27.5}, {-0.1f, 27.5},
                        {0.6f, 880.0}, {0.99f, top},  {1.2f, top},  {-3.0f, top}};
  for (const int16_t waveform : {kSawtooth, kSawMinBlep}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "waveform " << waveform << " pitch " << c.pitch);
      TesselRig rig;
      rig.Start(waveform);
      const auto r = rig.Run(4096, {.pitch = TesselRig::Constant(c.pitch)});
      EXPECT_NEAR(MeanStep(r.phase) * 44100.0, c.hz, c.hz * 2e-4);
    }
  }
}

TEST(Tessel, PitchOneVoltPerKilohertz) {
  for (const float pitch : {0.1f, -0.1f, 0.05f}) {
    SCOPED_TRACE(pitch);
    TesselRig table;
    table.Start(kSawtooth, 1.0f, false, 1);
    const auto t = table.Run(4096, {.pitch = TesselRig::Constant(pitch)});
    EXPECT_NEAR(MeanStep(t.phase) * 44100.0, pitch * 10000.0, 0.05);  // a negative pitch runs backwards
    TesselRig blep;
    blep.Start(kSawMinBlep, 1.0f, false, 1);
    const auto b = blep.Run(4096, {.pitch = TesselRig::Constant(pitch)});
    EXPECT_NEAR(MeanStep(b.phase) * 44100.0, std::fabs(pitch) * 10000.0, 0.05);
  }
}

TEST(Tessel, FreqScaleTakesEffectAtTheNextPitchChange) {
  TesselRig rig;
  rig.Start(kSawtooth);
  rig.Run(1024, {.pitch = TesselRig::Constant(0.1f)});
  rig.SetFreqScale(1);
  const auto same = rig.Run(1024, {.pitch = TesselRig::Constant(0.1f)});
  EXPECT_NEAR(MeanStep(same.phase) * 44100.0, 27.5, 0.01);
  const auto changed = rig.Run(1024, {.pitch = TesselRig::Constant(0.1001f)});
  EXPECT_NEAR(MeanStep(changed.phase) * 44100.0, 1001.0, 0.05);
}

// Two instances opened at different sample rates each play at their own rate's pitch (a table shared by
// rate, rewritten by each open, would leave the first at the second's).
TEST(Tessel, InstancesAtDifferentRatesKeepTheirPitch) {
  TesselRig first(44100.0f);
  TesselRig second(96000.0f);
  first.Start(kSine);
  second.Start(kSine);
  EXPECT_NEAR(MeanStep(first.Run(4096).phase) * 44100.0, 440.0, 0.01);
  EXPECT_NEAR(MeanStep(second.Run(4096).phase) * 96000.0, 440.0, 0.01);
}

TEST(Tessel, EverySampleRateFromEightTo192Kilohertz) {
  for (const float rate : {8000.0f, 11025.0f, 13000.0f, 22050.0f, 48000.0f, 192000.0f}) {
    for (const int16_t scale : {0, 1}) {
      for (int16_t waveform = 0; waveform < kWaveformCount; ++waveform) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, scale " << scale << ", waveform " << waveform);
        TesselRig rig(rate, 256);
        rig.Start(waveform, 1.0f, waveform % 3 == 0, scale);
        const auto r = rig.Run(1024, {.pitch = [](int64_t n) { return n < 512 ? 0.99f : -0.75f; },
                                      .width = TesselRig::Constant(0.3f),
                                      .sync = [](int64_t n) { return static_cast<float>(n % 37) / 37.0f; }});
        for (size_t i = 0; i < r.out.size(); ++i) {
          ASSERT_TRUE(std::isfinite(r.out[i]) && std::fabs(r.out[i]) < 8.0f) << i << ": " << r.out[i];
          ASSERT_TRUE(r.phase[i] >= 0.0f && r.phase[i] <= 1.0f) << i << ": " << r.phase[i];
        }
      }
    }
  }
  // At 8 kHz the top pitch lies above the sample rate: its step wraps into one cycle, 13139.5 - 8000 Hz.
  TesselRig rig(8000.0f);
  rig.Start(kSawtooth);
  const auto r = rig.Run(4096, {.pitch = TesselRig::Constant(0.99f)});
  const double step = MeanStep(r.phase);
  EXPECT_NEAR((step < 0.0 ? step + 1.0 : step) * 8000.0, 440.0 * std::pow(2.0, 4.9) - 8000.0, 1.0);
}

// ---------------------------------------------------------------------------------------------------------
// The table waveforms against the formulas, read in double precision from the same tables at the module's
// own phase ("PhaseOut" carries it, to within its float rounding).
// ---------------------------------------------------------------------------------------------------------

double Read(const float* cycle, uint32_t phase) {
  phase &= 0x7fffffffu;
  const uint32_t i0 = phase >> 21;
  const double fraction = (phase & 0x1fffffu) / 2097152.0;
  return cycle[i0] + fraction * (static_cast<double>(cycle[(i0 + 1) & 1023]) - cycle[i0]);
}

int32_t TableAt(double pitch) {  // the 1 V/octave table offset of a pitch sample at 44.1 kHz
  static const auto choice = [] {
    auto c = std::make_unique<osc::TableChoice>();
    c->Build(Tables(), 44100.0f);
    return c;
  }();
  const int32_t n = osc::FloorRound(static_cast<float>(32768.0 * std::min(std::fabs(pitch), 0.99)));
  return choice->Octave()[n];
}

double Model(int16_t waveform, uint32_t ph, double pw, int32_t table, bool sync) {
  const osc::WavetableSet& t = Tables();
  const float* saw = t.saw.data() + table;
  const float* tri = t.triangle.data() + table;
  const float* vin = t.vintage.data() + table;
  const float* par = t.parabola.data() + table;
  const float* sine = t.sync_windows.data() + 8 * kCycleLength;
  pw = std::clamp(pw, -1.0, 1.0);
  const auto d = static_cast<uint32_t>(std::floor(pw * 0.49 * 2147483648.0) + 1073741824.0);
  const uint32_t ph2 = ph + d;
  switch (waveform) {
    case kSine:
      return Read(sine, ph) - 0.5;
    case kSawtooth:
      return -Read(saw, ph);
    case kRamp:
      return Read(saw, ph);
    case kSquarePw:
      return Read(saw, ph) - Read(saw, ph2);
    case kPulsePw:
      return Read(saw, ph) - 0.5 * Read(saw, ph2);
    case kBiPulsePw:
      return Read(saw, ph) - 0.5 * (Read(saw, ph + d) + Read(saw, ph - d));
    case kTriangle:
      return Read(tri, ph);
    case kVintageSaw:
      return sync ? Read(vin, ph) : -Read(vin, ph);
    case kExpSaw:
      return -(Read(saw, ph) - 0.3 * Read(par, ph2));
    case kMorphTriangle: {
      const auto m = static_cast<uint32_t>(std::floor(pw * 0.475 * 2147483648.0) + 1073741824.0);
      return (Read(par, ph) - Read(par, ph + m)) / (2.0 * std::sin((m >> 16) * std::numbers::pi / 32768.0));
    }
    case kParabola:
      return Read(par, ph);
    case kSawSquare:
      return Read(saw, ph) - (pw + 1.0) * 0.5 * Read(saw, ph + 0x40000000u);
    default:
      return 0.0;
  }
}

uint32_t PhaseOf(float phase_out) { return static_cast<uint32_t>(std::llround(phase_out * 2147483648.0)); }

TEST(Tessel, TableWaveformsFollowTheirFormulas) {
  for (int16_t waveform = kSine; waveform <= kSawSquare; ++waveform) {
    for (const double pw : {-1.0, -0.4, 0.0, 0.7, 1.0, 2.5}) {
      SCOPED_TRACE(testing::Message() << "waveform " << waveform << " width " << pw);
      TesselRig rig;
      rig.Start(waveform);
      const float pitch = 0.43f;
      const auto r = rig.Run(
          2048, {.pitch = TesselRig::Constant(pitch), .width = TesselRig::Constant(static_cast<float>(pw))});
      double worst = 0.0;
      for (size_t i = 0; i < r.out.size(); ++i) {
        const double expected = Model(waveform, PhaseOf(r.phase[i]), pw, TableAt(pitch), false);
        worst = std::max(worst, std::fabs(r.out[i] - expected));
      }
      EXPECT_LT(worst, 2e-4);  // "PhaseOut" holds the phase to about 2^-24 of a cycle
    }
  }
}

// A block of one pitch takes a four-samples-at-a-time path; calls of one sample take the sample-by-sample
// one. Both give the same samples, bit for bit.
TEST(Tessel, SteadyPitchPathMatchesTheSampleBySamplePath) {
  for (int16_t waveform = kSine; waveform <= kSawSquare; ++waveform) {
    SCOPED_TRACE(waveform);
    const TesselInputs in{.pitch = TesselRig::Constant(0.61f),
                          .width = [](int64_t n) { return std::sin(0.01f * static_cast<float>(n)) * 1.3f; }};
    TesselRig blocks(44100.0f, 2048);
    blocks.Start(waveform);
    TesselRig single(44100.0f, 2048);
    single.Start(waveform);
    const auto a = blocks.Run(1030, in, 1030);
    const auto b = single.Run(1030, in, 1);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.phase, b.phase);
  }
}

// A moving pitch, or sync, takes a four-lanes-at-a-time path in blocks (each lane reading its own table);
// calls of one sample take the sample-by-sample one. Both give the same samples, bit for bit: for pitches
// that cross tables every few samples, stairs (a pitch held over lanes, and a "Freq Scale" change that
// takes effect only at the next change of pitch), pitches that are NaN, infinite, negative or beyond the
// limit, 1 V/kHz pitches beyond a cycle per sample, and sync with wraps, values beyond +-2^20 and NaN.
TEST(Tessel, MovingPitchAndSyncPathsMatchTheSampleBySamplePath) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    TesselInputs in;
    bool sync;
    int16_t second_scale;  // "Freq Scale" for the second half
  };
  const auto sweep = [](int64_t n) { return 0.2f + 0.6f * static_cast<float>(n % 1500) / 1500.0f; };
  const auto width = [](int64_t n) { return std::sin(0.013f * static_cast<float>(n)) * 1.2f; };
  const auto master = [](double hz) {
    return
        [hz](int64_t n) { return static_cast<float>(std::fmod(static_cast<double>(n) * hz / 44100.0, 1.0)); };
  };
  const Case cases[] = {
      {"sweep", {.pitch = sweep, .width = width}, false, 0},
      {"stairs, then 1 V/kHz",
       {.pitch = [](int64_t n) { return 0.3f + 0.01f * static_cast<float>((n / 3) % 40); }, .width = width},
       false,
       1},
      {"odd pitches",
       {.pitch =
            [&](int64_t n) {
              const float odd[] = {nan, inf, -0.55f, 1.7f, -inf, 0.0f, 0.99f, 0.9899f};
              return n % 5 == 0 ? odd[(n / 5) % 8] : sweep(n);
            },
        .width = [&](int64_t n) { return n % 7 == 0 ? nan : width(n); }},
       false,
       1},
      {"1 V/kHz beyond a cycle a sample",
       {.pitch = [](int64_t n) { return -9.0f + 0.011f * static_cast<float>(n % 1700); }, .width = width},
       false,
       1},
      {"sync, steady pitch",
       {.pitch = TesselRig::Constant(0.52f), .width = width, .sync = master(110.0)},
       true,
       0},
      {"sync and sweep", {.pitch = sweep, .width = width, .sync = master(3000.0)}, true, 0},
      {"odd sync values",
       {.pitch = sweep,
        .width = width,
        .sync =
            [&](int64_t n) {
              const float odd[] = {nan, 2e7f, -3.25f, inf, 1048576.0f, -1048577.0f};
              return n % 11 == 0 ? odd[(n / 11) % 6] : master(440.0)(n);
            }},
       true,
       1},
  };
  for (const Case& c : cases) {
    for (int16_t waveform = kSine; waveform <= kSawSquare; ++waveform) {
      SCOPED_TRACE(testing::Message() << c.what << ", waveform " << waveform);
      TesselRig blocks(44100.0f, 2048);
      blocks.Start(waveform, 1.0f, c.sync);
      TesselRig single(44100.0f, 2048);
      single.Start(waveform, 1.0f, c.sync);
      auto a = blocks.Run(1504, c.in, 1030);  // the second half starts inside a stair
      auto b = single.Run(1504, c.in, 1);
      blocks.SetFreqScale(c.second_scale);
      single.SetFreqScale(c.second_scale);
      const auto a2 = blocks.Run(1501, c.in, 1030);
      const auto b2 = single.Run(1501, c.in, 1);
      a.out.insert(a.out.end(), a2.out.begin(), a2.out.end());
      b.out.insert(b.out.end(), b2.out.begin(), b2.out.end());
      a.phase.insert(a.phase.end(), a2.phase.begin(), a2.phase.end());
      b.phase.insert(b.phase.end(), b2.phase.begin(), b2.phase.end());
      ASSERT_EQ(a.out, b.out);
      ASSERT_EQ(a.phase, b.phase);
    }
  }
}

// Four process calls of 256 frames made on a stack skewed by `skew` bytes; the output they wrote.
std::vector<float> FourCallsAtSkew(ScriptedHost& host, int32_t skew) {
  std::vector<float> out;
  for (int32_t call = 0; call < 4; ++call) {
    CallProcessSkewed(host.record()->process, host.record()->object, 0, 256, skew);
    out.insert(out.end(), host.Buffer(TesselRig::kOutput), host.Buffer(TesselRig::kOutput) + 256);
  }
  return out;
}

// The four-lane paths keep their stack data aligned whatever the caller's stack alignment (the 32-bit
// host promises only 4 bytes): every waveform renders the same at every skew.
TEST(Tessel, SteadyPathsAtEveryStackSkew) {
  for (int16_t waveform = 0; waveform < kWaveformCount; ++waveform) {
    SCOPED_TRACE(waveform);
    std::vector<float> reference;
    for (const int32_t skew : kStackSkews) {
      TesselRig rig(44100.0f, 256);
      rig.Start(waveform);
      ScriptedHost& host = rig.host();
      host.Fill(TesselRig::kPitch, 0.47f);
      host.Fill(TesselRig::kWidth, 0.2f);
      const std::vector<float> out = FourCallsAtSkew(host, skew);
      if (reference.empty()) reference = out;
      EXPECT_EQ(out, reference) << "skew " << skew;
    }
  }
}

// The same for the four-lane paths of a moving pitch (at 1 V/kHz, whose pitch update goes through the
// stack) and of sync.
TEST(Tessel, MovingPitchAndSyncPathsAtEveryStackSkew) {
  for (const bool sync : {false, true}) {
    for (int16_t waveform = kSine; waveform <= kSawSquare; ++waveform) {
      SCOPED_TRACE(testing::Message() << "waveform " << waveform << (sync ? ", sync" : ""));
      std::vector<float> reference;
      for (const int32_t skew : kStackSkews) {
        TesselRig rig(44100.0f, 256);
        rig.Start(waveform, 1.0f, sync, 1);
        ScriptedHost& host = rig.host();
        for (int32_t i = 0; i < 256; ++i) {
          host.Buffer(TesselRig::kPitch)[i] = 0.05f + 0.001f * static_cast<float>(i);
          host.Buffer(TesselRig::kSync)[i] = static_cast<float>(i % 50) / 50.0f;
        }
        host.Fill(TesselRig::kWidth, 0.2f);
        const std::vector<float> out = FourCallsAtSkew(host, skew);
        if (reference.empty()) reference = out;
        EXPECT_EQ(out, reference) << "skew " << skew;
      }
    }
  }
}

// Samples of one cycle at a low pitch (13.75 Hz: 3207 samples a cycle), by cycle position.
double At(const TesselRig::Render& r, double position) {
  for (size_t i = 1; i < r.phase.size(); ++i) {
    if (r.phase[i] >= position) return r.out[i];
  }
  return NAN;
}

TEST(Tessel, QuotedShapes) {
  const auto cycle = [](int16_t waveform, float pw) {
    TesselRig rig;
    rig.Start(waveform);
    return rig.Run(3300, {.pitch = TesselRig::Constant(0.0f), .width = TesselRig::Constant(pw)});
  };
  const auto sine = cycle(kSine, 0.0f);
  EXPECT_NEAR(sine.out[0], -0.5f, 1e-6);
  EXPECT_NEAR(At(sine, 0.5), 0.5f, 1e-4);
  const auto saw = cycle(kSawtooth, 0.0f);
  const auto ramp = cycle(kRamp, 0.0f);
  EXPECT_NEAR(At(saw, 0.02), -0.48, 0.03);
  EXPECT_NEAR(At(saw, 0.98), 0.48, 0.03);
  for (size_t i = 0; i < saw.out.size(); ++i) ASSERT_EQ(saw.out[i], -ramp.out[i]);

  const auto square = cycle(kSquarePw, 0.0f);  // +0.5 for the first half, -0.5 for the second
  EXPECT_NEAR(At(square, 0.25), 0.5, 0.01);
  EXPECT_NEAR(At(square, 0.75), -0.5, 0.01);
  const auto narrow = cycle(kSquarePw, 1.0f);  // +0.99 for the first 1 %, -0.01 after
  EXPECT_NEAR(At(narrow, 0.005), 0.99, 0.02);
  EXPECT_NEAR(At(narrow, 0.5), -0.01, 0.01);
  const auto wide = cycle(kSquarePw, -1.0f);  // +0.01 for the first 99 %, -0.99 for the last 1 %
  EXPECT_NEAR(At(wide, 0.5), 0.01, 0.01);
  EXPECT_NEAR(At(wide, 0.995), -0.99, 0.02);
  double mean = 0.0;
  for (size_t i = 0; i < 3207; ++i) mean += narrow.out[i];
  EXPECT_NEAR(mean / 3207.0, 0.0, 2e-3);  // no offset at any width

  const auto saw_square_low = cycle(kSawSquare, -1.0f);  // the plain sawtooth table: "Ramp"
  for (size_t i = 0; i < ramp.out.size(); ++i) ASSERT_NEAR(saw_square_low.out[i], ramp.out[i], 1e-6);
  const auto saw_square_high = cycle(kSawSquare, 1.0f);  // two half-cycle-offset sawtooths: a square
  EXPECT_NEAR(At(saw_square_high, 0.25), 0.5, 0.01);
  EXPECT_NEAR(At(saw_square_high, 0.75), -0.5, 0.01);

  const auto morph = cycle(kMorphTriangle, 0.0f);  // k = 16384, gain 0.5: a symmetric triangle
  const auto triangle_peak = *std::max_element(morph.out.begin(), morph.out.begin() + 3207);
  const auto triangle_trough = *std::min_element(morph.out.begin(), morph.out.begin() + 3207);
  EXPECT_NEAR(triangle_peak, -triangle_trough, 1e-3);
  for (const double x : {0.1, 0.2, 0.3, 0.4}) EXPECT_NEAR(At(morph, 0.5 + x), At(morph, 0.5 - x), 2e-3) << x;
  EXPECT_NEAR(At(morph, 0.375) - At(morph, 0.125), At(morph, 0.25) - At(morph, 0.0), 5e-3);  // straight sides
}

TEST(Tessel, PulseWidthBeyondTenVoltsActsAsTenVolts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const int16_t waveform : {kSquarePw, kBiPulsePw, kMorphTriangle, kSawSquare, kExpSaw}) {
    const auto render = [waveform](float pw) {
      TesselRig rig;
      rig.Start(waveform);
      return rig.Run(1024, {.width = TesselRig::Constant(pw)}).out;
    };
    SCOPED_TRACE(waveform);
    EXPECT_EQ(render(3.0f), render(1.0f));
    EXPECT_EQ(render(1e30f), render(1.0f));
    EXPECT_EQ(render(-2.5f), render(-1.0f));
    EXPECT_EQ(render(nan), render(0.0f));
  }
}

TEST(Tessel, WaveformChangeRestartsThePhase) {
  TesselRig rig;
  rig.Start(kSawtooth);
  const auto before = rig.Run(700);
  EXPECT_GT(before.phase.back(), 0.0f);
  rig.SetWaveform(kTriangle);
  const auto after = rig.Run(100);
  EXPECT_EQ(after.phase[0], 0.0f);
  EXPECT_EQ(after.out[0], static_cast<float>(Model(kTriangle, 0, 0.0, TableAt(0.5), false)));
  for (const int16_t outside :
       {int16_t{kWaveformCount}, int16_t{40}, int16_t{-1}}) {  // the routine stays, the cycle still restarts
    SCOPED_TRACE(outside);
    rig.SetWaveform(outside);
    const auto kept = rig.Run(100);
    EXPECT_EQ(kept.phase[0], 0.0f);
    EXPECT_NEAR(kept.out[5], Model(kTriangle, PhaseOf(kept.phase[5]), 0.0, TableAt(0.5), false), 1e-5);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Windowed hard sync.
// ---------------------------------------------------------------------------------------------------------

double Window(int32_t c, double s) {
  const float* w = Tables().sync_windows.data() + c * kCycleLength;
  const double x = 1024.0 * (s - std::floor(s));
  const auto k = static_cast<int32_t>(std::floor(x));
  return w[k & 1023] + (x - k) * (static_cast<double>(w[(k + 1) & 1023]) - w[k & 1023]);
}

TEST(Tessel, SyncRestartsAtTheWrapAndWindows) {
  TesselRig rig;
  rig.Start(kRamp, 1.0f, true);
  // The quoted ramp: 0.5, 0.7, 0.9, then a fall to 0.1: D = 0.2, a master at 0.2 x 44.1 kHz (window 8,
  // the widest, for every master from 1760 Hz on), a restart half an increment into the cycle.
  const float ramp[] = {0.5f, 0.7f, 0.9f, 0.1f, 0.3f, 0.5f};
  const auto r = rig.Run(6, {.sync = [&](int64_t n) { return ramp[n]; }});
  const auto increment = static_cast<uint32_t>(std::lround((r.phase[2] - r.phase[1]) * 2147483648.0));
  // Before the first wrap the narrowest window applies.
  EXPECT_NEAR(r.out[1], Model(kRamp, PhaseOf(r.phase[1]), 0.0, TableAt(0.5), true) * Window(0, 0.7), 2e-4);
  const uint32_t restart = static_cast<uint32_t>(osc::FloorRound(static_cast<float>(increment) * 0.5f));
  EXPECT_NEAR(r.phase[3], r.phase[2] + (r.phase[2] - r.phase[1]), 1e-6);  // PhaseOut before the restart
  EXPECT_NEAR(r.phase[4] * 2147483648.0, static_cast<double>(restart + increment), 300.0);
  EXPECT_NEAR(r.out[3], Model(kRamp, restart, 0.0, TableAt(0.5), true) * Window(8, 0.1), 2e-4);
  EXPECT_NEAR(r.out[4], Model(kRamp, PhaseOf(r.phase[4]), 0.0, TableAt(0.5), true) * Window(8, 0.3), 2e-4);
}

// A fall from above 1 or one that ends above where it started: the fraction of the sample after the wrap,
// "Sync" over the master's step, is held within 0 ... 1 before it places the restart, in the table
// waveforms and in the minBLEP ones alike.
TEST(Tessel, SyncRestartFractionIsHeldWithinZeroToOne) {
  struct Case {
    float prev, s;    // "Sync" before and at the fall
    double fraction;  // of an increment, where the phase restarts
  };
  for (const int16_t waveform : {kRamp, kSawMinBlep, kSqrMinBlep}) {
    for (const Case c : {Case{0.9f, 0.1f, 0.5}, Case{1.5f, 0.6f, 1.0}, Case{1.4f, 0.5f, 1.0},
                         Case{1.5f, 0.5f, 1.0}, Case{3.0f, 0.5f, 0.0}, Case{0.5f, -0.5f, 0.0}}) {
      SCOPED_TRACE(testing::Message() << "waveform " << waveform << ", " << c.prev << " to " << c.s);
      TesselRig rig;
      rig.Start(waveform, 1.0f, true);
      const auto r = rig.Run(5, {.sync = [&](int64_t n) { return n == 0 ? c.prev : c.s; }});
      const double increment = r.phase[3] - r.phase[2];
      ASSERT_GT(increment, 0.005);
      EXPECT_NEAR(r.phase[2], increment * c.fraction + increment, 300.0 / 2147483648.0);
    }
  }
}

TEST(Tessel, SyncFollowsTheWindowOfTheMasterFrequency) {
  struct Case {
    double master_hz;
    int32_t window;
  };
  for (const Case c : {Case{50.0, 2}, Case{600.0, 6}, Case{2000.0, 8}, Case{6000.0, 8}}) {
    SCOPED_TRACE(c.master_hz);
    TesselRig rig;
    rig.Start(kVintageSaw, 1.0f, true);
    const double step = c.master_hz / 44100.0;
    const auto master = [step](int64_t n) { return static_cast<float>(std::fmod(n * step + 0.5, 1.0)); };
    const auto r = rig.Run(4096, {.pitch = TesselRig::Constant(0.37f), .sync = master});
    const auto first_wrap = static_cast<size_t>(std::ceil(0.5 / step));
    double worst = 0.0;
    for (size_t i = first_wrap + 1; i < r.out.size(); ++i) {
      if (master(static_cast<int64_t>(i)) < master(static_cast<int64_t>(i) - 1))
        continue;  // the restart sample
      const double expected = Model(kVintageSaw, PhaseOf(r.phase[i]), 0.0, TableAt(0.37), true) *
                              Window(c.window, master(static_cast<int64_t>(i)));
      worst = std::max(worst, std::fabs(r.out[i] - expected));
    }
    EXPECT_LT(worst, 5e-4);
  }
}

TEST(Tessel, SyncHeldAtZeroSilencesAndAnyFallIsAWrap) {
  TesselRig held;
  held.Start(kSawtooth, 1.0f, true);
  for (float x : held.Run(1024).out) ASSERT_EQ(x, 0.0f);  // every window is 0 at position 0

  TesselRig tiny;
  tiny.Start(kSawtooth, 1.0f, true);
  const auto r = tiny.Run(400, {.sync = [](int64_t n) { return n == 300 ? 0.4999999f : 0.5f; }});
  EXPECT_GT(r.phase[300], 0.1f);
  EXPECT_LT(r.phase[301], 0.02f);  // restarted near 0 at the fall
}

// Only a streaming "Sync" syncs: one that holds a value (changed or static) leaves the plain waveform.
TEST(Tessel, OnlyAStreamingSyncSyncs) {
  const auto render = [](int32_t status) {
    TesselRig rig;
    rig.Start(kSawtooth, 1.0f, false);
    rig.host().DeliverStatus(TesselRig::kSync, status);
    return rig.Run(512).out;  // "Sync" at 0, where every window is 0
  };
  const auto plain = render(ST_STATIC);
  ASSERT_GT(*std::max_element(plain.begin(), plain.end()), 0.4f);
  EXPECT_EQ(render(ST_CHANGED), plain);
  const auto synced = render(ST_RUN);
  EXPECT_EQ(*std::max_element(synced.begin(), synced.end()), 0.0f);
}

TEST(Tessel, SyncOutsideZeroToOneUsesItsFractionalPart) {
  const auto render = [](float s) {
    TesselRig rig;
    rig.Start(kParabola, 1.0f, true);
    return rig.Run(512, {.sync = TesselRig::Constant(s)}).out;
  };
  const auto inside = render(0.25f);
  const auto above = render(3.25f);
  const auto far = render(1001.25f);
  for (size_t i = 0; i < inside.size(); ++i) {
    ASSERT_NEAR(above[i], inside[i], 1e-6) << i;
    ASSERT_NEAR(far[i], inside[i], 1e-6) << i;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Aliasing of the table waveforms: the strongest component that is not a harmonic, against the
// fundamental, over a sweep of pitches (65 536 samples under a Kaiser window of beta 20, spectrum.h).
// ---------------------------------------------------------------------------------------------------------

struct AliasPitch {
  int16_t freq_scale;
  float pitch;
  double hz;  // nominal
};

// 1 V/octave from 0.03 V (14 Hz) to 9.17 V (7.9 kHz) in steps of 3.8 semitones through 7.583 V (2637 Hz),
// each step at another place between two notes, and 9.9 V (13.1 kHz) and above (played as 9.9 V); 1 V/kHz
// at a few pitches up to 9.9 V, and past it up to 22 kHz, where the 9.9 V table's second harmonic would
// fold back from 11.025 kHz (44.1 kHz) or 12 kHz (48 kHz) up.
std::vector<AliasPitch> AliasSweep() {
  std::vector<AliasPitch> sweep;
  for (int32_t k = -23; k <= 5; ++k) {
    const float p = 0.75834f + 0.0317f * static_cast<float>(k);
    sweep.push_back({0, p, 440.0 * std::pow(2.0, 10.0 * p - 5.0)});
  }
  for (const float p : {0.99f, 1.2f, -3.0f}) sweep.push_back({0, p, 440.0 * std::pow(2.0, 4.9)});
  for (const float p : {0.01f, 0.1f, 0.2637f, 0.5f, 0.7f, 0.99f, 1.05f, 1.15f, 1.25f, -1.5f, 2.0f, 2.2f})
    sweep.push_back({1, p, std::fabs(p) * 10000.0});
  return sweep;
}

double AliasingDb(int16_t waveform, const AliasPitch& p, float rate) {
  TesselRig rig(rate);
  rig.Start(waveform, 1.0f, false, p.freq_scale);
  const auto r = rig.Run(65536 + 2048, {.pitch = TesselRig::Constant(p.pitch)});
  const std::vector<float> out(r.out.begin() + 2048, r.out.end());
  const std::vector<float> phase(r.phase.begin() + 2048, r.phase.end());
  return WorstNonHarmonicDb(out, std::fabs(MeanStep(phase)) * rate, rate);  // a negative pitch runs backwards
}

// A harmonic above half the sample rate folds back to a tone at an unrelated frequency. A table chosen
// for the note below the pitch let the top one or two through: at 44.1 kHz up to -43 dB for the sawtooth
// and -34 dB for the triangle from 1 kHz up, -65 and -61 dB below (at 2637 Hz the ninth harmonic at
// 23.7 kHz, folded to 20.4 kHz: -49.5 dB for the sawtooth, -38.2 dB for the triangle). What is left are
// the linear interpolation's images: harmonic h of a 1024-point cycle reappears as harmonics 1024 k +- h,
// (h / (1024 k +- h))^2 below it, and those above half the rate fold. They grow with the number of
// harmonics, so they are strongest at the lowest pitches and fall about 6 dB an octave, far lower for the
// waveforms whose harmonics fall as 1 / h^2. Measured at 44.1 / 48 kHz, the worst below 1 kHz and from
// 1 kHz up: sawtooth -71.7 / -104.4 and -70.8 / -104.8 dB (at 32.6 Hz); square -71.6 / -104.2 and
// -71.2 / -104.8; vintage -76.0 / -108.5 and -75.4 / -108.4; ExpSaw -72.0 / -104.7 and -71.2 / -105.1;
// triangle, morph triangle and parabola -116.1 / -118.5 and -116.1 / -119.3; sine -120.0 / -120.0 and
// -120.0 / -119.3 (at 48 kHz these three from 1 kHz up are the 20 and 22 kHz pitches'). Each limit lies
// about 3 dB above its figures. Past 9.9 V in 1 V/kHz the 9.9 V table (two harmonics) let its second one
// fold from 11.025 kHz up at 44.1 kHz (12 kHz at 48 kHz): -12.1 dB for the sawtooth, ExpSaw and
// parabola, -17.6 dB for the vintage sawtooth; table 127 there leaves -120.4 dB (-119.3 dB at 48 kHz).
TEST(Tessel, TableWaveformsAliasingOverPitch) {
  struct Limit {
    int16_t waveform;
    double below_1khz_db;
    double from_1khz_db;
  };
  const Limit limits[] = {{kSine, -117.0, -117.0},          {kSawtooth, -68.0, -101.0},
                          {kSquarePw, -68.0, -101.0},       {kTriangle, -113.0, -115.0},
                          {kVintageSaw, -72.0, -105.0},     {kExpSaw, -68.0, -101.0},
                          {kMorphTriangle, -113.0, -115.0}, {kParabola, -113.0, -115.0}};
  const std::vector<AliasPitch> sweep = AliasSweep();
  for (const float rate : {44100.0f, 48000.0f}) {
    for (const Limit& limit : limits) {
      for (const AliasPitch& p : sweep) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, waveform " << limit.waveform << ", scale "
                                        << p.freq_scale << ", pitch " << p.pitch);
        EXPECT_LT(AliasingDb(limit.waveform, p, rate),
                  p.hz < 1000.0 ? limit.below_1khz_db : limit.from_1khz_db);
      }
    }
  }
}

// 1 V/kHz past half the sample rate: the table waveforms' pitch is held just below it, so every pitch
// beyond plays the same (it used to fold: 30 kHz at 44.1 kHz sounded at 14.1 kHz), running backwards for
// a negative pitch. Below 19.8 kHz, where 9.9 V already lies above half the rate, a pitch past 9.9 V plays
// as 9.9 V, as in 1 V/octave; the minBLEP and noise waveforms play every pitch past 9.9 V as 9.9 V.
TEST(Tessel, KiloHertzPitchPastHalfTheRateIsHeldJustBelowIt) {
  const auto render = [](float rate, int16_t waveform, float pitch) {
    TesselRig rig(rate);
    rig.Start(waveform, 1.0f, false, 1);
    return rig.Run(32768 + 1, {.pitch = TesselRig::Constant(pitch), .width = TesselRig::Constant(0.3f)});
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const float beyond = 0.6f * rate / 10000.0f;  // 1.2 x half the rate
    for (const int16_t waveform : {kSine, kSawtooth, kVintageSaw}) {
      for (const float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, waveform " << waveform << ", sign " << sign);
        const auto held = render(rate, waveform, sign * beyond);
        for (const float pitch : {1e3f, inf}) {
          const auto r = render(rate, waveform, sign * pitch);
          ASSERT_EQ(r.out, held.out) << pitch;
          ASSERT_EQ(r.phase, held.phase) << pitch;
        }
        for (const float v : held.out) ASSERT_LE(std::fabs(v), 0.66f);
        // Two samples advance the phase by a little less than a cycle (a little more backwards): the
        // fundamental lies below half the rate, within 0.01 Hz of it.
        double drift = static_cast<double>(held.phase[32768]) - held.phase[0];
        drift -= std::round(drift);
        const double below_half_hz = -sign * drift / 16384.0 * rate / 2.0;
        EXPECT_GT(below_half_hz, 0.0);
        EXPECT_LT(below_half_hz, 0.01);
      }
    }
  }
  struct Held {
    float rate;
    int16_t waveform;
    int16_t freq_scale;
  };
  const Held as_top[] = {{8000.0f, kSawtooth, 1},    {16000.0f, kParabola, 1}, {44100.0f, kSawMinBlep, 1},
                         {44100.0f, kSqrMinBlep, 1}, {44100.0f, kBpfNoise, 1}, {8000.0f, kSawMinBlep, 1},
                         {44100.0f, kSawtooth, 0},   {8000.0f, kBpfNoise, 0}};
  for (const Held& h : as_top) {
    for (const float sign : {1.0f, -1.0f}) {
      SCOPED_TRACE(testing::Message() << h.rate << " Hz, waveform " << h.waveform << ", scale "
                                      << h.freq_scale << ", sign " << sign);
      const auto run = [&](float pitch) {
        TesselRig rig(h.rate);
        rig.Start(h.waveform, 1.0f, false, h.freq_scale);
        return rig.Run(4096, {.pitch = TesselRig::Constant(pitch), .width = TesselRig::Constant(0.3f)});
      };
      const auto top = run(sign * 0.99f);
      for (const float pitch : {1.5f, 40.0f, inf}) {
        const auto r = run(sign * pitch);
        ASSERT_EQ(r.out, top.out) << pitch;
        ASSERT_EQ(r.phase, top.phase) << pitch;
      }
    }
  }
}

}  // namespace
}  // namespace vk::test
