// The granulator's small units: pitch ratios, the ring's sizing and reads, the grain clock's bounds,
// the fixed-point advance and the random generator's range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "granulator/grain_clock.h"
#include "granulator/grain_engine.h"
#include "granulator/pitch_ratio.h"
#include "granulator/record_ring.h"
#include "granulator/uniform_random.h"

namespace vk::gran {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PitchRatio, OctavesStepsAndEnds) {
  PitchRatio ratio;
  ratio.Init();
  struct Case {
    float pitch;  // a sample: 0.5 is 5 V
    double expected;
  };
  const double step = std::exp2(1.0 / 64.0);
  // 640 x pitch is exact for the multiples of 1/1024 below; 0.6 and 0.4 are a float's nearest.
  const Case cases[] = {
      {0.5f, 1.0},
      {0.6f, 2.0},
      {0.4f, 0.5},
      {0.0f, 1.0 / 32.0},
      {1.0f, 32.0},
      {0.5f + 1.0f / 128.0f, std::exp2(5.0 / 64.0)},                 // 5 of 64 steps per octave
      {0.5f + 1.0f / 1024.0f, 1.0 + 0.625 * (step - 1.0)},           // 0.625 of a step: linear
      {2.0f, 32.0},                                                  // held at the top ...
      {2.0f + 1.0f / 1024.0f, 32.0 + 0.625 * (32.0 * step - 32.0)},  // ... but the fraction is kept
      {-0.5f, 1.0 / 32.0},
      {-1.0f / 1024.0f, (1.0 - 0.625 * (step - 1.0)) / 32.0},
      {1e30f, 32.0},
      {-1e30f, 1.0 / 32.0},
      {kInf, 32.0},
      {-kInf, 1.0 / 32.0},
      {kNan, 1.0 / 32.0},  // NaN reads as 0 V
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ratio.Lookup(c.pitch), c.expected, 1e-6 * c.expected) << c.pitch;
    EXPECT_EQ(ratio.Of(c.pitch), ratio.Lookup(c.pitch)) << c.pitch;
  }
}

TEST(PitchRatio, FirstSampleOfFiftyVoltsIsNotMistakenForTheStart) {
  PitchRatio ratio;
  ratio.Init();
  EXPECT_EQ(ratio.Of(5.0f), 32.0);
  EXPECT_EQ(ratio.Of(0.5f), 1.0);
}

TEST(RecordRing, SizeForMaxBuffer) {
  struct Case {
    float ms, rate;
    int32_t size;
  };
  const Case cases[] = {
      {500.0f, 44100.0f, 32768},                          // 22050 samples
      {1.0f, 1000.0f, 2},                                 // n = 1
      {4.0f, 1000.0f, 8},                                 // n = 4: the power of two above it
      {32768000.0f / 44100.0f + 0.01f, 44100.0f, 65536},  // n = 32768 exactly
      {0.0f, 44100.0f, 2},
      {-500.0f, 44100.0f, 2},
      {kNan, 44100.0f, 2},
      {10000.0f, 44100.0f, 524288},  // ten seconds: 441000
      {1e30f, 44100.0f, 524288},
      {kInf, 44100.0f, 524288},
      {kInf, 768000.0f, 8388608},
      {500.0f, 48000.0f, 32768},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecordRing::SizeFor(c.ms, c.rate), c.size) << c.ms << " ms at " << c.rate;
}

TEST(RecordRing, AllocateClearsAndKeepsTheGuard) {
  RecordRing ring;
  ring.Allocate(1.0f, 44100.0f);  // 44 samples: 64
  ASSERT_EQ(ring.Size(), 64);
  for (int i = 0; i < 70; ++i) ring.Write(static_cast<float>(i + 1));
  EXPECT_EQ(ring.WriteIndex(), 6);
  EXPECT_EQ(ring.Data()[64], ring.Data()[0]);  // the guard mirrors sample 0
  EXPECT_EQ(ring.Data()[0], 65.0f);
  // The last index reads towards sample 0 through the guard.
  EXPECT_FLOAT_EQ(ring.Read((uint64_t{63} << 32) | 0x80000000u), 0.5f * (ring.Data()[63] + 65.0f));
  // Positions are taken modulo the size, whole rings ahead or behind.
  EXPECT_EQ(ring.Read(uint64_t{5 + 64 * 1000} << 32), ring.Data()[5]);
  EXPECT_EQ(ring.Read(uint64_t(-59) << 32), ring.Data()[5]);

  ring.Allocate(1.0f, 44100.0f);  // the same size: cleared only
  EXPECT_EQ(ring.Size(), 64);
  EXPECT_EQ(ring.WriteIndex(), 6);
  for (int i = 0; i <= 64; ++i) EXPECT_EQ(ring.Data()[i], 0.0f);
  ring.Write(1.0f);
  ring.Allocate(0.1f, 44100.0f);  // 4 samples: 8; the write index taken modulo the size
  EXPECT_EQ(ring.Size(), 8);
  EXPECT_EQ(ring.WriteIndex(), 7);
}

