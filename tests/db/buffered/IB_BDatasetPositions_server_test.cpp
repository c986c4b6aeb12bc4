// Row positions of the buffered dataset against the real Firebird server:
// rows that another connection deleted or changed leave the buffer or are
// read again, buffered rows removed and re-validated, bookmark text from
// outside, and the end of the rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

constexpr int kRows = 60;

// Opens the key refresh that posting runs to the test.
class KeyDataset : public TIB_BDataset {
 public:
  using TIB_BDataset::TIB_BDataset;
  using TIB_BDataset::SysUpdateKeyData;

 protected:
  ~KeyDataset() override = default;
};

// Each case with key links defined by the dataset and set by hand.
class BDatasetPositionsTest : public ::testing::TestWithParam<test::DatasetSetup> {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("bdpos");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))"), "");
    ASSERT_EQ(scratch->Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                               ") DO BEGIN INSERT INTO T (ID, NAME) VALUES (:I * 10, 'row' || :I); I = I + 1; END END"),
              "");
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, fb.dir + "/" + file);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    // Read committed: the changes of the second connection are seen.
    transaction->SetIsolation(tiCommitted);
  }

  void TearDown() override {
    ds.reset();
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  TIB_BDataset* Open(bool wholeRows) {
    ds.reset(new KeyDataset(nullptr));
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText("SELECT ID, NAME FROM T ORDER BY ID");
    test::ApplyKeyLinks(ds.get(), GetParam().keyLinks, "ID");
    ds->SetFetchWholeRows(wholeRows);
    ds->Open();
    return ds.get();
  }

  static int Id(TIB_Row& row) { return row.ByName("ID")->GetAsInteger(); }
  static std::string Name(TIB_Row& row) { return row.ByName("NAME")->AsString(); }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds;
};

LUMBRO_KEY_LINK_SETUPS(BDatasetPositionsTest);

TEST_P(BDatasetPositionsTest, ARowDeletedElsewhereLeavesTheBufferWhenScrolledTo) {
  for (bool whole : {true, false}) {
    Open(whole);
    ds->SetRowNum(kRows);  // every row buffered
    ASSERT_EQ(ds->BufferRowCount(), kRows);
    ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID IN (70, 80)"), "");
    ds->SetRowNum(5);
    ds->InvalidateRows();
    EXPECT_NE(ds->DatasetFlags() & dsfWasInvalidated, 0u);
    ds->SetRowNum(7);
    EXPECT_EQ(ds->RowNum(), 7);
    EXPECT_EQ(Id(ds->Fields()), 90) << whole;  // rows 7 and 8 are gone, row 9 moved up
    EXPECT_EQ(ds->BufferRowCount(), kRows - 2);
    ds->Prior();
    EXPECT_EQ(Id(ds->Fields()), 60);
    for (int id : {70, 80})
      ASSERT_EQ(scratch->Execute("INSERT INTO T (ID, NAME) VALUES (" + std::to_string(id) + ", 'row" +
                                 std::to_string(id / 10) + "')"),
                "");
  }
}

TEST_P(BDatasetPositionsTest, SetRowNumBeyondTheLastRowStopsAtEof) {
  Open(true);
  ds->SetRowNum(kRows * 10);
  EXPECT_TRUE(ds->BufferHasEof());
  EXPECT_EQ(ds->RowNum(), ds->EofRowNum());
  EXPECT_EQ(ds->EofRowNum(), kRows + 1);
  EXPECT_TRUE(ds->Eof());
  ds->Prior();
  EXPECT_EQ(Id(ds->Fields()), kRows * 10);
}

TEST_P(BDatasetPositionsTest, AnEmptyBookmarkLeavesEveryRow) {
  Open(true);
  ds->SetRowNum(5);
  ds->SetBufferRowNum(7);
  ds->SetBufferBookmark("");
  EXPECT_EQ(ds->BufferRowNum(), ds->BofRowNum());
  EXPECT_EQ(ds->BufferFields().RowState(), rsNone);
  EXPECT_EQ(ds->RowNum(), 5);
  ds->SetBookmark("");
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->Bookmark(), "");
}

