// The buffered dataset: construction, layout, prepare, and rows stored as nodes while fetching.
#include "db/buffered/IB_BDataset.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "db/buffered/IB_LocateCursor.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Parse.h"
#include "db/statement/IB_DatasetLinkSQL.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

#include "db/buffered/IB_BDatasetShared.h"

namespace lumbro {

using bdataset::IsSentinel;
using bdataset::SplitNames;

namespace {

// The columns of a descriptor area as far as a row's record depends on them:
// equal texts hold records of the same form, a column for a column.
std::string LayoutText(const XSQLDA* Da) {
  std::string text;
  for (int i = 0; Da && i < Da->sqld; ++i) {
    const XSQLVAR& v = Da->sqlvar[i];
    text += std::to_string(v.sqltype & ~1) + ":" + std::to_string(v.sqllen) + ":" + std::to_string(v.sqlscale) + ":" +
            std::to_string(v.sqlsubtype) + ":" +
            std::string(v.relname, static_cast<size_t>(std::clamp<int>(v.relname_length, 0, 32))) + "." +
            std::string(v.sqlname, static_cast<size_t>(std::clamp<int>(v.sqlname_length, 0, 32))) + ";";
  }
  return text;
}

}  // namespace

TIB_BDataset::TIB_BDataset(TComponent* AOwner) : TIB_Dataset(AOwner) {
  FKeyRow = &CursorKeyFields();
  FFieldsRow = std::make_unique<TIB_Row>(*this, rtField);
  FBufferRow = std::make_unique<TIB_Row>(*this, rtField);
  FBufferRow->SetIsBufferFields(true);
  FBufferCursor = new TIB_BindingCursor(this);
  FFieldsCursor = new TIB_BindingCursor(this);
  // Their names show in the messages of the errors they raise.
  FBufferCursor->SetName("_buffercursor_" + Name());
  FFieldsCursor->SetName("_fieldscursor_" + Name());
  // The fields cursor stands on the current row for positioned writes.
  FFieldsCursor->SetReadOnly(false);
  FBufferCursor->SetTarget(FBufferRow.get());
  FFieldsCursor->SetTarget(FFieldsRow.get());
  RouteErrorsHere(*FBufferCursor);
  RouteErrorsHere(*FFieldsCursor);
  // A write into the Fields row starts an edit or an insert.
  FFieldsRow->BeforeModify = [this](TIB_Row&, TIB_Column* c) { SysBeforeFieldDataChange(c); };
  FFieldsRow->AfterModify = [this](TIB_Row&, TIB_Column* c) {
    ProcessLinkEvent(setFieldsDataChange, c);
    SysAfterFieldDataChange(c);
  };
  FNodeList.OnNeedRecord = [this](TIB_NodeList&, bool AscZone, bool& WasAborted) {
    return NeedRecords(AscZone, 1, WasAborted);
  };
  FNodeList.OnGetRecordIsFiltered = [this](TIB_NodeList&, TIB_Node* Node, bool& IsFiltered) {
    IsFiltered = GetRecordIsFiltered(Node);
  };
  FNodeList.OnGetRestoreInsertedRecord = [this](TIB_NodeList&, TIB_Node* Node, bool& Restore) {
    GetRestoreInsertedRecord(Node, Restore);
  };
  // A new key select of the user's is prepared with the dataset.
  FSQLCustomKeySelect.OnChange = [this](TStringList& s) { OnSQLChange(s); };
  FSQLCustomKeySelect.OnChanging = [this](TStringList& s) { OnSQLChanging(s); };
  SetRefreshAction(raKeepRowNum);
  SetRefreshOnParamChange(true);
  SetKeyLinksAutoDefine(true);
  SetUpdateModeDelete(umAllWhereKey);
  SetUpdateModeEdit(umAllWhereKey);
  SetUpdateModeInsert(umAllWhereKey);
}

TIB_BDataset::~TIB_BDataset() = default;

void TIB_BDataset::RouteErrorsHere(TIB_Component& Cursor) {
  Cursor.SetOnErrorEx([this](TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                             TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                             TStringList& SQLMessage, TStringList& SQL, bool& RaiseException) {
    DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  });
}

void TIB_BDataset::FreeServerResources() {
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor}) c->FreeServerResources();
  if (FLocateCursor) FLocateCursor->FreeServerResources();
  TIB_Dataset::FreeServerResources();
}

