// A dataset's answers against the real Firebird server: the columns a FOR UPDATE OF list leaves
// writable, the server's plan, the columns of the ORDER BY items, and the searching parameters a
// prepare empties.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// SetUp creates table T through the scratch session, then a cursor named DS1 on a fresh connection
// and transaction. Without a server SetUp returns at once and cursor stays null, so every test
// calls LUMBRO_REQUIRE_FIREBIRD before touching it.
class DatasetPartsServerTest : public ::testing::Test, protected test::ServerSession {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("dsparts"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL, "
                               "QTY INTEGER)"),
              "");
    // Row i holds ID i, NAME 'n'+i and QTY 10*i, so row 2 is (2, 'n2', 20).
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
                                 std::to_string(10 * i) + ")"),
                "");
    connection = NewConnection();
    transaction = NewTransaction(connection);
    cursor.reset(new TIB_Cursor(nullptr));
    cursor->SetName("DS1");
    cursor->SetConnection(connection);
    cursor->SetTransaction(transaction);
  }

  void TearDown() override {
    // The cursor uses the connection and transaction made by the session, so it is released before
    // Close.
    cursor.reset();
    Close();
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  // The cursor has no owner (nullptr), so this pointer alone frees it, through TComponentDeleter.
  std::unique_ptr<TIB_Cursor, TComponentDeleter> cursor;
};

// ---- FOR UPDATE OF ------------------------------------------------------------------------------------

struct ForUpdateCase {
  // Becomes the test's name suffix through the lambda passed to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  const char* sql;
  bool idReadOnly;
  bool secondReadOnly;  // the select's second column
};

class ForUpdateColumns : public DatasetPartsServerTest, public ::testing::WithParamInterface<ForUpdateCase> {};

