// Posts under an auto-committing transaction against the real Firebird server: every edit, insert
// and delete of a live buffered dataset (and, for comparison, of a plain cursor) returns normally,
// is committed exactly once as a second attachment sees it, leaves the dataset as its commit action
// asks, and lets the next edit go the same way; a post the server refuses raises and commits nothing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

enum class Op { Edit, Insert, Delete };

const char* OpName(Op op) { return op == Op::Edit ? "edit" : op == Op::Insert ? "insert" : "delete"; }

constexpr TIB_CommitAction kActions[] = {caClose, caInvalidateCursor, caFetchAll, caRefreshKeys, caRefresh};
constexpr Op kOps[] = {Op::Edit, Op::Insert, Op::Delete};

class AutoCommitServerTest : public ::testing::Test {
 protected:
  virtual test::DatasetSetup SetupUnderTest() const = 0;

  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("autocommit");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL)"), "");
    // Row 4 refuses every update and delete, except to the reset between the rounds.
    ASSERT_EQ(scratch->Execute("CREATE EXCEPTION ROW_FROZEN 'row 4 is frozen'"), "");
    ASSERT_EQ(scratch->Execute("CREATE TRIGGER T_FROZEN FOR T BEFORE UPDATE OR DELETE AS BEGIN "
                               "IF (OLD.ID = 4 AND RDB$GET_CONTEXT('USER_TRANSACTION', 'RESET') IS NULL) "
                               "THEN EXCEPTION ROW_FROZEN; END"),
              "");
    // Every statement that changes T leaves a line in HITS, committed with it.
    ASSERT_EQ(scratch->Execute("CREATE TABLE HITS (K VARCHAR(1))"), "");
    for (const char* kind : {"INSERT", "UPDATE", "DELETE"}) {
      ASSERT_EQ(scratch->Execute(std::string("CREATE TRIGGER T_") + kind + " FOR T AFTER " + kind +
                                 " AS BEGIN INSERT INTO HITS VALUES ('" + kind[0] + "'); END"),
                "");
    }
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, fb.dir + "/" + file);
  }

  void TearDown() override {
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  // Rows 1..5 named n1..n5, nothing counted, and a fresh auto-committing transaction.
  void Reset(bool retains) {
    ASSERT_EQ(scratch->Execute("EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN "
                               "X = RDB$SET_CONTEXT('USER_TRANSACTION', 'RESET', 1); DELETE FROM T; END"),
              "");
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"),
                "");
    ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
    if (transaction) TComponent::Free(transaction);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    transaction->SetAutoCommit(true);
    transaction->SetAutoCommitRetains(retains);
  }

  template <class D>
  void MakeLive(D* d, TIB_CommitAction action) {
    d->SetName("DS");
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    d->SetSQLText("SELECT ID, NAME FROM T ORDER BY ID");
    test::ApplyKeyLinks(d, SetupUnderTest().keyLinks, "ID");
    d->SetRequestLive(true);
    d->SetCommitAction(action);
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }
  int64_t Count(const std::string& where) { return Scalar("SELECT COUNT(*) FROM T WHERE " + where); }
  // Statements committed on T, as the second attachment sees them.
  int64_t Hits() { return Scalar("SELECT COUNT(*) FROM HITS"); }

  // (Templates: Eof is the buffer's end on a buffered dataset, the cursor's on a plain one.)
  template <class D>
  static bool GoTo(D* d, int id) {
    d->First();
    while (!d->Eof() && d->FieldByName("ID")->AsInteger() != id) d->Next();
    return !d->Eof();
  }

  // Runs op on row `id` (insert: a new row `id`), writing NAME `name`, and posts it.
  template <class D>
  static void Change(D* d, Op op, int id, const std::string& name) {
    switch (op) {
      case Op::Edit:
        ASSERT_TRUE(GoTo(d, id)) << id;
        d->FieldByName("NAME")->SetAsString(name);
        ASSERT_EQ(d->State(), dssEdit);
        d->Post();
        break;
      case Op::Insert:
        d->Insert();
        ASSERT_EQ(d->State(), dssInsert);
        d->FieldByName("ID")->SetAsInteger(id);
        d->FieldByName("NAME")->SetAsString(name);
        d->Post();
        break;
      case Op::Delete:
        ASSERT_TRUE(GoTo(d, id)) << id;
        d->Delete();  // posts at once
        break;
    }
  }

  // The server holds the change of op on row `id` (NAME `name`) and nothing else changed.
  void ExpectCommitted(Op op, int id, const std::string& name, int otherRows) {
    const std::string key = "ID = " + std::to_string(id);
    if (op == Op::Delete)
      EXPECT_EQ(Count(key), 0);
    else
      EXPECT_EQ(Count(key + " AND NAME = '" + name + "'"), 1);
    EXPECT_EQ(Count("1 = 1"), otherRows);
  }

  // The dataset's rows, read from start to end, are exactly the rows the server holds.
  template <class D>
  void ExpectShowsTheServer(D* d) {
    std::map<int, std::string> shown;
    for (d->First(); !d->Eof(); d->Next())
      shown[d->FieldByName("ID")->AsInteger()] = d->FieldByName("NAME")->AsString();
    EXPECT_EQ(static_cast<int64_t>(shown.size()), Count("1 = 1"));
    for (const auto& [id, name] : shown)
      EXPECT_EQ(Count("ID = " + std::to_string(id) + " AND NAME = '" + name + "'"), 1) << id << " " << name;
  }

  // Runs `round` once per case of the table (op x commit action x retaining or not), each on the
  // rows Reset leaves.
  void ForEachCase(const std::function<void(Op, TIB_CommitAction, bool)>& round) {
    for (const bool retains : {false, true}) {
      for (const TIB_CommitAction action : kActions) {
        for (const Op op : kOps) {
          SCOPED_TRACE(std::string(OpName(op)) + ", " + test::CommitActionName(action) +
                       (retains ? ", retaining" : ""));
          Reset(retains);
          if (HasFatalFailure()) return;
          round(op, action, retains);
        }
      }
    }
  }

  // Posts op on row 2 (an insert: new row 10) and checks that it returned and that the server
  // committed it once; answers the row.
  template <class D>
  int PostCommittedOnce(D* d, Op op) {
    const int id = op == Op::Insert ? 10 : 2;
    EXPECT_NO_THROW(Change(d, op, id, "changed"));
    EXPECT_EQ(Hits(), 1);
    ExpectCommitted(op, id, "changed", op == Op::Insert ? 6 : op == Op::Delete ? 4 : 5);
    return id;
  }

  // The next edit (of row 1) returns and is committed once more.
  template <class D>
  void NextEditCommittedOnce(D* d) {
    EXPECT_NO_THROW(Change(d, Op::Edit, 1, "next"));
    EXPECT_EQ(Hits(), 2);
    EXPECT_EQ(Count("ID = 1 AND NAME = 'next'"), 1);
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
};

