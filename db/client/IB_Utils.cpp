#include "db/client/IB_Utils.h"

#include <iconv.h>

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

// ---- Character sets -------------------------------------------------------

namespace {

constexpr int kCpUtf8 = 65001;

constexpr TIB_CharSetInfo kCharSets[] = {
    {ZUR_NONE_ID, "NONE", 0, 1, true},
    {ZUR_OCTETS_ID, "OCTETS", 0, 1, true},
    {ZUR_ASCII_ID, "ASCII", 20127, 1, true},
    {ZUR_UNICODE_FSS_ID, "UNICODE_FSS", kCpUtf8, 3, true},
    {ZUR_UTF8_ID, "UTF8", kCpUtf8, 4, true},
    {ZUR_SJIS_0208_ID, "SJIS_0208", 932, 2, true},
    {ZUR_EUCJ_0208_ID, "EUCJ_0208", 20932, 2, true},
    {ZUR_UNICODE_BE_ID, "UNICODE_BE", 0, 2, false},
    {ZUR_DOS437_ID, "DOS437", 437, 1, true},
    {ZUR_DOS850_ID, "DOS850", 850, 1, true},
    {ZUR_DOS865_ID, "DOS865", 865, 1, true},
    {ZUR_DOS860_ID, "DOS860", 860, 1, true},
    {ZUR_DOS863_ID, "DOS863", 863, 1, true},
    {ZUR_NEXT_ID, "NEXT", 0, 1, false},
    {ZUR_ISO8859_1_ID, "ISO8859_1", 28591, 1, true},
    {ZUR_ISO8859_2_ID, "ISO8859_2", 28592, 1, false},
    {ZUR_ISO8859_9_ID, "ISO8859_9", 28599, 1, false},
    {ZUR_KSC_5601_ID, "KSC_5601", 949, 2, true},
    {ZUR_DOS852_ID, "DOS852", 852, 1, true},
    {ZUR_DOS857_ID, "DOS857", 857, 1, true},
    {ZUR_DOS861_ID, "DOS861", 861, 1, true},
    {ZUR_CYRL_ID, "CYRL", 1251, 1, false},  // the server maps it as Windows-1251
    {ZUR_WIN1250_ID, "WIN1250", 1250, 1, true},
    {ZUR_WIN1251_ID, "WIN1251", 1251, 1, true},
    {ZUR_WIN1252_ID, "WIN1252", 1252, 1, true},
    {ZUR_WIN1253_ID, "WIN1253", 1253, 1, true},
    {ZUR_WIN1254_ID, "WIN1254", 1254, 1, true},
    {ZUR_BIG_5_ID, "BIG_5", 950, 2, true},
    {ZUR_GB_2312_ID, "GB_2312", 20936, 2, true},
    {ZUR_WIN1255_ID, "WIN1255", 1255, 1, false},
    {ZUR_WIN1256_ID, "WIN1256", 1256, 1, false},
    {ZUR_KOI8U_ID, "KOI8U", 21866, 1, false},
    {ZUR_GBK_ID, "GBK", 936, 2, true},
    {ZUR_CP943C_ID, "CP943C", 932, 2, true},
    {ZUR_GB18030_ID, "GB18030", 54936, 4, true},
    {ZUR_BASE64_ID, "BASE64", 0, 1, false},
};

const TIB_CharSetInfo* FindCharSet(int id) {
  for (const auto& cs : kCharSets)
    if (cs.Id == id) return &cs;
  return nullptr;
}

bool IsUnicodeCharSet(int id) { return id == ZUR_UNICODE_FSS_ID || id == ZUR_UTF8_ID; }

std::atomic<int> gSystemCodePage{kCpUtf8};

// iconv's name of a code page; nullptr when iconv has none.
const char* IconvName(int codePage) {
  switch (codePage) {
    case kCpUtf8: return "UTF-8";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28599: return "ISO-8859-9";
    case 437: return "CP437";
    case 850: return "CP850";
    case 852: return "CP852";
    case 857: return "CP857";
    case 860: return "CP860";
    case 861: return "CP861";
    case 863: return "CP863";
    case 865: return "CP865";
    case 932: return "CP932";
    case 936: return "GBK";
    case 949: return "CP949";
    case 950: return "BIG5";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 20936: return "EUC-CN";
    case 54936: return "GB18030";
    default: return nullptr;
  }
}

const char* IconvNameOrSystem(int codePage) {
  if (const char* name = IconvName(codePage)) return name;
  if (const char* name = IconvName(SystemCodePage())) return name;
  return "UTF-8";
}

class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("No conversion from ") + from + " to " + to);
  }
  ~IconvHandle() { iconv_close(cd_); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  // Converts `in`; on a sequence it cannot convert it calls
  // onError(out, remaining input) which returns the bytes to skip, or 0 to
  // give up (the result is then empty).
  template <typename OnError>
  std::optional<std::string> Convert(std::string_view in, OnError onError) {
    std::string out;
    std::array<char, 1024> buf;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (true) {
      char* dst = buf.data();
      size_t dstLeft = buf.size();
      const size_t rc = srcLeft == 0 ? iconv(cd_, nullptr, nullptr, &dst, &dstLeft)
                                     : iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      const int err = errno;
      out.append(buf.data(), buf.size() - dstLeft);
      if (rc != static_cast<size_t>(-1)) {
        if (srcLeft == 0) {
          // The final flush may itself need more room.
          dst = buf.data();
          dstLeft = buf.size();
          iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
          out.append(buf.data(), buf.size() - dstLeft);
          return out;
        }
        continue;
      }
      if (err == E2BIG) continue;
      const size_t skip = onError(out, std::string_view(src, srcLeft));
      if (skip == 0 || skip > srcLeft) return std::nullopt;
      src += skip;
      srcLeft -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
  }

 private:
  iconv_t cd_;
};

std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string r(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return r;
}

std::string ToUtf16Bytes(std::u16string_view text) {
  std::string r(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    r[2 * i] = static_cast<char>(text[i] & 0xFF);
    r[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return r;
}

// Bytes in a code page to wide text. Strict: nothing for invalid input;
// otherwise invalid bytes become U+FFFD.
std::optional<std::u16string> DecodeCodePage(int codePage, std::string_view bytes, bool strict) {
  if (bytes.empty()) return std::u16string();
  IconvHandle cd("UTF-16LE", IconvNameOrSystem(codePage));
  auto r = cd.Convert(bytes, [strict](std::string& out, std::string_view) -> size_t {
    if (strict) return 0;
    out += "\xFD\xFF";
    return 1;
  });
  if (!r) return std::nullopt;
  return FromUtf16Bytes(*r);
}

// Wide text to bytes of a code page; what the code page lacks becomes '?'.
std::string EncodeCodePage(int codePage, std::u16string_view text) {
  if (text.empty()) return std::string();
  IconvHandle cd(IconvNameOrSystem(codePage), "UTF-16LE");
  auto r = cd.Convert(ToUtf16Bytes(text), [](std::string& out, std::string_view rest) -> size_t {
    out += '?';
    // A surrogate pair counts as one character.
    if (rest.size() >= 4) {
      const unsigned hi = static_cast<unsigned char>(rest[1]);
      const unsigned lo2 = static_cast<unsigned char>(rest[3]);
      if (hi >= 0xD8 && hi <= 0xDB && lo2 >= 0xDC && lo2 <= 0xDF) return 4;
    }
    return rest.size() >= 2 ? 2 : rest.size();
  });
  return r ? *r : std::string();
}

}  // namespace

std::span<const TIB_CharSetInfo> CharSetTable() { return kCharSets; }

int GetCharIDFromCharSet(std::string_view charSet) {
  if (charSet.empty()) return ZUR_NONE_ID;
  for (const auto& cs : kCharSets)
    if (cs.KnownByName && SameText(charSet, cs.Name)) return cs.Id;
  return ZUR_UNDEFINED_ID;
}

int GetCodepageFromCharID(int charId) {
  const auto* cs = FindCharSet(charId);
  return cs ? cs->CodePage : 0;
}

int GetBytesPerChar(int charId) {
  const auto* cs = FindCharSet(charId);
  return cs ? cs->BytesPerChar : 1;
}

int SystemCodePage() { return gSystemCodePage.load(); }
void SetSystemCodePage(int codePage) { gSystemCodePage.store(codePage); }

std::string zurEncodeA(int charId, std::string_view text) {
  if (!IsUnicodeCharSet(charId)) return std::string(text);
  return EncodeCodePage(kCpUtf8, *DecodeCodePage(SystemCodePage(), text, false));
}

std::string zurEncodeA(std::string_view charSet, std::string_view text) {
  return zurEncodeA(GetCharIDFromCharSet(charSet), text);
}

std::string zurDecodeA(int charId, std::string_view bytes) {
  if (!IsUnicodeCharSet(charId)) return std::string(bytes);
  const auto wide = DecodeCodePage(kCpUtf8, bytes, true);
  if (!wide) return std::string(bytes);
  return EncodeCodePage(SystemCodePage(), *wide);
}

std::string zurDecodeA(std::string_view charSet, std::string_view bytes) {
  return zurDecodeA(GetCharIDFromCharSet(charSet), bytes);
}

std::string zurEncodeW(int charId, std::u16string_view text) {
  if (charId == ZUR_OCTETS_ID) return ToUtf16Bytes(text);
  return EncodeCodePage(GetCodepageFromCharID(charId), text);
}

std::u16string zurDecodeW(int charId, std::string_view bytes) {
  if (charId == ZUR_OCTETS_ID) {
    // The raw bytes fill the wide text's memory; an odd last byte gets a
    // zero high byte.
    std::string even(bytes);
    if (even.size() % 2 != 0) even += '\0';
    return FromUtf16Bytes(even);
  }
  return *DecodeCodePage(GetCodepageFromCharID(charId), bytes, false);
}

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

// ---- Unsigned integers ----------------------------------------------------

uint32_t StrToUInt(std::string_view text) {
  const auto v = TryStrToInt64(text);
  if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error(std::string(E_InvalidLongword) + ": " + std::string(text));
  return static_cast<uint32_t>(*v);
}

std::string UIntToStr(uint32_t value) { return std::to_string(value); }

// ---- Timestamps, ids and identifiers --------------------------------------

namespace {
constexpr int kDateOffset = 15018;              // client day 0 is 17 November 1858
constexpr int64_t kTimeUnitsPerDay = 864000000;  // 1/10000 s
constexpr int64_t kMSecsPerDay = 86400000;
}  // namespace

TDateTime isc_decode_TDateTime(const ISC_TIMESTAMP& ts) {
  const double d = static_cast<double>(static_cast<int64_t>(ts.timestamp_date) - kDateOffset);
  const int64_t time = ts.timestamp_time;
  if (time >= kTimeUnitsPerDay) return d;
  // Whole milliseconds, as the client API writes them.
  const double t = static_cast<double>(time / 10) / kMSecsPerDay;
  return d >= 0 ? d + t : d - t;
}

void isc_encode_TDateTime(TDateTime value, ISC_TIMESTAMP& ts) {
  // Rounded to the millisecond first, so that 23:59:59.9996 becomes the next day.
  const int64_t ms = std::llround(static_cast<long double>(value) * kMSecsPerDay);
  const int64_t days = ms / kMSecsPerDay;
  const int64_t msOfDay = ms < 0 ? -(ms % kMSecsPerDay) : ms % kMSecsPerDay;
  ts.timestamp_date = static_cast<ISC_DATE>(days + kDateOffset);
  ts.timestamp_time = static_cast<ISC_TIME>(msOfDay * 10);
}

bool isc_quad_equal(const ISC_QUAD& a, const ISC_QUAD& b) {
  return a.isc_quad_high == b.isc_quad_high && a.isc_quad_low == b.isc_quad_low;
}

bool isc_quad_is_zero(const ISC_QUAD& q) { return q.isc_quad_high == 0 && q.isc_quad_low == 0; }

std::string isc_ident_to_string(const TIB_Identifier& field, int length) {
  size_t n = static_cast<size_t>(METADATALENGTH);
  if (length >= 0) {
    if (static_cast<size_t>(length) < n) n = static_cast<size_t>(length);
  } else {
    const void* zero = std::memchr(field, 0, n);
    if (zero) n = static_cast<size_t>(static_cast<const char*>(zero) - field);
  }
  return std::string(field, n);
}

void isc_ident_from_string(std::string_view text, TIB_Identifier& field, ISC_SHORT& length) {
  const size_t n = text.size() < static_cast<size_t>(METADATALENGTH) ? text.size() : METADATALENGTH;
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), n);
  length = static_cast<ISC_SHORT>(n);
}

