// ZR_Chorus through the host, against a model of its three voices written out sample by sample here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <vector>

#include "dsp/math/exp2.h"
#include "tests/support/module_rig.h"
#include "tests/support/signals.h"
#include "tests/support/stream_checks.h"

namespace vk::test {
namespace {

// A model of the chorus's three voices, for controls within 0 to 10 V, with the read correction as a loop.
class ChorusModel {
 public:
  ChorusModel(float rate_v, float depth_v, float delay_v, float amount_v, float sr = 44100.0f) {
    for (int k = 0; k < 360; ++k) table_[k] = static_cast<float>(std::sin(k * 0.017453292) + 1.0);
    Set(rate_v, depth_v, delay_v, amount_v, sr);
  }
  // New control values; phases, rings and indexes stay.
  void Set(float rate_v, float depth_v, float delay_v, float amount_v, float sr = 44100.0f) {
    const float d = delay_v / 10.0f * 70.0f + 10.0f;
    const float extra[3] = {0.0f, 3.0f, 7.0f};
    const double base[3] = {0.125, 0.15, 0.175};
    const double e = dsp::Exp2(5.0 * (rate_v / 10.0f));
    for (int i = 0; i < 3; ++i) {
      v_[i].length = static_cast<int>((d + extra[i]) * sr * 0.001f);
      v_[i].inc = static_cast<float>(360.0 / (sr / (e * base[i])));
    }
    amount_ = amount_v / 10.0f;
    depth_ = depth_v / 10.0f * 0.005f * sr;
  }
  void Restart() {
    for (auto& v : v_) v.phase = 0.0f;
  }
  float Step(float x) {
    if (amount_ < 0.025) return x;
    float y[3];
    for (int i = 0; i < 3; ++i) {
      Voice& v = v_[i];
      const float m = table_[static_cast<int>(v.phase)] * depth_;
      v.phase += v.inc;
      if (v.phase >= 360.0f) v.phase -= 360.0f;
      v.read = v.write - static_cast<int>(m);
      while (v.read < 0) v.read += v.length;
      v.ring[v.write++] = x;
      y[i] = v.ring[v.read++];
      if (v.write >= v.length) v.write = 0;
      if (v.read >= v.length) v.read = 0;
    }
    return x / 2.0f + (y[0] + y[1] + y[2]) * amount_;
  }

 private:
  struct Voice {
    std::vector<float> ring = std::vector<float>(15000, 0.0f);
    int write = 0, read = 0, length = 1;
    float phase = 0.0f, inc = 0.0f;
  };
  std::array<float, 360> table_{};
  std::array<Voice, 3> v_;
  float amount_, depth_;
};

// How far the module may lie from the model: a few roundings of a sum of four terms near 2 (a faster
// arrangement of the same arithmetic may add the voices in another order).
bool Agrees(float module, float model) {
  return std::fabs(module - model) <= 1e-6f * (1.0f + std::fabs(model));
}

std::vector<float> Render(float rate, float depth, float delay, float amount, int frames = 44100,
                          float sr = 44100.0f) {
  ModuleRig rig("ZR_Chorus", sr);
  rig.Set("Chorus Rate", rate), rig.Set("Chorus Depth", depth), rig.Set("Chorus Delay", delay);
  rig.Set("Chorus Amount", amount);
  rig.InputStatus(ST_RUN);
  return rig.Run(frames, [](int64_t n) { return Saw(n, 220.0); });
}

struct Case {
  float rate, depth, delay, amount;
};

// The case's four controls, and "In" streaming.
void Configure(ModuleRig& rig, const Case& c) {
  rig.Set("Chorus Rate", c.rate), rig.Set("Chorus Depth", c.depth), rig.Set("Chorus Delay", c.delay);
  rig.Set("Chorus Amount", c.amount);
  rig.InputStatus(ST_RUN);
}

// `check(rig, c)` for each case on a fresh instance configured for it.
void ForEachCase(std::initializer_list<Case> cases,
                 const std::function<void(ModuleRig&, const Case&)>& check) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.depth << " " << c.delay << " " << c.amount);
    ModuleRig rig("ZR_Chorus");
    ASSERT_TRUE(rig.loaded());
    Configure(rig, c);
    check(rig, c);
  }
}

TEST(ChorusTest, FollowsTheVoiceModel) {
  // The last case: 10 V depth against the 441-sample ring of 0 V delay, where the sine's peak reads
  // at delay 0.
  ForEachCase({{5, 5, 5, 5}, {10, 10, 10, 10}, {0, 3, 2, 0.25f}, {7, 10, 0, 5}},
              [](ModuleRig& rig, const Case& c) {
                std::vector<float> out = rig.Run(30000, [](int64_t n) { return Saw(n, 220.0); });
                rig.InputStatus(ST_CHANGED);  // restarts the three LFOs at phase 0
                const std::vector<float> more = rig.Run(30000, [](int64_t n) { return Saw(n, 220.0); });
                out.insert(out.end(), more.begin(), more.end());
                ChorusModel model(c.rate, c.depth, c.delay, c.amount);
                int64_t mismatches = 0;
                for (int64_t n = 0; n < 60000; ++n) {
                  if (n == 30000) model.Restart();
                  mismatches += Agrees(out[n], model.Step(Saw(n, 220.0))) ? 0 : 1;
                }
                EXPECT_EQ(mismatches, 0);
              });
}