// After Prepare only the columns named in FOR UPDATE OF stay writable. The "NoList" case leaves
// both columns writable.
TEST_P(ForUpdateColumns, OnlyTheNamedColumnsStayWritable) {
  LUMBRO_REQUIRE_FIREBIRD();
  const ForUpdateCase& c = GetParam();
  cursor->SetSQLText(c.sql);
  cursor->KeyLinks().Add("ID");
  // A FOR UPDATE section makes the dataset live by itself.
  ASSERT_TRUE(cursor->RequestLive());
  cursor->Prepare();
  ASSERT_EQ(cursor->FieldCount(), 2);
  EXPECT_EQ(cursor->FieldByName("ID")->GetReadOnly(), c.idReadOnly);
  // The second column is taken by index because in the alias case it is named LABEL, although the
  // list names the table column NAME.
  EXPECT_EQ(cursor->Fields().GetColumns(1)->GetReadOnly(), c.secondReadOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForUpdateColumns,
    ::testing::Values(ForUpdateCase{"OneNamed", "SELECT ID, NAME FROM T FOR UPDATE OF NAME", true, false},
                      ForUpdateCase{"BothNamed", "SELECT ID, NAME FROM T FOR UPDATE OF NAME, ID", false, false},
                      ForUpdateCase{"Quoted", "SELECT ID, NAME FROM T FOR UPDATE OF \"NAME\"", true, false},
                      ForUpdateCase{"AliasedColumnByItsName", "SELECT ID, NAME AS LABEL FROM T FOR UPDATE OF NAME",
                                    true, false},
                      ForUpdateCase{"NoList", "SELECT ID, NAME FROM T FOR UPDATE", false, false}),
    [](const ::testing::TestParamInfo<ForUpdateCase>& i) { return std::string(i.param.name); });

// The read-only marks are recomputed at each prepare on the same TIB_Column objects (checked at
// 216). Turning live off frees ID, and switching the list to ID makes NAME the read-only one.
TEST_F(DatasetPartsServerTest, ForUpdateColumnsAreMarkedAnewAtEachPrepare) {
  LUMBRO_REQUIRE_FIREBIRD();
  cursor->SetSQLText("SELECT ID, NAME FROM T FOR UPDATE OF NAME");
  cursor->KeyLinks().Add("ID");
  cursor->Prepare();
  TIB_Column* id = cursor->FieldByName("ID");
  EXPECT_TRUE(id->GetReadOnly());
  // Prepared again (the columns stay) as a dataset that is not live.
  cursor->SetRequestLive(false);
  // The SQL text is unchanged here, so InvalidateSQL is what makes the next Prepare redo the work.
  cursor->InvalidateSQL();
  cursor->Prepare();
  ASSERT_EQ(cursor->FieldByName("ID"), id);
  EXPECT_FALSE(id->GetReadOnly());
  cursor->SetSQLText("SELECT ID, NAME FROM T FOR UPDATE OF ID");
  cursor->Prepare();
  EXPECT_FALSE(cursor->FieldByName("ID")->GetReadOnly());
  EXPECT_TRUE(cursor->FieldByName("NAME")->GetReadOnly());
}

// An end-to-end check: edit NAME on row 2, post, commit, then count the matching rows through the
// separate scratch session.
TEST_F(DatasetPartsServerTest, TheWritableColumnOfAForUpdateListIsPosted) {
  LUMBRO_REQUIRE_FIREBIRD();
  cursor->SetSQLText("SELECT ID, NAME FROM T WHERE ID = 2 FOR UPDATE OF NAME");
  cursor->KeyLinks().Add("ID");
  cursor->First();
  ASSERT_FALSE(cursor->Eof());
  cursor->Edit();
  cursor->FieldByName("NAME")->SetAsString("two");
  cursor->Post();
  transaction->Commit();
  // Query writes COUNT(*) into value, so exactly one updated row gives 1.
  int64_t rows = 0, value = -1;
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM T WHERE ID = 2 AND NAME = 'two'", rows, value), "");
  EXPECT_EQ(value, 1);
}

// ---- The plan -----------------------------------------------------------------------------------------

TEST_F(DatasetPartsServerTest, StatementPlanIsTheServersPlanOfThePreparedSelect) {
  // The plan is empty before Prepare and after Unprepare, and asking twice returns the same text.
  // rfind(..., 0) == 0 tests for the prefix: a lookup on ID uses an index, while the unfiltered
  // select gives "PLAN (T NATURAL)".
  LUMBRO_REQUIRE_FIREBIRD();
  cursor->SetSQLText("SELECT NAME FROM T WHERE ID = 2");
  EXPECT_EQ(cursor->StatementPlan(), "");
  cursor->Prepare();
  const std::string byKey = cursor->StatementPlan();
  EXPECT_EQ(byKey.rfind("PLAN (T INDEX (", 0), 0u) << byKey;
  EXPECT_EQ(cursor->StatementPlan(), byKey);
  // A new select has a plan of its own.
  cursor->SetSQLText("SELECT NAME FROM T");
  cursor->Prepare();
  EXPECT_EQ(cursor->StatementPlan(), "PLAN (T NATURAL)");
  cursor->Unprepare();
  EXPECT_EQ(cursor->StatementPlan(), "");
}

// ---- Ordering columns -----------------------------------------------------------------------------

TEST_F(DatasetPartsServerTest, OrderingFieldsAreTheColumnsOfTheFirstThreeItems) {
  // Only the first three ORDER BY items count. Item "1" refers to the first select column, ID. The
  // expression QTY + 1 gives no field, and OrderingLink1 is qualified with the table, as "T.NAME".
  LUMBRO_REQUIRE_FIREBIRD();
  cursor->SetSQLText("SELECT ID, NAME, QTY FROM T ORDER BY NAME DESC, 1, QTY + 1, QTY");
  EXPECT_EQ(cursor->OrderingField1(), nullptr);
  EXPECT_EQ(cursor->OrderingLink1(), "");
  cursor->Prepare();
  EXPECT_EQ(cursor->OrderingField1(), cursor->FieldByName("NAME"));
  EXPECT_EQ(cursor->OrderingField2(), cursor->FieldByName("ID"));
  EXPECT_EQ(cursor->OrderingField3(), nullptr);  // an expression
  EXPECT_EQ(cursor->OrderingLink1(), "T.NAME");

  // An expression first: its item name stands for it.
  cursor->SetSQLText("SELECT ID, NAME FROM T ORDER BY ID + 1");
  cursor->Prepare();
  EXPECT_EQ(cursor->OrderingField1(), nullptr);
  // The expression item at position 0 is named $EXPR_0.
  EXPECT_EQ(cursor->OrderingLink1(), "$EXPR_0");
  cursor->Unprepare();
  EXPECT_EQ(cursor->OrderingLink1(), "");
}

// Item number -2 picks the part after ';' of the second entry, "ID DESC". Inside OnPrepareSQL the
// link is still the bare "ID". After Prepare it reads "T.ID", and SQLOrderLinks records ID=DESC.
TEST_F(DatasetPartsServerTest, OrderingLink1WhileTheSQLIsPreparedIsTheOrderingLink) {
  LUMBRO_REQUIRE_FIREBIRD();
  cursor->SetSQLText("SELECT ID, NAME FROM T");
  cursor->OrderingItems().Add("BYNAME=NAME;NAME DESC");
  cursor->OrderingItems().Add("BYID=ID;ID DESC");
  cursor->OrderingLinks().Add("NAME=1");
  cursor->OrderingLinks().Add("ID=2");
  cursor->SetOrderingItemNo(-2);
  std::string whilePreparing;
  cursor->OnPrepareSQL = [&](TIB_Statement&) { whilePreparing = cursor->OrderingLink1(); };
  cursor->Prepare();
  EXPECT_EQ(whilePreparing, "ID");
  EXPECT_EQ(cursor->OrderingLink1(), "T.ID");
  EXPECT_EQ(cursor->SQLOrderLinks().Text(), "ID=DESC\r\n");
}

// ---- Searching parameters ------------------------------------------------------------------------

TEST_F(DatasetPartsServerTest, APrepareEmptiesTheSearchingParameters) {
  // ClearSearchingLinks nulls only the parameter named in SearchingLinks (SP) and leaves LO at 1.
  // A later prepare empties SP the same way.
  LUMBRO_REQUIRE_FIREBIRD();
  cursor->SetSQLText("SELECT ID, NAME FROM T WHERE NAME >= :SP AND ID > :LO");
  cursor->SearchingLinks().Add("NAME=SP");
  cursor->Prepare();
  cursor->ParamByName("SP")->SetAsString("n2");
  cursor->ParamByName("LO")->SetAsInteger(1);
  cursor->ClearSearchingLinks();
  EXPECT_TRUE(cursor->ParamByName("SP")->IsNull());
  EXPECT_EQ(cursor->ParamByName("LO")->AsInteger(), 1);

  // A prepare again keeps the other values, not the searching one.
  cursor->ParamByName("SP")->SetAsString("n2");
  cursor->InvalidateSQL();
  cursor->Prepare();
  EXPECT_TRUE(cursor->ParamByName("SP")->IsNull());
  EXPECT_EQ(cursor->ParamByName("LO")->AsInteger(), 1);
}

}  // namespace
}  // namespace lumbro
