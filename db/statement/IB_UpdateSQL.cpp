// Writes a dataset's row back to the server: builds or takes the DML statement of an update kind,
// binds the row's new and old values to it, runs it and checks the rows it touched.
#include "db/statement/IB_UpdateSQL.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_Node.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Dataset.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Trims the name, then treats it as the server treats an identifier: a name in double quotes keeps
// its case and loses the quotes, and any other name is upper-cased. For example, "Ord" with quotes
// gives Ord, and ord gives ORD, so names from the select and from the relation lists compare
// alike.
std::string Unquoted(std::string s) {
  s = Trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return AnsiUpperCase(s);
}

// The relation name held in the column's descriptor, with trailing padding trimmed. It is empty
// when the column has no descriptor.
std::string RawRelName(const TIB_Column& c) {
  const XSQLVAR* v = c.PSQLVAR();
  return v ? TrimRight(isc_ident_to_string(v->relname, v->relname_length)) : std::string();
}

// The column name from the descriptor, trimmed the same way. DB_KEY becomes RDB$DB_KEY so that
// generated text names the system column; CustomParamColumn maps it back when a lookup fails.
std::string RawSQLName(const TIB_Column& c) {
  const XSQLVAR* v = c.PSQLVAR();
  std::string name = v ? TrimRight(isc_ident_to_string(v->sqlname, v->sqlname_length)) : std::string();
  return name == "DB_KEY" ? std::string("RDB$DB_KEY") : name;
}

// The low bit of sqltype is the nullable flag and is masked out. For example, a nullable and a
// non-null VARCHAR, both with sqllen 20 and scale 0, match. Blobs must also agree in subtype.
bool SameType(const XSQLVAR& a, const XSQLVAR& b) {
  return (a.sqltype & ~1) == (b.sqltype & ~1) && a.sqllen == b.sqllen && a.sqlscale == b.sqlscale &&
         ((a.sqltype & ~1) != SQL_BLOB || a.sqlsubtype == b.sqlsubtype);
}

// The value of Source's new or old buffer into the parameter.
void BindValue(TIB_Column& Param, const TIB_Column& Source, bool Old) {
  // Null is taken from whichever buffer is bound, so a null old value binds null whatever the
  // types.
  const bool isNull = Old ? Source.OldIsNull() : Source.IsNull();
  if (isNull) {
    Param.SetIsNull(true);
    return;
  }
  // With matching descriptors the raw bytes are copied without conversion. If the parameter still
  // reads null after the copy, the value is set again through a variant below.
  if (Param.PSQLVAR() && Source.PSQLVAR() && SameType(*Param.PSQLVAR(), *Source.PSQLVAR())) {
    Param.SetValueBytes(Source.ValueBytes(Old));
    if (!Param.IsNull()) return;
  }
  // Used when the types differ or a descriptor is missing; the variant conversion handles the type
  // change.
  Param.SetAsVariant(Old ? Source.GetOldAsVariant() : Source.GetAsVariant());
}

}  // namespace

// The same text goes to the monitor and into the EIB_BugCheck3343 that DoHandleError raises.
std::string WhereCurrentReturningDefectMessage() {
  return "Firebird Bug: the server cannot combine WHERE CURRENT OF with RETURNING "
         "(CORE-3343, http://tracker.firebirdsql.org/browse/CORE-3343)";
}

// ---- TIB_UpdateDSQL ------------------------------------------------------------------------------

TIB_UpdateDSQL::TIB_UpdateDSQL(TIB_UpdateSQL& AParent, TIB_Dataset& ADataset, TIB_UpdateKind AKind)
    : TIB_DSQL(nullptr), FParent(AParent), FParentDataset(ADataset), FUpdateKind(AKind) {}

