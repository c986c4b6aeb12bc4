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
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using CursorPtr = std::unique_ptr<TIB_Cursor, TComponentDeleter>;
using DSQLPtr = std::unique_ptr<TIB_DSQL, TComponentDeleter>;

// Fixture over one scratch database. Table T holds five rows whose QTY equals their ID and
// defaults QTY to 7. Table N has no key and a nullable K. Sequence GEN_X is restarted at 100. The
// datasets share one session, connection and transaction. Results are checked through the scratch
// database's own attachment, so a test commits before it counts rows.
class DatasetEditingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a server every pointer stays null; each test starts with LUMBRO_REQUIRE_FIREBIRD()
    // before it touches them.
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("edit");
    // The scratch helper opens its own attachment to the file; Count and Scalar later query
    // through it, apart from the datasets' connection.
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    // The default of 7 on QTY is what the insert test expects in a new row whose QTY was never
    // set.
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL, "
                               "QTY INTEGER DEFAULT 7 NOT NULL)"),
              "");
    // N has no primary key and allows a null K; the IS NULL retry test keys it by hand on K and
    // edits the row whose K is NULL.
    ASSERT_EQ(scratch->Execute("CREATE TABLE N (K INTEGER, NAME VARCHAR(20))"), "");
    ASSERT_EQ(scratch->Execute("CREATE SEQUENCE GEN_X"), "");
    // The generator-link test expects GEN_ID(GEN_X, 0) still to read 100 when a default value kept
    // the sequence from being drawn.
    ASSERT_EQ(scratch->Execute("ALTER SEQUENCE GEN_X RESTART WITH 100"), "");
    // Each row has QTY equal to its ID, so a check such as "QTY = 3" for ID 3 shows that an edit
    // of NAME left the other column as it was.
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (1, 'one', 1)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (2, 'two', 2)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (3, 'three', 3)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (4, 'four', 4)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (5, 'five', 5)"), "");
    // Row 'a' carries a null key and row 'b' a non-null one; the retry test edits 'a' and then
    // checks that 'b' is unchanged.
    ASSERT_EQ(scratch->Execute("INSERT INTO N VALUES (NULL, 'a')"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO N VALUES (1, 'b')"), "");
    // Kept so that tests can open further connections to the same file.
    path = fb.dir + "/" + file;
    // Connections and transactions are created with this session as their owner and are not freed
    // one by one; TearDown frees only the session.
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, path);
    // The default transaction of Dataset and Exec; tests commit it before reading results through
    // the scratch attachment.
    transaction = Transaction(connection);
  }

  void TearDown() override {
    // The datasets and statements have no owner and point at the session's connection and
    // transaction, so they are destroyed first, while those still exist.
    cursors.clear();
    statements.clear();
    if (session) TComponent::Free(session);
    // The scratch attachment goes last, after every dataset connection has been freed with the
    // session.
    scratch.reset();
  }

  // Adds a transaction to the session for connection c. Its name comes from the session's
  // component count, so transactions made one after another get different names.
  TIB_Transaction* Transaction(TIB_Connection* c) {
    auto* t = new TIB_Transaction(session);
    t->SetName("tr" + std::to_string(session->ComponentCount()));
    t->SysAddConnection(c);
    return t;
  }

  // How Dataset() keys T on ID; a fixture run under both set-ups answers
  // its parameter.
  virtual test::KeyLinksBy KeyLinksSetup() const { return test::KeyLinksBy::Hand; }

  // A live dataset over T keyed on ID by the set-up.
  TIB_Cursor* Dataset(const std::string& sql, TIB_Connection* c = nullptr, TIB_Transaction* t = nullptr) {
    // Passes an empty key-links string, so no links are added by hand here; ApplyKeyLinks then
    // keys the dataset on ID in the way the test parameter selects.
    TIB_Cursor* cur = Dataset(sql, "", c, t);
    test::ApplyKeyLinks(cur, KeyLinksSetup(), "ID");
    return cur;
  }

  // A live dataset keyed by hand on the given columns.
  TIB_Cursor* Dataset(const std::string& sql, const std::string& keyLinks, TIB_Connection* c = nullptr,
                      TIB_Transaction* t = nullptr) {
    // The fixture owns each dataset through TComponentDeleter, so a dataset made inside a loop
    // lives until TearDown.
    cursors.emplace_back(new TIB_Cursor(nullptr));
    TIB_Cursor* cur = cursors.back().get();
    // Names run DS1, DS2 and so on in creation order. The lock-conflict test relies on the first
    // dataset being DS1, because the error text carries that name.
    cur->SetName("DS" + std::to_string(cursors.size()));
    cur->SetConnection(c ? c : connection);
    cur->SetTransaction(t ? t : transaction);
    cur->SetSQLText(sql);
    // An empty string means that no key links are added by hand.
    if (!keyLinks.empty()) cur->KeyLinks().Add(keyLinks);
    // RequestLive is set before the dataset opens; a later test shows that changing it while the
    // dataset is active throws.
    cur->SetRequestLive(true);
    return cur;
  }

  // How many rows the second attachment sees for the condition.
  int64_t Count(const std::string& where, const std::string& table = "T") {
    // The value starts at -1, so a failed query shows up as -1 besides the failed EXPECT. The row
    // count is not used.
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM " + table + " WHERE " + where, rows, value), "");
    return value;
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    // Goes through the scratch attachment like Count, so it sees only what the datasets'
    // transaction has committed.
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }

  // Runs a statement in the datasets' own connection and transaction.
  void Exec(const std::string& sql) {
    // The statement is kept until TearDown. It runs in the datasets' transaction, so its writes
    // are visible to them at once and are committed or kept together with their own.
    statements.emplace_back(new TIB_DSQL(nullptr));
    TIB_DSQL* st = statements.back().get();
    st->SetConnection(connection);
    st->SetTransaction(transaction);
    st->SetSQLText(sql);
    st->Execute();
  }

  // Returns the what() text of a std::exception thrown by f, or an empty string when f returns
  // normally; any other exception type passes through.
  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  // Client library loaded for the scratch helper; SetUp asserts that it loaded.
  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  std::string path;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  // Datasets and statements made by Dataset and Exec, kept alive until TearDown.
  std::vector<CursorPtr> cursors;
  std::vector<DSQLPtr> statements;
};

