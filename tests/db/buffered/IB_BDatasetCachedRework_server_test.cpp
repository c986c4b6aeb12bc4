// Cached updates that the user goes on working with, against the real Firebird server, on a keyed
// table and on one without a key: an apply whose handlers retry a failed re-read or commit between
// rows writes every row once; a row whose change is pending is found and shown as the dataset holds
// it after a refresh; a bookmark of a pending row leads back to it; a row the server refused is
// corrected in place and applied. Statements are counted by triggers and every expectation is read
// from a second attachment.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Constants.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "tests/db/buffered/cachedRows.h"

namespace lumbro {
namespace {

using Table = test::CachedTable;
// Names and the statements counted: K and U; a re-read that fails: R and RU; refusals: VK and VU.
constexpr const auto& kNamed = test::kKeyedAndUnkeyed;
constexpr Table kReRead[] = {{"R", true}, {"RU", false}};
constexpr Table kRefusing[] = {{"VK", true}, {"VU", false}};

class BDatasetCachedReworkTest : public test::CachedRowsTest {
 protected:
  std::vector<std::string> Schema() const override {
    std::vector<std::string> sql = {"CREATE TABLE HITS (K VARCHAR(1))",
                                    "CREATE TABLE PAR (ID INTEGER NOT NULL PRIMARY KEY)", "INSERT INTO PAR VALUES (1)",
                                    "CREATE EXCEPTION REFUSED 'row refused by its trigger'"};
    for (const Table& t : kNamed) {
      const std::string n = t.name;
      sql.push_back("CREATE TABLE " + n + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", NAME VARCHAR(20))");
      for (const char* kind : {"INSERT", "UPDATE", "DELETE"})
        sql.push_back("CREATE TRIGGER " + n + "_" + kind + " FOR " + n + " AFTER " + kind +
                      " AS BEGIN INSERT INTO HITS VALUES ('" + kind[0] + "'); END");
    }
    for (const Table& t : kReRead) {
      const std::string n = t.name;
      sql.push_back("CREATE TABLE " + n + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") + ", D INTEGER)");
      // A D of 0 written makes the rest of its transaction divide by zero in the dataset's select.
      sql.push_back("CREATE TRIGGER " + n + "_WRITE FOR " + n +
                    " AFTER INSERT OR UPDATE AS DECLARE X INTEGER; BEGIN INSERT INTO HITS VALUES ('W'); "
                    "IF (NEW.D = 0) THEN X = RDB$SET_CONTEXT('USER_TRANSACTION', 'NOREAD', '1'); END");
    }
    for (const Table& t : kRefusing) {
      const std::string n = t.name;
      sql.push_back("CREATE TABLE " + n + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", X INTEGER, V INTEGER CHECK (V >= 0), UQ INTEGER UNIQUE, P INTEGER REFERENCES PAR (ID), "
                    "NN INTEGER NOT NULL, W INTEGER)");
      sql.push_back("CREATE TRIGGER " + n + "_REFUSE FOR " + n +
                    " BEFORE INSERT OR UPDATE AS BEGIN IF (NEW.W = 13) THEN EXCEPTION REFUSED; END");
    }
    return sql;
  }

  void Restart() {
    // A transaction still started would go on reading its snapshot of the old rows.
    if (transaction->Started()) transaction->Commit();
  }
  void Exec(const std::string& sql) { ASSERT_EQ(scratch->Execute(sql), "") << sql; }

  // Rows 1..5 named n1..n5, and no statement counted.
  void ResetNamed(const Table& t) {
    Restart();
    Exec(std::string("DELETE FROM ") + t.name);
    for (int i = 1; i <= 5; ++i)
      Exec(std::string("INSERT INTO ") + t.name + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    Exec("DELETE FROM HITS");
  }

  // A live cached dataset over `select`, keyed by the set-up: by hand on `byHand`, else on ID (on
  // the DB_KEY when the table has no key).
  TIB_BDataset* Cached(const Table& t, const std::string& select, const std::string& byHand = "") {
    return LiveCached(select, !byHand.empty() ? byHand : KeyOf(t), caRefresh);
  }
  TIB_BDataset* CachedNamed(const Table& t) {
    return Cached(t, std::string("SELECT ID, NAME FROM ") + t.name + " ORDER BY ID");
  }

  static void GoTo(TIB_BDataset* ds, int id) { ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{id}), 0)) << id; }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetCachedReworkTest);

