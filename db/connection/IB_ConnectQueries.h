// The two schema questions that attaching asks the database before any
// statement class exists: its default character set and whether the
// server lists parameters in the old order. Both work on the client calls
// directly, on an attachment's handle.
#pragma once

#include <string>

#include "db/client/IB_Handles.h"
#include "db/client/IB_Header.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_SessionBase;

// The database's default character set (RDB$DATABASE), trimmed; empty when
// it has none. Runs in a read-only transaction of its own, committed. A
// client error goes to HandleException with Sender, raising (the
// transaction is rolled back first).
std::string GetDefaultCharSet(TIB_SessionBase& Session, isc_db_handle* DbHandle, int SQLDialect, TObject* Sender);

// True unless the database's on-disk structure is 10 or newer and the
// server, asked to describe a probe whose sub-select in the select list
// and whose WHERE clause each have a parameter, lists the WHERE parameter
// (a text) first. Stmt is the statement handle to use: when 0 one is
// allocated into it; the caller frees or caches it either way. The probe
// runs in a read-only transaction of its own, committed.
bool GetOldParameterOrder(TIB_SessionBase& Session, isc_db_handle* DbHandle, int ODSVersion, int SQLDialect,
                          TIB_StatementHandle& Stmt, TObject* Sender);

}  // namespace lumbro
