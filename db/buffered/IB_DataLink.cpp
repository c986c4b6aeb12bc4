// TIB_DataLink: follows one data source's events, keeps its search
// criteria (current, saved and last) and gives its colour by state.
#include <string>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/connection/IB_ComponentSession.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

TIB_DataLink::TIB_DataLink(TComponent* AOwner) : TIB_Component(AOwner) { JoinRegistry(); }

TIB_DataLink::~TIB_DataLink() = default;

void TIB_DataLink::Teardown() {
  // Unlocking comes before the source is let go, while the link still reaches its session.
  UnlockSessionCursor();
  try {
    SetDataSource(nullptr);
  } catch (...) {
    // Teardown never raises.
  }
  // SetDataSource can raise in its before-assignment event, before it detaches the link, so the
  // link may still be on the source's list here; removing it and clearing the pointer keeps a
  // destroyed link off that list.
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = nullptr;
  LeaveSessionRegistry(&TIB_Session::Session_DataLinks);
  TIB_Component::Teardown();
}

void TIB_DataLink::JoinRegistry() { JoinSessionRegistry(&TIB_Session::Session_DataLinks); }

void TIB_DataLink::SetSession(TIB_Session* ASession) {
  // Nothing else happens when the registry move reports false.
  if (!MoveSessionRegistry(ASession, &TIB_Session::Session_DataLinks)) return;
  // A link that follows the focus takes the new session's focused source.
  if (IB_Session() && (ComponentState() & csLoading) == 0) DoReceiveFocus(IB_Session()->FocusedDataSource());
}

void TIB_DataLink::Loaded() {
  if (IB_Session()) DoReceiveFocus(IB_Session()->FocusedDataSource());
}

void TIB_DataLink::DoReceiveFocus(TIB_Component* ADataSource) {
  // Only a link with FReceiveFocus set follows the focus.
  if (!FReceiveFocus) return;
  // The cast yields nullptr for a component that is not a data source, so without a handler the
  // link is then detached.
  auto* source = dynamic_cast<TIB_DataSource*>(ADataSource);
  // A handler replaces the default assignment, so it decides whether the link moves at all.
  if (OnReceiveFocus)
    OnReceiveFocus(*this, source);
  else
    SetDataSource(source);
}

void TIB_DataLink::SetDataSource(TIB_DataSource* AValue) {
  if (AValue == FDataSource) return;
  // The before-event runs while the old source is still attached.
  ProcessStatementEvent(setBeforeAssignment, AValue);
  TIB_DataSource* old = FDataSource;
  // The link leaves the old source before joining the new one, so it is never on two sources'
  // lists.
  if (old) old->RemoveDataLink(this);
  FDataSource = AValue;
  if (AValue) AValue->AddDataLink(this);
  // The after-event receives the old source as its Info.
  ProcessStatementEvent(setAfterAssignment, old);
}

TIB_DatasetState TIB_DataLink::GetState() const {
  if (!FDataSource) return dssInactive;
  // A link bound to the buffer reports browse whenever its source is active, whatever the
  // dataset's own state.
  if (FBoundToBuffer && FDataSource->Active()) return dssBrowse;
  return FDataSource->GetState();
}

// ---- Read-only and prevent flags --------------------------------------------------------------------

bool TIB_DataLink::GetReadOnly() const {
  // With no source the link is read-only.
  if (!FDataSource) return true;
  switch (GetState()) {
    // Searching ignores the source's read-only flag: only the search prevent flag counts.
    case dssSearch:
      return GetPreventSearching();
    case dssEdit:
      return FDataSource->GetReadOnly() || GetPreventEditing();
    case dssInsert:
      return FDataSource->GetReadOnly() || GetPreventInserting();
    default:
      return FDataSource->GetReadOnly();
  }
}

bool TIB_DataLink::GetPreventDeleting() const {
  // Each prevent flag reads as set when there is no dataset, so a detached link blocks every
  // change.
  TIB_Dataset* d = GetDataset();
  return !d || d->PreventDeleting();
}

bool TIB_DataLink::GetPreventEditing() const {
  TIB_Dataset* d = GetDataset();
  return !d || d->PreventEditing();
}

bool TIB_DataLink::GetPreventInserting() const {
  TIB_Dataset* d = GetDataset();
  return !d || d->ReadOnly();
}

bool TIB_DataLink::GetPreventSearching() const {
  TIB_Dataset* d = GetDataset();
  return !d || d->PreventSearching();
}

// ---- Editing ----------------------------------------------------------------------------------------

void TIB_DataLink::SetEditing(bool Value) {
  // Setting the same value fires nothing.
  if (Value == FEditing) return;
  FEditing = Value;
  EditingChanged();
  Fire(OnEditingChanged);
}

