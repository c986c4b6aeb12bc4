// Statements against the real Firebird server through TIB_Connection and
// TIB_Transaction: the converter's insert and update, selects, re-prepares,
// macros, cancelling, immediate execution and the database statements.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ISCError.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "tests/support/testCancel.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

constexpr const char* kConverterInsert =
    "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value)\r\n"
    "VALUES (:m_job, :m_channel_nr, :m_time, :m_value);";

class StatementServerTest : public ::testing::Test, protected test::ServerSession {
 protected:
  void SetUp() override {
    // Without a server nothing is opened and con and tr stay null, so every test body starts with
    // LUMBRO_REQUIRE_FIREBIRD before it touches either of them.
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("stmt"), "");
    // The table and its index are created through the separate scratch session before the tested
    // connection is made. Each test therefore starts from an empty measures table that con has not
    // yet seen.
    ASSERT_EQ(scratch->Execute(test::MeasuresTableDDL(20, false)), "");
    ASSERT_EQ(scratch->Execute(test::MeasuresIndexDDL), "");
    con = Connection();
    tr = Transaction(con);
  }

  void TearDown() override { Close(); }

  // Each call returns a new, unconnected connection. The moving-transaction test needs a second
  // one that is distinct from con.
  TIB_Connection* Connection() { return NewConnection(); }

  // Read committed with server auto-commit, as the converter's.
  TIB_Transaction* Transaction(TIB_Connection* c) {
    // Server auto-commit lets the converter's inserts become visible to the scratch session's
    // Count without an explicit Commit. A test that needs a real transaction end turns it off on
    // tr.
    auto* t = NewTransaction(c);
    t->SetIsolation(tiCommitted);
    t->SetServerAutoCommit(true);
    return t;
  }

  // Builds an unprepared statement on the fixture's session. Null connection or transaction
  // arguments fall back to con and tr, so most tests pass only the text.
  TIB_DSQL* Statement(const std::string& sql, TIB_Connection* c = nullptr, TIB_Transaction* t = nullptr) {
    auto* s = new TIB_DSQL(session);
    s->SetConnection(c ? c : con);
    s->SetTransaction(t ? t : tr);
    s->SetSQLText(sql);
    return s;
  }

  // Binds the four converter parameters by name and executes. Several tests call it on an
  // unprepared or freshly unprepared statement, and the shown results prove that Execute then
  // prepares again before running.
  void Insert(TIB_Statement* s, const std::string& job, int channel, double time, double value) {
    s->ParamByName("m_job")->SetAsString(job);
    s->ParamByName("m_channel_nr")->SetAsInteger(channel);
    s->ParamByName("m_time")->SetAsDateTime(time);
    s->ParamByName("m_value")->SetAsDouble(value);
    s->Execute();
  }

  // Counts through the scratch session rather than con and tr. The value starts at -1, so a failed
  // query also shows up as a wrong count beside the EXPECT on its message.
  int64_t Count(const std::string& where = "") {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM measures " + where, rows, value), "");
    return value;
  }

  TIB_Connection* con = nullptr;
  TIB_Transaction* tr = nullptr;
};

TEST_F(StatementServerTest, ConverterInsertAndDuplicate) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement(kConverterInsert);
  s->Prepare();
  EXPECT_TRUE(s->Prepared());
  EXPECT_EQ(s->ParamCount(), 4);
  EXPECT_EQ(s->FieldCount(), 0);
  EXPECT_EQ(s->StatementType(), stInsert);
  // The time is a date-time passed as a double; the row's values are checked back through scratch
  // below.
  Insert(s, "1234", 1, 46000.5, 12.25);
  EXPECT_EQ(s->RowsAffected(), 1);
  EXPECT_FALSE(s->WasSingleton());
  EXPECT_EQ(Count("WHERE m_job = '1234' AND m_value = 12.25"), 1);

  // Executing again with the same bound values must be refused with the error code checked below.
  // After the failure the statement must still be prepared, and the table must still hold only the
  // first row.
  try {
    s->Execute();
    FAIL() << "the duplicate was stored";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.ErrCode(), 335544349);
  }
  EXPECT_TRUE(s->Prepared());
  EXPECT_EQ(Count(), 1);
}

TEST_F(StatementServerTest, ConverterInsertAThousandTimesWithCachedHandles) {
  LUMBRO_REQUIRE_FIREBIRD();
  // With handle caching on, the handle released by each Unprepare is taken up by the next prepare.
  // All 1000 rounds therefore end up on one server statement handle, which the set of handles
  // proves.
  con->SetCacheStatementHandles(true);
  TIB_DSQL* s = Statement(kConverterInsert);
  std::set<isc_stmt_handle> handles;
  for (int i = 0; i < 1000; ++i) {
    s->Unprepare();  // as the converter does before each value
    // Channel cycles through i % 8, time grows with i, and the value is i * 0.5, so every row
    // differs from the others.
    Insert(s, "J", i % 8, 46000.0 + i / 1440.0, i * 0.5);
    handles.insert(*s->PstHandle());
  }
  EXPECT_EQ(handles.size(), 1u);
  EXPECT_EQ(Count(), 1000);
  // Only i = 999 gives 999 * 0.5 = 499.5, so exactly one row matches.
  EXPECT_EQ(Count("WHERE m_value = 499.5"), 1);
}

