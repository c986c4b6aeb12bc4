// Conversions between the client API's storage forms and program values.
#include <gtest/gtest.h>

#include "tests/support/testUtil.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "db/client/IB_Utils.h"
#include "rtl/rtlFormat.h"

namespace {

using namespace lumbro;

using test::RaisedBy;

// Temporarily sets the shared decimal separator.
class DecimalSeparator {
 public:
  // Saves the shared decimal separator before overwriting it, so the object's scope bounds the
  // change: the `comma` object in a test body sets ',' for the rest of that body only.
  explicit DecimalSeparator(char c) : saved_(FormatSettings().DecimalSeparator) {
    FormatSettings().DecimalSeparator = c;
  }
  // Puts the saved separator back when the scope ends; without this, later tests would parse with
  // ',' and StrToInt64Scaled("12.345", 2) would raise "Invalid numeric format :12.345".
  ~DecimalSeparator() { FormatSettings().DecimalSeparator = saved_; }

 private:
  char saved_;
};

// ---- Character sets -------------------------------------------------------

TEST(CharSets, IdsByName) {
  struct Case {
    const char* name;
    int id;
  };
  // Names are matched without regard to case ("utf8" gives 4, "Iso8859_1" gives 21); the empty
  // name and "NONE" both give 0, and any spelling not in the table, including a trailing blank, a
  // hyphen, "KOI8R" and "WIN1256", gives -1.
  for (const Case c : {Case{"utf8", 4}, Case{"", 0}, Case{"NONE", 0}, Case{"KOI8R", -1}, Case{"Iso8859_1", 21},
                       Case{"UNICODE_FSS", 3}, Case{"eucj_0208", 6}, Case{"GB18030", 69}, Case{"UTF-8", -1},
                       Case{"UTF8 ", -1}, Case{"WIN1256", -1}}) {
    EXPECT_EQ(GetCharIDFromCharSet(c.name), c.id) << '"' << c.name << '"';
  }
}

TEST(CharSets, CodePagesAndBytesPerCharacter) {
  struct Case {
    int id;
    int codePage;
    int bytes;
  };
  // Each id is paired with its code page and its widest character in bytes: UNICODE_FSS and UTF8
  // share page 65001 but allow 3 and 4 bytes. Sets without a code page (NONE, NEXT, OCTETS,
  // UNICODE_BE) and ids outside the table (-1, 63, 1000) give page 0, and only UNICODE_BE among
  // them gives 2 bytes; all the others give 1.
  const Case cases[] = {
      {ZUR_UNICODE_FSS_ID, 65001, 3}, {ZUR_UTF8_ID, 65001, 4}, {ZUR_ASCII_ID, 20127, 1},
      {ZUR_ISO8859_1_ID, 28591, 1},   {ZUR_SJIS_0208_ID, 932, 2}, {ZUR_EUCJ_0208_ID, 20932, 2},
      {ZUR_GB_2312_ID, 20936, 2},     {ZUR_KSC_5601_ID, 949, 2}, {ZUR_WIN1250_ID, 1250, 1},
      {ZUR_WIN1254_ID, 1254, 1},      {ZUR_DOS437_ID, 437, 1},  {ZUR_DOS861_ID, 861, 1},
      {ZUR_WIN1256_ID, 1256, 1},      {ZUR_WIN1255_ID, 1255, 1}, {ZUR_ISO8859_9_ID, 28599, 1},
      {ZUR_KOI8U_ID, 21866, 1},       {ZUR_ISO8859_2_ID, 28592, 1}, {ZUR_CYRL_ID, 1251, 1},
      {ZUR_GBK_ID, 936, 2},           {ZUR_GB18030_ID, 54936, 4}, {ZUR_NONE_ID, 0, 1},
      {ZUR_BIG_5_ID, 950, 2},         {ZUR_CP943C_ID, 932, 2},  {ZUR_NEXT_ID, 0, 1},
      {ZUR_OCTETS_ID, 0, 1},          {ZUR_UNICODE_BE_ID, 0, 2}, {-1, 0, 1},
      {63, 0, 1},                     {1000, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetCodepageFromCharID(c.id), c.codePage) << "id " << c.id;
    EXPECT_EQ(GetBytesPerChar(c.id), c.bytes) << "id " << c.id;
  }
}

TEST(CharSets, NarrowTextPassesUnlessUnicode) {
  // The same word as Latin-1 bytes; each id in the loop below is a set that is not Unicode, so its
  // narrow conversions must hand the bytes back unchanged in both directions.
  const std::string latin1 = "Gr\xFC\xDF";  // "Grüß" in ISO-8859-1
  for (int id : {ZUR_NONE_ID, ZUR_OCTETS_ID, ZUR_ISO8859_1_ID, ZUR_WIN1256_ID, ZUR_UNDEFINED_ID}) {
    EXPECT_EQ(zurEncodeA(id, latin1), latin1) << "id " << id;
    EXPECT_EQ(zurDecodeA(id, latin1), latin1) << "id " << id;
  }
  EXPECT_EQ(zurEncodeA("ISO8859_1", latin1), latin1);
}

TEST(CharSets, UnicodeSetsConvertFromTheSystemCodePage) {
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F";
  const std::string latin1 = "Gr\xFC\xDF";
  // The system code page is UTF-8: valid text stays as it is.
  EXPECT_EQ(zurEncodeA(ZUR_UTF8_ID, utf8), utf8);
  EXPECT_EQ(zurDecodeA("UTF8", utf8), utf8);
  // Bytes that are not UTF-8 come back as they were.
  EXPECT_EQ(zurDecodeA(ZUR_UTF8_ID, latin1), latin1);
  // A lone UTF-8 lead byte with nothing after it is returned as it is rather than dropped or
  // replaced.
  EXPECT_EQ(zurDecodeA(ZUR_UTF8_ID, std::string("\xC3", 1)), std::string("\xC3", 1));

  // Switches the process-wide system code page to Latin-1, so the Unicode sets now convert between
  // Latin-1 bytes and UTF-8; the call to SetSystemCodePage(65001) at the end of the test restores
  // it for the tests after this one.
  SetSystemCodePage(28591);
  EXPECT_EQ(zurEncodeA(ZUR_UTF8_ID, latin1), utf8);
  EXPECT_EQ(zurEncodeA(ZUR_UNICODE_FSS_ID, latin1), utf8);
  EXPECT_EQ(zurDecodeA(ZUR_UTF8_ID, utf8), latin1);
  // The euro sign has no Latin-1 byte, so decoding puts '?' in its place.
  EXPECT_EQ(zurDecodeA(ZUR_UTF8_ID, "\xE2\x82\xAC"), "?");  // the euro sign is not in Latin-1
  EXPECT_EQ(zurDecodeA(ZUR_UTF8_ID, ""), "");
  // The by-name forms look the set up first.
  EXPECT_EQ(zurEncodeA("utf8", latin1), utf8);
  EXPECT_EQ(zurDecodeA("Unicode_Fss", utf8), latin1);
  // WIN1252 is not a Unicode set, so its bytes pass untouched even though the system code page is
  // Latin-1.
  EXPECT_EQ(zurEncodeA("WIN1252", latin1), latin1);
  SetSystemCodePage(65001);
}

TEST(CharSets, WideTextByCodePage) {
  struct Case {
    int id;
    std::u16string text;
    std::string bytes;
  };
  // Each row gives wide text and the exact bytes its set stores; OCTETS keeps the UTF-16 code
  // units low byte first, and NONE uses the system code page, which is UTF-8 here.
  const Case cases[] = {
      {ZUR_UTF8_ID, u"Gr\u00FC\u00DF \u20AC", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"},
      {ZUR_ISO8859_1_ID, u"Gr\u00FC\u00DF", "Gr\xFC\xDF"},
      {ZUR_WIN1252_ID, u"\u20AC5", "\x80" "5"},
      {ZUR_WIN1251_ID, u"\u0416", "\xC6"},
      {ZUR_EUCJ_0208_ID, u"\u65E5\u672C", "\xC6\xFC\xCB\xDC"},  // EUC-JP, not a Chinese code page
      {ZUR_GB_2312_ID, u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},    // EUC-CN, not HZ
      {ZUR_SJIS_0208_ID, u"\u65E5", "\x93\xFA"},
      {ZUR_WIN1256_ID, u"\u0639", "\xDA"},
      {ZUR_KOI8U_ID, u"\u0454", "\xA4"},
      {ZUR_DOS437_ID, u"\u00E9", "\x82"},
      {ZUR_ISO8859_2_ID, u"\u0104\u0142", "\xA1\xB3"},
      {ZUR_CYRL_ID, u"\u0416\u0402\u2116", "\xC6\x80\xB9"},
      {ZUR_BIG_5_ID, u"\u4E2D\u6587", "\xA4\xA4\xA4\xE5"},
      {ZUR_GBK_ID, u"\u4E2D\u20AC", "\xD6\xD0\x80"},
      {ZUR_CP943C_ID, u"\u65E5\uFF71", "\x93\xFA\xB1"},
      {ZUR_GB18030_ID, u"\u4E2D\u20AC\U00020000", "\xD6\xD0\xA2\xE3\x95\x32\x82\x36"},
      {ZUR_OCTETS_ID, u"AB", std::string("A\0B\0", 4)},
      {ZUR_NONE_ID, u"Gr\u00FC\u00DF", "Gr\xC3\xBC\xC3\x9F"},  // system code page
      {ZUR_ASCII_ID, u"", ""},
  };
  // Both directions are checked, so a row passes only when encoding and decoding agree on the same
  // bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(zurEncodeW(c.id, c.text), c.bytes) << "id " << c.id;
    EXPECT_EQ(zurDecodeW(c.id, c.bytes), c.text) << "id " << c.id;
  }
}

TEST(CharSets, EverySetHasAConverter) {
  // Walks every entry of the character set table; text in the ASCII range must survive the round
  // trip, so any set added to the table without a working converter fails here.
  for (const auto& cs : CharSetTable()) {
    EXPECT_EQ(zurDecodeW(cs.Id, zurEncodeW(cs.Id, u"Az09 ")), u"Az09 ") << cs.Name;
  }
}

TEST(CharSets, WideTextFaults) {
  // What the code page lacks becomes '?', a surrogate pair as one character.
  EXPECT_EQ(zurEncodeW(ZUR_ISO8859_1_ID, u"a\u20ACb"), "a?b");
  // U+1F600 is a surrogate pair in UTF-16, yet it yields one '?', so "x?y" has three bytes, not
  // four.
  EXPECT_EQ(zurEncodeW(ZUR_WIN1252_ID, u"x\U0001F600y"), "x?y");
  // Invalid bytes decode to U+FFFD and decoding goes on.
  EXPECT_EQ(zurDecodeW(ZUR_UTF8_ID, "a\xFF" "b"), u"a\uFFFDb");
  // A multi-byte sequence cut off at the end of the text also becomes one U+FFFD.
  EXPECT_EQ(zurDecodeW(ZUR_UTF8_ID, "ab\xC3"), u"ab\uFFFD");
  // OCTETS keeps an odd last byte.
  EXPECT_EQ(zurDecodeW(ZUR_OCTETS_ID, "ABC"), std::u16string(u"\u4241\u0043"));
  // Long text crosses the converter's buffer.
  const std::u16string longText(5000, u'\u00E4');
  EXPECT_EQ(zurDecodeW(ZUR_UTF8_ID, zurEncodeW(ZUR_UTF8_ID, longText)), longText);
}

// ---- Character case -------------------------------------------------------

TEST(CharCase, ByRule) {
  struct Case {
    TIB_CharCase charCase;
    const char* in;
    const char* out;
  };
  // ProperCase raises a letter that follows a non-letter (hyphen, apostrophe, comma, dot,
  // parenthesis, double quote, blank) and leaves every other letter as it is, so "mIXED" keeps its
  // capitals. FirstUpperCase raises only the first character. Upper-casing leaves 0xFF because its
  // capital has no Latin-1 byte.
  const Case cases[] = {
      {ccNormal, "abc d\xE9", "abc d\xE9"},
      {ccUpperCase, "abc d\xE9\xFF", "ABC D\xC9\xFF"},
      {ccLowerCase, "ABC D\xC9", "abc d\xE9"},
      {ccProperCase, "hans-peter o'neil,x.y(z)\"q\xE9t", "Hans-Peter O'Neil,X.Y(Z)\"Q\xE9t"},
      {ccProperCase, "mIXED word", "MIXED Word"},
      {ccFirstUpperCase, "\xE9t\xE9 ici", "\xC9t\xE9 ici"},
  };
  for (const auto& c : cases) {
    std::string narrow;
    std::u16string wide;
    // Starting the previous character at NUL makes the first character count as one that follows a
    // non-letter.
    char prev = '\0';
    char16_t prevW = u'\0';
    for (const char ch : std::string(c.in)) {
      // The narrow call names Latin-1 (28591) explicitly; the wide call widens each byte to the
      // code point of the same value, which Latin-1 maps one to one, so both paths must produce
      // the same letters.
      narrow += ConvCharCase(prev, ch, c.charCase, 28591);
      const auto w = static_cast<char16_t>(static_cast<unsigned char>(ch));
      wide += ConvCharCase(prevW, w, c.charCase);
      prev = ch;
      prevW = w;
    }
    EXPECT_EQ(narrow, c.out) << c.in;
    std::u16string expectedWide;
    for (const char ch : std::string(c.out)) expectedWide += static_cast<char16_t>(static_cast<unsigned char>(ch));
    EXPECT_EQ(wide, expectedWide) << c.in;
  }
}

// The case of 8-bit text follows its code page; in UTF-8 a byte of a
// multi-byte character never changes on its own.
TEST(CharCase, FollowsTheCodePageOfTheText) {
  // With no code page given, the system page (UTF-8) applies: 0xE2 is a lead byte there and stays,
  // while under Latin-1 it is 'â' and becomes 0xC2.
  EXPECT_EQ(ConvCharCase('x', '\xE2', ccUpperCase), '\xE2');  // a UTF-8 lead byte, not a Latin-1 letter
  EXPECT_EQ(ConvCharCase('x', '\xC3', ccLowerCase), '\xC3');
  EXPECT_EQ(ConvCharCase('\0', '\xE9', ccFirstUpperCase), '\xE9');
  EXPECT_EQ(ConvCharCase('x', '\xE2', ccUpperCase, 28591), '\xC2');
  EXPECT_EQ(ConvCharCase('x', 'a', ccUpperCase), 'A');
  // Under Shift-JIS (932) the byte 0xE9 is not taken as a letter and keeps its value.
  EXPECT_EQ(ConvCharCase('x', '\xE9', ccUpperCase, 932), '\xE9');

  struct Case {
    int codePage;
    const char* lower;
    const char* upper;
  };
  // Under UTF-8, whole multi-byte characters change case (ü, ж, α, ā) while ß, 中 and the euro sign
  // have no capital and stay; bytes that are not valid UTF-8 are kept while the ASCII letters
  // around them are still raised.
  const Case cases[] = {
      {65001, "select \xE2\x82\xACx", "SELECT \xE2\x82\xACX"},                         // euro sign stays
      {65001, "gr\xC3\xBC\xC3\x9F", "GR\xC3\x9C\xC3\x9F"},                              // ü -> Ü, ß stays
      {65001, "\xD0\xB6\xCE\xB1\xC4\x81", "\xD0\x96\xCE\x91\xC4\x80"},                // ж α ā
      {65001, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},                                          // 中
      {65001, "\xF0\x9F\x98\x80" "a", "\xF0\x9F\x98\x80" "A"},  // outside the BMP
      {65001, "\xE9t\xE9 \xC3", "\xE9T\xE9 \xC3"},                                       // not UTF-8: kept
      {28591, "\xE9t\xE2\xFF", "\xC9T\xC2\xFF"},                                         // Latin-1 table
      {1252, "caf\xE9", "CAF\xC9"},
      {932, "ab\x83\x61\x82\xA0", "AB\x83\x61\x82\xA0"},  // Shift-JIS: the trail byte 0x61 is no 'a'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodePageUpperCase(c.lower, c.codePage), c.upper) << c.codePage << " " << c.lower;
    // The overload without a code page uses the system page, UTF-8 here, so only the UTF-8 rows
    // are checked through it.
    if (c.codePage == 65001) {
      EXPECT_EQ(CodePageUpperCase(c.lower), c.upper) << c.lower;  // the system's
    }
  }
  // The trailing lone 0xC3 is not a complete character and stays.
  EXPECT_EQ(CodePageLowerCase("\xC3\x84\xD0\x96X\xC3", 65001), "\xC3\xA4\xD0\xB6x\xC3");
  EXPECT_EQ(CodePageLowerCase("\xC9X", 28591), "\xE9x");
}

// Case as the server's UPPER(): decoded by the code page, each character
// by the Unicode data; bytes that are no character equal only themselves.
TEST(CharCase, UnicodeUpperCaseDecodesByTheCodePage) {
  struct Case {
    int codePage;
    const char* a;
    const char* b;
    bool equal;      // without case
    const char* up;  // a, upper-cased, back in the code page
  };
  // `equal` follows from upper-casing each character by the Unicode data: ß has no
  // single-character capital, so "straße" is not "STRASSE"; dotless ı upper-cases to 'I', two
  // bytes becoming one; µ in WIN1252 stays because its capital has no byte there; 0x81 and 0x8D
  // are no characters in WIN1252 and so differ.
  const Case cases[] = {
      {65001, "\xC3\xA9" "clair", "\xC3\x89" "CLAIR", true, "\xC3\x89" "CLAIR"},             // éclair
      {65001, "\xC5\x93uvre", "\xC5\x92UVRE", true, "\xC5\x92UVRE"},                         // œuvre
      {65001, "stra\xC3\x9F" "e", "STRASSE", false, "STRA\xC3\x9F" "E"},                       // ß has no capital of its own
      {65001, "\xE3\x81\x82", "\xC3\x81", false, "\xE3\x81\x82"},                            // あ is no Á
      {65001, "\xC4\xB1", "I", true, "I"},                                                     // dotless i, to one byte
      {65001, "\xE9t\xE9", "\xC9T\xC9", false, "\xE9T\xE9"},                                  // not UTF-8: bytes stay
      {1252, "\x9Cuvre", "\x8CUVRE", true, "\x8CUVRE"},                                        // œ in WIN1252
      {1252, "\xFF", "\x9F", true, "\x9F"},                                                    // ÿ to Ÿ
      {1252, "\xB5", "\xB5", true, "\xB5"},                                                    // µ: its capital is not in the page
      {28591, "\xE7\xE0", "\xC7\xC0", true, "\xC7\xC0"},                                       // çà in Latin-1
      {1252, "\x81", "\x8D", false, "\x81"},                                                   // no characters
  };
  for (const Case& c : cases) {
    // Labels every failure in this loop with the code page and the input text.
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.a);
    EXPECT_EQ(CompareTextNoCase(c.a, c.b, c.codePage) == 0, c.equal);
    EXPECT_EQ(UnicodeUpperCaseText(c.a, c.codePage), c.up);
  }
  // A prefix of whole characters: "Á" does not begin "あいう".
  const std::u32string text = UnicodeUpperCase("\xE3\x81\x82\xE3\x81\x84", 65001);
  const std::u32string prefix = UnicodeUpperCase("\xC3\xA1", 65001);
  EXPECT_NE(text.compare(0, prefix.size(), prefix), 0);
  // A smaller first text gives exactly -1, not just any negative value.
  EXPECT_EQ(CompareTextNoCase("a", "B", 65001), -1);
  // WIN1252 has its own code page, while UTF8 and NONE both take the system code page.
  EXPECT_EQ(TextCodePage(ZUR_WIN1252_ID), 1252);
  EXPECT_EQ(TextCodePage(ZUR_UTF8_ID), SystemCodePage());
  EXPECT_EQ(TextCodePage(ZUR_NONE_ID), SystemCodePage());
}

