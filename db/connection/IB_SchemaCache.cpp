// The schema cache's lists: filling each on demand, keeping them valid, and the
// lookups on them (domains, table keys and fields, procedure parameters, character sets).
#include "db/connection/IB_SchemaCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaIdent.h"
#include "db/connection/IB_SchemaInfo.h"
#include "db/connection/IB_SchemaLists.h"
#include "db/connection/IB_Transaction.h"
#include "platform/plFiles.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

// Process-wide and not owned here: every cache's FillItem asks it first, so installed queries
// affect all connections until SetSchemaQueries puts null back.
TIB_SchemaQueries* gSchemaQueries = nullptr;

// Indexed by the TIB_SchemaCacheItems value, so the order must follow the enum exactly; each name
// becomes a local file name and the key of that item in the two version lists.
constexpr const char* kItemNames[SchemaCacheItemCount] = {
    "DomainNames",      "GeneratorNames",   "TableNames",        "ViewNames",       "ProcedureNames",
    "ConstraintNames",  "TriggerNames",     "IndexDefs",         "IndexNames",      "PrimaryKeys",
    "UniqueKeys",       "ForeignKeys",      "Required",          "Defaults",        "Computed",
    "FieldDomains",     "ProcParamDomains", "TableKeys",         "TableFields",     "TableFields2",
    "StoredProcParams2", "ProcedureParams", "RelationsByID",     "DatabaseSchemaVer", "ClientSchemaVer",
    "CharacterSetList", "CharacterSetInfo", "CollationList",     "CollationInfo",   "BlobInfo"};

constexpr const char* kDomainOfField =
    "SELECT RDB$FIELD_SOURCE\r\nFROM RDB$RELATION_FIELDS\r\nWHERE RDB$RELATION_NAME = ?\r\n  AND RDB$FIELD_NAME = ?";
constexpr const char* kDomainOfParam =
    "SELECT RDB$FIELD_SOURCE\r\nFROM RDB$PROCEDURE_PARAMETERS\r\nWHERE RDB$PROCEDURE_NAME = ?\r\n"
    "  AND RDB$PARAMETER_NAME = ?";
constexpr const char* kTableKeys =
    "SELECT S.RDB$FIELD_NAME\r\n"
    "FROM RDB$RELATION_CONSTRAINTS C\r\n"
    "   , RDB$INDICES I\r\n"
    "   , RDB$INDEX_SEGMENTS S\r\n"
    "WHERE C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'\r\n"
    "  AND C.RDB$RELATION_NAME = I.RDB$RELATION_NAME\r\n"
    "  AND C.RDB$INDEX_NAME = I.RDB$INDEX_NAME\r\n"
    "  AND I.RDB$INDEX_NAME = S.RDB$INDEX_NAME\r\n"
    "  AND I.RDB$RELATION_NAME = ?\r\n"
    "ORDER BY S.RDB$FIELD_POSITION";
constexpr const char* kTableFields =
    "SELECT RDB$FIELD_NAME\r\nFROM RDB$RELATION_FIELDS\r\nWHERE RDB$RELATION_NAME = ?\r\n"
    "ORDER BY RDB$FIELD_POSITION";
constexpr const char* kCharSetId =
    "SELECT CAST( RDB$CHARACTER_SET_ID AS VARCHAR( 6 ))\r\nFROM RDB$CHARACTER_SETS\r\n"
    "WHERE RDB$CHARACTER_SET_NAME = ?";

// Needs at least two characters, so a lone '"' is not taken as an empty quoted name.
bool IsQuoted(const std::string& s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

// The name as the system tables hold it: a quoted name's content, any
// other upper-cased (below dialect 3 every name is upper-cased).
std::string StoredName(const std::string& Name, int Dialect) {
  const std::string n = Trim(Name);
  // With dialect 3, "Emp" (quoted) stays Emp; with dialect 1 it becomes EMP, and an unquoted emp
  // becomes EMP at any dialect.
  if (IsQuoted(n) && Dialect >= 3) return stLitCriteria(n, '"', true);
  return AnsiUpperCase(IsQuoted(n) ? stLitCriteria(n, '"', true) : n);
}

}  // namespace

