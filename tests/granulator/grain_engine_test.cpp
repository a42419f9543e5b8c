// The grain engine's four-lane steps against its one-sample steps: the pitch lookup and the fixed-point
// advance lane by lane, and whole renders with streaming controls taken at once or a sample at a time
// (one sample per call takes none of the four-sample steps), with a fixed seed so that the variations'
// draws repeat.
#include "granulator/grain_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "granulator/envelope_tables.h"
#include "granulator/pitch_ratio.h"

namespace vk::gran {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(PitchRatio, TwoLanesGiveTheScalarLookupsBits) {
  PitchRatio pitch;
  pitch.Init();
  const float pitches[] = {0.5f,  0.0f,  -0.0f,       1.0f,    0.99999994f, 1e-30f,     0.37109375f,
                           0.62f, -0.2f, 1.7f,        -3.3e9f, 3.3e9f,      kInf,       -kInf,
                           kNan,  -kNan, 1.0f / 64.f, 0.1f,    3355443.2f,  -3355443.2f};
  for (const float a : pitches) {
    for (const float b : {0.5f, 0.0f, 2.0f, kNan}) {
      alignas(16) double lanes[2];
      _mm_store_pd(lanes, pitch.Lookup2(_mm_setr_ps(a, b, 0.0f, 0.0f)));
      EXPECT_EQ(Bits(lanes[0]), Bits(pitch.Lookup(a))) << a;
      EXPECT_EQ(Bits(lanes[1]), Bits(pitch.Lookup(b))) << b;
    }
  }
}

TEST(FixedAdvance, TwoLanesGiveTheScalarBits) {
  const double ratios[] = {1.0,   2.5,    -0.25,   0.0,         -0.0,      -41.3, 31.999999999,
                           0.031, -1e-20, -1e-300, 1.0 - 1e-16, 1234.5678, -1.0,  -2147483647.5};
  for (const double a : ratios) {
    for (const double b : {1.0, -0.5}) {
      alignas(16) uint64_t lanes[2];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), FixedAdvance2(_mm_setr_pd(a, b)));
      EXPECT_EQ(lanes[0], FixedAdvance(a)) << a;
      EXPECT_EQ(lanes[1], FixedAdvance(b)) << b;
      if (a >= 0.0) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), PositiveFixedAdvance2(_mm_setr_pd(a, 1.0)));
        EXPECT_EQ(lanes[0], FixedAdvance(a)) << a;
      }
    }
  }
}

// The controls of one render, sample by sample (1.0 = 10 V).
struct Controls {
  std::vector<float> input, pitch, size, rate, pitch_var, size_var, rate_var, phase;
};

struct Rendered {
  std::vector<float> out, latency;
};

Rendered Render(const Controls& c, GrainPitch mode, bool rate_streams, bool pitch_streams, float max_ms,
                int32_t call, const EnvelopeTables& tables) {
  auto engine = std::make_unique<GrainEngine>();
  engine->Open(44100.0f, max_ms, &tables, 12345u);
  const auto frames = static_cast<int32_t>(c.input.size());
  Rendered r{std::vector<float>(c.input.size()), std::vector<float>(c.input.size())};
  for (int32_t t = 0; t < frames;) {
    const int32_t n = std::min(call, frames - t);
    const GrainInputs in{c.input.data() + t,     c.pitch.data() + t,
                         c.size.data() + t,      c.rate.data() + t,
                         c.pitch_var.data() + t, c.size_var.data() + t,
                         c.rate_var.data() + t,  c.phase.data() + t,
                         kEnvelopeSine,          2};
    if (mode == GrainPitch::kVariable) {
      engine->Render<GrainPitch::kVariable>(in, r.latency.data() + t, r.out.data() + t, n, rate_streams,
                                            pitch_streams);
    } else {
      engine->Render<GrainPitch::kFixed>(in, r.latency.data() + t, r.out.data() + t, n, rate_streams,
                                         pitch_streams);
    }
    t += n;
  }
  return r;
}

