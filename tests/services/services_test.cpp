// The services the other tests depend on are really there.
#include <dlfcn.h>
#include <ibase.h>
#include <unistd.h>

#include <Poco/Net/POP3ClientSession.h>

#include <gtest/gtest.h>

#include <string>

#include "testServices.h"

namespace {

using namespace lumbro::test;

TEST(Services, FirebirdServerAcceptsAnAttachment) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = Firebird();
  void* lib = dlopen("libfbclient.so.2", RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto create = reinterpret_cast<decltype(&isc_dsql_execute_immediate)>(
      dlsym(lib, "isc_dsql_execute_immediate"));
  auto attach = reinterpret_cast<decltype(&isc_attach_database)>(dlsym(lib, "isc_attach_database"));
  auto detach = reinterpret_cast<decltype(&isc_detach_database)>(dlsym(lib, "isc_detach_database"));
  auto drop = reinterpret_cast<decltype(&isc_drop_database)>(dlsym(lib, "isc_drop_database"));
  ASSERT_TRUE(create && attach && detach && drop);

  // One file per process: parallel runs on the shared server must not meet.
  const std::string path = fb.DatabasePath("services_probe_" + std::to_string(getpid()) + ".fdb");
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  const std::string sql = "CREATE DATABASE '" + path + "' USER '" + fb.user + "' PASSWORD '" +
                          fb.password + "'";
  create(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
  if (status[1] != 0) {
    // Left over from an earlier run: attach to it instead.
    std::string dpb;
    dpb += static_cast<char>(isc_dpb_version1);
    dpb += static_cast<char>(isc_dpb_user_name);
    dpb += static_cast<char>(fb.user.size());
    dpb += fb.user;
    dpb += static_cast<char>(isc_dpb_password);
    dpb += static_cast<char>(fb.password.size());
    dpb += fb.password;
    db = 0;
    attach(status, 0, path.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
  }
  ASSERT_EQ(status[1], 0) << "error code " << status[1];
  ASSERT_NE(db, 0u);
  drop(status, &db);
  EXPECT_EQ(status[1], 0);
  dlclose(lib);
}

TEST(Services, Pop3AccountLogsIn) {
  LUMBRO_REQUIRE_POP3();
  const auto& pop = Pop3();
  Poco::Net::POP3ClientSession session(pop.host, static_cast<Poco::UInt16>(pop.port));
  session.setTimeout(Poco::Timespan(10, 0));
  ASSERT_NO_THROW(session.login(pop.user, pop.password));
  EXPECT_GE(session.messageCount(), 0);
  session.close();
}

}  // namespace
