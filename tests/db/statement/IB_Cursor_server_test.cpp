// TIB_Cursor and TIB_Dataset against the real Firebird server, on a
// `measures` table as the converter keeps it: the exporter's road, empty
// results, MaxRows, navigation, refresh, callbacks, re-entry, record
// counts, cursor names, the error texts and a deadlock reaching the error
// handler once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/client/IB_ISCError.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "rtl/rtlText.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using CursorPtr = std::unique_ptr<TIB_Cursor, TComponentDeleter>;

// The exporter's queries of the open rows of a job (its job literal is
// written as the exporter writes it).
std::string OpenRowsSQL(const std::string& job) {
  // The exporter's row query: only open rows (exp2toa5 = 0) of one job, ordered by time and then
  // channel. The job text goes between the quotes unchanged, and the prepared-text checks in the
  // first test rely on this exact spacing.
  return "SELECT m_id, m_channel_nr, m_value, m_time, exp2toa5 FROM measures WHERE exp2toa5 = 0 AND m_job = '" + job +
         "' ORDER BY m_time, m_channel_nr";
}
// Gives each job with at least one open row. With the fixture's data that is J1 and J2, because
// every J3 row has exp2toa5 = 1.
std::string OpenJobsSQL() { return "SELECT DISTINCT m_job FROM measures WHERE  exp2toa5 = 0"; }

// "C" followed only by digits.
bool IsCursorNameShape(const std::string& name) {
  // "C" alone or "X12" fails here, and "C12" passes the loop below.
  if (name.size() < 2 || name[0] != 'C') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Starts with First, which the tests show starting the cursor over at row 1, so the count covers
// the whole result even from the middle of a read. The cursor is left at Eof.
int CountRowsOf(TIB_Cursor* cur) {
  cur->First();
  int rows = 0;
  while (!cur->Eof()) {
    ++rows;
    cur->Next();
  }
  return rows;
}

constexpr int kJ1Rows = 300;  // job J1: 100 times x 3 channels, open
constexpr int kJ2Rows = 10;   // job J2: open
constexpr int kJ3Rows = 5;    // job J3: exported

class CursorServerTest : public ::testing::Test, protected test::ServerSession {
 protected:
  // Without a server, SetUp returns before building anything and connection and transaction stay
  // null. Each test then starts with LUMBRO_REQUIRE_FIREBIRD before it uses them.
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    // Open and Execute report success as an empty string, so any error text fails the setup with
    // that text shown.
    ASSERT_EQ(Open("cur"), "");
    ASSERT_EQ(scratch->Execute(test::MeasuresTableDDL()), "");
    // Inserted with the channels in falling order, so that the id order
    // is not the export order; every 50th value is NULL.
    ASSERT_EQ(scratch->Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(kJ1Rows) +
                               ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES ('J1', "
                               "3 - MOD(:I, 3), DATEADD(:I / 3 MINUTE TO TIMESTAMP '2026-01-01 00:00:00'), "
                               "IIF(MOD(:I, 50) = 0, NULL, :I * 0.5)); I = I + 1; END END"),
              "");
    // J2: 10 open rows on channel 1, one a minute, with values 0 to 9. The first row in time order
    // therefore has value 0 and the last has value 9.
    ASSERT_EQ(scratch->Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(kJ2Rows) +
                               ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES ('J2', 1, "
                               "DATEADD(:I MINUTE TO TIMESTAMP '2026-01-01 00:00:00'), :I); I = I + 1; END END"),
              "");
    // J3: 5 rows marked exported. The exporter's queries skip them, but queries without the
    // exp2toa5 filter count them, as the NoCase test's 315 rows and the union test's 15 rows do.
    ASSERT_EQ(scratch->Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(kJ3Rows) +
                               ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value, exp2toa5) VALUES "
                               "('J3', 1, DATEADD(:I MINUTE TO TIMESTAMP '2026-01-01 00:00:00'), :I, 1); I = I + 1; "
                               "END END"),
              "");
    // Built only after the data is committed through scratch. Cursor() uses these two unless it is
    // given others.
    connection = NewConnection();
    transaction = Transaction(connection);
  }

  void TearDown() override {
    // The cursors are destroyed before Close, while the connection and transaction they point to
    // are still in place, as the field's comment requires.
    cursors.clear();
    Close();
  }

  TIB_Connection* Connection(const std::string& path) { return test::NewTestConnection(session, path); }

  TIB_Transaction* Transaction(TIB_Connection* c) {
    auto* t = new TIB_Transaction(session);
    // The name comes from the session's current component count. A second transaction built after
    // more components gets a different name, as in the deadlock test.
    t->SetName("tr" + std::to_string(session->ComponentCount()));
    t->SysAddConnection(c);
    return t;
  }

  // A cursor without owner, as the exporter makes it.
  TIB_Cursor* Cursor(const std::string& sql, TIB_Connection* c = nullptr, TIB_Transaction* t = nullptr) {
    // With a null owner nothing else frees the cursor: the unique_ptr with TComponentDeleter in
    // `cursors` does.
    cursors.emplace_back(new TIB_Cursor(nullptr));
    TIB_Cursor* cur = cursors.back().get();
    cur->SetConnection(c ? c : connection);
    cur->SetTransaction(t ? t : transaction);
    cur->SetSQLText(sql);
    return cur;
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::vector<CursorPtr> cursors;  // freed before the session
};

