// A value folded once and compared with many texts gives what the server's
// UPPER() gives: checked against a fold of the test's own, straight from
// ICU's simple upper-case mapping, over texts made of tricky characters.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <random>
#include <string>
#include <vector>

#include "db/client/IB_CharCase.h"
#include "db/client/IB_CharSetText.h"

namespace lumbro {
namespace {

// One character of a text as bytes of the code page, with its other case.
// Stray bytes (no character of the page) are pieces too; they fold to
// themselves and equal only themselves.
struct Piece {
  std::string lower;
  std::string upper;
};

// What the model makes of one piece: a code point (stray bytes above
// U+10FFFF) and its upper case back in the page's bytes.
struct Folded {
  std::u32string points;
  std::string bytes;
};

constexpr char32_t kStray = 0x110000;

// The model: each piece decoded on its own by the code page, upper-cased
// by ICU; the bytes of the upper case, or the piece itself when the page
// lacks it.
Folded ModelFold(const std::vector<const std::string*>& pieces, int codePage) {
  Folded r;
  for (const std::string* p : pieces) {
    const auto units = DecodeCodePage(codePage, *p, true);
    if (!units || units->empty()) {
      for (const char c : *p) r.points += kStray + static_cast<unsigned char>(c);
      r.bytes += *p;
      continue;
    }
    UChar32 point = 0;
    size_t at = 0;
    U16_NEXT(units->data(), at, units->size(), point);
    const auto upper = static_cast<char32_t>(u_toupper(point));
    r.points += upper;
    std::u16string wide;
    if (upper < 0x10000) {
      wide += static_cast<char16_t>(upper);
    } else {
      wide += static_cast<char16_t>(U16_LEAD(upper));
      wide += static_cast<char16_t>(U16_TRAIL(upper));
    }
    const auto back = EncodeCodePage(codePage, wide, true);
    r.bytes += back ? *back : *p;
  }
  return r;
}

template <typename S>
int Sign(const S& a, const S& b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <typename S>
bool Begins(const S& text, const S& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

struct PageCase {
  int codePage;
  std::vector<Piece> pieces;
};

TEST(CharCase, AValueFoldedOnceComparesAsTheServersUpper) {
  const std::vector<PageCase> pages = {
      {kCpUtf8,
       {{"a", "A"}, {"z", "Z"}, {"1", "1"}, {" ", " "}, {"\xC3\xA9", "\xC3\x89"},  // é
        {"\xC3\x9F", "\xC3\x9F"},                                                   // ß stays
        {"\xC4\xB1", "I"},                                                          // dotless i to one byte
        {"\xC5\x93", "\xC5\x92"},                                                   // œ
        {"\xC3\xBF", "\xC5\xB8"},                                                   // ÿ, its capital in two bytes
        {"\xE3\x81\x82", "\xE3\x81\x82"},                                           // あ
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                                           // €
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                                   // Deseret, outside the BMP
        {"\xFF", "\xFF"}, {"\x80", "\x80"}}},                                       // stray bytes
      {1252,
       {{"a", "A"}, {"q", "Q"}, {"\xE9", "\xC9"}, {"\x9C", "\x8C"}, {"\xFF", "\x9F"},  // é œ ÿ
        {"\xB5", "\xB5"},                                                             // µ: its capital is not here
        {"\xDF", "\xDF"}, {"\x80", "\x80"}, {"\x81", "\x81"}}},                       // ß € and no character
      {28591, {{"a", "A"}, {"\xE7", "\xC7"}, {"\xE0", "\xC0"}, {"\xFF", "\xFF"}, {"\xDF", "\xDF"}, {"-", "-"}}},
  };
  std::mt19937 random(65);
  for (const PageCase& page : pages) {
    SCOPED_TRACE(page.codePage);
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    for (int round = 0; round < 3000; ++round) {
      // A text, and a value made of its first pieces in either case, or of
      // pieces of its own.
      std::vector<size_t> text(pick(8));
      for (size_t& p : text) p = pick(page.pieces.size());
      std::vector<size_t> value = text;
      if (round % 3 == 0) {
        value.resize(pick(10));
        for (size_t& p : value) p = pick(page.pieces.size());
      } else if (!value.empty() && round % 3 == 1) {
        value.resize(pick(value.size() + 1));
      }
      std::string a, b;
      std::vector<const std::string*> aPieces, bPieces;
      for (const size_t p : text) {
        const std::string& s = pick(2) ? page.pieces[p].upper : page.pieces[p].lower;
        a += s;
        aPieces.push_back(&s);
      }
      for (const size_t p : value) {
        const std::string& s = pick(2) ? page.pieces[p].upper : page.pieces[p].lower;
        b += s;
        bPieces.push_back(&s);
      }
      const Folded fa = ModelFold(aPieces, page.codePage), fb = ModelFold(bPieces, page.codePage);
      const TIB_NoCaseText key(b, page.codePage);
      SCOPED_TRACE("'" + a + "' against '" + b + "'");
      ASSERT_EQ(key.Upper(), fb.points);
      ASSERT_EQ(key.UpperText(), fb.bytes);
      ASSERT_EQ(UnicodeUpperCaseText(a, page.codePage), fa.bytes);
      ASSERT_EQ(CompareTextNoCase(a, key), Sign(fa.points, fb.points));
      ASSERT_EQ(CompareTextNoCase(a, b, page.codePage), Sign(fa.points, fb.points));
      ASSERT_EQ(StartsWithNoCase(a, key), Begins(fa.points, fb.points));
      ASSERT_EQ(CompareUpperCaseText(a, key), Sign(fa.bytes, fb.bytes));
      ASSERT_EQ(UpperCaseTextStartsWith(a, key), Begins(fa.bytes, fb.bytes));
    }
  }
}

// A multi-byte page other than UTF-8 folds through its own conversion:
// whole characters, never a trail byte that looks like ASCII.
TEST(CharCase, AValueFoldedOnceInShiftJis) {
  const TIB_NoCaseText fullWidthA("\x82\x81", 932);  // ａ
  EXPECT_EQ(CompareTextNoCase("\x82\x60", fullWidthA), 0);  // Ａ
  EXPECT_TRUE(StartsWithNoCase("\x82\x60x", fullWidthA));
  EXPECT_EQ(CompareUpperCaseText("\x82\x60", fullWidthA), 0);
  const TIB_NoCaseText a("a", 932);
  EXPECT_FALSE(StartsWithNoCase("\x83\x61", a));  // the trail byte 0x61 is no 'a'
  const TIB_NoCaseText katakana("\x83\x41", 932);
  EXPECT_NE(CompareTextNoCase("\x83\x61", katakana), 0);
  EXPECT_NE(CompareUpperCaseText("\x83\x61", katakana), 0);
  EXPECT_EQ(CompareTextNoCase("ab", TIB_NoCaseText("AB", 932)), 0);
}

}  // namespace
}  // namespace lumbro
