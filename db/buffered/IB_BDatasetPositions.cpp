// The buffered dataset: row numbers both ways, moves, bookmarks and record counts.
#include "db/buffered/IB_BDataset.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_Parse.h"
#include "db/statement/IB_DatasetLinkSQL.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

#include "db/buffered/IB_BDatasetShared.h"

namespace lumbro {

using bdataset::IsSentinel;
using bdataset::SplitNames;

bool TIB_BDataset::CheckRowNum(int32_t& RowNum) {
  if (!Prepared()) return false;
  const uint32_t gen = FetchingAbortedGen();
  bool ok = true;
  // Fetches at one end until the row is reachable; a round that brought
  // no row ends the wait.
  const auto fetchTowards = [&](bool AscZone) {
    const auto wanted = [&] {
      return AscZone ? !FNodeList.BufferHasEof() && RowNum >= FNodeList.GetEofRowNum()
                     : !FNodeList.BufferHasBof() && RowNum <= FNodeList.GetBofRowNum();
    };
    if (!Active() || !wanted()) return;
    BeginBusy(false);
    TScopeGuard busy{[this] { EndBusy(); }};
    while (Active() && wanted()) {
      const int32_t items = FNodeList.GetItemCount();
      const bool hadEnd = AscZone ? FNodeList.BufferHasEof() : FNodeList.BufferHasBof();
      const int64_t count = AscZone ? int64_t{RowNum} - FNodeList.GetEofRowNum() + 1
                                    : int64_t{FNodeList.GetBofRowNum()} - RowNum + 1;
      bool aborted = false;
      NeedRecords(AscZone, static_cast<int>(std::clamp<int64_t>(count, 1, INT32_MAX)), aborted);
      if (aborted || gen != FetchingAbortedGen()) {
        ok = false;
        return;
      }
      const bool hasEnd = AscZone ? FNodeList.BufferHasEof() : FNodeList.BufferHasBof();
      if (!hasEnd && hasEnd == hadEnd && FNodeList.GetItemCount() == items) {
        ok = false;
        return;
      }
    }
  };
  fetchTowards(false);
  fetchTowards(true);
  if (RowNum < FNodeList.GetBofRowNum()) RowNum = FNodeList.GetBofRowNum();
  if (RowNum > FNodeList.GetEofRowNum()) RowNum = FNodeList.GetEofRowNum();
  return ok;
}

bool TIB_BDataset::LoadRow(bool Buffer) {
  TIB_Node* node = Buffer ? FNodeList.BufRef().Node : FNodeList.CurRef().Node;
  TIB_BindingCursor* c = Buffer ? FBufferCursor : FFieldsCursor;
  return c->QuickFetch(IsSentinel(node) ? nullptr : node, false, false);
}

void TIB_BDataset::SetRowNum(int32_t Value) {
  if (!Prepared()) Prepare();
  if (!Active()) {
    SysOpen();
    if (!Active()) return;
  }
  ResetFetchingAborted(false);
  CheckRowNum(Value);
  const TIB_Node* before = FNodeList.CurRef().Node;
  bool scrolled = false;
  if (Value != FNodeList.GetCurRowNum()) {
    SysBeforeScroll();
    scrolled = true;
    FNodeList.CurrentMoveBy(Value - FNodeList.GetCurRowNum());
    if (FNodeList.Unidirectional() && !IsSentinel(FNodeList.CurRef().Node))
      FNodeList.CurRef().Node->RowFlags.Include(rfNeedNodeSync);
  }
  bool loaded = SysScrollCurrent(false, false, false);
  if (FNodeList.CurRef().Node != before) {
    if (!scrolled) SysBeforeScroll();
    scrolled = true;
    DataChange();
  }
  // A row that is gone from the server leaves the buffer; the next one
  // takes its place.
  bool adjusted = false;
  while (!loaded && HasKeyLinks() && !IsSentinel(FNodeList.CurRef().Node) &&
         !TIB_NodeList::HasCachedChange(FNodeList.CurRef().Node)) {
    loaded = SysAdjustCurrentRow(true, true);
    adjusted = true;
    StateChanged();
  }
  if (scrolled && !adjusted) SysAfterScroll();
}

void TIB_BDataset::SetBufferRowNum(int32_t Value) {
  if (!Prepared() || !Active()) return;
  CheckRowNum(Value);
  if (Value == FNodeList.GetCurRowNum() && NeedToPost() && FFieldsRow->BufferLength() == FBufferRow->BufferLength()) {
    // The row being edited: the buffer shows its edited values.
    SysUpdateKeyData(true);
    const TIB_NodeRef& cur = FNodeList.CurRef();
    FNodeList.HackBufferPos(cur.Pos, cur.DelCnt, cur.FilCnt, cur.DblCnt, cur.Node);
    const size_t len = FFieldsRow->BufferLength();
    if (len > 0) {
      std::memcpy(FBufferRow->RowBuffer(), FFieldsRow->RowBuffer(), len);
      std::memcpy(FBufferRow->OldBuffer(), FFieldsRow->OldBuffer(), len);
    }
    FBufferRow->SetRowState(FFieldsRow->RowState());
    FBufferRow->SetRowNode(FFieldsRow->RowNode());
    return;
  }
  // A row read by its key alone has no row number: the move starts at the
  // current row.
  if (FNodeList.BufRef().Pos == StoredNodePos) {
    const TIB_NodeRef& at = FNodeList.CurRef();
    FNodeList.HackBufferPos(at.Pos, at.DelCnt, at.FilCnt, at.DblCnt, at.Node);
  }
  const int32_t cur = FNodeList.GetBufRowNum();
  if (Value != cur || FBufferRow->RowNode() != FNodeList.BufRef().Node) {
    if (Value != cur) FNodeList.BufferMoveBy(Value - cur);
    if (!LoadRow(true) && HasKeyLinks() && !IsSentinel(FNodeList.BufRef().Node) &&
        !TIB_NodeList::HasCachedChange(FNodeList.BufRef().Node)) {
      DetachRows(FNodeList.BufRef().Node);
      FNodeList.BufferDelete();
      FNodeList.BufferMoveBy(0);
      LoadRow(true);
      StateChanged();
    }
  }
  TIB_Node* node = FNodeList.BufRef().Node;
  if (!IsSentinel(node) && node->RowFlags.Contains(rfNeedCalcFields)) {
    FBufferRow->CalculateFields();
    node->RowFlags.Exclude(rfNeedCalcFields);
  }
}

void TIB_BDataset::SysFirst() {
  if (!Active()) SysOpen();
  if (HorizontalRefinement()) GotoRefinedEnd(false);
  if (Active()) SetRowNum(FNodeList.GetBofRowNum() + 1);
}

void TIB_BDataset::SysLast() {
  if (HorizontalRefinement()) {
    if (GotoRefinedEnd(true) || Active()) SetRowNum(FNodeList.GetEofRowNum() - 1);
    return;
  }
  if (!Active()) SysOpen();
  if (!Active()) return;
  SysFetchAll(0, 0);
  if (!FNodeList.BufferHasEof()) FNodeList.AfterFetchCursorEof(true);
  SetRowNum(FNodeList.GetEofRowNum() - 1);
}

int TIB_BDataset::SysMoveBy(int JumpRecs) {
  const int32_t before = RowNum();
  SetRowNum(before + JumpRecs);
  if (JumpRecs == 1) return Eof() ? 0 : 1;
  return RowNum() - before;
}

void TIB_BDataset::Next() {
  if (Active() && Eof()) throw EIB_DatasetError(this, E_AtEndOfDataset);
  MoveBy(1);
}

void TIB_BDataset::Prior() { MoveBy(-1); }

void TIB_BDataset::Last() {
  if (!Prepared()) Prepare();
  SysLast();
}

bool TIB_BDataset::GotoBOF() {
  if (!Active()) return false;
  if (HorizontalRefinement()) return GotoRefinedEnd(false);
  SetRowNum(FNodeList.GetBofRowNum());
  return Bof();
}

bool TIB_BDataset::GotoEOF() {
  if (!Active()) return false;
  if (HorizontalRefinement()) return GotoRefinedEnd(true);
  SysFetchAll(0, 0);
  SetRowNum(FNodeList.GetEofRowNum());
  return FNodeList.BufferHasEof() && Eof();
}

bool TIB_BDataset::SysRefreshPosition(const std::string& aBookmark, int32_t aRowNum, bool aEof) {
  if (!Active()) return false;
  const TIB_RefreshAction action = RefreshAction();
  const auto onRow = [this] { return !Bof() && !Eof(); };
  if (action == raOpen) {
    if (AutoFetchFirst()) SetRowNum(BofRowNum() + 1);
    return RowNum() == aRowNum && onRow();
  }
  if (!aBookmark.empty()) {
    SetBookmark(aBookmark);
    if (onRow() && Bookmark() == aBookmark) return true;
    if (action == raKeepDataPos) {
      // The row is gone: the dataset stands where an open would.
      if (AutoFetchFirst() && Bof()) SetRowNum(BofRowNum() + 1);
      return false;
    }
  }
  if (aEof) {
    GotoEOF();
    return Eof();
  }
  if (FRefineZone == rzMid) {
    // Opened again at the row's ordering values: the rows are numbered
    // from there now, and the row is the first one after that position.
    if (AutoFetchFirst()) SetRowNum(RowNum() + 1);
    return false;
  }
  SetRowNum(aRowNum);
  // Past the rows there are now: the last one.
  if (Eof() && aRowNum > BofRowNum()) SetRowNum(EofRowNum() - 1);
  return RowNum() == aRowNum;
}

// ---- Bookmarks ----------------------------------------------------------------------------------------

std::string TIB_BDataset::Bookmark() {
  const TIB_Node* node = CurrentNode();
  if (!Prepared() || FNodeList.GetItemCount() == 0 || IsSentinel(node)) return std::string();
  if (NeedToPost()) SysUpdateKeyData(true);
  return BinaryToHexText(node->KeyData, FNodeList.KeyDataLength());
}

std::string TIB_BDataset::BufferBookmark() {
  const TIB_Node* node = FNodeList.BufRef().Node;
  if (!Prepared() || FNodeList.GetItemCount() == 0 || IsSentinel(node)) return std::string();
  return BinaryToHexText(node->KeyData, FNodeList.KeyDataLength());
}

void TIB_BDataset::SetBookmark(const std::string& Value) {
  if (Value == Bookmark()) return;
  if (Value.empty()) {
    if (!OpenPending()) GotoNULL();
    return;
  }
  if (!Prepared()) Prepare();
  // Checked column by column: indicators 0 or -1, VARCHAR lengths in range.
  FKeyRow->SetRowData(Value);
  if (!LookupKeyForFields()) GotoNULL();
}

void TIB_BDataset::SetBufferBookmark(const std::string& Value) {
  if (Value.empty()) {
    BufferGotoNULL();
    return;
  }
  FKeyRow->SetRowData(Value);
  FKeyRow->CleanBuffers(false);
  TIB_NodeRef ref;
  if (FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref) ||
      (ScanForKey(FKeyRow->RowBuffer(), FKeyRow->BufferLength(), 0) == 0 &&
       FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref))) {
    FNodeList.SetBufferPos(ref.Pos);
    LoadRow(true);
  } else {
    BufferGotoNULL();
  }
}

