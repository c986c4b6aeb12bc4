// The buffered dataset's editing: posted rows kept in their nodes, re-reads after writes, cached updates
// with their apply, cancel and commit, and the changes that other datasets announce.
#include <cstring>
#include <functional>
#include <stdexcept>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_BDatasetShared.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_UpdateSQL.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

using bdataset::IsSentinel;
using bdataset::SplitNames;

namespace {

[[noreturn]] void InternalError(const char* What) {
  throw std::logic_error(std::string("Assertion failed: ") + What + " (IB_BDatasetEditing.cpp)");
}

}  // namespace

// ---- Settings -----------------------------------------------------------------------------------------

void TIB_BDataset::SetCachedUpdates(bool Value) {
  if (Value == FCachedUpdates) return;
  FCachedUpdates = Value;
  // The update statements take the cached-update modes from here on, or
  // their own ones again.
  SysSyncUpdateMode();
  CheckTransactionFlagForCachedUpdates();
}

void TIB_BDataset::SetPessimisticLocking(bool Value) {
  if (Value && FCachedUpdates) throw EIB_Error(this, E_PessimisticLockingCachedUpdates);
  TIB_Dataset::SetPessimisticLocking(Value);
  FFieldsCursor->SetPessimisticLocking(Value);
  FBufferCursor->SetPessimisticLocking(Value);
}

bool TIB_BDataset::CurrentRowIsCachedInsert() const {
  const TIB_Node* n = FFieldsRow->RowNode();
  return FCachedUpdates && n && n->RowFlags.Contains(rfInserted);
}

bool TIB_BDataset::CurrentRowIsCachedEdit() const {
  const TIB_Node* n = FFieldsRow->RowNode();
  return FCachedUpdates && n && n->RowFlags.Contains(rfEdited);
}

bool TIB_BDataset::CurrentRowIsCachedDelete() const {
  const TIB_Node* n = FFieldsRow->RowNode();
  return FCachedUpdates && n && n->RowFlags.Contains(rfDeleted);
}

const std::string& TIB_BDataset::FieldsCursorName() const { return FFieldsCursor->CursorName(); }

void TIB_BDataset::KillCursor() {
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor}) c->KillCursor();
  TIB_Dataset::KillCursor();
}

// ---- Rows into their nodes ----------------------------------------------------------------------------

void TIB_BDataset::SysInsertRow() {
  if (!Prepared()) return;
  TIB_Node* node = FNodeList.CurrentInsert();
  FFieldsRow->SetRowNode(node);
  XSQLDA* kda = FKeyRow->PSQLDA();
  if (FKeyVARMap.size() == 1 && FKeyVARMap[0] < 0 && kda && kda->sqld == 1 && node->KeyData) {
    // A row without key links is numbered like a fetched one.
    FLastAllocatedKeyVal = NextKeyRowNum(FLastAllocatedKeyVal);
    const int16_t ind = 0;
    std::memcpy(kda->sqlvar[0].sqlind, &ind, 2);
    std::memcpy(kda->sqlvar[0].sqldata, &FLastAllocatedKeyVal, 4);
    std::memcpy(node->KeyData, FKeyRow->RowBuffer(), FNodeList.KeyDataLength());
  } else if (node->KeyData) {
    KeyNewRowByDBKey(node);
  }
}

void TIB_BDataset::StoreFieldsIntoNode() {
  TIB_Node* node = FFieldsRow->RowNode();
  const TIB_Node* expected = FNodeList.ProcessingUpdates() ? FNodeList.CachedUpdateRef().Node : FNodeList.CurRef().Node;
  if (!node || node != expected) InternalError("the posted row is not the current row");
  PutRecord(node, FFieldsRow->PSQLDA(), FFieldsRow->RowBuffer(), rbtNewRec);
  PutRecord(node, nullptr, nullptr, rbtOldRec);
}

void TIB_BDataset::SyncBufferFields() {
  TIB_Node* node = FFieldsRow->RowNode();
  const size_t len = FFieldsRow->BufferLength();
  if (!node || FBufferRow->RowNode() != node || len == 0 || FBufferRow->BufferLength() != len) return;
  std::memcpy(FBufferRow->RowBuffer(), FFieldsRow->RowBuffer(), len);
  std::memcpy(FBufferRow->OldBuffer(), FFieldsRow->OldBuffer(), len);
  FBufferRow->SetRowState(FFieldsRow->RowState());
}

void TIB_BDataset::SysUpdateKeyData(TIB_Row* ARow) {
  (void)ARow;
  SysUpdateKeyData(true);
}

// ---- Posting ------------------------------------------------------------------------------------------

void TIB_BDataset::SysPost(bool CancelUnmodified, bool IsRetaining) {
  if (IsRetaining && FCachedUpdates) throw EIB_DatasetError(this, E_PostRetainingCachedUpdates);
  TIB_Dataset::SysPost(CancelUnmodified, IsRetaining);
}

