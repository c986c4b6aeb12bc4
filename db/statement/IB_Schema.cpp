// The cursor over the system tables.
#include "db/statement/IB_Schema.h"

#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

// ---------------------------------------------------------------------------
// TIB_SchemaCursor

TIB_SchemaCursor::TIB_SchemaCursor(TComponent* AOwner) : TIB_Cursor(AOwner) {}

// Key links are never auto-defined for this cursor. When no transaction is set but a connection
// is, the connection's schema-cache transaction is used before the ordinary check runs.
TIB_Transaction* TIB_SchemaCursor::CheckTransaction(bool RequestStart, TIB_TransactionMode TranMode,
                                                    bool MustReturnValidInstance) {
  SetKeyLinksAutoDefine(false);
  if (!GetTransaction() && GetConnection()) SetTransaction(GetConnection()->SchemaCacheTransaction());
  return TIB_Cursor::CheckTransaction(RequestStart, TranMode, MustReturnValidInstance);
}

namespace {

// DefaultNoTrimming off until the scope ends, so text columns get the
// default right trimming.
auto TrimmingDefaultOn(TIB_Connection* cn) {
  // The connection's setting is captured before it is cleared, so the guard can put it back. With
  // no connection, nothing changes and the guard does nothing.
  const bool old = cn ? cn->DefaultNoTrimming() : false;
  if (cn) cn->SetDefaultNoTrimming(false);
  return TScopeGuard{[cn, old] {
    if (cn) cn->SetDefaultNoTrimming(old);
  }};
}

}  // namespace

bool TIB_SchemaCursor::SysPrepare() {
  TIB_Transaction* t = CheckTransaction(false, tmReadRecord, true);
  // This is read after the check with RequestStart false, so it tells whether some caller had
  // already started the transaction.
  FTransactionWasStarted = t && t->Started();
  auto trimming = TrimmingDefaultOn(GetConnection());
  return TIB_Cursor::SysPrepare();
}

void TIB_SchemaCursor::SysUpdateTrimming(TIB_Column& AField) {
  auto trimming = TrimmingDefaultOn(GetConnection());
  TIB_Cursor::SysUpdateTrimming(AField);
}

}  // namespace lumbro