bool isc_ident_is_match(std::string_view text, const TIB_Identifier& field, int length) {
  return text == isc_ident_to_string(field, length);
}

// ---- Scaled numerics ------------------------------------------------------

namespace {

using i128 = __int128;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

[[noreturn]] void Raise(const char* message) { throw std::runtime_error(message); }

// 10^k for 0 <= k <= 38 (the largest that __int128 holds).
i128 Pow10(int k) {
  i128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

int64_t CheckedInt64(i128 v) {
  if (v > kInt64Max || v < kInt64Min) Raise(E_Int64Overflow);
  return static_cast<int64_t>(v);
}

enum class Rounding { Truncate, HalfEven };

// v x 10^k exactly; a division (k < 0) rounds as asked.
int64_t ScaleInt64(int64_t v, int k, Rounding rounding) {
  if (k == 0 || v == 0) return v;
  if (k > 0) {
    if (k > 18) Raise(E_Int64Overflow);
    return CheckedInt64(static_cast<i128>(v) * Pow10(k));
  }
  if (-k > 38) return 0;
  const i128 divisor = Pow10(-k);
  i128 q = v / divisor;
  if (rounding == Rounding::HalfEven) {
    const i128 r = v % divisor;
    const i128 absR = r < 0 ? -r : r;
    const i128 half = divisor / 2;
    if (absR > half || (absR == half && q % 2 != 0)) q += v < 0 ? -1 : 1;
  }
  return static_cast<int64_t>(q);
}

// value x 10^scale, rounded half to even; NaN and values outside [lo, hi]
// raise `message`.
int64_t RoundScaled(Extended value, int scale, Extended lo, Extended hi, const char* message) {
  const Extended v = std::nearbyint(ScaleExtended(value, scale));
  if (!(v >= lo && v <= hi)) Raise(message);
  return static_cast<int64_t>(v);
}

// The currency's value x 10^scale, unrounded.
Extended ScaledCurrency(Currency value, int scale) {
  return ScaleExtended(static_cast<Extended>(value.Raw()), scale - 4);
}

}  // namespace

Extended ScaleExtended(Extended value, int scale) {
  if (scale == 0 || value == 0) return value;
  Extended factor = 1;
  for (int i = 0; i < (scale < 0 ? -scale : scale); ++i) factor *= 10;
  return scale > 0 ? value * factor : value / factor;
}

Currency IntegerToCurrency(int32_t n, int scale) {
  return Currency::FromRaw(ScaleInt64(n, scale + 4, Rounding::HalfEven));
}

Currency Int64ToCurrency(int64_t n, int scale) {
  return Currency::FromRaw(ScaleInt64(n, scale + 4, Rounding::Truncate));
}

int64_t ExtendedToInt64(Extended value, int scale) {
  // 2^63 is exact as a long double; the upper limit is one below it.
  const Extended v = std::nearbyint(ScaleExtended(value, scale));
  if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) Raise(E_Int64Overflow);
  return static_cast<int64_t>(v);
}

