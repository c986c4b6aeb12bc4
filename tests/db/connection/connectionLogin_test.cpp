// The login settings of a connection and the remembered login that an
// installed application handler brings: the registry key, and the values
// read before the login handler runs (a scratch registry store).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/client/IB_Error.h"
#include "db/connection/IB_AppHandler.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "platform/plRegistry.h"
#include "rtl/rtlComponent.h"

namespace lumbro {
namespace {

using RootPtr = std::unique_ptr<TComponent, TComponentDeleter>;

// An application handler that only names the program.
struct ProgramHandler : TIB_AppHandler {
  // This is a field rather than a constant, so the key test can try several program names through
  // the same handler.
  std::string fileName = "/opt/tools/Lumbro.bin";
  std::string ApplicationFileName() override { return fileName; }
};

// This is what %DEFAULT% turns into for the program Lumbro.bin, the owner dmMain and the
// connection cnLumbro. The program's stem is lower-cased, and the owner and connection names are
// joined with a dot.
const std::string DefaultKey = "Software\\RUD\\ZUR\\Apps\\lumbro\\dmMain.cnLumbro\\Settings";

class ConnectionLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch store replaces the current-user root before any component exists, so no registry
    // read or write reaches a real store.
    SetRegistryStore(TRegRootKey::rkCurrentUser, store);
    root.reset(new TComponent(nullptr));
    root->SetName("dmMain");
    // The session is made before the handler is installed, so that it
    // starts no timer of the handler.
    new TIB_Session(root.get());
    cn = new TIB_Connection(root.get());
    cn->SetName("cnLumbro");
    SetIB_AppHandler(&handler);
  }
  void TearDown() override {
    // Teardown runs in reverse: the global handler is removed before root frees the session and
    // connection, and the store is released last.
    SetIB_AppHandler(nullptr);
    root.reset();
    SetRegistryStore(TRegRootKey::rkCurrentUser, nullptr);
  }
  // Logs in once through the login loop; the login handler records the
  // connection's values it sees and aborts.
  void LoginOnce() {
    // The login handler sets aborted, so Connect throws EAbort before any attach. No server is
    // needed, and seen holds what the connection looked like just before the prompt.
    cn->SetLoginPrompt(true);
    cn->OnLogin = [this](TIB_Connection& c, bool& aborted) {
      seen = c.Username() + "|" + c.SQLRole() + "|" + c.Server() + "|" + c.Path();
      aborted = true;
    };
    EXPECT_THROW(cn->Connect(), EAbort);
    // The handler is cleared so a later Connect in the same test records nothing stale.
    cn->OnLogin = nullptr;
  }
  std::string Value(const std::string& key, const std::string& name) {
    TRegistry reg(store);
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "<none>";
    return reg.ReadString(name);
  }

  std::shared_ptr<TMemoryRegistryStore> store = std::make_shared<TMemoryRegistryStore>();
  ProgramHandler handler;
  RootPtr root;
  TIB_Connection* cn = nullptr;
  std::string seen;
};

TEST(ConnectionLoginSettings, Defaults) {
  std::unique_ptr<TIB_Connection, TComponentDeleter> cn(new TIB_Connection(nullptr));
  EXPECT_EQ(cn->LoginCaption(), "");
  EXPECT_EQ(cn->LoginSQLRoleList(), "");
  EXPECT_EQ(cn->LoginSQLRolePrefix(), "");
  EXPECT_EQ(cn->LoginUsernamePrefix(), "");
  EXPECT_EQ(cn->LoginRegKey(), "");
  EXPECT_FALSE(cn->LoginDBReadOnly());
  EXPECT_EQ(cn->LoginHelpContext(), 0);
  EXPECT_FALSE(cn->LoginPrompt());
  // Out of the box the prompt is off but three attempts are allowed.
  EXPECT_EQ(cn->LoginAttempts(), 3);
}

