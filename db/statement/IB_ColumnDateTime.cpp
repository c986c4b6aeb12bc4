// The date and time columns: timestamps, dates and times in the server's encoding.
#include "db/statement/IB_Column.h"

#include <cmath>
#include <cstring>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_Connection.h"
#include "db/statement/IB_ColumnShared.h"
#include "db/statement/IB_Row.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlText.h"

namespace lumbro {

using namespace column_detail;

// ---- Dates and times -------------------------------------------------------------------------------

namespace {

constexpr int32_t DateOffset = 15018;  // day 0 of the server: 1858-11-17

}  // namespace

TDateTime TIB_ColumnDateTime::GetValue() const {
  if (IsNull()) return 0;
  const char* p = NewData();
  switch (SQLType() & ~1) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      std::memcpy(&ts, p, sizeof ts);
      return isc_decode_TDateTime(ts);
    }
    case SQL_TYPE_TIME: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return EncodeTime(static_cast<int>(v / 36000000), static_cast<int>(v / 600000 % 60),
                        static_cast<int>(v / 10000 % 60), static_cast<int>(v % 10000 / 10));
    }
    case SQL_TYPE_DATE: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<TDateTime>(v - DateOffset);
    }
    default:
      throw EIB_Error(const_cast<TIB_ColumnDateTime*>(this), Format(E_UnsupportedColumnType, SQLType()));
  }
}

void TIB_ColumnDateTime::SetValue(TDateTime Value) {
  char data[8] = {};
  switch (SQLType() & ~1) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      isc_encode_TDateTime(GetIsDateOnly() ? std::trunc(Value) : Value, ts);
      std::memcpy(data, &ts, sizeof ts);
      break;
    }
    case SQL_TYPE_TIME: {
      int h, m, sec, ms;
      DecodeTime(Value, h, m, sec, ms);
      const uint32_t v = static_cast<uint32_t>(h) * 36000000u + static_cast<uint32_t>(m) * 600000u +
                         static_cast<uint32_t>(sec) * 10000u + static_cast<uint32_t>(ms) * 10u;
      std::memcpy(data, &v, 4);
      break;
    }
    case SQL_TYPE_DATE: {
      const long double days = std::trunc(static_cast<long double>(Value)) + DateOffset;
      if (days < INT32_MIN || days > INT32_MAX) throw EIB_Error(this, E_ValueOutOfRange);
      const auto v = static_cast<int32_t>(days);
      std::memcpy(data, &v, 4);
      break;
    }
    default:
      throw EIB_Error(this, Format(E_UnsupportedColumnType, SQLType()));
  }
  SysBeforeModify();
  SysSetIsNull(false);
  std::memcpy(NewData(), data, static_cast<std::size_t>(SQLLen()));
  SysAfterModify();
}

TDateTime TIB_ColumnDateTime::GetAsDate() const { return std::trunc(GetValue()); }

void TIB_ColumnDateTime::SetAsDate(TDateTime Value) { SetValue(std::trunc(Value)); }

std::string TIB_ColumnDateTime::SysGetAsString() const {
  if (IsNull()) return std::string();
  const TDateTime v = GetValue();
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
  if (IsIdentifierText(text)) {
    // Keywords such as NOW, TODAY or CURRENT_DATE name a moment.
    const TIB_Connection* con = HostConnection(Row());
    const TIB_DefaultValue v = GetDefaultValFromSource(con ? &con->Params() : nullptr, text, false, true);
    if (v.Kind == TIB_DefaultValue::dvNull) SetIsNull(true);
    else SetValue(v.Number);
  } else if ((SQLType() & ~1) == SQL_TYPE_TIME) {
    SetValue(StrToTime(text));
  } else if (GetIsTimeOnly()) {
    SetValue(std::trunc(GetValue()) + StrToTime(text));
  } else {
    SetValue(StrToDateTime(text));
  }
}

}  // namespace lumbro
