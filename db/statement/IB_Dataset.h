// TIB_Dataset: the cursor-based select statement. It adds to TIB_Statement a
// named server cursor, row-by-row fetching with an end marker, the cursor
// row number, the dataset states and events (TIB_DatasetStates), and the
// SQL assembly from section lists, WHERE lists and ordering items.
//
// Open, close, fetch and navigation are in IB_Dataset.cpp, the SQL
// assembly in IB_DatasetAssembly.cpp, master-detail and key links and the
// search mode in IB_DatasetLinks.cpp. Editing and DML, generated DML and
// the buffered rows come with later layers; their steps here are virtual
// hooks that do nothing yet.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Node.h"
#include "db/client/IB_NodeList.h"
#include "db/client/IB_StringList.h"
#include "db/connection/IB_Peers.h"
#include "db/statement/IB_DatasetPeers.h"
#include "db/statement/IB_DatasetSQL.h"
#include "db/statement/IB_DatasetStates.h"
#include "db/statement/IB_DatasetTypes.h"
#include "db/statement/IB_Statement.h"

namespace lumbro {

class TIB_UpdateSQL;
class TIB_UpdateDSQL;
struct TIB_RowLockMark;

// Search-mode flags of a master-searching detail (bit masks).
enum TIB_MasterSearchFlag : unsigned {
  msfOpenMasterOnOpen = 1u << 0,
  msfSearchMasterOnSearch = 1u << 1,
  msfSearchAppliesToMasterOnly = 1u << 2,
};

// One resolved link entry: this dataset's column (or parameter) and the
// other dataset's column; null where the name has no column.
struct TIB_LinkMapEntry {
  TIB_Column* Own = nullptr;
  TIB_Column* Other = nullptr;
};

class TIB_Dataset : public TIB_Statement, public TIB_DatasetPeer, public TIB_DatasetStates {
 public:
  using TIB_DatasetEvent = std::function<void(TIB_Dataset& Sender)>;
  using TIB_KeyDatasourceEvent = std::function<void(TIB_Dataset& Sender, TIB_DataSourceRef* KeySource)>;
  using TIB_GetRecordCountEvent = std::function<void(TIB_Dataset& Sender, int64_t& RecordCount)>;
  using TIB_GetCanScrollEvent = std::function<void(TIB_Dataset& Sender, bool& CanScroll)>;

  explicit TIB_Dataset(TComponent* AOwner = nullptr);

  using TIB_DatasetStates::SetState;
  using TIB_DatasetStates::State;

  // ---- Open, close, fetch -------------------------------------------------------------------------
  void Open() { Open(std::string(), std::string(), IB_NoRowNum); }
  void Open(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum);
  void SetActive(bool Value);
  bool GetActive() const { return TIB_Statement::Active(); }
  void Close() override;
  void First();
  virtual void Next();
  int MoveBy(int JumpRecs);
  void FetchAll() override;
  void Refresh() override { RefreshAll(); }
  bool RefreshAll();
  bool RefreshRows();
  bool RefreshKeys(const std::string& aBookmark);
  void Execute() override;
  // The number of rows of the select on the server; -1 when unknown. A
  // detail searching with its master answers the master's count.
  int64_t RecordCount();

  void CheckActive();
  void CheckPrepared();
  void CheckCanScroll();
  bool GetCanScroll();
  void CheckBrowseMode();
  void BeginCallbackFreeze();
  void EndCallbackFreeze();
  int CallbackFreezeLevel() const;

  // ---- Cursor state -----------------------------------------------------------------------------------
  // The positions and the buffer view are the buffered dataset's own
  // (virtual), so that a caller holding this class answers for its buffer.
  virtual bool Bof() const { return FCursorRowNum == 0; }
  virtual bool Eof() const { return FCursorEof; }
  virtual int32_t RowNum() const { return FCursorRowNum; }
  virtual void SetRowNum(int32_t Value);
  virtual int32_t BofRowNum() const { return 0; }
  virtual int32_t EofRowNum() const { return FCursorRowNum + 1; }
  const std::string& CursorName() const { return FCursorName; }
  // The server cursor that stands on the Fields row: positioned writes
  // name it in WHERE CURRENT OF.
  virtual const std::string& FieldsCursorName() const { return FCursorName; }
  bool GetCursorIsOpen2(const TIB_Transaction* T) const { return T ? FCursorIsOpen == T : FCursorIsOpen != nullptr; }
  bool GetCursorWasKilled2(const TIB_Transaction* T) const {
    return T ? FCursorWasKilled == T : FCursorWasKilled != nullptr;
  }
  int32_t MaxRows() const { return FMaxRows; }
  void SetMaxRows(int32_t Value) { FMaxRows = Value; }
  uint32_t MaxTicks() const { return FMaxTicks; }
  void SetMaxTicks(uint32_t Value) { FMaxTicks = Value; }
  bool AutoFetchFirst() const { return FAutoFetchFirst; }
  void SetAutoFetchFirst(bool Value) { FAutoFetchFirst = Value; }
  bool AutoFetchAll() const { return FAutoFetchAll; }
  void SetAutoFetchAll(bool Value) { FAutoFetchAll = Value; }
  bool Refreshing() const { return FRefreshCurLevel > 0; }
  bool OpenPending() const { return FOpenCurLevel > 0; }
  bool ClosePending() const { return FClosePending; }
  void SetCommitAction(TIB_CommitAction Value) { FCommitAction = Value; }
  void SetRefreshAction(TIB_RefreshAction Value) { FRefreshAction = Value; }
  // Unless refreshing, the current row is read again; the links hear of it.
  virtual void InvalidateRows();

  // ---- Buffer view of the unbuffered dataset --------------------------------------------------------
  virtual TIB_Row& BufferFields() { return CursorFields(); }
  int BufferRowCount() const override;
  virtual bool BufferEof();
  virtual std::string Bookmark();
  // The unbuffered dataset keeps no bookmarks of its own: these raise
  // EIB_DatasetError "Not implemented".
  virtual void SetBookmark(const std::string& Value);
  virtual void SetBufferBookmark(const std::string& Value);
  virtual void InvalidateBookmark(const std::string& Value);
  // Reads again the rows of the range that lack their record or need a
  // sync; the unbuffered dataset keeps no rows to read.
  virtual bool ValidateRows(int32_t FromRowNum, int32_t ToRowNum);
  void ValidateRows() { ValidateRows(BofRowNum() + 1, EofRowNum() - 1); }
  virtual std::string BufferBookmark() { return std::string(); }
  virtual int32_t BufferRowNum() const { return BufferRowCount(); }
  virtual void SetBufferRowNum(int32_t) {}
  virtual bool BufferBof() const { return FCursorRowNum == 0; }
  virtual bool BufferHasBof() const { return false; }
  virtual bool BufferHasEof() const { return FCursorEof || WasSingleton(); }
  // The key row, filled from the current row, when it has columns; else
  // the Fields row.
  virtual TIB_Row& KeyFields();
  // The buffer row's columns (a buffered dataset's buffer row, else the current row).
  TIB_Column* BufferFieldByName(const std::string& Name) { return BufferFields().ByName(Name); }
  TIB_Column* FindBufferField(const std::string& Name) {
    TIB_Column* c = nullptr;
    return BufferFields().GetByName(Name, c) ? c : nullptr;
  }
  virtual void InvalidateRowNum(int32_t ARowNum);
  // setParamsDataChange, then setFieldsDataChange.
  void DataChange();
  // Frees the server cursor and handle: fetches to the end first when a
  // cursor is open.
  void FreeServerResources() override;
  // Opens a dataset whose Active was set while it was loading.
  void Loaded();

