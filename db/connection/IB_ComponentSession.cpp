// The component session and its registries.
#include "db/connection/IB_ComponentSession.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ParseEx.h"
#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Peers.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

// ---- Module state -----------------------------------------------------------------
//
// Starts after the client core's shared state (its constructor asks for the
// attach lock, which starts that first), so it stops before it: the
// default session, and with it every connection registered there, goes
// while the attach lock and the client library are still there.

namespace {

// The main thread of a Linux process has a thread id equal to the process id, so this is true only
// on the thread that started the process.
bool IsMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Module-wide state: the connection list, the default session pointers and the holder component.
// Components of any thread reach it through Module().
struct TIB_ComponentsModule {
  TIB_ComponentsModule() {
    AttachCS();
    // Held by pointer so the destructor can delete it at a chosen point. Connection_List hands out
    // nullptr from the moment stopped is set.
    connections = new TIB_ThreadList<TIB_Connection>();
  }
  ~TIB_ComponentsModule() {
    // Set first, so that from here on GetDefaultSession makes no new session and Connection_List
    // returns nullptr.
    stopped = true;
    if (holder) {
      // The member is cleared before Free. Freeing the holder unbinds its session, which can drop
      // the default session's last reference; that session's destructor then clears globalDefault
      // and madeDefault itself.
      TIB_Component* h = holder;
      holder = nullptr;
      TComponent::Free(h);
    }
    // A default session that other components still hold is left to them;
    // it is no longer handed out.
    globalDefault = nullptr;
    madeDefault = nullptr;
    // Deleted only after the holder and its session are gone, because their teardown still
    // disconnects connections registered here.
    delete connections;
    connections = nullptr;
  }

  // Read by components of every thread (atomics), set on the main thread.
  std::atomic<bool> stopped{false};
  // What GetDefaultSession hands out. It is either a session from IB_OnCustomGetDefaultSession or
  // madeDefault.
  std::atomic<TIB_Session*> globalDefault{nullptr};  // GlobalDefaultSession
  // Created only on the main thread and reused afterwards. IsLayerDefaultSession recognises only
  // this one.
  std::atomic<TIB_Session*> madeDefault{nullptr};    // hDefaultSession: made by GetDefaultSession
  // A plain component whose binding keeps a counted reference on the default session.
  TIB_Component* holder = nullptr;       // GlobalSessionHolder
  TIB_ThreadList<TIB_Connection>* connections = nullptr;
};

// A function-local static: it is built on the first call and destroyed at exit in reverse order of
// construction.
TIB_ComponentsModule& Module() {
  static TIB_ComponentsModule module;
  return module;
}

// Calls Module() during this file's static initialisation, so the module exists, and is torn down
// at a fixed point, even before any component asks for it.
[[maybe_unused]] const bool g_started = (Module(), true);

}  // namespace

// Callers must handle nullptr, which is returned once module teardown has begun.
TIB_ThreadList<TIB_Connection>* Connection_List() {
  TIB_ComponentsModule& m = Module();
  return m.stopped ? nullptr : m.connections;
}

// Only reads the cached session. Unlike GetDefaultSession it never looks for or makes one.
TIB_Session* GlobalDefaultSession() { return Module().globalDefault; }

// The cached session wins. Otherwise the custom hook is asked; otherwise the main thread makes or
// reuses madeDefault. A worker thread without a hook gets nullptr and nothing is cached, so a
// later main-thread call still makes the session. A session that is found is marked default,
// cached, and bound to the holder so that it keeps a reference.
TIB_Session* GetDefaultSession() {
  TIB_ComponentsModule& m = Module();
  if (m.globalDefault) return m.globalDefault;
  if (m.stopped) return nullptr;
  TIB_Session* session = nullptr;
  if (IB_OnCustomGetDefaultSession) session = IB_OnCustomGetDefaultSession();
  if (!session && IsMainThread()) {
    if (!m.madeDefault) {
      auto* made = new TIB_Session(nullptr);
      made->SetName("ZUR_DefaultSession");
      m.madeDefault = made;
    }
    session = m.madeDefault;
  }
  if (session) {
    session->FIsDefaultSession = true;
    m.globalDefault = session;
    // The holder is made once and then reused for every later default session.
    if (!m.holder) m.holder = new TIB_Component(nullptr);
    m.holder->SetSession(session);
  }
  return session;
}