void TIB_BDataset::Teardown() {
  try {
    SysClose();
  } catch (...) {
    // Destruction goes on whatever closing raised.
  }
  try {
    // The transactions must not keep counting a dataset that is gone.
    FNodeList.DestroyItems();
    CheckTransactionFlagForCachedUpdates();
  } catch (...) {
  }
  FNodeList.OnNeedRecord = nullptr;
  FNodeList.OnGetRecordIsFiltered = nullptr;
  SysDeallocateSeekCursors();
  FNodeList.OnApplyUpdate = nullptr;
  FNodeList.OnCancelUpdate = nullptr;
  FNodeList.OnGetRestoreInsertedRecord = nullptr;
  FFieldsRow->BeforeModify = nullptr;
  FFieldsRow->AfterModify = nullptr;
  FSQLCustomKeySelect.OnChange = FSQLCustomKeySelect.OnChanging = nullptr;
  TIB_Dataset::Teardown();
}

void TIB_BDataset::SetFetchWholeRows(bool Value) {
  if (Value == FFetchWholeRows) return;
  SysRowsLayoutChanging();
  if (Prepared()) Unprepare();
  FFetchWholeRows = Value;
}

TIB_Row& TIB_BDataset::Fields() { return FFieldsRow->ColumnCount() > 0 ? *FFieldsRow : CursorFields(); }

TIB_Row& TIB_BDataset::BufferFields() { return FBufferRow->ColumnCount() > 0 ? *FBufferRow : CursorFields(); }

TIB_RowFlagSet TIB_BDataset::RowFlags() const {
  const TIB_Node* node = FNodeList.CurRef().Node;
  return node ? node->RowFlags : TIB_RowFlagSet{rfBof, rfEof};
}

// ---- What the buffered dataset answers itself ---------------------------------------------------------

bool TIB_BDataset::CanEdit() {
  const TIB_Node* node = CurrentNode();
  if (!node || IsSentinel(node) || node->RowFlags.Contains(rfDeleted)) return false;
  return TIB_Dataset::CanEdit();
}

bool TIB_BDataset::CanInsert() {
  if (!FCanInsert && CustomDMLText(ukiInsert).empty() && !OnUpdateRecord) return false;
  return TIB_Dataset::CanInsert();
}

TIB_UpdateStatus TIB_BDataset::UpdateStatus() const {
  const TIB_Node* node = CurrentNode();
  if (!node || IsSentinel(node)) return ustUnmodified;
  if (node->RowFlags.Contains(rfDeleted)) return ustDeleted;
  if (node->RowFlags.Contains(rfInserted)) return ustInserted;
  if (node->RowFlags.Contains(rfEdited)) return ustModified;
  return ustUnmodified;
}

TIB_StatementType TIB_BDataset::StatementType() {
  const TIB_StatementType t = TIB_Dataset::StatementType();
  if ((t == stSelect || t == stSelectForUpdate) && FFieldsCursor->Prepared()) return FFieldsCursor->StatementType();
  return t;
}

std::string TIB_BDataset::GetPreparedSQLForUpdateText() {
  return FFieldsCursor->PreparedSQLList().GetSQLSection(ssForUpdate);
}

void TIB_BDataset::CancelQuery() {
  std::vector<TIB_Statement*> statements = QueryStatements();
  statements.push_back(FFieldsCursor);
  statements.push_back(FBufferCursor);
  if (FLocateCursor) statements.push_back(FLocateCursor);
  CancelQueryOf(statements);
}

void TIB_BDataset::SetUnidirectional(bool Value) {
  if (Value == FNodeList.Unidirectional()) return;
  SysRowsLayoutChanging();
  Unprepare();
  FNodeList.SetUnidirectional(Value);
}

// ---- Layout -----------------------------------------------------------------------------------------

