// A live buffered dataset over a table without a primary or unique key,
// against the real Firebird server: the rows are keyed by their DB_KEY,
// which the dataset selects itself when it defines its key links, so that
// edits and deletes reach exactly their row, scrollable and unidirectional,
// in searched and positioned modes, fetching whole rows or keys only; each
// write is checked from a second attachment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_LocateCursor.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

constexpr int kRows = 40;

class BDatasetUnkeyedEditingTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  // NK: ID 1..kRows named "n" ID, and two rows alike in every column.
  std::vector<std::string> Schema() const override {
    return {"CREATE TABLE NK (ID INTEGER, NAME VARCHAR(20))",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                ") DO BEGIN INSERT INTO NK VALUES (:I, 'n' || :I); I = I + 1; END END",
            "INSERT INTO NK VALUES (1000, 'twin')", "INSERT INTO NK VALUES (1000, 'twin')",
            // Text beyond ASCII, for connections in each kind of character set.
            "CREATE TABLE NKT (ID INTEGER, NAME VARCHAR(20) CHARACTER SET UTF8)",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 10) DO BEGIN "
            "INSERT INTO NKT VALUES (:I, _UTF8 '\xC3\x9F\xC3\xA9' || :I); I = I + 1; END END"};
  }

  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    if (transaction) transaction->SetIsolation(tiCommitted);
  }

  // A live dataset whose key links the set-up gives: by hand the DB_KEY.
  TIB_BDataset* Live(const std::string& sql, const std::string& table = "NK") {
    TIB_BDataset* ds = NewDataset(sql, "", GetParam().wholeRows);
    ApplyKeyLinks(ds, GetParam().keyLinks, table + ".RDB$DB_KEY");
    ds->SetRequestLive(true);
    return ds;
  }

  // What a second attachment counts.
  int64_t Count(const std::string& where, const std::string& table = "NK") {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM " + table + " WHERE " + where, rows, value), "");
    return value;
  }

  static int Id(TIB_BDataset* ds) { return ds->Fields().ByName("ID")->AsInteger(); }
  // Forward only, as a unidirectional dataset moves.
  static void ForwardTo(TIB_BDataset* ds, int id) {
    while (!ds->Eof() && Id(ds) != id) ds->Next();
    ASSERT_FALSE(ds->Eof()) << id;
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetUnkeyedEditingTest);

// The key links become the DB_KEY, and the DB_KEY is among the columns the
// dataset's cursor fetches.
TEST_P(BDatasetUnkeyedEditingTest, TheDBKeyIsSelectedAndTheDatasetCanEdit) {
  TIB_BDataset* ds = Live("SELECT ID, NAME FROM NK ORDER BY ID");
  ds->Open();
  EXPECT_EQ(AnsiUpperCase(Trim(ds->KeyLinks().Text())), "NK.RDB$DB_KEY");
  EXPECT_NE(AnsiUpperCase(ds->PreparedSQLList().Text()).find("RDB$DB_KEY"), std::string::npos)
      << ds->PreparedSQLList().Text();
  EXPECT_EQ(ds->CursorIsKeyFields(), !GetParam().wholeRows);
  ASSERT_EQ(ds->KeyFields().ColumnCount(), 1);
  EXPECT_TRUE(ds->KeyFields().GetColumns(0)->IsNotNull());
  EXPECT_FALSE(ds->ReadOnly());
  EXPECT_TRUE(ds->CanEdit());
  EXPECT_TRUE(ds->CanDelete());
  // The user's columns come first, as the select names them.
  EXPECT_EQ(ds->Fields().GetColumns(0)->FieldName(), "ID");
  EXPECT_EQ(ds->Fields().GetColumns(1)->FieldName(), "NAME");
  // A row the locate cursor finds on the server is the one written.
  ASSERT_TRUE(ds->Locate("NAME", Variant("n30"), lopCheckOnServer));
  ASSERT_NE(ds->LocateCursor(), nullptr);
  EXPECT_EQ(Id(ds), 30);
  ds->Edit();
  ds->Fields().ByName("NAME")->SetAsString("located");
  ds->Post();
  // A row inserted here reaches the server, and the others stay as they
  // were. Its DB_KEY was never read: an edit of it reaches the server or
  // raises, never looks written when it was not.
  ds->Insert();
  ds->Fields().ByName("ID")->SetAsInteger(500);
  ds->Fields().ByName("NAME")->SetAsString("new");
  ds->Post();
  ds->Edit();
  ds->Fields().ByName("NAME")->SetAsString("newer");
  bool raised = false;
  try {
    ds->Post();
  } catch (const EIB_Error&) {
    raised = true;
    ds->Cancel();
  }
  transaction->Commit();
  EXPECT_EQ(Count("ID = 500 AND NAME = '" + std::string(raised ? "new" : "newer") + "'"), 1);
  EXPECT_EQ(Count("ID = 30 AND NAME = 'located'"), 1);
  EXPECT_EQ(Count("NAME = 'located'"), 1);
  EXPECT_EQ(Count("ID > 0"), kRows + 3);
}

