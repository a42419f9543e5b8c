// The filters' units on their own: the resonator's poles and gain, the envelope coefficients, and the
// vocoder bank's vector loops (SSE2, and AVX2 where the processor has it) against a model of the bank
// evaluated in double precision.
#include "filters/band_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "dsp/signal/denormals.h"
#include "filters/band_bank.h"
#include "filters/envelope_follower.h"
#include "filters/filter_shell.h"
#include "filters/resonator.h"
#include "framework/cpu_features.h"
#include "tests/filters/filter_rig.h"
#include "tests/filters/vocoder_model.h"

namespace vk::test {
namespace {

using filters::BandBank;
using filters::EnvelopeCoefficient;

TEST(Resonator, PolesAndGainAtTheCentreFrequency) {
  for (float phi : {0.0387f, 0.01f, 0.025f, 0.1f, 0.34f, 0.5f, 0.9f}) {
    SCOPED_TRACE(phi);
    const dsp::ResonatorCoefficients k = dsp::ResonatorFor(phi, filters::kPoleRadius);
    const double radius = std::sqrt(-static_cast<double>(k.b2));
    const double angle = std::acos(k.b1 / (2.0 * radius));
    EXPECT_NEAR(radius, filters::kPoleRadius, 1e-7);
    EXPECT_NEAR(angle / kPi, phi, 2e-6);  // 3.14159 for pi, cos rounded to float
    const std::complex<double> z = std::polar(1.0, angle);
    const double gain =
        k.g / std::abs(1.0 - static_cast<double>(k.b1) / z - static_cast<double>(k.b2) / (z * z));
    EXPECT_NEAR(gain, std::sqrt(3.0) / 2.0, 0.005);  // the gain formula's value at the centre for r near 1
  }
}

TEST(Resonator, FrequenciesBeyondTheBandEndsTakeTheEnds) {
  const auto same = [](const dsp::ResonatorCoefficients& a, const dsp::ResonatorCoefficients& b) {
    return a.g == b.g && a.b1 == b.b1 && a.b2 == b.b2;
  };
  const float r = filters::kPoleRadius;
  const dsp::ResonatorCoefficients top = dsp::ResonatorFor(1.0f, r);
  const dsp::ResonatorCoefficients bottom = dsp::ResonatorFor(0.0f, r);
  for (float phi : {1.0001f, 1.2f, 7.0f, std::numeric_limits<float>::infinity()})
    EXPECT_TRUE(same(dsp::ResonatorFor(phi, r), top)) << phi;
  for (float phi :
       {-0.0001f, -0.3f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    EXPECT_TRUE(same(dsp::ResonatorFor(phi, r), bottom)) << phi;
  // Both ends are a double pole at -r or +r with unit gain there.
  EXPECT_FLOAT_EQ(top.b1, -2.0f * r);
  EXPECT_FLOAT_EQ(bottom.b1, 2.0f * r);
  EXPECT_NEAR(bottom.g / ((1.0 - r) * (1.0 - r)), 1.0, 2e-3);
}

TEST(Envelope, CoefficientClosesNinetyNinePercentInTheTime) {
  struct Case {
    float time;  // 5 x the pin's sample
    float rate;
  };
  for (const Case c : {Case{1.5f, 44100.0f}, Case{0.02f, 44100.0f}, Case{50.0f, 44100.0f},
                       Case{1.5f, 8000.0f}, Case{1.5f, 192000.0f}, Case{0.01f, 8000.0f}}) {
    SCOPED_TRACE(testing::Message() << c.time << " at " << c.rate);
    const double k = EnvelopeCoefficient(c.time, c.rate);
    const double samples = c.time * 0.05 * c.rate;
    EXPECT_NEAR(std::pow(k, samples), 0.01, 1e-4);
  }
  EXPECT_NEAR(EnvelopeCoefficient(5.0f * 0.3f, 44100.0f), 0.99861, 5e-6);  // "Attack" at 3 V
}

TEST(Envelope, TimesBelowTheFloorAndNotANumberTakeTheFloor) {
  const float floor = EnvelopeCoefficient(0.01f, 44100.0f);
  EXPECT_NEAR(std::pow(floor, 0.0005 * 44100.0), 0.01, 1e-4);  // 0.5 ms
  for (float t : {0.0f, 0.005f, -3.0f, -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(EnvelopeCoefficient(t, 44100.0f), floor) << t;
  EXPECT_EQ(EnvelopeCoefficient(std::numeric_limits<float>::infinity(), 44100.0f), 1.0f);
  for (double samples : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(dsp::FollowerCoefficient(samples), 0.0f) << samples;
}

struct KernelCase {
  const char* name;
  filters::BankKernel kernel;
  bool available;
};

std::vector<KernelCase> Kernels() {
  return {{"SSE2", &filters::RunBankSse2, true}, {"AVX2", &filters::RunBankAvx2, cpu::HasAvx2Fma()}};
}

// A bank and the model fed the same carrier (a 110 Hz saw) and modulator (noise with 100 x gain), in
// runs of `run` samples; answers the largest difference relative to the model's peak.
double BankError(filters::BankKernel kernel, int32_t bands, float delta, int32_t frames, int32_t run) {
  BandBank bank;
  bank.Reset();
  bank.Tune(0.025f, delta, bands);
  bank.SetAttack(EnvelopeCoefficient(1.0f, 44100.0f));
  bank.SetDecay(EnvelopeCoefficient(3.5f, 44100.0f));
  VocoderModel model(44100.0);
  model.Tune(0.025f, delta, bands);
  model.SetTimes(0.2f, 0.7f);
  const Signal carrier = Saw(110.0, 0.5f);
  const Signal modulator = Noise(0.3f);
  std::vector<float> cs(static_cast<size_t>(run)), m(cs.size()), out(cs.size());
  double peak = 0.0, error = 0.0;
  for (int32_t start = 0; start < frames; start += run) {
    for (int32_t i = 0; i < run; ++i) {
      cs[static_cast<size_t>(i)] = carrier(start + i);
      m[static_cast<size_t>(i)] = 100.0f * modulator(start + i);
    }
    bank.Run(kernel, bands, cs.data(), m.data(), out.data(), run, 15.0f / static_cast<float>(bands));
    for (int32_t i = 0; i < run; ++i) {
      const double expected = model.Step(cs[static_cast<size_t>(i)], m[static_cast<size_t>(i)]);
      peak = std::fmax(peak, std::fabs(expected));
      error = std::fmax(error, std::fabs(out[static_cast<size_t>(i)] - expected));
    }
  }
  return error / peak;
}

// The precision the vocoder's output keeps against the double-precision evaluation, with the margin
// the module reference states: at most 1e-4 of the output's peak for every band count (measured here:
// about 1e-5, from the float resonators' rounding amplified by their narrow poles).
constexpr double kBankPrecision = 1e-4;

TEST(BandBank, KernelsMatchTheDoublePrecisionBank) {
  const std::pair<int32_t, float> counts[] = {{3, 0.062f}, {7, 0.031f}, {31, 0.007f}, {127, 0.0019f}};
  for (const KernelCase& k : Kernels()) {
    if (!k.available) continue;
    for (const auto& [bands, delta] : counts) {
      SCOPED_TRACE(testing::Message() << k.name << ", " << bands << " bands");
      const double error = BankError(k.kernel, bands, delta, 44100, 1024);
      EXPECT_LT(error, kBankPrecision);
      std::printf("%s, %3d bands: max error %.2g of the peak\n", k.name, bands, error);
    }
  }
}

TEST(BandBank, OddRunsAndSpareSlotsKeepEveryBandInStep) {
  // Runs of 1, 7 and 333 samples alternate the history rows oddly; 5 bands leave slots 6 and 7 of the
  // first group spare.
  for (const KernelCase& k : Kernels()) {
    if (!k.available) continue;
    for (int32_t run : {1, 7, 333}) {
      SCOPED_TRACE(testing::Message() << k.name << ", runs of " << run);
      EXPECT_LT(BankError(k.kernel, 5, 0.041f, 4000, run), kBankPrecision);
    }
  }
}

TEST(BandBank, SlotsAboveTheBandsKeepTheirStateForALaterLargerCount) {
  for (const KernelCase& k : Kernels()) {
    if (!k.available) continue;
    SCOPED_TRACE(k.name);
    BandBank bank;
    bank.Reset();
    VocoderModel model(44100.0);
    bank.SetAttack(EnvelopeCoefficient(1.0f, 44100.0f));
    bank.SetDecay(EnvelopeCoefficient(3.5f, 44100.0f));
    model.SetTimes(0.2f, 0.7f);
    const Signal carrier = Saw(110.0, 0.5f);
    const Signal modulator = Noise(0.3f);
    std::vector<float> cs(1001), m(cs.size()), out(cs.size());
    double peak = 0.0, error = 0.0;
    int64_t n = 0;
    // 7 bands, then 3 (slots 4 to 7 rest, sharing a group with slots 1 to 3), then 7 again.
    for (const auto& [bands, delta] : {std::pair{7, 0.031f}, std::pair{3, 0.062f}, std::pair{7, 0.031f}}) {
      bank.Tune(0.025f, delta, bands);
      model.Tune(0.025f, delta, bands);
      for (int block = 0; block < 5; ++block) {
        for (size_t i = 0; i < cs.size(); ++i, ++n) {
          cs[i] = carrier(n);
          m[i] = 100.0f * modulator(n);
        }
        bank.Run(k.kernel, bands, cs.data(), m.data(), out.data(), static_cast<int32_t>(cs.size()),
                 15.0f / static_cast<float>(bands));
        for (size_t i = 0; i < cs.size(); ++i) {
          const double expected = model.Step(cs[i], m[i]);
          peak = std::fmax(peak, std::fabs(expected));
          error = std::fmax(error, std::fabs(out[i] - expected));
        }
      }
    }
    EXPECT_LT(error / peak, kBankPrecision);
  }
}

TEST(BandBank, RingingDownSettlesToExactZero) {
  // With the modulator and carrier silent, every state rings down below the floor (under flush-to-zero
  // some resonators hover near the smallest normal float, so exact zero is not reached on its own), and
  // settling sets it to zero: the output is then exact silence.
  BandBank bank;
  bank.Reset();
  bank.Tune(0.025f, 0.031f, 7);
  bank.SetAttack(EnvelopeCoefficient(0.0f, 44100.0f));
  bank.SetDecay(EnvelopeCoefficient(0.0f, 44100.0f));
  std::vector<float> cs(1024, 0.5f), m(1024, 30.0f), out(1024);
  bank.Run(filters::FastestBankKernel(), 7, cs.data(), m.data(), out.data(), 1024, 15.0f / 7.0f);
  EXPECT_FALSE(bank.SettleCarrier(7, filters::kSilenceFloor));
  EXPECT_FALSE(bank.SettleModulator(7, filters::kSilenceFloor));
  std::fill(cs.begin(), cs.end(), 0.0f);
  std::fill(m.begin(), m.end(), 0.0f);
  dsp::FlushToZeroScope flush_to_zero;
  int blocks = 0;
  for (; blocks < 40 && !bank.SettleCarrier(7, filters::kSilenceFloor); ++blocks)
    bank.Run(filters::FastestBankKernel(), 7, cs.data(), m.data(), out.data(), 1024, 15.0f / 7.0f);
  EXPECT_LT(blocks, 40);
  EXPECT_TRUE(bank.SettleModulator(7, filters::kSilenceFloor));
  bank.Run(filters::FastestBankKernel(), 7, cs.data(), m.data(), out.data(), 1024, 15.0f / 7.0f);
  for (float x : out) ASSERT_EQ(x, 0.0f);
}

}  // namespace
}  // namespace vk::test
