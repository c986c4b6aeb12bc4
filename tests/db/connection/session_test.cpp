/*
 * Unit tests for TIB_Session. They cover how the default session is found or made, the busy and
 * yield events around nested brackets, and the round of passive timer tasks over its components.
 * They also cover the timer and wakeup rules that depend on an application handler, how errors
 * pass from a component to its session, and colour defaults. Tests that free or replace the
 * process-wide default session run in a child through RunInChild, so the parent's default session
 * is left alone. RecordingHandler registers itself as the application handler for its lifetime and
 * records what the session passes to it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_AppHandler.h"
#include "db/connection/IB_Component.h"
#include "db/connection/IB_ComponentSession.h"
#include "tests/db/connection/connectionTestSupport.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using test::Make;
using test::RaisedBy;

// Records what the session asks of an application handler.
struct RecordingHandler : TIB_AppHandler {
  // Registering in the constructor and clearing in the destructor limit the handler to the scope
  // it is declared in; otherwise a later test would reach a destroyed object.
  RecordingHandler() { SetIB_AppHandler(this); }
  ~RecordingHandler() override { SetIB_AppHandler(nullptr); }
  void HandleInternalException(TObject*, const std::exception& e) override { internal.push_back(e.what()); }
  void WakeUp() override { ++wakeups; }
  std::vector<std::string> internal;
  int wakeups = 0;
};

// A thread other than the main one gets null from GetDefaultSession, and the call does not create
// a global default session. Any default session already in the child is freed first, so the check
// starts from none. seen starts at a non-null marker, so a thread that never assigned it fails
// too.
TEST(DefaultSession, WorkerThreadGetsNothingAndNothingIsMade) {
  // In a child process, without a default session.
  const int code = test::RunInChild([] {
    if (TIB_Session* made = GlobalDefaultSession()) TComponent::Free(made);
    TIB_Session* seen = reinterpret_cast<TIB_Session*>(1);
    std::thread([&] { seen = GetDefaultSession(); }).join();
    if (seen != nullptr) return 2;
    if (GlobalDefaultSession() != nullptr) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// On the main thread, repeated calls return one session, the same one TIB_Session::DefaultSession
// reports. If another test or hook supplied the default, its name differs, and the reference-count
// check is skipped.
TEST(DefaultSession, MainThreadGetsOneNamedSession) {
  TIB_Session* first = GetDefaultSession();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, GetDefaultSession());
  EXPECT_EQ(first, TIB_Session::DefaultSession());
  EXPECT_TRUE(first->IsDefaultSession());
  if (first->Name() != "ZUR_DefaultSession") GTEST_SKIP() << "default session came from elsewhere";
  // The layer's own reference holds it.
  EXPECT_GE(first->ComponentRefCount(), 1);
}

// Freeing the default session clears the global pointer, and the next GetDefaultSession builds a
// fresh named default. When none is set, IB_OnCustomGetDefaultSession supplies the session
// instead. hooked is static so that the capture-less hook lambda can return it.
TEST(DefaultSession, FreeingItClearsEveryReference) {
  const int code = test::RunInChild([] {
    TIB_Session* first = GetDefaultSession();
    if (first == nullptr) return 2;
    TComponent::Free(first);
    if (GlobalDefaultSession() != nullptr) return 3;
    TIB_Session* next = GetDefaultSession();  // a new one, never the freed one's memory
    if (next == nullptr || next->Name() != "ZUR_DefaultSession" || !next->IsDefaultSession()) return 4;
    // A hook supplies the default session when none is set.
    static TIB_Session* hooked = nullptr;
    TComponent::Free(next);
    hooked = new TIB_Session(nullptr);
    IB_OnCustomGetDefaultSession = [] { return hooked; };
    if (GetDefaultSession() != hooked) return 5;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Busy brackets nest: only the outermost BeginBusy fires OnBeginBusy, and only the last EndBusy
// fires OnEndBusy. BeginBusy(true) opens a yield bracket inside; its EndYield fires on the first
// EndBusy here, so the events form the pairs BeginBusy, BeginYield, EndYield, EndBusy.
TEST(SessionBusy, NestedBracketsFireEachEdgeOnce) {
  auto session = Make<TIB_Session>(nullptr);
  std::vector<std::string> events;
  session->OnBeginBusy = [&](TObject&) { events.push_back("BeginBusy"); };
  session->OnEndBusy = [&](TObject&) { events.push_back("EndBusy"); };
  session->OnBeginYield = [&](TObject&) { events.push_back("BeginYield"); };
  session->OnEndYield = [&](TObject&) { events.push_back("EndYield"); };

  session->BeginBusy(false);
  session->BeginBusy(true);
  EXPECT_TRUE(session->GetIsBusy());
  session->EndBusy();
  session->EndBusy();
  EXPECT_EQ(events, (std::vector<std::string>{"BeginBusy", "BeginYield", "EndYield", "EndBusy"}));
  EXPECT_FALSE(session->GetIsBusy());
}

// Each EndBusy lowers BusyLevel by one, and an extra call at zero leaves it at zero. The next
// bracket therefore starts from zero again and fires both events, for two begins and two ends in
// total.
TEST(SessionBusy, AnUnpairedEndNeitherUnwindsNorGoesBelowZero) {
  auto session = Make<TIB_Session>(nullptr);
  int begins = 0, ends = 0;
  session->OnBeginBusy = [&](TObject&) { ++begins; };
  session->OnEndBusy = [&](TObject&) { ++ends; };
  session->BeginBusy(false);
  session->BeginBusy(false);
  session->EndBusy();
  EXPECT_EQ(session->BusyLevel(), 1);  // one bracket ends per call
  session->EndBusy();
  session->EndBusy();  // unpaired
  EXPECT_EQ(session->BusyLevel(), 0);
  session->BeginBusy(false);  // the events still fire afterwards
  session->EndBusy();
  EXPECT_EQ(begins, 2);
  EXPECT_EQ(ends, 2);
}

// A session with three components that need passive maintenance.
struct PassiveRound : ::testing::Test {
  void SetUp() override {
    session = Make<TIB_Session>(nullptr);
    for (const char* name : {"a", "b", "c"}) {
      auto* c = new TIB_Component(session.get());
      c->SetName(name);
      // Setting a session-timer handler makes the component one of the session's timer items. The
      // handler records its name and throws when throwIn names it.
      c->SetOnSessionTimer([this, name](TObject&, bool&, bool&, bool&) {
        served.push_back(name);
        if (throwIn == name) throw std::runtime_error("task failed");
      });
      components.push_back(c);
    }
    session->OnSessionTimer = [this](TObject&, bool&, bool&, bool&) { served.push_back("session"); };
  }
  // One call of ProcessPassiveTasks; only its done flag is returned, and waiting and aborted are
  // ignored.
  bool Step() {
    bool done = false, waiting = false, aborted = false;
    session->ProcessPassiveTasks(done, waiting, aborted);
    return done;
  }
  test::Owned<TIB_Session> session;
  std::vector<TIB_Component*> components;
  std::vector<std::string> served;
  std::string throwIn;
};

// Each step serves one item: the three components in order, then the session's own handler. Only
// the step that reaches the session reports done, and a fifth step starts the next round at a.
TEST_F(PassiveRound, FourStepsServeTheComponentsInTurnThenTheSession) {
  ASSERT_EQ(session->TimerItems().size(), 3u);
  std::vector<bool> done;
  for (int i = 0; i < 4; ++i) done.push_back(Step());
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b", "c", "session"}));
  EXPECT_EQ(done, (std::vector<bool>{false, false, false, true}));
  Step();
  EXPECT_EQ(served.back(), "a");  // the next round
}

// The exception from b's handler does not leave ProcessPassiveTasks. The session hands it to the
// application handler, which records the message once, and the next step still serves c.
TEST_F(PassiveRound, ATaskThatThrowsIsSwallowedAndReported) {
  RecordingHandler handler;
  throwIn = "b";
  Step();
  EXPECT_NO_THROW(Step());
  Step();
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(handler.internal, (std::vector<std::string>{"task failed"}));
}

// Removing a handler during a round must not shift the position so that a component is skipped.
// After a is served and removed, b comes next; after b is removed, c comes next.
TEST_F(PassiveRound, RemovingAComponentSkipsNoOther) {
  Step();  // a
  components[0]->SetOnSessionTimer(nullptr);  // a leaves, before the position
  Step();
  components[1]->SetOnSessionTimer(nullptr);  // b leaves, the one just served
  Step();
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b", "c"}));
}

// Each DoAppCallback runs one passive step, so two calls serve a and then b, even though no timer
// interval is set.
TEST_F(PassiveRound, TheApplicationCallbackRunsTheTasks) {
  // No timer: the callback of long operations is the only road.
  session->DoAppCallback(components[0]);
  session->DoAppCallback(components[0]);
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b"}));
}

// A nonzero interval is refused while no application handler is installed; the message spans
// lines, and the interval stays 0. Setting 0 is accepted without a handler. With a handler the
// interval is accepted, and the test resets it to 0 before the handler goes out of scope.
TEST(SessionTimer, ANonZeroIntervalNeedsAnApplicationHandler) {
  auto session = Make<TIB_Session>(nullptr);
  EXPECT_EQ(session->TimerInterval(), 0u);
  const std::string message = RaisedBy([&] { session->SetTimerInterval(250); });
  EXPECT_EQ(message, E_TimerIntervalNeedsHandler);
  EXPECT_NE(message.find("\r\n"), std::string::npos);
  EXPECT_EQ(session->TimerInterval(), 0u);
  EXPECT_NO_THROW(session->SetTimerInterval(0));

  RecordingHandler handler;
  EXPECT_NO_THROW(session->SetTimerInterval(250));
  EXPECT_EQ(session->TimerInterval(), 250u);
  session->SetTimerInterval(0);
}

// With nothing installed, WakeUp raises unless its second argument is true. An installed
// application handler receives the wakeup. Once SetWakeup has set a callback, that callback is
// called and the handler's count stays at 1.
TEST(SessionWakeUp, WithoutAMechanism) {
  auto session = Make<TIB_Session>(nullptr);
  EXPECT_EQ(RaisedBy([&] { session->WakeUp(nullptr, false); }), "No wakeup mechanism provided.");
  EXPECT_NO_THROW(session->WakeUp(nullptr, true));

  RecordingHandler handler;
  session->WakeUp(nullptr, true);
  EXPECT_EQ(handler.wakeups, 1);

  int woken = 0;
  session->SetWakeup([&](TObject&) { ++woken; });
  session->WakeUp(nullptr, false);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(handler.wakeups, 1);
}

// DoHandleError calls the component's OnError first. The session's OnError runs only if the
// component leaves raise true, and the final raise value comes back to the caller.
TEST(SessionErrors, TheComponentHearsAnErrorBeforeTheSession) {
  auto session = Make<TIB_Session>(nullptr);
  auto* c = new TIB_Component(session.get());
  std::vector<std::string> heard;
  TStringList message, codes, sqlMessage, sql;
  const TIB_StatusVector status{};
  struct Case {
    bool componentClears;
    std::vector<std::string> expected;
  };
  for (const Case& k : {Case{false, {"component", "session"}}, Case{true, {"component"}}}) {
    heard.clear();
    c->SetOnError([&](TObject*, int32_t, TStringList&, TStringList&, int32_t, TStringList&, TStringList&,
                      bool& raise) {
      heard.push_back("component");
      if (k.componentClears) raise = false;
    });
    session->OnError = [&](TObject*, int32_t, TStringList&, TStringList&, int32_t, TStringList&, TStringList&,
                           bool&) { heard.push_back("session"); };
    bool raise = true;
    session->DoHandleError(c, 335544344, status, message, codes, -902, sqlMessage, sql, raise);
    EXPECT_EQ(heard, k.expected);
    EXPECT_EQ(raise, !k.componentClears);
  }
}

// Both colours have defaults that are not marked as stored; IsColorStored becomes true for editing
// once SetEditingColor assigns a value.
TEST(SessionColours, DefaultsAndStoredValues) {
  auto session = Make<TIB_Session>(nullptr);
  EXPECT_EQ(session->EditingColor(), RGBColor(255, 255, 170));
  EXPECT_EQ(session->BrowsingColor(), RGBColor(255, 255, 255));
  EXPECT_FALSE(session->IsColorStored(clsEditing));
  session->SetEditingColor(RGBColor(1, 2, 3));
  EXPECT_EQ(session->EditingColor(), RGBColor(1, 2, 3));
  EXPECT_TRUE(session->IsColorStored(clsEditing));
}

}  // namespace
}  // namespace lumbro
