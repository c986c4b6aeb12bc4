// The node list's cached updates: counting outcomes, posting, reverting, applying and restoring
// the rows' changes.
#include "db/client/IB_NodeList.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_NodeListShared.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

using namespace nodelist_detail;

namespace {

void FreeFirstStoredNew(TIB_Node* n) {
  if (TIB_CachedRecInfo* info = n->CurRecInfo) {
    FreeAndNilMem(info->OrigNewRecData);
    info->OrigNewRecLen = 0;
  }
}

void FreeFirstStored(TIB_Node* n) {
  FreeFirstStoredNew(n);
  if (TIB_CachedRecInfo* info = n->CurRecInfo) {
    FreeAndNilMem(info->OrigOldRecData);
    info->OrigOldRecLen = 0;
    info->AppliedBase = abNone;
  }
}

// The record before an edit becomes the row's record again.
void OldRecordBack(TIB_Node* n) {
  if (n->OldRecData) {
    FreeAndNilMem(n->RecordData);
    n->RecordData = n->OldRecData;
    n->RecordLen = n->OldRecLen;
    n->OldRecData = nullptr;
    n->OldRecLen = 0;
  }
  FreeAndNilMem(n->OldKeyData);
}

TIB_AppliedBase AppliedBaseOf(const TIB_Node* n) { return n->CurRecInfo ? n->CurRecInfo->AppliedBase : abNone; }

// The blobs that the row's earlier writes gave it are the server's (their
// transaction committed): no undo takes them back.
void SettleWrittenBlobs(TIB_Node* n) {
  for (TIB_BlobNode* b = n->BlobHead; b; b = b->Next) b->WrittenUnsettled = false;
}

void CopyRecord(const void* src, int32_t srcLen, void*& dst, int32_t& dstLen) {
  IB_ReallocMem(dst, dstLen, srcLen);
  dstLen = srcLen;
  if (srcLen > 0) std::memcpy(dst, src, static_cast<std::size_t>(srcLen));
}

}  // namespace

int32_t* TIB_NodeList::OutcomeCounter(const TIB_Node* ANode, TIB_RowFlags AOutcome) {
  const bool applied = AOutcome == rfApplied;
  if (ANode->RowFlags.Contains(rfEdited)) return applied ? &FcuEdtAppliedCnt : &FcuEdtSkippedCnt;
  if (ANode->RowFlags.Contains(rfInserted)) return applied ? &FcuInsAppliedCnt : &FcuInsSkippedCnt;
  if (ANode->RowFlags.Contains(rfDeleted)) return applied ? &FcuDelAppliedCnt : &FcuDelSkippedCnt;
  return nullptr;
}

void TIB_NodeList::UncountOutcome(TIB_Node* ANode) {
  for (TIB_RowFlags f : {rfApplied, rfSkipped}) {
    if (int32_t* c = OutcomeCounter(ANode, f); c && ANode->RowFlags.Contains(f)) --*c;
  }
}

void TIB_NodeList::CountOutcome(TIB_Node* ANode) {
  for (TIB_RowFlags f : {rfApplied, rfSkipped}) {
    if (int32_t* c = OutcomeCounter(ANode, f); c && ANode->RowFlags.Contains(f)) ++*c;
  }
}

void TIB_NodeList::ToggleOutcome(TIB_Node* ANode, TIB_RowFlags AOutcome) {
  if (!ANode) return;
  UncountOutcome(ANode);
  if (ANode->RowFlags.Contains(AOutcome)) {
    ANode->RowFlags.Exclude(AOutcome);
  } else {
    ANode->RowFlags.Include(AOutcome);
  }
  CountOutcome(ANode);
}

void TIB_NodeList::ClearOutcome(TIB_Node* ANode) {
  UncountOutcome(ANode);
  ANode->RowFlags.Exclude(rfApplied);
  ANode->RowFlags.Exclude(rfSkipped);
}

