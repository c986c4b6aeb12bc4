// TIB_BDataset: the scrollable, buffered select dataset. Every fetched row
// becomes a node of its node list, keyed by the row's key columns (the key
// links) or, without key links, by a synthetic counter KEYROWNUM; the
// dataset moves to any row number in both directions, keeps bookmarks (the
// key bytes in hex) that survive a re-open, and locates rows by values or
// by key.
//
// With FetchWholeRows the main cursor reads whole rows and a node keeps
// its record; without it the main cursor reads the keys only and each
// record is read by key through a binding cursor when a row is first
// shown. The Fields row and the buffer row are rows of their own, loaded
// from the nodes.
//
// The steps that master-detail links, editing and data sources add later
// are the virtual hooks of TIB_Dataset; they keep their defaults here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/buffered/IB_BDatasetText.h"
#include "db/buffered/IB_BindingCursor.h"
#include "db/client/IB_CharCase.h"
#include "db/client/IB_Filter.h"
#include "db/client/IB_NodeList.h"
#include "db/client/IB_StatementCore.h"
#include "db/statement/IB_Dataset.h"

namespace lumbro {

class TIB_InternalCursor;
class TIB_LocateCursor;

enum TIB_LocateOption { lopCaseInsensitive = 1, lopPartialKey = 2, lopFindNearest = 4, lopCheckOnServer = 8 };
using TIB_LocateOptions = unsigned;

class TIB_BDataset : public TIB_Dataset, public TIB_FilterDataset {
 public:
  explicit TIB_BDataset(TComponent* AOwner = nullptr);

  // ---- Settings ---------------------------------------------------------------------------------
  bool FetchWholeRows() const { return FFetchWholeRows; }
  void SetFetchWholeRows(bool Value);
  bool SuppressDupRecs() const { return FSuppressDupRecs; }
  uint32_t CurBufferTimeout() const override { return FCurBufferTimeout; }
  uint32_t IncSearchKeyInt() const { return FIncSearchKeyInt; }
  uint32_t IncSearchSeekInt() const { return FIncSearchSeekInt; }
  const std::string& KeySQLSelect() const { return FKeySQLSelect; }
  // A select of the user's that reads one whole row by its key (the key
  // columns in order as parameters BIND_0, BIND_1, ...), in place of the
  // one made from the dataset's SQL; empty: made from the SQL.
  TIB_StringList& SQLCustomKeySelect() { return FSQLCustomKeySelect; }
  bool CursorIsKeyFields() const { return FCursorIsKeyFields; }
  int32_t LastAllocatedKeyVal() const { return FLastAllocatedKeyVal; }
  TIB_RefineZone RefineZone() const { return FRefineZone; }

  TIB_BindingCursor* FieldsCursor() const { return FFieldsCursor; }
  TIB_BindingCursor* BufferCursor() const { return FBufferCursor; }
  TIB_NodeList& NodeList() { return FNodeList; }
  // Frees the statements of the binding and locate cursors, then the
  // dataset's own; each is made again on its next use.
  void FreeServerResources() override;

  // ---- Rows -------------------------------------------------------------------------------------
  // The current row (its own row, loaded from the current node) once the
  // layout is known, else the cursor row.
  TIB_Row& Fields() override;
  TIB_Row& BufferFields() override;
  TIB_Row& KeyFields() override { return *FKeyRow; }

  // ---- Positions ------------------------------------------------------------------------------------
  bool Bof() const override { return FNodeList.GetCurBof(); }
  bool Eof() const override { return FNodeList.GetCurEof(); }
  int32_t RowNum() const override { return FNodeList.GetCurRowNum(); }
  void SetRowNum(int32_t Value) override;
  int32_t BofRowNum() const override { return FNodeList.GetBofRowNum(); }
  int32_t EofRowNum() const override { return FNodeList.GetEofRowNum(); }
  int32_t BufferRowNum() const override { return FNodeList.GetBufRowNum(); }
  void SetBufferRowNum(int32_t Value) override;
  int BufferRowCount() const override { return FNodeList.GetRowCount(); }
  bool BufferBof() const override { return FNodeList.GetBufBof(); }
  bool BufferEof() override { return FNodeList.GetBufEof(); }
  bool BufferHasBof() const override { return FNodeList.BufferHasBof(); }
  bool BufferHasEof() const override { return FNodeList.BufferHasEof(); }
  void Next() override;
  void Prior();
  void Last();
  bool GotoBOF();
  bool GotoEOF();
  TIB_RowFlagSet RowFlags() const;

  // ---- Bookmarks --------------------------------------------------------------------------------
  std::string Bookmark() override;
  void SetBookmark(const std::string& Value) override;
  std::string BufferBookmark() override;
  void SetBufferBookmark(const std::string& Value) override;
  // Marks a row to be read from the server again when it is next shown.
  void InvalidateRowNum(int32_t ARowNum) override;

