// The buffered dataset's positioning cursor: its condition, its parameters and the rows it hands over.
#include "db/buffered/IB_InternalCursor.h"

#include <stdexcept>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_BDatasetText.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_ComponentSession.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Resolves the owner as the buffered dataset. The constructor's initializer calls this, so a
// cursor owned by anything else throws before FBDataset could be left null, and every later use of
// FBDataset may assume it is set.
TIB_BDataset* OwnerDataset(TComponent* AOwner) {
  auto* owner = dynamic_cast<TIB_BDataset*>(AOwner);
  if (!owner) throw std::logic_error("Assertion failed: internal cursor without its dataset (IB_InternalCursor.cpp)");
  return owner;
}

}  // namespace

TIB_InternalCursor::TIB_InternalCursor(TComponent* AOwner) : TIB_Dataset(AOwner), FBDataset(OwnerDataset(AOwner)) {
  // Opening fetches nothing; rows arrive only through FetchRows, which passes them on to the
  // dataset as they come.
  SetAutoFetchFirst(false);
  SetReadOnly(true);
  // Errors of the cursor go to the owning dataset's OnErrorEx handler.
  SetOnErrorEx(FBDataset->OnErrorEx());
  ClearProps();
}

// Maps the 1-based ordering index to an array slot: 1 gives 0 and 3 gives 2, while 0 or 4 throws.
size_t TIB_InternalCursor::Slot(int Index) {
  if (Index < 1 || Index > 3) throw std::logic_error("Assertion failed: ordering column out of range (IB_InternalCursor.cpp)");
  return static_cast<size_t>(Index - 1);
}

void TIB_InternalCursor::SyncProps() {
  if (GetConnection() != FBDataset->GetConnection()) SetConnection(FBDataset->GetConnection());
  if (GetTransaction() != FBDataset->GetTransaction()) SetTransaction(FBDataset->GetTransaction());
  if (IB_TransForUpdates() != FBDataset->IB_TransForUpdates())
    SetTransactionForUpdates(FBDataset->IB_TransForUpdates());
  SetCallbackInc(FBDataset->CallbackInc());
  OnCallback = FBDataset->OnCallback;
  OnCalculateField = FBDataset->OnCalculateField;
  if (CalculatedFieldsList().Text() != FBDataset->CalculatedFieldsList().Text())
    CalculatedFieldsList().Assign(FBDataset->CalculatedFieldsList());
  // The cursor runs the dataset's parsed client SQL, so the positioning lines are added on top of
  // the dataset's own conditions.
  const std::string sql = FBDataset->PreparedSQLList().ParsedSQLInfo().GetClientSQL();
  if (UserSQL().Text() != sql) SetSQLText(sql);
  if (KeyLinks().Text() != FBDataset->KeyLinks().Text()) KeyLinks().Assign(FBDataset->KeyLinks());
  // The parameter pointers are dropped and the direction goes back to not ascending, so a caller
  // that reads forwards must call SetAscending after SyncProps, not before.
  ClearProps();
  FAscending = false;
}

void TIB_InternalCursor::ClearProps() {
  // Only the pointers are cleared; names, column texts and directions stay, so SysAfterPrepare can
  // find the parameters again by name.
  for (TIB_Column*& p : FPrm) p = nullptr;
}

void TIB_InternalCursor::SetColumnInfo(int Index, const std::string& PrmName, const std::string& ColName,
                                       bool ColAsc) {
  const size_t i = Slot(Index);
  // An unchanged triple returns early, so a prepared cursor is not invalidated for nothing.
  if (FPrmName[i] == PrmName && FColName[i] == ColName && FColAsc[i] == ColAsc) return;
  FPrmName[i] = PrmName;
  FColName[i] = ColName;
  FColAsc[i] = ColAsc;
  // Invalidating makes the next prepare rebuild the positioning lines; an unprepared cursor picks
  // the change up at its first prepare.
  if (Prepared()) InvalidateSQL();
}

void TIB_InternalCursor::SetSeqNo(int Value) {
  if (Value == FSeqNo) return;
  FSeqNo = Value;
  if (Prepared()) InvalidateSQL();
}

void TIB_InternalCursor::SetAscending(bool Value) {
  if (Value == FAscending) return;
  FAscending = Value;
  if (Prepared()) InvalidateSQL();
}

// The text replaces the statement's ORDER BY in SysFinishRawSQL.
void TIB_InternalCursor::SetSQLOrderBy(const std::string& Value) {
  if (Value == FSQLOrderBy) return;
  FSQLOrderBy = Value;
  if (Prepared()) InvalidateSQL();
}

std::pair<std::string, std::string> TIB_InternalCursor::SetColOperator(bool ColAsc) const {
  const std::string op = PositioningOperator(ColAsc, FAscending, FSeqNo);
  return {op, StrictOperator(op)};
}

// ---- SQL ------------------------------------------------------------------------------------------------