void TIB_BDataset::SysDescribeVARList(TIB_Row& Row) {
  XSQLDA* dest = Row.PSQLDA();
  if (!dest) return;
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

// The Fields and buffer rows copy the variables of the cursor row that feeds
// them, which that row has already made nullable: their columns take the
// server's nullability from that row's columns.
TIB_Row* TIB_BDataset::BindingCursorFields() {
  if (!FLayingOutFromCursor) return nullptr;
  return FCursorIsKeyFields ? &FFieldsCursor->CursorFields() : &CursorFields();
}

void TIB_BDataset::LoadCurBuffer(TIB_Row& aRow) {
  TIB_Node* node = aRow.RowNode();
  if (node && !IsSentinel(node)) FBufferCursor->QuickFetch(node, true, true);
}

bool TIB_BDataset::KeyLinkIsDBKey() { return KeyLinks().Count() == 1 && IsDBKeyName(KeyLinks().IndexNames(0)); }

void TIB_BDataset::SysPrepareSQL() {
  if (!RefiningSQL()) FRefineZone = rzTop;
  TIB_Dataset::SysPrepareSQL();
  // Before the layout flags are reset: the filter's columns are those of
  // the layout prepared last.
  if (IsSelectSQL()) AddServerFilter();
  FCursorIsKeyFields = false;
  FKeySQLSelect.clear();
  FKeyRowLinks.clear();
  FSelectFirstSkip.clear();
  FSelectIsWindowed = false;
  FKeySelectFits = false;
  FSelectsDBKey = false;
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
  int firstSkipBeg = 0, firstSkipEnd = 0;
  sql.GetSQLFirstAndSkip(firstSkipBeg, firstSkipEnd, FSelectFirstSkip);
  FSelectIsWindowed = !first.empty() || !skip.empty() || !rowsBeg.empty();
  BuildKeySelect();
  // The text with its SELECT section replaced; empty when it has none.
  const auto withSelect = [&](const std::string& Select) {
    const std::string text = sql.Text();
    const int beg = sql.GetBegPos(ssSelect), end = sql.GetEndPos(ssSelect);
    if (beg <= 0 || end < beg) return std::string();
    return text.substr(0, static_cast<size_t>(beg - 1)) + Select + " " + text.substr(static_cast<size_t>(end - 1));
  };
  const auto replaceSelect = [&](const std::string& Select) {
    const std::string text = withSelect(Select);
    if (!text.empty()) sql.SetText(text);
    return !text.empty();
  };
  FKeySelectFits = sql.GetBegPos(ssUnion) <= 0 && sql.GetBegPos(ssGroup) <= 0 && !SQLIsExecuteBlock() &&
                   !SQLIsAggregate() && !FSelectIsWindowed;
  const bool keysOnly = !FFetchWholeRows && !FKeySQLSelect.empty() && FKeySelectFits;
  // Rows keyed by their DB_KEY are written by it: every cursor that reads
  // whole rows (the main one, unless it lists keys, and the binding ones)
  // selects it, so that the Fields row holds the row's key.
  std::string dbKeySelect;
  if (KeyLinkIsDBKey()) GetSelectSQLForDBKEY(FSelectFirstSkip, dbKeySelect);
  std::string rowSQL = dbKeySelect.empty() ? std::string() : withSelect(dbKeySelect);
  if (!keysOnly && !rowSQL.empty()) sql.SetText(rowSQL);
  if (rowSQL.empty()) rowSQL = sql.Text();
  // The binding cursors read one whole row per key: which rows the dataset
  // has (FIRST, SKIP, ROWS) is the main cursor's choice, not theirs.
  DeleteSQLFirstAndSkip(rowSQL);
  DeleteSQLRecordRows(rowSQL);
  const std::string custom = Trim(FSQLCustomKeySelect.Text()).empty() ? std::string() : FSQLCustomKeySelect.Text();
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor}) {
    const std::string& text = custom.empty() ? rowSQL : custom;
    if (c->UserSQL().Text() != text) c->SetSQLText(text);
    c->KeyLinks().Clear();
    c->OnCalculateField = OnCalculateField;
    c->OnBlobCallback = OnBlobCallback;
  }
  LinkBindingCursors();
  if (keysOnly && replaceSelect(FKeySQLSelect)) {
    // A cursor that lists keys is never written through: positioned writes
    // run on the fields cursor, which keeps the FOR UPDATE section.
    if (sql.GetBegPos(ssForUpdate) > 0) {
      std::string text = sql.Text();
      SetSQLForUpdate(text, "");
      sql.SetText(text);
    }
    FCursorIsKeyFields = true;
  }
  FSelectsDBKey = KeyLinkIsDBKey();
}

