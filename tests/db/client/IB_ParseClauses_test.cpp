// Clause finders and editors, statement kinds, FOR UPDATE columns,
// relation aliases and the key lookup statement.
#include <gtest/gtest.h>

#include "db/client/IB_Parse.h"
#include "db/client/IB_StringList.h"

namespace lumbro {
namespace {

using TFinder = bool (*)(const std::string&, int&, int&);

// The wrappers adapt the finders to TFinder. The last argument, true for PureSelect, refuses
// INSERT ... SELECT and skips a leading WITH part.
bool Select(const std::string& s, int& b, int& e) { return FindSQLSelect(s, b, e, false); }
bool PureSelect(const std::string& s, int& b, int& e) { return FindSQLSelect(s, b, e, true); }
bool From(const std::string& s, int& b, int& e) { return FindSQLFrom(s, b, e); }
bool Where(const std::string& s, int& b, int& e) { return FindSQLWhere(s, b, e); }
bool Union(const std::string& s, int& b, int& e) { return FindSQLUnion(s, b, e); }
bool Plan(const std::string& s, int& b, int& e) { return FindSQLPlan(s, b, e); }

struct FindCase {
  const char* name;
  TFinder finder;
  std::string sql;
  // Expected text of the clause, starting at its keyword.
  const char* section;  // nullptr: not found
};

TEST(IB_ParseClauses, Finders) {
  const std::string full =
      "SELECT A, B FROM T JOIN U ON U.X = T.X WHERE A = 1 GROUP BY A HAVING COUNT(*) > 1 UNION SELECT C, D "
      "FROM V PLAN (V NATURAL) ORDER BY 1 ROWS 5 FOR UPDATE OF A WITH LOCK";
  // Each clause runs from its keyword up to the next clause keyword, so its trailing blank is
  // included. FOR UPDATE OF A stops before WITH LOCK.
  const FindCase cases[] = {
      {"select", Select, full, "SELECT A, B "},
      {"from", From, full, "FROM T JOIN U ON U.X = T.X "},
      {"where", Where, full, "WHERE A = 1 "},
      {"group", FindSQLGroup, full, "GROUP BY A "},
      {"having", FindSQLHaving, full, "HAVING COUNT(*) > 1 "},
      {"union", Union, full, "UNION SELECT C, D FROM V "},
      {"plan", Plan, full, "PLAN (V NATURAL) "},
      {"order", FindSQLOrder, full, "ORDER BY 1 "},
      {"rows", FindRecordRows, full, "ROWS 5 "},
      {"for update", FindSQLForUpdate, full, "FOR UPDATE OF A "},
      {"where before ORDER BY, inner FROM hidden",
       Where, "SELECT A FROM T WHERE X = (SELECT MAX(Y) FROM U) ORDER BY A", "WHERE X = (SELECT MAX(Y) FROM U) "},
      {"from ends at a semicolon", From, "SELECT A FROM T; SELECT B FROM U WHERE 1=1", "FROM T"},
      {"keyword in a literal", Where, "SELECT 'WHERE' FROM T", nullptr},
      {"keyword in a comment", Where, "SELECT A FROM T /* WHERE X */", nullptr},
      {"cte", FindSQLCTE, "WITH X AS (SELECT 1 A FROM RDB$DATABASE) SELECT A FROM X",
       "WITH X AS (SELECT 1 A FROM RDB$DATABASE) "},
      {"pure select after the WITH part", PureSelect, "WITH X AS (SELECT 1 A FROM RDB$DATABASE) SELECT A FROM X",
       "SELECT A "},
      {"insert ... select is not pure", PureSelect, "INSERT INTO T SELECT A FROM U", nullptr},
      {"insert ... select has a select", Select, "INSERT INTO T SELECT A FROM U", "SELECT A "},
      {"execute procedure", FindExecuteProc, "EXECUTE PROCEDURE P(1)", "EXECUTE "},
      {"no execute procedure", FindExecuteProc, "EXECUTE BLOCK AS BEGIN END", nullptr},
  };
  for (const auto& c : cases) {
    int b = 0;
    int e = 0;
    const bool found = c.finder(c.sql, b, e);
    EXPECT_EQ(found, c.section != nullptr) << c.name;
    if (found && c.section) {
      // Positions are 1-based and e is one past the end, so the clause is substr(b - 1, e - b).
      EXPECT_EQ(c.sql.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b)), c.section) << c.name;
    } else {
      // A finder that finds nothing sets both positions to -1.
      EXPECT_EQ(b, -1) << c.name;
      EXPECT_EQ(e, -1) << c.name;
    }
  }
}