void TIB_DataLink::Insert() {
  // Insertion goes through the source, so the source's AutoInsert and row rules still apply.
  if (FDataSource && !GetReadOnly()) FDataSource->Insert();
}

void TIB_DataLink::Append() {
  TIB_Dataset* d = GetDataset();
  // Nothing happens for a dataset that is unprepared or refuses inserts.
  if (!d || !GetPrepared() || !d->CanInsert()) return;
  // Controls stay disabled while the pending post and the move to the last row run, so links see
  // one change, not each step; the finally part re-enables them even when Post raises.
  d->DisableControls();
  TryFinally(
      [&] {
        if (d->NeedToPost()) d->Post();
        // The new row goes after the last one.
        if (auto* buffered = dynamic_cast<TIB_BDataset*>(d); buffered && !buffered->Unidirectional()) buffered->Last();
      },
      [&] { d->EnableControls(); });
  // Insert runs after controls are enabled again, so its events reach the links.
  Insert();
}

bool TIB_DataLink::Modify() {
  // Raising FChangingLevel makes SysDataChange return early, so this link's handler is not called
  // for the change it starts itself; the guard lowers the level even when Modify raises.
  ++FChangingLevel;
  TScopeGuard restore{[&] { --FChangingLevel; }};
  // The source's Modify is only called when the link is writable and has a source.
  return !GetReadOnly() && FDataSource && FDataSource->Modify();
}

// ---- Events ----------------------------------------------------------------------------------------------

void TIB_DataLink::ProcessStatementEvent(TIB_StatementEventType AEvent, const void* Info) {
  switch (AEvent) {
    case setBeforeAssignment:
      DoBeforeAssignment();
      break;
    case setAfterAssignment:
      DoAfterAssignment();
      break;
    case setBeforeExecute:
      Fire(BeforeExecute);
      break;
    case setAfterExecute:
      Fire(AfterExecute);
      break;
    case setPreparedChanged:
      SysPreparedChanged();
      break;
    case setActiveChange:
      Fire(OnActiveChange);
      ActiveChanged();
      break;
    case setCheckBrowseMode:
      CheckBrowseMode();
      break;
    case setLayoutChanged:
      SysLayoutChanged();
      break;
    case setFieldsDataChange:
      SysDataChange(static_cast<TIB_Column*>(const_cast<void*>(Info)));
      break;
    case setFieldsUpdateData:
      SysUpdateData(static_cast<TIB_Column*>(const_cast<void*>(Info)));
      break;
    case setFieldsRefsChanged:
      SysAssignField();
      break;
    case setInvalidateRows: {
      TIB_Dataset* d = GetDataset();
      // Info points to a row number; only a match with the current row refreshes the link, and a
      // null field stands for the whole row.
      if (Info && d && *static_cast<const int32_t*>(Info) == d->RowNum()) SysDataChange(nullptr);
      break;
    }
    case setFocusControl:
      FocusControl(Info);
      break;
    case setOrderingChanged:
      Fire(OnOrderingChanged);
      break;
    case setOrderingLinkChanged:
      Fire(OnOrderingLinkChanged);
      break;
    case setSearchingLinkChanged:
      Fire(OnSearchingLinkChanged);
      break;
    case setUpdateSearchCriteria:
      // Info points to one of the sca codes handled by SearchCriteriaAction.
      if (Info) SearchCriteriaAction(*static_cast<const int*>(Info));
      break;
    default:
      // Row heights, selections, buffer status and the program's own
      // events concern only a grid.
      if (FIsGridLink) ProcessGridEvent(AEvent, Info);
      break;
  }
}

void TIB_DataLink::DoAfterAssignment() {
  DatasetChanged();
  Fire(AfterAssignment);
  // A newly assigned source that is not prepared gives up the session cursor.
  if (!GetPrepared()) UnlockSessionCursor();
  ActiveChanged();
}

void TIB_DataLink::SysPreparedChanged() {
  Fire(OnPreparedChanged);
  if (!GetPrepared()) UnlockSessionCursor();
}

void TIB_DataLink::SysStateChanged() {
  const TIB_DatasetState s = GetState();
  // Editing is on when the link is writable and the source either has changes to post or is
  // searching.
  SetEditing(!GetReadOnly() && (GetNeedToPost() || s == dssSearch));
  Fire(OnStateChanged);
}

void TIB_DataLink::SysDataChange(TIB_Column* AField) {
  // Data changes are dropped while the link is writing data back, inside a change it started
  // itself, or when it is disabled.
  if (FUpdating || FChangingLevel > 0 || GetDisabled()) return;
  ++FChangingLevel;
  TryFinally(
      [&] {
        if (OnDataChange && !Quiet()) OnDataChange(*this, FDataSource, AField);
      },
      [&] { --FChangingLevel; });
}