TIB_SchemaQueries* SchemaQueries() { return gSchemaQueries; }
void SetSchemaQueries(TIB_SchemaQueries* Queries) { gSchemaQueries = Queries; }

std::string GetSchemaCacheItemName(TIB_SchemaCacheItems Item) {
  const int i = static_cast<int>(Item);
  // An out-of-range value gives an empty string instead of reading past the table.
  return i >= 0 && i < SchemaCacheItemCount ? kItemNames[i] : std::string();
}

// Returns false only when Table has no entry, which tells GetTableKeys to ask the database. With
// the entry "EMP=ID,DEPT", Offset -1 adds "ID,DEPT" as one string, Offset 0 adds EMP.ID and
// EMP.DEPT, and Offset 1 adds nothing but still returns true.
bool SelectTableKeys(const TStringList& TableKeys, const std::string& Table, int Offset, TStringList& Keys) {
  const int first = TableKeys.IndexOfName(Table);
  if (first < 0) return false;
  // The entries of one table are the run of equal names that starts at the first match; the run
  // stops at the list end or at another name.
  const auto sameTable = [&](int j) { return j < TableKeys.Count() && TableKeys.Names(j) == TableKeys.Names(first); };
  if (Offset < 0) {
    for (int j = first; sameTable(j); ++j) Keys.Add(TableKeys.ValueFromIndex(j));
    return true;
  }
  const int j = first + Offset;
  if (!sameTable(j)) return true;
  // Commas inside quoted identifiers do not split a column.
  for (const auto& col : SplitOutsideQuotes(TableKeys.ValueFromIndex(j), ','))
    if (!col.empty()) Keys.Add(Table + "." + col);
  return true;
}

TIB_SchemaCache::TIB_SchemaCache(TIB_Connection& Connection) : FConnection(Connection) {
  // SetLocalDir trims the folder and, when it differs from the current one, marks every item
  // invalid.
  SetLocalDir(Connection.SchemaCacheDir());
}

// The transaction is the connection's (freed with it); the lists and
// cursors are ours.
TIB_SchemaCache::~TIB_SchemaCache() = default;

// Made on the first lookup; once made it is returned as is, even while the connection is being
// freed.
TIB_Transaction* TIB_SchemaCache::Transaction() {
  // A connection on its way out makes no new transaction.
  if (!FTransaction && FConnection.IsDestroying()) return nullptr;
  if (!FTransaction) {
    // Read committed, read only and auto-committing without retain: these are the settings
    // CheckTransactionEnded tests before leaving it open between lookups.
    auto* t = new TIB_TransactionInternal(&FConnection);
    t->SetName("tr" + FConnection.Name() + "_SchemaCache");
    t->SetIsolation(tiCommitted);
    t->SetReadOnly(true);
    t->SetAutoCommitRetains(false);
    t->SetAutoCommit(true);
    t->SetIB_Connection(&FConnection);
    FTransaction = t;
  }
  return FTransaction;
}

// Unlike Transaction(), this never creates one.
TIB_Transaction* TIB_SchemaCache::TransactionIfMade() const { return FTransaction; }

// Only drops the pointer; the next Transaction() call builds a new one unless the connection is
// being destroyed.
void TIB_SchemaCache::ForgetTransaction() { FTransaction = nullptr; }

TIB_StringList& TIB_SchemaCache::List(TIB_SchemaCacheItems Item) {
  auto& l = FValueLists[Item];
  if (!l) {
    l = std::make_unique<TIB_StringList>();
    // TableKeys is sorted with duplicates accepted, so one table may hold several "TABLE=COLS"
    // entries that SelectTableKeys reaches by Offset; the other lists keep insertion order.
    if (Item == sciTableKeys) l->SetSorted(true);
    if (Item == sciTableKeys) l->SetDuplicates(TDuplicates::dupAccept);
  }
  return *l;
}

