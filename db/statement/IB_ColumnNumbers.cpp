// The number columns: whole numbers, floating point and exact numerics with a scale.
#include "db/statement/IB_Column.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_NumberText.h"
#include "db/client/IB_Utils.h"
#include "db/client/uRounding.h"
#include "db/statement/IB_ColumnShared.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlMaskFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

using namespace column_detail;

// ---- Kinds of the typed classes ----------------------------------------------------------

TIB_ColumnNumBase::TIB_ColumnNumBase(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  // The flag marks every subclass of this base as a numeric column.
  FIsNumeric = true;
}

void TIB_ColumnNumBase::SysLayoutChanged() {
  // The base class handles its part of the layout first, then the MINVAL and MAXVAL limits are
  // read again from the attributes.
  TIB_Column::SysLayoutChanged();
  // A bare conversion error would not say which of the dataset's
  // attributes holds the text.
  const auto number = [this](const char* Word) {
    const std::string text = GetAttributeParams(Word);
    try {
      // Only std::invalid_argument is turned into the attribute error. Any other exception from
      // StrToFloat passes through unchanged.
      return StrToFloat(text);
    } catch (const std::invalid_argument&) {
      throw EIB_ColumnError(this, Format(E_InvalidAttributeNumber, Word, text.c_str(), FullFieldName().c_str()));
    }
  };
  FCheckMinVal = GetIsAttributeSet("MINVAL");
  // An unset attribute leaves its check off and its limit at 0.
  FMinVal = FCheckMinVal ? number("MINVAL") : 0;
  FCheckMaxVal = GetIsAttributeSet("MAXVAL");
  FMaxVal = FCheckMaxVal ? number("MAXVAL") : 0;
}

TIB_ColumnDateTime::TIB_ColumnDateTime(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar)
    : TIB_Column(ARow, AFieldNo, AVar) {
  // The flag marks the column as a date or time column. Its methods are defined in the date and
  // time column code.
  FIsDateTime = true;
}

namespace {

// A sign, digits and decimals after the locale's separator, and an
// optional exponent: a decimal value that integer storage takes exactly.
bool IsDecimalText(const std::string& Text) {
  // The separator comes from the current format settings, so "1,5" qualifies only where the locale
  // uses a comma.
  const char sep = FormatSettings().DecimalSeparator;
  size_t i = !Text.empty() && (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
  size_t digits = 0;
  // The digit count covers the digits before and after the separator, so ".5" qualifies but "-."
  // does not.
  for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i) ++digits;
  if (i < Text.size() && Text[i] == sep)
    for (++i; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i) ++digits;
  // An exponent is considered only after at least one digit. "1e" and "1e+" fail because no
  // exponent digits follow.
  if (digits > 0 && i < Text.size() && (Text[i] == 'e' || Text[i] == 'E')) {
    ++i;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) ++i;
    size_t exponent = 0;
    for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i) ++exponent;
    if (exponent == 0) return false;
  }
  // The whole text must be used up. "1.5e3" passes, while "1.5x" and "e3" fail.
  return digits > 0 && i == Text.size();
}

}  // namespace

// ---- Whole numbers --------------------------------------------------------------------------

int64_t TIB_ColumnIntBase::GetValue() const { return IsNull() ? 0 : Load(); }

void TIB_ColumnIntBase::SetValue(int64_t Value) {
  // The range is checked before SysBeforeModify, so a rejected value leaves the column and its
  // null flag unchanged.
  if (Value < MinValue() || Value > MaxValue()) throw EIB_Error(this, E_ValueOutOfRange);
  SysBeforeModify();
  SysSetIsNull(false);
  Store(Value);
  SysAfterModify();
}

std::string TIB_ColumnIntBase::SysGetAsString() const { return IsNull() ? std::string() : std::to_string(Load()); }

