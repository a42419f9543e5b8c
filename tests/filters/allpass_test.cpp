// YOX AllPass loaded from its built library: description and pins, unit gain at every setting, the
// turnover frequency and sharpness the controls give, controls read per call, the output status with
// the output status, and a filter that stays stable for any controls (the rules the three filters share:
// filter_shell_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "tests/filters/filter_cases.h"
#include "tests/filters/filter_rig.h"

namespace vk::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(AllPass, DescribesItselfAndItsPins) {
  FilterRig rig("YOX AllPass");
  ASSERT_TRUE(rig.loaded());
  ExpectAbout(ExpectDescription(rig, "YOX AllPass", 2230), "YOX AllPass Filter", "");
  ExpectPins(rig.host(), {{"Signal", DIR_IN, DT_FSAMPLE, "0", nullptr},
                          {"Pitch", DIR_IN, DT_FSAMPLE, "5", nullptr},
                          {"Resonance", DIR_IN, DT_FSAMPLE, "5", nullptr},
                          {"Output", DIR_OUT, DT_FSAMPLE, nullptr, nullptr}});
  EXPECT_NE(rig.host().Dispatch(DSP_PROCESS_HANDLE), 0);  // contract 2230
}

// The filter's response to a sine at w radians per sample, after the slowest setting's transient has
// died away (its pole at radius 0.9997 leaves 2e-7 of it after 50000 samples).
SineResponse Respond(float pitch_volts, float resonance_volts, double w) {
  FilterRig rig("YOX AllPass");
  rig.Set("Pitch", pitch_volts);
  rig.Set("Resonance", resonance_volts);
  rig.Stream("Signal",
             [w](int64_t n) { return static_cast<float>(0.5 * std::sin(w * static_cast<double>(n))); });
  const std::vector<float> out = rig.Run(50000 + 8192);
  return FitSine(out, w, 0.5, 50000);
}

TEST(AllPass, PassesEveryFrequencyAtUnitGainAtEverySetting) {
  // Random settings (beyond the controls' range too) and frequencies from 0.2 % to 99.8 % of half the
  // sample rate. Tolerance: 1e-6, for the float state's rounding (measured: 2e-8); the float
  // coefficients keep the filter exactly all-pass, as b0 = a2 and b1 = a1 are the same floats.
  std::mt19937 random(12);
  std::uniform_real_distribution<float> pitch(-2.0f, 13.0f), resonance(-1.0f, 11.0f);
  std::uniform_real_distribution<double> fraction(0.002, 0.998);
  double worst = 0.0;
  for (int trial = 0; trial < 24; ++trial) {
    const float p = pitch(random), q = resonance(random);
    const double w = fraction(random) * kPi;
    SCOPED_TRACE(testing::Message() << "Pitch " << p << " V, Resonance " << q << " V, w " << w);
    const double gain = Respond(p, q, w).gain;
    EXPECT_NEAR(gain, 1.0, 1e-6);
    worst = std::fmax(worst, std::fabs(gain - 1.0));
  }
  std::printf("largest gain error: %.2g\n", worst);
}

// The phase of the all-pass's transfer function at w for turnover fraction f and quality q, in double
// precision.
double ModelPhase(double f, double q, double w) {
  const double w0 = f * kPi;
  const double alpha = std::sin(w0) / (2.0 * q);
  const double a1 = -2.0 * std::cos(w0) / (1.0 + alpha), a2 = (1.0 - alpha) / (1.0 + alpha);
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  return std::arg((a2 + a1 * z1 + z2) / (1.0 + a1 * z1 + a2 * z2));
}

