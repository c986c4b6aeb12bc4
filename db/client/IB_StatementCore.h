// One statement on the plain client calls, with no component around it: it
// owns the statement handle, the input and output descriptor areas and
// their row buffers, and runs prepare, describe, bind, execute (with and
// without a cursor, execute2 for a singleton), fetch and close. Values are
// read and written through IB_SQLValue.h.
//
// The calls give the client's result code and leave its status in
// Status(); raising is the caller's choice, so each user keeps its own
// error handling. A failed prepare drops the handle, a failed fetch closes
// the cursor, and whatever is still open when the core goes is freed
// through its handle member.
//
// An owner that binds its own rows (the statement component) uses the
// single steps instead (PrepareText, DescribeOut, DescribeIn, ExecuteWith,
// Execute2With, FetchWith, CloseWith): they take the owner's status
// vector and row areas, and keep no cursor state of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/client/IB_Handles.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Session.h"

namespace lumbro {

class TIB_StatementCore {
 public:
  explicit TIB_StatementCore(TIB_SessionBase& Session);
  // A core whose session is set later (before the first call).
  TIB_StatementCore() = default;
  void SetSession(TIB_SessionBase& Session) { FSession = &Session; }
  TIB_StatementCore(const TIB_StatementCore&) = delete;
  TIB_StatementCore& operator=(const TIB_StatementCore&) = delete;

  TIB_SessionBase& Session() const { return *FSession; }
  // The status of the last call that failed (or of the last call).
  ISC_STATUS* Status() { return FStatus.data(); }
  const TIB_StatusVector& StatusVector() const { return FStatus; }
  // True when the status holds Code as one of its error codes.
  bool StatusHas(ISC_STATUS Code) const;

  // ---- The handle ---------------------------------------------------------------
  // The owner may allocate it itself (the connection's handle cache) into
  // Handle().Address() before Prepare; else Prepare allocates it.
  TIB_StatementHandle& Handle() { return FHandle; }
  const TIB_StatementHandle& Handle() const { return FHandle; }
  bool Allocated() const { return static_cast<bool>(FHandle); }
  bool Prepared() const { return FPrepared; }
  bool CursorOpen() const { return FCursorOpen; }

  // ---- Steps ------------------------------------------------------------------------
  // Prepares SQL (bytes in the attachment's character set), describes the
  // output and the input variables and binds both to row buffers (every
  // variable nullable). A failure drops the handle.
  ISC_STATUS Prepare(isc_db_handle* Db, isc_tr_handle* Tr, std::string_view SQL, unsigned short Dialect);
  // Binds both areas again after the caller changed variables' types or
  // lengths (a coercion), giving each its own slot in a fresh row buffer.
  void Bind();
  // Executes with the input variables; a select opens its cursor.
  ISC_STATUS Execute(isc_tr_handle* Tr);
  // Executes a singleton: the output variables take its one row.
  ISC_STATUS Execute2(isc_tr_handle* Tr);
  ISC_STATUS SetCursorName(const std::string& Name);
  // The next row into the output variables: 0 for a row, 100 at the end.
  // The cursor is closed at the end and after an error.
  ISC_STATUS Fetch();
  // Closes an open cursor (0 when none was open).
  ISC_STATUS CloseCursor();
  // Frees the handle now and reports how that went; the areas stay until
  // the next prepare.
  ISC_STATUS Drop();
  // Forgets the prepared state without freeing the handle (the owner gave
  // it back to a cache through Handle()).
  void Unprepare();

  // ---- Single steps for an owner with its own rows ---------------------------------------
  // Areas of at least N variables: the output area keeps a larger one it
  // has; the input area keeps its block when it is large enough but
  // describes exactly N (sqln = N).
  void EnsureOut(int N);
  void EnsureIn(int N);
  // Both areas go (they come back with the next prepare).
  void FreeAreas();
  // An output area of one variable of this type and length (nullable),
  // bound to the core's row buffer: for a singleton the caller runs
  // without a prepare (an immediate select, OutDa()).
  void DeclareOut(short SQLType, short SQLLen);
  // Capacities of the areas (0 without one).
  int OutCapacity() const { return FOut ? FOutCap : 0; }
  int InCapacity() const { return FIn ? FInCap : 0; }
  XSQLDA* OutDa() const { return FOut.get(); }
  XSQLDA* InDa() const { return FIn.get(); }
  // Prepares Text (Length 0: up to its terminating zero) into the output
  // area (EnsureOut first).
  ISC_STATUS PrepareText(ISC_STATUS* Status, isc_tr_handle* Tr, const char* Text, unsigned short Length,
                         unsigned short Dialect);
  // Describes the output or input variables into their area again.
  ISC_STATUS DescribeOut(ISC_STATUS* Status, unsigned short DaVersion);
  ISC_STATUS DescribeIn(ISC_STATUS* Status, unsigned short DaVersion);
  ISC_STATUS ExecuteWith(ISC_STATUS* Status, isc_tr_handle* Tr, unsigned short DaVersion, const XSQLDA* In) {
    return FSession->isc_dsql_execute(Status, Tr, FHandle.Address(), DaVersion, In);
  }
  ISC_STATUS Execute2With(ISC_STATUS* Status, isc_tr_handle* Tr, unsigned short DaVersion, const XSQLDA* In,
                          const XSQLDA* Out) {
    return FSession->isc_dsql_execute2(Status, Tr, FHandle.Address(), DaVersion, In, Out);
  }
  ISC_STATUS FetchWith(ISC_STATUS* Status, unsigned short DaVersion, const XSQLDA* Out) {
    return FSession->isc_dsql_fetch(Status, FHandle.Address(), DaVersion, Out);
  }
  ISC_STATUS CloseWith(ISC_STATUS* Status) {
    return FSession->isc_dsql_free_statement(Status, FHandle.Address(), DSQL_close);
  }
  ISC_STATUS NameCursor(ISC_STATUS* Status, const std::string& Name) {
    return FSession->isc_dsql_set_cursor_name(Status, FHandle.Address(), Name.c_str(), 0);
  }
  ISC_STATUS Info(ISC_STATUS* Status, const char* Items, short ItemsLength, char* Buffer, short BufferLength) {
    return FSession->isc_dsql_sql_info(Status, FHandle.Address(), ItemsLength, Items, BufferLength, Buffer);
  }

  // ---- Variables ----------------------------------------------------------------------
  XSQLDA& In() { return *FIn; }
  XSQLDA& Out() { return *FOut; }
  int ParamCount() const { return FIn ? FIn->sqld : 0; }
  int ColumnCount() const { return FOut ? FOut->sqld : 0; }
  XSQLVAR& Param(int Index) { return FIn->sqlvar[Index]; }
  XSQLVAR& Column(int Index) { return FOut->sqlvar[Index]; }
  const XSQLVAR& Column(int Index) const { return FOut->sqlvar[Index]; }
  const XSQLDA& Out() const { return *FOut; }

 private:
  static void BindArea(XSQLDA& Da, std::vector<char>& Buffer);
  ISC_STATUS Fail(ISC_STATUS rc);
  // Closes an open cursor, keeping the status of the call before.
  void CloseQuietly();

  TIB_SessionBase* FSession = nullptr;
  TIB_StatusVector FStatus{};
  TIB_StatementHandle FHandle;
  TIB_XSQLDAPtr FIn;
  TIB_XSQLDAPtr FOut;
  std::vector<char> FInBuffer;
  std::vector<char> FOutBuffer;
  int FInCap = 0;
  int FOutCap = 0;
  bool FPrepared = false;
  bool FCursorOpen = false;
};

}  // namespace lumbro
