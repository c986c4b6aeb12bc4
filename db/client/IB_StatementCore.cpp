// One statement on the plain client calls: handle, descriptor areas, row buffers and their steps.
#include "db/client/IB_StatementCore.h"

#include <algorithm>

namespace lumbro {

TIB_StatementCore::TIB_StatementCore(TIB_SessionBase& Session) : FSession(&Session), FHandle(&Session) {}

// Reads the status vector as (kind, value) pairs up to isc_arg_end or the array's end; true only
// when an isc_arg_gds pair carries Code.
bool TIB_StatementCore::StatusHas(ISC_STATUS Code) const {
  for (std::size_t i = 0; i + 1 < FStatus.size() && FStatus[i] != isc_arg_end; i += 2)
    if (FStatus[i] == isc_arg_gds && FStatus[i + 1] == Code) return true;
  return false;
}

// With the handle reset, the next Prepare finds no handle and allocates a fresh one; rc comes back
// unchanged so callers can write return Fail(rc).
ISC_STATUS TIB_StatementCore::Fail(ISC_STATUS rc) {
  // The handle is of no use after a failed prepare; its status is not the
  // one to report.
  FHandle.Reset();
  FPrepared = false;
  return rc;
}

// Prepares with a one-variable output area, then grows it when the server reports more columns:
// for 5 columns, sqld comes back 5 against sqln 1, so EnsureOut(5) and a second describe fill all
// five. The input area follows the same two-step pattern.
ISC_STATUS TIB_StatementCore::Prepare(isc_db_handle* Db, isc_tr_handle* Tr, std::string_view SQL,
                                      unsigned short Dialect) {
  CloseQuietly();
  FPrepared = false;
  FStatus.fill(0);
  ISC_STATUS* status = FStatus.data();
  if (!FHandle) {
    FHandle = TIB_StatementHandle(FSession);
    if (const ISC_STATUS rc = FSession->isc_dsql_allocate_statement(status, Db, FHandle.Address()); rc != 0)
      return Fail(rc);
  }
  FreeAreas();
  EnsureOut(1);
  const std::string text(SQL);
  // A length of 0 tells the client library the text ends at its terminator.
  if (const ISC_STATUS rc = PrepareText(status, Tr, text.c_str(), 0, Dialect); rc != 0) return Fail(rc);
  if (FOut->sqld > FOut->sqln) {
    EnsureOut(FOut->sqld);
    if (const ISC_STATUS rc = DescribeOut(status, 1); rc != 0) return Fail(rc);
  }
  EnsureIn(1);
  if (const ISC_STATUS rc = DescribeIn(status, 1); rc != 0) return Fail(rc);
  if (FIn->sqld > FIn->sqln) {
    EnsureIn(FIn->sqld);
    if (const ISC_STATUS rc = DescribeIn(status, 1); rc != 0) return Fail(rc);
  }
  Bind();
  FPrepared = true;
  return 0;
}

// Keeps a larger area and reports its full capacity in sqln: with capacity 5, EnsureOut(2) leaves
// sqln at 5. Growing replaces the area, so earlier descriptions are lost.
void TIB_StatementCore::EnsureOut(int N) {
  N = std::max(N, 1);
  if (FOut && N <= FOutCap) {
    FOut->sqln = static_cast<short>(FOutCap);
    return;
  }
  FOut = NewXSQLDA(static_cast<short>(N));
  FOutCap = N;
}

// Unlike EnsureOut, sqln is set to N even when the area is larger.
void TIB_StatementCore::EnsureIn(int N) {
  N = std::max(N, 1);
  if (!FIn || N > FInCap) {
    FIn = NewXSQLDA(static_cast<short>(N));
    FInCap = N;
  }
  FIn->sqln = static_cast<short>(N);
}

// Makes the output area a single undescribed variable of the given type and length, with its
// buffer laid out.
void TIB_StatementCore::DeclareOut(short SQLType, short SQLLen) {
  EnsureOut(1);
  FOut->sqld = 1;
  XSQLVAR& v = FOut->sqlvar[0];
  v = XSQLVAR{};
  v.sqltype = SQLType;
  v.sqllen = SQLLen;
  BindArea(*FOut, FOutBuffer);
}

void TIB_StatementCore::FreeAreas() {
  FIn.reset();
  FOut.reset();
  FInCap = 0;
  FOutCap = 0;
}

ISC_STATUS TIB_StatementCore::PrepareText(ISC_STATUS* Status, isc_tr_handle* Tr, const char* Text,
                                          unsigned short Length, unsigned short Dialect) {
  return FSession->isc_dsql_prepare(Status, Tr, FHandle.Address(), Length, Text, Dialect, FOut.get());
}

ISC_STATUS TIB_StatementCore::DescribeOut(ISC_STATUS* Status, unsigned short DaVersion) {
  return FSession->isc_dsql_describe(Status, FHandle.Address(), DaVersion, FOut.get());
}

ISC_STATUS TIB_StatementCore::DescribeIn(ISC_STATUS* Status, unsigned short DaVersion) {
  return FSession->isc_dsql_describe_bind(Status, FHandle.Address(), DaVersion, FIn.get());
}

// A VARCHAR of sqllen 10 needs 12 bytes, rounded to 16, plus the 8-byte indicator: a 24-byte slot.
// Every variable's pointers land in Buffer, so Buffer must not be reassigned until the area is
// bound again.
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
    // Setting the low bit marks the variable nullable, so the indicator is always read or written.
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
  const ISC_STATUS rc = ExecuteWith(FStatus.data(), Tr, 1, ParamCount() > 0 ? FIn.get() : nullptr);
  // Only a successful execution of a statement that has columns leaves a cursor to close.
  FCursorOpen = rc == 0 && ColumnCount() > 0;
  return rc;
}

ISC_STATUS TIB_StatementCore::Execute2(isc_tr_handle* Tr) {
  CloseQuietly();
  FStatus.fill(0);
  // The single row goes straight into the output area, so no cursor is recorded as open.
  return Execute2With(FStatus.data(), Tr, 1, ParamCount() > 0 ? FIn.get() : nullptr,
                      ColumnCount() > 0 ? FOut.get() : nullptr);
}

ISC_STATUS TIB_StatementCore::SetCursorName(const std::string& Name) {
  FStatus.fill(0);
  return NameCursor(FStatus.data(), Name);
}

ISC_STATUS TIB_StatementCore::Fetch() {
  FStatus.fill(0);
  const ISC_STATUS rc = FetchWith(FStatus.data(), 1, FOut.get());
  // The server keeps a cursor open after its last row: closed here, so the
  // next execution does not find it open; after an error it is of no use.
  if (rc != 0) CloseQuietly();
  return rc;
}

ISC_STATUS TIB_StatementCore::CloseCursor() {
  if (!FCursorOpen) return 0;
  FCursorOpen = false;
  FStatus.fill(0);
  return CloseWith(FStatus.data());
}

// Closes with a throwaway status so FStatus keeps the error that caused the close.
void TIB_StatementCore::CloseQuietly() {
  if (!FCursorOpen) return;
  FCursorOpen = false;
  TIB_StatusVector status{};
  CloseWith(status.data());
}

ISC_STATUS TIB_StatementCore::Drop() {
  CloseQuietly();
  FPrepared = false;
  FStatus.fill(0);
  return FHandle.Free(FStatus.data());
}

// Clears state only; the handle stays allocated for reuse.
void TIB_StatementCore::Unprepare() {
  FCursorOpen = false;
  FPrepared = false;
}

}  // namespace lumbro