// Cols is filled in the same order as r.Columns, skipping the same null columns. This lets the
// column indices returned by GenerateDMLText map straight back to dataset columns in GetSQLText.
TIB_DMLTextRequest TIB_UpdateDSQL::MakeRequest(bool ForExecuteImmed, const std::string& RelAliasName,
                                               std::vector<TIB_Column*>& Cols) {
  TIB_Dataset& d = FParentDataset;
  TIB_DMLTextRequest r;
  r.Kind = FUpdateKind;
  r.Mode = FParent.ModeOf(FUpdateKind);
  // An empty RelAliasName means the key relation; any other value names a further relation of a
  // joined row.
  std::string aliasOrName = RelAliasName.empty() ? d.SysKeyRelation() : RelAliasName;
  std::string table = d.GetRelNameByRelAlias(aliasOrName);
  if (table.empty()) table = aliasOrName;
  table = Unquoted(table);
  if (table.empty()) throw EIB_DatasetError(&d, std::string("Unable to generate ") + UpdateKindMessageWord(FUpdateKind) + " statement");
  r.TableName = table;
  const std::string alias = Unquoted(aliasOrName);
  // The alias is kept only when it differs from the table. For example, key relation O resolving
  // to ORDERS gives TableName ORDERS and Alias O; a relation named by its table gives Alias "".
  r.Alias = alias == table ? std::string() : alias;
  r.CursorName = d.FieldsCursorName();
  r.ForExecuteImmed = ForExecuteImmed;
  r.FindByEveryOldValue = FParent.FindsByEveryOldValue(FUpdateKind);
  // The lambda holds the dataset by reference; GetSQLText uses the request at once, while the
  // dataset lives.
  r.Quote = [&d](const std::string& s) { return d.mkVarIdent(s); };
  const bool live = r.Mode == umAllCursorPos || r.Mode == umModCursorPos;
  // With UseReturningClause on, the dataset decides. With it off, RETURNING is still asked for an
  // insert that awaits a server-made key, when the server supports it.
  r.WantReturning = FParent.UseReturningClause()
                        ? d.SysUseReturningClause(FUpdateKind, live)
                        : FUpdateKind == ukiInsert && d.InsertAwaitsServerKey() && d.ReturningClauseSupported(FUpdateKind, live);
  r.UseReturning = r.WantReturning;

  // Called before KeyLinksMap is read, as SetKeyAffected and HandleOutputValues also do.
  d.CheckKeyLinksMaps();
  std::vector<TIB_Column*> keyCols;
  for (const TIB_LinkMapEntry& e : d.KeyLinksMap()) keyCols.push_back(e.Own);
  TIB_Row& fields = d.Fields();
  Cols.clear();
  for (int i = 0; i < fields.ColumnCount(); ++i) {
    TIB_Column* c = fields.GetColumns(i);
    if (!c) continue;
    TIB_DMLColumn dc;
    dc.Name = RawSQLName(*c);
    dc.OtherRelation = RawRelName(*c) != table;
    dc.Calculated = c->GetIsCalculated();
    dc.KeyLink = std::find(keyCols.begin(), keyCols.end(), c) != keyCols.end();
    // Columns of another relation, and calculated ones, carry only their name and the flags set
    // above; the generator sees their other flags at their defaults.
    if (!dc.OtherRelation && !dc.Calculated) {
      dc.Computed = c->GetComputed();
      dc.ReadOnly = c->GetReadOnly();
      // A new row sends every value it holds: one sent again after the
      // rollback of its apply has no typed change left to tell by.
      dc.Modified = c->IsModified() || (FUpdateKind == ukiInsert && !c->IsNull());
      dc.NotNull = !c->IsNullable() || c->GetRequired();
      // Primary, alternate and defaulted flags matter only to an insert and stay unset for other
      // kinds.
      if (FUpdateKind == ukiInsert) {
        dc.Primary = c->GetIsPrimary();
        dc.Alternate = c->GetIsAlternate();
        dc.Defaulted = c->GetIsDefaulted();
      }
      dc.BlobOrArray = c->IsBlob() || c->IsArray();
      dc.OldIsNull = c->OldIsNull();
    }
    r.Columns.push_back(dc);
    Cols.push_back(c);
  }
  // Key columns become indices into Cols. A key column not among the fields gives -1, and one
  // belonging to another relation is left out. For example, key links at columns 0 and 5, with 5
  // from another relation, give KeyColumns {0}.
  for (TIB_Column* k : keyCols) {
    const auto it = k ? std::find(Cols.begin(), Cols.end(), k) : Cols.end();
    if (it != Cols.end() && r.Columns[static_cast<size_t>(it - Cols.begin())].OtherRelation) continue;
    r.KeyColumns.push_back(it == Cols.end() ? -1 : static_cast<int>(it - Cols.begin()));
  }
  return r;
}

