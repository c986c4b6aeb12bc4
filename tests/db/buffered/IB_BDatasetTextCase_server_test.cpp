// Text compared without case against the real Firebird server, over UTF8,
// WIN1252 and NONE connections: a case-insensitive locate and a locate on a
// NOCASE column find the row the server's UPPER() finds, whether the row
// was fetched already or not, and a case-insensitive filter shows the rows
// the server's UPPER() shows, in the SQL and in memory. Each expectation is
// the server's own answer to a plain query on an attachment of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_LocateCursor.h"
#include "db/client/IB_CharSetText.h"
#include "db/connection/IB_Connection.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

constexpr int kRows = 3000;

// Table P: ID 1..kRows named "Row" ID, then non-ASCII names that a single
// byte set holds too. Table Q: the same first rows, then a name no single
// byte set holds before one that begins with an accented capital.
std::vector<std::string> TextRowsSchema() {
  const std::string fill = "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                           ") DO BEGIN INSERT INTO %T (ID, NAME) VALUES (:I, 'Row' || :I); I = I + 1; END END";
  std::vector<std::string> sql;
  for (const char* table : {"P", "Q"}) {
    sql.push_back(std::string("CREATE TABLE ") + table +
                  " (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) CHARACTER SET UTF8)");
    std::string f = fill;
    f.replace(f.find("%T"), 2, table);
    sql.push_back(f);
  }
  const std::vector<std::pair<const char*, const char*>> more = {
      {"P", "3001, 'Éclair'"}, {"P", "3002, 'éclair'"}, {"P", "3003, 'STRASSE'"},
      {"P", "3004, 'Straße'"}, {"P", "3005, 'Ölfass'"}, {"P", "3006, 'ölfass'"},
      {"P", "3007, 'Çà'"},     {"P", "3008, 'Œuvre'"},  {"P", "3009, 'œuvre'"},
      {"Q", "3001, 'あいう'"},  {"Q", "3002, 'Ábc'"}};
  for (const auto& [table, values] : more) {
    const std::string v = values;
    const size_t quote = v.find('\'');
    sql.push_back(std::string("INSERT INTO ") + table + " (ID, NAME) VALUES (" + v.substr(0, quote) + "_UTF8 " +
                  v.substr(quote) + ")");
  }
  return sql;
}

struct TextLocateCase {
  const char* table;
  const char* value;  // UTF-8
  TIB_LocateOptions options;
  bool singleByte;  // a single-byte set holds the table's names
};

// A key-link set-up and the connection's character set.
using TextCaseParam = std::tuple<test::DatasetSetup, const char*>;

std::string TextCaseName(const ::testing::TestParamInfo<TextCaseParam>& info) {
  const ::testing::TestParamInfo<test::DatasetSetup> setup(std::get<0>(info.param), info.index);
  return test::DatasetSetupName(setup) + "_" + std::get<1>(info.param);
}

class BDatasetTextCaseTest : public test::ShuffledRowsTest, public ::testing::WithParamInterface<TextCaseParam> {
 protected:
  std::vector<std::string> Schema() const override { return TextRowsSchema(); }
  test::KeyLinksBy KeyLinksSetup() const override { return std::get<0>(GetParam()).keyLinks; }
  std::string CharSet() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    connection->SetCharSet(CharSet() == "NONE" ? std::string() : CharSet());
    // The server's own answers come through an attachment of their own.
    plain = test::NewTestConnection(session, path);
    plainTransaction = new TIB_Transaction(session);
    plainTransaction->SysAddConnection(plain);
  }

  // UTF-8 text as the program holds it over the test's connection: in its
  // character set, and in the column's (UTF8) over NONE.
  std::string Text(const std::string& utf8) const {
    if (CharSet() != "WIN1252") return utf8;
    return EncodeCodePage(1252, *DecodeCodePage(kCpUtf8, utf8, true));
  }

  // The ids of the rows of Table whose NAME meets the condition (with ?
  // standing for the UTF-8 value as a literal), in the order of ID.
  std::vector<int> ServerIds(const std::string& table, const std::string& condition, const std::string& utf8) {
    std::string where = condition;
    where.replace(where.find('?'), 1, "_UTF8 '" + utf8 + "'");
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    cur->SetConnection(plain);
    cur->SetTransaction(plainTransaction);
    cur->SetSQLText("SELECT ID FROM " + table + " WHERE " + where + " ORDER BY ID");
    std::vector<int> ids;
    for (cur->First(); !cur->Eof(); cur->Next()) ids.push_back(cur->Fields().BySQLNo(0)->GetAsInteger());
    return ids;
  }

  TIB_BDataset* Dataset(const std::string& table, bool wholeRows) {
    return Keyed("SELECT ID, NAME FROM " + table + " ORDER BY ID", wholeRows);
  }

  void LocateAsTheServer(const std::vector<TextLocateCase>& cases, bool noCaseColumn, const char* condition,
                         const char* partialCondition);

  TIB_Connection* plain = nullptr;
  TIB_Transaction* plainTransaction = nullptr;
};

INSTANTIATE_TEST_SUITE_P(KeyLinks, BDatasetTextCaseTest,
                         ::testing::Combine(test::KeyLinkSetups(), ::testing::Values("UTF8", "WIN1252", "NONE")),
                         TextCaseName);

