// The clause scanner and its neighbours: state machine, literals, macros,
// list splitting and text stuffing.
#include <climits>

#include <gtest/gtest.h>

#include "db/client/IB_Parse.h"

namespace lumbro {
namespace {

// One ParseStr call and the outcome it should give. terms are the terminators tried after the
// keyword, flags is an OR of pf bits, and term is the terminator ParseStr reports.
struct ScanCase {
  const char* name;
  std::string text;
  const char* keyword;
  TIB_ParseFlagSet flags;
  std::vector<std::string> terms;
  bool result;
  const char* section;  // text from BegPos to EndPos (when the result is true)
  const char* term;
};

// Each case runs over the whole text; the section is what lies between the
// keyword and the terminating keyword.
template <size_t N>
void RunScanCases(const ScanCase (&cases)[N]) {
  // b and e start at 0, so the scan has no bounds.
  for (const auto& c : cases) {
    int b = 0;
    int e = 0;
    // term starts as "stale", so a case that expects "" proves ParseStr overwrites it.
    std::string term = "stale";
    EXPECT_EQ(ParseStr(c.text, c.keyword, c.flags, c.terms, b, e, term), c.result) << c.name;
    if (c.result) {
      // Positions are 1-based and EndPos is exclusive. In "SELECT A FROM T WHERE X = 1", FROM
      // starts at 10 and WHERE at 17, so substr(9, 7) gives "FROM T ".
      EXPECT_EQ(c.text.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b)), c.section) << c.name;
      EXPECT_EQ(term, c.term) << c.name;
    }
  }
}

// Checks what hides the keyword from the scan. Quotes and comments always hide it. Round brackets
// hide nested text unless pfScanRoundBrackets is set, or a term itself holds a bracket. Square
// brackets are searched unless pfSkipSquareBrackets is set. A keyword must stand as a whole word
// and matches in any case. "WH%" matches the start of a word, and the term reported is only the
// matched part.
TEST(IB_ParseScanner, ParseStrQuotesCommentsBrackets) {
  // The single empty term is the end of the text, so the section runs to the last character.
  const std::vector<std::string> toEnd = {""};
  const ScanCase cases[] = {
      {"plain", "SELECT A FROM T WHERE X = 1", "FROM", 0, {"WHERE", ""}, true, "FROM T ", "WHERE"},
      {"keyword in single quotes", "SELECT 'FROM' X", "FROM", 0, toEnd, false, "", ""},
      {"double-quoted identifier", "SELECT \"FROM\" X", "FROM", 0, toEnd, false, "", ""},
      {"-- comment", "SELECT A -- FROM T\n, B", "FROM", 0, toEnd, false, "", ""},
      {"block comment", "SELECT A /* FROM T */ , B", "FROM", 0, toEnd, false, "", ""},
      {"term in comment", "SELECT A FROM T /* WHERE */ WHERE B", "FROM", 0, {"WHERE"}, true,
       "FROM T /* WHERE */ ", "WHERE"},
      {"term in literal", "SELECT A FROM T WHERE B = ' ORDER BY '", "WHERE", 0, {"ORDER-", "-BY", ""}, true,
       "WHERE B = ' ORDER BY '", ""},
      {"round brackets hide", "SELECT (SELECT B FROM U) X", "FROM", 0, toEnd, false, "", ""},
      {"inner FROM does not end WHERE", "SELECT A FROM T WHERE X = (SELECT MAX(Y) FROM U) ORDER BY A", "WHERE", 0,
       {"FROM", "ORDER-", "-BY", ""}, true, "WHERE X = (SELECT MAX(Y) FROM U) ", "ORDER BY"},
      {"pfScanRoundBrackets", "SELECT (SELECT B FROM U) X", "FROM", pfScanRoundBrackets, toEnd, true, "FROM U) X", ""},
      {"term ) switches nesting off", "SELECT (A FROM U) X", "FROM", 0, {")"}, true, "FROM U", ")"},
      {"bracketed term switches nesting off", "SELECT (A FROM U (+) B", "FROM", 0, {"(+)"}, true, "FROM U ",
       "(+)"},
      {"square brackets searched", "SELECT X[FROM] FROM T", "FROM", 0, toEnd, true, "FROM] FROM T", ""},
      {"pfSkipSquareBrackets", "SELECT X[FROM] FROM T", "FROM", pfSkipSquareBrackets, toEnd, true, "FROM T", ""},
      {"word boundary", "SELECT A FROM TWHERE", "FROM", 0, {"WHERE", ""}, true, "FROM TWHERE", ""},
      {"case-insensitive", "select a from t where b", "FROM", 0, {"WHERE"}, true, "from t ", "WHERE"},
      {"right-partial term", "SELECT A FROM T WHERE", "FROM", 0, {"WH%"}, true, "FROM T ", "WH"},
      {"no term found", "SELECT A FROM T", "FROM", 0, {"WHERE"}, false, "", ""},
      {"no keyword", "SELECT A", "FROM", 0, toEnd, false, "", ""},
      {"two-word keyword", "SELECT A FROM T GROUP  BY A HAVING X", "GROUP BY", 0, {"HAVING", ""}, true,
       "GROUP  BY A ", "HAVING"},
      {"two-word keyword, comment between", "SELECT A GROUP /* x */ BY A", "GROUP BY", 0, toEnd, true,
       "GROUP /* x */ BY A", ""},
      {"empty keyword: section from the start", "A = 1 ORDER BY B", "", 0, {"ORDER-", "-BY"}, true, "A = 1 ",
       "ORDER BY"},
  };
  // N is deduced from the array, so each test passes its table as it stands.
  RunScanCases(cases);
}

