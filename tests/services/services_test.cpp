// The services the other tests depend on are really there.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Net/POP3ClientSession.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The embedded engine keeps its lock files in the services' own lock folder
// (FIREBIRD_LOCK), so a test stuck in it cannot hold up another Firebird
// program of the machine (those use /tmp/firebird).
TEST(Services, EmbeddedEngineLocksInTheServicesFolder) {
  const char* lockDir = std::getenv("FIREBIRD_LOCK");
  if (lockDir == nullptr || *lockDir == '\0') {
    if (IsCI()) FAIL() << "FIREBIRD_LOCK not set under CI (start scripts/services.sh)";
    GTEST_SKIP() << "FIREBIRD_LOCK not set (start scripts/services.sh)";
  }
  const std::string lockFolder = std::filesystem::path(lockDir).lexically_normal().string();
  ASSERT_NE(lockFolder, "/tmp/firebird");
  const FbClient api;
  ASSERT_TRUE(api.Complete()) << dlerror();
  const TempDir dir;
  const std::string sql = "CREATE DATABASE '" + (dir.path() / "embedded.fdb").string() + "' USER 'SYSDBA'";
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  api.execImmediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
  ASSERT_EQ(status[1], 0) << api.Message(status);
  // The engine maps the lock files of the attached database.
  bool inOwnFolder = false;
  std::string inMachineFolder;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.rfind(lockFolder + "/", 0) == 0) inOwnFolder = true;
    if (file.rfind("/tmp/firebird/", 0) == 0) inMachineFolder = file;
  }
  api.drop(status, &db);
  EXPECT_EQ(status[1], 0) << api.Message(status);
  EXPECT_TRUE(inOwnFolder) << "no lock file of " << lockFolder << " mapped";
  EXPECT_EQ(inMachineFolder, "");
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

// The run script needs port 110 of a loopback address for its mailbox.
// With the port held on the address asked for by a program it did not start
// (here the test mailbox, which runs from another state folder), it names
// the port and stops before it changes anything.
TEST(RunScript, StopsWhenPort110IsTaken) {
  LUMBRO_REQUIRE_POP3();
  ASSERT_EQ(Pop3().port, 110);
  const TempDir dir;
  const std::string command = "LUMBRO_POP3_ADDRESS='" + Pop3().host + "' LUMBRO_SERVICES_DIR='" +
                              (dir.path() / "services").string() + "' LUMBRO_RUN_DIR='" +
                              (dir.path() / "run").string() + "' LUMBRO_BUILD_DIR='" +
                              (dir.path() / "build").string() + "' bash '" LUMBRO_SOURCE_DIR "/scripts/run.sh' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  const int status = ::pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;
  EXPECT_NE(text.find("port 110 is taken by "), std::string::npos) << text;
  EXPECT_EQ(text.find("unbound variable"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "run"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "build"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "services"));
}

}  // namespace
