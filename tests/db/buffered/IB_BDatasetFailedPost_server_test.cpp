// Posts that raise after their write reached the real Firebird server: a delete or edit whose key
// links match two rows ("Multiple records ..."), an edit or insert whose row cannot be read back, a
// handler whose second statement the server refuses, a write that another dataset of the transaction
// refuses to hear of (its DML-cache receiver raises). Whatever comes next (another row's post,
// Disconnect, Commit, Rollback, Close), with or without auto-commit, on a table with a primary key
// and on one without, the server never stores anything of the failed post, as a second attachment
// sees it. Under the server's own auto-commit a write whose re-read fails is committed: the post
// counts as done and says so.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"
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
  HandlerRefused,  // the update handler's second statement divides by zero once D is 0
  ReceiverRefusedEdit,  // another dataset's receiver of the announced write raises
  ReceiverRefusedInsert,
  ReceiverRefusedDelete,
};
enum class Next { OtherRowPost, Disconnect, Commit, Rollback, Close };
enum class Mode { NoAutoCommit, HardAutoCommit, RetainingAutoCommit };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::MultipleDeleted: return "multiple rows deleted";
    case Fault::MultipleUpdated: return "multiple rows updated";
    case Fault::EditNotReadBack: return "edit not read back";
    case Fault::InsertNotReadBack: return "insert not read back";
    case Fault::HandlerRefused: return "handler's second statement refused";
    case Fault::ReceiverRefusedEdit: return "edit refused by a receiver";
    case Fault::ReceiverRefusedInsert: return "insert refused by a receiver";
    case Fault::ReceiverRefusedDelete: return "delete refused by a receiver";
  }
  return "?";
}
bool ByReceiver(Fault f) {
  return f == Fault::ReceiverRefusedEdit || f == Fault::ReceiverRefusedInsert || f == Fault::ReceiverRefusedDelete;
}
// A word of the failure's message.
const char* FaultWord(Fault f) {
  if (f == Fault::MultipleDeleted || f == Fault::MultipleUpdated) return "Multiple records";
  return ByReceiver(f) ? "refused the row" : "divide";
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
  // A table without a primary key: automatic key links are its DB_KEY, ID by hand is no key.
  virtual bool Keyless() const { return false; }

  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("failedpost"), "");
    ASSERT_EQ(scratch->Execute(std::string("CREATE TABLE T (ID INTEGER NOT NULL") + (Keyless() ? "" : " PRIMARY KEY") +
                               ", GRP INTEGER NOT NULL, NAME VARCHAR(20) NOT NULL, D INTEGER NOT NULL)"),
              "");
    // Where the update handler's second statement writes.
    ASSERT_EQ(scratch->Execute("CREATE TABLE NOTES (N INTEGER)"), "");
    // Every statement that changes T leaves a line in HITS, committed with it.
    ASSERT_EQ(scratch->Execute("CREATE TABLE HITS (K VARCHAR(1))"), "");
    for (const char* kind : {"INSERT", "UPDATE", "DELETE"})
      ASSERT_EQ(scratch->Execute(std::string("CREATE TRIGGER T_") + kind + " FOR T AFTER " + kind +
                                 " AS BEGIN INSERT INTO HITS VALUES ('" + kind[0] + "'); END"),
                "");
    connection = NewConnection();
  }

  void TearDown() override {
    receiver.reset();
    handlerStatements.clear();
    Close();
  }

  // Rows 1..4 in groups 1, 1, 2, 3; nothing counted; a fresh transaction in the mode.
  void Reset(Mode mode) {
    receiver.reset();
    receiverRefuses = true;
    ASSERT_EQ(scratch->Execute("DELETE FROM T"), "");
    for (int i = 1; i <= 4; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i == 1 ? 1 : i - 1) +
                                 ", 'n" + std::to_string(i) + "', 1)"),
                "");
    ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
    ASSERT_EQ(scratch->Execute("DELETE FROM NOTES"), "");
    handlerStatements.clear();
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
    } else if (fault == Fault::HandlerRefused) {
      d->SetSQLText("SELECT ID, GRP, NAME, D FROM T ORDER BY ID");
      test::ApplyKeyLinks(d, SetupUnderTest().keyLinks, "ID");
      // The handler writes the row, then a note that divides by D.
      TIB_DSQL* row = HandlerStatement("UPDATE T SET NAME = :NAME, D = :D WHERE ID = :ID");
      TIB_DSQL* note = HandlerStatement("INSERT INTO NOTES VALUES (10 / :D)");
      d->OnUpdateRecord = [row, note](TIB_Dataset& ds, TIB_UpdateKind kind, TIB_UpdateAction& action) {
        action = uacApplied;
        if (kind != ukiModify) return;  // an edit's start asks for its lock too
        row->ParamByName("NAME")->SetAsString(ds.FieldByName("NAME")->AsString());
        row->ParamByName("D")->SetAsInteger(ds.FieldByName("D")->AsInteger());
        row->ParamByName("ID")->SetAsInteger(ds.FieldByName("ID")->AsInteger());
        row->Execute();
        note->ParamByName("D")->SetAsInteger(ds.FieldByName("D")->AsInteger());
        note->Execute();
      };
    } else if (ByReceiver(fault)) {
      d->SetSQLText("SELECT ID, GRP, NAME, D FROM T ORDER BY ID");
      test::ApplyKeyLinks(d, SetupUnderTest().keyLinks, "ID");
      d->SetDMLCacheFlags(dcfAnnounceEdit | dcfAnnounceInsert | dcfAnnounceDelete);
      // Another dataset of the transaction hears of each write, and raises while it refuses.
      receiver.reset(new TIB_BDataset(nullptr));
      receiver->SetConnection(connection);
      receiver->SetTransaction(transaction);
      receiver->SetSQLText("SELECT ID, NAME FROM T ORDER BY ID");
      receiver->SetDMLCacheFlags(dcfReceiveEdit | dcfReceiveInsert | dcfReceiveDelete);
      receiver->OnDMLCacheReceivedItem = [this](TIB_Dataset&, const TIB_DMLCacheItem&) {
        if (receiverRefuses) throw std::runtime_error("the receiver refused the row");
      };
      receiver->Open();
    } else {
      d->SetSQLText("SELECT ID, GRP, NAME, D, 10 / IIF(D = 0, 0, 1) AS Q FROM T ORDER BY ID");
      test::ApplyKeyLinks(d, SetupUnderTest().keyLinks, "ID");
    }
    d->SetRequestLive(true);
    d->SetCommitAction(caRefresh);
  }

  TIB_DSQL* HandlerStatement(const std::string& sql) {
    auto* s = new TIB_DSQL(nullptr);
    handlerStatements.emplace_back(s);
    s->SetConnection(connection);
    s->SetTransaction(transaction);
    s->SetSQLText(sql);
    return s;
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
        case Fault::ReceiverRefusedDelete:
          EXPECT_TRUE(GoTo(d, "ID", 2));
          d->Delete();
          break;
        case Fault::MultipleUpdated:
          EXPECT_TRUE(GoTo(d, "GRP", 1));
          d->FieldByName("NAME")->SetAsString("failed");
          d->Post();
          break;
        case Fault::EditNotReadBack:
        case Fault::HandlerRefused:
        case Fault::ReceiverRefusedEdit:
          EXPECT_TRUE(GoTo(d, "ID", 2));
          d->Edit();
          d->FieldByName("NAME")->SetAsString("failed");
          d->FieldByName("D")->SetAsInteger(0);
          d->Post();
          break;
        case Fault::InsertNotReadBack:
        case Fault::ReceiverRefusedInsert:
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
          EXPECT_NE(message.find(FaultWord(fault)), std::string::npos) << message;
          receiverRefuses = false;
          // Nothing of it is in the transaction: the second attachment and the transaction agree.
          EXPECT_EQ(ServerRows(), before);
          EXPECT_EQ(Hits(), 0);
          EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NOTES"), 0);
          // The dataset keeps the user's values to post again or cancel.
          if (fault == Fault::MultipleDeleted || fault == Fault::ReceiverRefusedDelete) {
            EXPECT_EQ(d->State(), dssBrowse);
          } else {
            const bool insert = fault == Fault::InsertNotReadBack || fault == Fault::ReceiverRefusedInsert;
            EXPECT_EQ(d->State(), insert ? dssInsert : dssEdit);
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
          EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NOTES"),
                    next == Next::OtherRowPost && fault == Fault::HandlerRefused ? 1 : 0);
        }
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  // The dataset that hears of the writes of the receiver faults, and whether it raises.
  std::unique_ptr<TIB_BDataset, TComponentDeleter> receiver;
  bool receiverRefuses = true;
  std::vector<std::unique_ptr<TIB_DSQL, TComponentDeleter>> handlerStatements;
};

