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
#include <mutex>
#include <optional>
#include <memory>
#include <stdexcept>
#include <vector>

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
  } else {
    r += static_cast<char>(0xE0 | cp >> 12);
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

}  // namespace lumbro
