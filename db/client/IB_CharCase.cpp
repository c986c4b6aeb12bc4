// Character case of text in a code page: whole characters, never one byte of one.
#include "db/client/IB_CharCase.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <unicode/uchar.h>

#include "db/client/IB_Constants.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

// ---- Character case -------------------------------------------------------

namespace {

template <typename Ch>
bool IsProperCaseBreak(Ch c) {
  static constexpr std::string_view kSeparators = " -,.;/()!@#$%^&*+=\"'";
  return c == 0 || (c < 0x80 && kSeparators.find(static_cast<char>(c)) != std::string_view::npos);
}

template <typename Ch, typename Upper, typename Lower>
Ch ConvCase(Ch previous, Ch c, TIB_CharCase charCase, Upper upper, Lower lower) {
  switch (charCase) {
    case ccUpperCase: return upper(c);
    case ccLowerCase: return lower(c);
    case ccProperCase: return IsProperCaseBreak(previous) ? upper(c) : c;
    case ccFirstUpperCase: return previous == 0 ? upper(c) : c;
    case ccNormal: break;
  }
  return c;
}

bool IsMultiByteCodePage(int codePage) {
  static constexpr int kMultiByte[] = {932, 936, 949, 950, 20932, 20936, 51932, 51936, 51949, 52936, 54936};
  return codePage == kCpUtf8 ||
         std::find(std::begin(kMultiByte), std::end(kMultiByte), codePage) != std::end(kMultiByte);
}

// Byte length of the valid UTF-8 character at s[i] and its code point; 0
// when the bytes there form none (a lone continuation byte, an overlong
// form, a surrogate, a cut-off sequence).
size_t Utf8CharAt(std::string_view s, size_t i, char32_t& cp) {
  const auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = at(0);
  size_t n = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    const unsigned b = at(k);
    if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu)) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  return n;
}

std::string Utf8Of(char32_t cp) {
  std::string r;
  if (cp < 0x80) {
    r += static_cast<char>(cp);
  } else if (cp < 0x800) {
    r += static_cast<char>(0xC0 | cp >> 6);
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    r += static_cast<char>(0xE0 | cp >> 12);
    r += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    r += static_cast<char>(0xF0 | cp >> 18);
    r += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    r += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return r;
}

std::string CaseText(std::string_view text, int codePage, char (*narrow)(char), char16_t (*wide)(char16_t)) {
  std::string r(text);
  const bool ascii = std::all_of(r.begin(), r.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || !IsMultiByteCodePage(codePage)) {
    for (char& c : r) c = narrow(c);
    return r;
  }
  if (codePage != kCpUtf8) {
    // Character boundaries come from the code page's own conversion; a
    // text it does not take, or whose case would change its length, stays.
    const auto units = DecodeCodePage(codePage, text, true);
    if (!units) return r;
    std::u16string mapped = *units;
    for (char16_t& u : mapped) u = wide(u);
    std::string back = EncodeCodePage(codePage, mapped);
    return back.size() == r.size() ? back : r;
  }
  for (size_t i = 0; i < r.size();) {
    char32_t cp = 0;
    const size_t n = Utf8CharAt(r, i, cp);
    if (n == 0) {
      r[i] = static_cast<unsigned char>(r[i]) < 0x80 ? narrow(r[i]) : r[i];
      ++i;
      continue;
    }
    if (cp <= 0xFFFF) {
      const std::string other = Utf8Of(wide(static_cast<char16_t>(cp)));
      if (other.size() == n) r.replace(i, n, other);
    }
    i += n;
  }
  return r;
}

// ---- Case as the server's UPPER() sees it ----

// Stray bytes are kept apart from every character above the last code point.
constexpr char32_t kStrayByte = 0x110000;

char32_t UpperCodePoint(char32_t c) {
  return c < kStrayByte ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))) : c;
}

// A single-byte code page both ways, made once per code page.
struct SingleByteCodePage {
  std::array<char32_t, 256> toCodePoint{};
  std::unordered_map<char32_t, unsigned char> toByte;
};

const SingleByteCodePage& SingleByteTable(int codePage) {
  static std::mutex guard;
  static std::map<int, std::unique_ptr<SingleByteCodePage>> tables;
  const std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<SingleByteCodePage>& table = tables[codePage];
  if (!table) {
    table = std::make_unique<SingleByteCodePage>();
    for (unsigned b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      const auto wide = DecodeCodePage(codePage, std::string_view(&c, 1), true);
      const bool single = wide && wide->size() == 1 && ((*wide)[0] < 0xD800 || (*wide)[0] > 0xDFFF);
      table->toCodePoint[b] = single ? (*wide)[0] : kStrayByte + b;
      if (single) table->toByte.emplace((*wide)[0], static_cast<unsigned char>(b));
    }
  }
  return *table;
}

