// The oscillator's table set against the closed formulas that define it: the conversions, the four
// families (one-harmonic tables, peaks, a direct double-precision sum), the pitch and offset tables, the
// sync windows, the morph gain, the minimum-phase step, and the per-rate phase increments and table
// choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "oscillator/float_index.h"
#include "oscillator/min_blep.h"
#include "oscillator/phase_increments.h"
#include "oscillator/pitch.h"
#include "oscillator/shared_wavetables.h"
#include "oscillator/table_choice.h"

namespace vk::osc {
namespace {

// The set the module uses, generated once for this test process (no cache file).
const WavetableSet& Set() {
  // The first test to call this pays for the generation; later calls return the same tables, so a
  // test that changed them would disturb the others.
  static const WavetableSet* set = AcquireWavetables({});
  return *set;
}

// A family is its tables end to end, so table 2 starts at sample 2 x 1024. Nothing checks t, which
// must lie in 0 ... 127.
const float* Table(const std::array<float, kFamilyLength>& family, int32_t t) {
  return family.data() + static_cast<size_t>(t) * kCycleLength;
}

TEST(FloatIndex, FloorRoundRoundsHalfDownToEven) {
  struct Case {
    float x;
    int32_t expected;
  };
  // The expected values are those of x - 0.5 rounded to the nearest integer, ties to even: 69
  // gives 68.5 and so 68, while 68 gives 67.5 and also 68. Even integers therefore stay, and odd
  // ones drop by one. NaN and values too large for int32_t give its minimum.
  const Case cases[] = {{69.0f, 68},
                        {68.0f, 68},
                        {68.5f, 68},
                        {68.99f, 68},
                        {0.0f, 0},
                        {0.3f, 0},
                        {-0.5f, -1},
                        {-1.0f, -2},
                        {-2.0f, -2},
                        {1.0f, 0},
                        {8388609.0f, 8388608},
                        {3.0e9f, std::numeric_limits<int32_t>::min()},
                        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<int32_t>::min()}};
  for (const Case& c : cases) EXPECT_EQ(FloorRound(c.x), c.expected) << c.x;
}

TEST(FloatIndex, FastLog2IsExactAtPowersOfTwoAndNeverAbove) {
  for (int32_t e = -20; e <= 20; ++e) EXPECT_EQ(FastLog2(std::ldexp(1.0f, e)), static_cast<float>(e));
  // The factor 1.37 lands on many different mantissas, where the approximation is off, and not
  // just on powers of two, where it is exact.
  for (float v = 0.01f; v < 1000.0f; v *= 1.37f) {
    // FastLog2 follows the chord between neighbouring powers of two, which lies under the curve.
    // The gap is widest near mantissa 1.443, where log2 is 0.529 and the chord 0.443. The 1e-6
    // allows for float rounding.
    EXPECT_LE(FastLog2(v), std::log2(v) + 1e-6f) << v;
    EXPECT_GT(FastLog2(v), std::log2(v) - 0.0861f) << v;  // the chord's largest gap below log2
  }
  EXPECT_FLOAT_EQ(FastLog2(3.0f), 1.5f);  // linear between 2 and 4
}

TEST(FloatIndex, PhaseStepWrapsBeyondOneCycle) {
  EXPECT_EQ(PhaseStep(999.0f), 998);  // FloorRound of an odd integer
  EXPECT_EQ(PhaseStep(-1000.5f), -1001);
  EXPECT_EQ(PhaseStep(3.0f * kPhaseCycle), 0);  // three whole cycles
  // A cycle is 2^31 steps, so 2.5 cycles leave half a cycle, 2^30.
  EXPECT_EQ(AddPhase(0, PhaseStep(2.5f * kPhaseCycle)), 1 << 30);
  // Non-finite steps become 0, so the phase stands still instead of taking an undefined jump.
  EXPECT_EQ(PhaseStep(std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(PhaseStep(std::numeric_limits<float>::quiet_NaN()), 0);
  // Phases stay in 0 ... 2^31 - 1: one step past the top gives 0, and one step back from 0 gives
  // the top.
  EXPECT_EQ(AddPhase(0x7fffffff, 1), 0);
  EXPECT_EQ(AddPhase(0, -1), 0x7fffffff);
}

TEST(Wavetables, HarmonicCountFollowsItsRule) {
  for (int32_t t = 0; t < kTableCount; ++t) {
    // Table t belongs to note t, with note 69 at 440 Hz, and holds the harmonics that fit below
    // 22050 Hz. Note 69 gives 22050 / 440 = 50.1, so 50; note 127 is near 12544 Hz and keeps its
    // fundamental alone.
    const double f = 440.0 * std::pow(2.0, (t - 69) / 12.0);
    EXPECT_EQ(kHarmonicCount[static_cast<size_t>(t)], static_cast<int32_t>(std::floor(22050.0 / f))) << t;
  }
  EXPECT_EQ(kHarmonicCount[0], 2696);
  EXPECT_EQ(kHarmonicCount[69], 50);
  EXPECT_EQ(kHarmonicCount[81], 25);
  EXPECT_EQ(kHarmonicCount[127], 1);
}

TEST(Wavetables, OneHarmonicTables) {
  const float* saw = Table(Set().saw, 127);
  const float* triangle = Table(Set().triangle, 127);
  const float* parabola = Table(Set().parabola, 127);
  const float* vintage = Table(Set().vintage, 127);
  double vintage_peak = 0.0;
  for (int32_t i = 0; i < kCycleLength; ++i) {
    const double x = 2.0 * std::numbers::pi * i / kCycleLength;
    // These are the first harmonic's gains: 0.5 x (cos 0 + pi) = 2.0708 for the sine and 0.3 for
    // the cosine. The peak is taken over the same 1024 points as the table, because normalising
    // goes by the largest sample and not by the curve's true maximum.
    vintage_peak = std::max(vintage_peak, std::fabs(2.0708 * std::sin(x) - 0.3 * std::cos(x)));
  }
  for (int32_t i = 0; i < kCycleLength; ++i) {
    const double x = 2.0 * std::numbers::pi * i / kCycleLength;
    EXPECT_NEAR(saw[i], 0.5 * std::sin(x), 1e-6) << i;
    EXPECT_NEAR(triangle[i], -0.5 * std::sin(x), 1e-6) << i;
    EXPECT_NEAR(parabola[i], -0.5 * std::cos(x), 1e-6) << i;
    EXPECT_NEAR(vintage[i], (2.0708 * std::sin(x) - 0.3 * std::cos(x)) / vintage_peak * 0.65, 2e-5) << i;
  }
}

TEST(Wavetables, EveryTablePeaksAtExactlyItsScale) {
  struct Family {
    // A pointer, so that listing the families does not copy arrays of half a megabyte.
    const std::array<float, kFamilyLength>* table;
    float peak;
  };
  const Family families[] = {
      {&Set().saw, 0.5f}, {&Set().triangle, 0.5f}, {&Set().vintage, 0.65f}, {&Set().parabola, 0.5f}};
  for (const Family& family : families) {
    for (int32_t t = 0; t < kTableCount; ++t) {
      const float* table = Table(*family.table, t);
      float peak = 0.0f;
      for (int32_t i = 0; i < kCycleLength; ++i) peak = std::max(peak, std::fabs(table[i]));
      // The comparison is exact: the largest sample has to land on the scale itself, with no
      // rounding error left from normalising.
      EXPECT_EQ(peak, family.peak) << "table " << t;
    }
  }
}

// A straightforward double-precision sum of the harmonics of table t, normalised as the tables are.
struct DirectTables {
  // Each vector holds one cycle with peak 1; the caller applies the scale, 0.65 for vintage and
  // 0.5 for the others.
  std::vector<double> saw, triangle, vintage, parabola;
};

DirectTables DirectSum(int32_t t) {
  // One cycle of each function serves every harmonic: harmonic h at sample i is entry h x i modulo
  // 1024, so harmonic 3 at sample 500 reads entry 476.
  std::vector<double> sine(kCycleLength), cosine(kCycleLength);
  for (int32_t i = 0; i < kCycleLength; ++i) {
    sine[static_cast<size_t>(i)] = std::sin(2.0 * std::numbers::pi * i / kCycleLength);
    cosine[static_cast<size_t>(i)] = std::cos(2.0 * std::numbers::pi * i / kCycleLength);
  }
  DirectTables d{std::vector<double>(kCycleLength), std::vector<double>(kCycleLength),
                 std::vector<double>(kCycleLength), std::vector<double>(kCycleLength)};
  const int32_t n = kHarmonicCount[static_cast<size_t>(t)];
  for (int32_t j = 0; j < n; ++j) {
    const int32_t h = j + 1;
    // The taper counts from j = 0, so the fundamental keeps its full gain even when n is 1. It
    // falls to a half at j = n / 2 and stays above zero for the last harmonic.
    const double taper = std::pow(std::cos(j * 1.5707964 / n), 2.0);
    const double g_saw = taper / h;
    // The cosine makes one full turn over the n harmonics, so this extra factor starts at 2.07,
    // dips to 1.07 halfway and rises again.
    const double g_vin = taper / h * 0.5 * (std::cos(4.0 * j * 1.5707964 / n) + 3.1415927);
    const double g_sq = 1.0 / (static_cast<double>(h) * h);
    for (int32_t i = 0; i < kCycleLength; ++i) {
      const auto k = static_cast<size_t>((static_cast<int64_t>(h) * i) % kCycleLength);
      // The three-quarter cycle shift is applied before multiplying by h, so the whole waveform
      // moves and its harmonics stay aligned. For h = 1 it turns -cos(x) into -sin(x), as the
      // one-harmonic test expects.
      const auto shifted =
          static_cast<size_t>((static_cast<int64_t>(h) * ((i + 768) % kCycleLength)) % kCycleLength);
      d.saw[static_cast<size_t>(i)] += sine[k] * g_saw;
      // The sine part is tapered but the cosine part is not: it is 0.3 times the same 1 / h^2
      // series that makes the parabola.
      d.vintage[static_cast<size_t>(i)] += sine[k] * g_vin - cosine[k] * g_sq * 0.3;
      d.parabola[static_cast<size_t>(i)] -= cosine[k] * g_sq;
      if (h % 2 == 1) d.triangle[static_cast<size_t>(i)] -= cosine[shifted] * g_sq;
    }
  }
  // Pointers let the loop normalise the vectors in place.
  for (auto* values : {&d.saw, &d.triangle, &d.vintage, &d.parabola}) {
    double peak = 0.0;
    for (double v : *values) peak = std::max(peak, std::fabs(v));
    for (double& v : *values) v /= peak;
  }
  return d;
}

TEST(Wavetables, FamiliesMatchADirectDoublePrecisionSum) {
  // Tables 28 and 29 have 535 and 505 harmonics, on either side of 512, half the cycle length.
  // Above that, harmonics fold onto lower ones in a 1024-sample table, and the folded parts must
  // be added as the direct sum adds them. Table 0, with 2696, folds several times over.
  for (const int32_t t : {0, 28, 29, 69, 100, 126}) {
    SCOPED_TRACE(t);
    const DirectTables d = DirectSum(t);
    // One worst error covers the four families, so a bad table gives one failure and not
    // thousands.
    double worst = 0.0;
    for (int32_t i = 0; i < kCycleLength; ++i) {
      const auto k = static_cast<size_t>(i);
      worst = std::max(worst, std::fabs(Table(Set().saw, t)[i] - 0.5 * d.saw[k]));
      worst = std::max(worst, std::fabs(Table(Set().triangle, t)[i] - 0.5 * d.triangle[k]));
      worst = std::max(worst, std::fabs(Table(Set().vintage, t)[i] - 0.65 * d.vintage[k]));
      worst = std::max(worst, std::fabs(Table(Set().parabola, t)[i] - 0.5 * d.parabola[k]));
    }
    EXPECT_LT(worst, 1e-6);
  }
}

TEST(Wavetables, PitchTables) {
  EXPECT_EQ(Set().pitch_hz[0], 13.75f);
  EXPECT_EQ(Set().pitch_hz[16384], 440.0f);
  EXPECT_EQ(Set().octave_table_offset[16384], 68 * kCycleLength);  // FloorRound(69.0) is 68
  for (int32_t n = 0; n < kPitchSteps; n += 7) {
    // Ten octaves are spread over 32768 steps around 440 Hz: n = 0 is five octaves below, 13.75
    // Hz, and n = 16384 is 440 Hz.
    const double hz = 440.0 * std::pow(2.0, n / 32768.0 * 10.0 - 5.0);
    EXPECT_NEAR(Set().pitch_hz[static_cast<size_t>(n)], hz, hz * 1e-7) << n;
    // The ratio comes from the stored float pitch, not from hz, because the offsets are compared
    // exactly and a tiny difference could cross a FloorRound step.
    const auto ratio =
        static_cast<float>(static_cast<double>(Set().pitch_hz[static_cast<size_t>(n)]) / 440.0);
    EXPECT_EQ(Set().octave_table_offset[static_cast<size_t>(n)],
              FloorRound(12.0f * FastLog2(ratio) + 69.0f) * kCycleLength)
        << n;
  }
  // Every offset the pitch update reaches names one of the 128 tables.
  for (int32_t n = 0; n <= kMaxPitchIndex; ++n) {
    ASSERT_GE(Set().octave_table_offset[static_cast<size_t>(n)], 0);
    ASSERT_LE(Set().octave_table_offset[static_cast<size_t>(n)], kLastTableOffset);
  }
}

// Index i of the frequency tables stands for i / 32768 x 10 kHz.
int32_t FrequencyIndex(double hz) { return static_cast<int32_t>(std::lround(hz / 10000.0 * 32768.0)); }

TEST(Wavetables, WindowAndKiloHertzOffsets) {
  // Index 0 stands for 0 Hz, which has no finite logarithm, so its entries are fixed at 0 and the
  // formula loop below starts at 1.
  EXPECT_EQ(Set().window_offset[0], 0);
  EXPECT_EQ(Set().khz_table_offset[0], 0);
  struct Case {
    double hz;
    int32_t window;
  };
  // Window 0 below 13.75 Hz, one per octave, 8 from 1760 Hz on (also above 3520 Hz, where the formula
  // names windows 9 and 10).
  const Case cases[] = {{5.0, 0},    {12.0, 0},   {20.0, 1},   {30.0, 2},   {100.0, 3},
                        {200.0, 4},  {300.0, 5},  {500.0, 6},  {1000.0, 7}, {1500.0, 7},
                        {2000.0, 8}, {3000.0, 8}, {4000.0, 8}, {7000.0, 8}, {9999.0, 8}};
  for (const Case& c : cases)
    EXPECT_EQ(Set().window_offset[static_cast<size_t>(FrequencyIndex(c.hz))], c.window * kCycleLength)
        << c.hz;
  for (int32_t i = 1; i < kPitchSteps; ++i) {
    const auto a = static_cast<float>(i * (1.0 / 32768.0) * 10000.0 * (1.0 / 440.0));
    // 100 Hz gives FastLog2(0.227) + 6 = 3.82, so window 3; 4000 Hz gives 9.14, so 9, which is
    // held to 8.
    const int32_t window = std::clamp(FloorRound(FastLog2(a) + 6.0f), 0, kWidestWindow);
    ASSERT_EQ(Set().window_offset[static_cast<size_t>(i)], window * kCycleLength) << i;
    // Low frequencies need the limit at 0: 5 Hz comes out near -9.5. The top needs none, since 10
    // kHz gives about table 122.
    const int32_t table = std::max(FloorRound(12.0f * FastLog2(a) + 69.0f), 0);
    ASSERT_EQ(Set().khz_table_offset[static_cast<size_t>(i)], table * kCycleLength) << i;
    ASSERT_LE(table, kTableCount - 1);
  }
  EXPECT_EQ(Set().khz_table_offset[static_cast<size_t>(FrequencyIndex(8.0))], 0);
  EXPECT_GT(Set().khz_table_offset[static_cast<size_t>(FrequencyIndex(20.0))], 0);
  // For 1000 Hz the sum is 12 x 1.136 + 69 = 82.6, so table 82, where a true logarithm would give
  // 83.2 and table 83.
  EXPECT_EQ(Set().khz_table_offset[static_cast<size_t>(FrequencyIndex(1000.0))],
            82 * kCycleLength);  // FastLog2 lies below
}

TEST(Wavetables, SyncWindows) {
  // Exponents of |sin| from the narrowest dip to the widest; a higher power confines the dip to a
  // few samples around the wrap.
  static constexpr double kPower[kWindowCount] = {32768, 16384, 8192, 2048, 512, 128, 32, 8, 2};
  for (int32_t c = 0; c < kWindowCount; ++c) {
    const float* window = Set().sync_windows.data() + c * kCycleLength;
    EXPECT_EQ(window[0], 0.0f) << c;  // 0 at the master's wrap
    for (int32_t j = 0; j < kCycleLength; ++j) {
      const double s = std::sin((j / 1024.0 - 0.5) * std::numbers::pi);
      const double expected = 1.0 - std::pow(s * s, kPower[c] / 2.0);
      // The tolerance grows from 2e-4 where the window is near 1 to 2.2e-3 where it is near 0,
      // because raising to powers as high as 32768 magnifies small rounding errors in the sine.
      ASSERT_NEAR(window[j], expected, 2e-4 + 2e-3 * (1.0 - expected)) << "window " << c << " at " << j;
    }
  }
  const float* widest = Set().sync_windows.data() + kWidestWindow * kCycleLength;
  // At mid-cycle the sine is 0, so the window is fully open.
  EXPECT_NEAR(widest[512], 1.0f, 1e-7);
  EXPECT_NEAR(widest[256], 0.5f, 1e-6);  // sin^2(pi / 4)
}

TEST(Wavetables, MorphGain) {
  EXPECT_TRUE(std::isinf(Set().morph_gain[0]));  // never read: the width's limit keeps k >= 819
  EXPECT_NEAR(Set().morph_gain[16384], 0.5f, 1e-7);
  // The gain is 1 / (2 sin(pi k / 32768)), about 6.37 at k = 819, the largest value in use.
  EXPECT_NEAR(Set().morph_gain[819], 1.0 / (2.0 * std::sin(819.0 * std::numbers::pi / 32768.0)), 1e-4);
}

TEST(MinBlep, StartsAtZeroRisesEarlyAndSettlesToOne) {
  const auto& step = Set().min_blep;
  EXPECT_NEAR(step[0], 0.0f, 1e-6);
  for (int32_t k = 0; k < 64 * 2; ++k) EXPECT_LT(std::fabs(step[static_cast<size_t>(k)]), 0.1f) << k;
  EXPECT_GT(step[64 * 4], 0.9f);  // the rise lies between samples 2 and 4
  const auto half = std::find_if(step.begin(), step.end(), [](float v) { return v >= 0.5f; });
  EXPECT_NEAR((half - step.begin()) / 64.0, 3.14, 0.05);
  const auto peak = std::max_element(step.begin(), step.end());
  EXPECT_NEAR(*peak, 1.2143f, 0.002f);
  EXPECT_NEAR(peak - step.begin(), 300, 4);
  // Settled: what the ring leaves out after 31 samples is below -100 dB of the jump.
  for (int32_t k = 64 * 28; k < kBlepLength; ++k) EXPECT_NEAR(step[static_cast<size_t>(k)], 1.0f, 5e-5) << k;
  for (int32_t k = 64 * 30; k < kBlepLength; ++k) EXPECT_NEAR(step[static_cast<size_t>(k)], 1.0f, 1e-5) << k;
}

// The step's derivative (its impulse, 64 points a sample) passes the band up to 14 kHz at 44.1 kHz flat
// and stops everything from half the sample rate up, which the harmonics above it would fold back from.
TEST(MinBlep, PassesBelowItsCutoffAndStopsAboveHalfTheRate) {
  const auto& step = Set().min_blep;
  const auto response_db = [&step](double cycles_per_sample) {
    std::complex<double> sum = 0.0;
    double previous = 0.0;
    for (int32_t k = 0; k < kBlepLength; ++k) {
      const double value = step[static_cast<size_t>(k)];
      sum += (value - previous) * std::polar(1.0, -2.0 * std::numbers::pi * cycles_per_sample * k / 64.0);
      previous = value;
    }
    return 20.0 * std::log10(std::abs(sum));
  };
  for (double f = 0.0; f <= 0.32; f += 0.005) EXPECT_NEAR(response_db(f), 0.0, 0.05) << f;  // 14.1 kHz
  EXPECT_NEAR(response_db(0.4), -6.0, 0.3);  // the cutoff, 17.64 kHz
  // The first side lobe (-90.6 dB at 22.5 kHz), then every lobe up to 176 kHz.
  for (double f = 0.5; f <= 4.0; f += 0.001) EXPECT_LT(response_db(f), f < 0.6 ? -90.0 : -98.0) << f;
}

// The impulse the step integrates is windowed over all of its points, whatever its cutoff and window:
// symmetric about the jump's centre, where it peaks, and tapered to the window's edge at both ends.
TEST(MinBlep, ItsImpulseIsWindowedOverEveryPoint) {
  const std::vector<double> impulse = StepImpulse();
  ASSERT_EQ(impulse.size(), static_cast<size_t>(kBlepLength + 1));
  const double centre = impulse[impulse.size() / 2];
  ASSERT_GT(centre, 0.1);
  for (const double x : impulse) ASSERT_LE(std::fabs(x), centre);
  EXPECT_LT(std::fabs(impulse.front()), 1e-3 * centre);
  EXPECT_LT(std::fabs(impulse.back()), 1e-3 * centre);
  for (size_t k = 0; k < impulse.size() / 2; ++k)
    ASSERT_NEAR(impulse[k], impulse[impulse.size() - 1 - k], 1e-12 * centre) << k;
}

TEST(PhaseIncrementsTest, FollowTheSampleRateAndNeverOverflow) {
  PhaseIncrements at44;
  at44.Build(Set().pitch_hz.data(), 44100.0f);
  // The expected value repeats the calculation in single precision, since it is compared exactly:
  // about 21.4 million steps, or one cycle in 100.2 samples.
  EXPECT_EQ(at44.Data()[16384], FloorRound(440.0f / 44100.0f * kPhaseCycle));
  PhaseIncrements at96;
  at96.Build(Set().pitch_hz.data(), 96000.0f);
  // Turning the increment back into hertz checks the rate scaling without relying on FloorRound.
  EXPECT_NEAR(static_cast<double>(at96.Data()[16384]) / kPhaseCycle * 96000.0, 440.0, 1e-3);
  // At 8 kHz the pitches above the sample rate (from about 8 kHz up) wrap into one cycle.
  PhaseIncrements at8;
  at8.Build(Set().pitch_hz.data(), 8000.0f);
  for (int32_t n = 0; n < kPitchSteps; ++n) {
    const int32_t increment = at8.Data()[n];
    // A conversion that overflowed would give the minimum int32_t, so a negative increment shows
    // that wrapping came too late.
    ASSERT_GE(increment, 0) << n;
    // Whole cycles per sample leave the phase unchanged, so the fraction is what counts: 10 kHz at
    // a rate of 8 kHz is 1.25 cycles and keeps 0.25.
    const double exact = std::fmod(static_cast<double>(Set().pitch_hz[static_cast<size_t>(n)]) / 8000.0, 1.0);
    ASSERT_NEAR(increment / static_cast<double>(kPhaseCycle), exact, 1e-6) << n;
  }
}

// For every pitch index in both scales: the chosen table's highest harmonic at the highest frequency the
// index serves stays at or below half the rate (or it is the one-harmonic table 127, where not even the
// fundamental does); where the pitch tables' own table already did, it is kept; otherwise the choice is
// the first table above it that does.
TEST(TableChoiceTest, NoHarmonicPassesHalfTheRate) {
  struct Case {
    float rate;
    int32_t octave_moved;  // pitch indices up to 9.9 V whose 1 V/octave table differs from the pitch tables'
  };
  const Case cases[] = {{8000.0f, -1}, {32000.0f, -1}, {44100.0f, 25818}, {48000.0f, 4799}, {96000.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto choice = std::make_unique<TableChoice>();
    choice->Build(Set(), c.rate);
    int32_t octave_moved = 0;
    for (const bool khz : {false, true}) {
      const int32_t* chosen = khz ? choice->KiloHertz() : choice->Octave();
      const int32_t* own = khz ? Set().khz_table_offset.data() : Set().octave_table_offset.data();
      for (int32_t n = 0; n <= kMaxPitchIndex; ++n) {
        const double top_hz = khz ? (n + 1) / 32768.0 * 10000.0 : Set().pitch_hz[static_cast<size_t>(n + 1)];
        const auto safe = [&](int32_t offset) {
          return kHarmonicCount[static_cast<size_t>(offset / kCycleLength)] * top_hz <= 0.5 * c.rate;
        };
        const int32_t t = chosen[n];
        ASSERT_EQ(t % kCycleLength, 0) << n;
        ASSERT_TRUE(safe(t) || t == kLastTableOffset) << khz << " " << n;
        if (safe(own[n])) {
          ASSERT_EQ(t, own[n]) << khz << " " << n;
        } else {
          ASSERT_GE(t, own[n]) << khz << " " << n;
          if (t > own[n]) {
            ASSERT_FALSE(safe(t - kCycleLength)) << khz << " " << n;
            if (!khz) ++octave_moved;
          }
        }
      }
    }
    if (c.octave_moved >= 0) {
      EXPECT_EQ(octave_moved, c.octave_moved);
    }
  }
  // 2637 Hz at 44.1 kHz: the pitch tables name table 98, whose ninth harmonic (23.7 kHz) would fold back
  // to 20.4 kHz; table 99 stops at the eighth (21.1 kHz).
  const auto choice = std::make_unique<TableChoice>();
  choice->Build(Set(), 44100.0f);
  const int32_t n = FloorRound(32768.0f * 0.75834f);
  EXPECT_NEAR(Set().pitch_hz[static_cast<size_t>(n)], 2637.0, 0.5);
  EXPECT_EQ(Set().octave_table_offset[static_cast<size_t>(n)], 98 * kCycleLength);
  EXPECT_EQ(choice->Octave()[n], 99 * kCycleLength);
}

// The 1 V/kHz pitch update of the table waveforms as an instance at `rate` makes it at open.
class KiloHertzPitch {
 public:
  explicit KiloHertzPitch(float rate) : rate_(rate) {
    increments_->Build(Set().pitch_hz.data(), rate);
    choice_->Build(Set(), rate);
    const float scale = KiloHertzIncrementScale(rate);
    scale_ = {Set().pitch_hz.data(),
              increments_->Data(),
              choice_->Octave(),
              choice_->KiloHertz(),
              scale,
              rate,
              1.0f / rate,
              true,
              KiloHertzPitchLimit(scale),
              choice_->KiloHertzFoldPitch()};
  }
  struct Update {
    int32_t increment;
    int32_t table_offset;
  };
  Update At(float x) const {
    Update u{};
    TablePitch(scale_, x, u.increment, u.table_offset);
    return u;
  }
  const PitchScale& Scale() const { return scale_; }
  int32_t TopTable() const { return choice_->KiloHertz()[kMaxPitchIndex]; }
  float rate() const { return rate_; }

 private:
  float rate_;
  std::unique_ptr<PhaseIncrements> increments_ = std::make_unique<PhaseIncrements>();
  std::unique_ptr<TableChoice> choice_ = std::make_unique<TableChoice>();
  PitchScale scale_{};
};

const float kKiloHertzRates[] = {1000.0f,  8000.0f,  11025.0f, 16000.0f, 19800.0f,  22050.0f,  32000.0f,
                                 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f};

// Up to 9.9 V (|pitch| <= 0.99, and NaN, which plays as 0 V) the update is what it was: the increment
// of the signed pitch, wrapped beyond a cycle a sample, and the table chosen for the pitch index.
TEST(KiloHertzPitchTest, UpToNinePointNineVoltsAsBefore) {
  for (const float rate : kKiloHertzRates) {
    SCOPED_TRACE(rate);
    const KiloHertzPitch khz(rate);
    const auto check = [&](float x) {
      const KiloHertzPitch::Update u = khz.At(x);
      ASSERT_EQ(u.increment, PhaseStep(x * khz.Scale().khz_increment_scale)) << x;
      ASSERT_EQ(u.table_offset, khz.Scale().khz_table_offset[LocatePitch(x).index]) << x;
    };
    for (int32_t n = 0; n <= kMaxPitchIndex; ++n) {
      for (const float fraction : {0.0f, 0.3f, 0.5f, 0.9999f}) {
        const float x = (static_cast<float>(n) + fraction) / 32768.0f;
        if (x > kPitchLimit) continue;
        check(x);
        check(-x);
      }
    }
    for (const float x : {kPitchLimit, -kPitchLimit, std::nextafter(kPitchLimit, 0.0f), -0.0f, 1e-40f,
                          std::numeric_limits<float>::quiet_NaN()})
      check(x);
  }
}

// Past 9.9 V the pitch rises on until its fundamental would reach half the sample rate and is held just
// below it (at rates below 19.8 kHz, where 9.9 V already lies above it, a higher pitch plays as 9.9 V);
// the 9.9 V table is read while its harmonics stay at or below half the rate, table 127 beyond.
TEST(KiloHertzPitchTest, PastNinePointNineVoltsNothingFoldsBack) {
  for (const float rate : kKiloHertzRates) {
    SCOPED_TRACE(rate);
    const KiloHertzPitch khz(rate);
    const float limit = khz.Scale().khz_pitch_limit;
    const float scale = khz.Scale().khz_increment_scale;
    const double top_harmonics = kHarmonicCount[static_cast<size_t>(khz.TopTable() / kCycleLength)];
    std::vector<float> pitches;
    for (float x = std::nextafter(kPitchLimit, 2.0f); x < 1000.0f; x *= 1.001f) pitches.push_back(x);
    for (const float x : {limit, std::nextafter(limit, 0.0f), std::nextafter(limit, 2e3f), 1e30f,
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()})
      if (x > kPitchLimit) pitches.push_back(x);
    std::sort(pitches.begin(), pitches.end());
    int32_t last_increment = 0;
    for (const float magnitude : pitches) {
      for (const float sign : {1.0f, -1.0f}) {
        const float x = sign * magnitude;
        const KiloHertzPitch::Update u = khz.At(x);
        if (limit == kPitchLimit) {  // plays as 9.9 V
          const KiloHertzPitch::Update top = khz.At(sign * kPitchLimit);
          ASSERT_EQ(u.increment, top.increment) << x;
          ASSERT_EQ(u.table_offset, top.table_offset) << x;
          continue;
        }
        ASSERT_LT(std::abs(static_cast<int64_t>(u.increment)), int64_t{1} << 30) << x;
        if (magnitude <= limit) {
          ASSERT_EQ(u.increment, PhaseStep(x * scale)) << x;  // the increment below the limit is kept
        } else {
          ASSERT_EQ(u.increment, khz.At(sign * limit).increment) << x;
        }
        // The table read: the 9.9 V one wherever its harmonics fit (with a margin for the rounding of
        // the increment), table 127 otherwise, and never one whose harmonics pass half the rate.
        const double hz = std::abs(static_cast<double>(u.increment)) / kPhaseCycle * rate;
        ASSERT_TRUE(u.table_offset == khz.TopTable() || u.table_offset == kLastTableOffset) << x;
        if (top_harmonics * hz <= 0.5 * rate * (1.0 - 1e-6)) {
          ASSERT_EQ(u.table_offset, khz.TopTable()) << x;
        }
        ASSERT_LE(hz * kHarmonicCount[static_cast<size_t>(u.table_offset / kCycleLength)],
                  0.5 * rate * (1.0 + 1e-6))
            << x;
        if (sign > 0.0f) {
          ASSERT_GE(u.increment, last_increment) << x;
          last_increment = u.increment;
        }
      }
    }
  }
  // The figures: the 9.9 V table's harmonics, the pitch above which only the fundamental fits, and the
  // held top pitch (1.0 is 10 kHz).
  struct Case {
    float rate;
    int32_t top_harmonics;
    double fold_pitch;
    double limit;
  };
  const Case cases[] = {{8000.0f, 1, 0.4, 0.99}, {22050.0f, 1, 1.1025, 1.1025}, {44100.0f, 2, 1.1025, 2.205},
                        {48000.0f, 2, 1.2, 2.4}, {96000.0f, 2, 2.4, 4.8},       {192000.0f, 2, 4.8, 9.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const KiloHertzPitch khz(c.rate);
    EXPECT_EQ(kHarmonicCount[static_cast<size_t>(khz.TopTable() / kCycleLength)], c.top_harmonics);
    EXPECT_NEAR(khz.Scale().khz_fold_pitch, c.fold_pitch, 1e-6);
    EXPECT_NEAR(khz.Scale().khz_pitch_limit, c.limit, 1e-6);
  }
  const KiloHertzPitch at44(44100.0f);
  EXPECT_EQ(at44.At(std::numeric_limits<float>::infinity()).increment, (1 << 30) - 64);  // 22049.9987 Hz
  EXPECT_EQ(at44.At(-std::numeric_limits<float>::infinity()).increment, -(1 << 30) + 64);
  // Tables 125 to 127 hold the same single harmonic.
  for (const auto* family : {&Set().saw, &Set().triangle, &Set().vintage, &Set().parabola}) {
    for (const int32_t t : {125, 126})
      EXPECT_TRUE(std::equal(Table(*family, t), Table(*family, t) + kCycleLength, Table(*family, 127)));
  }
}

}  // namespace
}  // namespace vk::osc
