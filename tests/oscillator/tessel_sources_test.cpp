// Tessel's minBLEP and noise waveforms through the scripted host, and every waveform's answer to inputs
// that are not finite or far outside their range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tests/oscillator/band_pass_direct_form.h"
#include "tests/oscillator/spectrum.h"
#include "tests/oscillator/tessel_rig.h"

namespace vk::test {
namespace {

TEST(TesselBlep, SawIsARampWithBandLimitedFalls) {
  TesselRig rig;
  rig.Start(kSawMinBlep);
  const auto r = rig.Run(8192);
  int64_t since_wrap = 1000;
  for (size_t i = 1; i < r.out.size(); ++i) {
    since_wrap = r.phase[i] < r.phase[i - 1] ? 0 : since_wrap + 1;
    if (since_wrap >= 31) {
      ASSERT_EQ(r.out[i], r.phase[i] - 0.5f) << i;  // no correction pending
    }
    ASSERT_LT(std::fabs(r.out[i]), 0.75f) << i;  // the step's overshoot
  }
}

// A steady tone after the ring has filled, and its frequency from "PhaseOut".
struct SteadyTone {
  std::vector<float> out;
  std::vector<float> phase;
  double hz;

  // The mean output over whole cycles (from the first wrap of the phase to the last).
  double Mean() const {
    size_t first = 0, last = 0;
    for (size_t i = 1; i < phase.size(); ++i) {
      if (phase[i] >= phase[i - 1]) continue;
      if (first == 0) first = i;
      last = i;
    }
    double sum = 0.0;
    for (size_t i = first; i < last; ++i) sum += out[i];
    return sum / static_cast<double>(last - first);
  }
};
SteadyTone Steady(int16_t waveform, int16_t freq_scale, float pitch, float width) {
  TesselRig rig;
  rig.Start(waveform, 1.0f, false, freq_scale);
  const auto r =
      rig.Run(65536 + 2048, {.pitch = TesselRig::Constant(pitch), .width = TesselRig::Constant(width)});
  const std::vector<float> phase(r.phase.begin() + 2048, r.phase.end());
  return {std::vector<float>(r.out.begin() + 2048, r.out.end()), phase, MeanStep(phase) * 44100.0};
}

// The pitches of the tables below: 1 V/kHz from 100 Hz to 9.9 kHz, and 1 V/octave up to 9.9 V (13.1 kHz).
struct Pitch {
  int16_t freq_scale;
  float pitch;
};
constexpr Pitch kPitches[] = {{1, 0.01f}, {1, 0.044f}, {1, 0.1f}, {1, 0.2f}, {1, 0.35f}, {1, 0.5f}, {1, 0.7f},
                              {1, 0.88f}, {1, 0.99f},  {0, 0.7f}, {0, 0.8f}, {0, 0.9f},  {0, 0.99f}};

// The strongest component that is not a harmonic, against the fundamental, at every pitch. Measured
// (dB, in the order of kPitches): saw -134 -122 -115 -109 -103 -102 -98 -96 -98 / -109 -104 -98 -92.5;
// square -135 -122 -115 -109 -104 -102 -98 -96 -108 / -109 -106 -98 -107. A pulse 3 % high or low has a
// fundamental about 20 dB weaker than the square's for the same jumps: measured -72 dB at its worst
// (13.1 kHz), it is held to -90 dB of the square's fundamental. The table sawtooth at 5 kHz: -116 dB.
TEST(TesselBlep, AliasingOverPitch) {
  struct Case {
    int16_t waveform;
    float width;
    double limit_db;
  };
  const double narrow = -90.0 + 20.0 * std::log10(1.0 / std::sin(std::numbers::pi * 0.03));  // -69.5
  for (const Case c :
       {Case{kSawMinBlep, 0.0f, -90.0}, Case{kSqrMinBlep, 0.0f, -90.0}, Case{kSqrMinBlep, 0.5f, -90.0},
        Case{kSqrMinBlep, 0.94f, narrow}, Case{kSqrMinBlep, -0.94f, narrow}}) {
    for (const Pitch p : kPitches) {
      SCOPED_TRACE(testing::Message() << "waveform " << c.waveform << " width " << c.width << " scale "
                                      << p.freq_scale << " pitch " << p.pitch);
      const SteadyTone tone = Steady(c.waveform, p.freq_scale, p.pitch, c.width);
      EXPECT_LT(WorstNonHarmonicDb(tone.out, tone.hz, 44100.0), c.limit_db);
    }
  }
  const SteadyTone table = Steady(kSawtooth, 1, 0.5f, 0.0f);
  EXPECT_LT(WorstNonHarmonicDb(table.out, 5000.0, 44100.0), -110.0);
}

// The sawtooth's falls lag the ideal ones by the step's 2.8865 samples (the area between an ideal step
// and the minimum-phase one), while its ramp does not: its mean is that lag times the increment, +8.6 V
// at 9.9 V. The pulse's rises and falls lag alike, so its mean is its share of the cycle high at every
// pitch (the falls were once placed a sample early, which took one increment off the mean).
TEST(TesselBlep, MeanPerPitch) {
  for (const Pitch p : kPitches) {
    SCOPED_TRACE(testing::Message() << "scale " << p.freq_scale << " pitch " << p.pitch);
    const SteadyTone saw = Steady(kSawMinBlep, p.freq_scale, p.pitch, 0.0f);
    EXPECT_NEAR(saw.Mean(), 2.8865 * saw.hz / 44100.0, 1e-4);
    for (const float width : {0.0f, 0.5f, 0.94f, -0.94f}) {
      SCOPED_TRACE(width);
      const SteadyTone square = Steady(kSqrMinBlep, p.freq_scale, p.pitch, width);
      EXPECT_NEAR(square.Mean() + 0.5, 1.0 - (width + 1.0f) * 0.5f, 1e-4);
    }
  }
}

TEST(TesselBlep, SquareIsHighAboveItsThreshold) {
  struct Case {
    float width;
    double high;  // share of the cycle at +0.5
  };
  for (const Case c :
       {Case{0.0f, 0.5}, Case{-1.0f, 1.0}, Case{0.5f, 0.25}, Case{0.94f, 0.03}, Case{1.0f, 0.03}}) {
    SCOPED_TRACE(c.width);
    TesselRig rig;
    rig.Start(kSqrMinBlep);
    const auto r =
        rig.Run(44100, {.pitch = TesselRig::Constant(0.3f), .width = TesselRig::Constant(c.width)});
    double mean = 0.0;
    for (float x : r.out) mean += x;
    EXPECT_NEAR(mean / r.out.size() + 0.5, c.high, 0.01);
  }
  // Above +0.94 the threshold stops at 0.97.
  const auto render = [](float w) {
    TesselRig rig;
    rig.Start(kSqrMinBlep);
    return rig.Run(4096, {.width = TesselRig::Constant(w)}).out;
  };
  EXPECT_EQ(render(0.96f), render(0.94f));
}

// A restart by "Sync" corrects the sawtooth's fall from where the phase stood at the master's wrap. An
// amplitude of the phase at the sample (up to one increment more) left that part of each fall
// unsmoothed: -55, -38 and -25 dB for these slaves.
TEST(TesselBlep, SyncedSawAliasing) {
  struct Case {
    float slave;  // 1 V/kHz
    double limit_db;
  };
  // Measured -105, -89 and -79 dB.
  for (const Case c : {Case{0.1f, -100.0}, Case{0.25f, -85.0}, Case{0.5f, -75.0}}) {
    SCOPED_TRACE(c.slave);
    TesselRig rig;
    rig.Start(kSawMinBlep, 1.0f, true, 1);
    const auto master = [](int64_t n) { return static_cast<float>(std::fmod(n * 440.0 / 44100.0, 1.0)); };
    const auto r = rig.Run(65536 + 2048, {.pitch = TesselRig::Constant(c.slave), .sync = master});
    const std::vector<float> steady(r.out.begin() + 2048, r.out.end());
    EXPECT_LT(WorstNonHarmonicDb(steady, 440.0, 44100.0), c.limit_db);
  }
}

// A restart while the pulse is low has no jump to correct (the description would add one the size of the
// phase: a spike of up to +1 on a -0.5 output); one while it is high corrects a fall of exactly 1.
TEST(TesselBlep, SquareSyncCorrectsOnlyARealFall) {
  TesselRig rig;
  rig.Start(kSqrMinBlep, 1.0f, true);
  // Slave at 440 Hz with w = 0.9: low for 90 % of its cycle; a master at 1000 Hz restarts it while low.
  const auto master = [](int64_t n) {
    return static_cast<float>(std::fmod(n * 1000.0 / 44100.0 + 0.01, 1.0));
  };
  const auto r = rig.Run(8192, {.width = TesselRig::Constant(0.8f), .sync = master});
  for (size_t i = 0; i < r.out.size(); ++i) ASSERT_NEAR(r.out[i], -0.5f, 1e-6) << i;

  // Now high at every restart (w = 0): each fall is smoothed, never overshooting beyond the step's own.
  TesselRig high;
  high.Start(kSqrMinBlep, 1.0f, true);
  const auto h = high.Run(
      8192, {.pitch = TesselRig::Constant(0.1f), .width = TesselRig::Constant(-0.9f), .sync = master});
  for (size_t i = 0; i < h.out.size(); ++i) ASSERT_LT(std::fabs(h.out[i]), 0.72f) << i;
}

TEST(TesselNoise, WhiteNoiseSequenceFromItsSeed) {
  TesselRig rig;
  rig.Start(kWhiteNoise);
  const auto r = rig.Run(4);
  const float expected[] = {-0.4334564f, -0.1038513f, -0.4837189f, 0.0790863f};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(r.out[static_cast<size_t>(i)], expected[i], 1e-7) << i;
    EXPECT_EQ(r.phase[static_cast<size_t>(i)], 0.0f);
  }
}

// The generator of both noise waveforms: one sequence however the waveform switches.
TEST(TesselNoise, SwitchingNoiseWaveformsContinuesTheSequence) {
  uint32_t seed = 22222;
  const auto next = [&seed] {
    seed = seed * 196314165u + 907633515u;
    return 0.5f - static_cast<float>(seed >> 16) * (1.0f / 65536.0f);
  };
  TesselRig rig;
  rig.Start(kWhiteNoise);
  rig.Run(100);
  rig.SetWaveform(kBpfNoise);
  rig.Run(37);
  rig.SetWaveform(kSawtooth);
  rig.Run(50);
  rig.SetWaveform(kWhiteNoise);
  const auto r = rig.Run(10);
  for (int32_t i = 0; i < 137; ++i) next();
  for (size_t i = 0; i < r.out.size(); ++i) EXPECT_EQ(r.out[i], next()) << i;
}

// The band-pass from its description: the noise through the constant-skirt band-pass at the pitch's
// frequency, bandwidth |first width of the block| + 0.005 octaves, output gain bandwidth + 0.3.
std::vector<double> BandPassModel(const std::vector<float>& hz_per_block,
                                  const std::vector<float>& width_per_block, int32_t block, double rate) {
  uint32_t seed = 22222;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  std::vector<double> out;
  for (size_t b = 0; b < hz_per_block.size(); ++b) {
    const double bandwidth = std::fabs(width_per_block[b]) + 0.005;
    const double w = 2.0 * std::numbers::pi * hz_per_block[b] / rate;
    const double s = std::sin(w);
    const double alpha = s * std::sinh(std::log(2.0) / 2.0 * bandwidth * w / s);
    const double a0 = 1 + alpha, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    const double b0 = 0.5 * s / a0, b2 = -0.5 * s / a0;
    for (int32_t i = 0; i < block; ++i) {
      seed = seed * 196314165u + 907633515u;
      const double x = 0.5 - (seed >> 16) / 65536.0;
      const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      out.push_back((bandwidth + 0.3) * y);
    }
  }
  return out;
}

TEST(TesselNoise, BandPassFollowsItsDescription) {
  struct Case {
    int16_t scale;
    float pitch;
    float hz;
  };
  for (const Case c : {Case{1, 0.1f, 1000.0f}, Case{1, 0.35f, 3500.0f}, Case{0, 0.5f, 440.0f}}) {
    SCOPED_TRACE(c.hz);
    TesselRig rig(44100.0f, 512);
    rig.Start(kBpfNoise, 1.0f, false, c.scale);
    // The width changes inside the second block; the band-pass takes it at the third.
    const auto r = rig.Run(2048, {.pitch = TesselRig::Constant(c.pitch),
                                  .width = [](int64_t n) { return n < 700 ? 0.0f : -1.0f; }});
    const auto model = BandPassModel({c.hz, c.hz, c.hz, c.hz}, {0.0f, 0.0f, -1.0f, -1.0f}, 512, 44100.0);
    double peak = 0.0;
    for (double v : model) peak = std::max(peak, std::fabs(v));
    // At the change the lattice keeps its state's level where the direct form reinterprets its history:
    // the two part there and meet again once the wide band's short memory (about 50 samples at 440 Hz) is
    // over.
    for (size_t i = 0; i < model.size(); ++i) {
      if (i < 1024 || i >= 1536) {
        ASSERT_NEAR(r.out[i], model[i], 2e-3 * peak) << i;
      }
      ASSERT_EQ(r.phase[i], 0.0f);
    }
  }
}

// Measured on the output, against the band-pass's physical description: white noise of variance 1/12
// through a peak gain of (bandwidth + 0.3) x Q over a noise bandwidth of pi/2 x f0 / Q gives a variance
// of (1/12) (bandwidth + 0.3)^2 Q pi f0 / rate; the wide band's half-power points lie 1.005 octaves apart,
// while the narrow band (0.005 octave, 7 Hz at 2 kHz) holds nearly all its power within 30 Hz.
TEST(TesselNoise, BandPassGainAndBandwidth) {
  constexpr double kCentre = 2000.0, kRate = 44100.0;
  constexpr int32_t kSegment = 4096, kSettle = 32768;
  for (const float width : {1.0f, 0.0f}) {
    SCOPED_TRACE(width);
    TesselRig rig(44100.0f, 1024);
    rig.Start(kBpfNoise, 1.0f, false, 1);
    const auto r = rig.Run(kSettle + 128 * kSegment,
                           {.pitch = TesselRig::Constant(0.2f), .width = TesselRig::Constant(width)});
    const double bandwidth = width + 0.005;
    const double w = 2.0 * std::numbers::pi * kCentre / kRate;
    const double q = 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * bandwidth * w / std::sin(w)));
    double variance = 0.0;
    for (size_t i = kSettle; i < r.out.size(); ++i) variance += static_cast<double>(r.out[i]) * r.out[i];
    variance /= static_cast<double>(r.out.size() - kSettle);
    const double expected =
        (1.0 / 12.0) * std::pow(bandwidth + 0.3, 2.0) * q * std::numbers::pi * kCentre / kRate;
    // The digital band-pass's zeros at 0 Hz and half the sample rate trim the wide band's tails.
    EXPECT_NEAR(variance / expected, 1.0, width == 0.0f ? 0.05 : 0.15);

