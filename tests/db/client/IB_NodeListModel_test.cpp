// Seeded random operation sequences run against the node list and against a
// plain vector of its rows; after every step each count, position, reference,
// row number, lookup and cached-update counter must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/client/IB_NodeList.h"

namespace lumbro {
namespace {

// What the model knows of a row.
struct MRow {
  // Unique per node, taken from nextKey_; Lookup searches the list by it.
  int32_t key = 0;
  // These mirror the node flags rfInserted, rfEdited, rfDeleted, rfApplied, rfSkipped and
  // rfFiltered, in that order, as Check compares them.
  bool ins = false, edt = false, del = false, app = false, skp = false, fil = false;
  // These mirror whether the node's RecordData and OldRecData are set.
  bool hasRec = false, hasOld = false;
  // What the server held before the row's first applied change: nothing
  // known (0), the row (1, kept with a record when baseRec), no row (2).
  int base = 0;
  // Set at the first applied change when the row then had a current or old record; cupRollback
  // reads it.
  bool baseRec = false;
  // rfNeedNodeSync: a rollback gave the row records back; kept when stored.
  bool sync = false;
  // A pending change of any kind. Callers check it before setting a flag, to know whether the row
  // must join the cached-update list.
  bool Changed() const { return ins || edt || del; }
};

// Runs one seeded sequence. Step applies a random operation to both the TIB_NodeList and the model
// (rows_, stored_, cuOrder_, m_, cur_, buf_), and Check compares them field by field.
class ModelRun {
 public:
  // The seed alone fixes the whole sequence, so a failing seed replays the same steps. The current
  // and buffer references start on Bof.
  explicit ModelRun(uint32_t seed) : rng_(seed) {
    list_.UpdateDescriptors(4);
    cur_ = buf_ = Bof();
    // The cursor behind the list: rows it still holds at either end.
    list_.OnNeedRecord = [this](TIB_NodeList& l, bool asc, bool&) {
      // Rows left at that end are those pending minus those already fetched during the current
      // list call. For example, pendingAsc_ 3 with two ascending fetches so far leaves one.
      const int pending = asc ? pendingAsc_ - CountFetched(asc) : pendingDesc_ - CountFetched(asc);
      if (pending <= 0) {
        // With none left, the list is told its cursor has reached that end, and 0 reports no row.
        l.AfterFetchCursorEof(asc);
        return 0;
      }
      // The node is only recorded here. VWalk::Finish or the caller links it into the model
      // afterwards, in the order fetched.
      hookFetched_.emplace_back(NewFetched(asc), asc);
      return 1;
    };
  }

  // Runs the steps; stops at the first disagreement.
  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      Step();
      if (::testing::Test::HasFailure()) return;
      Check();
      if (::testing::Test::HasFailure()) {
        // log_ holds every step's operation and argument, so the failure message lets the sequence
        // be traced.
        ADD_FAILURE() << "after step " << step << ": " << log_.str();
        return;
      }
    }
  }

 private:
  // ---- Model helpers -------------------------------------------------------

  TIB_Node* Bof() { return list_.BofNode(); }
  // Positions are counted from bofPos_, the Bof position. Rows at position 0 or below came in at
  // the Bof end, and those at 1 or above at the Eof end.
  TIB_Node* Eof() { return list_.EofNode(); }
  int Size() const { return static_cast<int>(rows_.size()); }
  int Index(const TIB_Node* n) {
    if (n == Bof()) return -1;
    if (n == Eof()) return Size();
    auto it = std::find(rows_.begin(), rows_.end(), n);
    EXPECT_NE(it, rows_.end()) << "reference on a node outside the model";
    return static_cast<int>(it - rows_.begin());
  }
  // For example, with bofPos_ -2, rows 0 and 1 have positions -1 and 0, and row 2 has position 1.
  int32_t PosAt(int i) const { return bofPos_ + 1 + i; }
  // A row is hidden when it is deleted while FilterDel is on, or flagged filtered while Filtered
  // is on.
  bool Shown(const TIB_Node* n) const {
    const MRow& r = m_.at(n);
    return !(list_.FilterDel() && r.del) && !(list_.Filtered() && r.fil);
  }
  // Builds the TIB_NodeRef the list must report for row i (-1 Bof, Size() Eof). DelCnt, FilCnt and
  // DblCnt count the rows from the origin out to its position: 1..Pos for a positive Pos, Pos..0
  // otherwise. Pos 3 counts rows at 1, 2 and 3, and Pos -1 counts rows at -1 and 0.
  TIB_NodeRef RefAt(int i) {
    TIB_NodeRef r;
    r.Node = i < 0 ? Bof() : i >= Size() ? Eof() : rows_[static_cast<std::size_t>(i)];
    r.Pos = PosAt(i);
    for (int j = 0; j < Size(); ++j) {
      const int32_t p = PosAt(j);
      if (r.Pos >= 1 ? (p < 1 || p > r.Pos) : (p < r.Pos || p > 0)) continue;
      const MRow& m = m_.at(rows_[static_cast<std::size_t>(j)]);
      r.DelCnt += m.del;
      r.FilCnt += m.fil;
      r.DblCnt += m.del && m.fil;
    }
    return r;
  }
  // The row number of row i (-1 Bof, Size() Eof) counted from Bof: the
  // shown rows up to it, so a hidden row has the number of the shown row
  // before it and Eof the one after the last.
  int64_t RowsFromBof(int i) const {
    int64_t n = 0;
    for (int j = 0; j <= i && j < Size(); ++j) n += Shown(rows_[static_cast<std::size_t>(j)]);
    return i >= Size() ? n + 1 : n;
  }
  TIB_Node* At(int i) { return i < 0 ? Bof() : i >= Size() ? Eof() : rows_[static_cast<std::size_t>(i)]; }

