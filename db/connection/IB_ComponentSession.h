// TIB_Session, the component session: every database component is bound
// to one. It keeps registries of its components by kind (pointers, not
// owners), counts nested busy and yield brackets, tracks the focused
// connection, transaction, dataset and data source, runs the components'
// passive maintenance one component per step, and offers client errors to
// the failing component before its own error events.
//
// GetDefaultSession() hands out the process-wide default session: made on
// the main thread on first use, held by one reference of its own until the
// layer stops, and freed with its last reference. Freeing it clears every
// pointer to it. Connection_List() is the lock-protected list of all live
// connections; it is null once the layer has stopped.
//
// A session's Teardown() force-disconnects, closes and unprepares what is
// registered with it and unbinds every registered component.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/client/IB_Session.h"
#include "db/connection/IB_AppHandler.h"
#include "rtl/rtlComponent.h"

namespace lumbro {

class TIB_Component;
class TIB_Connection;
class TIB_Transaction;
class TIB_TranComponent;
class TIB_Session;
class TIB_Timer;

using TIB_SessionTimerEvent =
    std::function<void(TObject& Sender, bool& IsDone, bool& IsWaiting, bool& IsAborted)>;
using TIB_GetDataLinkColorEvent = std::function<void(TObject& Sender, TIB_Component* DataLink, TColor& Color)>;

// The components of one registry, first to last.
using TIB_ComponentList = std::vector<TIB_Component*>;

// The key to the session's registration calls: only a component makes one
// (TIB_Component::RegistryKey), so only components join and leave the
// registries, each for itself.
class TIB_RegistryKey {
 private:
  TIB_RegistryKey() = default;
  friend class TIB_Component;
};

class TIB_Session : public TIB_SessionBase {
 public:
  explicit TIB_Session(TComponent* AOwner = nullptr);
  ~TIB_Session() override;

  static TIB_Session* DefaultSession();
  bool IsDefaultSession() const { return FIsDefaultSession; }

  // ---- Registries ---------------------------------------------------------
  TIB_ComponentList Session_Components, Session_Connections, Session_ConnectionLinks, Session_Transactions,
      Session_TransactionLinks, Session_Statements, Session_Datasets, Session_DataSources, Session_DataLinks;
  // Components bound to this session (each holds one reference).
  int ComponentRefCount() const { return cntComponents.load(); }

  // ---- Busy and yield -----------------------------------------------------
  void BeginBusy(bool Yield);
  void EndBusy();
  bool GetIsBusy() const { return FBusyLevel > 0 || FTimerIsBusy; }
  int BusyLevel() const { return FBusyLevel; }
  int YieldLevel() const { return FYieldLevel; }
  void BeginLockCursor() { ++FLockCursorLevel; }
  void EndLockCursor() { --FLockCursorLevel; }
  void BeginCallbackFreeze() { ++FCallbackFreezeLevel; }
  void EndCallbackFreeze() {
    if (FCallbackFreezeLevel > 0) --FCallbackFreezeLevel;
  }
  int CallbackFreezeLevel() const { return FCallbackFreezeLevel; }

  TNotifyEvent OnBeginBusy, OnEndBusy, OnBeginYield, OnEndYield;
  // True when a busy bracket can be seen: a busy or yield event is
  // assigned, or the screen cursor follows the brackets.
  bool BusyWatched() const { return FUseCursor || OnBeginBusy || OnEndBusy || OnBeginYield || OnEndYield; }

  // ---- Screen cursor and timer (only with an application handler) ----------
  bool UseCursor() const { return FUseCursor; }
  void SetUseCursor(bool v) { FUseCursor = v; }
  int16_t BusyCursor() const { return FBusyCursor; }
  void SetBusyCursor(int16_t v) { FBusyCursor = v; }
  int16_t YieldCursor() const { return FYieldCursor; }
  void SetYieldCursor(int16_t v) { FYieldCursor = v; }
  uint32_t RestoreCursorTicks() const { return FRestoreCursorTicks; }
  void SetRestoreCursorTicks(uint32_t v) { FRestoreCursorTicks = v; }
  void CheckScreenCursor(bool ForceOff);
  uint32_t TimerInterval() const { return FTimerInterval; }
  // A value other than 0 needs an application handler.
  void SetTimerInterval(uint32_t Value);

  // ---- Passive maintenance --------------------------------------------------
  // One step of the round robin: one component, or the session's own
  // OnSessionTimer at the end of a round.
  void ProcessPassiveTasks(bool& IsDone, bool& IsWaiting, bool& IsAborted);
  // Adds or removes a component in the round as it needs maintenance.
  void ResetPassiveMaintenance(TIB_Component* C);
  void DoTimer();
  const TIB_ComponentList& TimerItems() const { return FTimerItems; }
  int TimerItemIndex() const { return FTimerItemIndex; }
  TIB_SessionTimerEvent OnSessionTimer;