TIB_StringList& TIB_SchemaCache::GetSchemaCacheList(TIB_SchemaCacheItems Item) {
  TIB_SessionBase* s = FConnection.IB_Session();
  // Reserved-token checking is forced on for the fill, and the guard restores the old setting on
  // every exit, exceptions included.
  const bool oldCheck = s ? s->CheckForReservedTokens() : false;
  if (s) s->SetCheckForReservedTokens(true);
  TScopeGuard restore{[s, oldCheck] {
    if (s) s->SetCheckForReservedTokens(oldCheck);
  }};

  TIB_StringList& l = List(Item);
  // A valid list is returned as is; only the transaction check runs.
  if (FValidInfoFlags[Item]) {
    CheckTransactionEnded();
    return l;
  }
  TUpdateGuard guard(l);
  l.Clear();
  // Disconnected: the list is left empty and not marked valid, so the first call after connecting
  // fills it.
  if (!FConnection.Connected()) return l;
  bool loaded = false;
  // The local file is tried first; GetLocalFile may call back into this method for the two version
  // lists.
  if (!FLocalDir.empty()) loaded = GetLocalFile(Item, l);
  // ProcedureParams and ClientSchemaVer are never queried here; the client versions come only from
  // their file and start empty without one.
  if (!loaded && Item != sciProcedureParams && Item != sciClientSchemaVer) {
    FillItem(Item, l);
    if (!FLocalDir.empty()) SetLocalFile(Item, l);
  }
  // Marked valid even when nothing was found, so an empty list is not asked for again until
  // InvalidateAllItems or a change of folder.
  FValidInfoFlags[Item] = true;
  return l;
}

void TIB_SchemaCache::FillItem(TIB_SchemaCacheItems Item, TIB_StringList& L) {
  TIB_Transaction* tr = Transaction();
  // Precedence: installed queries first, then FillSchemaList, then the four info queries below;
  // the first that claims the item fills it.
  if (TIB_SchemaQueries* q = SchemaQueries(); q && q->Fill(Item, FConnection, tr, L)) return;
  if (FillSchemaList(Item, FConnection, tr, L)) return;
  switch (Item) {
    case sciDatabaseSchemaVer: SchemaVersionInfo(&FConnection, tr, L); break;
    case sciCharacterSetList: SchemaCharacterSetList(&FConnection, tr, L); break;
    case sciCharacterSetInfo: SchemaCharacterSetInfo(&FConnection, tr, L); break;
    case sciCollationList: SchemaCollationList(&FConnection, tr, L); break;
    default: break;  // filled elsewhere (procedure parameters, client versions)
  }
}

void TIB_SchemaCache::InvalidateAllItems() {
  FValidInfoFlags.fill(false);
  // -1 makes GetMaxDefaultLength query again, and unpreparing makes each cursor prepare its SQL
  // anew on its next use.
  FMaxDefaultLength = -1;
  for (auto* c : {&FDomNameCurRC, &FDomNameCurPP, &FTableKeyCursor, &FTableFieldsCursor, &FProcParamsAttrCursor,
                  &FCharSetCursor, &FMaxDefaultCursor})
    if (*c) (*c)->UnprepareCursor();
}

template <class F>
bool TIB_SchemaCache::Guarded(F f) {
  try {
    f();
    return true;
  } catch (const EAbort&) {
    return false;
  }
}

bool TIB_SchemaCache::IsProcedure(const std::string& Name) {
  // An exact match in the procedure names list, which is filled on first use.
  return GetSchemaCacheList(sciProcedureNames).IndexOf(Name) >= 0;
}

