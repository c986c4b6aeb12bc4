// Node list: positions, moves, lookup, insert and delete, refresh, fetch
// hooks and cached updates.
#include "db/client/IB_NodeList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"

namespace lumbro {
namespace {

// A list keyed on 4-byte integers.
class NodeListTest : public ::testing::Test {
 protected:
  // The list is set up for 4-byte keys, matching the int32_t keys every test passes by address.
  NodeListTest() { list.UpdateDescriptors(4); }

  // Hands a row to the list as if the cursor had just fetched it: asc picks the side of the origin
  // the row joins, and with noDups a key already held by any node gives nullptr instead of a node.
  TIB_Node* Fetch(int32_t key, bool asc = true, bool noDups = false) {
    return list.AfterFetchCursorRow(&key, noDups, asc);
  }
  // Ascending rows 1..n with a record each (so that a refresh keeps them).
  std::vector<TIB_Node*> FetchRows(int n) {
    // Each row i gets a 4-byte record holding i, so key and record agree and tests can tell rows
    // apart by either.
    std::vector<TIB_Node*> nodes;
    for (int i = 1; i <= n; ++i) {
      TIB_Node* node = Fetch(i);
      node->RecordLen = 4;
      node->RecordData = std::malloc(4);
      std::memcpy(node->RecordData, &i, 4);
      nodes.push_back(node);
    }
    return nodes;
  }
  // Copies rather than casting KeyData, so the read does not depend on how the key buffer is
  // aligned.
  static int32_t Key(const TIB_Node* n) {
    int32_t k;
    std::memcpy(&k, n->KeyData, 4);
    return k;
  }
  // Walks the cached-update chain from Head until Next is nullptr; tests compare this count with
  // the per-kind counters to check that a row is listed only once.
  int CuItems() const {
    int n = 0;
    for (TIB_NodeIndexItem* i = list.cuList().Head; i; i = i->Next) ++n;
    return n;
  }
  // Fails the test when f returns normally; an exception derived from std::exception must carry
  // exactly the given text.
  void ExpectMessage(const std::function<void()>& f, const std::string& message) {
    try {
      f();
      ADD_FAILURE() << "no exception, expected " << message;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  }

  // gtest builds a new fixture for each test, so each test starts from an empty list.
  TIB_NodeList list;
};

// With no rows, Bof sits at position 0 and Eof at position 1, and both the current and the buffer
// reference are on both ends at once.
TEST_F(NodeListTest, NewListIsEmptyAtBothEnds) {
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.GetRowCount(), 0);
  EXPECT_TRUE(list.GetIsEmpty());
  EXPECT_TRUE(list.GetCurBof());
  EXPECT_TRUE(list.GetCurEof());
  EXPECT_TRUE(list.GetBufBof());
  EXPECT_TRUE(list.GetBufEof());
  EXPECT_EQ(list.BofRef().Pos, 0);
  EXPECT_EQ(list.EofRef().Pos, 1);
  EXPECT_FALSE(list.GetUpdatesPending());
}

// Ascending fetches take positions 1, 2, 3 and push Eof to 4; the first descending fetch takes the
// origin, position 0, and Bof moves out to -1.
TEST_F(NodeListTest, FetchesGivePositionsOnBothSides) {
  std::vector<TIB_Node*> asc = FetchRows(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.PosOfNode(asc[i]), i + 1);
    EXPECT_TRUE(asc[i]->RowFlags.Contains(rfPos));
  }
  EXPECT_EQ(list.EofRef().Pos, 4);
  EXPECT_EQ(list.BofRef().Pos, 0);
  TIB_Node* desc = Fetch(10, false);
  EXPECT_EQ(list.PosOfNode(desc), 0);
  EXPECT_TRUE(desc->RowFlags.Contains(rfNeg));
  EXPECT_EQ(list.BofRef().Pos, -1);
  // The mid reference is the node at the origin, here the one descending row.
  EXPECT_EQ(list.MidRef().Node, desc);
  EXPECT_EQ(list.GetItemCount(), 4);
  EXPECT_EQ(list.GetBofRowNum(), -1);
  EXPECT_EQ(list.GetEofRowNum(), 4);
  EXPECT_FALSE(list.GetCurEof());
}

// A move of 5 over one row stops on Eof; a row fetched while the current reference sits on Eof
// then becomes the current row, at position 2.
TEST_F(NodeListTest, ReferenceOnAnEndStepsOntoTheFetchedRow) {
  FetchRows(1);
  list.CurrentMoveBy(5);
  ASSERT_TRUE(list.GetCurEof());
  TIB_Node* next = Fetch(2);
  EXPECT_EQ(list.CurRef().Node, next);
  EXPECT_EQ(list.CurRef().Pos, 2);
}

// One of four rows deleted while deleted rows are hidden: three rows, and a
// move of one row passes it, whichever row it is.
class DeletedRowTest : public NodeListTest, public ::testing::WithParamInterface<int> {};

// GetParam gives the index of the deleted row, 0 to 3, so the first and the last row are covered
// too.
TEST_P(DeletedRowTest, MovesPassTheDeletedRow) {
  std::vector<TIB_Node*> rows = FetchRows(4);
  const int gone = GetParam();
  // The node stays in the list (four items) but is no longer counted as a row (three rows).
  list.PostUpdate(rows[gone], rfDeleted);
  EXPECT_EQ(list.GetItemCount(), 4);
  EXPECT_EQ(list.GetRowCount(), 3);
  std::vector<TIB_Node*> seen;
  // The walk starts from Bof, and each step of one lands on the next shown row, never on the
  // deleted one.
  for (list.CurrentMoveBy(1); !list.GetCurEof(); list.CurrentMoveBy(1)) seen.push_back(list.CurRef().Node);
  std::vector<TIB_Node*> expected = rows;
  expected.erase(expected.begin() + gone);
  EXPECT_EQ(seen, expected);
  // Row numbers run 1..3 without a gap; Eof is row 4.
  EXPECT_EQ(list.GetCurRowNum(), 4);
  // One step back from Eof lands on the last shown row, whose number is 3.
  list.CurrentMoveBy(-1);
  EXPECT_EQ(list.GetCurRowNum(), 3);
  // Shown again, the row is passed no more.
  list.SetFilterDel(false);
  EXPECT_EQ(list.GetRowCount(), 4);
  // With deleted rows shown, positions and row numbers agree again, so position gone + 1 is the
  // deleted node itself.
  list.SetCurrentPos(gone + 1);
  EXPECT_EQ(list.CurRef().Node, rows[gone]);
}

// One test per row, so a deleted first, middle and last row are all checked.
INSTANTIATE_TEST_SUITE_P(EachRow, DeletedRowTest, ::testing::Values(0, 1, 2, 3));

// Row 0 is hidden by its delete, row 1 by its filtered flag alone; showing deleted rows makes the
// list non-empty while row 1 stays hidden.
TEST_F(NodeListTest, IsEmptyCountsDeletedRowsOnlyWhileShown) {
  std::vector<TIB_Node*> rows = FetchRows(2);
  list.PostUpdate(rows[0], rfDeleted);
  list.ToggleFilteredFlag(rows[1]);
  EXPECT_TRUE(list.GetIsEmpty());
  list.SetFilterDel(false);
  EXPECT_FALSE(list.GetIsEmpty());
}

TEST_F(NodeListTest, KeyHeldOnlyByAStoredNode) {
  std::vector<TIB_Node*> rows = FetchRows(3);
  list.PostUpdate(rows[1], rfEdited);
  // Because one row has a pending edit, every node goes to temporary storage instead of staying in
  // the list.
  list.RemoveRecords(false, false, false);  // pending updates: nodes are stored
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.TempCount(), 3);
  const int32_t key = 2;
  TIB_NodeRef ref;
  // A lookup that does not search storage fails and resets ref to InvalidNodeRef.
  EXPECT_FALSE(list.LookupNode(&key, false, ref));
  EXPECT_EQ(ref, InvalidNodeRef);
  // Searching storage finds the node, with the StoredNodePos position, which is also its row
  // number.
  ASSERT_TRUE(list.LookupNode(&key, true, ref));
  EXPECT_EQ(ref.Node, rows[1]);
  EXPECT_EQ(ref.Pos, StoredNodePos);
  EXPECT_EQ(list.GetRowNum(ref), StoredNodePos);
  // The fetch of the same key takes the stored node back, flags and all.
  TIB_Node* back = Fetch(2);
  // The stored node is taken back instead of a new one, leaving two stored nodes, and it now sits
  // at position 1.
  EXPECT_EQ(back, rows[1]);
  EXPECT_TRUE(back->RowFlags.Contains(rfEdited));
  EXPECT_EQ(list.TempCount(), 2);
  ASSERT_TRUE(list.LookupNode(&key, false, ref));
  EXPECT_EQ(ref.Pos, 1);
}

