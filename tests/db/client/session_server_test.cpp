// The session base's client calls and error handling against the real
// Firebird server, through the real client library.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Session.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// A port on loopback that nothing listens on (bound briefly, then released).
int FreePort() {
  // Binding to port 0 (addr{} leaves sin_port zero) lets the kernel pick a free loopback port;
  // getsockname reads the chosen port back in network order, and the socket is closed before
  // returning, so nothing listens on that port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    // When bind or getsockname fails the caller gets port 1 instead of a chosen port.
    return 1;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each test gets a fresh session; the db, tr and stmt handles are shared by the helpers and by
// TearDown, and a handle still nonzero at the end is released there.
class SessionServerTest : public ::testing::Test {
 protected:
  // The session is made with a null owner and freed through TComponentDeleter when the fixture
  // goes away.
  void SetUp() override { session.reset(new TIB_SessionBase(nullptr)); }

  void TearDown() override {
    // One status array serves all three calls and their results are ignored, so a failing release
    // does not stop the later ones; the statement goes before its transaction, and the transaction
    // before the database is dropped.
    ISC_STATUS_ARRAY st = {};
    if (stmt) session->isc_dsql_free_statement(st, &stmt, DSQL_drop);
    if (tr) session->isc_rollback_transaction(st, &tr);
    if (db) session->isc_drop_database(st, &db);
  }

  // Attaches and hands the failure to HandleException; returns the error.
  EIB_ISCError AttachFailure(const std::string& path, const std::string& password) {
    // The parameter buffer carries the configured user and the given password; its size is passed
    // as a short.
    const std::string dpb = test::LoginDpb(test::Firebird().user, password);
    ISC_STATUS_ARRAY st = {};
    isc_db_handle h = 0;
    // Name length 0 makes the library read the path as a zero-terminated string.
    const ISC_STATUS rc = session->isc_attach_database(st, 0, path.c_str(), &h, static_cast<short>(dpb.size()),
                                                       dpb.data());
    EXPECT_NE(rc, 0);
    // A refused attach must leave the local handle at zero; db is never touched here, so TearDown
    // drops nothing for these tests.
    EXPECT_EQ(h, 0u);
    try {
      // Passing true makes HandleException raise; the error is caught and returned by value so the
      // test can inspect it.
      session->HandleException(session.get(), rc, st, true);
    } catch (const EIB_ISCError& e) {
      return e;
    }
    // The test is marked failed but goes on with an empty error, so the caller's expectations fail
    // instead of the run stopping.
    ADD_FAILURE() << "no exception";
    return EIB_ISCError("");
  }

  // Runs a statement; a failure goes to HandleException, which raises.
  void Exec(const std::string& sql) {
    ISC_STATUS_ARRAY st = {};
    // Length 0 means zero-terminated text, 3 is the SQL dialect, and no XSQLDA is passed since
    // these statements take no parameters.
    const ISC_STATUS rc = session->isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr);
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
  }

  void StartTransaction() {
    // One database with an empty parameter block (length 0, null pointer), so the transaction runs
    // with the server's default options.
    isc_teb teb{&db, 0, nullptr};
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = session->isc_start_multiple(st, &tr, 1, &teb);
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
  }

  void Commit() {
    ISC_STATUS_ARRAY st = {};
    // A successful commit zeroes tr, so TearDown does not roll it back and the next
    // StartTransaction fills it again.
    const ISC_STATUS rc = session->isc_commit_transaction(st, &tr);
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
  }

  // Creates (and attaches) a database of this test in the server's folder.
  void CreateDatabase(const std::string& name) {
    const auto& fb = test::Firebird();
    // Executing CREATE DATABASE with db and tr still zero fills db with the new attachment; for
    // name "dup" in process 4242 the file is sb_4242_dup.fdb, so parallel runs don't collide.
    Exec("CREATE DATABASE '" + fb.DatabasePath("sb_" + std::to_string(::getpid()) + "_" + name + ".fdb") +
         "' USER '" + fb.user + "' PASSWORD '" + fb.password + "'");
    // An ASSERT in a void helper only returns from the helper; the calling test still continues.
    ASSERT_NE(db, 0u);
  }

  SessionPtr session;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  isc_stmt_handle stmt = 0;
};