void TIB_ColumnIntBase::SysSetAsString(const std::string& Value) {
  const std::string text = Trim(Value);
  if (SetEmptyText(text, [this] { SetValue(0); })) return;
  // A NUMERIC or DECIMAL without decimals rounds a decimal text to the
  // whole number, as the server does.
  const bool exactNumeric = SQLSubType() == 1 || SQLSubType() == 2;
  SetValue(exactNumeric && IsDecimalText(text) ? StrToInt64Rounded(text, 0) : StrToInt64(text));
}

int32_t TIB_ColumnIntBase::GetAsInteger() const {
  // Never the low bits of a wider value.
  const int64_t v = GetValue();
  // A value outside the 32-bit range raises an error instead of being narrowed.
  if (v < INT32_MIN || v > INT32_MAX) throw EIB_Error(const_cast<TIB_ColumnIntBase*>(this), E_ValueOutOfRange);
  return static_cast<int32_t>(v);
}

int16_t TIB_ColumnIntBase::GetAsSmallint() const {
  const int64_t v = GetValue();
  if (v < INT16_MIN || v > INT16_MAX) throw EIB_Error(const_cast<TIB_ColumnIntBase*>(this), E_ValueOutOfRange);
  return static_cast<int16_t>(v);
}

// ---- Floating point -------------------------------------------------------------------------

std::string TIB_ColumnDouble::SysGetAsString() const {
  if (IsNull()) return std::string();
  const double v = GetAsDouble();
  // A NaN is written out explicitly as "NaN", the same text SysSetAsString accepts back.
  return std::isnan(v) ? "NaN" : FloatToStr(v);
}

void TIB_ColumnDouble::SysSetAsString(const std::string& Value) {
  const std::string text = AnsiUpperCase(Trim(Value));
  if (SetEmptyText(text, [this] { SetAsDouble(0); })) return;
  double v;
  // Any text containing INF becomes infinity, with a '-' anywhere making it negative, so "-INF"
  // gives -HUGE_VAL. INF is checked before NAN.
  if (text.find("INF") != std::string::npos) {
    v = text.find('-') != std::string::npos ? -HUGE_VAL : HUGE_VAL;
  } else if (text.find("NAN") != std::string::npos) {
    v = QuietNaN();
  } else {
    v = StrToFloat(text);
  }
  SetAsDouble(v);
}

double TIB_ColumnDouble::GetAsDouble() const { return IsNull() ? 0 : LoadSQLDouble(NewData()); }

void TIB_ColumnDouble::SetAsDouble(double Value) {
  char data[8] = {};
  // StoreSQLFloat encodes the value for the column's SQL type. StoreBytes then takes the 8 bytes
  // of a double.
  StoreSQLFloat(SQLType(), data, Value);
  StoreBytes(data, sizeof Value);
}

std::string TIB_ColumnFloat::SysGetAsString() const {
  return IsNull() ? std::string() : FloatToStr(GetAsFloat());
}

void TIB_ColumnFloat::SysSetAsString(const std::string& Value) {
  if (SetEmptyText(Trim(Value), [this] { SetAsFloat(0); })) return;
  // The text is parsed as a double and then narrowed to float.
  SetAsFloat(static_cast<float>(StrToFloat(Value)));
}

float TIB_ColumnFloat::GetAsFloat() const { return IsNull() ? 0 : LoadSQLSingle(NewData()); }

void TIB_ColumnFloat::SetAsFloat(float Value) {
  char data[8] = {};
  StoreSQLFloat(SQLType(), data, Value);
  // Only the 4 bytes of a float are passed to StoreBytes.
  StoreBytes(data, sizeof Value);
}

// ---- Exact numerics ---------------------------------------------------------------------------

TIB_ColumnNumeric::TIB_ColumnNumeric(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar)
    : TIB_ColumnNumBase(ARow, AFieldNo, AVar) {
  const int scale = SQLScale();
  // The format has one '#' for each of 17 plus the scale digits, then "0.", then one '0' per
  // decimal place. Scale -2 gives 15 '#' followed by "0.00".
  FFmtStr = std::string(static_cast<std::size_t>(std::max(scale + 17, 0)), '#') + "0." +
            std::string(static_cast<std::size_t>(std::max(-scale, 0)), '0');
}

