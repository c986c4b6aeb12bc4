// The key link and the master link: the data links through which a dataset
// follows its key source and its master source, and through which a
// master search reaches the details.
#include <string>
#include <vector>

#include "db/buffered/IB_DataSource.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_SQLValue.h"
#include "db/statement/IB_DatasetLinkSQL.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

// ---- Key link -----------------------------------------------------------------------------------------

TIB_KeyDataLink::TIB_KeyDataLink(TIB_Dataset& Child) : TIB_DataLink(&Child), FChildDataset(Child) {}

// The cast gives null for a source that is not a TIB_DataSource, which then sets the link's data
// source to null.
void TIB_KeyDataLink::SetSourceRef(TIB_DataSourceRef* Source) { SetDataSource(dynamic_cast<TIB_DataSource*>(Source)); }

std::string TIB_KeyDataLink::GetSearchEntryName() const {
  TIB_Dataset* key = GetDataset();
  if (!key) return std::string();
  const TComponent* owner = key->Owner();
  // With no owner the owner part is empty; with no key dataset the whole name is empty.
  return KeyLinkSearchEntryName(owner ? owner->Name() : std::string(), key->Name());
}

std::string TIB_KeyDataLink::GetWhereClause() {
  std::vector<TIB_KeyCondition> conditions;
  const TStringList& links = FChildDataset.KeyLinks();
  for (int i = 0; i < links.Count(); ++i) {
    const std::string entry = links.Strings(i);
    const size_t eq = entry.find('=');
    // An entry "CUST_ID=ID" pairs the child's CUST_ID with the key dataset's ID; an entry without
    // '=' uses one name for both sides.
    const std::string own = Trim(eq == std::string::npos ? entry : entry.substr(0, eq));
    const std::string other = eq == std::string::npos ? own : Trim(entry.substr(eq + 1));
    // Entries whose own name is empty are skipped and add no condition.
    if (own.empty()) continue;
    TIB_Column* c = FChildDataset.FindField(own);
    TIB_KeyCondition k;
    k.Column = other;
    // A child column that is missing or null gives a null condition on the key column.
    k.IsNull = !c || c->IsNull();
    if (!k.IsNull) {
      // The display text of a timestamp or a double is rounded and would
      // find a neighbouring row: the stored value goes in exactly.
      const std::string data = c->ColData();
      // A literal is built only when the raw data has exactly the column's data size; otherwise,
      // or when no literal comes back, the display text is used.
      if (static_cast<int>(data.size()) == c->DataSize())
        k.Literal = SQLValueLiteral(c->SQLType(), c->SQLScale(), data.data());
      if (k.Literal.empty()) k.Value = c->AsString();
    }
    conditions.push_back(k);
  }
  return KeyLinksWhereClause(conditions);
}

void TIB_KeyDataLink::SetSearchFromKeyData() {
  // A sync already running, or a search update from SysStateChanged, returns at once, so the
  // criteria set here cannot set them again in a loop.
  if (InternalSearchUpdate() > 0 || FSearchSync) return;
  FSearchSync = true;
  TryFinally(
      [&] {
        if (FChildDataset.Active()) {
          SetAdvSearchData(FChildDataset.Bookmark());
          SetAdvSearchWhere(GetWhereClause());
        } else {
          // An inactive child has no key to find: the criteria are cleared and the update runs at
          // once.
          ClearSearchCriteria(true);
        }
      },
      [&] { FSearchSync = false; });
}

bool TIB_KeyDataLink::Modify() {
  ++FChangingLevel;
  TScopeGuard restore{[&] { --FChangingLevel; }};
  TIB_Dataset* key = GetDataset();
  // FChangingLevel stays raised for every return, including the early false ones.
  if (!FChildDataset.Active() || GetReadOnly() || !key || !key->Prepared()) return false;
  FChildDataset.CheckKeyLinksMaps();
  if (FChildDataset.KeyLinksMap().empty()) return false;
  for (const TIB_LinkMapEntry& e : FChildDataset.KeyLinksMap()) {
    // Any mapped column that is missing on either side, or read-only in the key dataset, refuses
    // the edit.
    if (!e.Own || !e.Other || e.Other->GetReadOnly()) return false;
  }
  return TIB_DataLink::Modify();
}

void TIB_KeyDataLink::DoBeforeAssignment() {
  TIB_DataLink::DoBeforeAssignment();
  const bool seeking = FChildDataset.KeySeeking();
  // Key seeking is off while the criteria are cleared and is restored even if the clear throws.
  if (seeking) FChildDataset.SetKeySeeking(false);
  TryFinally([&] { ClearSearchCriteria(false); },
             [&] {
               if (seeking) FChildDataset.SetKeySeeking(true);
             });
  if (SearchUpdateRequired()) {
    // When the clear left a search update pending, the key dataset's SQL is rebuilt at its next
    // prepare.
    if (TIB_Dataset* key = GetDataset()) key->InvalidateSQL();
  }
}

void TIB_KeyDataLink::DoAfterAssignment() {
  TIB_DataLink::DoAfterAssignment();
  // A new source means new column pairs: the maps are rebuilt before the child is told of state
  // and data.
  FChildDataset.InvalidateKeyLinksMaps();
  FChildDataset.IB_KeyStateChanged();
  FChildDataset.IB_KeyDataChange(nullptr);
}