// The cases over T with key links the dataset defines and key links set by
// hand.
class DatasetEditingKeyLinksTest : public test::UnderKeyLinkSetups<DatasetEditingServerTest> {};
// Each TEST_P below runs under both key-link set-ups; GetParam().keyLinks tells a case which one
// it runs under.
LUMBRO_KEY_LINK_SETUPS(DatasetEditingKeyLinksTest);

// ---- Edits per update mode ---------------------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, EditReachesTheServerUnderEachUpdateMode) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Every case edits a different ID, so a later case cannot see an earlier one's name. Both
  // RETURNING settings are tried under umAllCursorPos.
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
    // A fresh dataset per case with its own mode; the earlier ones stay in the fixture's vector.
    TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = " + id);
    ds->SetUpdateModeEdit(c.mode);
    ds->SetUseReturningClause(c.returning);
    ds->Open();
    ASSERT_EQ(ds->State(), dssBrowse);
    // Setting a field in browse state starts the edit by itself, as the next check shows.
    ds->FieldByName("NAME")->SetAsString("edited" + id);
    EXPECT_EQ(ds->State(), dssEdit);
    ds->Post();
    EXPECT_EQ(ds->State(), dssBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "edited" + id);
    // A successful post clears the modified flag of the field.
    EXPECT_FALSE(ds->FieldByName("NAME")->IsModified());
    TIB_UpdateDSQL* dml = ds->UpdateSQL().DSQL(ukiModify);
    ASSERT_NE(dml, nullptr);
    // The modify statement is sent either prepared or as immediate SQL; whichever ran last holds
    // the text that actually went to the server, and that text is searched for RETURNING.
    const std::string sent = dml->PreparedWasExecutedLast() ? dml->SQL().Text() : dml->LastExecutedImmedSQL();
    EXPECT_EQ(sent.find("RETURNING") != std::string::npos, c.returning) << sent;
    // Committed before Count, because the scratch attachment does not see uncommitted work.
    transaction->Commit();
    // QTY = id shows that the statement did not change the column that was left alone.
    EXPECT_EQ(Count("ID = " + id + " AND NAME = 'edited" + id + "' AND QTY = " + id), 1);
    // Exactly one row carries the new name, so the statement's WHERE reached only the intended
    // row.
    EXPECT_EQ(Count("NAME = 'edited" + id + "'"), 1);
  }
}

// ---- Insert and delete -------------------------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, InsertTakesDefaultsAndGeneratorValuesAdvancingByTheIncrement) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T");
  // Links ID to GEN_X with an increment of 5; the test expects the two drawn IDs to differ by
  // exactly 5.
  ds->GeneratorLinks().Add("ID=GEN_X, 5");
  // Prepared but not opened: Insert works on a prepared dataset without fetching rows.
  ds->Prepare();
  ds->Insert();
  ASSERT_EQ(ds->State(), dssInsert);
  const int64_t first = ds->FieldByName("ID")->AsInt64();
  // The new row already shows the table's DEFAULT 7 before anything is set.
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
  // GEN_ID with 0 reads the current value without advancing it; it must equal the second ID, so
  // each insert drew the sequence once and nothing drew it afterwards.
  EXPECT_EQ(Scalar("SELECT GEN_ID(GEN_X, 0) FROM RDB$DATABASE"), second);
}

TEST_P(DatasetEditingKeyLinksTest, GeneratorLinkLeavesAColumnWithAValueAlone) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T");
  ds->GeneratorLinks().Add("ID=GEN_X");
  ds->Prepare();
  // A default value for ID, given under the column's full name, fills the column before the
  // generator link runs, and the link then leaves the column alone.
  ds->DefaultValues().Add(ds->FieldByName("ID")->FullFieldName() + "=40");
  ds->Insert();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 40);
  // The sequence still reads 100, so no value was drawn for the column that already had one.
  EXPECT_EQ(Scalar("SELECT GEN_ID(GEN_X, 0) FROM RDB$DATABASE"), 100);
  // Cancelling an insert on a dataset that was only prepared returns it to dssPrepared, not to
  // browse.
  ds->Cancel();
  EXPECT_EQ(ds->State(), dssPrepared);
}

// Searched and positioned; a positioned delete beside searched edits opens
// the cursor FOR UPDATE for the delete alone.
TEST_P(DatasetEditingKeyLinksTest, DeleteReachesTheServer) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Pairs of edit and delete modes; ID 2 is never deleted, which the check after the loop relies
  // on.
  struct {
    int id;
    TIB_UpdateMode edit, del;
  } cases[] = {{1, umAllCursorPos, umAllCursorPos},
               {3, umAllCursorPos, umAllWhereKey},
               {4, umAllWhereKey, umAllCursorPos},
               {5, umModWhereKey, umModCursorPos}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(GetUpdateModeStr(c.edit)) + "/" + GetUpdateModeStr(c.del));
    TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T ORDER BY ID");
    ds->SetUpdateModeEdit(c.edit);
    ds->SetUpdateModeDelete(c.del);
    ds->Open();
    while (!ds->Eof() && ds->FieldByName("ID")->AsInteger() != c.id) ds->Next();
    ASSERT_FALSE(ds->Eof());
    ds->Delete();
    EXPECT_EQ(ds->State(), dssBrowse);
    // Each case commits its delete before the count and before the next case opens a fresh
    // dataset.
    transaction->Commit();
    EXPECT_EQ(Count("ID = " + std::to_string(c.id)), 0);
  }
  // ID 2 still exists, so no delete removed more than its own row.
  EXPECT_EQ(Count("ID = 2"), 1);
}

