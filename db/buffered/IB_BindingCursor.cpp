// Reads one row of a buffered dataset by its key and merges it into the row's node.
#include "db/buffered/IB_BindingCursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_Node.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

bool IsSentinel(const TIB_Node* Node) {
  // Node must not be null; QuickFetch tests for null before calling.
  return Node->RowFlags.Contains(rfBof) || Node->RowFlags.Contains(rfEof);
}

// The fixed form of column i of a row buffer (indicator first).
char* FixedColumn(const XSQLDA* DA, char* Buffer, int Index) {
  const char* p = Buffer;
  // The address is found by stepping past each earlier column in turn, so the cost grows with
  // Index.
  for (int i = 0; i < Index; ++i) SQLVAR_MovePointer(DA->sqlvar[i], p, false);
  return const_cast<char*>(p);
}

int FixedColumnLength(const XSQLVAR& Var) {
  // E.g. a VARCHAR(10) slot takes 2 + 10 + 2 = 14 bytes, an INTEGER 2 + 4 = 6.
  return 2 + ((Var.sqltype & ~1) == SQL_VARYING ? Var.sqllen + 2 : Var.sqllen);
}

// One fixed column in its packed form.
std::string PackedColumn(const XSQLVAR& Var, const char* Fixed) {
  int16_t ind = 0;
  std::memcpy(&ind, Fixed, 2);
  std::string packed(Fixed, 2);
  // A NULL (negative indicator) packs as the indicator alone.
  if (ind < 0) return packed;
  if ((Var.sqltype & ~1) == SQL_VARYING) {
    uint16_t len = 0;
    std::memcpy(&len, Fixed + 2, 2);
    // The stored length is clamped to sqllen so the copy stays inside the slot; "abc" in a
    // VARCHAR(10) packs into 2 + 2 + 3 = 7 bytes instead of 14.
    if (len > static_cast<uint16_t>(Var.sqllen)) len = static_cast<uint16_t>(Var.sqllen);
    packed.append(Fixed + 2, 2u + len);
  } else {
    packed.append(Fixed + 2, static_cast<size_t>(Var.sqllen));
  }
  return packed;
}

}  // namespace

TIB_BindingCursor::TIB_BindingCursor(TIB_BDataset* AOwner) : TIB_Cursor(AOwner), FBDataset(AOwner) {
  if (!AOwner) throw std::logic_error("Assertion failed: binding cursor without its dataset (IB_BindingCursor.cpp)");
  SetReadOnly(true);
}

TIB_ColumnTrimming TIB_BindingCursor::DefaultTrimming(const TIB_Column& aCol) {
  // Defers to the dataset so columns read by the cursor are trimmed as the dataset's own are.
  return FBDataset ? FBDataset->DefaultTrimming(aCol) : TIB_Cursor::DefaultTrimming(aCol);
}

void TIB_BindingCursor::SysPreparedChanged() {
  // Clearing these makes GetPrepare and GetParamsData run again for the new statement, since the
  // layout's offsets belong to the old parameter buffer.
  FProblemInBindingCursor = false;
  FHavePrepare = false;
  FBound = false;
  FLayout = TIB_BindingLayout();
  TIB_Cursor::SysPreparedChanged();
}

void TIB_BindingCursor::GetPrepare() {
  if (FHavePrepare && Prepared()) return;
  // Connection and transaction follow the dataset's and are re-synchronised before any prepare.
  if (GetConnection() != FBDataset->GetConnection()) SetConnection(FBDataset->GetConnection());
  if (GetTransaction() != FBDataset->GetTransaction()) SetTransaction(FBDataset->GetTransaction());
  if (!Prepared()) Prepare();
  // FHavePrepare records whether the prepare took, so a failed one is tried again on the next
  // call.
  FHavePrepare = Prepared();
  if (FHavePrepare && IB_Session() && IB_Session()->ClientMonitorHooksIn())
    OutputToMonitor("//>>> STATEMENT PREPARED <<<//\r\nTIB_BindingCursor.GetPrepare()\r\n" + std::string("TIB_BindingCursor") + ": \"" +
                    ClientSQL() + "\" stHandle=" + std::to_string(PstHandle() ? *PstHandle() : 0) +
                    " #BC\r\nTIB_BindingCursor.BDataset = " + FBDataset->Name());
}

