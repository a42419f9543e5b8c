// ZR_Phaser through the host, against a model of its chain written out sample by sample here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "dsp/math/exp2.h"
#include "tests/support/module_rig.h"
#include "tests/support/signals.h"
#include "tests/support/stream_checks.h"

namespace vk::test {
namespace {

// A model of the phaser's chain in the plainest form: long-double sums, one sample at a time.
class PhaserModel {
 public:
  PhaserModel(float rate_v, float depth_v, float feedback_v, float amount_v, float sr = 44100.0f) : sr_(sr) {
    float value = -1.0f;
    for (int i = 0; i < 360; ++i) {
      table_[i] = value;
      value = i <= 179 ? value + 0.0111f : value - 0.0111f;
    }
    amount_ = amount_v / 10.0f / 2.0f;
    enabled_ = amount_ >= 0.025;
    increment_ = static_cast<float>(360.0 / (sr / (dsp::Exp2(7.0 * (rate_v / 10.0f)) * 0.0625)));
    feedback_ = std::fmin(feedback_v / 10.0f * 0.04f + 0.01f, 0.04f);
    depth_ = depth_v / 10.0f / 2.0f;
    step_ = static_cast<float>(6.283185307 / sr);
    Centre(0.5f);
  }
  void Restart() { phase_ = 0.0f; }

  float Step(float x) {
    if (!enabled_) return x;
    x = x / 2.0f;
    const float lfo = table_[static_cast<int>(phase_)] * depth_;
    phase_ += increment_;
    if (phase_ >= 360.0f) phase_ -= 360.0f;
    Centre(lfo + 0.5f);
    float acc = Section(0, x + fb_);
    for (int k = 1; k <= 6; ++k) acc = acc + Section(k, acc) / 2.0f;
    acc = acc + Section(7, acc);
    fb_ = acc * feedback_;
    return x + acc * amount_;
  }

 private:
  void Centre(float u) {
    if (u == last_) return;
    last_ = u;
    const auto hz = static_cast<float>(500.0 * dsp::Exp2(10.0 * u - 5.0));
    const float w = hz * step_;
    const auto s = static_cast<float>(std::sin(static_cast<double>(w)));
    const auto c = static_cast<float>(std::cos(static_cast<double>(w)));
    const float alpha = s / 1.5f, a0 = 1.0f + alpha;
    b0_ = (1.0f - alpha) / a0, b1_ = -2.0f * c / a0, b2_ = a0 / a0, a1_ = -2.0f * c / a0,
    a2_ = (1.0f - alpha) / a0;
  }
  float Section(int k, float x) {
    auto& h = h_[k];
    const long double y = static_cast<long double>(b0_) * x + static_cast<long double>(b1_) * h[0] +
                          static_cast<long double>(b2_) * h[1] - static_cast<long double>(a1_) * h[2] -
                          static_cast<long double>(a2_) * h[3];
    h[1] = h[0], h[0] = x, h[3] = h[2], h[2] = static_cast<float>(y);
    return h[2];
  }

