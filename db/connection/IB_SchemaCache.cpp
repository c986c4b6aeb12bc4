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
#include "db/connection/IB_Transaction.h"
#include "platform/plFiles.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

TIB_SchemaQueries* gSchemaQueries = nullptr;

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

bool IsQuoted(const std::string& s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

// The name as the system tables hold it: a quoted name's content, any
// other upper-cased (below dialect 3 every name is upper-cased).
std::string StoredName(const std::string& Name, int Dialect) {
  const std::string n = Trim(Name);
  if (IsQuoted(n) && Dialect >= 3) return stLitCriteria(n, '"', true);
  return AnsiUpperCase(IsQuoted(n) ? stLitCriteria(n, '"', true) : n);
}

std::vector<std::string> SplitOutsideQuotes(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  bool inQuote = false;
  for (char c : s) {
    if (c == '"') inQuote = !inQuote;
    if (c == sep && !inQuote) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Every "." and "," separated piece is an identifier (or a number).
bool NamesValid(const std::string& s) {
  if (s.empty()) return true;
  for (const auto& a : SplitOutsideQuotes(s, ','))
    for (const auto& b : SplitOutsideQuotes(Trim(a), '.')) {
      const std::string p = Trim(b);
      if (!IsSchemaIdent(p) && !IsNumber(p)) return false;
    }
  return true;
}

bool MakeFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& f) {
  const auto p = f.find_last_of('/');
  return p == std::string::npos ? std::string() : f.substr(0, p);
}

}  // namespace

TIB_SchemaQueries* SchemaQueries() { return gSchemaQueries; }
void SetSchemaQueries(TIB_SchemaQueries* Queries) { gSchemaQueries = Queries; }

std::string GetSchemaCacheItemName(TIB_SchemaCacheItems Item) {
  const int i = static_cast<int>(Item);
  return i >= 0 && i < SchemaCacheItemCount ? kItemNames[i] : std::string();
}

std::string SchemaCacheFolderKey(const std::string& Server, const std::string& Path) {
  std::string base = Path;
  const auto cut = base.find_last_of("/\\:");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  const auto dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  if (base.empty()) base = "DB";
  // FNV-1a over server and path.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Server + '\n' + Path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return base + "_" + hex;
}

std::string SchemaCacheFolder(const std::string& Dir, const std::string& Server, const std::string& Path) {
  std::string d = Trim(Dir);
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  if (d.empty()) return std::string();
  return d + "/" + SchemaCacheFolderKey(Server, Path);
}

bool SchemaCacheFileIsCurrent(TIB_SchemaCacheItems Item, const TStringList& DatabaseVer,
                              const TStringList& ClientVer) {
  if (Item == sciClientSchemaVer) return true;
  if (DatabaseVer.Count() == 0) return true;
  const std::string name = GetSchemaCacheItemName(Item);
  const int d = DatabaseVer.IndexOfName(name);
  const int c = ClientVer.IndexOfName(name);
  return d >= 0 && c >= 0 && DatabaseVer.ValueFromIndex(d) == ClientVer.ValueFromIndex(c);
}

bool SchemaCacheEntriesValid(TIB_SchemaCacheItems Item, const TStringList& List) {
  // Lists whose names are read back into generated SQL.
  switch (Item) {
    case sciIndexDefs: case sciDefaults: case sciDatabaseSchemaVer: case sciClientSchemaVer:
    case sciCharacterSetList: case sciCharacterSetInfo: case sciCollationList: case sciCollationInfo:
    case sciBlobInfo: case sciRelationsByID: case sciProcedureParams:
      return true;
    default:
      break;
  }
  const bool valueHasNames = Item == sciFieldDomains || Item == sciProcParamDomains || Item == sciTableKeys ||
                             Item == sciTableFields || Item == sciPrimaryKeys;
  for (int i = 0; i < List.Count(); ++i) {
    const std::string& line = List.Strings(i);
    const auto eq = line.find('=');
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    if (name.empty() || !NamesValid(name)) return false;
    if (valueHasNames && eq != std::string::npos && !NamesValid(line.substr(eq + 1))) return false;
  }
  return true;
}

bool LoadSchemaCacheFile(const std::string& FileName, TStringList& List) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  List.SetText(text.str());
  return true;
}

