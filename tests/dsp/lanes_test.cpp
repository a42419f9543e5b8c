// The four-lane arithmetic against the scalar arithmetic it stands for: every lane of a vector result is
// the bits the same operation gives one float or int32_t, NaN, signed zeros, rounding ties and wrapping
// included, so that one formula written against both gives the same samples.
#include "dsp/math/lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vk::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDenormal = std::numeric_limits<float>::denorm_min();

using Lanes = std::array<float, 4>;
using IntLanes = std::array<int32_t, 4>;

// Element k of the returned array is lane k, so the tests can index a result beside the scalar
// inputs that produced it.
Lanes Out(F32x4 x) {
  Lanes out;
  F32x4::Store(out.data(), x);
  return out;
}
IntLanes Out(I32x4 x) {
  IntLanes out;
  // std::array<int32_t, 4> promises only the alignment of an int32_t, so the store has to be the
  // unaligned form; an aligned one could fault here. In loads the same way for the same reason.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), x.v);
  return out;
}
I32x4 In(const IntLanes& x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.data())); }

// Inputs in groups of four: signed zeros, NaN, infinities, a denormal, halfway cases and large values.
const std::vector<float>& FloatInputs() {
  // The float test reads in[i] to in[i + 3] in steps of four, so the count must stay a multiple of
  // four; it is 24 now. 16777217 has no float of its own and is stored as 16777216.
  static const std::vector<float> inputs{
      0.0f,  -0.0f,     1.0f,  -1.0f,  kNaN,  -kNaN, kInf,       -kInf,     0.5f,    1.5f, 2.5f,  -0.5f,
      -2.5f, kDenormal, 3e38f, -7.25f, 1e-3f, 1e8f,  16777217.f, 0.333333f, -1e-30f, 2e9f, -3e9f, 123.456f};
  return inputs;
}

TEST(LanesTest, FloatOperationsMatchTheScalarOnesLaneForLane) {
  // Both functions take two operands even where the operation uses one, so a single loop can drive
  // unary and binary cases alike.
  struct Case {
    std::string name;
    std::function<F32x4(F32x4, F32x4)> lanes;
    std::function<float(float, float)> scalar;
  };
  const std::vector<Case> cases{
      {"a + b", [](F32x4 a, F32x4 b) { return a + b; }, [](float a, float b) { return a + b; }},
      {"a - b", [](F32x4 a, F32x4 b) { return a - b; }, [](float a, float b) { return a - b; }},
      {"a * b", [](F32x4 a, F32x4 b) { return a * b; }, [](float a, float b) { return a * b; }},
      {"-a", [](F32x4 a, F32x4) { return -a; }, [](float a, float) { return -a; }},
      {"a + 0.75f", [](F32x4 a, F32x4) { return a + 0.75f; }, [](float a, float) { return a + 0.75f; }},
      {"0.3f * a", [](F32x4 a, F32x4) { return 0.3f * a; }, [](float a, float) { return 0.3f * a; }},
      {"a * 0.3f", [](F32x4 a, F32x4) { return a * 0.3f; }, [](float a, float) { return a * 0.3f; }},
      {"MulAdd(a, b, a)", [](F32x4 a, F32x4 b) { return MulAdd(a, b, a); },
       [](float a, float b) { return MulAdd(a, b, a); }},
      {"Abs(a)", [](F32x4 a, F32x4) { return Abs(a); }, [](float a, float) { return Abs(a); }},
      {"Select(a > b, a, b)", [](F32x4 a, F32x4 b) { return Select(a > b, a, b); },
       [](float a, float b) { return Select(a > b, a, b); }},
      {"ToFloats(RoundToInts(a))", [](F32x4 a, F32x4) { return ToFloats(RoundToInts(a)); },
       [](float a, float) {  // the processor's conversion: ties to even, 0x80000000 where out of range
         // So 1.5 and 2.5 both give 2, and -0.5 gives +0 because an integer has no signed zero.
         // 2e9 still fits, while -3e9, NaN and both infinities come back as -2147483648.0f.
         return static_cast<float>(_mm_cvtss_si32(_mm_set_ss(a)));
       }},
  };
  const std::vector<float>& in = FloatInputs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < in.size(); i += 4) {
      // Shift 0 sets b equal to a, which reaches inf - inf and the equal case of a > b. Shift 4
      // pairs a group with the next one, and 9 also moves values to other lanes.
      for (size_t shift : {size_t{0}, size_t{4}, size_t{9}}) {  // b: other inputs against each a
        Lanes a{in[i], in[i + 1], in[i + 2], in[i + 3]}, b;
        // The index wraps at the end of the inputs: with i = 20, k = 3 and shift 9 it is 32 % 24 =
        // 8, which sets 123.456 against 0.5.
        for (size_t k = 0; k < 4; ++k) b[k] = in[(i + k + shift) % in.size()];
        const Lanes got = Out(c.lanes(F32x4::Load(a.data()), F32x4::Load(b.data())));
        for (size_t k = 0; k < 4; ++k) {
          // Compared as bits because a float comparison would fail on matching NaNs and would let
          // +0 pass for -0.
          EXPECT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(c.scalar(a[k], b[k])))
              << "a " << a[k] << " b " << b[k];
        }
      }
    }
  }
}