void TIB_BDataset::InvalidateRowNum(int32_t ARowNum) {
  SetBufferRowNum(ARowNum);
  TIB_Node* node = FNodeList.BufRef().Node;
  if (!IsSentinel(node)) {
    node->RowFlags.Include(rfNeedServerSync);
    node->RowFlags.Include(rfNeedBlobSync);
  }
  IncludeDatasetFlags(dsfWasInvalidated);
}


// ---- The current row ------------------------------------------------------------------------------

TIB_Node* TIB_BDataset::CurrentNode() const {
  return FNodeList.ProcessingUpdates() ? FNodeList.CachedUpdateRef().Node : FNodeList.CurRef().Node;
}

// The Fields and buffer rows let go of a node that is about to leave.
void TIB_BDataset::DetachRows(const TIB_Node* ANode) {
  for (TIB_Row* r : {FFieldsRow.get(), FBufferRow.get()})
    if (r->RowNode() == ANode) r->SetRowNode(nullptr);
}

bool TIB_BDataset::SysScrollCurrent(bool NeedCursor, bool KeepCursor, bool ClearBlobs) {
  TIB_Row& row = *FFieldsRow;
  // Loading the row is no edit of it: its change events are held.
  TIB_Row::TIB_RowChangedEvent before = std::move(row.BeforeModify);
  TIB_Row::TIB_RowChangedEvent after = std::move(row.AfterModify);
  TIB_Row::TIB_RowEvent state = std::move(row.OnRowStateChanged);
  row.BeforeModify = nullptr;
  row.AfterModify = nullptr;
  row.OnRowStateChanged = nullptr;
  TScopeGuard restore{[&] {
    row.BeforeModify = std::move(before);
    row.AfterModify = std::move(after);
    row.OnRowStateChanged = std::move(state);
  }};
  TIB_Node* node = CurrentNode();
  if (IsSentinel(node)) node = nullptr;
  if (ClearBlobs && node) node->RowFlags.Include(rfNeedBlobSync);
  const bool loaded = FFieldsCursor->QuickFetch(node, NeedCursor, KeepCursor, false);
  if (!node) return loaded;
  if (node->RowFlags.Contains(rfNeedCalcFields)) {
    row.CalculateFields();
    node->RowFlags.Exclude(rfNeedCalcFields);
  }
  // The buffer row on the same row shows what the Fields row shows.
  const size_t len = row.BufferLength();
  if (FNodeList.BufRef().Node == node && len > 0 && FBufferRow->BufferLength() == len) {
    std::memcpy(FBufferRow->RowBuffer(), row.RowBuffer(), len);
    std::memcpy(FBufferRow->OldBuffer(), row.OldBuffer(), len);
    FBufferRow->SetRowNode(node);
    FBufferRow->SetRowState(row.RowState());
  }
  return loaded;
}

