// TIB_Transaction against the real Firebird server: starting and ending,
// what a second attachment sees, the event order of a commit, transactions
// over two databases, lock time-outs and a failing auto-commit on close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_ISCError.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/connection/IB_ConComponent.h"
#include "tests/db/connection/testDatasets.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// A transaction whose clock the test moves.
class TClockedTransaction : public TIB_Transaction {
 public:
  using TIB_Transaction::TIB_Transaction;
  TDateTime now = 45000.0;
  // Moves the clock on by a number of time-out counts (1/88400 day each).
  void Wait(double counts) { now += counts / 88400.0; }

 protected:
  TDateTime CurrentTime() const override { return now; }
};

class TransactionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    session = new TIB_Session(nullptr);
  }

  void TearDown() override {
    TComponent::Free(session);  // ends the transactions and detaches
    scratch.clear();            // drops the databases
  }

  // A scratch database of this test with table T (ID primary key, V) holding
  // the row (1, 0), and a connection to it (not yet connected).
  TIB_Connection* Database(const std::string& name) {
    const auto& fb = test::Firebird();
    const std::string file = "tr_" + std::to_string(::getpid()) + "_" + name + ".fdb";
    scratch.push_back(std::make_unique<test::FbScratchDatabase>(api, fb, file));
    EXPECT_EQ(scratch.back()->Error(), "");
    EXPECT_EQ(scratch.back()->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)"), "");
    EXPECT_EQ(scratch.back()->Execute("INSERT INTO T VALUES (1, 0)"), "");
    return Connection(fb.dir + "/" + file);
  }

  // A connection (not yet connected) to a database of the test server.
  TIB_Connection* Connection(const std::string& path) { return test::NewTestConnection(session, path); }

  TClockedTransaction* Transaction(TIB_Connection* c) {
    auto* t = new TClockedTransaction(session);
    t->SetName("tr" + std::to_string(session->ComponentCount()));
    t->SysAddConnection(c);
    return t;
  }

  // Runs a statement in the transaction (started on demand) on member i, as
  // a statement would: a change activates the transaction.
  void Exec(TIB_Transaction* t, const std::string& sql, int member = 0, bool activate = true) {
    t->SysStart();
    TIB_Connection* c = t->GetConnection(member);
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc =
        session->isc_dsql_execute_immediate(st, c->GetPdbHandle(), t->GetPtrHandle(), 0, sql.c_str(), 3, nullptr);
    if (rc != 0) session->HandleException(t, rc, st, true);
    if (activate) t->Activate();
  }

  // Rows of T that a separate attachment (the scratch database's own) sees.
  int64_t Count(const std::string& where, size_t db = 0) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch.at(db)->Query("SELECT COUNT(*) FROM T " + where, rows, value), "");
    return value;
  }

  test::FbClient api;
  TIB_Session* session = nullptr;
  // What the event handlers saw (lives as long as the session they hang on).
  std::vector<std::string> order;
  std::vector<std::unique_ptr<test::FbScratchDatabase>> scratch;
};

TEST_F(TransactionServerTest, EndsAsSeenFromASecondAttachment) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Transaction* t = Transaction(Database("ends"));
  struct Case {
    const char* name;
    void (TIB_Transaction::*end)();
    bool visible;
    bool stillStarted;
  };
  const Case cases[] = {
      {"Commit", &TIB_Transaction::Commit, true, false},
      {"Rollback", &TIB_Transaction::Rollback, false, false},
      {"CommitRetaining", &TIB_Transaction::CommitRetaining, true, true},
      {"RollbackRetaining", &TIB_Transaction::RollbackRetaining, false, true},
      {"SavePoint", &TIB_Transaction::SavePoint, true, true},
  };
  int id = 10;
  for (const Case& c : cases) {
    ++id;
    Exec(t, "INSERT INTO T VALUES (" + std::to_string(id) + ", 0)");
    EXPECT_TRUE(t->Started()) << c.name;
    EXPECT_EQ(t->TransactionState(), tsActive) << c.name;
    EXPECT_EQ(Count("WHERE ID = " + std::to_string(id)), 0) << c.name;
    (t->*c.end)();
    EXPECT_EQ(Count("WHERE ID = " + std::to_string(id)), c.visible ? 1 : 0) << c.name;
    EXPECT_EQ(t->Started(), c.stillStarted) << c.name;
    EXPECT_FALSE(t->TransactionIsActive()) << c.name;
  }
}