  // ---- Locate ---------------------------------------------------------------------------------
  // Moves the current row (SyncCursor) or the buffer row to the first row
  // whose named columns (";"-separated) hold the values.
  bool LocateRecord(const std::string& AKeyFields, const Variant& AKeyValues, TIB_LocateOptions AOptions,
                    bool SyncCursor);
  bool Locate(const std::string& AKeyFields, const Variant& AKeyValues, TIB_LocateOptions AOptions) {
    return LocateRecord(AKeyFields, AKeyValues, AOptions, true);
  }
  // The buffer row's values of AResultFields at the row that matches;
  // Unassigned when none does. The buffer row returns where it was.
  Variant Lookup(const std::string& AKeyFields, const Variant& AKeyValues, const std::string& AResultFields);
  // Makes the row whose key is in the key row current: the buffer first,
  // then (CheckOnServer) a read of the row by its key, which spares a scan
  // for a key that is not in the result, then fetching forward.
  bool LookupKeyForFields(bool CheckOnServer = true);
  // Fetches forward until a row's key bytes equal ABuffer: 0 found, 1 end
  // of the rows, 2 aborted or closed, 5 MaxRows rows passed without it.
  int ScanForKey(const void* ABuffer, int ABufLen, int MaxRows);

  // ---- Locate and key seek -----------------------------------------------------------------
  // The cursor that finds rows on the server for LocateRecord (made on first use).
  TIB_LocateCursor* LocateCursor() const { return FLocateCursor; }
  // Makes the row whose key is in the key row the buffer row: a buffered
  // row, else the row read by its key (kept off the row list).
  bool LookupKeyForBufferFields();
  // The buffer row holds the key of the last key lookup.
  bool DoBufferFieldsMatchKeyFields();
  // Calculates the current row's calculated columns and keeps them with
  // its node (and in the buffer row when it stands on the same node).
  void CalculateFields() override;
  // How often the key-seek statement was prepared (it is kept per prepare).
  int SeekStatementPrepares() const { return FSeekPrepareCount; }

  // ---- What the buffered dataset answers itself ----------------------------------------------------
  // Never on a row that is deleted (a cached delete shown) or without a row.
  bool CanEdit() override;
  // Also not when a key column is missing from the select, unless a custom
  // insert or OnUpdateRecord writes the row.
  bool CanInsert() override;
  // The current row's cached change.
  TIB_UpdateStatus UpdateStatus() const override;
  // The fields cursor's type once it is prepared.
  TIB_StatementType StatementType() override;
  // The FOR UPDATE section of the fields cursor's prepared SQL (empty when
  // its rows are not selected for positioned writes).
  std::string GetPreparedSQLForUpdateText();
  // The dataset's query, then the binding cursors' and the locate cursor's.
  void CancelQuery() override;
  // A unidirectional buffer keeps only the row it stands on; a new value
  // unprepares the dataset first.
  virtual void SetUnidirectional(bool Value);
  // Rows were selected or unselected (no step of the dataset selects rows
  // yet, so these are never fired).
  TIB_DatasetEvent OnRowSelectedChanged, OnMultiSelect;

  // ---- TIB_DatasetPeer ----------------------------------------------------------------------------
  bool IsBuffered() const override { return true; }
  bool Unidirectional() const override { return FNodeList.Unidirectional(); }

  // ---- Master-detail and key links (IB_BDatasetLinks.cpp) ---------------------------------------
  // The row of a bookmark (a search of the key source); the first row's
  // Bof when it is gone.
  void SysSeekBookmark(const std::string& ABookmark) override;
  Variant KeyDescLookup(const std::string& AKeyFields, const Variant& AKeyValues,
                        const std::string& AResultFields) override;
  // The detail's cached changes and its master row: mode 0 reverts the
  // cached inserts and edits of every fetched row (its master row is
  // deleted, or its insert cancelled; deletes stay); mode 1 gives every fetched cached insert or edit
  // AColumn's value for the master link that reads it.
  void SynchronizeCachedUpdates(int Mode, TIB_Column* AColumn) override;
  bool CancellingCachedInsert() const override { return FCancellingCachedInsert; }
  bool RevertingRowChange() const override { return FRevertingRecord; }
  void FollowMasterKeyEdit() override;

  // ---- Row host ------------------------------------------------------------------------------------
  void SysDescribeVARList(TIB_Row& Row) override;
  TIB_Row* BindingCursorFields() override;
  void LoadCurBuffer(TIB_Row& aRow) override;

  // ---- Horizontal refinement and the in-memory filter (IB_BDatasetRefine.cpp) ---------------------
  // With an ordering item whose ordering link has POS set, positioning
  // cursors read the rows before and after a position of the ordering, so
  // that the dataset opens in the middle (Open with a refine string or a
  // bookmark) or at its end, and grows both ways from there.
  bool HorizontalRefinement() const { return FDescCursor != nullptr; }
  bool CanUseDualCursors();
  // The cursors by role: 0 crDesc, 1 crGetBof, 2..4 crSyncBof1..3,
  // 5..7 crSyncEof1..3; null when not made.
  TIB_InternalCursor* RefineCursor(int Role) const;
  // The ordering values of a row (the first three ordering columns) as a
  // refine string.
  std::string GetRefineCriteria(TIB_Row& Row);
  void ExtractRefineCriteria(const std::string& Text, std::string& S1, std::string& S2, std::string& S3);
  // The three values into three parameter columns (null ones skipped).
  void ExtractRefineCriteria(const std::string& Text, TIB_Column* P1, TIB_Column* P2, TIB_Column* P3);
  const std::string& OrderingRefineStr() const { return FOrderingRefineStr; }
  // Moves an open dataset to the position of the refine string (it is
  // opened there again).
  void SetOrderingRefineStr(const std::string& Value);
  // Re-positions the cursor that replaces a killed one right after the
  // current row: backwards (crSyncBof1) or forwards (crSyncEof1).
  void ResetRefinementCriteria(bool Ascending);
  // Ordering column Index (1 to 3) compares case-insensitively (NOCASE).
  bool OrderingColumnIsNoCase(int Index) const;

