// A dataset's life cycle: construction, the public operations, opening and closing its cursor and
// the statement steps (fetching is in IB_DatasetFetching.cpp, states and events in IB_DatasetEvents.cpp).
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
  // Every link and ordering list sends its changes to OnSQLChange, the key and master lists also
  // report before they change, and each SQL section has its own change handler.
  for (TIB_StringList* l : {&FKeyLinks, &FMasterLinks, &FMasterParamLinks, &FOrderingItems, &FOrderingLinks,
                            &FSearchingLinks}) {
    l->OnChange = [this](TStringList& s) { OnSQLChange(s); };
  }
  for (TIB_StringList* l : {&FKeyLinks, &FMasterLinks, &FMasterParamLinks})
    l->OnChanging = [this](TStringList& s) { OnSQLChanging(s); };
  for (auto& section : FSQLSections) section.OnChange = [this](TStringList& s) { SQLSectionChange(s); };
  // Field edits are forwarded to link listeners, and pending field edits go through
  // SysBeforeFieldDataChange first. Parameter edits are forwarded and then
  // SysAfterParamsDataChange runs.
  CursorFields().AfterModify = [this](TIB_Row&, TIB_Column* c) {
    ProcessLinkEvent(setFieldsDataChange, c);
  };
  // Keeps a pointer to the type_info of the AfterModify handler just installed.
  FFieldsAfterModify = &CursorFields().AfterModify.target_type();
  CursorFields().BeforeModify = [this](TIB_Row&, TIB_Column* c) { SysBeforeFieldDataChange(c); };
  Params().AfterModify = [this](TIB_Row&, TIB_Column* c) {
    ProcessLinkEvent(setParamsDataChange, c);
    SysAfterParamsDataChange();
  };
  // The dataset registers with its transaction and connection during construction, so they know it
  // from the start.
  ListWithTransaction(FListedTransaction, GetTransaction());
  ListWithConnection(GetConnection());
}

TIB_Dataset::~TIB_Dataset() = default;

void TIB_Dataset::Teardown() {
  // Teardown runs in order: abort fetching and close, drop the cursor, release a row-lock
  // savepoint, detach the master and key links, unhook every handler, and finally leave the
  // transaction and connection lists. Errors from closing are swallowed so the rest still runs.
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
  // FIsRowLocked holds the transaction that holds the lock.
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
    // Handlers are removed before the lists and rows they point into are destroyed, so later
    // clearing calls nothing on this dataset.
    l->OnChange = l->OnChanging = nullptr;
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
  // Set last, so any code reached after teardown sees fetching as aborted.
  FFetchingAborted = true;
}

void TIB_Dataset::ListWithTransaction(TIB_Transaction*& Listed, TIB_Transaction* T) {
  // Moves one registration slot to T. The old transaction is removed only when neither slot still
  // names it after the move, because one transaction can fill both the read slot and the updates
  // slot. If both hold A and the updates slot moves to B, A keeps this dataset.
  if (Listed == T) return;
  TIB_Transaction* old = Listed;
  Listed = T;
  if (old && old != FListedTransaction && old != FListedTransForUpdates) old->SysRemoveDataset(this, TIB_DatasetPeer::PeerKey());
  if (T) T->SysAddDataset(this, TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::ListWithConnection(TIB_Connection* C) {
  // Only one connection is tracked: the old one is detached before the new one attaches, and the
  // same connection again is a no-op.
  if (FListedConnection == C) return;
  if (FListedConnection) FListedConnection->DetachDataset(this, TIB_DatasetPeer::PeerKey());
  FListedConnection = C;
  if (C) C->AttachDataset(this, TIB_DatasetPeer::PeerKey());
}

void TIB_Dataset::SetConnection(TIB_Connection* C) {
  // The base class settles the effective connection, and registration follows GetConnection()
  // rather than C itself.
  TIB_Statement::SetConnection(C);
  ListWithConnection(GetConnection());
}

void TIB_Dataset::SetTransaction(TIB_Transaction* T) {
  TIB_Statement::SetTransaction(T);
  ListWithTransaction(FListedTransaction, GetTransaction());
}

void TIB_Dataset::SetTransactionForUpdates(TIB_Transaction* T) {
  TIB_Statement::SetTransactionForUpdates(T);
  // The updates slot follows IB_TransForUpdates(), the effective transaction for updates, rather
  // than T.
  ListWithTransaction(FListedTransForUpdates, IB_TransForUpdates());
}

// ---- Public operations --------------------------------------------------------------------------------

void TIB_Dataset::Open(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum) {
  // Already active is a no-op. The open arguments are stored before SysOpen so the open steps can
  // read them. SysJustAfterOpen runs only when SysOpen reports success, and a failure after the
  // cursor opened closes the dataset again through CloseIfOpenFails.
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
              CloseIfOpenFails([&] {
                if (SysOpen(aBookmark, aRefineStr, aRowNum)) SysJustAfterOpen();
              });
            },
            [&] { EnableControls(); });
      },
      [&] { EndBusy(); });
}

