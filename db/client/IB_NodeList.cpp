// Keeps a buffered dataset's rows: positions and hidden-row counts of the references, moves,
// lookup, insert, delete and refresh (cached updates are in IB_NodeListCachedUpdates.cpp, the lists
// of changed rows in IB_NodeListIndex.cpp).
#include "db/client/IB_NodeList.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_NodeListShared.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

using namespace nodelist_detail;

namespace {

// Clamps a 64-bit value into int32, so positions and row numbers saturate at INT32_MIN or
// INT32_MAX instead of wrapping.
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A reference that points into the chain: it has a node, and its Pos is neither the invalid nor
// the stored marker. Only such references have positions and tallies that the edits below keep up
// to date.
bool Positional(const TIB_NodeRef& r) {
  return r.Node && r.Pos != InvalidNodePos && r.Pos != StoredNodePos;
}

// True when any column's conflict list has an entry; such a node is never moved to the free list.
bool HasConflicts(const TIB_Node* n) {
  return std::any_of(n->ConflictHead.begin(), n->ConflictHead.end(), [](const TIB_ConflictNode* c) { return c; });
}

}  // namespace

TIB_NodeList::TIB_NodeList() { Initialize(true); }

TIB_NodeList::~TIB_NodeList() { DestroyItems(); }

// ---- Structure -------------------------------------------------------------

void TIB_NodeList::Initialize(bool Full) {
  // Both sentinels are linked to each other with no rows between. While the chain is empty each
  // carries both rfBof and rfEof; the first row linked takes rfEof off Bof and rfBof off Eof.
  FBofNode.Prev = nullptr;
  FBofNode.Next = &FEofNode;
  FEofNode.Prev = &FBofNode;
  FEofNode.Next = nullptr;
  FBofNode.RowFlags = TIB_RowFlagSet{rfBof, rfEof};
  FEofNode.RowFlags = TIB_RowFlagSet{rfBof, rfEof};
  // Bof starts at position 0 and Eof at 1, so the item count (Eof.Pos - Bof.Pos - 1) is 0. Rows
  // linked at the Eof end take positions 1 and up (the ascending side), rows linked at the Bof end
  // take 0 and down (the descending side).
  FBofRef = TIB_NodeRef{&FBofNode, 0, 0, 0, 0};
  FEofRef = TIB_NodeRef{&FEofNode, 1, 0, 0, 0};
  FMidRef = FBofRef;
  FCurRef = FBofRef;
  FBufRef = FBofRef;
  DestroyNodeIndexList(FPIList);
  FRowNumAdjust = 0;
  // Bumping the generation tells a walk in progress (IterateNodeRef around a fetch, RefilterNodes
  // around its handler) that the chain was laid anew.
  ++FLayoutGen;
  // A partial reset keeps the cached-update state, the unidirectional row adjustment and the
  // buffer-end flags; only the full one clears them.
  if (!Full) return;
  FUniRowAdjust = -1;
  FBufferHasBof = true;
  FBufferHasEof = true;
  FCheckSelected = false;
  FCheckConflicts = false;
  FCachedUpdateRef = InvalidNodeRef;
  DestroyNodeIndexList(FcuList);
  ++FcuGen;
  FcuEdtCnt = FcuInsCnt = FcuDelCnt = 0;
  FcuEdtAppliedCnt = FcuInsAppliedCnt = FcuDelAppliedCnt = 0;
  FcuEdtSkippedCnt = FcuInsSkippedCnt = FcuDelSkippedCnt = 0;
}

void TIB_NodeList::DestroyItems() {
  // Deletes every node from n up to but not including stop. The sentinels are members and are
  // never deleted.
  auto freeChain = [](TIB_Node* n, const TIB_Node* stop) {
    while (n && n != stop) {
      TIB_Node* next = n->Next;
      delete n;
      n = next;
    }
  };
  freeChain(FBofNode.Next, &FEofNode);
  freeChain(FTempList, nullptr);
  freeChain(FFreeList, nullptr);
  FTempList = FTempTail = FFreeList = nullptr;
  FTempCount = FFreeCount = 0;
  Initialize(true);
}

void TIB_NodeList::UpdateDescriptors(uint16_t AKeyDataLength) {
  // Emptying the free list first means no pooled node keeps a key buffer of the old length, since
  // GetNewNode reuses a pooled node's KeyData without reallocating it.
  DestroyItems();
  for (TIB_Node* s : {&FBofNode, &FEofNode}) {
    FreeNodeDataBuffers(s, true, true);
    FreeNodeKeyBuffers(s);
    IB_ReallocMem(s->KeyData, 0, AKeyDataLength);
    s->RowFlags = TIB_RowFlagSet{rfBof, rfEof};
  }
  FKeyDataLength = AKeyDataLength;
}

TIB_Node* TIB_NodeList::GetNewNode() {
  TIB_Node* n;
  // A pooled node keeps its KeyData (FreeNodeDataBuffers leaves it), so only its bytes are zeroed
  // here.
  if (FFreeList) {
    n = FFreeList;
    FFreeList = n->Next;
    --FFreeCount;
    if (n->KeyData) std::memset(n->KeyData, 0, FKeyDataLength);
  } else {
    n = new TIB_Node();
    IB_ReallocMem(n->KeyData, 0, FKeyDataLength);
  }
  n->Prev = n->Next = nullptr;
  n->RowFlags.Clear();
  // With FDefaultSelectedState every new node starts selected, and FCheckSelected then makes
  // RemoveRecords keep nodes instead of freeing them.
  if (FDefaultSelectedState) {
    n->RowFlags.Include(rfSelected);
    FCheckSelected = true;
  }
  return n;
}

// ---- Counts and positions --------------------------------------------------

// CountsOf, AddCounts and RawStep are inline: the walks of this file (a
// lookup of a key that is not there walks every row) take them at every
// step, and only this file uses them.
inline TIB_NodeList::TCounts TIB_NodeList::CountsOf(const TIB_Node* ANode) {
  // Each node adds 1 to the deleted, filtered and double tallies for its flags. Dbl counts a node
  // that is both, so a reference hiding both kinds takes it off once.
  const bool del = ANode->RowFlags.Contains(rfDeleted);
  const bool fil = ANode->RowFlags.Contains(rfFiltered);
  return TCounts{del ? 1 : 0, fil ? 1 : 0, del && fil ? 1 : 0};
}

inline void TIB_NodeList::AddCounts(TIB_NodeRef& ARef, const TCounts& c, int32_t sign) {
  ARef.DelCnt += sign * c.Del;
  ARef.FilCnt += sign * c.Fil;
  ARef.DblCnt += sign * c.Dbl;
}

