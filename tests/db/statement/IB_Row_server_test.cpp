// Rows and scalar columns against the real Firebird server: values written
// through a parameter row, read back through a field row, with the
// statement's part played by the session base's client calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Session.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlScopeGuard.h"
#include "tests/db/statement/rowHost.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// Describes through a prepared statement handle.
class ServerHost : public test::RowHost {
 public:
  // All four handles are references into the fixture, so a later Prepare that drops and
  // reallocates `stmt` is what the next describe uses.
  ServerHost(TIB_SessionBase& s, isc_stmt_handle& h, isc_db_handle& d, isc_tr_handle& t)
      : session(s), stmt(h), db(d), tr(t) {}
  // Reads the blob or array contents on the fixture's database and transaction; a nonzero code is
  // turned into an exception by HandleException.
  void GetBlobNodeData(TIB_Row&, XSQLVAR& Var, const ISC_ARRAY_DESC* Desc, TIB_BlobNode& Node) override {
    ISC_STATUS err = 0;
    TIB_StatusVector st{};
    session.GetBlobData(&db, &tr, Var, Desc, &Node, nullptr, err, st);
    if (err != 0) session.HandleException(&session, err, st.data(), true);
  }
  void PutBlobNodeData(TIB_Row&, XSQLVAR& Var, const ISC_ARRAY_DESC* Desc, TIB_BlobNode& Node) override {
    ISC_STATUS err = 0;
    TIB_StatusVector st{};
    session.PutBlobData(&db, &tr, Var, Desc, &Node, nullptr, err, st);
    if (err != 0) session.HandleException(&session, err, st.data(), true);
  }
  // Reports -1 for every relation and column, i.e. no segment length is known.
  int32_t GetBlobSegLen(const std::string&, const std::string&) override { return -1; }
  void LookupArrayBounds(const std::string& Rel, const std::string& Col, ISC_ARRAY_DESC& Desc) override {
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = session.isc_array_lookup_bounds(st, &db, &tr, Rel.c_str(), Col.c_str(), &Desc);
    if (rc != 0) session.HandleException(&session, rc, st, true);
  }
  // Parameter rows are described with describe_bind and field rows with describe. NameParams then
  // names the parameters, so each test fills host.paramNames before calling SysUpdate.
  void SysDescribeVARList(TIB_Row& Row) override {
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = Row.RowType() == rtParam ? session.isc_dsql_describe_bind(st, &stmt, 1, Row.PSQLDA())
                                                    : session.isc_dsql_describe(st, &stmt, 1, Row.PSQLDA());
    if (rc != 0) session.HandleException(&session, rc, st, true);
    if (Row.RowType() == rtParam) Row.NameParams();
  }
  TIB_SessionBase& session;
  isc_stmt_handle& stmt;
  isc_db_handle& db;
  isc_tr_handle& tr;
};

class RowServerTest : public ::testing::Test {
 protected:
  // The session is created even without a server, so TearDown can run; all handles then stay 0 and
  // TearDown does nothing.
  void SetUp() override {
    session.reset(new TIB_SessionBase(nullptr));
    if (!test::Firebird().available) return;
    const auto& fb = test::Firebird();
    const std::string name = test::ScratchFileName("rows");
    // CREATE DATABASE through execute_immediate fills `db`, which starts at 0; the assertion below
    // checks that it did.
    Exec("CREATE DATABASE '" + fb.DatabasePath(name) + "' USER '" + fb.user + "' PASSWORD '" + fb.password +
         "' DEFAULT CHARACTER SET NONE");
    ASSERT_NE(db, 0u);
    Start();
  }

  void TearDown() override {
    ISC_STATUS_ARRAY st = {};
    // Cleanup runs in dependency order: the statement is dropped, then the transaction rolled
    // back, then the database dropped, each only if its handle is nonzero.
    if (stmt) session->isc_dsql_free_statement(st, &stmt, DSQL_drop);
    if (tr) session->isc_rollback_transaction(st, &tr);
    if (db) session->isc_drop_database(st, &db);
  }