TEST_F(ConnectionLoginTest, TheKeyOfTheRememberedLogin) {
  struct Case {
    const char* regKey;
    const char* owner;
    const char* program;
    std::string key;
  };
  // Tracing the cases: an empty regKey gives no key. C:\Tools\My.App.EXE loses its folder and last
  // extension and is lower-cased to my.app. A bare lumbro is kept as is. An empty owner leaves
  // only cnLumbro. Any other text is taken as the key unchanged.
  const Case cases[] = {
      {"", "dmMain", "/opt/tools/Lumbro.bin", ""},
      {"%DEFAULT%", "dmMain", "/opt/tools/Lumbro.bin", DefaultKey},
      {"%DEFAULT%", "", "/opt/tools/Lumbro.bin", "Software\\RUD\\ZUR\\Apps\\lumbro\\cnLumbro\\Settings"},
      {"%DEFAULT%", "dmMain", "C:\\Tools\\My.App.EXE", "Software\\RUD\\ZUR\\Apps\\my.app\\dmMain.cnLumbro\\Settings"},
      {"%DEFAULT%", "dmMain", "lumbro", "Software\\RUD\\ZUR\\Apps\\lumbro\\dmMain.cnLumbro\\Settings"},
      {"Software\\Acme\\Login", "dmMain", "/opt/tools/Lumbro.bin", "Software\\Acme\\Login"},
  };
  for (const Case& c : cases) {
    cn->SetLoginRegKey(c.regKey);
    root->SetName(c.owner);
    handler.fileName = c.program;
    EXPECT_EQ(cn->LoginRegistryKey(), c.key) << c.regKey << " " << c.program;
  }
  // Even with %DEFAULT% set, no handler means no program name and so no key.
  SetIB_AppHandler(nullptr);
  EXPECT_EQ(cn->LoginRegistryKey(), "") << "without a handler";
}

// The registry's LastUser, LastRole and Database replace SYSDBA, the empty role and the empty
// server and path before OnLogin runs. Database "db1:/data/x.fdb" is split at its colon into
// server db1 and path /data/x.fdb, and USER NAME and ROLE NAME in Params follow.
TEST_F(ConnectionLoginTest, RememberedValuesAreReadBeforeTheLoginHandler) {
  {
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(DefaultKey, true));
    reg.WriteString("LastUser", "ANNA");
    reg.WriteString("LastRole", "CLERK");
    reg.WriteString("Database", "db1:/data/x.fdb");
  }
  cn->SetUsername("SYSDBA");
  cn->SetLoginRegKey("%DEFAULT%");
  LoginOnce();
  EXPECT_EQ(seen, "ANNA|CLERK|db1|/data/x.fdb");
  EXPECT_EQ(cn->Params().Values("USER NAME"), "ANNA");
  EXPECT_EQ(cn->Params().Values("ROLE NAME"), "CLERK");
  EXPECT_EQ(Value(DefaultKey, "Database"), "db1:/data/x.fdb");
}

// With nothing stored, the connection keeps its own values. Even an aborted login writes Database,
// joined as server ":" path: srv plus /d/a.fdb gives "srv:/d/a.fdb".
TEST_F(ConnectionLoginTest, EmptyValuesKeepTheConnectionsAndTheDatabaseIsWritten) {
  cn->SetProtocol(cpTCP_IP);
  cn->SetServer("srv");
  cn->SetPath("/d/a.fdb");
  cn->SetUsername("SYSDBA");
  cn->SetSQLRole("ADMIN");
  cn->SetLoginRegKey("%DEFAULT%");
  LoginOnce();
  EXPECT_EQ(seen, "SYSDBA|ADMIN|srv|/d/a.fdb");
  EXPECT_EQ(Value(DefaultKey, "Database"), "srv:/d/a.fdb");
  // Last user and role are written only after a connect.
  EXPECT_EQ(Value(DefaultKey, "LastUser"), "<none>");
  EXPECT_EQ(Value(DefaultKey, "LastRole"), "<none>");
}

TEST_F(ConnectionLoginTest, WithoutAHandlerOrKeyTheRegistryIsNotUsed) {
  {
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(DefaultKey, true));
    reg.WriteString("LastUser", "ANNA");
  }
  cn->SetUsername("SYSDBA");
  LoginOnce();  // no LoginRegKey
  // Without LoginRegKey the stored ANNA is ignored, and the role, server and path stay empty.
  EXPECT_EQ(seen, "SYSDBA|||");
  cn->SetLoginRegKey("%DEFAULT%");
  // The key is set but the handler is removed, so LoginRegistryKey is empty and nothing is read or
  // written.
  SetIB_AppHandler(nullptr);
  LoginOnce();
  EXPECT_EQ(seen, "SYSDBA|||");
  EXPECT_EQ(Value(DefaultKey, "Database"), "<none>");
}

}  // namespace
}  // namespace lumbro