void TIB_BDataset::SysExecPost(bool IsRetaining) {
  TIB_Node* node = FFieldsRow->RowNode();
  if (!node) throw EIB_DatasetError(this, E_UnassignedRowNode);
  if (OrderingColumnsModified()) node->RowFlags.Include(rfUnsorted);
  if (!FCachedUpdates) {
    TIB_Dataset::SysExecPost(IsRetaining);
    return;
  }
  NoteKeyReadInStart(node);
  switch (State()) {
    case dssEdit:
      FNodeList.PostUpdate(node, rfEdited);
      break;
    case dssInsert:
      FNodeList.PostUpdate(node, rfInserted);
      break;
    case dssDelete:
      if (node->RowFlags.Contains(rfInserted) && !node->RowFlags.Contains(rfApplied)) {
        // A row that only the cache holds: nothing is sent for it.
        TIB_NodeIndexItem* item = nullptr;
        TIB_NodeIndexItem* previous = nullptr;
        FNodeList.DeleteNodeIndex(node, item, previous);
        SysAdjustCurrentRow(true, true);
        CheckTransactionFlagForCachedUpdates();
        return;
      }
      FNodeList.PostUpdate(node, rfDeleted);
      if (FNodeList.FilterDel()) {
        SysAdjustCurrentRow(false, true);
        CheckTransactionFlagForCachedUpdates();
        return;
      }
      break;
    default:
      break;
  }
  SysUpdateKeyData(true);
  FFieldsRow->StoreBlobsToNode();
  CheckTransactionFlagForCachedUpdates();
}

void TIB_BDataset::NoteKeyReadInStart(TIB_Node* Node) {
  // A row's change that becomes pending keeps the start whose cursor read
  // its key: a refresh reads the keys again, but not this row's.
  const TIB_RowFlagSet& flags = Node->RowFlags;
  if (flags.Contains(rfEdited) || flags.Contains(rfDeleted) || flags.Contains(rfInserted)) return;
  if (State() != dssEdit && State() != dssDelete) return;
  if (!Node->CurRecInfo) Node->CurRecInfo = new TIB_CachedRecInfo();
  Node->CurRecInfo->KeyReadInStart = KeysReadInStart();
}

uint64_t TIB_BDataset::WrittenRowKeyReadInStart() const {
  if (!FNodeList.ProcessingUpdates()) return 0;
  const TIB_Node* node = FNodeList.CachedUpdateRef().Node;
  return node && node->CurRecInfo ? node->CurRecInfo->KeyReadInStart : 0;
}

bool TIB_BDataset::PendingKeyOutOfScope(const TIB_Node* Node) {
  if (!TIB_NodeList::HasCachedChange(Node) || !Node->CurRecInfo || Node->CurRecInfo->KeyReadInStart == 0 ||
      !KeysAreScopedDBKeys())
    return false;
  const TIB_Transaction* tr = GetTransaction();
  return !tr || !tr->Started() || tr->StartSequence() != Node->CurRecInfo->KeyReadInStart;
}

bool TIB_BDataset::OrderingColumnsModified() {
  if (TIB_Column* order = OrderingField(); order && &order->Row() == FFieldsRow.get() && order->IsModified())
    return true;
  for (const TIB_RefineColumn& rc : FRefineColumns) {
    if (rc.FieldNo < 0) continue;
    if (const TIB_Column* c = FFieldsRow->BySQLNo(rc.FieldNo); c && c->IsModified()) return true;
  }
  return false;
}

void TIB_BDataset::SysPostEditedRow() {
  TIB_Dataset::SysPostEditedRow();
  StoreFieldsIntoNode();
}

void TIB_BDataset::SysPostInsertedRow() {
  TIB_Dataset::SysPostInsertedRow();
  StoreFieldsIntoNode();
}

void TIB_BDataset::SysAfterPost() {
  // The posted row may now pass the in-memory filter where it did not, or
  // the other way round: it joins or leaves the view.
  if (TIB_Node* node = FFieldsRow->RowNode();
      FNodeList.Filtered() && node && node == FNodeList.CurRef().Node && PostedState() != dssDelete &&
      node->RowFlags.Contains(rfFiltered) == CheckRecordFilter(*FFieldsRow)) {
    FNodeList.AdjCurrentFilFlag(!node->RowFlags.Contains(rfFiltered));
    SysAdjustCurrentRow(false, true);
  }
  SyncBufferFields();
  CheckTransactionFlagForCachedUpdates();
  TIB_Dataset::SysAfterPost();
  if (FRefreshDML) {
    // A change announced while this row was posted: the keys are read
    // again now, keeping this row.
    FRefreshDML = false;
    const TIB_RefreshAction action = RefreshAction();
    SetRefreshAction(raKeepDataPosOrRowNum);
    TScopeGuard back{[&] { SetRefreshAction(action); }};
    RefreshKeysKeepBookmark();
  }
}

void TIB_BDataset::SysAfterCancel() {
  SyncBufferFields();
  CheckTransactionFlagForCachedUpdates();
  TIB_Dataset::SysAfterCancel();
}

void TIB_BDataset::SysAfterEdit() {
  CheckTransactionFlagForCachedUpdates();
  TIB_Dataset::SysAfterEdit();
}

void TIB_BDataset::SysAfterDelete() {
  CheckTransactionFlagForCachedUpdates();
  TIB_Dataset::SysAfterDelete();
}