TEST(AllPass, TurnoverAndSharpnessFollowPitchAndResonance) {
  struct Case {
    float pitch_volts, resonance_volts;
    double f, q;  // F = 0.9 x Pitch held in [0.01, 0.99], Q = 0.09 x Pitch + Resonance held in [0.01, 1]
  };
  const Case cases[] = {
      {5.0f, 5.0f, 0.45, 0.545},  // the defaults
      {0.0f, 5.0f, 0.01, 0.5},    // F held at 0.01, Q is "Resonance" alone
      {10.0f, 10.0f, 0.9, 1.0},   // Q0 = 1.09 held at 1
      {3.0f, 0.2f, 0.27, 0.047},
      {100.0f, 5.0f, 0.99, 1.0},  // beyond 11 V: held below half the sample rate
      {-100.0f, -100.0f, 0.01, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Pitch " << c.pitch_volts << " V, Resonance " << c.resonance_volts);
    const double w0 = c.f * kPi;
    for (double w : {0.5 * w0, w0, 0.5 * (w0 + kPi)}) {
      SCOPED_TRACE(w);
      const SineResponse r = Respond(c.pitch_volts, c.resonance_volts, w);
      const double expected = ModelPhase(c.f, c.q, w);
      EXPECT_NEAR(std::remainder(r.phase - expected, 2.0 * kPi), 0.0, 2e-3);
      if (w == w0) {
        EXPECT_NEAR(std::fabs(std::remainder(r.phase, 2.0 * kPi)), kPi, 2e-3);
      }
    }
  }
}

TEST(AllPass, ControlsActFromTheNextCall) {
  const auto run = [](Signal pitch) {
    FilterRig rig("YOX AllPass");
    rig.Stream("Signal", Saw(110.0, 0.5f));
    rig.Stream("Pitch", std::move(pitch));
    return rig.Run(3 * 1024);
  };
  const std::vector<float> steady = run([](int64_t) { return 0.5f; });
  const std::vector<float> moved = run([](int64_t n) { return n < 1536 ? 0.5f : 0.2f; });
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(moved[i], steady[i]) << i;
  EXPECT_NE(moved[2048 + 10], steady[2048 + 10]);
}

TEST(AllPass, StaysStableAndFiniteForAnyControlsAndSignal) {
  // At the highest turnover and the lowest quality the poles come nearest the unit circle; with a
  // turnover of 1 they would leave it and the output would grow without end.
  const float pitches[] = {100.0f, 1e30f, kInf, -kInf, kNaN, 11.2f};
  const float resonances[] = {-100.0f, 0.0f, 100.0f, kNaN};
  for (float p : pitches) {
    for (float q : resonances) {
      SCOPED_TRACE(testing::Message() << "Pitch " << p << ", Resonance " << q);
      FilterRig rig("YOX AllPass");
      rig.Stream("Pitch", [p](int64_t) { return p / 10.0f; });
      rig.Stream("Resonance", [q](int64_t) { return q / 10.0f; });
      rig.Stream("Signal", Noise(0.5f));
      const std::vector<float> out = rig.Run(200000);
      ASSERT_TRUE(AllFinite(out));
      EXPECT_LT(Peak(out, out.size() / 2), 10.0);
    }
  }
}

TEST(AllPass, FromOpenItSleepsAfterOneBlockUnlessAStatusDecides) {
  FilterRig rig("YOX AllPass", 44100.0f, 1024, false);
  ASSERT_TRUE(rig.loaded());
  EXPECT_TRUE(rig.Announced().empty());
  rig.Run(512);
  EXPECT_EQ(rig.Sleeps(), 0u);
  rig.Run(512);
  EXPECT_EQ(rig.Sleeps(), 1u);
  EXPECT_TRUE(rig.Announced().empty());
}

TEST(AllPass, OutputStatusFollowsTheSignal) {
  ExpectStatusCases("YOX AllPass",
                    {{"signal streaming", [](FilterRig& rig) { rig.Stream("Signal", Noise(0.3f)); }, ST_RUN,
                      AfterSetup::kRuns},
                     {"signal holding at 3 V", [](FilterRig& rig) { rig.Set("Signal", 3.0f, ST_STATIC); },
                      ST_RUN, AfterSetup::kSleepsOnceSteady},
                     {"signal holding at 0", [](FilterRig& rig) { rig.Set("Signal", 0.0f, ST_STATIC); },
                      ST_CHANGED, AfterSetup::kSleepsAfterOneBlock},
                     {"pitch streaming, signal holding at 3 V",
                      [](FilterRig& rig) {
                        rig.Set("Signal", 3.0f, ST_STATIC);
                        rig.Stream("Pitch", Sine(2.0, 0.3f));
                      },
                      ST_RUN, AfterSetup::kRuns}});
}

// A signal that stops at 0 and streams again before the filter has rung down ends the wait for silence:
// however quiet the streaming signal is (here all zeros, so the filter does ring down), the output keeps
// running and the module does not sleep.
TEST(AllPass, ASignalThatStreamsAgainEndsTheWaitForSilence) {
  FilterRig rig("YOX AllPass");
  ASSERT_TRUE(rig.loaded());
  rig.Set("Pitch", 0.0f);  // the slowest ring, as above
  rig.Set("Resonance", 0.0f);
  rig.Stream("Signal", Noise(0.3f));
  rig.Run(4 * 1024);
  rig.Set("Signal", 0.0f);
  ASSERT_EQ(rig.LastAnnounced(), ST_RUN);  // waiting for the ring to die
  rig.Run(64);
  rig.Stream("Signal", [](int64_t) { return 0.0f; });
  EXPECT_EQ(rig.LastAnnounced(), ST_RUN);
  const size_t announced = rig.Announced().size();
  const std::vector<float> out = rig.Run(2000 * 1024);
  ASSERT_EQ(out.back(), 0.0f);  // rung down long since
  EXPECT_EQ(rig.Sleeps(), 0u);
  EXPECT_EQ(rig.Announced().size(), announced);
}

}  // namespace
}  // namespace vk::test