TEST_F(StatementServerTest, UpdateReportsRowsAffected) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* ins = Statement(kConverterInsert);
  // Three rows for job "7" and one for job "8". Only the first three are targets of the update
  // below.
  for (int i = 0; i < 3; ++i) Insert(ins, "7", i, 46000.0, i);
  Insert(ins, "8", 0, 46000.0, 0);
  // The update only touches rows whose exp2toa5 is still 0. The first Execute affects the three
  // rows of job 7, the second finds none, and job 8 is never touched.
  TIB_DSQL* upd = Statement("UPDATE measures SET exp2toa5 = 1 WHERE m_job = :job AND exp2toa5 = 0");
  upd->Prepare();
  EXPECT_EQ(upd->StatementType(), stUpdate);
  upd->ParamByName("job")->SetAsString("7");
  upd->Execute();
  EXPECT_EQ(upd->RowsAffected(), 3);
  upd->Execute();
  EXPECT_EQ(upd->RowsAffected(), 0);
  EXPECT_EQ(Count("WHERE exp2toa5 = 1"), 3);
}

TEST_F(StatementServerTest, SelectFieldsAndGrowingOutputArea) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Executing a new statement with no explicit Prepare: Insert's Execute prepares it first.
  Insert(Statement(kConverterInsert), "5", 2, 46000.25, 3.5);
  TIB_DSQL* one = Statement("SELECT m_job, m_channel_nr, m_value FROM measures WHERE m_channel_nr = :nr");
  one->ParamByName("nr")->SetAsInteger(2);
  // Execute with no Prepare before it runs the select as a singleton. The row stays in the fields
  // and the statement reports itself active.
  one->Execute();
  EXPECT_TRUE(one->WasSingleton());
  EXPECT_TRUE(one->Active());
  ASSERT_EQ(one->FieldCount(), 3);
  EXPECT_EQ(one->FieldByName("M_JOB")->AsString(), "5");
  EXPECT_EQ(one->FieldByName("M_VALUE")->AsDouble(), 3.5);
  EXPECT_EQ(one->StatementType(), stSelect);

  // The parser counts one entry for "*"; the server describes six columns.
  TIB_DSQL* all = Statement("SELECT * FROM measures");
  // Prepare alone brings the server's description of the columns. The output area must hold at
  // least the six described columns even though the parse counted one entry for the star.
  all->Prepare();
  EXPECT_EQ(all->FieldCount(), 6);
  EXPECT_GE(all->OutCnt(), 6);
  EXPECT_NE(all->FindField("EXP2TOA5"), nullptr);
}

TEST_F(StatementServerTest, LayoutListsApplyToTheColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement("SELECT m_job, m_value FROM measures");
  // Each list holds NAME=value entries keyed by the upper-case column name. They are filled before
  // Prepare and applied to the columns as those are created.
  s->FieldsDisplayLabel().Add("M_JOB=Job");
  s->FieldsList(TIB_Statement::flCharCase).Add("M_JOB=Upper");
  s->FieldsList(TIB_Statement::flTrimming).Add("M_JOB=N");
  s->Prepare();
  TIB_Column* job = s->FieldByName("M_JOB");
  TIB_Column* value = s->FieldByName("M_VALUE");
  EXPECT_EQ(job->DisplayLabel(), "Job");
  EXPECT_EQ(job->CharCase(), ccUpperCase);
  EXPECT_EQ(job->Trimming(), ctNone);
  EXPECT_EQ(value->CharCase(), ccNormal);
  EXPECT_EQ(value->Trimming(), ctNone);  // not text
  // One list edited while prepared: that attribute again, one event.
  int events = 0;
  // From here on the statement is prepared. Replacing the whole display-label text counts as one
  // edit and gives one event. It reapplies labels only, so the char case set earlier is kept.
  s->OnLayoutChanged = [&](TIB_Statement&) { ++events; };
  s->FieldsDisplayLabel().SetText("M_JOB=Job name\r\nM_VALUE=Value");
  EXPECT_EQ(events, 1);
  EXPECT_EQ(job->DisplayLabel(), "Job name");
  EXPECT_EQ(value->DisplayLabel(), "Value");
  EXPECT_EQ(job->CharCase(), ccUpperCase);
}

