// Which open errors mean that the database file does not exist, and which
// that another engine holds it.
#include "db/connection/IB_ConnectErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace lumbro {
namespace {

// The operation and file go as string arguments of the I/O error, followed by the open error and
// the given reason. The strings are static, so their pointers outlive the call, and the zeroed
// rest of the vector ends it.
TIB_StatusVector OpenError(ISC_STATUS reasonKind, ISC_STATUS reason) {
  static const char* op = "open";
  static const char* file = "/db/x.fdb";
  TIB_StatusVector s{};
  const ISC_STATUS entries[] = {isc_arg_gds,    isc_io_error,    isc_arg_string, reinterpret_cast<ISC_STATUS>(op),
                                isc_arg_string, reinterpret_cast<ISC_STATUS>(file), isc_arg_gds, isc_io_open_err,
                                reasonKind,     reason};
  std::copy(std::begin(entries), std::end(entries), s.begin());
  return s;
}

TEST(DatabaseFileIsGone, OnlyFileNotFoundCounts) {
  static const char* missing = "No such file or directory";
  static const char* denied = "Permission denied";
  // Only a missing file counts: ENOENT, its interpreted text, or Win32 reason 2, together with the
  // I/O error and SQL code -902.
  EXPECT_TRUE(DatabaseFileIsGone(isc_io_error, -902, OpenError(isc_arg_unix, ENOENT)));
  EXPECT_TRUE(DatabaseFileIsGone(isc_io_error, -902, OpenError(isc_arg_interpreted,
                                                                reinterpret_cast<ISC_STATUS>(missing))));
  EXPECT_TRUE(DatabaseFileIsGone(isc_io_error, -902, OpenError(isc_arg_win32, 2)));
  EXPECT_FALSE(DatabaseFileIsGone(isc_io_error, -902, OpenError(isc_arg_unix, EACCES)));
  EXPECT_FALSE(DatabaseFileIsGone(isc_io_error, -902, OpenError(isc_arg_interpreted,
                                                                 reinterpret_cast<ISC_STATUS>(denied))));
  // Another SQL code, or another main error code, gives false even with ENOENT.
  EXPECT_FALSE(DatabaseFileIsGone(isc_io_error, -901, OpenError(isc_arg_unix, ENOENT)));
  EXPECT_FALSE(DatabaseFileIsGone(isc_login, -902, OpenError(isc_arg_unix, ENOENT)));
  // The I/O error with no open-error entries after it gives false.
  TIB_StatusVector noReason{};
  noReason[0] = isc_arg_gds;
  noReason[1] = isc_io_error;
  EXPECT_FALSE(DatabaseFileIsGone(isc_io_error, -902, noReason));
}

// The lock error of a file that another process's engine holds: the
// reason comes as a second error code, after the I/O error's arguments.
TIB_StatusVector LockError(ISC_STATUS reasonKind, ISC_STATUS reason) {
  static const char* op = "lock";
  static const char* file = "/db/x.fdb";
  TIB_StatusVector s{};
  // The file goes as a counted string: 9 is the length of /db/x.fdb, followed by its pointer. The
  // reason kind and code come right after it.
  const ISC_STATUS entries[] = {isc_arg_gds, isc_io_error, isc_arg_string, reinterpret_cast<ISC_STATUS>(op),
                                isc_arg_cstring, 9, reinterpret_cast<ISC_STATUS>(file), reasonKind, reason};
  std::copy(std::begin(entries), std::end(entries), s.begin());
  return s;
}

TEST(DatabaseHeldByOtherEngine, OnlyTheIncompatibleEngineCodeCounts) {
  const struct {
    TIB_StatusVector status;
    bool held;
  } cases[] = {
      {LockError(isc_arg_gds, isc_already_opened), true},
      {LockError(isc_arg_warning, isc_already_opened), true},
      // The code's number as an argument of another code is no reason.
      {LockError(isc_arg_number, isc_already_opened), false},
      {LockError(isc_arg_gds, isc_io_open_err), false},
      {OpenError(isc_arg_unix, ENOENT), false},
      {TIB_StatusVector{}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(DatabaseHeldByOtherEngine(cases[i].status), cases[i].held) << "case " << i;
  }
}

}  // namespace
}  // namespace lumbro