TEST_P(DatasetEditingKeyLinksTest, DeleteConfirmationWithoutHandlerOrApplicationHandler) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  // A non-empty prompt asks for confirmation before a delete.
  ds->ConfirmDeletePrompt().Add("Delete the row?");
  ds->Open();
  // With a prompt but no OnConfirmDelete handler the delete throws this text and the dataset stays
  // in browse state.
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "ApplicationHandler missing");
  EXPECT_EQ(ds->State(), dssBrowse);
  bool asked = false;
  // A handler that declines makes Delete throw EAbort, and the row remains on the server.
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
  // Not parameterised, because N is keyed by hand on K and the ID set-ups do not apply to it.
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT K, NAME FROM N WHERE NAME = 'a'", "K");
  // The key is in the WHERE, and for row 'a' that key is NULL.
  ds->SetUpdateModeEdit(umAllWhereKey);
  ds->SetSearchedDeletes(true);
  ds->Open();
  ASSERT_TRUE(ds->FieldByName("K")->IsNull());
  ds->FieldByName("NAME")->SetAsString("c");
  ds->Post();
  TIB_UpdateDSQL* dml = ds->UpdateSQL().DSQL(ukiModify);
  ASSERT_NE(dml, nullptr);
  // A comparison with a null key matches no row, so the update was sent again as immediate SQL
  // with K IS NULL, and that retry is what ran last.
  EXPECT_FALSE(dml->PreparedWasExecutedLast());
  EXPECT_NE(dml->LastExecutedImmedSQL().find("WHERE K IS NULL"), std::string::npos) << dml->LastExecutedImmedSQL();
  transaction->Commit();
  EXPECT_EQ(Count("K IS NULL AND NAME = 'c'", "N"), 1);
  // Row 'b', whose K is 1, keeps its name, so the IS NULL form hit only the null-keyed row.
  EXPECT_EQ(Count("K = 1 AND NAME = 'b'", "N"), 1);
}

TEST_P(DatasetEditingKeyLinksTest, UpdateThatHitsNoRowIsReported) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 2");
  ds->SetUpdateModeEdit(umModWhereKey);
  ds->SetSearchedDeletes(true);
  ds->Open();
  // The row is deleted through the dataset's own transaction, so the dataset still shows it while
  // the server no longer has it.
  statements.emplace_back(new TIB_DSQL(nullptr));
  TIB_DSQL* del = statements.back().get();
  del->SetConnection(connection);
  del->SetTransaction(transaction);
  del->SetSQLText("DELETE FROM T WHERE ID = 2");
  del->Execute();
  ds->FieldByName("NAME")->SetAsString("gone");
  // The modify statement touches no row, and Post reports that as an error.
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Record was not located to update");
  // After the failure the edit stays open with its change, and the controls are enabled again.
  EXPECT_EQ(ds->State(), dssEdit);
  EXPECT_EQ(ds->ControlsDisabledLevel(), 0);
  // Cancel still works after the failed post and returns the dataset to browse.
  ds->Cancel();
  EXPECT_EQ(ds->State(), dssBrowse);
}

// ---- Locks between two connections ------------------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, PessimisticLockConflictBetweenTwoConnections) {
  LUMBRO_REQUIRE_FIREBIRD();
  // A second connection under the same session, with a transaction of its own, competes for the
  // same row.
  TIB_Connection* other = test::NewTestConnection(session, path);
  TIB_Transaction* otherTr = Transaction(other);
  TIB_Cursor* ds1 = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  TIB_Cursor* ds2 = Dataset("SELECT ID, NAME FROM T WHERE ID = 1", other, otherTr);
  // The expected error text below starts with the dataset's name.
  ASSERT_EQ(ds1->Name(), "DS1");
  ds1->SetPessimisticLocking(true);
  ds2->SetPessimisticLocking(true);
  ds2->Open();
  ds2->Edit();
  ASSERT_EQ(ds2->State(), dssEdit);
  // ds2's Edit took a row lock in the other transaction.
  EXPECT_EQ(otherTr->PessimisticLockCount(), 1);
  ds1->Open();
  // ds1 cannot lock the row that the other connection holds; its Edit throws and it stays in
  // browse state.
  EXPECT_EQ(ErrorOf([&] { ds1->Edit(); }), "[DS1] Record is locked by another user");
  EXPECT_EQ(ds1->State(), dssBrowse);
  ds2->Cancel();
  // Once the other side cancels and commits, ds1 can lock the row.
  otherTr->Commit();
  ds1->Edit();
  EXPECT_EQ(ds1->State(), dssEdit);
  ds1->Cancel();
}

TEST_P(DatasetEditingKeyLinksTest, PessimisticLockingRefusesLockWait) {
  LUMBRO_REQUIRE_FIREBIRD();
  // A transaction that waits on locks is refused for pessimistic locking when Edit is called.
  transaction->SetLockWait(true);
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->SetPessimisticLocking(true);
  ds->Open();
  EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), "Cannot use pessimistic locking with LockWait");
}

// ---- Error texts and state faults ---------------------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, ErrorTextsOfTheEditingSteps) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = 1");
  ds->Open();
  // Post and Cancel in browse state, with nothing pending, throw these texts.
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Cannot Post current Row");
  EXPECT_EQ(ErrorOf([&] { ds->Cancel(); }), "Cannot cancel current Row");
  EXPECT_EQ(ErrorOf([&] { ds->SetRequestLive(false); }), "Cannot change RequestLive while active");

  // A read-only column refuses a write with its full field name in the message; the value stays 1,
  // the QTY of row 1, and no edit starts.
  ds->FieldByName("QTY")->SetReadOnly(true);
  const std::string qty = ds->FieldByName("QTY")->FullFieldName();
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("QTY")->SetAsInteger(5); }), qty + " is readonly");
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 1);
  EXPECT_EQ(ds->State(), dssBrowse);

  // A read-only dataset refuses the write with its own text and leaves the value unchanged.
  ds->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), "Dataset is readonly");
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "one");
  EXPECT_FALSE(ds->CanModify());
  ds->SetReadOnly(false);

  // Closed, then Insert: a new row can be started on a closed dataset, as the NAME check below
  // goes on to use.
  ds->Close();
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(10);
  // The display label, not the column name, appears in the required-field message for NAME, which
  // is NOT NULL and was never set.
  ds->FieldByName("NAME")->SetDisplayLabel("Label of name");
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Label of name is a required field");
  EXPECT_EQ(ds->State(), dssInsert);
  // The failed post leaves the insert open and the controls enabled; the cancel below keeps the
  // row off the server.
  EXPECT_EQ(ds->ControlsDisabledLevel(), 0);
  ds->Cancel();
  transaction->Commit();
  EXPECT_EQ(Count("ID = 10"), 0);
}

