// Records, handles and constants of the Firebird client API as the database
// layer uses them. The records themselves (XSQLDA, XSQLVAR, ISC_QUAD,
// ISC_TIMESTAMP, ISC_ARRAY_DESC, ISC_BLOB_DESC, the status vector, handles,
// SQL type codes, DPB/TPB items and error codes) come from the installed
// <ibase.h>, in that header's 64-bit layout; this file adds only what the
// header lacks.
#pragma once

#include <ibase.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumbro {

// Fixed identifier fields of the API records (not zero-terminated by
// contract; a length field beside them gives the used length).
inline constexpr int METADATALENGTH = 32;
using TIB_Identifier = ISC_SCHAR[METADATALENGTH];

// SQL type codes beside those of <ibase.h>. There SQL_BOOLEAN is Firebird 3's
// boolean (32764); InterBase's boolean type has the code 590.
inline constexpr short SQL_BOOLEAN_IB = 590;
inline constexpr short SQL_BOOLFB3 = SQL_BOOLEAN;

// One entry of the vector that isc_start_multiple takes.
struct isc_teb {
  isc_db_handle* db_ptr;
  ISC_LONG tpb_len;
  const ISC_SCHAR* tpb_ptr;
};

// Row counts of the last statement; -1 where the server gave no count.
struct TIB_RowsAffected {
  int32_t UpdateCount = -1;
  int32_t DeleteCount = -1;
  int32_t SelectCount = -1;
  int32_t InsertCount = -1;
};

// Bytes to allocate for a descriptor area with n variables (n < 1 counts as
// none: the area's head only).
constexpr std::size_t XSQLDA_Length(short n) {
  const std::size_t head = offsetof(XSQLDA, sqlvar);
  return head + static_cast<std::size_t>(n < 0 ? 0 : n) * sizeof(XSQLVAR);
}

// Character-set ids as the Firebird server numbers them (RDB$CHARACTER_SETS).
inline constexpr int ZUR_UNDEFINED_ID = -1;
inline constexpr int ZUR_NONE_ID = 0;
inline constexpr int ZUR_OCTETS_ID = 1;
inline constexpr int ZUR_ASCII_ID = 2;
inline constexpr int ZUR_UNICODE_FSS_ID = 3;
inline constexpr int ZUR_UTF8_ID = 4;
inline constexpr int ZUR_SJIS_0208_ID = 5;
inline constexpr int ZUR_EUCJ_0208_ID = 6;
inline constexpr int ZUR_UNICODE_BE_ID = 8;  // InterBase only
inline constexpr int ZUR_DOS437_ID = 10;
inline constexpr int ZUR_DOS850_ID = 11;
inline constexpr int ZUR_DOS865_ID = 12;
inline constexpr int ZUR_DOS860_ID = 13;
inline constexpr int ZUR_DOS863_ID = 14;
inline constexpr int ZUR_NEXT_ID = 19;
inline constexpr int ZUR_ISO8859_1_ID = 21;
inline constexpr int ZUR_ISO8859_2_ID = 22;
inline constexpr int ZUR_ISO8859_9_ID = 39;
inline constexpr int ZUR_KSC_5601_ID = 44;
inline constexpr int ZUR_DOS852_ID = 45;
inline constexpr int ZUR_DOS857_ID = 46;
inline constexpr int ZUR_DOS861_ID = 47;
inline constexpr int ZUR_CYRL_ID = 50;
inline constexpr int ZUR_WIN1250_ID = 51;
inline constexpr int ZUR_WIN1251_ID = 52;
inline constexpr int ZUR_WIN1252_ID = 53;
inline constexpr int ZUR_WIN1253_ID = 54;
inline constexpr int ZUR_WIN1254_ID = 55;
inline constexpr int ZUR_BIG_5_ID = 56;
inline constexpr int ZUR_GB_2312_ID = 57;
inline constexpr int ZUR_WIN1255_ID = 58;
inline constexpr int ZUR_WIN1256_ID = 59;
inline constexpr int ZUR_KOI8U_ID = 64;
inline constexpr int ZUR_GBK_ID = 67;
inline constexpr int ZUR_CP943C_ID = 68;
inline constexpr int ZUR_GB18030_ID = 69;
inline constexpr int ZUR_BASE64_ID = 126;  // InterBase only

// Set once the update-SQL error handler has reported the server's defect
// 3343, so that it is reported once per process.
inline std::atomic<bool> FB_Bug_3343{false};

}  // namespace lumbro
