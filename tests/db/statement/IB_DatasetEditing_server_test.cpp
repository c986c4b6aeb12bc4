// Editing through a dataset against the real Firebird server: edits, inserts and deletes as a second
// attachment sees them, generated statements per update mode, generator links, the IS NULL retry, row
// locks between two connections, and the error texts of the editing steps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_UpdateSQL.h"
#include "db/statement/IB_UpdateSQLText.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using CursorPtr = std::unique_ptr<TIB_Cursor, TComponentDeleter>;
using DSQLPtr = std::unique_ptr<TIB_DSQL, TComponentDeleter>;

class DatasetEditingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("edit");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL, "
                               "QTY INTEGER DEFAULT 7 NOT NULL)"),
              "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE N (K INTEGER, NAME VARCHAR(20))"), "");
    ASSERT_EQ(scratch->Execute("CREATE SEQUENCE GEN_X"), "");
    ASSERT_EQ(scratch->Execute("ALTER SEQUENCE GEN_X RESTART WITH 100"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (1, 'one', 1)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (2, 'two', 2)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (3, 'three', 3)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (4, 'four', 4)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (5, 'five', 5)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO N VALUES (NULL, 'a')"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO N VALUES (1, 'b')"), "");
    path = fb.dir + "/" + file;
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, path);
    transaction = Transaction(connection);
  }

  void TearDown() override {
    cursors.clear();
    statements.clear();
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  TIB_Transaction* Transaction(TIB_Connection* c) {
    auto* t = new TIB_Transaction(session);
    t->SetName("tr" + std::to_string(session->ComponentCount()));
    t->SysAddConnection(c);
    return t;
  }

  // A live dataset keyed on the given columns.
  TIB_Cursor* Dataset(const std::string& sql, const std::string& keyLinks = "ID", TIB_Connection* c = nullptr,
                      TIB_Transaction* t = nullptr) {
    cursors.emplace_back(new TIB_Cursor(nullptr));
    TIB_Cursor* cur = cursors.back().get();
    cur->SetName("DS" + std::to_string(cursors.size()));
    cur->SetConnection(c ? c : connection);
    cur->SetTransaction(t ? t : transaction);
    cur->SetSQLText(sql);
    cur->KeyLinks().Add(keyLinks);
    cur->SetRequestLive(true);
    return cur;
  }

  // How many rows the second attachment sees for the condition.
  int64_t Count(const std::string& where, const std::string& table = "T") {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM " + table + " WHERE " + where, rows, value), "");
    return value;
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }

  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  std::string path;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::vector<CursorPtr> cursors;
  std::vector<DSQLPtr> statements;
};

// ---- Edits per update mode ---------------------------------------------------------------------------

