// The statement core against the real server: every storage form written
// through a parameter and read back, and failed steps that leave no
// statement open on the server.
#include "db/client/IB_StatementCore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "db/client/IB_SQLValue.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// One attachment to a database of the test, with one transaction.
class StatementCoreTest : public ::testing::Test {
 protected:
  // Creates a scratch database for each test and opens the one transaction that the tests use.
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    session.reset(new TIB_SessionBase(nullptr));
    const auto& fb = test::Firebird();
    // A parameterised test's name holds a "/".
    std::string file = test::ScratchFileName("sc");
    for (char& c : file)
      if (c == '/') c = '_';
    path = fb.DatabasePath(file);
    // The statement runs with no transaction handle and dialect 3. The call fills db with the new
    // attachment.
    const std::string sql = "CREATE DATABASE '" + path + "' USER '" + fb.user + "' PASSWORD '" + fb.password + "'";
    ISC_STATUS_ARRAY st = {};
    isc_tr_handle none = 0;
    ASSERT_EQ(session->isc_dsql_execute_immediate(st, &db, &none, 0, sql.c_str(), 3, nullptr), 0);
    Start();
  }
  void TearDown() override {
    // Returns early when SetUp stopped before a session existed.
    if (!session) return;
    ISC_STATUS_ARRAY st = {};
    // Rolls back whatever is left, then drops the scratch database.
    if (tr) session->isc_rollback_transaction(st, &tr);
    if (db) session->isc_drop_database(st, &db);
  }

  void Start() {
    // One database and no parameter block, so the server's default transaction options apply.
    isc_teb teb{&db, 0, nullptr};
    ISC_STATUS_ARRAY st = {};
    ASSERT_EQ(session->isc_start_multiple(st, &tr, 1, &teb), 0);
  }
  // Commits, for instance to make a new table usable, then starts a fresh transaction so tr stays
  // valid.
  void Commit() {
    ISC_STATUS_ARRAY st = {};
    ASSERT_EQ(session->isc_commit_transaction(st, &tr), 0);
    Start();
  }
  void Exec(const std::string& sql) {
    ISC_STATUS_ARRAY st = {};
    ASSERT_EQ(session->isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr), 0) << sql;
  }
  // Dialect 3, on the fixture's attachment and transaction.
  ISC_STATUS Prepare(TIB_StatementCore& core, const std::string& sql) { return core.Prepare(&db, &tr, sql, 3); }

  // The statements the server holds for this attachment, seen from a
  // transaction of its own (the count's own statement left out).
  int64_t OpenStatements() {
    isc_tr_handle own = 0;
    isc_teb teb{&db, 0, nullptr};
    ISC_STATUS_ARRAY st = {};
    EXPECT_EQ(session->isc_start_multiple(st, &own, 1, &teb), 0);
    int64_t n = -1;
    {
      // Scoped so the count statement is destroyed before its transaction commits.
      TIB_StatementCore count(*session);
      EXPECT_EQ(count.Prepare(&db, &own,
                              "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION", 3),
                0);
      EXPECT_EQ(count.Execute2(&own), 0);
      // n stays -1 if the count cannot be read.
      EXPECT_TRUE(LoadSQLInteger(count.Column(0).sqltype, count.Column(0).sqldata, n));
    }
    session->isc_commit_transaction(st, &own);
    return n - 1;
  }

  SessionPtr session;
  std::string path;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
};

// ---- Storage forms ----------------------------------------------------------------------

struct StorageForm {
  const char* name;
  const char* type;                        // the column's type in SQL
  void (*write)(XSQLVAR&);                 // the value through the parameter
  void (*check)(const XSQLVAR&);           // the value read back
  const char* serverText;                  // CAST( c AS VARCHAR(60) ), "" to skip
};

