// Dates, times and text in a descriptor variable's data.
#include "db/client/IB_SQLValue.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "db/client/IB_CharSetText.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {

bool LoadSQLDateTime(short SQLType, const char* Data, TDateTime& Value) {
  switch (SQLBaseType(SQLType)) {
    case SQL_TIMESTAMP:
      Value = isc_decode_TDateTime(Load<ISC_TIMESTAMP>(Data));
      return true;
    case SQL_TYPE_TIME: {
      const auto v = Load<uint32_t>(Data);
      Value = EncodeTime(static_cast<int>(v / 36000000), static_cast<int>(v / 600000 % 60),
                         static_cast<int>(v / 10000 % 60), static_cast<int>(v % 10000 / 10));
      return true;
    }
    case SQL_TYPE_DATE:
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
      const uint32_t v = static_cast<uint32_t>(h) * 36000000u + static_cast<uint32_t>(m) * 600000u +
                         static_cast<uint32_t>(sec) * 10000u + static_cast<uint32_t>(ms) * 10u;
      Store(Data, v);
      return TIB_SQLStore::Stored;
    }
    case SQL_TYPE_DATE: {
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
  const std::size_t n = std::min(Bytes.size(), len);
  switch (SQLBaseType(SQLType)) {
    case SQL_TEXT:
      break;
    case SQL_VARYING:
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
  if (SQLBaseType(Var.sqltype) == SQL_TEXT) return TrimRight(zurDecodeA(CharID, bytes));
  return zurDecodeA(CharID, bytes);
}

bool SetSQLText(XSQLVAR& Var, int CharID, std::string_view Text) {
  if (Var.sqldata == nullptr || !StoreSQLText(Var.sqltype, Var.sqllen, Var.sqldata, zurEncodeA(CharID, Text)))
    return false;
  SetSQLNull(Var, false);
  return true;
}

}  // namespace lumbro