TEST_F(CursorServerTest, ExporterRoadReadsEveryRowInTimeAndChannelOrder) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  cur->Prepare();
  const std::string prepared = cur->PreparedSQLList().Text();
  EXPECT_NE(prepared.find("WHERE exp2toa5 = 0 AND m_job = 'J1'"), std::string::npos) << prepared;
  // Preparing rewrites the ORDER BY with explicit ASC and a CRLF-indented second item.
  // SQLOrderLinks lists the same items as column=direction pairs.
  EXPECT_NE(prepared.find("ORDER BY m_time ASC\r\n       , m_channel_nr ASC"), std::string::npos) << prepared;
  EXPECT_EQ(cur->SQLOrderLinks().ToVector(), (std::vector<std::string>{"m_time=ASC", "m_channel_nr=ASC"}));

  cur->Execute();
  cur->First();
  int rows = 0;
  int nulls = 0;
  double lastTime = -1;
  int lastChannel = 0;
  while (!cur->Eof()) {
    ++rows;
    // RowNum counts from 1 and follows each Next exactly.
    EXPECT_EQ(cur->RowNum(), rows);
    const double time = cur->FieldByName("m_time")->AsDateTime();
    // Index 1 is m_channel_nr by its place in the select list, which checks positional access
    // against the by-name access above.
    const int channel = cur->Fields().GetColumns(1)->AsInteger();
    // The rows were inserted with the channels falling, so this strict order (later time, or the
    // same time and a higher channel) can only come from the ORDER BY.
    EXPECT_TRUE(time > lastTime || (time == lastTime && channel > lastChannel)) << rows;
    lastTime = time;
    lastChannel = channel;
    if (cur->FieldByName("m_value")->IsNull()) ++nulls;
    EXPECT_EQ(cur->FieldByName("exp2toa5")->AsInteger(), 0);
    cur->Next();
  }
  EXPECT_EQ(rows, kJ1Rows);
  EXPECT_EQ(nulls, kJ1Rows / 50);
  EXPECT_TRUE(cur->Eof());
  // After the last fetch the dataset stays Active while its server cursor is closed. The
  // transaction's open-cursor count is back to 0.
  EXPECT_TRUE(cur->Active());
  EXPECT_FALSE(cur->CursorIsOpen());
  EXPECT_EQ(transaction->OpenCursors(), 0);
  // At Eof no row is current, so every column reads NULL.
  for (int i = 0; i < cur->Fields().ColumnCount(); ++i) EXPECT_TRUE(cur->Fields().GetColumns(i)->IsNull()) << i;
  try {
    cur->Next();
    FAIL() << "Next after Eof";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "At end of Dataset");
  }
}

TEST_F(CursorServerTest, ExporterJobsQuery) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenJobsSQL());
  cur->Execute();
  cur->First();
  std::vector<std::string> jobs;
  while (!cur->Eof()) {
    jobs.push_back(cur->Fields().GetColumns(0)->AsString());
    cur->Next();
  }
  EXPECT_EQ(jobs, (std::vector<std::string>{"J1", "J2"}));
}

TEST_F(CursorServerTest, ColumnsOfACursorWithoutKeyRelationAreReadOnlyUnlessLive) {
  LUMBRO_REQUIRE_FIREBIRD();
  // rdb$database has one row, so the cross join yields each measures row once. With neither a key
  // relation nor a live request, every column is read-only.
  TIB_Cursor* cur = Cursor("SELECT m.m_job, r.rdb$relation_id FROM measures m CROSS JOIN rdb$database r");
  cur->Prepare();
  TIB_Column* job = cur->FieldByName("M_JOB");
  EXPECT_TRUE(job->GetReadOnly());
  cur->SetRequestLive(true);
  EXPECT_FALSE(job->GetReadOnly());
  cur->SetRequestLive(false);
  // A key relation makes only that relation's columns writable after the next Prepare: M_JOB
  // becomes writable and RDB$RELATION_ID stays read-only.
  cur->SetKeyRelation("measures");
  cur->Prepare();
  EXPECT_FALSE(cur->FieldByName("M_JOB")->GetReadOnly());
  EXPECT_TRUE(cur->FieldByName("RDB$RELATION_ID")->GetReadOnly());
}

TEST_F(CursorServerTest, NextOnAClosedCursorOpensItAtRowOne) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J2"));
  // One Next on a cursor that was never prepared prepares it, opens it and fetches J2's first row,
  // whose value is 0.
  cur->Next();
  EXPECT_TRUE(cur->Active());
  EXPECT_EQ(cur->RowNum(), 1);
  EXPECT_FALSE(cur->Eof());
  EXPECT_EQ(cur->FieldByName("m_value")->AsInteger(), 0);
}

