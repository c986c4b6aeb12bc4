// Conversions between the client API's storage forms and the program's
// values: character sets and text encoding, character case, unsigned
// integers as text, timestamps, blob/array ids, identifier fields and exact
// numerics held as scaled integers. Stateless; safe on any thread.
// Failures raise std::runtime_error with the message table's texts.
//
// Also the date-time text form and thin string wrappers. The layer's other
// small services have files of their own; this header includes them for
// code that wants the whole set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/client/IB_Header.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_Naming.h"
#include "db/client/IB_OSVersion.h"
#include "db/client/IB_Paths.h"
#include "db/client/IB_Phonetic.h"
#include "db/client/IB_Registry.h"
#include "db/client/IB_Scramble.h"
#include "db/client/IB_Ticks.h"
#include "rtl/rtlCurrency.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

using Extended = long double;

// ---- Character sets -------------------------------------------------------

struct TIB_CharSetInfo {
  int Id;
  const char* Name;    // the server's name of the set
  int CodePage;        // 0: none, the system code page applies
  int BytesPerChar;    // the server's maximum bytes per character
  bool KnownByName;    // GetCharIDFromCharSet knows the name
};

// Every character set that the layer has an id constant for.
std::span<const TIB_CharSetInfo> CharSetTable();

// Id of a character-set name (any case); the empty name is NONE (0); an
// unknown name gives ZUR_UNDEFINED_ID (-1).
int GetCharIDFromCharSet(std::string_view charSet);
// Code page of a character-set id; 0 when the id has none.
int GetCodepageFromCharID(int charId);
// Maximum bytes per character of a character-set id; 1 for unknown ids.
int GetBytesPerChar(int charId);

// The code page of the program's own 8-bit text (UTF-8 unless set).
int SystemCodePage();
void SetSystemCodePage(int codePage);

// Program text to bytes of a character set and back. Only UNICODE_FSS and
// UTF8 convert (from and to the system code page); other sets pass the
// bytes as they are. Bytes that are not valid UTF-8 decode to themselves.
std::string zurEncodeA(int charId, std::string_view text);
std::string zurEncodeA(std::string_view charSet, std::string_view text);
std::string zurDecodeA(int charId, std::string_view bytes);
std::string zurDecodeA(std::string_view charSet, std::string_view bytes);

// Wide text to bytes of a character set and back, by the set's code page
// (the system code page when it has none). OCTETS keeps the raw UTF-16LE
// memory. Characters the code page lacks become '?'; invalid bytes decode
// to U+FFFD.
std::string zurEncodeW(int charId, std::u16string_view text);
std::u16string zurDecodeW(int charId, std::string_view bytes);

// ---- Character case -------------------------------------------------------

enum TIB_CharCase { ccNormal, ccUpperCase, ccLowerCase, ccProperCase, ccFirstUpperCase };

// Case of `c` given the character before it (#0 at the start of a text).
// The 8-bit form follows the code page of the text (the system code page
// unless given): in UTF-8 and the other multi-byte code pages a byte above
// 127 is part of a character and stays as it is.
char ConvCharCase(char previous, char c, TIB_CharCase charCase, int codePage = SystemCodePage());
char16_t ConvCharCase(char16_t previous, char16_t c, TIB_CharCase charCase);

// Case of 8-bit text in a code page (the system code page unless given).
// Single-byte code pages use the Latin-1 table; UTF-8 and the other
// multi-byte code pages change whole characters (by the wide rules), never
// one byte of a character. A character whose other case takes another
// number of bytes, and bytes that form no valid character, stay as they
// are, so the text keeps its length and positions in it stay valid.
std::string CodePageUpperCase(std::string_view text, int codePage = SystemCodePage());
std::string CodePageLowerCase(std::string_view text, int codePage = SystemCodePage());

// ---- Unsigned integers ----------------------------------------------------

// Raises "Invalid longword: <text>" unless the text is an integer in
// 0 .. 4294967295.
uint32_t StrToUInt(std::string_view text);
std::string UIntToStr(uint32_t value);

// ---- Timestamps, ids and identifiers --------------------------------------

TDateTime isc_decode_TDateTime(const ISC_TIMESTAMP& ts);
void isc_encode_TDateTime(TDateTime value, ISC_TIMESTAMP& ts);

bool isc_quad_equal(const ISC_QUAD& a, const ISC_QUAD& b);
bool isc_quad_is_zero(const ISC_QUAD& q);

// The used part of an identifier field: `length` bytes (at most the
// field's), or for a negative length up to the first zero byte.
std::string isc_ident_to_string(const TIB_Identifier& field, int length);
// Stores text cut to the field's size; the rest of the field is zeroed.
void isc_ident_from_string(std::string_view text, TIB_Identifier& field, ISC_SHORT& length);
bool isc_ident_is_match(std::string_view text, const TIB_Identifier& field, int length);

// ---- Scaled numerics ------------------------------------------------------
// Reading a column passes its (negative) sqlscale: n x 10^scale. Writing one
// passes the positive number of decimal places. Overflows raise
// "Smallint overflow", "Integer overflow" or "Int64 overflow"; rounding is
// half to even.

Extended ScaleExtended(Extended value, int scale);
Currency IntegerToCurrency(int32_t n, int scale);
Currency Int64ToCurrency(int64_t n, int scale);
int64_t ExtendedToInt64(Extended value, int scale);
int32_t ExtendedToInteger(Extended value, int scale);
int16_t ExtendedToSmallint(Extended value, int scale);
int64_t CurrencyToInt64(Currency value, int scale);
int32_t CurrencyToInteger(Currency value, int scale);
int16_t CurrencyToSmallint(Currency value, int scale);

// Decimal text (FormatSettings' separator) to an integer with `scale`
// decimals; excess decimals are cut off. Raises
// "Invalid numeric format :<text>".
int64_t StrToInt64Scaled(std::string_view text, int scale);
// n with `scale` implied decimals as text: 5 with scale 2 is "0.05".
std::string Int64ScaledToStr(int64_t n, int scale);

// ---- Date-time text and string wrappers -------------------------------------

// "yyyy/mm/dd hh:nn:ss.zzz0" of a clock value (day 0 = 30 December 1899).
std::string DateTimeToEncodeString(TDateTime aDateTime);
// The inverse. "12/30/1899 00:00" gives 0; a malformed text raises
// std::invalid_argument.
TDateTime EncodeStringToDateTime(const std::string& aValue);

// Thin string wrappers; positions count from 1, as in the SQL helpers.
inline int zurLength(std::string_view s) { return static_cast<int>(s.size()); }
int zurPos(std::string_view substr, std::string_view s);  // 0 when not found
std::string zurCopy(std::string_view s, int index, int count);
void zurDelete(std::string& s, int index, int count);
void zurInsert(std::string_view source, std::string& s, int index);
std::string zurLowerCase(std::string_view s);
std::string zurUpperCase(std::string_view s);

}  // namespace lumbro