  // ---- Settings ------------------------------------------------------------------------------------------
  bool RequestLive() const { return FRequestLive; }
  // Raises EIB_DatasetError "Cannot change RequestLive while active" on an
  // active dataset.
  void SetRequestLive(bool Value);
  void SetReadOnly(bool Value);
  bool PreventEditing() const { return FPreventEditing; }
  void SetPreventEditing(bool Value);
  bool PreventInserting() const { return FPreventInserting; }
  void SetPreventInserting(bool Value);
  bool PreventSearching() const { return FPreventSearching; }
  void SetPreventSearching(bool Value);
  bool PreventDeleting() const { return FPreventDeleting; }
  void SetPreventDeleting(bool Value);
  TIB_UpdateMode UpdateModeEdit() const { return FUpdateModeEdit; }
  void SetUpdateModeEdit(TIB_UpdateMode Value);
  TIB_UpdateMode UpdateModeDelete() const { return FUpdateModeDelete; }
  void SetUpdateModeDelete(TIB_UpdateMode Value);
  TIB_UpdateMode UpdateModeInsert() const { return FUpdateModeInsert; }
  void SetUpdateModeInsert(TIB_UpdateMode Value);
  // The modes the update statements take while cached updates are on (an
  // apply writes what the user changed, and finds the row by its key and
  // the changed columns' old values).
  TIB_UpdateMode CachedUpdateModeEdit() const { return FCachedUpdateModeEdit; }
  void SetCachedUpdateModeEdit(TIB_UpdateMode Value);
  TIB_UpdateMode CachedUpdateModeDelete() const { return FCachedUpdateModeDelete; }
  void SetCachedUpdateModeDelete(TIB_UpdateMode Value);
  TIB_UpdateMode CachedUpdateModeInsert() const { return FCachedUpdateModeInsert; }
  void SetCachedUpdateModeInsert(TIB_UpdateMode Value);
  bool SearchedEdits() const { return FUpdateModeEdit < umAllCursorPos; }
  void SetSearchedEdits(bool Value);
  bool PreparedEdits() const { return FUpdateModeEdit == umAllWhereKey || FUpdateModeEdit == umAllCursorPos; }
  void SetPreparedEdits(bool Value);
  bool SearchedDeletes() const { return FUpdateModeDelete < umAllCursorPos; }
  void SetSearchedDeletes(bool Value);
  bool PreparedInserts() const;
  bool PreparedDeletes() const;
  bool PessimisticLocking() const { return FPessimisticLocking; }
  virtual void SetPessimisticLocking(bool Value) { FPessimisticLocking = Value; }
  bool RefreshOnParamChange() const { return FRefreshOnParamChange; }
  void SetRefreshOnParamChange(bool Value) { FRefreshOnParamChange = Value; }
  bool KeyLinksAutoDefine() const { return FKeyLinksAutoDefine; }
  void SetKeyLinksAutoDefine(bool Value) { FKeyLinksAutoDefine = Value; }
  // The dataset settings that travel with an assigned SQL list: copied
  // from another dataset, or reset to their defaults for nullptr.
  void AssignDatasetSettings(TIB_Dataset* From);
  // The WHERE clause of another dataset's client SQL, less the master and
  // join conditions this dataset adds itself, as this dataset's SQLWhere.
  void TakeSearchFrom(const std::string& ClientSQL);
  // The custom DML texts; empty lists have their statements generated.
  TIB_StringList& EditSQL() { return FEditSQL; }
  TIB_StringList& DeleteSQL() { return FDeleteSQL; }
  TIB_StringList& LockSQL() { return FLockSQL; }
  TIB_StringList& InsertSQL() { return FInsertSQL; }
  TIB_StringList& SelectRowSQL() { return FSelectRowSQL; }
  std::string CustomDMLText(TIB_UpdateKind Kind) const;

  // ---- Editing and DML (IB_DatasetEditing.cpp) ---------------------------------------------------------
  virtual bool CanEdit();
  // SysInsert asks this: a buffered dataset adds its own condition.
  virtual bool CanInsert();
  bool CanDelete();
  void Delete();
  void PostRetaining();
  virtual bool IsUsingManualDML(TIB_UpdateKind UpdateKind) const;
  // Every key column belongs to the key relation.
  bool GetCanDoSearchedSQL();
  // The select list's qualified reference ("ALIAS.COLUMN") of a column
  // named without a relation: the one item that names the column (or is
  // selected AS it) with a relation or alias before it; empty when there
  // is none or more than one, or the name is qualified already.
  std::string GetUnambiguousReference(const std::string& AName);
  virtual bool SQL_DeleteRow();
  virtual bool SQL_EditRow();
  bool SQL_InsertRow();
  virtual bool SQL_LockRow();
  bool SQL_SelectRow();
  TIB_UpdateSQL& UpdateSQL();
  bool UseReturningClause() const;
  void SetUseReturningClause(bool Value);
  // A Firebird server of the connection takes RETURNING for the kind.
  bool ReturningClauseSupported(TIB_UpdateKind UpdateKind, bool LiveCursor);
  virtual bool SysUseReturningClause(TIB_UpdateKind UpdateKind, bool LiveCursor);
  // The row being inserted waits for a key the server assigns (a key column
  // is still null): its insert returns the row, RETURNING on or off, as that
  // key is the only way to find the row again.
  virtual bool InsertAwaitsServerKey() { return false; }
  bool AutoPostDelete() const { return FAutoPostDelete; }
  void SetAutoPostDelete(bool Value);
  bool CheckRequired() const { return FCheckRequired; }
  void SetCheckRequired(bool Value) { FCheckRequired = Value; }
  bool GetServerDefaults() const { return FGetServerDefaults; }
  void SetGetServerDefaults(bool Value) { FGetServerDefaults = Value; }
  TIB_StringList& ConfirmDeletePrompt() { return FConfirmDeletePrompt; }
  // "column=value" lines: the default of a column of a new row.
  TIB_StringList& DefaultValues() { return FDefaultValues; }
  // "column=generator[, increment]" lines.
  TIB_StringList& GeneratorLinks() { return FGeneratorLinks; }
  void SetDMLCacheFlags(unsigned Value) { FDMLCacheFlags = Value; }
  // The unbuffered dataset keeps no cached changes.
  virtual bool UpdatesPending() const { return false; }
  virtual TIB_UpdateStatus UpdateStatus() const { return ustUnmodified; }
  bool IsPostingLevel() const { return FIsPostingLevel > 0; }
  // A write makes its transaction active (an auto-commit commits there) only
  // once the post is over, never in the middle of the row's write.
  virtual bool DefersWriteActivation() const { return FIsPostingLevel > 0; }
  int WasPostSuccessful() const { return FWasPostSuccessful; }
  // The first required column left empty raises "<display name> is a
  // required field".
  void CheckRequiredFields();
  // The default of a column of a new row: DefaultValues, else its domain's
  // or column's default.
  bool GetColumnDefaultValue(TIB_Column& AColumn, Variant& DefVal);
  // The post's transaction: one per post.
  void SysActivatePostTrans(TIB_Transaction* Tran);

