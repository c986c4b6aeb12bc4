// How the connection reads the errors of attaching and dropping: whether an
// open error only says that the database file does not exist.
#pragma once

#include <cstdint>

#include "db/client/IB_ISCError.h"

namespace lumbro {

// True for an I/O error (335544344, SQL code -902) whose open error
// (335544734) the operating system gave as "file not found": ENOENT from a
// local engine, its text from a server, or the Windows codes for a missing
// file or path. Any other reason (permission denied, ...) gives false.
bool DatabaseFileIsGone(int32_t ErrCode, int32_t SQLCODE, const TIB_StatusVector& Status);

}  // namespace lumbro
