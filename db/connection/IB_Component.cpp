// The base of every database component, and its connection and transaction links.
#include "db/connection/IB_Component.h"

#include <algorithm>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

// ---- TIB_Component ----------------------------------------------------------------

TIB_Component::TIB_Component(TComponent* AOwner) : TComponent(AOwner) {
  // Nil ancestry holds when there is no owner or some IB owner up the chain has it.
  // Child-of-process holds when some IB owner is a process or a child of one.
  FHasNilAncestry = AOwner == nullptr;
  // The walk stops early once both flags are set, since neither can be cleared.
  for (TComponent* o = AOwner; o != nullptr && !(FHasNilAncestry && FChildOfProcess); o = o->Owner()) {
    if (auto* ib = dynamic_cast<TIB_Component*>(o)) {
      if (ib->FHasNilAncestry) FHasNilAncestry = true;
      if (ib->FChildOfProcess || ib->FIsProcess) FChildOfProcess = true;
    }
  }
  // Bound here as a plain component; each class with a registry of its own
  // joins it at the end of its constructor.
  if (auto* s = dynamic_cast<TIB_Session*>(AOwner)) {
    // The qualified call binds through the base, without a derived class's registry handling.
    TIB_Component::SetSession(s);
  } else if (auto* c = dynamic_cast<TIB_Component*>(AOwner)) {
    // An owning component with no session yet passes nothing on; CheckSession can find one later.
    if (c->FIB_Session) TIB_Component::SetSession(c->FIB_Session);
  }
}

TIB_Component::~TIB_Component() {
  // Teardown unbound the session; a component deleted without it leaves
  // no pointer behind (the reference stays: freeing a session here would
  // run its teardown from a destructor).
  if (FIB_Session) {
    // The registry key is taken while the session pointer is still set.
    FIB_Session->ForgetComponent(this, RegistryKey());
    FIB_Session->ReleaseComponentRef(RegistryKey());
    FIB_Session = nullptr;
  }
}

void TIB_Component::Teardown() {
  // Cleared before unbinding, so NeedPassiveMaintenance is false from here on.
  FOnSessionTimer = nullptr;
  try {
    SetSession(nullptr);
  } catch (...) {
    // Unbinding only ends busy brackets and fires their events.
  }
  TComponent::Teardown();
}

void TIB_Component::Notification(TComponent* c, TOperation op) {
  // Compares addresses only, since the session may already be partly destroyed.
  if (op == TOperation::opRemove && static_cast<const void*>(c) == static_cast<const void*>(FIB_Session)) {
    // The session is going; it is no longer whole, so nothing is asked of it.
    FIB_Session = nullptr;
  }
  TComponent::Notification(c, op);
}

TIB_RegistryKey TIB_Component::RegistryKey() { return {}; }

// The re-entry flag keeps a search that is already running from starting again. A found session
// wins over the global default. A fresh default is made only when MustExist.
bool TIB_Component::CheckSession(bool MustExist) {
  if (!FIB_Session && !FCheckingSession) {
    FCheckingSession = true;
    TScopeGuard guard{[this] { FCheckingSession = false; }};
    TIB_Session* found = nullptr;
    // No owner search while the component is being destroyed.
    if (!IsDestroying()) FindSession(found);
    if (found) {
      SetSession(found);
    } else if (TIB_Session* global = GlobalDefaultSession()) {
      SetSession(global);
    } else if (MustExist) {
      SetSession(GetDefaultSession());
    }
  }
  // Raised only when MustExist and every step left the component unbound.
  if (!FIB_Session && MustExist) throw EIB_Error(this, E_SessionUndefined);
  return FIB_Session != nullptr;
}

namespace {

// The first session directly among parent's components, skipping `skip`.
TIB_Session* DirectSession(const TComponent* parent, const TComponent* skip) {
  for (int i = 0; i < parent->ComponentCount(); ++i) {
    TComponent* c = parent->Components(i);
    if (c != skip) {
      if (auto* s = dynamic_cast<TIB_Session*>(c)) return s;
    }
  }
  return nullptr;
}

// The first session below parent: its own components first, then
// depth-first through each of them.
TIB_Session* SearchSession(const TComponent* parent, const TComponent* skip) {
  // Direct children are checked before any descent, so a shallow session beats a deeper one.
  if (TIB_Session* s = DirectSession(parent, skip)) return s;
  for (int i = 0; i < parent->ComponentCount(); ++i) {
    TComponent* c = parent->Components(i);
    // The skipped branch is left out at every depth of the descent.
    if (c == skip) continue;
    if (TIB_Session* s = SearchSession(c, skip)) return s;
  }
  return nullptr;
}

}  // namespace

