// The schema cache's raw cursor: one lookup query on the client calls, text columns only.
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

TIB_SessionBase& SessionOf(TIB_SchemaCache& Cache) {
  TIB_Connection& cn = Cache.GetConnection();
  cn.CheckSession(true);
  return *cn.IB_Session();
}

}  // namespace

TIB_SchemaRawCursor::TIB_SchemaRawCursor(TIB_SchemaCache& Cache) : FSchemaCache(Cache), FCore(SessionOf(Cache)) {}

TIB_SchemaRawCursor::~TIB_SchemaRawCursor() {
  try {
    UnprepareCursor();
  } catch (...) {
    // The core's handle member frees what is left.
  }
}

void TIB_SchemaRawCursor::Check(ISC_STATUS rc) {
  if (rc == 0) return;
  const ISC_STATUS code = FCore.StatusVector()[1];
  TIB_SchemaCache::DoHandleError(code != 0 ? code : rc);
  // A dropped error ends the lookup without a value.
  throw EAbort();
}

bool TIB_SchemaRawCursor::PrepareCursor(const std::string& SQL, int ParamCount, int ColumnCount) {
  if (Prepared()) return true;
  TIB_Connection& cn = FSchemaCache.GetConnection();
  cn.CheckSession(true);
  TIB_Transaction* tr = FSchemaCache.Transaction();
  if (!tr->Started()) tr->SetStarted(true);
  cn.AllocateStmtHandle(FCore.Handle());
  Check(FCore.Prepare(cn.GetPdbHandle(), tr->GetPtrHandle(), zurEncodeA(cn.CharID(), SQL),
                      static_cast<unsigned short>(cn.SQLDialect())));
  if (FCore.ColumnCount() != ColumnCount) {
    UnprepareCursor();
    throw EIB_Error(&cn, E_InvalidColumnCount);
  }
  if (FCore.ParamCount() != ParamCount) {
    UnprepareCursor();
    throw EIB_Error(&cn, E_InvalidParamCount);
  }
  return true;
}

void TIB_SchemaRawCursor::SetCursorParamValue(int Index, const std::string& Value) {
  TIB_Connection& cn = FSchemaCache.GetConnection();
  if (!Prepared() || Index < 0 || Index >= FCore.ParamCount()) throw EIB_Error(&cn, E_InvalidParamCount);
  if (!SetSQLText(FCore.Param(Index), cn.CharID(), Value)) throw EIB_Error(&cn, E_UnsupportedDataType);
}

void TIB_SchemaRawCursor::CloseCursor() { FCore.CloseCursor(); }

bool TIB_SchemaRawCursor::FetchNext() {
  if (!FCore.CursorOpen()) {
    TIB_Transaction* tr = FSchemaCache.Transaction();
    if (!tr->Started()) tr->SetStarted(true);
    Check(FCore.Execute(tr->GetPtrHandle()));
  }
  const ISC_STATUS rc = FCore.Fetch();
  if (IsFetchEnd(rc)) return false;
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
  if (!Prepared() || Index < 0 || Index >= FCore.ColumnCount()) throw EIB_Error(&cn, E_InvalidColumnCount);
  const XSQLVAR& v = FCore.Column(Index);
  const int t = SQLBaseType(v.sqltype);
  if (t != SQL_TEXT && t != SQL_VARYING) throw EIB_Error(&cn, E_UnsupportedDataType);
  return GetSQLText(v, cn.CharID());
}

void TIB_SchemaRawCursor::UnprepareCursor() {
  if (FCore.Allocated()) {
    CloseCursor();
    FSchemaCache.GetConnection().DeallocateStmtHandle(FCore.Handle(), FSchemaCache.GetConnection().Connected());
  }
  FCore.Unprepare();
}

}  // namespace lumbro