// Without pending updates a refresh puts all three nodes on the free list; none are stored.
TEST_F(NodeListTest, RefreshWithoutPendingWorkFreesTheNodes) {
  FetchRows(3);
  list.RemoveRecords(false, false, false);
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.TempCount(), 0);
  EXPECT_EQ(list.FreeCount(), 3);
  // Free nodes are used again, with a cleared key.
  TIB_Node* n = list.GetNewNode();
  EXPECT_EQ(Key(n), 0);
  EXPECT_EQ(list.FreeCount(), 2);
  delete n;
}

// The insert takes the current position 2, and the current reference moves onto it.
TEST_F(NodeListTest, RowInsertedSinceTheFetchIsNotAddedAgain) {
  FetchRows(2);
  list.SetCurrentPos(2);
  TIB_Node* ins = list.CurrentInsert();
  const int32_t key = 7;
  // The key is written after the insert, so the later fetch of key 7 finds this node.
  std::memcpy(ins->KeyData, &key, 4);
  EXPECT_EQ(list.CurRef().Node, ins);
  EXPECT_EQ(list.CurRef().Pos, 2);
  // The fetch returns the inserted node and adds nothing, leaving three items.
  EXPECT_EQ(Fetch(7), ins);
  EXPECT_EQ(list.GetItemCount(), 3);
  // With NoDups a key held by any node gives nil.
  EXPECT_EQ(Fetch(1, true, true), nullptr);
  EXPECT_EQ(list.GetItemCount(), 3);
}