void TIB_BDataset::SysAfterInsert() {
  if (TIB_Node* node = FFieldsRow->RowNode())
    PutRecord(node, FFieldsRow->PSQLDA(), FFieldsRow->RowBuffer(), rbtNewRec);
  CheckTransactionFlagForCachedUpdates();
  TIB_Dataset::SysAfterInsert();
  DataChange();
}

void TIB_BDataset::SysAfterFieldDataChange(TIB_Column* AField) {
  SyncBufferFields();
  TIB_Dataset::SysAfterFieldDataChange(AField);
}

void TIB_BDataset::SysCancelInsertedRow() {
  AnnounceCancelledInsert();
  DropInsertedRow();
}

void TIB_BDataset::DropInsertedRow() {
  FFieldsRow->CancelBuffers();
  if (FBufferRow->RowNode() && FBufferRow->RowNode() == FFieldsRow->RowNode()) FBufferRow->CancelBuffers();
  SysAdjustCurrentRow(true, true);
}

void TIB_BDataset::SysRemoveCursorRow(int Reason) {
  TIB_Node* node = FFieldsRow->RowNode();
  const auto kind = static_cast<TIB_UpdateKind>(Reason);
  if (State() == dssInsert && !FCachedUpdates) {
    // The row is written; it only leaves the buffer.
    DropInsertedRow();
  } else if (kind == ukiDelete && FNodeList.ProcessingUpdates() && node) {
    node->RowFlags.Include(rfRetainedDelete);
  } else if (kind == ukiModify && (FBufferSynchroFlags & bsAlwaysKeepEdited) != 0 && node) {
    node->RowFlags.Include(rfRetainedEdit);
  } else if (kind == ukiInsert && (FBufferSynchroFlags & bsAlwaysKeepInserted) != 0 && node) {
    node->RowFlags.Include(rfRetainedInsert);
  } else if (!FCachedUpdates) {
    SysAdjustCurrentRow(true, true);
  }
}

// ---- Locks and re-reads after writes ------------------------------------------------------------------

bool TIB_BDataset::SysNeedsResync(TIB_UpdateKind Kind) {
  const bool result = ResyncWanted(Kind, UpdateSQL().DSQL(Kind));
  if (result && FCachedUpdates) CachedUpdatesMakeSavepoint();
  return result;
}

bool TIB_BDataset::RereadsAfterWrite(TIB_UpdateKind Kind, const TIB_UpdateDSQL& D) {
  return (Kind == ukiModify || Kind == ukiInsert) && !FNodeList.ProcessingUpdates() && ResyncWanted(Kind, &D);
}

bool TIB_BDataset::ResyncWanted(TIB_UpdateKind Kind, const TIB_UpdateDSQL* dml) {
  bool result = true;
  if (dml) {
    const unsigned flags = dml->UpdateSyncFlags();
    const bool returned = dml->RowReturned();
    unsigned synchro = 0;
    if (Kind == ukiInsert) synchro = bsAfterInsert;
    if (Kind == ukiModify) synchro = bsAfterEdit;
    if (Kind == ukiLock) synchro = bsBeforeEdit;
    // A returned row stands for the re-read only when it holds every value
    // the server changes.
    const bool returnedWhole = returned && (flags & usfHasColsNotInRowReturned) == 0;
    result = (flags & usfMustSync) != 0 || ((flags & usfMustReturnRow) != 0 && !returnedWhole) ||
             ((FBufferSynchroFlags & synchro) != 0 && !returnedWhole);
    // Temporary blob ids of a post are read back as the server stored them.
    if (!result && NeedToPost() && HasKeyLinks() && !returned && FFieldsRow->TempBlobIDCount() > 0) result = true;
  }
  return result;
}

bool TIB_BDataset::SysLockCursorRow() {
  const bool result = TIB_Dataset::SysLockCursorRow();
  if (SysNeedsResync(ukiLock)) {
    TIB_Node* node = FFieldsRow->RowNode();
    if (!FFieldsCursor->QuickFetch(node, true, false)) throw EIB_DatasetError(this, E_UnableToEditRow);
    if (node) PutRecord(node, FFieldsRow->PSQLDA(), FFieldsRow->RowBuffer(), rbtNewRec);
    DataChange();
  }
  return result;
}

// A write that reached the server gave the row there the key the node holds:
// the key it had before is no longer the one to read it by. Cached updates
// keep it for an edit, as a rollback gives the server's row its old key back;
// an inserted row never had another key on the server.
void TIB_BDataset::ForgetOldKeyOfWrittenRow(bool Inserted) {
  TIB_Node* node = FFieldsRow->RowNode();
  if ((Inserted || !FCachedUpdates) && node && !IsSentinel(node)) FreeAndNilMem(node->OldKeyData);
}

// An apply's write on the server stays applied whatever fails after it (the
// row's re-read): the transaction holds it.
void TIB_BDataset::NoteRowWritten(bool Written) {
  if (!Written) return;
  FRowWriteReached = true;
  if (FNodeList.ProcessingUpdates()) FNodeList.NoteRowWritten();
}

// A retry after the write reached the server (its re-read failed) reads the
// row again only: written once more, an insert would be a second row and an
// edit would fire its triggers again.
bool TIB_BDataset::SysEditCursorRow() {
  bool result = true;
  if (!FRowWriteReached) {
    result = TIB_Dataset::SysEditCursorRow();
    NoteRowWritten(result);
    ForgetOldKeyOfWrittenRow(false);
  }
  if (SysNeedsResync(ukiModify)) result = RereadWrittenRow();
  return result;
}

