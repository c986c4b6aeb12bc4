// Editing a buffered dataset against the real Firebird server, each change checked from a second
// attachment and every statement counted by triggers: plain edits, inserts and deletes; cached
// updates (an insert deleted again sends nothing, inserts and a delete applied together, an edited row
// that vanished on the server written as new, a rollback returning applied changes to pending,
// CancelUpdates giving the rows back, the record counts once committed, a refresh that keeps the
// pending changes, applied changes undone by any kind of rollback, an applied row changed again and
// then applied, rolled back or cancelled); posted rows that fail the
// in-memory filter; the settings cached updates refuse; the bounded "ignore"; edits, locks and deletes
// WHERE CURRENT OF the fields cursor; and DB_KEY keys that end with a hard commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "db/statement/IB_UpdateSQL.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

// Shows the count of the select's rows as the cursor sees them, without the
// cached changes still waiting.
class CountingBDataset : public TIB_BDataset {
 public:
  using TIB_BDataset::TIB_BDataset;
  int64_t CursorRecordCount() { return SysGetCursorRecordCount(); }
};

class BDatasetEditingServerTest : public ::testing::Test {
 protected:
  // How ds gets its key links and fetches its rows; a fixture run under
  // every set-up answers its parameter.
  virtual test::DatasetSetup EditingSetup() const { return {test::KeyLinksBy::Hand, true}; }

  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("bedit");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL)"), "");
    // Row 4 refuses every update, whatever it holds.
    ASSERT_EQ(scratch->Execute("CREATE EXCEPTION ROW_FROZEN 'row 4 is frozen'"), "");
    ASSERT_EQ(scratch->Execute("CREATE TRIGGER T_FROZEN FOR T BEFORE UPDATE AS BEGIN "
                               "IF (OLD.ID = 4) THEN EXCEPTION ROW_FROZEN; END"),
              "");
    // Every statement that reaches T leaves a line in HITS.
    ASSERT_EQ(scratch->Execute("CREATE TABLE HITS (K VARCHAR(1))"), "");
    for (const char* kind : {"INSERT", "UPDATE", "DELETE"}) {
      ASSERT_EQ(scratch->Execute(std::string("CREATE TRIGGER T_") + kind + " FOR T AFTER " + kind +
                                 " AS BEGIN INSERT INTO HITS VALUES ('" + kind[0] + "'); END"),
                "");
    }
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"),
                "");
    ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
    session = new TIB_Session(nullptr);
    scratchPath = fb.dir + "/" + file;
    connection = test::NewTestConnection(session, scratchPath);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    ds.reset(new CountingBDataset(nullptr));
    MakeLive(ds.get(), "DS1", "SELECT ID, NAME FROM T ORDER BY ID");
  }

  // Makes `d` a live dataset of the set-up over `sql`, keyed on ID.
  void MakeLive(TIB_BDataset* d, const std::string& name, const std::string& sql) {
    d->SetName(name);
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    d->SetSQLText(sql);
    test::ApplyKeyLinks(d, EditingSetup().keyLinks, "ID");
    d->SetFetchWholeRows(EditingSetup().wholeRows);
    d->SetRequestLive(true);
  }

  void TearDown() override {
    ds.reset();
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }
  int64_t Count(const std::string& where) { return Scalar("SELECT COUNT(*) FROM T WHERE " + where); }
  int64_t Hits() { return Scalar("SELECT COUNT(*) FROM HITS"); }
  int64_t CursorRecordCount() { return static_cast<CountingBDataset*>(ds.get())->CursorRecordCount(); }

  void GoTo(int id) {
    ds->First();
    while (!ds->Eof() && ds->FieldByName("ID")->AsInteger() != id) ds->Next();
    ASSERT_FALSE(ds->Eof()) << id;
  }

  void InsertRow(int id, const std::string& name) {
    ds->Insert();
    ASSERT_EQ(ds->State(), dssInsert);
    ds->FieldByName("ID")->SetAsInteger(id);
    ds->FieldByName("NAME")->SetAsString(name);
    ds->Post();
  }

  // The table as SetUp left it, with no statement counted: one round of a case table each.
  void ResetRows() {
    ASSERT_EQ(scratch->Execute("DELETE FROM T"), "");
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"),
                "");
    ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
  }

  // Opens ds (cached) on the table as SetUp left it; applies a first change with NAME 'first' (an
  // insert of newId, or an edit of row oldId that gives it newId), then posts a second change of
  // that row: a delete, or NAME 'second'.
  void ApplyThenChangeAgain(bool insert, bool del, int oldId, int newId) {
    ResetRows();
    ds->Open();
    if (insert) {
      InsertRow(newId, "first");
    } else {
      GoTo(oldId);
      if (newId != oldId) ds->FieldByName("ID")->SetAsInteger(newId);
      ds->FieldByName("NAME")->SetAsString("first");
      ds->Post();
    }
    ds->ApplyUpdates();
    GoTo(newId);
    if (del) {
      ds->Delete();
    } else {
      ds->FieldByName("NAME")->SetAsString("second");
      ds->Post();
    }
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  std::string scratchPath;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds;
};

// The cases on ds under both key-link set-ups, with whole rows and keys only.
class BDatasetEditingSetupTest : public BDatasetEditingServerTest,
                                 public ::testing::WithParamInterface<test::DatasetSetup> {
 protected:
  test::DatasetSetup EditingSetup() const override { return GetParam(); }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetEditingSetupTest);

// ---- Without cached updates -----------------------------------------------------------------------------

