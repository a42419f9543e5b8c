// YOX Vocoder loaded from its built library: description and pins, the band frequencies, the output
// against a model of the bank evaluated in double precision for every band count, band slots after a
// change of "Bands", freeze, "Peak RMS", and the output status (the rules the three filters share:
// filter_shell_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/filters/filter_cases.h"
#include "tests/filters/filter_rig.h"
#include "tests/filters/vocoder_model.h"

namespace vk::test {
namespace {

// What the module reference states for the output against the double-precision evaluation: within
// 1e-4 of the output's peak (measured: about 1e-5).
constexpr double kPrecision = 1e-4;

TEST(Vocoder, DescribesItselfAndItsPins) {
  FilterRig rig("YOX Voccoder");
  ASSERT_TRUE(rig.loaded());
  ExpectAbout(ExpectDescription(rig, "YOX Vocoder", 2120), "YOX Vocoder v1.0",
              "\n4-128 Band Vocoder\n\n\n"
              "Carrier - Signal to be Vocoded\n"
              "Modulator - Source signal supplying frequency components\n"
              "Bands - Number of frequency bands 1-128\n"
              "Freeze - Holds all current frequency components\n"
              "Frequency - Center frequency for all bands\n"
              "Separation - (Reserved for future use)\n"
              "Attack - Envelope Follower Attack time\n"
              "Decay - Envelope Follower Decay time\n"
              "Peak RMS - Modulator Gain in Peak RMS");
  ExpectPins(rig.host(),
             {{"Carrier", DIR_IN, DT_FSAMPLE, "0", nullptr},
              {"Modulator", DIR_IN, DT_FSAMPLE, "0", nullptr},
              {"Bands", DIR_IN, DT_ENUM, "7", "4=3,6=5,8=7,12=11,16=15,24=23,32=31,64=63,128=127"},
              {"Freeze", DIR_IN, DT_ENUM, "0", "Off=0,On=1"},
              {"Frequency", DIR_IN, DT_FSAMPLE, "2.5", nullptr},
              {"Separation", DIR_IN, DT_FSAMPLE, "0", nullptr},
              {"Attack", DIR_IN, DT_FSAMPLE, "2", nullptr},
              {"Decay", DIR_IN, DT_FSAMPLE, "7", nullptr},
              {"Peak RMS", DIR_IN, DT_FSAMPLE, "8", nullptr},
              {"Output", DIR_OUT, DT_FSAMPLE, nullptr, nullptr}});
  EXPECT_EQ(rig.host().Dispatch(DSP_PROCESS_HANDLE), 0);  // contract 2120
}

TEST(Vocoder, BandsSitAtEqualStepsAboveTheBaseFrequency) {
  // A modulator sine at a band's centre raises that band's envelope twenty times above its neighbours';
  // then the modulator stops (the envelopes fall slowly, "Decay" at 10 V) and an impulse on the carrier
  // rings the carrier resonators: the output's spectrum peaks at that band's centre (within 2 Hz: the
  // ringing's mirror image at negative frequencies pulls the lowest band's peak down by 1.5 Hz).
  struct Case {
    int32_t bands;
    std::vector<double> hz;  // (0.025 + j x spacing) x 22050
  };
  const Case cases[] = {
      {7, {551.25, 1234.8, 1918.35, 2601.9, 3285.45, 3969.0, 4652.55}},  // the defaults: "8"
      {3, {551.25, 1918.35, 3285.45}},                                   // "4": 0.062 apart
  };
  for (const Case& c : cases) {
    for (double hz : c.hz) {
      SCOPED_TRACE(testing::Message() << c.bands << " bands, " << hz << " Hz");
      FilterRig rig("YOX Voccoder");
      ASSERT_TRUE(rig.loaded());
      rig.SetEnum("Bands", c.bands);
      rig.Set("Attack", 0.0f);
      rig.Set("Decay", 10.0f);
      const int64_t impulse = 20000;
      const Signal sine = Sine(hz, 0.5f);
      rig.Stream("Modulator", [=](int64_t n) { return n < impulse ? sine(n) : 0.0f; });
      rig.Stream("Carrier", [=](int64_t n) { return n == impulse ? 1.0f : 0.0f; });
      const std::vector<float> out = rig.Run(impulse + 8192);
      EXPECT_NEAR(PeakFrequency(out, hz - 60.0, hz + 60.0, 44100.0, 0.25, impulse), hz, 2.0);
    }
  }
}

struct ModelCase {
  int32_t bands;
  float delta;
  float rate;
};

// The module and the model fed a 110 Hz saw carrier and a noise modulator with the default controls;
// answers the largest difference relative to the model's peak.
double ErrorAgainstModel(const ModelCase& c, int64_t frames) {
  FilterRig rig("YOX Voccoder", c.rate);
  rig.SetEnum("Bands", c.bands);
  rig.Stream("Carrier", Saw(110.0, 0.5f, c.rate));
  const Signal modulator = Noise(0.3f);
  rig.Stream("Modulator", modulator);
  const std::vector<float> out = rig.Run(frames);
  VocoderModel model(c.rate);
  model.Tune(0.025f, c.delta, c.bands);
  model.SetTimes(0.2f, 0.7f);
  const Signal carrier = Saw(110.0, 0.5f, c.rate);
  double peak = 0.0, error = 0.0;
  for (int64_t n = 0; n < frames; ++n) {
    const double expected = model.Step(carrier(n), 0.8 * 100.0 * modulator(n));
    peak = std::fmax(peak, std::fabs(expected));
    error = std::fmax(error, std::fabs(out[static_cast<size_t>(n)] - expected));
  }
  return error / peak;
}

TEST(Vocoder, OutputMatchesTheDoublePrecisionBankForEveryBandCount) {
  const ModelCase cases[] = {{3, 0.062f, 44100.0f},  {5, 0.041f, 44100.0f},  {7, 0.031f, 44100.0f},
                             {11, 0.02f, 44100.0f},  {15, 0.015f, 44100.0f}, {23, 0.01f, 44100.0f},
                             {31, 0.007f, 44100.0f}, {63, 0.003f, 44100.0f}, {127, 0.0019f, 44100.0f},
                             {7, 0.031f, 8000.0f},   {7, 0.031f, 192000.0f}};
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bands << " bands at " << c.rate);
    EXPECT_LT(ErrorAgainstModel(c, 22050), kPrecision);
  }
}

