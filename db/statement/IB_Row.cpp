// Building a row from its descriptor area, binding the buffers, the buffer
// operations, the row state with its deferred events, and name lookup.
#include "db/statement/IB_Row.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

constexpr const char* E_InvalidDuplicateParams = "Invalid parameters with duplicate names";
constexpr const char* E_CurBufferNotAvailable = "CurBuffer is not available";
constexpr const char* E_CurBufferFieldsOnly = "CurBuffer is for fields only";
constexpr const char* E_CurBufferNeedsNode = "CurBuffer requires a record node";
constexpr const char* E_RowBufferTooLarge = "Row buffer larger than 65535 bytes";

// The low bit of sqltype is the nullable flag; masking it off gives the base type.
short BaseType(const XSQLVAR& v) { return v.sqltype & ~1; }

bool IsIntType(const XSQLVAR& v) {
  const short t = BaseType(v);
  return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64;
}

// DATE and TIME become an 8-byte TIMESTAMP and TEXT becomes VARYING; each keeps its nullable bit.
void FixupCoercion(XSQLVAR& v) {
  const bool nullable = (v.sqltype & 1) != 0;
  switch (BaseType(v)) {
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      v.sqltype = static_cast<short>(SQL_TIMESTAMP + (nullable ? 1 : 0));
      v.sqllen = 8;
      break;
    case SQL_TEXT:
      v.sqltype = static_cast<short>(SQL_VARYING + (nullable ? 1 : 0));
      break;
    default:
      break;
  }
}

// Copies a whole variable, keeping the target's own data pointers.
void CopyVarKeepingPointers(const XSQLVAR& from, XSQLVAR& to) {
  // The data and indicator pointers are saved before the struct copy overwrites them.
  char* data = to.sqldata;
  ISC_SHORT* ind = to.sqlind;
  to = from;
  to.sqldata = data;
  to.sqlind = ind;
}

std::string IdentOf(const TIB_Identifier& field, int length) { return isc_ident_to_string(field, length); }

bool IsQuoted(const std::string& s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

}  // namespace

void TIB_Row::FreeDeleter::operator()(void* p) const { std::free(p); }

TIB_Row::TIB_Row(TIB_RowHost& AStatement, TIB_RowType ARowType)
    : FStatement(AStatement), FRowType(ARowType), FRowState(ARowType == rtParam ? rsUnmodified : rsNone) {
  // Sorted with duplicates ignored, so each relation name appears once.
  FRelationList.SetSorted(true);
  FRelationList.SetDuplicates(TDuplicates::dupIgnore);
}

TIB_Row::~TIB_Row() {
  FreeBlobRefList(FSysBlobHead);
  FreeVARList();
}

// ---- Layout -----------------------------------------------------------------------

void TIB_Row::FreeVARList() {
  FColumnList.clear();
  FArrayList.clear();
  FBlobList.clear();
  FCalcList.clear();
  FUpdatedColumns.clear();
  FColumnCount = 0;
  FSysColumnCount = 0;
  FBufferLength = 0;
  FRelationList.Clear();
  for (TIB_BlobNode& node : FBlobNodeList) FreeBlobNodeData(&node);
  FBlobNodeList.clear();
  FBlobFieldMap.clear();
  FPSQLDA.reset();
  FRowBuffer.reset();
  FOldBuffer.reset();
  FBuffersUnsettled = false;
  FCurBuffer.reset();
  FOldParamRefList.clear();
  FDupParamRefList.clear();
  // -1 clears the lookup hint used by MatchColumn.
  lastColumnIndex = -1;
}

void TIB_Row::SysUpdate(int N) {
  FreeVARList();
  std::vector<std::string> calcDefs;
  // Calculated fields exist only on field rows; a key-fields row gets them only when it is whole.
  if (N > 0 && FRowType == rtField && (!FIsKeyFields || FIsKeyFieldsWhole)) calcDefs = FStatement.CalculatedFields();
  const int total = N + static_cast<int>(calcDefs.size());
  // The total must fit in the XSQLDA's short count.
  if (total > INT16_MAX) throw EIB_StatementError(E_RowBufferTooLarge);
  // The area has room for the calculated fields after slot N-1, but sqld covers only the N
  // described variables.
  FPSQLDA = NewXSQLDA(static_cast<short>(total));
  FPSQLDA->sqld = static_cast<ISC_SHORT>(N);
  if (N > 0) {
    FStatement.SysDescribeVARList(*this);
    // The describe may change sqld; the value is clamped to 0..N.
    FPSQLDA->sqld = static_cast<ISC_SHORT>(std::clamp<int>(FPSQLDA->sqld, 0, N));
    // Duplicates are found before the columns are made, because CreateVARList skips the dropped
    // variables. Buffers are sized only after every column exists, then bound and cleared.
    if (FRowType == rtParam) PrepDuplicateParamList();
    AllocateBlobNodes();
    CreateVARList(calcDefs);
    AllocateVARList();
    UpdateBufferPointers(0);
    SysClearBuffers();
  }
  // Field rows end up with no row and parameter rows unmodified, whatever state they had.
  if (FRowType != rtParam && FRowState != rsNone) SetRowState(rsNone);
  if (FRowType == rtParam && FRowState != rsUnmodified) SetRowState(rsUnmodified);
}

