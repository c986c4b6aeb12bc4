// The schema queries that run on plain client calls.
#include "db/connection/IB_SchemaInfo.h"

#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Handles.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_StatementCore.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_ConnectQueries.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaIdent.h"
#include "db/connection/IB_SchemaRawQuery.h"
#include "db/connection/IB_Transaction.h"
#include "platform/plTick.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Wraps s in single quotes and doubles each single quote inside, so O'Neil becomes 'O''Neil' and
// the value cannot close the SQL literal early.
std::string Quoted(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r + "'";
}

}  // namespace

TIB_RawSchemaQuery::TIB_RawSchemaQuery(TIB_Connection& Cn, TIB_Transaction* Tr, int MaxTextBytes)
    : TIB_SchemaStatement(Cn), FMaxTextBytes(MaxTextBytes) {
  // When the chosen transaction is not yet started, this query starts it and records that in
  // FWasStarted. Finish and the destructor then end only a transaction this query began.
  FTransaction = SchemaQueryTransaction(Cn, Tr);
  if (!FTransaction) throw EIB_Error(&Cn, E_InvalidInternalTransaction);
  FWasStarted = FTransaction->Started();
  if (!FWasStarted) FTransaction->SetStarted(true);
}

TIB_RawSchemaQuery::~TIB_RawSchemaQuery() {
  // Rolls back only when Finish never ran, this object started the transaction, and the
  // transaction is still running.
  try {
    // The core's handle member drops a statement still open.
    if (!FDone && !FWasStarted && FTransaction->Started()) FTransaction->Rollback();
  } catch (...) {
    // The error that got us here is the one to report.
  }
}

bool TIB_RawSchemaQuery::Prepare(const std::string& SQL, bool MissingTableIsEmpty) {
  const ISC_STATUS rc = TIB_SchemaStatement::Prepare(*FTransaction, SQL);
  // A missing table gives false only when the caller asked for that and the status vector holds a
  // relation error; every other failure goes to Check.
  if (rc != 0 && MissingTableIsEmpty && rc == isc_dsql_error && FCore.StatusHas(isc_dsql_relation_err)) return false;
  Check(rc);
  // Coerce rewrites the output descriptor before any fetch, so Column only meets the types
  // GetVarStr handles.
  Coerce();
  return true;
}

void TIB_RawSchemaQuery::Execute(const std::string& CursorPrefix) {
  Check(FCore.Execute(FTransaction->GetPtrHandle()));
  // The cursor name is the prefix plus the tick count, so "C_SchemaInfo_" at tick 123456 gives
  // C_SchemaInfo_123456; an empty prefix leaves the cursor unnamed.
  if (!CursorPrefix.empty()) Check(FCore.SetCursorName(CursorPrefix + std::to_string(GetTickCount())));
}

bool TIB_RawSchemaQuery::Fetch() {
  const ISC_STATUS rc = FCore.Fetch();
  // End of data is an ordinary false; any other non-zero status goes to Check.
  if (IsFetchEnd(rc)) return false;
  Check(rc);
  return true;
}

void TIB_RawSchemaQuery::Close() { Check(FCore.CloseCursor()); }

std::string TIB_RawSchemaQuery::Column(int i) const { return GetVarStr(i, &FCore.Out(), FConnection.CharID()); }

// An index outside the column range counts as NULL instead of failing.
bool TIB_RawSchemaQuery::IsNull(int i) const { return i < 0 || i >= FCore.ColumnCount() || IsSQLNull(FCore.Column(i)); }

void TIB_RawSchemaQuery::Finish(bool CacheHandle) {
  Check(FCore.CloseCursor());
  Release(CacheHandle);
  // Marking the query done stops the destructor from rolling back. The commit happens only for a
  // transaction this query started that is writable and has no cursor still open.
  FDone = true;
  if (!FWasStarted && !FTransaction->ReadOnly() && FTransaction->OpenCursors() == 0) FTransaction->Commit();
}