// A write that no savepoint can undo (the server's auto-commit committed
// it) is done whatever fails after it: the row keeps what was written, and
// the post reports the failed re-read once the row is posted.
bool TIB_BDataset::RereadWrittenRow() {
  try {
    return FFieldsCursor->ReadWrittenRow(FFieldsRow->RowNode());
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    if (!FRowWriteReached || FNodeList.ProcessingUpdates() || WriteCanBeUndone()) throw;
    NoteFailureAfterStoredWrite("reading it back after the write", e);
    return true;
  }
}

bool TIB_BDataset::SysInsertCursorRow() {
  bool result = true;
  if (!FRowWriteReached) {
    result = TIB_Dataset::SysInsertCursorRow();
    NoteRowWritten(result);
    ForgetOldKeyOfWrittenRow(true);
  }
  // The row is found by the key it has now, one the server assigned and
  // returned too.
  SysUpdateKeyData(false);
  if (SysNeedsResync(ukiInsert)) result = RereadWrittenRow();
  return result;
}

bool TIB_BDataset::InsertAwaitsServerKey() {
  if (State() != dssInsert) return false;
  // A key the server assigns (a trigger fills it) comes back with the row.
  CheckKeyLinksMaps();
  const std::vector<TIB_LinkMapEntry>& map = KeyLinksMap();
  if (map.empty() || static_cast<int>(map.size()) != KeyLinks().Count()) return false;
  for (const TIB_LinkMapEntry& e : map)
    if (e.Own && e.Own->IsNull()) return true;
  return false;
}

bool TIB_BDataset::SysUseReturningClause(TIB_UpdateKind UpdateKind, bool LiveCursor) {
  if (TIB_Dataset::SysUseReturningClause(UpdateKind, LiveCursor)) return true;
  switch (UpdateKind) {
    case ukiModify:
      return (FBufferSynchroFlags & bsAfterEdit) != 0;
    case ukiInsert: {
      return (FBufferSynchroFlags & bsAfterInsert) != 0 || InsertAwaitsServerKey();
    }
    case ukiLock:
      return PessimisticLocking() || (FBufferSynchroFlags & bsBeforeEdit) != 0;
    case ukiSelectRow:
      return true;
    case ukiDelete:
      return false;
  }
  return false;
}

bool TIB_BDataset::IsUsingManualDML(TIB_UpdateKind UpdateKind) const {
  return static_cast<bool>(OnUpdateRecord) || TIB_Dataset::IsUsingManualDML(UpdateKind);
}

bool TIB_BDataset::PositionedDML(TIB_UpdateKind Kind, const std::function<bool()>& Write) {
  // The mode the statement is written under: under cached updates the
  // cached-update one.
  const bool searched = ModeIsSearched(UpdateSQL().ModeOf(Kind)) || FindsRowByEveryOldValue();
  if (!searched && !IsUsingManualDML(Kind)) {
    // A positioned write needs the fields cursor open on the row; without
    // it nothing would reach the server, and the post fails.
    SysGetFieldsCursor();
    const bool result = Write();
    if (Kind == ukiDelete) FFieldsCursor->KillCursor();
    return result;
  }
  return Write();
}

bool TIB_BDataset::SQL_DeleteRow() {
  return PositionedDML(ukiDelete, [this] { return TIB_Dataset::SQL_DeleteRow(); });
}
bool TIB_BDataset::SQL_EditRow() {
  return PositionedDML(ukiModify, [this] { return TIB_Dataset::SQL_EditRow(); });
}
bool TIB_BDataset::SQL_LockRow() {
  return PositionedDML(ukiLock, [this] { return TIB_Dataset::SQL_LockRow(); });
}

// ---- The update operation ----------------------------------------------------------------------------

void TIB_BDataset::SysUpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action,
                                      const TIB_DatasetErrorEvent& ErrorEvent, TIB_PostMethod PostMethod) {
  TIB_Node* node = FFieldsRow->RowNode();
  if (Kind == ukiLock && node && node->RowFlags.Contains(rfBlobMissing)) {
    node->RowFlags.Include(rfNeedServerSync);
    FFieldsCursor->QuickFetch(node, true, false);
  }
  TIB_Dataset::SysUpdateOperation(Kind, Action, ErrorEvent, PostMethod);
}