TEST(Vocoder, BandsTakeTheirSlotsStateAfterAChangeOfBands) {
  // "8", then "4" in calls of odd lengths, then "8" again. With "4" the three bands take slots 3, 2
  // and 1, with the states the old bands 4, 5 and 6 left there; slots 4 to 7 rest and are found as they
  // were when "8" returns. A value above the list ("Bands" 200) runs the 127 bands the slots hold at
  // the spacing last in force, not at the spacing of "128".
  struct Phase {
    int32_t bands;  // the value set
    int32_t runs;   // the bands that run
    float delta;
    int32_t call;
  };
  const std::vector<Phase> sequences[] = {
      {{7, 7, 0.031f, 1024}, {3, 3, 0.062f, 333}, {7, 7, 0.031f, 1024}},
      {{31, 31, 0.007f, 1024}, {200, 127, 0.007f, 1024}, {127, 127, 0.0019f, 1024}},
  };
  for (const std::vector<Phase>& sequence : sequences) {
    SCOPED_TRACE(testing::Message() << "from " << sequence[0].bands << " to " << sequence[1].bands);
    FilterRig rig("YOX Voccoder");
    ASSERT_TRUE(rig.loaded());
    const Signal carrier = Saw(110.0, 0.5f);
    const Signal modulator = Noise(0.3f);
    rig.Stream("Carrier", carrier);
    rig.Stream("Modulator", modulator);
    VocoderModel model(44100.0);
    model.SetTimes(0.2f, 0.7f);
    double peak = 0.0, error = 0.0;
    int64_t n = 0;
    for (const Phase& phase : sequence) {
      rig.SetEnum("Bands", phase.bands);
      model.Tune(0.025f, phase.delta, phase.runs);
      const std::vector<float> out = rig.Run(10 * phase.call, phase.call);
      for (float y : out) {
        const double expected = model.Step(carrier(n), 0.8 * 100.0 * modulator(n));
        ++n;
        peak = std::fmax(peak, std::fabs(expected));
        error = std::fmax(error, std::fabs(y - expected));
      }
    }
    EXPECT_LT(error / peak, kPrecision);
  }
}