void TIB_BDataset::SysAfterScroll() {
  // A positioned cursor belongs to the row it was opened on.
  FFieldsCursor->KillCursor();
  TIB_Dataset::SysAfterScroll();
}

TIB_BindingCursor* TIB_BDataset::SysGetFieldsCursor() {
  // A scroll closes the cursor, so an open one stands on the current row;
  // the cached changes being applied move from row to row without one,
  // and each row gets a cursor of its own.
  if (FFieldsCursor->CursorIsOpen()) {
    if (!FNodeList.ProcessingUpdates()) return FFieldsCursor;
    FFieldsCursor->KillCursor();
  }
  // Without a key select no row is read again by its key.
  if (!FKeySQLSelect.empty() && !IsSentinel(CurrentNode())) SysScrollCurrent(true, true, false);
  if (!FFieldsCursor->CursorIsOpen()) throw EIB_DatasetError(this, E_RecordKeyLost);
  return FFieldsCursor;
}

// Before a row leaves: the rows on either side are read again when they
// need it, and the next row is fetched, so that it can take the place.
void TIB_BDataset::ValidateNeighbours(int32_t ARowNum) {
  int32_t next = ARowNum + 1;
  CheckRowNum(next);
  ValidateRows(ARowNum - 1, ARowNum - 1);
  ValidateRows(ARowNum + 1, ARowNum + 1);
}

