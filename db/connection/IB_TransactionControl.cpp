// TIB_Transaction's settings, states, client calls, time-outs and pause.
#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "platform/plTick.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

// ---- Settings ---------------------------------------------------------------

bool TIB_Transaction::IsAutoCommitStored() const { return GetAutoCommit() && !FServerAutoCommit; }

// Re-applying the current state runs the auto-commit step at once. Turning auto-commit on while a
// change is active outside an explicit transaction therefore commits it now, saves a point or
// holds it. The call also throws while the transaction is paused.
void TIB_Transaction::SetAutoCommit(bool v) {
  FAutoCommit = v;
  SetTransactionState(FTransactionState);
}

// Switching server auto-commit on first commits a started transaction. In both directions the
// client transaction is then closed, so the next start builds its parameter block with the new
// setting.
void TIB_Transaction::SetServerAutoCommit(bool v) {
  if (v == FServerAutoCommit) return;
  if (Started() && v) Commit();
  Close();
  FServerAutoCommit = v;
}

// Only Started is checked here. The idle commit of CheckOAT is not tried first, unlike the setters
// below.
void TIB_Transaction::SetNoAutoUndo(bool v) {
  if (Started()) throw EIB_TransactionError(this, E_TransactionAlreadyStarted);
  FNoAutoUndo = v;
}

void TIB_Transaction::SetReadOnly(bool v) {
  if (v == FReadOnly) return;
  // CheckOAT may end an idle read-committed transaction by committing it, which lets the change
  // through. A transaction that stays started keeps the parameters it began with, so the change is
  // refused.
  CheckOAT();
  if (Started()) throw EIB_TransactionError(this, E_CannotChangeReadOnly);
  FReadOnly = v;
}

void TIB_Transaction::SetIsolation(TIB_Isolation v) {
  if (v == FIsolation) return;
  CheckOAT();
  if (Started()) throw EIB_TransactionError(this, E_CannotChangeIsolation);
  FIsolation = v;
}

void TIB_Transaction::SetRecVersion(bool v) {
  if (v == FRecVersion) return;
  CheckOAT();
  if (Started()) throw EIB_TransactionError(this, E_CannotChangeRecVersion);
  FRecVersion = v;
}

void TIB_Transaction::SetLockWait(bool v) {
  if (v == FLockWait) return;
  CheckOAT();
  if (Started()) throw EIB_TransactionError(this, E_CannotChangeLockWait);
  FLockWait = v;
  // Lock wait and time-out are kept consistent. Turning waiting off clears the time-out, and a
  // positive time-out turns waiting on. Example: SetLockTimeout(5) leaves FLockWait true, and a
  // later SetLockWait(false) leaves FLockTimeout at 0.
  if (!v) FLockTimeout = 0;
}

void TIB_Transaction::SetLockTimeout(int32_t v) {
  if (v == FLockTimeout) return;
  CheckOAT();
  if (Started()) throw EIB_TransactionError(this, E_CannotChangeLockWait);
  FLockTimeout = v;
  // A zero or negative time-out leaves FLockWait as it was.
  if (v > 0) FLockWait = true;
}

// A copy of the settings that shape the parameter block. BuildStartBlocks may still raise ReadOnly
// when a member database is read-only.
TIB_TPBSettings TIB_Transaction::TPBSettings() const {
  TIB_TPBSettings s;
  s.ReadOnly = FReadOnly;
  s.Isolation = FIsolation;
  s.RecVersion = FRecVersion;
  s.ServerAutoCommit = FServerAutoCommit;
  s.NoAutoUndo = FNoAutoUndo;
  s.LockWait = FLockWait;
  s.LockTimeout = FLockTimeout;
  return s;
}

// Passing false goes through Close, which under auto-commit commits rather than rolls back.
void TIB_Transaction::SetStarted(bool v) {
  if (v)
    SysStart();
  else
    Close();
}

// ---- States -------------------------------------------------------------------