  // A walk over the rows as they are once the cursor has given every row
  // it still holds: v is those at the Bof end (nil, farthest first), the
  // rows, those at the Eof end. [lo, hi] are the ones in the list so far;
  // stepping past them fetches one more (or meets the cursor's end).
  struct VRef {
    int kind = 0;  // -1 Bof, 0 a row, 1 Eof
    int idx = 0;
    bool operator==(const VRef&) const = default;
  };
  // Stands in for the list's own walk. v holds k empty slots for rows still pending at the Bof
  // end, then the rows, then empty slots for those pending at the Eof end. Indexes in v shift by k
  // relative to rows_.
  struct VWalk {
    ModelRun& run;
    bool fetch;
    std::vector<TIB_Node*> v;
    int k = 0, size = 0, lo = 0, hi = -1;
    bool ascOpen = false, descOpen = false;

    // With allowFetches false, as Settle uses after ProcessUpdates, the walk never grows past the
    // rows already in the list.
    VWalk(ModelRun& r, bool allowFetches) : run(r), fetch(allowFetches) {
      k = run.hasBof_ ? 0 : run.pendingDesc_;
      const int a = run.hasEof_ ? 0 : run.pendingAsc_;
      size = run.Size();
      v.assign(static_cast<std::size_t>(k), nullptr);
      v.insert(v.end(), run.rows_.begin(), run.rows_.end());
      v.insert(v.end(), static_cast<std::size_t>(a), nullptr);
      lo = k;
      hi = k + size - 1;
      ascOpen = !run.hasEof_;
      descOpen = !run.hasBof_;
    }
    // Bof and Eof carry no index; their positions come from lo and hi in Pos.
    VRef Of(const TIB_Node* n) {
      if (n == run.Bof()) return VRef{-1, 0};
      if (n == run.Eof()) return VRef{1, 0};
      return VRef{0, k + run.Index(n)};
    }
    // An empty slot stands for a row not yet fetched and counts as shown, since a freshly fetched
    // row is neither deleted nor filtered.
    bool Shown(const VRef& r) const {
      return r.kind == 0 && (!v[static_cast<std::size_t>(r.idx)] || run.Shown(v[static_cast<std::size_t>(r.idx)]));
    }
    // Bof sits just before the lowest fetched index and Eof just after the highest.
    int Pos(const VRef& r) const { return r.kind < 0 ? lo - 1 : r.kind > 0 ? hi + 1 : r.idx; }
    // One more row at an end; false (and the end closed) when none is left.
    bool Grow(int sign) {
      bool& open = sign > 0 ? ascOpen : descOpen;
      if (!fetch || !open) return false;
      // Grows only while v still has slots at that end. Otherwise the end is closed, as the hook
      // reports the cursor's end to the list.
      if (sign > 0 ? hi + 1 < static_cast<int>(v.size()) : lo > 0) {
        sign > 0 ? ++hi : --lo;
        return true;
      }
      open = false;
      return false;
    }
    // Moving away from Bof or Eof in its own direction needs a new row, so it fetches. Any other
    // step that would leave [lo, hi] fetches too, or fails at a closed end.
    bool Advance(VRef& r, int sign) {
      if (r.kind == sign) {
        if (!Grow(sign)) return false;
        r = VRef{0, sign > 0 ? hi : lo};
        return true;
      }
      const int next = Pos(r) + sign;
      if ((next < lo || next > hi) && !Grow(sign)) return false;
      r = VRef{0, next};
      return true;
    }
    // A hidden start moves forward to the first shown row. Failing that, it moves back from Eof to
    // the last shown row, and Bof is the result when none is shown. An empty list settles on Eof.
    VRef Settle(VRef r) {
      if (Shown(r)) return r;
      if (r.kind != 1) {
        while (Advance(r, 1))
          if (Shown(r)) return r;
      }
      if (hi < lo) return VRef{1, 0};
      r = VRef{1, 0};
      while (true) {
        if (!Advance(r, -1)) return VRef{-1, 0};
        if (Shown(r)) return r;
      }
    }
    // The start is settled first, and a settle that already moved in n's direction counts as one
    // step. For example, from a hidden row a settle forward plus n = 2 leaves one more shown step.
    // Steps are counted only on shown rows, and running out lands on Bof or Eof by direction. n is
    // widened to int64 because negating INT32_MIN does not fit an int32.
    VRef Move(VRef start, int32_t n) {
      const int before = Pos(start);
      VRef r = Settle(start);
      int64_t k64 = n;
      if (k64 == 0) return r;
      if (!(r == start)) {
        if (Pos(r) > before && k64 > 0) --k64;
        if (Pos(r) < before && k64 < 0) ++k64;
        if (k64 == 0) return r;
      }
      const int sign = k64 > 0 ? 1 : -1;
      for (int64_t steps = k64 > 0 ? k64 : -k64; steps > 0;) {
        if (!Advance(r, sign)) return VRef{sign, 0};
        if (Shown(r)) --steps;
      }
      return r;
    }
    // After the list did the same: the fetched rows join the model, and the
    // walk's result becomes a node.
    TIB_Node* Finish(const VRef& result) {
      EXPECT_EQ(static_cast<int>(run.hookFetched_.size()), (hi - (k + size - 1)) + (k - lo));
      std::vector<TIB_Node*> asc, desc;
      for (auto [n, isAsc] : run.hookFetched_) {
        (isAsc ? asc : desc).push_back(n);
        run.Linked(n, isAsc);
      }
      EXPECT_EQ(static_cast<int>(asc.size()), hi - (k + size - 1));
      run.hookFetched_.clear();
      run.hasEof_ = !ascOpen;
      run.hasBof_ = !descOpen;
      if (run.hasEof_) run.pendingAsc_ = 0;
      if (run.hasBof_) run.pendingDesc_ = 0;
      run.pendingAsc_ = std::max(0, run.pendingAsc_ - static_cast<int>(asc.size()));
      run.pendingDesc_ = std::max(0, run.pendingDesc_ - static_cast<int>(desc.size()));
      if (result.kind < 0) return run.Bof();
      if (result.kind > 0) return run.Eof();
      const int j = result.idx;
      // Descending rows are fetched nearest first, so slot k - 1 is desc[0]. For example, with k =
      // 3, j = 1 maps to desc[1].
      if (j < k) return desc.at(static_cast<std::size_t>(k - 1 - j));
      if (j >= k + size) return asc.at(static_cast<std::size_t>(j - k - size));
      return v[static_cast<std::size_t>(j)];
    }
  };