void TIB_NodeList::RecountUpdates() {
  FcuEdtCnt = FcuInsCnt = FcuDelCnt = 0;
  FcuEdtAppliedCnt = FcuInsAppliedCnt = FcuDelAppliedCnt = 0;
  FcuEdtSkippedCnt = FcuInsSkippedCnt = FcuDelSkippedCnt = 0;
  for (TIB_NodeIndexItem* i = FcuList.Head; i; i = i->Next) {
    TIB_Node* n = i->Node;
    if (n->RowFlags.Contains(rfEdited)) ++FcuEdtCnt;
    if (n->RowFlags.Contains(rfInserted)) ++FcuInsCnt;
    if (n->RowFlags.Contains(rfDeleted)) ++FcuDelCnt;
    CountOutcome(n);
  }
}

void TIB_NodeList::PostUpdate(TIB_Node* ANode, TIB_RowFlags AFlag) {
  if (!ANode) return;
  TIB_RowFlagSet& flags = ANode->RowFlags;
  auto moveRecordToOld = [ANode]() {
    if (ANode->OldRecData) return;
    ANode->OldRecData = ANode->RecordData;
    ANode->OldRecLen = ANode->RecordLen;
    ANode->RecordData = nullptr;
    ANode->RecordLen = 0;
  };
  switch (AFlag) {
    case rfInserted:
      ConvertNodeToInsert(ANode);
      moveRecordToOld();
      break;
    case rfEdited:
      if (flags.Contains(rfApplied)) ReopenApplied(ANode);
      if (flags.Contains(rfInserted)) break;
      if (!flags.Contains(rfEdited)) {
        const bool listed = HasChange(ANode);
        UncountOutcome(ANode);
        flags.Include(rfEdited);
        ++FcuEdtCnt;
        CountOutcome(ANode);
        if (!listed) AddToNodeIndexList(FcuList, ANode, false);
      }
      moveRecordToOld();
      break;
    case rfDeleted: {
      // Only an insert the server already holds is deleted there.
      if (flags.Contains(rfInserted) && !flags.Contains(rfApplied)) throw std::runtime_error(E_CannotBeHandledHere);
      if (flags.Contains(rfDeleted)) break;
      if (flags.Contains(rfApplied)) ReopenApplied(ANode);
      // The outcome goes before the kind changes, so that it leaves the
      // counter it was counted in.
      ClearOutcome(ANode);
      if (flags.Contains(rfEdited)) {
        flags.Exclude(rfEdited);
        --FcuEdtCnt;
      } else if (!HasChange(ANode)) {
        AddToNodeIndexList(FcuList, ANode, false);
      }
      ToggleDeletedFlag(ANode);
      break;
    }
    default:
      break;
  }
}

bool TIB_NodeList::HasAppliedUpdates() const {
  for (const TIB_NodeIndexItem* i = FcuList.Head; i; i = i->Next) {
    const TIB_Node* n = i->Node;
    if (n->RowFlags.Contains(rfApplied) || n->RowFlags.Contains(rfSkipped) || AppliedBaseOf(n) != abNone) return true;
    // An apply that wrote the row and failed after it saved the posted values.
    if (n->CurRecInfo && (n->CurRecInfo->OrigNewRecData || n->CurRecInfo->OrigOldRecData)) return true;
  }
  return false;
}

void TIB_NodeList::ReopenApplied(TIB_Node* ANode) {
  // The server holds what the apply wrote: a further change is one more
  // statement on that row, found by the key the apply gave it. An insert
  // goes on as an edit of its row; the posted values of the apply are not
  // the ones a rollback is to give back any more.
  TIB_RowFlagSet& flags = ANode->RowFlags;
  UncountOutcome(ANode);
  flags.Exclude(rfApplied);
  if (flags.Contains(rfInserted)) {
    flags.Exclude(rfInserted);
    --FcuInsCnt;
    flags.Include(rfEdited);
    ++FcuEdtCnt;
  }
  CountOutcome(ANode);
  FreeFirstStoredNew(ANode);
}

