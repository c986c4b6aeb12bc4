// The buffered dataset read from a position of its ordering: positioning cursors, refine strings, fetching both ways, and the in-memory filter.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_BDatasetShared.h"
#include "db/buffered/IB_InternalCursor.h"
#include "db/client/IB_CharCase.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_SQLValue.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

using bdataset::IsSentinel;

namespace {

// A row as the in-memory filter reads it.
class FilterRowView : public TIB_FilterRow {
 public:
  explicit FilterRowView(TIB_Row& Row) : row_(Row) {}
  bool FilterIsNull(int AIndex) const override {
    const TIB_Column* c = row_.BySQLNo(AIndex);
    return !c || c->IsNull();
  }
  std::string FilterText(int AIndex) const override {
    const TIB_Column* c = row_.BySQLNo(AIndex);
    return c ? c->AsString() : std::string();
  }
  long double FilterNumber(int AIndex) const override {
    const TIB_Column* c = row_.BySQLNo(AIndex);
    if (!c) return 0;
    return c->IsDateTime() ? static_cast<long double>(c->AsDateTime()) : static_cast<long double>(c->AsDouble());
  }
  int64_t FilterScaled(int AIndex) const override {
    const TIB_Column* c = row_.BySQLNo(AIndex);
    int64_t n = 0;
    if (c) c->GetStoredInteger(n);
    return n;
  }

 private:
  TIB_Row& row_;
};

bool AllDigits(const std::string& S) {
  if (S.empty()) return false;
  for (char c : S)
    if (c < '0' || c > '9') return false;
  return true;
}

// The value of a column as it travels in a refine string.
std::string RefineValue(const TIB_Column& C, bool NoCase) {
  if (C.IsNull()) return std::string();
  if (C.IsDateTime()) return RefineRawValue(C.PSQLVAR()->sqldata, C.DataSize());
  return NoCase ? CodePageUpperCase(C.AsString()) : C.AsString();
}

// Copies a value into a parameter: byte for byte when both have the same
// storage, else converted.
void CopyValue(const TIB_Column& From, TIB_Column& To) {
  const XSQLVAR& f = *From.PSQLVAR();
  const XSQLVAR& t = *To.PSQLVAR();
  if ((f.sqltype & ~1) == (t.sqltype & ~1) && f.sqllen == t.sqllen && f.sqlscale == t.sqlscale &&
      From.DataSize() == To.DataSize()) {
    To.SetColData(From.ColData());
    return;
  }
  if (From.IsNull())
    To.SetIsNull(true);
  else
    To.SetAsVariant(From.AsVariant());
}

}  // namespace

// ---- Preparing ------------------------------------------------------------------------------------------

bool TIB_BDataset::CanUseDualCursors() {
  const bool result = OrderingItemNo() != 0 && !OrderingLink().empty() &&
                      OrderingLinks().LinkParamIsSet(OrderingLink(), "POS");
  FNodeList.SetKeepBofRowNumZero(!result);
  return result;
}

bool TIB_BDataset::SysNeedToRefineSQL() {
  if (TIB_Dataset::SysNeedToRefineSQL()) return true;
  if (Filtered() && !FFilterPlan.empty()) return true;
  return CanUseDualCursors();
}

void TIB_BDataset::SysRefineSQL() {
  TIB_Dataset::SysRefineSQL();
  if (!Filtered() || FFilterPlan.empty()) return;
  std::string sql = GetSQL().Text();
  SetSQLPlan(sql, "PLAN " + FFilterPlan);
  GetSQL().SetText(sql);
}

TIB_Row& TIB_BDataset::WholeRowLayout() {
  return FCursorIsKeyFields ? FFieldsCursor->CursorFields() : CursorFields();
}

