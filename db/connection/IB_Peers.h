// What connections, transactions and the session ask of the components
// that live above db/connection: statements and datasets (db/statement),
// data sources and data links (db/buffered). Those classes implement the
// peers and register themselves; nothing here owns a peer. A peer is only
// called while its object is whole: an object leaves every list that
// holds it in its Teardown().
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "db/client/IB_Node.h"

namespace lumbro {

class TIB_Component;
class TIB_TranComponent;
class TIB_Connection;
class TIB_Transaction;

// ---- What a transaction's end does to a dataset ------------------------------

// What a dataset does with its cursor and rows when its transaction ends.
enum TIB_CommitAction { caClose, caInvalidateCursor, caFetchAll, caRefreshKeys, caRefresh };
// How a dataset comes back after a refresh.
enum TIB_RefreshAction { raOpen, raKeepRowNum, raKeepDataPos, raKeepDataPosOrRowNum };

// Dataset flags (bit masks); a transaction's end clears them.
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
// joined by ";") and their values (an edit's and a delete's: the key the
// row had before); an edit that changed the key also carries the new one.
struct TIB_DMLCacheItem {
  TIB_Connection* Connection = nullptr;
  std::string KeyFieldNames;
  TIB_KeyValues KeyFieldValues;
  TIB_DMLCacheItemType ItemType = ditEdit;
  TIB_KeyValues NewKeyFieldValues;  // empty unless an edit changed the key
};

// The character set in which the server's error texts for a sender are
// decoded (see TIB_Session::GetExceptionCharID).
class TIB_CharIDSource {
 public:
  virtual int ExceptionCharID() = 0;

 protected:
  ~TIB_CharIDSource() = default;
};

// The key to the registration calls of connections and transactions (a
// statement or dataset joining and leaving their lists, a dataset's pending
// and open counts): only the peer classes make one, so only a statement or
// a dataset can call them, and only for itself.
class TIB_PeerKey {
 private:
  TIB_PeerKey() = default;
  friend class TIB_StatementPeer;
  friend class TIB_DatasetPeer;
};

class TIB_StatementPeer {
 public:
  // Unprepares the statement and gives its handle back.
  virtual void Unprepare() = 0;

 protected:
  ~TIB_StatementPeer() = default;
  static TIB_PeerKey PeerKey() { return {}; }
};

class TIB_DatasetPeer {
 protected:
  static TIB_PeerKey PeerKey() { return {}; }

 public:
  // The dataset as a component with its connection and transactions.
  virtual TIB_TranComponent& DatasetComponent() = 0;
  virtual void Close() = 0;

  // ---- What its transaction asks when it ends ---------------------------------
  // The dataset of its master source, or null.
  virtual TIB_DatasetPeer* PeerMaster() const = 0;
  // A buffered dataset (the only kind that keeps cached updates).
  virtual bool IsBuffered() const = 0;
  virtual bool Unidirectional() const = 0;
  virtual bool IsBindingCursor() const = 0;
  virtual bool IsInternalCursor() const = 0;
  virtual bool IsLocateCursor() const = 0;
  virtual bool HasOrderingColumn() const = 0;
  virtual bool HasKeyLinks() const = 0;
  virtual bool ReadOnly() const = 0;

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

  virtual void Post() = 0;
  virtual void Cancel() = 0;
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
  virtual void ApplyUpdates(TIB_ApplyPart Part) = 0;
  virtual void CancelUpdates() = 0;
  virtual void CommitUpdates() = 0;
  // After the server undid the work of `Tr`: the changes an apply wrote in
  // it are pending again, with the values the user posted.
  virtual void RollbackAppliedUpdates(TIB_Transaction& Tr) = 0;
  // After the server committed the work of `Tr`: the changes an apply wrote
  // in it are settled, as CommitUpdates settles them, so that no later
  // rollback makes them pending again.
  virtual void CommitAppliedUpdates(TIB_Transaction& Tr) = 0;
  // A row that another dataset changed.
  virtual void DoDMLCacheReceiveItem(const TIB_DMLCacheItem& item) = 0;

 protected:
  ~TIB_DatasetPeer() = default;
};

class TIB_DataSourcePeer {
 public:
  // The dataset of the source, or null.
  virtual TIB_DatasetPeer* FocusDataset() = 0;
  virtual bool AnnounceFocus() = 0;
  virtual void DoGainFocus() = 0;
  virtual void DoLoseFocus() = 0;

 protected:
  ~TIB_DataSourcePeer() = default;
};

class TIB_DataLinkPeer {
 public:
  virtual bool ReceiveFocus() = 0;
  // dataSource is the focused data source's component, or null.
  virtual void DoReceiveFocus(TIB_Component* dataSource) = 0;

 protected:
  ~TIB_DataLinkPeer() = default;
};

}  // namespace lumbro
