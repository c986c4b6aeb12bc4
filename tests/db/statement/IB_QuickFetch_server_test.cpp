// A dataset's singleton fetch against the real Firebird server when the server has lost the
// statement's compiled form: a fault hook in the client library unprepares the statement and answers
// the fetch with a chosen code, and the layer prepares it again on its handle and fetches once more,
// or reports the code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"
#include "tests/support/testConnection.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// Runs the singleton fetch of a dataset.
class SingletonCursor : public TIB_Cursor {
 public:
  using TIB_Cursor::TIB_Cursor;
  bool FetchSingle() { return SysFetchSingle(); }

 protected:
  ~SingletonCursor() override = default;
};

// Runs the singleton fetch of a plain statement, giving its code.
class SingletonDSQL : public TIB_DSQL {
 public:
  using TIB_DSQL::TIB_DSQL;
  ISC_STATUS QuickFetch() {
    ISC_STATUS code = 0;
    TIB_StatusVector status{};
    API_QuickFetch(code, status);
    return code;
  }

 protected:
  ~SingletonDSQL() override = default;
};

// While it lives, the next `faults` singleton fetches find their statement
// unprepared at the server (its handle kept) and answer `code`; the
// executions and prepares are counted with the handles they ran on.
struct LostStatement {
  static inline int faults = 0;
  static inline ISC_STATUS code = 0;
  static inline std::vector<isc_stmt_handle> executed, prepared;

  LostStatement(int Faults, ISC_STATUS Code) {
    faults = Faults;
    code = Code;
    executed.clear();
    prepared.clear();
    monitor_dsql_execute2 = &Execute2;
    monitor_dsql_prepare = &Prepare;
  }
  ~LostStatement() {
    monitor_dsql_execute2 = nullptr;
    monitor_dsql_prepare = nullptr;
  }
  LostStatement(const LostStatement&) = delete;
  LostStatement& operator=(const LostStatement&) = delete;

  static ISC_STATUS Execute2(TIB_ClientLib* lib, ISC_STATUS* st, isc_tr_handle* tr, isc_stmt_handle* h,
                             unsigned short version, const XSQLDA* in, const XSQLDA* out) {
    executed.push_back(*h);
    if (faults == 0) return lib->Fdll_dsql_execute2(st, tr, h, version, in, out);
    --faults;
    ISC_STATUS_ARRAY ignored = {};
    lib->Fdll_dsql_free_statement(ignored, h, DSQL_unprepare);
    st[0] = isc_arg_gds;
    st[1] = code;
    st[2] = isc_arg_end;
    return code;
  }
  static ISC_STATUS Prepare(TIB_ClientLib* lib, ISC_STATUS* st, isc_tr_handle* tr, isc_stmt_handle* h,
                            unsigned short length, const ISC_SCHAR* text, unsigned short dialect, XSQLDA* da) {
    prepared.push_back(*h);
    return lib->Fdll_dsql_prepare(st, tr, h, length, text, dialect, da);
  }
};

// Each test on a database of its own with table T: three rows, NOT NULL
// key and name.
class QuickFetchServerTest : public ::testing::Test, protected test::ServerSession {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("qfetch"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL, "
                               "AMOUNT NUMERIC(9,2))"),
              "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (1, 'one', 1.25)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (2, 'two', 2.50)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (3, 'three', NULL)"), "");
    con = NewConnection();
    tr = NewTransaction(con);
  }
  void TearDown() override { Close(); }

  // A prepared dataset reading the row of ID 2 by a parameter.
  SingletonCursor* RowTwo(bool StoredProcHasDML) {
    auto* d = new SingletonCursor(session);
    d->SetConnection(con);
    d->SetTransaction(tr);
    d->SetStoredProcHasDML(StoredProcHasDML);
    d->SetSQLText("SELECT ID, NAME, AMOUNT FROM T WHERE ID = :ID");
    d->Prepare();
    d->ParamByName("ID")->SetAsInteger(2);
    return d;
  }

  TIB_Connection* con = nullptr;
  TIB_Transaction* tr = nullptr;
};

void ExpectRowTwo(TIB_Dataset* d) {
  EXPECT_EQ(d->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(d->FieldByName("NAME")->AsString(), "two");
  EXPECT_DOUBLE_EQ(d->FieldByName("AMOUNT")->AsDouble(), 2.5);
}

struct LostCase {
  const char* name;
  int faults;              // fetches that find the statement lost
  ISC_STATUS code;         // the code they answer
  bool storedProcHasDML;
  bool fetched;            // else the code is raised
  size_t executes, prepares;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class QuickFetchLost : public QuickFetchServerTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(QuickFetchLost, PreparesAgainOnceOnALostStatementOnly) {
  LUMBRO_REQUIRE_FIREBIRD();
  const LostCase& c = GetParam();
  SingletonCursor* d = RowTwo(c.storedProcHasDML);
  const isc_stmt_handle handle = *d->PstHandle();
  ASSERT_NE(handle, 0u);
  {
    LostStatement lost(c.faults, c.code);
    if (c.fetched) {
      EXPECT_TRUE(d->FetchSingle());
      ExpectRowTwo(d);
    } else {
      try {
        d->FetchSingle();
        ADD_FAILURE() << "the fetch passed";
      } catch (const EIB_ISCError& e) {
        EXPECT_EQ(e.ErrCode(), c.code);
      }
    }
    EXPECT_EQ(LostStatement::executed.size(), c.executes);
    EXPECT_EQ(LostStatement::prepared.size(), c.prepares);
    // On the statement's own handle.
    for (isc_stmt_handle h : LostStatement::executed) EXPECT_EQ(h, handle);
    for (isc_stmt_handle h : LostStatement::prepared) EXPECT_EQ(h, handle);
  }
  if (!c.fetched) return;
  // The statement prepared again serves the next fetch as it is.
  LostStatement none(0, 0);
  d->ParamByName("ID")->SetAsInteger(2);
  EXPECT_TRUE(d->FetchSingle());
  ExpectRowTwo(d);
  EXPECT_EQ(LostStatement::executed.size(), 1u);
  EXPECT_TRUE(LostStatement::prepared.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, QuickFetchLost,
    ::testing::Values(LostCase{"DsqlErrorRetriedOnce", 1, isc_dsql_error, false, true, 2, 1},
                      LostCase{"PortLenRetriedOnce", 1, isc_port_len, false, true, 2, 1},
                      LostCase{"SecondLossRaised", 2, isc_dsql_error, false, false, 2, 1},
                      LostCase{"StoredProcHasDMLRaisesAtOnce", 1, isc_dsql_error, true, false, 1, 0},
                      LostCase{"OtherCodeRaisedAtOnce", 1, isc_lock_conflict, false, false, 1, 0}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

TEST_F(QuickFetchServerTest, AStatementWithoutColumnsIsNotPreparedAgain) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* s = new SingletonDSQL(session);
  s->SetConnection(con);
  s->SetTransaction(tr);
  s->SetStoredProcHasDML(false);
  s->SetSQLText("UPDATE T SET NAME = 'x' WHERE ID = 2");
  s->Prepare();
  LostStatement lost(1, isc_dsql_error);
  EXPECT_EQ(s->QuickFetch(), isc_dsql_error);
  EXPECT_EQ(LostStatement::executed.size(), 1u);
  EXPECT_TRUE(LostStatement::prepared.empty());
}

}  // namespace
}  // namespace lumbro