void TIB_BDataset::BuildKeySelect() {
  FKeySQLSelect.clear();
  FKeyRowLinks.clear();
  // A key condition would reach one select of a UNION only: its rows are
  // not read by key, and a locate searches them here.
  if (GetSQL().GetBegPos(ssUnion) > 0) return;
  std::string keyList;
  for (int i = 0; i < KeyLinks().Count(); ++i) {
    const std::string name = Trim(KeyLinks().IndexNames(i));
    if (name.empty()) continue;
    const std::string ref = KeyReference(name);
    keyList += (keyList.empty() ? "" : ",") + ref;
    FKeyRowLinks += (FKeyRowLinks.empty() ? "" : "\r\n") + ref + "=" + ref;
  }
  if (!keyList.empty()) FKeySQLSelect = "SELECT " + (FSelectFirstSkip.empty() ? "" : FSelectFirstSkip + " ") + keyList;
}

std::string TIB_BDataset::KeyReference(const std::string& AName) {
  TStringList relations;
  GetRelAliasList(GetSQL().Text(), relations);
  // The select's own alias of a relation; empty when it names it plainly.
  const auto aliasOf = [&](const std::string& Relation) {
    for (int i = 0; i < relations.Count(); ++i) {
      const std::string alias = Trim(relations.Names(i)), relation = Trim(relations.ValueFromIndex(i));
      if (IdentsMatch(relation, Relation) && !IdentsMatch(alias, relation)) return alias;
    }
    return std::string();
  };
  const int dot = getLitSafePos('.', AName, 1, true, false);
  if (dot > 0) {
    // A relation that the select names by an alias is known only by it.
    const std::string alias = aliasOf(AName.substr(0, static_cast<size_t>(dot - 1)));
    return alias.empty() ? AName : alias + AName.substr(static_cast<size_t>(dot - 1));
  }
  std::string relation = KeyRelation();
  if (relation.empty() && relations.Count() == 1) relation = Trim(relations.ValueFromIndex(0));
  if (const std::string alias = relation.empty() ? std::string() : aliasOf(relation); !alias.empty())
    return alias + "." + AName;
  const std::string ref = GetUnambiguousReference(AName);
  return ref.empty() ? AName : ref;
}

void TIB_BDataset::LinkBindingCursors() {
  const bool custom = !Trim(FSQLCustomKeySelect.Text()).empty();
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor}) {
    TIB_StringList& links = custom ? c->MasterParamLinks() : c->MasterLinks();
    TIB_StringList& unused = custom ? c->MasterLinks() : c->MasterParamLinks();
    if (unused.Count() > 0) unused.Clear();
    // Set anew at each prepare (the list's text ends in a line break): the
    // change unprepares the cursor, which prepares again on its next read.
    if (links.Text() != FKeyRowLinks) links.SetText(FKeyRowLinks);
  }
}

void TIB_BDataset::SysAfterPrepare() {
  FKeyVARMap.clear();
  FKeyTextCompare = {};
  if (IsSelectSQL()) {
    // The key row was laid out with the select's columns: one column per
    // key link, or the synthetic key. Key links defined while this select
    // was prepared without their columns (a DB_KEY) leave the rows
    // numbered, and then no row is read back by key.
    FKeyVARMap = KeyRowColumnsMap();
    if (FKeyVARMap.empty()) FKeyVARMap.push_back(KeyRowNumColumn);
    if (std::all_of(FKeyVARMap.begin(), FKeyVARMap.end(), [](int k) { return k == KeyRowNumColumn; }))
      FKeySQLSelect.clear();
    if (FCursorIsKeyFields) {
      FFieldsCursor->GetPrepare();
      FBufferCursor->GetPrepare();
    }
    TIB_Row& layout = WholeRowLayout();
    const XSQLDA* src = layout.PSQLDA();
    // Rows with pending cached changes outlive a select of other rows of the
    // same layout and keys (a search, a server filter, another order): a
    // fetch of their keys finds them again. Numbered rows have no such key.
    const bool numbered = std::find(FKeyVARMap.begin(), FKeyVARMap.end(), KeyRowNumColumn) != FKeyVARMap.end();
    FPreparedLayout = LayoutText(FKeyRow->PSQLDA()) + "|" + LayoutText(src);
    std::string rowsLayout = numbered ? std::string() : FPreparedLayout;
    if (FPendingKeptAside) {
      // Rows kept over a lost attachment stay; a prepare whose key row
      // differs (before the dataset defines its key links) leaves them for
      // the prepare that follows, and the rows are checked before any use.
    } else if (FNodeList.GetUpdatesPending() && !rowsLayout.empty() && rowsLayout == FRowsLayout) {
      ClearRows();
      FNodeList.KeepOnlyCachedUpdates();
    } else {
      FNodeList.UpdateDescriptors(FKeyRow->BufferLength());
    }
    FRowsLayout = std::move(rowsLayout);
    const int n = src ? src->sqld : 0;
    FLayingOutFromCursor = true;
    TryFinally(
        [&] {
          FFieldsRow->SysUpdate(n);
          FBufferRow->SysUpdate(n);
        },
        [&] { FLayingOutFromCursor = false; });
    // The key relation, the read-only check, the link lists and the
    // generated statements know the columns by the select's aliases.
    FFieldsRow->TakeRelAliasInfo(layout);
    FBufferRow->TakeRelAliasInfo(layout);
    UpdateFieldRowsLayout({FFieldsRow.get(), FBufferRow.get()}, true);
    // The columns were made anew: the ordering column is one of them.
    FindOrderingField();
    // An insert needs every key column among the selected ones.
    FCanInsert = true;
    for (int k : FKeyVARMap) FCanInsert = FCanInsert && k >= 0;
  }
  TIB_Dataset::SysAfterPrepare();
}

