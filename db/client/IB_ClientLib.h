// The database client library, found and loaded at run time (dlopen), its
// exported functions bound to typed entry fields, and a pool of detached
// attachment handles for reuse. The program never links the client library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"
#include "db/client/IB_SharedState.h"
#include "rtl/rtlComponent.h"

namespace lumbro {

class TIB_ClientLib;

// The client functions the library must export, in binding order:
// X(entry field suffix, exported name).
#define IB_REQUIRED_CLIENT_ENTRIES(X)                                                                        \
  X(array_gen_sdl, isc_array_gen_sdl)                                                                        \
  X(array_get_slice, isc_array_get_slice)                                                                    \
  X(array_lookup_bounds, isc_array_lookup_bounds)                                                            \
  X(array_lookup_desc, isc_array_lookup_desc)                                                                \
  X(array_set_desc, isc_array_set_desc)                                                                      \
  X(array_put_slice, isc_array_put_slice)                                                                    \
  X(blob_default_desc, isc_blob_default_desc)                                                                \
  X(blob_gen_bpb, isc_blob_gen_bpb)                                                                          \
  X(blob_info, isc_blob_info)                                                                                \
  X(blob_lookup_desc, isc_blob_lookup_desc)                                                                  \
  X(blob_set_desc, isc_blob_set_desc)                                                                        \
  X(cancel_blob, isc_cancel_blob)                                                                            \
  X(close_blob, isc_close_blob)                                                                              \
  X(create_blob, isc_create_blob)                                                                            \
  X(create_blob2, isc_create_blob2)                                                                          \
  X(open_blob, isc_open_blob)                                                                                \
  X(open_blob2, isc_open_blob2)                                                                              \
  X(put_segment, isc_put_segment)                                                                            \
  X(put_slice, isc_put_slice)                                                                                \
  X(get_segment, isc_get_segment)                                                                            \
  X(get_slice, isc_get_slice)                                                                                \
  X(attach_database, isc_attach_database)                                                                    \
  X(create_database, isc_create_database)                                                                    \
  X(detach_database, isc_detach_database)                                                                    \
  X(drop_database, isc_drop_database)                                                                        \
  X(database_info, isc_database_info)                                                                        \
  X(start_multiple, isc_start_multiple)                                                                      \
  X(commit_transaction, isc_commit_transaction)                                                              \
  X(commit_retaining, isc_commit_retaining)                                                                  \
  X(rollback_transaction, isc_rollback_transaction)                                                          \
  X(transaction_info, isc_transaction_info)                                                                  \
  X(transact_request, isc_transact_request)                                                                  \
  X(dsql_execute_immediate, isc_dsql_execute_immediate)                                                      \
  X(dsql_exec_immed2, isc_dsql_exec_immed2)                                                                  \
  X(dsql_execute, isc_dsql_execute)                                                                          \
  X(dsql_execute2, isc_dsql_execute2)                                                                        \
  X(dsql_allocate_statement, isc_dsql_allocate_statement)                                                    \
  X(dsql_alloc_statement2, isc_dsql_alloc_statement2)                                                        \
  X(dsql_prepare, isc_dsql_prepare)                                                                          \
  X(dsql_set_cursor_name, isc_dsql_set_cursor_name)                                                          \
  X(dsql_describe, isc_dsql_describe)                                                                        \
  X(dsql_describe_bind, isc_dsql_describe_bind)                                                              \
  X(dsql_fetch, isc_dsql_fetch)                                                                              \
  X(dsql_free_statement, isc_dsql_free_statement)                                                            \
  X(dsql_sql_info, isc_dsql_sql_info)                                                                        \
  X(decode_date, isc_decode_date)                                                                            \
  X(encode_date, isc_encode_date)                                                                            \
  X(cancel_events, isc_cancel_events)                                                                        \
  X(event_counts, isc_event_counts)                                                                          \
  X(que_events, isc_que_events)                                                                              \
  X(event_block, isc_event_block)                                                                            \
  X(wait_for_event, isc_wait_for_event)                                                                      \
  X(interprete, isc_interprete)                                                                              \
  X(sql_interprete, isc_sql_interprete)                                                                      \
  X(free, isc_free)                                                                                          \
  X(sqlcode, isc_sqlcode)                                                                                    \
  X(vax_integer, isc_vax_integer)                                                                            \
  X(compile_request, isc_compile_request)                                                                    \
  X(compile_request2, isc_compile_request2)                                                                  \
  X(send, isc_send)                                                                                          \
  X(start_and_send, isc_start_and_send)                                                                      \
  X(start_request, isc_start_request)                                                                        \
  X(unwind_request, isc_unwind_request)                                                                      \
  X(receive, isc_receive)                                                                                    \
  X(release_request, isc_release_request)

// The client functions a library may lack (their entries then stay null).
#define IB_OPTIONAL_CLIENT_ENTRIES(X)            \
  X(fb_interpret, fb_interpret)                  \
  X(service_attach, isc_service_attach)          \
  X(service_detach, isc_service_detach)          \
  X(service_query, isc_service_query)            \
  X(service_start, isc_service_start)            \
  X(add_user, isc_add_user)                      \
  X(delete_user, isc_delete_user)                \
  X(modify_user, isc_modify_user)                \
  X(rollback_retaining, isc_rollback_retaining)  \
  X(portable_integer, isc_portable_integer)      \
  X(decode_sql_date, isc_decode_sql_date)        \
  X(decode_sql_time, isc_decode_sql_time)        \
  X(decode_timestamp, isc_decode_timestamp)      \
  X(encode_sql_date, isc_encode_sql_date)        \
  X(encode_sql_time, isc_encode_sql_time)        \
  X(encode_timestamp, isc_encode_timestamp)      \
  X(cancel_operation, fb_cancel_operation)

// Optional hooks for the client library's file name (never set here).
using TIB_ClientLibNameFunc = std::string (*)();
inline TIB_ClientLibNameFunc IB_GetClientLibNameFunc = nullptr;
inline TIB_ClientLibNameFunc IB_FindClientLibNameFunc = nullptr;

class TIB_ConnectionPool;

// True once the process has begun to exit and the pools were cleared: the
// client library's own exit handlers may have run, so what is pooled after
// that is left to the server (the process's end closes its attachments)
// instead of being detached.
bool ClientLibsPastExit();

// The pool's handle owner (db/client/IB_Handles.h, which a caller includes).
template <class Policy>
class TIB_Handle;
struct TIB_PooledAttachmentFree;
using TIB_PooledAttachmentHandle = TIB_Handle<TIB_PooledAttachmentFree>;

class TIB_ClientLib : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TIB_ClientLib& Sender)>;

  explicit TIB_ClientLib(TComponent* owner = nullptr);

  // True once the library is loaded and every entry is bound; another
  // thread that sees it may call the entries.
  bool IsLoaded() const { return FLoaded.load(std::memory_order_acquire); }
  void* GDS_Handle() const { return FGDS_Handle; }
  const std::string& GDS_LibName() const { return FGDS_LibName; }
  const std::string& Filename() const { return FFilename; }
  // A different name unloads the library first.
  void SetFilename(const std::string& name);

  // Finds, loads and binds the library (nothing when loaded). Raises
  // std::runtime_error when no file loads, EIB_Error when a required
  // function is missing (the library is then unloaded again).
  void Open();
  // Tells the sessions that use this library, frees the pool and unloads.
  void Close();

  // Row counts of a prepared and executed statement; -1 where none.
  TIB_RowsAffected GetRowsAffected(isc_stmt_handle* stmtHandle);

  // Pool of detached attachments, keyed by the five strings (the password
  // scrambled). Grab hands out the oldest match (an empty handle when none
  // matches); Save takes the handle over. What the pool still holds when it
  // goes is detached.
  TIB_PooledAttachmentHandle GrabHandleFromConnectionPool(const std::string& database, const std::string& username,
                                                          const std::string& password, const std::string& rolename,
                                                          const std::string& charSet);
  void SaveHandleIntoConnectionPool(const std::string& database, const std::string& username,
                                    const std::string& password, const std::string& rolename,
                                    const std::string& charSet, TIB_PooledAttachmentHandle&& handle);
  void ClearConnectionPool();
  // Number of pooled handles (0 without a pool).
  int ConnectionPoolCount() const;

  TNotifyEvent BeforeClientLibOpen;
  TNotifyEvent BeforeClientLibClose;
  TNotifyEvent AfterClientLibOpen;
  TNotifyEvent AfterClientLibClose;

  // Entry fields, one per client function, typed from <ibase.h>; null while
  // not loaded (and for a missing optional function).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define IB_DECLARE_ENTRY(field, symbol) decltype(&::symbol) Fdll_##field = nullptr;
  IB_REQUIRED_CLIENT_ENTRIES(IB_DECLARE_ENTRY)
  IB_OPTIONAL_CLIENT_ENTRIES(IB_DECLARE_ENTRY)
