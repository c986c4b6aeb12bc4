// A column's typed values through its text form, its old and current values, variants, display
// text and XML.
#include "db/statement/IB_Column.h"

#include <cmath>
#include <cstring>
#include <string>

#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_NumberText.h"
#include "db/client/IB_Utils.h"
#include "db/statement/IB_ColumnShared.h"
#include "db/statement/IB_Row.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

using namespace column_detail;

namespace {

// Escapes only &, < and >, one character at a time, so "a<b&c" becomes "a&lt;b&amp;c"; quotes and
// every other character are copied unchanged.
std::string XmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

// Wide text is the UTF-8 decoding of the column's string form, so this getter, like the typed
// getters below, goes through GetAsString.
std::u16string TIB_Column::GetAsWideString() const { return zurDecodeW(ZUR_UTF8_ID, GetAsString()); }

// Encodes the wide text as UTF-8 and hands the bytes to SetAsString, which does the storing.
void TIB_Column::SetAsWideString(const std::u16string& Value) { SetAsString(zurEncodeW(ZUR_UTF8_ID, Value)); }

// Blank or whitespace-only text reads as 0 instead of raising; any other text goes to StrToInt and
// must parse as an integer.
int32_t TIB_Column::GetAsInteger() const {
  const std::string s = Trim(GetAsString());
  return s.empty() ? 0 : StrToInt(s);
}

void TIB_Column::SetAsInteger(int32_t Value) { SetAsString(std::to_string(Value)); }

// Same as GetAsInteger but parsed at 64 bits.
int64_t TIB_Column::GetAsInt64() const {
  const std::string s = Trim(GetAsString());
  return s.empty() ? 0 : StrToInt64(s);
}

void TIB_Column::SetAsInt64(int64_t Value) { SetAsString(std::to_string(Value)); }

// Parses at 32 bits first so a value such as 40000 raises E_ValueOutOfRange instead of wrapping on
// the cast to 16 bits.
int16_t TIB_Column::GetAsSmallint() const {
  const std::string s = Trim(GetAsString());
  if (s.empty()) return 0;
  const int32_t v = StrToInt(s);
  if (v < INT16_MIN || v > INT16_MAX) throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<int16_t>(v);
}

void TIB_Column::SetAsSmallint(int16_t Value) { SetAsString(std::to_string(Value)); }

// The trimmed text is upper-cased so "nan", "NaN" and "NAN" all give a quiet NaN before StrToFloat
// sees the text.
double TIB_Column::GetAsDouble() const {
  const std::string s = AnsiUpperCase(Trim(GetAsString()));
  if (s.empty()) return 0;
  if (s == "NAN") return QuietNaN();
  return StrToFloat(s);
}

// NaN is stored as the literal "NaN", which is the form GetAsDouble turns back into NaN.
void TIB_Column::SetAsDouble(double Value) { SetAsString(std::isnan(Value) ? "NaN" : FloatToStr(Value)); }

// Reads at double precision and then narrows to float.
float TIB_Column::GetAsFloat() const { return static_cast<float>(GetAsDouble()); }

// A float widens to double exactly, so this setter shares SetAsDouble's NaN handling.
void TIB_Column::SetAsFloat(float Value) { SetAsDouble(Value); }

// SQL type codes carry the nullable flag in bit 0, hence the mask with ~1 before comparing with
// base type codes; every branch reads at double precision or below.
long double TIB_Column::GetAsExtended() const {
  switch (SQLType() & ~1) {
    case SQL_DOUBLE: return GetAsDouble();
    case SQL_FLOAT: return GetAsFloat();
    default: return GetAsDouble();
  }
}

// The value is narrowed to double before it is stored, so any precision beyond double is lost.
void TIB_Column::SetAsExtended(long double Value) { SetAsDouble(static_cast<double>(Value)); }

// Blank text gives a default-constructed Currency instead of raising.
Currency TIB_Column::GetAsCurrency() const {
  const std::string s = Trim(GetAsString());
  return s.empty() ? Currency() : StrToCurr(s);
}

void TIB_Column::SetAsCurrency(Currency Value) { SetAsString(CurrToStr(Value)); }

// Unlike the numeric getters this does not trim, so only a truly empty string reads as 0.
TDateTime TIB_Column::GetAsDateTime() const {
  const std::string s = GetAsString();
  return s.empty() ? 0 : StrToDateTime(s);
}

void TIB_Column::SetAsDateTime(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }

// Truncation drops the time of day from the day count, e.g. 45000.75 becomes 45000.
TDateTime TIB_Column::GetAsDate() const { return std::trunc(GetAsDateTime()); }

// Truncates before formatting so the stored text carries no time of day.
void TIB_Column::SetAsDate(TDateTime Value) { SetAsString(DateTimeToStr(std::trunc(Value))); }

// Parses at 64 bits so that both negative values and values above UINT32_MAX, such as 4294967296,
// raise E_ValueOutOfRange instead of wrapping.
uint32_t TIB_Column::GetAsLongWord() const {
  const std::string s = Trim(GetAsString());
  if (s.empty()) return 0;
  const int64_t v = StrToInt64(s);
  if (v < 0 || v > UINT32_MAX) throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<uint32_t>(v);
}

void TIB_Column::SetAsLongWord(uint32_t Value) { SetAsString(std::to_string(Value)); }

int64_t TIB_Column::GetAsComp() const {
  const std::string s = Trim(GetAsString());
  if (s.empty()) return 0;
  // Whole numbers beyond 2^53 stay exact.
  if (const auto whole = TryStrToInt64(s)) return *whole;
  // Text that is not a plain integer, e.g. "12.5", is parsed as floating point and rounded with
  // the current rounding mode; under the default round-to-nearest-even, 12.5 becomes 12.
  const long double v = std::nearbyint(static_cast<long double>(StrToFloat(s)));
  // Accepts the half-open range from -2^63 up to, but not including, 2^63 (the negated INT64_MIN);
  // NaN fails both comparisons and so raises as well.
  if (!(v >= static_cast<long double>(INT64_MIN) && v < -static_cast<long double>(INT64_MIN)))
    throw EIB_Error(const_cast<TIB_Column*>(this), E_ValueOutOfRange);
  return static_cast<int64_t>(v);
}

void TIB_Column::SetAsComp(int64_t Value) { SetAsString(std::to_string(Value)); }

// A NULL column returns an empty BCD before its text is read.
TBcd TIB_Column::GetAsBCD() const {
  if (IsNull()) return TBcd();
  const std::string s = Trim(GetAsString());
  return s.empty() ? TBcd() : StrToBcd(s);
}

void TIB_Column::SetAsBCD(const TBcd& Value) { SetAsString(BcdToStr(Value)); }

// Non-empty text is passed to EncodeStringToDateTime before the same string is returned; its
// result is not used here.
std::string TIB_Column::GetAsDateTimeEncodeString() const {
  std::string s = GetAsString();
  if (!s.empty()) EncodeStringToDateTime(s);
  return s;
}

// The check runs before SetAsString, so anything EncodeStringToDateTime raises stops the value
// from being stored.
void TIB_Column::SetAsDateTimeEncodeString(const std::string& Value) {
  if (!Value.empty()) EncodeStringToDateTime(Value);
  SetAsString(Value);
}

// Custom strings count as a pair: once either the true or the false string is set, FBooleanTrue is
// returned as it stands, even if empty. Only with both empty is a default picked by type: "TRUE"
// for native booleans, "1" for numeric columns, "T" for text, otherwise empty.
std::string TIB_Column::GetBooleanTrue() const {
  if (!FBooleanTrue.empty() || !FBooleanFalse.empty()) return FBooleanTrue;
  if (IsNativeBoolean(SQLType())) return "TRUE";
  if (FIsNumeric) return "1";
  if (FIsText) return "T";
  return std::string();
}

// Mirror of GetBooleanTrue, with "FALSE", "0" and "F" as the defaults.
std::string TIB_Column::GetBooleanFalse() const {
  if (!FBooleanTrue.empty() || !FBooleanFalse.empty()) return FBooleanFalse;
  if (IsNativeBoolean(SQLType())) return "FALSE";
  if (FIsNumeric) return "0";
  if (FIsText) return "F";
  return std::string();
}

// Only native boolean columns get the default "UNKNOWN"; other columns return the custom string,
// which may be empty.
std::string TIB_Column::GetBooleanUnknown() const {
  if (FBooleanUnknown.empty() && IsNativeBoolean(SQLType())) return "UNKNOWN";
  return FBooleanUnknown;
}

// The order matters. Trimmed text is first compared, case-insensitively, with the true and false
// strings. Then empty or unknown text reads as false. Numeric columns also accept "0" and "1" even
// when custom strings are set. Anything else raises with the text appended. For example, a text
// column with default strings given " t " returns true, and given "yes" it raises.
bool TIB_Column::SysGetAsBoolean(const std::string& Text) const {
  const std::string t = Trim(Text);
  if (!GetBooleanTrue().empty() && SameText(t, GetBooleanTrue())) return true;
  if (!GetBooleanFalse().empty() && SameText(t, GetBooleanFalse())) return false;
  if (t.empty() || SameText(t, GetBooleanUnknown()) || SameText(t, "UNKNOWN")) return false;
  if (FIsNumeric && t == "0") return false;
  if (FIsNumeric && t == "1") return true;
  throw EIB_Error(const_cast<TIB_Column*>(this), std::string(E_InvalidBooleanString) + " " + t);
}

// Native boolean columns are read straight from the new-value buffer: the SQL_BOOLEAN_IB form
// holds two bytes and SQL_BOOLEAN one byte. Any value other than 0 or 1 raises. Other columns are
// parsed from their text.
bool TIB_Column::GetAsBoolean() const {
  if (IsNull()) return false;
  const short type = SQLType() & ~1;
  if (type == SQL_BOOLEAN_IB || type == SQL_BOOLEAN) {
    int16_t v = 0;
    if (type == SQL_BOOLEAN_IB) std::memcpy(&v, NewData(), 2);
    else v = static_cast<uint8_t>(NewData()[0]);
    if (v == 1) return true;
    if (v == 0) return false;
    throw EIB_Error(const_cast<TIB_Column*>(this), E_UnexpectedBooleanValue);
  }
  return SysGetAsBoolean(GetAsString());
}

// Stores the column's true or false text; when neither custom nor default strings apply, this
// stores an empty string.
void TIB_Column::SetAsBoolean(bool Value) { SetAsString(Value ? GetBooleanTrue() : GetBooleanFalse()); }

template <class F>
auto TIB_Column::WithOldBuffer(F&& f) const {
  // The row's buffers are settled before FOldColumnInd and FOldColumnBuffer are handed to
  // WithBuffer, so the column reads from the old-value buffers as they stand after settling.
  FRow.SettleBuffers();
  return WithBuffer(FOldColumnInd, FOldColumnBuffer, std::forward<F>(f));
}

template <class F>
auto TIB_Column::WithBuffer(char* Ind, char* Data, F&& f) const {
  // The new-value indicator and data pointers are swapped temporarily, so the ordinary getters,
  // which read FNewColumnInd and FNewColumnBuffer, return the other buffer's value. The guard
  // captures the original pointers before the swap and restores them on every exit, including when
  // f throws.
  auto* self = const_cast<TIB_Column*>(this);
  TScopeGuard restore{[self, ind = FNewColumnInd, data = FNewColumnBuffer] {
    self->FNewColumnInd = ind;
    self->FNewColumnBuffer = data;
  }};
  self->FNewColumnInd = Ind;
  self->FNewColumnBuffer = Data;
  return f();
}

bool TIB_Column::CurIsAbsent() const {
  // The row's current buffer is requested before the row node is inspected; a missing node or
  // record info counts as absent, and so does a record that has been loaded (generation above 0)
  // with zero length.
  FRow.GetCurBuffer();
  const TIB_Node* node = FRow.RowNode();
  if (!node || !node->CurRecInfo) return true;
  return node->CurRecInfo->CurRecLoadedGEN > 0 && node->CurRecInfo->CurRecLen == 0;
}

bool TIB_Column::CurIsNull() const {
  // An absent record or a missing indicator reads as NULL; otherwise the 16-bit indicator is
  // copied out with memcpy, so no alignment is assumed, and a negative value means NULL.
  if (CurIsAbsent() || !FCurColumnInd) return true;
  int16_t v;
  std::memcpy(&v, FCurColumnInd, sizeof v);
  return v < 0;
}

// Returns an empty Variant when there is no current record, a Null Variant when the value is NULL,
// and otherwise GetAsVariant run with the current-record buffers swapped in.
Variant TIB_Column::CurValue() const {
  if (CurIsAbsent()) return Variant();
  if (CurIsNull()) return Variant::Null();
  return WithBuffer(FCurColumnInd, FCurColumnBuffer, [this] { return GetAsVariant(); });
}

// A NULL old value gives an empty string instead of raising.
std::string TIB_Column::GetOldAsString() const {
  if (OldIsNull()) return std::string();
  return WithOldBuffer([this] { return GetAsString(); });
}

std::string TIB_Column::GetOldAsRawString() const {
  if (OldIsNull()) return std::string();
  // Only SQL_VARYING and SQL_TEXT read raw bytes from the old buffer; the qualified call makes the
  // base-class AsRawString run even where a subclass has its own.
  const short type = SQLBaseType(SQLType());
  if (type == SQL_VARYING || type == SQL_TEXT) return WithOldBuffer([this] { return TIB_Column::AsRawString(); });
  // The old text as the class reads it (blob and array columns read their
  // old contents themselves).
  return zurEncodeA(FRow.Statement().ConnectionCharID(), GetOldAsString());
}

// A NULL old value gives a Null Variant, as CurValue does for the current one.
Variant TIB_Column::GetOldAsVariant() const {
  if (OldIsNull()) return Variant::Null();
  return WithOldBuffer([this] { return GetAsVariant(); });
}

void TIB_Column::Assign(const TIB_Column* Source) {
  // A null source clears the target. Otherwise the row's strict-modify-only level goes up by one
  // for the whole assignment, and the guard lowers it again on every exit, including the early
  // return below and exceptions.
  if (!Source) {
    Clear();
    return;
  }
  FRow.SetStrictModifyOnlyLevel(FRow.StrictModifyOnlyLevel() + 1);
  TScopeGuard level{[this] { FRow.SetStrictModifyOnlyLevel(FRow.StrictModifyOnlyLevel() - 1); }};
  // A NULL source makes the target NULL: a non-NULL target is cleared, while one that is already
  // NULL only goes through CoerceNullable.
  if (Source->IsNull()) {
    if (IsNotNull()) Clear();
    else CoerceNullable("SysSetIsNull");
    return;
  }
  // NULL is cleared before any setter runs, so the typed setters below write into a non-NULL
  // value.
  if (IsNull()) SetIsNull(false);
  // Float and double columns are recognised by their concrete classes. Only when both sides are
  // floating point is the value copied as a double, with no round trip through text.
  const auto isFloat = [](const TIB_Column* c) {
    return dynamic_cast<const TIB_ColumnFloat*>(c) || dynamic_cast<const TIB_ColumnDouble*>(c);
  };
  // Checked in order: boolean to boolean, any date or time target through GetAsDateTime, float to
  // float, and otherwise text.
  if (FIsBoolean && Source->IsBoolean()) SetAsBoolean(Source->GetAsBoolean());
  else if (FIsDateTime || GetIsDateOnly() || GetIsTimeOnly()) SetAsDateTime(Source->GetAsDateTime());
  else if (isFloat(this) && isFloat(Source)) SetAsDouble(Source->GetAsDouble());
  else {
    // The source's set-text events apply to the text it hands over.
    FSetTextCol = Source;
    // Cleared on every exit, so the source is referenced only during this one hand-over.
    TScopeGuard handOver{[this] { FSetTextCol = nullptr; }};
    // A side counts as narrower when it has a positive character length below the other side's SQL
    // byte length, e.g. 10 characters against a 40-byte column; in that case text columns copy
    // wide strings, and otherwise they copy the plain string form.
    const auto narrower = [](const TIB_Column* a, const TIB_Column* b) {
      return a->CharLen() > 0 && a->CharLen() < b->SQLLen();
    };
    if ((FIsText && Source->IsText()) && (narrower(this, Source) || narrower(Source, this)))
      SetAsWideString(Source->GetAsWideString());
    else
      SetAsString(Source->GetAsString());
  }
}

void TIB_Column::SetDisplayFormat(const std::string& Value) {
  // Setting the same format again is a no-op, so SysLayoutChanged runs only on a real change.
  if (Value == FDisplayFormat) return;
  FDisplayFormat = Value;
  SysLayoutChanged();
}

std::string TIB_Column::GetEditMask() const {
  // A user mask wins. Each "%d" or "%t", in either case, is replaced by the date or time
  // separator; for example, "99%d99" with '/' becomes "99/99". Other characters are copied through
  // unchanged.
  if (!FEditMask.empty()) {
    std::string mask;
    for (std::size_t i = 0; i < FEditMask.size(); ++i) {
      const char next = i + 1 < FEditMask.size() ? static_cast<char>(std::tolower(FEditMask[i + 1])) : '\0';
      if (FEditMask[i] == '%' && (next == 'd' || next == 't')) {
        mask += next == 'd' ? FormatSettings().DateSeparator : FormatSettings().TimeSeparator;
        ++i;
      } else {
        mask += FEditMask[i];
      }
    }
    return mask;
  }
  // Without a user mask, only date/time columns get a mask.
  if (!FIsDateTime) return std::string();
  const std::string d(1, FormatSettings().DateSeparator), t(1, FormatSettings().TimeSeparator);
  // The upper-cased date format has its day, month and year parts and their separators erased, and
  // a mask is returned only if nothing is left. For example, "DD/MM/YYYY" with '/' loses "DD/",
  // then "MM/", then "YY" twice, ends empty and gives "!99/99/9999;1; ". A format with any other
  // text leaves a residue and gets no mask.
  if (GetIsDateOnly()) {
    // Only for formats made of day, month and year.
    std::string f = AnsiUpperCase(FDateOnlyFmt);
    for (const std::string& part : {"DD" + d, "D" + d, "MM" + d, "M" + d, std::string("YY"), std::string("YY"),
                                   std::string("DD"), std::string("D"), std::string("MM"), std::string("M")}) {
      if (const auto p = f.find(part); p != std::string::npos) f.erase(p, part.size());
    }
    return f.empty() ? "!99" + d + "99" + d + "9999;1; " : std::string();
  }
  // Time-only columns get a fixed two-digit hours, minutes and seconds mask built with the time
  // separator.
  if (GetIsTimeOnly()) return "!99" + t + "99" + t + "99;1; ";
  return std::string();
}

std::string TIB_Column::FormatTextWithMask(const std::string& Text) const {
  // The display format, when set, serves as the mask; next comes the edit mask; with neither, the
  // text is returned unchanged.
  if (!FDisplayFormat.empty()) return FormatMaskText(FDisplayFormat, Text);
  const std::string mask = GetEditMask();
  return mask.empty() ? Text : FormatMaskText(mask, Text);
}

// The row keeps the column order: the index is asked of the row, and setting it moves the column
// within the row.
int TIB_Column::GetIndex() const { return FRow.IndexOfColumn(this); }

void TIB_Column::SetIndex(int Value) { FRow.MoveColumn(this, Value); }

std::string TIB_Column::GetDisplayText() const {
  // NULL shows as empty text, except in native boolean columns, which show "UNKNOWN".
  if (IsNull()) {
    const short type = SQLType() & ~1;
    return type == SQL_BOOLEAN || type == SQL_BOOLEAN_IB ? "UNKNOWN" : std::string();
  }
  // With a display format, numbers go through FormatFloat (currency-type scaled values via
  // Currency, keeping their exact decimals), dates through FormatDateTime, and anything else
  // through the mask formatter.
  if (!FDisplayFormat.empty()) {
    if (FIsNumeric && !FIsBoolean) {
      return IsCurrencyDataType() ? FormatFloat(FDisplayFormat, GetAsCurrency().ToExtended())
                                  : FormatFloat(FDisplayFormat, GetAsExtended());
    }
    if (FIsDateTime) return FormatDateTime(FDisplayFormat, GetAsDateTime());
    return FormatTextWithMask(GetAsString());
  }
  if (!FIsDateTime && !FEditMask.empty()) return FormatTextWithMask(GetAsString());
  // Without a display format, a currency column shows two decimals with thousands grouping,
  // followed by a space and the currency string when one is set.
  if (FIsCurrency && FIsNumeric) {
    const std::string text = FormatFloat("#,##0.00", IsCurrencyDataType() ? GetAsCurrency().ToExtended() : GetAsExtended());
    const std::string& sign = FormatSettings().CurrencyString;
    return sign.empty() ? text : text + " " + sign;
  }
  // Date columns use the short date format, time columns the short time format, and timestamps
  // DateTimeToStr.
  if (FIsDateTime) {
    const short type = SQLType() & ~1;
    const TDateTime v = GetAsDateTime();
    if (type == SQL_TYPE_DATE || GetIsDateOnly()) return FormatDateTime(FormatSettings().ShortDateFormat, v);
    if (type == SQL_TYPE_TIME || GetIsTimeOnly()) return FormatDateTime(FormatSettings().ShortTimeFormat, v);
    return DateTimeToStr(v);
  }
  return GetAsString();
}

bool TIB_Column::IsCurrencyDataType() const {
  // True for numeric columns with a non-zero scale of at least -4 (one to four decimal places, or
  // a positive scale) unless the NOBCD attribute is set.
  return SQLScale() != 0 && SQLScale() >= -4 && FIsNumeric && !GetIsAttributeSet("NOBCD");
}

Variant TIB_Column::GetAsVariant() const {
  // A row in state rsNone yields an empty Variant unless the row is a key row; a NULL value yields
  // a Null Variant.
  if (FRow.RowState() == rsNone && FRow.RowType() != rtKey) return Variant();
  if (IsNull()) return Variant::Null();
  if (FIsBoolean) return Variant(GetAsBoolean());
  const short type = SQLType() & ~1;
  // Scaled integers of currency type travel as text, so their decimals stay exact; other scaled
  // integers travel as double.
  auto scaledNumber = [&]() {
    return IsCurrencyDataType() ? Variant(GetAsString()) : Variant(GetAsDouble());
  };
  switch (type) {
    case SQL_VARYING:
    case SQL_TEXT: return Variant(GetAsString());
    case SQL_DOUBLE: return Variant(GetAsDouble());
    case SQL_FLOAT: return Variant(static_cast<double>(GetAsFloat()));
    case SQL_LONG: return SQLScale() == 0 ? Variant(GetAsInteger()) : scaledNumber();
    case SQL_SHORT: return SQLScale() == 0 ? Variant(static_cast<int32_t>(GetAsSmallint())) : scaledNumber();
    case SQL_QUAD:
    // Unscaled 64-bit and quad values are returned as text, so no digits are lost to a double.
    case SQL_INT64: return SQLScale() == 0 ? Variant(GetAsString()) : scaledNumber();
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME: return Variant::FromDate(GetAsDateTime());
    case SQL_TYPE_DATE: return Variant::FromDate(GetAsDate());
    case SQL_BOOLEAN:
    case SQL_BOOLEAN_IB: return Variant(GetAsBoolean());
    // Text blobs give strings; other blobs give their raw bytes.
    case SQL_BLOB: return SQLSubType() == isc_blob_text ? Variant(GetAsString()) : Variant::FromBytes(AsRawString());
    default: throw EIB_Error(const_cast<TIB_Column*>(this), Format(E_UnsupportedColumnType, SQLType()));
  }
}

void TIB_Column::SetAsVariant(const Variant& Value) {
  // An empty or Null Variant sets NULL only when the column is not already NULL, so repeating it
  // raises no events.
  if (Value.IsEmptyOrNull()) {
    if (!IsNull()) SetIsNull(true);
    return;
  }
  // NULL is dropped silently so that SysSetAsVariant compares against whatever bytes the buffer
  // still holds; written reports whether any setter ran. If it throws, a column that was NULL and
  // got no write is put back to NULL through its indicator before the error continues.
  const bool wasNull = IsNull();
  SysSetIsNull(false);  // no events: the value below decides
  bool written = false;
  try {
    SysSetAsVariant(Value, written);
  } catch (...) {
    if (wasNull && !written) SetNewInd(-1);
    throw;
  }
  // A NULL column that held the same stale bytes still changes.
  if (wasNull && !written) {
    // The indicator goes back to NULL first, so the following SetIsNull(false) sees a real change
    // and runs its usual handling.
    SetNewInd(-1);
    SetIsNull(false);
  }
}

void TIB_Column::SysSetAsVariant(const Variant& Value, bool& written) {
  // Every branch compares the incoming value with the current one and calls the setter, marking
  // written, only when they differ, so equal assignments cause no modification.
  auto put = [&](bool differs, const std::function<void()>& set) {
    if (differs) {
      set();
      written = true;
    }
  };
  const short type = SQLType() & ~1;
  // The current text is read once up front and reused by every text comparison.
  const std::string current = GetAsString();
  switch (Value.kind()) {
    case Variant::Kind::Bytes:
      // Bytes are accepted only by blob columns that are not text blobs.
      if (!FIsBlob || SQLSubType() == isc_blob_text)
        throw EIB_Error(this, "Unsupported conversion");
      put(AsRawString() != Value.AsText(), [&] { dynamic_cast<TIB_ColumnBlob&>(*this).SetAsRawString(Value.AsText()); });
      break;
    case Variant::Kind::Text:
      put(current != Value.AsText(), [&] { SetAsString(Value.AsText()); });
      break;
    case Variant::Kind::Boolean:
      if (FIsBoolean) put(GetAsBoolean() != Value.AsBool(), [&] { SetAsBoolean(Value.AsBool()); });
      else {
        // Non-boolean columns store the true or false text, compared as text.
        const std::string text = Value.AsBool() ? GetBooleanTrue() : GetBooleanFalse();
        put(current != text, [&] { SetAsString(text); });
      }
      break;
    default: {
      // Date and double Variants supply a double directly; all other kinds are read as integers
      // and widened.
      const bool isDate = Value.kind() == Variant::Kind::Date;
      const double d = Value.kind() == Variant::Kind::Double || isDate ? Value.AsDouble()
                                                                       : static_cast<double>(Value.AsInt());
      switch (type) {
        case SQL_VARYING:
        case SQL_TEXT:
        case SQL_BLOB: {
          if (type == SQL_BLOB && SQLSubType() != isc_blob_text) throw EIB_Error(this, "Unsupported conversion");
          // Text targets get date-time text, float text or integer text, depending on the Variant
          // kind.
          const std::string text = isDate ? DateTimeToStr(d)
                                   : Value.kind() == Variant::Kind::Double ? FloatToStr(d)
                                                                           : std::to_string(Value.AsInt());
          put(current != text, [&] { SetAsString(text); });
          break;
        }
        case SQL_DOUBLE:
        case SQL_FLOAT: {
          const double now = GetAsDouble();
          // NaN never equals itself, so two NaNs are treated as equal explicitly; without this,
          // writing NaN over NaN would count as a change.
          const bool same = (std::isnan(now) && std::isnan(d)) || now == d;
          put(!same, [&] { SetAsDouble(d); });
          break;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
        case SQL_QUAD:
          // Scaled integer columns compare at long double precision against GetAsExtended.
          if (SQLScale() != 0) {
            // Wider than a double: a 64-bit integer keeps every digit.
            const long double x = Value.kind() == Variant::Kind::Double || isDate
                                      ? static_cast<long double>(d)
                                      : static_cast<long double>(Value.AsInt());
            put(GetAsExtended() != x, [&] { SetAsExtended(x); });
          } else {
            // A double never travels as its 15-digit text ("1E15"): it is
            // rounded to the whole number it stands for.
            const int64_t n = Value.kind() == Variant::Kind::Double || isDate ? ExtendedToInt64(d, 0) : Value.AsInt();
            put(GetAsInt64() != n, [&] { SetAsInt64(n); });
          }
          break;
        // Timestamps compare the whole day count, including the time of day.
        case SQL_TIMESTAMP: put(GetAsDateTime() != d, [&] { SetAsDateTime(d); }); break;
        case SQL_TYPE_TIME: {
          // Keeps only the fraction of the day, e.g. 45000.25 becomes 0.25, which is 06:00.
          const double t = d - std::floor(d);
          put(GetAsDateTime() != t, [&] { SetAsDateTime(t); });
          break;
        }
        // Dates compare on the truncated day count, so a different time of day alone is not a
        // change.
        case SQL_TYPE_DATE: put(GetAsDate() != std::trunc(d), [&] { SetAsDate(d); }); break;
        case SQL_BOOLEAN:
        case SQL_BOOLEAN_IB: {
          // Any non-zero number counts as true.
          const bool b = d != 0;
          put(GetAsBoolean() != b, [&] { SetAsBoolean(b); });
          break;
        }
        default: throw EIB_Error(this, Format(E_UnsupportedColumnType, SQLType()));
      }
    }
  }
}

std::string TIB_Column::AsXML() const {
  // The tag is the field name in lower case, escaped. The value is the escaped text on a line of
  // its own, with every line ending in CRLF; a field NAME holding "a<b" gives "<name>", "a&lt;b"
  // and "</name>" on three lines.
  const std::string tag = XmlEscaped(AnsiLowerCase(FieldName()));
  return "<" + tag + ">\r\n" + XmlEscaped(GetAsString()) + "\r\n</" + tag + ">\r\n";
}

}  // namespace lumbro
