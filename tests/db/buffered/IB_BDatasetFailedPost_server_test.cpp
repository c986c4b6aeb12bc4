// Posts that raise after their write reached the real Firebird server: a delete or edit whose key
// links match two rows ("Multiple records ..."), an edit or insert whose row cannot be read back.
// Whatever comes next (another row's post, Disconnect, Commit, Rollback, Close), with or without
// auto-commit, the server never stores anything of the failed post, as a second attachment sees it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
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

// Why the post fails after its statement ran on the server.
enum class Fault {
  MultipleDeleted,  // key links by hand on GRP, which two rows share
  MultipleUpdated,
  EditNotReadBack,  // the row's re-read divides by zero once D is 0
  InsertNotReadBack,
};
enum class Next { OtherRowPost, Disconnect, Commit, Rollback, Close };
enum class Mode { NoAutoCommit, HardAutoCommit, RetainingAutoCommit };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::MultipleDeleted: return "multiple rows deleted";
    case Fault::MultipleUpdated: return "multiple rows updated";
    case Fault::EditNotReadBack: return "edit not read back";
    case Fault::InsertNotReadBack: return "insert not read back";
  }
  return "?";
}
const char* NextName(Next n) {
  switch (n) {
    case Next::OtherRowPost: return "another row's post";
    case Next::Disconnect: return "Disconnect";
    case Next::Commit: return "Commit";
    case Next::Rollback: return "Rollback";
    case Next::Close: return "Close";
  }
  return "?";
}
const char* ModeName(Mode m) {
  return m == Mode::NoAutoCommit ? "no auto-commit" : m == Mode::HardAutoCommit ? "hard auto-commit" : "retaining";
}