  using TIB_ConfirmDeleteEvent = std::function<void(TIB_Dataset& Sender, bool& Confirmed)>;
  using TIB_GetCanModifyEvent = std::function<void(TIB_Dataset& Sender, TIB_UpdateKind Kind, bool& CanModify)>;
  using TIB_CustomDMLEvent = std::function<void(TIB_Dataset& Sender, TIB_UpdateKind Kind)>;
  using TIB_DMLCacheItemEvent =
      std::function<void(TIB_Dataset& Sender, TIB_DMLCacheItemType ItemType)>;
  using TIB_DMLCacheReceivedEvent = std::function<void(TIB_Dataset& Sender, const TIB_DMLCacheItem& Item)>;
  TIB_ConfirmDeleteEvent OnConfirmDelete;
  TIB_GetCanModifyEvent OnGetCanModify;
  TIB_CustomDMLEvent OnCustomEdit, OnCustomDelete, OnCustomInsert, OnCustomLockRow, OnCustomSelectRow;
  TIB_DMLCacheItemEvent OnDMLCacheAnnounceItem;
  TIB_DMLCacheReceivedEvent OnDMLCacheReceivedItem;
  // A lock, post or delete that raised: Action starts as uacFail (the error
  // passes on); uacAbort and uacSkip end the step silently (EAbort: the row
  // is not written), uacRetry runs it again, and uacIgnore or uacApplied
  // take the row as dealt with by the handler. An EAbort is never offered.
  using TIB_DatasetErrorEvent =
      std::function<void(TIB_Dataset& Sender, const std::exception& E, TIB_UpdateAction& Action)>;
  TIB_DatasetErrorEvent OnEditError, OnPostError, OnDeleteError;
  // Controls bound to AColumn must not write into it (the column's own
  // forced flag aside).
  using TIB_Statement::GetControlIsReadOnly;
  void GetControlIsReadOnly(TIB_Column& AColumn, bool& AReadOnly) override;
  // Also read-only while editing or inserting: a Fields column that the
  // prepared statement of the state does not write and that lacks the
  // attribute MODIFIABLE.
  using TIB_Statement::GetColumnIsReadOnly;
  void GetColumnIsReadOnly(TIB_Column& AColumn, bool& AReadOnly) override;

  // ---- SQL assembly (IB_DatasetAssembly.cpp) ----------------------------------------------------------
  // Section n (TIB_SQLSection) filled from the current SQL.
  TIB_StringList& GetSQLSection(int n);
  // Writes the list's text into section n of the SQL.
  void SetSQLSection(int n, const TStringList& List);
  TIB_StringList& SQLSelect() { return GetSQLSection(sqsSelect); }
  TIB_StringList& SQLFrom() { return GetSQLSection(sqsFrom); }
  TIB_StringList& SQLWhere() { return GetSQLSection(sqsWhere); }
  TIB_StringList& SQLGroup() { return GetSQLSection(sqsGroup); }
  TIB_StringList& SQLHaving() { return GetSQLSection(sqsHaving); }
  TIB_StringList& SQLUnion() { return GetSQLSection(sqsUnion); }
  TIB_StringList& SQLPlan() { return GetSQLSection(sqsPlan); }
  TIB_StringList& SQLOrder() { return GetSQLSection(sqsOrder); }
  TIB_StringList& SQLForUpdate() { return GetSQLSection(sqsForUpdate); }
  TIB_StringList& SQLCTE() { return GetSQLSection(sqsCTE); }
  TIB_StringList& KeyLinks() { return FKeyLinks; }
  TIB_StringList& KeyDescLinks() { return FKeyDescLinks; }
  TIB_StringList& MasterLinks() { return FMasterLinks; }
  TIB_StringList& MasterParamLinks() { return FMasterParamLinks; }
  TIB_StringList& OrderingItems() { return FOrderingItems; }
  TIB_StringList& OrderingLinks() { return FOrderingLinks; }
  TIB_StringList& SearchingLinks() { return FSearchingLinks; }
  const TIB_StringList& SQLOrderLinks() const { return FSQLOrderLinks; }
  // Extra WHERE conditions of the next assembly (see ProcessSQLWhereStrings);
  // filled from OnPrepareSQL, emptied at every assembly.
  TIB_StringList& SQLWhereLow() { return FSQLWhereLow; }
  TIB_StringList& SQLWhereMed() { return FSQLWhereMed; }
  TIB_StringList& SQLWhereHigh() { return FSQLWhereHigh; }
  // A text with macros (<<SELECT>>, <<FROM>>, ...) that replaces the SQL
  // before the ORDER BY; filled from OnPrepareSQL.
  TIB_StringList& SQLUnionItems() { return FSQLUnionItems; }
  void SetAssignedSQLWhere(const std::string& Value) { FAssignedSQLWhere = Value; }
  bool SQLWhereChanged() const { return FSQLWhereChanged; }
  const std::string& MasterWhere() const { return FMasterWhere; }
  int OrderingItemNo() const { return FOrderingItemNo; }
  void SetOrderingItemNo(int Value);
  const std::string& OrderingLink() const { return FOrderingLink; }
  void SetOrderingLink(const std::string& Value);
  TIB_Column* OrderingField() const { return FOrderingField; }
  // The columns of the first three items of the prepared ORDER BY (null
  // for an expression or a missing item).
  TIB_Column* OrderingField1() { return OrderingFieldOfItem(0); }
  TIB_Column* OrderingField2() { return OrderingFieldOfItem(1); }
  TIB_Column* OrderingField3() { return OrderingFieldOfItem(2); }
  // The full name of the first ordering column; without one, the first
  // ORDER BY item's name; while the SQL is being prepared, the ordering
  // link of the ordering item.
  std::string OrderingLink1();
  // Every parameter a searching link names becomes NULL (while refreshing
  // those holding a value keep it).
  void ClearSearchingLinks();
  const std::string& SearchingLink() const { return FSearchingLink; }
  std::string GetOrderingSQL(int ItemNo);
  // The select list of section 1 with the key relation's RDB$DB_KEY column.
  void GetSelectSQLForDBKEY(const std::string& aPrefix, std::string& SQL);
  std::string SysKeyRelationForDBKEY();

  // ---- Master-detail and key links (IB_DatasetLinks.cpp) ---------------------------------------------
  TIB_DataSourceRef* MasterSource() const { return FMasterLink ? FMasterLink->SourceRef() : nullptr; }
  TIB_DataSourceRef* KeySource() const { return FKeyLink ? FKeyLink->SourceRef() : nullptr; }
  // Raise EIB_DatasetError "Circular reference not allowed" when the
  // source's dataset leads back to this one; the old source stays.
  void SetMasterSource(TIB_DataSourceRef* ADataSource);
  void SetKeySource(TIB_DataSourceRef* ADataSource);
  TIB_Dataset* MasterDataset() const;
  TIB_Dataset* KeyDataset() const;
  TIB_DatasetLinkRef* MasterLinkRef() const { return FMasterLink; }
  TIB_DatasetLinkRef* KeyLinkRef() const { return FKeyLink; }
  // True when the chain of master (key) sources from ADataSource's dataset
  // meets this dataset.
  bool IsMasterLinkedTo(const TIB_DataSourceRef* ADataSource) const;
  bool IsKeyLinkedTo(const TIB_DataSourceRef* ADataSource) const;
  // Lines trimmed (master lists) or blank lines dropped (key links).
  void SetMasterLinks(const TStringList& Value);
  void SetMasterParamLinks(const TStringList& Value);
  void SetKeyLinks(const TStringList& Value);
  void SetKeyDescLinks(const TStringList& Value) { FKeyDescLinks.Assign(Value); }
  bool KeyLinksExist() const { return FKeyLinks.Count() > 0; }
  bool KeyLinksAutoDefined() const { return FKeyLinksAutoDefined; }
  bool KeyLinksAreDBKEY() const { return FKeyLinksAreDBKEY; }
  bool KeySeeking() const { return FKeySeeking; }
  void SetKeySeeking(bool Value);
  // The parameter of master link n, quoted for the connection.
  std::string GetMasterLinkParamName(int n);
  bool MasterSearch() const { return FMasterSearch; }
  void SetMasterSearch(bool Value) { FMasterSearch = Value; }
  unsigned MasterSearchFlags() const { return FMasterSearchFlags; }
  void SetMasterSearchFlags(unsigned Value) { FMasterSearchFlags = Value; }
  int MasterDataChangeLevel() const { return FMasterDataChangeLevel; }
  int KeyChildUpdatingLevel() const { return FKeyChildUpdatingLevel; }
  int KeyDataFreezeLevel() const { return FKeyDataFreezeLevel; }
  void BeginKeyDataFreeze() { ++FKeyDataFreezeLevel; }
  void EndKeyDataFreeze() {
    if (FKeyDataFreezeLevel > 0) --FKeyDataFreezeLevel;
  }