void TIB_Row::NameParams() {
  if (FRowType != rtParam || !FPSQLDA) return;
  const std::vector<std::string> names = FStatement.ParsedParamNames();
  const int unexpanded = FStatement.UnexpandedParamCount();
  const std::string procedure = FStatement.ExecProcedureName();
  for (int i = 0; i < FPSQLDA->sqld; ++i) {
    XSQLVAR& v = FPSQLDA->sqlvar[i];
    // Every name is cleared first; a parameter without a relation keeps an empty relation and SQL
    // name.
    std::memset(v.relname, 0, sizeof v.relname);
    v.relname_length = -1;
    std::memset(v.sqlname, 0, sizeof v.sqlname);
    v.sqlname_length = -1;
    std::memset(v.aliasname, 0, sizeof v.aliasname);
    v.aliasname_length = 0;
    // Every "?" has a parsed name ("PRM_n" for the unnamed); the fallback
    // only serves a list that ran out, and never reads outside it.
    std::string name;
    // Past the end of the parsed names, the index is shifted back by the unexpanded count. For
    // example, 3 names, 2 unexpanded and i = 3 read names[1].
    const int shifted = i - unexpanded;
    if (i < static_cast<int>(names.size())) name = Trim(names[static_cast<std::size_t>(i)]);
    else if (unexpanded == 0 || shifted < 0 || shifted >= static_cast<int>(names.size()))
      name = "PRM__" + std::to_string(i);
    else name = Trim(names[static_cast<std::size_t>(shifted)]);
    std::string rel, col, status;
    FStatement.ExtractParamName(name, rel, col, status);
    // A procedure's parameter belongs to the procedure; its SQL name is the
    // parameter's name as the server holds it (an unquoted name folded).
    std::string sqlName;
    // An unqualified parameter of an executed procedure is taken as the procedure's own parameter.
    if (rel.empty() && !procedure.empty()) {
      rel = procedure;
      const std::string written = Trim(col);
      const bool quoted = isLitCriteria(written, '"');
      sqlName = quoted ? stLitCriteria(written, '"', true) : written;
      // Unquoted names, and every name below dialect 3, are folded to upper case.
      if (!quoted || FStatement.SQLDialect() < 3) sqlName = AnsiUpperCase(sqlName);
    }
    // The status is keyed by the variable's index and consumed later by CreateVARList.
    if (!status.empty()) FOldParamRefList[i] = status;
    col = stLitCriteria(col, ' ', true);
    if (IdentsMatch(col, "DB_KEY")) col = "RDB$DB_KEY";
    const std::string encoded = zurEncodeA(0, col);
    isc_ident_from_string(encoded, v.aliasname, v.aliasname_length);
    if (!rel.empty()) {
      // The SQL name is set only when there is a relation; it is the folded procedure name, or
      // else the alias.
      isc_ident_from_string(sqlName.empty() ? encoded : zurEncodeA(0, sqlName), v.sqlname, v.sqlname_length);
      isc_ident_from_string(zurEncodeA(0, rel), v.relname, v.relname_length);
    }
  }
}

bool TIB_Row::AreParamsDuplicate(int I, int J) {
  XSQLVAR& a = FPSQLDA->sqlvar[I];
  XSQLVAR& b = FPSQLDA->sqlvar[J];
  auto status = [this](int k) {
    const auto it = FOldParamRefList.find(k);
    return it == FOldParamRefList.end() ? std::string() : it->second;
  };
  // Duplicates need the same status, relation and alias; anything else is a distinct parameter.
  if (status(I) != status(J) || IdentOf(a.relname, a.relname_length) != IdentOf(b.relname, b.relname_length) ||
      IdentOf(a.aliasname, a.aliasname_length) != IdentOf(b.aliasname, b.aliasname_length))
    return false;
  if (SQLTypesEqual(a, b, true)) return true;
  // With differing types, a field of the same alias supplies one description for both variables;
  // without one the pair is an error.
  if (const XSQLDA* fields = FStatement.FieldsXSQLDA()) {
    const std::string alias = IdentOf(a.aliasname, a.aliasname_length);
    for (int k = 0; k < fields->sqld; ++k) {
      const XSQLVAR& f = fields->sqlvar[k];
      if (IdentOf(f.aliasname, f.aliasname_length) == alias) {
        CopyVarKeepingPointers(f, a);
        CopyVarKeepingPointers(f, b);
        return true;
      }
    }
  }
  throw EIB_Error(E_InvalidDuplicateParams);
}

void TIB_Row::PrepDuplicateParamList() {
  if (!FStatement.CombineDuplicateParams()) return;
  const int n = FPSQLDA->sqld;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      // A dropped variable takes part in no further pair: every mapping
      // then points at a variable that keeps its column (no cycles).
      if (FDupParamRefList.count(i) || FDupParamRefList.count(j)) continue;
      if (!AreParamsDuplicate(i, j)) continue;
      XSQLVAR& a = FPSQLDA->sqlvar[i];
      XSQLVAR& b = FPSQLDA->sqlvar[j];
      // Integer duplicates share one wide type (INT64 from dialect 3, LONG below), both nullable.
      // The smaller scale wins, e.g. scales -2 and 0 both become -2.
      if (IsIntType(b)) {
        const bool wide = FStatement.ConnectionSQLDialect() >= 3;
        for (XSQLVAR* v : {&a, &b}) {
          v->sqltype = wide ? SQL_INT64 + 1 : SQL_LONG + 1;
          v->sqllen = wide ? 8 : 4;
        }
        XSQLVAR& smaller = a.sqlscale <= b.sqlscale ? a : b;
        XSQLVAR& other = &smaller == &a ? b : a;
        other.sqlscale = smaller.sqlscale;
        other.sqlsubtype = smaller.sqlsubtype;
      }
      FixupCoercion(a);
      FixupCoercion(b);
      // The longer description is kept and the other variable is mapped to it, e.g. lengths 10 and
      // 20 keep the 20.
      if (b.sqllen > a.sqllen) {
        CopyVarKeepingPointers(b, a);
        FDupParamRefList[i] = j;
      } else {
        CopyVarKeepingPointers(a, b);
        FDupParamRefList[j] = i;
      }
    }
  }
}

int TIB_Row::DupParamRef(int VarIndex) const {
  const auto it = FDupParamRefList.find(VarIndex);
  return it == FDupParamRefList.end() ? -1 : it->second;
}

void TIB_Row::CreateVARList(const std::vector<std::string>& CalcDefs) {
  for (int i = 0; i < FPSQLDA->sqld; ++i) {
    std::string status;
    // The status map is consumed in ascending index order, so its first entry matches i. It is
    // taken before the dropped-variable skip to keep the head in step.
    if (FRowType == rtParam && !FOldParamRefList.empty() && FOldParamRefList.begin()->first == i) {
      status = FOldParamRefList.begin()->second;
      FOldParamRefList.erase(FOldParamRefList.begin());
    }
    if (DupParamRef(i) >= 0) continue;
    TIB_Column* col = DoCreateVAR(i, FPSQLDA->sqlvar[i]);
    col->SetParamNameOldRefStatus(status);
  }
  // Calculated variables fill slots sqld..sqln-1 and get FieldNo -1, -2, and so on, so they never
  // clash with described ones.
  const int charId = GetCharIDFromCharSet(FStatement.ConnectionCharSet());
  for (int k = FPSQLDA->sqld; k < FPSQLDA->sqln; ++k) {
    const int n = k - FPSQLDA->sqld;
    XSQLVAR& v = FPSQLDA->sqlvar[k];
    SetXSQLVAR(CalcDefs[static_cast<std::size_t>(n)], FStatement.SQLDialect(), charId, v);
    DoCreateVAR(-n - 1, v);
  }
}

