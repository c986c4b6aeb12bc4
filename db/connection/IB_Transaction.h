// TIB_Transaction: a transaction over one or more connections. It owns one
// connection link per member connection and lists the transaction links
// that follow it; Teardown() closes it, unlinks its links and leaves its
// connections.
//
// This is the transaction's frame: membership, links, focus, states and
// the steps that statements and connections call (SysStart, Close,
// Commit, Activate). Starting and ending on the server build on it; until
// then SysStart starts nothing and reports Started.
#pragma once

#include <cstdint>
#include <vector>

#include "db/client/IB_Header.h"
#include "db/connection/IB_Component.h"
#include "db/connection/IB_Peers.h"

namespace lumbro {

enum TIB_TransactionState {
  tsNone,
  tsInactivePending,
  tsInactive,
  tsActivePending,
  tsActive,
  tsSavePointPending,
  tsLosePointPending,
  tsCommitRetainingPending,
  tsCommitPending,
  tsCommitRefreshPending,
  tsRollbackRetainingPending,
  tsRollbackPending,
  tsRollbackRefreshPending
};

enum TIB_Isolation { tiConcurrency, tiConsistency, tiCommitted };

class TIB_Transaction : public TIB_Component, public TIB_CharIDSource {
 public:
  explicit TIB_Transaction(TComponent* AOwner = nullptr);
  ~TIB_Transaction() override;

  // ---- Member connections ---------------------------------------------------
  int GetConnectionCount() const { return static_cast<int>(FConnectionLinkList.size()); }
  TIB_Connection* GetConnection(int i) const;  // null out of range
  int GetConnectionIndex(const TIB_Connection* C) const;
  void AddConnection(TIB_Connection* C) { SysAddConnection(C); }
  void SysAddConnection(TIB_Connection* C);
  void SysRemoveConnection(TIB_Connection* C);
  void SysRemoveAllConnections();
  virtual TIB_Connection* GetIB_Connection() const { return GetConnection(0); }
  virtual void SetIB_Connection(TIB_Connection* C);
  TIB_Connection* IB_Connection() const { return GetIB_Connection(); }

  // ---- State ----------------------------------------------------------------------
  bool Started() const { return FtrHandle != 0; }
  isc_tr_handle* GetPtrHandle() { return &FtrHandle; }
  TIB_TransactionState TransactionState() const { return FTransactionState; }
  int ActivatePendingCount() const { return FActivatePendingCount; }
  virtual bool GetAutoCommit() const { return FAutoCommit || FServerAutoCommit; }
  virtual void SetAutoCommit(bool v) { FAutoCommit = v; }
  bool ServerAutoCommit() const { return FServerAutoCommit; }
  bool ReadOnly() const { return FReadOnly; }
  TIB_Isolation Isolation() const { return FIsolation; }

  // Starts the transaction on its connections; true when started.
  virtual bool SysStart();
  virtual void Commit();
  virtual void Close();
  // Marks the transaction active for a change a statement makes.
  virtual void Activate();

  // ---- Links and focus --------------------------------------------------------
  // Sends the event to every transaction link, first to last.
  void ProcessEvent(TIB_TransactionEventType AEvent);
  int GetTransactionLinkCount() const { return static_cast<int>(FTransactionLinkList.size()); }
  bool AnnounceFocus() const { return FAnnounceFocus; }
  void SetAnnounceFocus(bool v);
  virtual void DoGainFocus();
  virtual void DoLoseFocus();
  TIB_SessionBase::TNotifyEvent OnGainFocus, OnLoseFocus;

  void SetSession(TIB_Session* ASession) override;
  void FindSession(TIB_Session*& ASession) override;
  int ExceptionCharID() override;

 protected:
  void Teardown() override;
  void Notification(TComponent* c, TOperation op) override;
  void SetReadOnlyField(bool v) { FReadOnly = v; }
  void SetIsolationField(TIB_Isolation v) { FIsolation = v; }
  void SetAnnounceFocusField(bool v) { FAnnounceFocus = v; }

 private:
  friend class TIB_TransactionLink;
  void JoinRegistry();

  isc_tr_handle FtrHandle = 0;
  std::vector<TIB_ConnectionLink*> FConnectionLinkList;
  std::vector<TIB_TransactionLink*> FTransactionLinkList;
  TIB_TransactionState FTransactionState = tsNone;
  bool FReadOnly = false;
  TIB_Isolation FIsolation = tiCommitted;
  bool FAutoCommit = false;
  bool FServerAutoCommit = false;
  bool FAnnounceFocus = false;
  int FActivatePendingCount = 0;
};

// A connection's or a component's default transaction: auto-commit, read
// committed, announcing its focus.
class TIB_TransactionDefault : public TIB_Transaction {
 public:
  explicit TIB_TransactionDefault(TComponent* AOwner = nullptr);
};

// The schema cache's transaction: a default transaction that only reads.
class TIB_TransactionInternal : public TIB_TransactionDefault {
 public:
  explicit TIB_TransactionInternal(TComponent* AOwner = nullptr);
};

}  // namespace lumbro
