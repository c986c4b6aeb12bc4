// Buffered datasets posting under pessimistic row locks on many threads at
// once, each thread with a session, connection, transaction and dataset of
// its own over rows of its own; every row is checked through a second
// attachment after each round.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/buffered/IB_BDataset.h"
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

// Thread t owns IDs t * kRowsEach + 1 through (t + 1) * kRowsEach. For example, thread 3 owns IDs
// 19..24, and all 8 threads together cover rows 1..48 with no overlap.
constexpr int kThreads = 8;
constexpr int kRowsEach = 6;

class BDatasetThreadsServerTest : public ::testing::TestWithParam<test::DatasetSetup> {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const std::string file = test::ScratchFileName("bthreads");
    scratch = std::make_unique<test::FbScratchDatabase>(api, test::Firebird(), file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL)"), "");
    // Every row starts as 'n', which Expected never returns, so a row no thread posted fails the
    // check.
    for (int id = 1; id <= kThreads * kRowsEach; ++id)
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(id) + ", 'n')"), "");
    // Each thread opens its own attachment on this path, apart from scratch, which reads the
    // results.
    path = test::Firebird().dir + "/" + file;
  }

  // One thread's work: locks, changes and posts each of its rows, then commits.
  void EditOwnRows(int thread, int round) {
    TIB_Session* session = new TIB_Session(nullptr);
    // Frees the session when the thread returns, including when Post or Commit throws.
    std::unique_ptr<TComponent, TComponentDeleter> owner(session);
    TIB_Connection* connection = test::NewTestConnection(session, path);
    auto* transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    auto* ds = new TIB_BDataset(session);
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    // The start of this thread's disjoint range, so no two threads ask for a lock on the same row.
    const int first = thread * kRowsEach + 1;
    ds->SetSQLText("SELECT ID, NAME FROM T WHERE ID BETWEEN " + std::to_string(first) + " AND " +
                   std::to_string(first + kRowsEach - 1) + " ORDER BY ID");
    test::ApplyKeyLinks(ds, GetParam().keyLinks, "ID");
    ds->SetFetchWholeRows(GetParam().wholeRows);
    ds->SetRequestLive(true);
    ds->SetPessimisticLocking(true);
    connection->Connect();
    ds->Open();
    for (ds->First(); !ds->Eof(); ds->Next()) {
      ds->Edit();  // locks the row behind its savepoint
      ds->FieldByName("NAME")->SetAsString(Expected(ds->FieldByName("ID")->AsInteger(), round));
      ds->Post();
    }
    // The commit must come before owner is destroyed, so the second attachment sees the posted
    // names.
    transaction->Commit();
  }

  // For example, Expected(20, 3) gives "r3-20". The round number makes each round's value new, so
  // a post lost in a later round is caught.
  static std::string Expected(int id, int round) { return "r" + std::to_string(round) + "-" + std::to_string(id); }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  std::string path;
};

TEST_P(BDatasetThreadsServerTest, ThreadsPostUnderPessimisticLocks) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // All threads wait here until the last one arrives, so their connects, locks and posts
    // overlap.
    std::latch start(kThreads);
    // Atomic because threads may fail and count at the same time.
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Captures t by value so each thread keeps its own index. round, start and failed are shared
      // by reference and outlive the threads through the joins below.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        try {
          EditOwnRows(t, round);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "thread " << t << ": " << e.what();
          ++failed;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(failed.load(), 0);
    // Every row holds what its thread posted, read through another attachment.
    for (int id = 1; id <= kThreads * kRowsEach; ++id) {
      // same starts at -1 so a query that sets no value cannot pass as 1.
      int64_t rows = 0, same = -1;
      ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM T WHERE ID = " + std::to_string(id) + " AND NAME = '" +
                                   Expected(id, round) + "'",
                               rows, same),
                "");
      EXPECT_EQ(same, 1) << "row " << id;
    }
  }
}

// Runs the test once for each key-link and fetch setup.
INSTANTIATE_TEST_SUITE_P(Setups, BDatasetThreadsServerTest, test::KeyLinkAndFetchSetups(), test::DatasetSetupName);

}  // namespace
}  // namespace lumbro