bool TIB_BDataset::SysAdjustCurrentRow(bool ADeleteNode, bool AScrollEvents) {
  const TIB_Node* before = FNodeList.CurRef().Node;
  if (ADeleteNode && !IsSentinel(before)) {
    ValidateNeighbours(FNodeList.GetCurRowNum());
    if (FNodeList.CurRef().Node == before) {
      DetachRows(before);
      FNodeList.CurrentDelete();
    }
  }
  FNodeList.BufferMoveBy(0);
  FNodeList.CurrentMoveBy(0);
  if (FBufferRow->RowNode() != FNodeList.BufRef().Node) LoadRow(true);
  bool loaded = true;
  if (AScrollEvents || FNodeList.CurRef().Node != before) {
    loaded = SysScrollCurrent(false, false, false);
    DataChange();
    SysAfterScroll();
  }
  return loaded;
}

TIB_Column* TIB_BDataset::KeyLinkField(int KeyNo) {
  if (KeyNo < 0 || KeyNo >= static_cast<int>(FKeyVARMap.size()) || FKeyVARMap[static_cast<size_t>(KeyNo)] < 0)
    return nullptr;
  // The map numbers the main cursor's columns: a keys-only cursor has the
  // key columns alone, found in the Fields row by the key links' names.
  if (!FCursorIsKeyFields) return FFieldsRow->BySQLNo(FKeyVARMap[static_cast<size_t>(KeyNo)]);
  if (KeyNo >= KeyLinks().Count()) return nullptr;
  TIB_Column* field = nullptr;
  FFieldsRow->GetByName(Trim(KeyLinks().IndexNames(KeyNo)), field);
  return field;
}

// A DB_KEY no stored row has: its first four bytes set (no table has such a
// number), its last four counting the dataset's new rows.
bool TIB_BDataset::IsNewRowDBKey(const TIB_Column& Key) {
  const XSQLVAR* v = Key.PSQLVAR();
  if (!dynamic_cast<const TIB_ColumnDB_KEY*>(&Key) || !v || v->sqllen < 8 || Key.IsNull()) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(v->sqldata);
  return data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF;
}