    std::vector<double> psd(kSegment / 2, 0.0);
    for (size_t start = kSettle; start + kSegment <= r.out.size(); start += kSegment) {
      int32_t size = 0;
      const auto p =
          PowerSpectrum(std::vector<float>(r.out.begin() + static_cast<std::ptrdiff_t>(start),
                                           r.out.begin() + static_cast<std::ptrdiff_t>(start) + kSegment),
                        size);
      for (size_t k = 0; k < psd.size(); ++k) psd[k] += p[k];
    }
    const double bin = kRate / kSegment;
    const auto centre = static_cast<size_t>(std::lround(kCentre / bin));
    double total = 0.0, near = 0.0;
    for (size_t k = 0; k < psd.size(); ++k) {
      total += psd[k];
      if (std::fabs(k * bin - kCentre) <= 30.0) near += psd[k];
    }
    if (width == 0.0f) {
      EXPECT_GT(near / total, 0.8);
      continue;
    }
    EXPECT_LT(near / total, 0.1);
    // Half-power points of the spectrum smoothed over 17 bins (183 Hz).
    const auto smooth = [&](size_t k) {
      double sum = 0.0;
      for (size_t j = k - 8; j <= k + 8; ++j) sum += psd[j];
      return sum / 17.0;
    };
    const double peak = smooth(centre);
    size_t low = centre, high = centre;
    while (smooth(low) > peak / 2.0) --low;
    while (smooth(high) > peak / 2.0) ++high;
    EXPECT_NEAR(std::log2(static_cast<double>(high) / low), bandwidth, 0.15);
  }
}

