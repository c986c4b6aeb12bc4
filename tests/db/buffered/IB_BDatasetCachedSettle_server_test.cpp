// Cached updates once their transaction ends, against the real Firebird server, on a keyed table and
// on one without a key: what an apply wrote and a commit (plain, retaining, a savepoint, the
// transaction's own apply, an auto-commit) stored is never sent again after a later rollback, and a
// revert of an applied row never leaves the dataset showing what the server does not hold; every
// statement is counted by triggers and every row read back from a second attachment.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/buffered/cachedRows.h"

namespace lumbro {
namespace {

using Table = test::CachedTable;
constexpr const auto& kTables = test::kKeyedAndUnkeyed;

class BDatasetCachedSettleTest : public test::CachedRowsTest {
 protected:
  // K keyed on ID, U without a key, neither taking the name 'bad'; R to divide by its D; HITS gets a
  // line for every statement that reaches K or U and every insert and update of R.
  std::vector<std::string> Schema() const override {
    std::vector<std::string> sql = {"CREATE TABLE HITS (K VARCHAR(1))",
                                    "CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, D INTEGER)",
                                    // A D of 0 written makes the rest of its transaction divide by zero below.
                                    "CREATE TRIGGER R_WRITE FOR R AFTER INSERT OR UPDATE AS DECLARE X INTEGER; BEGIN "
                                    "INSERT INTO HITS VALUES ('W'); IF (NEW.D = 0) THEN "
                                    "X = RDB$SET_CONTEXT('USER_TRANSACTION', 'NOREAD', '1'); END"};
    for (const Table& t : kTables) {
      const std::string n = t.name;
      // The server refuses the name 'bad'.
      sql.push_back("CREATE TABLE " + n + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", NAME VARCHAR(20) CHECK (NAME <> 'bad'))");
      for (const char* kind : {"INSERT", "UPDATE", "DELETE"})
        sql.push_back("CREATE TRIGGER " + n + "_" + kind + " FOR " + n + " AFTER " + kind +
                      " AS BEGIN INSERT INTO HITS VALUES ('" + kind[0] + "'); END");
    }
    return sql;
  }

  // Rows 1..5 named n1..n5, and no statement counted.
  void ResetRows(const Table& t) {
    // A transaction still started would go on reading its snapshot of the old rows.
    if (transaction->Started()) transaction->Commit();
    ASSERT_EQ(scratch->Execute(std::string("DELETE FROM ") + t.name), "");
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(scratch->Execute(std::string("INSERT INTO ") + t.name + " VALUES (" + std::to_string(i) + ", 'n" +
                                 std::to_string(i) + "')"),
                "");
    ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
  }

  // A live cached dataset over the table, keyed by the set-up (the DB_KEY when the table has none).
  TIB_BDataset* Cached(const Table& t, TIB_CommitAction action) {
    return LiveCached(std::string("SELECT ID, NAME FROM ") + t.name + " ORDER BY ID", KeyOf(t), action);
  }

  // ds's transaction commits itself after each write from here on, hard or retaining, over rows
  // reset to their start.
  TIB_BDataset* UnderAutoCommit(const Table& t, bool retains, TIB_CommitAction action) {
    ResetRows(t);
    transaction->SetAutoCommit(true);
    transaction->SetAutoCommitRetains(retains);
    return Cached(t, action);
  }

  // Closes ds and gives the transaction back its own set-up.
  void EndAutoCommit(TIB_BDataset* ds) {
    ds->Close();
    transaction->SetAutoCommit(false);
    transaction->SetAutoCommitRetains(true);
  }