  float sr_;
  std::array<float, 360> table_{};
  float amount_, increment_, feedback_, depth_, step_;
  bool enabled_;
  float phase_ = 0.0f, last_ = 0.0f, fb_ = 0.0f;
  float b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  std::array<std::array<float, 4>, 8> h_{};
};

// A hash of (seed, n) in [0, 1).
float Hash(uint32_t seed, int64_t n) {
  uint32_t h = seed * 0x9e3779b9u ^ static_cast<uint32_t>(n) * 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return static_cast<float>(h >> 8) / 16777216.0f;
}

struct Case {
  float rate, depth, feedback, amount;
  float sr = 44100.0f;
};

// Settings inside 0 to 10 V (feedback up to its 7.5 V limit); the input status restarts the sweep half way.
// At 32 kHz a full-depth sweep peaks at 15.9 kHz, just below half the sample rate.
TEST(PhaserTest, FollowsTheChainModelAcrossItsControls) {
  for (Case c : {Case{5, 5, 5, 5}, Case{0, 0, 0, 10}, Case{10, 10, 7.5f, 10}, Case{3, 10, 2, 0.5f},
                 Case{7, 2, 6, 0.49f}, Case{8, 10, 5, 10, 32000.0f}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.depth << " " << c.feedback << " " << c.amount
                                    << " at " << c.sr);
    ModuleRig rig("ZR_Phaser", c.sr);
    ASSERT_TRUE(rig.loaded());
    rig.Set("Phaser Rate", c.rate);
    rig.Set("Phaser Depth", c.depth);
    rig.Set("Phaser Feedback", c.feedback);
    rig.Set("Phaser Amount", c.amount);
    rig.InputStatus(ST_RUN);
    std::vector<float> out = rig.Run(44100, [](int64_t n) { return Saw(n); });
    rig.InputStatus(ST_RUN);
    const std::vector<float> second = rig.Run(44100, [](int64_t n) { return Saw(n); });
    out.insert(out.end(), second.begin(), second.end());
    PhaserModel model(c.rate, c.depth, c.feedback, c.amount, c.sr);
    double worst = 0.0;
    for (int64_t n = 0; n < 88200; ++n) {
      if (n == 44100) model.Restart();
      worst = std::fmax(worst, std::fabs(out[n] - model.Step(Saw(n))));
    }
    EXPECT_LT(worst, 2e-5) << worst;  // sums in double against long double: float rounding apart
  }
}

TEST(PhaserTest, FeedbackBeyondItsLimitActsAsTheLimit) {
  auto render = [](float feedback) {
    ModuleRig rig("ZR_Phaser");
    rig.Set("Phaser Rate", 5.0f), rig.Set("Phaser Depth", 10.0f), rig.Set("Phaser Amount", 10.0f);
    rig.Set("Phaser Feedback", feedback);
    rig.InputStatus(ST_RUN);
    return rig.Run(44100, [](int64_t n) { return Saw(n); });
  };
  const std::vector<float> limit = render(7.5f);
  EXPECT_EQ(render(10.0f), limit);  // 10 V would grow without end (loop gain 1.14 at 0 Hz)
  EXPECT_TRUE(AllFinite(limit));
  float peak = 0.0f;
  for (float x : limit) peak = std::fmax(peak, std::fabs(x));
  EXPECT_LT(peak, 100.0f);  // loud (the chain gains 22.8 at 0 Hz), but bounded
}

// Beyond the controls' range: a rate whose step passes 360 degrees a sample, and depths that push the
// centre beyond half the sample rate, stay finite and bounded.
TEST(PhaserTest, ExtremeRatesAndDepthsStayBounded) {
  for (Case c : {Case{28, 10, 5, 10}, Case{100, 10, 5, 10}, Case{5, 11, 5, 10}, Case{5, 40, 5, 10},
                 Case{5, -40, 5, 10}, Case{100, 100, 100, 100}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.depth);
    ModuleRig rig("ZR_Phaser", 22050.0f);
    rig.Set("Phaser Rate", c.rate), rig.Set("Phaser Depth", c.depth);
    rig.Set("Phaser Feedback", c.feedback), rig.Set("Phaser Amount", c.amount);
    rig.InputStatus(ST_RUN);
    const std::vector<float> out = rig.Run(44100, [](int64_t n) { return Saw(n); });
    ASSERT_TRUE(AllFinite(out));
    for (float x : out) ASSERT_LT(std::fabs(x), 1.0e9f);
  }
}

// Any control value keeps the output of the order of its input: the sweep is held to what the sections
// follow (rates beyond 17.1 V, and faster steps with depths beyond 10 V, used to pump the chain's energy
// up to the runaway guard: 2.5e7 at 25 V and 30 V). The bound is the loudest output of the controls'
// own range at that sample rate, times a margin for the wider sweeps (the worst seen is 6 times).
TEST(PhaserTest, AnyControlKeepsTheOutputOfTheOrderOfItsInput) {
  auto peak = [](float sr, float rate, float depth, float feedback) {
    ModuleRig rig("ZR_Phaser", sr);
    rig.Set("Phaser Rate", rate), rig.Set("Phaser Depth", depth);
    rig.Set("Phaser Feedback", feedback), rig.Set("Phaser Amount", 10.0f);
    rig.InputStatus(ST_RUN);
    const auto frames = static_cast<int32_t>(sr / 2);
    const std::vector<float> out = rig.Run(frames, [](int64_t n) { return Saw(n, 110.0, 0.3f); });
    float p = 0.0f;
    for (float x : out) p = std::fmax(p, std::fabs(x));
    return p;
  };
  auto in_range = [&peak](float sr) {
    float p = 0.0f;
    for (float rate : {5.0f, 10.0f})
      for (float depth : {5.0f, 10.0f}) p = std::fmax(p, peak(sr, rate, depth, 7.5f));
    return p;
  };
  const float at_44k = in_range(44100.0f);
  for (float sr : {44100.0f, 8000.0f, 192000.0f}) {
    const float bound = 10.0f * (sr == 44100.0f ? at_44k : in_range(sr));
    for (float rate : {20.0f, 22.0f, 25.0f, 30.0f, 100.0f})
      for (float depth : {10.0f, 20.0f, -100.0f})
        for (float feedback : {7.5f, -100.0f})
          EXPECT_LT(peak(sr, rate, depth, feedback), bound)
              << sr << " Hz: " << rate << " V, " << depth << " V, " << feedback << " V";
  }
  // At 768 kHz the bottom of a full sweep (15.6 Hz) would put a pole on the unit circle with the cosine
  // stored as a float; the centre is held where it is not.
  EXPECT_LT(in_range(768000.0f), 2.0f * at_44k);
}

// Controls changed while the chain rings keep the output within the range of steady settings (600 V
// from a +-10 V input, 60 x): a depth set every 64 samples used to jump the sections' coefficients
// across the sweep and pump the chain to 2.2 kV at 8 kHz, 2.6 kV at 44.1 kHz and 3 kV at 192 kHz; a
// full-depth sweep at 8 kHz, held just below half the sample rate, pumped it to 1.4 kV with steady
// controls. Full rate, feedback and amount; the input is full-scale noise.
TEST(PhaserTest, ControlsChangedWhileRingingKeepTheSteadyRange) {
  struct Row {
    float sr;
    bool depth_jumps;  // else the depth stays at 10 V
  };
  for (const Row row : {Row{8000.0f, true}, Row{44100.0f, true}, Row{192000.0f, true}, Row{8000.0f, false},
                        Row{16000.0f, false}}) {
    SCOPED_TRACE(testing::Message() << row.sr << " Hz" << (row.depth_jumps ? ", depth jumps" : ""));
    ModuleRig rig("ZR_Phaser", row.sr, 512);
    rig.Set("Phaser Rate", 10.0f), rig.Set("Phaser Depth", 10.0f);
    rig.Set("Phaser Feedback", 10.0f), rig.Set("Phaser Amount", 10.0f);
    rig.Feed("In", [](int64_t n) { return 2.0f * Hash(5, n) - 1.0f; });
    rig.SetStatus("In", ST_RUN);
    float peak = 0.0f;
    for (int64_t at = 0; at < static_cast<int64_t>(row.sr / 2); at += 64) {
      if (row.depth_jumps) rig.Set("Phaser Depth", 10.0f * Hash(11, at / 64));
      const Recording r = rig.Run(64);
      for (const float x : r["Out"]) peak = std::fmax(peak, std::fabs(x));
    }
    EXPECT_LT(peak, 60.0f);
  }
}

// Inputs beyond the signal limits (NaN, infinities, 1e30, 1e6 and -3e4, i.e. -300 kV) restart the chain
// and leave nothing in it: limited to +-100 kV and fed in, a burst of them filled the chain with energy
// its lowest sweep positions lose only over seconds (4.9 kV from 50 to 550 ms after the burst at 8 kHz).
// With full settings and noise again, the output is back within the steady range (60 x) 50 ms after it.
TEST(PhaserTest, InputsBeyondTheSignalLimitsLeaveNothingBehind) {
  const float hostile[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 1e6f, -3e4f};
  for (const float sr : {8000.0f, 44100.0f, 192000.0f}) {
    SCOPED_TRACE(testing::Message() << sr << " Hz");
    ModuleRig rig("ZR_Phaser", sr, 512);
    rig.Set("Phaser Rate", 10.0f), rig.Set("Phaser Depth", 10.0f);
    rig.Set("Phaser Feedback", 10.0f), rig.Set("Phaser Amount", 10.0f);
    const auto noise = [](int64_t n) { return 2.0f * Hash(5, n) - 1.0f; };
    rig.Feed("In", noise);
    rig.SetStatus("In", ST_RUN);
    rig.Run(static_cast<int32_t>(sr / 4));
    rig.Feed("In", [&hostile](int64_t n) { return hostile[(n / 64) % 7]; });
    rig.Run(2048);
    rig.Feed("In", noise);
    rig.Run(static_cast<int32_t>(sr / 20));
    const Recording after = rig.Run(static_cast<int32_t>(sr / 2));
    float peak = 0.0f;
    for (const float x : after["Out"]) peak = std::isfinite(x) ? std::fmax(peak, std::fabs(x)) : INFINITY;
    EXPECT_LT(peak, 60.0f);
  }
}

}  // namespace
}  // namespace vk::test
