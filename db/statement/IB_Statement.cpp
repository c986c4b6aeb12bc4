// The statement's life cycle: connection and transaction, prepare, describe and unprepare with the
// server calls behind them (execution is in IB_StatementExecute.cpp, the row host in IB_StatementRowHost.cpp).
#include "db/statement/IB_Statement.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/statement/IB_Schema.h"

#include <algorithm>
#include <cstring>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_Naming.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_StatementLink.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

// The handle left by FreeServerResources: server resources released.
constexpr isc_stmt_handle kFreedHandle = static_cast<isc_stmt_handle>(~isc_stmt_handle{0});

// True when the vector starts with a cluster whose error code is zero and is followed directly by
// a warning cluster: the call succeeded but left a warning.
bool OnlyWarning(const TIB_StatusVector& s) { return s[0] == 1 && s[1] == 0 && s[2] == isc_arg_warning; }

}  // namespace

// ---- Free helpers ---------------------------------------------------------------------------------

int DecodeStatementTypeInfo(const char* Buffer, int Size, TObject* Sender) {
  // The reply must hold at least the tag and its two length bytes, and the tag must be the
  // statement-type item.
  if (Size < 3 || static_cast<unsigned char>(Buffer[0]) != isc_info_sql_stmt_type)
    throw EIB_StatementError(Sender, E_InvalidSqlInfoData);
  // The length is little-endian in bytes 1 and 2. For example, Buffer {tag, 4, 0, v, ...} with
  // Size 7 gives len 4, passes 3 + 4 <= 7, and returns v.
  const int len = static_cast<unsigned char>(Buffer[1]) | (static_cast<unsigned char>(Buffer[2]) << 8);
  if (len >= 256) throw EIB_StatementError(Sender, E_UnanticipatedSqlInfoLength);
  // A zero length has no value byte, and a length running past Size would read beyond the reply;
  // both count as invalid data.
  if (len < 1 || 3 + len > Size) throw EIB_StatementError(Sender, E_InvalidSqlInfoData);
  return static_cast<unsigned char>(Buffer[3]);
}

// The counter is chosen by statement type. Inserts and updates add the update and insert counts, a
// procedure call adds all three write counts, and any other type gives -1.
int32_t RowsAffectedByType(TIB_StatementType Type, const TIB_RowsAffected& c) {
  switch (Type) {
    case stSelect:
    case stSelectForUpdate:
      return c.SelectCount;
    case stInsert:
    case stUpdate:
      return c.UpdateCount + c.InsertCount;
    case stDelete:
      return c.DeleteCount;
    case stExecProcedure:
      return c.UpdateCount + c.InsertCount + c.DeleteCount;
    default:
      return -1;
  }
}

