// TIB_Transaction's life cycle: starting and ending, posting and cancelling
// its datasets, their commit actions, cached updates and the DML cache.
#include <algorithm>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_AppHandler.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

// A failed commit must not leave the transaction "commit pending", which no
// rollback would pass.
void TIB_Transaction::RestoreStateAfterFailedEnd(TIB_TransactionState StartState) noexcept {
  // The field is written directly, because SetTransactionState would throw while paused or take
  // the auto-commit step. Errors of UpdateStatus are dropped since the function is noexcept and
  // runs from scope guards.
  if (FTransactionState == StartState) return;
  FTransactionState = StartState;
  try {
    UpdateStatus();
  } catch (...) {
  }
}

// Nothing to end means no client transaction, no explicit transaction and no active work. The
// public end calls then only refresh status.
bool TIB_Transaction::NothingToEnd() const { return !Started() && !FInTransaction && !GetTransactionIsActive(); }

namespace {

// The masters above a dataset, its own first (a chain that comes back to a
// dataset of it ends there).
std::vector<TIB_DatasetPeer*> MastersOf(TIB_DatasetPeer* D) {
  std::vector<TIB_DatasetPeer*> masters;
  // The walk stops at D itself or at a master already seen, so a cycle ends. Example: C with
  // master B, and B with master A, gives [B, A] for C.
  for (TIB_DatasetPeer* m = D->PeerMaster(); m && m != D; m = m->PeerMaster()) {
    if (std::find(masters.begin(), masters.end(), m) != masters.end()) break;
    masters.push_back(m);
  }
  return masters;
}

// Whether a master or a detail of D (at any depth) is among Datasets.
bool LinkedAmong(TIB_DatasetPeer* D, const std::vector<TIB_DatasetPeer*>& Datasets) {
  for (TIB_DatasetPeer* e : Datasets) {
    // D is linked if it is a master of another listed dataset (first loop) or if one of its
    // masters is listed (second loop).
    if (e == D) continue;
    const std::vector<TIB_DatasetPeer*> above = MastersOf(e);
    if (std::find(above.begin(), above.end(), D) != above.end()) return true;
  }
  for (TIB_DatasetPeer* m : MastersOf(D))
    if (std::find(Datasets.begin(), Datasets.end(), m) != Datasets.end()) return true;
  return false;
}

}  // namespace

bool TIB_Transaction::Owns(TIB_DatasetPeer* D) const {
  // The transaction for updates, when set, decides ownership over the reading transaction.
  TIB_Transaction* forUpdates = D->DatasetComponent().IB_TransForUpdates();
  return (forUpdates ? forUpdates : D->DatasetComponent().IB_Transaction()) == this;
}

void TIB_Transaction::Fire(const TIB_TransactionNotifyEvent& event) {
  // Events are not fired while the transaction is being destroyed.
  if (event && !IsDestroying()) event(*this);
}

void TIB_Transaction::FireSession(TIB_SessionBase::TNotifyEvent TIB_SessionBase::*event) {
  TIB_Session* session = IB_Session();
  // event is a pointer to a member of the session. Nothing fires without a session or a handler.
  if (session && session->*event) (session->*event)(*this);
}

// ---- Public operations ------------------------------------------------------

void TIB_Transaction::StartTransaction() {
  // Runs also on a fresh transaction: starting is what makes it active.
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  // An explicit transaction cannot be begun twice, nor beside server auto-commit.
  if (FInTransaction) throw EIB_TransactionError(this, E_TransactionAlreadyStarted);
  if (FServerAutoCommit) throw EIB_TransactionError(this, E_ExplicitTransWithAutoCommit);
  FInTransaction = true;
  try {
    // Only tiConcurrency starts the client transaction here; other isolations only set the flag.
    if (FIsolation == tiConcurrency && !Started()) SetStarted(true);
  } catch (...) {
    // Not begun after all; a second attempt must not find it "started".
    FInTransaction = false;
    throw;
  }
  UpdateStatus();
}

void TIB_Transaction::Commit() {
  // With nothing to end, only the status is refreshed. The busy bracket closes also when the end
  // throws.
  if (NothingToEnd()) return UpdateStatus();
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  SysCommit(false);
}

void TIB_Transaction::CommitRetaining() {
  if (NothingToEnd()) return UpdateStatus();
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  SysCommitRetaining(false);
}

void TIB_Transaction::SavePoint() {
  if (NothingToEnd()) return UpdateStatus();
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  // Without a client transaction, the save point does nothing beyond the busy bracket.
  if (Started()) SysCommitRetaining(true);
}

