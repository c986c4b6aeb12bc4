// The session base: one wrapper per client call and the raising of client errors.
#include "db/client/IB_Session.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "db/client/IB_Constants.h"
#include "rtl/rtlText.h"

namespace lumbro {

// ---- Session base ---------------------------------------------------------------

TIB_SessionBase::TIB_SessionBase(TComponent* owner) : TComponent(owner) {
  // The session adds itself to the global session list when one exists. The destructor removes it
  // again through LeaveSessionRegistries.
  if (auto* list = Session_List()) list->Add(this);
}

TIB_SessionBase::~TIB_SessionBase() { LeaveSessionRegistries(); }

// The library's session list and the global list are both changed inside one WithSessionListLocked
// call. FIB_ClientLib is cleared, so any later lookup sees no library.
void TIB_SessionBase::LeaveSessionRegistries() {
  WithSessionListLocked([this] {
    if (FIB_ClientLib) FIB_ClientLib->FSessions.Remove(this);
    FIB_ClientLib = nullptr;
    if (auto* list = Session_List()) list->Remove(this);
  });
}

void TIB_SessionBase::SetIB_ClientLib(TIB_ClientLib* lib) {
  // Setting the same library again does nothing, so DoClientLibClosing does not run.
  if (lib == FIB_ClientLib) return;
  // The closing handler runs outside the lock, while FIB_ClientLib still points to the old
  // library.
  if (FIB_ClientLib) DoClientLibClosing();
  // The library keeps its sessions in a lock-protected list of its own (the
  // default library is shared by the sessions of every thread).
  WithSessionListLocked([this, lib] {
    if (FIB_ClientLib) FIB_ClientLib->FSessions.Remove(this);
    // The session is removed from the old library's list, pointed at the new one and added to its
    // list, all under the same lock. A null lib only detaches the session.
    FIB_ClientLib = lib;
    if (lib) lib->FSessions.Add(this);
  });
}

void TIB_SessionBase::CheckClientLib(bool open) {
  // The default library is bound on the first call that finds none.
  if (!FIB_ClientLib) SetIB_ClientLib(GetDefaultClientLib());
  // When GetDefaultClientLib gives no library, this raises an error instead of letting a call go
  // through a null pointer.
  if (!FIB_ClientLib) throw std::logic_error("Assertion failed: no client library (IB_Session.cpp)");
  // With open set, the library is opened before the caller uses its entries.
  if (open) FIB_ClientLib->Open();
}

// This always throws. The line number in the message is the line of this throw statement, not the
// caller's; only name tells which entry was missing.
void TIB_SessionBase::EntryNotBound(const char* name) {
  throw std::logic_error(Format("Assertion failed: client entry %s is not bound (IB_Session.cpp, line %d)", name,
                                __LINE__));
}

// Trace text goes only to the monitor_ClientTrace hook; without one it is dropped.
void TIB_SessionBase::OutputToMonitor(const std::string& text) const {
  if (monitor_ClientTrace) monitor_ClientTrace(text);
}

// The base session gives character set 0. HandleException decodes every client text with
// zurDecodeA under this id.
int TIB_SessionBase::GetExceptionCharID(TObject*) { return 0; }

// Only a fixed line goes to standard output; the exception's own text is not printed.
void TIB_SessionBase::HandleInternalException(TObject*, const std::exception&) { std::cout << "Internal Application Exception" << std::endl; }

void TIB_SessionBase::DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                                    TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                                    TStringList& SQLMessage, TStringList& SQL, bool& RaiseException) {
  // OnErrorEx runs before OnError. Both get the same lists and the same RaiseException reference,
  // so the later handler sees the earlier one's changes. OnError gets no status vector.
  if (OnErrorEx) OnErrorEx(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  if (OnError) OnError(Sender, ErrCode, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
}

namespace {

// The lines joined with CR LF, without one after the last.
std::string JoinLines(const TStringList& list) {
  // Text() puts CR LF after every line, the last one included, so the final two characters are
  // dropped: lines "a","b" give "a\r\nb\r\n", which becomes "a\r\nb".
  std::string out = list.Text();
  if (!out.empty()) out.resize(out.size() - 2);
  return out;
}

}  // namespace

void TIB_SessionBase::HandleException(TObject* Sender, ISC_STATUS ErrCode, const ISC_STATUS* Status,
                                      bool RaiseException) {
  // When soft exceptions are ignored, a non-raising error is dropped entirely: no handlers, no
  // trace, and LastErrCode, LastSQLCode and LastStatus stay as they were.
  if (!RaiseException && FIgnoreSoftExceptions) return;
  // A code below isc_err_base_code is never raised on the caller's request. It still reaches the
  // handlers, which may set RaiseException again.
  if (RaiseException && ErrCode < isc_err_base_code) RaiseException = false;
  const int charId = GetExceptionCharID(Sender);
  TIB_StatusVector status{};
  // A full vector's worth of bytes is copied from Status, so Status must point to a whole vector.
  // A null Status leaves the copy all zeros.
  if (Status) std::memcpy(status.data(), Status, sizeof status);
  const int32_t errCode = static_cast<int32_t>(ErrCode);

  TStringList errorMessage, errorCodes, sqlMessage, sql;
  // The three header lines take indexes 0 to 2, so the decoded messages start at index 3; the -836
  // choice below relies on this.
  errorMessage.Add(std::string(E_IscErrorCode) + std::to_string(errCode));
  errorMessage.Add("");
  errorMessage.Add(E_IscErrorMessage);

  // One pass per message of the vector; a repeated line is taken once.
  // The client ends each text it writes with a NUL: one blank buffer serves
  // every call.
  char buffer[4096];
  std::memset(buffer, 0, sizeof buffer);
  const ISC_STATUS* p = status.data();
  std::string previous;
  bool first = true;
  // There are at most ISC_STATUS_LENGTH passes. The next check ends the loop once the cursor has
  // left the vector or has fewer than two slots left.
  for (int pass = 0; pass < ISC_STATUS_LENGTH; ++pass) {
    const ISC_STATUS* at = p;
    if (at < status.data() || at + 1 >= status.data() + status.size()) break;
    buffer[0] = '\0';
    // isc_interprete moves p past the message it decoded and returns 0 when there is none left.
    if (isc_interprete(buffer, sizeof buffer, &p) == 0) break;
    std::string line = zurDecodeA(charId, std::string_view(buffer, ::strnlen(buffer, sizeof buffer)));
    // Only a line equal to the one just before it is skipped. errorCodes still gets an entry on
    // every pass, so it can hold more entries than there are message lines.
    if (line != previous) errorMessage.Add(line);
    previous = std::move(line);
    // The code of the message: the first error code, then each message's own.
    const ISC_STATUS code = first ? status[1] : (at[0] == isc_arg_gds ? at[1] : at[0]);
    errorCodes.Add(std::to_string(code));
    first = false;
  }

  // FSQLCode is kept on the session. A code of -999 or 0 gets no SQL message, and sqlMessage stays
  // empty.
  FSQLCode = isc_sqlcode(status.data());
  if (FSQLCode != -999 && FSQLCode != 0) {
    buffer[0] = '\0';
    // The SQL code and the buffer size are cast to short; 4096 fits.
    isc_sql_interprete(static_cast<short>(FSQLCode), buffer, static_cast<short>(sizeof buffer));
    // Surrounding blanks are trimmed. A text that ends up empty adds no SQL section at all.
    const std::string text = Trim(zurDecodeA(charId, std::string_view(buffer, ::strnlen(buffer, sizeof buffer))));
    if (!text.empty()) {
      sqlMessage.Add(std::string(E_SqlErrorCode) + std::to_string(FSQLCode));
      sqlMessage.Add("");
      sqlMessage.Add(E_SqlErrorMessage);
      sqlMessage.Add(text);
    }
  }

  // A user exception (-836) shows its own message line.
  std::string text;
  // With the headers at 0 to 2, a list of 6 or more lines takes index 5, and one of exactly 5
  // takes index 4. Fewer lines, or an empty chosen line, fall back to the whole joined message.
  if (FSQLCode == -836 && errorMessage.Count() >= 5) text = errorMessage.Strings(errorMessage.Count() > 5 ? 5 : 4);
  if (text.empty()) text = JoinLines(errorMessage);

  // The Last values are set before any handler runs, so handlers can already read them.
  LastErrCode = errCode;
  LastSQLCode = FSQLCode;
  LastStatus = status;

  // sql starts empty here. A handler may fill it, and it then appears in the trace and in the
  // exception.
  DoHandleError(Sender, errCode, status, errorMessage, errorCodes, FSQLCode, sqlMessage, sql, RaiseException);
  // The global handler runs after the session's own handlers and sees their changes to the lists
  // and to RaiseException.
  if (GlobalErrorEx) {
    GlobalErrorEx(Sender, errCode, status, errorMessage, errorCodes, FSQLCode, sqlMessage, sql, RaiseException);
  }

  // The trace is built only while monitor hooks are in. The SQL MESSAGE and SQL sections are added
  // only when their lists have lines.
  if (ClientMonitorHooksIn()) {
    std::string trace = "//>>> ERROR <<<//\r\n" + Trim(JoinLines(errorMessage));
    if (sqlMessage.Count() > 0) trace += "\r\n\r\n//>>> SQL MESSAGE <<<//\r\n" + Trim(JoinLines(sqlMessage));
    if (sql.Count() > 0) trace += "\r\n\r\n//>>> SQL <<<//\r\n" + Trim(JoinLines(sql));
    OutputToMonitor(trace);
  }

  if (RaiseException) {
    // The exception carries the text chosen above, which is the single line for -836, together
    // with the full lists and the status copy.
    throw EIB_ISCError::CreateISC(Sender, text, errCode, status, errorMessage, errorCodes, FSQLCode, sqlMessage, sql);
  }
}

// ---- Client calls ---------------------------------------------------------------

ISC_STATUS TIB_SessionBase::isc_array_get_slice(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, ISC_QUAD* a4, const ISC_ARRAY_DESC* a5, void* a6, ISC_LONG* a7) {
  // Each wrapper of this form first looks up its entry through BoundEntry, even when a monitor
  // hook then takes the call. A set hook gets the library and every argument, and its result is
  // returned in place of the library's.
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_array_get_slice, "isc_array_get_slice");
  if (monitor_array_get_slice) return monitor_array_get_slice(FIB_ClientLib, a1, a2, a3, a4, a5, a6, a7);
  return fn(a1, a2, a3, a4, a5, a6, a7);
}

ISC_STATUS TIB_SessionBase::isc_array_put_slice(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, ISC_QUAD* a4, const ISC_ARRAY_DESC* a5, void* a6, ISC_LONG * a7) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_array_put_slice, "isc_array_put_slice");
  if (monitor_array_put_slice) return monitor_array_put_slice(FIB_ClientLib, a1, a2, a3, a4, a5, a6, a7);
  return fn(a1, a2, a3, a4, a5, a6, a7);
}