// Side of a chain node from its flags: 1 ascending (rfPos), -1 descending (rfNeg). It is 0 for
// nil, for a sentinel and for a node off the chain, since stored nodes have both flags cleared.
int32_t TIB_NodeList::CheckedSide(const TIB_Node* ANode) const {
  if (!ANode || IsSentinel(ANode)) return 0;
  const bool pos = ANode->RowFlags.Contains(rfPos);
  const bool neg = ANode->RowFlags.Contains(rfNeg);
  if (pos && neg) Fail(__LINE__, "node on both sides of the origin");
  return pos ? 1 : neg ? -1 : 0;
}

bool TIB_NodeList::InList(const TIB_Node* ANode) const { return CheckedSide(ANode) != 0; }

// Deleted rows hide only with FFilterDel, filtered rows only with FFiltered.
bool TIB_NodeList::IsShown(const TIB_Node* ANode) const {
  if (!ANode || IsSentinel(ANode)) return false;
  if (FFilterDel && ANode->RowFlags.Contains(rfDeleted)) return false;
  return !(FFiltered && ANode->RowFlags.Contains(rfFiltered));
}

// FBofRef's tallies cover every node of the descending side and FEofRef's every node of the
// ascending side, so together they hold the whole chain.
bool TIB_NodeList::AllCountsZero() const {
  return FBofRef.DelCnt == 0 && FBofRef.FilCnt == 0 && FEofRef.DelCnt == 0 && FEofRef.FilCnt == 0;
}

// Hidden rows between the origin and the reference under the current settings. Example: DelCnt 2,
// FilCnt 3, DblCnt 1 with both filters on hides 2 + 3 - 1 = 4 rows.
int32_t TIB_NodeList::HiddenOf(const TIB_NodeRef& ARef) const {
  int32_t h = 0;
  if (FFilterDel) h += ARef.DelCnt;
  if (FFiltered) h += ARef.FilCnt;
  if (FFilterDel && FFiltered) h -= ARef.DblCnt;
  return h;
}

int64_t TIB_NodeList::RawRowNum(const TIB_NodeRef& ARef) const {
  const int64_t p = ARef.Pos;
  return p >= 1 ? p - HiddenOf(ARef) : p + HiddenOf(ARef);
}

// A reference lies in the list when it is positional and between the two sentinels' positions,
// both included.
bool TIB_NodeList::RefInList(const TIB_NodeRef& ARef) const {
  return Positional(ARef) && ARef.Pos >= FBofRef.Pos && ARef.Pos <= FEofRef.Pos;
}

// With no items, a reference on either sentinel counts as at Bof; RefAtEof does the mirror.
bool TIB_NodeList::RefAtBof(const TIB_NodeRef& ARef) const {
  if (!ARef.Node) return false;
  if (ARef.Node->RowFlags.Contains(rfBof)) return true;
  return GetItemCount() == 0 && ARef.Node->RowFlags.Contains(rfEof);
}

bool TIB_NodeList::RefAtEof(const TIB_NodeRef& ARef) const {
  if (!ARef.Node) return false;
  if (ARef.Node->RowFlags.Contains(rfEof)) return true;
  return GetItemCount() == 0 && ARef.Node->RowFlags.Contains(rfBof);
}

// Positions are consecutive between the sentinels, so the item count is their distance less one.
// It includes hidden rows.
int32_t TIB_NodeList::GetItemCount() const {
  return Sat32(static_cast<int64_t>(FEofRef.Pos) - FBofRef.Pos - 1);
}

// The list is empty when the hidden rows of both tallies make up all items: deleted ones count
// only with FFilterDel, and then less those also filtered.
bool TIB_NodeList::GetIsEmpty() const {
  const int64_t count = GetItemCount();
  if (count == 0) return true;
  const int64_t del = static_cast<int64_t>(FBofRef.DelCnt) + FEofRef.DelCnt;
  const int64_t fil = static_cast<int64_t>(FBofRef.FilCnt) + FEofRef.FilCnt;
  const int64_t dbl = static_cast<int64_t>(FBofRef.DblCnt) + FEofRef.DblCnt;
  return fil + (FFilterDel ? del - dbl : 0) >= count;
}

int32_t TIB_NodeList::GetRowNum(const TIB_NodeRef& ARef) const {
  // Invalid and stored markers are answered as they are.
  if (ARef.Pos == InvalidNodePos || ARef.Pos == StoredNodePos) return ARef.Pos;
  // FRowNumAdjust shifts the numbering so that the Bof row's number can be held still while rows
  // come and go (KeepBofRowNum).
  int64_t r = RawRowNum(ARef) + FRowNumAdjust;
  // A hidden row has the number of the row before it. Its own count takes
  // it off its side; on the descending side that lands on the row after it.
  if (ARef.Pos <= 0 && ARef.Node && !IsSentinel(ARef.Node) && !IsShown(ARef.Node)) --r;
  // FUniRowAdjust is -1 until a unidirectional fetch raises it by 1 per row. From 0 up it is added
  // to every row number.
  if (FUniRowAdjust >= 0) r += FUniRowAdjust;
  return Sat32(r);
}

// All items less the hidden ones of the descending (FBofRef) and ascending (FEofRef) tallies.
int32_t TIB_NodeList::GetRowCount() const {
  return Sat32(static_cast<int64_t>(GetItemCount()) - HiddenOf(FBofRef) - HiddenOf(FEofRef));
}

// Visible rows from AFrom to ATo, negative when ATo comes first; RefMoveBy uses it after a jump by
// position.
int64_t TIB_NodeList::GetRowsBetween(const TIB_NodeRef& AFrom, const TIB_NodeRef& ATo) const {
  return RawRowNum(ATo) - RawRowNum(AFrom);
}

void TIB_NodeList::AdjRowNum(int64_t adj) {
  // With FKeepBofRowNumZero the adjustment is moved by GetBofRowNum's answer and adj is ignored;
  // otherwise adj is added, saturating.
  if (FKeepBofRowNumZero) {
    FRowNumAdjust = Sat32(static_cast<int64_t>(FRowNumAdjust) - GetBofRowNum());
  } else {
    FRowNumAdjust = Sat32(FRowNumAdjust + adj);
  }
}

// before is RawRowNum(FBofRef) taken ahead of an edit, and the difference to now is added so rows
// keep their numbers. Example: an insert on the descending side moves Bof's raw number from -3 to
// -4, so the adjustment grows by 1.
void TIB_NodeList::KeepBofRowNum(int64_t before) { AdjRowNum(before - RawRowNum(FBofRef)); }

template <class F>
void TIB_NodeList::ForEachRef(F f) {
  // Only positional references are updated; a stored reference carries no position to shift.
  for (TIB_NodeRef* r : {&FBofRef, &FEofRef, &FMidRef, &FCurRef, &FBufRef}) {
    if (Positional(*r)) f(*r);
  }
}

// ---- Walking ---------------------------------------------------------------

