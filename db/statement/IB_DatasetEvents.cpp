// A dataset's states, scrolling and the events it sends and answers: links, transactions, callbacks.
#include "db/statement/IB_Dataset.h"

#include <exception>

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"

namespace lumbro {

// ---- States and scrolling -----------------------------------------------------------------------------

void TIB_Dataset::SysUpdateState() {
  // The order of these checks decides the state: an active dataset always browses, and a prepared
  // one returns to search only when ReturnsToSearch allows it, otherwise it stays prepared.
  if (Active())
    SetState(dssBrowse);
  else if (Prepared() && ReturnsToSearch())
    Search();
  else if (Prepared())
    SetState(dssPrepared);
  else
    SetState(dssInactive);
  // Runs after every branch, including the one that calls Search.
  SysClearLock();
}

bool TIB_Dataset::ReturnsToSearch() {
  // Rows that a search brought go back to that search when they are
  // closed (or when the insert that replaced them is cancelled); not
  // while the dataset is refreshed, reopened, unprepared or freed, nor
  // when its transaction closes.
  if (!FWasSearching || Refreshing() || Unpreparing() || IsDestroying() || OpenPending()) return false;
  // A closing transaction blocks the return to search even for rows that a search brought.
  if (TIB_Transaction* tr = GetTransaction(); tr && tr->ClosePending()) return false;
  const bool undoingInsert = FIsCancelling && FCancelledState == dssInsert;
  // Only a pending close or a cancelled insert leads back to search, and only if CanSearch agrees.
  return (FClosePending || undoingInsert) && CanSearch();
}

void TIB_Dataset::CheckBrowseMode() {
  // A unidirectional dataset in insert state is the one case that need not be active here.
  if (!(Unidirectional() && FState == dssInsert)) CheckActive();
  // In the editing states, linked controls first write their values into the fields, so the post
  // below sees them.
  if (FState == dssSearch || FState == dssEdit || FState == dssInsert)
    ProcessLinkEvent(setFieldsUpdateData, nullptr);
  ProcessLinkEvent(setCheckBrowseMode, nullptr);
  if (!NeedToPost()) return;
  SysPost(true, false);
  // Leaving the row gives up a write that the error handler skipped.
  CancelSkippedRow();
}

void TIB_Dataset::SysBeforeScroll() {
  if (!Prepared()) return;
  DoBeforeScroll();
  // The user hook fires before CheckCanScroll, so it runs even when the scroll is then refused.
  CheckCanScroll();
  // A prepared but inactive dataset still posts any pending change, but without the browse-mode
  // link events.
  if (Active())
    CheckBrowseMode();
  else if (NeedToPost())
    SysPost(true, false);
}

void TIB_Dataset::SysAfterScroll() {
  // Returning here also skips releasing the row lock and updating the key links.
  if (HoldScroll()) return;
  if (!Unidirectional() && Refreshing()) return;
  // FIsRowLocked holds the transaction that holds the pessimistic lock on the row being left; its
  // count and savepoint are released, and CheckOAT is called.
  if (FIsRowLocked) {
    TIB_Transaction* tr = FIsRowLocked;
    tr->SysAdjustPessimisticLockCount(-1, TIB_DatasetPeer::PeerKey());
    tr->CheckOAT();
    ForgetRowLockSavepoint(tr);
    FIsRowLocked = nullptr;
  }
  SysUpdateKeyLinksData();
  // The state change fires only when the row state differs from the last one recorded, and never
  // while fetching.
  if (CursorFields().RowState() != FLastRowState && !FFetching) {
    SysStateChanged();
    FLastRowState = CursorFields().RowState();
    if (Unidirectional()) DataChange();
  }
  DoAfterScroll();
}

void TIB_Dataset::LaunchDSEvent(const TIB_DatasetEvent& E) {
  // Nothing happens when the handler is empty or the component is loading or being destroyed.
  if (E && (ComponentState() & (csLoading | csDestroying)) == 0) E(*this);
}

void TIB_Dataset::ProcessLinkEvent(TIB_StatementEventType AEvent, const void* Info) {
  if (AEvent == setFieldsDataChange) {
    if (IsDestroying()) return;
    // A key dataset that searches takes this dataset's key as its criteria.
    if (TIB_Dataset* key = KeyDataset(); key && FKeyLink && key->State() == dssSearch) FKeyLink->SetSearchFromKeyData();
    // While controls are disabled, the data change is only recorded in FWasDataChange and not
    // passed on; unidirectional datasets always pass it on.
    if (!Unidirectional() && FControlsDisabledLevel > 0) {
      FWasDataChange = true;
      return;
    }
    FWasDataChange = false;
  }
  TIB_Statement::ProcessLinkEvent(AEvent, Info);
}

void TIB_Dataset::SysAfterParamsDataChange() {
  FParamWasChanged = true;
  // Refreshing happens only when FRefreshOnParamChange is set or a master data change is under
  // way; FParamWasChanged stays true for the duration of that refresh.
  if (!FRefreshOnParamChange && FMasterDataChangeLevel == 0) return;
  if (Active() && !NeedToPost() && !IsDestroying()) {
    TIB_Connection* c = GetConnection();
    // No refresh while the connection is pending a disconnect or drop.
    const bool connectionGoing =
        c && (c->ConnectionStatus() == csDisconnectPending || c->ConnectionStatus() == csDropPending);
    if (!connectionGoing) {
      // A running fetch is aborted before the keys are refetched around the current row's
      // bookmark.
      if (FFetching) AbortFetching(true);
      RefreshKeys(RowBookmark());
    }
  }
  FParamWasChanged = false;
}

void TIB_Dataset::ProcessTransactionEvent(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent) {
  // Before this dataset's own transaction link is reassigned, an active dataset closes, and only
  // then does the base handler run.
  if (&Sender == &TransactionLink() && AEvent == tetBeforeAssignment && Active()) Close();
  TIB_Statement::ProcessTransactionEvent(Sender, AEvent);
  if (AEvent == tetAfterAssignment) {
    ListWithTransaction(FListedTransaction, GetTransaction());
    ListWithTransaction(FListedTransForUpdates, IB_TransForUpdates());
  }
  switch (AEvent) {
    case tetAfterCommitRetaining:
    case tetAfterSavePoint:
    case tetAfterRollbackRetaining:
    case tetAfterLosePoint:
    case tetAfterEnd:
      // Only a lock held in the sender's transaction is released, and unlike SysAfterScroll,
      // CheckOAT is not called.
      if (FIsRowLocked && FIsRowLocked == Sender.IB_Transaction()) {
        FIsRowLocked->SysAdjustPessimisticLockCount(-1, TIB_DatasetPeer::PeerKey());
        ForgetRowLockSavepoint(FIsRowLocked);
        FIsRowLocked = nullptr;
      }
      break;
    default:
      break;
  }
}

// ---- TIB_DatasetStates hooks ---------------------------------------------------------------------------

void TIB_Dataset::SysAdjustPostPending(int Delta) {
  if (TIB_Transaction* tr = CheckTransaction(false, tmUnknownWrite, true)) tr->SysAdjustPostPendingCount(Delta, TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::HandleStateChangeError(const std::exception& E) {
  if (IB_Session()) IB_Session()->HandleInternalException(this, E);
}

void TIB_Dataset::SendFieldsDataChange() { ProcessLinkEvent(setFieldsDataChange, nullptr); }

void TIB_Dataset::BeginCallbackFreeze() {
  if (IB_Session()) IB_Session()->BeginCallbackFreeze();
}

void TIB_Dataset::EndCallbackFreeze() {
  if (IB_Session()) IB_Session()->EndCallbackFreeze();
}

// Gives 0 without a session, so callbacks count as frozen only when a session reports a level
// above zero.
int TIB_Dataset::CallbackFreezeLevel() const { return IB_Session() ? IB_Session()->CallbackFreezeLevel() : 0; }

bool TIB_Dataset::CallbacksFrozen() const {
  return IB_Session() && IB_Session()->CallbackFreezeLevel() > 0;
}

// Returns whether a handler exists; the handler gets the current cursor row number and may set
// Abort.
bool TIB_Dataset::FireCallback(TIB_CallbackStatus Status, bool& Abort) {
  if (!OnCallback) return false;
  OnCallback(*this, Status, FCursorRowNum, Abort);
  return true;
}

void TIB_Dataset::SysAppCallback() {
  CheckSession(true);
  IB_Session()->DoAppCallback(this);
}

}  // namespace lumbro