  // The filter as its in-memory text (compiled at prepare and tested on
  // each fetched row), its server text (a condition of the WHERE clause
  // while Filtered) and its PLAN. A change on an open dataset takes effect
  // at once: a new in-memory text (or Filtered, or OnFilterRecord set
  // through SetOnFilterRecord) tests the buffered rows again, a new server
  // text opens the dataset again. New filter options act as a new text of
  // each road: the buffered rows are tested again, and the dataset is
  // opened again while a server text filters it.
  void SetFilterInMemText(const std::string& Value);
  void SetFilterInSQLText(const std::string& Value);
  const std::string& FilterPlan() const { return FFilterPlan; }
  void SetFilterPlan(const std::string& Value);
  bool Filtered() const { return FNodeList.Filtered(); }
  void SetFiltered(bool Value);
  void SetFilterOptions(TIB_FilterOptions Value);
  // Whether a row passes the in-memory filter and OnFilterRecord.
  bool CheckRecordFilter(TIB_Row& Row);
  std::function<void(TIB_BDataset& Sender, TIB_Row& Row, bool& Accept)> OnFilterRecord;
  void SetOnFilterRecord(std::function<void(TIB_BDataset& Sender, TIB_Row& Row, bool& Accept)> Value);

  // ---- TIB_FilterDataset ----------------------------------------------------------------------------
  std::string FilterInSQLText() const override { return FFilterInSQLText; }
  std::string FilterInMemText() const override { return FFilterInMemText; }
  TIB_FilterOptions FilterOptions() const override { return FFilterOptions; }
  bool FindFilterColumn(const std::string& AName, TIB_FilterColumn& AColumn) const override;
  // The main cursor and, when refined, the positioning cursors of both
  // ends to their last rows.
  int SysFetchAll(int aMaxTicks, int aMaxRows) override;

 protected:
  ~TIB_BDataset() override;
  void Teardown() override;

  void SysPrepareSQL() override;
  void SysAfterPrepare() override;
  // The Fields and buffer rows, which users read and edit, take the lists too.
  std::vector<TIB_Row*> LayoutFieldRows() override;
  void SysUnprepare(bool AllowCache) override;
  // A new statement, key links, master links, calculated columns or key
  // select, another key relation, keys-only fetching or a switch of
  // unidirectional drop the rows:
  // refused while cached changes are pending.
  void SysSQLChanging(TStringList& Sender) override;
  void SysRowsLayoutChanging() override;
  // Raises the error that names the pending cached changes.
  [[noreturn]] void RefusePendingChanges();
  void SysAfterExecuteForOutput() override;
  void SysAfterOpen() override;
  void SysAfterClose() override;
  bool SysAfterFetchCursorRow() override;
  void SysAfterFetchCursorEof(bool WasKilled) override;
  bool SysFetchSingle() override;
  void DoKeyDataChange(TIB_Column* AField) override;
  void SysFirst() override;
  void SysLast() override;
  int SysMoveBy(int JumpRecs) override;
  int64_t SysRecordCount() override;
  int64_t SysGetCursorRecordCount() override;

  // Horizontal refinement (IB_BDatasetRefine.cpp).
  void SysUpdateDescriptors() override;
  bool SysNeedToRefineSQL() override;
  void SysRefineSQL() override;
  using TIB_Dataset::SysOpen;
  bool SysOpen(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum) override;
  void SysExecSelect(ISC_STATUS& ErrCode, TIB_StatusVector& Status) override;
  std::string GetRefineCriteria() override;
  // Outside the top zone the rows come through the positioning cursors.
  int SysCursorMoveByRow(int JumpRecs) override;
  // The locate cursor and the key-seek statement are freed before the
  // statement is prepared again on its renewed handle.
  void SysReallocate() override;

 private:
  friend class TIB_BindingCursor;
  friend class TIB_InternalCursor;
  // An owned cursor's errors go through the dataset's handlers first.
  void RouteErrorsHere(TIB_Component& Cursor);