TEST_P(BDatasetPositionsTest, DeleteBufferBookmarkOfTheCurrentRowMovesToTheNext) {
  Open(true);
  ds->SetRowNum(3);
  const std::string mark = ds->Bookmark();
  ds->SetBufferRowNum(3);
  EXPECT_TRUE(ds->DeleteBufferBookmark(mark));
  EXPECT_EQ(ds->RowNum(), 3);
  EXPECT_EQ(Id(ds->Fields()), 40);
  EXPECT_EQ(ds->BufferRowNum(), 3);
  EXPECT_EQ(Id(ds->BufferFields()), 40);
  EXPECT_EQ(ds->Bookmark() == mark, false);
  // The row is not buffered any more; Bof, rows out of reach and unknown
  // keys are refused.
  EXPECT_FALSE(ds->DeleteBufferBookmark(mark));
  EXPECT_FALSE(ds->DeleteBufferRowNum(ds->BofRowNum()));
  EXPECT_FALSE(ds->DeleteBufferRowNum(kRows * 10));
  // Another row: the current one stays.
  EXPECT_TRUE(ds->DeleteBufferRowNum(10));
  EXPECT_EQ(ds->RowNum(), 3);
  EXPECT_EQ(Id(ds->Fields()), 40);
  EXPECT_EQ(ds->BufferRowCount(), kRows - 2);
  ds->SetRowNum(10);
  EXPECT_EQ(Id(ds->Fields()), 120);
  // The last row: the current row steps back onto the new last row.
  ds->Last();
  EXPECT_TRUE(ds->DeleteBufferRowNum(ds->RowNum()));
  EXPECT_EQ(Id(ds->Fields()), (kRows - 1) * 10);
  EXPECT_FALSE(ds->Eof());
}

TEST_P(BDatasetPositionsTest, InvalidateBookmarkReadsARowChangedElsewhereAgain) {
  for (bool whole : {true, false}) {
    Open(whole);
    ds->SetRowNum(9);
    const std::string far = ds->Bookmark();
    ds->SetRowNum(6);
    const std::string buffered = ds->Bookmark();
    ds->SetBufferRowNum(6);
    ds->SetRowNum(4);
    const std::string current = ds->Bookmark();
    ASSERT_EQ(Name(ds->Fields()), "row4");
    ASSERT_EQ(Name(ds->BufferFields()), "row6");
    ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'new' || ID WHERE ID IN (40, 60, 90)"), "");
    // Without invalidation the buffered rows still show what was read.
    ds->SetRowNum(9);
    EXPECT_EQ(Name(ds->Fields()), "row9");
    ds->SetRowNum(4);
    const int64_t reads = ds->FieldsCursor()->QuickFetchGen() + ds->BufferCursor()->QuickFetchGen();
    ds->InvalidateBookmark(current);
    EXPECT_EQ(Name(ds->Fields()), "new40") << whole;
    ds->InvalidateBookmark(buffered);
    EXPECT_EQ(Name(ds->BufferFields()), "new60");
    ds->InvalidateBookmark(far);  // read when it is next shown
    EXPECT_EQ(ds->FieldsCursor()->QuickFetchGen() + ds->BufferCursor()->QuickFetchGen(), reads + 2);
    ds->SetRowNum(9);
    EXPECT_EQ(Name(ds->Fields()), "new90");
    EXPECT_NE(ds->DatasetFlags() & dsfWasInvalidated, 0u);
    ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'row' || (ID / 10)"), "");
  }
}

TEST_P(BDatasetPositionsTest, InvalidBookmarkTextGivesTheMessage) {
  Open(true);
  ds->SetRowNum(2);
  const std::string mark = ds->Bookmark();
  for (const std::string& bad : {std::string("XYZ"), mark + "00", mark.substr(2), std::string("ZZ") + mark.substr(2)}) {
    try {
      ds->InvalidateBookmark(bad);
      ADD_FAILURE() << bad;
    } catch (const EIB_DatasetError& e) {
      EXPECT_STREQ(e.what(), "Invalid Bookmark String in InvalidateBookmark()") << bad;
    }
  }
  // A well-formed key that no row holds is no error.
  EXPECT_NO_THROW(ds->InvalidateBookmark(std::string(mark.size(), '7')));
  EXPECT_EQ(Id(ds->Fields()), 20);
}

