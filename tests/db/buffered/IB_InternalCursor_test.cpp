// The buffered dataset's positioning cursor without a server: its owner,
// its transaction rule and the condition each role builds.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_InternalCursor.h"
#include "db/client/IB_Error.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"

namespace lumbro {
namespace {

using Lines = std::vector<std::string>;

// The fixture owns one buffered dataset through TComponentDeleter; every cursor in these tests is
// made over it.
class InternalCursorTest : public ::testing::Test {
 protected:
  InternalCursorTest() : ds(new TIB_BDataset(nullptr)) {}

  // A cursor over the ordering A ascending, B descending, C ascending
  // (as many columns as Columns).
  TIB_InternalCursor* Cursor(bool Ascending, int SeqNo, int Columns = 3) {
    auto* c = new TIB_InternalCursor(ds.get());
    const char* names[] = {"A", "B", "C"};
    for (int i = 1; i <= Columns; ++i)
      c->SetColumnInfo(i, std::string("OLNK_") + names[i - 1], names[i - 1], i != 2);
    c->SetAscending(Ascending);
    c->SetSeqNo(SeqNo);
    return c;
  }

  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds;
};

// The constructor throws std::logic_error unless it is given a buffered dataset, so both a plain
// cursor and null are refused.
TEST_F(InternalCursorTest, BelongsToABufferedDataset) {
  std::unique_ptr<TIB_Cursor, TComponentDeleter> plain(new TIB_Cursor(nullptr));
  EXPECT_THROW(new TIB_InternalCursor(plain.get()), std::logic_error);
  EXPECT_THROW(new TIB_InternalCursor(nullptr), std::logic_error);
  TIB_InternalCursor* c = new TIB_InternalCursor(ds.get());
  EXPECT_EQ(c->BDataset(), ds.get());
  EXPECT_TRUE(c->IsInternalCursor());
  EXPECT_FALSE(c->AutoFetchFirst());
  EXPECT_EQ(c->SeqNo(), 0);
  EXPECT_FALSE(c->Ascending());
  EXPECT_EQ(c->Prm(1), nullptr);
  // Without ordering columns (the descending cursor) there is no condition.
  EXPECT_TRUE(c->PositioningLines().empty());
  // No transaction of its own and none on the dataset.
  TIB_Transaction* tr = nullptr;
  // With no transaction of its own and none on the dataset, the call throws when its last argument
  // is true and returns with tr still null when it is false.
  try {
    c->SysHandleUnassignedTransaction(false, tmReadCursor, tr, true);
    ADD_FAILURE();
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Invalid Internal IB_Transaction");
  }
  c->SysHandleUnassignedTransaction(false, tmReadCursor, tr, false);
  EXPECT_EQ(tr, nullptr);
}

// A column compares upward (>) when its direction matches the cursor's and downward (<) otherwise.
// op adds "=" unless the cursor is descending at SeqNo 0: an ascending column under a descending
// cursor gives "<" at SeqNo 0 and "<=" at SeqNo 1. strict never includes "=".
TEST_F(InternalCursorTest, OperatorsByDirectionAndLevel) {
  struct Case {
    bool colAsc, ascending;
    int seqNo;
    const char* op;
    const char* strict;
  } cases[] = {
      {true, true, 0, ">=", ">"},  {true, true, 2, ">=", ">"},  {true, false, 0, "<", "<"},
      {true, false, 1, "<=", "<"}, {false, true, 1, "<=", "<"}, {false, false, 0, ">", ">"},
      {false, false, 3, ">=", ">"},
  };
  for (const Case& k : cases) {
    TIB_InternalCursor* c = Cursor(k.ascending, k.seqNo);
    const auto [op, strict] = c->SetColOperator(k.colAsc);
    EXPECT_EQ(op, k.op) << k.colAsc << k.ascending << k.seqNo;
    EXPECT_EQ(strict, k.strict) << k.colAsc << k.ascending << k.seqNo;
  }
}

TEST_F(InternalCursorTest, ConditionOfEachRole) {
  const std::string a = "?/* OLNK_A */", b = "?/* OLNK_B */", c = "?/* OLNK_C */";
  struct Case {
    const char* role;
    bool ascending;
    int seqNo, columns;
    Lines want;
  } cases[] = {
      // Backwards from the current row on one ascending column: below it.
      {"crGetBof, one column", false, 0, 1, {"(", "A < " + a, ")"}},
      {"crSyncEof1, one column", true, 1, 1, {"(", "A >= " + a, ")"}},
      {"crGetBof", false, 0, 3, {"(", "A = " + a, "B = " + b, "C < " + c, ")"}},
      {"crSyncBof1", false, 1, 3, {"(", "A = " + a, "B = " + b, "C <= " + c, ")"}},
      {"crSyncBof2", false, 2, 3, {"(", "A = " + a, "B > " + b, ")"}},
      {"crSyncBof3", false, 3, 3, {"(", "A < " + a, ")"}},
      {"crSyncEof1 at the open in the middle", true, 0, 3, {"(", "A = " + a, "B = " + b, "C >= " + c, ")"}},
      {"crSyncEof2", true, 2, 3, {"(", "A = " + a, "B < " + b, ")"}},
      {"crSyncEof3", true, 3, 3, {"(", "A > " + a, ")"}},
      {"crSyncEof2, two columns", true, 2, 2, {"(", "A > " + a, ")"}},
      {"crSyncBof1, two columns", false, 1, 2, {"(", "A = " + a, "B >= " + b, ")"}},
  };
  for (const Case& k : cases) EXPECT_EQ(Cursor(k.ascending, k.seqNo, k.columns)->PositioningLines(), k.want) << k.role;
}

}  // namespace
}  // namespace lumbro