  void Check(ISC_STATUS rc, const ISC_STATUS* st) {
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
  }
  void Exec(const std::string& sql) {
    ISC_STATUS_ARRAY st = {};
    // Dialect 3 with no input descriptor; errors raise through Check.
    Check(session->isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr), st);
  }
  void Start() {
    // One database with an empty parameter block (length 0, null), so the server's default
    // transaction options apply.
    isc_teb teb{&db, 0, nullptr};
    ISC_STATUS_ARRAY st = {};
    Check(session->isc_start_multiple(st, &tr, 1, &teb), st);
  }
  void Commit() {
    ISC_STATUS_ARRAY st = {};
    Check(session->isc_commit_transaction(st, &tr), st);
    // Starts a new transaction straight away, so `tr` is live for every later call.
    Start();
  }
  // Prepares a statement on the one handle (freed first when in use).
  void Prepare(const std::string& sql, unsigned short dialect = 3) {
    ISC_STATUS_ARRAY st = {};
    if (stmt) session->isc_dsql_free_statement(st, &stmt, DSQL_drop);
    // Allocation needs a zero handle; this also covers the first call, when nothing was held.
    stmt = 0;
    Check(session->isc_dsql_allocate_statement(st, &db, &stmt), st);
    // Length 0 means the text is null-terminated. No output descriptor is passed because the rows
    // describe themselves through ServerHost.
    Check(session->isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), dialect, nullptr), st);
  }
  void Execute(TIB_Row* params) {
    ISC_STATUS_ARRAY st = {};
    Check(session->isc_dsql_execute(st, &tr, &stmt, 1, params ? params->PSQLDA() : nullptr), st);
  }
  // Fetches one row into the field row; false at the end.
  bool Fetch(TIB_Row& fields) {
    ISC_STATUS_ARRAY st = {};
    const ISC_STATUS rc = session->isc_dsql_fetch(st, &stmt, 1, fields.PSQLDA());
    // The end-of-cursor code is tested before Check, so running out of rows returns false instead
    // of raising.
    if (IsFetchEnd(rc)) return false;
    Check(rc, st);
    // Marks the freshly fetched buffers unmodified.
    fields.SetRowState(rsUnmodified);
    return true;
  }

  SessionPtr session;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  isc_stmt_handle stmt = 0;
};

