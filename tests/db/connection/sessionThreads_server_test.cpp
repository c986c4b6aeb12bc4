// Connections of sessions on several threads: the default-connection lookup
// of a thread whose session has none never takes (or touches) another
// thread's connection, and a program that ends with an attachment left in
// the connection pool ends cleanly with that attachment detached.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "db/client/IB_Constants.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Connection.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

// Thread B makes and frees unconnected connections of its own session while
// a component of thread A, whose session has no connection, asks for its
// connection as a prepare does: A is told it has none, every time, and
// B's connections stay B's.
TEST(SessionThreads, AThreadWithoutAConnectionIsNotGivenAnotherThreadsOne) {
  constexpr int kRounds = 3000;
  std::atomic<bool> stop{false};
  std::atomic<int> madeByB{0};
  std::latch start(2);
  std::thread b([&] {
    TIB_Session* sessionB = new TIB_Session(nullptr);
    start.arrive_and_wait();
    while (!stop.load()) {
      auto* c = new TIB_Connection(sessionB);
      if (c->IB_Session() != sessionB) ADD_FAILURE() << "B's connection left B's session";
      TComponent::Free(c);
      ++madeByB;
    }
    TComponent::Free(sessionB);
  });
  TIB_Session* sessionA = new TIB_Session(nullptr);
  sessionA->SetName("sessionA");
  start.arrive_and_wait();
  for (int round = 0; round < kRounds; ++round) {
    auto* stmt = new TIB_TranComponent(sessionA);
    stmt->SetName("stmt");
    EXPECT_EQ(test::RaisedBy([&] { stmt->CheckConnection(true); }),
              std::string(E_MustHaveConnection) + ": sessionA.stmt");
    EXPECT_EQ(stmt->IB_Connection(), nullptr);
    TComponent::Free(stmt);
  }
  stop = true;
  b.join();
  EXPECT_TRUE(sessionA->Session_Connections.empty());
  EXPECT_GT(madeByB.load(), 0);
  TComponent::Free(sessionA);
}

// Attachments of the test account to the database other than the asking one.
int64_t OtherAttachments(test::FbScratchDatabase& db) {
  int64_t rows = 0, count = -1;
  const std::string error =
      db.Query("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
               "AND MON$SYSTEM_FLAG = 0",
               rows, count);
  EXPECT_EQ(error, "");
  return count;
}

TEST(PooledAttachmentAtExit, AProgramThatLeavesAnAttachmentInThePoolEndsCleanlyAndDetachesIt) {
  LUMBRO_REQUIRE_FIREBIRD();
  test::FbClient api;
  ASSERT_TRUE(api.Loaded());
  const auto& fb = test::Firebird();
  const std::string file = test::ScratchFileName("poolexit");
  test::FbScratchDatabase scratch(api, fb, file);
  ASSERT_EQ(scratch.Error(), "");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    test::ChildProcess program(LUMBRO_POOLED_ATTACHMENT_PROGRAM,
                               {"pooledAttachmentProgram", fb.host, fb.dir + "/" + file, fb.user, fb.password});
    std::string how;
    EXPECT_TRUE(program.EndsCleanly(120, how)) << how;
    // Detached before the program ended, not merely dropped with it.
    EXPECT_EQ(OtherAttachments(scratch), 0);
  }
}

}  // namespace
}  // namespace lumbro