void TIB_BDataset::GrabParamName(int Index) {
  TIB_RefineColumn& rc = FRefineColumns[Index - 1];
  rc = TIB_RefineColumn();
  const TIB_StringList& links = SQLOrderLinks();
  if (Index > links.Count()) return;
  const std::string name = Trim(links.IndexNames(Index - 1));
  rc.Asc = !links.IndexParamIsSet(Index - 1, "DESC");
  TIB_Row& layout = WholeRowLayout();
  TIB_Column* col = nullptr;
  if (!layout.GetByName(name, col)) col = nullptr;
  if (!col && AllDigits(name) && name.size() < 6) col = layout.BySQLNo(std::stoi(name) - 1);
  if (!col) return;
  rc.FieldNo = col->FieldNo();
  rc.Ref = name;
  if (GetColIsAttributeSet(*col, "NOCASE")) {
    // The item's own column, written as the ORDER BY writes it.
    rc.NoCase = true;
    rc.Ref = NoCaseOrderingColumn(GetColAttributeParams(*col, "NOCASE"), name);
  }
  rc.PrmName = OrderingParamName(name, [this](const std::string& s) { return mkVarIdent(s); });
}

void TIB_BDataset::SysUpdateDescriptors() {
  TIB_Dataset::SysUpdateDescriptors();
  if (!Prepared()) return;
  // Key links that the dataset defined just now, from the described
  // columns: the rows are read by key from here on. Links whose columns
  // the select lacks leave the rows numbered.
  const std::vector<int>& keyColumns = KeyRowColumnsMap();
  if (IsSelectSQL() && KeyLinksAutoDefined() && FKeySQLSelect.empty() && !keyColumns.empty() &&
      std::none_of(keyColumns.begin(), keyColumns.end(), [](int k) { return k == KeyRowNumColumn; })) {
    BuildKeySelect();
    LinkBindingCursors();
    // Keys only: the select is prepared again with the key select, which
    // the links were not known for before.
    if (!FFetchWholeRows && FKeySelectFits && !FKeySQLSelect.empty()) InvalidateSQL();
  }
  // Links that turned out to be the DB_KEY, which the select does not
  // name: a live dataset writes its rows by that key, so the select is
  // prepared again with the DB_KEY in it (once: then the links are known).
  if (IsSelectSQL() && RequestLive() && KeyLinksAutoDefined() && KeyLinkIsDBKey() && !FSelectsDBKey &&
      std::any_of(keyColumns.begin(), keyColumns.end(), [](int k) { return k == KeyRowNumColumn; }))
    InvalidateSQL();
  try {
    for (TIB_RefineColumn& rc : FRefineColumns) rc = TIB_RefineColumn();
    if (IsSelectSQL()) {
      if (FCursorIsKeyFields) FFieldsCursor->GetPrepare();
      const int items = SQLOrderLinks().Count();
      for (int i = 1; i <= 3 && i <= items; ++i) GrabParamName(i);
    }
    if (IsSelectSQL() && CanUseDualCursors())
      BuildInternalCursors();
    else
      CleanupInternalCursors();
  } catch (...) {
    FKeySQLSelect.clear();
    for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor})
      if (c->Prepared()) c->Unprepare();
    CleanupInternalCursors();
    throw;
  }
  CompileFilter();
}

