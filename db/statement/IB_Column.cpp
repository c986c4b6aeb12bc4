// Column identity, NULL handling, raw data and the modification protocol,
// and the storage of the whole-number and text columns.
#include "db/statement/IB_Column.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Utils.h"
#include "db/statement/IB_Row.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

constexpr const char* E_StringBufferOverrun = "String buffer overrun";

bool IsVarText(short type) { return (type & ~1) == SQL_VARYING; }

uint16_t LoadLen(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

void StoreLen(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

// A name as the user reads it: enclosing double quotes removed.
std::string Unquoted(const std::string& name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return stLitCriteria(name, '"', true);
  return name;
}

}  // namespace

// ---- Construction --------------------------------------------------------------

TIB_Column::TIB_Column(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar)
    : FRow(ARow), FFieldNo(static_cast<int16_t>(AFieldNo)), FPXSQLVAR(&AVar) {
  TIB_RowHost& host = ARow.Statement();
  // Nullability as the server declared it, before the variable is made
  // nullable below.
  TIB_Row* binding = host.BindingCursorFields();
  if (!binding || AFieldNo < 0) {
    FNativeIsNullable = (AVar.sqltype & 1) != 0 && ARow.RowType() != rtKey;
  } else if (ARow.RowType() == rtField) {
    if (!binding->PSQLDA() || !ARow.PSQLDA() || binding->PSQLDA()->sqld != ARow.PSQLDA()->sqld)
      throw std::logic_error("Assertion failed: binding cursor layout differs (IB_Column.cpp)");
    FNativeIsNullable = binding->BySQLNo(AFieldNo)->IsNullable();
  } else if (ARow.RowType() == rtParam) {
    FNativeIsNullable = true;
  } else {
    throw EIB_Error(E_UnexpectedRowType);
  }
  if ((AVar.sqltype & 1) == 0) ++AVar.sqltype;

  FBlankIsNull = GetIsAttributeSet("BLANKISNULL");
  FIsBoolean = GetIsAttributeSet("BOOLEAN");
  if (FIsBoolean) {
    // "true,false[,unknown]": a comma at the very start does not split.
    const std::string params = Trim(GetAttributeParams("BOOLEAN"));
    const auto comma = params.find(',');
    if (comma != std::string::npos && comma > 0) {
      FBooleanTrue = params.substr(0, comma);
      FBooleanFalse = params.substr(comma + 1);
      const auto second = FBooleanFalse.find(',');
      if (second != std::string::npos && second > 0) {
        FBooleanUnknown = FBooleanFalse.substr(second + 1);
        FBooleanFalse.resize(second);
      }
      for (std::string* s : {&FBooleanTrue, &FBooleanFalse, &FBooleanUnknown}) {
        const std::string t = Trim(*s);
        if (!t.empty()) *s = t;
      }
    }
  }
  const short type = AVar.sqltype & ~1;
  if (type == SQL_BOOLEAN || type == SQL_BOOLEAN_IB) FIsBoolean = true;
  if (FIsBoolean) {
    FAlignment = taCenter;
  } else {
    switch (type) {
      case SQL_DOUBLE: case SQL_FLOAT: case SQL_LONG: case SQL_SHORT: case SQL_D_FLOAT: case SQL_INT64:
        FAlignment = taRightJustify;
        break;
      default:
        FAlignment = taLeftJustify;
    }
  }
}

void TIB_Column::SysLayoutChanged() {
  const short type = SQLType() & ~1;
  const bool isDate = type == SQL_TYPE_DATE;
  bool dateOnly = isDate;
  FDateOnlyFmt.clear();
  if (!isDate) {
    FDateOnlyFmt = GetAttributeParams("NOTIME");
    dateOnly = GetIsAttributeSet("NOTIME");
  }
  if (dateOnly && FDateOnlyFmt.empty())
    FDateOnlyFmt = !FDisplayFormat.empty() ? FDisplayFormat : FormatSettings().ShortDateFormat;
  // A DATE column is date-only, never time-only: a time-only column reads
  // its text as a time of day.
  FTimeOnlyFmt = GetAttributeParams("NODATE");
  if (GetIsAttributeSet("NODATE") && !isDate && FTimeOnlyFmt.empty())
    FTimeOnlyFmt = !FDisplayFormat.empty() ? FDisplayFormat : FormatSettings().ShortTimeFormat;
}

TIB_RowHost& TIB_Column::Statement() const { return FRow.Statement(); }

int TIB_Column::DataSize() const { return SQLLen() + (IsVarText(SQLType()) ? 2 : 0); }

bool TIB_Column::GetIsAttributeSet(const std::string& Word) const {
  return FRow.Statement().GetIsAttributeSet(*this, Word);
}

std::string TIB_Column::GetAttributeParams(const std::string& Word) const {
  return FRow.Statement().GetAttributeParams(*this, Word);
}

// ---- Names ------------------------------------------------------------------------

std::string TIB_Column::Ident(const TIB_Identifier& field, int length) const {
  TIB_RowHost& host = FRow.Statement();
  const std::string raw = zurDecodeA(host.ConnectionCharID(), isc_ident_to_string(field, length));
  return raw.empty() ? raw : host.mkVarIdent(raw);
}

std::string TIB_Column::SQLName() const {
  if (FPXSQLVAR->sqlname_length <= 0) return std::string();
  const std::string raw = isc_ident_to_string(FPXSQLVAR->sqlname, FPXSQLVAR->sqlname_length);
  if (IdentsMatch(raw, "DB_KEY")) return "RDB$DB_KEY";
  return Ident(FPXSQLVAR->sqlname, FPXSQLVAR->sqlname_length);
}

std::string TIB_Column::RelName() const {
  std::string name = Ident(FPXSQLVAR->relname, FPXSQLVAR->relname_length);
  const std::string& s = FParamNameOldRefStatus;
  if (FRow.RowType() == rtParam && s.find('_') != std::string::npos && s.find('r') != std::string::npos)
    name = "OLD_" + name;
  return name;
}

std::string TIB_Column::FieldName() const {
  std::string name = Ident(FPXSQLVAR->aliasname, FPXSQLVAR->aliasname_length);
  if (name.empty() && FRow.Statement().SQLDialect() < 3) name = "COLUMN" + std::to_string(FFieldNo);
  const std::string& s = FParamNameOldRefStatus;
  if (FRow.RowType() == rtParam && s.find('_') != std::string::npos && s.find('r') == std::string::npos)
    name = "OLD_" + name;
  return name;
}

std::string TIB_Column::RelAliasName() const { return FRelAliasName.empty() ? RelName() : FRelAliasName; }

std::string TIB_Column::FullFieldName() const {
  const std::string name = FieldName();
  if (name != SQLName()) return name;
  const std::string rel = RelAliasName();
  return rel.empty() ? name : rel + "." + name;
}

std::string TIB_Column::FullSQLName() const {
  const std::string rel = RelName();
  const std::string sql = SQLName();
  return rel.empty() || sql.empty() ? sql : rel + "." + sql;
}

std::string TIB_Column::BestFieldName() const {
  return FRow.GetRelationCount() < 2 ? FieldName() : FullFieldName();
}

bool TIB_Column::ColIdentMatches(const std::string& AName) const {
  return IdentsMatch(AName, FullFieldName()) || IdentsMatch(AName, FullSQLName()) || IdentsMatch(AName, FieldName());
}

bool TIB_Column::GetIsCalculated() const {
  if (FRow.RowType() != rtField) return false;
  const std::string sql = SQLName();
  return RelName().empty() || sql.empty() || sql == "DB_KEY" || sql == "RDB$DB_KEY" || sql == "RPL$SYNC_ID";
}

// ---- Display ------------------------------------------------------------------------

std::string TIB_Column::GetDisplayName() const {
  if (FDisplayLabel == "-") return std::string();
  if (FDisplayLabel == "/-") return "-";
  if (FDisplayLabel.empty()) return Unquoted(FieldName());
  return FDisplayLabel;
}

std::string TIB_Column::GetGridDisplayName() const {
  if (FGridDisplayLabel == "-") return std::string();
  if (FGridDisplayLabel == "/-") return "-";
  if (FGridDisplayLabel.empty()) return GetDisplayName();
  return FGridDisplayLabel;
}

int TIB_Column::CalcDefaultWidth(bool ForGrid) const {
  int base;
  switch (SQLType() & ~1) {
    case SQL_TIMESTAMP: case SQL_QUAD: case SQL_INT64:
      base = 16;
      break;
    default:
      base = FCharLen >= 1 ? FCharLen : SQLLen();
  }
  const int name = static_cast<int>(Trim(ForGrid ? GetGridDisplayName() : GetDisplayName()).size());
  return std::clamp(std::max(base, name) * 8, 70, 200);
}

// ---- NULL and raw data ---------------------------------------------------------------

int16_t TIB_Column::NewInd() const {
  if (!FNewColumnInd) return -1;
  int16_t v;
  std::memcpy(&v, FNewColumnInd, sizeof v);
  return v;
}

void TIB_Column::SetNewInd(int16_t v) {
  if (FNewColumnInd) std::memcpy(FNewColumnInd, &v, sizeof v);
}

bool TIB_Column::IsNull() const { return NewInd() < 0; }

bool TIB_Column::OldIsNull() const {
  if (!FOldColumnInd) return true;
  int16_t v;
  std::memcpy(&v, FOldColumnInd, sizeof v);
  return v < 0;
}

bool TIB_Column::IsModified() const {
  if (!FNewColumnInd || !FOldColumnInd) return false;
  return std::memcmp(FNewColumnInd, FOldColumnInd, 2) != 0 ||
         std::memcmp(FNewColumnBuffer, FOldColumnBuffer, static_cast<std::size_t>(DataSize())) != 0;
}

void TIB_Column::CoerceNullable(const char* Tag) {
  if (FRow.RowType() != rtParam || (FPXSQLVAR->sqltype & 1) != 0) return;
  ++FPXSQLVAR->sqltype;
  TIB_RowHost& host = FRow.Statement();
  host.OutputToMonitor(host.FullName() + ": Param " + RelName() + "." + FieldName() + " Coerced Nullable via " + Tag);
}

void TIB_Column::SysSetIsNull(bool Value) {
  if (IsNull() == Value || !FNewColumnInd) return;
  if (!Value) {
    SetNewInd(0);
    return;
  }
  CoerceNullable("SysSetIsNull");
  SetNewInd(-1);
  if (IsVarText(SQLType())) {
    StoreLen(FNewColumnBuffer, 0);
    std::memset(FNewColumnBuffer + 2, FPadChar, static_cast<std::size_t>(SQLLen()));
  } else {
    std::memset(FNewColumnBuffer, FPadChar, static_cast<std::size_t>(DataSize()));
  }
}

void TIB_Column::SetIsNull(bool Value) {
  const bool coerce = Value && FRow.RowType() == rtParam && (FPXSQLVAR->sqltype & 1) == 0;
  if (IsNull() == Value && !coerce) return;
  SysBeforeModify();
  if (IsNull() == Value) CoerceNullable("SysSetIsNull");
  SysSetIsNull(Value);
  SysAfterModify();
}

std::string TIB_Column::ColData() const {
  if ((FRow.RowType() != rtKey && FRow.RowState() == rsNone) || IsNull()) return std::string();
  return std::string(FNewColumnBuffer, static_cast<std::size_t>(DataSize()));
}

void TIB_Column::SetColData(const std::string& AData) {
  const std::size_t size = static_cast<std::size_t>(DataSize());
  if (AData.empty()) {
    SysSetIsNull(true);
  } else if (AData.size() == size) {
    std::memcpy(FNewColumnBuffer, AData.data(), size);
    SetNewInd(0);
  } else if (AData.size() == size + 2) {
    std::memcpy(FNewColumnInd, AData.data(), 2);
    std::memcpy(FNewColumnBuffer, AData.data() + 2, size);
  } else {
    throw EIB_ColumnError(this, E_InvalidColData);
  }
}

std::string TIB_Column::AsRawString() const {
  if (IsNull()) return std::string();
  const short type = SQLType() & ~1;
  if (type == SQL_VARYING) {
    const uint16_t len = LoadLen(FNewColumnBuffer);
    // The stored length counts bytes: never more than the area holds.
    if (len > SQLLen()) throw EIB_Error(const_cast<TIB_Column*>(this), E_StringBufferOverrun);
    return std::string(FNewColumnBuffer + 2, len);
  }
  if (type == SQL_TEXT) return std::string(FNewColumnBuffer, static_cast<std::size_t>(SQLLen()));
  return zurEncodeA(FRow.Statement().ConnectionCharID(), GetAsString());
}

std::string TIB_Column::GetAsString() const { throw EIB_Error(E_NotImplementedAtThisLevel); }

void TIB_Column::SetAsString(const std::string&) { throw EIB_Error(E_NotImplementedAtThisLevel); }

// ---- Modification protocol --------------------------------------------------------------

void TIB_Column::SysBeforeModify() {
  const std::size_t size = static_cast<std::size_t>(DataSize()) + 2;
  if (FValidateBuffer.size() != size) FValidateBuffer.assign(size, '\0');
  if (!FValidating && FNewColumnInd) std::memcpy(FValidateBuffer.data(), FNewColumnInd, size);
}

void TIB_Column::SysAfterModify() {
  if (!FValidating) {
    FValidating = true;
    try {
      if (OnValidate) OnValidate(*this);
      FRow.Statement().DoValidateField(FRow, *this);
    } catch (...) {
      // A rejected value must not stay in the buffer to be posted later.
      if (FNewColumnInd && !FValidateBuffer.empty())
        std::memcpy(FNewColumnInd, FValidateBuffer.data(), FValidateBuffer.size());
      FValidating = false;
      throw;
    }
    FValidating = false;
  }
  const bool changed = SysInternalChanged();
  if (!changed && FRow.StrictModifyOnlyLevel() != 0) {
    FBound = !IsNull();
    return;
  }
  const bool calcNow = FFieldNo < 0 && FRow.CalculatingFields();
  if (OnBeforeModify) OnBeforeModify(*this);
  if (!calcNow) FRow.SysBeforeColumnModify(this);
  if (!FIsArray) FRow.SysAfterColumnModify(this);
  FBound = !IsNull();
  if (changed && OnAfterModify) OnAfterModify(*this);
}

bool TIB_Column::SysInternalChanged() const {
  if (FValidateBuffer.empty() || !FNewColumnInd) return true;
  std::size_t n = static_cast<std::size_t>(DataSize()) + 2;
  if (IsNull()) n = 2;
  else if (IsVarText(SQLType())) n = std::min<std::size_t>(n, 4u + LoadLen(FNewColumnBuffer));
  return std::memcmp(FValidateBuffer.data(), FNewColumnInd, n) != 0;
}

// ---- Kinds of the typed classes ----------------------------------------------------------

TIB_ColumnNumBase::TIB_ColumnNumBase(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  FIsNumeric = true;
}

TIB_ColumnDateTime::TIB_ColumnDateTime(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar)
    : TIB_Column(ARow, AFieldNo, AVar) {
  FIsDateTime = true;
}

TIB_ColumnBlob::TIB_ColumnBlob(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  FIsBlob = true;
}

TIB_ColumnArray::TIB_ColumnArray(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  FIsArray = true;
}

// ---- Whole numbers --------------------------------------------------------------------------

int64_t TIB_ColumnIntBase::GetValue() const { return IsNull() ? 0 : Load(); }

void TIB_ColumnIntBase::SetValue(int64_t Value) {
  if (Value < MinValue() || Value > MaxValue()) throw EIB_Error(this, E_ValueOutOfRange);
  SysBeforeModify();
  SysSetIsNull(false);
  Store(Value);
  SysAfterModify();
}

std::string TIB_ColumnIntBase::GetAsString() const { return IsNull() ? std::string() : std::to_string(Load()); }

void TIB_ColumnIntBase::SetAsString(const std::string& Value) {
  const std::string text = Trim(Value);
  if (text.empty()) {
    const bool clears = IsNullable() || (Row().RowType() == rtField && BlankIsNull());
    if (clears) SetIsNull(true);
    else SetValue(0);
    return;
  }
  const std::optional<int64_t> v = TryStrToInt64(text);
  if (!v) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  SetValue(*v);
}

int64_t TIB_ColumnSmallInt::Load() const {
  int16_t v;
  std::memcpy(&v, NewData(), sizeof v);
  return v;
}
void TIB_ColumnSmallInt::Store(int64_t Value) {
  const auto v = static_cast<int16_t>(Value);
  std::memcpy(NewData(), &v, sizeof v);
}

int64_t TIB_ColumnInteger::Load() const {
  int32_t v;
  std::memcpy(&v, NewData(), sizeof v);
  return v;
}
void TIB_ColumnInteger::Store(int64_t Value) {
  const auto v = static_cast<int32_t>(Value);
  std::memcpy(NewData(), &v, sizeof v);
}

int64_t TIB_ColumnInt64::Load() const {
  int64_t v;
  std::memcpy(&v, NewData(), sizeof v);
  return v;
}
void TIB_ColumnInt64::Store(int64_t Value) { std::memcpy(NewData(), &Value, sizeof Value); }

int64_t TIB_ColumnQuad::Load() const {
  int32_t high;
  uint32_t low;
  std::memcpy(&high, NewData(), 4);
  std::memcpy(&low, NewData() + 4, 4);
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low);
}
void TIB_ColumnQuad::Store(int64_t Value) {
  const auto high = static_cast<int32_t>(static_cast<uint64_t>(Value) >> 32);
  const auto low = static_cast<uint32_t>(Value);
  std::memcpy(NewData(), &high, 4);
  std::memcpy(NewData() + 4, &low, 4);
}