TEST_P(BDatasetPositionsTest, ValidateRowsReadsTheFlaggedRowsOfTheRange) {
  Open(true);
  ds->SetRowNum(20);
  ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'new' || ID WHERE ID BETWEEN 100 AND 140"), "");
  for (int r = 10; r <= 14; ++r) ds->InvalidateRowNum(r);
  ds->SetBufferRowNum(2);
  const int64_t reads = ds->BufferCursor()->QuickFetchGen();
  EXPECT_FALSE(ds->ValidateRows(13, 11));  // either order
  EXPECT_EQ(ds->BufferCursor()->QuickFetchGen(), reads + 3);
  EXPECT_EQ(ds->BufferRowNum(), 2);
  EXPECT_EQ(Name(ds->BufferFields()), "row2");
  for (int r = 10; r <= 14; ++r) {
    ds->SetBufferRowNum(r);
    EXPECT_EQ(Name(ds->BufferFields()), "new" + std::to_string(r * 10)) << r;  // 10 and 14 read now
  }
  EXPECT_EQ(ds->BufferCursor()->QuickFetchGen(), reads + 5);
  // Nothing flagged: no read; the range of every buffered row answers true.
  EXPECT_TRUE(ds->ValidateRows(ds->BofRowNum() + 1, ds->EofRowNum() - 1));
  EXPECT_EQ(ds->BufferCursor()->QuickFetchGen(), reads + 5);
}

TEST_P(BDatasetPositionsTest, AnEditedKeyKeepsTheOldKeyUntilTheKeysAgree) {
  for (bool whole : {true, false}) {
    auto* kd = static_cast<KeyDataset*>(Open(whole));
    kd->SetRowNum(4);
    TIB_Node* node = kd->NodeList().CurRef().Node;
    const std::string mark = kd->Bookmark();
    kd->Fields().ByName("ID")->SetAsInteger(4000);
    kd->SysUpdateKeyData(true);
    ASSERT_NE(node->OldKeyData, nullptr) << whole;
    EXPECT_NE(kd->Bookmark(), mark);
    EXPECT_EQ(kd->KeyFields().ByName("ID")->GetAsInteger(), 4000);
    // The row is still read by the key it has on the server.
    node->RowFlags.Include(rfNeedServerSync);
    EXPECT_TRUE(kd->BufferCursor()->QuickFetch(node, false, false));
    EXPECT_EQ(Name(kd->BufferFields()), "row4");
    // A second edit keeps the first key as the old one.
    kd->Fields().ByName("ID")->SetAsInteger(4001);
    kd->SysUpdateKeyData(true);
    kd->Fields().ByName("ID")->SetAsInteger(40);
    kd->SysUpdateKeyData(true);
    EXPECT_EQ(node->OldKeyData, nullptr);
    EXPECT_EQ(kd->Bookmark(), mark);
  }
}

TEST_P(BDatasetPositionsTest, FieldsCursorOpenOnTheCurrentRow) {
  Open(true);
  ds->SetRowNum(5);
  TIB_BindingCursor* cursor = ds->SysGetFieldsCursor();
  EXPECT_TRUE(cursor->CursorIsOpen());
  EXPECT_EQ(Id(ds->Fields()), 50);
  ds->SetRowNum(6);  // a scroll closes it
  EXPECT_FALSE(cursor->CursorIsOpen());
  ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID = 60"), "");
  try {
    ds->SysGetFieldsCursor();
    ADD_FAILURE() << "a cursor on a deleted row";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "Record key was lost\r\nFailed to open cursor");
  }
}

TEST_P(BDatasetPositionsTest, ARecordCountHandlerAsksNoServer) {
  Open(true);
  ds->Close();
  transaction->Commit();
  ASSERT_FALSE(transaction->Started());
  int64_t seen = -1;
  ds->OnGetRecordCount = [&](TIB_Dataset&, int64_t& count) {
    seen = count;
    count = 1234;
  };
  EXPECT_EQ(ds->RecordCount(), 1234);
  EXPECT_EQ(seen, 0);  // the buffered rows
  EXPECT_FALSE(transaction->Started());
}

TEST_P(BDatasetPositionsTest, CachedDeletesLeaveTheCount) {
  Open(true);
  ds->SetRowNum(2);
  ds->NodeList().PostUpdate(ds->NodeList().CurRef().Node, rfDeleted);
  ASSERT_FALSE(ds->BufferHasEof());
  EXPECT_EQ(ds->RecordCount(), kRows - 1);  // the server's count
  ds->FetchAll();
  ASSERT_TRUE(ds->BufferHasEof());
  EXPECT_EQ(ds->BufferRowCount(), kRows - 1);
  EXPECT_EQ(ds->RecordCount(), kRows - 1);  // the buffer's count
  ds->OnGetRecordCount = [](TIB_Dataset&, int64_t& count) { count += 100; };
  EXPECT_EQ(ds->RecordCount(), kRows - 1 + 100);
}

