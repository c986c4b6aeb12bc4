// TIB_Row: the parameters, fields or key columns that a statement exchanges
// with the server, as one descriptor area with a typed column per variable
// and three value buffers (new, old and, for field rows, current).
//
// The statement (a TIB_RowHost) creates its rows and outlives them; it
// calls SysUpdate after each describe, which rebuilds the descriptor area,
// the columns and the buffers from nothing. The row owns its descriptor
// area, columns and buffers and frees them with itself (or the next
// SysUpdate). Every variable's sqldata/sqlind points into one of the
// buffers (UpdateBufferPointers); the buffers hold, per column, a 2-byte
// indicator and the column's data area, in descriptor order, then the
// calculated columns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "db/client/IB_Handles.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_Node.h"
#include "db/statement/IB_Column.h"
#include "db/statement/IB_RowHost.h"
#include "rtl/rtlObject.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

class TIB_Row : public TObject {
 public:
  using TIB_RowChangedEvent = std::function<void(TIB_Row& Sender, TIB_Column* Column)>;
  using TIB_RowEvent = std::function<void(TIB_Row& Sender)>;
  using TIB_ColumnFactory = std::function<TIB_Column*(TIB_Row&, int, XSQLVAR&)>;

  TIB_Row(TIB_RowHost& AStatement, TIB_RowType ARowType);
  ~TIB_Row() override;
  TIB_Row(const TIB_Row&) = delete;
  TIB_Row& operator=(const TIB_Row&) = delete;

  TIB_RowHost& Statement() const { return FStatement; }
  TIB_RowType RowType() const { return FRowType; }
  TIB_RowState RowState() const { return FRowState; }
  XSQLDA* PSQLDA() const { return FPSQLDA.get(); }
  int ColumnCount() const { return FColumnCount; }
  int SysColumnCount() const { return FSysColumnCount; }
  int CalcCount() const { return static_cast<int>(FCalcList.size()); }
  int BlobCount() const { return static_cast<int>(FBlobList.size()); }
  int ArrayCount() const { return static_cast<int>(FArrayList.size()); }
  uint16_t BufferLength() const { return FBufferLength; }
  char* RowBuffer() const {
    SettleBuffers();
    return FRowBuffer.get();
  }
  char* OldBuffer() const {
    SettleBuffers();
    return FOldBuffer.get();
  }
  const std::string& CursorName() const { return FCursorName; }
  void SetCursorName(const std::string& s) { FCursorName = s; }

  // ---- Layout --------------------------------------------------------------
  // Rebuilds the row for N described variables (0: an empty row).
  void SysUpdate(int N);
  void SysPrepareFailed() { SysUpdate(0); }
  void FreeVARList();
  void NameParams();
  void UpdateBufferPointers(int Mode);

  // The class of a new column by the variable's type (OnCreateColumn aside).
  static TIB_Column* DefaultColumnCreation(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar);

  // ---- Columns ---------------------------------------------------------------
  // Prepares the statement first when it needs it; nullptr out of range.
  TIB_Column* GetColumns(int Index) {
    if (!FStatement.HostPrepared() && FStatement.NeedsPrepare()) FStatement.Prepare();
    const auto i = static_cast<uint16_t>(Index);
    return i < FColumnList.size() ? FColumnList[i].get() : nullptr;
  }
  TIB_Column* Columns(int Index) { return GetColumns(Index); }
  // Moves a column to another place in the list (clamped to the list);
  // buffers and field numbers stay as they are.
  void MoveColumn(TIB_Column* Column, int NewIndex);
  bool GetBySQLNo(int FieldNo, TIB_Column*& Column) const;
  TIB_Column* BySQLNo(int FieldNo) const;
  bool GetByName(const std::string& Name, TIB_Column*& Column);
  TIB_Column* ByName(const std::string& Name);
  void GetColumnList(std::vector<TIB_Column*>& List, const std::string& Names);
  bool GetColMatchingIdent(TIB_Column* Column, TIB_Column*& Match);
  // Values by names: one name gives the column's variant (Null for NULL),
  // several (separated by "," or ";") an array of them; Unassigned while
  // the row has no data.
  Variant GetColumnValue(const std::string& Names);
  Variant GetColumnOldValue(const std::string& Names);
  // The texts as literals ('ab', 'a'#13'b'), joined by ",".
  std::string GetColumnStrValues(const std::string& Names);
  // One name: the value (the first element of an array for a column that
  // is not an array); several: element i to column i, one combined event.
  void SetColumnValue(const std::string& Names, const Variant& Value);
  int IndexOfColumn(const TIB_Column* Column) const;
  int GetRelationCount() const { return FRelationList.Count(); }
  std::string GetRelationName(int Index) const;
  void FillRelAliasInfo(const std::vector<std::string>& SysFieldNames,
                        const std::function<std::string(const std::string&)>& GetRelAliasByRelName);
  // A row laid out from another row's variables (a buffered dataset's
  // field rows) knows the relations by the aliases that row worked out.
  void TakeRelAliasInfo(const TIB_Row& From);
  // Name lookups compare unqualified names with SQL names too when set.
  static inline bool UseSQLNameUnqualifiedInByNameLookup = false;