void TIB_Transaction::LosePoint() {
  if (NothingToEnd()) return UpdateStatus();
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  if (Started()) SysRollbackRetaining(true);
}

void TIB_Transaction::Rollback() {
  if (NothingToEnd()) return UpdateStatus();
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  SysRollback(false);
}

void TIB_Transaction::RollbackRetaining() {
  if (NothingToEnd()) return UpdateStatus();
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  SysRollbackRetaining(false);
}

void TIB_Transaction::Close() {
  if (NothingToEnd()) return UpdateStatus();
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  // A Close reached again during its own commit or rollback returns at once. The guard makes any
  // Close leave the transaction non-explicit.
  if (FClosePending) return;
  FClosePending = true;
  TScopeGuard guard{[this] {
    FClosePending = false;
    FInTransaction = false;
  }};
  // Under auto-commit, a non-explicit transaction whose connection still stands is committed. An
  // explicit one, or one whose connection was lost, ends with losses.
  if (GetAutoCommit() && !FServerConnectionWasLost && !FInTransaction) {
    try {
      SysCommit(false);
    } catch (const std::exception&) {
      // The work is not committed: end it with losses rather than leave the
      // server transaction open, and say so (unless the transaction goes).
      if (Started() || FInTransaction || GetTransactionIsActive() || FPostPendingCount > 0) CloseWithLosses();
      if (!IsDestroying()) throw;
    }
  } else {
    CloseWithLosses();
  }
}

void TIB_Transaction::CloseWithLosses() {
  try {
    // After a lost attachment the cached changes stay for the next one: the
    // user did not give them up, and the server never saw them.
    if (!FServerConnectionWasLost) {
      // The list is copied, since cancelling may change FDatasetList. Errors of cancelling and of
      // the rollback are dropped.
      for (TIB_DatasetPeer* d : std::vector<TIB_DatasetPeer*>(FDatasetList)) {
        if (d->IsBuffered()) d->CancelUpdates();
      }
    }
    SysRollback(false);
  } catch (const std::exception&) {
  }
}

int TIB_Transaction::EndWithConfirm(bool AllowCancel) {
  TIB_AppHandler* handler = IB_AppHandler();
  // Without an application handler there is no one to ask.
  if (!handler) throw EIB_Error(this, E_EndWithConfirmUnsupported);
  if (GetTransactionIsActive()) {
    std::string prompt = FConfirmClosePrompt.Count() == 0 ? std::string(E_SaveChanges) : FConfirmClosePrompt.Text();
    while (!prompt.empty() && (prompt.back() == '\n' || prompt.back() == '\r')) prompt.pop_back();
    const int answer = handler->Confirm(prompt, AllowCancel);
    // Answers 1 and 6 keep the work: cached updates are applied, otherwise the transaction commits
    // retaining. Answer 7 drops it the same way. Answer 2 returns 2 and leaves everything as it
    // was, and any other answer does nothing.
    switch (answer) {
      case 1:
      case 6:
        if (CachedUpdatesPending())
          ApplyUpdates();
        else
          CommitRetaining();
        break;
      case 7:
        if (CachedUpdatesPending())
          CancelUpdates();
        else
          RollbackRetaining();
        break;
      case 2:
        return 2;
      default:
        break;
    }
  } else if (FInTransaction) {
    // Explicit but with no active work: committed retaining without a question.
    CommitRetaining();
  }
  return 1;
}

// ---- Start ----------------------------------------------------------------------

bool TIB_Transaction::SysStart() {
  if (!Started()) {
    // While the component is loading or resolving references, the start is only marked as pending.
    if ((ComponentState() & (csLoading | csFixups)) != 0) {
      FTransactionState = tsInactivePending;
    } else {
      SysBeforeStart();
      // The before-start step may fail and reset the state, and its handlers run other code. The
      // client call runs only for a state other than tsNone and a transaction not yet started.
      if (!Started() && FTransactionState != tsNone) {
        API_Start();
        SysAfterStart();
        UpdateStatus();
      }
    }
  }
  return Started();
}

