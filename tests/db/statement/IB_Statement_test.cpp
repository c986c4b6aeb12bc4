// Statements without a server: the refusals before any client call, the
// statement-info reply, rows affected by type, macros, the select-list
// refinement and aliases, classification, the SQL history, the column
// attribute decoding, layout events, the key relation, statement links and
// the database statements that immediate execution understands.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"
#include "db/statement/IB_StatementImmed.h"
#include "db/statement/IB_StatementLink.h"
#include "rtl/rtlText.h"

namespace lumbro {
namespace {

// A statement whose tables are known without a schema cache.
class TableStatement : public TIB_DSQL {
 public:
  using TIB_DSQL::TIB_DSQL;
  // Maps upper-case relation names to column lists, and GetTableFields reads from it in place of a
  // schema cache. An unknown name returns false, which leaves its star unexpanded.
  std::map<std::string, std::vector<std::string>> tables;
  bool GetTableFields(const std::string& ARelName, std::vector<std::string>& AColumns) override {
    const auto it = tables.find(ARelName);
    if (it == tables.end()) return false;
    AColumns = it->second;
    return true;
  }
};

// Reaches the prepare call itself.
class OpenStatement : public TIB_DSQL {
 public:
  using TIB_DSQL::TIB_DSQL;
  // Calls API_Prepare directly with throwaway counters and a status vector, so the tests reach the
  // checks made before any client call.
  void CallPrepare() {
    int in = 0, out = 0;
    ISC_STATUS err = 0;
    TIB_StatusVector st{};
    API_Prepare(SQL(), in, out, err, st);
  }
};

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override { session = new TIB_Session(nullptr); }
  void TearDown() override { TComponent::Free(session); }

  // Creates a statement of type T (TIB_DSQL unless given) on the fixture's session and sets its
  // text.
  template <class T = TIB_DSQL>
  T* Statement(const std::string& sql) {
    auto* s = new T(session);
    s->SetSQLText(sql);
    return s;
  }

  // Returns the parser's select-list entries as stored, with no stLitCriteria applied.
  std::vector<std::string> Fields(TIB_Statement* s) {
    std::vector<std::string> out;
    TIB_StringList& l = s->SQL().ParsedSQLInfo().GetFieldsList();
    for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
    return out;
  }

