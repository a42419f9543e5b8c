// The periodic sources: the sine within a float's rounding of the sine of the exact phase, the saw and
// the square sample for sample those of a phase stepped with its floor taken every sample, and every
// one the same whatever blocks a render is cut into.
#include "host/signal_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace vk::host {
namespace {

constexpr double kRate = 44100.0;

struct Wave {
  Signal signal;
  double hz, level, phase;
};

// `frames` samples of the source, added to zeros in blocks of `block` (or of sizes 1 to 37 in turn).
std::vector<float> Render(const Wave& w, int64_t frames, int32_t block) {
  PatchSource source;
  source.signal = w.signal;
  source.hz = w.hz;
  source.level = w.level;
  source.phase = w.phase;
  WavFiles wavs;
  const std::unique_ptr<SignalSource> s = MakeSource(source, kRate, frames, "test.json", wavs);
  std::vector<float> out(static_cast<size_t>(frames), 0.0f);
  int32_t size = 1;
  for (int64_t first = 0; first < frames;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block > 0 ? block : size, frames - first));
    s->AddTo(out.data() + first, n, first);
    first += n;
    size = size % 37 + 1;
  }
  return out;
}

const Wave kWaves[] = {
    {Signal::kSine, 1.0, 0.1, 0.0},     {Signal::kSine, 441.0, 0.5, 0.25},
    {Signal::kSine, 5000.0, 1.0, 0.7},  {Signal::kSine, 19999.0, 0.3, 0.1},
    {Signal::kSine, -330.0, 0.5, 0.0},  {Signal::kSine, 60000.0, 0.5, 0.5},
    {Signal::kSaw, 110.0, 0.5, 0.0},    {Signal::kSaw, 3.3, 0.1, 0.9},
    {Signal::kSaw, -220.0, 0.5, 0.3},   {Signal::kSaw, 50000.0, 0.5, 0.0},
    {Signal::kSquare, 441.0, 0.5, 0.2}, {Signal::kSquare, -97.0, 0.2, 0.0},
};

TEST(SignalSources, TheSineIsTheSineOfTheExactPhaseRoundedToAFloat) {
  constexpr int64_t kFrames = 1 << 18;
  for (const Wave& w : kWaves) {
    if (w.signal != Signal::kSine) continue;
    SCOPED_TRACE(testing::Message() << w.hz << " Hz");
    const std::vector<float> out = Render(w, kFrames, 1024);
    const long double step = static_cast<long double>(w.hz / kRate);
    int64_t rounded_the_other_way = 0;
    for (int64_t n = 0; n < kFrames; ++n) {
      long double cycles = static_cast<long double>(w.phase) + static_cast<long double>(n) * step;
      cycles -= std::floor(cycles);
      const long double exact =
          static_cast<long double>(w.level) * std::sin(2.0L * std::numbers::pi_v<long double> * cycles);
      const float nearest = static_cast<float>(exact);
      const float y = out[static_cast<size_t>(n)];
      if (y == nearest) continue;
      // Near a zero crossing the phase's own rounding (1e-16 of a cycle) outweighs a float's spacing.
      const long double spacing = std::fabs(std::nextafter(nearest, 2.0f) - nearest);
      ASSERT_LE(std::fabs(static_cast<long double>(y) - exact), std::max(spacing, 1e-12L))
          << "frame " << n << ": " << y << " for " << static_cast<double>(exact);
      if (std::fabs(exact) > 1e-9L) ++rounded_the_other_way;
    }
    EXPECT_LT(rounded_the_other_way, kFrames / 1000) << "only near a rounding midpoint";
  }
}

// What the saw and the square were before the phase's wrap became a comparison: the floor taken every
// sample.
TEST(SignalSources, TheSawAndTheSquareAreThoseOfThePhaseWrappedByItsFloor) {
  constexpr int64_t kFrames = 200000;
  for (const Wave& w : kWaves) {
    if (w.signal == Signal::kSine) continue;
    SCOPED_TRACE(testing::Message() << w.hz << " Hz");
    const std::vector<float> out = Render(w, kFrames, 1024);
    const double step = w.hz / kRate;
    double phase = w.phase - std::floor(w.phase);
    for (int64_t n = 0; n < kFrames; ++n) {
      const double wave = w.signal == Signal::kSaw ? 2.0 * phase - 1.0 : (phase < 0.5 ? 1.0 : -1.0);
      ASSERT_EQ(out[static_cast<size_t>(n)], static_cast<float>(w.level * wave)) << "frame " << n;
      phase += step;
      phase -= std::floor(phase);
    }
  }
}

TEST(SignalSources, AWaveIsTheSameWhateverBlocksTheRenderIsCutInto) {
  for (const Wave& w : kWaves) {
    SCOPED_TRACE(testing::Message() << w.hz << " Hz");
    const std::vector<float> whole = Render(w, 50000, 4096);
    EXPECT_EQ(Render(w, 50000, 0), whole);
    EXPECT_EQ(Render(w, 50000, 16), whole);
  }
}

}  // namespace
}  // namespace vk::host