TEST_F(TransactionServerTest, CommitEventOrder) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Transaction* t = Transaction(Database("events"));
  auto note = [this](const char* what) { return [this, what](auto&...) { order.push_back(what); }; };
  t->BeforeEnd = note("BeforeEnd");
  t->BeforeCommit = note("BeforeCommit");
  t->AfterCommit = note("AfterCommit");
  t->AfterEnd = note("AfterEnd");
  session->BeforeEnd = note("session.BeforeEnd");
  session->BeforeCommit = note("session.BeforeCommit");
  session->AfterCommit = note("session.AfterCommit");
  session->AfterEnd = note("session.AfterEnd");
  auto* link = new TIB_TransactionLink(session);
  link->SetTransaction(t);
  link->OnProcessEvent = [this](TIB_TransactionLink&, TIB_TransactionEventType e) {
    switch (e) {
      case tetBeforeEnd: order.push_back("tetBeforeEnd"); break;
      case tetBeforeCommit: order.push_back("tetBeforeCommit"); break;
      case tetAfterCommit: order.push_back("tetAfterCommit"); break;
      case tetAfterEnd: order.push_back("tetAfterEnd"); break;
      case tetOnStatusChanged: order.push_back("status"); break;
      default: break;
    }
  };
  Exec(t, "INSERT INTO T VALUES (2, 0)");
  order.clear();
  t->Commit();
  EXPECT_EQ(order, (std::vector<std::string>{
                       "status",                                                   // tsCommitPending
                       "BeforeEnd", "tetBeforeEnd", "session.BeforeEnd",           //
                       "BeforeCommit", "tetBeforeCommit", "session.BeforeCommit",  // then the server commit
                       "tetAfterCommit", "status",                                 // state reset
                       "AfterCommit", "session.AfterCommit",                       //
                       "tetAfterEnd", "AfterEnd", "session.AfterEnd", "status"}));
  EXPECT_EQ(Count("WHERE ID = 2"), 1);
}

TEST_F(TransactionServerTest, ExplicitTransactionRules) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Transaction* t = Transaction(Database("explicit"));
  t->SetIsolation(tiConcurrency);
  t->StartTransaction();
  EXPECT_TRUE(t->Started());  // a snapshot starts at once
  EXPECT_TRUE(t->InTransaction());
  try {
    t->StartTransaction();
    FAIL() << "started twice";
  } catch (const EIB_TransactionError& e) {
    EXPECT_STREQ(e.what(), "Transaction has already been started");
  }
  EXPECT_THROW(t->SetIsolation(tiCommitted), EIB_TransactionError);
  t->Rollback();
  EXPECT_FALSE(t->Started());
  EXPECT_FALSE(t->InTransaction());

  t->SetServerAutoCommit(true);
  try {
    t->StartTransaction();
    FAIL() << "explicit start with server auto-commit";
  } catch (const EIB_TransactionError& e) {
    EXPECT_STREQ(e.what(), "Explicit trans. not allowed with ServerAutoCommit");
  }
  // The server commits each change; the transaction stays as it was.
  t->SetIsolation(tiCommitted);
  Exec(t, "INSERT INTO T VALUES (3, 0)");
  EXPECT_EQ(Count("WHERE ID = 3"), 1);
  EXPECT_EQ(t->TransactionState(), tsInactive);
}

TEST_F(TransactionServerTest, OneTransactionOverTwoDatabases) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Connection* a = Database("two_a");
  TIB_Connection* b = Database("two_b");
  TIB_Transaction* t = Transaction(a);
  t->SetIB_Connection1(b);
  ASSERT_EQ(t->GetConnectionCount(), 2);
  Exec(t, "INSERT INTO T VALUES (2, 0)", 0);
  Exec(t, "INSERT INTO T VALUES (2, 0)", 1);
  EXPECT_EQ(Count("", 0), 1);
  EXPECT_EQ(Count("", 1), 1);
  t->Commit();
  EXPECT_EQ(Count("", 0), 2);
  EXPECT_EQ(Count("", 1), 2);
}

