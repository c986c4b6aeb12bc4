// A buffered dataset that fetched all its rows, wrote some of them and
// then saw its transaction rolled back, against the real Firebird server:
// it shows the rows the server holds again, as a second attachment reads
// them, without the row it inserted and with the rows it deleted or edited
// as they were.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/buffered/IB_BDataset.h"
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

// The set-up, and whether the table has a primary key.
using Param = std::tuple<test::DatasetSetup, bool>;

class FetchedRollbackTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("fetchedrollback");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    const bool keyed = std::get<1>(GetParam());
    ASSERT_EQ(scratch->Execute(std::string("CREATE TABLE t (id INTEGER NOT NULL") + (keyed ? " PRIMARY KEY" : "") +
                               ", name VARCHAR(20))"),
              "");
    for (int i = 1; i <= 10; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"), "");
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, fb.dir + "/" + file);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    ds = new TIB_BDataset(session);
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText("SELECT id, name FROM t ORDER BY id");
    test::ApplyKeyLinks(ds, std::get<0>(GetParam()).keyLinks, "ID");
    ds->SetFetchWholeRows(std::get<0>(GetParam()).wholeRows);
    ds->SetRequestLive(true);
  }

  void TearDown() override {
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  // "id:name" of every row the dataset shows.
  std::string Shown() {
    std::string text;
    ds->First();
    while (!ds->Eof()) {
      if (!text.empty()) text += ",";
      text += ds->FieldByName("ID")->AsString() + ":" + ds->FieldByName("NAME")->AsString();
      ds->Next();
    }
    return text;
  }

  // The same as a second attachment reads it.
  std::string Server() {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    EXPECT_EQ(scratch->QueryTexts("SELECT CAST(LIST(r, ',') AS VARCHAR(4000)) FROM "
                                  "(SELECT id || ':' || name AS r FROM t ORDER BY id)",
                                  rows, first),
              "");
    return first.empty() || !first[0] ? std::string() : *first[0];
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  TIB_BDataset* ds = nullptr;
};

TEST_P(FetchedRollbackTest, AFullyFetchedDatasetShowsWhatTheRollbackRestored) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetCommitAction(caInvalidateCursor);
  const std::string before = Server();
  ds->Open();
  ds->Last();
  ASSERT_FALSE(ds->CursorIsOpen());
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(100);
  ds->FieldByName("NAME")->SetAsString("new");
  ds->Post();
  ds->First();
  ds->MoveBy(8);
  ASSERT_EQ(ds->FieldByName("ID")->AsInteger(), 9);
  ds->Delete();
  ds->First();
  ds->MoveBy(2);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("edited");
  ds->Post();
  transaction->Rollback();
  EXPECT_EQ(Server(), before);
  EXPECT_EQ(Shown(), before);
}

INSTANTIATE_TEST_SUITE_P(Tables, FetchedRollbackTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return test::DatasetSetupName({std::get<0>(info.param), info.index}) +
                                  (std::get<1>(info.param) ? "_Keyed" : "_Keyless");
                         });

}  // namespace
}  // namespace lumbro