TIB_Session* TIB_Session::DefaultSession() { return GetDefaultSession(); }

// False for nullptr and for a session supplied by the custom hook.
bool TIB_Session::IsLayerDefaultSession(const TIB_Session* s) { return s != nullptr && s == Module().madeDefault; }

// Called from both Teardown and the destructor. It compares addresses only, so for any session
// that is not a default it does nothing.
void TIB_Session::ClearGlobalReferences() {
  TIB_ComponentsModule& m = Module();
  if (m.globalDefault == this) m.globalDefault = nullptr;
  if (m.madeDefault == this) m.madeDefault = nullptr;
}

// ---- Construction and teardown --------------------------------------------------

TIB_Session::TIB_Session(TComponent* AOwner) : TIB_SessionBase(AOwner) {
  // A default-constructed unique_lock owns nothing. When AttachCS returns nullptr, the constructor
  // runs unlocked and nothing is unlocked at the end.
  std::unique_lock<TIB_CriticalSection> lock;
  if (TIB_CriticalSection* cs = AttachCS()) lock = std::unique_lock<TIB_CriticalSection>(*cs);
  // Only the main thread sets up the cursor and timer. With an app handler the session uses the
  // screen cursor and SetTimerInterval(250), which cannot throw here because a handler exists.
  // Without a handler the interval is simply 0 and no timer is made.
  if (IsMainThread()) {
    FUseCursor = IB_AppHandler() != nullptr;
    if (FUseCursor) {
      SetTimerInterval(250);
    } else {
      FTimerInterval = 0;
    }
  }
}

TIB_Session::~TIB_Session() {
  // Before any member goes: a library closed on another thread must not
  // find this session any more.
  LeaveSessionRegistries();
  ClearGlobalReferences();
  // The timer's OnTimer callback captures this. Resetting the timer here ends that callback before
  // the rest of the session goes.
  FTimer.reset();
}

// Only the first matching type is cleaned. A std::exception goes to the app handler, so one
// failing component does not stop the teardown walk.
void TIB_Session::CleanUpComponent(TComponent* C) {
  try {
    if (auto* con = dynamic_cast<TIB_Connection*>(C)) {
      con->ForceDisconnect();
    } else if (auto* tr = dynamic_cast<TIB_Transaction*>(C)) {
      tr->Close();
    } else if (auto* ds = dynamic_cast<TIB_DatasetPeer*>(C)) {
      ds->Close();
    } else if (auto* st = dynamic_cast<TIB_StatementPeer*>(C)) {
      st->Unprepare();
    }
  } catch (const std::exception& e) {
    HandleInternalException(C, e);
  }
}

// The session stops being handed out and the timer is disabled first, so no passive round starts
// while components are being cleaned.
void TIB_Session::Teardown() {
  ClearGlobalReferences();
  FTimerInterval = 0;
  if (FTimer) FTimer->SetEnabled(false);
  // What this session owns, then what is registered with it, last first;
  // a step may change the list, so the walk starts again from its end.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    // A cleanup may free owned components. Example: with 5 owned, cleaning index 4 frees two, the
    // count becomes 3, index 3 is skipped and index 2 goes on.
    if (i < ComponentCount()) CleanUpComponent(Components(i));
  }
  // Statements and datasets go before transactions, and transactions before connections, so
  // nothing is still open on a connection when it disconnects.
  for (TIB_ComponentList* list : {&Session_Statements, &Session_Datasets, &Session_Transactions,
                                  &Session_Connections}) {
    // done keeps each component from being cleaned twice while it stays listed. Example: with
    // [A,B,C], C is cleaned first; if that removes B, the next pass picks A.
    std::vector<TIB_Component*> done;
    for (;;) {
      TIB_Component* next = nullptr;
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (std::find(done.begin(), done.end(), *it) == done.end()) {
          next = *it;
          break;
        }
      }
      if (!next) break;
      done.push_back(next);
      CleanUpComponent(next);
    }
  }
  // SetSession(nullptr) normally takes the component out of the list. The Unlist below still makes
  // each pass shrink it, so the loop ends.
  while (!Session_Components.empty()) {
    TIB_Component* c = Session_Components.front();
    try {
      c->SetSession(nullptr);
    } catch (const std::exception& e) {
      HandleInternalException(c, e);  // teardown never raises
    }
    Unlist(Session_Components, c);  // in case its binding was elsewhere
  }
  // ForceOff sets the cursor back to 0 if a busy cursor was still shown.
  CheckScreenCursor(true);
  TIB_SessionBase::Teardown();
}