void TIB_BindingCursor::GetParamsData() {
  // The layout is built once per prepare; SysPreparedChanged clears FBound.
  if (!FHavePrepare || FBound) return;
  TIB_Row& params = Params();
  TIB_Row& keys = FBDataset->KeyFields();
  std::vector<TIB_BindVar> vars;
  const XSQLDA* da = params.PSQLDA();
  for (int i = 0; da && i < da->sqld; ++i) {
    const XSQLVAR& v = da->sqlvar[i];
    TIB_Column* c = params.BySQLNo(i);
    TIB_BindVar b;
    b.Name = c ? c->FieldName() : std::string();
    b.SQLType = v.sqltype;
    b.SQLScale = v.sqlscale;
    b.SQLSubType = v.sqlsubtype;
    b.SQLLen = v.sqllen;
    // Offset is the indicator's distance from the start of the parameter buffer, the form
    // ComputeBindingLayout checks for contiguous key slots.
    b.Offset = static_cast<int>(reinterpret_cast<const char*>(v.sqlind) - params.RowBuffer());
    vars.push_back(b);
  }
  std::vector<TIB_BindSource> sources;
  const XSQLDA* kda = keys.PSQLDA();
  for (int i = 0; kda && i < kda->sqld; ++i) {
    const XSQLVAR& v = kda->sqlvar[i];
    // Every key column is a source that exists, in key-field order, so BIND_n maps to key column
    // n.
    sources.push_back({true, v.sqltype, v.sqlscale, v.sqlsubtype, v.sqllen});
  }
  const auto owner = [this](const std::string& Name) {
    TIB_BindSource s;
    // Owner parameters are looked up by name only when the dataset has parameters at all.
    TIB_Column* c = FBDataset->ParamCount() > 0 ? FBDataset->FindParam(Name) : nullptr;
    if (c) s = {true, c->SQLType(), c->SQLScale(), c->SQLSubType(), c->SQLLen()};
    return s;
  };
  FLayout = ComputeBindingLayout(vars, sources, owner, params.BufferLength(), keys.BufferLength());
  FBound = true;
}

void TIB_BindingCursor::CopyKeyIntoParams(const TIB_Node* Node) {
  TIB_Row& params = Params();
  TIB_Row& keys = FBDataset->KeyFields();
  // OldKeyData, when present, takes precedence over KeyData.
  const void* key = Node->OldKeyData ? Node->OldKeyData : Node->KeyData;
  const int keyLen = FBDataset->NodeList().KeyDataLength();
  if (FLayout.BufferOffset >= 0) {
    // The bound is checked again here because the key length now comes from the node list, not
    // from the key row used for the layout.
    if (FLayout.BufferOffset + keyLen > params.BufferLength()) throw EIB_Error(this, E_IncompatibleBindingParams);
    std::memcpy(params.RowBuffer() + FLayout.BufferOffset, key, static_cast<size_t>(keyLen));
  }
  // Parameters of another type take the value through a conversion.
  for (int i : FLayout.Unbound) {
    TIB_Column* p = params.BySQLNo(i);
    if (!p) continue;
    TIB_Column* source = nullptr;
    const int k = FLayout.KeyIndex[static_cast<size_t>(i)];
    if (k >= 0) {
      // Converted key parameters read from the key row, so the node's key bytes are first copied
      // into it unless that row's buffer is the key itself.
      if (keys.RowBuffer() != key) std::memcpy(keys.RowBuffer(), key, static_cast<size_t>(keyLen));
      source = keys.BySQLNo(k);
    } else {
      source = FBDataset->FindParam(p->FieldName());
    }
    // A missing or NULL source leaves the parameter NULL; otherwise the value passes through a
    // variant, converting between the differing types.
    if (!source || source->IsNull())
      p->SetIsNull(true);
    else
      p->SetAsVariant(source->AsVariant());
  }
  // Owner parameters of the same type travel as bytes.
  const XSQLDA* da = params.PSQLDA();
  for (int i = 0; da && i < da->sqld; ++i) {
    // Key parameters were handled above, by block or by conversion, and converted owner parameters
    // too; only same-type owner parameters remain.
    if (FLayout.KeyIndex[static_cast<size_t>(i)] >= 0) continue;
    bool unbound = false;
    for (int u : FLayout.Unbound) unbound = unbound || u == i;
    if (unbound) continue;
    TIB_Column* p = params.BySQLNo(i);
    TIB_Column* source = p ? FBDataset->FindParam(p->FieldName()) : nullptr;
    if (!source) continue;
    const XSQLVAR& sv = *source->PSQLVAR();
    // SameType requires equal lengths, so indicator and data are copied byte for byte from the
    // owner's parameter.
    std::memcpy(da->sqlvar[i].sqlind, sv.sqlind, 2);
    std::memcpy(da->sqlvar[i].sqldata, sv.sqldata, static_cast<size_t>(source->DataSize()));
  }
}

