// Reading the operating system's reason out of an open error.
#include "db/connection/IB_ConnectErrors.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace lumbro {

namespace {

// How many status entries an argument of this kind takes after its kind.
int ArgumentEntries(ISC_STATUS kind) { return kind == isc_arg_cstring ? 2 : 1; }

bool IsNotFound(ISC_STATUS kind, ISC_STATUS value) {
  switch (kind) {
    case isc_arg_unix: return value == ENOENT;
    case isc_arg_win32: return value == 2 || value == 3;  // file, path not found
    case isc_arg_interpreted: {
      const char* text = reinterpret_cast<const char*>(value);
      return text != nullptr && std::string_view(text) == "No such file or directory";
    }
    default: return false;
  }
}

}  // namespace

bool DatabaseFileIsGone(int32_t ErrCode, int32_t SQLCODE, const TIB_StatusVector& Status) {
  if (!IsDatabaseIOError(ErrCode) || SQLCODE != -902) return false;
  // Walk the clusters (kind, value...); the reason is the argument right
  // after the code 335544734.
  std::size_t i = 0;
  bool afterOpenError = false;
  while (i + 1 < Status.size() && Status[i] != isc_arg_end) {
    const ISC_STATUS kind = Status[i];
    const ISC_STATUS value = Status[i + 1];
    if (kind == isc_arg_gds || kind == isc_arg_warning) {
      afterOpenError = value == isc_io_open_err;
      i += 2;
      continue;
    }
    if (afterOpenError) return IsNotFound(kind, value);
    i += 1 + static_cast<std::size_t>(ArgumentEntries(kind));
  }
  return false;
}

}  // namespace lumbro