TEST(CharCase, WideLettersBeyondLatin1) {
  struct Case {
    char16_t lower;
    char16_t upper;
  };
  // Pairs from Latin Extended, Greek and Cyrillic, checked upward and downward.
  for (const Case c : {Case{u'\u0101', u'\u0100'}, Case{u'\u017E', u'\u017D'}, Case{u'\u03B1', u'\u0391'},
                       Case{u'\u03AC', u'\u0386'}, Case{u'\u0436', u'\u0416'}, Case{u'\u0454', u'\u0404'},
                       Case{u'\u04D1', u'\u04D0'}}) {
    EXPECT_EQ(ConvCharCase(u'\0', c.lower, ccUpperCase), c.upper);
    EXPECT_EQ(ConvCharCase(u'\0', c.upper, ccLowerCase), c.lower);
  }
  // Final sigma ς has no capital of its own and shares Σ with σ.
  EXPECT_EQ(ConvCharCase(u'\0', u'\u03C2', ccUpperCase), u'\u03A3');  // final sigma
  EXPECT_EQ(ConvCharCase(u'\0', u'\u4E2D', ccUpperCase), u'\u4E2D');
  // Under ProperCase a letter that follows the letter 'x' keeps its case.
  EXPECT_EQ(ConvCharCase(u'x', u'\u0436', ccProperCase), u'\u0436');
}