void TIB_DataLink::SysUpdateData(TIB_Column* AField) {
  if (FUpdating) return;
  // The flag blocks re-entry and also makes SysDataChange ignore changes raised while the row is
  // written back.
  FUpdating = true;
  TryFinally(
      [&] {
        if (OnUpdateData && !Quiet()) OnUpdateData(*this, FDataSource, AField);
        TIB_Dataset* d = GetDataset();
        // Calculated fields are recomputed only when there are some and the row has a state.
        if (d && d->Fields().CalcCount() > 0 && d->Fields().RowState() != rsNone) d->Fields().CalculateFields();
      },
      [&] { FUpdating = false; });
}

void TIB_DataLink::SysBindingChanged() {
  SysStateChanged();
  SysDataChange(nullptr);
}

void TIB_DataLink::SysPrepareSQL() {
  DoPrepareSQL();
  // Trusted configuration (see SetAdvSearchWhere): added as it is.
  TIB_Dataset* d = GetDataset();
  if (d && !FAdvSearchWhere.empty()) d->SQLWhereMed().Add(FAdvSearchWhere);
}

// ---- Search criteria ----------------------------------------------------------------------------------

void TIB_DataLink::SearchTextChanged() {
  FSearchUpdateRequired = true;
  // Inside an internal search update the flag stays set and the caller runs SearchUpdate once at
  // the end.
  if (FInternalSearchUpdate == 0) SearchUpdate();
}

void TIB_DataLink::SearchUpdate() {
  if (!FSearchUpdateRequired) return;
  // The flag is cleared first, so a SearchUpdate reached from the dataset's events does nothing
  // more.
  FSearchUpdateRequired = false;
  TIB_Dataset* d = GetDataset();
  if (!d) return;
  d->InvalidateSQL();
  // Only a dataset in search state shows the criteria, so only then is the link's field refreshed.
  if (d->State() == dssSearch) SysDataChange(GetField());
}

void TIB_DataLink::SetSearchBuffer(const std::string& Value) {
  // An unchanged value does not invalidate the SQL again.
  if (Value == FSearchBuffer) return;
  FSearchBuffer = Value;
  SearchTextChanged();
}

void TIB_DataLink::SetAdvSearchDisplay(const std::string& Value) {
  if (Value == FAdvSearchDisplay) return;
  FAdvSearchDisplay = Value;
  SearchTextChanged();
}

void TIB_DataLink::SetAdvSearchWhere(const std::string& Value) {
  if (Value == FAdvSearchWhere) return;
  FAdvSearchWhere = Value;
  SearchTextChanged();
}

void TIB_DataLink::SetAdvSearchData(const std::string& Value) {
  if (Value == FAdvSearchData) return;
  FAdvSearchData = Value;
  SearchTextChanged();
}

void TIB_DataLink::ClearSearchCriteria(bool UpdateNow) {
  // The four setters run inside one internal update, so the SQL is invalidated at most once, and
  // only when UpdateNow is set; otherwise it waits for the next SearchUpdate.
  BeginInternalSearchUpdate();
  TryFinally(
      [&] {
        SetSearchBuffer(std::string());
        SetAdvSearchDisplay(std::string());
        SetAdvSearchWhere(std::string());
        SetAdvSearchData(std::string());
      },
      [&] { EndInternalSearchUpdate(); });
  if (UpdateNow) SearchUpdate();
}

