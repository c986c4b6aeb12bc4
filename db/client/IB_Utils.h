// Conversions between the client API's storage forms and the program's
// values: character sets and text encoding, character case, unsigned
// integers as text, timestamps, blob/array ids, identifier fields and exact
// numerics held as scaled integers. Stateless; safe on any thread.
// Failures raise std::runtime_error with the message table's texts.
//
// Also the layer's small shared services: paths and environment, the
// operating-system version record, hex text, the date-time text form, tick
// arithmetic, memory reallocation, component names for messages, thin string
// wrappers, phonetic keys and the scrambling of saved passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/client/IB_Header.h"
#include "platform/plRegistry.h"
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

class TComponent;
class TObject;

// ---- Paths, environment, system (utilities) ------------------------------------------

// Path with a trailing "/" (an empty path stays empty).
std::string AppendPathDelim(const std::string& path);

std::string GetEnvVariable(const std::string& name);
// False when the name is empty or holds "=".
bool SetEnvVariable(const std::string& name, const std::string& value);

// Puts aPath into the process's PATH at list position aPos (0-based; below 1
// means the front). PATH is split at ":" into trimmed items; every item equal
// to aPath is removed (the first removal before aPos moves aPos down by one);
// aPath is inserted and the list is written back joined with ":".
void AmendSystemSearchPath(const std::string& aPath, int aPos);

// The operating-system version, filled from uname() when the layer starts.
struct TOSVersionInfo {
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;  // the third number of the release, if any
  std::string szSysName;       // "Linux"
  std::string szRelease;       // "6.1.0-18-amd64"
  std::string szVersion;       // the kernel's build text
  std::string szMachine;       // "x86_64"
};
const TOSVersionInfo& OSVersionInfo();
// Fills a record from uname() (what the layer does at start-up).
TOSVersionInfo ReadOSVersionInfo();
// Whether the platform has the current system's integer handling. Every
// system this program runs on does.
inline bool Is_Win2Kplus() { return true; }

// File name of the module that holds this code (the program, or the shared
// object it was linked into).
std::string GetCurrent_DLL_EXE_Name();

// Millisecond tick count that is never 0.
uint32_t GetTickCountNoZero();
// aLeading - aLagging across the 32-bit wrap of the tick counter.
int64_t GetTickCountDiff(uint32_t aLeading, uint32_t aLagging);
// From aLagging to now.
int64_t GetTickCountDiff(uint32_t aLagging);

// Reallocates a malloc'ed block: nothing when the sizes are equal; else a
// new block of newSize bytes (none for newSize below 1), zero-filled when
// growing, gets the first min(oldSize, newSize) bytes; the old block is freed.
void IB_ReallocMem(void*& ptr, std::ptrdiff_t oldSize, std::ptrdiff_t newSize);

template <class T>
inline void IncPointer(T*& p, std::ptrdiff_t delta) {
  p = reinterpret_cast<T*>(reinterpret_cast<char*>(p) + delta);
}

// ---- Text -------------------------------------------------------------------

// Two upper-case hexadecimal digits per byte; a null buffer gives "".
std::string BinaryToHexText(const void* aBufPtr, std::size_t aBufLen);
std::string RawStringToHexText(std::string_view aRawString);
// Writes exactly aBufLen bytes: the text must hold 2 x aBufLen digits, else
// std::runtime_error "Invalid text in HexTextToBinary". Digits are 0-9 and
// A-F; any other character adds nothing for its half of the byte.
void HexTextToBinary(std::string_view aHexText, void* aBufPtr, std::ptrdiff_t aBufLen);
// A string of half the text's length filled the same way.
std::string HexTextToRawString(std::string_view aHexText);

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

// The component's name with each owner's name in front, joined by "."; an
// owner without a name shows as its class name in round brackets. With
// includeClass, ": " and the component's class name follow.
std::string GetFullIdentName(const TComponent* aComponent, bool includeClass);
// One such name: the component's name, or its class name in brackets.
void GrabName(std::string& aName, const TComponent* aCmp);
// The class name of an object, without namespace ("TIB_ClientLib").
std::string ClassNameOf(const TObject& anObject);

// ---- Phonetic keys --------------------------------------------------------------

inline constexpr int SoundExMultiplier = 24;
int32_t TC_SoundEx(std::string_view sourceStr);
// The same key with every remaining 3-bit position set to 7: every key of
// a text that begins with sourceStr lies between TC_SoundEx and this.
int32_t TC_SoundExMax(std::string_view sourceStr);
// The Metaphone key of a, at most lg characters.
std::string metaph(std::string_view a, int lg);

// ---- Password scrambling --------------------------------------------------------

// Built-in marker of scrambled text, also the key phrase of level 1.
inline constexpr const char* JumblePrefix_v01_Default = ".QuIrKy.04.";
// The marker in force: $LUMBRO_JUMBLE_PREFIX when set and not empty, else
// the built-in one.
std::string JumblePrefix_v01();

// Registry key of the scrambling level ("Level", decimal text) and key
// ("JumbleKey", 16 bytes), and the root GetJumbleKey reads it under.
inline constexpr const char* JumbleRegistryKey = "Software\\RUD\\ZUR\\Security";
inline TRegRootKey JumbleRegKey = TRegRootKey::rkCurrentUser;

// The layer's shared registry object (current-user root), made on first
// request and freed when the layer stops.
TRegistry* GetGlobalRegistry();

// The key phrase for saved passwords, from aRegistry (or the shared one)
// under JumbleRegKey: level 0 gives "" (no scrambling), level 1 the marker,
// level 2 and above the stored random key. Without a level the key is made:
// aDefaultSecLevel and a new random key are written. Registry failures are
// silent and give "". The registry's root and open key are restored.
std::string GetJumbleKey(TRegistry* aRegistry, int aDefaultSecLevel);

// The marker followed by the hex text of the value XORed with the repeating
// key phrase (algorithm 1). The value comes back unchanged with an empty key
// phrase, another algorithm, or when it already begins with the marker.
std::string JumbleString(const std::string& aValue, const std::string& aKeyPhrase, int aAlgorithm);
std::string UnJumbleString(const std::string& aValue, const std::string& aKeyPhrase);
// 16 random key bytes, each 1..254, from the system's random source.
std::string NewJumbleKey();

}  // namespace lumbro
