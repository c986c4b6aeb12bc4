// Cached changes of a buffered dataset whose attachment the real Firebird
// server ends (as an administrator's DELETE FROM MON$ATTACHMENTS does): the
// failed apply, the disconnect and the connect that follow keep them, and
// the next apply stores each once, as a second attachment reads it. A
// deliberate disconnect gives them up.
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

class LostAttachmentTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("lostattachment");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    const bool keyed = std::get<1>(GetParam());
    ASSERT_EQ(scratch->Execute(std::string("CREATE TABLE t (id INTEGER NOT NULL") + (keyed ? " PRIMARY KEY" : "") +
                               ", name VARCHAR(20))"),
              "");
    for (int i = 1; i <= 8; ++i)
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
    ds->SetCachedUpdates(true);
  }

  void TearDown() override {
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  // Row 3 renamed, row 6 deleted and row 100 new, all cached.
  void ChangeRows() {
    ds->Open();
    ds->First();
    ds->MoveBy(2);
    ASSERT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("edited");
    ds->Post();
    ds->First();
    ds->MoveBy(5);
    ASSERT_EQ(ds->FieldByName("ID")->AsInteger(), 6);
    ds->Delete();
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(100);
    ds->FieldByName("NAME")->SetAsString("new");
    ds->Post();
    ASSERT_TRUE(ds->UpdatesPending());
  }

  // "id:name" of every row as a second attachment reads them.
  std::string Server() {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    EXPECT_EQ(scratch->QueryTexts("SELECT CAST(LIST(r, ',') AS VARCHAR(4000)) FROM "
                                  "(SELECT id || ':' || name AS r FROM t ORDER BY id)",
                                  rows, first),
              "");
    return first.empty() || !first[0] ? std::string() : *first[0];
  }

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

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  TIB_BDataset* ds = nullptr;
};

const char* const kUntouched = "1:n1,2:n2,3:n3,4:n4,5:n5,6:n6,7:n7,8:n8";

TEST_P(LostAttachmentTest, PendingChangesOutliveTheLostAttachment) {
  LUMBRO_REQUIRE_FIREBIRD();
  ChangeRows();
  ASSERT_EQ(scratch->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                             "AND MON$SYSTEM_FLAG = 0"),
            "");
  EXPECT_ANY_THROW(transaction->ApplyUpdates());
  EXPECT_TRUE(ds->UpdatesPending());
  // The attachment is gone; what the detach says of it changes nothing.
  try {
    connection->Disconnect();
  } catch (const std::exception&) {
  }
  ASSERT_FALSE(connection->Connected());
  EXPECT_TRUE(ds->UpdatesPending());
  connection->Connect();
  EXPECT_TRUE(ds->UpdatesPending());
  EXPECT_EQ(Server(), kUntouched);
  ASSERT_NO_THROW(transaction->ApplyUpdates());
  EXPECT_FALSE(ds->UpdatesPending());
  // Each change stored once.
  EXPECT_EQ(Server(), "1:n1,2:n2,3:edited,4:n4,5:n5,7:n7,8:n8,100:new");
  ds->Open();
  EXPECT_EQ(Shown(), Server());
}

TEST_P(LostAttachmentTest, ADeliberateDisconnectGivesThePendingChangesUp) {
  LUMBRO_REQUIRE_FIREBIRD();
  ChangeRows();
  connection->Disconnect();
  connection->Connect();
  EXPECT_FALSE(ds->UpdatesPending());
  transaction->ApplyUpdates();
  EXPECT_EQ(Server(), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Tables, LostAttachmentTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return test::DatasetSetupName({std::get<0>(info.param), info.index}) +
                                  (std::get<1>(info.param) ? "_Keyed" : "_Keyless");
                         });

}  // namespace
}  // namespace lumbro