void TIB_KeyDataLink::DatasetChanged() {
  FChildDataset.InvalidateKeyLinksMaps();
  // A key dataset that is no longer prepared cannot carry criteria, so they are cleared without an
  // update.
  if (!GetPrepared()) ClearSearchCriteria(false);
  TIB_DataLink::DatasetChanged();
}

void TIB_KeyDataLink::SysPreparedChanged() {
  FChildDataset.InvalidateKeyLinksMaps();
  if (!GetPrepared()) ClearSearchCriteria(false);
  TIB_DataLink::SysPreparedChanged();
}

void TIB_KeyDataLink::CheckBrowseMode() {
  // Only an active child has edits to post or cancel.
  if (FChildDataset.Active()) FChildDataset.CheckBrowseMode();
}

void TIB_KeyDataLink::SysDataChange(TIB_Column* AField) {
  ++FChangingLevel;
  TryFinally(
      [&] {
        FChildDataset.IB_KeyDataChange(AField);
        // The child hears of the change before OnDataChange, which is silent while loading or
        // destroying.
        if (OnDataChange && !Quiet()) OnDataChange(*this, DataSource(), AField);
      },
      [&] { --FChangingLevel; });
}

void TIB_KeyDataLink::SysStateChanged() {
  TIB_DataLink::SysStateChanged();
  if (FChildDataset.Prepared()) FChildDataset.IB_KeyStateChanged();
  TIB_Dataset* key = GetDataset();
  if (!key || key->State() != dssSearch) return;
  // The raised level makes SetSearchFromKeyData return early while the child seeks, so the seek
  // does not rewrite the criteria it reads.
  BeginInternalSearchUpdate();
  TryFinally(
      [&] {
        // A closed child is opened first, but only when a bookmark is there to seek.
        if (!FChildDataset.Active() && !AdvSearchData().empty()) FChildDataset.Open();
        if (!AdvSearchData().empty()) FChildDataset.SysSeekBookmark(AdvSearchData());
      },
      [&] { EndInternalSearchUpdate(); });
}

// ---- Master link ---------------------------------------------------------------------------------------

TIB_MasterDataLink::TIB_MasterDataLink(TIB_Dataset& Child) : TIB_DataLink(&Child), FChildDataset(Child) {}

void TIB_MasterDataLink::SetSourceRef(TIB_DataSourceRef* Source) {
  SetDataSource(dynamic_cast<TIB_DataSource*>(Source));
}

void TIB_MasterDataLink::DoAfterAssignment() {
  FChildDataset.InvalidateMasterLinksMaps();
  // Master-detail links are served before the other links.
  if (TIB_DataSource* source = DataSource()) {
    // Both moves put this link ahead, so the detail follows a master change before the other
    // controls see it.
    if (TIB_Dataset* master = source->Dataset()) master->MoveLinkToFront(source);
    source->MoveDataLinkToFront(this);
  }
  FChildDataset.IB_MasterDataChange(nullptr);
  // The base step fires AfterAssignment last, after the child has taken the new master data.
  TIB_DataLink::DoAfterAssignment();
}

void TIB_MasterDataLink::SysPreparedChanged() {
  FChildDataset.InvalidateMasterLinksMaps();
  TIB_DataLink::SysPreparedChanged();
}

void TIB_MasterDataLink::SysStateChanged() {
  TIB_DataLink::SysStateChanged();
  FChildDataset.IB_MasterStateChanged();
}

void TIB_MasterDataLink::SysDataChange(TIB_Column* AField) {
  FChildDataset.IB_MasterDataChange(AField);
  TIB_DataLink::SysDataChange(AField);
}

void TIB_MasterDataLink::CheckBrowseMode() {
  // Nested calls are capped at two levels, which stops a detail that posts back into its master
  // from recursing without end.
  if (FCheckBrowseModeLevel >= 2) return;
  ++FCheckBrowseModeLevel;
  TryFinally(
      [&] {
        TIB_Dataset* master = GetDataset();
        if (!master) return;
        // A detail inserting while its master posts an insert is not made to post here.
        const bool keepInsert = master->PostingInsert() && FChildDataset.State() == dssInsert;
        if (FChildDataset.NeedToPost() && !keepInsert) FChildDataset.CheckBrowseMode();
        // The detail's cached changes belong to the master row: they go
        // only when that row goes (deleted, or its cached insert
        // cancelled), not whenever the master stands on a new row.
        if (FChildDataset.CachedUpdates() && (master->PostingDelete() || master->CancellingCachedInsert()))
          FChildDataset.SynchronizeCachedUpdates(0, nullptr);
      },
      [&] { --FCheckBrowseModeLevel; });
}

void TIB_MasterDataLink::SysPrepareSQL() {
  TIB_DataLink::SysPrepareSQL();
  TIB_Dataset* master = GetDataset();
  TIB_Dataset& child = FChildDataset;
  // The EXISTS condition is added only for a master search whose prepared detail changed its
  // WHERE.
  if (!master || !child.MasterSearch() || !child.Prepared() || !child.SQLWhereChanged()) return;
  // The detail's search conditions are its own WHERE items: the program's
  // text and its links' criteria, trusted like those.
  master->SQLWhereLow().Add(MasterSearchExists(child.MasterLinks(), child.GetSQL().JoinLinks(),
                                               child.GetSQL().GetSQLSection(ssFrom), child.MasterWhere()));
  // The detail's parameter value links go with the condition, so the master fills the detail's
  // parameters it now uses.
  master->ParamValueLinks().AddStrings(child.ParamValueLinks());
}

}  // namespace lumbro