void TIB_Dataset::SetActive(bool Value) {
  // Asking for the current state again is a no-op.
  if (Value == GetActive()) return;
  if (Value)
    Open();
  else
    Close();
}

void TIB_Dataset::Close() {
  // Closes whenever rows are buffered, even if the cursor is no longer active; a running fetch is
  // aborted first.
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
              // An active dataset must be in browse mode before moving to the first row, and a
              // closed one is prepared first.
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
  // Raises at Eof instead of moving; otherwise takes one step through MoveBy.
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
              // Prepares on demand and returns whatever SysMoveBy reports.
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
        // Opens first when needed, then fetches every remaining row.
        if (!Active()) SysOpen();
        SysFetchAll(0, 0);
      },
      [&] { EndBusy(); });
}

bool TIB_Dataset::RefreshAll() {
  // A closed dataset that is not refreshing falls back to RefreshRows, which returns false without
  // buffered rows. A refresh already in progress returns false, so refreshes never nest. The
  // cursor position is synced before refreshing.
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
        // Same steps as RefreshAll, with the second SysRefresh flag false.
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
        // Same steps again, with the first flag false and the given bookmark passed on.
        SysSyncCursorPos();
        result = SysRefresh(false, true, aBookmark);
      },
      [&] { EndBusy(); });
  return result;
}

void TIB_Dataset::Execute() {
  // An open select cannot execute again; other statements go to the base class.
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
  // OnGetCanScroll is called only when the result is true, so the handler can only turn it to
  // false.
  bool result = Refreshing() || SysGetCanScroll();
  if (result && OnGetCanScroll) OnGetCanScroll(*this, result);
  return result;
}

bool TIB_Dataset::SysGetCanScroll() {
  // An inactive dataset cannot scroll except while searching.
  if (!BufferActive() && FState != dssSearch) return false;
  // A lookup moves on its own only where its row can go into its key
  // source's row (or into its search); following the source it always may.
  TIB_DataSourceRef* key = KeySource();
  if (!key || FKeyChildUpdatingLevel > 0) return true;
  return key->RefState() == dssSearch || key->RefCanModify();
}

void TIB_Dataset::SetRowNum(int32_t) { throw EIB_DatasetError(this, E_RowNumNotImplemented); }

bool TIB_Dataset::BufferActive() const {
  // The dataset counts as active while prepared with a current row in the buffer, even after the
  // cursor itself is closed.
  return Active() || (Prepared() && BufferRowCount() >= 1);
}

int TIB_Dataset::BufferRowCount() const {
  // The buffer holds one row at most, so the count is 1 when the cursor row has a state and 0
  // otherwise.
  return const_cast<TIB_Dataset*>(this)->CursorFields().RowState() != rsNone ? 1 : 0;
}

bool TIB_Dataset::BufferEof() {
  // The buffer holds at most the current row, so its row number never
  // passes its row count.
  return FCursorEof || BufferRowCount() == 0;
}

// A bookmark is the data of the key fields' row.
std::string TIB_Dataset::Bookmark() { return KeyFields().GetRowData(); }

void TIB_Dataset::SetBookmark(const std::string&) { throw EIB_DatasetError(this, E_NotImplemented); }

void TIB_Dataset::SetBufferBookmark(const std::string&) { throw EIB_DatasetError(this, E_NotImplemented); }

void TIB_Dataset::InvalidateBookmark(const std::string&) { throw EIB_DatasetError(this, E_NotImplemented); }

bool TIB_Dataset::ValidateRows(int32_t, int32_t) { throw EIB_DatasetError(this, E_NotImplemented); }

void TIB_Dataset::InvalidateRowNum(int32_t ARowNum) {
  // The current row is re-read through SysMoveBy(0) unless it has unposted changes; link listeners
  // then get the row number.
  if (ARowNum == FCursorRowNum && !NeedToPost()) SysMoveBy(0);
  ProcessLinkEvent(setInvalidateRows, &ARowNum);
}

void TIB_Dataset::DataChange() {
  ProcessLinkEvent(setParamsDataChange, nullptr);
  ProcessLinkEvent(setFieldsDataChange, nullptr);
}

void TIB_Dataset::FreeServerResources() {
  // Reads the remaining rows of an open, non-singleton result before killing the cursor and
  // dropping its name.
  if (Active() && !WasSingleton()) FetchAll();
  KillCursor();
  FCursorName.clear();
  CursorFields().SetCursorName(std::string());
  TIB_Statement::FreeServerResources();
}