// ---- Unsigned integers ----------------------------------------------------

TEST(StrToUInt, RangeOfALongword) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The full 32-bit unsigned range is accepted, along with a leading blank and a '$' hex prefix.
  for (const Case c : {Case{"0", 0}, Case{"4294967295", 4294967295u}, Case{" 17", 17}, Case{"$FF", 255}}) {
    EXPECT_EQ(StrToUInt(c.text), c.value) << c.text;
  }
  // Out-of-range, negative, empty, partly numeric and over-long texts each raise "Invalid
  // longword: " followed by the text as given.
  for (const char* bad : {"4294967296", "-1", "", "12a", "99999999999999999999"}) {
    EXPECT_EQ(RaisedBy([&] { StrToUInt(bad); }), std::string("Invalid longword: ") + bad);
  }
  EXPECT_EQ(UIntToStr(4294967295u), "4294967295");
}

// ---- Timestamps, ids, identifiers -----------------------------------------

TEST(Timestamps, Decode) {
  struct Case {
    ISC_DATE date;
    ISC_TIME time;
    double value;
  };
  // Date 15018 is day zero and time counts 1/10000 s, 864000000 to a day. 58849 − 15018 = 43831
  // days; 450000000 / 10000 = 45000 s, 12:30, i.e. 45000000 ms of 86400000. Before day zero the
  // fraction is taken off: date 15017 with 216000000 gives -1 − 0.25 = -1.25. A time of 864000000
  // is not a valid time of day, so only the date counts.
  const Case cases[] = {
      {15018, 0, 0.0},
      {58849, 450000000, 43831.0 + 45000000.0 / 86400000.0},  // 2020-01-01 12:30
      {15019, 432000000, 1.5},
      {15017, 216000000, -1.25},                               // before day zero: d - t
      {15018, 12345678, 1234567.0 / 86400000.0},               // 1/10000 s cut to ms
      {15020, 864000000, 2.0},                                 // no valid time of day: date only
  };
  for (const auto& c : cases) {
    const ISC_TIMESTAMP ts{c.date, c.time};
    EXPECT_DOUBLE_EQ(isc_decode_TDateTime(ts), c.value) << c.date << " " << c.time;
  }
}