// Controls changed while it runs: rings shortened below their write positions and lengthened again, a
// depth whose modulation reaches the ring's length (the voices then go one sample at a time), a new
// rate. Each change is the model's.
TEST(ChorusTest, FollowsTheVoiceModelAsControlsChange) {
  struct Step {
    Case c;
    int32_t frames;
  };
  const Step steps[] = {{{5, 5, 5, 5}, 10000}, {{5, 5, 1, 5}, 7000},  {{5, 10, 0, 5}, 9000},
                        {{8, 10, 0, 5}, 3000}, {{8, 3, 10, 5}, 9000}, {{2, 7, 4, 5}, 9000}};
  ModuleRig rig("ZR_Chorus");
  ASSERT_TRUE(rig.loaded());
  ChorusModel model(5, 5, 5, 5);
  int64_t n = 0, mismatches = 0;
  for (const Step& step : steps) {
    const Case& c = step.c;
    rig.Set("Chorus Rate", c.rate), rig.Set("Chorus Depth", c.depth), rig.Set("Chorus Delay", c.delay);
    rig.Set("Chorus Amount", c.amount);
    if (n == 0) rig.InputStatus(ST_RUN);
    model.Set(c.rate, c.depth, c.delay, c.amount);
    const std::vector<float> out = rig.Run(step.frames, [](int64_t k) { return Saw(k, 220.0); });
    for (float y : out) mismatches += Agrees(y, model.Step(Saw(n++, 220.0))) ? 0 : 1;
  }
  EXPECT_EQ(mismatches, 0);
}

// A held input comes out of every voice unchanged once the rings have filled, whatever the modulation:
// the output is the input x (1/2 + 3 x amount), the chorus's gain at 0 Hz.
TEST(ChorusTest, AHeldInputComesOutAtHalfPlusThreeTimesTheAmount) {
  ForEachCase({{5, 5, 5, 5}, {10, 10, 10, 10}, {0, 3, 2, 0.25f}, {7, 10, 0, 2.5f}}, [](ModuleRig& rig,
                                                                                       const Case& c) {
    const std::vector<float> out = rig.Run(20000, 0.4f);  // rings of at most 87 ms: full after 3837
    const double expected = 0.4 * (0.5 + 3.0 * c.amount / 10.0);
    for (size_t n = 8000; n < out.size(); ++n) ASSERT_NEAR(out[n], expected, 1e-6 * (1.0 + expected)) << n;
  });
}

TEST(ChorusTest, ZeroDepthReturnsTheCurrentInputFromEveryVoice) {
  const std::vector<float> out = Render(5, 0, 5, 5);
  for (int64_t n = 0; n < 44100; ++n) {
    const float x = Saw(n, 220.0);
    ASSERT_EQ(out[n], x / 2.0f + (x + x + x) * 0.5f) << n;
  }
}

TEST(ChorusTest, TheDelayControlOnlySetsWhereTheRingsWrap) {
  const std::vector<float> reference = Render(6, 10, 1, 5);
  for (float delay : {2.0f, 5.0f, 9.5f, 10.0f}) EXPECT_EQ(Render(6, 10, delay, 5), reference) << delay;
}

// Lengths the ring formula makes 0 or negative (the read correction never ends) or longer than the
// ring (reads past it), negative depths, and steps past 360 degrees a sample: all end and stay finite.
TEST(ChorusTest, OutOfRangeLengthsDepthsAndRatesStayInsideTheRings) {
  struct Edge {
    Case c;
    float sr;
  };
  for (Edge e : {Edge{{5, 5, -2, 5}, 44100}, Edge{{5, 10, -100, 5}, 44100}, Edge{{5, 10, 10, 5}, 192000},
                 Edge{{5, 10, 30, 5}, 96000}, Edge{{5, -10, 5, 5}, 44100}, Edge{{5, -100, 0, 5}, 192000},
                 Edge{{100, 10, 5, 5}, 44100}, Edge{{21, 10, 5, 5}, 8000}}) {
    SCOPED_TRACE(testing::Message() << e.c.rate << " " << e.c.depth << " " << e.c.delay << " at " << e.sr);
    const std::vector<float> out = Render(e.c.rate, e.c.depth, e.c.delay, e.c.amount, 20000, e.sr);
    EXPECT_TRUE(AllFinite(out));
    for (float x : out) ASSERT_LE(std::fabs(x), 2.0f);  // |x/2| + 3 x 0.5 x |x| for |x| <= 0.5
  }
}

}  // namespace
}  // namespace vk::test