void TIB_BDataset::UpdateOperation(TIB_UpdateKind Kind, TIB_UpdateAction& Action,
                                   const TIB_DatasetErrorEvent& ErrorEvent, TIB_PostMethod PostMethod) {
  enum { Given, EditRound, InsertRound } round = Given;
  bool resynced = false;
  TScopeGuard written{[this] { FRowWriteReached = false; }};
  while (true) {
    // Each round writes the row anew (an ignored failure reads it again
    // and writes it as an edit or as a new row).
    FRowWriteReached = false;
    if (Action == uacIgnore) Action = uacApplied;
    if (round == EditRound) {
      // The inserted row is on the server already: it is written as an edit.
      SetHasPostRetained(true);
      TIB_Dataset::UpdateOperation(ukiModify, Action, ErrorEvent,
                                   static_cast<TIB_PostMethod>(&TIB_BDataset::SysPostEditedRow));
    } else if (round == InsertRound) {
      // The edited row is gone from the server: it is written as a new row.
      SetState(dssInsert);
      TScopeGuard back{[this] { SetState(dssEdit); }};
      TIB_Dataset::UpdateOperation(ukiInsert, Action, ErrorEvent,
                                   static_cast<TIB_PostMethod>(&TIB_BDataset::SysPostInsertedRow));
    } else {
      TIB_Dataset::UpdateOperation(Kind, Action, ErrorEvent, PostMethod);
    }
    if (FCachedUpdates || Action != uacIgnore) return;
    // An ignored failure: the row is read again and written once more as
    // what the server now holds. A second ignore of the same row raises
    // the failure, so that a handler that always ignores cannot hold the
    // post in this loop.
    if (resynced) {
      if (std::exception_ptr e = LastUpdateError()) std::rethrow_exception(e);
      return;
    }
    resynced = true;
    TIB_Node* node = FFieldsRow->RowNode();
    if (!node) return;
    node->RowFlags.Include(rfNeedServerSync);
    node->RowFlags.Include(rfServerIgnore);
    const bool found = FFieldsCursor->QuickFetch(node, true, false);
    if (found && Kind == ukiInsert) {
      round = EditRound;
    } else if (!found && Kind == ukiModify) {
      round = InsertRound;
    } else if (!found && Kind == ukiDelete) {
      Action = uacApplied;
      return;
    }
  }
}

// ---- Cached updates -----------------------------------------------------------------------------------

void TIB_BDataset::CheckTransactionFlagForCachedUpdates() {
  const bool pending = FNodeList.GetUpdatesPending() || (FCachedUpdates && NeedToPost());
  if (!FNodeList.GetUpdatesPending()) FPendingKeptAside = false;
  if (pending == FTransactionCachedUpdatesFlag) return;
  FTransactionCachedUpdatesFlag = pending;
  TIB_Transaction* tran = GetTransaction();
  TIB_Transaction* forUpdates = IB_TransForUpdates();
  if (!forUpdates || forUpdates == tran) {
    if (tran) tran->SysAdjustCachedUpdatePendingCount(this, pending, TIB_DatasetPeer::PeerKey());
    return;
  }
  if (tran) tran->SysAdjustCachedUpdatePendingCount(this, false, TIB_DatasetPeer::PeerKey());
  forUpdates->SysAdjustCachedUpdatePendingCount(this, pending, TIB_DatasetPeer::PeerKey());
}

void TIB_BDataset::CachedUpdatesMakeSavepoint() {
  TIB_Node* node = FFieldsRow->RowNode();
  if (!node) InternalError("no row node for a cached-update savepoint");
  PutRecord(node, FFieldsRow->PSQLDA(), FFieldsRow->RowBuffer(), rbtOrigNewRec);
  PutRecord(node, FFieldsRow->PSQLDA(), FFieldsRow->OldBuffer(), rbtOrigOldRec);
}

void TIB_BDataset::RunProcess(TIB_CachedUpdatesProcess Process, bool CancelEdit, TIB_ApplyPart Part) {
  if (!FCachedUpdates) return;
  // Changes kept over a lost attachment wait for the dataset's prepare on
  // the new one.
  if (!Prepared() && FNodeList.GetUpdatesPending()) Prepare();
  // A cancel gives up what does not fit without a word: that is what it asks.
  CheckKeptRowsFit(Process != cupCancel);
  if (CancelEdit)
    SysCancel();
  else
    SysPost(false, false);
  if (!FNodeList.GetUpdatesPending() || FProcessingUpdates) return;
  FProcessingUpdates = true;
  FSettleAfterApply = false;
  ForgetFailureAfterStoredWrite();
  try {
    SysProcessUpdates(Process, Part);
  } catch (...) {
    // What the rows before the failure wrote is the transaction's all the
    // same (an auto-commit commits it); the apply's own error is the one to
    // report.
    FProcessingUpdates = false;
    try {
      CheckPostActivation();
    } catch (...) {
    }
    try {
      SettleAfterApply();
    } catch (...) {
    }
    throw;
  }
  FProcessingUpdates = false;
  // The writes make the transaction active once the last row is written and
  // the dataset is back in its state: an auto-commit then settles the rows
  // before its commit action closes or refreshes the dataset.
  CheckPostActivation();
  SettleAfterApply();
  // A closed dataset (its rows with cached changes kept aside) has no row to show.
  if (Active()) {
    {
      const TKeySourceKept kept{*this};
      SysScrollCurrent(false, false, false);
      SysStateChanged();
    }
    FollowKeySource();
  }
  // A row the server committed as it was written (its own auto-commit) is
  // applied, also when telling the other datasets of it failed.
  RaiseFailureAfterStoredWrite();
}

void TIB_BDataset::ApplyUpdates(TIB_ApplyPart Part) { RunProcess(cupApply, false, Part); }

