// The buffered dataset's side of the links: its positions, bookmark seek, key descriptions, and the
// cached changes of a detail that follow the master row they were typed for.
#include "db/buffered/IB_BDataset.h"

#include <cstring>
#include <functional>
#include <vector>

#include "db/buffered/IB_BDatasetShared.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

using bdataset::IsSentinel;

void TIB_BDataset::SysSeekBookmark(const std::string& ABookmark) {
  if (!Active() || ABookmark == Bookmark()) return;
  SetBookmark(ABookmark);
}

Variant TIB_BDataset::KeyDescLookup(const std::string& AKeyFields, const Variant& AKeyValues,
                                    const std::string& AResultFields) {
  if (!Prepared()) Prepare();
  return Lookup(AKeyFields, AKeyValues, AResultFields);
}

// ---- Cached changes of a detail -----------------------------------------------------------------------

void TIB_BDataset::SynchronizeCachedUpdates(int Mode, TIB_Column* AColumn) {
  if (CachedInsertCount() + CachedEditCount() + CachedDeleteCount() == 0) return;
  if (!Active()) {
    // A closed detail keeps its cached rows aside; those of the master's
    // row come back with the open, to be reverted with it.
    if (Mode != 0 || !Prepared()) return;
    SysOpen();
    if (!Active()) return;
  }
  const int32_t rowNum = RowNum();
  DisableControls();
  TryFinally(
      [&] {
        if (Mode == 1) {
          CopyMasterValueIntoCachedRows(AColumn);
        } else if (Mode == 0) {
          // The current row's own pending change goes with the others.
          if (NeedToPost()) SysCancel();
          if (RevertFetchedCachedRows()) {
            // The current row was a cached insert: the row now at its
            // number takes its place.
            FNodeList.CurrentMoveBy(0);
            const int32_t last = FNodeList.GetEofRowNum() - 1;
            const int32_t target = rowNum < last ? rowNum : last;
            if (target > FNodeList.GetBofRowNum()) FNodeList.CurrentMoveBy(target - FNodeList.GetCurRowNum());
          }
          SysAdjustCurrentRow(false, true);
          CheckTransactionFlagForCachedUpdates();
          SysStateChanged();
        }
      },
      [&] { EnableControls(); });
  if (!Active()) SysOpen();
}

void TIB_BDataset::FollowMasterKeyEdit() {
  // A closed detail keeps its rows aside: they follow all the same.
  if (!Prepared() || CachedInsertCount() + CachedEditCount() == 0) return;
  CheckMasterLinksMaps();
  // Each link's parameter still holds the master value the rows were
  // selected with; a master column that no longer holds it was edited (or
  // its edit cancelled), and the rows typed under the old value follow.
  std::vector<TIB_LinkMapEntry> changed;
  for (const TIB_LinkMapEntry& e : MasterLinksMap())
    if (e.Own && e.Other && (e.Own->IsNull() != e.Other->IsNull() || e.Own->AsString() != e.Other->AsString()))
      changed.push_back(e);
  if (changed.empty()) return;
  const std::vector<TIB_LinkMapEntry>& map = MasterLinksMap();
  const auto linkName = [&](const TIB_LinkMapEntry& e) {
    for (size_t i = 0; i < map.size() && static_cast<int>(i) < MasterLinks().Count(); ++i)
      if (map[i].Own == e.Own) return Trim(MasterLinks().IndexNames(static_cast<int>(i)));
    return std::string();
  };
  DisableControls();
  TryFinally(
      [&] {
        for (const TIB_LinkMapEntry& e : changed) {
          // The rows shown (the one being typed included) through the
          // dataset's own edit, then those waiting aside: an edited row of
          // the old value is not among the rows of the new one.
          if (Active()) CopyMasterValueIntoCachedRows(e.Other, e.Own);
          const std::string name = linkName(e);
          if (name.empty()) continue;
          const TLinkValue from = LinkValueOf(e.Own), to = LinkValueOf(e.Other);
          CarryCachedRows(name, from, to);
          // The server moves its stored rows with a master that writes at
          // once (ON UPDATE CASCADE), and a rollback moves them back.
          if (TIB_Dataset* master = MasterDataset(); master && !master->CachedUpdates())
            FServerKeyCarries.push_back({name, from, to});
        }
      },
      [&] { EnableControls(); });
}