TEST(IB_ParseClauses, SelectDistinctAndAll) {
  int b = 0, e = 0, d = 0, a = 0;
  ASSERT_TRUE(FindSQLSelect("SELECT DISTINCT A FROM T", b, e, d, a, true));
  // d and a are 1-based positions of DISTINCT and ALL, or -1 if absent. "SELECT " is 7 characters,
  // so DISTINCT starts at 8.
  EXPECT_EQ(d, 8);
  EXPECT_EQ(a, -1);
  b = e = 0;
  ASSERT_TRUE(FindSQLSelect("SELECT ALL A FROM T", b, e, d, a, true));
  EXPECT_EQ(d, -1);
  EXPECT_EQ(a, 8);
  b = e = 0;
  ASSERT_TRUE(FindSQLSelect("SELECT FIRST 1 SKIP 2 DISTINCT A FROM T", b, e, d, a, true));
  // "SELECT FIRST 1 SKIP 2 " is 22 characters, so DISTINCT is at 23.
  EXPECT_EQ(d, 23);
  b = e = 0;
  ASSERT_TRUE(FindSQLSelect("SELECT /* c */ DISTINCT A FROM T", b, e, d, a, true));
  // The comment is skipped: 7 + 8 characters put DISTINCT at 16.
  EXPECT_EQ(d, 16);
  b = e = 0;
  ASSERT_TRUE(FindSQLSelect("SELECT A, DISTINCT_X FROM T", b, e, d, a, true));
  // DISTINCT_X is an identifier, not the keyword.
  EXPECT_EQ(d, -1);
  b = e = 0;
  // SELECT as a granted privilege does not start a select statement.
  EXPECT_FALSE(FindSQLSelect("GRANT SELECT ON T TO U", b, e, d, a, true));
  EXPECT_EQ(d, -1);
}

TEST(IB_ParseClauses, StatementKinds) {
  struct Case {
    const char* sql;
    bool insertInto, grantRevoke, ddl;
  } cases[] = {
      {"INSERT INTO T VALUES (1)", true, false, false},
      {"  insert into T select * from U", true, false, false},
      {"INSERT T VALUES (1)", false, false, false},
      {"GRANT SELECT ON T TO U", false, true, false},
      {"REVOKE SELECT ON T FROM U", false, true, false},
      {"GRANT INSERT ON T TO U", false, false, false},
      {"CREATE TRIGGER X FOR T AS BEGIN END", false, false, true},
      {"CREATE OR ALTER PROCEDURE P AS BEGIN END", false, false, true},
      {"create or replace trigger X", false, false, true},
      {"RECREATE PROCEDURE P AS BEGIN END", false, false, true},
      {"DROP TRIGGER X", false, false, true},
      {"/* c */ CREATE -- x\n OR ALTER /**/ TRIGGER X", false, false, true},
      {"CREATE TABLE T (A INT)", false, false, false},
      {"CREATE OR ALTER VIEW V AS SELECT 1 FROM T", false, false, false},
  };
  // Leading blanks and comments are skipped. INSERT needs INTO; GRANT or REVOKE counts only for
  // the SELECT privilege; DDL counts only for triggers and procedures, not tables or views.
  for (const auto& c : cases) {
    EXPECT_EQ(IsSQLInsertInto(c.sql), c.insertInto) << c.sql;
    EXPECT_EQ(IsSQLGrantRevokeSelect(c.sql), c.grantRevoke) << c.sql;
    EXPECT_EQ(IsTriggerOrProcedureDDL(c.sql), c.ddl) << c.sql;
  }
}