void TIB_BDataset::CancelUpdates() {
  if (FPendingKeptAside && FCachedUpdates) {
    // Rows kept over a lost attachment are checked against the select
    // before anything reads them; a select that no longer prepares (its
    // table changed) leaves nothing they could be shown or written with.
    try {
      if (!Prepared()) Prepare();
    } catch (const std::exception&) {
      // Only a select the server refuses on a live attachment gives them
      // up; a lost one keeps them for the next.
      const TIB_Connection* c = GetConnection();
      if (Prepared() || !c || !c->Connected() || c->ConnectionWasLost()) throw;
      FPendingKeptAside = false;
      FKeptRowsLayout.clear();
      FNodeList.DestroyItems();
      CheckTransactionFlagForCachedUpdates();
      return;
    }
    CheckKeptRowsFit(false);
  }
  {
    // The rows the cancel stands on are no moves of a lookup's.
    const TKeySourceKept kept{*this};
    // The details drop what was typed for the new rows before these go (an
    // unposted insert announces itself when it is cancelled).
    if (NeedToPost()) SysCancel();
    AnnounceCancelledInserts();
    RevertCachedEditsInTurn();
    RunProcess(cupCancel, true);
  }
  FollowKeySource();
}

void TIB_BDataset::CommitUpdates() { SysProcessUpdates(cupCommit); }

void TIB_BDataset::UnskipUpdates() { SysProcessUpdates(cupUnskip); }

void TIB_BDataset::SysProcessUpdates(TIB_CachedUpdatesProcess Process, TIB_ApplyPart Part) {
  if (!Prepared()) return;
  // The rows written, restored or shown again are no moves of a lookup's.
  const TKeySourceKept kept{*this};
  const TIB_DatasetState state = State();
  DisableControls();
  TryFinally(
      [&] {
        CheckPostActivation();
        // Rows may leave the list while it is processed: the Fields and
        // buffer rows hold none of its nodes meanwhile.
        FFieldsRow->SetRowNode(nullptr);
        FBufferRow->SetRowNode(nullptr);
        FNodeList.OnApplyUpdate = [this](TIB_NodeList&, TIB_Node* Node, TIB_UpdateAction& Action) {
          NodeApplyUpdate(Node, Action);
        };
        FNodeList.OnCancelUpdate = [this](TIB_NodeList&, TIB_Node* Node) { NodeCancelUpdate(Node); };
        FNodeList.OnGetRestoreInsertedRecord = [this](TIB_NodeList&, TIB_Node* Node, bool& Restore) {
          GetRestoreInsertedRecord(Node, Restore);
        };
        // The current row is shown again also when a row failed, so that
        // the user can correct it there, post it and apply once more.
        const auto showCurrent = [&] {
          if (Active()) {
            SysAdjustCurrentRow(false, true);
            SysStateChanged();
          }
          CheckTransactionFlagForCachedUpdates();
        };
        // After a failure, the failure of the process is the one to report.
        TScopeGuard shown{showCurrent};
        TryFinally(
            [&] {
              // The rows whose writes a rollback undoes: noted before the
              // list makes them pending.
              const std::unordered_set<const TIB_Node*> undone =
                  Process == cupRollback ? WrittenRows() : std::unordered_set<const TIB_Node*>();
              FNodeList.ProcessUpdates(Process, Part);
              if (!undone.empty()) PendUndoneBlobs(undone);
            },
            [&] {
              FFieldsRow->SetRowNode(nullptr);
              SetState(state);
            });
        shown.Dismiss();
        showCurrent();
      },
      [&] { EnableControls(); });
}

void TIB_BDataset::NodeApplyUpdate(TIB_Node* Node, TIB_UpdateAction& Action) {
  FFieldsRow->SetRowNode(Node);
  if (Node->RecordData) FFieldsRow->LoadFromNode(false, true);
  SysBeforeUpdateOperation(Node, Action);
  Action = uacApplied;
  if (Node->RowFlags.Contains(rfApplied)) return;
  TIB_UpdateKind kind;
  TIB_DatasetState state;
  TIB_PostMethod post;
  if (Node->RowFlags.Contains(rfEdited)) {
    kind = ukiModify;
    state = dssEdit;
    post = static_cast<TIB_PostMethod>(&TIB_BDataset::SysPostEditedRow);
  } else if (Node->RowFlags.Contains(rfInserted)) {
    kind = ukiInsert;
    state = dssInsert;
    post = static_cast<TIB_PostMethod>(&TIB_BDataset::SysPostInsertedRow);
  } else if (Node->RowFlags.Contains(rfDeleted)) {
    kind = ukiDelete;
    state = dssDelete;
    post = &TIB_BDataset::SysPostDeletedRow;
  } else {
    return;
  }
  SetState(state);
  UpdateOperation(kind, Action, nullptr, post);
  // A handler that wrote the row itself and committed: the commit stored
  // the row when nothing was written after it (a write makes the
  // transaction active; the layer's own writes are known to the list).
  if (FNodeList.CommittedDuringRow() && !FNodeList.RowWritten()) {
    TIB_Transaction* tr = WritingTransaction();
    if (tr && tr->TransactionState() != tsActive) FNodeList.NoteRowCommitted();
  }
}