void TIB_RawSchemaQuery::Coerce() {
  for (int i = 0; i < FCore.ColumnCount(); ++i) {
    XSQLVAR& v = FCore.Column(i);
    const int t = SQLBaseType(v.sqltype);
    // Text columns keep their length but are refused when longer than FMaxTextBytes; zero or less
    // means no limit. VARYING columns end up as nullable fixed text below.
    if (t == SQL_TEXT || t == SQL_VARYING) {
      if (FMaxTextBytes > 0 && v.sqllen > FMaxTextBytes) throw EIB_Error(&FConnection, E_SchemaColumnTooLong);
    } else if (t == SQL_LONG || t == SQL_SHORT) {
      // 16- and 32-bit integers are widened to a nullable 32-bit column with scale 0, which
      // GetVarStr prints in decimal.
      v.sqltype = SQL_LONG | 1;
      v.sqllen = 4;
      v.sqlscale = 0;
      continue;
    } else {
      // Every other type is read back as 64 bytes of text.
      v.sqllen = 64;
    }
    // The low bit marks the column nullable, so its indicator is filled and GetVarStr can detect
    // NULL.
    v.sqltype = SQL_TEXT | 1;
  }
  // Bind comes after every column is rewritten, so it sees the coerced types and lengths.
  FCore.Bind();
}

void TIB_RawSchemaQuery::Check(ISC_STATUS rc) {
  if (rc != 0) FCore.Session().HandleException(&FConnection, rc, FCore.Status(), true);
}

void RunRawSchemaQuery(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List, const std::string& SQL,
                       const std::string& CursorPrefix, bool MissingTableIsEmpty,
                       const std::function<void(TIB_RawSchemaQuery&)>& Line, bool CacheHandle, int MaxTextBytes) {
  // The guard covers the whole run, and the list is emptied even when there is no connection, so a
  // disconnected call leaves it empty.
  TUpdateGuard guard(List);
  List.Clear();
  if (!Cn || !Cn->Connected()) return;
  Cn->CheckSession(true);
  TIB_RawSchemaQuery q(*Cn, Tr, MaxTextBytes);
  // With MissingTableIsEmpty, a missing table ends here: the query is finished, which commits a
  // transaction it started, and the list stays empty.
  if (!q.Prepare(SQL, MissingTableIsEmpty)) {
    q.Finish(CacheHandle);
    return;
  }
  q.Execute(CursorPrefix);
  while (q.Fetch()) Line(q);
  q.Finish(CacheHandle);
}

std::string GetVarStr(int ii, const XSQLDA* POut_DA, int CharID) {
  if (ii < 0 || !POut_DA || ii >= POut_DA->sqld) return std::string();
  const XSQLVAR& v = POut_DA->sqlvar[ii];
  // NULL needs both the nullable bit and an indicator of -1.
  if ((v.sqltype & 1) && v.sqlind && *v.sqlind == -1) return std::string();
  switch (SQLBaseType(v.sqltype)) {
    case SQL_TEXT:
      // Fixed text is decoded using the connection's character set id and trimmed, so column
      // padding does not reach the lists.
      return Trim(zurDecodeA(CharID, LoadSQLText(v.sqltype, v.sqllen, v.sqldata)));
    case SQL_LONG: {
      int64_t n = 0;
      // The value is read into 64 bits and printed in decimal.
      LoadSQLInteger(v.sqltype, v.sqldata, n);
      return std::to_string(n);
    }
    default:
      throw EIB_Error(E_UnsupportedSchemaDatatype);
  }
}

TIB_Transaction* SchemaQueryTransaction(TIB_Connection& Cn, TIB_Transaction* Tr) {
  if (Tr) return Tr;
  if (TIB_Transaction* t = Cn.SchemaCacheTransaction()) return t;
  return Cn.DefaultTransaction();
}

void SchemaVersionInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List) {
  // The SQL joins item and version into one column, so each row adds one "item=version" line; a
  // missing ZUR$SCHEMA_VERSION gives an empty list.
  static const std::string sql =
      "SELECT CAST( ZUR$ITEM AS VARCHAR( 33 ))\r\n"
      "    || '=' ||\r\n"
      "       CAST( ZUR$VERSION AS VARCHAR( 33 ))\r\n"
      "FROM ZUR$SCHEMA_VERSION\r\n"
      "ORDER BY 1";
  RunRawSchemaQuery(Cn, Tr, List, sql, "C_SchemaInfo_", true, [&](TIB_RawSchemaQuery& q) { List.Add(q.Column(0)); });
}