  // Bof and Eof of the current row as the dataset keeps it (a buffered
  // dataset keeps its own positions).
  virtual bool RowAtBof() const { return Bof(); }
  virtual bool RowAtEof() const { return Eof(); }
  // The current row's bookmark and row number as the dataset keeps them (a
  // buffered dataset answers for the row it stands on, not for the last
  // row its cursor fetched); close and refresh keep these.
  virtual std::string RowBookmark() { return Bookmark(); }
  virtual int32_t RowNumber() const { return RowNum(); }

  // What the master and key links call.
  void IB_MasterDataChange(TIB_Column* AField) { SysMasterDataChange(AField); }
  void IB_MasterStateChanged();
  void IB_KeyDataChange(TIB_Column* AField) { SysKeyDataChange(AField); }
  void IB_KeyStateChanged();
  // The detail row being written takes its master row's link values.
  void SysMasterDataUpdate();
  void SysMasterSearchChanged();

  // The resolved link lists (built on demand, dropped when either side is
  // prepared again or a list changes).
  void InvalidateKeyLinksMaps();
  void InvalidateMasterLinksMaps();
  void CheckKeyLinksMaps();
  void CheckMasterLinksMaps();
  const std::vector<TIB_LinkMapEntry>& KeyLinksMap() const { return FKeyLinksMap; }
  const std::vector<TIB_LinkMapEntry>& KeyDescLinksMap() const { return FKeyDescLinksMap; }
  const std::vector<TIB_LinkMapEntry>& MasterLinksMap() const { return FMasterLinksMap; }
  const std::vector<TIB_LinkMapEntry>& MasterParamLinksMap() const { return FMasterParamLinksMap; }

  // ---- Search mode (IB_DatasetLinks.cpp) ------------------------------------------------------------
  bool CanSearch();
  void Search();
  void PostSearch();
  void CancelSearch();
  void SaveSearch();
  void ClearSearch();
  void RecallSearch();
  void RecallLastSearch();
  // The data links' criteria into AStrings (cleared first unless a master
  // is writing into it too), or back from it; the details follow.
  void WriteSearch(TStringList& AStrings);
  void ReadSearch(TStringList& AStrings);
  // The list of a running WriteSearch/ReadSearch, else null.
  TStringList* SearchCriteria() const { return FSearchCriteria; }
  void AssignSQLWithSearch(TIB_Dataset& ADataset);
  // Runs an action on every detail whose master source's dataset is this
  // one: 0 SaveSearch, 1 ClearSearch, 2 RecallSearch, 3 RecallLastSearch,
  // 4 WriteSearch, 5 ReadSearch, 6 SysMasterSearchChanged (those only for
  // master-searching details), 7 post, 8 cancel an insert.
  void MasterToChildAction(int Action);
  // The details of this dataset (through its data sources' master links).
  std::vector<TIB_Dataset*> DetailDatasets();

  // ---- Update operations (IB_DatasetUpdateOps.cpp) ------------------------------------------------
  // A row write (lock, edit, insert, delete) runs as an update operation:
  // the post method (or OnUpdateRecord) is run; a failure is offered to
  // the operation's error event, then to OnUpdateError, whose answer
  // decides: uacFail raises the error, uacAbort stops silently, uacRetry
  // runs the write again, uacSkip, uacIgnore and uacApplied end it.
  using TIB_PostMethod = void (TIB_Dataset::*)();
  using TIB_UpdateRecordEvent = std::function<void(TIB_Dataset& Sender, TIB_UpdateKind Kind, TIB_UpdateAction& Action)>;
  using TIB_UpdateErrorEvent = std::function<void(TIB_Dataset& Sender, const std::exception& E, TIB_UpdateKind Kind,
                                                  TIB_UpdateAction& Action)>;
  // Writes the row in place of the generated or custom DML.
  TIB_UpdateRecordEvent OnUpdateRecord;
  TIB_UpdateErrorEvent OnUpdateError;
  // Writes the Fields row's blob contents again whose ids no longer
  // address anything on the server; true when one had to be written.
  bool HandleMissingBlob();

  // ---- Cached updates of a buffered dataset (nothing to do here) -----------------------------------
  // Mode 0 reverts every cached insert and edit (deletes stay); mode 1 copies AColumn's master
  // value into the current row when it is a cached change.
  virtual void SynchronizeCachedUpdates(int Mode, TIB_Column* AColumn) {
    (void)Mode;
    (void)AColumn;
  }
  // The master's row being edited has a link column changed: the cached
  // rows typed under its old value take the new one.
  virtual void FollowMasterKeyEdit() {}
  // The current row is a cached insert (edit, delete) not yet applied.
  virtual bool CurrentRowIsCachedInsert() const { return false; }
  virtual bool CurrentRowIsCachedEdit() const { return false; }
  virtual bool CurrentRowIsCachedDelete() const { return false; }
  // The current row's cached insert is being cancelled.
  virtual bool CancellingCachedInsert() const { return false; }
  // The current row's posted change is being taken back (its master links
  // may go back to the values they had).
  virtual bool RevertingRowChange() const { return false; }
  // The current row is being deleted by a post.
  virtual bool PostingDelete() const { return FState == dssDelete && FIsPostingLevel > 0; }
  // Inserting and posting the row.
  virtual bool PostingInsert() const { return FState == dssInsert && FIsPostingLevel > 0; }
  // Positions on the row of Bookmark (a buffered dataset; nothing here).
  virtual void SysSeekBookmark(const std::string& ABookmark) { (void)ABookmark; }
  // Action 0: every buffered dataset keyed on this one that has
  // KeyDescLinks looks ARow's key up and writes its descriptive columns
  // into ARow's columns named by those links.
  void KeyToChildAction(int Action, TIB_Row* ARow);
  // The values of AResultFields at the row whose AKeyFields hold
  // AKeyValues (Unassigned: no such row); only a buffered dataset answers.
  virtual Variant KeyDescLookup(const std::string& AKeyFields, const Variant& AKeyValues,
                                const std::string& AResultFields) {
    (void)AKeyFields;
    (void)AKeyValues;
    (void)AResultFields;
    return Variant();
  }

  // ---- Data sources --------------------------------------------------------------------------------
  // The data sources attached to this dataset, in the order of the
  // statement's links.
  int GetDataSourceCount() const;
  // Null for an index out of range.
  TIB_DataSourceRef* GetDataSources(int Index) const;

  // ---- Events ---------------------------------------------------------------------------------------
  TIB_KeyDatasourceEvent OnKeySourceStateChanged;
  TIB_DatasetEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeScroll, AfterScroll;
  TIB_DatasetEvent BeforeSearch, AfterSearch, BeforeEdit, AfterEdit, BeforeInsert, AfterInsert;
  TIB_DatasetEvent BeforeDelete, AfterDelete, BeforePost, AfterPost, AfterPosted, BeforeCancel, AfterCancel;
  TIB_DatasetEvent OnNewRecord, OnOrderingChanged, AfterFetchRow, AfterFetchEof;
  TIB_CallbackEvent OnCallback;
  TIB_GetRecordCountEvent OnGetRecordCount;
  TIB_GetCanScrollEvent OnGetCanScroll;