void TIB_BDataset::BuildInternalCursors() {
  int columns = 0;
  while (columns < 3 && FRefineColumns[columns].FieldNo >= 0) ++columns;
  if (columns == 0) throw EIB_Error(this, E_UnableToPrepareInternalCursor);
  // The descending cursors read the ordering reversed, each item as the
  // forward ORDER BY writes it.
  std::vector<TIB_OrderItem> items;
  const TIB_StringList& links = SQLOrderLinks();
  for (int i = 0; i < links.Count(); ++i) {
    TIB_OrderItem item;
    item.Name = Trim(links.IndexNames(i));
    if (i < 3 && FRefineColumns[i].NoCase) item.Name = FRefineColumns[i].Ref;
    const std::string expr = Trim(links.IndexParamValue(i, "EXPR"));
    if (!expr.empty()) item.Expr = stLitCriteria(expr, '\'', true);
    item.Desc = links.IndexParamIsSet(i, "DESC");
    items.push_back(item);
  }
  const std::string reversed = ReversedOrderBy(items);
  const auto make = [&](TIB_InternalCursor*& c, const std::string& role, bool ascending, int seqNo, bool positioned) {
    if (!c) c = new TIB_InternalCursor(this);
    c->SetName(role + "_" + Name());
    c->SyncProps();
    c->SetAscending(ascending);
    c->SetSeqNo(seqNo);
    c->SetSQLOrderBy(ascending ? std::string() : reversed);
    for (int i = 1; i <= 3; ++i) {
      const TIB_RefineColumn& rc = FRefineColumns[i - 1];
      if (positioned && i <= columns)
        c->SetColumnInfo(i, rc.PrmName, rc.Ref, rc.Asc);
      else
        c->SetColumnInfo(i, std::string(), std::string(), true);
    }
  };
  const auto drop = [](TIB_InternalCursor*& c) {
    if (!c) return;
    TComponent::Free(c);
    c = nullptr;
  };
  make(FDescCursor, "crDesc", false, 0, false);
  make(FGetBofCursor, "crGetBof", false, 0, true);
  for (int level = 1; level <= 3; ++level) {
    if (level <= columns) {
      make(FSyncBofCursor[level - 1], "crSyncBof" + std::to_string(level), false, level, true);
      make(FSyncEofCursor[level - 1], "crSyncEof" + std::to_string(level), true, level, true);
    } else {
      drop(FSyncBofCursor[level - 1]);
      drop(FSyncEofCursor[level - 1]);
    }
  }
}

TIB_InternalCursor* TIB_BDataset::RefineCursor(int Role) const {
  switch (Role) {
    case 0:
      return FDescCursor;
    case 1:
      return FGetBofCursor;
    case 2:
    case 3:
    case 4:
      return FSyncBofCursor[Role - 2];
    case 5:
    case 6:
    case 7:
      return FSyncEofCursor[Role - 5];
    default:
      return nullptr;
  }
}

void TIB_BDataset::CleanupInternalCursors() {
  for (int role = 0; role < 8; ++role) {
    TIB_InternalCursor* c = RefineCursor(role);
    if (c) TComponent::Free(c);
  }
  FDescCursor = nullptr;
  FGetBofCursor = nullptr;
  for (int i = 0; i < 3; ++i) FSyncBofCursor[i] = FSyncEofCursor[i] = nullptr;
  FRevivingCursor = nullptr;
}

void TIB_BDataset::CloseInternalCursors() {
  for (int role = 0; role < 8; ++role)
    if (TIB_InternalCursor* c = RefineCursor(role); c && c->Active()) c->Close();
  FRevivingCursor = nullptr;
  FRevivingKey.clear();
}

void TIB_BDataset::UnprepareInternalCursors() {
  for (int role = 0; role < 8; ++role)
    if (TIB_InternalCursor* c = RefineCursor(role); c && c->Prepared()) c->Unprepare();
}

// ---- Opening at a position ---------------------------------------------------------------------------

bool TIB_BDataset::SysOpen(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum) {
  if (Active()) return TIB_Dataset::SysOpen(aBookmark, aRefineStr, aRowNum);
  const std::string refine = FOpenRefinePending, bookmark = FOpenBookmarkPending;
  FOpenRefinePending = aRefineStr;
  FOpenBookmarkPending = aBookmark;
  TScopeGuard restore{[&] {
    FOpenRefinePending = refine;
    FOpenBookmarkPending = bookmark;
  }};
  return TIB_Dataset::SysOpen(aBookmark, aRefineStr, aRowNum);
}

std::string TIB_BDataset::RefineCriteriaOfBookmark(const std::string& ABookmark) {
  if (FKeySQLSelect.empty() || FBufferRow->ColumnCount() == 0) return std::string();
  FKeyRow->SetRowData(ABookmark);
  return RefineCriteriaOfKey();
}

