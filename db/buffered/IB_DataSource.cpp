// TIB_DataSource: hands its dataset's link events to its data links, holds
// state and data changes back while its controls are disabled, and starts
// editing and inserting for them.
#include "db/buffered/IB_DataSource.h"

#include <algorithm>

#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

TIB_DataSource::TIB_DataSource(TComponent* AOwner) : TIB_StatementLink(AOwner) { JoinRegistry(); }

TIB_DataSource::~TIB_DataSource() = default;

void TIB_DataSource::Teardown() {
  try {
    SetStatement(nullptr);
  } catch (...) {
    // Teardown never raises.
  }
  // The links are not owned: they are only detached.
  while (!FDataLinkList.empty()) {
    // Links are taken from the back, and each is removed even when its detach raises, so the list
    // shrinks on every pass and the loop ends.
    TIB_DataLink* link = FDataLinkList.back();
    try {
      link->SetDataSource(nullptr);
    } catch (...) {
    }
    RemoveDataLink(link);
  }
  LeaveSessionRegistry(&TIB_Session::Session_DataSources);
  TIB_StatementLink::Teardown();
}

void TIB_DataSource::JoinRegistry() { JoinSessionRegistry(&TIB_Session::Session_DataSources); }

void TIB_DataSource::SetSession(TIB_Session* ASession) {
  MoveSessionRegistry(ASession, &TIB_Session::Session_DataSources);
}

TIB_Dataset* TIB_DataSource::Dataset() const { return static_cast<TIB_Dataset*>(Statement()); }

bool TIB_DataSource::IsLinkedTo(const TIB_Dataset* ADataset) const {
  std::vector<const TIB_Dataset*> seen;
  // The walk follows the master chain up from the dataset; the seen list ends it on a loop of
  // masters.
  for (const TIB_Dataset* d = ADataset; d; d = d->MasterDataset()) {
    if (std::find(seen.begin(), seen.end(), d) != seen.end()) return false;
    seen.push_back(d);
    // For example, a dataset whose master source is this source, when assigned to it, would be its
    // own master.
    if (d->MasterSource() == static_cast<const TIB_DataSourceRef*>(this)) return true;
  }
  return false;
}

void TIB_DataSource::SetStatement(TIB_Statement* AValue) {
  if (AValue == Statement()) return;
  auto* dataset = dynamic_cast<TIB_Dataset*>(AValue);
  // A statement that is not a dataset, and an assignment that would close a master loop, are both
  // refused.
  if (AValue && !dataset) throw EIB_DatasetError(this, E_InvalidClassType);
  if (dataset && IsLinkedTo(dataset)) throw EIB_DatasetError(this, E_CircularReference);
  TIB_StatementLink::SetStatement(AValue);
}

// ---- Editing -----------------------------------------------------------------------------------------

bool TIB_DataSource::Modifying() const {
  const TIB_DatasetState s = GetState();
  return s == dssSearch || s == dssEdit || s == dssInsert;
}

bool TIB_DataSource::Edit() {
  TIB_Dataset* d = Dataset();
  // Editing starts only with AutoEdit on; the result is whether the dataset ends in edit state,
  // also when it already was.
  if (GetState() != dssEdit && Prepared() && FAutoEdit && d) d->Edit();
  return GetState() == dssEdit;
}

bool TIB_DataSource::Insert() {
  TIB_Dataset* d = Dataset();
  if (GetState() != dssInsert && Prepared() && FAutoInsert && d &&
      !(d->Unidirectional() && d->Fields().RowState() != rsNone))
    d->Insert();
  return GetState() == dssInsert;
}

bool TIB_DataSource::Modify() {
  TIB_Dataset* d = Dataset();
  // Insert is tried only when Edit failed and there is no current row, as in an empty dataset.
  if (!Modifying() && d && !Edit() && d->Fields().RowState() == rsNone) Insert();
  return Modifying();
}

bool TIB_DataSource::GetReadOnly() const {
  // Search criteria can always be typed, whatever the dataset's read-only flag.
  if (GetState() == dssSearch) return false;
  TIB_Dataset* d = Dataset();
  return !d || d->ReadOnly();
}

bool TIB_DataSource::GetCanModify() const {
  TIB_Dataset* d = Dataset();
  if (!d || !Prepared()) return false;
  if (Modifying()) return true;
  if (!d->CanModify()) return false;
  // With a current row the answer follows AutoEdit, without one AutoInsert.
  return d->Fields().RowState() != rsNone ? FAutoEdit : FAutoInsert;
}

bool TIB_DataSource::GetNeedToPost() const {
  TIB_Dataset* d = Dataset();
  return d && d->NeedToPost();
}

bool TIB_DataSource::GetEof() const {
  TIB_Dataset* d = Dataset();
  // With no dataset, both Eof and Bof read as true.
  return !d || d->Eof();
}

bool TIB_DataSource::GetBof() const {
  TIB_Dataset* d = Dataset();
  return !d || d->Bof();
}