  // ---- TIB_DatasetPeer -----------------------------------------------------------------------------
  TIB_TranComponent& DatasetComponent() override { return *this; }
  TIB_DatasetPeer* PeerMaster() const override { return MasterDataset(); }
  bool IsBuffered() const override { return false; }
  bool Unidirectional() const override { return true; }
  bool IsBindingCursor() const override { return false; }
  bool IsInternalCursor() const override { return false; }
  bool IsLocateCursor() const override { return false; }
  bool HasOrderingColumn() const override { return FOrderingField != nullptr; }
  bool HasKeyLinks() const override { return FKeyLinks.Count() > 0; }
  // Also true when the transaction that writes is read-only.
  bool ReadOnly() const override;
  bool Active() const override { return TIB_Statement::Active(); }
  bool BufferActive() const override;
  bool NeedToPost() const override { return NeedToPostState(FState); }
  // The state of the row being posted (or posted last).
  TIB_DatasetState PostedState() const { return FPostedState; }
  // A change while not editing may start the edit and reload the row.
  bool PreservesColumnEdits() const override { return !NeedToPost(); }
  bool IsInserting() const override { return FState == dssInsert; }
  bool CachedUpdates() const override { return false; }
  bool IsFetching() const override { return FFetching; }
  bool CursorIsOpen() const override { return FCursorIsOpen != nullptr; }
  bool CursorWasKilled() const override { return FCursorWasKilled != nullptr; }
  TIB_CommitAction CommitAction() const override { return FCommitAction; }
  TIB_RefreshAction RefreshAction() const override { return FRefreshAction; }
  unsigned DatasetFlags() const override { return FDatasetFlags; }
  void ClearDatasetFlags(unsigned mask) override { FDatasetFlags &= ~mask; }
  void IncludeDatasetFlags(unsigned mask) { FDatasetFlags |= mask; }
  // The cursor column of each key-row column (KeyRowNumColumn: the
  // synthetic row key), as the key row was laid out.
  const std::vector<int>& KeyRowColumnsMap() const { return FKeyRowColumns; }
  unsigned DMLCacheFlags() const override { return FDMLCacheFlags; }
  virtual void Edit() { SysEdit(); }
  virtual void Insert() { SysInsert(); }
  virtual bool CanModify() const;
  // Outside the edit states (and search) raise "Cannot Post current Row" /
  // "Cannot cancel current Row".
  void Post() override;
  void Cancel() override;
  void KillCursor() override;
  int SysFetchAll(int aMaxTicks, int aMaxRows) override;
  void RefreshKeysKeepBookmark() override { RefreshKeys(RowBookmark()); }
  void RefreshKeys() override { RefreshKeys(std::string()); }
  bool ReleaseRowLock(TIB_Transaction* t) override;
  void ApplyUpdates(TIB_ApplyPart) override {}
  void CancelUpdates() override {}
  void CommitUpdates() override {}
  void RollbackAppliedUpdates(TIB_Transaction&) override {}
  void CommitAppliedUpdates(TIB_Transaction&) override {}
  void DoDMLCacheReceiveItem(const TIB_DMLCacheItem& Item) override;

  void ProcessLinkEvent(TIB_StatementEventType AEvent, const void* Info) override;
  // The dataset's query and its update statements'.
  void CancelQuery() override;
  void SetConnection(TIB_Connection* C) override;
  void SetTransaction(TIB_Transaction* T) override;
  void SetTransactionForUpdates(TIB_Transaction* T) override;

 protected:
  ~TIB_Dataset() override;
  void Teardown() override;
  // Sets one of the update modes and passes it on to the update statements.
  void ChangeUpdateMode(TIB_UpdateMode& Mode, TIB_UpdateMode Value);
  // The row keys are DB_KEYs, which address a record slot only inside the
  // transaction start that read them.
  bool KeysAreScopedDBKeys() const;
  // The start of the transaction whose cursor read the row keys.
  uint64_t KeysReadInStart() const { return FKeysReadInStart; }
  // The start that read the key of the row being written, when it differs
  // from the dataset's (0: the dataset's).
  virtual uint64_t WrittenRowKeyReadInStart() const { return 0; }
  // The row being written is found by the old value of every column.
  bool FindsRowByEveryOldValue() const { return FFindRowByEveryOldValue; }
  void ProcessTransactionEvent(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent) override;

  // ---- Open, close and fetch steps ------------------------------------------------------------------
  virtual bool SysOpen(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum);
  bool SysOpen() { return SysOpen(std::string(), std::string(), IB_NoRowNum); }
  // Runs the steps of an open; when they raise after the dataset became
  // active, it is closed again before the error goes on.
  void CloseIfOpenFails(const std::function<void()>& OpenSteps);
  void SysClose() override;
  // An open cursor is killed before the handle is renewed.
  void SysReallocate() override;
  virtual void SysJustBeforeOpen() {}
  virtual void SysJustAfterOpen();
  virtual void SysBeforeOpen();
  virtual void SysAfterOpen();
  virtual void SysBeforeClose();
  virtual void SysAfterClose();
  void SysCloseCursor();
  void API_OpenCursor(const std::string& aCursorName, TIB_Transaction* aTran, ISC_STATUS& ErrCode,
                      TIB_StatusVector& Status);
  // The statement's close, then the open-cursor count of the transaction
  // that held the cursor.
  void API_CloseCursor();
  virtual bool SysFetchNext();
  // SysFetchNext's work; Quiet (only when QuietForwardFetch said so)
  // refreshes the row with RefreshQuietly and leaves out the after-fetch
  // step, which has nothing to do then.
  bool FetchNextRow(bool Quiet);
  // For a forward-only dataset (the caller's to know): true when stepping
  // to its next row needs no
  // step around the fetch: browsing an unmodified row that is not its
  // first, no fetch series, held controls, master change, refresh or row
  // lock; no scroll, can-scroll or after-fetch event, no statement link
  // or key source,
  // nothing watching the session's busy brackets; and a row that may be
  // refreshed quietly. The before-scroll checks and the after-scroll
  // state change then have nothing to do.
  bool QuietForwardFetch();
  virtual bool SysFetchSingle();
  virtual bool SysAfterFetchCursorRow();
  virtual void SysAfterFetchCursorEof(bool WasKilled);
  virtual void SysFirst();
  virtual void SysLast();
  virtual int SysMoveBy(int JumpRecs);
  virtual int SysCursorMoveByRow(int JumpRecs);
  virtual int64_t SysRecordCount();
  virtual int64_t SysGetCursorRecordCount();
  virtual bool SysRefresh(bool aRows, bool aKeys, const std::string& aBookmark);
  // After a refresh opened the dataset again: moves onto the saved row (its
  // bookmark, row number, or the end) as RefreshAction says; true when it
  // stands on that row.
  virtual bool SysRefreshPosition(const std::string& aBookmark, int32_t aRowNum, bool aEof);
  virtual void SysSyncCursorPos() {}
  void CheckCursorName();
  void CloseOffToEof();

  // ---- Statement steps -------------------------------------------------------------------------------
  void SysExecute() override;
  void SysExecSelect(ISC_STATUS& ErrCode, TIB_StatusVector& Status) override;
  void SysBeforeExecute() override;
  void SysAfterExecuteForOutput() override;
  void SysAfterPrepare() override;
  void SysUnprepare(bool AllowCache) override;
  void SysDeallocate(bool AllowCache) override;
  void SysPrepareFailed(int Sequence) override;
  void SysActiveChange() override;
  void SysPreparedChanged() override;
  bool SysNeedReprepare() override;