TEST_F(SessionServerTest, WrongPassword) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = test::Firebird();
  EIB_ISCError e = AttachFailure(fb.host + ":employee", fb.password + "-wrong");
  EXPECT_EQ(e.ErrCode(), 335544472);
  EXPECT_EQ(e.Sender, session.get());
  ASSERT_GE(e.ErrorMessage().Count(), 4);
  EXPECT_EQ(e.ErrorMessage()[0], "ISC ERROR CODE:335544472");
  EXPECT_EQ(e.ErrorMessage()[2], "ISC ERROR MESSAGE:");
  EXPECT_NE(e.ErrorMessage().Text().find("password"), std::string::npos);
  EXPECT_EQ(e.ErrorCodes()[0], "335544472");
  // Index 1 of the status vector is the first error code.
  EXPECT_EQ(e.Status()[1], 335544472);
  EXPECT_NE(std::string(e.what()).find("ISC ERROR CODE:335544472"), std::string::npos);
  // The wrong password is the real one plus "-wrong", so finding the real password as a substring
  // would mean either was echoed into the message.
  EXPECT_EQ(e.ErrorMessage().Text().find(fb.password), std::string::npos);
}

TEST_F(SessionServerTest, MissingDatabaseFile) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = test::Firebird();
  EIB_ISCError e = AttachFailure(fb.DatabasePath("sb_no_such_database.fdb"), fb.password);
  EXPECT_EQ(e.ErrCode(), 335544344);
  EXPECT_NE(e.ErrorMessage().Text().find("sb_no_such_database.fdb"), std::string::npos);
  EXPECT_FALSE(IsConnectionLostError(e.ErrCode()));
}

TEST_F(SessionServerTest, NothingListening) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = test::Firebird();
  EIB_ISCError e = AttachFailure("127.0.0.1/" + std::to_string(FreePort()) + ":" + fb.dir + "/sb_x.fdb", fb.password);
  EXPECT_EQ(e.ErrCode(), 335544721);
  EXPECT_TRUE(IsConnectionLostError(e.ErrCode()));
  EXPECT_NE(e.ErrorMessage().Text().find("127.0.0.1"), std::string::npos);
}

TEST_F(SessionServerTest, DuplicateRowInUniqueIndex) {
  LUMBRO_REQUIRE_FIREBIRD();
  CreateDatabase("dup");
  StartTransaction();
  Exec("CREATE TABLE measures (m_job VARCHAR(20), m_channel_nr INTEGER)");
  Exec("CREATE UNIQUE INDEX measures_key ON measures (m_job, m_channel_nr)");
  // The table and index are committed before rows go in, so the inserts run in a second
  // transaction.
  Commit();
  StartTransaction();
  Exec("INSERT INTO measures VALUES ('JOB1', 1)");
  try {
    Exec("INSERT INTO measures VALUES ('JOB1', 1)");
    FAIL() << "no exception";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.ErrCode(), 335544349);
    EXPECT_EQ(e.SQLCode(), -803);
    EXPECT_NE(e.ErrorMessage().Text().find("MEASURES_KEY"), std::string::npos);
    // The SQL lines come separately from the server lines, led by the SQL code line.
    ASSERT_EQ(e.SQLMessage().Count(), 4);
    EXPECT_EQ(e.SQLMessage()[0], "SQL ERROR CODE:-803");
    EXPECT_EQ(session->LastErrCode, 335544349);
    // The raised text is the message lines, CR LF between them and none
    // after the last; a code for each line of the server's messages.
    std::string joined;
    // Lines "a", "b", "c" join as "a\r\nb\r\nc".
    for (int i = 0; i < e.ErrorMessage().Count(); ++i) joined += (i ? "\r\n" : "") + e.ErrorMessage()[i];
    EXPECT_EQ(std::string(e.what()), joined);
    EXPECT_EQ(e.ErrorCodes()[0], "335544349");
    // Three lines precede the server's messages, one per code: two codes give five lines.
    EXPECT_EQ(e.ErrorCodes().Count() + 3, e.ErrorMessage().Count()) << e.ErrorMessage().Text();
  }
}

// Each form of a stored duplicate reads as one, whatever code the server
// gives it: a unique index, a unique constraint, a primary key.
struct DuplicateForm {
  const char* name;
  const char* table;
  // Empty when the key is declared inside CREATE TABLE; the test checks the first character to
  // skip it.
  const char* index;
};

class DuplicateKeyTest : public SessionServerTest, public ::testing::WithParamInterface<DuplicateForm> {};