void TIB_Transaction::SetTransactionState(TIB_TransactionState S) {
  // No state may change while an ended transaction waits for Resume.
  if (GetIsPaused()) throw EIB_TransactionError(this, E_TransactionIsPaused);
  if (GetAutoCommit() && S == tsActive && !FInTransaction) {
    // Outside an explicit transaction each change is committed at once; the
    // state itself is not stored.
    if (!Started() || FServerAutoCommit) return;
    // While auto-commit is held, the commit is only noted. ReleaseAutoCommit runs it when the last
    // hold goes.
    if (FAutoCommitHolds > 0) {
      FAutoCommitHeld = true;
      return;
    }
    // With FAutoCommitRetains the change is committed by a save point, which keeps the client
    // transaction. Otherwise a full commit runs that posts no other dataset (PostAll false). It
    // goes from SysCommitBegin straight to SysCommitEnd, so it is never paused.
    if (FAutoCommitRetains) {
      SavePoint();
    } else if (SysCommitBegin(false, false)) {
      SysCommitEnd(false);
    }
    return;
  }
  if (S == FTransactionState) return;
  // Leaving tsNone opens a new logical transaction. The activate count restarts from the lowest
  // int64 value, and the start time used by GetTimeActive is taken.
  if (FTransactionState == tsNone) {
    FActivateCount = std::numeric_limits<int64_t>::min();
    FStartedDateTime = CurrentTime();
  }
  FTransactionState = S;
  UpdateStatus();
}

// Holds nest: only the release that brings the count to zero looks at the held flag. It clears
// that flag whether or not Commit is set, so releasing with Commit false drops the held commit.
// Example: with two holds and a noted change, the first release leaves one hold and returns; the
// second clears the flag and commits.
void TIB_Transaction::ReleaseAutoCommit(bool Commit) {
  if (FAutoCommitHolds > 0) --FAutoCommitHolds;
  if (FAutoCommitHolds > 0 || !std::exchange(FAutoCommitHeld, false) || !Commit) return;
  SetTransactionState(tsActive);
}

// The pending work (unposted edits, cached updates, pending activations) decides the next state.
// ResetTransactionStateFrom combines it with the current state and with whether the client
// transaction is started.
void TIB_Transaction::ResetTransactionState(bool LogicalEnd) {
  const bool pending = FPostPendingCount > 0 || CachedUpdatesPending() || ActivatePending();
  SetTransactionState(ResetTransactionStateFrom(FTransactionState, Started(), pending, LogicalEnd));
}

// The transaction counts as active while any edit or cached update is pending or an activation is
// pending. It also counts as active when the state is active, active-pending, or any state that
// IsPendingTransactionState accepts.
bool TIB_Transaction::GetTransactionIsActive() const {
  return FPostPendingCount > 0 || CachedUpdatesPending() || ActivatePending() ||
         FTransactionState == tsActivePending || FTransactionState == tsActive ||
         IsPendingTransactionState(FTransactionState);
}

void TIB_Transaction::Activate() {
  // Activate must not run inside itself. The guard clears the flag also when a step throws.
  if (FActivateIsHappening) throw EIB_Error(this, E_ActivateAlreadyCalled);
  FActivateIsHappening = true;
  TScopeGuard guard{[this] { FActivateIsHappening = false; }};
  switch (ActivateStepFrom(FTransactionState)) {
    case TIB_ActivateStep::SetActiveAndNotify:
      SetTransactionState(tsActive);
      // SetTransactionState can return without calling UpdateStatus (same state, or the
      // auto-commit step), so this step notifies explicitly.
      UpdateStatus();
      break;
    case TIB_ActivateStep::SetActive:
      SetTransactionState(tsActive);
      break;
    case TIB_ActivateStep::Nothing:
      break;
    case TIB_ActivateStep::Invalid:
      throw EIB_TransactionError(this, E_InvalidTransactionState);
  }
  // The count stops at the int64 maximum, while the sequence wraps from the maximum to the
  // minimum. Consecutive activations therefore always get different sequence numbers.
  if (FActivateCount != std::numeric_limits<int64_t>::max()) ++FActivateCount;
  FActivateSequence = FActivateSequence == std::numeric_limits<int64_t>::max()
                          ? std::numeric_limits<int64_t>::min()
                          : FActivateSequence + 1;
  // A new activation lets CheckOAT run again after a failed commit had stopped it, and clears the
  // pending activations.
  FTimeoutProps.SetDisableCheckOATFromError(false);
  FActivatePendingCount = 0;
}