// Each call overwrites the action, search and returned lists, which set the parameter order that
// BindParams, ArrayParamSource and PrepareDML's count check rely on. SQL_Action and the retry call
// it again for other relations or row-specific text, so the lists always follow the latest text.
bool TIB_UpdateDSQL::GetSQLText(std::string& SQL, int& ReturningClausePos, bool& OldValueIsNull,
                                bool ForExecuteImmed, const std::string& RelAliasName) {
  std::vector<TIB_Column*> cols;
  const TIB_DMLTextRequest r = MakeRequest(ForExecuteImmed, RelAliasName, cols);
  const TIB_DMLText t = GenerateDMLText(r);
  FUpdateSyncFlags = t.SyncFlags;
  const auto pick = [&](const std::vector<int>& idx, std::vector<TIB_Column*>& out) {
    out.clear();
    for (int i : idx) out.push_back(cols[static_cast<size_t>(i)]);
  };
  pick(t.ActionCols, FActionCols);
  pick(t.SearchCols, FSearchCols);
  pick(t.ReturnedCols, FReturnedCols);
  FRowReturned = !FReturnedCols.empty();
  // Fixing the type from the kind spares GetStatementType from asking the prepared statement.
  FStmtType = FUpdateKind == ukiInsert ? stInsert : FUpdateKind == ukiDelete ? stDelete : stUpdate;
  // Each action and search column keeps its own parameter even when names repeat, so ParamCount
  // can equal the sum checked in PrepareDML.
  SetCombineDuplicateParams(false);
  SQL = t.SQL;
  ReturningClausePos = t.ReturningClausePos;
  OldValueIsNull = t.OldValueIsNull;
  return t.HasStatement;
}

// A failed prepare clears FPreparedText so the next call prepares again. DoHandleError may replace
// the error with EIB_BugCheck3343.
void TIB_UpdateDSQL::PrepareDML(const std::string& Text) {
  if (Prepared() && FPreparedText == Text) return;
  Unprepare();
  FPreparingCustom = false;
  SetCombineDuplicateParams(false);
  SetSQLText(Text);
  FPreparedText = Text;
  try {
    Prepare();
  } catch (const EIB_Error& e) {
    FPreparedText.clear();
    FParent.DoHandleError(e, Text);
    throw;
  }
  // For example, 3 action and 1 search columns expect 4 parameters. Any other count means text and
  // lists disagree, and the statement is left unprepared.
  const size_t expected = FActionCols.size() + FSearchCols.size();
  if (static_cast<size_t>(ParamCount()) != expected) {
    Unprepare();
    FPreparedText.clear();
    throw EIB_Error(this, "Parameter count mismatchin UpdateDSQL.SysAfterPrepare");
  }
}

// The header with the kind word is part of the compared text, so an unchanged custom SQL is not
// prepared twice.
void TIB_UpdateDSQL::PrepareCustomDML() {
  const std::string text =
      std::string("/* ZUR Custom ") + UpdateKindHeaderWord(FUpdateKind) + "SQL */\r\n" + FParent.CustomSQL(FUpdateKind);
  if (Prepared() && FPreparedText == text) return;
  Unprepare();
  SetSQLText(text);
  FPreparedText = text;
  FPreparingCustom = true;
  try {
    Prepare();
    // The type comes from the first word of the trimmed, upper-cased text: " update T set ..."
    // gives stUpdate, while a select gives stUnknown, and GetStatementType then asks the prepared
    // statement.
    const std::string first = AnsiUpperCase(Trim(FParent.CustomSQL(FUpdateKind)));
    FStmtType = first.rfind("INSERT", 0) == 0   ? stInsert
                : first.rfind("UPDATE", 0) == 0 ? stUpdate
                : first.rfind("DELETE", 0) == 0 ? stDelete
                : first.rfind("EXECUTE", 0) == 0 ? stExecProcedure
                                                  : stUnknown;
    FActionCols.clear();
    FSearchCols.clear();
    FReturnedCols.clear();
    TIB_Dataset& d = FParentDataset;
    // The parameters keep their order: each is marked new or old.
    std::vector<TIB_Column*> all;
    std::vector<bool> old;
    // The parsed name at a parameter's position is preferred; the parameter's field name is used
    // only beyond the parsed list.
    const std::vector<std::string> parsed = ParsedParamNames();
    for (int i = 0; i < Params().ColumnCount(); ++i) {
      TIB_Column* p = Params().GetColumns(i);
      const std::string full = static_cast<size_t>(i) < parsed.size() ? parsed[static_cast<size_t>(i)] : p->FieldName();
      TIB_Column* c = CustomParamColumn(full);
      // A parameter with no dataset column aborts the prepare; the catch below unprepares.
      if (!c) throw EIB_DatasetError(&d, "Invalid custom DML column reference: " + full);
      all.push_back(c);
      old.push_back(MapCustomDMLParamName(full).Old);
    }
    // For custom SQL, FActionCols holds one column per parameter in order, FCustomOld says new or
    // old, and FSearchCols stays empty; BindParams and WritesColumn read them that way.
    FCustomOld = old;
    FActionCols = all;
    // Output columns whose names match dataset fields become returned columns; the others are not
    // copied back.
    for (int i = 0; i < Fields().ColumnCount(); ++i) {
      if (TIB_Column* c = d.FindField(RawSQLName(*Fields().GetColumns(i)))) FReturnedCols.push_back(c);
    }
    FRowReturned = !FReturnedCols.empty();
  } catch (...) {
    FPreparedText.clear();
    FCustomOld.clear();
    Unprepare();
    throw;
  }
}