namespace {

// The server names a stale open cursor with 335544569 or, in its newer
// form, with an SQL error whose vector holds the cursor-open code.
bool IsStaleCursor(ISC_STATUS Code, const TIB_StatusVector& Status) {
  return Code == isc_dsql_error ||
         std::find(Status.begin(), Status.end(), static_cast<ISC_STATUS>(isc_dsql_cursor_open_err)) != Status.end();
}

}  // namespace

bool TIB_BindingCursor::FetchThroughCursor(ISC_STATUS& Code, TIB_StatusVector& Status) {
  TIB_Transaction* tr = CheckTransaction(true, tmReadRecord, true);
  if (!tr) throw EIB_Error(this, E_InvalidInternalTransaction);
  // Any cursor left from an earlier fetch is killed before executing, so the open below starts
  // afresh.
  KillCursor();
  API_Execute(tr, Code, Status);
  bool recovered = false;
  if (Code != 0 && IsStaleCursor(Code, Status)) {
    ISC_STATUS_ARRAY closeStatus = {};
    // A stale open statement is closed with DSQL_close and executed once more; recovered reports
    // that the retry succeeded.
    Session().isc_dsql_free_statement(closeStatus, PstHandle(), DSQL_close);
    API_Execute(tr, Code, Status);
    recovered = Code == 0;
  }
  // On failure Code and Status carry the error back; QuickFetch decides what it means.
  if (Code != 0) return recovered;
  CheckCursorName();
  API_OpenCursor(CursorName(), tr, Code, Status);
  if (Code != 0) return recovered;
  // Status is blanked so the fetch's result is not mixed with the open's; the named cursor stays
  // open after this fetch.
  Status = BlankStatus;
  Code = Session().isc_dsql_fetch(Status.data(), PstHandle(), static_cast<unsigned short>(SQLDialect()),
                                  CursorFields().PSQLDA());
  return recovered;
}

bool TIB_BindingCursor::Fetch(ISC_STATUS& Code, TIB_StatusVector& Status) {
  TIB_Transaction* tr = CheckTransaction(true, tmReadRecord, true);
  if (!tr) throw EIB_Error(this, E_InvalidInternalTransaction);
  TIB_SessionBase& session = Session();
  const auto dialect = static_cast<unsigned short>(SQLDialect());
  const auto run = [&] {
    Status = BlankStatus;
    Code = Core().Execute2With(Status.data(), tr->GetPtrHandle(), dialect, Params().PSQLDA(), CursorFields().PSQLDA());
  };
  run();
  bool recovered = false;
  if (Code != 0 && IsStaleCursor(Code, Status)) {
    // Typically the cursor of an earlier fetch is still open: close it and
    // try once more.
    ISC_STATUS_ARRAY closeStatus = {};
    Core().CloseWith(closeStatus);
    run();
    recovered = Code == 0;
  }
  // With auto-close on, a successful fetch closes the statement's cursor at once.
  if (Code == 0 && FQuickFetchAutoClose) {
    ISC_STATUS_ARRAY closeStatus = {};
    if (Core().CloseWith(closeStatus) != 0) {
      // Reported once, then the cursor is left to the next execute.
      FQuickFetchAutoClose = false;
      // The error goes through the session's handler but anything it throws is swallowed, so the
      // row already fetched still counts.
      try {
        session.HandleException(this, closeStatus[1], closeStatus, false);
      } catch (...) {
      }
    }
  }
  return recovered;
}