void TIB_NodeList::ConvertNodeToInsert(TIB_Node* ANode) {
  if (!ANode || ANode->RowFlags.Contains(rfInserted)) return;
  const bool listed = HasChange(ANode);
  UncountOutcome(ANode);
  if (ANode->RowFlags.Contains(rfEdited)) {
    ANode->RowFlags.Exclude(rfEdited);
    --FcuEdtCnt;
  }
  ANode->RowFlags.Include(rfInserted);
  ++FcuInsCnt;
  CountOutcome(ANode);
  if (!listed) AddToNodeIndexList(FcuList, ANode, false);
}

bool TIB_NodeList::RevertNode(TIB_Node* ANode, bool RemoveFromCUList) {
  if (!ANode) return false;
  TIB_RowFlagSet& flags = ANode->RowFlags;
  if (flags.Contains(rfInserted)) throw std::runtime_error(E_UnsupportedHere);
  const TIB_AppliedBase base = AppliedBaseOf(ANode);
  if (base != abNone && !flags.Contains(rfApplied)) {
    // Changed again after an apply: back to what the apply wrote. The
    // server holds that, uncommitted, so the row stays applied and a
    // rollback still makes it pending.
    ClearOutcome(ANode);
    if (flags.Contains(rfDeleted)) ToggleDeletedFlag(ANode);
    if (flags.Contains(rfEdited)) {
      flags.Exclude(rfEdited);
      --FcuEdtCnt;
    }
    OldRecordBack(ANode);
    if (base == abNoRow) {
      flags.Include(rfInserted);
      ++FcuInsCnt;
    } else {
      flags.Include(rfEdited);
      ++FcuEdtCnt;
    }
    ToggleAppliedFlag(ANode);
    return false;
  }
  bool leaves = false;
  if (flags.Contains(rfEdited)) {
    ClearOutcome(ANode);
    flags.Exclude(rfEdited);
    --FcuEdtCnt;
    OldRecordBack(ANode);
    leaves = !flags.Contains(rfDeleted);
  } else if (flags.Contains(rfDeleted)) {
    ClearOutcome(ANode);
    if (ANode->OldRecData) {
      flags.Include(rfEdited);
      ++FcuEdtCnt;
    } else {
      leaves = true;
    }
    ToggleDeletedFlag(ANode);
  }
  // Out of the list, the row has nothing applied to roll back.
  if (leaves) FreeFirstStored(ANode);
  if (leaves && RemoveFromCUList) RemoveFromCU(ANode);
  return leaves;
}

void TIB_NodeList::DeleteNodeIndex(TIB_Node* ANode, TIB_NodeIndexItem*& ACurItem, TIB_NodeIndexItem*& APrevItem) {
  if (!ANode) return;
  if (ANode->RowFlags.Contains(rfDeleted)) throw std::runtime_error(E_ShouldNotHappen1);
  if (ACurItem && FcuList.Head != ACurItem) {
    if (!APrevItem) throw std::runtime_error(E_ShouldNotHappen3);
    if (APrevItem->Next != ACurItem) throw std::runtime_error(E_ShouldNotHappen2);
  }
  ClearOutcome(ANode);
  if (ANode->RowFlags.Contains(rfEdited)) {
    --FcuEdtCnt;
  } else if (ANode->RowFlags.Contains(rfInserted)) {
    --FcuInsCnt;
  }
  for (TIB_RowFlags f : {rfInserted, rfEdited, rfDeleted, rfApplied, rfSkipped}) ANode->RowFlags.Exclude(f);
  FreeAndNilMem(ANode->OldRecData);
  ANode->OldRecLen = 0;
  FreeCurRecInfo(ANode);
  if (!ACurItem) {
    RemoveFromCU(ANode);
    return;
  }
  UnlinkIndexItem(FcuList, ACurItem, FcuList.Head == ACurItem ? nullptr : APrevItem);
  ++FcuGen;
  ACurItem = nullptr;
}