TEST_F(CursorServerTest, ServerErrorOnOpenArrivesAsISCError) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* bad = Cursor("SELECT no_such_column FROM measures");
  // The unknown column fails at prepare, so the dataset never becomes active.
  EXPECT_THROW(bad->Next(), EIB_ISCError);
  EXPECT_FALSE(bad->Active());
  // The expression is 1 / 0 on every row, so the statement prepares and opens and fails only at
  // the first fetch. The cursor must then be at Eof and closed, with no open cursor counted on the
  // transaction.
  TIB_Cursor* failsOnFetch = Cursor("SELECT 1 / (m_channel_nr - m_channel_nr) FROM measures");
  EXPECT_THROW(failsOnFetch->First(), EIB_ISCError);
  EXPECT_TRUE(failsOnFetch->Eof());
  EXPECT_FALSE(failsOnFetch->CursorIsOpen());
  EXPECT_EQ(transaction->OpenCursors(), 0);
}

TEST_F(CursorServerTest, EmptyResult) {
  LUMBRO_REQUIRE_FIREBIRD();
  // No job is named "none": on an empty result the cursor is at Bof and Eof together, with RowNum
  // 0 and no row state.
  TIB_Cursor* cur = Cursor(OpenRowsSQL("none"));
  cur->First();
  EXPECT_TRUE(cur->Eof());
  EXPECT_TRUE(cur->Bof());
  EXPECT_EQ(cur->RowNum(), 0);
  EXPECT_EQ(cur->Fields().RowState(), rsNone);
}

TEST_F(CursorServerTest, MaxRowsEndsTheCursorAsTheServerWould) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J2"));
  // Of J2's 10 rows, fetches stop after 3. The cursor ends at Eof with RowNum 3 and its server
  // cursor closed, as on a server-side limit.
  cur->SetMaxRows(3);
  cur->First();
  while (!cur->Eof()) cur->Next();
  EXPECT_EQ(cur->RowNum(), 3);
  EXPECT_FALSE(cur->CursorIsOpen());
  EXPECT_EQ(transaction->OpenCursors(), 0);
  // A new series starts over.
  cur->First();
  EXPECT_EQ(cur->RowNum(), 1);
}

// A cursor on an injected clock.
class ClockCursor : public TIB_Cursor {
 public:
  using TIB_Cursor::TIB_Cursor;
  // The clock reading in ticks. Tests move it forward by hand.
  uint32_t now = 1000;

 protected:
  // Makes the tick limit depend on `now` alone, so the trace below is exact.
  uint32_t CallbackTick() const override { return now; }
};

TEST_F(CursorServerTest, MaxTicksStartsOverForEveryCursor) {
  LUMBRO_REQUIRE_FIREBIRD();
  // A cursor closed before its end and opened again later starts a new
  // series: its first fetch delivers a row.
  std::unique_ptr<ClockCursor, TComponentDeleter> cur(new ClockCursor(nullptr));
  cur->SetConnection(connection);
  cur->SetTransaction(transaction);
  cur->SetSQLText(OpenRowsSQL("J2"));
  // Trace with a 1000-tick limit: the first series reads 2 rows at 1000 and is closed. At 6000
  // First starts a new series and gets row 1. At 6999 (999 elapsed) Next still gets row 2. At 7000
  // (1000 elapsed) Next ends the cursor, and RowNum stays 2.
  cur->SetMaxTicks(1000);
  cur->First();
  cur->Next();
  EXPECT_EQ(cur->RowNum(), 2);
  cur->Close();
  cur->now += 5000;
  cur->First();
  EXPECT_EQ(cur->RowNum(), 1);
  EXPECT_FALSE(cur->Eof());
  // Within one series the limit ends the cursor as the server would.
  cur->now += 999;
  cur->Next();
  EXPECT_EQ(cur->RowNum(), 2);
  cur->now += 1;
  cur->Next();
  EXPECT_TRUE(cur->Eof());
  EXPECT_EQ(cur->RowNum(), 2);
  EXPECT_FALSE(cur->CursorIsOpen());
}

TEST_F(CursorServerTest, MoveByFetchAllAndUnidirectionalErrors) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  cur->First();
  // MoveBy returns how many rows it moved: from row 1, moving by 5 reaches row 6.
  EXPECT_EQ(cur->MoveBy(5), 5);
  EXPECT_EQ(cur->RowNum(), 6);
  EXPECT_EQ(cur->MoveBy(0), 0);
  try {
    // A cursor only moves forward, so a negative move throws rather than returning 0.
    cur->MoveBy(-1);
    FAIL();
  } catch (const EIB_StatementError& e) {
    EXPECT_STREQ(e.what(), "IB_CURSOR is unidirectional");
  }
  cur->FetchAll();
  EXPECT_TRUE(cur->Eof());
  EXPECT_EQ(cur->RowNum(), kJ1Rows);
  // At Eof a forward move has no row to go to and returns 0.
  EXPECT_EQ(cur->MoveBy(3), 0);
}

TEST_F(CursorServerTest, OpenWithAutoFetchFirstAndFirstReExecutes) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J2"));
  // Open fetches the first row by default (AutoFetchFirst), giving RowNum 1.
  cur->Open();
  EXPECT_EQ(cur->RowNum(), 1);
  cur->MoveBy(4);
  EXPECT_EQ(cur->RowNum(), 5);
  // First on an open cursor executes it again, from row 5 back to row 1.
  cur->First();
  EXPECT_EQ(cur->RowNum(), 1);
  cur->Close();
  EXPECT_FALSE(cur->Active());
  cur->SetAutoFetchFirst(false);
  cur->Open();
  // Without AutoFetchFirst, Open leaves the cursor before its first row.
  EXPECT_EQ(cur->RowNum(), 0);
  EXPECT_TRUE(cur->Bof());
}

