// The bases of components that work through a connection and a transaction.
#include "db/connection/IB_ConComponent.h"

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"

namespace lumbro {

// True for the six modes that write (unknown write, DML, DDL, blob write, writing procedure,
// generator id). CheckTransaction uses this to prefer the transaction for updates; for example
// tmWriteDML gives true and tmReadCursor gives false.
bool IsUpdateTransactionMode(TIB_TransactionMode m) {
  switch (m) {
    case tmUnknownWrite:
    case tmWriteDML:
    case tmWriteDDL:
    case tmWriteBlob:
    case tmExecProcWrite:
    case tmGenID:
      return true;
    default:
      return false;
  }
}

// ---- TIB_ConComponent ---------------------------------------------------------------

TIB_ConComponent::TIB_ConComponent(TComponent* AOwner) : TIB_Component(AOwner) {
  FIB_ConnectionLink = new TIB_ConnectionLink(this);
  // Link events go to the virtual ProcessConnectionEvent, so a subclass's override sees them
  // before OnProcessConnectionEvent does.
  FIB_ConnectionLink->OnProcessEvent = [this](TIB_ConnectionLink& link, TIB_ConnectionEventType e) {
    ProcessConnectionEvent(link, e);
  };
  // An owner connection binds at once. An owner transaction binds its connection only when it has
  // exactly one; with two or more the component stays unbound until CheckConnection runs.
  if (auto* con = dynamic_cast<TIB_Connection*>(AOwner)) {
    SetConnection(con);
  } else if (auto* tr = dynamic_cast<TIB_Transaction*>(AOwner); tr && tr->GetConnectionCount() == 1) {
    SetConnection(tr->GetConnection(0));
  }
}

TIB_ConComponent::~TIB_ConComponent() = default;

void TIB_ConComponent::Teardown() {
  // SetConnection(nullptr) lets go of the connection through the link. Any exception is swallowed
  // so that the rest of the teardown still runs.
  try {
    SetConnection(nullptr);
  } catch (...) {
    // Teardown never raises.
  }
  // The callback is cleared before the base teardown, so the link cannot call back into this
  // component after this point.
  if (FIB_ConnectionLink) FIB_ConnectionLink->OnProcessEvent = nullptr;
  TIB_Component::Teardown();
}

void TIB_ConComponent::Notification(TComponent* c, TOperation op) {
  if (op == TOperation::opRemove && c != nullptr) {
    // c may be partly destroyed: compared by address only.
    if (static_cast<const void*>(c) == static_cast<const void*>(FIB_ConnectionLink)) {
      // The link itself is going. The pointer is dropped so later calls see no link and return
      // null or false.
      FIB_ConnectionLink = nullptr;
    } else if (FIB_ConnectionLink && static_cast<const void*>(FIB_ConnectionLink->IB_Connection()) == c &&
               !IsDestroying()) {
      // The bound connection is going. The component unbinds unless it is being destroyed itself.
      SetConnection(nullptr);
    }
  }
  TIB_Component::Notification(c, op);
}

TIB_Connection* TIB_ConComponent::GetConnection() const {
  return FIB_ConnectionLink ? FIB_ConnectionLink->IB_Connection() : nullptr;
}

void TIB_ConComponent::SetConnection(TIB_Connection* C) {
  // Free notifications stay once made: a notification from a component
  // that is no longer used compares unequal and changes nothing.
  if (C) C->FreeNotification(this);
  if (FIB_ConnectionLink) FIB_ConnectionLink->SetConnection(C);
  // A connection set here counts as explicit. CheckConnection sets the flag again after it binds a
  // default connection.
  SetSetToDefaultConnection(false);
  // Unbinding with null keeps the last database name, so GetDatabaseName and CheckConnection can
  // later find a connection by that name again.
  if (C) {
    FDatabaseFromReader.clear();
    FDatabaseName = C->DatabaseName();
  }
}

bool TIB_ConComponent::IsConnectionStored() const {
  if (!GetConnection()) return false;
  TIB_Session* s = IB_Session();
  // Not stored when the connection came from the session's default and defaults are allowed;
  // loading then finds the same default again.
  return !(s && s->AllowDefaultConnection() && SetToDefaultConnection());
}

std::string TIB_ConComponent::GetDatabaseName() const {
  // With no name of its own, the bound connection's name is reported.
  if (FDatabaseName.empty() && GetConnection()) return GetConnection()->DatabaseName();
  return FDatabaseName;
}

void TIB_ConComponent::SetDatabaseName(const std::string& S) {
  FDatabaseName = S;
  // The name is stored first. A failed lookup binds null, and null does not overwrite the name, so
  // the name survives for a later lookup.
  if (TIB_Session* s = IB_Session()) SetConnection(s->GetConnectionByName(S));
}

bool TIB_ConComponent::IsDatabaseNameStored() const {
  // Stored only when there is a name but no bound connection; once a connection is bound, the name
  // is not stored.
  if (FDatabaseName.empty() || GetConnection()) return false;
  TIB_Session* s = IB_Session();
  return !(s && s->AllowDefaultConnection() && SetToDefaultConnection());
}

void TIB_ConComponent::ClearDefaultConnection() { SetConnection(nullptr); }

isc_db_handle* TIB_ConComponent::GetPdbHandle() const {
  TIB_Connection* c = GetConnection();
  return c ? c->GetPdbHandle() : nullptr;
}

void TIB_ConComponent::ProcessConnectionEvent(TIB_ConnectionLink& Sender, TIB_ConnectionEventType AEvent) {
  if (OnProcessConnectionEvent) OnProcessConnectionEvent(Sender, AEvent);
}

void TIB_ConComponent::ResolveDatabaseFromReader() {
  if (FDatabaseFromReader.empty()) return;
  TIB_Connection* found = nullptr;
  // Session lookup first (name or owner.name), then a search by component name. A miss keeps the
  // pending name so a later call can try again.
  if (TIB_Session* s = IB_Session()) found = s->FindConnection(FDatabaseFromReader);
  if (!found) found = dynamic_cast<TIB_Connection*>(FindComponentEx(FDatabaseFromReader));
  if (found) SetConnection(found);  // clears the name
}

void TIB_ConComponent::FindSession(TIB_Session*& ASession) {
  // Only a connection whose session check passes supplies the session; otherwise the search goes
  // on to the owner chain.
  if (TIB_Connection* c = GetConnection(); c && c->CheckSession(false)) {
    ASession = c->IB_Session();
    return;
  }
  TIB_Component::FindSession(ASession);
}

TIB_Connection* TIB_ConComponent::GetDefaultConnection() {
  TIB_Session* s = IB_Session();
  if (!s) return nullptr;
  // An explicit session default wins. Otherwise the answer comes from the session's connection
  // registry.
  if (s->AllowDefaultConnection() && s->DefaultConnection()) return s->DefaultConnection();
  if (s->Session_Connections.empty()) {
    if (auto* list = Connection_List()) {
      // The process's only connection binds its session, all inside the
      // list's lock (a connection leaves the list before its teardown). One
      // made on another thread belongs to that thread: it is not touched,
      // and this session has no connection.
      list->Locked([](std::vector<TIB_Connection*>& l) {
        if (l.size() == 1 && l.front()->MadeOnThisThread()) l.front()->CheckSession(false);
      });
    }
  }
  // Only a session with exactly one connection yields it. With none or with two or more, no
  // default is returned.
  if (s->Session_Connections.size() == 1) return static_cast<TIB_Connection*>(s->Session_Connections.front());
  return nullptr;
}

bool TIB_ConComponent::CheckConnection(bool RequestConnect) {
  // Resolution order: pending reader name, owner connection, database name, then the default
  // connection. Each step runs only while nothing is bound.
  ResolveDatabaseFromReader();
  if (!GetConnection()) {
    if (auto* owner = dynamic_cast<TIB_Connection*>(Owner())) SetConnection(owner);
  }
  if (!GetConnection() && !GetDatabaseName().empty()) {
    const std::string name = GetDatabaseName();
    if (TIB_Session* s = IB_Session()) {
      TIB_Connection* c = s->GetConnectionByName(name);
      if (c) SetConnection(c);
    }
    // A database name that matches no connection raises only when a connection is required.
    // Without RequestConnect the search falls through to the default connection.
    if (!GetConnection() && RequestConnect) throw EIB_Error(this, std::string(E_UnableToFindConnection) + name);
  }
  if (!GetConnection()) {
    if (TIB_Connection* c = GetDefaultConnection()) {
      SetConnection(c);
      // Marked as default so that IsConnectionStored and IsDatabaseNameStored leave it out.
      SetSetToDefaultConnection(true);
    }
  }
  // At design time and while loading, a missing connection is not an error.
  if (RequestConnect && !GetConnection() && !IsDesigning() && !IsLoading()) {
    std::string who = Name().empty() ? "<no name>" : Name();
    if (Owner()) who = Owner()->Name() + "." + who;
    throw EIB_Error(this, std::string(E_MustHaveConnection) + ": " + who);
  }
  if (RequestConnect && GetConnection() && !GetConnection()->Connected()) GetConnection()->Connect();
  // The result comes from the link, not from the connection, and is false when the link is gone.
  return FIB_ConnectionLink && FIB_ConnectionLink->Connected();
}

// ---- TIB_TranComponent ----------------------------------------------------------------

TIB_TranComponent::TIB_TranComponent(TComponent* AOwner) : TIB_ConComponent(AOwner) {
  // One route serves both transaction links, so ProcessTransactionEvent gets events from either
  // one and Sender tells them apart.
  auto route = [this](TIB_TransactionLink& link, TIB_TransactionEventType e) { ProcessTransactionEvent(link, e); };
  FIB_TransactionLink = new TIB_TransactionLink(this);
  FIB_TransactionLink->OnProcessEvent = route;
  FIB_TransLinkForUpdates = new TIB_TransactionLink(this);
  FIB_TransLinkForUpdates->OnProcessEvent = route;
  // Only an owner transaction binds here; the connection was already bound by the base
  // constructor.
  if (auto* tr = dynamic_cast<TIB_Transaction*>(AOwner)) SetTransaction(tr);
}

TIB_TranComponent::~TIB_TranComponent() = default;

void TIB_TranComponent::Teardown() {
  try {
    // Both transactions are released before the base teardown unbinds the connection. Releasing
    // the main one also frees an own default transaction.
    SetTransaction(nullptr);
    SetTransactionForUpdates(nullptr);
  } catch (...) {
    // Teardown never raises.
  }
  if (FIB_TransactionLink) FIB_TransactionLink->OnProcessEvent = nullptr;
  if (FIB_TransLinkForUpdates) FIB_TransLinkForUpdates->OnProcessEvent = nullptr;
  TIB_ConComponent::Teardown();
}

void TIB_TranComponent::Notification(TComponent* c, TOperation op) {
  if (op == TOperation::opRemove && c != nullptr) {
    // c may be partly destroyed: compared by address only.
    const void* gone = c;
    // The own default transaction was freed from elsewhere. The pointer is dropped so it is not
    // freed a second time.
    if (gone == static_cast<const void*>(FIB_Transaction)) FIB_Transaction = nullptr;
    if (gone == static_cast<const void*>(FIB_TransactionLink)) {
      FIB_TransactionLink = nullptr;
    } else if (FIB_TransactionLink && gone == static_cast<const void*>(FIB_TransactionLink->IB_Transaction())) {
      FIB_TransactionLink->SetTransaction(nullptr);
    }
    if (gone == static_cast<const void*>(FIB_TransLinkForUpdates)) {
      FIB_TransLinkForUpdates = nullptr;
    } else if (FIB_TransLinkForUpdates &&
               gone == static_cast<const void*>(FIB_TransLinkForUpdates->IB_Transaction())) {
      FIB_TransLinkForUpdates->SetTransaction(nullptr);
    }
  }
  TIB_ConComponent::Notification(c, op);
}

TIB_Transaction* TIB_TranComponent::GetTransaction() const {
  return FIB_TransactionLink ? FIB_TransactionLink->IB_Transaction() : nullptr;
}

TIB_Transaction* TIB_TranComponent::IB_TransForUpdates() const {
  return FIB_TransLinkForUpdates ? FIB_TransLinkForUpdates->IB_Transaction() : nullptr;
}

void TIB_TranComponent::FreeOwnDefaultTransaction() {
  if (TIB_TransactionDefault* own = FIB_Transaction) {
    // Cleared before the free, so nothing reaches the dying transaction through this field while
    // it goes.
    FIB_Transaction = nullptr;
    TComponent::Free(own);
  }
}

void TIB_TranComponent::SetTransaction(TIB_Transaction* T) {
  TIB_Transaction* current = GetTransaction();
  if (T != current) {
    // Moving away from the own default transaction frees it. Passing the own default again keeps
    // it.
    if (FIB_Transaction && static_cast<TIB_Transaction*>(FIB_Transaction) != T) {
      // The own default transaction goes; the link lets go of it first.
      if (current == FIB_Transaction && FIB_TransactionLink) FIB_TransactionLink->SetTransaction(nullptr);
      FreeOwnDefaultTransaction();
    }
    if (T) T->FreeNotification(this);
    if (FIB_TransactionLink) FIB_TransactionLink->SetTransaction(T);
  }
  if (T) {
    // Runs even when T is already bound: a component with no connection takes the transaction's
    // single connection.
    if (!GetConnection() && T->GetConnectionCount() == 1) SetConnection(T->GetConnection(0));
    FTransactionFromReader.clear();
  }
}

void TIB_TranComponent::SetTransactionForUpdates(TIB_Transaction* T) {
  if (T) T->FreeNotification(this);
  // No check for the same transaction here, unlike SetTransaction. The free notification is
  // registered again each time.
  if (FIB_TransLinkForUpdates) FIB_TransLinkForUpdates->SetTransaction(T);
}

void TIB_TranComponent::SetConnection(TIB_Connection* C) {
  TIB_ConComponent::SetConnection(C);
  // The own default transaction follows the component's connection.
  if (FIB_Transaction) FIB_Transaction->SetIB_Connection(C);
}

void TIB_TranComponent::FindSession(TIB_Session*& ASession) {
  if (TIB_Transaction* t = GetTransaction(); t && t->CheckSession(false)) {
    ASession = t->IB_Session();
    return;
  }
  TIB_ConComponent::FindSession(ASession);
}

TIB_Transaction* TIB_TranComponent::GetDefaultTransaction() const {
  TIB_Connection* c = GetConnection();
  return c ? c->DefaultTransactionIfSet() : nullptr;
}

bool TIB_TranComponent::UsingDefaultTransaction() const {
  TIB_Transaction* t = GetTransaction();
  return t != nullptr && t == GetDefaultTransaction();
}

bool TIB_TranComponent::IsTransactionStored() const {
  TIB_Transaction* t = GetTransaction();
  // Not stored for the own default transaction, the schema cache transaction, or an allowed
  // default of the connection; each is found again on use.
  if (!t || t == FIB_Transaction) return false;
  if (GetConnection() && t == GetConnection()->SchemaCacheTransaction()) return false;
  TIB_Session* s = IB_Session();
  return !(s && s->AllowDefaultTransaction() && UsingDefaultTransaction());
}

void TIB_TranComponent::SysActivateTrans(TIB_Transaction* T) {
  if (T) T->Activate();
}

void TIB_TranComponent::ProcessTransactionEvent(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent) {
  if (OnProcessTransactionEvent) OnProcessTransactionEvent(Sender, AEvent);
}

void TIB_TranComponent::ResolveTransactionFromReader() {
  if (FTransactionFromReader.empty()) return;
  TIB_Transaction* found = nullptr;
  if (TIB_Session* s = IB_Session()) found = s->FindTransaction(FTransactionFromReader);
  if (!found) found = dynamic_cast<TIB_Transaction*>(FindComponentEx(FTransactionFromReader));
  if (found) SetTransaction(found);  // clears the name
}

void TIB_TranComponent::SysHandleUnassignedTransaction(bool, TIB_TransactionMode TranMode,
                                                       TIB_Transaction*& Result, bool MustReturnValidInstance) {
  // Only preparing falls back to the schema cache transaction. Any other mode with no result
  // raises, if a valid instance is required.
  if (TranMode == tmPrepare && GetConnection()) Result = GetConnection()->SchemaCacheTransaction();
  if (!Result && MustReturnValidInstance) throw EIB_Error(this, E_InvalidInternalTransaction);
}

TIB_Transaction* TIB_TranComponent::CheckTransaction(bool RequestStart, TIB_TransactionMode TranMode,
                                                     bool MustReturnValidInstance) {
  TIB_Transaction* result = nullptr;
  // Reading the current record always connects and uses the schema cache transaction, skipping
  // every other choice.
  if (TranMode == tmReadCurRec) {
    CheckConnection(true);
    result = GetConnection()->SchemaCacheTransaction();
  } else {
    if (!GetConnection()) CheckConnection(false);
    ResolveTransactionFromReader();
    if (!GetTransaction()) {
      if (auto* owner = dynamic_cast<TIB_Transaction*>(Owner())) SetTransaction(owner);
    }
    if (!GetTransaction() && GetConnection() && GetConnection()->DefaultTransactionIfSet()) {
      SetTransaction(GetConnection()->DefaultTransactionIfSet());
    }
    result = GetTransaction();
    TIB_Session* s = IB_Session();
    if (!result && ((s && s->AllowDefaultTransaction()) || IsDesigning())) {
      if (FIB_Transaction) {
        // An existing own default that commits automatically and is started is committed before it
        // is used again.
        if (FIB_Transaction->GetAutoCommit() && FIB_Transaction->Started()) FIB_Transaction->Commit();
      } else {
        auto* own = new TIB_TransactionDefault(this);
        own->SetName("tr" + Name());
        own->SetIB_Connection(GetConnection());
        FIB_Transaction = own;
      }
      SetTransaction(FIB_Transaction);
      result = FIB_Transaction;
    }
    if (FIB_Transaction) FIB_Transaction->SetIB_Connection(GetConnection());
    // The transaction for updates replaces the choice for writing modes, or when it is active or
    // has an activation pending. Otherwise a missing result becomes the schema cache transaction.
    // Example: tmReadCursor with an idle update transaction and nothing else gives the schema
    // cache transaction.
    if (TIB_Transaction* forUpdates = IB_TransForUpdates()) {
      if (!result && GetConnection()) result = GetConnection()->SchemaCacheTransaction();
      if (IsUpdateTransactionMode(TranMode) || forUpdates->TransactionState() == tsActive ||
          forUpdates->ActivatePendingCount() >= 1) {
        result = forUpdates;
      }
    }
    if (!result && IsDesigning() && GetConnection()) result = GetConnection()->SchemaCacheTransaction();
    if (!result) SysHandleUnassignedTransaction(RequestStart, TranMode, result, MustReturnValidInstance);
    // A transaction with no connection gets the default connection, else the component's own.
    if (result && result->GetConnectionCount() == 0) {
      if (TIB_Connection* c = GetDefaultConnection()) {
        result->SetIB_Connection(c);
      } else if (GetConnection()) {
        result->SetIB_Connection(GetConnection());
      }
    }
    // A transaction that does not include the component's connection is rejected.
    if (result && GetConnection() && result->GetConnectionIndex(GetConnection()) < 0) {
      throw EIB_StatementError(this, E_TransactionNotValid);
    }
  }
  if (RequestStart && result) {
    TIB_Connection* first = result->GetConnection(0);
    // The first connection is connected only when it is down and not deliberately disconnected or
    // pending a disconnect.
    if (first && !first->Connected() && first->ConnectionStatus() != csDisconnected &&
        first->ConnectionStatus() != csDisconnectPending) {
      first->API_Connect();
    }
    result->SysStart();
  }
  return result;
}

}  // namespace lumbro