void TIB_NodeList::ApplyStep(TIB_Node* ANode) {
  // The posted values saved by an earlier round go. What the server held
  // before the row's first applied change stays until the cached updates
  // are committed or rolled back; before that first change it is taken
  // now, as the apply's statement may replace the node's old record.
  const bool based = AppliedBaseOf(ANode) != abNone;
  if (based) {
    FreeFirstStoredNew(ANode);
  } else {
    FreeFirstStored(ANode);
    SettleWrittenBlobs(ANode);
  }
  const bool inserted = ANode->RowFlags.Contains(rfInserted);
  std::string before;
  if (!based && !inserted) {
    const bool old = ANode->OldRecData != nullptr;
    const void* rec = old ? ANode->OldRecData : ANode->RecordData;
    const int32_t len = old ? ANode->OldRecLen : ANode->RecordLen;
    if (rec && len > 0) before.assign(static_cast<const char*>(rec), static_cast<std::size_t>(len));
  }
  if (!OnApplyUpdate) throw std::runtime_error(E_UnableToProcessUpdates);
  const auto markApplied = [&] {
    if (!based) {
      if (!ANode->CurRecInfo) ANode->CurRecInfo = new TIB_CachedRecInfo();
      TIB_CachedRecInfo* info = ANode->CurRecInfo;
      info->AppliedBase = inserted ? abNoRow : abRow;
      if (!inserted)
        CopyRecord(before.data(), static_cast<int32_t>(before.size()), info->OrigOldRecData, info->OrigOldRecLen);
    }
    if (!ANode->RowFlags.Contains(rfApplied)) ToggleAppliedFlag(ANode);
  };
  // A commit inside the handler after the row's write stored the row.
  const auto markCommitted = [&] {
    if (FcuWrittenAtCommit || FcuRowCommitted) FcuCommitted.push_back(ANode);
  };
  TIB_UpdateAction action = uacApplied;
  bool ignoredBefore = false;
  while (true) {
    const uint32_t gen = FcuGen;
    FcuRowWritten = false;
    FcuCommitInRow = false;
    FcuWrittenAtCommit = false;
    FcuRowCommitted = false;
    try {
      OnApplyUpdate(*this, ANode, action);
    } catch (...) {
      // The row's write reached the server before something after it (its
      // re-read) failed: the transaction holds it, so its commit settles
      // the row and its rollback makes it pending again, as for any row
      // applied; sent again after a commit it would be written twice.
      if (FcuRowWritten && gen == FcuGen) {
        markApplied();
        markCommitted();
      }
      throw;
    }
    if (gen != FcuGen) Fail(__LINE__, "cached-update list changed by an apply handler");
    if (action == uacRetry) {
      ignoredBefore = false;
      action = uacApplied;
    } else if (action == uacIgnore) {
      // Ignored twice in a row: the row stays as it is. The handler is
      // asked again with the answer it gave, so that it can read the row
      // from the server before it writes it once more.
      if (ignoredBefore) return;
      ignoredBefore = true;
    } else {
      break;
    }
  }
  if (action == uacApplied) {
    markApplied();
    markCommitted();
  }
  if (action == uacSkip && !ANode->RowFlags.Contains(rfSkipped)) ToggleSkippedFlag(ANode);
}

void TIB_NodeList::NoteCommitted() {
  if (!FProcessingUpdates) return;
  for (const TIB_NodeIndexItem* i = FcuList.Head; i; i = i->Next)
    if (i->Node->RowFlags.Contains(rfApplied)) FcuCommitted.push_back(i->Node);
  FcuCommitInRow = true;
  if (FcuRowWritten) FcuWrittenAtCommit = true;
}

void TIB_NodeList::SettleApplied(TIB_Node* ANode, TIB_NodeIndexItem* AItem, TIB_NodeIndexItem* APrev) {
  FreeFirstStored(ANode);
  SettleWrittenBlobs(ANode);
  Node_PurgeConflict(ANode, -1, cntHardValue);
  Node_PurgeConflict(ANode, -1, cntSoftValue);
  ToggleAppliedFlag(ANode);
  if (ANode->RowFlags.Contains(rfDeleted)) {
    DeleteNode(ANode);
  } else {
    DeleteNodeIndex(ANode, AItem, APrev);
  }
}