  static void GoTo(TIB_BDataset* ds, int id) {
    ds->First();
    while (!ds->Eof() && ds->FieldByName("ID")->AsInteger() != id) ds->Next();
    ASSERT_FALSE(ds->Eof()) << id;
  }
  static void SetName(TIB_BDataset* ds, int id, const std::string& name) {
    GoTo(ds, id);
    ds->FieldByName("NAME")->SetAsString(name);
    ds->Post();
  }
  static void InsertRow(TIB_BDataset* ds, int id, const std::string& name) {
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(id);
    ds->FieldByName("NAME")->SetAsString(name);
    ds->Post();
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetCachedSettleTest);

// How the transaction that wrote the applied rows commits them.
enum class End { Commit, CommitRetaining, SavePoint, TransactionApply, AutoCommit, HardAutoCommit };

struct SettleCase {
  const char* name;
  End end;
  TIB_CommitAction action;
};

const SettleCase kSettleCases[] = {
    {"Commit, the dataset refreshed", End::Commit, caRefresh},
    {"Commit, the dataset closed", End::Commit, caClose},
    {"CommitRetaining", End::CommitRetaining, caRefresh},
    {"SavePoint", End::SavePoint, caRefresh},
    {"the transaction's ApplyUpdates", End::TransactionApply, caRefresh},
    {"an auto-commit of each write", End::AutoCommit, caRefresh},
    {"a hard auto-commit of each write", End::HardAutoCommit, caRefresh},
};

// An edit, an insert and a delete applied and committed are the server's rows: a later rollback
// (of an empty transaction) leaves nothing pending, the next apply writes nothing twice, CancelUpdates
// shows what the server holds, and a new edit is applied as usual.
TEST_P(BDatasetCachedSettleTest, CommittedAppliedRowsAreNotWrittenAgainAfterALaterRollback) {
  for (const Table& t : kTables) {
    for (const SettleCase& c : kSettleCases) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.name);
      ResetRows(t);
      transaction->SetAutoCommit(c.end == End::AutoCommit || c.end == End::HardAutoCommit);
      transaction->SetAutoCommitRetains(c.end != End::HardAutoCommit);
      TIB_BDataset* ds = Cached(t, c.action);
      ds->Open();
      SetName(ds, 2, "e2");
      InsertRow(ds, 100, "i100");
      GoTo(ds, 3);
      ds->Delete();
      switch (c.end) {
        case End::Commit:
          ds->ApplyUpdates();
          transaction->Commit();
          break;
        case End::CommitRetaining:
          ds->ApplyUpdates();
          transaction->CommitRetaining();
          break;
        case End::SavePoint:
          ds->ApplyUpdates();
          transaction->SavePoint();
          break;
        case End::TransactionApply:
          transaction->ApplyUpdates();
          break;
        case End::AutoCommit:
        case End::HardAutoCommit:
          ds->ApplyUpdates();
          break;
      }
      const std::string written = "1=n1,2=e2,4=n4,5=n5,100=i100";
      EXPECT_EQ(ServerRows(t.name), written);
      EXPECT_EQ(Hits(), 3);
      EXPECT_FALSE(ds->UpdatesPending());
      EXPECT_FALSE(transaction->TransactionIsActive());

      transaction->StartTransaction();
      transaction->Rollback();
      EXPECT_FALSE(ds->UpdatesPending());
      if (!ds->Active()) ds->Open();
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(t.name), written);
      EXPECT_EQ(Hits(), 3);

      if (!ds->Active()) ds->Open();
      ds->CancelUpdates();
      EXPECT_EQ(Shown(ds), written);
      SetName(ds, 5, "e5");
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,4=n4,5=e5,100=i100");
      EXPECT_EQ(Hits(), 4);
      if (!ds->Active()) ds->Open();
      EXPECT_EQ(Shown(ds), ServerRows(t.name));
      EndAutoCommit(ds);
    }
  }
}