// Stores n in the parameter's own integer form and clears its null flag so the server sees a
// value.
void Integer(XSQLVAR& v, int64_t n) {
  ASSERT_TRUE(StoreSQLInteger(v.sqltype, v.sqldata, n));
  SetSQLNull(v, false);
}
// The scale is checked as well: NUMERIC(18,4) holds 123456789 at scale -4, which the server prints
// as 12345.6789.
void ExpectInteger(const XSQLVAR& v, int64_t n, int scale) {
  int64_t got = 0;
  ASSERT_TRUE(LoadSQLInteger(v.sqltype, v.sqldata, got));
  EXPECT_EQ(got, n);
  EXPECT_EQ(v.sqlscale, scale);
}
void Clock(XSQLVAR& v, TDateTime t) {
  ASSERT_EQ(StoreSQLDateTime(v.sqltype, v.sqldata, t), TIB_SQLStore::Stored);
  SetSQLNull(v, false);
}
void ExpectClock(const XSQLVAR& v, TDateTime t) {
  TDateTime got = 0;
  ASSERT_TRUE(LoadSQLDateTime(v.sqltype, v.sqldata, got));
  // Allows an error of 1e-9 of a day.
  EXPECT_NEAR(got, t, 1e-9);
}
// A moment with milliseconds. DATE keeps only its whole day and TIME only its fraction, as the
// checks show.
TDateTime Moment() { return EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 123); }

// 0.15625 and 1/3 are checked by equality after the round trip. The float and double forms skip
// the server-text comparison.
const StorageForm kForms[] = {
    {"SmallInt", "SMALLINT", [](XSQLVAR& v) { Integer(v, -1234); }, [](const XSQLVAR& v) { ExpectInteger(v, -1234, 0); },
     "-1234"},
    {"Integer", "INTEGER", [](XSQLVAR& v) { Integer(v, std::numeric_limits<int32_t>::min()); },
     [](const XSQLVAR& v) { ExpectInteger(v, std::numeric_limits<int32_t>::min(), 0); }, "-2147483648"},
    {"BigInt", "BIGINT", [](XSQLVAR& v) { Integer(v, int64_t{1} << 62); },
     [](const XSQLVAR& v) { ExpectInteger(v, int64_t{1} << 62, 0); }, "4611686018427387904"},
    {"Numeric18Scale4", "NUMERIC(18,4)", [](XSQLVAR& v) { Integer(v, 123456789); },
     [](const XSQLVAR& v) { ExpectInteger(v, 123456789, -4); }, "12345.6789"},
    {"Numeric9Scale2", "NUMERIC(9,2)", [](XSQLVAR& v) { Integer(v, -12345); },
     [](const XSQLVAR& v) { ExpectInteger(v, -12345, -2); }, "-123.45"},
    {"Float", "FLOAT",
     [](XSQLVAR& v) {
       ASSERT_TRUE(StoreSQLFloat(v.sqltype, v.sqldata, 0.15625));
       SetSQLNull(v, false);
     },
     [](const XSQLVAR& v) {
       double got = 0;
       ASSERT_TRUE(LoadSQLFloat(v.sqltype, v.sqldata, got));
       EXPECT_EQ(got, 0.15625);
     },
     ""},
    {"Double", "DOUBLE PRECISION",
     [](XSQLVAR& v) {
       ASSERT_TRUE(StoreSQLFloat(v.sqltype, v.sqldata, 1.0 / 3));
       SetSQLNull(v, false);
     },
     [](const XSQLVAR& v) {
       double got = 0;
       ASSERT_TRUE(LoadSQLFloat(v.sqltype, v.sqldata, got));
       EXPECT_EQ(got, 1.0 / 3);
     },
     ""},
    {"Date", "DATE", [](XSQLVAR& v) { Clock(v, Moment()); },
     [](const XSQLVAR& v) { ExpectClock(v, std::trunc(Moment())); }, "2024-02-29"},
    {"Time", "TIME", [](XSQLVAR& v) { Clock(v, Moment()); },
     [](const XSQLVAR& v) { ExpectClock(v, Moment() - std::trunc(Moment())); }, "13:14:15.1230"},
    {"Timestamp", "TIMESTAMP", [](XSQLVAR& v) { Clock(v, Moment()); }, [](const XSQLVAR& v) { ExpectClock(v, Moment()); },
     "2024-02-29 13:14:15.1230"},
    {"CharLatin1", "CHAR(8) CHARACTER SET ISO8859_1",
     [](XSQLVAR& v) { ASSERT_TRUE(SetSQLText(v, ZUR_ISO8859_1_ID, "Gr\xFC\xDF" "e")); },
     [](const XSQLVAR& v) {
       // The raw CHAR(8) text carries three pad blanks, while GetSQLText returns the value without
       // them.
       EXPECT_EQ(LoadSQLText(v.sqltype, v.sqllen, v.sqldata), "Gr\xFC\xDF" "e   ");
       EXPECT_EQ(GetSQLText(v, ZUR_ISO8859_1_ID), "Gr\xFC\xDF" "e");
     },
     "Gr\xFC\xDF" "e   "},
    {"VarcharUtf8", "VARCHAR(10) CHARACTER SET UTF8",
     [](XSQLVAR& v) { ASSERT_TRUE(SetSQLText(v, ZUR_UTF8_ID, "Gr\u00FC\u00DFe \u2713")); },
     [](const XSQLVAR& v) { EXPECT_EQ(GetSQLText(v, ZUR_UTF8_ID), "Gr\u00FC\u00DFe \u2713"); },
     "Gr\u00FC\u00DFe \u2713"},
};