TEST(Timestamps, Encode) {
  struct Case {
    double value;
    ISC_DATE date;
    ISC_TIME time;
  };
  // The inverse conversion: -1.25 goes back to date 15017 with 216000000 (6 hours); a value 0.4 ms
  // short of day 2 rounds to the next midnight, date 15020 with time 0.
  const Case cases[] = {
      {1.5, 15019, 432000000},
      {0.0, 15018, 0},
      {43831.0 + 45000000.0 / 86400000.0, 58849, 450000000},
      {-1.25, 15017, 216000000},
      {2.0 - 0.4 / 86400000.0, 15020, 0},  // rounds to the next midnight
  };
  for (const auto& c : cases) {
    ISC_TIMESTAMP ts{};
    isc_encode_TDateTime(c.value, ts);
    EXPECT_EQ(ts.timestamp_date, c.date) << c.value;
    EXPECT_EQ(ts.timestamp_time, c.time) << c.value;
  }
}

TEST(Quads, EqualityAndZero) {
  // A quad is zero only when both halves are zero, and equal only when both halves match.
  const ISC_QUAD zero{0, 0};
  const ISC_QUAD a{1, 2};
  const ISC_QUAD b{1, 3};
  EXPECT_TRUE(isc_quad_is_zero(zero));
  EXPECT_FALSE(isc_quad_is_zero(a));
  EXPECT_FALSE(isc_quad_is_zero(ISC_QUAD{0, 1}));
  EXPECT_TRUE(isc_quad_equal(a, ISC_QUAD{1, 2}));
  EXPECT_FALSE(isc_quad_equal(a, b));
  EXPECT_FALSE(isc_quad_equal(a, ISC_QUAD{2, 2}));
}