  // ---- Buffers ---------------------------------------------------------------
  void ClearBuffers(TIB_RowState NewState);
  void SysClearBuffers();
  void CancelBuffers();
  void RefreshBuffers(bool Clean, bool ClearBlobs, bool Recalculate);
  void CleanBuffers(bool ForceNotNull);
  // True when a fetched row may skip RefreshBuffers' other steps: no blob
  // or array columns, no calculated fields, no update bracket, not a key
  // row, unmodified, and the after-modify event is the one whose type is
  // given (its owner's, which the caller knows to do nothing now; the same
  // type's record, compared by address: a copy elsewhere only costs the
  // quiet way).
  bool CanRefreshQuietly(const std::type_info& OwnAfterModify) const {
    return !FIsKeyFields && FBlobNodeList.empty() && FCalcList.empty() && FUpdatingCounter == 0 &&
           FRowState == rsUnmodified && AfterModify && &AfterModify.target_type() == &OwnAfterModify;
  }
  // RefreshBuffers for such a row, whose value reads need nothing of it:
  // the cleaning of the buffers (padding, indicators of NOT NULL columns)
  // and the copy to the old buffer wait until something reads the buffers
  // whole, reads the old one or changes them (SettleBuffers).
  void RefreshQuietly() {
    FCurBufferLoadedGen = 0;
    FBuffersUnsettled = true;
    FIsRowNumChanged = true;
  }
  // Does what a quiet refresh left to do.
  void SettleBuffers() const {
    if (FBuffersUnsettled) SettleNow();
  }
  void LoadFromNode(bool Notify, bool LoadBlobs);
  char* GetCurBuffer();
  uint32_t GetCurBufferLoadedTickCount() const;
  TIB_Node* RowNode() const { return FRowNode; }
  void SetRowNode(TIB_Node* Node);
  std::string GetRowData() const;
  void SetRowData(const std::string& Text);
  std::string GetOldRowData() const;
  void SetOldRowData(const std::string& Text);
  void CalculateFields();

  // ---- Blob and array contents ----------------------------------------------
  // The row's node of a blob or array variable (nullptr for others).
  TIB_BlobNode* GetBlobNode(int FieldNo);
  // The cache list: the record node's, else the row's own.
  TIB_BlobNode** GetPBlobHead() { return FRowNode ? &FRowNode->BlobHead : &FSysBlobHead; }
  // Writes changed contents to the server before the row is written.
  void PostBlobBuffers(bool UseCache);
  void AfterPostBuffers(bool KeepCache);
  // Writes again the changed contents of blob columns whose ids the row's
  // blob list does not hold (an id of an earlier write that the server
  // dropped with its transaction); true when one was written.
  bool RepostUnknownBlobs();
  void CancelBlobBuffers();
  void ClearBlobNodes(bool FreeCache);
  void TrimBlobNodeCache();
  void StoreBlobsToNode();
  void LoadBlobsFromNode();
  // For a record whose last write the server undid (a rollback, a lost
  // savepoint or attachment): the blob and array ids that write gave the
  // record name nothing now. The record's ids go and the cached contents
  // are pending again, to be written anew; true when one was. The row
  // stands on the record, loaded; the caller stores the buffer back.
  bool PendUndoneBlobs();
  void TrimBlobsFromList();
  int TempBlobIDCount() const { return FTempBlobIDCount; }

  // ---- State and events --------------------------------------------------------
  void SetRowState(TIB_RowState State);
  void SysRowStateChanged();
  void SysBeforeColumnModify(TIB_Column* Column) { SysBeforeModify(Column); }
  void SysAfterColumnModify(TIB_Column* Column);
  void SysBeforeModify(TIB_Column* Column);
  void SysAfterModify(TIB_Column* Column);
  void BeginUpdate() { ++FUpdatingCounter; }
  void EndUpdate(bool Combine);
  // Ends one update bracket without announcing what changed in it (a
  // bracket that an error left).
  void AbandonUpdate() {
    if (FUpdatingCounter > 0) --FUpdatingCounter;
    if (FUpdatingCounter > 0) return;
    FUpdatedColumns.clear();
    FUpdatedWholeRow = false;
    FIsUpdatedRowNumChanged = false;
  }
  int UpdatingCounter() const { return FUpdatingCounter; }
  void SysApplyUpdates(bool Combine);
  bool IsRowNumChanged() const { return FIsRowNumChanged; }
  bool CalculatingFields() const { return FCalculatingFields; }

