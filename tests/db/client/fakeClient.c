/* A stand-in for the database client library, for what a real one cannot be
   made to do: lack a function, answer a statement-info request with a broken
   buffer, or interpret a status vector into given lines. The calls the tests
   use behave as scripted through the fake_* functions; every other export
   does nothing and returns 0.

   Built in variants: FAKE_OMIT_REQUIRED leaves out isc_dsql_prepare,
   FAKE_NO_FB_INTERPRET leaves out fb_interpret (so isc_interprete is used). */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef intptr_t ISC_STATUS;

/* ---- Script ---------------------------------------------------------- */

static char g_info[256];
static int g_infoLen = 0;
static ISC_STATUS g_infoResult = 0;
static const char* g_lines[32];
static int g_lineCount = 0;
static int g_nextLine = 0;
static long g_sqlcode = 0;
static const char* g_sqlText = "";
static int g_detachCount = 0;

EXPORT void fake_reset(void) {
  memset(g_info, 0, sizeof g_info);
  g_infoLen = 0;
  g_infoResult = 0;
  g_lineCount = 0;
  g_nextLine = 0;
  g_sqlcode = 0;
  g_sqlText = "";
  __atomic_store_n(&g_detachCount, 0, __ATOMIC_SEQ_CST);
}

/* The bytes isc_dsql_sql_info writes into its answer, and its result. */
EXPORT void fake_set_sql_info(const char* bytes, int len, ISC_STATUS result) {
  memset(g_info, 0, sizeof g_info);
  if (len > (int)sizeof g_info) len = (int)sizeof g_info;
  memcpy(g_info, bytes, (size_t)len);
  g_infoLen = len;
  g_infoResult = result;
}

/* The lines the interpret calls give, one per call; the strings must live
   as long as they are used. */
EXPORT void fake_set_messages(const char** lines, int count, long sqlcode, const char* sqlText) {
  if (count > 32) count = 32;
  for (int i = 0; i < count; ++i) g_lines[i] = lines[i];
  g_lineCount = count;
  g_nextLine = 0;
  g_sqlcode = sqlcode;
  g_sqlText = sqlText ? sqlText : "";
}

EXPORT int fake_detach_count(void) { return __atomic_load_n(&g_detachCount, __ATOMIC_SEQ_CST); }

/* ---- Scripted calls ------------------------------------------------------- */

EXPORT ISC_STATUS isc_dsql_sql_info(ISC_STATUS* status, void* stmt, short itemLength, const char* items,
                                    short bufferLength, char* buffer) {
  (void)status; (void)stmt; (void)itemLength; (void)items;
  int n = g_infoLen < bufferLength ? g_infoLen : bufferLength;
  memcpy(buffer, g_info, (size_t)n);
  return g_infoResult;
}

EXPORT long isc_vax_integer(const char* p, short length) {
  long value = 0;
  int shift = 0;
  if (!p || length > 4) return 0;
  for (int i = 0; i < length; ++i, shift += 8) value += (long)(unsigned char)p[i] << shift;
  if (length == 2) value = (short)value;
  if (length == 4) value = (int)value;
  return value;
}

static long NextMessage(char* buffer, unsigned size, const ISC_STATUS** status) {
  if (g_nextLine >= g_lineCount) return 0;
  const char* line = g_lines[g_nextLine++];
  size_t n = strlen(line);
  if (size == 0) return 0;
  if (n >= size) n = size - 1;
  memcpy(buffer, line, n);
  buffer[n] = 0;
  if (status && *status) *status += 2;
  return (long)(n ? n : 1);
}

#ifndef FAKE_NO_FB_INTERPRET
EXPORT long fb_interpret(char* buffer, unsigned size, const ISC_STATUS** status) {
  return NextMessage(buffer, size, status);
}
#endif

EXPORT long isc_interprete(char* buffer, ISC_STATUS** status) {
  return NextMessage(buffer, 4096, (const ISC_STATUS**)status);
}

EXPORT long isc_sqlcode(const ISC_STATUS* status) {
  (void)status;
  return g_sqlcode;
}

EXPORT void isc_sql_interprete(short sqlcode, char* buffer, short size) {
  (void)sqlcode;
  if (size <= 0) return;
  strncpy(buffer, g_sqlText, (size_t)size - 1);
  buffer[size - 1] = 0;
}

EXPORT ISC_STATUS isc_detach_database(ISC_STATUS* status, unsigned* handle) {
  (void)status;
  __atomic_fetch_add(&g_detachCount, 1, __ATOMIC_SEQ_CST); /* pools detach on any thread */
  if (handle) *handle = 0;
  return 0;
}

/* ---- Everything else ---------------------------------------------------------- */

#define STUB(name) \
  EXPORT ISC_STATUS name(void) { return 0; }

STUB(isc_array_gen_sdl) STUB(isc_array_get_slice) STUB(isc_array_lookup_bounds) STUB(isc_array_lookup_desc)
STUB(isc_array_set_desc) STUB(isc_array_put_slice) STUB(isc_blob_default_desc) STUB(isc_blob_gen_bpb)
STUB(isc_blob_info) STUB(isc_blob_lookup_desc) STUB(isc_blob_set_desc) STUB(isc_cancel_blob) STUB(isc_close_blob)
STUB(isc_create_blob) STUB(isc_create_blob2) STUB(isc_open_blob) STUB(isc_open_blob2) STUB(isc_put_segment)
STUB(isc_put_slice) STUB(isc_get_segment) STUB(isc_get_slice) STUB(isc_attach_database) STUB(isc_create_database)
STUB(isc_drop_database) STUB(isc_database_info) STUB(isc_start_multiple) STUB(isc_commit_transaction)
STUB(isc_commit_retaining) STUB(isc_rollback_transaction) STUB(isc_transaction_info) STUB(isc_transact_request)
STUB(isc_dsql_execute_immediate) STUB(isc_dsql_exec_immed2) STUB(isc_dsql_execute) STUB(isc_dsql_execute2)
STUB(isc_dsql_allocate_statement) STUB(isc_dsql_alloc_statement2) STUB(isc_dsql_set_cursor_name)
STUB(isc_dsql_describe) STUB(isc_dsql_describe_bind) STUB(isc_dsql_fetch) STUB(isc_dsql_free_statement)
STUB(isc_decode_date) STUB(isc_encode_date) STUB(isc_cancel_events) STUB(isc_event_counts) STUB(isc_que_events)
STUB(isc_event_block) STUB(isc_wait_for_event) STUB(isc_free) STUB(isc_compile_request) STUB(isc_compile_request2)
STUB(isc_send) STUB(isc_start_and_send) STUB(isc_start_request) STUB(isc_unwind_request) STUB(isc_receive)
STUB(isc_release_request)
#ifndef FAKE_OMIT_REQUIRED
STUB(isc_dsql_prepare)
#endif
