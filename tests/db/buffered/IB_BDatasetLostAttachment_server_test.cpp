// Cached changes of a buffered dataset whose attachment the real Firebird
// server ends (as an administrator's DELETE FROM MON$ATTACHMENTS does): the
// failed apply, the disconnect and the connect that follow keep them, and
// the next apply stores each once, as a second attachment reads it. A
// deliberate disconnect gives them up.
#include <gtest/gtest.h>

#include <string>

#include "tests/db/buffered/idNameTable.h"

namespace lumbro {
namespace {

class LostAttachmentTest : public test::IdNameTableTest {
 protected:
  void SetUp() override {
    MakeTable("lostattachment", 8);
    if (ds) ds->SetCachedUpdates(true);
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

TEST_P(LostAttachmentTest, PendingChangesOutliveTwoLostAttachmentsInARow) {
  LUMBRO_REQUIRE_FIREBIRD();
  ChangeRows();
  for (int loss = 0; loss < 2; ++loss) {
    SCOPED_TRACE(loss);
    ASSERT_EQ(scratch->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                               "AND MON$SYSTEM_FLAG = 0"),
              "");
    EXPECT_ANY_THROW(transaction->ApplyUpdates());
    try {
      connection->Disconnect();
    } catch (const std::exception&) {
    }
    connection->Connect();
    EXPECT_TRUE(ds->UpdatesPending());
    EXPECT_EQ(Server(), kUntouched);
  }
  ASSERT_NO_THROW(transaction->ApplyUpdates());
  transaction->Commit();
  EXPECT_EQ(Server(), "1:n1,2:n2,3:edited,4:n4,5:n5,7:n7,8:n8,100:new");
}

INSTANTIATE_TEST_SUITE_P(Tables, LostAttachmentTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(), ::testing::Bool()),
                         test::IdNameParamName);

}  // namespace
}  // namespace lumbro