TEST_P(BDatasetEditingSetupTest, EditInsertAndDeleteReachTheServer) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->Open();
  GoTo(2);
  ds->FieldByName("NAME")->SetAsString("two");
  EXPECT_EQ(ds->State(), dssEdit);
  ds->Post();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "two");

  InsertRow(10, "ten");
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);

  GoTo(3);
  ds->Delete();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_NE(ds->FieldByName("ID")->AsInteger(), 3);

  // A changed key: the row is found by the key it had.
  GoTo(5);
  ds->FieldByName("ID")->SetAsInteger(50);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 50);
  transaction->Commit();

  EXPECT_EQ(Count("ID = 2 AND NAME = 'two'"), 1);
  EXPECT_EQ(Count("ID = 10 AND NAME = 'ten'"), 1);
  EXPECT_EQ(Count("ID = 3"), 0);
  EXPECT_EQ(Count("ID = 50 AND NAME = 'n5'"), 1);
  EXPECT_EQ(Count("ID = 5"), 0);
  EXPECT_EQ(Hits(), 4);
}

TEST_P(BDatasetEditingSetupTest, PostedRowThatFailsTheFilterLeavesTheView) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetFilterInMemText("NAME <> 'hidden'");
  ds->SetFiltered(true);
  ds->Open();
  const auto shownIds = [&] {
    std::vector<int> ids;
    for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(ds->FieldByName("ID")->AsInteger());
    return ids;
  };
  ASSERT_EQ(shownIds(), (std::vector<int>{1, 2, 3, 4, 5}));
  GoTo(2);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("hidden");
  ds->Post();
  EXPECT_NE(ds->FieldByName("ID")->AsInteger(), 2);
  InsertRow(12, "hidden");
  EXPECT_NE(ds->FieldByName("ID")->AsInteger(), 12);
  InsertRow(13, "shown");
  // A new row stays where it was inserted.
  std::vector<int> shown = shownIds();
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<int>{1, 3, 4, 5, 13}));
  transaction->Commit();
  EXPECT_EQ(Count("NAME = 'hidden'"), 2);
}

TEST_P(BDatasetEditingSetupTest, ChangedOrderingColumnMarksTheRowUnsorted) {
  LUMBRO_REQUIRE_FIREBIRD();
  // NAME is the ordering link, ID the second ordering column.
  ds->OrderingItems().SetText("O=NAME, ID;NAME DESC, ID DESC");
  ds->OrderingLinks().SetText("NAME=1");
  ds->SetOrderingItemNo(1);
  ds->Open();
  const auto postedUnsorted = [&](int id, const char* column, const std::string& value) {
    GoTo(id);
    ds->FieldByName(column)->SetAsString(value);
    ds->Post();
    const TIB_Node* node = ds->NodeList().CurRef().Node;
    return node && node->RowFlags.Contains(rfUnsorted);
  };
  EXPECT_TRUE(postedUnsorted(1, "NAME", "z1"));
  EXPECT_TRUE(postedUnsorted(2, "ID", "20"));
}

TEST_P(BDatasetEditingSetupTest, CancelledInsertLeavesNoRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->Open();
  const int before = ds->BufferRowCount();
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(11);
  ds->Cancel();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->BufferRowCount(), before);
  transaction->Commit();
  EXPECT_EQ(Hits(), 0);
}

// A NOT NULL column is a required field in the dataset's rows as in its cursor's: a post that leaves it
// empty is refused before anything reaches the server, and the row stays in its state.
TEST_P(BDatasetEditingSetupTest, NotNullColumnsAreRequiredFields) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->Open();
  // The cursor row holds the key alone when the dataset reads keys only.
  for (TIB_Row* row : {&ds->Fields(), &ds->BufferFields(), &ds->CursorFields()}) {
    for (const char* name : {"ID", "NAME"}) {
      SCOPED_TRACE(name);
      TIB_Column* column = nullptr;
      if (row == &ds->CursorFields() && !row->GetByName(name, column)) continue;
      EXPECT_FALSE(row->ByName(name)->IsNullable());
      EXPECT_TRUE(row->ByName(name)->GetRequired());
    }
  }
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(20);
  EXPECT_EQ(test::RaisedBy([&] { ds->Post(); }), "NAME is a required field");
  EXPECT_EQ(ds->State(), dssInsert);
  ds->Cancel();
  GoTo(2);
  ds->Edit();
  ds->FieldByName("NAME")->Clear();
  EXPECT_EQ(test::RaisedBy([&] { ds->Post(); }), "NAME is a required field");
  EXPECT_EQ(ds->State(), dssEdit);
  ds->Cancel();
  transaction->Commit();
  EXPECT_EQ(Hits(), 0);
}

