// The minBLEP correction buffer: a jump at offset 0 corrects the next sample by its full amplitude, later
// samples by 1 minus the step at whole samples; overlapping jumps add; offsets outside 0 ... 1 are held.
#include "oscillator/blep_residual.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "oscillator/shared_wavetables.h"

namespace vk::osc {
namespace {

const float* Step() {
  static const WavetableSet* set = AcquireWavetables({});
  return set->min_blep.data();
}

std::vector<float> Drain(BlepResidual& residual, int32_t n) {
  std::vector<float> values;
  for (int32_t i = 0; i < n; ++i) values.push_back(residual.Take());
  return values;
}

TEST(BlepResidualTest, OffsetZeroReadsWholeSamples) {
  BlepResidual residual;
  residual.Init(Step());
  residual.Insert(0.0f, 0.8f);
  const std::vector<float> values = Drain(residual, 33);
  EXPECT_FLOAT_EQ(values[0], 0.8f * (1.0f - Step()[0]));
  for (int32_t j = 0; j < BlepResidual::kTaps; ++j)
    EXPECT_FLOAT_EQ(values[static_cast<size_t>(j)], 0.8f * (1.0f - Step()[64 * j])) << j;
  EXPECT_EQ(values[31], 0.0f);  // 31 values, then nothing pending
  EXPECT_EQ(values[32], 0.0f);
}

TEST(BlepResidualTest, FractionalOffsetInterpolates) {
  BlepResidual residual;
  residual.Init(Step());
  residual.Insert(0.5f, 1.0f);  // x = 32: k = 32 (even), fraction 0
  EXPECT_FLOAT_EQ(residual.Take(), 1.0f - Step()[32]);
  EXPECT_FLOAT_EQ(residual.Take(), 1.0f - Step()[96]);
  residual.Reset();
  residual.Insert(0.25f / 64.0f + 10.0f / 64.0f, 1.0f);  // x = 10.25
  EXPECT_NEAR(residual.Take(), 1.0f - (Step()[10] + 0.25f * (Step()[11] - Step()[10])), 1e-6);
}

TEST(BlepResidualTest, OverlappingJumpsAdd) {
  BlepResidual a;
  a.Init(Step());
  a.Insert(0.3f, 1.0f);
  const std::vector<float> head = Drain(a, 5);
  a.Insert(0.7f, -0.5f);  // adds onto the 26 values still pending, stores 5 fresh ones after them
  const std::vector<float> mixed = Drain(a, 32);

  BlepResidual first, second;
  first.Init(Step());
  second.Init(Step());
  first.Insert(0.3f, 1.0f);
  Drain(first, 5);
  second.Insert(0.7f, -0.5f);
  for (int32_t i = 0; i < 32; ++i) {
    const float expected = first.Take() + second.Take();
    EXPECT_NEAR(mixed[static_cast<size_t>(i)], expected, 1e-6) << i;
  }
}

TEST(BlepResidualTest, OffsetsOutsideTheSampleAreHeld) {
  const auto first_values = [](float offset) {
    BlepResidual residual;
    residual.Init(Step());
    residual.Insert(offset, 1.0f);
    return Drain(residual, 31);
  };
  EXPECT_EQ(first_values(-3.0f), first_values(0.0f));
  EXPECT_EQ(first_values(std::numeric_limits<float>::quiet_NaN()), first_values(0.0f));
  EXPECT_EQ(first_values(-std::numeric_limits<float>::infinity()), first_values(0.0f));
  const std::vector<float> top = first_values(1.0f);  // read at k = 63, almost a whole sample on
  EXPECT_NEAR(top[0], 1.0f - Step()[64], 1e-4);
  EXPECT_EQ(first_values(1e30f), top);
  EXPECT_EQ(first_values(std::numeric_limits<float>::infinity()), top);
}

}  // namespace
}  // namespace vk::osc