std::string TIB_SchemaCache::GetDomainName(const std::string& RelName, const std::string& SQLName) {
  const std::string rel = Trim(RelName);
  const std::string fld = Trim(SQLName);
  // The key is "REL.FLD" after trimming, e.g. "EMP.ID"; a procedure parameter uses the same form
  // with the procedure's name.
  const std::string key = rel + "." + fld;
  std::string result;
  TIB_StringList& fd = GetSchemaCacheList(sciFieldDomains);
  int i = fd.IndexOfName(key);
  if (i >= 0) {
    result = fd.ValueFromIndex(i);
  } else {
    TIB_StringList& pp = GetSchemaCacheList(sciProcParamDomains);
    i = pp.IndexOfName(key);
    if (i >= 0) result = pp.ValueFromIndex(i);
  }
  // The database is asked only when neither list knows the key, there is no cache folder and the
  // connection is up.
  if (i < 0 && FLocalDir.empty() && FConnection.Connected()) {
    const bool proc = IsProcedure(rel);
    // Relations and procedures get separate cursors, so each keeps its own statement.
    auto& cur = proc ? FDomNameCurPP : FDomNameCurRC;
    if (!cur) cur = std::make_unique<TIB_SchemaRawCursor>(*this);
    Guarded([&] {
      cur->PrepareCursor(proc ? kDomainOfParam : kDomainOfField, 2, 1);
      // Quotes are stripped but case is kept, so the names must already be as the system tables
      // store them.
      cur->SetCursorParamValue(0, stLitCriteria(rel, '"', true));
      cur->SetCursorParamValue(1, stLitCriteria(fld, '"', true));
      if (cur->FetchSingle()) result = Trim(cur->GetCursorFieldValue(0));
    });
    // Answers from either query go into FieldDomains; an empty answer is not stored, so a miss is
    // queried again on the next call.
    if (!result.empty()) fd.Add(key + "=" + result);
  }
  CheckTransactionEnded();
  return result;
}

void TIB_SchemaCache::GetTableKeys(const std::string& TableName, TStringList& Keys, int Offset) {
  // Cleared first, so an empty or unknown table yields an empty list.
  Keys.Clear();
  const int dialect = FConnection.SQLDialect();
  const std::string t = Trim(TableName);
  if (t.empty()) return;
  const std::string stored = StoredName(t, dialect);
  const std::string ident = FConnection.mkVarIdent(stored);
  TIB_StringList& tk = GetSchemaCacheList(sciTableKeys);
  if (SelectTableKeys(tk, ident, Offset, Keys)) return;
  // Nothing is queried for a procedure or while disconnected; unlike GetDomainName, the query also
  // runs when a cache folder is set.
  if (!FConnection.Connected() || IsProcedure(ident)) return;
  if (!FTableKeyCursor) FTableKeyCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
  std::string cols;
  Guarded([&] {
    FTableKeyCursor->PrepareCursor(kTableKeys, 1, 1);
    FTableKeyCursor->SetCursorParamValue(0, stored);
    // Columns arrive in key order (RDB$FIELD_POSITION) and are joined with commas, e.g. ID,DEPT.
    while (FTableKeyCursor->FetchNext())
      cols += (cols.empty() ? "" : ",") + FConnection.mkVarIdent(TrimRight(FTableKeyCursor->GetCursorFieldValue(0)));
  });
  if (!cols.empty()) {
    // Stored under the identifier form of the name, the same key SelectTableKeys looks up.
    tk.Add(ident + "=" + cols);
    // Offset -1 gets the whole string and Offset 0 the Table.col keys; a higher Offset gets
    // nothing, since only this one entry exists now.
    if (Offset < 0) Keys.Add(cols);
    else if (Offset == 0) SelectTableKeys(tk, ident, 0, Keys);
  }
  CheckTransactionEnded();
}