TEST_F(StatementServerTest, DisplayAttributesReadOnlyAndVisibility) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement("SELECT m_job, m_value, m_time FROM measures");
  // The seven list edits are bracketed by BeginLayout and EndLayout. They still reach the columns
  // when the statement is prepared afterwards.
  s->BeginLayout();
  s->FieldsList(TIB_Statement::flAlignment).Add("M_JOB=Right");
  s->FieldsList(TIB_Statement::flDisplayFormat).Add("M_VALUE=0.00");
  s->FieldsList(TIB_Statement::flGridTitleHint).Add("M_TIME=Time of the value");
  s->FieldsList(TIB_Statement::flEditMask).Add("M_JOB=9999;0;_");
  s->FieldsList(TIB_Statement::flDisplayWidth).Add("M_JOB=12");
  // The read-only entry carries flags after the True. NOEDIT and NOSEARCH set PreventEditing and
  // PreventSearching, while PreventInserting stays false because no flag names it.
  s->FieldsList(TIB_Statement::flReadOnly).Add("M_VALUE=True;NOEDIT;NOSEARCH");
  s->FieldsList(TIB_Statement::flVisible).Add("M_TIME=False");
  s->EndLayout();
  s->Prepare();
  TIB_Column* job = s->FieldByName("M_JOB");
  TIB_Column* value = s->FieldByName("M_VALUE");
  TIB_Column* time = s->FieldByName("M_TIME");
  EXPECT_EQ(job->Alignment(), taRightJustify);
  EXPECT_EQ(value->Alignment(), taRightJustify);  // numeric without an entry
  EXPECT_EQ(time->Alignment(), taLeftJustify);
  EXPECT_EQ(value->DisplayFormat(), "0.00");
  EXPECT_EQ(time->GridTitleHint(), "Time of the value");
  EXPECT_EQ(job->GetEditMask(), "9999;0;_");
  EXPECT_EQ(job->DisplayWidth(), 12);
  // A column with no width entry reports -1, the same value DecodeDisplayWidth gives for a blank
  // entry.
  EXPECT_EQ(value->DisplayWidth(), -1);
  EXPECT_TRUE(value->GetReadOnly());
  EXPECT_FALSE(value->PreventInserting());
  EXPECT_TRUE(value->PreventEditing());
  EXPECT_TRUE(value->PreventSearching());
  EXPECT_FALSE(job->GetReadOnly());
  EXPECT_FALSE(time->Visible());
  EXPECT_TRUE(job->Visible());
  // An edit of one list while prepared changes that attribute only.
  s->FieldsList(TIB_Statement::flVisible).Clear();
  EXPECT_TRUE(time->Visible());
  // Clearing the visibility list makes M_TIME visible again, while the display format set in
  // another list stays.
  EXPECT_EQ(value->DisplayFormat(), "0.00");
}

TEST_F(StatementServerTest, FieldsIndexOrdersTheColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  Insert(Statement(kConverterInsert), "7", 3, 46000.5, 1.25);
  TIB_DSQL* s = Statement("SELECT m_id, m_job, m_channel_nr, m_time, m_value FROM measures");
  // Unknown names are dropped and the repeated M_VALUE is ignored. Listed columns come first in
  // listed order (M_VALUE, M_JOB), and the rest follow in select order (M_ID, M_CHANNEL_NR,
  // M_TIME).
  s->FieldsIndex().SetText("M_VALUE\r\nM_JOB\r\nNO_SUCH\r\nM_VALUE");
  s->FieldsDisplayLabel().Add("M_JOB=Job");
  auto order = [&] {
    std::string out;
    // Columns(i) is the column at display position i, so the lambda lists names in display order.
    for (int i = 0; i < s->FieldCount(); ++i) out += (i ? "," : "") + s->Fields().Columns(i)->FieldName();
    return out;
  };
  s->Prepare();
  EXPECT_EQ(order(), "M_VALUE,M_JOB,M_ID,M_CHANNEL_NR,M_TIME");
  // Values and labels follow their columns, not their places.
  s->Execute();
  EXPECT_EQ(s->Fields().Columns(0)->AsDouble(), 1.25);
  EXPECT_EQ(s->Fields().Columns(1)->AsString(), "7");
  EXPECT_EQ(s->Fields().Columns(1)->DisplayLabel(), "Job");
  // Changing the index on a prepared statement reorders the columns at once. M_TIME moves to the
  // front and the others fall back to select order, dropping the earlier M_VALUE, M_JOB order.
  s->FieldsIndex().SetText("M_TIME");
  EXPECT_EQ(order(), "M_TIME,M_ID,M_JOB,M_CHANNEL_NR,M_VALUE");
  // An empty index restores plain select order.
  s->FieldsIndex().Clear();
  EXPECT_EQ(order(), "M_ID,M_JOB,M_CHANNEL_NR,M_TIME,M_VALUE");
}

