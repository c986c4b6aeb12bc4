// The bases of the components that work through a connection
// (TIB_ConComponent) and also through a transaction (TIB_TranComponent):
// statements and datasets. Each owns its links: one connection link, and
// two transaction links (the transaction, and the one for updates). A
// TIB_TranComponent may also own a default transaction of its own, named
// "tr" followed by its name, which CheckTransaction makes on demand.
//
// CheckConnection and CheckTransaction resolve the connection and the
// transaction on demand and connect or start them when asked.
#pragma once

#include <string>

#include "db/client/IB_Header.h"
#include "db/connection/IB_Component.h"

namespace lumbro {

class TIB_TransactionDefault;

enum TIB_TransactionMode {
  tmUnknown,
  tmUnknownRead,
  tmUnknownWrite,
  tmPrepare,
  tmReadCursor,
  tmReadRecord,
  tmReadCurRec,
  tmReadBlob,
  tmWriteDML,
  tmWriteDDL,
  tmWriteBlob,
  tmExecProcRead,
  tmExecProcWrite,
  tmGenID,
  tmStartTran,
  tmCommitTran,
  tmSavePointTran,
  tmRollbackTran
};

// The modes that write: they use the transaction for updates.
bool IsUpdateTransactionMode(TIB_TransactionMode m);

class TIB_ConComponent : public TIB_Component {
 public:
  explicit TIB_ConComponent(TComponent* AOwner = nullptr);
  ~TIB_ConComponent() override;

  TIB_Connection* IB_Connection() const { return GetConnection(); }
  virtual TIB_Connection* GetConnection() const;
  virtual void SetConnection(TIB_Connection* C);
  virtual bool IsConnectionStored() const;
  virtual std::string GetDatabaseName() const;
  virtual void SetDatabaseName(const std::string& S);
  virtual bool IsDatabaseNameStored() const;
  virtual TIB_Connection* GetDefaultConnection();
  // The connection's session first, then the owner chain's.
  void FindSession(TIB_Session*& ASession) override;
  // True when connected. With RequestConnect the connection is found or
  // raised for and connected.
  virtual bool CheckConnection(bool RequestConnect);
  void ClearDefaultConnection() override;
  // The connection's database handle, or null.
  isc_db_handle* GetPdbHandle() const;
  TIB_ConnectionLink& ConnectionLink() const { return *FIB_ConnectionLink; }

  // A connection named by an older stream ("Database"), resolved on use.
  void SetDatabaseFromReader(const std::string& name) { FDatabaseFromReader = name; }
  const std::string& DatabaseFromReader() const { return FDatabaseFromReader; }

  TIB_ConnectionLinkNotifyEvent OnProcessConnectionEvent;

 protected:
  virtual void ProcessConnectionEvent(TIB_ConnectionLink& Sender, TIB_ConnectionEventType AEvent);
  void ResolveDatabaseFromReader();
  void Teardown() override;
  void Notification(TComponent* c, TOperation op) override;

 private:
  std::string FDatabaseFromReader;
  TIB_ConnectionLink* FIB_ConnectionLink = nullptr;
  std::string FDatabaseName;
};

class TIB_TranComponent : public TIB_ConComponent {
 public:
  explicit TIB_TranComponent(TComponent* AOwner = nullptr);
  ~TIB_TranComponent() override;

  TIB_Transaction* IB_Transaction() const { return GetTransaction(); }
  virtual TIB_Transaction* GetTransaction() const;
  virtual void SetTransaction(TIB_Transaction* T);
  TIB_Transaction* IB_TransForUpdates() const;
  virtual void SetTransactionForUpdates(TIB_Transaction* T);
  // The component's own default transaction, or null.
  TIB_TransactionDefault* OwnDefaultTransaction() const { return FIB_Transaction; }
  void SetConnection(TIB_Connection* C) override;
  // The transaction's session first, then the connection's.
  void FindSession(TIB_Session*& ASession) override;

  virtual bool IsTransactionStored() const;
  virtual TIB_Transaction* GetDefaultTransaction() const;
  bool UsingDefaultTransaction() const;
  virtual void SysActivateTrans(TIB_Transaction* T);
  virtual void SysHandleUnassignedTransaction(bool RequestStart, TIB_TransactionMode TranMode,
                                              TIB_Transaction*& Result, bool MustReturnValidInstance);
  // The transaction to use for TranMode, started when RequestStart.
  virtual TIB_Transaction* CheckTransaction(bool RequestStart, TIB_TransactionMode TranMode,
                                            bool MustReturnValidInstance);

  void SetTransactionFromReader(const std::string& name) { FTransactionFromReader = name; }
  TIB_TransactionLink& TransactionLink() const { return *FIB_TransactionLink; }
  TIB_TransactionLink& TransLinkForUpdates() const { return *FIB_TransLinkForUpdates; }

  TIB_TransactionLinkNotifyEvent OnProcessTransactionEvent;

 protected:
  virtual void ProcessTransactionEvent(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent);
  void ResolveTransactionFromReader();
  void Teardown() override;
  void Notification(TComponent* c, TOperation op) override;

 private:
  void FreeOwnDefaultTransaction();

  std::string FTransactionFromReader;
  TIB_TransactionLink* FIB_TransactionLink = nullptr;
  TIB_TransactionLink* FIB_TransLinkForUpdates = nullptr;
  TIB_TransactionDefault* FIB_Transaction = nullptr;
};

}  // namespace lumbro
