// Blob and array transfer of the session base against the real Firebird
// server: values written in segments, stored in a table, read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Node.h"
#include "db/client/IB_Session.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// A descriptor area of one nullable variable bound to its own storage.
struct OneVar {
  // Binds one nullable XSQLVAR to storage the object owns, so a test can pass da() to the server
  // and read the result back through data, Quad() and ind.
  OneVar(short type, short len, short subtype = 0)
      : bytes(XSQLDA_Length(1)), data(static_cast<size_t>(len) + (type == SQL_VARYING ? 2 : 0)) {
    da()->version = SQLDA_VERSION1;
    da()->sqln = da()->sqld = 1;
    // Adding 1 sets the low bit that marks the variable nullable, so a NULL comes back as -1 in
    // ind instead of as an error.
    var().sqltype = type + 1;
    var().sqllen = len;
    var().sqlsubtype = subtype;
    // sqldata and sqlind point into this object's own vector and field, so a copy of a OneVar
    // would still point at the original's storage.
    var().sqldata = data.data();
    var().sqlind = &ind;
  }
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(bytes.data()); }
  XSQLVAR& var() { return da()->sqlvar[0]; }
  // The first 8 bytes of data hold the blob or array id; memcpy reads them without assuming the
  // char buffer is aligned for ISC_QUAD.
  ISC_QUAD Quad() const {
    ISC_QUAD q;
    std::memcpy(&q, data.data(), sizeof q);
    return q;
  }
  void SetQuad(const ISC_QUAD& q) { std::memcpy(data.data(), &q, sizeof q); }

  std::vector<char> bytes;
  std::vector<char> data;
  // 0 means a value is present; -1 means NULL, which EmptyArrayBecomesNull expects after an empty
  // array is written.
  ISC_SHORT ind = 0;
};