TEST(Identifiers, ReadAtMostTheField) {
  // A field followed by other bytes, as inside an XSQLVAR.
  struct {
    TIB_Identifier field;
    char after[8];
  } mem;
  // Filling everything with 'X' first means any read past the field, whose size the checks below
  // show to be 32 bytes, would show up as 'X' bytes in the result.
  std::memset(&mem, 'X', sizeof(mem));
  std::memcpy(mem.field, "ABC\0\0", 5);
  // Length -1 reads up to the first NUL; a length of 40 or 32767 is clipped to the 32-byte field,
  // so the 'X' bytes after it never appear.
  EXPECT_EQ(isc_ident_to_string(mem.field, -1), "ABC");
  EXPECT_EQ(isc_ident_to_string(mem.field, 2), "AB");
  EXPECT_EQ(isc_ident_to_string(mem.field, 0), "");
  std::memset(mem.field, 'N', sizeof(mem.field));
  EXPECT_EQ(isc_ident_to_string(mem.field, -1), std::string(32, 'N'));
  EXPECT_EQ(isc_ident_to_string(mem.field, 40), std::string(32, 'N'));
  EXPECT_EQ(isc_ident_to_string(mem.field, 32767), std::string(32, 'N'));
}

TEST(Identifiers, WriteAndMatch) {
  TIB_Identifier field;
  std::memset(field, 'X', sizeof(field));
  // Starting the length at -5 shows that the call overwrites it.
  ISC_SHORT length = -5;
  isc_ident_from_string("M_JOB", field, length);
  EXPECT_EQ(length, 5);
  // The name is followed by NUL bytes to the end of the 32-byte field.
  EXPECT_EQ(std::string(field, 32), std::string("M_JOB") + std::string(27, '\0'));
  EXPECT_TRUE(isc_ident_is_match("M_JOB", field, length));
  EXPECT_TRUE(isc_ident_is_match("M_JOB", field, -1));
  // Matching is case-sensitive and needs the whole name, so "m_job" and the prefix "M_JO" both
  // fail.
  EXPECT_FALSE(isc_ident_is_match("m_job", field, length));
  EXPECT_FALSE(isc_ident_is_match("M_JO", field, length));

  const std::string longName(40, 'L');
  // A 40-character name is cut to the 32 bytes of the field, and the length says 32.
  isc_ident_from_string(longName, field, length);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(isc_ident_to_string(field, length), std::string(32, 'L'));
}