// A term ending in "-" followed by one starting in "-" forms a two-word term. Blanks, comments or
// line breaks may lie between the words, and it is reported with one blank, as "GROUP BY". Either
// half on its own is plain text and does not end the section.
TEST(IB_ParseScanner, ParseStrTwoWordTerms) {
  // "-BY" appears twice, once for each pair. The final "" lets the end of the text terminate too.
  const std::vector<std::string> terms = {"HAVING", "ORDER-", "-BY", "GROUP-", "-BY", "FOR-", "-UPDATE", ""};
  const ScanCase cases[] = {
      {"blanks", "SELECT A FROM T WHERE X=1 GROUP   BY A", "WHERE", 0, terms, true, "WHERE X=1 ", "GROUP BY"},
      {"block comment between", "SELECT A FROM T WHERE X=1 GROUP /* c */ BY A", "WHERE", 0, terms, true,
       "WHERE X=1 ", "GROUP BY"},
      {"line comment between", "SELECT A FROM T WHERE X=1 GROUP -- c\r\n  BY A", "WHERE", 0, terms, true,
       "WHERE X=1 ", "GROUP BY"},
      {"line break between", "WHERE X=1 ORDER\nBY A", "WHERE", 0, terms, true, "WHERE X=1 ", "ORDER BY"},
      {"first half alone", "WHERE X=1 GROUP A", "WHERE", 0, terms, true, "WHERE X=1 GROUP A", ""},
      {"first half then other term", "WHERE X=1 GROUP HAVING Y", "WHERE", 0, terms, true, "WHERE X=1 GROUP ",
       "HAVING"},
      {"second half alone", "WHERE BY = 1", "WHERE", 0, terms, true, "WHERE BY = 1", ""},
      {"FOR UPDATE", "WHERE X=1 FOR UPDATE", "WHERE", 0, terms, true, "WHERE X=1 ", "FOR UPDATE"},
  };
  RunScanCases(cases);
}

TEST(IB_ParseScanner, ParseStrPositionsAndTerminators) {
  int b = 0;
  int e = 0;
  std::string term;
  // ';' ends the scan even before the keyword: False, both positions there.
  EXPECT_FALSE(ParseStr("SELECT A; WHERE B", "WHERE", 0, {";", ""}, b, e, term));
  EXPECT_EQ(b, 9);
  EXPECT_EQ(e, 9);
  EXPECT_EQ(term, ";");
  // After the keyword it terminates the section.
  b = e = 0;
  // FROM is at 10 and ';' at 16. EndPos points at the terminator, which is not part of the
  // section.
  EXPECT_TRUE(ParseStr("SELECT A FROM T; X", "FROM", 0, {";", ""}, b, e, term));
  EXPECT_EQ(b, 10);
  EXPECT_EQ(e, 16);
  EXPECT_EQ(term, ";");
  // A ';' inside a literal does not count.
  b = e = 0;
  EXPECT_TRUE(ParseStr("FROM T WHERE A = ';'", "FROM", 0, {";", ""}, b, e, term));
  // No ';' is found outside the literal, so the "" term ends the section at 21, the text's 20
  // characters plus one.
  EXPECT_EQ(e, 21);
  EXPECT_EQ(term, "");
  // The empty term: the end of the text ends the section, EndPos one past it.
  const std::string text = "SELECT A FROM T";
  b = e = 0;
  EXPECT_TRUE(ParseStr(text, "FROM", 0, {""}, b, e, term));
  EXPECT_EQ(b, 10);
  EXPECT_EQ(e, static_cast<int>(text.size()) + 1);
  EXPECT_EQ(term, "");
  // The scan range: BegPos and EndPos bound it.
  b = 10;
  e = 0;
  EXPECT_FALSE(ParseStr("SELECT A FROM T", "SELECT", 0, {""}, b, e, term));
  // The scan stops before position 8, ahead of the FROM at 10.
  b = 1;
  e = 8;
  EXPECT_FALSE(ParseStr("SELECT A FROM T", "FROM", 0, {""}, b, e, term));
  // A start past the 8 characters of "SELECT A" finds nothing, even with the empty keyword.
  b = 20;
  e = 0;
  EXPECT_FALSE(ParseStr("SELECT A", "", 0, {""}, b, e, term));
  b = e = 0;
  // Empty text gives false even with an empty keyword.
  EXPECT_FALSE(ParseStr("", "", 0, {""}, b, e, term));
}