TEST_F(RowServerTest, EveryScalarStorageRoundTrips) {
  LUMBRO_REQUIRE_FIREBIRD();
  struct Case {
    const char* column;
    const char* type;
    const char* text;      // written with AsString
    const char* readBack;  // AsString of the field
  };
  const Case cases[] = {
      {"SI", "SMALLINT", "-32768", "-32768"},
      {"IT", "INTEGER", "2147483647", "2147483647"},
      {"BI", "BIGINT", "4294967296", "4294967296"},
      {"N4", "NUMERIC(4,2)", "-12.34", "-12.34"},
      {"N9", "NUMERIC(9,2)", "123.45", "123.45"},
      {"N18", "NUMERIC(18,3)", "123456789012.345", "123456789012.345"},
      {"N15", "NUMERIC(15,2)", "0.05", "0.05"},
      {"FL", "FLOAT", "2.5", "2.5"},
      {"DB", "DOUBLE PRECISION", "-1.25E-10", "-1.25E-10"},
      {"DT", "DATE", "1858-11-17", "1858-11-17"},
      {"TM", "TIME", "23:59:59.999", "23:59:59"},
      {"TS", "TIMESTAMP", "2026-12-12 21:40:13", "2026-12-12 21:40:13"},
      {"CH", "CHAR(5)", "ab", "ab   "},
      {"VL", "VARCHAR(10) CHARACTER SET ISO8859_1", "caf\xe9", "caf\xe9"},
      {"VU", "VARCHAR(10) CHARACTER SET UTF8", "\xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac", "\xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac"},
      {"BO", "BOOLEAN", "yes", "TRUE"},
  };
  std::string ddl = "CREATE TABLE V (";
  std::string names, marks;
  for (const Case& c : cases) {
    // `names` is checked before it grows, so the first column gets no leading comma in either
    // list.
    ddl += std::string(names.empty() ? "" : ", ") + c.column + " " + c.type;
    names += std::string(names.empty() ? "" : ", ") + c.column;
    marks += std::string(marks.empty() ? "" : ", ") + "?";
  }
  Exec(ddl + ")");
  Commit();

  ServerHost host(*session, stmt, db, tr);
  // The names follow the column order of the INSERT, one per placeholder.
  for (const Case& c : cases) host.paramNames.push_back(c.column);
  const int n = static_cast<int>(std::size(cases));
  Prepare("INSERT INTO V (" + names + ") VALUES (" + marks + ")");
  TIB_Row params(host, rtParam);
  // Builds n columns from the prepared statement's description through the host.
  params.SysUpdate(n);
  ASSERT_EQ(params.ColumnCount(), n);
  for (const Case& c : cases) params.ByName(c.column)->SetAsString(c.text);
  Execute(&params);
  // A second row of NULLs.
  params.ClearBuffers(rsUnmodified);
  Execute(&params);
  Commit();

  Prepare("SELECT " + names + " FROM V ORDER BY SI NULLS LAST");
  TIB_Row fields(host, rtField);
  fields.SysUpdate(n);
  Execute(nullptr);
  ASSERT_TRUE(Fetch(fields));
  for (const Case& c : cases) {
    TIB_Column* col = fields.ByName(c.column);
    EXPECT_EQ(col->AsString(), c.readBack) << c.column;
    EXPECT_EQ(col->RelName(), "V");
  }
  EXPECT_THROW(fields.ByName("BI")->AsInteger(), EIB_Error) << "2^32 is out of the integer range";
  EXPECT_EQ(fields.ByName("BI")->AsInt64(), int64_t{1} << 32);
  EXPECT_DOUBLE_EQ(fields.ByName("N9")->AsDouble(), 123.45);
  EXPECT_EQ(fields.ByName("TM")->AsDateTime(), EncodeTime(23, 59, 59, 999));
  ASSERT_TRUE(Fetch(fields));
  for (const Case& c : cases) EXPECT_TRUE(fields.ByName(c.column)->IsNull()) << c.column;
  EXPECT_FALSE(Fetch(fields));
}