  // Called by statements during long operations.
  void DoAppCallback(TObject* Sender) override;

  // ---- Wake-up --------------------------------------------------------------
  void WakeUp(TObject* Sender, bool UseDefaultWakeUp);
  TNotifyEvent GetWakeup();
  void SetWakeup(TNotifyEvent e);

  // ---- Lookups ----------------------------------------------------------------
  // "name" or "owner.name", names compared without case.
  TIB_Connection* FindConnection(const std::string& Name) const;
  TIB_Transaction* FindTransaction(const std::string& Name) const;
  TIB_Connection* GetConnectionByName(const std::string& DatabaseName) const;

  // ---- Focus and default connection ------------------------------------------
  TIB_Connection* FocusedConnection() const { return FFocusedConnection; }
  TIB_Transaction* FocusedTransaction() const { return FFocusedTransaction; }
  TIB_TranComponent* FocusedDataset() const { return FFocusedDataset; }
  TIB_Component* FocusedDataSource() const { return FFocusedDataSource; }
  void SetFocusedConnection(TIB_Connection* C);
  void SetFocusedTransaction(TIB_Transaction* T);
  void SetFocusedDataset(TIB_TranComponent* D);
  void SetFocusedDataSource(TIB_Component* S);
  void AnnounceConnection(TIB_Connection* C);
  void AnnounceTransaction(TIB_Transaction* T);
  void AnnounceDataSource(TIB_Component* S);
  TIB_Connection* DefaultConnection() const { return FDefaultConnection; }
  void SetDefaultConnection(TIB_Connection* C);
  bool AllowDefaultConnection() const { return FAllowDefaultConnection; }
  void SetAllowDefaultConnection(bool v) { FAllowDefaultConnection = v; }
  bool AllowDefaultTransaction() const { return FAllowDefaultTransaction; }
  void SetAllowDefaultTransaction(bool v) { FAllowDefaultTransaction = v; }
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool v) { FStoreActive = v; }
  uint32_t NextCursorNameSeed() { return ++FCursorNameSeed; }
  TIB_Component* SessionPropsAsserted() const { return FSessionPropsAsserted; }
  void SetSessionPropsAsserted(TIB_Component* c) { FSessionPropsAsserted = c; }

