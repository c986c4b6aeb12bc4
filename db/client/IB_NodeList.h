// The row store of a buffered dataset: a doubly linked list of nodes between
// two sentinels, with position references, a free list, a list of stored
// nodes that survive a refresh, and the cached-update list.
//
// Positions. Nodes on the ascending side (fetched ascending, or inserted at
// a position above 0) carry rfPos and positions 1, 2, ...; those on the
// descending side carry rfNeg and positions 0, -1, ... going outwards. The
// Bof sentinel sits just before the first node, the Eof sentinel just after
// the last: an empty list has Bof at 0 and Eof at 1. A node's side never
// changes while it is in the list: an insert or delete on the ascending side
// moves the positions after it, one on the descending side those before it
// (the Bof sentinel included), so the node at position 0 stays there.
//
// References. A TIB_NodeRef holds a node, its position and how many deleted,
// filtered, and both deleted and filtered nodes lie between the origin and
// it on its own side, its own node included: the Bof reference holds the
// totals of the descending side, the Eof reference those of the ascending
// side. Every change of a node's rfDeleted or rfFiltered flag, and every
// node that joins or leaves the list, moves these counts, so that the counts
// always agree with the flags. Row numbers come from positions and counts
// without a walk.
//
// Stored nodes (a refresh that keeps cached updates, selections or records)
// have no position; a lookup that finds one gives the position
// StoredNodePos.
//
// The dataset that keeps its rows here talks to the list through the fetch
// hooks (AfterExecute, AfterFetchCursorRow, AfterFetchCursorRowSetFiltered,
// AfterFetchCursorEof) and answers the events (OnNeedRecord to fetch one
// more row at an end, OnGetRecordIsFiltered to test a row against the
// filter again, OnApplyUpdate, OnCancelUpdate, OnGetRestoreInsertedRecord
// for cached updates). An OnNeedRecord handler
// fetches through the fetch hooks; when the chain is laid anew meanwhile (a
// unidirectional fetch stores every row first), the walk goes on from the
// row that came in at that end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Node.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Session.h"
#include "rtl/rtlObject.h"

namespace lumbro {

// A position reference.
struct TIB_NodeRef {
  TIB_Node* Node = nullptr;
  int32_t Pos = InvalidNodePos;
  int32_t DelCnt = 0;
  int32_t FilCnt = 0;
  int32_t DblCnt = 0;
  bool operator==(const TIB_NodeRef&) const = default;
};
inline constexpr TIB_NodeRef InvalidNodeRef{};

struct TIB_NodeIndexItem {
  TIB_NodeIndexItem* Next = nullptr;
  TIB_Node* Node = nullptr;
};

struct TIB_NodeIndexList {
  TIB_NodeIndexItem* Head = nullptr;
  TIB_NodeIndexItem* Tail = nullptr;
};

// Where a refined select starts.
enum TIB_RefineZone { rzTop, rzMid, rzBot, rzSingle };

enum TIB_CachedUpdatesProcess { cupApply, cupCancel, cupUnskip, cupCommit, cupRollback };
// The answer of an apply handler.
enum TIB_UpdateAction { uacFail, uacAbort, uacSkip, uacRetry, uacIgnore, uacApplied };

class TIB_NodeList : public TObject {
 public:
  using TApplyUpdateEvent = std::function<void(TIB_NodeList& Sender, TIB_Node* ANode, TIB_UpdateAction& AAction)>;
  using TCancelUpdateEvent = std::function<void(TIB_NodeList& Sender, TIB_Node* ANode)>;
  using TRestoreInsertedEvent = std::function<void(TIB_NodeList& Sender, TIB_Node* ANode, bool& ARestore)>;
  using TRecordIsFilteredEvent = std::function<void(TIB_NodeList& Sender, TIB_Node* ANode, bool& AIsFiltered)>;
  using TNotifyEvent = std::function<void(TIB_NodeList& Sender)>;
  // Asked to fetch one more row at the Eof end (AscZone) or the Bof end;
  // answers the rows that came and counted (0 when no fetch ran) and sets
  // AWasAborted when fetching was aborted or cannot go on: the walk that
  // asked then asks no more.
  using TNeedRecordEvent = std::function<int(TIB_NodeList& Sender, bool AscZone, bool& AWasAborted)>;