TEST_F(CursorServerTest, RefreshReopensAtTheFirstOrTheSameRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  cur->First();
  cur->MoveBy(6);
  ASSERT_EQ(cur->RowNum(), 7);
  // By default Refresh reopens at row 1, losing row 7.
  cur->Refresh();
  EXPECT_EQ(cur->RowNum(), 1);
  cur->MoveBy(6);
  cur->SetRefreshAction(raKeepRowNum);
  // With raKeepRowNum, RefreshKeys reopens and reads forward to the same row number, here 7 again.
  EXPECT_TRUE(cur->RefreshKeys(std::string()));
  EXPECT_EQ(cur->RowNum(), 7);
  EXPECT_TRUE(cur->Active());
}

TEST_F(CursorServerTest, ExecuteOfAnOpenSelectAndOtherErrorTexts) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J2"));
  struct Case {
    const char* text;
    std::function<void()> call;
  };
  // Fails the test when f returns normally. Otherwise compares the EIB_Error message word for
  // word.
  const auto expectText = [](const std::function<void()>& f, const std::string& text) {
    try {
      f();
      ADD_FAILURE() << text;
    } catch (const EIB_Error& e) {
      EXPECT_EQ(e.what(), text);
    }
  };
  // Neither check passes before the first First.
  expectText([&] { cur->CheckPrepared(); }, "Statement has not been prepared");
  expectText([&] { cur->CheckActive(); }, "Dataset is inactive");
  cur->First();
  // Once First has opened the cursor, Execute refuses to open it a second time.
  expectText([&] { cur->Execute(); }, "Statement has already been opened");
  expectText([&] { cur->SetRowNum(2); }, "RowNum is not implemented yet");
  expectText([&] { cur->EnableControls(); }, "Controls were not disabled first");
  expectText([&] { cur->SetOrderingLink("NO_SUCH_COLUMN"); }, "Invalid OrderingLink reference: NO_SUCH_COLUMN");
  expectText([&] { cur->SetBookmark("x"); }, "Not implemented");
  expectText([&] { cur->ValidateRows(); }, "Not implemented");
  // Open gives row 1 and SetActive(false) closes. Next reopens at row 1, Next goes to row 2, and
  // FetchAll reaches Eof, so the last Next throws.
  expectText([&] { cur->Open(); cur->SetActive(false); cur->Next(); cur->Next(); cur->FetchAll(); cur->Next(); },
             "At end of Dataset");
}

TEST_F(CursorServerTest, FreeServerResourcesAndReopen) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J2"));
  cur->First();
  // Releases the server cursor while the dataset is still open. After Close, CountRowsOf must
  // still read all 10 rows again.
  cur->FreeServerResources();
  EXPECT_FALSE(cur->CursorIsOpen());
  EXPECT_EQ(transaction->OpenCursors(), 0);
  cur->Close();
  EXPECT_EQ(CountRowsOf(cur), kJ2Rows);
}

TEST_F(CursorServerTest, RecordCountIsSixtyFourBitAndOneMoreWhileInserting) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  // Asked before any fetch, RecordCount gives the whole result, 300 rows.
  EXPECT_EQ(cur->RecordCount(), kJ1Rows);
  cur->First();
  // While inserting, the count includes the new row (301), and the transaction holds one pending
  // post until browsing resumes.
  cur->SetState(dssInsert);
  EXPECT_EQ(cur->RecordCount(), kJ1Rows + 1);
  EXPECT_EQ(transaction->PostPendingCount(), 1);
  cur->SetState(dssBrowse);
  EXPECT_EQ(transaction->PostPendingCount(), 0);
  EXPECT_EQ(cur->RecordCount(), kJ1Rows);
}

TEST_F(CursorServerTest, CursorsPreparedTogetherGetDifferentNames) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* a = Cursor(OpenRowsSQL("J1"));
  TIB_Cursor* b = Cursor(OpenRowsSQL("J2"));
  a->Prepare();
  b->Prepare();
  EXPECT_TRUE(IsCursorNameShape(a->CursorName())) << a->CursorName();
  EXPECT_TRUE(IsCursorNameShape(b->CursorName())) << b->CursorName();
  EXPECT_NE(a->CursorName(), b->CursorName());
  // At most 31 characters.
  EXPECT_LE(a->CursorName().size(), 31u);
  // Both open side by side in one transaction.
  a->First();
  b->First();
  EXPECT_EQ(transaction->OpenCursors(), 2);
  a->Unprepare();
  EXPECT_EQ(a->CursorName(), "");
  EXPECT_EQ(transaction->OpenCursors(), 1);
}

TEST_F(CursorServerTest, CallbacksOfAFetchSeries) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  std::vector<TIB_CallbackStatus> seen;
  // Records only the status of each callback. A full read must begin with csInit and end with
  // csFinal.
  cur->OnCallback = [&seen](TIB_Dataset&, TIB_CallbackStatus status, int32_t, bool&) { seen.push_back(status); };
  cur->First();
  cur->FetchAll();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), csInit);
  EXPECT_EQ(seen.back(), csFinal);
  EXPECT_EQ(cur->RowNum(), kJ1Rows);

  // A negative increment turns the callbacks off, so the second full read records nothing.
  cur->SetCallbackInc(-1);
  seen.clear();
  cur->First();
  cur->FetchAll();
  EXPECT_TRUE(seen.empty());
}