  // Horizontal refinement (IB_BDatasetRefine.cpp).
  struct TIB_RefineColumn {
    int FieldNo = -1;     // in the whole-row layout; -1: not found
    std::string Ref;      // the column's text in a condition
    std::string PrmName;  // "OLNK_" ...
    bool Asc = true;
    bool NoCase = false;
  };
  // Stores a fetched row of the main cursor (Cursor is the dataset) or of
  // a positioning cursor at the Eof (AscZone) or the Bof end.
  bool AfterFetchCursorRow(TIB_Dataset& Cursor, bool AscZone);
  bool InternalCursorAfterFetchRow(TIB_InternalCursor& Cursor);
  void InternalCursorAfterFetchEof(TIB_InternalCursor& Cursor, bool WasKilled);
  void FillRefineParams(TIB_InternalCursor& Cursor);
  void GrabParamName(int Index);
  void BuildInternalCursors();
  void CleanupInternalCursors();
  void CloseInternalCursors();
  void UnprepareInternalCursors();
  // Fetches one more row for the node list at the Eof (Ascending) or Bof
  // end through the cursor chain of the refine zone.
  int NeedRefinedRecords(bool Ascending, int NumOfRecs, bool& WasAborted);
  TIB_Dataset* GrabCursorWithRevive(bool Ascending);
  TIB_InternalCursor* NextInChain(TIB_InternalCursor* Cursor) const;
  bool LastInChain(TIB_InternalCursor* Cursor) const;
  // Opens again at the first (rzTop) or last (rzBot) row of a refined
  // dataset and stands on its Bof or Eof.
  bool GotoRefinedEnd(bool AtEof);
  // The whole-row layout, where the ordering columns are found.
  TIB_Row& WholeRowLayout();
  // Whether a fetched row fails the in-memory filter (the cursor's row,
  // or the buffer row loaded from the node when only keys came).
  bool RowIsFiltered(TIB_Node* Node, TIB_Row& CursorRow);
  void CompileFilter();
  // The server part of the filter into the WHERE clause of the select
  // being prepared.
  void AddServerFilter();
  // Whether a buffered row fails the filter now (the node list asks).
  bool GetRecordIsFiltered(TIB_Node* Node);
  // Every buffered row tested again; the current row settles on a shown row.
  void RetestFilteredRows();
  // Fills the key row from a cursor's fetched row.
  void LoadKeyRow(TIB_Dataset& Cursor);
  // Cached changes of a detail (IB_BDatasetLinks.cpp).
  // With From, only the rows whose link column holds From's value follow.
  void CopyMasterValueIntoCachedRows(TIB_Column* AColumn, const TIB_Column* From = nullptr);
  // Raises (and gives the rows up) when rows kept over a lost attachment
  // have keys of another length than the prepared select's.
  // Rows kept over a lost attachment that the prepared select cannot hold
  // are given up; Report raises the error that says so.
  void CheckKeptRowsFit(bool Report = true);
  // The current row's (a cached edit) old value of AColumn becomes its new one.
  void CarryOldValue(TIB_Column* AColumn);
  // A master link value as the carried rows compare and take it.
  struct TLinkValue {
    bool Null = true;
    std::string Text;
  };
  static TLinkValue LinkValueOf(const TIB_Column* C) { return {C->IsNull(), C->IsNull() ? std::string() : C->AsString()}; }
  // Every pending insert or edit, shown or kept aside, whose column Name
  // holds From takes To (an edit's old value along with it).
  void CarryCachedRows(const std::string& Name, const TLinkValue& From, const TLinkValue& To);
  // The carries made for a master whose edits reach the server at once:
  // a rollback of its transaction takes them back, its commit keeps them.
  struct TKeyCarry {
    std::string Name;
    TLinkValue From, To;
  };
  std::vector<TKeyCarry> FServerKeyCarries;
  void EndServerKeyCarries(TIB_Transaction& Tr, bool RolledBack);
  // True when the current row was one of the reverted inserts.
  bool RevertFetchedCachedRows();
  // The details hear (through the check of their master links) that the
  // current row's insert is being cancelled.
  void AnnounceCancelledInsert();
  // The same for every fetched row whose cached insert CancelUpdates is
  // about to drop, standing on each in turn; the current row is kept.
  void AnnounceCancelledInserts();
  // Each pending edit is reverted on its own row before a cancel of all,
  // so that details hear of master keys going back.
  void RevertCachedEditsInTurn();
  void StandOnEach(const std::vector<TIB_Node*>& Rows, const std::function<void()>& Action);
  bool FCancellingCachedInsert = false;
  // The cached changes outlived an unprepare after a lost attachment; the
  // prepares that follow keep them until they are applied or cancelled.
  bool FPendingKeptAside = false;
  // The refine string of the row a bookmark names, read by its key.
  std::string RefineCriteriaOfBookmark(const std::string& ABookmark);
  // The same for the key in the KeyFields row; no node of the list takes
  // the row read.
  std::string RefineCriteriaOfKey();

  TIB_InternalCursor* FDescCursor = nullptr;
  TIB_InternalCursor* FGetBofCursor = nullptr;
  TIB_InternalCursor* FSyncBofCursor[3] = {nullptr, nullptr, nullptr};
  TIB_InternalCursor* FSyncEofCursor[3] = {nullptr, nullptr, nullptr};
  TIB_RefineColumn FRefineColumns[3];
  std::string FOrderingRefineStr;
  // What the running open was asked for (a refine string, a bookmark, the end).
  std::string FOpenRefinePending, FOpenBookmarkPending;
  bool FOpenAtEof = false;
  std::string FFilterInMemText, FFilterInSQLText, FFilterPlan;
  TIB_FilterOptions FFilterOptions = 0;
  std::unique_ptr<TIB_ExpressionItems> FFilterItems;
  // A revived cursor passes over the rows up to this key.
  TIB_InternalCursor* FRevivingCursor = nullptr;
  std::string FRevivingKey;