  TIB_NodeList();
  ~TIB_NodeList() override;
  TIB_NodeList(const TIB_NodeList&) = delete;
  TIB_NodeList& operator=(const TIB_NodeList&) = delete;

  // ---- Structure -----------------------------------------------------------

  // Frees the stored list, the free list and every node; Initialize(true).
  void DestroyItems();
  // DestroyItems, then key buffers of the new length.
  void UpdateDescriptors(uint16_t AKeyDataLength);
  uint16_t KeyDataLength() const { return FKeyDataLength; }
  // A node from the free list or a new one, unlinked, key zeroed.
  TIB_Node* GetNewNode();

  // ---- Navigation ----------------------------------------------------------

  bool GetCurBof() const { return RefAtBof(FCurRef); }
  bool GetCurEof() const { return RefAtEof(FCurRef); }
  bool GetBufBof() const { return RefAtBof(FBufRef); }
  bool GetBufEof() const { return RefAtEof(FBufRef); }
  // No shown row: every node is filtered, or deleted while deleted rows are
  // hidden.
  bool GetIsEmpty() const;
  // Moves by n shown rows; 0 settles on the nearest shown row.
  void CurrentMoveBy(int32_t n);
  void BufferMoveBy(int32_t n);
  // Places the reference on the node at that position (shown or not).
  void SetCurrentPos(int32_t p);
  void SetBufferPos(int32_t p);

  int32_t GetRowNum(const TIB_NodeRef& ARef) const;
  int32_t GetRowCount() const;
  int32_t GetBofRowNum() const { return GetRowNum(FBofRef); }
  int32_t GetEofRowNum() const { return GetRowNum(FEofRef); }
  int32_t GetBufRowNum() const { return GetRowNum(FBufRef); }
  int32_t GetCurRowNum() const { return GetRowNum(FCurRef); }
  int32_t GetItemCount() const;

  // ---- Lookup --------------------------------------------------------------

  // Finds the node whose key bytes equal AKey (FKeyDataLength bytes); with
  // LookAtStored also on the stored list (position StoredNodePos). False
  // and InvalidNodeRef when none has it.
  bool LookupNode(const void* AKey, bool LookAtStored, TIB_NodeRef& ARef);
  // A key that may stand for the sought one though its bytes differ: its
  // VARCHAR at At (length word, then bytes) may differ in the blanks that
  // pad it. A node can be one when its text is the sought one (Len bytes,
  // Bare without its trailing blanks) with fewer or more of them; with
  // Only (no other part of the key may differ) a text of the sought
  // length is the same bytes or another text. Confirm(Ctx, key) decides for
  // the few nodes that can be.
  struct TKeyTwin {
    size_t At = 0;
    uint16_t Len = 0;
    uint16_t Bare = 0;
    // The byte after Bare, inside the key (the text's last byte when Bare is
    // its whole length: no longer text can be valid then).
    size_t BlankAt = 0;
    bool Only = false;
    bool (*Confirm)(const void* Ctx, const char* Key) = nullptr;
    const void* Ctx = nullptr;
    bool MayBe(const char* Key) const {
      const uint16_t l = LoadLen(Key + At);
      return l == Len ? !Only : l == Bare || (l > Bare && Key[BlankAt] == ' ');
    }
  };
  // LookupNode in the same walks, which, when it finds no key of AKey's
  // bytes, also gives the first node of the row list, in its order, that
  // Twin takes for it (ATwin; null when none).
  bool LookupNode(const void* AKey, bool LookAtStored, TIB_NodeRef& ARef, const TKeyTwin& Twin,
                  const TIB_Node*& ATwin);
  // The first node of the row list that Twin takes for its key; null when none.
  const TIB_Node* FindTwin(const TKeyTwin& Twin) const;
  // LookupNode with the stored list; when found the buffer row goes there.
  bool LookupBufferNode(const void* AKey);
  // Position of a node of the list (InvalidNodePos when it is not in it).
  int32_t PosOfNode(TIB_Node* ANode);
  bool PositionOfNode(TIB_Node* ANode, int32_t& APos, int32_t& ADelCnt, int32_t& AFilCnt, int32_t& ADblCnt);