TEST(IB_ParseClauses, ExecuteBlockParts) {
  const std::string sql =
      "EXECUTE BLOCK (P INT = :P)\r\nRETURNS ( N INTEGER, M VARCHAR(10) )\r\nAS\r\nDECLARE X INT;\r\n"
      "BEGIN\r\n  N = :P; SUSPEND;\r\nEND";
  int b = 0, e = 0, rb = 0, re = 0, cb = 0, ce = 0;
  ASSERT_TRUE(FindExecuteBlock(sql, b, e, rb, re, cb, ce));
  // The whole block spans 1 to size + 1.
  EXPECT_EQ(b, 1);
  EXPECT_EQ(e, static_cast<int>(sql.size()) + 1);
  // The RETURNS section excludes its parentheses and the blanks inside them.
  EXPECT_EQ(sql.substr(static_cast<size_t>(rb - 1), static_cast<size_t>(re - rb)), "N INTEGER, M VARCHAR(10)");
  EXPECT_EQ(sql.substr(static_cast<size_t>(cb - 1)), "BEGIN\r\n  N = :P; SUSPEND;\r\nEND");
  EXPECT_EQ(ce, static_cast<int>(sql.size()) + 1);

  b = e = 0;
  ASSERT_TRUE(FindExecuteBlock("EXECUTE BLOCK AS BEGIN END", b, e, rb, re, cb, ce));
  EXPECT_EQ(rb, -1);
  EXPECT_EQ(re, -1);
  // Without RETURNS both bounds are -1. "EXECUTE BLOCK AS " is 17 characters, so BEGIN starts at
  // 18.
  EXPECT_EQ(cb, 18);
  b = e = 0;
  EXPECT_FALSE(FindExecuteBlock("SELECT 'EXECUTE BLOCK' FROM T", b, e, rb, re, cb, ce));
  // Text inside a literal is not a block, so the body start is -1.
  EXPECT_EQ(cb, -1);
}

TEST(IB_ParseClauses, FirstAndSkip) {
  struct Case {
    std::string sql;
    const char* first;  // "" when absent
    const char* skip;
  } cases[] = {
      {"SELECT FIRST 10 A FROM T", "FIRST 10", ""},
      {"SELECT SKIP 5 A FROM T", "", "SKIP 5"},
      {"SELECT FIRST 10 SKIP 5 A FROM T", "FIRST 10 ", "SKIP 5"},
      {"SELECT SKIP (:S) FIRST :F + 1 A FROM T", "FIRST :F + 1", "SKIP (:S) "},
      {"SELECT FIRST ? A FROM T", "FIRST ?", ""},
      {"select first 3 distinct A from T", "first 3", ""},
      {"SELECT -- top\n FIRST 3 /* c */ SKIP 1 A FROM T", "FIRST 3 /* c */ ", "SKIP 1"},
      {"SELECT A AS FIRST FROM T", "", ""},
      {"SELECT 'FIRST 1' FROM T", "", ""},
      {"UPDATE T SET A = 1", "", ""},
  };
  for (const auto& c : cases) {
    int fb = 0, fe = 0, sb = 0, se = 0;
    const bool any = FindSQLFirstAndSkip(c.sql, fb, fe, sb, se);
    EXPECT_EQ(any, *c.first != '\0' || *c.skip != '\0') << c.sql;
    auto part = [&](int b, int e) {
      // An absent part has b <= 0 and maps to "".
      return b > 0 ? c.sql.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b)) : std::string();
    };
    EXPECT_EQ(part(fb, fe), c.first) << c.sql;
    EXPECT_EQ(part(sb, se), c.skip) << c.sql;
  }
}

TEST(IB_ParseClauses, GetSQLValue) {
  struct Case {
    std::string text;
    const char* value;
  } cases[] = {
      {" 10 A", "10"},
      {" :N + 1 * (2 - :M) A", ":N + 1 * (2 - :M)"},
      {" ?/* N */ A", "?/* N */"},
      {" 'x' || 'y' B", "'x' || 'y'"},
      {" /* c */ 5 -- c\n A", "5"},
      {" A", ""},
  };
  for (const auto& c : cases) {
    int b = 1;
    int e = 0;
    EXPECT_EQ(GetSQLValue(c.text, b, e, true, ':'), c.value) << c.text;
    if (*c.value) {
      EXPECT_EQ(c.text.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b)), c.value);
    }
  }
}

TEST(IB_ParseClauses, GetEditors) {
  const std::string sql = "SELECT A\r\nFROM T\r\nWHERE X = 1\r\nFOR UPDATE";
  std::string part;
  int b = 0;
  int e = 0;
  // Each Get call returns the clause without the CRLF that separates it from the next one.
  GetSQLSelect(sql, part, b, e);
  EXPECT_EQ(part, "SELECT A");
  GetSQLFrom(sql, part, b, e);
  EXPECT_EQ(part, "FROM T");
  GetSQLWhere(sql, part, b, e);
  EXPECT_EQ(part, "WHERE X = 1");
  GetSQLForUpdate(sql, part, b, e);
  EXPECT_EQ(part, "FOR UPDATE");
  GetSQLForUpdate("SELECT A FROM T", part, b, e);
  EXPECT_EQ(part, "");
  // An absent clause gives empty text and a start of -1.
  EXPECT_EQ(b, -1);
}