  // Asked by the node list for NumOfRecs more rows at an end: the rows
  // that came and count (0 when no fetch ran); WasAborted when fetching was
  // aborted or the dataset is not open.
  int NeedRecords(bool AscZone, int NumOfRecs, bool& WasAborted);
  // Up to NumOfRecs counting rows of the main cursor; at its end the list
  // learns that no more come.
  int FetchMainCursor(int NumOfRecs, bool& WasAborted);
  // Fetches until RowNum is reachable or the rows end; false when a round
  // brought nothing or fetching was aborted.
  bool CheckRowNum(int32_t& RowNum);
  // Loads the current (buffer) node into the Fields (buffer) row; false
  // when its row is gone from the server.
  bool LoadRow(bool Buffer);
  void ClearRows();
  // Empties the row list at a close or a new execute; rows with pending
  // cached changes are kept aside for the next open.
  void RemoveRows();
  bool KeyLinkIsDBKey();
  // The key SELECT and the binding cursors' key links, made from the key
  // links as soon as these are known (set by hand: before the prepare;
  // defined by the dataset: once the select's columns are described).
  // A UNION gets none: its rows are not read by key.
  void BuildKeySelect();
  // How the row select names key link AName: by the key relation's alias,
  // by a relation's alias in place of its name, or by the select list's
  // unambiguous reference. KeyLinks keep the name as it was given.
  std::string KeyReference(const std::string& AName);
  // The key links into the binding cursors: their MasterLinks, or the
  // MasterParamLinks of a key select of the user's.
  void LinkBindingCursors();
  // Whether the row's columns hold the values; a nearest locate asks
  // whether the row comes at or after them in the order of the columns in
  // turn, a column with NearestDesc set descending. NoCase tells the
  // columns compared without case and keeps their values folded, from the
  // first row on, for the rows after.
  // A text or double sought in a column of scaled integers is compared
  // with its stored integer (Scaled: the text's exact value at the
  // column's places, read once) rather than with its text.
  struct TNoCaseSearch {
    bool NoCase = false;
    std::optional<TIB_NoCaseText> Value;
    std::optional<TScaledDecimal> Scaled;
    bool NotDecimal = false;  // the text is no decimal number: compared as text
  };
  bool RowMatches(TIB_Row& Row, const std::vector<TIB_Column*>& Columns, const std::vector<Variant>& Values,
                  TIB_LocateOptions AOptions, const std::vector<bool>& NearestDesc, std::vector<TNoCaseSearch>& NoCase);
  // Whether a value can be held by a column of scaled integers: a decimal
  // text or a double with more decimals than the column keeps is in no
  // row (where the column's parameter would round it to one that is).
  static bool ValueFitsScaledColumn(const TIB_Column& Col, const Variant& Value);
  // The key of the buffer row's node ("" on no row), and the way back to it
  // after a search moved the buffer row.
  std::string BufferRowKey() const;
  void RestoreBufferRow(const std::string& Key);
  // The first row of the cached-update list (edited or new, not deleted,
  // not hidden) whose columns hold the values, made current (SyncCursor)
  // or read into the buffer row; false when there is none.
  bool LocateCachedChange(const std::vector<TIB_Column*>& Columns, const std::vector<Variant>& Values,
                          TIB_LocateOptions AOptions, bool SyncCursor);
  // Which of the columns a search with AOptions compares without case.
  static std::vector<TNoCaseSearch> NoCaseSearches(const std::vector<TIB_Column*>& Columns, TIB_LocateOptions AOptions);

  // ---- Locate and key seek (IB_BDatasetLocate.cpp) ----
  // The buffer scan: the first row from StartPos to EndPos whose columns
  // hold the values, or IB_NoRowNum. The buffer row returns where it was.
  int32_t SysLocateRecord(const std::vector<TIB_Column*>& Columns, const std::vector<Variant>& Values,
                          TIB_LocateOptions AOptions, int32_t StartPos, int32_t EndPos,
                          const std::vector<bool>& NearestDesc);
  // The server's matches in turn, each taken unless the row as this
  // dataset holds it (a pending change's values) fails HeldMatches.
  bool LocateOnServer(const std::string& AKeyFields, const Variant& AKeyValues, TIB_LocateOptions AOptions,
                      bool SyncCursor, const std::function<bool(TIB_Row&)>& HeldMatches, bool& Tried);
  // The buffered row of the key in the KeyFields row. With Twin, the same
  // walk also looks for a key that Twin->Twin takes for it: Twin->Known
  // tells that Twin->Found (null when none) is the list's first, the key's
  // bytes being nowhere and no row fetched since.
  struct TTwinSeek {
    const TIB_NodeList::TKeyTwin* Twin = nullptr;
    const TIB_Node* Found = nullptr;
    bool Known = false;
  };
  bool SeekKeyForBufferFields(TIB_NodeRef& ANodeRef, TTwinSeek* Twin = nullptr);
  // SeekKeyForBufferFields, and when no buffered key has the bytes of the
  // one in the KeyFields row, the first buffered row whose key the server
  // finds equal to it once the blanks that pad a VARCHAR are left out (its
  // key is put into the KeyFields row).
  bool SeekKeyAsServerCompares(TIB_NodeRef& ANodeRef);
  // How the server compares the key's text columns, found once per
  // preparation (from the server's columns: the first time, a query of the
  // schema): whether one has a collation under which differing texts can
  // be equal (one that ignores case or accents, a language's): then only
  // the server can say that no row has a key.
  struct TKeyTextCompare {
    bool Known = false;
    bool NeedsServer = false;
  };
  const TKeyTextCompare& KeyTextCompare();
  bool SysLookupKeyForBufferFields();
  bool SysLookupKeyForFields(const std::string& Key, bool MayReopen);
  // The key's node of the row list: looked up, else read on for through
  // the reading cursor. RowsEnded tells that the cursor's rows ended
  // without it (the key came after this result was read, or is not in it).
  bool SeekKeyForward(const std::string& Key, TIB_NodeRef& Ref, bool& RowsEnded);
  // SeekKeyForward for the key of a bookmark, as the callbacks of a fetch see it.
  bool ReadOnToBookmark(const std::string& ABookmark, TIB_NodeRef& Ref);
  // The key belongs to the dataset's result (the key-seek statement).
  bool SeekKeyOnServer();
  void SysDeallocateSeekCursors();
  // Frees the cursors made on demand (the locate cursor).
  void FreeExtraCursors();
  bool MoveCurrentTo(int32_t Pos);
  // A row just loaded from a node flagged for it computes its calculated
  // columns (the buffer row, or the Fields row).
  void CalcLoadedRow(bool Buffer);
  bool PlaceBuffer(const TIB_NodeRef& Ref);
  TIB_LocateCursor* FLocateCursor = nullptr;
  std::unique_ptr<TIB_StatementCore> FSeekCursor;
  std::string FSeekSQL;
  int FSeekPrepareCount = 0;
  std::string FKeyLookupRowData;
  TIB_NodeRef FKeyLookupRef;
  // The last key lookup found its row hidden here (a pending delete, or a
  // row the filter hides): the server's row of that key is not to be shown.
  bool FKeyLookupHidden = false;
  uint32_t FNewRowDBKeys = 0;
  int FCurLocateLevel = 0;
  int FMaxLocateLevel = 0;