TEST_P(DatasetEditingKeyLinksTest, ReadOnlyTransactionMakesTheDatasetReadOnly) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Set before the dataset opens; the dataset then reports itself read-only and not editable.
  transaction->SetReadOnly(true);
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->Open();
  EXPECT_TRUE(ds->ReadOnly());
  EXPECT_FALSE(ds->CanEdit());
}

TEST_P(DatasetEditingKeyLinksTest, VetoedCancelDoesNotBlockLaterCancels) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->Open();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("edited");
  // BeforeCancel throws, so the cancel is refused and the edit stays open with its change.
  ds->BeforeCancel = [](TIB_Dataset&) { throw EIB_DatasetError("vetoed"); };
  EXPECT_EQ(ErrorOf([&] { ds->Cancel(); }), "vetoed");
  EXPECT_EQ(ds->State(), dssEdit);
  ds->BeforeCancel = nullptr;
  // With the handler gone a later cancel works and restores the value read from the server.
  ds->Cancel();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "one");
}

TEST_P(DatasetEditingKeyLinksTest, FailedNewRecordDoesNotBlockLaterInserts) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T");
  ds->Prepare();
  // OnNewRecord throws during Insert. Cancel then clears whatever the failed insert left, so the
  // next Insert enters dssInsert.
  ds->OnNewRecord = [](TIB_Dataset&) { throw EIB_DatasetError("no new rows now"); };
  EXPECT_EQ(ErrorOf([&] { ds->Insert(); }), "no new rows now");
  ds->Cancel();
  ds->OnNewRecord = nullptr;
  ds->Insert();
  EXPECT_EQ(ds->State(), dssInsert);
  ds->Cancel();
}

TEST_P(DatasetEditingKeyLinksTest, PostedEditIsAnnouncedToTheDMLCacheWithItsKey) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 2");
  // Edits and deletes are announced to the transaction's DML cache; the post below must leave
  // exactly one edit item.
  ds->SetDMLCacheFlags(dcfAnnounceEdit | dcfAnnounceDelete);
  ds->Open();
  ds->FieldByName("NAME")->SetAsString("cached");
  ds->Post();
  ASSERT_EQ(transaction->DMLCache().Count(), 1);
  const TIB_DMLCacheItem& item = transaction->DMLCache().Items(0);
  EXPECT_EQ(item.ItemType, ditEdit);
  // Named as the key links name the column: the links the dataset defines qualify it by its table.
  EXPECT_EQ(item.KeyFieldNames, GetParam().keyLinks == test::KeyLinksBy::Automatic ? "T.ID" : "ID");
  ASSERT_EQ(item.KeyFieldValues.size(), 1u);
  // One key value, the int64 2 of the edited row's ID.
  EXPECT_EQ(item.KeyFieldValues[0], TIB_KeyValue{int64_t{2}});
  EXPECT_EQ(item.Connection, connection);
}

TEST_P(DatasetEditingKeyLinksTest, PostWithoutChangesAndCancelUnmodifiedSendsNothing) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  ds->Open();
  // Edit without a change, then CheckBrowseMode: the dataset returns to browse state.
  ds->Edit();
  ds->CheckBrowseMode();
  EXPECT_EQ(ds->State(), dssBrowse);
  // No modify statement was ever made, so nothing was sent to the server.
  EXPECT_EQ(ds->UpdateSQL().DSQL(ukiModify), nullptr);
}

TEST_P(DatasetEditingKeyLinksTest, CustomDMLMapsOldAndNewParameters) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 2");
  // :"NEW.ID" and :NAME take the new values; :OLD_ID takes the ID as read. With ID changed from 2
  // to 20, the WHERE still finds the old row.
  ds->EditSQL().Add("UPDATE T SET ID = :\"NEW.ID\", NAME = :NAME WHERE ID = :OLD_ID");
  ds->Open();
  ds->Edit();
  ds->FieldByName("ID")->SetAsInteger(20);
  ds->FieldByName("NAME")->SetAsString("twenty");
  ds->Post();
  transaction->Commit();
  EXPECT_EQ(Count("ID = 20 AND NAME = 'twenty'"), 1);
  // ID 2 is gone and ID 20 carries the new name, so the old and new values were bound to the right
  // parameters.
  EXPECT_EQ(Count("ID = 2"), 0);

  TIB_Cursor* bad = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  bad->EditSQL().Add("UPDATE T SET NAME = :NAME WHERE ID = :OLD_NOSUCH");
  bad->Open();
  bad->Edit();
  bad->FieldByName("NAME")->SetAsString("x");
  // An OLD_ parameter that names no column of the dataset is refused at post time with this text.
  EXPECT_EQ(ErrorOf([&] { bad->Post(); }), "Invalid custom DML column reference: OLD_NOSUCH");
  bad->Cancel();
}

