// The text side of writing rows back: update-mode views, RETURNING support
// by server version, generator links, custom parameter names, the server
// defect's recognition and the generated statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/client/IB_ParseEx.h"
#include "db/statement/IB_UpdateSQLText.h"

namespace lumbro {
namespace {

// ---- Update-mode views ------------------------------------------------------------------------------

struct ModeSwitch {
  // Chooses which of the three mode functions the test calls, by exact string; an unknown string
  // leaves the mode unchanged.
  const char* what;
  TIB_UpdateMode from;
  bool value;
  TIB_UpdateMode expected;
};

// Runs one mode change per row of the table below.
class UpdateModeSwitch : public ::testing::TestWithParam<ModeSwitch> {};

// DeleteModeForSearched gets no starting mode, so for deletes the result depends only on the flag.
// Modes are compared by their names so that a failure prints readable modes.
TEST_P(UpdateModeSwitch, GivesMode) {
  const ModeSwitch& s = GetParam();
  const std::string what = s.what;
  TIB_UpdateMode got = s.from;
  if (what == "SearchedEdits") got = EditModeForSearched(s.from, s.value);
  if (what == "PreparedEdits") got = EditModeForPrepared(s.from, s.value);
  if (what == "SearchedDeletes") got = DeleteModeForSearched(s.value);
  EXPECT_EQ(GetUpdateModeStr(got), std::string(GetUpdateModeStr(s.expected)));
}

// Searched edits off turn WhereKey into CursorPos, and on turn it back, keeping the All/Mod part.
// Prepared edits on turn Mod into All, and off turn All into Mod, keeping the search part.
// Searched deletes give umAllWhereKey when on and umAllCursorPos when off, whatever the starting
// mode.
INSTANTIATE_TEST_SUITE_P(Table, UpdateModeSwitch,
                         ::testing::Values(ModeSwitch{"SearchedEdits", umAllWhereKey, false, umAllCursorPos},
                                           ModeSwitch{"SearchedEdits", umModWhereKey, false, umModCursorPos},
                                           ModeSwitch{"SearchedEdits", umAllCursorPos, true, umAllWhereKey},
                                           ModeSwitch{"SearchedEdits", umModCursorPos, true, umModWhereKey},
                                           ModeSwitch{"PreparedEdits", umModWhereKey, true, umAllWhereKey},
                                           ModeSwitch{"PreparedEdits", umModCursorPos, true, umAllCursorPos},
                                           ModeSwitch{"PreparedEdits", umAllWhereKey, false, umModWhereKey},
                                           ModeSwitch{"PreparedEdits", umAllCursorPos, false, umModCursorPos},
                                           ModeSwitch{"SearchedDeletes", umAllCursorPos, true, umAllWhereKey},
                                           ModeSwitch{"SearchedDeletes", umAllWhereKey, false, umAllCursorPos}));

// Each view is checked on one mode where it holds and one where it does not. ModeIsPreparedEdit
// and ModeIsPrepared differ: the first is false for umAllWhereAll, the second true.
TEST(UpdateModeViews, ReadsFollowTheModes) {
  EXPECT_TRUE(ModeIsSearched(umModWhereAll));
  EXPECT_FALSE(ModeIsSearched(umAllCursorPos));
  EXPECT_TRUE(ModeIsPreparedEdit(umAllCursorPos));
  EXPECT_FALSE(ModeIsPreparedEdit(umAllWhereAll));
  EXPECT_TRUE(ModeIsPrepared(umAllWhereAll));
  EXPECT_FALSE(ModeIsPrepared(umModWhereKey));
}

// Row m of the table holds the answers for mode m, one y/n character per kind. For example, "nyyn"
// says that under mode 1 delete and lock are reusable but edit and insert are not.
TEST(UpdateModeViews, ReusabilityByKindAndMode) {
  // edit, delete, lock, insert per mode 0..6
  const char* table[] = {"yyyy", "nyyn", "nnnn", "nyny", "nynn", "ynny", "nnnn"};
  // The cast from int and the indexing by m rely on the modes being numbered from 0 without gaps
  // up to umModCursorPos, which matches the seven table rows.
  for (int m = 0; m <= umModCursorPos; ++m) {
    const auto mode = static_cast<TIB_UpdateMode>(m);
    const std::string row = table[m];
    // Labels any failure inside this iteration with the mode's name.
    SCOPED_TRACE(GetUpdateModeStr(mode));
    EXPECT_EQ(UpdateKindIsReusable(ukiModify, mode), row[0] == 'y');
    EXPECT_EQ(UpdateKindIsReusable(ukiDelete, mode), row[1] == 'y');
    EXPECT_EQ(UpdateKindIsReusable(ukiLock, mode), row[2] == 'y');
    EXPECT_EQ(UpdateKindIsReusable(ukiInsert, mode), row[3] == 'y');
    // Select-row statements count as reusable under every mode.
    EXPECT_TRUE(UpdateKindIsReusable(ukiSelectRow, mode));
  }
}

// ---- RETURNING by server version ----------------------------------------------------------------------

struct ReturningCase {
  TIB_UpdateKind kind;
  // Passed straight through to ReturningClauseSupportedBy together with the server version parts.
  bool live;
  bool preparedInserts;
  int major, minor, build;
  bool expected;
};

class ReturningSupport : public ::testing::TestWithParam<ReturningCase> {};

// The failure message streams the kind, the dotted version and the live flag, so each row can be
// told apart.
TEST_P(ReturningSupport, ByVersion) {
  const ReturningCase& c = GetParam();
  EXPECT_EQ(ReturningClauseSupportedBy(c.kind, c.live, c.preparedInserts, c.major, c.minor, c.build), c.expected)
      << c.kind << " " << c.major << "." << c.minor << "." << c.build << (c.live ? " live" : "");
}

// Modify and lock need 2.1. A live modify is refused at 2.5 but accepted at 3.0. An insert with
// preparedInserts needs 2.1; without them it needs 2.5 build 26421 or later, so build 26420 is
// refused. Select-row passes even at 1.0. Delete is refused even at 4.0, and 0.0.0 refuses a
// modify.
INSTANTIATE_TEST_SUITE_P(
    Table, ReturningSupport,
    ::testing::Values(ReturningCase{ukiModify, false, false, 2, 1, 0, true},
                      ReturningCase{ukiModify, false, false, 2, 0, 0, false},
                      ReturningCase{ukiModify, true, false, 2, 5, 0, false},
                      ReturningCase{ukiModify, true, false, 3, 0, 0, true},
                      ReturningCase{ukiLock, false, false, 2, 1, 0, true},
                      ReturningCase{ukiInsert, false, true, 2, 1, 0, true},
                      ReturningCase{ukiInsert, false, false, 2, 1, 0, false},
                      ReturningCase{ukiInsert, false, false, 2, 5, 26420, false},
                      ReturningCase{ukiInsert, false, false, 2, 5, 26421, true},
                      ReturningCase{ukiInsert, false, false, 2, 6, 0, true},
                      ReturningCase{ukiInsert, false, false, 3, 0, 0, true},
                      ReturningCase{ukiSelectRow, false, false, 1, 0, 0, true},
                      ReturningCase{ukiDelete, false, false, 4, 0, 0, false},
                      ReturningCase{ukiModify, false, false, 0, 0, 0, false}));

// ---- Generator links ------------------------------------------------------------------------------------

TEST(GeneratorLinks, EntriesWithAndWithoutIncrement) {
  // Quoting function handed to GeneratorValueSQL; the third case shows that the stored name gen_x
  // comes out as GEN_X in the statement.
  const auto quote = [](const std::string& s) { return mkIdent(3, s, false); };
  struct {
    const char* entry;
    const char* column;
    const char* generator;
    int64_t increment;
    const char* sql;
  } cases[] = {
      {"ID=GEN_X, 5", "ID", "GEN_X", 5, "SELECT GEN_ID( GEN_X, 5 ) FROM RDB$DATABASE"},
      {"ID=GEN_X", "ID", "GEN_X", 1, "SELECT GEN_ID( GEN_X, 1 ) FROM RDB$DATABASE"},
      {" ID = gen_x ,-2 ", "ID", "gen_x", -2, "SELECT GEN_ID( GEN_X, -2 ) FROM RDB$DATABASE"},
  };
  // Spaces around the column, the generator and the increment are trimmed. A missing increment
  // becomes 1, and a negative one is kept, as in -2.
  for (const auto& c : cases) {
    const TIB_GeneratorLink link = ParseGeneratorLink(c.entry);
    EXPECT_EQ(link.Column, c.column);
    EXPECT_EQ(link.Generator, c.generator);
    EXPECT_EQ(link.Increment, c.increment);
    EXPECT_EQ(GeneratorValueSQL(link, quote), c.sql);
  }
}

// Text after the number, an empty or fractional increment, a 20-digit value beyond int64, and a
// missing column, generator or "=" are each refused.
TEST(GeneratorLinks, AnythingButAWholeNumberIsRefused) {
  for (const char* entry : {"ID=GEN_X, 1 ) FROM RDB$DATABASE UNION SELECT 1", "ID=GEN_X, ", "ID=GEN_X, 1.5",
                            "ID=GEN_X, 99999999999999999999", "ID", "=GEN_X", "ID="}) {
    try {
      ParseGeneratorLink(entry);
      // Reached only when parsing did not throw.
      ADD_FAILURE() << entry;
    } catch (const EIB_DatasetError& e) {
      // The message repeats the entry exactly as given, untrimmed.
      EXPECT_EQ(std::string(e.what()), std::string("Invalid generator link: ") + entry);
    }
  }
}

// ---- Custom DML parameters ----------------------------------------------------------------------------

TEST(CustomDMLParams, NamesMapOntoOldAndNewBuffers) {
  struct {
    const char* name;
    bool old;
    const char* column;
  } cases[] = {
      {"OLD_ID", true, "ID"},        {"\"NEW.NAME\"", false, "NAME"}, {"\"OLD_NAME\"", true, "NAME"},
      {"old.id", true, "ID"},        {"NEW_ID", false, "ID"},         {"NAME", false, "NAME"},
      {"OLD_DB_KEY", true, "RDB$DB_KEY"},
  };
  // OLD_ or OLD. selects the old buffer, while NEW_, NEW. or no prefix selects the new one.
  // Surrounding double quotes are stripped and lower case is raised. OLD_DB_KEY maps onto
  // RDB$DB_KEY.
  for (const auto& c : cases) {
    const TIB_CustomDMLParam p = MapCustomDMLParamName(c.name);
    EXPECT_EQ(p.Old, c.old) << c.name;
    EXPECT_EQ(p.Column, c.column) << c.name;
  }
}

// ---- The WHERE CURRENT OF + RETURNING defect ----------------------------------------------------------

TEST(ServerDefect, RecognisedFromStatusAndText) {
  // The statement combines WHERE CURRENT OF with RETURNING, the pairing the recognition needs.
  const std::string sql = "UPDATE T SET A = ? WHERE CURRENT OF C1 RETURNING A";
  const std::string msg = "Dynamic SQL Error -SQL error code = -104 -Token unknown - line 3, column 1";
  EXPECT_TRUE(IsWhereCurrentReturningDefect(isc_dsql_error, msg, sql));
  // The same message under a different status code is not the defect.
  EXPECT_FALSE(IsWhereCurrentReturningDefect(isc_lock_conflict, msg, sql));
  // The right status with a different message is not the defect either.
  EXPECT_FALSE(IsWhereCurrentReturningDefect(isc_dsql_error, "Column unknown", sql));
  // Without a RETURNING clause the statement does not qualify, even with the matching status and
  // message.
  EXPECT_FALSE(IsWhereCurrentReturningDefect(isc_dsql_error, msg, "UPDATE T SET A = ? WHERE CURRENT OF C1"));
}

// ---- Generated statements -------------------------------------------------------------------------------

TIB_DMLColumn Col(const char* name) {
  // Only the name is set; every other field of the column keeps its default.
  TIB_DMLColumn c;
  c.Name = name;
  return c;
}

struct TextCase {
  // Case label; the value "null key" also marks the key's old value as null.
  const char* what;
  TIB_UpdateKind kind;
  TIB_UpdateMode mode;
  // Sets both WantReturning and UseReturning.
  bool returning;
  const char* alias;
  // Copied into ForExecuteImmed.
  bool immed;
  const char* expected;
};

class GeneratedText : public ::testing::TestWithParam<TextCase> {};

// T(ID key link, NAME modified, QTY unmodified, OLDNULL with a null old value).
TEST_P(GeneratedText, PerKindAndMode) {
  const TextCase& c = GetParam();
  TIB_DMLTextRequest r;
  r.Kind = c.kind;
  r.Mode = c.mode;
  r.TableName = "T";
  r.Alias = c.alias;
  r.CursorName = "C1";
  // Same quoting function as in the generator test, so plain upper-case names appear unquoted.
  r.Quote = [](const std::string& s) { return mkIdent(3, s, false); };
  // ID is the key link and not null, NAME is modified, and QTY is untouched, so the modes differ
  // in whether QTY is written.
  r.Columns = {Col("ID"), Col("NAME"), Col("QTY")};
  r.Columns[0].KeyLink = true;
  r.Columns[0].NotNull = true;
  r.Columns[1].Modified = true;
  r.KeyColumns = {0};
  r.WantReturning = r.UseReturning = c.returning;
  r.ForExecuteImmed = c.immed;
  if (std::string(c.what) == "null key") r.Columns[0].OldIsNull = true;
  const TIB_DMLText t = GenerateDMLText(r);
  EXPECT_EQ(t.SQL, c.expected);
  // Every case here is expected to yield a statement.
  EXPECT_TRUE(t.HasStatement);
}

// Lines are joined with CRLF, and each parameter is followed by a comment naming its buffer and
// column. Mod modes set the key link plus the modified columns; All modes and the cursor mode set
// every column. Under umModWhereMod the WHERE also compares NAME's old value. RETURNING lists all
// three columns even when only two are written. Inserts drop the alias. A delete gets no RETURNING
// clause even when one is requested. A lock assigns the key to itself, and a null old key for
// immediate execution becomes IS NULL with no parameter.
INSTANTIATE_TEST_SUITE_P(
    Table, GeneratedText,
    ::testing::Values(
        TextCase{"edit mod", ukiModify, umModWhereKey, false, "", false,
                 "/* ZUR System EditSQL with UpdateMode umModWhereKey */\r\n"
                 "UPDATE T\r\n"
                 "  SET ID = ?/* NEW.ID */\r\n"
                 "    , NAME = ?/* NEW.NAME */\r\n"
                 "WHERE ID = ?/* OLD.ID */"},
        TextCase{"edit all", ukiModify, umAllWhereKey, false, "", false,
                 "/* ZUR System EditSQL with UpdateMode umAllWhereKey */\r\n"
                 "UPDATE T\r\n"
                 "  SET ID = ?/* NEW.ID */\r\n"
                 "    , NAME = ?/* NEW.NAME */\r\n"
                 "    , QTY = ?/* NEW.QTY */\r\n"
                 "WHERE ID = ?/* OLD.ID */"},
        TextCase{"edit alias", ukiModify, umModWhereKey, false, "A", false,
                 "/* ZUR System EditSQL with UpdateMode umModWhereKey */\r\n"
                 "UPDATE T A\r\n"
                 "  SET A.ID = ?/* NEW.A.ID */\r\n"
                 "    , A.NAME = ?/* NEW.A.NAME */\r\n"
                 "WHERE A.ID = ?/* OLD.A.ID */"},
        TextCase{"edit where mod", ukiModify, umModWhereMod, false, "", false,
                 "/* ZUR System EditSQL with UpdateMode umModWhereMod */\r\n"
                 "UPDATE T\r\n"
                 "  SET ID = ?/* NEW.ID */\r\n"
                 "    , NAME = ?/* NEW.NAME */\r\n"
                 "WHERE ID = ?/* OLD.ID */\r\n"
                 "  AND NAME = ?/* OLD.NAME */"},
        TextCase{"edit cursor", ukiModify, umAllCursorPos, false, "", false,
                 "/* ZUR System EditSQL with UpdateMode umAllCursorPos */\r\n"
                 "UPDATE T\r\n"
                 "  SET ID = ?/* NEW.ID */\r\n"
                 "    , NAME = ?/* NEW.NAME */\r\n"
                 "    , QTY = ?/* NEW.QTY */\r\n"
                 "WHERE CURRENT OF C1"},
        TextCase{"edit returning", ukiModify, umModWhereKey, true, "", false,
                 "/* ZUR System EditSQL with UpdateMode umModWhereKey */\r\n"
                 "UPDATE T\r\n"
                 "  SET ID = ?/* NEW.ID */\r\n"
                 "    , NAME = ?/* NEW.NAME */\r\n"
                 "WHERE ID = ?/* OLD.ID */\r\n"
                 "RETURNING ID\r\n"
                 "        , NAME\r\n"
                 "        , QTY"},
        TextCase{"insert", ukiInsert, umAllWhereKey, false, "", false,
                 "/* ZUR System InsertSQL with UpdateMode umAllWhereKey */\r\n"
                 "INSERT INTO T\r\n"
                 "( ID\r\n, NAME\r\n, QTY )\r\n"
                 "VALUES\r\n"
                 "( ?/* NEW.ID */\r\n, ?/* NEW.NAME */\r\n, ?/* NEW.QTY */ )"},
        // The server refuses an alias after INSERT INTO.
        TextCase{"insert mod alias", ukiInsert, umModWhereKey, true, "A", false,
                 "/* ZUR System InsertSQL with UpdateMode umModWhereKey */\r\n"
                 "INSERT INTO T\r\n"
                 "( ID\r\n, NAME )\r\n"
                 "VALUES\r\n"
                 "( ?/* NEW.ID */\r\n, ?/* NEW.NAME */ )\r\n"
                 "RETURNING ID\r\n"
                 "        , NAME\r\n"
                 "        , QTY"},
        TextCase{"delete alias", ukiDelete, umAllWhereKey, false, "A", false,
                 "/* ZUR System DeleteSQL with UpdateMode umAllWhereKey */\r\n"
                 "DELETE FROM T A\r\n"
                 "WHERE A.ID = ?/* OLD.A.ID */"},
        TextCase{"delete", ukiDelete, umAllWhereKey, true, "", false,
                 "/* ZUR System DeleteSQL with UpdateMode umAllWhereKey */\r\n"
                 "DELETE FROM T\r\n"
                 "WHERE ID = ?/* OLD.ID */"},
        TextCase{"lock", ukiLock, umAllWhereKey, false, "", false,
                 "/* ZUR System LockSQL with UpdateMode umAllWhereKey */\r\n"
                 "UPDATE T\r\n"
                 "  SET ID = ID /* Dummy update for lock */\r\n"
                 "WHERE ID = ?/* OLD.ID */"},
        TextCase{"null key", ukiDelete, umAllWhereKey, false, "", true,
                 "/* ZUR System DeleteSQL with UpdateMode umAllWhereKey */\r\n"
                 "DELETE FROM T\r\n"
                 "WHERE ID IS NULL"}));

// The same null old key gives different text depending on ForExecuteImmed.
TEST(GeneratedTextFacts, NullOldKeyKeepsParameterInThePreparedForm) {
  TIB_DMLTextRequest r;
  r.Kind = ukiDelete;
  r.Mode = umAllWhereKey;
  r.TableName = "T";
  r.Columns = {Col("ID")};
  r.Columns[0].KeyLink = true;
  r.Columns[0].OldIsNull = true;
  r.KeyColumns = {0};
  TIB_DMLText t = GenerateDMLText(r);
  // Prepared form: the key keeps its "?" parameter, so its column stays in SearchCols and no null
  // flag is raised.
  EXPECT_FALSE(t.OldValueIsNull);
  EXPECT_EQ(t.SearchCols, std::vector<int>{0});
  // Only the flag changes between the two generations.
  r.ForExecuteImmed = true;
  t = GenerateDMLText(r);
  // Immediate form: IS NULL takes no parameter, so SearchCols is empty and the null shows up in
  // OldValueIsNull instead.
  EXPECT_TRUE(t.OldValueIsNull);
  EXPECT_TRUE(t.SearchCols.empty());
}

TEST(GeneratedTextFacts, ColumnsSortedIntoActionSearchAndSync) {
  TIB_DMLTextRequest r;
  r.Kind = ukiModify;
  r.Mode = umModWhereKey;
  r.TableName = "T";
  // A column from another relation, a computed column and a repeated NAME are each left out of
  // ActionCols.
  r.Columns = {Col("ID"), Col("NAME"), Col("OTHER"), Col("CALC"), Col("NAME")};
  r.Columns[0].KeyLink = true;
  r.Columns[1].Modified = true;
  r.Columns[2].OtherRelation = true;
  r.Columns[3].Computed = true;
  r.Columns[4].Modified = true;
  r.KeyColumns = {0};
  const TIB_DMLText t = GenerateDMLText(r);
  EXPECT_EQ(t.ActionCols, (std::vector<int>{0, 1}));
  EXPECT_EQ(t.SearchCols, std::vector<int>{0});
  // The computed CALC column makes the row one that must be returned.
  EXPECT_EQ(t.SyncFlags, unsigned(usfMustSync | usfMustReturnRow));
  // The repeated NAME leaves this marker comment in the SQL instead of a second assignment.
  EXPECT_NE(t.SQL.find("    /*  Duplicate update column ignored */"), std::string::npos);
}

// A returned row that lacks a column the server computes says so, for the
// row to be read again; a returned row with every column does not.
TEST(GeneratedTextFacts, AReturnedRowWithoutTheComputedColumnsSaysSo) {
  // Covers all eight combinations of kind, computed column and RETURNING.
  for (const TIB_UpdateKind kind : {ukiModify, ukiInsert}) {
    for (const bool computed : {false, true}) {
      for (const bool returning : {false, true}) {
        // The kind is printed as its number.
        SCOPED_TRACE(std::to_string(kind) + (computed ? " computed" : "") + (returning ? " returning" : ""));
        TIB_DMLTextRequest r;
        r.Kind = kind;
        r.Mode = umModWhereKey;
        r.TableName = "T";
        r.Columns = {Col("ID"), Col("QTY"), Col("TWICE")};
        r.Columns[0].KeyLink = true;
        r.Columns[1].Modified = true;
        r.Columns[2].Computed = computed;
        r.KeyColumns = {0};
        r.WantReturning = r.UseReturning = returning;
        const TIB_DMLText t = GenerateDMLText(r);
        EXPECT_EQ((t.SyncFlags & usfMustReturnRow) != 0, computed);
        EXPECT_EQ((t.SyncFlags & usfHasColsNotInRowReturned) != 0, computed && returning);
        // The computed TWICE column is left out of the RETURNING list. With computed and
        // returning, ReturnedCols holds ID and QTY (2) and both flags are set; with returning and
        // no computed column it holds all 3.
        EXPECT_EQ(t.ReturnedCols.size(), returning ? (computed ? 2u : 3u) : 0u);
      }
    }
  }
}

// One request is reused across the cases, and each case overwrites kind, keys and the column name
// before generating.
TEST(GeneratedTextFacts, ErrorsOfTheGenerator) {
  TIB_DMLTextRequest r;
  r.TableName = "T";
  r.Columns = {Col("ID")};
  r.Kind = ukiModify;
  r.Mode = umModWhereKey;
  r.KeyColumns = {0};
  struct {
    TIB_UpdateKind kind;
    std::vector<int> keys;
    const char* column;
    const char* message;
  } cases[] = {
      {ukiModify, {0}, "ID", "Unable to initialize default EditDSQL"},
      {ukiDelete, {-1}, "ID", "Invalid key column reference"},
      {ukiSelectRow, {0}, "ID", "Not supported yet"},
      {ukiDelete, {0}, "ID */ OR 1=1 /*", "Unable to generate delete statement"},
  };
  for (const auto& c : cases) {
    r.Kind = c.kind;
    r.KeyColumns = c.keys;
    r.Columns[0].Name = c.column;
    try {
      GenerateDMLText(r);
      ADD_FAILURE() << c.message;
    } catch (const EIB_Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(GeneratedTextFacts, IdentifiersQuotedForTheDialect) {
  TIB_DMLTextRequest r;
  r.Kind = ukiDelete;
  r.Mode = umAllWhereKey;
  r.TableName = "Mixed";
  r.Columns = {Col("id")};
  r.Columns[0].KeyLink = true;
  r.KeyColumns = {0};
  // mkVARIdent wraps the mixed-case and lower-case names in double quotes, while the parameter
  // comment keeps the bare name.
  r.Quote = [](const std::string& s) { return mkVARIdent(3, s, false); };
  EXPECT_EQ(GenerateDMLText(r).SQL,
            "/* ZUR System DeleteSQL with UpdateMode umAllWhereKey */\r\n"
            "DELETE FROM \"Mixed\"\r\n"
            "WHERE \"id\" = ?/* OLD.id */");
}

// Under umModWhereMod an edit finds its row by the key links and the changed columns' old values,
// a delete by every column's; a blob or an array (found by its id, not its contents) is no
// condition, changed or not.
TEST(GeneratedTextFacts, WhereModLeavesBlobsAndArraysOutOfTheWhere) {
  TIB_DMLTextRequest r;
  r.Mode = umModWhereMod;
  r.TableName = "T";
  // Makes QTY's null old value come out as IS NULL rather than as a parameter.
  r.ForExecuteImmed = true;
  r.Columns = {Col("ID"), Col("NAME"), Col("QTY"), Col("MEMO"), Col("ARR")};
  r.Columns[0].KeyLink = true;
  r.Columns[1].Modified = true;
  r.Columns[2].OldIsNull = true;
  // Marks both MEMO and ARR as blob-or-array and as modified in a single chained assignment.
  for (size_t i : {3u, 4u}) r.Columns[i].BlobOrArray = r.Columns[i].Modified = true;
  r.KeyColumns = {0};
  r.Kind = ukiModify;
  // The edit's WHERE holds ID and the modified NAME. MEMO and ARR are written in SET but kept out
  // of WHERE, and the unmodified QTY appears in neither.
  EXPECT_EQ(GenerateDMLText(r).SQL,
            "/* ZUR System EditSQL with UpdateMode umModWhereMod */\r\n"
            "UPDATE T\r\n"
            "  SET ID = ?/* NEW.ID */\r\n"
            "    , NAME = ?/* NEW.NAME */\r\n"
            "    , MEMO = ?/* NEW.MEMO */\r\n"
            "    , ARR = ?/* NEW.ARR */\r\n"
            "WHERE ID = ?/* OLD.ID */\r\n"
            "  AND NAME = ?/* OLD.NAME */");
  // The same request is turned into a delete. It searches by every column that is not a blob or
  // array, so QTY is added as IS NULL.
  r.Kind = ukiDelete;
  EXPECT_EQ(GenerateDMLText(r).SQL,
            "/* ZUR System DeleteSQL with UpdateMode umModWhereMod */\r\n"
            "DELETE FROM T\r\n"
            "WHERE ID = ?/* OLD.ID */\r\n"
            "  AND NAME = ?/* OLD.NAME */\r\n"
            "  AND QTY IS NULL");
}

}  // namespace
}  // namespace lumbro
