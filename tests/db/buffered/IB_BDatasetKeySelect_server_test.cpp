// The buffered dataset's reads and writes by key against the real Firebird server, with the key links
// defined by the dataset itself (the default) and set by hand: the key SELECT and the binding cursors'
// SQL (reading a row again, a row deleted elsewhere, an open at a bookmark in the middle of a refined
// ordering, locates that ask the server); positioned writes through the fields cursor, each checked
// from a second attachment, the cursor that selects FOR UPDATE for them, and the write that cannot
// reach its row; the DML-cache notices between two datasets of one transaction; key names made
// unambiguous over a join; FIRST/SKIP and ROWS kept out of the row select; and a key SELECT given by
// the user.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "rtl/rtlText.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

constexpr int kCustomers = 30;

// How a dataset comes by its key links.
enum class Keys { Automatic, ByHand };

std::string KeysName(const ::testing::TestParamInfo<Keys>& Info) {
  return Info.param == Keys::Automatic ? "AutomaticKeyLinks" : "KeyLinksByHand";
}

// Each test on a database of its own with CUSTOMERS (30 rows, UTF8 names) and ITEMS joined to TAGS.
class KeySelectFixture : public test::ShuffledRowsTest {
 protected:
  std::vector<std::string> Schema() const override {
    return {
        "CREATE TABLE CUSTOMERS (CUST_ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) CHARACTER SET UTF8, "
        "GRP INTEGER)",
        "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))",
        "CREATE TABLE TAGS (ID INTEGER NOT NULL PRIMARY KEY, ITEM_ID INTEGER, TAG VARCHAR(20))",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 30) DO BEGIN "
        "INSERT INTO CUSTOMERS VALUES (:I, 'name' || :I, MOD(:I, 4)); "
        "INSERT INTO ITEMS VALUES (:I, 'item' || :I); "
        // Tag ids run the other way, so that a row read by the wrong ID shows.
        "INSERT INTO TAGS VALUES (100 - :I, :I, 'tag' || :I); I = I + 1; END END",
    };
  }

  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    // Changes that other attachments commit show when a row is read again.
    if (transaction) transaction->SetIsolation(tiCommitted);
  }

  // A live dataset of the test over sql; hand-set key links take HandKeys.
  TIB_BDataset* Dataset(const std::string& sql, Keys keys, const std::string& HandKeys = "CUST_ID",
                        bool wholeRows = true) {
    TIB_BDataset* ds = NewDataset(sql, keys == Keys::ByHand ? HandKeys : std::string(), wholeRows);
    ds->SetName("DS" + std::to_string(datasets.size()));
    ds->SetRequestLive(true);
    return ds;
  }
  TIB_BDataset* Customers(Keys keys) { return Dataset("SELECT CUST_ID, NAME, GRP FROM CUSTOMERS ORDER BY CUST_ID", keys); }

  // A value that a second attachment reads, after the dataset's transaction committed what it wrote.
  int64_t Count(const std::string& where) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM CUSTOMERS WHERE " + where, rows, value), "");
    return value;
  }

  static int Id(TIB_BDataset* ds) { return ds->Fields().ByName("CUST_ID")->AsInteger(); }
  static void GoTo(TIB_BDataset* ds, int id) {
    ds->First();
    while (!ds->Eof() && Id(ds) != id) ds->Next();
    ASSERT_FALSE(ds->Eof()) << id;
  }
  static std::string Name(TIB_BDataset* ds) { return ds->Fields().ByName("NAME")->AsString(); }

};

class BDatasetKeySelectTest : public KeySelectFixture, public ::testing::WithParamInterface<Keys> {};

INSTANTIATE_TEST_SUITE_P(BothKeyLinks, BDatasetKeySelectTest, ::testing::Values(Keys::Automatic, Keys::ByHand),
                         KeysName);

// ---- The key SELECT ---------------------------------------------------------------------------------------