void TIB_BDataset::KeyNewRowByDBKey(TIB_Node* ANode) {
  XSQLDA* kda = FKeyRow->PSQLDA();
  const int len = FNodeList.KeyDataLength();
  if (!kda || !ANode->KeyData || len == 0 || FKeyRow->BufferLength() != len) return;
  std::memcpy(FKeyRow->RowBuffer(), ANode->KeyData, static_cast<size_t>(len));
  bool keyed = false;
  for (int i = 0; i < kda->sqld; ++i) {
    XSQLVAR& v = kda->sqlvar[i];
    if (!dynamic_cast<TIB_ColumnDB_KEY*>(FKeyRow->BySQLNo(i)) || v.sqllen < 8) continue;
    const int16_t ind = 0;
    std::memcpy(v.sqlind, &ind, 2);
    std::memset(v.sqldata, 0xFF, static_cast<size_t>(v.sqllen));
    ++FNewRowDBKeys;
    std::memcpy(v.sqldata + v.sqllen - 4, &FNewRowDBKeys, 4);
    keyed = true;
  }
  if (keyed) std::memcpy(ANode->KeyData, FKeyRow->RowBuffer(), static_cast<size_t>(len));
}

void TIB_BDataset::SysUpdateKeyData(bool KeepOld) {
  TIB_Node* node = CurrentNode();
  const int len = FNodeList.KeyDataLength();
  if (IsSentinel(node) || !node->KeyData || len == 0 || FKeyRow->BufferLength() != len) return;
  if (KeepOld && !node->OldKeyData) {
    IB_ReallocMem(node->OldKeyData, 0, len);
    std::memcpy(node->OldKeyData, node->KeyData, static_cast<size_t>(len));
  }
  std::memcpy(FKeyRow->RowBuffer(), node->KeyData, static_cast<size_t>(len));
  const XSQLDA* kda = FKeyRow->PSQLDA();
  for (int i = 0; kda && i < kda->sqld && i < static_cast<int>(FKeyVARMap.size()); ++i) {
    TIB_Column* key = FKeyRow->BySQLNo(i);
    TIB_Column* field = KeyLinkField(i);
    if (!key || !field) continue;
    const XSQLVAR& kv = kda->sqlvar[i];
    // A new row keeps the DB_KEY of its own until the server gives it one.
    if (field->IsNull() && IsNewRowDBKey(*key)) continue;
    const XSQLVAR* fv = field->PSQLVAR();
    if (fv && (fv->sqltype & ~1) == (kv.sqltype & ~1) && fv->sqllen == kv.sqllen && fv->sqlscale == kv.sqlscale) {
      std::memcpy(kv.sqlind, fv->sqlind, 2);
      const size_t n = static_cast<size_t>((kv.sqltype & ~1) == SQL_VARYING ? kv.sqllen + 2 : kv.sqllen);
      std::memcpy(kv.sqldata, fv->sqldata, n);
    } else if (field->IsNull()) {
      key->SetIsNull(true);
    } else if ((kv.sqltype & ~1) == SQL_VARYING) {
      key->SetAsString(field->AsString());
    } else {
      key->SetAsVariant(field->AsVariant());
    }
  }
  // In the form a fetch gives it, or a refresh would find it no more.
  FKeyRow->CleanBuffers(false);
  std::memcpy(node->KeyData, FKeyRow->RowBuffer(), static_cast<size_t>(len));
  // Back at its first key: the old one is dropped.
  if (node->OldKeyData && std::memcmp(node->OldKeyData, node->KeyData, static_cast<size_t>(len)) == 0)
    FreeAndNilMem(node->OldKeyData);
}

// ---- Leaving nowhere --------------------------------------------------------------------------------

void TIB_BDataset::GotoNULL() {
  if (FRefineZone == rzBot)
    GotoEOF();
  else
    GotoBOF();
  if (KeySource()) SysUpdateKeyLinksData();
}

void TIB_BDataset::BufferGotoNULL() {
  if (FNodeList.BufferHasBof()) {
    FNodeList.SetBufferPos(FNodeList.BofRef().Pos);
  } else if (FNodeList.BufferHasEof()) {
    FNodeList.SetBufferPos(FNodeList.EofRef().Pos);
  } else {
    const TIB_NodeRef& cur = FNodeList.CurRef();
    FNodeList.HackBufferPos(cur.Pos, cur.DelCnt, cur.FilCnt, cur.DblCnt, cur.Node);
    FBufferRow->SetRowNode(nullptr);
    if (FBufferRow->ColumnCount() > 0) FBufferRow->ClearBuffers(rsNone);
    return;
  }
  LoadRow(true);
}