// Zero for a transaction that is not started. Otherwise it is the TDateTime difference since the
// logical start taken when the state left tsNone.
double TIB_Transaction::GetTimeActive() const { return Started() ? CurrentTime() - FStartedDateTime : 0.0; }

TDateTime TIB_Transaction::CurrentTime() const { return Now(); }

// ---- Client calls -------------------------------------------------------------

void TIB_Transaction::DoCustomizeTPB(TIB_Connection* Connection, ISC_LONG& Length, char* Buffer) {
  if (OnCustomizeTPB) OnCustomizeTPB(*this, Connection, Length, Buffer);
}

void TIB_Transaction::BuildStartBlocks(const std::vector<TIB_TPBMember>& Members, TIB_TransactionTEB& TEB) {
  TIB_TPBSettings settings = TPBSettings();
  // One read-only member database makes the whole transaction read-only.
  for (const TIB_TPBMember& m : Members) settings.ReadOnly = settings.ReadOnly || m.ReadOnlyDatabase;
  std::string common = CommonTPB(settings);
  // With several members, the handler first edits the common block once, with no connection. The
  // length is checked before, since the block must fit the area of FTPBLength bytes, and again
  // after the handler.
  if (Members.size() > 1 && OnCustomizeTPB) {
    CheckTPBLength(this, static_cast<int64_t>(common.size()), FTPBLength);
    std::vector<char> area(static_cast<size_t>(FTPBLength));
    std::copy(common.begin(), common.end(), area.begin());
    ISC_LONG length = static_cast<ISC_LONG>(common.size());
    DoCustomizeTPB(nullptr, length, area.data());
    CheckTPBLength(this, length, FTPBLength);
    common.assign(area.data(), static_cast<size_t>(length));
  }
  // Each member gets the common block adapted by MemberTPB. The handler may then edit it for that
  // member's connection, and CheckMember checks the result. Members.at throws if the TEB counts
  // more members than were given.
  for (int i = 0; i < TEB.Count(); ++i) {
    const TIB_TPBMember& m = Members.at(static_cast<size_t>(i));
    TEB.SetMember(this, i, m.Handle, MemberTPB(common, settings, m.FirebirdVersion));
    if (OnCustomizeTPB) {
      DoCustomizeTPB(m.Connection, TEB.Length(i), TEB.Area(i));
      TEB.CheckMember(this, i);
    }
  }
}

void TIB_Transaction::API_Start() {
  CheckSession(true);
  TIB_Session* session = IB_Session();
  // Without members, the session's default connection (when allowed) or else its only connection
  // becomes the member.
  if (GetConnectionCount() == 0) {
    if (session->AllowDefaultConnection() && session->DefaultConnection()) {
      SysAddConnection(session->DefaultConnection());
    } else if (session->Session_Connections.size() == 1) {
      SysAddConnection(static_cast<TIB_Connection*>(session->Session_Connections.front()));
    }
  }
  if (GetConnectionCount() == 0) throw EIB_TransactionError(this, E_TransactionHasNoConnections);

  std::vector<TIB_TPBMember> members;
  for (int i = 0; i < GetConnectionCount(); ++i) {
    TIB_Connection* c = GetConnection(i);
    // A member that does not connect ends the start quietly, with no client transaction.
    if (!c->Connected()) c->SetConnected(true);
    if (!c->Connected()) return;
    TIB_ConnectCharacteristics ch;
    c->GetCharacteristics(ch);
    // The fourth value is whether the connection characteristics report a Firebird version string.
    members.push_back({c, c->GetPdbHandle(), ch.dbReadOnly, !ch.dbFBVersion.empty()});
  }
  // Connecting runs other code. A transaction started by then is not started a second time.
  if (Started()) return;
  IsPausedError();
  TIB_TransactionTEB teb(static_cast<int>(members.size()), FTPBLength);
  BuildStartBlocks(members, teb);

  ISC_STATUS_ARRAY status = {};
  FtrHandle = TIB_TransactionHandle(session);
  const ISC_STATUS rc =
      session->isc_start_multiple(status, FtrHandle.Address(), static_cast<short>(teb.Count()), teb.Blocks());
  // status[1] holds the primary error code of the status vector. It marks a lost connection before
  // the error is handled.
  if (rc != 0) {
    CheckLostConnection(status[1]);
    session->HandleException(this, rc, status, true);
  }
  // Start sequences come from one counter for the whole process, so no two starts share one; the
  // first is 1. Each member's started-transaction count rises here and falls again in API_Commit
  // or API_Rollback.
  if (Started()) {
    static std::atomic<uint64_t> starts{0};
    FStartSequence = ++starts;
    FTimeoutProps.ResetForStart();
    FLastStarted = CurrentTime();
    FServerConnectionWasLost = false;
    MembersStartedChanged(+1);
    session->ResetPassiveMaintenance(this);
  }
}

