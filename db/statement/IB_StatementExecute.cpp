// Executing a statement on the server, and what the server tells of it afterwards: its type, plan
// and rows affected.
#include "db/statement/IB_Statement.h"

#include <string>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

// Runs in a fixed order: prepare (it throws if that fails), then the before-execute events,
// clearing cursor buffers, posting parameter blob buffers, and the execute itself. Any exception
// from the execute runs SysExecuteFailed and is rethrown. After that, the parameters are finished,
// the active state follows the result, and the after-execute events fire.
void TIB_Statement::SysExecute() {
  if (!SysPrepare()) throw EIB_StatementError(this, E_StatementFailedToPrepare);
  SysBeforeExecute();
  if (FCursorFieldCount > 0) FCursorFields->CleanBuffers(false);
  if (FParamCount > 0) FParams->PostBlobBuffers(false);
  // Cleared here so that only an execute that filled output columns marks the result as a
  // singleton.
  FWasSingleton = false;
  ISC_STATUS errCode = 0;
  TIB_StatusVector status{};
  try {
    SysExecStatement(errCode, status);
    // A fetch-end code means an empty result, not an error; it is dealt with below by
    // SysAfterExecuteWithEof.
    if (errCode != 0 && !IsFetchEnd(errCode)) Session().HandleException(this, errCode, status.data(), true);
  } catch (...) {
    SysExecuteFailed();
    throw;
  }
  TryFinally(
      [&] {
        if (FParamCount > 0) FParams->AfterPostBuffers(true);
      },
      [&] {
        // A statement without output columns has no active state to change.
        if (FCursorFieldCount == 0) return;
        // Fetch end deactivates the statement; anything else activates it for output.
        if (IsFetchEnd(errCode))
          SysAfterExecuteWithEof();
        else
          SysAfterExecuteForOutput();
      });
  SysAfterExecute();
}

void TIB_Statement::SysBeforeExecute() {
  DoEvent(BeforeExecute);
  ProcessLinkEvent(setBeforeExecute, nullptr);
  if (FParamCount > 0) ProcessLinkEvent(setParamsUpdateData, nullptr);
}

void TIB_Statement::SysAfterExecute() {
  ProcessLinkEvent(setAfterExecute, nullptr);
  DoEvent(AfterExecute);
}

// Parameter buffers are finished as not posted (false), and only for statement types that post
// parameters: insert, update and execute procedure.
void TIB_Statement::SysExecuteFailed() {
  const TIB_StatementType t = StatementType();
  if ((t == stInsert || t == stUpdate || t == stExecProcedure) && FParamCount > 0) FParams->AfterPostBuffers(false);
}

// For an empty result, the buffers are cleared and a modify is signalled. The statement is
// deactivated only if it was active, so SysActiveChange fires once for each transition.
void TIB_Statement::SysAfterExecuteWithEof() {
  FCursorFields->ClearBuffers(rsNone);
  FCursorFields->SysAfterModify(nullptr);
  if (FActive) {
    FActive = false;
    SysActiveChange();
  }
}

// A singleton execute has already put its row into the buffers, so they are refreshed and
// signalled before the active change fires.
void TIB_Statement::SysAfterExecuteForOutput() {
  if (!FActive) {
    FActive = true;
    if (FWasSingleton) {
      FCursorFields->RefreshBuffers(false, true, true);
      FCursorFields->SysAfterModify(nullptr);
    }
    SysActiveChange();
  }
}

