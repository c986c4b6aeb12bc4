// TIB_Transaction: a transaction over one or more connections. It owns one
// connection link per member connection and lists the transaction links
// that follow it; Teardown() closes it, unlinks its links and leaves its
// connections.
//
// Life cycle: the owner frees a transaction (or hold it in a unique_ptr with
// TComponentDeleter). An owning TIB_Connection becomes its first member.
// Besides its connection links it owns its time-out settings and its DML
// cache; statements, datasets and transaction links only register with it.
// Teardown() resumes a paused end, closes the transaction (an auto-commit
// transaction commits, a failed commit or any other transaction rolls
// back), unlinks its links and leaves its connections; it never raises.
//
// States: tsNone until something is started or pending; Activate (called
// when a statement changes data) makes it tsActive, or with AutoCommit and
// no explicit transaction commits at once; each end passes through its
// pending state and settles through ResetTransactionState. The operations
// live in IB_TransactionControl.cpp (settings, states, client calls,
// time-outs, pause) and IB_TransactionLifeCycle.cpp (starting and ending,
// the datasets' side, cached updates, DML cache).
#pragma once

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Handles.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_StringList.h"
#include "db/connection/IB_Component.h"
#include "db/connection/IB_DMLCache.h"
#include "db/connection/IB_Peers.h"
#include "db/connection/IB_TPB.h"
#include "db/connection/IB_TimeoutProps.h"
#include "db/connection/IB_TransactionTypes.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

class TIB_Transaction;

using TIB_TransactionNotifyEvent = std::function<void(TIB_Transaction& Sender)>;
// Customises a TPB in place: Buffer has room for TPBLength bytes and Length
// is the bytes in use; a length outside 0..TPBLength raises the overrun
// error. Connection is null for the part every member shares.
using TIB_CustomizeTPBEvent =
    std::function<void(TIB_Transaction& Sender, TIB_Connection* Connection, ISC_LONG& Length, char* Buffer)>;
using TIB_GetCanPauseEvent = std::function<void(TIB_Transaction& Sender, bool& CanPause)>;

// A row lock's savepoint open in a transaction (kept by the dataset that
// locked the row; see IB_DatasetRowLocks.cpp).
struct TIB_RowLockMark {
  const TIB_DatasetPeer* Owner;
  std::uint64_t Set;         // the transaction's execution count when the savepoint was set
  std::uint64_t Executions;  // and after the lock's update
};