// The lattice keeps the direct form's steady response: at a steady centre and width the module's output
// is the band-pass's exact (double-precision) output within 1e-4 of its RMS (-80 dB: the centre from the
// single-precision pitch table is off by about 1e-7, which a Q of 289 turns into that), and the old
// single-precision direct form's output within that form's own error (its coefficients in single precision
// place narrow poles a little off: 1 % of the level at 440 Hz, more at low centres and high rates). Centres
// from 13.75 Hz to beyond half the sample rate (folded back, as before), narrow and wide bands, poles complex
// and real (a wide band near half the sample rate).
TEST(TesselNoise, BandPassSteadyResponseIsTheDirectForms) {
  struct Case {
    float rate;
    int16_t scale;
    float pitch;
    float width;
  };
  const Case cases[] = {
      {44100.0f, 0, 0.5f, 0.0f},  {44100.0f, 0, 0.5f, 1.0f},  {48000.0f, 0, 0.9f, 0.0f},
      {96000.0f, 0, 0.1f, 0.3f},  {44100.0f, 1, 0.1f, 0.0f},  {44100.0f, 1, 0.35f, -1.0f},
      {48000.0f, 1, 0.99f, 0.5f}, {8000.0f, 1, 0.3f, 1.0f},   {32000.0f, 0, 0.99f, 1.0f},
      {8000.0f, 1, 0.55f, 0.2f},  {192000.0f, 0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, scale " << c.scale << ", pitch " << c.pitch
                                    << ", width " << c.width);
    const double hz = c.scale == 1 ? c.pitch * 10000.0 : 440.0 * std::exp2(10.0 * c.pitch - 5.0);
    constexpr int32_t kFrames = 48000;
    const auto old = DirectFormBandPass(static_cast<float>(hz), c.width, c.rate, kFrames);
    TesselRig rig(c.rate, 512);
    rig.Start(kBpfNoise, 1.0f, false, c.scale);
    const auto r =
        rig.Run(kFrames, {.pitch = TesselRig::Constant(c.pitch), .width = TesselRig::Constant(c.width)});
    const auto exact = BandPassModel({static_cast<float>(hz)}, {c.width}, kFrames, c.rate);
    double power = 0.0, from_exact = 0.0, old_error = 0.0, from_old = 0.0;
    for (int32_t i = 0; i < kFrames; ++i) {
      power += exact[i] * exact[i];
      from_exact = std::max(from_exact, std::fabs(r.out[i] - exact[i]));
      old_error = std::max(old_error, std::fabs(old[i] - exact[i]));
      from_old = std::max(from_old, std::fabs(static_cast<double>(r.out[i]) - old[i]));
    }
    const double rms = std::sqrt(power / kFrames);
    ASSERT_GT(rms, 1e-3);
    EXPECT_LE(from_exact, 1e-4 * rms);
    EXPECT_LE(from_old, old_error + 1e-4 * rms);
  }
}