ISC_STATUS TIB_SessionBase::isc_attach_database(ISC_STATUS* a1, short a2, const ISC_SCHAR* a3, isc_db_handle* a4, short a5, const ISC_SCHAR* a6) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_attach_database, "isc_attach_database");
  if (monitor_attach_database) return monitor_attach_database(FIB_ClientLib, a1, a2, a3, a4, a5, a6);
  return fn(a1, a2, a3, a4, a5, a6);
}

ISC_STATUS TIB_SessionBase::isc_close_blob(ISC_STATUS * a1, isc_blob_handle * a2) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_close_blob, "isc_close_blob");
  if (monitor_close_blob) return monitor_close_blob(FIB_ClientLib, a1, a2);
  return fn(a1, a2);
}

ISC_STATUS TIB_SessionBase::isc_commit_retaining(ISC_STATUS * a1, isc_tr_handle * a2) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_commit_retaining, "isc_commit_retaining");
  if (monitor_commit_retaining) return monitor_commit_retaining(FIB_ClientLib, a1, a2);
  return fn(a1, a2);
}

ISC_STATUS TIB_SessionBase::isc_commit_transaction(ISC_STATUS * a1, isc_tr_handle * a2) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_commit_transaction, "isc_commit_transaction");
  if (monitor_commit_transaction) return monitor_commit_transaction(FIB_ClientLib, a1, a2);
  return fn(a1, a2);
}

