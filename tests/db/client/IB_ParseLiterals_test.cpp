// SQL literals, quote-safe search, tokens, WHERE building, table names and
// LIKE matching.
#include <gtest/gtest.h>

#include <limits>

#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "rtl/rtlFormat.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

// ---------------------------------------------------------------------------
// isLitCriteria / cvLitCriteria / mkLitCriteria / stLitCriteria

struct IsLitCase {
  const char* text;
  // ' ' accepts either quote character, and '#' also accepts #nn character codes.
  char lit;
  bool expected;
};

// Surrounding blanks are ignored, and a literal needs at least two characters. In '#' mode, codes
// may stand alone or mix with quoted parts, but every code needs its '#' and must end in digits.
// In blank mode, both quote kinds and codes are accepted.
TEST(IB_ParseLiterals, IsLitCriteria) {
  const IsLitCase cases[] = {
      {"'abc'", '\'', true},
      {"  'abc'  ", '\'', true},
      {"'", '\'', false},  // shorter than 2
      {"abc", '\'', false},
      {"\"Col\"", '"', true},
      {"\"Col\"", '\'', false},
      {"\"Col\"", ' ', true},
      {"'x'", ' ', true},
      {"#13#10", '#', true},
      {"'abc'#13#10", '#', true},
      {"#9'x'", '#', true},
      {"#9'x'", ' ', true},
      {"#13x", '#', false},
      {"13#10", '#', false},  // digits without their #
      {"#", '#', false},
      {"#13#10", '\'', false},  // code form only with # or blank
      {"''", '#', true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLitCriteria(c.text, c.lit), c.expected) << c.text << " lit " << c.lit;
  }
}

struct CvLitCase {
  std::string text;
  char lit;
  std::string expected;
};

// The text is wrapped in the chosen quote and that quote is doubled inside. Empty text gives an
// empty pair, with '#' using single quotes. In '#' mode, control characters become #nn outside the
// quotes. A leading or trailing one produces no empty quoted part, as the "\tx" and "x\t" cases
// show.
TEST(IB_ParseLiterals, CvLitCriteria) {
  const CvLitCase cases[] = {
      {"it's", '\'', "'it''s'"},
      {"", '\'', "''"},
      {"", '#', "''"},
      {"", '"', "\"\""},
      {"say \"hi\"", '"', "\"say \"\"hi\"\"\""},
      {"A\r\nB", '#', "'A'#13#10'B'"},
      {"\tx", '#', "#9'x'"},
      {"x\t", '#', "'x'#9"},
      {"\r\n", '#', "#13#10"},
      {"it's", '#', "'it''s'"},
      {"A\r\nB", '\'', "'A\r\nB'"},  // only the # mode writes codes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cvLitCriteria(c.text, c.lit), c.expected) << c.text;
  }
  // mkLitCriteria leaves an existing literal as it is and quotes anything else.
  EXPECT_EQ(mkLitCriteria("'done'", '\''), "'done'");
  EXPECT_EQ(mkLitCriteria("x", '\''), "'x'");
}

TEST(IB_ParseLiterals, CvLitCriteriaReadsBack) {
  // The inputs include a lone quote, text that looks like codes and non-ASCII bytes. Each one must
  // come back unchanged after a '#'-mode conversion and read-back.
  for (const std::string text : {"", "it's", "A\r\nB", "\t", "'", "x'#13'y", "\xE9t\xE9"}) {
    EXPECT_EQ(stLitCriteria(cvLitCriteria(text, '#'), '#', false), text) << text;
  }
}

struct StLitCase {
  const char* text;
  char lit;
  bool allowWhitespace;
  const char* expected;
};