// Copies SQL unchanged except for the quoted value after a standalone PASSWORD word, which becomes
// '*****'. The upper-cased copy is only used to match the word regardless of case.
std::string MaskPasswords(const std::string& SQL) {
  std::string out;
  const std::string upper = AnsiUpperCase(SQL);
  size_t i = 0;
  while (i < SQL.size()) {
    const char c = SQL[i];
    if (c == '\'' || c == '"') {  // copy a literal or quoted name whole
      size_t j = i + 1;
      while (j < SQL.size()) {
        if (SQL[j] == c) {
          // A doubled quote inside a literal is an escaped quote, so the scan skips both and keeps
          // looking for the closing one.
          if (j + 1 < SQL.size() && SQL[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // For an unterminated literal, j reaches the end, the min clamps the copy to the rest of the
      // text, and i moves past the end, which ends the scan.
      out.append(SQL, i, std::min(j + 1, SQL.size()) - i);
      i = j + 1;
      continue;
    }
    auto isWord = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$'; };
    // Word boundaries on both sides keep names such as MYPASSWORD or PASSWORD_HASH from matching.
    // For example, "PASSWORD 'a''b'" becomes "PASSWORD '*****'".
    if (upper.compare(i, 8, "PASSWORD") == 0 && (i == 0 || !isWord(SQL[i - 1])) &&
        (i + 8 >= SQL.size() || !isWord(SQL[i + 8]))) {
      out.append(SQL, i, 8);
      size_t j = i + 8;
      while (j < SQL.size() && std::isspace(static_cast<unsigned char>(SQL[j]))) out += SQL[j++];
      // Only a quoted value is masked, whichever quote it uses, and the mask is always
      // single-quoted. Otherwise only the word and the blanks after it are copied, and scanning
      // resumes at the next character.
      if (j < SQL.size() && (SQL[j] == '\'' || SQL[j] == '"')) {
        const char q = SQL[j];
        size_t k = j + 1;
        while (k < SQL.size()) {
          if (SQL[k] == q) {
            if (k + 1 < SQL.size() && SQL[k + 1] == q) {
              k += 2;
              continue;
            }
            break;
          }
          ++k;
        }
        out += "'*****'";
        i = k + 1;
      } else {
        i = j;
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// ---- Construction and teardown ----------------------------------------------------------------------

TIB_Statement::TIB_Statement(TComponent* AOwner)
    : TIB_TranComponent(AOwner), FSQL(this), FServerSQL(this), FPreparedSQL(&FSQL) {
  // Three rows are built: parameters, output fields and key fields. Only the key row is flagged as
  // key fields.
  FParams = std::make_unique<TIB_Row>(*this, rtParam);
  FCursorFields = std::make_unique<TIB_Row>(*this, rtField);
  FCursorKeyFields = std::make_unique<TIB_Row>(*this, rtKey);
  FCursorKeyFields->SetIsKeyFields(true);
  // Edits to the SQL and to the calculated fields go through the same handlers, so either one
  // invalidates the statement in the same way.
  FSQL.OnChange = [this](TStringList& s) { OnSQLChange(s); };
  FCalculatedFields.OnChange = [this](TStringList& s) { OnSQLChange(s); };
  for (TStringList* l : {static_cast<TStringList*>(&FSQL), static_cast<TStringList*>(&FCalculatedFields)})
    l->OnChanging = [this](TStringList& s) { OnSQLChanging(s); };
  // Hints only matter to links while the statement is prepared.
  FHints.OnChange = [this](TStringList&) {
    if (FPrepared) ProcessLinkEvent(setHintsChanged, nullptr);
  };
  for (auto& f : FFields) {
    f = std::make_unique<TIB_StringProperty>();
    f->OnChange = [this](TStringList& s) { LayoutChange(s); };
  }
  // Row state and data changes of the parameter and field rows are passed on to every statement
  // link as link events.
  FParams->OnRowStateChanged = [this](TIB_Row&) { ProcessLinkEvent(setParamsStateChanged, nullptr); };
  FParams->AfterModify = [this](TIB_Row&, TIB_Column* c) { ProcessLinkEvent(setParamsDataChange, c); };
  FCursorFields->OnRowStateChanged = [this](TIB_Row&) { ProcessLinkEvent(setFieldsStateChanged, nullptr); };
  FCursorFields->AfterModify = [this](TIB_Row&, TIB_Column* c) { ProcessLinkEvent(setFieldsDataChange, c); };
}

// Only the freed-handle sentinel is dropped here. Release forgets the value without a server call.
TIB_Statement::~TIB_Statement() {
  // Teardown gave the handle back; a sentinel is no handle to free.
  if (FCore.Handle().Get() == kFreedHandle) FCore.Handle().Release();
}

void TIB_Statement::Teardown() {
  try {
    // Errors from deallocation are swallowed so the rest of teardown always runs.
    SysDeallocate(true);
  } catch (...) {
    // Freeing never raises.
  }
  if (FCore.Handle().Get() == kFreedHandle) FCore.Handle().Release();
  while (!FStatementLinkList.empty()) FStatementLinkList.back()->SetStatement(nullptr);
  try {
    SetTransactionForUpdates(nullptr);
    SetTransaction(nullptr);
    SetConnection(nullptr);
  } catch (...) {
  }
  // The setters above may have raised and been swallowed, so any registration still listed is
  // removed directly.
  if (FListedTransaction) FListedTransaction->SysRemoveStatement(this, PeerKey());
  if (FListedTransForUpdates) FListedTransForUpdates->SysRemoveStatement(this, PeerKey());
  if (FListedConnection) FListedConnection->DetachStatement(this, PeerKey());
  FListedTransaction = FListedTransForUpdates = nullptr;
  FListedConnection = nullptr;
  // Handlers are cleared so that changes made while members are destroyed do not call back into
  // this statement.
  FSQL.OnChange = FSQL.OnChanging = nullptr;
  FCalculatedFields.OnChange = FCalculatedFields.OnChanging = nullptr;
  FHints.OnChange = nullptr;
  for (auto& f : FFields) f->OnChange = nullptr;
  FParams->OnRowStateChanged = nullptr;
  FParams->AfterModify = nullptr;
  FCursorFields->OnRowStateChanged = nullptr;
  FCursorFields->AfterModify = nullptr;
  TIB_TranComponent::Teardown();
}

TIB_SessionBase& TIB_Statement::Session() {
  CheckSession(true);
  return *IB_Session();
}

bool TIB_Statement::EventsAllowed() const {
  // Events are suppressed while the component is loading, being destroyed, or resolving fixups.
  return (ComponentState() & (csLoading | csDestroying | csFixups)) == 0;
}

void TIB_Statement::DoEvent(const TIB_StatementEvent& E) {
  if (E && EventsAllowed()) E(*this);
}

// ---- Connection and transaction -------------------------------------------------------------------

void TIB_Statement::SetConnection(TIB_Connection* C) {
  TIB_Connection* old = GetConnection();
  // Moving away from a connection drops the update transaction and the transaction when they are
  // that connection's default or schema-cache transaction, since those belong to the old
  // attachment.
  if (C != old && old) {
    if (IB_TransForUpdates() && IB_TransForUpdates() == old->DefaultTransactionIfSet())
      SetTransactionForUpdates(nullptr);
    if (GetTransaction() &&
        (GetTransaction() == old->DefaultTransactionIfSet() || GetTransaction() == old->SchemaCacheTransaction()))
      SetTransaction(nullptr);
  }
  if (C != old) {
    // A prepared statement or handle belongs to the old attachment, so it is deallocated before
    // the switch.
    if (FPrepared || HasHandle()) SysDeallocate(true);
  }
  if (FListedConnection && FListedConnection != C) {
    FListedConnection->DetachStatement(this, PeerKey());
    FListedConnection = nullptr;
  }
  TIB_TranComponent::SetConnection(C);
  // Registering with the new connection together with FreeNotification lets Notification clear
  // FListedConnection if that connection is destroyed first.
  if (C && FListedConnection != C) {
    C->AttachStatement(this, PeerKey());
    C->FreeNotification(this);
    FListedConnection = C;
  }
  SetSetToDefaultConnection(false);
}

void TIB_Statement::SetTransaction(TIB_Transaction* T) {
  TIB_Transaction* old = GetTransaction();
  if (T != old && old) {
    // Switching to another transaction on the same connection keeps the statement prepared.
    // Clearing the transaction, or moving to another connection, unprepares it.
    if (!T || T->IB_Connection() != old->IB_Connection()) Unprepare();
  }
  if (FListedTransaction && FListedTransaction != T) {
    FListedTransaction->SysRemoveStatement(this, PeerKey());
    FListedTransaction = nullptr;
  }
  TIB_TranComponent::SetTransaction(T);
  if (T && FListedTransaction != T) {
    T->SysAddStatement(this, PeerKey());
    T->FreeNotification(this);
    FListedTransaction = T;
  }
}

void TIB_Statement::SetTransactionForUpdates(TIB_Transaction* T) {
  if (FListedTransForUpdates && FListedTransForUpdates != T) {
    FListedTransForUpdates->SysRemoveStatement(this, PeerKey());
    FListedTransForUpdates = nullptr;
  }
  // Unlike SetTransaction, changing the update transaction never unprepares the statement.
  TIB_TranComponent::SetTransactionForUpdates(T);
  if (T && FListedTransForUpdates != T) {
    T->SysAddStatement(this, PeerKey());
    T->FreeNotification(this);
    FListedTransForUpdates = T;
  }
}

void TIB_Statement::Notification(TComponent* c, TOperation op) {
  if (op == TOperation::opRemove) {
    // c may be partly destroyed: addresses only.
    if (c == FListedTransaction) FListedTransaction = nullptr;
    if (c == FListedTransForUpdates) FListedTransForUpdates = nullptr;
    if (c == FListedConnection) FListedConnection = nullptr;
  }
  TIB_TranComponent::Notification(c, op);
}

void TIB_Statement::ProcessConnectionEvent(TIB_ConnectionLink& Sender, TIB_ConnectionEventType AEvent) {
  TIB_TranComponent::ProcessConnectionEvent(Sender, AEvent);
  switch (AEvent) {
    // A connection is about to be reassigned, so the prepared statement would belong to the wrong
    // attachment.
    case cetBeforeAssignment:
      if (FPrepared) Unprepare();
      break;
    case cetAfterAssignment:
    case cetAfterConnect:
      // The dialect follows the connection, or is 3 when there is none.
      FSQLDialect = GetConnection() ? GetConnection()->SQLDialect() : 3;
      break;
    default:
      break;
  }
}

void TIB_Statement::DoHandleError(TObject* Sender, int32_t ErrCode, const TIB_StatusVector& Status,
                                  TStringList& ErrorMessage, TStringList& ErrorCodes, int32_t SQLCODE,
                                  TStringList& SQLMessage, TStringList& SQL, bool& RaiseException) {
  // While a prepare is in progress, the message gains the prepared text with passwords masked and
  // the statement's full name.
  if (FPreparingSQL) {
    SQL.Add("");
    SQL.Add(MaskPasswords(FPreparedSQL->Text()));
    SQL.Add("");
    ErrorMessage.Add("");
    ErrorMessage.Add("STATEMENT:");
    ErrorMessage.Add(GetFullIdentName(this, true));
    ErrorMessage.Add("");
  }
  TIB_TranComponent::DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                                   RaiseException);
  // The error then goes up the chain: update transaction, transaction, connection. Each one is
  // consulted only while RaiseException is still true, so any of them can suppress the exception.
  if (RaiseException && IB_TransForUpdates())
    IB_TransForUpdates()->DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                                        RaiseException);
  if (RaiseException && GetTransaction())
    GetTransaction()->DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                                    RaiseException);
  if (RaiseException && GetConnection())
    GetConnection()->DoHandleError(Sender, ErrCode, Status, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL,
                                   RaiseException);
}

void TIB_Statement::Loaded() {
  // The flag stays set when the deferred prepare does not succeed, so a later Loaded call tries
  // again.
  if (flag_prepare_after_load) {
    SysPrepare();
    if (FPrepared) flag_prepare_after_load = false;
  }
}

// ---- Public operations ----------------------------------------------------------------------------------

void TIB_Statement::Prepare() {
  BeginBusy(false);
  // The guard pairs EndBusy with BeginBusy even when the prepare raises.
  TScopeGuard end{[this] { EndBusy(); }};
  SysPrepare();
}

void TIB_Statement::Unprepare() {
  // Neither prepared nor holding a handle: there is nothing to release, and busy state is left
  // alone.
  if (!FPrepared && !HasHandle()) return;
  BeginBusy(false);
  TScopeGuard end{[this] { EndBusy(); }};
  SysDeallocate(true);
}

bool TIB_Statement::TryPrepare() {
  if (!FPrepared) {
    // While this flag is set, prepare errors are passed to HandleException as non-raising.
    // Anything that still throws is caught below.
    FTryPreparingSQL = true;
    TScopeGuard clear{[this] { FTryPreparingSQL = false; }};
    try {
      Prepare();
    } catch (...) {
      // A failed try leaves the statement unprepared.
    }
  }
  return FPrepared;
}

void TIB_Statement::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    Unprepare();
}

void TIB_Statement::Execute() {
  BeginBusy(false);
  TScopeGuard end{[this] { EndBusy(); }};
  // Closing first makes every Execute run the statement afresh, even one that is already active.
  SysClose();
  SysExecute();
}

void TIB_Statement::SetActive(bool Value) {
  if (Value)
    SysExecute();
  else
    SysClose();
}

void TIB_Statement::InvalidateSQL() {
  DoEvent(OnInvalidateSQL);
  FSQLIsValid = false;
}

// Zero means no handle was allocated, and kFreedHandle means its server resources were freed.
// Neither counts as a handle.
bool TIB_Statement::HasHandle() const { return FCore.Handle().Get() != 0 && FCore.Handle().Get() != kFreedHandle; }

void TIB_Statement::FreeServerResources() {
  // Without a handle there is nothing to free, and FPrepared and FSQLIsValid are left as they are.
  if (!HasHandle()) return;
  if (FPrepared) InvalidateSQL();
  if (TIB_Connection* c = GetConnection()) {
    // The connection handles deallocation when there is one. Without a connection, the handle is
    // freed directly and a failure is reported without raising.
    c->DeallocateStmtHandle(FCore.Handle(), false);
  } else {
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = FCore.Handle().Free(status);
    if (rc != 0) Session().HandleException(this, rc, status, false);
  }
  FCore.Handle().Release();
  *FCore.Handle().Address() = kFreedHandle;
}

void TIB_Statement::CancelQuery() { CancelQueryOf({this}); }

void TIB_Statement::CancelQueryOf(const std::vector<TIB_Statement*>& Statements) {
  // The server cancels the running operation of an attachment, whichever
  // of its statements runs it: a second cancel of the same attachment would
  // only be refused as having nothing to cancel.
  std::vector<const TIB_Connection*> cancelled;
  // Statements that are null, have no handle, or have no connected connection are skipped. The
  // first statement of each attachment issues the cancel.
  for (TIB_Statement* s : Statements) {
    TIB_Connection* c = s ? s->GetConnection() : nullptr;
    if (!c || !s->HasHandle() || !c->Connected()) continue;
    if (std::find(cancelled.begin(), cancelled.end(), c) != cancelled.end()) continue;
    cancelled.push_back(c);
    // A session without a cancel operation ends the whole call, not just this statement's turn.
    if (!s->Session().HasCancelOperation()) return;
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = s->Session().fb_cancel_operation(status, c->GetPdbHandle(), fb_cancel_raise);
    // A failed cancel is reported as raising.
    if (rc != 0) s->Session().HandleException(s, rc, status, true);
  }
}

void TIB_Statement::CalculateFields() {
  if (!FPrepared) return;
  FCursorFields->BeginUpdate();
  // The guard ends the update with false even when the calculation raises.
  TScopeGuard end{[this] { FCursorFields->EndUpdate(false); }};
  FCursorFields->CalculateFields();
}

// An open statement keeps the text it was prepared with: one invalidated
// meanwhile (a new WHERE section, a filter plan) is prepared at its next
// execute, open or refresh, not under the rows it shows.
void TIB_Statement::PrepareUnlessOpen() {
  // SetPrepared(true) on a statement that is already prepared but not active goes through
  // SysPrepare, which re-prepares only when SysNeedReprepare says so.
  if (!FPrepared || !FActive) SetPrepared(true);
}

TIB_Column* TIB_Statement::ParamByName(const std::string& Name) {
  // The ByName lookups may prepare the statement, while the Find lookups below never do and return
  // null when nothing matches.
  PrepareUnlessOpen();
  return FParams->ByName(Name);
}

TIB_Column* TIB_Statement::FieldByName(const std::string& Name) {
  PrepareUnlessOpen();
  return Fields().ByName(Name);
}

TIB_Column* TIB_Statement::FindParam(const std::string& Name) {
  TIB_Column* c = nullptr;
  return FParams->GetByName(Name, c) ? c : nullptr;
}

TIB_Column* TIB_Statement::FindField(const std::string& Name) {
  TIB_Column* c = nullptr;
  return Fields().GetByName(Name, c) ? c : nullptr;
}

TIB_Column* TIB_Statement::FindKeyField(const std::string& Name) {
  TIB_Column* c = nullptr;
  return FCursorKeyFields->GetByName(Name, c) ? c : nullptr;
}

int TIB_Statement::SQLDialect() const {
  // A dialect of 3 or more is kept. A lower one defers to the connection when there is one; for
  // example, FSQLDialect 1 with a dialect-3 connection gives 3.
  if (FSQLDialect >= 3) return FSQLDialect;
  TIB_Connection* c = GetConnection();
  return c ? c->SQLDialect() : FSQLDialect;
}

// ---- Links ------------------------------------------------------------------------------------------

void TIB_Statement::ProcessLinkEvent(TIB_StatementEventType AEvent, const void* Info) {
  if (AEvent == setAfterExecDDL) {
    // The server's metadata may have changed under the output columns.
    flag_statement_type_invalid = true;
  }
  // The size is read again on each pass, so a link joined during an event still receives it.
  for (size_t i = 0; i < FStatementLinkList.size(); ++i) FStatementLinkList[i]->ProcessEvent(AEvent, Info);
}

void TIB_Statement::JoinLinks(TIB_StatementLink* L) {
  // A link is listed at most once.
  if (std::find(FStatementLinkList.begin(), FStatementLinkList.end(), L) == FStatementLinkList.end())
    FStatementLinkList.push_back(L);
}

void TIB_Statement::MoveLinkToFront(TIB_StatementLink* L) {
  auto it = std::find(FStatementLinkList.begin(), FStatementLinkList.end(), L);
  // The rotation moves L to the front and keeps the others in order: [a, b, c] with c becomes [c,
  // a, b].
  if (it != FStatementLinkList.end()) std::rotate(FStatementLinkList.begin(), it, it + 1);
}

void TIB_Statement::LeaveLinks(TIB_StatementLink* L) {
  FStatementLinkList.erase(std::remove(FStatementLinkList.begin(), FStatementLinkList.end(), L),
                           FStatementLinkList.end());
}

// ---- Prepare ------------------------------------------------------------------------------------------

bool TIB_Statement::SysAllocate() {
  if (!HasHandle()) {
    // A freed sentinel is cleared before allocating, so the connection receives an empty handle.
    if (FCore.Handle().Get() == kFreedHandle) FCore.Handle().Release();
    if (CheckConnection(true)) {
      FCore.SetSession(Session());
      GetConnection()->AllocateStmtHandle(FCore.Handle());
      FSQLDialect = GetConnection()->SQLDialect();
    }
  }
  return HasHandle();
}

bool TIB_Statement::SysPrepare() {
  // A prepare requested while unpreparing is refused.
  if (FUnpreparing) return false;
  bool run = false;
  if (FPrepared) {
    // An already prepared statement runs again only when SysNeedReprepare asks for it. An
    // unprepared one first needs a handle.
    run = SysNeedReprepare();
  } else {
    // While loading or fixing up, the prepare is deferred to Loaded.
    if (ComponentState() & (csLoading | csFixups)) {
      flag_prepare_after_load = true;
      return false;
    }
    run = SysAllocate();
  }
  if (run) {
    TIB_Transaction* tr = CheckTransaction(false, tmPrepare, true);
    bool startedHere = false;
    // A transaction started here for the prepare is committed afterwards when it is still started,
    // not read-only, and has no open cursors.
    if (tr && !tr->Started()) {
      tr->API_Start();
      startedHere = tr->Started();
      if (!tr->Started()) throw EIB_StatementError(this, E_TransactionFailedToStart);
    }
    SysExecPrepare();
    // Text invalidated while it was prepared (a filter or link written into
    // it) is prepared once more, whether or not the first text was taken:
    // the retry's refusal is the one reported.
    if (!FSQLIsValid) {
      FRetryPrepareSQL = true;
      TScopeGuard clear{[this] { FRetryPrepareSQL = false; }};
      SysExecPrepare();
    }
    if (startedHere && tr->Started() && !tr->ReadOnly() && tr->OpenCursors() == 0) tr->API_Commit();
  }
  return FPrepared;
}

void TIB_Statement::SysBeforePrepare() {
  // The connection's character set information is queried before the BeforePrepare event and the
  // link event.
  if (TIB_Connection* c = GetConnection()) c->CharacterSetInfo();
  DoEvent(BeforePrepare);
  ProcessLinkEvent(setBeforePrepare, nullptr);
}

void TIB_Statement::SysExecPrepare() {
  // A nested call made during a prepare, for example from a link event, returns at once.
  if (FPreparingSQL) return;
  // The guards are cleared on every exit, a raising step included.
  TScopeGuard clear{[this] {
    FPreparingSQL = false;
    FRepreparingSQL = false;
  }};
  // A statement that was already prepared is being re-prepared, and its links already know it as
  // prepared.
  const bool reprepare = FPrepared;
  // Whether the links know the statement prepared.
  bool announced = reprepare;
  TIB_StatusVector status{};
  try {
    SysPrepareSteps(reprepare, announced, status);
  } catch (...) {
    DropRaisedPrepare(announced);
    throw;
  }
  // A warning is reported, and the statement stays prepared.
  if (FPrepared && OnlyWarning(status)) Session().HandleException(this, status[1], status.data(), !FTryPreparingSQL);
}

// A prepare that raises, at whatever step, leaves nothing prepared: no
// counts, rows or descriptor areas (a re-prepare loses its rows too, since
// the server's statement is not the one they describe any more). Links
// that knew the statement prepared are told.
void TIB_Statement::DropRaisedPrepare(bool Announced) {
  // FRepreparingSQL is cleared first; otherwise SysPrepareFailed would keep the counts and rows.
  FRepreparingSQL = false;
  FPrepared = false;
  SysPrepareFailed(2);
  if (Announced) {
    SysLayoutChanged();
    SysPreparedChanged();
  }
}

void TIB_Statement::SysPrepareSteps(bool reprepare, bool& announced, TIB_StatusVector& status) {
  if (reprepare) {
    FRepreparingSQL = true;
    // Parameter values are saved before the rows are rebuilt and are restored by name once the
    // prepare succeeds.
    SysStoreParamValueLinks();
  } else {
    SysBeforePrepare();
  }
  // The same text prepared again keeps its parse: the server copy is only
  // renewed when the text or the settings the parse depends on changed.
  if (!ServerSQLStillParsed()) FServerSQL.Assign(FSQL);
  FKeepServerSQL = false;
  FPreparingSQL = true;
  // The prepare works on the server copy, which SysGetRawSQL or the recovery may refine, while
  // FSQL keeps the user's text.
  FPreparedSQL = &FServerSQL;
  FParamValueLinks.Clear();
  // Anything that invalidates the SQL during the steps below sets this back to false, which makes
  // SysPrepare prepare once more.
  FSQLIsValid = true;
  SysGetRawSQL();
  // The old descriptor areas are freed before API_Prepare sizes new ones.
  FreeDescriptorAreas();

  int inVar = 0;
  int outVar = 0;
  ISC_STATUS errCode = 0;
  API_Prepare(*FPreparedSQL, inVar, outVar, errCode, status);
  // A parse of the user's text alone, not of a refined copy or one that
  // the recovery replaced, may be kept for the next prepare.
  bool keepable = FPreparedSQL == &FServerSQL;
  if (errCode == isc_dsql_error) {
    keepable = false;
    SysAttemptPrepareRecovery(FPreparedSQL->Text(), inVar, outVar, errCode, status);
  }
  // An error from a prepare whose text was invalidated meanwhile is not raised, because SysPrepare
  // retries. Only the retry, or a prepare of still-valid text, reports it, and it is non-raising
  // under TryPrepare.
  if (errCode != 0) {
    SysPrepareFailed(2);
    if (FSQLIsValid || FRetryPrepareSQL) Session().HandleException(this, errCode, status.data(), !FTryPreparingSQL);
    return;
  }
  FPrepared = true;
  FHostPrepared = true;
  if (keepable) {
    // The parameter character and parameter order are remembered so ServerSQLStillParsed can tell
    // when these settings change.
    FKeepServerSQL = true;
    FKeptParamChar = FServerSQL.GetParamChar();
    FKeptOldParameterOrder = FServerSQL.GetOldParameterOrder();
  }
  // A re-prepare whose select gives other columns than those laid out (a
  // key select taking over from whole rows) lays them out anew, as the
  // first prepare did: a fetch into the old layout would be refused.
  const bool relayout = reprepare && CursorLayoutDiffers();
  // Clearing the flag makes SysUpdateDescriptors rebuild the field rows instead of keeping them.
  if (relayout) FRepreparingSQL = false;
  FParamCount = inVar;
  FCursorFieldCount = static_cast<int16_t>(outVar);
  flag_statement_type_invalid = true;
  flag_rows_affected_invalid = true;
  SysUpdateDescriptors();
  // Links hear of new parameter references when there are parameters or when this is a re-prepare,
  // which may have removed some.
  if (!FStatementLinkList.empty() && (FParamCount > 0 || reprepare)) ProcessLinkEvent(setParamsRefsChanged, nullptr);
  // A first prepare, or a re-prepare with new columns, gets the full layout, history and
  // prepared-changed event. A plain re-prepare only signals a layout change.
  if (!reprepare || relayout) {
    if (!FStatementLinkList.empty()) ProcessLinkEvent(setFieldsRefsChanged, nullptr);
    SysUpdateLayout(true);
    AddSQLHistory(FSQL, FSQLHistoryRef);
    if (FCursorFields->ColumnCount() > 0) FCursorFields->CleanBuffers(false);
    announced = true;
    SysPreparedChanged();
  } else {
    SysLayoutChanged();
  }
  // Saved values are restored only when there are parameters to receive them. Otherwise they stay
  // stored.
  if (FParamCount > 0) SysRestoreParamValueLinks();
  SysAfterPrepare();
}

bool TIB_Statement::CursorLayoutDiffers() const {
  const XSQLDA* described = FCore.OutDa();
  const XSQLDA* laidOut = FCursorFields->PSQLDA();
  const int describedCount = described ? described->sqld : 0;
  const int laidOutCount = laidOut ? laidOut->sqld : 0;
  // A different column count alone means a new layout.
  if (describedCount != laidOutCount) return true;
  const auto same = [](const char* a, short an, const char* b, short bn) {
    return an == bn && std::equal(a, a + an, b);
  };
  for (int i = 0; i < describedCount; ++i) {
    const XSQLVAR& d = described->sqlvar[i];
    const XSQLVAR& l = laidOut->sqlvar[i];
    // Types are compared without their lowest bit, so a column that only changed nullability keeps
    // its layout. Field, relation and alias names must match byte for byte.
    if ((d.sqltype & ~1) != (l.sqltype & ~1) || !same(d.sqlname, d.sqlname_length, l.sqlname, l.sqlname_length) ||
        !same(d.relname, d.relname_length, l.relname, l.relname_length) ||
        !same(d.aliasname, d.aliasname_length, l.aliasname, l.aliasname_length))
      return true;
  }
  return false;
}

bool TIB_Statement::ServerSQLStillParsed() {
  // A select with a "*" column list is always parsed again, since its expansion comes from the
  // table's columns.
  if (!FKeepServerSQL || !FServerSQL.HasParsedSQLInfo() || FServerSQL.ContainsWildcardColList()) return false;
  // The kept parse also needs the same parameter character, parameter order, text and join-link
  // text as when it was kept.
  return FServerSQL.GetParamChar() == FKeptParamChar && FServerSQL.GetOldParameterOrder() == FKeptOldParameterOrder &&
         FServerSQL.Text() == FSQL.Text() && FServerSQL.JoinLinks().Text() == FSQL.JoinLinks().Text();
}

void TIB_Statement::SysAttemptPrepareRecovery(const std::string& Text, int& InVar, int& OutVar, ISC_STATUS& ErrCode,
                                              TIB_StatusVector& Status) {
  const bool ddl = IsTriggerOrProcedureDDL(Text);
  // Trigger or procedure DDL is retried only when parameter checking is on. It is rebuilt without
  // a parameter character.
  if (ddl && !FParamCheck) return;
  std::string server;
  int commentLen = 0;
  MakeServerSQL(Text, nullptr, nullptr, nullptr, server, ddl ? '\0' : FParamChar, ddl, commentLen, false);
  API_PrepareText(server, InVar, OutVar, ErrCode, Status);
  // The rebuilt text replaces the parsed SQL only if it prepared and differs from it.
  if (ErrCode == 0 && server != FPreparedSQL->ParsedSQLInfo().ParsedSQL()) FPreparedSQL->ParsedSQLOverride(server);
}

void TIB_Statement::API_Prepare(TIB_SQLStrings& aText, int& aInVar, int& aOutVar, ISC_STATUS& aErrCode,
                                TIB_StatusVector& aStatus) {
  if (Trim(aText.Text()).empty()) throw EIB_StatementError(this, E_BlankSQLNotAllowed);
  API_PrepareText(aText.ParsedSQLInfo().ParsedSQL(), aInVar, aOutVar, aErrCode, aStatus);
}

void TIB_Statement::API_PrepareText(const std::string& aText, int& aInVar, int& aOutVar, ISC_STATUS& aErrCode,
                                    TIB_StatusVector& aStatus) {
  if (Trim(aText).empty()) throw EIB_StatementError(this, E_BlankSQLNotAllowed);
  TIB_Transaction* tr = CheckTransaction(true, tmPrepare, true);
  // The output area is sized to the columns expected: the laid-out count when prepared, otherwise
  // the parsed select list's count.
  const int expected =
      FPrepared ? FCursorFields->ColumnCount() : FPreparedSQL->ParsedSQLInfo().GetFieldsList().Count();
  FCore.EnsureOut(expected);
  if (!HasHandle()) SysAllocate();
  // The calls that follow go through the statement's session as it is now.
  FCore.SetSession(Session());
  TIB_Connection* con = GetConnection();
  const std::string text = zurEncodeA(con ? con->CharID() : 0, aText);
  // A text longer than 0xFFFF bytes is passed with 0 in place of a length that does not fit in 16
  // bits.
  const unsigned short len = text.size() <= 0xFFFF ? static_cast<unsigned short>(text.size()) : 0;
  const auto dialect = static_cast<unsigned short>(SQLDialect());
  aStatus = BlankStatus;
  aErrCode = FCore.PrepareText(aStatus.data(), tr ? tr->GetPtrHandle() : nullptr, text.c_str(), len, dialect);
  XSQLDA* out = FCore.OutDa();
  aOutVar = out->sqld;
  // The server may describe more columns than the area holds. The area is then enlarged to sqld
  // and the output described again.
  if (aErrCode == 0 && out->sqld > out->sqln) {
    FCore.EnsureOut(out->sqld);
    out = FCore.OutDa();
    aStatus = BlankStatus;
    aErrCode = FCore.DescribeOut(aStatus.data(), dialect);
    aOutVar = out->sqld;
  }
  FUnExPrmCnt = 0;
  aInVar = 0;
  if (aErrCode != 0) return;
  // The parsed parameter list decides whether input is described at all. With no parsed
  // parameters, the statement reports none.
  aInVar = FPreparedSQL->ParsedSQLInfo().ParamsList().Count();
  if (aInVar <= 0) {
    aInVar = 0;
    return;
  }
  FCore.EnsureIn(aInVar);
  aStatus = BlankStatus;
  aErrCode = FCore.DescribeIn(aStatus.data(), dialect);
  if (aErrCode != 0) return;
  const int sqld = FCore.InDa()->sqld;
  // Extra server parameters are counted as unexpected. For example, 2 parsed and 3 described give
  // FUnExPrmCnt 1 and aInVar 3, with a second describe if the area held fewer than 3.
  if (sqld > aInVar) {
    FUnExPrmCnt = sqld - aInVar;
    aInVar = sqld;
    if (sqld > FCore.InDa()->sqln) {
      FCore.EnsureIn(sqld);
      aStatus = BlankStatus;
      aErrCode = FCore.DescribeIn(aStatus.data(), dialect);
    }
  } else if (sqld < aInVar) {
    // The server's count holds: the variables beyond it were never described.
    aInVar = sqld;
  }
}

void TIB_Statement::SysUpdateDescriptors() {
  // During a re-prepare, the field rows and relation aliases are kept. The parameter row is always
  // rebuilt, and the plan is marked stale.
  if (!FRepreparingSQL) {
    RetrieveRelAliasList();
    FCursorFields->SysUpdate(FCursorFieldCount);
    if (FPrepared && IsSelectSQL()) {
      const TIB_StringList& parsed = GetSQL().ParsedSQLInfo().GetFieldsList();
      std::vector<std::string> names;
      names.reserve(static_cast<std::size_t>(parsed.Count()));
      for (int i = 0; i < parsed.Count(); ++i) names.push_back(parsed.Strings(i));
      FCursorFields->FillRelAliasInfo(names, [this](const std::string& Name) { return GetRelAliasByRelName(Name); });
      TIB_Connection* c = GetConnection();
      // The extra alias retrieval runs only against a connected server whose major version is 2 or
      // higher.
      if (c && c->Connected() && c->Characteristics().dbServer_Major_Version >= 2) RetrieveRelAliasListFB2();
    }
  }
  FParams->SysUpdate(FParamCount);
  flag_statement_plan_invalid = true;
}

void TIB_Statement::SysDescribeVARList(TIB_Row& Row) {
  XSQLDA* dest = Row.PSQLDA();
  if (!dest) return;
  const XSQLDA* src = nullptr;
  if (&Row == FParams.get())
    src = FCore.InDa();
  else if (&Row == FCursorFields.get())
    src = FCore.OutDa();
  if (!src) return;
  // The copy is capped by the source's described and allocated counts and by the destination's
  // room. For example, source sqld 5 into a destination with sqln 3 copies 3 and sets sqld to 3.
  const int n = std::min<int>(std::min<int>(src->sqld, dest->sqln), src->sqln);
  for (int i = 0; i < n; ++i) dest->sqlvar[i] = src->sqlvar[i];
  dest->sqld = static_cast<short>(n);
  // Only the parameter row is named from its variables.
  if (&Row == FParams.get()) Row.NameParams();
}

void TIB_Statement::SysAfterPrepare() {
  SysCoerceNotRequired();
  ProcessLinkEvent(setAfterPrepare, nullptr);
  DoEvent(AfterPrepare);
  if (IB_Session() && IB_Session()->ClientMonitorHooksIn()) {
    OutputToMonitor(FullName() + " prepared, handle " + std::to_string(FCore.Handle().Get()));
    MonitorTextColumns(*FParams, "  Param Name:");
    MonitorTextColumns(Fields(), "  Field Name:");
  }
}

void TIB_Statement::MonitorTextColumns(TIB_Row& Row, const char* Label) {
  for (int i = 0; i < Row.ColumnCount(); ++i) {
    TIB_Column* c = Row.GetColumns(i);
    if (!c || !c->IsText()) continue;
    std::string native;
    // The native character set name comes from the table entry with the column's id; the last
    // match wins, and it stays empty if none matches.
    for (const TIB_CharSetInfo& cs : CharSetTable())
      if (cs.Id == c->GetNativeCharID()) native = cs.Name;
    OutputToMonitor(Label + c->FullFieldName() + " CharSet:" + c->NativeCharSet() + "|" + native +
                    " Collate:" + c->GetCollation() + " CharLen:" + std::to_string(c->CharLen()) +
                    " ByteLen:" + std::to_string(c->SQLLen()));
  }
}

void TIB_Statement::SysCoerceNotRequired(TIB_Column* ACol) {
  TIB_Row& fields = Fields();
  // Null entries keep a row from being coerced twice when Fields(), the cursor fields and the key
  // fields are the same row.
  const std::pair<TIB_Row*, const char*> rows[] = {
      {FParams.get(), "Param"},
      {&fields, "Field"},
      {FCursorFields.get() != &fields ? FCursorFields.get() : nullptr, "Field"},
      {FCursorKeyFields.get() != &fields && FCursorKeyFields.get() != FCursorFields.get() ? FCursorKeyFields.get()
                                                                                           : nullptr,
       "Key"},
  };
  const bool monitor = IB_Session() && IB_Session()->ClientMonitorHooksIn();
  for (const auto& [row, kind] : rows) {
    if (!row || !row->PSQLDA()) continue;
    auto coerce = [&, kind = kind](TIB_Column* c) {
      // The monitor line is written only when CoerceNullable reports true and monitor hooks are
      // in.
      if (c && c->CoerceNullable() && monitor)
        OutputToMonitor(std::string(kind) + " Coerced Nullable via " + c->FullFieldName() + " of " + FullName());
    };
    // Given a column, only its matching column in each row is coerced, and the variables' types
    // are left as they are.
    if (ACol) {
      TIB_Column* match = nullptr;
      if (row->GetColMatchingIdent(ACol, match)) coerce(match);
    } else {
      // Calculated columns keep their own definition.
      for (int i = 0; i < row->ColumnCount(); ++i)
        if (TIB_Column* c = row->GetColumns(i); c && c->FieldNo() >= 0) coerce(c);
      // A repeated parameter reference shares its column but has a variable.
      XSQLDA* da = row->PSQLDA();
      for (int i = 0; i < da->sqld; ++i) da->sqlvar[i].sqltype |= 1;
    }
  }
}

void TIB_Statement::SysPrepareFailed(int) {
  // A failed re-prepare keeps the counts and rows. Otherwise everything prepared is reset.
  if (!FRepreparingSQL) {
    FPrepared = false;
    FHostPrepared = false;
    FParamCount = 0;
    FCursorFieldCount = 0;
    FParams->SysPrepareFailed();
    FCursorFields->SysPrepareFailed();
  }
  // Descriptor areas are freed whenever the statement ends up unprepared.
  if (!FPrepared) FreeDescriptorAreas();
}

// ---- Parameter values across a re-prepare --------------------------------------------------------------

void TIB_Statement::ParamValueLines(TStringList& Lines) {
  Lines.Clear();
  for (int i = 0; i < FParams->ColumnCount(); ++i) {
    TIB_Column* c = FParams->GetColumns(i);
    if (!c || c->IsBlob() || c->IsArray()) continue;
    // The value's own bytes, so nothing is lost to a text form; empty
    // when NULL.
    const std::string value = c->IsNull() ? std::string() : RawStringToHexText(c->ColData());
    // Each line has the form Name=hex. Blob and array parameters are never saved.
    Lines.Add(c->BestFieldName() + "=" + value);
  }
}

void TIB_Statement::SysStoreParamValueLinks() { ParamValueLines(FOldParamValueLinks); }

bool TIB_Statement::ParamValuesStored() const { return FParamCount > 0 || FOldParamValueLinks.Count() > 0; }

void TIB_Statement::GetParamValues(TStringList& Lines) {
  // A statement with parameters reports its current values. Otherwise it reports the stored lines,
  // which stay in place.
  if (FParamCount > 0) {
    ParamValueLines(Lines);
    return;
  }
  Lines.Clear();
  for (int i = 0; i < FOldParamValueLinks.Count(); ++i) Lines.Add(FOldParamValueLinks.Strings(i));
}

void TIB_Statement::SetParamValues(const TStringList& Lines) {
  // The stored lines are replaced. The next prepare restores them to parameters by name.
  FOldParamValueLinks.Clear();
  for (int i = 0; i < Lines.Count(); ++i) FOldParamValueLinks.Add(Lines.Strings(i));
}

void TIB_Statement::SysRestoreParamValueLinks() {
  for (int i = 0; i < FParams->ColumnCount(); ++i) {
    TIB_Column* c = FParams->GetColumns(i);
    if (!c || c->IsBlob() || c->IsArray()) continue;
    const int at = FOldParamValueLinks.IndexOfName(c->BestFieldName());
    if (at < 0) continue;
    const std::string value = FOldParamValueLinks.ValueFromIndex(at);
    if (value.empty()) {
      c->SetIsNull(true);
    } else {
      // Bytes of another layout (the column's type changed) are dropped.
      const std::string bytes = HexTextToRawString(value);
      const auto size = static_cast<size_t>(c->DataSize());
      // Only byte strings of the column's data size, or two bytes more, are taken: with DataSize
      // 8, 8 or 10 bytes are accepted.
      if (bytes.size() == size || bytes.size() == size + 2) c->SetColData(bytes);
    }
    // A used entry is removed, so lines for parameters this prepare lacks stay stored for later.
    FOldParamValueLinks.Delete(at);
  }
  for (int i = 0; i < FParamValueLinks.Count(); ++i) {
    TIB_Column* c = FindParam(FParamValueLinks.Names(i));
    // FParamValueLinks are applied after the restore, so they override restored values.
    if (c) c->SetAsString(FParamValueLinks.ValueFromIndex(i));
  }
  // The row is marked unmodified so restored values do not count as edits.
  FParams->SetRowState(rsUnmodified);
}

// ---- Unprepare ----------------------------------------------------------------------------------------

void TIB_Statement::SysReallocate() {
  if (!HasHandle()) return;
  // An unprepared statement simply gives its handle up. A prepared one prepares its current text
  // again and raises on failure.
  if (!FPrepared) {
    SysDeallocate(false);
    return;
  }
  int inVar = 0;
  int outVar = 0;
  ISC_STATUS errCode = 0;
  TIB_StatusVector status{};
  API_Prepare(*FPreparedSQL, inVar, outVar, errCode, status);
  if (errCode != 0) Session().HandleException(this, errCode, status.data(), true);
}

void TIB_Statement::SysDeallocate(bool AllowCache) {
  if (HasHandle()) {
    SysClose();
    // SysUnprepare is skipped when called from inside it. With AllowCache it may already have
    // given the handle to the connection's cache.
    if (!FUnpreparing) SysUnprepare(AllowCache);
    if (HasHandle()) {
      TIB_Connection* c = GetConnection();
      // The handle is freed through the connection when it caches handles. Otherwise it is freed
      // directly, with failures reported without raising.
      if (c && c->CacheStatementHandles()) {
        c->DeallocateStmtHandle(FCore.Handle(), AllowCache);
      } else if (IB_Session()) {
        ISC_STATUS_ARRAY status = {};
        const ISC_STATUS rc = FCore.Handle().Free(status);
        if (rc != 0) IB_Session()->HandleException(this, rc, status, false);
      }
      FCore.Handle().Release();
    }
  } else if (FPrepared) {
    // A prepared statement without a handle is still unprepared.
    SysUnprepare(AllowCache);
  }
  if (FCore.Handle().Get() == kFreedHandle) FCore.Handle().Release();
  if (TIB_Transaction* own = OwnDefaultTransaction()) {
    // The statement's own default transaction is ended: rolled back if the server connection was
    // lost, otherwise committed.
    if (own->Started()) {
      if (own->ServerConnectionWasLost())
        own->API_Rollback();
      else
        own->API_Commit();
    }
  }
  if (GetConnection()) FSQLDialect = GetConnection()->SQLDialect();
}

void TIB_Statement::SysUnprepare(bool AllowCache) {
  if (!FPrepared || FUnpreparing) return;
  // The flag blocks nested unprepares, SysPrepare, and SysDeallocate's own call back into here
  // until the guard clears it.
  FUnpreparing = true;
  TScopeGuard clear{[this] { FUnpreparing = false; }};
  SysClose();
  DoEvent(BeforeUnprepare);
  ProcessLinkEvent(setBeforeUnprepare, nullptr);
  // Values are saved before the rows are emptied, for restoring at the next prepare.
  SysStoreParamValueLinks();
  FPrepared = false;
  FHostPrepared = false;
  // A keepable parse survives, so preparing the same text again can reuse it.
  if (!FKeepServerSQL) FServerSQL.Clear();
  FRefinedSQL.reset();
  FPreparedSQL = &FSQL;
  FParamCount = 0;
  FCursorFieldCount = 0;
  flag_statement_type_invalid = true;
  // With both counts zero and FRepreparingSQL clear, the rows are emptied.
  SysUpdateDescriptors();
  TIB_Connection* c = GetConnection();
  if (AllowCache && c && c->CacheStatementHandles() && HasHandle()) {
    c->DeallocateStmtHandle(FCore.Handle(), true);
    FCore.Handle().Release();
  }
  // Links hear that references and layout changed before the descriptor areas are freed and before
  // the prepared-changed and after-unprepare events.
  ProcessLinkEvent(setParamsRefsChanged, nullptr);
  ProcessLinkEvent(setFieldsRefsChanged, nullptr);
  SysLayoutChanged();
  FreeDescriptorAreas();
  SysPreparedChanged();
  ProcessLinkEvent(setAfterUnprepare, nullptr);
  DoEvent(AfterUnprepare);
}

void TIB_Statement::SysClose() {
  // Nothing is signalled when the statement is already closed.
  if (FActive) {
    FActive = false;
    SysActiveChange();
  }
}

void TIB_Statement::SysPreparedChanged() {
  ProcessLinkEvent(setPreparedChanged, nullptr);
  DoEvent(OnPreparedChanged);
}

void TIB_Statement::SysActiveChange() {
  ProcessLinkEvent(setActiveChange, nullptr);
  DoEvent(OnActiveChange);
}

void TIB_Statement::SysLayoutChanged() {
  // The counter is raised before links and the handler are told.
  ++FLayoutChangedCount;
  ProcessLinkEvent(setLayoutChanged, nullptr);
  DoEvent(OnLayoutChanged);
}

// ---- TIB_DSQL ----------------------------------------------------------------------------------------------

bool TIB_DSQL::SysPrepare() {
  // An open statement that needs a re-prepare is closed first, so the base prepare runs;
  // PrepareUnlessOpen would leave it as it is.
  if (Prepared() && Active() && SysNeedReprepare()) SysClose();
  return TIB_Statement::SysPrepare();
}

}  // namespace lumbro