// A member connection as the TPB sees it.
struct TIB_TPBMember {
  TIB_Connection* Connection = nullptr;
  isc_db_handle* Handle = nullptr;
  bool ReadOnlyDatabase = false;
  bool FirebirdVersion = false;
};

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
  // Members 1 and 2; setting one to a connection that is already one of the
  // first three does nothing, else that member is replaced.
  TIB_Connection* IB_Connection1() const { return GetConnection(1); }
  void SetIB_Connection1(TIB_Connection* C) { SetMember(1, C); }
  TIB_Connection* IB_Connection2() const { return GetConnection(2); }
  void SetIB_Connection2(TIB_Connection* C) { SetMember(2, C); }

  // Statements and datasets that use the transaction register here and
  // leave before they go.
  void SysAddStatement(TIB_StatementPeer* S, TIB_PeerKey);
  void SysRemoveStatement(TIB_StatementPeer* S, TIB_PeerKey);
  void SysAddDataset(TIB_DatasetPeer* D, TIB_PeerKey);
  void SysRemoveDataset(TIB_DatasetPeer* D, TIB_PeerKey);
  int GetStatementCount() const { return static_cast<int>(FStatementList.size()); }
  int GetDatasetCount() const { return static_cast<int>(FDatasetList.size()); }
  TIB_DatasetPeer* GetDataset(int i) const;  // null out of range

  // ---- Settings -------------------------------------------------------------------
  virtual bool IsAutoCommitStored() const;
  virtual void SetServerAutoCommit(bool v);
  bool AutoCommit() const { return GetAutoCommit(); }
  bool AutoCommitRetains() const { return FAutoCommitRetains; }
  void SetAutoCommitRetains(bool v) { FAutoCommitRetains = v; }
  bool NoAutoUndo() const { return FNoAutoUndo; }
  virtual void SetNoAutoUndo(bool v);
  void SetReadOnly(bool v);
  void SetIsolation(TIB_Isolation v);
  bool RecVersion() const { return FRecVersion; }
  void SetRecVersion(bool v);
  bool LockWait() const { return FLockWait; }
  void SetLockWait(bool v);
  int32_t LockTimeout() const { return FLockTimeout; }
  void SetLockTimeout(int32_t v);
  int16_t TPBLength() const { return FTPBLength; }
  void SetTPBLength(int16_t v) { FTPBLength = v; }
  TIB_TimeoutProps& TimeoutProps() { return FTimeoutProps; }
  void SetTimeoutProps(const TIB_TimeoutProps& v) { FTimeoutProps.Assign(v); }
  TIB_StringList& ConfirmCancelPrompt() { return FConfirmCancelPrompt; }
  TIB_StringList& ConfirmClosePrompt() { return FConfirmClosePrompt; }
  // The TPB settings as they stand (ReadOnly without the members' databases).
  TIB_TPBSettings TPBSettings() const;

  // ---- State ----------------------------------------------------------------------
  bool Started() const { return static_cast<bool>(FtrHandle); }
  // Close is running.
  bool ClosePending() const { return FClosePending; }
  isc_tr_handle* GetPtrHandle() { return FtrHandle.Address(); }
  TIB_TransactionState TransactionState() const { return FTransactionState; }
  int ActivatePendingCount() const { return FActivatePendingCount; }
  virtual bool GetAutoCommit() const { return FAutoCommit || FServerAutoCommit; }
  virtual void SetAutoCommit(bool v);
  bool ServerAutoCommit() const { return FServerAutoCommit; }
  bool ReadOnly() const { return FReadOnly; }
  TIB_Isolation Isolation() const { return FIsolation; }

  // True starts (SysStart), false closes.
  void SetStarted(bool v);
  bool InTransaction() const { return FInTransaction; }
  void SetTransactionState(TIB_TransactionState S);
  // While held, the auto-commit after a change waits (a row write whose
  // handler runs several statements: they are stored together or not at
  // all). The last release runs a commit that waited when Commit is true
  // (the write succeeded), else drops it (what it would store was undone).
  void HoldAutoCommit() { ++FAutoCommitHolds; }
  void ReleaseAutoCommit(bool Commit);
  void ResetTransactionState(bool LogicalEnd);
  bool GetTransactionIsActive() const;
  bool TransactionIsActive() const { return GetTransactionIsActive(); }
  void UpdateStatus() { ProcessEvent(tetOnStatusChanged); }
  void SetActivatePendingCount(int v) { FActivatePendingCount = v; }
  int64_t ActivateCount() const { return FActivateCount; }
  int64_t ActivateSequence() const { return FActivateSequence; }
  // Which start on the server the transaction is in: a number that no other
  // start of any transaction of the process had (0 before the first).
  uint64_t StartSequence() const { return FStartSequence; }
  // Days since the transaction left tsNone while started, else 0.
  double GetTimeActive() const;
  TDateTime LastStarted() const { return FLastStarted; }
  TDateTime LastStopped() const { return FLastStopped; }
  bool ServerConnectionWasLost() const { return FServerConnectionWasLost; }
  void SetServerConnectionWasLost(bool v) { FServerConnectionWasLost = v; }

  // Starts the transaction on its connections; true when started.
  virtual bool SysStart();
  virtual void Commit();
  virtual void Close();
  // Marks the transaction active for a change a statement makes; with
  // AutoCommit outside an explicit transaction, commits it.
  virtual void Activate();

  // ---- Public operations ------------------------------------------------------------
  void StartTransaction();
  void CommitRetaining();
  void SavePoint();
  void LosePoint();
  void Rollback();
  void RollbackRetaining();
  // Asks the application handler whether to keep the changes; the dialog
  // result (1 unless cancelled). Raises without a handler.
  int EndWithConfirm(bool AllowCancel);
  // Applies the cached updates of the given datasets (all buffered datasets
  // of the transaction when empty) in one commit; on failure rolls back,
  // keeps the cached updates and raises again.
  void ApplyUpdates(const std::vector<TIB_DatasetPeer*>& Datasets = {});
  void CancelUpdates(const std::vector<TIB_DatasetPeer*>& Datasets = {});

  // ---- Sequences ----------------------------------------------------------------------
  void SysCommit(bool Refresh);
  bool SysCommitBegin(bool Refresh, bool PostAll);
  void SysCommitEnd(bool Refresh);
  void SysCommitRetaining(bool IsSavePoint);
  void SysRollback(bool Refresh);
  bool SysRollbackBegin(bool Refresh);
  void SysRollbackEnd(bool Refresh);
  void SysRollbackRetaining(bool IsLosePoint);
  void SysPostAll(bool All);
  void SysCancelAll(bool All);
  void SysProcessCommitAction(bool BeforeEnd, bool CommitChanges, bool Refreshing, bool Retaining);

  // ---- Pending counts ---------------------------------------------------------------
  int PostPendingCount() const { return FPostPendingCount; }
  void SysAdjustPostPendingCount(int Delta, TIB_PeerKey);
  void SysAdjustCachedUpdatePendingCount(TIB_DatasetPeer* Dataset, bool Pending, TIB_PeerKey);
  int GetCachedUpdatePendingCount() const { return static_cast<int>(FCachedUpdatePendingList.size()); }
  // While above 0 the matching link event is sent.
  int& WantPostPendingChanged() { return FWantPostPendingChanged; }
  int& WantCachedUpdatePendingChanged() { return FWantCachedUpdatePendingChanged; }
  // Open cursors and row locks of the transaction's datasets (kept by them).
  int OpenCursors() const { return FOpenCursors; }
  void SysAdjustOpenCursors(int Delta, TIB_PeerKey) { FOpenCursors += Delta; }
  int PessimisticLockCount() const { return FPessimisticLockCount; }
  void SysAdjustPessimisticLockCount(int Delta, TIB_PeerKey) { FPessimisticLockCount += Delta; }
  // Statements executed in the transaction so far (any of them may have
  // written): a row lock's savepoint is rolled back to only while this
  // count is what it was right after the lock.
  std::uint64_t ExecutionCount() const { return FExecutionCount; }
  void SysNoteExecution(TIB_PeerKey) { ++FExecutionCount; }
  // The row-lock savepoints open in the transaction, oldest first.
  std::vector<TIB_RowLockMark>& SysRowLockMarks(TIB_PeerKey) { return FRowLockMarks; }

  // ---- DML cache ----------------------------------------------------------------------
  // NewKeyValues: an edit's new key, when it differs from KeyValues.
  void AddDMLCacheItem(TIB_Connection* Connection, TIB_DatasetPeer* Dataset, TIB_DMLCacheItemType ItemType,
                       const TIB_KeyValues& KeyValues, const std::string& KeyNames,
                       const TIB_KeyValues& NewKeyValues = {});
  // Whether an item of the type added by Except reaches another dataset of
  // the transaction at once (whose handler may raise).
  bool HasDMLCacheReceiver(TIB_DMLCacheItemType ItemType, const TIB_DatasetPeer* Except) const;
  TIB_TransactionDMLCache& DMLCache() { return FDMLCache; }

  // ---- Client calls -------------------------------------------------------------------
  void API_Start();
  void API_Commit();
  void API_CommitRetaining();
  void API_Rollback();
  void API_RollbackRetaining();
  void CheckLostConnection(ISC_STATUS ErrCode);
  // A statement's text started (true) or ended (false) the server
  // transaction behind the transaction's own calls: the members' started
  // counts and the start and stop times follow. IB_TransactionStatement.cpp.
  void SysNoteStartedByStatement(bool NowStarted);
  // Fills the start blocks for the members: the common TPB, each member's
  // lock items, and OnCustomizeTPB's changes (checked against TPBLength).
  void BuildStartBlocks(const std::vector<TIB_TPBMember>& Members, TIB_TransactionTEB& TEB);

  // ---- Time-outs and passive tasks ------------------------------------------------------
  void CheckOAT();
  bool NeedPassiveMaintenance() override;
  void ProcessPassiveTasks(bool& IsDone, bool& IsWaiting, bool& IsAborted) override;
  void SysTimeOutAttempt(bool& Done);
  void SysTimeOutPromptUser();

  // ---- Pause ------------------------------------------------------------------------------
  bool GetIsPaused() const { return FPaused > 0; }
  // Raises "Transaction is Paused" while paused.
  void IsPausedError();
  // Ends the paused commit or rollback when the count reaches 0; true when
  // the transaction is no longer paused.
  bool Resume();

  // ---- Links and focus --------------------------------------------------------
  // Sends the event to every transaction link, first to last.
  void ProcessEvent(TIB_TransactionEventType AEvent);
  int GetTransactionLinkCount() const { return static_cast<int>(FTransactionLinkList.size()); }
  bool AnnounceFocus() const { return FAnnounceFocus; }
  void SetAnnounceFocus(bool v);
  virtual void DoGainFocus();
  virtual void DoLoseFocus();
  void SetFocus();
  TIB_SessionBase::TNotifyEvent OnGainFocus, OnLoseFocus;

  TIB_TransactionNotifyEvent BeforeStart, AfterStart, BeforeCommitRetaining, AfterCommitRetaining;
  TIB_TransactionNotifyEvent BeforeSavePoint, AfterSavePoint, BeforeLosePoint, AfterLosePoint;
  TIB_TransactionNotifyEvent BeforeRollbackRetaining, AfterRollbackRetaining, BeforeCommit, AfterCommit;
  TIB_TransactionNotifyEvent BeforeRollback, AfterRollback, BeforeEnd, AfterEnd;
  TIB_TransactionNotifyEvent OnPauseChanged, OnTimeoutPromptUser;
  TIB_CustomizeTPBEvent OnCustomizeTPB;
  TIB_GetCanPauseEvent OnGetCanPause;

  void SetSession(TIB_Session* ASession) override;
  void FindSession(TIB_Session*& ASession) override;
  int ExceptionCharID() override;

 protected:
  void Teardown() override;
  void Notification(TComponent* c, TOperation op) override;
  void SetReadOnlyField(bool v) { FReadOnly = v; }
  void SetIsolationField(TIB_Isolation v) { FIsolation = v; }
  void SetAnnounceFocusField(bool v) { FAnnounceFocus = v; }
  // The clock of the time-outs (Now() here; tests set their own).
  virtual TDateTime CurrentTime() const;
  virtual void DoCustomizeTPB(TIB_Connection* Connection, ISC_LONG& Length, char* Buffer);
  void DoPauseChanged();
  // After the server end of a commit or rollback: when OnGetCanPause allows
  // it, the transaction pauses and the rest of the end waits for Resume.
  bool SysPauseEnd(bool FromCommit, bool Refresh);

 private:
  friend class TIB_TransactionLink;
  // Puts the state an end began from back when the end failed before it
  // was done, so that the transaction can still be ended.
  void RestoreStateAfterFailedEnd(TIB_TransactionState StartState) noexcept;
  void JoinRegistry() override;

  bool NothingToEnd() const;
  bool CachedUpdatesPending() const { return !FCachedUpdatePendingList.empty(); }
  bool ActivatePending() const { return FActivatePendingCount > 0 && !FActivateIsHappening; }
  // Whether a dataset's changes go to this transaction.
  bool Owns(TIB_DatasetPeer* D) const;
  void SetMember(int i, TIB_Connection* C);
  void ProcessConnectionEvent(TIB_ConnectionLink& Sender, TIB_ConnectionEventType E);
  void CloseWithLosses();
  // Posts (or cancels) every dataset with an edit that goes to this
  // transaction; the edits still pending without cached updates.
  int EndEditsOfAll(bool All, bool Post);
  void SysBeforeStart();
  void SysAfterStart();
  void SysFailedStart();
  void SysBeforeEnd();
  void SysAfterEnd(bool Committed);
  void SysAdjustPendingCount();
  void ProcessDMLCache(bool Announce);
  void AnnounceToTransaction(const TIB_DMLCacheItem& Item, TIB_DatasetPeer* Except);
  void AnnounceToConnection(const TIB_DMLCacheItem& Item);
  void CommitActionFor(TIB_DatasetPeer* D, bool BeforeEnd, bool CommitChanges, bool Refreshing);
  // A hard end instead of a retaining one: an idle read-committed
  // transaction past AllowCheckOAT with no open cursors.
  bool EndHardInsteadOfRetaining(bool IsPoint) const;
  void ReleaseRowLocks();
  // After the server committed this transaction's work: the datasets whose
  // updates it writes settle what their applies wrote in it.
  void SettleAppliedUpdates();
  void MembersStartedChanged(int Delta);
  void FlushMemberSchemaCaches();
  void MarkMembersLost();
  // The member is disconnecting and has begun closing its transactions.
  static bool MemberClosing(TIB_Connection* C);
  void Trace(const std::string& text) const;
  void FireSession(TIB_SessionBase::TNotifyEvent TIB_SessionBase::*event);
  void Fire(const TIB_TransactionNotifyEvent& event);
  std::vector<TIB_DatasetPeer*> UpdateDatasets(const std::vector<TIB_DatasetPeer*>& Datasets, bool Apply);

  TIB_TransactionHandle FtrHandle;
  std::vector<TIB_ConnectionLink*> FConnectionLinkList;
  std::vector<TIB_TransactionLink*> FTransactionLinkList;
  TIB_TransactionState FTransactionState = tsNone;
  bool FReadOnly = false;
  TIB_Isolation FIsolation = tiCommitted;
  bool FAutoCommit = false;
  bool FServerAutoCommit = false;
  bool FAnnounceFocus = false;
  int FActivatePendingCount = 0;
  std::vector<TIB_StatementPeer*> FStatementList;
  std::vector<TIB_DatasetPeer*> FDatasetList;
  bool FRecVersion = true;
  int32_t FLockTimeout = 0;
  bool FLockWait = false;
  bool FAutoCommitRetains = true;
  bool FNoAutoUndo = false;
  int FPostPendingCount = 0;
  std::vector<TIB_DatasetPeer*> FCachedUpdatePendingList;
  bool FActivateIsHappening = false;
  TIB_StringList FConfirmCancelPrompt;
  TIB_StringList FConfirmClosePrompt;
  int16_t FTPBLength = DefaultTPBLength;
  TIB_TransactionDMLCache FDMLCache{this};
  int FWantPostPendingChanged = 0;
  int FWantCachedUpdatePendingChanged = 0;
  int64_t FActivateCount = 0;
  int64_t FActivateSequence = 0;
  uint64_t FStartSequence = 0;
  TDateTime FStartedDateTime = 0;
  TDateTime FLastStarted = 0;
  TDateTime FLastStopped = 0;
  int FPaused = 0;
  int FPauseDisabled = 0;
  bool FResumeFromCommit = false;
  bool FResumeRefresh = false;
  int FOpenCursors = 0;
  bool FInTransaction = false;
  bool FClosePending = false;
  bool FOATPending = false;
  int FPessimisticLockCount = 0;
  std::uint64_t FExecutionCount = 0;
  std::vector<TIB_RowLockMark> FRowLockMarks;
  TIB_TimeoutProps FTimeoutProps;
  bool FServerConnectionWasLost = false;
  int FAutoCommitHolds = 0;
  bool FAutoCommitHeld = false;  // an auto-commit waits for the last release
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