void TIB_SchemaCache::GetTableFields(const std::string& TableName, TStringList& Fields) {
  Fields.Clear();
  const std::string t = Trim(TableName);
  if (t.empty()) return;
  const std::string stored = StoredName(t, FConnection.SQLDialect());
  const std::string ident = FConnection.mkVarIdent(stored);
  // Fields are cached per table as one comma list and split on each call; the database is asked
  // only without a cache folder.
  TIB_StringList& tf = GetSchemaCacheList(sciTableFields);
  std::string list;
  const int i = tf.IndexOfName(ident);
  if (i >= 0) {
    list = tf.ValueFromIndex(i);
  } else if (FLocalDir.empty() && FConnection.Connected() && !IsProcedure(ident)) {
    if (!FTableFieldsCursor) FTableFieldsCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
    Guarded([&] {
      FTableFieldsCursor->PrepareCursor(kTableFields, 1, 1);
      FTableFieldsCursor->SetCursorParamValue(0, stored);
      while (FTableFieldsCursor->FetchNext())
        list += (list.empty() ? "" : ",") + FConnection.mkVarIdent(TrimRight(FTableFieldsCursor->GetCursorFieldValue(0)));
    });
    // A table with no fields is not cached, so it is queried again on the next call.
    if (!list.empty()) tf.Add(ident + "=" + list);
  }
  for (const auto& f : SplitOutsideQuotes(list, ','))
    if (!f.empty()) Fields.Add(f);
  CheckTransactionEnded();
}

void TIB_SchemaCache::GetProcParamAttr(const std::string& ProcName, const std::string& ParamName,
                                       TIB_StringList& Strings) {
  // Strings is not cleared; only a non-empty default adds the DEFAULT_SOURCE link value.
  if (!FConnection.Connected()) return;
  const int dialect = FConnection.SQLDialect();
  if (!FProcParamsAttrCursor) FProcParamsAttrCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
  // At least 1, so the cast stays valid SQL when GetMaxDefaultLength gives 0, as it does on
  // servers it does not query.
  const int len = std::max(GetMaxDefaultLength(), 1);
  // COALESCE prefers the parameter's own default to its domain's; a length of 40 gives "varchar(
  // 40 )".
  const std::string sql = "select cast( coalesce( " + GetDefaultFieldName("pp.") + ", " +
                          GetDefaultFieldName("f.") + " ) as varchar( " + std::to_string(len) + " ))\r\n"
                          "from rdb$procedure_parameters pp\r\n"
                          "join rdb$fields f\r\n"
                          "  on f.rdb$field_name = pp.rdb$field_source\r\n"
                          "where pp.rdb$procedure_name = ?\r\n"
                          "  and pp.rdb$parameter_name = ?";
  Guarded([&] {
    FProcParamsAttrCursor->PrepareCursor(sql, 2, 1);
    FProcParamsAttrCursor->SetCursorParamValue(0, StoredName(ProcName, dialect));
    FProcParamsAttrCursor->SetCursorParamValue(1, StoredName(ParamName, dialect));
    if (FProcParamsAttrCursor->FetchSingle()) {
      const std::string v = FProcParamsAttrCursor->GetCursorFieldValue(0);
      if (!v.empty()) Strings.SetLinkValues("DEFAULT_SOURCE", v);
    }
  });
  CheckTransactionEnded();
}

int TIB_SchemaCache::GetCharIDFromCharSet(const std::string& CharSet) {
  // Character sets the built-in table knows are answered without a query; nothing is cached, so
  // each unknown name queries again.
  const int known = lumbro::GetCharIDFromCharSet(CharSet);
  if (known != ZUR_UNDEFINED_ID || !FConnection.Connected()) return known;
  int result = -1;
  if (!FCharSetCursor) FCharSetCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
  Guarded([&] {
    FCharSetCursor->PrepareCursor(kCharSetId, 1, 1);
    FCharSetCursor->SetCursorParamValue(0, AnsiUpperCase(Trim(CharSet)));
    // A missing row or a non-numeric id gives -1.
    if (FCharSetCursor->FetchSingle()) result = StrToIntDef(Trim(FCharSetCursor->GetCursorFieldValue(0)), -1);
  });
  CheckTransactionEnded();
  return result;
}