// ---- Removing, inserting, invalidating and validating buffered rows -----------------------------------

// Removes the buffer reference's node.
bool TIB_BDataset::DeleteBufferNode() {
  TIB_Node* node = FNodeList.BufRef().Node;
  if (IsSentinel(node)) return false;
  const bool current = node == FNodeList.CurRef().Node;
  if (current) SysBeforeScroll();
  ValidateNeighbours(FNodeList.GetBufRowNum());
  if (FNodeList.BufRef().Node != node) {
    int32_t pos = 0, del = 0, fil = 0, dbl = 0;
    if (!FNodeList.PositionOfNode(node, pos, del, fil, dbl)) return false;
    FNodeList.HackBufferPos(pos, del, fil, dbl, node);
  }
  DetachRows(node);
  FNodeList.BufferDelete();
  FNodeList.BufferMoveBy(0);
  LoadRow(true);
  if (current) {
    FNodeList.CurrentMoveBy(0);
    SysScrollCurrent(false, false, false);
    DataChange();
    SysAfterScroll();
  }
  StateChanged();
  return true;
}

bool TIB_BDataset::DeleteBufferRowNum(int32_t ARowNum) {
  if (!Prepared() || !Active() || ARowNum <= FNodeList.GetBofRowNum()) return false;
  int32_t r = ARowNum;
  CheckRowNum(r);
  if (r != ARowNum || r >= FNodeList.GetEofRowNum()) return false;
  FNodeList.BufferMoveBy(r - FNodeList.GetBufRowNum());
  if (FNodeList.GetBufRowNum() != r) return false;
  return DeleteBufferNode();
}