std::string TIB_BDataset::RefineCriteriaOfKey() {
  if (FKeySQLSelect.empty() || FBufferRow->ColumnCount() == 0) return std::string();
  // The row is read by its key into the buffer row, on a node of its own.
  TIB_Node probe;
  IB_ReallocMem(probe.KeyData, 0, FNodeList.KeyDataLength());
  std::memcpy(probe.KeyData, FKeyRow->RowBuffer(), FNodeList.KeyDataLength());
  std::string result;
  TScopeGuard detach{[this] {
    FBufferRow->SetRowNode(nullptr);
    FBufferRow->ClearBuffers(rsNone);
  }};
  if (FBufferCursor->QuickFetch(&probe, true, false)) result = GetRefineCriteria(*FBufferRow);
  return result;
}

void TIB_BDataset::SysExecSelect(ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  TIB_RefineZone zone = rzTop;
  if (HorizontalRefinement()) {
    if (FOpenAtEof) {
      zone = rzBot;
    } else {
      std::string refine = FOpenRefinePending;
      std::string s1, s2, s3;
      ExtractRefineCriteria(refine, s1, s2, s3);
      if (s1.empty() && s2.empty() && s3.empty()) refine.clear();
      if (refine.empty() && !FOpenBookmarkPending.empty()) refine = RefineCriteriaOfBookmark(FOpenBookmarkPending);
      if (!refine.empty()) {
        zone = rzMid;
        FOrderingRefineStr = refine;
      }
    }
  }
  FRefineZone = zone;
  if (zone != rzMid) FOrderingRefineStr.clear();
  if (zone == rzTop) {
    TIB_Dataset::SysExecSelect(ErrCode, Status);
    return;
  }
  // The positioning cursors read the rows; the main cursor stays closed.
  Status = BlankStatus;
  ErrCode = 0;
  CursorGenChanged();
}

bool TIB_BDataset::GotoRefinedEnd(bool AtEof) {
  if (!Prepared()) Prepare();
  if (!Active() || !(AtEof ? FNodeList.BufferHasEof() : FNodeList.BufferHasBof())) {
    if (Active()) SysClose();
    FOpenAtEof = AtEof;
    TScopeGuard clear{[this] { FOpenAtEof = false; }};
    CloseIfOpenFails([&] {
      SysOpen();
      // The row next to that end, so that the dataset stands on a real
      // end and not on an empty buffer.
      bool aborted = false;
      if (Active() && FNodeList.GetItemCount() == 0) NeedRefinedRecords(!AtEof, 1, aborted);
    });
  }
  if (!Active()) return false;
  SetRowNum(AtEof ? FNodeList.GetEofRowNum() : FNodeList.GetBofRowNum());
  return AtEof ? Eof() : Bof();
}

void TIB_BDataset::SetOrderingRefineStr(const std::string& Value) {
  std::string a1, a2, a3, b1, b2, b3;
  ExtractRefineCriteria(Value, a1, a2, a3);
  ExtractRefineCriteria(FOrderingRefineStr, b1, b2, b3);
  const bool empty = a1.empty() && a2.empty() && a3.empty();
  if (a1 == b1 && a2 == b2 && a3 == b3) {
    FOrderingRefineStr = Value;
    if (empty || FRefineZone == rzMid) return;
  }
  if (!Prepared() || !HorizontalRefinement()) {
    FOrderingRefineStr = Value;
    return;
  }
  const bool wasActive = Active();
  if (wasActive) SysClose();
  FOrderingRefineStr = Value;
  if (wasActive && SysOpen(std::string(), Value, IB_NoRowNum)) SysJustAfterOpen();
}

// ---- Refine strings ------------------------------------------------------------------------------------

bool TIB_BDataset::OrderingColumnIsNoCase(int Index) const {
  return Index >= 1 && Index <= 3 && FRefineColumns[Index - 1].NoCase;
}

std::string TIB_BDataset::GetRefineCriteria(TIB_Row& Row) {
  std::string parts[3];
  for (int i = 0; i < 3; ++i) {
    const TIB_RefineColumn& rc = FRefineColumns[i];
    if (rc.FieldNo < 0) continue;
    if (const TIB_Column* c = Row.BySQLNo(rc.FieldNo)) parts[i] = RefineValue(*c, rc.NoCase);
  }
  return JoinRefineCriteria(parts[0], parts[1], parts[2]);
}

