// Editing a dataset's row: the capabilities, entering edit and insert, defaults and generator values of
// a new row, required columns, posting and cancelling, and the DML cache announcements.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_NumberText.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_AppHandler.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_SchemaInfo.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Dataset.h"
#include "db/statement/IB_UpdateSQL.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Sets `flag` to `value`; true when that changed it.
bool ChangeFlag(bool& flag, bool value) {
  // The setters below call SysStateChanged only when this reports a real change.
  if (flag == value) return false;
  flag = value;
  return true;
}

std::string RelationOf(const TIB_Column& c) {
  const XSQLVAR* v = c.PSQLVAR();
  // Without a descriptor the relation is empty; the padded name loses its trailing blanks.
  return v ? TrimRight(isc_ident_to_string(v->relname, v->relname_length)) : std::string();
}

std::string UnquotedName(std::string s) {
  s = Trim(s);
  // A quoted name keeps its case and loses its quotes; an unquoted one is uppercased: "\"Ab\""
  // gives Ab, and "ab" gives AB.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return AnsiUpperCase(s);
}

TIB_KeyValue KeyValueOf(const TIB_Column& c, bool Old) {
  // Old selects the value read from the server rather than the current one. Null and unassigned
  // values become an empty key part, and kinds not listed fall back to the column's text.
  const Variant v = Old ? c.GetOldAsVariant() : c.GetAsVariant();
  switch (v.kind()) {
    case Variant::Kind::Integer:
    case Variant::Kind::Int64:
      return v.AsInt();
    case Variant::Kind::Double:
      return v.AsDouble();
    case Variant::Kind::Text:
    case Variant::Kind::Bytes:
      return v.AsText();
    case Variant::Kind::Null:
    case Variant::Kind::Unassigned:
      return std::monostate{};
    default:
      return c.AsString();
  }
}

// A numeric default as the server stores it for a row that leaves the
// column out: integer storage takes the literal at the column's scale (a
// 64-bit integer, or the decimal text that the column reads digit for
// digit), floating storage the server's double. A column of another type
// takes the text as written.
Variant NumericDefault(const TIB_DefaultValue& v, const TIB_Column& col) {
  switch (SQLBaseType(col.SQLType())) {
    case SQL_SHORT: case SQL_LONG: case SQL_INT64: case SQL_QUAD: {
      // places is the column's negative scale, never below 0. A scale of 0 gives a 64-bit integer;
      // a scale of -2 gives two places and a decimal text.
      const int places = std::max(-col.SQLScale(), 0);
      const int64_t n = SQLLiteralToInt64Scaled(v.Text, places);
      return places == 0 ? Variant(n) : Variant(Int64ScaledToStr(n, places));
    }
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_D_FLOAT:
      return Variant(SQLLiteralToDouble(v.Text));
    default:
      return Variant(v.Text);
  }
}

Variant DefaultAsVariant(const TIB_DefaultValue& v, const TIB_Column& col) {
  // A null default, or any kind not listed, gives a null variant.
  switch (v.Kind) {
    case TIB_DefaultValue::dvText: return Variant(v.Text);
    case TIB_DefaultValue::dvFloat: return NumericDefault(v, col);
    case TIB_DefaultValue::dvDateTime: return Variant::FromDate(v.Number);
    case TIB_DefaultValue::dvNull: break;
  }
  return Variant::Null();
}

// The kind of value a default of a domain of this field type (RDB$FIELD_TYPE) takes.
bool FieldTypeIsNumeric(int FieldType) {
  // The listed type codes are matched as given; any other code, 0 included, counts as neither
  // numeric nor date-time.
  return FieldType == 7 || FieldType == 8 || FieldType == 10 || FieldType == 11 || FieldType == 16 || FieldType == 27;
}
bool FieldTypeIsDateTime(int FieldType) { return FieldType == 12 || FieldType == 13 || FieldType == 35; }

bool RowIsModified(TIB_Row& Row) {
  // A null entry among the columns is skipped; one modified column is enough.
  for (int i = 0; i < Row.ColumnCount(); ++i)
    if (TIB_Column* c = Row.GetColumns(i); c && c->IsModified()) return true;
  return false;
}

}  // namespace

// ---- Settings -------------------------------------------------------------------------------------------

TIB_UpdateSQL& TIB_Dataset::UpdateSQL() {
  // The update statements are made on first use and take the current update modes at once.
  if (!FUpdateSQL) {
    FUpdateSQL = std::make_unique<TIB_UpdateSQL>(*this);
    SysSyncUpdateMode();
  }
  return *FUpdateSQL;
}

void TIB_Dataset::SysSyncUpdateMode() {
  if (!FUpdateSQL) return;
  // With cached updates on, the cached modes apply; otherwise the plain ones.
  const bool cached = CachedUpdates();
  FUpdateSQL->SetUpdateModeDelete(cached ? FCachedUpdateModeDelete : FUpdateModeDelete);
  FUpdateSQL->SetUpdateModeEdit(cached ? FCachedUpdateModeEdit : FUpdateModeEdit);
  FUpdateSQL->SetUpdateModeInsert(cached ? FCachedUpdateModeInsert : FUpdateModeInsert);
}

std::string TIB_Dataset::CustomDMLText(TIB_UpdateKind Kind) const {
  switch (Kind) {
    case ukiModify: return FEditSQL.Text();
    case ukiInsert: return FInsertSQL.Text();
    case ukiDelete: return FDeleteSQL.Text();
    case ukiLock: return FLockSQL.Text();
    case ukiSelectRow: return FSelectRowSQL.Text();
  }
  // Any other kind has no custom text.
  return std::string();
}

void TIB_Dataset::SetRequestLive(bool Value) {
  if (Value == FRequestLive) return;
  // While active, the setting can change only during loading.
  if (Active() && (ComponentState() & csLoading) == 0)
    throw EIB_DatasetError(this, "Cannot change RequestLive while active");
  FRequestLive = Value;
  // The SQL is rebuilt when live mode is turned off, or when edits and deletes are not both
  // searched.
  if (!Value || !(SearchedEdits() && SearchedDeletes())) InvalidateSQL();
}

void TIB_Dataset::SetReadOnly(bool Value) {
  if (ChangeFlag(FReadOnly, Value)) SysStateChanged();
}