TEST_F(CursorServerTest, AbortFromACallbackStopsTheSeries) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  // Callbacks come every 10 rows, with both intervals at 0. The first csRefresh with rowNum of 50
  // or more sets abort.
  cur->SetCallbackInc(10);
  cur->SetCallbackInitInt(0);
  cur->SetCallbackRefreshInt(0);
  cur->OnCallback = [](TIB_Dataset& ds, TIB_CallbackStatus status, int32_t rowNum, bool& abort) {
    if (status == csRefresh && rowNum >= 50) abort = true;
    (void)ds;
  };
  cur->First();
  cur->FetchAll();
  // The abort stops FetchAll at row 50 without reaching Eof. The aborted flag is cleared again,
  // and the next Next simply reads row 51.
  EXPECT_EQ(cur->RowNum(), 50);
  EXPECT_FALSE(cur->Eof());
  EXPECT_FALSE(cur->FetchingAborted());
  cur->Next();
  EXPECT_EQ(cur->RowNum(), 51);
}

TEST_F(CursorServerTest, ACursorReopenedUnderAMoveIsNoticed) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  bool reopened = false;
  // Reopens the dataset from inside a fetch of row 5. The flag keeps this to one time, because
  // Open fetches row 1 again and the moves go on.
  cur->AfterFetchRow = [&reopened](TIB_Dataset& ds) {
    if (!reopened && ds.RowNum() == 5) {
      reopened = true;
      ds.Close();
      ds.Open();
    }
  };
  cur->First();
  // MoveBy sees that the cursor was reopened under it. It reports 0 rows moved and leaves the
  // cursor on row 1 of the new open.
  EXPECT_EQ(cur->MoveBy(20), 0);
  EXPECT_TRUE(reopened);
  EXPECT_EQ(cur->RowNum(), 1);
  EXPECT_TRUE(cur->Active());
}

TEST_F(CursorServerTest, TransactionEndClosesTheCursor) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor(OpenRowsSQL("J1"));
  cur->First();
  ASSERT_TRUE(cur->CursorIsOpen());
  // Ending the transaction closes the server cursor. First afterwards opens it again at row 1.
  transaction->Commit();
  EXPECT_FALSE(cur->CursorIsOpen());
  EXPECT_EQ(transaction->OpenCursors(), 0);
  cur->First();
  EXPECT_EQ(cur->RowNum(), 1);
}

TEST_F(CursorServerTest, DeadlockReachesTheHandlerOnce) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The cursor's snapshot begins before another connection changes the
  // row and commits: locking it then is an update conflict (deadlock).
  TIB_Connection* other = Connection(connection->Path());
  TIB_Transaction* otherTr = Transaction(other);
  // Snapshot isolation with lock wait. Starting before the other transaction commits makes the
  // snapshot older than the update.
  transaction->SetIsolation(tiConcurrency);
  transaction->SetLockWait(true);
  transaction->StartTransaction();
  otherTr->StartTransaction();
  TIB_Cursor* writer = Cursor("UPDATE measures SET m_value = -1 WHERE m_job = 'J2'", other, otherTr);
  // Changes every J2 row and commits them before the locking select runs.
  writer->Execute();
  otherTr->Commit();

  TIB_Cursor* cur = Cursor("SELECT m_id FROM measures WHERE m_job = 'J2' FOR UPDATE WITH LOCK");
  int deadlocks = 0;
  cur->SetOnError([&deadlocks](TObject*, int32_t errCode, TStringList&, TStringList&, int32_t, TStringList&,
                               TStringList&, bool& raise) {
    // Only the deadlock code is counted and kept from raising. Any other error still raises and
    // fails the test.
    if (errCode == isc_deadlock) {
      ++deadlocks;
      raise = false;
    }
  });
  // Locking rows changed after the snapshot conflicts. The handler must see this exactly once, and
  // no row is fetched (RowNum 0).
  cur->First();
  EXPECT_EQ(deadlocks, 1);
  EXPECT_EQ(cur->RowNum(), 0);
}

// ---- SQL assembly on a prepared dataset ---------------------------------------------------------------

TEST_F(CursorServerTest, OrderingItemDescending) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor("SELECT m_id, m_value FROM measures WHERE m_job = 'J2'");
  // One ordering item with a name, a column and a descending form.
  cur->OrderingItems().Add("BYVALUE=m_value;m_value DESC");
  // A negative item number gives the descending order, so the first J2 value is 9. Item 1 gives
  // the ascending order, so it is 0.
  cur->SetOrderingItemNo(-1);
  cur->First();
  EXPECT_NE(cur->PreparedSQLList().Text().find("ORDER BY m_value DESC"), std::string::npos)
      << cur->PreparedSQLList().Text();
  EXPECT_EQ(cur->SQLOrderLinks().ToVector(), std::vector<std::string>{"m_value=DESC"});
  EXPECT_EQ(cur->FieldByName("m_value")->AsInteger(), kJ2Rows - 1);
  cur->SetOrderingItemNo(1);
  cur->First();
  EXPECT_EQ(cur->FieldByName("m_value")->AsInteger(), 0);
}