TIB_Column* TIB_Row::DoCreateVAR(int FieldNo, XSQLVAR& Var) {
  // The statement's hook is tried first, then the default types; the unique_ptr owns the column
  // until it is in the list.
  TIB_Column* made = FStatement.DoCreateColumn(*this, FieldNo, Var);
  if (!made) made = DefaultColumnCreation(*this, FieldNo, Var);
  if (!made) throw EIB_Error(E_MustCreateColumn);
  std::unique_ptr<TIB_Column> col(made);
  ++FColumnCount;
  col->SysLayoutChanged();
  const std::string name = stLitCriteria(col->FieldName(), '"', true);
  const bool sysParam = FRowType == rtParam && (name.rfind("MLNK_", 0) == 0 || name.rfind("QBE_", 0) == 0);
  // System parameters stay at the end of the list.
  std::size_t at = static_cast<std::size_t>(FColumnCount - 1 - (sysParam ? 0 : FSysColumnCount));
  at = std::min(at, FColumnList.size());
  if (sysParam) ++FSysColumnCount;
  FColumnList.insert(FColumnList.begin() + static_cast<std::ptrdiff_t>(at), std::move(col));
  if (FieldNo < 0) FCalcList.push_back(made);
  if (BaseType(Var) == SQL_BLOB) FBlobList.push_back(made);
  if (BaseType(Var) == SQL_ARRAY) FArrayList.push_back(made);
  return made;
}

TIB_Column* TIB_Row::DefaultColumnCreation(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) {
  const short type = BaseType(AVar);
  switch (type) {
    case SQL_DOUBLE: case SQL_LONG: case SQL_SHORT: case SQL_QUAD: case SQL_INT64:
      // Scaled integer and double types become numeric columns before the switch by plain type.
      if (AVar.sqlscale != 0) return new TIB_ColumnNumeric(ARow, AFieldNo, AVar);
      break;
    default:
      break;
  }
  auto isDbKey = [](const TIB_Identifier& field, int length) {
    return isc_ident_is_match("DB_KEY", field, length) || isc_ident_is_match("RDB$DB_KEY", field, length);
  };
  switch (type) {
    case SQL_VARYING:
      return new TIB_ColumnVarText(ARow, AFieldNo, AVar);
    case SQL_TEXT:
      // A TEXT of a multiple of 8 bytes named DB_KEY or RDB$DB_KEY, by SQL name or alias, is the
      // row key.
      if (AVar.sqllen % 8 == 0 && (isDbKey(AVar.sqlname, AVar.sqlname_length) ||
                                   isDbKey(AVar.aliasname, AVar.aliasname_length)))
        return new TIB_ColumnDB_KEY(ARow, AFieldNo, AVar);
      return new TIB_ColumnText(ARow, AFieldNo, AVar);
    case SQL_DOUBLE:
      return new TIB_ColumnDouble(ARow, AFieldNo, AVar);
    case SQL_FLOAT:
      return new TIB_ColumnFloat(ARow, AFieldNo, AVar);
    case SQL_LONG:
      return new TIB_ColumnInteger(ARow, AFieldNo, AVar);
    case SQL_SHORT:
      return new TIB_ColumnSmallInt(ARow, AFieldNo, AVar);
    case SQL_TIMESTAMP:
      return new TIB_ColumnTimeStamp(ARow, AFieldNo, AVar);
    case SQL_BLOB:
      if (AVar.sqlsubtype == isc_blob_text) return new TIB_ColumnMemo(ARow, AFieldNo, AVar);
      if (AVar.sqlsubtype == isc_blob_blr) return new TIB_ColumnBLR(ARow, AFieldNo, AVar);
      return new TIB_ColumnBinary(ARow, AFieldNo, AVar);
    case SQL_ARRAY:
      return new TIB_ColumnArray(ARow, AFieldNo, AVar);
    case SQL_QUAD:
      return new TIB_ColumnQuad(ARow, AFieldNo, AVar);
    case SQL_TYPE_TIME:
      return new TIB_ColumnTime(ARow, AFieldNo, AVar);
    case SQL_TYPE_DATE:
      return new TIB_ColumnDate(ARow, AFieldNo, AVar);
    case SQL_INT64:
      return new TIB_ColumnInt64(ARow, AFieldNo, AVar);
    case SQL_BOOLEAN_IB:
    case SQL_BOOLEAN:
      return new TIB_ColumnBoolean(ARow, AFieldNo, AVar);
    default:
      throw EIB_StatementError(Format(E_UnsupportedColumnType, AVar.sqltype));
  }
}

void TIB_Row::AllocateVARList() {
  // Summed wide: a layout past 65535 bytes must not wrap to a short buffer.
  int32_t length = 0;
  // Each column takes a 2-byte indicator followed by DataSize bytes.
  for (const auto& col : FColumnList) length += col->DataSize() + 2;
  if (length > 65535) throw EIB_StatementError(E_RowBufferTooLarge);
  FBufferLength = static_cast<uint16_t>(length);
  // A row with no data gets no buffers at all.
  if (FBufferLength == 0) return;
  if (FRowBuffer || FOldBuffer || FCurBuffer)
    throw std::logic_error("Assertion failed: row buffers already allocated (IB_Row.cpp)");
  auto block = [this] {
    void* p = std::calloc(FBufferLength, 1);
    if (!p) throw std::bad_alloc();
    return Block(static_cast<char*>(p));
  };
  // The old and new buffers always exist; the current buffer only exists for field rows.
  FOldBuffer = block();
  FRowBuffer = block();
  FBuffersUnsettled = false;
  if (FRowType == rtField) FCurBuffer = block();
}

