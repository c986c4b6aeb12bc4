// Search words of free text.
#include "db/client/IB_ParseWordList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client/IB_Utils.h"

namespace lumbro {
namespace {

// The seeded entry shows that Execute replaces the list's contents instead of adding to them.
std::vector<std::string> Words(const std::string& text) {
  TStringList list;
  list.Add("left over");
  DefaultParseWordList().Execute(text, list);
  return list.ToVector();
}

bool Has(const std::vector<std::string>& words, const std::string& w) {
  for (const std::string& x : words) {
    if (x == w) return true;
  }
  return false;
}

using Strings = std::vector<std::string>;

struct WordsCase {
  const char* text;
  Strings included;
  Strings excluded;
};

class SearchWords : public ::testing::TestWithParam<WordsCase> {};

// Only presence and absence are checked, not the order or the count of the words.
TEST_P(SearchWords, HoldTheirVariants) {
  const Strings words = Words(GetParam().text);
  for (const std::string& w : GetParam().included) EXPECT_TRUE(Has(words, w)) << w;
  for (const std::string& w : GetParam().excluded) EXPECT_FALSE(Has(words, w)) << w;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SearchWords,
    ::testing::Values(
        WordsCase{"21", {"21", "TWENTY-ONE", "TWENTYONE"}, {}},
        WordsCase{"007", {"007", "SEVEN"}, {"ZERO"}}, WordsCase{"0", {"0", "ZERO"}, {}},
        WordsCase{"19 90", {"NINETEEN", "NINTY"}, {}},
        WordsCase{"1234567", {"ONE", "MILLION", "TWO", "HUNDRED", "THIRTY-FOUR", "THOUSAND", "FIVE", "SIXTY-SEVEN"}, {}},
        WordsCase{"1000000000", {"ONE", "BILLION"}, {"MILLION", "THOUSAND", "ZERO"}},
        WordsCase{"A & B", {"A&B", "AND", "A.B.", "AB"}, {"&"}},
        WordsCase{"J R R Tolkien", {"J", "R", "J.R.R.", "TOLKIEN"}, {}},
        WordsCase{"John's", {"JOHN'S", "JOHNS"}, {"S", "JOHN"}},
        WordsCase{"Jean-Paul", {"JEAN-PAUL", "JEANPAUL", "JEAN", "PAUL"}, {}},
        WordsCase{"rock-n-roll", {"ROCK-N-ROLL", "ROCKNROLL", "AND", "ROCKANDROLL"}, {}},
        WordsCase{"Suite #5", {"SUITE", "#5", "NO5", "NO", "5", "FIVE"}, {}},
        WordsCase{"50 %", {"50", "FIFTY", "PERCENT"}, {"%"}},
        WordsCase{"Main St. , Apt: 4", {"MAIN", "ST", "APT", "4", "FOUR"}, {",", ":", ".", "ST."}}));

TEST(SearchWords, EmptyTextGivesAnEmptyList) {
  EXPECT_TRUE(Words("").empty());
  EXPECT_TRUE(Words("  ").empty());
  // Text of blanks and punctuation alone gives no words.
  EXPECT_TRUE(Words(" ' , . ").empty());
}

TEST(SearchWords, ApostropheGivesTheJoinedWordOnly) {
  EXPECT_EQ(Words("o'Neil"), (Strings{"O'NEIL", "ONEIL"}));
}

TEST(SearchWords, EachWordOnce) {
  // The same word in any case is listed once. "ONE", made from "1" and again from "one", also
  // appears only once.
  EXPECT_EQ(Words("one ONE One"), Strings{"ONE"});
  EXPECT_EQ(Words("1 one"), (Strings{"1", "ONE"}));
}

TEST(SearchWords, LettersUpperCasedByTheCodePage) {
  // UTF-8 program text: whole characters.
  EXPECT_EQ(Words("\xC3\xA9" "cole m\xC3\xBC" "ller"), (Strings{"\xC3\x89" "COLE", "M\xC3\x9C" "LLER"}));
  // Latin-1 program text: the Latin-1 table.
  SetSystemCodePage(28591);
  const Strings latin1 = Words("\xE9" "cole m\xFC" "ller");
  // The UTF-8 code page is set again before the check, so a failed expectation cannot leave
  // Latin-1 set for later tests.
  SetSystemCodePage(65001);
  EXPECT_EQ(latin1, (Strings{"\xC9" "COLE", "M\xDC" "LLER"}));
}

TEST(SearchWords, MaxWordLenCutsLongWords) {
  TIB_ParseWordList list;
  // Words longer than 4 characters are cut to their first 4. Shorter words stay whole.
  list.SetMaxWordLen(4);
  TStringList words;
  list.Execute("abcdefg xy", words);
  EXPECT_EQ(words.ToVector(), (Strings{"ABCD", "XY"}));
}

TEST(SearchWords, SpecialCharactersOnceInOrderOfFirstOccurrence) {
  std::string specials;
  // The second '&' adds nothing, and ',' is not collected.
  DefaultParseWordList().SpecialCharIndex("a&b-c&d\x1F" "e,f!", specials);
  EXPECT_EQ(specials, "&-\x1F!");
}

}  // namespace
}  // namespace lumbro