bool TIB_BindingCursor::QuickFetch(TIB_Node* Node, bool NeedCursor, bool KeepCursor, bool LoadCurRecData) {
  if (!FTarget) throw std::logic_error("Assertion failed: binding cursor without its row (IB_BindingCursor.cpp)");
  TIB_Row& row = *FTarget;
  // A missing node or a Bof/Eof sentinel has no key: the row is detached and cleared and true
  // returned, unless a cursor was demanded.
  if (!Node || IsSentinel(Node)) {
    if (NeedCursor) throw EIB_DatasetError(this, E_CannotOpenCursorWithoutKey);
    row.SetRowNode(nullptr);
    if (row.ColumnCount() > 0) row.ClearBuffers(rsNone);
    return true;
  }
  // A node flagged for server sync and a request for the current record both force a fetch.
  NeedCursor = NeedCursor || Node->RowFlags.Contains(rfNeedServerSync) || LoadCurRecData;
  if (Node->RowFlags.Contains(rfNeedBlobSync)) {
    // A pending blob sync frees the node's blob references and clears its flag.
    FreeBlobRefList(Node->BlobHead);
    Node->RowFlags.Exclude(rfNeedBlobSync);
  }
  // A node with no record data must be fetched to have anything to show.
  if (!LoadCurRecData && !Node->RecordData) NeedCursor = true;
  // A pending change made on a DB_KEY of an ended start keeps its own
  // values: the record slot of that key may hold another row by now (a
  // caller that needs the cursor open finds it closed).
  if (!LoadCurRecData && Node->RecordData && FBDataset->PendingKeyOutOfScope(Node)) NeedCursor = false;
  // Without a key select the server cannot be asked for one row.
  if (NeedCursor && FBDataset->KeySQLSelect().empty()) {
    if (KeepCursor) throw EIB_DatasetError(this, E_CannotOpenCursorWithoutKey);
    NeedCursor = false;
  }
  // The row keeps its buffers only when it already shows this node and the node is not flagged for
  // node sync; otherwise it is rebound and loaded from the node, or cleared when the node holds no
  // usable record.
  const bool bound = row.RowNode() == Node && !Node->RowFlags.Contains(rfNeedNodeSync);
  if (!bound) {
    row.SetRowNode(Node);
    if (Node->RecordData && Node->RecordLen > 0 && Node->OldRecLen >= 0)
      row.LoadFromNode(true, false);
    else
      row.ClearBuffers(rsNone);
  }
  // Without a fetch, the result is whether the node holds record data.
  bool result = Node->RecordData != nullptr;
  bool fetched = false, recovered = false;
  if (NeedCursor) {
    if (!FHavePrepare) GetPrepare();
    if (Params().ColumnCount() == 0) {
      // A cursor without parameters cannot be keyed; the error is raised once per prepare and
      // later calls fall through to the node's own data.
      if (!FProblemInBindingCursor) {
        FProblemInBindingCursor = true;
        throw EIB_DatasetError(this, E_ProblemInBindingCursor);
      }
    } else {
      GetParamsData();
      CopyKeyIntoParams(Node);
      ISC_STATUS code = 0;
      TIB_StatusVector status;
      // KeepCursor opens a named cursor that stays open; otherwise Fetch runs the statement and
      // closes it as FQuickFetchAutoClose says.
      recovered = KeepCursor ? FetchThroughCursor(code, status) : Fetch(code, status);
      // The cursor stays open only on a row that came.
      if (code != 0) KillCursor();
      if (code == 0) {
        fetched = true;
        ProcessFetchBuffer(Node, true, LoadCurRecData);
        result = true;
      } else if (IsFetchEnd(code) || code == isc_stream_eof) {
        ProcessFetchBuffer(Node, false, LoadCurRecData);
        result = false;
      } else if (code == isc_sing_select_err) {
        // The key select returned more than one row for one key.
        throw EIB_DatasetError(this, E_MultipleRowsInSingleton);
      } else {
        // Other codes go to the session's handler; if it returns, the result is false.
        Session().HandleException(this, code, status.data(), true);
        result = false;
      }
    }
  }
  if (fetched) {
    // A recovered fetch counts twice in FQuickFetchGen, once per execute.
    FQuickFetchGen += recovered ? 2 : 1;
    // Only a real fetch clears the server-sync and server-ignore flags; node sync and missing-blob
    // flags clear on every path that reaches here.
    Node->RowFlags.Exclude(rfNeedServerSync);
    Node->RowFlags.Exclude(rfServerIgnore);
  }
  Node->RowFlags.Exclude(rfNeedNodeSync);
  Node->RowFlags.Exclude(rfBlobMissing);
  // The row's calculated columns are computed once it is shown.
  if (row.CalcCount() > 0) Node->RowFlags.Include(rfNeedCalcFields);
  return result;
}

bool TIB_BindingCursor::ReadWrittenRow(TIB_Node* Node) {
  // FTakeServerRow makes ProcessFetchBuffer take the server row whole, with no conflict checks;
  // the guard resets it even when QuickFetch throws.
  FTakeServerRow = true;
  TScopeGuard back{[this] { FTakeServerRow = false; }};
  return QuickFetch(Node, true, false, false);
}