// The RDB$DB_KEY to DB_KEY fallback undoes RawSQLName's renaming when the dataset calls its key
// column DB_KEY.
TIB_Column* TIB_UpdateDSQL::CustomParamColumn(const std::string& ParamName) const {
  const TIB_CustomDMLParam m = MapCustomDMLParamName(ParamName);
  TIB_Column* c = FParentDataset.FindField(m.Column);
  if (!c && m.Column == "RDB$DB_KEY") c = FParentDataset.FindField("DB_KEY");
  return c;
}

// Generated text numbers parameters as action columns, then search columns. For example, with 2
// action columns, ParamNo 3 maps to FSearchCols[1]. A non-array or unmapped parameter leaves
// RelName and ColName untouched.
void TIB_UpdateDSQL::ArrayParamSource(int ParamNo, std::string& RelName, std::string& ColName) {
  if (ParamNo < 0) return;
  const auto n = static_cast<size_t>(ParamNo);
  const TIB_Column* c = nullptr;
  if (FPreparingCustom) {
    const std::vector<std::string> parsed = ParsedParamNames();
    if (n < parsed.size()) c = CustomParamColumn(parsed[n]);
  } else if (n < FActionCols.size()) {
    c = FActionCols[n];
  } else if (n - FActionCols.size() < FSearchCols.size()) {
    c = FSearchCols[n - FActionCols.size()];
  }
  if (!c || !c->IsArray()) return;
  RelName = RawRelName(*c);
  ColName = RawSQLName(*c);
}

// Parameter i takes its column from the layout GetSQLText or PrepareCustomDML left: new values for
// action columns, old values for search columns, and per FCustomOld for custom SQL.
void TIB_UpdateDSQL::BindParams() {
  const bool custom = !FCustomOld.empty() || (FSearchCols.empty() && FActionCols.empty());
  for (int i = 0; i < Params().ColumnCount(); ++i) {
    TIB_Column* p = Params().GetColumns(i);
    const size_t n = static_cast<size_t>(i);
    if (!FCustomOld.empty()) {
      BindValue(*p, *FActionCols[n], FCustomOld[n]);
    } else if (n < FActionCols.size()) {
      BindValue(*p, *FActionCols[n], false);
    } else if (n - FActionCols.size() < FSearchCols.size()) {
      BindValue(*p, *FSearchCols[n - FActionCols.size()], true);
    }
  }
  (void)custom;
}

// For generated text FCustomOld is empty, so every action column counts. For custom SQL, a column
// passed only as an old value does not.
bool TIB_UpdateDSQL::WritesColumn(const TIB_Column* AColumn) const {
  for (size_t i = 0; i < FActionCols.size(); ++i)
    if (FActionCols[i] == AColumn && (i >= FCustomOld.size() || !FCustomOld[i])) return true;
  return false;
}

// Only key-link columns that this statement writes and that the user modified count.
// HandleOutputValues can set the flag too, and SQL_Action reads it to refresh the key links data.
void TIB_UpdateDSQL::SetKeyAffected() {
  FKeyAffected = false;
  FParentDataset.CheckKeyLinksMaps();
  for (const TIB_LinkMapEntry& e : FParentDataset.KeyLinksMap()) {
    if (e.Own && std::find(FActionCols.begin(), FActionCols.end(), e.Own) != FActionCols.end() &&
        e.Own->IsModified())
      FKeyAffected = true;
  }
}

