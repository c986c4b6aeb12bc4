// Text in a variable's data: the stored bytes, the padding of the rest of
// the area and a damaged VARCHAR length.
#include "db/client/IB_SQLValue.h"

#include <gtest/gtest.h>

#include <string>

namespace lumbro {
namespace {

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
  constexpr short len = 5;
  std::string area(len + 2, '#');
  ASSERT_TRUE(StoreSQLText(c.type, len, area.data(), c.bytes, c.pad));
  EXPECT_EQ(area.substr(0, c.area.size()), c.area);
  std::string_view read;
  ASSERT_TRUE(LoadSQLTextExact(c.type, len, area.data(), read));
  EXPECT_EQ(std::string(read), c.read);
}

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
  std::string area("\x09\x00" "abcde", 7);
  std::string_view read = "untouched";
  EXPECT_FALSE(LoadSQLTextExact(SQL_VARYING, 5, area.data(), read));
  EXPECT_EQ(read, "untouched");
  // The plain read cuts it to the area.
  EXPECT_EQ(LoadSQLText(SQL_VARYING, 5, area.data()), "abcde");
}

TEST(SQLValueText, OtherFormsAreNoText) {
  char area[8] = {};
  EXPECT_FALSE(StoreSQLText(SQL_LONG, 4, area, "ab"));
  std::string_view read;
  EXPECT_TRUE(LoadSQLTextExact(SQL_LONG, 4, area, read));
  EXPECT_TRUE(read.empty());
}

}  // namespace
}  // namespace lumbro
