// The base column: identity, names, NULL handling, raw data and the modification protocol (schema
// facts in IB_ColumnSchema.cpp, text rules in IB_ColumnTextRules.cpp, typed values in IB_ColumnValues.cpp).
#include "db/statement/IB_Column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Utils.h"
#include "db/client/uRounding.h"
#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_ParseEx.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/statement/IB_ColumnShared.h"
#include "db/statement/IB_Row.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

using namespace column_detail;

namespace {

// A name as the user reads it: enclosing double quotes removed.
std::string Unquoted(const std::string& name) {
  // Only a name quoted at both ends goes through stLitCriteria; any other, including one lone
  // double quote, comes back as is.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return stLitCriteria(name, '"', true);
  return name;
}

}  // namespace

// ---- Construction --------------------------------------------------------------

TIB_Column::TIB_Column(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar)
    : FRow(ARow), FFieldNo(static_cast<int16_t>(AFieldNo)), FPXSQLVAR(&AVar) {
  // Nullability comes from the variable's own low type bit when there is no binding cursor row or
  // the field number is negative (never for key rows), from the binding cursor's column of the
  // same number for field rows, and is always true for param rows; other row types raise.
  TIB_RowHost& host = ARow.Statement();
  // Nullability as the server declared it, before the variable is made
  // nullable below.
  TIB_Row* binding = host.BindingCursorFields();
  if (!binding || AFieldNo < 0) {
    FNativeIsNullable = (AVar.sqltype & 1) != 0 && ARow.RowType() != rtKey;
  } else if (ARow.RowType() == rtField) {
    // The binding cursor must have as many columns as this row, or its column of the same number
    // could be another one.
    if (!binding->PSQLDA() || !ARow.PSQLDA() || binding->PSQLDA()->sqld != ARow.PSQLDA()->sqld)
      throw std::logic_error("Assertion failed: binding cursor layout differs (IB_Column.cpp)");
    FNativeIsNullable = binding->BySQLNo(AFieldNo)->IsNullable();
  } else if (ARow.RowType() == rtParam) {
    FNativeIsNullable = true;
  } else {
    throw EIB_Error(E_UnexpectedRowType);
  }
  // Every variable is then made nullable, so each column carries an indicator whatever the server
  // declared.
  if ((AVar.sqltype & 1) == 0) ++AVar.sqltype;

  FBlankIsNull = GetIsAttributeSet("BLANKISNULL");
  FIsBoolean = GetIsAttributeSet("BOOLEAN");
  if (FIsBoolean) {
    // "true,false[,unknown]": a comma at the very start does not split.
    const std::string params = Trim(GetAttributeParams("BOOLEAN"));
    // "Y,N" gives true "Y" and false "N"; "Y,N,?" adds unknown "?"; a text with no comma sets no
    // texts here.
    const auto comma = params.find(',');
    if (comma != std::string::npos && comma > 0) {
      FBooleanTrue = params.substr(0, comma);
      FBooleanFalse = params.substr(comma + 1);
      const auto second = FBooleanFalse.find(',');
      if (second != std::string::npos && second > 0) {
        FBooleanUnknown = FBooleanFalse.substr(second + 1);
        FBooleanFalse.resize(second);
      }
      // Each part is trimmed, but a part of blanks only keeps its blanks, since an empty result is
      // not taken.
      for (std::string* s : {&FBooleanTrue, &FBooleanFalse, &FBooleanUnknown}) {
        const std::string t = Trim(*s);
        if (!t.empty()) *s = t;
      }
    }
  }
  const short type = AVar.sqltype & ~1;
  // A native boolean type is boolean with or without the attribute.
  if (type == SQL_BOOLEAN || type == SQL_BOOLEAN_IB) FIsBoolean = true;
  // Booleans centre, the numeric types right-justify, everything else is left-justified.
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

// Rereads the attribute-driven settings: the calculated flag is reset for GetIsCalculated to
// recompute, and the domain, currency and date-only and time-only formats are taken again.
void TIB_Column::SysLayoutChanged() {
  FIsCalculated = -1;
  const TIB_Connection* con = HostConnection(FRow);
  if (con && (con->FieldEntryTypes() & fetDomainName)) {
    // A DOMAIN attribute names the domain; the schema is not asked while
    // the attribute itself is looked up.
    FDomainLookupHeld = true;
    std::string domain;
    try {
      domain = Trim(GetAttributeParams("DOMAIN"));
    } catch (...) {
      FDomainLookupHeld = false;
      throw;
    }
    FDomainLookupHeld = false;
    if (!domain.empty()) {
      FDomainName = domain;
      FDomainLoaded = true;
    }
  }
  FIsCurrency = GetIsAttributeSet("CURRENCY");
  const short type = SQLType() & ~1;
  const bool isDate = type == SQL_TYPE_DATE;
  bool dateOnly = isDate;
  FDateOnlyFmt.clear();
  // A non-DATE column is date-only with the NOTIME attribute, whose parameters give the format.
  if (!isDate) {
    FDateOnlyFmt = GetAttributeParams("NOTIME");
    dateOnly = GetIsAttributeSet("NOTIME");
  }
  // Without a format, the display format or the short date format of the settings is used.
  if (dateOnly && FDateOnlyFmt.empty())
    FDateOnlyFmt = !FDisplayFormat.empty() ? FDisplayFormat : FormatSettings().ShortDateFormat;
  // A DATE column is date-only, never time-only: a time-only column reads
  // its text as a time of day.
  FTimeOnlyFmt = GetAttributeParams("NODATE");
  if (GetIsAttributeSet("NODATE") && !isDate && FTimeOnlyFmt.empty())
    FTimeOnlyFmt = !FDisplayFormat.empty() ? FDisplayFormat : FormatSettings().ShortTimeFormat;
}

TIB_RowHost& TIB_Column::Statement() const { return FRow.Statement(); }

bool TIB_Column::GetIsAttributeSet(const std::string& Word) const {
  return FRow.Statement().GetIsAttributeSet(*this, Word);
}

std::string TIB_Column::GetAttributeParamsEx(const std::string& Word, bool& IsSet) const {
  return FRow.Statement().GetAttributeParamsEx(*this, Word, IsSet);
}

// The set flag is dropped: an attribute set without parameters and one not set both give empty
// text here.
std::string TIB_Column::GetAttributeParams(const std::string& Word) const {
  bool isSet = false;
  return GetAttributeParamsEx(Word, isSet);
}

std::string TIB_Column::GetNoCaseFieldname() const {
  static const std::string placeholder = "%UCFN%";
  std::string result = FNoCaseFieldName;
  const std::string upper = "UPPER( " + FullFieldName() + " )";
  for (auto p = result.find(placeholder); p != std::string::npos; p = result.find(placeholder, p + upper.size()))
    result.replace(p, placeholder.size(), upper);
  return result;
}

// ---- Names ------------------------------------------------------------------------

std::string TIB_Column::Ident(const TIB_Identifier& field, int length) const {
  // The raw identifier is decoded from the connection's set and passed through the host's
  // mkVarIdent; an empty one stays empty.
  TIB_RowHost& host = FRow.Statement();
  const std::string raw = zurDecodeA(host.ConnectionCharID(), isc_ident_to_string(field, length));
  return raw.empty() ? raw : host.mkVarIdent(raw);
}

std::string TIB_Column::SQLName() const {
  if (FPXSQLVAR->sqlname_length <= 0) return std::string();
  const std::string raw = isc_ident_to_string(FPXSQLVAR->sqlname, FPXSQLVAR->sqlname_length);
  // A column the server names DB_KEY reports as RDB$DB_KEY.
  if (IdentsMatch(raw, "DB_KEY")) return "RDB$DB_KEY";
  return Ident(FPXSQLVAR->sqlname, FPXSQLVAR->sqlname_length);
}

std::string TIB_Column::RelName() const {
  std::string name = Ident(FPXSQLVAR->relname, FPXSQLVAR->relname_length);
  const std::string& s = FParamNameOldRefStatus;
  // For param rows a status holding an underscore and an 'r' prefixes the relation name with OLD_,
  // while an underscore without 'r' prefixes the field name instead, so at most one of the two
  // gets it.
  if (FRow.RowType() == rtParam && s.find('_') != std::string::npos && s.find('r') != std::string::npos)
    name = "OLD_" + name;
  return name;
}

std::string TIB_Column::FieldName() const {
  std::string name = Ident(FPXSQLVAR->aliasname, FPXSQLVAR->aliasname_length);
  // Below dialect 3 a column with no alias is named by its field number, e.g. COLUMN3.
  if (name.empty() && FRow.Statement().SQLDialect() < 3) name = "COLUMN" + std::to_string(FFieldNo);
  const std::string& s = FParamNameOldRefStatus;
  if (FRow.RowType() == rtParam && s.find('_') != std::string::npos && s.find('r') == std::string::npos)
    name = "OLD_" + name;
  return name;
}

std::string TIB_Column::RelAliasName() const { return FRelAliasName.empty() ? RelName() : FRelAliasName; }

// An alias differing from the SQL name is returned bare; otherwise the name is qualified by the
// relation alias, e.g. "T.A", or stays bare when there is none.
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

// Qualified only when the row spans two or more relations.
std::string TIB_Column::BestFieldName() const {
  return FRow.GetRelationCount() < 2 ? FieldName() : FullFieldName();
}

bool TIB_Column::ColIdentMatches(const std::string& AName) const {
  return IdentsMatch(AName, FullFieldName()) || IdentsMatch(AName, FullSQLName()) || IdentsMatch(AName, FieldName());
}

bool TIB_Column::GetIsCalculated() const {
  if (FRow.RowType() != rtField) return false;
  // Asked on every value written into the Fields row: the names are decoded once.
  if (FIsCalculated < 0) {
    const std::string sql = SQLName();
    // Calculated means no relation name or no SQL name, or one of the three system names listed.
    FIsCalculated = RelName().empty() || sql.empty() || sql == "DB_KEY" || sql == "RDB$DB_KEY" || sql == "RPL$SYNC_ID";
  }
  return FIsCalculated != 0;
}

// ---- Display ------------------------------------------------------------------------

std::string TIB_Column::GetDisplayName() const {
  // A label of "-" hides the name, "/-" shows a literal dash, and an empty label falls back to the
  // field name without quotes.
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

// The width is 8 per character of the longer of type and label, kept within 70..200: a
// 10-character column labelled "Customer Name" (13) gives 104, and a 2-character one labelled
// "Qty" gives 70. Timestamp, quad and int64 count as 16 characters.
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

// ---- SQL text of the type --------------------------------------------------------------

bool TIB_Column::CoerceNullable() {
  // Returns true only when it changed the type, and records that the column was not nullable by
  // nature.
  if (FPXSQLVAR->sqltype & 1) return false;
  FPXSQLVAR->sqltype |= 1;
  FNativeIsNullable = false;
  return true;
}

std::string TIB_Column::NativeCharSet() const {
  GetCharSetFromSchema();
  return FNativeCharSet;
}

// ---- NULL and raw data ---------------------------------------------------------------

bool TIB_Column::OldIsNull() const {
  // With no old indicator the value reads as NULL; otherwise a negative indicator means NULL.
  if (!FOldColumnInd) return true;
  FRow.SettleBuffers();
  int16_t v;
  std::memcpy(&v, FOldColumnInd, sizeof v);
  return v < 0;
}

// The block starts at the indicator: two bytes followed by DataSize() bytes of data, the size
// SetValueBytes copies.
const char* TIB_Column::ValueBytes(bool Old) const {
  FRow.SettleBuffers();
  return Old ? FOldColumnInd : FNewColumnInd;
}

void TIB_Column::SetValueBytes(const char* Block) {
  FRow.SettleBuffers();
  if (FNewColumnInd && Block) std::memcpy(FNewColumnInd, Block, static_cast<std::size_t>(DataSize()) + 2);
}

bool TIB_Column::IsModified() const {
  // Modified means the indicator or any data byte differs from the fetched value; without both
  // buffers nothing counts as modified.
  if (!FNewColumnInd || !FOldColumnInd) return false;
  FRow.SettleBuffers();
  return std::memcmp(FNewColumnInd, FOldColumnInd, 2) != 0 ||
         std::memcmp(FNewColumnBuffer, FOldColumnBuffer, static_cast<std::size_t>(DataSize())) != 0;
}

void TIB_Column::CoerceNullable(const char* Tag) {
  // Only a param row whose type is not yet nullable is changed, and the change is reported to the
  // monitor with the caller's tag.
  if (FRow.RowType() != rtParam || (FPXSQLVAR->sqltype & 1) != 0) return;
  ++FPXSQLVAR->sqltype;
  TIB_RowHost& host = FRow.Statement();
  host.OutputToMonitor(host.FullName() + ": Param " + RelName() + "." + FieldName() + " Coerced Nullable via " + Tag);
}

void TIB_Column::SysSetIsNull(bool Value) {
  // Low-level: no saving, validation or notification. Setting NULL coerces a param to nullable and
  // fills the data with the pad character (a VARCHAR gets length 0 first); clearing NULL only
  // resets the indicator and keeps the data.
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
  // A param that is already NULL but not yet nullable still needs the coercion, so it does not
  // return early.
  const bool coerce = Value && FRow.RowType() == rtParam && (FPXSQLVAR->sqltype & 1) == 0;
  if (IsNull() == Value && !coerce) return;
  SysBeforeModify();
  if (IsNull() == Value) CoerceNullable("SysSetIsNull");
  SysSetIsNull(Value);
  if (!Value && FIsBoolean && !IsNativeBoolean(SQLType())) {
    // A stored boolean text reads as one of the two texts again.
    // The write is part of this modification: no protocol of its own.
    const bool state = GetAsBoolean();
    const std::string text = state ? GetBooleanTrue() : GetBooleanFalse();
    if (GetAsString() != text) {
      FInnerWrite = true;
      try {
        SetAsString(text);
      } catch (...) {
        FInnerWrite = false;
        RestoreBeforeModify();
        throw;
      }
      FInnerWrite = false;
    }
  }
  SysAfterModify();
}

std::string TIB_Column::ColData() const {
  // Empty when the row holds no record (key rows excepted) or the value is NULL.
  if ((FRow.RowType() != rtKey && FRow.RowState() == rsNone) || IsNull()) return std::string();
  FRow.SettleBuffers();
  return std::string(FNewColumnBuffer, static_cast<std::size_t>(DataSize()));
}

void TIB_Column::SetColData(const std::string& AData) {
  // No modify protocol runs. Empty data sets NULL, DataSize() bytes set the data and make it
  // non-NULL, and DataSize()+2 bytes carry the indicator first: for a 4-byte integer, 4 or 6
  // bytes, and any other length raises.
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
  // Text types return their stored bytes; other types give their text form encoded in the
  // connection's set.
  if (IsNull()) return std::string();
  const short type = SQLBaseType(SQLType());
  if (type == SQL_VARYING || type == SQL_TEXT) {
    // The stored length counts bytes: never more than the area holds.
    std::string_view bytes;
    if (!LoadSQLTextExact(type, static_cast<short>(SQLLen()), FNewColumnBuffer, bytes))
      throw EIB_Error(const_cast<TIB_Column*>(this), E_StringBufferOverrun);
    return std::string(bytes);
  }
  return zurEncodeA(FRow.Statement().ConnectionCharID(), GetAsString());
}

void TIB_Column::SetAsRawString(const std::string& Value) {
  // Non-text types decode the bytes and take them as text. The fitting length is found before
  // SysBeforeModify, so a text too long raises before anything changes; empty text with
  // BLANKISNULL sets NULL.
  const short type = SQLType() & ~1;
  if (type != SQL_VARYING && type != SQL_TEXT) {
    SetAsString(zurDecodeA(FRow.Statement().ConnectionCharID(), Value));
    return;
  }
  const std::size_t n = FittingTextLength(Value, GetCharID(), false);
  SysBeforeModify();
  const bool null = Value.empty() && FBlankIsNull;
  // A NULL keeps a padded area, as a value's rest is.
  if (null) std::memset(type == SQL_VARYING ? FNewColumnBuffer + 2 : FNewColumnBuffer, PadChar(), SQLLen());
  SysSetIsNull(null);
  if (!null)
    StoreSQLText(type, static_cast<short>(SQLLen()), FNewColumnBuffer, std::string_view(Value).substr(0, n),
                 PadChar());
  SysAfterModify();
}

namespace {

// The characters of a text in a character set; a set of one byte a
// character needs no look.
std::size_t CharacterCount(std::string_view Text, int CharID) {
  // A set of one byte per character counts bytes; UTF-8 counts every byte that is not a
  // continuation byte (10xxxxxx), so a two-byte character counts 1; other sets are decoded and
  // their units counted.
  if (GetBytesPerChar(CharID) <= 1) return Text.size();
  if (CharID == ZUR_UTF8_ID || CharID == ZUR_UNICODE_FSS_ID)
    return static_cast<std::size_t>(
        std::count_if(Text.begin(), Text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  return zurDecodeW(CharID, Text).size();
}

}  // namespace

// Returns how many bytes of Text to store, or raises E_StringTruncation. With BlanksMayGo trailing
// blanks may be dropped: CHAR(5) with 20 bytes of room and "abc   " (6 characters) gives end 3,
// blanks 3, used 3, and 3 + min(3, 17, 2) = 5.
std::size_t TIB_Column::FittingTextLength(std::string_view Text, int CharID, bool BlanksMayGo) const {
  const std::size_t room = static_cast<std::size_t>(SQLLen());
  const std::size_t chars = static_cast<std::size_t>(std::max(FCharLen, 0));
  // Every character takes a byte at least: a text no longer than the
  // characters fits (the common case, without a look at the text).
  if (Text.size() <= chars && Text.size() <= room) return Text.size();
  std::size_t used = CharacterCount(Text, CharID);
  if (Text.size() <= room && used <= chars) return Text.size();
  if (BlanksMayGo) {
    const std::size_t end = Text.find_last_not_of(' ') + 1;  // 0 for blanks only
    const std::size_t blanks = Text.size() - end;
    used -= blanks;
    if (end <= room && used <= chars) return end + std::min({blanks, room - end, chars - used});
  }
  throw EIB_Error(const_cast<TIB_Column*>(this), std::string(E_StringTruncation) + " " + BestFieldName());
}

// The base level supports none of these; column subclasses override them.
void TIB_Column::LoadFromFile(const std::string&) { throw EIB_Error(E_NotImplementedAtThisLevel); }

void TIB_Column::SaveToFile(const std::string&) const { throw EIB_Error(E_NotImplementedAtThisLevel); }

std::string TIB_Column::SysGetAsString() const { throw EIB_Error(E_NotImplementedAtThisLevel); }

void TIB_Column::SysSetAsString(const std::string&) { throw EIB_Error(E_NotImplementedAtThisLevel); }

std::string TIB_Column::GetAsString() const {
  // OnGetText may change the text after it is read.
  std::string text = SysGetAsString();
  if (OnGetText) OnGetText(const_cast<TIB_Column&>(*this), text);
  return text;
}

void TIB_Column::SetAsString(const std::string& Value) {
  // The handler of FSetTextCol runs before the column's own, and the result of both is what is
  // stored.
  std::string text = Value;
  if (FSetTextCol && FSetTextCol->OnSetText) FSetTextCol->OnSetText(const_cast<TIB_Column&>(*FSetTextCol), text);
  if (OnSetText) OnSetText(*this, text);
  SysSetAsString(text);
}

std::u16string TIB_Column::DoGetTextW(std::u16string Text) const {
  if (OnGetTextW) OnGetTextW(const_cast<TIB_Column&>(*this), Text);
  return Text;
}

std::u16string TIB_Column::DoSetTextW(std::u16string Text) {
  if (FSetTextCol && FSetTextCol->OnSetTextW) FSetTextCol->OnSetTextW(const_cast<TIB_Column&>(*FSetTextCol), Text);
  if (OnSetTextW) OnSetTextW(*this, Text);
  return Text;
}

// Empty text means NULL for a nullable column, or for a field row with BLANKISNULL.
bool TIB_Column::EmptyTextClears() const { return IsNullable() || (FRow.RowType() == rtField && FBlankIsNull); }

bool TIB_Column::SetEmptyText(const std::string& Trimmed, const std::function<void()>& StoreZero) {
  // Returns false for non-empty text, which the caller then converts; empty text sets NULL or runs
  // StoreZero.
  if (!Trimmed.empty()) return false;
  if (EmptyTextClears()) SetIsNull(true);
  else StoreZero();
  return true;
}

int32_t TIB_Column::CheckedInteger(long double Value) const {
  // Never the low bits of a wider value.
  if (Value < INT32_MIN || Value > INT32_MAX) throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<int32_t>(Value);
}

// ---- Modification protocol --------------------------------------------------------------

void TIB_Column::SysBeforeModify() {
  // The old buffer must hold the row as fetched before the new one changes.
  FRow.SettleBuffers();
  // An inner write keeps the value saved by the outer one.
  if (FInnerWrite) return;
  const std::size_t size = static_cast<std::size_t>(DataSize()) + 2;
  if (FValidateBuffer.size() != size) FValidateBuffer.assign(size, '\0');
  // While validation runs, the saved value stays the one from before the write being validated.
  if (!FValidating && FNewColumnInd) std::memcpy(FValidateBuffer.data(), FNewColumnInd, size);
}

void TIB_Column::StoreBytes(const void* Data, std::size_t Size) {
  // Saves the value, clears NULL, copies Size bytes into the data area, then validates and
  // notifies.
  SysBeforeModify();
  SysSetIsNull(false);
  std::memcpy(NewData(), Data, Size);
  SysAfterModify();
}

void TIB_Column::SysAfterModify() {
  // Handlers and row validation run once: FValidating stops writes they make from validating
  // again, and a rejection restores the saved value.
  if (FInnerWrite) return;
  if (!FValidating) {
    FValidating = true;
    try {
      if (OnValidate) OnValidate(*this);
      FRow.Statement().DoValidateField(FRow, *this);
    } catch (...) {
      // A rejected value must not stay in the buffer to be posted later.
      RestoreBeforeModify();
      FValidating = false;
      throw;
    }
    FValidating = false;
  }
  const bool changed = SysInternalChanged();
  // A write that leaves the bytes unchanged under strict modify-only mode just updates FBound,
  // with no notifications.
  if (!changed && FRow.StrictModifyOnlyLevel() != 0) {
    FBound = !IsNull();
    return;
  }
  // A column with a negative field number while the row calculates fields neither asks the row
  // before the change nor has its value preserved.
  const bool calcNow = FFieldNo < 0 && FRow.CalculatingFields();
  // A dataset that is not editing may reload the buffers when it starts
  // editing below: the new value is kept aside and put back afterwards.
  const std::size_t size = static_cast<std::size_t>(DataSize()) + 2;
  if (!calcNow && FNewColumnInd && FRow.Statement().PreservesColumnEdits()) {
    FPreserveBuffer.assign(FNewColumnInd, FNewColumnInd + size);
  }
  if (OnBeforeModify) OnBeforeModify(*this);
  if (!calcNow) {
    try {
      FRow.SysBeforeColumnModify(this);
    } catch (...) {
      // A refused write (a read-only dataset or column) leaves no trace.
      FPreserveBuffer.clear();
      RestoreBeforeModify();
      throw;
    }
  }
  // The preserved value goes back after the row may have reloaded its buffers.
  if (!FPreserveBuffer.empty()) {
    if (FNewColumnInd) std::memcpy(FNewColumnInd, FPreserveBuffer.data(), std::min(size, FPreserveBuffer.size()));
    FPreserveBuffer.clear();
  }
  // Array columns skip the row's after-modify step.
  if (!FIsArray) FRow.SysAfterColumnModify(this);
  FBound = !IsNull();
  // OnAfterModify fires only when the bytes changed.
  if (changed && OnAfterModify) OnAfterModify(*this);
}

void TIB_Column::RestoreBeforeModify() {
  // Only a saved value of the current size is copied back; otherwise nothing happens.
  if (FNewColumnInd && FValidateBuffer.size() == static_cast<std::size_t>(DataSize()) + 2)
    std::memcpy(FNewColumnInd, FValidateBuffer.data(), FValidateBuffer.size());
}

int TIB_Column::GetCharID() const {
  switch (SQLType() & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
      // The character set is the low byte of the subtype.
      return SQLSubType() & 0xFF;
    case SQL_BLOB: {
      if (SQLSubType() != isc_blob_text) return -1;
      // The server converts a text blob between its own set and the
      // connection's and names the set it hands out (the blob's own under
      // NONE); a variable made here names none and takes the connection's.
      const int described = static_cast<unsigned short>(FPXSQLVAR->sqlscale) & 0xFF;
      return described != ZUR_NONE_ID ? described : FRow.Statement().ConnectionCharID();
    }
    default:
      return -1;
  }
}

bool TIB_Column::SysInternalChanged() const {
  // Nothing saved counts as changed. A NULL compares the indicator only; a VARCHAR compares
  // indicator, length and the stored bytes alone, so "abc" in VARCHAR(100) compares 7 bytes and
  // ignores stale bytes after it.
  if (FValidateBuffer.empty() || !FNewColumnInd) return true;
  std::size_t n = static_cast<std::size_t>(DataSize()) + 2;
  if (IsNull()) n = 2;
  else if (IsVarText(SQLType())) n = std::min<std::size_t>(n, 4u + LoadLen(FNewColumnBuffer));
  return std::memcmp(FValidateBuffer.data(), FNewColumnInd, n) != 0;
}
}  // namespace lumbro