// ---- The buffered dataset --------------------------------------------------------------------------------

class BDatasetAutoCommitTest : public AutoCommitServerTest, public ::testing::WithParamInterface<test::DatasetSetup> {
 protected:
  test::DatasetSetup SetupUnderTest() const override { return GetParam(); }

  std::unique_ptr<TIB_BDataset, TComponentDeleter> Live(TIB_CommitAction action) {
    std::unique_ptr<TIB_BDataset, TComponentDeleter> d(new TIB_BDataset(nullptr));
    MakeLive(d.get(), action);
    d->SetFetchWholeRows(SetupUnderTest().wholeRows);
    return d;
  }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetAutoCommitTest);

// The post returns, its change is committed once, and the commit action follows the post: a hard
// auto-commit closes a caClose dataset; every other action, and a retaining auto-commit, leave it
// browsing what the server holds. The next edit (after reopening a closed dataset) goes the same way.
TEST_P(BDatasetAutoCommitTest, PostIsCommittedOnceAndTheCommitActionFollowsIt) {
  LUMBRO_REQUIRE_FIREBIRD();
  ForEachCase([&](Op op, TIB_CommitAction action, bool retains) {
    auto ds = Live(action);
    ds->Open();
    const int id = PostCommittedOnce(ds.get(), op);
    EXPECT_FALSE(transaction->TransactionIsActive());
    // An application that posts once more finds nothing left to post.
    EXPECT_ANY_THROW(ds->Post());
    EXPECT_EQ(Hits(), 1);
    const bool closes = action == caClose && !retains;
    EXPECT_EQ(ds->Active(), !closes);
    if (!closes) {
      EXPECT_EQ(ds->State(), dssBrowse);
      const bool keepsRow = retains || action == caInvalidateCursor || action == caFetchAll;
      if (keepsRow && op != Op::Delete) {
        EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), id);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");
      }
      ExpectShowsTheServer(ds.get());
    }

    // One step further: the next edit, after reopening what the commit closed.
    if (!ds->Active()) ds->Open();
    NextEditCommittedOnce(ds.get());
    EXPECT_EQ(ds->Active(), !closes);
    if (ds->Active()) ExpectShowsTheServer(ds.get());
  });
}