TEST(LanesTest, IntOperationsMatchTheScalarOnesLaneForLane) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    std::string name;
    std::function<I32x4(I32x4, I32x4)> lanes;
    std::function<int32_t(int32_t, int32_t)> scalar;
  };
  // Signed overflow is undefined in C++, so the scalar side computes in uint32_t, which wraps
  // modulo 2^32, and converts back: kMax + kMax becomes 0xFFFFFFFE, which is -2.
  const auto wrap = [](uint32_t x) { return static_cast<int32_t>(x); };
  const std::vector<Case> cases{
      {"a + b", [](I32x4 a, I32x4 b) { return a + b; },
       [&](int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }},
      {"-a", [](I32x4 a, I32x4) { return -a; },
       [&](int32_t a, int32_t) { return wrap(0u - static_cast<uint32_t>(a)); }},
      {"a & b", [](I32x4 a, I32x4 b) { return a & b; }, [](int32_t a, int32_t b) { return a & b; }},
      {"a & 0x1fffff", [](I32x4 a, I32x4) { return a & I32x4(0x1fffff); },
       [](int32_t a, int32_t) { return a & 0x1fffff; }},
      {"a >> 16", [](I32x4 a, I32x4) { return a >> 16; }, [](int32_t a, int32_t) { return a >> 16; }},
      {"ShiftRightLogical(a, 21)", [](I32x4 a, I32x4) { return ShiftRightLogical(a, 21); },
       [&](int32_t a, int32_t) { return wrap(static_cast<uint32_t>(a) >> 21); }},
  };
  // Each vector here meets both of b_lanes. kMin is its own negation, and -1 tells the shifts
  // apart: an arithmetic shift leaves it -1, while the logical shift by 21 keeps 11 one bits,
  // 2047.
  const std::vector<IntLanes> a_lanes{{0, 1, -1, kMin}, {kMax, 1 << 30, -(1 << 30), 123456789}};
  const std::vector<IntLanes> b_lanes{{kMax, kMin, 1, -1}, {1, 1 << 30, kMin, -987654321}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const IntLanes& a : a_lanes) {
      for (const IntLanes& b : b_lanes) {
        const IntLanes got = Out(c.lanes(In(a), In(b)));
        for (size_t k = 0; k < 4; ++k)
          EXPECT_EQ(got[k], c.scalar(a[k], b[k])) << "a " << a[k] << " b " << b[k];
      }
    }
  }
  // A float holds 24 significant bits, so kMax rounds up to 2^31, and 16777217, halfway between
  // two floats, goes to the even 16777216.
  EXPECT_EQ(Out(ToFloats(In({kMin, kMax, -3, 16777217}))),
            (Lanes{-2147483648.0f, 2147483648.0f, -3.0f, 16777216.0f}));
}

TEST(LanesTest, SumAddsTheLanesInItsFixedOrder) {
  // (0 + 2) + (1 + 3): 1e8 and -1e8 cancel first, so the ones survive; any other order loses one or both.
  alignas(16) const float x[4] = {1e8f, 1.0f, -1e8f, 1.0f};
  // Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8; adding neighbouring lanes first
  // would give 0 instead of 2.
  EXPECT_EQ(F32x4::Sum(F32x4::Load(x)), 2.0f);
  const float unaligned[5] = {9.0f, 1.0f, 2.0f, 3.0f, 4.0f};
  // Load must accept an address aligned only for a float. Starting one element early would take in
  // the 9 and give 15.
  EXPECT_EQ(F32x4::Sum(F32x4::Load(unaligned + 1)), 10.0f);
  EXPECT_TRUE(std::isnan(F32x4::Sum(F32x4::Splat(kNaN))));
  // The bit comparison insists on +0; a float comparison would accept -0 too.
  EXPECT_EQ(std::bit_cast<uint32_t>(F32x4::Sum(F32x4::Zero())), 0u);
}

TEST(LanesTest, GathersReadEachLanesEntries) {
  std::array<float, 9> table{};
  // Each value names its entry, 70.5 being entry 7, so a wrong read shows which entry was taken.
  for (size_t k = 0; k < table.size(); ++k) table[k] = 10.0f * static_cast<float>(k) + 0.5f;
  // In order, then out of order with a repeat, then all lanes on one entry: the lanes must look up
  // independently.
  for (const IntLanes& index : {IntLanes{0, 1, 2, 3}, IntLanes{7, 0, 7, 3}, IntLanes{5, 5, 5, 5}}) {
    SCOPED_TRACE(index[0]);
    const Lanes one = Out(Gather(table.data(), In(index)));
    F32x4 first = 0.0f, second = 0.0f;
    GatherPairs(table.data(), In(index), first, second);  // index + 1 at most 8: inside the table
    const Lanes a = Out(first), b = Out(second);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(one[k], table[index[k]]);
      EXPECT_EQ(a[k], table[index[k]]);
      // For indexes 7, 0, 7, 3 the second vector holds 80.5, 10.5, 80.5, 40.5.
      EXPECT_EQ(b[k], table[index[k] + 1]);
    }
  }
}

}  // namespace
}  // namespace vk::dsp
