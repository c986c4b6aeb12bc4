// A dataset's ties to other datasets: the master source whose current row
// fills its master-link parameters, the key source whose key it follows,
// the key row and its automatic key links, and the search mode with its
// spreading to master-searching details.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Dataset.h"
#include "db/statement/IB_DatasetLinkSQL.h"
#include "db/statement/IB_StatementLink.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Link-list entries with their lines trimmed.
void AssignTrimmed(TIB_StringList& Dest, const TStringList& Value) {
  TIB_StringList lines;
  for (int i = 0; i < Value.Count(); ++i) lines.Add(Trim(Value.Strings(i)));
  Dest.Assign(lines);
}

// The name part of a link entry ("name=value", or a bare name).
std::string EntryName(const TStringList& Links, int i) {
  const std::string entry = Links.Strings(i);
  const size_t eq = entry.find('=');
  return Trim(eq == std::string::npos ? entry : entry.substr(0, eq));
}

std::string EntryValue(const TStringList& Links, int i) {
  const std::string entry = Links.Strings(i);
  const size_t eq = entry.find('=');
  return eq == std::string::npos ? std::string() : Trim(entry.substr(eq + 1));
}

// Dest takes Source's value; a missing source clears it, a missing
// destination is skipped.
void AssignLinkValue(TIB_Column* Dest, TIB_Column* Source) {
  if (!Dest) return;
  if (!Source)
    Dest->Clear();
  else
    Dest->Assign(Source);
}

}  // namespace

// ---- Sources ------------------------------------------------------------------------------------------

TIB_Dataset* TIB_Dataset::MasterDataset() const {
  TIB_DataSourceRef* s = MasterSource();
  return s ? s->RefDataset() : nullptr;
}

TIB_Dataset* TIB_Dataset::KeyDataset() const {
  TIB_DataSourceRef* s = KeySource();
  return s ? s->RefDataset() : nullptr;
}

bool TIB_Dataset::IsMasterLinkedTo(const TIB_DataSourceRef* ADataSource) const {
  std::set<const TIB_Dataset*> seen;
  for (const TIB_Dataset* d = ADataSource ? ADataSource->RefDataset() : nullptr; d && seen.insert(d).second;
       d = d->MasterDataset()) {
    if (d == this) return true;
  }
  return false;
}

bool TIB_Dataset::IsKeyLinkedTo(const TIB_DataSourceRef* ADataSource) const {
  std::set<const TIB_Dataset*> seen;
  for (const TIB_Dataset* d = ADataSource ? ADataSource->RefDataset() : nullptr; d && seen.insert(d).second;
       d = d->KeyDataset()) {
    if (d == this) return true;
  }
  return false;
}

void TIB_Dataset::SetLinkSource(TIB_DatasetLinkRef*& Link, TIB_DataSourceRef* ADataSource, bool Master) {
  if (ADataSource) {
    // Every dataset reached from the new source through master and key
    // sources; meeting this one would close a circle.
    std::vector<const TIB_Dataset*> todo{ADataSource->RefDataset()};
    std::set<const TIB_Dataset*> seen;
    while (!todo.empty()) {
      const TIB_Dataset* d = todo.back();
      todo.pop_back();
      if (!d || !seen.insert(d).second) continue;
      if (d == this) throw EIB_DatasetError(this, E_CircularReference);
      todo.push_back(d->MasterDataset());
      todo.push_back(d->KeyDataset());
    }
  }
  if (!Link) {
    if (!ADataSource) return;
    Link = Master ? ADataSource->NewMasterLink(*this) : ADataSource->NewKeyLink(*this);
  }
  Link->SetSourceRef(ADataSource);
}

void TIB_Dataset::SetMasterSource(TIB_DataSourceRef* ADataSource) {
  if (ADataSource == MasterSource()) return;
  SetLinkSource(FMasterLink, ADataSource, true);
  InvalidateMasterLinksMaps();
}

void TIB_Dataset::SetKeySource(TIB_DataSourceRef* ADataSource) {
  if (ADataSource == KeySource()) return;
  SetLinkSource(FKeyLink, ADataSource, false);
  InvalidateKeyLinksMaps();
}

