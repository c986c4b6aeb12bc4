// Locating rows far beyond the first fetch in buffered datasets of the
// shapes without a key of their own, against the real Firebird server: a
// UNION (its rows are not read by key, so they are searched in the buffer
// and by fetching on), a GROUP BY and a table without a primary key; and
// aggregates of a grouped select, which no WHERE can name. The located row
// becomes current with its own row number, and the rows around it follow.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

constexpr int kRows = 3000;

// Table LT: ID 1..kRows; GRP = ID mod 13; NAME "Name" (even ID) or "nAME"
// (odd ID) followed by kRows - ID, "caf\xE9" followed by kRows - ID for each
// ID divisible by 7, NULL for each ID divisible by 997; V = ID / 4. Table
// NK holds the same rows without a primary key.
class BDatasetLocateUnkeyedTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  std::vector<std::string> Schema() const override {
    const std::string n = std::to_string(kRows);
    return {"CREATE TABLE LT (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, "
            "NAME VARCHAR(20) CHARACTER SET ISO8859_1, V DOUBLE PRECISION)",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + n +
                ") DO BEGIN INSERT INTO LT (ID, GRP, NAME, V) VALUES (:I, MOD(:I, 13), "
                "IIF(MOD(:I, 997) = 0, NULL, IIF(MOD(:I, 7) = 0, 'caf' || ASCII_CHAR(233), "
                "IIF(MOD(:I, 2) = 0, 'Name', 'nAME')) || (" + n + " - :I)), :I / 4.0e0); I = I + 1; END END",
            // The same rows in a table without a primary key.
            "CREATE TABLE NK (ID INTEGER NOT NULL, GRP INTEGER, NAME VARCHAR(20) CHARACTER SET ISO8859_1, "
            "V DOUBLE PRECISION)",
            "INSERT INTO NK SELECT ID, GRP, NAME, V FROM LT",
            // kRows groups of two rows each: N is 2, M is 2 * GRP - 1.
            "CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, V INTEGER)",
            "INSERT INTO G SELECT ID, ID, 2 * ID - 1 FROM LT",
            "INSERT INTO G SELECT ID + " + n + ", ID, ID FROM LT"};
  }
};

LUMBRO_KEY_LINK_SETUPS(BDatasetLocateUnkeyedTest);

// The row's ID, GRP, NAME as RowText gives them.
int IdOf(const std::string& row) { return std::stoi(row); }
std::string NameOf(const std::string& row) { return row.substr(row.rfind('|') + 1); }
int GrpOf(const std::string& row) {
  const size_t a = row.find('|') + 1;
  return std::stoi(row.substr(a, row.find('|', a) - a));
}

// Each dataset shows the rows of LT in the order of their ID.
TEST_P(BDatasetLocateUnkeyedTest, ALocatedRowIsCurrentAndTheRowsAroundItFollow) {
  const std::vector<std::pair<const char*, std::string>> shapes = {
      {"a UNION", "SELECT ID, GRP, NAME, V FROM LT WHERE ID <= " + std::to_string(kRows / 2) +
                      " UNION ALL SELECT ID, GRP, NAME, V FROM LT WHERE ID > " + std::to_string(kRows / 2) +
                      " ORDER BY 1"},
      {"a GROUP BY", "SELECT ID, GRP, NAME, V FROM LT GROUP BY ID, GRP, NAME, V ORDER BY ID"},
      {"a table without a primary key", "SELECT ID, GRP, NAME, V FROM NK ORDER BY ID"},
  };
  // The rows in the order the dataset shows them, ID 1 first.
  const std::vector<std::string> want = Plain("SELECT ID, GRP, NAME FROM LT ORDER BY ID");
  ASSERT_EQ(want.size(), static_cast<size_t>(kRows));
  using Case = test::LocateCase;
  const std::vector<Case> cases = {
      {"by ID", "ID", Variant(int32_t{2500}), 0, [](const std::string& r) { return IdOf(r) == 2500; }},
      {"NAME exact", "NAME", Variant("Name1000"), 0, [](const std::string& r) { return NameOf(r) == "Name1000"; }},
      {"NAME exact, another case: none", "NAME", Variant("NAME1000"), 0, nullptr},
      {"case-insensitive", "NAME", Variant("NAME1001"), lopCaseInsensitive,
       [](const std::string& r) { return NameOf(r) == "nAME1001"; }},
      {"case-insensitive, a Latin-1 accent", "NAME", Variant("CAF\xC9" "599"), lopCaseInsensitive,
       [](const std::string& r) { return NameOf(r) == "caf\xE9" "599"; }},
      {"partial", "NAME", Variant("Name12"), lopPartialKey,
       [](const std::string& r) { return NameOf(r).rfind("Name12", 0) == 0; }},
      {"partial, case-insensitive, a Latin-1 accent", "NAME", Variant("CAF\xC9" "4"),
       lopPartialKey | lopCaseInsensitive, [](const std::string& r) { return NameOf(r).rfind("caf\xE9" "4", 0) == 0; }},
      {"a NULL value", "NAME", Variant::Null(), 0, [](const std::string& r) { return NameOf(r) == "<null>"; }},
      // GRP 5 and a NULL NAME each come earlier on their own.
      {"two columns", "GRP;NAME", Variant::FromArray({Variant(int32_t{1994 % 13}), Variant::Null()}), 0,
       [](const std::string& r) { return GrpOf(r) == 1994 % 13 && NameOf(r) == "<null>"; }},
      {"a DOUBLE column", "V", Variant(555.75), 0, [](const std::string& r) { return IdOf(r) * 0.25 == 555.75; }},
      {"a value no row has", "NAME", Variant("none"), 0, nullptr},
  };
  for (const auto& [shape, sql] : shapes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(shape);
      SCOPED_TRACE(c.name);
      const size_t at = test::WantedRow(want, c);
      if (c.wanted) {
        ASSERT_LT(at, want.size());
        ASSERT_GT(at, 500u);  // beyond the rows the first fetch brings
      }
      TIB_BDataset* ds = Keyed(sql);
      ds->First();
      ASSERT_EQ(test::RowText(ds->Fields()), want[0]);
      ASSERT_LT(ds->BufferRowCount(), 500);
      if (!c.wanted) {
        EXPECT_FALSE(ds->Locate(c.fields, c.value, c.options));
        continue;
      }
      ASSERT_TRUE(ds->Locate(c.fields, c.value, c.options));
      EXPECT_EQ(test::RowText(ds->Fields()), want[at]);
      EXPECT_EQ(ds->RowNum(), static_cast<int32_t>(at + 1));
      ds->Next();
      EXPECT_EQ(test::RowText(ds->Fields()), want[at + 1]);
      EXPECT_EQ(ds->RowNum(), static_cast<int32_t>(at + 2));
      ds->Prior();
      ds->Prior();
      EXPECT_EQ(test::RowText(ds->Fields()), want[at - 1]);
      EXPECT_EQ(ds->RowNum(), static_cast<int32_t>(at));
    }
  }
}

