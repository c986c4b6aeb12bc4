// The row a buffered dataset shows after a post or an apply that asked for a re-read (its buffer
// synchro flags) while no RETURNING clause is used, against the real Firebird server: the server's
// row, its triggers' changes and a key a trigger assigned included, so that the next edit of the
// row finds it. Every expectation is read from a second attachment.
#include <gtest/gtest.h>

#include <string>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/buffered/cachedRows.h"

namespace lumbro {
namespace {

class BDatasetResyncTest : public test::CachedRowsTest {
 protected:
  std::vector<std::string> Schema() const override {
    return {"CREATE TABLE HITS (K VARCHAR(1))",
            "CREATE GENERATOR G",
            "SET GENERATOR G TO 50",
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
            "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(G, 1); "
            "NEW.V = NEW.V * 10; END",
            "CREATE TRIGGER T_BU FOR T BEFORE UPDATE AS BEGIN NEW.V = NEW.V * 2; END",
            "INSERT INTO T VALUES (1, 1)",
            "INSERT INTO T VALUES (2, 2)"};
  }
  // What the server holds of row `id`'s V ("" for no row).
  std::string ServerV(int id) {
    return ServerText("SELECT CAST(V AS VARCHAR(20)) FROM T WHERE ID = " + std::to_string(id));
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetResyncTest);

// An edit typed 7 is shown as the 14 its trigger stored; a new row without a key is shown with the
// key and value its trigger gave, and its next edit is stored on that row. Plain and cached.
TEST_P(BDatasetResyncTest, TheRowShownAfterAWriteIsTheServersRow) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "plain");
    TIB_BDataset* ds = LiveCached("SELECT ID, V FROM T ORDER BY ID", "ID", caRefresh);
    ds->SetCachedUpdates(cached);
    ds->SetUseReturningClause(false);
    ds->SetBufferSynchroFlags(TIB_BDataset::bsAfterEdit | TIB_BDataset::bsAfterInsert);
    // The key is the trigger's to give.
    ds->SetCheckRequired(false);
    const auto write = [&] {
      ds->Post();
      if (cached) ds->ApplyUpdates();
    };
    ds->Open();
    ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{1}), 0));
    ds->Edit();
    ds->FieldByName("V")->SetAsInteger(7);
    write();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds->FieldByName("V")->AsString(), "14");

    const std::string key = ServerText("SELECT CAST(GEN_ID(G, 0) + 1 AS VARCHAR(20)) FROM RDB$DATABASE");
    ds->Insert();
    ds->FieldByName("V")->SetAsInteger(3);
    write();
    EXPECT_EQ(ds->FieldByName("ID")->AsString(), key);
    EXPECT_EQ(ds->FieldByName("V")->AsString(), "30");
    ds->Edit();
    ds->FieldByName("V")->SetAsInteger(5);
    write();
    EXPECT_EQ(ds->FieldByName("V")->AsString(), "10");
    transaction->Commit();
    EXPECT_EQ(ServerV(std::stoi(key)), "10");
    EXPECT_EQ(ServerV(1), "14");
    ds->Close();
  }
}

}  // namespace
}  // namespace lumbro
