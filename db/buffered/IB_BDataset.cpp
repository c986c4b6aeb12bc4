// The buffered dataset: rows kept as nodes by key, row numbers both ways, bookmarks and locating.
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

namespace lumbro {

namespace {

bool IsSentinel(const TIB_Node* Node) {
  return !Node || Node->RowFlags.Contains(rfBof) || Node->RowFlags.Contains(rfEof);
}

std::vector<std::string> SplitNames(const std::string& Names) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : Names + ";") {
    if (c == ';' || c == ',') {
      if (!Trim(cur).empty()) out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace

TIB_BDataset::TIB_BDataset(TComponent* AOwner) : TIB_Dataset(AOwner) {
  FKeyRow = std::make_unique<TIB_Row>(*this, rtKey);
  FKeyRow->SetIsKeyFields(true);
  FFieldsRow = std::make_unique<TIB_Row>(*this, rtField);
  FBufferRow = std::make_unique<TIB_Row>(*this, rtField);
  FBufferRow->SetIsBufferFields(true);
  FBufferCursor = new TIB_BindingCursor(this);
  FFieldsCursor = new TIB_BindingCursor(this);
  FBufferCursor->SetTarget(FBufferRow.get());
  FFieldsCursor->SetTarget(FFieldsRow.get());
  FNodeList.OnNeedRecord = [this](TIB_NodeList&, bool AscZone) { NeedRecords(AscZone); };
  SetRefreshAction(raKeepRowNum);
  SetRefreshOnParamChange(true);
  SetKeyLinksAutoDefine(true);
  SetUpdateModeDelete(umAllWhereKey);
  SetUpdateModeEdit(umAllWhereKey);
  // The synthetic key column.
  FKeyRowNumVar.sqltype = SQL_LONG;
  FKeyRowNumVar.sqllen = 4;
  std::strcpy(FKeyRowNumVar.sqlname, KeyRowNumName);
  FKeyRowNumVar.sqlname_length = static_cast<short>(std::strlen(KeyRowNumName));
  std::strcpy(FKeyRowNumVar.aliasname, KeyRowNumName);
  FKeyRowNumVar.aliasname_length = FKeyRowNumVar.sqlname_length;
}

TIB_BDataset::~TIB_BDataset() = default;

void TIB_BDataset::Teardown() {
  try {
    SysClose();
  } catch (...) {
    // Destruction goes on whatever closing raised.
  }
  FNodeList.OnNeedRecord = nullptr;
  TIB_Dataset::Teardown();
}

void TIB_BDataset::SetFetchWholeRows(bool Value) {
  if (Value == FFetchWholeRows) return;
  if (Prepared()) Unprepare();
  FFetchWholeRows = Value;
}

TIB_Row& TIB_BDataset::Fields() { return FFieldsRow->ColumnCount() > 0 ? *FFieldsRow : CursorFields(); }

TIB_Row& TIB_BDataset::BufferFields() { return FBufferRow->ColumnCount() > 0 ? *FBufferRow : CursorFields(); }

TIB_RowFlagSet TIB_BDataset::RowFlags() const {
  const TIB_Node* node = FNodeList.CurRef().Node;
  return node ? node->RowFlags : TIB_RowFlagSet{rfBof, rfEof};
}

// ---- Layout -----------------------------------------------------------------------------------------

void TIB_BDataset::SysDescribeVARList(TIB_Row& Row) {
  XSQLDA* dest = Row.PSQLDA();
  if (!dest) return;
  if (&Row == FKeyRow.get()) {
    const XSQLDA* src = OutDa();
    int n = 0;
    for (size_t i = 0; i < FKeyVARMap.size() && n < dest->sqln; ++i, ++n)
      dest->sqlvar[n] = FKeyVARMap[i] >= 0 && src ? src->sqlvar[FKeyVARMap[i]] : FKeyRowNumVar;
    dest->sqld = static_cast<short>(n);
    return;
  }
  if (&Row == FFieldsRow.get() || &Row == FBufferRow.get()) {
    const XSQLDA* src = FCursorIsKeyFields ? FFieldsCursor->CursorFields().PSQLDA() : CursorFields().PSQLDA();
    if (!src) return;
    const int n = std::min<int>(src->sqld, dest->sqln);
    for (int i = 0; i < n; ++i) dest->sqlvar[i] = src->sqlvar[i];
    dest->sqld = static_cast<short>(n);
    return;
  }
  TIB_Dataset::SysDescribeVARList(Row);
}

void TIB_BDataset::LoadCurBuffer(TIB_Row& aRow) {
  TIB_Node* node = aRow.RowNode();
  if (node && !IsSentinel(node)) FBufferCursor->QuickFetch(node, true, true);
}

bool TIB_BDataset::KeyLinkIsDBKey() { return KeyLinks().Count() == 1 && IsDBKeyName(KeyLinks().IndexNames(0)); }

void TIB_BDataset::SysPrepareSQL() {
  if (!RefiningSQL()) FRefineZone = rzTop;
  TIB_Dataset::SysPrepareSQL();
  FCursorIsKeyFields = false;
  FKeySQLSelect.clear();
  if (!IsSelectSQL()) {
    for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor}) {
      c->Unprepare();
      c->SetSQLText(std::string());
    }
    return;
  }
  TIB_SQLStrings& sql = GetSQL();
  std::string first, skip, rowsBeg, rowsEnd;
  sql.GetSQLFirstAndSkip(first, skip);
  sql.GetRecordRows(rowsBeg, rowsEnd);
  std::string links;
  std::string keyList;
  for (int i = 0; i < KeyLinks().Count(); ++i) {
    const std::string name = Trim(KeyLinks().IndexNames(i));
    if (name.empty()) continue;
    keyList += (keyList.empty() ? "" : ",") + name;
    links += (links.empty() ? "" : "\r\n") + name + "=" + name;
  }
  if (!keyList.empty()) FKeySQLSelect = "SELECT " + keyList;
  const auto replaceSelect = [&](const std::string& Select) {
    std::string text = sql.Text();
    const int beg = sql.GetBegPos(ssSelect), end = sql.GetEndPos(ssSelect);
    if (beg <= 0 || end < beg) return false;
    text = text.substr(0, static_cast<size_t>(beg - 1)) + Select + " " + text.substr(static_cast<size_t>(end - 1));
    sql.SetText(text);
    return true;
  };
  bool dbKey = false;
  if (FFetchWholeRows && KeyLinkIsDBKey()) {
    std::string select;
    GetSelectSQLForDBKEY(std::string(), select);
    dbKey = replaceSelect(select);
  }
  // The binding cursors read one whole row per key.
  const std::string rowSQL = sql.Text();
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor}) {
    if (c->UserSQL().Text() != rowSQL) c->SetSQLText(rowSQL);
    c->KeyLinks().Clear();
    if (c->MasterLinks().Text() != links) c->MasterLinks().SetText(links);
    c->OnCalculateField = OnCalculateField;
  }
  const bool plain = sql.GetBegPos(ssUnion) <= 0 && sql.GetBegPos(ssGroup) <= 0 && !SQLIsExecuteBlock() &&
                     !SQLIsAggregate() && first.empty() && skip.empty() && rowsBeg.empty();
  if (!FFetchWholeRows && !FKeySQLSelect.empty() && plain && !dbKey) {
    if (replaceSelect(FKeySQLSelect)) FCursorIsKeyFields = true;
  }
}