void SaveSchemaCacheFile(const std::string& FileName, const TStringList& List) {
  const std::string dir = ParentOf(FileName);
  const std::string root = ParentOf(dir);
  if (!root.empty()) MakeFolder(root);
  if (!dir.empty() && !MakeFolder(dir)) throw EIB_Error(E_SchemaCacheFolder + dir);
  std::string data;
  for (int i = 0; i < List.Count(); ++i) data += List.Strings(i) + "\n";
  if (!ReplaceFileContents(FileName, data, 0600)) throw EIB_Error(E_SchemaCacheFile + FileName);
}

bool SelectTableKeys(const TStringList& TableKeys, const std::string& Table, int Offset, TStringList& Keys) {
  const int first = TableKeys.IndexOfName(Table);
  if (first < 0) return false;
  const auto sameTable = [&](int j) { return j < TableKeys.Count() && TableKeys.Names(j) == TableKeys.Names(first); };
  if (Offset < 0) {
    for (int j = first; sameTable(j); ++j) Keys.Add(TableKeys.ValueFromIndex(j));
    return true;
  }
  const int j = first + Offset;
  if (!sameTable(j)) return true;
  for (const auto& col : SplitOutsideQuotes(TableKeys.ValueFromIndex(j), ','))
    if (!col.empty()) Keys.Add(Table + "." + col);
  return true;
}

// ---------------------------------------------------------------------------
// Raw cursor

TIB_SchemaRawCursor::TIB_SchemaRawCursor(TIB_SchemaCache& Cache)
    : FSchemaCache(Cache), FstHandle(Cache.GetConnection().IB_Session()) {}

TIB_SchemaRawCursor::~TIB_SchemaRawCursor() {
  try {
    UnprepareCursor();
  } catch (...) {
    // The handle member frees what is left.
  }
}

void TIB_SchemaRawCursor::Check(ISC_STATUS rc) {
  if (rc == 0) return;
  TIB_SchemaCache::DoHandleError(FStatus[1] != 0 ? FStatus[1] : rc);
  // A dropped error ends the lookup without a value.
  throw EAbort();
}

void TIB_SchemaRawCursor::Bind(XSQLDA& Da, std::vector<char>& Buf) {
  size_t total = 0;
  auto slot = [](const XSQLVAR& v) {
    size_t n = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    return 8 + ((n + 7) & ~size_t{7});
  };
  for (int i = 0; i < Da.sqld; ++i) total += slot(Da.sqlvar[i]);
  Buf.assign(total, 0);
  size_t off = 0;
  for (int i = 0; i < Da.sqld; ++i) {
    XSQLVAR& v = Da.sqlvar[i];
    v.sqltype |= 1;
    v.sqlind = reinterpret_cast<short*>(Buf.data() + off);
    v.sqldata = Buf.data() + off + 8;
    off += slot(v);
  }
}

