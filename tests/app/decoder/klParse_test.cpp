/*
 * Tests the decoder's text parsing: how the tokenizer splits text, including how it drops a
 * one-character last token that has no delimiter after it. It also covers how T_Parser cleans text
 * and splits commands, variables and values, and the utString digit and Latin-1 helpers. Wide
 * results are narrowed so that gtest can compare and print them as byte strings.
 */
#include <gtest/gtest.h>

#include "app/decoder/klParse.h"
#include "app/decoder/utString.h"

namespace lumbro {
namespace {

// Each string goes through WideToLatin1, so any code unit above 255 comes out as '?' (see the euro
// sign case in Latin1RoundTrip).
std::vector<std::string> Narrow(const std::vector<std::u16string>& items) {
  std::vector<std::string> out;
  for (const auto& s : items) out.push_back(WideToLatin1(s));
  return out;
}

// The text and delimiters are Latin-1 bytes that get widened before tokenizing; tokens is the
// expected result, in order.
struct TokenCase {
  const char* text;
  const char* delimiters;
  std::vector<std::string> tokens;
};

TEST(StringTokenizer, SplitsLikeTheUnitsExpect) {
  const TokenCase cases[] = {
      {"#B/a=QUJD#", "#", {"B/a=QUJD"}},
      {"##a##bc##", "#", {"a", "bc"}},
      {"ab/cd", "/", {"ab", "cd"}},
      {"ab", "/", {"ab"}},
      // A one-character last token at the very end is lost ...
      {"B/x", "/", {"B"}},
      {"a/b", "/", {"a"}},
      {"x", "/", {}},
      // ... but not when a delimiter follows it.
      {"B/x/", "/", {"B", "x"}},
      {"/x/", "/", {"x"}},
      {"", "/", {}},
      {"///", "/", {}},
      {"a#b/c", "#/", {"a", "b"}},
  };
  // Tokens are collected only while hasMoreTokens is true, so a dropped last token shows up as a
  // missing entry.
  for (const auto& c : cases) {
    std::vector<std::u16string> tokens;
    auto tokenizer = StringTokenizer(Latin1ToWide(c.text), Latin1ToWide(c.delimiters));
    while (tokenizer->hasMoreTokens()) tokens.push_back(tokenizer->nextToken());
    EXPECT_EQ(Narrow(tokens), c.tokens) << c.text;
  }
}

TEST(StringTokenizer, NextTokenBeyondTheEndIsEmpty) {
  TStringTokenizer tokenizer(u"ab#", u"#");
  EXPECT_EQ(tokenizer.nextToken(), u"ab");
  EXPECT_EQ(tokenizer.FPos(), 4u);
  EXPECT_FALSE(tokenizer.hasMoreTokens());
  EXPECT_EQ(tokenizer.nextToken(), u"");
  // The lost last token can still be fetched by asking for it.
  TStringTokenizer tail(u"a/b", u"/");
  EXPECT_EQ(tail.nextToken(), u"a");
  EXPECT_FALSE(tail.hasMoreTokens());
  EXPECT_EQ(tail.nextToken(), u"b");
}

TEST(T_Parser, CleanTextKeepsCodes32To254) {
  T_Parser parser;
  // Codes 13, 10, 9 and 31 are dropped as below 32, and 255, 256 and 0x20AC as above 254.
  const std::u16string text{u'a', 13, 10, u'b', 9, 31, 32, 127, 254, 255, 256, 0x20AC, u'c'};
  const std::u16string expected{u'a', u'b', 32, 127, 254, u'c'};
  EXPECT_EQ(parser.cleanText(text), expected);
  EXPECT_EQ(parser.cleanText(u""), u"");
}

TEST(T_Parser, CommandsAndVariables) {
  T_Parser parser;
  // cleanText removes the CR LF inside "QU\r\nJD" before the split at '#', which gives "QUJD".
  const auto commands = parser.getCommands(parser.cleanText(u"#I/x/q=20/b=80/y/v=3.6#\r\n#B/a=QU\r\nJD#\r\n"));
  EXPECT_EQ(Narrow(commands), (std::vector<std::string>{"I/x/q=20/b=80/y/v=3.6", "B/a=QUJD"}));
  EXPECT_EQ(Narrow(parser.getVariables(commands[0])),
            (std::vector<std::string>{"I", "x", "q=20", "b=80", "y", "v=3.6"}));
  // A body whose last command is a single letter at the very end loses it.
  EXPECT_EQ(Narrow(parser.getCommands(u"#B/a=QUJD#I")), (std::vector<std::string>{"B/a=QUJD"}));
  EXPECT_EQ(Narrow(parser.getCommands(u"#B/a=QUJD#I#")), (std::vector<std::string>{"B/a=QUJD", "I"}));
}

TEST(T_Parser, GetValuesSplitsAtTheFirstEquals) {
  T_Parser parser;
  const struct {
    const char16_t* variable;
    std::vector<std::string> values;
  } cases[] = {
      {u"q=20", {"q", "20"}}, {u"a=b=c", {"a", "b=c"}}, {u"=x", {"", "x"}},
      {u"x=", {"x", ""}},     {u"x", {}},               {u"", {}},
  };
  // Only the first '=' splits, so "a=b=c" gives {"a", "b=c"}; a variable without '=' gives no
  // parts at all.
  for (const auto& c : cases) EXPECT_EQ(Narrow(parser.getValues(c.variable)), c.values);
}

TEST(utString, GetOnlyDigits) {
  EXPECT_EQ(getOnlyDigits("GSM-2 job 17"), "217");
  EXPECT_EQ(getOnlyDigits("GSM data job 0042"), "0042");
  EXPECT_EQ(getOnlyDigits("no digits"), "");
  EXPECT_EQ(getOnlyDigits(""), "");
}

TEST(utString, Latin1RoundTrip) {
  const std::string bytes = "a\xC3\xA4\xFF";
  // Each byte becomes one char16_t of the same value, with no UTF-8 decoding: 0xC3 0xA4 stays two
  // units.
  EXPECT_EQ(Latin1ToWide(bytes), (std::u16string{u'a', 0xC3, 0xA4, 0xFF}));
  EXPECT_EQ(WideToLatin1(Latin1ToWide(bytes)), bytes);
  EXPECT_EQ(WideToLatin1(u"x\u20ACy"), "x?y");
}

}  // namespace
}  // namespace lumbro