#undef IB_DECLARE_ENTRY
#pragma GCC diagnostic pop

 protected:
  ~TIB_ClientLib() override;  // through Free, the deleter or the owner

  virtual void DoBeforeClientLibOpen();
  virtual void DoBeforeClientLibClose();
  virtual void DoAfterClientLibOpen();
  virtual void DoAfterClientLibClose();
  void Teardown() override;

  // dlopen; false on failure (the reason goes to LastLoadError()).
  virtual bool OpenClientLibrary(const std::string& name);
  // Binds a required function; a missing one raises EIB_Error
  // "Unable to locate DLL import <name>".
  void* GetProcAddr(const char* name);

 public:
  // The loader's reason for the last failed load (dlerror text).
  const std::string& LastLoadError() const { return FLastLoadError; }

 private:
  void SearchAndLoad();
  void OpenSpecificDir(const std::string& name);
  void BindEntries();
  void ClearEntries();
  void UnloadLibrary();
  // The sessions that use this library learn that it is gone.
  void ForgetSessions();

  friend class TIB_SessionBase;

  void* FGDS_Handle = nullptr;
  std::atomic<bool> FLoaded{false};  // set after the entries are bound
  std::string FGDS_LibName;
  std::string FFilename;
  std::string FLastLoadError;
  std::unique_ptr<TIB_ConnectionPool> FConnectionPool;
  mutable std::mutex FConnectionPoolGuard;  // over FConnectionPool itself: its making and freeing
  // The sessions that use this library (TIB_SessionBase::SetIB_ClientLib).
  TIB_ThreadList<TIB_SessionBase> FSessions;
};

// Key phrase that scrambles the pool's passwords: $LUMBRO_POOL_KEY_PHRASE
// when set and not empty, else the built-in "Mirk".
inline constexpr const char* PoolKeyPhraseDefault = "Mirk";
std::string PoolKeyPhrase();

// The process's default library, made on first demand.
TIB_ClientLib* GetDefaultClientLib();

}  // namespace lumbro
