// The auto-sleeper's level watch: the block scan agrees with the per-sample step, the threshold compares
// exactly, and every hold time has an answer.
#include "idle/quiet_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "idle/autosleeper.h"

namespace vk::idle {
namespace {

// Random runs of quiet and loud samples, scanned in random pieces: the changes and the state after every
// piece are those of stepping sample by sample.
TEST(QuietWatch, ScanAgreesWithTheStep) {
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<float> levels;
    while (levels.size() < 4000) {
      const float level = next() % 3 == 0 ? 0.5f : 0.0f;
      levels.insert(levels.end(), next() % 200, level);
    }
    QuietWatch stepped, scanned;
    const uint32_t hold = 1 + next() % 150;
    for (QuietWatch* w : {&stepped, &scanned}) {
      w->SetThreshold(0.001);
      w->SetHold(hold);
    }
    std::vector<std::pair<size_t, QuietWatch::Change>> by_step, by_scan;
    for (size_t i = 0; i < levels.size(); ++i) {
      const QuietWatch::Change change = stepped.Step(levels[i]);
      if (change != QuietWatch::Change::kNone) by_step.emplace_back(i, change);
    }
    for (size_t done = 0; done < levels.size();) {
      const auto piece = static_cast<int32_t>(std::min<size_t>(1 + next() % 300, levels.size() - done));
      for (int32_t taken = 0; taken < piece;) {
        QuietWatch::Change change;
        const size_t start = done + static_cast<size_t>(taken);
        taken += scanned.Scan([&](int32_t i) { return levels[start + static_cast<size_t>(i)]; },
                              piece - taken, change);
        if (change != QuietWatch::Change::kNone)
          by_scan.emplace_back(done + static_cast<size_t>(taken) - 1, change);
      }
      done += static_cast<size_t>(piece);
    }
    EXPECT_EQ(by_scan, by_step);
    EXPECT_EQ(scanned.Count(), stepped.Count());
    EXPECT_EQ(scanned.Quiet(), stepped.Quiet());
  }
}

TEST(QuietWatch, ThresholdIsRoundedUpToAFloat) {
  QuietWatch watch;
  for (const double threshold : {1e-6, 2e-6, 0.1, 1.0, 3.0, 1e300}) {
    watch.SetThreshold(threshold);
    const float t = watch.Threshold();
    EXPECT_GE(static_cast<double>(t), threshold);
    EXPECT_LT(static_cast<double>(std::nextafter(t, 0.0f)), threshold);
  }
  watch.SetThreshold(NAN);
  EXPECT_EQ(watch.Step(1.0f), QuietWatch::Change::kQuiet) << "nothing reaches a NaN threshold";
}

// Rearm forgets the quiet judgement but keeps the count: the next quiet sample reports quiet again.
TEST(QuietWatch, RearmKeepsTheCount) {
  QuietWatch watch;
  watch.SetThreshold(1.0);
  watch.SetHold(3);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(watch.Step(0.0f), QuietWatch::Change::kNone);
  EXPECT_EQ(watch.Step(0.0f), QuietWatch::Change::kQuiet);
  watch.Rearm();
  EXPECT_EQ(watch.Step(0.0f), QuietWatch::Change::kQuiet);
  EXPECT_EQ(watch.Count(), 4u);
  EXPECT_EQ(watch.Step(1.0f), QuietWatch::Change::kLoud);
}

// Hold = factor x time truncated; outside the 32-bit range and NaN give 2^31, negative its two's
// complement, and 0 gives 1.
TEST(QuietWatch, HoldSamplesHasAnAnswerForEveryTime) {
  struct Case {
    float factor, time;
    uint32_t hold;
  };
  for (const Case& c : {Case{44.1f, 1.0f, 44}, Case{44.1f, 0.0f, 1}, Case{44.1f, 0.02f, 1},
                        Case{44.1f, -1.0f, static_cast<uint32_t>(-44)}, Case{44.1f, 1e9f, 2147483648u},
                        Case{44.1f, -1e9f, 2147483648u}, Case{44.1f, NAN, 2147483648u},
                        Case{44.1f, INFINITY, 2147483648u}, Case{NAN, 1.0f, 2147483648u}}) {
    SCOPED_TRACE(testing::Message() << c.factor << " x " << c.time);
    EXPECT_EQ(HoldSamples(c.factor, c.time), c.hold);
  }
}

}  // namespace
}  // namespace vk::idle