// Maps the statement type to a transaction mode and gets a transaction for it. It fires the DML or
// DDL before-events, runs the matching call and fires the after-events. Finally it decides whether
// the work activated the transaction.
void TIB_Statement::SysExecStatement(ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  const TIB_StatementType type = StatementType();
  TIB_TransactionMode mode = tmUnknown;
  switch (type) {
    case stSelect:
      mode = tmReadCursor;
      break;
    case stInsert:
    case stUpdate:
    case stDelete:
      mode = tmWriteDML;
      break;
    case stDDL:
      mode = tmWriteDDL;
      break;
    case stGetSegment:
      mode = tmReadBlob;
      break;
    case stPutSegment:
      mode = tmWriteBlob;
      break;
    case stExecProcedure:
      // A procedure counts as writing when it is flagged as doing DML or has no output columns.
      // For example, a procedure with three output columns and no DML flag reads.
      mode = (FStoredProcHasDML || FCursorFieldCount == 0) ? tmExecProcWrite : tmExecProcRead;
      break;
    case stStartTrans:
      mode = tmStartTran;
      break;
    case stCommit:
      mode = tmCommitTran;
      break;
    case stRollback:
      mode = tmRollbackTran;
      break;
    case stSelectForUpdate:
      mode = tmReadRecord;
      break;
    case stSetGenerator:
      mode = tmGenID;
      break;
    case stSavePoint:
      mode = tmSavePointTran;
      break;
    default:
      break;
  }
  // Start, commit, rollback and savepoint must not have a transaction started for them; committing
  // must not begin a new one just to end it.
  const bool requestStart = !(type == stStartTrans || type == stCommit || type == stRollback || type == stSavePoint);
  TIB_Transaction* tr = CheckTransaction(requestStart, mode, true);
  const bool dml = mode == tmWriteDML || mode == tmExecProcWrite;
  if (dml) {
    DoEvent(BeforeExecDML);
    ProcessLinkEvent(setBeforeExecDML, nullptr);
  } else if (mode == tmWriteDDL) {
    DoEvent(BeforeExecDDL);
    ProcessLinkEvent(setBeforeExecDDL, nullptr);
    if (GetConnection()) GetConnection()->SysBeforeExecDDL();
  }
  ErrCode = 0;
  // The results are reset before dispatch, so the transaction-control branches, which set neither,
  // leave the code at 0.
  Status = BlankStatus;
  switch (type) {
    case stSelect:
    case stSelectForUpdate:
      SysExecSelect(ErrCode, Status);
      break;
    case stInsert:
    case stExecProcedure:
      API_Execute2(tr, ErrCode, Status);
      break;
    case stUpdate:
    case stDelete:
    case stDDL:
    case stGetSegment:
    case stPutSegment:
    case stSetGenerator:
    case stSavePoint:
      API_Execute(tr, ErrCode, Status);
      break;
    case stStartTrans:
      if (tr) tr->SysStart();
      break;
    case stCommit:
      if (tr) tr->SysCommit(false);
      break;
    case stRollback:
      if (tr) tr->SysRollback(false);
      break;
    default:
      // Any other type, including stUnknown, throws with the type's number appended.
      throw EIB_StatementError(this, std::string(E_UnknownStatement) + ": " + std::to_string(type));
  }
  if (mode == tmWriteDDL) {
    if (GetConnection()) GetConnection()->SysAfterExecDDL();
    DoEvent(AfterExecDDL);
    ProcessLinkEvent(setAfterExecDDL, nullptr);
  } else if (dml) {
    DoEvent(AfterExecDML);
    ProcessLinkEvent(setAfterExecDML, nullptr);
  }
  // Row counts are re-read from the server on the next RowsAffected call.
  flag_rows_affected_invalid = true;
  // The transaction is marked active only when it is started and the execute succeeded or reached
  // fetch end.
  if (tr && tr->Started() && (ErrCode == 0 || IsFetchEnd(ErrCode))) {
    bool activate = type == stInsert || type == stUpdate || type == stDelete || type == stDDL ||
                    (type == stExecProcedure && (FStoredProcHasDML || FCursorFieldCount == 0));
    // Procedures, execute blocks and common table expressions that were not already taken as
    // writes are judged by the real counts. For example, an execute block that updated 2 rows
    // activates the transaction, while one that only read does not.
    if (!activate && (type == stExecProcedure || (type == stSelect && (SQLIsExecuteBlock() || SQLIsCommonTblExp())))) {
      RowsAffected();
      activate = FRowsAffected.UpdateCount > 0 || FRowsAffected.DeleteCount > 0 || FRowsAffected.InsertCount >= 1;
    }
    if (activate) SysActivateTrans(tr);
  }
}