TEST_F(TransactionServerTest, LockTimeoutBetweenTwoConnections) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Connection* first = Database("lock");
  TIB_Connection* second = Connection(first->Path());
  TIB_Transaction* holder = Transaction(first);
  TIB_Transaction* waiter = Transaction(second);
  waiter->SetLockTimeout(1);
  EXPECT_TRUE(waiter->LockWait());
  Exec(holder, "UPDATE T SET V = 1 WHERE ID = 1");
  try {
    Exec(waiter, "UPDATE T SET V = 2 WHERE ID = 1");
    FAIL() << "no lock conflict";
  } catch (const EIB_ISCError& e) {
    // Firebird 3 ends the wait with the update conflict.
    EXPECT_EQ(e.ErrCode(), 335544336);
    EXPECT_NE(e.ErrorCodes().IndexOf("335544451"), -1);
    EXPECT_EQ(e.Sender, waiter);
  }
  holder->Commit();
  EXPECT_EQ(Count("WHERE V = 1"), 1);
}

TEST_F(TransactionServerTest, CloseWithAFailingAutoCommitRollsBackAndRaises) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Connection* c = Database("closefail");
  ASSERT_EQ(scratch[0]->Execute("CREATE EXCEPTION EX_REFUSED 'commit refused'"), "");
  ASSERT_EQ(scratch[0]->Execute("CREATE TRIGGER REFUSE ON TRANSACTION COMMIT AS BEGIN "
                                "IF (EXISTS(SELECT 1 FROM T WHERE V = -1)) THEN EXCEPTION EX_REFUSED; END"),
            "");
  TIB_Transaction* t = Transaction(c);
  t->SetAutoCommit(true);
  // Changes that did not activate the transaction: the close commits them.
  Exec(t, "INSERT INTO T VALUES (5, -1)", 0, false);
  Exec(t, "INSERT INTO T VALUES (6, 0)", 0, false);
  try {
    t->Close();
    FAIL() << "the failed commit was not reported";
  } catch (const EIB_ISCError& e) {
    EXPECT_NE(e.ErrorMessage().Text().find("commit refused"), std::string::npos);
  }
  EXPECT_FALSE(t->Started());
  EXPECT_FALSE(t->InTransaction());
  EXPECT_EQ(Count("WHERE ID > 1"), 0);
  // A commit that works closes quietly.
  Exec(t, "INSERT INTO T VALUES (7, 0)", 0, false);
  t->Close();
  EXPECT_EQ(Count("WHERE ID = 7"), 1);
}

TEST_F(TransactionServerTest, IdleReadCommittedTransactionIsCommittedAfterAllowCheckOAT) {
  LUMBRO_REQUIRE_FIREBIRD();
  TClockedTransaction* t = Transaction(Database("oat"));
  std::vector<TIB_TransactionEventType> events;
  auto* link = new TIB_TransactionLink(session);
  link->SetTransaction(t);
  link->OnProcessEvent = [&events](TIB_TransactionLink&, TIB_TransactionEventType e) { events.push_back(e); };
  t->SysStart();
  Exec(t, "INSERT INTO T VALUES (2, 0)", 0, false);  // work that nothing announced
  ASSERT_TRUE(t->Started());
  t->Wait(119);
  t->CheckOAT();
  EXPECT_TRUE(t->Started());
  t->Wait(2);
  // Not while a cursor is open.
  t->SysAdjustOpenCursors(1, test::TTestDataset::Key());
  t->CheckOAT();
  EXPECT_TRUE(t->Started());
  t->SysAdjustOpenCursors(-1, test::TTestDataset::Key());
  events.clear();
  t->CheckOAT();
  EXPECT_FALSE(t->Started());
  EXPECT_NE(std::find(events.begin(), events.end(), tetAfterEnd), events.end());
  EXPECT_EQ(Count("WHERE ID = 2"), 1);
  link->OnProcessEvent = nullptr;
}

TEST_F(TransactionServerTest, OldIdleCommitRetainingCommitsHard) {
  LUMBRO_REQUIRE_FIREBIRD();
  TClockedTransaction* t = Transaction(Database("hardretaining"));
  std::vector<TIB_TransactionEventType> events;
  auto* link = new TIB_TransactionLink(session);
  link->SetTransaction(t);
  link->OnProcessEvent = [&events](TIB_TransactionLink&, TIB_TransactionEventType e) { events.push_back(e); };
  Exec(t, "INSERT INTO T VALUES (2, 0)");
  t->CommitRetaining();
  EXPECT_TRUE(t->Started());  // young: a retaining commit
  Exec(t, "INSERT INTO T VALUES (3, 0)");
  t->Wait(121);
  events.clear();
  t->CommitRetaining();
  EXPECT_FALSE(t->Started());  // old: a hard commit
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), tetOnStatusChanged);
  EXPECT_NE(std::find(events.begin(), events.end(), tetAfterEnd), events.end());
  EXPECT_EQ(Count("WHERE ID > 1"), 2);
  link->OnProcessEvent = nullptr;
}