// Output columns pair with FReturnedCols by position, or by name again for custom SQL. Type,
// subtype, length and buffer size must all agree before a value is copied.
void TIB_UpdateDSQL::HandleOutputValues() {
  TIB_Row& fields = FParentDataset.Fields();
  const bool custom = !FCustomOld.empty();
  for (size_t i = 0; i < FReturnedCols.size() && static_cast<int>(i) < Fields().ColumnCount(); ++i) {
    TIB_Column* out = Fields().GetColumns(static_cast<int>(i));
    TIB_Column* c = FReturnedCols[i];
    if (custom) c = FParentDataset.FindField(RawSQLName(*out));
    if (!c || &c->Row() != &fields) throw EIB_Error(this, "Invalid column in UpdateSQL output");
    const XSQLVAR* a = out->PSQLVAR();
    const XSQLVAR* b = c->PSQLVAR();
    if (!a || !b || (a->sqltype & ~1) != (b->sqltype & ~1) || a->sqlsubtype != b->sqlsubtype || a->sqllen != b->sqllen)
      throw EIB_Error(this, "Invalid column types in UpdateSQL output");
    if (out->DataSize() != c->DataSize()) throw EIB_Error(this, "Invalid buffer length in UpdateSQL output");
    // The first two bytes of each value buffer are left out of the comparison. For example,
    // DataSize 8 gives size 10, and bytes 2 to 9 are compared.
    const size_t size = static_cast<size_t>(c->DataSize()) + 2;
    const char* now = c->ValueBytes(false);
    const char* got = out->ValueBytes(false);
    if (!now || !got) continue;
    // A change of null state counts as different. The bytes are compared only when the returned
    // value is not null.
    const bool differs = out->IsNull() != c->IsNull() || (!out->IsNull() && std::memcmp(now + 2, got + 2, size - 2) != 0);
    if (!differs) continue;
    FParentDataset.CheckKeyLinksMaps();
    // A server-changed value in a key-link column marks the key affected, just like a user edit.
    for (const TIB_LinkMapEntry& e : FParentDataset.KeyLinksMap())
      if (e.Own == c) FKeyAffected = true;
    // A row kept in a node records what the server put in place of its value.
    if (TIB_Node* node = fields.RowNode(); node && fields.PSQLDA() && c->PSQLVAR()) {
      // The column number is the offset of the column's descriptor within the row's descriptor
      // array.
      const int colNo = static_cast<int>(c->PSQLVAR() - fields.PSQLDA()->sqlvar);
      Node_SetConflict(fields.PSQLDA(), node, colNo, cntReturnedValue, cnsApplied, got, now);
    }
    c->SetValueBytes(got);
  }
}

// A zero count of the matching statement type first tries a retry, then raises 'changed' when the
// row was sought by old values, else 'not located'. Two or more rows always raise. The error comes
// after the statement has run in Tran.
void TIB_UpdateDSQL::CheckRowCount(int32_t Rows, bool& Retried, TIB_Transaction*& Tran, bool& WasUpdated,
                                   bool AllowRetry) {
  const TIB_StatementType type = GetStatementType();
  TIB_Dataset& d = FParentDataset;
  // A generated statement that finds its row by old values misses it when
  // another user changed those values (or deleted the row) meanwhile.
  const TIB_UpdateMode mode = FParent.ModeOf(FUpdateKind);
  const bool byOldValues = !FPreparingCustom && FCustomOld.empty() &&
                           (mode == umModWhereMod || mode == umAllWhereAll || mode == umModWhereAll ||
                            FParent.FindsByEveryOldValue(FUpdateKind));
  // Retries only on a prepared run whose regenerated text reports OldValueIsNull. It runs through
  // ExecImmedDML with AllowRetry false, so a retry never retries again. Retried tells RunPrepared
  // that the inner run already copied the output values.
  const auto retry = [&]() {
    if (!AllowRetry) return false;
    std::string sql;
    int pos = -1;
    bool oldNull = false;
    if (!GetSQLText(sql, pos, oldNull, true) || !oldNull) return false;
    ExecImmedDML(sql, pos, WasUpdated, Tran);
    Retried = true;
    return true;
  };
  switch (FUpdateKind) {
    case ukiInsert:
      // Inserts are counted only for an insert statement; for example, a custom procedure call
      // skips both checks.
      if (type == stInsert && Rows == 0) throw EIB_DatasetError(&d, "Record was not inserted");
      if (type == stInsert && Rows >= 2) throw EIB_DatasetError(&d, "Multiple records inserted");
      break;
    case ukiDelete:
      if (Rows == 0 && type == stDelete) {
        if (!retry()) throw EIB_DatasetError(&d, byOldValues ? E_RecordChangedToDelete : E_RecordNotLocatedToDelete);
      } else if (Rows >= 2) {
        throw EIB_DatasetError(&d, "Multiple records deleted");
      }
      break;
    case ukiModify:
    case ukiLock:
      if (Rows == 0 && type == stUpdate) {
        if (!retry()) throw EIB_DatasetError(&d, byOldValues ? E_RecordChangedToUpdate : E_RecordNotLocatedToUpdate);
      } else if (Rows >= 2) {
        throw EIB_DatasetError(&d, "Multiple records updated");
      }
      break;
    // Unreachable from RunPrepared, which returns before counting for select-row.
    case ukiSelectRow:
      throw EIB_Error(this, "Internal error: Unsupported state");
  }
}