std::string TIB_BDataset::GetRefineCriteria() {
  if (!HorizontalRefinement() || IsSentinel(FNodeList.CurRef().Node)) return std::string();
  return GetRefineCriteria(Fields());
}

void TIB_BDataset::ExtractRefineCriteria(const std::string& Text, std::string& S1, std::string& S2, std::string& S3) {
  SplitRefineCriteria(Text, S1, S2, S3);
  std::string* parts[3] = {&S1, &S2, &S3};
  for (int i = 0; i < 3; ++i)
    if (FRefineColumns[i].NoCase && !IsRefineRawValue(*parts[i])) *parts[i] = CodePageUpperCase(*parts[i]);
}

void TIB_BDataset::ExtractRefineCriteria(const std::string& Text, TIB_Column* P1, TIB_Column* P2, TIB_Column* P3) {
  std::string s[3];
  ExtractRefineCriteria(Text, s[0], s[1], s[2]);
  TIB_Column* p[3] = {P1, P2, P3};
  for (int i = 0; i < 3; ++i) {
    if (!p[i]) continue;
    if (p[i]->IsDateTime() && IsRefineRawValue(s[i])) {
      // Raw bytes from outside: exactly the column's data length.
      const std::string data = DecodeRefineRawValue(s[i], p[i]->DataSize());
      p[i]->SetColData(data);
    } else if (s[i].empty() && !p[i]->IsText()) {
      p[i]->SetIsNull(true);
    } else {
      p[i]->SetAsString(s[i]);
    }
  }
}

void TIB_BDataset::FillRefineParams(TIB_InternalCursor& Cursor) {
  if (!FOrderingRefineStr.empty()) {
    ExtractRefineCriteria(FOrderingRefineStr, Cursor.Prm(1), Cursor.Prm(2), Cursor.Prm(3));
    return;
  }
  // Outside a refine string: the current row's ordering values.
  TIB_Row& row = Fields();
  for (int i = 1; i <= 3; ++i) {
    TIB_Column* p = Cursor.Prm(i);
    const int at = FRefineColumns[i - 1].FieldNo;
    const TIB_Column* source = at >= 0 ? row.BySQLNo(at) : nullptr;
    if (p && source) CopyValue(*source, *p);
  }
}

void TIB_BDataset::ResetRefinementCriteria(bool Ascending) {
  TIB_InternalCursor* c = Ascending ? FSyncEofCursor[0] : FSyncBofCursor[0];
  if (!c || c->Active()) return;
  // Fetching goes on after the row at that end of the buffer.
  TIB_Node* end = Ascending ? FNodeList.EofNode()->Prev : FNodeList.BofNode()->Next;
  if (IsSentinel(end) || !end) {
    c->SetParamsPreset(false);
    return;
  }
  // Prepared now: the values set below must outlast the prepare.
  c->Prepare();
  TScopeGuard back{[this] { LoadRow(true); }};
  FBufferCursor->QuickFetch(end, false, false);
  ExtractRefineCriteria(GetRefineCriteria(*FBufferRow), c->Prm(1), c->Prm(2), c->Prm(3));
  c->SetParamsPreset(true);
  FRevivingKey.assign(static_cast<const char*>(end->KeyData), FNodeList.KeyDataLength());
  FRevivingCursor = c;
  c->Open();
}

// ---- Fetching through the cursor chains ---------------------------------------------------------------