// A single literal is unquoted, and doubled quotes collapse. Surrounding blanks are allowed only
// with `allowWhitespace`. Text that is not one complete literal, such as plain words, a
// concatenation or an unterminated quote, is returned unchanged. '#' mode also decodes codes.
TEST(IB_ParseLiterals, StLitCriteria) {
  const StLitCase cases[] = {
      {"'abc'", '\'', false, "abc"},
      {"'it''s'", '\'', false, "it's"},
      {"''", '\'', false, ""},
      {" \"Col\" ", '"', true, "Col"},
      {" \"Col\" ", '"', false, " \"Col\" "},  // blanks not allowed: unchanged
      {"abc", '\'', false, "abc"},               // not a literal: unchanged
      {"'a' + 'b'", '\'', true, "'a' + 'b'"},    // no concatenation here
      {"'a'#13#10", '#', false, "a\r\n"},
      {"\"x\"", ' ', false, "x"},
      {"'unterminated", '\'', false, "'unterminated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stLitCriteria(c.text, c.lit, c.allowWhitespace), c.expected) << c.text;
  }
}

struct ExLitCase {
  const char* text;
  char lit;
  // ws allows blanks between parts. `plus` and `pipe` allow + and || between them. `hangChars`
  // lets the scan stop at trailing text after a blank. `hangConcat` accepts a dangling operator.
  bool ws, plus, pipe, hangChars, hangConcat;
  bool result;
  const char* value;
  // endPos is the 1-based position where the scan stopped: one past the end on success, or the
  // offending character on failure.
  int endPos;
};

// A worked example: "'a' || 'b' + \"c\"" is 16 characters long, so success leaves e at 17. With ||
// not allowed, e stops at 5 on the '|'. An unterminated "'ab" leaves e past the end at 4 and fails
// even with both hang flags set.
TEST(IB_ParseLiterals, ExLitCriteriaConcatenation) {
  const ExLitCase cases[] = {
      {"'a' || 'b' + \"c\"", ' ', true, true, true, false, false, true, "abc", 17},
      {"'a' || 'b' +", ' ', true, true, true, false, false, false, "", 13},  // hanging +
      {"'a' || 'b' +", ' ', true, true, true, false, true, true, "ab", 13},
      {"'a' || 'b'", ' ', true, false, false, false, false, false, "", 5},  // || not allowed
      {"'a'+'b'", '\'', false, true, false, false, false, true, "ab", 8},
      {"'a' 'b'", ' ', true, true, true, false, false, false, "", 5},  // blank needs an operator
      {"'a' 'b'", ' ', true, true, true, true, false, true, "a", 5},   // ... unless tolerated
      {"'a'\"b\"", ' ', false, false, false, false, false, true, "ab", 7},
      {"''", '\'', false, false, false, false, false, true, "", 3},  // empty literal counts
      {"", '\'', false, false, false, false, false, false, "", 1},
      {"", '\'', false, false, false, false, true, false, "", 1},  // well formed, no value
      {"'ab", '\'', false, false, false, true, true, false, "", 4},  // open at the end
      {"#65#66'C'", '#', false, false, false, false, false, true, "ABC", 10},
      {"#65#66'C'", ' ', false, false, false, false, false, true, "ABC", 10},
      {"'x' junk", ' ', true, true, true, true, false, true, "x", 5},
      {"'x'junk", ' ', false, false, false, false, false, false, "", 4},
  };
  for (const auto& c : cases) {
    // `value` starts as "stale" so each failing case proves it is cleared. e of 0 lets the scan
    // run to the end of the text.
    std::string value = "stale";
    int b = 1;
    int e = 0;
    EXPECT_EQ(exLitCriteria(c.text, value, b, e, c.lit, c.ws, c.plus, c.pipe, c.hangChars, c.hangConcat), c.result)
        << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(e, c.endPos) << c.text;
  }
}

TEST(IB_ParseLiterals, ExLitCriteriaRange) {
  // The scan stops before EndPos.
  std::string value;
  int b = 3;
  int e = 8;
  // b=3 starts at the quote. With e=8 the ';' at position 7 is inside the range and is not a
  // literal part, so the scan fails.
  EXPECT_TRUE(exLitCriteria("x='ab'; y", value, b, e, '\'', false, false, false, false, false) == false);
  b = 3;
  e = 7;
  // With e=7 the range ends just after the closing quote, so the literal alone is read.
  EXPECT_TRUE(exLitCriteria("x='ab'; y", value, b, e, '\'', false, false, false, false, false));
  EXPECT_EQ(value, "ab");
  EXPECT_EQ(e, 7);
}

// ---------------------------------------------------------------------------
// Quote-safe search

struct PosCase {
  const char* text;
  int start;
  int expected;
};

// Positions are 1-based, and 0 means not found.
TEST(IB_ParseLiterals, GetLitSafePos) {
  // '=' outside double quotes only; single quotes do not protect.
  const PosCase cases[] = {
      {"\"x=y\"=1", 1, 6},
      {"a=b", 1, 2},
      {"a=b", 3, 0},
      {"'a=b'=c", 1, 3},
      {"", 1, 0},
      {"a=b", 0, 2},  // below 1 means 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getLitSafePos('=', c.text, c.start, true, false), c.expected) << c.text;
  }
  // With the last flag set, single quotes also protect, so the '=' inside them is skipped.
  EXPECT_EQ(getLitSafePos('=', "'a=b'=c", 1, true, true), 6);
  EXPECT_EQ(getLitSafePos('=', "'\"'=\"=\"", 1, true, true), 4);  // a " inside single quotes does not toggle
}

// getLitsRoundSafePos skips brackets and quotes. Searching for ')' finds the first closing bracket
// that is not matched, at 6.
TEST(IB_ParseLiterals, RoundSafeAndFromRight) {
  EXPECT_EQ(getLitsRoundSafePos(',', "f(a,b),c", 1), 7);
  EXPECT_EQ(getLitsRoundSafePos(')', "a(b)c)d", 1), 6);  // the matching bracket
  EXPECT_EQ(getLitsRoundSafePos(',', "')',x", 1), 4);
  EXPECT_EQ(getLitsRoundSafePos(',', "abc", 1), 0);

  // The search runs from the right and skips double-quoted text. A start of 3 begins the search at
  // or before position 3, so the '.' at 4 is passed over.
  EXPECT_EQ(getLitSafePosFromRight('.', "A.B.C", 0, false), 4);
  EXPECT_EQ(getLitSafePosFromRight('.', "A.\"B.C\"", 0, false), 2);
  // With the stop flag set, a blank reached before any '.' ends the search with 0.
  EXPECT_EQ(getLitSafePosFromRight('.', "A.B C", 0, true), 0);  // gives up at the blank
  EXPECT_EQ(getLitSafePosFromRight('.', "X A.B", 0, true), 4);
  EXPECT_EQ(getLitSafePosFromRight('.', "A.B.C", 3, false), 2);
}

struct StrPosCase {
  const char* sub;
  const char* text;
  // Each flag switches off matching inside that kind of region: single quotes, double quotes,
  // round brackets, square brackets or comments.
  bool ignoreCase, sq, dq, round, square, comments;
  int expected;
};

// When single and double quotes are skipped, 'from' in quotes is passed over for the keyword at
// 15. When nothing is skipped, the quoted copy at 9 matches. Without ignoreCase, the lowercase
// text never matches. Both comment styles are skipped only when their flag is set.
TEST(IB_ParseLiterals, GetStrPos) {
  const StrPosCase cases[] = {
      {"FROM", "select 'from' from t", true, true, true, false, false, false, 15},
      {"FROM", "select 'from' from t", true, false, false, false, false, false, 9},
      {"FROM", "select 'from' from t", false, true, true, false, false, false, 0},
      {"X", "(X) X", false, true, true, true, false, false, 5},
      {"X", "[X] X", false, true, true, false, true, false, 5},
      {"X", "/* X */ X", false, true, true, false, false, true, 9},
      {"X", "-- X\nX", false, true, true, false, false, true, 6},
      {"X", "/* X */ X", false, true, true, false, false, false, 4},
      {"\"A\"", "\"A\"", false, false, false, false, false, false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getStrPos(c.sub, c.text, 1, c.ignoreCase, c.sq, c.dq, c.round, c.square, c.comments), c.expected)
        << c.sub << " in " << c.text;
  }
}

TEST(IB_ParseLiterals, LitSafeStrPos) {
  // With both quote kinds protected, only the bare "ab" at 11 matches, and case is ignored.
  // Clearing the first flag lets the single-quoted copy at 2 match.
  EXPECT_EQ(getLitSafeStrPos("AB", "'ab' \"ab\" ab", 1, true, true, true), 11);
  EXPECT_EQ(getLitSafeStrPos("AB", "'ab' \"ab\" ab", 1, false, true, true), 2);
  EXPECT_EQ(getLitSafeStrPos("AB", "\"ab\" AB", 1, true, false, true), 6);  // case counts inside "
  EXPECT_EQ(getLitSafeStrPos("=", "\"a=b\"=c", 1, true, true, true), 6);

  // Text in brackets and quotes is skipped, and both -- and // line comments hide the text up to
  // the line end.
  EXPECT_EQ(getLitsRoundSafeStrPos("AND", "(A AND B) AND C", 1, true, true), 11);
  // With the last flag set, AND must stand as a whole word, so BRAND is passed over. Clearing the
  // flag matches inside BRAND at 3.
  EXPECT_EQ(getLitsRoundSafeStrPos("AND", "BRAND AND C", 1, true, true), 7);
  EXPECT_EQ(getLitsRoundSafeStrPos("AND", "BRAND AND C", 1, true, false), 3);
  EXPECT_EQ(getLitsRoundSafeStrPos("AND", "-- AND\nAND", 1, true, true), 8);
  EXPECT_EQ(getLitsRoundSafeStrPos("AND", "// AND\nAND", 1, true, true), 8);
  EXPECT_EQ(getLitsRoundSafeStrPos("AND", "'AND' AND", 1, true, true), 7);
}

TEST(IB_ParseLiterals, CharIsDelimiter) {
  // '+' and '-' count as delimiters only with the third flag, and '.' only with the first. ':' is
  // not one with all flags clear.
  EXPECT_FALSE(CharIsDelimiter('+', true, true, false, true));
  EXPECT_TRUE(CharIsDelimiter('+', false, false, true, false));
  EXPECT_FALSE(CharIsDelimiter('.', false, true, true, true));
  EXPECT_TRUE(CharIsDelimiter('.', true, false, false, false));
  EXPECT_TRUE(CharIsDelimiter('-', false, false, true, false));
  EXPECT_FALSE(CharIsDelimiter(':', false, false, false, false));
  for (char c : std::string("!()*,/;<=>?| \t")) EXPECT_TRUE(CharIsDelimiter(c, false, false, false, false)) << c;
  for (char c : std::string("aZ09_$#%&'\"[]")) EXPECT_FALSE(CharIsDelimiter(c, false, false, false, false)) << c;
}

// ---------------------------------------------------------------------------
// Tokens

struct TokenCase {
  const char* text;
  TIB_ParseOptions options;
  std::vector<std::string> tokens;
};

// getNextToken may move b forward past blanks. The token spans [b, e) in 1-based positions, hence
// substr(b-1, e-b). The next scan starts at e.
std::vector<std::string> Tokens(const std::string& text, TIB_ParseOptions options) {
  std::vector<std::string> r;
  int b = 1;
  for (;;) {
    int e = 0;
    bool nl = false;
    if (!getNextToken(text, b, e, nl, options)) break;
    r.push_back(text.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b)));
    b = e;
  }
  return r;
}