int32_t ExtendedToInteger(Extended value, int scale) {
  return static_cast<int32_t>(RoundScaled(value, scale, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), E_IntegerOverflow));
}

int16_t ExtendedToSmallint(Extended value, int scale) {
  return static_cast<int16_t>(RoundScaled(value, scale, std::numeric_limits<int16_t>::min(),
                                          std::numeric_limits<int16_t>::max(), E_SmallintOverflow));
}

int64_t CurrencyToInt64(Currency value, int scale) {
  return ScaleInt64(value.Raw(), scale - 4, Rounding::HalfEven);
}

int32_t CurrencyToInteger(Currency value, int scale) {
  const Extended v = ScaledCurrency(value, scale);
  if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
    Raise(E_IntegerOverflow);
  return static_cast<int32_t>(CurrencyToInt64(value, scale));
}

int16_t CurrencyToSmallint(Currency value, int scale) {
  const Extended v = ScaledCurrency(value, scale);
  if (!(v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max()))
    Raise(E_SmallintOverflow);
  return static_cast<int16_t>(CurrencyToInt64(value, scale));
}

int64_t StrToInt64Scaled(std::string_view text, int scale) {
  const auto invalid = [&] {
    throw std::runtime_error(std::string(E_InvalidNumericFormat) + " :" + std::string(text));
  };
  std::string t = Trim(text);
  if (t.find('-', 1) != std::string::npos) invalid();
  int decimals = 0;
  const size_t sep = t.find(FormatSettings().DecimalSeparator);
  if (sep != std::string::npos) {
    decimals = static_cast<int>(t.size() - sep - 1);
    t.erase(sep, 1);
  }
  size_t start = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) start = 1;
  if (start == t.size()) invalid();
  for (size_t i = start; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') invalid();
  std::string digits = t.substr(start);
  // Excess decimals are cut off before the number is read, so that they
  // cannot overflow it.
  const int excess = decimals - scale;
  if (excess > 0) digits.erase(digits.size() - std::min(digits.size(), static_cast<size_t>(excess)));
  i128 n = 0;
  for (const char c : digits) {
    n = n * 10 + (c - '0');
    if (n > static_cast<i128>(kInt64Max) + 1) Raise(E_Int64Overflow);
  }
  const int64_t v = CheckedInt64(negative ? -n : n);
  return excess < 0 ? ScaleInt64(v, -excess, Rounding::Truncate) : v;
}

