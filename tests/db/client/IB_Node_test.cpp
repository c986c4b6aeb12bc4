// Row buffer layouts, node records, conflicts and blob node lists.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/client/IB_Node.h"
#include "db/client/IB_Utils.h"

namespace lumbro {
namespace {

// A descriptor area of nullable variables (type, length) over its own memory.
class Sqlda {
 public:
  Sqlda(std::initializer_list<std::pair<short, short>> vars) : bytes_(XSQLDA_Length(short(vars.size()))) {
    da()->version = SQLDA_VERSION1;
    da()->sqln = da()->sqld = static_cast<ISC_SHORT>(vars.size());
    int i = 0;
    for (auto [type, len] : vars) {
      da()->sqlvar[i].sqltype = type;
      da()->sqlvar[i].sqllen = len;
      ++i;
    }
  }
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(bytes_.data()); }
  XSQLVAR& var(int i) { return da()->sqlvar[i]; }

 private:
  std::vector<char> bytes_;
};

// INTEGER, VARCHAR(10): the row of the examples.
Sqlda IntVarchar() { return Sqlda{{SQL_LONG + 1, 4}, {SQL_VARYING + 1, 10}}; }

// Fixed row buffer of that row (20 bytes).
std::string FixedRow(bool intNull, int32_t value, const std::string& text) {
  // The fixed layout puts the INTEGER indicator at bytes 0-1 and its value at 2-5, the VARCHAR
  // indicator at 6-7 (left zero, so never null), its length at 8-9 and up to 10 characters at
  // 10-19. Only the low length byte is written, which is enough for texts of at most 10
  // characters.
  std::string b(20, '\0');
  const int16_t ind = intNull ? -1 : 0;
  std::memcpy(&b[0], &ind, 2);
  // A null INTEGER leaves its value bytes zero, so a row expanded back from its packed form
  // compares equal to the one built here.
  if (!intNull) std::memcpy(&b[2], &value, 4);
  b[8] = static_cast<char>(text.size());
  std::memcpy(&b[10], text.data(), text.size());
  return b;
}

// Wraps exactly n bytes, embedded zeros included, so binary buffers can be compared as strings.
std::string Bytes(const void* p, int32_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(RowFormat, PackedAndFixedLengths) {
  Sqlda d = IntVarchar();
  EXPECT_EQ(FixedRecordLength(d.da()), 20);
  struct Case {
    bool intNull;
    int32_t len;
  };
  // Packed length for "ab" is 2 indicator + 4 value + 2 indicator + 2 length + 2 characters = 12.
  // A null INTEGER drops its 4 value bytes, giving 8.
  for (const Case c : {Case{false, 12}, Case{true, 8}}) {
    const std::string row = FixedRow(c.intNull, 7, "ab");
    int32_t len = 0;
    void* buf = nullptr;
    ResetRecord(d.da(), row.data(), len, buf);
    EXPECT_EQ(len, c.len) << c.intNull;
    std::string back(20, 'x');
    // GetRecord expands the packed bytes into the 20-byte layout over the 'x' fill. The 8 unused
    // VARCHAR bytes come back as zeros, matching FixedRow.
    GetRecord(d.da(), len, buf, back.data());
    EXPECT_EQ(back, row) << "the tail is zero-filled";
    FreeAndNilMem(buf);
  }
}

TEST(RowFormat, PackedBytes) {
  Sqlda d = IntVarchar();
  const std::string row = FixedRow(false, 7, "ab");
  int32_t len = 0;
  void* buf = nullptr;
  ResetRecord(d.da(), row.data(), len, buf);
  // The packed form is the INTEGER indicator, the 4 value bytes as memcpy stores them, the VARCHAR
  // indicator, the length 2, and then only the 2 used characters.
  EXPECT_EQ(Bytes(buf, len), std::string("\0\0\7\0\0\0\0\0\2\0ab", 12));
  FreeAndNilMem(buf);
}

// With a null source, ResetRecord reads each column through sqlind and sqldata. Pointing these
// into the fixed row must give the same 12-byte length as packing the row directly.
TEST(RowFormat, PacksFromTheVariablesWithoutBuffer) {
  Sqlda d = IntVarchar();
  std::string row = FixedRow(false, 7, "ab");
  d.var(0).sqlind = reinterpret_cast<ISC_SHORT*>(&row[0]);
  d.var(0).sqldata = &row[2];
  d.var(1).sqlind = reinterpret_cast<ISC_SHORT*>(&row[6]);
  d.var(1).sqldata = &row[8];
  int32_t len = 0;
  void* buf = nullptr;
  ResetRecord(d.da(), nullptr, len, buf);
  EXPECT_EQ(len, 12);
  FreeAndNilMem(buf);
}

// A null source of length 0 expands to every indicator set to -1 with zeroed data. The expectation
// is the null-INTEGER row with the VARCHAR indicator bytes also set to 0xff.
TEST(RowFormat, NilSourceMakesEveryColumnNull) {
  Sqlda d = IntVarchar();
  std::string back(20, 'x');
  GetRecord(d.da(), 0, nullptr, back.data());
  EXPECT_EQ(back, FixedRow(true, 0, "").replace(6, 2, "\xff\xff"));
}

TEST(RowFormat, LengthFaults) {
  Sqlda d = IntVarchar();
  std::string back(20, '\0');
  const std::string good("\0\0\7\0\0\0\0\0\2\0ab", 12);
  struct Case {
    const char* what;
    std::string record;
  };
  // Each record is malformed for INTEGER, VARCHAR(10): a length of 11 exceeds sqllen 10; 4 bytes
  // end inside the value at offsets 2-5; 11 bytes stop one character short of "ab"; 6 bytes end
  // just before the VARCHAR indicator.
  const Case cases[] = {
      {"VARCHAR length above sqllen", std::string("\0\0\7\0\0\0\0\0\x0b\0abcdefghijk", 21)},
      {"record cut in a value", good.substr(0, 4)},
      {"record cut in the characters", good.substr(0, 11)},
      {"record cut before a column", good.substr(0, 6)},
  };
  for (const Case& c : cases) {
    try {
      GetRecord(d.da(), static_cast<int32_t>(c.record.size()), c.record.data(), back.data());
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Internal error: Unexpected length") << c.what;
    }
  }
  // A fixed buffer whose VARCHAR claims more than sqllen is not packed.
  std::string row = FixedRow(false, 1, "ab");
  // A length of 11 exceeds sqllen 10.
  row[8] = 11;
  int32_t len = 0;
  void* buf = nullptr;
  EXPECT_THROW(ResetRecord(d.da(), row.data(), len, buf), std::runtime_error);
  // When packing throws, no buffer is handed back.
  EXPECT_EQ(buf, nullptr);
}

TEST(RowFormat, VariableWithoutNullableFlagFailsAnAssertion) {
  // SQL_LONG without the +1 flag is a variable that is not nullable.
  Sqlda d{{SQL_LONG, 4}};
  std::string row(6, '\0');
  EXPECT_THROW(PackedRecordLength(d.da(), row.data()), std::logic_error);
}

TEST(RowFormat, SingleColumns) {
  Sqlda d = IntVarchar();
  // Packed, the INTEGER takes 6 bytes (indicator and value), and the null VARCHAR takes only its
  // 2-byte indicator.
  const std::string packed("\0\0\7\0\0\0\xff\xff", 8);  // 7, NULL
  const char* p = packed.data();
  EXPECT_EQ(SQLVAR_DataBufLen(d.var(0), p), 6);
  SQLVAR_MovePointer(d.var(0), p, true);
  EXPECT_EQ(p - packed.data(), 6);
  EXPECT_EQ(SQLVAR_DataBufLen(d.var(1), p), 2);
  SQLVAR_MovePointer(d.var(1), p, true);
  EXPECT_EQ(p - packed.data(), 8);

  const std::string fixed = FixedRow(false, 7, "ab");
  const char* f = fixed.data();
  SQLVAR_MovePointer(d.var(0), f, false);
  SQLVAR_MovePointer(d.var(1), f, false);
  // In the fixed layout the INTEGER takes 6 bytes and the VARCHAR 14 (indicator, length and 10
  // characters), 20 in total.
  EXPECT_EQ(f - fixed.data(), 20);

  std::string col(12, 'x');
  char* out = col.data();
  // FillBlank writes the 2 length bytes and sqllen 10 character bytes as zeros and advances out by
  // those 12, not touching an indicator.
  SQLVAR_FillBlank(d.var(1), out);
  EXPECT_EQ(out - col.data(), 12);
  EXPECT_EQ(col, std::string(12, '\0'));

  const std::string packedText("\0\0\2\0ab", 6);
  std::string target(14, 'x');
  SQLVAR_CopyColData(d.var(1), packedText.data(), target.data());
  // The 6 packed bytes are copied, and the remaining 8 of the 14-byte fixed column are
  // zero-filled.
  EXPECT_EQ(target, std::string("\0\0\2\0ab", 6) + std::string(8, '\0'));

  int32_t len = 0;
  void* buf = nullptr;
  SQLVAR_ResetCol(d.var(1), packedText.data(), len, buf);
  EXPECT_EQ(Bytes(buf, len), packedText);
  // A null source releases the column buffer and sets the length to 0.
  SQLVAR_ResetCol(d.var(1), nullptr, len, buf);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf, nullptr);
}

TEST(RowFormat, AreSame) {
  Sqlda d = IntVarchar();
  const std::string a = FixedRow(false, 0, "ab");
  std::string nullInt = a;
  nullInt[0] = nullInt[1] = '\xff';  // equal data bytes, one null
  std::string otherTail = a;
  otherTail[14] = 'z';  // beyond the VARCHAR length
  std::string longer = FixedRow(false, 0, "abc");
  // Both INTEGER values are zero, but one indicator marks null, so the columns differ.
  EXPECT_FALSE(SQLVAR_AreSame(d.var(0), a.data(), nullInt.data()));
  // The +6 offsets point at the VARCHAR indicator. Only the first 2 declared characters are
  // compared, so a differing byte at offset 14 is ignored.
  EXPECT_TRUE(SQLVAR_AreSame(d.var(1), a.data() + 6, otherTail.data() + 6));
  // Lengths 2 and 3 differ even though "ab" is a prefix of "abc".
  EXPECT_FALSE(SQLVAR_AreSame(d.var(1), a.data() + 6, longer.data() + 6));
}

TEST(NodeRecord, PutRecordSlots) {
  Sqlda d = IntVarchar();
  const std::string first = FixedRow(false, 1, "a");
  const std::string second = FixedRow(false, 2, "bcd");
  TIB_Node node;
  EXPECT_THROW(PutRecord(nullptr, d.da(), first.data(), rbtNewRec), std::runtime_error);
  PutRecord(&node, d.da(), first.data(), rbtNewRec);
  // rbtNewRec stores the packed row in RecordData: "a" gives 2+4+2+2+1 = 11 bytes. CurRecInfo
  // stays unallocated.
  EXPECT_EQ(node.RecordLen, 11);
  EXPECT_EQ(node.CurRecInfo, nullptr);

  PutRecord(&node, d.da(), first.data(), rbtOrigNewRec);
  // The second rbtOrigNewRec put leaves the stored version unchanged.
  PutRecord(&node, d.da(), second.data(), rbtOrigNewRec);
  ASSERT_NE(node.CurRecInfo, nullptr);
  std::string back(20, '\0');
  GetRecord(d.da(), node.CurRecInfo->OrigNewRecLen, node.CurRecInfo->OrigNewRecData, back.data());
  EXPECT_EQ(back, first) << "the first version wins";

  PutRecord(&node, d.da(), second.data(), rbtOldRec);
  // "bcd" packs to 2+4+2+2+3 = 13 bytes.
  EXPECT_EQ(node.OldRecLen, 13);
  // A null descriptor and source clear the old record.
  PutRecord(&node, nullptr, nullptr, rbtOldRec);
  EXPECT_EQ(node.OldRecLen, 0);
  EXPECT_EQ(node.OldRecData, nullptr);
  PutRecord(&node, d.da(), second.data(), rbtCurRec);
  // A null source for rbtCurRec clears CurRecData but keeps CurRecInfo.
  PutRecord(&node, d.da(), nullptr, rbtCurRec);
  EXPECT_EQ(node.CurRecInfo->CurRecData, nullptr);
  // For these three buffer types a null source is rejected with "Unsupported operation".
  for (TIB_RecordBufferType t : {rbtNewRec, rbtOrigNewRec, rbtOrigOldRec}) {
    try {
      PutRecord(&node, d.da(), nullptr, t);
      ADD_FAILURE() << t;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported operation");
    }
  }
}

TEST(NodeRecord, LoadGenerationWraps) {
  Sqlda d = IntVarchar();
  const std::string row = FixedRow(false, 1, "a");
  TIB_Node node;
  PutRecord(&node, d.da(), row.data(), rbtCurRec);
  // The first current-record load sets the generation to 1 and records a non-zero tick count.
  EXPECT_EQ(node.CurRecInfo->CurRecLoadedGEN, 1u);
  EXPECT_NE(node.CurRecInfo->CurRecLoadedTickCount, 0u);
  node.CurRecInfo->CurRecLoadedGEN = 65533;
  std::vector<uint32_t> gens;
  for (int i = 0; i < 4; ++i) {
    PutRecord(&node, d.da(), row.data(), rbtCurRec);
    gens.push_back(node.CurRecInfo->CurRecLoadedGEN);
  }
  // From 65533 the generation rises to 65535, then wraps to 1, skipping 0.
  EXPECT_EQ(gens, (std::vector<uint32_t>{65534, 65535, 1, 2}));
}

TEST(NodeRecord, FreeNodeDataBuffersKeepsTheKey) {
  Sqlda d = IntVarchar();
  const std::string row = FixedRow(false, 1, "a");
  TIB_Node node;
  node.KeyData = std::malloc(4);
  node.OldKeyData = std::malloc(4);
  node.RowFlags = {rfEdited, rfRetainedInsert};
  PutRecord(&node, d.da(), row.data(), rbtNewRec);
  PutRecord(&node, d.da(), row.data(), rbtCurRec);
  // Adds an entry so the conflict list is non-empty before the release.
  Node_SetConflict(d.da(), &node, 1, cntNewValue, cnsUnresolved, node.RecordData, nullptr);
  node.BlobHead = new TIB_BlobNode();
  // With both flags false, the record buffers, the old key, CurRecInfo and the conflicts are
  // released. KeyData, the blob list and rfRetainedInsert remain.
  FreeNodeDataBuffers(&node, false, false);
  EXPECT_NE(node.KeyData, nullptr);
  EXPECT_EQ(node.OldKeyData, nullptr);
  EXPECT_EQ(node.RecordData, nullptr);
  EXPECT_EQ(node.CurRecInfo, nullptr);
  EXPECT_TRUE(node.ConflictHead.empty());
  EXPECT_NE(node.BlobHead, nullptr);
  EXPECT_TRUE(node.RowFlags.Contains(rfRetainedInsert));
  // With both flags true, the blob list is also released and RowFlags is emptied.
  FreeNodeDataBuffers(&node, true, true);
  EXPECT_EQ(node.BlobHead, nullptr);
  EXPECT_TRUE(node.RowFlags.Empty());
}

TEST(NodeRecord, Conflicts) {
  Sqlda d = IntVarchar();
  TIB_Node node;
  const std::string value("\0\0\2\0ab", 6);
  const std::string other("\xff\xff", 2);
  // Column 2 is beyond the two variables, so nothing is stored and nullptr is returned.
  // ConflictHead is still sized to one slot per variable.
  EXPECT_EQ(Node_SetConflict(d.da(), &node, 2, cntNewValue, cnsUnresolved, value.data(), nullptr), nullptr);
  ASSERT_EQ(node.ConflictHead.size(), 2u);
  TIB_ConflictNode* a = Node_SetConflict(d.da(), &node, 1, cntNewValue, cnsUnresolved, value.data(), other.data());
  TIB_ConflictNode* b = Node_SetConflict(d.da(), &node, 1, cntOldValue, cnsApplied, other.data(), nullptr);
  EXPECT_EQ(node.ConflictHead[1], b) << "a new entry goes to the head";
  // The same column and conflict type finds the existing entry and updates its status and data.
  // The null replaced value resets ReplacedDataLen to 0.
  EXPECT_EQ(Node_SetConflict(d.da(), &node, 1, cntNewValue, cnsIgnored, other.data(), nullptr), a);
  EXPECT_EQ(a->ConflictStatus, cnsIgnored);
  EXPECT_EQ(Bytes(a->ConflictDataBuf, a->ConflictDataLen), other);
  EXPECT_EQ(a->ReplacedDataLen, 0);
  // Purging only the old-value entry of column 1 leaves the new-value entry as head.
  Node_PurgeConflict(&node, 1, cntOldValue);
  EXPECT_EQ(node.ConflictHead[1], a);
  Node_SetConflict(d.da(), &node, 0, cntNewValue, cnsUnresolved, other.data(), nullptr);
  // Column -1 purges the new-value entries of every column.
  Node_PurgeConflict(&node, -1, cntNewValue);
  EXPECT_EQ(node.ConflictHead[0], nullptr);
  EXPECT_EQ(node.ConflictHead[1], nullptr);
}

TEST(BlobNodes, FindPutGet) {
  TIB_BlobNode* head = nullptr;
  // Builds a node owning a heap copy of data, with BlobSize and BlobBufLen equal to its length.
  auto make = [](uint32_t id, int32_t field, const std::string& data, bool changed) {
    TIB_BlobNode n;
    n.BlobID.gds_quad_low = id;
    n.BlobFieldNo = field;
    n.BlobChanged = changed;
    n.BlobSize = static_cast<int32_t>(data.size());
    IB_ReallocMem(n.BlobBuffer, 0, n.BlobSize);
    n.BlobBufLen = n.BlobSize;
    std::memcpy(n.BlobBuffer, data.data(), data.size());
    return n;
  };
  TIB_BlobNode a = make(5, 0, "five", false);
  TIB_BlobNode b = make(0, 1, "new", true);
  // With true, the buffer is moved into the list. The source loses it, and its size becomes -1.
  PutBlobNodeIntoList(head, &a, true);
  EXPECT_EQ(a.BlobBuffer, nullptr) << "the buffer moved";
  EXPECT_EQ(a.BlobSize, -1);
  // With false, the list gets its own copy, so b still owns and must free its buffer. Each new
  // node goes in front.
  PutBlobNodeIntoList(head, &b, false);
  EXPECT_NE(b.BlobBuffer, nullptr) << "the buffer was copied";
  FreeBlobNodeData(&b);

  // List: [field 1 "new"] -> [id 5 "five"].
  TIB_BlobNode* previous = reinterpret_cast<TIB_BlobNode*>(1);
  ISC_QUAD five{};
  five.gds_quad_low = 5;
  // With the changed flag false, the lookup matches by blob ID; field 9 plays no part. previous
  // gets the node before the match.
  TIB_BlobNode* found = FindBlobNodeInList(head, five, 9, false, previous);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->BlobFieldNo, 0);
  EXPECT_EQ(previous, head);
  // With the changed flag true, the lookup matches the changed node by field number. The head has
  // no predecessor.
  found = FindBlobNodeInList(head, ISC_QUAD{}, 1, true, previous);
  EXPECT_EQ(found, head);
  EXPECT_EQ(previous, nullptr) << "the head has no neighbour before it";
  EXPECT_EQ(FindBlobNodeInList(head, ISC_QUAD{}, 0, true, previous), nullptr) << "field 0 is unchanged";
  EXPECT_EQ(previous, nullptr);

  TIB_BlobNode out;
  out.BlobID = five;
  // Finds the node by out.BlobID and copies its data into out, which then owns a buffer to free.
  ASSERT_TRUE(GetBlobNodeFromList(head, false, &out));
  EXPECT_EQ(Bytes(out.BlobBuffer, out.BlobSize), "five");
  FreeBlobNodeData(&out);
  out.BlobFieldNo = 7;
  // With BlobFieldNo set to 7, no node matches, even though the ID is unchanged.
  EXPECT_FALSE(GetBlobNodeFromList(head, false, &out));
  // Frees every node and nulls the head.
  FreeBlobRefList(head);
  EXPECT_EQ(head, nullptr);
}

}  // namespace
}  // namespace lumbro