class BDatasetFailedPostTest : public FailedPostServerTest, public ::testing::WithParamInterface<test::DatasetSetup> {
 protected:
  test::DatasetSetup SetupUnderTest() const override { return GetParam(); }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetFailedPostTest);

// The buffered dataset whose rows are read back after each write.
TIB_BDataset* ReadingBackDataset(const test::DatasetSetup& setup) {
  auto* d = new TIB_BDataset(nullptr);
  d->SetFetchWholeRows(setup.wholeRows);
  d->SetBufferSynchroFlags(TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert);
  return d;
}

const std::vector<Fault> kEveryFault = {Fault::MultipleDeleted,     Fault::MultipleUpdated,
                                        Fault::EditNotReadBack,     Fault::InsertNotReadBack,
                                        Fault::HandlerRefused,      Fault::ReceiverRefusedEdit,
                                        Fault::ReceiverRefusedInsert, Fault::ReceiverRefusedDelete};

TEST_P(BDatasetFailedPostTest, NothingOfAFailedPostIsEverCommitted) {
  LUMBRO_REQUIRE_FIREBIRD();
  RunCases<TIB_BDataset>(kEveryFault, [&] { return ReadingBackDataset(GetParam()); });
}

// The same on a table without a primary key.
class BDatasetKeylessFailedPostTest : public FailedPostServerTest,
                                      public ::testing::WithParamInterface<test::DatasetSetup> {
 protected:
  test::DatasetSetup SetupUnderTest() const override { return GetParam(); }
  bool Keyless() const override { return true; }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetKeylessFailedPostTest);