// Known as soon as the key links are, and the fields cursor selects one row per key.
TEST_P(BDatasetKeySelectTest, TheKeySelectAndTheRowLinksComeWithThePrepare) {
  TIB_BDataset* ds = Customers(GetParam());
  ds->Prepare();
  ASSERT_TRUE(ds->HasKeyLinks());
  EXPECT_NE(AnsiUpperCase(ds->KeySQLSelect()).find("CUST_ID"), std::string::npos) << ds->KeySQLSelect();
  EXPECT_EQ(ds->KeySQLSelect().rfind("SELECT ", 0), 0u) << ds->KeySQLSelect();
  EXPECT_EQ(ds->FieldsCursor()->MasterLinks().Count(), 1);
  EXPECT_EQ(ds->BufferCursor()->MasterLinks().Count(), 1);
  ds->Open();
  EXPECT_FALSE(ds->KeySQLSelect().empty());
  EXPECT_EQ(Id(ds), 1);
}

// A row that a second attachment changed is read again once invalidated; one that it deleted leaves
// the buffer when it is next shown.
TEST_P(BDatasetKeySelectTest, RowsChangedOrDeletedElsewhereAreReadAgainByKey) {
  TIB_BDataset* ds = Customers(GetParam());
  ds->Open();
  ds->SetRowNum(kCustomers);
  ASSERT_EQ(ds->BufferRowCount(), kCustomers);
  ASSERT_EQ(scratch->Execute("UPDATE CUSTOMERS SET NAME = 'changed' WHERE CUST_ID = 7"), "");
  ASSERT_EQ(scratch->Execute("DELETE FROM CUSTOMERS WHERE CUST_ID = 8"), "");
  ds->InvalidateRowNum(7);
  ds->InvalidateRowNum(8);
  ds->SetRowNum(7);
  EXPECT_EQ(Id(ds), 7);
  EXPECT_EQ(Name(ds), "changed");
  ds->SetRowNum(8);
  EXPECT_EQ(Id(ds), 9);  // row 8 is gone, row 9 moved up
  EXPECT_EQ(ds->BufferRowCount(), kCustomers - 1);
}

// A dataset that reads from a position of its ordering opens at the row of a bookmark.
TEST_P(BDatasetKeySelectTest, OpenAtABookmarkOfARefinedDatasetLandsOnItsRow) {
  TIB_BDataset* ds = Dataset("SELECT CUST_ID, NAME, GRP FROM CUSTOMERS", GetParam());
  ds->OrderingItems().SetText("O=CUST_ID;CUST_ID DESC");
  ds->OrderingLinks().SetText("CUST_ID=1;POS");
  ds->SetOrderingItemNo(1);
  ds->Open();
  ASSERT_TRUE(ds->HorizontalRefinement());
  ds->SetRowNum(20);
  ASSERT_EQ(Id(ds), 20);
  const std::string mark = ds->Bookmark();
  ds->Close();
  ds->Open(mark, std::string(), IB_NoRowNum);
  EXPECT_EQ(ds->RefineZone(), rzMid);
  EXPECT_EQ(Id(ds), 20);
  ds->Prior();
  EXPECT_EQ(Id(ds), 19);
}

// A row that is not buffered yet is found by the locate cursor, not by reading every row before it.
TEST_P(BDatasetKeySelectTest, ALocateAsksTheServer) {
  TIB_BDataset* ds = Customers(GetParam());
  ds->Open();
  ASSERT_LT(ds->BufferRowCount(), kCustomers);
  EXPECT_TRUE(ds->Locate("NAME", Variant("name25"), 0));
  EXPECT_EQ(Id(ds), 25);
  EXPECT_NE(ds->LocateCursor(), nullptr);
  EXPECT_LT(ds->BufferRowCount(), kCustomers);
}

// ---- Positioned writes -------------------------------------------------------------------------------------