class FailedPostServerTest : public ::testing::Test, public test::ServerSession {
 protected:
  virtual test::DatasetSetup SetupUnderTest() const = 0;

  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("failedpost"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER NOT NULL, "
                               "NAME VARCHAR(20) NOT NULL, D INTEGER NOT NULL)"),
              "");
    // Every statement that changes T leaves a line in HITS, committed with it.
    ASSERT_EQ(scratch->Execute("CREATE TABLE HITS (K VARCHAR(1))"), "");
    for (const char* kind : {"INSERT", "UPDATE", "DELETE"})
      ASSERT_EQ(scratch->Execute(std::string("CREATE TRIGGER T_") + kind + " FOR T AFTER " + kind +
                                 " AS BEGIN INSERT INTO HITS VALUES ('" + kind[0] + "'); END"),
                "");
    connection = NewConnection();
  }

  void TearDown() override { Close(); }

  // Rows 1..4 in groups 1, 1, 2, 3; nothing counted; a fresh transaction in the mode.
  void Reset(Mode mode) {
    ASSERT_EQ(scratch->Execute("DELETE FROM T"), "");
    for (int i = 1; i <= 4; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i == 1 ? 1 : i - 1) +
                                 ", 'n" + std::to_string(i) + "', 1)"),
                "");
    ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
    if (transaction) TComponent::Free(transaction);
    transaction = NewTransaction(connection);
    transaction->SetAutoCommit(mode != Mode::NoAutoCommit);
    transaction->SetAutoCommitRetains(mode == Mode::RetainingAutoCommit);
    if (!connection->Connected()) connection->Connect();
  }

  template <class D>
  void MakeLive(D* d, Fault fault) {
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    if (fault == Fault::MultipleDeleted || fault == Fault::MultipleUpdated) {
      // One row of each group is shown; the key links name the group.
      d->SetSQLText("SELECT GRP, NAME, D FROM T WHERE ID IN (1, 3) ORDER BY GRP");
      d->KeyLinks().SetText("GRP");
      // A returned row would make the server itself refuse the second row; a write at the
      // cursor's position (a plain cursor's default) would touch the shown row alone.
      d->SetUseReturningClause(false);
      d->SetUpdateModeEdit(umAllWhereKey);
      d->SetUpdateModeDelete(umAllWhereKey);
    } else {
      d->SetSQLText("SELECT ID, GRP, NAME, D, 10 / IIF(D = 0, 0, 1) AS Q FROM T ORDER BY ID");
      test::ApplyKeyLinks(d, SetupUnderTest().keyLinks, "ID");
    }
    d->SetRequestLive(true);
    d->SetCommitAction(caRefresh);
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }
  int64_t Hits() { return Scalar("SELECT COUNT(*) FROM HITS"); }
  // The whole table as the second attachment reads it, NAME as the expression gives it.
  std::string ServerRows(const std::string& name = "NAME") {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    EXPECT_EQ(scratch->QueryTexts("SELECT CAST(LIST(ID || ':' || GRP || ':' || " + name + " || ':' || D, ',') AS "
                                  "VARCHAR(400)) FROM (SELECT * FROM T ORDER BY ID)",
                                  rows, first),
              "");
    return first.empty() || !first[0] ? std::string() : *first[0];
  }

  template <class D>
  static bool GoTo(D* d, const char* column, int value) {
    d->First();
    while (!d->Eof() && d->FieldByName(column)->AsInteger() != value) d->Next();
    return !d->Eof();
  }

  // Runs the failing post; answers its message.
  template <class D>
  static std::string FailPost(D* d, Fault fault) {
    try {
      switch (fault) {
        case Fault::MultipleDeleted:
          EXPECT_TRUE(GoTo(d, "GRP", 1));
          d->Delete();
          break;
        case Fault::MultipleUpdated:
          EXPECT_TRUE(GoTo(d, "GRP", 1));
          d->FieldByName("NAME")->SetAsString("failed");
          d->Post();
          break;
        case Fault::EditNotReadBack:
          EXPECT_TRUE(GoTo(d, "ID", 2));
          d->Edit();
          d->FieldByName("NAME")->SetAsString("failed");
          d->FieldByName("D")->SetAsInteger(0);
          d->Post();
          break;
        case Fault::InsertNotReadBack:
          d->Insert();
          d->FieldByName("ID")->SetAsInteger(9);
          d->FieldByName("GRP")->SetAsInteger(9);
          d->FieldByName("NAME")->SetAsString("failed");
          d->FieldByName("D")->SetAsInteger(0);
          d->Post();
          break;
      }
    } catch (const std::exception& e) {
      return e.what();
    }
    return "the post reported success";
  }

  // The whole table of cases: each failure x each next step x each transaction mode.
  template <class D, class MakeDataset>
  void RunCases(const std::vector<Fault>& faults, const MakeDataset& make) {
    for (const Mode mode : {Mode::NoAutoCommit, Mode::HardAutoCommit, Mode::RetainingAutoCommit})
      for (const Fault fault : faults)
        for (const Next next : {Next::OtherRowPost, Next::Disconnect, Next::Commit, Next::Rollback, Next::Close}) {
          SCOPED_TRACE(std::string(FaultName(fault)) + ", then " + NextName(next) + ", " + ModeName(mode));
          Reset(mode);
          if (HasFatalFailure()) return;
          const std::string before = ServerRows();
          const bool multiple = fault == Fault::MultipleDeleted || fault == Fault::MultipleUpdated;
          // The row another post edits: one the failed post did not touch.
          const int other = multiple ? 3 : 4;
          const std::string afterOther = ServerRows("IIF(ID = " + std::to_string(other) + ", 'next', NAME)");
          std::unique_ptr<D, TComponentDeleter> d(make());
          MakeLive(d.get(), fault);
          d->Open();
          const std::string message = FailPost(d.get(), fault);
          EXPECT_NE(message.find(multiple ? "Multiple records" : "divide"), std::string::npos) << message;
          // Nothing of it is in the transaction: the second attachment and the transaction agree.
          EXPECT_EQ(ServerRows(), before);
          EXPECT_EQ(Hits(), 0);
          // The dataset keeps the user's values to post again or cancel.
          if (fault == Fault::MultipleDeleted) {
            EXPECT_EQ(d->State(), dssBrowse);
          } else {
            EXPECT_EQ(d->State(), fault == Fault::InsertNotReadBack ? dssInsert : dssEdit);
            EXPECT_EQ(d->FieldByName("NAME")->AsString(), "failed");
            d->Cancel();
          }
          EXPECT_EQ(d->State(), dssBrowse);
          std::string expected = before;
          switch (next) {
            case Next::OtherRowPost:
              ASSERT_TRUE(multiple ? GoTo(d.get(), "GRP", 2) : GoTo(d.get(), "ID", other));
              d->Edit();
              d->FieldByName("NAME")->SetAsString("next");
              d->Post();
              expected = afterOther;
              break;
            case Next::Disconnect: connection->Disconnect(); break;
            case Next::Commit: transaction->Commit(); break;
            case Next::Rollback: transaction->Rollback(); break;
            case Next::Close: d->Close(); break;
          }
          // Whatever the transaction still holds is committed now: none of it is the failed post.
          if (connection->Connected() && transaction->Started()) transaction->Commit();
          EXPECT_EQ(ServerRows(), expected);
          EXPECT_EQ(Hits(), next == Next::OtherRowPost ? 1 : 0);
        }
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
};

class BDatasetFailedPostTest : public FailedPostServerTest, public ::testing::WithParamInterface<test::DatasetSetup> {
 protected:
  test::DatasetSetup SetupUnderTest() const override { return GetParam(); }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetFailedPostTest);

TEST_P(BDatasetFailedPostTest, NothingOfAFailedPostIsEverCommitted) {
  LUMBRO_REQUIRE_FIREBIRD();
  RunCases<TIB_BDataset>({Fault::MultipleDeleted, Fault::MultipleUpdated, Fault::EditNotReadBack,
                          Fault::InsertNotReadBack},
                         [&] {
                           auto* d = new TIB_BDataset(nullptr);
                           d->SetFetchWholeRows(GetParam().wholeRows);
                           // The row is read back after each write.
                           d->SetBufferSynchroFlags(TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert);
                           return d;
                         });
}

