// The shared kernel's small pieces: clamps and their NaN behaviour, the sample-rate guard, the signal
// bounds, the steady watch, and the framework's settle countdown.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/math/clamp.h"
#include "dsp/math/constants.h"
#include "dsp/math/sin_cos.h"
#include "dsp/mod/table_lfo.h"
#include "dsp/signal/sample_rate_guard.h"
#include "dsp/signal/signal_limits.h"
#include "dsp/signal/steady_watch.h"
#include "framework/settle_countdown.h"

namespace vk {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DspTest, ClampHoldsWithinBoundsAndPassesNaNOn) {
  struct Case {
    float x, expected;
  };
  for (const Case& c : {Case{-2.0f, -1.0f}, Case{-1.0f, -1.0f}, Case{0.25f, 0.25f}, Case{1.0f, 1.0f},
                        Case{3.0f, 1.0f}, Case{-kInf, -1.0f}, Case{kInf, 1.0f}}) {
    EXPECT_EQ(dsp::Clamp(c.x, -1.0f, 1.0f), c.expected) << c.x;
  }
  EXPECT_TRUE(std::isnan(dsp::Clamp(kNaN, -1.0f, 1.0f)));
  static_assert(dsp::Clamp(7, 1, 5) == 5 && dsp::Clamp(-7, 1, 5) == 1);
}

TEST(DspTest, SampleRateGuard) {
  struct Case {
    float rate, expected;
  };
  for (const Case& c :
       {Case{44100.0f, 44100.0f}, Case{999.0f, 1000.0f}, Case{0.0f, 1000.0f}, Case{-48000.0f, 1000.0f},
        Case{768001.0f, 768000.0f}, Case{kInf, 768000.0f}, Case{kNaN, 44100.0f}}) {
    EXPECT_EQ(dsp::SafeSampleRate(c.rate), c.expected) << c.rate;
  }
}

// A sample entering a network: NaN and denormals become +0, beyond +-100 kV holds at the limit, the rest
// passes untouched; the four-lane form gives the same bits lane for lane.
TEST(DspTest, SafeSignalBoundsAndItsFourLaneFormAgree) {
  constexpr float kDenormal = std::numeric_limits<float>::denorm_min();
  struct Case {
    float x, expected;
  };
  const Case cases[] = {{0.5f, 0.5f},       {-7.25f, -7.25f},     {1e4f, 1e4f},      {-1e4f, -1e4f},
                        {1.0001e4f, 1e4f},  {-1e30f, -1e4f},      {kInf, 1e4f},      {-kInf, -1e4f},
                        {kNaN, 0.0f},       {-kNaN, 0.0f},        {kDenormal, 0.0f}, {-kDenormal, 0.0f},
                        {FLT_MIN, FLT_MIN}, {-FLT_MIN, -FLT_MIN}, {-0.0f, 0.0f},     {0.0f, 0.0f}};
  static_assert(std::size(cases) % 4 == 0);
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(dsp::SafeSignal(c.x)), std::bit_cast<uint32_t>(c.expected)) << c.x;
  }
#if defined(VK_HAVE_SSE2)
  for (size_t i = 0; i < std::size(cases); i += 4) {
    float lanes[4];
    _mm_storeu_ps(lanes,
                  dsp::SafeSignal4(_mm_setr_ps(cases[i].x, cases[i + 1].x, cases[i + 2].x, cases[i + 3].x)));
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(std::bit_cast<uint32_t>(lanes[k]), std::bit_cast<uint32_t>(cases[i + k].expected))
          << cases[i + k].x;
    }
  }
#endif
}

TEST(DspTest, TwoPiIsTheNearestDoubleAndFloat) {
  EXPECT_EQ(dsp::kTwoPi, 2.0 * std::numbers::pi);
  EXPECT_EQ(dsp::kPi, std::numbers::pi);
  EXPECT_EQ(dsp::kLn2, std::numbers::ln2);
  EXPECT_EQ(static_cast<float>(dsp::kTwoPi), 6.2831853f);
}

// Our own sine and cosine (the same bits on every build) agree with the C library's to about one unit in
// the last place, through every quadrant and well beyond one turn.
TEST(DspTest, SinCosAgreesWithTheLibrary) {
  for (double x = -40.0; x <= 40.0; x += 0.000731) {
    const dsp::SinCosValue v = dsp::SinCos(x);
    ASSERT_NEAR(v.sin, std::sin(x), 2.5e-16) << x;
    ASSERT_NEAR(v.cos, std::cos(x), 2.5e-16) << x;
  }
  EXPECT_EQ(dsp::Sin(0.0), 0.0);
  EXPECT_EQ(dsp::Cos(0.0), 1.0);
  EXPECT_EQ(dsp::Sin(std::numbers::pi / 2), 1.0);
  EXPECT_EQ(dsp::Cos(std::numbers::pi), -1.0);
  EXPECT_EQ(dsp::Sin(1e-300), 1e-300);
  // sin(pi) is the distance from the double nearest pi to pi itself.
  EXPECT_NEAR(dsp::Sin(std::numbers::pi), 1.2246467991473532e-16, 1e-31);
}