// ---- Text -----------------------------------------------------------------------------------

TIB_ColumnText::TIB_ColumnText(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  FIsText = true;
  FPadChar = GetIsAttributeSet("BINARY") ? '\0' : ' ';
  const int bytesPerChar = GetBytesPerChar(SQLSubType() & 0xFF);
  FCharLen = SQLLen();
  if (bytesPerChar > 1 && FCharLen % bytesPerChar == 0) FCharLen /= bytesPerChar;
}

std::string TIB_ColumnText::GetValue() const {
  if (IsNull()) return std::string();
  return zurDecodeA(SQLSubType() & 0xFF, std::string(NewData(), static_cast<std::size_t>(SQLLen())));
}

void TIB_ColumnText::SetValue(const std::string& Value) {
  const std::string bytes = zurEncodeA(SQLSubType() & 0xFF, Value);
  const std::size_t len = static_cast<std::size_t>(SQLLen());
  SysBeforeModify();
  const bool null = bytes.empty() && BlankIsNull();
  SysSetIsNull(null);
  const std::size_t n = null ? 0 : std::min(bytes.size(), len);
  std::memcpy(NewData(), bytes.data(), n);
  std::memset(NewData() + n, PadChar(), len - n);
  SysAfterModify();
}

std::string TIB_ColumnVarText::GetValue() const {
  if (IsNull()) return std::string();
  const uint16_t len = LoadLen(NewData());
  if (len > SQLLen()) throw EIB_Error(const_cast<TIB_ColumnVarText*>(this), E_StringBufferOverrun);
  return zurDecodeA(SQLSubType() & 0xFF, std::string(NewData() + 2, len));
}

