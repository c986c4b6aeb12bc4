// The transaction object: its member connections, links and registries.
#include "db/connection/IB_Transaction.h"

#include <algorithm>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"

namespace lumbro {

TIB_Transaction::TIB_Transaction(TComponent* AOwner)
    : TIB_Component(AOwner), FStartedDateTime(Now()), FLastStarted(FStartedDateTime), FLastStopped(FStartedDateTime) {
  JoinRegistry();
  // An owning connection becomes member 0 through the same path as any added member.
  if (auto* con = dynamic_cast<TIB_Connection*>(AOwner)) SysAddConnection(con);
}

TIB_Transaction::~TIB_Transaction() {
  // What Teardown left: no link or connection may keep this address.
  for (TIB_TransactionLink* link : FTransactionLinkList) link->FIB_Transaction = nullptr;
  for (TIB_ConnectionLink* link : FConnectionLinkList) {
    if (TIB_Connection* c = link->IB_Connection()) {
      auto& list = c->FTransactionList;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
  }
}

void TIB_Transaction::Teardown() {
  // The pause count is run down first so that a paused end finishes before Close; each step has
  // its own try so a failure does not skip the unlinking below.
  try {
    while (GetIsPaused()) Resume();
  } catch (...) {
  }
  try {
    if (Started() || FInTransaction || GetTransactionIsActive()) Close();
  } catch (...) {
    // Teardown never raises.
  }
  // The peers are only forgotten here; none of them is called.
  FDatasetList.clear();
  FStatementList.clear();
  FCachedUpdatePendingList.clear();
  // Walks a copy so that the list may change while each link leaves.
  for (TIB_TransactionLink* link : std::vector<TIB_TransactionLink*>(FTransactionLinkList)) {
    try {
      link->SetTransaction(nullptr);
    } catch (...) {
    }
  }
  SysRemoveAllConnections();
  TIB_Component::Teardown();
}

void TIB_Transaction::Notification(TComponent* c, TOperation op) {
  if (op == TOperation::opRemove && c != nullptr) {
    // A member connection's link goes with the transaction it belongs to.
    const void* gone = c;
    auto& list = FConnectionLinkList;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [gone](TIB_ConnectionLink* l) { return static_cast<const void*>(l) == gone; }),
               list.end());
  }
  TIB_Component::Notification(c, op);
}

void TIB_Transaction::JoinRegistry() { JoinSessionRegistry(&TIB_Session::Session_Transactions); }

void TIB_Transaction::SetSession(TIB_Session* ASession) {
  // A transaction moving away also stops being its old session's focused transaction.
  MoveSessionRegistry(ASession, &TIB_Session::Session_Transactions, [this](TIB_Session& old) {
    if (old.FocusedTransaction() == this) old.SetFocusedTransaction(nullptr);
  });
}

void TIB_Transaction::FindSession(TIB_Session*& ASession) {
  // The first member with a session decides; without one, the component's own lookup is used.
  for (TIB_ConnectionLink* link : FConnectionLinkList) {
    if (TIB_Connection* c = link->IB_Connection(); c && c->IB_Session()) {
      ASession = c->IB_Session();
      return;
    }
  }
  TIB_Component::FindSession(ASession);
}

int TIB_Transaction::ExceptionCharID() {
  TIB_Connection* c = GetConnection(0);
  return c ? c->CharID() : 0;
}

TIB_Connection* TIB_Transaction::GetConnection(int i) const {
  if (i < 0 || i >= GetConnectionCount()) return nullptr;
  // Also null when the link holds no connection.
  return FConnectionLinkList[static_cast<size_t>(i)]->IB_Connection();
}

int TIB_Transaction::GetConnectionIndex(const TIB_Connection* C) const {
  for (int i = 0; i < GetConnectionCount(); ++i) {
    if (GetConnection(i) == C) return i;
  }
  return -1;
}

void TIB_Transaction::SysAddConnection(TIB_Connection* C) {
  // Null and connections already present are ignored. The link list and the connection's
  // FTransactionList change together, and SysRemoveConnection undoes both.
  if (!C || GetConnectionIndex(C) >= 0) return;
  auto* link = new TIB_ConnectionLink(this);
  link->OnProcessEvent = [this](TIB_ConnectionLink& Sender, TIB_ConnectionEventType E) {
    ProcessConnectionEvent(Sender, E);
  };
  link->SetConnection(C);
  FConnectionLinkList.push_back(link);
  C->FTransactionList.push_back(this);
}

void TIB_Transaction::SysRemoveConnection(TIB_Connection* C) {
  const int i = GetConnectionIndex(C);
  if (i < 0) return;
  TIB_ConnectionLink* link = FConnectionLinkList[static_cast<size_t>(i)];
  FConnectionLinkList.erase(FConnectionLinkList.begin() + i);
  auto& list = C->FTransactionList;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  TComponent::Free(link);
}