TEST_F(StatementServerTest, HandlesGoBackToTheCacheAndDisconnectUnprepares) {
  LUMBRO_REQUIRE_FIREBIRD();
  con->SetCacheStatementHandles(true);
  TIB_DSQL* s = Statement("SELECT COUNT(*) FROM measures");
  s->Prepare();
  // While s holds its handle the cache stays empty. Freeing the statement gives its handle back to
  // the connection's cache.
  EXPECT_EQ(con->StmtHandleCacheCount(), 0);
  TComponent::Free(s);
  EXPECT_EQ(con->StmtHandleCacheCount(), 1);

  TIB_DSQL* t = Statement("SELECT COUNT(*) FROM measures");
  int changes = 0;
  // The counts go like this: the first Execute opens the statement (1), and the second closes it
  // (2) and opens it again (3).
  t->OnActiveChange = [&](TIB_Statement&) { ++changes; };
  t->Execute();
  EXPECT_TRUE(t->Active());
  t->Execute();  // closed first, then active again
  EXPECT_EQ(changes, 3);
  // t's prepare took the handle that s gave back, leaving the cache empty again.
  EXPECT_EQ(con->StmtHandleCacheCount(), 0);  // the cached handle was taken
  // Disconnecting unprepares and closes t. The next Execute reconnects con, prepares and runs, and
  // the count is 0 because this test inserted nothing.
  con->Disconnect();
  EXPECT_FALSE(t->Prepared());
  EXPECT_FALSE(t->Active());
  t->Execute();  // connects again
  EXPECT_TRUE(con->Connected());
  EXPECT_EQ(t->Fields().GetColumns(0)->AsInteger(), 0);
}

TEST_F(StatementServerTest, SingletonWithoutARowIsEndOfData) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement("SELECT m_job FROM measures WHERE m_id = -1");
  // With this setting a singleton select that finds no row leaves the statement inactive and its
  // field null.
  s->SetTreatSingletonEmptySetAsEof(true);
  s->Execute();
  EXPECT_FALSE(s->Active());
  EXPECT_TRUE(s->Fields().GetColumns(0)->IsNull());
}

// A singleton's blob stays readable after the transaction that selected
// it has ended, as a value and through a blob stream.
TEST_F(StatementServerTest, SingletonBlobOutlivesItsTransaction) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE TABLE notes (id INTEGER, body BLOB SUB_TYPE TEXT)"), "");
  ASSERT_EQ(scratch->Execute("INSERT INTO notes VALUES (1, 'a note of some length')"), "");
  // Auto-commit is turned off so that Commit below really ends the transaction the select ran in.
  tr->SetServerAutoCommit(false);
  TIB_DSQL* s = Statement("SELECT id, body FROM notes WHERE id = 1");
  s->Execute();
  ASSERT_TRUE(s->WasSingleton());
  // FieldValues returns a Variant; the ID column comes back as the 32-bit integer 1.
  EXPECT_EQ(s->FieldValues("ID"), Variant(int32_t{1}));
  tr->Commit();
  EXPECT_EQ(s->FieldByName("BODY")->AsString(), "a note of some length");
  auto stream = s->CreateBlobStream(*s->FieldByName("BODY"), bsmRead);
  // 21 is the byte length of "a note of some length", read through the stream after the commit.
  EXPECT_EQ(stream->Size(), 21);
}

TEST_F(StatementServerTest, FreedServerResourcesComeBackOnTheNextExecute) {
  LUMBRO_REQUIRE_FIREBIRD();
  Insert(Statement(kConverterInsert), "4", 1, 46000.0, 1);
  TIB_DSQL* s = Statement("SELECT COUNT(*) FROM measures WHERE m_job = :job");
  s->ParamByName("job")->SetAsString("4");
  // Freeing server resources leaves the statement without a handle and with SQLIsValid false.
  // Execute must then allocate and prepare again and bind the "4" that was set before, which gives
  // a count of 1.
  s->FreeServerResources();
  EXPECT_FALSE(s->HasHandle());
  EXPECT_FALSE(s->SQLIsValid());
  s->Execute();
  EXPECT_TRUE(s->HasHandle());
  EXPECT_EQ(s->Fields().GetColumns(0)->AsInteger(), 1);
}

TEST_F(StatementServerTest, FailedPrepareThenAGoodOne) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The misspelled keyword is refused by the server. The failed prepare must leave no descriptor
  // areas, and TryPrepare must report the same failure as false rather than raise.
  TIB_DSQL* s = Statement("SELEC m_job FROM measures");
  EXPECT_THROW(s->Prepare(), EIB_ISCError);
  EXPECT_FALSE(s->Prepared());
  EXPECT_EQ(s->InDa(), nullptr);
  EXPECT_EQ(s->OutDa(), nullptr);
  EXPECT_FALSE(s->TryPrepare());
  // A new text replaces the failed one, and the statement then prepares normally.
  s->SetSQLText("SELECT m_job FROM measures");
  s->Prepare();
  EXPECT_TRUE(s->Prepared());
  EXPECT_EQ(s->FieldCount(), 1);
}