TIB_Dataset* TIB_BDataset::GrabCursorWithRevive(bool Ascending) {
  TIB_Dataset* c = nullptr;
  switch (FRefineZone) {
    case rzTop:
      if (Ascending) c = this;
      break;
    case rzMid:
      if (Ascending && !FSyncEofCursor[0]->Active()) FSyncEofCursor[0]->SetSeqNo(0);
      c = Ascending ? static_cast<TIB_Dataset*>(FSyncEofCursor[0]) : FGetBofCursor;
      break;
    case rzBot:
      if (!Ascending) c = FDescCursor;
      break;
    default:
      break;
  }
  if (!c || !c->CursorWasKilled()) return c;
  // A killed cursor is replaced by the one that goes on after the rows
  // already buffered at that end.
  const bool up = FRefineZone == rzTop || (FRefineZone == rzMid && Ascending);
  TIB_InternalCursor* revive = up ? FSyncEofCursor[0] : FSyncBofCursor[0];
  if (revive->CursorWasKilled()) revive->Close();
  if (!revive->Active()) {
    if (FRefineZone == rzMid) revive->SetSeqNo(1);
    ResetRefinementCriteria(up);
  }
  return revive;
}

int TIB_BDataset::SysFetchAll(int aMaxTicks, int aMaxRows) {
  int fetched = TIB_Dataset::SysFetchAll(aMaxTicks, aMaxRows);
  if (!HorizontalRefinement() || aMaxTicks > 0 || aMaxRows > 0) return fetched;
  const uint32_t gen = FetchingAbortedGen();
  for (bool ascending : {true, false}) {
    while (Active() && gen == FetchingAbortedGen() &&
           !(ascending ? FNodeList.BufferHasEof() : FNodeList.BufferHasBof())) {
      const int32_t before = FNodeList.GetItemCount();
      bool aborted = false;
      NeedRefinedRecords(ascending, 1, aborted);
      const int32_t got = FNodeList.GetItemCount() - before;
      // A round that brought nothing and reached no end: stop.
      if (got == 0 && !(ascending ? FNodeList.BufferHasEof() : FNodeList.BufferHasBof())) break;
      fetched += got;
    }
  }
  return fetched;
}

int TIB_BDataset::SysCursorMoveByRow(int JumpRecs) {
  if (!HorizontalRefinement() || FRefineZone == rzTop || JumpRecs <= 0 || !Active())
    return TIB_Dataset::SysCursorMoveByRow(JumpRecs);
  int fetched = 0;
  while (fetched < JumpRecs && Active() && !FNodeList.BufferHasEof()) {
    const int32_t before = FNodeList.GetItemCount();
    bool aborted = false;
    NeedRefinedRecords(true, 1, aborted);
    if (aborted || FNodeList.GetItemCount() == before) break;
    ++fetched;
  }
  return fetched;
}

TIB_InternalCursor* TIB_BDataset::NextInChain(TIB_InternalCursor* Cursor) const {
  if (Cursor == FSyncEofCursor[0]) return FSyncEofCursor[1];
  if (Cursor == FSyncEofCursor[1]) return FSyncEofCursor[2];
  if (Cursor == FGetBofCursor || Cursor == FSyncBofCursor[0]) return FSyncBofCursor[1];
  if (Cursor == FSyncBofCursor[1]) return FSyncBofCursor[2];
  return nullptr;
}

bool TIB_BDataset::LastInChain(TIB_InternalCursor* Cursor) const {
  return Cursor == FDescCursor || NextInChain(Cursor) == nullptr;
}

int TIB_BDataset::NeedRefinedRecords(bool Ascending, int NumOfRecs, bool& WasAborted) {
  WasAborted = false;
  if (Ascending ? FNodeList.BufferHasEof() : FNodeList.BufferHasBof()) return 0;
  TIB_Dataset* c = GrabCursorWithRevive(Ascending);
  if (!c) {
    // Nothing reads that way: the end is reached.
    FNodeList.AfterFetchCursorEof(Ascending);
    return 0;
  }
  if (c == this) return FetchMainCursor(NumOfRecs, WasAborted);
  const uint32_t gen = FetchingAbortedGen();
  auto* ic = static_cast<TIB_InternalCursor*>(c);
  int wanted = NumOfRecs;
  while (ic && wanted > 0) {
    if (!ic->Prepared()) ic->Prepare();
    if (!ic->Active()) ic->Open();
    if (ic->Active() && !ic->CursorAtEof()) wanted -= ic->FetchRows(wanted);
    if (gen != FetchingAbortedGen() || !Active()) {
      WasAborted = true;
      return 0;
    }
    if (wanted > 0) {
      if (!ic->CursorAtEof()) break;
      ic = NextInChain(ic);
    }
  }
  return NumOfRecs - wanted;
}