void TIB_Row::UpdateBufferPointers(int Mode) {
  // Mode picks what the server variables point at: 0 the new buffer, 1 the old one, 2 the current
  // one (allocated here when missing).
  if (!FPSQLDA || FBufferLength == 0) return;
  if (Mode == 2 && !FCurBuffer) {
    void* p = std::calloc(FBufferLength, 1);
    if (!p) throw std::bad_alloc();
    FCurBuffer.reset(static_cast<char*>(p));
  }
  char* newCur = FRowBuffer.get();
  char* oldCur = FOldBuffer.get();
  char* curCur = FCurBuffer.get();
  // All three buffers share one layout, and each column keeps pointers into all of them.
  auto bind = [&](TIB_Column& col) {
    XSQLVAR& v = *col.PSQLVAR();
    char* modeCur = Mode == 1 ? oldCur : Mode == 2 ? curCur : newCur;
    col.FNewColumnInd = newCur;
    col.FOldColumnInd = oldCur;
    col.FCurColumnInd = curCur;
    v.sqlind = reinterpret_cast<ISC_SHORT*>(modeCur);
    newCur += 2;
    oldCur += 2;
    // A row without a current buffer leaves its current pointers null instead of moving them.
    if (curCur) curCur += 2;
    modeCur = Mode == 1 ? oldCur : Mode == 2 ? curCur : newCur;
    col.FNewColumnBuffer = newCur;
    col.FOldColumnBuffer = oldCur;
    col.FCurColumnBuffer = curCur;
    v.sqldata = modeCur;
    const int size = col.DataSize();
    newCur += size;
    oldCur += size;
    if (curCur) curCur += size;
  };
  // Described columns come first in SQL order, then calculated ones, matching the order
  // DecodedRowData checks.
  for (int i = 0; i < FPSQLDA->sqld; ++i) {
    TIB_Column* col = nullptr;
    // Dropped duplicates have no column and get their pointers in SetDuplicateBufferPointers.
    if (GetBySQLNo(i, col)) bind(*col);
  }
  for (TIB_Column* col : FCalcList) bind(*col);
  SetDuplicateBufferPointers();
}

void TIB_Row::SetDuplicateBufferPointers() {
  for (const auto& [dropped, kept] : FDupParamRefList) {
    int target = kept;
    // Walks to a variable that has its own indicator; the walk is bounded by the variable count.
    for (int guard = 0; guard <= FPSQLDA->sqld && FPSQLDA->sqlvar[target].sqlind == nullptr; ++guard) {
      const int next = DupParamRef(target);
      if (next < 0) break;
      target = next;
    }
    // The dropped variable takes the kept one's final form, so the server
    // reads the shared data with the right type and length.
    CopyVarKeepingPointers(FPSQLDA->sqlvar[target], FPSQLDA->sqlvar[dropped]);
    FPSQLDA->sqlvar[dropped].sqlind = FPSQLDA->sqlvar[target].sqlind;
    FPSQLDA->sqlvar[dropped].sqldata = FPSQLDA->sqlvar[target].sqldata;
  }
}

// ---- Columns ------------------------------------------------------------------------------

void TIB_Row::MoveColumn(TIB_Column* Column, int NewIndex) {
  const int from = IndexOfColumn(Column);
  const int count = static_cast<int>(FColumnList.size());
  if (from < 0 || count == 0) return;
  // The target is clamped into the list; moving onto itself does nothing.
  const int to = std::clamp(NewIndex, 0, count - 1);
  if (to == from) return;
  auto moved = std::move(FColumnList[static_cast<std::size_t>(from)]);
  FColumnList.erase(FColumnList.begin() + from);
  FColumnList.insert(FColumnList.begin() + to, std::move(moved));
}

int TIB_Row::IndexOfColumn(const TIB_Column* Column) const {
  for (std::size_t i = 0; i < FColumnList.size(); ++i)
    if (FColumnList[i].get() == Column) return static_cast<int>(i);
  return -1;
}

bool TIB_Row::GetBySQLNo(int FieldNo, TIB_Column*& Column) const {
  for (const auto& col : FColumnList) {
    if (col->FieldNo() == FieldNo) {
      Column = col.get();
      return true;
    }
  }
  Column = nullptr;
  return false;
}

TIB_Column* TIB_Row::BySQLNo(int FieldNo) const {
  TIB_Column* col = nullptr;
  if (!GetBySQLNo(FieldNo, col)) throw EIB_Error(Format(E_FieldNoNotFound, FieldNo));
  return col;
}

std::string TIB_Row::GetRelationName(int Index) const {
  return Index >= 0 && Index < FRelationList.Count() ? FRelationList[Index] : std::string();
}

bool TIB_Row::MatchColumn(const std::function<bool(const TIB_Column&)>& Match, TIB_Column*& Column) {
  const int count = static_cast<int>(FColumnList.size());
  // The column after the last match is tried first, which makes lookups in column order cost one
  // comparison each.
  const int candidate = lastColumnIndex >= 0 ? lastColumnIndex + 1 : -1;
  if (candidate >= 0 && candidate < count && Match(*FColumnList[static_cast<std::size_t>(candidate)])) {
    ++lastColumnIndex;
    Column = FColumnList[static_cast<std::size_t>(candidate)].get();
    return true;
  }
  for (int i = 0; i < count; ++i) {
    if (Match(*FColumnList[static_cast<std::size_t>(i)])) {
      // -99 marks a lookup inside a retry, which must not move the hint.
      if (lastColumnIndex != -99) lastColumnIndex = i;
      Column = FColumnList[static_cast<std::size_t>(i)].get();
      return true;
    }
  }
  return false;
}

bool TIB_Row::GetByName(const std::string& AName, TIB_Column*& Column) {
  Column = nullptr;
  const std::string name = Trim(AName);
  if (FColumnList.empty() || name.empty()) return false;
  return LookupName(name, Column);
}