// ---- Scaled numerics ------------------------------------------------------

TEST(ScaledNumerics, CurrencyToInt64RoundsHalfToEven) {
  struct Case {
    int64_t raw;
    int scale;
    int64_t result;
  };
  // Currency keeps value × 10000 and `scale` is the number of decimals in the result: raw 1250 is
  // 0.125, × 100 gives 12.5, rounded to even 12; raw 1350 gives 13.5, rounded to 14. Raw 12345 at
  // scale 6 is multiplied by 100.
  const Case cases[] = {
      {1250, 2, 12},     // 0.125
      {1350, 2, 14},     // 0.135
      {-6000, 0, -1},    // -0.6
      {-1250, 2, -12},   {-1350, 2, -14}, {5000, 0, 0}, {15000, 0, 2},
      {12345, 4, 12345}, {12345, 6, 1234500}, {0, 10, 0},
      {1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrencyToInt64(Currency::FromRaw(c.raw), c.scale), c.result) << c.raw << " " << c.scale;
  }
  // A scale of -40 divides every digit away, giving 0.
  EXPECT_EQ(CurrencyToInt64(Currency::FromRaw(7), -40), 0);
  // The largest raw value times 10 no longer fits in 64 bits; raw 1 at scale 30 overflows as well.
  EXPECT_EQ(RaisedBy([] { CurrencyToInt64(Currency::FromRaw(std::numeric_limits<int64_t>::max()), 5); }),
            "Int64 overflow");
  EXPECT_EQ(RaisedBy([] { CurrencyToInt64(Currency::FromRaw(1), 30); }), "Int64 overflow");
}

TEST(ScaledNumerics, ToCurrency) {
  struct Case {
    int64_t n;
    int scale;
    int64_t raw;
  };
  // Int64ToCurrency truncates below 1/10000.
  for (const Case c : {Case{1234, -2, 123400}, Case{5, 0, 50000}, Case{123456789, -6, 1234567}, Case{-123456789, -6, -1234567},
                       Case{7, -4, 7}, Case{0, 12, 0}}) {
    EXPECT_EQ(Int64ToCurrency(c.n, c.scale).Raw(), c.raw) << c.n << " " << c.scale;
  }
  // IntegerToCurrency rounds to 1/10000.
  for (const Case c : {Case{1234, -2, 123400}, Case{123456789, -6, 1234568}, Case{-123456789, -6, -1234568},
                       Case{125, -5, 12}, Case{135, -5, 14}}) {
    EXPECT_EQ(IntegerToCurrency(static_cast<int32_t>(c.n), c.scale).Raw(), c.raw) << c.n << " " << c.scale;
  }
  // max / 100 times 10000 is past the 64-bit range; min at scale -2 overflows once multiplied by
  // 100; 2 at scale 16 needs 2 × 10^20.
  EXPECT_EQ(RaisedBy([] { Int64ToCurrency(std::numeric_limits<int64_t>::max() / 100, 0); }), "Int64 overflow");
  EXPECT_EQ(RaisedBy([] { Int64ToCurrency(std::numeric_limits<int64_t>::min(), -2); }), "Int64 overflow");
  EXPECT_EQ(RaisedBy([] { IntegerToCurrency(2, 16); }), "Int64 overflow");
}

TEST(ScaledNumerics, FromExtended) {
  // 0.125 × 100 = 12.5 rounds to even 12, while 0.375 × 100 = 37.5 rounds to 38; a negative scale
  // divides, 1234 / 100 = 12.34 giving 12.
  EXPECT_EQ(ExtendedToInt64(0.125L, 2), 12);  // 12.5 rounds to even
  EXPECT_EQ(ExtendedToInt64(0.375L, 2), 38);
  EXPECT_EQ(ExtendedToInt64(-2.5L, 0), -2);
  EXPECT_EQ(ExtendedToInt64(1234.0L, -2), 12);
  EXPECT_EQ(ExtendedToInteger(2147483647.0L, 0), 2147483647);
  EXPECT_EQ(ExtendedToInteger(-2147483648.0L, 0), -2147483647 - 1);
  EXPECT_EQ(ExtendedToSmallint(327.67L, 2), 32767);
  EXPECT_EQ(ExtendedToSmallint(-327.68L, 2), -32768);
  EXPECT_EQ(ScaleExtended(1.5L, 3), 1500.0L);
  EXPECT_EQ(ScaleExtended(1500.0L, -3), 1.5L);
  EXPECT_EQ(ScaleExtended(0.0L, 300), 0.0L);

  // 327.68 × 100 = 32768, one past the smallint range; each width has its own overflow message.
  EXPECT_EQ(RaisedBy([] { ExtendedToSmallint(327.68L, 2); }), "Smallint overflow");
  EXPECT_EQ(RaisedBy([] { ExtendedToInteger(2147483648.0L, 0); }), "Integer overflow");
  EXPECT_EQ(RaisedBy([] { ExtendedToInt64(1e19L, 0); }), "Int64 overflow");
  // 9.3e16 × 100 = 9.3e18 is past 9.22e18; NaN and infinity also raise the overflow of the target
  // width.
  EXPECT_EQ(RaisedBy([] { ExtendedToInt64(9.3e16L, 2); }), "Int64 overflow");
  EXPECT_EQ(RaisedBy([] { ExtendedToInt64(std::numeric_limits<long double>::quiet_NaN(), 0); }), "Int64 overflow");
  EXPECT_EQ(RaisedBy([] { ExtendedToInteger(std::numeric_limits<long double>::infinity(), 0); }),
            "Integer overflow");
}

