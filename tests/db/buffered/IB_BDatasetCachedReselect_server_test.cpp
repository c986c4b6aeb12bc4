// Cached updates across a change of what the dataset selects, against the real Firebird server, on a
// keyed table and on one without a key: a posted search, a server filter and a new sort keep the
// pending edits, inserts and deletes and the apply stores them; a new SQL text or new key links are
// refused while changes are pending; the memory filter judges a pending row by the values it shows,
// before and after a refresh. Every expectation is read from a second attachment or a fresh dataset.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <string>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/buffered/cachedRows.h"

namespace lumbro {
namespace {

using Table = test::CachedTable;
constexpr const auto& kTables = test::kKeyedAndUnkeyed;

class BDatasetCachedReselectTest : public test::CachedRowsTest {
 protected:
  std::vector<std::string> Schema() const override {
    std::vector<std::string> sql = {"CREATE TABLE HITS (K VARCHAR(1))"};
    for (const Table& t : kTables)
      sql.push_back(std::string("CREATE TABLE ") + t.name + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", NAME VARCHAR(20))");
    return sql;
  }
  void Exec(const std::string& sql) { ASSERT_EQ(scratch->Execute(sql), "") << sql; }
  // The table holds exactly these rows ("1, 'Alfa'" ...), nothing counted, no snapshot kept.
  void Reset(const Table& t, std::initializer_list<const char*> rows) {
    if (transaction->Started()) transaction->Commit();
    Exec(std::string("DELETE FROM ") + t.name);
    for (const char* r : rows) Exec(std::string("INSERT INTO ") + t.name + " VALUES (" + r + ")");
  }
  TIB_BDataset* Cached(const Table& t) {
    return LiveCached(std::string("SELECT ID, NAME FROM ") + t.name + " ORDER BY ID", KeyOf(t), caRefresh);
  }
  static void GoTo(TIB_BDataset* ds, int id) { ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{id}), 0)) << id; }
  // Row 2 renamed e2, row 3 deleted, row 100 inserted: all pending.
  static void ThreeChanges(TIB_BDataset* ds) {
    GoTo(ds, 2);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("e2");
    ds->Post();
    GoTo(ds, 3);
    ds->Delete();
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(100);
    ds->FieldByName("NAME")->SetAsString("i100");
    ds->Post();
  }
  static std::string Counts(TIB_BDataset* ds) {
    return std::to_string(ds->CachedEditCount()) + "/" + std::to_string(ds->CachedInsertCount()) + "/" +
           std::to_string(ds->CachedDeleteCount());
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetCachedReselectTest);

// A change of what the dataset selects, made on the open dataset (and on a fresh one to compare).
struct Reselect {
  const char* name;
  std::function<void(TIB_BDataset*, TIB_Session*)> change;
};
const Reselect kReselects[] = {
    {"posted search",
     [](TIB_BDataset* ds, TIB_Session* s) {
       auto* source = new TIB_DataSource(s);
       source->SetDataset(ds);
       auto* criteria = new TIB_DataLink(s);
       criteria->SetDataSource(source);
       ds->Search();
       criteria->SetAdvSearchWhere("ID <= 3 OR ID >= 100");
       ds->PostSearch();
     }},
    {"server filter",
     [](TIB_BDataset* ds, TIB_Session*) {
       ds->SetFilterInSQLText("ID < 4 OR ID >= 100");
       ds->SetFiltered(true);
     }},
    {"new sort",
     [](TIB_BDataset* ds, TIB_Session*) {
       ds->OrderingItems().SetText("O=NAME;NAME DESC");
       ds->SetOrderingItemNo(-1);
     }},
};

