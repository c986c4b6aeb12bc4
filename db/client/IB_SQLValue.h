// How values sit in a descriptor variable's data, by storage form: integers
// (with the column's scale kept apart), floats, dates and times, text bytes
// and blob or array ids. The typed columns and the statement core read and
// write their values only through these.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/client/IB_Header.h"
#include "db/client/IB_Memory.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

// A server DATE counts days from 17 November 1858; a TDateTime counts them
// from 30 December 1899, 15018 days later.
inline constexpr int32_t ServerDateOffset = 15018;

// The storage form without its nullable bit.
inline short SQLBaseType(short SQLType) { return static_cast<short>(SQLType & ~1); }

// A VARYING type (nullable or not).
inline bool IsVarText(short SQLType) { return SQLBaseType(SQLType) == SQL_VARYING; }

// VARCHAR lengths are little-endian.
inline uint16_t LoadLen(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

inline void StoreLen(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

// 64 bits as two 32-bit words, the high word first.
inline int64_t LoadQuad(const char* p) {
  const auto high = Load<uint32_t>(p);
  const auto low = Load<uint32_t>(p + 4);
  return static_cast<int64_t>(uint64_t{high} << 32 | low);
}

inline void StoreQuad(char* p, int64_t v) {
  Store(p, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  Store(p + 4, static_cast<uint32_t>(v));
}

// ---- Integers (SMALLINT, INTEGER, BIGINT, QUAD), unscaled -------------------
// False for another storage form. Storing cuts the value to the form's width.
// The ...Of forms are for a storage form known when compiling (a typed
// column): the same bytes, without the choice per value.

template <short Form>
inline int64_t LoadSQLIntegerOf(const char* Data) {
  static_assert(Form == SQL_SHORT || Form == SQL_LONG || Form == SQL_INT64 || Form == SQL_QUAD);
  if constexpr (Form == SQL_SHORT) return Load<int16_t>(Data);
  else if constexpr (Form == SQL_LONG) return Load<int32_t>(Data);
  else if constexpr (Form == SQL_INT64) return Load<int64_t>(Data);
  else return LoadQuad(Data);
}

template <short Form>
inline void StoreSQLIntegerOf(char* Data, int64_t Value) {
  static_assert(Form == SQL_SHORT || Form == SQL_LONG || Form == SQL_INT64 || Form == SQL_QUAD);
  if constexpr (Form == SQL_SHORT) Store(Data, static_cast<int16_t>(Value));
  else if constexpr (Form == SQL_LONG) Store(Data, static_cast<int32_t>(Value));
  else if constexpr (Form == SQL_INT64) Store(Data, Value);
  else StoreQuad(Data, Value);
}

inline bool LoadSQLInteger(short SQLType, const char* Data, int64_t& Value) {
  switch (SQLBaseType(SQLType)) {
    case SQL_SHORT: Value = LoadSQLIntegerOf<SQL_SHORT>(Data); return true;
    case SQL_LONG: Value = LoadSQLIntegerOf<SQL_LONG>(Data); return true;
    case SQL_INT64: Value = LoadSQLIntegerOf<SQL_INT64>(Data); return true;
    case SQL_QUAD: Value = LoadSQLIntegerOf<SQL_QUAD>(Data); return true;
    default: return false;
  }
}

inline bool StoreSQLInteger(short SQLType, char* Data, int64_t Value) {
  switch (SQLBaseType(SQLType)) {
    case SQL_SHORT: StoreSQLIntegerOf<SQL_SHORT>(Data, Value); return true;
    case SQL_LONG: StoreSQLIntegerOf<SQL_LONG>(Data, Value); return true;
    case SQL_INT64: StoreSQLIntegerOf<SQL_INT64>(Data, Value); return true;
    case SQL_QUAD: StoreSQLIntegerOf<SQL_QUAD>(Data, Value); return true;
    default: return false;
  }
}

// ---- Floats (FLOAT, DOUBLE PRECISION, D_FLOAT) -------------------------------

// A DOUBLE PRECISION or FLOAT known when compiling.
inline double LoadSQLDouble(const char* Data) { return Load<double>(Data); }
inline float LoadSQLSingle(const char* Data) { return Load<float>(Data); }

inline bool LoadSQLFloat(short SQLType, const char* Data, double& Value) {
  switch (SQLBaseType(SQLType)) {
    case SQL_FLOAT: Value = LoadSQLSingle(Data); return true;
    case SQL_DOUBLE: case SQL_D_FLOAT: Value = LoadSQLDouble(Data); return true;
    default: return false;
  }
}

inline bool StoreSQLFloat(short SQLType, char* Data, double Value) {
  switch (SQLBaseType(SQLType)) {
    case SQL_FLOAT: Store(Data, static_cast<float>(Value)); return true;
    case SQL_DOUBLE: case SQL_D_FLOAT: Store(Data, Value); return true;
    default: return false;
  }
}

// ---- Dates and times (TIMESTAMP, DATE, TIME) ----------------------------------
// A clock value (day 0 = 30 December 1899); a DATE keeps the day, a TIME the
// time of day to the tenth of a millisecond the server holds.

enum class TIB_SQLStore { Stored, WrongType, OutOfRange };

bool LoadSQLDateTime(short SQLType, const char* Data, TDateTime& Value);
TIB_SQLStore StoreSQLDateTime(short SQLType, char* Data, TDateTime Value);

// ---- Text (CHAR, VARCHAR) -------------------------------------------------------
// The bytes as the column holds them (a CHAR with its padding, a VARCHAR
// with its length checked against SQLLen); empty for another form.
inline std::string_view LoadSQLText(short SQLType, short SQLLen, const char* Data) {
  const auto len = static_cast<std::size_t>(SQLLen < 0 ? 0 : SQLLen);
  switch (SQLBaseType(SQLType)) {
    case SQL_TEXT: return std::string_view(Data, len);
    case SQL_VARYING: return std::string_view(Data + 2, std::min<std::size_t>(LoadLen(Data), len));
    default: return {};
  }
}
// As LoadSQLText, but false (Bytes untouched) for a VARCHAR whose stored
// length exceeds SQLLen, a damaged buffer, instead of cutting it.
// The VARCHAR case of it, for a column known to be one.
inline bool LoadSQLVaryingExact(short SQLLen, const char* Data, std::string_view& Bytes) {
  const std::size_t n = LoadLen(Data);
  if (n > static_cast<std::size_t>(SQLLen < 0 ? 0 : SQLLen)) return false;
  Bytes = std::string_view(Data + 2, n);
  return true;
}
inline bool LoadSQLTextExact(short SQLType, short SQLLen, const char* Data, std::string_view& Bytes) {
  switch (SQLBaseType(SQLType)) {
    case SQL_TEXT:
      Bytes = std::string_view(Data, static_cast<std::size_t>(SQLLen < 0 ? 0 : SQLLen));
      return true;
    case SQL_VARYING:
      return LoadSQLVaryingExact(SQLLen, Data, Bytes);
    default:
      Bytes = {};
      return true;
  }
}
// Stores bytes cut to SQLLen: a CHAR with the rest of its area padded, a
// VARCHAR with its length and the rest of its area padded. False for
// another form.
bool StoreSQLText(short SQLType, short SQLLen, char* Data, std::string_view Bytes, char Pad = ' ');

// ---- Blob and array ids ----------------------------------------------------------

inline ISC_QUAD LoadSQLQuadId(const char* Data) { return Load<ISC_QUAD>(Data); }
inline void StoreSQLQuadId(char* Data, const ISC_QUAD& Id) { Store(Data, Id); }

// ---- SQL literals -----------------------------------------------------------------

// The stored value as SQL text that the server reads back as exactly this
// value, whatever the program's number and date formats: whole and scaled
// numbers as quoted decimals with ".", dates and times as quoted
// 'YYYY-MM-DD HH:MM:SS.ffff' to the ten-thousandth of a second the server
// keeps, booleans as TRUE or FALSE. A float or double is written as its
// binary mantissa scaled by powers of two, "(CAST(m AS DOUBLE PRECISION) /
// 2^k ...)", because the server rounds a decimal text of 17 digits
// differently from the client in a good share of values. Empty for text,
// blobs, arrays, NaN and infinities: those have no such form here.
std::string SQLValueLiteral(short SQLType, short SQLScale, const char* Data);

// ---- A whole variable -----------------------------------------------------------

inline bool IsSQLNull(const XSQLVAR& Var) { return Var.sqlind != nullptr && *Var.sqlind < 0; }
inline void SetSQLNull(XSQLVAR& Var, bool Null) {
  if (Var.sqlind) *Var.sqlind = Null ? -1 : 0;
}

// Text of a CHAR or VARCHAR variable in the program's form: decoded from
// the character set CharID (UNICODE_FSS and UTF8 convert, others pass the
// bytes), a CHAR without its trailing blanks. Empty when NULL.
std::string GetSQLText(const XSQLVAR& Var, int CharID);
// Sets the text (encoded for CharID, cut to the column) and clears NULL;
// false for another form.
bool SetSQLText(XSQLVAR& Var, int CharID, std::string_view Text);

}  // namespace lumbro