int TIB_BDataset::FindKeySource(const std::string& Name) {
  TIB_Row& row = CursorFields();
  const bool dbKey = IsDBKeyName(Name);
  for (int i = 0; i < row.ColumnCount(); ++i) {
    TIB_Column* c = row.GetColumns(i);
    if (!c || c->FieldNo() < 0) continue;
    if (dbKey ? IsDBKeyName(c->FieldName()) || IsDBKeyName(c->SQLName())
              : IdentsMatch(c->FullFieldName(), Name) || IdentsMatch(c->FullSQLName(), Name))
      return c->FieldNo();
  }
  TIB_Column* c = nullptr;
  if (!dbKey && row.GetByName(Name, c) && c) return c->FieldNo();
  return -1;
}

void TIB_BDataset::SysAfterPrepare() {
  FKeyVARMap.clear();
  if (IsSelectSQL()) {
    for (int i = 0; i < KeyLinks().Count(); ++i) {
      const std::string name = Trim(KeyLinks().IndexNames(i));
      if (name.empty()) continue;
      const int at = FindKeySource(name);
      if (at < 0 && IsDBKeyName(name)) {
        // A DB_KEY link defined while this select was prepared without
        // it: the rows are numbered instead, and not read back by key.
        FKeyVARMap.clear();
        FKeySQLSelect.clear();
        break;
      }
      if (at < 0) throw EIB_DatasetError(this, "Invalid KeyLinks entry: " + name);
      FKeyVARMap.push_back(at);
    }
    if (FKeyVARMap.empty()) FKeyVARMap.push_back(-1);
    FKeyRow->SysUpdate(static_cast<int>(FKeyVARMap.size()));
    FNodeList.UpdateDescriptors(FKeyRow->BufferLength());
    if (FCursorIsKeyFields) {
      FFieldsCursor->GetPrepare();
      FBufferCursor->GetPrepare();
    }
    const XSQLDA* src = FCursorIsKeyFields ? FFieldsCursor->CursorFields().PSQLDA() : CursorFields().PSQLDA();
    const int n = src ? src->sqld : 0;
    FFieldsRow->SysUpdate(n);
    FBufferRow->SysUpdate(n);
    // An insert needs every key column among the selected ones.
    FCanInsert = true;
    for (int k : FKeyVARMap) FCanInsert = FCanInsert && k >= 0;
  }
  TIB_Dataset::SysAfterPrepare();
}