void TIB_Transaction::API_Commit() {
  if (!Started()) return;
  TIB_Session* session = IB_Session();
  // A commit that cannot reach the client is no commit.
  if (!session) throw EIB_Error(this, E_SessionUndefined);
  Trace(".API_Commit()\r\n" + Name() + ".OpenCursors = " + std::to_string(FOpenCursors));
  ISC_STATUS_ARRAY status = {};
  ISC_STATUS rc = session->isc_commit_transaction(status, FtrHandle.Address());
  // A lost connection is not retried. The retry runs only while the handle still stands.
  if (rc != 0 && !IsConnectionLostError(static_cast<int32_t>(status[1]))) {
    // Stale metadata can make a commit fail; flush and try once more.
    FlushMemberSchemaCaches();
    if (Started()) {
      std::fill(std::begin(status), std::end(status), 0);
      rc = session->isc_commit_transaction(status, FtrHandle.Address());
    }
  }
  if (rc != 0) {
    // A failed commit stops idle commits by CheckOAT until the next Activate.
    FTimeoutProps.SetDisableCheckOATFromError(true);
    session->HandleException(this, rc, status, true);
  }
  // Only when the handle is gone do the members count one started transaction less.
  if (!Started()) {
    FLastStopped = CurrentTime();
    MembersStartedChanged(-1);
    session->ResetPassiveMaintenance(this);
  }
}

void TIB_Transaction::API_CommitRetaining() {
  // This assumes a started transaction and a session. The handle stays open after success, so
  // member counts are not changed.
  TIB_Session* session = IB_Session();
  Trace(".API_CommitRetaining()");
  ISC_STATUS_ARRAY status = {};
  ISC_STATUS rc = session->isc_commit_retaining(status, FtrHandle.Address());
  if (rc != 0 && !IsConnectionLostError(static_cast<int32_t>(status[1]))) {
    FlushMemberSchemaCaches();
    std::fill(std::begin(status), std::end(status), 0);
    rc = session->isc_commit_retaining(status, FtrHandle.Address());
  }
  if (rc != 0) session->HandleException(this, rc, status, true);
}

void TIB_Transaction::API_Rollback() {
  if (!Started()) return;
  TIB_Session* session = IB_Session();
  // Without its session (the session is being freed) the client cannot be
  // reached: the handle is dropped, and the attachment's end rolls back.
  if (session && !FServerConnectionWasLost) {
    Trace(".API_Rollback()\r\n" + Name() + ".OpenCursors = " + std::to_string(FOpenCursors));
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = session->isc_rollback_transaction(status, FtrHandle.Address());
    // When CheckLostConnection finds a lost connection, the error is handled with false as its
    // last argument. The handle is then still released below.
    if (rc != 0) {
      CheckLostConnection(status[1]);
      if (!FServerConnectionWasLost) {
        // The server transaction is still there with its locks: keep the
        // handle so that it can be ended later, and report the failure.
        session->HandleException(this, rc, status, true);
        return;
      }
      session->HandleException(this, rc, status, false);
    }
  } else {
    Trace(".API_Rollback( NIL )\r\n" + Name() + ".OpenCursors = " + std::to_string(FOpenCursors));
  }
  // Ended, or gone with the server connection: nothing is left to free.
  FtrHandle.Release();
  FLastStopped = CurrentTime();
  MembersStartedChanged(-1);
  if (session) session->ResetPassiveMaintenance(this);
}

