// TIB_Connection's connect road against the real Firebird server: status
// values and events, client errors, login attempts, the default character
// set, creating and dropping, characteristics, a lost attachment, the
// statement-handle cache and the embedded engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_AppHandler.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "platform/plRegistry.h"
#include "rtl/rtlScopeGuard.h"
#include "tests/support/testConnection.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using RootPtr = std::unique_ptr<TComponent, TComponentDeleter>;

const char* StatusName(TIB_ConnectionStatus s) {
  // These texts are what the status handlers record, so the expected vectors below compare them
  // literally; any status outside the cases becomes "?".
  switch (s) {
    case csDisconnected: return "disconnected";
    case csConnected: return "connected";
    case csDisconnectPending: return "disconnect pending";
    case csConnectPending: return "connect pending";
    case csDropPending: return "drop pending";
    case csCreatePending: return "create pending";
    case csForcedConnectPending: return "forced connect pending";
  }
  return "?";
}

// Sets one parameter entry (an empty value removes it).
void SetEntry(TIB_Connection& cn, const std::string& name, const std::string& value) {
  // Only whole lists can be set, so the current parameters are copied, one entry is changed and
  // the full list is set back.
  TStringList params;
  params.Assign(cn.Params());
  params.SetValues(name, value);
  cn.SetParams(params);
}

class ConnectionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    // The root owns the session and the connection, so resetting root in a later SetUp or at
    // destruction frees both.
    root.reset(new TComponent(nullptr));
    session = new TIB_Session(root.get());
    cn = new TIB_Connection(root.get());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep each test's database file apart from other tests and from
    // parallel runs.
    fileName = "cn_" + std::to_string(::getpid()) + "_" + info->name() + ".fdb";
    for (char& c : fileName)
      if (c == '/') c = '_';  // a parameterised test's name
    Aim(test::Firebird().dir + "/" + fileName);
  }

  void TearDown() override {
    // If SetUp stopped before the connection was made, there is nothing to clean up.
    if (!cn) return;
    // Drop what the test left: attach as the server sees it and drop.
    try {
      // Tests change the server, path and password, so a disconnected connection is re-aimed at
      // the test's file before RemoveDatabase. That call raises no error when the file is already
      // gone.
      if (!cn->Connected()) {
        Aim(test::Firebird().dir + "/" + fileName);
        cn->SetPassword(test::Firebird().password);
        cn->RemoveDatabase();
      } else {
        cn->DropDatabase();
      }
    } catch (const std::exception& e) {
      // A cleanup failure is recorded rather than thrown, so the fixture still tears down.
      ADD_FAILURE() << "cleanup: " << e.what();
    }
  }

  // The connection's parameters for a database on the test server.
  void Aim(const std::string& path) { test::AimAtTestServer(cn, path); }

  // Creates the test's database with the given parameter entries.
  void CreateWith(const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
      // Each entry is split at its first '=': "CHARACTER SET=WIN1252" sets CHARACTER SET to
      // WIN1252.
      const auto eq = e.find('=');
      SetEntry(*cn, e.substr(0, eq), e.substr(eq + 1));
    }
    cn->CreateDatabase();
    // Creating leaves the connection attached, so it is disconnected here and every test starts
    // from a disconnected state.
    cn->Disconnect();
  }

  // The first integer of a one-row select on the connection's attachment.
  int64_t QueryInt(const std::string& sql) {
    // The query runs in its own transaction on the connection's attachment through the session's
    // client calls, bypassing the connection's statements.
    ISC_STATUS_ARRAY st = {};
    isc_tr_handle tr = 0;
    isc_teb teb{cn->GetPdbHandle(), 0, nullptr};
    EXPECT_EQ(session->isc_start_multiple(st, &tr, 1, &teb), 0);
    int64_t value = -1;
    short ind = 0;
    std::vector<char> da(XSQLDA_Length(1));
    auto* out = reinterpret_cast<XSQLDA*>(da.data());
    out->version = SQLDA_VERSION1;
    out->sqln = out->sqld = 1;
    // SQL_INT64 + 1 asks for a nullable column, so the indicator ind is filled. If nothing is
    // fetched, value stays -1.
    out->sqlvar[0].sqltype = SQL_INT64 + 1;
    out->sqlvar[0].sqllen = 8;
    out->sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
    out->sqlvar[0].sqlind = &ind;
    // The 3 is the SQL dialect of the statement.
    EXPECT_EQ(session->isc_dsql_exec_immed2(st, cn->GetPdbHandle(), &tr, 0, sql.c_str(), 3, nullptr, out), 0)
        << sql;
    session->isc_commit_transaction(st, &tr);
    return value;
  }

  // What the handlers record; members, since the handlers also fire while
  // TearDown cleans up.
  std::vector<std::string> seen, events;
  RootPtr root;
  TIB_Session* session = nullptr;
  TIB_Connection* cn = nullptr;
  std::string fileName;
};