// The steady RMS of the band-pass noise by the physical description (see BandPassGainAndBandwidth).
double SteadyRms(double hz, double width, double rate) {
  const double bandwidth = std::fabs(width) + 0.005;
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double q = 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * bandwidth * w / std::sin(w)));
  return std::sqrt((1.0 / 12.0) * (bandwidth + 0.3) * (bandwidth + 0.3) * q * std::numbers::pi * hz / rate);
}

// A centre that jumps (a square between 1 V and 9 V at 4 Hz, jumps every sample, random jumps every few
// samples) leaves the output at the level of the settings it visits: never beyond 7 x the steady RMS of
// the highest centre (the direct form reached 180 to 470 here, its steady level about 0.3). After a burst
// of NaN, infinite and huge "Pitch" and "Pulse Width" values the output is back within the ordinary
// setting's range 50 ms after the burst ends.
TEST(TesselNoise, BandPassStaysBoundedUnderAMovingCentre) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    TesselRig::Signal pitch;
  };
  const Case cases[] = {
      {"4 Hz square", [](int64_t n) { return (n / 5512) % 2 == 0 ? 0.1f : 0.9f; }},
      {"every sample", [](int64_t n) { return n % 2 == 0 ? 0.1f : 0.9f; }},
      {"random jumps",
       [](int64_t n) {
         uint32_t h = static_cast<uint32_t>(n / 3) * 2654435761u;
         h ^= h >> 15;
         return 0.1f + 0.8f * static_cast<float>(h % 1000u) / 1000.0f;
       }},
  };
  constexpr float kRate = 44100.0f;
  const double bound = 7.0 * SteadyRms(440.0 * std::exp2(4.0), 0.0, kRate);  // 9 V: 7040 Hz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TesselRig rig(kRate, 256);
    rig.Start(kBpfNoise);
    const auto r = rig.Run(static_cast<int32_t>(kRate) * 4, {.pitch = c.pitch});
    float peak = 0.0f;
    for (float x : r.out) peak = std::max(peak, std::isfinite(x) ? std::fabs(x) : inf);
    EXPECT_LE(peak, bound);
  }
  const float hostile[] = {nan, inf, -inf, 1e30f, -1e30f, 3e9f, 1e-30f, 0.0f};
  TesselRig rig(kRate, 64);
  rig.Start(kBpfNoise);
  rig.Run(64 * 64, {.pitch = [&](int64_t n) { return hostile[n % 8]; },
                    .width = [&](int64_t n) { return hostile[(n / 64 + 3) % 8]; }});
  const auto after = rig.Run(static_cast<int32_t>(kRate), {.pitch = TesselRig::Constant(0.5f)});
  const double ordinary = 7.0 * SteadyRms(440.0, 0.0, kRate);
  for (size_t i = static_cast<size_t>(kRate * 0.05f); i < after.out.size(); ++i)
    ASSERT_LE(std::fabs(after.out[i]), ordinary) << i;
}