ISC_STATUS TIB_SessionBase::isc_database_info(ISC_STATUS* a1, isc_db_handle* a2, short a3, const ISC_SCHAR* a4, short a5, ISC_SCHAR* a6) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_database_info, "isc_database_info");
  if (monitor_database_info) return monitor_database_info(FIB_ClientLib, a1, a2, a3, a4, a5, a6);
  return fn(a1, a2, a3, a4, a5, a6);
}

ISC_STATUS TIB_SessionBase::isc_detach_database(ISC_STATUS * a1, isc_db_handle * a2) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_detach_database, "isc_detach_database");
  if (monitor_detach_database) return monitor_detach_database(FIB_ClientLib, a1, a2);
  return fn(a1, a2);
}

ISC_STATUS TIB_SessionBase::isc_drop_database(ISC_STATUS * a1, isc_db_handle * a2) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_drop_database, "isc_drop_database");
  if (monitor_drop_database) return monitor_drop_database(FIB_ClientLib, a1, a2);
  return fn(a1, a2);
}

ISC_STATUS TIB_SessionBase::isc_dsql_allocate_statement(ISC_STATUS * a1, isc_db_handle * a2, isc_stmt_handle * a3) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_allocate_statement, "isc_dsql_allocate_statement");
  if (monitor_dsql_allocate_statement) return monitor_dsql_allocate_statement(FIB_ClientLib, a1, a2, a3);
  return fn(a1, a2, a3);
}