  // Settles a reference without fetching, matching a list that only re-seats a reference whose row
  // became hidden.
  TIB_Node* Settle(TIB_Node* ref) {
    VWalk w(*this, false);
    return w.Finish(w.Settle(w.Of(ref)));
  }

  // A node leaves the list or the stored list as DeleteNode takes it.
  void ModelDelete(TIB_Node* n) {
    auto s = std::find(stored_.begin(), stored_.end(), n);
    if (s != stored_.end()) {
      stored_.erase(s);
      if (bufStored_ && buf_ == n) buf_ = Bof(), bufStored_ = false;
    } else {
      const int i = Index(n);
      const int32_t p = PosAt(i);
      rows_.erase(rows_.begin() + i);
      // Removing a row at position 0 or below raises bofPos_ by one, so positive rows keep their
      // positions. For example, with bofPos_ -2, deleting the row at -1 leaves bofPos_ -1, and the
      // other row stays at 0.
      if (p <= 0) ++bofPos_;
      // A reference on the removed row moves to the row that took its index. If that is Eof while
      // rows remain, it moves back to the last shown row, or Bof. A buffer on a stored node is
      // left as it is.
      for (TIB_Node** ref : {&cur_, &buf_}) {
        if (*ref != n || (ref == &buf_ && bufStored_)) continue;
        *ref = At(i);
        if (*ref == Eof() && !rows_.empty()) *ref = LastShownOrBof();
      }
    }
    cuOrder_.erase(std::remove(cuOrder_.begin(), cuOrder_.end(), n), cuOrder_.end());
    m_.erase(n);
  }
  TIB_Node* LastShownOrBof() {
    for (int j = Size() - 1; j >= 0; --j)
      if (Shown(At(j))) return At(j);
    return Bof();
  }

  // Appends only once, keeping the order in which rows first changed, which the list's
  // cached-update list must match.
  void Join(TIB_Node* n) {
    if (std::find(cuOrder_.begin(), cuOrder_.end(), n) == cuOrder_.end()) cuOrder_.push_back(n);
  }
  void Leave(TIB_Node* n) { cuOrder_.erase(std::remove(cuOrder_.begin(), cuOrder_.end(), n), cuOrder_.end()); }
  // A row changed again after an apply, reverted: what the apply wrote.
  static void BackToApplied(MRow& r) {
    if (r.hasOld) r.hasRec = true, r.hasOld = false;
    r.del = r.skp = false;
    // base 2 means the apply wrote a new row, so the row is an insert again; base 1 means it is an
    // edit.
    r.ins = r.base == 2;
    r.edt = r.base == 1;
    r.app = true;
  }

  // Only the first change turns the current record into the old one; later changes keep that first
  // old record.
  static void MoveRecordToOld(MRow& r) {
    if (r.hasOld) return;
    r.hasOld = r.hasRec;
    r.hasRec = false;
  }

  // Both bounds are inclusive.
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Coin() { return Rand(0, 1) == 1; }
  TIB_Node* RandomRow() { return rows_.empty() ? nullptr : rows_[static_cast<std::size_t>(Rand(0, Size() - 1))]; }