// Edits and deletes WHERE CURRENT OF the fields cursor, in both positioned modes, with cached updates
// applied, keys only and unidirectional, reach the server; so does a positioned delete beside searched
// edits, whose fields cursor is updatable for the delete alone.
TEST_P(BDatasetKeySelectTest, PositionedWritesReachTheServer) {
  struct Case {
    TIB_UpdateMode edit, del;
    bool cached = false, keysOnly = false, unidirectional = false;
  } cases[] = {{umAllCursorPos, umAllCursorPos},
               {umModCursorPos, umModCursorPos},
               {umAllCursorPos, umAllCursorPos, true},
               {umAllCursorPos, umAllCursorPos, false, true},
               {umAllWhereKey, umAllCursorPos},
               {umModWhereKey, umModCursorPos, true},
               {umAllWhereKey, umAllCursorPos, false, true},
               {umAllWhereKey, umAllCursorPos, false, false, true},
               {umAllWhereKey, umAllCursorPos, false, true, true}};
  int id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.edit) + "/" + std::to_string(c.del) + (c.cached ? " cached" : "") +
                 (c.keysOnly ? " keys only" : "") + (c.unidirectional ? " unidirectional" : ""));
    TIB_BDataset* ds = Dataset("SELECT CUST_ID, NAME, GRP FROM CUSTOMERS ORDER BY CUST_ID", GetParam(), "CUST_ID",
                               !c.keysOnly);
    ds->SetUnidirectional(c.unidirectional);
    ds->SetUpdateModeEdit(c.edit);
    ds->SetUpdateModeDelete(c.del);
    ASSERT_FALSE(ds->SearchedDeletes());
    ds->SetCachedUpdates(c.cached);
    ds->Open();
    // Forward only, as a unidirectional dataset moves.
    const auto forwardTo = [ds](int want) {
      while (!ds->Eof() && Id(ds) != want) ds->Next();
      ASSERT_FALSE(ds->Eof()) << want;
    };
    forwardTo(id);
    ds->Edit();
    ds->Fields().ByName("NAME")->SetAsString("edited");
    ds->Post();
    EXPECT_EQ(ds->State(), dssBrowse);
    forwardTo(id + 1);
    ds->Delete();
    EXPECT_EQ(ds->State(), dssBrowse);
    if (c.cached) ds->ApplyUpdates();
    transaction->Commit();
    if (c.cached) ds->CommitUpdates();
    EXPECT_EQ(Count("CUST_ID = " + std::to_string(id) + " AND NAME = 'edited'"), 1);
    EXPECT_EQ(Count("CUST_ID = " + std::to_string(id + 1)), 0);
    id += 3;
  }
  EXPECT_EQ(Count("CUST_ID > 0"), kCustomers - static_cast<int>(std::size(cases)));
}

