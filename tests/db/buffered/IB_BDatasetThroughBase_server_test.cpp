// A buffered dataset handed out as a plain TIB_Dataset (a data source's Dataset(), generic code such
// as a grid or an export) answers for its buffer: after Last, FetchAll, a locate and a refresh, the
// loop First/Eof/Next over the base class visits every row the server holds, and the positions, the
// buffer row and the bookmarks read through the base class are the buffer's, against the real server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

constexpr int kRows = 300;

class BDatasetThroughBaseTest : public ::testing::TestWithParam<test::DatasetSetup>, public test::ServerSession {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("bdbase"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))"), "");
    ASSERT_EQ(scratch->Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                               ") DO BEGIN INSERT INTO T (ID, NAME) VALUES (:I * 10, 'row' || :I); I = I + 1; END END"),
              "");
    connection = NewConnection();
    transaction = NewTransaction(connection);
  }

  void TearDown() override {
    ds.reset();
    Close();
  }

  void OpenDataset() {
    ds.reset(new TIB_BDataset(nullptr));
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText("SELECT ID, NAME FROM T ORDER BY ID");
    test::ApplyKeyLinks(ds.get(), GetParam().keyLinks, "ID");
    ds->SetFetchWholeRows(GetParam().wholeRows);
    ds->Open();
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }
  // The row number of the row with this ID in the select's order, as the server counts it.
  int32_t ServerRowNum(int id) {
    return static_cast<int32_t>(Scalar("SELECT COUNT(*) FROM T WHERE ID <= " + std::to_string(id)));
  }

  // What generic code does with any dataset.
  static std::vector<int> Walk(TIB_Dataset* d) {
    std::vector<int> ids;
    for (d->First(); !d->Eof(); d->Next()) ids.push_back(d->FieldByName("ID")->AsInteger());
    return ids;
  }
  // The IDs in the select's order, as the server lists them.
  std::vector<int> ServerIds() {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    EXPECT_EQ(scratch->QueryTexts("SELECT CAST(LIST(ID, ',') AS VARCHAR(8000)) FROM (SELECT ID FROM T ORDER BY ID)",
                                  rows, first),
              "");
    std::vector<int> ids;
    if (first.empty() || !first[0]) return ids;
    std::stringstream text(*first[0]);
    for (std::string id; std::getline(text, id, ',');) ids.push_back(std::stoi(id));
    return ids;
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds;
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetThroughBaseTest);

struct Step {
  const char* name;
  std::function<void(TIB_BDataset&)> run;
  int standsOn;  // the ID of the row the step leaves current
};

TEST_P(BDatasetThroughBaseTest, AGenericWalkVisitsEveryRowAfterEachStep) {
  const std::vector<int> server = ServerIds();
  ASSERT_EQ(server.size(), static_cast<size_t>(kRows));
  const std::vector<Step> steps = {
      {"Last", [](TIB_BDataset& d) { d.Last(); }, kRows * 10},
      {"FetchAll", [](TIB_BDataset& d) { d.FetchAll(); }, 10},
      {"a locate", [](TIB_BDataset& d) { ASSERT_TRUE(d.Locate("ID", Variant(1500), 0)); }, 1500},
      {"a refresh", [](TIB_BDataset& d) {
         d.SetRowNum(40);
         d.Refresh();
       }, 400},
  };
  for (const Step& step : steps) {
    for (const bool bySource : {false, true}) {
      SCOPED_TRACE(std::string("after ") + step.name + (bySource ? ", through a data source" : ""));
      OpenDataset();
      step.run(*ds);
      if (HasFatalFailure()) return;
      std::unique_ptr<TIB_DataSource, TComponentDeleter> source(new TIB_DataSource(nullptr));
      source->SetDataset(ds.get());
      TIB_Dataset* base = bySource ? source->Dataset() : ds.get();
      ASSERT_EQ(base, ds.get());

      // Where the step left the dataset, read through the base class.
      EXPECT_EQ(base->FieldByName("ID")->AsInteger(), step.standsOn);
      EXPECT_EQ(base->RowNum(), ServerRowNum(step.standsOn));
      EXPECT_FALSE(base->Bof());
      EXPECT_FALSE(base->Eof());
      EXPECT_FALSE(source->GetEof());
      EXPECT_EQ(base->BofRowNum(), 0);
      if (base->BufferHasEof()) {
        EXPECT_EQ(base->EofRowNum(), kRows + 1);
      }
      const std::string bookmark = base->Bookmark();

      // The buffer row, moved through the base class, leaves the current row where it is.
      base->SetBufferRowNum(7);
      EXPECT_EQ(base->BufferRowNum(), 7);
      EXPECT_EQ(base->BufferFields().ByName("ID")->AsInteger(), server[6]);
      EXPECT_EQ(base->BufferFieldByName("ID")->AsInteger(), server[6]);
      ASSERT_NE(base->FindBufferField("ID"), nullptr);
      EXPECT_EQ(base->FindBufferField("ID")->AsInteger(), server[6]);
      EXPECT_FALSE(base->BufferBof());
      EXPECT_FALSE(base->BufferEof());
      EXPECT_FALSE(base->BufferBookmark().empty());
      EXPECT_EQ(base->RowNum(), ServerRowNum(step.standsOn));

      // The walk, and the end it stops at.
      EXPECT_EQ(Walk(base), server);
      EXPECT_TRUE(base->Eof());
      EXPECT_TRUE(source->GetEof());
      EXPECT_TRUE(base->BufferHasEof());
      EXPECT_EQ(base->EofRowNum(), kRows + 1);
      EXPECT_NO_THROW(base->ValidateRows());

      // Back through the base class: by row number, then by the bookmark taken before.
      base->SetRowNum(kRows);
      EXPECT_EQ(base->FieldByName("ID")->AsInteger(), server.back());
      EXPECT_FALSE(base->Eof());
      base->SetBookmark(bookmark);
      EXPECT_EQ(base->FieldByName("ID")->AsInteger(), step.standsOn);
      EXPECT_EQ(base->RowNum(), ServerRowNum(step.standsOn));
      base->First();
      EXPECT_EQ(base->RowNum(), 1);
      EXPECT_FALSE(base->Bof());
      EXPECT_FALSE(source->GetBof());
    }
  }
}

}  // namespace
}  // namespace lumbro