void TIB_NodeList::SettleCommittedRows() {
  if (FcuCommitted.empty()) return;
  const std::unordered_set<TIB_Node*> committed(FcuCommitted.begin(), FcuCommitted.end());
  FcuCommitted.clear();
  TIB_NodeIndexItem* prev = nullptr;
  for (TIB_NodeIndexItem* item = FcuList.Head; item;) {
    TIB_NodeIndexItem* next = item->Next;
    TIB_Node* node = item->Node;
    // A row changed again since (no longer applied) stays pending.
    if (committed.count(node) != 0 && node->RowFlags.Contains(rfApplied))
      SettleApplied(node, item, prev);
    else
      prev = item;
    item = next;
  }
}

bool TIB_NodeList::InApplyPart(const TIB_Node* ANode, TIB_ApplyPart APart) {
  if (APart == apAll) return true;
  // A row is written as a delete only when it is neither edited nor new.
  const TIB_RowFlagSet flags = ANode->RowFlags;
  const bool isDelete = flags.Contains(rfDeleted) && !flags.Contains(rfEdited) && !flags.Contains(rfInserted);
  return isDelete == (APart == apDeletes);
}

void TIB_NodeList::ProcessUpdates(TIB_CachedUpdatesProcess AProcess, TIB_ApplyPart APart) {
  if (FProcessingUpdates) return;
  FProcessingUpdates = true;
  TScopeGuard done{[this] { FProcessingUpdates = false; }};

  // Counters follow the flags: rows applied or skipped before stay counted.
  if (AProcess == cupApply) {
    RecountUpdates();
    FcuCommitted.clear();
  }
  const bool hadCur = RefInList(FCurRef);
  const int32_t oldRowNum = GetRowNum(FCurRef);
  FCachedUpdateRef = TIB_NodeRef{nullptr, StoredNodePos, 0, 0, 0};
  // What a commit inside an apply stored is settled when it ends, also
  // when a later row fails.
  TScopeGuard settle{[this, AProcess] {
    if (AProcess == cupApply) SettleCommittedRows();
  }};
  TIB_NodeIndexItem* prev = nullptr;
  TIB_NodeIndexItem* item = FcuList.Head;
  while (item) {
    TIB_Node* node = item->Node;
    ++FCachedUpdateRef.Pos;
    FCachedUpdateRef.Node = node;
    const bool applied = node->RowFlags.Contains(rfApplied);
    const bool skipped = node->RowFlags.Contains(rfSkipped);
    TIB_NodeIndexItem* next = nullptr;
    bool gone = false;
    switch (AProcess) {
      case cupApply:
        if (!applied && !skipped && InApplyPart(node, APart)) ApplyStep(node);
        break;
      case cupCancel:
        if (applied || skipped) break;
        if (node->RowFlags.Contains(rfInserted)) {
          next = item->Next;
          DeleteNode(node);
          gone = true;
        } else {
          const bool leaves = RevertNode(node, false);
          // A row back where its apply left it is loaded again like one
          // that leaves.
          if ((leaves || node->RowFlags.Contains(rfApplied)) && OnCancelUpdate) {
            const uint32_t gen = FcuGen;
            OnCancelUpdate(*this, node);
            if (gen != FcuGen) Fail(__LINE__, "cached-update list changed by a cancel handler");
          }
          if (leaves) {
            next = item->Next;
            UnlinkIndexItem(FcuList, item, prev);
            ++FcuGen;
            gone = true;
          }
        }
        break;
      case cupUnskip:
        if (skipped) ToggleSkippedFlag(node);
        break;
      case cupCommit:
        if (applied) {
          next = item->Next;
          gone = true;
          SettleApplied(node, item, prev);
        } else {
          FreeFirstStored(node);
          if (skipped) ToggleSkippedFlag(node);
        }
        break;
      case cupRollback: {
        ClearOutcome(node);
        // The server holds again what it held before the row's first
        // applied change: the row is pending with its latest values and
        // the statement that takes the server from there to them.
        const TIB_AppliedBase base = AppliedBaseOf(node);
        if (base == abNoRow && node->RowFlags.Contains(rfDeleted)) {
          // Inserted and deleted again: nothing of it is left to send.
          next = item->Next;
          DeleteNode(node);
          gone = true;
          break;
        }
        if (base == abNoRow) ConvertNodeToInsert(node);
        TIB_CachedRecInfo* info = node->CurRecInfo;
        if (info && (info->OrigNewRecData || info->OrigOldRecData)) {
          if (info->OrigNewRecData)
            CopyRecord(info->OrigNewRecData, info->OrigNewRecLen, node->RecordData, node->RecordLen);
          // A delete's own apply leaves the row's record as it was: a row
          // whose record is what the server held again gets no old record,
          // which would make it an edit once the delete is cancelled.
          const bool recordAsHeld = info->OrigOldRecData && !node->OldRecData && node->RecordData &&
                                    info->OrigOldRecLen == node->RecordLen &&
                                    std::memcmp(info->OrigOldRecData, node->RecordData,
                                                static_cast<std::size_t>(node->RecordLen)) == 0;
          if (info->OrigOldRecData && base != abNoRow && !recordAsHeld)
            CopyRecord(info->OrigOldRecData, info->OrigOldRecLen, node->OldRecData, node->OldRecLen);
          node->RowFlags.Include(rfNeedNodeSync);
        }
        // What was saved is in the row now; the next apply starts afresh.
        FreeFirstStored(node);
        break;
      }
    }
    if (!gone) {
      next = item->Next;
      prev = item;
    }
    item = next;
  }
  if (hadCur && RefInList(FCurRef)) {
    IterateNodeRef(FCurRef, 0, !FFilterDel, !FFiltered, false, false);
    AdjRowNum(static_cast<int64_t>(oldRowNum) - GetRowNum(FCurRef));
  }
}

