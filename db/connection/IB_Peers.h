// What a transaction asks of the datasets that use it. Datasets live in
// db/statement and db/buffered, above this folder; a dataset implements
// TIB_DatasetPeer and registers itself with its transaction, which then
// posts, cancels, closes, refreshes and fetches it through these calls when
// it ends, and tells it about rows other datasets changed (the DML cache).
// A peer leaves its transaction before it goes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lumbro {

class TIB_Connection;
class TIB_Transaction;
class TIB_StatementPeer;

// What a dataset does with its cursor and rows when its transaction ends.
enum TIB_CommitAction { caClose, caInvalidateCursor, caFetchAll, caRefreshKeys, caRefresh };
// How a dataset comes back after a refresh.
enum TIB_RefreshAction { raOpen, raKeepRowNum, raKeepDataPos, raKeepDataPosOrRowNum };

// Dataset flags (bit masks) that a transaction's end clears.
enum TIB_DatasetFlag : unsigned {
  dsfInsertWasPosted = 1u << 0,
  dsfDeleteWasPosted = 1u << 1,
  dsfEditWasPosted = 1u << 2,
  dsfWasInvalidated = 1u << 3,
  dsfWasRefreshed = 1u << 4,
};
inline constexpr unsigned dsfEndOfTransactionFlags =
    dsfInsertWasPosted | dsfDeleteWasPosted | dsfEditWasPosted | dsfWasInvalidated | dsfWasRefreshed;

// What a dataset announces to and receives from the DML cache (bit masks).
enum TIB_DMLCacheFlag : unsigned {
  dcfAnnounceEdit = 1u << 0,
  dcfAnnounceInsert = 1u << 1,
  dcfAnnounceDelete = 1u << 2,
  dcfReceiveEdit = 1u << 3,
  dcfReceiveInsert = 1u << 4,
  dcfReceiveDelete = 1u << 5,
};

enum TIB_DMLCacheItemType { ditEdit, ditInsert, ditDelete };

// One key value of a changed row.
using TIB_KeyValue = std::variant<std::monostate, int64_t, double, std::string>;
using TIB_KeyValues = std::vector<TIB_KeyValue>;

// A row changed in a transaction: the connection, the key columns (names
// joined by ";") and their values.
struct TIB_DMLCacheItem {
  TIB_Connection* Connection = nullptr;
  std::string KeyFieldNames;
  TIB_KeyValues KeyFieldValues;
  TIB_DMLCacheItemType ItemType = ditEdit;
};

class TIB_DatasetPeer {
 public:
  virtual ~TIB_DatasetPeer() = default;

  // ---- Identity -----------------------------------------------------------
  virtual std::string PeerName() const = 0;
  virtual TIB_Connection* PeerConnection() const = 0;
  virtual TIB_Transaction* PeerTransaction() const = 0;
  // The transaction its changes go to when it has one of its own; else null.
  virtual TIB_Transaction* PeerTransactionForUpdates() const = 0;
  // The dataset of its master source, or null.
  virtual TIB_DatasetPeer* PeerMaster() const = 0;

  // ---- Kind ---------------------------------------------------------------
  // A buffered dataset (the only kind that keeps cached updates).
  virtual bool IsBuffered() const = 0;
  virtual bool Unidirectional() const = 0;
  virtual bool IsBindingCursor() const = 0;
  virtual bool IsInternalCursor() const = 0;
  virtual bool IsLocateCursor() const = 0;
  virtual bool HasOrderingColumn() const = 0;
  virtual bool HasKeyLinks() const = 0;
  virtual bool ReadOnly() const = 0;

  // ---- State --------------------------------------------------------------
  virtual bool Active() const = 0;
  virtual bool BufferActive() const = 0;
  virtual bool NeedToPost() const = 0;
  virtual bool IsInserting() const = 0;
  virtual bool CachedUpdates() const = 0;
  virtual bool IsFetching() const = 0;
  virtual bool CursorIsOpen() const = 0;
  virtual bool CursorWasKilled() const = 0;
  virtual int BufferRowCount() const = 0;
  virtual TIB_CommitAction CommitAction() const = 0;
  virtual TIB_RefreshAction RefreshAction() const = 0;
  virtual unsigned DatasetFlags() const = 0;
  virtual void ClearDatasetFlags(unsigned mask) = 0;
  virtual unsigned DMLCacheFlags() const = 0;

  // ---- Actions ------------------------------------------------------------
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Close() = 0;
  virtual void KillCursor() = 0;
  virtual void FetchAll() = 0;
  // Fetches for at most maxTicks ms and maxRows rows (0: no limit); the
  // number of rows fetched.
  virtual int SysFetchAll(int maxTicks, int maxRows) = 0;
  virtual void Refresh() = 0;
  // Refreshes the keys and returns to the row it was on.
  virtual void RefreshKeysKeepBookmark() = 0;
  virtual void RefreshKeys() = 0;
  // Releases its row lock when that lock is held in t; true when it did.
  virtual bool ReleaseRowLock(TIB_Transaction* t) = 0;
  // Cached updates (a dataset that keeps none does nothing).
  virtual void ApplyUpdates() = 0;
  virtual void CancelUpdates() = 0;
  virtual void CommitUpdates() = 0;
  // A row that another dataset changed.
  virtual void DoDMLCacheReceiveItem(const TIB_DMLCacheItem& item) = 0;
};

}  // namespace lumbro
