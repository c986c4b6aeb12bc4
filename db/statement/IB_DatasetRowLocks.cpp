// Pessimistic row locks: a dummy update of the current row behind a savepoint of its own, and the
// bookkeeping that lets releasing the lock undo that update alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_ISCError.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Dataset.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

// The row-lock savepoints open in a transaction are kept in it, oldest first
// (TIB_RowLockMark). A rollback to a savepoint undoes everything after it,
// the savepoints and writes of other datasets and statements too; so it is
// done only for the newest savepoint, and only when no statement ran in the
// transaction after the lock's own update (any statement may have written).

// The lock's own update is done: later statements are what its savepoint
// must not undo.
void SettleRowLockMark(std::vector<TIB_RowLockMark>& marks, const TIB_DatasetPeer* Owner,
                       const TIB_Transaction* Tran) noexcept {
  for (auto m = marks.rbegin(); m != marks.rend(); ++m)
    if (m->Owner == Owner) {
      m->Executions = Tran->ExecutionCount();
      return;
    }
}

}  // namespace

std::vector<TIB_RowLockMark>& TIB_Dataset::RowLockMarks(TIB_Transaction* Tran) {
  return Tran->SysRowLockMarks(TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::ForgetRowLockSavepoint(TIB_Transaction* Tran) {
  std::erase_if(RowLockMarks(Tran), [this](const TIB_RowLockMark& m) { return m.Owner == this; });
}

void TIB_Dataset::EndRowLockSavepoint(TIB_Transaction* Tran, bool Undo) {
  std::uint64_t set = 0;
  std::vector<TIB_RowLockMark>& marks = RowLockMarks(Tran);
  if (Undo) {
    Undo = !marks.empty() && marks.back().Owner == this && marks.back().Executions == Tran->ExecutionCount();
    if (Undo) set = marks.back().Set;
  }
  ForgetRowLockSavepoint(Tran);
  if (Undo && RowLockSavepoint(Tran, "ROLLBACK TO SAVEPOINT ", false)) {
    // Nothing run since the savepoint was set is left: a lock that was
    // clean up to then is clean again.
    for (TIB_RowLockMark& m : marks)
      if (m.Executions == set) m.Executions = Tran->ExecutionCount();
  }
  RowLockSavepoint(Tran, "RELEASE SAVEPOINT ", false);
}

void TIB_Dataset::MoveRowLockSavepoint(TIB_Transaction* Tran) {
  EndRowLockSavepoint(Tran, false);
  if (RowLockSavepoint(Tran, "SAVEPOINT ", false))
    RowLockMarks(Tran).push_back({this, Tran->ExecutionCount(), Tran->ExecutionCount()});
}

void TIB_Dataset::SysLockRow() {
  if (!FPessimisticLocking || CachedUpdates() || FIsRowLocked) return;
  TIB_Transaction* tr = CheckTransaction(false, tmWriteDML, true);
  if (tr->LockWait() || tr->ServerAutoCommit())
    throw EIB_DatasetError(this, "Cannot use pessimistic locking with LockWait");
  SysUpdateKeyData(nullptr);
  // The lock is a dummy update behind a savepoint of its own, so that
  // releasing it undoes that update alone, not the transaction's other work.
  tr = CheckTransaction(true, tmWriteDML, true);
  RowLockSavepoint(tr, "SAVEPOINT ", true);
  RowLockMarks(tr).push_back({this, tr->ExecutionCount(), tr->ExecutionCount()});
  bool locked = false;
  try {
    // Settled also when the lock fails, before its savepoint is ended.
    TScopeGuard settle{[&] { SettleRowLockMark(RowLockMarks(tr), this, tr); }};
    locked = SysLockCursorRow();
  } catch (const EIB_ISCError& e) {
    EndRowLockSavepoint(tr, true);
    if (!IsLockConflictError(e.ErrCode()) && !IsDeadlockError(e.ErrCode())) throw;
    locked = false;
  } catch (...) {
    EndRowLockSavepoint(tr, true);
    throw;
  }
  if (!locked) {
    EndRowLockSavepoint(tr, true);
    throw EIB_DatasetError(this, "[" + Name() + "] " + "Record is locked by another user");
  }
  FIsRowLocked = tr;
  tr->SysAdjustPessimisticLockCount(1, TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::SysClearLock() {
  if (!FIsRowLocked) return;
  TIB_Transaction* tr = FIsRowLocked;
  FIsRowLocked = nullptr;
  tr->SysAdjustPessimisticLockCount(-1, TIB_DatasetPeer::PeerKey());
  if (!tr->TransactionIsActive()) {
    ForgetRowLockSavepoint(tr);
    return;
  }
  // A posted row keeps what it wrote (its new version holds the row until
  // the transaction ends); otherwise only the lock's update is undone.
  const bool posted = FIsPostingLevel > 0 && !FIsCancelling;
  EndRowLockSavepoint(tr, !posted);
}

bool TIB_Dataset::RowLockSavepoint(TIB_Transaction* Tran, const char* Verb, bool RaiseError) {
  return RunSavepointVerb(Tran, Verb,
                          "LUMBRO_ROW_LOCK_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu),
                          RaiseError);
}

bool TIB_Dataset::RunSavepointVerb(TIB_Transaction* Tran, const char* Verb, const std::string& Name,
                                   bool RaiseError) {
  TIB_Connection* c = GetConnection();
  if (!Tran || !c || !c->Connected() || !Tran->Started()) return false;
  std::string sql = Verb + Name;
  if (std::string_view(Verb).starts_with("RELEASE")) sql += " ONLY";
  TIB_StatusVector status{};
  const ISC_STATUS rc = Session().isc_dsql_execute_immediate(status.data(), c->GetPdbHandle(), Tran->GetPtrHandle(), 0,
                                                            sql.c_str(), static_cast<unsigned short>(SQLDialect()),
                                                            nullptr);
  // A savepoint that an earlier one's rollback took along is gone already.
  if (rc != 0 && RaiseError) Session().HandleException(this, rc, status.data(), true);
  return rc == 0;
}

bool TIB_Dataset::SysLockCursorRow() {
  CheckDBKeyScope(CheckTransaction(false, tmWriteDML, true));
  if (OnCustomLockRow) {
    OnCustomLockRow(*this, ukiLock);
    return true;
  }
  return SQL_LockRow();
}

}  // namespace lumbro