void TIB_Dataset::SetMasterLinks(const TStringList& Value) { AssignTrimmed(FMasterLinks, Value); }

void TIB_Dataset::SetMasterParamLinks(const TStringList& Value) { AssignTrimmed(FMasterParamLinks, Value); }

void TIB_Dataset::SetKeyLinks(const TStringList& Value) {
  FKeyLinks.BeginUpdate();
  TryFinally(
      [&] {
        FKeyLinks.Assign(Value);
        for (int i = FKeyLinks.Count() - 1; i >= 0; --i) {
          if (Trim(FKeyLinks.Strings(i)).empty()) FKeyLinks.Delete(i);
        }
        FKeyLinksAutoDefined = false;
        FKeyLinksAreDBKEY = false;
      },
      [&] { FKeyLinks.EndUpdate(); });
}

void TIB_Dataset::SetKeySeeking(bool Value) {
  if (Value == FKeySeeking) return;
  FKeySeeking = Value;
  if (Value && KeySource()) SysKeyDataChange(nullptr);
}

std::string TIB_Dataset::GetMasterLinkParamName(int n) {
  const std::string name = MasterLinkParamName(n < FMasterLinks.Count() ? EntryName(FMasterLinks, n) : "", n);
  return GetConnection() ? GetConnection()->mkVarIdent(name) : name;
}

// ---- Link maps ----------------------------------------------------------------------------------------

void TIB_Dataset::InvalidateKeyLinksMaps() {
  FKeyLinksMap.clear();
  FKeyDescLinksMap.clear();
  FKeyLinksMapsValid = false;
  FKeyLinksPrimary = -1;
}

void TIB_Dataset::InvalidateMasterLinksMaps() {
  FMasterLinksMap.clear();
  FMasterParamLinksMap.clear();
  FMasterLinksMapsValid = false;
}

void TIB_Dataset::CheckKeyLinksMaps() {
  if (FKeyLinksMapsValid || !Prepared()) return;
  TIB_Dataset* key = KeyDataset();
  const bool keyReady = key && key->Prepared();
  FKeyLinksMap.clear();
  FKeyDescLinksMap.clear();
  const auto build = [&](const TStringList& links, std::vector<TIB_LinkMapEntry>& map) {
    for (int i = 0; i < links.Count(); ++i) {
      TIB_LinkMapEntry e;
      const std::string name = EntryName(links, i);
      std::string other = EntryValue(links, i);
      if (other.empty()) other = name;
      e.Own = name.empty() ? nullptr : FindField(name);
      e.Other = keyReady && !other.empty() ? key->FindField(other) : nullptr;
      map.push_back(e);
    }
  };
  build(FKeyLinks, FKeyLinksMap);
  build(FKeyDescLinks, FKeyDescLinksMap);
  FKeyLinksMapsValid = true;
}

void TIB_Dataset::CheckMasterLinksMaps() {
  if (FMasterLinksMapsValid || !Prepared()) return;
  TIB_Dataset* master = MasterDataset();
  const bool masterReady = master && master->Prepared();
  FMasterLinksMap.clear();
  FMasterParamLinksMap.clear();
  for (int i = 0; i < FMasterLinks.Count(); ++i) {
    TIB_LinkMapEntry e;
    e.Own = FindParam(GetMasterLinkParamName(i));
    const std::string other = EntryValue(FMasterLinks, i);
    e.Other = masterReady && !other.empty() ? master->FindField(other) : nullptr;
    FMasterLinksMap.push_back(e);
  }
  for (int i = 0; i < FMasterParamLinks.Count(); ++i) {
    TIB_LinkMapEntry e;
    const std::string name = EntryName(FMasterParamLinks, i);
    e.Own = name.empty() ? nullptr : FindParam(name);
    const std::string other = EntryValue(FMasterParamLinks, i);
    e.Other = masterReady && !other.empty() ? master->FindField(other) : nullptr;
    FMasterParamLinksMap.push_back(e);
  }
  FMasterLinksMapsValid = true;
}

// ---- Following the master -------------------------------------------------------------------------