// The dataset's own apply of two edits, an insert and a delete under auto-commit, hard or retaining,
// with every commit action: each row is written once and committed, the dataset is left as its commit
// action asks with nothing pending, and a later rollback and apply write nothing again.
TEST_P(BDatasetCachedSettleTest, AnApplyUnderAutoCommitWritesEachRowOnceAndSettlesThem) {
  for (const Table& t : kTables) {
    for (const bool retains : {false, true}) {
      for (const TIB_CommitAction action : {caClose, caInvalidateCursor, caFetchAll, caRefreshKeys, caRefresh}) {
        SCOPED_TRACE(std::string(t.name) + (retains ? ", retaining, " : ", hard, ") + test::CommitActionName(action));
        TIB_BDataset* ds = UnderAutoCommit(t, retains, action);
        ds->Open();
        SetName(ds, 2, "e2");
        SetName(ds, 4, "e4");
        InsertRow(ds, 100, "i100");
        GoTo(ds, 3);
        ds->Delete();
        ds->ApplyUpdates();
        const std::string written = "1=n1,2=e2,4=e4,5=n5,100=i100";
        EXPECT_EQ(ServerRows(t.name), written);
        EXPECT_EQ(Hits(), 4);
        EXPECT_FALSE(ds->UpdatesPending());
        EXPECT_EQ(ds->CachedEditCount() + ds->CachedInsertCount() + ds->CachedDeleteCount(), 0);
        EXPECT_FALSE(transaction->TransactionIsActive());
        // A retaining commit leaves the dataset open whatever the action.
        EXPECT_EQ(ds->Active(), retains || action != caClose);
        if (ds->Active()) {
          EXPECT_EQ(RowSet(Shown(ds)), RowSet(written));
        }

        transaction->StartTransaction();
        transaction->Rollback();
        EXPECT_FALSE(ds->UpdatesPending());
        if (!ds->Active()) ds->Open();
        EXPECT_EQ(RowSet(Shown(ds)), RowSet(written));
        ds->ApplyUpdates();
        EXPECT_EQ(ServerRows(t.name), written);
        EXPECT_EQ(Hits(), 4);
        EndAutoCommit(ds);
      }
    }
  }
}

// An apply under auto-commit whose second row the server refuses raises: the first row is written
// and committed once, the refused row stays pending as it was typed, and once mended the next apply
// writes it alone.
TEST_P(BDatasetCachedSettleTest, AnApplyUnderAutoCommitWithARefusedRowKeepsItPending) {
  for (const Table& t : kTables) {
    for (const bool retains : {false, true}) {
      for (const TIB_CommitAction action : {caClose, caRefresh}) {
        SCOPED_TRACE(std::string(t.name) + (retains ? ", retaining, " : ", hard, ") + test::CommitActionName(action));
        TIB_BDataset* ds = UnderAutoCommit(t, retains, action);
        ds->Open();
        SetName(ds, 2, "e2");
        SetName(ds, 4, "bad");
        try {
          ds->ApplyUpdates();
          ADD_FAILURE() << "the apply of a refused row reported success";
        } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find("CHECK"), std::string::npos) << e.what();
        }
        EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,3=n3,4=n4,5=n5");
        EXPECT_EQ(Hits(), 1);
        // The committed row is settled, the refused one pending as typed.
        EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt(), 0);
        EXPECT_EQ(ds->CachedEditCount(), 1);
        if (!ds->Active()) ds->Open();
        GoTo(ds, 4);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "bad");
        ds->FieldByName("NAME")->SetAsString("e4");
        ds->Post();
        ds->ApplyUpdates();
        EXPECT_FALSE(ds->UpdatesPending());
        EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,3=n3,4=e4,5=n5");
        EXPECT_EQ(Hits(), 2);
        transaction->StartTransaction();
        transaction->Rollback();
        EXPECT_FALSE(ds->UpdatesPending());
        if (!ds->Active()) ds->Open();
        EXPECT_EQ(RowSet(Shown(ds)), RowSet(ServerRows(t.name)));
        EndAutoCommit(ds);
      }
    }
  }
}