TEST(ScaledNumerics, CurrencyToNarrowIntegers) {
  EXPECT_EQ(CurrencyToInteger(Currency::FromRaw(1250), 2), 12);
  EXPECT_EQ(CurrencyToInteger(Currency::FromRaw(-6000), 0), -1);
  EXPECT_EQ(CurrencyToSmallint(Currency::FromRaw(3276700), 2), 32767);
  EXPECT_EQ(RaisedBy([] { CurrencyToSmallint(Currency::FromRaw(3276800), 2); }), "Smallint overflow");
  // Raw 21474836480000 is 2147483648.0, one past the 32-bit range.
  EXPECT_EQ(RaisedBy([] { CurrencyToInteger(Currency::FromRaw(21474836480000), 0); }), "Integer overflow");
  EXPECT_EQ(RaisedBy([] { CurrencyToInteger(Currency::FromRaw(1), 40); }), "Integer overflow");
}

TEST(ScaledNumerics, StrToInt64Scaled) {
  struct Case {
    const char* text;
    int scale;
    int64_t result;
  };
  // Extra decimals are cut toward zero ("-12.349" at 2 gives -1234), missing ones are filled ("5"
  // gives 500), and a negative scale drops digits ("1234" at -2 gives 12).
  const Case cases[] = {
      {"12.345", 2, 1234}, {"5", 2, 500},          {"-12.349", 2, -1234}, {" 7.1 ", 0, 7},
      {"-.5", 1, -5},      {"0.00000000000000000000001", 2, 0},
      {"1.23456789012345678901234", 2, 123},        {"9223372036854775807", 0, 9223372036854775807},
      {"-9223372036854775808", 0, std::numeric_limits<int64_t>::min()},
      {"1234", -2, 12},    {"+3", 1, 30},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToInt64Scaled(c.text, c.scale), c.result) << c.text;

  // No exponent is accepted, and the message puts the text straight after "Invalid numeric format
  // :".
  for (const char* bad : {"1-2", "", "abc", "1.2.3", "-", "1e5", "--1"}) {
    EXPECT_EQ(RaisedBy([&] { StrToInt64Scaled(bad, 2); }), std::string("Invalid numeric format :") + bad) << bad;
  }
  // "92233720368547758.08" at 2 decimals would be 9223372036854775808, one past the maximum; "1"
  // at scale 19 needs 10^19.
  for (const auto& c : {std::pair{"92233720368547758.08", 2}, std::pair{"92233720368547759", 2},
                        std::pair{"99999999999999999999", 0}, std::pair{"1", 19}}) {
    EXPECT_EQ(RaisedBy([&] { StrToInt64Scaled(c.first, c.second); }), "Int64 overflow") << c.first;
  }
}