// SetFocused* and SetDefaultConnection call FreeNotification, so a freed focused or default
// component arrives here and its pointers are cleared.
void TIB_Session::Notification(TComponent* c, TOperation op) {
  // c may already be partly destroyed: only its address is compared.
  if (op == TOperation::opRemove && c != nullptr) Forget(c);
  TIB_SessionBase::Notification(c, op);
}

// Null and duplicate entries are ignored. The key can be obtained only through TIB_Component's
// protected RegistryKey, so only components can reach this.
void TIB_Session::AddTo(TIB_ComponentList& list, TIB_Component* C, TIB_RegistryKey) {
  std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
  if (C && std::find(list.begin(), list.end(), C) == list.end()) list.push_back(C);
}

void TIB_Session::RemoveFrom(TIB_ComponentList& list, TIB_Component* C, TIB_RegistryKey) { Unlist(list, C); }

// Removes every copy of C. The mutex is recursive, so a registry call made on a thread that
// already holds the lock does not deadlock.
void TIB_Session::Unlist(TIB_ComponentList& list, TIB_Component* C) {
  std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
  list.erase(std::remove(list.begin(), list.end(), C), list.end());
}

// Every component class has TComponent as its first base (interfaces come
// after it), so each of these pointers holds the object's own address:
// addresses compare without casting an object that may be partly destroyed.
void TIB_Session::ForgetComponent(const void* C, TIB_RegistryKey) { Forget(C); }

// Works by address alone and calls nothing on C. Focused and default pointers are cleared without
// DoLoseFocus, because C may be partly destroyed.
void TIB_Session::Forget(const void* C) {
  std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
  auto drop = [C](TIB_ComponentList& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [C](TIB_Component* p) { return static_cast<const void*>(p) == C; }),
               list.end());
  };
  for (TIB_ComponentList* list : {&Session_Components, &Session_Connections, &Session_ConnectionLinks,
                                  &Session_Transactions, &Session_TransactionLinks, &Session_Statements,
                                  &Session_Datasets, &Session_DataSources, &Session_DataLinks}) {
    drop(*list);
  }
  // ResetPassiveMaintenance never lists a component twice, so stopping at the first match is
  // enough. DropTimerItem keeps the round's position right.
  for (int i = 0; i < static_cast<int>(FTimerItems.size()); ++i) {
    if (static_cast<const void*>(FTimerItems[static_cast<size_t>(i)]) == C) {
      DropTimerItem(FTimerItems[static_cast<size_t>(i)]);
      break;
    }
  }
  if (static_cast<const void*>(FFocusedConnection) == C) FFocusedConnection = nullptr;
  if (static_cast<const void*>(FFocusedTransaction) == C) FFocusedTransaction = nullptr;
  if (static_cast<const void*>(FFocusedDataset) == C) FFocusedDataset = nullptr;
  if (static_cast<const void*>(FFocusedDataSource) == C) FFocusedDataSource = nullptr;
  if (static_cast<const void*>(FDefaultConnection) == C) FDefaultConnection = nullptr;
  if (static_cast<const void*>(FSessionPropsAsserted) == C) FSessionPropsAsserted = nullptr;
}

// ---- Busy and yield ------------------------------------------------------------------