void TIB_ColumnVarText::SetValue(const std::string& Value) {
  const std::string bytes = zurEncodeA(SQLSubType() & 0xFF, Value);
  const std::size_t len = static_cast<std::size_t>(SQLLen());
  const std::size_t n = std::min(bytes.size(), len);
  SysBeforeModify();
  const bool null = n == 0 && BlankIsNull();
  SysSetIsNull(null);
  StoreLen(NewData(), static_cast<uint16_t>(null ? 0 : n));
  if (!null) std::memcpy(NewData() + 2, bytes.data(), n);
  std::memset(NewData() + 2 + (null ? 0 : n), PadChar(), len - (null ? 0 : n));
  SysAfterModify();
}

// ---- DB_KEY ----------------------------------------------------------------------------------

TIB_ColumnDB_KEY::TIB_ColumnDB_KEY(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  FPadChar = '\0';
  FCharLen = SQLLen();
}

std::string TIB_ColumnDB_KEY::GetAsString() const {
  return IsNull() ? std::string() : BinaryToHexText(NewData(), static_cast<std::size_t>(SQLLen()));
}

void TIB_ColumnDB_KEY::SetAsString(const std::string& Value) {
  const std::size_t len = static_cast<std::size_t>(SQLLen());
  std::string bytes(len, '\0');
  if (!Value.empty()) HexTextToBinary(AnsiUpperCase(Value), bytes.data(), static_cast<std::ptrdiff_t>(len));
  SysBeforeModify();
  SysSetIsNull(Value.empty());
  std::memcpy(NewData(), bytes.data(), len);
  SysAfterModify();
}

int TIB_ColumnDB_KEY::GetDefaultWidth() const {
  const int name = static_cast<int>(Trim(GetDisplayName()).size());
  return std::clamp(std::max(SQLLen() * 2, name) * 8, 70, 200);
}

}  // namespace lumbro
