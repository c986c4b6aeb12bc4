// Opening, fetching and closing a dataset's cursor.
#include "db/statement/IB_Dataset.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/statement/IB_UpdateSQL.h"

#include <algorithm>
#include <ctime>
#include <sys/time.h>

#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Naming.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_StatementCore.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {


// ---- Construction and teardown ---------------------------------------------------------------------

TIB_Dataset::TIB_Dataset(TComponent* AOwner) : TIB_Statement(AOwner) {
  for (TIB_StringList* l : {&FKeyLinks, &FMasterLinks, &FMasterParamLinks, &FOrderingItems, &FOrderingLinks,
                            &FSearchingLinks}) {
    l->OnChange = [this](TStringList& s) { OnSQLChange(s); };
  }
  for (auto& section : FSQLSections) section.OnChange = [this](TStringList& s) { SQLSectionChange(s); };
  CursorFields().AfterModify = [this](TIB_Row&, TIB_Column* c) {
    ProcessLinkEvent(setFieldsDataChange, c);
  };
  FFieldsAfterModify = &CursorFields().AfterModify.target_type();
  CursorFields().BeforeModify = [this](TIB_Row&, TIB_Column* c) { SysBeforeFieldDataChange(c); };
  Params().AfterModify = [this](TIB_Row&, TIB_Column* c) {
    ProcessLinkEvent(setParamsDataChange, c);
    SysAfterParamsDataChange();
  };
  ListWithTransaction(FListedTransaction, GetTransaction());
  ListWithConnection(GetConnection());
}

TIB_Dataset::~TIB_Dataset() = default;

void TIB_Dataset::Teardown() {
  try {
    AbortFetching(true);
    SysClose();
  } catch (...) {
    // Closing while freeing never raises.
  }
  try {
    KillCursor();
  } catch (...) {
  }
  if (FIsRowLocked) ForgetRowLockSavepoint(FIsRowLocked);
  // The links to master and key sources go before the lists they read.
  for (TIB_DatasetLinkRef* link : {FMasterLink, FKeyLink}) {
    try {
      if (link) link->SetSourceRef(nullptr);
    } catch (...) {
    }
  }
  for (TIB_StringList* l : {&FKeyLinks, &FMasterLinks, &FMasterParamLinks, &FOrderingItems, &FOrderingLinks,
                            &FSearchingLinks}) {
    l->OnChange = nullptr;
  }
  for (auto& section : FSQLSections) section.OnChange = nullptr;
  CursorFields().AfterModify = nullptr;
  CursorFields().BeforeModify = nullptr;
  Params().AfterModify = nullptr;
  FUpdateSQL.reset();
  ListWithTransaction(FListedTransaction, nullptr);
  ListWithTransaction(FListedTransForUpdates, nullptr);
  ListWithConnection(nullptr);
  TIB_Statement::Teardown();
  FFetchingAborted = true;
}