TIB_DatasetState TIB_DataSource::GetState() const {
  TIB_Dataset* d = Dataset();
  return d ? d->State() : dssInactive;
}

TIB_RowState TIB_DataSource::GetRowState() const {
  TIB_Dataset* d = Dataset();
  return d ? d->Fields().RowState() : rsNone;
}

// ---- Focus ----------------------------------------------------------------------------------------------

void TIB_DataSource::SetAnnounceFocus(bool Value) {
  FAnnounceFocus = Value;
  // These two setters keep the rule that announcing focus implies allowing it.
  if (Value) FAllowFocus = true;
}

void TIB_DataSource::SetAllowFocus(bool Value) {
  FAllowFocus = Value;
  if (!Value) FAnnounceFocus = false;
}

void TIB_DataSource::SetFocus() {
  if (FAllowFocus && IB_Session()) IB_Session()->SetFocusedDataSource(this);
}

void TIB_DataSource::DoGainFocus() {
  if (OnGainFocus && !Quiet()) OnGainFocus(*this, Dataset());
}

void TIB_DataSource::DoLoseFocus() {
  if (OnLoseFocus && !Quiet()) OnLoseFocus(*this, Dataset());
}

// ---- Links ----------------------------------------------------------------------------------------------

void TIB_DataSource::AddDataLink(TIB_DataLink* ALink) {
  // A null link and a link already on the list are not added.
  if (ALink && std::find(FDataLinkList.begin(), FDataLinkList.end(), ALink) == FDataLinkList.end())
    FDataLinkList.push_back(ALink);
}

void TIB_DataSource::RemoveDataLink(TIB_DataLink* ALink) {
  FDataLinkList.erase(std::remove(FDataLinkList.begin(), FDataLinkList.end(), ALink), FDataLinkList.end());
}

void TIB_DataSource::MoveDataLinkToFront(TIB_DataLink* ALink) {
  auto it = std::find(FDataLinkList.begin(), FDataLinkList.end(), ALink);
  // The rotate moves the link to the front and keeps the others in order: in [a, b, c], moving c
  // gives [c, a, b].
  if (it != FDataLinkList.end()) std::rotate(FDataLinkList.begin(), it, it + 1);
}

std::vector<TIB_Dataset*> TIB_DataSource::LinkedDetails() {
  std::vector<TIB_Dataset*> details;
  for (TIB_DataLink* link : FDataLinkList) {
    // Only master-type links count as details; key-type links are counted by LinkedLookups.
    if (auto* master = dynamic_cast<TIB_MasterDataLink*>(link)) details.push_back(&master->ChildDataset());
  }
  return details;
}

std::vector<TIB_Dataset*> TIB_DataSource::LinkedLookups() {
  std::vector<TIB_Dataset*> lookups;
  for (TIB_DataLink* link : FDataLinkList) {
    if (auto* key = dynamic_cast<TIB_KeyDataLink*>(link)) lookups.push_back(&key->ChildDataset());
  }
  return lookups;
}

TIB_DatasetLinkRef* TIB_DataSource::NewMasterLink(TIB_Dataset& Child) { return new TIB_MasterDataLink(Child); }

TIB_DatasetLinkRef* TIB_DataSource::NewKeyLink(TIB_Dataset& Child) { return new TIB_KeyDataLink(Child); }

// ---- Events ---------------------------------------------------------------------------------------------

void TIB_DataSource::SysPrepareSQL() {
  TIB_StatementLink::SysPrepareSQL();
  // The loop walks a copy and skips links removed meanwhile, since a link's handler may change the
  // list.
  const std::vector<TIB_DataLink*> links = FDataLinkList;
  for (TIB_DataLink* link : links) {
    if (std::find(FDataLinkList.begin(), FDataLinkList.end(), link) != FDataLinkList.end()) link->SysPrepareSQL();
  }
}

void TIB_DataSource::ProcessEvent(TIB_StatementEventType AEvent, const void* Info) {
  const bool assignment = AEvent == setBeforeAssignment || AEvent == setAfterAssignment ||
                          AEvent == setParamsRefsChanged || AEvent == setFieldsRefsChanged;
  // Assignment and reference events reach the links even while controls are disabled.
  if (FControlsDisabledLevel == 0 || assignment) {
    // A link may leave (or join) while an earlier one handles the event.
    const std::vector<TIB_DataLink*> links = FDataLinkList;
    for (TIB_DataLink* link : links) {
      if (std::find(FDataLinkList.begin(), FDataLinkList.end(), link) == FDataLinkList.end()) continue;
      // While the interface is disabled, control links miss the event; a data change is remembered
      // for the replay.
      if (FInterfaceDisabledLevel > 0 && link->IsCtrlLink()) {
        if (AEvent == setFieldsDataChange) FDSDataChange = true;
        continue;
      }
      link->ProcessStatementEvent(AEvent, Info);
    }
  }
  TIB_StatementLink::ProcessEvent(AEvent, Info);
  // A quiet source still passes events to its links but calls none of its own handlers.
  if (Quiet()) return;
  switch (AEvent) {
    case setBeforeAssignment:
      if (BeforeAssignment) BeforeAssignment(*this, Dataset());
      break;
    case setAfterAssignment:
      if (AfterAssignment) AfterAssignment(*this, Dataset());
      SysStateChanged();
      // After an assignment the state change comes first, then a data change for the whole row is
      // sent through this same method.
      ProcessEvent(setFieldsDataChange, nullptr);
      break;
    case setFieldsDataChange:
      // While controls are disabled the data change is only remembered.
      if (FControlsDisabledLevel == 0)
        SysDataChange(static_cast<TIB_Column*>(const_cast<void*>(Info)));
      else
        FDSDataChange = true;
      break;
    case setFieldsUpdateData:
      SysUpdateData(static_cast<TIB_Column*>(const_cast<void*>(Info)));
      break;
    default:
      break;
  }
}