inline void TIB_NodeList::RawStep(TIB_NodeRef& ARef, int32_t ADir) const {
  // A reference's tallies cover the nodes from it out to the origin on its side, itself included;
  // each step keeps that true.
  TIB_Node* from = ARef.Node;
  TIB_Node* to = ADir > 0 ? from->Next : from->Prev;
  // A step off a sentinel's outer side means the chain is broken.
  if (!to) Fail(__LINE__, "step past a sentinel");
  const int32_t oldPos = ARef.Pos;
  const int32_t newPos = oldPos + (ADir > 0 ? 1 : -1);
  // Moving away from the origin brings the new node into the tally, and moving towards it drops
  // the node left. Example: a step from 2 to 3 adds node 3's counts and a step from 3 to 2 removes
  // them. A step from 0 to 1 takes node 0 out of the descending tally and adds node 1 to the
  // ascending one.
  const bool awayFromOrigin = ADir > 0 ? oldPos >= 1 : oldPos <= 0;
  const bool towardsOrigin = ADir > 0 ? newPos <= 0 : newPos >= 1;
  if (awayFromOrigin) {
    AddCounts(ARef, CountsOf(to), 1);
  } else if (towardsOrigin) {
    AddCounts(ARef, CountsOf(from), -1);
  } else {  // across the origin
    AddCounts(ARef, CountsOf(from), -1);
    AddCounts(ARef, CountsOf(to), 1);
  }
  ARef.Node = to;
  ARef.Pos = newPos;
}

bool TIB_NodeList::NeedFetch(bool AscZone) const {
  // A fetch happens only with an OnNeedRecord handler, and only while the buffer does not yet hold
  // that end of the result.
  return OnNeedRecord && !(AscZone ? FBufferHasEof : FBufferHasBof);
}

// Moves ARef by ADirection shown rows, passing rows hidden by AllowDeleted/AllowFiltered
// uncounted; 0 only settles onto a shown row. At an end it takes that end's reference (a nil node
// with AllowNilNode), fetching on the way when AllowFetches.
void TIB_NodeList::IterateNodeRef(TIB_NodeRef& ARef, int32_t ADirection, bool AllowDeleted, bool AllowFiltered,
                                  bool AllowFetches, bool AllowNilNode) {
  if (!ARef.Node) throw std::runtime_error(E_UnassignedNodeInRefMoveBy);
  auto shown = [&](const TIB_Node* n) {
    if (IsSentinel(n)) return false;
    if (!AllowDeleted && n->RowFlags.Contains(rfDeleted)) return false;
    return AllowFiltered || !n->RowFlags.Contains(rfFiltered);
  };
  TIB_NodeRef r = ARef;
  // An aborted fetch ends the fetching of this walk.
  bool aborted = false;
  auto neighbour = [&](int32_t sign) -> TIB_Node* {
    // nil only when r stands on the end sentinel of that direction itself.
    if (sign > 0) return r.Node == &FEofNode ? nullptr : r.Node->Next;
    return r.Node == &FBofNode ? nullptr : r.Node->Prev;
  };
  // One node on; false at the end (after asking for one more row there).
  auto advance = [&](int32_t sign) -> bool {
    TIB_Node* next = neighbour(sign);
    // Rows are asked for only on reaching an end, and no more once the handler has set aborted.
    if ((!next || IsSentinel(next)) && AllowFetches && !aborted && NeedFetch(sign > 0)) {
      const uint32_t gen = FLayoutGen;
      const int32_t count = GetItemCount();
      // Rows hidden by the filter come without counting: the answer alone
      // does not tell whether the list grew.
      const int got = OnNeedRecord(*this, sign > 0, aborted);
      const bool grew = got > 0 || GetItemCount() != count;
      // Standing on the end itself, or the chain was laid anew (a
      // unidirectional fetch stores every row first): go onto the row that
      // came in at this end.
      if (!next || gen != FLayoutGen) {
        // Example: r on Eof (next nil) and one row fetched: r becomes the moved FEofRef and steps
        // back onto the new last row.
        r = sign > 0 ? FEofRef : FBofRef;
        // The walk ends here when the chain is empty, or when nothing arrived and the chain was
        // not laid anew.
        if (GetItemCount() == 0 || (gen == FLayoutGen && !grew)) return false;
        RawStep(r, -sign);
        return true;
      }
      // The new row lies between r and the sentinel, so the neighbour is read again.
      next = neighbour(sign);
    }
    if (!next || IsSentinel(next)) return false;
    RawStep(r, sign);
    return true;
  };
  auto toEnd = [&](int32_t sign) {
    r = sign > 0 ? FEofRef : FBofRef;
    if (AllowNilNode) r.Node = nullptr;
  };

  if (ADirection == 0) {
    // A shown row stays. Otherwise the first shown row forward is taken (fetching), then the last
    // shown row walking back from Eof, and failing both, Bof.
    if (shown(r.Node)) return;
    if (r.Node != &FEofNode) {
      while (advance(1)) {
        if (shown(r.Node)) {
          ARef = r;
          return;
        }
      }
    }
    // An empty list settles on Eof.
    if (GetItemCount() == 0) {
      ARef = FEofRef;
      return;
    }
    r = FEofRef;
    while (true) {
      if (!advance(-1)) {
        r = FBofRef;
        break;
      }
      if (shown(r.Node)) break;
    }
    ARef = r;
    return;
  }
  const int32_t sign = ADirection > 0 ? 1 : -1;
  // Widened to 64 bits so that negating INT32_MIN does not overflow.
  int64_t steps = ADirection > 0 ? static_cast<int64_t>(ADirection) : -static_cast<int64_t>(ADirection);
  while (steps > 0) {
    if (!advance(sign)) {
      toEnd(sign);
      break;
    }
    // Hidden rows are passed without being counted as steps.
    if (shown(r.Node)) --steps;
  }
  ARef = r;
}

// Positions count hidden rows too, so this finds the node at position p, not the p-th visible row.
// A position at or beyond a sentinel answers that sentinel's reference, and an empty list answers
// Eof.
TIB_NodeRef TIB_NodeList::SetRefToPos(int32_t p) const {
  if (GetItemCount() == 0 || p >= FEofRef.Pos) return FEofRef;
  if (p <= FBofRef.Pos) return FBofRef;
  for (const TIB_NodeRef* r : {&FBufRef, &FCurRef, &FMidRef}) {
    if (RefInList(*r) && r->Pos == p) return *r;
  }
  auto dist = [p](const TIB_NodeRef& r) {
    const int64_t d = std::abs(static_cast<int64_t>(p) - r.Pos);
    return d > INT32_MAX ? int64_t{INT32_MAX} : d;
  };
  // The walk starts from the nearest known reference. Example: p 40 with Bof at 0, Eof at 101 and
  // FCurRef at 35 starts at FCurRef and takes 5 steps; FMidRef wins ties.
  TIB_NodeRef start = dist(FBofRef) < dist(FEofRef) ? FBofRef : FEofRef;
  const TIB_NodeRef* near = nullptr;
  if (RefInList(FBufRef)) near = &FBufRef;
  if (RefInList(FCurRef) && (!near || dist(FCurRef) < dist(*near))) near = &FCurRef;
  if (near && dist(*near) < dist(start)) start = *near;
  if (RefInList(FMidRef) && dist(FMidRef) <= dist(start)) start = FMidRef;
  while (start.Pos < p) RawStep(start, 1);
  while (start.Pos > p) RawStep(start, -1);
  return start;
}