// A pending edit, delete and insert, then the change: the counts stay, the rows show the user's
// values, the apply stores every change once and the dataset shows what a fresh one shows.
TEST_P(BDatasetCachedReselectTest, AChangeOfWhatIsSelectedKeepsPendingChanges) {
  for (const Table& t : kTables) {
    for (const Reselect& r : kReselects) {
      SCOPED_TRACE(std::string(t.name) + ", " + r.name);
      Reset(t, {"1, 'n1'", "2, 'n2'", "3, 'n3'", "4, 'n4'", "5, 'n5'"});
      TIB_BDataset* ds = Cached(t);
      ds->Open();
      ThreeChanges(ds);
      r.change(ds, session);
      EXPECT_EQ(Counts(ds), "1/1/1");
      const std::string shown = Shown(ds);
      EXPECT_EQ(RowSet(shown).count("2=e2"), 1u) << shown;
      EXPECT_EQ(RowSet(shown).count("100=i100"), 1u) << shown;
      EXPECT_EQ(RowSet(shown).count("3=n3"), 0u) << shown;
      EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,4=n4,5=n5,100=i100");
      EXPECT_EQ(Counts(ds), "0/0/0");
      TIB_BDataset* fresh = Cached(t);
      fresh->Open();
      r.change(fresh, session);
      ds->Refresh();
      EXPECT_EQ(Shown(ds), Shown(fresh));
      fresh->Close();
      ds->Close();
    }
  }
}

// A WHERE section added to an open dataset with two ordering items and a pending edit, delete and
// insert: the dataset goes on showing its rows, and an apply (at once or later) stores the changes;
// the section selects from the next prepare on (a close and open, or a refresh), which keeps the
// changes.
TEST_P(BDatasetCachedReselectTest, AWhereSectionAddedToAnOpenDatasetTakesEffectAtTheNextPrepare) {
  const std::pair<const char*, std::function<void(TIB_BDataset*)>> nexts[] = {
      {"none", nullptr},
      {"close and open",
       [](TIB_BDataset* ds) {
         ds->Close();
         ds->Open();
       }},
      {"refresh", [](TIB_BDataset* ds) { ds->Refresh(); }},
  };
  for (const Table& t : kTables) {
    for (const auto& [name, next] : nexts) {
      SCOPED_TRACE(std::string(t.name) + ", next prepare: " + name);
      Reset(t, {"1, 'n1'", "2, 'n2'", "3, 'n3'", "4, 'n4'", "5, 'n5'"});
      TIB_BDataset* ds = Cached(t);
      ds->OrderingItems().SetText("ID=ID;NAME=NAME");
      ds->SetOrderingItemNo(1);
      ds->Open();
      ThreeChanges(ds);
      const std::string before = Shown(ds);
      ds->SQLWhere().Add("WHERE ID < 3 OR ID >= 100");
      EXPECT_TRUE(ds->Active());
      EXPECT_EQ(Counts(ds), "1/1/1");
      // At once, or once the rows were read again.
      if (!next) ds->ApplyUpdates();
      EXPECT_EQ(Shown(ds), before);
      if (next) {
        next(ds);
        EXPECT_EQ(RowSet(Shown(ds)), RowSet("1=n1,2=e2,100=i100"));
        EXPECT_EQ(Counts(ds), "1/1/1");
      }
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,4=n4,5=n5,100=i100");
      ds->Close();
      ds->Open();
      EXPECT_EQ(Shown(ds), "1=n1,2=e2,100=i100");
      ds->Close();
    }
  }
}

// A new SQL text, new key links, a key select of the user's, keys-only or whole-row fetching or a
// new key relation given to a dataset with a pending change are refused, saying how many changes are
// pending, and change nothing; without pending changes they are taken.
struct StatementChange {
  const char* name;
  std::function<void(TIB_BDataset*, const Table&)> change;
  // What the change sets, to tell it was not taken.
  std::function<std::string(TIB_BDataset*)> setting;
};
const StatementChange kStatementChanges[] = {
    {"SQL text", [](TIB_BDataset* ds, const Table& t) { ds->SetSQLText(std::string("SELECT ID, NAME FROM ") + t.name); },
     [](TIB_BDataset* ds) { return ds->SQL().Text(); }},
    {"key links", [](TIB_BDataset* ds, const Table& t) { ds->KeyLinks().SetText(t.keyed ? "ID" : "NAME"); },
     [](TIB_BDataset* ds) { return ds->KeyLinks().Text(); }},
    {"custom key select",
     [](TIB_BDataset* ds, const Table& t) {
       ds->SQLCustomKeySelect().SetText(std::string("SELECT ID, NAME FROM ") + t.name + " WHERE " +
                                        (t.keyed ? std::string("ID") : std::string(t.name) + ".RDB$DB_KEY") +
                                        " = :BIND_0");
     },
     [](TIB_BDataset* ds) { return ds->SQLCustomKeySelect().Text(); }},
    {"fetch whole rows", [](TIB_BDataset* ds, const Table&) { ds->SetFetchWholeRows(!ds->FetchWholeRows()); },
     [](TIB_BDataset* ds) { return std::string(ds->FetchWholeRows() ? "whole" : "keys"); }},
    {"key relation", [](TIB_BDataset* ds, const Table& t) { ds->SetKeyRelation(t.name); },
     [](TIB_BDataset* ds) { return ds->KeyRelation(); }},
};