  // ---- Insert and delete ---------------------------------------------------

  // A new node before the current row (the first row when the current
  // reference is at Bof), which becomes the current row.
  TIB_Node* CurrentInsert();
  // Takes a node out of the list (or off the stored list) and frees it.
  void DeleteNode(TIB_Node* ANode);
  void CurrentDelete();
  void BufferDelete();

  // ---- Refresh -------------------------------------------------------------

  void StoreNode(TIB_Node* ANode);
  // A node from GetNewNode that is in no list: kept on the stored list (a
  // fetch of its key takes it back into the list), or freed.
  void StoreNewNode(TIB_Node* ANode);
  void DisposeNewNode(TIB_Node* ANode);
  void StoreAllNodes(bool FetchWholeRows, bool KeyLinksExist);
  void RemoveRecords(bool StoreRecords, bool IsFetchWholeRows, bool KeyLinksExist);

  // ---- Fetch hooks ---------------------------------------------------------

  void AfterExecute(TIB_RefineZone AZone);
  // Adds the fetched row with these key bytes at the Eof end (AscZone) or
  // the Bof end. A row already inserted since the last full fetch is not
  // added again: its node is returned. With NoDups a key that any node
  // holds gives nil. A stored node with the key comes back.
  TIB_Node* AfterFetchCursorRow(const void* AKey, bool NoDups, bool AscZone);
  void AfterFetchCursorRowSetFiltered(TIB_Node* ANode, bool WasFiltered, bool AscZone);
  void AfterFetchCursorEof(bool AscZone);

  // ---- Invalidation --------------------------------------------------------

  void InvalidateNodes(bool KeepOldValue, bool InvalidateBlobs);
  // The bookmark is the key in hexadecimal (two digits a byte, exactly the
  // key's length); anything else raises and changes nothing.
  bool InvalidateBookmark(const std::string& ABookmark, TIB_NodeRef& ARef);
  // The node's row is read from the server again when next shown.
  static void InvalidateNode(TIB_Node* ANode);
  // The node's row has the key AKey now (changed on the server): while
  // rows are still to come, a fetch of that key finds this node instead of
  // adding the row a second time.
  void RekeyNode(TIB_Node* ANode, const void* AKey);
  void HackBufferPos(int32_t APos, int32_t ADelCnt, int32_t AFilCnt, int32_t ADblCnt, TIB_Node* ANode);
  void FlagThatConflictsExist() { FCheckConflicts = true; }

  static void AddToNodeIndexList(TIB_NodeIndexList& AList, TIB_Node* ANode, bool AddToHead);
  static bool RemoveFromNodeIndexList(TIB_NodeIndexList& AList, TIB_Node* ANode);
  static void DestroyNodeIndexList(TIB_NodeIndexList& AList);

  // ---- Cached updates ------------------------------------------------------

