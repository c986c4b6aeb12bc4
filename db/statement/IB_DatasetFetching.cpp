// Fetching a dataset's cursor rows: next, single, move by, fetch all, record count and refresh.
#include "db/statement/IB_Dataset.h"

#include <algorithm>
#include <string>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

// ---- Fetching ------------------------------------------------------------------------------------------

void TIB_Dataset::CloseOffToEof() {
  // The cursor's transaction is saved before API_CloseCursor so that CheckOAT can still be called
  // on it afterwards. Clearing FCallbackInitTick makes the next fetch series read the clock again
  // to set its start tick.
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

// True only when nothing observes a row change: browse state, an unmodified last row, no fetch
// series, no disabled controls, no nested master change or refresh, no row lock, no scroll or
// fetch handlers, no statement links, no key source, no watched busy session, and fields that can
// refresh quietly.
bool TIB_Dataset::QuietForwardFetch() {
  const TIB_Session* session = IB_Session();
  return FState == dssBrowse && FLastRowState == rsUnmodified && !FFetching &&
         FControlsDisabledLevel == 0 && FMasterDataChangeLevel == 0 && FRefreshCurLevel == 0 && !FIsRowLocked &&
         !BeforeScroll && !AfterScroll && !OnGetCanScroll && !AfterFetchRow && StatementLinkCount() == 0 &&
         !KeySource() &&
         !(session && session->BusyWatched()) && CursorFields().CanRefreshQuietly(*FFieldsAfterModify);
}

// Always takes the full path, with row refresh, abort checks and AfterFetchRow.
bool TIB_Dataset::SysFetchNext() { return FetchNextRow(false); }

bool TIB_Dataset::FetchNextRow(bool Quiet) {
  if (!FCursorIsOpen) throw EIB_DatasetError(this, E_CursorNotOpen);
  CheckSession(true);
  // Any change of FFetchingAbortedGen after this snapshot means fetching was aborted, for example
  // from a handler. The loop then returns false without reading further.
  const uint32_t aGen = FFetchingAbortedGen;
  TIB_Row& row = CursorFields();
  // The series' start tick is what the tick limit and the callback pacing
  // measure from; the clock is read only while one of them may ask.
  const auto dialect = static_cast<unsigned short>(SQLDialect());
  TIB_StatusVector status;
  // The loop runs again only when SysAfterFetchCursorRow rejects a row and the cursor has not
  // reached EOF.
  for (;;) {
    if (FFetchingAbortedGen != aGen) return false;
    uint32_t curTick = FCallbackInitTick;
    if (FCallbackInitTick == 0 || FMaxTicks > 0 || FFetching || FMasterDataChangeLevel > 0) {
      curTick = CallbackTick();
      // A start tick above the current tick means the tick counter wrapped, so the series restarts
      // from now.
      if (FCallbackInitTick == 0 || FCallbackInitTick > curTick) FCallbackInitTick = curTick;
    }
    // The client writes the vector whole on an error; until then its first
    // entries say "no error".
    std::fill_n(status.begin(), 3, ISC_STATUS{0});
    // Starting from FetchEndCode makes a reached limit act as end of data. For example, with
    // FMaxRows 100 and FCursorRowNum 100, no server fetch happens and the cursor is closed off to
    // EOF.
    ISC_STATUS code = FetchEndCode;
    XSQLDA* da = row.PSQLDA();
    const bool limitReached = (FMaxRows > 0 && FMaxRows <= FCursorRowNum) ||
                              (FMaxTicks > 0 && curTick - FCallbackInitTick >= FMaxTicks) || !da || da->sqld == 0;
    if (!limitReached) code = Core().FetchWith(status.data(), dialect, da);
    if (code == 0) {
      ++FCursorRowNum;
      // The quiet path counts the row and refreshes it without events and without an abort check.
      if (Quiet) {
        row.RefreshQuietly();
        return true;
      }
      row.RefreshBuffers(true, true, true);
      // Aborted during RefreshBuffers: the row has been counted but is not delivered.
      if (FFetchingAbortedGen != aGen) {
        if (FFetching) DoCallback(cbsAborted);
        return false;
      }
      if (SysAfterFetchCursorRow()) {
        if (FFetching) DoCallback(cbsRowDelivered);
        return true;
      }
      // Rejected row: its number is taken back so that FCursorRowNum counts only delivered rows.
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
    // If the handler throws, the cursor is closed off to EOF first and the exception is rethrown.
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
    // Any other error goes to the session handler, and the cursor is closed to EOF whether or not
    // the handler throws.
    TryFinally([&] { Session().HandleException(this, code, status.data(), true); }, [&] { CloseOffToEof(); });
    return false;
  }
}

// In this body the row is always accepted. For a unidirectional dataset with disabled controls,
// setFieldsDataChange is still sent for the new row.
bool TIB_Dataset::SysAfterFetchCursorRow() {
  SysGetTempBlobs();
  LaunchDSEvent(AfterFetchRow);
  if (Unidirectional() && FControlsDisabledLevel >= 1) ProcessLinkEvent(setFieldsDataChange, nullptr);
  return true;
}

void TIB_Dataset::SysAfterFetchCursorEof(bool) { LaunchDSEvent(AfterFetchEof); }

// Reopens from scratch: prepared, parameter blobs posted, row cleared, and EOF with row number 0
// until API_QuickFetch returns a row.
bool TIB_Dataset::SysFetchSingle() {
  if (Active()) SysClose();
  SetPrepared(true);
  if (ParamCount() > 0) Params().PostBlobBuffers(false);
  CursorFields().ClearBuffers(rsNone);
  FCursorEof = true;
  FCursorRowNum = 0;
  ISC_STATUS code = 0;
  TIB_StatusVector status = BlankStatus;
  API_QuickFetch(code, status);
  if (code == 0) {
    FCursorRowNum = 1;
    TIB_Statement::SysAfterExecuteForOutput();
    SetState(dssBrowse);
    CursorFields().RefreshBuffers(true, true, true);
    // A rejected row undoes the fetch: the statement is closed, the state goes back to prepared
    // and the EOF event fires.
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
  // An empty singleton select is turned into a plain end of data instead of an error when
  // TreatSingletonEmptySetAsEof holds.
  if (code == isc_stream_eof && TreatSingletonEmptySetAsEof() && (t == stSelect || t == stSelectForUpdate)) code = FetchEndCode;
  if (IsFetchEnd(code))
    SysAfterFetchCursorEof(false);
  else
    Session().HandleException(this, code, status.data(), true);
  return Active();
}

void TIB_Dataset::SysFirst() {
  SysBeforeScroll();
  // The cursor is always closed and reopened, because a forward cursor reaches its first row only
  // by starting over.
  if (Active()) SysClose();
  SysOpen();
  if (Bof() && !Eof() && Active()) SysFetchNext();
  SysAfterScroll();
}

void TIB_Dataset::SysLast() {
  SysBeforeScroll();
  if (!Active()) SysOpen();
  // Zero limits mean no tick or row limit, so every remaining row is read.
  SysFetchAll(0, 0);
  SysAfterScroll();
}

int TIB_Dataset::SysMoveBy(int JumpRecs) {
  SysBeforeScroll();
  const int result = SysCursorMoveByRow(JumpRecs);
  // AfterScroll fires only when at least one row was actually passed.
  if (result >= 1) SysAfterScroll();
  return result;
}

int TIB_Dataset::SysCursorMoveByRow(int JumpRecs) {
  // A negative jump throws on a unidirectional dataset and returns 0 otherwise, because this
  // cursor moves only forward.
  if (Unidirectional() && JumpRecs < 0) throw EIB_StatementError(this, E_CursorIsUnidirectional);
  if (JumpRecs == 0) {
    CursorFields().SysAfterModify(nullptr);
    return 0;
  }
  if (!Active() && !SysOpen()) return 0;
  if (JumpRecs < 0 || FCursorEof || !FCursorIsOpen) return 0;
  const uint32_t abortGen = FFetchingAbortedGen;
  ResetFetchingAborted(false);
  // FMaxScanLevel restarts at the outermost scan and records how deep nested scans went.
  if (FScanningLevel == 0) FMaxScanLevel = 0;
  ++FScanningLevel;
  ++FMaxScanLevel;
  // A changed FCursorGen means the cursor was reopened during the move, and the result is then 0.
  const uint32_t cursorGen = FCursorGen;
  int result = 0;
  TryFinally(
      [&] {
        if (JumpRecs == 1) {
          const int32_t before = FCursorRowNum;
          SysFetchNext();
          // The result is the row-number delta: 1 for a delivered row, 0 at EOF or after a
          // rejection or abort.
          result = (abortGen != FFetchingAbortedGen || cursorGen != FCursorGen) ? 0 : FCursorRowNum - before;
          return;
        }
        BeginCallbackFetching();
        TryFinally(
            [&] {
              DisableControls();
              TryFinally(
                  [&] {
                    // For example, with JumpRecs 5 and 3 rows left, the loop stops at EOF with
                    // result 3.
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
  // A unidirectional dataset that cannot scroll fetches nothing. One with an unposted row is put
  // back into browse mode first.
  if (Unidirectional() && !GetCanScroll()) return 0;
  if (Unidirectional() && NeedToPost()) CheckBrowseMode();
  const uint32_t abortGen = FFetchingAbortedGen;
  ResetFetchingAborted(false);
  int fetched = 0;
  const auto more = [&] {
    // An aMaxRows of 0 means no row limit; otherwise fetching stops once FCursorRowNum reaches it.
    return Active() && !FCursorEof && FCursorIsOpen && !(aMaxRows > 0 && aMaxRows <= FCursorRowNum) &&
           abortGen == FFetchingAbortedGen;
  };
  if (aMaxTicks > 0) {
    const uint32_t deadline = CallbackTick() + static_cast<uint32_t>(aMaxTicks);
    BeginCallbackFreeze();
    TryFinally(
        [&] {
          // The signed difference survives tick wrap-around. For example, a start at tick 1000
          // with aMaxTicks 250 gives deadline 1250, and fetching stops once the tick reaches 1250.
          while (more() && static_cast<int32_t>(deadline - CallbackTick()) > 0) {
            // Only delivered rows are counted; rejected or aborted fetches are not.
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
  // The row being inserted is not yet in the cursor, so it is added. For example, 10 cursor rows
  // while inserting gives 11.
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
    // The handler's value is returned as is; a handler that leaves it untouched yields -1.
    return result;
  }
  std::string countSQL;
  PreparedSQLList().ParsedSQLInfo().GetCountSQL(countSQL);
  // A statement whose parsed SQL yields no count query cannot be counted, so the result is -1.
  if (countSQL.empty()) return -1;
  std::string server;
  int commentLen = 0;
  MakeServerSQL(countSQL, nullptr, nullptr, nullptr, server, ParamChar(), true, commentLen, false);
  TIB_ConnectCharacteristics characteristics;
  if (GetConnection()) GetConnection()->GetCharacteristics(characteristics);
  // A known on-disk structure version below 10 gets a 4-byte SQL_LONG result. Version 0 (unknown)
  // or 10 and above gets an 8-byte SQL_INT64.
  const bool oldODS = characteristics.dbODS_Version > 0 && characteristics.dbODS_Version < 10;
  TIB_StatementCore count;
  count.DeclareOut(oldODS ? SQL_LONG : SQL_INT64, oldODS ? 4 : 8);
  // The count runs with the dataset's current parameters, so master-link values apply.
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
  // For example, a target of row 7 with the cursor on row 1 moves by 6. The result is true only if
  // row 7 is reached exactly and the cursor is not at EOF.
  return FCursorRowNum == aRowNum && !FCursorEof;
}

bool TIB_Dataset::SysRefresh(bool aRows, bool aKeys, const std::string& aBookmark) {
  if (aRows && !aKeys) {
    // Rows alone are invalidated in the buffer; the cursor is not reopened.
    InvalidateRows();
    return true;
  }
  if (!BufferActive() && !Refreshing()) return false;
  TIB_Transaction* tr = FCursorIsOpen ? FCursorIsOpen : GetTransaction();
  if (!tr) tr = IB_TransForUpdates();
  if (tr) {
    const TIB_TransactionState ts = tr->TransactionState();
    // A pending commit or rollback under caClose closes the dataset instead of refreshing it.
    if ((ts == tsCommitPending || ts == tsRollbackPending) && FCommitAction == caClose) {
      if (FFetching) AbortFetching(true);
      Close();
      return false;
    }
  }
  // Only the outermost refresh resets the shared result. Each nested refresh raises
  // FRefreshMaxLevel.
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
              // Only the outermost refresh records the position it closed at. The bookmark is the
              // given one when it is non-empty or the action is raOpen or raKeepRowNum; otherwise
              // it is the closed one.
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
              // A nested refresh started during the reopen raises FRefreshMaxLevel, and then this
              // level reports false.
              FRefreshResult = level == FRefreshMaxLevel && reached;
            },
            [&] { EnableControls(); });
      },
      [&] { --FRefreshCurLevel; });
  // Rows read again are no move of the user's: a lookup does not write the
  // row it lands on into its key source, it follows that source's row.
  if (FRefreshCurLevel == 0 && !FFetching && FRefreshWasScrolled) {
    {
      const TKeySourceKept kept{*this};
      SysAfterScroll();
    }
    FollowKeySource();
  }
  // Set on every path that reopened, whether or not the old position was reached.
  FDatasetFlags |= dsfWasRefreshed;
  return FRefreshResult;
}

}  // namespace lumbro