// ---- Error events of a lock, post or delete -------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, ErrorEventsDecideWhatFollowsAFailedPostOrDelete) {
  LUMBRO_REQUIRE_FIREBIRD();
  // A child table that refers to T makes a delete fail while a child row points at the parent row.
  ASSERT_EQ(scratch->Execute("CREATE TABLE C (T_ID INTEGER REFERENCES T (ID))"), "");
  struct Case {
    int id;
    bool remove;  // delete the row (a child row refuses it), else edit it (the row is gone)
    TIB_UpdateAction answer;
    bool aborted;            // EAbort reached the caller
    const char* error;       // the error that reached the caller, else ""
    TIB_DatasetState state;  // afterwards
    int64_t rows;            // rows of the id the second connection sees at the end
    int64_t edited;          // of which with the edited name
  } cases[] = {
      {1, false, uacFail, false, "Record was not located to update", dssEdit, 0, 0},
      {2, false, uacAbort, true, "", dssEdit, 0, 0},
      {3, false, uacRetry, false, "", dssBrowse, 1, 1},
      // Skipped: the edit stays open, nothing written, nothing reported as posted.
      {4, false, uacSkip, false, "", dssEdit, 0, 0},
      {1, true, uacFail, false, "violation of FOREIGN KEY constraint", dssBrowse, 1, 0},
      {2, true, uacAbort, true, "", dssBrowse, 1, 0},
      {3, true, uacRetry, false, "", dssBrowse, 0, 0},
      {5, true, uacIgnore, false, "", dssBrowse, 1, 0},
      // A skipped delete leaves the row where it is.
      {4, true, uacSkip, false, "", dssBrowse, 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = std::to_string(c.id);
    SCOPED_TRACE((c.remove ? "delete " : "edit ") + id + " answer " + std::to_string(c.answer));
    TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = " + id);
    ds->SetSearchedDeletes(true);
    ds->SetUpdateModeEdit(umAllWhereKey);
    ds->Open();
    ASSERT_EQ(ds->State(), dssBrowse);
    int calls = 0;
    std::string seen;
    // Checks the sender and that the action starts as uacFail, and records the message. It answers
    // the case's action only on its first call and uacFail after that; the test expects exactly
    // one call.
    const auto handler = [&](TIB_Dataset& sender, const std::exception& e, TIB_UpdateAction& action) {
      EXPECT_EQ(&sender, ds);
      EXPECT_EQ(action, uacFail);
      seen = e.what();
      if (++calls == 1 && c.answer == uacRetry) {
        // The handler mends what stood in the way.
        if (c.remove)
          Exec("DELETE FROM C WHERE T_ID = " + id);
        else
          Exec("INSERT INTO T VALUES (" + id + ", 'back', 0)");
      }
      action = calls == 1 ? c.answer : uacFail;
    };
    bool aborted = false;
    std::string error;
    try {
      if (c.remove) {
        // The child row is written in the same transaction just before the delete, so the delete
        // is refused.
        Exec("INSERT INTO C VALUES (" + id + ")");
        ds->OnDeleteError = handler;
        ds->Delete();
      } else {
        // The row is deleted in the same transaction just before the post, so the update finds
        // nothing.
        Exec("DELETE FROM T WHERE ID = " + id);
        ds->OnPostError = handler;
        ds->FieldByName("NAME")->SetAsString("edited" + id);
        ds->Post();
      }
    } catch (const EAbort&) {
      aborted = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(aborted, c.aborted);
    // find of an empty string gives 0, so a case that expects no error passes here, and the next
    // check then demands that no error text arrived.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.empty(), std::string(c.error).empty()) << error;
    if (c.answer == uacFail) {
      // Under uacFail the error the caller receives is the very one the handler saw.
      EXPECT_EQ(seen, error);
    }
    EXPECT_EQ(ds->State(), c.state);
    // An edit left open by fail, abort or skip is cancelled before the dataset closes.
    if (ds->State() == dssEdit) ds->Cancel();
    ds->Close();
    transaction->Commit();
    EXPECT_EQ(Count("ID = " + id), c.rows);
    EXPECT_EQ(Count("ID = " + id + " AND NAME = 'edited" + id + "'"), c.edited);
    // Delete cases that left the row standing also left its child row; it is cleared for the next
    // case.
    if (c.rows > 0 && c.remove) {
      ASSERT_EQ(scratch->Execute("DELETE FROM C"), "");
    } else if (c.rows == 0 && !c.remove) {
      // The next delete cases need the row again.
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + id + ", 'again', 0)"), "");
    }
    ++n;
  }
  // Ties the loop to the nine rows of the table of cases.
  EXPECT_EQ(n, 9);
}

TEST_P(DatasetEditingKeyLinksTest, SkippedWriteIsNotReportedAsPosted) {
  LUMBRO_REQUIRE_FIREBIRD();
  // How the pending edit is posted; the row is gone on the server, and the
  // error handler answers "skip".
  enum How { post, checkBrowseMode, insert };
  struct Case {
    How how;
    int id;
    TIB_DatasetState state;  // afterwards
    const char* name;        // what the Fields row shows afterwards
  } cases[] = {
      // An explicit post leaves the edit open with its change.
      {post, 1, dssEdit, "edited"},
      // Leaving the row gives the edit up.
      {checkBrowseMode, 2, dssBrowse, "two"},
      // A new row after it: the skipped edit is given up, the insert goes on.
      {insert, 3, dssInsert, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string id = std::to_string(c.id);
    TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = " + id);
    ds->SetUpdateModeEdit(umAllWhereKey);
    ds->Open();
    int posted = 0, errors = 0;
    // Counts AfterPost events; a skipped write must raise none.
    ds->AfterPost = [&](TIB_Dataset&) { ++posted; };
    ds->OnPostError = [&](TIB_Dataset&, const std::exception& e, TIB_UpdateAction& action) {
      EXPECT_STREQ(e.what(), "Record was not located to update");
      ++errors;
      action = uacSkip;
    };
    // The row is deleted in the dataset's transaction, so the coming write finds no row and
    // OnPostError answers skip.
    Exec("DELETE FROM T WHERE ID = " + id);
    ds->FieldByName("NAME")->SetAsString("edited");
    ASSERT_EQ(ds->State(), dssEdit);
    switch (c.how) {
      case post: ds->Post(); break;
      case checkBrowseMode: ds->CheckBrowseMode(); break;
      case insert: ds->Insert(); break;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(posted, 0);
    // The post counts as unsuccessful whichever way the write was reached.
    EXPECT_EQ(ds->WasPostSuccessful(), 0);
    EXPECT_EQ(ds->State(), c.state);
    // The edit case keeps its change, CheckBrowseMode shows the row as read, and the insert case
    // shows the empty new row.
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), c.name);
    EXPECT_EQ(ds->ControlsDisabledLevel(), 0);
    // NeedToPost is true for the edit or insert still open, which is cancelled before close.
    if (ds->NeedToPost()) ds->Cancel();
    ds->Close();
    transaction->Commit();
    // No case wrote the edited name.
    EXPECT_EQ(Count("NAME = 'edited'"), 0);
  }
}