  // Keys only grow, so each fetched row has a new one. About half the rows get a 4-byte record
  // holding the key, so rows with and without a record both occur.
  TIB_Node* NewFetched(bool asc) {
    const int32_t key = nextKey_++;
    TIB_Node* n = list_.AfterFetchCursorRow(&key, false, asc);
    MRow r;
    r.key = key;
    if (Coin()) {
      n->RecordLen = 4;
      n->RecordData = std::malloc(4);
      std::memcpy(n->RecordData, &key, 4);
      r.hasRec = true;
    }
    m_[n] = r;
    return n;
  }

  // A row at the Eof end is appended. A row at the Bof end is prepended and lowers bofPos_ by one.
  // A reference sitting on that end moves onto the new row.
  void Linked(TIB_Node* n, bool asc) {
    if (asc) {
      rows_.push_back(n);
      if (cur_ == Eof()) cur_ = n;
      if (buf_ == Eof() && !bufStored_) buf_ = n;
    } else {
      rows_.insert(rows_.begin(), n);
      --bofPos_;
      if (cur_ == Bof()) cur_ = n;
      if (buf_ == Bof() && !bufStored_) buf_ = n;
    }
  }

  // ---- Steps ---------------------------------------------------------------

  void Step() {
    // op is a percentage, split among the operations by the ranges below.
    const int op = Rand(0, 99);
    if (op < 10) {
      // Two thirds of plain fetches go to the Eof end.
      const bool asc = Rand(0, 2) != 0;
      log_ << " fetch" << (asc ? "+" : "-");
      Linked(NewFetched(asc), asc);
    } else if (op < 14) {
      const bool asc = Coin();
      log_ << " more" << (asc ? "+" : "-");
      (asc ? pendingAsc_ : pendingDesc_) = Rand(0, 4);
      (asc ? hasEof_ : hasBof_) = false;
      asc ? list_.SetBufferHasEof(false) : list_.SetBufferHasBof(false);
    } else if (op < 17) {
      // A stored node fetched again by its key must come back as the same node, and it rejoins the
      // rows at the chosen end.
      if (stored_.empty()) return;
      TIB_Node* n = stored_[static_cast<std::size_t>(Rand(0, static_cast<int>(stored_.size()) - 1))];
      const bool asc = Coin();
      log_ << " refetch" << (asc ? "+" : "-");
      const int32_t key = m_.at(n).key;
      EXPECT_EQ(list_.AfterFetchCursorRow(&key, false, asc), n);
      stored_.erase(std::find(stored_.begin(), stored_.end(), n));
      if (bufStored_ && buf_ == n) buf_ = Bof(), bufStored_ = false;
      Linked(n, asc);
    } else if (op < 35) {
      const int32_t n = RandomMove();
      log_ << " cur" << n;
      // The walk is built before the list call, so it starts from the state before any fetch the
      // move triggers.
      VWalk w(*this, true);
      const VRef expected = w.Move(w.Of(cur_), n);
      list_.CurrentMoveBy(n);
      cur_ = w.Finish(expected);
    } else if (op < 42) {
      const int32_t n = RandomMove();
      log_ << " buf" << n;
      // A buffer on a stored node starts its move from Bof.
      if (bufStored_) buf_ = Bof(), bufStored_ = false;
      VWalk w(*this, true);
      const VRef expected = w.Move(w.Of(buf_), n);
      list_.BufferMoveBy(n);
      buf_ = w.Finish(expected);
    } else if (op < 47) {
      // p reaches a few positions beyond both ends. At or below bofPos_ it lands on Bof, at or
      // past the first position after the rows it lands on Eof, and on an empty list always on
      // Eof.
      const int32_t p = Rand(bofPos_ - 2, bofPos_ + Size() + 3);
      const bool forBuf = Rand(0, 3) == 0;
      log_ << (forBuf ? " bufpos" : " curpos") << p;
      TIB_Node* expected = rows_.empty() || p >= PosAt(Size()) ? Eof() : p <= bofPos_ ? Bof() : At(p - bofPos_ - 1);
      if (forBuf) {
        list_.SetBufferPos(p);
        buf_ = expected, bufStored_ = false;
      } else {
        list_.SetCurrentPos(p);
        cur_ = expected;
      }
    } else if (op < 53) {
      Insert();
    } else if (op < 58) {
      DeleteCurrent(Rand(0, 3) == 0);
    } else if (op < 63) {
      PostDelete();
    } else if (op < 68) {
      PostEdit();
    } else if (op < 72) {
      Revert();
    } else if (op < 77) {
      TIB_Node* n = RandomRow();
      if (!n) return;
      log_ << " filter";
      // Toggling a filter flag must leave the Bof row number as it was.
      const int32_t bofRowNum = list_.GetBofRowNum();
      list_.ToggleFilteredFlag(n);
      m_[n].fil = !m_[n].fil;
      EXPECT_EQ(list_.GetBofRowNum(), bofRowNum);
    } else if (op < 80) {
      log_ << " showdel";
      list_.SetFilterDel(!list_.FilterDel());
    } else if (op < 83) {
      log_ << " showfil";
      list_.SetFiltered(!list_.Filtered());
    } else if (op < 90) {
      Lookup();
    } else if (op < 95) {
      Process();
    } else if (op < 97) {
      Refresh();
    } else {
      Restore();
    }
  }