// An error handler that answers uacRetry to a failed re-read of a written row (its select divides by
// zero in the transaction that wrote a D of 0), once or three times, then uacFail: the apply raises,
// the row was written once (its trigger fired once), and the commit stores it once; a later rollback
// and apply write nothing again. The table without a key is keyed by hand on ID, or by its DB_KEY,
// which a new row learns from its insert and is read back by.
TEST_P(BDatasetCachedReworkTest, ARetriedReReadDoesNotWriteTheRowAgain) {
  for (const Table& t : kReRead) {
    for (const bool insert : {false, true}) {
      for (const int retries : {1, 3}) {
        SCOPED_TRACE(std::string(t.name) + (insert ? ", insert, " : ", edit, ") + std::to_string(retries) + " retries");
        Restart();
        const std::string n = t.name;
        Exec("DELETE FROM " + n);
        Exec("INSERT INTO " + n + " VALUES (1, 1)");
        Exec("INSERT INTO " + n + " VALUES (2, 2)");
        Exec("DELETE FROM HITS");
        TIB_BDataset* ds = Cached(t, "SELECT ID, D, 10 / IIF(RDB$GET_CONTEXT('USER_TRANSACTION', 'NOREAD') IS NULL, 1, 0) "
                                     "AS Q FROM " + n + " ORDER BY ID",
                                 "ID");
        ds->SetBufferSynchroFlags(TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert);
        int calls = 0;
        ds->OnUpdateError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateKind, TIB_UpdateAction& Action) {
          Action = ++calls <= retries ? uacRetry : uacFail;
        };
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
        EXPECT_EQ(calls, retries + 1);
        transaction->Commit();
        const std::string written = insert ? "1=1,2=2,3=0" : "1=1,2=0";
        EXPECT_EQ(ServerRows(n, "D"), written);
        EXPECT_EQ(Hits(), 1);
        EXPECT_FALSE(ds->UpdatesPending());
        transaction->StartTransaction();
        transaction->Rollback();
        EXPECT_FALSE(ds->UpdatesPending());
        ds->ApplyUpdates();
        transaction->Commit();
        EXPECT_EQ(ServerRows(n, "D"), written);
        EXPECT_EQ(Hits(), 1);
        ds->Close();
      }
    }
  }
}