void TIB_Transaction::SysBeforeStart() {
  if (FTransactionState == tsNone) SetTransactionState(tsInactivePending);
  Fire(BeforeStart);
  ProcessEvent(tetBeforeStart);
  FireSession(&TIB_SessionBase::BeforeStart);
  for (int i = 0; i < GetConnectionCount(); ++i) {
    TIB_Connection* c = GetConnection(i);
    const TIB_ConnectionStatus st = c->ConnectionStatus();
    bool failed = false;
    // A member being disconnected or dropped lets only a read-only transaction start. Any other
    // member is connected, and a connect that throws or fails resets the state.
    if ((st == csDisconnectPending || st == csDropPending) && MemberClosing(c)) {
      failed = !FReadOnly;
    } else {
      try {
        c->SysConnect(false);
      } catch (...) {
        SysFailedStart();
        throw;
      }
      failed = !c->Connected();
    }
    if (failed) {
      SysFailedStart();
      return;
    }
  }
}

void TIB_Transaction::SysFailedStart() {
  ResetTransactionState(true);
  UpdateStatus();
}

void TIB_Transaction::SysAfterStart() {
  // Inactive-pending becomes inactive. Any other state is set again, which under auto-commit
  // commits a change that became active before the start.
  if (FTransactionState == tsInactivePending)
    SetTransactionState(tsInactive);
  else
    SetTransactionState(FTransactionState);
  ProcessEvent(tetAfterStart);
  Fire(AfterStart);
  FireSession(&TIB_SessionBase::AfterStart);
}

// ---- Commit -----------------------------------------------------------------------

void TIB_Transaction::SysCommit(bool Refresh) {
  // A pause granted by the handler leaves the end for Resume.
  if (SysCommitBegin(Refresh, true) && !SysPauseEnd(true, Refresh)) SysCommitEnd(Refresh);
}

bool TIB_Transaction::SysCommitBegin(bool Refresh, bool PostAll) {
  // Returns false when there is nothing to end or an end is already under way, so a Commit from a
  // handler inside an end does nothing.
  if (NothingToEnd() || IsEndPendingState(FTransactionState)) return false;
  // Until dismissed, the guard restores the start state, so a throw before or in the client call
  // leaves the transaction as it was.
  TScopeGuard restore{[this, start = FTransactionState] { RestoreStateAfterFailedEnd(start); }};
  SetTransactionState(Refresh ? tsCommitRefreshPending : tsCommitPending);
  // A time-out commit skips the events and posting.
  if (!FOATPending) {
    SysBeforeEnd();
    Fire(BeforeCommit);
    ProcessEvent(tetBeforeCommit);
    FireSession(&TIB_SessionBase::BeforeCommit);
    if (PostAll) SysPostAll(false);
  }
  SysProcessCommitAction(true, true, false, Refresh);
  if (Started()) API_Commit();
  restore.Dismiss();
  // The DML cache is announced only after the client commit succeeded. The caller then runs
  // SysCommitEnd, unless the transaction pauses.
  ProcessDMLCache(true);
  return true;
}

void TIB_Transaction::SysCommitEnd(bool Refresh) {
  // Before a commit action refreshes a dataset: its applied cached changes
  // are the server's rows now.
  SettleAppliedUpdates();
  // Second pass of the commit actions, after the end.
  SysProcessCommitAction(false, true, false, Refresh);
  if (!FOATPending) ProcessEvent(tetAfterCommit);
  ResetTransactionState(true);
  if (!FOATPending) {
    // A commit with refresh keeps the explicit transaction.
    if (!Refresh) FInTransaction = false;
    Fire(AfterCommit);
    FireSession(&TIB_SessionBase::AfterCommit);
    SysAfterEnd(true);
  }
  UpdateStatus();
}

bool TIB_Transaction::EndHardInsteadOfRetaining(bool IsPoint) const {
  // A retaining end becomes a full one when no cursor is open, the isolation is read-committed and
  // the time-out has passed. It does not apply to a save or lose point inside an explicit
  // transaction.
  return FOpenCursors == 0 && FIsolation == tiCommitted && !(IsPoint && FInTransaction) &&
         TimeoutPassed(GetTimeActive(), FTimeoutProps.AllowCheckOAT());
}

void TIB_Transaction::SettleAppliedUpdates() {
  // A dataset that writes here has its cached changes counted here, also
  // when it reads in another transaction; settling takes it off the list.
  std::vector<TIB_DatasetPeer*> datasets(FDatasetList);
  // Datasets writing here but reading elsewhere are reached through the cached-update list.
  datasets.insert(datasets.end(), FCachedUpdatePendingList.begin(), FCachedUpdatePendingList.end());
  for (TIB_DatasetPeer* d : datasets) d->CommitAppliedUpdates(*this);
}

