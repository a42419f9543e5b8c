// ZR_Reverb through the host, against a model of its network written out sample by sample here.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/module_rig.h"
#include "tests/support/signals.h"
#include "tests/support/stream_checks.h"

namespace vk::test {
namespace {

float Flush(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  return (bits & 0x7f800000u) == 0 ? 0.0f : x;
}

// A model of the reverb's network, sample by sample, for "Reverb Time" within 0 to 10 V.
class ReverbModel {
 public:
  explicit ReverbModel(float sr = 44100.0f) : sr_(sr) {
    const int combs[8] = {1116, 1277, 2844, 3154, 1188, 1356, 2982, 4851};
    const int allpasses[4] = {1112, 882, 682, 450};
    for (int i = 0; i < 8; ++i) comb_[i].ring.assign(combs[i], 0.0f);
    for (int i = 0; i < 4; ++i) ap_[i].ring.assign(allpasses[i], 0.0f);
    pre_[0].assign(static_cast<size_t>(sr), 0.0f);
    pre_[1].assign(static_cast<size_t>(sr), 0.0f);
  }
  void Set(float time_v, float amount_v) {
    amount_ = amount_v / 10.0f;
    const float t = time_v / 10.0f * 0.85f;
    p0_ = static_cast<int>(sr_ * t / 10.0f), p1_ = static_cast<int>(sr_ * t / 15.0f);
    fb_ = t;
  }
  float Step(float x) {
    if (amount_ < 0.05) return x;
    const float d0 = pre_[0][i0_];
    pre_[0][i0_] = x / 2.0f;
    i0_ = i0_ + 1 >= p0_ ? 0 : i0_ + 1;
    const float d1 = pre_[1][i1_];
    pre_[1][i1_] = d0;
    i1_ = p1_ > 0 ? (i1_ + 1) % p1_ : 0;
    float a = 0.0f, b = 0.0f;
    for (int i = 0; i < 4; ++i) a = i == 0 ? CombStep(comb_[i], d0) : a + CombStep(comb_[i], d0);
    for (int i = 4; i < 8; ++i) b = i == 4 ? CombStep(comb_[i], d1) : b + CombStep(comb_[i], d1);
    a = ApStep(ap_[1], ApStep(ap_[0], a));
    b = ApStep(ap_[3], ApStep(ap_[2], b));
    return x + (a + b) * amount_;
  }

 private:
  struct Ring {
    std::vector<float> ring;
    size_t i = 0;
    float state = 0.0f;
  };
  float CombStep(Ring& c, float x) {
    const float out = Flush(c.ring[c.i]);
    c.state = Flush(out * 0.75f + c.state * 0.25f);
    c.ring[c.i] = c.state * fb_ + x;
    c.i = c.i + 1 >= c.ring.size() ? 0 : c.i + 1;
    return out / 2.0f;
  }
  float ApStep(Ring& a, float x) {
    const float b = Flush(a.ring[a.i]);
    a.ring[a.i] = b * fb_ + x;
    a.i = a.i + 1 >= a.ring.size() ? 0 : a.i + 1;
    return b - x;
  }

