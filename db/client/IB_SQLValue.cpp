// Dates, times and text in a descriptor variable's data.
#include "db/client/IB_SQLValue.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "db/client/IB_CharSetText.h"
#include "db/client/IB_NumberText.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {

// Other types return false and leave Value as it was.
bool LoadSQLDateTime(short SQLType, const char* Data, TDateTime& Value) {
  switch (SQLBaseType(SQLType)) {
    case SQL_TIMESTAMP:
      Value = isc_decode_TDateTime(Load<ISC_TIMESTAMP>(Data));
      return true;
    case SQL_TYPE_TIME: {
      const auto v = Load<uint32_t>(Data);
      // The time counts ten-thousandths of a second. 476556780 decodes to 13 h, 14 min, 15 s and
      // 678 ms; the last tenth of a millisecond is lost.
      Value = EncodeTime(static_cast<int>(v / 36000000), static_cast<int>(v / 600000 % 60),
                         static_cast<int>(v / 10000 % 60), static_cast<int>(v % 10000 / 10));
      return true;
    }
    case SQL_TYPE_DATE:
      // ServerDateOffset shifts the server's day number onto TDateTime's day count.
      Value = static_cast<TDateTime>(Load<int32_t>(Data) - ServerDateOffset);
      return true;
    default:
      return false;
  }
}

TIB_SQLStore StoreSQLDateTime(short SQLType, char* Data, TDateTime Value) {
  switch (SQLBaseType(SQLType)) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      isc_encode_TDateTime(Value, ts);
      Store(Data, ts);
      return TIB_SQLStore::Stored;
    }
    case SQL_TYPE_TIME: {
      int h, m, sec, ms;
      DecodeTime(Value, h, m, sec, ms);
      // This reverses the load: 13:14:15.678 gives 476556780, so the last digit is always 0.
      const uint32_t v = static_cast<uint32_t>(h) * 36000000u + static_cast<uint32_t>(m) * 600000u +
                         static_cast<uint32_t>(sec) * 10000u + static_cast<uint32_t>(ms) * 10u;
      Store(Data, v);
      return TIB_SQLStore::Stored;
    }
    case SQL_TYPE_DATE: {
      // trunc drops the time of day. A NaN fails both comparisons and is reported as OutOfRange.
      const long double days = std::trunc(static_cast<long double>(Value)) + ServerDateOffset;
      if (!(days >= INT32_MIN && days <= INT32_MAX)) return TIB_SQLStore::OutOfRange;
      Store(Data, static_cast<int32_t>(days));
      return TIB_SQLStore::Stored;
    }
    default:
      return TIB_SQLStore::WrongType;
  }
}

bool StoreSQLText(short SQLType, short SQLLen, char* Data, std::string_view Bytes, char Pad) {
  const auto len = static_cast<std::size_t>(SQLLen < 0 ? 0 : SQLLen);
  // A negative SQLLen counts as 0, and bytes beyond the column length are cut off.
  const std::size_t n = std::min(Bytes.size(), len);
  switch (SQLBaseType(SQLType)) {
    case SQL_TEXT:
      break;
    case SQL_VARYING:
      // A VARYING value has a 2-byte length in front of its bytes. Its data area is still padded
      // out to the full column length.
      StoreLen(Data, static_cast<uint16_t>(n));
      Data += 2;
      break;
    default:
      return false;
  }
  if (n > 0) std::memcpy(Data, Bytes.data(), n);
  std::memset(Data + n, Pad, len - n);
  return true;
}

std::string GetSQLText(const XSQLVAR& Var, int CharID) {
  if (IsSQLNull(Var) || Var.sqldata == nullptr) return std::string();
  const std::string_view bytes = LoadSQLText(Var.sqltype, Var.sqllen, Var.sqldata);
  // CHAR values lose the pad added on store, while VARCHAR values keep their trailing blanks.
  if (SQLBaseType(Var.sqltype) == SQL_TEXT) return TrimRight(zurDecodeA(CharID, bytes));
  return zurDecodeA(CharID, bytes);
}

