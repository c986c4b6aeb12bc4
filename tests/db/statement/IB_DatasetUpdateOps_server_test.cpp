// A dataset's update operation against the real Firebird server: what the error handlers' answers do
// with an update that hits no row (raise, abort, skip, ignore, retry after the row is back), the order
// of the two handlers, and OnUpdateRecord in place of the generated statement.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// A cursor whose update operation the test runs directly.
class OpsCursor : public TIB_Cursor {
 public:
  using TIB_Cursor::TIB_Cursor;
  using TIB_Dataset::LastUpdateError;
  // Runs the modify path of UpdateOperation, with OnPostError as the error event and
  // SysPostEditedRow as the writer. `Action` goes in as the starting answer and comes back as the
  // outcome.
  void WriteEdit(TIB_UpdateAction& Action) {
    UpdateOperation(ukiModify, Action, OnPostError, &OpsCursor::SysPostEditedRow);
  }

 protected:
  // The destructor is protected, so deletion goes through TComponentDeleter via OpsCursorPtr.
  ~OpsCursor() override = default;
};

using OpsCursorPtr = std::unique_ptr<OpsCursor, TComponentDeleter>;

// Each case with key links the dataset defines and key links set by hand.
class DatasetUpdateOpsServerTest : public ::testing::TestWithParam<test::DatasetSetup>, protected test::ServerSession {
 protected:
  // Without a server this returns before ds is made, leaving it null; every test starts with
  // LUMBRO_REQUIRE_FIREBIRD before touching it.
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("updops"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (2, 'two')"), "");
    connection = NewConnection();
    transaction = NewTransaction(connection);
    ds.reset(new OpsCursor(nullptr));
    ds->SetName("DS1");
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText("SELECT ID, NAME FROM T WHERE ID = 2");
    test::ApplyKeyLinks(ds.get(), GetParam().keyLinks, "ID");
    ds->SetRequestLive(true);
    // With umModWhereKey the update finds its row by the key ID. Once row 2 is deleted the update
    // meets no row, which leads to the "Record was not located to update" error.
    ds->SetUpdateModeEdit(umModWhereKey);
  }

  void TearDown() override {
    ds.reset();
    Close();
  }

  // Opens the row, removes it on the server behind the dataset's back and
  // starts an edit of it.
  void EditVanishedRow() {
    ds->Open();
    // The delete runs on the scratch connection, so the dataset's open row still shows ID 2.
    ASSERT_EQ(scratch->Execute("DELETE FROM T WHERE ID = 2"), "");
    ds->FieldByName("NAME")->SetAsString("gone");
    ASSERT_EQ(ds->State(), dssEdit);
  }