  TIB_BindingCursor* FFieldsCursor = nullptr;
  TIB_BindingCursor* FBufferCursor = nullptr;
  std::unique_ptr<TIB_Row> FFieldsRow;
  std::unique_ptr<TIB_Row> FBufferRow;
  // The dataset's one key row (CursorKeyFields, laid out by the key links).
  TIB_Row* FKeyRow = nullptr;
  TIB_NodeList FNodeList;
  // The cursor column of each key column (-1: the synthetic key).
  std::vector<int> FKeyVARMap;
  TKeyTextCompare FKeyTextCompare;
  // The key and row columns of the last prepare (empty: rows numbered, or
  // unprepared): another select of the same layout keeps pending changes.
  std::string FRowsLayout;
  // The key and row columns of the last prepare, numbered rows too, and
  // those the rows kept over a lost attachment were read with.
  std::string FPreparedLayout;
  std::string FKeptRowsLayout;
  uint32_t FCurBufferTimeout = 1000;
  uint32_t FIncSearchKeyInt = 3500;
  uint32_t FIncSearchSeekInt = 180000;
  bool FFetchWholeRows = true;
  bool FSuppressDupRecs = false;
  bool FCanInsert = false;
  bool FCursorIsKeyFields = false;
  // While the Fields and buffer rows are laid out from the cursor row that
  // feeds them (their variables arrive already made nullable).
  bool FLayingOutFromCursor = false;
  std::string FKeySQLSelect;
  TIB_StringList FSQLCustomKeySelect;
  // The select's FIRST/SKIP text, and whether FIRST, SKIP or ROWS choose
  // which of its rows the dataset has.
  std::string FSelectFirstSkip;
  bool FSelectIsWindowed = false;
  // Whether the main cursor may select the keys only (a plain select).
  bool FKeySelectFits = false;
  // Whether the cursors' SQL was built for DB_KEY key links (with the DB_KEY).
  bool FSelectsDBKey = false;
  // One line "NAME=NAME" per key column, as the binding cursors link them.
  std::string FKeyRowLinks;
  int32_t FLastAllocatedKeyVal = 0;
  TIB_RefineZone FRefineZone = rzTop;

  // ---- Row positions: vanished, invalidated and re-validated rows ----------------------------------
 public:
  // The current row onto the end the result was opened at: Bof for the
  // top and the middle of a refined result, Eof for its bottom.
  void GotoNULL();
  // The buffer row off any row: onto a sentinel held in the buffer, else
  // onto the current position with an empty buffer row.
  void BufferGotoNULL();
  // Remove one row from the buffer (a row that vanished from the server);
  // false at or before Bof, or when the row cannot be reached or found.
  // Removing the current row moves it to the next row.
  virtual bool DeleteBufferBookmark(const std::string& ABookmark);
  virtual bool DeleteBufferRowNum(int32_t ARowNum);
  // Another dataset's edit of the row of key AKey (the key row's bytes;
  // ANewKey: its new key, empty when the key stayed): a buffered row is
  // read again when next shown, under its new key (one search of the
  // buffer); a row not fetched yet is remembered, and read again when it
  // is fetched (AnnouncedEditOfFetchedRow).
  void InvalidateAnnouncedEdit(const std::string& AKey, const std::string& ANewKey);
  // A row was inserted elsewhere: the keys are read again, keeping the
  // current row; while a post is pending only RefreshDML is set.
  void InsertBufferBookmark(const std::string& ABookmark);
  // Every buffered row is read from the server again when next shown.
  void InvalidateRows() override;
  // The row of the bookmark is read again when next shown (at once when
  // it is the current or the buffer row). Any failure raises
  // EIB_DatasetError "Invalid Bookmark String in InvalidateBookmark()".
  void InvalidateBookmark(const std::string& ABookmark) override;
  // Reads the rows of the range (row numbers in either order, clamped to
  // the buffered rows) that lack their record or are flagged for a sync;
  // the buffer row returns where it was. True when the range was exactly
  // the buffered rows.
  using TIB_Dataset::ValidateRows;
  bool ValidateRows(int32_t FromRowNum, int32_t ToRowNum) override;
  // A DML-cache notice arrived while a post was pending.
  bool RefreshDML() const { return FRefreshDML; }
  void SetRefreshDML(bool Value) { FRefreshDML = Value; }
  // The fields cursor with a server cursor open on the current row (for
  // positioned updates); raises EIB_DatasetError "Record key was lost ..."
  // when the row cannot be read again.
  TIB_BindingCursor* SysGetFieldsCursor();