// poWantIdent keeps a call with its nested brackets, a dotted name and a bracketed name as one
// token each. Without it or poIgnorePeriod, the period splits. '+' splits only with poWantMath,
// '-' unless poIgnoreDash, and ':' unless poIgnoreColon. Blank or empty text yields no tokens.
TEST(IB_ParseLiterals, GetNextToken) {
  const TokenCase cases[] = {
      {"UPPER(NAME) = 'X'", poWantIdent | poWantSingleQuoteLit, {"UPPER(NAME)", "=", "'X'"}},
      {"NOT (A = 1)", poWantIdent, {"NOT", "(", "A", "=", "1", ")"}},
      {"T.COL, X", poWantIdent, {"T.COL", ",", "X"}},
      {"T.COL", 0, {"T", ".", "COL"}},
      {"T.COL", poIgnorePeriod, {"T.COL"}},
      {"[a b] c", poWantIdent, {"[a b]", "c"}},
      {"'it''s' x", poWantSingleQuoteLit, {"'it''s'", "x"}},
      {"ab'cd'", poWantSingleQuoteLit, {"ab", "'cd'"}},  // a quote not at the start ends the token
      {"\"My Col\"=1", poWantDoubleQuoteLit, {"\"My Col\"", "=", "1"}},
      {"a-b", 0, {"a", "-", "b"}},
      {"a-b", poIgnoreDash, {"a-b"}},
      {"a+b", 0, {"a+b"}},
      {"a+b", poWantMath, {"a", "+", "b"}},
      {":P", 0, {":", "P"}},
      {":P", poIgnoreColon, {":P"}},
      {"F(a, (b)) x", poWantIdent, {"F(a, (b))", "x"}},
      {"A = (1)", poWantIdent, {"A", "=", "(", "1", ")"}},  // an operator does not take the bracket
      {"   ", 0, {}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.text, c.options), c.tokens) << c.text;
  }
}