bool TIB_SchemaRawCursor::PrepareCursor(const std::string& SQL, int ParamCount, int ColumnCount) {
  if (Prepared()) return true;
  TIB_Connection& cn = FSchemaCache.GetConnection();
  cn.CheckSession(true);
  TIB_Transaction* tr = FSchemaCache.Transaction();
  if (!tr->Started()) tr->SetStarted(true);
  FstHandle = TIB_StatementHandle(cn.IB_Session());
  cn.AllocateStmtHandle(*FstHandle.Address());
  TIB_SessionBase& s = *cn.IB_Session();
  FOutDa = NewXSQLDA(static_cast<short>(ColumnCount < 1 ? 1 : ColumnCount));
  FOutDa->version = SQLDA_VERSION1;
  FOutDa->sqln = static_cast<ISC_SHORT>(ColumnCount < 1 ? 1 : ColumnCount);
  const std::string text = zurEncodeA(cn.CharID(), SQL);
  Check(s.isc_dsql_prepare(FStatus, tr->GetPtrHandle(), FstHandle.Address(), 0, text.c_str(),
                           static_cast<unsigned short>(cn.SQLDialect()), FOutDa.get()));
  if (FOutDa->sqld != ColumnCount) {
    UnprepareCursor();
    throw EIB_Error(&cn, E_InvalidColumnCount);
  }
  FInDa = NewXSQLDA(static_cast<short>(ParamCount < 1 ? 1 : ParamCount));
  FInDa->version = SQLDA_VERSION1;
  FInDa->sqln = static_cast<ISC_SHORT>(ParamCount < 1 ? 1 : ParamCount);
  Check(s.isc_dsql_describe_bind(FStatus, FstHandle.Address(), 1, FInDa.get()));
  if (FInDa->sqld != ParamCount) {
    UnprepareCursor();
    throw EIB_Error(&cn, E_InvalidParamCount);
  }
  Bind(*FOutDa, FOutBuf);
  Bind(*FInDa, FInBuf);
  return true;
}

void TIB_SchemaRawCursor::SetCursorParamValue(int Index, const std::string& Value) {
  TIB_Connection& cn = FSchemaCache.GetConnection();
  if (!FInDa || Index < 0 || Index >= FInDa->sqld) throw EIB_Error(&cn, E_InvalidParamCount);
  XSQLVAR& v = FInDa->sqlvar[Index];
  const std::string bytes = zurEncodeA(cn.CharID(), Value);
  const size_t n = std::min(bytes.size(), static_cast<size_t>(v.sqllen));
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
      std::memset(v.sqldata, ' ', static_cast<size_t>(v.sqllen));
      std::memcpy(v.sqldata, bytes.data(), n);
      break;
    case SQL_VARYING: {
      const short len = static_cast<short>(n);
      std::memcpy(v.sqldata, &len, sizeof len);
      std::memcpy(v.sqldata + 2, bytes.data(), n);
      break;
    }
    default:
      throw EIB_Error(&cn, E_UnsupportedDataType);
  }
  *v.sqlind = 0;
}

void TIB_SchemaRawCursor::CloseCursor() {
  if (!FCursorOpen) return;
  FCursorOpen = false;
  ISC_STATUS_ARRAY st = {};
  FSchemaCache.GetConnection().IB_Session()->isc_dsql_free_statement(st, FstHandle.Address(), DSQL_close);
}

bool TIB_SchemaRawCursor::FetchNext() {
  TIB_SessionBase& s = *FSchemaCache.GetConnection().IB_Session();
  if (!FCursorOpen) {
    TIB_Transaction* tr = FSchemaCache.Transaction();
    if (!tr->Started()) tr->SetStarted(true);
    Check(s.isc_dsql_execute(FStatus, tr->GetPtrHandle(), FstHandle.Address(), 1, FInDa.get()));
    FCursorOpen = true;
  }
  const ISC_STATUS rc = s.isc_dsql_fetch(FStatus, FstHandle.Address(), 1, FOutDa.get());
  if (rc == 100) {
    // The server keeps the cursor open after its last row: closed here, so
    // that the next execution does not find it open.
    CloseCursor();
    return false;
  }
  if (rc != 0) CloseCursor();
  Check(rc);
  return true;
}

bool TIB_SchemaRawCursor::FetchSingle() {
  CloseCursor();
  const bool found = FetchNext();
  CloseCursor();
  return found;
}