ISC_STATUS TIB_SessionBase::isc_dsql_describe(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3, XSQLDA * a4) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_describe, "isc_dsql_describe");
  if (monitor_dsql_describe) return monitor_dsql_describe(FIB_ClientLib, a1, a2, a3, a4);
  return fn(a1, a2, a3, a4);
}

ISC_STATUS TIB_SessionBase::isc_dsql_describe_bind(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3, XSQLDA * a4) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_describe_bind, "isc_dsql_describe_bind");
  if (monitor_dsql_describe_bind) return monitor_dsql_describe_bind(FIB_ClientLib, a1, a2, a3, a4);
  return fn(a1, a2, a3, a4);
}

ISC_STATUS TIB_SessionBase::isc_dsql_execute(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_execute, "isc_dsql_execute");
  if (monitor_dsql_execute) return monitor_dsql_execute(FIB_ClientLib, a1, a2, a3, a4, a5);
  return fn(a1, a2, a3, a4, a5);
}

ISC_STATUS TIB_SessionBase::isc_dsql_execute2(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5, const XSQLDA* a6) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_execute2, "isc_dsql_execute2");
  if (monitor_dsql_execute2) return monitor_dsql_execute2(FIB_ClientLib, a1, a2, a3, a4, a5, a6);
  return fn(a1, a2, a3, a4, a5, a6);
}

ISC_STATUS TIB_SessionBase::isc_dsql_execute_immediate(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, const XSQLDA* a7) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_execute_immediate, "isc_dsql_execute_immediate");
  if (monitor_dsql_execute_immediate) return monitor_dsql_execute_immediate(FIB_ClientLib, a1, a2, a3, a4, a5, a6, a7);
  return fn(a1, a2, a3, a4, a5, a6, a7);
}

ISC_STATUS TIB_SessionBase::isc_dsql_exec_immed2(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, const XSQLDA* a7, const XSQLDA* a8) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_exec_immed2, "isc_dsql_exec_immed2");
  if (monitor_dsql_exec_immed2) return monitor_dsql_exec_immed2(FIB_ClientLib, a1, a2, a3, a4, a5, a6, a7, a8);
  return fn(a1, a2, a3, a4, a5, a6, a7, a8);
}

ISC_STATUS TIB_SessionBase::isc_dsql_free_statement(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_free_statement, "isc_dsql_free_statement");
  if (monitor_dsql_free_statement) return monitor_dsql_free_statement(FIB_ClientLib, a1, a2, a3);
  return fn(a1, a2, a3);
}

ISC_STATUS TIB_SessionBase::isc_dsql_prepare(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, XSQLDA* a7) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_prepare, "isc_dsql_prepare");
  if (monitor_dsql_prepare) return monitor_dsql_prepare(FIB_ClientLib, a1, a2, a3, a4, a5, a6, a7);
  return fn(a1, a2, a3, a4, a5, a6, a7);
}

ISC_STATUS TIB_SessionBase::isc_dsql_sql_info(ISC_STATUS* a1, isc_stmt_handle* a2, short a3, const ISC_SCHAR* a4, short a5, ISC_SCHAR* a6) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_dsql_sql_info, "isc_dsql_sql_info");
  if (monitor_dsql_sql_info) return monitor_dsql_sql_info(FIB_ClientLib, a1, a2, a3, a4, a5, a6);
  return fn(a1, a2, a3, a4, a5, a6);
}

ISC_STATUS TIB_SessionBase::isc_open_blob(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, isc_blob_handle* a4, ISC_QUAD* a5) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_open_blob, "isc_open_blob");
  if (monitor_open_blob) return monitor_open_blob(FIB_ClientLib, a1, a2, a3, a4, a5);
  return fn(a1, a2, a3, a4, a5);
}