// The load returns false when the storage is not an integer type, which sends callers to the
// floating-point path.
bool TIB_ColumnNumeric::LoadInteger(int64_t& Value) const { return LoadSQLInteger(SQLType(), NewData(), Value); }

long double TIB_ColumnNumeric::GetAsExtended() const {
  if (IsNull()) return 0;
  int64_t n;
  // Integer storage holds the value times ten to the number of places. For example, a raw 12345 at
  // scale -2 stands for 123.45.
  if (LoadInteger(n)) return ScaleExtended(static_cast<long double>(n), SQLScale());
  double v;
  // Floating storage holds the value itself and is returned without scaling.
  if (LoadSQLFloat(SQLType(), NewData(), v)) return v;
  throw EIB_Error(const_cast<TIB_ColumnNumeric*>(this), Format(E_UnsupportedColumnType, SQLType()));
}

void TIB_ColumnNumeric::SetAsExtended(long double Value) {
  const int places = -SQLScale();
  // Floating storage keeps the value rounded to the scale's places.
  const long double rounded = std::nearbyint(Value * std::pow(10.0L, places)) / std::pow(10.0L, places);
  char data[8] = {};
  const short type = SQLType();
  // The float encoding is tried first and its result counts only for non-integer types. Integer
  // types overwrite the buffer in the switch, passing the unrounded Value and the places to the
  // conversion helpers.
  bool stored = StoreSQLFloat(type, data, static_cast<double>(rounded));
  switch (SQLBaseType(type)) {
    case SQL_SHORT: stored = StoreSQLInteger(type, data, ExtendedToSmallint(Value, places)); break;
    case SQL_LONG: stored = StoreSQLInteger(type, data, ExtendedToInteger(Value, places)); break;
    case SQL_INT64: case SQL_QUAD: stored = StoreSQLInteger(type, data, ExtendedToInt64(Value, places)); break;
    default: break;
  }
  // When no encoding succeeded, the column type is reported as unsupported.
  if (!stored) throw EIB_Error(this, Format(E_UnsupportedColumnType, SQLType()));
  StoreBytes(data, static_cast<std::size_t>(SQLLen()));
}

Currency TIB_ColumnNumeric::GetAsCurrency() const {
  if (IsNull()) return Currency();
  int64_t n;
  if (LoadInteger(n)) {
    const short type = SQLType() & ~1;
    // SHORT and LONG storage goes through the 32-bit helper, and INT64 and QUAD storage through
    // the 64-bit one.
    return type == SQL_SHORT || type == SQL_LONG ? IntegerToCurrency(static_cast<int32_t>(n), SQLScale())
                                                 : Int64ToCurrency(n, SQLScale());
  }
  // Floating storage: a value beyond the currency's range raises "Int64 overflow".
  return Currency::FromRaw(ExtendedToInt64(GetAsExtended(), 4));
}

void TIB_ColumnNumeric::SetAsCurrency(Currency Value) {
  const int places = -SQLScale();
  char data[8] = {};
  const short type = SQLType();
  bool stored;
  switch (SQLBaseType(type)) {
    case SQL_SHORT: stored = StoreSQLInteger(type, data, CurrencyToSmallint(Value, places)); break;
    case SQL_LONG: stored = StoreSQLInteger(type, data, CurrencyToInteger(Value, places)); break;
    case SQL_INT64: case SQL_QUAD: stored = StoreSQLInteger(type, data, CurrencyToInt64(Value, places)); break;
    // This branch covers every base type that is not an integer type, so the switch always sets
    // stored.
    default: {
      // Floating storage: the value rounded to the scale's places.
      const long double v = std::nearbyint(Value.ToExtended() * std::pow(10.0L, places)) / std::pow(10.0L, places);
      stored = StoreSQLFloat(type, data, static_cast<double>(v));
    }
  }
  if (!stored) throw EIB_Error(this, Format(E_UnsupportedColumnType, SQLType()));
  StoreBytes(data, static_cast<std::size_t>(SQLLen()));
}

