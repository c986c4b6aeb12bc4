// The texts of master-detail and key links: master-link parameter names,
// the key row's columns, key conditions with awkward values and the
// master search's EXISTS condition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/statement/IB_DatasetLinkSQL.h"
#include "rtl/rtlStringList.h"

namespace lumbro {
namespace {

struct ParamNameCase {
  std::string link;
  int index;
  std::string expected;
};

class MasterLinkParamNameTest : public ::testing::TestWithParam<ParamNameCase> {};

// Compares the exact name and also caps it at 32 characters. With index 3 the suffix "_3" is one
// character shorter than "_12", so 25 letters of the link are kept instead of 24: 5 + 25 + 2 = 32.
// Unquoted links are upper-cased and lose their table prefix, so "orders.cust_id" becomes CUST_ID.
TEST_P(MasterLinkParamNameTest, NameOfTheLinksParameter) {
  const ParamNameCase& c = GetParam();
  const std::string name = MasterLinkParamName(c.link, c.index);
  EXPECT_EQ(name, c.expected);
  EXPECT_LE(name.size(), 32u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterLinkParamNameTest,
    ::testing::Values(
        // 30 characters at position 12: cut to 26 - 2 = 24.
        ParamNameCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 12, "MLNK_ABCDEFGHIJKLMNOPQRSTUVWX_12"},
        ParamNameCase{"abcdefghijklmnopqrstuvwxyz1234", 3, "MLNK_ABCDEFGHIJKLMNOPQRSTUVWXY_3"},
        ParamNameCase{"orders.cust_id", 0, "MLNK_CUST_ID_0"},
        // A quoted column keeps its case (and a dot inside the quotes).
        ParamNameCase{"\"custId\"", 1, "MLNK_custId_1"},
        ParamNameCase{"o.\"Cust.Id\"", 2, "MLNK_Cust.Id_2"},
        ParamNameCase{"cust_id", 123, "MLNK_CUST_ID_123"}));

// Builds a key-link list and resolves each column name to a field number through the lambda, where
// -1 means no such field.
std::vector<int> KeyRow(const std::vector<std::string>& links) {
  TStringList list;
  for (const auto& l : links) list.Add(l);
  // Fields: ID (0), NAME (1), DB_KEY (2).
  return KeyRowColumns(
      list,
      [](const std::string& name) {
        // The DB-key check runs before the plain names, so both "RDB$DB_KEY" and
        // "CUSTOMERS.DB_KEY" resolve to field 2.
        if (IsDBKeyName(name)) return 2;
        if (name == "ID" || name == "CUSTOMERS.ID") return 0;
        if (name == "NAME") return 1;
        return -1;
      },
      nullptr);
}

// An empty list gives the single KeyRowNumColumn. For "NAME=CUST_NAME" only the part before '=' is
// looked up. The result keeps the list's order, so {NAME, CUSTOMERS.ID} gives {1, 0}.
TEST(KeyRowColumns, OneColumnPerLinkOrTheRowNumber) {
  EXPECT_EQ(KeyRow({}), (std::vector<int>{KeyRowNumColumn}));
  EXPECT_EQ(KeyRow({"ID"}), (std::vector<int>{0}));
  EXPECT_EQ(KeyRow({"NAME=CUST_NAME", "CUSTOMERS.ID"}), (std::vector<int>{1, 0}));
  EXPECT_EQ(KeyRow({"RDB$DB_KEY"}), (std::vector<int>{2}));
  EXPECT_EQ(KeyRow({"CUSTOMERS.DB_KEY"}), (std::vector<int>{2}));
}

// The error names the entry that did not resolve. An entry with nothing before '=', or made only
// of blanks, is shown as <BLANK>.
TEST(KeyRowColumns, AnEntryWithoutColumnIsNamedInTheError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"ID", "X"}, "Invalid KeyLinks entry: X"},
      {{"ID", "=CUST_ID"}, "Invalid KeyLinks entry: <BLANK>"},
      {{" "}, "Invalid KeyLinks entry: <BLANK>"},
  };
  for (const auto& [links, message] : cases) {
    try {
      KeyRow(links);
      // ADD_FAILURE records the miss but lets the loop try the remaining cases, whereas FAIL would
      // return from the test.
      ADD_FAILURE() << message;
    } catch (const EIB_Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// Each tuple holds a column, an is-null flag, a value and a ready literal. Conditions are joined
// with AND inside one pair of brackets, and single quotes in values are doubled. An empty value
// still compares with '', and an empty list gives an empty string.
TEST(KeyLinksWhereClause, ValuesAreAlwaysQuotedLiterals) {
  EXPECT_EQ(KeyLinksWhereClause({}), "");
  EXPECT_EQ(KeyLinksWhereClause({{"NAME", false, "O'Hara", ""}}), "(NAME = 'O''Hara')");
  EXPECT_EQ(KeyLinksWhereClause({{"NAME", true, "", ""}}), "(NAME IS NULL)");
  // A value that looks like a literal is still only a value.
  EXPECT_EQ(KeyLinksWhereClause({{"NAME", false, "'x' OR 'a'='a'", ""}}), "(NAME = '''x'' OR ''a''=''a''')");
  EXPECT_EQ(KeyLinksWhereClause({{"ID", false, "7", ""}, {"NAME", true, "", ""}, {"CITY", false, "", ""}}),
            "(ID = '7' AND NAME IS NULL AND CITY = '')");
  // A ready literal goes in as it is.
  EXPECT_EQ(KeyLinksWhereClause({{"D", false, "", "(CAST(3 AS DOUBLE PRECISION))"}}),
            "(D = (CAST(3 AS DOUBLE PRECISION)))");
}

// Each "A=B" master link becomes "A = B". The join lines follow the master links, then the extra
// condition, each on its own "  AND" line. The FROM text is trimmed, and an empty join list or
// condition adds no line.
TEST(MasterSearchExists, JoinsTheDetailToTheMasterAndKeepsItsConditions) {
  TStringList masterLinks;
  masterLinks.Add("ORDERS.CUST_ID=CUSTOMERS.ID");
  masterLinks.Add("ORDERS.REGION=CUSTOMERS.REGION");
  TStringList joins;
  joins.Add("ORDERS.ITEM_ID = ITEMS.ID");
  EXPECT_EQ(MasterSearchExists(masterLinks, joins, " FROM ORDERS\r\nJOIN ITEMS ON 1=1 ", "ORDERS.AMOUNT > 100"),
            "EXISTS ( \r\n\r\nSELECT * FROM ORDERS\r\nJOIN ITEMS ON 1=1\r\n"
            "WHERE ORDERS.CUST_ID = CUSTOMERS.ID\r\n  AND ORDERS.REGION = CUSTOMERS.REGION\r\n"
            "  AND ORDERS.ITEM_ID = ITEMS.ID\r\n  AND ORDERS.AMOUNT > 100)\r\n\r\n");
  TStringList none;
  EXPECT_EQ(MasterSearchExists(masterLinks, none, "FROM ORDERS", ""),
            "EXISTS ( \r\n\r\nSELECT * FROM ORDERS\r\nWHERE ORDERS.CUST_ID = CUSTOMERS.ID\r\n"
            "  AND ORDERS.REGION = CUSTOMERS.REGION)\r\n\r\n");
}

TEST(KeyLinkSearchEntryName, PrefixOwnerAndDataset) {
  EXPECT_EQ(KeyLinkSearchEntryName("frmMain", "qryCust"), "KLNK.frmMain.qryCust");
  // An empty owner drops its part together with its dot.
  EXPECT_EQ(KeyLinkSearchEntryName("", "qryCust"), "KLNK.qryCust");
}

}  // namespace
}  // namespace lumbro
