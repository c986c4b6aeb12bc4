// The parsed SQL string list: sections on demand, change handling, FIRST/
// SKIP and ROWS, the parsed form and the count statement.
#include <gtest/gtest.h>

#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_SQLStringList.h"
#include "tests/db/client/sqlTestList.h"

namespace lumbro {
namespace {

using test::TTestSQLList;

// One expected section: the index handed to GetSQLSection and GetBegPos, and the text the list
// should give back for it.
struct SectionCase {
  int index;
  const char* text;  // "" when absent
};

// Parses a select that holds every section in order, with CRLF line breaks. It then checks each
// section's text, the FIRST/SKIP values and the ROWS bounds.
TEST(IB_SQLStringList, SectionsOfASelect) {
  TTestSQLList sql;
  sql.SetText(
      "WITH X AS (SELECT 1 A FROM RDB$DATABASE)\r\nSELECT FIRST 5 SKIP 2 DISTINCT A\r\nFROM X\r\nWHERE A > 0\r\n"
      "GROUP BY A\r\nHAVING COUNT(*) > 0\r\nPLAN (X NATURAL)\r\nORDER BY A\r\nROWS 1 TO 3\r\nFOR UPDATE");
  // The union, execute-block, procedure, returns and code sections do not occur in this statement,
  // so they expect "".
  const SectionCase cases[] = {
      {ssCTE, "WITH X AS (SELECT 1 A FROM RDB$DATABASE)"},
      {ssSelect, "SELECT FIRST 5 SKIP 2 DISTINCT A"},
      {ssSelFirst, "FIRST 5"},
      {ssSelSkip, "SKIP 2"},
      {ssSelDistinct, "DISTINCT"},
      {ssFrom, "FROM X"},
      {ssWhere, "WHERE A > 0"},
      {ssGroup, "GROUP BY A"},
      {ssHaving, "HAVING COUNT(*) > 0"},
      {ssUnion, ""},
      {ssPlan, "PLAN (X NATURAL)"},
      {ssOrder, "ORDER BY A"},
      {ssRecRows, "ROWS 1 TO 3"},
      {ssForUpdate, "FOR UPDATE"},
      {ssExecBlock, ""},
      {ssExecProc, ""},
      {ssReturns, ""},
      {ssCodeBegEnd, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sql.GetSQLSection(c.index), c.text) << c.index;
    // For a section that is absent, the start position is -1 as well as the text being empty.
    if (*c.text == '\0') {
      EXPECT_EQ(sql.GetBegPos(c.index), -1) << c.index;
    }
  }
  std::string first, skip, rowBeg, rowEnd, range;
  // The string overload gives only the values after FIRST and SKIP, without the keywords.
  sql.GetSQLFirstAndSkip(first, skip);
  EXPECT_EQ(first, "5");
  EXPECT_EQ(skip, "2");
  int b = 0;
  int e = 0;
  // The int overload fills range with the whole "FIRST 5 SKIP 2" text; b and e are not checked
  // here.
  sql.GetSQLFirstAndSkip(b, e, range);
  EXPECT_EQ(range, "FIRST 5 SKIP 2");
  sql.GetRecordRows(rowBeg, rowEnd);
  EXPECT_EQ(rowBeg, "1");
  EXPECT_EQ(rowEnd, "3");
  // An index outside the sections raises EIB_Error from both GetBegPos and GetEndPos, rather than
  // returning a position.
  EXPECT_THROW(sql.GetBegPos(19), EIB_Error);
  EXPECT_THROW(sql.GetEndPos(-1), EIB_Error);
}

// Checks the message of each EIB_Error raised, and that the list still answers normally
// afterwards.
TEST(IB_SQLStringList, FailureTexts) {
  TTestSQLList sql;
  sql.SetText("SELECT A FROM T");
  // Runs call and returns the message of the EIB_Error it raised, or "no exception" when it
  // returns normally. Any other exception type passes through.
  auto message = [](auto call) {
    try {
      call();
    } catch (const EIB_Error& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { sql.GetSQLSection(19); }), "Invalid SQL PosData index");
  // Sorting is refused whatever the compare function does.
  EXPECT_EQ(message([&] { sql.CustomSort([](const TStringList&, int, int) { return 0; }); }), "Unsupported");
  // Building a parsed info on a null list fails with an assertion error.
  EXPECT_EQ(message([] { TIB_ParsedSQLInfo info(nullptr); }), "Assertion failure");
  // The failures above leave the list's parsed sections usable.
  EXPECT_EQ(sql.GetSQLSection(ssFrom), "FROM T");
}

// The double brackets around :S are stripped, and the ROWS parameter reads back upper-cased as
// ":N". With no FIRST, first is "", and a ROWS with one value leaves the end "".
TEST(IB_SQLStringList, FirstSkipAndRowsValues) {
  TTestSQLList sql;
  sql.SetText("SELECT SKIP ((:S)) A FROM T ROWS :n");
  std::string first, skip, rowBeg, rowEnd;
  sql.GetSQLFirstAndSkip(first, skip);
  EXPECT_EQ(first, "");
  EXPECT_EQ(skip, ":S");
  sql.GetRecordRows(rowBeg, rowEnd);
  EXPECT_EQ(rowBeg, ":N");
  EXPECT_EQ(rowEnd, "");
}

// Each kind of statement reports only its own sections: a block, a procedure call and an insert.
TEST(IB_SQLStringList, StatementKindsExcludeEachOther) {
  TTestSQLList block;
  block.SetText(
      "EXECUTE BLOCK RETURNS (N INT) AS\r\nBEGIN\r\n  FOR SELECT 1 FROM RDB$DATABASE WHERE 1 = 1 INTO :N DO SUSPEND;"
      "\r\nEND");
  // WHERE first, then the RETURNS part: still found.
  EXPECT_NE(block.GetBegPos(ssWhere), 0);
  // The RETURNS section is only what stands inside its parentheses.
  EXPECT_EQ(block.GetSQLSection(ssReturns), "N INT");
  // The SELECT inside the block's body does not make the statement a select.
  EXPECT_EQ(block.GetBegPos(ssSelect), -1);
  EXPECT_EQ(block.GetBegPos(ssExecProc), -1);
  // Only the start is checked, because the code section runs on over several lines from BEGIN.
  EXPECT_EQ(block.GetSQLSection(ssCodeBegEnd).substr(0, 5), "BEGIN");

  TTestSQLList proc;
  proc.SetText("EXECUTE PROCEDURE P 1");
  // The procedure section starts at the very first character and still reports a position above 0,
  // so 0 marks no section start.
  EXPECT_GT(proc.GetBegPos(ssExecProc), 0);
  EXPECT_EQ(proc.GetBegPos(ssSelect), -1);
  EXPECT_EQ(proc.GetBegPos(ssSelFirst), -1);
  EXPECT_EQ(proc.GetBegPos(ssExecBlock), -1);

  TTestSQLList insert;
  insert.SetText("INSERT INTO T SELECT A FROM U");
  // A SELECT feeding an INSERT is not a select statement, so neither it nor its SKIP part is
  // found.
  EXPECT_EQ(insert.GetBegPos(ssSelect), -1);
  EXPECT_EQ(insert.GetBegPos(ssSelSkip), -1);
}

// Follows the OnChange count, the version and the cached parsed info through a series of text
// edits.
TEST(IB_SQLStringList, ChangesRecomputeSectionsAndTrailingBlanksDoNot) {
  TTestSQLList sql;
  int changes = 0;
  sql.OnChange = [&](TStringList&) { ++changes; };
  sql.SetText("SELECT A FROM T");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sql.GetSQLSection(ssWhere), "");
  TIB_ParsedSQLInfo* info = &sql.ParsedSQLInfo();
  const int version = sql.CurVersion();