// A NOCASE attribute orders the same way at the first prepare as at every
// later one, by its column's name or by its parameter.
TEST_F(CursorServerTest, NoCaseOrderingFromTheFirstPrepare) {
  LUMBRO_REQUIRE_FIREBIRD();
  const struct {
    const char* attribute;
    const char* orderBy;
  } cases[] = {
      {"MEASURES.M_JOB=NOCASE", "ORDER BY UPPER( m_job ) ASC"},
      {"M_JOB=NOCASE=LOWER( m_job )", "ORDER BY LOWER( m_job ) ASC"},
      {"M_VALUE=NOCASE", "ORDER BY m_job ASC"},
  };
  for (const auto& c : cases) {
    TIB_Cursor* cur = Cursor("SELECT m_id, m_job FROM measures ORDER BY m_job");
    cur->ColumnAttributes().Add(c.attribute);
    cur->Prepare();
    EXPECT_NE(cur->PreparedSQLList().Text().find(c.orderBy), std::string::npos)
        << c.attribute << ": " << cur->PreparedSQLList().Text();
    // Forces the text to be assembled again, so the second Prepare must produce the same ORDER BY
    // as the first.
    cur->InvalidateSQL();
    cur->Prepare();
    EXPECT_NE(cur->PreparedSQLList().Text().find(c.orderBy), std::string::npos)
        << c.attribute << ", prepared again: " << cur->PreparedSQLList().Text();
    // No filter here, so all 300 + 10 + 5 rows come back.
    EXPECT_EQ(CountRowsOf(cur), kJ1Rows + kJ2Rows + kJ3Rows);
  }
}

TEST_F(CursorServerTest, SectionListsEditTheirClause) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor("SELECT m_id FROM measures WHERE m_job = 'J1'");
  // Each section list holds its clause as lines ending in CRLF.
  EXPECT_EQ(cur->SQLWhere().Text(), "WHERE m_job = 'J1'\r\n");
  EXPECT_EQ(cur->SQLFrom().Text(), "FROM measures\r\n");
  EXPECT_EQ(CountRowsOf(cur), kJ1Rows);
  // Setting a section's text rewrites that clause in the SQL. The next CountRowsOf then reads J2's
  // 10 rows instead of J1's 300.
  cur->SQLWhere().SetText("WHERE m_job = 'J2'");
  EXPECT_NE(cur->SQL().Text().find("WHERE m_job = 'J2'"), std::string::npos) << cur->SQL().Text();
  EXPECT_EQ(CountRowsOf(cur), kJ2Rows);
  // A new ORDER BY keeps the row count and updates the order links to m_id=DESC.
  cur->SQLOrder().SetText("ORDER BY m_id DESC");
  EXPECT_EQ(CountRowsOf(cur), kJ2Rows);
  EXPECT_EQ(cur->SQLOrderLinks().ToVector(), std::vector<std::string>{"m_id=DESC"});
}

TEST_F(CursorServerTest, WhereListsAndAssignedWhere) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor("SELECT m_id FROM measures");
  cur->OnPrepareSQL = [](TIB_Statement& s) {
    auto& d = dynamic_cast<TIB_Dataset&>(s);
    // The lines are added as written, so the brackets keep the OR inside them when the clause is
    // joined with the low part.
    for (const char* line : {"(", "m_job = 'J2'", "OR", "m_job = 'J3'", ")"}) d.SQLWhereHigh().Add(line);
    d.SQLWhereLow().Add("m_value < 3");
  };
  // (J2 or J3) and m_value < 3: J2's values 0, 1, 2 and J3's values 0, 1, 2. J3 counts here
  // because this query has no exp2toa5 filter.
  EXPECT_EQ(CountRowsOf(cur), 6);  // values 0..2 of J2 and J3
  EXPECT_TRUE(cur->SQLWhereChanged());
  EXPECT_NE(cur->MasterWhere().find("m_value < 3"), std::string::npos) << cur->MasterWhere();
  cur->Unprepare();
  // No fixture row has channel 7 (the channels are 1 to 3), so the count is 0.
  cur->SetAssignedSQLWhere("m_channel_nr = 7");
  EXPECT_EQ(CountRowsOf(cur), 0);

  TIB_Cursor* bad = Cursor("SELECT m_id FROM measures");
  // One opening bracket with no closing one. The error quotes the clause's text line by line.
  bad->OnPrepareSQL = [](TIB_Statement& s) { dynamic_cast<TIB_Dataset&>(s).SQLWhereLow().Add("("); };
  try {
    bad->First();
    FAIL();
  } catch (const EIB_Error& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid syntax: extra or missing parenthesis:\r\n(\r\n");
  }
}