  TIB_Session* session = nullptr;
};

TEST_F(StatementTest, BlankSQLIsRefusedBeforeAnyClientCall) {
  // An empty text, spaces only and a bare line break all count as blank.
  for (const char* sql : {"", "   ", "\r\n"}) {
    auto* s = Statement<OpenStatement>(sql);
    // The connection is not connected: a client call would connect it.
    auto* con = new TIB_Connection(session);
    s->SetConnection(con);
    try {
      s->CallPrepare();
      FAIL() << "accepted '" << sql << "'";
    } catch (const EIB_StatementError& e) {
      EXPECT_STREQ(e.what(), E_BlankSQLNotAllowed);
    }
    // The refusal came before anything connected.
    EXPECT_FALSE(con->Connected());
  }
}

TEST_F(StatementTest, StatementInfoReply) {
  // A well-formed reply decodes to stUpdate. Each malformed reply below must raise its named
  // statement error instead of returning a type.
  const char good[] = {21, 1, 0, 3, 1};
  EXPECT_EQ(DecodeStatementTypeInfo(good, sizeof good, nullptr), stUpdate);
  struct Case {
    std::vector<char> reply;
    const char* error;
  };
  const Case cases[] = {
      {{22, 1, 0, 3}, E_InvalidSqlInfoData},
      {{21, 0, 1, 3}, E_UnanticipatedSqlInfoLength},
      {{21}, E_InvalidSqlInfoData},
  };
  for (const auto& c : cases) {
    try {
      DecodeStatementTypeInfo(c.reply.data(), static_cast<int>(c.reply.size()), nullptr);
      FAIL() << c.error;
    } catch (const EIB_StatementError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST_F(StatementTest, RowsAffectedByType) {
  TIB_RowsAffected counts;
  counts.UpdateCount = 2;
  counts.DeleteCount = 3;
  counts.SelectCount = 5;
  counts.InsertCount = 7;
  // Insert and update both give InsertCount plus UpdateCount, 7 + 2 = 9. An executed procedure
  // adds the delete count too, 7 + 2 + 3 = 12. Types that have no count give -1.
  const std::pair<TIB_StatementType, int32_t> cases[] = {
      {stSelect, 5}, {stSelectForUpdate, 5}, {stInsert, 9}, {stUpdate, 9}, {stDelete, 3},
      {stExecProcedure, 12}, {stDDL, -1}, {stUnknown, -1}, {stCommit, -1},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(RowsAffectedByType(type, counts), want) << type;
}

TEST_F(StatementTest, MacrosLeftAloneWithoutAHandler) {
  TIB_DSQL* s = Statement("");
  s->SetMacroBegin("<<");
  s->SetMacroEnd(">>");
  const std::string text = "SELECT * FROM <<t>>";
  // With no handler the text comes back unchanged, markers included.
  EXPECT_EQ(s->DoMacroSubstitute(text, true), text);
  s->OnMacroSubstitute = [](TIB_Statement&, const std::string& block, std::string& result) {
    result = block == "t" ? "measures" : "?";
  };
  EXPECT_EQ(s->DoMacroSubstitute(text, true), "SELECT * FROM measures");
  // Markers inside a quoted identifier are not macros and stay as they are.
  EXPECT_EQ(s->DoMacroSubstitute("SELECT \"<<t>>\" FROM x", true), "SELECT \"<<t>>\" FROM x");
}

TEST_F(StatementTest, StarExpansionFromKnownTables) {
  auto* s = Statement<TableStatement>("");
  s->tables["MEASURES"] = {"M_ID", "M_JOB"};
  s->SetSQLText("SELECT M.*, X.* FROM MEASURES M JOIN OTHER X ON X.ID = M.M_ID");
  const std::vector<std::string> f = Fields(s);
  // M.* expands to MEASURES' two known columns, while X.* stays because OTHER is unknown, giving 3
  // entries.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(stLitCriteria(f[0], '#', false), "M.M_ID");
  EXPECT_EQ(stLitCriteria(f[1], '#', false), "M.M_JOB");
  EXPECT_EQ(stLitCriteria(f[2], '#', false), "X.*");
  EXPECT_TRUE(s->SQL().ContainsWildcardColList());
  EXPECT_EQ(s->SQL().ProjectedFieldCount(), 3);
}

TEST_F(StatementTest, SelectAliases) {
  struct Case {
    const char* entry;
    const char* alias;
    const char* expr;
  };
  // A trailing word after an expression is an alias, with or without AS. Operators, string
  // literals, CASE ... END and NOT leave no alias. A quoted alias keeps its quotes.
  const Case cases[] = {
      {"A AS B", "B", "A"},
      {"COUNT(*) CNT", "CNT", "COUNT(*)"},
      {"T.COL C1", "C1", "T.COL"},
      {"A + B", "", "A + B"},
      {"A || 'x y'", "", "A || 'x y'"},
      {"CASE WHEN A THEN 1 ELSE 2 END", "", "CASE WHEN A THEN 1 ELSE 2 END"},
      {"NOT B", "", "NOT B"},
      {"\"odd name\" \"Alias\"", "\"Alias\"", "\"odd name\""},
  };
  for (const auto& c : cases) {
    std::string expr;
    EXPECT_EQ(SplitSelectAlias(c.entry, expr), c.alias) << c.entry;
    EXPECT_EQ(expr, c.expr) << c.entry;
  }
}

TEST_F(StatementTest, Classification) {
  struct Case {
    const char* sql;
    bool select, aggregate, selectProc, execBlock, cte;
  };
  // Aggregate covers COUNT, DISTINCT, GROUP BY and a SUM inside a CAST, but not a MAX inside a
  // sub-select. Parentheses after the relation name mark a selectable procedure.
  const Case cases[] = {
      {"SELECT COUNT(*) FROM T", true, true, false, false, false},
      {"SELECT A, (SELECT MAX(B) FROM U) FROM T", true, false, false, false, false},
      {"SELECT DISTINCT A FROM T", true, true, false, false, false},
      {"SELECT A FROM T GROUP BY A", true, true, false, false, false},
      {"SELECT CAST(SUM(A) AS INTEGER) FROM T", true, true, false, false, false},
      {"SELECT A FROM PROC(1)", true, false, true, false, false},
      {"SELECT A FROM T JOIN U ON U.X = T.X", true, false, false, false, false},
      {"UPDATE T SET A = 1", false, false, false, false, false},
      {"WITH C AS (SELECT 1 X FROM RDB$DATABASE) SELECT X FROM C", true, false, false, false, true},
  };
  for (const auto& c : cases) {
    TIB_DSQL* s = Statement(c.sql);
    EXPECT_EQ(s->IsSelectSQL(), c.select) << c.sql;
    EXPECT_EQ(s->SQLIsAggregate(), c.aggregate) << c.sql;
    EXPECT_EQ(s->SQLIsSelectProc(), c.selectProc) << c.sql;
    EXPECT_EQ(s->SQLIsExecuteBlock(), c.execBlock) << c.sql;
    EXPECT_EQ(s->SQLIsCommonTblExp(), c.cte) << c.sql;
  }
}

TEST_F(StatementTest, SQLHistory) {
  TIB_DSQL* s = Statement("");
  TStringList a, b;
  a.SetText("SELECT 1 FROM X");
  b.SetText("SELECT 2 FROM X");
  // History is not kept by default, so nothing is added.
  EXPECT_FALSE(s->AddSQLHistory(a, 0));  // not kept
  s->SetKeepSQLHistory(true);
  // Index -1 appends an entry, but the same text twice in a row is refused.
  EXPECT_TRUE(s->AddSQLHistory(a, -1));
  EXPECT_FALSE(s->AddSQLHistory(a, -1));  // the same text twice in a row
  EXPECT_TRUE(s->AddSQLHistory(b, -1));
  EXPECT_EQ(s->SQLHistory().size(), 2u);
  EXPECT_EQ(s->SQLHistoryRef(), 2);
  // Index 0 is overwritten with b's text, so both entries are equal.
  EXPECT_TRUE(s->AddSQLHistory(b, 0));  // replaced in place
  EXPECT_EQ(s->SQLHistory()[0], s->SQLHistory()[1]);
  TStringList empty;
  // An empty text is never added.
  EXPECT_FALSE(s->AddSQLHistory(empty, -1));
}

TEST_F(StatementTest, AttributeDecoding) {
  // A recognised letter decides the alignment. For an unknown letter the flags decide: the first
  // flag gives center, the second right, and neither gives left.
  EXPECT_EQ(DecodeAlignment('C', false, true), taCenter);
  EXPECT_EQ(DecodeAlignment('L', false, true), taLeftJustify);
  EXPECT_EQ(DecodeAlignment('R', true, false), taRightJustify);
  EXPECT_EQ(DecodeAlignment('X', true, false), taCenter);
  EXPECT_EQ(DecodeAlignment('X', false, true), taRightJustify);
  EXPECT_EQ(DecodeAlignment('\0', false, false), taLeftJustify);
  EXPECT_EQ(DecodeCharCase('U'), ccUpperCase);
  EXPECT_EQ(DecodeCharCase('L'), ccLowerCase);
  EXPECT_EQ(DecodeCharCase('P'), ccProperCase);
  EXPECT_EQ(DecodeCharCase('F'), ccFirstUpperCase);
  // An unknown letter gives normal case.
  EXPECT_EQ(DecodeCharCase('Q'), ccNormal);
  EXPECT_EQ(DecodeDisplayWidth("   "), -1);
  EXPECT_EQ(DecodeDisplayWidth(" 12 "), 12);
  // A width that is not a plain number raises.
  EXPECT_THROW(DecodeDisplayWidth("12px"), std::exception);
  // The check is case-insensitive. A single first letter picks the trimming, so "RX" is right and
  // "LEFT" is left, while a leading C picks the check-length variant. "X", "" and a lone "C" fall
  // back to the default passed in.
  const std::pair<const char*, TIB_ColumnTrimming> trims[] = {
      {"N", ctNone}, {"all", ctAll}, {"B", ctBoth},  {"LEFT", ctLeft},           {"RX", ctRight},
      {"S", ctSentence}, {"CN", ctNoneCheckLen},     {"ca", ctAllCheckLen},      {"CB", ctBothCheckLen},
      {"CL", ctLeftCheckLen}, {"CR", ctRightCheckLen}, {"CS", ctSentenceCheckLen}, {"X", ctRightCheckLen},
      {"", ctRightCheckLen},  {"C", ctRightCheckLen},
  };
  for (const auto& [entry, want] : trims) EXPECT_EQ(DecodeTrimming(entry, ctRightCheckLen), want) << entry;
}

TEST_F(StatementTest, LayoutEventsPerListEditAndPerBracket) {
  TIB_DSQL* s = Statement("SELECT A FROM T");
  int events = 0;
  s->OnLayoutChanged = [&](TIB_Statement&) { ++events; };
  // Outside a bracket each list edit fires one event. Inside BeginLayout and EndLayout the edits
  // fire nothing until EndLayout fires one.
  s->FieldsDisplayLabel().Add("A=Label");
  EXPECT_EQ(events, 1);
  s->FieldsIndex().Add("A");
  EXPECT_EQ(events, 2);
  s->BeginLayout();
  s->FieldsDisplayLabel().Add("B=Other");
  s->FieldsList(TIB_Statement::flVisible).Add("A=F");
  s->FieldsList(TIB_Statement::flReadOnly).Add("A=T");
  EXPECT_EQ(events, 2);
  s->EndLayout();
  EXPECT_EQ(events, 3);
}

TEST_F(StatementTest, KeyRelationCase) {
  TIB_DSQL* s = Statement("SELECT A FROM T");
  // Unquoted names are trimmed and upper-cased, while a quoted name keeps its case and its quotes;
  // SysKeyRelation returns the same.
  s->SetKeyRelation(" measures ");
  EXPECT_EQ(s->KeyRelation(), "MEASURES");
  s->SetKeyRelation("Measures");
  EXPECT_EQ(s->KeyRelation(), "MEASURES");
  s->SetKeyRelation("\"Mixed\"");
  EXPECT_EQ(s->KeyRelation(), "\"Mixed\"");
  EXPECT_EQ(s->SysKeyRelation(), "\"Mixed\"");
}

TEST_F(StatementTest, AssigningTheSameListChangesNothing) {
  TIB_DSQL* s = Statement("SELECT A FROM T");
  int changes = 0;
  auto* link = new TIB_StatementLink(session);
  link->SetStatement(s);
  link->OnProcessEvent = [&](TIB_StatementLink&, TIB_StatementEventType e, const void*) {
    changes += e == setBeforeUnprepare ? 1 : 0;
  };
  // Assigning the list to itself keeps the text and sends no before-unprepare event to the link.
  s->SQL().Assign(s->SQL());
  EXPECT_EQ(s->SQL().Text(), "SELECT A FROM T\r\n");
  EXPECT_EQ(changes, 0);
  TIB_DSQL* other = Statement("SELECT B FROM U");
  other->FieldsDisplayLabel().Add("B=Bee");
  // Assigning another statement's SQL also brings over that statement's display labels.
  s->SQL().Assign(other->SQL());
  EXPECT_EQ(s->SQL().Text(), "SELECT B FROM U\r\n");
  EXPECT_EQ(s->FieldsDisplayLabel().Text(), "B=Bee\r\n");
}

TEST_F(StatementTest, StatementLinkAssignmentEvents) {
  TIB_DSQL* a = Statement("SELECT 1 FROM A");
  TIB_DSQL* b = Statement("SELECT 1 FROM B");
  auto* link = new TIB_StatementLink(session);
  std::vector<std::pair<TIB_StatementEventType, const void*>> seen;
  link->OnProcessEvent = [&](TIB_StatementLink&, TIB_StatementEventType e, const void* info) {
    seen.emplace_back(e, info);
  };
  link->SetStatement(a);
  link->SetStatement(b);
  // The first SetStatement gives two events. Moving to b then gives before-assignment with the new
  // statement and after-assignment with the old one, and the link counts follow.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], std::make_pair(setBeforeAssignment, static_cast<const void*>(b)));
  EXPECT_EQ(seen[3], std::make_pair(setAfterAssignment, static_cast<const void*>(a)));
  EXPECT_EQ(a->StatementLinkCount(), 0);
  EXPECT_EQ(b->StatementLinkCount(), 1);
  // Freeing the linked statement clears the link's pointer to it.
  TComponent::Free(b);
  EXPECT_EQ(link->Statement(), nullptr);
}

TEST_F(StatementTest, DatabaseStatementsAreReadExactly) {
  struct Case {
    const char* sql;
    TIB_DatabaseStatementKind kind;
    const char* database;
  };
  // Only exact forms are recognised, though lower case and a trailing semicolon are accepted.
  // Extra words, DISCONNECT ALL, or a CONNECT with no quoted name all give dsNone.
  const Case cases[] = {
      {"DROP DATABASE", dsDrop, ""},
      {"drop database;", dsDrop, ""},
      {"DROP USER x", dsNone, ""},
      {"DROP TABLE x y;", dsNone, ""},
      {"DROP DATABASE x", dsNone, ""},
      {"DROP", dsNone, ""},
      {"DISCONNECT", dsDisconnect, ""},
      {"DISCONNECT ALL x", dsNone, ""},
      {"CONNECT 'srv:/db/a.fdb' USER 'sysdba' PASSWORD 'pw'", dsConnect, "srv:/db/a.fdb"},
      {"CONNECT DATABASE 'a.fdb'", dsConnect, "a.fdb"},
      {"CONNECT x", dsNone, ""},
      {"SELECT 1 FROM RDB$DATABASE", dsNone, ""},
  };
  for (const auto& c : cases) {
    const TIB_DatabaseStatement d = ParseDatabaseStatement(c.sql);
    EXPECT_EQ(d.Kind, c.kind) << c.sql;
    EXPECT_EQ(d.Database, c.database) << c.sql;
  }
  const TIB_DatabaseStatement d =
      ParseDatabaseStatement("CONNECT 'a' USER 'u' PASSWORD 'p''q' ROLE 'r' DEFAULT CHARACTER SET UTF8");
  EXPECT_EQ(d.User, "u");
  // The doubled quote inside the password is read as a single quote.
  EXPECT_EQ(d.Password, "p'q");
  EXPECT_EQ(d.Role, "r");
  EXPECT_EQ(d.CharSet, "UTF8");
}

TEST_F(StatementTest, RefusedMetadataChangeRetriesOnlyNewTexts) {
  TIB_DSQL* s = Statement("");
  // Plain ASCII reads the same in every encoding: no second attempt.
  ISC_STATUS err = isc_no_meta_update;
  bool retry = false;
  int count = 0;
  std::string stmt = "ALTER TABLE T ADD C INTEGER";
  s->API_CheckStatement(stmt, err, retry, count, stmt);
  EXPECT_FALSE(retry);
  EXPECT_EQ(count, 3);
  // Other errors are left alone; no connection means no database statement.
  err = isc_dsql_error;
  count = 0;
  // An error other than a refused metadata change is passed back unchanged, and nothing is
  // retried.
  s->API_CheckStatement("DISCONNECT", err, retry, count, stmt);
  EXPECT_EQ(err, isc_dsql_error);
  EXPECT_FALSE(retry);
  EXPECT_EQ(count, 0);
}

TEST_F(StatementTest, PasswordsAreMasked) {
  // Only the value after the PASSWORD keyword is replaced by '*****' in single quotes, even when
  // it was double-quoted. The word inside a string literal and the longer word PASSWORDS are left
  // alone.
  EXPECT_EQ(MaskPasswords("CONNECT 'a' USER 'u' PASSWORD 'se''cret'"), "CONNECT 'a' USER 'u' PASSWORD '*****'");
  EXPECT_EQ(MaskPasswords("ALTER USER x password \"pw\""), "ALTER USER x password '*****'");
  EXPECT_EQ(MaskPasswords("SELECT 'PASSWORD ''x''' FROM T"), "SELECT 'PASSWORD ''x''' FROM T");
  EXPECT_EQ(MaskPasswords("SELECT PASSWORDS FROM T"), "SELECT PASSWORDS FROM T");
}

TEST_F(StatementTest, StatementTypeFromTextWhileUnprepared) {
  EXPECT_EQ(Statement("SELECT A FROM T")->StatementType(), stSelect);
  EXPECT_EQ(Statement("SELECT A FROM T FOR UPDATE")->StatementType(), stSelectForUpdate);
  // While unprepared, the type comes from the text, and DELETE is not recognised there. It gives
  // stUnknown and, as RowsAffectedByType does for that type, -1 rows.
  EXPECT_EQ(Statement("DELETE FROM T")->StatementType(), stUnknown);
  EXPECT_EQ(Statement("DELETE FROM T")->RowsAffected(), -1);
}

TEST_F(StatementTest, ProcedureNameOfAnExecuteProcedure) {
  struct Case {
    const char* sql;
    const char* name;
  };
  // Unquoted names are upper-cased and quoted ones kept as written; the name ends at a space or a
  // parenthesis. A missing name, EXECUTE BLOCK and other statements give an empty result.
  const Case cases[] = {
      {"EXECUTE PROCEDURE set_channel :a, :b", "SET_CHANNEL"},
      {"execute procedure Set_Channel(:a)", "SET_CHANNEL"},
      {"EXECUTE\r\n  PROCEDURE \"Mixed Case\" :a", "Mixed Case"},
      {"EXECUTE PROCEDURE", ""},
      {"EXECUTE BLOCK AS BEGIN END", ""},
      {"SELECT * FROM set_channel(:a)", ""},
      {"INSERT INTO t (a) VALUES (:a)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Statement(c.sql)->ExecProcedureName(), c.name) << c.sql;
}

TEST_F(StatementTest, DatasetSettingsTravelWithTheAssignedSQL) {
  auto* from = Statement<TIB_Cursor>("SELECT m_job FROM measures FOR UPDATE");
  from->KeyLinks().Add("M_ID");
  from->OrderingItems().Add("JOB=M_JOB;M_JOB DESC");
  from->SetOrderingItemNo(1);
  from->EditSQL().Add("UPDATE measures SET m_job = :m_job WHERE m_id = :old_m_id");
  from->SetUpdateModeEdit(umAllWhereKey);
  auto* to = Statement<TIB_Cursor>("SELECT 1 FROM rdb$database");
  // Assigning from a pointer to the list copies the dataset settings along with the text: key
  // links, ordering, edit SQL and update mode.
  to->SQL().Assign(&from->SQL());
  EXPECT_EQ(to->SQL().Text(), from->SQL().Text());
  // FOR UPDATE makes the source live, and that travels too.
  EXPECT_TRUE(from->RequestLive());
  EXPECT_TRUE(to->RequestLive());
  EXPECT_EQ(to->KeyLinks().Text(), from->KeyLinks().Text());
  EXPECT_EQ(to->OrderingItems().Text(), from->OrderingItems().Text());
  EXPECT_EQ(to->OrderingItemNo(), 1);
  EXPECT_EQ(to->EditSQL().Text(), from->EditSQL().Text());
  EXPECT_EQ(to->UpdateModeEdit(), umAllWhereKey);
  // A nil list resets them.
  to->SQL().Assign(static_cast<const TStringList*>(nullptr));
  EXPECT_EQ(to->SQL().Count(), 0);
  EXPECT_FALSE(to->RequestLive());
  EXPECT_EQ(to->KeyLinks().Count(), 0);
  EXPECT_EQ(to->OrderingItemNo(), 0);
  EXPECT_EQ(to->EditSQL().Count(), 0);
  EXPECT_EQ(to->UpdateModeEdit(), umAllCursorPos);
}

TEST_F(StatementTest, AssignWithSearchTakesTheWhereLessOwnMasterConditions) {
  struct Case {
    const char* where;
    const char* expected;
  };
  // A condition that compares against an MLNK_ parameter is dropped wherever it stands, and the
  // statement's own conditions stay.
  const Case cases[] = {
      {"WHERE m_value > 1", "WHERE m_value > 1"},
      {"WHERE m_job = :MLNK_M_JOB_0", ""},
      {"WHERE m_value > 1\r\n  AND M_JOB = :MLNK_M_JOB_0", "WHERE m_value > 1"},
      {"WHERE M_JOB = :MLNK_M_JOB_0\r\n  AND m_value > 1", "WHERE m_value > 1"},
  };
  for (const Case& c : cases) {
    auto* from = Statement<TIB_Cursor>(std::string("SELECT m_job FROM measures\r\n") + c.where);
    // Master links travel with the SQL and become this dataset's own.
    from->MasterLinks().Add("M_JOB=J_ID");
    auto* to = Statement<TIB_Cursor>("SELECT 1 FROM rdb$database");
    to->SQL().AssignWithSearch(from->SQL());
    std::string where;
    int beg = 0, end = 0;
    // GetSQLWhere extracts the WHERE clause of the assigned text, which is then trimmed before it
    // is compared.
    GetSQLWhere(to->SQL().Text(), where, beg, end);
    EXPECT_EQ(Trim(where), c.expected) << c.where;
  }
}

}  // namespace
}  // namespace lumbro