// An apply whose write reaches the server but whose re-read of the row fails (its select divides by
// zero in the transaction that wrote a D of 0) raises, and the row counts as applied: the commit (or
// a hard auto-commit after the failed apply) stores it once and settles it, so a later rollback and
// apply write nothing again; a rollback instead makes it pending again.
enum class ReReadEnd { Commit, HardAutoCommit, Rollback };
TEST_P(BDatasetCachedSettleTest, ARowWrittenButNotReadBackStaysApplied) {
  for (const bool insert : {false, true}) {
    for (const ReReadEnd end : {ReReadEnd::Commit, ReReadEnd::HardAutoCommit, ReReadEnd::Rollback}) {
      const bool commit = end != ReReadEnd::Rollback;
      SCOPED_TRACE(std::string(insert ? "insert" : "edit") +
                   (end == ReReadEnd::Commit ? ", Commit" : end == ReReadEnd::Rollback ? ", Rollback" : ", auto-commit"));
      if (transaction->Started()) transaction->Commit();
      transaction->SetAutoCommit(end == ReReadEnd::HardAutoCommit);
      transaction->SetAutoCommitRetains(end != ReReadEnd::HardAutoCommit);
      ASSERT_EQ(scratch->Execute("DELETE FROM R"), "");
      ASSERT_EQ(scratch->Execute("INSERT INTO R VALUES (1, 1)"), "");
      ASSERT_EQ(scratch->Execute("INSERT INTO R VALUES (2, 2)"), "");
      ASSERT_EQ(scratch->Execute("DELETE FROM HITS"), "");
      TIB_BDataset* ds = NewDataset(
          "SELECT ID, D, 10 / IIF(RDB$GET_CONTEXT('USER_TRANSACTION', 'NOREAD') IS NULL, 1, 0) AS Q FROM R ORDER BY ID",
          "", GetParam().wholeRows);
      ApplyKeyLinks(ds, GetParam().keyLinks, "ID");
      ds->SetRequestLive(true);
      ds->SetCachedUpdates(true);
      ds->SetCommitAction(caRefresh);
      ds->SetBufferSynchroFlags(TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert);
      ds->Open();
      if (insert) {
        ds->Insert();
        ds->FieldByName("ID")->SetAsInteger(3);
      } else {
        GoTo(ds, 2);
      }
      ds->FieldByName("D")->SetAsInteger(0);
      ds->Post();
      try {
        ds->ApplyUpdates();
        ADD_FAILURE() << "the apply reported success";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("divide"), std::string::npos) << e.what();
      }
      // The auto-commit after the failed apply has settled the row already.
      EXPECT_EQ(ds->CachedInsertCount() + ds->CachedEditCount(), end == ReReadEnd::HardAutoCommit ? 0 : 1);
      int64_t rows = 0;
      std::vector<std::optional<std::string>> first;
      const auto server = [&] {
        EXPECT_EQ(scratch->QueryTexts("SELECT CAST(LIST(ID || '=' || D, ',') AS VARCHAR(200)) FROM "
                                      "(SELECT ID, D FROM R ORDER BY ID)",
                                      rows, first),
                  "");
        return first.empty() || !first[0] ? std::string() : *first[0];
      };
      const std::string written = insert ? "1=1,2=2,3=0" : "1=1,2=0";
      if (commit) {
        if (end == ReReadEnd::Commit) transaction->Commit();
        EXPECT_EQ(server(), written);
        EXPECT_EQ(Hits(), 1);
        EXPECT_FALSE(ds->UpdatesPending());
        transaction->StartTransaction();
        transaction->Rollback();
        EXPECT_FALSE(ds->UpdatesPending());
        if (!ds->Active()) ds->Open();
        ds->ApplyUpdates();
        transaction->Commit();
        EXPECT_EQ(server(), written);
        EXPECT_EQ(Hits(), 1);
      } else {
        transaction->Rollback();
        EXPECT_EQ(server(), "1=1,2=2");
        EXPECT_EQ(Hits(), 0);
        EXPECT_EQ(ds->CachedInsertCount() + ds->CachedEditCount(), 1);
        ds->CancelUpdates();
        EXPECT_FALSE(ds->UpdatesPending());
      }
      EndAutoCommit(ds);
    }
  }
}

// A commit settles only what came before it: what an apply wrote after a retaining commit is undone
// by the rollback of the same transaction and pending again, the rows before it stay written. (An
// edit of a row keyed by its DB_KEY is not taken past the hard rollback: its key was read in the
// transaction that ended.)
TEST_P(BDatasetCachedSettleTest, ARollbackAfterARetainingCommitUndoesOnlyTheLaterApply) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    ResetRows(t);
    TIB_BDataset* ds = Cached(t, caFetchAll);
    ds->Open();
    InsertRow(ds, 100, "i100");
    ds->ApplyUpdates();
    transaction->CommitRetaining();
    if (t.keyed) SetName(ds, 2, "e2");
    InsertRow(ds, 101, "i101");
    ds->ApplyUpdates();
    transaction->Rollback();
    EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5,100=i100");
    EXPECT_EQ(ds->CachedEditCount(), t.keyed ? 1 : 0);
    EXPECT_EQ(ds->CachedInsertCount(), 1);
    transaction->ApplyUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(ServerRows(t.name), std::string("1=n1,2=") + (t.keyed ? "e2" : "n2") + ",3=n3,4=n4,5=n5,100=i100,101=i101");
    EXPECT_EQ(Hits(), t.keyed ? 3 : 2);
    ds->Close();
  }
}