std::string TIB_SchemaRawCursor::GetCursorFieldValue(int Index) {
  TIB_Connection& cn = FSchemaCache.GetConnection();
  if (!FOutDa || Index < 0 || Index >= FOutDa->sqld) throw EIB_Error(&cn, E_InvalidColumnCount);
  const XSQLVAR& v = FOutDa->sqlvar[Index];
  const int t = v.sqltype & ~1;
  if (t != SQL_TEXT && t != SQL_VARYING) throw EIB_Error(&cn, E_UnsupportedDataType);
  if (*v.sqlind < 0) return std::string();
  if (t == SQL_TEXT) return TrimRight(zurDecodeA(cn.CharID(), std::string_view(v.sqldata, static_cast<size_t>(v.sqllen))));
  short len;
  std::memcpy(&len, v.sqldata, sizeof len);
  if (len < 0 || len > v.sqllen) len = 0;
  return zurDecodeA(cn.CharID(), std::string_view(v.sqldata + 2, static_cast<size_t>(len)));
}

void TIB_SchemaRawCursor::UnprepareCursor() {
  if (FstHandle) {
    CloseCursor();
    FSchemaCache.GetConnection().DeallocateStmtHandle(*FstHandle.Address(), FSchemaCache.GetConnection().Connected());
  }
  FInDa.reset();
  FOutDa.reset();
  FInBuf.clear();
  FOutBuf.clear();
}

// ---------------------------------------------------------------------------
// Schema cache

TIB_SchemaCache::TIB_SchemaCache(TIB_Connection& Connection) : FConnection(Connection) {
  SetLocalDir(Connection.SchemaCacheDir());
}

// The transaction is the connection's (freed with it); the lists and
// cursors are ours.
TIB_SchemaCache::~TIB_SchemaCache() = default;