void TIB_Session::BeginBusy(bool Yield) {
  // FYieldLevel records the busy level at which the first yielding bracket opened; -1 means none
  // is open. Example: BeginBusy(false) moves the level from 0 to 1. BeginBusy(true) then sets the
  // yield level to 1, fires OnBeginYield and moves the level to 2.
  if (Yield && FYieldLevel == -1) FYieldLevel = FBusyLevel;
  // Only the outermost bracket fires OnBeginBusy.
  if (FBusyLevel == 0) {
    if (OnBeginBusy) OnBeginBusy(*this);
    if (Yield && OnBeginYield) OnBeginYield(*this);
    // While a passive round runs, or without a cursor, the cursor check runs at once whatever
    // FLockCursorLevel is. Otherwise the start tick is recorded and the cursor changes only when
    // it is not locked.
    if (FUseCursor && !FTimerIsBusy) {
      (Yield ? FYieldCursorTick : FBusyCursorTick) = GetTickCountNoZero();
      if (FLockCursorLevel == 0) CheckScreenCursor(false);
    } else {
      CheckScreenCursor(false);
    }
  } else if (FBusyLevel == FYieldLevel) {
    if (OnBeginYield) OnBeginYield(*this);
    // The cursor ticks serve the screen cursor only: no clock read without it.
    if (FUseCursor) FYieldCursorTick = GetTickCountNoZero();
    if (FLockCursorLevel == 0) CheckScreenCursor(false);
  }
  ++FBusyLevel;
}

void TIB_Session::EndBusy() {
  // One bracket ends per call, and never below 0: a level below 0 would
  // keep the busy events from ever firing again.
  if (FBusyLevel <= 0) return;
  --FBusyLevel;
  // The yield bracket closes when the level drops back to where it opened. Continuing the example
  // above, the first EndBusy sets FYieldLevel back to -1 and fires OnEndYield; the second reaches
  // 0 and fires OnEndBusy.
  if (FYieldLevel == FBusyLevel) {
    FYieldLevel = -1;
    if (FUseCursor) FBusyCursorTick = GetTickCountNoZero();
    if (FBusyLevel > 0 && FLockCursorLevel == 0) CheckScreenCursor(false);
    if (OnEndYield) OnEndYield(*this);
  }
  if (FBusyLevel == 0) {
    CheckScreenCursor(false);
    if (OnEndBusy) OnEndBusy(*this);
  }
}

// The wanted cursor is 0 when forced off or not busy, FYieldCursor while a yield bracket is open,
// and FBusyCursor otherwise. The handler is called only when the wanted cursor changes.
void TIB_Session::CheckScreenCursor(bool ForceOff) {
  if (!FUseCursor) return;
  TIB_AppHandler* handler = IB_AppHandler();
  if (!handler) return;
  int wanted = 0;
  if (!ForceOff && FBusyLevel > 0) wanted = FYieldLevel >= 0 ? FYieldCursor : FBusyCursor;
  if (wanted != FCurrentCursor) {
    FCurrentCursor = wanted;
    handler->SetScreenCursor(wanted);
  }
}

void TIB_Session::SetTimerInterval(uint32_t Value) {
  TIB_AppHandler* handler = IB_AppHandler();
  // Throws before changing anything, so a failed call leaves the interval as it was.
  if (Value != 0 && !handler) throw EIB_Error(this, E_TimerIntervalNeedsHandler);
  FTimerInterval = Value;
  if (handler) {
    // The timer is made on the first non-zero interval. It runs only while some component is
    // listed for passive maintenance.
    if (!FTimer && Value != 0) {
      FTimer = handler->CreateTimer();
      if (FTimer) FTimer->OnTimer = [this] { DoTimer(); };
    }
    if (FTimer) {
      FTimer->SetInterval(Value);
      FTimer->SetEnabled(Value != 0 && !FTimerItems.empty());
    }
  }
  // Membership depends on the interval, so every component is checked again. The walk uses a copy
  // in case a check changes the registry.
  for (TIB_Component* c : TIB_ComponentList(Session_Components)) ResetPassiveMaintenance(c);
}

// ---- Passive maintenance ------------------------------------------------------------

void TIB_Session::ResetPassiveMaintenance(TIB_Component* C) {
  if (!C) return;
  // A component takes part only if it is not a child of a process and asks for maintenance. It is
  // added or dropped so that the list matches this.
  const bool takesPart = !C->ChildOfProcess() && C->NeedPassiveMaintenance();
  const bool listed = std::find(FTimerItems.begin(), FTimerItems.end(), C) != FTimerItems.end();
  if (takesPart && !listed) {
    FTimerItems.push_back(C);
  } else if (!takesPart && listed) {
    DropTimerItem(C);
  }
  if (FTimer) FTimer->SetEnabled(FTimerInterval != 0 && !FTimerItems.empty());
}