std::vector<TIB_Row*> TIB_BDataset::LayoutFieldRows() {
  return {&CursorFields(), FFieldsRow.get(), FBufferRow.get()};
}

void TIB_BDataset::SysUnprepare(bool AllowCache) {
  SysDeallocateSeekCursors();
  if (FLocateCursor && FLocateCursor->Prepared()) FLocateCursor->Unprepare();
  UnprepareInternalCursors();
  ClearRows();
  // The statements of an attachment the server ended go, the changes not
  // yet applied stay (the rows with them only) for the next attachment,
  // also over the unprepares of the prepares that follow.
  const TIB_Connection* c = GetConnection();
  const bool wasKept = FPendingKeptAside;
  FPendingKeptAside = FCachedUpdates && FNodeList.GetUpdatesPending() &&
                      (FPendingKeptAside || (c && c->ConnectionWasLost()));
  if (FPendingKeptAside) {
    // The rows' records have the form of the select they were read with.
    if (!wasKept) FKeptRowsLayout = FPreparedLayout;
    FNodeList.RemoveRecords(false, FFetchWholeRows, HasKeyLinks());
  } else {
    FKeptRowsLayout.clear();
    FNodeList.DestroyItems();
  }
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor})
    if (c->Prepared()) c->Unprepare();
  TIB_Dataset::SysUnprepare(AllowCache);
  FFieldsRow->SysUpdate(0);
  FBufferRow->SysUpdate(0);
  FKeyVARMap.clear();
  FKeyTextCompare = {};
  FCursorIsKeyFields = false;
  FRowsLayout.clear();
  FPreparedLayout.clear();
}

void TIB_BDataset::SysSQLChanging(TStringList& Sender) {
  TIB_Dataset::SysSQLChanging(Sender);
  if (!FNodeList.GetUpdatesPending()) return;
  // Rows kept over a lost attachment wait, unprepared, for this statement's
  // next prepare: its text and key select are theirs (the lists the prepare
  // sets, such as automatic key links, change while it is unprepared).
  if (!Prepared() &&
      !(FPendingKeptAside && (&Sender == &UserSQL() || &Sender == &FSQLCustomKeySelect)))
    return;
  if (&Sender == &UserSQL() && WhereSectionChanging()) return;
  RefusePendingChanges();
}

void TIB_BDataset::SysRowsLayoutChanging() {
  if (!FNodeList.GetUpdatesPending() || !(Prepared() || FPendingKeptAside)) return;
  RefusePendingChanges();
}

void TIB_BDataset::RefusePendingChanges() {
  int pending = 0;
  for (const TIB_NodeIndexItem* i = FNodeList.cuList().Head; i; i = i->Next) ++pending;
  throw EIB_DatasetError(this, pending == 1 ? std::string(E_PendingChangeKeepsStatement)
                                            : Format(E_PendingChangesKeepStatement, pending));
}

// ---- Open, close, fetch ---------------------------------------------------------------------------

void TIB_BDataset::RemoveRows() {
  // Rows with cached changes still to be applied or committed are kept
  // aside: a re-open takes them back (the inserted ones at once, the others
  // when their keys are fetched), and ApplyUpdates reaches them meanwhile.
  if (FNodeList.GetUpdatesPending())
    FNodeList.RemoveRecords(false, FFetchWholeRows, HasKeyLinks());
  else
    FNodeList.DestroyItems();
}

