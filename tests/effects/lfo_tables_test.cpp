// The modulation tables' builders against their formulas, and the library's tables against the builders.
#include "effects/lfo_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vk::fx {
namespace {

TEST(LfoTablesTest, TriangleIsTheAccumulatedStep) {
  const LfoTable table = BuildTriangleTable();
  EXPECT_EQ(table[0], -1.0f);
  // Float accumulation drifts from the exact k * 0.0111 by a few ulps; it is the accumulation we keep.
  float running = -1.0f;
  for (int i = 0; i < kLfoTableSize; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i], running);
    EXPECT_NEAR(table[i], i <= 180 ? -1.0 + i * 0.0111 : -1.0 + (360 - i) * 0.0111, 1e-5);
    running = i <= 179 ? running + 0.0111f : running - 0.0111f;
  }
  EXPECT_NEAR(table[180], 0.998, 1e-4);
  EXPECT_LT(table[180], 1.0f);
  EXPECT_EQ(table[359], table[1]);
  for (int i = 0; i < kLfoTableSize; ++i) EXPECT_LE(table[i], table[180]);
}

TEST(LfoTablesTest, RaisedSineIsTheSineOfEachDegreePlusOne) {
  const LfoTable table = BuildRaisedSineTable();
  for (int k = 0; k < kLfoTableSize; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(table[k], static_cast<float>(std::sin(k * 0.017453292) + 1.0));
    EXPECT_NEAR(table[k], 1.0 + std::sin(k * 3.14159265358979323846 / 180.0), 1e-6);
  }
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_FLOAT_EQ(table[90], 2.0f);
  EXPECT_NEAR(table[270], 0.0f, 1e-7);
}

TEST(LfoTablesTest, TheLibraryTablesAreBuiltOnceAndStayPut) {
  EXPECT_EQ(TriangleTable(), BuildTriangleTable());
  EXPECT_EQ(RaisedSineTable(), BuildRaisedSineTable());
  EXPECT_EQ(&TriangleTable(), &TriangleTable());
}

}  // namespace
}  // namespace vk::fx