void TIB_Transaction::ReleaseRowLocks() {
  // The lock counter never goes below zero.
  if (FPessimisticLockCount <= 0) return;
  for (TIB_DatasetPeer* d : std::vector<TIB_DatasetPeer*>(FDatasetList)) {
    if (d->ReleaseRowLock(this) && FPessimisticLockCount > 0) --FPessimisticLockCount;
  }
}

void TIB_Transaction::SysCommitRetaining(bool IsSavePoint) {
  // Unlike the full commit, this makes no end-pending check.
  if (NothingToEnd()) return;
  TScopeGuard restore{[this, start = FTransactionState] { RestoreStateAfterFailedEnd(start); }};
  SetTransactionState(IsSavePoint ? tsSavePointPending : tsCommitRetainingPending);
  // A save point posts nothing and fires only its own before and after events.
  if (!IsSavePoint) {
    Fire(BeforeCommitRetaining);
    ProcessEvent(tetBeforeCommitRetaining);
    FireSession(&TIB_SessionBase::BeforeCommitRetaining);
    SysPostAll(false);
  } else {
    Fire(BeforeSavePoint);
  }
  bool hard = false;
  // committed records whether a client transaction existed. Only then are applied updates settled.
  const bool committed = Started();
  if (committed) {
    if (EndHardInsteadOfRetaining(IsSavePoint)) {
      hard = true;
      API_Commit();
    } else {
      API_CommitRetaining();
    }
    // A save point also frees the pessimistic row locks.
    if (IsSavePoint) ReleaseRowLocks();
  }
  restore.Dismiss();
  if (committed) SettleAppliedUpdates();
  ProcessDMLCache(true);
  ProcessEvent(IsSavePoint ? tetAfterSavePoint : tetAfterCommitRetaining);
  ResetTransactionState(true);
  if (!IsSavePoint) {
    // A commit retaining ends the explicit transaction; a save point keeps it.
    FInTransaction = false;
    Fire(AfterCommitRetaining);
    FireSession(&TIB_SessionBase::AfterCommitRetaining);
  } else {
    Fire(AfterSavePoint);
  }
  // After a full commit in place of a retaining one, the after-end events follow.
  if (hard) SysAfterEnd(true);
  UpdateStatus();
}

// ---- Rollback ---------------------------------------------------------------------

void TIB_Transaction::SysRollback(bool Refresh) {
  if (SysRollbackBegin(Refresh) && !SysPauseEnd(false, Refresh)) SysRollbackEnd(Refresh);
}

bool TIB_Transaction::SysRollbackBegin(bool Refresh) {
  if (NothingToEnd() || IsEndPendingState(FTransactionState)) return false;
  TScopeGuard restore{[this, start = FTransactionState] { RestoreStateAfterFailedEnd(start); }};
  SetTransactionState(Refresh ? tsRollbackRefreshPending : tsRollbackPending);
  SysBeforeEnd();
  Fire(BeforeRollback);
  ProcessEvent(tetBeforeRollback);
  FireSession(&TIB_SessionBase::BeforeRollback);
  SysProcessCommitAction(true, false, false, Refresh);
  if (Started()) API_Rollback();
  restore.Dismiss();
  // The cache is emptied without telling anyone, since none of it reached the server.
  ProcessDMLCache(false);
  return true;
}

void TIB_Transaction::SysRollbackEnd(bool Refresh) {
  // Before a commit action refreshes a dataset: its applied cached changes
  // are pending again, with the user's values.
  for (TIB_DatasetPeer* d : std::vector<TIB_DatasetPeer*>(FDatasetList)) d->RollbackAppliedUpdates(*this);
  SysProcessCommitAction(false, false, false, Refresh);
  ProcessEvent(tetAfterRollback);
  ResetTransactionState(true);
  // A rollback with refresh keeps the explicit transaction.
  if (!Refresh) FInTransaction = false;
  Fire(AfterRollback);
  FireSession(&TIB_SessionBase::AfterRollback);
  SysAfterEnd(false);
  UpdateStatus();
}