TEST_F(StatementServerTest, SQLChangeUnpreparesAndKeepsParameterValues) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement("SELECT COUNT(*) FROM measures WHERE m_value = :v");
  int prepared = 0;
  // Only transitions into the prepared state are counted. A total of 2 shows that the text change
  // unprepared the statement and both prepares fired the event.
  s->OnPreparedChanged = [&](TIB_Statement& st) { prepared += st.Prepared() ? 1 : 0; };
  s->Prepare();
  s->ParamByName("v")->SetAsDouble(0.1);
  // A new text unprepares the statement, but the value bound to :v carries over by name to the new
  // parameter list.
  s->SetSQLText("SELECT COUNT(*) FROM measures WHERE m_value = :v AND m_channel_nr >= 0");
  EXPECT_FALSE(s->Prepared());
  s->Prepare();
  EXPECT_EQ(prepared, 2);
  // The value came over in its own bytes, not a rounded text.
  EXPECT_EQ(s->ParamByName("v")->AsDouble(), 0.1);
  // Invalidated SQL prepares again on the same handle, keeping the value.
  s->ParamByName("v")->SetAsDouble(1.0 / 3.0);
  s->InvalidateSQL();
  s->Prepare();
  EXPECT_TRUE(s->Prepared());
  EXPECT_EQ(s->ParamByName("v")->AsDouble(), 1.0 / 3.0);
}

// The converter's road prepares the same text again after every Unprepare;
// what the text's parse depends on besides the text is still honoured.
TEST_F(StatementServerTest, PreparedAgainAfterUnprepareFollowsMacrosAndParamChar) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* ins = Statement(kConverterInsert);
  // Three rows: channel 1 once and channel 2 twice, all with a value above 0.
  Insert(ins, "1", 1, 46000.0, 1);
  Insert(ins, "2", 2, 46000.0, 2);
  Insert(ins, "3", 2, 46001.0, 3);
  TIB_DSQL* s = Statement("SELECT COUNT(*) FROM measures WHERE <<cond>> AND m_value > :v");
  s->SetMacroBegin("<<");
  s->SetMacroEnd(">>");
  std::string cond = "m_channel_nr = 1";
  // The handler reads cond at each call, so what the macro expands to depends on when the
  // statement is prepared.
  s->OnMacroSubstitute = [&](TIB_Statement&, const std::string&, std::string& result) { result = cond; };
  auto count = [&] {
    s->ParamByName("v")->SetAsDouble(0);
    s->Execute();
    return s->Fields().GetColumns(0)->AsInteger();
  };
  // Channel 1 gives 1. After Unprepare and the change of cond, the next Execute prepares again and
  // expands the macro anew, giving 2. A third round with no change still gives 2.
  EXPECT_EQ(count(), 1);
  s->Unprepare();
  cond = "m_channel_nr = 2";
  EXPECT_EQ(count(), 2);
  s->Unprepare();
  EXPECT_EQ(count(), 2);

  TIB_DSQL* p = Statement("SELECT COUNT(*) FROM measures WHERE m_channel_nr = :ch");
  p->Prepare();
  EXPECT_EQ(p->ParamCount(), 1);
  p->Unprepare();
  p->Prepare();
  EXPECT_EQ(p->ParamCount(), 1);
  p->Unprepare();
  // ":ch" is no parameter under another parameter character: the server
  // gets the text as it stands and refuses it.
  p->SetParamChar('#');
  EXPECT_THROW(p->Prepare(), EIB_ISCError);
  // Back under ':' the parse finds :ch again and the prepare succeeds with one parameter.
  p->SetParamChar(':');
  p->Prepare();
  EXPECT_EQ(p->ParamCount(), 1);
}

TEST_F(StatementServerTest, StarExpandsFromTheSchemaCache) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The star is expanded from measures' columns as the connected database reports them, so the
  // connection is made first.
  con->Connect();
  TIB_DSQL* s = Statement("SELECT M.*, X.* FROM measures M JOIN no_such_table X ON X.ID = M.M_ID");
  TIB_StringList& l = s->SQL().ParsedSQLInfo().GetFieldsList();
  std::vector<std::string> f;
  for (int i = 0; i < l.Count(); ++i) f.push_back(stLitCriteria(l[i], '#', false));
  // M.* becomes measures' six columns, M_ID first and EXP2TOA5 sixth. X.* stays as written because
  // no_such_table has no columns to give, which makes 7 entries.
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0], "M.M_ID");
  EXPECT_EQ(f[5], "M.EXP2TOA5");
  EXPECT_EQ(f[6], "X.*");
  EXPECT_EQ(s->SQL().ProjectedFieldCount(), 7);
}