using TSetter = void (*)(std::string&, const std::string&);
void SetWhere(std::string& s, const std::string& v) { SetSQLWhere(s, v); }
void SetSelect(std::string& s, const std::string& v) { SetSQLSelect(s, v); }
void SetFrom(std::string& s, const std::string& v) { SetSQLFrom(s, v); }
void SetUnion(std::string& s, const std::string& v) { SetSQLUnion(s, v); }
void SetPlan(std::string& s, const std::string& v) { SetSQLPlan(s, v); }

struct SetCase {
  const char* name;
  TSetter setter;
  std::string sql;
  std::string clause;
  std::string expected;
};

TEST(IB_ParseClauses, SetEditors) {
  // Each clause is set on its own CRLF-separated line at its grammatical position: a replacement
  // takes the old clause's place, an empty value removes the clause and its line break, and a
  // statement without SELECT and FROM gets the clause appended.
  const SetCase cases[] = {
      {"where after FROM", SetWhere, "SELECT A FROM T", "WHERE X = 1", "SELECT A FROM T\r\nWHERE X = 1"},
      {"where replaced", SetWhere, "SELECT A FROM T WHERE Y = 2 ORDER BY A", "WHERE X = 1",
       "SELECT A FROM T\r\nWHERE X = 1\r\nORDER BY A"},
      {"where removed", SetWhere, "SELECT A FROM T WHERE Y = 2 ORDER BY A", "", "SELECT A FROM T\r\nORDER BY A"},
      {"where without SELECT and FROM is appended", SetWhere, "DELETE T", "WHERE X = 1", "DELETE T\r\nWHERE X = 1"},
      {"where before a semicolon", SetWhere, "SELECT A FROM T;", "WHERE X = 1", "SELECT A FROM T\r\nWHERE X = 1\r\n;"},
      {"order removed with its list", SetSQLOrder, "SELECT A FROM T ORDER BY A, B DESC", "", "SELECT A FROM T\r\n"},
      {"order after where", SetSQLOrder, "SELECT A FROM T WHERE X = 1", "ORDER BY A",
       "SELECT A FROM T WHERE X = 1\r\nORDER BY A"},
      {"order after plan", SetSQLOrder, "SELECT A FROM T PLAN (T NATURAL)", "ORDER BY A",
       "SELECT A FROM T PLAN (T NATURAL)\r\nORDER BY A"},
      {"group after where", SetSQLGroup, "SELECT A FROM T WHERE X = 1 ORDER BY A", "GROUP BY A",
       "SELECT A FROM T WHERE X = 1\r\nGROUP BY A\r\nORDER BY A"},
      {"having after group", SetSQLHaving, "SELECT A FROM T GROUP BY A", "HAVING COUNT(*) > 1",
       "SELECT A FROM T GROUP BY A\r\nHAVING COUNT(*) > 1"},
      {"union after from", SetUnion, "SELECT A FROM T ORDER BY 1", "UNION SELECT B FROM U",
       "SELECT A FROM T\r\nUNION SELECT B FROM U\r\nORDER BY 1"},
      {"plan after where", SetPlan, "SELECT A FROM T WHERE X = 1", "PLAN (T NATURAL)",
       "SELECT A FROM T WHERE X = 1\r\nPLAN (T NATURAL)"},
      // A clause at the very start keeps the line break that separates it from
      // the (empty) text before it.
      {"select replaced", SetSelect, "SELECT FIRST 5 A, B FROM T", "SELECT C", "\r\nSELECT C\r\nFROM T"},
      {"select in front of FROM", SetSelect, "FROM T", "SELECT C", "\r\nSELECT C\r\nFROM T"},
      {"from after select", SetFrom, "SELECT A WHERE X = 1", "FROM T", "SELECT A\r\nFROM T\r\nWHERE X = 1"},
      {"for update appended", SetSQLForUpdate, "SELECT A FROM T", "FOR UPDATE", "SELECT A FROM T\r\nFOR UPDATE"},
      {"cte in front of select", SetSQLCTE, "SELECT A FROM X", "WITH X AS (SELECT 1 A FROM T)",
       "\r\nWITH X AS (SELECT 1 A FROM T)\r\nSELECT A FROM X"},
      {"missing clause, empty value: no change", SetSQLOrder, "SELECT A FROM T", "", "SELECT A FROM T"},
  };
  for (const auto& c : cases) {
    std::string sql = c.sql;
    c.setter(sql, c.clause);
    EXPECT_EQ(sql, c.expected) << c.name;
  }
}

