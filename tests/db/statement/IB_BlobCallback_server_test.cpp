// A dataset's OnBlobCallback against the real Firebird server: the stages of writing and reading a
// blob of several segments in order, byte counts that add up to the blob's size, and the segment size
// the handler sets being the one the transfer uses, under both key-link set-ups.
#include <gtest/gtest.h>

#include "db/statement/IB_Cursor.h"
#include "tests/support/blobCallbackLog.h"
#include "tests/support/keyLinksSetup.h"

namespace lumbro {
namespace {

class BlobCallbackKeyLinksTest : public test::BlobCallbackFixture<TIB_Cursor> {};
LUMBRO_KEY_LINK_SETUPS(BlobCallbackKeyLinksTest);

TEST_P(BlobCallbackKeyLinksTest, OnBlobCallbackStagesAndSegmentsOfAWriteAndARead) {
  LUMBRO_REQUIRE_FIREBIRD();
  CheckBlobSegmentCases();
}

}  // namespace
}  // namespace lumbro