void TIB_BDataset::ClearRows() {
  for (TIB_Row* r : {FFieldsRow.get(), FBufferRow.get()}) {
    r->SetRowNode(nullptr);
    if (r->ColumnCount() > 0) r->ClearBuffers(rsNone);
  }
}

void TIB_BDataset::CheckKeptRowsFit(bool Report) {
  if (!FPendingKeptAside || !Prepared()) return;
  // A layout changed while the attachment was lost (a column added behind
  // *, widened or moved) makes records of another form than the kept ones:
  // the whole row must match, not only the key.
  const bool sameKey = FNodeList.KeyDataLength() == FKeyRow->BufferLength();
  if (sameKey && (FKeptRowsLayout.empty() || FKeptRowsLayout == FPreparedLayout)) return;
  // The prepared select's rows are not those the kept rows were read with:
  // they cannot be matched or written, and the user hears that they are
  // gone, before any of them reaches the server.
  FPendingKeptAside = false;
  FKeptRowsLayout.clear();
  FNodeList.UpdateDescriptors(FKeyRow->BufferLength());
  CheckTransactionFlagForCachedUpdates();
  if (Report) throw EIB_DatasetError(this, E_KeptChangesDropped);
}

void TIB_BDataset::SysAfterExecuteForOutput() {
  CheckKeptRowsFit();
  ClearRows();
  RemoveRows();
  // The new result is formed after every edit announced so far.
  ForgetAnnouncedEdits();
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
  CloseInternalCursors();
  ForgetAnnouncedEdits();
  for (TIB_BindingCursor* c : {FFieldsCursor, FBufferCursor})
    if (c->Active()) c->Close();
  if (FLocateCursor && FLocateCursor->Active() && !Refreshing()) FLocateCursor->Close();
  ClearRows();
  RemoveRows();
  CheckTransactionFlagForCachedUpdates();
  TIB_Dataset::SysAfterClose();
}

bool TIB_BDataset::SysAfterFetchCursorRow() {
  if (!AfterFetchCursorRow(*this, true)) return false;
  TIB_Dataset::SysAfterFetchCursorRow();
  return true;
}

void TIB_BDataset::LoadKeyRow(TIB_Dataset& Cursor) {
  const XSQLDA* cda = Cursor.CursorFields().PSQLDA();
  XSQLDA* kda = FKeyRow->PSQLDA();
  for (int i = 0; i < kda->sqld; ++i) {
    XSQLVAR& kv = kda->sqlvar[i];
    const int from = FKeyVARMap[static_cast<size_t>(i)];
    if (from < 0) {
      // The synthetic key numbers the rows of the main cursor only.
      if (&Cursor != this) throw std::logic_error("Assertion failed: Invalid internal cursor key handling. (IB_BDataset.cpp)");
      FLastAllocatedKeyVal = NextKeyRowNum(FLastAllocatedKeyVal);
      const int16_t ind = 0;
      std::memcpy(kv.sqlind, &ind, 2);
      std::memcpy(kv.sqldata, &FLastAllocatedKeyVal, 4);
      continue;
    }
    if (from >= cda->sqld) throw std::logic_error("Assertion failed: Incompatible key buffers (IB_BDataset.cpp)");
    const XSQLVAR& cv = cda->sqlvar[from];
    if (cv.sqllen != kv.sqllen) throw std::logic_error("Assertion failed: Incompatible key buffers (IB_BDataset.cpp)");
    // A cursor whose columns stand in another order would fill the key
    // with another column's bytes of the same size.
    if (cv.sqlname_length != kv.sqlname_length ||
        std::memcmp(cv.sqlname, kv.sqlname, static_cast<size_t>(std::clamp<int>(cv.sqlname_length, 0, 32))) != 0)
      throw std::logic_error("Assertion failed: SQLName inconsistent (IB_BDataset.cpp)");
    std::memcpy(kv.sqlind, cv.sqlind, 2);
    const size_t len = static_cast<size_t>((cv.sqltype & ~1) == SQL_VARYING ? cv.sqllen + 2 : cv.sqllen);
    std::memcpy(kv.sqldata, cv.sqldata, len);
  }
  // Keys are found byte for byte: the bytes past a VARCHAR's length hold
  // the pad character, whatever row the cursor's buffer held before.
  FKeyRow->CleanBuffers(false);
}