// Deterministic xorshift bytes: the same n always gives the same string, so Store and the expected
// value agree, and the bytes include zeros and every high value, so a round trip that stops at a
// NUL or reorders segments fails.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class BlobServerTest : public ::testing::Test {
 protected:
  // The session is created before the availability check so that TearDown can always use it;
  // without a server both handles stay 0 and the test body skips.
  void SetUp() override {
    session.reset(new TIB_SessionBase(nullptr));
    if (!test::Firebird().available) return;
    const auto& fb = test::Firebird();
    const std::string name = test::ScratchFileName("blob");
    // With db and tr both 0, executing CREATE DATABASE leaves db holding an attachment to the new
    // database, which the next line checks.
    Exec("CREATE DATABASE '" + fb.DatabasePath(name) + "' USER '" + fb.user + "' PASSWORD '" + fb.password + "'");
    ASSERT_NE(db, 0u);
    StartTransaction();
    // The segment size of 80 is what CallbackSegmentFromTheColumnDefinition reads back; the array
    // is 3 by 2, so 6 VARCHAR(5) elements.
    Exec("CREATE TABLE T (ID INTEGER, B BLOB SUB_TYPE 0 SEGMENT SIZE 80, A VARCHAR(5) [1:3, 0:1])");
    Exec("CREATE VIEW V AS SELECT ID FROM T WHERE ID > 1");
    // DDL is committed before the table and view are used, and a fresh transaction is opened, so
    // every test starts with tr open.
    Commit();
    StartTransaction();
  }

  // Status codes are ignored here; the rollback drops any rows left uncommitted and the drop
  // removes the scratch database.
  void TearDown() override {
    ISC_STATUS_ARRAY st = {};
    if (tr) session->isc_rollback_transaction(st, &tr);
    if (db) session->isc_drop_database(st, &db);
  }

  // A zero result passes through; any other result hands the filled status vector to the session's
  // HandleException.
  void Check(ISC_STATUS rc, const ISC_STATUS* st) {
    if (rc != 0) session->HandleException(session.get(), rc, st, true);
  }

  void Exec(const std::string& sql, XSQLDA* in = nullptr) {
    ISC_STATUS_ARRAY st = {};
    Check(session->isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, in), st);
  }

  void Select(const std::string& sql, XSQLDA* out) {
    ISC_STATUS_ARRAY st = {};
    Check(session->isc_dsql_exec_immed2(st, &db, &tr, 0, sql.c_str(), 3, nullptr, out), st);
  }

  // One database in the block and no parameter buffer, so the transaction runs with default
  // parameters.
  void StartTransaction() {
    isc_teb teb{&db, 0, nullptr};
    ISC_STATUS_ARRAY st = {};
    Check(session->isc_start_multiple(st, &tr, 1, &teb), st);
  }

  void Commit() {
    ISC_STATUS_ARRAY st = {};
    Check(session->isc_commit_transaction(st, &tr), st);
  }

  // Writes the bytes as a new blob, stores it in row `id` and commits.
  void Store(int id, const std::string& bytes, std::vector<int32_t>* refreshes = nullptr) {
    OneVar param(SQL_BLOB, 8);
    TIB_BlobNode node;
    // The node's buffer is sized exactly to the value and BlobBufLen matches it; an empty value
    // gives size 0 and no copy.
    node.BlobSize = static_cast<int32_t>(bytes.size());
    IB_ReallocMem(node.BlobBuffer, 0, node.BlobSize);
    node.BlobBufLen = node.BlobSize;
    if (!bytes.empty()) std::memcpy(node.BlobBuffer, bytes.data(), bytes.size());
    TIB_BlobCallbackEvent cb;
    if (refreshes) {
      // n is the running total written: for 70000 bytes the callback sees 65535, then 70000.
      cb = [refreshes](const XSQLVAR&, TIB_BlobCallbackStatus s, int32_t&, int32_t n) {
        if (s == bcsRefreshPut) refreshes->push_back(n);
      };
    }
    // err starts at -1, so the later check proves PutBlobData set it to 0.
    ISC_STATUS err = -1;
    TIB_StatusVector st{};
    session->PutBlobData(&db, &tr, param.var(), nullptr, &node, cb, err, st);
    // The new blob id is copied into the parameter before the node is freed, because the INSERT
    // binds that id.
    param.SetQuad(node.BlobID);
    FreeBlobNodeData(&node);
    ASSERT_EQ(err, 0);
    Exec("INSERT INTO T (ID, B) VALUES (" + std::to_string(id) + ", ?)", param.da());
    // The commit makes the row visible to later reads; the new transaction keeps the fixture's
    // rule that tr is always open.
    Commit();
    StartTransaction();
  }

  // Reads column B of row `id` back through GetBlobData.
  std::string Load(int id, const TIB_BlobCallbackEvent& cb = nullptr) {
    OneVar out(SQL_BLOB, 8);
    Select("SELECT B FROM T WHERE ID = " + std::to_string(id), out.da());
    TIB_BlobNode node;
    node.BlobID = out.Quad();
    ISC_STATUS err = -1;
    TIB_StatusVector st{};
    std::string relname = "T", colname = "B";
    // Gives the variable the relation and column names T and B, the column whose declared segment
    // size of 80 the callback test asks for.
    isc_ident_from_string(relname, out.var().relname, out.var().relname_length);
    isc_ident_from_string(colname, out.var().sqlname, out.var().sqlname_length);
    session->GetBlobData(&db, &tr, out.var(), nullptr, &node, cb, err, st);
    EXPECT_EQ(err, 0);
    std::string value;
    // An empty blob leaves value empty and does not touch the buffer.
    if (node.BlobSize > 0) value.assign(static_cast<const char*>(node.BlobBuffer), node.BlobSize);
    // With data, the buffer length must equal the value size exactly; for an empty value the check
    // compares the length with itself.
    EXPECT_EQ(node.BlobBufLen, node.BlobSize > 0 ? node.BlobSize : node.BlobBufLen);
    size = node.BlobSize;
    FreeBlobNodeData(&node);
    return value;
  }

  SessionPtr session;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // Load sets this on each read; -2 keeps an unset value from passing as an empty blob.
  int32_t size = -2;
};

TEST_F(BlobServerTest, RoundTripsByteForByte) {
  LUMBRO_REQUIRE_FIREBIRD();
  // 70000 bytes needs one write more than a 65535-byte segment; 1 MiB needs many. Row ids are n %
  // 100000: 0, 1, 70000 and 48576, all different.
  for (size_t n : {size_t{0}, size_t{1}, size_t{70000}, size_t{1} << 20}) {
    const std::string bytes = Pattern(n);
    Store(static_cast<int>(n % 100000), bytes);
    EXPECT_TRUE(Load(static_cast<int>(n % 100000)) == bytes) << n;
    EXPECT_EQ(size, static_cast<int32_t>(n));
  }
}