 protected:
  using TIB_Dataset::SysUpdateKeyData;
  // After rows were added or removed around the current row: with
  // ADeleteNode the current node leaves the list; the buffer and current
  // rows settle on shown rows, and the current row is loaded again when
  // AScrollEvents is set or it changed. False when its row is gone from
  // the server.
  bool SysAdjustCurrentRow(bool ADeleteNode, bool AScrollEvents);
  // The current node's key (the cached-update node's while updates are
  // processed) taken from the Fields row's key columns; with KeepOld the
  // first key is kept as the node's old key until the keys agree again.
  void SysUpdateKeyData(bool KeepOld);
  // The Fields column of key column KeyNo; nil for the synthetic key.
  TIB_Column* KeyLinkField(int KeyNo);
  // A new row keyed by its DB_KEY has none until the server stores it: it
  // gets one that no stored row has, so that its bookmark and lookups tell
  // it from the other new rows.
  void KeyNewRowByDBKey(TIB_Node* ANode);
  static bool IsNewRowDBKey(const TIB_Column& Key);
  // Loads the current node into the Fields row with its change events held
  // (and into the buffer row when it stands on the same node); false when
  // its row is gone from the server.
  bool SysScrollCurrent(bool NeedCursor, bool KeepCursor, bool ClearBlobs);
  void SysAfterScroll() override;
  // The row a refresh stood on, found again by its key (raKeepDataPos,
  // raKeepDataPosOrRowNum, or any action given a bookmark), else by its
  // row number; raOpen stands on the first row.
  bool SysRefreshPosition(const std::string& aBookmark, int32_t aRowNum, bool aEof) override;

 private:
  TIB_Node* CurrentNode() const;
  void DetachRows(const TIB_Node* ANode);
  void ValidateNeighbours(int32_t ARowNum);
  bool DeleteBufferNode();
  // The row of ARef is read again when next shown: at once when it is the
  // current or the buffer row.
  void InvalidateBufferedRow(const TIB_NodeRef& ARef);
  // A fetched row of key AKey (the key row's bytes, KeyDataLength long)
  // that an announced edit changed after the result was formed: true, and
  // ANewKey is the key it has now ("" when it kept its key). The row is
  // forgotten then: it comes once.
  bool AnnouncedEditOfFetchedRow(const char* AKey, std::string& ANewKey);
  void ForgetAnnouncedEdits();
  bool FRefreshDML = false;
  // Announced edits of rows not fetched yet: the key the row was read
  // with, and the key it has now ("" when the key stayed). The new keys'
  // way back, so that an edit of an edited row's new key follows it.
  std::unordered_map<std::string, std::string> FAnnouncedEdits;
  std::unordered_map<std::string, std::string> FAnnouncedNewKeys;

  // ---- Editing and cached updates (IB_BDatasetEditing.cpp) -------------------------------------------
 public:
  // When the buffer reads a row again after a write (bit masks).
  enum TIB_BufferSynchroFlag : unsigned {
    bsBeforeEdit = 1u << 0,
    bsAfterEdit = 1u << 1,
    bsAfterInsert = 1u << 2,
    bsAlwaysKeepEdited = 1u << 3,
    bsAlwaysKeepInserted = 1u << 4,
  };
  unsigned BufferSynchroFlags() const { return FBufferSynchroFlags; }
  void SetBufferSynchroFlags(unsigned Value) { FBufferSynchroFlags = Value; }
  // With cached updates a post only marks the row's node; ApplyUpdates
  // writes the marked rows, CommitUpdates ends them once the transaction
  // committed, CancelUpdates gives the rows back their first values.
  bool CachedUpdates() const override { return FCachedUpdates; }
  void SetCachedUpdates(bool Value);
  // Raises EIB_Error "PessimisticLocking and CachedUpdates are
  // incompatible." while cached updates are on.
  void SetPessimisticLocking(bool Value) override;
  bool UpdatesPending() const override { return FNodeList.GetUpdatesPending(); }
  // An apply makes the transaction active once, after its last row (an
  // auto-commit's close or refresh would otherwise come between two rows).
  bool DefersWriteActivation() const override {
    return TIB_Dataset::DefersWriteActivation() || FNodeList.ProcessingUpdates();
  }
  // An apply's row whose write reached the server before its re-read
  // failed is applied: the transaction keeps what it wrote.
  bool KeepsFailedWrite() const override { return FNodeList.ProcessingUpdates() && FNodeList.RowWritten(); }
  // A plain post's write that was undone is written again by a retry.
  void FailedWriteUndone() override { FRowWriteReached = false; }
  // A plain post reads the row back when the statement leaves it to; an
  // apply keeps a write whose re-read failed, so its re-read never undoes it.
  bool RereadsAfterWrite(TIB_UpdateKind Kind, const TIB_UpdateDSQL& D) override;
  int32_t CachedEditCount() const { return FNodeList.cuEdtCnt(); }
  int32_t CachedInsertCount() const { return FNodeList.cuInsCnt(); }
  int32_t CachedDeleteCount() const { return FNodeList.cuDelCnt(); }
  void ApplyUpdates() { ApplyUpdates(apAll); }
  void ApplyUpdates(TIB_ApplyPart Part) override;
  void CancelUpdates() override;
  void CommitUpdates() override;
  void RollbackAppliedUpdates(TIB_Transaction& Tr) override;
  void CommitAppliedUpdates(TIB_Transaction& Tr) override;
  void UnskipUpdates();
  // Undoes the current row's cached change (or cancels an insert). A change
  // an apply wrote is the transaction's until it ends: its revert raises
  // EIB_DatasetError and changes nothing.
  void RevertRecord();
  bool CurrentRowIsCachedInsert() const override;
  bool CurrentRowIsCachedEdit() const override;
  bool CurrentRowIsCachedDelete() const override;
  void KillCursor() override;
  // The fields cursor reads the current row and carries positioned writes.
  const std::string& FieldsCursorName() const override;

