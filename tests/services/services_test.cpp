// The services the other tests depend on are really there.
#include <dlfcn.h>
#include <unistd.h>

#include <Poco/Net/POP3ClientSession.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace {

using namespace lumbro::test;

TEST(Services, FirebirdServerAcceptsAnAttachment) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = Firebird();
  const FbClient api;
  ASSERT_NE(api.lib, nullptr) << dlerror();
  ASSERT_TRUE(api.execImmediate && api.attach && api.detach && api.drop);

  // One file per process: parallel runs on the shared server must not meet.
  const std::string path = fb.DatabasePath("services_probe_" + std::to_string(getpid()) + ".fdb");
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  const std::string sql = "CREATE DATABASE '" + path + "' USER '" + fb.user + "' PASSWORD '" +
                          fb.password + "'";
  api.execImmediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
  if (status[1] != 0) {
    // Left over from an earlier run: attach to it instead.
    const std::string dpb = LoginDpb(fb.user, fb.password);
    db = 0;
    api.attach(status, 0, path.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
  }
  ASSERT_EQ(status[1], 0) << "error code " << status[1];
  ASSERT_NE(db, 0u);
  api.drop(status, &db);
  EXPECT_EQ(status[1], 0);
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