  // ---- States and scrolling ------------------------------------------------------------------------------
  virtual void SysUpdateState();
  virtual bool SysGetCanScroll();
  virtual void SysBeforeScroll();
  void SysAfterScroll() override;
  virtual void DoBeforeScroll() { LaunchDSEvent(BeforeScroll); }
  virtual void DoAfterScroll() { LaunchDSEvent(AfterScroll); }
  void DoBeforeOpen() { LaunchDSEvent(BeforeOpen); }
  void DoAfterOpen() { LaunchDSEvent(AfterOpen); }
  void DoBeforeClose() { LaunchDSEvent(BeforeClose); }
  void DoAfterClose() { LaunchDSEvent(AfterClose); }
  void DoOrderingChanged() { LaunchDSEvent(OnOrderingChanged); }
  void DoBeforeSearch() { LaunchDSEvent(BeforeSearch); }
  void DoAfterSearch() { LaunchDSEvent(AfterSearch); }
  void DoBeforeEdit() { LaunchDSEvent(BeforeEdit); }
  void DoAfterEdit() { LaunchDSEvent(AfterEdit); }
  void DoBeforeInsert() { LaunchDSEvent(BeforeInsert); }
  void DoAfterInsert() { LaunchDSEvent(AfterInsert); }
  void DoBeforeDelete() { LaunchDSEvent(BeforeDelete); }
  void DoAfterDelete() { LaunchDSEvent(AfterDelete); }
  void DoBeforePost() { LaunchDSEvent(BeforePost); }
  void DoAfterPost() { LaunchDSEvent(AfterPost); }
  void DoAfterPosted() { LaunchDSEvent(AfterPosted); }
  void DoBeforeCancel() { LaunchDSEvent(BeforeCancel); }
  void DoAfterCancel() { LaunchDSEvent(AfterCancel); }
  void DoNewRecord() { LaunchDSEvent(OnNewRecord); }
  // Moves to the row of the key source's key.
  virtual void DoKeyDataChange(TIB_Column* AField);
  void LaunchDSEvent(const TIB_DatasetEvent& E);
  // Parameter values changed: refreshes the cursor when asked to.
  virtual void SysAfterParamsDataChange();

  // ---- Steps of the layers that come later (master-detail and key links,
  // editing and DML, data sources); they do nothing here. ---------------------------------------------
  // ---- Editing steps (IB_DatasetEditing.cpp); the buffered dataset
  // overrides the row steps for its buffer and cached updates. ----------------------------------------
  virtual void SysPost(bool CancelUnmodified, bool IsRetaining);
  virtual void SysCancel();
  virtual void SysEdit();
  virtual void SysInsert();
  virtual void SysExecPost(bool IsRetaining);
  virtual void SysPostEditedRow();
  virtual void SysPostInsertedRow();
  virtual void SysPostDeletedRow();
  virtual void SysCancelEditedRow();
  virtual void SysCancelInsertedRow();
  virtual void SysCancelDeletedRow();
  virtual bool SysEditCursorRow();
  virtual bool SysInsertCursorRow();
  virtual bool SysDeleteCursorRow();
  virtual bool SysLockCursorRow();
  virtual void SysLockRow();
  // The row no longer belongs to the dataset's rows (after a delete, or an
  // edit that took it out of the select).
  virtual void SysRemoveCursorRow(int Reason);
  virtual void SysInsertRow();
  virtual void SysUpdateKeyData(TIB_Row* ARow) { (void)ARow; }
  virtual void ProcessAfterPost(bool IsRetaining);
  virtual void SysNewRecord();
  virtual void SysGetDefaultValues();
  virtual void SysGetGeneratorValues();
  virtual void SysGetServerDefaults(bool PreSetDefaults);
  virtual bool DoConfirmDelete();
  virtual void DoDMLCacheAnnounceItem(TIB_DMLCacheItemType ItemType);
  void DefaultDMLCacheAnnounceItem(TIB_DMLCacheItemType ItemType);
  virtual void DefaultDMLCacheReceivedItem(const TIB_DMLCacheItem& Item) { (void)Item; }
  // A write into the Fields row: the dataset may enter dssEdit or dssInsert.
  void SysBeforeFieldDataChange(TIB_Column* AField);
  // A write in dssPrepared or dssBrowse: refused where no post could store it, else it starts the
  // edit (or the insert); a write that does not become one is refused.
  void SysBeforeBrowseWrite(TIB_Column& AField);
  // A write into the Fields row has been made.
  virtual void SysAfterFieldDataChange(TIB_Column* AField) { (void)AField; }
  void SysBeforeEdit();
  virtual void SysAfterEdit();
  void SysBeforeInsert();
  virtual void SysAfterInsert();
  void SysBeforeDelete();
  virtual void SysAfterDelete();
  void SysBeforePost();
  virtual void SysAfterPost();
  virtual void SysAfterPosted();
  void SysBeforeCancel();
  virtual void SysAfterCancel();
  void SysSyncUpdateMode();
  virtual void SysPostSearch(bool DoOpen);
  virtual void SysCancelSearch();
  virtual void SysSearch();
  virtual void SysKeyDataChange(TIB_Column* AField);
  virtual void SysMasterDataChange(TIB_Column* AField);
  virtual void SysUpdateKeyLinksData();
  // While one lives, the rows this dataset shows again without the user
  // moving it (a cancel, an apply, a refresh) are not written into its key
  // source's row.
  class TKeySourceKept {
   public:
    explicit TKeySourceKept(TIB_Dataset& D) : D_(D) { ++D_.FKeyChildUpdatingLevel; }
    ~TKeySourceKept() { --D_.FKeyChildUpdatingLevel; }
    TKeySourceKept(const TKeySourceKept&) = delete;
    TKeySourceKept& operator=(const TKeySourceKept&) = delete;

   private:
    TIB_Dataset& D_;
  };
  // A lookup stands on its key source's row again, outside a key-child
  // update.
  void FollowKeySource();
  virtual void SysClearLock();
  virtual void SysGetTempBlobs() {}
  virtual void SysDefineKeyLinks();
  virtual std::string MasterParamName(int Index) { return GetMasterLinkParamName(Index); }
  void SysBeforeSearch() { DoBeforeSearch(); }
  void SysAfterSearch() { DoAfterSearch(); }
  void SysUpdateDescriptors() override;
  void SysDescribeVARList(TIB_Row& Row) override;
  virtual std::string GetRefineCriteria() { return std::string(); }