void TIB_Session::RemoveTimerItem(TIB_Component* C, TIB_RegistryKey) { DropTimerItem(C); }

// Example: with items [A,B,C] and C next (index 2), dropping A makes the index 1, so C is still
// next. Dropping C itself leaves the index at 2, which equals the new size, so the next step ends
// the round.
void TIB_Session::DropTimerItem(TIB_Component* C) {
  auto it = std::find(FTimerItems.begin(), FTimerItems.end(), C);
  if (it == FTimerItems.end()) return;
  const int index = static_cast<int>(it - FTimerItems.begin());
  FTimerItems.erase(it);
  // The component at the position moves down one: keep it next in turn.
  if (index < FTimerItemIndex && FTimerItemIndex > 0) --FTimerItemIndex;
}

// Runs one step per call. Each listed component gets one step in turn, then OnSessionTimer runs
// and the index goes back to 0. The flags gather over the whole round: done only if every step was
// done, waiting or aborted if any step was.
void TIB_Session::ProcessPassiveTasks(bool& IsDone, bool& IsWaiting, bool& IsAborted) {
  IsDone = true;
  IsWaiting = false;
  IsAborted = false;
  // A re-entrant call reports done and does nothing.
  if (FTimerIsBusy) return;
  FTimerIsBusy = true;
  TScopeGuard clear{[this] { FTimerIsBusy = false; }};
  try {
    // Index 0 marks the start of a round, so the gathered flags start fresh.
    if (FTimerItemIndex == 0) {
      FTimerIsDone = true;
      FTimerIsWaiting = false;
      FTimerIsAborted = false;
    }
    const bool wasDone = FTimerIsDone, wasWaiting = FTimerIsWaiting, wasAborted = FTimerIsAborted;
    if (FTimerItemIndex >= static_cast<int>(FTimerItems.size())) {
      if (OnSessionTimer) OnSessionTimer(*this, FTimerIsDone, FTimerIsWaiting, FTimerIsAborted);
      FTimerItemIndex = 0;
    } else {
      TIB_Component* c = FTimerItems[static_cast<size_t>(FTimerItemIndex)];
      ++FTimerItemIndex;
      c->ProcessPassiveTasks(FTimerIsDone, FTimerIsWaiting, FTimerIsAborted);
    }
    FTimerIsDone = FTimerIsDone && wasDone;
    FTimerIsWaiting = FTimerIsWaiting || wasWaiting;
    FTimerIsAborted = FTimerIsAborted || wasAborted;
    // IsDone is true only when a round has just ended. Example: with [A,B], the calls after A and
    // after B report not done; the third call runs OnSessionTimer, resets the index and reports
    // the gathered result.
    IsDone = FTimerIsDone && FTimerItemIndex == 0;
    IsWaiting = FTimerIsWaiting;
    IsAborted = FTimerIsAborted;
  } catch (const std::exception& e) {
    IsDone = true;
    IsWaiting = false;
    IsAborted = false;
    HandleInternalException(this, e);
  }
}

void TIB_Session::DoTimer() {
  bool done = false, waiting = false, aborted = false;
  // The results are not used. The timer only drives the next step.
  ProcessPassiveTasks(done, waiting, aborted);
}