TEST_F(BlobServerTest, WritesSegmentsOfAtMost65535Bytes) {
  LUMBRO_REQUIRE_FIREBIRD();
  std::vector<int32_t> refreshes;
  Store(1, Pattern(70000), &refreshes);
  // 70000 = 65535 + 4465, so two writes with running totals 65535 and 70000.
  EXPECT_EQ(refreshes, (std::vector<int32_t>{65535, 70000}));

  OneVar out(SQL_BLOB, 8);
  Select("SELECT B FROM T WHERE ID = 1", out.da());
  ISC_QUAD id = out.Quad();
  isc_blob_handle blob = 0;
  ISC_STATUS_ARRAY st = {};
  Check(session->isc_open_blob2(st, &db, &tr, &blob, &id, 0, nullptr), st);
  int32_t maxSegment, total, segments, type;
  session->GetBlobInfo(maxSegment, total, segments, type, &blob, out.var());
  // The blob is closed before the checks, so a failed check does not leave it open.
  session->isc_close_blob(st, &blob);
  EXPECT_EQ(segments, 2);
  EXPECT_EQ(maxSegment, 65535);
  EXPECT_EQ(total, 70000);
  EXPECT_EQ(type, 0) << "a segmented blob";
}

TEST_F(BlobServerTest, CallbackSegmentFromTheColumnDefinition) {
  LUMBRO_REQUIRE_FIREBIRD();
  const std::string bytes = Pattern(1000);
  Store(1, bytes);
  std::vector<int32_t> reads;
  int32_t initTotal = 0;
  auto cb = [&](const XSQLVAR&, TIB_BlobCallbackStatus s, int32_t& segment, int32_t n) {
    if (s == bcsInitGet) {
      initTotal = n;
      segment = 0;  // ask for the column's declared segment size (80)
    }
    if (s == bcsRefreshGet) reads.push_back(n);
  };
  EXPECT_TRUE(Load(1, cb) == bytes);
  EXPECT_EQ(initTotal, 1000);
  // 12 requests of 80 give 960 bytes and a 13th brings the last 40, so the first running total is
  // 80 and the last is 1000.
  ASSERT_EQ(reads.size(), 13u) << "1000 bytes in requests of 80";
  EXPECT_EQ(reads[0], 80);
  EXPECT_EQ(reads.back(), 1000);
}