TEST_F(StatementServerTest, SelectableProcedureNamedAsKeyRelation) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE PROCEDURE sel_jobs RETURNS (job VARCHAR(20)) AS BEGIN "
                             "FOR SELECT m_job FROM measures INTO :job DO SUSPEND; END"),
            "");
  con->Connect();
  TIB_DSQL* proc = Statement("SELECT job FROM sel_jobs");
  EXPECT_FALSE(proc->SQLIsSelectProc());  // nothing names the procedure yet
  // Naming sel_jobs as the key relation lets the check recognise the procedure. A table named the
  // same way still gives false, and parentheses after the name are enough without any key
  // relation.
  proc->SetKeyRelation("sel_jobs");
  EXPECT_TRUE(proc->SQLIsSelectProc());
  TIB_DSQL* table = Statement("SELECT m_job FROM measures");
  table->SetKeyRelation("measures");
  EXPECT_FALSE(table->SQLIsSelectProc());
  EXPECT_TRUE(Statement("SELECT job FROM sel_jobs(1)")->SQLIsSelectProc());
}

TEST_F(StatementServerTest, Macros) {
  LUMBRO_REQUIRE_FIREBIRD();
  Insert(Statement(kConverterInsert), "9", 1, 46000.0, 1);
  TIB_DSQL* s = Statement("SELECT COUNT(*) FROM <<table>> WHERE m_job = '9'");
  s->SetMacroBegin("<<");
  s->SetMacroEnd(">>");
  std::vector<std::string> asked;
  // The handler receives the text between the markers without them, "table", and writes the
  // replacement into result.
  s->OnMacroSubstitute = [&](TIB_Statement&, const std::string& block, std::string& result) {
    asked.push_back(block);
    result = "measures";
  };
  s->Execute();
  // One macro in the text means the handler is asked exactly once.
  EXPECT_EQ(asked, std::vector<std::string>{"table"});
  EXPECT_EQ(s->Fields().GetColumns(0)->AsInteger(), 1);
  // The user's text keeps its macro; only the server copy was changed.
  EXPECT_EQ(s->SQL().Text(), "SELECT COUNT(*) FROM <<table>> WHERE m_job = '9'\r\n");
}

// A marker inside an array subscript is not one the parser counts: the
// server's count holds and the extra parameter is described and bound.
TEST_F(StatementServerTest, ServerDescribesMoreParametersThanParsed) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE TABLE arrs (id INTEGER, a INTEGER[3])"), "");
  ASSERT_EQ(scratch->Execute("INSERT INTO arrs (id) VALUES (1)"), "");
  TIB_DSQL* s = Statement("SELECT id FROM arrs WHERE id = :id AND a[CAST(? AS INTEGER)] IS NULL");
  s->Prepare();
  // The parse counts only :id, while ParamCount follows the server's two markers. Both parameters
  // are then bound by position.
  EXPECT_EQ(s->UnExPrmCnt(), 1);
  EXPECT_EQ(s->ParamCount(), 2);
  ASSERT_EQ(s->Params().ColumnCount(), 2);
  s->Params().Columns(0)->SetAsInteger(1);
  // Columns(0) is :id and Columns(1) is the subscript marker. Row 1's array was never set, so the
  // row matches.
  s->Params().Columns(1)->SetAsInteger(2);
  s->Execute();
  EXPECT_EQ(s->Fields().GetColumns(0)->AsInteger(), 1);
}

// A prepare that raises after the server's prepare (here: the bounds of an
// array parameter that the server cannot find) leaves nothing prepared: no
// parameters, and the next use prepares again and raises the same error.
TEST_F(StatementServerTest, PrepareRaisingInTheDescriptorStepLeavesItUnprepared) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE TABLE arrs (id INTEGER, a_int INTEGER[3], note VARCHAR(5))"), "");
  TIB_DSQL* s = Statement("INSERT INTO arrs (id, a_int, note) VALUES (:id, :a_int, :note)");
  // errorOf runs a step and returns the ISC code it raised, or 0 when the step returns normally.
  // Exceptions of other types pass through it.
  const auto errorOf = [](const auto& step) -> ISC_STATUS {
    try {
      step();
    } catch (const EIB_ISCError& e) {
      return e.ErrCode();
    }
    return 0;
  };
  const ISC_STATUS prepareError = errorOf([&] { s->Prepare(); });
  ASSERT_NE(prepareError, 0);
  // Two rounds show that the failed state is stable. ParamByName and Execute each try to prepare
  // again and raise the same code, and nothing is inserted.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(s->Prepared());
    EXPECT_EQ(s->ParamCount(), 0);
    EXPECT_EQ(s->Params().ColumnCount(), 0);
    EXPECT_EQ(s->FindParam("id"), nullptr);
    EXPECT_EQ(errorOf([&] { s->ParamByName("id"); }), prepareError);
    EXPECT_EQ(errorOf([&] { s->Execute(); }), prepareError);
  }
  EXPECT_EQ(Count(), 0);
  // The same statement with a text that prepares works as ever.
  s->SetSQLText("INSERT INTO arrs (id, note) VALUES (:id, :note)");
  s->ParamByName("id")->SetAsInteger(7);
  s->ParamByName("note")->SetAsString("x");
  s->Execute();
  int64_t rows = 0, value = -1;
  EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM arrs WHERE id = 7", rows, value), "");
  EXPECT_EQ(value, 1);
}

