// The text of exact numerics by storage form: 64-bit storage with every
// decimal of the scale, currency-like numerics as their shortest text,
// the others through the column's number format; in both decimal
// separators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "db/client/IB_SQLValue.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlScopeGuard.h"
#include "tests/db/statement/rowHost.h"

namespace lumbro {
namespace {

using test::OneColumn;

std::string WithSeparator(std::string text, char sep) {
  for (char& c : text)
    if (c == '.') c = sep;
  return text;
}

// The indicator (not NULL) and the stored value as one block for SetColData.
std::string Stored(short type, short len, long double value) {
  std::string block(2 + static_cast<std::size_t>(len), '\0');
  const bool ok = StoreSQLInteger(type, block.data() + 2, static_cast<int64_t>(value)) ||
                  StoreSQLFloat(type, block.data() + 2, static_cast<double>(value));
  EXPECT_TRUE(ok) << type;
  return block;
}

TEST(ColumnNumericText, ByStorageScaleAndSeparator) {
  constexpr short kShort = SQL_SHORT + 1, kLong = SQL_LONG + 1, kInt64 = SQL_INT64 + 1, kQuad = SQL_QUAD + 1,
                  kDouble = SQL_DOUBLE + 1;
  struct Case {
    const char* what;
    short type;
    short len;
    short scale;
    bool noBcd;
    long double stored;  // integer storage: the scaled integer
    const char* text;    // with "." for the decimal separator
    bool roundTrips;     // SetAsString of the text stores the same bytes
  };
  const Case cases[] = {
      // NUMERIC(4,1) on SMALLINT: currency-like, the shortest text.
      {"smallint 2.0", kShort, 2, -1, false, 20, "2", true},
      {"smallint 0", kShort, 2, -1, false, 0, "0", true},
      {"smallint -1.5", kShort, 2, -1, false, -15, "-1.5", true},
      {"smallint max", kShort, 2, -1, false, 32767, "3276.7", true},
      {"smallint scale -4", kShort, 2, -4, false, -32768, "-3.2768", true},
      {"smallint 0.0001", kShort, 2, -4, false, 1, "0.0001", true},
      // NUMERIC(9,2) and DECIMAL(9,2) on INTEGER.
      {"integer 1.50", kLong, 4, -2, false, 150, "1.5", true},
      {"integer 1234567.80", kLong, 4, -2, false, 123456780, "1234567.8", true},
      {"integer 123.45", kLong, 4, -2, false, 12345, "123.45", true},
      {"integer -0.05", kLong, 4, -2, false, -5, "-0.05", true},
      {"integer -1.00", kLong, 4, -2, false, -100, "-1", true},
      {"integer min", kLong, 4, -2, false, std::numeric_limits<int32_t>::min(), "-21474836.48", true},
      {"integer scale -4", kLong, 4, -4, false, 2147483647, "214748.3647", true},
      // Beyond four decimals the column's number format writes them all.
      {"integer scale -5", kLong, 4, -5, false, 150000, "1.50000", true},
      {"integer scale -5 negative", kLong, 4, -5, false, -1, "-0.00001", true},
      {"integer scale -5 zero", kLong, 4, -5, false, 0, "0.00000", true},
      {"integer scale -9", kLong, 4, -9, false, 2147483647, "2.147483647", true},
      // NOBCD keeps a scaled integer out of the currency form.
      {"integer NOBCD", kLong, 4, -2, true, 150, "1.50", true},
      {"integer NOBCD negative", kLong, 4, -2, true, -5, "-0.05", true},
      // NUMERIC(18,x) on BIGINT (and the quad): every decimal of the scale.
      {"bigint 1.50", kInt64, 8, -2, false, 150, "1.50", true},
      {"bigint -0.05", kInt64, 8, -2, false, -5, "-0.05", true},
      {"bigint 2.0000", kInt64, 8, -4, false, 20000, "2.0000", true},
      {"bigint min", kInt64, 8, -2, false, static_cast<long double>(std::numeric_limits<int64_t>::min()),
       "-92233720368547758.08", false},
      {"bigint scale -9", kInt64, 8, -9, false, -1500000000, "-1.500000000", true},
      {"quad 1.50", kQuad, 8, -2, false, 150, "1.50", true},
      // Dialect 1 NUMERIC(15,x): floating storage.
      {"double 1.5", kDouble, 8, -2, false, 1.5L, "1.5", true},
      {"double 1234567.8", kDouble, 8, -2, false, 1234567.8L, "1234567.8", true},
      {"double -0.05", kDouble, 8, -2, false, -0.05L, "-0.05", true},
      {"double scale -6", kDouble, 8, -6, false, 1.5L, "1.500000", true},
      {"double scale -6 negative", kDouble, 8, -6, false, -0.000001L, "-0.000001", true},
      // Past the currency's range the number format takes over.
      {"double beyond currency", kDouble, 8, -2, false, 1e17L, "100000000000000000.00", false},
      {"double beyond currency negative", kDouble, 8, -2, false, -1e17L, "-100000000000000000.00", false},
  };
  const TFormatSettings saved = FormatSettings();
  TScopeGuard restore{[&] { FormatSettings() = saved; }};
  for (const char sep : {'.', ','}) {
    FormatSettings().DecimalSeparator = sep;
    FormatSettings().ThousandSeparator = sep == ',' ? '.' : ',';
    for (const Case& c : cases) {
      std::map<std::string, std::string> attributes;
      if (c.noBcd) attributes["NOBCD"] = "";
      OneColumn one({c.type, c.len, c.scale}, attributes);
      TIB_Column& col = one.col();
      ASSERT_NE(dynamic_cast<TIB_ColumnNumeric*>(&col), nullptr) << c.what;
      EXPECT_EQ(col.AsString(), "") << "NULL: " << c.what;
      const std::string block = Stored(c.type, c.len, c.stored);
      col.SetColData(block);
      const std::string expected = WithSeparator(c.text, sep);
      EXPECT_EQ(col.AsString(), expected) << c.what << " with '" << sep << "'";
      if (!c.roundTrips) continue;
      col.Clear();
      col.SetAsString(expected);
      EXPECT_EQ(col.ColData(), block.substr(2)) << "read back: " << c.what << " with '" << sep << "'";
    }
  }
}

TEST(ColumnNumericText, NumberFormatAndRoundingFlag) {
  struct Case {
    short type;
    short len;
    short scale;
    const char* format;
  };
  const Case cases[] = {
      {SQL_LONG + 1, 4, -2, "###############0.00"},
      {SQL_LONG + 1, 4, -5, "############0.00000"},
      {SQL_SHORT + 1, 2, -1, "################0.0"},
      {SQL_DOUBLE + 1, 8, -15, "##0.000000000000000"},
      {SQL_INT64 + 1, 8, -18, "0.000000000000000000"},
  };
  for (const Case& c : cases) {
    OneColumn one({c.type, c.len, c.scale});
    auto& col = dynamic_cast<TIB_ColumnNumeric&>(one.col());
    EXPECT_EQ(col.FmtStr(), c.format) << c.scale;
    EXPECT_FALSE(col.NoRoundErr());
  }
}

TEST(ColumnNumericText, TextEventFollowsTheForm) {
  OneColumn one({SQL_LONG + 1, 4, -2});
  TIB_Column& col = one.col();
  std::string seen = "not called";
  col.OnGetText = [&](TIB_Column&, std::string& Text) {
    seen = Text;
    Text = "[" + Text + "]";
  };
  EXPECT_EQ(col.AsString(), "[]") << "also for NULL";
  col.SetAsString("1.50");
  EXPECT_EQ(col.AsString(), "[1.5]");
  EXPECT_EQ(seen, "1.5");
}

}  // namespace
}  // namespace lumbro
