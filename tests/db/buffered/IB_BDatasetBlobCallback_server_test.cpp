// A buffered dataset's OnBlobCallback against the real Firebird server: the stages of writing and
// reading a blob of several segments in order, byte counts that add up to the blob's size, the
// segment size the handler sets being the one used, and the binding cursors taking the dataset's
// blob and calculated-field handlers, under both key-link set-ups with whole rows and keys only.
#include <gtest/gtest.h>

#include <cstring>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_BindingCursor.h"
#include "tests/support/blobCallbackLog.h"
#include "tests/support/keyLinksSetup.h"

namespace lumbro {
namespace {

class BDatasetBlobCallbackTest : public test::BlobCallbackFixture<TIB_BDataset> {};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetBlobCallbackTest);

TEST_P(BDatasetBlobCallbackTest, OnBlobCallbackStagesAndSegmentsOfAWriteAndARead) {
  LUMBRO_REQUIRE_FIREBIRD();
  CheckBlobSegmentCases();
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