void TIB_Dataset::SysMasterDataChange(TIB_Column* AField) {
  // A change made while this one ran (a nested change) runs the whole
  // change once more; a chain that keeps changing stops after 100 runs.
  for (int run = 0; run < 100; ++run) {
    TIB_Dataset* master = MasterDataset();
    if (!master || !Prepared() || !master->Prepared()) return;
    CheckMasterLinksMaps();
    if (master->State() == dssInsert || master->CurrentRowIsCachedInsert()) {
      if (FState == dssInsert) {
        for (int i = 0; i < FMasterLinks.Count(); ++i) {
          TIB_Column* own = FindField(EntryName(FMasterLinks, i));
          if (own && i < static_cast<int>(FMasterLinksMap.size())) AssignLinkValue(own, FMasterLinksMap[i].Other);
        }
      }
      // The detail's cached rows take the new master's values; they are
      // kept (only a deleted or cancelled master row reverts them).
      if (CachedUpdates()) SynchronizeCachedUpdates(1, AField);
    } else if ((master->State() == dssEdit || master->RevertingRowChange()) && CachedUpdates()) {
      // The master row's key edited (or its edit cancelled or reverted)
      // before the detail follows it: the detail's pending rows go along.
      FollowMasterKeyEdit();
    }
    const bool outer = FMasterDataChangeLevel == 0;
    if (outer) {
      FMasterDataChangeMaxLevel = 0;
      Params().BeginUpdate();
    }
    ++FMasterDataChangeLevel;
    ++FMasterDataChangeMaxLevel;
    bool paramsOpen = outer;
    try {
      for (const TIB_LinkMapEntry& e : FMasterLinksMap) AssignLinkValue(e.Own, e.Other);
      for (const TIB_LinkMapEntry& e : FMasterParamLinksMap) AssignLinkValue(e.Own, e.Other);
      if (FState == dssSearch) ProcessLinkEvent(setFieldsDataChange, nullptr);
      if (outer) {
        // On a row, or without rows (which the new master row may bring):
        // the detail then stands on its first row again.
        const bool wasOnRow = Active() && ((!RowAtBof() && !RowAtEof()) || BufferRowCount() == 0);
        paramsOpen = false;
        // Re-executes this dataset when a value changed.
        Params().EndUpdate(true);
        if (wasOnRow && (RowAtBof() || RowAtEof()) && BufferRowCount() > 0 && !Unidirectional()) {
          ++FKeyChildUpdatingLevel;
          TScopeGuard restore{[&] { --FKeyChildUpdatingLevel; }};
          First();
        }
      }
    } catch (...) {
      // An error (a failing re-execute) leaves the levels and the Params
      // bracket as they were, so the next master row is followed again.
      --FMasterDataChangeLevel;
      if (paramsOpen) Params().AbandonUpdate();
      throw;
    }
    --FMasterDataChangeLevel;
    if (!outer || FMasterDataChangeMaxLevel <= 1) return;
  }
}

void TIB_Dataset::SysMasterDataUpdate() {
  TIB_Dataset* master = MasterDataset();
  if (!master || !Prepared() || !master->Prepared()) return;
  CheckMasterLinksMaps();
  // The detail row being written takes the master row's link values: a new
  // row always, an edited one where its link column is empty. The master
  // row is never written from here (a detail's empty column would wipe the
  // master's key), and the detail's parameters are the master data
  // change's business.
  const auto fill = [&](const TStringList& links, int i, TIB_Column* masterCol) {
    if (!masterCol) return;
    TIB_Column* own = FindField(EntryName(links, i));
    if (!own || (own->IsNotNull() && FState != dssInsert)) return;
    if (own->IsNull() == masterCol->IsNull() && own->AsString() == masterCol->AsString()) return;
    own->Assign(masterCol);
  };
  for (int i = 0; i < static_cast<int>(FMasterLinksMap.size()); ++i)
    fill(FMasterLinks, i, FMasterLinksMap[static_cast<size_t>(i)].Other);
  for (int i = 0; i < static_cast<int>(FMasterParamLinksMap.size()); ++i)
    fill(FMasterParamLinks, i, FMasterParamLinksMap[static_cast<size_t>(i)].Other);
}

TIB_Dataset* TIB_Dataset::SearchingMaster() const {
  TIB_Dataset* master = MasterDataset();
  return FMasterSearch && FState == dssSearch && master && master->State() == dssSearch ? master : nullptr;
}