  // Text that differs only by trailing blanks and line breaks is no change. It raises no OnChange,
  // keeps the version and keeps the very same parsed info object.
  sql.SetText("SELECT A FROM T  \r\n\r\n  ");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sql.CurVersion(), version);
  EXPECT_TRUE(sql.HasParsedSQLInfo());
  EXPECT_EQ(&sql.ParsedSQLInfo(), info);

  // A real edit drops the cached parsed info. The next query rebuilds it, now with B as a
  // parameter.
  sql.Add("WHERE B = :B");
  EXPECT_FALSE(sql.HasParsedSQLInfo());
  EXPECT_EQ(sql.GetSQLSection(ssWhere), "WHERE B = :B");
  EXPECT_EQ(sql.ParsedSQLInfo().ParamsList().ToVector(), std::vector<std::string>{"B"});

  // Replacing or deleting the second string also makes the WHERE section follow the new text.
  sql.SetStrings(1, "WHERE C = 1");
  EXPECT_EQ(sql.GetSQLSection(ssWhere), "WHERE C = 1");
  sql.Delete(1);
  EXPECT_EQ(sql.GetBegPos(ssWhere), -1);
}

// Assign and AssignTo copy both the text and the join links. The sections of the copy are parsed
// from that text.
TEST(IB_SQLStringList, AssignJoinLinksAndSorting) {
  TTestSQLList a;
  a.SetText("SELECT A FROM T WHERE X = 1");
  a.JoinLinks().Add("U=U.ID=T.ID");
  EXPECT_GT(a.GetBegPos(ssWhere), 0);
  TTestSQLList b;
  b.Assign(a);
  EXPECT_EQ(b.Text(), a.Text());
  EXPECT_EQ(b.JoinLinks().ToVector(), a.JoinLinks().ToVector());
  EXPECT_EQ(b.GetSQLSection(ssWhere), "WHERE X = 1");
  TTestSQLList c;
  b.AssignTo(c);
  EXPECT_EQ(c.Text(), a.Text());
  // Assigning from a null list empties the target.
  c.Assign(static_cast<const TStringList*>(nullptr));
  EXPECT_EQ(c.Count(), 0);

  const int version = a.CurVersion();
  // Adding a join link raises the version, so it counts as a change of the statement.
  a.JoinLinks().Add("V=V.ID=T.ID");
  EXPECT_GT(a.CurVersion(), version);
  EXPECT_THROW(a.CustomSort([](const TStringList&, int, int) { return 0; }), EIB_Error);
}