// Delete raises on an empty list for both references, and on a list with a row while the current
// reference is on Bof.
TEST_F(NodeListTest, DeleteNeedsARow) {
  ExpectMessage([&] { list.CurrentDelete(); }, "Invalid reference to Delete");
  ExpectMessage([&] { list.BufferDelete(); }, "Invalid reference to Delete");
  FetchRows(1);
  ExpectMessage([&] { list.CurrentDelete(); }, "Invalid reference to Delete");  // at Bof
  list.CurrentMoveBy(1);
  // Deleting the only row leaves the current reference on both ends.
  list.CurrentDelete();
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_TRUE(list.GetCurEof());
  EXPECT_TRUE(list.GetCurBof());
}

// Deleting the last row moves the current reference back to the row before it, row 2, rather than
// onto Eof.
TEST_F(NodeListTest, DeleteStepsOffTheEndOntoTheLastRow) {
  std::vector<TIB_Node*> rows = FetchRows(3);
  list.SetCurrentPos(3);
  list.CurrentDelete();
  EXPECT_EQ(list.CurRef().Node, rows[1]);
  EXPECT_EQ(list.GetCurRowNum(), 2);
}

// A bookmark is the key's four bytes as eight hex digits: key 2 in memory order gives "02000000".
TEST_F(NodeListTest, BookmarkMustBeTheKeyInHex) {
  std::vector<TIB_Node*> rows = FetchRows(2);
  TIB_NodeRef ref;
  // Each bad text (empty, six digits, ten digits, a non-hex character, a space) raises and leaves
  // ref invalid.
  for (const char* bad : {"", "020000", "0200000000", "02X00000", "02 00000"}) {
    ExpectMessage([&] { list.InvalidateBookmark(bad, ref); }, "Invalid text in HexTextToBinary");
    EXPECT_EQ(ref, InvalidNodeRef) << bad;
  }
  EXPECT_FALSE(rows[1]->RowFlags.Contains(rfNeedServerSync));
  // A good bookmark marks its row for both server and blob sync.
  ASSERT_TRUE(list.InvalidateBookmark("02000000", ref));
  EXPECT_EQ(ref.Node, rows[1]);
  EXPECT_TRUE(rows[1]->RowFlags.Contains(rfNeedServerSync));
  EXPECT_TRUE(rows[1]->RowFlags.Contains(rfNeedBlobSync));
  // Lower case digits parse without raising, but no row has key 10, so the result is false.
  EXPECT_FALSE(list.InvalidateBookmark("0a000000", ref));  // lower case digits, key 10
}

// With the buffer not at Eof, a move past the last row calls OnNeedRecord once for each missing
// row.
TEST_F(NodeListTest, NeedRecordFetchesAtTheEnd) {
  FetchRows(1);
  list.SetBufferHasEof(false);
  int asked = 0;
  // The first two calls fetch keys 101 and 102 and return 1; the third reports Eof and returns 0,
  // so the move of 10 ends on Eof with three items.
  list.OnNeedRecord = [&](TIB_NodeList& l, bool asc, bool&) {
    EXPECT_TRUE(asc);
    if (++asked == 3) {
      l.AfterFetchCursorEof(true);
      return 0;
    }
    const int32_t key = 100 + asked;
    l.AfterFetchCursorRow(&key, false, true);
    return 1;
  };
  list.CurrentMoveBy(10);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(list.GetCurEof());
  EXPECT_EQ(list.GetItemCount(), 3);
}

// A fetch that was aborted ends the asking of that walk, even when it
// brought a row; the next walk asks again.
TEST_F(NodeListTest, AbortedFetchEndsTheWalksFetching) {
  FetchRows(1);
  list.SetBufferHasEof(false);
  int asked = 0;
  // Only the first call sets aborted, even though it brought key 101.
  list.OnNeedRecord = [&](TIB_NodeList& l, bool, bool& aborted) {
    const int32_t key = 100 + ++asked;
    l.AfterFetchCursorRow(&key, false, true);
    aborted = asked == 1;
    return 1;
  };
  // The aborted call stops this walk on Eof after one call, with two items.
  list.CurrentMoveBy(10);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(list.GetCurEof());
  EXPECT_EQ(list.GetItemCount(), 2);
  list.CurrentMoveBy(-1);
  // From key 101, each of the two steps needs a row, so calls two and three bring keys 102 and
  // 103, and the walk ends on 103.
  list.CurrentMoveBy(2);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Key(list.CurRef().Node), 103);
}