bool SetSQLText(XSQLVAR& Var, int CharID, std::string_view Text) {
  // The null flag is cleared only when the bytes were actually stored.
  if (Var.sqldata == nullptr || !StoreSQLText(Var.sqltype, Var.sqllen, Var.sqldata, zurEncodeA(CharID, Text)))
    return false;
  SetSQLNull(Var, false);
  return true;
}

namespace {

std::string Quoted(const std::string& Text) { return "'" + Text + "'"; }

// n x 10^Scale with "." whatever the program's decimal separator.
std::string ScaledLiteral(int64_t n, short Scale) {
  // A positive scale appends zeros, so 12 with scale 2 gives "1200".
  if (Scale > 0) return std::to_string(n) + std::string(static_cast<std::size_t>(Scale), '0');
  return get_IBNumericLiteral(Int64ScaledToStr(n, -Scale));
}

std::string DateLiteral(int32_t ServerDay) {
  int y = 0, m = 0, d = 0;
  DecodeDate(static_cast<TDateTime>(ServerDay - ServerDateOffset), y, m, d);
  return Format("%04d-%02d-%02d", y, m, d);
}

// Ten-thousandths of a second since midnight.
std::string TimeLiteral(uint32_t Time) {
  // 476556780 is written as "13:14:15.6780".
  return Format("%02u:%02u:%02u.%04u", Time / 36000000u, Time / 600000u % 60u, Time / 10000u % 60u, Time % 10000u);
}

// Mantissa and powers of two: every step of it is exact on the server.
std::string DoubleLiteral(double Value) {
  // Infinity and NaN have no literal and give an empty string.
  if (!std::isfinite(Value)) return std::string();
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(Value), &exponent);
  // frexp gives a fraction in [0.5, 1), and times 2^53 it is a whole number, so Value equals
  // mantissa × 2^(exponent − 53) exactly. For 0.75 the halving loop ends at mantissa 3 and
  // exponent −2, which gives "(CAST(3 AS DOUBLE PRECISION) / 4)".
  auto mantissa = static_cast<int64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  if (mantissa == 0) exponent = 0;
  while (mantissa != 0 && mantissa % 2 == 0) {
    mantissa /= 2;
    ++exponent;
  }
  std::string text = "(CAST(" + std::string(Value < 0 ? "-" : "") + std::to_string(mantissa) + " AS DOUBLE PRECISION)";
  // Factors of at most 2^52 stay exact even where a dialect reads large
  // whole numbers as doubles.
  while (exponent != 0) {
    // An exponent of −60 is written as / 2^52 followed by / 2^8.
    const int step = std::min(std::abs(exponent), 52);
    text += (exponent > 0 ? " * " : " / ") + std::to_string(int64_t{1} << step);
    exponent += exponent > 0 ? -step : step;
  }
  return text + ")";
}

}  // namespace

std::string SQLValueLiteral(short SQLType, short SQLScale, const char* Data) {
  if (!Data) return std::string();
  int64_t whole = 0;
  // Integer types are checked first and written as quoted scaled numbers, then floating types;
  // only the remaining types reach the switch.
  if (LoadSQLInteger(SQLType, Data, whole)) return Quoted(ScaledLiteral(whole, SQLScale));
  double real = 0;
  if (LoadSQLFloat(SQLType, Data, real)) return DoubleLiteral(real);
  switch (SQLBaseType(SQLType)) {
    case SQL_TIMESTAMP: {
      const auto ts = Load<ISC_TIMESTAMP>(Data);
      return Quoted(DateLiteral(ts.timestamp_date) + " " + TimeLiteral(ts.timestamp_time));
    }
    case SQL_TYPE_DATE:
      return Quoted(DateLiteral(Load<int32_t>(Data)));
    case SQL_TYPE_TIME:
      return Quoted(TimeLiteral(Load<uint32_t>(Data)));
    case SQL_BOOLEAN_IB:
      // One boolean type is stored in 16 bits and the other in 8, and any nonzero value reads as
      // TRUE.
      return Load<int16_t>(Data) != 0 ? "TRUE" : "FALSE";
    case SQL_BOOLFB3:
      return Load<uint8_t>(Data) != 0 ? "TRUE" : "FALSE";
    default:
      return std::string();
  }
}

}  // namespace lumbro