void TIB_Dataset::IB_MasterStateChanged() {
  TIB_Dataset* master = MasterDataset();
  const bool searching = master && master->State() == dssSearch;
  if (!FMasterSearch || searching == FMasterSearchWasActive) return;
  FMasterSearchWasActive = searching;
  SysMasterSearchChanged();
}

void TIB_Dataset::DoLinkStateChanged() {
  // A link may leave while another handles the change.
  std::vector<TIB_StatementLink*> links;
  for (int i = 0; i < StatementLinkCount(); ++i) links.push_back(StatementLinkAt(i));
  for (TIB_StatementLink* link : links) {
    for (int i = 0; i < StatementLinkCount(); ++i) {
      if (StatementLinkAt(i) != link) continue;
      link->DatasetStateChanged();
      break;
    }
  }
}

int TIB_Dataset::GetDataSourceCount() const {
  int n = 0;
  for (int i = 0; i < StatementLinkCount(); ++i)
    if (dynamic_cast<TIB_DataSourceRef*>(StatementLinkAt(i))) ++n;
  return n;
}

TIB_DataSourceRef* TIB_Dataset::GetDataSources(int Index) const {
  if (Index < 0) return nullptr;
  for (int i = 0; i < StatementLinkCount(); ++i) {
    auto* source = dynamic_cast<TIB_DataSourceRef*>(StatementLinkAt(i));
    if (source && Index-- == 0) return source;
  }
  return nullptr;
}

// ---- Following the key source -------------------------------------------------------------------

void TIB_Dataset::IB_KeyStateChanged() {
  if (OnKeySourceStateChanged && (ComponentState() & (csLoading | csDestroying)) == 0)
    OnKeySourceStateChanged(*this, KeySource());
}

void TIB_Dataset::SysKeyDataChange(TIB_Column* AField) {
  if (FKeyDataFreezeLevel > 0) return;
  ++FKeyChildUpdatingLevel;
  TScopeGuard restore{[&] { --FKeyChildUpdatingLevel; }};
  DoKeyDataChange(AField);
}

void TIB_Dataset::SysUpdateKeyLinksData() {
  // While this dataset is being moved to its key source's key (a key-child
  // update), its rows are not written back to the source.
  if (IsDestroying() || !Prepared() || Refreshing() || FKeyChildUpdatingLevel > 0) return;
  TIB_Dataset* key = KeyDataset();
  if (!key || !key->Prepared() || key->State() == dssSearch) return;
  BeginKeyDataFreeze();
  TryFinally(
      [&] {
        TIB_Row& row = key->Fields();
        row.BeginUpdate();
        try {
          CheckKeyLinksMaps();
          for (const TIB_LinkMapEntry& e : FKeyLinksMap) {
            if (e.Own && e.Other) e.Other->Assign(e.Own);
          }
          if (key->NeedToPost()) {
            ++key->FKeyDescriptionWrites;
            TScopeGuard written{[key] { --key->FKeyDescriptionWrites; }};
            for (const TIB_LinkMapEntry& e : FKeyDescLinksMap) {
              if (e.Own && e.Other) e.Other->Assign(e.Own);
            }
          }
        } catch (...) {
          row.AbandonUpdate();
          throw;
        }
        row.EndUpdate(true);
      },
      [&] { EndKeyDataFreeze(); });
}

void TIB_Dataset::FollowKeySource() {
  if (FKeyChildUpdatingLevel == 0 && KeySource() && Active()) SysKeyDataChange(nullptr);
}

void TIB_Dataset::DoKeyDataChange(TIB_Column*) {
  // A dataset that reads forward only finds its key source's key by reading
  // from its first row on; a buffered dataset seeks its key list instead.
  TIB_Dataset* key = KeyDataset();
  if (!key || !Active() || !key->Prepared()) return;
  CheckKeyLinksMaps();
  if (FKeyLinksMap.empty()) return;
  const auto matches = [&] {
    if (Eof() || Bof()) return false;
    for (const TIB_LinkMapEntry& e : FKeyLinksMap) {
      if (!e.Own || !e.Other) return false;
      if (e.Own->IsNull() != e.Other->IsNull()) return false;
      if (e.Own->IsNotNull() && e.Own->AsString() != e.Other->AsString()) return false;
    }
    return true;
  };
  if (matches()) return;
  First();
  while (Active() && !Eof() && !matches()) MoveBy(1);
}