// The server picks the storage of an exact numeric by its precision; the
// text follows the storage: 64-bit storage with every decimal of the
// scale, 16- and 32-bit storage up to four decimals as the shortest text,
// beyond four decimals with all of them.
TEST_F(RowServerTest, NumericTextByStorage) {
  // Examples: N41 writes 2.0 and reads "2", the shortest text; N95's scale of 5 exceeds four
  // decimals, so 1.5 reads "1.50000"; N182 is 64-bit storage, so 1.50 keeps both decimals.
  LUMBRO_REQUIRE_FIREBIRD();
  struct Case {
    const char* column;
    const char* type;
    short storage;  // the server's type code, without the nullable bit
    short scale;
    const char* literals[2];
    const char* texts[2];  // with "." for the decimal separator
  };
  const Case cases[] = {
      {"N41", "NUMERIC(4,1)", SQL_SHORT, -1, {"2.0", "-0.5"}, {"2", "-0.5"}},
      {"N44", "NUMERIC(4,4)", SQL_SHORT, -4, {"0.5000", "-0.0001"}, {"0.5", "-0.0001"}},
      {"D41", "DECIMAL(4,1)", SQL_LONG, -1, {"0", "-1234.5"}, {"0", "-1234.5"}},
      {"N92", "NUMERIC(9,2)", SQL_LONG, -2, {"1.50", "1234567.80"}, {"1.5", "1234567.8"}},
      {"D92", "DECIMAL(9,2)", SQL_LONG, -2, {"-1.00", "-0.05"}, {"-1", "-0.05"}},
      {"N95", "NUMERIC(9,5)", SQL_LONG, -5, {"1.5", "-0.00001"}, {"1.50000", "-0.00001"}},
      {"N182", "NUMERIC(18,2)", SQL_INT64, -2, {"1.50", "-0.05"}, {"1.50", "-0.05"}},
      {"D184", "DECIMAL(18,4)", SQL_INT64, -4, {"2", "-123456789012.3456"}, {"2.0000", "-123456789012.3456"}},
  };
  std::string ddl, names;
  std::string rows[2];
  for (const Case& c : cases) {
    ddl += std::string(ddl.empty() ? "" : ", ") + c.column + " " + c.type;
    names += std::string(names.empty() ? "" : ", ") + c.column;
    for (int r = 0; r < 2; ++r) rows[r] += std::string(rows[r].empty() ? "" : ", ") + c.literals[r];
  }
  Exec("CREATE TABLE NT (K INTEGER, " + ddl + ")");
  Commit();
  for (int r = 0; r < 2; ++r) Exec("INSERT INTO NT (K, " + names + ") VALUES (" + std::to_string(r) + ", " + rows[r] + ")");
  Exec("INSERT INTO NT (K) VALUES (2)");
  Commit();

  ServerHost host(*session, stmt, db, tr);
  const TFormatSettings saved = FormatSettings();
  // The guard restores the format settings if an ASSERT leaves early; on the normal path it is
  // dismissed and the restore is done explicitly.
  TScopeGuard restore{[&] { FormatSettings() = saved; }};
  for (const char sep : {'.', ','}) {
    FormatSettings().DecimalSeparator = sep;
    Prepare("SELECT " + names + " FROM NT ORDER BY K");
    TIB_Row fields(host, rtField);
    fields.SysUpdate(static_cast<int>(std::size(cases)));
    Execute(nullptr);
    for (int r = 0; r < 2; ++r) {
      ASSERT_TRUE(Fetch(fields));
      for (const Case& c : cases) {
        TIB_Column* col = fields.ByName(c.column);
        ASSERT_EQ(SQLBaseType(col->SQLType()), c.storage) << c.column;
        ASSERT_EQ(col->SQLScale(), c.scale) << c.column;
        std::string expected = c.texts[r];
        // The expected text is written with '.', so it is rewritten with the separator of this
        // pass.
        for (char& ch : expected)
          if (ch == '.') ch = sep;
        EXPECT_EQ(col->AsString(), expected) << c.column << " row " << r << " with '" << sep << "'";
      }
    }
    ASSERT_TRUE(Fetch(fields));
    for (const Case& c : cases) EXPECT_EQ(fields.ByName(c.column)->AsString(), "") << c.column;
  }
  restore.Dismiss();
  FormatSettings() = saved;

}

// A dialect 1 database keeps a NUMERIC of more than 9 digits as a double
// with a scale: up to four decimals the shortest text, beyond them all of
// the scale's.
TEST_F(RowServerTest, NumericTextOfDialect1Doubles) {
  LUMBRO_REQUIRE_FIREBIRD();
  // This test's own database, in dialect 1, on the fixture's handles.
  TearDown();
  db = tr = stmt = 0;
  const auto& fb = test::Firebird();
  ISC_STATUS_ARRAY st = {};
  const std::string create = "CREATE DATABASE '" + fb.DatabasePath(test::ScratchFileName("rows_d1")) + "' USER '" +
                             fb.user + "' PASSWORD '" + fb.password + "'";
  // Dialect 1 in the create makes the database dialect 1, where NUMERIC(15,x) is stored as a
  // double.
  Check(session->isc_dsql_execute_immediate(st, &db, &tr, 0, create.c_str(), 1, nullptr), st);
  ASSERT_NE(db, 0u);
  Start();
  auto exec1 = [&](const std::string& sql) {
    Check(session->isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 1, nullptr), st);
  };
  exec1("CREATE TABLE F (K INTEGER, F2 NUMERIC(15,2), F6 NUMERIC(15,6))");
  Commit();
  exec1("INSERT INTO F VALUES (0, 1.50, 1.5)");
  exec1("INSERT INTO F VALUES (1, -1234567.80, -0.000001)");
  exec1("INSERT INTO F VALUES (2, NULL, NULL)");
  Commit();
  ServerHost host(*session, stmt, db, tr);
  // The prepare must also use dialect 1, matching the database.
  Prepare("SELECT F2, F6 FROM F ORDER BY K", 1);
  TIB_Row fields(host, rtField);
  fields.SysUpdate(2);
  Execute(nullptr);
  // F2's scale of 2 is at most four decimals, so 1.50 reads as the shortest "1.5"; F6's scale of 6
  // is beyond four, so 1.5 reads with all six decimals, "1.500000"; the NULL row reads "".
  const char* texts[][2] = {{"1.5", "1.500000"}, {"-1234567.8", "-0.000001"}, {"", ""}};
  for (const auto& row : texts) {
    ASSERT_TRUE(Fetch(fields));
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(SQLBaseType(fields.Columns(i)->SQLType()), SQL_DOUBLE);
      EXPECT_EQ(fields.Columns(i)->AsString(), row[i]) << fields.Columns(i)->FieldName();
    }
  }
}