// An OnUpdateRecord handler that writes each row itself and commits (hard or retaining) after the
// second of four rows, then the user's rollback: the two committed rows stay settled, the two after
// the commit are pending again, and the next apply writes those alone, so that the server holds every
// row once. The same whatever the dataset's commit action.
TEST_P(BDatasetCachedReworkTest, RowsCommittedInsideAnApplyAreSettledByThatCommit) {
  for (const Table& t : kNamed) {
    for (const bool retaining : {false, true}) {
      for (const bool insert : {true, false}) {
        for (const TIB_CommitAction action : {caFetchAll, caRefresh, caClose}) {
          SCOPED_TRACE(std::string(t.name) + (retaining ? ", CommitRetaining, " : ", Commit, ") +
                       (insert ? "inserts, " : "edits, ") + test::CommitActionName(action));
          ResetNamed(t);
          const std::string n = t.name;
          TIB_BDataset* ds = CachedNamed(t);
          ds->SetCommitAction(action);
          std::unique_ptr<TIB_DSQL, TComponentDeleter> write(new TIB_DSQL(nullptr));
          write->SetConnection(connection);
          write->SetTransaction(transaction);
          int written = 0;
          ds->OnUpdateRecord = [&](TIB_Dataset& Sender, TIB_UpdateKind Kind, TIB_UpdateAction& Action) {
            Action = uacApplied;
            if (Kind != ukiInsert && Kind != ukiModify) return;
            const std::string id = Sender.FieldByName("ID")->AsString();
            const std::string name = Sender.FieldByName("NAME")->AsString();
            write->SetSQLText(Kind == ukiInsert ? "INSERT INTO " + n + " VALUES (" + id + ", '" + name + "')"
                                                : "UPDATE " + n + " SET NAME = '" + name + "' WHERE ID = " + id);
            write->Execute();
            if (++written == 2) {
              if (retaining)
                transaction->CommitRetaining();
              else
                transaction->Commit();
            }
          };
          ds->Open();
          for (int id = 1; id <= 4; ++id) {
            if (insert) {
              ds->Insert();
              ds->FieldByName("ID")->SetAsInteger(100 + id);
            } else {
              GoTo(ds, id);
              ds->Edit();
            }
            ds->FieldByName("NAME")->SetAsString("w" + std::to_string(id));
            ds->Post();
          }
          ds->ApplyUpdates();
          EXPECT_EQ(written, 4);
          transaction->Rollback();
          const std::string committed = insert ? "1=n1,2=n2,3=n3,4=n4,5=n5,101=w1,102=w2" : "1=w1,2=w2,3=n3,4=n4,5=n5";
          EXPECT_EQ(ServerRows(n), committed);
          EXPECT_EQ(Hits(), 2);
          EXPECT_EQ(ds->CachedInsertCount() + ds->CachedEditCount(), 2);
          ds->ApplyUpdates();
          transaction->Commit();
          EXPECT_EQ(written, 6);
          const std::string all =
              insert ? "1=n1,2=n2,3=n3,4=n4,5=n5,101=w1,102=w2,103=w3,104=w4" : "1=w1,2=w2,3=w3,4=w4,5=n5";
          EXPECT_EQ(ServerRows(n), all);
          EXPECT_EQ(Hits(), 4);
          EXPECT_FALSE(ds->UpdatesPending());
          ds->OnUpdateRecord = nullptr;
          ds->Close();
        }
      }
    }
  }
}

// A pending delete, edit or insert, then a refresh: Lookup and Locate find the row as the dataset
// holds it (a deleted row not at all), two walks from First show every other row once, RecordCount
// agrees, and the apply then brings the server to what was shown.
enum class Pending { Delete, Edit, Insert };
TEST_P(BDatasetCachedReworkTest, APendingRowAfterARefreshIsFoundAndShownAsTheDatasetHoldsIt) {
  for (const Table& t : kNamed) {
    for (const Pending p : {Pending::Delete, Pending::Edit, Pending::Insert}) {
      SCOPED_TRACE(std::string(t.name) +
                   (p == Pending::Delete ? ", delete" : p == Pending::Edit ? ", edit" : ", insert"));
      ResetNamed(t);
      TIB_BDataset* ds = CachedNamed(t);
      ds->Open();
      GoTo(ds, 2);
      int id = 2;
      std::string name;
      if (p == Pending::Delete) {
        ds->Delete();
      } else if (p == Pending::Edit) {
        ds->Edit();
        ds->FieldByName("NAME")->SetAsString(name = "e2");
        ds->Post();
      } else {
        ds->Insert();
        ds->FieldByName("ID")->SetAsInteger(id = 100);
        ds->FieldByName("NAME")->SetAsString(name = "i100");
        ds->Post();
      }
      ds->Refresh();
      const Variant looked = ds->Lookup("ID", Variant(int32_t{id}), "NAME");
      if (p == Pending::Delete) {
        EXPECT_TRUE(looked.IsEmptyOrNull());
      } else {
        ASSERT_EQ(looked.kind(), Variant::Kind::Text);
        EXPECT_EQ(looked.AsText(), name);
      }
      const bool located = ds->Locate("ID", Variant(int32_t{id}), 0);
      EXPECT_EQ(located, p != Pending::Delete);
      if (located) {
        EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), id);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), name);
      }
      const std::string first = Shown(ds);
      EXPECT_EQ(Shown(ds), first);
      EXPECT_EQ(ds->RecordCount(), static_cast<int64_t>(RowSet(first).size()));
      EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(RowSet(first), RowSet(ServerRows(t.name)));
      EXPECT_EQ(Hits(), 1);
      ds->Close();
    }
  }
}