// The other connection holds the row; the edit error handler answers the refused lock.
TEST_P(DatasetEditingKeyLinksTest, EditErrorEventDecidesAboutARefusedRowLock) {
  LUMBRO_REQUIRE_FIREBIRD();
  struct Case {
    TIB_UpdateAction answer;
    TIB_DatasetState state;  // after Edit
    int edits;               // AfterEdit events
  } cases[] = {
      // The other connection lets go of the row, then the lock is tried again.
      {uacRetry, dssEdit, 1},
      // The row is left unedited.
      {uacSkip, dssBrowse, 0},
  };
  // One competing connection and transaction serve both cases; each case commits them at its end.
  TIB_Connection* other = test::NewTestConnection(session, path);
  TIB_Transaction* otherTr = Transaction(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TIB_Cursor* holder = Dataset("SELECT ID, NAME FROM T WHERE ID = 1", other, otherTr);
    TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
    holder->SetPessimisticLocking(true);
    ds->SetPessimisticLocking(true);
    holder->Open();
    holder->Edit();
    ds->Open();
    std::vector<std::string> seen;
    int edits = 0;
    ds->AfterEdit = [&](TIB_Dataset&) { ++edits; };
    // In the retry case the handler makes the holder let go before answering, so the retried lock
    // succeeds.
    ds->OnEditError = [&](TIB_Dataset&, const std::exception& e, TIB_UpdateAction& action) {
      seen.push_back(e.what());
      if (c.answer == uacRetry) holder->Cancel();
      action = c.answer;
    };
    ds->Edit();
    // The handler was called exactly once, with the lock error; the retry did not fail again.
    EXPECT_EQ(seen, std::vector<std::string>{"[" + ds->Name() + "] Record is locked by another user"});
    EXPECT_EQ(ds->State(), c.state);
    EXPECT_EQ(edits, c.edits);
    // The dataset's transaction holds a lock only when the edit went ahead.
    EXPECT_EQ(transaction->PessimisticLockCount(), c.state == dssEdit ? 1 : 0);
    // In the skip case the holder is still editing and is cancelled here.
    if (holder->NeedToPost()) holder->Cancel();
    if (ds->State() == dssEdit) {
      // Only the retry case posts, so only it writes the name checked after the loop.
      ds->FieldByName("NAME")->SetAsString("after the lock");
      ds->Post();
    }
    // Both transactions end, so neither keeps a lock into the next case.
    transaction->Commit();
    otherTr->Commit();
    ds->Close();
    holder->Close();
  }
  EXPECT_EQ(Count("ID = 1 AND NAME = 'after the lock'"), 1);
}

// ---- Held locks, PostRetaining, DB_KEY scope ---------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, CancelReleasesTheHeldLockAloneAndAPostKeepsItsRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Connection* other = test::NewTestConnection(session, path);
  TIB_Transaction* otherTr = Transaction(other);
  // Work of the other transaction that the lock's release must leave alone.
  TIB_Cursor* inserter = Dataset("SELECT ID, NAME FROM T", other, otherTr);
  inserter->Prepare();
  inserter->Insert();
  inserter->FieldByName("ID")->SetAsInteger(40);
  inserter->FieldByName("NAME")->SetAsString("kept");
  inserter->Post();
  TIB_Cursor* holder = Dataset("SELECT ID, NAME FROM T WHERE ID = 1", other, otherTr);
  TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  holder->SetPessimisticLocking(true);
  ds->SetPessimisticLocking(true);
  holder->Open();
  holder->Edit();
  ASSERT_EQ(otherTr->PessimisticLockCount(), 1);
  // Cancel drops the lock count to 0 while the transaction stays started, so the lock is released
  // without ending the transaction.
  holder->Cancel();
  EXPECT_EQ(otherTr->PessimisticLockCount(), 0);
  EXPECT_TRUE(otherTr->Started());
  // An unmodified edit that leaves through CheckBrowseMode lets go as well.
  holder->Edit();
  ASSERT_EQ(otherTr->PessimisticLockCount(), 1);
  holder->CheckBrowseMode();
  EXPECT_EQ(holder->State(), dssBrowse);
  EXPECT_EQ(otherTr->PessimisticLockCount(), 0);
  // The other transaction is still open, yet its lock is gone.
  ds->Open();
  ds->Edit();
  EXPECT_EQ(ds->State(), dssEdit);
  EXPECT_EQ(transaction->PessimisticLockCount(), 1);
  ds->FieldByName("NAME")->SetAsString("mine");
  ds->Post();
  // The post brings the dataset's lock count back to 0.
  EXPECT_EQ(transaction->PessimisticLockCount(), 0);
  transaction->Commit();
  otherTr->Commit();
  EXPECT_EQ(Count("ID = 1 AND NAME = 'mine'"), 1);
  // Row 40 arrives with the other transaction's commit, so releasing its locks undid none of its
  // other work.
  EXPECT_EQ(Count("ID = 40 AND NAME = 'kept'"), 1);
}