void TIB_Transaction::SysRollbackRetaining(bool IsLosePoint) {
  if (NothingToEnd()) return;
  TScopeGuard restore{[this, start = FTransactionState] { RestoreStateAfterFailedEnd(start); }};
  SetTransactionState(IsLosePoint ? tsLosePointPending : tsRollbackRetainingPending);
  if (!IsLosePoint) {
    Fire(BeforeRollbackRetaining);
    ProcessEvent(tetBeforeRollbackRetaining);
    FireSession(&TIB_SessionBase::BeforeRollbackRetaining);
    // Rollback retaining cancels every edit; a lose point keeps them.
    SysCancelAll(false);
  } else {
    Fire(BeforeLosePoint);
  }
  bool hard = false;
  // The state is checked again after the handlers and the cancelling have run.
  if ((FTransactionState == tsLosePointPending || FTransactionState == tsRollbackRetainingPending) && Started()) {
    if (EndHardInsteadOfRetaining(IsLosePoint)) {
      hard = true;
      API_Rollback();
    } else {
      API_RollbackRetaining();
    }
    // A lose point also frees the pessimistic row locks.
    if (IsLosePoint) ReleaseRowLocks();
  }
  restore.Dismiss();
  ProcessDMLCache(false);
  ProcessEvent(IsLosePoint ? tetAfterLosePoint : tetAfterRollbackRetaining);
  ResetTransactionState(true);
  if (!IsLosePoint) {
    FInTransaction = false;
    Fire(AfterRollbackRetaining);
    FireSession(&TIB_SessionBase::AfterRollbackRetaining);
  } else {
    Fire(AfterLosePoint);
  }
  if (hard) SysAfterEnd(false);
  UpdateStatus();
}

void TIB_Transaction::SysBeforeEnd() {
  // Before the end, the component event fires first. After the end, the internal event is
  // processed first.
  Fire(BeforeEnd);
  ProcessEvent(tetBeforeEnd);
  FireSession(&TIB_SessionBase::BeforeEnd);
}

void TIB_Transaction::SysAfterEnd(bool /*Committed*/) {
  ProcessEvent(tetAfterEnd);
  Fire(AfterEnd);
  FireSession(&TIB_SessionBase::AfterEnd);
}

// ---- Posting and cancelling datasets ------------------------------------------------

void TIB_Transaction::SysPostAll(bool All) {
  // Any edit left unposted outside cached updates fails the commit.
  if (EndEditsOfAll(All, true) >= 1) throw EIB_TransactionError(this, E_FailedToPostAll);
}

void TIB_Transaction::SysCancelAll(bool All) {
  if (EndEditsOfAll(All, false) >= 1) throw EIB_TransactionError(this, E_FailedToCancelAll);
}

int TIB_Transaction::EndEditsOfAll(bool All, bool Post) {
  auto end = [Post](TIB_DatasetPeer* d) {
    if (Post)
      d->Post();
    else
      d->Cancel();
  };
  int cachedStillPending = 0;
  for (TIB_DatasetPeer* d : std::vector<TIB_DatasetPeer*>(FDatasetList)) {
    TIB_Transaction* forUpdates = d->DatasetComponent().IB_TransForUpdates();
    // A dataset writing through another transaction is left to that transaction.
    if (forUpdates && forUpdates != this) continue;
    // Cached-update datasets are ended only when All is set.
    if (d->NeedToPost() && (!d->CachedUpdates() || All)) {
      // An inserted master row goes first (its own inserted master before
      // it), so that its details have a parent.
      std::vector<TIB_DatasetPeer*> masters = MastersOf(d);
      // Only the run of inserting masters owned here, nearest first, is kept; it stops at the
      // first master that is not one. Example: with masters [B, A] both inserting, A is posted,
      // then B, then D. If B is not inserting, no master is posted.
      const auto notInserting = std::find_if(masters.begin(), masters.end(), [this](TIB_DatasetPeer* m) {
        return !Owns(m) || !m->IsInserting();
      });
      masters.erase(notInserting, masters.end());
      for (auto m = masters.rbegin(); m != masters.rend(); ++m)
        if ((*m)->NeedToPost()) end(*m);
      // A cancelled master takes its inserting details along.
      if (d->NeedToPost()) end(d);
    }
    if (d->NeedToPost() && d->CachedUpdates()) ++cachedStillPending;
  }
  // FPostPendingCount drops as Post and Cancel report through SysAdjustPostPendingCount. Whatever
  // is left beyond the cached edits counts as a failure.
  return FPostPendingCount - cachedStillPending;
}

// ---- Commit actions -----------------------------------------------------------------

void TIB_Transaction::SysProcessCommitAction(bool BeforeEnd, bool CommitChanges, bool Refreshing, bool Retaining) {
  // Callers pass their Refresh flag here, so a commit or rollback with refresh leaves every
  // dataset as it is.
  if (Retaining) return;
  // A dataset may leave the list while it is treated (closing it can free
  // it): move on only while it is still where it was.
  for (size_t i = 0; i < FDatasetList.size();) {
    TIB_DatasetPeer* d = FDatasetList[i];
    CommitActionFor(d, BeforeEnd, CommitChanges, Refreshing);
    if (i < FDatasetList.size() && FDatasetList[i] == d) ++i;
  }
}