TEST_P(BDatasetPositionsTest, RowClausesWithParameterValuesLimitTheCount) {
  struct Case {
    const char* sql;
    std::vector<std::pair<const char*, int>> params;
    int64_t want;
  } cases[] = {
      {"SELECT FIRST :N SKIP :S ID, NAME FROM T ORDER BY ID", {{"N", 5}, {"S", 57}}, 3},
      {"SELECT FIRST :N ID, NAME FROM T ORDER BY ID", {{"N", 4}}, 4},
      {"SELECT ID, NAME FROM T ORDER BY ID ROWS :A TO :B", {{"A", 11}, {"B", 20}}, 10},
      {"SELECT ID, NAME FROM T ORDER BY ID ROWS 55 TO 70", {}, 6},
      {"SELECT FIRST (2 + 3) ID, NAME FROM T ORDER BY ID", {}, 5},  // counted by fetching
  };
  for (const Case& c : cases) {
    ds.reset(new KeyDataset(nullptr));
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText(c.sql);
    test::ApplyKeyLinks(ds.get(), GetParam().keyLinks, "ID");
    ds->Prepare();
    for (const auto& [name, value] : c.params) ds->ParamByName(name)->SetAsInteger(value);
    ds->Open();
    ASSERT_FALSE(ds->BufferHasEof()) << c.sql;
    EXPECT_EQ(ds->RecordCount(), c.want) << c.sql;
    ds->FetchAll();
    EXPECT_EQ(ds->BufferRowCount(), c.want) << c.sql;
  }
}

TEST_P(BDatasetPositionsTest, AnInMemoryFilterIsCountedInTheBuffer) {
  ds.reset(new KeyDataset(nullptr));
  ds->SetConnection(connection);
  ds->SetTransaction(transaction);
  ds->SetSQLText("SELECT ID, NAME FROM T ORDER BY ID");
  test::ApplyKeyLinks(ds.get(), GetParam().keyLinks, "ID");
  ds->OnFilterRecord = [](TIB_BDataset&, TIB_Row& row, bool& accept) {
    accept = row.ByName("ID")->GetAsInteger() % 20 == 0;
  };
  ds->SetFiltered(true);
  ds->Open();
  ASSERT_FALSE(ds->BufferHasEof());
  EXPECT_EQ(ds->RecordCount(), kRows / 2);
  EXPECT_TRUE(ds->BufferHasEof());
}

// A refresh reads the keys again and stands on the row it stood on: by its key when the action keeps
// the data position or a bookmark is given, by its row number otherwise; the first row for raOpen.
// A row with a smaller key inserted elsewhere meanwhile moves the rows down by one.
TEST_P(BDatasetPositionsTest, RefreshStaysOnTheRowItStoodOn) {
  struct Case {
    TIB_RefreshAction Action;
    bool KeepBookmark;  // RefreshKeysKeepBookmark, else Refresh
    int ExpectedId;
  };
  const Case cases[] = {{raOpen, false, 5},         {raKeepRowNum, false, 60},
                        {raKeepDataPos, false, 70}, {raKeepDataPosOrRowNum, false, 70},
                        {raKeepRowNum, true, 70},   {raKeepDataPos, true, 70},
                        {raKeepDataPosOrRowNum, true, 70}};
  for (const Case& c : cases) {
    for (bool whole : {true, false}) {
      Open(whole);
      ds->SetRefreshAction(c.Action);
      ds->SetRowNum(7);
      ASSERT_EQ(Id(ds->Fields()), 70);
      ASSERT_EQ(scratch->Execute("INSERT INTO T (ID, NAME) VALUES (5, 'first')"), "");
      if (c.KeepBookmark)
        ds->RefreshKeysKeepBookmark();
      else
        ds->Refresh();
      EXPECT_EQ(Id(ds->Fields()), c.ExpectedId) << c.Action << c.KeepBookmark << whole;
      EXPECT_EQ(ds->Fields().RowNode(), ds->NodeList().CurRef().Node);
      ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID = 5"), "");
    }
  }
}

// The row it stood on is gone: the row number is kept; a dataset at its end stays at its end.
TEST_P(BDatasetPositionsTest, RefreshWithoutItsRowKeepsTheRowNumberOrTheEnd) {
  Open(true);
  ds->SetRefreshAction(raKeepDataPosOrRowNum);
  ds->SetRowNum(7);
  ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID = 70"), "");
  ds->Refresh();
  EXPECT_EQ(ds->RowNum(), 7);
  EXPECT_EQ(Id(ds->Fields()), 80);
  ds->Last();
  ds->Next();
  ASSERT_TRUE(ds->Eof());
  ds->Refresh();
  EXPECT_TRUE(ds->Eof());
  ds->Prior();
  EXPECT_EQ(Id(ds->Fields()), kRows * 10);
}

}  // namespace
}  // namespace lumbro
