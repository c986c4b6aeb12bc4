// The dataset's state machine, deferred notifications and callback pacing.
#include "db/statement/IB_DatasetStates.h"

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "platform/plTick.h"

namespace lumbro {

// Leaving an edit, insert or delete state gives back its post-pending count before the move; the
// new state takes its count only after StateChanged. That way each such state holds exactly one
// count, e.g. dssEdit to dssBrowse is -1 and nothing more.
void TIB_DatasetStates::SetState(TIB_DatasetState AValue) {
  if (AValue == FState) return;
  const bool wasSearching = FState == dssSearch;
  if (NeedToPostState(FState)) SysAdjustPostPending(-1);
  FState = AValue;
  try {
    StateChanged();
  } catch (const std::exception& e) {
    try {
      HandleStateChangeError(e);
    } catch (...) {
      // The handler rethrew, but FState already holds AValue, so the count for the new state is
      // still taken before the exception leaves.
      if (NeedToPostState(AValue)) SysAdjustPostPending(1);
      throw;
    }
  }
  if (NeedToPostState(AValue)) SysAdjustPostPending(1);
  // Entering or leaving dssSearch changes what the field controls show, as does reaching inactive
  // or prepared at design time, so the fields are refreshed.
  if (wasSearching != (AValue == dssSearch) ||
      (SysIsDesigning() && (AValue == dssInactive || AValue == dssPrepared))) {
    FieldsDataChange();
  }
}

void TIB_DatasetStates::SysStateChanged() {
  if (SysIsDestroying()) return;
  // A scrollable dataset with disabled controls only notes the change; EnableControls replays it
  // once the level is back at 0.
  if (!Unidirectional() && FControlsDisabledLevel > 0) {
    FWasStateChange = true;
    return;
  }
  FWasStateChange = false;
  if (FState == dssPrepared) FLastRowState = rsNone;
  // A prepared state while an insert is pending is not passed on to the links.
  if (!(FState == dssPrepared && FIsInsertPending)) DoLinkStateChanged();
}

void TIB_DatasetStates::DisableControls() {
  ++FControlsDisabledLevel;
  // The busy bracket may yield only while callbacks are enabled (a non-negative CallbackInc).
  SysBeginBusy(FCallbackInc >= 0);
}

void TIB_DatasetStates::EnableControls() {
  // Without a matching DisableControls no busy bracket was opened, so this path returns without
  // SysEndBusy.
  if (FControlsDisabledLevel <= 0) {
    FControlsDisabledLevel = 0;
    if (!FAllowTooManyEnableControls) throw EIB_DatasetError(nullptr, E_ControlsNotDisabled);
    return;
  }
  --FControlsDisabledLevel;
  // Every matched EnableControls ends the busy bracket its DisableControls
  // began, also when delivering the held changes fails.
  try {
    if (FControlsDisabledLevel == 0) {
      if (FWasStateChange) {
        SysStateChanged();
        FieldsDataChange();
      }
      if (FWasDataChange) FieldsDataChange();
      if (FWasScrolled) {
        FWasScrolled = false;
        SysAfterScroll();
      }
    }
  } catch (...) {
    SysEndBusy();
    throw;
  }
  SysEndBusy();
}

void TIB_DatasetStates::FieldsDataChange() {
  if (SysIsDestroying()) return;
  if (!Unidirectional() && FControlsDisabledLevel > 0) {
    FWasDataChange = true;
    return;
  }
  FWasDataChange = false;
  SendFieldsDataChange();
}

bool TIB_DatasetStates::HoldScroll() {
  if (!Unidirectional() && FControlsDisabledLevel > 0) {
    FWasScrolled = true;
    return true;
  }
  return false;
}

void TIB_DatasetStates::BeginCallbackFetching() {
  // Only the outermost bracket sets the start tick; nested calls only raise the level.
  if (FCallbackFetchingLevel == 0) FCallbackInitTick = CallbackTick();
  if (!FFetching) {
    FFetching = true;
    ResetFetchingAborted(false);
    FCallbackRefreshTick = FCallbackInitTick;
    const bool active = FCallbackInc >= 0 && !CallbacksFrozen();
    if (active) SysProcessCallback(csInit);
    SysBeginBusy(active);
  }
  ++FCallbackFetchingLevel;
}

void TIB_DatasetStates::EndCallbackFetching() {
  if (FCallbackFetchingLevel > 0) --FCallbackFetchingLevel;
  if (FCallbackFetchingLevel == 0 && FFetching) {
    FFetching = false;
    SysEndBusy();
    if (FCallbackInc >= 0 && !CallbacksFrozen()) SysProcessCallback(csFinal);
    if (FFetchingAborted) {
      StateChanged();
      ResetFetchingAborted(false);
    }
  }
}

void TIB_DatasetStates::DoCallback(int Src) {
  if (!FFetching && FMasterDataChangeLevel < 1) return;
  if (FCallbackInc < 0 || CallbacksFrozen() || SysIsDestroying()) return;
  if (FCallbackInc == 0) {
    DoAppCallback();
    return;
  }
  // With the default CallbackInc of 5, only rows 5, 10, 15 and so on are checked; cbsForceCheck
  // passes at any row.
  if (FCursorRowNum % FCallbackInc != 0 && Src != cbsForceCheck) return;
  const uint32_t now = CallbackTick();
  // Unsigned subtraction stays right when the tick counter wraps. A refresh needs both the initial
  // interval since the start (3000 ms by default) and the refresh interval since the last one (250
  // ms).
  if (now - FCallbackInitTick >= FCallbackInitInt && now - FCallbackRefreshTick >= FCallbackRefreshInt) {
    FCallbackRefreshTick = now;
    SysProcessCallback(csRefresh);
  }
  DoAppCallback();
}

void TIB_DatasetStates::DoAppCallback() {
  if (FCallbackInc < 0 || CallbacksFrozen() || FFetchingAborted || SysIsDestroying()) return;
  SysAppCallback();
}

void TIB_DatasetStates::SysProcessCallback(TIB_CallbackStatus Status) {
  bool abort = FFetchingAborted;
  if (FireCallback(Status, abort)) {
    // The handler asked to abort: AbortFetching also advances the abort generation that fetch
    // loops compare.
    if (abort && !FFetchingAborted) AbortFetching(true);
  } else {
    DefaultProcessCallback(Status);
  }
}

uint32_t TIB_DatasetStates::CallbackTick() const { return GetTickCount(); }

}  // namespace lumbro