  // Records a change of kind rfInserted, rfEdited or rfDeleted.
  void PostUpdate(TIB_Node* ANode, TIB_RowFlags AFlag);
  void ConvertNodeToInsert(TIB_Node* ANode);
  // A row of the cached-update list: its change pending, or applied and
  // not yet committed.
  static bool HasCachedChange(const TIB_Node* ANode) {
    return ANode->RowFlags.Contains(rfInserted) || ANode->RowFlags.Contains(rfEdited) ||
           ANode->RowFlags.Contains(rfDeleted);
  }
  // Some row holds a change that the server holds too, uncommitted, one
  // that an apply skipped, or posted values an apply saved: a rollback has
  // to make them pending again.
  bool HasAppliedUpdates() const;
  // Undoes an edit or a delete. True: the row is no longer changed and its
  // index item is to be removed (done here with RemoveFromCUList).
  bool RevertNode(TIB_Node* ANode, bool RemoveFromCUList);
  void ToggleAppliedFlag(TIB_Node* ANode) { ToggleOutcome(ANode, rfApplied); }
  void ToggleSkippedFlag(TIB_Node* ANode) { ToggleOutcome(ANode, rfSkipped); }
  void ToggleDeletedFlag(TIB_Node* ANode);
  void ToggleFilteredFlag(TIB_Node* ANode);
  // Sets the current row's rfFiltered; true when the row is now hidden.
  bool AdjCurrentFilFlag(bool ANewState);
  // Asks OnGetRecordIsFiltered again for every row of the list (after the
  // filter changed) and sets rfFiltered from the answers; the counts follow
  // and the row numbers are counted anew. The references may now stand on
  // hidden rows: the caller settles them. False without the event.
  bool RefilterNodes();
  // Ends a row's cached update during a walk of the cached-update list; the
  // item is freed and ACurItem set to nil (without an item, the row leaves
  // the list wherever it is).
  void DeleteNodeIndex(TIB_Node* ANode, TIB_NodeIndexItem*& ACurItem, TIB_NodeIndexItem*& APrevItem);
  bool GetUpdatesPending() const { return FcuList.Head != nullptr; }
  // An apply writes the rows of APart only; the others stay pending.
  void ProcessUpdates(TIB_CachedUpdatesProcess AProcess, TIB_ApplyPart APart = apAll);
  void RestoreCachedRecords();
  // Keeps the rows of the cached-update list aside (a fetch of their keys
  // takes them back, a re-open restores the inserted ones) and frees every
  // other row: the dataset selects other rows of the same layout.
  void KeepOnlyCachedUpdates();

  // ---- Properties ----------------------------------------------------------

  const TIB_NodeRef& BofRef() const { return FBofRef; }
  const TIB_NodeRef& EofRef() const { return FEofRef; }
  const TIB_NodeRef& MidRef() const { return FMidRef; }
  const TIB_NodeRef& CurRef() const { return FCurRef; }
  const TIB_NodeRef& BufRef() const { return FBufRef; }
  const TIB_NodeRef& CachedUpdateRef() const { return FCachedUpdateRef; }
  TIB_Node* BofNode() { return &FBofNode; }
  TIB_Node* EofNode() { return &FEofNode; }
  // Nodes of the stored list, linked through Next.
  TIB_Node* TempList() const { return FTempList; }
  int32_t TempCount() const { return FTempCount; }
  int32_t FreeCount() const { return FFreeCount; }
  const TIB_NodeIndexList& PIList() const { return FPIList; }
  const TIB_NodeIndexList& cuList() const { return FcuList; }

  bool BufferHasBof() const { return FBufferHasBof; }
  bool BufferHasEof() const { return FBufferHasEof; }
  void SetBufferHasBof(bool v) { FBufferHasBof = v; }
  void SetBufferHasEof(bool v) { FBufferHasEof = v; }
  bool DefaultSelectedState() const { return FDefaultSelectedState; }
  void SetDefaultSelectedState(bool v) { FDefaultSelectedState = v; }
  bool FilterDel() const { return FFilterDel; }
  void SetFilterDel(bool v) { FFilterDel = v; }
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool v) { FFiltered = v; }
  bool KeepBofRowNumZero() const { return FKeepBofRowNumZero; }
  void SetKeepBofRowNumZero(bool v) { FKeepBofRowNumZero = v; }
  int32_t RowNumAdjust() const { return FRowNumAdjust; }
  int32_t UniRowAdjust() const { return FUniRowAdjust; }
  bool Unidirectional() const { return FUnidirectional; }
  void SetUnidirectional(bool v) { FUnidirectional = v; }
  bool ProcessingUpdates() const { return FProcessingUpdates; }
  // The apply handler's write of the current row reached the server (what
  // fails after it leaves the row applied).
  void NoteRowWritten() { FcuRowWritten = true; }
  bool RowWritten() const { return FcuRowWritten; }
  // The writing transaction committed while an apply runs: the rows applied
  // so far (the row being applied too, when its write came before) are
  // stored, and the apply settles them once it ends, whatever comes later.
  void NoteCommitted();
  // A commit came while the row being applied was written by its handler:
  // whether it came after that write (nothing was written since) only the
  // caller can tell.
  bool CommittedDuringRow() const { return FcuCommitInRow; }
  void NoteRowCommitted() { FcuRowCommitted = true; }
  bool CheckSelected() const { return FCheckSelected; }
  void SetCheckSelected(bool v) { FCheckSelected = v; }
  bool CheckConflicts() const { return FCheckConflicts; }

