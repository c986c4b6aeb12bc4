// How the connection reads the errors of attaching and dropping: whether an
// open error only says that the database file does not exist, or that
// another process's engine holds the file in a way this one cannot share.
#pragma once

#include <cstdint>

#include "db/client/IB_ISCError.h"

namespace lumbro {

// True for an I/O error (335544344, SQL code -902) whose open error
// (335544734) the operating system gave as "file not found": ENOENT from a
// local engine, its text from a server, or the Windows codes for a missing
// file or path. Any other reason (permission denied, ...) gives false.
bool DatabaseFileIsGone(int32_t ErrCode, int32_t SQLCODE, const TIB_StatusVector& Status);

// True when the vector holds 335545107 (the file is already opened by an
// engine instance incompatible with this one): a local engine that keeps
// the file to itself holds it while another opens it, whichever of the two
// shares it. The error comes as the reason of an I/O error of the "lock"
// operation.
bool DatabaseHeldByOtherEngine(const TIB_StatusVector& Status);

}  // namespace lumbro