  // One move in ten uses an extreme value and one in ten goes up to 40; the rest stay within 3.
  int32_t RandomMove() {
    switch (Rand(0, 9)) {
      case 0:
        return Coin() ? INT32_MAX : INT32_MIN;
      case 1:
        return Rand(-40, 40);
      default:
        return Rand(-3, 3);
    }
  }

  // Only allowed on a positional reference, not an invalid or stored one. The new row goes in
  // before the current one: index 0 from Bof, and Size() (appended) from Eof.
  void Insert() {
    if (!Positional(list_.CurRef())) return;
    log_ << " insert";
    const int32_t bofRowNum = list_.GetBofRowNum();
    int at = Index(cur_);
    if (at < 0) at = 0;
    const int32_t p = PosAt(at);
    TIB_Node* n = list_.CurrentInsert();
    const int32_t key = nextKey_++;
    std::memcpy(n->KeyData, &key, 4);
    MRow r;
    r.key = key;
    m_[n] = r;
    rows_.insert(rows_.begin() + at, n);
    // If the insert index had position 0 or below, bofPos_ drops so the new row also takes a
    // non-positive position. For example, with bofPos_ -2 and the current row at -1, bofPos_
    // becomes -3 and the new row takes -2.
    if (p <= 0) --bofPos_;
    cur_ = n;
    EXPECT_EQ(list_.GetBofRowNum(), bofRowNum);
    // Half of the inserts are also posted; the other half stay unflagged and outside the
    // cached-update list.
    if (Coin()) {
      list_.PostUpdate(n, rfInserted);
      m_[n].ins = true;
      MoveRecordToOld(m_[n]);
      Join(n);
    }
  }

  static bool Positional(const TIB_NodeRef& r) {
    return r.Node && r.Pos != InvalidNodePos && r.Pos != StoredNodePos;
  }

  // On Bof, on Eof or on a stored buffer, the list must throw runtime_error and the model stays as
  // it was.
  void DeleteCurrent(bool buffer) {
    TIB_Node* n = buffer ? buf_ : cur_;
    const bool onRow = !(buffer && bufStored_) && n != Bof() && n != Eof();
    log_ << (buffer ? " bufdelete" : " delete");
    if (!onRow) {
      EXPECT_THROW(buffer ? list_.BufferDelete() : list_.CurrentDelete(), std::runtime_error);
      return;
    }
    const int32_t bofRowNum = list_.GetBofRowNum();
    if (buffer) {
      list_.BufferDelete();
    } else {
      list_.CurrentDelete();
    }
    ModelDelete(n);
    EXPECT_EQ(list_.GetBofRowNum(), bofRowNum);
  }

  // Deleting an unapplied insert must throw. Posting a delete on a row that is already deleted
  // changes nothing in the model.
  void PostDelete() {
    TIB_Node* n = RandomRow();
    if (!n) return;
    log_ << " postdel";
    MRow& r = m_[n];
    const int32_t bofRowNum = list_.GetBofRowNum();
    if (r.ins && !r.app) {
      EXPECT_THROW(list_.PostUpdate(n, rfDeleted), std::runtime_error);
      return;
    }
    list_.PostUpdate(n, rfDeleted);
    if (r.del) return;
    // Join is checked before the flags change because Changed reads them.
    if (!r.Changed()) Join(n);
    // An applied insert deleted is a delete of the row the apply wrote.
    r.app = r.skp = r.edt = r.ins = false;
    r.del = true;
    EXPECT_EQ(list_.GetBofRowNum(), bofRowNum);
  }

  // Deleted rows are not edited. An edit to a pending insert leaves it an insert.
  void PostEdit() {
    TIB_Node* n = RandomRow();
    if (!n || m_[n].del) return;
    log_ << " edit";
    MRow& r = m_[n];
    list_.PostUpdate(n, rfEdited);
    // An applied row is pending again, an applied insert as an edit.
    if (r.app) {
      r.app = false;
      if (r.ins) r.ins = false, r.edt = true;
    }
    if (r.ins) return;
    if (!r.Changed()) Join(n);
    r.edt = true;
    MoveRecordToOld(r);
  }

  // Reverting an insert must throw. A row with an applied base that is not applied returns to its
  // applied state and stays in the list. An edit gets its record back and leaves. A delete becomes
  // an edit again if the row had an old record, and otherwise leaves.
  void Revert() {
    TIB_Node* n = RandomRow();
    if (!n) return;
    log_ << " revert";
    MRow& r = m_[n];
    const int32_t bofRowNum = list_.GetBofRowNum();
    if (r.ins) {
      EXPECT_THROW(list_.RevertNode(n, true), std::runtime_error);
      return;
    }
    bool leaves = false;
    if (r.base != 0 && !r.app) {
      BackToApplied(r);
    } else if (r.edt) {
      r.app = r.skp = r.edt = false;
      if (r.hasOld) r.hasRec = true, r.hasOld = false;
      leaves = true;
    } else if (r.del) {
      r.app = r.skp = false;
      if (r.hasOld) {
        r.edt = true;
      } else {
        leaves = true;
      }
      r.del = false;
    }
    if (leaves) r.base = 0;
    // RevertNode reports whether the row left the cached-update list.
    EXPECT_EQ(list_.RevertNode(n, true), leaves);
    if (leaves) Leave(n);
    EXPECT_EQ(list_.GetBofRowNum(), bofRowNum);
  }