// Runs a macro, a line comment and both parameter forms through the parsed info.
TEST(IB_SQLStringList, ParsedInfo) {
  TTestSQLList sql;
  sql.macros["TBL"] = "MEASURES";
  sql.SetText("SELECT M_JOB AS J, M_VALUE FROM <<TBL>>\r\nWHERE M_JOB = :JOB -- one job\r\n  AND M_TIME > ?");
  TIB_ParsedSQLInfo& info = sql.ParsedSQLInfo();
  EXPECT_EQ(info.SourceSQL(), sql.Text());
  // Each parameter becomes ? followed by its name in a comment, and the text gains a final CRLF.
  // The unnamed ? is the second parameter, so it is named PRM_1 from its zero-based position.
  EXPECT_EQ(info.ParsedSQL(),
            "SELECT M_JOB AS J, M_VALUE FROM MEASURES\r\nWHERE M_JOB = ?/* JOB */ -- one job\r\n"
            "  AND M_TIME > ?/* PRM_1 */\r\n");
  // The comment "-- one job" is 10 characters long.
  EXPECT_EQ(info.CommentLen(), 10);
  EXPECT_EQ(info.ParamsList().ToVector(), (std::vector<std::string>{"JOB", "PRM_1"}));
  EXPECT_EQ(sql.refines, 0);
  // Field names come back quoted, and the alias J is recorded as J=M_JOB.
  EXPECT_EQ(info.GetFieldsList().ToVector(), (std::vector<std::string>{"'M_JOB'", "'M_VALUE'"}));
  EXPECT_EQ(info.FieldAlias().ToVector(), (std::vector<std::string>{"J=M_JOB"}));
  info.GetFieldsList();
  // refines went from 0 to 1 at the first GetFieldsList and stayed there on the second call, so
  // the field list is built once and then reused.
  EXPECT_EQ(sql.refines, 1);
  EXPECT_EQ(info.GetClientSQL(),
            "SELECT M_JOB AS J, M_VALUE FROM MEASURES\r\nWHERE M_JOB = :JOB -- one job\r\n  AND M_TIME > :PRM_1 \r\n");

  // The override changes the parsed text inside the same info object, and the client form follows
  // it.
  sql.ParsedSQLOverride("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?/* X */");
  EXPECT_EQ(info.ParsedSQL(), "SELECT 1 FROM RDB$DATABASE WHERE 1 = ?/* X */");
  EXPECT_EQ(info.GetClientSQL(), "SELECT 1 FROM RDB$DATABASE WHERE 1 = :X ");

  EXPECT_THROW(TIB_ParsedSQLInfo(nullptr), EIB_Error);
  // A failing conversion caches nothing.
  sql.SetText("SELECT A FROM T WHERE A = :\"x*/\"");
  EXPECT_THROW(sql.ParsedSQLInfo(), EIB_Error);
  EXPECT_FALSE(sql.HasParsedSQLInfo());
}

