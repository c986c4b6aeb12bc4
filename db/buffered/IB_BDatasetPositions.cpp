// The buffered dataset: row numbers both ways, moves, bookmarks and record counts.
#include "db/buffered/IB_BDataset.h"

#include <cstring>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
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
  while (Active() && !FNodeList.BufferHasEof() && RowNum >= FNodeList.GetEofRowNum()) {
    const int32_t before = FNodeList.GetEofRowNum();
    const int32_t items = FNodeList.GetItemCount();
    NeedRecords(true);
    if (gen != FetchingAbortedGen()) {
      ok = false;
      break;
    }
    // A round that brought no row ends the wait.
    if (!FNodeList.BufferHasEof() && FNodeList.GetEofRowNum() == before && FNodeList.GetItemCount() == items) {
      ok = false;
      break;
    }
  }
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
  const int32_t cur = FNodeList.GetCurRowNum();
  const TIB_Node* before = FNodeList.CurRef().Node;
  SysBeforeScroll();
  if (Value != cur) FNodeList.CurrentMoveBy(Value - cur);
  // A row that is gone from the server leaves the buffer; the next one
  // takes its place.
  for (int tries = 0; !LoadRow(false) && HasKeyLinks() && tries < 1000; ++tries) {
    if (IsSentinel(FNodeList.CurRef().Node)) break;
    FFieldsRow->SetRowNode(nullptr);
    FNodeList.CurrentDelete();
    FNodeList.CurrentMoveBy(0);
  }
  if (FNodeList.CurRef().Node != before) DataChange();
  SysAfterScroll();
}

void TIB_BDataset::SetBufferRowNum(int32_t Value) {
  if (!Prepared() || !Active()) return;
  CheckRowNum(Value);
  const int32_t cur = FNodeList.GetBufRowNum();
  if (Value != cur || FBufferRow->RowNode() != FNodeList.BufRef().Node) {
    if (Value != cur) FNodeList.BufferMoveBy(Value - cur);
    if (!LoadRow(true) && HasKeyLinks() && !IsSentinel(FNodeList.BufRef().Node)) {
      FBufferRow->SetRowNode(nullptr);
      FNodeList.BufferDelete();
      LoadRow(true);
    }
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

// ---- Bookmarks ----------------------------------------------------------------------------------------

std::string TIB_BDataset::Bookmark() {
  const TIB_Node* node = FNodeList.CurRef().Node;
  if (!Prepared() || FNodeList.GetItemCount() == 0 || IsSentinel(node)) return std::string();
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
    GotoBOF();
    return;
  }
  if (!Prepared()) Prepare();
  // Checked column by column: indicators 0 or -1, VARCHAR lengths in range.
  FKeyRow->SetRowData(Value);
  if (!LookupKeyForFields()) GotoBOF();
}

void TIB_BDataset::SetBufferBookmark(const std::string& Value) {
  if (Value.empty()) {
    SetBufferRowNum(FNodeList.GetBofRowNum());
    return;
  }
  FKeyRow->SetRowData(Value);
  TIB_NodeRef ref;
  if (FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref) ||
      (ScanForKey(FKeyRow->RowBuffer(), FKeyRow->BufferLength(), 0) == 0 &&
       FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref))) {
    FNodeList.SetBufferPos(ref.Pos);
    LoadRow(true);
  }
}

void TIB_BDataset::InvalidateRowNum(int32_t ARowNum) {
  SetBufferRowNum(ARowNum);
  TIB_Node* node = FNodeList.BufRef().Node;
  if (!IsSentinel(node)) {
    node->RowFlags.Include(rfNeedServerSync);
    node->RowFlags.Include(rfNeedBlobSync);
  }
}


// ---- Record counts --------------------------------------------------------------------------------

int64_t TIB_BDataset::SysRecordCount() {
  if (!Active()) TryPrepare();
  if (!Prepared()) return -1;
  int64_t count = SysGetCursorRecordCount();
  if (FNodeList.Filtered()) {
    int64_t filtered = FNodeList.BofRef().FilCnt + FNodeList.EofRef().FilCnt;
    if (FNodeList.FilterDel()) filtered -= FNodeList.BofRef().DblCnt + FNodeList.EofRef().DblCnt;
    count = FilterEstimatedCount(count, filtered, BufferRowCount());
  }
  return count < BufferRowCount() ? BufferRowCount() : count;
}

int64_t TIB_BDataset::SysGetCursorRecordCount() {
  if (OnGetRecordCount) {
    int64_t count = BufferRowCount();
    OnGetRecordCount(*this, count);
    return count;
  }
  if (Active() && FNodeList.BufferHasBof() && FNodeList.BufferHasEof()) return BufferRowCount();
  TIB_SQLStrings& sql = GetSQL();
  if (SQLIsAggregate() || SQLIsSelectProc() || SQLIsExecuteBlock() || sql.GetBegPos(ssUnion) > 0) {
    if (!Active()) throw EIB_DatasetError(this, E_CannotGetRecordCount);
    SysFetchAll(0, 0);
    return BufferRowCount();
  }
  TIB_RowClauses clauses;
  sql.GetRecordRows(clauses.RowsBeg, clauses.RowsEnd);
  sql.GetSQLFirstAndSkip(clauses.First, clauses.Skip);
  int64_t count = TIB_Dataset::SysGetCursorRecordCount();
  if (count < 0 || !clauses.Present()) return count;
  const auto param = [this](const std::string& Name, int64_t& Value) {
    TIB_Column* p = ParamCount() > 0 ? FindParam(Name) : nullptr;
    if (!p || p->IsNull()) return false;
    Value = p->GetAsInt64();
    return true;
  };
  if (LimitRecordCount(count, clauses, param)) return count;
  if (!Active()) throw EIB_DatasetError(this, E_CannotGetRecordCount);
  SysFetchAll(0, 0);
  return BufferRowCount();
}

}  // namespace lumbro
