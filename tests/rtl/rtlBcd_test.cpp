// BCD numbers as text.
#include <gtest/gtest.h>

#include <string>

#include "rtl/rtlBcd.h"
#include "rtl/rtlFormat.h"

namespace {

using namespace lumbro;

// Round trips through `TryStrToBcd` and `BcdToStr`. Blanks and a leading plus are dropped, leading
// zeros go, and "-0" prints as "0". Trailing fraction zeros are left out of the text but still
// count in `Precision` and `Places`: "1.50" keeps precision 3 and 2 places. Precision counts
// significant digits, so "-0.05" has precision 2. Forty digits are accepted.
TEST(BcdText, RoundTrip) {
  struct Case {
    const char* in;
    const char* out;
    int precision;
    int places;
  };
  const Case cases[] = {
      {"1.255", "1.255", 4, 3},   {"-0.05", "-0.05", 2, 2}, {"007", "7", 1, 0},     {"1.50", "1.5", 3, 2},
      {" 42 ", "42", 2, 0},       {"+3.", "3", 1, 0},       {".5", "0.5", 1, 1},   {"-0", "0", 1, 0},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890", 40, 0},
  };
  for (const auto& c : cases) {
    const auto bcd = TryStrToBcd(c.in);
    ASSERT_TRUE(bcd.has_value()) << c.in;
    EXPECT_EQ(BcdToStr(*bcd), c.out) << c.in;
    EXPECT_EQ(bcd->Precision, c.precision) << c.in;
    EXPECT_EQ(bcd->Places(), c.places) << c.in;
  }
}

// Rejected: a sign or separator alone, two separators, an exponent, trailing letters, a doubled
// sign and a 65-digit number. `StrToBcd` reports the same failures as `std::runtime_error`.
TEST(BcdText, Rejects) {
  for (const char* bad : {"", "-", ".", "1.2.3", "1e5", "12a", "--1",
                          "12345678901234567890123456789012345678901234567890123456789012345"}) {
    EXPECT_FALSE(TryStrToBcd(bad).has_value()) << bad;
  }
  EXPECT_THROW(StrToBcd("x"), std::runtime_error);
}

// The decimal separator comes from the global `FormatSettings`, so a '.' is refused once it is
// ','. The setting is restored because later tests share it.
TEST(BcdText, UsesTheFormatSettingsSeparator) {
  const char saved = FormatSettings().DecimalSeparator;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(StrToBcd("-12,5")), "-12,5");
  EXPECT_FALSE(TryStrToBcd("12.5").has_value());
  FormatSettings().DecimalSeparator = saved;
}

}  // namespace