// Which cursor selects FOR UPDATE: the fields cursor, on which the positioned writes run, as soon as
// edits or deletes are positioned; never the main cursor of a keys-only dataset, which only lists keys,
// also when the user's SQL asks FOR UPDATE or the dataset is unidirectional.
TEST_P(BDatasetKeySelectTest, TheFieldsCursorSelectsForUpdateForPositionedWrites) {
  const std::string plain = "SELECT CUST_ID, NAME, GRP FROM CUSTOMERS ORDER BY CUST_ID";
  struct Case {
    TIB_UpdateMode edit, del;
    bool live, keysOnly, unidirectional;
    std::string sql, fieldsForUpdate;
  } cases[] = {
      {umAllCursorPos, umAllCursorPos, true, false, false, plain, "FOR UPDATE"},
      {umAllWhereKey, umAllCursorPos, true, false, false, plain, "FOR UPDATE"},
      {umModWhereKey, umModCursorPos, true, true, false, plain, "FOR UPDATE"},
      {umAllCursorPos, umAllWhereKey, true, true, false, plain, "FOR UPDATE"},
      {umAllWhereKey, umAllWhereKey, true, true, false, plain, ""},
      {umAllCursorPos, umAllCursorPos, false, true, false, plain, ""},
      {umAllCursorPos, umAllCursorPos, true, true, true, plain, "FOR UPDATE"},
      {umAllWhereKey, umAllCursorPos, true, true, true, plain, "FOR UPDATE"},
      {umAllCursorPos, umAllCursorPos, true, true, false, plain + " FOR UPDATE", "FOR UPDATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql + " " + std::to_string(c.edit) + "/" + std::to_string(c.del) + (c.live ? " live" : "") +
                 (c.keysOnly ? " keys only" : "") + (c.unidirectional ? " unidirectional" : ""));
    TIB_BDataset* ds = Dataset(c.sql, GetParam(), "CUST_ID", !c.keysOnly);
    ds->SetUnidirectional(c.unidirectional);
    ds->SetRequestLive(c.live);
    ds->SetUpdateModeEdit(c.edit);
    ds->SetUpdateModeDelete(c.del);
    ds->Open();
    ASSERT_EQ(ds->CursorIsKeyFields(), c.keysOnly);
    const std::string main = AnsiUpperCase(ds->PreparedSQLList().Text());
    if (c.keysOnly) {
      EXPECT_EQ(main.find("FOR UPDATE"), std::string::npos) << main;
    }
    // Prepared for the first row read by key or the first positioned write.
    if (!ds->FieldsCursor()->Prepared()) ds->FieldsCursor()->Prepare();
    EXPECT_EQ(AnsiUpperCase(ds->GetPreparedSQLForUpdateText()), c.fieldsForUpdate);
  }
}

// A positioned write whose row is gone from the server raises, and the row stays as the failed post
// leaves it: nothing was written.
TEST_P(BDatasetKeySelectTest, APositionedWriteThatCannotReachItsRowRaises) {
  TIB_BDataset* ds = Customers(GetParam());
  ds->SetSearchedEdits(false);
  ds->SetSearchedDeletes(false);
  ds->Open();
  ds->SetRowNum(kCustomers);
  ASSERT_EQ(scratch->Execute("DELETE FROM CUSTOMERS WHERE CUST_ID IN (5, 6)"), "");

  ds->SetRowNum(5);
  ASSERT_EQ(Id(ds), 5);
  ds->Edit();
  ds->Fields().ByName("NAME")->SetAsString("lost");
  EXPECT_EQ(test::RaisedBy([&] { ds->Post(); }), "Record key was lost\r\nFailed to open cursor");
  EXPECT_EQ(ds->State(), dssEdit);
  EXPECT_EQ(Name(ds), "lost");
  ds->Cancel();

  ds->SetRowNum(6);
  ASSERT_EQ(Id(ds), 6);
  const int before = ds->BufferRowCount();
  EXPECT_EQ(test::RaisedBy([&] { ds->Delete(); }), "Record key was lost\r\nFailed to open cursor");
  EXPECT_EQ(ds->BufferRowCount(), before);
  transaction->Commit();
  EXPECT_EQ(Count("NAME = 'lost'"), 0);
  EXPECT_EQ(Count("CUST_ID > 0"), kCustomers - 2);
}

// ---- DML-cache notices between two datasets of one transaction -------------------------------------------

class BDatasetNoticesTest : public KeySelectFixture, public ::testing::WithParamInterface<std::tuple<Keys, Keys>> {};

INSTANTIATE_TEST_SUITE_P(BothKeyLinks, BDatasetNoticesTest,
                         ::testing::Combine(::testing::Values(Keys::Automatic, Keys::ByHand),
                                            ::testing::Values(Keys::Automatic, Keys::ByHand)),
                         [](const ::testing::TestParamInfo<std::tuple<Keys, Keys>>& Info) {
                           return KeysName({std::get<0>(Info.param), 0}) + "To" +
                                  KeysName({std::get<1>(Info.param), 0});
                         });

