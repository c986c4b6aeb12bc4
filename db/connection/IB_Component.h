// TIB_Component, the base of every database component, and the links
// through which a component follows a connection or a transaction.
//
// A component binds to one session (TIB_Session) and holds a counted
// reference on it; the binding passes down to the components it owns. A
// component created with an owner binds to the owner's session; one
// without an owner chain ("nil ancestry") stays out of the session's
// registries and its busy brackets do not reach the session. Teardown()
// unbinds the session, which may free the default session with its last
// reference; the destructor only forgets what is left.
//
// A link (TIB_ConnectionLink, TIB_TransactionLink) is registered with its
// connection or transaction and receives that object's link events. Links
// are owned by the component that uses them; the connection or transaction
// only lists them, and unlinks them when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Session.h"
#include "rtl/rtlComponent.h"

namespace lumbro {

class TIB_Session;
class TIB_RegistryKey;
class TIB_Connection;
class TIB_Transaction;

using TIB_SessionTimerEvent =
    std::function<void(TObject& Sender, bool& IsDone, bool& IsWaiting, bool& IsAborted)>;

class TIB_Component : public TComponent {
 public:
  explicit TIB_Component(TComponent* AOwner = nullptr);
  ~TIB_Component() override;

  TIB_Session* IB_Session() const { return FIB_Session; }
  // Binds a session found by ownership, else the default one; raises
  // "Session is undefined" when MustExist and none is bound.
  bool CheckSession(bool MustExist);
  virtual void SetSession(TIB_Session* ASession);
  // Finds a session among the components of the owner chain.
  virtual void FindSession(TIB_Session*& ASession);
  bool IsSessionStored() const;

  void BeginBusy(bool Yield);
  void EndBusy();
  int BusyLevel() const { return FBusyLevel; }

  bool HasNilAncestry() const { return FHasNilAncestry; }
  bool ChildOfProcess() const { return FChildOfProcess; }
  bool IsProcess() const { return FIsProcess; }
  bool SetToDefaultConnection() const { return FSetToDefaultConnection; }
  bool IsDesigning() const { return (ComponentState() & csDesigning) != 0; }

  // "name" among the owner's components, "a.b": a among the components of
  // the owner's owner, then b among a's.
  TComponent* FindComponentEx(const std::string& Name) const;

  const TIB_ErrorEvent& OnError() const { return FOnError; }
  virtual void SetOnError(TIB_ErrorEvent e) { FOnError = std::move(e); }
  const TIB_ErrorExEvent& OnErrorEx() const { return FOnErrorEx; }
  virtual void SetOnErrorEx(TIB_ErrorExEvent e) { FOnErrorEx = std::move(e); }
  const TIB_SessionTimerEvent& OnSessionTimer() const { return FOnSessionTimer; }
  void SetOnSessionTimer(TIB_SessionTimerEvent e);

  // Fires OnErrorEx and then OnError; either may clear RaiseException.
  virtual void DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                             TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                             TStringList& SQLMessage, TStringList& SQL, bool& RaiseException);
  virtual void DoWakeUp(TObject* Sender);
  virtual void DoAppCallbackAborted() {}
  virtual bool NeedPassiveMaintenance();
  virtual void ProcessPassiveTasks(bool& IsDone, bool& IsWaiting, bool& IsAborted);
  // Forgets a connection that was taken as the session's default.
  virtual void ClearDefaultConnection() {}

  static std::string Version() { return "5.9.7 2754"; }

 protected:
  // The key a component passes when it joins or leaves the session's
  // registries.
  static TIB_RegistryKey RegistryKey();

  // A session registry besides Session_Components (Session_Connections,
  // Session_DataLinks, ...).
  using TIB_SessionRegistry = std::vector<TIB_Component*> TIB_Session::*;
  // Lists the component in the session registry of its class; a class with
  // one calls it at the end of its constructor. Nothing here.
  virtual void JoinRegistry() {}
  // Lists the component in its session's Registry unless it has no session
  // or nil ancestry; the session it joined, else nullptr.
  TIB_Session* JoinSessionRegistry(TIB_SessionRegistry Registry);
  // Takes the component out of its session's Registry.
  void LeaveSessionRegistry(TIB_SessionRegistry Registry);
  // SetSession of a component listed in Registry: unless ASession is bound
  // already, the component leaves the old session's Registry (Leaving then
  // drops what it held there), is bound to ASession, and JoinRegistry lists
  // it again. False when ASession was bound already.
  bool MoveSessionRegistry(TIB_Session* ASession, TIB_SessionRegistry Registry,
                           const std::function<void(TIB_Session& Old)>& Leaving = nullptr);

 protected:
  void Teardown() override;
  void Notification(TComponent* c, TOperation op) override;
  void SetSetToDefaultConnection(bool v) { FSetToDefaultConnection = v; }
  void SetIsProcess(bool v) { FIsProcess = v; }