// Rows that a fetch hides count for nothing, but the list grew: the walk
// passes them and asks again.
TEST_F(NodeListTest, WalkPassesRowsThatCameFiltered) {
  // No row is held yet, so the very first step has to ask.
  list.SetFiltered(true);
  list.SetBufferHasEof(false);
  int asked = 0;
  // Calls one and two bring keys 1 and 2 but mark them filtered and return 0; call three brings
  // key 3, reports Eof and returns 1.
  list.OnNeedRecord = [&](TIB_NodeList& l, bool, bool&) {
    const int32_t key = ++asked;
    TIB_Node* n = l.AfterFetchCursorRow(&key, false, true);
    if (asked < 3) {
      l.AfterFetchCursorRowSetFiltered(n, true, true);
      return 0;
    }
    l.AfterFetchCursorEof(true);
    return 1;
  };
  list.CurrentMoveBy(1);
  EXPECT_EQ(asked, 3);
  // Key 3 is the first shown row, so its row number is 1 although two nodes come before it.
  EXPECT_EQ(Key(list.CurRef().Node), 3);
  EXPECT_EQ(list.GetCurRowNum(), 1);
}

// After the filter changed, every row is asked again; counts and row
// numbers follow the new answers on both sides of the origin.
TEST_F(NodeListTest, RefilterNodesTakesTheNewAnswers) {
  // With no rows there is nothing to refilter, so the result is false.
  EXPECT_FALSE(list.RefilterNodes());
  FetchRows(4);
  // Descending fetches put key 10 at the origin, 11 at -1 and 12 at -2.
  for (int32_t key = 10; key <= 12; ++key) list.AfterFetchCursorRow(&key, false, false);
  list.SetFiltered(true);
  ASSERT_EQ(list.GetRowCount(), 7);
  const auto hideOdd = [](TIB_NodeList&, TIB_Node* n, bool& filtered) {
    filtered = Key(n) % 2 != 0;
  };
  // Odd keys are hidden: 11 on the descending side, 1 and 3 on the ascending side.
  list.OnGetRecordIsFiltered = hideOdd;
  list.CurrentMoveBy(1);
  ASSERT_TRUE(list.RefilterNodes());
  // Keys 12, 11, 10 on the descending side (10 at the origin), 1 to 4 on
  // the ascending side: 11, 1 and 3 hidden.
  EXPECT_EQ(list.GetRowCount(), 4);
  EXPECT_EQ(list.BofRef().FilCnt, 1);
  EXPECT_EQ(list.EofRef().FilCnt, 2);
  std::vector<int32_t> shown;
  // A move of -100 goes past every row and stops on Bof, so the walk below starts at the first
  // row.
  list.CurrentMoveBy(-100);
  for (list.CurrentMoveBy(1); !list.GetCurEof(); list.CurrentMoveBy(1)) shown.push_back(Key(list.CurRef().Node));
  EXPECT_EQ(shown, (std::vector<int32_t>{12, 10, 2, 4}));
  // A handler that hides nothing brings all seven rows back and both filter counts to 0.
  list.OnGetRecordIsFiltered = [](TIB_NodeList&, TIB_Node*, bool& filtered) { filtered = false; };
  ASSERT_TRUE(list.RefilterNodes());
  EXPECT_EQ(list.GetRowCount(), 7);
  EXPECT_EQ(list.BofRef().FilCnt + list.EofRef().FilCnt, 0);
  // A handler that takes rows out stops the walk instead of leaving it on
  // a freed node.
  list.OnGetRecordIsFiltered = [](TIB_NodeList& l, TIB_Node* n, bool&) { l.DeleteNode(n); };
  // A handler that deletes the node it is asked about makes RefilterNodes throw std::logic_error.
  EXPECT_THROW(list.RefilterNodes(), std::logic_error);
}

// Long lists are searched around the current and buffer rows first; every
// way must give the node's own position and counts.
TEST_F(NodeListTest, LookupInALongList) {
  // Positions 1 to 1200 equal the keys, since every fetch is ascending.
  std::vector<TIB_Node*> rows;
  for (int32_t key = 1; key <= 1200; ++key) rows.push_back(Fetch(key));
  // Row 10 is deleted but shown, so positions stay equal to keys while DelCnt counts it for keys
  // 10 and above.
  list.PostUpdate(rows[9], rfDeleted);
  list.SetFilterDel(false);
  list.SetCurrentPos(600);
  list.SetBufferPos(900);
  // Keys are picked near the current row (600), near the buffer row (900), near the ends and
  // between them.
  for (int32_t key : {1, 10, 550, 600, 640, 850, 900, 950, 1150, 1200}) {
    TIB_NodeRef ref;
    ASSERT_TRUE(list.LookupNode(&key, false, ref)) << key;
    EXPECT_EQ(ref.Node, rows[key - 1]);
    EXPECT_EQ(ref.Pos, key);
    EXPECT_EQ(ref.DelCnt, key >= 10 ? 1 : 0);
  }
  // A key no node holds is not found even with storage searched.
  const int32_t absent = 5000;
  TIB_NodeRef ref;
  EXPECT_FALSE(list.LookupNode(&absent, true, ref));
}

