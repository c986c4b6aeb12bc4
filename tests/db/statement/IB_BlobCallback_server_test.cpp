// A dataset's OnBlobCallback against the real Firebird server: the stages of writing and reading a
// blob of several segments in order, byte counts that add up to the blob's size, and the segment size
// the handler sets being the one the transfer uses, under both key-link set-ups.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/support/blobCallbackLog.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

class BlobCallbackServerTest : public ::testing::Test {
 protected:
  virtual test::KeyLinksBy KeyLinksSetup() const { return test::KeyLinksBy::Hand; }

  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("blobcb");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, "
                               "DATA BLOB SUB_TYPE 0 SEGMENT SIZE 80)"),
              "");
    for (size_t i = 1; i <= test::BlobSegmentCases().size(); ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO B (ID) VALUES (" + std::to_string(i) + ")"), "");
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, fb.dir + "/" + file);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    ds.reset(NewDataset("DS"));
    reader.reset(NewDataset("READER"));
  }

  // A live dataset of the set-up over B, keyed on ID.
  TIB_Cursor* NewDataset(const std::string& name) {
    auto* d = new TIB_Cursor(nullptr);
    d->SetName(name);
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    d->SetSQLText("SELECT ID, DATA FROM B ORDER BY ID");
    test::ApplyKeyLinks(d, KeyLinksSetup(), "ID");
    d->SetRequestLive(true);
    return d;
  }

  void TearDown() override {
    ds.reset();
    reader.reset();
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  static void GoTo(TIB_Cursor* d, int id) {
    d->First();
    while (!d->Eof() && d->FieldByName("ID")->AsInteger() != id) d->Next();
    ASSERT_FALSE(d->Eof()) << id;
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::unique_ptr<TIB_Cursor, TComponentDeleter> ds, reader;
};

class BlobCallbackKeyLinksTest : public test::UnderKeyLinkSetups<BlobCallbackServerTest> {};
LUMBRO_KEY_LINK_SETUPS(BlobCallbackKeyLinksTest);

TEST_P(BlobCallbackKeyLinksTest, OnBlobCallbackStagesAndSegmentsOfAWriteAndARead) {
  LUMBRO_REQUIRE_FIREBIRD();
  test::BlobCallbackLog log;
  ds->OnBlobCallback = log.Handler();
  reader->OnBlobCallback = log.Handler();
  const auto& cases = test::BlobSegmentCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const test::BlobSegmentCase& c = cases[i];
    const int id = static_cast<int>(i) + 1;
    SCOPED_TRACE("row " + std::to_string(id));
    const std::string bytes = test::BlobPattern(c.size, static_cast<char>('A' + i));

    log.calls.clear();
    log.putSegment = c.putSegment;
    ds->Open();
    GoTo(ds.get(), id);
    ds->Edit();
    ds->FieldByName("DATA")->SetAsString(bytes);
    ds->Post();
    int refreshes = 0;
    EXPECT_TRUE(log.OneTransfer(true, c.size, (c.size + c.putSegments - 1) / c.putSegments, refreshes));
    EXPECT_EQ(refreshes, c.putSegments);
    for (const auto& call : log.calls) {
      EXPECT_EQ(call.sender, ds.get());
      EXPECT_EQ(call.column, "DATA");
    }
    transaction->Commit();

    // The writer keeps the blob it wrote; a second dataset reads it from
    // the server.
    log.calls.clear();
    log.getSegment = c.getSegment;
    reader->Open();
    GoTo(reader.get(), id);
    EXPECT_TRUE(reader->FieldByName("DATA")->AsString() == bytes);
    EXPECT_TRUE(log.OneTransfer(false, c.size, (c.size + c.getSegments - 1) / c.getSegments, refreshes));
    EXPECT_EQ(refreshes, c.getSegments);
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.front().offered, c.serverMaxSegment) << "the server's largest segment";
    for (const auto& call : log.calls) EXPECT_EQ(call.sender, reader.get());
    reader->Close();
    transaction->Commit();
  }
}

}  // namespace
}  // namespace lumbro