  // ---- Update operation steps (IB_DatasetUpdateOps.cpp) --------------------------------------------
  // Runs SysUpdateOperation until Action is not uacRetry.
  virtual void UpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action, const TIB_DatasetErrorEvent& ErrorEvent,
                               TIB_PostMethod PostMethod);
  // One attempt at the row's write. Where a later step of the attempt can
  // fail after its statement changed rows (a check of the rows it touched,
  // a further table's statement, the row's re-read, a handler's further
  // statements), the attempt runs behind a savepoint of its own: when it
  // fails, what it wrote is undone before the error handlers run, so that
  // no later commit stores it. A single statement that can fail only by
  // itself needs none: the server undoes a failed statement alone.
  virtual void SysUpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action,
                                  const TIB_DatasetErrorEvent& ErrorEvent, TIB_PostMethod PostMethod);
  // A failed attempt whose write the dataset records as done (an apply's
  // row written before its re-read failed) keeps that write.
  virtual bool KeepsFailedWrite() const { return false; }
  // Whether the current row write's savepoint is set: what the write
  // changed can still be undone.
  bool WriteCanBeUndone() const { return FWriteAttempt && FWriteAttempt->Savepoint; }
  // A step after a write that stays (no savepoint can undo it) failed with
  // E: the post completes, then raises an error that says the row was
  // stored and what failed (Step, e.g. "reading it back after the write").
  void NoteFailureAfterStoredWrite(const std::string& Step, const std::exception& E);
  // Raises the error noted by NoteFailureAfterStoredWrite, once.
  void RaiseFailureAfterStoredWrite();
  void ForgetFailureAfterStoredWrite() { FFailureAfterStoredWrite.clear(); }
  // Whether the row is read back after the write that D makes (the update
  // statement of Kind, its text made), so that a failed read follows a
  // write the server holds.
  virtual bool RereadsAfterWrite(TIB_UpdateKind Kind, const TIB_UpdateDSQL& D) {
    (void)Kind;
    (void)D;
    return false;
  }
  // The savepoint of a failed attempt was rolled back: nothing of its write
  // is left, so a retry writes the row anew.
  virtual void FailedWriteUndone() {}
  // A failure the dataset mends itself (a blob id the server no longer
  // knows): Action becomes uacRetry and the answer is true.
  virtual bool SysProcessUpdateException(const std::exception& E, TIB_UpdateAction& Action);
  virtual void UpdateError(const std::exception& E, TIB_UpdateKind Kind, TIB_UpdateAction& Action);
  virtual void DoUpdateRecord(TIB_UpdateKind Kind, TIB_UpdateAction& Action);
  // Before a cached update of Node is applied (nothing to do here).
  virtual void SysBeforeUpdateOperation(TIB_Node* Node, TIB_UpdateAction& Action) {
    (void)Node;
    (void)Action;
  }
  // The failure of the last update operation that failed.
  std::exception_ptr LastUpdateError() const { return FLastUpdateError; }
  // The post's transaction, when one took a write, is forgotten; it is
  // activated when nothing else activated it meanwhile.
  void CheckPostActivation();
  bool HasPostRetained() const { return FHasPostRetained; }
  void SetHasPostRetained(bool Value) { FHasPostRetained = Value; }

  // ---- SQL steps (IB_DatasetAssembly.cpp) ----------------------------------------------------------
  bool SysNeedToRefineSQL() override;
  void SysRefineSQL() override;
  void SysInitRawSQL() override;
  void SysPrepareSQL() override;
  void SysFinishRawSQL() override;
  bool SysSQLChange(TStringList& Sender) override;
  void SQLSectionChange(TStringList& Sender);
  // The WHERE or HAVING section is being written: the statement stays the same.
  bool WhereSectionChanging() const { return FSQLSectionChanging == sqsWhere || FSQLSectionChanging == sqsHaving; }
  virtual void SysCheckOrderingLink();
  // Looks the ordering column up again, in the Fields row as it is laid out now.
  void FindOrderingField() {
    FOrderingField = (Prepared() && !FOrderingLink.empty()) ? FindField(FOrderingLink) : nullptr;
  }
  virtual void SysCheckSearchingLink();
  TIB_ForUpdateFacts ForUpdateFacts();
  bool RefiningSQL() const { return FRawSQLPass == 2; }
  // The dataset's own statement and the update statements it made.
  std::vector<TIB_Statement*> QueryStatements();

  // ---- TIB_DatasetStates hooks -------------------------------------------------------------------------
  bool SysIsDestroying() const override { return IsDestroying(); }
  bool SysIsDesigning() const override { return IsDesigning(); }
  void SysAdjustPostPending(int Delta) override;
  void HandleStateChangeError(const std::exception& E) override;
  void SendFieldsDataChange() override;
  void DoLinkStateChanged() override;
  void SysBeginBusy(bool Yield) override { BeginBusy(Yield); }
  void SysEndBusy() override { EndBusy(); }
  bool CallbacksFrozen() const override;
  bool FireCallback(TIB_CallbackStatus Status, bool& Abort) override;
  void SysAppCallback() override;

  bool FCursorEof = false;
  TIB_Transaction* FCursorIsOpen = nullptr;
  TIB_Transaction* FCursorWasKilled = nullptr;

 private:
  void ListWithTransaction(TIB_Transaction*& Listed, TIB_Transaction* T);
  void ListWithConnection(TIB_Connection* C);

  // The type of the fields row's after-modify handler this dataset sets.
  const std::type_info* FFieldsAfterModify = nullptr;
  bool FAutoFetchFirst = true;
  bool FAutoFetchAll = false;
  bool FClosePending = false;
  bool FParamWasChanged = false;
  std::string FCursorName;
  int64_t FCursorRecordCount = 0;
  int32_t FMaxRows = 0;
  uint32_t FMaxTicks = 0;
  std::string FOpenBookmark, FOpenRefineStr;
  int32_t FOpenRowNum = IB_NoRowNum;
  bool FOpenEof = false;
  int FOpenCurLevel = 0, FOpenMaxLevel = 0;
  bool FRefreshBof = false, FRefreshEof = false;
  int32_t FRefreshRowNum = 0;
  std::string FRefreshBookmark, FRefreshRefineStr;
  int FRefreshCurLevel = 0, FRefreshMaxLevel = 0;
  bool FRefreshWasScrolled = false, FRefreshResult = false;
  int FScanningLevel = 0, FMaxScanLevel = 0;
  std::string FClosedBookmark, FClosedRefineStr;
  int32_t FClosedRowNum = 0;
  bool FClosedBof = false, FClosedEof = false;
  bool FWasSearching = false;
  bool flag_open_after_load = false;
  TIB_CommitAction FCommitAction = caClose;
  TIB_RefreshAction FRefreshAction = raOpen;
  unsigned FDatasetFlags = 0;
  TIB_Transaction* FIsRowLocked = nullptr;

  bool FRequestLive = false;
  bool FReadOnly = false;
  bool FPreventEditing = false;
  bool FPreventDeleting = false;
  bool FPreventSearching = false;
  bool FPessimisticLocking = false;
  bool FRefreshOnParamChange = false;
  bool FKeyLinksAutoDefine = false;
  TIB_UpdateMode FUpdateModeEdit = umAllCursorPos;
  TIB_UpdateMode FUpdateModeDelete = umAllCursorPos;
  TIB_UpdateMode FUpdateModeInsert = umAllCursorPos;
  TIB_UpdateMode FCachedUpdateModeEdit = umModWhereMod;
  TIB_UpdateMode FCachedUpdateModeDelete = umModWhereMod;
  TIB_UpdateMode FCachedUpdateModeInsert = umModWhereMod;
  TIB_StringList FEditSQL, FDeleteSQL, FLockSQL, FInsertSQL, FSelectRowSQL;

  // Editing and DML.
  friend class TIB_UpdateSQL;
  friend class TIB_UpdateDSQL;
  // Sets, releases or rolls back to the savepoint of this dataset's row
  // lock (Verb "SAVEPOINT ", "RELEASE SAVEPOINT ", "ROLLBACK TO SAVEPOINT ").
  // A release lets go of this savepoint only, not of later ones.
  bool RowLockSavepoint(TIB_Transaction* Tran, const char* Verb, bool RaiseError);
  // Runs Verb + Name on the transaction (" ONLY" added to a release);
  // false when it failed or the transaction is not started.
  bool RunSavepointVerb(TIB_Transaction* Tran, const char* Verb, const std::string& Name, bool RaiseError);
  // The row write under way (SysUpdateOperation), innermost first.
  struct TWriteAttempt {
    TIB_UpdateKind Kind;
    TIB_Transaction* Savepoint = nullptr;  // where its savepoint was set; null: none
    TWriteAttempt* Outer = nullptr;
  };
  // Right before the statement D of a row write runs: sets the write's
  // savepoint when a later step can fail after D changed rows (LaterSteps
  // answers for a further statement or a check of the rows D touched; the
  // dataset knows whether the row is read back).
  void BeforeRowStatement(TIB_UpdateKind Kind, const TIB_UpdateDSQL& D, const std::function<bool()>& LaterSteps);
  // Whether the written row is announced to the DML cache (the flag of its
  // item type, not a retaining post).
  bool AnnouncesWrite(TIB_DMLCacheItemType ItemType) const;
  // Whether announcing a write of Kind runs code that may raise: the
  // announce handler, or a dataset of the transaction that receives it.
  bool AnnounceCanFail(TIB_UpdateKind Kind);
  // Announces the row just written. A raise undoes the write with the
  // attempt when its savepoint is set; a write that stays counts as done and
  // the failure is reported after it.
  void AnnounceWrittenRow(TIB_DMLCacheItemType ItemType);
  // Whether the key links find one row at most: a primary key of the key
  // relation (all of its columns, none of their old values null) or the
  // DB_KEY. Answered once per set of key links.
  bool KeyFindsOneRow();
  // The savepoint of the current row write: set in the started writing
  // transaction (none under the server's auto-commit, which commits each
  // statement). Its end rolls back to it when Undo, then lets it go.
  void BeginWriteSavepoint();
  void EndWriteSavepoint(TWriteAttempt& Attempt, bool Undo);
  std::string WriteSavepointName() const;
  int FWriteSavepointLevel = 0;
  TWriteAttempt* FWriteAttempt = nullptr;
  std::string FFailureAfterStoredWrite;  // the message of NoteFailureAfterStoredWrite
  signed char FKeyLinksPrimary = -1;  // -1: not known yet
  // Ends the row lock's savepoint: the lock's update is undone only when
  // nothing written after it would be undone with it (Undo), else the
  // savepoint is released and the lock lasts until the transaction ends.
  void EndRowLockSavepoint(TIB_Transaction* Tran, bool Undo);
  // The savepoint is gone with the transaction's end (or never was set).
  void ForgetRowLockSavepoint(TIB_Transaction* Tran);
  // The row-lock savepoints open in Tran (kept in the transaction).
  std::vector<TIB_RowLockMark>& RowLockMarks(TIB_Transaction* Tran);
  // A retaining post keeps what it wrote: the lock's savepoint moves after it.
  void MoveRowLockSavepoint(TIB_Transaction* Tran);
  // A DB_KEY addresses the row only inside the transaction that read it.
  void CheckDBKeyScope(TIB_Transaction* Tran);
  // Cancels the row when its last post was skipped by the error handler.
  void CancelSkippedRow();
  // Posts the Fields row's blobs, writes the row, and accepts or rejects
  // the buffers by the outcome.
  void PostFieldsRow(const std::function<void()>& WriteRow);
  TIB_DatasetState FPostedState = dssInactive;
  TIB_DatasetState FCancelledState = dssInactive;
  bool FPreventInserting = false;
  bool FIsCancelling = false;
  int FIsPostingLevel = 0;
  int FIsPostRetainingLevel = 0;
  bool FHasPostRetained = false;
  int FWasPostSuccessful = 0;
  // The error handler answered "skip": the row was left unwritten.
  bool FPostSkipped = false;
  // The transaction whose cursor read the row keys, and which of its starts
  // that was (a DB_KEY stays valid only until that start ends hard).
  const TIB_Transaction* FKeysReadIn = nullptr;
  uint64_t FKeysReadInStart = 0;
  // The DB_KEY of the row being written was read by an ended start (a
  // change kept pending over it): the slot may hold another row now, so
  // the statement finds the row by the old value of every column as well.
  bool FFindRowByEveryOldValue = false;
  bool FGetServerDefaults = false;
  bool FCheckRequired = true;
  bool FAutoPostDelete = true;
  TIB_StringList FDefaultValues, FGeneratorLinks, FConfirmDeletePrompt;
  unsigned FDMLCacheFlags = 0;
  std::unique_ptr<TIB_UpdateSQL> FUpdateSQL;
  TIB_Transaction* FPostToServerTran = nullptr;
  int64_t FPostToServerSeq = 0;
  std::exception_ptr FLastUpdateError;

  // SQL assembly.
  TIB_StringList FSQLSections[10];
  TIB_StringList FKeyLinks, FMasterLinks, FMasterParamLinks;
  TIB_StringList FOrderingItems, FOrderingLinks, FSearchingLinks;
  TIB_StringList FSQLOrderLinks;
  TIB_StringList FSQLUnionItems, FSQLWhereLow, FSQLWhereMed, FSQLWhereHigh;
  int FOrderingItemNo = 0;
  int FOrderingItemNoChanging = 0;
  std::string FOrderingLink;
  TIB_Column* FOrderingField = nullptr;
  int FOrderingLinkChanging = 0;
  std::string FSearchingLink, FSearchingParamName;
  TIB_Column* FSearchingParam = nullptr;
  int FSearchingLinkChanging = 0;
  std::string FMasterWhere;
  bool FSQLWhereChanged = false;
  bool FSQLOrderChanged = false;
  int FSQLSectionChanging = 0;
  std::string FAssignedSQLWhere;
  bool FNeedRefine = false;
  int FRawSQLPass = 0;

  TIB_Column* OrderingFieldOfItem(int Index);
  // A live dataset whose SQL names FOR UPDATE columns: the other columns
  // of its rows may not be written.
  void MarkColumnsNotInForUpdate();

  // Master-detail and key links.
  void SetLinkSource(TIB_DatasetLinkRef*& Link, TIB_DataSourceRef* ADataSource, bool Master);
  // The master whose search this detail joins (MasterSearch, both in
  // dssSearch), else null.
  TIB_Dataset* SearchingMaster() const;
  // A closed dataset whose rows came from a search goes back to it.
  bool ReturnsToSearch();
  void MasterDataChangeOnce();
  void DefineKeyLinksNow();
  TIB_DatasetLinkRef* FMasterLink = nullptr;
  TIB_DatasetLinkRef* FKeyLink = nullptr;
  TIB_StringList FKeyDescLinks;
  bool FKeySeeking = true;
  bool FMasterSearch = false;
  unsigned FMasterSearchFlags = msfOpenMasterOnOpen | msfSearchAppliesToMasterOnly;
  bool FMasterSearchWasActive = false;
  int FKeyDataFreezeLevel = 0;
  int FKeyChildUpdatingLevel = 0;
  // A lookup writes its descriptions into columns of this dataset's row
  // (columns of the select that no table stores, kept for them).
  int FKeyDescriptionWrites = 0;
  int FMasterDataChangeMaxLevel = 0;
  bool FKeyLinksMapsValid = false;
  bool FMasterLinksMapsValid = false;
  std::vector<TIB_LinkMapEntry> FKeyLinksMap, FKeyDescLinksMap, FMasterLinksMap, FMasterParamLinksMap;
  bool FKeyLinksAutoDefined = false;
  bool FKeyLinksAreDBKEY = false;
  std::vector<int> FKeyRowColumns;
  TStringList* FSearchCriteria = nullptr;
  int FIsPostingSearchLevel = 0;

  TIB_Transaction* FListedTransaction = nullptr;
  TIB_Transaction* FListedTransForUpdates = nullptr;
  TIB_Connection* FListedConnection = nullptr;
};

}  // namespace lumbro