void TIB_Dataset::SetPreventEditing(bool Value) {
  if (ChangeFlag(FPreventEditing, Value)) SysStateChanged();
}

void TIB_Dataset::SetPreventInserting(bool Value) {
  if (ChangeFlag(FPreventInserting, Value)) SysStateChanged();
}

void TIB_Dataset::SetPreventDeleting(bool Value) {
  if (ChangeFlag(FPreventDeleting, Value)) SysStateChanged();
}

void TIB_Dataset::SetPreventSearching(bool Value) {
  if (ChangeFlag(FPreventSearching, Value)) SysStateChanged();
}

// Every mode change reaches the update statements at once.
void TIB_Dataset::ChangeUpdateMode(TIB_UpdateMode& Mode, TIB_UpdateMode Value) {
  Mode = Value;
  SysSyncUpdateMode();
}

void TIB_Dataset::SetUpdateModeEdit(TIB_UpdateMode Value) { ChangeUpdateMode(FUpdateModeEdit, Value); }
void TIB_Dataset::SetUpdateModeDelete(TIB_UpdateMode Value) { ChangeUpdateMode(FUpdateModeDelete, Value); }
void TIB_Dataset::SetUpdateModeInsert(TIB_UpdateMode Value) { ChangeUpdateMode(FUpdateModeInsert, Value); }
void TIB_Dataset::SetCachedUpdateModeEdit(TIB_UpdateMode Value) { ChangeUpdateMode(FCachedUpdateModeEdit, Value); }
void TIB_Dataset::SetCachedUpdateModeDelete(TIB_UpdateMode Value) { ChangeUpdateMode(FCachedUpdateModeDelete, Value); }
void TIB_Dataset::SetCachedUpdateModeInsert(TIB_UpdateMode Value) { ChangeUpdateMode(FCachedUpdateModeInsert, Value); }

void TIB_Dataset::SetSearchedEdits(bool Value) {
  SetUpdateModeEdit(EditModeForSearched(FUpdateModeEdit, Value));
  SysStateChanged();
}

void TIB_Dataset::SetPreparedEdits(bool Value) {
  SetUpdateModeEdit(EditModeForPrepared(FUpdateModeEdit, Value));
  SysStateChanged();
}

void TIB_Dataset::SetSearchedDeletes(bool Value) {
  SetUpdateModeDelete(DeleteModeForSearched(Value));
  SysStateChanged();
}

bool TIB_Dataset::PreparedInserts() const { return ModeIsPrepared(FUpdateModeInsert); }

bool TIB_Dataset::PreparedDeletes() const { return ModeIsPrepared(FUpdateModeDelete); }

bool TIB_Dataset::UseReturningClause() const { return !FUpdateSQL || FUpdateSQL->UseReturningClause(); }

void TIB_Dataset::SetUseReturningClause(bool Value) { UpdateSQL().SetUseReturningClause(Value); }

void TIB_Dataset::SetAutoPostDelete(bool Value) {
  FAutoPostDelete = Value;
  // Turning the flag on while a delete is pending posts that delete at once.
  if (Value && FState == dssDelete) Post();
}

bool TIB_Dataset::ReadOnly() const {
  if (FReadOnly) return true;
  // At design time or during loading only the flag counts. Otherwise the dataset is read-only when
  // its update transaction, or failing that its own transaction, is read-only.
  if ((ComponentState() & (csDesigning | csLoading)) != 0) return false;
  TIB_Transaction* t = IB_TransForUpdates();
  if (!t) t = GetTransaction();
  return t && t->ReadOnly();
}

// ---- Capabilities ---------------------------------------------------------------------------------------

bool TIB_Dataset::IsUsingManualDML(TIB_UpdateKind UpdateKind) const {
  // Custom SQL text, or a handler for the kind, counts as manual DML.
  if (!Trim(CustomDMLText(UpdateKind)).empty()) return true;
  switch (UpdateKind) {
    case ukiModify: return static_cast<bool>(OnCustomEdit);
    case ukiInsert: return static_cast<bool>(OnCustomInsert);
    case ukiDelete: return static_cast<bool>(OnCustomDelete);
    case ukiLock: return static_cast<bool>(OnCustomLockRow);
    case ukiSelectRow: return static_cast<bool>(OnCustomSelectRow);
  }
  return false;
}

bool TIB_Dataset::GetCanDoSearchedSQL() {
  if (!Prepared()) return false;
  // Names compare without quotes and uppercased. The table is the key relation's real name, found
  // through its alias when there is one.
  const std::string key = UnquotedName(SysKeyRelation());
  std::string table = GetRelNameByRelAlias(SysKeyRelation());
  table = table.empty() ? key : UnquotedName(table);
  CheckKeyLinksMaps();
  if (FKeyLinksMap.empty()) return false;
  // Every key link must map to a column that belongs to that table or carries the key relation's
  // alias; a missing column, or no key links at all, rules out searched SQL.
  for (const TIB_LinkMapEntry& e : FKeyLinksMap) {
    if (!e.Own) return false;
    const std::string rel = RelationOf(*e.Own);
    if (rel != table && UnquotedName(e.Own->RelAliasName()) != key) return false;
  }
  return true;
}

