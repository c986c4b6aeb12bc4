// A buffered dataset's OnBlobCallback against the real Firebird server: the stages of writing and
// reading a blob of several segments in order, byte counts that add up to the blob's size, the
// segment size the handler sets being the one used, and the binding cursors taking the dataset's
// blob and calculated-field handlers, under both key-link set-ups with whole rows and keys only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_BindingCursor.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "tests/support/blobCallbackLog.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

class BDatasetBlobCallbackTest : public ::testing::TestWithParam<test::DatasetSetup> {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("bblobcb");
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
  TIB_BDataset* NewDataset(const std::string& name) {
    auto* d = new TIB_BDataset(nullptr);
    d->SetName(name);
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    d->SetSQLText("SELECT ID, DATA FROM B ORDER BY ID");
    test::ApplyKeyLinks(d, GetParam().keyLinks, "ID");
    d->SetFetchWholeRows(GetParam().wholeRows);
    d->SetRequestLive(true);
    return d;
  }

  void TearDown() override {
    ds.reset();
    reader.reset();
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  static void GoTo(TIB_BDataset* d, int id) {
    d->First();
    while (!d->Eof() && d->FieldByName("ID")->AsInteger() != id) d->Next();
    ASSERT_FALSE(d->Eof()) << id;
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds, reader;
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetBlobCallbackTest);

TEST_P(BDatasetBlobCallbackTest, OnBlobCallbackStagesAndSegmentsOfAWriteAndARead) {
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

TEST_P(BDatasetBlobCallbackTest, OnBlobCallbackAndOnCalculateFieldReachBothBindingCursors) {
  LUMBRO_REQUIRE_FIREBIRD();
  test::BlobCallbackLog log;
  int calculated = 0;
  ds->OnBlobCallback = log.Handler();
  ds->OnCalculateField = [&](TIB_Statement&, TIB_Row&, TIB_Column*) { ++calculated; };
  ds->Prepare();
  XSQLVAR var;
  std::memset(&var, 0, sizeof var);
  for (TIB_BindingCursor* c : {ds->FieldsCursor(), ds->BufferCursor()}) {
    ASSERT_TRUE(c->OnBlobCallback);
    ASSERT_TRUE(c->OnCalculateField);
    int32_t segment = 10;
    c->OnBlobCallback(*c, var, bcsInitGet, segment, 5);
    c->OnCalculateField(*c, c->Fields(), nullptr);
  }
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0].sender, ds->FieldsCursor());
  EXPECT_EQ(log.calls[1].sender, ds->BufferCursor());
  EXPECT_EQ(calculated, 2);
}

}  // namespace
}  // namespace lumbro
