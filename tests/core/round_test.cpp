/*
 * Tests the rounding helpers: Round sends ties to the even neighbour, Trunc goes toward zero,
 * out-of-range input saturates to the integer limits, and NaN gives zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/qx_round.h"

using namespace qx;

TEST(Rounding, RoundIsTiesToEvenTruncIsTowardZero) {
  struct Case { double v; int32_t round, trunc; };
  const Case cases[] = {
      {0.5, 0, 0},   {1.5, 2, 1},   {2.5, 2, 2},    {-0.5, 0, 0}, {-1.5, -2, -1},
      {-2.5, -2, -2}, {2.49, 2, 2}, {-2.51, -3, -2}, {7.0, 7, 7},
      // 31.25 * 8 / 100 is exactly 2.5: the tie goes to the even neighbour.
      {31.25 * 8 / 100, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(Round(c.v), c.round);
    EXPECT_EQ(Trunc(c.v), c.trunc);
  }
}

TEST(Rounding, OutOfRangeValuesSaturateAndNaNIsZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Round(nan), 0);
  EXPECT_EQ(Trunc(nan), 0);
  EXPECT_EQ(Round(inf), INT32_MAX);
  EXPECT_EQ(Trunc(-inf), INT32_MIN);
  EXPECT_EQ(Trunc(3e9), INT32_MAX);
  // Fractions just past each limit still truncate onto it: 2147483647.9 gives 2147483647 and
  // -2147483648.9 gives -2147483648, with no overflow.
  EXPECT_EQ(Trunc(2147483647.9), INT32_MAX);
  EXPECT_EQ(Trunc(-2147483648.9), INT32_MIN);
  EXPECT_EQ(Trunc64(1e300), INT64_MAX);
  EXPECT_EQ(Round64(-1e300), INT64_MIN);
  EXPECT_EQ(SaturateCast<uint8_t>(300.0), 255);
  EXPECT_EQ(SaturateCast<uint8_t>(-3.0), 0);
  // TruncToByte drops the fraction, so 254.99 gives 254, and it maps NaN to 0 as the wider forms
  // do.
  EXPECT_EQ(TruncToByte(nan), 0);
  EXPECT_EQ(TruncToByte(254.99), 254);
}