// Unidirectional: the list holds the last row only; row numbers go on.
TEST_F(NodeListTest, UnidirectionalRowsKeepCounting) {
  // Each fetch replaces the single held node, and the row number still equals the key, so
  // numbering counts the rows that went before.
  list.SetUnidirectional(true);
  for (int32_t key = 1; key <= 3; ++key) {
    Fetch(key);
    EXPECT_EQ(list.GetItemCount(), 1);
    TIB_NodeRef ref;
    ASSERT_TRUE(list.LookupNode(&key, false, ref));
    EXPECT_EQ(list.GetRowNum(ref), key);
  }
  // Replaced nodes are not kept in storage.
  EXPECT_EQ(list.TempCount(), 0);
}

// A unidirectional fetch lays the chain anew; the walk that asked for the
// row goes onto it.
TEST_F(NodeListTest, UnidirectionalWalkFetchesTheNextRow) {
  list.SetUnidirectional(true);
  list.SetBufferHasEof(false);
  int32_t next = 1;
  // The handler fetches keys 1 to 3 in the walk's direction, then reports Eof and returns 0.
  list.OnNeedRecord = [&](TIB_NodeList& l, bool asc, bool&) {
    if (next > 3) {
      l.AfterFetchCursorEof(asc);
      return 0;
    }
    l.AfterFetchCursorRow(&next, false, asc);
    ++next;
    return 1;
  };
  for (int32_t key = 1; key <= 3; ++key) {
    list.CurrentMoveBy(1);
    ASSERT_FALSE(list.GetCurEof());
    EXPECT_EQ(Key(list.CurRef().Node), key);
    EXPECT_EQ(list.GetCurRowNum(), key);
    EXPECT_EQ(list.GetItemCount(), 1);
  }
  // After key 3 the handler has no more rows, so the step lands on Eof.
  list.CurrentMoveBy(1);
  EXPECT_TRUE(list.GetCurEof());
}

TEST_F(NodeListTest, BofCanStayRowZero) {
  // Key 1 takes the origin and key 2 takes -1, so Bof is at -2.
  Fetch(1, false);
  Fetch(2, false);
  EXPECT_EQ(list.GetBofRowNum(), -2);
  list.SetKeepBofRowNumZero(true);
  list.SetCurrentPos(-1);
  // After the insert at position -1 the rows are numbered from 1 with Bof kept at 0: the inserted
  // row is row 1, and with three rows Eof is row 4.
  list.CurrentInsert();
  EXPECT_EQ(list.GetBofRowNum(), 0);
  EXPECT_EQ(list.GetCurRowNum(), 1);
  EXPECT_EQ(list.GetEofRowNum(), 4);
}

// ---- Cached updates ----------------------------------------------------------

TEST_F(NodeListTest, EditingTwiceListsTheRowOnce) {
  std::vector<TIB_Node*> rows = FetchRows(2);
  // The first edit moves the record into OldRecData and leaves RecordData null; the second edit
  // changes neither the record nor the counters.
  void* record = rows[0]->RecordData;
  list.PostUpdate(rows[0], rfEdited);
  list.PostUpdate(rows[0], rfEdited);
  EXPECT_EQ(CuItems(), 1);
  EXPECT_EQ(list.cuEdtCnt(), 1);
  EXPECT_EQ(rows[0]->OldRecData, record);
  EXPECT_EQ(rows[0]->RecordData, nullptr);
}

TEST_F(NodeListTest, DeletingAnEditedRow) {
  std::vector<TIB_Node*> rows = FetchRows(2);
  list.PostUpdate(rows[0], rfEdited);
  // The delete takes over the edit's cached entry: one item, the edited flag off, one delete
  // counted and no edit.
  list.PostUpdate(rows[0], rfDeleted);
  EXPECT_EQ(CuItems(), 1);
  EXPECT_TRUE(rows[0]->RowFlags.Contains(rfDeleted));
  EXPECT_FALSE(rows[0]->RowFlags.Contains(rfEdited));
  EXPECT_EQ(list.cuEdtCnt(), 0);
  EXPECT_EQ(list.cuDelCnt(), 1);
  // Reverting goes back to the edit (the old record is there).
  EXPECT_FALSE(list.RevertNode(rows[0], true));
  EXPECT_TRUE(rows[0]->RowFlags.Contains(rfEdited));
  EXPECT_EQ(list.cuDelCnt(), 0);
  EXPECT_EQ(list.GetRowCount(), 2);
  EXPECT_TRUE(list.RevertNode(rows[0], true));
  EXPECT_EQ(CuItems(), 0);
  EXPECT_NE(rows[0]->RecordData, nullptr);
}