void TIB_Session::DoAppCallback(TObject* Sender) {
  const bool trace = ClientMonitorHooksIn();
  const auto* senderComponent = dynamic_cast<const TComponent*>(Sender);
  // The full name is built only when monitor tracing is on.
  const std::string name = trace && senderComponent ? GetFullIdentName(senderComponent, false) : std::string();
  if (trace) OutputToMonitor(name + ".DoAppCallback (Begin)");
  // Its own re-entry flag: the round's flag (FTimerIsBusy) would make the
  // passive step below return at once, and no passive task would ever run.
  if (!FAppCallbackIsBusy && !FTimerIsBusy) {
    FAppCallbackIsBusy = true;
    TScopeGuard clear{[this] { FAppCallbackIsBusy = false; }};
    TIB_AppHandler* handler = IB_AppHandler();
    // With no timer driving passive tasks, each app callback runs one passive step itself, unless
    // OnAppCallback takes over the whole callback. An aborted result is passed to the sender if it
    // is a component.
    if (FTimerInterval == 0) {
      if (OnAppCallback) {
        OnAppCallback(*this);
      } else {
        if (handler) handler->AppCallback();
        bool done = false, waiting = false, aborted = false;
        ProcessPassiveTasks(done, waiting, aborted);
        if (aborted) {
          if (auto* c = dynamic_cast<TIB_Component*>(Sender)) c->DoAppCallbackAborted();
        }
      }
    } else if (handler) {
      handler->AppCallback();
    }
  }
  if (trace) OutputToMonitor(name + ".DoAppCallback (End)");
}

// ---- Wake-up --------------------------------------------------------------------------

void TIB_Session::WakeUp(TObject* Sender, bool UseDefaultWakeUp) {
  {
    // FOnWakeup runs under FTimerCS, so SetWakeup on another thread waits until the call ends.
    // When Sender is null, the session itself is passed.
    std::lock_guard<TIB_CriticalSection> g(FTimerCS);
    if (FOnWakeup) {
      FOnWakeup(Sender ? *Sender : static_cast<TObject&>(*this));
      return;
    }
  }
  // Without a custom wake-up, and when the default is not allowed, this throws. When the default
  // is allowed but there is no handler, nothing happens.
  if (!UseDefaultWakeUp) throw EIB_Error(this, E_NoWakeupMechanism);
  if (TIB_AppHandler* handler = IB_AppHandler()) handler->WakeUp();
}

TIB_SessionBase::TNotifyEvent TIB_Session::GetWakeup() {
  std::lock_guard<TIB_CriticalSection> g(FTimerCS);
  // Returns a copy taken under the lock.
  return FOnWakeup;
}

void TIB_Session::SetWakeup(TNotifyEvent e) {
  std::lock_guard<TIB_CriticalSection> g(FTimerCS);
  FOnWakeup = std::move(e);
}

// ---- Lookups ---------------------------------------------------------------------------