TEST_F(RowServerTest, ConverterInsertAndExportForms) {
  LUMBRO_REQUIRE_FIREBIRD();
  Exec("CREATE TABLE measures (m_id INTEGER, m_job VARCHAR(40), m_channel_nr INTEGER, m_time TIMESTAMP, "
       "m_value DOUBLE PRECISION)");
  Commit();
  Exec("CREATE UNIQUE INDEX measures_key ON measures (m_job, m_channel_nr, m_time)");
  Commit();
  ServerHost host(*session, stmt, db, tr);
  // Upper-case names matching the columns the INSERT lists, one per placeholder.
  host.paramNames = {"M_JOB", "M_CHANNEL_NR", "M_TIME", "M_VALUE"};
  Prepare("INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES (?, ?, ?, ?)");
  TIB_Row params(host, rtParam);
  params.SysUpdate(4);
  // The whole days of EncodeDate plus the day fraction of EncodeTime give one TDateTime.
  const TDateTime when = EncodeDate(2026, 12, 12) + EncodeTime(10, 20, 30, 0);
  params.ByName("m_job")->SetAsString("4711");
  params.ByName("m_channel_nr")->SetAsInteger(3);
  params.ByName("m_time")->SetAsDateTime(when);
  params.ByName("m_value")->SetAsDouble(-0.125);
  Execute(&params);
  // The same measurement again fails with the duplicate-key error.
  try {
    Execute(&params);
    ADD_FAILURE() << "no error";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.ErrCode(), 335544349);
  }
  Commit();

  Prepare("SELECT m_job, m_channel_nr, m_time, m_value, count(*) FROM measures GROUP BY 1, 2, 3, 4");
  TIB_Row fields(host, rtField);
  fields.SysUpdate(5);
  Execute(nullptr);
  ASSERT_TRUE(Fetch(fields));
  EXPECT_EQ(fields.ByName("M_JOB")->AsString(), "4711");
  EXPECT_EQ(fields.ByName("M_CHANNEL_NR")->AsInteger(), 3);
  // The timestamp is compared within 1e-9 of a day instead of exactly.
  EXPECT_NEAR(fields.ByName("M_TIME")->AsDateTime(), when, 1e-9);
  EXPECT_EQ(fields.ByName("M_VALUE")->AsDouble(), -0.125);
  EXPECT_EQ(fields.ByName("COUNT")->AsInteger(), 1) << "a BIGINT within range";
  EXPECT_TRUE(fields.Columns(4)->GetIsCalculated());
}

