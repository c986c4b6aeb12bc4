// TIB_InternalCursor: a forward-only cursor that a buffered dataset runs
// on its own behalf to read its rows from a position in the middle of its
// ordering, forwards or backwards, without fetching from the first row.
//
// It takes the dataset's prepared select and adds a positioning condition
// on the first (up to three) ordering columns, whose values come in as
// parameters ("OLNK_" + the column). SeqNo picks the ordering level the
// condition is built for: below 2 it constrains the last column and keeps
// the ones before it equal; 2 and 3 move the second or first column
// strictly past its value. A cursor that reads backwards (not Ascending)
// takes the reversed ORDER BY of the dataset. A column that may hold NULL
// is compared with NULL as its lowest value, so that NULL rows and a NULL
// position are read too. The rows it fetches go straight into the
// dataset's node list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/statement/IB_Dataset.h"

namespace lumbro {

class TIB_BDataset;

class TIB_InternalCursor : public TIB_Dataset {
 public:
  // AOwner must be the buffered dataset whose rows it reads.
  explicit TIB_InternalCursor(TComponent* AOwner);

  // Copies the connection, transactions, callbacks, calculated fields,
  // prepared SQL and key links from the dataset.
  void SyncProps();
  // Forgets the parameters of the positioning condition.
  void ClearProps();

  // The ordering column Index (1 to 3): its parameter name, its column
  // text in the condition, and whether it sorts ascending.
  void SetColumnInfo(int Index, const std::string& PrmName, const std::string& ColName, bool ColAsc);
  const std::string& PrmName(int Index) const { return FPrmName[Slot(Index)]; }
  const std::string& ColName(int Index) const { return FColName[Slot(Index)]; }
  bool ColAsc(int Index) const { return FColAsc[Slot(Index)]; }
  // The parameter of column Index after the prepare; null before.
  TIB_Column* Prm(int Index) const { return FPrm[Slot(Index)]; }

  int SeqNo() const { return FSeqNo; }
  // A new level changes the condition: the SQL is built again.
  void SetSeqNo(int Value);
  bool Ascending() const { return FAscending; }
  void SetAscending(bool Value);
  const std::string& SQLOrderBy() const { return FSQLOrderBy; }
  void SetSQLOrderBy(const std::string& Value);
  TIB_BDataset* BDataset() const { return FBDataset; }

  // The operator of an ordering column for this cursor's direction and
  // level, and its strict form (equality excluded). Raises EIB_Error
  // "Unexpected ORDER BY problem" for an operator outside the table.
  std::pair<std::string, std::string> SetColOperator(bool ColAsc) const;

  // The lines of the positioning condition ("(", the conditions, ")"):
  // the columns before the moving one equal their parameters; none
  // without ordering columns.
  std::vector<std::string> PositioningLines() const;

  // The parameters were set by the caller (a revived cursor): the next
  // open keeps them.
  void SetParamsPreset(bool Value) { FParamsPreset = Value; }

  // Fetches up to Count rows into the dataset; answers the rows that came.
  int FetchRows(int Count) { return SysCursorMoveByRow(Count); }
  bool CursorAtEof() const { return FCursorEof; }

  bool IsInternalCursor() const override { return true; }
  bool GetIsAttributeSet(const TIB_Column& Column, const std::string& Word) override;
  std::string GetAttributeParamsEx(const TIB_Column& Column, const std::string& Word, bool& IsSet) override;
  void SysHandleUnassignedTransaction(bool RequestStart, TIB_TransactionMode TranMode, TIB_Transaction*& Result,
                                      bool MustReturnValidInstance) override;

 protected:
  ~TIB_InternalCursor() override = default;

  void SysPrepareSQL() override;
  void SysFinishRawSQL() override;
  void SysAfterPrepare() override;
  void SysUnprepare(bool AllowCache) override;
  void SysBeforeOpen() override;
  void SysStoreParamValueLinks() override {}
  bool SysAfterFetchCursorRow() override;
  void SysAfterFetchCursorEof(bool WasKilled) override;

 private:
  static size_t Slot(int Index);

  TIB_BDataset* FBDataset;
  int FSeqNo = 0;
  std::string FPrmName[3];
  std::string FColName[3];
  bool FColAsc[3] = {true, true, true};
  TIB_Column* FPrm[3] = {nullptr, nullptr, nullptr};
  std::string FSQLOrderBy;
  bool FAscending = false;
  bool FParamsPreset = false;
};

}  // namespace lumbro