bool TIB_BDataset::InternalCursorAfterFetchRow(TIB_InternalCursor& Cursor) {
  if (&Cursor == FRevivingCursor && !FRevivingKey.empty()) {
    // Rows up to the last one buffered at that end are passed over; when
    // that row is gone from the server, the first row not buffered yet
    // ends the passing.
    LoadKeyRow(Cursor);
    TIB_NodeRef ref;
    if (std::memcmp(FKeyRow->RowBuffer(), FRevivingKey.data(), FRevivingKey.size()) == 0) {
      FRevivingKey.clear();
      return false;
    }
    if (FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref)) return false;
    FRevivingKey.clear();
  }
  return AfterFetchCursorRow(Cursor, Cursor.Ascending());
}

void TIB_BDataset::InternalCursorAfterFetchEof(TIB_InternalCursor& Cursor, bool WasKilled) {
  if (&Cursor == FRevivingCursor) {
    FRevivingCursor = nullptr;
    FRevivingKey.clear();
  }
  if (WasKilled || !LastInChain(&Cursor)) return;
  FNodeList.AfterFetchCursorEof(Cursor.Ascending());
}

// ---- The in-memory filter ------------------------------------------------------------------------------

void TIB_BDataset::SetFilterInMemText(const std::string& Value) {
  if (Value == FFilterInMemText) return;
  const std::string previous = FFilterInMemText;
  FFilterInMemText = Value;
  if (!Prepared()) return;
  try {
    CompileFilter();
  } catch (...) {
    // A text that does not compile changes nothing.
    FFilterInMemText = previous;
    CompileFilter();
    throw;
  }
  RetestFilteredRows();
}

void TIB_BDataset::SetFilterOptions(TIB_FilterOptions Value) {
  if (Value == FFilterOptions) return;
  const TIB_FilterOptions previous = FFilterOptions;
  FFilterOptions = Value;
  if (!Prepared()) return;
  try {
    CompileFilter();
  } catch (...) {
    FFilterOptions = previous;
    CompileFilter();
    throw;
  }
  if (Filtered() && !Trim(FFilterInSQLText).empty()) {
    // The server's condition is written with the options.
    InvalidateSQL();
    if (Active()) RefreshAll();
    return;
  }
  RetestFilteredRows();
}

void TIB_BDataset::SetFilterInSQLText(const std::string& Value) {
  if (Value == FFilterInSQLText) return;
  FFilterInSQLText = Value;
  if (!Filtered() || !Prepared()) return;
  InvalidateSQL();
  if (Active()) RefreshAll();
}

void TIB_BDataset::SetFilterPlan(const std::string& Value) {
  if (Value == FFilterPlan) return;
  FFilterPlan = Value;
  if (Prepared()) InvalidateSQL();
}

void TIB_BDataset::SetFiltered(bool Value) {
  if (Value == FNodeList.Filtered()) return;
  FNodeList.SetFiltered(Value);
  // The server's rows change with a server part; the buffered rows keep
  // their test results otherwise, and only show or hide.
  const bool serverPart = !Trim(FFilterInSQLText).empty() || !FFilterPlan.empty();
  if (serverPart && Prepared()) InvalidateSQL();
  if (!Active()) return;
  if (serverPart)
    RefreshAll();
  else
    RetestFilteredRows();
}

void TIB_BDataset::SetOnFilterRecord(std::function<void(TIB_BDataset&, TIB_Row&, bool&)> Value) {
  OnFilterRecord = std::move(Value);
  if (Active()) RetestFilteredRows();
}