void TIB_NodeList::RefMoveBy(TIB_NodeRef& ARef, int32_t n) {
  if (!ARef.Node) throw std::runtime_error(E_UnassignedNodeInRefMoveBy);
  // Deleted and filtered rows are skipped only while their filters are on.
  const bool allowDel = !FFilterDel;
  const bool allowFil = !FFiltered;
  const TIB_NodeRef before = ARef;
  IterateNodeRef(ARef, 0, allowDel, allowFil, true, false);
  if (n == 0) return;
  // Settling onto a row counts as the first step in its direction.
  if (ARef.Node != before.Node) {
    // Example: n 3 from a hidden row whose settling moved forward onto a shown row leaves 2 steps.
    if (ARef.Pos > before.Pos && n > 0) --n;
    if (ARef.Pos < before.Pos && n < 0) ++n;
    if (n == 0) return;
  }
  const int64_t target = static_cast<int64_t>(ARef.Pos) + n;
  // For a far move whose target lies inside the list, SetRefToPos finds the node at that position
  // from the nearest reference instead of stepping row by row.
  if (!IsSentinel(ARef.Node) && (n > 1 || n < -1) && target > FBofRef.Pos && target < FEofRef.Pos) {
    // Jump by position, then walk the rows that the hidden ones made up.
    TIB_NodeRef jump = SetRefToPos(static_cast<int32_t>(target));
    IterateNodeRef(jump, 0, allowDel, allowFil, false, false);
    // Example: from Pos 10 with n 5 and hidden rows at 12 and 13, the jump lands on Pos 15, which
    // is 3 visible rows on, so 2 steps are left. A jump settled past the target leaves a negative
    // rest that walks back.
    const int64_t rest = n - GetRowsBetween(ARef, jump);
    ARef = jump;
    if (rest != 0) IterateNodeRef(ARef, Sat32(rest), allowDel, allowFil, true, false);
    return;
  }
  IterateNodeRef(ARef, n, allowDel, allowFil, true, false);
}

void TIB_NodeList::CurrentMoveBy(int32_t n) { RefMoveBy(FCurRef, n); }

void TIB_NodeList::BufferMoveBy(int32_t n) {
  // A stored or invalid buffer reference starts again from Bof.
  if (!RefInList(FBufRef)) FBufRef = FBofRef;
  RefMoveBy(FBufRef, n);
}

void TIB_NodeList::SetCurrentPos(int32_t p) { FCurRef = SetRefToPos(p); }

void TIB_NodeList::SetBufferPos(int32_t p) { FBufRef = SetRefToPos(p); }

bool TIB_NodeList::FindRef(TIB_Node* ANode, TIB_NodeRef& ARef) const {
  // Sentinels come from their own references, and the three movable references are tried next.
  // Then the chain is walked both ways from the current row (or Bof), so the cost grows with the
  // node's distance from it.
  if (ANode == &FBofNode) return ARef = FBofRef, true;
  if (ANode == &FEofNode) return ARef = FEofRef, true;
  if (!InList(ANode)) return false;
  for (const TIB_NodeRef* r : {&FCurRef, &FBufRef, &FMidRef}) {
    if (RefInList(*r) && r->Node == ANode) return ARef = *r, true;
  }
  // Outwards from the current row, both ways at once.
  TIB_NodeRef fwd = RefInList(FCurRef) ? FCurRef : FBofRef;
  TIB_NodeRef back = fwd;
  bool fwdLive = true;
  bool backLive = true;
  while (fwdLive || backLive) {
    if (fwdLive) {
      if (fwd.Node == &FEofNode) {
        fwdLive = false;
      } else {
        RawStep(fwd, 1);
        if (fwd.Node == ANode) return ARef = fwd, true;
      }
    }
    if (backLive) {
      if (back.Node == &FBofNode) {
        backLive = false;
      } else {
        RawStep(back, -1);
        if (back.Node == ANode) return ARef = back, true;
      }
    }
  }
  // Both ends were reached, so the side flags and the chain disagree.
  Fail(__LINE__, "node flagged on a side but not in the list");
}

int32_t TIB_NodeList::PosOfNode(TIB_Node* ANode) {
  TIB_NodeRef r;
  return FindRef(ANode, r) ? r.Pos : InvalidNodePos;
}

bool TIB_NodeList::PositionOfNode(TIB_Node* ANode, int32_t& APos, int32_t& ADelCnt, int32_t& AFilCnt,
                                  int32_t& ADblCnt) {
  // When the node is not found, the outputs carry InvalidNodeRef's fields.
  TIB_NodeRef r = InvalidNodeRef;
  const bool found = FindRef(ANode, r);
  APos = r.Pos;
  ADelCnt = r.DelCnt;
  AFilCnt = r.FilCnt;
  ADblCnt = r.DblCnt;
  return found;
}

// ---- Lookup ----------------------------------------------------------------

bool TIB_NodeList::KeyIs(const TIB_Node* ANode, const void* AKey) const {
  // A list with no key length never matches; otherwise FKeyDataLength bytes are compared.
  return ANode->KeyData && FKeyDataLength > 0 && std::memcmp(ANode->KeyData, AKey, FKeyDataLength) == 0;
}

bool TIB_NodeList::OldKeyIs(const TIB_Node* ANode, const void* AKey) const {
  return ANode->OldKeyData && FKeyDataLength > 0 && std::memcmp(ANode->OldKeyData, AKey, FKeyDataLength) == 0;
}

namespace {

bool IsTwin(const TIB_NodeList::TKeyTwin& Twin, const TIB_Node* N) {
  const char* k = static_cast<const char*>(N->KeyData);
  // The MayBe test on the key bytes runs first, and Confirm with Ctx is called only for keys that
  // pass it.
  return k && Twin.MayBe(k) && Twin.Confirm(Twin.Ctx, k);
}

}  // namespace