  // The key names a row, a stored node, or nextKey_ + 5, which no node has yet. A stored node is
  // found only when atStored asks for it.
  void Lookup() {
    const bool atStored = Coin();
    int32_t key = nextKey_ + 5;
    TIB_Node* expected = nullptr;
    bool isStored = false;
    const int pick = Rand(0, 2);
    if (pick == 0 && !rows_.empty()) {
      expected = RandomRow();
    } else if (pick == 1 && !stored_.empty()) {
      expected = stored_[static_cast<std::size_t>(Rand(0, static_cast<int>(stored_.size()) - 1))];
      isStored = true;
    }
    if (expected) key = m_.at(expected).key;
    log_ << " lookup" << key << (atStored ? "s" : "");
    TIB_NodeRef ref;
    const bool found = list_.LookupNode(&key, atStored, ref);
    if (!expected || (isStored && !atStored)) {
      EXPECT_FALSE(found);
      EXPECT_EQ(ref, InvalidNodeRef);
      return;
    }
    ASSERT_TRUE(found);
    if (isStored) {
      // A stored hit carries StoredNodePos and zero counts.
      EXPECT_EQ(ref, (TIB_NodeRef{expected, StoredNodePos, 0, 0, 0}));
    } else {
      EXPECT_EQ(ref, RefAt(Index(expected)));
    }
    // A quarter of the hits also put the buffer on the node found.
    if (Rand(0, 3) == 0) {
      log_ << "b";
      EXPECT_TRUE(list_.LookupBufferNode(&key));
      buf_ = expected;
      bufStored_ = isStored;
    }
  }

  // The apply hook answers at random. A retry never follows a retry, and after seven answers the
  // row is applied, so each row's answers end.
  void Process() {
    const auto process = static_cast<TIB_CachedUpdatesProcess>(Rand(0, 4));
    log_ << " process" << process;
    std::map<TIB_Node*, std::vector<TIB_UpdateAction>> answers;
    list_.OnApplyUpdate = [&](TIB_NodeList&, TIB_Node* n, TIB_UpdateAction& a) {
      std::vector<TIB_UpdateAction>& mine = answers[n];
      TIB_UpdateAction next = static_cast<TIB_UpdateAction>(Rand(0, 5));
      if (next == uacRetry && !mine.empty() && mine.back() == uacRetry) next = uacApplied;
      if (mine.size() > 6) next = uacApplied;
      mine.push_back(next);
      a = next;
    };
    const bool curInList = cur_ != nullptr;
    const int32_t curRowNum = list_.GetCurRowNum();
    // Copied because the model's updates below remove nodes from cuOrder_.
    const std::vector<TIB_Node*> order = cuOrder_;
    list_.ProcessUpdates(process);
    for (TIB_Node* n : order) {
      MRow& r = m_[n];
      const bool decided = r.app || r.skp;
      switch (process) {
        // Replays the hook's answers. Two ignores with no retry between them leave the row as it
        // was. Otherwise the last answer that is neither a retry nor an ignore decides, and only
        // applied and skip change the row.
        case cupApply: {
          if (decided) break;
          const std::vector<TIB_UpdateAction>& mine = answers[n];
          bool ignored = false;
          TIB_UpdateAction final = uacFail;
          bool left = false;
          for (TIB_UpdateAction a : mine) {
            if (a == uacRetry) {
              ignored = false;
            } else if (a == uacIgnore) {
              if (ignored) left = true;
              ignored = true;
            } else {
              final = a;
            }
          }
          if (!left && final == uacApplied) {
            r.app = true;
            // The first apply fixes the base: 2 for an insert, 1 otherwise, with baseRec noting
            // whether any record was then held.
            if (r.base == 0) r.base = r.ins ? 2 : 1, r.baseRec = r.hasOld || r.hasRec;
          }
          if (!left && final == uacSkip) r.skp = true;
          break;
        }
        // Cancelling removes pending inserts, returns rows with a base to their applied state, and
        // undoes edits and deletes as Revert does.
        case cupCancel:
          if (decided) break;
          if (r.ins) {
            ModelDelete(n);
          } else if (r.base != 0) {
            BackToApplied(r);
          } else if (r.edt) {
            r.edt = false;
            if (r.hasOld) r.hasRec = true, r.hasOld = false;
            r.base = 0;
            Leave(n);
          } else if (r.del) {
            r.del = false;
            if (r.hasOld) {
              r.edt = true;
            } else {
              r.base = 0;
              Leave(n);
            }
          }
          break;
        case cupUnskip:
          r.skp = false;
          break;
        // Applied deletes disappear and other applied rows become plain rows outside the list.
        // Unapplied rows only lose their skip.
        case cupCommit:
          r.base = 0;
          if (r.app) {
            if (r.del) {
              ModelDelete(n);
            } else {
              r.ins = r.edt = r.app = r.skp = false;
              r.hasOld = false;
              Leave(n);
            }
          } else {
            r.skp = false;
          }
          break;
        // A row the apply wrote as new and then deleted disappears. Other rows applied as new
        // become inserts again.
        case cupRollback:
          r.app = r.skp = false;
          if (r.base == 2 && r.del) {
            ModelDelete(n);
            break;
          }
          if (r.base == 2 && !r.ins) r.edt = false, r.ins = true;
          // A row whose only record is what the server held again (the
          // model's records never change) gets no old record back.
          if (r.base == 1 && r.baseRec) r.hasOld = r.hasOld || !r.hasRec, r.sync = true;
          r.base = 0;
          break;
      }
    }
    // After processing, the current row may be hidden or gone, so it is settled without fetching,
    // and its row number must not change.
    if (curInList) cur_ = Settle(cur_);
    EXPECT_EQ(list_.GetCurRowNum(), curRowNum);
    list_.OnApplyUpdate = nullptr;
  }