int EffectiveCodePage(int codePage) { return codePage == 0 ? SystemCodePage() : codePage; }

// UTF-16 to code points; a lone surrogate stays as it is.
std::u32string CodePointsOf(std::u16string_view units) {
  std::u32string r;
  r.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      r += 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else {
      r += u;
    }
  }
  return r;
}

std::u16string UnitsOf(char32_t cp) {
  if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
  cp -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

// The text's characters as code points, not yet upper-cased.
std::u32string CodePoints(std::string_view text, int codePage) {
  std::u32string r;
  if (codePage == kCpUtf8) {
    for (size_t i = 0; i < text.size();) {
      char32_t cp = static_cast<unsigned char>(text[i]);
      size_t n = cp < 0x80 ? 1 : Utf8CharAt(text, i, cp);
      if (n == 0) {
        cp = kStrayByte + static_cast<unsigned char>(text[i]);
        n = 1;
      }
      r += cp;
      i += n;
    }
  } else if (!IsMultiByteCodePage(codePage)) {
    const SingleByteCodePage& table = SingleByteTable(codePage);
    for (char c : text) r += table.toCodePoint[static_cast<unsigned char>(c)];
  } else if (const auto units = DecodeCodePage(codePage, text, true)) {
    r = CodePointsOf(*units);
  } else {
    for (char c : text) r += static_cast<unsigned char>(c) < 0x80 ? static_cast<char32_t>(c) : kStrayByte + static_cast<unsigned char>(c);
  }
  return r;
}

}  // namespace

char ConvCharCase(char previous, char c, TIB_CharCase charCase, int codePage) {
  if (static_cast<unsigned char>(c) >= 0x80 && IsMultiByteCodePage(codePage)) return c;
  return ConvCase(previous, c, charCase, AnsiUpperChar, AnsiLowerChar);
}

char16_t ConvCharCase(char16_t previous, char16_t c, TIB_CharCase charCase) {
  return ConvCase(previous, c, charCase, WideUpperChar, WideLowerChar);
}

std::string CodePageUpperCase(std::string_view text, int codePage) {
  return CaseText(text, codePage, AnsiUpperChar, WideUpperChar);
}

std::string CodePageLowerCase(std::string_view text, int codePage) {
  return CaseText(text, codePage, AnsiLowerChar, WideLowerChar);
}

// ---- Case as the server's UPPER() sees it -------------------------------

int TextCodePage(int charId) {
  const int codePage = GetCodepageFromCharID(charId);
  return codePage == 0 || codePage == kCpUtf8 ? SystemCodePage() : codePage;
}

std::u32string UnicodeUpperCase(std::string_view text, int codePage) {
  std::u32string r = CodePoints(text, EffectiveCodePage(codePage));
  for (char32_t& c : r) c = UpperCodePoint(c);
  return r;
}

std::string UnicodeUpperCaseText(std::string_view text, int codePage) {
  codePage = EffectiveCodePage(codePage);
  std::string r;
  r.reserve(text.size());
  if (codePage == kCpUtf8) {
    for (size_t i = 0; i < text.size();) {
      char32_t cp = static_cast<unsigned char>(text[i]);
      const size_t n = cp < 0x80 ? 1 : Utf8CharAt(text, i, cp);
      if (n == 0) {
        r += text[i++];
        continue;
      }
      r += Utf8Of(UpperCodePoint(cp));
      i += n;
    }
    return r;
  }
  if (!IsMultiByteCodePage(codePage)) {
    const SingleByteCodePage& table = SingleByteTable(codePage);
    for (char c : text) {
      const auto it = table.toByte.find(UpperCodePoint(table.toCodePoint[static_cast<unsigned char>(c)]));
      r += it == table.toByte.end() ? c : static_cast<char>(it->second);
    }
    return r;
  }
  const auto units = DecodeCodePage(codePage, text, true);
  if (!units) return std::string(text);
  std::u16string upper;
  for (const char32_t c : CodePointsOf(*units)) {
    const std::u16string other = UnitsOf(UpperCodePoint(c));
    // '?' stands for a character the code page lacks.
    const std::string bytes = EncodeCodePage(codePage, other);
    upper += bytes != "?" || other == u"?" ? other : UnitsOf(c);
  }
  return EncodeCodePage(codePage, upper);
}

int CompareTextNoCase(std::string_view a, std::string_view b, int codePage) {
  const int r = UnicodeUpperCase(a, codePage).compare(UnicodeUpperCase(b, codePage));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace lumbro
