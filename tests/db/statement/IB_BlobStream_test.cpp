// The blob stream and blob columns over a row's blob nodes, with the
// stand-in statement keeping the "server" contents.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/client/IB_Error.h"
#include "db/statement/IB_BlobStream.h"
#include "tests/db/statement/rowHost.h"

namespace lumbro {
namespace {

using test::MakeRow;
using test::RowHost;

// A row of a blob column B with the given subtype and a VARCHAR(10) column V, marked unmodified so
// that tests can see a write turn it modified.
struct BlobRow {
  explicit BlobRow(TIB_RowType type = rtField, short subtype = isc_blob_text) {
    host.vars = {{SQL_BLOB + 1, 8, 0, subtype, "B"}, {SQL_VARYING + 1, 10, 0, 0, "V"}};
    row = MakeRow(host, type);
    row->SetRowState(rsUnmodified);
  }
  // The dynamic_cast on a reference throws std::bad_cast if column 0 is not a blob column.
  TIB_ColumnBlob& blob() { return dynamic_cast<TIB_ColumnBlob&>(*row->Columns(0)); }
  TIB_Column& varchar() { return *row->Columns(1); }
  RowHost host;
  std::unique_ptr<TIB_Row> row;
};

TEST(BlobStream, WritingGrowsInSegmentSteps) {
  BlobRow r;
  TIB_BlobStream stream(r.blob(), bsmWrite);
  const std::string bytes(1000, 'x');
  EXPECT_EQ(stream.Write(bytes.data(), 1000), 1000);
  // The buffer grows in steps of 512: 1000 bytes need 1024 (two steps), and 30 more, 1030 in all,
  // need 1536 (three steps); Size counts the bytes written, not the buffer.
  EXPECT_EQ(stream.BlobNode()->BlobBufLen, 1024);
  EXPECT_EQ(stream.Size(), 1000);
  stream.Write(bytes.data(), 30);
  EXPECT_EQ(stream.BlobNode()->BlobBufLen, 1536);
  // Finish hands the bytes to the column; only then is it non-null with size 1030 and the row
  // modified.
  stream.Finish();
  EXPECT_TRUE(r.blob().IsNotNull());
  EXPECT_EQ(r.blob().GetBlobSize(), 1030);
  EXPECT_EQ(r.row->RowState(), rsModified);
}

TEST(BlobStream, ReadAndSeek) {
  BlobRow r;
  r.blob().SetAsString("abcdef");
  TIB_BlobStream stream(r.blob(), bsmRead);
  char buf[16] = {};
  EXPECT_EQ(stream.Read(buf, 4), 4);
  EXPECT_EQ(stream.Read(buf, 16), 2) << "the bytes copied, not the count asked";
  EXPECT_EQ(stream.Read(buf, 16), 0);
  struct Case {
    int32_t offset;
    TSeekOrigin origin;
    int32_t position;
  };
  // The cases share one stream position and run in order: 2 from the start, then 10 from the start
  // clamps to the size 6, -3 from the end gives 3, -10 from 3 clamps to 0, and +1 gives 1.
  const Case cases[] = {{2, soBeginning, 2}, {10, soBeginning, 6}, {-3, soEnd, 3}, {-10, soCurrent, 0}, {1, soCurrent, 1}};
  for (const Case& c : cases) EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position) << c.offset << " " << c.origin;
  EXPECT_EQ(stream.Write("x", 1), 0) << "a read stream does not write";
}

TEST(BlobStream, ByFieldNumber) {
  BlobRow r;
  r.blob().SetAsString("abc");
  TIB_BlobStream stream(*r.row, bsmRead, r.blob().FieldNo());
  char buf[8] = {};
  EXPECT_EQ(stream.Read(buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // None of these numbers names a column of this two-column row, so each constructor throws before
  // it touches the value.
  for (int fieldNo : {-1, 2, 99}) {
    try {
      TIB_BlobStream none(*r.row, bsmWrite, fieldNo);
      FAIL() << fieldNo;
    } catch (const EIB_Error& e) {
      EXPECT_STREQ(e.what(), "Undefined Column");
      EXPECT_EQ(e.Sender, r.row.get());
    }
  }
  EXPECT_EQ(r.blob().AsString(), "abc") << "a refused stream changes nothing";
}

TEST(BlobStream, NullAndEmptyValues) {
  BlobRow r;
  { TIB_BlobStream stream(r.blob(), bsmWrite); }
  EXPECT_TRUE(r.blob().IsNull()) << "a write stream without writing leaves NULL";
  r.blob().SetAsString("");
  EXPECT_FALSE(r.blob().IsNull()) << "empty text is an empty value";
  EXPECT_EQ(r.blob().GetBlobSize(), 0);
  r.blob().Clear();
  EXPECT_TRUE(r.blob().IsNull());
  EXPECT_EQ(r.blob().AsString(), "");

  // A second row with BLANKISNULL: there empty text becomes NULL, unlike the empty value above.
  RowHost host;
  host.attributes = {{"BLANKISNULL", ""}};
  host.vars = {{SQL_BLOB + 1, 8, 0, 1}};
  auto row = MakeRow(host, rtField);
  row->Columns(0)->SetAsString("x");
  row->Columns(0)->SetAsString("");
  EXPECT_TRUE(row->Columns(0)->IsNull());
}

TEST(BlobStream, TextTargetTooLongRestoresTheValue) {
  BlobRow r;
  r.varchar().SetAsString("keep");
  {
    // A VARCHAR(10) target: the 12 bytes written are two more than it holds.
    TIB_BlobStream stream(r.varchar(), bsmWrite);
    stream.Write("0123456789AB", 12);
    try {
      stream.Finish();
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported blob length");
    }
  }
  EXPECT_EQ(r.varchar().AsString(), "keep");
  {
    TIB_BlobStream stream(r.varchar(), bsmWrite);
    stream.Write("0123456789AB", 12);
  }  // the destructor finishes quietly
  EXPECT_EQ(r.varchar().AsString(), "keep");
  {
    TIB_BlobStream stream(r.varchar(), bsmWrite);
    // Exactly ten bytes fit, so this Finish stores them.
    stream.Write("0123456789", 10);
    stream.Finish();
  }
  EXPECT_EQ(r.varchar().AsString(), "0123456789");
}

TEST(BlobStream, PostingAndCaching) {
  BlobRow params(rtParam);
  params.blob().SetAsString("contents");
  EXPECT_TRUE(params.blob().BlobNode()->BlobChanged);
  // Posting hands the changed contents to the host, which keeps them in host.blobs under a new id
  // written back into the column buffer.
  params.row->PostBlobBuffers(false);
  ASSERT_EQ(params.host.blobs.size(), 1u);
  EXPECT_EQ(params.host.blobs.begin()->second, "contents");
  ISC_QUAD id;
  // The first 8 bytes of sqldata hold the blob id as an ISC_QUAD.
  std::memcpy(&id, params.blob().PSQLVAR()->sqldata, 8);
  EXPECT_EQ(id.gds_quad_low, 100u) << "the new id is in the buffer";
  EXPECT_EQ(params.row->TempBlobIDCount(), 1);
  params.row->AfterPostBuffers(false);

  // A field row holding that id loads it once, then reads the cache.
  BlobRow fields;
  fields.host.blobs[100] = "contents";
  // The column gets the id under which host.blobs holds the contents.
  fields.blob().SetColData(std::string("\0\0\0\0\x64\0\0\0", 8));
  // Refreshing as after a fetch leaves the contents to be loaded on the first read.
  fields.row->RefreshBuffers(false, false, false);  // as fetched
  EXPECT_EQ(fields.blob().AsString(), "contents");
  EXPECT_EQ(fields.blob().AsString(), "contents");
  // Two reads cause one load from the host.
  EXPECT_EQ(fields.host.blobLoads, 1);
  // Cancelling an edit drops the changed contents.
  fields.blob().SetAsString("edited");
  EXPECT_EQ(fields.blob().AsString(), "edited");
  // CancelBuffers drops "edited" and the column reads the cached contents again.
  fields.row->CancelBuffers();
  EXPECT_EQ(fields.blob().AsString(), "contents");
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(ArrayColumn, TextThroughTheStream) {
  test::RowHost host;  // every array is INTEGER [1:3]
  host.vars = {{SQL_ARRAY + 1, 8, 0, 0, "A", "A", "T"}};
  auto row = test::MakeRow(host, rtParam);
  auto& col = dynamic_cast<TIB_ColumnArray&>(*row->Columns(0));
  // 4 bytes per element and 3 elements follow from the host's INTEGER [1:3] description.
  EXPECT_EQ(col.ElementByteLen(), 4);
  EXPECT_EQ(col.ElementCount(), 3);
  EXPECT_EQ(row->ArrayCount(), 1);
  col.SetAsString("(7, 8, 9)");
  EXPECT_FALSE(col.IsNull());
  EXPECT_EQ(col.AsString(), "(7, 8, 9)");
  // The text lacks its closing parenthesis, so it is refused.
  EXPECT_THROW(col.SetAsString("(1, 2"), std::runtime_error);
  EXPECT_EQ(col.AsString(), "(7, 8, 9)") << "a refused text changes nothing";
  row->PostBlobBuffers(false);
  ASSERT_EQ(host.blobs.size(), 1u);
  // Posting stores the whole array as one 12-byte blob, 4 bytes per element.
  EXPECT_EQ(host.blobs.begin()->second, std::string("\7\0\0\0\x08\0\0\0\x09\0\0\0", 12));
  // Empty text makes the array NULL.
  col.SetAsString("");
  EXPECT_TRUE(col.IsNull());
}

}  // namespace
}  // namespace lumbro