TEST_F(DatasetEditingServerTest, EditReachesTheServerUnderEachUpdateMode) {
  LUMBRO_REQUIRE_FIREBIRD();
  struct {
    int id;
    TIB_UpdateMode mode;
    bool returning;
  } cases[] = {{1, umAllCursorPos, true},
               {2, umAllCursorPos, false},
               {3, umModWhereKey, true},
               {4, umAllWhereKey, false},
               {5, umModWhereAll, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(GetUpdateModeStr(c.mode) + std::string(c.returning ? " returning" : ""));
    const std::string id = std::to_string(c.id);
    TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = " + id);
    ds->SetUpdateModeEdit(c.mode);
    ds->SetUseReturningClause(c.returning);
    ds->Open();
    ASSERT_EQ(ds->State(), dssBrowse);
    ds->FieldByName("NAME")->SetAsString("edited" + id);
    EXPECT_EQ(ds->State(), dssEdit);
    ds->Post();
    EXPECT_EQ(ds->State(), dssBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "edited" + id);
    EXPECT_FALSE(ds->FieldByName("NAME")->IsModified());
    TIB_UpdateDSQL* dml = ds->UpdateSQL().DSQL(ukiModify);
    ASSERT_NE(dml, nullptr);
    const std::string sent = dml->PreparedWasExecutedLast() ? dml->SQL().Text() : dml->LastExecutedImmedSQL();
    EXPECT_EQ(sent.find("RETURNING") != std::string::npos, c.returning) << sent;
    transaction->Commit();
    EXPECT_EQ(Count("ID = " + id + " AND NAME = 'edited" + id + "' AND QTY = " + id), 1);
    EXPECT_EQ(Count("NAME = 'edited" + id + "'"), 1);
  }
}

// ---- Insert and delete -------------------------------------------------------------------------------

TEST_F(DatasetEditingServerTest, InsertTakesDefaultsAndGeneratorValuesAdvancingByTheIncrement) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T");
  ds->GeneratorLinks().Add("ID=GEN_X, 5");
  ds->Prepare();
  ds->Insert();
  ASSERT_EQ(ds->State(), dssInsert);
  const int64_t first = ds->FieldByName("ID")->AsInt64();
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 7);
  ds->FieldByName("NAME")->SetAsString("new1");
  ds->Post();
  ds->Insert();
  const int64_t second = ds->FieldByName("ID")->AsInt64();
  EXPECT_EQ(second - first, 5);
  ds->FieldByName("NAME")->SetAsString("new2");
  ds->FieldByName("QTY")->SetAsInteger(9);
  ds->Post();
  transaction->Commit();
  EXPECT_EQ(Count("ID = " + std::to_string(first) + " AND NAME = 'new1' AND QTY = 7"), 1);
  EXPECT_EQ(Count("ID = " + std::to_string(second) + " AND NAME = 'new2' AND QTY = 9"), 1);
  EXPECT_EQ(Scalar("SELECT GEN_ID(GEN_X, 0) FROM RDB$DATABASE"), second);
}

TEST_F(DatasetEditingServerTest, GeneratorLinkLeavesAColumnWithAValueAlone) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T");
  ds->GeneratorLinks().Add("ID=GEN_X");
  ds->Prepare();
  ds->DefaultValues().Add(ds->FieldByName("ID")->FullFieldName() + "=40");
  ds->Insert();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 40);
  EXPECT_EQ(Scalar("SELECT GEN_ID(GEN_X, 0) FROM RDB$DATABASE"), 100);
  ds->Cancel();
  EXPECT_EQ(ds->State(), dssPrepared);
}

TEST_F(DatasetEditingServerTest, DeleteReachesTheServer) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (bool searched : {false, true}) {
    const int id = searched ? 3 : 1;
    TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = " + std::to_string(id));
    ds->SetSearchedDeletes(searched);
    ds->Open();
    ds->Delete();
    EXPECT_EQ(ds->State(), dssBrowse);
    transaction->Commit();
    EXPECT_EQ(Count("ID = " + std::to_string(id)), 0) << searched;
  }
  EXPECT_EQ(Count("ID = 2"), 1);
}

TEST_F(DatasetEditingServerTest, DeleteConfirmationWithoutHandlerOrApplicationHandler) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->ConfirmDeletePrompt().Add("Delete the row?");
  ds->Open();
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "ApplicationHandler missing");
  EXPECT_EQ(ds->State(), dssBrowse);
  bool asked = false;
  ds->OnConfirmDelete = [&](TIB_Dataset&, bool& confirmed) {
    asked = true;
    confirmed = false;
  };
  EXPECT_THROW(ds->Delete(), EAbort);
  EXPECT_TRUE(asked);
  transaction->Commit();
  EXPECT_EQ(Count("ID = 1"), 1);
}

// ---- The IS NULL retry and rows not found ---------------------------------------------------------------

