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

// ASCII by a table: it is most of the text searched, and ICU's lookup of a
// character costs many times a table's.
constexpr auto kAsciiUpper = [] {
  std::array<unsigned char, 128> table{};
  for (unsigned c = 0; c < 128; ++c) table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return table;
}();

// A single-byte code page both ways, and each byte upper-cased, made once
// per code page: folding its text then needs no ICU call at all.
struct SingleByteCodePage {
  std::array<char32_t, 256> toCodePoint{};
  // The byte's character upper-cased, as a code point.
  std::array<char32_t, 256> upper{};
  // The same back in the code page; the byte itself when the page lacks it.
  std::array<unsigned char, 256> upperByte{};
};

std::unique_ptr<SingleByteCodePage> MakeSingleByteTable(int codePage) {
  auto table = std::make_unique<SingleByteCodePage>();
  std::unordered_map<char32_t, unsigned char> toByte;
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const auto wide = DecodeCodePage(codePage, std::string_view(&c, 1), true);
    const bool single = wide && wide->size() == 1 && ((*wide)[0] < 0xD800 || (*wide)[0] > 0xDFFF);
    table->toCodePoint[b] = single ? (*wide)[0] : kStrayByte + b;
    if (single) toByte.emplace((*wide)[0], static_cast<unsigned char>(b));
  }
  for (unsigned b = 0; b < 256; ++b) {
    table->upper[b] = UpperCodePoint(table->toCodePoint[b]);
    const auto it = toByte.find(table->upper[b]);
    table->upperByte[b] = it == toByte.end() ? static_cast<unsigned char>(b) : it->second;
  }
  return table;
}

const SingleByteCodePage& SingleByteTable(int codePage) {
  // A search folds every row by the same table: the last one is kept per
  // thread, out of the lock. Tables live as long as the program.
  thread_local const SingleByteCodePage* last = nullptr;
  thread_local int lastCodePage = 0;
  if (last && lastCodePage == codePage) return *last;
  static std::mutex guard;
  static std::map<int, std::unique_ptr<SingleByteCodePage>> tables;
  const std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<SingleByteCodePage>& table = tables[codePage];
  if (!table) table = MakeSingleByteTable(codePage);
  last = table.get();
  lastCodePage = codePage;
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

// How the text of a code page folds: UTF-8 and the single-byte pages
// character by character as they are read, the other multi-byte pages
// through their own conversion of the whole text.
struct Folding {
  enum Kind { kUtf8, kSingleByte, kDecoded } kind;
  int codePage;
  const SingleByteCodePage* table;
};

Folding FoldingOf(int codePage) {
  // A search asks for the same code page row after row.
  thread_local Folding last{Folding::kDecoded, 0, nullptr};
  if (codePage != 0 && codePage == last.codePage) return last;
  const int effective = EffectiveCodePage(codePage);
  Folding r{Folding::kDecoded, effective, nullptr};
  if (effective == kCpUtf8)
    r.kind = Folding::kUtf8;
  else if (!IsMultiByteCodePage(effective))
    r = {Folding::kSingleByte, effective, &SingleByteTable(effective)};
  if (codePage != 0) last = r;
  return r;
}

// A multi-byte code page other than UTF-8, upper-cased whole.
std::u32string DecodedUpperCase(std::string_view text, int codePage) {
  std::u32string r;
  if (const auto units = DecodeCodePage(codePage, text, true)) {
    r = CodePointsOf(*units);
  } else {
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      r += b < 0x80 ? static_cast<char32_t>(b) : kStrayByte + b;
    }
  }
  for (char32_t& c : r) c = UpperCodePoint(c);
  return r;
}