// The walks of a lookup; WithTwin also notes the first twin of the walk
// from Bof, which passes every node of the list in order when the key's
// bytes are nowhere (the walks before it only look near the references).
template <bool WithTwin>
bool TIB_NodeList::LookupNodeWith(const void* AKey, bool LookAtStored, TIB_NodeRef& ARef, const TKeyTwin* Twin,
                                  const TIB_Node** ATwin) {
  ARef = InvalidNodeRef;
  if constexpr (WithTwin) *ATwin = nullptr;
  // A nil key or a list without keys finds nothing, and ATwin is left nil.
  if (!AKey || FKeyDataLength == 0) return false;
  const TIB_Node* buf = FBufRef.Node;
  // The buffer reference is tried first. It counts when it is a chain row past Bof, or a stored
  // node when LookAtStored, in which case ARef keeps the stored marker.
  if (buf && !IsSentinel(buf) &&
      ((RefInList(FBufRef) && FBufRef.Pos > FBofRef.Pos) || (FBufRef.Pos == StoredNodePos && LookAtStored)) &&
      KeyIs(buf, AKey)) {
    ARef = FBufRef;
    return true;
  }
  if (RefInList(FCurRef) && !IsSentinel(FCurRef.Node) && KeyIs(FCurRef.Node, AKey)) {
    ARef = FCurRef;
    return true;
  }
  // Walks at most `steps` nodes from a reference in one direction; with
  // Twins (a std::true_type) it notes the first twin too. The twin's
  // description and the twin found are its own copies, kept in registers
  // across the compares.
  auto walk = [&](TIB_NodeRef r, int32_t dir, int64_t steps, auto Twins) {
    constexpr bool twins = WithTwin && decltype(Twins)::value;
    [[maybe_unused]] const TKeyTwin twin = twins ? *Twin : TKeyTwin{};
    [[maybe_unused]] const TIB_Node* first = nullptr;
    for (; steps > 0; --steps) {
      TIB_Node* next = dir > 0 ? r.Node->Next : r.Node->Prev;
      if (!next || IsSentinel(next)) break;
      RawStep(r, dir);
      if (KeyIs(r.Node, AKey)) {
        ARef = r;
        return true;
      }
      if constexpr (twins) {
        if (!first && IsTwin(twin, r.Node)) first = r.Node;
      }
    }
    if constexpr (twins) *ATwin = first;
    return false;
  };
  const std::false_type near;
  const int32_t count = GetItemCount();
  // Lists over 500 items try up to 100 rows each way around the current row before the full walk.
  // The same goes around the buffer row when it is more than 50 positions away, and 100 rows back
  // from Eof.
  if (count > 500) {
    if (RefInList(FCurRef) && (walk(FCurRef, -1, 100, near) || walk(FCurRef, 1, 100, near))) return true;
    if (RefInList(FBufRef) && FBufRef.Pos > FBofRef.Pos &&
        std::abs(static_cast<int64_t>(FBufRef.Pos) - FCurRef.Pos) > 50 &&
        (walk(FBufRef, -1, 100, near) || walk(FBufRef, 1, 100, near)))
      return true;
    if (walk(FEofRef, -1, 100, near)) return true;
  }
  // The full walk visits every item. Only it reports a twin, so ATwin stays nil whenever a nearer
  // walk found the key.
  if (walk(FBofRef, 1, count, std::true_type{})) return true;
  if (LookAtStored) {
    // Stored nodes are searched in the order they were stored and answered with the stored marker
    // and zero tallies.
    for (TIB_Node* n = FTempList; n; n = n->Next) {
      if (KeyIs(n, AKey)) {
        ARef = TIB_NodeRef{n, StoredNodePos, 0, 0, 0};
        return true;
      }
    }
  }
  return false;
}

bool TIB_NodeList::LookupNode(const void* AKey, bool LookAtStored, TIB_NodeRef& ARef) {
  return LookupNodeWith<false>(AKey, LookAtStored, ARef, nullptr, nullptr);
}

bool TIB_NodeList::LookupNode(const void* AKey, bool LookAtStored, TIB_NodeRef& ARef, const TKeyTwin& Twin,
                              const TIB_Node*& ATwin) {
  return LookupNodeWith<true>(AKey, LookAtStored, ARef, &Twin, &ATwin);
}

const TIB_Node* TIB_NodeList::FindTwin(const TKeyTwin& Twin) const {
  // Only chain rows are searched, not stored ones.
  for (const TIB_Node* n = FBofNode.Next; n && n != &FEofNode; n = n->Next)
    if (IsTwin(Twin, n)) return n;
  return nullptr;
}

bool TIB_NodeList::LookupBufferNode(const void* AKey) {
  TIB_NodeRef r;
  if (!LookupNode(AKey, true, r)) return false;
  // On success the buffer reference may become a stored reference.
  FBufRef = r;
  return true;
}

// ---- Insert and delete -----------------------------------------------------

TIB_Node* TIB_NodeList::CurrentInsert() {
  // The new row goes before the current row. When the current row is Bof it goes after Bof
  // instead, which is before the first row, or before Eof in an empty list.
  if (!FCurRef.Node || !RefInList(FCurRef)) throw EIB_Error(this, E_InvalidANode);
  const int64_t before = RawRowNum(FBofRef);
  TIB_NodeRef at = FCurRef;
  if (at.Node == &FBofNode) RawStep(at, 1);
  TIB_Node* node = GetNewNode();
  const int32_t p = at.Pos;
  node->Prev = at.Node->Prev;
  node->Next = at.Node;
  at.Node->Prev->Next = node;
  at.Node->Prev = node;
  // The new node holds no hidden flag, so only positions move: after it on
  // the ascending side, before it on the descending side.
  if (p >= 1) {
    node->RowFlags.Include(rfPos);
    ForEachRef([p](TIB_NodeRef& r) {
      if (r.Pos >= p) ++r.Pos;
    });
    ++at.Pos;
  } else {
    node->RowFlags.Include(rfNeg);
    ForEachRef([p](TIB_NodeRef& r) {
      if (r.Pos < p) --r.Pos;
    });
  }
  // The step also fixes at's tallies: towards the origin it drops the old row's counts, and
  // outwards it adds the new row's zeros.
  RawStep(at, -1);
  FCurRef = at;
  // DeleteNode and StoreNode take the row out of the index list again.
  AddToNodeIndexList(FPIList, node, true);
  FBofNode.RowFlags.Exclude(rfEof);
  FEofNode.RowFlags.Exclude(rfBof);
  KeepBofRowNum(before);
  return node;
}