// Up the owner chain, each level without the branch already searched; a
// session owned directly by a higher owner wins over one found lower.
void TIB_Component::FindSession(TIB_Session*& ASession) {
  TIB_Session* found = nullptr;
  const TComponent* branch = this;
  for (const TComponent* level = Owner(); level != nullptr; level = level->Owner()) {
    if (TIB_Session* direct = DirectSession(level, branch)) {
      // A direct session at a higher level replaces anything found lower. A deep search runs only
      // while nothing is found. Example: a session deep under the owner is kept unless some higher
      // owner owns one directly.
      found = direct;
    } else if (!found) {
      found = SearchSession(level, branch);
    }
    // The next level skips the subtree just searched.
    branch = level;
  }
  // When nothing is found, ASession keeps the caller's value.
  if (found) ASession = found;
}

// A binding to the default session is not reported as stored.
bool TIB_Component::IsSessionStored() const { return FIB_Session && !FIB_Session->IsDefaultSession(); }

void TIB_Component::SetSession(TIB_Session* ASession) {
  if (ASession == FIB_Session) return;
  // The busy depth is saved, so the new session gets as many open brackets as the old one had.
  // Example: depth 2 means two EndBusy on the old session, then two BeginBusy on the new.
  const int busy = FBusyLevel;
  bool passDown = true;
  if (TIB_Session* old = FIB_Session) {
    old->RemoveFreeNotification(this);
    old->RemoveTimerItem(this, RegistryKey());
    while (FBusyLevel > 0) EndBusy();
    if (!FHasNilAncestry) old->RemoveFrom(old->Session_Components, this, RegistryKey());
    FIB_Session = nullptr;
    // A layer default session that loses its last reference is freed here, unless it is already
    // being destroyed. Its owned components are then not handed the new session.
    if (old->ReleaseComponentRef(RegistryKey()) == 0 && TIB_Session::IsLayerDefaultSession(old) && !old->IsDestroying()) {
      // Taken out of this component's children before it is freed.
      if (old->Owner() == this) RemoveComponent(old);
      TComponent::Free(old);
      passDown = false;
    }
  }
  FIB_Session = ASession;
  if (ASession) {
    // Free notification lets Notification clear the pointer when the session goes away.
    ASession->FreeNotification(this);
    ASession->AddComponentRef(RegistryKey());
    if (!FHasNilAncestry) ASession->AddTo(ASession->Session_Components, this, RegistryKey());
    while (FBusyLevel < busy) BeginBusy(true);
  }
  // Every owned component is rebound the same way, except where PassSessionDown stops.
  if (passDown) PassSessionDown(this, ASession);
}

TIB_Session* TIB_Component::JoinSessionRegistry(TIB_SessionRegistry Registry) {
  // Components with nil ancestry join no registry. Registry is a member pointer picking which list
  // of the session to join.
  if (!FIB_Session || FHasNilAncestry) return nullptr;
  FIB_Session->AddTo(FIB_Session->*Registry, this, RegistryKey());
  return FIB_Session;
}

void TIB_Component::LeaveSessionRegistry(TIB_SessionRegistry Registry) {
  if (FIB_Session) FIB_Session->RemoveFrom(FIB_Session->*Registry, this, RegistryKey());
}

bool TIB_Component::MoveSessionRegistry(TIB_Session* ASession, TIB_SessionRegistry Registry,
                                        const std::function<void(TIB_Session& Old)>& Leaving) {
  // Returns false and does nothing when the session is unchanged.
  if (ASession == FIB_Session) return false;
  if (TIB_Session* old = FIB_Session) {
    // Leaves while still bound, since leaving needs the old session pointer.
    LeaveSessionRegistry(Registry);
    if (Leaving) Leaving(*old);
  }
  // Qualified, so a derived SetSession that calls this does not recurse. JoinRegistry then joins
  // the new session's list, and does nothing when unbound.
  TIB_Component::SetSession(ASession);
  JoinRegistry();
  return true;
}

