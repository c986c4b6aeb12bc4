// Creating a database, its default character set, parameter order and
// characteristics against the real server, through the session base's
// client calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "db/client/IB_Session.h"
#include "db/connection/IB_ConnectCharacteristics.h"
#include "db/connection/IB_ConnectDPB.h"
#include "db/connection/IB_ConnectQueries.h"
#include "db/connection/IB_CreateDatabase.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// Each test gets a fresh session base and a database file named by process id and test name, so
// tests and parallel runs never share a file; TearDown drops whatever was created.
class ConnectFunctionsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    session.reset(new TIB_SessionBase(nullptr));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = test::Firebird().DatabasePath("cf_" + std::to_string(::getpid()) + "_" + info->name() + ".fdb");
  }

  void TearDown() override {
    // session is null when SetUp returned before creating it, so there is nothing to drop.
    if (!session) return;
    ISC_STATUS_ARRAY st = {};
    // If the test left no attachment, one is made for the drop; if that attach fails, db stays 0
    // and no drop is tried.
    if (db == 0) Attach("", test::Firebird().password, db, st);
    if (db != 0) session->isc_drop_database(st, &db);
  }

  ISC_STATUS Attach(const std::string& charSet, const std::string& password, isc_db_handle& h, ISC_STATUS* st) {
    TIB_StringList params;
    // An empty charSet adds no CHARACTER SET parameter.
    if (!charSet.empty()) params.Add("CHARACTER SET=" + charSet);
    TIB_DPBLogin login{test::Firebird().user, password, "", false};
    TIB_DPB dpb;
    std::string connectedCharSet;
    // BuildDPB turns the parameters and login into the attach parameter block; the character set
    // it reports back is not used here.
    BuildDPB(params, login, dpb, connectedCharSet);
    return session->isc_attach_database(st, static_cast<short>(path.size()), path.c_str(), &h,
                                        static_cast<short>(dpb.Length()), dpb.Data());
  }

  void Create(const std::string& charSet, int pageSize = 4000) {
    // The default page size of 4000 is not a power of two; the first test expects 4096 to be read
    // back.
    CreateDatabase(*session, path, test::Firebird().user, test::Firebird().password, pageSize, charSet, 3);
  }

  SessionPtr session;
  std::string path;
  isc_db_handle db = 0;
};

TEST_F(ConnectFunctionsServerTest, CreatedDatabaseHasItsCharacterSetAndPageSize) {
  Create("WIN1252");
  ISC_STATUS_ARRAY st = {};
  ASSERT_EQ(Attach("", test::Firebird().password, db, st), 0);
  EXPECT_EQ(GetDefaultCharSet(*session, &db, 3, session.get()), "WIN1252");

  TIB_ConnectCharacteristics c;
  ReadCharacteristics(*session, &db, c, session.get());
  // Created with 4000, the page size reads back as 4096.
  EXPECT_EQ(c.dbPage_Size, 4096);
  EXPECT_EQ(c.dbSQLDialect, 3);
  EXPECT_EQ(c.dbServer_Major_Version, 3);
  EXPECT_EQ(c.dbODS_Version, 12);
  EXPECT_EQ(c.dbPlatform, "LI");
  EXPECT_NE(c.dbFile.find(".fdb"), std::string::npos);
  EXPECT_FALSE(c.dbReadOnly);
  EXPECT_GT(c.dbSizeInPages, 0);
}

TEST_F(ConnectFunctionsServerTest, DatabaseWithoutDefaultCharacterSet) {
  Create("");
  ISC_STATUS_ARRAY st = {};
  ASSERT_EQ(Attach("", test::Firebird().password, db, st), 0);
  // The server reports NONE for a database created without one.
  const std::string cs = GetDefaultCharSet(*session, &db, 3, session.get());
  EXPECT_TRUE(cs == "NONE" || cs.empty()) << cs;
}

TEST_F(ConnectFunctionsServerTest, ServerUsesTheNewParameterOrder) {
  Create("UTF8");
  ISC_STATUS_ARRAY st = {};
  ASSERT_EQ(Attach("UTF8", test::Firebird().password, db, st), 0);
  TIB_StatementHandle stmt;
  // One statement handle serves both calls: the first leaves it allocated (nonzero), the answer
  // differs for 12 and 9, and freeing it at the end returns status 0.
  EXPECT_FALSE(GetOldParameterOrder(*session, &db, 12, 3, stmt, session.get()));
  EXPECT_NE(stmt.Get(), 0u);
  EXPECT_TRUE(GetOldParameterOrder(*session, &db, 9, 3, stmt, session.get()));
  EXPECT_EQ(stmt.Free(st), 0);
}

TEST_F(ConnectFunctionsServerTest, CreateWithWrongPasswordRaisesTheLoginError) {
  try {
    CreateDatabase(*session, path, test::Firebird().user, "wrong-password", 0, "", 3);
    FAIL() << "no exception";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.ErrCode(), 335544472);
    EXPECT_EQ(e.Sender, session.get());
    // The statement with the password is not part of the error.
    EXPECT_EQ(e.SQL().Count(), 0);
    EXPECT_EQ(std::string(e.what()).find("wrong-password"), std::string::npos);
  }
}

TEST_F(ConnectFunctionsServerTest, CreatingAnExistingDatabaseRaises) {
  Create("");
  // A second create on the same path raises instead of overwriting.
  EXPECT_THROW(Create(""), EIB_ISCError);
}

TEST_F(ConnectFunctionsServerTest, AttachmentCutByTheServerIsSeenAsLost) {
  Create("");
  ISC_STATUS_ARRAY st = {};
  ASSERT_EQ(Attach("", test::Firebird().password, db, st), 0);
  bool lost = true;
  // For a live attachment VerifyAttachment returns true and clears lost.
  EXPECT_TRUE(VerifyAttachment(*session, &db, session.get(), lost));
  EXPECT_FALSE(lost);

  // A second attachment deletes every other attachment of the database.
  isc_db_handle other = 0;
  ASSERT_EQ(Attach("", test::Firebird().password, other, st), 0);
  isc_tr_handle tr = 0;
  isc_teb teb{&other, 0, nullptr};
  ASSERT_EQ(session->isc_start_multiple(st, &tr, 1, &teb), 0);
  const std::string sql = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
  ASSERT_EQ(session->isc_dsql_execute_immediate(st, &other, &tr, 0, sql.c_str(), 3, nullptr), 0);
  ASSERT_EQ(session->isc_commit_transaction(st, &tr), 0);

  // Once the server has removed the first attachment, VerifyAttachment returns false and sets
  // lost.
  EXPECT_FALSE(VerifyAttachment(*session, &db, session.get(), lost));
  EXPECT_TRUE(lost);
  session->isc_detach_database(st, &db);
  // The surviving attachment becomes db, so TearDown drops the database through it without
  // attaching again.
  db = other;
}

}  // namespace
}  // namespace lumbro