  int32_t cuEdtCnt() const { return FcuEdtCnt; }
  int32_t cuInsCnt() const { return FcuInsCnt; }
  int32_t cuDelCnt() const { return FcuDelCnt; }
  int32_t cuEdtAppliedCnt() const { return FcuEdtAppliedCnt; }
  int32_t cuInsAppliedCnt() const { return FcuInsAppliedCnt; }
  int32_t cuDelAppliedCnt() const { return FcuDelAppliedCnt; }
  int32_t cuEdtSkippedCnt() const { return FcuEdtSkippedCnt; }
  int32_t cuInsSkippedCnt() const { return FcuInsSkippedCnt; }
  int32_t cuDelSkippedCnt() const { return FcuDelSkippedCnt; }

  TApplyUpdateEvent OnApplyUpdate;
  TCancelUpdateEvent OnCancelUpdate;
  TRestoreInsertedEvent OnGetRestoreInsertedRecord;
  TRecordIsFilteredEvent OnGetRecordIsFiltered;
  TNotifyEvent OnBeginBusy;
  TNotifyEvent OnEndBusy;
  TNeedRecordEvent OnNeedRecord;

 private:
  // Empties the chain (callers free or store its nodes first). Full also
  // resets the fetch state and the cached updates.
  void Initialize(bool Full);

  struct TCounts {
    int32_t Del = 0, Fil = 0, Dbl = 0;
  };
  static TCounts CountsOf(const TIB_Node* ANode);
  static void AddCounts(TIB_NodeRef& ARef, const TCounts& c, int32_t sign);

  bool IsSentinel(const TIB_Node* ANode) const { return ANode == &FBofNode || ANode == &FEofNode; }
  bool InList(const TIB_Node* ANode) const;
  bool IsShown(const TIB_Node* ANode) const;
  bool AllCountsZero() const;
  int32_t HiddenOf(const TIB_NodeRef& ARef) const;
  // The reference's row index without the adjustments (its position less
  // the hidden nodes on its side).
  int64_t RawRowNum(const TIB_NodeRef& ARef) const;
  bool RefInList(const TIB_NodeRef& ARef) const;
  bool RefAtBof(const TIB_NodeRef& ARef) const;
  bool RefAtEof(const TIB_NodeRef& ARef) const;
  int32_t CheckedSide(const TIB_Node* ANode) const;  // +1 ascending, -1 descending, 0 none

  // One node along the links, counts kept.
  void RawStep(TIB_NodeRef& ARef, int32_t ADir) const;
  void IterateNodeRef(TIB_NodeRef& ARef, int32_t ADirection, bool AllowDeleted, bool AllowFiltered, bool AllowFetches,
                      bool AllowNilNode);
  void RefMoveBy(TIB_NodeRef& ARef, int32_t n);
  TIB_NodeRef SetRefToPos(int32_t p) const;
  // Shown rows in (AFrom, ATo], negative when ATo lies before AFrom.
  int64_t GetRowsBetween(const TIB_NodeRef& AFrom, const TIB_NodeRef& ATo) const;
  void AdjRowNum(int64_t adj);
  // Keeps the row numbers of the rows before a change: call with the raw
  // Bof row number taken before it.
  void KeepBofRowNum(int64_t before);
  bool FindRef(TIB_Node* ANode, TIB_NodeRef& ARef) const;
  bool NeedFetch(bool AscZone) const;

