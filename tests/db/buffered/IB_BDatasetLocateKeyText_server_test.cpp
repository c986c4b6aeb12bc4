// Locating a row by a text key against the real Firebird server, over
// UTF8, WIN1252 and NONE: keys stored with trailing blanks (VARCHAR) or
// padded (CHAR), or under a collation that ignores case, are found by their
// text with or without the blanks, as the server's "=" finds them, with
// every row fetched, after an edit, a refresh and a bookmark move. Each expectation is the server's own answer to a
// plain query on an attachment of its own. A key that no row has is
// answered by the buffer alone where the server compares the text byte for
// byte, and by one statement prepared once where its collation ignores
// case or accents.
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

// The keys stored (UTF-8; the column's set holds each).
const std::vector<std::pair<int, const char*>> kKeys = {
    {1, "k1  "}, {2, "é2 "}, {3, "ß3"}, {4, "€4   "}, {5, "k5"}, {6, " k6 "},
};

// A key-link set-up and the character set of the connection and the columns.
using KeyTextParam = std::tuple<test::DatasetSetup, const char*>;

std::string KeyTextName(const ::testing::TestParamInfo<KeyTextParam>& info) {
  const ::testing::TestParamInfo<test::DatasetSetup> setup(std::get<0>(info.param), info.index);
  return test::DatasetSetupName(setup) + "_" + std::get<1>(info.param);
}

class BDatasetLocateKeyTextTest : public test::ShuffledRowsTest, public ::testing::WithParamInterface<KeyTextParam> {
 protected:
  std::string CharSet() const { return std::get<1>(GetParam()); }

  // VT: a VARCHAR key; CT: a CHAR key, padded to its length by the server;
  // over UTF8 and WIN1252 also IT: a key whose collation ignores case and
  // accents.
  std::vector<std::string> KeyTables() const {
    return CharSet() == "NONE" ? std::vector<std::string>{"VT", "CT"} : std::vector<std::string>{"VT", "CT", "IT"};
  }
  std::vector<std::string> Schema() const override {
    // ST and LT: many rows, keyed on one VARCHAR and on two.
    std::vector<std::string> sql = {
        "CREATE TABLE ST (K VARCHAR(10) CHARACTER SET " + CharSet() + " NOT NULL PRIMARY KEY, ID INTEGER)",
        "CREATE TABLE LT (A VARCHAR(10) CHARACTER SET " + CharSet() + " NOT NULL, B VARCHAR(10) CHARACTER SET " +
            CharSet() + " NOT NULL, ID INTEGER, PRIMARY KEY (A, B))"};
    for (const std::string& table : KeyTables()) {
      const std::string type = table == "CT" ? "CHAR(8)" : "VARCHAR(10)";
      const std::string collation = CharSet() == "UTF8" ? "UNICODE_CI_AI" : "WIN_PTBR";
      sql.push_back("CREATE TABLE " + table + " (K " + type + " CHARACTER SET " + CharSet() +
                    " NOT NULL PRIMARY KEY" + (table == "IT" ? " COLLATE " + collation : "") +
                    ", ID INTEGER, V VARCHAR(10))");
    }
    return sql;
  }

  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    connection->SetCharSet(CharSet() == "NONE" ? std::string() : CharSet());
    // The server's own answers come through an attachment of their own.
    plain = test::NewTestConnection(session, path);
    plain->SetCharSet(CharSet() == "NONE" ? std::string() : CharSet());
    plainTransaction = new TIB_Transaction(session);
    plainTransaction->SysAddConnection(plain);
    // The keys' bytes in the column's set, as they are.
    for (const std::string& table : KeyTables())
      for (const auto& [id, key] : kKeys)
        ASSERT_EQ(scratch->Execute("INSERT INTO " + table + " (K, ID, V) VALUES ('" + Text(key) + "', " +
                                   std::to_string(id) + ", 'v')"),
                  "");
  }

  // UTF-8 text as the program holds it over the test's connection.
  std::string Text(const std::string& utf8) const {
    if (CharSet() != "WIN1252") return utf8;
    return EncodeCodePage(1252, *DecodeCodePage(kCpUtf8, utf8, true));
  }

  // The ids of the rows of Table whose key the server finds equal to Key.
  std::vector<int> ServerIds(const std::string& table, const std::string& key) {
    return ServerIdsWhere(table + " WHERE K = '" + Text(key) + "'");
  }
  std::vector<int> ServerIdsWhere(const std::string& where) {
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    cur->SetConnection(plain);
    cur->SetTransaction(plainTransaction);
    cur->SetSQLText("SELECT ID FROM " + where + " ORDER BY ID");
    std::vector<int> ids;
    for (cur->First(); !cur->Eof(); cur->Next()) ids.push_back(cur->Fields().BySQLNo(0)->GetAsInteger());
    return ids;
  }
  int64_t ServerCount(const std::string& where) {
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    cur->SetConnection(plain);
    cur->SetTransaction(plainTransaction);
    cur->SetSQLText("SELECT COUNT(*) FROM " + where);
    cur->First();
    const int64_t n = cur->Fields().BySQLNo(0)->GetAsInt64();
    plainTransaction->Commit();
    return n;
  }

  // A live dataset over Table keyed on K, every row fetched.
  TIB_BDataset* Dataset(const std::string& table) {
    TIB_BDataset* ds = NewDataset("SELECT K, ID, V FROM " + table + " ORDER BY K", "", std::get<0>(GetParam()).wholeRows);
    test::ApplyKeyLinks(ds, std::get<0>(GetParam()).keyLinks, "K");
    ds->SetRequestLive(true);
    ds->Last();
    ds->First();
    EXPECT_EQ(ds->BufferRowCount(), static_cast<int>(kKeys.size()));
    return ds;
  }

  // Locates each key of kKeys by its text without the blanks, as stored
  // and with more blanks, and checks the row found against the server's.
  void LocateEveryForm(TIB_BDataset* ds, const std::string& table) {
    for (const auto& [id, key] : kKeys) {
      std::string bare = key;
      bare.erase(bare.find_last_not_of(' ') + 1);
      // "K1": the same key to a collation that ignores case.
      const std::string upper = bare[0] == 'k' ? "K" + bare.substr(1) : bare;
      for (const std::string& sought :
           {bare, std::string(key), bare + "   ", bare + "x", std::string(" ") + bare, upper + " "}) {
        SCOPED_TRACE("'" + sought + "'");
        const std::vector<int> want = ServerIds(table, sought);
        ds->First();
        const bool found = ds->Locate("K", Variant(Text(sought)), 0);
        if (want.empty()) {
          EXPECT_FALSE(found);
          continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(ds->FieldByName("ID")->GetAsInteger(), want[0]);
      }
    }
  }

  TIB_Connection* plain = nullptr;
  TIB_Transaction* plainTransaction = nullptr;
};

