// Text in a variable's data: the stored bytes, the padding of the rest of
// the area and a damaged VARCHAR length.
#include "db/client/IB_SQLValue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "rtl/rtlFormat.h"

namespace lumbro {
namespace {

// One text case: the type, the bytes given to StoreSQLText, the pad character, the expected area
// and the exact read.
struct TextCase {
  const char* name;
  short type;
  std::string bytes;
  char pad;
  std::string area;  // the data area afterwards (a VARCHAR with its length)
  std::string read;  // what LoadSQLText gives back
};

class StoreTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StoreTextTest, StoresCutsAndPadsTheWholeArea) {
  const TextCase& c = GetParam();
  // The area is two bytes longer than len so a VARCHAR's length prefix fits. '#' marks bytes that
  // were never written.
  constexpr short len = 5;
  std::string area(len + 2, '#');
  ASSERT_TRUE(StoreSQLText(c.type, len, area.data(), c.bytes, c.pad));
  // Only the first c.area.size() bytes are compared, so the CHAR cases leave the two spare '#'
  // bytes unchecked.
  EXPECT_EQ(area.substr(0, c.area.size()), c.area);
  std::string_view read;
  ASSERT_TRUE(LoadSQLTextExact(c.type, len, area.data(), read));
  EXPECT_EQ(std::string(read), c.read);
}

// A type with its low bit set, as SQL_TEXT | 1, is stored like the plain type. For example, "ab"
// into a VARCHAR of 5 writes length 2, then "ab", then three pad blanks, and reads back as "ab".
const TextCase kTextCases[] = {
    {"CharPadsWithBlanks", SQL_TEXT, "ab", ' ', "ab   ", "ab   "},
    {"CharPadsWithItsPadChar", SQL_TEXT | 1, "ab", '\0', std::string("ab\0\0\0", 5), std::string("ab\0\0\0", 5)},
    {"CharIsCutToItsLength", SQL_TEXT, "abcdefg", ' ', "abcde", "abcde"},
    {"VarCharKeepsItsLengthAndPadsTheRest", SQL_VARYING, "ab", ' ', std::string("\x02\x00" "ab   ", 7), "ab"},
    {"VarCharIsCutToItsLength", SQL_VARYING | 1, "abcdefg", ' ', std::string("\x05\x00" "abcde", 7), "abcde"},
    {"EmptyVarChar", SQL_VARYING, "", '\0', std::string("\x00\x00\0\0\0\0\0", 7), ""},
};

INSTANTIATE_TEST_SUITE_P(Forms, StoreTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SQLValueText, ADamagedVarCharLengthIsRefusedNotCut) {
  // The length prefix claims 9 bytes, but the area holds only 5.
  std::string area("\x09\x00" "abcde", 7);
  std::string_view read = "untouched";
  // The exact read fails and leaves read as it was.
  EXPECT_FALSE(LoadSQLTextExact(SQL_VARYING, 5, area.data(), read));
  EXPECT_EQ(read, "untouched");
  // The plain read cuts it to the area.
  EXPECT_EQ(LoadSQLText(SQL_VARYING, 5, area.data()), "abcde");
}

TEST(SQLValueText, OtherFormsAreNoText) {
  char area[8] = {};
  // An integer form takes no text, so the store reports false.
  EXPECT_FALSE(StoreSQLText(SQL_LONG, 4, area, "ab"));
  std::string_view read;
  // The exact read of a non-text form succeeds with an empty view.
  EXPECT_TRUE(LoadSQLTextExact(SQL_LONG, 4, area, read));
  EXPECT_TRUE(read.empty());
}

// ---- Literals ---------------------------------------------------------------------------

template <class T>
std::string Bytes(T Value) {
  // Copies the value's raw bytes in the machine's own order, as they would sit in a data area.
  std::string b(sizeof(T), '\0');
  std::memcpy(b.data(), &Value, sizeof(T));
  return b;
}

// A stored value and its expected literal. Integers come quoted at their scale, as -1 at scale -4
// gives '-0.0001'. Doubles become an integer cast over a divisor, as 0.1 + 0.2 gives
// 1351079888211149 / 4503599627370496. NaN and text give "".
struct LiteralCase {
  const char* name;
  short type;
  short scale;
  std::string data;
  std::string literal;
};

// 5 March 2024 is day 60374 of the server's count; 10:11:12.3456 is
// 366723456 ten-thousandths of a second.
const LiteralCase kLiteralCases[] = {
    {"Integer", SQL_LONG, 0, Bytes<int32_t>(-42), "'-42'"},
    {"BigintBeyondDoublePrecision", SQL_INT64, 0, Bytes<int64_t>(9007199254740993), "'9007199254740993'"},
    {"NumericAtItsScale", SQL_INT64, -4, Bytes<int64_t>(-1), "'-0.0001'"},
    {"SmallNumeric", SQL_SHORT | 1, -2, Bytes<int16_t>(12345), "'123.45'"},
    {"TimestampToTheTenThousandth", SQL_TIMESTAMP, 0, Bytes(ISC_TIMESTAMP{60374, 366723456}),
     "'2024-03-05 10:11:12.3456'"},
    {"FirstServerDay", SQL_TYPE_DATE, 0, Bytes<int32_t>(0), "'1858-11-17'"},
    {"LastTimeOfDay", SQL_TYPE_TIME, 0, Bytes<uint32_t>(863999999), "'23:59:59.9999'"},
    {"DoubleSumOfTenths", SQL_DOUBLE, 0, Bytes(0.1 + 0.2),
     "(CAST(1351079888211149 AS DOUBLE PRECISION) / 4503599627370496)"},
    {"WholeDouble", SQL_DOUBLE, 0, Bytes(-3.0), "(CAST(-3 AS DOUBLE PRECISION))"},
    {"FloatWidened", SQL_FLOAT, 0, Bytes(0.1f), "(CAST(13421773 AS DOUBLE PRECISION) / 134217728)"},
    {"NaNHasNone", SQL_DOUBLE, 0, Bytes(std::nan("")), ""},
    {"TextHasNone", SQL_VARYING, 0, std::string("\x02\x00" "ab", 4), ""},
    {"Boolean", SQL_BOOLFB3, 0, std::string("\x01", 1), "TRUE"},
};

class SQLLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

// The program's decimal separator never reaches the server's text.
TEST_P(SQLLiteralTest, IsTheStoredValueInTheServersForm) {
  const LiteralCase& c = GetParam();
  // The global separator is saved and restored afterwards, and the literal must come out the same
  // under '.' and ','.
  const char old = FormatSettings().DecimalSeparator;
  for (char separator : {'.', ','}) {
    FormatSettings().DecimalSeparator = separator;
    EXPECT_EQ(SQLValueLiteral(c.type, c.scale, c.data.data()), c.literal) << separator;
  }
  FormatSettings().DecimalSeparator = old;
}

INSTANTIATE_TEST_SUITE_P(Forms, SQLLiteralTest, ::testing::ValuesIn(kLiteralCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads a double literal back as the server does: the whole number, then
// each factor in turn, every step exact.
double ReadDoubleLiteral(const std::string& Text) {
  // The digits at pos (after an optional '-'), moved past.
  const auto number = [&](size_t& pos) {
    const size_t start = pos;
    if (pos < Text.size() && Text[pos] == '-') ++pos;
    while (pos < Text.size() && std::isdigit(static_cast<unsigned char>(Text[pos]))) ++pos;
    return Text.substr(start, pos - start);
  };
  // The literal must start with the cast of a whole number and may then carry " * n" or " / n"
  // factors before the closing parenthesis.
  const std::string head = "(CAST(";
  const std::string type = " AS DOUBLE PRECISION)";
  EXPECT_EQ(Text.compare(0, head.size(), head), 0) << Text;
  size_t pos = head.size();
  const std::string whole = number(pos);
  EXPECT_FALSE(whole.empty() || whole == "-") << Text;
  EXPECT_EQ(Text.compare(pos, type.size(), type), 0) << Text;
  // A malformed literal returns 0, after the failures above have been recorded.
  if (::testing::Test::HasFailure()) return 0;
  pos += type.size();
  double v = static_cast<double>(std::stoll(whole));
  // The pos + 3 bound keeps the operator's three characters and at least one following digit
  // inside the text.
  while (pos + 3 < Text.size() && Text[pos] == ' ' && (Text[pos + 1] == '*' || Text[pos + 1] == '/') &&
         Text[pos + 2] == ' ') {
    const bool times = Text[pos + 1] == '*';
    pos += 3;
    const std::string digits = number(pos);
    EXPECT_FALSE(digits.empty()) << Text;
    if (digits.empty()) return 0;
    const double f = static_cast<double>(std::stoll(digits));
    // Each factor is at most 4503599627370496, which converts to a double without rounding.
    EXPECT_LE(f, 4503599627370496.0) << Text;
    v = times ? v * f : v / f;
  }
  // Nothing but the closing parenthesis may follow the last factor.
  EXPECT_EQ(Text.substr(pos), ")") << Text;
  return v;
}

TEST(SQLLiteral, EveryFiniteDoubleComesBackBitForBit) {
  // The fixed seed draws the same values on every run.
  std::mt19937_64 bits(20240305);
  // Zero, the smallest subnormal, the smallest normal, the largest finite value and a repeating
  // fraction, before the random ones.
  std::vector<double> values = {0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1.0 / 3.0};
  while (values.size() < 20000) {
    const uint64_t b = bits();
    double v;
    std::memcpy(&v, &b, sizeof v);
    // Random bit patterns that form NaN or infinity are skipped, because they have no literal.
    if (std::isfinite(v)) values.push_back(v);
  }
  for (double v : values) {
    const double back = ReadDoubleLiteral(SQLValueLiteral(SQL_DOUBLE, 0, Bytes(v).data()));
    // The match must be bit for bit, except that a zero may come back with the other sign.
    ASSERT_TRUE(std::memcmp(&back, &v, sizeof v) == 0 || (v == 0 && back == 0)) << v;
  }
}

}  // namespace
}  // namespace lumbro