// Moves every positional reference so that positions stay consecutive and tallies stay true; the
// node's own flags are left as they are.
void TIB_NodeList::UnlinkFromList(TIB_Node* ANode) {
  TIB_NodeRef self;
  if (!FindRef(ANode, self)) Fail(__LINE__, "node not in the list");
  const int64_t before = RawRowNum(FBofRef);
  const int32_t q = self.Pos;
  const TCounts f = CountsOf(ANode);
  TIB_Node* prev = ANode->Prev;
  const bool midOn = FMidRef.Node == ANode;
  // References on the node go to the next one first.
  bool curMoved = false;
  bool bufMoved = false;
  // Stepping forward before the unlink keeps each of these references on a chain node; the shift
  // below then gives it the right position.
  if (FCurRef.Node == ANode && Positional(FCurRef)) RawStep(FCurRef, 1), curMoved = true;
  if (FBufRef.Node == ANode && Positional(FBufRef)) RawStep(FBufRef, 1), bufMoved = true;
  if (midOn) RawStep(FMidRef, 1);
  ANode->Prev->Next = ANode->Next;
  ANode->Next->Prev = ANode->Prev;
  ANode->Prev = ANode->Next = nullptr;
  ForEachRef([&](TIB_NodeRef& r) {
    // References beyond the node on its side move one position towards the origin and lose its
    // counts. Example: removing a deleted row at 3 moves a reference at 5 to 4 with DelCnt one
    // less. On the descending side the rows after the node keep their positions and those further
    // out move up.
    if (q >= 1 ? r.Pos > q : r.Pos < q) {
      r.Pos += q >= 1 ? -1 : 1;
      AddCounts(r, f, -1);
    }
  });
  if (midOn) {
    // The node before it has moved up to position 0.
    FMidRef = prev == &FBofNode ? FBofRef : TIB_NodeRef{prev, 0, 0, 0, 0};
    if (prev != &FBofNode) AddCounts(FMidRef, CountsOf(prev), 1);
  } else if (FMidRef.Node == &FBofNode) {
    FMidRef = FBofRef;
  }
  const bool any = GetItemCount() > 0;
  // A current or buffer reference pushed onto Eof goes back to the last shown row, without
  // fetching.
  if (curMoved && FCurRef.Node == &FEofNode && any) IterateNodeRef(FCurRef, -1, !FFilterDel, !FFiltered, false, false);
  if (bufMoved && FBufRef.Node == &FEofNode && any) IterateNodeRef(FBufRef, -1, !FFilterDel, !FFiltered, false, false);
  ++FLayoutGen;
  KeepBofRowNum(before);
}

void TIB_NodeList::DeleteNode(TIB_Node* ANode) {
  // Takes a node out of the chain or the stored list, drops its cached-change counts and index
  // entry, and pools it; a node in neither raises.
  if (!ANode || IsSentinel(ANode)) throw EIB_Error(this, E_InvalidANode);
  const bool inList = InList(ANode);
  if (!inList && !UnlinkFromTempList(ANode)) Fail(__LINE__, "node neither in the list nor stored");
  if (HasChange(ANode)) {
    UncountOutcome(ANode);
    // The cached-update counters are lowered for each change flag before the node leaves the
    // cached-update list.
    if (ANode->RowFlags.Contains(rfEdited)) --FcuEdtCnt;
    if (ANode->RowFlags.Contains(rfInserted)) --FcuInsCnt;
    if (ANode->RowFlags.Contains(rfDeleted)) --FcuDelCnt;
    RemoveFromCU(ANode);
  }
  RemoveFromNodeIndexList(FPIList, ANode);
  if (inList) UnlinkFromList(ANode);
  PushFree(ANode);
}

void TIB_NodeList::CurrentDelete() {
  if (GetItemCount() == 0 || !RefInList(FCurRef) || IsSentinel(FCurRef.Node))
    throw std::runtime_error(E_InvalidDeleteReference);
  DeleteNode(FCurRef.Node);
}

void TIB_NodeList::BufferDelete() {
  if (GetItemCount() == 0 || !RefInList(FBufRef) || IsSentinel(FBufRef.Node))
    throw std::runtime_error(E_InvalidDeleteReference);
  DeleteNode(FBufRef.Node);
}

// ---- Free and stored lists -------------------------------------------------

void TIB_NodeList::PushFree(TIB_Node* ANode) {
  // Frees records, blobs, conflicts and flags but keeps KeyData for reuse; the free list is singly
  // linked through Next.
  FreeNodeDataBuffers(ANode, true, true);
  ANode->Prev = nullptr;
  ANode->Next = FFreeList;
  FFreeList = ANode;
  ++FFreeCount;
}

void TIB_NodeList::PushTemp(TIB_Node* ANode) {
  ANode->Prev = ANode->Next = nullptr;
  // Stored nodes are appended at the tail, so the stored list keeps the order in which they were
  // stored.
  if (FTempTail) {
    FTempTail->Next = ANode;
  } else {
    FTempList = ANode;
  }
  FTempTail = ANode;
  ++FTempCount;
}

void TIB_NodeList::DropStoredRefs(TIB_Node* ANode) {
  for (TIB_NodeRef* r : {&FCurRef, &FBufRef}) {
    // A current or buffer reference to the node goes to Bof, since the node is no longer kept.
    if (r->Node == ANode && !Positional(*r)) *r = FBofRef;
  }
}

bool TIB_NodeList::UnlinkFromTempList(TIB_Node* ANode) {
  TIB_Node* prev = nullptr;
  for (TIB_Node* n = FTempList; n; prev = n, n = n->Next) {
    if (n != ANode) continue;
    (prev ? prev->Next : FTempList) = n->Next;
    // The tail moves back when the last stored node leaves.
    if (FTempTail == n) FTempTail = prev;
    --FTempCount;
    n->Next = nullptr;
    DropStoredRefs(n);
    return true;
  }
  return false;
}

void TIB_NodeList::AdjStoredFlags(TIB_Node* ANode) {
  // Clearing rfPos and rfNeg makes InList false for stored nodes. rfFiltered, rfUnsorted and the
  // retained flags go as well.
  for (TIB_RowFlags f : {rfPos, rfNeg, rfFiltered, rfUnsorted, rfRetainedDelete, rfRetainedEdit, rfRetainedInsert})
    ANode->RowFlags.Exclude(f);
}

bool TIB_NodeList::Freeable(const TIB_Node* ANode, bool FetchWholeRows, bool KeyLinksExist) const {
  // A record keeps the node unless FetchWholeRows and KeyLinksExist both hold. Any flag left after
  // AdjStoredFlags (rfSelected, a change flag) or any conflict keeps it. A blob list keeps it when
  // KeyLinksExist and the list is not unidirectional.
  if (ANode->RecordData && !(FetchWholeRows && KeyLinksExist)) return false;
  if (!ANode->RowFlags.Empty() || HasConflicts(ANode)) return false;
  return !(ANode->BlobHead && KeyLinksExist && !FUnidirectional);
}

void TIB_NodeList::StoreNode(TIB_Node* ANode) {
  // Nodes off the chain are ignored. Freeable gets false twice here, so any record keeps the node
  // stored.
  if (!InList(ANode)) return;
  RemoveFromNodeIndexList(FPIList, ANode);
  UnlinkFromList(ANode);
  AdjStoredFlags(ANode);
  if (Freeable(ANode, false, false)) {
    PushFree(ANode);
  } else {
    PushTemp(ANode);
  }
}

void TIB_NodeList::StoreNewNode(TIB_Node* ANode) {
  // For a node taken from GetNewNode that is not in the chain.
  if (!ANode || IsSentinel(ANode) || InList(ANode)) throw EIB_Error(this, E_InvalidANode);
  AdjStoredFlags(ANode);
  PushTemp(ANode);
}

void TIB_NodeList::DisposeNewNode(TIB_Node* ANode) {
  if (!ANode || IsSentinel(ANode) || InList(ANode)) throw EIB_Error(this, E_InvalidANode);
  PushFree(ANode);
}