void TIB_Transaction::API_RollbackRetaining() {
  TIB_Session* session = IB_Session();
  session->CheckClientLib(true);
  // A client library without the rollback-retaining entry gets it emulated. A full rollback and a
  // new start make a new client transaction.
  const bool hard = session->IB_ClientLib()->Fdll_rollback_retaining == nullptr;
  if (!hard) {
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = session->isc_rollback_retaining(status, FtrHandle.Address());
    if (rc != 0) {
      CheckLostConnection(status[1]);
      session->HandleException(this, rc, status, true);
    }
  } else {
    Trace(".API_RollbackRetaining( HARD )");
    API_Rollback();
    API_Start();
  }
  // The applied cached changes are pending again before any refresh reads
  // the rows, so that they keep the user's values.
  for (int i = 0; i < GetDatasetCount(); ++i) GetDataset(i)->RollbackAppliedUpdates(*this);
  // In the hard case, unidirectional datasets are closed. Writable datasets not refreshed by
  // reopening are refreshed when their buffer is active and holds no unposted edit, and then lose
  // their end-of-transaction flags. In the soft case, datasets with no flags are skipped.
  for (int i = 0; i < GetDatasetCount(); ++i) {
    TIB_DatasetPeer* d = GetDataset(i);
    if (hard && d->Unidirectional()) {
      d->Close();
    } else if (!d->ReadOnly() && d->RefreshAction() != raOpen) {
      if (!hard && d->DatasetFlags() == 0) continue;
      if (d->BufferActive() && !d->NeedToPost()) d->Refresh();
      d->ClearDatasetFlags(dsfEndOfTransactionFlags);
    }
  }
  session->ResetPassiveMaintenance(this);
}

void TIB_Transaction::CheckLostConnection(ISC_STATUS ErrCode) {
  // Only connection-lost codes count. The flag makes API_Rollback skip the client and Close skip
  // its commit.
  if (!IsConnectionLostError(static_cast<int32_t>(ErrCode))) return;
  FServerConnectionWasLost = true;
  MarkMembersLost();
}

void TIB_Transaction::FlushMemberSchemaCaches() {
  for (int i = 0; i < GetConnectionCount(); ++i) GetConnection(i)->FlushSchemaCache();
}

void TIB_Transaction::MarkMembersLost() {
  if (GetConnectionCount() == 1) {
    GetConnection(0)->SetLostConnection();
  } else {
    // Only the members that no longer answer are lost.
    for (int i = 0; i < GetConnectionCount(); ++i) GetConnection(i)->VerifyConnection();
  }
}

bool TIB_Transaction::MemberClosing(TIB_Connection* C) { return C->FConnectionClosing; }

// Delta is +1 after a start and -1 after an end, applied to every member connection.
void TIB_Transaction::MembersStartedChanged(int Delta) {
  for (int i = 0; i < GetConnectionCount(); ++i) GetConnection(i)->FStartedTransactionCount += Delta;
}

void TIB_Transaction::Trace(const std::string& text) const {
  TIB_Session* session = IB_Session();
  // Text goes to the monitor only when its hooks are in, prefixed with the transaction's name.
  if (session && session->ClientMonitorHooksIn()) session->OutputToMonitor(Name() + text);
}

// ---- Time-outs ------------------------------------------------------------------

void TIB_Transaction::CheckOAT() {
  try {
    // The idle commit runs only when all of these hold: the transaction is started and
    // read-committed, with no open cursors and no pessimistic locks; its state is idle and no
    // activation is pending; its time-out has passed; and no commit has failed since the last
    // Activate.
    if (Started() && FIsolation == tiCommitted && FOpenCursors == 0 && FPessimisticLockCount == 0 &&
        IsIdleTransactionState(FTransactionState) && FActivatePendingCount == 0 &&
        TimeoutPassed(GetTimeActive(), FTimeoutProps.AllowCheckOAT()) &&
        !FTimeoutProps.DisableCheckOATFromError()) {
      // The client is called directly, so no before-end events fire and no dataset is posted. Only
      // the after-end events follow.
      API_Commit();
      SettleAppliedUpdates();
      ResetTransactionState(false);
      SysAfterEnd(true);
      UpdateStatus();
    }
  } catch (const std::exception&) {
    // The idle commit is housekeeping; a failure shows at the next real use.
  }
}