int TIB_SchemaCache::GetMaxDefaultLength() {
  // -1 means not yet computed; any other value, 0 included, is reused.
  if (FMaxDefaultLength >= 0) return FMaxDefaultLength;
  // Not cached while disconnected, so the first call after connecting computes it.
  if (!FConnection.Connected()) return 0;
  TIB_ConnectCharacteristics c;
  FConnection.GetCharacteristics(c);
  int result = 0;
  // CHAR_LENGTH of a text blob needs Firebird 2.1 or later.
  if (c.dbServer_Major_Version > 2 || (c.dbServer_Major_Version == 2 && c.dbServer_Minor_Version >= 1)) {
    std::string parts;
    // One subquery per table, joined by UNION, and the outer MAX takes the largest; COALESCE makes
    // a table without defaults give 0.
    for (const char* table : {"RDB$FIELDS", "RDB$RELATION_FIELDS", "RDB$PROCEDURE_PARAMETERS"}) {
      if (!parts.empty()) parts += "\r\nUNION\r\n";
      parts += Format("SELECT COALESCE(MAX(CHAR_LENGTH(RDB$DEFAULT_SOURCE)),0) AS L FROM %s "
                      "WHERE RDB$DEFAULT_SOURCE IS NOT NULL",
                      table);
    }
    const std::string sql = "SELECT CAST( MAX( L ) AS VARCHAR( 12 )) FROM (\r\n" + parts + " )";
    if (!FMaxDefaultCursor) FMaxDefaultCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
    try {
      FMaxDefaultCursor->PrepareCursor(sql, 0, 1);
      if (FMaxDefaultCursor->FetchSingle()) result = StrToIntDef(Trim(FMaxDefaultCursor->GetCursorFieldValue(0)), 0);
    } catch (const EAbort&) {
      // A dropped error gives 0, which is still cached, so CanCastDefaultValuesToVarChar stays
      // false until InvalidateAllItems.
      result = 0;
    }
  }
  FMaxDefaultLength = result;
  CheckTransactionEnded();
  return result;
}

void TIB_SchemaCache::CheckTransactionEnded() {
  TIB_Transaction* t = FTransaction;
  if (!t || !t->Started()) return;
  auto* session = dynamic_cast<TIB_Session*>(FConnection.IB_Session());
  // While a session timer is running, nothing is committed here.
  if (session && session->TimerInterval() != 0) return;
  // The transaction stays open only when it is read only, read committed, active for at most 0.025
  // as GetTimeActive reports it, and the server's major version is 2 or more; failing to read the
  // characteristics ends it.
  bool keep = t->ReadOnly() && t->Isolation() == tiCommitted && t->GetTimeActive() <= 0.025;
  if (keep) {
    TIB_ConnectCharacteristics c;
    try {
      FConnection.GetCharacteristics(c);
      keep = c.dbServer_Major_Version >= 2;
    } catch (const std::exception&) {
      keep = false;
    }
  }
  if (keep) return;
  // Open lookups end with the transaction.
  for (auto* cur : {&FDomNameCurRC, &FDomNameCurPP, &FTableKeyCursor, &FTableFieldsCursor, &FProcParamsAttrCursor,
                    &FCharSetCursor, &FMaxDefaultCursor})
    if (*cur) (*cur)->CloseCursor();
  t->Commit();
}

void TIB_SchemaCache::FreeResources() {
  for (auto* cur : {&FDomNameCurRC, &FDomNameCurPP, &FTableKeyCursor, &FTableFieldsCursor, &FProcParamsAttrCursor,
                    &FCharSetCursor, &FMaxDefaultCursor})
    cur->reset();
  // The cursors go before the rollback; the transaction object stays, as the connection owns it.
  if (FTransaction && FTransaction->Started()) FTransaction->Rollback();
}

void TIB_SchemaCache::DoHandleError(ISC_STATUS ErrCode) {
  // Returning lets the cursor drop the error; any other code stops with an assertion error that
  // carries the code.
  if (IsNetworkError(ErrCode) || IsMetadataUpdateError(ErrCode) || ErrCode == isc_unique_key_violation) return;
  throw std::logic_error("Assertion failed: Internal SchemaCache ErrCode: " + std::to_string(ErrCode) +
                         " (IB_SchemaCache.cpp)");
}

}  // namespace lumbro