namespace {

// Splits at the first dot. Example: "DM.Conn" matches a component named Conn whose owner is named
// DM, while "a.b.c" looks for "b.c" owned by "a". Without a dot, any owner matches. The first
// match in registry order wins.
template <class T>
T* FindByName(const TIB_ComponentList& list, const std::string& Name) {
  std::string owner, name = Name;
  const size_t dot = Name.find('.');
  const bool withOwner = dot != std::string::npos;
  if (withOwner) {
    owner = Name.substr(0, dot);
    name = Name.substr(dot + 1);
  }
  for (TIB_Component* c : list) {
    auto* t = dynamic_cast<T*>(c);
    if (!t || !SameText(c->Name(), name)) continue;
    if (withOwner && !(c->Owner() && SameText(c->Owner()->Name(), owner))) continue;
    return t;
  }
  return nullptr;
}

// Keeps the text after the last '/', '\' or ':' of the path part. Example: a path "/data/emp.fdb"
// gives "emp.fdb", and a path without a separator comes back whole.
std::string FileNamePart(const std::string& database) {
  TIB_Protocol protocol;
  std::string server, path;
  ExtractConnectInfo(database, protocol, server, path);
  const size_t sep = path.find_last_of("/\\:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

TIB_Connection* TIB_Session::FindConnection(const std::string& Name) const {
  return FindByName<TIB_Connection>(Session_Connections, Name);
}

TIB_Transaction* TIB_Session::FindTransaction(const std::string& Name) const {
  return FindByName<TIB_Transaction>(Session_Transactions, Name);
}

// The first pass matches the full name; the second matches the file name alone, so "emp.fdb" can
// find a connection to "/data/emp.fdb". The first match in each pass wins. When S has no file
// part, nullptr is returned. The static_cast relies on Session_Connections holding only
// connections.
TIB_Connection* TIB_Session::GetConnectionByName(const std::string& S) const {
  for (TIB_Component* c : Session_Connections) {
    auto* con = static_cast<TIB_Connection*>(c);
    if (SameText(con->DatabaseName(), S) || SameText(con->GetDatabase(), S)) return con;
  }
  const std::string file = FileNamePart(S);
  if (file.empty()) return nullptr;
  for (TIB_Component* c : Session_Connections) {
    auto* con = static_cast<TIB_Connection*>(c);
    if (SameText(FileNamePart(con->GetDatabase()), file)) return con;
  }
  return nullptr;
}

// ---- Focus and the default connection ----------------------------------------------

void TIB_Session::AnnounceConnection(TIB_Connection* C) {
  // Walks a copy, so a link may change the registry while it handles focus. Only links with
  // ReceiveFocus are told.
  for (TIB_Component* c : TIB_ComponentList(Session_ConnectionLinks)) {
    auto* link = static_cast<TIB_ConnectionLink*>(c);
    if (link->ReceiveFocus()) link->DoReceiveFocus(C);
  }
}

void TIB_Session::AnnounceTransaction(TIB_Transaction* T) {
  for (TIB_Component* c : TIB_ComponentList(Session_TransactionLinks)) {
    auto* link = static_cast<TIB_TransactionLink*>(c);
    if (link->ReceiveFocus()) link->DoReceiveFocus(T);
  }
}

void TIB_Session::AnnounceDataSource(TIB_Component* S) {
  for (TIB_Component* c : TIB_ComponentList(Session_DataLinks)) {
    if (auto* link = dynamic_cast<TIB_DataLinkPeer*>(c); link && link->ReceiveFocus()) link->DoReceiveFocus(S);
  }
}

// Connections with nil ancestry are never focused, and setting the same one again does nothing.
// The old connection loses focus before the pointer changes. Clearing the focus is always
// announced; a new focus is announced only if it asks to be.
void TIB_Session::SetFocusedConnection(TIB_Connection* C) {
  if (C && C->HasNilAncestry()) return;
  if (C == FFocusedConnection) return;
  if (TIB_Connection* old = FFocusedConnection) old->DoLoseFocus();
  FFocusedConnection = C;
  if (C) {
    C->FreeNotification(this);
    if (C->AnnounceFocus()) AnnounceConnection(C);
    C->DoGainFocus();
  } else {
    AnnounceConnection(nullptr);
  }
}

void TIB_Session::SetFocusedTransaction(TIB_Transaction* T) {
  if (T && T->HasNilAncestry()) return;
  if (T == FFocusedTransaction) return;
  if (TIB_Transaction* old = FFocusedTransaction) old->DoLoseFocus();
  FFocusedTransaction = T;
  if (T) {
    T->FreeNotification(this);
    if (T->AnnounceFocus()) AnnounceTransaction(T);
    T->DoGainFocus();
  } else {
    AnnounceTransaction(nullptr);
  }
}

// There is no same-value check, so setting the same dataset again re-applies its connection and
// the transaction for updates, or else its transaction. Those setters skip unchanged values
// themselves.
void TIB_Session::SetFocusedDataset(TIB_TranComponent* D) {
  if (D && D->HasNilAncestry()) return;
  FFocusedDataset = D;
  if (D) {
    D->FreeNotification(this);
    SetFocusedConnection(D->IB_Connection());
    SetFocusedTransaction(D->IB_TransForUpdates() ? D->IB_TransForUpdates() : D->IB_Transaction());
  } else {
    SetFocusedConnection(nullptr);
    SetFocusedTransaction(nullptr);
  }
}

void TIB_Session::SetFocusedDataSource(TIB_Component* S) {
  if (S && S->HasNilAncestry()) return;
  if (S == FFocusedDataSource) return;
  // A component that is not a TIB_DataSourcePeer gets no DoLoseFocus or DoGainFocus. Links are
  // then told nullptr.
  if (auto* old = dynamic_cast<TIB_DataSourcePeer*>(FFocusedDataSource)) old->DoLoseFocus();
  FFocusedDataSource = S;
  auto* source = dynamic_cast<TIB_DataSourcePeer*>(S);
  if (source) {
    S->FreeNotification(this);
    TIB_DatasetPeer* dataset = source->FocusDataset();
    SetFocusedDataset(dataset ? &dataset->DatasetComponent() : nullptr);
    if (source->AnnounceFocus()) AnnounceDataSource(S);
    source->DoGainFocus();
  } else {
    AnnounceDataSource(nullptr);
  }
}

// Components that took the old default, meaning those with SetToDefaultConnection whose connection
// is the old one, are told to forget it. On the first assignment there is no old default and no
// walk.
void TIB_Session::SetDefaultConnection(TIB_Connection* C) {
  if (C == FDefaultConnection) return;
  TIB_Connection* old = FDefaultConnection;
  FDefaultConnection = C;
  if (C) C->FreeNotification(this);
  if (!old) return;
  for (TIB_Component* c : TIB_ComponentList(Session_Components)) {
    auto* cc = dynamic_cast<TIB_ConComponent*>(c);
    if (cc && cc->SetToDefaultConnection() && cc->IB_Connection() == old) cc->ClearDefaultConnection();
  }
}

// ---- Closing and errors ----------------------------------------------------------------

void TIB_Session::CloseConnections() {
  // Works from a snapshot, last first. Each entry is disconnected only if it is still registered,
  // since an earlier Disconnect may remove others.
  const TIB_ComponentList connections(Session_Connections);
  for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
    auto* con = static_cast<TIB_Connection*>(*it);
    if (std::find(Session_Connections.begin(), Session_Connections.end(), *it) != Session_Connections.end()) {
      con->Disconnect();
    }
  }
}

// The base handling runs first, then every registered connection disconnects.
void TIB_Session::DoClientLibClosing() {
  TIB_SessionBase::DoClientLibClosing();
  CloseConnections();
}

void TIB_Session::DoClientLibClosedElsewhere() {
  TIB_SessionBase::DoClientLibClosedElsewhere();
  std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
  // Only marks the connections, under the registry lock. Nothing is disconnected, since the
  // library was closed elsewhere.
  for (TIB_Component* c : Session_Connections) static_cast<TIB_Connection*>(c)->MarkClientLibClosed();
}

void TIB_Session::FlushResources() {
  TIB_SessionBase::FlushResources();
  for (TIB_Component* c : TIB_ComponentList(Session_Connections)) {
    static_cast<TIB_Connection*>(c)->FlushSchemaCacheResources();
  }
}

void TIB_Session::DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                                TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                                TStringList& SQLMessage, TStringList& SQL, bool& RaiseException) {
  // The sender component's handlers run first. The session's own handling runs only if they left
  // RaiseException set.
  if (auto* c = dynamic_cast<TIB_Component*>(Sender)) {
    c->DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  }
  if (RaiseException) {
    TIB_SessionBase::DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                                   RaiseException);
  }
}