void TIB_Dataset::ListWithTransaction(TIB_Transaction*& Listed, TIB_Transaction* T) {
  if (Listed == T) return;
  TIB_Transaction* old = Listed;
  Listed = T;
  if (old && old != FListedTransaction && old != FListedTransForUpdates) old->SysRemoveDataset(this, TIB_DatasetPeer::PeerKey());
  if (T) T->SysAddDataset(this, TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::ListWithConnection(TIB_Connection* C) {
  if (FListedConnection == C) return;
  if (FListedConnection) FListedConnection->DetachDataset(this, TIB_DatasetPeer::PeerKey());
  FListedConnection = C;
  if (C) C->AttachDataset(this, TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::SetConnection(TIB_Connection* C) {
  TIB_Statement::SetConnection(C);
  ListWithConnection(GetConnection());
}

void TIB_Dataset::SetTransaction(TIB_Transaction* T) {
  TIB_Statement::SetTransaction(T);
  ListWithTransaction(FListedTransaction, GetTransaction());
}

void TIB_Dataset::SetTransactionForUpdates(TIB_Transaction* T) {
  TIB_Statement::SetTransactionForUpdates(T);
  ListWithTransaction(FListedTransForUpdates, IB_TransForUpdates());
}

// ---- Public operations --------------------------------------------------------------------------------

void TIB_Dataset::Open(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum) {
  if (Active()) return;
  ResetFetchingAborted(false);
  BeginBusy(false);
  TryFinally(
      [&] {
        DisableControls();
        TryFinally(
            [&] {
              FOpenBookmark = aBookmark;
              FOpenRefineStr = aRefineStr;
              FOpenRowNum = aRowNum;
              FOpenEof = false;
              SysJustBeforeOpen();
              if (SysOpen(aBookmark, aRefineStr, aRowNum)) SysJustAfterOpen();
            },
            [&] { EnableControls(); });
      },
      [&] { EndBusy(); });
}

void TIB_Dataset::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value)
    Open();
  else
    Close();
}

void TIB_Dataset::Close() {
  if (!BufferActive()) return;
  BeginBusy(false);
  TryFinally(
      [&] {
        if (FFetching) AbortFetching(true);
        SysClose();
      },
      [&] { EndBusy(); });
}

void TIB_Dataset::First() {
  BeginBusy(false);
  TryFinally(
      [&] {
        DisableControls();
        TryFinally(
            [&] {
              if (Active())
                CheckBrowseMode();
              else
                SetPrepared(true);
              SysFirst();
            },
            [&] { EnableControls(); });
      },
      [&] { EndBusy(); });
}

void TIB_Dataset::Next() {
  if (Eof()) throw EIB_DatasetError(this, E_AtEndOfDataset);
  MoveBy(1);
}

int TIB_Dataset::MoveBy(int JumpRecs) {
  int result = 0;
  BeginBusy(false);
  TryFinally(
      [&] {
        DisableControls();
        TryFinally(
            [&] {
              if (!Prepared()) Prepare();
              result = SysMoveBy(JumpRecs);
            },
            [&] { EnableControls(); });
      },
      [&] { EndBusy(); });
  return result;
}

void TIB_Dataset::FetchAll() {
  BeginBusy(false);
  TryFinally(
      [&] {
        if (!Active()) SysOpen();
        SysFetchAll(0, 0);
      },
      [&] { EndBusy(); });
}

bool TIB_Dataset::RefreshAll() {
  if (!Active() && !Refreshing()) return RefreshRows();
  if (!BufferActive() || Refreshing()) return false;
  bool result = false;
  BeginBusy(false);
  TryFinally(
      [&] {
        SysSyncCursorPos();
        result = SysRefresh(true, true, std::string());
      },
      [&] { EndBusy(); });
  return result;
}

bool TIB_Dataset::RefreshRows() {
  if (!BufferActive()) return false;
  bool result = false;
  BeginBusy(false);
  TryFinally(
      [&] {
        SysSyncCursorPos();
        result = SysRefresh(true, false, std::string());
      },
      [&] { EndBusy(); });
  return result;
}

bool TIB_Dataset::RefreshKeys(const std::string& aBookmark) {
  if (!BufferActive()) return false;
  bool result = false;
  BeginBusy(false);
  TryFinally(
      [&] {
        SysSyncCursorPos();
        result = SysRefresh(false, true, aBookmark);
      },
      [&] { EndBusy(); });
  return result;
}

void TIB_Dataset::Execute() {
  if (Active() && IsSelectSQL()) throw EIB_StatementError(this, E_StatementAlreadyOpened);
  TIB_Statement::Execute();
}

void TIB_Dataset::CheckActive() {
  if (!BufferActive()) throw EIB_DatasetError(this, E_DatasetInactive);
}

void TIB_Dataset::CheckPrepared() {
  if (!Prepared()) throw EIB_DatasetError(this, E_StatementNotPrepared);
}

void TIB_Dataset::CheckCanScroll() {
  if (Active() && !GetCanScroll()) throw EIB_DatasetError(this, E_DatasetCannotScroll);
}

bool TIB_Dataset::GetCanScroll() {
  bool result = Refreshing() || SysGetCanScroll();
  if (result && OnGetCanScroll) OnGetCanScroll(*this, result);
  return result;
}

bool TIB_Dataset::SysGetCanScroll() {
  if (!BufferActive() && FState != dssSearch) return false;
  // A lookup moves on its own only where its row can go into its key
  // source's row (or into its search); following the source it always may.
  TIB_DataSourceRef* key = KeySource();
  if (!key || FKeyChildUpdatingLevel > 0) return true;
  return key->RefState() == dssSearch || key->RefCanModify();
}

void TIB_Dataset::SetRowNum(int32_t) { throw EIB_DatasetError(this, E_RowNumNotImplemented); }

bool TIB_Dataset::BufferActive() const {
  return Active() || (Prepared() && BufferRowCount() >= 1);
}

int TIB_Dataset::BufferRowCount() const {
  return const_cast<TIB_Dataset*>(this)->CursorFields().RowState() != rsNone ? 1 : 0;
}

bool TIB_Dataset::BufferEof() {
  // The buffer holds at most the current row, so its row number never
  // passes its row count.
  return FCursorEof || BufferRowCount() == 0;
}

std::string TIB_Dataset::Bookmark() { return KeyFields().GetRowData(); }

void TIB_Dataset::SetBookmark(const std::string&) { throw EIB_DatasetError(this, E_NotImplemented); }

void TIB_Dataset::SetBufferBookmark(const std::string&) { throw EIB_DatasetError(this, E_NotImplemented); }

void TIB_Dataset::InvalidateBookmark(const std::string&) { throw EIB_DatasetError(this, E_NotImplemented); }

void TIB_Dataset::ValidateRows() { throw EIB_DatasetError(this, E_NotImplemented); }

void TIB_Dataset::InvalidateRowNum(int32_t ARowNum) {
  if (ARowNum == FCursorRowNum && !NeedToPost()) SysMoveBy(0);
  ProcessLinkEvent(setInvalidateRows, &ARowNum);
}

void TIB_Dataset::DataChange() {
  ProcessLinkEvent(setParamsDataChange, nullptr);
  ProcessLinkEvent(setFieldsDataChange, nullptr);
}

void TIB_Dataset::FreeServerResources() {
  if (Active() && !WasSingleton()) FetchAll();
  KillCursor();
  FCursorName.clear();
  CursorFields().SetCursorName(std::string());
  TIB_Statement::FreeServerResources();
}

void TIB_Dataset::Loaded() {
  TIB_Statement::Loaded();
  if ((ComponentState() & csFixups) != 0) return;
  if (flag_open_after_load && !Active()) {
    SetActive(true);
    flag_open_after_load = !Active();
  }
}

void TIB_Dataset::InvalidateRows() {
  if (!Refreshing() && !NeedToPost()) SysMoveBy(0);
  ProcessLinkEvent(setInvalidateRows, nullptr);
}

bool TIB_Dataset::ReleaseRowLock(TIB_Transaction* t) {
  if (!FIsRowLocked || FIsRowLocked != t) return false;
  t->SysAdjustPessimisticLockCount(-1, TIB_DatasetPeer::PeerKey());
  ForgetRowLockSavepoint(t);
  FIsRowLocked = nullptr;
  return true;
}

// ---- Open and close ----------------------------------------------------------------------------------

bool TIB_Dataset::SysOpen(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum) {
  bool result = GetActive();
  if (FOpenCurLevel != 0) return result;
  FOpenMaxLevel = 0;
  ++FOpenCurLevel;
  ++FOpenMaxLevel;
  const bool wasSearching = FWasSearching;
  FOpenBookmark = aBookmark;
  FOpenRefineStr = aRefineStr;
  FOpenRowNum = aRowNum;
  if (!aBookmark.empty() || aRowNum != IB_NoRowNum) FOpenEof = false;
  TryFinally(
      [&] {
        DisableControls();
        TryFinally(
            [&] {
              if (ComponentState() & (csLoading | csFixups)) {
                flag_open_after_load = true;
                return;
              }
              CheckTransaction(false, tmReadCursor, true);
              // A searching detail opened on its own takes its master out of
              // search first.
              TIB_Dataset* master = MasterDataset();
              if (FMasterSearch && FState == dssSearch && master && master->State() == dssSearch &&
                  (FMasterSearchFlags & msfOpenMasterOnOpen) != 0)
                master->SysPostSearch(true);
              bool newWasSearching = false;
              if (FState == dssSearch)
                newWasSearching = true;
              else if (wasSearching)
                newWasSearching = Refreshing();
              const uint32_t gen = FFetchingAbortedGen;
              TryFinally([&] { SysExecute(); }, [&] { FWasSearching = newWasSearching; });
              if (gen == FFetchingAbortedGen && GetActive()) result = true;
              // A unidirectional dataset does not position.
              result = result && GetActive() && FOpenCurLevel == FOpenMaxLevel;
            },
            [&] { EnableControls(); });
        // A scrollable lookup opens on its key source's row; a forward-only
        // one finds it as it reads its rows.
        if (result && GetActive() && KeySource() && !Unidirectional() && FKeyChildUpdatingLevel == 0)
          SysKeyDataChange(nullptr);
      },
      [&] { --FOpenCurLevel; });
  return result;
}

void TIB_Dataset::SysJustAfterOpen() {
  // A scrollable lookup stands where its key source put it.
  if (FAutoFetchFirst && Bof() && !(KeySource() && !Unidirectional())) SysMoveBy(1);
}

void TIB_Dataset::SysBeforeOpen() {
  if (Refreshing()) return;
  DoBeforeOpen();
  if (NeedToPost()) SysPost(false, false);
}

void TIB_Dataset::SysAfterOpen() {
  if (!Refreshing()) DoAfterOpen();
}

void TIB_Dataset::SysBeforeClose() {
  if (!Refreshing()) DoBeforeClose();
}

void TIB_Dataset::SysAfterClose() {
  if (!Refreshing()) DoAfterClose();
}

void TIB_Dataset::SysClose() {
  if (!BufferActive() || FClosePending) return;
  FClosePending = true;
  TryFinally(
      [&] {
        SysBeforeClose();
        CheckSession(true);
        TIB_Transaction* tr = GetTransaction();
        const TIB_TransactionState ts = tr ? tr->TransactionState() : tsNone;
        if (ts == tsRollbackRetainingPending || ts == tsRollbackPending || ts == tsRollbackRefreshPending ||
            IsDestroying()) {
          if (NeedToPost()) SysCancel();
        } else {
          CheckBrowseMode();
        }
        if (BufferRowCount() > 0) SysPost(false, false);
        if (!OpenPending()) {
          FClosedBof = RowAtBof();
          FClosedEof = RowAtEof();
          FClosedRowNum = RowNumber();
          FClosedBookmark = RowBookmark();
          FClosedRefineStr = FOrderingField ? GetRefineCriteria() : std::string();
        }
        SysCloseCursor();
        TIB_Statement::SysClose();
        SysAfterClose();
      },
      [&] { FClosePending = false; });
}

void TIB_Dataset::SysCloseCursor() {
  if (FCursorIsOpen) {
    TIB_Transaction* tr = FCursorIsOpen;
    API_CloseCursor();
    tr->CheckOAT();
  }
  CursorGenChanged();
  FCursorWasKilled = nullptr;
}

void TIB_Dataset::API_OpenCursor(const std::string& aCursorName, TIB_Transaction* aTran, ISC_STATUS& ErrCode,
                                 TIB_StatusVector& Status) {
  if (FCursorIsOpen) throw EIB_DatasetError(this, E_CursorAlreadyOpen);
  const std::string name = zurEncodeA(ConnectionCharID(), aCursorName);
  Status = BlankStatus;
  ErrCode = Core().NameCursor(Status.data(), name);
  if (ErrCode != 0) return;
  FCursorIsOpen = aTran;
  FCursorWasKilled = nullptr;
  FKeysReadIn = aTran;
  FKeysReadInStart = aTran ? aTran->StartSequence() : 0;
  if (aTran) aTran->SysAdjustOpenCursors(1, TIB_DatasetPeer::PeerKey());
  CursorGenChanged();
}

void TIB_Dataset::API_CloseCursor() {
  TIB_Statement::API_CloseCursor();
  if (FCursorIsOpen) {
    FCursorIsOpen->SysAdjustOpenCursors(-1, TIB_DatasetPeer::PeerKey());
    FCursorIsOpen = nullptr;
  }
}

void TIB_Dataset::AssignDatasetSettings(TIB_Dataset* From) {
  TIB_StringList TIB_Dataset::*const lists[] = {
      &TIB_Dataset::FKeyLinks,    &TIB_Dataset::FMasterLinks, &TIB_Dataset::FOrderingItems,
      &TIB_Dataset::FSQLUnionItems, &TIB_Dataset::FSQLWhereLow, &TIB_Dataset::FSQLWhereMed,
      &TIB_Dataset::FSQLWhereHigh, &TIB_Dataset::FEditSQL,    &TIB_Dataset::FLockSQL,
      &TIB_Dataset::FDeleteSQL,
  };
  if (From) {
    for (auto list : lists) (this->*list).Assign(From->*list);
    FOrderingItemNo = From->FOrderingItemNo;
    FRequestLive = From->FRequestLive;
    ParamValueLinks().Assign(From->ParamValueLinks());
    SetCallbackInc(From->CallbackInc());
    OnCallback = From->OnCallback;
    FUpdateModeDelete = From->FUpdateModeDelete;
    FUpdateModeEdit = From->FUpdateModeEdit;
    FUpdateModeInsert = From->FUpdateModeInsert;
    return;
  }
  for (auto list : lists) (this->*list).Clear();
  FSearchingLinks.Clear();
  FOrderingItemNo = 0;
  FRequestLive = false;
  FUpdateModeDelete = umAllCursorPos;
  FUpdateModeEdit = umAllCursorPos;
  FUpdateModeInsert = umAllCursorPos;
}

void TIB_Dataset::TakeSearchFrom(const std::string& ClientSQL) {
  std::string where;
  int beg = 0, end = 0;
  GetSQLWhere(ClientSQL, where, beg, end);
  if (where.empty()) return;
  // Blanks at line ends are dropped so the conditions are found.
  for (auto at = where.find(" \r\n"); at != std::string::npos; at = where.find(" \r\n")) where.erase(at, 1);
  std::vector<std::string> own;
  for (int i = 0; i < FMasterLinks.Count(); ++i) {
    const std::string name = Trim(FMasterLinks.IndexNames(i));
    if (name.empty()) continue;
    own.push_back(name + " = ?" + MasterParamName(i));
    own.push_back(name + " = ?/* " + MasterParamName(i) + " */");
    own.push_back(name + " = " + ParamChar() + MasterParamName(i));
  }
  TIB_StringList& joins = UserSQL().JoinLinks();
  for (int i = 0; i < joins.Count(); ++i) own.push_back(Trim(joins.Strings(i)));
  for (const std::string& condition : own) {
    if (condition.empty()) continue;
    const std::string upper = AnsiUpperCase(where);
    const std::string c = AnsiUpperCase(condition);
    for (const std::string& form : {"\r\n  AND " + c, c + "\r\n  AND ", "WHERE " + c}) {
      const auto at = upper.find(form);
      if (at == std::string::npos) continue;
      where.erase(at, form.size());
      break;
    }
  }
  TIB_StringList lines;
  lines.SetText(where);
  SetSQLSection(sqsWhere, lines);
}

void TIB_Dataset::SysReallocate() {
  KillCursor();
  TIB_Statement::SysReallocate();
}

void TIB_Dataset::KillCursor() {
  if (!FCursorIsOpen) return;
  BeginBusy(false);
  TryFinally(
      [&] {
        TIB_Transaction* tr = FCursorIsOpen;
        API_CloseCursor();
        FCursorEof = true;
        FCursorWasKilled = tr;
        if (IB_Session() && IB_Session()->ClientMonitorHooksIn())
          OutputToMonitor(FullName() + ".KillCursor\r\nTransaction: " + GetFullIdentName(tr, false));
        tr->CheckOAT();
        SysAfterFetchCursorEof(true);
      },
      [&] { EndBusy(); });
}

void TIB_Dataset::CheckCursorName() {
  if (FCursorName.empty()) {
    uint32_t seed = 1;
    if (IB_Session()) seed = IB_Session()->NextCursorNameSeed();
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm parts {};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &parts);
    FCursorName = MakeCursorName(this, static_cast<int>(tv.tv_usec / 1000), parts.tm_sec, parts.tm_min, seed);
  }
  CursorFields().SetCursorName(FCursorName);
}

// ---- Fetching ------------------------------------------------------------------------------------------

void TIB_Dataset::CloseOffToEof() {
  FCursorEof = true;
  if (FCursorIsOpen) {
    TIB_Transaction* tr = FCursorIsOpen;
    API_CloseCursor();
    tr->CheckOAT();
  }
  CursorFields().ClearBuffers(rsNone);
  SysAfterFetchCursorEof(false);
  FCallbackInitTick = 0;
}

bool TIB_Dataset::QuietForwardFetch() {
  const TIB_Session* session = IB_Session();
  return FState == dssBrowse && FLastRowState == rsUnmodified && !FFetching &&
         FControlsDisabledLevel == 0 && FMasterDataChangeLevel == 0 && FRefreshCurLevel == 0 && !FIsRowLocked &&
         !BeforeScroll && !AfterScroll && !OnGetCanScroll && !AfterFetchRow && StatementLinkCount() == 0 &&
         !KeySource() &&
         !(session && session->BusyWatched()) && CursorFields().CanRefreshQuietly(*FFieldsAfterModify);
}

bool TIB_Dataset::SysFetchNext() { return FetchNextRow(false); }

bool TIB_Dataset::FetchNextRow(bool Quiet) {
  if (!FCursorIsOpen) throw EIB_DatasetError(this, E_CursorNotOpen);
  CheckSession(true);
  const uint32_t aGen = FFetchingAbortedGen;
  TIB_Row& row = CursorFields();
  // The series' start tick is what the tick limit and the callback pacing
  // measure from; the clock is read only while one of them may ask.
  const auto dialect = static_cast<unsigned short>(SQLDialect());
  TIB_StatusVector status;
  for (;;) {
    if (FFetchingAbortedGen != aGen) return false;
    uint32_t curTick = FCallbackInitTick;
    if (FCallbackInitTick == 0 || FMaxTicks > 0 || FFetching || FMasterDataChangeLevel > 0) {
      curTick = CallbackTick();
      if (FCallbackInitTick == 0 || FCallbackInitTick > curTick) FCallbackInitTick = curTick;
    }
    // The client writes the vector whole on an error; until then its first
    // entries say "no error".
    std::fill_n(status.begin(), 3, ISC_STATUS{0});
    ISC_STATUS code = FetchEndCode;
    XSQLDA* da = row.PSQLDA();
    const bool limitReached = (FMaxRows > 0 && FMaxRows <= FCursorRowNum) ||
                              (FMaxTicks > 0 && curTick - FCallbackInitTick >= FMaxTicks) || !da || da->sqld == 0;
    if (!limitReached) code = Core().FetchWith(status.data(), dialect, da);
    if (code == 0) {
      ++FCursorRowNum;
      if (Quiet) {
        row.RefreshQuietly();
        return true;
      }
      row.RefreshBuffers(true, true, true);
      if (FFetchingAbortedGen != aGen) {
        if (FFetching) DoCallback(cbsAborted);
        return false;
      }
      if (SysAfterFetchCursorRow()) {
        if (FFetching) DoCallback(cbsRowDelivered);
        return true;
      }
      --FCursorRowNum;
      if (FFetching) DoCallback(cbsRowRejected);
      if (FCursorEof) return false;
      continue;
    }
    if (IsFetchEnd(code)) {
      CloseOffToEof();
      if (FFetching) DoCallback(cbsEnd);
      return false;
    }
    if (IsDeadlockError(code)) {
      try {
        Session().HandleException(this, code, status.data(), true);
      } catch (...) {
        CloseOffToEof();
        throw;
      }
      // A handler that suppressed the deadlock: the loop ends here instead
      // of fetching again without bound.
      if (FFetching) DoCallback(cbsDeadlock);
      return false;
    }
    TryFinally([&] { Session().HandleException(this, code, status.data(), true); }, [&] { CloseOffToEof(); });
    return false;
  }
}

bool TIB_Dataset::SysAfterFetchCursorRow() {
  SysGetTempBlobs();
  LaunchDSEvent(AfterFetchRow);
  if (Unidirectional() && FControlsDisabledLevel >= 1) ProcessLinkEvent(setFieldsDataChange, nullptr);
  return true;
}

void TIB_Dataset::SysAfterFetchCursorEof(bool) { LaunchDSEvent(AfterFetchEof); }

bool TIB_Dataset::SysFetchSingle() {
  if (Active()) SysClose();
  SetPrepared(true);
  if (ParamCount() > 0) Params().PostBlobBuffers(false);
  CursorFields().ClearBuffers(rsNone);
  FCursorEof = true;
  FCursorRowNum = 0;
  ISC_STATUS code = 0;
  TIB_StatusVector status = BlankStatus;
  API_Execute2(CheckTransaction(true, tmReadRecord, true), code, status);
  if (code == 0) {
    FCursorRowNum = 1;
    TIB_Statement::SysAfterExecuteForOutput();
    SetState(dssBrowse);
    CursorFields().RefreshBuffers(true, true, true);
    if (!SysAfterFetchCursorRow()) {
      TIB_Statement::SysClose();
      FCursorRowNum = 0;
      SetState(dssPrepared);
      CursorFields().ClearBuffers(rsNone);
      SysAfterFetchCursorEof(false);
    }
    return Active();
  }
  const TIB_StatementType t = StatementType();
  if (code == isc_stream_eof && TreatSingletonEmptySetAsEof() && (t == stSelect || t == stSelectForUpdate)) code = FetchEndCode;
  if (IsFetchEnd(code))
    SysAfterFetchCursorEof(false);
  else
    Session().HandleException(this, code, status.data(), true);
  return Active();
}

void TIB_Dataset::SysFirst() {
  SysBeforeScroll();
  if (Active()) SysClose();
  SysOpen();
  if (Bof() && !Eof() && Active()) SysFetchNext();
  SysAfterScroll();
}

void TIB_Dataset::SysLast() {
  SysBeforeScroll();
  if (!Active()) SysOpen();
  SysFetchAll(0, 0);
  SysAfterScroll();
}

int TIB_Dataset::SysMoveBy(int JumpRecs) {
  SysBeforeScroll();
  const int result = SysCursorMoveByRow(JumpRecs);
  if (result >= 1) SysAfterScroll();
  return result;
}

int TIB_Dataset::SysCursorMoveByRow(int JumpRecs) {
  if (Unidirectional() && JumpRecs < 0) throw EIB_StatementError(this, E_CursorIsUnidirectional);
  if (JumpRecs == 0) {
    CursorFields().SysAfterModify(nullptr);
    return 0;
  }
  if (!Active() && !SysOpen()) return 0;
  if (JumpRecs < 0 || FCursorEof || !FCursorIsOpen) return 0;
  const uint32_t abortGen = FFetchingAbortedGen;
  ResetFetchingAborted(false);
  if (FScanningLevel == 0) FMaxScanLevel = 0;
  ++FScanningLevel;
  ++FMaxScanLevel;
  const uint32_t cursorGen = FCursorGen;
  int result = 0;
  TryFinally(
      [&] {
        if (JumpRecs == 1) {
          const int32_t before = FCursorRowNum;
          SysFetchNext();
          result = (abortGen != FFetchingAbortedGen || cursorGen != FCursorGen) ? 0 : FCursorRowNum - before;
          return;
        }
        BeginCallbackFetching();
        TryFinally(
            [&] {
              DisableControls();
              TryFinally(
                  [&] {
                    while (result < JumpRecs) {
                      const int32_t before = FCursorRowNum;
                      SysFetchNext();
                      if (abortGen != FFetchingAbortedGen || cursorGen != FCursorGen) {
                        result = 0;
                        break;
                      }
                      result += FCursorRowNum - before;
                      if (FCursorEof) break;
                    }
                  },
                  [&] { EnableControls(); });
            },
            [&] { EndCallbackFetching(); });
      },
      [&] { --FScanningLevel; });
  return result;
}

int TIB_Dataset::SysFetchAll(int aMaxTicks, int aMaxRows) {
  if (Unidirectional() && !GetCanScroll()) return 0;
  if (Unidirectional() && NeedToPost()) CheckBrowseMode();
  const uint32_t abortGen = FFetchingAbortedGen;
  ResetFetchingAborted(false);
  int fetched = 0;
  const auto more = [&] {
    return Active() && !FCursorEof && FCursorIsOpen && !(aMaxRows > 0 && aMaxRows <= FCursorRowNum) &&
           abortGen == FFetchingAbortedGen;
  };
  if (aMaxTicks > 0) {
    const uint32_t deadline = CallbackTick() + static_cast<uint32_t>(aMaxTicks);
    BeginCallbackFreeze();
    TryFinally(
        [&] {
          while (more() && static_cast<int32_t>(deadline - CallbackTick()) > 0) {
            if (SysFetchNext()) ++fetched;
          }
        },
        [&] { EndCallbackFreeze(); });
    return fetched;
  }
  BeginCallbackFetching();
  TryFinally(
      [&] {
        while (more()) {
          if (SysFetchNext()) ++fetched;
        }
      },
      [&] { EndCallbackFetching(); });
  return fetched;
}

int64_t TIB_Dataset::RecordCount() {
  // Also for the datasets that count their rows their own way.
  if (TIB_Dataset* master = SearchingMaster()) return master->RecordCount();
  return SysRecordCount();
}

int64_t TIB_Dataset::SysRecordCount() {
  if (!Active()) TryPrepare();
  if (!Prepared()) return -1;
  if (TIB_Dataset* master = SearchingMaster()) return master->SysRecordCount();
  FCursorRecordCount = SysGetCursorRecordCount();
  return FState == dssInsert ? FCursorRecordCount + 1 : FCursorRecordCount;
}

int64_t TIB_Dataset::SysGetCursorRecordCount() {
  if (!Prepared()) return -1;
  CheckTransaction(true, tmReadRecord, true);
  // The count runs beside the cursor: it neither opens it nor posts a row
  // being edited or inserted (that row is the "+1" of an insert).
  if (MasterSource()) SysMasterDataChange(nullptr);
  TIB_Statement::SysBeforeExecute();
  SysPostSearch(false);
  int64_t result = -1;
  if (OnGetRecordCount) {
    OnGetRecordCount(*this, result);
    return result;
  }
  std::string countSQL;
  PreparedSQLList().ParsedSQLInfo().GetCountSQL(countSQL);
  if (countSQL.empty()) return -1;
  std::string server;
  int commentLen = 0;
  MakeServerSQL(countSQL, nullptr, nullptr, nullptr, server, ParamChar(), true, commentLen, false);
  TIB_ConnectCharacteristics characteristics;
  if (GetConnection()) GetConnection()->GetCharacteristics(characteristics);
  const bool oldODS = characteristics.dbODS_Version > 0 && characteristics.dbODS_Version < 10;
  TIB_StatementCore count;
  count.DeclareOut(oldODS ? SQL_LONG : SQL_INT64, oldODS ? 4 : 8);
  SysExecImmed2(server, ParamCount() > 0 ? Params().PSQLDA() : nullptr, count.OutDa(), tmReadRecord);
  if (IsSQLNull(count.Column(0))) return -1;
  LoadSQLInteger(count.Column(0).sqltype, count.Column(0).sqldata, result);
  return result;
}

bool TIB_Dataset::SysRefreshPosition(const std::string& aBookmark, int32_t aRowNum, bool aEof) {
  (void)aBookmark;
  (void)aEof;
  // A forward-only cursor reaches a row number only by reading up to it.
  if (Active() && FAutoFetchFirst && Bof()) SysCursorMoveByRow(1);
  if (FRefreshAction != raOpen && aRowNum > FCursorRowNum && Active() && !FCursorEof)
    SysCursorMoveByRow(aRowNum - FCursorRowNum);
  return FCursorRowNum == aRowNum && !FCursorEof;
}

bool TIB_Dataset::SysRefresh(bool aRows, bool aKeys, const std::string& aBookmark) {
  if (aRows && !aKeys) {
    InvalidateRows();
    return true;
  }
  if (!BufferActive() && !Refreshing()) return false;
  TIB_Transaction* tr = FCursorIsOpen ? FCursorIsOpen : GetTransaction();
  if (!tr) tr = IB_TransForUpdates();
  if (tr) {
    const TIB_TransactionState ts = tr->TransactionState();
    if ((ts == tsCommitPending || ts == tsRollbackPending) && FCommitAction == caClose) {
      if (FFetching) AbortFetching(true);
      Close();
      return false;
    }
  }
  if (FRefreshCurLevel == 0) {
    FRefreshResult = false;
    FRefreshWasScrolled = false;
    FRefreshMaxLevel = 0;
  }
  ++FRefreshCurLevel;
  ++FRefreshMaxLevel;
  TryFinally(
      [&] {
        DisableControls();
        TryFinally(
            [&] {
              if (!FFetching)
                SysBeforeScroll();
              else if (FScanningLevel == 0)
                AbortFetching(true);
              SysClose();
              if (FRefreshCurLevel == 1) {
                FRefreshBof = FClosedBof;
                FRefreshEof = FClosedEof;
                FRefreshRowNum = FClosedRowNum;
                FRefreshBookmark =
                    (!aBookmark.empty() || FRefreshAction == raOpen || FRefreshAction == raKeepRowNum) ? aBookmark
                                                                                                        : FClosedBookmark;
                FRefreshRefineStr = FClosedRefineStr;
              }
              if (aRows) InvalidateRows();
              const int level = FRefreshMaxLevel;
              SysOpen(FRefreshBookmark, FRefreshRefineStr, IB_NoRowNum);
              const bool reached = SysRefreshPosition(FRefreshBookmark, FRefreshRowNum, FRefreshEof);
              FRefreshWasScrolled = RowNumber() != FRefreshRowNum;
              FRefreshResult = level == FRefreshMaxLevel && reached;
            },
            [&] { EnableControls(); });
      },
      [&] { --FRefreshCurLevel; });
  if (FRefreshCurLevel == 0 && !FFetching && FRefreshWasScrolled) SysAfterScroll();
  FDatasetFlags |= dsfWasRefreshed;
  return FRefreshResult;
}

// ---- Statement steps ------------------------------------------------------------------------------------

void TIB_Dataset::SysExecute() {
  if (Active()) throw EIB_Error(this, E_DatasetOpen);
  if (FState == dssSearch) SysPostSearch(false);
  TIB_Statement::SysExecute();
}

void TIB_Dataset::SysExecSelect(ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  TIB_Transaction* tr = CheckTransaction(true, tmReadCursor, true);
  if (FCursorName.empty()) CheckCursorName();
  API_Execute(tr, ErrCode, Status);
  if (ErrCode == 0) API_OpenCursor(FCursorName, tr, ErrCode, Status);
}

void TIB_Dataset::SysBeforeExecute() {
  if (IsSelectSQL()) SysBeforeOpen();
  // A detail opens with its master's current values.
  if (MasterSource()) SysMasterDataChange(nullptr);
  TIB_Statement::SysBeforeExecute();
}

void TIB_Dataset::SysAfterExecuteForOutput() {
  FParamWasChanged = false;
  TIB_Statement::SysAfterExecuteForOutput();
  const TIB_StatementType t = StatementType();
  if (FAutoFetchAll && (t == stSelect || t == stSelectForUpdate)) {
    if (Unidirectional())
      SysLast();
    else
      SysFetchAll(0, 0);
  }
  if (t == stSelect || t == stSelectForUpdate) SysAfterOpen();
}

void TIB_Dataset::SysAfterPrepare() {
  CheckCursorName();
  MarkColumnsNotInForUpdate();
  TIB_Statement::SysAfterPrepare();
  ClearSearchingLinks();
  DoOrderingChanged();
}

void TIB_Dataset::MarkColumnsNotInForUpdate() {
  // The columns the user's SQL names after FOR UPDATE OF are the ones a
  // live dataset writes; every column is marked anew at each prepare.
  TStringList forUpdate;
  const bool live = FRequestLive && !IsBindingCursor() && !ReadOnly();
  if (live) GetSQLForUpdateColumns(UserSQL().Text(), forUpdate);
  TIB_Row& fields = Fields();
  for (int i = 0; i < fields.ColumnCount(); ++i) {
    TIB_Column* c = fields.GetColumns(i);
    if (!c) continue;
    bool named = forUpdate.Count() == 0;
    for (int k = 0; k < forUpdate.Count() && !named; ++k) {
      const std::string entry = Trim(forUpdate.Strings(k));
      named = c->ColIdentMatches(entry) || IdentsMatch(entry, c->SQLName());
    }
    c->SetNotInForUpdate(!named);
  }
}

std::vector<TIB_Statement*> TIB_Dataset::QueryStatements() {
  std::vector<TIB_Statement*> result{this};
  if (FUpdateSQL)
    for (TIB_UpdateKind k : {ukiModify, ukiInsert, ukiDelete, ukiLock, ukiSelectRow})
      if (TIB_UpdateDSQL* d = FUpdateSQL->DSQL(k)) result.push_back(d);
  return result;
}

void TIB_Dataset::CancelQuery() { CancelQueryOf(QueryStatements()); }

void TIB_Dataset::SysUnprepare(bool AllowCache) {
  const bool wasPrepared = Prepared();
  if (FUpdateSQL) FUpdateSQL->SysUnprepare();
  TIB_Statement::SysUnprepare(AllowCache);
  if (wasPrepared && !Prepared()) {
    InvalidateKeyLinksMaps();
    InvalidateMasterLinksMaps();
    if (FKeyLinksAutoDefined) {
      auto handler = std::move(FKeyLinks.OnChange);
      FKeyLinks.OnChange = nullptr;
      FKeyLinks.Clear();
      FKeyLinks.OnChange = std::move(handler);
      FKeyLinksAutoDefined = false;
      FKeyLinksAreDBKEY = false;
    }
    FSQLOrderLinks.Clear();
    FCursorName.clear();
    CursorFields().SetCursorName(std::string());
    // Criteria written for the old statement do not outlive it, nor does
    // a saved copy of them.
    if (!IsDestroying()) {
      ClearSearch();
      SaveSearch();
    }
  }
}

void TIB_Dataset::SysDeallocate(bool AllowCache) {
  KillCursor();
  if (FUpdateSQL) FUpdateSQL->SysDeallocate();
  TIB_Statement::SysDeallocate(AllowCache);
}

void TIB_Dataset::SysPrepareFailed(int Sequence) {
  TIB_Statement::SysPrepareFailed(Sequence);
  FSQLUnionItems.Clear();
  FSQLWhereLow.Clear();
  FSQLWhereMed.Clear();
  FSQLWhereHigh.Clear();
  ParamValueLinks().Clear();
}

bool TIB_Dataset::SysNeedReprepare() { return TIB_Statement::SysNeedReprepare(); }

void TIB_Dataset::SysActiveChange() {
  FCursorRowNum = 0;
  FCursorEof = false;
  if (WasSingleton())
    CursorFields().CleanBuffers(false);
  else
    CursorFields().ClearBuffers(rsNone);
  SysUpdateState();
  if (!Refreshing()) TIB_Statement::SysActiveChange();
}

void TIB_Dataset::SysPreparedChanged() {
  FindOrderingField();
  SetState(Prepared() ? dssPrepared : dssInactive);
  TIB_Statement::SysPreparedChanged();
}

// ---- States and scrolling -----------------------------------------------------------------------------

void TIB_Dataset::SysUpdateState() {
  if (Active())
    SetState(dssBrowse);
  else if (Prepared() && ReturnsToSearch())
    Search();
  else if (Prepared())
    SetState(dssPrepared);
  else
    SetState(dssInactive);
  SysClearLock();
}

bool TIB_Dataset::ReturnsToSearch() {
  // Rows that a search brought go back to that search when they are
  // closed (or when the insert that replaced them is cancelled); not
  // while the dataset is refreshed, reopened, unprepared or freed, nor
  // when its transaction closes.
  if (!FWasSearching || Refreshing() || Unpreparing() || IsDestroying() || OpenPending()) return false;
  if (TIB_Transaction* tr = GetTransaction(); tr && tr->ClosePending()) return false;
  const bool undoingInsert = FIsCancelling && FCancelledState == dssInsert;
  return (FClosePending || undoingInsert) && CanSearch();
}

void TIB_Dataset::CheckBrowseMode() {
  if (!(Unidirectional() && FState == dssInsert)) CheckActive();
  if (FState == dssSearch || FState == dssEdit || FState == dssInsert)
    ProcessLinkEvent(setFieldsUpdateData, nullptr);
  ProcessLinkEvent(setCheckBrowseMode, nullptr);
  if (!NeedToPost()) return;
  SysPost(true, false);
  // Leaving the row gives up a write that the error handler skipped.
  CancelSkippedRow();
}

void TIB_Dataset::SysBeforeScroll() {
  if (!Prepared()) return;
  DoBeforeScroll();
  CheckCanScroll();
  if (Active())
    CheckBrowseMode();
  else if (NeedToPost())
    SysPost(true, false);
}

void TIB_Dataset::SysAfterScroll() {
  if (HoldScroll()) return;
  if (!Unidirectional() && Refreshing()) return;
  if (FIsRowLocked) {
    TIB_Transaction* tr = FIsRowLocked;
    tr->SysAdjustPessimisticLockCount(-1, TIB_DatasetPeer::PeerKey());
    tr->CheckOAT();
    ForgetRowLockSavepoint(tr);
    FIsRowLocked = nullptr;
  }
  SysUpdateKeyLinksData();
  if (CursorFields().RowState() != FLastRowState && !FFetching) {
    SysStateChanged();
    FLastRowState = CursorFields().RowState();
    if (Unidirectional()) DataChange();
  }
  DoAfterScroll();
}

void TIB_Dataset::LaunchDSEvent(const TIB_DatasetEvent& E) {
  if (E && (ComponentState() & (csLoading | csDestroying)) == 0) E(*this);
}

void TIB_Dataset::ProcessLinkEvent(TIB_StatementEventType AEvent, const void* Info) {
  if (AEvent == setFieldsDataChange) {
    if (IsDestroying()) return;
    // A key dataset that searches takes this dataset's key as its criteria.
    if (TIB_Dataset* key = KeyDataset(); key && FKeyLink && key->State() == dssSearch) FKeyLink->SetSearchFromKeyData();
    if (!Unidirectional() && FControlsDisabledLevel > 0) {
      FWasDataChange = true;
      return;
    }
    FWasDataChange = false;
  }
  TIB_Statement::ProcessLinkEvent(AEvent, Info);
}

void TIB_Dataset::SysAfterParamsDataChange() {
  FParamWasChanged = true;
  if (!FRefreshOnParamChange && FMasterDataChangeLevel == 0) return;
  if (Active() && !NeedToPost() && !IsDestroying()) {
    TIB_Connection* c = GetConnection();
    const bool connectionGoing =
        c && (c->ConnectionStatus() == csDisconnectPending || c->ConnectionStatus() == csDropPending);
    if (!connectionGoing) {
      if (FFetching) AbortFetching(true);
      RefreshKeys(RowBookmark());
    }
  }
  FParamWasChanged = false;
}

void TIB_Dataset::ProcessTransactionEvent(TIB_TransactionLink& Sender, TIB_TransactionEventType AEvent) {
  if (&Sender == &TransactionLink() && AEvent == tetBeforeAssignment && Active()) Close();
  TIB_Statement::ProcessTransactionEvent(Sender, AEvent);
  if (AEvent == tetAfterAssignment) {
    ListWithTransaction(FListedTransaction, GetTransaction());
    ListWithTransaction(FListedTransForUpdates, IB_TransForUpdates());
  }
  switch (AEvent) {
    case tetAfterCommitRetaining:
    case tetAfterSavePoint:
    case tetAfterRollbackRetaining:
    case tetAfterLosePoint:
    case tetAfterEnd:
      if (FIsRowLocked && FIsRowLocked == Sender.IB_Transaction()) {
        FIsRowLocked->SysAdjustPessimisticLockCount(-1, TIB_DatasetPeer::PeerKey());
        ForgetRowLockSavepoint(FIsRowLocked);
        FIsRowLocked = nullptr;
      }
      break;
    default:
      break;
  }
}

// ---- TIB_DatasetStates hooks ---------------------------------------------------------------------------

void TIB_Dataset::SysAdjustPostPending(int Delta) {
  if (TIB_Transaction* tr = CheckTransaction(false, tmUnknownWrite, true)) tr->SysAdjustPostPendingCount(Delta, TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::HandleStateChangeError(const std::exception& E) {
  if (IB_Session()) IB_Session()->HandleInternalException(this, E);
}

void TIB_Dataset::SendFieldsDataChange() { ProcessLinkEvent(setFieldsDataChange, nullptr); }

void TIB_Dataset::BeginCallbackFreeze() {
  if (IB_Session()) IB_Session()->BeginCallbackFreeze();
}

void TIB_Dataset::EndCallbackFreeze() {
  if (IB_Session()) IB_Session()->EndCallbackFreeze();
}

int TIB_Dataset::CallbackFreezeLevel() const { return IB_Session() ? IB_Session()->CallbackFreezeLevel() : 0; }

bool TIB_Dataset::CallbacksFrozen() const {
  return IB_Session() && IB_Session()->CallbackFreezeLevel() > 0;
}

bool TIB_Dataset::FireCallback(TIB_CallbackStatus Status, bool& Abort) {
  if (!OnCallback) return false;
  OnCallback(*this, Status, FCursorRowNum, Abort);
  return true;
}

void TIB_Dataset::SysAppCallback() {
  CheckSession(true);
  IB_Session()->DoAppCallback(this);
}

}  // namespace lumbro