// A column the server computes shows, after an insert or an edit is posted, the value the server holds,
// whether or not the dataset asks for its rows to be read again after a write.
TEST_P(BDatasetEditingSetupTest, ComputedColumnsShowTheServersValueAfterAPost) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, QTY INTEGER, "
                             "TWICE COMPUTED BY (QTY * 2), LABEL COMPUTED BY ('q' || QTY))"),
            "");
  ASSERT_EQ(scratch->Execute("INSERT INTO C (ID, QTY) VALUES (1, 5)"), "");
  for (const unsigned synchro : {0u, unsigned{TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert}}) {
    SCOPED_TRACE(synchro == 0 ? "no re-read asked for" : "re-read after edit and insert");
    std::unique_ptr<TIB_BDataset, TComponentDeleter> c(new TIB_BDataset(nullptr));
    MakeLive(c.get(), "COMPUTED", "SELECT ID, QTY, TWICE, LABEL FROM C ORDER BY ID");
    c->SetBufferSynchroFlags(synchro);
    c->Open();
    const int id = synchro == 0 ? 2 : 3;
    c->Insert();
    c->FieldByName("ID")->SetAsInteger(id);
    c->FieldByName("QTY")->SetAsInteger(7);
    c->Post();
    ASSERT_EQ(c->State(), dssBrowse);
    ASSERT_EQ(c->FieldByName("ID")->AsInteger(), id);
    EXPECT_EQ(c->FieldByName("TWICE")->AsInteger(), 14);
    EXPECT_EQ(c->FieldByName("LABEL")->AsString(), "q7");
    c->Edit();
    c->FieldByName("QTY")->SetAsInteger(8);
    c->Post();
    ASSERT_EQ(c->State(), dssBrowse);
    EXPECT_EQ(c->FieldByName("TWICE")->AsInteger(), 16);
    EXPECT_EQ(c->FieldByName("LABEL")->AsString(), "q8");
    // A row read at the open, edited, shows the new value, also when the dataset comes back to it.
    const auto toFirstRow = [&] {
      for (c->First(); !c->Eof() && c->FieldByName("ID")->AsInteger() != 1;) c->Next();
      ASSERT_FALSE(c->Eof());
    };
    toFirstRow();
    const int qty = synchro == 0 ? 6 : 9;
    c->Edit();
    c->FieldByName("QTY")->SetAsInteger(qty);
    c->Post();
    EXPECT_EQ(c->FieldByName("TWICE")->AsInteger(), 2 * qty);
    c->Last();
    toFirstRow();
    EXPECT_EQ(c->FieldByName("TWICE")->AsInteger(), 2 * qty);
    transaction->Commit();
    EXPECT_EQ(Scalar("SELECT TWICE FROM C WHERE ID = 1"), 2 * qty);
    EXPECT_EQ(Scalar("SELECT TWICE FROM C WHERE ID = " + std::to_string(id)), 16);
  }
}

// A row whose key a trigger assigns: after the insert's post the row holds the server's values, the key,
// a column the trigger sets and the computed column alike, whether or not the dataset asks for its rows
// to be read again after a write, and with cached updates once applied; an edit's post too.
TEST_P(BDatasetEditingSetupTest, ComputedColumnsShowTheServersValueAfterAServerKeyedInsert) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE SEQUENCE GEN_ITEMS"), "");
  ASSERT_EQ(scratch->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(40), "
                             "LABEL_LEN COMPUTED BY (CHAR_LENGTH(LABEL)), STAMP VARCHAR(50))"),
            "");
  ASSERT_EQ(scratch->Execute("CREATE TRIGGER ITEMS_BIU FOR ITEMS BEFORE INSERT OR UPDATE AS BEGIN "
                             "IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_ITEMS; "
                             "NEW.STAMP = 'set:' || COALESCE(NEW.LABEL, ''); END"),
            "");
  struct Round {
    const char* name;
    unsigned synchro;
    bool cached;
  };
  const unsigned both = TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert;
  int expectedId = 0;
  for (const Round& r : {Round{"no re-read asked for", 0u, false}, Round{"re-read after edit and insert", both, false},
                         Round{"cached updates", 0u, true}}) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<TIB_BDataset, TComponentDeleter> c(new TIB_BDataset(nullptr));
    MakeLive(c.get(), "ITEMS", "SELECT ID, LABEL, LABEL_LEN, STAMP FROM ITEMS ORDER BY ID");
    c->SetCheckRequired(false);
    c->SetBufferSynchroFlags(r.synchro);
    c->SetCachedUpdates(r.cached);
    c->Open();
    const auto post = [&] {
      c->Post();
      if (r.cached) {
        c->ApplyUpdates();
        c->CommitUpdates();
      }
      ASSERT_EQ(c->State(), dssBrowse);
    };
    c->Insert();
    c->FieldByName("LABEL")->SetAsString("hello");
    post();
    ++expectedId;
    EXPECT_EQ(c->FieldByName("ID")->AsInteger(), expectedId);
    EXPECT_EQ(c->FieldByName("STAMP")->AsString(), "set:hello");
    EXPECT_EQ(c->FieldByName("LABEL_LEN")->AsInteger(), 5);
    c->Edit();
    c->FieldByName("LABEL")->SetAsString("hi");
    post();
    EXPECT_EQ(c->FieldByName("ID")->AsInteger(), expectedId);
    EXPECT_EQ(c->FieldByName("STAMP")->AsString(), "set:hi");
    EXPECT_EQ(c->FieldByName("LABEL_LEN")->AsInteger(), 2);
    // The row in the buffer holds them too.
    c->First();
    while (!c->Eof() && c->FieldByName("ID")->AsInteger() != expectedId) c->Next();
    ASSERT_FALSE(c->Eof());
    EXPECT_EQ(c->FieldByName("LABEL_LEN")->AsInteger(), 2);
    transaction->Commit();
    EXPECT_EQ(Scalar("SELECT LABEL_LEN FROM ITEMS WHERE ID = " + std::to_string(expectedId)), 2);
  }
}

// An edited row that another attachment deleted: a handler that ignores the failure has the row read
// again and written as a new row. A row the server keeps refusing: a handler that keeps ignoring is
// answered with the failure after one round of reading the row again, instead of holding the post for
// ever.
TEST_P(BDatasetEditingSetupTest, IgnoredFailureGetsOneResyncRoundPerRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->Open();
  int calls = 0;
  ds->OnUpdateError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateKind, TIB_UpdateAction& Action) {
    ++calls;
    Action = uacIgnore;
  };
  GoTo(2);
  ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID = 2"), "");
  ds->FieldByName("NAME")->SetAsString("back");
  ds->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds->State(), dssBrowse);

  calls = 0;
  GoTo(4);
  ds->FieldByName("NAME")->SetAsString("four");
  EXPECT_NE(test::RaisedBy([&] { ds->Post(); }).find("row 4 is frozen"), std::string::npos);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ds->State(), dssEdit);
  ds->Cancel();
  transaction->Commit();
  EXPECT_EQ(Count("ID = 2 AND NAME = 'back'"), 1);
  EXPECT_EQ(Count("ID = 4 AND NAME = 'n4'"), 1);
}