TEST_P(BDatasetKeylessFailedPostTest, NothingOfAFailedPostIsEverCommitted) {
  LUMBRO_REQUIRE_FIREBIRD();
  std::vector<Fault> faults = kEveryFault;
  // A new row keyed by the DB_KEY the server gives it comes back with its insert (RETURNING): it
  // is not read again, so nothing fails after its write.
  if (GetParam().keyLinks == test::KeyLinksBy::Automatic) std::erase(faults, Fault::InsertNotReadBack);
  RunCases<TIB_BDataset>(faults, [&] { return ReadingBackDataset(GetParam()); });
}

// Under the server's own auto-commit the write is committed as its statement ends, before the
// row's re-read fails or a receiver refuses to hear of it: no savepoint can take it back. The post
// counts as done (the row shows what was stored, nothing is left to post or cancel) and its error
// says the row was stored and what failed after it.
TEST_P(BDatasetFailedPostTest, AWriteTheServerCommittedCountsAsDoneWhenItsReadBackFails) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (const Fault fault :
       {Fault::EditNotReadBack, Fault::InsertNotReadBack, Fault::ReceiverRefusedEdit, Fault::ReceiverRefusedInsert}) {
    SCOPED_TRACE(FaultName(fault));
    Reset(Mode::NoAutoCommit);
    if (HasFatalFailure()) return;
    transaction->SetServerAutoCommit(true);
    std::unique_ptr<TIB_BDataset, TComponentDeleter> d(ReadingBackDataset(GetParam()));
    MakeLive(d.get(), fault);
    d->Open();
    const std::string message = FailPost(d.get(), fault);
    receiverRefuses = false;
    EXPECT_NE(message.find("stored"), std::string::npos) << message;
    EXPECT_NE(message.find(FaultWord(fault)), std::string::npos) << message;
    const int id = fault == Fault::InsertNotReadBack || fault == Fault::ReceiverRefusedInsert ? 9 : 2;
    const std::string stored = std::to_string(id) + ":" + (id == 9 ? "9" : "1") + ":failed:0";
    EXPECT_NE(ServerRows().find(stored), std::string::npos) << ServerRows();
    EXPECT_EQ(Hits(), 1);
    EXPECT_EQ(d->State(), dssBrowse);
    EXPECT_FALSE(d->NeedToPost());
    EXPECT_EQ(d->FieldByName("ID")->AsInteger(), id);
    EXPECT_EQ(d->FieldByName("NAME")->AsString(), "failed");
    EXPECT_EQ(d->FieldByName("D")->AsInteger(), 0);
    // The next row's post is a post of its own.
    ASSERT_TRUE(GoTo(d.get(), "ID", 4));
    d->Edit();
    d->FieldByName("NAME")->SetAsString("next");
    d->Post();
    EXPECT_NE(ServerRows().find("4:3:next:1"), std::string::npos) << ServerRows();
    EXPECT_NE(ServerRows().find(stored), std::string::npos) << ServerRows();
  }
}

