// The client error codes that callers decide on, each behind a named check.
#pragma once

#include "db/client/IB_Header.h"

namespace lumbro {

// The fetch call's answer when the cursor has no more rows (not an error).
inline constexpr ISC_STATUS FetchEndCode = 100;
constexpr bool IsFetchEnd(ISC_STATUS Code) { return Code == FetchEndCode; }

// A value already stored under a unique index (isc_no_dup) or a primary or
// unique key constraint (isc_unique_key_violation).
constexpr bool IsDuplicateKeyError(ISC_STATUS ErrCode) {
  return ErrCode == isc_no_dup || ErrCode == isc_unique_key_violation;
}

// The server connection is gone (lost, shut down, or the network failed).
constexpr bool IsConnectionLostError(ISC_STATUS ErrCode) {
  switch (ErrCode) {
    case isc_conn_lost:
    case isc_shutdown:
    case isc_att_shutdown:
    case isc_lost_db_connection:
    case isc_network_error:
    case isc_net_connect_err:
    case isc_net_connect_listen_err:
    case isc_net_event_connect_err:
    case isc_net_event_listen_err:
    case isc_net_read_err:
    case isc_net_write_err:
      return true;
    default:
      return false;
  }
}

// A no-wait transaction met a record that another one holds.
constexpr bool IsLockConflictError(ISC_STATUS ErrCode) { return ErrCode == isc_lock_conflict; }

// A deadlock, or an update conflict that the server reports as one.
constexpr bool IsDeadlockError(ISC_STATUS ErrCode) { return ErrCode == isc_deadlock; }

// The server's general error or a dynamic SQL error: the text tells more
// (a blob id that no longer addresses a blob comes as one of these).
constexpr bool IsGeneralServerError(ISC_STATUS ErrCode) { return ErrCode == isc_random || ErrCode == isc_dsql_error; }

// The server no longer holds a statement's compiled form: a singleton
// fetch answers with a dynamic SQL error (isc_dsql_error) or a message
// length the statement no longer agrees with (isc_port_len).
constexpr bool IsLostStatementError(ISC_STATUS ErrCode) {
  return ErrCode == isc_dsql_error || ErrCode == isc_port_len;
}

// The server could not be reached at all (the network error of a connect).
constexpr bool IsNetworkError(ISC_STATUS ErrCode) { return ErrCode == isc_network_error; }

// The user name or password was refused.
constexpr bool IsLoginError(ISC_STATUS ErrCode) { return ErrCode == isc_login; }

// The database file could not be opened, read or written.
constexpr bool IsDatabaseIOError(ISC_STATUS ErrCode) { return ErrCode == isc_io_error; }

// A metadata change was refused.
constexpr bool IsMetadataUpdateError(ISC_STATUS ErrCode) { return ErrCode == isc_no_meta_update; }

}  // namespace lumbro