// ---- Positioned writes and DB_KEY keys -----------------------------------------------------------------------

// An edit, a row lock and a delete written WHERE CURRENT OF the fields cursor, one after the other on the
// open dataset and checked from another attachment: the lock holds its row against a second writer; a
// positioned delete discards the cursor, and the next positioned write opens one of its own.
TEST_P(BDatasetEditingSetupTest, PositionedWritesGoThroughTheFieldsCursor) {
  LUMBRO_REQUIRE_FIREBIRD();
  enum Kind { edit, lock, remove };
  TIB_Connection* other = test::NewTestConnection(session, scratchPath);
  auto* otherTr = new TIB_Transaction(session);
  otherTr->SysAddConnection(other);
  // What the other attachment meets when it writes the row: "" or the server's message.
  const auto otherWrites = [&](int id) {
    std::unique_ptr<TIB_DSQL, TComponentDeleter> st(new TIB_DSQL(nullptr));
    st->SetConnection(other);
    st->SetTransaction(otherTr);
    st->SetSQLText("UPDATE T SET NAME = NAME WHERE ID = " + std::to_string(id));
    const std::string error = test::RaisedBy([&] { st->Execute(); });
    otherTr->Rollback();
    return error;
  };
  struct Case {
    Kind kind;
    int id;
  } cases[] = {{edit, 2}, {lock, 3}, {remove, 4}, {edit, 5}};
  ds->SetSearchedEdits(false);
  ds->SetSearchedDeletes(false);
  ds->Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " of row " + std::to_string(c.id));
    ds->SetPessimisticLocking(c.kind == lock);
    GoTo(c.id);
    const TIB_UpdateKind kind = c.kind == edit ? ukiModify : c.kind == lock ? ukiLock : ukiDelete;
    if (c.kind == remove) {
      ds->Delete();
      EXPECT_EQ(ds->State(), dssBrowse);
      EXPECT_NE(ds->FieldByName("ID")->AsInteger(), c.id);
    } else {
      ds->Edit();
      ASSERT_EQ(ds->State(), dssEdit);
      if (c.kind == lock) {
        // The lock went through the fields cursor, which stays on the row.
        EXPECT_TRUE(ds->FieldsCursor()->CursorIsOpen());
        EXPECT_NE(otherWrites(c.id).find("update conflicts with concurrent update"), std::string::npos);
        EXPECT_EQ(otherWrites(1), "");
      }
      ds->FieldByName("NAME")->SetAsString("p" + std::to_string(c.id));
      ds->Post();
      EXPECT_EQ(ds->State(), dssBrowse);
      EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "p" + std::to_string(c.id));
    }
    TIB_UpdateDSQL* dml = ds->UpdateSQL().DSQL(kind);
    ASSERT_NE(dml, nullptr);
    const std::string sent = dml->PreparedWasExecutedLast() ? dml->SQL().Text() : dml->LastExecutedImmedSQL();
    EXPECT_NE(sent.find("WHERE CURRENT OF " + ds->FieldsCursor()->CursorName()), std::string::npos) << sent;
  }
  // Killing the dataset's cursor takes the fields cursor along.
  ASSERT_TRUE(ds->FieldsCursor()->CursorIsOpen());
  ds->KillCursor();
  EXPECT_FALSE(ds->FieldsCursor()->CursorIsOpen());
  transaction->Commit();
  EXPECT_EQ(Count("ID = 2 AND NAME = 'p2'"), 1);
  EXPECT_EQ(Count("ID = 3 AND NAME = 'p3'"), 1);
  EXPECT_EQ(Count("ID = 4"), 0);
  EXPECT_EQ(Count("ID = 5 AND NAME = 'p5'"), 1);
  EXPECT_EQ(Count("ID = 1 AND NAME = 'n1'"), 1);
  // Once committed, the rows are free for the other attachment.
  EXPECT_EQ(otherWrites(3), "");
}