// A select asks for its transaction in record-reading mode, whatever mode SysExecStatement chose.
void TIB_Statement::SysExecSelect(ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  API_Execute2(CheckTransaction(true, tmReadRecord, true), ErrCode, Status);
}

// Executes with no output area; the parameter area is passed only when there are parameters. The
// execution is noted on the transaction before the call.
void TIB_Statement::API_Execute(TIB_Transaction* tr, ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  Status = BlankStatus;
  if (tr) tr->SysNoteExecution(PeerKey());
  ErrCode = FCore.ExecuteWith(Status.data(), tr ? tr->GetPtrHandle() : nullptr,
                              static_cast<unsigned short>(SQLDialect()), FParamCount > 0 ? FParams->PSQLDA() : nullptr);
  const TIB_StatementType t = StatementType();
  // With FTreatSingletonEmptySetAsEof, a select that finds no row reports FetchEndCode instead of
  // isc_stream_eof, so callers treat it like an empty cursor.
  if (ErrCode == isc_stream_eof && FTreatSingletonEmptySetAsEof && (t == stSelect || t == stSelectForUpdate))
    ErrCode = FetchEndCode;
  flag_rows_affected_invalid = true;
  FWasSingleton = false;
  if (IB_Session() && IB_Session()->ClientMonitorHooksIn())
    OutputToMonitor("Execute Statement: " + FullName() + "\r\n  Tran: " + (tr ? tr->Name() : std::string()));
}

// Passes both the input and output areas, so a singleton's row lands directly in the cursor
// fields.
void TIB_Statement::API_Execute2(TIB_Transaction* tr, ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  flag_rows_affected_invalid = true;
  const XSQLDA* in = FParamCount > 0 ? FParams->PSQLDA() : nullptr;
  const XSQLDA* out = FCursorFieldCount > 0 ? FCursorFields->PSQLDA() : nullptr;
  if (tr) tr->SysNoteExecution(PeerKey());
  auto run = [&] {
    Status = BlankStatus;
    ErrCode = FCore.Execute2With(Status.data(), tr ? tr->GetPtrHandle() : nullptr,
                                 static_cast<unsigned short>(SQLDialect()), in, out);
  };
  run();
  const TIB_StatementType t = StatementType();
  if (ErrCode == isc_stream_eof && FTreatSingletonEmptySetAsEof && (t == stSelect || t == stSelectForUpdate))
    ErrCode = FetchEndCode;
  // When the server says the cursor is still open, the cursor is closed and the execute runs once
  // more with a fresh status; the second run's code is the one that is kept.
  if (ErrCode == isc_dsql_error &&
      std::find(Status.begin(), Status.end(), static_cast<ISC_STATUS>(isc_dsql_cursor_open_err)) != Status.end()) {
    API_CloseCursor();
    run();
  }
  // The result is a singleton only when there was an output area to fill.
  FWasSingleton = out != nullptr;
  if (IB_Session() && IB_Session()->ClientMonitorHooksIn())
    OutputToMonitor("Execute2 Statement: " + FullName() + "\r\n  Tran: " + (tr ? tr->Name() : std::string()));
}

void TIB_Statement::API_QuickFetch(ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  flag_rows_affected_invalid = true;
  TIB_Transaction* tr = CheckTransaction(true, tmReadRecord, true);
  API_Execute2(tr, ErrCode, Status);
  // A reading statement with columns whose compiled form the server lost
  // is prepared again from the text it was prepared with, on its own
  // handle, and fetched once more; a failing prepare reports its own error.
  // The rows keep their areas, so the columns stay as they were laid out.
  if (FCursorFieldCount > 0 && !FStoredProcHasDML && IsLostStatementError(ErrCode)) {
    int inVar = 0;
    int outVar = 0;
    API_PrepareText(FPreparedSQL->ParsedSQLInfo().ParsedSQL(), inVar, outVar, ErrCode, Status);
    if (ErrCode == 0) {
      SysCoerceNotRequired();
      API_Execute2(tr, ErrCode, Status);
    }
  }
  // Set whatever ErrCode ended as.
  FWasSingleton = true;
}

