// A buffered dataset that fetched all its rows, wrote some of them and
// then saw its transaction rolled back, against the real Firebird server:
// it shows the rows the server holds again, as a second attachment reads
// them, without the row it inserted and with the rows it deleted or edited
// as they were.
#include <gtest/gtest.h>

#include <string>

#include "tests/db/buffered/idNameTable.h"

namespace lumbro {
namespace {

class FetchedRollbackTest : public test::IdNameTableTest {
 protected:
  void SetUp() override {
    MakeTable("fetchedrollback", 10);
  }
};

TEST_P(FetchedRollbackTest, AFullyFetchedDatasetShowsWhatTheRollbackRestored) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCommitAction(caInvalidateCursor);
  const std::string before = Server();
  ds->Open();
  ds->Last();
  ASSERT_FALSE(ds->CursorIsOpen());
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(100);
  ds->FieldByName("NAME")->SetAsString("new");
  ds->Post();
  ds->First();
  ds->MoveBy(8);
  ASSERT_EQ(ds->FieldByName("ID")->AsInteger(), 9);
  ds->Delete();
  ds->First();
  ds->MoveBy(2);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("edited");
  ds->Post();
  transaction->Rollback();
  EXPECT_EQ(Server(), before);
  EXPECT_EQ(Shown(), before);
}

// The commit actions that keep a fully fetched dataset's rows over a
// rollback: whichever it is, a new row and a renamed one go back to what the
// server holds.
TEST_P(FetchedRollbackTest, EveryCommitActionShowsWhatTheRollbackRestored) {
  LUMBRO_REQUIRE_FIREBIRD();
  const std::string before = Server();
  for (TIB_CommitAction action : {caInvalidateCursor, caFetchAll}) {
    SCOPED_TRACE(static_cast<int>(action));
    ds->Close();
    ds->SetCommitAction(action);
    ds->Open();
    ds->Last();
    ASSERT_FALSE(ds->CursorIsOpen());
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(100);
    ds->FieldByName("NAME")->SetAsString("Café €");
    ds->Post();
    ds->First();
    ds->MoveBy(1);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Straße");
    ds->Post();
    transaction->Rollback();
    EXPECT_EQ(Server(), before);
    EXPECT_EQ(Shown(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FetchedRollbackTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(), ::testing::Bool()),
                         test::IdNameParamName);

}  // namespace
}  // namespace lumbro