TEST(IB_ParseLiterals, GetNextTokenNewLineAndUnfinishedQuote) {
  int b = 1;
  int e = 0;
  bool nl = false;
  // Starting at 2, the scan skips the line break and blanks, moves b to the 'b' at 6, sets e to 7
  // and raises nl.
  ASSERT_TRUE(getNextToken("a\r\n  b", b = 2, e = 0, nl, 0));
  EXPECT_TRUE(nl);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(e, 7);

  struct {
    const char* text;
    TIB_ParseOptions options;
    const char* message;
  } const unfinished[] = {
      {"'abc", poWantSingleQuoteLit, "Incomplete single quote literal string"},
      {"'it''s", poWantSingleQuoteLit, "Incomplete single quote literal string"},
      {"\"abc", poWantDoubleQuoteLit, "Incomplete double quote literal string"},
  };
  // A quote left open under its option throws EIB_Error. A doubled quote at the end, as in
  // "'it''s", still counts as open.
  for (const auto& u : unfinished) {
    b = 1;
    e = 0;
    try {
      getNextToken(u.text, b, e, nl, u.options);
      ADD_FAILURE() << u.text;
    } catch (const EIB_Error& ex) {
      EXPECT_STREQ(ex.what(), u.message);
    }
  }
  // Without the quote option the quote is plain text.
  b = 1;
  e = 0;
  EXPECT_TRUE(getNextToken("'abc", b, e, nl, 0));
}