  // With nothing pending and store false, rows drop out entirely. Otherwise any row with a record,
  // a change, an apply or skip flag, or sync moves to the stored list. Filter flags are cleared,
  // and positions restart from 0.
  void Refresh() {
    const bool store = Coin();
    log_ << " refresh" << store;
    const bool pending = !cuOrder_.empty() || list_.CheckSelected() || list_.CheckConflicts();
    list_.RemoveRecords(store, false, false);
    for (TIB_Node* n : rows_) {
      MRow& r = m_[n];
      r.fil = false;
      if ((store || pending) && (r.hasRec || r.Changed() || r.app || r.skp || r.sync)) {
        stored_.push_back(n);
      } else {
        m_.erase(n);
      }
    }
    rows_.clear();
    bofPos_ = 0;
    cur_ = buf_ = Bof();
    bufStored_ = false;
  }

  // Each stored inserted node is offered to the hook, and those restored rejoin the rows at the
  // Eof end. With no inserted node the hook must never be asked.
  void Restore() {
    log_ << " restore";
    std::set<TIB_Node*> restored;
    list_.OnGetRestoreInsertedRecord = [&](TIB_NodeList&, TIB_Node* n, bool& restore) {
      restore = Coin();
      if (restore) restored.insert(n);
    };
    const bool anyInserted = std::any_of(m_.begin(), m_.end(), [](const auto& e) { return e.second.ins; });
    list_.AfterExecute(rzMid);
    list_.OnGetRestoreInsertedRecord = nullptr;
    if (!anyInserted) {
      EXPECT_TRUE(restored.empty());
      return;
    }
    std::vector<TIB_Node*> keep;
    for (TIB_Node* n : stored_) {
      if (!restored.count(n)) {
        keep.push_back(n);
        continue;
      }
      EXPECT_TRUE(m_[n].ins);
      rows_.push_back(n);
      if (bufStored_ && buf_ == n) buf_ = Bof(), bufStored_ = false;
    }
    stored_ = keep;
  }

  // ---- Comparison ----------------------------------------------------------