// pfFirstToken only accepts the keyword as the first token; leading blanks and comments don't
// count as tokens. pfPairedTokens needs a term right after the keyword. Without pfFirstToken a
// broken pair makes the search resume at the next keyword. With a single "" entry the section is
// the keyword alone, with no trailing blank. pfSkipBegEndBrackets hides terminators inside
// BEGIN...END and CASE...END, nested or not.
TEST(IB_ParseScanner, ParseStrFirstTokenAndPairs) {
  const ScanCase cases[] = {
      {"first token", "  INSERT INTO T VALUES (1)", "INSERT", pfFirstToken | pfPairedTokens, {"INTO"}, true,
       "INSERT ", "INTO"},
      {"not first", "X INSERT INTO T", "INSERT", pfFirstToken | pfPairedTokens, {"INTO"}, false, "", ""},
      {"comment first", "/* x */ INSERT INTO T", "INSERT", pfFirstToken | pfPairedTokens, {"INTO"}, true,
       "INSERT ", "INTO"},
      {"pair broken", "EXECUTE BLOCK AS", "EXECUTE", pfFirstToken | pfPairedTokens, {"PROCEDURE"}, false, "", ""},
      {"pair", "EXECUTE PROCEDURE P", "EXECUTE", pfFirstToken | pfPairedTokens, {"PROCEDURE"}, true, "EXECUTE ",
       "PROCEDURE"},
      {"paired, search resumes", "A EXECUTE B EXECUTE PROCEDURE", "EXECUTE", pfPairedTokens, {"PROCEDURE"}, true,
       "EXECUTE ", "PROCEDURE"},
      {"single nil entry, paired", "UPDATE T SET A = 1", "UPDATE", pfFirstToken | pfPairedTokens, {""}, true,
       "UPDATE", ""},
      {"BEGIN/END skipped", "EXECUTE BLOCK AS BEGIN X = 1; IF (A) THEN BEGIN END END; NEXT", "",
       pfSkipBegEndBrackets, {";"}, true, "EXECUTE BLOCK AS BEGIN X = 1; IF (A) THEN BEGIN END END", ";"},
      {"CASE counts as a block", "SELECT CASE WHEN A THEN ';' END; X", "", pfSkipBegEndBrackets, {";"}, true,
       "SELECT CASE WHEN A THEN ';' END", ";"},
  };
  RunScanCases(cases);
}

TEST(IB_ParseScanner, ParseStrTermEscapes) {
  int b = 0;
  int e = 0;
  std::string term;
  // #59 and \; both stand for ';'.
  EXPECT_TRUE(ParseStr("FROM T; X", "FROM", 0, {"#59"}, b, e, term));
  EXPECT_EQ(term, ";");
  b = e = 0;
  // "#59" and "\\;" concatenate into the two-character term ";;". Its first ';' is the 8th
  // character of "FROM T ;; X".
  EXPECT_TRUE(ParseStr("FROM T ;; X", "FROM", 0, {"#59\\;"}, b, e, term));
  EXPECT_EQ(term, ";;");
  EXPECT_EQ(e, 8);
  // A quoted term lets the scan look inside literals.
  b = e = 0;
  // The term keeps its quotes and matches the literal as a whole. Its opening quote is the 18th
  // character, so EndPos is 18.
  EXPECT_TRUE(ParseStr("FROM T WHERE A = 'X'", "FROM", 0, {"'X'"}, b, e, term));
  EXPECT_EQ(e, 18);
}