void TIB_BDataset::EndServerKeyCarries(TIB_Transaction& Tr, bool RolledBack) {
  if (FServerKeyCarries.empty()) return;
  TIB_Dataset* master = MasterDataset();
  TIB_Transaction* masterWrites = master ? (master->IB_TransForUpdates() ? master->IB_TransForUpdates()
                                                                         : master->IB_Transaction())
                                         : nullptr;
  if (master && &Tr != masterWrites) return;
  std::vector<TKeyCarry> carries;
  carries.swap(FServerKeyCarries);
  if (!RolledBack || !Prepared()) return;
  // Last carried, first taken back.
  for (auto c = carries.rbegin(); c != carries.rend(); ++c) CarryCachedRows(c->Name, c->To, c->From);
}

void TIB_BDataset::CarryCachedRows(const std::string& Name, const TLinkValue& From, const TLinkValue& To) {
  if (NeedToPost()) return;
  const auto same = [](const TIB_Column* a, const TLinkValue& v) {
    return a->IsNull() == v.Null && (v.Null || a->AsString() == v.Text);
  };
  std::vector<TIB_Node*> rows;
  for (const TIB_NodeIndexItem* i = FNodeList.cuList().Head; i; i = i->Next) {
    TIB_Node* n = i->Node;
    const TIB_RowFlagSet flags = n ? n->RowFlags : TIB_RowFlagSet{};
    if (n && n->RecordData && !flags.Contains(rfApplied) && !flags.Contains(rfDeleted) &&
        (flags.Contains(rfInserted) || flags.Contains(rfEdited)))
      rows.push_back(n);
  }
  if (rows.empty()) return;
  TIB_Node* held = FBufferRow->RowNode();
  TScopeGuard restore{[&] { FBufferRow->SetRowNode(held); }};
  bool shownChanged = false;
  for (TIB_Node* n : rows) {
    FBufferRow->SetRowNode(n);
    FBufferRow->LoadFromNode(false, false);
    TIB_Column* own = nullptr;
    if (!FBufferRow->GetByName(Name, own) || !own || !same(own, From) || same(own, To)) continue;
    if (To.Null)
      own->Clear();
    else
      own->SetAsString(To.Text);
    PutRecord(n, FBufferRow->PSQLDA(), FBufferRow->RowBuffer(), rbtNewRec);
    if (n->OldRecData && !n->RowFlags.Contains(rfInserted)) {
      // The stored row moves with its master's key on the server, or stays
      // where it is when the master's change is taken back: its old value
      // goes where the master's key goes.
      const char* now = own->ValueBytes(false);
      const char* old = own->ValueBytes(true);
      if (now && old) {
        std::memcpy(const_cast<char*>(old), now, static_cast<size_t>(own->DataSize()) + 2);
        PutRecord(n, FBufferRow->PSQLDA(), FBufferRow->OldBuffer(), rbtOldRec);
      }
    }
    shownChanged = shownChanged || FFieldsRow->RowNode() == n;
  }
  if (shownChanged) FFieldsRow->LoadFromNode(false, false);
}

void TIB_BDataset::CopyMasterValueIntoCachedRows(TIB_Column* AColumn, const TIB_Column* From) {
  if (!AColumn) return;
  CheckMasterLinksMaps();
  const std::vector<TIB_LinkMapEntry>& map = MasterLinksMap();
  std::string name;
  for (size_t i = 0; i < map.size() && static_cast<int>(i) < MasterLinks().Count() && name.empty(); ++i)
    if (map[i].Other == AColumn) name = Trim(MasterLinks().IndexNames(static_cast<int>(i)));
  if (name.empty()) return;
  if (NeedToPost()) SysPost(false, false);
  // Every row typed for the master row follows its new value, not only the
  // current one: a row left with the old value would belong to no master.
  const int32_t rowNum = RowNum();
  First();
  while (Active() && !Eof()) {
    TIB_Column* own = FindField(name);
    const auto same = [](const TIB_Column* a, const TIB_Column* b) {
      return a->IsNull() == b->IsNull() && a->AsString() == b->AsString();
    };
    if (own && (CurrentRowIsCachedInsert() || CurrentRowIsCachedEdit()) && !same(own, AColumn) &&
        (!From || same(own, From))) {
      Edit();
      own->Assign(AColumn);
      SysPost(false, false);
      if (From && CurrentRowIsCachedEdit()) CarryOldValue(own);
    }
    Next();
  }
  SetRowNum(rowNum);
}

void TIB_BDataset::CarryOldValue(TIB_Column* AColumn) {
  // The server moves a stored row along with its master's key (ON UPDATE
  // CASCADE): the edited row's old value follows too, so that its write
  // finds the row where the master's write left it.
  TIB_Node* node = FFieldsRow->RowNode();
  if (!node || !node->RecordData || !node->OldRecData || &AColumn->Row() != FFieldsRow.get()) return;
  FFieldsRow->LoadFromNode(false, false);
  const char* now = AColumn->ValueBytes(false);
  const char* old = AColumn->ValueBytes(true);
  if (!now || !old) return;
  std::memcpy(const_cast<char*>(old), now, static_cast<size_t>(AColumn->DataSize()) + 2);
  PutRecord(node, FFieldsRow->PSQLDA(), FFieldsRow->OldBuffer(), rbtOldRec);
}

