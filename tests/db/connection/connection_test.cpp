/*
 * Unit tests for TIB_Connection: its parameter properties, its lifetime, its text comparison and
 * its password storage. Most tests build an unattached connection with Make, call a setter, then
 * check both the getter and the raw name=value entry in Params(), because the setters keep their
 * state as lines in that list. Failures are checked by the message RaisedBy gives back for a
 * lambda, and a call that must not raise is compared with an empty message. The password tests run
 * inside RegistryFolders with controlled environment variables. One of them forks several
 * processes that race to create the same key.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/connection/connectionTestSupport.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using test::FakeAttachConnection;
using test::Make;
using test::RaisedBy;

// A new connection reads a page size of 1024 and has no PAGE SIZE entry; each case then sets a
// size and checks both what is read and what is stored.
TEST(ConnectionParams, PageSizeIsAMultipleOf1024) {
  auto con = Make<TIB_Connection>(nullptr);
  EXPECT_EQ(con->PageSize(), 1024);
  struct Case {
    int set;
    int reads;
    const char* entry;
  };
  // The cases: 1000 reads as 1024, 5000 reads as 4096, and 8192 is kept. Setting 1024, or a
  // negative value, reads 1024 and leaves no entry at all.
  for (const Case& k : {Case{1000, 1024, ""}, Case{5000, 4096, "4096"}, Case{8192, 8192, "8192"},
                        Case{1024, 1024, ""}, Case{-5, 1024, ""}}) {
    con->SetPageSize(k.set);
    EXPECT_EQ(con->PageSize(), k.reads) << k.set;
    EXPECT_EQ(con->Params().Values("PAGE SIZE"), k.entry) << k.set;
  }
}

// A missing SQL DIALECT entry, or one that is not a number, is zero or is negative, all read as
// dialect 3. Only SetSQLDialect is shown changing it.
TEST(ConnectionParams, SQLDialectReads3UnlessSet) {
  auto con = Make<TIB_Connection>(nullptr);
  for (const char* entry : {"", "abc", "0", "-1"}) {
    TStringList p;
    // The empty case adds no entry at all, so the first round tests the missing entry rather than
    // an empty value.
    if (*entry) p.Add(std::string("SQL DIALECT=") + entry);
    con->SetParams(p);
    EXPECT_EQ(con->SQLDialect(), 3) << entry;
  }
  con->SetSQLDialect(1);
  EXPECT_EQ(con->SQLDialect(), 1);
}

// SetParams rewrites the older names ROLE and SQL ROLE NAME: the value moves to ROLE NAME and the
// older entry is removed. The last part shows that SetSQLRole on such a list leaves exactly one
// line, ROLE NAME=NEW ended by CRLF.
TEST(ConnectionParams, OlderRoleEntriesMoveToRoleName) {
  auto con = Make<TIB_Connection>(nullptr);
  for (const char* older : {"ROLE", "SQL ROLE NAME"}) {
    TStringList p;
    p.Add(std::string(older) + "=ADMIN");
    con->SetParams(p);
    EXPECT_EQ(con->SQLRole(), "ADMIN");
    EXPECT_EQ(con->Params().Values("ROLE NAME"), "ADMIN");
    EXPECT_EQ(con->Params().IndexOfName(older), -1);
  }
  TStringList p;
  p.Add("ROLE=OLD");
  con->SetParams(p);
  con->SetSQLRole("NEW");
  EXPECT_EQ(con->Params().Text(), "ROLE NAME=NEW\r\n");
}

// The setters write text entries: the character set is upper-cased, flags become TRUE or FALSE,
// and DB key scope dpbTrue is stored as CONNECTION but read back as dpbTrue. dpbDefault for a
// flag, and 0 for the sweep interval, remove the entry instead of writing it.
TEST(ConnectionParams, EntriesFlagsAndCharacterSet) {
  auto con = Make<TIB_Connection>(nullptr);
  con->SetCharSet("iso8859_1");
  EXPECT_EQ(con->Params().Values("CHARACTER SET"), "ISO8859_1");
  con->SetForcedWrites(dpbTrue);
  con->SetReservePageSpace(dpbFalse);
  con->SetDBKeyScope(dpbTrue);
  EXPECT_EQ(con->Params().Values("FORCED WRITES"), "TRUE");
  EXPECT_EQ(con->Params().Values("RESERVE PAGE SPACE"), "FALSE");
  EXPECT_EQ(con->Params().Values("DB_KEY SCOPE"), "CONNECTION");
  EXPECT_EQ(con->DBKeyScope(), dpbTrue);
  con->SetForcedWrites(dpbDefault);
  EXPECT_EQ(con->Params().IndexOfName("FORCED WRITES"), -1);
  con->SetSweepInterval(500);
  EXPECT_EQ(con->SweepInterval(), 500);
  con->SetSweepInterval(0);
  EXPECT_EQ(con->Params().IndexOfName("SWEEP INTERVAL"), -1);
}

// GetDatabase and DatabaseName build the same connection string from protocol, server and path.
// TCP/IP gives server:path, NetBEUI gives two backslashes then server, backslash and path, and
// Novell gives server@path. Local, or TCP/IP with no server, gives the bare path.
TEST(ConnectionParams, DatabaseFormsByProtocol) {
  struct Case {
    TIB_Protocol protocol;
    const char* server;
    const char* path;
    const char* database;
  };
  const std::vector<Case> cases = {
      {cpTCP_IP, "db1", "C:\\data\\x.fdb", "db1:C:\\data\\x.fdb"},
      {cpTCP_IP, "127.0.0.1", "/srv/db/lumbro.fdb", "127.0.0.1:/srv/db/lumbro.fdb"},
      // No server: the path alone, which the client opens locally.
      {cpTCP_IP, "", "/srv/db/lumbro.fdb", "/srv/db/lumbro.fdb"},
      {cpNetBEUI, "db1", "C:\\data\\x.fdb", "\\\\db1\\C:\\data\\x.fdb"},
      {cpNovell, "db1", "sys:data\\x.fdb", "db1@sys:data\\x.fdb"},
      {cpLocal, "", "/srv/db/lumbro.fdb", "/srv/db/lumbro.fdb"},
  };
  // Each case uses a fresh connection, so no server or protocol from an earlier case carries over.
  for (const Case& k : cases) {
    auto con = Make<TIB_Connection>(nullptr);
    con->SetProtocol(k.protocol);
    con->SetServer(k.server);
    con->SetPath(k.path);
    EXPECT_EQ(con->Protocol(), k.protocol);
    EXPECT_EQ(con->GetDatabase(), k.database);
    EXPECT_EQ(con->DatabaseName(), k.database);
  }
}

// SetDatabaseName with a connection string splits it back into parts. A server before the colon
// selects TCP/IP, while an absolute or relative path with no server selects local. In every case
// the name itself is reported as not stored.
TEST(ConnectionParams, ADatabaseNameThatIsAConnectionStringSetsServerAndPath) {
  struct Case {
    const char* name;
    TIB_Protocol protocol;
    const char* server;
    const char* path;
  };
  for (const Case& k : {Case{"db1:/srv/db/x.fdb", cpTCP_IP, "db1", "/srv/db/x.fdb"},
                        Case{"/srv/db/lumbro", cpLocal, "", "/srv/db/lumbro"},
                        Case{"x.fdb", cpLocal, "", "x.fdb"}}) {
    auto con = Make<TIB_Connection>(nullptr);
    con->SetDatabaseName(k.name);
    EXPECT_EQ(con->Protocol(), k.protocol) << k.name;
    EXPECT_EQ(con->Server(), k.server) << k.name;
    EXPECT_EQ(con->Path(), k.path) << k.name;
    EXPECT_FALSE(con->IsDatabaseNameStored());
  }
}

// A plain name such as Main is kept as an identifier. A name already used by another connection in
// the same session gets _1, then _2. A name starting with a digit, or containing a space, raises
// E_InvalidDatabaseName, and an empty name leaves the current one in place.
TEST(ConnectionParams, DatabaseNamesAreUniqueInTheSessionAndIdentifiers) {
  auto form = Make<TComponent>(nullptr);
  new TIB_Session(form.get());
  auto* first = new TIB_Connection(form.get());
  auto* second = new TIB_Connection(form.get());
  auto* third = new TIB_Connection(form.get());
  // CheckSession(true) runs on each connection before any name is set, so all three belong to the
  // session owned by form when uniqueness is checked.
  for (TIB_Connection* c : {first, second, third}) c->CheckSession(true);
  first->SetDatabaseName("Main");
  second->SetDatabaseName("Main");
  third->SetDatabaseName("Main");
  EXPECT_EQ(first->DatabaseName(), "Main");
  EXPECT_EQ(second->DatabaseName(), "Main_1");
  EXPECT_EQ(third->DatabaseName(), "Main_2");

  EXPECT_EQ(RaisedBy([&] { first->SetDatabaseName("2nd"); }), E_InvalidDatabaseName);
  EXPECT_EQ(RaisedBy([&] { first->SetDatabaseName("a b"); }), E_InvalidDatabaseName);
  first->SetDatabaseName("");
  EXPECT_EQ(first->DatabaseName(), "Main");
}

// While attached, every setter listed raises E_CannotChangeWhileConnected and leaves the old
// value, but reading PageSize raises nothing. After Disconnect the setters work again.
// GetCharacteristics on the now unattached connection raises E_CannotGetCharacteristics.
TEST(ConnectionParams, AWriteWhileConnectedIsRefused) {
  auto con = Make<FakeAttachConnection>(nullptr);
  con->SetServer("before");
  con->Connect();
  ASSERT_TRUE(con->Connected());
  const std::vector<std::function<void()>> writes = {
      [&] { con->SetServer("after"); },          [&] { con->SetUsername("u"); },
      [&] { con->SetProtocol(cpTCP_IP); },       [&] { con->SetForcedWrites(dpbTrue); },
      [&] { con->SetDatabaseName("h:/x.fdb"); }, [&] { con->SetSQLRole("R"); },
  };
  for (const auto& write : writes) EXPECT_EQ(RaisedBy(write), E_CannotChangeWhileConnected);
  EXPECT_EQ(con->Server(), "before");
  EXPECT_EQ(RaisedBy([&] { con->PageSize(); }), "");
  con->Disconnect();
  EXPECT_NO_THROW(con->SetServer("after"));
  EXPECT_EQ(RaisedBy([&] {
              TIB_ConnectCharacteristics c;
              con->GetCharacteristics(c);
            }),
            E_CannotGetCharacteristics);
}

// A connection is in Connection_List from construction until it is freed. Freeing an attached one
// whose detach fails must not let that error escape TComponent::Free, and the list entry must
// still be removed, so the list holds no freed pointer.
TEST(ConnectionLifetime, ListedWhileAliveAndTeardownSwallowsADetachError) {
  auto* con = new FakeAttachConnection(nullptr);
  ASSERT_NE(Connection_List(), nullptr);
  EXPECT_TRUE(Connection_List()->Contains(con));
  con->Connect();
  con->failDisconnect = true;
  EXPECT_NO_THROW(TComponent::Free(con));
  EXPECT_FALSE(Connection_List()->Contains(con));
}

// DefaultTransaction creates a transaction on first use; it is owned by the connection, attached
// to it, counted among its transactions and not marked as stored. Assigning an outside transaction
// frees the owned one, drops the count to 0 and marks the property stored. Freeing that outside
// transaction clears the reference, so DefaultTransactionIfSet gives null instead of a freed
// pointer.
TEST(ConnectionLifetime, TheDefaultTransactionIsMadeOnDemandAndOwned) {
  auto con = Make<TIB_Connection>(nullptr);
  EXPECT_EQ(con->DefaultTransactionIfSet(), nullptr);
  TIB_Transaction* tr = con->DefaultTransaction();
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->Owner(), con.get());
  EXPECT_EQ(tr->GetConnection(0), con.get());
  EXPECT_EQ(con->GetTransactionCount(), 1);
  EXPECT_FALSE(con->IsDefaultTransactionStored());
  auto other = Make<TIB_Transaction>(nullptr);
  con->SetDefaultTransaction(other.get());  // the own one is freed
  EXPECT_EQ(con->DefaultTransactionIfSet(), other.get());
  EXPECT_EQ(con->GetTransactionCount(), 0);
  EXPECT_TRUE(con->IsDefaultTransactionStored());
  other.reset();
  EXPECT_EQ(con->DefaultTransactionIfSet(), nullptr);
}

// ctBoth trims both ends before comparing. DoCompareText ignores case, while DoCompareStr keeps
// case unless its boolean is true. With ctNone, a value made of a single NUL character compares as
// greater, giving 1 against zzz.
TEST(ConnectionCompare, TrimmingCaseAndTheNulMarker) {
  auto con = Make<TIB_Connection>(nullptr);
  EXPECT_EQ(con->DoCompareText(nullptr, ctBoth, " abc ", "ABC"), 0);
  EXPECT_NE(con->DoCompareStr(nullptr, ctBoth, false, "abc", "ABC"), 0);
  EXPECT_EQ(con->DoCompareStr(nullptr, ctBoth, true, "abc ", "ABC"), 0);
  EXPECT_EQ(con->DoCompareStr(nullptr, ctNone, true, std::string(1, '\0'), "zzz"), 1);
}

// ---- Password and saved password -------------------------------------------------------

TEST(ConnectionPassword, OnlyParamsStorageKeepsItInParams) {
  // With psNone the password stays only in memory: there is no PASSWORD entry and the saved form
  // is empty. With psParams it is written as a plain PASSWORD entry, and GetSavedPassword returns
  // that same text, yet IsSavedPasswordStored stays false.
  auto con = Make<TIB_Connection>(nullptr);
  con->SetPasswordStorage(psNone);
  con->SetPassword("secret");
  EXPECT_EQ(con->Password(), "secret");
  EXPECT_EQ(con->Params().IndexOfName("PASSWORD"), -1);
  EXPECT_EQ(con->GetSavedPassword(), "");
  EXPECT_FALSE(con->IsSavedPasswordStored());

  con->SetPasswordStorage(psParams);
  con->SetPassword("secret");
  EXPECT_EQ(con->Params().Values("PASSWORD"), "secret");
  EXPECT_EQ(con->GetSavedPassword(), "secret");
  EXPECT_FALSE(con->IsSavedPasswordStored());
}

// For each key-based storage, the saved form starts with JumblePrefix_v01() and does not contain
// the password text. A second connection with the same storage, given only that saved form,
// recovers the password, including its non-ASCII byte. ZUR_PASSKEY is unset for this loop, so
// psKeyFromEnviron runs without an environment key.
TEST(ConnectionPassword, SavedPasswordRoundTrips) {
  test::RegistryFolders folders;
  test::ScopedEnv passkey("ZUR_PASSKEY", nullptr);
  for (TIB_PasswordStorage storage : {psKeyFromUserReg, psKeyFromMachineReg, psNotSecure, psKeyFromEnviron}) {
    auto writer = Make<TIB_Connection>(nullptr);
    writer->SetPasswordStorage(storage);
    writer->SetPassword("s3cret-\xe4");
    const std::string saved = writer->GetSavedPassword();
    EXPECT_TRUE(writer->IsSavedPasswordStored());
    EXPECT_EQ(saved.rfind(JumblePrefix_v01(), 0), 0u) << storage;
    EXPECT_EQ(saved.find("s3cret"), std::string::npos) << storage;

    auto reader = Make<TIB_Connection>(nullptr);
    reader->SetPasswordStorage(storage);
    reader->SetSavedPassword(saved);
    EXPECT_EQ(reader->Password(), "s3cret-\xe4") << storage;
  }
  // The environment's key.
  test::ScopedEnv key("ZUR_PASSKEY", "another key");
  // With ZUR_PASSKEY set, psKeyFromEnviron uses the variable's value as its key, so the saved form
  // equals JumbleString called directly with that key.
  auto con = Make<TIB_Connection>(nullptr);
  con->SetPasswordStorage(psKeyFromEnviron);
  con->SetPassword("pw");
  EXPECT_EQ(con->GetSavedPassword(), JumbleString("pw", "another key", 1));
}

// Six children block on a pipe until the parent closes it. Each then saves a different password
// under psKeyFromUserReg at nearly the same moment and writes the saved form to its own file.
// Afterwards the user registry holds one 16-character key at Level 2, and every file must
// unscramble with it. If two processes each made and used their own key, one child's file would
// fail to decode.
TEST(ConnectionPassword, SeveralProcessesMakeOneKeyBetweenThem) {
  test::RegistryFolders folders;
  constexpr int kProcesses = 6;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    // The child closes its copy of the write end; otherwise read would never see end of file,
    // because the child itself would still hold a writer.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }  // all start when the parent closes the gate
      // Exit codes: 0 saved and written, 2 the file write failed, 3 an exception was raised.
      int code = 1;
      try {
        auto con = Make<TIB_Connection>(nullptr);
        con->SetPasswordStorage(psKeyFromUserReg);
        con->SetPassword("password-" + std::to_string(i));
        std::ofstream out(folders.dir.path() / ("saved-" + std::to_string(i)));
        out << con->GetSavedPassword();
        code = out.good() ? 0 : 2;
      } catch (...) {
        code = 3;
      }
      ::_exit(code);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // Every child must exit normally with status 0 before the registry is read, so the key has been
  // created by then.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  TRegistry reg(TRegRootKey::rkCurrentUser);
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string("\\") + JumbleRegistryKey));
  EXPECT_EQ(reg.ReadString("Level"), "2");
  const std::string key = reg.ReadString("JumbleKey");
  ASSERT_EQ(key.size(), 16u);
  for (int i = 0; i < kProcesses; ++i) {
    const std::string saved = test::ReadFile(folders.dir.path() / ("saved-" + std::to_string(i)));
    EXPECT_EQ(UnJumbleString(saved, key), "password-" + std::to_string(i)) << i;
  }
}

// Each case writes a user registry file that yields no key: an unreadable file, a bad record,
// Level 2 with no key, a level that is not a number, or Level 0. Saving and reading then both
// raise E_PasswordKeyUnavailable, and the message does not contain the password. The file is left
// exactly as it was written, so a failed lookup never creates or repairs a key.
TEST(ConnectionPassword, AKeyStoreThatGivesNoKeyRefusesToSaveOrRead) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // the user's registry file
  };
  const std::vector<Case> cases = {
      {"damaged file", {"this is not a registry"}},
      {"damaged record", {"LumbroRegistry 1", "K =Software\\RUD\\ZUR\\Security", "X =?"}},
      {"level 2 without a key", {"LumbroRegistry 1", "K =Software\\RUD\\ZUR\\Security", "S =Level =2"}},
      {"level not a number", {"LumbroRegistry 1", "K =Software\\RUD\\ZUR\\Security", "S =Level =abc"}},
      {"level 0: no scrambling", {"LumbroRegistry 1", "K =Software\\RUD\\ZUR\\Security", "S =Level =0"}},
  };
  for (const Case& k : cases) {
    test::RegistryFolders folders;
    std::filesystem::create_directories(folders.User());
    {
      std::ofstream out(folders.User() / "registry");
      for (const std::string& line : k.lines) out << line << '\n';
    }
    auto con = Make<TIB_Connection>(nullptr);
    con->SetPasswordStorage(psKeyFromUserReg);
    con->SetPassword("secret");
    std::string message = RaisedBy([&] { con->GetSavedPassword(); });
    EXPECT_EQ(message, E_PasswordKeyUnavailable) << k.name;
    EXPECT_EQ(message.find("secret"), std::string::npos);
    EXPECT_EQ(RaisedBy([&] { con->SetSavedPassword(JumbleString("x", "key", 1)); }), E_PasswordKeyUnavailable)
        << k.name;
    // The store is left as it was.
    std::string expected;
    for (const std::string& line : k.lines) expected += line + "\n";
    EXPECT_EQ(test::ReadFile(folders.User() / "registry"), expected) << k.name;
  }
}

}  // namespace
}  // namespace lumbro
