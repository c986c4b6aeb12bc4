// Cached changes of a buffered dataset whose attachment the real Firebird
// server ends (as an administrator's DELETE FROM MON$ATTACHMENTS does): the
// failed apply, the disconnect and the connect that follow keep them, and
// the next apply stores each once, as a second attachment reads it. A
// deliberate disconnect gives them up.
#include <gtest/gtest.h>

#include <string>

#include "db/client/IB_Constants.h"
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

  // The server ends every attachment but the second one.
  void EndAttachments() {
    ASSERT_EQ(scratch->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                               "AND MON$SYSTEM_FLAG = 0"),
              "");
  }

  // The server ends the dataset's attachment, Ddl (when given) changes the
  // table meanwhile through the second one, an apply fails, and the
  // connection is made again.
  void LoseAttachment(const std::string& Ddl = std::string()) {
    EndAttachments();
    if (!Ddl.empty()) {
      ASSERT_EQ(scratch->Execute(Ddl), "");
    }
    EXPECT_ANY_THROW(transaction->ApplyUpdates());
    try {
      connection->Disconnect();
    } catch (const std::exception&) {
    }
    connection->Connect();
    ASSERT_TRUE(ds->UpdatesPending());
  }
};

const char* const kUntouched = "1:n1,2:n2,3:n3,4:n4,5:n5,6:n6,7:n7,8:n8";

TEST_P(LostAttachmentTest, PendingChangesOutliveTheLostAttachment) {
  LUMBRO_REQUIRE_FIREBIRD();
  ChangeRows();
  EndAttachments();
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
    LoseAttachment();
    EXPECT_EQ(Server(), kUntouched);
  }
  ASSERT_NO_THROW(transaction->ApplyUpdates());
  transaction->Commit();
  EXPECT_EQ(Server(), "1:n1,2:n2,3:edited,4:n4,5:n5,7:n7,8:n8,100:new");
}

// The attachment lost leaves the dataset unprepared with its changes kept
// aside: a new statement is refused there as on a prepared dataset, and the
// changes reach the server whole.
TEST_P(LostAttachmentTest, ANewStatementWaitsForTheChangesKeptOverALostAttachment) {
  LUMBRO_REQUIRE_FIREBIRD();
  ChangeRows();
  LoseAttachment();
  ASSERT_FALSE(ds->Prepared());
  EXPECT_THROW(ds->SetSQLText("SELECT name, id FROM t ORDER BY id"), EIB_DatasetError);
  // The settings that decide the rows' form and keys wait for them as well.
  const bool wholeRows = ds->FetchWholeRows();
  const std::string keyRelation = ds->KeyRelation();
  EXPECT_THROW(ds->SetFetchWholeRows(!wholeRows), EIB_DatasetError);
  EXPECT_THROW(ds->SetKeyRelation("OTHER"), EIB_DatasetError);
  EXPECT_THROW(ds->SetUnidirectional(true), EIB_DatasetError);
  EXPECT_THROW(ds->SQLCustomKeySelect().SetText("SELECT id FROM t"), EIB_DatasetError);
  EXPECT_EQ(ds->FetchWholeRows(), wholeRows);
  EXPECT_EQ(ds->KeyRelation(), keyRelation);
  EXPECT_FALSE(ds->Unidirectional());
  EXPECT_EQ(ds->SQLCustomKeySelect().Text(), "");
  EXPECT_TRUE(ds->UpdatesPending());
  ASSERT_NO_THROW(transaction->ApplyUpdates());
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(Server(), "1:n1,2:n2,3:edited,4:n4,5:n5,7:n7,8:n8,100:new");
}

// A table changed while the attachment was lost: the kept rows no longer
// fit the select's rows, whatever changed. The apply gives them up with its
// error before any is written, a cancel gives them up quietly, the apply
// after either stores nothing, and freeing the session afterwards is clean.
TEST_P(LostAttachmentTest, ChangesKeptOverALayoutChangeAreGivenUpBeforeAnyIsWritten) {
  LUMBRO_REQUIRE_FIREBIRD();
  struct Case {
    const char* ddl;
    bool cancel;
    bool keylessOnly;  // the server keeps a primary key's column type
  };
  const Case cases[] = {
      {"ALTER TABLE t ADD extra INTEGER", false, false},
      {"ALTER TABLE t ALTER COLUMN name TYPE VARCHAR(40)", true, false},
      {"ALTER TABLE t ALTER COLUMN name POSITION 1", false, false},
      {"ALTER TABLE t ALTER COLUMN id TYPE BIGINT", true, true},
      {"ALTER TABLE t ADD more VARCHAR(10) DEFAULT 'é€' NOT NULL", false, false},
  };
  const bool keyed = std::get<1>(GetParam());
  ds->SetSQLText("SELECT * FROM t ORDER BY id");
  for (const Case& c : cases) {
    if (c.keylessOnly && keyed) continue;
    SCOPED_TRACE(c.ddl);
    ChangeRows();
    LoseAttachment(c.ddl);
    if (c.cancel) {
      EXPECT_NO_THROW(transaction->CancelUpdates());
    } else {
      try {
        transaction->ApplyUpdates();
        ADD_FAILURE() << "the apply stored rows of another layout";
      } catch (const EIB_DatasetError& e) {
        EXPECT_STREQ(e.what(), E_KeptChangesDropped);
      }
    }
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Server(), kUntouched);
    ASSERT_NO_THROW(transaction->ApplyUpdates());
    EXPECT_EQ(Server(), kUntouched);
  }
}

// The session freed while changes kept over a layout change still wait.
TEST_P(LostAttachmentTest, FreeingTheSessionWithChangesKeptOverALayoutChange) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->SetSQLText("SELECT * FROM t ORDER BY id");
  ChangeRows();
  LoseAttachment("ALTER TABLE t ALTER COLUMN name TYPE VARCHAR(40)");
  EXPECT_ANY_THROW(transaction->ApplyUpdates());
  TComponent::Free(session);
  session = nullptr;
  EXPECT_EQ(Server(), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Tables, LostAttachmentTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(), ::testing::Bool()),
                         test::IdNameParamName);

}  // namespace
}  // namespace lumbro