std::string TIB_ColumnNumeric::SysGetAsString() const {
  if (IsNull()) return std::string();
  const short type = SQLBaseType(SQLType());
  int64_t n;
  // INT64 and QUAD storage is formatted from the raw integer and the places. This keeps digits
  // beyond a double's precision.
  if ((type == SQL_INT64 || type == SQL_QUAD) && LoadInteger(n)) return Int64ScaledToStr(n, -SQLScale());
  // A currency value that fails to convert with std::runtime_error falls through to the float
  // format in FFmtStr.
  if (IsCurrencyDataType()) {
    try {
      return CurrToStr(GetAsCurrency());
    } catch (const std::runtime_error&) {
      // Floating storage beyond the currency's range: the format below.
    }
  }
  return FormatFloat(FFmtStr, GetAsExtended());
}

void TIB_ColumnNumeric::SysSetAsString(const std::string& Value) {
  const std::string text = Trim(Value);
  if (SetEmptyText(text, [this] { SetAsExtended(0); })) return;
  // Integer storage takes a decimal text (also one with an exponent) by
  // its exact value, rounded once to the scale as the server rounds the
  // same literal (a currency or a double would cut or round it on the way).
  const short type = SQLBaseType(SQLType());
  // For example, at scale -2 the text "1.5e1" stands for 15 and is stored as the raw integer 1500.
  if ((type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64 || type == SQL_QUAD) && IsDecimalText(text)) {
    const int64_t n = StrToInt64Rounded(text, -SQLScale());
    // SHORT and LONG get their own overflow errors. The wider types rely on StrToInt64Rounded for
    // their range.
    if (type == SQL_SHORT && (n < INT16_MIN || n > INT16_MAX)) throw EIB_Error(this, E_SmallintOverflow);
    if (type == SQL_LONG && (n < INT32_MIN || n > INT32_MAX)) throw EIB_Error(this, E_IntegerOverflow);
    char data[8] = {};
    StoreSQLInteger(SQLType(), data, n);
    StoreBytes(data, static_cast<std::size_t>(SQLLen()));
    return;
  }
  // Currency-like numerics take the decimal text exactly.
  if (IsCurrencyDataType()) SetAsCurrency(StrToCurr(text));
  else SetAsExtended(StrToFloat(text));
}

TBcd TIB_ColumnNumeric::GetAsBCD() const {
  if (IsNull()) return TBcd();
  int64_t n;
  // Integer storage builds the BCD exactly from the raw integer and its places.
  if (LoadInteger(n)) return Int64ToBCDScaled(n, -SQLScale());
  // Floating storage goes through the double's text form.
  return StrToBcd(FloatToStr(static_cast<double>(GetAsExtended())));
}

void TIB_ColumnNumeric::SetAsBCD(const TBcd& Value) {
  const int places = -SQLScale();
  char data[8] = {};
  const short type = SQLType();
  switch (SQLBaseType(type)) {
    case SQL_SHORT: StoreSQLInteger(type, data, BCDToSmallIntScaled(Value, places)); break;
    case SQL_LONG: StoreSQLInteger(type, data, BCDToIntScaled(Value, places)); break;
    case SQL_INT64: case SQL_QUAD: StoreSQLInteger(type, data, BCDToInt64Scaled(Value, places)); break;
    // Floating storage hands the value to SetAsExtended, which stores it itself, so this case
    // returns before StoreBytes.
    default: SetAsExtended(StrToFloat(BcdToStr(Value))); return;
  }
  StoreBytes(data, static_cast<std::size_t>(SQLLen()));
}

int32_t TIB_ColumnNumeric::GetAsInteger() const {
  // Currency-like numerics round to the nearest whole number, while the others truncate toward
  // zero. For example, 2.7 gives 3 on the first path and 2 on the second.
  if (IsCurrencyDataType()) return CheckedInteger(std::nearbyint(GetAsCurrency().ToExtended()));
  return CheckedInteger(std::trunc(GetAsExtended()));
}

}  // namespace lumbro
