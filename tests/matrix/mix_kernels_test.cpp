// The vector mixing kernels against the reference on dense, sparse and repeated routings, over runs of
// every remainder length and buffers at every 4-byte offset from a 16-byte boundary.
#include "matrix/mix_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "framework/cpu_features.h"

namespace vk::matrix {
namespace {

// Mixes the same pseudo-random input once with MixReference and once with a vector kernel, from
// one routing table, and compares the 16 outputs sample by sample. Buffers draws from a fixed seed
// in pin order, so two instances with different skews hold the same signal at different
// alignments, which is what makes their outputs comparable. The loops over Kernels() check the
// availability flag before they call a kernel. All kernel calls share g_scratch, so a run starts
// with whatever the one before left there.
constexpr int32_t kRun = 300;  // longer than a tile, with a remainder past the widest strip

Routing<16> Dense() {
  Routing<16> r;
  for (int32_t t = 0; t < 16; ++t) {
    for (int32_t s = 0; s < 16; ++s) {
      r.source[r.count] = s;
      r.target[r.count] = t;
      // The gains run from -0.20 to 0.20. Source 0 to target 0 gives 0 - 20, so -0.20; source 2 to
      // target 2 gives 20 - 20, so a connection with gain 0 is in the table too.
      r.gain[r.count] = 0.01f * static_cast<float>((s * 7 + t * 3) % 41 - 20);
      ++r.count;
    }
  }
  r.sources = r.targets = 16;
  return r;
}

// Source and target are drawn independently, so the same pair can come up twice and stays in the
// table as two connections whose gains add. The count must fit the table; the largest used here is
// 256.
Routing<16> Random(uint32_t seed, int32_t count) {
  std::mt19937 random(seed);
  Routing<16> r;
  for (; r.count < count; ++r.count) {
    r.source[r.count] = static_cast<int32_t>(random() % 16);
    r.target[r.count] = static_cast<int32_t>(random() % 16);
    // A whole number from -1000 to 1000 divided by 512, so the gain is exact in a float and lies
    // within about 1.95 of zero.
    r.gain[r.count] = std::ldexp(static_cast<float>(random() % 2001) - 1000.0f, -9);
  }
  r.sources = r.targets = 16;
  return r;
}

// 32 pin buffers, each starting `skew(pin)` floats past a 16-byte boundary.
class Buffers {
 public:
  template <class Skew>
  explicit Buffers(Skew skew) : storage_(32 * (kRun + 16) + 8) {
    float* base = storage_.data();
    // Moves up to the next 16-byte boundary: an address 4 past one needs 12 bytes, or 3 floats.
    // The outer remainder turns the 16 of an aligned address into 0.
    base += ((16 - reinterpret_cast<uintptr_t>(base) % 16) % 16) / sizeof(float);
    std::mt19937 random(5);
    for (int32_t p = 0; p < 32; ++p) {
      // A slot is 316 floats, a multiple of 4, so the skew alone decides a pin's alignment. The 8
      // spare floats in storage_ cover the shift of the base and the skew of the last pin.
      float* start = base + p * (kRun + 16) + skew(p);
      if (p < 16) {
        in_[p] = start;
      } else {
        out_[p - 16] = start;
      }
      // Outputs get noise as well, so a target that a kernel fails to write does not pass for
      // silence. The gap after each run keeps the zeros of the vector.
      for (int32_t i = 0; i < kRun; ++i) start[i] = static_cast<float>(random() % 2001) / 1000.0f - 1.0f;
    }
  }
  // The result refers to the member arrays, so the next call redirects an earlier result, and the
  // Buffers object must outlive it.
  MixBuffers At(int32_t offset) {
    for (int32_t p = 0; p < 16; ++p) {
      in_at_[p] = in_[p] + offset;
      out_at_[p] = out_[p] + offset;
    }
    return MixBuffers{in_at_, out_at_};
  }
  float* Out(int32_t t) { return out_[t]; }