// Rows keyed by their DB_KEY: a key stays good while the transaction that read it lasts, a retaining
// commit included; after a hard commit the record slot may hold another row, so the key is refused until
// the keys are read again, unless the connection keeps DB_KEYs for its whole life.
TEST_F(BDatasetEditingServerTest, DBKeyKeysEndWithAHardCommitOfTheirTransaction) {
  LUMBRO_REQUIRE_FIREBIRD();
  enum End { none, retaining, hard, hardThenRefresh, hardConnectionScope };
  struct Case {
    End end;
    int id;
    bool refused;
  } cases[] = {{none, 1, false},
               {retaining, 2, false},
               // Row 4 refuses every update: the key is refused before the server is asked.
               {hard, 4, true},
               {hardThenRefresh, 3, false},
               {hardConnectionScope, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    TIB_Connection* conn = connection;
    TIB_Transaction* tr = transaction;
    if (c.end == hardConnectionScope) {
      conn = test::NewTestConnection(session, scratchPath);
      conn->SetDBKeyScope(dpbTrue);
      tr = new TIB_Transaction(session);
      tr->SysAddConnection(conn);
    }
    std::unique_ptr<TIB_BDataset, TComponentDeleter> keyed(new TIB_BDataset(nullptr));
    keyed->SetName("KEYED");
    keyed->SetConnection(conn);
    keyed->SetTransaction(tr);
    keyed->SetSQLText("SELECT ID, NAME FROM T WHERE ID = " + std::to_string(c.id));
    keyed->KeyLinks().Add("T.RDB$DB_KEY");
    keyed->SetRequestLive(true);
    // The rows stay in the buffer across the end of the transaction.
    keyed->SetCommitAction(caFetchAll);
    keyed->Open();
    ASSERT_EQ(keyed->FieldByName("ID")->AsInteger(), c.id);
    if (c.end == retaining) tr->CommitRetaining();
    if (c.end == hard || c.end == hardThenRefresh || c.end == hardConnectionScope) {
      tr->Commit();
      ASSERT_TRUE(keyed->Active());
    }
    if (c.end == hardThenRefresh) {
      keyed->Refresh();
      keyed->First();
      ASSERT_EQ(keyed->FieldByName("ID")->AsInteger(), c.id);
    }
    const std::string name = "k" + std::to_string(c.id);
    keyed->FieldByName("NAME")->SetAsString(name);
    const std::string error = test::RaisedBy([&] { keyed->Post(); });
    if (c.refused) {
      EXPECT_EQ(error, "DB_KEY of the row is not valid outside the transaction that read it");
      EXPECT_EQ(keyed->State(), dssEdit);
      keyed->Cancel();
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(keyed->State(), dssBrowse);
    }
    tr->Commit();
    keyed.reset();
    EXPECT_EQ(Count("ID = " + std::to_string(c.id) + " AND NAME = '" + name + "'"), c.refused ? 0 : 1);
  }
  EXPECT_EQ(Hits(), 4);
}

// ---- Changes other datasets announce -------------------------------------------------------------------------

// A notice of another dataset's change for a row of this one: an edit has the row read again, an insert
// the keys, a delete takes the row out of the buffer; a notice for the row being posted waits until the
// post is done.
TEST_P(BDatasetEditingSetupTest, AnnouncedChangesReachTheBuffer) {
  LUMBRO_REQUIRE_FIREBIRD();
  transaction->SetIsolation(tiCommitted);
  const auto notice = [&](TIB_DMLCacheItemType type, int id) {
    TIB_DMLCacheItem item;
    item.Connection = connection;
    item.KeyFieldNames = "ID";
    item.KeyFieldValues = {int64_t{id}};
    item.ItemType = type;
    ds->DoDMLCacheReceiveItem(item);
  };
  ds->Open();
  ds->FetchAll();
  ASSERT_EQ(ds->BufferRowCount(), 5);

  ASSERT_EQ(scratch->Execute("UPDATE T SET NAME = 'server' WHERE ID = 3"), "");
  notice(ditEdit, 3);
  GoTo(3);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "server");

  notice(ditDelete, 2);
  EXPECT_EQ(ds->BufferRowCount(), 4);

  GoTo(5);
  ds->FieldByName("NAME")->SetAsString("mine");
  notice(ditEdit, 5);
  EXPECT_TRUE(ds->RefreshDML());
  ds->Post();
  EXPECT_FALSE(ds->RefreshDML());
  EXPECT_EQ(ds->State(), dssBrowse);
  // The keys were read again; the posted row is still the current one.
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "mine");
  transaction->Commit();
  EXPECT_EQ(Count("ID = 5 AND NAME = 'mine'"), 1);
  EXPECT_EQ(Hits(), 2);
}

// ---- Cached updates ---------------------------------------------------------------------------------------

TEST_P(BDatasetEditingSetupTest, CachedInsertDeletedAgainSendsNothing) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  ds->Open();
  InsertRow(20, "cached");
  EXPECT_TRUE(ds->UpdatesPending());
  EXPECT_EQ(ds->CachedInsertCount(), 1);
  ds->Delete();
  EXPECT_FALSE(ds->UpdatesPending());
  transaction->ApplyUpdates();
  EXPECT_EQ(Hits(), 0);
  EXPECT_EQ(Count("ID = 20"), 0);
}

TEST_P(BDatasetEditingSetupTest, CachedInsertsAndADeleteAreAppliedTogether) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  ds->Open();
  for (int id : {21, 22, 23}) InsertRow(id, "c" + std::to_string(id));
  GoTo(1);
  ds->Delete();
  EXPECT_EQ(ds->CachedInsertCount(), 3);
  EXPECT_EQ(ds->CachedDeleteCount(), 1);
  EXPECT_EQ(Hits(), 0);
  EXPECT_EQ(transaction->GetCachedUpdatePendingCount(), 1);
  EXPECT_EQ(CursorRecordCount(), 5);
  EXPECT_EQ(ds->RecordCount(), 7);
  transaction->ApplyUpdates();
  EXPECT_EQ(Hits(), 4);
  EXPECT_EQ(Count("ID IN (21, 22, 23)"), 3);
  EXPECT_EQ(Count("ID = 1"), 0);
  EXPECT_EQ(transaction->GetCachedUpdatePendingCount(), 0);
  // Committed, the three inserts and the delete belong to the cursor's rows.
  EXPECT_EQ(CursorRecordCount(), 5 + 2);
  EXPECT_EQ(ds->RecordCount(), 7);
}