// Steps that divide 360 degrees land exactly on 360: the phase wraps there to 0, so every entry read is
// one of 0..359 and the phase stays in [0, 360). The same for the one-subtraction form, for the steps
// below a turn it takes.
TEST(TableLfoTest, StepsThatDivideTheCircleWrapAt360) {
  dsp::LfoTable table{};
  for (int k = 0; k < dsp::kLfoTableSize; ++k) table[k] = static_cast<float>(k);  // each entry its index
  struct Case {
    float step;
    std::vector<float> read;  // the entries of the first calls
  };
  for (const Case& c : {Case{90.0f, {0, 90, 180, 270, 0, 90}}, Case{120.0f, {0, 120, 240, 0, 120}},
                        Case{360.0f, {0, 0, 0}}, Case{720.0f, {0, 0, 0}}}) {
    SCOPED_TRACE(c.step);
    dsp::TableLfo lfo;
    lfo.Init(&table);
    lfo.SetRate(c.step, 360.0f);  // 360 / (360 / step) degrees a sample
    ASSERT_EQ(lfo.increment(), c.step);
    for (size_t call = 0; call < c.read.size(); ++call) {
      EXPECT_EQ(lfo.Next(), c.read[call]) << "call " << call;
      ASSERT_GE(lfo.phase(), 0.0f);
      ASSERT_LT(lfo.phase(), 360.0f);  // before the next call could read past the table
    }
    if (c.step >= 360.0f) continue;
    lfo.Reset();
    for (size_t call = 0; call < c.read.size(); ++call) {
      EXPECT_EQ(lfo.NextBelowTurn(), c.read[call]) << "one subtraction, call " << call;
      ASSERT_GE(lfo.phase(), 0.0f);
      ASSERT_LT(lfo.phase(), 360.0f);
    }
  }
}

// Runs of samples within the span count across calls; one sample that moves the run's range past the
// span starts a new run from itself, and NaNs never make a run.
TEST(SteadyWatchTest, CountsARunWithinTheSpanAcrossCalls) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool steady;  // after all of them, with a run of 4 asked for
  };
  const Case cases[] = {
      {"four equal", {0.5f, 0.5f, 0.5f, 0.5f}, true},
      {"four within the span", {0.5f, 0.5f + 0.8e-5f, 0.5f, 0.5f + 0.4e-5f}, true},
      {"three only", {0.5f, 0.5f, 0.5f}, false},
      {"a drift past the span", {0.5f, 0.5f + 0.6e-5f, 0.5f + 1.2e-5f, 0.5f + 1.8e-5f}, false},
      {"a jump, then four", {0.0f, 1.0f, 1.0f, 1.0f, 1.0f}, true},
      {"NaN throughout", {kNaN, kNaN, kNaN, kNaN, kNaN}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dsp::SteadyWatch watch(1e-5f);
    bool steady = false;
    for (float x : c.samples) steady = watch.Watch(&x, 1, 4);  // one sample a call: counted across calls
    EXPECT_EQ(steady, c.steady);
    watch.Restart();
    EXPECT_EQ(watch.Watch(c.samples.data(), static_cast<int32_t>(c.samples.size()), 4), c.steady);
  }
}

TEST(SettleCountdownTest, SleepsAfterOneMoreBlockAndStaysAtTheEnd) {
  SettleCountdown countdown;
  countdown.Arm(96);
  EXPECT_FALSE(countdown.Count(32));
  EXPECT_FALSE(countdown.Count(63));
  EXPECT_TRUE(countdown.Count(1));
  // A host that keeps calling after the sleep request: the count stays where it stopped. The frame count
  // comes at run time, as a host's does, so the arithmetic is tested and not folded by the compiler.
  volatile int32_t largest = INT32_MAX;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(countdown.Count(largest));
  EXPECT_EQ(countdown.remaining(), 0);
  countdown.Arm(10);
  EXPECT_TRUE(countdown.Count(11));
  EXPECT_EQ(countdown.remaining(), -1);  // just below 0, never further
  EXPECT_TRUE(countdown.Count(largest));
  EXPECT_EQ(countdown.remaining(), -1);
}

}  // namespace
}  // namespace vk
