// The blend's vector paths against its scalar form, bit for bit: every length and offset, values at the
// edges of float (zeros of both signs, denormals, infinities, NaN), and on 32-bit Windows every stack
// skew a host may leave. The SSE2 path is tested whatever the processor; AVX where it runs.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "crossfader/blend_paths.h"
#include "framework/cpu_features.h"
#include "tests/support/skewed_call.h"

namespace vk::xfade {
namespace {

constexpr int32_t kFrames = 77;  // whole vectors of 4 and 8 and a rest

struct Buffers {
  std::array<std::vector<float>, 10> in;  // a, b, c, d, x, y, four pans
  std::vector<float> left = std::vector<float>(kFrames + 8), right = left;

  explicit Buffers(uint32_t seed) {
    const float specials[] = {0.0f,
                              -0.0f,
                              1e-40f,
                              -1e-42f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              3e38f,
                              0.5f,
                              -0.5f};
    for (auto& buffer : in) {
      buffer.resize(kFrames + 8);
      for (float& v : buffer) {
        seed = seed * 1664525u + 1013904223u;
        v = seed % 16 == 0 ? specials[(seed >> 8) % 10] : static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
      }
    }
  }
  XyInputs Inputs(int32_t o) const {
    return {in[0].data() + o, in[1].data() + o, in[2].data() + o,
            in[3].data() + o, in[4].data() + o, in[5].data() + o};
  }
  Pans PanInputs(int32_t o) const {
    return {in[6].data() + o, in[7].data() + o, in[8].data() + o, in[9].data() + o};
  }
};

// What the test runs: one path over one run, called as a process routine so the stack can be skewed.
struct Job {
  Buffers* buffers;
  bool stereo;
  Path path;
};

template <Path kPath>
void Run(Job& job, int32_t offset, int32_t frames) {
  Buffers& b = *job.buffers;
  if (job.stereo) {
    BlendStereoOn<kPath>(b.Inputs(offset), b.PanInputs(offset), b.left.data() + offset,
                         b.right.data() + offset, frames);
  } else {
    BlendMonoOn<kPath>(b.Inputs(offset), b.left.data() + offset, frames);
  }
}

void VK_CDECL RunJob(void* object, int32_t offset, int32_t frames) {
  Job& job = *static_cast<Job*>(object);
  switch (job.path) {
    case Path::kScalar:
      return Run<Path::kScalar>(job, offset, frames);
    case Path::kSse2:
      return Run<Path::kSse2>(job, offset, frames);
    case Path::kAvx:
      return Run<Path::kAvx>(job, offset, frames);
  }
}

// The bits of every sample; every NaN reads as one value (which operand's payload a NaN result carries
// depends on the operand order the compiler picked, and no sample value depends on it).
std::vector<uint32_t> Bits(const std::vector<float>& v) {
  std::vector<uint32_t> bits;
  for (float x : v) bits.push_back(std::isnan(x) ? 0x7fc00000u : std::bit_cast<uint32_t>(x));
  return bits;
}

TEST(Blend, VectorPathsGiveTheScalarBits) {
  std::vector<Path> paths{Path::kSse2};
  if (cpu::HasAvx()) paths.push_back(Path::kAvx);
  for (const bool stereo : {false, true}) {
    for (const Path path : paths) {
      for (const int32_t skew : test::kStackSkews) {
        for (int32_t offset = 0; offset < 8; ++offset) {
          for (const int32_t frames : {1, 3, 4, 7, 8, 9, 16, 31, kFrames - 7}) {
            SCOPED_TRACE(testing::Message()
                         << (stereo ? "stereo" : "mono") << ", path " << static_cast<int>(path) << ", skew "
                         << skew << ", offset " << offset << ", " << frames);
            Buffers scalar(static_cast<uint32_t>(frames * 131 + offset)), vector = scalar;
            Job reference{&scalar, stereo, Path::kScalar}, job{&vector, stereo, path};
            RunJob(&reference, offset, frames);
            test::CallProcessSkewed(&RunJob, &job, offset, frames, skew);
            ASSERT_EQ(Bits(vector.left), Bits(scalar.left));
            ASSERT_EQ(Bits(vector.right), Bits(scalar.right));
          }
        }
      }
    }
  }
}

// The scalar form is the blend as written: corners and centre as exact values.
TEST(Blend, ScalarCornersAndCentre) {
  const float a = 0.1f, b = 0.2f, c = 0.3f, d = 0.4f;
  struct Case {
    float x, y, out;
  };
  for (const Case& k :
       {Case{0.5f, 0.5f, b}, Case{-0.5f, 0.5f, a}, Case{0.5f, -0.5f, c}, Case{-0.5f, -0.5f, d}}) {
    const XyInputs in{&a, &b, &c, &d, &k.x, &k.y};
    float out = -1.0f;
    BlendMonoOn<Path::kScalar>(in, &out, 1);
    EXPECT_EQ(out, k.out);
  }
  const float one = 1.0f, zero = 0.0f;
  const XyInputs centre{&one, &one, &one, &one, &zero, &zero};
  float out = -1.0f;
  BlendMonoOn<Path::kScalar>(centre, &out, 1);
  EXPECT_EQ(out, 1.0f);
}

}  // namespace
}  // namespace vk::xfade