// A started transaction keeps asking for passive rounds, so its time-outs keep being checked.
bool TIB_Transaction::NeedPassiveMaintenance() { return Started() || TIB_Component::NeedPassiveMaintenance(); }

void TIB_Transaction::ProcessPassiveTasks(bool& IsDone, bool& IsWaiting, bool& IsAborted) {
  TIB_Component::ProcessPassiveTasks(IsDone, IsWaiting, IsAborted);
  TIB_Session* session = IB_Session();
  // The session counts a passive round as busy; only a busy bracket of the
  // program holds the time-outs back.
  const bool sessionBusy = session && session->BusyLevel() > 0;
  // The time-out steps run in order: idle commit, attempt, prompt, forced close. Each checks
  // Started again, since the step before may have ended the transaction.
  if (Started() && TimeoutPassed(GetTimeActive(), FTimeoutProps.AllowCheckOAT()) && !sessionBusy) {
    bool done = true;
    CheckOAT();
    // The next attempt time moves on before the attempt runs, so an attempt that throws is not
    // repeated in the next round.
    if (Started() && FTimeoutProps.Attempt() > 0 && TimeoutPassed(GetTimeActive(), FTimeoutProps.NextAttempt())) {
      FTimeoutProps.AdvanceNextAttempt();
      SysTimeOutAttempt(done);
      CheckOAT();
    }
    if (Started() && FTimeoutProps.PromptUser() != 0 &&
        TimeoutPassed(GetTimeActive(), FTimeoutProps.NextPromptUser())) {
      FTimeoutProps.AdvanceNextPromptUser();
      SysTimeOutPromptUser();
      CheckOAT();
    }
    if (Started() && FTimeoutProps.ForceClosed() != 0 &&
        TimeoutPassed(GetTimeActive(), FTimeoutProps.ForceClosed())) {
      // At ForceClosed the transaction is closed whatever its state. Under auto-commit, Close
      // commits.
      Close();
    }
    // IsDone can only be lowered here, when an attempt left a cursor open.
    if (IsDone) IsDone = done;
  }
  // A started transaction reports waiting so that passive rounds go on.
  if (Started()) IsWaiting = true;
}