// Rounded once from every digit (the server rounds the same texts alike,
// checked by the buffered dataset's tests), ties away from zero; an
// exponent is read exactly.
TEST(ScaledNumerics, StrToInt64Rounded) {
  struct Case {
    const char* text;
    int places;
    int64_t result;
  };
  // All digits take part in one rounding, ties away from zero: "0.125" at 2 gives 13, "-2.5" gives
  // -3. An exponent shifts the decimal point exactly: "1e5" at 2 places is 10000000.
  const Case cases[] = {
      {"1.00501", 2, 101},           {"0.0050001", 2, 1},      {"9.99999", 4, 100000},   {"1.234567", 3, 1235},
      {"-1.00501", 2, -101},         {"-0.0050001", 2, -1},    {"1.0049999999", 2, 100}, {"0.99999999999", 8, 100000000},
      {"1.23456789012345678901234567890123456789", 8, 123456789}, {"2.5", 0, 3}, {"3.5", 0, 4},
      {"-2.5", 0, -3},               {"1.0050", 2, 101},       {"0.125", 2, 13},         {"-0.125", 2, -13},
      {"1e5", 2, 10000000},          {"1.5E-1", 18, 150000000000000000}, {"-25E-1", 0, -3}, {"5E-20", 2, 0},       {"1.00500000000000000000000000000000000000001", 2, 101},
      {"12", 3, 12000},              {"-.5", 1, -5},           {"+3.", 1, 30},           {" 7.1 ", 0, 7},
      {"-0.001", 2, 0},              {"000000000000000000000000001.5", 0, 2},
      {"922337203685477.58074", 4, std::numeric_limits<int64_t>::max()},
      {"-922337203685477.58084", 4, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToInt64Rounded(c.text, c.places), c.result) << c.text;
  // Text that is only a sign or a dot, an exponent with no digits on one side, and blanks between
  // digits are all rejected.
  for (const char* bad : {"", "-", ".", "1-2", "abc", "1.2.3", "1e", "e5", "--1", "1 2"}) {
    EXPECT_EQ(RaisedBy([&] { StrToInt64Rounded(bad, 2); }), std::string("Invalid numeric format :") + bad) << bad;
  }
  // "922337203685477.58075" at 4 places rounds up to 9223372036854775808, past the maximum, while
  // ".58074" above stays at the maximum.
  for (const auto& c : {std::pair{"922337203685477.58075", 4}, std::pair{"99999999999999999999", 0},
                        std::pair{"1", 19}}) {
    EXPECT_EQ(RaisedBy([&] { StrToInt64Rounded(c.first, c.second); }), "Int64 overflow") << c.first;
  }
  // Under ',' the comma reads as the decimal point and '.' becomes invalid.
  DecimalSeparator comma(',');
  EXPECT_EQ(StrToInt64Rounded("1,005001", 2), 101);
  EXPECT_EQ(RaisedBy([] { StrToInt64Rounded("1.5", 0); }), "Invalid numeric format :1.5");
}

TEST(ScaledNumerics, Int64ScaledToStr) {
  struct Case {
    int64_t n;
    int scale;
    const char* text;
  };
  // Short values get leading zeros (5 at scale 2 is "0.05"); a scale of zero or below prints the
  // integer as it stands; the 64-bit minimum prints without overflowing.
  const Case cases[] = {
      {5, 2, "0.05"},   {-5, 2, "-0.05"}, {1234, 2, "12.34"}, {100, 2, "1.00"}, {0, 3, "0.000"},
      {42, 0, "42"},    {-42, -2, "-42"}, {std::numeric_limits<int64_t>::min(), 4, "-922337203685477.5808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Int64ScaledToStr(c.n, c.scale), c.text) << c.n;
}

// The reading of a literal at its edges (what the server stores for each is
// checked against the server itself by the defaults tests of the buffered
// dataset): the limits of the 64-bit range, ties at both signs, more
// decimals than a 64-bit integer holds, and text that is no literal.
TEST(ScaledNumerics, SQLLiteralToInt64Scaled) {
  struct Case {
    const char* literal;
    int places;
    int64_t result;
  };
  // A blank between sign and digits is allowed ("- 2.5"), ties go away from zero, and
  // "0.49999999999999999" gives 0 because the digits are read exactly rather than rounded through
  // a double first.
  const Case cases[] = {
      {"9223372036854775807", 0, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", 0, std::numeric_limits<int64_t>::min()},
      {"92233720368547758.07", 2, std::numeric_limits<int64_t>::max()},
      {"922337203685477.5807499", 4, std::numeric_limits<int64_t>::max()},
      {"0.00000000000000000000000000000000000005", 2, 0},
      {"0.5", 0, 1}, {"-0.5", 0, -1}, {"0.49999999999999999", 0, 0}, {"- 2.5", 0, -3}, {"+2.5", 0, 3},
      {"5.", 2, 500}, {".5", 0, 1}, {"0", 4, 0}, {"-0.001", 2, 0},
      {"2.5e0", 0, 3}, {"-2.5E0", 0, -3}, {"25E-1", 0, 3}, {"1.E0", 2, 100}, {"1e-400", 2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SQLLiteralToInt64Scaled(c.literal, c.places), c.result) << c.literal;
  // Values one past the range, after scaling or through an exponent, and "1e400" all raise the
  // overflow.
  for (const auto& c : {std::pair{"9223372036854775808", 0}, std::pair{"92233720368547758.075", 2},
                        std::pair{"1", 19}, std::pair{"1e19", 0}, std::pair{"-1e19", 0}, std::pair{"1e400", 0}}) {
    EXPECT_EQ(RaisedBy([&] { SQLLiteralToInt64Scaled(c.first, c.second); }), "Int64 overflow") << c.first;
  }
  // "1e+" lacks exponent digits, and hex and ',' are rejected under the default '.' separator.
  for (const char* bad : {"", "-", ".", "1e", "1e+", "1.2.3", "1 2", "abc", "0x10", "--1", "1,5"}) {
    EXPECT_EQ(RaisedBy([&] { SQLLiteralToInt64Scaled(bad, 2); }), std::string("Invalid numeric format :") + bad)
        << bad;
  }
  EXPECT_EQ(SQLLiteralToDouble("-0.1"), -0.1);
  // An exponent beyond the double range toward zero gives 0.0 rather than an error.
  EXPECT_EQ(SQLLiteralToDouble("1e-400"), 0.0);
}

TEST(ScaledNumerics, DecimalSeparatorComesFromTheFormatSettings) {
  // The separator setting governs formatting and parsing alike, so under ',' a '.' in the text is
  // invalid.
  DecimalSeparator comma(',');
  EXPECT_EQ(Int64ScaledToStr(1234, 2), "12,34");
  EXPECT_EQ(StrToInt64Scaled("12,345", 2), 1234);
  EXPECT_EQ(RaisedBy([] { StrToInt64Scaled("12.345", 2); }), "Invalid numeric format :12.345");
}

}  // namespace