bool TIB_Row::LookupName(const std::string& name, TIB_Column*& Column) {
  // Below dialect 3 names compare case-insensitively.
  const bool caseless = FStatement.SQLDialect() < 3;
  auto same = [caseless](const std::string& a, const std::string& b) {
    return (caseless ? AnsiCompareText(a, b) : AnsiCompareStr(a, b)) == 0;
  };
  // One retry only: -99 blocks a nested retry, and afterwards the hint points at the found column
  // or is reset.
  auto retry = [&](const std::string& other) {
    if (lastColumnIndex == -99) return false;
    lastColumnIndex = -99;
    const bool found = LookupName(other, Column);
    lastColumnIndex = found ? IndexOfColumn(Column) : -1;
    return found;
  };

  // The position is 1-based; 0 means no dot outside quotes.
  const int dot = getLitSafePos('.', name, 1, true, false);
  if (dot == 0) {
    const bool quoted = IsQuoted(name);
    // Unquoted names are searched in upper case; a quoted empty name searches for an empty field
    // name.
    const std::string search = name == "\"\"" ? std::string() : quoted ? name : AnsiUpperCase(name);
    if (MatchColumn([&](const TIB_Column& c) { return same(c.FieldName(), search); }, Column)) return true;
    if (UseSQLNameUnqualifiedInByNameLookup &&
        MatchColumn([&](const TIB_Column& c) { return same(c.SQLName(), search); }, Column))
      return true;
    // An unquoted name is retried quoted, e.g. abc as "abc".
    if (!quoted) return retry("\"" + name + "\"");
    const std::string inner = name.substr(1, name.size() - 2);
    // A quoted name that is all upper case is retried bare, e.g. "ABC" as ABC.
    if (!inner.empty() && inner == AnsiUpperCase(inner)) return retry(inner);
    return false;
  }

  // For "T.ID" the dot is at 2, giving "T" and "ID".
  std::string parts[2] = {name.substr(0, static_cast<std::size_t>(dot - 1)),
                          name.substr(static_cast<std::size_t>(dot))};
  bool quotedParts[2];
  std::string idents[2];
  for (int k = 0; k < 2; ++k) {
    quotedParts[k] = IsQuoted(parts[k]);
    if (parts[k] == "\"\"") idents[k].clear();
    else if (quotedParts[k]) idents[k] = FStatement.mkVarIdent(stLitCriteria(parts[k], '"', true));
    else idents[k] = AnsiUpperCase(parts[k]);
  }
  const std::string& rel = idents[0];
  const std::string& col = idents[1];
  auto relMatches = [&](const TIB_Column& c) { return same(c.RelName(), rel) || same(c.RelAliasName(), rel); };
  if (MatchColumn([&](const TIB_Column& c) { return relMatches(c) && same(c.FieldName(), col); }, Column)) return true;
  if (MatchColumn([&](const TIB_Column& c) { return relMatches(c) && same(c.SQLName(), col); }, Column)) return true;
  // A column without a relation matches by its field name alone.
  if (MatchColumn([&](const TIB_Column& c) { return c.RelName().empty() && same(c.FieldName(), col); }, Column))
    return true;
  if (quotedParts[0] && quotedParts[1]) return false;
  auto requote = [](const std::string& p, bool q) { return q ? p : "\"" + p + "\""; };
  // Unquoted parts are retried quoted, e.g. T.ID as "T"."ID".
  return retry(requote(parts[0], quotedParts[0]) + "." + requote(parts[1], quotedParts[1]));
}

TIB_Column* TIB_Row::ByName(const std::string& Name) {
  TIB_Column* col = nullptr;
  if (!GetByName(Name, col)) throw EIB_StatementError(Format(E_FieldNameNotFound, Name.c_str()));
  return col;
}

void TIB_Row::GetColumnList(std::vector<TIB_Column*>& List, const std::string& Names) {
  List.clear();
  const std::string names = Trim(Names);
  // An empty list or "*" gives every column in list order.
  if (names.empty() || names == "*") {
    for (const auto& col : FColumnList) List.push_back(col.get());
    return;
  }
  int pos = 1;
  while (pos <= static_cast<int>(names.size())) {
    const std::string name = ExtractFieldName(names, pos, false);
    // Blank entries are skipped; any unknown name raises in ByName.
    if (Trim(name).empty()) continue;
    List.push_back(ByName(name));
  }
}

bool TIB_Row::GetColMatchingIdent(TIB_Column* Column, TIB_Column*& Match) {
  Match = nullptr;
  if (!Column) return false;
  if (&Column->Row() == this) {
    Match = Column;
    return true;
  }
  // The full field name is tried first, then the full SQL name, then the bare field name.
  return GetByName(Column->FullFieldName(), Match) || GetByName(Column->FullSQLName(), Match) ||
         GetByName(Column->FieldName(), Match);
}

namespace {

bool IsSingleName(const std::string& names) {
  const std::string t = Trim(names);
  // One name means not "*" and no ',' or ';' outside literals.
  return t != "*" && getLitSafePos(',', t, 1, true, true) == 0 && getLitSafePos(';', t, 1, true, true) == 0;
}

}  // namespace

Variant TIB_Row::GetColumnValue(const std::string& Names) {
  if (FStatement.NeedsPrepare()) FStatement.Prepare();
  // A row with no record gives an empty Variant, not Null.
  if (FRowState == rsNone) return Variant();
  if (IsSingleName(Names)) {
    TIB_Column* col = ByName(Trim(Names));
    return col->IsNull() ? Variant::Null() : col->GetAsVariant();
  }
  std::vector<TIB_Column*> columns;
  GetColumnList(columns, Names);
  std::vector<Variant> values;
  for (TIB_Column* col : columns) values.push_back(col->IsNull() ? Variant::Null() : col->GetAsVariant());
  return Variant::FromArray(std::move(values));
}

Variant TIB_Row::GetColumnOldValue(const std::string& Names) {
  if (FStatement.NeedsPrepare()) FStatement.Prepare();
  // Old values are read whatever the row state.
  if (IsSingleName(Names)) return ByName(Trim(Names))->GetOldAsVariant();
  std::vector<TIB_Column*> columns;
  GetColumnList(columns, Names);
  std::vector<Variant> values;
  for (TIB_Column* col : columns) values.push_back(col->GetOldAsVariant());
  return Variant::FromArray(std::move(values));
}

std::string TIB_Row::GetColumnStrValues(const std::string& Names) {
  if (FRowState == rsNone) return std::string();
  // Null columns give empty text; each text is escaped with '#'.
  auto text = [](TIB_Column* col) { return col->IsNull() ? std::string() : cvLitCriteria(col->AsString(), '#'); };
  if (IsSingleName(Names)) return text(ByName(Trim(Names)));
  std::vector<TIB_Column*> columns;
  GetColumnList(columns, Names);
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + text(columns[i]);
  return out;
}