// A retry of a plain post whose re-read failed: the failed attempt's write was undone, so the retry
// writes the row again (and fails again on its re-read) instead of only reading a row the server no
// longer holds as the user typed it. Each attempt leaves nothing behind.
TEST_P(BDatasetFailedPostTest, ARetryOfAnUndoneWriteWritesTheRowAgain) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (const Fault fault : {Fault::EditNotReadBack, Fault::InsertNotReadBack}) {
    SCOPED_TRACE(FaultName(fault));
    Reset(Mode::NoAutoCommit);
    if (HasFatalFailure()) return;
    const std::string before = ServerRows();
    std::unique_ptr<TIB_BDataset, TComponentDeleter> d(new TIB_BDataset(nullptr));
    d->SetFetchWholeRows(GetParam().wholeRows);
    d->SetBufferSynchroFlags(TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert);
    MakeLive(d.get(), fault);
    int asked = 0;
    d->OnUpdateError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateKind, TIB_UpdateAction& action) {
      action = ++asked == 1 ? uacRetry : uacFail;
    };
    d->Open();
    const std::string message = FailPost(d.get(), fault);
    EXPECT_NE(message.find("divide"), std::string::npos) << message;
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(d->State(), fault == Fault::InsertNotReadBack ? dssInsert : dssEdit);
    d->Cancel();
    transaction->Commit();
    EXPECT_EQ(ServerRows(), before);
    EXPECT_EQ(Hits(), 0);
  }
}

// The plain cursor takes the same road.
class CursorFailedPostTest : public FailedPostServerTest, public ::testing::WithParamInterface<test::DatasetSetup> {
 protected:
  test::DatasetSetup SetupUnderTest() const override { return GetParam(); }
};
LUMBRO_KEY_LINK_SETUPS(CursorFailedPostTest);

TEST_P(CursorFailedPostTest, NothingOfAFailedPostIsEverCommitted) {
  LUMBRO_REQUIRE_FIREBIRD();
  RunCases<TIB_Cursor>({Fault::MultipleDeleted, Fault::MultipleUpdated}, [] { return new TIB_Cursor(nullptr); });
}

// Under a pessimistic lock (a savepoint of its own around the lock's update) the failed post's write
// is undone alone: the edit goes on, and after its cancel the commit stores nothing the user typed.
TEST_P(BDatasetFailedPostTest, AFailedPostUnderALockIsUndoneAlone) {
  LUMBRO_REQUIRE_FIREBIRD();
  Reset(Mode::NoAutoCommit);
  const std::string before = ServerRows();
  std::unique_ptr<TIB_BDataset, TComponentDeleter> d(new TIB_BDataset(nullptr));
  d->SetFetchWholeRows(GetParam().wholeRows);
  d->SetBufferSynchroFlags(TIB_BDataset::bsAfterEdit);
  MakeLive(d.get(), Fault::EditNotReadBack);
  d->SetPessimisticLocking(true);
  d->Open();
  EXPECT_NE(FailPost(d.get(), Fault::EditNotReadBack).find("divide"), std::string::npos);
  EXPECT_EQ(d->State(), dssEdit);
  EXPECT_EQ(d->FieldByName("NAME")->AsString(), "failed");
  d->Cancel();
  EXPECT_EQ(d->FieldByName("NAME")->AsString(), "n2");
  transaction->Commit();
  EXPECT_EQ(ServerRows(), before);
}

// The same on the apply road: a cached edit or delete whose apply writes two rows raises, stays
// pending, and the commit that an auto-commit makes after the failed apply stores none of it. The
// apply finds its rows by the key links alone here: under the default modes the old values in its
// WHERE tell the two rows apart.
TEST_P(BDatasetFailedPostTest, NothingOfAFailedApplyIsCommitted) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (const Mode mode : {Mode::NoAutoCommit, Mode::HardAutoCommit, Mode::RetainingAutoCommit})
    for (const Fault fault : {Fault::MultipleDeleted, Fault::MultipleUpdated}) {
      SCOPED_TRACE(std::string(FaultName(fault)) + ", " + ModeName(mode));
      Reset(mode);
      if (HasFatalFailure()) return;
      const std::string before = ServerRows();
      std::unique_ptr<TIB_BDataset, TComponentDeleter> d(new TIB_BDataset(nullptr));
      d->SetFetchWholeRows(GetParam().wholeRows);
      MakeLive(d.get(), fault);
      d->SetCachedUpdateModeEdit(umAllWhereKey);
      d->SetCachedUpdateModeDelete(umAllWhereKey);
      d->SetCachedUpdates(true);
      d->Open();
      EXPECT_EQ(FailPost(d.get(), fault), "the post reported success");  // cached: nothing sent yet
      try {
        d->ApplyUpdates();
        ADD_FAILURE() << "the apply reported success";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Multiple records"), std::string::npos) << e.what();
      }
      EXPECT_TRUE(d->UpdatesPending());
      EXPECT_EQ(ServerRows(), before);
      d->CancelUpdates();
      if (transaction->Started()) transaction->Commit();
      EXPECT_EQ(ServerRows(), before);
      EXPECT_EQ(Hits(), 0);
    }
}

}  // namespace
}  // namespace lumbro