void TIB_Transaction::SysRemoveAllConnections() {
  while (!FConnectionLinkList.empty()) {
    TIB_ConnectionLink* link = FConnectionLinkList.back();
    // A link without a connection cannot be found by connection, so it is popped and freed
    // directly; otherwise the loop would not shrink.
    if (TIB_Connection* c = link->IB_Connection()) {
      SysRemoveConnection(c);
    } else {
      FConnectionLinkList.pop_back();
      TComponent::Free(link);
    }
  }
}

void TIB_Transaction::SetIB_Connection(TIB_Connection* C) {
  if (GetConnectionIndex(C) >= 0 && GetConnectionIndex(C) < 3) return;
  // The new connection is appended, not put in place: with members A and B, setting C gives B then
  // C.
  if (TIB_Connection* old = GetConnection(0)) SysRemoveConnection(old);
  if (C) SysAddConnection(C);
}

void TIB_Transaction::SetMember(int i, TIB_Connection* C) {
  const int at = GetConnectionIndex(C);
  // Unlike SetIB_Connection, a null C never takes the early return, so it only removes member i.
  if (C && at >= 0 && at < 3) return;
  if (TIB_Connection* old = GetConnection(i)) SysRemoveConnection(old);
  if (C) SysAddConnection(C);
}

void TIB_Transaction::ProcessConnectionEvent(TIB_ConnectionLink&, TIB_ConnectionEventType E) {
  // A member connection that is reassigned or goes ends the transaction.
  if (E == cetBeforeAssignment) Close();
}

void TIB_Transaction::SysAddStatement(TIB_StatementPeer* S, TIB_PeerKey) {
  // Null and duplicates are ignored; removal drops every copy.
  if (S && std::find(FStatementList.begin(), FStatementList.end(), S) == FStatementList.end())
    FStatementList.push_back(S);
}

void TIB_Transaction::SysRemoveStatement(TIB_StatementPeer* S, TIB_PeerKey) {
  FStatementList.erase(std::remove(FStatementList.begin(), FStatementList.end(), S), FStatementList.end());
}

void TIB_Transaction::SysAddDataset(TIB_DatasetPeer* D, TIB_PeerKey) {
  if (D && std::find(FDatasetList.begin(), FDatasetList.end(), D) == FDatasetList.end()) FDatasetList.push_back(D);
}

void TIB_Transaction::SysRemoveDataset(TIB_DatasetPeer* D, TIB_PeerKey) {
  FDatasetList.erase(std::remove(FDatasetList.begin(), FDatasetList.end(), D), FDatasetList.end());
  // A dataset that leaves also stops counting as having cached updates pending.
  FCachedUpdatePendingList.erase(std::remove(FCachedUpdatePendingList.begin(), FCachedUpdatePendingList.end(), D),
                                 FCachedUpdatePendingList.end());
}

TIB_DatasetPeer* TIB_Transaction::GetDataset(int i) const {
  if (i < 0 || i >= GetDatasetCount()) return nullptr;
  return FDatasetList[static_cast<size_t>(i)];
}

void TIB_Transaction::ProcessEvent(TIB_TransactionEventType AEvent) {
  // Walks a copy: a link added or removed by a handler does not disturb the loop, and one added
  // during the event does not receive it.
  for (TIB_TransactionLink* link : std::vector<TIB_TransactionLink*>(FTransactionLinkList)) {
    link->ProcessEvent(AEvent);
  }
}

void TIB_Transaction::SetFocus() {
  if (IB_Session()) IB_Session()->SetFocusedTransaction(this);
}

void TIB_Transaction::SetAnnounceFocus(bool v) {
  FAnnounceFocus = v;
  // Only true takes the focus; false leaves the session's focus as it is.
  if (v && IB_Session()) IB_Session()->SetFocusedTransaction(this);
}

void TIB_Transaction::DoGainFocus() {
  // Focus events are held back while the component loads or is destroyed.
  if (!IsLoading() && !IsDestroying() && OnGainFocus) OnGainFocus(*this);
}

void TIB_Transaction::DoLoseFocus() {
  if (!IsLoading() && !IsDestroying() && OnLoseFocus) OnLoseFocus(*this);
}

TIB_TransactionDefault::TIB_TransactionDefault(TComponent* AOwner) : TIB_Transaction(AOwner) {
  // AutoCommit goes through its setter; isolation and focus are set as plain fields.
  SetAutoCommit(true);
  SetIsolationField(tiCommitted);
  SetAnnounceFocusField(true);
}

TIB_TransactionInternal::TIB_TransactionInternal(TComponent* AOwner) : TIB_TransactionDefault(AOwner) {
  SetReadOnlyField(true);
}

}  // namespace lumbro