void TIB_Row::SetColumnValue(const std::string& Names, const Variant& Value) {
  if (IsSingleName(Names)) {
    TIB_Column* col = ByName(Trim(Names));
    // An array given to a single non-array column sets its first element, or empty when the array
    // is empty.
    if (Value.IsArray() && !col->IsArray())
      col->SetAsVariant(Value.AsArray().empty() ? Variant() : Value.AsArray().front());
    else
      col->SetAsVariant(Value);
    return;
  }
  std::vector<TIB_Column*> columns;
  GetColumnList(columns, Names);
  // The update bracket gathers the events of all columns into EndUpdate.
  BeginUpdate();
  try {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A shorter array leaves the remaining columns with an empty Variant.
      if (Value.IsArray()) columns[i]->SetAsVariant(i < Value.AsArray().size() ? Value.AsArray()[i] : Variant());
      else columns[i]->SetAsVariant(Value);
    }
  } catch (...) {
    // The events of the values set so far, then the error that ended it.
    try {
      EndUpdate(true);
    } catch (...) {
    }
    throw;
  }
  EndUpdate(true);
}

void TIB_Row::FillRelAliasInfo(const std::vector<std::string>& SysFieldNames,
                               const std::function<std::string(const std::string&)>& GetRelAliasByRelName) {
  // Only field rows carry relation aliases.
  if (FRowType != rtField) return;
  for (std::size_t i = 0; i < FColumnList.size(); ++i) {
    TIB_Column& col = *FColumnList[i];
    col.SetRelAliasName(std::string());
    // Columns without an SQL name (expressions) keep an empty alias.
    if (col.SQLName().empty()) continue;
    std::string alias;
    const auto no = static_cast<std::size_t>(col.FieldNo());
    if (col.FieldNo() >= 0 && no < SysFieldNames.size()) {
      // The parsed select list holds its entries as string literals.
      const std::string entry = Trim(stLitCriteria(stLitCriteria(SysFieldNames[no], '\'', true), '"', true));
      const auto dot = entry.find('.');
      // The qualifier as the server names it: upper case unless quoted.
      if (dot != std::string::npos)
        alias = FStatement.mkVarIdent(FixNameForDialect(FStatement.SQLDialect(), Trim(entry.substr(0, dot))));
    }
    if (alias.empty() && !col.RelName().empty() && GetRelAliasByRelName) {
      const std::string byRel = GetRelAliasByRelName(col.RelName());
      // The alias from the lookup counts only when it differs from the relation name.
      if (byRel != col.RelName()) alias = byRel;
    }
    col.SetRelAliasName(alias);
  }
  FillRelationList();
}

void TIB_Row::TakeRelAliasInfo(const TIB_Row& From) {
  if (FRowType != rtField) return;
  for (const auto& col : FColumnList) {
    TIB_Column* source = nullptr;
    col->SetRelAliasName(col->FieldNo() >= 0 && From.GetBySQLNo(col->FieldNo(), source) && source
                             ? source->FRelAliasName
                             : std::string());
  }
  FillRelationList();
}

void TIB_Row::FillRelationList() {
  FRelationList.Clear();
  for (const auto& col : FColumnList)
    if (!col->SQLName().empty() && !col->RelName().empty() && !col->RelAliasName().empty())
      FRelationList.Add(col->RelAliasName());
  // Aliases are listed when any exist; otherwise relation names are listed.
  if (FRelationList.Count() == 0)
    for (const auto& col : FColumnList)
      if (!col->SQLName().empty() && !col->RelName().empty()) FRelationList.Add(col->RelName());
}

// ---- Buffers -------------------------------------------------------------------------------

void TIB_Row::SysClearBuffers() {
  // Key-field rows and rows without buffers keep their data.
  if (FIsKeyFields || FBufferLength == 0 || !FRowBuffer) return;
  std::memset(FRowBuffer.get(), 0, FBufferLength);
  // sqln covers the calculated variables too; every indicator becomes -1 (null).
  for (int i = 0; i < FPSQLDA->sqln; ++i) {
    XSQLVAR& v = FPSQLDA->sqlvar[i];
    if (!v.sqlind) throw EIB_Error(E_UnassignedSQLInd);
    const ISC_SHORT null = -1;
    std::memcpy(v.sqlind, &null, sizeof null);
    // A non-nullable parameter is made nullable so that it can carry the null, and the change is
    // logged.
    if (FRowType == rtParam && (v.sqltype & 1) == 0) {
      ++v.sqltype;
      FStatement.OutputToMonitor(FStatement.FullName() + ": Param " + IdentOf(v.relname, v.relname_length) + "." +
                                 IdentOf(v.aliasname, v.aliasname_length) + " Coerced Nullable via SQLVAR[ " +
                                 std::to_string(i) + " ]");
    }
  }
  std::memcpy(FOldBuffer.get(), FRowBuffer.get(), FBufferLength);
  FBuffersUnsettled = false;
  if (FCurBuffer) std::memcpy(FCurBuffer.get(), FRowBuffer.get(), FBufferLength);
  // Generation 0 makes GetCurBuffer copy the record again.
  FCurBufferLoadedGen = 0;
}

void TIB_Row::SettleNow() const {
  FBuffersUnsettled = false;
  // The buffers' bytes change, not what the row holds.
  const_cast<TIB_Row*>(this)->CleanBuffers(true);
  if (FBufferLength > 0 && FOldBuffer) std::memcpy(FOldBuffer.get(), FRowBuffer.get(), FBufferLength);
}

void TIB_Row::CleanBuffers(bool ForceNotNull) {
  FCurBufferLoadedGen = 0;
  for (const auto& col : FColumnList) {
    if (!col->FNewColumnInd) continue;
    // ForceNotNull sets the indicator to 0 on non-nullable columns.
    if (ForceNotNull && !col->IsNullable()) col->SetNewInd(0);
    const std::size_t len = static_cast<std::size_t>(col->SQLLen());
    // Null fixed-width data is filled with the pad character. A set VARYING is padded after its
    // used length, e.g. SQLLen 10 with 3 used pads 7 bytes. A null VARYING is zeroed with its
    // length word.
    if (BaseType(*col->PSQLVAR()) != SQL_VARYING) {
      if (col->IsNull()) std::memset(col->FNewColumnBuffer, col->PadChar(), len);
    } else if (col->IsNotNull()) {
      const uint16_t used = static_cast<uint16_t>(static_cast<uint8_t>(col->FNewColumnBuffer[0]) |
                                                  static_cast<uint8_t>(col->FNewColumnBuffer[1]) << 8);
      if (used < len) std::memset(col->FNewColumnBuffer + 2 + used, col->PadChar(), len - used);
    } else {
      std::memset(col->FNewColumnBuffer, 0, len + 2);
    }
  }
}

