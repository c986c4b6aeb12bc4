// The transaction parameter blocks against the real Firebird server: each
// block starts a transaction through the session base's isc_start_multiple
// and the server behaves as the items ask.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_ISCError.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_TPB.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// One attachment through the session base and the transactions started on
// it; everything is ended and detached afterwards.
class TPBServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    session.reset(new TIB_SessionBase(nullptr));
    ASSERT_TRUE(api.Loaded());
  }

  void TearDown() override {
    ISC_STATUS_ARRAY st = {};
    for (isc_tr_handle& tr : transactions) {
      if (tr != 0) session->isc_rollback_transaction(st, &tr);
    }
    for (isc_db_handle& db : attachments) {
      if (db != 0) session->isc_detach_database(st, &db);
    }
    scratch.clear();
  }

  // A scratch database with table T (ID primary key, V), attached once more
  // through the session base; returns the attachment's index.
  int Database(const std::string& name) {
    const auto& fb = test::Firebird();
    const std::string file = "tpb_" + std::to_string(::getpid()) + "_" + name + ".fdb";
    scratch.push_back(std::make_unique<test::FbScratchDatabase>(api, fb, file));
    EXPECT_EQ(scratch.back()->Error(), "");
    EXPECT_EQ(scratch.back()->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)"), "");
    EXPECT_EQ(scratch.back()->Execute("INSERT INTO T VALUES (1, 0)"), "");
    const std::string dpb = test::LoginDpb(fb.user, fb.password);
    const std::string path = fb.DatabasePath(file);
    attachments.push_back(0);
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = session->isc_attach_database(st, 0, path.c_str(), &attachments.back(),
                                                       static_cast<short>(dpb.size()), dpb.data());
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
    return static_cast<int>(attachments.size()) - 1;
  }

  // Starts a transaction over the given attachments with the settings' TPB.
  isc_tr_handle* Start(const TIB_TPBSettings& s, const std::vector<int>& dbs) {
    TIB_TransactionTEB teb(static_cast<int>(dbs.size()), 1024);
    const std::string common = CommonTPB(s);
    for (size_t i = 0; i < dbs.size(); ++i) {
      teb.SetMember(nullptr, static_cast<int>(i), &attachments[static_cast<size_t>(dbs[i])],
                    MemberTPB(common, s, true));
    }
    transactions.push_back(0);
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc =
        session->isc_start_multiple(st, &transactions.back(), static_cast<short>(teb.Count()), teb.Blocks());
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
    return &transactions.back();
  }

  void Exec(int db, isc_tr_handle* tr, const std::string& sql) {
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = session->isc_dsql_execute_immediate(st, &attachments[static_cast<size_t>(db)], tr, 0,
                                                              sql.c_str(), 3, nullptr);
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
  }

  void Commit(isc_tr_handle* tr) {
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = session->isc_commit_transaction(st, tr);
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
  }

  // What a separate attachment (the scratch database's own) sees.
  int64_t Count(int db, const std::string& where = "") {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch[static_cast<size_t>(db)]->Query("SELECT COUNT(*) FROM T " + where, rows, value), "");
    return value;
  }

  test::FbClient api;
  SessionPtr session;
  std::vector<std::unique_ptr<test::FbScratchDatabase>> scratch;
  // Deques: the handles' addresses stay put as more are added.
  std::deque<isc_db_handle> attachments;
  std::deque<isc_tr_handle> transactions;
};

TEST_F(TPBServerTest, ServerAutoCommitMakesEachChangeVisible) {
  LUMBRO_REQUIRE_FIREBIRD();
  const int db = Database("autocommit");
  TIB_TPBSettings s;
  s.ServerAutoCommit = true;
  isc_tr_handle* tr = Start(s, {db});
  Exec(db, tr, "INSERT INTO T VALUES (2, 0)");
  EXPECT_EQ(Count(db), 2);  // committed by the server, the transaction still open
}

TEST_F(TPBServerTest, ReadOnlyRefusesChanges) {
  LUMBRO_REQUIRE_FIREBIRD();
  const int db = Database("readonly");
  TIB_TPBSettings s;
  s.ReadOnly = true;
  isc_tr_handle* tr = Start(s, {db});
  try {
    Exec(db, tr, "INSERT INTO T VALUES (2, 0)");
    FAIL() << "a read-only transaction wrote";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.ErrCode(), 335544361);  // attempted update during read-only transaction
  }
}

TEST_F(TPBServerTest, SnapshotDoesNotSeeLaterCommitsReadCommittedDoes) {
  LUMBRO_REQUIRE_FIREBIRD();
  const int db = Database("isolation");
  TIB_TPBSettings snapshot;
  snapshot.Isolation = tiConcurrency;
  isc_tr_handle* snap = Start(snapshot, {db});
  isc_tr_handle* committed = Start(TIB_TPBSettings{}, {db});
  EXPECT_EQ(scratch[0]->Execute("INSERT INTO T VALUES (3, 0)"), "");
  // Each copies the rows it sees.
  Exec(db, snap, "INSERT INTO T SELECT ID + 100, 0 FROM T WHERE ID < 10");
  Exec(db, committed, "INSERT INTO T SELECT ID + 200, 0 FROM T WHERE ID < 10");
  Commit(snap);
  Commit(committed);
  EXPECT_EQ(Count(db, "WHERE ID BETWEEN 100 AND 199"), 1);
  EXPECT_EQ(Count(db, "WHERE ID BETWEEN 200 AND 299"), 2);
}

// Firebird 3 ends a wait on a row that a live transaction changed, once the
// lock time-out passes, with the update conflict it reports without waiting.
// A wait without a time-out would last until the first transaction ends, so
// this test returning at all shows the time-out item at work.
TEST_F(TPBServerTest, LockTimeoutEndsTheWait) {
  LUMBRO_REQUIRE_FIREBIRD();
  const int db = Database("locktimeout");
  isc_tr_handle* first = Start(TIB_TPBSettings{}, {db});
  Exec(db, first, "UPDATE T SET V = 1 WHERE ID = 1");
  TIB_TPBSettings waiting;
  waiting.LockWait = true;
  waiting.LockTimeout = 1;
  isc_tr_handle* second = Start(waiting, {db});
  try {
    Exec(db, second, "UPDATE T SET V = 2 WHERE ID = 1");
    FAIL() << "no lock conflict";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.ErrCode(), 335544336);                         // deadlock
    EXPECT_NE(e.ErrorCodes().IndexOf("335544451"), -1);        // update conflicts with concurrent update
  }
  // The first transaction's change stands.
  Commit(first);
  EXPECT_EQ(Count(db, "WHERE V = 1"), 1);
}

TEST_F(TPBServerTest, OneTransactionOverTwoDatabases) {
  LUMBRO_REQUIRE_FIREBIRD();
  const int a = Database("multi_a");
  const int b = Database("multi_b");
  isc_tr_handle* tr = Start(TIB_TPBSettings{}, {a, b});
  Exec(a, tr, "INSERT INTO T VALUES (2, 0)");
  Exec(b, tr, "INSERT INTO T VALUES (2, 0)");
  EXPECT_EQ(Count(a), 1);
  EXPECT_EQ(Count(b), 1);
  Commit(tr);
  EXPECT_EQ(Count(a), 2);
  EXPECT_EQ(Count(b), 2);
}

}  // namespace
}  // namespace lumbro