// WasUpdated starts true and changes only for select-row or in a retry. A write transaction is
// opened when Tran is null. Key state and parameters are set before Execute, and errors pass
// through DoHandleError before rethrowing.
void TIB_UpdateDSQL::RunPrepared(TIB_Transaction*& Tran, bool& WasUpdated, bool AllowRetry) {
  WasUpdated = true;
  if (!Tran) Tran = CheckTransaction(true, tmWriteDML, true);
  SetKeyAffected();
  BindParams();
  try {
    Execute();
  } catch (const EIB_Error& e) {
    FParent.DoHandleError(e, FPreparedText);
    throw;
  }
  if (FUpdateKind == ukiSelectRow) {
    // The row read back: nothing written, no rows touched to count.
    WasUpdated = Fields().RowState() != rsNone;
    if (WasUpdated && FRowReturned) HandleOutputValues();
    return;
  }
  bool retried = false;
  CheckRowCount(RowsAffectedAs(GetStatementType()), retried, Tran, WasUpdated, AllowRetry);
  // After a retry the inner RunPrepared has already handled the returned values.
  if (!retried && FRowReturned) HandleOutputValues();
}

// Lock and select-row statements always activate the transaction; the three write kinds wait when
// the dataset defers activation.
void TIB_UpdateDSQL::SysActivateTrans(TIB_Transaction* T) {
  const bool write = FUpdateKind == ukiModify || FUpdateKind == ukiInsert || FUpdateKind == ukiDelete;
  if (write && FParentDataset.DefersWriteActivation()) return;
  TIB_DSQL::SysActivateTrans(T);
}

void TIB_UpdateDSQL::ExecuteDML(TIB_Transaction*& Tran, bool& WasUpdated) {
  FPreparedWasExecutedLast = true;
  RunPrepared(Tran, WasUpdated, true);
}

void TIB_UpdateDSQL::ExecImmedDML(const std::string& SQL, int ReturningClausePos, bool& WasUpdated,
                                  TIB_Transaction*& Tran) {
  (void)ReturningClausePos;
  // Logs each immediate text with a semicolon, separated by CRLF. For example, two relations give
  // "UPDATE A ...;\r\nUPDATE B ...;" until CheckDSQLNeedsInit clears it. Retry is off for these
  // runs.
  FPreparedWasExecutedLast = false;
  PrepareDML(SQL);
  if (!FLastExecutedImmedSQL.empty()) FLastExecutedImmedSQL += "\r\n";
  FLastExecutedImmedSQL += SQL + ";";
  RunPrepared(Tran, WasUpdated, false);
}

// ---- TIB_UpdateSQL -----------------------------------------------------------------------------------

TIB_UpdateSQL::TIB_UpdateSQL(TIB_Dataset& ADataset) : FDataset(ADataset) {}

TIB_UpdateSQL::~TIB_UpdateSQL() = default;

// True only for modify, delete and lock, and only while the dataset's flag is set.
bool TIB_UpdateSQL::FindsByEveryOldValue(TIB_UpdateKind Kind) const {
  return FDataset.FFindRowByEveryOldValue && Kind != ukiInsert && Kind != ukiSelectRow;
}

// Lock and select-row take the edit mode.
TIB_UpdateMode TIB_UpdateSQL::ModeOf(TIB_UpdateKind Kind) const {
  if (Kind == ukiInsert) return FUpdateModeInsert;
  TIB_UpdateMode mode = Kind == ukiDelete ? FUpdateModeDelete : FUpdateModeEdit;
  // A row written by a retaining post of an insert is not the cursor's
  // row: it is found by its key.
  if (FDataset.State() == dssInsert && FDataset.FHasPostRetained) {
    if (mode == umAllCursorPos) mode = umAllWhereKey;
    if (mode == umModCursorPos) mode = umModWhereKey;
  }
  return mode;
}

// Reusability follows ModeOf, so it can change with dataset state, such as a retaining post.
bool TIB_UpdateSQL::IsReusable(TIB_UpdateKind Kind) const { return UpdateKindIsReusable(Kind, ModeOf(Kind)); }

// Each setter unprepares only the kinds that use the changed mode, so the next GetDSQL prepares
// under the new one; the edit mode covers lock and modify.
void TIB_UpdateSQL::SetUpdateModeDelete(TIB_UpdateMode Value) {
  if (Value == FUpdateModeDelete) return;
  FUpdateModeDelete = Value;
  SysUnprepare(ukiDelete);
}