void TIB_NodeList::StoreAllNodes(bool FetchWholeRows, bool KeyLinksExist) {
  TIB_Node* n = FBofNode.Next;
  while (n != &FEofNode) {
    // Next is read first because PushFree and PushTemp relink the node. The chain is not unlinked
    // node by node: Initialize(false) relinks the sentinels and resets the references afterwards.
    TIB_Node* next = n->Next;
    AdjStoredFlags(n);
    if (Freeable(n, FetchWholeRows, KeyLinksExist)) {
      PushFree(n);
    } else {
      PushTemp(n);
    }
    n = next;
  }
  Initialize(false);
}

void TIB_NodeList::RemoveRecords(bool StoreRecords, bool IsFetchWholeRows, bool KeyLinksExist) {
  DestroyNodeIndexList(FPIList);
  // Nodes are kept in the stored list when asked, or while pending updates, selections or
  // conflicts exist; otherwise all rows go straight to the free list.
  if (StoreRecords || GetUpdatesPending() || FCheckSelected || FCheckConflicts) {
    StoreAllNodes(IsFetchWholeRows, KeyLinksExist);
    return;
  }
  TIB_Node* n = FBofNode.Next;
  while (n != &FEofNode) {
    TIB_Node* next = n->Next;
    PushFree(n);
    n = next;
  }
  Initialize(false);
}

// ---- Fetch hooks -----------------------------------------------------------

void TIB_NodeList::LinkAtEnd(TIB_Node* ANode, bool AscZone, bool StepEndRefs) {
  // The side flag is set anew for the end the node joins, as a node may come back from the stored
  // list.
  ANode->RowFlags.Exclude(rfPos);
  ANode->RowFlags.Exclude(rfNeg);
  const TCounts f = CountsOf(ANode);
  TIB_Node* end = AscZone ? &FEofNode : &FBofNode;
  TIB_NodeRef& endRef = AscZone ? FEofRef : FBofRef;
  const bool curOnEnd = FCurRef.Node == end && Positional(FCurRef);
  const bool bufOnEnd = FBufRef.Node == end && Positional(FBufRef);
  const bool midOnEnd = FMidRef.Node == end;
  const int32_t p = endRef.Pos;
  if (AscZone) {
    ANode->Prev = FEofNode.Prev;
    ANode->Next = &FEofNode;
    FEofNode.Prev->Next = ANode;
    FEofNode.Prev = ANode;
    ANode->RowFlags.Include(rfPos);
    ++FEofRef.Pos;
  } else {
    ANode->Next = FBofNode.Next;
    ANode->Prev = &FBofNode;
    FBofNode.Next->Prev = ANode;
    FBofNode.Next = ANode;
    ANode->RowFlags.Include(rfNeg);
    --FBofRef.Pos;
  }
  // The end's own reference tallies its whole side, so the new node's counts go into it.
  AddCounts(endRef, f, 1);
  // The node's own reference: one step back from the end onto it.
  TIB_NodeRef self = endRef;
  // Example: with rows at 1..3, the Eof reference moves from 4 to 5, and the step back lands on 4
  // with a tally that includes the new node.
  RawStep(self, AscZone ? -1 : 1);
  // A current or buffer reference standing on that end moves onto the new row with StepEndRefs;
  // otherwise it takes the end's new position.
  if (curOnEnd) FCurRef = StepEndRefs ? self : endRef;
  if (bufOnEnd) FBufRef = StepEndRefs ? self : endRef;
  // A middle reference on that end follows the row when p is 0, the case of the first row linked
  // at the Bof end. Otherwise it is reset to Bof.
  if (midOnEnd) FMidRef = p == 0 ? self : FBofRef;
  FBofNode.RowFlags.Exclude(rfEof);
  FEofNode.RowFlags.Exclude(rfBof);
}

void TIB_NodeList::AfterExecute(TIB_RefineZone AZone) {
  if (AZone == rzTop) FBufferHasBof = true;
  if (AZone == rzBot) FBufferHasEof = true;
  // With cached inserts counted, RestoreCachedRecords runs after each execute.
  if (FcuInsCnt > 0) RestoreCachedRecords();
}

TIB_Node* TIB_NodeList::AfterFetchCursorRow(const void* AKey, bool NoDups, bool AscZone) {
  // A unidirectional list stores all its rows before each fetch, so the chain holds only the
  // newest one, and FUniRowAdjust counts the rows passed.
  if (FUnidirectional) StoreAllNodes(false, false);
  TIB_Node* node = nullptr;
  if (AKey) {
    // A key in the index list answers its node as it stands, and nothing is linked.
    for (TIB_NodeIndexItem* i = FPIList.Head; i; i = i->Next) {
      if (KeyIs(i->Node, AKey) || OldKeyIs(i->Node, AKey)) return i->Node;
    }
    // With NoDups, a key already in the chain answers nil and no row is added.
    if (NoDups) {
      for (TIB_Node* n = FBofNode.Next; n != &FEofNode; n = n->Next) {
        if (KeyIs(n, AKey) || OldKeyIs(n, AKey)) return nullptr;
      }
    }
    // A row whose cached edit changed its key is the server's row of its old key.
    for (TIB_Node* n = FTempList; n; n = n->Next) {
      // A matching stored node is reused with its data and flags and linked again.
      if (KeyIs(n, AKey) || (OldKeyIs(n, AKey) && HasCachedChange(n))) {
        node = n;
        break;
      }
    }
  }
  if (node) {
    UnlinkFromTempList(node);
    if (node->RowFlags.Contains(rfSelected)) FCheckSelected = true;
  } else {
    // With no match a new node is made, and the key is copied when one is given.
    node = GetNewNode();
    if (AKey && node->KeyData) std::memcpy(node->KeyData, AKey, FKeyDataLength);
  }
  LinkAtEnd(node, AscZone, true);
  if (FUnidirectional) FUniRowAdjust = Sat32(static_cast<int64_t>(FUniRowAdjust) + 1);
  return node;
}

void TIB_NodeList::AfterFetchCursorRowSetFiltered(TIB_Node* ANode, bool WasFiltered, bool /*AscZone*/) {
  // Only a chain row that the fetch found filtered but that lacks the flag is changed, and row
  // numbers are not held.
  if (!ANode || !InList(ANode) || !WasFiltered || ANode->RowFlags.Contains(rfFiltered)) return;
  // A row that just arrived: nothing was numbered after it yet.
  ToggleHiddenFlag(ANode, rfFiltered, false);
}

void TIB_NodeList::AfterFetchCursorEof(bool AscZone) {
  if (AscZone) {
    FBufferHasEof = true;
  } else {
    FBufferHasBof = true;
  }
  // With both ends in the buffer the index list is dropped, and RekeyNode skips it from then on.
  if (FBufferHasBof && FBufferHasEof) DestroyNodeIndexList(FPIList);
}