void TIB_Transaction::CommitActionFor(TIB_DatasetPeer* d, bool BeforeEnd, bool CommitChanges, bool Refreshing) {
  // 1. Rows still in edit go with the end.
  if (BeforeEnd && d->DatasetComponent().IB_Transaction() == this && d->NeedToPost() && !d->CachedUpdates() && !FOATPending) {
    if (CommitChanges)
      d->Post();
    else
      d->Cancel();
  }
  // A dataset that wrote rows in a transaction rolled back shows what the
  // rollback undid until it reads its rows again, also when it fetched all
  // of them (its cursor closed, none to kill), whatever its commit action.
  const bool undoneRows =
      !CommitChanges && (d->DatasetFlags() & (dsfInsertWasPosted | dsfDeleteWasPosted | dsfEditWasPosted)) != 0;
  // 2. During a time-out commit an ordered dataset only loses its cursor.
  if (FOATPending && d->HasOrderingColumn()) {
    if (BeforeEnd) d->KillCursor();
  } else if (d->CursorIsOpen() || d->CursorWasKilled() || d->CommitAction() != caInvalidateCursor || undoneRows) {
    // 3. The dataset's commit action.
    TIB_Connection* c = IB_Connection();
    // A dataset with no open or killed cursor, an invalidate action and no undone rows is skipped
    // above. The member connection counts as going when it is disconnecting or dropping and is
    // closing.
    const bool connectionGoing =
        c && (c->ConnectionStatus() == csDisconnectPending || c->ConnectionStatus() == csDropPending) &&
        MemberClosing(c);
    // While closing, for unidirectional datasets, or without a connection or with it going,
    // datasets are closed before the end. Binding, internal and locate cursors only lose their
    // cursor.
    if (FClosePending || d->Unidirectional() || !c || connectionGoing) {
      if (BeforeEnd) {
        if (!d->IsBindingCursor() && !d->IsInternalCursor() && !d->IsLocateCursor())
          d->Close();
        else
          d->KillCursor();
      }
    } else if (Refreshing) {
      // A refreshing end kills the cursor first and refreshes after.
      if (BeforeEnd)
        d->KillCursor();
      else
        d->Refresh();
    } else {
      switch (d->CommitAction()) {
        case caClose:
          if (BeforeEnd) {
            if (d->CursorIsOpen() || d->BufferActive()) {
              // During a time-out commit, a dataset not refreshed by reopening only loses its
              // cursor. After the end it reads its keys again, keeping the bookmark.
              if (FOATPending && d->RefreshAction() != raOpen)
                d->KillCursor();
              else
                d->Close();
            }
          } else if (d->CursorWasKilled() && FOATPending && !d->HasOrderingColumn() &&
                     d->RefreshAction() != raOpen) {
            d->RefreshKeysKeepBookmark();
          }
          break;
        case caInvalidateCursor:
          if (BeforeEnd) {
            // Before the end, the cursor is killed when open, or in a rollback when the dataset
            // has flags. After the end, the keys are read again unless the dataset is ordered.
            if (d->CursorIsOpen() || (!CommitChanges && d->DatasetFlags() != 0)) d->KillCursor();
          } else if ((d->CursorWasKilled() || (undoneRows && d->Active())) && !d->HasOrderingColumn()) {
            d->RefreshKeysKeepBookmark();
          }
          break;
        case caFetchAll:
          if (BeforeEnd) {
            // All rows are fetched before the end, so the buffer outlives the cursor.
            if (d->Active()) d->FetchAll();
          } else if (undoneRows && d->Active()) {
            // The rows it fetched hold what the rollback undid.
            if (d->HasOrderingColumn())
              d->Refresh();
            else
              d->RefreshKeysKeepBookmark();
          }
          break;
        case caRefreshKeys:
        case caRefresh:
          if (BeforeEnd) {
            // The cursor is killed before the end; afterwards the dataset refreshes fully or by
            // keys, as its action says.
            d->KillCursor();
          } else if (d->Active() || d->CursorWasKilled()) {
            if (d->CommitAction() == caRefresh)
              d->Refresh();
            else
              d->RefreshKeys();
          }
          break;
      }
    }
  }
  // 4. What the dataset did in this transaction is history now.
  if (!BeforeEnd) d->ClearDatasetFlags(dsfEndOfTransactionFlags);
}

