// What a buffered dataset answers itself, against the real Firebird server and both with key links
// it defined itself and with key links set by hand: the update status of the current row's cached
// change, whether a row may be edited or inserted, a unidirectional buffer, the statement type of its
// fields cursor; and, on their own, the cancel of a long open and the singleton fetch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_ISCError.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/testCancel.h"

namespace lumbro {
namespace {

// Runs the singleton fetch; with swallow set a fetched row is accepted but
// never reaches the buffer.
class SingletonDataset : public TIB_BDataset {
 public:
  using TIB_BDataset::TIB_BDataset;
  bool FetchSingle() { return SysFetchSingle(); }
  bool swallow = false;

 protected:
  ~SingletonDataset() override = default;
  bool SysAfterFetchCursorRow() override { return swallow ? true : TIB_BDataset::SysAfterFetchCursorRow(); }
};

// Each test on a database of its own with table T: five rows, ID the primary key.
class BDatasetAnswersTest : public test::ShuffledRowsTest {
 protected:
  std::vector<std::string> Schema() const override {
    std::vector<std::string> sql{"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL)"};
    for (int i = 1; i <= 5; ++i)
      sql.push_back("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    return sql;
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }
};

// ---- With key links of both origins ----------------------------------------------------------------

// Key links the dataset defines itself (nothing set) or set by hand.
class KeyLinkOrigins : public BDatasetAnswersTest, public ::testing::WithParamInterface<bool> {
 protected:
  TIB_BDataset* Live(const std::string& sql = "SELECT ID, NAME FROM T ORDER BY ID") {
    TIB_BDataset* d = NewDataset(sql, GetParam() ? "ID" : "", true);
    d->SetRequestLive(true);
    return d;
  }
  void GoTo(TIB_BDataset* d, int id) {
    d->First();
    while (!d->Eof() && d->FieldByName("ID")->AsInteger() != id) d->Next();
    ASSERT_FALSE(d->Eof()) << id;
  }
};

TEST_P(KeyLinkOrigins, UpdateStatusIsTheCurrentRowsCachedChange) {
  TIB_BDataset* d = Live();
  d->SetCachedUpdates(true);
  // Deleted rows stay in view, so that the current row can be one.
  d->NodeList().SetFilterDel(false);
  EXPECT_EQ(d->UpdateStatus(), ustUnmodified);
  d->Open();
  ASSERT_TRUE(d->KeyLinksExist());
  GoTo(d, 2);
  d->FieldByName("NAME")->SetAsString("two");
  d->Post();
  ASSERT_TRUE(d->RowFlags().Contains(rfEdited));
  ASSERT_TRUE(d->UpdatesPending());
  EXPECT_EQ(d->UpdateStatus(), ustModified);

  GoTo(d, 3);
  EXPECT_EQ(d->UpdateStatus(), ustUnmodified);
  d->Delete();
  GoTo(d, 3);
  EXPECT_EQ(d->UpdateStatus(), ustDeleted);

  d->Insert();
  d->FieldByName("ID")->SetAsInteger(10);
  d->FieldByName("NAME")->SetAsString("ten");
  d->Post();
  EXPECT_EQ(d->UpdateStatus(), ustInserted);

  // Applied and committed, the rows hold no change any more.
  d->ApplyUpdates();
  transaction->Commit();
  d->CommitUpdates();
  EXPECT_FALSE(d->UpdatesPending());
  if (d->Active()) {
    d->First();
    for (; !d->Eof(); d->Next()) EXPECT_EQ(d->UpdateStatus(), ustUnmodified) << d->FieldByName("ID")->AsInteger();
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T WHERE ID = 2 AND NAME = 'two'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T WHERE ID IN (3, 10)"), 1);
}

TEST_P(KeyLinkOrigins, ADeletedRowOrNoRowCannotBeEdited) {
  TIB_BDataset* d = Live();
  d->SetCachedUpdates(true);
  d->NodeList().SetFilterDel(false);
  EXPECT_FALSE(d->CanEdit());
  d->Open();
  GoTo(d, 4);
  EXPECT_TRUE(d->CanEdit());
  d->Delete();
  GoTo(d, 4);
  ASSERT_TRUE(d->RowFlags().Contains(rfDeleted));
  EXPECT_FALSE(d->CanEdit());
  // A write into the deleted row starts no edit.
  d->Edit();
  EXPECT_EQ(d->State(), dssBrowse);
  d->Last();
  d->Next();
  ASSERT_TRUE(d->Eof());
  EXPECT_FALSE(d->CanEdit());
}

TEST_P(KeyLinkOrigins, InsertAsksTheBufferedDataset) {
  TIB_BDataset* d = Live();
  d->Open();
  EXPECT_TRUE(d->CanInsert());
  d->Insert();
  EXPECT_EQ(d->State(), dssInsert);
  d->Cancel();
}

TEST_P(KeyLinkOrigins, AUnidirectionalBufferWalksForwardOnce) {
  TIB_BDataset* d = Live();
  d->Prepare();
  ASSERT_FALSE(d->Unidirectional());
  d->SetUnidirectional(true);
  EXPECT_FALSE(d->Prepared());
  EXPECT_TRUE(d->Unidirectional());
  d->Open();
  std::vector<int> ids;
  for (d->First(); !d->Eof(); d->Next()) ids.push_back(d->FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
  // Only the row it stood on is kept.
  EXPECT_LE(d->BufferRowCount(), 1);
  // The same value again leaves the dataset as it is.
  d->SetUnidirectional(true);
  EXPECT_TRUE(d->Active());
  d->SetUnidirectional(false);
  EXPECT_FALSE(d->Prepared());
  EXPECT_FALSE(d->Unidirectional());
}

TEST_P(KeyLinkOrigins, StatementTypeIsTheFieldsCursorsOncePrepared) {
  TIB_BDataset* d = Live();
  // Positioned edits: the fields cursor selects FOR UPDATE.
  d->SetUpdateModeEdit(umAllCursorPos);
  d->Prepare();
  const TIB_StatementType own = d->TIB_Dataset::StatementType();
  EXPECT_EQ(own, stSelect);
  if (!d->FieldsCursor()->Prepared()) {
    EXPECT_EQ(d->StatementType(), own);
  }
  d->Open();
  GoTo(d, 2);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("two");
  d->Post();
  ASSERT_TRUE(d->FieldsCursor()->Prepared());
  EXPECT_EQ(d->FieldsCursor()->StatementType(), stSelectForUpdate);
  EXPECT_EQ(d->StatementType(), stSelectForUpdate);
}

INSTANTIATE_TEST_SUITE_P(Origins, KeyLinkOrigins, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "KeyLinksByHand" : "KeyLinksDefinedByTheDataset");
                         });

TEST_F(BDatasetAnswersTest, InsertNeedsTheKeyAmongTheSelectedColumns) {
  // Grouped rows have no key of their own: they are numbered.
  TIB_BDataset* d = NewDataset("SELECT NAME FROM T GROUP BY NAME", "", true);
  d->SetRequestLive(true);
  d->Open();
  ASSERT_TRUE(d->TIB_Dataset::CanInsert());
  EXPECT_FALSE(d->CanInsert());
  d->Insert();
  EXPECT_EQ(d->State(), dssBrowse);
  // An insert of the user's own needs no key.
  d->InsertSQL().SetText("INSERT INTO T (ID, NAME) VALUES ((SELECT MAX(ID) + 1 FROM T), :NAME)");
  EXPECT_TRUE(d->CanInsert());
  d->Insert();
  EXPECT_EQ(d->State(), dssInsert);
  d->Cancel();
}

// ---- Cancel and singleton fetch ---------------------------------------------------------------------

TEST_F(BDatasetAnswersTest, CancelQueryStopsALongOpen) {
  // Counting every combination takes long before the row comes.
  TIB_BDataset* d =
      NewDataset("SELECT COUNT(*) FROM rdb$types a, rdb$types b, rdb$types c, rdb$types d, rdb$types e", "", true);
  d->Prepare();
  bool raised = false;
  const int cancelled = test::RunWhileCancelling(
      [&] {
        try {
          d->Open();
        } catch (const EIB_ISCError& e) {
          raised = true;
          EXPECT_EQ(e.ErrCode(), isc_cancelled);
        }
      },
      [&] { d->CancelQuery(); });
  EXPECT_TRUE(raised);
  EXPECT_GE(cancelled, 1);
}

TEST_F(BDatasetAnswersTest, ASingletonFetchBuffersItsOneRow) {
  auto* d = NewDataset<SingletonDataset>("SELECT ID, NAME FROM T WHERE ID = 2", "ID", true);
  EXPECT_TRUE(d->FetchSingle());
  EXPECT_EQ(d->BufferRowCount(), 1);
  EXPECT_TRUE(d->BufferHasBof());
  EXPECT_TRUE(d->BufferHasEof());
  // Again: the row of the last fetch is gone first.
  EXPECT_TRUE(d->FetchSingle());
  EXPECT_EQ(d->BufferRowCount(), 1);

  // No row, taken as the end of data.
  d->SetSQLText("SELECT ID, NAME FROM T WHERE ID = 99");
  d->SetTreatSingletonEmptySetAsEof(true);
  EXPECT_FALSE(d->FetchSingle());
  EXPECT_EQ(d->BufferRowCount(), 0);
}

TEST_F(BDatasetAnswersTest, ASingletonRowMissingFromTheBufferIsAnInternalError) {
  auto* d = NewDataset<SingletonDataset>("SELECT ID, NAME FROM T WHERE ID = 2", "ID", true);
  d->swallow = true;
  try {
    d->FetchSingle();
    FAIL() << "a row that never reached the buffer passed";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Something is wrong here.");
  }
}

}  // namespace
}  // namespace lumbro
