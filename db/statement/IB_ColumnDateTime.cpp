// The date and time columns: timestamps, dates and times in the server's encoding.
#include "db/statement/IB_Column.h"

#include <cmath>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_Connection.h"
#include "db/statement/IB_ColumnShared.h"
#include "db/statement/IB_Row.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlText.h"

namespace lumbro {

using namespace column_detail;

// ---- Dates and times -------------------------------------------------------------------------------

TDateTime TIB_ColumnDateTime::GetValue() const {
  // A null reads as 0 rather than raising an error.
  if (IsNull()) return 0;
  TDateTime value = 0;
  // LoadSQLDateTime decodes the bytes according to the SQL type. It returns false for a type it
  // cannot decode.
  if (!LoadSQLDateTime(SQLType(), NewData(), value))
    throw EIB_Error(const_cast<TIB_ColumnDateTime*>(this), Format(E_UnsupportedColumnType, SQLType()));
  return value;
}

void TIB_ColumnDateTime::SetValue(TDateTime Value) {
  // The buffer is zeroed and sized for the widest encoding. StoreBytes takes only SQLLen bytes of
  // it.
  char data[8] = {};
  // A date-only column drops the time of day before encoding, so 45000.75 is stored as 45000.
  switch (StoreSQLDateTime(SQLType(), data, GetIsDateOnly() ? std::trunc(Value) : Value)) {
    case TIB_SQLStore::Stored: break;
    case TIB_SQLStore::OutOfRange: throw EIB_Error(this, E_ValueOutOfRange);
    case TIB_SQLStore::WrongType: throw EIB_Error(this, Format(E_UnsupportedColumnType, SQLType()));
  }
  StoreBytes(data, static_cast<std::size_t>(SQLLen()));
}

TDateTime TIB_ColumnDateTime::GetAsDate() const { return std::trunc(GetValue()); }

void TIB_ColumnDateTime::SetAsDate(TDateTime Value) { SetValue(std::trunc(Value)); }

std::string TIB_ColumnDateTime::SysGetAsString() const {
  if (IsNull()) return std::string();
  const TDateTime v = GetValue();
  // Masking off the nullable bit leaves the base type. The checks run in a fixed order: native
  // DATE, then the date-only flag, then native TIME, then the time-only flag, and a full timestamp
  // otherwise.
  const short type = SQLType() & ~1;
  if (type == SQL_TYPE_DATE) return DateToStr(v);
  if (GetIsDateOnly()) return FormatDateTime(DateOnlyFmt(), v);
  if (type == SQL_TYPE_TIME) return TimeToStr(v);
  if (GetIsTimeOnly()) return FormatDateTime(TimeOnlyFmt(), v);
  return DateTimeToStr(v);
}

std::string TIB_ColumnDateTime::GetAsDateTimeEncodeString() const {
  return IsNull() ? std::string() : DateTimeToEncodeString(GetValue());
}

void TIB_ColumnDateTime::SetAsDateTimeEncodeString(const std::string& Value) {
  // A text that is empty or only whitespace makes the column null.
  if (Trim(Value).empty()) {
    SetIsNull(true);
    return;
  }
  SetValue(EncodeStringToDateTime(Value));
}

void TIB_ColumnDateTime::SysSetAsString(const std::string& Value) {
  const std::string text = Trim(Value);
  if (text.empty()) {
    SetIsNull(true);
    return;
  }
  // GetDefaultValFromSource resolves such a word, using the connection's parameters when the row
  // has a host connection and none otherwise.
  if (IsIdentifierText(text)) {
    // Keywords such as NOW, TODAY or CURRENT_DATE name a moment.
    const TIB_Connection* con = HostConnection(Row());
    const TIB_DefaultValue v = GetDefaultValFromSource(con ? &con->Params() : nullptr, text, false, true);
    // A keyword that resolves to null makes the column null. Otherwise its number is stored as the
    // moment.
    if (v.Kind == TIB_DefaultValue::dvNull) SetIsNull(true);
    else SetValue(v.Number);
  } else if ((SQLType() & ~1) == SQL_TYPE_TIME) {
    SetValue(StrToTime(text));
  } else if (GetIsTimeOnly()) {
    // A time-only column on non-TIME storage keeps its current date and replaces only the time. A
    // stored 45000.75 and a text giving 0.25 result in 45000.25.
    SetValue(std::trunc(GetValue()) + StrToTime(text));
  } else {
    SetValue(StrToDateTime(text));
  }
}

}  // namespace lumbro