void TIB_BDataset::SysBeforeUpdateOperation(TIB_Node* Node, TIB_UpdateAction& Action) {
  if (Action == uacRetry || Action == uacIgnore) {
    Node->RowFlags.Include(rfNeedServerSync);
    if (Action == uacIgnore) Node->RowFlags.Include(rfServerIgnore);
  }
  const bool ready = Node->RecordData && !Node->RowFlags.Contains(rfNeedNodeSync) &&
                     !Node->RowFlags.Contains(rfNeedServerSync) && !Node->RowFlags.Contains(rfNeedBlobSync);
  if (ready) return;
  // A DB_KEY of an ended transaction start may address another row now:
  // that row is not read in place of this one (the write finds the row by
  // its old values).
  if (PendingKeyOutOfScope(Node)) return;
  if (FFieldsCursor->QuickFetch(Node, Action == uacIgnore, false)) return;
  if (Node->RowFlags.Contains(rfEdited)) {
    // The row vanished on the server: what was edited is written as new.
    FNodeList.ConvertNodeToInsert(Node);
  } else if (Node->RowFlags.Contains(rfDeleted) && !Node->RowFlags.Contains(rfApplied)) {
    // Nothing is left to delete.
    FNodeList.ToggleAppliedFlag(Node);
  }
}

void TIB_BDataset::NodeCancelUpdate(TIB_Node* Node) {
  FFieldsRow->SetRowNode(Node);
  if (!Node->RecordData) FBufferCursor->QuickFetch(Node, true, false);
  if (Node->RecordData) FFieldsRow->LoadFromNode(false, false);
  FFieldsRow->CancelBlobBuffers();
  SysUpdateKeyData(false);
}

std::unordered_set<const TIB_Node*> TIB_BDataset::WrittenRows() const {
  std::unordered_set<const TIB_Node*> rows;
  for (const TIB_NodeIndexItem* i = FNodeList.cuList().Head; i; i = i->Next) {
    const TIB_Node* n = i->Node;
    if (n->RowFlags.Contains(rfApplied) || (n->CurRecInfo && n->CurRecInfo->AppliedBase != abNone)) rows.insert(n);
  }
  return rows;
}

void TIB_BDataset::PendUndoneBlobs(const std::unordered_set<const TIB_Node*>& Rows) {
  // The buffer row does the work: the Fields row may hold an edit in
  // progress. Only rows still in the list are looked at (a row inserted
  // and deleted again left it, freed).
  TScopeGuard away{[this] { FBufferRow->SetRowNode(nullptr); }};
  for (const TIB_NodeIndexItem* i = FNodeList.cuList().Head; i; i = i->Next) {
    TIB_Node* n = i->Node;
    if (!n->BlobHead || !n->RecordData || Rows.count(n) == 0) continue;
    FBufferRow->SetRowNode(n);
    FBufferRow->LoadFromNode(false, false);
    if (FBufferRow->PendUndoneBlobs()) PutRecord(n, FBufferRow->PSQLDA(), FBufferRow->RowBuffer(), rbtNewRec);
  }
}

void TIB_BDataset::GetRestoreInsertedRecord(TIB_Node* Node, bool& Restore) {
  Restore = true;
  TIB_Dataset* master = MasterDataset();
  if (!master || !master->Prepared()) return;
  if (!FBufferCursor->QuickFetch(Node, false, false)) {
    Restore = false;
    return;
  }
  CheckMasterLinksMaps();
  // The row belongs to the new result when its link columns hold the
  // values the result was selected with (the link parameters).
  const std::vector<TIB_LinkMapEntry>& map = MasterLinksMap();
  for (size_t i = 0; i < map.size() && static_cast<int>(i) < MasterLinks().Count(); ++i) {
    const TIB_Column* param = map[i].Own;
    TIB_Column* detail = nullptr;
    if (!param || !FBufferRow->GetByName(Trim(MasterLinks().IndexNames(static_cast<int>(i))), detail) || !detail)
      continue;
    if (detail->IsNull() != param->IsNull() || detail->AsString() != param->AsString()) {
      Restore = false;
      return;
    }
  }
  if (FNodeList.Filtered() && !CheckRecordFilter(*FBufferRow)) Restore = false;
}

void TIB_BDataset::RevertRecord() {
  if (State() == dssInsert) {
    SysCancel();
    return;
  }
  // The server holds what the apply wrote until the transaction ends; a
  // revert here alone would show a row the server does not hold, and the
  // commit would store what the user reverted.
  if (const TIB_Node* node = FFieldsRow->RowNode(); node && node->RowFlags.Contains(rfApplied))
    throw EIB_DatasetError(this, E_RevertAppliedRow);
  SysCancel();
  if (FRevertingRecord || FFieldsRow->RowState() == rsNone) return;
  FRevertingRecord = true;
  TScopeGuard done{[this] { FRevertingRecord = false; }};
  TIB_Node* node = FFieldsRow->RowNode();
  if (!node) return;
  if (!node->RowFlags.Contains(rfInserted)) {
    if (!node->RowFlags.Contains(rfEdited) && !node->RowFlags.Contains(rfDeleted)) return;
    FNodeList.RevertNode(node, true);
    if (node->RecordData) FFieldsRow->LoadFromNode(false, false);
    FFieldsRow->CancelBlobBuffers();
    CheckTransactionFlagForCachedUpdates();
    DataChange();
  } else {
    AnnounceCancelledInsert();
    TIB_NodeIndexItem* item = nullptr;
    TIB_NodeIndexItem* previous = nullptr;
    FNodeList.DeleteNodeIndex(node, item, previous);
    SysAdjustCurrentRow(true, true);
    CheckTransactionFlagForCachedUpdates();
    SysStateChanged();
  }
}

