// The layer's shared state used from many threads at once, each with sessions
// of its own: sessions registering with the one default client library, the
// first client call loading a library, and the connection pool. The client is
// the stand-in library (fakeClient.c); every round is checked value by value.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Handles.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_SharedState.h"

namespace lumbro {
namespace {

using LibPtr = std::unique_ptr<TIB_ClientLib, TComponentDeleter>;
using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// Runs body(i) on `threads` threads that start together; what a thread
// raised is counted as a failure of that thread.
template <class F>
int RunTogether(int threads, F body) {
  std::latch start(threads);
  std::atomic<int> failed{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        body(i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << i << ": " << e.what();
        ++failed;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  return failed.load();
}

// The stand-in's script functions, the library kept loaded for them.
struct FakeControl {
  FakeControl() {
    handle = ::dlopen(LUMBRO_FAKE_CLIENT, RTLD_NOW);
    if (!handle) throw std::runtime_error("fake client does not load");
    reset = reinterpret_cast<void (*)()>(::dlsym(handle, "fake_reset"));
    setMessages =
        reinterpret_cast<void (*)(const char**, int, long, const char*)>(::dlsym(handle, "fake_set_messages"));
    detachCount = reinterpret_cast<int (*)()>(::dlsym(handle, "fake_detach_count"));
    reset();
  }
  ~FakeControl() { ::dlclose(handle); }
  void* handle = nullptr;
  void (*reset)() = nullptr;
  void (*setMessages)(const char**, int, long, const char*) = nullptr;
  int (*detachCount)() = nullptr;
};

TEST(SharedStateThreadsTest, SessionsMadeAndFreedOnManyThreadsShareTheDefaultLibrary) {
  constexpr int kThreads = 8;
  constexpr int kSessions = 1500;
  TIB_ClientLib* def = GetDefaultClientLib();
  ASSERT_NE(def, nullptr);
  const int before = Session_List()->Count();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> wrong{0};
    const int failed = RunTogether(kThreads, [&](int) {
      for (int i = 0; i < kSessions; ++i) {
        SessionPtr session(new TIB_SessionBase(nullptr));
        session->CheckClientLib(false);  // registers with the default library
        if (session->IB_ClientLib() != def) ++wrong;
        if (i % 3 == 0) session->SetIB_ClientLib(nullptr);
      }
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Session_List()->Count(), before);
  }
  // The library still tells exactly its live sessions when it closes.
  SessionPtr last(new TIB_SessionBase(nullptr));
  last->CheckClientLib(false);
  EXPECT_EQ(last->IB_ClientLib(), def);
}

TEST(SharedStateThreadsTest, FirstClientCallOfManyThreadsFindsEveryEntryBound) {
  constexpr int kThreads = 64;
  FakeControl fake;
  const char* lines[] = {"line"};
  fake.setMessages(lines, 1, -904, "");
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    LibPtr lib(new TIB_ClientLib(nullptr));
    lib->SetFilename(LUMBRO_FAKE_CLIENT);
    std::vector<SessionPtr> sessions;
    for (int i = 0; i < kThreads; ++i) {
      sessions.emplace_back(new TIB_SessionBase(nullptr));
      sessions.back()->SetIB_ClientLib(lib.get());
    }
    std::atomic<int> right{0};
    const int failed = RunTogether(kThreads, [&](int i) {
      ISC_STATUS_ARRAY status = {1, 335544569, 0};
      if (sessions[static_cast<std::size_t>(i)]->isc_sqlcode(status) == -904) ++right;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(right.load(), kThreads);
    EXPECT_TRUE(lib->IsLoaded());
    EXPECT_NE(lib->Fdll_release_request, nullptr);
    sessions.clear();
  }
}

TEST(SharedStateThreadsTest, ManyThreadsSaveToAndTakeFromOnePool) {
  constexpr int kThreads = 8;
  constexpr int kHandles = 40;
  constexpr int kLeft = 5;  // of each thread's handles, left in the pool
  FakeControl fake;
  LibPtr lib(new TIB_ClientLib(nullptr));
  lib->SetFilename(LUMBRO_FAKE_CLIENT);
  lib->Open();
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fake.reset();
    // Each round begins without a pool: the first saves make it.
    lib->ClearConnectionPool();
    std::atomic<int> wrong{0};
    const int failed = RunTogether(kThreads, [&](int t) {
      const std::string db = "db" + std::to_string(t);
      const auto value = [t](int i) { return static_cast<isc_db_handle>(1000 * (t + 1) + i); };
      for (int i = 0; i < kHandles; ++i) {
        TIB_PooledAttachmentHandle h(lib.get());
        *h.Address() = value(i);
        lib->SaveHandleIntoConnectionPool(db, "u", "pw", "", "UTF8", std::move(h));
      }
      // Handed back oldest first, each once.
      for (int i = 0; i < kHandles - kLeft; ++i) {
        TIB_PooledAttachmentHandle h = lib->GrabHandleFromConnectionPool(db, "u", "pw", "", "UTF8");
        if (h.Release() != value(i)) ++wrong;
      }
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fake.detachCount(), 0);  // nothing handed out was detached
    EXPECT_EQ(lib->ConnectionPoolCount(), kThreads * kLeft);
    lib->ClearConnectionPool();
    EXPECT_EQ(fake.detachCount(), kThreads * kLeft);  // every pooled handle, once
    EXPECT_EQ(lib->ConnectionPoolCount(), 0);
  }
}

}  // namespace
}  // namespace lumbro