std::vector<std::string> TIB_InternalCursor::PositioningLines() const {
  // Entry i of the order links belongs to ordering column i.
  const TIB_StringList& links = FBDataset->SQLOrderLinks();
  std::vector<TIB_PositioningColumn> columns;
  // Columns are taken in order up to the first empty name: with column 2 empty, column 3 is
  // ignored even if set.
  for (int i = 0; i < 3 && !FColName[i].empty(); ++i) {
    const auto [op, strict] = SetColOperator(FColAsc[i]);
    std::string column = FColName[i];
    // An expression item is compared by its expression.
    if (i < links.Count()) {
      const std::string expr = Trim(links.IndexParamValue(i, "EXPR"));
      if (!expr.empty()) column = stLitCriteria(expr, '\'', true);
    }
    std::string param = "?/* " + FPrmName[i] + " */";
    if (FBDataset->OrderingColumnIsNoCase(i + 1)) param = "UPPER( " + param + " )";
    // Below level 2 the last column may equal its value; the higher levels
    // move a column strictly past it.
    const int fieldNo = FBDataset->FRefineColumns[i].FieldNo;
    const TIB_Column* field = fieldNo >= 0 ? FBDataset->WholeRowLayout().BySQLNo(fieldNo) : nullptr;
    columns.push_back({column, param, FSeqNo < 2 ? op : strict, field && field->IsNullable()});
  }
  // Without ordering columns the cursor reads the dataset's select unchanged.
  if (columns.empty()) return {};
  return PositioningConditions(columns, FSeqNo);
}

void TIB_InternalCursor::SysPrepareSQL() {
  TIB_Dataset::SysPrepareSQL();
  // Only a select gets the positioning lines, added after the base prepare built its WHERE.
  if (!IsSelectSQL()) return;
  for (const std::string& line : PositioningLines()) SQLWhereLow().Add(line);
}

void TIB_InternalCursor::SysFinishRawSQL() {
  TIB_Dataset::SysFinishRawSQL();
  if (FSQLOrderBy.empty() || !IsSelectSQL()) return;
  std::string sql = GetSQL().Text();
  SetSQLOrder(sql, FSQLOrderBy);
  // The text is written back only when SetSQLOrder changed it.
  if (sql != GetSQL().Text()) GetSQL().SetText(sql);
}

void TIB_InternalCursor::SysAfterPrepare() {
  TIB_Dataset::SysAfterPrepare();
  for (size_t i = 0; i < 3; ++i) {
    FPrm[i] = nullptr;
    // The parameter pointers can be found only after the prepare, which is why Prm answers null
    // before it.
    if (!FPrmName[i].empty() && ParamCount() > 0) FPrm[i] = FindParam(FPrmName[i]);
  }
}

void TIB_InternalCursor::SysUnprepare(bool AllowCache) {
  // Cleared before the base unprepare, so no pointer into the old parameter row outlives it.
  ClearProps();
  TIB_Dataset::SysUnprepare(AllowCache);
}

// ---- Open and fetch -----------------------------------------------------------------------------------

void TIB_InternalCursor::SysBeforeOpen() {
  if (IB_Session() && IB_Session()->ClientMonitorHooksIn())
    OutputToMonitor("TIB_InternalCursor.SysBeforeOpen: " + FullName());
  TIB_Dataset::SysBeforeOpen();
  TIB_Row& params = Params();
  for (int i = 0; i < ParamCount(); ++i) {
    TIB_Column* p = params.GetColumns(i);
    // The positioning parameters are skipped; FillRefineParams sets them instead.
    if (!p || p == FPrm[0] || p == FPrm[1] || p == FPrm[2]) continue;
    // Every other parameter takes the value of the dataset's parameter with the same field name,
    // if the dataset has one.
    TIB_Column* source = FBDataset->ParamCount() > 0 ? FBDataset->FindParam(p->FieldName()) : nullptr;
    if (source) p->Assign(source);
  }
  if (!FParamsPreset) FBDataset->FillRefineParams(*this);
  // The preset flag lasts one open: the next open refills the positioning values again.
  FParamsPreset = false;
}

bool TIB_InternalCursor::SysAfterFetchCursorRow() { return FBDataset->InternalCursorAfterFetchRow(*this); }

void TIB_InternalCursor::SysAfterFetchCursorEof(bool WasKilled) {
  FBDataset->InternalCursorAfterFetchEof(*this, WasKilled);
}

// ---- Forwarded to the dataset -------------------------------------------------------------------------

bool TIB_InternalCursor::GetIsAttributeSet(const TIB_Column& Column, const std::string& Word) {
  return FBDataset->GetIsAttributeSet(Column, Word);
}

// The word's parameters come from where the word is set: a cursor that
// saw MINVAL set but read its number from its own empty lists would fail.
std::string TIB_InternalCursor::GetAttributeParamsEx(const TIB_Column& Column, const std::string& Word,
                                                     bool& IsSet) {
  return FBDataset->GetAttributeParamsEx(Column, Word, IsSet);
}

void TIB_InternalCursor::SysHandleUnassignedTransaction(bool, TIB_TransactionMode, TIB_Transaction*& Result,
                                                        bool MustReturnValidInstance) {
  // The cursor runs in the dataset's transaction; when it has none and a valid one is required,
  // E_InvalidInternalTransaction is raised.
  Result = FBDataset->GetTransaction();
  if (!Result && MustReturnValidInstance) throw EIB_Error(this, E_InvalidInternalTransaction);
}

}  // namespace lumbro