bool TIB_BDataset::RevertFetchedCachedRows() {
  // Rows not fetched yet may be changed rows kept from an earlier open of
  // the same master row: they come back with the fetch.
  SysFetchAll(0, 0);
  const TIB_Node* current = FNodeList.CurRef().Node;
  bool currentGone = false;
  // Every fetched row, the deleted ones that are not shown included; rows
  // of other master rows wait on the stored list and keep their changes.
  TIB_Node* eof = FNodeList.EofNode();
  for (TIB_Node* n = FNodeList.BofNode()->Next; n && n != eof;) {
    TIB_Node* next = n->Next;
    const TIB_RowFlagSet flags = n->RowFlags;
    // An applied change is on the server already: it stays for the commit.
    if (!IsSentinel(n) && !flags.Contains(rfApplied)) {
      if (flags.Contains(rfInserted)) {
        currentGone = currentGone || n == current;
        DetachRows(n);
        FNodeList.DeleteNode(n);
      } else if (flags.Contains(rfEdited)) {
        // A delete stays: the user asked for it, and it must reach the
        // server before the master row's own delete.
        FNodeList.RevertNode(n, true);
        // Shown again with its first values, its blobs read again.
        n->RowFlags.Include(rfNeedBlobSync);
        if (FFieldsRow->RowNode() == n) FFieldsRow->CancelBlobBuffers();
        DetachRows(n);
      }
    }
    n = next;
  }
  return currentGone;
}

void TIB_BDataset::AnnounceCancelledInsert() {
  FCancellingCachedInsert = true;
  TScopeGuard done{[this] { FCancellingCachedInsert = false; }};
  ProcessLinkEvent(setCheckBrowseMode, nullptr);
}

void TIB_BDataset::AnnounceCancelledInserts() {
  if (!FCachedUpdates || CachedInsertCount() == 0) return;
  // A commit closes the dataset and new rows may be typed into it while it
  // is closed: it opens to stand on them, as its details must hear of each.
  if (!Active()) {
    if (!Prepared()) return;
    SysOpen();
    if (!Active()) return;
  }
  std::vector<TIB_Node*> inserts;
  TIB_Node* eof = FNodeList.EofNode();
  for (TIB_Node* n = FNodeList.BofNode()->Next; n && n != eof; n = n->Next) {
    const TIB_RowFlagSet flags = n->RowFlags;
    // Applied and skipped rows are not cancelled.
    if (!IsSentinel(n) && flags.Contains(rfInserted) && !flags.Contains(rfApplied) && !flags.Contains(rfSkipped))
      inserts.push_back(n);
  }
  StandOnEach(inserts, [this] { AnnounceCancelledInsert(); });
}

void TIB_BDataset::StandOnEach(const std::vector<TIB_Node*>& Rows, const std::function<void()>& Action) {
  if (Rows.empty()) return;
  // A detail shows the rows of the master's current row only: the master
  // stands on each row while its details hear of it.
  const int32_t rowNum = RowNum();
  for (TIB_Node* n : Rows) {
    if (FFieldsRow->RowNode() != n) {
      TIB_NodeRef ref{n};
      if (!FNodeList.PositionOfNode(n, ref.Pos, ref.DelCnt, ref.FilCnt, ref.DblCnt)) continue;
      SetRowNum(FNodeList.GetRowNum(ref));
      // A row the filter hides is not reached.
      if (!Active() || FFieldsRow->RowNode() != n) continue;
    }
    Action();
  }
  if (Active() && RowNum() != rowNum) SetRowNum(rowNum);
}

void TIB_BDataset::RevertCachedEditsInTurn() {
  // Only a master has details to tell; a closed one shows no row to stand on.
  if (!FCachedUpdates || CachedEditCount() == 0 || GetDataSourceCount() == 0 || !Active()) return;
  std::vector<TIB_Node*> edits;
  TIB_Node* eof = FNodeList.EofNode();
  for (TIB_Node* n = FNodeList.BofNode()->Next; n && n != eof; n = n->Next) {
    const TIB_RowFlagSet flags = n->RowFlags;
    if (!IsSentinel(n) && flags.Contains(rfEdited) && !flags.Contains(rfInserted) && !flags.Contains(rfDeleted) &&
        !flags.Contains(rfApplied) && !flags.Contains(rfSkipped))
      edits.push_back(n);
  }
  StandOnEach(edits, [this] { RevertRecord(); });
}

}  // namespace lumbro
