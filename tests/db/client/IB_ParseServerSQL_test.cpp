// Client SQL to server SQL and back, comment stripping and the small text
// helpers.
#include <gtest/gtest.h>

#include "tests/support/testUtil.h"

#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"

namespace lumbro {
namespace {

// The client text, the server text it should become, and the parameter names in marker order.
struct ServerCase {
  const char* name;
  std::string client;
  std::string server;
  std::vector<std::string> params;
};

// server and len are preset, so the cases show MakeServerSQL overwrites them. ':' is the parameter
// prefix. The function's return value is handed back through moved.
std::string Server(const std::string& client, TStringList* params = nullptr, TStringList* fields = nullptr,
                   bool comments = true, bool oldOrder = false, int* moved = nullptr, int* commentLen = nullptr) {
  std::string server = "stale";
  int len = -1;
  const int m = MakeServerSQL(client, params, fields, nullptr, server, ':', comments, len, oldOrder);
  if (moved) *moved = m;
  if (commentLen) *commentLen = len;
  return server;
}

TEST(IB_ParseServerSQL, ConvertersInsertConvertsExactly) {
  const std::string client =
      "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value)\r\n"
      "VALUES (:m_job, :m_channel_nr, :m_time, :m_value);";
  TStringList params;
  EXPECT_EQ(Server(client, &params),
            "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value)\r\n"
            "VALUES (?/* m_job */, ?/* m_channel_nr */, ?/* m_time */, ?/* m_value */);");
  EXPECT_EQ(params.ToVector(), (std::vector<std::string>{"m_job", "m_channel_nr", "m_time", "m_value"}));
}

// An unnamed marker gets "PRM_" plus its 0-based position among all markers, so "?" after ":A" is
// PRM_1. Only a comment with a blank inside each end names a marker; any other gets a PRM_ comment
// put in front. Colons inside quotes, comments or [1:2] are not parameters. A name runs until a
// delimiter or a "--": ":B-1" keeps "-1", and ":A+:B" gives "A+".
TEST(IB_ParseServerSQL, Parameters) {
  const ServerCase cases[] = {
      {"named", "VALUES (:m_job, :m_channel_nr)", "VALUES (?/* m_job */, ?/* m_channel_nr */)",
       {"m_job", "m_channel_nr"}},
      {"unnamed ordinals count every parameter", "WHERE A = :A AND B = ? AND C = ?",
       "WHERE A = ?/* A */ AND B = ?/* PRM_1 */ AND C = ?/* PRM_2 */", {"A", "PRM_1", "PRM_2"}},
      {"existing marker comment kept", "WHERE A = ?/* A */ AND B = ?/*  B  */",
       "WHERE A = ?/* A */ AND B = ?/*  B  */", {"A", "B"}},
      {"only \"/* name */\" names a marker", "WHERE X = ?/*x*/ AND Y = ?/* y*/",
       "WHERE X = ?/* PRM_0 *//*x*/ AND Y = ?/* PRM_1 *//* y*/", {"PRM_0", "PRM_1"}},
      {"colon in single quotes", "WHERE T = '12:30' AND A = :A", "WHERE T = '12:30' AND A = ?/* A */", {"A"}},
      {"colon in double quotes", "SELECT \"a:b\" FROM T", "SELECT \"a:b\" FROM T", {}},
      {"colon in a comment", "SELECT A /* :X */ FROM T -- :Y\r\nWHERE 1=1",
       "SELECT A /* :X */ FROM T -- :Y\r\nWHERE 1=1", {}},
      {"colon in an array slice", "SELECT ARR[1:2] FROM T WHERE A = :A", "SELECT ARR[1:2] FROM T WHERE A = ?/* A */",
       {"A"}},
      {"quoted, relation-qualified name", "WHERE A = :\"My Rel\".\"Col\" AND B = :T.COL",
       "WHERE A = ?/* \"My Rel\".\"Col\" */ AND B = ?/* T.COL */", {"\"My Rel\".\"Col\"", "T.COL"}},
      {"parameter at the end of the text", "WHERE A = :A", "WHERE A = ?/* A */", {"A"}},
      {"a line comment ends the name", "WHERE A=:A-- the job\r\nAND B=:B-1",
       "WHERE A=?/* A */-- the job\r\nAND B=?/* B-1 */", {"A", "B-1"}},
      {"name ends at a delimiter", "WHERE A=:A+:B||:C", "WHERE A=?/* A+ */?/* B */||?/* C */", {"A+", "B", "C"}},
      {"empty text", "", "", {}},
  };
  for (const auto& c : cases) {
    TStringList params;
    EXPECT_EQ(Server(c.client, &params), c.server) << c.name;
    EXPECT_EQ(params.ToVector(), c.params) << c.name;
  }
}

TEST(IB_ParseServerSQL, ParameterNameThatWouldEndItsComment) {
  TStringList params;
  EXPECT_THROW(Server("WHERE A = :\"x*/ OR 1=1 /*\"", &params), EIB_Error);
  EXPECT_EQ(test::RaisedBy([&] { Server("WHERE A = :\"a*/b\"", &params); }), "Invalid parameter name: \"a*/b\"");
}

// With oldOrder, parameters of the select list go after the rest. The return value is how many
// were moved: 1 here, 0 without oldOrder.
TEST(IB_ParseServerSQL, OldParamOrderMovesSelectListParameters) {
  TStringList params;
  int moved = -1;
  Server("SELECT :A, B FROM T WHERE X = :B", &params, nullptr, true, true, &moved);
  EXPECT_EQ(params.ToVector(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(moved, 1);
  Server("SELECT :A, B FROM T WHERE X = :B", &params, nullptr, true, false, &moved);
  EXPECT_EQ(params.ToVector(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(moved, 0);
}

// Each select-list item is quoted as an SQL literal with its own quotes doubled. FIRST, SKIP,
// DISTINCT, ALL and comments are dropped, and the blanks inside an item collapse to one. "*"
// becomes "<*>". A parameter shows up as its marker. A statement without a select list gives no
// fields.
TEST(IB_ParseServerSQL, Fields) {
  struct Case {
    std::string sql;
    std::vector<std::string> fields;
  } cases[] = {
      {"SELECT A, T.B AS X, COALESCE(C, 'a,b') FROM T", {"'A'", "'T.B AS X'", "'COALESCE(C, ''a,b'')'"}},
      {"SELECT FIRST 5 SKIP (2) DISTINCT * FROM T", {"'<*>'"}},
      {"SELECT /* newest */ FIRST 1 -- one\r\n DISTINCT m_time FROM T", {"'m_time'"}},
      {"SELECT ALL A /* one */, /* two */ B\r\n  /* x */ C FROM T", {"'A'", "'B C'"}},
      {"SELECT A, :P FROM T", {"'A'", "'?/* P */'"}},
      {"UPDATE T SET A = 1", {}},
  };
  for (const auto& c : cases) {
    TStringList fields;
    Server(c.sql, nullptr, &fields);
    EXPECT_EQ(fields.ToVector(), c.fields) << c.sql;
  }
}

TEST(IB_ParseServerSQL, CommentsDroppedOrKept) {
  int len = -1;
  // Without comments, a block comment turns into a blank and a line comment loses its text but
  // keeps its line break. commentLen is then 0.
  EXPECT_EQ(Server("SELECT A/**/B, C -- x\r\nFROM T", nullptr, nullptr, false, false, nullptr, &len),
            "SELECT A B, C \r\nFROM T");
  EXPECT_EQ(len, 0);
  EXPECT_EQ(Server("SELECT A/**/B, C -- x\r\nFROM T", nullptr, nullptr, true, false, nullptr, &len),
            "SELECT A/**/B, C -- x\r\nFROM T");
  EXPECT_EQ(len, 8);
  // A marker's own comment is part of the marker, also without comments.
  EXPECT_EQ(Server("WHERE A = ?/* A */ /* c */", nullptr, nullptr, false), "WHERE A = ?/* A */ ");
  EXPECT_EQ(StripComments("FOR UPDATE /* c */ OF A, // x\nB"), "FOR UPDATE  OF A, \nB");
}

// Only the parameter in the input declaration becomes a marker; ":P" in the body is left as it is.
TEST(IB_ParseServerSQL, ExecuteBlockCodeIsLeftAlone) {
  const std::string sql =
      "EXECUTE BLOCK (P INT = :P) RETURNS (N INT) AS BEGIN N = :P; SUSPEND; END";
  TStringList params;
  EXPECT_EQ(Server(sql, &params),
            "EXECUTE BLOCK (P INT = ?/* P */) RETURNS (N INT) AS BEGIN N = :P; SUSPEND; END");
  EXPECT_EQ(params.ToVector(), (std::vector<std::string>{"P"}));
}

TEST(IB_ParseServerSQL, Tokens) {
  TStringList tokens;
  std::string server;
  int len = 0;
  // The overload also collects up to the given count of leading tokens, skipping comments. With 2,
  // only CREATE and TABLE are taken.
  MakeServerSQL("  CREATE /* c */ TABLE \"T\" (A INT)", nullptr, nullptr, nullptr, server, ':', true, len, &tokens, 2,
                false);
  EXPECT_EQ(tokens.ToVector(), (std::vector<std::string>{"CREATE", "TABLE"}));
  tokens.Clear();  // the caller's list is added to
  MakeServerSQL("ALTER TABLE T.X ADD", nullptr, nullptr, nullptr, server, ':', true, len, &tokens, 9, false);
  // A dotted name such as T.X is one token, and fewer tokens than the count is fine.
  EXPECT_EQ(tokens.ToVector(), (std::vector<std::string>{"ALTER", "TABLE", "T.X", "ADD"}));
  // The commas of the select list end tokens also while fields are collected.
  tokens.Clear();
  TStringList fields;
  MakeServerSQL("SELECT A,B FROM T", nullptr, &fields, nullptr, server, ':', true, len, &tokens, 9, false);
  EXPECT_EQ(tokens.ToVector(), (std::vector<std::string>{"SELECT", "A", "B", "FROM", "T"}));
  EXPECT_EQ(fields.ToVector(), (std::vector<std::string>{"'A'", "'B'"}));
}

// A named marker turns back into ":name" followed by a blank. "//" comments are dropped but keep
// their line break, while "--" and block comments stay. A '?' inside a literal is untouched.
TEST(IB_ParseServerSQL, ClientSQL) {
  struct Case {
    std::string server;
    std::string client;
  } cases[] = {
      {"VALUES (?/* M_JOB */, ?/* M_NR */)", "VALUES (:M_JOB , :M_NR )"},
      {"WHERE A = ?/* \"My Col\" */", "WHERE A = :\"My Col\" "},
      {"SELECT '?' FROM T // note\r\nWHERE A = 1 -- kept", "SELECT '?' FROM T \r\nWHERE A = 1 -- kept"},
      {"SELECT A /* c */ FROM T", "SELECT A /* c */ FROM T"},
  };
  for (const auto& c : cases) {
    std::string client = "stale";
    MakeClientSQL(c.server, client, ':');
    EXPECT_EQ(client, c.client) << c.server;
  }
  // Server SQL made from client SQL converts back to client SQL with the
  // same parameters.
  const std::string original = "SELECT A FROM T WHERE A = :A AND B IN (:B, ?)";
  std::string client;
  MakeClientSQL(Server(original), client, ':');
  // The unnamed marker comes back under its ordinal name, here PRM_2.
  EXPECT_EQ(client, "SELECT A FROM T WHERE A = :A AND B IN (:B , :PRM_2 )");
  TStringList before, after;
  Server(original, &before);
  Server(client, &after);
  EXPECT_EQ(after.ToVector(), before.ToVector());
}

TEST(IB_ParseServerSQL, TextHelpers) {
  EXPECT_TRUE(CharIsDelimiter('+', false, false, true, false));
  EXPECT_FALSE(CharIsDelimiter('+', true, true, false, true));
  EXPECT_FALSE(CharIsDelimiter('.', false, true, true, true));
  EXPECT_TRUE(CharIsDelimiter('.', true, false, false, false));

  // The literal and the bracketed arguments are removed, and everything else is upper-cased except
  // the double-quoted name. With both flags false, both kinds of quoted text go and the case is
  // kept.
  EXPECT_EQ(StripLitsAndRounds("select 'a(b' x, f(1, (2)) \"q\" y", true, true), "SELECT  X, F \"q\" Y");
  EXPECT_EQ(StripLitsAndRounds("a \"q\" 'l' b", false, false), "a   b");
  std::string s = "select 'abc'\t\"Def\"\r\nx";
  NonLitsUpperCase(s);
  // Only text outside literals is upper-cased. The tab turns into one blank and CR LF into two.
  EXPECT_EQ(s, "SELECT 'abc' \"Def\"  X");
  // UTF-8 text is upper-cased by whole characters.
  s = "select x from t where y = \xE4\xB8\xAD or z = '\xC3\xA4' and \xC3\xA4";
  NonLitsUpperCase(s);
  EXPECT_EQ(s, "SELECT X FROM T WHERE Y = \xE4\xB8\xAD OR Z = '\xC3\xA4' AND \xC3\x84");
  EXPECT_EQ(StripLitsAndRounds("select \xC3\xA4, '\xC3\xB6' \"\xC3\xBC\" from t(\xC3\xA4)", true, true),
            "SELECT \xC3\x84,  \"\xC3\xBC\" FROM T");
  EXPECT_EQ(StripLitsAndRounds("select \xE2\x82\xAC", true, true), "SELECT \xE2\x82\xAC");

  EXPECT_EQ(strip_char("a,b,,c", ','), "abc");
  EXPECT_EQ(strip_chars_beg("  ;;a; ", " ;"), "a; ");
  EXPECT_EQ(strip_chars_end("  ;;a; ", " ;"), "  ;;a");
  std::string t = "a-b_c d";
  swap_chars(t, "-_ ", '.');
  EXPECT_EQ(t, "a.b.c.d");
  std::string r = "aaa";
  // Inserted text is not searched again, so each of the three "a" is doubled once.
  replace_string(r, "a", "aa");
  EXPECT_EQ(r, "aaaaaa");
  // A dot goes after each single-letter word that another word follows. The last word gets none,
  // and words of two or more letters are left as they are.
  EXPECT_EQ(SupplySingleCharDots("J R R"), "J. R. R");
  EXPECT_EQ(SupplySingleCharDots("A BC D Tolkien"), "A. BC D. Tolkien");
}

}  // namespace
}  // namespace lumbro