// A post the server refuses raises, commits nothing and leaves the row to post; after a cancel the
// next post is committed once.
TEST_P(BDatasetAutoCommitTest, RefusedPostRaisesAndCommitsNothing) {
  LUMBRO_REQUIRE_FIREBIRD();
  ForEachCase([&](Op op, TIB_CommitAction action, bool) {
    auto ds = Live(action);
    ds->Open();
    // Row 4 is frozen; a new row 1 is a duplicate key.
    EXPECT_ANY_THROW(Change(ds.get(), op, op == Op::Insert ? 1 : 4, "refused"));
    EXPECT_EQ(Hits(), 0);
    EXPECT_EQ(Count("NAME = 'refused'"), 0);
    EXPECT_EQ(Count("1 = 1"), 5);
    EXPECT_TRUE(ds->Active());
    if (op != Op::Delete) {
      EXPECT_EQ(ds->State(), op == Op::Insert ? dssInsert : dssEdit);
      ds->Cancel();
    }
    EXPECT_EQ(ds->State(), dssBrowse);
    EXPECT_NO_THROW(Change(ds.get(), Op::Edit, 2, "next"));
    EXPECT_EQ(Hits(), 1);
    EXPECT_EQ(Count("ID = 2 AND NAME = 'next'"), 1);
    EXPECT_EQ(Count("NAME = 'refused'"), 0);
  });
}

// ---- The plain cursor, for comparison -------------------------------------------------------------------

class CursorAutoCommitTest : public AutoCommitServerTest, public ::testing::WithParamInterface<test::DatasetSetup> {
 protected:
  test::DatasetSetup SetupUnderTest() const override { return GetParam(); }
};
LUMBRO_KEY_LINK_SETUPS(CursorAutoCommitTest);

// A unidirectional cursor is closed by every hard commit, whatever its commit action, and by its own
// insert; a retaining auto-commit leaves it open after an edit or a delete.
TEST_P(CursorAutoCommitTest, PostIsCommittedOnce) {
  LUMBRO_REQUIRE_FIREBIRD();
  ForEachCase([&](Op op, TIB_CommitAction action, bool retains) {
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    MakeLive(cur.get(), action);
    cur->Open();
    PostCommittedOnce(cur.get(), op);
    EXPECT_EQ(cur->Active(), retains && op != Op::Insert);
    if (!cur->Active()) cur->Open();
    NextEditCommittedOnce(cur.get());
  });
}

}  // namespace
}  // namespace lumbro