 private:
  void PassSessionDown(TComponent* parent, TIB_Session* ASession);

  int FBusyLevel = 0;
  bool FCheckingSession = false;
  bool FHasNilAncestry = false;
  bool FChildOfProcess = false;
  bool FSetToDefaultConnection = false;
  bool FIsProcess = false;
  TIB_ErrorEvent FOnError;
  TIB_ErrorExEvent FOnErrorEx;
  TIB_SessionTimerEvent FOnSessionTimer;
  TIB_Session* FIB_Session = nullptr;
};

// ---- Links ----------------------------------------------------------------

enum TIB_ConnectionEventType {
  cetBeforeAssignment,
  cetAfterAssignment,
  cetBeforeExecDDL,
  cetAfterExecDDL,
  cetConnectedChanged,
  cetBeforeCreateDatabase,
  cetAfterCreateDatabase,
  cetBeforeLoginPrompt,
  cetLoginPromptFailed,
  cetBeforeConnect,
  cetAfterConnect,
  cetBeforeDisconnect,
  cetAfterDisconnect,
  cetBeforeDropDatabase,
  cetAfterDropDatabase
};

enum TIB_TransactionEventType {
  tetBeforeAssignment,
  tetAfterAssignment,
  tetBeforeStart,
  tetAfterStart,
  tetBeforeCommit,
  tetAfterCommit,
  tetBeforeCommitRetaining,
  tetAfterCommitRetaining,
  tetBeforeSavePoint,
  tetAfterSavePoint,
  tetBeforeRollback,
  tetAfterRollback,
  tetBeforeRollbackRetaining,
  tetAfterRollbackRetaining,
  tetBeforeLosePoint,
  tetAfterLosePoint,
  tetBeforeEnd,
  tetAfterEnd,
  tetOnPostPendingChanged,
  tetOnCachedUpdatePendingChanged,
  tetOnStatusChanged,
  tetBeforeApplyUpdates,
  tetAfterApplyUpdates
};

class TIB_ConnectionLink;
class TIB_TransactionLink;
using TIB_ConnectionLinkEvent = std::function<void(TIB_ConnectionLink& Sender, TIB_Connection* Connection)>;
using TIB_ConnectionLinkNotifyEvent =
    std::function<void(TIB_ConnectionLink& Sender, TIB_ConnectionEventType AEvent)>;
using TIB_TransactionLinkEvent = std::function<void(TIB_TransactionLink& Sender, TIB_Transaction* Transaction)>;
using TIB_TransactionLinkNotifyEvent =
    std::function<void(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent)>;

class TIB_ConnectionLink : public TIB_Component {
 public:
  explicit TIB_ConnectionLink(TComponent* AOwner = nullptr);
  ~TIB_ConnectionLink() override;

  TIB_Connection* IB_Connection() const { return FIB_Connection; }
  virtual void SetConnection(TIB_Connection* C);
  bool Connected() const;
  bool ReceiveFocus() const { return FReceiveFocus; }
  void SetReceiveFocus(bool v) { FReceiveFocus = v; }

  virtual void DoReceiveFocus(TIB_Connection* C);
  virtual void ProcessEvent(TIB_ConnectionEventType AEvent);
  void SetSession(TIB_Session* ASession) override;
  // Offers the session's focused connection (after loading).
  void Loaded();

  TIB_ConnectionLinkEvent OnReceiveFocus;
  TIB_ConnectionLinkNotifyEvent OnProcessEvent;

 protected:
  void Teardown() override;

 private:
  friend class TIB_Connection;
  void JoinRegistry() override;
  TIB_Connection* FIB_Connection = nullptr;
  bool FReceiveFocus = false;
};

class TIB_TransactionLink : public TIB_Component {
 public:
  explicit TIB_TransactionLink(TComponent* AOwner = nullptr);
  ~TIB_TransactionLink() override;

  TIB_Transaction* IB_Transaction() const { return FIB_Transaction; }
  virtual void SetTransaction(TIB_Transaction* T);
  // The transaction being assigned, during tetBeforeAssignment.
  TIB_Transaction* NewTransaction() const { return FNewTransaction; }
  bool ReceiveFocus() const { return FReceiveFocus; }
  void SetReceiveFocus(bool v);

  virtual void DoReceiveFocus(TIB_Transaction* T);
  virtual void ProcessEvent(TIB_TransactionEventType AEvent);
  void SetSession(TIB_Session* ASession) override;
  void Loaded();

  TIB_TransactionLinkEvent OnReceiveFocus;
  TIB_TransactionLinkNotifyEvent OnProcessEvent;

 protected:
  void Teardown() override;

 private:
  friend class TIB_Transaction;
  void JoinRegistry() override;
  TIB_Transaction* FIB_Transaction = nullptr;
  TIB_Transaction* FNewTransaction = nullptr;
  bool FReceiveFocus = false;
};

}  // namespace lumbro