TEST_P(DuplicateKeyTest, IsADuplicateKeyAndNothingElse) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Each form creates its own database file, so the tables don't clash.
  CreateDatabase(std::string("dupform_") + GetParam().name);
  StartTransaction();
  Exec(GetParam().table);
  if (*GetParam().index) Exec(GetParam().index);
  Commit();
  StartTransaction();
  Exec("INSERT INTO measures VALUES ('JOB1', 1)");
  try {
    Exec("INSERT INTO measures VALUES ('JOB1', 1)");
    FAIL() << "no exception";
  } catch (const EIB_ISCError& e) {
    EXPECT_TRUE(IsDuplicateKeyError(e.ErrCode())) << e.ErrCode();
    EXPECT_FALSE(IsConnectionLostError(e.ErrCode()));
    EXPECT_FALSE(IsLockConflictError(e.ErrCode()));
    EXPECT_FALSE(IsDeadlockError(e.ErrCode()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DuplicateKeyTest,
    ::testing::Values(
        DuplicateForm{"UniqueIndex", "CREATE TABLE measures (m_job VARCHAR(20), m_channel_nr INTEGER)",
                      "CREATE UNIQUE INDEX measures_key ON measures (m_job, m_channel_nr)"},
        DuplicateForm{"UniqueConstraint",
                      "CREATE TABLE measures (m_job VARCHAR(20), m_channel_nr INTEGER, UNIQUE (m_job, m_channel_nr))", ""},
        DuplicateForm{"PrimaryKey",
                      "CREATE TABLE measures (m_job VARCHAR(20) NOT NULL, m_channel_nr INTEGER NOT NULL, "
                      "PRIMARY KEY (m_job, m_channel_nr))",
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Transactions that meet on one table: a no-wait transaction that reserves
// a table another one holds protected meets a lock conflict; an update of a
// row that another transaction changed (still open, or committed after the
// updater started) is the update conflict that the server reports as a
// deadlock.
TEST_F(SessionServerTest, ConflictsReadAsLockConflictAndDeadlock) {
  LUMBRO_REQUIRE_FIREBIRD();
  CreateDatabase("conflict");
  StartTransaction();
  Exec("CREATE TABLE measures (m_id INTEGER, m_value INTEGER)");
  Commit();
  StartTransaction();
  Exec("INSERT INTO measures VALUES (1, 0)");
  Commit();
  // The first code of a refused call, 0 when it went through.
  auto start = [&](isc_tr_handle& h, bool wait, bool reserve) -> ISC_STATUS {
    std::string tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency,
                       static_cast<char>(wait ? isc_tpb_wait : isc_tpb_nowait)};
    // The length byte 8 must match the name's length; "MEASURES" is the upper-case name the server
    // stores.
    if (reserve) tpb += std::string{isc_tpb_lock_write, 8} + "MEASURES" + static_cast<char>(isc_tpb_protected);
    isc_teb teb{&db, static_cast<ISC_LONG>(tpb.size()), tpb.data()};
    ISC_STATUS_ARRAY st = {};
    // st[1] is the first error code of a refused start, which the Is*Error checks take.
    return session->isc_start_multiple(st, &h, 1, &teb) == 0 ? 0 : st[1];
  };
  auto update = [&](isc_tr_handle& h) -> ISC_STATUS {
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = session->isc_dsql_execute_immediate(st, &db, &h, 0,
                                                             "UPDATE measures SET m_value = m_value + 1", 3, nullptr);
    return rc == 0 ? 0 : st[1];
  };
  auto end = [&](isc_tr_handle& h, bool commit) {
    ISC_STATUS_ARRAY st = {};
    // A handle left at zero (a refused start, or one already ended) is skipped.
    if (!h) return;
    if (commit) session->isc_commit_transaction(st, &h);
    else session->isc_rollback_transaction(st, &h);
  };

  isc_tr_handle reserver = 0, refused = 0;
  ASSERT_EQ(start(reserver, true, true), 0);
  // Without waiting, a second protected reservation of the table fails at once instead of blocking
  // until the reserver ends.
  const ISC_STATUS lock = start(refused, false, true);
  EXPECT_TRUE(IsLockConflictError(lock)) << lock;
  EXPECT_FALSE(IsDeadlockError(lock));
  EXPECT_FALSE(IsDuplicateKeyError(lock));
  end(refused, false);
  end(reserver, false);

  isc_tr_handle holder = 0, noWait = 0, snapshot = 0;
  ASSERT_EQ(start(holder, true, false), 0);
  ASSERT_EQ(start(noWait, false, false), 0);
  // All three start before holder updates, so snapshot's view predates holder's later commit.
  ASSERT_EQ(start(snapshot, true, false), 0);
  ASSERT_EQ(update(holder), 0);
  // noWait meets holder's uncommitted change to the same row and fails at once.
  const ISC_STATUS held = update(noWait);
  end(holder, true);
  // snapshot meets a change committed after it started.
  const ISC_STATUS changed = update(snapshot);
  for (const ISC_STATUS code : {held, changed}) {
    EXPECT_TRUE(IsDeadlockError(code)) << code;
    EXPECT_FALSE(IsLockConflictError(code));
    EXPECT_FALSE(IsConnectionLostError(code));
  }
  end(noWait, false);
  end(snapshot, false);
}

TEST_F(SessionServerTest, UserExceptionRaisesWithItsOwnMessage) {
  LUMBRO_REQUIRE_FIREBIRD();
  CreateDatabase("except");
  StartTransaction();
  Exec("CREATE EXCEPTION ex_failed 'Measurement rejected'");
  Commit();
  StartTransaction();
  try {
    Exec("EXECUTE BLOCK AS BEGIN EXCEPTION ex_failed; END");
    FAIL() << "no exception";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.SQLCode(), -836);
    EXPECT_EQ(e.ErrCode(), 335544517);
    EXPECT_STREQ(e.what(), "Measurement rejected");
    EXPECT_EQ(e.ErrorMessage()[3], "exception 1");
  }
}

TEST_F(SessionServerTest, UpdateReportsRowsAffected) {
  LUMBRO_REQUIRE_FIREBIRD();
  CreateDatabase("rows");
  StartTransaction();
  Exec("CREATE TABLE measures (m_channel_nr INTEGER, exp2toa5 INTEGER)");
  Commit();
  StartTransaction();
  // Channels 1 to 4; the update below matches 2, 3 and 4, so three rows.
  for (int i = 1; i <= 4; ++i) Exec("INSERT INTO measures VALUES (" + std::to_string(i) + ", 0)");

  ISC_STATUS_ARRAY st = {};
  // The statement lands in the fixture's stmt, so TearDown drops it even when an assertion stops
  // the test.
  ASSERT_EQ(session->isc_dsql_allocate_statement(st, &db, &stmt), 0);
  const std::string sql = "UPDATE measures SET exp2toa5 = 1 WHERE m_channel_nr > 1";
  ASSERT_EQ(session->isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), 3, nullptr), 0);
  // No output XSQLDA, since an UPDATE returns no rows.
  ASSERT_EQ(session->isc_dsql_execute(st, &tr, &stmt, 1, nullptr), 0);
  // The counts are read from the statement after it ran, so this must follow the execute.
  const TIB_RowsAffected rows = session->IB_ClientLib()->GetRowsAffected(&stmt);
  EXPECT_EQ(rows.UpdateCount, 3);
  EXPECT_EQ(rows.DeleteCount, 0);
  EXPECT_EQ(rows.InsertCount, 0);
}

TEST_F(SessionServerTest, SoftFailureOfAnOptionalCall) {
  LUMBRO_REQUIRE_FIREBIRD();
  CreateDatabase("soft");
  StartTransaction();
  // The real library has every optional entry; a rollback-retaining runs.
  ISC_STATUS_ARRAY st = {};
  EXPECT_NE(session->IB_ClientLib()->Fdll_rollback_retaining, nullptr);
  EXPECT_NE(session->IB_ClientLib()->Fdll_fb_interpret, nullptr);
  // A retaining rollback keeps tr valid, so the failing statement below can still use it.
  EXPECT_EQ(session->isc_rollback_retaining(st, &tr), 0);
  // A failing statement not to be raised leaves no trace with soft
  // exceptions ignored.
  const char* bad = "SELECT FROM nowhere";
  const ISC_STATUS rc = session->isc_dsql_execute_immediate(st, &db, &tr, 0, bad, 3, nullptr);
  ASSERT_NE(rc, 0);
  // With false nothing is raised, and LastErrCode keeps its zero.
  session->HandleException(session.get(), rc, st, false);
  EXPECT_EQ(session->LastErrCode, 0);
}

}  // namespace
}  // namespace lumbro