bool TIB_BDataset::AfterFetchCursorRow(TIB_Dataset& Cursor, bool AscZone) {
  TIB_Row& cursor = Cursor.CursorFields();
  XSQLDA* kda = FKeyRow->PSQLDA();
  const XSQLDA* cda = cursor.PSQLDA();
  if (!kda || kda->sqld == 0 || !cda) return true;
  LoadKeyRow(Cursor);
  // A row that an announced edit changed after this result was formed
  // comes as it was: it takes its new key, and is read again when shown.
  std::string newKey;
  const bool stale = !FAnnouncedEdits.empty() && AnnouncedEditOfFetchedRow(FKeyRow->RowBuffer(), newKey);
  if (stale && !newKey.empty()) std::memcpy(FKeyRow->RowBuffer(), newKey.data(), newKey.size());
  TIB_Node* node = FNodeList.AfterFetchCursorRow(FKeyRow->RowBuffer(), FSuppressDupRecs, AscZone);
  if (!node) return false;
  // A row with a cached change keeps its values until the change is
  // applied and committed, or cancelled.
  const bool cachedChange = TIB_NodeList::HasCachedChange(node);
  if (!FCursorIsKeyFields && !cachedChange) PutRecord(node, cda, cursor.RowBuffer(), rbtNewRec);
  if (stale && !cachedChange) TIB_NodeList::InvalidateNode(node);
  if (!RowIsFiltered(node, cursor)) return true;
  FNodeList.AfterFetchCursorRowSetFiltered(node, true, AscZone);
  return !FNodeList.Filtered();
}

void TIB_BDataset::SysAfterFetchCursorEof(bool WasKilled) {
  if (!WasKilled) FNodeList.AfterFetchCursorEof(true);
  // Every row is here: no remembered edit can come any more.
  if (FNodeList.BufferHasBof() && FNodeList.BufferHasEof()) ForgetAnnouncedEdits();
  TIB_Dataset::SysAfterFetchCursorEof(WasKilled);
}

bool TIB_BDataset::SysFetchSingle() {
  // The one row is the whole result: the buffer starts empty at its top
  // and ends with it.
  if (Active()) SysClose();
  ClearRows();
  RemoveRows();
  FLastAllocatedKeyVal = 0;
  FNodeList.SetBufferHasBof(true);
  FNodeList.SetBufferHasEof(false);
  FNodeList.AfterExecute(rzTop);
  const bool result = TIB_Dataset::SysFetchSingle();
  if (!FNodeList.BufferHasEof()) FNodeList.AfterFetchCursorEof(true);
  // An empty result (the end of data reported) holds no row; a row fetched
  // must be the buffer's only one.
  const int expected = result ? 1 : 0;
  if (!FNodeList.BufferHasBof() || !FNodeList.BufferHasEof() || BufferRowCount() != expected)
    throw EIB_Error(this, E_SomethingIsWrongHere);
  return result;
}

int TIB_BDataset::NeedRecords(bool AscZone, int NumOfRecs, bool& WasAborted) {
  WasAborted = false;
  if (!Active() || ClosePending()) {
    WasAborted = true;
    return 0;
  }
  if (HorizontalRefinement()) return NeedRefinedRecords(AscZone, NumOfRecs, WasAborted);
  if (!AscZone) return 0;
  return FetchMainCursor(NumOfRecs, WasAborted);
}

int TIB_BDataset::FetchMainCursor(int NumOfRecs, bool& WasAborted) {
  if (!FCursorIsOpen || FCursorEof) {
    // Nothing more can come: tell the list, so that it stops asking.
    if (!FNodeList.BufferHasEof()) FNodeList.AfterFetchCursorEof(true);
    return 0;
  }
  const uint32_t gen = FetchingAbortedGen();
  int got = 0;
  // A row the filter hides does not count: the fetch goes on past it.
  while (got < NumOfRecs && FCursorIsOpen && !FCursorEof) {
    const int32_t before = FCursorRowNum;
    TIB_Dataset::SysFetchNext();
    if (gen != FetchingAbortedGen()) {
      WasAborted = true;
      return 0;
    }
    got += FCursorRowNum - before;
  }
  return got;
}

}  // namespace lumbro