// The first token is returned and s keeps the rest, with leading blanks removed. A sign joins the
// number that follows unless poWantOperator is set. Literals joined by || form one token. Square
// brackets are stripped from a name. Blank input leaves both the token and s empty.
TEST(IB_ParseLiterals, PluckFirstToken) {
  struct {
    const char* text;
    TIB_ParseOptions options;
    const char* token;
    const char* rest;
  } const cases[] = {
      {"- 5 AND X", poWantSingleQuoteLit, "- 5", "AND X"},
      {"'a' || 'b' X", poWantSingleQuoteLit, "'a' || 'b'", "X"},
      {"[Name] rest", poWantIdent, "Name", "rest"},
      {"- 5", poWantOperator, "-", "5"},
      {"  ", 0, "", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(PluckFirstToken(s, c.options), c.token) << c.text;
    EXPECT_EQ(s, c.rest) << c.text;
  }
}

// ---------------------------------------------------------------------------
// WHERE building

struct WhereCase {
  const char* where;
  const char* clause;
  const char* expected;
};

// Surrounding blanks are trimmed, and an empty clause leaves the WHERE as it was. If either side
// contains OR, even inside ORDERS, both parts are bracketed on their own lines. A trailing line
// comment moves the closing bracket to the next line so the comment cannot swallow it.
TEST(IB_ParseLiterals, AddWhereClause) {
  const WhereCase cases[] = {
      {"", "A = 1", "WHERE A = 1"},
      {"WHERE A = 1", "", "WHERE A = 1"},
      {"  WHERE A = 1  ", "  ", "WHERE A = 1"},
      {"WHERE A = 1", "B = 2", "WHERE A = 1\r\n  AND B = 2"},
      // ORDER contains OR: both conditions bracketed.
      {"WHERE ORDERS = 1", "B = 2", " WHERE (\r\n      ORDERS = 1\r\n      )\r\n  AND ( B = 2 )"},
      {"WHERE A = 1", "B = 2 or C = 3", " WHERE (\r\n      A = 1\r\n      )\r\n  AND ( B = 2 or C = 3 )"},
      // A clause ending in a line comment gets its bracket on the next line.
      {"WHERE A = 1", "B = 2 -- note", " WHERE (\r\n      A = 1\r\n      )\r\n  AND ( B = 2 -- note\r\n )"},
      {"WHERE A = 1 -- old", "B = 2", " WHERE (\r\n      A = 1 -- old\r\n      )\r\n  AND ( B = 2 )"},
  };
  for (const auto& c : cases) {
    std::string w = c.where;
    AddWhereClause(w, c.clause);
    EXPECT_EQ(w, c.expected) << c.where << " + " << c.clause;
  }
}

// The new clause goes first. Bracketing happens when the existing clause contains OR or the new
// one ends in a comment.
TEST(IB_ParseLiterals, AddWhereClauseHigh) {
  const WhereCase cases[] = {
      {"", "K = ?", "WHERE K = ?"},
      {"WHERE A = 1", "", "WHERE A = 1"},
      {"WHERE A = 1", "K = ?", "WHERE K = ?\r\n  AND A = 1"},
      {"WHERE A = 1 OR B = 2", "K = ?", "WHERE ( K = ? ) \r\n  AND  ( A = 1 OR B = 2\r\n)"},
      {"WHERE A = 1", "K = ? // key", "WHERE ( K = ? // key\r\n ) \r\n  AND  ( A = 1\r\n)"},
  };
  for (const auto& c : cases) {
    std::string w = c.where;
    AddWhereClauseHigh(w, c.clause);
    EXPECT_EQ(w, c.expected) << c.where << " + " << c.clause;
  }
}

// ---------------------------------------------------------------------------
// Statements

TEST(IB_ParseLiterals, TableNames) {
  // Each getter answers only for its own statement kind. A quoted name keeps its quotes. A leading
  // comment and line breaks are skipped. UPDATE OR INSERT counts as an update. Keywords inside a
  // literal are ignored. INSERT without INTO yields nothing.
  struct {
    const char* sql;
    const char* insert;
    const char* update;
    const char* del;
  } const cases[] = {
      {"INSERT INTO measures (m_job) VALUES (:m_job)", "measures", "", ""},
      {"insert into \"My Table\" values (1)", "\"My Table\"", "", ""},
      {"  /* c */ INSERT\n INTO T1 VALUES (1)", "T1", "", ""},
      {"UPDATE measures SET exp2toa5 = 1 WHERE m_job = :j", "", "measures", ""},
      {"update \"My Table\" set a = 1", "", "\"My Table\"", ""},
      {"UPDATE OR INSERT INTO T2 (A) VALUES (1)", "", "T2", ""},
      {"DELETE FROM T3 WHERE A = 1", "", "", "T3"},
      {"SELECT * FROM T WHERE X = 'UPDATE T SET'", "", "", ""},
      {"INSERT T VALUES (1)", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetTableNameFromInsert(c.sql), c.insert) << c.sql;
    EXPECT_EQ(GetTableNameFromUpdate(c.sql), c.update) << c.sql;
    EXPECT_EQ(GetTableNameFromDelete(c.sql), c.del) << c.sql;
  }
}

// The statement type must be in `types`. The property name ignores case, and its value is unquoted
// with doubled quotes collapsed. SCHEMA stands for DATABASE. An absent property still returns true
// with an empty value. A non-matching statement returns false.
TEST(IB_ParseLiterals, ExtractDBProp) {
  const std::vector<std::string> types = {"CREATE", "CONNECT", "DROP"};
  struct {
    const char* sql;
    const char* prop;
    bool result;
    const char* type;
    const char* value;
  } const cases[] = {
      {"CREATE DATABASE 'srv:/db/x.fdb' USER 'SYSDBA' PASSWORD 'it''s' PAGE_SIZE 8192", "DATABASE", true, "CREATE",
       "srv:/db/x.fdb"},
      {"CREATE DATABASE 'srv:/db/x.fdb' USER 'SYSDBA' PASSWORD 'it''s'", "USER", true, "CREATE", "SYSDBA"},
      {"CREATE DATABASE 'srv:/db/x.fdb' USER 'SYSDBA' PASSWORD 'it''s'", "password", true, "CREATE", "it's"},
      {"create schema \"db.fdb\"", "DATABASE", true, "CREATE", "db.fdb"},
      {"CONNECT 'x.fdb' USER 'U'", "DATABASE", true, "CONNECT", "x.fdb"},
      {"CONNECT 'x.fdb' USER 'U'", "ROLE", true, "CONNECT", ""},
      {"DROP DATABASE", "DATABASE", true, "DROP", ""},
      {"CREATE TABLE T (A INTEGER)", "DATABASE", false, "", ""},
      {"SELECT 'CREATE DATABASE' FROM T", "DATABASE", false, "", ""},
  };
  for (const auto& c : cases) {
    // The outputs start as "x", so the false cases prove that both are cleared.
    std::string type = "x";
    std::string value = "x";
    EXPECT_EQ(ExtractDBProp(c.sql, c.prop, types, type, value), c.result) << c.sql;
    EXPECT_EQ(type, c.type) << c.sql;
    EXPECT_EQ(value, c.value) << c.sql;
  }
}

// ---------------------------------------------------------------------------
// LIKE

struct LikeCase {
  const char* pattern;
  const char* text;
  bool ignoreCase;
  char escape;
  bool expected;
};

TEST(IB_ParseLiterals, LikeCompare) {
  // % matches any run, including an empty one, and _ matches exactly one character. An escaped %
  // or _ matches only itself. An empty pattern matches only empty text.
  const LikeCase cases[] = {
      {"A%C", "ABC", false, '\0', true},
      {"a_c", "ABC", true, '\0', true},
      {"a_c", "ABC", false, '\0', false},
      {"%aab", "aaab", false, '\0', true},  // needs the rewind after a partial match
      {"%abab", "abaabab", false, '\0', true},
      {"%ab%cd", "xabxxabcd", false, '\0', true},
      {"a\\%", "a%", false, '\\', true},  // escaped % matches only a percent sign
      {"a\\%", "ab", false, '\\', false},
      {"a\\_", "a_", false, '\\', true},
      {"a\\_", "ax", false, '\\', false},
      {"%", "", false, '\0', true},
      {"", "", false, '\0', true},
      {"", "a", false, '\0', false},
      {"a%", "a", false, '\0', true},
      {"a%%", "abc", false, '\0', true},
      {"_", "", false, '\0', false},
      {"%b", "abc", false, '\0', false},
      {"\xE9%", "\xC9t\xE9", true, '\0', true},  // Latin-1 case folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LikeCompare(c.pattern, c.text, c.ignoreCase, c.escape), c.expected) << c.pattern << " ~ " << c.text;
  }
}

// ---------------------------------------------------------------------------
// Filter helpers

TEST(IB_ParseLiterals, FilterHelpers) {
  EXPECT_TRUE(contains_relational_ops("a<>b"));
  EXPECT_FALSE(contains_relational_ops("abc"));
  // The position is 1-based and allows only leading blanks before the operator. Other text first
  // gives 0.
  EXPECT_EQ(rel_op_pos(">= 5"), 1);
  EXPECT_EQ(rel_op_pos("  = 5"), 3);
  EXPECT_EQ(rel_op_pos("abcd= 5"), 0);

  struct {
    const char* text;
    const char* ops;
    const char* rest;
  } const cases[] = {
      {">= 5", ">=", " 5"},
      {"  <> 'x'", "<>", "   'x'"},
      {"== 5", "=", " 5"},
      {"is null", "IS NULL", ""},
      {"IS NOT NULL", "IS NOT NULL", ""},
      {"abc", "", "abc"},
  };
  // The operator is returned upper-cased and removed from s, and the surrounding blanks stay. A
  // doubled '=' collapses to one. Text without an operator is left unchanged.
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(GetRelOps(s), c.ops) << c.text;
    EXPECT_EQ(s, c.rest) << c.text;
  }

  // A whole number gives a date only. A fraction adds a time with four decimal digits, and the
  // first and last allowed days still convert.
  EXPECT_EQ(get_IBDateLiteral(0.0), "'12/30/1899'");
  EXPECT_EQ(get_IBDateLiteral(45658.0), "'01/01/2025'");
  EXPECT_EQ(get_IBDateLiteral(45658.5), "'01/01/2025 12:00:00.0000'");
  EXPECT_EQ(get_IBDateLiteral(-693593.0), "'01/01/0001'");
  EXPECT_EQ(get_IBDateLiteral(2958465.0), "'12/31/9999'");
  // Values without a day of the years 1 to 9999 are refused, not converted.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e300, -1e300, 2958466.0, -693594.0}) {
    EXPECT_EQ(test::RaisedBy([&] { get_IBDateLiteral(bad); }).rfind("Value out of range", 0), 0u) << bad;
  }
  // FormatSettings is shared, so the separator is restored after the call. Otherwise later tests
  // would see ','.
  const char old = FormatSettings().DecimalSeparator;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(get_IBNumericLiteral("1,5"), "1.5");
  FormatSettings().DecimalSeparator = old;
  EXPECT_EQ(TrimLeftPrevOrdChar("\x01\x02" "ab", 32), "ab");
  // The last byte is kept even though it is below 32, so the result is not empty.
  EXPECT_EQ(TrimLeftPrevOrdChar("\x01\x02", 32), "\x02");
}

}  // namespace
}  // namespace lumbro
