// Types the datasets, cursors and buffered datasets share: the dataset
// states, the update kinds and modes, the callback status and the row
// number that stands for "no row".
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

namespace lumbro {

class TIB_Dataset;

enum TIB_DatasetState : uint8_t {
  dssInactive = 0,
  dssPrepared = 1,
  dssSearch = 2,
  dssBrowse = 3,
  dssEdit = 4,
  dssInsert = 5,
  dssDelete = 6
};

// A dataset in these states holds changes that are not posted yet; each
// entry into and exit from them moves its transaction's post-pending count.
constexpr bool NeedToPostState(TIB_DatasetState State) {
  return State == dssEdit || State == dssInsert || State == dssDelete;
}

enum TIB_UpdateKind { ukiModify, ukiInsert, ukiDelete, ukiLock, ukiSelectRow };

enum TIB_UpdateMode {
  umAllWhereKey,
  umModWhereKey,
  umModWhereMod,
  umAllWhereAll,
  umModWhereAll,
  umAllCursorPos,
  umModCursorPos
};

enum TIB_CallbackStatus { csInit, csRefresh, csFinal };

// OnCallback(IB_Dataset, Status, CursorRowNum, Abort).
using TIB_CallbackEvent = std::function<void(TIB_Dataset& IB_Dataset, TIB_CallbackStatus Status,
                                             int32_t CursorRowNum, bool& Abort)>;

// Where a fetch loop calls back from.
enum TIB_CallbackSource {
  cbsRowDelivered = 1,
  cbsRowRejected = 2,
  cbsAborted = 3,
  cbsEnd = 4,
  cbsDeadlock = 5,
  cbsForceCheck = 9
};

// The row number that requests no row position.
inline constexpr int32_t IB_NoRowNum = std::numeric_limits<int32_t>::min();

}  // namespace lumbro