// Streaming "Grain Rate (ms)" and "Pitch" through their four-sample steps and their fall-backs: a
// pitch in range and beyond it (NaN, infinities, 10 V exactly, -0), jitters of 0, of either sign and
// large enough to make the ratio negative, a rate that changes at every sample, at none for a while,
// through 0, below 0 and NaN, and a ring small enough that reads wrap and fall back.
TEST(GrainEngine, StreamingControlsGiveTheSameBitsWhateverTheCallSizes) {
  const EnvelopeTables tables;
  enum PitchSignal { kSmooth, kWild };
  enum RateSignal { kSteady, kSwept, kStepped, kAwkward };
  struct Case {
    const char* name;
    GrainPitch mode;
    PitchSignal pitch;
    RateSignal rate;
    float pitch_var, size_var, rate_var, max_ms;
  };
  const Case cases[] = {
      {"variable, smooth pitch", GrainPitch::kVariable, kSmooth, kSteady, 0.0f, 0.0f, 0.0f, 1000.0f},
      {"variable, small jitter", GrainPitch::kVariable, kSmooth, kSteady, 0.3f, 0.5f, 0.5f, 1000.0f},
      {"variable, negative ratios", GrainPitch::kVariable, kSmooth, kSteady, 2.0f, 0.0f, 0.0f, 1000.0f},
      {"variable, wild pitch", GrainPitch::kVariable, kWild, kSteady, 0.1f, 0.0f, 0.0f, 1000.0f},
      {"variable, both streaming", GrainPitch::kVariable, kSmooth, kSwept, 0.2f, 0.3f, 0.3f, 1000.0f},
      {"variable, wrapping reads", GrainPitch::kVariable, kSmooth, kSwept, 0.0f, 0.0f, 0.0f, 12.0f},
      {"fixed, swept rate", GrainPitch::kFixed, kSmooth, kSwept, 0.0f, 0.0f, 0.0f, 500.0f},
      {"fixed, stepped rate", GrainPitch::kFixed, kSmooth, kStepped, 0.2f, 0.3f, 0.5f, 500.0f},
      {"fixed, awkward rate", GrainPitch::kFixed, kSmooth, kAwkward, 0.0f, 0.0f, 0.0f, 500.0f},
      {"variable, awkward rate", GrainPitch::kVariable, kWild, kAwkward, 0.0f, 0.0f, 0.0f, 100.0f},
  };
  constexpr int32_t kFrames = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controls controls;
    for (int32_t n = 0; n < kFrames; ++n) {
      controls.input.push_back(0.5f * (2.0f * std::fmod(n * 110.0f / 44100.0f, 1.0f) - 1.0f));
      float pitch = static_cast<float>(0.5 + 0.3 * std::sin(n * 0.0021));
      if (c.pitch == kWild) {
        pitch = static_cast<float>(0.5 + 0.9 * std::sin(n * 0.0037));  // beyond 0 and 1 at times
        const float specials[] = {kNan, kInf, -kInf, 1.0f, -0.0f, 0.0f, 5e9f};
        if (n % 997 < 7) pitch = specials[n % 997];
      }
      controls.pitch.push_back(pitch);
      float rate = 2.0f;
      if (c.rate == kSwept) rate = static_cast<float>(1.5 + 0.8 * std::sin(n * 0.0013));
      if (c.rate == kStepped) rate = 1.0f + static_cast<float>((n / 700) % 4) * 0.35f;
      if (c.rate == kAwkward) {
        rate = static_cast<float>(n % 5000 < 300 ? 0.0 : 1.5 * std::sin(n * 0.0017));
        if (n % 2900 == 1000) rate = kNan;
      }
      controls.rate.push_back(rate);
    }
    controls.size.assign(kFrames, 2.0f);
    controls.pitch_var.assign(kFrames, c.pitch_var);
    controls.size_var.assign(kFrames, c.size_var);
    controls.rate_var.assign(kFrames, c.rate_var);
    controls.phase.assign(kFrames, 0.0f);
    const bool rate_streams = c.rate != kSteady;
    const Rendered reference = Render(controls, c.mode, rate_streams, true, c.max_ms, 1, tables);
    for (const int32_t call : {kFrames, 1024, 37, 300}) {
      const Rendered r = Render(controls, c.mode, rate_streams, true, c.max_ms, call, tables);
      for (int32_t n = 0; n < kFrames; ++n) {
        ASSERT_EQ(r.out[n], reference.out[n]) << "call " << call << " sample " << n;
        ASSERT_EQ(r.latency[n], reference.latency[n]) << "call " << call << " sample " << n;
      }
    }
  }
}

}  // namespace
}  // namespace vk::gran