void TIB_Component::PassSessionDown(TComponent* parent, TIB_Session* ASession) {
  // Components below a session of their own keep it.
  for (int i = 0; i < parent->ComponentCount(); ++i) {
    // A parent that directly owns any session keeps its whole subtree, including IB siblings of
    // that session, off the new one.
    if (dynamic_cast<TIB_Session*>(parent->Components(i))) return;
  }
  for (int i = 0; i < parent->ComponentCount(); ++i) {
    TComponent* c = parent->Components(i);
    if (auto* ib = dynamic_cast<TIB_Component*>(c)) {
      ib->SetSession(ASession);
    } else {
      // Non-IB components are passed through, so IB components below them are still reached.
      PassSessionDown(c, ASession);
    }
  }
}

void TIB_Component::BeginBusy(bool Yield) {
  // May bind a session through CheckSession. The local depth rises even when no session took part,
  // which keeps EndBusy pairs balanced.
  if (!FHasNilAncestry && CheckSession(false)) FIB_Session->BeginBusy(Yield);
  ++FBusyLevel;
}

void TIB_Component::EndBusy() {
  // Only a bracket this component began reaches the session: an unpaired
  // end would close a bracket of another component.
  if (FBusyLevel < 1) return;
  if (!FHasNilAncestry && CheckSession(false)) FIB_Session->EndBusy();
  --FBusyLevel;
}

TComponent* TIB_Component::FindComponentEx(const std::string& Name) const {
  auto find = [](const TComponent* in, const std::string& name) -> TComponent* {
    if (in == nullptr) return nullptr;
    for (int i = 0; i < in->ComponentCount(); ++i) {
      if (SameText(in->Components(i)->Name(), name)) return in->Components(i);
    }
    return nullptr;
  };
  // A plain name is looked up among the owner's components. "A.B" finds A among the owner's
  // owner's components, then B among A's. Names match without regard to case.
  if (Owner() == nullptr) return nullptr;
  const size_t dot = Name.find('.');
  if (dot == std::string::npos) return find(Owner(), Name);
  TComponent* first = find(Owner()->Owner(), Name.substr(0, dot));
  return find(first, Name.substr(dot + 1));
}

void TIB_Component::SetOnSessionTimer(TIB_SessionTimerEvent e) {
  FOnSessionTimer = std::move(e);
  // The bound session re-checks this component's passive maintenance after the handler changes.
  if (FIB_Session) FIB_Session->ResetPassiveMaintenance(this);
}