 protected:
  void SysPost(bool CancelUnmodified, bool IsRetaining) override;
  void SysExecPost(bool IsRetaining) override;
  void SysInsertRow() override;
  void SysPostEditedRow() override;
  void SysPostInsertedRow() override;
  bool SysLockCursorRow() override;
  bool SysEditCursorRow() override;
  void ForgetOldKeyOfWrittenRow(bool Inserted);
  void NoteRowWritten(bool Written);
  bool SysInsertCursorRow() override;
  void SysRemoveCursorRow(int Reason) override;
  void SysCancelInsertedRow() override;
  void SysUpdateKeyData(TIB_Row* ARow) override;
  void SysAfterEdit() override;
  void SysAfterInsert() override;
  void SysAfterDelete() override;
  void SysAfterPost() override;
  void SysAfterCancel() override;
  void SysAfterFieldDataChange(TIB_Column* AField) override;
  // Whether an ordering column of the Fields row was changed.
  bool OrderingColumnsModified();
  // Keeps on the node the start that read its key, when its edit or delete
  // becomes pending.
  void NoteKeyReadInStart(TIB_Node* Node);
  uint64_t WrittenRowKeyReadInStart() const override;
  // The node's pending change was made on a DB_KEY of an ended start.
  bool PendingKeyOutOfScope(const TIB_Node* Node);
  bool SQL_DeleteRow() override;
  bool SQL_EditRow() override;
  bool SQL_LockRow() override;
  bool SysUseReturningClause(TIB_UpdateKind UpdateKind, bool LiveCursor) override;
  bool InsertAwaitsServerKey() override;
  bool IsUsingManualDML(TIB_UpdateKind UpdateKind) const override;
  void UpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action, const TIB_DatasetErrorEvent& ErrorEvent,
                       TIB_PostMethod PostMethod) override;
  void SysUpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action, const TIB_DatasetErrorEvent& ErrorEvent,
                          TIB_PostMethod PostMethod) override;
  void SysBeforeUpdateOperation(TIB_Node* Node, TIB_UpdateAction& Action) override;
  void DefaultDMLCacheReceivedItem(const TIB_DMLCacheItem& Item) override;
  void ProcessTransactionEvent(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent) override;
  // Whether the row must be read again after a write of the kind.
  bool SysNeedsResync(TIB_UpdateKind Kind);
  // The same answer for the kind's statement D (null: none made yet).
  bool ResyncWanted(TIB_UpdateKind Kind, const TIB_UpdateDSQL* D);
  // Reads the written row back; true when it was found.
  bool RereadWrittenRow();
  // An apply writes the changes of Part only.
  void SysProcessUpdates(TIB_CachedUpdatesProcess Process, TIB_ApplyPart Part = apAll);
  // The transactions count this dataset while it has cached changes.
  void CheckTransactionFlagForCachedUpdates();
  // The Fields row's buffers become the node's first-stored records.
  void CachedUpdatesMakeSavepoint();

 private:
  void NodeApplyUpdate(TIB_Node* Node, TIB_UpdateAction& Action);
  void NodeCancelUpdate(TIB_Node* Node);
  // The rows whose writes the server holds until their transaction ends.
  std::unordered_set<const TIB_Node*> WrittenRows() const;
  // After the server undid those writes: their blob and array contents are
  // pending again (TIB_Row::PendUndoneBlobs).
  void PendUndoneBlobs(const std::unordered_set<const TIB_Node*>& Rows);
  void GetRestoreInsertedRecord(TIB_Node* Node, bool& Restore);
  // The Fields row's values become its node's record.
  void StoreFieldsIntoNode();
  // The buffer row takes the Fields row's buffers when both stand on one row.
  void SyncBufferFields();
  // Positioned writes need the fields cursor open on the row.
  bool PositionedDML(TIB_UpdateKind Kind, const std::function<bool()>& Write);
  void RunProcess(TIB_CachedUpdatesProcess Process, bool CancelEdit, TIB_ApplyPart Part = apAll);
  // The transaction that writes the cached updates: the one for updates,
  // else the dataset's own.
  TIB_Transaction* WritingTransaction();
  void SettleAfterApply();
  // Takes the inserted row out of the buffer.
  void DropInsertedRow();
  unsigned FBufferSynchroFlags = 0;
  bool FCachedUpdates = false;
  bool FTransactionCachedUpdatesFlag = false;
  bool FProcessingUpdates = false;
  // The writing transaction committed while an apply ran (an auto-commit
  // of each row): the apply settles what it wrote once it is done.
  bool FSettleAfterApply = false;
  bool FRevertingRecord = false;
  // The write of the update operation under way reached the server: a
  // retry reads the row again and does not write it once more.
  bool FRowWriteReached = false;
};

}  // namespace lumbro
