// The buffered dataset's filter against the real Firebird server: a server
// part that goes into the WHERE clause (alone and together with an
// in-memory part), quotes inside filter values, filter texts that would
// reach beyond the WHERE condition, filters changed on an open dataset,
// and moves that pass the rows the filter hides.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

constexpr int kRows = 30;

class BDatasetFilterServerTest : public test::ShuffledRowsTest {
 protected:
  // GRP is ID mod 3; names "n" ID, but two that hold a quote.
  std::vector<std::string> Schema() const override {
    return {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, NAME VARCHAR(30))",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                ") DO BEGIN INSERT INTO T (ID, GRP, NAME) VALUES (:I, MOD(:I, 3), IIF(:I = 7, "
                "'O''Brien', IIF(:I = 8, 'it''s (1)', 'n' || :I))); I = I + 1; END END"};
  }

  TIB_BDataset* Dataset(bool wholeRows) { return Keyed("SELECT ID, GRP, NAME FROM T ORDER BY ID", wholeRows); }

  // The ids of the shown rows, from the first to the last.
  static std::vector<int> Shown(TIB_BDataset* ds) {
    std::vector<int> ids;
    for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(ds->Fields().ByName("ID")->GetAsInteger());
    return ids;
  }

  static std::vector<int> Ids(bool (*pick)(int)) {
    std::vector<int> ids;
    for (int id = 1; id <= kRows; ++id)
      if (pick(id)) ids.push_back(id);
    return ids;
  }

};

// The cases with key links defined by the dataset and set by hand.
class BDatasetFilterKeyLinksTest : public test::UnderKeyLinkSetups<BDatasetFilterServerTest> {};
LUMBRO_KEY_LINK_SETUPS(BDatasetFilterKeyLinksTest);

struct ServerFilterCase {
  const char* sqlFilter;
  const char* memFilter;
  const char* sent;  // what the prepared WHERE holds
  bool (*pick)(int id);
  int serverRows;  // rows the server sends
};

void PrintTo(const ServerFilterCase& c, std::ostream* os) { *os << c.sqlFilter << " / " << c.memFilter; }

class ServerFilter : public BDatasetFilterServerTest,
                     public ::testing::WithParamInterface<std::tuple<ServerFilterCase, test::DatasetSetup>> {
 protected:
  test::KeyLinksBy KeyLinksSetup() const override { return std::get<1>(GetParam()).keyLinks; }
};

// The server part reaches the server as a condition (the rows it leaves
// out never arrive); the in-memory part hides rows that did arrive.
TEST_P(ServerFilter, SendsTheConditionAndShowsTheRowsThatPass) {
  const ServerFilterCase& c = std::get<0>(GetParam());
  const std::vector<int> want = Ids(c.pick);
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rows" : "keys only");
    TIB_BDataset* ds = Dataset(whole);
    ds->SetFilterInSQLText(c.sqlFilter);
    ds->SetFilterInMemText(c.memFilter);
    ds->SetFiltered(true);
    ds->Open();
    // The count the server gives holds the condition too.
    if (*c.memFilter == '\0') {
      EXPECT_EQ(ds->RecordCount(), c.serverRows);
    }
    EXPECT_EQ(Shown(ds), want);
    EXPECT_NE(ds->PreparedSQLList().Text().find(c.sent), std::string::npos) << ds->PreparedSQLList().Text();
    EXPECT_EQ(ds->NodeList().GetItemCount(), c.serverRows);
    EXPECT_EQ(ds->BufferRowCount(), static_cast<int>(want.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ServerFilter,
    ::testing::Combine(::testing::Values(
        ServerFilterCase{"GRP = 1", "", "GRP = 1", [](int id) { return id % 3 == 1; }, 10},
        ServerFilterCase{"GRP = 1 AND ID < 20", "ID > 5 OR NAME = 'n1'", "GRP = 1 AND ID < 20",
                         [](int id) { return id % 3 == 1 && id < 20 && (id > 5 || id == 1); }, 7},
        ServerFilterCase{"NAME = 'O''Brien'", "", "NAME = 'O''Brien'", [](int id) { return id == 7; }, 1},
        ServerFilterCase{"NAME = \"it's (1)\" OR NAME = 'n9'", "", "NAME = 'it''s (1)'",
                         [](int id) { return id == 8 || id == 9; }, 2},
        ServerFilterCase{"NAME = 'n1*'", "", "NAME STARTING 'n1'",
                         [](int id) { return id == 1 || (id >= 10 && id <= 19); }, 11},
        ServerFilterCase{"::SQL::MOD(ID, 10) = 0", "", "MOD(ID, 10) = 0", [](int id) { return id % 10 == 0; }, 3}),
                       test::KeyLinkSetups()));

// A filter text that would reach beyond its condition is refused before
// anything is sent, and the dataset stays closed.
TEST_P(BDatasetFilterKeyLinksTest, FilterThatLeavesItsConditionIsRefused) {
  for (const char* text : {"ID = 0)) OR ((ID > 0", "ID = 1;", "::SQL::ID = 1) OR (1 = 1", "ID = 1--"}) {
    SCOPED_TRACE(text);
    TIB_BDataset* ds = Dataset(true);
    ds->SetFilterInSQLText(text);
    ds->SetFiltered(true);
    const std::string raised = test::RaisedBy([&] { ds->Open(); });
    EXPECT_EQ(raised.rfind("Invalid Filter Syntax: ", 0), 0u) << raised;
    EXPECT_FALSE(ds->Active());
  }
}

// Changing the in-memory filter, Filtered or OnFilterRecord on an open
// dataset tests the buffered rows again; a new server part opens again.
TEST_P(BDatasetFilterKeyLinksTest, ChangesOnAnOpenDatasetTakeEffectAtOnce) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rows" : "keys only");
    TIB_BDataset* ds = Dataset(whole);
    ds->SetFilterInMemText("GRP = 0");
    ds->SetFiltered(true);
    ds->Open();
    EXPECT_EQ(Shown(ds), Ids([](int id) { return id % 3 == 0; }));
    // Standing on a row that the new filter hides: the current row moves
    // to a shown one.
    ds->SetRowNum(2);
    ASSERT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), 6);
    ds->SetFilterInMemText("GRP = 1");
    EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger() % 3, 1);
    EXPECT_EQ(ds->BufferRowCount(), 10);
    EXPECT_EQ(Shown(ds), Ids([](int id) { return id % 3 == 1; }));
    ds->SetFiltered(false);
    EXPECT_EQ(Shown(ds), Ids([](int) { return true; }));
    ds->SetFiltered(true);
    EXPECT_EQ(Shown(ds), Ids([](int id) { return id % 3 == 1; }));
    // A text that does not compile leaves the filter as it was.
    EXPECT_THROW(ds->SetFilterInMemText("NOSUCH = 1"), EIB_Error);
    EXPECT_EQ(ds->FilterInMemText(), "GRP = 1");
    EXPECT_EQ(Shown(ds), Ids([](int id) { return id % 3 == 1; }));
    ds->SetOnFilterRecord([](TIB_BDataset&, TIB_Row& row, bool& accept) {
      accept = row.ByName("ID")->GetAsInteger() % 2 == 0;
    });
    EXPECT_EQ(Shown(ds), Ids([](int id) { return id % 3 == 1 && id % 2 == 0; }));
    ds->SetOnFilterRecord(nullptr);
    ds->SetFilterInMemText("");
    EXPECT_EQ(Shown(ds), Ids([](int) { return true; }));
    ds->SetFilterInSQLText("ID > 25");
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(Shown(ds), Ids([](int id) { return id > 25; }));
    EXPECT_EQ(ds->NodeList().GetItemCount(), 5);
    ds->SetFiltered(false);
    EXPECT_EQ(Shown(ds), Ids([](int) { return true; }));
  }
}

