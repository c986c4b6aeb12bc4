#include "IB_Utils.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "IB_Constants.h"
#include "plTick.h"
#include "rtlComponent.h"
#include "rtlText.h"

namespace lumbro {

// ---- Paths, environment, system ------------------------------------------

std::string AppendPathDelim(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

std::string GetEnvVariable(const std::string& name) {
  const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

bool SetEnvVariable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

void AmendSystemSearchPath(const std::string& aPath, int aPos) {
  std::vector<std::string> items;
  const std::string path = GetEnvVariable("PATH");
  if (!path.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = path.find(':', start);
      items.push_back(Trim(std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  bool first = true;
  for (std::size_t i = 0; i < items.size();) {
    if (items[i] == aPath) {
      if (first && static_cast<int>(i) < aPos) --aPos;
      first = false;
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (aPos < 1) aPos = 0;
  if (aPos > static_cast<int>(items.size())) aPos = static_cast<int>(items.size());
  items.insert(items.begin() + aPos, aPath);
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) joined += ':';
    joined += items[i];
  }
  SetEnvVariable("PATH", joined);
}

TOSVersionInfo ReadOSVersionInfo() {
  TOSVersionInfo info;
  utsname u{};
  if (::uname(&u) != 0) return info;
  info.szSysName = u.sysname;
  info.szRelease = u.release;
  info.szVersion = u.version;
  info.szMachine = u.machine;
  uint32_t* parts[3] = {&info.dwMajorVersion, &info.dwMinorVersion, &info.dwBuildNumber};
  const char* p = u.release;
  for (uint32_t* part : parts) {
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    *part = static_cast<uint32_t>(std::strtoul(p, &end, 10));
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return info;
}

std::string GetCurrent_DLL_EXE_Name() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&GetCurrent_DLL_EXE_Name), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  // Linked into the program itself: dladdr may give the bare name.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

uint32_t GetTickCountNoZero() {
  const uint32_t t = GetTickCount();
  return t == 0 ? 1 : t;
}

int64_t GetTickCountDiff(uint32_t aLeading, uint32_t aLagging) {
  // The tick counter wraps at 2^32: the difference is taken modulo 2^32 and
  // read as signed.
  int64_t d = static_cast<int64_t>(aLeading) - static_cast<int64_t>(aLagging);
  if (d >= 2147483648LL) d -= 4294967296LL;
  if (d < -2147483648LL) d += 4294967296LL;
  return d;
}

int64_t GetTickCountDiff(uint32_t aLagging) { return GetTickCountDiff(GetTickCount(), aLagging); }

void IB_ReallocMem(void*& ptr, std::ptrdiff_t oldSize, std::ptrdiff_t newSize) {
  if (oldSize == newSize) return;
  void* block = nullptr;
  if (newSize > 0) {
    block = newSize > oldSize ? std::calloc(static_cast<std::size_t>(newSize), 1)
                              : std::malloc(static_cast<std::size_t>(newSize));
    if (!block) throw std::bad_alloc();
    const std::ptrdiff_t keep = std::min(oldSize, newSize);
    if (keep > 0 && ptr) std::memcpy(block, ptr, static_cast<std::size_t>(keep));
  }
  if (oldSize > 0) std::free(ptr);
  ptr = block;
}

// ---- Text -------------------------------------------------------------------

std::string BinaryToHexText(const void* aBufPtr, std::size_t aBufLen) {
  static const char digits[] = "0123456789ABCDEF";
  if (!aBufPtr) return std::string();
  const auto* p = static_cast<const unsigned char*>(aBufPtr);
  std::string out(aBufLen * 2, '0');
  for (std::size_t i = 0; i < aBufLen; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 0x0F];
  }
  return out;
}

std::string RawStringToHexText(std::string_view aRawString) {
  return BinaryToHexText(aRawString.data(), aRawString.size());
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

void HexPairsToBytes(std::string_view hex, unsigned char* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<unsigned char>(HexDigitValue(hex[2 * i]) * 16 + HexDigitValue(hex[2 * i + 1]));
  }
}

}  // namespace

void HexTextToBinary(std::string_view aHexText, void* aBufPtr, std::ptrdiff_t aBufLen) {
  // The destination is always bounded: the text must fill it exactly.
  if (aBufLen < 0 || aHexText.size() != static_cast<std::size_t>(aBufLen) * 2 || (aBufLen > 0 && !aBufPtr)) {
    throw std::runtime_error(E_InvalidHexText);
  }
  HexPairsToBytes(aHexText, static_cast<unsigned char*>(aBufPtr), static_cast<std::size_t>(aBufLen));
}

std::string HexTextToRawString(std::string_view aHexText) {
  std::string out(aHexText.size() / 2, '\0');
  HexPairsToBytes(aHexText, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

namespace {

// Days since 30 December 1899 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;  // 1970-01-01 is day 25569
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468 - 25569;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool ValidDate(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

int DigitsAt(const std::string& s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) throw std::invalid_argument("Invalid date-time text: " + s);
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') throw std::invalid_argument("Invalid date-time text: " + s);
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::string DateTimeToEncodeString(double aDateTime) {
  // Day part and time of day as the clock values have them: for a value
  // before day 0 the fraction still counts forward from midnight.
  const double dayPart = std::trunc(aDateTime);
  int64_t ms = std::llround(std::fabs(aDateTime - dayPart) * 86400000.0);
  int64_t day = static_cast<int64_t>(dayPart);
  if (ms >= 86400000) {
    ms -= 86400000;
    day += aDateTime >= 0 ? 1 : -1;
  }
  int y = 0, m = 0, d = 0;
  CivilFromDays(day, y, m, d);
  return Format("%.4u/%.2u/%.2u %.2u:%.2u:%.2u.%.3u0", static_cast<unsigned>(y), static_cast<unsigned>(m),
                static_cast<unsigned>(d), static_cast<unsigned>(ms / 3600000), static_cast<unsigned>(ms / 60000 % 60),
                static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
}

double EncodeStringToDateTime(const std::string& aValue) {
  if (aValue == "12/30/1899 00:00") return 0.0;
  const int year = DigitsAt(aValue, 0, 4);
  const int month = DigitsAt(aValue, 5, 2);
  const int day = DigitsAt(aValue, 8, 2);
  const int hour = DigitsAt(aValue, 11, 2);
  const int minute = DigitsAt(aValue, 14, 2);
  const int second = DigitsAt(aValue, 17, 2);
  // Milliseconds: the first three digits of characters 21-24, padded.
  std::string frac = Trim(aValue.size() > 20 ? std::string_view(aValue).substr(20, 4) : std::string_view());
  frac = (frac + "0000").substr(0, 3);
  const int msec = DigitsAt(frac, 0, 3);
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) {
    throw std::invalid_argument("Invalid date-time text: " + aValue);
  }
  const double date = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
  return date >= 0 ? date + time : date - time;
}

int zurPos(std::string_view substr, std::string_view s) {
  if (substr.empty()) return 0;
  const std::size_t p = s.find(substr);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string zurCopy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<std::size_t>(index) > s.size()) return std::string();
  return std::string(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

void zurDelete(std::string& s, int index, int count) {
  if (index < 1 || count <= 0 || static_cast<std::size_t>(index) > s.size()) return;
  s.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

void zurInsert(std::string_view source, std::string& s, int index) {
  if (index < 1) index = 1;
  const std::size_t at = std::min(static_cast<std::size_t>(index - 1), s.size());
  s.insert(at, source);
}

std::string zurLowerCase(std::string_view s) { return AnsiLowerCase(s); }
std::string zurUpperCase(std::string_view s) { return AnsiUpperCase(s); }

std::string ClassNameOf(const TObject& anObject) {
  const char* mangled = typeid(anObject).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

void GrabName(std::string& aName, const TComponent* aCmp) {
  if (!aCmp) {
    aName.clear();
  } else if (!aCmp->Name().empty()) {
    aName = aCmp->Name();
  } else {
    aName = "(" + ClassNameOf(*aCmp) + ")";
  }
}

std::string GetFullIdentName(const TComponent* aComponent, bool includeClass) {
  if (!aComponent) return std::string();
  std::string result = aComponent->Name();
  for (const TComponent* owner = aComponent->Owner(); owner; owner = owner->Owner()) {
    std::string name;
    GrabName(name, owner);
    result = name + "." + result;
  }
  if (includeClass) result += ": " + ClassNameOf(*aComponent);
  return result;
}

// ---- Phonetic keys --------------------------------------------------------------

namespace {

int SoundExCode(unsigned char c) {
  switch (c | 0x20) {  // letters only; other characters fall through to 0
    case 'b': case 'f': case 'p': case 'v':
      return 1;
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z':
      return 2;
    case 'd': case 't':
      return 3;
    case 'l':
      return 4;
    case 'm': case 'n':
      return 5;
    case 'r':
      return 6;
    default:
      return 0;
  }
}

// Key of sourceStr; shift is left at the next free 3-bit position (or -3).
uint32_t SoundExKey(std::string_view sourceStr, int& shift) {
  shift = SoundExMultiplier - 3;
  if (sourceStr.empty()) return 0;
  unsigned char first = static_cast<unsigned char>(sourceStr[0]);
  if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - 'a' + 'A');
  uint32_t key = static_cast<uint32_t>(first) << SoundExMultiplier;
  int previous = 0;
  for (std::size_t i = 1; i < sourceStr.size() && shift >= 0; ++i) {
    const unsigned char c = static_cast<unsigned char>(sourceStr[i]);
    const int code = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? SoundExCode(c) : 0;
    if (code != previous) {
      key += static_cast<uint32_t>(code) << shift;
      shift -= 3;
    }
    previous = code;
  }
  return key;
}

}  // namespace

int32_t TC_SoundEx(std::string_view sourceStr) {
  int shift = 0;
  return static_cast<int32_t>(SoundExKey(sourceStr, shift));
}

int32_t TC_SoundExMax(std::string_view sourceStr) {
  int shift = 0;
  uint32_t key = SoundExKey(sourceStr, shift);
  if (sourceStr.empty()) return 0;
  for (; shift >= 0; shift -= 3) key |= 7u << shift;
  return static_cast<int32_t>(key);
}

namespace {

bool IsVowel(char c) { return c != 0 && std::strchr("AEIOU", c) != nullptr; }
bool IsFrontVowel(char c) { return c != 0 && std::strchr("EIY", c) != nullptr; }
bool IsVarson(char c) { return c != 0 && std::strchr("CSPTG", c) != nullptr; }  // change a following H

}  // namespace

std::string metaph(std::string_view a, int lg) {
  // Letters only, upper case.
  std::string w;
  for (char ch : a) {
    const char u = AnsiUpperChar(ch);
    if (u >= 'A' && u <= 'Z') w += u;
  }
  std::string key;
  if (w.empty() || lg <= 0) return key;

  // Initial letter pairs that lose their first letter; initial X and WH.
  static const char firstLetters[] = "AGKPWP";
  static const char secondLetters[] = "ENNNRS";
  if (w.size() >= 2) {
    for (int i = 0; i < 6; ++i) {
      if (w[0] == firstLetters[i] && w[1] == secondLetters[i]) {
        w.erase(0, 1);
        break;
      }
    }
  }
  if (w[0] == 'X') {
    w[0] = 'S';
  } else if (w.size() >= 2 && w[0] == 'W' && w[1] == 'H') {
    w.erase(1, 1);
  }

  const std::size_t n = w.size();
  auto at = [&](std::size_t i) -> char { return i < n ? w[i] : '\0'; };
  auto before = [&](std::size_t i) -> char { return i > 0 ? w[i - 1] : '\0'; };

  for (std::size_t i = 0; i < n && static_cast<int>(key.size()) < lg; ++i) {
    const char c = w[i];
    // Doubled letters sound once, except C.
    if (c != 'C' && i > 0 && before(i) == c) continue;
    const char next = at(i + 1);
    const char after = at(i + 2);
    switch (c) {
      case 'A': case 'E': case 'I': case 'O': case 'U':
        if (i == 0) key += c;
        break;
      case 'B':
        if (!(i == n - 1 && before(i) == 'M')) key += 'B';  // silent in a final MB
        break;
      case 'C':
        if (before(i) == 'S' && IsFrontVowel(next)) break;  // SCE, SCI, SCY
        if (next == 'I' && after == 'A') {
          key += 'X';  // CIA
        } else if (IsFrontVowel(next)) {
          key += 'S';
        } else if (next == 'H') {
          key += before(i) == 'S' ? 'K' : 'X';  // SCH sounds K
        } else {
          key += 'K';
        }
        break;
      case 'D':
        if (next == 'G' && IsFrontVowel(after)) {
          key += 'J';
          ++i;  // the G is part of the J
        } else {
          key += 'T';
        }
        break;
      case 'G':
        if (next == 'H' && !(i + 2 >= n || IsVowel(after))) break;        // GH not at the end nor before a vowel
        if (next == 'N' && (i + 2 == n || (after == 'E' && at(i + 3) == 'D' && i + 4 == n))) break;  // GN, GNED
        if (IsFrontVowel(next) && before(i) != 'G') {
          key += 'J';
        } else {
          key += 'K';
        }
        break;
      case 'H':
        if (!IsVarson(before(i)) && IsVowel(next)) key += 'H';
        break;
      case 'K':
        if (before(i) != 'C') key += 'K';
        break;
      case 'P':
        key += next == 'H' ? 'F' : 'P';
        break;
      case 'Q':
        key += 'K';
        break;
      case 'S':
        if (next == 'H' || (next == 'I' && (after == 'O' || after == 'A'))) {
          key += 'X';
        } else {
          key += 'S';
        }
        break;
      case 'T':
        if (next == 'I' && (after == 'O' || after == 'A')) {
          key += 'X';
        } else if (next == 'H') {
          key += '0';
        } else if (!(next == 'C' && after == 'H')) {
          key += 'T';
        }
        break;
      case 'V':
        key += 'F';
        break;
      case 'W':
      case 'Y':
        if (IsVowel(next)) key += c;
        break;
      case 'X':
        key += "KS";
        break;
      case 'Z':
        key += 'S';
        break;
      default:  // F J L M N R
        key += c;
        break;
    }
  }
  if (static_cast<int>(key.size()) > lg) key.resize(static_cast<std::size_t>(lg));
  return key;
}

// ---- Password scrambling --------------------------------------------------------

std::string JumblePrefix_v01() {
  const std::string v = GetEnvVariable("LUMBRO_JUMBLE_PREFIX");
  return v.empty() ? std::string(JumblePrefix_v01_Default) : v;
}

namespace {

std::string XorWithKey(std::string bytes, const std::string& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
  return bytes;
}

}  // namespace

// The layer's text encoding (zurEncodeA/zurDecodeA) without a character set
// passes the bytes through, so the value's bytes are scrambled as they are.
std::string JumbleString(const std::string& aValue, const std::string& aKeyPhrase, int aAlgorithm) {
  const std::string prefix = JumblePrefix_v01();
  if (aKeyPhrase.empty() || aAlgorithm != 1 || aValue.compare(0, prefix.size(), prefix) == 0) return aValue;
  return prefix + RawStringToHexText(XorWithKey(aValue, aKeyPhrase));
}

std::string UnJumbleString(const std::string& aValue, const std::string& aKeyPhrase) {
  const std::string prefix = JumblePrefix_v01();
  if (aKeyPhrase.empty() || aValue.size() <= prefix.size() || aValue.compare(0, prefix.size(), prefix) != 0) {
    return aValue;
  }
  return XorWithKey(HexTextToRawString(std::string_view(aValue).substr(prefix.size())), aKeyPhrase);
}

std::string NewJumbleKey() {
  std::string key;
  while (key.size() < 16) {
    unsigned char buf[32];
    const ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    for (ssize_t i = 0; i < n && key.size() < 16; ++i) {
      if (buf[i] >= 1 && buf[i] <= 254) key += static_cast<char>(buf[i]);  // uniform over 1..254
    }
  }
  return key;
}

}  // namespace lumbro