// What one dataset writes, the other (announcing and receiving every kind) shows: an edit is read
// again, an insert joins, a delete leaves.
TEST_P(BDatasetNoticesTest, ChangesOfOneDatasetReachTheOther) {
  const unsigned all = dcfAnnounceEdit | dcfAnnounceInsert | dcfAnnounceDelete | dcfReceiveEdit |
                       dcfReceiveInsert | dcfReceiveDelete;
  TIB_BDataset* writer = Customers(std::get<0>(GetParam()));
  TIB_BDataset* reader = Customers(std::get<1>(GetParam()));
  for (TIB_BDataset* ds : {writer, reader}) {
    ds->SetDMLCacheFlags(all);
    ds->Open();
    ds->SetRowNum(kCustomers);
  }
  reader->SetRowNum(3);

  writer->SetRowNum(3);
  writer->Edit();
  writer->Fields().ByName("NAME")->SetAsString("written");
  writer->Post();
  EXPECT_EQ(Id(reader), 3);
  EXPECT_EQ(Name(reader), "written");

  writer->SetRowNum(4);
  writer->Delete();
  EXPECT_EQ(reader->BufferRowCount(), kCustomers - 1);
  reader->SetRowNum(4);
  EXPECT_EQ(Id(reader), 5);

  writer->Insert();
  writer->Fields().ByName("CUST_ID")->SetAsInteger(100);
  writer->Fields().ByName("NAME")->SetAsString("new");
  writer->Post();
  reader->Last();
  EXPECT_EQ(Id(reader), 100);
  EXPECT_EQ(reader->BufferRowCount(), kCustomers);
  transaction->Commit();
  EXPECT_EQ(Count("CUST_ID = 3 AND NAME = 'written'"), 1);
  EXPECT_EQ(Count("CUST_ID = 4"), 0);
  EXPECT_EQ(Count("CUST_ID = 100"), 1);
}

// A delete of a row that the other dataset has not fetched yet: the other reads on to the row and
// removes it, so that it never shows there, whether its cursor reads whole rows or keys only.
TEST_P(BDatasetNoticesTest, ADeleteReachesARowTheOtherHasNotFetchedYet) {
  const unsigned all = dcfAnnounceEdit | dcfAnnounceInsert | dcfAnnounceDelete | dcfReceiveEdit |
                       dcfReceiveInsert | dcfReceiveDelete;
  for (bool wholeRows : {true, false}) {
    SCOPED_TRACE(wholeRows ? "whole rows" : "keys only");
    TIB_BDataset* writer = Customers(std::get<0>(GetParam()));
    TIB_BDataset* reader = Dataset("SELECT CUST_ID, NAME, GRP FROM CUSTOMERS ORDER BY CUST_ID",
                                   std::get<1>(GetParam()), "CUST_ID", wholeRows);
    for (TIB_BDataset* ds : {writer, reader}) ds->SetDMLCacheFlags(all);
    reader->Open();
    ASSERT_EQ(Id(reader), 1);
    ASSERT_LT(reader->BufferRowCount(), 4);
    writer->Open();
    GoTo(writer, 4);
    writer->Delete();
    EXPECT_EQ(Id(reader), 1);
    std::vector<int> shown;
    for (reader->First(); !reader->Eof(); reader->Next()) shown.push_back(Id(reader));
    std::vector<int> want;
    for (int id = 1; id <= kCustomers; ++id)
      if (id != 4) want.push_back(id);
    EXPECT_EQ(shown, want);
    transaction->Rollback();
  }
}

// ---- Key references and the row select ---------------------------------------------------------------------

using BDatasetRowSelectTest = KeySelectFixture;

