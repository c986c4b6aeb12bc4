// One statement on the plain client calls: handle, descriptor areas, row buffers and their steps.
#include "db/client/IB_StatementCore.h"

#include <algorithm>

namespace lumbro {

namespace {

// An area of at least one variable, so that a statement without columns
// or parameters still hands the client a valid one.
TIB_XSQLDAPtr AreaFor(int n) { return NewXSQLDA(static_cast<short>(std::max(n, 1))); }

}  // namespace

TIB_StatementCore::TIB_StatementCore(TIB_SessionBase& Session) : FSession(&Session), FHandle(&Session) {}

bool TIB_StatementCore::StatusHas(ISC_STATUS Code) const {
  for (std::size_t i = 0; i + 1 < FStatus.size() && FStatus[i] != isc_arg_end; i += 2)
    if (FStatus[i] == isc_arg_gds && FStatus[i + 1] == Code) return true;
  return false;
}

ISC_STATUS TIB_StatementCore::Fail(ISC_STATUS rc) {
  // The handle is of no use after a failed prepare; its status is not the
  // one to report.
  FHandle.Reset();
  FPrepared = false;
  return rc;
}

ISC_STATUS TIB_StatementCore::Prepare(isc_db_handle* Db, isc_tr_handle* Tr, std::string_view SQL,
                                      unsigned short Dialect) {
  CloseQuietly();
  FPrepared = false;
  FStatus.fill(0);
  if (!FHandle) {
    FHandle = TIB_StatementHandle(FSession);
    if (const ISC_STATUS rc = FSession->isc_dsql_allocate_statement(FStatus.data(), Db, FHandle.Address()); rc != 0)
      return Fail(rc);
  }
  FOut = AreaFor(1);
  const std::string text(SQL);
  if (const ISC_STATUS rc = FSession->isc_dsql_prepare(FStatus.data(), Tr, FHandle.Address(),
                                                       static_cast<unsigned short>(0), text.c_str(), Dialect,
                                                       FOut.get());
      rc != 0)
    return Fail(rc);
  if (FOut->sqld > FOut->sqln) {
    FOut = AreaFor(FOut->sqld);
    if (const ISC_STATUS rc = FSession->isc_dsql_describe(FStatus.data(), FHandle.Address(), 1, FOut.get()); rc != 0)
      return Fail(rc);
  }
  FIn = AreaFor(1);
  if (const ISC_STATUS rc = FSession->isc_dsql_describe_bind(FStatus.data(), FHandle.Address(), 1, FIn.get()); rc != 0)
    return Fail(rc);
  if (FIn->sqld > FIn->sqln) {
    FIn = AreaFor(FIn->sqld);
    if (const ISC_STATUS rc = FSession->isc_dsql_describe_bind(FStatus.data(), FHandle.Address(), 1, FIn.get());
        rc != 0)
      return Fail(rc);
  }
  Bind();
  FPrepared = true;
  return 0;
}

void TIB_StatementCore::BindArea(XSQLDA& Da, std::vector<char>& Buffer) {
  // Each variable: its indicator, then its data, on 8-byte boundaries.
  auto slot = [](const XSQLVAR& v) {
    const auto n = static_cast<std::size_t>(std::max<short>(v.sqllen, 0)) + (IsVarText(v.sqltype) ? 2 : 0);
    return 8 + ((n + 7) & ~std::size_t{7});
  };
  std::size_t total = 0;
  for (int i = 0; i < Da.sqld; ++i) total += slot(Da.sqlvar[i]);
  Buffer.assign(total, 0);
  std::size_t off = 0;
  for (int i = 0; i < Da.sqld; ++i) {
    XSQLVAR& v = Da.sqlvar[i];
    v.sqltype |= 1;
    v.sqlind = reinterpret_cast<short*>(Buffer.data() + off);
    v.sqldata = Buffer.data() + off + 8;
    off += slot(v);
  }
}

void TIB_StatementCore::Bind() {
  if (FOut) BindArea(*FOut, FOutBuffer);
  if (FIn) BindArea(*FIn, FInBuffer);
}

ISC_STATUS TIB_StatementCore::Execute(isc_tr_handle* Tr) {
  CloseQuietly();
  FStatus.fill(0);
  const ISC_STATUS rc = FSession->isc_dsql_execute(FStatus.data(), Tr, FHandle.Address(), 1,
                                                   ParamCount() > 0 ? FIn.get() : nullptr);
  FCursorOpen = rc == 0 && ColumnCount() > 0;
  return rc;
}

ISC_STATUS TIB_StatementCore::Execute2(isc_tr_handle* Tr) {
  CloseQuietly();
  FStatus.fill(0);
  return FSession->isc_dsql_execute2(FStatus.data(), Tr, FHandle.Address(), 1, ParamCount() > 0 ? FIn.get() : nullptr,
                                     ColumnCount() > 0 ? FOut.get() : nullptr);
}

ISC_STATUS TIB_StatementCore::SetCursorName(const std::string& Name) {
  FStatus.fill(0);
  return FSession->isc_dsql_set_cursor_name(FStatus.data(), FHandle.Address(), Name.c_str(), 0);
}

ISC_STATUS TIB_StatementCore::Fetch() {
  FStatus.fill(0);
  const ISC_STATUS rc = FSession->isc_dsql_fetch(FStatus.data(), FHandle.Address(), 1, FOut.get());
  // The server keeps a cursor open after its last row: closed here, so the
  // next execution does not find it open; after an error it is of no use.
  if (rc != 0) CloseQuietly();
  return rc;
}

ISC_STATUS TIB_StatementCore::CloseCursor() {
  if (!FCursorOpen) return 0;
  FCursorOpen = false;
  FStatus.fill(0);
  return FSession->isc_dsql_free_statement(FStatus.data(), FHandle.Address(), DSQL_close);
}

void TIB_StatementCore::CloseQuietly() {
  if (!FCursorOpen) return;
  FCursorOpen = false;
  TIB_StatusVector status{};
  FSession->isc_dsql_free_statement(status.data(), FHandle.Address(), DSQL_close);
}

ISC_STATUS TIB_StatementCore::Drop() {
  CloseQuietly();
  FPrepared = false;
  FStatus.fill(0);
  return FHandle.Free(FStatus.data());
}

void TIB_StatementCore::Unprepare() {
  FCursorOpen = false;
  FPrepared = false;
}

}  // namespace lumbro