// With a transaction of its own for the updates, the commit of the reading transaction leaves the
// applied rows applied (a rollback of the writer still undoes them), and the writer's commit settles
// them.
TEST_P(BDatasetCachedSettleTest, OnlyTheCommitOfTheWritingTransactionSettles) {
  const Table& t = kTables[0];
  ResetRows(t);
  auto* writer = new TIB_Transaction(session);
  writer->SysAddConnection(connection);
  TIB_BDataset* ds = Cached(t, caFetchAll);
  ds->SetTransactionForUpdates(writer);
  ds->Open();
  SetName(ds, 2, "e2");
  ds->ApplyUpdates();
  transaction->Commit();
  EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt(), 1);
  EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
  writer->Commit();
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_FALSE(writer->TransactionIsActive());
  writer->StartTransaction();
  writer->Rollback();
  EXPECT_FALSE(ds->UpdatesPending());
  ds->ApplyUpdates();
  writer->Commit();
  EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,3=n3,4=n4,5=n5");
  EXPECT_EQ(Hits(), 1);
  ds->Close();
}

// A commit that settles applied rows leaves an edit in progress as it was: its row, what was typed,
// and the post and apply that follow.
TEST_P(BDatasetCachedSettleTest, ACommitKeepsAnEditInProgress) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    ResetRows(t);
    TIB_BDataset* ds = Cached(t, caFetchAll);
    ds->Open();
    SetName(ds, 2, "e2");
    ds->ApplyUpdates();
    GoTo(ds, 4);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("typed");
    transaction->CommitRetaining();
    EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,3=n3,4=n4,5=n5");
    EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt(), 0);
    EXPECT_EQ(ds->State(), dssEdit);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "typed");
    ds->Post();
    ds->ApplyUpdates();
    transaction->Commit();
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,3=n3,4=typed,5=n5");
    EXPECT_EQ(Shown(ds), ServerRows(t.name));
    EXPECT_EQ(Hits(), 2);
    ds->Close();
  }
}

// RevertRecord of a row whose change an apply wrote (and that was not changed again) raises and
// changes nothing: the row stays applied, so the commit stores it and shows it, and a rollback makes
// it pending again; after either the dataset shows what the server holds (once the pending change is
// cancelled).
TEST_P(BDatasetCachedSettleTest, RevertOfAnAppliedRowRaisesAndTheDatasetAgreesWithTheServer) {
  for (const Table& t : kTables) {
    for (const bool insert : {false, true}) {
      for (const bool commit : {true, false}) {
        SCOPED_TRACE(std::string(t.name) + (insert ? ", insert" : ", edit") + (commit ? ", Commit" : ", Rollback"));
        ResetRows(t);
        TIB_BDataset* ds = Cached(t, caRefresh);
        ds->Open();
        const int id = insert ? 100 : 2;
        if (insert)
          InsertRow(ds, id, "applied");
        else
          SetName(ds, id, "applied");
        ds->ApplyUpdates();
        GoTo(ds, id);
        try {
          ds->RevertRecord();
          ADD_FAILURE() << "the revert of an applied row reported success";
        } catch (const EIB_DatasetError& e) {
          EXPECT_NE(std::string(e.what()).find(E_RevertAppliedRow), std::string::npos) << e.what();
        }
        EXPECT_TRUE(ds->UpdatesPending());
        EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), id);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "applied");
        const std::string before = ServerRows(t.name);
        const std::string after = insert ? before + ",100=applied" : "1=n1,2=applied,3=n3,4=n4,5=n5";
        if (commit) {
          transaction->Commit();
          EXPECT_FALSE(ds->UpdatesPending());
          EXPECT_EQ(ServerRows(t.name), after);
        } else {
          transaction->Rollback();
          EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
          EXPECT_EQ(ds->CachedInsertCount() + ds->CachedEditCount(), 1);
          ds->CancelUpdates();
        }
        EXPECT_EQ(Shown(ds), ServerRows(t.name));
        EXPECT_EQ(Hits(), commit ? 1 : 0);
        ds->Close();
      }
    }
  }
}

}  // namespace
}  // namespace lumbro
