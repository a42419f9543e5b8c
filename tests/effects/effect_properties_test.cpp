// What a listener relies on in the three effects, measured from outside: the phaser's sections pass
// every frequency at full level and its notch sits where "Phaser Depth" puts the sweep; the reverb's
// tail falls steadily and lasts longer as "Reverb Time" rises; the chorus delays its voices by 0 to
// "Chorus Depth" milliseconds at any sample rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/filter/allpass_biquad.h"
#include "dsp/math/constants.h"
#include "effects/allpass_chain.h"
#include "tests/support/module_rig.h"
#include "tests/support/signals.h"
#include "tests/support/stream_checks.h"
#include "tests/support/tone_measure.h"

namespace vk::test {
namespace {

// The frequency of the least |H| between lowest and highest: a 3 % grid, then 0.2 % steps round its
// best point.
double DeepestFrequency(const std::vector<float>& response, double lowest, double highest,
                        double sample_rate) {
  auto deepest_on = [&](double from, double to, double ratio) {
    double best = from, least = Magnitude(response, from, sample_rate);
    for (double hz = from * ratio; hz <= to; hz *= ratio) {
      const double m = Magnitude(response, hz, sample_rate);
      if (m < least) least = m, best = hz;
    }
    return best;
  };
  const double coarse = deepest_on(lowest, highest, 1.03);
  return deepest_on(coarse / 1.03, coarse * 1.03, 1.002);
}

// Each of the phaser's eight sections is the same second-order all-pass, designed for the sweep's
// centre: flat in magnitude at every frequency, for centres across a 0 to 10 V sweep and at the top of
// the range the chain allows, at low and high sample rates. Within 0.01 % from 125 Hz up; within 1 % below,
// where the single-precision state leaves up to 0.06 dB near 10 Hz at 96 kHz.
TEST(PhaserProperties, EverySectionPassesEveryFrequencyAtFullLevel) {
  for (double sample_rate : {32000.0, 44100.0, 96000.0}) {
    for (double centre :
         {15.625, 125.0, 500.0, 2000.0, 15900.0, fx::AllPassChain::kMaxFraction * sample_rate}) {
      SCOPED_TRACE(testing::Message() << centre << " Hz at " << sample_rate);
      dsp::AllPassBiquad section;
      section.Design(static_cast<float>(dsp::kTwoPi * centre / sample_rate), fx::AllPassChain::kQ);
      dsp::AllPassBiquad::History history{};
      std::vector<float> response(1 << 16);
      for (size_t n = 0; n < response.size(); ++n) response[n] = section.Step(history, n == 0 ? 1.0f : 0.0f);
      for (double hz = 10.0; hz < 0.49 * sample_rate; hz *= 1.4)
        EXPECT_NEAR(Magnitude(response, hz, sample_rate), 1.0, centre < 100.0 ? 1e-2 : 1e-4) << hz << " Hz";
      EXPECT_NEAR(Magnitude(response, centre, sample_rate), 1.0, centre < 100.0 ? 1e-2 : 1e-4);
    }
  }
}

// The wet path cancels at the centre frequency (there every section turns the phase by half a cycle),
// so its notch shows where the sweep is. Restarting the sweep before every block holds it at its
// start, where "Phaser Depth" V puts the centre at 500 Hz x 2^(-V/2): the notch moves half an octave
// down per volt, in hertz whatever the sample rate.
TEST(PhaserProperties, TheNotchFollowsPhaserDepth) {
  struct Case {
    float depth;
    float sample_rate;
  };
  for (Case c : {Case{0, 44100}, Case{2, 44100}, Case{4, 44100}, Case{6, 44100}, Case{2, 96000},
                 Case{4, 96000}, Case{6, 96000}}) {
    SCOPED_TRACE(testing::Message() << c.depth << " V at " << c.sample_rate);
    ModuleRig rig("ZR_Phaser", c.sample_rate);
    rig.call_through_sleep = true;  // the response rings on below the silence threshold
    rig.Set("Phaser Rate", 0.0f), rig.Set("Phaser Depth", c.depth);
    rig.Set("Phaser Feedback", 0.0f), rig.Set("Phaser Amount", 10.0f);
    std::vector<float> wet;
    for (int block = 0; block < 32; ++block) {
      rig.InputStatus(ST_RUN);  // the sweep starts again
      const std::vector<float> out = rig.Run(rig.block(), [](int64_t n) { return Impulse(n); });
      wet.insert(wet.end(), out.begin(), out.end());
    }
    wet[0] -= 0.5f;  // the dry half of the impulse
    ASSERT_TRUE(Bounded(std::span(wet).subspan(wet.size() - 1024), 1e-6f))
        << "the response has not died away";
    const double centre = 500.0 * std::exp2(-c.depth / 2.0);
    // Within 6 %, a fifth of the step one volt makes: the sections' single-precision state moves a
    // notch below 250 Hz by up to 5 % at 96 kHz.
    EXPECT_NEAR(DeepestFrequency(wet, centre / 2.0, centre * 2.0, c.sample_rate) / centre, 1.0, 0.06);
  }
}

// Without depth the sweep has nothing to move: the notch stays at 500 Hz wherever the LFO is.
TEST(PhaserProperties, WithoutDepthTheNotchStaysPut) {
  ModuleRig rig("ZR_Phaser");
  rig.call_through_sleep = true;
  rig.Set("Phaser Rate", 10.0f), rig.Set("Phaser Depth", 0.0f);
  rig.Set("Phaser Feedback", 0.0f), rig.Set("Phaser Amount", 10.0f);
  rig.InputStatus(ST_RUN);
  rig.Run(2757, 0.0f);  // the LFO half way round, at the triangle's top
  std::vector<float> wet = rig.Run(16384, [start = rig.position()](int64_t n) { return Impulse(n, start); });
  wet[0] -= 0.5f;
  EXPECT_NEAR(DeepestFrequency(wet, 250.0, 1000.0, 44100.0) / 500.0, 1.0, 0.01);
}

// A quarter-second saw, then silence: from its loudest 200 ms on, each 200 ms of the tail carries no
// more energy than the one before, and the tail takes longer to fall 60 dB the higher "Reverb Time".
TEST(ReverbProperties, TheTailDecaysAndLastsLongerWithReverbTime) {
  constexpr int64_t kBurst = 11025;
  constexpr size_t kWindow = 8820;
  double previous_decay = 0.0;
  for (float time : {0.0f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f}) {
    SCOPED_TRACE(time);
    ModuleRig rig("ZR_Reverb");
    rig.call_through_sleep = true;  // the network's own decay, whatever the silence watch decides
    rig.Set("Reverb Time", time), rig.Set("Reverb Amount", 10.0f);
    rig.InputStatus(ST_RUN);
    const std::vector<float> out = rig.Run(6 * 44100, [](int64_t n) { return n < kBurst ? Saw(n) : 0.0f; });
    const std::span tail = std::span(out).subspan(kBurst);
    ASSERT_TRUE(AllFinite(tail));
    EXPECT_TRUE(DecaysMonotonically(tail, kWindow));

    const std::vector<double> energy = WindowEnergies(tail, kWindow);
    const double loudest = *std::max_element(energy.begin(), energy.end());
    size_t audible = 0;
    for (size_t w = 0; w < energy.size(); ++w) audible = energy[w] > loudest * 1e-6 ? w + 1 : audible;
    ASSERT_LT(audible, energy.size()) << "still sounding after six seconds";
    const double decay = static_cast<double>(audible * kWindow) / 44100.0;
    EXPECT_GT(decay, previous_decay);
    previous_decay = decay;
  }
  EXPECT_GT(previous_decay, 3.0);  // at 10 V the tail lasts seconds
}

// A click every 2048 samples: every voice answers each click once per sample its read position passes
// it, so the spread of the answers' distances from their click is the voices' delay range. With the LFOs
// at 10 V a second covers several sweeps: the delays run from 0 to "Chorus Depth" V milliseconds
// (V x 0.5 ms either side of half), at both sample rates and whatever "Chorus Delay" says.
TEST(ChorusProperties, DepthSweepsTheDelayFromZeroToItsMilliseconds) {
  constexpr int64_t kClicks = 2048;
  for (float sample_rate : {44100.0f, 96000.0f}) {
    for (float depth : {0.0f, 2.0f, 5.0f, 10.0f}) {
      for (float delay : {3.0f, 10.0f}) {
        SCOPED_TRACE(testing::Message() << depth << " V depth, " << delay << " V delay at " << sample_rate);
        ModuleRig rig("ZR_Chorus", sample_rate);
        rig.call_through_sleep =
            true;  // between clicks the output is silent for longer than the watch allows
        rig.Set("Chorus Rate", 10.0f), rig.Set("Chorus Depth", depth), rig.Set("Chorus Delay", delay);
        rig.Set("Chorus Amount", 10.0f);  // wet gain 1: each voice's answer is the click itself
        rig.InputStatus(ST_RUN);
        const std::vector<float> out = rig.Run(static_cast<int32_t>(sample_rate),
                                               [](int64_t n) { return n % kClicks == 0 ? 1.0f : 0.0f; });
        int64_t shortest = kClicks, longest = -1;
        for (int64_t n = 0; n < static_cast<int64_t>(out.size()); ++n) {
          const float wet = out[n] - (n % kClicks == 0 ? 0.5f : 0.0f);  // less the dry half
          if (std::fabs(wet) < 0.5f) continue;
          shortest = std::min(shortest, n % kClicks);
          longest = std::max(longest, n % kClicks);
        }
        const double widest = depth * 0.001 * sample_rate;  // V milliseconds, in samples
        EXPECT_EQ(shortest, 0);
        EXPECT_LE(longest, widest);
        EXPECT_GE(longest, widest - 2.0);  // the delay is truncated to whole samples
      }
    }
  }
}

// A host that keeps calling after the sleep request, with calls of 65536 frames: the module renders on
// and asks to sleep again at every call. (The settle countdown's own test takes the count to the edge
// of its 32-bit range.)
TEST(EffectShellProperties, AHostThatKeepsCallingHearsTheSleepRequestEveryCall) {
  constexpr int32_t kBlock = 65536;
  for (const char* name : {"ZR_Phaser", "ZR_Chorus", "ZR_Reverb"}) {
    SCOPED_TRACE(name);
    ModuleRig rig(name, 44100.0f, kBlock);
    rig.call_through_sleep = true;
    rig.InputStatus(ST_CHANGED);  // "In" settled at 0: the watch winds the module down
    rig.Run(2 * kBlock, 0.0f);    // "Out" changed, then one more block and the first sleep request
    const size_t asked = rig.SleepRequests().size();
    ASSERT_GE(asked, 1u);
    rig.Run(16 * kBlock, 0.0f);
    EXPECT_EQ(rig.SleepRequests().size(), asked + 16);
    const int64_t start = rig.position();
    EXPECT_TRUE(SilentAfterSleep(rig, rig.Run(kBlock, 0.0f), start, 0.0f));
  }
}

}  // namespace
}  // namespace vk::test