TEST_F(NodeListTest, CancellingAnInsertRemovesTheRow) {
  FetchRows(2);
  list.SetCurrentPos(2);
  TIB_Node* ins = list.CurrentInsert();
  list.PostUpdate(ins, rfInserted);
  EXPECT_EQ(list.cuInsCnt(), 1);
  EXPECT_EQ(list.GetItemCount(), 3);
  int cancelled = 0;
  list.OnCancelUpdate = [&](TIB_NodeList&, TIB_Node*) { ++cancelled; };
  // Cancelling a pending insert takes the row out of the list and the chain without calling
  // OnCancelUpdate.
  list.ProcessUpdates(cupCancel);
  EXPECT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.cuInsCnt(), 0);
  EXPECT_EQ(CuItems(), 0);
  EXPECT_EQ(cancelled, 0);
}

TEST_F(NodeListTest, RetryThenApplied) {
  std::vector<TIB_Node*> rows = FetchRows(1);
  list.PostUpdate(rows[0], rfEdited);
  std::vector<TIB_UpdateAction> answers{uacRetry, uacApplied};
  int calls = 0;
  // Each call starts with uacApplied in a; a retry answer makes the list call again for the same
  // row.
  list.OnApplyUpdate = [&](TIB_NodeList&, TIB_Node*, TIB_UpdateAction& a) {
    EXPECT_EQ(a, uacApplied);
    a = answers[calls++];
  };
  list.ProcessUpdates(cupApply);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(rows[0]->RowFlags.Contains(rfApplied));
  EXPECT_EQ(list.cuEdtAppliedCnt(), 1);
}

// An "ignore" answer is asked once more; a second one in a row leaves the
// row as it is, and the walk goes on to the next row.
TEST_F(NodeListTest, IgnoreIsAskedOnceMore) {
  std::vector<TIB_Node*> rows = FetchRows(2);
  list.PostUpdate(rows[0], rfEdited);
  list.PostUpdate(rows[1], rfEdited);
  struct Case {
    std::vector<TIB_UpdateAction> answers;
    int calls;
    bool applied;
  };
  // Each case gives the answers for row 0 in turn, how many calls they take and whether the row
  // ends applied.
  for (const Case& c : {Case{{uacIgnore, uacIgnore}, 2, false}, Case{{uacIgnore, uacApplied}, 2, true},
                        Case{{uacIgnore, uacRetry, uacIgnore, uacIgnore}, 4, false}}) {
    int calls = 0;
    int second = 0;
    std::vector<TIB_UpdateAction> given;
    list.OnApplyUpdate = [&](TIB_NodeList&, TIB_Node* n, TIB_UpdateAction& a) {
      // Row 1 always answers skip and must be asked once per pass.
      if (n == rows[1]) {
        ++second;
        a = uacSkip;
        return;
      }
      given.push_back(a);
      a = c.answers[calls++];
    };
    list.ProcessUpdates(cupApply);
    EXPECT_EQ(calls, c.calls);
    // The handler hears the ignore it answered; after a retry it starts again.
    for (int i = 0; i < calls; ++i)
      EXPECT_EQ(given[static_cast<size_t>(i)], i > 0 && c.answers[static_cast<size_t>(i - 1)] == uacIgnore ? uacIgnore : uacApplied);
    EXPECT_EQ(rows[0]->RowFlags.Contains(rfApplied), c.applied);
    EXPECT_EQ(second, 1);
    // Unskip, and toggling the applied flag back where it was set, return both rows to pending
    // edits for the next case.
    list.ProcessUpdates(cupUnskip);
    if (c.applied) list.ToggleAppliedFlag(rows[0]);
  }
}

TEST_F(NodeListTest, CommitKeepsAnEditedRowAndRemovesADeletedOne) {
  std::vector<TIB_Node*> rows = FetchRows(3);
  list.PostUpdate(rows[0], rfEdited);
  list.PostUpdate(rows[2], rfDeleted);
  list.OnApplyUpdate = [](TIB_NodeList&, TIB_Node*, TIB_UpdateAction& a) { a = uacApplied; };
  // Both rows answer applied, so one edit and one delete are counted as applied.
  list.ProcessUpdates(cupApply);
  EXPECT_EQ(list.cuEdtAppliedCnt(), 1);
  EXPECT_EQ(list.cuDelAppliedCnt(), 1);
  // Commit keeps the edited row at position 1 with only rfPos left, takes the deleted row out of
  // the list and clears every counter.
  list.ProcessUpdates(cupCommit);
  EXPECT_EQ(CuItems(), 0);
  EXPECT_FALSE(list.GetUpdatesPending());
  EXPECT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.PosOfNode(rows[0]), 1);
  EXPECT_EQ(rows[0]->RowFlags, TIB_RowFlagSet{rfPos});
  EXPECT_EQ(list.PosOfNode(rows[2]), InvalidNodePos);
  for (int32_t c : {list.cuEdtCnt(), list.cuDelCnt(), list.cuEdtAppliedCnt(), list.cuDelAppliedCnt()}) EXPECT_EQ(c, 0);
}