// A grouped select whose groups have key links (by hand on the grouped
// column, or as the dataset defines them): a locate on an aggregate reads on
// until the row comes, one on the grouped column may ask the server.
TEST_P(BDatasetLocateUnkeyedTest, ALocateOnAnAggregateReadsOnToTheRow) {
  const std::string sql = "SELECT GRP, COUNT(*) AS N, MAX(V) AS M FROM G GROUP BY GRP ORDER BY GRP";
  // The server's answer: the groups in order, as "GRP|N|M".
  const auto rowText = [](TIB_Row& r) {
    return r.ByName("GRP")->AsString() + "|" + r.ByName("N")->AsString() + "|" + r.ByName("M")->AsString();
  };
  std::vector<std::string> want;
  {
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    cur->SetConnection(connection);
    cur->SetTransaction(transaction);
    cur->SetSQLText(sql);
    for (cur->First(); !cur->Eof(); cur->Next()) want.push_back(rowText(cur->Fields()));
  }
  ASSERT_EQ(want.size(), static_cast<size_t>(kRows));
  const auto mOf = [](const std::string& r) { return std::stoi(r.substr(r.rfind('|') + 1)); };
  using Case = test::LocateCase;
  const std::vector<Case> cases = {
      {"the last group by its aggregate", "M", Variant(int32_t{5999}), 0,
       [&](const std::string& r) { return mOf(r) == 5999; }},
      {"a group in the middle by its aggregate", "M", Variant(int32_t{3999}), 0,
       [&](const std::string& r) { return mOf(r) == 3999; }},
      {"two aggregates", "N;M", Variant::FromArray({Variant(int32_t{2}), Variant(int32_t{4999})}), 0,
       [&](const std::string& r) { return mOf(r) == 4999; }},
      {"an aggregate with the grouped column", "GRP;M", Variant::FromArray({Variant(int32_t{2600}), Variant(int32_t{5199})}),
       0, [&](const std::string& r) { return mOf(r) == 5199; }},
      {"the grouped column", "GRP", Variant(int32_t{2500}), 0, [&](const std::string& r) { return r.rfind("2500|", 0) == 0; }},
      {"an aggregate no group has", "M", Variant(int32_t{6000}), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t at = test::WantedRow(want, c);
    if (c.wanted) {
      ASSERT_LT(at, want.size());
    }
    TIB_BDataset* ds = NewDataset(sql, "", true);
    test::ApplyKeyLinks(ds, KeyLinksSetup(), "GRP");
    ds->First();
    ASSERT_EQ(rowText(ds->Fields()), want[0]);
    ASSERT_LT(ds->BufferRowCount(), 500);
    if (!c.wanted) {
      EXPECT_FALSE(ds->Locate(c.fields, c.value, c.options));
      continue;
    }
    ASSERT_TRUE(ds->Locate(c.fields, c.value, c.options));
    EXPECT_EQ(rowText(ds->Fields()), want[at]);
    EXPECT_EQ(ds->RowNum(), static_cast<int32_t>(at + 1));
    ds->Prior();
    EXPECT_EQ(rowText(ds->Fields()), want[at - 1]);
    EXPECT_EQ(ds->RowNum(), static_cast<int32_t>(at));
    ds->Next();
    EXPECT_EQ(rowText(ds->Fields()), want[at]);
    ds->Next();
    if (at + 1 < want.size()) {
      EXPECT_EQ(rowText(ds->Fields()), want[at + 1]);
      EXPECT_EQ(ds->RowNum(), static_cast<int32_t>(at + 2));
    } else {
      EXPECT_TRUE(ds->Eof());
    }
  }
}

}  // namespace
}  // namespace lumbro