// The same for a prepare whose last step raises, first or again: the
// statement ends unprepared, and the links hear of it.
TEST_F(StatementServerTest, PrepareRaisingInItsLastStepLeavesItUnprepared) {
  LUMBRO_REQUIRE_FIREBIRD();
  // In the first round the very first prepare fails in AfterPrepare. In the second the statement
  // is prepared once and then InvalidateSQL makes the next prepare the one that raises.
  for (const bool again : {false, true}) {
    TIB_DSQL* s = Statement("INSERT INTO measures (m_job) VALUES (:m_job)");
    if (again) s->Prepare();
    std::vector<bool> changes;
    s->OnPreparedChanged = [&changes](TIB_Statement& st) { changes.push_back(st.Prepared()); };
    // Throwing from AfterPrepare stands for a failure in the prepare's last step.
    s->AfterPrepare = [](TIB_Statement&) { throw std::runtime_error("refused"); };
    if (again) s->InvalidateSQL();
    EXPECT_THROW(s->Prepare(), std::runtime_error) << again;
    EXPECT_FALSE(s->Prepared()) << again;
    EXPECT_EQ(s->ParamCount(), 0) << again;
    EXPECT_EQ(s->Params().ColumnCount(), 0) << again;
    ASSERT_FALSE(changes.empty()) << again;
    // The last event seen must report unprepared, so the links hear that the statement went back.
    EXPECT_FALSE(changes.back()) << again;
    // Once the handler is removed the same statement prepares and inserts one row per round, two
    // rows in all.
    s->AfterPrepare = nullptr;
    s->ParamByName("m_job")->SetAsString(again ? "J2" : "J1");
    s->Execute();
  }
  EXPECT_EQ(Count(), 2);
}

TEST_F(StatementServerTest, MovingToAnotherConnectionsTransactionUnprepares) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement("SELECT COUNT(*) FROM measures");
  s->Prepare();
  // A second transaction on the same connection keeps the prepare. One on another connection
  // unprepares, because a server statement handle belongs to the attachment it was allocated on.
  s->SetTransaction(Transaction(con));
  EXPECT_TRUE(s->Prepared());
  TIB_Connection* other = Connection();
  s->SetTransaction(Transaction(other));
  EXPECT_FALSE(s->Prepared());
}

TEST_F(StatementServerTest, CancelQueryStopsALongSelect) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The five-way cross join of rdb$types runs long enough for a cancel to land while it executes.
  TIB_DSQL* s = Statement(
      "SELECT COUNT(*) FROM rdb$types a, rdb$types b, rdb$types c, rdb$types d, rdb$types e");
  s->Prepare();
  bool raised = false;
  // Until the select has ended: a cancel with nothing running is refused.
  const int cancelled = test::RunWhileCancelling(
      [&] {
        try {
          s->Execute();
        } catch (const EIB_ISCError& e) {
          raised = true;
          // The interrupted Execute must raise isc_cancelled.
          EXPECT_EQ(e.ErrCode(), isc_cancelled);
        }
      },
      [&] { s->CancelQuery(); });
  EXPECT_TRUE(raised);
  EXPECT_GE(cancelled, 1);
  // The statement runs again.
  s->SetSQLText("SELECT COUNT(*) FROM rdb$database");
  s->Execute();
  EXPECT_EQ(s->Fields().GetColumns(0)->AsInteger(), 1);
}

TEST_F(StatementServerTest, ImmediateExecution) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement("");
  // The text is run without being set as the statement's own SQL. Each run is committed before the
  // next step, so the new table and the row exist for the scratch session's queries.
  s->SysExecImmed2("CREATE TABLE extra (id INTEGER)", nullptr, nullptr, tmWriteDDL);
  tr->Commit();
  s->SysExecImmed2("INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES ('x', 1, '2026-01-01', 2)",
                   nullptr, nullptr, tmWriteDML);
  tr->Commit();
  EXPECT_EQ(Count("WHERE m_job = 'x'"), 1);
  int64_t rows = 0, value = -1;
  EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM rdb$relations WHERE rdb$relation_name = 'EXTRA'", rows, value), "");
  EXPECT_EQ(value, 1);
}