void TIB_DataSource::SysStateChanged() {
  // While controls are disabled the state change is held for EnableControls.
  if (FControlsDisabledLevel > 0) {
    FDSStateChange = true;
    return;
  }
  DoStateChanged();
  // Control links skip this pass while the interface is disabled, so the flag makes the replay
  // give it to them.
  if (FInterfaceDisabledLevel > 0) FDSStateChange = true;
  const std::vector<TIB_DataLink*> copy = FDataLinkList;
  const auto serve = [&](TIB_DataLink* link) {
    if (FInterfaceDisabledLevel > 0 && link->IsCtrlLink()) return;
    link->SysStateChanged();
  };
  for (TIB_DataLink* link : copy) {
    if (std::find(FDataLinkList.begin(), FDataLinkList.end(), link) != FDataLinkList.end()) serve(link);
  }
  // Links attached during the broadcast get the change as well.
  for (size_t i = 0; i < FDataLinkList.size(); ++i) {
    TIB_DataLink* link = FDataLinkList[i];
    if (std::find(copy.begin(), copy.end(), link) == copy.end()) serve(link);
  }
}

void TIB_DataSource::DoStateChanged() {
  if (OnStateChanged && !Quiet()) OnStateChanged(*this, Dataset());
}

void TIB_DataSource::DisableControls() {
  if (FControlsDisabledLevel == 0 && FInterfaceDisabledLevel == 0) {
    // The held flags are reset only on the outermost disable, so changes held by an inner level
    // are kept.
    FDSStateChange = false;
    FDSDataChange = false;
  }
  ++FControlsDisabledLevel;
}

void TIB_DataSource::EnableControls() {
  // Extra enables do not push the level below zero.
  if (FControlsDisabledLevel > 0) --FControlsDisabledLevel;
  if (FControlsDisabledLevel == 0 && FInterfaceDisabledLevel == 0) ReplayHeldChanges();
}

void TIB_DataSource::ReplayHeldChanges() {
  const bool state = FDSStateChange;
  // A held state change also replays a data change.
  const bool data = state || FDSDataChange;
  // The flags are cleared before the replay, so changes raised during it are recorded afresh.
  FDSStateChange = false;
  FDSDataChange = false;
  if (state) SysStateChanged();
  if (data) ReplayDataChange();
}

void TIB_DataSource::ReplayDataChange() {
  // The links missed the held change as well: a detail must follow the
  // row its master ended on.
  const std::vector<TIB_DataLink*> links = FDataLinkList;
  for (TIB_DataLink* link : links) {
    if (std::find(FDataLinkList.begin(), FDataLinkList.end(), link) != FDataLinkList.end())
      link->ProcessStatementEvent(setFieldsDataChange, nullptr);
  }
  SysDataChange(nullptr);
}

void TIB_DataSource::EnableInterface() {
  // Replay needs both levels back at zero, so a disable of either kind still holds the changes.
  if (FInterfaceDisabledLevel > 0) --FInterfaceDisabledLevel;
  // What the control links missed is replayed.
  if (FInterfaceDisabledLevel == 0 && FControlsDisabledLevel == 0) ReplayHeldChanges();
}

void TIB_DataSource::SetEnabled(bool Value) {
  // Repeating the same value is ignored, so SetEnabled adds at most one disable level.
  if (Value == FEnabled) return;
  FEnabled = Value;
  if (Value)
    EnableControls();
  else
    DisableControls();
}

void TIB_DataSource::SysDataChange(TIB_Column* AField) {
  if (OnDataChange && !Quiet()) OnDataChange(*this, Dataset(), AField);
}

void TIB_DataSource::SysUpdateData(TIB_Column* AField) {
  // Write-back handlers are skipped while controls are disabled, quiet or not.
  if (OnUpdateData && FControlsDisabledLevel == 0) OnUpdateData(*this, Dataset(), AField);
}

}  // namespace lumbro