bool TIB_BDataset::ReadOnToBookmark(const std::string& ABookmark, TIB_NodeRef& Ref) {
  if (!Prepared() || !Active() || ABookmark.empty()) return false;
  FKeyRow->SetRowData(ABookmark);
  const std::string key(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
  bool ended = false;
  BeginCallbackFetching();
  TScopeGuard end{[this] { EndCallbackFetching(); }};
  return SeekKeyForward(key, Ref, ended);
}

bool TIB_BDataset::DeleteBufferBookmark(const std::string& ABookmark) {
  // A row not fetched yet is read on for: left to come later, it would
  // show after all.
  TIB_NodeRef ref;
  if (!ReadOnToBookmark(ABookmark, ref)) return false;
  FNodeList.HackBufferPos(ref.Pos, ref.DelCnt, ref.FilCnt, ref.DblCnt, ref.Node);
  return DeleteBufferNode();
}

void TIB_BDataset::InvalidateAnnouncedEdit(const std::string& AKey, const std::string& ANewKey) {
  if (!Prepared() || !Active() || AKey.size() != FNodeList.KeyDataLength()) return;
  TIB_NodeRef ref;
  if (FNodeList.LookupNode(AKey.data(), true, ref)) {
    // A row in the list goes on under the key it has now (a row with a
    // cached change of its own keeps its key).
    if (!ANewKey.empty() && ref.Pos != StoredNodePos && !TIB_NodeList::HasCachedChange(ref.Node))
      FNodeList.RekeyNode(ref.Node, ANewKey.data());
    FNodeList.InvalidateNode(ref.Node);
    InvalidateBufferedRow(ref);
  } else if (!FNodeList.BufferHasBof() || !FNodeList.BufferHasEof()) {
    // Not fetched yet: the result the cursor reads may have been formed
    // before the edit (a sort; the client takes rows in batches), and
    // would show the row as it was. It is read again when it comes.
    std::string first = AKey;
    if (!ANewKey.empty()) {
      // An edit of a key that an earlier edit gave: the row comes under
      // the key it was read with, and goes on under the newest one.
      if (const auto back = FAnnouncedNewKeys.find(AKey); back != FAnnouncedNewKeys.end()) {
        first = back->second;
        FAnnouncedNewKeys.erase(back);
      }
      FAnnouncedNewKeys[ANewKey] = first;
      FAnnouncedEdits[first] = ANewKey;
    } else {
      FAnnouncedEdits.try_emplace(first);
    }
  }
  IncludeDatasetFlags(dsfWasInvalidated);
}

bool TIB_BDataset::AnnouncedEditOfFetchedRow(const char* AKey, std::string& ANewKey) {
  const auto it = FAnnouncedEdits.find(std::string(AKey, FNodeList.KeyDataLength()));
  if (it == FAnnouncedEdits.end()) return false;
  ANewKey = std::move(it->second);
  FAnnouncedEdits.erase(it);
  if (!ANewKey.empty()) FAnnouncedNewKeys.erase(ANewKey);
  return true;
}

void TIB_BDataset::ForgetAnnouncedEdits() {
  FAnnouncedEdits.clear();
  FAnnouncedNewKeys.clear();
}

void TIB_BDataset::InsertBufferBookmark(const std::string& /*ABookmark*/) {
  if (Fetching()) AbortFetching(true);
  if (NeedToPost()) {
    // Taken up once the post is done.
    FRefreshDML = true;
    return;
  }
  SysSyncCursorPos();
  const TIB_RefreshAction action = RefreshAction();
  SetRefreshAction(raKeepDataPosOrRowNum);
  TScopeGuard restore{[&] { SetRefreshAction(action); }};
  RefreshKeys(Bookmark());
}

void TIB_BDataset::InvalidateRows() {
  FNodeList.InvalidateNodes(false, true);
  TIB_Dataset::InvalidateRows();
  IncludeDatasetFlags(dsfWasInvalidated);
}

void TIB_BDataset::InvalidateBookmark(const std::string& ABookmark) {
  try {
    TIB_NodeRef ref;
    if (FNodeList.InvalidateBookmark(ABookmark, ref)) InvalidateBufferedRow(ref);
  } catch (const std::exception&) {
    throw EIB_DatasetError(this, std::string(E_InvalidBookmarkString) + " in InvalidateBookmark()");
  }
  IncludeDatasetFlags(dsfWasInvalidated);
}

void TIB_BDataset::InvalidateBufferedRow(const TIB_NodeRef& ARef) {
  int32_t rowNum = FNodeList.GetRowNum(ARef);
  const bool onCurrent = ARef.Node == FNodeList.CurRef().Node;
  const bool onBuffer = ARef.Node == FNodeList.BufRef().Node;
  if (onCurrent && !NeedToPost()) SetRowNum(FNodeList.GetCurRowNum());
  if (onBuffer) {
    // Away and back: the buffer row is read again.
    FBufferRow->SetRowNode(nullptr);
    LoadRow(true);
  }
  ProcessLinkEvent(setInvalidateRows, &rowNum);
}

bool TIB_BDataset::ValidateRows(int32_t FromRowNum, int32_t ToRowNum) {
  if (FNodeList.Unidirectional() || State() == dssSearch || !Prepared() || !Active()) return false;
  if (FromRowNum > ToRowNum) std::swap(FromRowNum, ToRowNum);
  const int32_t bof = FNodeList.GetBofRowNum(), eof = FNodeList.GetEofRowNum();
  const bool wholeWindow = FromRowNum == bof + 1 && ToRowNum == eof - 1;
  FromRowNum = std::max(FromRowNum, bof + 1);
  ToRowNum = std::min(ToRowNum, eof - 1);
  if (FromRowNum > ToRowNum) return wholeWindow;
  const TIB_Node* saved = FNodeList.BufRef().Node;
  const bool savedBof = FNodeList.GetBufBof(), savedEof = FNodeList.GetBufEof();
  bool busy = false;
  TScopeGuard back{[&] {
    if (busy) EndBusy();
    int32_t pos = 0, del = 0, fil = 0, dbl = 0;
    if (savedBof)
      FNodeList.SetBufferPos(FNodeList.BofRef().Pos);
    else if (savedEof)
      FNodeList.SetBufferPos(FNodeList.EofRef().Pos);
    else if (saved && FNodeList.PositionOfNode(const_cast<TIB_Node*>(saved), pos, del, fil, dbl))
      FNodeList.HackBufferPos(pos, del, fil, dbl, const_cast<TIB_Node*>(saved));
    if (FBufferRow->RowNode() != FNodeList.BufRef().Node) LoadRow(true);
  }};
  FNodeList.BufferMoveBy(FromRowNum - FNodeList.GetBufRowNum());
  for (int32_t r = FromRowNum; r <= ToRowNum; ++r) {
    if (r > FromRowNum) FNodeList.BufferMoveBy(1);
    TIB_Node* node = FNodeList.BufRef().Node;
    if (IsSentinel(node) || FNodeList.GetBufRowNum() != r) break;
    const TIB_RowFlagSet f = node->RowFlags;
    if (node->RecordData && !f.Contains(rfNeedNodeSync) && !f.Contains(rfNeedServerSync) &&
        !f.Contains(rfNeedBlobSync))
      continue;
    if (!busy) {
      BeginBusy(false);
      busy = true;
    }
    FBufferCursor->QuickFetch(node, false, false);
  }
  return wholeWindow;
}

// ---- Record counts --------------------------------------------------------------------------------

int64_t TIB_BDataset::SysRecordCount() {
  // The rows of the select as the server would count them, one more while
  // inserting; then what the cached changes add and take away.
  int64_t count = TIB_Dataset::SysRecordCount();
  if (!Prepared()) return -1;
  if (count >= 0) count += FNodeList.cuInsCnt() - FNodeList.cuDelCnt();
  if (FNodeList.Filtered()) {
    int64_t filtered = FNodeList.BofRef().FilCnt + FNodeList.EofRef().FilCnt;
    if (FNodeList.FilterDel()) filtered -= FNodeList.BofRef().DblCnt + FNodeList.EofRef().DblCnt;
    count = FilterEstimatedCount(count, filtered, BufferRowCount());
  }
  return count < BufferRowCount() ? BufferRowCount() : count;
}

int64_t TIB_BDataset::SysGetCursorRecordCount() {
  // A count of buffered rows holds every cached change: less the cached
  // inserts, plus the cached deletes, it is what the server would count.
  const auto fromBuffer = [this](int64_t Count) {
    Count += FNodeList.cuDelCnt() - FNodeList.cuInsCnt();
    return Count < 0 ? int64_t{0} : Count;
  };
  // The rows in the buffer, every row fetched first when asked to.
  const auto countBuffer = [&](bool FetchAll) {
    if (FetchAll && Active()) SysFetchAll(0, 0);
    return fromBuffer(BufferRowCount() - (State() == dssInsert ? 1 : 0));
  };
  if (OnGetRecordCount) {
    int64_t count = BufferRowCount();
    OnGetRecordCount(*this, count);
    return fromBuffer(count);
  }
  const bool refined = FRefineZone != rzTop;
  if (Active() && FNodeList.BufferHasBof() && FNodeList.BufferHasEof() && !refined && SQLIsValid())
    return countBuffer(false);
  TIB_SQLStrings& sql = GetSQL();
  const bool serverCannotCount =
      SQLIsAggregate() || SQLIsSelectProc() || SQLIsExecuteBlock() || sql.GetBegPos(ssUnion) > 0;
  // The server cannot see what the in-memory filter hides.
  const bool filtersInMemory = OnFilterRecord || !FilterInMemText().empty();
  if (BufferActive() && !refined && (serverCannotCount || !SQLIsValid() || filtersInMemory)) return countBuffer(true);
  if (serverCannotCount) throw EIB_DatasetError(this, E_CannotGetRecordCount);
  TIB_RowClauses clauses;
  sql.GetRecordRows(clauses.RowsBeg, clauses.RowsEnd);
  sql.GetSQLFirstAndSkip(clauses.First, clauses.Skip);
  // A parameter may be written with the statement's own parameter mark.
  for (std::string* text : {&clauses.RowsBeg, &clauses.RowsEnd, &clauses.First, &clauses.Skip}) {
    *text = Trim(*text);
    if (!text->empty() && (*text)[0] == ParamChar()) (*text)[0] = '?';
  }
  int64_t count = TIB_Dataset::SysGetCursorRecordCount();
  if (count < 0) return count;
  // The server counts the cached changes that were applied already; the
  // ones still waiting are added by SysRecordCount.
  count += FNodeList.cuDelAppliedCnt() - FNodeList.cuInsAppliedCnt();
  if (count < 0) count = 0;
  if (!clauses.Present()) return count;
  const auto param = [this](const std::string& Name, int64_t& Value) {
    TIB_Column* p = ParamCount() > 0 ? FindParam(Name) : nullptr;
    if (!p || p->IsNull()) return false;
    Value = p->GetAsInt64();
    return true;
  };
  if (LimitRecordCount(count, clauses, param)) return count;
  if (!Active()) throw EIB_DatasetError(this, E_CannotGetRecordCount);
  return countBuffer(true);
}

}  // namespace lumbro
