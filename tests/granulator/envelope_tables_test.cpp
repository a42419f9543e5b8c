// The six envelope tables against their formulas, the values their description quotes, and the lookup.
#include "granulator/envelope_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vk::gran {
namespace {

// The formulas again, in double precision and written from the shapes' description: a raised cosine;
// a Gaussian of deviation 512 / 3; that Gaussian's halves squeezed into the first and last 30 % round a
// flat top; sin(pi t); a triangle; a trapezoid rising and falling over the same 30 %.
double Formula(int type, int i) {
  const double t = i / 1024.0, k = 9.0 / (512.0 * 512.0);
  auto gauss = [k](double d) { return std::exp(-0.5 * k * d * d); };
  switch (type) {
    case 1:
      return 0.5 * (std::sin(6.283186 * t + 4.712389) + 1.0);
    case 2:
      return gauss(i - 512.0);
    case 3:
      return i <= 307.2 ? gauss(5.0 / 3.0 * i - 512.0) : i < 716.8 ? 1.0 : gauss(5.0 / 3.0 * (i - 716.8));
    case 4:
      return std::sin(3.14159265 * t);
    case 5:
      return i < 512 ? 2.0 * t : 2.0 - 2.0 * t;
    case 6:
      return i <= 307.2 ? t * 10.0 / 3.0 : i < 716.8 ? 1.0 : (1.0 - t) * 10.0 / 3.0;
    default:
      return 0.0;
  }
}

class EnvelopeTablesTest : public ::testing::Test {
 protected:
  EnvelopeTables tables_;
};

TEST_F(EnvelopeTablesTest, EveryPointFollowsItsFormula) {
  for (int type = 1; type <= 6; ++type) {
    const float* table = tables_.Shape(type);
    ASSERT_NE(table, nullptr) << type;
    for (int i = 0; i < kEnvelopeSize; ++i) {
      ASSERT_NEAR(table[i], Formula(type, i), 2e-6) << "type " << type << " point " << i;
      ASSERT_EQ(table[i], static_cast<float>(EnvelopePoint(type, i))) << "type " << type << " point " << i;
    }
  }
}

TEST_F(EnvelopeTablesTest, QuotedValues) {
  const float* sine = tables_.Shape(kEnvelopeSine);
  const float* gauss = tables_.Shape(kEnvelopeGaussian);
  const float* quasi = tables_.Shape(kEnvelopeQuasiGaussian);
  const float* rectified = tables_.Shape(kEnvelopeRectifiedSine);
  const float* triangle = tables_.Shape(kEnvelopeTriangle);
  const float* trapezoid = tables_.Shape(kEnvelopeTrapezoid);
  EXPECT_EQ(sine[512], 1.0f);
  EXPECT_EQ(gauss[512], 1.0f);
  for (int i = 308; i <= 716; ++i) EXPECT_EQ(quasi[i], 1.0f) << i;
  EXPECT_NEAR(sine[0], 0.0f, 1e-6f);
  EXPECT_NEAR(rectified[0], 0.0f, 1e-7f);
  EXPECT_NEAR(gauss[0], 0.011109f, 1e-6f);  // exp(-4.5)
  EXPECT_NEAR(quasi[0], 0.011109f, 1e-6f);
  EXPECT_NEAR(quasi[1024], 0.011109f, 1e-6f);
  EXPECT_EQ(triangle[512], 1.0f);
  EXPECT_EQ(triangle[1024], 0.0f);
  EXPECT_NEAR(trapezoid[307], 0.9993f, 1e-4f);
  for (int i = 308; i <= 716; ++i) EXPECT_EQ(trapezoid[i], 1.0f) << i;
  EXPECT_NEAR(trapezoid[1024], 0.0f, 1e-7f);
  // The shapes are symmetric about the middle, to table precision.
  for (int type = 1; type <= 6; ++type) {
    for (int i = 0; i <= 512; ++i)
      EXPECT_NEAR(tables_.Shape(type)[i], tables_.Shape(type)[1024 - i], 2e-3) << type;
  }
}

TEST_F(EnvelopeTablesTest, NoneAndUnknownTypesHaveNoTable) {
  for (int type : {0, -1, 7, 32767}) EXPECT_EQ(tables_.Shape(type), nullptr) << type;
  EXPECT_EQ(EnvelopeAt(nullptr, 300.0f), 1.0f);
  EXPECT_EQ(EnvelopeAt(nullptr, std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST_F(EnvelopeTablesTest, LookupInterpolatesAndWraps) {
  const float* t = tables_.Shape(kEnvelopeTriangle);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, expected;
  };
  const Case cases[] = {
      {0.0f, t[0]},
      {256.25f, t[256] + 0.25f * (t[257] - t[256])},
      {1023.5f, t[1023] + 0.5f * (t[1024] - t[1023])},
      {1024.5f, t[0] + 0.5f * (t[1] - t[0])},  // past 1023: the start again, the fraction kept
      {3072.0f + 100.75f, t[100] + 0.75f * (t[101] - t[100])},
      {-5.0f, t[0]},  // negative positions read the start
      {nan, t[0]},
      {inf, t[0]},  // beyond 2^23: the start
      {1e30f, t[0]},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(EnvelopeAt(t, c.x), c.expected) << c.x;
}

}  // namespace
}  // namespace vk::gran