void TIB_UpdateSQL::SetUpdateModeEdit(TIB_UpdateMode Value) {
  if (Value == FUpdateModeEdit) return;
  FUpdateModeEdit = Value;
  SysUnprepare(ukiLock);
  SysUnprepare(ukiModify);
}

void TIB_UpdateSQL::SetUpdateModeInsert(TIB_UpdateMode Value) {
  if (Value == FUpdateModeInsert) return;
  FUpdateModeInsert = Value;
  SysUnprepare(ukiInsert);
}

// The RETURNING choice enters every generated text, so all kinds are unprepared.
void TIB_UpdateSQL::SetUseReturningClause(bool Value) {
  if (Value == FUseReturningClause) return;
  FUseReturningClause = Value;
  SysUnprepare();
}

// Text that is only whitespace counts as no custom SQL.
std::string TIB_UpdateSQL::CustomSQL(TIB_UpdateKind Kind) const {
  const std::string text = FDataset.CustomDMLText(Kind);
  return Trim(text).empty() ? std::string() : text;
}

// Creates the statement on first use, then realigns its connection and both transactions with the
// dataset's on every call. Returns true when it still needs preparing.
bool TIB_UpdateSQL::CheckDSQLNeedsInit(TIB_UpdateKind Kind) {
  auto& d = FDSQL[Kind];
  if (!d) {
    d.reset(new TIB_UpdateDSQL(*this, FDataset, Kind));
    // A select-row statement that finds no row reports it as the end.
    if (Kind == ukiSelectRow) d->SetTreatSingletonEmptySetAsEof(true);
  }
  if (d->GetConnection() != FDataset.GetConnection()) d->SetConnection(FDataset.GetConnection());
  if (d->GetTransaction() != FDataset.GetTransaction()) d->SetTransaction(FDataset.GetTransaction());
  if (d->IB_TransForUpdates() != FDataset.IB_TransForUpdates()) d->SetTransactionForUpdates(FDataset.IB_TransForUpdates());
  d->ClearLastExecuted();
  return !d->Prepared();
}

// Custom SQL wins over generated text. Generated text is prepared here only when reusable;
// otherwise the statement comes back unprepared for SQL_Action to fill per row.
TIB_UpdateDSQL* TIB_UpdateSQL::GetDSQL(TIB_UpdateKind Kind) {
  CheckDSQLNeedsInit(Kind);
  TIB_UpdateDSQL* d = FDSQL[Kind].get();
  if (!CustomSQL(Kind).empty()) {
    d->PrepareCustomDML();
  } else if (IsReusable(Kind)) {
    std::string sql;
    int pos = -1;
    bool oldNull = false;
    if (!d->GetSQLText(sql, pos, oldNull, false))
      throw EIB_Error(&FDataset, std::string("Failed to generate ") + UpdateKindMessageWord(Kind) + " statement");
    d->PrepareDML(sql);
  }
  return d;
}

bool TIB_UpdateSQL::SQL_Action(TIB_UpdateKind Kind) {
  const bool custom = !CustomSQL(Kind).empty();
  // A row found by every old value has a text of its own (the flag is
  // set by the DB_KEY check of each edit, delete and lock).
  const bool everyOld = FindsByEveryOldValue(Kind);
  // A text sought by every old value depends on the row, so it never takes the prepared path.
  const bool reusable = Kind == ukiSelectRow || (IsReusable(Kind) && !everyOld);
  TIB_Transaction* tran = FDataset.CheckTransaction(true, Kind == ukiSelectRow ? tmReadRecord : tmWriteDML, true);
  const TIB_UpdateMode mode = ModeOf(Kind);
  // A cursor-positioned statement names no key, so it cannot find several rows.
  const bool positioned = (mode == umAllCursorPos || mode == umModCursorPos) && !everyOld;
  // The other relations of a joined row are written by statements of their own.
  const bool joined = !custom && Kind == ukiModify && !positioned;
  // Whether a later step of this write can fail after its first statement
  // changed rows: a further relation's statement, or a count of rows that a
  // key finding several fails (a custom statement finds its rows its own way).
  const auto laterSteps = [&] {
    // Passed as a callable to BeforeRowStatement, which gets the kind and the statement before it
    // runs.
    return custom || (joined && !OtherWritableRelations().empty()) ||
           (Kind != ukiInsert && Kind != ukiSelectRow && !positioned && !FDataset.KeyFindsOneRow());
  };
  bool wasUpdated = false;
  TIB_UpdateDSQL* d = nullptr;
  // Row-specific text: generated now and run through ExecImmedDML with no retry.
  if (!reusable && !custom) {
    CheckDSQLNeedsInit(Kind);
    d = FDSQL[Kind].get();
    std::string sql;
    int pos = -1;
    bool oldNull = false;
    if (!d->GetSQLText(sql, pos, oldNull, true))
      throw EIB_DatasetError(&FDataset, std::string("Unable to generate ") + UpdateKindMessageWord(Kind) + " statement");
    FDataset.BeforeRowStatement(Kind, *d, laterSteps);
    d->ExecImmedDML(sql, pos, wasUpdated, tran);
  } else {
    d = GetDSQL(Kind);
    FDataset.BeforeRowStatement(Kind, *d, laterSteps);
    d->ExecuteDML(tran, wasUpdated);
  }
  // (Which relations are written is known once the first statement is
  // prepared: a column it cannot write belongs to no other relation.)
  for (const std::string& alias : joined ? OtherWritableRelations() : std::vector<std::string>()) {
    std::string sql;
    int pos = -1;
    bool oldNull = false;
    bool other = false;
    if (!d->GetSQLText(sql, pos, oldNull, true, alias)) continue;
    d->ExecImmedDML(sql, pos, other, tran);
    wasUpdated = wasUpdated || other;
  }
  // Lock and select-row write nothing to post, so the post transaction is activated only for the
  // other kinds.
  if (wasUpdated && Kind != ukiLock && Kind != ukiSelectRow) FDataset.SysActivatePostTrans(tran);
  if (wasUpdated && Kind != ukiSelectRow && d->KeyAffected()) FDataset.SysUpdateKeyLinksData();
  // A row read back outside an edit is the row as the server holds it.
  if (wasUpdated && Kind == ukiSelectRow && !FDataset.NeedToPost()) FDataset.Fields().RefreshBuffers(false, false, true);
  return wasUpdated;
}