// Locates the cases, with the rows fetched up to the end first or only the
// first rows fetched, and compares the row found with the first the server
// finds by Condition. NoCaseColumn: NAME carries the NOCASE attribute.
void BDatasetTextCaseTest::LocateAsTheServer(const std::vector<TextLocateCase>& cases, bool noCaseColumn,
                                             const char* condition, const char* partialCondition) {
  BDatasetTextCaseTest& t = *this;
  for (const TextLocateCase& c : cases) {
    if (!c.singleByte && t.CharSet() == "WIN1252") continue;
    SCOPED_TRACE(std::string(c.value) + ((c.options & lopPartialKey) ? " (partial)" : ""));
    const std::vector<int> want =
        t.ServerIds(c.table, (c.options & lopPartialKey) ? partialCondition : condition, c.value);
    for (bool fetched : {true, false}) {
      SCOPED_TRACE(fetched ? "every row fetched" : "only the first rows fetched");
      TIB_BDataset* ds = t.Dataset(c.table, true);
      if (noCaseColumn) ds->ColumnAttributes().SetText("NAME=NOCASE");
      if (fetched) ds->Last();
      ds->First();
      ASSERT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), 1);
      if (!fetched) {
        ASSERT_LT(ds->BufferRowCount(), kRows);
      }
      const bool found = ds->Locate("NAME", Variant(t.Text(c.value)), c.options);
      if (want.empty()) {
        EXPECT_FALSE(found);
        continue;
      }
      ASSERT_TRUE(found);
      EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), want[0]);
      EXPECT_EQ(ds->RowNum(), want[0]);  // the ids follow each other from 1
      ds->Prior();
      EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), want[0] - 1);
    }
  }
}

TEST_P(BDatasetTextCaseTest, ACaseInsensitiveLocateFindsTheServersFirstMatch) {
  const TIB_LocateOptions ci = lopCaseInsensitive, partial = lopCaseInsensitive | lopPartialKey;
  const std::vector<TextLocateCase> cases = {
      {"P", "éclair", ci, true},  {"P", "ÉCLAIR", ci, true},  {"P", "écl", partial, true},
      {"P", "ölfass", ci, true},  {"P", "ÖLF", partial, true}, {"P", "œuvre", ci, true},
      {"P", "strasse", ci, true}, {"P", "straße", ci, true},  {"P", "STRAßE", ci, true},
      {"P", "çà", ci, true},      {"P", "row2999", ci, true}, {"P", "rOw29", partial, true},
      {"P", "écla", ci, true},    {"Q", "Á", partial, false}, {"Q", "ábc", ci, false},
  };
  LocateAsTheServer(cases, false, "UPPER(NAME) = UPPER(?)", "UPPER(NAME) STARTING WITH UPPER(?)");
}

TEST_P(BDatasetTextCaseTest, ALocateOnANoCaseColumnComparesWithoutCase) {
  const std::vector<TextLocateCase> cases = {
      {"P", "ÉCLAIR", 0, true},     {"P", "éclair", 0, true},       {"P", "straße", 0, true},
      {"P", "ŒUVRE", 0, true},      {"P", "row5", 0, true},         {"P", "ROW2999", 0, true},
      {"P", "éCL", lopPartialKey, true}, {"P", "stras", lopPartialKey, true}, {"P", "none", 0, true},
  };
  LocateAsTheServer(cases, true, "UPPER(NAME) = UPPER(?)", "UPPER(NAME) STARTING WITH UPPER(?)");
}

// The locate cursor of a NOCASE column writes UPPER() on both sides.
TEST_P(BDatasetTextCaseTest, TheLocateSQLOfANoCaseColumnUpperCasesBothSides) {
  TIB_BDataset* ds = Dataset("P", true);
  ds->ColumnAttributes().SetText("NAME=NOCASE");
  ds->First();
  ASSERT_TRUE(ds->Locate("NAME", Variant(Text("ŒUVRE")), 0));
  ASSERT_NE(ds->LocateCursor(), nullptr);
  const std::string sql = ds->LocateCursor()->PreparedSQLList().Text();
  EXPECT_NE(sql.find("UPPER( P.NAME ) = UPPER( ?"), std::string::npos) << sql;
}

struct TextFilterCase {
  const char* value;  // UTF-8
  const char* op;     // "=" or "STARTING WITH"
};

// A case-insensitive filter, written into the SQL or evaluated in memory,
// shows the rows whose UPPER() the server finds equal.
TEST_P(BDatasetTextCaseTest, ACaseInsensitiveFilterShowsTheServersRows) {
  const std::vector<TextFilterCase> cases = {
      {"éclair", "="}, {"ÉCLAIR", "="}, {"çà", "="}, {"ölfass", "="}, {"œuvre", "="},
      {"straße", "="}, {"écl", "STARTING WITH"}, {"row2999", "="},
  };
  for (const TextFilterCase& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<int> want = ServerIds("P", std::string("UPPER(NAME) ") + c.op + " UPPER(?)", c.value);
    ASSERT_FALSE(want.empty());
    for (bool inSQL : {true, false}) {
      SCOPED_TRACE(inSQL ? "in the SQL" : "in memory");
      TIB_BDataset* ds = Dataset("P", true);
      ds->SetFilterOptions(foCaseInsensitive);
      const std::string filter = "NAME " + std::string(c.op) + " '" + Text(c.value) + "'";
      if (inSQL)
        ds->SetFilterInSQLText(filter);
      else
        ds->SetFilterInMemText(filter);
      ds->SetFiltered(true);
      std::vector<int> shown;
      for (ds->First(); !ds->Eof(); ds->Next()) shown.push_back(ds->Fields().ByName("ID")->GetAsInteger());
      EXPECT_EQ(shown, want);
    }
  }
}

}  // namespace
}  // namespace lumbro
