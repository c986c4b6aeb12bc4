// The session base: the one gateway through which the database layer calls
// the client library. Each wrapper, named after the client function, makes
// sure a library is bound and loaded and passes the call on; it never raises
// for a failed call. The caller hands a failure's status vector to
// HandleException, which turns it into message lines, offers it to the error
// events and raises EIB_ISCError.
//
// The layer's locks and registries are in IB_SharedState.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_SharedState.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlComponent.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

struct TIB_BlobNode;

// Stages of a blob transfer reported to its callback.
enum TIB_BlobCallbackStatus { bcsInitGet, bcsInitPut, bcsRefreshGet, bcsRefreshPut, bcsFinalGet, bcsFinalPut };
// The column's variable, the stage, the segment size (the init stages may
// change it) and a byte count: the blob's size on init, the bytes moved so
// far on refresh and final.
using TIB_BlobCallbackEvent =
    std::function<void(const XSQLVAR& Var, TIB_BlobCallbackStatus Status, int32_t& SegmentSize, int32_t Bytes)>;

// Shared sentinels of the row and node layers.
inline const TIB_StatusVector BlankStatus{};
inline const ISC_QUAD BlankQuad{};
inline constexpr int32_t InvalidNodePos = -2147483647;
inline constexpr int32_t StoredNodePos = -2147483646;

// First client error code: anything below is a warning or not a client error.
inline constexpr int32_t isc_err_base_code = 335544320;

// Optional hook for a traced client call: the function's own arguments after
// the library (never set here).
template <class F>
struct TIB_MonitorHookOf;
template <class R, class... A>
struct TIB_MonitorHookOf<R(A...)> {
  using type = R (*)(TIB_ClientLib*, A...);
};
template <class F>
using TIB_MonitorHook = typename TIB_MonitorHookOf<F>::type;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline TIB_MonitorHook<decltype(::isc_array_get_slice)> monitor_array_get_slice = nullptr;
inline TIB_MonitorHook<decltype(::isc_array_put_slice)> monitor_array_put_slice = nullptr;
inline TIB_MonitorHook<decltype(::isc_attach_database)> monitor_attach_database = nullptr;
inline TIB_MonitorHook<decltype(::isc_close_blob)> monitor_close_blob = nullptr;
inline TIB_MonitorHook<decltype(::isc_commit_retaining)> monitor_commit_retaining = nullptr;
inline TIB_MonitorHook<decltype(::isc_commit_transaction)> monitor_commit_transaction = nullptr;
inline TIB_MonitorHook<decltype(::isc_database_info)> monitor_database_info = nullptr;
inline TIB_MonitorHook<decltype(::isc_detach_database)> monitor_detach_database = nullptr;
inline TIB_MonitorHook<decltype(::isc_drop_database)> monitor_drop_database = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_allocate_statement)> monitor_dsql_allocate_statement = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_describe)> monitor_dsql_describe = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_describe_bind)> monitor_dsql_describe_bind = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_execute)> monitor_dsql_execute = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_execute2)> monitor_dsql_execute2 = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_execute_immediate)> monitor_dsql_execute_immediate = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_exec_immed2)> monitor_dsql_exec_immed2 = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_free_statement)> monitor_dsql_free_statement = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_prepare)> monitor_dsql_prepare = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_sql_info)> monitor_dsql_sql_info = nullptr;
inline TIB_MonitorHook<decltype(::isc_open_blob)> monitor_open_blob = nullptr;
inline TIB_MonitorHook<decltype(::isc_open_blob2)> monitor_open_blob2 = nullptr;
inline TIB_MonitorHook<decltype(::isc_rollback_retaining)> monitor_rollback_retaining = nullptr;
inline TIB_MonitorHook<decltype(::isc_rollback_transaction)> monitor_rollback_transaction = nullptr;
inline TIB_MonitorHook<decltype(::isc_start_multiple)> monitor_start_multiple = nullptr;
inline TIB_MonitorHook<decltype(::isc_create_blob2)> monitor_create_blob2 = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_fetch)> monitor_dsql_fetch = nullptr;
inline TIB_MonitorHook<decltype(::isc_get_segment)> monitor_get_segment = nullptr;
inline TIB_MonitorHook<decltype(::isc_put_segment)> monitor_put_segment = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_set_cursor_name)> monitor_dsql_set_cursor_name = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_execute)> monitor_dsql_row_fetch = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_execute2)> monitor_dsql_row_fetch2 = nullptr;
inline TIB_MonitorHook<decltype(::isc_dsql_set_cursor_name)> monitor_dsql_set_row_cursor_name = nullptr;
inline TIB_MonitorHook<decltype(::fb_interpret)> monitor_interprete = nullptr;
#pragma GCC diagnostic pop