// Over a join whose relations both have an ID, a key link "ID" is named in the row select by the
// reference that the select list gives it; each row is read again by its key.
TEST_F(BDatasetRowSelectTest, KeyNamesOverAJoinBecomeUnambiguous) {
  struct Case {
    const char* sql;
    const char* keyRelation;
    const char* keyLinks;  // "": defined by the dataset
    const char* keySelect;
    bool wholeRows;
  } cases[] = {
      {"SELECT I.ID, I.NAME, T.TAG FROM ITEMS I JOIN TAGS T ON T.ITEM_ID = I.ID ORDER BY I.ID", "", "ID",
       "SELECT I.ID", true},
      {"SELECT I.ID, I.NAME, T.TAG FROM ITEMS I JOIN TAGS T ON T.ITEM_ID = I.ID ORDER BY I.ID", "", "ID",
       "SELECT I.ID", false},
      {"SELECT ITEMS.ID, ITEMS.NAME, TAGS.TAG FROM ITEMS JOIN TAGS ON TAGS.ITEM_ID = ITEMS.ID ORDER BY 1", "",
       "ID", "SELECT ITEMS.ID", true},
      {"SELECT I.ID, I.NAME, T.TAG FROM ITEMS I JOIN TAGS T ON T.ITEM_ID = I.ID ORDER BY I.ID", "ITEMS", "ID",
       "SELECT I.ID", true},
      {"SELECT I.ID, I.NAME, T.TAG FROM ITEMS I JOIN TAGS T ON T.ITEM_ID = I.ID ORDER BY I.ID", "ITEMS", "",
       "SELECT I.ID", true},
      {"select i.id, i.name, t.tag from items i join tags t on t.item_id = i.id order by i.id", "", "ID",
       "SELECT i.id", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " / " + c.keyRelation + " / " + c.keyLinks + " / " +
                 (c.wholeRows ? "whole rows" : "keys only"));
    TIB_BDataset* ds = Dataset(c.sql, *c.keyLinks ? Keys::ByHand : Keys::Automatic, c.keyLinks, c.wholeRows);
    ds->SetKeyRelation(c.keyRelation);
    ds->Open();
    EXPECT_EQ(ds->KeySQLSelect(), c.keySelect);
    ds->SetRowNum(kCustomers);
    ASSERT_EQ(ds->BufferRowCount(), kCustomers);
    ASSERT_EQ(scratch->Execute("UPDATE ITEMS SET NAME = 'changed' WHERE ID = 12"), "");
    ds->InvalidateRowNum(12);
    ds->SetRowNum(12);
    EXPECT_EQ(ds->Fields().ByName("ID")->AsInteger(), 12);
    EXPECT_EQ(ds->Fields().ByName("NAME")->AsString(), "changed");
    EXPECT_EQ(ds->Fields().ByName("TAG")->AsString(), "tag12");
    ASSERT_EQ(scratch->Execute("UPDATE ITEMS SET NAME = 'item12' WHERE ID = 12"), "");
  }
}

// A key link named without a relation is named by the alias of the select's one relation; the link
// itself stays as it was given.
TEST_F(BDatasetRowSelectTest, AKeyNameTakesTheAliasOfTheKeyRelation) {
  TIB_BDataset* ds = Dataset("SELECT c.cust_id, c.name, c.grp FROM customers c ORDER BY c.cust_id", Keys::ByHand);
  ds->Open();
  EXPECT_EQ(ds->KeySQLSelect(), "SELECT C.CUST_ID");
  EXPECT_EQ(Trim(ds->KeyLinks().Text()), "CUST_ID");
  ASSERT_EQ(scratch->Execute("UPDATE CUSTOMERS SET NAME = 'changed' WHERE CUST_ID = 2"), "");
  ds->InvalidateRowNum(2);
  ds->SetRowNum(2);
  EXPECT_EQ(Id(ds), 2);
  EXPECT_EQ(Name(ds), "changed");
}