void TIB_BDataset::SysUnprepare(bool AllowCache) {
  ClearRows();
  FNodeList.DestroyItems();
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor})
    if (c->Prepared()) c->Unprepare();
  TIB_Dataset::SysUnprepare(AllowCache);
  FFieldsRow->SysUpdate(0);
  FBufferRow->SysUpdate(0);
  FKeyRow->SysUpdate(0);
  FKeyVARMap.clear();
  FCursorIsKeyFields = false;
}

// ---- Open, close, fetch ---------------------------------------------------------------------------

void TIB_BDataset::ClearRows() {
  for (TIB_Row* r : {FFieldsRow.get(), FBufferRow.get()}) {
    r->SetRowNode(nullptr);
    if (r->ColumnCount() > 0) r->ClearBuffers(rsNone);
  }
}

void TIB_BDataset::SysAfterExecuteForOutput() {
  ClearRows();
  FNodeList.DestroyItems();
  FLastAllocatedKeyVal = 0;
  // Rows are still to come at the open end(s) of the new result.
  FNodeList.SetBufferHasBof(FRefineZone == rzTop);
  FNodeList.SetBufferHasEof(false);
  TIB_Dataset::SysAfterExecuteForOutput();
  FNodeList.AfterExecute(FRefineZone);
}

void TIB_BDataset::SysAfterOpen() {
  TIB_Dataset::SysAfterOpen();
}

void TIB_BDataset::SysAfterClose() {
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor})
    if (c->Active()) c->Close();
  ClearRows();
  FNodeList.DestroyItems();
  TIB_Dataset::SysAfterClose();
}

bool TIB_BDataset::SysAfterFetchCursorRow() {
  TIB_Row& cursor = CursorFields();
  XSQLDA* kda = FKeyRow->PSQLDA();
  const XSQLDA* cda = cursor.PSQLDA();
  if (!kda || kda->sqld == 0 || !cda) return TIB_Dataset::SysAfterFetchCursorRow();
  for (int i = 0; i < kda->sqld; ++i) {
    XSQLVAR& kv = kda->sqlvar[i];
    const int from = FKeyVARMap[static_cast<size_t>(i)];
    if (from < 0) {
      FLastAllocatedKeyVal = NextKeyRowNum(FLastAllocatedKeyVal);
      const int16_t ind = 0;
      std::memcpy(kv.sqlind, &ind, 2);
      std::memcpy(kv.sqldata, &FLastAllocatedKeyVal, 4);
      continue;
    }
    const XSQLVAR& cv = cda->sqlvar[from];
    if (cv.sqllen != kv.sqllen) throw std::logic_error("Assertion failed: Incompatible key buffers (IB_BDataset.cpp)");
    std::memcpy(kv.sqlind, cv.sqlind, 2);
    const size_t len = static_cast<size_t>((cv.sqltype & ~1) == SQL_VARYING ? cv.sqllen + 2 : cv.sqllen);
    std::memcpy(kv.sqldata, cv.sqldata, len);
  }
  TIB_Node* node = FNodeList.AfterFetchCursorRow(FKeyRow->RowBuffer(), FSuppressDupRecs, true);
  if (!node) return false;
  if (!FCursorIsKeyFields && !node->RowFlags.Contains(rfEdited)) PutRecord(node, cda, cursor.RowBuffer(), rbtNewRec);
  TIB_Dataset::SysAfterFetchCursorRow();
  return true;
}