ISC_STATUS TIB_SessionBase::isc_open_blob2(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, isc_blob_handle* a4, ISC_QUAD* a5, ISC_USHORT a6, const ISC_UCHAR* a7) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_open_blob2, "isc_open_blob2");
  if (monitor_open_blob2) return monitor_open_blob2(FIB_ClientLib, a1, a2, a3, a4, a5, a6, a7);
  return fn(a1, a2, a3, a4, a5, a6, a7);
}

ISC_STATUS TIB_SessionBase::isc_rollback_retaining(ISC_STATUS* a1, isc_tr_handle* a2) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_rollback_retaining, "isc_rollback_retaining");
  if (monitor_rollback_retaining) return monitor_rollback_retaining(FIB_ClientLib, a1, a2);
  return fn(a1, a2);
}

ISC_STATUS TIB_SessionBase::isc_rollback_transaction(ISC_STATUS* a1, isc_tr_handle* a2) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_rollback_transaction, "isc_rollback_transaction");
  if (monitor_rollback_transaction) return monitor_rollback_transaction(FIB_ClientLib, a1, a2);
  return fn(a1, a2);
}

ISC_STATUS TIB_SessionBase::isc_start_multiple(ISC_STATUS* a1, isc_tr_handle* a2, short a3, void * a4) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_start_multiple, "isc_start_multiple");
  if (monitor_start_multiple) return monitor_start_multiple(FIB_ClientLib, a1, a2, a3, a4);
  return fn(a1, a2, a3, a4);
}

// This wrapper and the ones down to isc_sql_interprete have no monitor hook: they always call the
// bound entry directly.
ISC_STATUS TIB_SessionBase::isc_array_lookup_bounds(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, const ISC_SCHAR* a4, const ISC_SCHAR* a5, ISC_ARRAY_DESC* a6) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_array_lookup_bounds, "isc_array_lookup_bounds");
  return fn(a1, a2, a3, a4, a5, a6);
}

ISC_STATUS TIB_SessionBase::isc_blob_info(ISC_STATUS* a1, isc_blob_handle* a2, short a3, const ISC_SCHAR* a4, short a5, ISC_SCHAR* a6) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_blob_info, "isc_blob_info");
  return fn(a1, a2, a3, a4, a5, a6);
}

ISC_STATUS TIB_SessionBase::isc_blob_lookup_desc(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, const ISC_UCHAR* a4, const ISC_UCHAR* a5, ISC_BLOB_DESC* a6, ISC_UCHAR* a7) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_blob_lookup_desc, "isc_blob_lookup_desc");
  return fn(a1, a2, a3, a4, a5, a6, a7);
}

// HandleException uses this and isc_sql_interprete while building an error, and no monitor hook
// sees either call.
ISC_LONG TIB_SessionBase::isc_sqlcode(const ISC_STATUS* a1) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_sqlcode, "isc_sqlcode");
  return fn(a1);
}

void TIB_SessionBase::isc_sql_interprete(short a1, ISC_SCHAR* a2, short a3) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_sql_interprete, "isc_sql_interprete");
  return fn(a1, a2, a3);
}

// Wrappers from here to isc_dsql_set_row_cursor_name skip BoundEntry and call the library's
// pointer directly. FIB_ClientLib must already be set and the entry bound.
ISC_STATUS TIB_SessionBase::isc_create_blob2(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, isc_blob_handle* a4, ISC_QUAD* a5, short a6, const ISC_SCHAR* a7) {
  if (monitor_create_blob2) return monitor_create_blob2(FIB_ClientLib, a1, a2, a3, a4, a5, a6, a7);
  return FIB_ClientLib->Fdll_create_blob2(a1, a2, a3, a4, a5, a6, a7);
}

ISC_STATUS TIB_SessionBase::isc_dsql_fetch(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3, const XSQLDA * a4) {
  if (monitor_dsql_fetch) return monitor_dsql_fetch(FIB_ClientLib, a1, a2, a3, a4);
  return FIB_ClientLib->Fdll_dsql_fetch(a1, a2, a3, a4);
}

ISC_STATUS TIB_SessionBase::isc_get_segment(ISC_STATUS * a1, isc_blob_handle * a2, unsigned short * a3, unsigned short a4, ISC_SCHAR * a5) {
  if (monitor_get_segment) return monitor_get_segment(FIB_ClientLib, a1, a2, a3, a4, a5);
  return FIB_ClientLib->Fdll_get_segment(a1, a2, a3, a4, a5);
}