void TIB_BindingCursor::ProcessFetchBuffer(TIB_Node* aNode, bool aRowWasFetched, bool aWantCurRecord) {
  TIB_Row& row = *FTarget;
  const XSQLDA* da = row.PSQLDA();
  const XSQLDA* fetchDa = CursorFields().PSQLDA();
  char* fetchedBuf = CursorFields().RowBuffer();
  // The cursor's columns must match the dataset row's one for one, since buffers are copied
  // between them.
  if (!da || !fetchDa || fetchDa->sqld != da->sqld)
    throw std::logic_error("Assertion failed: binding cursor layout differs from its dataset (IB_BindingCursor.cpp)");
  if (aWantCurRecord) {
    // For the current record the fetched row goes to the node's CurRecInfo, created on demand; of
    // the row's buffers only the current buffer is filled, and only when the row shows this node.
    if (!aNode->CurRecInfo) aNode->CurRecInfo = new TIB_CachedRecInfo();
    TIB_CachedRecInfo* info = aNode->CurRecInfo;
    if (aRowWasFetched) {
      ResetRecord(fetchDa, fetchedBuf, info->CurRecLen, info->CurRecData);
    } else {
      // With no row, the cached current record is freed and its length zeroed.
      FreeAndNilMem(info->CurRecData);
      info->CurRecLen = 0;
    }
    if (row.RowNode() == aNode && row.ColumnCount() > 0) {
      char* cur = row.GetCurBuffer();
      GetRecord(da, info->CurRecLen, info->CurRecData, cur);
    }
    return;
  }
  if (!aRowWasFetched) return;
  char* current = row.RowBuffer();
  char* old = row.OldBuffer();
  // Conflicts are looked for only when the node already holds data shown in this row and the
  // caller has not asked for the server row as is.
  const bool lookForConflicts = !FTakeServerRow && aNode->RecordData != nullptr && row.RowNode() == aNode;
  if (!lookForConflicts) {
    // The fetched row holds the server's columns only; calculated columns
    // follow them in the dataset's row and are calculated again.
    const auto length = static_cast<size_t>(std::min(row.BufferLength(), CursorFields().BufferLength()));
    std::memcpy(current, fetchedBuf, length);
    std::memcpy(old, fetchedBuf, length);
  } else {
    for (int i = 0; i < da->sqld; ++i) {
      const XSQLVAR& v = da->sqlvar[i];
      char* f = FixedColumn(da, fetchedBuf, i);
      char* c = FixedColumn(da, current, i);
      char* o = FixedColumn(da, old, i);
      // Three-way compare per column: fetched against old shows a change on the server, current
      // against old a local one.
      const bool byServer = !SQLVAR_AreSame(v, f, o);
      const bool locally = !SQLVAR_AreSame(v, c, o);
      if (byServer && locally) {
        const std::string fp = PackedColumn(v, f), cp = PackedColumn(v, c);
        // E.g. old 5, current 7, fetched 9: a hard conflict keeps 7 in the row and the node list
        // is flagged as holding conflicts.
        Node_SetConflict(da, aNode, i, cntHardValue, cnsUnresolved, fp.data(), cp.data());
        FBDataset->NodeList().FlagThatConflictsExist();
      } else if (byServer) {
        // Changed only on the server: taken over, and noted softly.
        const std::string fp = PackedColumn(v, f), cp = PackedColumn(v, c);
        Node_SetConflict(da, aNode, i, cntSoftValue, cnsUnresolved, fp.data(), cp.data());
        // E.g. old 5, current 5, fetched 9: the row takes 9 and a soft conflict notes it.
        std::memcpy(c, f, static_cast<size_t>(FixedColumnLength(v)));
      }
      // The server's value is the new base of the row.
      std::memcpy(o, f, static_cast<size_t>(FixedColumnLength(v)));
    }
  }
  PutRecord(aNode, da, current, rbtNewRec);
  // The row counts as edited while any byte of current differs from old, and only then is a
  // separate old record stored.
  const bool edited = std::memcmp(current, old, row.BufferLength()) != 0;
  if (edited)
    PutRecord(aNode, da, old, rbtOldRec);
  else
    PutRecord(aNode, nullptr, nullptr, rbtOldRec);
  row.SetRowState(edited ? rsModified : rsUnmodified);
}

}  // namespace lumbro