INSTANTIATE_TEST_SUITE_P(KeyLinks, BDatasetLocateKeyTextTest,
                         ::testing::Combine(test::KeyLinkAndFetchSetups(), ::testing::Values("UTF8", "WIN1252", "NONE")),
                         KeyTextName);

TEST_P(BDatasetLocateKeyTextTest, AKeyIsFoundAsTheServerFindsIt) {
  for (const std::string& table : KeyTables()) {
    SCOPED_TRACE(table);
    LocateEveryForm(Dataset(table), table);
  }
}

// Keys that no buffered key matches byte for byte, with every row fetched:
// under a collation that compares bytes the buffer answers and no
// statement is asked; under one that ignores case and accents the server
// is asked, each time, by the one locate statement, prepared once. Each
// answer is the server's own.
TEST_P(BDatasetLocateKeyTextTest, AKeyNotInTheBufferIsAskedOfTheServerOnlyWhereItsCollationCanFindIt) {
  for (const std::string& table : KeyTables()) {
    SCOPED_TRACE(table);
    const bool insensitive = table == "IT";
    TIB_BDataset* ds = Dataset(table);
    int prepares = 0;
    bool counting = false;
    for (const char* sought : {"k9", "K1x", "k 1", "k9", "K5", "k5 ", "\xC3\xA9" "2x", "E2", "SS3", "\xE2\x82\xAC" "4", "k", "k9"}) {
      SCOPED_TRACE(sought);
      const std::vector<int> want = ServerIds(table, sought);
      ds->First();
      const bool found = ds->Locate("K", Variant(Text(sought)), 0);
      ASSERT_EQ(found, !want.empty());
      if (found) {
        EXPECT_EQ(ds->FieldByName("ID")->GetAsInteger(), want[0]);
      }
      // From the first statement on, every prepare is counted.
      if (TIB_LocateCursor* loc = ds->LocateCursor(); loc && !counting) {
        loc->AfterPrepare = [&](TIB_Statement&) { ++prepares; };
        counting = true;
      }
    }
    EXPECT_EQ(ds->LocateCursor() != nullptr, insensitive);
    EXPECT_EQ(prepares, 0);
  }
}