ISC_STATUS TIB_SessionBase::isc_put_segment(ISC_STATUS* a1, isc_blob_handle* a2, unsigned short a3, const ISC_SCHAR* a4) {
  if (monitor_put_segment) return monitor_put_segment(FIB_ClientLib, a1, a2, a3, a4);
  return FIB_ClientLib->Fdll_put_segment(a1, a2, a3, a4);
}

ISC_STATUS TIB_SessionBase::isc_dsql_set_cursor_name(ISC_STATUS* a1, isc_stmt_handle* a2, const ISC_SCHAR* a3, unsigned short a4) {
  if (monitor_dsql_set_cursor_name) return monitor_dsql_set_cursor_name(FIB_ClientLib, a1, a2, a3, a4);
  return FIB_ClientLib->Fdll_dsql_set_cursor_name(a1, a2, a3, a4);
}

// Without a hook, the row fetch calls the library's plain execute entry, just as row_fetch2 calls
// execute2 and set_row_cursor_name calls set_cursor_name. Only the monitor hooks can tell these
// calls apart from the plain ones.
ISC_STATUS TIB_SessionBase::isc_dsql_row_fetch(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5) {
  if (monitor_dsql_row_fetch) return monitor_dsql_row_fetch(FIB_ClientLib, a1, a2, a3, a4, a5);
  return FIB_ClientLib->Fdll_dsql_execute(a1, a2, a3, a4, a5);
}

ISC_STATUS TIB_SessionBase::isc_dsql_row_fetch2(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5, const XSQLDA* a6) {
  if (monitor_dsql_row_fetch2) return monitor_dsql_row_fetch2(FIB_ClientLib, a1, a2, a3, a4, a5, a6);
  return FIB_ClientLib->Fdll_dsql_execute2(a1, a2, a3, a4, a5, a6);
}

ISC_STATUS TIB_SessionBase::isc_dsql_set_row_cursor_name(ISC_STATUS* a1, isc_stmt_handle* a2, const ISC_SCHAR* a3, unsigned short a4) {
  if (monitor_dsql_set_row_cursor_name) return monitor_dsql_set_row_cursor_name(FIB_ClientLib, a1, a2, a3, a4);
  return FIB_ClientLib->Fdll_dsql_set_cursor_name(a1, a2, a3, a4);
}

bool TIB_SessionBase::HasCancelOperation() {
  // The library is opened first, so the answer reflects its loaded entries; a null entry means the
  // client has no cancel call.
  CheckClientLib(true);
  return FIB_ClientLib->Fdll_cancel_operation != nullptr;
}

ISC_STATUS TIB_SessionBase::fb_cancel_operation(ISC_STATUS* a1, isc_db_handle* a2, ISC_USHORT a3) {
  auto fn = BoundEntry(&TIB_ClientLib::Fdll_cancel_operation, "fb_cancel_operation");
  return fn(a1, a2, a3);
}

ISC_LONG TIB_SessionBase::isc_vax_integer(const ISC_SCHAR* a1, short a2) {
  // There is no library check, no BoundEntry and no hook: the library and its entry must already
  // be in place.
  return FIB_ClientLib->Fdll_vax_integer(a1, a2);
}

ISC_LONG TIB_SessionBase::isc_interprete(ISC_SCHAR* buffer, unsigned int bufferSize, const ISC_STATUS** status) {
  // Unlike the other wrappers, this one opens the library itself. A monitor hook takes precedence
  // over both client entries.
  CheckClientLib(true);
  if (monitor_interprete) return monitor_interprete(FIB_ClientLib, buffer, bufferSize, status);
  // The newer entry gets bufferSize and is preferred whenever it is bound.
  if (FIB_ClientLib->Fdll_fb_interpret) return FIB_ClientLib->Fdll_fb_interpret(buffer, bufferSize, status);
  // EntryNotBound always throws, so the old call below runs only when its entry is bound.
  if (!FIB_ClientLib->Fdll_interprete) EntryNotBound("isc_interprete");
  // The old call has no size: it writes at most one message, which the
  // client keeps well below the 4096 bytes every caller here gives it.
  return FIB_ClientLib->Fdll_interprete(buffer, const_cast<ISC_STATUS**>(status));
}

}  // namespace lumbro
