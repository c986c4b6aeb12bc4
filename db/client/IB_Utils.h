// Small shared services of the database layer: paths and environment, the
// operating-system version record, hex text, the date-time text form, tick
// arithmetic, memory reallocation, component names for messages, thin string
// wrappers, phonetic keys (Soundex as integers, Metaphone as text) and the
// scrambling of saved passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumbro {

class TComponent;
class TObject;

// ---- Paths, environment, system ------------------------------------------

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
std::string DateTimeToEncodeString(double aDateTime);
// The inverse. "12/30/1899 00:00" gives 0; a malformed text raises
// std::invalid_argument.
double EncodeStringToDateTime(const std::string& aValue);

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

// Registry key of the scrambling level and key (under the current user).
inline constexpr const char* JumbleRegistryKey = "Software\\RUD\\ZUR\\Security";

// "" unchanged, or the marker followed by the hex text of the value XORed
// with the repeating key phrase (algorithm 1).
std::string JumbleString(const std::string& aValue, const std::string& aKeyPhrase, int aAlgorithm);
std::string UnJumbleString(const std::string& aValue, const std::string& aKeyPhrase);
// 16 random key bytes, each 1..254, from the system's random source.
std::string NewJumbleKey();

}  // namespace lumbro