// The scanner state before UpdateState looks at the 1-based pos, and the x fields expected after
// it. xSkip is how many characters the call consumed, 0 when nothing there changes the state. A
// "--" comment sets both the line and block flags and closes only at CR LF, with a skip of 2. A
// "//" comment sets the line flag alone and closes at a single LF. A round count of INT_MIN,
// nesting switched off, is left unchanged by brackets.
struct StateCase {
  const char* text;
  int pos;
  bool lit1, lit2, line, block;
  int round;
  // expected
  bool xLit1, xLit2, xLine, xBlock;
  int xRound, xSkip;
};

TEST(IB_ParseScanner, UpdateState) {
  const StateCase cases[] = {
      {"'a'", 1, false, false, false, false, 0, true, false, false, false, 0, 1},
      {"'a'", 3, true, false, false, false, 0, false, false, false, false, 0, 1},
      {"a''b", 3, true, false, false, false, 0, false, false, false, false, 0, 1},  // doubled quote closes
      {"\"x'\"", 3, false, true, false, false, 0, false, true, false, false, 0, 0},  // ' inside "..."
      {"(", 1, false, false, false, false, 0, false, false, false, false, 1, 1},
      {")", 1, false, false, false, false, 0, false, false, false, false, -1, 1},
      {"(", 1, false, false, false, false, INT_MIN, false, false, false, false, INT_MIN, 1},
      {"--x", 1, false, false, false, false, 0, false, false, true, true, 0, 2},
      {"//x", 1, false, false, false, false, 0, false, false, true, false, 0, 2},
      {"/*x", 1, false, false, false, false, 0, false, false, false, true, 0, 2},
      {"*/", 1, false, false, false, true, 0, false, false, false, false, 0, 2},
      {"a\r\nb", 2, false, false, true, true, 0, false, false, false, false, 0, 2},
      {"a\nb", 2, false, false, true, false, 0, false, false, false, false, 0, 1},
      {"a\n", 2, false, false, true, false, 0, false, false, false, false, 0, 1},  // next past the end
      {"a", 2, false, false, true, false, 0, false, false, false, false, 0, 0},    // both past the end
      {"x(", 2, false, false, true, false, 0, false, false, true, false, 0, 0},    // nothing else in a comment
  };
  for (const auto& c : cases) {
    bool l1 = c.lit1, l2 = c.lit2, lc = c.line, bc = c.block;
    int round = c.round;
    // square is always 0 and skip starts at -1, so each case shows that UpdateState sets skip
    // itself.
    int square = 0;
    int skip = -1;
    UpdateState(c.text, c.pos, l1, l2, lc, bc, round, square, skip);
    EXPECT_EQ(l1, c.xLit1) << c.text << " @" << c.pos;
    EXPECT_EQ(l2, c.xLit2) << c.text << " @" << c.pos;
    EXPECT_EQ(lc, c.xLine) << c.text << " @" << c.pos;
    EXPECT_EQ(bc, c.xBlock) << c.text << " @" << c.pos;
    EXPECT_EQ(round, c.xRound) << c.text << " @" << c.pos;
    EXPECT_EQ(skip, c.xSkip) << c.text << " @" << c.pos;
  }
}

// xBeg and xEnd are the 1-based positions of the opening and closing quotes, for example 6 and 10
// in "USER 'abc'". With mustBeFirst, only blanks and comments may come before the literal. The
// literal is returned without its quotes and with doubled quotes collapsed. A literal left open
// fails and leaves lit empty.
TEST(IB_ParseScanner, GetNextLiteral) {
  struct {
    const char* text;
    int beg;
    bool mustBeFirst;
    bool result;
    const char* literal;
    int xBeg, xEnd;
  } const cases[] = {
      {"USER 'abc'", 5, false, true, "abc", 6, 10},
      {"USER 'abc'", 1, true, false, "", 0, 0},
      {"USER 'abc'", 1, false, true, "abc", 6, 10},
      {" /* 'no' */ 'yes'", 1, true, true, "yes", 13, 17},
      {"-- 'no'\n\"it\"\"s\"", 1, true, true, "it\"s", 9, 15},
      {"'it''s'", 1, true, true, "it's", 1, 7},
      {"'open", 1, false, false, "", 0, 0},
      {"none", 1, false, false, "", 0, 0},
  };
  for (const auto& c : cases) {
    int b = c.beg;
    int e = 0;
    std::string lit;
    EXPECT_EQ(GetNextLiteral(c.text, b, e, c.mustBeFirst, lit), c.result) << c.text;
    EXPECT_EQ(lit, c.literal) << c.text;
    if (c.result) {
      EXPECT_EQ(b, c.xBeg) << c.text;
      EXPECT_EQ(e, c.xEnd) << c.text;
    }
  }
}