TEST_F(CursorServerTest, UnionItemsWithAndWithoutOrderBy) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto unionOf = [](TIB_Statement& s) {
    auto& d = dynamic_cast<TIB_Dataset&>(s);
    // The macros expand to the main query's own SELECT and FROM parts. The J1 WHERE of the main
    // text is not used, so the result is J2's 10 rows plus J3's 5.
    d.SQLUnionItems().Add("<<SELECT>> <<FROM>> WHERE m_job = 'J2'");
    d.SQLUnionItems().Add("UNION ALL <<SELECT>> <<FROM>> WHERE m_job = 'J3'");
  };
  TIB_Cursor* plain = Cursor("SELECT m_id FROM measures WHERE m_job = 'J1'");
  // The union items use these delimiters, so both cursors must set them before their items expand.
  plain->SetMacroBegin("<<");
  plain->SetMacroEnd(">>");
  plain->OnPrepareSQL = unionOf;
  EXPECT_EQ(CountRowsOf(plain), kJ2Rows + kJ3Rows);
  TIB_Cursor* ordered = Cursor("SELECT m_id FROM measures WHERE m_job = 'J1' ORDER BY 1 DESC");
  ordered->SetMacroBegin("<<");
  ordered->SetMacroEnd(">>");
  ordered->OnPrepareSQL = unionOf;
  EXPECT_EQ(CountRowsOf(ordered), kJ2Rows + kJ3Rows);
  const std::string text = ordered->PreparedSQLList().Text();
  EXPECT_NE(text.find("UNION ALL"), std::string::npos) << text;
  // With an ORDER BY in the main text, it is placed on its own line after the last union item, so
  // it orders the whole union.
  EXPECT_NE(text.find("\r\nORDER BY 1 DESC"), std::string::npos) << text;
}

TEST_F(CursorServerTest, ForUpdateForALiveUnidirectionalDatasetOnly) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* live = Cursor("SELECT m_id, m_value FROM measures WHERE m_job = 'J2'");
  // A live request on a cursor gets FOR UPDATE added to its prepared text.
  live->SetRequestLive(true);
  live->Prepare();
  EXPECT_NE(live->PreparedSQLList().Text().find("FOR UPDATE"), std::string::npos) << live->PreparedSQLList().Text();
  EXPECT_EQ(CountRowsOf(live), kJ2Rows);

  TIB_Cursor* readOnly = Cursor("SELECT m_id FROM measures WHERE m_job = 'J2' FOR UPDATE");
  // The FOR UPDATE in the text alone makes the cursor report a live request.
  EXPECT_TRUE(readOnly->RequestLive());  // a FOR UPDATE text asks for a live dataset
  // ReadOnly drops the FOR UPDATE from the prepared text. The rows are still read as usual.
  readOnly->SetReadOnly(true);
  readOnly->Prepare();
  EXPECT_EQ(readOnly->PreparedSQLList().Text().find("FOR UPDATE"), std::string::npos);
  EXPECT_EQ(CountRowsOf(readOnly), kJ2Rows);
}

TEST_F(CursorServerTest, SelectForDBKEY) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* cur = Cursor("SELECT *\r\n  FROM measures");
  cur->Prepare();
  std::string sql;
  // With an empty first argument, the text selects the relation's columns plus its RDB$DB_KEY.
  cur->GetSelectSQLForDBKEY("", sql);
  // The relation is written as the connection writes identifiers.
  const std::string upper = AnsiUpperCase(sql);
  EXPECT_TRUE(upper == "SELECT MEASURES.*, MEASURES.RDB$DB_KEY" ||
              upper == "SELECT \"MEASURES\".*, \"MEASURES\".RDB$DB_KEY")
      << sql;
}

// A class of its own always steps through every check and event of Next:
// what a plain cursor that nothing watches leaves out must show no
// difference beside it.
class TFullRoadCursor : public TIB_Cursor {
 public:
  using TIB_Cursor::TIB_Cursor;
};

// What the listeners saw, with the row they saw it on.
using TEventLog = std::vector<std::string>;

// The first column's text on an unmodified row, and "-" otherwise. A log line therefore shows
// which row a listener saw.
std::string RowTag(TIB_Dataset& d) {
  TIB_Row& f = d.Fields();
  return f.RowState() == rsUnmodified ? f.Columns(0)->AsString() : "-";
}

// Reads J1 (with its NULL values) to the end; the listener is assigned
// from the fourth row on, as a program may do in the middle of a loop.
TEventLog ReadWith(TIB_Cursor* cur, TIB_Session* session, const std::function<void(TIB_Cursor&, TEventLog&)>& listen) {
  // Each read row adds a "row" line. The listeners' lines fall between them in the order the
  // events fire.
  TEventLog log;
  cur->First();
  for (int row = 0; !cur->Eof(); ++row) {
    // The listener is attached at the fourth row, after three rows were read with none.
    if (row == 3) listen(*cur, log);
    log.push_back("row " + RowTag(*cur));
    cur->Next();
  }
  // Close comes before the handlers are cleared, so events fired by Close are logged too.
  cur->Close();
  // The log goes with this call: nothing may write to it later.
  session->OnBeginBusy = nullptr;
  session->OnEndBusy = nullptr;
  // The listeners capture `log` by reference, and it leaves scope with this return. Every handler
  // that a case may set is therefore reset.
  cur->BeforeScroll = cur->AfterScroll = cur->AfterFetchRow = cur->AfterFetchEof = nullptr;
  cur->OnGetCanScroll = nullptr;
  cur->Fields().AfterModify = nullptr;
  return log;
}