// A commit closes the dataset (its default commit action): its cached changes stay pending and are
// written by the next ApplyUpdates, whether the dataset was opened again meanwhile (the changed rows
// come back with their cached values) or not.
TEST_P(BDatasetEditingSetupTest, CommitThatClosesKeepsTheCachedChanges) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  struct Round {
    bool Reopen;
    int Edited, Inserted, Deleted;
  };
  for (const Round& r : {Round{false, 2, 31, 3}, Round{true, 1, 32, 5}}) {
    ds->Open();
    GoTo(r.Edited);
    ds->FieldByName("NAME")->SetAsString("kept");
    ds->Post();
    InsertRow(r.Inserted, "new");
    GoTo(r.Deleted);
    ds->Delete();
    transaction->Commit();
    EXPECT_FALSE(ds->Active());
    EXPECT_TRUE(ds->UpdatesPending()) << r.Reopen;
    EXPECT_EQ(transaction->GetCachedUpdatePendingCount(), 1);
    EXPECT_EQ(Hits(), 0);
    if (r.Reopen) {
      ds->Open();
      EXPECT_EQ(ds->CachedEditCount(), 1);
      EXPECT_EQ(ds->CachedInsertCount(), 1);
      EXPECT_EQ(ds->CachedDeleteCount(), 1);
      GoTo(r.Edited);
      EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "kept");
      GoTo(r.Inserted);
    }
    transaction->ApplyUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(transaction->GetCachedUpdatePendingCount(), 0);
    EXPECT_EQ(Count("ID = " + std::to_string(r.Edited) + " AND NAME = 'kept'"), 1) << r.Reopen;
    EXPECT_EQ(Count("ID = " + std::to_string(r.Inserted)), 1) << r.Reopen;
    EXPECT_EQ(Count("ID = " + std::to_string(r.Deleted)), 0) << r.Reopen;
    EXPECT_EQ(Hits(), 3);
    ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
    ds->Close();
  }
}

TEST_P(BDatasetEditingSetupTest, VanishedEditedRowIgnoredIsAppliedAsInsert) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  ds->Open();
  GoTo(2);
  ds->FieldByName("NAME")->SetAsString("kept");
  ds->Post();
  ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID = 2"), "");
  ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
  std::vector<TIB_UpdateKind> failed;
  ds->OnUpdateError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateKind Kind, TIB_UpdateAction& Action) {
    failed.push_back(Kind);
    Action = uacIgnore;
  };
  transaction->ApplyUpdates();
  EXPECT_EQ(failed, std::vector<TIB_UpdateKind>{ukiModify});
  EXPECT_EQ(Count("ID = 2 AND NAME = 'kept'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM HITS WHERE K = 'I'"), 1);
}

TEST_P(BDatasetEditingSetupTest, RollbackReturnsAppliedChangesToPending) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  // The rows stay in the buffer across the end of the transaction.
  ds->SetCommitAction(caFetchAll);
  ds->Open();
  GoTo(3);
  ds->FieldByName("NAME")->SetAsString("three");
  ds->Post();
  ds->ApplyUpdates();
  EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt(), 1);
  transaction->Rollback();
  EXPECT_EQ(Count("ID = 3 AND NAME = 'n3'"), 1);
  EXPECT_TRUE(ds->UpdatesPending());
  EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt(), 0);
  EXPECT_EQ(ds->CachedEditCount(), 1);
  transaction->ApplyUpdates();
  EXPECT_EQ(Count("ID = 3 AND NAME = 'three'"), 1);
}

// A refresh reads the select again; rows with a cached change still to be applied (an edit, a delete,
// an insert the server does not know) keep it whichever row is current, and the next apply writes
// every one of them.
TEST_P(BDatasetEditingSetupTest, RefreshKeepsEveryPendingCachedChange) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  // The row current at the refresh: the cached insert, a row without a change, the cached edit.
  for (int current : {64, 5, 2}) {
    SCOPED_TRACE(current);
    ResetRows();
    ds->Open();
    GoTo(2);
    ds->FieldByName("NAME")->SetAsString("edited");
    ds->Post();
    GoTo(4);
    ds->Delete();
    InsertRow(64, "new");
    GoTo(current);
    ds->Refresh();
    EXPECT_EQ(ds->CachedInsertCount(), 1);
    EXPECT_EQ(ds->CachedEditCount(), 1);
    EXPECT_EQ(ds->CachedDeleteCount(), 1);
    EXPECT_EQ(ds->RecordCount(), 5);
    GoTo(2);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "edited");
    GoTo(64);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "new");
    transaction->ApplyUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Count("ID = 2 AND NAME = 'edited'"), 1);
    EXPECT_EQ(Count("ID = 4"), 0);
    EXPECT_EQ(Count("ID = 64 AND NAME = 'new'"), 1);
    EXPECT_EQ(Count("ID IN (1, 3, 5)"), 3);
    EXPECT_EQ(Hits(), 3);
    ds->Close();
  }
}

// Changes applied by the dataset and then undone on the server (a retaining rollback, a lost
// savepoint, a hard rollback, also after the dataset was refreshed in between) are pending again at
// once with the values the user posted, and the next apply writes them.
TEST_P(BDatasetEditingSetupTest, AppliedChangesUndoneOnTheServerArePendingAgain) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  // The rows stay in the buffer across a hard rollback.
  ds->SetCommitAction(caFetchAll);
  enum class Undo { RollbackRetaining, LosePoint, Rollback };
  struct Road {
    Undo How;
    bool RefreshFirst;
  };
  for (const Road& r : {Road{Undo::RollbackRetaining, false}, Road{Undo::LosePoint, false},
                        Road{Undo::Rollback, false}, Road{Undo::RollbackRetaining, true},
                        Road{Undo::Rollback, true}}) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(r.How) << (r.RefreshFirst ? " after a refresh" : ""));
    ResetRows();
    ds->Open();
    GoTo(1);
    ds->FieldByName("NAME")->SetAsString("Paris");
    ds->Post();
    InsertRow(61, "new");
    GoTo(3);
    ds->Delete();
    ds->ApplyUpdates();
    EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt() + ds->NodeList().cuInsAppliedCnt() + ds->NodeList().cuDelAppliedCnt(),
              3);
    if (r.RefreshFirst) {
      // The applied insert is on the server now, and in the buffer once.
      ds->Refresh();
      ds->FetchAll();
      EXPECT_EQ(ds->BufferRowCount(), 5);
    }
    switch (r.How) {
      case Undo::RollbackRetaining: transaction->RollbackRetaining(); break;
      case Undo::LosePoint: transaction->LosePoint(); break;
      case Undo::Rollback: transaction->Rollback(); break;
    }
    EXPECT_EQ(Count("ID = 1 AND NAME = 'n1'"), 1);
    EXPECT_EQ(Count("ID IN (3, 61)"), 1);
    EXPECT_EQ(Hits(), 0);
    EXPECT_EQ(ds->CachedEditCount(), 1);
    EXPECT_EQ(ds->CachedInsertCount(), 1);
    EXPECT_EQ(ds->CachedDeleteCount(), 1);
    EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt() + ds->NodeList().cuInsAppliedCnt() + ds->NodeList().cuDelAppliedCnt(),
              0);
    GoTo(1);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Paris");
    GoTo(61);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "new");
    transaction->ApplyUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Count("ID = 1 AND NAME = 'Paris'"), 1);
    EXPECT_EQ(Count("ID = 61 AND NAME = 'new'"), 1);
    EXPECT_EQ(Count("ID = 3"), 0);
    EXPECT_EQ(Count("ID IN (2, 4, 5)"), 3);
    ds->Close();
  }
}