// A second apply keeps the rows applied by the first one counted, so that
// the commit brings every counter back to 0, none below.
TEST_F(NodeListTest, ApplyingAgainCountsFromTheFlags) {
  // Row 0 is applied by the first pass and seen again by the second, yet it is counted once: two
  // applied edits in all.
  std::vector<TIB_Node*> rows = FetchRows(2);
  list.OnApplyUpdate = [](TIB_NodeList&, TIB_Node*, TIB_UpdateAction& a) { a = uacApplied; };
  list.PostUpdate(rows[0], rfEdited);
  list.ProcessUpdates(cupApply);
  list.PostUpdate(rows[1], rfEdited);
  list.ProcessUpdates(cupApply);
  EXPECT_EQ(list.cuEdtAppliedCnt(), 2);
  list.ProcessUpdates(cupCommit);
  EXPECT_EQ(list.cuEdtAppliedCnt(), 0);
  EXPECT_EQ(list.cuEdtCnt(), 0);
}

TEST_F(NodeListTest, NestedProcessUpdatesDoesNothing) {
  std::vector<TIB_Node*> rows = FetchRows(1);
  list.PostUpdate(rows[0], rfEdited);
  int calls = 0;
  // The nested cancel does nothing: the row keeps its edit and is applied by the outer pass.
  list.OnApplyUpdate = [&](TIB_NodeList& l, TIB_Node*, TIB_UpdateAction& a) {
    ++calls;
    EXPECT_TRUE(l.ProcessingUpdates());
    l.ProcessUpdates(cupCancel);
    a = uacApplied;
  };
  list.ProcessUpdates(cupApply);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(rows[0]->RowFlags.Contains(rfEdited));
  EXPECT_TRUE(rows[0]->RowFlags.Contains(rfApplied));
  EXPECT_FALSE(list.ProcessingUpdates());
}

TEST_F(NodeListTest, RollbackRestoresTheFirstStoredRecords) {
  std::vector<TIB_Node*> rows = FetchRows(1);
  TIB_Node* n = rows[0];
  list.PostUpdate(n, rfEdited);
  // The test owns the record info; the handler fills it as a dataset would while it posts the row.
  n->CurRecInfo = new TIB_CachedRecInfo();
  list.OnApplyUpdate = [](TIB_NodeList&, TIB_Node* node, TIB_UpdateAction& a) {
    // What the dataset keeps while it posts the row.
    const char first[] = "orig";
    node->CurRecInfo->OrigNewRecLen = 4;
    node->CurRecInfo->OrigNewRecData = std::malloc(4);
    std::memcpy(node->CurRecInfo->OrigNewRecData, first, 4);
    a = uacApplied;
  };
  list.ProcessUpdates(cupApply);
  // Rollback clears the applied flag, asks for a node sync and puts the stored "orig" record back,
  // while the edit stays pending.
  list.ProcessUpdates(cupRollback);
  EXPECT_FALSE(n->RowFlags.Contains(rfApplied));
  EXPECT_TRUE(n->RowFlags.Contains(rfNeedNodeSync));
  ASSERT_EQ(n->RecordLen, 4);
  EXPECT_EQ(std::memcmp(n->RecordData, "orig", 4), 0);
  EXPECT_EQ(list.cuEdtAppliedCnt(), 0);
  EXPECT_EQ(list.cuEdtCnt(), 1);
}