// One count case: the statement, whether the test list offers the EXECUTE BLOCK form, and the
// expected count statement.
struct CountCase {
  const char* name;
  std::string sql;
  bool execBlock;
  std::string count;
};

TEST(IB_SQLStringList, CountSQL) {
  // ORDER, PLAN, ROWS and FOR UPDATE are dropped. DISTINCT joins each column through COALESCE with
  // separators, so rows differing only in a null still count apart. A union becomes a derived
  // table with one C name per column, and stars give no column list. Anything but a select yields
  // "".
  const CountCase cases[] = {
      {"plain", "SELECT A, B FROM T WHERE A = :A PLAN (T NATURAL) ORDER BY B ROWS 10 FOR UPDATE", false,
       "SELECT COUNT( * )\r\nFROM T WHERE A = :A\r\n"},
      {"distinct", "SELECT DISTINCT A, T.B AS X FROM T ORDER BY A", false,
       "SELECT COUNT( DISTINCT '.zZz.' || COALESCE( 'v' || A, 'n' ) || '.zZz.' || COALESCE( 'v' || T.B, 'n' ) "
       "|| '.zZz.' ||  '.zZz.' )\r\nFROM T\r\n"},
      {"union", "SELECT A FROM T UNION SELECT B FROM U ORDER BY 1;", false,
       "SELECT COUNT( * ) FROM (\r\nSELECT A FROM T UNION SELECT B FROM U\r\n) COUNTED_ROWS ( C0 )"},
      {"union after a WITH part", "WITH X AS (SELECT A FROM T) SELECT A FROM X UNION SELECT B FROM U", false,
       "WITH X AS (SELECT A FROM T)\r\nSELECT COUNT( * ) FROM (\r\nSELECT A FROM X UNION SELECT B FROM U\r\n) "
       "COUNTED_ROWS ( C0 )"},
      {"union, a column without a name", "SELECT A + 1 FROM T UNION SELECT A FROM U", false,
       "SELECT COUNT( * ) FROM (\r\nSELECT A + 1 FROM T UNION SELECT A FROM U\r\n) COUNTED_ROWS ( C0 )"},
      {"union, a name twice", "SELECT A, A FROM T UNION SELECT A, A FROM U", false,
       "SELECT COUNT( * ) FROM (\r\nSELECT A, A FROM T UNION SELECT A, A FROM U\r\n) COUNTED_ROWS ( C0, C1 )"},
      {"union of stars", "SELECT * FROM T UNION SELECT U.* FROM U", false,
       "SELECT COUNT( * ) FROM (\r\nSELECT * FROM T UNION SELECT U.* FROM U\r\n) COUNTED_ROWS"},
      {"not a select", "UPDATE T SET A = 1", false, ""},
      {"distinct, block supported", "SELECT DISTINCT A, B FROM T WHERE A > :MIN ORDER BY A", true,
       "EXECUTE BLOCK ( MIN INTEGER = ? ) \r\nRETURNS ( CountRows BIGINT )\r\nAS\r\n"
       "DECLARE VARIABLE fld0 VARCHAR(10);\r\nDECLARE VARIABLE fld1 VARCHAR(10);\r\n"
       "BEGIN\r\n  CountRows = 0;\r\n  FOR\r\n/* Select to Count Begin */\r\n"
       "SELECT DISTINCT A, B FROM T WHERE A > :MIN\r\n/* Select to Count End */\r\n"
       "  INTO   :fld0\r\n     ,   :fld1\r\n  DO CountRows = CountRows + 1;\r\n  SUSPEND;\r\nEND\r\n"},
      {"block, a parameter used twice", "SELECT DISTINCT A FROM T WHERE C > :c OR C < :C", true,
       "EXECUTE BLOCK ( c INTEGER = ? ) \r\nRETURNS ( CountRows BIGINT )\r\nAS\r\n"
       "DECLARE VARIABLE fld0 VARCHAR(10);\r\n"
       "BEGIN\r\n  CountRows = 0;\r\n  FOR\r\n/* Select to Count Begin */\r\n"
       "SELECT DISTINCT A FROM T WHERE C > :c OR C < :C\r\n/* Select to Count End */\r\n"
       "  INTO   :fld0\r\n  DO CountRows = CountRows + 1;\r\n  SUSPEND;\r\nEND\r\n"},
      {"block, unnamed markers", "SELECT DISTINCT A FROM T WHERE C > ? AND D = :D OR E < ?", true,
       "EXECUTE BLOCK ( PRM_0 INTEGER = ?,D INTEGER = ?,PRM_2 INTEGER = ? ) \r\nRETURNS ( CountRows BIGINT )\r\n"
       "AS\r\nDECLARE VARIABLE fld0 VARCHAR(10);\r\n"
       "BEGIN\r\n  CountRows = 0;\r\n  FOR\r\n/* Select to Count Begin */\r\n"
       "SELECT DISTINCT A FROM T WHERE C > :PRM_0 AND D = :D OR E < :PRM_2\r\n/* Select to Count End */\r\n"
       "  INTO   :fld0\r\n  DO CountRows = CountRows + 1;\r\n  SUSPEND;\r\nEND\r\n"},
  };
  for (const auto& c : cases) {
    TTestSQLList sql;
    // In the block form, typeInfo types each fld variable and paramInfo types each block
    // parameter.
    sql.execBlock = c.execBlock;
    sql.typeInfo = "VARCHAR(10)";
    sql.paramInfo = "INTEGER";
    sql.SetText(c.sql);
    // Seeded with "stale" so the non-select case shows that GetCountSQL clears its output.
    std::string count = "stale";
    sql.ParsedSQLInfo().GetCountSQL(count);
    EXPECT_EQ(count, c.count) << c.name;
  }
}

// With the type strings left unset, the block form throws "Not yet supported" for a statement with
// a parameter and "Not supported" for one without.
TEST(IB_SQLStringList, CountSQLInABlockNeedsTypeInformation) {
  TTestSQLList sql;
  sql.execBlock = true;
  sql.SetText("SELECT DISTINCT A FROM T WHERE A > :MIN");
  std::string count;
  try {
    sql.ParsedSQLInfo().GetCountSQL(count);
    FAIL() << "no exception";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Not yet supported");
  }
  sql.SetText("SELECT DISTINCT A FROM T");
  try {
    sql.ParsedSQLInfo().GetCountSQL(count);
    FAIL() << "no exception";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Not supported");
  }
}

}  // namespace
}  // namespace lumbro
