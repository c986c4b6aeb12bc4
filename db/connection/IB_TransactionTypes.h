// The value types a transaction is described by: its thirteen states, its
// isolation, and the rules that move it between states when it is reset.
// Plain values; the transaction (IB_Transaction.h) applies them.
#pragma once

#include <cstdint>

namespace lumbro {

// Ordinals 0 to 12.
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
  tsRollbackRefreshPending,
};

enum TIB_Isolation { tiConcurrency, tiConsistency, tiCommitted };

// The states in which an end (commit or rollback, hard or retaining) is
// under way. A lose-point is not one of them.
constexpr bool IsPendingTransactionState(TIB_TransactionState s) {
  switch (s) {
    case tsSavePointPending:
    case tsCommitRetainingPending:
    case tsCommitPending:
    case tsCommitRefreshPending:
    case tsRollbackRetainingPending:
    case tsRollbackPending:
    case tsRollbackRefreshPending:
      return true;
    default:
      return false;
  }
}

// A hard commit or rollback is already under way (no second one may begin).
constexpr bool IsEndPendingState(TIB_TransactionState s) {
  return s == tsCommitPending || s == tsCommitRefreshPending || s == tsRollbackPending ||
         s == tsRollbackRefreshPending;
}

// The states in which an idle transaction may be ended by its time-outs.
constexpr bool IsIdleTransactionState(TIB_TransactionState s) {
  return s == tsNone || s == tsInactive || s == tsActivePending;
}

// The state a transaction settles in after an end or a reset:
// - started: the server transaction is still open;
// - anythingPending: rows to post, cached updates, or activations pending;
// - logicalEnd: false when the reset is not the end of the unit of work, so
//   an idle transaction counts as inactive rather than none.
constexpr TIB_TransactionState ResetTransactionStateFrom(TIB_TransactionState s, bool started,
                                                         bool anythingPending, bool logicalEnd) {
  switch (s) {
    case tsSavePointPending:
    case tsLosePointPending:
    case tsCommitRetainingPending:
    case tsRollbackRetainingPending:
      s = started ? tsInactive : tsNone;
      break;
    case tsInactivePending:
    case tsCommitPending:
    case tsCommitRefreshPending:
    case tsRollbackPending:
    case tsRollbackRefreshPending:
      s = tsNone;
      break;
    default:
      break;
  }
  if (anythingPending) {
    if (s == tsNone || s == tsInactive) s = tsActivePending;
  } else if (started && s == tsNone) {
    s = tsInactive;
  }
  if (!logicalEnd && s == tsNone) s = tsInactive;
  return s;
}

// What Activate does from a state.
enum class TIB_ActivateStep {
  SetActiveAndNotify,  // tsNone, tsInactive, tsActivePending
  SetActive,           // tsActive
  Nothing,             // an end is pending
  Invalid,             // anything else: "Invalid transaction state. Cannot activate"
};

constexpr TIB_ActivateStep ActivateStepFrom(TIB_TransactionState s) {
  if (s == tsNone || s == tsInactive || s == tsActivePending) return TIB_ActivateStep::SetActiveAndNotify;
  if (s == tsActive) return TIB_ActivateStep::SetActive;
  if (IsPendingTransactionState(s)) return TIB_ActivateStep::Nothing;
  return TIB_ActivateStep::Invalid;
}

}  // namespace lumbro