TEST_F(ConnectionServerTest, StatusAndLinkEventsInOrder) {
  CreateWith({});
  // Each Before handler sees the pending status and each After handler sees the final one, as the
  // expected list below shows.
  cn->BeforeConnect = [&](TIB_Connection& c) { seen.push_back(std::string("before connect: ") + StatusName(c.ConnectionStatus())); };
  cn->AfterConnect = [&](TIB_Connection& c) { seen.push_back(std::string("after connect: ") + StatusName(c.ConnectionStatus())); };
  cn->BeforeDisconnect = [&](TIB_Connection& c) {
    seen.push_back(std::string("before disconnect: ") + StatusName(c.ConnectionStatus()));
  };
  cn->AfterDisconnect = [&](TIB_Connection& c) {
    seen.push_back(std::string("after disconnect: ") + StatusName(c.ConnectionStatus()));
  };
  auto* first = new TIB_ConnectionLink(root.get());
  auto* second = new TIB_ConnectionLink(root.get());
  first->SetConnection(cn);
  second->SetConnection(cn);
  first->OnProcessEvent = [&](TIB_ConnectionLink&, TIB_ConnectionEventType e) { events.push_back("1:" + std::to_string(e)); };
  second->OnProcessEvent = [&](TIB_ConnectionLink&, TIB_ConnectionEventType e) { events.push_back("2:" + std::to_string(e)); };

  EXPECT_EQ(cn->ConnectionStatus(), csDisconnected);
  cn->Connect();
  EXPECT_EQ(cn->ConnectionStatus(), csConnected);
  cn->Disconnect();
  EXPECT_EQ(cn->ConnectionStatus(), csDisconnected);

  EXPECT_EQ(seen, (std::vector<std::string>{"before connect: connect pending", "after connect: connected",
                                             "before disconnect: disconnect pending",
                                             "after disconnect: disconnected"}));
  // Each event reaches the second link before the first, the reverse of the order they were
  // attached in.
  const auto both = [](TIB_ConnectionEventType e) {
    return std::vector<std::string>{"2:" + std::to_string(e), "1:" + std::to_string(e)};
  };
  std::vector<std::string> expected;
  // cetBeforeLoginPrompt is expected even though LoginPrompt is off here.
  for (auto e : {cetBeforeLoginPrompt, cetBeforeConnect, cetConnectedChanged, cetAfterConnect, cetBeforeDisconnect,
                 cetConnectedChanged, cetAfterDisconnect}) {
    for (auto& s : both(e)) expected.push_back(s);
  }
  EXPECT_EQ(events, expected);
}

TEST_F(ConnectionServerTest, ClientErrorsRaiseTheirCodes) {
  CreateWith({});
  struct Case {
    const char* what;
    std::string server, path, password;
    int32_t code;
  };
  const std::string dir = test::Firebird().dir;
  const Case cases[] = {
      {"wrong password", test::Firebird().host, dir + "/" + fileName, "not-the-password", 335544472},
      {"missing file", test::Firebird().host, dir + "/no_such_" + fileName, test::Firebird().password, 335544344},
      // Port 1 on loopback: nothing listens there.
      {"nothing listening", test::Firebird().address + "/1", dir + "/" + fileName, test::Firebird().password, 335544721},
  };
  // Every case must fail with the code paired with its label. The error's Sender must be this
  // connection, and its text must not contain the password that was tried.
  for (const auto& c : cases) {
    cn->SetServer(c.server);
    cn->SetPath(c.path);
    cn->SetPassword(c.password);
    try {
      cn->Connect();
      ADD_FAILURE() << c.what << ": connected";
      cn->Disconnect();
    } catch (const EIB_ISCError& e) {
      EXPECT_EQ(e.ErrCode(), c.code) << c.what << ": " << e.what();
      EXPECT_EQ(e.Sender, cn) << c.what;
      EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << c.what;
    }
    // After each failed attach the connection is back to fully disconnected, not left pending.
    EXPECT_FALSE(cn->Connected()) << c.what;
    EXPECT_EQ(cn->ConnectionStatus(), csDisconnected) << c.what;
  }
  // The path is put back so TearDown can find and drop the test's database.
  Aim(dir + "/" + fileName);
}

