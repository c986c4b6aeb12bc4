// The dataset's state machine, its deferred notifications while controls
// are disabled, the callback bracket and pacing of long fetches, and the
// generation counters that fetch loops use to notice re-entry.
//
// TIB_Dataset derives from this class beside TIB_Statement; the steps that
// reach the transaction, the session, the data sources and the statement
// links are the virtual hooks below, which the dataset fills in.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "db/statement/IB_Column.h"
#include "db/statement/IB_DatasetTypes.h"

namespace lumbro {

class TIB_DatasetStates {
 public:
  TIB_DatasetStates() = default;
  TIB_DatasetStates(const TIB_DatasetStates&) = delete;
  TIB_DatasetStates& operator=(const TIB_DatasetStates&) = delete;

  // ---- States ---------------------------------------------------------------
  TIB_DatasetState State() const { return FState; }
  TIB_DatasetState GetState() const { return FState; }
  bool NeedToPostNow() const { return NeedToPostState(FState); }
  // Moves to AValue; leaving and entering dssEdit, dssInsert or dssDelete
  // moves the transaction's post-pending count. An error while the change
  // is announced goes to the session's internal-exception handler.
  void SetState(TIB_DatasetState AValue);
  void StateChanged() { SysStateChanged(); }

  // ---- Controls -------------------------------------------------------------
  void DisableControls();
  // Delivers the changes held back once the level is back at 0. Raises
  // EIB_DatasetError "Controls were not disabled first" without a matching
  // DisableControls (unless AllowTooManyEnableControls).
  void EnableControls();
  int ControlsDisabledLevel() const { return FControlsDisabledLevel; }
  bool AllowTooManyEnableControls() const { return FAllowTooManyEnableControls; }
  void SetAllowTooManyEnableControls(bool Value) { FAllowTooManyEnableControls = Value; }
  // The link event setFieldsDataChange, held back while a scrollable
  // dataset's controls are disabled.
  void FieldsDataChange();

  // ---- Callbacks --------------------------------------------------------------
  int CallbackInc() const { return FCallbackInc; }
  void SetCallbackInc(int Value) { FCallbackInc = Value; }
  uint32_t CallbackInitInt() const { return FCallbackInitInt; }
  void SetCallbackInitInt(uint32_t Value) { FCallbackInitInt = Value; }
  uint32_t CallbackRefreshInt() const { return FCallbackRefreshInt; }
  void SetCallbackRefreshInt(uint32_t Value) { FCallbackRefreshInt = Value; }
  const std::string& CallbackCaption() const { return FCallbackCaption; }
  void SetCallbackCaption(const std::string& Value) {
    if (Value != FCallbackCaption) FCallbackCaption = Value;
  }
  void BeginCallbackFetching();
  void EndCallbackFetching();
  // Src: 1 row delivered, 2 row rejected, 3 aborted, 4 end, 5 deadlock,
  // 9 forces a check.
  void DoCallback(int Src);
  void DoAppCallback();
  virtual void SysProcessCallback(TIB_CallbackStatus Status);
  virtual void DefaultProcessCallback(TIB_CallbackStatus Status) { (void)Status; }

  // ---- Aborts and generations --------------------------------------------------
  void AbortFetching(bool Value) {
    ++FFetchingAbortedGen;
    FFetchingAborted = Value;
  }
  void ResetFetchingAborted(bool Value) { FFetchingAborted = Value; }
  bool Fetching() const { return FFetching; }
  bool FetchingAborted() const { return FFetchingAborted; }
  uint32_t FetchingAbortedGen() const { return FFetchingAbortedGen; }
  // Raised at every cursor open and close (wrapping to 0 after 4294967295).
  uint32_t CursorGen() const { return FCursorGen; }

 protected:
  virtual ~TIB_DatasetStates() = default;

  virtual void SysStateChanged();
  // A new cursor was opened or the cursor was closed: a new generation, and
  // the fetch series' start tick starts over.
  void CursorGenChanged() {
    ++FCursorGen;
    FCallbackInitTick = 0;
  }
  // For SysAfterScroll: True when the scroll is held back until the
  // controls are enabled again.
  bool HoldScroll();

  // ---- Hooks --------------------------------------------------------------------
  virtual bool Unidirectional() const = 0;
  virtual bool SysIsDestroying() const { return false; }
  virtual bool SysIsDesigning() const { return false; }
  // The post-pending count of the transaction for updates.
  virtual void SysAdjustPostPending(int Delta) { (void)Delta; }
  virtual void HandleStateChangeError(const std::exception& E) { (void)E; }
  virtual void DoLinkStateChanged() {}
  virtual void SendFieldsDataChange() {}
  virtual void SysAfterScroll() {}
  virtual void SysBeginBusy(bool Yield) { (void)Yield; }
  virtual void SysEndBusy() {}
  virtual bool CallbacksFrozen() const { return false; }
  // OnCallback; False when it is not assigned.
  virtual bool FireCallback(TIB_CallbackStatus Status, bool& Abort) {
    (void)Status;
    (void)Abort;
    return false;
  }
  // The session's DoAppCallback.
  virtual void SysAppCallback() {}
  virtual uint32_t CallbackTick() const;

  TIB_DatasetState FState = dssInactive;
  TIB_RowState FLastRowState = rsNone;
  bool FIsInsertPending = false;
  int FMasterDataChangeLevel = 0;
  int FControlsDisabledLevel = 0;
  bool FWasStateChange = false;
  bool FWasDataChange = false;
  bool FWasScrolled = false;
  bool FAllowTooManyEnableControls = false;
  int FCallbackFetchingLevel = 0;
  int FCallbackInc = 5;
  uint32_t FCallbackInitTick = 0;
  uint32_t FCallbackRefreshTick = 0;
  uint32_t FCallbackInitInt = 3000;
  uint32_t FCallbackRefreshInt = 250;
  std::string FCallbackCaption;
  bool FFetching = false;
  bool FFetchingAborted = false;
  uint32_t FFetchingAbortedGen = 0;
  uint32_t FCursorGen = 0;
  int32_t FCursorRowNum = 0;
};

}  // namespace lumbro