// Moves by one row, to a row number and to the ends count shown rows only,
// both ways, while the rows are still being fetched.
TEST_P(BDatasetFilterKeyLinksTest, MovesPassTheHiddenRows) {
  const std::vector<int> want = Ids([](int id) { return id % 3 == 2 && id != 11; });
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rows" : "keys only");
    TIB_BDataset* ds = Dataset(whole);
    ds->SetFilterInMemText("GRP = 2 AND ID <> 11");
    ds->SetFiltered(true);
    ds->Open();
    ds->SetRowNum(3);
    EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), want[2]);
    EXPECT_FALSE(ds->BufferHasEof());
    ds->Next();
    EXPECT_EQ(ds->RowNum(), 4);
    EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), want[3]);
    ds->Last();
    EXPECT_EQ(ds->RowNum(), static_cast<int>(want.size()));
    EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), want.back());
    std::vector<int> back;
    for (; !ds->Bof(); ds->Prior()) back.push_back(ds->Fields().ByName("ID")->GetAsInteger());
    EXPECT_EQ(back, std::vector<int>(want.rbegin(), want.rend()));
    EXPECT_EQ(ds->BufferRowCount(), static_cast<int>(want.size()));
    EXPECT_EQ(ds->NodeList().GetItemCount(), kRows);
  }
}

// A dataset opened in the middle of its ordering reads both ways through
// its positioning cursors, which carry the server part too; the in-memory
// part hides rows on both sides.
TEST_P(BDatasetFilterKeyLinksTest, OpenedInTheMiddleFiltersBothWays) {
  const std::vector<int> want = Ids([](int id) { return id % 3 == 1 && id != 16 && id != 4; });
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rows" : "keys only");
    TIB_BDataset* ds = Dataset(whole);
    ds->SetSQLText("SELECT ID, GRP, NAME FROM T");
    ds->OrderingItems().SetText("O=ID;ID DESC");
    ds->OrderingLinks().SetText("ID=1;POS");
    ds->SetOrderingItemNo(1);
    ds->SetFilterInSQLText("GRP = 1");
    ds->SetFilterInMemText("ID <> 16 AND ID <> 4");
    ds->SetFiltered(true);
    ds->Open(std::string(), "'13'", IB_NoRowNum);
    ASSERT_TRUE(ds->HorizontalRefinement());
    ASSERT_EQ(ds->RefineZone(), rzMid);
    std::vector<int> forward;
    for (; !ds->Eof(); ds->Next()) forward.push_back(ds->Fields().ByName("ID")->GetAsInteger());
    EXPECT_EQ(forward, (std::vector<int>{13, 19, 22, 25, 28}));
    std::vector<int> back;
    for (ds->Prior(); !ds->Bof(); ds->Prior()) back.push_back(ds->Fields().ByName("ID")->GetAsInteger());
    EXPECT_EQ(back, std::vector<int>(want.rbegin(), want.rend()));
    EXPECT_EQ(ds->BufferRowCount(), static_cast<int>(want.size()));
    EXPECT_EQ(ds->NodeList().GetItemCount(), 10);
  }
}

}  // namespace
}  // namespace lumbro