TEST_F(ConnectionServerTest, LoginAttemptsThenLoginFailed) {
  CreateWith({});
  cn->SetPassword("not-the-password");
  cn->SetLoginPrompt(true);
  cn->SetLoginAttempts(3);
  int logins = 0;
  // Each failed attempt prompts again. After three wrong tries the connection raises "Login
  // failed" and fires OnLoginFailure.
  cn->OnLogin = [&](TIB_Connection&, bool&) { ++logins; };
  bool failureEvent = false;
  cn->OnLoginFailure = [&](TIB_Connection&) { failureEvent = true; };
  try {
    cn->Connect();
    FAIL() << "connected";
  } catch (const EIB_ConnectionError& e) {
    EXPECT_STREQ(e.what(), "Login failed");
  }
  EXPECT_EQ(logins, 3);
  EXPECT_TRUE(failureEvent);
  EXPECT_EQ(cn->ConnectionStatus(), csDisconnected);

  // A handler that fixes the password on the second attempt connects.
  logins = 0;
  // Fixing the password inside the second prompt lets the loop's second attach succeed, so only
  // two prompts happen.
  cn->OnLogin = [&](TIB_Connection& c, bool&) {
    if (++logins == 2) c.SetPassword(test::Firebird().password);
  };
  cn->Connect();
  EXPECT_TRUE(cn->Connected());
  EXPECT_EQ(logins, 2);
  cn->SetLoginPrompt(false);
  // The handlers are cleared before TearDown, which drops the database through this still-attached
  // connection.
  cn->OnLogin = nullptr;
  cn->OnLoginFailure = nullptr;
}

TEST_F(ConnectionServerTest, AbortedLoginIsSilent) {
  CreateWith({});
  cn->SetLoginPrompt(true);
  int logins = 0;
  // Setting aborted ends the loop at once: one prompt, no retries, and EAbort instead of a login
  // failure.
  cn->OnLogin = [&](TIB_Connection&, bool& aborted) {
    ++logins;
    aborted = true;
  };
  EXPECT_THROW(cn->Connect(), EAbort);
  EXPECT_EQ(logins, 1);
  cn->SetLoginPrompt(false);
  cn->OnLogin = nullptr;
}

// An application handler that names the program; the remembered login
// keys its values by that name.
struct ProgramHandler : TIB_AppHandler {
  // The program's last path part, lumbro, becomes the folder in the remembered-login key.
  std::string ApplicationFileName() override { return "/opt/tools/lumbro"; }
};

// The connection starts with user NOBODY and a path that does not exist. Only the remembered
// LastUser and Database make the attach work, which proves they are read before connecting.
TEST_F(ConnectionServerTest, RememberedLoginIsReadBeforeAndWrittenAfterConnecting) {
  CreateWith({});
  const auto& fb = test::Firebird();
  const std::string database = cn->GetDatabase();
  auto store = std::make_shared<TMemoryRegistryStore>();
  SetRegistryStore(TRegRootKey::rkCurrentUser, store);
  ProgramHandler handler;
  SetIB_AppHandler(&handler);
  // The guard restores the globals even when an ASSERT below returns early.
  TScopeGuard restore{[] {
    SetIB_AppHandler(nullptr);
    SetRegistryStore(TRegRootKey::rkCurrentUser, nullptr);
  }};
  const std::string key = "Software\\RUD\\ZUR\\Apps\\lumbro\\cnMain\\Settings";
  {
    // The remembered user and database are the ones that work.
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("LastUser", fb.user);
    reg.WriteString("Database", database);
  }
  cn->SetName("cnMain");
  cn->SetUsername("NOBODY");
  cn->SetPath(fb.dir + "/not-there.fdb");
  cn->SetLoginRegKey("%DEFAULT%");
  cn->SetLoginPrompt(true);
  cn->OnLogin = [](TIB_Connection&, bool&) {};
  cn->Connect();
  cn->OnLogin = nullptr;
  cn->SetLoginPrompt(false);
  ASSERT_TRUE(cn->Connected());
  EXPECT_EQ(cn->ConnectedUsername(), fb.user);
  TRegistry reg(store);
  ASSERT_TRUE(reg.OpenKeyReadOnly(key));
  // After connecting, LastUser and Database are written back, and LastRole is written empty
  // because no role was used.
  EXPECT_EQ(reg.ReadString("LastUser"), cn->Username());
  EXPECT_EQ(reg.ReadString("LastRole"), "");
  EXPECT_EQ(reg.ReadString("Database"), database);
  // Never a password.
  std::set<std::string> names;
  for (const std::string& n : reg.GetValueNames()) {
    names.insert(n);
    // The check is skipped for an empty password, since find("") would match at position zero in
    // every value.
    if (!fb.password.empty()) {
      EXPECT_EQ(reg.ReadString(n).find(fb.password), std::string::npos) << n;
    }
  }
  // Exactly these three values are stored, so no extra value holds credentials.
  EXPECT_EQ(names, (std::set<std::string>{"LastUser", "LastRole", "Database"}));
  cn->Disconnect();
  cn->SetLoginRegKey("");
}