TIB_Transaction* TIB_BDataset::WritingTransaction() {
  return IB_TransForUpdates() ? IB_TransForUpdates() : GetTransaction();
}

void TIB_BDataset::RollbackAppliedUpdates(TIB_Transaction& Tr) {
  EndServerKeyCarries(Tr, true);
  // Only the transaction that wrote the changes undid them.
  if (&Tr != WritingTransaction()) return;
  if (Prepared() && FNodeList.HasAppliedUpdates()) SysProcessUpdates(cupRollback);
}

void TIB_BDataset::CommitAppliedUpdates(TIB_Transaction& Tr) {
  EndServerKeyCarries(Tr, false);
  // Only the transaction that wrote the changes made them the server's:
  // a rollback of a later transaction must not make them pending again.
  if (&Tr != WritingTransaction()) return;
  if (FProcessingUpdates || FNodeList.ProcessingUpdates()) {
    // A commit from a handler ("commit every n rows"): the rows written so
    // far are stored, whatever a later rollback undoes.
    FNodeList.NoteCommitted();
    FSettleAfterApply = true;
    return;
  }
  if (!Prepared() || !FNodeList.HasAppliedUpdates()) return;
  if (!NeedToPost()) {
    SysProcessUpdates(cupCommit);
    return;
  }
  // A row being edited or inserted keeps what was typed: only the list's
  // marks go, and no row is loaded again. The settle frees applied deleted
  // rows, which the buffer row must not stand on.
  if (const TIB_Node* b = FBufferRow->RowNode(); b && b->RowFlags.Contains(rfDeleted) && b != FFieldsRow->RowNode())
    FBufferRow->SetRowNode(nullptr);
  FNodeList.ProcessUpdates(cupCommit);
  CheckTransactionFlagForCachedUpdates();
}

void TIB_BDataset::SettleAfterApply() {
  if (!FSettleAfterApply) return;
  FSettleAfterApply = false;
  // Settled only when no write came after that commit: an auto-commit
  // commits each write, and a transaction still active holds what a
  // rollback would undo.
  TIB_Transaction* tr = WritingTransaction();
  if (tr && tr->TransactionState() != tsActive) CommitAppliedUpdates(*tr);
}

void TIB_BDataset::ProcessTransactionEvent(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent) {
  TIB_Dataset::ProcessTransactionEvent(Sender, AEvent);
  // What the rollback undid on the server is pending again here (the
  // transaction may have asked for it already, before refreshing).
  if ((AEvent == tetAfterRollback || AEvent == tetAfterRollbackRetaining || AEvent == tetAfterLosePoint) &&
      Sender.IB_Transaction())
    RollbackAppliedUpdates(*Sender.IB_Transaction());
}

// ---- Changes announced by other datasets --------------------------------------------------------------

void TIB_BDataset::DefaultDMLCacheReceivedItem(const TIB_DMLCacheItem& Item) {
  const std::vector<std::string> names = SplitNames(Item.KeyFieldNames);
  const XSQLDA* kda = FKeyRow->PSQLDA();
  if (!kda || static_cast<int>(names.size()) != kda->sqld || names.size() != Item.KeyFieldValues.size()) return;
  for (size_t i = 0; i < names.size(); ++i) {
    TIB_Column* key = FKeyRow->BySQLNo(static_cast<int>(i));
    // "CUST_ID", "CUSTOMERS.CUST_ID" or the alias-qualified name alike.
    if (!key || !key->ColIdentMatches(Trim(names[i]))) return;
  }
  // The key row's bytes for the values, in the form the fetched keys have.
  const auto keyOf = [&](const TIB_KeyValues& Values) {
    for (size_t i = 0; i < names.size(); ++i) {
      TIB_Column* key = FKeyRow->BySQLNo(static_cast<int>(i));
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              key->SetIsNull(true);
            else if constexpr (std::is_same_v<T, std::string>)
              key->SetAsString(v);
            else
              key->SetAsVariant(Variant(v));
          },
          Values[i]);
    }
    FKeyRow->CleanBuffers(false);
    return std::string(FKeyRow->RowBuffer(), FNodeList.KeyDataLength());
  };
  const std::string key = keyOf(Item.KeyFieldValues);
  const std::string bookmark = BinaryToHexText(key.data(), key.size());
  if (NeedToPost() && bookmark == Bookmark()) {
    // The row being posted: it is read again once the post is done.
    FRefreshDML = true;
    return;
  }
  switch (Item.ItemType) {
    case ditEdit:
      InvalidateAnnouncedEdit(key, Item.NewKeyFieldValues.size() == names.size() ? keyOf(Item.NewKeyFieldValues)
                                                                                  : std::string());
      break;
    case ditInsert:
      InsertBufferBookmark(bookmark);
      break;
    case ditDelete:
      DeleteBufferBookmark(bookmark);
      break;
  }
}

}  // namespace lumbro