 private:
  std::vector<float> storage_;
  const float* in_[16];
  float* out_[16];
  const float* in_at_[16];
  float* out_at_[16];
};

using Kernel = void (*)(const PlanView&, MixBuffers, int32_t, MixScratch&);
MixScratch g_scratch;

struct Named {
  const char* name;
  Kernel kernel;
  bool available;
};

std::vector<Named> Kernels() {
  return {{"SSE", MixSse, cpu::HasSse()}, {"AVX2+FMA", MixAvx2, cpu::HasAvx2Fma()}};
}

// Each target sample within a few roundings of the reference: relative to the sum of |gain x source|.
void ExpectAgrees(const Routing<16>& routing, Kernel kernel, int32_t skew, int32_t offset, int32_t frames) {
  MixPlan<16> plan;
  BuildPlan(routing, plan);
  Buffers reference([&](int32_t p) { return (p + skew) % 4; });
  // With skew 0, pins 0 to 3 start 0, 1, 2, 3 floats on in the reference and 0, 3, 2, 1 here.
  Buffers vector([&](int32_t p) { return (p * 3 + skew) % 4; });  // other alignments per pin
  MixReference(routing, reference.At(offset), frames);
  kernel(plan.View(), vector.At(offset), frames, g_scratch);
  for (int32_t t = 0; t < 16; ++t) {
    for (int32_t i = 0; i < frames; ++i) {
      const float expected = reference.Out(t)[offset + i];
      // The margin is 1e-5 at an expected 0 and 4e-5 at an expected 3. A failure leaves only this
      // function, and the caller goes on with its next case.
      ASSERT_NEAR(vector.Out(t)[offset + i], expected, 1e-5f * (1.0f + std::fabs(expected)))
          << "target " << t << " sample " << i;
    }
    // Both sides held the same value here before mixing: noise at index 80 for offset 3 and 77
    // frames, the zero of the gap at index 300 for a full run.
    EXPECT_EQ(vector.Out(t)[offset + frames], reference.Out(t)[offset + frames]) << "wrote past the run";
  }
}

TEST(MixKernels, AgreeWithTheReference) {
  const Routing<16> routings[] = {Dense(),       Random(1, 1),   Random(2, 16),
                                  Random(3, 64), Random(4, 256), Random(5, 200)};
  for (const Named& k : Kernels()) {
    if (!k.available) {
      std::printf("%s not available on this processor; not tested here\n", k.name);
      continue;
    }
    for (const Routing<16>& routing : routings) {
      for (int32_t skew = 0; skew < 4; ++skew) {
        SCOPED_TRACE(testing::Message() << k.name << ", " << routing.count << " connections, skew " << skew);
        ExpectAgrees(routing, k.kernel, skew, 0, kRun);
        ExpectAgrees(routing, k.kernel, skew, 3, 77);
      }
    }
  }
}

TEST(MixKernels, EveryRemainderLength) {
  // Sources read in place (40 connections) and staged tile by tile (all 256).
  for (const Routing<16>& routing : {Random(9, 40), Dense()}) {
    for (const Named& k : Kernels()) {
      if (!k.available) continue;
      // Up to 80 frames, each remainder of a division by 4, 8, 16 or 32 occurs at least twice.
      for (int32_t frames = 1; frames <= 80; ++frames) {
        SCOPED_TRACE(testing::Message()
                     << k.name << ", " << routing.count << " connections, " << frames << " frames");
        ExpectAgrees(routing, k.kernel, 1, 1, frames);
      }
    }
  }
}

// Float addition depends on its order, so exact equality holds only if the kernel adds as the
// reference does. A fused multiply-add rounds once instead of twice and could not be held to this.
TEST(MixKernels, SseKeepsTheReferenceOrderOfOperations) {
  // Multiply, then add in table order: the same roundings as the reference, bit for bit.
  const Routing<16> routing = Random(7, 256);
  MixPlan<16> plan;
  BuildPlan(routing, plan);
  Buffers reference([](int32_t) { return 0; });
  Buffers vector([](int32_t p) { return p % 4; });
  MixReference(routing, reference.At(0), kRun);
  MixSse(plan.View(), vector.At(0), kRun, g_scratch);
  for (int32_t t = 0; t < 16; ++t) {
    for (int32_t i = 0; i < kRun; ++i) ASSERT_EQ(vector.Out(t)[i], reference.Out(t)[i]) << t << " " << i;
  }
}

TEST(MixKernels, TargetsWithoutConnectionsAreCleared) {
  Routing<16> routing;
  routing.source[0] = 4;
  routing.target[0] = 9;
  routing.gain[0] = 1.0f;
  routing.count = 1;
  for (const Named& k : Kernels()) {
    if (!k.available) continue;
    MixPlan<16> plan;
    BuildPlan(routing, plan);
    Buffers buffers([](int32_t p) { return p % 4; });
    // Copied before the run, as the expected output of target 9. Gain 1 changes no bits, so the
    // comparison can be exact.
    std::vector<float> source(buffers.At(0).sources[4], buffers.At(0).sources[4] + kRun);
    k.kernel(plan.View(), buffers.At(0), kRun, g_scratch);
    for (int32_t t = 0; t < 16; ++t) {
      for (int32_t i = 0; i < kRun; ++i)
        ASSERT_EQ(buffers.Out(t)[i], t == 9 ? source[static_cast<size_t>(i)] : 0.0f) << k.name << " " << t;
    }
  }
}

}  // namespace
}  // namespace vk::matrix