TEST_F(ConnectionServerTest, EmptyCharacterSetReattachesWithTheDatabaseDefault) {
  // The database is created with WIN1252 and the connection's own character set is emptied, so
  // CharSet must come from the database.
  CreateWith({"CHARACTER SET=WIN1252"});
  cn->SetCharSet("");
  int attaches = 0;
  // Every attach passes the customising handler's DPB once.
  cn->OnCustomizeDPB = [&](TIB_Connection&, TIB_DPB&) { ++attaches; };
  cn->Connect();
  // The name, CharID and code page reported afterwards, and the attachment's own character set id
  // read from MON$ATTACHMENTS, all agree.
  EXPECT_EQ(cn->CharSet(), "WIN1252");
  EXPECT_EQ(cn->CharID(), 53);
  EXPECT_EQ(cn->CodePage(), 1252);
  EXPECT_EQ(QueryInt("SELECT CAST(MON$CHARACTER_SET_ID AS BIGINT) FROM MON$ATTACHMENTS "
                     "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
            53);
  EXPECT_EQ(attaches, 1);
  cn->OnCustomizeDPB = nullptr;
}

TEST_F(ConnectionServerTest, DatabaseWithoutDefaultUsesDefaultCharsetEntry) {
  CreateWith({});
  // The database has no default, so the DEFAULT CHARSET entry decides. Its lower-case name comes
  // back upper-cased as ISO8859_1.
  SetEntry(*cn, "DEFAULT CHARSET", "iso8859_1");
  cn->Connect();
  EXPECT_EQ(cn->CharSet(), "ISO8859_1");
  EXPECT_EQ(cn->CharID(), 21);
}

TEST_F(ConnectionServerTest, CreateConnectsAndDropDisconnects) {
  cn->BeforeCreateDatabase = [&](TIB_Connection& c) { events.push_back(std::string("before create: ") + StatusName(c.ConnectionStatus())); };
  cn->AfterCreateDatabase = [&](TIB_Connection&) { events.push_back("after create"); };
  cn->BeforeDropDatabase = [&](TIB_Connection& c) { events.push_back(std::string("before drop: ") + StatusName(c.ConnectionStatus())); };
  cn->AfterDropDatabase = [&](TIB_Connection& c) { events.push_back(std::string("after drop: ") + StatusName(c.ConnectionStatus())); };
  cn->SetCharSet("UTF8");
  cn->SetPageSize(8192);
  // CreateDatabase leaves the connection attached with the requested page size, and creating again
  // while attached raises EIB_ConnectionError.
  cn->CreateDatabase();
  ASSERT_TRUE(cn->Connected());
  EXPECT_EQ(cn->PageSize(), 8192);
  EXPECT_THROW(cn->CreateDatabase(), EIB_ConnectionError);
  // Dropping disconnects, so a second drop has no attachment and raises.
  cn->DropDatabase();
  EXPECT_FALSE(cn->Connected());
  EXPECT_EQ(cn->ConnectionStatus(), csDisconnected);
  EXPECT_THROW(cn->DropDatabase(), EIB_ConnectionError);
  EXPECT_EQ(events, (std::vector<std::string>{"before create: create pending", "after create",
                                               "before drop: drop pending", "after drop: disconnected"}));
  cn->BeforeCreateDatabase = cn->AfterCreateDatabase = cn->BeforeDropDatabase = cn->AfterDropDatabase = nullptr;
  // The file is gone: connecting now fails.
  EXPECT_THROW(cn->Connect(), EIB_ISCError);
  // Removing a database that is not there is no error.
  EXPECT_NO_THROW(cn->RemoveDatabase());
  EXPECT_EQ(cn->ConnectionStatus(), csDisconnected);
  // The defaults are restored and a fresh database is created, so TearDown has a file to drop.
  cn->SetCharSet("");
  cn->SetPageSize(1024);
  CreateWith({});
}

TEST_F(ConnectionServerTest, RemoveDropsADatabaseThatIsNotConnected) {
  CreateWith({});
  // RemoveDatabase needs no prior Connect; the later failing Connect shows the file is gone.
  cn->RemoveDatabase();
  EXPECT_FALSE(cn->Connected());
  EXPECT_THROW(cn->Connect(), EIB_ISCError);
  CreateWith({});
}

TEST_F(ConnectionServerTest, AutoCreateOnConnect) {
  // Without the flag a missing file is an error; Connect(true) creates it instead and fires
  // AfterCreateDatabase.
  EXPECT_THROW(cn->Connect(), EIB_ISCError);
  bool created = false;
  cn->AfterCreateDatabase = [&](TIB_Connection&) { created = true; };
  cn->Connect(true);
  cn->AfterCreateDatabase = nullptr;
  EXPECT_TRUE(cn->Connected());
  EXPECT_TRUE(created);
  EXPECT_EQ(cn->ConnectionStatus(), csConnected);
}

TEST_F(ConnectionServerTest, RemoveRefusedByTheOperatingSystemIsReported) {
  // A folder the server may not enter: opening the file there is refused.
  test::TempDir dir;
  const auto closed = dir.path() / "closed";
  std::filesystem::create_directory(closed);
  ::chmod(closed.c_str(), 0700);
  cn->SetPath((closed / "x.fdb").string());
  try {
    cn->RemoveDatabase();
    FAIL() << "no error";
  } catch (const EIB_ISCError& e) {
    // The refusal is expected with the same code as the missing-file case above.
    EXPECT_EQ(e.ErrCode(), 335544344);
  }
  EXPECT_EQ(cn->ConnectionStatus(), csDisconnected);
  // The path is put back and a database is created so TearDown has something to drop.
  Aim(test::Firebird().dir + "/" + fileName);
  CreateWith({});
}

TEST_F(ConnectionServerTest, CharacteristicsOfTheServer) {
  CreateWith({});
  TIB_ConnectCharacteristics c;
  // Characteristics need an attachment, so asking before Connect raises.
  EXPECT_THROW(cn->GetCharacteristics(c), EIB_ConnectionError);
  cn->Connect();
  cn->GetCharacteristics(c);
  EXPECT_EQ(c.dbServer_Major_Version, 3);
  EXPECT_EQ(c.dbSQLDialect, 3);
  // The expected values are server major version 3, dialect 3 and platform "LI".
  EXPECT_EQ(c.dbPlatform, "LI");
  EXPECT_FALSE(cn->OldParameterOrder());
  EXPECT_EQ(cn->SQLDialect(), 3);
}

TEST_F(ConnectionServerTest, DialectIsTheDatabasesOnceAttached) {
  CreateWith({"SQL DIALECT=1"});
  // Removing the SQL DIALECT entry shows the reported dialect is 3 before attaching, the
  // database's 1 while attached, and 3 again after.
  SetEntry(*cn, "SQL DIALECT", "");
  EXPECT_EQ(cn->SQLDialect(), 3);
  cn->Connect();
  EXPECT_EQ(cn->SQLDialect(), 1);
  cn->Disconnect();
  EXPECT_EQ(cn->SQLDialect(), 3);
}

TEST_F(ConnectionServerTest, AttachmentCutByTheServerIsDetectedAsLost) {
  CreateWith({});
  cn->Connect();
  EXPECT_TRUE(cn->VerifyConnection());

  // A second attachment deletes every attachment but its own from MON$ATTACHMENTS, which cuts cn's
  // attachment at the server.
  auto* other = test::NewTestConnection(root.get(), test::Firebird().dir + "/" + fileName);
  other->Connect();
  ISC_STATUS_ARRAY st = {};
  isc_tr_handle tr = 0;
  isc_teb teb{other->GetPdbHandle(), 0, nullptr};
  ASSERT_EQ(session->isc_start_multiple(st, &tr, 1, &teb), 0);
  const std::string sql = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
  ASSERT_EQ(session->isc_dsql_execute_immediate(st, other->GetPdbHandle(), &tr, 0, sql.c_str(), 3, nullptr), 0);
  ASSERT_EQ(session->isc_commit_transaction(st, &tr), 0);

  // VerifyConnection notices the cut and flags it as lost. A Disconnect afterwards must not throw,
  // even though the detach has nothing left to detach.
  EXPECT_FALSE(cn->VerifyConnection());
  EXPECT_TRUE(cn->ConnectionWasLost());
  EXPECT_NO_THROW(cn->Disconnect());
  EXPECT_FALSE(cn->Connected());
  other->Disconnect();
  // A later connect starts afresh.
  cn->Connect();
  EXPECT_TRUE(cn->VerifyConnection());
  EXPECT_FALSE(cn->ConnectionWasLost());
}

TEST_F(ConnectionServerTest, StatementHandleCache) {
  CreateWith({});
  cn->Connect();
  cn->SetCacheStatementHandles(true);
  TIB_StatementHandle h[3];
  // Handles given back with true go into the cache rather than being freed.
  for (auto& x : h) cn->AllocateStmtHandle(x);
  for (auto& x : h) cn->DeallocateStmtHandle(x, true);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 3);
  TIB_StatementHandle again;
  // An allocation takes one from the cache (3 to 2). Giving it back with false frees it, zeroes
  // the handle and leaves the cache at 2.
  cn->AllocateStmtHandle(again);
  EXPECT_NE(again.Get(), 0u);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 2);
  cn->DeallocateStmtHandle(again, false);
  EXPECT_EQ(again.Get(), 0u);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 2);
  // Turning caching off empties the cache, and while it is off a give-back with true caches
  // nothing.
  cn->SetCacheStatementHandles(false);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 0);
  TIB_StatementHandle one;
  cn->AllocateStmtHandle(one);
  cn->DeallocateStmtHandle(one, true);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 0);
}