// ---- Pending counts ------------------------------------------------------------------

void TIB_Transaction::SysAdjustPostPendingCount(int Delta, TIB_PeerKey) {
  // Each change may move the state between active-pending and inactive. The event fires only while
  // something has asked for it.
  FPostPendingCount += Delta;
  SysAdjustPendingCount();
  if (FWantPostPendingChanged > 0) ProcessEvent(tetOnPostPendingChanged);
}

void TIB_Transaction::SysAdjustCachedUpdatePendingCount(TIB_DatasetPeer* Dataset, bool Pending, TIB_PeerKey) {
  auto it = std::find(FCachedUpdatePendingList.begin(), FCachedUpdatePendingList.end(), Dataset);
  bool changed = false;
  // Repeated reports of the same state change nothing. Only an actual change adjusts the state and
  // fires the event.
  if (Pending && it == FCachedUpdatePendingList.end()) {
    FCachedUpdatePendingList.push_back(Dataset);
    changed = true;
  } else if (!Pending && it != FCachedUpdatePendingList.end()) {
    FCachedUpdatePendingList.erase(it);
    changed = true;
  }
  if (!changed) return;
  SysAdjustPendingCount();
  if (FWantCachedUpdatePendingChanged > 0) ProcessEvent(tetOnCachedUpdatePendingChanged);
}

void TIB_Transaction::SysAdjustPendingCount() {
  // Pending work lifts tsNone or tsInactive to tsActivePending, and its end takes tsActivePending
  // back to tsInactive. Other states, tsActive among them, are left.
  const bool pending = FPostPendingCount > 0 || CachedUpdatesPending();
  if (!pending && FTransactionState == tsActivePending) {
    SetTransactionState(tsInactive);
  } else if (pending && (FTransactionState == tsNone || FTransactionState == tsInactive)) {
    SetTransactionState(tsActivePending);
  }
}

// ---- Cached updates ---------------------------------------------------------------------

std::vector<TIB_DatasetPeer*> TIB_Transaction::UpdateDatasets(const std::vector<TIB_DatasetPeer*>& Datasets,
                                                              bool Apply) {
  std::vector<TIB_DatasetPeer*> chosen;
  if (!Datasets.empty()) {
    for (TIB_DatasetPeer* d : Datasets) {
      // An explicit list may hold only datasets reading in this transaction. An empty list takes
      // all buffered datasets.
      if (d->DatasetComponent().IB_Transaction() != this) {
        throw EIB_Error(this, Format(E_CannotUpdateNotOwned, d->DatasetComponent().Name().c_str(), Name().c_str()));
      }
    }
    chosen = Datasets;
  } else {
    for (TIB_DatasetPeer* d : FDatasetList) {
      if (d->IsBuffered()) chosen.push_back(d);
    }
  }
  // A master before its details, in whatever order they were made or
  // listed: a new detail row needs its master row on the server.
  if (Apply) {
    // Datasets are ordered by master depth, and the sort is stable, so datasets of the same depth
    // keep their order. Example: a detail with one master (depth 1) follows its master (depth 0).
    std::stable_sort(chosen.begin(), chosen.end(), [](TIB_DatasetPeer* a, TIB_DatasetPeer* b) {
      return MastersOf(a).size() < MastersOf(b).size();
    });
  }
  return chosen;
}

void TIB_Transaction::ApplyUpdates(const std::vector<TIB_DatasetPeer*>& Datasets) {
  // Uncommitted non-cached work would go into this commit, so the call is refused.
  if (FTransactionState == tsActive || FActivatePendingCount > 0) {
    throw EIB_TransactionError(this, E_TransactionPendingChanges);
  }
  BeginBusy(false);
  TScopeGuard busy{[this] { EndBusy(); }};
  ProcessEvent(tetBeforeApplyUpdates);
  // Throws if an explicit transaction is already open.
  StartTransaction();
  std::vector<TIB_DatasetPeer*> datasets;
  try {
    datasets = UpdateDatasets(Datasets, true);
    // Inserts and edits go masters first, deletes details first; a dataset
    // with no master or detail among them writes its changes in one go.
    std::vector<TIB_DatasetPeer*> linked;
    for (TIB_DatasetPeer* d : datasets) {
      if (LinkedAmong(d, datasets)) {
        linked.push_back(d);
        d->ApplyUpdates(apChanges);
      } else {
        d->ApplyUpdates(apAll);
      }
    }
    // Deletes of linked datasets run in reverse order, details before masters.
    for (auto d = linked.rbegin(); d != linked.rend(); ++d) (*d)->ApplyUpdates(apDeletes);
    Commit();
  } catch (const std::exception&) {
    // Nothing is committed: the cached updates stay for another attempt.
    try {
      Rollback();
    } catch (const std::exception&) {
    }
    throw;
  }
  // The caches are cleared only after the commit succeeded.
  for (TIB_DatasetPeer* d : datasets) d->CommitUpdates();
  ProcessEvent(tetAfterApplyUpdates);
}

