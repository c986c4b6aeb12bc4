// The layer's character-set ids against the Firebird server's own table.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "IB_Header.h"
#include "IB_Utils.h"
#include "testServices.h"

namespace {

using namespace lumbro;

// The few client calls this test needs, from the client library loaded at
// run time.
struct ClientCalls {
  void* lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F* Get(const char* name) const {
    return lib ? reinterpret_cast<F*>(dlsym(lib, name)) : nullptr;
  }
  decltype(&isc_dsql_execute_immediate) execImmediate = Get<decltype(isc_dsql_execute_immediate)>("isc_dsql_execute_immediate");
  decltype(&isc_attach_database) attach = Get<decltype(isc_attach_database)>("isc_attach_database");
  decltype(&isc_drop_database) drop = Get<decltype(isc_drop_database)>("isc_drop_database");
  decltype(&isc_start_transaction) start = Get<decltype(isc_start_transaction)>("isc_start_transaction");
  decltype(&isc_commit_transaction) commit = Get<decltype(isc_commit_transaction)>("isc_commit_transaction");
  decltype(&isc_dsql_allocate_statement) allocate =
      Get<decltype(isc_dsql_allocate_statement)>("isc_dsql_allocate_statement");
  decltype(&isc_dsql_prepare) prepare = Get<decltype(isc_dsql_prepare)>("isc_dsql_prepare");
  decltype(&isc_dsql_execute) execute = Get<decltype(isc_dsql_execute)>("isc_dsql_execute");
  decltype(&isc_dsql_fetch) fetch = Get<decltype(isc_dsql_fetch)>("isc_dsql_fetch");
  decltype(&isc_dsql_free_statement) freeStatement = Get<decltype(isc_dsql_free_statement)>("isc_dsql_free_statement");

  bool Complete() const {
    return execImmediate && attach && drop && start && commit && allocate && prepare && execute && fetch &&
           freeStatement;
  }
  ~ClientCalls() {
    if (lib) dlclose(lib);
  }
};

// A scratch database in the server's test folder, dropped with the object.
class ScratchDatabase {
 public:
  ScratchDatabase(const ClientCalls& api, const test::FirebirdService& fb) : api_(api) {
    const std::string path = fb.DatabasePath("cv_charsets.fdb");
    const std::string sql =
        "CREATE DATABASE '" + path + "' USER '" + fb.user + "' PASSWORD '" + fb.password + "'";
    isc_tr_handle tr = 0;
    api_.execImmediate(status_, &handle_, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    if (status_[1] != 0) {
      // Left over from an interrupted run: use it, it is dropped below.
      std::string dpb(1, static_cast<char>(isc_dpb_version1));
      for (const auto& [tag, value] : {std::pair{isc_dpb_user_name, fb.user}, std::pair{isc_dpb_password, fb.password}}) {
        dpb += static_cast<char>(tag);
        dpb += static_cast<char>(value.size());
        dpb += value;
      }
      handle_ = 0;
      api_.attach(status_, 0, path.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data());
    }
  }
  ~ScratchDatabase() {
    if (handle_ != 0) {
      ISC_STATUS_ARRAY status{};
      api_.drop(status, &handle_);
    }
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  isc_db_handle* Handle() { return handle_ != 0 ? &handle_ : nullptr; }
  ISC_STATUS ErrorCode() const { return status_[1]; }

 private:
  const ClientCalls& api_;
  ISC_STATUS_ARRAY status_{};
  isc_db_handle handle_ = 0;
};

struct ServerCharSet {
  std::string name;
  int bytesPerChar;
};

// RDB$CHARACTER_SETS by id.
std::map<int, ServerCharSet> ReadServerCharSets(const ClientCalls& api, isc_db_handle* db) {
  std::map<int, ServerCharSet> sets;
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  api.start(status, &tr, 1, db, 0, nullptr);
  if (status[1] != 0) ADD_FAILURE() << "start transaction: " << status[1];
  isc_stmt_handle stmt = 0;
  api.allocate(status, db, &stmt);

  constexpr short kColumns = 3;
  std::vector<char> area(XSQLDA_Length(kColumns));
  auto* da = reinterpret_cast<XSQLDA*>(area.data());
  da->version = SQLDA_VERSION1;
  da->sqln = kColumns;
  const char* sql =
      "SELECT CAST(RDB$CHARACTER_SET_ID AS INTEGER), CAST(TRIM(RDB$CHARACTER_SET_NAME) AS VARCHAR(63)), "
      "CAST(RDB$BYTES_PER_CHARACTER AS INTEGER) FROM RDB$CHARACTER_SETS";
  api.prepare(status, &tr, &stmt, 0, sql, SQL_DIALECT_V6, da);
  EXPECT_EQ(status[1], 0) << "prepare";
  EXPECT_EQ(da->sqld, kColumns);

  ISC_LONG id = 0;
  ISC_LONG bytes = 0;
  struct {
    ISC_USHORT length;
    char text[63 * 4];
  } name{};
  ISC_SHORT nulls[kColumns] = {};
  void* data[kColumns] = {&id, &name, &bytes};
  for (short i = 0; i < kColumns; ++i) {
    da->sqlvar[i].sqldata = static_cast<ISC_SCHAR*>(data[i]);
    da->sqlvar[i].sqlind = &nulls[i];
  }
  EXPECT_EQ(da->sqlvar[0].sqltype & ~1, SQL_LONG);
  EXPECT_EQ(da->sqlvar[1].sqltype & ~1, SQL_VARYING);
  EXPECT_LE(static_cast<size_t>(da->sqlvar[1].sqllen), sizeof(name.text));

  api.execute(status, &tr, &stmt, SQLDA_VERSION1, nullptr);
  EXPECT_EQ(status[1], 0) << "execute";
  while (status[1] == 0 && api.fetch(status, &stmt, SQLDA_VERSION1, da) == 0) {
    sets[id] = ServerCharSet{std::string(name.text, name.length), bytes};
  }
  api.freeStatement(status, &stmt, DSQL_drop);
  api.commit(status, &tr);
  return sets;
}

TEST(CharSetsOnServer, EveryIdNamesTheServersSet) {
  LUMBRO_REQUIRE_FIREBIRD();
  const ClientCalls api;
  ASSERT_NE(api.lib, nullptr) << dlerror();
  ASSERT_TRUE(api.Complete());
  ScratchDatabase db(api, test::Firebird());
  ASSERT_NE(db.Handle(), nullptr) << "error code " << db.ErrorCode();

  const auto server = ReadServerCharSets(api, db.Handle());
  ASSERT_GT(server.size(), 40u);
  for (const auto& cs : CharSetTable()) {
    const auto it = server.find(cs.Id);
    if (cs.Id == ZUR_UNICODE_BE_ID || cs.Id == ZUR_BASE64_ID) {
      // InterBase's sets: Firebird has none with these ids.
      EXPECT_EQ(it, server.end()) << cs.Id;
      continue;
    }
    ASSERT_NE(it, server.end()) << "id " << cs.Id << " (" << cs.Name << ") is not on the server";
    EXPECT_EQ(it->second.name, cs.Name) << "id " << cs.Id;
    EXPECT_EQ(it->second.bytesPerChar, GetBytesPerChar(cs.Id)) << "id " << cs.Id << " " << cs.Name;
    if (cs.KnownByName) {
      EXPECT_EQ(GetCharIDFromCharSet(it->second.name), cs.Id) << cs.Name;
    }
  }
}

}  // namespace