void TIB_Dataset::KeyToChildAction(int Action, TIB_Row* ARow) {
  if (Action != 0 || !ARow) return;
  // The lookups keyed on this dataset, through its data sources.
  std::vector<TIB_Dataset*> lookups;
  for (int i = 0; i < StatementLinkCount(); ++i) {
    for (TIB_Dataset* d : StatementLinkAt(i)->LinkedLookups()) {
      if (std::find(lookups.begin(), lookups.end(), d) == lookups.end()) lookups.push_back(d);
    }
  }
  for (TIB_Dataset* child : lookups) {
    if (child->KeyDataset() != this || child->FKeyDescLinks.Count() == 0 || !child->IsBuffered()) continue;
    std::string keyFields, keyValues, resultFields, descColumns;
    const auto join = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ";") + name; };
    for (int i = 0; i < child->FKeyLinks.Count(); ++i) {
      const std::string own = EntryName(child->FKeyLinks, i);
      const std::string other = EntryValue(child->FKeyLinks, i);
      join(keyFields, own);
      join(keyValues, other.empty() ? own : other);
    }
    for (int i = 0; i < child->FKeyDescLinks.Count(); ++i) {
      const std::string own = EntryName(child->FKeyDescLinks, i);
      const std::string other = EntryValue(child->FKeyDescLinks, i);
      join(resultFields, own);
      join(descColumns, other.empty() ? own : other);
    }
    if (keyFields.empty() || resultFields.empty()) continue;
    const Variant found = child->KeyDescLookup(keyFields, ARow->GetColumnValue(keyValues), resultFields);
    ++FKeyDescriptionWrites;
    TScopeGuard written{[this] { --FKeyDescriptionWrites; }};
    ARow->SetColumnValue(descColumns, found);
  }
}

// ---- Key links and the key row -------------------------------------------------------------------

void TIB_Dataset::SysDefineKeyLinks() {
  if (IsBindingCursor() || SQLIsExecuteBlock() || SQLIsSelectProc() || SQLIsAggregate()) return;
  // The key relation by the name the select uses (its alias, when it has
  // one) and the table behind it, whose keys the schema knows.
  std::string rel = KeyRelation();
  std::string table = rel;
  TStringList relations;
  GetRelAliasList(GetSQL().Text(), relations);
  if (rel.empty()) {
    if (relations.Count() != 1) return;
    rel = Trim(relations.Names(0));
    table = Trim(relations.ValueFromIndex(0));
  } else {
    for (int i = 0; i < relations.Count(); ++i)
      if (IdentsMatch(Trim(relations.Names(i)), rel)) table = Trim(relations.ValueFromIndex(i));
  }
  if (rel.empty() || table.empty()) return;
  TStringList keys;
  if (TIB_Connection* c = GetConnection(); c && c->Connected()) c->SchemaCache().GetTableKeys(table, keys, 0);
  // A key all of whose columns are selected (or a "*" select) identifies a
  // row; without one (or without a primary or unique key at all) the
  // DB_KEY does.
  bool whole = keys.Count() > 0;
  const std::string select = Trim(GetSQL().GetSQLSection(ssSelect));
  const bool star = select == "*" || AnsiUpperCase(select).find("SELECT *") == 0;
  if (whole && !star) {
    for (int i = 0; i < keys.Count() && whole; ++i) {
      const std::string col = keys.Strings(i);
      const size_t dot = col.rfind('.');
      const std::string bare = dot == std::string::npos ? col : col.substr(dot + 1);
      bool found = false;
      for (int f = 0; f < CursorFields().ColumnCount() && !found; ++f) {
        TIB_Column* field = CursorFields().GetColumns(f);
        found = field && IdentsMatch(field->FieldName(), bare) && IdentsMatch(mkVarIdent(field->RelName()), table);
      }
      whole = found;
    }
  }
  TIB_StringList links;
  if (whole) {
    for (int i = 0; i < keys.Count(); ++i) links.Add(keys.Strings(i));
    FKeyLinksAreDBKEY = false;
  } else {
    links.Add(mkVarIdent(rel) + ".RDB$DB_KEY");
    FKeyLinksAreDBKEY = true;
  }
  // The change is not a change of the SQL: the list's listener is held off.
  auto handler = std::move(FKeyLinks.OnChange);
  FKeyLinks.OnChange = nullptr;
  TryFinally([&] { FKeyLinks.Assign(links); }, [&] { FKeyLinks.OnChange = std::move(handler); });
  FKeyLinksAutoDefined = true;
}