void TIB_Transaction::CancelUpdates(const std::vector<TIB_DatasetPeer*>& Datasets) {
  // Cancelling needs no order.
  for (TIB_DatasetPeer* d : UpdateDatasets(Datasets, false)) d->CancelUpdates();
}

// ---- DML cache ------------------------------------------------------------------------------

void TIB_Transaction::AddDMLCacheItem(TIB_Connection* Connection, TIB_DatasetPeer* Dataset,
                                      TIB_DMLCacheItemType ItemType, const TIB_KeyValues& KeyValues,
                                      const std::string& KeyNames, const TIB_KeyValues& NewKeyValues) {
  TIB_DMLCacheItem item;
  // The dataset's connection wins over the given one.
  item.Connection = Dataset && Dataset->DatasetComponent().IB_Connection() ? Dataset->DatasetComponent().IB_Connection() : Connection;
  item.KeyFieldNames = KeyNames;
  item.KeyFieldValues = KeyValues;
  item.ItemType = ItemType;
  // New key values are stored only for an edit that changes the key.
  if (ItemType == ditEdit && NewKeyValues != KeyValues) item.NewKeyFieldValues = NewKeyValues;
  if (Dataset) {
    // A dataset's change waits in the cache until commit and is told at once to this transaction's
    // other active datasets. Without a dataset, the connection hears of it now.
    FDMLCache.Add(item);
    AnnounceToTransaction(item, Dataset);
  } else {
    AnnounceToConnection(item);
  }
}

void TIB_Transaction::AnnounceToTransaction(const TIB_DMLCacheItem& Item, TIB_DatasetPeer* Except) {
  for (TIB_DatasetPeer* d : std::vector<TIB_DatasetPeer*>(FDatasetList)) {
    if (d != Except && d->Active()) AnnounceToDataset(*d, Item);
  }
}

bool TIB_Transaction::HasDMLCacheReceiver(TIB_DMLCacheItemType ItemType, const TIB_DatasetPeer* Except) const {
  for (const TIB_DatasetPeer* d : FDatasetList)
    if (d != Except && d->Active() && ReceivesDMLCacheItems(*d, ItemType)) return true;
  return false;
}

void TIB_Transaction::AnnounceToConnection(const TIB_DMLCacheItem& Item) {
  TIB_Connection* c = Item.Connection;
  if (!c) return;
  c->DoReceiveDMLCache(Item);
  for (int i = 0; i < c->GetDatasetCount(); ++i) {
    TIB_DatasetPeer* d = c->GetDataset(i);
    TIB_Transaction* t = d->DatasetComponent().IB_Transaction();
    // Only the connection's read-committed datasets hear of it at once.
    if (d->Active() && t && t->Isolation() == tiCommitted) AnnounceToDataset(*d, Item);
  }
}

void TIB_Transaction::ProcessDMLCache(bool Announce) {
  // The cache is always emptied; after a rollback its items are dropped unannounced.
  std::vector<TIB_DMLCacheItem> items = FDMLCache.TakeAll();
  if (!Announce) return;
  for (const TIB_DMLCacheItem& item : items) {
    TIB_Connection* c = item.Connection;
    // Items of a connection that is not a member are skipped.
    if (!c || GetConnectionIndex(c) < 0) continue;
    c->DoReceiveDMLCache(item);
    for (int i = 0; i < c->GetDatasetCount(); ++i) {
      TIB_DatasetPeer* d = c->GetDataset(i);
      TIB_Transaction* forUpdates = d->DatasetComponent().IB_TransForUpdates();
      TIB_Transaction* t = forUpdates ? forUpdates : d->DatasetComponent().IB_Transaction();
      // Every isolation hears of it: a read-committed dataset sees the
      // committed row when it reads it again (left untold, it would write
      // the row as it was back over the change), a snapshot re-reads its
      // own.
      if (d->Active() && t && t != this) AnnounceToDataset(*d, item);
    }
  }
}

}  // namespace lumbro