TEST(IB_ParseClauses, ForUpdateColumns) {
  TStringList cols;
  cols.Add("stale");
  // The list is cleared first, so "stale" is gone. Quoted names keep their quotes, and comments
  // are skipped.
  GetSQLForUpdateColumns("SELECT A FROM T FOR UPDATE OF A, \"My Col\" , /* c */ B", cols);
  // CommaText wraps the quoted name in quotes, doubling each quote inside it.
  EXPECT_EQ(cols.CommaText(), "A,\"\"\"My Col\"\"\",B");
  ASSERT_EQ(cols.Count(), 3);
  EXPECT_EQ(cols[1], "\"My Col\"");
  // FOR UPDATE without OF yields no columns.
  GetSQLForUpdateColumns("SELECT A FROM T FOR UPDATE", cols);
  EXPECT_EQ(cols.Count(), 0);
}

TEST(IB_ParseClauses, RelAliasList) {
  struct Case {
    std::string sql;
    std::vector<std::string> entries;
  } cases[] = {
      {"SELECT * FROM T", {"T=T"}},
      {"SELECT * FROM T x, U AS y", {"X=T", "Y=U"}},
      {"SELECT * FROM T A JOIN U B ON B.ID = A.ID LEFT OUTER JOIN V ON V.ID = (SELECT 1 FROM W) WHERE 1=1",
       {"A=T", "B=U", "V=V"}},
      {"SELECT * FROM \"My Table\" \"m\" INNER JOIN U ON U.X = \"m\".X", {"\"m\"=\"My Table\"", "U=U"}},
      {"SELECT * FROM (SELECT A FROM W) D, PROC(1, 2) P CROSS JOIN Z", {"P=PROC", "Z=Z"}},
      {"SELECT * FROM T /* alias */ q ORDER BY 1", {"Q=T"}},
      {"SELECT * FROM T A JOIN U B ON B.X = 'LEFT JOIN V, W' WHERE 1=1", {"A=T", "B=U"}},
      {"SELECT 1", {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    GetRelAliasList(c.sql, list);
    EXPECT_EQ(list.ToVector(), c.entries) << c.sql;
  }
}

TEST(IB_ParseClauses, MakeLookupSQL) {
  TIB_StringList keys;
  keys.Add("T.ID=ID");
  keys.Add("T.NR");
  std::string lookup;
  int selectParams = -1;
  // The given SELECT replaces the original and FROM is kept. PLAN, ORDER BY, ROWS, FOR UPDATE and
  // FIRST are dropped. Each key up to its '=' becomes "key=?", and these are ANDed in front of the
  // original WHERE, which is kept in parentheses.
  const int fromParams = MakeLookupSQL(
      "SELECT FIRST 10 A, :X FROM T JOIN PROC(:P, ?) Q ON Q.ID = T.ID WHERE T.A > 0 OR T.B < 0 "
      "PLAN (T NATURAL) ORDER BY A ROWS 5 FOR UPDATE",
      "SELECT A, B", keys, lookup, selectParams);
  // The FROM part holds two parameters, :P and ?. The original select list holds one, :X.
  EXPECT_EQ(fromParams, 2);
  EXPECT_EQ(selectParams, 1);
  EXPECT_EQ(lookup,
            "SELECT A, B\r\nFROM T JOIN PROC(:P, ?) Q ON Q.ID = T.ID\r\n"
            "WHERE ( T.ID=?\r\n  AND T.NR=? ) \r\n  AND  ( T.A > 0 OR T.B < 0\r\n)");

  TIB_StringList one;
  one.Add("ID");
  EXPECT_EQ(MakeLookupSQL("SELECT A FROM T", "SELECT FIRST 1 A", one, lookup, selectParams), 0);
  EXPECT_EQ(selectParams, 0);
  // FIRST 1 is cut out of the given SELECT, leaving its blanks, so "SELECT   A" has three spaces.
  EXPECT_EQ(lookup, "SELECT   A\r\nFROM T\r\nWHERE ID=?");
}

}  // namespace
}  // namespace lumbro