void TIB_Dataset::SysUpdateDescriptors() {
  TIB_Statement::SysUpdateDescriptors();
  InvalidateKeyLinksMaps();
  InvalidateMasterLinksMaps();
  FKeyRowColumns.clear();
  if (Prepared() && IsSelectSQL()) {
    // Key links are defined once the select's columns are known.
    if (FKeyLinks.Count() == 0 && (FKeyLinksAutoDefine || FRequestLive)) SysDefineKeyLinks();
    TIB_Row& fields = CursorFields();
    // Links this dataset defined itself whose columns the select lacks (a
    // DB_KEY that only a key select would add) leave the row number as
    // the key; entries written for the dataset must all have columns.
    TIB_StringList none;
    const bool ownLinksMissing = FKeyLinksAutoDefined && [&] {
      for (int i = 0; i < FKeyLinks.Count(); ++i) {
        TIB_Column* c = nullptr;
        if (!IsDBKeyName(FKeyLinks.Strings(i)) && !fields.GetByName(FKeyLinks.Strings(i), c)) return true;
        if (IsDBKeyName(FKeyLinks.Strings(i))) {
          bool found = false;
          for (int f = 0; f < fields.ColumnCount() && !found; ++f)
            found = fields.GetColumns(f) && IsDBKeyName(fields.GetColumns(f)->FieldName());
          if (!found) return true;
        }
      }
      return false;
    }();
    FKeyRowColumns = KeyRowColumns(
        ownLinksMissing ? none : FKeyLinks,
        [&](const std::string& name) {
          if (IsDBKeyName(name)) {
            for (int i = 0; i < fields.ColumnCount(); ++i) {
              TIB_Column* c = fields.GetColumns(i);
              if (c && c->FieldNo() >= 0 && IsDBKeyName(c->FieldName())) return c->FieldNo();
            }
            return -1;
          }
          TIB_Column* c = nullptr;
          return fields.GetByName(name, c) && c->FieldNo() >= 0 ? c->FieldNo() : -1;
        },
        this);
  }
  CursorKeyFields().SysUpdate(static_cast<int>(FKeyRowColumns.size()));
}

void TIB_Dataset::SysDescribeVARList(TIB_Row& Row) {
  if (&Row != &CursorKeyFields()) {
    TIB_Statement::SysDescribeVARList(Row);
    return;
  }
  XSQLDA* dest = Row.PSQLDA();
  const XSQLDA* src = CursorFields().PSQLDA();
  if (!dest) return;
  const int n = static_cast<int>(FKeyRowColumns.size());
  if (n != dest->sqln)
    throw std::logic_error("Assertion failed: key row described with another count (IB_DatasetLinks.cpp, line " +
                           std::to_string(__LINE__) + ")");
  for (int i = 0; i < n; ++i) {
    XSQLVAR& var = dest->sqlvar[i];
    const int f = FKeyRowColumns[static_cast<size_t>(i)];
    if (f == KeyRowNumColumn || !src || f >= src->sqld) {
      var = XSQLVAR{};
      var.sqltype = SQL_LONG + 1;
      var.sqllen = 4;
      const std::string name = KeyRowNumName;
      var.sqlname_length = var.aliasname_length = static_cast<ISC_SHORT>(name.size());
      name.copy(var.sqlname, name.size());
      name.copy(var.aliasname, name.size());
    } else {
      var = src->sqlvar[f];
    }
  }
  dest->sqld = static_cast<ISC_SHORT>(n);
}