TEST_F(RowServerTest, BlobsThroughColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  Exec("CREATE TABLE B (ID INTEGER, M BLOB SUB_TYPE TEXT, X BLOB SUB_TYPE BINARY)");
  Commit();
  ServerHost host(*session, stmt, db, tr);
  host.paramNames = {"ID", "M", "X"};
  Prepare("INSERT INTO B (ID, M, X) VALUES (?, ?, ?)");
  TIB_Row params(host, rtParam);
  params.SysUpdate(3);
  std::string text;
  // Lines are appended until the text reaches at least 100 KiB, with CR LF between lines.
  for (int i = 0; text.size() < 100 * 1024; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string binary(70000, '\0');
  // The first byte (i = 0) is zero, so the round trip also covers embedded NUL bytes.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + i / 251);
  struct Row {
    int id;
    std::string m, x;
    bool nullM;
  };
  // Rows: a large text and binary pair; an empty but non-NULL pair; and a row whose M is NULL.
  const Row rows[] = {{1, text, binary, false}, {2, "", "", false}, {3, "", "", true}};
  for (const Row& r : rows) {
    params.ByName("ID")->SetAsInteger(r.id);
    // Row 3's M is NULL yet reads back as "" like row 2; only IsNull tells the two apart.
    if (r.nullM) params.ByName("M")->Clear();
    else params.ByName("M")->SetAsString(r.m);
    dynamic_cast<TIB_ColumnBlob*>(params.ByName("X"))->SetAsRawString(r.x);
    // PostBlobBuffers is called before each Execute and AfterPostBuffers after it, in that order,
    // around every row.
    params.PostBlobBuffers(false);
    Execute(&params);
    params.AfterPostBuffers(false);
  }
  Commit();

  Prepare("SELECT ID, M, X FROM B ORDER BY ID");
  TIB_Row fields(host, rtField);
  fields.SysUpdate(3);
  Execute(nullptr);
  for (const Row& r : rows) {
    ASSERT_TRUE(Fetch(fields));
    EXPECT_EQ(fields.ByName("ID")->AsInteger(), r.id);
    EXPECT_EQ(fields.ByName("M")->IsNull(), r.nullM) << r.id;
    EXPECT_TRUE(fields.ByName("M")->AsString() == r.m) << r.id;
    EXPECT_TRUE(fields.ByName("X")->AsRawString() == r.x) << r.id;
    // The blob size equals the text's byte length, 0 for both the empty and the NULL M.
    EXPECT_EQ(fields.ByName("M")->GetBlobSize(), static_cast<int32_t>(r.m.size()));
  }
}

TEST_F(RowServerTest, ArraysThroughColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  Exec("CREATE TABLE A (ID INTEGER, N INTEGER [1:3], V VARCHAR(5) [1:3, 0:1])");
  Commit();
  ServerHost host(*session, stmt, db, tr);
  Prepare("INSERT INTO A (ID, N, V) VALUES (?, ?, ?)");
  // Parameters of arrays carry no relation: the column names the table.
  TIB_Row params(host, rtParam);
  // Set after the row is constructed but before SysUpdate, which is when the names are applied.
  host.paramNames = {"ID", "A.N", "A.V"};
  params.SysUpdate(3);
  const std::string grid = "(('a', 'bb'), \r\n ('ccc', ''), \r\n ('dddd', 'eeeee'))";
  params.ByName("ID")->SetAsInteger(1);
  params.ByName("N")->SetAsString("(7, 8, 9)");
  params.ByName("V")->SetAsString(grid);
  // 7 = 5 characters of VARCHAR(5) in a database of character set NONE, plus a 2-byte length
  // prefix.
  EXPECT_EQ(dynamic_cast<TIB_ColumnArray*>(params.ByName("V"))->ElementByteLen(), 7);
  params.PostBlobBuffers(false);
  Execute(&params);
  params.AfterPostBuffers(false);
  params.ByName("ID")->SetAsInteger(2);
  params.ByName("N")->Clear();
  params.ByName("V")->Clear();
  params.PostBlobBuffers(false);
  Execute(&params);
  Commit();

  Prepare("SELECT ID, N, V FROM A ORDER BY ID");
  TIB_Row fields(host, rtField);
  fields.SysUpdate(3);
  Execute(nullptr);
  ASSERT_TRUE(Fetch(fields));
  EXPECT_EQ(fields.ByName("N")->AsString(), "(7, 8, 9)");
  EXPECT_EQ(fields.ByName("V")->AsString(), grid);
  ASSERT_TRUE(Fetch(fields));
  EXPECT_TRUE(fields.ByName("N")->IsNull());
  // A NULL array reads as "", just as the second row's N is NULL.
  EXPECT_EQ(fields.ByName("V")->AsString(), "");
}

}  // namespace
}  // namespace lumbro