void TIB_Dataset::Loaded() {
  TIB_Statement::Loaded();
  // During fixups nothing more happens. A dataset flagged to open after loading opens now, and the
  // flag stays set only if it did not become active.
  if ((ComponentState() & csFixups) != 0) return;
  if (flag_open_after_load && !Active()) {
    SetActive(true);
    flag_open_after_load = !Active();
  }
}

void TIB_Dataset::InvalidateRows() {
  // Same as InvalidateRowNum but for all rows, and skipped while refreshing.
  if (!Refreshing() && !NeedToPost()) SysMoveBy(0);
  ProcessLinkEvent(setInvalidateRows, nullptr);
}

bool TIB_Dataset::ReleaseRowLock(TIB_Transaction* t) {
  // Only the transaction that holds the lock can release it, and its pessimistic lock count drops
  // by one.
  if (!FIsRowLocked || FIsRowLocked != t) return false;
  t->SysAdjustPessimisticLockCount(-1, TIB_DatasetPeer::PeerKey());
  ForgetRowLockSavepoint(t);
  FIsRowLocked = nullptr;
  return true;
}

// ---- Open and close ----------------------------------------------------------------------------------

bool TIB_Dataset::SysOpen(const std::string& aBookmark, const std::string& aRefineStr, int32_t aRowNum) {
  // A nested call returns the active state as found without reopening. The result is kept at the
  // end only if FOpenCurLevel still equals FOpenMaxLevel.
  bool result = GetActive();
  if (FOpenCurLevel != 0) return result;
  FOpenMaxLevel = 0;
  ++FOpenCurLevel;
  ++FOpenMaxLevel;
  const bool wasSearching = FWasSearching;
  FOpenBookmark = aBookmark;
  FOpenRefineStr = aRefineStr;
  FOpenRowNum = aRowNum;
  // A bookmark or row number asks for a position, so any Eof request from before is cleared.
  if (!aBookmark.empty() || aRowNum != IB_NoRowNum) FOpenEof = false;
  TryFinally(
      [&] {
        DisableControls();
        TryFinally(
            [&] {
              // While loading, the open is deferred: the flag makes Loaded open the dataset later,
              // and the active state is returned as found.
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
              // The searching flag is set when the dataset is searching now; an earlier one is
              // kept only during a refresh. It is written in a finally block, so it holds even
              // when executing fails.
              bool newWasSearching = false;
              if (FState == dssSearch)
                newWasSearching = true;
              else if (wasSearching)
                newWasSearching = Refreshing();
              // If fetching is aborted during execute, the generation changes and the result is
              // not set to true.
              const uint32_t gen = FFetchingAbortedGen;
              TryFinally([&] { CloseIfOpenFails([&] { SysExecute(); }); },
                         [&] { FWasSearching = newWasSearching; });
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

void TIB_Dataset::CloseIfOpenFails(const std::function<void()>& OpenSteps) {
  // Only an open that started from a closed dataset is undone; a failure on an already active
  // dataset just propagates.
  const bool opening = !GetActive();
  try {
    OpenSteps();
  } catch (...) {
    // An open that fails after its cursor opened (placing its first rows,
    // reading from a position) would leave an active dataset on rows it
    // never read, and every move would fail the same way.
    if (opening && BufferActive()) {
      try {
        SysClose();
      } catch (...) {
        // The open's own error is the one to report.
      }
    }
    throw;
  }
}

void TIB_Dataset::SysJustAfterOpen() {
  // A scrollable lookup stands where its key source put it.
  if (FAutoFetchFirst && Bof() && !(KeySource() && !Unidirectional())) SysMoveBy(1);
}

void TIB_Dataset::SysBeforeOpen() {
  if (Refreshing()) return;
  DoBeforeOpen();
  // Unposted edits are posted before opening, except during a refresh.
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
  // FClosePending blocks re-entry from events raised while closing. During a rollback or
  // destruction, pending edits are cancelled; otherwise CheckBrowseMode applies. Unless an open is
  // pending, the Bof/Eof flags, row number, bookmark and refine criteria are saved for a later
  // reopen.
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
  // The transaction is captured before API_CloseCursor clears FCursorIsOpen, so CheckOAT can still
  // run on it.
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
  // Opening twice raises. The name is encoded in the connection's character set. On error ErrCode
  // is returned and nothing changes. On success the transaction's open-cursor count rises by one,
  // and API_CloseCursor lowers it again.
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
  // The base class closes first; then the count drops and the pointer is cleared.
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
  // With a source, the SQL lists, ordering, live request, callbacks and update modes are copied.
  // With null, they reset to defaults: cursor-position update modes, and mod-where-mod for cached
  // updates. FSearchingLinks is cleared only on reset.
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
    FCachedUpdateModeDelete = From->FCachedUpdateModeDelete;
    FCachedUpdateModeEdit = From->FCachedUpdateModeEdit;
    FCachedUpdateModeInsert = From->FCachedUpdateModeInsert;
    SysSyncUpdateMode();
    return;
  }
  for (auto list : lists) (this->*list).Clear();
  FSearchingLinks.Clear();
  FOrderingItemNo = 0;
  FRequestLive = false;
  FUpdateModeDelete = umAllCursorPos;
  FUpdateModeEdit = umAllCursorPos;
  FUpdateModeInsert = umAllCursorPos;
  FCachedUpdateModeDelete = umModWhereMod;
  FCachedUpdateModeEdit = umModWhereMod;
  FCachedUpdateModeInsert = umModWhereMod;
  SysSyncUpdateMode();
}

void TIB_Dataset::TakeSearchFrom(const std::string& ClientSQL) {
  // Takes the WHERE of client SQL, removes the conditions the dataset adds itself (master links in
  // three parameter notations, plus join links) and keeps the rest as the where section. With join
  // "X.ID = Y.ID", "WHERE X.ID = Y.ID\r\n  AND B > 1" matches the second form and becomes "WHERE B
  // > 1".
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
    // The text is upper-cased anew for each condition so matching ignores case, while the erase
    // edits the original text at the same position; only the first matching form is removed.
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
  // No-op without an open cursor. Marks Eof, remembers the transaction the cursor was killed in,
  // and runs the after-Eof handling.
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
  // A missing name is built from the milliseconds, seconds and minutes of local time plus a
  // session seed, which is 1 when there is no session.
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

// ---- Statement steps ------------------------------------------------------------------------------------

void TIB_Dataset::SysExecute() {
  // An open dataset cannot execute, and a pending search is posted first.
  if (Active()) throw EIB_Error(this, E_DatasetOpen);
  if (FState == dssSearch) SysPostSearch(false);
  TIB_Statement::SysExecute();
}

void TIB_Dataset::SysExecSelect(ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  // The cursor is opened only after a successful execute, and both steps report through ErrCode
  // and Status.
  TIB_Transaction* tr = CheckTransaction(true, tmReadCursor, true);
  if (FCursorName.empty()) CheckCursorName();
  API_Execute(tr, ErrCode, Status);
  if (ErrCode == 0) API_OpenCursor(FCursorName, tr, ErrCode, Status);
}

void TIB_Dataset::SysBeforeExecute() {
  // Select statements run the before-open steps, which include posting pending edits.
  if (IsSelectSQL()) SysBeforeOpen();
  // A detail opens with its master's current values.
  if (MasterSource()) SysMasterDataChange(nullptr);
  TIB_Statement::SysBeforeExecute();
}

void TIB_Dataset::SysAfterExecuteForOutput() {
  FParamWasChanged = false;
  TIB_Statement::SysAfterExecuteForOutput();
  const TIB_StatementType t = StatementType();
  // After a select executes, auto-fetch-all moves to the last row on a unidirectional dataset or
  // reads every row otherwise; the after-open step then runs.
  if (FAutoFetchAll && (t == stSelect || t == stSelectForUpdate)) {
    if (Unidirectional())
      SysLast();
    else
      SysFetchAll(0, 0);
  }
  if (t == stSelect || t == stSelectForUpdate) SysAfterOpen();
}

void TIB_Dataset::SysAfterPrepare() {
  // The cursor name and FOR UPDATE marks are set before the base class finishes preparing.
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
  // With no FOR UPDATE list, which includes every dataset that is not live, each column counts as
  // named and is writable; otherwise a column matches by its identifier or SQL name.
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
  // Runs only on a real change from prepared to unprepared. Auto-defined key links are cleared
  // with their change handler detached, so clearing them triggers no SQL change handling, and the
  // handler is restored afterwards.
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
  // The cursor is killed before the update statements and the base class deallocate.
  KillCursor();
  if (FUpdateSQL) FUpdateSQL->SysDeallocate();
  TIB_Statement::SysDeallocate(AllowCache);
}

void TIB_Dataset::SysPrepareFailed(int Sequence) {
  // The parsed SQL pieces and parameter value links are cleared after a failed prepare.
  TIB_Statement::SysPrepareFailed(Sequence);
  FSQLUnionItems.Clear();
  FSQLWhereLow.Clear();
  FSQLWhereMed.Clear();
  FSQLWhereHigh.Clear();
  ParamValueLinks().Clear();
}

bool TIB_Dataset::SysNeedReprepare() { return TIB_Statement::SysNeedReprepare(); }

void TIB_Dataset::SysActiveChange() {
  // Resets the cursor position; a singleton has its buffers cleaned, not cleared, and the base
  // notification is skipped during a refresh.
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
  // The ordering field is looked up again, and the state follows whether the dataset is prepared.
  FindOrderingField();
  SetState(Prepared() ? dssPrepared : dssInactive);
  TIB_Statement::SysPreparedChanged();
}

}  // namespace lumbro