TEST_F(StatementServerTest, DatabaseStatements) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = test::Firebird();
  TIB_DSQL* s = Statement("");
  con->Connect();
  ASSERT_TRUE(con->Connected());
  const isc_db_handle before = *con->GetPdbHandle();
  // Its own database: nothing happens.
  s->SysExecImmed2("CONNECT '" + con->GetDatabase() + "'", nullptr, nullptr, tmUnknown);
  EXPECT_TRUE(con->Connected());
  EXPECT_EQ(*con->GetPdbHandle(), before);
  // DISCONNECT runs as a database statement and detaches con.
  s->SysExecImmed2("DISCONNECT", nullptr, nullptr, tmUnknown);
  EXPECT_FALSE(con->Connected());

  // Statements that only look like DROP DATABASE fail and drop nothing.
  for (const char* sql : {"DROP USER x y", "DROP TABLE x y;", "DROP DATABASE x", "DROP"}) {
    EXPECT_THROW(s->SysExecImmed2(sql, nullptr, nullptr, tmWriteDDL), EIB_ISCError) << sql;
    EXPECT_TRUE(std::filesystem::exists(fb.dir + "/" + file)) << sql;
  }
  // The refused statements also left the measures table untouched.
  EXPECT_EQ(Count(), 0);
}

TEST_F(StatementServerTest, ParamValuesWrittenAndReadBack) {
  LUMBRO_REQUIRE_FIREBIRD();
  const char* sql = "SELECT COUNT(*) FROM measures WHERE m_value = :v AND m_job = :j";
  TIB_DSQL* s = Statement(sql);
  // Values count as stored only once there is a parameter list, that is after the prepare.
  EXPECT_FALSE(s->ParamValuesStored());
  s->Prepare();
  EXPECT_TRUE(s->ParamValuesStored());
  s->ParamByName("v")->SetAsDouble(0.1);
  s->ParamByName("j")->SetIsNull(true);
  TIB_StringList lines;
  // GetParamValues writes one line per parameter. The null :j ends with '=' and has nothing after
  // it.
  s->GetParamValues(lines);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Strings(1).back(), '=');

  TIB_DSQL* t = Statement(sql);
  // Values given to an unprepared statement are kept, read back as given, and applied when it
  // prepares, so 0.1 arrives exactly and :j stays null.
  t->SetParamValues(lines);
  EXPECT_TRUE(t->ParamValuesStored());
  TIB_StringList unprepared;
  t->GetParamValues(unprepared);
  EXPECT_EQ(unprepared.Text(), lines.Text());
  t->Prepare();
  EXPECT_EQ(t->ParamByName("v")->AsDouble(), 0.1);
  EXPECT_TRUE(t->ParamByName("j")->IsNull());
}

TEST_F(StatementServerTest, CoerceNotRequiredForOneColumn) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE TABLE strict (a INTEGER NOT NULL, b INTEGER NOT NULL)"), "");
  // A local subclass makes the protected SysCoerceNotRequired callable from the test.
  struct Coercing : TIB_DSQL {
    using TIB_DSQL::TIB_DSQL;
    using TIB_DSQL::SysCoerceNotRequired;
  };
  auto* s = new Coercing(session);
  s->SetConnection(con);
  s->SetTransaction(tr);
  s->SetSQLText("SELECT a, b FROM strict");
  s->Prepare();
  // The prepare made every column nullable in the buffer.
  for (const char* name : {"A", "B"}) {
    TIB_Column* c = s->FieldByName(name);
    // Bit 0 of sqltype is the client API's nullable flag. Both columns carry it in the buffer
    // although the table declares them NOT NULL, while IsNullable still reports the declaration.
    EXPECT_EQ(c->SQLType() & 1, 1) << name;
    EXPECT_FALSE(c->IsNullable()) << name;
  }
  TIB_Column* a = s->FieldByName("A");
  TIB_Column* b = s->FieldByName("B");
  // The flag is cleared on both columns by hand. SysCoerceNotRequired sets it again on a only, and
  // b shows that the call works per column.
  a->PSQLVAR()->sqltype &= ~1;
  b->PSQLVAR()->sqltype &= ~1;
  s->SysCoerceNotRequired(a);
  EXPECT_EQ(a->SQLType() & 1, 1);
  EXPECT_EQ(b->SQLType() & 1, 0);
}

TEST_F(StatementServerTest, RelationAliasesOfTheFieldColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Statement("SELECT M.m_job, m_value FROM measures M WHERE M.m_id = 0");
  s->Prepare();
  // The qualified M.m_job reports its alias M, and the unqualified m_value reports the relation
  // name in upper case.
  EXPECT_EQ(s->FieldByName("M_JOB")->RelAliasName(), "M");
  EXPECT_EQ(s->FieldByName("M_VALUE")->RelName(), "MEASURES");
}

}  // namespace
}  // namespace lumbro
