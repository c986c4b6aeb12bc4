// Byte-string helpers with one fixed Latin-1 case table.
#include "rtl/rtlText.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

namespace lumbro {

namespace {

constexpr char UpperOf(char c) {
  const auto u = static_cast<unsigned char>(c);
  // ASCII a..z move 32 down to A..Z.
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  // Latin-1 letters: U+00E0..U+00FE map to U+00C0..U+00DE, except the division sign.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  return c;
}

// UpperOf every byte, for the comparisons that run in sorts and searches;
// made by the compiler, so it is ready before any code runs.
constexpr auto UpperTable = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(UpperOf(static_cast<char>(c)));
  return table;
}();

}  // namespace

char AnsiUpperChar(char c) { return UpperOf(c); }

char AnsiLowerChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Mirror of UpperOf: A..Z and 0xC0..0xDE, except 0xD7, move 32 up.
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u + 32);
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<char>(u + 32);
  return c;
}

std::string AnsiUpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiUpperChar(c);
  return r;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiLowerChar(c);
  return r;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned upper-case values; on a common prefix the shorter string sorts
    // first, so "abc" against "ABD" gives -1 at C < D.
    const auto x = UpperTable[static_cast<unsigned char>(a[i])];
    const auto y = UpperTable[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
  // Reduced to -1, 0 or 1 to match AnsiCompareText.
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
  // Strings of different length never compare equal, so the size check skips the byte loop.
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

namespace {
// Every byte up to the space, control bytes included, counts as blank for the trims.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::optional<int64_t> TryStrToInt64(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int base = 10;
  // "$" or "0x"/"0X" after the sign selects hex, so "-$1F" gives -31; a sign or prefix with no
  // digits after it, like "-" or "0x", gives no value.
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  unsigned long long v = 0;
  // The negative limit is one larger so "-9223372036854775808" fits; it is returned as the int64
  // minimum, since its magnitude cannot be negated within int64.
  const unsigned long long limit =
      neg ? static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1
          : static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  for (; i < s.size(); ++i) {
    int d;
    const char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // v*base + d > limit exactly when v > (limit - d) / base, so the check runs before multiplying
    // and v never passes the limit.
    if (v > (limit - static_cast<unsigned long long>(d)) / static_cast<unsigned long long>(base))
      return std::nullopt;
    v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
  }
  if (neg) return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

int StrToIntDef(std::string_view s, int def) {
  const auto v = TryStrToInt64(s);
  // A parse failure or a value outside int gives def.
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return def;
  return static_cast<int>(*v);
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf consumes ap, so the copy feeds the second pass, which writes n bytes plus
  // the terminator.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // A format error (negative n) or empty output gives an empty string.
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

}  // namespace lumbro

namespace lumbro {

namespace {

// Ranges where upper- and lower-case letters alternate, upper first when
// `upperEven` (U+0100, U+0101 = A-macron, a-macron).
struct AlternatingRange {
  char16_t first;
  char16_t last;
  bool upperEven;
};

constexpr AlternatingRange kAlternating[] = {
    {0x0100, 0x012F, true},  {0x0132, 0x0137, true},  {0x0139, 0x0148, false},
    {0x014A, 0x0177, true},  {0x0179, 0x017E, false}, {0x0460, 0x0481, true},
    {0x048A, 0x04BF, true},  {0x04C1, 0x04CE, false}, {0x04D0, 0x052F, true},
};

// Ranges whose lower-case letters lie `delta` above the upper-case ones.
struct ShiftedRange {
  char16_t firstUpper;
  char16_t lastUpper;
  char16_t delta;
};

constexpr ShiftedRange kShifted[] = {
    {0x0388, 0x038A, 0x25}, {0x038E, 0x038F, 0x3F}, {0x0391, 0x03A1, 0x20},
    {0x03A3, 0x03AB, 0x20}, {0x0400, 0x040F, 0x50}, {0x0410, 0x042F, 0x20},
};

const AlternatingRange* FindAlternating(char16_t c) {
  for (const auto& r : kAlternating)
    if (c >= r.first && c <= r.last) return &r;
  return nullptr;
}

}  // namespace

char16_t WideUpperChar(char16_t c) {
  // Codes below 0x100 follow the Latin-1 byte rules.
  if (c < 0x100) return static_cast<char16_t>(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(c))));
  if (const auto* r = FindAlternating(c)) {
    // Parity decides the case: with upperEven an even code is upper, so 0x0101 maps to 0x0100; in
    // 0x0139..0x0148 odd codes are upper.
    const bool isUpper = ((c & 1) == 0) == r->upperEven;
    return isUpper ? c : static_cast<char16_t>(c - 1);
  }
  // Single pairs handled outside the tables.
  if (c == 0x03AC) return 0x0386;
  if (c == 0x03CC) return 0x038C;
  if (c == 0x03C2) return 0x03A3;  // final sigma
  for (const auto& r : kShifted)
    if (c >= r.firstUpper + r.delta && c <= r.lastUpper + r.delta) return static_cast<char16_t>(c - r.delta);
  return c;
}

char16_t WideLowerChar(char16_t c) {
  if (c < 0x100) return static_cast<char16_t>(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(c))));
  if (const auto* r = FindAlternating(c)) {
    const bool isUpper = ((c & 1) == 0) == r->upperEven;
    // An upper code moves one up to its partner.
    return isUpper ? static_cast<char16_t>(c + 1) : c;
  }
  if (c == 0x0386) return 0x03AC;
  if (c == 0x038C) return 0x03CC;
  // 0x03A3 lowers to 0x03C3 through the range, so upper-casing 0x03C2 and lowering again gives
  // 0x03C3.
  for (const auto& r : kShifted)
    if (c >= r.firstUpper && c <= r.lastUpper) return static_cast<char16_t>(c + r.delta);
  return c;
}

}  // namespace lumbro
