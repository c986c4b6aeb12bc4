// The schema cache's raw cursor: one lookup query on the client calls, text columns only.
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

}  // namespace lumbro