TEST_F(TransactionServerTest, PassiveTasksCloseAfterForceClosed) {
  LUMBRO_REQUIRE_FIREBIRD();
  TClockedTransaction* t = Transaction(Database("forceclosed"));
  t->SetAutoCommit(true);
  t->TimeoutProps().SetForceClosed(300);
  t->SetActivatePendingCount(1);  // keeps the idle commit away
  Exec(t, "INSERT INTO T VALUES (2, 0)", 0, false);
  EXPECT_TRUE(t->NeedPassiveMaintenance());
  bool done = true, waiting = false, aborted = false;
  t->Wait(200);
  t->ProcessPassiveTasks(done, waiting, aborted);
  EXPECT_TRUE(t->Started());
  EXPECT_TRUE(waiting);
  t->Wait(101);
  t->ProcessPassiveTasks(done, waiting, aborted);
  EXPECT_FALSE(t->Started());
  EXPECT_EQ(Count("WHERE ID = 2"), 1);  // closed by its auto-commit
}

// A rollback the server refuses while the connection lives leaves the
// transaction started (its locks would otherwise stay behind unseen) and
// says so. The refusal is made by ending the server transaction behind the
// transaction's back, so that its handle is no longer valid.
TEST_F(TransactionServerTest, FailedRollbackOnALiveConnectionKeepsTheHandle) {
  LUMBRO_REQUIRE_FIREBIRD();
  TClockedTransaction* t = Transaction(Database("rollbackfail"));
  Exec(t, "INSERT INTO T VALUES (2, 0)");
  isc_tr_handle copy = *t->GetPtrHandle();
  ISC_STATUS_ARRAY st = {};
  ASSERT_EQ(session->isc_commit_transaction(st, &copy), 0);
  try {
    t->Rollback();
    FAIL() << "the failed rollback was not reported";
  } catch (const EIB_ISCError& e) {
    EXPECT_FALSE(IsConnectionLostError(e.ErrCode()));
    EXPECT_EQ(e.Sender, t);
  }
  EXPECT_TRUE(t->Started());
  EXPECT_FALSE(t->ServerConnectionWasLost());
  *t->GetPtrHandle() = 0;  // the stale handle goes with the test
  t->SetTransactionState(tsNone);
}

// A time-out attempt lets the open cursors fetch, then commits without the
// commit's events, so that the datasets can go on from where they were.
TEST_F(TransactionServerTest, TimeOutAttemptFetchesAndCommitsQuietly) {
  LUMBRO_REQUIRE_FIREBIRD();
  TClockedTransaction* t = Transaction(Database("attempt"));
  std::vector<std::string> log;
  auto* component = new TIB_TranComponent(session);
  component->SetTransaction(t);
  test::TTestDataset dataset(*component, "d", log);
  dataset.active = dataset.cursorOpen = true;
  t->SysAddDataset(&dataset, test::TTestDataset::Key());
  Exec(t, "INSERT INTO T VALUES (2, 0)", 0, false);
  t->SysAdjustOpenCursors(1, test::TTestDataset::Key());
  auto* link = new TIB_TransactionLink(session);
  link->SetTransaction(t);
  link->OnProcessEvent = [this](TIB_TransactionLink&, TIB_TransactionEventType e) {
    if (e == tetAfterCommit) order.push_back("tetAfterCommit");
  };
  bool done = true;
  t->SysTimeOutAttempt(done);
  EXPECT_EQ(log, (std::vector<std::string>{"d.SysFetchAll"}));
  EXPECT_FALSE(t->Started());
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(Count("WHERE ID = 2"), 1);
  t->SysAdjustOpenCursors(-1, test::TTestDataset::Key());
  t->SysRemoveDataset(&dataset, test::TTestDataset::Key());
}

}  // namespace
}  // namespace lumbro