// Two datasets of one transaction each hold a row lock (a savepoint of their own): ending one's lock
// neither undoes what the other wrote (or a plain statement of the transaction) nor takes the other's
// lock away; a lock is undone on the server when nothing written after it would go with it, else it
// lasts until the transaction ends. Locks are seen from a second connection.
TEST_P(DatasetEditingKeyLinksTest, RowLocksOfTwoDatasetsInOneTransaction) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Connection* other = test::NewTestConnection(session, path);
  TIB_Transaction* otherTr = Transaction(other);
  // Read committed, so every probe sees what the dataset's transaction has committed so far.
  otherTr->SetIsolation(tiCommitted);
  // Tries a pessimistic edit of the row from the other connection; an error means the row is
  // locked. The other transaction commits after each probe so that it holds nothing.
  const auto lockedElsewhere = [&](int id) {
    TIB_Cursor* probe = Dataset("SELECT ID, NAME FROM T WHERE ID = " + std::to_string(id), other, otherTr);
    probe->SetPessimisticLocking(true);
    probe->Open();
    const bool locked = !ErrorOf([&] { probe->Edit(); }).empty();
    if (!locked) probe->Cancel();
    probe->Close();
    otherTr->Commit();
    return locked;
  };
  TIB_Cursor* a = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
  TIB_Cursor* b = Dataset("SELECT ID, NAME FROM T WHERE ID = 2");
  for (TIB_Cursor* ds : {a, b}) ds->SetPessimisticLocking(true);
  const auto post = [](TIB_Cursor* ds, const std::string& name) {
    ds->FieldByName("NAME")->SetAsString(name);
    ds->Post();
  };
  struct Case {
    const char* Name;
    bool BLocks;                     // b takes a lock after a
    std::function<void()> EndLocks;  // after the locks were taken
    // For example "b posts, a cancels" gives -1, 1: row 1 is not probed, and row 2, written by b's
    // post, is seen as locked until the commit.
    int Row1Locked, Row2Locked;      // seen from the other connection before the commit; -1: not asked
    const char* Name1;               // after the commit
    const char* Name2;
    const char* Written;             // a row the transaction wrote otherwise, after the commit
  };
  const Case cases[] = {
      {"b posts, a cancels", true, [&] { post(b, "b2"), a->Cancel(); }, -1, 1, "one", "b2", nullptr},
      {"a cancels, b keeps its lock", true, [&] { a->Cancel(); }, -1, 1, "one", "b2", nullptr},
      {"b cancels, a cancels", true, [&] { b->Cancel(), a->Cancel(); }, 0, 0, "one", "two", nullptr},
      {"a posts, b cancels", true, [&] { post(a, "a1"), b->Cancel(); }, 1, -1, "a1", "two", nullptr},
      {"a alone cancels", false, [&] { a->Cancel(); }, 0, -1, "one", "two", nullptr},
      {"a statement updates, a cancels", false,
       [&] { Exec("UPDATE T SET NAME = 'dsql' WHERE ID = 3"), a->Cancel(); }, 1, -1, "one", "two",
       "ID = 3 AND NAME = 'dsql'"},
      {"a statement inserts, a cancels", false,
       [&] { Exec("INSERT INTO T VALUES (6, 'six', 6)"), a->Cancel(); }, 1, -1, "one", "two", "ID = 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    a->Open();
    b->Open();
    a->Edit();
    if (c.BLocks) b->Edit();
    // One lock per dataset that entered edit, both counted in the shared transaction.
    ASSERT_EQ(transaction->PessimisticLockCount(), c.BLocks ? 2 : 1);
    c.EndLocks();
    if (c.Row1Locked >= 0) {
      EXPECT_EQ(lockedElsewhere(1), c.Row1Locked == 1);
    }
    if (c.Row2Locked >= 0) {
      EXPECT_EQ(lockedElsewhere(2), c.Row2Locked == 1);
    }
    // A dataset b still editing, as in "a cancels, b keeps its lock", posts "b2" so that the
    // commit carries its name.
    if (b->State() == dssEdit) post(b, "b2");
    transaction->Commit();
    EXPECT_EQ(Count("ID = 1 AND NAME = '" + std::string(c.Name1) + "'"), 1);
    EXPECT_EQ(Count("ID = 2 AND NAME = '" + std::string(c.Name2) + "'"), 1);
    if (c.Written) {
      EXPECT_EQ(Count(c.Written), 1);
    }
    // After the commit no lock on row 1 remains in any case.
    EXPECT_FALSE(lockedElsewhere(1));
    // Rows 1 to 3 get their names back and row 6 is removed, so every case starts from the same
    // rows.
    ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'one' WHERE ID = 1"), "");
    ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'two' WHERE ID = 2"), "");
    ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'three' WHERE ID = 3"), "");
    ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID = 6"), "");
  }
}

// A retaining post of an edit under a row lock writes the row; a cancel afterwards keeps what was
// written, on the server as in the row.
TEST_P(DatasetEditingKeyLinksTest, CancelAfterPostRetainingKeepsTheRetainedEdit) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The same steps run without a row lock and with one; both must keep the retained edit.
  for (bool locking : {false, true}) {
    SCOPED_TRACE(locking ? "with a row lock" : "without a row lock");
    TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 3");
    ds->SetPessimisticLocking(locking);
    ds->Open();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("retained");
    ds->PostRetaining();
    // PostRetaining writes the row yet leaves the edit open for further changes.
    EXPECT_EQ(ds->State(), dssEdit);
    ds->FieldByName("NAME")->SetAsString("dropped");
    ds->Cancel();
    // The cancel goes back to the retained value, not to the value first read.
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "retained");
    transaction->Commit();
    EXPECT_EQ(Count("ID = 3 AND NAME = 'retained'"), 1);
    // Row 3 gets its name back for the second pass.
    ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'three' WHERE ID = 3"), "");
  }
}

TEST_P(DatasetEditingKeyLinksTest, PostRetainingKeepsTheInsertOpen) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "then cancelled" : "then posted");
    // Separate IDs, so the passes cannot see each other's row.
    const std::string id = cancel ? "31" : "30";
    TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T");
    ds->Prepare();
    ds->Insert();
    ds->FieldByName("ID")->SetAsString(id);
    ds->FieldByName("NAME")->SetAsString("first");
    ds->PostRetaining();
    // The insert stays open after its row has been written.
    EXPECT_EQ(ds->State(), dssInsert);
    ds->FieldByName("NAME")->SetAsString("second");
    if (cancel)
      ds->Cancel();
    else
      ds->Post();
    EXPECT_NE(ds->State(), dssInsert);
    transaction->Commit();
    // Unlike the retaining edit above, a cancel after a retaining insert leaves no row at all on
    // the server.
    EXPECT_EQ(Count("ID = " + id), cancel ? 0 : 1);
    EXPECT_EQ(Count("ID = " + id + " AND NAME = 'second'"), cancel ? 0 : 1);
  }
}

TEST_F(DatasetEditingServerTest, DBKeyOfARowIsRefusedOutsideTheTransactionThatReadIt) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (bool connectionScope : {false, true}) {
    SCOPED_TRACE(connectionScope ? "DB_KEY scope of the connection" : "DB_KEY scope of the transaction");
    TIB_Connection* c = test::NewTestConnection(session, path);
    // In the second pass the connection's DB_KEY scope is set with dpbTrue.
    if (connectionScope) c->SetDBKeyScope(dpbTrue);
    TIB_Transaction* reader = Transaction(c);
    // Rows are read in one transaction and written in another on the same connection, so the key
    // taken while reading is used outside the reader.
    TIB_Transaction* writer = Transaction(c);
    // Each pass edits a different row of N, and its new name carries the pass number.
    const std::string name = connectionScope ? "'b'" : "'a'";
    // The dataset is keyed by hand on the row's DB_KEY, so the update finds the row by that key.
    TIB_Cursor* ds = Dataset("SELECT N.RDB$DB_KEY, K, NAME FROM N WHERE NAME = " + name, "N.RDB$DB_KEY", c, reader);
    ds->SetTransactionForUpdates(writer);
    ds->SetUpdateModeEdit(umAllWhereKey);
    ds->Open();
    ASSERT_EQ(ds->State(), dssBrowse);
    ds->FieldByName("NAME")->SetAsString("x" + std::to_string(connectionScope));
    const std::string error = ErrorOf([&] { ds->Post(); });
    if (connectionScope) {
      EXPECT_EQ(error, "");
      writer->Commit();
    } else {
      // With the scope of the transaction the post is refused with this text, and the row stays
      // unwritten.
      EXPECT_EQ(error, "DB_KEY of the row is not valid outside the transaction that read it");
      ds->Cancel();
    }
    ds->Close();
    EXPECT_EQ(Count("NAME = 'x" + std::to_string(connectionScope) + "'", "N"), connectionScope ? 1 : 0);
  }
}