void TIB_Statement::API_CloseCursor() {
  // With no handle there is nothing to close. A failing close is reported to HandleException with
  // its last flag false.
  if (!HasHandle()) return;
  ISC_STATUS_ARRAY status = {};
  const ISC_STATUS rc = FCore.CloseWith(status);
  if (rc != 0) Session().HandleException(this, rc, status, false);
}

// ---- Statement type and rows affected --------------------------------------------------------------------

TIB_StatementType TIB_Statement::StatementType() {
  // The type is cached until it is invalidated. A parsed SELECT is known without asking the
  // server: a parsed FOR UPDATE gives stSelectForUpdate. Otherwise the server is asked when the
  // statement is prepared. If neither applies, stUnknown is returned and the flag stays set, so a
  // later call tries again.
  if (flag_statement_type_invalid) {
    TIB_SQLStrings& sql = *FPreparedSQL;
    if (sql.GetBegPos(ssSelect) > 0) {
      FStatementType = sql.GetBegPos(ssForUpdate) > 0 ? stSelectForUpdate : stSelect;
      flag_statement_type_invalid = false;
    } else if (FPrepared && HasHandle()) {
      static const char items[] = {isc_info_sql_stmt_type};
      char buffer[51] = {};
      ISC_STATUS_ARRAY status = {};
      const ISC_STATUS rc = FCore.Info(status, items, sizeof items, buffer, sizeof buffer);
      if (rc != 0) Session().HandleException(this, rc, status, true);
      // The reply is decoded into the type and cached.
      FStatementType = DecodeStatementTypeInfo(buffer, sizeof buffer, this);
      flag_statement_type_invalid = false;
    } else {
      return stUnknown;
    }
  }
  return static_cast<TIB_StatementType>(FStatementType);
}

std::string TIB_Statement::StatementPlan() {
  // The plan is empty when the statement is unprepared or has no handle, and it is cached until
  // flag_statement_plan_invalid is set again.
  if (!FPrepared || !HasHandle()) return std::string();
  if (!flag_statement_plan_invalid) return FStatementPlan;
  static const char items[] = {isc_info_sql_get_plan};
  // A reply that does not fit comes back truncated: ask again with more room.
  for (size_t size = 1024;; size *= 4) {
    std::string buffer(size, '\0');
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc =
        FCore.Info(status, items, sizeof items, buffer.data(), static_cast<short>(std::min<size_t>(size, 32767)));
    if (rc != 0) Session().HandleException(this, rc, status, true);
    const auto at = [&](size_t i) { return static_cast<unsigned char>(buffer[i]); };
    if (at(0) == isc_info_sql_get_plan) {
      // The reply is the item byte, a two-byte little-endian length, then the plan text. For
      // example, length bytes 0x10 0x00 mean 16 characters starting at offset 3.
      const size_t len = at(1) | (at(2) << 8);
      // A length that runs past the buffer means the reply is malformed.
      if (len + 3 > buffer.size()) throw EIB_StatementError(this, E_InvalidSqlInfoData);
      FStatementPlan = Trim(buffer.substr(3, len));
      break;
    }
    if (at(0) == isc_info_truncated && size < 32767) continue;
    // A statement without a plan (not a select or a DML) answers nothing.
    if (at(0) == isc_info_end || at(0) == isc_info_truncated) {
      FStatementPlan.clear();
      break;
    }
    // Any other leading byte is taken as malformed info data.
    throw EIB_StatementError(this, E_InvalidSqlInfoData);
  }
  flag_statement_plan_invalid = false;
  return FStatementPlan;
}

int32_t TIB_Statement::RowsAffected() {
  // Counts are read from the client library only after an execute has invalidated them. Without a
  // handle, the last counts are reused. The number returned is picked by statement type in
  // RowsAffectedByType.
  if (flag_rows_affected_invalid && HasHandle()) {
    CheckSession(true);
    TIB_SessionBase& s = Session();
    s.CheckClientLib(true);
    FRowsAffected = s.IB_ClientLib()->GetRowsAffected(FCore.Handle().Address());
    flag_rows_affected_invalid = false;
  }
  return RowsAffectedByType(StatementType(), FRowsAffected);
}

}  // namespace lumbro