TEST_F(BlobServerTest, BlrSegmentsEndInCrLf) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The BLR subtype makes GetBlobData return readable text with lines ending in CRLF, and not raw
  // bytes.
  OneVar out(SQL_BLOB, 8, isc_blob_blr);
  Select("SELECT RDB$VIEW_BLR FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'V'", out.da());
  ASSERT_EQ(out.ind, 0);
  TIB_BlobNode node;
  node.BlobID = out.Quad();
  ISC_STATUS err = -1;
  TIB_StatusVector st{};
  int segments = 0;
  // The bool adds 0 or 1, counting only bcsRefreshGet calls.
  auto cb = [&](const XSQLVAR&, TIB_BlobCallbackStatus s, int32_t&, int32_t) { segments += s == bcsRefreshGet; };
  session->GetBlobData(&db, &tr, out.var(), nullptr, &node, cb, err, st);
  ASSERT_GT(node.BlobSize, 2);
  const std::string text(static_cast<const char*>(node.BlobBuffer), node.BlobSize);
  FreeBlobNodeData(&node);
  EXPECT_NE(text.find("blr_version"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  size_t lines = 0;
  // Stepping past each match by 2 counts CRLF pairs without overlap.
  for (size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(static_cast<int>(lines), segments) << "one line end per segment";
  EXPECT_EQ(text.find('\0'), std::string::npos) << "no unfilled room left in the value";
}

TEST_F(BlobServerTest, OpeningAnUnknownBlobRaises) {
  LUMBRO_REQUIRE_FIREBIRD();
  OneVar var(SQL_BLOB, 8);
  TIB_BlobNode node;
  // An id the test makes up and not one the server returned; reading it must raise EIB_ISCError.
  node.BlobID.gds_quad_high = 0x7fff;
  node.BlobID.gds_quad_low = 12345;
  ISC_STATUS err = 0;
  TIB_StatusVector st{};
  EXPECT_THROW(session->GetBlobData(&db, &tr, var.var(), nullptr, &node, nullptr, err, st), EIB_ISCError);
}

TEST_F(BlobServerTest, WriteFailureReportsThroughErrCode) {
  LUMBRO_REQUIRE_FIREBIRD();
  OneVar var(SQL_BLOB, 8);
  TIB_BlobNode node;
  node.BlobSize = 0;
  ISC_STATUS err = 0;
  TIB_StatusVector st{};
  isc_tr_handle none = 0;
  // A zero transaction handle makes the write fail; the failure must come back in err and st[1]
  // rather than as an exception.
  session->PutBlobData(&db, &none, var.var(), nullptr, &node, nullptr, err, st);
  EXPECT_NE(err, 0);
  EXPECT_EQ(st[1], err);
}

TEST_F(BlobServerTest, ArraySliceRoundTrip) {
  LUMBRO_REQUIRE_FIREBIRD();
  ISC_ARRAY_DESC desc{};
  ISC_STATUS_ARRAY status = {};
  Check(session->isc_array_lookup_bounds(status, &db, &tr, "T", "A", &desc), status);
  EXPECT_EQ(desc.array_desc_dimensions, 2);
  // 6 elements of 7 bytes each, 5 for the text and 2 more per slot, give 42.
  const int32_t len = TIB_SessionBase::GetArrayBufferLength(desc);
  ASSERT_EQ(len, 42) << "6 elements of 2 + 5 bytes (type " << int(desc.array_desc_dtype) << ")";

  // Elements "a", "bb", "ccc", "dddd", "eeeee", "f". The client library
  // exchanges VARCHAR elements as zero-terminated text, each in a slot of
  // length + 2 bytes.
  std::string slice(42, '\0');
  // Lengths are e % 5 + 1, so 1, 2, 3, 4, 5 and 1 characters from 'a' to 'f', each at offset e *
  // 7.
  for (int e = 0; e < 6; ++e) {
    const std::string text(static_cast<size_t>(e % 5 + 1), static_cast<char>('a' + e));
    std::memcpy(&slice[static_cast<size_t>(e) * 7], text.data(), text.size());
  }
  OneVar param(SQL_ARRAY, 8);
  TIB_BlobNode node;
  node.BlobSize = len;
  IB_ReallocMem(node.BlobBuffer, 0, len);
  node.BlobBufLen = len;
  std::memcpy(node.BlobBuffer, slice.data(), slice.size());
  ISC_STATUS err = -1;
  TIB_StatusVector st{};
  session->PutBlobData(&db, &tr, param.var(), &desc, &node, nullptr, err, st);
  ASSERT_EQ(err, 0);
  param.SetQuad(node.BlobID);
  FreeBlobNodeData(&node);
  Exec("INSERT INTO T (ID, A) VALUES (7, ?)", param.da());
  Commit();
  StartTransaction();
  OneVar one(SQL_VARYING, 5);
  // With the last subscript changing fastest, (1,0), (1,1), (2,0), (2,1) are elements 0 to 3, so
  // A[2,1] is the fourth slot, "dddd".
  Select("SELECT A[2,1] FROM T WHERE ID = 7", one.da());
  // The text starts after the 2-byte length prefix of the VARYING value.
  EXPECT_EQ(std::string(one.data.data() + 2, static_cast<size_t>(one.data[0])), "dddd") << "element (2,1)";


  OneVar out(SQL_ARRAY, 8);
  Select("SELECT A FROM T WHERE ID = 7", out.da());
  ASSERT_EQ(out.ind, 0);
  TIB_BlobNode back;
  back.BlobID = out.Quad();
  // Reads the whole array back into a new node with the same descriptor; its 42 bytes must match
  // the slice written.
  session->GetBlobData(&db, &tr, out.var(), &desc, &back, nullptr, err, st);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(back.BlobSize, 42);
  EXPECT_EQ(std::string(static_cast<const char*>(back.BlobBuffer), 42), slice);
  FreeBlobNodeData(&back);
}

// Writing an empty array must store nothing: PutBlobData marks the parameter NULL and zeroes the
// id.
TEST_F(BlobServerTest, EmptyArrayBecomesNull) {
  LUMBRO_REQUIRE_FIREBIRD();
  ISC_ARRAY_DESC desc{};
  ISC_STATUS_ARRAY status = {};
  Check(session->isc_array_lookup_bounds(status, &db, &tr, "T", "A", &desc), status);
  OneVar param(SQL_ARRAY, 8);
  // A nonzero id is preset, so the zero id checked at the end must come from PutBlobData.
  param.SetQuad(ISC_QUAD{1, 2});
  TIB_BlobNode node;
  node.BlobSize = 0;
  ISC_STATUS err = -1;
  TIB_StatusVector st{};
  session->PutBlobData(&db, &tr, param.var(), &desc, &node, nullptr, err, st);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(param.ind, -1);
  EXPECT_TRUE(isc_quad_is_zero(param.Quad()));
}

}  // namespace
}  // namespace lumbro