// Among more rows than a lookup walks near its current row first, and
// from rows at the start, in the middle and at the end: keys of one VARCHAR
// and of two, stored with and without trailing blanks, are found by their
// text with fewer or more blanks, and a key no row has is not.
TEST_P(BDatasetLocateKeyTextTest, AKeyAmongManyRowsIsFoundAsTheServerFindsIt) {
  constexpr int kRows = 600;
  // Row i: K 'r<i>' ('é<i>' every fifth row) with i % 3 blanks; A
  // 'a<i / 10>' with a blank every fourth row, B 'b<i % 10>' with two every third.
  const std::string e = Text("\xC3\xA9");
  ASSERT_EQ(scratch->Execute(
                "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(kRows) +
                ") DO BEGIN "
                "INSERT INTO ST (K, ID) VALUES (IIF(MOD(:i, 5) = 0, CAST('" + e +
                "' AS VARCHAR(2)), CAST('r' AS VARCHAR(2))) || :i || RPAD('', MOD(:i, 3)), :i); "
                "INSERT INTO LT (A, B, ID) VALUES ('a' || (:i / 10) || RPAD('', IIF(MOD(:i, 4) = 0, 1, 0)), "
                "'b' || MOD(:i, 10) || RPAD('', IIF(MOD(:i, 3) = 0, 2, 0)), :i); "
                "i = i + 1; END END"),
            "");
  const auto keyOf = [&](int i) { return std::string(i % 5 == 0 ? "\xC3\xA9" : "r") + std::to_string(i); };
  for (const char* table : {"ST", "LT"}) {
    SCOPED_TRACE(table);
    const bool two = std::string(table) == "LT";
    TIB_BDataset* ds = NewDataset(std::string("SELECT ") + (two ? "A, B" : "K") + ", ID FROM " + table + " ORDER BY ID",
                                  "", std::get<0>(GetParam()).wholeRows);
    test::ApplyKeyLinks(ds, std::get<0>(GetParam()).keyLinks, two ? "A\nB" : "K");
    ds->SetRequestLive(true);
    ds->Last();
    ASSERT_EQ(ds->BufferRowCount(), kRows);
    for (int row : {1, 300, kRows}) {
      for (int i : {1, 2, 3, 15, 299, 300, 301, 598, 599, kRows, kRows + 1, kRows * 10 + 1}) {
        for (const char* blanks : {"", " ", "   "}) {
          std::string where;
          Variant sought;
          if (two) {
            const std::string a = "a" + std::to_string(i / 10) + blanks, b = "b" + std::to_string(i % 10) + blanks;
            where = "LT WHERE A = '" + a + "' AND B = '" + b + "'";
            sought = Variant::FromArray({Variant(Text(a)), Variant(Text(b))});
          } else {
            where = "ST WHERE K = '" + Text(keyOf(i) + blanks) + "'";
            sought = Variant(Text(keyOf(i) + blanks));
          }
          SCOPED_TRACE(where + " from row " + std::to_string(row));
          const std::vector<int> want = ServerIdsWhere(where);
          ds->SetRowNum(row);
          const bool found = ds->Locate(two ? "A;B" : "K", sought, 0);
          ASSERT_EQ(found, !want.empty());
          if (found) {
            EXPECT_EQ(ds->FieldByName("ID")->GetAsInteger(), want[0]);
          }
        }
      }
    }
  }
}

// After an edit of the row, a refresh and a bookmark move the key is found
// still, and the edit left the stored key as it was.
TEST_P(BDatasetLocateKeyTextTest, AKeyIsFoundAfterAnEditARefreshAndABookmarkMove) {
  for (const char* table : {"VT", "CT"}) {
    SCOPED_TRACE(table);
    TIB_BDataset* ds = Dataset(table);
    ASSERT_TRUE(ds->Locate("K", Variant(Text("k1")), 0));
    ds->Edit();
    ds->FieldByName("V")->SetAsString("edited");
    ds->Post();
    const std::string mark = ds->Bookmark();
    ds->Refresh();
    ds->Last();
    ds->SetBookmark(mark);
    EXPECT_EQ(ds->FieldByName("ID")->GetAsInteger(), 1);
    LocateEveryForm(ds, table);
    transaction->Commit();
    EXPECT_EQ(ServerCount(std::string(table) + " WHERE ID = 1 AND V = 'edited' AND K = 'k1'"), 1);
    if (std::string(table) == "VT") {
      EXPECT_EQ(ServerCount("VT WHERE ID = 1 AND OCTET_LENGTH(K) = 4"), 1);
    }
  }
}

}  // namespace
}  // namespace lumbro