// Edits and deletes in each mode, scrollable and unidirectional, reach
// their row and no other; of two rows alike, only the one edited changes.
TEST_P(BDatasetUnkeyedEditingTest, EditsAndDeletesReachTheirRowByDBKey) {
  struct Case {
    const char* name;
    TIB_UpdateMode edit, del;
    bool unidirectional;
    bool cached;
  };
  const std::vector<Case> cases = {
      {"searched", umAllWhereKey, umAllWhereKey, false, false},
      {"searched, modified columns", umModWhereKey, umModWhereKey, false, false},
      {"positioned", umAllCursorPos, umAllCursorPos, false, false},
      {"positioned, modified columns", umModCursorPos, umModCursorPos, false, false},
      {"searched, unidirectional", umAllWhereKey, umAllWhereKey, true, false},
      {"positioned, unidirectional", umAllCursorPos, umAllCursorPos, true, false},
      {"searched edit, positioned delete", umAllWhereKey, umAllCursorPos, false, false},
      {"searched, cached updates", umAllWhereKey, umAllWhereKey, false, true},
  };
  int id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIB_BDataset* ds = Live("SELECT ID, NAME FROM NK ORDER BY ID");
    ds->SetUnidirectional(c.unidirectional);
    ds->SetUpdateModeEdit(c.edit);
    ds->SetUpdateModeDelete(c.del);
    ds->SetCachedUpdates(c.cached);
    ds->Open();
    ForwardTo(ds, id);
    ASSERT_TRUE(ds->CanEdit());
    ds->Edit();
    ASSERT_EQ(ds->State(), dssEdit);
    ds->Fields().ByName("NAME")->SetAsString("edited" + std::to_string(id));
    ds->Post();
    EXPECT_EQ(ds->State(), dssBrowse);
    ForwardTo(ds, id + 1);
    ds->Delete();
    EXPECT_EQ(ds->State(), dssBrowse);
    EXPECT_EQ(Id(ds), id + 2);
    if (c.cached) ds->ApplyUpdates();
    transaction->Commit();
    if (c.cached) ds->CommitUpdates();
    EXPECT_EQ(Count("ID = " + std::to_string(id) + " AND NAME = 'edited" + std::to_string(id) + "'"), 1);
    EXPECT_EQ(Count("NAME STARTING 'edited'"), 1);
    EXPECT_EQ(Count("ID = " + std::to_string(id + 1)), 0);
    ASSERT_EQ(scratch->Execute("UPDATE NK SET NAME = 'n' || ID WHERE ID < 1000"), "");
    id += 3;
  }
  EXPECT_EQ(Count("ID < 1000"), kRows - static_cast<int64_t>(cases.size()));

  // Two rows alike: the edit reaches one of them, the delete the other.
  TIB_BDataset* ds = Live("SELECT ID, NAME FROM NK ORDER BY ID");
  ds->Open();
  ForwardTo(ds, 1000);
  ds->Edit();
  ds->Fields().ByName("NAME")->SetAsString("one");
  ds->Post();
  ds->Next();
  ASSERT_EQ(Id(ds), 1000);
  ASSERT_EQ(ds->Fields().ByName("NAME")->AsString(), "twin");
  ds->Delete();
  transaction->Commit();
  EXPECT_EQ(Count("ID = 1000"), 1);
  EXPECT_EQ(Count("ID = 1000 AND NAME = 'one'"), 1);
}

// Rows keyed by their DB_KEY over connections in UTF8, a single-byte set
// and NONE: the key travels as the server's bytes, and text beyond ASCII
// (in the connection's bytes; NONE passes the column's own) reaches the row
// it was written to.
TEST_P(BDatasetUnkeyedEditingTest, KeysAndTextSurviveEveryConnectionCharacterSet) {
  const std::string utf8 = "caf\xC3\xA9 \xC3\x9F \xE2\x82\xAC";  // café ß €
  struct Case {
    const char* charSet;
    std::string written;  // the text above in the connection's bytes
    std::string stored;   // the row's first name ("ßé" and its ID) in them
  };
  const std::vector<Case> cases = {{"UTF8", utf8, "\xC3\x9F\xC3\xA9"},
                                   {"WIN1252", "caf\xE9 \xDF \x80", "\xDF\xE9"},
                                   {"NONE", utf8, "\xC3\x9F\xC3\xA9"}};
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charSet);
    connection->Disconnect();
    connection->SetCharSet(c.charSet);
    TIB_BDataset* ds = Live("SELECT ID, NAME FROM NKT ORDER BY ID", "NKT");
    ds->Open();
    ForwardTo(ds, id);
    EXPECT_EQ(ds->Fields().ByName("NAME")->AsString(), c.stored + std::to_string(id));
    ds->Edit();
    ds->Fields().ByName("NAME")->SetAsString(c.written);
    ds->Post();
    ForwardTo(ds, id + 1);
    ds->Delete();
    transaction->Commit();
    EXPECT_EQ(Count("ID = " + std::to_string(id) + " AND NAME = _UTF8 '" + utf8 + "'", "NKT"), 1);
    EXPECT_EQ(Count("NAME = _UTF8 '" + utf8 + "'", "NKT"), (id + 2) / 3);
    EXPECT_EQ(Count("ID = " + std::to_string(id + 1), "NKT"), 0);
    id += 3;
  }
  EXPECT_EQ(Count("ID > 0", "NKT"), 10 - 3);
}

}  // namespace
}  // namespace lumbro
