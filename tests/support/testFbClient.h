// Direct use of the Firebird client library for tests that need a real
// server before the layer's own statements exist: the library loaded with
// dlopen (never linked), a scratch database that is dropped afterwards,
// and a few statement helpers.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testServices.h"

namespace lumbro::test {

// The client calls the tests use.
struct FbClient {
  FbClient();
  ~FbClient();
  FbClient(const FbClient&) = delete;
  FbClient& operator=(const FbClient&) = delete;

  bool Loaded() const { return lib != nullptr; }
  bool Complete() const;
  // The message lines of a status vector, joined with "; ".
  std::string Message(const ISC_STATUS* status) const;

  void* lib = nullptr;
  decltype(&isc_dsql_execute_immediate) execImmediate = nullptr;
  decltype(&isc_attach_database) attach = nullptr;
  decltype(&isc_detach_database) detach = nullptr;
  decltype(&isc_drop_database) drop = nullptr;
  decltype(&isc_start_transaction) start = nullptr;
  decltype(&isc_commit_transaction) commit = nullptr;
  decltype(&isc_rollback_transaction) rollback = nullptr;
  decltype(&isc_dsql_allocate_statement) allocate = nullptr;
  decltype(&isc_dsql_prepare) prepare = nullptr;
  decltype(&isc_dsql_describe_bind) describeBind = nullptr;
  decltype(&isc_dsql_execute) execute = nullptr;
  decltype(&isc_dsql_fetch) fetch = nullptr;
  decltype(&isc_dsql_free_statement) freeStatement = nullptr;
  decltype(&fb_interpret) interpret = nullptr;
  decltype(&isc_array_lookup_bounds) arrayLookupBounds = nullptr;
  decltype(&isc_array_put_slice) arrayPutSlice = nullptr;
};

// A database parameter block with the user name and the password.
// A database file name of the running test, unique to this process, so
// that tests run side by side (and in other work trees) never share one:
// "<prefix>_<pid>_<test name>.fdb".
std::string ScratchFileName(const std::string& prefix);

std::string LoginDpb(const std::string& user, const std::string& password);

// A database in the server's test folder, created (or attached when an
// interrupted run left it) and dropped with the object.
class FbScratchDatabase {
 public:
  FbScratchDatabase(const FbClient& api, const FirebirdService& fb, const std::string& fileName);
  ~FbScratchDatabase();
  FbScratchDatabase(const FbScratchDatabase&) = delete;
  FbScratchDatabase& operator=(const FbScratchDatabase&) = delete;

  isc_db_handle* Handle() { return handle_ != 0 ? &handle_ : nullptr; }
  // Why the database could not be created or attached.
  const std::string& Error() const { return error_; }

  // Each helper runs in a transaction of its own and returns "" on
  // success, else the server's message.
  std::string Execute(const std::string& sql);
  // Prepares the statement; inputs and outputs are its parameter and
  // column counts.
  std::string Prepare(const std::string& sql, int& inputs, int& outputs);
  // Runs a select; rows is how many rows it returned and firstValue the
  // first column of the first row when that is an integer. inputs are the
  // values of its parameters, in order (the statement must have as many).
  std::string Query(const std::string& sql, int64_t& rows, int64_t& firstValue,
                    const std::vector<int64_t>& inputs = {});
  // Runs a select; firstRow holds the bytes of each column of the first
  // row (CHAR at its full length and VARCHAR; nothing for NULL or another type).
  std::string QueryTexts(const std::string& sql, int64_t& rows, std::vector<std::optional<std::string>>& firstRow);
  // The server's descriptor of an array column.
  std::string LookupArrayBounds(const std::string& table, const std::string& column, ISC_ARRAY_DESC& desc);
  // Writes slice as a new array of the described column and runs sql with
  // its id as the one parameter, committed.
  std::string ExecuteWithArray(const std::string& sql, const ISC_ARRAY_DESC& desc, const std::string& slice);

 private:
  std::string Run(const std::string& sql, const std::vector<int64_t>& inputs, int64_t& rows,
                  const std::function<void(const XSQLDA&, const std::vector<ISC_SHORT>&)>& first);

  const FbClient& api_;
  isc_db_handle handle_ = 0;
  std::string error_;
};

}  // namespace lumbro::test