void TIB_BDataset::AddServerFilter() {
  if (!Filtered() || Trim(FFilterInSQLText).empty()) return;
  // The filter names columns of the select, known once it was prepared:
  // the first prepare goes without the filter and makes way for a second
  // one with it.
  if (!Prepared()) {
    InvalidateSQL();
    return;
  }
  TStringList lines;
  ExtractFilterClause(*this, &lines, nullptr, nullptr);
  for (int i = 0; i < lines.Count(); ++i) SQLWhereMed().Add(lines.Strings(i));
}

bool TIB_BDataset::GetRecordIsFiltered(TIB_Node* Node) {
  if ((!FFilterItems && !OnFilterRecord) || !Node || IsSentinel(Node)) return false;
  if (Node == FNodeList.CurRef().Node && FFieldsRow->RowNode() == Node) return !CheckRecordFilter(*FFieldsRow);
  // A row gone from the server keeps what it was tested as.
  if (FBufferRow->RowNode() != Node && !FBufferCursor->QuickFetch(Node, false, false))
    return Node->RowFlags.Contains(rfFiltered);
  return !CheckRecordFilter(*FBufferRow);
}

void TIB_BDataset::RetestFilteredRows() {
  if (!Active()) return;
  // A row being edited or inserted passes every filter: it is posted first.
  CheckBrowseMode();
  const TIB_Node* current = FNodeList.CurRef().Node;
  FNodeList.RefilterNodes();
  // The shown rows changed around the current row even when it stays.
  SysAdjustCurrentRow(false, false);
  if (FNodeList.CurRef().Node == current) DataChange();
}

void TIB_BDataset::CompileFilter() {
  if (Trim(FFilterInMemText).empty() || !Prepared()) {
    FFilterItems.reset();
    return;
  }
  if (!FFilterItems) FFilterItems = std::make_unique<TIB_ExpressionItems>();
  ExtractFilterClause(*this, nullptr, nullptr, FFilterItems.get());
}

bool TIB_BDataset::FindFilterColumn(const std::string& AName, TIB_FilterColumn& AColumn) const {
  TIB_Row& layout = const_cast<TIB_BDataset*>(this)->WholeRowLayout();
  TIB_Column* c = nullptr;
  if (!layout.GetByName(Trim(AName), c) || !c) return false;
  AColumn.Index = c->FieldNo();
  AColumn.Kind = c->IsText() ? fckText : c->IsDateTime() ? fckDate : c->IsNumeric() ? fckNumeric : fckOther;
  AColumn.FullFieldName = c->FullFieldName();
  AColumn.NoCaseFieldName.clear();
  AColumn.CodePage = TextCodePage(c->GetCharID());
  AColumn.Scaled = AColumn.Kind == fckNumeric && bdataset::StoresScaledInteger(*c);
  AColumn.Places = AColumn.Scaled ? -c->SQLScale() : 0;
  AColumn.Single = AColumn.Kind == fckNumeric && SQLBaseType(c->SQLType()) == SQL_FLOAT;
  return true;
}

bool TIB_BDataset::CheckRecordFilter(TIB_Row& Row) {
  // A row being edited or inserted is not filtered.
  if (NeedToPost()) return true;
  if (FFilterItems && !FFilterItems->GetResult(FilterRowView(Row))) return false;
  bool accept = true;
  if (OnFilterRecord) OnFilterRecord(*this, Row, accept);
  return accept;
}

bool TIB_BDataset::RowIsFiltered(TIB_Node* Node, TIB_Row& CursorRow) {
  if (!FFilterItems && !OnFilterRecord) return false;
  TIB_Row* row = &CursorRow;
  if (FCursorIsKeyFields || TIB_NodeList::HasCachedChange(Node)) {
    // Only the key came, or the row shows its pending cached change rather
    // than the server's values: the row is read into the buffer row for the
    // test.
    FBufferCursor->QuickFetch(Node, false, false);
    row = FBufferRow.get();
  }
  return !CheckRecordFilter(*row);
}

}  // namespace lumbro
