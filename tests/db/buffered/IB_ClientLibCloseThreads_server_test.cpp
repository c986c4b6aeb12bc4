// The default client library closed on the main thread while sessions of
// eight other threads use it: half of them read fetched rows from memory,
// half make and free unconnected connections of their own; each also holds
// an attachment. Nothing of theirs is run or freed on the main thread: each
// thread ends its old attachment at its next Connect, on its own thread,
// and reads the rows again over a new one. The main thread's own session
// has its connection closed at once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_ClientLib.h"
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

constexpr int kThreads = 8;
constexpr int kRows = 5;
constexpr int kRounds = 4;
const std::string kCafe = "caf\xC3\xA9 \xC3\x9F \xE2\x82\xAC";  // café ß €

class ClientLibCloseThreadsTest : public ::testing::TestWithParam<test::DatasetSetup> {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const std::string file = test::ScratchFileName("libclose");
    scratch = std::make_unique<test::FbScratchDatabase>(api, test::Firebird(), file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, "
                               "NAME VARCHAR(20) CHARACTER SET UTF8 NOT NULL)"),
              "");
    for (int id = 1; id <= kRows; ++id) {
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(id) + ", _UTF8 '" + kCafe + "' || " +
                                 std::to_string(id) + ")"),
                "");
    }
    // What the rows hold, as a second attachment reads them.
    for (int id = 1; id <= kRows; ++id) {
      int64_t rows = 0;
      std::vector<std::optional<std::string>> first;
      ASSERT_EQ(scratch->QueryTexts("SELECT NAME FROM T WHERE ID = " + std::to_string(id), rows, first), "");
      ASSERT_TRUE(!first.empty() && first[0]);
      expected += (expected.empty() ? "" : ",") + std::to_string(id) + ":" + *first[0];
    }
    path = test::Firebird().dir + "/" + file;
  }

  // A dataset of the session over c.
  TIB_BDataset* NewDataset(TIB_Session* session, TIB_Connection* c, TIB_Transaction* t, const std::string& sql) {
    auto* ds = new TIB_BDataset(session);
    ds->SetConnection(c);
    ds->SetTransaction(t);
    ds->SetSQLText(sql);
    return ds;
  }

  static std::string Shown(TIB_BDataset* ds) {
    std::string out;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      out += (out.empty() ? "" : ",") + std::to_string(ds->FieldByName("ID")->AsInteger()) + ":" +
             ds->FieldByName("NAME")->AsString();
    }
    return out;
  }

  static int64_t Single(TIB_BDataset* ds) {
    ds->Open();
    const int64_t value = ds->Fields().Columns(0)->AsInt64();
    ds->Close();
    return value;
  }

  // One thread's part of a round: attaches and reads the rows, says it is
  // ready, then (reader) reads them from memory or (maker) makes and frees
  // unconnected connections of its session until the library is closed;
  // then connects again and reads the rows over the new attachment.
  void Work(int thread, std::latch& ready, const std::atomic<bool>& closed) {
    TIB_Session* session = new TIB_Session(nullptr);
    std::unique_ptr<TComponent, TComponentDeleter> owner(session);
    TIB_Connection* connection = test::NewTestConnection(session, path);
    connection->SetCharSet("UTF8");
    auto* transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    TIB_BDataset* ds = NewDataset(session, connection, transaction, "SELECT ID, NAME FROM T ORDER BY ID");
    test::ApplyKeyLinks(ds, GetParam().keyLinks, "ID");
    ds->SetFetchWholeRows(GetParam().wholeRows);
    TIB_BDataset* att =
        NewDataset(session, connection, transaction, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    connection->Connect();
    const int64_t before = Single(att);
    ds->Open();
    ds->FetchAll();
    ready.count_down();
    const bool reader = thread % 2 == 0;
    int reads = 0;
    do {
      if (reader) {
        const std::string shown = Shown(ds);
        if (shown != expected) ADD_FAILURE() << "thread " << thread << " read " << shown;
      } else {
        TComponent::Free(test::NewTestConnection(session, path));
      }
      ++reads;
    } while (!closed.load() || reads < 2);
    // Untouched by the close: the rows are still there to read.
    if (reader) {
      EXPECT_EQ(Shown(ds), expected) << "thread " << thread;
    }
    EXPECT_TRUE(connection->ClientLibClosedElsewhere()) << "thread " << thread;
    connection->Connect();
    EXPECT_FALSE(connection->ClientLibClosedElsewhere());
    EXPECT_FALSE(ds->Active()) << "thread " << thread;  // closed with the old attachment, here
    const int64_t after = Single(att);
    EXPECT_NE(after, before) << "thread " << thread;
    TIB_BDataset* gone = NewDataset(session, connection, transaction,
                                    "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                                        std::to_string(before));
    EXPECT_EQ(Single(gone), 0) << "thread " << thread;
    ds->Open();
    EXPECT_EQ(Shown(ds), expected) << "thread " << thread;
    transaction->Commit();
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  std::string path;
  std::string expected;
};

TEST_P(ClientLibCloseThreadsTest, OtherThreadsEndTheirAttachmentsOnTheirOwnThreads) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The closing thread's own session.
    TIB_Session* mine = new TIB_Session(nullptr);
    std::unique_ptr<TComponent, TComponentDeleter> owner(mine);
    TIB_Connection* myConnection = test::NewTestConnection(mine, path);
    myConnection->Connect();

    std::latch ready(kThreads);
    std::atomic<bool> closed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        try {
          Work(t, ready, closed);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "thread " << t << ": " << e.what();
        }
      });
    }
    ready.wait();
    GetDefaultClientLib()->Close();
    closed = true;
    EXPECT_FALSE(myConnection->Connected());
    EXPECT_FALSE(myConnection->ClientLibClosedElsewhere());
    for (std::thread& t : threads) t.join();
    owner.reset();
    // Every attachment of the round is gone, as the server sees it.
    int64_t rows = 0, others = -1;
    ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                             "AND MON$SYSTEM_FLAG = 0",
                             rows, others),
              "");
    EXPECT_EQ(others, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, ClientLibCloseThreadsTest, test::KeyLinkAndFetchSetups(), test::DatasetSetupName);

}  // namespace
}  // namespace lumbro