TEST(TesselNoise, BandPassAtZeroHertzStaysValid) {
  TesselRig rig(44100.0f, 256);
  rig.Start(kBpfNoise, 1.0f, false, 1);
  const auto silent = rig.Run(512, {.pitch = TesselRig::Constant(0.0f)});  // 1 V/kHz at 0 V: 0 Hz
  for (float x : silent.out) ASSERT_EQ(x, 0.0f);
  const auto playing = rig.Run(2048, {.pitch = TesselRig::Constant(0.1f)});
  double energy = 0.0;
  for (float x : playing.out) {
    ASSERT_TRUE(std::isfinite(x));
    energy += x * x;
  }
  EXPECT_GT(energy, 1e-3);
  // A centre at half the sample rate: as near as 1 V/kHz gets at 8 kHz.
  TesselRig low(8000.0f, 256);
  low.Start(kBpfNoise, 1.0f, false, 1);
  const auto edge =
      low.Run(4096, {.pitch = [](int64_t n) { return 0.39999f + 1e-8f * static_cast<float>(n % 7); }});
  for (float x : edge.out) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 100.0f);
}

// Every waveform, with and without sync, in both scales, fed blocks of NaN, infinities and huge values on
// every input: the outputs stay finite, and once the inputs are ordinary the module plays normally.
TEST(TesselInputs, NonFiniteAndHugeInputsNeverBreakTheOutput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float hostile[] = {nan, inf, -inf, 1e30f, -1e30f, 3e9f, -7.5f, 0.0f};
  constexpr size_t kCount = sizeof hostile / sizeof hostile[0];
  for (int16_t waveform = 0; waveform < kWaveformCount; ++waveform) {
    for (const bool sync : {false, true}) {
      for (const int16_t scale : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "waveform " << waveform << " sync " << sync << " scale " << scale);
        TesselRig rig(44100.0f, 64);
        rig.Start(waveform, 1.0f, sync, scale);
        const auto bad =
            rig.Run(64 * 24, {.pitch = [&](int64_t n) { return hostile[(n / 64) % kCount]; },
                              .width = [&](int64_t n) { return hostile[(n / 64 + 3) % kCount]; },
                              .sync = [&](int64_t n) { return hostile[(n / 64 + 5) % kCount]; }});
        for (size_t i = 0; i < bad.out.size(); ++i) {
          ASSERT_TRUE(std::isfinite(bad.out[i])) << i;
          ASSERT_TRUE(std::isfinite(bad.phase[i])) << i;
        }
        const auto good = rig.Run(64 * 8, {.pitch = TesselRig::Constant(0.5f), .sync = [](int64_t n) {
                                             return static_cast<float>(n % 50) / 50.0f;
                                           }});
        // The band-pass at 5 V plays noise of about 0.2 RMS (5 kHz at 1 V/kHz: 0.9); its state keeps its
        // level through the burst (the direct form's rang to about 100 here).
        const float bound = waveform == kBpfNoise ? 8.0f : 2.0f;
        for (size_t i = 0; i < good.out.size(); ++i) {
          ASSERT_TRUE(std::isfinite(good.out[i]) && std::fabs(good.out[i]) < bound)
              << i << ": " << good.out[i];
          ASSERT_TRUE(good.phase[i] >= 0.0f && good.phase[i] <= 1.0f) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vk::test