  void Check() {
    ASSERT_EQ(list_.GetItemCount(), Size());
    ASSERT_EQ(list_.BufferHasEof(), hasEof_);
    ASSERT_EQ(list_.BufferHasBof(), hasBof_);
    ASSERT_EQ(list_.BofRef(), RefAt(-1));
    ASSERT_EQ(list_.EofRef(), RefAt(Size()));
    int i = 0;
    // Walks the list's own links from Bof to Eof. Each node must match the model's row, and its
    // rfPos or rfNeg flag must match the sign of its position.
    for (TIB_Node* n = Bof()->Next; n != Eof(); n = n->Next, ++i) {
      ASSERT_LT(i, Size());
      ASSERT_EQ(n, rows_[static_cast<std::size_t>(i)]) << "row " << i;
      ASSERT_EQ(n->Prev->Next, n);
      ASSERT_EQ(n->RowFlags.Contains(rfPos), PosAt(i) >= 1);
      ASSERT_EQ(n->RowFlags.Contains(rfNeg), PosAt(i) <= 0);
    }
    ASSERT_EQ(i, Size());
    // With non-positive rows, the middle reference is the row at position 0, index -bofPos_ - 1.
    // For example, bofPos_ -3 gives index 2. Otherwise it is Bof.
    const TIB_NodeRef mid = bofPos_ < 0 ? RefAt(-bofPos_ - 1) : RefAt(-1);
    EXPECT_EQ(list_.MidRef(), mid);
    EXPECT_EQ(list_.CurRef(), RefAt(Index(cur_)));
    if (bufStored_) {
      EXPECT_EQ(list_.BufRef(), (TIB_NodeRef{buf_, StoredNodePos, 0, 0, 0}));
    } else {
      EXPECT_EQ(list_.BufRef(), RefAt(Index(buf_)));
    }
    int shown = 0;
    int absent = 0;
    for (TIB_Node* n : rows_) {
      shown += Shown(n);
      const MRow& r = m_.at(n);
      absent += r.fil || (list_.FilterDel() && r.del);
    }
    EXPECT_EQ(list_.GetRowCount(), shown);
    EXPECT_EQ(list_.GetIsEmpty(), absent == Size());
    // Eof lies one row number past the last shown row.
    EXPECT_EQ(list_.GetEofRowNum() - list_.GetBofRowNum(), shown + 1);
    EXPECT_EQ(list_.GetCurRowNum() - list_.GetBofRowNum(), RowsFromBof(Index(cur_)));
    if (!bufStored_) {
      EXPECT_EQ(list_.GetBufRowNum() - list_.GetBofRowNum(), RowsFromBof(Index(buf_)));
    }
    if (!rows_.empty()) {
      // One random row's position is checked each time, spreading the cost across steps.
      const int j = Rand(0, Size() - 1);
      EXPECT_EQ(list_.PosOfNode(At(j)), PosAt(j));
    }
    // Stored list, in order.
    EXPECT_EQ(list_.TempCount(), static_cast<int32_t>(stored_.size()));
    std::size_t k = 0;
    for (TIB_Node* n = list_.TempList(); n; n = n->Next, ++k) {
      ASSERT_LT(k, stored_.size());
      EXPECT_EQ(n, stored_[k]);
    }
    // Flags of every row the model knows, the cached-update list and its
    // counters.
    int32_t edt = 0, ins = 0, del = 0, counts[3][2] = {};
    for (const auto& [n, r] : m_) {
      const TIB_RowFlagSet& f = n->RowFlags;
      EXPECT_EQ(f.Contains(rfInserted), r.ins);
      EXPECT_EQ(f.Contains(rfEdited), r.edt);
      EXPECT_EQ(f.Contains(rfDeleted), r.del);
      EXPECT_EQ(f.Contains(rfApplied), r.app);
      EXPECT_EQ(f.Contains(rfSkipped), r.skp);
      EXPECT_EQ(f.Contains(rfFiltered), r.fil);
      EXPECT_EQ(n->RecordData != nullptr, r.hasRec);
      EXPECT_EQ(n->OldRecData != nullptr, r.hasOld);
      edt += r.edt;
      ins += r.ins;
      del += r.del;
      // A row flagged edited counts as an edit first, then as an insert, then as a delete.
      const int kind = r.edt ? 0 : r.ins ? 1 : r.del ? 2 : -1;
      if (kind >= 0) counts[kind][0] += r.app, counts[kind][1] += r.skp;
    }
    std::vector<TIB_Node*> cu;
    for (TIB_NodeIndexItem* item = list_.cuList().Head; item; item = item->Next) cu.push_back(item->Node);
    EXPECT_EQ(cu, cuOrder_);
    EXPECT_EQ(list_.cuList().Tail ? list_.cuList().Tail->Node : nullptr, cu.empty() ? nullptr : cu.back());
    EXPECT_EQ(list_.cuEdtCnt(), edt);
    EXPECT_EQ(list_.cuInsCnt(), ins);
    EXPECT_EQ(list_.cuDelCnt(), del);
    EXPECT_EQ(list_.cuEdtAppliedCnt(), counts[0][0]);
    EXPECT_EQ(list_.cuInsAppliedCnt(), counts[1][0]);
    EXPECT_EQ(list_.cuDelAppliedCnt(), counts[2][0]);
    EXPECT_EQ(list_.cuEdtSkippedCnt(), counts[0][1]);
    EXPECT_EQ(list_.cuInsSkippedCnt(), counts[1][1]);
    EXPECT_EQ(list_.cuDelSkippedCnt(), counts[2][1]);
  }

  int CountFetched(bool asc) const {
    return static_cast<int>(std::count_if(hookFetched_.begin(), hookFetched_.end(),
                                          [asc](const auto& f) { return f.second == asc; }));
  }

  std::mt19937 rng_;
  int pendingAsc_ = 0, pendingDesc_ = 0;
  // True when the list already holds every row at that end, as at the start before any more step.
  bool hasEof_ = true, hasBof_ = true;
  // Filled by the fetch hook during a single list call, and emptied by VWalk::Finish.
  std::vector<std::pair<TIB_Node*, bool>> hookFetched_;
  TIB_NodeList list_;
  std::vector<TIB_Node*> rows_;
  int32_t bofPos_ = 0;
  // The model's stored list, in the order the list keeps it.
  std::vector<TIB_Node*> stored_;
  std::vector<TIB_Node*> cuOrder_;
  // Holds both rows and stored nodes; a node leaves it when it leaves both.
  std::map<const TIB_Node*, MRow> m_;
  TIB_Node* cur_ = nullptr;
  TIB_Node* buf_ = nullptr;
  // True when the buffer reference is on a stored node rather than a row.
  bool bufStored_ = false;
  int32_t nextKey_ = 1;
  std::ostringstream log_;
};

TEST(NodeListModel, RandomSequencesAgreeWithTheModel) {
  // 3000 seeds of 150 steps each. The test stops at the first seed that fails, so the trace names
  // it.
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModelRun run(seed);
    run.Run(150);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace lumbro