  // Every reference that follows positions (not the cached-update one).
  template <class F>
  void ForEachRef(F f);
  void LinkAtEnd(TIB_Node* ANode, bool AscZone, bool StepEndRefs);
  // Takes a node out of the chain: references on it go to a neighbour, the
  // positions and counts beyond it move back.
  void UnlinkFromList(TIB_Node* ANode);
  bool UnlinkFromTempList(TIB_Node* ANode);
  bool Freeable(const TIB_Node* ANode, bool FetchWholeRows, bool KeyLinksExist) const;
  void PushTemp(TIB_Node* ANode);
  void PushFree(TIB_Node* ANode);
  void AdjStoredFlags(TIB_Node* ANode);
  void DropStoredRefs(TIB_Node* ANode);
  bool KeyIs(const TIB_Node* ANode, const void* AKey) const;
  template <bool WithTwin>
  bool LookupNodeWith(const void* AKey, bool LookAtStored, TIB_NodeRef& ARef, const TKeyTwin* Twin,
                      const TIB_Node** ATwin);
  bool OldKeyIs(const TIB_Node* ANode, const void* AKey) const;
  void ToggleHiddenFlag(TIB_Node* ANode, TIB_RowFlags AFlag, bool KeepRowNums);

  // Cached-update counters of a row's outcome, by the counting rule.
  int32_t* OutcomeCounter(const TIB_Node* ANode, TIB_RowFlags AOutcome);
  void UncountOutcome(TIB_Node* ANode);
  void CountOutcome(TIB_Node* ANode);
  void ClearOutcome(TIB_Node* ANode);
  void ToggleOutcome(TIB_Node* ANode, TIB_RowFlags AOutcome);
  void RecountUpdates();
  void RemoveFromCU(TIB_Node* ANode);
  static void UnlinkIndexItem(TIB_NodeIndexList& AList, TIB_NodeIndexItem* AItem, TIB_NodeIndexItem* APrev);
  static bool InApplyPart(const TIB_Node* ANode, TIB_ApplyPart APart);
  void ApplyStep(TIB_Node* ANode);
  // The outcome of an applied row that a commit stored: it leaves the list
  // (a deleted row the node list). AItem and APrev as for DeleteNodeIndex.
  void SettleApplied(TIB_Node* ANode, TIB_NodeIndexItem* AItem, TIB_NodeIndexItem* APrev);
  // Settles the rows that a commit during the apply stored.
  void SettleCommittedRows();
  // A post on an applied row: the row is pending again.
  void ReopenApplied(TIB_Node* ANode);

  uint16_t FKeyDataLength = 0;
  int32_t FFreeCount = 0;
  int32_t FTempCount = 0;
  TIB_Node FBofNode;
  TIB_Node FEofNode;
  TIB_Node FCachedUpdateNode;
  TIB_NodeRef FBofRef;
  TIB_NodeRef FEofRef;
  TIB_NodeRef FMidRef;
  TIB_NodeRef FCurRef;
  TIB_NodeRef FBufRef;
  TIB_NodeRef FCachedUpdateRef;
  TIB_Node* FFreeList = nullptr;
  TIB_Node* FTempList = nullptr;
  TIB_Node* FTempTail = nullptr;
  TIB_NodeIndexList FPIList;
  bool FBufferHasBof = true;
  bool FBufferHasEof = true;
  bool FDefaultSelectedState = false;
  bool FFilterDel = true;
  bool FFiltered = false;
  bool FKeepBofRowNumZero = false;
  int32_t FRowNumAdjust = 0;
  int32_t FUniRowAdjust = -1;
  bool FUnidirectional = false;
  bool FProcessingUpdates = false;
  // Counts removals and refreshes, so that a walk sees a change made while
  // it waited for a fetch.
  uint32_t FLayoutGen = 0;

  TIB_NodeIndexList FcuList;
  // Counts removals from FcuList, so that a walk sees a handler that made one.
  uint32_t FcuGen = 0;
  bool FcuRowWritten = false;
  bool FcuCommitInRow = false;
  bool FcuWrittenAtCommit = false;
  bool FcuRowCommitted = false;
  std::vector<TIB_Node*> FcuCommitted;
  int32_t FcuEdtCnt = 0;
  int32_t FcuInsCnt = 0;
  int32_t FcuDelCnt = 0;
  int32_t FcuEdtAppliedCnt = 0;
  int32_t FcuInsAppliedCnt = 0;
  int32_t FcuDelAppliedCnt = 0;
  int32_t FcuEdtSkippedCnt = 0;
  int32_t FcuInsSkippedCnt = 0;
  int32_t FcuDelSkippedCnt = 0;
  bool FCheckSelected = false;
  bool FCheckConflicts = false;
};

}  // namespace lumbro
