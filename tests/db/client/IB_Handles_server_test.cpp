// The owners of client handles free what an early error leaves open,
// against the real server through the real client library.
#include "db/client/IB_Handles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// Each test gets a fresh session from SetUp, held in a unique_ptr whose deleter is
// TComponentDeleter; every server call in the fixture and the tests goes through it.
class HandlesServerTest : public ::testing::Test {
 protected:
  // Runs before each test body, so session is already set when CreateDatabase and Attach use it.
  void SetUp() override { session.reset(new TIB_SessionBase(nullptr)); }

  // Creates the test's database and detaches from it again.
  std::string CreateDatabase(const std::string& name) {
    const auto& fb = test::Firebird();
    // The process id keeps concurrent runs apart, and the name keeps tests apart. For example, pid
    // 4242 and name "early" ask DatabasePath for "hd_4242_early.fdb".
    const std::string path = fb.DatabasePath("hd_" + std::to_string(::getpid()) + "_" + name + ".fdb");
    // With db still 0, executing CREATE DATABASE leaves the new database attached through db,
    // which is why the next step detaches it.
    const std::string sql = "CREATE DATABASE '" + path + "' USER '" + fb.user + "' PASSWORD '" + fb.password + "'";
    ISC_STATUS_ARRAY st = {};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // A length of 0 means the statement is read up to its terminating zero, and 3 is the SQL
    // dialect. These checks are EXPECT rather than ASSERT because a gtest fatal assertion cannot
    // return from a function that returns a value.
    EXPECT_EQ(session->isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr), 0);
    EXPECT_EQ(session->isc_detach_database(st, &db), 0);
    return path;
  }

  // Attaches with a login parameter block built from the configured user and password. The handle
  // is written through db, which may point into an owning handle object.
  void Attach(const std::string& path, isc_db_handle* db) {
    const std::string dpb = test::LoginDpb(test::Firebird().user, test::Firebird().password);
    ISC_STATUS_ARRAY st = {};
    // The API takes the parameter block's length as a short, hence the cast.
    ASSERT_EQ(session->isc_attach_database(st, 0, path.c_str(), db, static_cast<short>(dpb.size()), dpb.data()), 0);
  }

  SessionPtr session;
};

TEST_F(HandlesServerTest, AnEarlyErrorLeavesNoAttachmentTransactionOrStatementOpen) {
  LUMBRO_REQUIRE_FIREBIRD();
  const std::string path = CreateDatabase("early");
  // The owning handles live only inside this try block. The throw unwinds them in reverse order of
  // declaration while the statement still has an open cursor and the transaction is active.
  try {
    TIB_AttachmentHandle db(session.get());
    Attach(path, db.Address());
    ASSERT_TRUE(db);
    TIB_TransactionHandle tr(session.get());
    // One database in the transaction, with a zero-length, absent parameter block.
    isc_teb teb{db.Address(), 0, nullptr};
    ISC_STATUS_ARRAY st = {};
    // A count of 1 matches the single isc_teb passed by address.
    ASSERT_EQ(session->isc_start_multiple(st, tr.Address(), 1, &teb), 0);
    TIB_StatementHandle stmt(session.get());
    ASSERT_EQ(session->isc_dsql_allocate_statement(st, db.Address(), stmt.Address()), 0);
    const char* sql = "SELECT 1 FROM RDB$DATABASE";
    ASSERT_EQ(session->isc_dsql_prepare(st, tr.Address(), stmt.Address(), 0, sql, 3, nullptr), 0);
    // Executing the SELECT opens a cursor that is never fetched, so the statement is busy when the
    // error is raised.
    ASSERT_EQ(session->isc_dsql_execute(st, tr.Address(), stmt.Address(), 1, nullptr), 0);
    throw std::runtime_error("early error");
  } catch (const std::runtime_error&) {
  }
  // The statement went, then the transaction (rolled back), then the
  // attachment: the server drops a database only when nobody else is on it.
  isc_db_handle db = 0;
  // A plain handle that nothing owns, so the test must end the attachment itself.
  Attach(path, &db);
  ISC_STATUS_ARRAY st = {};
  EXPECT_EQ(session->isc_drop_database(st, &db), 0);
  // Ends the attachment by hand when the drop left the handle set; otherwise it would stay open
  // after the test.
  if (db != 0) session->isc_detach_database(st, &db);
}

// Ownership moves from first to second and back, then is released into a raw handle. The test
// checks that each step leaves exactly one holder, so only the explicit drop at the end touches
// the server.
TEST_F(HandlesServerTest, MovedOrReleasedHandlesAreNotFreedTwice) {
  LUMBRO_REQUIRE_FIREBIRD();
  const std::string path = CreateDatabase("moved");
  TIB_AttachmentHandle first(session.get());
  Attach(path, first.Address());
  // The raw value is kept so each holder can be compared against the same attachment after every
  // move.
  const isc_db_handle raw = first.Get();
  TIB_AttachmentHandle second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.Get(), raw);
  first = std::move(second);
  EXPECT_EQ(first.Get(), raw);
  // After Release the object no longer holds the attachment, so dropping the database through kept
  // is the only thing that ends it.
  isc_db_handle kept = first.Release();
  EXPECT_FALSE(first);
  EXPECT_EQ(kept, raw);
  ISC_STATUS_ARRAY st = {};
  // Dropping the database also ends the attachment, so no detach follows.
  EXPECT_EQ(session->isc_drop_database(st, &kept), 0);
}

// A new area records its capacity in sqln and has no described columns (sqld 0). Its last
// variable, sqlvar[2], is zeroed, which shows the whole area past the header is cleared. A count
// of 0 still yields an area whose sqln reads 0.
TEST(Handles, NewXSQLDAIsZeroedWithItsCount) {
  TIB_XSQLDAPtr da = NewXSQLDA(3);
  EXPECT_EQ(da->version, SQLDA_VERSION1);
  EXPECT_EQ(da->sqln, 3);
  EXPECT_EQ(da->sqld, 0);
  EXPECT_EQ(da->sqlvar[2].sqltype, 0);
  EXPECT_EQ(da->sqlvar[2].sqldata, nullptr);
  EXPECT_EQ(NewXSQLDA(0)->sqln, 0);
}

}  // namespace
}  // namespace lumbro