TEST_F(NodeListTest, RaisedMessages) {
  std::vector<TIB_Node*> rows = FetchRows(2);
  list.SetCurrentPos(1);
  TIB_Node* ins = list.CurrentInsert();
  list.PostUpdate(ins, rfInserted);
  // A pending insert cannot be turned into a delete, nor reverted, and its flags stay as they
  // were.
  ExpectMessage([&] { list.PostUpdate(ins, rfDeleted); }, "This cannot be handled here");
  ExpectMessage([&] { list.RevertNode(ins, true); }, "Unsupported here");
  EXPECT_FALSE(ins->RowFlags.Contains(rfDeleted));
  // Applying with the insert pending and no apply handler set raises, and the processing state is
  // cleared again.
  ExpectMessage([&] { list.ProcessUpdates(cupApply); }, "Internal error: Unable to process updates");
  EXPECT_FALSE(list.ProcessingUpdates());

  list.PostUpdate(rows[0], rfEdited);
  list.PostUpdate(rows[1], rfDeleted);
  // The chain holds the insert, then the edit of row 0, then the delete of row 1, in the order
  // they were posted.
  TIB_NodeIndexItem* head = list.cuList().Head;
  TIB_NodeIndexItem* second = head->Next;
  TIB_NodeIndexItem* third = second->Next;
  TIB_NodeIndexItem* none = nullptr;
  TIB_NodeIndexItem* wrong = third;
  // DeleteNodeIndex takes the node, its chain item and the item before it; a node that does not
  // match its item, a wrong previous item and a null previous item for an item that is not the
  // head each raise and leave the chain unchanged.
  ExpectMessage([&] { list.DeleteNodeIndex(rows[1], third, second); }, "Internal error: This shouldn't happen 1");
  ExpectMessage([&] { list.DeleteNodeIndex(rows[0], second, wrong); }, "This shouldn't happen 2");
  ExpectMessage([&] { list.DeleteNodeIndex(rows[0], second, none); }, "This shouldn't happen 3");
  EXPECT_EQ(CuItems(), 3);
  EXPECT_EQ(list.cuEdtCnt(), 1);
  // The correct call unlinks the item, sets the caller's pointer to nullptr, drops the edit count
  // and leaves the delete as the tail.
  list.DeleteNodeIndex(rows[0], second, head);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(CuItems(), 2);
  EXPECT_EQ(list.cuEdtCnt(), 0);
  EXPECT_EQ(list.cuList().Tail, third);
  // DeleteNode raises for nullptr and for the Bof node.
  ExpectMessage([&] { list.DeleteNode(nullptr); }, "Invalid aNode");
  ExpectMessage([&] { list.DeleteNode(list.BofNode()); }, "Invalid aNode");
}

TEST_F(NodeListTest, RestoredInsertsFollowTheFetchedRows) {
  std::vector<TIB_Node*> rows = FetchRows(2);
  list.SetCurrentPos(1);
  TIB_Node* ins = list.CurrentInsert();
  list.PostUpdate(ins, rfInserted);
  // The pending insert keeps all three nodes in storage through the refresh.
  list.RemoveRecords(true, false, false);
  EXPECT_EQ(list.TempCount(), 3);
  list.OnGetRestoreInsertedRecord = [](TIB_NodeList&, TIB_Node*, bool& restore) { restore = true; };
  list.SetBufferHasEof(false);
  // The handler lets the insert come back after execute, flagged as a retained, unsorted insert,
  // and it is the only item.
  list.AfterExecute(rzMid);
  EXPECT_EQ(list.GetItemCount(), 1);
  EXPECT_TRUE(ins->RowFlags.Contains(rfRetainedInsert));
  EXPECT_TRUE(ins->RowFlags.Contains(rfUnsorted));
  // The fetched row 1 is taken back from storage and placed after the restored insert.
  EXPECT_EQ(Fetch(1), rows[0]);
  EXPECT_EQ(list.PosOfNode(ins), 1);
  EXPECT_EQ(list.PosOfNode(rows[0]), 2);
}

// A hidden row has the number of the shown row before it, on either side
// of the origin, deleted or filtered.
TEST_F(NodeListTest, AHiddenRowHasTheNumberOfTheRowBeforeIt) {
  // Each kind of hiding runs on a new list of its own.
  for (const TIB_RowFlags hide : {rfDeleted, rfFiltered}) {
    TIB_NodeList l;
    l.UpdateDescriptors(4);
    l.SetFiltered(true);
    // Rows 12, 11, 10 fetched descending (positions -2, -1, 0), 1, 2, 3
    // ascending; 11 and 2 hidden.
    std::vector<TIB_Node*> nodes;
    for (int32_t key : {10, 11, 12}) nodes.push_back(l.AfterFetchCursorRow(&key, false, false));
    for (int32_t key : {1, 2, 3}) nodes.push_back(l.AfterFetchCursorRow(&key, false, true));
    for (TIB_Node* n : {nodes[1], nodes[4]}) {
      if (hide == rfDeleted) {
        l.PostUpdate(n, rfDeleted);
      } else {
        l.ToggleFilteredFlag(n);
      }
    }
    ASSERT_EQ(l.GetRowCount(), 4);
    // Row numbers are taken from Bof: 12 and 10 are rows 1 and 2 and 1 and 3 are rows 3 and 4,
    // while hidden 11 and hidden 2 share the number of the shown row before them.
    const std::vector<std::pair<int32_t, int32_t>> want = {{12, 1}, {11, 1}, {10, 2}, {1, 3}, {2, 3}, {3, 4}};
    for (const auto& [key, rowNum] : want) {
      TIB_NodeRef ref;
      ASSERT_TRUE(l.LookupNode(&key, false, ref)) << key;
      EXPECT_EQ(l.GetRowNum(ref) - l.GetBofRowNum(), rowNum) << "key " << key << (hide == rfDeleted ? " deleted" : " filtered");
    }
    // Four shown rows put Eof at number 5 from Bof.
    EXPECT_EQ(l.GetEofRowNum() - l.GetBofRowNum(), 5);
  }
}

}  // namespace
}  // namespace lumbro