TIB_Row& TIB_Dataset::KeyFields() {
  TIB_Row& keys = CursorKeyFields();
  if (keys.ColumnCount() == 0) return CursorFields();
  // The current row's key: its columns' bytes, or its row number.
  TIB_Row& fields = CursorFields();
  const bool onRow = fields.RowState() != rsNone;
  for (int i = 0; i < keys.ColumnCount() && i < static_cast<int>(FKeyRowColumns.size()); ++i) {
    TIB_Column* key = keys.GetColumns(i);
    if (!key) continue;
    const int f = FKeyRowColumns[static_cast<size_t>(i)];
    TIB_Column* field = nullptr;
    if (f != KeyRowNumColumn) fields.GetBySQLNo(f, field);
    if (!onRow) {
      key->SetColData(std::string());
    } else if (field) {
      key->SetColData(field->ColData());
    } else {
      const int32_t rowNum = FCursorRowNum;
      key->SetColData(std::string(reinterpret_cast<const char*>(&rowNum), sizeof rowNum));
    }
  }
  return keys;
}

// ---- Search mode ----------------------------------------------------------------------------------------

bool TIB_Dataset::CanSearch() { return !FPreventSearching; }

void TIB_Dataset::Search() {
  if (!CanSearch()) throw EIB_DatasetError(this, E_SearchingNotAllowed);
  BeginBusy(false);
  TryFinally(
      [&] {
        if (FFetching) AbortFetching(true);
        SysSearch();
      },
      [&] { EndBusy(); });
}

void TIB_Dataset::SysSearch() {
  if (FState == dssSearch) return;
  CheckTransaction(false, tmReadCursor, true);
  DisableControls();
  TryFinally(
      [&] {
        SysClose();
        if (FState == dssSearch) return;
        SysPrepare();
        SysBeforeSearch();
        SetState(dssSearch);
        TIB_Dataset* master = MasterDataset();
        if (FMasterSearch && master && master->State() != dssSearch &&
            (FMasterSearchFlags & msfSearchMasterOnSearch) != 0 && master->CanSearch())
          master->Search();
        MasterToChildAction(6);
        SysAfterSearch();
      },
      [&] { EnableControls(); });
}

void TIB_Dataset::PostSearch() {
  if (FState != dssSearch) return;
  BeginBusy(false);
  TryFinally([&] { SysPostSearch(true); }, [&] { EndBusy(); });
}

void TIB_Dataset::CancelSearch() {
  if (FState != dssSearch) return;
  BeginBusy(false);
  TryFinally([&] { SysCancelSearch(); }, [&] { EndBusy(); });
}

void TIB_Dataset::SysPostSearch(bool DoOpen) {
  // Only a dataset that searches has criteria to post.
  if (FIsPostingSearchLevel > 0 || FState != dssSearch) return;
  ++FIsPostingSearchLevel;
  TryFinally(
      [&] {
        ProcessLinkEvent(setFieldsUpdateData, nullptr);
        // The details' criteria reach this dataset's SQL through their
        // master links: they are assembled first.
        bool detailsSearch = false;
        for (TIB_Dataset* detail : DetailDatasets()) {
          if (!detail->MasterSearch() || detail->State() != dssSearch) continue;
          detailsSearch = true;
          if (!detail->SQLIsValid()) detail->SysPrepare();
        }
        if (detailsSearch) InvalidateSQL();
        TIB_Transaction* tr = GetTransaction();
        if (tr && tr->Started()) SysPrepare();
        if (!SQLIsValid()) SysPrepare();
        if (IsSelectSQL() && SQLWhereChanged()) {
          const int code = 3;
          ProcessLinkEvent(setUpdateSearchCriteria, &code);
        }
        if (!DoOpen) {
          SetState(dssPrepared);
        } else if (FIsInsertPending) {
          SetState(dssPrepared);
        } else if (!OpenPending() && !FClosePending) {
          DisableControls();
          TryFinally(
              [&] {
                // Opened from the search: closing the rows returns to it.
                Open();
                if (!Unidirectional() && !MasterSource() && BufferHasEof() && BufferRowCount() == 0) {
                  SysSearch();
                  throw EIB_DatasetError(this, E_NoRecordsFound);
                }
              },
              [&] { EnableControls(); });
        }
      },
      [&] { --FIsPostingSearchLevel; });
  MasterToChildAction(6);
}