void TIB_Component::DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                                  TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                                  TStringList& SQLMessage, TStringList& SQL, bool& RaiseException) {
  // The extended handler runs first. Both handlers may change RaiseException, and the second sees
  // the first one's choice.
  if (FOnErrorEx) FOnErrorEx(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  if (FOnError) FOnError(Sender, ErrCode, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
}

void TIB_Component::DoWakeUp(TObject* Sender) {
  // May bind a session first; without one nothing is woken.
  if (CheckSession(false)) FIB_Session->WakeUp(Sender, true);
}

bool TIB_Component::NeedPassiveMaintenance() { return static_cast<bool>(FOnSessionTimer); }

void TIB_Component::ProcessPassiveTasks(bool& IsDone, bool& IsWaiting, bool& IsAborted) {
  if (FOnSessionTimer) FOnSessionTimer(*this, IsDone, IsWaiting, IsAborted);
}

// ---- TIB_ConnectionLink -------------------------------------------------------------

TIB_ConnectionLink::TIB_ConnectionLink(TComponent* AOwner) : TIB_Component(AOwner) { JoinRegistry(); }

// Takes the link off the connection's list, so the connection keeps no pointer to it.
TIB_ConnectionLink::~TIB_ConnectionLink() {
  if (FIB_Connection) {
    auto& list = FIB_Connection->FConnectionLinkList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FIB_Connection = nullptr;
  }
}

void TIB_ConnectionLink::Teardown() {
  try {
    // Clearing the connection fires the assignment events before the handlers are dropped below.
    SetConnection(nullptr);
  } catch (...) {
    // Teardown never raises; the link is unregistered below in any case.
  }
  if (FIB_Connection) {
    auto& list = FIB_Connection->FConnectionLinkList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FIB_Connection = nullptr;
  }
  OnReceiveFocus = nullptr;
  OnProcessEvent = nullptr;
  TIB_Component::Teardown();
}

void TIB_ConnectionLink::JoinRegistry() {
  TIB_Session* s = JoinSessionRegistry(&TIB_Session::Session_ConnectionLinks);
  // While the session is loading, the focused connection is taken later in Loaded.
  if (s && !s->IsLoading()) DoReceiveFocus(s->FocusedConnection());
}

void TIB_ConnectionLink::SetSession(TIB_Session* ASession) {
  MoveSessionRegistry(ASession, &TIB_Session::Session_ConnectionLinks);
}

void TIB_ConnectionLink::SetConnection(TIB_Connection* C) {
  // Events fire only on a real change: the before event sees the old connection, the after event
  // the new one.
  if (C != FIB_Connection) {
    ProcessEvent(cetBeforeAssignment);
    if (FIB_Connection) {
      auto& list = FIB_Connection->FConnectionLinkList;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    FIB_Connection = C;
    if (C) C->FConnectionLinkList.push_back(this);
    ProcessEvent(cetAfterAssignment);
  }
  // Runs even when the connection is unchanged.
  SetSetToDefaultConnection(false);
}

bool TIB_ConnectionLink::Connected() const { return FIB_Connection && FIB_Connection->Connected(); }

void TIB_ConnectionLink::DoReceiveFocus(TIB_Connection* C) {
  // Ignored unless the link receives focus and the connection differs. A handler replaces the
  // default assignment.
  if (!FReceiveFocus || C == FIB_Connection) return;
  if (OnReceiveFocus) {
    OnReceiveFocus(*this, C);
  } else {
    SetConnection(C);
  }
}

void TIB_ConnectionLink::ProcessEvent(TIB_ConnectionEventType AEvent) {
  if (OnProcessEvent) OnProcessEvent(*this, AEvent);
}

void TIB_ConnectionLink::Loaded() {
  if (IB_Session()) DoReceiveFocus(IB_Session()->FocusedConnection());
}

// ---- TIB_TransactionLink -----------------------------------------------------------

TIB_TransactionLink::TIB_TransactionLink(TComponent* AOwner) : TIB_Component(AOwner) { JoinRegistry(); }

TIB_TransactionLink::~TIB_TransactionLink() {
  if (FIB_Transaction) {
    auto& list = FIB_Transaction->FTransactionLinkList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FIB_Transaction = nullptr;
  }
}

void TIB_TransactionLink::Teardown() {
  try {
    SetTransaction(nullptr);
  } catch (...) {
    // Teardown never raises; the link is unregistered below in any case.
  }
  if (FIB_Transaction) {
    auto& list = FIB_Transaction->FTransactionLinkList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FIB_Transaction = nullptr;
  }
  OnReceiveFocus = nullptr;
  OnProcessEvent = nullptr;
  TIB_Component::Teardown();
}

void TIB_TransactionLink::JoinRegistry() {
  TIB_Session* s = JoinSessionRegistry(&TIB_Session::Session_TransactionLinks);
  if (s && !s->IsLoading()) DoReceiveFocus(s->FocusedTransaction());
}

void TIB_TransactionLink::SetSession(TIB_Session* ASession) {
  MoveSessionRegistry(ASession, &TIB_Session::Session_TransactionLinks);
}

// FNewTransaction holds the target during both events. The guard clears it even when an event
// raises.
void TIB_TransactionLink::SetTransaction(TIB_Transaction* T) {
  if (T == FIB_Transaction) return;
  FNewTransaction = T;
  TScopeGuard clear{[this] { FNewTransaction = nullptr; }};
  ProcessEvent(tetBeforeAssignment);
  if (FIB_Transaction) {
    auto& list = FIB_Transaction->FTransactionLinkList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FIB_Transaction = T;
  if (T) T->FTransactionLinkList.push_back(this);
  ProcessEvent(tetAfterAssignment);
}

void TIB_TransactionLink::SetReceiveFocus(bool v) {
  FReceiveFocus = v;
  // Turning focus on at once takes the session's focused transaction.
  if (v && IB_Session()) DoReceiveFocus(IB_Session()->FocusedTransaction());
}

void TIB_TransactionLink::DoReceiveFocus(TIB_Transaction* T) {
  // Ignored unless the link receives focus and the transaction differs. A handler replaces the
  // default assignment.
  if (!FReceiveFocus || T == FIB_Transaction) return;
  if (OnReceiveFocus) {
    OnReceiveFocus(*this, T);
  } else {
    SetTransaction(T);
  }
}

void TIB_TransactionLink::ProcessEvent(TIB_TransactionEventType AEvent) {
  if (OnProcessEvent) OnProcessEvent(*this, AEvent);
}

// Takes the focused transaction that JoinRegistry skipped while the session was loading.
void TIB_TransactionLink::Loaded() {
  if (IB_Session()) DoReceiveFocus(IB_Session()->FocusedTransaction());
}

}  // namespace lumbro