int TIB_Session::GetExceptionCharID(TObject* Sender) {
  if (auto* source = dynamic_cast<TIB_CharIDSource*>(Sender)) return source->ExceptionCharID();
  return TIB_SessionBase::GetExceptionCharID(Sender);
}

void TIB_Session::HandleInternalException(TObject* Sender, const std::exception& E) {
  // Without an app handler the exception is not reported anywhere.
  if (TIB_AppHandler* handler = IB_AppHandler()) handler->HandleInternalException(Sender, E);
}

// ---- Colours ------------------------------------------------------------------------------

TColor TIB_Session::Color(TIB_ColorState s) const {
  TIB_AppHandler* handler = IB_AppHandler();
  // Until SetColor is called for a state, the handler may turn the stored value into the colour it
  // returns.
  if (FColorSetToDefault[s] && handler) return handler->StateColor(s, FColors[s]);
  return FColors[s];
}

void TIB_Session::SetColor(TIB_ColorState s, TColor c) {
  // From here on the stored colour is returned as it is, and the handler is no longer asked.
  FColors[s] = c;
  FColorSetToDefault[s] = false;
}

void TIB_Session::DoGetDataLinkColor(TIB_Component* DataLink, TColor& AColor) {
  // The event may change AColor. Without it, the caller's value stays.
  if (OnGetDataLinkColor) OnGetDataLinkColor(*this, DataLink, AColor);
}

}  // namespace lumbro