// A cached row changed again after its change was applied (not yet committed) goes to the server
// once more: an applied insert edited is an update of the row the apply wrote, deleted it is a
// delete; an applied edit edited again is sent again, deleted it is a delete.
struct AppliedRowRoad {
  bool Insert;  // the first change: an insert of ID 100, or an edit of ID 2
  bool Delete;  // the second: a delete, or an edit of NAME
  int Id() const { return Insert ? 100 : 2; }
};

const AppliedRowRoad kAppliedRowRoads[] = {{true, false}, {true, true}, {false, false}, {false, true}};

std::ostream& operator<<(std::ostream& os, const AppliedRowRoad& r) {
  return os << (r.Insert ? "insert" : "edit") << " then " << (r.Delete ? "delete" : "edit");
}

TEST_P(BDatasetEditingSetupTest, ChangeOfAnAppliedRowIsSentAgain) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  for (const AppliedRowRoad& r : kAppliedRowRoads) {
    SCOPED_TRACE(::testing::Message() << r);
    ApplyThenChangeAgain(r.Insert, r.Delete, r.Id(), r.Id());
    EXPECT_TRUE(ds->UpdatesPending());
    EXPECT_EQ(ds->CachedEditCount(), r.Delete ? 0 : 1);
    EXPECT_EQ(ds->CachedInsertCount(), 0);
    EXPECT_EQ(ds->CachedDeleteCount(), r.Delete ? 1 : 0);
    ds->ApplyUpdates();
    transaction->Commit();
    ds->CommitUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Count("ID = " + std::to_string(r.Id())), r.Delete ? 0 : 1);
    EXPECT_EQ(Count("ID = " + std::to_string(r.Id()) + " AND NAME = 'second'"), r.Delete ? 0 : 1);
    EXPECT_EQ(Hits(), 2);
    ds->Open();
    if (!r.Delete) {
      GoTo(r.Id());
      EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "second");
    }
    ds->Close();
  }
}

// A rollback after such a second change, whether that was applied too or not: each row is pending
// with its latest values and the statement the server now needs (an insert edited goes as an insert,
// an insert deleted needs nothing, an edit goes against the row as it was before the first change,
// also when that change moved its key).
TEST_P(BDatasetEditingSetupTest, RollbackOfAnAppliedRowChangedAgainKeepsTheLatestValues) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  ds->SetCommitAction(caFetchAll);
  struct Round {
    AppliedRowRoad Road;
    bool ApplySecond;
    bool MoveKey;  // the first edit moves ID 2 to 20
  };
  std::vector<Round> rounds;
  for (const AppliedRowRoad& r : kAppliedRowRoads)
    for (bool applySecond : {false, true}) rounds.push_back({r, applySecond, false});
  for (bool applySecond : {false, true}) rounds.push_back({{false, false}, applySecond, true});
  rounds.push_back({{false, true}, true, true});
  for (const Round& c : rounds) {
    const AppliedRowRoad& r = c.Road;
    SCOPED_TRACE(::testing::Message() << r << (c.ApplySecond ? ", both applied" : ", the first applied")
                                      << (c.MoveKey ? ", key moved" : ""));
    const int id = c.MoveKey ? 20 : r.Id();
    ApplyThenChangeAgain(r.Insert, r.Delete, r.Id(), id);
    if (c.ApplySecond) ds->ApplyUpdates();
    transaction->Rollback();
    EXPECT_EQ(Count("ID = " + std::to_string(r.Id()) + " AND NAME = 'n2'"), r.Insert ? 0 : 1);
    EXPECT_EQ(Count("ID IN (20, 100)"), 0);
    const bool nothing = r.Insert && r.Delete;
    EXPECT_EQ(ds->UpdatesPending(), !nothing);
    EXPECT_EQ(ds->CachedInsertCount(), r.Insert && !r.Delete ? 1 : 0);
    EXPECT_EQ(ds->CachedEditCount(), !r.Insert && !r.Delete ? 1 : 0);
    EXPECT_EQ(ds->CachedDeleteCount(), !r.Insert && r.Delete ? 1 : 0);
    EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt() + ds->NodeList().cuInsAppliedCnt() + ds->NodeList().cuDelAppliedCnt(),
              0);
    if (!r.Delete) {
      GoTo(id);
      EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "second");
    }
    transaction->ApplyUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Count("ID = " + std::to_string(id) + " AND NAME = 'second'"), r.Delete ? 0 : 1);
    // Row 2 stays as it was beside an insert.
    EXPECT_EQ(Count("ID IN (2, 20, 100)"), (r.Insert ? 1 : 0) + (r.Delete ? 0 : 1));
    EXPECT_EQ(Count("ID IN (1, 3, 4, 5)"), 4);
    ds->Close();
  }
}