void TIB_DataLink::SearchCriteriaAction(int Code) {
  switch (Code) {
    case scaClear:
      ClearSearchCriteria(true);
      break;
    case scaSave:
      // The saved and last sets are two separate slots, recalled by scaRecall and scaRecallLast.
      FSearchSaved = FSearchBuffer;
      FAdvSearchDisplaySaved = FAdvSearchDisplay;
      FAdvSearchWhereSaved = FAdvSearchWhere;
      FAdvSearchDataSaved = FAdvSearchData;
      break;
    case scaSaveLast:
      FSearchLast = FSearchBuffer;
      FAdvSearchDisplayLast = FAdvSearchDisplay;
      FAdvSearchWhereLast = FAdvSearchWhere;
      FAdvSearchDataLast = FAdvSearchData;
      break;
    case scaRecall:
    case scaRecallLast: {
      const bool last = Code == scaRecallLast;
      // These setters run outside an internal update, so each changed value invalidates the SQL on
      // its own, up to four times.
      SetSearchBuffer(last ? FSearchLast : FSearchSaved);
      SetAdvSearchDisplay(last ? FAdvSearchDisplayLast : FAdvSearchDisplaySaved);
      SetAdvSearchWhere(last ? FAdvSearchWhereLast : FAdvSearchWhereSaved);
      SetAdvSearchData(last ? FAdvSearchDataLast : FAdvSearchDataSaved);
      break;
    }
    case scaWrite: {
      // Criteria are stored under the entry name, for example "Cust=Smith" and "Cust.Where=...",
      // and read back under the same keys; without a name or list nothing happens.
      const std::string name = GetSearchEntryName();
      TIB_Dataset* d = GetDataset();
      TStringList* list = d ? d->SearchCriteria() : nullptr;
      if (name.empty() || !list) break;
      // Empty values are not written.
      if (!FSearchBuffer.empty()) list->Add(name + "=" + FSearchBuffer);
      if (!FAdvSearchWhere.empty()) list->Add(name + ".Where=" + FAdvSearchWhere);
      if (!FAdvSearchData.empty()) list->Add(name + ".Data=" + FAdvSearchData);
      if (!FAdvSearchDisplay.empty()) list->Add(name + ".Display=" + FAdvSearchDisplay);
      break;
    }
    case scaRead: {
      const std::string name = GetSearchEntryName();
      TIB_Dataset* d = GetDataset();
      TStringList* list = d ? d->SearchCriteria() : nullptr;
      if (name.empty() || !list) break;
      BeginInternalSearchUpdate();
      TryFinally(
          [&] {
            SetSearchBuffer(list->Values(name));
            SetAdvSearchDisplay(list->Values(name + ".Display"));
            // The ".Where" entry is raw SQL: a stored criteria set is
            // trusted configuration, like the program's own criteria.
            SetAdvSearchWhere(list->Values(name + ".Where"));
            SetAdvSearchData(list->Values(name + ".Data"));
          },
          [&] { EndInternalSearchUpdate(); });
      // One SearchUpdate after all four values are read.
      SearchUpdate();
      break;
    }
    default:
      break;
  }
}

// ---- Colours ------------------------------------------------------------------------------------------------

TIB_Session* TIB_DataLink::ColorSession() const { return IB_Session(); }

TColor TIB_DataLink::ActiveColor() const {
  TIB_Session* s = ColorSession();
  if (!s) return 0;
  // An unprepared link takes the prepared colour even when read-only.
  if (!GetPrepared()) return s->PreparedColor();
  return GetReadOnly() ? s->ReadOnlyColor() : s->BrowsingColor();
}

TColor TIB_DataLink::GetEditingColor() const {
  TIB_Session* s = ColorSession();
  if (!s) return 0;
  return GetReadOnly() ? s->ReadOnlyColor() : s->EditingColor();
}

TColor TIB_DataLink::GetInsertingColor() const {
  TIB_Session* s = ColorSession();
  if (!s) return 0;
  return GetReadOnly() ? s->ReadOnlyColor() : s->InsertingColor();
}

TColor TIB_DataLink::GetDeletingColor() const {
  TIB_Session* s = ColorSession();
  return s ? s->DeletingColor() : 0;
}

TColor TIB_DataLink::GetSearchingColor() const {
  TIB_Session* s = ColorSession();
  if (!s) return 0;
  return GetReadOnly() ? s->ReadOnlyColor() : s->SearchingColor();
}

TColor TIB_DataLink::GetInvalidColor() const {
  TIB_Session* s = ColorSession();
  return s ? s->InvalidColor() : 0;
}

TColor TIB_DataLink::GetColor() const {
  TColor color = 0;
  // Being bound to the buffer comes before search-always, and both come before the state.
  if (FBoundToBuffer) {
    color = ActiveColor();
  } else if (FSearchAlways) {
    color = GetSearchingColor();
  } else {
    switch (GetState()) {
      case dssPrepared:
      case dssBrowse: {
        color = ActiveColor();
        // A buffered dataset's row marked by cached updates shows its mark.
        TIB_Dataset* d = GetDataset();
        // The cached-update marks are checked in the order insert, delete, edit, so a row with
        // more than one mark shows the first.
        if (d && d->CurrentRowIsCachedInsert())
          color = GetInsertingColor();
        else if (d && d->CurrentRowIsCachedDelete())
          color = GetDeletingColor();
        else if (d && d->CurrentRowIsCachedEdit())
          color = GetEditingColor();
        break;
      }
      case dssSearch:
        color = GetSearchingColor();
        break;
      case dssEdit:
        color = GetEditingColor();
        break;
      case dssInsert:
        color = GetInsertingColor();
        break;
      case dssDelete:
        color = GetDeletingColor();
        break;
      default:
        color = GetInvalidColor();
        break;
    }
  }
  // The session's hook is given the chosen colour last, for every branch.
  if (TIB_Session* s = ColorSession()) s->DoGetDataLinkColor(const_cast<TIB_DataLink*>(this), color);
  return color;
}

}  // namespace lumbro