class StorageFormTest : public StatementCoreTest, public ::testing::WithParamInterface<StorageForm> {};

// Creates a table of the form's type, inserts one value through a parameter, then reads it back
// raw and as the server's own text.
TEST_P(StorageFormTest, WrittenThroughAParameterAndReadBack) {
  const StorageForm& form = GetParam();
  Exec(std::string("CREATE TABLE t (c ") + form.type + ")");
  Commit();
  {
    TIB_StatementCore insert(*session);
    ASSERT_EQ(Prepare(insert, "INSERT INTO t VALUES (?)"), 0);
    // An INSERT has one parameter and no result columns.
    ASSERT_EQ(insert.ParamCount(), 1);
    ASSERT_EQ(insert.ColumnCount(), 0);
    form.write(insert.Param(0));
    ASSERT_EQ(insert.Execute(&tr), 0) << session->LastErrCode;
    // A statement without a result set leaves no cursor open.
    EXPECT_FALSE(insert.CursorOpen());
  }
  TIB_StatementCore select(*session);
  ASSERT_EQ(Prepare(select, "SELECT c, CAST( c AS VARCHAR(60) ) FROM t"), 0);
  ASSERT_EQ(select.ColumnCount(), 2);
  ASSERT_EQ(select.Execute(&tr), 0);
  EXPECT_TRUE(select.CursorOpen());
  ASSERT_EQ(select.Fetch(), 0);
  EXPECT_FALSE(IsSQLNull(select.Column(0)));
  form.check(select.Column(0));
  if (*form.serverText) {
    EXPECT_EQ(GetSQLText(select.Column(1), ZUR_NONE_ID), form.serverText);
  }
  // 100 marks the end of the rows, and the cursor closes on it.
  EXPECT_EQ(select.Fetch(), 100);
  EXPECT_FALSE(select.CursorOpen());
  // Executed again, the statement finds no cursor left open.
  ASSERT_EQ(select.Execute(&tr), 0);
  EXPECT_EQ(select.Fetch(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, StorageFormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatementCoreTest, NullAndABlobIdWrittenBackAndASingletonThroughExecute2) {
  Exec("CREATE TABLE t (n INTEGER, b BLOB SUB_TYPE TEXT, c BLOB SUB_TYPE TEXT)");
  Commit();
  Exec("INSERT INTO t (n, b) VALUES (1, 'blob text')");
  TIB_StatementCore read(*session);
  ASSERT_EQ(Prepare(read, "SELECT b FROM t WHERE n = 1"), 0);
  // Execute2 puts the single row straight into the columns and opens no cursor.
  ASSERT_EQ(read.Execute2(&tr), 0);
  EXPECT_FALSE(read.CursorOpen());
  const ISC_QUAD id = LoadSQLQuadId(read.Column(0).sqldata);

  TIB_StatementCore write(*session);
  ASSERT_EQ(Prepare(write, "UPDATE t SET c = ?, n = ?"), 0);
  // Writing the copied blob id makes c hold the same text as b, as the check below shows.
  StoreSQLQuadId(write.Param(0).sqldata, id);
  SetSQLNull(write.Param(0), false);
  // n is written as null through the flag alone.
  SetSQLNull(write.Param(1), true);
  ASSERT_EQ(write.Execute(&tr), 0);

  TIB_StatementCore check(*session);
  ASSERT_EQ(Prepare(check, "SELECT CAST( c AS VARCHAR(20) ), n FROM t"), 0);
  ASSERT_EQ(check.Execute2(&tr), 0);
  EXPECT_EQ(GetSQLText(check.Column(0), ZUR_NONE_ID), "blob text");
  EXPECT_TRUE(IsSQLNull(check.Column(1)));
}

// ---- Failed steps ----------------------------------------------------------------------------

struct FailedStep {
  const char* name;
  const char* sql;
  // The step at which the statement is expected to fail.
  enum { AtPrepare, AtExecute, AtFetch } at;
};

class FailedStepTest : public StatementCoreTest, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(FailedStepTest, LeavesNoStatementOpen) {
  const FailedStep& step = GetParam();
  Exec("CREATE TABLE t (c INTEGER NOT NULL)");
  Commit();
  Exec("INSERT INTO t VALUES (1)");
  // Counted after the setup statements, so only this core's statement can change the number.
  const int64_t before = OpenStatements();
  {
    TIB_StatementCore core(*session);
    ISC_STATUS rc = Prepare(core, step.sql);
    if (step.at == FailedStep::AtPrepare) {
      EXPECT_NE(rc, 0);
      // The second element of the status vector holds the error code.
      EXPECT_NE(core.StatusVector()[1], 0);
      // A failed prepare leaves no handle allocated.
      EXPECT_FALSE(core.Allocated());
      EXPECT_FALSE(core.Prepared());
    } else {
      ASSERT_EQ(rc, 0);
      // Every parameter is set to null, so the insert breaks NOT NULL when executed.
      for (int i = 0; i < core.ParamCount(); ++i) SetSQLNull(core.Param(i), true);
      rc = core.Execute(&tr);
      if (step.at == FailedStep::AtExecute) {
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(core.CursorOpen());
      } else {
        ASSERT_EQ(rc, 0);
        // c - 1 is 0 for the one row, so the fetch fails on the division. That is an error, not
        // the end-of-rows 100.
        rc = core.Fetch();
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, 100);
        EXPECT_FALSE(core.CursorOpen());
      }
      // After a failed execute or fetch the handle stays allocated while the core lives.
      EXPECT_TRUE(core.Allocated());
    }
  }
  // Destroying the core must remove its statement from the server.
  EXPECT_EQ(OpenStatements(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepTest,
    ::testing::Values(FailedStep{"Prepare", "SELECT nothing FROM nowhere", FailedStep::AtPrepare},
                      FailedStep{"Execute", "INSERT INTO t VALUES (?)", FailedStep::AtExecute},
                      FailedStep{"Fetch", "SELECT 1 / (c - 1) FROM t", FailedStep::AtFetch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatementCoreTest, DroppedAndGoneStatementsAreNoLongerOnTheServer) {
  const int64_t before = OpenStatements();
  {
    TIB_StatementCore kept(*session);
    ASSERT_EQ(Prepare(kept, "SELECT 1 FROM RDB$DATABASE"), 0);
    ASSERT_EQ(kept.Execute(&tr), 0);
    // A statement that is prepared and executed counts as one on the server.
    EXPECT_EQ(OpenStatements(), before + 1);
    TIB_StatementCore dropped(*session);
    ASSERT_EQ(Prepare(dropped, "SELECT 2 FROM RDB$DATABASE"), 0);
    // A statement that is only prepared counts too.
    EXPECT_EQ(OpenStatements(), before + 2);
    // Drop frees the statement at once, before the core itself is destroyed.
    EXPECT_EQ(dropped.Drop(), 0);
    EXPECT_FALSE(dropped.Allocated());
    EXPECT_EQ(OpenStatements(), before + 1);
  }
  // The kept statement goes away when its core is destroyed at the end of the scope.
  EXPECT_EQ(OpenStatements(), before);
}

}  // namespace
}  // namespace lumbro