void SchemaCharacterSets(TIB_Connection* Cn, TIB_Transaction* Tr, std::vector<TIB_CharacterSetEntry>& Entries) {
  Entries.clear();
  // The entries go to Entries, so the list that the runner clears is only a throwaway.
  TStringList unused;
  RunRawSchemaQuery(Cn, Tr, unused,
         "SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS",
         "C_CharSets_", false, [&](TIB_RawSchemaQuery& q) {
           TIB_CharacterSetEntry e;
           // A column that does not parse as a number gives Id -1 or BytesPerChar 1.
           e.Id = StrToIntDef(q.Column(0), -1);
           e.Name = q.Column(1);
           e.BytesPerChar = StrToIntDef(q.Column(2), 1);
           Entries.push_back(std::move(e));
         },
         /*CacheHandle=*/false);
}

void SchemaCharacterSetList(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List) {
  std::string sql =
      "SELECT C.RDB$CHARACTER_SET_NAME\r\n"
      "     , C.RDB$CHARACTER_SET_ID\r\n"
      "     , C.RDB$DEFAULT_COLLATE_NAME\r\n"
      "     , C.RDB$BYTES_PER_CHARACTER\r\n"
      "FROM RDB$CHARACTER_SETS C\r\n"
      "WHERE EXISTS ( SELECT 1 FROM RDB$FIELDS F\r\n"
      "               WHERE F.RDB$CHARACTER_SET_ID = C.RDB$CHARACTER_SET_ID )\r\n"
      "   OR EXISTS ( SELECT 1 FROM RDB$RELATION_FIELDS RF\r\n"
      "               JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r\n"
      "               WHERE F.RDB$CHARACTER_SET_ID = C.RDB$CHARACTER_SET_ID )\r\n"
      "   OR C.RDB$CHARACTER_SET_NAME = ";
  // The connection's own character set is always listed: its name in upper case, or NONE when
  // blank, as a quoted literal. With no connection the runner returns before this SQL is used.
  if (Cn) sql += Quoted(Trim(Cn->CharSet()).empty() ? std::string("NONE") : AnsiUpperCase(Trim(Cn->CharSet())));
  sql +=
      "\r\n"
      "   OR C.RDB$CHARACTER_SET_ID <= 4\r\n"
      "ORDER BY 1";
  RunRawSchemaQuery(Cn, Tr, List, sql, "C_CharList_", false, [&](TIB_RawSchemaQuery& q) {
    // A row (X, 7, X_CI, 1) gives "X=CS=7;CL=X_CI;BT=1;".
    List.Add(q.Column(0) + "=CS=" + q.Column(1) + ";CL=" + q.Column(2) + ";BT=" + q.Column(3) + ";");
  });
}

void SchemaCollationList(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List) {
  static const std::string sql =
      "SELECT CO.RDB$CHARACTER_SET_ID, CO.RDB$COLLATION_ID, CO.RDB$COLLATION_NAME\r\n"
      "FROM RDB$COLLATIONS CO\r\n"
      "WHERE EXISTS ( SELECT 1 FROM RDB$FIELDS F\r\n"
      "               WHERE F.RDB$CHARACTER_SET_ID = CO.RDB$CHARACTER_SET_ID\r\n"
      "                 AND COALESCE( F.RDB$COLLATION_ID, 0 ) = CO.RDB$COLLATION_ID )\r\n"
      "   OR EXISTS ( SELECT 1 FROM RDB$RELATION_FIELDS RF\r\n"
      "               JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r\n"
      "               WHERE F.RDB$CHARACTER_SET_ID = CO.RDB$CHARACTER_SET_ID\r\n"
      "                 AND RF.RDB$COLLATION_ID = CO.RDB$COLLATION_ID )\r\n"
      "ORDER BY 1, 2";
  RunRawSchemaQuery(Cn, Tr, List, sql, "C_CollateList_", false, [&](TIB_RawSchemaQuery& q) {
    // A row (3, 1, NAME) gives "3.1=CL=NAME;", with the character set id first and the collation
    // id second.
    List.Add(q.Column(0) + "." + q.Column(1) + "=CL=" + q.Column(2) + ";");
  });
}

void SchemaCharacterSetInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List) {
  static const std::string sql =
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME\r\n"
      "     , F.RDB$CHARACTER_LENGTH, F.RDB$CHARACTER_SET_ID\r\n"
      "     , COALESCE( RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID )\r\n"
      "FROM RDB$RELATION_FIELDS RF\r\n"
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r\n"
      "WHERE F.RDB$FIELD_TYPE IN ( 14, 37 )\r\n"
      "ORDER BY 1, 2";
  // Asked of the database itself: the connection takes its default from
  // this list.
  const std::string defCharSet = (Cn && Cn->Connected() && Cn->IB_Session())
                                     ? GetDefaultCharSet(*Cn->IB_Session(), Cn->GetPdbHandle(), 3, Cn)
                                     : std::string();
  RunRawSchemaQuery(Cn, Tr, List, sql, "C_CharInfo_", false, [&](TIB_RawSchemaQuery& q) {
    // Cn is not null here, because the runner returns before fetching when it is.
    List.Add(Cn->mkVarIdent(q.Column(0)) + "." + Cn->mkVarIdent(q.Column(1)) + "=CL=" + q.Column(2) + ";CS=" +
             q.Column(3) + ";CO=" + q.Column(4) + ";");
  });
  // Inserted at index 0 after the run, so this line comes before every row whatever order the
  // query used; defCharSet is empty when there was no session.
  if (Cn && Cn->Connected()) List.Insert(0, "ZUR$DATABASE.ZUR$DEF_CHAR_SET_NAME=CS=" + defCharSet + ";");
}

bool GetGeneratorValue(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& GeneratorName, int64_t Increment,
                       int64_t& GeneratorValue) {
  // Set first so the unconnected return leaves -1.
  GeneratorValue = -1;
  if (!Cn || !Cn->Connected()) return false;
  Cn->CheckSession(true);
  TIB_SessionBase& session = *Cn->IB_Session();
  // CheckedIdent raises before any SQL runs when the name is neither a plain nor a quoted
  // identifier; the increment is written in decimal.
  const std::string sql = "SELECT GEN_ID( " + CheckedIdent(*Cn, GeneratorName) + ", " + std::to_string(Increment) +
                          " ) FROM RDB$DATABASE";
  const std::string text = zurEncodeA(Cn->CharID(), sql);
  const int dialect = Cn->SQLDialect();
  TIB_StatementCore result(session);
  // Dialects below 3 get a 4-byte result; dialect 3 gets an 8-byte one.
  result.DeclareOut(dialect < 3 ? SQL_LONG : SQL_INT64, dialect < 3 ? 4 : 8);
  ISC_STATUS_ARRAY st = {};
  auto check = [&](ISC_STATUS rc) {
    if (rc != 0) session.HandleException(Cn, rc, st, true);
  };
  // The caller's transaction is used only when it is started and its handle is not the all-ones
  // value; otherwise a transaction is made for this one call.
  if (Tr && Tr->Started() && *Tr->GetPtrHandle() != static_cast<isc_tr_handle>(~0u)) {
    check(session.isc_dsql_exec_immed2(st, Cn->GetPdbHandle(), Tr->GetPtrHandle(), static_cast<unsigned short>(text.size()),
                                       text.c_str(), static_cast<unsigned short>(dialect), nullptr, result.OutDa()));
  } else {
    // A read-committed, no-wait, auto-commit write transaction, so the increment is committed at
    // once.
    static const char tpb[] = {isc_tpb_version3,    isc_tpb_write,  isc_tpb_read_committed,
                               isc_tpb_rec_version, isc_tpb_nowait, isc_tpb_autocommit};
    isc_teb teb{Cn->GetPdbHandle(), static_cast<ISC_LONG>(sizeof tpb), tpb};
    const bool trace = session.ClientMonitorHooksIn();
    if (trace) session.OutputToMonitor("Start Transaction for GetGeneratorValue()");
    // tr owns the handle of this transaction; the commit below ends it, and any error in between
    // goes through check.
    TIB_TransactionHandle tr(&session);
    check(session.isc_start_multiple(st, tr.Address(), 1, &teb));
    check(session.isc_dsql_exec_immed2(st, Cn->GetPdbHandle(), tr.Address(), static_cast<unsigned short>(text.size()),
                                       text.c_str(), static_cast<unsigned short>(dialect), nullptr, result.OutDa()));
    if (trace) session.OutputToMonitor("Commit Transaction for GetGeneratorValue()");
    check(session.isc_commit_transaction(st, tr.Address()));
  }
  // Column 0 holds the single GEN_ID result, loaded as an integer of the size declared above.
  LoadSQLInteger(result.Column(0).sqltype, result.Column(0).sqldata, GeneratorValue);
  return true;
}

}  // namespace lumbro