// A pending delete, edit (of a column, or of the key too) or insert kept over a plain commit (or with
// no commit at all), under each commit action that keeps the rows, the user on that row or on
// another, then a refresh: the dataset shows the user's values (a deleted row not at all, a new row
// once); a further edit changes that same pending row, and the apply writes it once with the user's
// last values.
TEST_P(BDatasetCachedReworkTest, APendingRowKeptOverACommitIsShownAndEditedInPlaceAfterARefresh) {
  struct Road {
    const char* name;
    TIB_CommitAction action;
    bool commit;
  };
  const Road kRoads[] = {{"caInvalidateCursor", caInvalidateCursor, true},
                         {"caRefresh", caRefresh, true},
                         {"caFetchAll", caFetchAll, true},
                         {"no commit", caInvalidateCursor, false}};
  struct Change {
    const char* name;
    Pending kind;
    int id;            // the row's ID once changed
    const char* rows;  // the rows then, % standing for its NAME
  };
  const Change kChanges[] = {{"delete", Pending::Delete, 2, "1=n1,3=n3,4=n4,5=n5"},
                             {"edit", Pending::Edit, 2, "1=n1,2=%,3=n3,4=n4,5=n5"},
                             {"edit of the key", Pending::Edit, 20, "1=n1,3=n3,4=n4,5=n5,20=%"},
                             {"insert", Pending::Insert, 100, "1=n1,2=n2,3=n3,4=n4,5=n5,100=%"}};
  for (const Table& t : kNamed) {
    for (const Road& road : kRoads) {
      for (const Change& c : kChanges) {
        for (const bool onRow : {true, false}) {
          SCOPED_TRACE(std::string(t.name) + ", " + road.name + ", " + c.name +
                       (onRow ? ", on that row" : ", past the last row"));
          // The rows once the pending change holds `name`.
          const auto rows = [&](const std::string& name) {
            std::string r = c.rows;
            if (const size_t at = r.find('%'); at != std::string::npos) r.replace(at, 1, name);
            return r;
          };
          ResetNamed(t);
          TIB_BDataset* ds =
              LiveCached(std::string("SELECT ID, NAME FROM ") + t.name + " ORDER BY ID", KeyOf(t), road.action);
          ds->Open();
          GoTo(ds, 2);
          if (c.kind == Pending::Delete) {
            ds->Delete();
          } else {
            if (c.kind == Pending::Edit)
              ds->Edit();
            else
              ds->Insert();
            ds->FieldByName("ID")->SetAsInteger(c.id);
            ds->FieldByName("NAME")->SetAsString("p");
            ds->Post();
          }
          if (!onRow) Shown(ds);
          if (road.commit) transaction->Commit();
          ds->Refresh();
          const std::string shown = Shown(ds);
          EXPECT_EQ(RowSet(shown), RowSet(rows("p"))) << shown;
          EXPECT_EQ(ds->RecordCount(), static_cast<int64_t>(RowSet(rows("p")).size()));
          std::string last = "p";
          if (c.kind != Pending::Delete) {
            if (!ds->Locate("ID", Variant(int32_t{c.id}), 0)) {
              ADD_FAILURE() << "row " << c.id << " is not shown";
              ds->CancelUpdates();
              ds->Close();
              continue;
            }
            EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "p");
            ds->Edit();
            ds->FieldByName("NAME")->SetAsString(last = "q");
            ds->Post();
            const std::string edited = Shown(ds);
            EXPECT_EQ(RowSet(edited), RowSet(rows(last))) << edited;
          }
          EXPECT_EQ(ds->CachedEditCount(), c.kind == Pending::Edit ? 1 : 0);
          EXPECT_EQ(ds->CachedInsertCount(), c.kind == Pending::Insert ? 1 : 0);
          EXPECT_EQ(ds->CachedDeleteCount(), c.kind == Pending::Delete ? 1 : 0);
          EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
          EXPECT_NO_THROW(ds->ApplyUpdates());
          transaction->Commit();
          EXPECT_FALSE(ds->UpdatesPending());
          EXPECT_EQ(ServerRows(t.name), rows(last));
          EXPECT_EQ(Hits(), 1);
          ds->Close();
        }
      }
    }
  }
}