void TIB_Transaction::SysTimeOutAttempt(bool& Done) {
  // This runs only where CheckOAT declines: the same conditions, but with cursors open.
  if (!(Started() && FIsolation == tiCommitted && FOpenCursors > 0 && FPessimisticLockCount == 0 &&
        IsIdleTransactionState(FTransactionState))) {
    return;
  }
  bool allowCommit = true;
  // 1. Let the open cursors fetch within the row and time budget.
  for (int i = 0; i < GetDatasetCount() && allowCommit; ++i) {
    TIB_DatasetPeer* d = GetDataset(i);
    // Binding, internal and closed cursors do not count.
    if (d->IsBindingCursor() || d->IsInternalCursor() || !d->CursorIsOpen()) continue;
    // A pending edit, a unidirectional dataset or one still fetching stops the commit.
    if (d->NeedToPost() || d->Unidirectional() || d->IsFetching()) {
      allowCommit = false;
      break;
    }
    // SysFetchAll gets the attempt's tick and row budgets. Rows fetched mean the cursor was not
    // yet at its end, so the commit waits; Done stays true only if the fetch closed the cursor.
    const int fetched = d->SysFetchAll(FTimeoutProps.AttemptTicks(), FTimeoutProps.AttemptMaxRows());
    CheckOAT();
    if (fetched > 0) {
      allowCommit = false;
      if (Done) Done = !d->CursorIsOpen();
      break;
    }
    // An ordered dataset gives up its cursor. One refreshed by reopening and without key links
    // stops the commit.
    if (d->CursorIsOpen() && d->HasOrderingColumn()) d->KillCursor();
    if (d->RefreshAction() == raOpen && d->CursorIsOpen() && !d->HasKeyLinks()) allowCommit = false;
  }
  // 2. Give the cursors that survive a commit a little more time.
  if (Started() && allowCommit) {
    // Example: 2 datasets give 4 and 3 give 6, or 4 if the transaction is active; 10 give 6, or 4
    // if active. The budget is AttemptTicks times that.
    int multiplier = 2 * GetDatasetCount();
    if (GetTransactionIsActive() && multiplier >= 5) multiplier = 4;
    multiplier = std::min(multiplier, 6);
    const uint32_t budget = static_cast<uint32_t>(FTimeoutProps.AttemptTicks()) * static_cast<uint32_t>(multiplier);
    const uint32_t begin = GetTickCount();
    // Unsigned subtraction keeps the elapsed ticks right across a wrap of GetTickCount.
    for (int i = 0; i < GetDatasetCount() && GetTickCount() - begin < budget; ++i) {
      TIB_DatasetPeer* d = GetDataset(i);
      // Close and fetch-all datasets are left to their commit action. Others below the row limit
      // fetch with three times the attempt's tick budget.
      if (d->CursorIsOpen() && d->CommitAction() != caClose && d->CommitAction() != caFetchAll &&
          d->BufferRowCount() < FTimeoutProps.AttemptMaxRows()) {
        d->SysFetchAll(3 * FTimeoutProps.AttemptTicks(), FTimeoutProps.AttemptMaxRows());
      }
    }
  }
  // 3. Commit.
  CheckOAT();
  if (allowCommit && Started() && IsIdleTransactionState(FTransactionState)) {
    const bool wasExplicit = FInTransaction;
    // FOATPending marks a time-out commit: SysCommitBegin skips events and posting, and ordered
    // datasets only lose their cursors. The flag is cleared also when Commit throws.
    FOATPending = true;
    try {
      Commit();
    } catch (...) {
      FOATPending = false;
      throw;
    }
    FOATPending = false;
    // An explicit transaction that the commit ended is begun again, so the program keeps its open
    // transaction.
    if (wasExplicit && !FInTransaction) StartTransaction();
  }
}

void TIB_Transaction::SysTimeOutPromptUser() {
  // A handler replaces the default prompt. By default, EndWithConfirm asks only when the session
  // is not busy and work is active.
  if (OnTimeoutPromptUser) {
    OnTimeoutPromptUser(*this);
    return;
  }
  TIB_Session* session = IB_Session();
  if (session && !session->GetIsBusy() && GetTransactionIsActive()) EndWithConfirm(true);
}

// ---- Pause -----------------------------------------------------------------------

void TIB_Transaction::IsPausedError() {
  if (GetIsPaused()) throw EIB_TransactionError(this, E_TransactionIsPaused);
}

void TIB_Transaction::DoPauseChanged() {
  if (OnPauseChanged) OnPauseChanged(*this);
}

bool TIB_Transaction::SysPauseEnd(bool FromCommit, bool Refresh) {
  // Pausing needs FPauseDisabled at zero and a handler that answers yes. FResumeFromCommit and
  // FResumeRefresh tell Resume how to finish, and true tells the caller to skip the end.
  if (FPauseDisabled > 0 || !OnGetCanPause) return false;
  bool canPause = false;
  OnGetCanPause(*this, canPause);
  if (!canPause) return false;
  ++FPaused;
  FResumeFromCommit = FromCommit;
  FResumeRefresh = Refresh;
  DoPauseChanged();
  return true;
}

bool TIB_Transaction::Resume() {
  // Pauses nest; only the resume that reaches zero finishes the stored commit or rollback, inside
  // a busy bracket. The result is true when no pause is left, also when there was none.
  if (FPaused > 0 && --FPaused == 0) {
    BeginBusy(false);
    TScopeGuard busy{[this] { EndBusy(); }};
    if (FResumeFromCommit)
      SysCommitEnd(FResumeRefresh);
    else
      SysRollbackEnd(FResumeRefresh);
    DoPauseChanged();
  }
  return !GetIsPaused();
}

}  // namespace lumbro