using TIB_ErrorEvent = std::function<void(TObject* Sender, int32_t ErrCode, TStringList& ErrorMessage,
                                          TStringList& ErrorCodes, int32_t SQLCODE, TStringList& SQLMessage,
                                          TStringList& SQL, bool& RaiseException)>;
using TIB_ErrorExEvent =
    std::function<void(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status, TStringList& ErrorMessage,
                       TStringList& ErrorCodes, int32_t SQLCODE, TStringList& SQLMessage, TStringList& SQL,
                       bool& RaiseException)>;
// Process-wide error hook with the signature of OnErrorEx (never set here).
inline TIB_ErrorExEvent GlobalErrorEx;

class TIB_SessionBase : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TObject& Sender)>;
  using TAppCallbackEvent = std::function<void(TIB_SessionBase& Sender)>;

  explicit TIB_SessionBase(TComponent* owner = nullptr);

  TIB_ClientLib* IB_ClientLib() const { return FIB_ClientLib; }
  void SetIB_ClientLib(TIB_ClientLib* lib);
  // Takes the default library when none is set; opens it when asked.
  void CheckClientLib(bool open);

  int32_t SQLCode() const { return FSQLCode; }
  bool IgnoreSoftExceptions() const { return FIgnoreSoftExceptions; }
  void SetIgnoreSoftExceptions(bool v) { FIgnoreSoftExceptions = v; }
  bool CheckForReservedTokens() const { return FCheckForReservedTokens; }
  void SetCheckForReservedTokens(bool v) { FCheckForReservedTokens = v; }

  // Turns a failed call's status vector into EIB_ISCError (see the source).
  void HandleException(TObject* Sender, ISC_STATUS ErrCode, const ISC_STATUS* Status, bool RaiseException);

  bool ClientMonitorHooksIn() const { return monitor_ClientTrace != nullptr; }
  void OutputToMonitor(const std::string& text) const;

  TIB_ErrorEvent OnError;
  TIB_ErrorExEvent OnErrorEx;
  TAppCallbackEvent OnAppCallback;
  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TNotifyEvent BeforeStart, AfterStart, BeforeCommit, AfterCommit;
  TNotifyEvent BeforeCommitRetaining, AfterCommitRetaining, BeforeRollback, AfterRollback;
  TNotifyEvent BeforeRollbackRetaining, AfterRollbackRetaining, BeforeEnd, AfterEnd;

  // Copies of the last handled error.
  int32_t LastErrCode = 0;
  int32_t LastSQLCode = 0;
  TIB_StatusVector LastStatus{};

  // ---- Client calls -------------------------------------------------------
  ISC_STATUS isc_array_get_slice(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, ISC_QUAD* a4, const ISC_ARRAY_DESC* a5, void* a6, ISC_LONG* a7);
  ISC_STATUS isc_array_put_slice(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, ISC_QUAD* a4, const ISC_ARRAY_DESC* a5, void* a6, ISC_LONG * a7);
  ISC_STATUS isc_attach_database(ISC_STATUS* a1, short a2, const ISC_SCHAR* a3, isc_db_handle* a4, short a5, const ISC_SCHAR* a6);
  ISC_STATUS isc_close_blob(ISC_STATUS * a1, isc_blob_handle * a2);
  ISC_STATUS isc_commit_retaining(ISC_STATUS * a1, isc_tr_handle * a2);
  ISC_STATUS isc_commit_transaction(ISC_STATUS * a1, isc_tr_handle * a2);
  ISC_STATUS isc_database_info(ISC_STATUS* a1, isc_db_handle* a2, short a3, const ISC_SCHAR* a4, short a5, ISC_SCHAR* a6);
  ISC_STATUS isc_detach_database(ISC_STATUS * a1, isc_db_handle * a2);
  ISC_STATUS isc_drop_database(ISC_STATUS * a1, isc_db_handle * a2);
  ISC_STATUS isc_dsql_allocate_statement(ISC_STATUS * a1, isc_db_handle * a2, isc_stmt_handle * a3);
  ISC_STATUS isc_dsql_describe(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3, XSQLDA * a4);
  ISC_STATUS isc_dsql_describe_bind(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3, XSQLDA * a4);
  ISC_STATUS isc_dsql_execute(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5);
  ISC_STATUS isc_dsql_execute2(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5, const XSQLDA* a6);
  ISC_STATUS isc_dsql_execute_immediate(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, const XSQLDA* a7);
  ISC_STATUS isc_dsql_exec_immed2(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, const XSQLDA* a7, const XSQLDA* a8);
  ISC_STATUS isc_dsql_free_statement(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3);
  ISC_STATUS isc_dsql_prepare(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, XSQLDA* a7);
  ISC_STATUS isc_dsql_sql_info(ISC_STATUS* a1, isc_stmt_handle* a2, short a3, const ISC_SCHAR* a4, short a5, ISC_SCHAR* a6);
  ISC_STATUS isc_open_blob(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, isc_blob_handle* a4, ISC_QUAD* a5);
  ISC_STATUS isc_open_blob2(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, isc_blob_handle* a4, ISC_QUAD* a5, ISC_USHORT a6, const ISC_UCHAR* a7);
  ISC_STATUS isc_rollback_retaining(ISC_STATUS* a1, isc_tr_handle* a2);
  ISC_STATUS isc_rollback_transaction(ISC_STATUS* a1, isc_tr_handle* a2);
  ISC_STATUS isc_start_multiple(ISC_STATUS* a1, isc_tr_handle* a2, short a3, void * a4);
  ISC_STATUS isc_array_lookup_bounds(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, const ISC_SCHAR* a4, const ISC_SCHAR* a5, ISC_ARRAY_DESC* a6);
  ISC_STATUS isc_blob_info(ISC_STATUS* a1, isc_blob_handle* a2, short a3, const ISC_SCHAR* a4, short a5, ISC_SCHAR* a6);
  ISC_STATUS isc_blob_lookup_desc(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, const ISC_UCHAR* a4, const ISC_UCHAR* a5, ISC_BLOB_DESC* a6, ISC_UCHAR* a7);
  ISC_LONG isc_sqlcode(const ISC_STATUS* a1);
  void isc_sql_interprete(short a1, ISC_SCHAR* a2, short a3);
  ISC_STATUS isc_create_blob2(ISC_STATUS* a1, isc_db_handle* a2, isc_tr_handle* a3, isc_blob_handle* a4, ISC_QUAD* a5, short a6, const ISC_SCHAR* a7);
  ISC_STATUS isc_dsql_fetch(ISC_STATUS * a1, isc_stmt_handle * a2, unsigned short a3, const XSQLDA * a4);
  ISC_STATUS isc_get_segment(ISC_STATUS * a1, isc_blob_handle * a2, unsigned short * a3, unsigned short a4, ISC_SCHAR * a5);
  ISC_STATUS isc_put_segment(ISC_STATUS* a1, isc_blob_handle* a2, unsigned short a3, const ISC_SCHAR* a4);
  ISC_STATUS isc_dsql_set_cursor_name(ISC_STATUS* a1, isc_stmt_handle* a2, const ISC_SCHAR* a3, unsigned short a4);
  ISC_STATUS isc_dsql_row_fetch(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5);
  ISC_STATUS isc_dsql_row_fetch2(ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4, const XSQLDA* a5, const XSQLDA* a6);
  ISC_STATUS isc_dsql_set_row_cursor_name(ISC_STATUS* a1, isc_stmt_handle* a2, const ISC_SCHAR* a3, unsigned short a4);
  ISC_LONG isc_vax_integer(const ISC_SCHAR* a1, short a2);
  // fb_cancel_operation, for clients that have it (HasCancelOperation).
  bool HasCancelOperation();
  ISC_STATUS fb_cancel_operation(ISC_STATUS* a1, isc_db_handle* a2, ISC_USHORT a3);
  // Error text of the next status entry: fb_interpret when the library has
  // it, else isc_interprete. Advances *status; 0 when no message is left.
  ISC_LONG isc_interprete(ISC_SCHAR* buffer, unsigned int bufferSize, const ISC_STATUS** status);

  // ---- Blob and array transfer (IB_Blob.cpp) -----------------------------
  // Reads the blob (sqltype 520/521) or array (540/541) whose id the blob
  // node holds into the node's buffer; other types do nothing. Failures to
  // open, inspect, read or close a blob go to HandleException; an array
  // slice reports through ErrCode and Status.
  void GetBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc,
                   TIB_BlobNode* BlobNode, const TIB_BlobCallbackEvent& Callback,
                   ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  // Writes the node's buffer as a new blob or array slice; the node gets the
  // new id. Failures report through ErrCode and Status only.
  void PutBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc,
                   TIB_BlobNode* BlobNode, const TIB_BlobCallbackEvent& Callback,
                   ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  // The server's facts of an open blob; a BLR blob (sqlsubtype 2) counts
  // the line ends that reading adds.
  void GetBlobInfo(int32_t& MaxSegmentSize, int32_t& TotalSize, int32_t& NumSegments, int32_t& BlobType,
                   isc_blob_handle* BlobHandle, const XSQLVAR& Var);
  // Bytes of a whole slice of the described array.
  static int32_t GetArrayBufferLength(const ISC_ARRAY_DESC& ArrayDesc);

  void SysGetBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, const XSQLVAR& Var, TIB_BlobNode& BlobNode,
                      const TIB_BlobCallbackEvent& Callback);
  void SysPutBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, const XSQLVAR& Var, TIB_BlobNode& BlobNode,
                      const TIB_BlobCallbackEvent& Callback, ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  void SysGetArrayData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, const ISC_ARRAY_DESC& ArrayDesc,
                       TIB_BlobNode& BlobNode, ISC_STATUS& ErrCode, TIB_StatusVector& Status);
  void SysPutArrayData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, XSQLVAR& Var,
                       const ISC_ARRAY_DESC& ArrayDesc, TIB_BlobNode& BlobNode, ISC_STATUS& ErrCode,
                       TIB_StatusVector& Status);

  // ---- Overridable steps --------------------------------------------------
  // Character-set id of the server's error texts for a sender.
  virtual int GetExceptionCharID(TObject* Sender);
  // Fires OnErrorEx, then OnError; either may clear RaiseException.
  virtual void DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                             TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                             TStringList& SQLMessage, TStringList& SQL, bool& RaiseException);
  virtual void DoClientLibClosing() {}
  // The library was closed on another thread: this session takes the
  // notice on its own thread later (see TIB_Session). Runs on the closing
  // thread under Session_List's lock, so it must not touch anything the
  // session's own thread uses without a lock.
  virtual void DoClientLibClosedElsewhere() {}
  // The session was made on the calling thread (a session is used only on
  // the thread that made it).
  bool MadeOnThisThread() const { return FMadeOn == std::this_thread::get_id(); }
  virtual void FlushResources() {}
  // An error that a passive task or a callback swallowed.
  virtual void HandleInternalException(TObject* Sender, const std::exception& E);
  // Called by statements during long operations.
  virtual void DoAppCallback(TObject*) {}

 protected:
  ~TIB_SessionBase() override;  // through Free, the deleter or the owner
  // Leaves Session_List and the library's list of sessions, so that no
  // other thread finds the session any more; a derived session calls it
  // first in its destructor, before its own members go.
  void LeaveSessionRegistries();

 private:
  // Steps 1 and 2 of a guarded wrapper: the library is there and loaded and
  // the entry bound (else an assertion error).
  template <class Fn>
  Fn BoundEntry(Fn TIB_ClientLib::*entry, const char* name);
  [[noreturn]] static void EntryNotBound(const char* name);

  int32_t FSQLCode = 0;
  bool FIgnoreSoftExceptions = true;
  bool FCheckForReservedTokens = false;
  // Set on the session's own thread and cleared by a library that goes,
  // both under Session_List's lock (WithSessionListLocked).
  TIB_ClientLib* FIB_ClientLib = nullptr;
  const std::thread::id FMadeOn = std::this_thread::get_id();
  friend class TIB_ClientLib;
};

template <class Fn>
Fn TIB_SessionBase::BoundEntry(Fn TIB_ClientLib::*entry, const char* name) {
  CheckClientLib(true);
  Fn fn = FIB_ClientLib->*entry;
  if (!fn) EntryNotBound(name);
  return fn;
}

}  // namespace lumbro
