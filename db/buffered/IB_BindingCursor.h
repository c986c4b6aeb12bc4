// TIB_BindingCursor: the internal cursor of a buffered dataset that reads
// one row by its key. Its SQL is the dataset's select with one condition
// per key column on a parameter named "BIND_" and the column's number; the
// row node's key bytes go into those parameters in one move, the row is
// fetched as a singleton and merged into the node, and a value that the
// server changed while the row was changed here too is recorded as a
// conflict of the node. The server prepare waits for the first fetch that
// needs the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/buffered/IB_BDatasetText.h"
#include "db/statement/IB_Cursor.h"

namespace lumbro {

class TIB_BDataset;

class TIB_BindingCursor : public TIB_Cursor {
 public:
  // AOwner must be the buffered dataset.
  explicit TIB_BindingCursor(TIB_BDataset* AOwner);

  // Loads one node's row into the target row (the dataset's Fields or
  // buffer row). NeedCursor asks for the server even when the node holds
  // its record; LoadCurRecData stores the server's row as the node's
  // current record only. False when the server has no row for the key.
  bool QuickFetch(TIB_Node* Node, bool NeedCursor, bool LoadCurRecData) {
    return QuickFetch(Node, NeedCursor, false, LoadCurRecData);
  }
  // KeepCursor reads the row through a named server cursor that stays open
  // on it (until the next QuickFetch or KillCursor) when the row came.
  bool QuickFetch(TIB_Node* Node, bool NeedCursor, bool KeepCursor, bool LoadCurRecData);
  // Reads the row again after a write of the target row reached the server:
  // the server's row (its triggers' changes too) replaces the row's values
  // whole, the written change being the row's own. False when it has none.
  bool ReadWrittenRow(TIB_Node* Node);
  // Merges a fetched row into the node and the target row.
  void ProcessFetchBuffer(TIB_Node* aNode, bool aRowWasFetched, bool aWantCurRecord);
  // Binds the parameters over the key and the owner's parameters.
  void GetParamsData();
  void GetPrepare();

  TIB_Row& Target() const { return *FTarget; }
  void SetTarget(TIB_Row* Row) { FTarget = Row; }
  bool HavePrepare() const { return FHavePrepare; }
  int BindBufferOffset() const { return FLayout.BufferOffset; }
  bool LayoutBound() const { return FBound; }
  int64_t QuickFetchGen() const { return FQuickFetchGen; }
  bool QuickFetchAutoClose() const { return FQuickFetchAutoClose; }

  bool IsBindingCursor() const override { return true; }
  TIB_ColumnTrimming DefaultTrimming(const TIB_Column& aCol) override;

 protected:
  ~TIB_BindingCursor() override = default;
  void SysPreparedChanged() override;

 private:
  void CopyKeyIntoParams(const TIB_Node* Node);
  bool Fetch(ISC_STATUS& Code, TIB_StatusVector& Status);
  bool FetchThroughCursor(ISC_STATUS& Code, TIB_StatusVector& Status);

  TIB_BDataset* FBDataset;
  TIB_Row* FTarget = nullptr;
  bool FHavePrepare = false;
  bool FBound = false;
  bool FProblemInBindingCursor = false;
  bool FTakeServerRow = false;
  int64_t FQuickFetchGen = 0;
  bool FQuickFetchAutoClose = true;
  TIB_BindingLayout FLayout;
};

}  // namespace lumbro