// ---- Read-only rules of columns and controls --------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, ControlsFollowTheStateAndItsPreventFlag) {
  LUMBRO_REQUIRE_FIREBIRD();
  enum Prevent { none, editing, inserting, searching };
  enum Where { prepared, browse, edit, insert, search };
  // readOnly is what GetControlsReadOnly must answer for the state, the prevent flag set and the
  // column's own read-only flag.
  struct Case {
    Where where;
    Prevent prevent;
    bool columnReadOnly;
    bool readOnly;
  } cases[] = {
      {browse, none, false, false},      {browse, editing, false, true},    {browse, inserting, false, false},
      {prepared, inserting, false, true}, {prepared, editing, false, false}, {edit, editing, false, true},
      {edit, inserting, false, false},   {insert, inserting, false, true},  {insert, editing, false, false},
      {search, searching, false, true},  {search, editing, true, false},    {browse, none, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.where) + "/" + std::to_string(c.prevent) + "/" + std::to_string(c.columnReadOnly));
    TIB_Cursor* ds = Dataset("SELECT ID, NAME FROM T WHERE ID = 1");
    // Prepared and insert start from Prepare, the others from an opened dataset.
    if (c.where == prepared || c.where == insert)
      ds->Prepare();
    else
      ds->Open();
    if (c.where == edit) ds->Edit();
    if (c.where == insert) ds->Insert();
    if (c.where == search) ds->Search();
    // The prevent flags are set after the state is reached, and only the case's own flag is on.
    ds->SetPreventEditing(c.prevent == editing);
    ds->SetPreventInserting(c.prevent == inserting);
    ds->SetPreventSearching(c.prevent == searching);
    TIB_Column* name = ds->FieldByName("NAME");
    name->SetReadOnly(c.columnReadOnly);
    EXPECT_EQ(name->GetControlsReadOnly(), c.readOnly);
    name->SetReadOnly(false);
    // The force flag makes the controls read-only whatever the state and the other flags are.
    name->SetForceControlsReadOnly(true);
    EXPECT_TRUE(name->GetControlsReadOnly());
    // Edit, insert and search are left before the next case opens its dataset.
    if (ds->NeedToPost() || ds->State() == dssSearch) ds->Cancel();
  }
}

TEST_P(DatasetEditingKeyLinksTest, ColumnsTheEditStatementDoesNotWriteAreReadOnlyWhileEditing) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = 2");
  // The custom statement writes NAME alone.
  ds->EditSQL().Add("UPDATE T SET NAME = :NAME WHERE ID = :OLD_ID");
  ds->Open();
  ds->FieldByName("NAME")->SetAsString("custom");
  ds->Post();
  // In browse state QTY is not read-only; only during an edit are the columns the statement does
  // not write read-only.
  EXPECT_FALSE(ds->FieldByName("QTY")->GetReadOnly());
  ds->Edit();
  EXPECT_TRUE(ds->FieldByName("QTY")->GetReadOnly());
  EXPECT_FALSE(ds->FieldByName("NAME")->GetReadOnly());
  ds->Cancel();

  // A statement made for the row at hand writes whatever the next edit changes.
  TIB_Cursor* mod = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = 3");
  // A statement generated for the changed columns, unlike the custom one, does not make the other
  // columns read-only.
  mod->SetUpdateModeEdit(umModWhereKey);
  mod->Open();
  mod->FieldByName("NAME")->SetAsString("name only");
  mod->Post();
  mod->Edit();
  EXPECT_FALSE(mod->FieldByName("QTY")->GetReadOnly());
  mod->FieldByName("QTY")->SetAsInteger(33);
  mod->Post();
  transaction->Commit();
  // QTY of row 2 is still 2 because the custom statement never wrote it.
  EXPECT_EQ(Count("ID = 2 AND NAME = 'custom' AND QTY = 2"), 1);
  EXPECT_EQ(Count("ID = 3 AND NAME = 'name only' AND QTY = 33"), 1);
}

// ---- Select-row statement -------------------------------------------------------------------------------

TEST_P(DatasetEditingKeyLinksTest, CustomSelectRowReadsTheRowBack) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* gen = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = 4");
  gen->Open();
  // Without a select-row statement this call throws.
  EXPECT_EQ(ErrorOf([&] { gen->SQL_SelectRow(); }), "Not supported yet");

  TIB_Cursor* ds = Dataset("SELECT ID, NAME, QTY FROM T WHERE ID = 4");
  // :ID is bound from the current row's ID.
  ds->SelectRowSQL().Add("SELECT NAME, QTY FROM T WHERE ID = :ID");
  ds->Open();
  // Changed through the dataset's own transaction, so the read-back sees the change.
  Exec("UPDATE T SET NAME = 'changed', QTY = 44 WHERE ID = 4");
  EXPECT_TRUE(ds->SQL_SelectRow());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 44);
  // Values read back in browse state are not marked as modified, and the state stays browse.
  EXPECT_FALSE(ds->FieldByName("NAME")->IsModified());
  EXPECT_EQ(ds->State(), dssBrowse);
  Exec("DELETE FROM T WHERE ID = 4");
  // Once the row is gone the read-back returns false and the fields keep what they showed before.
  EXPECT_FALSE(ds->SQL_SelectRow());
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");
}

}  // namespace
}  // namespace lumbro