TEST_F(CursorServerTest, ListenersSeeNextAsOnTheFullRoad) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Each case attaches one kind of listener. "none" attaches nothing and sets the baseline of
  // exactly 300 row lines.
  const std::vector<std::pair<std::string, std::function<void(TIB_Cursor&, TEventLog&)>>> cases = {
      {"none", [](TIB_Cursor&, TEventLog&) {}},
      {"BeforeScroll", [](TIB_Cursor& c, TEventLog& log) { c.BeforeScroll = [&](TIB_Dataset& d) { log.push_back("before " + RowTag(d)); }; }},
      {"AfterScroll", [](TIB_Cursor& c, TEventLog& log) { c.AfterScroll = [&](TIB_Dataset& d) { log.push_back("after " + RowTag(d)); }; }},
      {"AfterFetchRow", [](TIB_Cursor& c, TEventLog& log) { c.AfterFetchRow = [&](TIB_Dataset& d) { log.push_back("fetched " + RowTag(d)); }; }},
      {"AfterFetchEof", [](TIB_Cursor& c, TEventLog& log) { c.AfterFetchEof = [&](TIB_Dataset&) { log.push_back("eof"); }; }},
      {"OnGetCanScroll", [](TIB_Cursor& c, TEventLog& log) {
         c.OnGetCanScroll = [&](TIB_Dataset& d, bool&) { log.push_back("can scroll " + RowTag(d)); };
       }},
      {"row AfterModify", [](TIB_Cursor& c, TEventLog& log) {
         c.Fields().AfterModify = [&](TIB_Row& r, TIB_Column*) { log.push_back("modified " + r.Columns(0)->AsString()); };
       }},
      {"busy", [this](TIB_Cursor&, TEventLog& log) {
         session->OnBeginBusy = [&](TObject&) { log.push_back("busy"); };
         session->OnEndBusy = [&](TObject&) { log.push_back("idle"); };
       }},
  };
  // Owned by the session, so that their busy brackets reach it.
  auto owned = [this](TIB_Cursor* cur) {
    cur->SetConnection(connection);
    cur->SetTransaction(transaction);
    cur->SetSQLText(OpenRowsSQL("J1"));
    return cur;
  };
  for (const auto& [name, listen] : cases) {
    // Both cursors belong to the session rather than to `cursors`. Each case makes a new pair, so
    // no handler carries over.
    TIB_Cursor* quiet = owned(new TIB_Cursor(session));
    TIB_Cursor* full = owned(new TFullRoadCursor(session));
    const TEventLog seen = ReadWith(quiet, session, listen);
    const TEventLog expected = ReadWith(full, session, listen);
    // Any listener adds lines to the 300 row lines. More than 300 shows that the quiet cursor
    // fired it.
    if (name != "none") {
      EXPECT_GT(seen.size(), static_cast<size_t>(kJ1Rows)) << name;
    }
    // The plain cursor must fire the same events, on the same rows and in the same order, as the
    // full-road class.
    EXPECT_EQ(seen, expected) << name;
  }
}

// A row read the quiet way holds what the full road leaves in the row:
// the same bytes (NULLs and text padded), the old buffer as the new one,
// nothing modified.
TEST_F(CursorServerTest, AQuietRowHoldsTheFullRoadsBuffers) {
  LUMBRO_REQUIRE_FIREBIRD();
  // J1 and J2 ordered by id: 310 rows, some with NULL values and with text columns.
  const std::string sql = "SELECT m_job, m_value, m_id FROM measures WHERE m_job IN ('J1', 'J2') ORDER BY m_id";
  TIB_Cursor* quiet = Cursor(sql);
  // The full-road cursor is built by hand, because Cursor() always makes a plain TIB_Cursor.
  cursors.emplace_back(new TFullRoadCursor(nullptr));
  TIB_Cursor* full = cursors.back().get();
  full->SetConnection(connection);
  full->SetTransaction(transaction);
  full->SetSQLText(sql);
  quiet->First();
  full->First();
  int rows = 0;
  while (!quiet->Eof() && !full->Eof()) {
    ++rows;
    TIB_Row& q = quiet->Fields();
    TIB_Row& f = full->Fields();
    // Read first, so that the settling comes from the reads below.
    ASSERT_EQ(q.Columns(0)->AsString(), f.Columns(0)->AsString());
    EXPECT_EQ(q.Columns(1)->IsNull(), f.Columns(1)->IsNull()) << rows;
    // Compares the raw column bytes, padding included, not just the text read.
    EXPECT_EQ(q.Columns(0)->ColData(), f.Columns(0)->ColData()) << rows;
    EXPECT_FALSE(q.Columns(1)->IsModified()) << rows;
    EXPECT_EQ(q.Columns(1)->GetOldAsString(), f.Columns(1)->GetOldAsString()) << rows;
    // The old buffer must match the full road's, which the heading says equals the new buffer.
    EXPECT_EQ(q.GetOldRowData(), f.GetOldRowData()) << rows;
    EXPECT_EQ(q.GetRowData(), f.GetRowData()) << rows;
    quiet->Next();
    full->Next();
  }
  EXPECT_EQ(rows, kJ1Rows + kJ2Rows);
  // Both reach Eof together, so neither produced an extra row.
  EXPECT_TRUE(quiet->Eof() && full->Eof());
}

}  // namespace
}  // namespace lumbro