void TIB_BDataset::SysAfterFetchCursorEof(bool WasKilled) {
  if (!WasKilled) FNodeList.AfterFetchCursorEof(true);
  TIB_Dataset::SysAfterFetchCursorEof(WasKilled);
}

bool TIB_BDataset::SysFetchSingle() {
  const bool result = TIB_Dataset::SysFetchSingle();
  if (BufferRowCount() > 1) throw EIB_Error(this, E_MultipleRowsInSingleton);
  return result;
}

void TIB_BDataset::NeedRecords(bool AscZone) {
  if (!AscZone || !Active()) return;
  if (FCursorIsOpen && !FCursorEof) {
    TIB_Dataset::SysFetchNext();
    return;
  }
  // Nothing more can come: tell the list, so that it stops asking.
  if (!FNodeList.BufferHasEof()) FNodeList.AfterFetchCursorEof(true);
}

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
  if (Active()) SetRowNum(FNodeList.GetBofRowNum() + 1);
}

void TIB_BDataset::SysLast() {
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
  SetRowNum(FNodeList.GetBofRowNum());
  return Bof();
}

bool TIB_BDataset::GotoEOF() {
  if (!Active()) return false;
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

int TIB_BDataset::ScanForKey(const void* ABuffer, int ABufLen, int MaxRows) {
  if (ABufLen != FKeyRow->BufferLength() && ABufLen != CursorFields().BufferLength())
    throw EIB_Error(this, E_InvalidBufferLength);
  const uint32_t cursorGen = CursorGen();
  const uint32_t abortGen = FetchingAbortedGen();
  while (Active() && FCursorIsOpen && !FCursorEof) {
    if (!TIB_Dataset::SysFetchNext()) continue;
    if (cursorGen != CursorGen()) return 3;
    if (abortGen != FetchingAbortedGen()) return 2;
    if (std::memcmp(FKeyRow->RowBuffer(), ABuffer, static_cast<size_t>(FKeyRow->BufferLength())) == 0) return 0;
    // Without a limit (MaxRows 0) the scan goes to the end.
    if (MaxRows > 0 && FCursorRowNum % MaxRows == 0) return 5;
  }
  if (!Active() || abortGen != FetchingAbortedGen()) return 2;
  return 1;
}

bool TIB_BDataset::LookupKeyForFields() {
  if (!Prepared()) Prepare();
  if (!Active()) SysOpen();
  if (!Active()) return false;
  const std::string key(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
  TIB_NodeRef ref;
  if (!FNodeList.LookupNode(key.data(), false, ref)) {
    if (ScanForKey(key.data(), static_cast<int>(key.size()), 0) != 0) return false;
    if (!FNodeList.LookupNode(key.data(), false, ref)) return false;
  }
  SysBeforeScroll();
  FNodeList.SetCurrentPos(ref.Pos);
  const bool loaded = LoadRow(false);
  DataChange();
  SysAfterScroll();
  return loaded;
}

// ---- Locate -----------------------------------------------------------------------------------------

bool TIB_BDataset::RowMatches(TIB_Row& Row, const std::vector<TIB_Column*>& Columns,
                              const std::vector<Variant>& Values, TIB_LocateOptions AOptions) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    TIB_Column* col = Row.BySQLNo(Columns[i]->FieldNo());
    if (!col) return false;
    const Variant& v = Values[i];
    if (LocateValueIsNull(v) || col->IsNull()) {
      if (!(LocateValueIsNull(v) && col->IsNull())) return false;
      continue;
    }
    const bool nearest = (AOptions & lopFindNearest) != 0;
    int cmp = 0;
    if (!col->IsText() && (v.kind() == Variant::Kind::Int64 || v.kind() == Variant::Kind::Integer)) {
      const int64_t a = col->GetAsInt64(), b = v.AsInt();
      cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else if (!col->IsText() && v.kind() == Variant::Kind::Double) {
      const double a = col->GetAsDouble(), b = v.AsDouble();
      cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      std::string a = col->AsString();
      std::string b = v.kind() == Variant::Kind::Text ? v.AsText() : std::string();
      if (v.kind() == Variant::Kind::Boolean) b = v.AsBool() ? "1" : "0";
      if (AOptions & lopCaseInsensitive) {
        a = AnsiUpperCase(a);
        b = AnsiUpperCase(b);
      }
      if ((AOptions & lopPartialKey) && !nearest) {
        if (a.compare(0, b.size(), b) != 0) return false;
        continue;
      }
      cmp = a.compare(b);
    }
    if (nearest ? cmp < 0 : cmp != 0) return false;
  }
  return true;
}

bool TIB_BDataset::LocateRecord(const std::string& AKeyFields, const Variant& AKeyValues, TIB_LocateOptions AOptions,
                                bool SyncCursor) {
  const Variant values = CheckVariant(AKeyValues);
  if (values.IsArray())
    for (const Variant& e : values.AsArray())
      if (e.IsArray()) throw EIB_DatasetError(this, E_UnableToLocateRecord);
  if (!Prepared()) Prepare();
  if (!Active()) SysOpen();
  if (!Active()) return false;
  ResetFetchingAborted(false);
  const std::vector<std::string> names = SplitNames(AKeyFields);
  std::vector<TIB_Column*> columns;
  for (const std::string& n : names) {
    TIB_Column* c = nullptr;
    if (!Fields().GetByName(n, c) || !c) throw EIB_DatasetError(this, "Field " + n + " not found");
    columns.push_back(c);
  }
  const std::vector<Variant> vals = LocateValues(values, static_cast<int>(columns.size()));
  // The key columns themselves: the key is looked up among the nodes.
  bool byKey = (AOptions & (lopPartialKey | lopFindNearest | lopCaseInsensitive)) == 0 &&
               columns.size() == FKeyVARMap.size();
  for (size_t i = 0; byKey && i < columns.size(); ++i) byKey = FKeyVARMap[i] == columns[i]->FieldNo();
  if (byKey) {
    for (size_t i = 0; i < columns.size(); ++i) {
      TIB_Column* k = FKeyRow->BySQLNo(static_cast<int>(i));
      if (LocateValueIsNull(vals[i]))
        k->SetIsNull(true);
      else
        k->SetAsVariant(vals[i]);
    }
    TIB_NodeRef ref;
    if (FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref) ||
        (!FNodeList.BufferHasEof() && ScanForKey(FKeyRow->RowBuffer(), FKeyRow->BufferLength(), 0) == 0 &&
         FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref))) {
      if (SyncCursor) {
        SysBeforeScroll();
        FNodeList.SetCurrentPos(ref.Pos);
        LoadRow(false);
        DataChange();
        SysAfterScroll();
      } else {
        FNodeList.SetBufferPos(ref.Pos);
        LoadRow(true);
      }
      return true;
    }
    return false;
  }
  // A scan of the rows, fetching as it goes.
  const std::string saved = BufferBookmark();
  int32_t found = 0;
  bool haveMatch = false;
  for (int32_t r = FNodeList.GetBofRowNum() + 1;; ++r) {
    SetBufferRowNum(r);
    if (FNodeList.GetBufEof() || FNodeList.GetBufRowNum() != r) break;
    if (RowMatches(*FBufferRow, columns, vals, AOptions)) {
      found = r;
      haveMatch = true;
      break;
    }
  }
  if (haveMatch && SyncCursor) {
    SetRowNum(found);
    return true;
  }
  if (!haveMatch && !saved.empty()) SetBufferBookmark(saved);
  return haveMatch;
}

Variant TIB_BDataset::Lookup(const std::string& AKeyFields, const Variant& AKeyValues,
                             const std::string& AResultFields) {
  const std::string saved = BufferBookmark();
  Variant result;
  if (LocateRecord(AKeyFields, AKeyValues, 0, false)) result = FBufferRow->GetColumnValue(AResultFields);
  if (BufferBookmark() != saved) SetBufferBookmark(saved);
  return result;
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