void TIB_NodeList::KeepOnlyCachedUpdates() {
  std::unordered_set<const TIB_Node*> changed;
  for (const TIB_NodeIndexItem* i = FcuList.Head; i; i = i->Next) changed.insert(i->Node);
  DestroyNodeIndexList(FPIList);
  StoreAllNodes(false, false);
  TIB_Node* kept = nullptr;
  TIB_Node* keptTail = nullptr;
  int32_t keptCount = 0;
  for (TIB_Node* n = FTempList; n;) {
    TIB_Node* next = n->Next;
    n->Next = nullptr;
    if (changed.count(n) != 0) {
      (keptTail ? keptTail->Next : kept) = n;
      keptTail = n;
      ++keptCount;
    } else {
      PushFree(n);
    }
    n = next;
  }
  FTempList = kept;
  FTempTail = keptTail;
  FTempCount = keptCount;
  FCheckSelected = false;
}

void TIB_NodeList::RestoreCachedRecords() {
  if (!OnGetRestoreInsertedRecord) return;
  TIB_Node* prev = nullptr;
  TIB_Node* n = FTempList;
  while (n) {
    TIB_Node* next = n->Next;
    if (n->RowFlags.Contains(rfSelected)) FCheckSelected = true;
    bool restore = false;
    if (n->RowFlags.Contains(rfInserted)) {
      restore = true;
      OnGetRestoreInsertedRecord(*this, n, restore);
    }
    if (restore) {
      (prev ? prev->Next : FTempList) = next;
      if (FTempTail == n) FTempTail = prev;
      --FTempCount;
      n->Next = nullptr;
      DropStoredRefs(n);
      // References at Eof stay there (and keep its new position).
      LinkAtEnd(n, true, false);
      n->RowFlags.Include(rfUnsorted);
      n->RowFlags.Include(rfRetainedInsert);
      // Tested like a fetched row, by the values it holds.
      bool hidden = false;
      if (OnGetRecordIsFiltered) OnGetRecordIsFiltered(*this, n, hidden);
      if (hidden) ToggleHiddenFlag(n, rfFiltered, false);
      // An insert that an apply wrote comes from the cursor too: the fetch
      // finds it here instead of adding the row a second time.
      AddToNodeIndexList(FPIList, n, true);
    } else {
      prev = n;
    }
    n = next;
  }
}

}  // namespace lumbro