std::string DecodedUpperCaseText(std::string_view text, int codePage) {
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

// The upper-cased code points of a text, one at a time.
class UpperPoints {
 public:
  UpperPoints(std::string_view text, const Folding& folding) : text_(text), folding_(folding) {
    if (folding.kind == Folding::kDecoded) decoded_ = DecodedUpperCase(text, folding.codePage);
  }

  bool Next(char32_t& cp) {
    switch (folding_.kind) {
      case Folding::kSingleByte:
        if (at_ >= text_.size()) return false;
        cp = folding_.table->upper[static_cast<unsigned char>(text_[at_++])];
        return true;
      case Folding::kUtf8: {
        if (at_ >= text_.size()) return false;
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c < 0x80) {
          cp = kAsciiUpper[c];
          ++at_;
          return true;
        }
        const size_t n = Utf8CharAt(text_, at_, cp);
        if (n == 0) {
          cp = kStrayByte + c;
          ++at_;
        } else {
          cp = UpperCodePoint(cp);
          at_ += n;
        }
        return true;
      }
      case Folding::kDecoded:
        if (at_ >= decoded_.size()) return false;
        cp = decoded_[at_++];
        return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  Folding folding_;
  size_t at_ = 0;
  std::u32string decoded_;
};

// The bytes of a text upper-cased back in its code page, one at a time.
class UpperBytes {
 public:
  UpperBytes(std::string_view text, const Folding& folding) : text_(text), folding_(folding) {
    if (folding.kind == Folding::kDecoded) {
      decoded_ = DecodedUpperCaseText(text, folding.codePage);
      text_ = decoded_;
    }
  }

  bool Next(unsigned char& b) {
    if (pending_ < pendingEnd_) {
      b = static_cast<unsigned char>(buffer_[pending_++]);
      return true;
    }
    if (at_ >= text_.size()) return false;
    const auto c = static_cast<unsigned char>(text_[at_]);
    switch (folding_.kind) {
      case Folding::kSingleByte:
        b = folding_.table->upperByte[c];
        ++at_;
        return true;
      case Folding::kUtf8: {
        char32_t cp = c;
        const size_t n = c < 0x80 ? 0 : Utf8CharAt(text_, at_, cp);
        if (n == 0) {
          b = c < 0x80 ? kAsciiUpper[c] : c;
          ++at_;
          return true;
        }
        at_ += n;
        cp = UpperCodePoint(cp);
        pendingEnd_ = Utf8Into(cp, buffer_);
        pending_ = 1;
        b = static_cast<unsigned char>(buffer_[0]);
        return true;
      }
      case Folding::kDecoded:
        b = c;
        ++at_;
        return true;
    }
    return false;
  }

 private:
  static size_t Utf8Into(char32_t cp, char* out) {
    if (cp < 0x80) {
      out[0] = static_cast<char>(cp);
      return 1;
    }
    if (cp < 0x800) {
      out[0] = static_cast<char>(0xC0 | cp >> 6);
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      out[0] = static_cast<char>(0xE0 | cp >> 12);
      out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }

  std::string_view text_;
  Folding folding_;
  size_t at_ = 0;
  char buffer_[4] = {};
  size_t pending_ = 0;
  size_t pendingEnd_ = 0;
  std::string decoded_;
};

// -1, 0 or 1 as the two sequences compare, a shorter one first.
template <typename Unit, typename A, typename B>
int CompareSequences(A& a, B& b) {
  for (;;) {
    Unit x{}, y{};
    const bool hasX = a.Next(x), hasY = b.Next(y);
    if (!hasX || !hasY) return hasX ? 1 : (hasY ? -1 : 0);
    if (x != y) return x < y ? -1 : 1;
  }
}

// A folded value read as a sequence.
template <typename Unit, typename Text>
class Stored {
 public:
  explicit Stored(const Text& text) : text_(text) {}
  bool Next(Unit& u) {
    if (at_ >= text_.size()) return false;
    u = static_cast<Unit>(text_[at_++]);
    return true;
  }

 private:
  const Text& text_;
  size_t at_ = 0;
};

// Whether the sequence begins with the stored one.
template <typename Unit, typename A, typename Text>
bool BeginsWith(A& a, const Text& prefix) {
  for (size_t k = 0; k < prefix.size(); ++k) {
    Unit x{};
    if (!a.Next(x) || x != static_cast<Unit>(prefix[k])) return false;
  }
  return true;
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
  std::u32string r;
  r.reserve(text.size());
  UpperPoints points(text, FoldingOf(codePage));
  for (char32_t c = 0; points.Next(c);) r += c;
  return r;
}

std::string UnicodeUpperCaseText(std::string_view text, int codePage) {
  std::string r;
  r.reserve(text.size());
  UpperBytes bytes(text, FoldingOf(codePage));
  for (unsigned char b = 0; bytes.Next(b);) r += static_cast<char>(b);
  return r;
}

int CompareTextNoCase(std::string_view a, std::string_view b, int codePage) {
  const Folding folding = FoldingOf(codePage);
  UpperPoints x(a, folding), y(b, folding);
  return CompareSequences<char32_t>(x, y);
}

TIB_NoCaseText::TIB_NoCaseText(std::string_view text, int codePage)
    : FText(text),
      FCodePage(EffectiveCodePage(codePage)),
      FUpper(UnicodeUpperCase(text, FCodePage)),
      FUpperText(UnicodeUpperCaseText(text, FCodePage)) {}

int CompareTextNoCase(std::string_view text, const TIB_NoCaseText& value) {
  UpperPoints x(text, FoldingOf(value.CodePage()));
  Stored<char32_t, std::u32string> y(value.Upper());
  return CompareSequences<char32_t>(x, y);
}

bool StartsWithNoCase(std::string_view text, const TIB_NoCaseText& prefix) {
  UpperPoints x(text, FoldingOf(prefix.CodePage()));
  return BeginsWith<char32_t>(x, prefix.Upper());
}

int CompareUpperCaseText(std::string_view text, const TIB_NoCaseText& value) {
  UpperBytes x(text, FoldingOf(value.CodePage()));
  Stored<unsigned char, std::string> y(value.UpperText());
  return CompareSequences<unsigned char>(x, y);
}

bool UpperCaseTextStartsWith(std::string_view text, const TIB_NoCaseText& prefix) {
  UpperBytes x(text, FoldingOf(prefix.CodePage()));
  return BeginsWith<unsigned char>(x, prefix.UpperText());
}

}  // namespace lumbro