// Statement handles the client library holds, seen through the session's
// wrappers: allocated and not yet dropped.
struct LiveStatements {
  // The hooks are captureless lambdas, so they reach the counters through static members. The
  // constructor resets the counters for each test.
  static inline std::set<isc_stmt_handle> live;
  static inline int allocations = 0;
  static inline int failedDrops = 0;
  LiveStatements() {
    live.clear();
    allocations = failedDrops = 0;
    monitor_dsql_allocate_statement = [](TIB_ClientLib* lib, ISC_STATUS* st, isc_db_handle* db, isc_stmt_handle* h) {
      const ISC_STATUS rc = lib->Fdll_dsql_allocate_statement(st, db, h);
      if (rc == 0) {
        ++allocations;
        live.insert(*h);
      }
      return rc;
    };
    monitor_dsql_free_statement = [](TIB_ClientLib* lib, ISC_STATUS* st, isc_stmt_handle* h, unsigned short option) {
      // The handle is copied first because the drop call may clear it. Only drops count: a
      // successful one removes the handle from live, and a failed one is tallied.
      const isc_stmt_handle value = *h;
      const ISC_STATUS rc = lib->Fdll_dsql_free_statement(st, h, option);
      if (option == DSQL_drop) {
        if (rc == 0) live.erase(value);
        else ++failedDrops;
      }
      return rc;
    };
  }
  ~LiveStatements() {
    // Clearing the hooks here means later tests are not monitored.
    monitor_dsql_allocate_statement = nullptr;
    monitor_dsql_free_statement = nullptr;
  }
};

