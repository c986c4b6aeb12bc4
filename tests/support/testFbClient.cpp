/*
 * Loads the Firebird client library at run time, binds the calls the tests use, and builds a
 * scratch database on them: it is created, or attached when left over, on construction and dropped
 * on destruction. Execute runs one statement in its own transaction and commits on success.
 * Prepare, Query and QueryTexts go through Run, which counts every row but hands only the first to
 * a callback. StatementScope ties a transaction and a statement handle to a scope and rolls back
 * on leaving it, so only ExecuteWithArray's explicit commit keeps changes. Errors come back as
 * text from Message; an empty string means success.
 */
#include "tests/support/testFbClient.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lumbro::test {

namespace {

template <typename F>
void Bind(void* lib, F& fn, const char* name) {
  // A missing library or symbol leaves fn null; Complete reports whether every binding took.
  fn = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// A descriptor area with room for n variables (at least one).
struct Descriptors {
  // XSQLDA_LENGTH sizes the header plus n variables. Zero is raised to one so sqlvar[0] always
  // exists, while sqln records n as given.
  explicit Descriptors(int n) : bytes(XSQLDA_LENGTH(static_cast<size_t>(n > 0 ? n : 1))) {
    da()->version = SQLDA_VERSION1;
    da()->sqln = static_cast<ISC_SHORT>(n);
  }
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(bytes.data()); }
  std::vector<char> bytes;
};

// A transaction with one statement handle, both released with the object.
struct StatementScope {
  // The allocate runs only after the transaction started, and status keeps the first failure.
  // Callers check Ok before each further call, so that failure is the one reported.
  StatementScope(const FbClient& client, isc_db_handle* db) : api(client) {
    api.start(status, &tr, 1, db, 0, nullptr);
    if (status[1] == 0) api.allocate(status, db, &stmt);
  }
  ~StatementScope() {
    // Its own status array, so errors while cleaning up never overwrite the one the caller
    // reports.
    ISC_STATUS_ARRAY end{};
    if (stmt != 0) api.freeStatement(end, &stmt, DSQL_drop);
    if (tr != 0) api.rollback(end, &tr);
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

  // In an ISC status vector, element 1 holds the error code, and 0 means success.
  bool Ok() const { return status[1] == 0; }

  const FbClient& api;
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  isc_stmt_handle stmt = 0;
};

}  // namespace

FbClient::FbClient() {
  // lib is null when the library is missing, and dlerror then says why; tests print that on their
  // asserts.
  lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
  Bind(lib, execImmediate, "isc_dsql_execute_immediate");
  Bind(lib, attach, "isc_attach_database");
  Bind(lib, detach, "isc_detach_database");
  Bind(lib, drop, "isc_drop_database");
  Bind(lib, start, "isc_start_transaction");
  Bind(lib, commit, "isc_commit_transaction");
  Bind(lib, rollback, "isc_rollback_transaction");
  Bind(lib, allocate, "isc_dsql_allocate_statement");
  Bind(lib, prepare, "isc_dsql_prepare");
  Bind(lib, describeBind, "isc_dsql_describe_bind");
  Bind(lib, execute, "isc_dsql_execute");
  Bind(lib, fetch, "isc_dsql_fetch");
  Bind(lib, freeStatement, "isc_dsql_free_statement");
  Bind(lib, interpret, "fb_interpret");
  Bind(lib, arrayLookupBounds, "isc_array_lookup_bounds");
  Bind(lib, arrayPutSlice, "isc_array_put_slice");
}

FbClient::~FbClient() {
  if (lib) dlclose(lib);
}

bool FbClient::Complete() const {
  return execImmediate && attach && detach && drop && start && commit && rollback && allocate && prepare &&
         describeBind && execute && fetch && freeStatement && interpret && arrayLookupBounds && arrayPutSlice;
}

// fb_interpret advances p through the vector one message at a time and returns each message's
// length, so the loop ends at the vector's end. The messages are joined with "; ", and the bare
// code is used when none could be read.
std::string FbClient::Message(const ISC_STATUS* status) const {
  std::string text;
  char line[1024];
  const ISC_STATUS* p = status;
  while (interpret && interpret(line, sizeof line, &p) > 0) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "error code " + std::to_string(status[1]) : text;
}

std::string ScratchFileName(const std::string& prefix) {
  // A parameterised test's name holds a '/', which would name a folder.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return prefix + "_" + std::to_string(::getpid()) + "_" + name + ".fdb";
}

std::string LoginDpb(const std::string& user, const std::string& password) {
  // A parameter buffer is a version byte, then for each item a tag, one length byte and the value.
  // For example, user "SYSDBA" adds the user-name tag, 6, "SYSDBA".
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  for (const auto& [tag, value] : {std::pair{isc_dpb_user_name, user}, std::pair{isc_dpb_password, password}}) {
    dpb += static_cast<char>(tag);
    dpb += static_cast<char>(value.size());
    dpb += value;
  }
  return dpb;
}

FbScratchDatabase::FbScratchDatabase(const FbClient& api, const FirebirdService& fb, const std::string& fileName)
    : api_(api) {
  const std::string path = fb.DatabasePath(fileName);
  const std::string sql = "CREATE DATABASE '" + path + "' USER '" + fb.user + "' PASSWORD '" + fb.password + "'";
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  api_.execImmediate(status, &handle_, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
  // Success leaves handle_ attached to the new database, which CREATE DATABASE does.
  if (status[1] == 0) return;
  // Left over from an interrupted run: use it, it is dropped below.
  const std::string dpb = LoginDpb(fb.user, fb.password);
  handle_ = 0;
  ISC_STATUS_ARRAY status2{};
  api_.attach(status2, 0, path.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data());
  // When both the create and the attach fail, handle_ stays 0, so the destructor drops nothing,
  // and error_ holds both messages.
  if (status2[1] != 0) {
    handle_ = 0;
    error_ = api_.Message(status) + " / " + api_.Message(status2);
  }
}

FbScratchDatabase::~FbScratchDatabase() {
  if (handle_ != 0) {
    ISC_STATUS_ARRAY status{};
    // Errors of the drop are ignored; a destructor has no way to report them.
    api_.drop(status, &handle_);
  }
}

std::string FbScratchDatabase::Execute(const std::string& sql) {
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  api_.start(status, &tr, 1, &handle_, 0, nullptr);
  // When no transaction started, there is nothing to roll back, so the error returns at once.
  if (status[1] != 0) return api_.Message(status);
  api_.execImmediate(status, &handle_, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
  std::string error = status[1] != 0 ? api_.Message(status) : std::string();
  ISC_STATUS_ARRAY end{};
  // The commit or rollback always ends the transaction, and its own errors do not change the
  // result.
  if (error.empty()) api_.commit(end, &tr);
  else api_.rollback(end, &tr);
  return error;
}

std::string FbScratchDatabase::Prepare(const std::string& sql, int& inputs, int& outputs) {
  // -1 stands for counts that were never read because the prepare or the describe failed.
  inputs = outputs = -1;
  StatementScope st(api_, &handle_);
  Descriptors out(1);
  Descriptors in(1);
  if (st.Ok()) api_.prepare(st.status, &st.tr, &st.stmt, 0, sql.c_str(), SQL_DIALECT_V6, out.da());
  if (st.Ok()) api_.describeBind(st.status, &st.stmt, SQLDA_VERSION1, in.da());
  if (!st.Ok()) return api_.Message(st.status);
  inputs = in.da()->sqld;
  // sqld reports the full column count even though the area has room for one, so no second
  // describe is needed here.
  outputs = out.da()->sqld;
  return std::string();
}

std::string FbScratchDatabase::Query(const std::string& sql, int64_t& rows, int64_t& firstValue,
                                      const std::vector<int64_t>& inputs) {
  // firstValue stays 0 when there is no row, the first column is null or its type is not an
  // integer.
  firstValue = 0;
  return Run(sql, inputs, rows, [&](const XSQLDA& da, const std::vector<ISC_SHORT>& nulls) {
    if (da.sqld == 0 || nulls[0] != 0) return;
    const XSQLVAR& v = da.sqlvar[0];
    // Masking bit 0 drops the nullable flag, so nullable and non-null columns of one type share a
    // case.
    switch (v.sqltype & ~1) {
      case SQL_SHORT: firstValue = *reinterpret_cast<const ISC_SHORT*>(v.sqldata); break;
      case SQL_LONG: firstValue = *reinterpret_cast<const ISC_LONG*>(v.sqldata); break;
      case SQL_INT64: firstValue = *reinterpret_cast<const ISC_INT64*>(v.sqldata); break;
      default: break;
    }
  });
}

std::string FbScratchDatabase::QueryTexts(const std::string& sql, int64_t& rows,
                                           std::vector<std::optional<std::string>>& firstRow) {
  firstRow.clear();
  return Run(sql, {}, rows, [&](const XSQLDA& da, const std::vector<ISC_SHORT>& nulls) {
    for (int i = 0; i < da.sqld; ++i) {
      const XSQLVAR& v = da.sqlvar[i];
      std::optional<std::string> text;
      // A VARYING value starts with a two-byte length; a TEXT value fills sqllen bytes, padding
      // included.
      if (nulls[static_cast<size_t>(i)] == 0 && (v.sqltype & ~1) == SQL_VARYING)
        text = std::string(v.sqldata + 2, *reinterpret_cast<const ISC_USHORT*>(v.sqldata));
      else if (nulls[static_cast<size_t>(i)] == 0 && (v.sqltype & ~1) == SQL_TEXT)
        text = std::string(v.sqldata, static_cast<size_t>(v.sqllen));
      firstRow.push_back(std::move(text));
    }
  });
}

std::string FbScratchDatabase::Run(const std::string& sql, const std::vector<int64_t>& inputs, int64_t& rows,
                                   const std::function<void(const XSQLDA&, const std::vector<ISC_SHORT>&)>& first) {
  rows = 0;
  StatementScope st(api_, &handle_);
  ISC_STATUS* status = st.status;
  auto out = std::make_unique<Descriptors>(1);
  if (st.Ok()) api_.prepare(status, &st.tr, &st.stmt, 0, sql.c_str(), SQL_DIALECT_V6, out->da());
  // The first prepare describes into room for one column. When sqld shows more, e.g. 3 > 1, the
  // area is rebuilt for 3 and the statement prepared again to fill every sqlvar.
  if (st.Ok() && out->da()->sqld > out->da()->sqln) {
    // Room for every column, then describe again.
    out = std::make_unique<Descriptors>(out->da()->sqld);
    api_.prepare(status, &st.tr, &st.stmt, 0, sql.c_str(), SQL_DIALECT_V6, out->da());
  }
  XSQLDA* da = out->da();
  std::vector<std::vector<char>> buffers;
  std::vector<ISC_SHORT> nulls(static_cast<size_t>(da->sqld > 0 ? da->sqld : 1));
  for (int i = 0; st.Ok() && i < da->sqld; ++i) {
    XSQLVAR& v = da->sqlvar[i];
    // The extra 2 bytes fit a VARYING value's length prefix in front of sqllen bytes of text.
    buffers.emplace_back(static_cast<size_t>(v.sqllen) + 2);
    v.sqldata = buffers.back().data();
    v.sqlind = &nulls[static_cast<size_t>(i)];
  }
  // Every input goes as a BIGINT; the server converts it to the
  // parameter's type.
  Descriptors in(static_cast<int>(inputs.size()));
  std::vector<int64_t> values = inputs;
  std::vector<ISC_SHORT> inputNulls(values.size() + 1, 0);
  if (st.Ok()) api_.describeBind(status, &st.stmt, SQLDA_VERSION1, in.da());
  // A count mismatch returns before executing, and st's rollback still runs on the way out.
  if (st.Ok() && in.da()->sqld != static_cast<int>(inputs.size())) {
    return "the statement has " + std::to_string(in.da()->sqld) + " parameters, not " +
           std::to_string(inputs.size());
  }
  for (size_t i = 0; st.Ok() && i < values.size(); ++i) {
    XSQLVAR& v = in.da()->sqlvar[i];
    v.sqltype = SQL_INT64 | 1;
    v.sqlscale = 0;
    v.sqllen = sizeof(int64_t);
    v.sqldata = reinterpret_cast<char*>(&values[i]);
    v.sqlind = &inputNulls[i];
  }
  // With no inputs, no descriptor area is passed at all.
  if (st.Ok()) api_.execute(status, &st.tr, &st.stmt, SQLDA_VERSION1, inputs.empty() ? nullptr : in.da());
  // fetch returns 0 for each row and nonzero at the end or on error; an error also clears Ok, and
  // Message then reports it. The transaction is rolled back when st leaves scope, so nothing a
  // query changes is kept.
  while (st.Ok() && api_.fetch(status, &st.stmt, SQLDA_VERSION1, da) == 0) {
    if (rows == 0) first(*da, nulls);
    ++rows;
  }
  return st.Ok() ? std::string() : api_.Message(status);
}

std::string FbScratchDatabase::LookupArrayBounds(const std::string& table, const std::string& column,
                                                 ISC_ARRAY_DESC& desc) {
  StatementScope st(api_, &handle_);
  // Fills desc from the column's stored array metadata, inside st's transaction.
  if (st.Ok()) api_.arrayLookupBounds(st.status, &handle_, &st.tr, table.c_str(), column.c_str(), &desc);
  return st.Ok() ? std::string() : api_.Message(st.status);
}

std::string FbScratchDatabase::ExecuteWithArray(const std::string& sql, const ISC_ARRAY_DESC& desc,
                                                const std::string& slice) {
  StatementScope st(api_, &handle_);
  ISC_QUAD id{};
  // A copy, because put_slice takes a writable buffer and a writable length.
  std::string bytes = slice;
  ISC_LONG length = static_cast<ISC_LONG>(bytes.size());
  // Writes the slice into a new array in this transaction, and id receives the array's id.
  if (st.Ok()) api_.arrayPutSlice(st.status, &handle_, &st.tr, &id, &desc, bytes.data(), &length);
  Descriptors in(1);
  ISC_SHORT notNull = 0;
  XSQLVAR& v = in.da()->sqlvar[0];
  in.da()->sqld = 1;
  // The array id goes as the single parameter; the cleared indicator means not null.
  v.sqltype = SQL_ARRAY | 1;
  v.sqllen = sizeof id;
  v.sqldata = reinterpret_cast<char*>(&id);
  v.sqlind = &notNull;
  if (st.Ok()) api_.execImmediate(st.status, &handle_, &st.tr, 0, sql.c_str(), SQL_DIALECT_V6, in.da());
  // The commit keeps the array and the row; without it, st's rollback would undo both.
  if (st.Ok()) api_.commit(st.status, &st.tr);
  return st.Ok() ? std::string() : api_.Message(st.status);
}

}  // namespace lumbro::test