TEST(IB_ParseScanner, SubstMacros) {
  // Unknown names come back in brackets, which makes each expansion visible. NEST returns another
  // macro, so the result shows the replacement is expanded again. SELF returns itself. QUOTE
  // returns a macro inside double quotes, which stays as text.
  const TIB_GetMacroProc proc = [](const std::string& name) -> std::string {
    if (name == "NEST") return "<<INNER>>";
    if (name == "SELF") return "<<SELF>>";
    if (name == "QUOTE") return "\"<<INNER>>\"";
    return "[" + name + "]";
  };
  struct {
    const char* text;
    const char* beg;
    const char* end;
    bool ignoreQuoted;
    const char* expected;
  } const cases[] = {
      {"<<A B>>", "<<", ">>", false, "[A B]"},
      {"<<A+B>>", "<<", ">>", false, "<<A+B>>"},  // + cancels the macro
      {"x <A> y", "<", ">", false, "x <A> y"},     // one character means it doubled: <<, >>
      {"x <<A>> y", "<", ">", false, "x [A] y"},
      {"\"<<A>>\" <<A>>", "<<", ">>", true, "\"<<A>>\" [A]"},
      {"\"<<A>>\" <<A>>", "<<", ">>", false, "\"[A]\" [A]"},
      {"<<\"x y\".Z>>", "<<", ">>", false, "[\"x y\".Z]"},
      {"<<NEST>>", "<<", ">>", false, "[INNER]"},
      {"<<QUOTE>>", "<<", ">>", false, "\"<<INNER>>\""},  // replacement's quoted text untouched
      {"a <<OPEN", "<<", ">>", false, "a <<OPEN"},        // left open: kept as text
      {"a <<", "<<", ">>", false, "a <<"},
      {"<<a#1%,-.:_|~ 9>>", "<<", ">>", false, "[a#1%,-.:_|~ 9]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubstMacros(c.text, proc, c.beg, c.end, c.ignoreQuoted), c.expected) << c.text;
  }
  // With no macro procedure the result is empty, not the input text.
  EXPECT_EQ(SubstMacros("<<A>>", nullptr, "<<", ">>", false), "");
  // A macro that expands to itself stops expanding.
  EXPECT_NE(SubstMacros("<<SELF>>", proc, "<<", ">>", false).find("<<SELF>>"), std::string::npos);
}

struct ItemsCase {
  const char* text;
  // space and crlf make blanks and line breaks separate items. singleQuotes keeps single-quoted
  // text as one item, and trim strips blanks from each item.
  bool space, crlf, singleQuotes, trim;
  const char* delims;
  std::vector<std::string> items;
};

TEST(IB_ParseScanner, ExtractItemsIntoList) {
  const ItemsCase cases[] = {
      {"a, b;c", false, false, true, true, ";,", {"a", "b", "c"}},
      {"a, b;c", false, false, true, false, ";,", {"a", " b", "c"}},
      {"'x,y',z", false, false, true, true, ";,", {"'x,y'", "z"}},
      {"'x,y',z", false, false, false, true, ";,", {"'x", "y'", "z"}},
      {"\"a,b\",c", false, false, true, true, ";,", {"\"a,b\"", "c"}},
      {"[a,b],{c;d},e", false, false, true, true, ";,", {"[a,b]", "{c;d}", "e"}},
      {"a b  c", true, false, true, true, ";,", {"a", "b", "c"}},
      {"a , b", true, false, true, true, ";,", {"a", "b"}},
      {"a b", false, false, true, true, " ", {"a", "b"}},  // a blank delimiter means blanks separate
      {"a\r\nb", false, true, true, true, ";,", {"a", "b"}},
      {"a\r\nb", false, false, true, true, ";,", {"a\r\nb"}},
      {"a\nb", false, false, true, true, "\n", {"a", "b"}},
      {"a[b", false, false, true, true, "[", {"a", "b"}},
      {"a,,b", false, false, true, true, ";,", {"a", "", "b"}},
      {"a,b,", false, false, true, true, ";,", {"a", "b"}},
      {"", false, false, true, true, ";,", {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    // The "old" entry never shows up in the expected lists, so ExtractItemsIntoList replaces the
    // list's contents. Double quotes, [] and {} always group. Two delimiters in a row give an
    // empty item, but a trailing delimiter gives none.
    list.Add("old");
    ExtractItemsIntoList(c.text, list, c.space, c.crlf, c.singleQuotes, c.trim, c.delims);
    EXPECT_EQ(list.ToVector(), c.items) << c.text;
  }
  TStringList list;
  list.Add("A");
  list.Add("B");
  // The items are joined with the separator, and no separator is added after the last one.
  EXPECT_EQ(CompactListIntoItems(list, ", "), "A, B");
}

// Names split at ',', ';' and CR LF, and at blanks only when space is set. Double quotes and
// square brackets keep their contents, commas included, within one name.
TEST(IB_ParseScanner, ExtractFieldsIntoList) {
  struct {
    const char* text;
    bool space;
    std::vector<std::string> names;
  } const cases[] = {
      {"A, B;C\r\nD", false, {"A", "B", "C", "D"}},
      {"A B", false, {"A B"}},
      {"A B", true, {"A", "B"}},
      {"\"A B\", T.\"C,D\"", true, {"\"A B\"", "T.\"C,D\""}},
      {"A[1,2], B", false, {"A[1,2]", "B"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    ExtractFieldsIntoList(c.text, list, c.space);
    EXPECT_EQ(list.ToVector(), c.names) << c.text;
  }
  int pos = 1;
  // pos starts at 1 and ends at 3, past the ';' that closed the name.
  EXPECT_EQ(ExtractFieldName("A;B", pos, false), "A");
  EXPECT_EQ(pos, 3);
  // A position past the text gives nothing.
  for (int past : {4, 9}) {
    pos = past;
    EXPECT_EQ(ExtractFieldName("A;B", pos, false), "");
    // A start past the text sets pos to 4, one past the 3 characters of "A;B".
    EXPECT_EQ(pos, 4);
  }
}

// beg is 1-based and end is exclusive: 2..4 gives "bc". An end of 0 means the rest of the text,
// and an end past the text is clamped. A beg of 0, an end at or before beg, or a beg past the text
// all give an empty result.
TEST(IB_ParseScanner, SubStrings) {
  struct {
    int beg, end;
    const char* expected;
  } const cases[] = {
      {2, 4, "bc"}, {2, 0, "bcdef"}, {0, 3, ""}, {3, 3, ""}, {4, 2, ""}, {1, 99, "abcdef"}, {7, 0, ""},
  };
  for (const auto& c : cases) {
    std::string dest = "stale";
    SubStrings("abcdef", dest, c.beg, c.end);
    EXPECT_EQ(dest, c.expected) << c.beg << ".." << c.end;
  }
}

// The range beg..end (end exclusive) is replaced by the trimmed source, set off by CR LF on each
// side. The blanks next to the cut are trimmed as well. In the first case, 17..27 covers "WHERE
// X=1 " and ORDER starts at 27. A beg of -1 puts the source in front of the target. With append,
// the range is ignored and the source goes last.
TEST(IB_ParseScanner, StuffStrings) {
  struct {
    const char* target;
    const char* source;
    int beg, end;
    bool append;
    const char* expected;
  } const cases[] = {
      {"SELECT A FROM T WHERE X=1 ORDER BY A", " WHERE Y=2 ", 17, 27, false,
       "SELECT A FROM T\r\nWHERE Y=2\r\nORDER BY A"},
      {"SELECT A FROM T WHERE X=1", "WHERE Y=2", 17, 26, false, "SELECT A FROM T\r\nWHERE Y=2"},
      {"A B C", "", 3, 4, false, "A\r\nC"},  // an empty source removes the range
      {"SELECT A ", "WHERE B", 0, 0, true, "SELECT A\r\nWHERE B"},
      {" SELECT A ", " WITH X ", -1, 0, false, "WITH X\r\nSELECT A"},
      {"SELECT A", "WHERE B", 5, 2, true, "SELECT A\r\nWHERE B"},
  };
  for (const auto& c : cases) {
    std::string t = c.target;
    StuffStrings(t, c.source, c.beg, c.end, c.append);
    EXPECT_EQ(t, c.expected) << c.target;
  }
}

}  // namespace
}  // namespace lumbro