// A dataset read from a position of its ordering: a pending edit of row 2 kept over a commit, the
// dataset opened again at row 4. A locate of row 2 checked on the server finds the user's row; the
// refreshes after it show that row, a further edit changes it, and the apply writes it once.
TEST_P(BDatasetCachedReworkTest, APendingRowBeforeARefinedPositionIsLocatedAndStaysTheUsers) {
  for (const Table& t : kNamed) {
    SCOPED_TRACE(t.name);
    ResetNamed(t);
    TIB_BDataset* ds = LiveCached(std::string("SELECT ID, NAME FROM ") + t.name, KeyOf(t), caInvalidateCursor);
    ds->OrderingItems().SetText("O=ID;ID DESC");
    ds->OrderingLinks().SetText("ID=1;POS");
    ds->SetOrderingItemNo(1);
    ds->Open(std::string(), "1", IB_NoRowNum);
    GoTo(ds, 2);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("p");
    ds->Post();
    transaction->Commit();
    ds->Close();
    ds->Open(std::string(), "4", IB_NoRowNum);
    ASSERT_TRUE(ds->HorizontalRefinement());
    ASSERT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{2}), lopCheckOnServer));
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "p");
    for (int i = 0; i < 2; ++i) {
      ds->Refresh();
      EXPECT_EQ(Shown(ds), "1=n1,2=p,3=n3,4=n4,5=n5");
    }
    GoTo(ds, 2);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("q");
    ds->Post();
    EXPECT_EQ(ds->CachedEditCount(), 1);
    EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
    EXPECT_NO_THROW(ds->ApplyUpdates());
    transaction->Commit();
    EXPECT_EQ(ServerRows(t.name), "1=n1,2=q,3=n3,4=n4,5=n5");
    EXPECT_EQ(Hits(), 1);
    ds->Close();
  }
}

// The bookmark of a pending insert or edit brings the user back to that row after Last, after a
// refresh and after a second insert; the row is the one the apply then writes.
TEST_P(BDatasetCachedReworkTest, ABookmarkOfAPendingRowLeadsBackToIt) {
  for (const Table& t : kNamed) {
    for (const bool insert : {true, false}) {
      SCOPED_TRACE(std::string(t.name) + (insert ? ", insert" : ", edit"));
      ResetNamed(t);
      TIB_BDataset* ds = CachedNamed(t);
      ds->Open();
      const int id = insert ? 101 : 3;
      if (insert) {
        ds->Insert();
        ds->FieldByName("ID")->SetAsInteger(id);
      } else {
        GoTo(ds, id);
        ds->Edit();
      }
      ds->FieldByName("NAME")->SetAsString("p");
      ds->Post();
      const std::string bm = ds->Bookmark();
      ASSERT_FALSE(bm.empty());
      const auto back = [&](const char* after) {
        SCOPED_TRACE(after);
        ds->SetBookmark(bm);
        EXPECT_FALSE(ds->Bof());
        EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), id);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "p");
        EXPECT_EQ(ds->Bookmark(), bm);
      };
      ds->Last();
      back("Last");
      ds->Refresh();
      back("a refresh");
      ds->Insert();
      ds->FieldByName("ID")->SetAsInteger(102);
      ds->FieldByName("NAME")->SetAsString("q");
      ds->Post();
      back("a second insert");
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(t.name), insert ? "1=n1,2=n2,3=n3,4=n4,5=n5,101=p,102=q" : "1=n1,2=n2,3=p,4=n4,5=n5,102=q");
      EXPECT_EQ(Hits(), 2);
      ds->Close();
    }
  }
}

