// Exact numerics between scaled integers and TBcd, and decimal rounding.
#include <gtest/gtest.h>

#include "tests/support/testUtil.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "rtl/rtlBcd.h"
#include "db/client/uRounding.h"

namespace {

using namespace lumbro;

using test::RaisedBy;

// Half away from zero is decided at the first dropped digit: 1.255 to 2 places keeps 125 and the 5
// rounds it to 126, while -1.255 goes to -126.
TEST(Bcd, ToScaledIntegerRoundsHalfAwayFromZero) {
  struct Case {
    const char* value;
    int places;
    int64_t result;
  };
  const Case cases[] = {
      {"1.255", 2, 126},  {"-1.256", 2, -126}, {"-1.255", 2, -126}, {"1.254", 2, 125},
      {"1.5", 0, 2},      {"-0.4", 0, 0},      {"12", 3, 12000},    {"0.05", 2, 5},
      {"12.3", 1, 123},   {"0", 5, 0},
      {"922337203685477.5807", 4, std::numeric_limits<int64_t>::max()},
      {"-922337203685477.5808", 4, std::numeric_limits<int64_t>::min()},
  };
  // The int64 limits written with four places must come back exactly, with no rounding step
  // pushing them out.
  for (const auto& c : cases) EXPECT_EQ(BCDToInt64Scaled(StrToBcd(c.value), c.places), c.result) << c.value;
  // The 32-bit and 16-bit forms accept their own limits at 2 places: -21474836.48 becomes
  // -2147483648.
  EXPECT_EQ(BCDToIntScaled(StrToBcd("-21474836.48"), 2), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(BCDToSmallIntScaled(StrToBcd("327.67"), 2), 32767);
}

TEST(Bcd, ToScaledIntegerFaults) {
  struct Case {
    const char* value;
    int places;
    const char* message;
  };
  const Case cases[] = {
      {"922337203685477.5808", 4, "Int64 overflow"},
      {"922337203685477.58075", 4, "Int64 overflow"},  // rounding up past the limit
      {"1", 19, "Int64 overflow"},
      {"1", -1, "Decimal places must be zero or more."},
  };
  // Each case must raise with exactly its message: 1 at 19 places needs 10^19, which is more than
  // int64 holds.
  for (const auto& c : cases) {
    EXPECT_EQ(RaisedBy([&] { BCDToInt64Scaled(StrToBcd(c.value), c.places); }), c.message) << c.value;
  }
  // One step past each narrower limit raises.
  EXPECT_EQ(RaisedBy([] { BCDToIntScaled(StrToBcd("21474836.48"), 2); }), "Integer overflow");
  EXPECT_EQ(RaisedBy([] { BCDToSmallIntScaled(StrToBcd("327.68"), 2); }), "Integer overflow");
}

TEST(Bcd, FromScaledInteger) {
  struct Case {
    int64_t n;
    int places;
    const char* text;
  };
  const Case cases[] = {
      {1234, 2, "12.34"}, {-5, 2, "-0.05"}, {5, 0, "5"}, {0, 3, "0"}, {-120, 1, "-12"},
      {std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808"},
      {std::numeric_limits<int64_t>::min(), 4, "-922337203685477.5808"},
  };
  for (const auto& c : cases) {
    // Each case makes a round trip: the text, the sign and the scaled integer back from the TBcd;
    // -120 at 1 place gives "-12", with trailing zeros dropped.
    const TBcd bcd = Int64ToBCDScaled(c.n, c.places);
    EXPECT_EQ(BcdToStr(bcd), c.text) << c.n;
    EXPECT_EQ(bcd.IsNegative(), c.n < 0) << c.n;
    EXPECT_EQ(BCDToInt64Scaled(bcd, c.places), c.n) << c.n;
  }
  EXPECT_EQ(BcdToStr(IntToBCDScaled(-2147483647 - 1, 3)), "-2147483.648");
  EXPECT_EQ(BcdToStr(SmallIntToBCDScaled(-32768, 5)), "-0.32768");
  EXPECT_EQ(RaisedBy([] { Int64ToBCDScaled(1, -2); }), "Decimal places must be zero or more.");
}

TEST(Rounding, RoundNearAndPlaces) {
  // Ties round away from zero for both signs.
  EXPECT_EQ(RoundNear(2.5L, 0), 3.0L);
  EXPECT_EQ(RoundNear(-2.5L, 0), -3.0L);
  EXPECT_EQ(RoundNear(1.2344L, 3), 1.234L);
  EXPECT_NO_THROW(CheckPlaces(12));
  // 12 places is the highest accepted, and RoundNear applies the same limit.
  EXPECT_EQ(RaisedBy([] { CheckPlaces(13); }), "Rounding precision too large");
  EXPECT_EQ(RaisedBy([] { RoundNear(1.0L, 13); }), "Rounding precision too large");
}

}  // namespace