// For example, in ORDERS O join CUSTOMERS C keyed on O, C is listed when some column of alias C is
// neither calculated nor read-only.
std::vector<std::string> TIB_UpdateSQL::OtherWritableRelations() {
  std::vector<std::string> others;
  TIB_Row& fields = FDataset.Fields();
  // The row names its relations by their aliases where the select gives
  // them one, the key relation by either.
  const auto tableOf = [this](const std::string& AliasOrName) {
    const std::string table = FDataset.GetRelNameByRelAlias(AliasOrName);
    return Unquoted(table.empty() ? AliasOrName : table);
  };
  const std::string key = tableOf(FDataset.SysKeyRelation());
  for (int i = 0; i < fields.GetRelationCount(); ++i) {
    const std::string alias = fields.GetRelationName(i);
    // Relations that unquote to empty, or resolve to the key table by alias or by name, are
    // skipped.
    if (Unquoted(alias).empty() || tableOf(alias) == key) continue;
    // A relation whose columns are all read-only has nothing to write.
    bool writable = false;
    for (int c = 0; c < fields.ColumnCount() && !writable; ++c) {
      const TIB_Column* col = fields.GetColumns(c);
      writable = col && col->RelAliasName() == alias && !col->GetIsCalculated() && !col->GetReadOnly();
    }
    if (writable) others.push_back(alias);
  }
  return others;
}

void TIB_UpdateSQL::SysUnprepare(TIB_UpdateKind Kind) {
  if (FDSQL[Kind] && FDSQL[Kind]->Prepared()) FDSQL[Kind]->Unprepare();
}

void TIB_UpdateSQL::SysUnprepare() {
  // Walks every kind from ukiModify to ukiSelectRow, the range that indexes the five entries of
  // FDSQL.
  for (int k = ukiModify; k <= ukiSelectRow; ++k) SysUnprepare(static_cast<TIB_UpdateKind>(k));
}

void TIB_UpdateSQL::SysDeallocate() {
  // Reset releases each statement through TComponentDeleter.
  for (auto& d : FDSQL) d.reset();
}

// Only server errors are examined. Once FB_Bug_3343 is set, the function returns and the caller
// rethrows the original error. The exchange lets a single caller report and raise
// EIB_BugCheck3343.
void TIB_UpdateSQL::DoHandleError(const EIB_Error& E, const std::string& SQL) {
  const auto* isc = dynamic_cast<const EIB_ISCError*>(&E);
  if (!isc || FB_Bug_3343.load()) return;
  if (!IsWhereCurrentReturningDefect(isc->ErrCode(), E.what(), SQL)) return;
  if (FB_Bug_3343.exchange(true)) return;
  FDataset.OutputToMonitor(WhereCurrentReturningDefectMessage());
  throw EIB_BugCheck3343(&FDataset, WhereCurrentReturningDefectMessage());
}

}  // namespace lumbro
