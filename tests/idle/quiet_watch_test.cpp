// The auto-sleeper's level watch: the block scan agrees with the per-sample step, the threshold compares
// exactly, and every hold time has an answer.
#include "idle/quiet_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "idle/autosleeper.h"

namespace vk::idle {
namespace {

// Random runs of quiet and loud samples, scanned in random pieces: the changes and the state after every
// piece are those of stepping sample by sample. The levels include the threshold itself (loud) and the
// float just below it (quiet).
TEST(QuietWatch, ScanAgreesWithTheStep) {
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  QuietWatch probe;
  probe.SetThreshold(0.001);
  const float at = probe.Threshold();
  const float kinds[] = {0.5f, at, std::nextafter(at, 0.0f), 0.0f, 0.0f, 0.0f};
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<float> levels;
    while (levels.size() < 4000) {
      const float level = kinds[next() % std::size(kinds)];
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

// The four-lane scan of one and of two channels against the step on the level it watches: samples at,
// just below and far from the threshold, NaN, signed zeros and denormals, in runs of every length,
// scanned in pieces of every size and with holds from 1 up (groups the scan must step through too).
TEST(QuietWatch, SampleScanAgreesWithTheStep) {
  uint32_t seed = 11;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const float threshold = 0.001f;
  const float values[] = {
      threshold, -threshold, std::nextafter(threshold, 0.0f), 0.5f, -0.5f, 0.0f, -0.0f, 1e-40f, NAN,
      INFINITY,  2e-4f};
  for (const int32_t channels : {1, 2}) {
    for (int trial = 0; trial < 60; ++trial) {
      SCOPED_TRACE(testing::Message() << channels << " channel(s), trial " << trial);
      std::vector<float> left, right;
      while (left.size() < 5000) {
        const size_t run = next() % (trial % 3 == 0 ? 8 : 120);
        const bool loud = next() % 2 == 0;
        for (size_t k = 0; k < run; ++k) {
          const float x = loud ? values[next() % std::size(values)] : (next() % 4 == 0 ? 1e-40f : 0.0f);
          left.push_back(x);
          right.push_back(next() % 3 == 0 ? -x : (next() % 5 == 0 ? 6e-4f : 0.0f));
        }
      }
      QuietWatch stepped, scanned;
      const uint32_t hold = trial < 10 ? 1 + static_cast<uint32_t>(trial) : 1 + next() % 300;
      for (QuietWatch* w : {&stepped, &scanned}) {
        w->SetThreshold(threshold);
        w->SetHold(hold);
      }
      std::vector<std::pair<size_t, QuietWatch::Change>> by_step, by_scan;
      for (size_t done = 0; done < left.size();) {
        const auto piece = static_cast<int32_t>(std::min<size_t>(1 + next() % 400, left.size() - done));
        for (size_t i = done; i < done + static_cast<size_t>(piece); ++i) {
          const float level = channels == 1 ? std::fabs(left[i]) : std::fabs(left[i]) + std::fabs(right[i]);
          const QuietWatch::Change change = stepped.Step(level);
          if (change != QuietWatch::Change::kNone) by_step.emplace_back(i, change);
        }
        for (int32_t taken = 0; taken < piece;) {
          QuietWatch::Change change;
          const size_t start = done + static_cast<size_t>(taken);
          taken += channels == 1 ? scanned.ScanSamples<1>(&left[start], nullptr, piece - taken, change)
                                 : scanned.ScanSamples<2>(&left[start], &right[start], piece - taken, change);
          if (change != QuietWatch::Change::kNone)
            by_scan.emplace_back(done + static_cast<size_t>(taken) - 1, change);
        }
        done += static_cast<size_t>(piece);
        ASSERT_EQ(scanned.Count(), stepped.Count()) << "after " << done;
        ASSERT_EQ(scanned.Quiet(), stepped.Quiet()) << "after " << done;
      }
      EXPECT_EQ(by_scan, by_step);
    }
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