struct CacheRelease {
  const char* name;
  // release is the way the connection lets its cached handles go; name labels the instantiated
  // test.
  void (*release)(TIB_Connection&);
};

class StmtHandleCacheServerTest : public ConnectionServerTest, public ::testing::WithParamInterface<CacheRelease> {};

// Handles given back stay allocated at the server and come back without a
// new allocation, the last first; FreeAbove frees the ones given back
// last; however the connection lets the rest go, each is freed at the
// server while its attachment is still there.
TEST_P(StmtHandleCacheServerTest, HandlesGoBackComeAgainAndAreFreedAtTheServer) {
  CreateWith({});
  cn->Connect();
  cn->SetCacheStatementHandles(true);
  LiveStatements counter;
  std::vector<TIB_StatementHandle> h(12);
  std::vector<isc_stmt_handle> values;
  for (auto& x : h) {
    cn->AllocateStmtHandle(x);
    values.push_back(x.Get());
  }
  // All twelve handles stay allocated at the server: live still holds every value. The cache's
  // capacity of 20 is above its count of 12.
  for (auto& x : h) cn->DeallocateStmtHandle(x, true);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 12);
  EXPECT_EQ(cn->StmtHandleCacheCapacity(), 20);
  EXPECT_EQ(counter.live, std::set<isc_stmt_handle>(values.begin(), values.end()));

  for (int i = 0; i < 3; ++i) {
    cn->AllocateStmtHandle(h[i]);
    // The cache gives handles back last-in first-out, so h[0], h[1] and h[2] get values[11],
    // values[10] and values[9]. The allocation count stays 12, so no new server allocation
    // happened.
    EXPECT_EQ(h[i].Get(), values[11 - i]);
  }
  EXPECT_EQ(counter.allocations, 12);
  // Giving them back in the order h[2], h[1], h[0] pushes values[9], values[10], values[11], which
  // restores the earlier stack order.
  for (int i = 2; i >= 0; --i) cn->DeallocateStmtHandle(h[i], true);

  // FreeStmtHandleCache(5) keeps the five given back first, values[0] to values[4], and drops the
  // other seven at the server.
  cn->FreeStmtHandleCache(5);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 5);
  EXPECT_EQ(counter.live, std::set<isc_stmt_handle>(values.begin(), values.begin() + 5));

  GetParam().release(*cn);
  EXPECT_EQ(cn->StmtHandleCacheCount(), 0);
  // Whichever release is used, every cached handle is dropped successfully, so the attachment was
  // still there when each drop ran.
  EXPECT_TRUE(counter.live.empty());
  EXPECT_EQ(counter.failedDrops, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, StmtHandleCacheServerTest,
    ::testing::Values(CacheRelease{"Disconnect", [](TIB_Connection& c) { c.Disconnect(); }},
                      CacheRelease{"DisconnectToPool", [](TIB_Connection& c) { c.DisconnectToPool(); }},
                      CacheRelease{"CachingOff", [](TIB_Connection& c) { c.SetCacheStatementHandles(false); }},
                      CacheRelease{"FlushSchemaCache", [](TIB_Connection& c) { c.FlushSchemaCache(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionServerTest, DisconnectToPoolAndConnectFromIt) {
  CreateWith({});
  cn->Connect();
  // The attachment goes into the client library's pool rather than being detached, and the next
  // Connect takes it back out.
  cn->DisconnectToPool();
  EXPECT_FALSE(cn->Connected());
  EXPECT_EQ(session->IB_ClientLib()->ConnectionPoolCount(), 1);
  cn->Connect();
  EXPECT_TRUE(cn->Connected());
  EXPECT_EQ(session->IB_ClientLib()->ConnectionPoolCount(), 0);
}

// A disconnect to the pool that stops before the detach step keeps the
// attachment the connection's own: nothing is pooled, and a later plain
// disconnect detaches it.
TEST_F(ConnectionServerTest, DisconnectToPoolThatStopsPoolsNothing) {
  CreateWith({});
  cn->Connect();
  // Throwing from BeforeDisconnect stops DisconnectToPool before its detach step, so the
  // attachment stays the connection's own and is still usable.
  cn->BeforeDisconnect = [](TIB_Connection&) { throw std::runtime_error("not now"); };
  EXPECT_THROW(cn->DisconnectToPool(), std::runtime_error);
  EXPECT_TRUE(cn->Connected());
  EXPECT_TRUE(cn->VerifyConnection());
  EXPECT_EQ(session->IB_ClientLib()->ConnectionPoolCount(), 0);
  cn->BeforeDisconnect = nullptr;
  // The plain disconnect detaches it directly; the pool count staying 0 shows nothing was pooled.
  cn->Disconnect();
  EXPECT_EQ(session->IB_ClientLib()->ConnectionPoolCount(), 0);
}

// The client monitor sees which source gave the credentials, never them.
std::vector<std::string>* traced = nullptr;
void Trace(const std::string& line) {
  // monitor_ClientTrace takes a plain function, so the collecting vector is reached through this
  // global; lines are dropped while it is null.
  if (traced) traced->push_back(line);
}

TEST_F(ConnectionServerTest, CredentialsFromTheEnvironmentAreNamedNotShown) {
  CreateWith({});
  std::vector<std::string> lines;
  traced = &lines;
  monitor_ClientTrace = &Trace;
  const std::string password = test::Firebird().password;
  ::setenv("ISC_PASSWORD", password.c_str(), 1);
  cn->SetPassword("");
  try {
    cn->Connect();
  } catch (...) {
    monitor_ClientTrace = nullptr;
    traced = nullptr;
    ::unsetenv("ISC_PASSWORD");
    throw;
  }
  monitor_ClientTrace = nullptr;
  traced = nullptr;
  ::unsetenv("ISC_PASSWORD");
  EXPECT_TRUE(cn->Connected());
  bool named = false;
  // No trace line may hold the password, but one must name ISC_PASSWORD as its source.
  for (const auto& l : lines) {
    EXPECT_EQ(l.find(password), std::string::npos) << l;
    if (l.find("password from ISC_PASSWORD") != std::string::npos) named = true;
  }
  EXPECT_TRUE(named);
}

// A monitor line that fails inside the after-connect step, after the
// attach succeeded.
void FailAfterConnect(const std::string& line) {
  // Only the trace line of the after-connect step throws, so the attach itself has already
  // succeeded when it fails.
  if (line.find(".AfterConnect") != std::string::npos) throw std::runtime_error("monitor failed");
}

TEST_F(ConnectionServerTest, ErrorAfterTheAttachLeavesItDisconnected) {
  CreateWith({});
  monitor_ClientTrace = &FailAfterConnect;
  try {
    cn->Connect();
    ADD_FAILURE() << "connected";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "monitor failed");
  }
  monitor_ClientTrace = nullptr;
  // The error after a successful attach must leave the connection fully disconnected, not half
  // attached.
  EXPECT_FALSE(cn->Connected());
  EXPECT_EQ(cn->ConnectionStatus(), csDisconnected);
  // The next Connect attaches afresh, and the first attachment is gone.
  cn->Connect();
  EXPECT_TRUE(cn->Connected());
  // Exactly one user attachment exists after reconnecting, so the first one was detached rather
  // than leaked.
  EXPECT_EQ(QueryInt("SELECT CAST(COUNT(*) AS BIGINT) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0"), 1);
}

TEST_F(ConnectionServerTest, BlankDatabaseNameRaises) {
  cn->SetServer("");
  cn->SetPath("");
  // A set ISC_DATABASE could supply a name, so the test requires it to be unset.
  const char* saved = std::getenv("ISC_DATABASE");
  ASSERT_EQ(saved, nullptr);
  try {
    cn->Connect();
    FAIL();
  } catch (const EIB_ConnectionError& e) {
    EXPECT_STREQ(e.what(), "DatabaseName cannot be blank");
  }
  // The aim is restored and a database created so TearDown has a file to drop.
  Aim(test::Firebird().dir + "/" + fileName);
  CreateWith({});
}

TEST_F(ConnectionServerTest, ServerNameInThePathIsRefused) {
  // A server prefix inside the path ("srv:" before the file name) is refused before any attach is
  // tried.
  cn->SetPath("srv:C:\\db.fdb");
  try {
    cn->Connect();
    FAIL();
  } catch (const EIB_ConnectionError& e) {
    EXPECT_STREQ(e.what(), "Invalid connection path");
  }
  Aim(test::Firebird().dir + "/" + fileName);
  CreateWith({});
}

// The embedded engine: no server in the name, a local path.
TEST(EmbeddedConnection, LocalPathAttachesWithoutAServer) {
  test::TempDir dir;
  RootPtr root(new TComponent(nullptr));
  new TIB_Session(root.get());
  auto* cn = new TIB_Connection(root.get());
  // With no server, GetDatabase is the local path alone, and Connect(true) creates the file
  // through the embedded engine.
  cn->SetServer("");
  cn->SetPath((dir.path() / "embedded.fdb").string());
  cn->SetUsername("SYSDBA");
  EXPECT_EQ(cn->GetDatabase(), (dir.path() / "embedded.fdb").string());
  cn->Connect(true);
  ASSERT_TRUE(cn->Connected());
  TIB_ConnectCharacteristics c;
  cn->GetCharacteristics(c);
  EXPECT_EQ(c.dbServer_Major_Version, 3);
  // Dropping removes the file from disk.
  cn->DropDatabase();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "embedded.fdb"));
}

}  // namespace
}  // namespace lumbro