TIB_Transaction* TIB_SchemaCache::Transaction() {
  // A connection on its way out makes no new transaction.
  if (!FTransaction && FConnection.IsDestroying()) return nullptr;
  if (!FTransaction) {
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

TIB_Transaction* TIB_SchemaCache::TransactionIfMade() const { return FTransaction; }

void TIB_SchemaCache::ForgetTransaction() { FTransaction = nullptr; }

TIB_StringList& TIB_SchemaCache::List(TIB_SchemaCacheItems Item) {
  auto& l = FValueLists[Item];
  if (!l) {
    l = std::make_unique<TIB_StringList>();
    if (Item == sciTableKeys) l->SetSorted(true);
    if (Item == sciTableKeys) l->SetDuplicates(TDuplicates::dupAccept);
  }
  return *l;
}

TIB_StringList& TIB_SchemaCache::GetSchemaCacheList(TIB_SchemaCacheItems Item) {
  TIB_SessionBase* s = FConnection.IB_Session();
  const bool oldCheck = s ? s->CheckForReservedTokens() : false;
  if (s) s->SetCheckForReservedTokens(true);
  struct Restore {
    TIB_SessionBase* s;
    bool v;
    ~Restore() {
      if (s) s->SetCheckForReservedTokens(v);
    }
  } restore{s, oldCheck};

  TIB_StringList& l = List(Item);
  if (FValidInfoFlags[Item]) {
    CheckTransactionEnded();
    return l;
  }
  TUpdateGuard guard(l);
  l.Clear();
  if (!FConnection.Connected()) return l;
  bool loaded = false;
  if (!FLocalDir.empty()) loaded = GetLocalFile(Item, l);
  if (!loaded && Item != sciProcedureParams && Item != sciClientSchemaVer) {
    FillItem(Item, l);
    if (!FLocalDir.empty()) SetLocalFile(Item, l);
  }
  FValidInfoFlags[Item] = true;
  return l;
}

void TIB_SchemaCache::FillItem(TIB_SchemaCacheItems Item, TIB_StringList& L) {
  TIB_Transaction* tr = Transaction();
  if (TIB_SchemaQueries* q = SchemaQueries(); q && q->Fill(Item, FConnection, tr, L)) return;
  switch (Item) {
    case sciDatabaseSchemaVer: SchemaVersionInfo(&FConnection, tr, L); break;
    case sciCharacterSetList: SchemaCharacterSetList(&FConnection, tr, L); break;
    case sciCharacterSetInfo: SchemaCharacterSetInfo(&FConnection, tr, L); break;
    case sciCollationList: SchemaCollationList(&FConnection, tr, L); break;
    default: break;  // no dataset queries installed: the list stays empty
  }
}

bool TIB_SchemaCache::GetLocalFile(TIB_SchemaCacheItems Item, TIB_StringList& L) {
  if (Item == sciProcedureParams || Item == sciRelationsByID || Item == sciDatabaseSchemaVer) return false;
  const std::string file = GetLocalFileName(Item);
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return false;
  if (Item != sciClientSchemaVer &&
      !SchemaCacheFileIsCurrent(Item, GetSchemaCacheList(sciDatabaseSchemaVer), GetSchemaCacheList(sciClientSchemaVer)))
    return false;
  TStringList read;
  if (!LoadSchemaCacheFile(file, read) || !SchemaCacheEntriesValid(Item, read)) return false;
  L.Assign(read);
  return true;
}

void TIB_SchemaCache::SetLocalFile(TIB_SchemaCacheItems Item, TIB_StringList& L) {
  if (Item >= sciProcedureParams && Item <= sciClientSchemaVer) return;
  SaveSchemaCacheFile(GetLocalFileName(Item), L);
  TIB_StringList& dbVer = GetSchemaCacheList(sciDatabaseSchemaVer);
  const std::string name = GetSchemaCacheItemName(Item);
  const int d = dbVer.IndexOfName(name);
  if (d < 0) return;
  TIB_StringList& clientVer = GetSchemaCacheList(sciClientSchemaVer);
  clientVer.SetValues(name, dbVer.ValueFromIndex(d));
  SaveSchemaCacheFile(GetLocalFileName(sciClientSchemaVer), clientVer);
}

void TIB_SchemaCache::InvalidateAllItems() {
  FValidInfoFlags.fill(false);
  FMaxDefaultLength = -1;
  for (auto* c : {&FDomNameCurRC, &FDomNameCurPP, &FTableKeyCursor, &FTableFieldsCursor, &FProcParamsAttrCursor,
                  &FCharSetCursor, &FMaxDefaultCursor})
    if (*c) (*c)->UnprepareCursor();
}

void TIB_SchemaCache::DeleteLocalFiles() {
  if (!FLocalDir.empty())
    for (int i = 0; i < SchemaCacheItemCount; ++i)
      std::remove(GetLocalFileName(static_cast<TIB_SchemaCacheItems>(i)).c_str());
  CheckTransactionEnded();
}

void TIB_SchemaCache::SetLocalDir(const std::string& Dir) {
  std::string d = Trim(Dir);
  while (!d.empty() && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  if (d != FLocalDir) {
    FLocalDir = d;
    FValidInfoFlags.fill(false);
  }
}

std::string TIB_SchemaCache::GetLocalFileName(TIB_SchemaCacheItems Item) const {
  if (FLocalDir.empty()) return std::string();
  return SchemaCacheFolder(FLocalDir, FConnection.Server(), FConnection.Path()) + "/" +
         GetSchemaCacheItemName(Item) + ".ZUR";
}

std::string TIB_SchemaCache::GetGDBFilename() const {
  const std::string key = SchemaCacheFolderKey(FConnection.Server(), FConnection.Path());
  return key.substr(0, key.rfind('_'));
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
  return GetSchemaCacheList(sciProcedureNames).IndexOf(Name) >= 0;
}

std::string TIB_SchemaCache::GetDomainName(const std::string& RelName, const std::string& SQLName) {
  const std::string rel = Trim(RelName);
  const std::string fld = Trim(SQLName);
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
  if (i < 0 && FLocalDir.empty() && FConnection.Connected()) {
    const bool proc = IsProcedure(rel);
    auto& cur = proc ? FDomNameCurPP : FDomNameCurRC;
    if (!cur) cur = std::make_unique<TIB_SchemaRawCursor>(*this);
    Guarded([&] {
      cur->PrepareCursor(proc ? kDomainOfParam : kDomainOfField, 2, 1);
      cur->SetCursorParamValue(0, stLitCriteria(rel, '"', true));
      cur->SetCursorParamValue(1, stLitCriteria(fld, '"', true));
      if (cur->FetchSingle()) result = Trim(cur->GetCursorFieldValue(0));
    });
    if (!result.empty()) fd.Add(key + "=" + result);
  }
  CheckTransactionEnded();
  return result;
}

void TIB_SchemaCache::GetTableKeys(const std::string& TableName, TStringList& Keys, int Offset) {
  Keys.Clear();
  const int dialect = FConnection.SQLDialect();
  const std::string t = Trim(TableName);
  if (t.empty()) return;
  const std::string stored = StoredName(t, dialect);
  const std::string ident = FConnection.mkVarIdent(stored);
  TIB_StringList& tk = GetSchemaCacheList(sciTableKeys);
  if (SelectTableKeys(tk, ident, Offset, Keys)) return;
  if (!FConnection.Connected() || IsProcedure(ident)) return;
  if (!FTableKeyCursor) FTableKeyCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
  std::string cols;
  Guarded([&] {
    FTableKeyCursor->PrepareCursor(kTableKeys, 1, 1);
    FTableKeyCursor->SetCursorParamValue(0, stored);
    while (FTableKeyCursor->FetchNext())
      cols += (cols.empty() ? "" : ",") + FConnection.mkVarIdent(TrimRight(FTableKeyCursor->GetCursorFieldValue(0)));
  });
  if (!cols.empty()) {
    tk.Add(ident + "=" + cols);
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
    if (!list.empty()) tf.Add(ident + "=" + list);
  }
  for (const auto& f : SplitOutsideQuotes(list, ','))
    if (!f.empty()) Fields.Add(f);
  CheckTransactionEnded();
}

void TIB_SchemaCache::GetProcParamAttr(const std::string& ProcName, const std::string& ParamName,
                                       TIB_StringList& Strings) {
  if (!FConnection.Connected()) return;
  const int dialect = FConnection.SQLDialect();
  if (!FProcParamsAttrCursor) FProcParamsAttrCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
  const int len = std::max(GetMaxDefaultLength(), 1);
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
  const int known = lumbro::GetCharIDFromCharSet(CharSet);
  if (known != ZUR_UNDEFINED_ID || !FConnection.Connected()) return known;
  int result = -1;
  if (!FCharSetCursor) FCharSetCursor = std::make_unique<TIB_SchemaRawCursor>(*this);
  Guarded([&] {
    FCharSetCursor->PrepareCursor(kCharSetId, 1, 1);
    FCharSetCursor->SetCursorParamValue(0, AnsiUpperCase(Trim(CharSet)));
    if (FCharSetCursor->FetchSingle()) result = StrToIntDef(Trim(FCharSetCursor->GetCursorFieldValue(0)), -1);
  });
  CheckTransactionEnded();
  return result;
}

int TIB_SchemaCache::GetMaxDefaultLength() {
  if (FMaxDefaultLength >= 0) return FMaxDefaultLength;
  if (!FConnection.Connected()) return 0;
  TIB_ConnectCharacteristics c;
  FConnection.GetCharacteristics(c);
  int result = 0;
  // CHAR_LENGTH of a text blob needs Firebird 2.1 or later.
  if (c.dbServer_Major_Version > 2 || (c.dbServer_Major_Version == 2 && c.dbServer_Minor_Version >= 1)) {
    std::string parts;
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
  if (session && session->TimerInterval() != 0) return;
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
  if (FTransaction && FTransaction->Started()) FTransaction->Rollback();
}

void TIB_SchemaCache::DoHandleError(ISC_STATUS ErrCode) {
  switch (ErrCode) {
    case isc_network_error:
    case isc_no_meta_update:
    case isc_unique_key_violation:
      return;
    default:
      throw std::logic_error("Assertion failed: Internal SchemaCache ErrCode: " + std::to_string(ErrCode) +
                             " (IB_SchemaCache.cpp)");
  }
}

}  // namespace lumbro