// ---- Invalidation ----------------------------------------------------------

void TIB_NodeList::InvalidateNodes(bool /*KeepOldValue*/, bool InvalidateBlobs) {
  // A row with a cached change is not read again: its values are the
  // user's until the change is applied and committed, or cancelled, and a
  // cached insert is on no server to be found.
  auto mark = [InvalidateBlobs](TIB_Node* n) {
    if (HasCachedChange(n)) return;
    n->RowFlags.Include(rfNeedServerSync);
    if (InvalidateBlobs) n->RowFlags.Include(rfNeedBlobSync);
  };
  for (TIB_Node* n = FBofNode.Next; n != &FEofNode; n = n->Next) mark(n);
  for (TIB_Node* n = FTempList; n; n = n->Next) mark(n);
}

bool TIB_NodeList::InvalidateBookmark(const std::string& ABookmark, TIB_NodeRef& ARef) {
  ARef = InvalidNodeRef;
  std::string key;
  // The bookmark is hex text of the key's FKeyDataLength bytes. Bad text raises, and an unknown
  // key answers false with ARef invalid.
  if (!TryHexTextToBytes(ABookmark, FKeyDataLength, key)) throw std::runtime_error(E_InvalidHexText);
  if (!LookupNode(key.data(), true, ARef)) return false;
  InvalidateNode(ARef.Node);
  return true;
}

void TIB_NodeList::InvalidateNode(TIB_Node* ANode) {
  ANode->RowFlags.Include(rfNeedServerSync);
  ANode->RowFlags.Include(rfNeedBlobSync);
}

void TIB_NodeList::RekeyNode(TIB_Node* ANode, const void* AKey) {
  // Nothing happens for a nil node, key buffer or key. The index entry is renewed only while the
  // buffer lacks an end.
  if (!ANode || !ANode->KeyData || !AKey) return;
  std::memcpy(ANode->KeyData, AKey, FKeyDataLength);
  if (FBufferHasBof && FBufferHasEof) return;
  RemoveFromNodeIndexList(FPIList, ANode);
  AddToNodeIndexList(FPIList, ANode, true);
}

void TIB_NodeList::HackBufferPos(int32_t APos, int32_t ADelCnt, int32_t AFilCnt, int32_t ADblCnt, TIB_Node* ANode) {
  // The reference is set as given with no checks; the tallies must match the node's position, or
  // row numbers and later moves go wrong.
  FBufRef = TIB_NodeRef{ANode, APos, ADelCnt, AFilCnt, ADblCnt};
}

// ---- Hidden flags ----------------------------------------------------------

void TIB_NodeList::ToggleHiddenFlag(TIB_Node* ANode, TIB_RowFlags AFlag, bool KeepRowNums) {
  // Flips AFlag and adds the change in tallies to every positional reference at or beyond the node
  // on its side. Example: marking the row at 3 deleted raises DelCnt by 1 for references at 3, 7
  // and Eof, but not at 2. Off the chain only the flag changes.
  const int32_t side = CheckedSide(ANode);
  TIB_NodeRef self;
  if (side != 0 && !FindRef(ANode, self)) Fail(__LINE__, "node not in the list");
  const int64_t before = RawRowNum(FBofRef);
  const TCounts old = CountsOf(ANode);
  if (ANode->RowFlags.Contains(AFlag)) {
    ANode->RowFlags.Exclude(AFlag);
  } else {
    ANode->RowFlags.Include(AFlag);
  }
  if (side == 0) return;
  const TCounts now = CountsOf(ANode);
  const TCounts delta{now.Del - old.Del, now.Fil - old.Fil, now.Dbl - old.Dbl};
  const int32_t q = self.Pos;
  ForEachRef([&](TIB_NodeRef& r) {
    if (side > 0 ? r.Pos >= q : r.Pos <= q) AddCounts(r, delta, 1);
  });
  // On the descending side Bof's tally just changed, so holding its number keeps the rows'
  // numbers.
  if (KeepRowNums) KeepBofRowNum(before);
}

void TIB_NodeList::ToggleDeletedFlag(TIB_Node* ANode) {
  if (!ANode || IsSentinel(ANode)) return;
  // The counter moves before the flip: down when the row was deleted, up otherwise.
  FcuDelCnt += ANode->RowFlags.Contains(rfDeleted) ? -1 : 1;
  ToggleHiddenFlag(ANode, rfDeleted, true);
}

void TIB_NodeList::ToggleFilteredFlag(TIB_Node* ANode) {
  if (!ANode || IsSentinel(ANode)) return;
  ToggleHiddenFlag(ANode, rfFiltered, true);
}

bool TIB_NodeList::RefilterNodes() {
  // Asks OnGetRecordIsFiltered again for every chain row and corrects rfFiltered and the tallies.
  // Without a handler it answers false.
  if (!OnGetRecordIsFiltered) return false;
  const int64_t before = RawRowNum(FBofRef);
  // One walk from the Bof end: a changed node moves the counts of the
  // walker and of the references beyond it on its side, as
  // ToggleHiddenFlag does, without looking for the node again.
  for (TIB_NodeRef at = FBofRef; at.Node != &FEofNode;) {
    TIB_Node* node = at.Node->Next;
    if (!node || node == &FEofNode) break;
    bool filtered = false;
    const uint32_t gen = FLayoutGen;
    OnGetRecordIsFiltered(*this, node, filtered);
    // A handler that took rows out would leave the walk on freed nodes.
    if (gen != FLayoutGen) Fail(__LINE__, "rows removed while they were tested again");
    // The walker steps onto the node with its old flags first, so adding the delta afterwards
    // brings its own tally up to date like the other references'.
    RawStep(at, 1);
    if (node->RowFlags.Contains(rfFiltered) == filtered) continue;
    const int32_t side = CheckedSide(node);
    const TCounts old = CountsOf(node);
    if (filtered) {
      node->RowFlags.Include(rfFiltered);
    } else {
      node->RowFlags.Exclude(rfFiltered);
    }
    const TCounts now = CountsOf(node);
    const TCounts delta{now.Del - old.Del, now.Fil - old.Fil, now.Dbl - old.Dbl};
    AddCounts(at, delta, 1);
    const int32_t q = at.Pos;
    ForEachRef([&](TIB_NodeRef& ref) {
      if (side > 0 ? ref.Pos >= q : ref.Pos <= q) AddCounts(ref, delta, 1);
    });
  }
  KeepBofRowNum(before);
  return true;
}

bool TIB_NodeList::AdjCurrentFilFlag(bool ANewState) {
  // Sets the current row's filtered flag to ANewState and answers whether the row is now hidden;
  // false when the current reference is on no chain row.
  TIB_Node* node = FCurRef.Node;
  if (!node || IsSentinel(node) || !InList(node)) return false;
  if (node->RowFlags.Contains(rfFiltered) != ANewState) ToggleFilteredFlag(node);
  return !IsShown(node);
}

}  // namespace lumbro