  bool IsKeyFields() const { return FIsKeyFields; }
  void SetIsKeyFields(bool v) { FIsKeyFields = v; }
  bool IsKeyFieldsWhole() const { return FIsKeyFieldsWhole; }
  void SetIsKeyFieldsWhole(bool v) { FIsKeyFieldsWhole = v; }
  bool IsBufferFields() const { return FIsBufferFields; }
  void SetIsBufferFields(bool v) { FIsBufferFields = v; }
  int32_t StrictModifyOnlyLevel() const { return FStrictModifyOnlyLevel; }
  void SetStrictModifyOnlyLevel(int32_t v) { FStrictModifyOnlyLevel = v; }
  // The kept variable of a parameter that shares another's buffer (-1 none).
  int DupParamRef(int VarIndex) const;

  TIB_RowChangedEvent BeforeModify;
  TIB_RowChangedEvent AfterModify;
  TIB_RowEvent OnRowStateChanged;

 private:
  struct FreeDeleter {
    void operator()(void* p) const;
  };
  using Block = std::unique_ptr<char, FreeDeleter>;

  void AllocateBlobNodes();
  // AfterPostBuffers for the blob and array columns' nodes.
  void SettleBlobNodesAfterPost(bool KeepCache);
  // Drops the contents typed into the row's own blob nodes.
  void DropChangedBlobNodes();
  bool BlobRowsSkipped() const;
  void PrepDuplicateParamList();
  bool AreParamsDuplicate(int I, int J);
  void CreateVARList(const std::vector<std::string>& CalcDefs);
  TIB_Column* DoCreateVAR(int FieldNo, XSQLVAR& Var);
  void AllocateVARList();
  void SetDuplicateBufferPointers();
  // The relations the columns draw from, by alias where they have one.
  void FillRelationList();
  void DoBeforeModify(TIB_Column* Column);
  void DoAfterModify(TIB_Column* Column);
  bool MatchColumn(const std::function<bool(const TIB_Column&)>& Match, TIB_Column*& Column);
  bool LookupName(const std::string& Name, TIB_Column*& Column);
  // Row data text decoded in the buffer's column order (the SQL columns,
  // then the calculated ones) and checked; "Invalid bookmark string in
  // Caller()" when it does not fit or there is no buffer to take it.
  std::string DecodedRowData(const std::string& Text, bool HasBuffer, const char* Caller) const;

  int32_t lastColumnIndex = -1;
  TIB_RowHost& FStatement;
  std::vector<TIB_Column*> FArrayList;
  std::vector<TIB_Column*> FBlobList;
  std::vector<TIB_Column*> FCalcList;
  uint16_t FColumnCount = 0;
  uint16_t FSysColumnCount = 0;
  std::vector<std::unique_ptr<TIB_Column>> FColumnList;
  TIB_XSQLDAPtr FPSQLDA;
  TIB_RowType FRowType;
  TIB_RowState FRowState;
  std::string FCursorName;
  std::vector<TIB_Column*> FUpdatedColumns;
  bool FUpdatedWholeRow = false;
  uint16_t FUpdatingCounter = 0;
  bool FIsKeyFields = false;
  bool FIsKeyFieldsWhole = false;
  bool FIsBufferFields = false;
  bool FCalculatingFields = false;
  bool FIsRowNumChanged = false;
  bool FIsUpdatedRowNumChanged = false;
  TIB_Node* FRowNode = nullptr;
  TIB_BlobNode* FSysBlobHead = nullptr;
  std::vector<TIB_BlobNode> FBlobNodeList;  // one per blob or array variable
  std::vector<int> FBlobFieldMap;           // variable -> node index, -1 none
  int FTempBlobIDCount = 0;
  // The record whose row the blob nodes' typed contents belong to (only
  // compared, never followed).
  const TIB_Node* FBlobNodesRecord = nullptr;
  uint16_t FBufferLength = 0;
  Block FRowBuffer;
  Block FOldBuffer;
  Block FCurBuffer;
  // The row fetched last is not yet cleaned nor copied to the old buffer.
  mutable bool FBuffersUnsettled = false;
  void SettleNow() const;
  uint32_t FCurBufferLoadedGen = 0;
  std::map<int, std::string> FOldParamRefList;
  std::map<int, int> FDupParamRefList;
  TStringList FRelationList;
  int32_t FStrictModifyOnlyLevel = 0;
};

}  // namespace lumbro
