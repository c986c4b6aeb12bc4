// The DML cache of a transaction: rows changed by its datasets, kept until
// the transaction ends so that datasets of other transactions can be told
// about them after a commit (a rollback drops them). Owned by the
// transaction; the transaction walks and announces the items.
#pragma once

#include <utility>
#include <vector>

#include "db/connection/IB_Peers.h"

namespace lumbro {

class TIB_Transaction;

class TIB_TransactionDMLCache {
 public:
  explicit TIB_TransactionDMLCache(TIB_Transaction* transaction) : FTransaction(transaction) {}

  TIB_Transaction* Transaction() const { return FTransaction; }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TIB_DMLCacheItem& Items(int i) const { return FItems.at(static_cast<size_t>(i)); }
  void Add(TIB_DMLCacheItem item) { FItems.push_back(std::move(item)); }
  // Removes and returns the items, first to last.
  std::vector<TIB_DMLCacheItem> TakeAll() { return std::exchange(FItems, {}); }

 private:
  TIB_Transaction* FTransaction;
  std::vector<TIB_DMLCacheItem> FItems;
};

// The flag with which a dataset asks to receive items of a type.
constexpr unsigned DMLReceiveFlag(TIB_DMLCacheItemType t) {
  return t == ditEdit ? dcfReceiveEdit : t == ditInsert ? dcfReceiveInsert : dcfReceiveDelete;
}

// Whether the dataset takes items of the type: it is no binding cursor and
// asks for them.
inline bool ReceivesDMLCacheItems(const TIB_DatasetPeer& dataset, TIB_DMLCacheItemType type) {
  return !dataset.IsBindingCursor() && (dataset.DMLCacheFlags() & DMLReceiveFlag(type)) != 0;
}

// Hands the item to the dataset when it takes items of that type.
inline void AnnounceToDataset(TIB_DatasetPeer& dataset, const TIB_DMLCacheItem& item) {
  if (ReceivesDMLCacheItems(dataset, item.ItemType)) dataset.DoDMLCacheReceiveItem(item);
}

}  // namespace lumbro