TEST(Vocoder, SeparationHasNoEffect) {
  const auto run = [](Signal separation) {
    FilterRig rig("YOX Voccoder");
    rig.Stream("Carrier", Saw(110.0, 0.5f));
    rig.Stream("Modulator", Noise(0.3f));
    rig.Stream("Separation", std::move(separation));
    return rig.Run(4 * 1024);
  };
  EXPECT_EQ(run([](int64_t) { return 0.0f; }), run(Noise(0.7f, 5)));
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Vocoder, FreezeHoldsEveryBandOnTheHeldModulatorInput) {
  // Frozen on a noise modulator that then stops: the one held input drives every band, the envelopes
  // settle on it and stay. Not frozen, they decay.
  for (bool frozen : {true, false}) {
    SCOPED_TRACE(frozen ? "frozen" : "not frozen");
    FilterRig rig("YOX Voccoder");
    ASSERT_TRUE(rig.loaded());
    rig.Stream("Carrier", Saw(110.0, 0.5f));
    rig.Stream("Modulator", Noise(0.3f));
    rig.Run(10 * 1024);
    if (frozen) rig.SetEnum("Freeze", 1);
    rig.Stream("Modulator", [](int64_t) { return 0.0f; });
    const std::vector<float> out = rig.Run(60 * 44100 / 10);
    // Two windows of 20 saw periods, 1.5 s apart, once the envelopes have settled.
    const size_t window = 20 * 401;
    const double early = Rms(out, 44100 / 2, 44100 / 2 + window);
    const double late = Rms(out, out.size() - window, out.size());
    ASSERT_GT(early, 0.0);
    if (frozen) {
      EXPECT_NEAR(late / early, 1.0, 0.01);
    } else {
      EXPECT_LT(late / early, 0.5);
    }
  }
}

TEST(Vocoder, PeakRmsAtZeroLetsTheEnvelopesDecay) {
  // With no modulator input the envelopes fall by kD each sample: over 10240 samples at the default
  // "Decay" of 7 V, kD^10240 = 0.54 of the output.
  FilterRig rig("YOX Voccoder");
  ASSERT_TRUE(rig.loaded());
  rig.Stream("Carrier", Saw(110.0, 0.5f));
  rig.Stream("Modulator", Noise(0.3f));
  rig.Run(10 * 1024);
  rig.Set("Peak RMS", 0.0f);
  const std::vector<float> out = rig.Run(30 * 1024);
  const size_t window = 20 * 401;
  const double kd = std::pow(0.01, 1.0 / (3.5 * 44100.0 * 0.05));
  const double ratio = Rms(out, 20480, 20480 + window) / Rms(out, 10240, 10240 + window);
  EXPECT_NEAR(ratio, std::pow(kd, 10240.0), 0.02);
}