void TIB_Dataset::SysCancelSearch() {
  ClearSearch();
  TIB_Transaction* tr = GetTransaction();
  if (tr && tr->Started()) SysPrepare();
  SetState(dssPrepared);
  MasterToChildAction(6);
}

void TIB_Dataset::SysMasterSearchChanged() {
  TIB_Dataset* master = MasterDataset();
  if (!FMasterSearch || !master) return;
  if (master->State() == dssSearch) {
    FMasterSearchWasActive = true;
    if (FState != dssSearch && CanSearch()) Search();
    return;
  }
  FMasterSearchWasActive = false;
  if (FState == dssSearch) SysPostSearch(true);
}

namespace {

void SendCriteriaCode(TIB_Dataset& D, int Code) { D.ProcessLinkEvent(setUpdateSearchCriteria, &Code); }

}  // namespace

void TIB_Dataset::SaveSearch() {
  SendCriteriaCode(*this, 1);
  MasterToChildAction(0);
}

void TIB_Dataset::ClearSearch() {
  SendCriteriaCode(*this, 0);
  MasterToChildAction(1);
}

void TIB_Dataset::RecallSearch() {
  SendCriteriaCode(*this, 2);
  MasterToChildAction(2);
}

void TIB_Dataset::RecallLastSearch() {
  SendCriteriaCode(*this, 4);
  MasterToChildAction(3);
}

void TIB_Dataset::WriteSearch(TStringList& AStrings) {
  TIB_Dataset* master = MasterDataset();
  if (!(master && master->SearchCriteria() == &AStrings)) AStrings.Clear();
  TStringList* before = FSearchCriteria;
  FSearchCriteria = &AStrings;
  TryFinally(
      [&] {
        SendCriteriaCode(*this, 5);
        MasterToChildAction(4);
      },
      [&] { FSearchCriteria = before; });
}

void TIB_Dataset::ReadSearch(TStringList& AStrings) {
  TStringList* before = FSearchCriteria;
  FSearchCriteria = &AStrings;
  TryFinally(
      [&] {
        SendCriteriaCode(*this, 6);
        MasterToChildAction(5);
      },
      [&] { FSearchCriteria = before; });
}

void TIB_Dataset::AssignSQLWithSearch(TIB_Dataset& ADataset) {
  if (ADataset.Prepared())
    GetSQL().AssignWithSearch(ADataset.PreparedSQLList());
  else
    GetSQL().AssignWithSearch(ADataset.GetSQL());
}

std::vector<TIB_Dataset*> TIB_Dataset::DetailDatasets() {
  std::vector<TIB_Dataset*> details;
  for (int i = 0; i < StatementLinkCount(); ++i) {
    for (TIB_Dataset* d : StatementLinkAt(i)->LinkedDetails()) {
      if (std::find(details.begin(), details.end(), d) == details.end()) details.push_back(d);
    }
  }
  return details;
}

void TIB_Dataset::MasterToChildAction(int Action) {
  // Each detail once, also when an action adds or removes details.
  std::vector<TIB_Dataset*> done;
  for (bool again = true; again;) {
    again = false;
    for (TIB_Dataset* d : DetailDatasets()) {
      if (std::find(done.begin(), done.end(), d) != done.end()) continue;
      done.push_back(d);
      if (d->MasterDataset() != this) continue;
      if (Action <= 6 && !d->MasterSearch()) continue;
      switch (Action) {
        case 0: d->SaveSearch(); break;
        case 1: d->ClearSearch(); break;
        case 2: d->RecallSearch(); break;
        case 3: d->RecallLastSearch(); break;
        case 4: if (FSearchCriteria) d->WriteSearch(*FSearchCriteria); break;
        case 5: if (FSearchCriteria) d->ReadSearch(*FSearchCriteria); break;
        case 6: d->SysMasterSearchChanged(); break;
        case 7: d->SysPost(false, false); break;
        case 8: if (d->State() == dssInsert) d->SysCancel(); break;
        default: break;
      }
      again = true;
      break;
    }
  }
}

}  // namespace lumbro