void TIB_Row::ClearBuffers(TIB_RowState NewState) {
  // Parameter rows are always left unmodified.
  if (FRowType == rtParam) NewState = rsUnmodified;
  if (FIsKeyFields) return;
  SysClearBuffers();
  ClearBlobNodes(false);
  // Set before SetRowState so listeners of the state change see it.
  FIsRowNumChanged = NewState != FRowState;
  SetRowState(NewState);
  SysAfterModify(nullptr);
}

void TIB_Row::CancelBuffers() {
  if (FIsKeyFields) return;
  SettleBuffers();
  // The edited data is replaced by the old copy.
  if (FBufferLength > 0) std::memcpy(FRowBuffer.get(), FOldBuffer.get(), FBufferLength);
  CancelBlobBuffers();
  FIsRowNumChanged = false;
  SetRowState(rsUnmodified);
  SysAfterModify(nullptr);
}

void TIB_Row::RefreshBuffers(bool Clean, bool ClearBlobs, bool Recalculate) {
  if (Clean) CleanBuffers(true);
  if (ClearBlobs) ClearBlobNodes(false);
  if (!FIsKeyFields) {
    if (FBufferLength > 0) std::memcpy(FOldBuffer.get(), FRowBuffer.get(), FBufferLength);
    FBuffersUnsettled = false;
    FIsRowNumChanged = Clean;
  }
  if (FRowState != rsUnmodified) SetRowState(rsUnmodified);
  if (Recalculate && !FCalcList.empty()) CalculateFields();
  SysAfterModify(nullptr);
}

void TIB_Row::LoadFromNode(bool Notify, bool LoadBlobs) {
  if (FBufferLength == 0) throw std::logic_error("Assertion failed: row without buffers (IB_Row.cpp)");
  if (!FRowNode || !FRowNode->RecordData) throw EIB_StatementError(E_NoRecordDataToLoad);
  GetRecord(FPSQLDA.get(), FRowNode->RecordLen, FRowNode->RecordData, FRowBuffer.get());
  if (FRowNode->OldRecData) GetRecord(FPSQLDA.get(), FRowNode->OldRecLen, FRowNode->OldRecData, FOldBuffer.get());
  else std::memcpy(FOldBuffer.get(), FRowBuffer.get(), FBufferLength);
  FBuffersUnsettled = false;
  if (LoadBlobs) LoadBlobsFromNode();
  // A node with an old record holds an unposted change, so the row is modified.
  const TIB_RowState state = FRowNode->OldRecData ? rsModified : rsUnmodified;
  if (Notify) {
    FIsRowNumChanged = true;
    SetRowState(state);
    SysAfterModify(nullptr);
  } else {
    // Without Notify the state is set directly, with no state event.
    FRowState = state;
  }
}

char* TIB_Row::GetCurBuffer() {
  if (!FCurBuffer) throw EIB_Error(E_CurBufferNotAvailable);
  if (FRowType != rtField) throw EIB_Error(E_CurBufferFieldsOnly);
  if (!FRowNode) throw EIB_Error(E_CurBufferNeedsNode);
  if (!FRowNode->CurRecInfo) FRowNode->CurRecInfo = new TIB_CachedRecInfo();
  TIB_CachedRecInfo* info = FRowNode->CurRecInfo;
  const uint32_t timeout = FStatement.CurBufferTimeout();
  // Tick 0 means never loaded. A nonzero timeout reloads once the loaded record is older than
  // that; a timeout of 0 never expires.
  if (info->CurRecLoadedTickCount == 0 ||
      (timeout != 0 && int64_t{timeout} < GetTickCountDiff(GetTickCountNoZero(), info->CurRecLoadedTickCount)))
    FStatement.LoadCurBuffer(*this);
  info = FRowNode->CurRecInfo;
  // The record is copied only when its load generation differs from the one last copied.
  if (info && (FCurBufferLoadedGen == 0 || FCurBufferLoadedGen != info->CurRecLoadedGEN)) {
    GetRecord(FPSQLDA.get(), info->CurRecLen, info->CurRecData, FCurBuffer.get());
    FCurBufferLoadedGen = info->CurRecLoadedGEN;
  }
  return FCurBuffer.get();
}

uint32_t TIB_Row::GetCurBufferLoadedTickCount() const {
  return FRowNode && FRowNode->CurRecInfo ? FRowNode->CurRecInfo->CurRecLoadedTickCount : 0;
}

void TIB_Row::SetRowNode(TIB_Node* Node) {
  // Another node needs its current record copied afresh.
  if (Node != FRowNode) FCurBufferLoadedGen = 0;
  // What was typed into the row's blob nodes belongs to the record it was
  // typed on (a record's posted contents wait in its node's list); a row
  // that stands on no record for a while keeps it for its return.
  if (Node && Node != FBlobNodesRecord) {
    DropChangedBlobNodes();
    FBlobNodesRecord = Node;
  }
  FRowNode = Node;
}

std::string TIB_Row::GetRowData() const {
  // Key-field rows give their data even without a row state.
  if (!FRowBuffer || (!FIsKeyFields && FRowState == rsNone)) return std::string();
  SettleBuffers();
  return BinaryToHexText(FRowBuffer.get(), FBufferLength);
}

std::string TIB_Row::GetOldRowData() const {
  if (!FOldBuffer || (!FIsKeyFields && FRowState == rsNone)) return std::string();
  SettleBuffers();
  return BinaryToHexText(FOldBuffer.get(), FBufferLength);
}

