// Reading the reason of an attach error out of its status vector.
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

// Calls visit(kind, value) on each cluster of the vector in order (an error
// code or an argument) until it returns true; true then.
template <typename Visit>
bool AnyCluster(const TIB_StatusVector& Status, Visit visit) {
  std::size_t i = 0;
  while (i + 1 < Status.size() && Status[i] != isc_arg_end) {
    const ISC_STATUS kind = Status[i];
    if (visit(kind, Status[i + 1])) return true;
    i += 1 + static_cast<std::size_t>(ArgumentEntries(kind));
  }
  return false;
}

bool IsCode(ISC_STATUS kind) { return kind == isc_arg_gds || kind == isc_arg_warning; }

}  // namespace

bool DatabaseFileIsGone(int32_t ErrCode, int32_t SQLCODE, const TIB_StatusVector& Status) {
  if (!IsDatabaseIOError(ErrCode) || SQLCODE != -902) return false;
  // The reason is the argument right after the code 335544734.
  bool afterOpenError = false;
  bool gone = false;
  AnyCluster(Status, [&](ISC_STATUS kind, ISC_STATUS value) {
    if (IsCode(kind)) {
      afterOpenError = value == isc_io_open_err;
      return false;
    }
    if (!afterOpenError) return false;
    gone = IsNotFound(kind, value);
    return true;
  });
  return gone;
}

bool DatabaseHeldByOtherEngine(const TIB_StatusVector& Status) {
  return AnyCluster(Status, [](ISC_STATUS kind, ISC_STATUS value) { return IsCode(kind) && value == isc_already_opened; });
}

}  // namespace lumbro