// A change of an applied row that is cancelled (all pending changes, or the row alone) gives back
// what the apply wrote, still applied: a rollback then makes that pending again, and it is written.
TEST_P(BDatasetEditingSetupTest, CancelledChangeOfAnAppliedRowGoesBackToTheApply) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  ds->SetCommitAction(caFetchAll);
  struct Round {
    AppliedRowRoad Road;
    bool WholeCancel;  // CancelUpdates, or RevertRecord on the row
  };
  std::vector<Round> rounds;
  // A deleted row is hidden: only CancelUpdates reaches it.
  for (const AppliedRowRoad& r : kAppliedRowRoads)
    for (bool whole : {true, false})
      if (whole || !r.Delete) rounds.push_back({r, whole});
  for (const Round& c : rounds) {
    const AppliedRowRoad& r = c.Road;
    SCOPED_TRACE(::testing::Message() << r << (c.WholeCancel ? ", CancelUpdates" : ", RevertRecord"));
    ApplyThenChangeAgain(r.Insert, r.Delete, r.Id(), r.Id());
    if (c.WholeCancel)
      ds->CancelUpdates();
    else
      ds->RevertRecord();
    EXPECT_TRUE(ds->UpdatesPending());
    EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt() + ds->NodeList().cuInsAppliedCnt(), 1);
    GoTo(r.Id());
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "first");
    transaction->Rollback();
    EXPECT_EQ(ds->CachedInsertCount(), r.Insert ? 1 : 0);
    EXPECT_EQ(ds->CachedEditCount(), r.Insert ? 0 : 1);
    transaction->ApplyUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Count("ID = " + std::to_string(r.Id()) + " AND NAME = 'first'"), 1);
    EXPECT_EQ(Count("ID <> " + std::to_string(r.Id())), r.Insert ? 5 : 4);
    ds->Close();
  }
}

// With a transaction of its own for the updates, only that transaction's rollback undoes what an
// apply wrote: a rollback of the dataset's reading transaction leaves the applied change applied.
TEST_P(BDatasetEditingSetupTest, OnlyTheRollbackOfTheWritingTransactionMakesAppliedChangesPending) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* writer = new TIB_Transaction(session);
  writer->SysAddConnection(connection);
  ds->SetCachedUpdates(true);
  ds->SetCommitAction(caFetchAll);
  ds->SetTransactionForUpdates(writer);
  ds->Open();
  GoTo(2);
  ds->FieldByName("NAME")->SetAsString("written");
  ds->Post();
  ds->ApplyUpdates();
  transaction->Rollback();
  EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt(), 1);
  writer->Rollback();
  EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt(), 0);
  EXPECT_EQ(ds->CachedEditCount(), 1);
  EXPECT_EQ(Count("ID = 2 AND NAME = 'n2'"), 1);
  writer->ApplyUpdates();
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(Count("ID = 2 AND NAME = 'written'"), 1);
  EXPECT_EQ(Hits(), 1);
}

TEST_P(BDatasetEditingSetupTest, CancelUpdatesGivesTheRowsBack) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  ds->Open();
  ds->FetchAll();
  const int rows = ds->BufferRowCount();
  ASSERT_EQ(rows, 5);
  GoTo(2);
  ds->FieldByName("NAME")->SetAsString("changed");
  ds->Post();
  GoTo(4);
  ds->Delete();
  InsertRow(30, "new");
  EXPECT_TRUE(ds->UpdatesPending());
  ds->CancelUpdates();
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(ds->BufferRowCount(), rows);
  GoTo(2);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "n2");
  GoTo(4);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "n4");
  transaction->Commit();
  EXPECT_EQ(Hits(), 0);
}

// RevertRecord undoes one row's cached change: an edit gets its first values back, a cached insert
// leaves the buffer; the other rows keep theirs.
TEST_P(BDatasetEditingSetupTest, RevertRecordUndoesOneRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  ds->Open();
  ds->FetchAll();
  GoTo(2);
  ds->FieldByName("NAME")->SetAsString("changed");
  ds->Post();
  GoTo(3);
  ds->FieldByName("NAME")->SetAsString("kept");
  ds->Post();
  InsertRow(40, "new");
  EXPECT_EQ(ds->BufferRowCount(), 6);
  ds->RevertRecord();
  EXPECT_EQ(ds->BufferRowCount(), 5);
  EXPECT_EQ(ds->CachedInsertCount(), 0);
  GoTo(2);
  ds->RevertRecord();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "n2");
  EXPECT_EQ(ds->CachedEditCount(), 1);
  transaction->ApplyUpdates();
  EXPECT_EQ(Count("ID = 2 AND NAME = 'n2'"), 1);
  EXPECT_EQ(Count("ID = 3 AND NAME = 'kept'"), 1);
  EXPECT_EQ(Count("ID = 40"), 0);
  EXPECT_EQ(Hits(), 1);
}

TEST_P(BDatasetEditingSetupTest, SettingsThatCachedUpdatesRefuse) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCachedUpdates(true);
  EXPECT_EQ(test::RaisedBy([&] { ds->SetPessimisticLocking(true); }),
            "PessimisticLocking and CachedUpdates are incompatible.");
  EXPECT_FALSE(ds->PessimisticLocking());
  ds->Open();
  GoTo(5);
  ds->FieldByName("NAME")->SetAsString("five");
  EXPECT_EQ(test::RaisedBy([&] { ds->PostRetaining(); }), "Cannot Use PostRetaining with Cached Updates");
  EXPECT_EQ(ds->State(), dssEdit);
  ds->Cancel();
}

}  // namespace
}  // namespace lumbro