TEST_F(DatasetEditingServerTest, NullOldKeyIsFoundByTheIsNullRetry) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT K, NAME FROM N WHERE NAME = 'a'", "K");
  ds->SetUpdateModeEdit(umAllWhereKey);
  ds->SetSearchedDeletes(true);
  ds->Open();
  ASSERT_TRUE(ds->FieldByName("K")->IsNull());
  ds->FieldByName("NAME")->SetAsString("c");
  ds->Post();
  TIB_UpdateDSQL* dml = ds->UpdateSQL().DSQL(ukiModify);
  ASSERT_NE(dml, nullptr);
  EXPECT_FALSE(dml->PreparedWasExecutedLast());
  EXPECT_NE(dml->LastExecutedImmedSQL().find("WHERE K IS NULL"), std::string::npos) << dml->LastExecutedImmedSQL();
  transaction->Commit();
  EXPECT_EQ(Count("K IS NULL AND NAME = 'c'", "N"), 1);
  EXPECT_EQ(Count("K = 1 AND NAME = 'b'", "N"), 1);
}

TEST_F(DatasetEditingServerTest, UpdateThatHitsNoRowIsReported) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 2");
  ds->SetUpdateModeEdit(umModWhereKey);
  ds->SetSearchedDeletes(true);
  ds->Open();
  statements.emplace_back(new TIB_DSQL(nullptr));
  TIB_DSQL* del = statements.back().get();
  del->SetConnection(connection);
  del->SetTransaction(transaction);
  del->SetSQLText("DELETE FROM T WHERE ID = 2");
  del->Execute();
  ds->FieldByName("NAME")->SetAsString("gone");
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Record was not located to update");
  EXPECT_EQ(ds->State(), dssEdit);
  EXPECT_EQ(ds->ControlsDisabledLevel(), 0);
  ds->Cancel();
  EXPECT_EQ(ds->State(), dssBrowse);
}

// ---- Locks between two connections ------------------------------------------------------------------------

TEST_F(DatasetEditingServerTest, PessimisticLockConflictBetweenTwoConnections) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Connection* other = test::NewTestConnection(session, path);
  TIB_Transaction* otherTr = Transaction(other);
  TIB_Cursor* ds1 = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  TIB_Cursor* ds2 = Dataset("SELECT ID, NAME FROM T WHERE ID = 1", "ID", other, otherTr);
  ASSERT_EQ(ds1->Name(), "DS1");
  ds1->SetPessimisticLocking(true);
  ds2->SetPessimisticLocking(true);
  ds2->Open();
  ds2->Edit();
  ASSERT_EQ(ds2->State(), dssEdit);
  EXPECT_EQ(otherTr->PessimisticLockCount(), 1);
  ds1->Open();
  EXPECT_EQ(ErrorOf([&] { ds1->Edit(); }), "[DS1] Record is locked by another user");
  EXPECT_EQ(ds1->State(), dssBrowse);
  ds2->Cancel();
  otherTr->Commit();
  ds1->Edit();
  EXPECT_EQ(ds1->State(), dssEdit);
  ds1->Cancel();
}

TEST_F(DatasetEditingServerTest, PessimisticLockingRefusesLockWait) {
  LUMBRO_REQUIRE_FIREBIRD();
  transaction->SetLockWait(true);
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->SetPessimisticLocking(true);
  ds->Open();
  EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), "Cannot use pessimistic locking with LockWait");
}

// ---- Error texts and state faults ---------------------------------------------------------------------------

TEST_F(DatasetEditingServerTest, ErrorTextsOfTheEditingSteps) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = 1");
  ds->Open();
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Cannot Post current Row");
  EXPECT_EQ(ErrorOf([&] { ds->Cancel(); }), "Cannot cancel current Row");
  EXPECT_EQ(ErrorOf([&] { ds->SetRequestLive(false); }), "Cannot change RequestLive while active");

  ds->FieldByName("QTY")->SetReadOnly(true);
  const std::string qty = ds->FieldByName("QTY")->FullFieldName();
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("QTY")->SetAsInteger(5); }), qty + " is readonly");
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 1);
  EXPECT_EQ(ds->State(), dssBrowse);

  ds->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), "Dataset is readonly");
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "one");
  EXPECT_FALSE(ds->CanModify());
  ds->SetReadOnly(false);

  ds->Close();
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->FieldByName("NAME")->SetDisplayLabel("Label of name");
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Label of name is a required field");
  EXPECT_EQ(ds->State(), dssInsert);
  EXPECT_EQ(ds->ControlsDisabledLevel(), 0);
  ds->Cancel();
  transaction->Commit();
  EXPECT_EQ(Count("ID = 10"), 0);
}

