// Character sets of the client API and the conversions of text in them (iconv).
#include "db/client/IB_CharSetText.h"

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

// One row per character set: id, server name, code page (0 means the system code page applies),
// the server's maximum bytes per character, and whether GetCharIDFromCharSet accepts the name.
// SJIS_0208 and CP943C share code page 932, and CYRL shares 1251 with WIN1251.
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

// Linear search in table order. Unknown ids give nullptr, and each caller picks its own default
// (code page 0, one byte per character).
const TIB_CharSetInfo* FindCharSet(int id) {
  for (const auto& cs : kCharSets)
    if (cs.Id == id) return &cs;
  return nullptr;
}

// Only these two sets make zurEncodeA and zurDecodeA convert; every other id passes bytes through.
bool IsUnicodeCharSet(int id) { return id == ZUR_UNICODE_FSS_ID || id == ZUR_UTF8_ID; }

// Atomic, so a code page set on one thread is seen by conversions on any other thread.
std::atomic<int> gSystemCodePage{kCpUtf8};

// iconv's name of a code page; nullptr when iconv has none.
const char* IconvName(int codePage) {
  // Code page numbers not listed here, 0 among them, give nullptr, and IconvNameOrSystem then
  // falls back.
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

// Always yields a name for iconv_open. For example, code page 0 has no name, so the system code
// page's name is used; if that is unknown too, the result is "UTF-8".
const char* IconvNameOrSystem(int codePage) {
  if (const char* name = IconvName(codePage)) return name;
  if (const char* name = IconvName(SystemCodePage())) return name;
  return "UTF-8";
}

class IconvHandle {
 public:
  // iconv_open reports failure as (iconv_t)-1. Throwing there means every constructed handle holds
  // an open descriptor, and with copying deleted the destructor closes it exactly once.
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
    // A handle is used again: it starts from its initial shift state.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Output is gathered through a 1024-byte buffer and appended after each iconv call.
    std::string out;
    std::array<char, 1024> buf;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (true) {
      char* dst = buf.data();
      size_t dstLeft = buf.size();
      // With the input used up, a call with null input writes any pending shift sequence.
      const size_t rc = srcLeft == 0 ? iconv(cd_, nullptr, nullptr, &dst, &dstLeft)
                                     : iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      // errno is read at once, before the append below can disturb it.
      const int err = errno;
      // Appended even when iconv failed, because iconv has already advanced dst past what it
      // converted before stopping.
      out.append(buf.data(), buf.size() - dstLeft);
      if (rc != static_cast<size_t>(-1)) {
        // All input converted: one more flush into an emptied buffer, then the gathered text is
        // returned.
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
      // E2BIG only means the buffer filled. Its contents are already appended, so the loop goes on
      // with an emptied buffer.
      if (err == E2BIG) continue;
      // An invalid or incomplete sequence: the callback may append a replacement to out and
      // decides how far to skip.
      const size_t skip = onError(out, std::string_view(src, srcLeft));
      // A skip of 0, or one longer than the remaining input, abandons the whole conversion,
      // including text already converted.
      if (skip == 0 || skip > srcLeft) return std::nullopt;
      src += skip;
      srcLeft -= skip;
      // The shift state is reset so the bytes after the skipped ones start clean.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
  }

 private:
  iconv_t cd_;
};

// The converter between two encodings, opened once per thread and kept
// (text is converted on every value read or written: an iconv_open each
// time would cost more than the conversion).
IconvHandle& Converter(const char* to, const char* from) {
  // Entries are matched by comparing the name strings. Being thread_local, each thread has its own
  // handles, needs no lock, and keeps them until the thread ends.
  struct Entry {
    const char* to;
    const char* from;
    std::unique_ptr<IconvHandle> handle;
  };
  thread_local std::vector<Entry> converters;
  for (Entry& e : converters)
    if (std::strcmp(e.to, to) == 0 && std::strcmp(e.from, from) == 0) return *e.handle;
  // If iconv_open fails, the throw leaves the cache unchanged. Each handle sits behind a
  // unique_ptr, so references handed out stay valid when the vector grows.
  auto handle = std::make_unique<IconvHandle>(to, from);
  converters.push_back(Entry{to, from, std::move(handle)});
  return *converters.back().handle;
}

// Pairs of bytes, low byte first; an odd last byte is dropped. For example, "\x41\x00" gives u"A".
std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string r(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return r;
}

// The inverse of FromUtf16Bytes: low byte, then high byte, for each unit.
std::string ToUtf16Bytes(std::u16string_view text) {
  std::string r(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    r[2 * i] = static_cast<char>(text[i] & 0xFF);
    r[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return r;
}

}  // namespace

// Bytes in a code page to wide text. Strict: nothing for invalid input;
// otherwise invalid bytes become U+FFFD.
std::optional<std::u16string> DecodeCodePage(int codePage, std::string_view bytes, bool strict) {
  // Empty input returns early without opening a converter.
  if (bytes.empty()) return std::u16string();
  IconvHandle& cd = Converter("UTF-16LE", IconvNameOrSystem(codePage));
  auto r = cd.Convert(bytes, [strict](std::string& out, std::string_view) -> size_t {
    if (strict) return 0;
    // U+FFFD as UTF-16LE bytes; then one invalid byte is skipped.
    out += "\xFD\xFF";
    return 1;
  });
  if (!r) return std::nullopt;
  return FromUtf16Bytes(*r);
}

// Wide text to bytes of a code page; what the code page lacks becomes '?'.
std::string EncodeCodePage(int codePage, std::u16string_view text) {
  // A missing result becomes the empty string.
  auto r = EncodeCodePage(codePage, text, false);
  return r ? *r : std::string();
}

std::optional<std::string> EncodeCodePage(int codePage, std::u16string_view text, bool strict) {
  if (text.empty()) return std::string();
  // The text reaches iconv as UTF-16LE bytes.
  IconvHandle& cd = Converter(IconvNameOrSystem(codePage), "UTF-16LE");
  return cd.Convert(ToUtf16Bytes(text), [strict](std::string& out, std::string_view rest) -> size_t {
    if (strict) return 0;
    out += '?';
    // A surrogate pair counts as one character.
    if (rest.size() >= 4) {
      // In UTF-16LE the high byte of each unit sits at the odd offset. For U+1F600 (3D D8 00 DE),
      // rest[1]=0xD8 and rest[3]=0xDE, so four bytes are skipped behind a single '?'.
      const unsigned hi = static_cast<unsigned char>(rest[1]);
      const unsigned lo2 = static_cast<unsigned char>(rest[3]);
      if (hi >= 0xD8 && hi <= 0xDB && lo2 >= 0xDC && lo2 <= 0xDF) return 4;
    }
    // Otherwise one unit (two bytes) is skipped.
    return rest.size() >= 2 ? 2 : rest.size();
  });
}

std::span<const TIB_CharSetInfo> CharSetTable() { return kCharSets; }

// Names are compared in any case, in table order. A row with KnownByName false is never matched,
// so "CYRL" gives ZUR_UNDEFINED_ID.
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
  // Non-strict decoding: bytes invalid in the system code page become U+FFFD before encoding to
  // UTF-8.
  return EncodeCodePage(kCpUtf8, *DecodeCodePage(SystemCodePage(), text, false));
}

std::string zurEncodeA(std::string_view charSet, std::string_view text) {
  return zurEncodeA(GetCharIDFromCharSet(charSet), text);
}

std::string zurDecodeA(int charId, std::string_view bytes) {
  if (!IsUnicodeCharSet(charId)) return std::string(bytes);
  // Strict decoding, so bytes that are not valid UTF-8 are returned unchanged. Characters the
  // system code page lacks become '?'.
  const auto wide = DecodeCodePage(kCpUtf8, bytes, true);
  if (!wide) return std::string(bytes);
  return EncodeCodePage(SystemCodePage(), *wide);
}

std::string zurDecodeA(std::string_view charSet, std::string_view bytes) {
  return zurDecodeA(GetCharIDFromCharSet(charSet), bytes);
}

std::string zurEncodeW(int charId, std::u16string_view text) {
  if (charId == ZUR_OCTETS_ID) return ToUtf16Bytes(text);
  // A set without a code page gives 0, which IconvNameOrSystem resolves to the system code page.
  return EncodeCodePage(GetCodepageFromCharID(charId), text);
}

std::optional<std::string> zurEncodeWExact(int charId, std::u16string_view text) {
  if (charId == ZUR_OCTETS_ID) return ToUtf16Bytes(text);
  // Strict: nothing is returned if the code page lacks any character of the text.
  return EncodeCodePage(GetCodepageFromCharID(charId), text, true);
}

std::u16string zurDecodeW(int charId, std::string_view bytes) {
  if (charId == ZUR_OCTETS_ID) {
    // The raw bytes fill the wide text's memory; an odd last byte gets a
    // zero high byte.
    std::string even(bytes);
    // For example, "\x41" becomes "\x41\x00" and decodes to u"A".
    if (even.size() % 2 != 0) even += '\0';
    return FromUtf16Bytes(even);
  }
  // Non-strict decoding, so invalid bytes become U+FFFD.
  return *DecodeCodePage(GetCodepageFromCharID(charId), bytes, false);
}

}  // namespace lumbro