namespace {

// "Q.COLUMN" split at its one dot outside double quotes; false for any
// other expression.
bool SplitQualifiedName(const std::string& Expr, std::string& Qualifier, std::string& Column) {
  const std::string e = Trim(Expr);
  // Positions from getLitSafePos are 1-based: a result of 1 or less means no dot, or a dot at the
  // start. "T.ID" gives dot 2, the qualifier "T" and the column "ID"; a second dot rejects the
  // text.
  const int dot = getLitSafePos('.', e, 1, true, false);
  if (dot <= 1 || getLitSafePos('.', e, dot + 1, true, false) > 0) return false;
  Qualifier = e.substr(0, static_cast<size_t>(dot - 1));
  Column = e.substr(static_cast<size_t>(dot));
  bool quoted = false;
  // Outside quotes only letters, digits, _, $ and the dot may appear; an unbalanced quote fails.
  for (char c : e) {
    if (c == '"') quoted = !quoted;
    else if (!quoted && !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.')) return false;
  }
  return !Qualifier.empty() && !Column.empty() && !quoted;
}

}  // namespace

std::string TIB_Dataset::GetUnambiguousReference(const std::string& AName) {
  const std::string name = Trim(AName);
  std::string qualifier, column;
  // An empty or already qualified name gives an empty result.
  if (name.empty() || getLitSafePos('.', name, 1, true, false) > 0) return std::string();
  TIB_ParsedSQLInfo& info = GetSQL().ParsedSQLInfo();
  std::vector<std::string> found;
  const auto consider = [&](const std::string& Expr, bool ByAlias) {
    const std::string expr = Trim(stLitCriteria(Trim(Expr), '#', false));
    if (!SplitQualifiedName(expr, qualifier, column) || (!ByAlias && !IdentsMatch(column, name))) return;
    // found keeps each qualified expression once; when "A.ID" and "B.ID" both match, the name is
    // ambiguous and the result is empty.
    if (std::none_of(found.begin(), found.end(), [&](const std::string& f) { return IdentsMatch(f, expr); }))
      found.push_back(expr);
  };
  TIB_StringList& items = info.GetFieldsList();
  for (int i = 0; i < items.Count(); ++i) consider(items[i], false);
  // A column selected under another name ("T.ID AS KEY_ID") is found by it.
  TIB_StringList& aliases = info.FieldAlias();
  for (int i = 0; i < aliases.Count(); ++i)
    if (IdentsMatch(Trim(aliases.Names(i)), name)) consider(aliases.ValueFromIndex(i), true);
  return found.size() == 1 ? found.front() : std::string();
}

namespace {

bool Vetoed(TIB_Dataset& D, const TIB_Dataset::TIB_GetCanModifyEvent& E, TIB_UpdateKind Kind, bool Result) {
  // The handler is asked only when the answer is yes, so a capability that is already refused
  // cannot be turned back on.
  if (Result && E) E(D, Kind, Result);
  return Result;
}

}  // namespace

bool TIB_Dataset::CanEdit() {
  if (!Prepared() || ReadOnly() || FPreventEditing || !IsSelectSQL()) return false;
  // Editing needs an open dataset positioned on a row that is not being inserted.
  if (!Active() || Fields().RowState() == rsNone || FState == dssInsert) return false;
  bool result = true;
  // Without manual DML, editing needs a live dataset, and searched edits also need key links that
  // GetCanDoSearchedSQL accepts.
  if (!IsUsingManualDML(ukiModify)) result = FRequestLive && (!SearchedEdits() || GetCanDoSearchedSQL());
  return Vetoed(*this, OnGetCanModify, ukiModify, result);
}

bool TIB_Dataset::CanInsert() {
  if (!Prepared() || ReadOnly() || FPreventInserting) return false;
  // A key source that is not searching and cannot modify blocks inserts.
  if (TIB_DataSourceRef* key = KeySource(); key && key->RefState() != dssSearch && !key->RefCanModify()) return false;
  bool result = true;
  // An automatic insert needs a live dataset with a key relation.
  if (!IsUsingManualDML(ukiInsert)) result = FRequestLive && !SysKeyRelation().empty();
  return Vetoed(*this, OnGetCanModify, ukiInsert, result);
}

bool TIB_Dataset::CanDelete() {
  if (!Prepared() || ReadOnly() || FPreventDeleting || !IsSelectSQL()) return false;
  if (!Active() || Fields().RowState() == rsNone) return false;
  bool result = true;
  if (!IsUsingManualDML(ukiDelete)) result = FRequestLive && (!SearchedDeletes() || GetCanDoSearchedSQL());
  return Vetoed(*this, OnGetCanModify, ukiDelete, result);
}

bool TIB_Dataset::CanModify() const {
  auto* self = const_cast<TIB_Dataset*>(this);
  // All three prevented means no modification, whatever the state.
  if (!Prepared() || ReadOnly() || (FPreventEditing && FPreventInserting && FPreventDeleting)) return false;
  switch (FState) {
    case dssEdit: return self->CanEdit();
    case dssInsert: return self->CanInsert();
    case dssDelete: return self->CanDelete();
    // Outside edit, insert and delete, any one capability is enough.
    default: return self->CanEdit() || self->CanInsert() || self->CanDelete();
  }
}

// ---- Columns and controls that may be written ---------------------------------------------------------

void TIB_Dataset::GetColumnIsReadOnly(TIB_Column& AColumn, bool& AReadOnly) {
  TIB_Statement::GetColumnIsReadOnly(AColumn, AReadOnly);
  // The narrowing below applies only to an edit or an insert on this dataset's Fields row, once
  // update statements exist.
  if (AReadOnly || (FState != dssEdit && FState != dssInsert) || !FUpdateSQL) return;
  if (&AColumn.Row() != &Fields()) return;
  const TIB_UpdateKind kind = FState == dssEdit ? ukiModify : ukiInsert;
  // A statement made for the row at hand takes whatever was changed.
  if (!FUpdateSQL->FitsEveryRow(kind)) return;
  const TIB_UpdateDSQL* d = FUpdateSQL->DSQL(kind);
  if (!d || !d->Prepared() || d->WritesColumn(&AColumn)) return;
  // A column the prepared statement does not write is read-only unless it carries the MODIFIABLE
  // attribute.
  AReadOnly = !GetColIsAttributeSet(AColumn, "MODIFIABLE");
}

void TIB_Dataset::GetControlIsReadOnly(TIB_Column& AColumn, bool& AReadOnly) {
  if (AReadOnly || AColumn.Row().RowType() != rtField) return;
  switch (FState) {
    case dssPrepared:
    case dssBrowse:
      // In browse, a positioned row follows PreventEditing; with no row, PreventInserting applies,
      // because a write would start an insert.
      AReadOnly = Active() && Fields().RowState() != rsNone ? FPreventEditing : FPreventInserting;
      break;
    case dssSearch:
      // Criteria go into any column, read-only ones too.
      AReadOnly = FPreventSearching;
      return;
    case dssEdit:
      AReadOnly = FPreventEditing;
      break;
    case dssInsert:
      AReadOnly = FPreventInserting;
      break;
    default:
      AReadOnly = true;
      break;
  }
  // A control the state allows still takes the column's own read-only setting.
  if (!AReadOnly) AReadOnly = AColumn.GetReadOnly();
}

// ---- SQL of the update kinds ----------------------------------------------------------------------------

bool TIB_Dataset::SQL_DeleteRow() { return UpdateSQL().SQL_Action(ukiDelete); }
bool TIB_Dataset::SQL_EditRow() { return UpdateSQL().SQL_Action(ukiModify); }
bool TIB_Dataset::SQL_InsertRow() { return UpdateSQL().SQL_Action(ukiInsert); }
bool TIB_Dataset::SQL_LockRow() { return UpdateSQL().SQL_Action(ukiLock); }
bool TIB_Dataset::SQL_SelectRow() { return UpdateSQL().SQL_Action(ukiSelectRow); }

bool TIB_Dataset::ReturningClauseSupported(TIB_UpdateKind UpdateKind, bool LiveCursor) {
  TIB_Connection* c = GetConnection();
  // With no connection, no open connection, or no known server version, the clause is never used.
  if (!c || !c->Connected()) return false;
  const TIB_ConnectCharacteristics& ch = c->Characteristics();
  if (ch.dbFBVersion.empty()) return false;
  return ReturningClauseSupportedBy(UpdateKind, LiveCursor, PreparedInserts(), ch.dbServer_Major_Version,
                                    ch.dbServer_Minor_Version, ch.dbServer_Build);
}

bool TIB_Dataset::SysUseReturningClause(TIB_UpdateKind UpdateKind, bool LiveCursor) {
  return UseReturningClause() && ReturningClauseSupported(UpdateKind, LiveCursor);
}

void TIB_Dataset::SysActivatePostTrans(TIB_Transaction* Tran) {
  if (!Tran) return;
  // A post may activate one transaction only. Asking again for the same one does nothing, so the
  // pending count is raised once per post.
  if (FPostToServerTran && FPostToServerTran != Tran)
    throw EIB_Error(this, "Cannot have more than one transaction in a post");
  if (FPostToServerTran) return;
  FPostToServerTran = Tran;
  FPostToServerSeq = Tran->ActivateSequence();
  Tran->SetActivatePendingCount(Tran->ActivatePendingCount() + 1);
}

bool TIB_Dataset::KeysAreScopedDBKeys() const {
  // Key links set by hand may name the DB_KEY as well.
  bool dbKey = FKeyLinksAreDBKEY;
  for (int i = 0; i < FKeyLinks.Count() && !dbKey; ++i) {
    const std::string entry = FKeyLinks[i];
    // The name before "=" is uppercased and its qualifier dropped: "T.RDB$DB_KEY=X" gives
    // "RDB$DB_KEY".
    std::string name = AnsiUpperCase(Trim(entry.substr(0, entry.find('='))));
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    dbKey = name == "DB_KEY" || name == "RDB$DB_KEY";
  }
  if (!dbKey) return false;
  const TIB_Connection* c = GetConnection();
  // Without a connection the keys are treated as scoped.
  return !c || c->DBKeyScope() != dpbTrue;
}

void TIB_Dataset::CheckDBKeyScope(TIB_Transaction* Tran) {
  // The flag is worked out afresh for every write.
  FFindRowByEveryOldValue = false;
  if (!KeysAreScopedDBKeys()) return;
  // A change kept pending since an earlier start (over a refresh, or a lost
  // attachment) finds its row by every old value, never by that start's key.
  // A transaction not started yet (its first statement is this write) is
  // such a later start too.
  const uint64_t start = WrittenRowKeyReadInStart();
  if (start != 0 && (!Tran || !Tran->Started() || start != Tran->StartSequence())) {
    FFindRowByEveryOldValue = true;
    return;
  }
  // The row's DB_KEY was read by this dataset's cursor; once that start of
  // its transaction has ended hard (a commit or a rollback), the
  // record slot may hold another row. A retaining end keeps the start.
  if (!Tran || FKeysReadIn != Tran || !Tran->Started() || Tran->StartSequence() != FKeysReadInStart)
    throw EIB_DatasetError(this, E_DBKeyOutOfScope);
}

// ---- Event brackets -------------------------------------------------------------------------------------

void TIB_Dataset::SysBeforeEdit() {
  // During a refresh the user's before and after events are not fired.
  if (!Refreshing()) DoBeforeEdit();
}
void TIB_Dataset::SysAfterEdit() {
  if (!Refreshing()) DoAfterEdit();
}
void TIB_Dataset::SysBeforeInsert() {
  if (!Refreshing()) DoBeforeInsert();
}
void TIB_Dataset::SysAfterInsert() {
  if (!Refreshing()) DoAfterInsert();
}
void TIB_Dataset::SysBeforeDelete() {
  // A delete asked for while inserting cancels the insert first.
  if (FState == dssInsert) SysCancel();
  if (!Refreshing()) DoBeforeDelete();
}
void TIB_Dataset::SysAfterDelete() {
  if (!Refreshing()) DoAfterDelete();
}
void TIB_Dataset::SysBeforePost() {
  if (!Refreshing()) DoBeforePost();
}
void TIB_Dataset::SysAfterPost() {
  if (!Refreshing()) DoAfterPost();
}
void TIB_Dataset::SysAfterPosted() {
  if (!Refreshing()) DoAfterPosted();
  // A buffered key dataset shows what this post changed, unless it holds
  // an edit of its own.
  if (TIB_Dataset* key = KeyDataset(); key && key != this && key->IsBuffered() && key->Active() && !key->NeedToPost())
    key->Refresh();
}
void TIB_Dataset::SysBeforeCancel() {
  if (!Refreshing()) DoBeforeCancel();
}
void TIB_Dataset::SysAfterCancel() {
  if (!Refreshing()) DoAfterCancel();
}

// ---- Edit, insert, delete -------------------------------------------------------------------------------

void TIB_Dataset::SysEdit() {
  // Leaving edit is not possible here; any pending change is posted before the row is locked.
  if (!CanEdit() || FState == dssEdit || FState == dssInsert) return;
  SysBeforeEdit();
  SysPost(false, false);
  TIB_UpdateAction action = uacApplied;
  UpdateOperation(ukiLock, action, OnEditError, &TIB_Dataset::SysLockRow);
  // A row whose lock the error handler skipped is left unedited.
  if (action == uacSkip) return;
  SetState(dssEdit);
  SysMasterDataUpdate();
  SysAfterEdit();
}

void TIB_Dataset::SysInsertRow() {
  // A unidirectional cursor cannot keep its rows while inserting, so an open one is closed.
  if (Unidirectional() && Active()) SysClose();
}

void TIB_Dataset::SysInsert() {
  // FIsInsertPending stops a nested insert, and the guard clears it on every way out.
  if (!CanInsert() || FIsInsertPending) return;
  SysBeforeInsert();
  FIsInsertPending = true;
  TScopeGuard pending{[this] { FIsInsertPending = false; }};
  // The searching mark survives repeated inserts while the dataset stays open.
  FWasSearching = FState == dssSearch || (Active() && FWasSearching);
  SysPost(false, false);
  CancelSkippedRow();
  MasterToChildAction(7);
  TIB_Row& fields = Fields();
  // The Fields row gathers its changes between BeginUpdate and EndUpdate. On failure,
  // AbandonUpdate drops them before the error goes on.
  fields.BeginUpdate();
  try {
    SysInsertRow();
    fields.ClearBuffers(rsUnmodified);
    SetState(dssInsert);
    SysNewRecord();
    fields.RefreshBuffers(false, false, true);
  } catch (...) {
    fields.AbandonUpdate();
    throw;
  }
  fields.EndUpdate(false);
  SysAfterInsert();
}

void TIB_Dataset::Delete() {
  // The dataset enters delete state; without AutoPostDelete, a later Post or Cancel finishes it.
  if (!CanDelete()) throw EIB_DatasetError(this, "Dataset is readonly");
  SysBeforeDelete();
  SetState(dssDelete);
  if (FAutoPostDelete) {
    try {
      Post();
    } catch (...) {
      // A failed post that left the delete pending cancels it, so the row is not stuck in delete
      // state.
      if (FState == dssDelete) SysCancel();
      throw;
    }
    // A delete whose error handler skipped it leaves the row in place.
    CancelSkippedRow();
  }
}

// ---- Defaults of a new row ------------------------------------------------------------------------------

void TIB_Dataset::SysNewRecord() {
  // Later steps see earlier ones, because each fills only columns that are still null: local
  // defaults first, then master values, generators and server defaults, and the user's event last.
  SysGetDefaultValues();
  SysMasterDataUpdate();
  SysGetGeneratorValues();
  if (FGetServerDefaults) SysGetServerDefaults(false);
  DoNewRecord();
}

bool TIB_Dataset::GetColumnDefaultValue(TIB_Column& AColumn, Variant& DefVal) {
  // DefaultValues is searched by full field name, then by SQL name. Its text is macro-substituted,
  // and an empty text gives null.
  for (const std::string& name : {AColumn.FullFieldName(), AColumn.FullSQLName()}) {
    const int i = FDefaultValues.IndexOfName(name);
    if (i < 0) continue;
    std::string text = FDefaultValues.ValueFromIndex(i);
    text = DoMacroSubstitute(text, false);
    DefVal = text.empty() ? Variant::Null() : Variant(text);
    return true;
  }
  // Failing that, a defaulted column takes its default source, read as numeric or date-time by the
  // column's kind.
  if (!AColumn.GetIsDefaulted()) return false;
  TIB_Connection* c = GetConnection();
  DefVal = DefaultAsVariant(GetDefaultValFromSource(c ? &c->Params() : nullptr, AColumn.GetDefaultSource(),
                                                    AColumn.IsNumeric(), AColumn.IsDateTime()),
                            AColumn);
  return true;
}

void TIB_Dataset::SysGetDefaultValues() {
  TIB_Row& fields = Fields();
  for (int i = 0; i < fields.ColumnCount(); ++i) {
    TIB_Column* col = fields.GetColumns(i);
    // Only null, non-calculated columns are filled, so values already written stay.
    if (!col || !col->IsNull() || col->GetIsCalculated()) continue;
    Variant v;
    if (!GetColumnDefaultValue(*col, v)) continue;
    if (v.kind() == Variant::Kind::Null)
      col->SetIsNull(true);
    else
      col->SetAsVariant(v);
  }
}

void TIB_Dataset::SysGetGeneratorValues() {
  TIB_Connection* c = GetConnection();
  if (!c) return;
  // Each generator value is fetched in the transaction CheckTransaction gives for tmGenID; a
  // failed fetch leaves the column null.
  const auto fill = [&](TIB_Column& col, const TIB_GeneratorLink& link) {
    TIB_Transaction* tr = CheckTransaction(false, tmGenID, true);
    int64_t value = 0;
    if (GetGeneratorValue(c, tr, c->mkIdent(link.Generator), link.Increment, value)) col.SetAsVariant(Variant(value));
  };
  for (int i = 0; i < FGeneratorLinks.Count(); ++i) {
    if (Trim(FGeneratorLinks[i]).empty()) continue;
    const TIB_GeneratorLink link = ParseGeneratorLink(FGeneratorLinks[i]);
    TIB_Column* col = FindField(link.Column);
    // The dataset's own links come first; a column they fill is no longer null, so the
    // connection's links pass over it.
    if (col && col->IsNull()) fill(*col, link);
  }
  const TIB_StringProperty& links = c->ColumnSetting(TIB_Connection::csGeneratorLinks);
  if (links.Count() == 0) return;
  TIB_Row& fields = Fields();
  for (int i = 0; i < fields.ColumnCount(); ++i) {
    TIB_Column* col = fields.GetColumns(i);
    if (!col || !col->IsNull()) continue;
    for (const std::string& name : {col->FullFieldName(), col->FullSQLName()}) {
      const int n = links.IndexOfName(name);
      if (n < 0) continue;
      // The connection's entry is rebuilt as "name=value", so the same parser reads both kinds of
      // link.
      fill(*col, ParseGeneratorLink(name + "=" + links.ValueFromIndex(n)));
      break;
    }
  }
}

void TIB_Dataset::SysGetServerDefaults(bool PreSetDefaults) {
  (void)PreSetDefaults;
  TIB_SchemaCache* cache = GetSchemaCache();
  if (!cache) return;
  const TIB_StringList& defaults = cache->GetSchemaCacheList(sciDefaults);
  TIB_Connection* c = GetConnection();
  TIB_Row& fields = Fields();
  for (int i = 0; i < fields.ColumnCount(); ++i) {
    TIB_Column* col = fields.GetColumns(i);
    // The cache is keyed by "RELATION.COLUMN", so columns without both names are passed over.
    if (!col || !col->IsNull() || col->GetIsCalculated() || col->RelName().empty() || col->SQLName().empty()) continue;
    const std::string key = col->RelName() + "." + col->SQLName();
    if (defaults.LinkIndex(key) < 0) continue;
    int fieldType = 0;
    const std::string ft = Trim(defaults.LinkParamValue(key, "FT"));
    // A missing or unreadable FT value leaves 0, and the default is then read as neither numeric
    // nor date-time.
    std::from_chars(ft.data(), ft.data() + ft.size(), fieldType);
    const TIB_DefaultValue v = GetDefaultValFromSource(c ? &c->Params() : nullptr, defaults.LinkParamValue(key, "DV"),
                                                       FieldTypeIsNumeric(fieldType), FieldTypeIsDateTime(fieldType));
    if (v.Kind == TIB_DefaultValue::dvNull) continue;
    col->SetAsVariant(DefaultAsVariant(v, *col));
    // Later rows take a fixed default from DefaultValues; a clock default
    // (CURRENT_TIMESTAMP, 'NOW' ...) is read anew for every row.
    if (v.Kind != TIB_DefaultValue::dvDateTime && FDefaultValues.IndexOfName(col->FullFieldName()) < 0)
      FDefaultValues.Add(col->FullFieldName() + "=" + col->AsString());
  }
}

void TIB_Dataset::CheckRequiredFields() {
  TIB_Row& fields = Fields();
  // A prepared insert without custom insert SQL lets the server fill defaulted columns, so those
  // may stay null.
  const bool serverFills = FState == dssInsert && PreparedInserts() && Trim(FInsertSQL.Text()).empty();
  for (int i = 0; i < fields.ColumnCount(); ++i) {
    TIB_Column* col = fields.GetColumns(i);
    if (!col || !col->IsNull() || col->GetReadOnly() || col->GetComputed() || col->GetIsCalculated()) continue;
    if (!col->GetRequired()) continue;
    if (serverFills && col->GetIsDefaulted()) continue;
    // The first missing column gets the focus, and only that one is reported.
    col->FocusControl();
    throw EIB_DatasetError(this, col->GetDisplayName() + " is a required field");
  }
}

// ---- Writes into the Fields row --------------------------------------------------------------------------

void TIB_Dataset::SysBeforeFieldDataChange(TIB_Column* AField) {
  // Only columns of this dataset's Fields row are checked.
  if (!AField || &AField->Row() != &Fields()) return;
  switch (FState) {
    case dssInactive:
      throw EIB_DatasetError(this, E_DatasetInactive);
    case dssPrepared:
    case dssBrowse:
      SysBeforeBrowseWrite(*AField);
      break;
    case dssEdit:
    case dssInsert:
      // Every value written in an edit or an insert passes here: only a column the server computes for
      // the select (GetIsCalculated, a flag the column reads once) can refuse it. The dataset's own
      // steps (a new row's defaults, a post, a cancel) fill the row as they must.
      if (AField->FieldNo() >= 0 && AField->GetIsCalculated() && FKeyDescriptionWrites == 0 &&
          FIsPostingLevel == 0 && !FIsInsertPending && !FIsCancelling && AField->GetReadOnly())
        throw EIB_DatasetError(this, AField->FullFieldName() + " is readonly");
      break;
    default:
      break;
  }
}

void TIB_Dataset::SysBeforeBrowseWrite(TIB_Column& AField) {
  if (ReadOnly()) throw EIB_DatasetError(this, E_DatasetReadOnly);
  // A column with a field number comes from the server; FKeyDescriptionWrites counts writes made
  // by a lookup showing descriptions.
  const bool serverColumn = AField.FieldNo() >= 0;
  const bool calculated = AField.GetIsCalculated();
  if (serverColumn && FKeyDescriptionWrites == 0) {
    // A column the table computes holds what the server computes: a write in browse would show a value
    // no statement stores, and the edit it started would write the row back as it was read.
    if (!calculated && AField.GetComputed()) throw EIB_DatasetError(this, AField.FullFieldName() + " is readonly");
  }
  if (AField.GetReadOnly()) {
    // A read-only column the server computes for the select (an expression, a subquery, a DB_KEY) has
    // no table column behind it: no statement stores what is written into it, unless a lookup shows
    // its descriptions there. A column calculated here (no server column) is written by the
    // calculation.
    const bool unstorable = serverColumn && calculated && FKeyDescriptionWrites == 0;
    if (!unstorable && (calculated || AField.GetComputed())) return;
    throw EIB_DatasetError(this, AField.FullFieldName() + " is readonly");
  }
  // A positioned row makes the write start an edit; without one it starts an insert.
  const bool onRow = Active() && Fields().RowState() != rsNone;
  if (onRow)
    SysEdit();
  else
    SysInsert();
  // A write into a live dataset that did not become an edit or an insert (the dataset cannot edit the
  // row, or cannot insert, or a handler skipped the row's lock) would show a value that no post
  // stores: refused, the column keeps what it shows. A dataset that is not live keeps a value written
  // into its row as it always did (its rows are not written back).
  if (FState == dssEdit || FState == dssInsert || !serverColumn || !FRequestLive) return;
  if (onRow ? !CanEdit() : !CanInsert()) throw EIB_DatasetError(this, E_DatasetReadOnly);
  throw EAbort();
}

// ---- Post and cancel ------------------------------------------------------------------------------------

void TIB_Dataset::Post() {
  // Search state can always be posted; anywhere else with nothing pending, the state is announced
  // again and an error follows.
  if (!NeedToPost() && FState != dssSearch) {
    SysStateChanged();
    throw EIB_DatasetError(this, "Cannot Post current Row");
  }
  BeginBusy(false);
  TryFinally([&] { SysPost(false, false); }, [&] { EndBusy(); });
}

void TIB_Dataset::PostRetaining() {
  // Unlike Post, nothing pending is not an error here.
  if (!NeedToPost() && FState != dssSearch) return;
  BeginBusy(false);
  TryFinally([&] { SysPost(false, true); }, [&] { EndBusy(); });
}

void TIB_Dataset::Cancel() {
  if (!NeedToPost() && FState != dssSearch) {
    SysStateChanged();
    throw EIB_DatasetError(this, "Cannot cancel current Row");
  }
  BeginBusy(false);
  TryFinally([&] { SysCancel(); }, [&] { EndBusy(); });
}

void TIB_Dataset::SysPost(bool CancelUnmodified, bool IsRetaining) {
  FPostSkipped = false;
  FFailureAfterStoredWrite.clear();
  if (FState == dssSearch) {
    SysPostSearch(true);
    return;
  }
  // With nothing pending, a post does nothing.
  if (!NeedToPost()) return;
  // A nested post returns at once, except a retaining post when no retaining post is already
  // running.
  if (FIsPostingLevel > 0 && !(IsRetaining && FIsPostRetainingLevel == 0)) return;
  // The success count starts again only for the outermost post.
  if (FIsPostingLevel == 0) FWasPostSuccessful = 0;
  ++FIsPostingLevel;
  if (IsRetaining) ++FIsPostRetainingLevel;
  bool controlsDisabled = false;
  TryFinally(
      [&] {
        if (FState == dssEdit || FState == dssInsert) ProcessLinkEvent(setFieldsUpdateData, nullptr);
        DisableControls();
        controlsDisabled = true;
        if (FState == dssEdit || FState == dssInsert) SysMasterDataUpdate();
        TIB_Connection* c = GetConnection();
        const bool going =
            c && (c->ConnectionStatus() == csDisconnectPending || c->ConnectionStatus() == csDropPending);
        // An unmodified edit or insert is cancelled instead of posted when asked, or when the
        // connection is about to disconnect or drop; a retaining post never is.
        if ((CancelUnmodified || going) && !IsRetaining && (FState == dssEdit || FState == dssInsert) &&
            !RowIsModified(Fields())) {
          SysCancel();
          return;
        }
        SysBeforePost();
        if ((FState == dssEdit || FState == dssInsert) && FCheckRequired) CheckRequiredFields();
        if (!IsRetaining) ProcessLinkEvent(setCheckBrowseMode, nullptr);
        FPostedState = FState;
        // The post transaction is cleared before the write, so only a transaction activated during
        // this post is taken up in ProcessAfterPost.
        FPostToServerTran = nullptr;
        FPostToServerSeq = 0;
        SysExecPost(IsRetaining);
        // A row whose write was skipped stays as it was: still to be
        // posted, with nothing reported as written.
        if (FPostSkipped) return;
        ProcessAfterPost(IsRetaining);
        RaiseFailureAfterStoredWrite();
      },
      [&] {
        if (IsRetaining) --FIsPostRetainingLevel;
        --FIsPostingLevel;
        if (controlsDisabled) EnableControls();
      });
}

void TIB_Dataset::SysExecPost(bool IsRetaining) {
  (void)IsRetaining;
  TIB_UpdateAction action = uacApplied;
  switch (FState) {
    case dssEdit:
      UpdateOperation(ukiModify, action, OnPostError, &TIB_Dataset::SysPostEditedRow);
      break;
    case dssInsert:
      if (FHasPostRetained)
        UpdateOperation(ukiModify, action, OnPostError, &TIB_Dataset::SysPostEditedRow);
      else
        UpdateOperation(ukiInsert, action, OnPostError, &TIB_Dataset::SysPostInsertedRow);
      break;
    case dssDelete:
      // A refused confirmation aborts the post, and the row stays in delete state.
      if (!DoConfirmDelete()) throw EAbort();
      MasterToChildAction(8);
      UpdateOperation(ukiDelete, action, OnDeleteError, &TIB_Dataset::SysPostDeletedRow);
      break;
    default:
      break;
  }
  // A skip from the error handler is remembered for SysPost and CancelSkippedRow.
  FPostSkipped = action == uacSkip;
}

void TIB_Dataset::CancelSkippedRow() {
  if (FPostSkipped && NeedToPost()) SysCancel();
}

void TIB_Dataset::PostFieldsRow(const std::function<void()>& WriteRow) {
  TIB_Row& fields = Fields();
  try {
    // Blob buffers and key data are written before the row itself. A failure calls
    // AfterPostBuffers(false) before the error goes on; success calls it with true and reloads the
    // buffers.
    fields.PostBlobBuffers(false);
    SysUpdateKeyData(nullptr);
    WriteRow();
  } catch (...) {
    fields.AfterPostBuffers(false);
    throw;
  }
  fields.AfterPostBuffers(true);
  fields.RefreshBuffers(false, false, true);
}

void TIB_Dataset::SysPostEditedRow() {
  PostFieldsRow([this] { SysEditCursorRow(); });
}

void TIB_Dataset::SysPostInsertedRow() {
  PostFieldsRow([this] { SysInsertCursorRow(); });
}

void TIB_Dataset::SysPostDeletedRow() {
  // The row's unsaved buffers are dropped before the delete, and the row is cleared afterwards.
  Fields().CancelBuffers();
  SysUpdateKeyData(nullptr);
  SysDeleteCursorRow();
  SysRemoveCursorRow(2);
}

void TIB_Dataset::SysRemoveCursorRow(int Reason) {
  (void)Reason;
  Fields().ClearBuffers(rsNone);
}

bool TIB_Dataset::SysEditCursorRow() {
  // An insert that a retaining post already stored exists on the server, so later posts of it run
  // as edits.
  if (FState != dssEdit && !(FState == dssInsert && FHasPostRetained)) throw EAbort();
  CheckDBKeyScope(CheckTransaction(false, tmWriteDML, true));
  bool ok = true;
  if (OnCustomEdit)
    OnCustomEdit(*this, ukiModify);
  else
    ok = SQL_EditRow();
  // FWasPostSuccessful counts writes within one outermost post, and each write is announced to the
  // DML cache.
  ++FWasPostSuccessful;
  AnnounceWrittenRow(ditEdit);
  return ok;
}

bool TIB_Dataset::SysInsertCursorRow() {
  if (FState != dssInsert) throw EAbort();
  bool ok = true;
  if (OnCustomInsert)
    OnCustomInsert(*this, ukiInsert);
  else
    ok = SQL_InsertRow();
  ++FWasPostSuccessful;
  AnnounceWrittenRow(ditInsert);
  return ok;
}

bool TIB_Dataset::SysDeleteCursorRow() {
  if (FState != dssDelete && !(FState == dssInsert && FHasPostRetained)) throw EAbort();
  CheckDBKeyScope(CheckTransaction(false, tmWriteDML, true));
  bool ok = true;
  if (OnCustomDelete)
    OnCustomDelete(*this, ukiDelete);
  else
    ok = SQL_DeleteRow();
  ++FWasPostSuccessful;
  AnnounceWrittenRow(ditDelete);
  return ok;
}

void TIB_Dataset::ProcessAfterPost(bool IsRetaining) {
  // A retaining post of an insert marks the row as stored; any non-retaining post clears the mark.
  if (!IsRetaining)
    FHasPostRetained = false;
  else if (FState == dssInsert)
    FHasPostRetained = true;
  // A deleted row keeps its cleared state; others become unmodified.
  if (FState != dssDelete) Fields().SetRowState(rsUnmodified);
  Fields().CalculateFields();
  switch (FPostedState) {
    case dssInsert: FDatasetFlags |= dsfInsertWasPosted; break;
    case dssEdit: FDatasetFlags |= dsfEditWasPosted; break;
    case dssDelete: FDatasetFlags |= dsfDeleteWasPosted; break;
    default: break;
  }
  if (!IsRetaining) SysUpdateState();
  if (IsRetaining && FIsRowLocked) {
    // What a retaining post wrote stays, also when the edit is cancelled
    // later (the row then shows it): the lock's savepoint moves after it.
    MoveRowLockSavepoint(FIsRowLocked);
  }
  SysUpdateKeyLinksData();
  SysAfterPost();
  if (FPostedState == dssDelete) SysAfterDelete();
  // The transaction the post activated is taken up only after the after-post events, and the field
  // is cleared first.
  if (FPostToServerTran) {
    TIB_Transaction* t = FPostToServerTran;
    FPostToServerTran = nullptr;
    SysActivateTrans(t);
  }
  SysAfterPosted();
}

void TIB_Dataset::SysCancel() {
  if (FState == dssSearch) {
    SysCancelSearch();
    return;
  }
  // FIsCancelling blocks a nested cancel, and the guard clears it on every way out.
  if (!NeedToPost() || FIsCancelling) return;
  FIsCancelling = true;
  TScopeGuard cancelling{[this] { FIsCancelling = false; }};
  SysBeforeCancel();
  FCancelledState = FState;
  switch (FState) {
    case dssEdit:
      SysCancelEditedRow();
      break;
    case dssInsert:
      MasterToChildAction(8);
      // An insert already stored by a retaining post exists on the server, so cancelling it
      // deletes that row.
      if (FHasPostRetained)
        SysDeleteCursorRow();
      else
        SysCancelInsertedRow();
      break;
    case dssDelete:
      SysCancelDeletedRow();
      break;
    default:
      break;
  }
  SysUpdateState();
  FHasPostRetained = false;
  SysAfterCancel();
}

void TIB_Dataset::SysCancelEditedRow() { Fields().CancelBuffers(); }

void TIB_Dataset::SysCancelInsertedRow() {
  Fields().CancelBuffers();
  Fields().ClearBuffers(rsNone);
}

void TIB_Dataset::SysCancelDeletedRow() { Fields().CancelBuffers(); }

// ---- Delete confirmation and the DML cache ----------------------------------------------------------------

bool TIB_Dataset::DoConfirmDelete() {
  // Without a prompt, or while being destroyed, a delete needs no confirmation.
  if (Trim(FConfirmDeletePrompt.Text()).empty() || IsDestroying()) return true;
  bool confirmed = true;
  if (OnConfirmDelete) {
    OnConfirmDelete(*this, confirmed);
    return confirmed;
  }
  TIB_AppHandler* app = IB_AppHandler();
  if (!app) throw EIB_Error(this, "ApplicationHandler missing");
  const int answer = app->Confirm(Trim(FConfirmDeletePrompt.Text()), true);
  // Answers 1 and 6 count as yes; any other answer refuses the delete.
  return answer == 1 || answer == 6;
}

void TIB_Dataset::DoDMLCacheAnnounceItem(TIB_DMLCacheItemType ItemType) {
  if (OnDMLCacheAnnounceItem)
    OnDMLCacheAnnounceItem(*this, ItemType);
  else
    DefaultDMLCacheAnnounceItem(ItemType);
}

// Key names are joined with ";" in key-link order. The values are the old ones, except for an
// insert, which has none; newValues always hold the current ones.
void TIB_Dataset::DefaultDMLCacheAnnounceItem(TIB_DMLCacheItemType ItemType) {
  CheckKeyLinksMaps();
  std::string names;
  TIB_KeyValues values, newValues;
  for (int i = 0; i < FKeyLinks.Count(); ++i) {
    const std::string entry = FKeyLinks[i];
    std::string name = Trim(entry.substr(0, entry.find('=')));
    // Other datasets know the relation by its name, not by this select's alias.
    std::string qualifier, column;
    if (SplitQualifiedName(name, qualifier, column)) {
      const std::string relation = GetRelNameByRelAlias(qualifier);
      if (!relation.empty()) name = relation + "." + column;
    }
    if (!names.empty()) names += ";";
    names += name;
    // A key link without a mapped column contributes an empty value, so the values stay aligned
    // with names.
    const TIB_Column* col = static_cast<size_t>(i) < FKeyLinksMap.size() ? FKeyLinksMap[static_cast<size_t>(i)].Own
                                                                          : nullptr;
    values.push_back(col ? KeyValueOf(*col, ItemType != ditInsert) : TIB_KeyValue{});
    // An edit of the key: the others find the row by the old key and show it under the new one.
    newValues.push_back(col ? KeyValueOf(*col, false) : TIB_KeyValue{});
  }
  TIB_Transaction* tr = CheckTransaction(false, tmWriteDML, true);
  // Without a transaction for writing, nothing is announced.
  if (tr) tr->AddDMLCacheItem(GetConnection(), this, ItemType, values, names, newValues);
}

void TIB_Dataset::DoDMLCacheReceiveItem(const TIB_DMLCacheItem& Item) {
  if (OnDMLCacheReceivedItem)
    OnDMLCacheReceivedItem(*this, Item);
  else
    DefaultDMLCacheReceivedItem(Item);
}

}  // namespace lumbro