TEST(RecordRing, CopyBoundedKeepsTheSignalLimits) {
  const float in[] = {0.5f,   -0.25f,  kNan, -kNan, kInf,    -kInf,    1e30f, -1e30f, 1e4f,  -1e4f, 1.0001e4f,
                      1e-40f, -1e-40f, 0.0f, -0.0f, FLT_MIN, -FLT_MIN, 3.0f,  -7.5f,  1e-3f, 123.0f};
  constexpr int32_t n = sizeof in / sizeof in[0];
  float out[n];
  RecordRing::CopyBounded(in, out, n);
  for (int32_t i = 0; i < n; ++i) {
    const float expected = dsp::SafeSignal(in[i]);
    EXPECT_EQ(std::memcmp(&out[i], &expected, sizeof expected), 0) << in[i] << " gave " << out[i];
  }
}

TEST(GrainClock, IncrementBounds) {
  GrainClock clock;
  clock.Init(44100.0f);
  clock.Restart(0.0f, 100.0f, 2.0f);
  struct Case {
    float rate, increment;
  };
  const Case cases[] = {
      {2.0f, 50.0f},                                              // 20 ms: a grain every 882 samples
      {0.0f, 44100.0f},                                           // a grain every sample
      {-0.0f, 44100.0f},    {1e-30f, 44100.0f}, {-2.0f, -50.0f},  // runs backwards
      {-1e-30f, -44100.0f}, {kInf, 0.0f},       {kNan, 0.0f},     // the clock holds
  };
  for (const Case& c : cases) EXPECT_EQ(clock.Increment(c.rate), c.increment) << c.rate;
}

TEST(GrainClock, ADrawnRateNeverStopsTheClock) {
  GrainClock clock;
  clock.Init(44100.0f);
  for (float percent : {0.0f, -300.0f, kNan}) {
    clock.Restart(0.0f, percent, 2.0f);
    EXPECT_EQ(clock.ClockIncrement(), 0.5f) << percent;  // 1 % of the rate
  }
}

TEST(GrainClock, BackwardsClockStopsOnePeriodBelowTheOffset) {
  GrainClock clock;
  clock.Init(44100.0f);
  clock.Restart(22050.0f, 100.0f, -1e-30f);
  for (int i = 0; i < 1000; ++i) {
    clock.Advance();
    clock.Hold();
  }
  EXPECT_EQ(clock.Clock(), 22050.0f - 44100.0f);
  EXPECT_FALSE(clock.Due());
  clock.FollowRate(2.0f);  // forward again: due within two periods
  int samples = 0;
  while (!clock.Due() && samples < 10000) {
    clock.Advance();
    ++samples;
  }
  EXPECT_EQ(samples, 2 * 882);
}

TEST(FixedAdvance, WholeFractionAndNegative) {
  EXPECT_EQ(FixedAdvance(1.0), uint64_t{1} << 32);
  EXPECT_EQ(FixedAdvance(2.5), (uint64_t{2} << 32) | 0x80000000u);
  EXPECT_EQ(FixedAdvance(-0.25), uint64_t(-(int64_t{1} << 30)));
  EXPECT_EQ(FixedAdvance(0.0), 0u);
  EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(FixedAdvance(-41.3))) / 4294967296.0, -41.3, 1e-9);
}

TEST(UniformRandom, RangeAndSpread) {
  UniformRandom random;
  random.Seed(UniformRandom::ClockSeed());
  int low = UniformRandom::kMax, high = 0;
  std::set<int> seen;
  double sum = 0.0;
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) {
    const int x = random.Next();
    ASSERT_GE(x, 0);
    ASSERT_LE(x, UniformRandom::kMax);
    low = std::min(low, x), high = std::max(high, x);
    seen.insert(x);
    sum += x;
  }
  EXPECT_LT(low, 50);
  EXPECT_GT(high, UniformRandom::kMax - 50);
  EXPECT_GT(seen.size(), 30000u);
  EXPECT_NEAR(sum / kDraws, UniformRandom::kMax / 2.0, 200.0);
  EXPECT_NE(UniformRandom::ClockSeed(), UniformRandom::ClockSeed());
}

}  // namespace
}  // namespace vk::gran