TEST_P(BDatasetCachedReselectTest, ANewStatementIsRefusedWhileChangesArePending) {
  for (const Table& t : kTables) {
    for (const StatementChange& c : kStatementChanges) {
      for (const bool open : {true, false}) {
        SCOPED_TRACE(std::string(t.name) + ", " + c.name + (open ? ", open" : ", closed"));
        Reset(t, {"1, 'n1'", "2, 'n2'", "3, 'n3'", "4, 'n4'", "5, 'n5'"});
        TIB_BDataset* ds = Cached(t);
        ds->Open();
        ThreeChanges(ds);
        if (!open) ds->Close();
        const std::string sql = ds->SQL().Text();
        const std::string keys = ds->KeyLinks().Text();
        const std::string setting = c.setting(ds);
        try {
          c.change(ds, t);
          ADD_FAILURE() << "the change was taken";
        } catch (const EIB_DatasetError& e) {
          EXPECT_NE(std::string(e.what()).find("3 cached changes are pending"), std::string::npos) << e.what();
        }
        EXPECT_EQ(ds->SQL().Text(), sql);
        EXPECT_EQ(ds->KeyLinks().Text(), keys);
        EXPECT_EQ(c.setting(ds), setting);
        EXPECT_EQ(Counts(ds), "1/1/1");
        ds->Open();
        ds->ApplyUpdates();
        transaction->Commit();
        EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,4=n4,5=n5,100=i100");
        // Nothing pending: the change is taken.
        c.change(ds, t);
        ds->Open();
        EXPECT_EQ(RowSet(Shown(ds)), RowSet(ServerRows(t.name)));
        ds->Close();
      }
    }
  }
}

// The memory filter tests a row by the values the dataset shows: a pending rename or insert out of
// the filter hides the row, one into it shows it, before and after a refresh, a re-open and the apply.
TEST_P(BDatasetCachedReselectTest, TheMemoryFilterJudgesPendingRowsByTheirShownValues) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    Reset(t, {"1, 'Alfa'", "2, 'Bolt'", "3, 'Core'", "4, 'Bee'"});
    TIB_BDataset* ds = Cached(t);
    ds->Open();
    for (const auto& [id, name] : {std::pair{2, "Zed"}, std::pair{3, "Bx"}}) {
      GoTo(ds, id);
      ds->Edit();
      ds->FieldByName("NAME")->SetAsString(name);
      ds->Post();
    }
    for (const auto& [id, name] : {std::pair{5, "Cx"}, std::pair{6, "By"}}) {
      ds->Insert();
      ds->FieldByName("ID")->SetAsInteger(id);
      ds->FieldByName("NAME")->SetAsString(name);
      ds->Post();
    }
    ds->SetFilterInMemText("NAME STARTING 'B'");
    ds->SetFiltered(true);
    const std::multiset<std::string> wanted = {"3=Bx", "4=Bee", "6=By"};
    EXPECT_EQ(RowSet(Shown(ds)), wanted);
    ds->Refresh();
    EXPECT_EQ(RowSet(Shown(ds)), wanted);
    ds->Close();
    ds->Open();
    EXPECT_EQ(RowSet(Shown(ds)), wanted);
    ds->ApplyUpdates();
    transaction->Commit();
    EXPECT_EQ(ServerRows(t.name), "1=Alfa,2=Zed,3=Bx,4=Bee,5=Cx,6=By");
    ds->Refresh();
    EXPECT_EQ(RowSet(Shown(ds)), wanted);
    ds->SetFiltered(false);
    EXPECT_EQ(RowSet(Shown(ds)), RowSet(ServerRows(t.name)));
    ds->Close();
  }
}

}  // namespace
}  // namespace lumbro