std::string Int64ScaledToStr(int64_t n, int scale) {
  if (scale <= 0) return std::to_string(n);
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  if (digits.size() <= static_cast<size_t>(scale))
    digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<size_t>(scale), 1, FormatSettings().DecimalSeparator);
  return n < 0 ? "-" + digits : digits;
}

// ---- Date-time text and string wrappers -------------------------------------

namespace {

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

std::string DateTimeToEncodeString(TDateTime aDateTime) {
  // Day part and time of day as the clock values have them: for a value
  // before day 0 the fraction still counts forward from midnight.
  const double dayPart = std::trunc(aDateTime);
  int64_t ms = std::llround(std::fabs(aDateTime - dayPart) * 86400000.0);
  double day = dayPart;
  if (ms >= 86400000) {
    ms -= 86400000;
    day += aDateTime >= 0 ? 1 : -1;
  }
  int y = 0, m = 0, d = 0;
  DecodeDate(day, y, m, d);
  return Format("%.4u/%.2u/%.2u %.2u:%.2u:%.2u.%.3u0", static_cast<unsigned>(y), static_cast<unsigned>(m),
                static_cast<unsigned>(d), static_cast<unsigned>(ms / 3600000), static_cast<unsigned>(ms / 60000 % 60),
                static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
}

TDateTime EncodeStringToDateTime(const std::string& aValue) {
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
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time)) {
    throw std::invalid_argument("Invalid date-time text: " + aValue);
  }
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

}  // namespace lumbro
