// Pessimistic row locks: a dummy update of the current row behind a savepoint of its own, and the
// bookkeeping that lets releasing the lock undo that update alone.
#include <cstdint>
#include <map>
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

// The row-lock savepoints open in each transaction, oldest first. A rollback
// to a savepoint undoes everything after it, the savepoints and writes of
// other datasets and statements too; so it is done only for the newest
// savepoint, and only when no statement ran in the transaction after the
// lock's own update (any statement may have written).
struct TRowLockMark {
  const TIB_Dataset* Owner;
  std::uint64_t Set;         // the transaction's execution count when the savepoint was set
  std::uint64_t Executions;  // and after the lock's update
};

std::map<const TIB_Transaction*, std::vector<TRowLockMark>>& RowLockMarks() {
  static std::map<const TIB_Transaction*, std::vector<TRowLockMark>> marks;
  return marks;
}

// The lock's own update is done: later statements are what its savepoint
// must not undo.
void SettleRowLockMark(const TIB_Dataset* Owner, const TIB_Transaction* Tran) noexcept {
  const auto it = RowLockMarks().find(Tran);
  if (it == RowLockMarks().end()) return;
  for (auto m = it->second.rbegin(); m != it->second.rend(); ++m)
    if (m->Owner == Owner) {
      m->Executions = Tran->ExecutionCount();
      return;
    }
}

}  // namespace

void TIB_Dataset::ForgetRowLockSavepoint(TIB_Transaction* Tran) {
  auto& all = RowLockMarks();
  const auto it = all.find(Tran);
  if (it == all.end()) return;
  std::erase_if(it->second, [this](const TRowLockMark& m) { return m.Owner == this; });
  if (it->second.empty()) all.erase(it);
}

void TIB_Dataset::EndRowLockSavepoint(TIB_Transaction* Tran, bool Undo) {
  std::uint64_t set = 0;
  if (Undo) {
    const auto it = RowLockMarks().find(Tran);
    Undo = it != RowLockMarks().end() && it->second.back().Owner == this &&
           it->second.back().Executions == Tran->ExecutionCount();
    if (Undo) set = it->second.back().Set;
  }
  ForgetRowLockSavepoint(Tran);
  if (Undo && RowLockSavepoint(Tran, "ROLLBACK TO SAVEPOINT ", false)) {
    // Nothing run since the savepoint was set is left: a lock that was
    // clean up to then is clean again.
    const auto it = RowLockMarks().find(Tran);
    if (it != RowLockMarks().end())
      for (TRowLockMark& m : it->second)
        if (m.Executions == set) m.Executions = Tran->ExecutionCount();
  }
  RowLockSavepoint(Tran, "RELEASE SAVEPOINT ", false);
}

void TIB_Dataset::MoveRowLockSavepoint(TIB_Transaction* Tran) {
  EndRowLockSavepoint(Tran, false);
  if (RowLockSavepoint(Tran, "SAVEPOINT ", false))
    RowLockMarks()[Tran].push_back({this, Tran->ExecutionCount(), Tran->ExecutionCount()});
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
  RowLockMarks()[tr].push_back({this, tr->ExecutionCount(), tr->ExecutionCount()});
  bool locked = false;
  try {
    // Settled also when the lock fails, before its savepoint is ended.
    TScopeGuard settle{[&] { SettleRowLockMark(this, tr); }};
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
