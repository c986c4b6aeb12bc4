// The schema statement on the statement core, and the schema cache's raw cursor on
// it: one lookup query, text columns only.
#include "db/connection/IB_SchemaCache.h"

#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaIdent.h"
#include "db/connection/IB_SchemaInfo.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Called from the constructor's initializer list, so the session check runs before FCore is built
// from the session this returns.
TIB_SessionBase& SessionOf(TIB_Connection& Cn) {
  Cn.CheckSession(true);
  return *Cn.IB_Session();
}

}  // namespace

// ---- TIB_SchemaStatement -----------------------------------------------------------

TIB_SchemaStatement::TIB_SchemaStatement(TIB_Connection& Cn) : FConnection(Cn), FCore(SessionOf(Cn)) {}

// A handle is allocated first. The SQL is then encoded in the connection's character set, and the
// dialect is narrowed to the width the core's Prepare takes.
ISC_STATUS TIB_SchemaStatement::Prepare(TIB_Transaction& Tr, const std::string& SQL) {
  FConnection.AllocateStmtHandle(FCore.Handle());
  return FCore.Prepare(FConnection.GetPdbHandle(), Tr.GetPtrHandle(), zurEncodeA(FConnection.CharID(), SQL),
                       static_cast<unsigned short>(FConnection.SQLDialect()));
}

void TIB_SchemaStatement::SetParam(int Index, const std::string& Value) {
  // An unprepared statement has no known parameter count, so it raises the same error as an index
  // out of range.
  if (!Prepared() || Index < 0 || Index >= FCore.ParamCount()) throw EIB_Error(&FConnection, E_InvalidParamCount);
  if (!SetSQLText(FCore.Param(Index), FConnection.CharID(), Value))
    throw EIB_Error(&FConnection, E_UnsupportedDataType);
}

bool TIB_SchemaStatement::Fetch() {
  const ISC_STATUS rc = FCore.Fetch();
  // The end of rows returns false before Check, so the end code never reaches Check as an error.
  if (IsFetchEnd(rc)) return false;
  Check(rc);
  return true;
}

void TIB_SchemaStatement::Release(bool CacheHandle) {
  // Only an allocated handle has a cursor to close and a handle to give back. Unprepare runs
  // either way, so Prepared() is false afterwards.
  if (FCore.Allocated()) {
    FCore.CloseCursor();
    FConnection.DeallocateStmtHandle(FCore.Handle(), CacheHandle);
  }
  FCore.Unprepare();
}

// ---- TIB_SchemaRawCursor -------------------------------------------------------------

TIB_SchemaRawCursor::TIB_SchemaRawCursor(TIB_SchemaCache& Cache)
    : TIB_SchemaStatement(Cache.GetConnection()), FSchemaCache(Cache) {}

// Errors are swallowed here, because an exception leaving a destructor would end the program.
TIB_SchemaRawCursor::~TIB_SchemaRawCursor() {
  try {
    UnprepareCursor();
  } catch (...) {
    // The core's handle member frees what is left.
  }
}

void TIB_SchemaRawCursor::Check(ISC_STATUS rc) {
  if (rc == 0) return;
  // The status vector's second entry holds the error code; rc is used when that entry is zero.
  const ISC_STATUS code = FCore.StatusVector()[1];
  TIB_SchemaCache::DoHandleError(code != 0 ? code : rc);
  // A dropped error ends the lookup without a value.
  throw EAbort();
}

bool TIB_SchemaRawCursor::PrepareCursor(const std::string& SQL, int ParamCount, int ColumnCount) {
  // Once prepared, later calls return true at once, so their SQL and counts are not looked at.
  if (Prepared()) return true;
  TIB_Connection& cn = FSchemaCache.GetConnection();
  cn.CheckSession(true);
  TIB_Transaction* tr = FSchemaCache.Transaction();
  // The cache's transaction is started here and in FetchNext, so whichever runs first starts it.
  if (!tr->Started()) tr->SetStarted(true);
  Check(Prepare(*tr, SQL));
  if (FCore.ColumnCount() != ColumnCount) {
    // The statement is unprepared before raising, so the next PrepareCursor prepares again instead
    // of returning true early.
    UnprepareCursor();
    throw EIB_Error(&cn, E_InvalidColumnCount);
  }
  if (FCore.ParamCount() != ParamCount) {
    UnprepareCursor();
    throw EIB_Error(&cn, E_InvalidParamCount);
  }
  return true;
}

bool TIB_SchemaRawCursor::FetchNext() {
  // Execution happens only when no cursor is open, so successive calls walk the rows of one
  // execution.
  if (!FCore.CursorOpen()) {
    TIB_Transaction* tr = FSchemaCache.Transaction();
    if (!tr->Started()) tr->SetStarted(true);
    Check(FCore.Execute(tr->GetPtrHandle()));
  }
  return Fetch();
}

bool TIB_SchemaRawCursor::FetchSingle() {
  // Closing first makes the lookup execute afresh with the current parameters. Closing afterwards
  // leaves no cursor for the next call, and only the first row is read.
  CloseCursor();
  const bool found = FetchNext();
  CloseCursor();
  return found;
}

std::string TIB_SchemaRawCursor::GetCursorFieldValue(int Index) {
  if (!Prepared() || Index < 0 || Index >= FCore.ColumnCount()) throw EIB_Error(&FConnection, E_InvalidColumnCount);
  const XSQLVAR& v = FCore.Column(Index);
  const int t = SQLBaseType(v.sqltype);
  if (t != SQL_TEXT && t != SQL_VARYING) throw EIB_Error(&FConnection, E_UnsupportedDataType);
  return GetSQLText(v, FConnection.CharID());
}

// The handle goes into the connection's cache only while connected.
void TIB_SchemaRawCursor::UnprepareCursor() { Release(FConnection.Connected()); }

}  // namespace lumbro
