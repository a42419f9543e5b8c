// YOX DBV loaded from its built library: description and pins, the resonators' centre frequency, the
// envelope's attack and decay, freeze, controls read per call or per sample, and the output status (the
// rules the three filters share: filter_shell_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/filters/filter_cases.h"
#include "tests/filters/filter_rig.h"

namespace vk::test {
namespace {

TEST(Dbv, DescribesItselfAndItsPins) {
  FilterRig rig("YOX DBV");
  ASSERT_TRUE(rig.loaded());
  ExpectAbout(ExpectDescription(rig, "YOX DBV", 2120), "YOX DBV v0.1",
              "\nDBV BandPass Filter network\n\n\n"
              "Carrier - Signal to be Vocoded\n"
              "Modulator - Source signal supplying frequency components\n"
              "Freeze - Holds the current frequency component\n"
              "Frequency - Filter(s) center frequency\n"
              "Attack - Envelope Follower Attack time\n"
              "Decay - Envelope Follower Decay time\n"
              "Level - VCA Level (Linear)");
  ExpectPins(rig.host(), {{"Carrier", DIR_IN, DT_FSAMPLE, "0", nullptr},
                          {"Modulator", DIR_IN, DT_FSAMPLE, "0", nullptr},
                          {"Freeze", DIR_IN, DT_ENUM, "0", "Off=0,On=1"},
                          {"Freq offset", DIR_IN, DT_ENUM, "1", "range 1,8"},
                          {"Frequency", DIR_IN, DT_FSAMPLE, "2.5", nullptr},
                          {"Attack", DIR_IN, DT_FSAMPLE, "3", nullptr},
                          {"Decay", DIR_IN, DT_FSAMPLE, "10", nullptr},
                          {"Level", DIR_IN, DT_FSAMPLE, "8", nullptr},
                          {"Output", DIR_OUT, DT_FSAMPLE, nullptr, nullptr}});
  // Contract 2120: no process handle record.
  EXPECT_EQ(rig.host().Dispatch(DSP_PROCESS_HANDLE), 0);
}

// A rig with every control at its default and the envelope settled on a steady modulator of 5 V; then
// an impulse on the carrier, whose response through the carrier resonator rings at the centre frequency.
std::vector<float> CarrierImpulseResponse(FilterRig& rig, double rate) {
  rig.Stream("Modulator", [](int64_t) { return 0.5f; });
  const int64_t impulse = static_cast<int64_t>(rate / 2);
  rig.Stream("Carrier", [impulse](int64_t n) { return n == impulse ? 1.0f : 0.0f; });
  std::vector<float> out = rig.Run(impulse + 8192);
  return {out.begin() + impulse, out.end()};
}

TEST(Dbv, CentreFrequencyFollowsFrequencyAndOffsetAtEveryRate) {
  struct Case {
    float rate;
    float frequency_volts;
    int offset;
    double hz;         // phi x rate / 2 with phi = 0.1 x the sample + offset x 0.0137, held in [0, 1]
    double tolerance;  // the float coefficients' rounding; at the ends, the crossing times' interpolation
  };
  const Case cases[] = {
      {44100.0f, 2.5f, 1, 853.34, 0.02},  // the defaults: 0.0387 of 22050 Hz
      {44100.0f, 5.0f, 3, 2008.76, 0.03},
      {8000.0f, 2.5f, 1, 154.80, 0.02},
      {192000.0f, 10.0f, 8, 20121.6, 0.2},
      {44100.0f, 100.0f, 8, 22050.0, 2.0},  // beyond half the rate: held there, not folded to 19.6 kHz
      {44100.0f, -100.0f, 1, 0.0, 0.0},     // below 0 Hz: held at 0 Hz, not mirrored to 21.7 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency_volts << " V, offset " << c.offset << " at " << c.rate);
    FilterRig rig("YOX DBV", c.rate);
    ASSERT_TRUE(rig.loaded());
    rig.Set("Frequency", c.frequency_volts);
    rig.SetEnum("Freq offset", c.offset);
    const std::vector<float> response = CarrierImpulseResponse(rig, c.rate);
    ASSERT_NE(Peak(response), 0.0);
    // 3.14159 stands for pi in the coefficients: the ring is 0.9999992 of the nominal frequency.
    EXPECT_NEAR(RingFrequency(response, 0, 4000, c.rate), c.hz, c.tolerance);
  }
}

TEST(Dbv, EnvelopeFollowsAttackAndDecay) {
  // A steady carrier makes the output proportional to the envelope; a steady modulator that stops makes
  // the envelope rise and then fall geometrically, by kA and kD per sample.
  struct Case {
    float rate;
    float attack_volts, decay_volts;
  };
  // The carrier settles first; the attack is measured once the modulator resonator has settled on the
  // steady input too (3500 samples after it starts its ringing is 2e-8 of it), so the attack must be
  // slower than that settling.
  for (const Case c :
       {Case{44100.0f, 3.0f, 10.0f}, Case{8000.0f, 40.0f, 10.0f}, Case{192000.0f, 1.0f, 4.0f}}) {
    SCOPED_TRACE(testing::Message() << c.attack_volts << " V, " << c.decay_volts << " V at " << c.rate);
    FilterRig rig("YOX DBV", c.rate);
    ASSERT_TRUE(rig.loaded());
    rig.Set("Attack", c.attack_volts);
    rig.Set("Decay", c.decay_volts);
    const double ka = std::pow(0.01, 1.0 / (0.5 * c.attack_volts * c.rate * 0.05));
    const double kd = std::pow(0.01, 1.0 / (0.5 * c.decay_volts * c.rate * 0.05));
    const auto da = static_cast<size_t>(0.5 / (1.0 - ka));
    const auto dd = static_cast<size_t>(0.7 / (1.0 - kd));
    const int64_t start = 10000;
    const int64_t stop = start + 3500 + 3 * static_cast<int64_t>(da);
    rig.Stream("Carrier", [](int64_t) { return 0.5f; });
    rig.Stream("Modulator", [=](int64_t n) { return n >= start && n < stop ? 0.5f : 0.0f; });
    const std::vector<float> out = rig.Run(stop + 3500 + 3 * static_cast<int64_t>(dd));
    EXPECT_NEAR(GeometricRatio(out, start + 3500, da), std::pow(ka, static_cast<double>(da)), 2e-4);
    EXPECT_NEAR(GeometricRatio(out, stop + 3500, dd), std::pow(kd, static_cast<double>(dd)), 2e-4);
  }
}

TEST(Dbv, FreezeHoldsTheModulatorInput) {
  // The envelope settles on a steady modulator; then the modulator falls silent. Frozen, the held input
  // keeps the envelope and the output where they were; not frozen, they decay.
  for (bool frozen : {true, false}) {
    SCOPED_TRACE(frozen ? "frozen" : "not frozen");
    FilterRig rig("YOX DBV");
    ASSERT_TRUE(rig.loaded());
    rig.Stream("Carrier", Saw(110.0, 0.5f));
    rig.Stream("Modulator", [](int64_t) { return 0.5f; });
    const std::vector<float> before = rig.Run(20 * 1024);
    if (frozen) rig.SetEnum("Freeze", 1);
    rig.Stream("Modulator", [](int64_t) { return 0.0f; });
    const std::vector<float> after = rig.Run(40 * 1024);
    const double level = Peak(before, before.size() - 4096);
    const double now = Peak(after, after.size() - 4096);
    if (frozen) {
      EXPECT_NEAR(now / level, 1.0, 0.01);
    } else {
      EXPECT_LT(now / level, 0.3);  // kD^40960 = 0.18 at the default 10 V
    }
  }
}

TEST(Dbv, FrequencyActsFromTheNextCallLevelFromTheNextSample) {
  const auto run = [](Signal frequency, Signal level) {
    FilterRig rig("YOX DBV");
    rig.Stream("Carrier", Saw(110.0, 0.5f));
    rig.Stream("Modulator", Noise(0.3f));
    rig.Stream("Frequency", std::move(frequency));
    rig.Stream("Level", std::move(level));
    return rig.Run(3 * 1024);
  };
  const Signal steady_frequency = [](int64_t) { return 0.25f; };
  const Signal steady_level = [](int64_t) { return 0.8f; };
  const std::vector<float> reference = run(steady_frequency, steady_level);
  // "Frequency" changes in the middle of the second call: that call still runs on the old value.
  const std::vector<float> moved = run([](int64_t n) { return n < 1536 ? 0.25f : 0.5f; }, steady_level);
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(moved[i], reference[i]) << i;
  EXPECT_NE(moved[2048 + 100], reference[2048 + 100]);
  // "Level" halves at sample 1536: the output halves from that very sample.
  const std::vector<float> halved = run(steady_frequency, [](int64_t n) { return n < 1536 ? 0.8f : 0.4f; });
  for (size_t i = 0; i < 1536; ++i) ASSERT_EQ(halved[i], reference[i]) << i;
  for (size_t i = 1536; i < halved.size(); ++i)
    ASSERT_NEAR(halved[i], 0.5f * reference[i], 1e-6f * std::fabs(reference[i]) + 1e-30f) << i;
}

// Runs until the module asks to sleep (at most `blocks` blocks); answers the output.
std::vector<float> RunToSleep(FilterRig& rig, int blocks) {
  std::vector<float> out;
  for (int b = 0; b < blocks && rig.Sleeps() == 0; ++b) {
    const std::vector<float> block = rig.Run(1024);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(Dbv, OutputStatusFollowsCarrierAndModulator) {
  ExpectStatusCases("YOX DBV", {{"both streaming",
                                 [](FilterRig& rig) {
                                   rig.Stream("Carrier", Saw(110.0, 0.5f));
                                   rig.Stream("Modulator", Noise(0.3f));
                                 },
                                 ST_RUN, AfterSetup::kRuns},
                                {"modulator holding at 3 V",
                                 [](FilterRig& rig) {
                                   rig.Stream("Carrier", Saw(110.0, 0.5f));
                                   rig.Set("Modulator", 3.0f, ST_STATIC);
                                 },
                                 ST_RUN, AfterSetup::kRuns},
                                {"both holding, not at 0",
                                 [](FilterRig& rig) {
                                   rig.Set("Carrier", 3.0f, ST_STATIC);
                                   rig.Set("Modulator", 2.0f, ST_STATIC);
                                 },
                                 ST_RUN, AfterSetup::kSleepsOnceSteady},
                                {"carrier holding at 0 from the start",
                                 [](FilterRig& rig) {
                                   rig.Set("Carrier", 0.0f, ST_STATIC);
                                   rig.Stream("Modulator", Noise(0.3f));
                                 },
                                 ST_CHANGED, AfterSetup::kSleepsAfterOneBlock}});
}

TEST(Dbv, AnInputHeldAtZeroWindsDownOnlyOnceItsPartHasRungDown) {
  // The modulator stops (with the fastest decay so the test is short): the output keeps streaming while
  // it rings down, then is announced as changed, one more block of exact silence follows, and the
  // module sleeps. The same when "Freeze" holds a modulator input of 0: the held 0 drives nothing. (The
  // carrier's stop is the filters' shared row: filter_shell_test.cpp.)
  struct Case {
    const char* stopped;
    bool frozen_at_zero;
  };
  for (const Case c : {Case{"Modulator", false}, Case{"Modulator", true}}) {
    SCOPED_TRACE(testing::Message() << c.stopped << (c.frozen_at_zero ? ", frozen at 0" : ""));
    const char* stopped = c.stopped;
    FilterRig rig("YOX DBV");
    ASSERT_TRUE(rig.loaded());
    rig.Set("Decay", 0.0f);
    rig.Stream("Carrier", Saw(110.0, 0.5f));
    rig.Stream("Modulator", Noise(0.3f));
    rig.Run(4 * 1024);
    if (c.frozen_at_zero) {
      rig.Stream("Modulator", [](int64_t) { return 0.0f; });
      rig.Run(64);
      rig.SetEnum("Freeze", 1);
    }
    rig.Set(stopped, 0.0f);
    EXPECT_EQ(rig.LastAnnounced(), ST_RUN);
    const size_t announced = rig.Announced().size();
    const std::vector<float> tail = RunToSleep(rig, 100);
    ASSERT_EQ(rig.Sleeps(), 1u);
    ASSERT_EQ(rig.Announced().size(), announced + 1);
    EXPECT_EQ(rig.LastAnnounced(), ST_CHANGED);
    EXPECT_GT(Peak(tail, 0, 1024), 1e-3);  // it was still sounding
    for (size_t i = tail.size() - 1024; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f) << i;
  }
}

// A carrier that stops and streams again before the output has rung down: the wait for silence ends
// with the stop, so the cell keeps running and sounding.
TEST(Dbv, AnInputThatResumesBeforeTheRingDownKeepsItRunning) {
  FilterRig rig("YOX DBV");
  ASSERT_TRUE(rig.loaded());
  rig.Stream("Carrier", Saw(110.0, 0.5f));
  rig.Stream("Modulator", Noise(0.3f));
  rig.Run(4 * 1024);
  rig.Set("Carrier", 0.0f);
  rig.Run(256);
  rig.Stream("Carrier", Saw(110.0, 0.5f));
  EXPECT_EQ(rig.LastAnnounced(), ST_RUN);
  const size_t announced = rig.Announced().size();
  const std::vector<float> out = rig.Run(40 * 1024);
  EXPECT_EQ(rig.Sleeps(), 0u);
  EXPECT_EQ(rig.Announced().size(), announced);
  EXPECT_GT(Peak(out, out.size() - 1024), 1e-3);
}

TEST(Dbv, StreamingInputsKeepItAwake) {
  // A frozen modulator input keeps the envelope up though the modulator holds at 0; a streaming "Level"
  // changes the output of a cell whose carrier and modulator hold still. Neither may sleep.
  FilterRig frozen("YOX DBV");
  ASSERT_TRUE(frozen.loaded());
  frozen.Stream("Carrier", Saw(110.0, 0.5f));
  frozen.Stream("Modulator", [](int64_t) { return 0.5f; });
  frozen.Run(4 * 1024);
  frozen.SetEnum("Freeze", 1);
  frozen.Set("Modulator", 0.0f);
  EXPECT_EQ(frozen.LastAnnounced(), ST_RUN);
  const std::vector<float> out = frozen.Run(20 * 1024);
  EXPECT_EQ(frozen.Sleeps(), 0u);
  EXPECT_GT(Peak(out, out.size() - 1024), 1e-3);

  FilterRig level("YOX DBV");
  ASSERT_TRUE(level.loaded());
  level.Set("Carrier", 3.0f, ST_STATIC);
  level.Set("Modulator", 2.0f, ST_STATIC);
  level.Stream("Level", Sine(3.0, 0.5f));
  EXPECT_EQ(level.LastAnnounced(), ST_RUN);
  level.Run(8 * 1024);
  EXPECT_EQ(level.Sleeps(), 0u);
}

}  // namespace
}  // namespace vk::test