// A value the server refuses at the apply, on an edit and on an insert: the current row stays the
// refused one, and the user edits it there, posts, applies and commits; the server then holds the
// corrected row once and nothing else changed.
struct Refusal {
  const char* name;
  const char* column;
  std::optional<int> bad;  // nullopt: NULL
  int good;
  const char* error;  // a part of the server's message
};
const Refusal kRefusals[] = {
    {"check", "V", -1, 5, "CHECK"},
    {"unique", "UQ", 2, 50, "UNIQUE"},
    {"foreign key", "P", 99, 1, "FOREIGN KEY"},
    {"not null", "NN", std::nullopt, 7, "NN"},
    {"trigger", "W", 13, 5, "row refused by its trigger"},
};

TEST_P(BDatasetCachedReworkTest, ARefusedRowIsCorrectedInPlaceAndApplied) {
  for (const Table& t : kRefusing) {
    for (const bool insert : {false, true}) {
      for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(std::string(t.name) + (insert ? ", insert, " : ", edit, ") + r.name);
        Restart();
        const std::string n = t.name;
        Exec("DELETE FROM " + n);
        for (int i = 1; i <= 3; ++i) {
          const std::string v = std::to_string(i);
          Exec("INSERT INTO " + n + " VALUES (" + v + ", 0, " + v + ", " + v + ", 1, " + v + ", 0)");
        }
        const std::string before = ServerRows(n, "X") + "|" + ServerRows(n, r.column);
        TIB_BDataset* ds = Cached(t, "SELECT ID, X, V, UQ, P, NN, W FROM " + n + " ORDER BY ID");
        // A NULL the dataset's own check of required columns would refuse at the post already.
        ds->SetCheckRequired(r.bad.has_value());
        ds->Open();
        const int id = insert ? 100 : 1;
        if (insert) {
          ds->Insert();
          ds->FieldByName("ID")->SetAsInteger(id);
          for (const char* c : {"V", "UQ", "NN"}) ds->FieldByName(c)->SetAsInteger(40);
          ds->FieldByName("P")->SetAsInteger(1);
          ds->FieldByName("W")->SetAsInteger(0);
        } else {
          GoTo(ds, id);
          ds->Edit();
        }
        ds->FieldByName("X")->SetAsInteger(9);
        if (r.bad)
          ds->FieldByName(r.column)->SetAsInteger(*r.bad);
        else
          ds->FieldByName(r.column)->SetIsNull(true);
        ds->Post();
        try {
          ds->ApplyUpdates();
          ADD_FAILURE() << "the apply of a refused row reported success";
        } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(ServerRows(n, "X") + "|" + ServerRows(n, r.column), before);
        EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), id);
        ds->Edit();
        ds->FieldByName(r.column)->SetAsInteger(r.good);
        ds->Post();
        EXPECT_EQ(ds->FieldByName("X")->AsInteger(), 9);
        ds->ApplyUpdates();
        transaction->Commit();
        EXPECT_FALSE(ds->UpdatesPending());
        // The corrected row once, with the value typed before the refusal and the correction.
        EXPECT_EQ(ServerText("SELECT CAST(COUNT(*) AS VARCHAR(10)) || ':' || CAST(MIN(X) AS VARCHAR(10)) || ':' || "
                             "CAST(MIN(" + std::string(r.column) + ") AS VARCHAR(10)) FROM " + n +
                             " WHERE ID = " + std::to_string(id)),
                  "1:9:" + std::to_string(r.good));
        EXPECT_EQ(ServerText("SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM " + n), insert ? "4" : "3");
        EXPECT_EQ(ServerText("SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM " + n + " WHERE ID <> " + std::to_string(id) +
                             " AND X = 0"),
                  insert ? "3" : "2");
        ds->Close();
      }
    }
  }
}

}  // namespace
}  // namespace lumbro