TEST(Vocoder, BandsOutsideTheListAreHeldWithinTheSlots) {
  // Any value runs between 1 and 127 bands, with the spacing last in force: 0 and below run one band,
  // values above 127 run 127. Each output equals that of the count it is held to.
  struct Case {
    int32_t value;
    int32_t as;  // the count it runs as
  };
  const auto run = [](std::vector<int32_t> bands) {
    FilterRig rig("YOX Voccoder");
    rig.Stream("Carrier", Saw(110.0, 0.5f));
    rig.Stream("Modulator", Noise(0.3f));
    std::vector<float> out;
    for (int32_t b : bands) {
      rig.SetEnum("Bands", b);
      const std::vector<float> part = rig.Run(2048);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  for (const Case c : {Case{0, 1}, Case{-1, 1}, Case{-32768, 1}, Case{2, 2}, Case{50, 50}, Case{128, 127},
                       Case{200, 127}, Case{32767, 127}}) {
    SCOPED_TRACE(c.value);
    const std::vector<float> out = run({127, c.value});
    ASSERT_TRUE(AllFinite(out));
    EXPECT_EQ(out, run({127, c.as}));
    EXPECT_GT(Peak(out, out.size() - 1024), 0.0);
  }
}

TEST(Vocoder, OutputStatusFollowsTheCarrier) {
  ExpectStatusCases("YOX Voccoder",
                    {{"both streaming",
                      [](FilterRig& rig) {
                        rig.Stream("Carrier", Saw(110.0, 0.5f));
                        rig.Stream("Modulator", Noise(0.3f));
                      },
                      ST_RUN, AfterSetup::kRuns},
                     {"carrier holding at 3 V, modulator streaming",  // the envelopes still follow it
                      [](FilterRig& rig) {
                        rig.Set("Carrier", 3.0f, ST_STATIC);
                        rig.Stream("Modulator", Noise(0.3f));
                      },
                      ST_RUN, AfterSetup::kRuns},
                     {"both holding, not at 0",
                      [](FilterRig& rig) {
                        rig.Set("Carrier", 3.0f, ST_STATIC);
                        rig.Set("Modulator", 2.0f, ST_STATIC);
                      },
                      ST_RUN, AfterSetup::kSleepsOnceSteady},
                     {"modulator holding at 0 from the start",
                      [](FilterRig& rig) {
                        rig.Stream("Carrier", Saw(110.0, 0.5f));
                        rig.Set("Modulator", 0.0f, ST_STATIC);
                      },
                      ST_CHANGED, AfterSetup::kSleepsAfterOneBlock}});
}

// The modulator stops (with the fastest decay), or "Freeze" holds a modulator input of 0 while the
// modulator stops: the output rings down in every band, then is announced as changed and the module
// sleeps after a block of exact silence. (The carrier's stop is the filters' shared row:
// filter_shell_test.cpp.)
TEST(Vocoder, AnInputThatStopsAtZeroWindsDownOnceItsBandsHaveRungDown) {
  struct Case {
    const char* stopped;
    bool frozen_at_zero;
  };
  for (const Case c : {Case{"Modulator", false}, Case{"Modulator", true}}) {
    SCOPED_TRACE(testing::Message() << c.stopped << (c.frozen_at_zero ? ", frozen at 0" : ""));
    FilterRig rig("YOX Voccoder");
    ASSERT_TRUE(rig.loaded());
    rig.SetEnum("Bands", 127);
    if (std::string(c.stopped) == "Modulator") rig.Set("Decay", 0.0f);
    rig.Stream("Carrier", Saw(110.0, 0.5f));
    rig.Stream("Modulator", Noise(0.3f));
    rig.Run(4 * 1024);
    if (c.frozen_at_zero) {
      rig.Stream("Modulator", [](int64_t) { return 0.0f; });
      rig.Run(64);
      rig.SetEnum("Freeze", 1);
    }
    rig.Set(c.stopped, 0.0f);
    EXPECT_EQ(rig.LastAnnounced(), ST_RUN);
    std::vector<float> tail;
    for (int b = 0; b < 100 && rig.Sleeps() == 0; ++b) {
      const std::vector<float> block = rig.Run(1024);
      tail.insert(tail.end(), block.begin(), block.end());
    }
    ASSERT_EQ(rig.Sleeps(), 1u);
    EXPECT_EQ(rig.LastAnnounced(), ST_CHANGED);
    EXPECT_GT(Peak(tail, 0, 1024), 1e-3);
    for (size_t i = tail.size() - 1024; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace vk::test