namespace {

// Decodes row data text into a copy of the buffer and checks it column by
// column; the text comes from outside (a bookmark), so nothing reaches the
// row unless every indicator is -1 or 0 and every VARCHAR length fits.
bool DecodeRowData(const std::string& text, const std::vector<const TIB_Column*>& columns, std::size_t length,
                   std::string& out) {
  if (!TryHexTextToBytes(text, length, out)) return false;
  std::size_t at = 0;
  for (const TIB_Column* col : columns) {
    int16_t ind;
    std::memcpy(&ind, out.data() + at, 2);
    // Any other indicator value rejects the whole text.
    if (ind != -1 && ind != 0) return false;
    if (BaseType(*col->PSQLVAR()) == SQL_VARYING) {
      const uint16_t used = static_cast<uint16_t>(static_cast<uint8_t>(out[at + 2]) |
                                                  static_cast<uint8_t>(out[at + 3]) << 8);
      if (used > col->SQLLen()) return false;
    }
    // Columns lie as indicator plus DataSize, as laid out by UpdateBufferPointers.
    at += 2 + static_cast<std::size_t>(col->DataSize());
  }
  return true;
}

}  // namespace

std::string TIB_Row::DecodedRowData(const std::string& Text, bool HasBuffer, const char* Caller) const {
  // The same column order as UpdateBufferPointers uses, so offsets match the buffer.
  std::vector<const TIB_Column*> order;
  for (int i = 0; FPSQLDA && i < FPSQLDA->sqld; ++i) {
    TIB_Column* col = nullptr;
    if (GetBySQLNo(i, col)) order.push_back(col);
  }
  for (TIB_Column* col : FCalcList) order.push_back(col);
  std::string data;
  if (!HasBuffer || !DecodeRowData(Text, order, FBufferLength, data))
    throw EIB_StatementError(std::string(E_InvalidBookmarkString) + " in " + Caller + "()");
  return data;
}

void TIB_Row::SetRowData(const std::string& Text) {
  if (Text.empty()) {
    // Empty text clears the row; a key-fields row stays unmodified.
    ClearBuffers(FIsKeyFields ? rsUnmodified : rsNone);
    return;
  }
  // Decoding raises before the buffer is touched, so bad text leaves the row as it was.
  const std::string data = DecodedRowData(Text, FRowBuffer != nullptr, "SetRowData");
  SettleBuffers();
  std::memcpy(FRowBuffer.get(), data.data(), FBufferLength);
}

void TIB_Row::SetOldRowData(const std::string& Text) {
  if (Text.empty() && !FIsKeyFields) {
    ClearBuffers(rsNone);
    return;
  }
  const std::string data = DecodedRowData(Text, FOldBuffer != nullptr, "SetOldRowData");
  std::memcpy(FOldBuffer.get(), data.data(), FBufferLength);
  FBuffersUnsettled = false;
}

void TIB_Row::CalculateFields() {
  // Re-entry from a calculation handler returns at once; the guard resets the flag on every exit.
  if (FCalculatingFields) return;
  FCalculatingFields = true;
  TScopeGuard reset{[this] { FCalculatingFields = false; }};
  if (FStatement.CalculateAllFields()) {
    FStatement.DoCalculateField(*this, nullptr);
  } else {
    for (TIB_Column* col : FCalcList) FStatement.DoCalculateField(*this, col);
  }
}

// ---- State and events ---------------------------------------------------------------------

void TIB_Row::SetRowState(TIB_RowState State) {
  if (State == FRowState) return;
  FRowState = State;
  SysRowStateChanged();
}

void TIB_Row::SysRowStateChanged() {
  if (OnRowStateChanged) OnRowStateChanged(*this);
}

void TIB_Row::SysAfterColumnModify(TIB_Column* Column) {
  FIsRowNumChanged = false;
  // Writes made by calculated fields do not mark the row modified.
  if (!FCalculatingFields && FRowState != rsModified) SetRowState(rsModified);
  SysAfterModify(Column);
}

void TIB_Row::SysBeforeModify(TIB_Column* Column) { DoBeforeModify(Column); }

void TIB_Row::DoBeforeModify(TIB_Column* Column) {
  if (BeforeModify) BeforeModify(*this, Column);
}

void TIB_Row::DoAfterModify(TIB_Column* Column) {
  if (AfterModify) AfterModify(*this, Column);
}

void TIB_Row::SysAfterModify(TIB_Column* Column) {
  // Inside an update bracket, events are recorded: each column once, or the whole row.
  if (FUpdatingCounter > 0) {
    if (Column) {
      if (std::find(FUpdatedColumns.begin(), FUpdatedColumns.end(), Column) == FUpdatedColumns.end())
        FUpdatedColumns.push_back(Column);
    } else {
      FUpdatedWholeRow = true;
      if (FIsRowNumChanged) FIsUpdatedRowNumChanged = true;
    }
    return;
  }
  DoAfterModify(Column);
  // Parameter rows go back to unmodified after every change.
  if (FRowType == rtParam) SetRowState(rsUnmodified);
}

void TIB_Row::EndUpdate(bool Combine) {
  // The counter never drops below 0, and the bracket is applied whenever it reaches 0.
  if (FUpdatingCounter > 0) --FUpdatingCounter;
  if (FUpdatingCounter == 0) SysApplyUpdates(Combine);
}

void TIB_Row::SysApplyUpdates(bool Combine) {
  // The bracket's record is taken first, so a listener that raises leaves
  // none behind for the next bracket.
  const std::vector<TIB_Column*> columns = std::move(FUpdatedColumns);
  FUpdatedColumns.clear();
  const bool wholeRow = FUpdatedWholeRow;
  const bool rowNumChanged = FIsUpdatedRowNumChanged;
  FUpdatedWholeRow = false;
  FIsUpdatedRowNumChanged = false;
  // A whole-row change, or several combined columns, gives a single event with no column.
  if (wholeRow || (Combine && columns.size() > 1)) {
    // The bracket's row-number change is shown only while FIsRowNumChanged is not already set, and
    // is cleared afterwards.
    const bool taken = !FIsRowNumChanged;
    if (taken) FIsRowNumChanged = rowNumChanged;
    DoAfterModify(nullptr);
    if (taken) FIsRowNumChanged = false;
  } else {
    for (TIB_Column* col : columns) DoAfterModify(col);
  }
  if (FRowType == rtParam) SetRowState(rsUnmodified);
}

}  // namespace lumbro