  float sr_, amount_ = 0.0f, fb_ = 0.0f;
  int p0_ = 0, p1_ = 0, i0_ = 0, i1_ = 0;
  std::vector<float> pre_[2];
  Ring comb_[8], ap_[4];
};

float Impulse(int64_t n) { return n == 0 ? 1.0f : 0.0f; }

// One sample of an impulse response against the model: silent exactly where no path of the network has
// reached the output (the model's sample is 0, or in the denormal range the module stores as 0), sounding
// wherever the model is above 1e-30 (600 dB below 10 V; below it the parts the module flushed to 0 may
// leave it silent), and within float rounding of the model (a faster arrangement of its sums still
// passes).
::testing::AssertionResult MatchesModel(float module, float model) {
  const double gap = std::fabs(static_cast<double>(module) - model);
  const bool silent_wrong =
      std::fabs(model) < FLT_MIN ? module != 0.0f : std::fabs(model) > 1e-30f && module == 0.0f;
  if (silent_wrong || gap > 1e-6 * std::fabs(model) + 1e-30)
    return ::testing::AssertionFailure() << "module " << module << ", model " << model;
  return ::testing::AssertionSuccess();
}

TEST(ReverbTest, WithoutTimeAnImpulseEndsAfterTheLongestPath) {
  ModuleRig rig("ZR_Reverb", 44100.0f, 8192);
  ASSERT_TRUE(rig.loaded());
  rig.Set("Reverb Time", 0.0f), rig.Set("Reverb Amount", 10.0f);
  rig.InputStatus(ST_RUN);
  const std::vector<float> out = rig.Run(8192, Impulse);
  ReverbModel model;
  model.Set(0.0f, 10.0f);
  int64_t last = -1;
  for (int64_t n = 0; n < 8192; ++n) {
    ASSERT_TRUE(MatchesModel(out[n], model.Step(Impulse(n)))) << n;
    if (n > 0 && out[n] != 0.0f) last = n;
  }
  // Path B: two pre-delay samples, 4851 comb samples, 682 + 450 all-pass samples.
  EXPECT_EQ(last, 2 + 4851 + 682 + 450);
  EXPECT_EQ(out[1], 0.0f);  // nothing recirculates and the first pre-delay takes one sample
}

TEST(ReverbTest, FullTimePreDelaysTheFirstEchoOfEachPath) {
  ModuleRig rig("ZR_Reverb", 44100.0f, 8192);
  rig.Set("Reverb Time", 10.0f), rig.Set("Reverb Amount", 10.0f);
  rig.InputStatus(ST_RUN);
  const std::vector<float> out = rig.Run(8192, Impulse);
  // Path A's combs hear the impulse 3748 samples later and answer one comb length (1116) after that;
  // path B's, 3748 + 2499 later, 1188 after that.
  int64_t first = -1;
  for (int64_t n = 1; n < 8192 && first < 0; ++n)
    if (out[n] != 0.0f) first = n;
  EXPECT_EQ(first, 3748 + 1116);
  ReverbModel model;
  model.Set(10.0f, 10.0f);

  for (int64_t n = 0; n < 8192; ++n) ASSERT_TRUE(MatchesModel(out[n], model.Step(Impulse(n)))) << n;
}

// Sound at several settings with "Reverb Time" changed mid-run, shorter and longer, so both pre-delay
// rings wrap as their lengths change. The module may lie from the model by float rounding (a faster
// arrangement of the combs' sums); the impulse tests above hold the exact arrival times.
TEST(ReverbTest, FollowsTheNetworkModel) {
  struct Change {
    int64_t at;
    float time;
  };
  for (float amount : {0.5f, 5.0f, 10.0f}) {
    SCOPED_TRACE(amount);
    ModuleRig rig("ZR_Reverb");
    rig.Set("Reverb Time", 10.0f), rig.Set("Reverb Amount", amount);
    rig.InputStatus(ST_RUN);
    ReverbModel model;
    model.Set(10.0f, amount);
    std::vector<float> out;
    const Change changes[] = {{10240, 3.0f}, {20480, 7.0f}, {30720, 0.0f}, {40960, 5.0f}};
    int64_t n = 0;
    int64_t mismatches = 0;
    for (const Change& change : changes) {
      const std::vector<float> part =
          rig.Run(static_cast<int32_t>(change.at - n), [](int64_t k) { return Saw(k); });
      for (float y : part) mismatches += std::fabs(y - model.Step(Saw(n++))) <= 1e-5f ? 0 : 1;
      rig.Set("Reverb Time", change.time);
      model.Set(change.time, amount);
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// "Reverb Time" past 11.76 V would make every feedback reach 1; it is held at 0.98, so a tail decays.
TEST(ReverbTest, TimesBeyondTheRangeStayStableAndFinite) {
  for (float time : {11.0f, 12.0f, 50.0f, 100.0f, -5.0f, -100.0f}) {
    SCOPED_TRACE(time);
    ModuleRig rig("ZR_Reverb");
    rig.Set("Reverb Time", time), rig.Set("Reverb Amount", 10.0f);
    rig.InputStatus(ST_RUN);  // streaming: the module runs through the whole tail
    rig.Run(4410, [](int64_t n) { return Saw(n); });
    // The tail's peak second by second. The pre-delays (up to one second each) hold the first echoes
    // back, so the decay is checked from the third second on.
    std::vector<float> peaks;
    for (int second = 0; second < 20; ++second) {
      const std::vector<float> tail = rig.Run(44100, 0.0f);
      ASSERT_TRUE(AllFinite(tail));
      float peak = 0.0f;
      for (float y : tail) peak = std::fmax(peak, std::fabs(y));
      peaks.push_back(peak);
    }
    for (size_t s = 3; s < peaks.size(); ++s) EXPECT_LE(peaks[s], peaks[s - 1]) << s;
    EXPECT_LT(peaks.back(), 0.01f * std::fmax(peaks[0], std::fmax(peaks[1], peaks[2])));
  }
}

}  // namespace
}  // namespace vk::test