TEST_F(DatasetEditingServerTest, ReadOnlyTransactionMakesTheDatasetReadOnly) {
  LUMBRO_REQUIRE_FIREBIRD();
  transaction->SetReadOnly(true);
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->Open();
  EXPECT_TRUE(ds->ReadOnly());
  EXPECT_FALSE(ds->CanEdit());
}

TEST_F(DatasetEditingServerTest, VetoedCancelDoesNotBlockLaterCancels) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->Open();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("edited");
  ds->BeforeCancel = [](TIB_Dataset&) { throw EIB_DatasetError("vetoed"); };
  EXPECT_EQ(ErrorOf([&] { ds->Cancel(); }), "vetoed");
  EXPECT_EQ(ds->State(), dssEdit);
  ds->BeforeCancel = nullptr;
  ds->Cancel();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "one");
}

TEST_F(DatasetEditingServerTest, FailedNewRecordDoesNotBlockLaterInserts) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T");
  ds->Prepare();
  ds->OnNewRecord = [](TIB_Dataset&) { throw EIB_DatasetError("no new rows now"); };
  EXPECT_EQ(ErrorOf([&] { ds->Insert(); }), "no new rows now");
  ds->Cancel();
  ds->OnNewRecord = nullptr;
  ds->Insert();
  EXPECT_EQ(ds->State(), dssInsert);
  ds->Cancel();
}

TEST_F(DatasetEditingServerTest, PostedEditIsAnnouncedToTheDMLCacheWithItsKey) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 2");
  ds->SetDMLCacheFlags(dcfAnnounceEdit | dcfAnnounceDelete);
  ds->Open();
  ds->FieldByName("NAME")->SetAsString("cached");
  ds->Post();
  ASSERT_EQ(transaction->DMLCache().Count(), 1);
  const TIB_DMLCacheItem& item = transaction->DMLCache().Items(0);
  EXPECT_EQ(item.ItemType, ditEdit);
  EXPECT_EQ(item.KeyFieldNames, "ID");
  ASSERT_EQ(item.KeyFieldValues.size(), 1u);
  EXPECT_EQ(item.KeyFieldValues[0], TIB_KeyValue{int64_t{2}});
  EXPECT_EQ(item.Connection, connection);
}

TEST_F(DatasetEditingServerTest, PostWithoutChangesAndCancelUnmodifiedSendsNothing) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->Open();
  ds->Edit();
  ds->CheckBrowseMode();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->UpdateSQL().DSQL(ukiModify), nullptr);
}

TEST_F(DatasetEditingServerTest, CustomDMLMapsOldAndNewParameters) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 2");
  ds->EditSQL().Add("UPDATE T SET ID = :\"NEW.ID\", NAME = :NAME WHERE ID = :OLD_ID");
  ds->Open();
  ds->Edit();
  ds->FieldByName("ID")->SetAsInteger(20);
  ds->FieldByName("NAME")->SetAsString("twenty");
  ds->Post();
  transaction->Commit();
  EXPECT_EQ(Count("ID = 20 AND NAME = 'twenty'"), 1);
  EXPECT_EQ(Count("ID = 2"), 0);

  TIB_Cursor* bad = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  bad->EditSQL().Add("UPDATE T SET NAME = :NAME WHERE ID = :OLD_NOSUCH");
  bad->Open();
  bad->Edit();
  bad->FieldByName("NAME")->SetAsString("x");
  EXPECT_EQ(ErrorOf([&] { bad->Post(); }), "Invalid custom DML column reference: OLD_NOSUCH");
  bad->Cancel();
}

}  // namespace
}  // namespace lumbro