  // ---- Closing and errors -------------------------------------------------------
  // Closes every registered connection, last first.
  void CloseConnections();
  void FlushResources() override;
  void DoClientLibClosing() override;
  // Marks every connection of this session (read under the registry lock):
  // each ends its attachment on this session's own thread, at its next
  // Connect or Disconnect (TIB_Connection::ClientLibClosedElsewhere).
  void DoClientLibClosedElsewhere() override;
  void DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status, TStringList& ErrorMessage,
                     TStringList& ErrorCodes, int32_t SQLCODE, TStringList& SQLMessage, TStringList& SQL,
                     bool& RaiseException) override;
  int GetExceptionCharID(TObject* Sender) override;
  void HandleInternalException(TObject* Sender, const std::exception& E) override;

  // ---- Colours ---------------------------------------------------------------------
  TColor Color(TIB_ColorState s) const;
  void SetColor(TIB_ColorState s, TColor c);
  bool IsColorStored(TIB_ColorState s) const { return !FColorSetToDefault[s]; }
  TColor EditingColor() const { return Color(clsEditing); }
  void SetEditingColor(TColor c) { SetColor(clsEditing, c); }
  TColor InsertingColor() const { return Color(clsInserting); }
  void SetInsertingColor(TColor c) { SetColor(clsInserting, c); }
  TColor DeletingColor() const { return Color(clsDeleting); }
  void SetDeletingColor(TColor c) { SetColor(clsDeleting, c); }
  TColor SearchingColor() const { return Color(clsSearching); }
  void SetSearchingColor(TColor c) { SetColor(clsSearching, c); }
  TColor ReadOnlyColor() const { return Color(clsReadOnly); }
  void SetReadOnlyColor(TColor c) { SetColor(clsReadOnly, c); }
  TColor SelectedColor() const { return Color(clsSelected); }
  void SetSelectedColor(TColor c) { SetColor(clsSelected, c); }
  TColor InvalidColor() const { return Color(clsInvalid); }
  void SetInvalidColor(TColor c) { SetColor(clsInvalid, c); }
  TColor PreparedColor() const { return Color(clsPrepared); }
  void SetPreparedColor(TColor c) { SetColor(clsPrepared, c); }
  TColor BrowsingColor() const { return Color(clsBrowsing); }
  void SetBrowsingColor(TColor c) { SetColor(clsBrowsing, c); }
  TIB_GetDataLinkColorEvent OnGetDataLinkColor;
  void DoGetDataLinkColor(TIB_Component* DataLink, TColor& AColor);

  // ---- Used by TIB_Component ----------------------------------------------------
  // A component's reference (SetSession); Release gives the count left.
  void AddComponentRef(TIB_RegistryKey) { ++cntComponents; }
  int ReleaseComponentRef(TIB_RegistryKey) { return --cntComponents; }
  // Takes a component out of every registry and the round, without
  // calling it (a component that goes without its Teardown).
  void ForgetComponent(const void* C, TIB_RegistryKey);
  // Removes a component from a registry of this session, or adds it. The
  // registries change under the session's registry lock, under which
  // another thread may read Session_Connections (a library closed there).
  void RemoveFrom(TIB_ComponentList& list, TIB_Component* C, TIB_RegistryKey);
  void AddTo(TIB_ComponentList& list, TIB_Component* C, TIB_RegistryKey);
  // Takes a component out of the round of passive maintenance.
  void RemoveTimerItem(TIB_Component* C, TIB_RegistryKey);
  // Whether s is the default session that GetDefaultSession made.
  static bool IsLayerDefaultSession(const TIB_Session* s);

 protected:
  void Teardown() override;
  void Notification(TComponent* c, TOperation op) override;

 private:
  friend TIB_Session* GetDefaultSession();
  void Unlist(TIB_ComponentList& list, TIB_Component* C);
  void Forget(const void* C);
  void DropTimerItem(TIB_Component* C);
  void CleanUpComponent(TComponent* C);
  void ClearGlobalReferences();

  // Guards the registries' changes (see RemoveFrom).
  mutable std::recursive_mutex FRegistryLock;
  bool FIsDefaultSession = false;
  TIB_Connection* FDefaultConnection = nullptr;
  TIB_Connection* FFocusedConnection = nullptr;
  TIB_Transaction* FFocusedTransaction = nullptr;
  TIB_TranComponent* FFocusedDataset = nullptr;
  TIB_Component* FFocusedDataSource = nullptr;
  bool FStoreActive = false;
  int FBusyLevel = 0;
  int FYieldLevel = -1;
  int FLockCursorLevel = 0;
  bool FUseCursor = false;
  int16_t FBusyCursor = -17;
  int16_t FYieldCursor = -19;
  int FCurrentCursor = 0;
  uint32_t FTimerInterval = 0;
  uint32_t FRestoreCursorTicks = 100;
  uint32_t FYieldCursorTick = 0;
  uint32_t FBusyCursorTick = 0;
  bool FAllowDefaultConnection = true;
  bool FAllowDefaultTransaction = true;
  uint32_t FCursorNameSeed = 0;
  std::atomic<int> cntComponents{0};
  int FCallbackFreezeLevel = 0;
  TNotifyEvent FOnWakeup;
  TIB_CriticalSection FTimerCS;
  TIB_ComponentList FTimerItems;
  int FTimerItemIndex = 0;
  std::unique_ptr<TIB_Timer> FTimer;
  bool FTimerIsBusy = false;
  bool FTimerIsDone = false;
  bool FTimerIsWaiting = false;
  bool FTimerIsAborted = false;
  // Re-entry guard of DoAppCallback, apart from the round's own flag.
  bool FAppCallbackIsBusy = false;
  bool FColorSetToDefault[TIB_ColorStateCount] = {true, true, true, true, true, true, true, true, true};
  TColor FColors[TIB_ColorStateCount] = {DefaultEditingColor,  DefaultInsertingColor, DefaultDeletingColor,
                                         DefaultSearchingColor, DefaultReadOnlyColor, DefaultSelectedColor,
                                         DefaultInvalidColor,   DefaultPreparedColor, DefaultBrowsingColor};
  TIB_Component* FSessionPropsAsserted = nullptr;
};

// The default session, made on the main thread on first use; null on any
// other thread while none exists, and once the layer has stopped.
TIB_Session* GetDefaultSession();
// Optional hook that supplies the default session.
inline TIB_Session* (*IB_OnCustomGetDefaultSession)() = nullptr;
// The session GetDefaultSession returns once set, or null.
TIB_Session* GlobalDefaultSession();

// All live connections; null once the layer has stopped.
TIB_ThreadList<TIB_Connection>* Connection_List();

}  // namespace lumbro