// A retry of a plain post whose re-read failed or whose receiver refused it: the failed attempt's
// write was undone, so the retry writes the row again (and fails again the same way) instead of only
// reading a row the server no longer holds as the user typed it, or inserting it a second time. Each
// attempt leaves nothing behind.
TEST_P(BDatasetFailedPostTest, ARetryOfAnUndoneWriteWritesTheRowAgain) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (const Fault fault :
       {Fault::EditNotReadBack, Fault::InsertNotReadBack, Fault::ReceiverRefusedEdit, Fault::ReceiverRefusedInsert}) {
    SCOPED_TRACE(FaultName(fault));
    Reset(Mode::NoAutoCommit);
    if (HasFatalFailure()) return;
    const std::string before = ServerRows();
    std::unique_ptr<TIB_BDataset, TComponentDeleter> d(ReadingBackDataset(GetParam()));
    MakeLive(d.get(), fault);
    int asked = 0;
    d->OnUpdateError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateKind, TIB_UpdateAction& action) {
      action = ++asked == 1 ? uacRetry : uacFail;
    };
    d->Open();
    const std::string message = FailPost(d.get(), fault);
    EXPECT_NE(message.find(FaultWord(fault)), std::string::npos) << message;
    EXPECT_EQ(asked, 2);
    const bool insert = fault == Fault::InsertNotReadBack || fault == Fault::ReceiverRefusedInsert;
    EXPECT_EQ(d->State(), insert ? dssInsert : dssEdit);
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

// The same on the apply road: a cached edit or delete whose apply writes two rows, or a cached write
// a receiver refuses to hear of, raises, stays pending, and the commit that an auto-commit makes
// after the failed apply stores none of it. The
// apply finds its rows by the key links alone here: under the default modes the old values in its
// WHERE tell the two rows apart.
TEST_P(BDatasetFailedPostTest, NothingOfAFailedApplyIsCommitted) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (const Mode mode : {Mode::NoAutoCommit, Mode::HardAutoCommit, Mode::RetainingAutoCommit})
    for (const Fault fault : {Fault::MultipleDeleted, Fault::MultipleUpdated, Fault::ReceiverRefusedEdit,
                              Fault::ReceiverRefusedInsert, Fault::ReceiverRefusedDelete}) {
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
        EXPECT_NE(std::string(e.what()).find(FaultWord(fault)), std::string::npos) << e.what();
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