  // Returns the count of rows whose NAME is 'gone', i.e. whether the edit reached the table;
  // `rows` only receives how many result rows Query read.
  int64_t Written() {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM T WHERE NAME = 'gone'", rows, value), "");
    return value;
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  OpsCursorPtr ds;
};

LUMBRO_KEY_LINK_SETUPS(DatasetUpdateOpsServerTest);

TEST_P(DatasetUpdateOpsServerTest, HandlerAnswersDecideTheOutcomeOfAFailedWrite) {
  LUMBRO_REQUIRE_FIREBIRD();
  enum Outcome { Raised, Aborted, Ended };
  struct Case {
    const char* name;
    std::vector<TIB_UpdateAction> answers;  // empty: no handler
    Outcome outcome;
    int64_t written;
    TIB_UpdateAction final;
  };
  const Case cases[] = {
      {"no handler", {}, Raised, 0, uacFail},
      {"fail", {uacFail}, Raised, 0, uacFail},
      {"abort", {uacAbort}, Aborted, 0, uacAbort},
      {"skip", {uacSkip}, Ended, 0, uacSkip},
      {"ignore", {uacIgnore}, Ended, 0, uacIgnore},
      // The handler puts the row back before it asks for the retry.
      {"retry", {uacRetry}, Ended, 1, uacApplied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the fixture, so it starts with row 2 present, a fresh dataset and no
    // handler left over from the previous case.
    TearDown();
    SetUp();
    EditVanishedRow();
    size_t calls = 0;
    if (!c.answers.empty()) {
      // The handler checks that every call arrives with uacFail, then hands out the case's answers
      // in order. ASSERT_LT ends the handler if it is called more often than there are answers.
      ds->OnUpdateError = [&](TIB_Dataset&, const std::exception& E, TIB_UpdateKind Kind, TIB_UpdateAction& Action) {
        EXPECT_STREQ(E.what(), "Record was not located to update");
        EXPECT_EQ(Kind, ukiModify);
        EXPECT_EQ(Action, uacFail);
        ASSERT_LT(calls, c.answers.size());
        Action = c.answers[calls++];
        if (Action == uacRetry) {
          // Putting row 2 back lets the repeated update find it, so that case ends with uacApplied
          // and one row named 'gone'.
          EXPECT_EQ(scratch->Execute("INSERT INTO T VALUES (2, 'two')"), "");
        }
      };
    }
    TIB_UpdateAction action = uacApplied;
    Outcome got = Ended;
    try {
      ds->WriteEdit(action);
    } catch (const EAbort&) {
      got = Aborted;
    } catch (const EIB_DatasetError& e) {
      EXPECT_STREQ(e.what(), "Record was not located to update");
      got = Raised;
    }
    EXPECT_EQ(got, c.outcome);
    EXPECT_EQ(calls, c.answers.size());
    if (got == Ended) {
      EXPECT_EQ(action, c.final);
    }
    // Cancel ends the edit; the commit then makes whatever the write did visible to Written on the
    // scratch connection.
    ds->Cancel();
    transaction->Commit();
    EXPECT_EQ(Written(), c.written);
  }
}

// OnPostError answers first with uacIgnore. OnUpdateError then receives that answer rather than
// uacFail, the final action stays uacIgnore, and the error is kept in LastUpdateError.
TEST_P(DatasetUpdateOpsServerTest, ErrorEventAnswersBeforeOnUpdateError) {
  LUMBRO_REQUIRE_FIREBIRD();
  EditVanishedRow();
  std::vector<std::string> heard;
  ds->OnPostError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateAction& Action) {
    heard.push_back("post error");
    Action = uacIgnore;
  };
  ds->OnUpdateError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateKind, TIB_UpdateAction& Action) {
    heard.push_back(Action == uacIgnore ? "update error saw ignore" : "update error saw another answer");
  };
  TIB_UpdateAction action = uacApplied;
  ds->WriteEdit(action);
  EXPECT_EQ(heard, (std::vector<std::string>{"post error", "update error saw ignore"}));
  EXPECT_EQ(action, uacIgnore);
  EXPECT_NE(ds->LastUpdateError(), nullptr);
}

// The handler reports uacApplied without writing anything. The generated statement is not run in
// its place, so no row named 'gone' appears even after the commit.
TEST_P(DatasetUpdateOpsServerTest, OnUpdateRecordWritesInPlaceOfTheGeneratedStatement) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->Open();
  ds->FieldByName("NAME")->SetAsString("gone");
  int calls = 0;
  ds->OnUpdateRecord = [&](TIB_Dataset& Sender, TIB_UpdateKind Kind, TIB_UpdateAction& Action) {
    ++calls;
    EXPECT_EQ(Kind, ukiModify);
    EXPECT_EQ(Sender.FieldByName("NAME")->AsString(), "gone");
    Action = uacApplied;
  };
  TIB_UpdateAction action = uacFail;
  ds->WriteEdit(action);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(action, uacApplied);
  ds->Cancel();
  transaction->Commit();
  EXPECT_EQ(Written(), 0);
}

}  // namespace
}  // namespace lumbro