// FIRST/SKIP and ROWS choose the dataset's rows; the row select reads one row by its key, so it has
// neither, and a row of the window is read again. A locate finds the window's first match, not the
// server's.
TEST_F(BDatasetRowSelectTest, FirstSkipAndRowsStayOutOfTheRowSelect) {
  struct Case {
    const char* sql;
    int firstId;
    int rows;
    int firstOfGroup1;  // the window's first row of GRP 1; rows before the window have GRP 1 too
  } cases[] = {
      {"SELECT FIRST 5 SKIP 3 CUST_ID, NAME, GRP FROM CUSTOMERS ORDER BY CUST_ID", 4, 5, 5},
      {"SELECT CUST_ID, NAME, GRP FROM CUSTOMERS ORDER BY CUST_ID ROWS 11 TO 14", 11, 4, 13},
  };
  for (Keys keys : {Keys::Automatic, Keys::ByHand}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + (keys == Keys::Automatic ? " automatic" : " by hand"));
      TIB_BDataset* ds = Dataset(c.sql, keys);
      ds->Open();
      EXPECT_TRUE(ds->Locate("GRP", Variant(int32_t{1}), 0));
      EXPECT_EQ(Id(ds), c.firstOfGroup1);
      ds->SetRowNum(c.rows + 1);
      ASSERT_EQ(ds->BufferRowCount(), c.rows);
      const std::string rowSQL = AnsiUpperCase(ds->FieldsCursor()->UserSQL().Text());
      EXPECT_EQ(rowSQL.find("FIRST"), std::string::npos) << rowSQL;
      EXPECT_EQ(rowSQL.find("SKIP"), std::string::npos) << rowSQL;
      EXPECT_EQ(rowSQL.find("ROWS"), std::string::npos) << rowSQL;
      const int id = c.firstId + 2;
      ASSERT_EQ(scratch->Execute("UPDATE CUSTOMERS SET NAME = 'again' WHERE CUST_ID = " + std::to_string(id)), "");
      ds->InvalidateRowNum(3);
      ds->SetRowNum(3);
      EXPECT_EQ(Id(ds), id);
      EXPECT_EQ(Name(ds), "again");
      EXPECT_EQ(ds->BufferRowCount(), c.rows);
      ASSERT_EQ(scratch->Execute("UPDATE CUSTOMERS SET NAME = 'name" + std::to_string(id) +
                                 "' WHERE CUST_ID = " + std::to_string(id)),
                "");
    }
  }
}

// A key SELECT that the user gives reads the rows by key in place of the one made from the dataset's
// SQL; its parameters are the key columns in order (BIND_0, BIND_1, ...).
TEST_F(BDatasetRowSelectTest, AKeySelectOfTheUsersReadsTheRows) {
  for (Keys keys : {Keys::Automatic, Keys::ByHand}) {
    SCOPED_TRACE(keys == Keys::Automatic ? "automatic" : "by hand");
    TIB_BDataset* ds = Customers(keys);
    ds->SQLCustomKeySelect().SetText(
        "SELECT CUST_ID, UPPER(NAME) AS NAME, GRP FROM CUSTOMERS WHERE CUST_ID = :BIND_0");
    ds->Open();
    EXPECT_EQ(ds->FieldsCursor()->UserSQL().Text(), ds->SQLCustomKeySelect().Text());
    EXPECT_EQ(ds->FieldsCursor()->MasterLinks().Count(), 0);
    EXPECT_EQ(ds->FieldsCursor()->MasterParamLinks().Count(), 1);
    ds->SetRowNum(kCustomers);
    ds->InvalidateRowNum(9);
    ds->SetRowNum(9);
    EXPECT_EQ(Id(ds), 9);
    EXPECT_EQ(Name(ds), "NAME9");  // read through the user's select
    ds->SetRowNum(10);
    EXPECT_EQ(Name(ds), "name10");  // fetched with the dataset's rows
  }
}

}  // namespace
}  // namespace lumbro
