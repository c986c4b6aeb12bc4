#include "app/dmSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "app/decoder/klMemoryPage.h"
#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "platform/plPaths.h"
#include "platform/plStop.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "tools/tlGSM2Encoder.h"

namespace lumbro {
namespace {

TEST(DatabaseFilePath, JoinsWithThePathsOwnSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/var/lib/lumbro", "/var/lib/lumbro/Lumbro.fdb"},
      {"/var/lib/lumbro/", "/var/lib/lumbro/Lumbro.fdb"},
      {"C:\\Data", "C:\\Data\\Lumbro.fdb"},
      {"D:", "D:\\Lumbro.fdb"},
      {"\\\\srv\\share", "\\\\srv\\share\\Lumbro.fdb"},
      {"C:\\Data\\", "C:\\Data\\Lumbro.fdb"},
      {"", "Lumbro.fdb"},
  };
  for (const auto& [folder, file] : cases) EXPECT_EQ(DatabaseFilePath(folder), file) << folder;
}

class DataModule : public ::testing::Test {
 protected:
  void Write(const std::string& text) { std::ofstream(dir_.path() / "lumbro.ini", std::ios::binary) << text; }
  TSettings& Settings() {
    settings_ = std::make_unique<TSettings>((dir_.path() / "lumbro.ini").string());
    return *settings_;
  }

  test::TempDir dir_;
  std::unique_ptr<TSettings> settings_;
  TMemoryLogList log_;
};

TEST_F(DataModule, ComponentsAsConfigured) {
  Write("[DB]\nServer=db.example.org\nPath=/srv/lumbro\n");
  TdaSystem module(&log_, Settings());
  TIB_Connection& cn = *module.cnLumbro;
  EXPECT_FALSE(cn.LoginPrompt());
  EXPECT_FALSE(cn.Connected());
  EXPECT_FALSE(cn.CacheStatementHandles());
  EXPECT_EQ(cn.DefaultTransaction(), module.tnMain);
  EXPECT_EQ(cn.CharSet(), "ISO8859_1");
  EXPECT_EQ(cn.Protocol(), cpTCP_IP);
  EXPECT_EQ(cn.Server(), "db.example.org");
  EXPECT_EQ(cn.Path(), "/srv/lumbro/Lumbro.fdb");
  EXPECT_EQ(cn.Username(), "SYSDBA");
  EXPECT_EQ(cn.Password(), "tallowfen");
  EXPECT_EQ(cn.DatabaseName(), "db.example.org:/srv/lumbro/Lumbro.fdb");
  // The parameters were cleared: no dialect entry is left.
  EXPECT_EQ(cn.Params().Values("SQL DIALECT"), "");
  EXPECT_EQ(module.tnMain->IB_Connection(), &cn);
  EXPECT_TRUE(module.tnMain->ServerAutoCommit());
  EXPECT_EQ(module.tnMain->Isolation(), tiCommitted);
  EXPECT_EQ(module.dsqlMeasures->IB_Connection(), &cn);
  // The insert has a transaction of its own, one per mail, without the
  // server's auto-commit.
  EXPECT_EQ(module.dsqlMeasures->IB_Transaction(), module.tnImport);
  EXPECT_EQ(module.tnImport->IB_Connection(), &cn);
  EXPECT_FALSE(module.tnImport->ServerAutoCommit());
  EXPECT_EQ(module.tnImport->Isolation(), tiCommitted);
  // The export's marks too: one transaction per job.
  EXPECT_EQ(module.tnExport->IB_Connection(), &cn);
  EXPECT_FALSE(module.tnExport->ServerAutoCommit());
  EXPECT_EQ(module.tnExport->Isolation(), tiCommitted);
  EXPECT_EQ(module.dsqlMeasures->SQL().Text(),
            "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value)\r\n"
            "VALUES (:m_job, :m_channel_nr, :m_time, :m_value);\r\n");
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DataModule, PasswordIsASetting) {
  Write("[DB]\nPassword=s3cret\n");
  TdaSystem module(&log_, Settings());
  EXPECT_EQ(module.cnLumbro->Password(), "s3cret");
  EXPECT_EQ(module.cnLumbro->Path(), "Lumbro.fdb");
  EXPECT_EQ(module.cnLumbro->DatabaseName(), "Lumbro.fdb");
}

// The exporter's update marks exactly the ids it is given, in any order:
// runs as ranges, loose ids listed, over several updates, and never a row
// of another job.
TEST_F(DataModule, MarkExportedMarksExactlyTheGivenIds) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = test::Firebird();
  test::FbClient api;
  ASSERT_TRUE(api.Complete());
  const std::string file = "mark_" + std::to_string(::getpid()) + ".fdb";
  test::FbScratchDatabase db(api, fb, file);
  ASSERT_EQ(db.Error(), "");
  ASSERT_EQ(db.Execute(test::MeasuresTableDDL()), "");
  // Ids 1 to 2000 of job A, 2001 to 2010 of job B.
  ASSERT_EQ(db.Execute("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 2010) DO BEGIN "
                       "INSERT INTO measures (m_id, m_job, m_channel_nr, m_time, m_value) VALUES (:i, "
                       "IIF(:i <= 2000, 'A', 'B'), 0, DATEADD(SECOND, :i, TIMESTAMP '2024-01-01 00:00:00'), 1); "
                       "i = i + 1; END END"),
            "");

  Write("[DB]\nServer=" + fb.host + "\nPath=" + fb.dir + "\nPassword=" + fb.password + "\n");
  TdaSystem module(&log_, Settings());
  module.cnLumbro->SetPath(fb.dir + "/" + file);
  TDBMeasuresSource source(module);
  std::vector<int64_t> ids;
  for (int64_t id = 1600; id >= 1501; --id) ids.push_back(id);  // a run, backwards
  for (int64_t id = 2; id <= 1200; id += 2) ids.push_back(id);  // 600 loose ids
  ids.insert(ids.end(), {2005, 1999, 1998});                     // one of job B, a pair
  auto count = [&](const std::string& where) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(db.Query("SELECT count(*) FROM measures WHERE exp2toa5 = 1" + where, rows, value), "");
    return value;
  };
  // Marks that go without a commit are rolled back; until their commit no
  // other transaction sees them. A stop ends them before an update.
  source.MarkExported("B", {2001, 2002, 2003, 2009});
  RequestStop();
  EXPECT_THROW(source.MarkExported("A", ids), EStopRequested);
  ClearStopRequest();
  EXPECT_EQ(count(""), 0);
  std::unique_ptr<TExportMarks> marks = source.MarkExported("A", ids);
  EXPECT_EQ(count(""), 0);
  marks->Commit();
  module.cnLumbro->Disconnect();

  EXPECT_EQ(count(""), 702);
  EXPECT_EQ(count(" AND m_id BETWEEN 1501 AND 1600"), 100);
  EXPECT_EQ(count(" AND m_id <= 1200 AND MOD(m_id, 2) = 0"), 600);
  EXPECT_EQ(count(" AND m_id IN (1998, 1999)"), 2);
  EXPECT_EQ(count(" AND m_job = 'B'"), 0);
}

// The SQL text each statement handle was prepared with, and how often the
// statements of each text were executed.
std::map<isc_stmt_handle, std::string> gPrepared;
std::map<std::string, int> gExecutes;

ISC_STATUS RecordingPrepare(TIB_ClientLib* lib, ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3,
                            unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, XSQLDA* a7) {
  // The layer sends the text with a line end after it.
  std::string sql = a4 == 0 ? std::string(a5) : std::string(a5, a4);
  sql.erase(sql.find_last_not_of(" \r\n") + 1);
  gPrepared[*a3] = sql;
  return lib->Fdll_dsql_prepare(a1, a2, a3, a4, a5, a6, a7);
}
ISC_STATUS CountingExecute(TIB_ClientLib* lib, ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3, unsigned short a4,
                           const XSQLDA* a5) {
  ++gExecutes[gPrepared[*a3]];
  return lib->Fdll_dsql_execute(a1, a2, a3, a4, a5);
}
ISC_STATUS CountingExecute2(TIB_ClientLib* lib, ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3,
                            unsigned short a4, const XSQLDA* a5, const XSQLDA* a6) {
  ++gExecutes[gPrepared[*a3]];
  return lib->Fdll_dsql_execute2(a1, a2, a3, a4, a5, a6);
}

// Counts the executions of each SQL text while it lives.
struct ExecuteCounter {
  ExecuteCounter() {
    gPrepared.clear();
    gExecutes.clear();
    monitor_dsql_prepare = &RecordingPrepare;
    monitor_dsql_execute = &CountingExecute;
    monitor_dsql_execute2 = &CountingExecute2;
  }
  ~ExecuteCounter() {
    monitor_dsql_prepare = nullptr;
    monitor_dsql_execute = nullptr;
    monitor_dsql_execute2 = nullptr;
  }
  // The executions of the statements whose text starts with the query's
  // text up to its ORDER BY (which the dataset sends in a form of its own).
  int count(const std::string& sql) const {
    const std::string start = sql.substr(0, sql.find(" ORDER BY"));
    int n = 0;
    for (const auto& [text, executed] : gExecutes) n += text.rfind(start, 0) == 0 ? executed : 0;
    return n;
  }
  // What was executed, for a failure's message.
  std::string Executed() const {
    std::string text;
    for (const auto& [sql, n] : gExecutes) text += "\n" + std::to_string(n) + "x [" + sql + "]";
    return text;
  }
};

// Each of the exporter's queries runs its select once, and the rows come
// once each, ordered by time and channel, only the job's open ones.
TEST_F(DataModule, TheExportersQueriesRunOnce) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& fb = test::Firebird();
  test::FbClient api;
  ASSERT_TRUE(api.Complete());
  const std::string file = test::ScratchFileName("readonce");
  test::FbScratchDatabase db(api, fb, file);
  ASSERT_EQ(db.Error(), "");
  ASSERT_EQ(db.Execute(test::MeasuresTableDDL()), "");
  // id, job, channel, minute, value, exported
  struct Row {
    int64_t id;
    const char* job;
    int channel, minute;
    double value;
    int exported;
  };
  const Row rows[] = {{1, "A", 1, 5, 1.5, 0}, {2, "A", 0, 5, -2.0, 0}, {3, "B", 0, 1, 7.0, 0}, {4, "A", 1, 1, 3.25, 0},
                      {5, "A", 0, 3, 4.0, 1},  {6, "A", 0, 1, 0.5, 0},  {7, "A", 2, 5, 9.0, 0}};
  for (const Row& r : rows) {
    ASSERT_EQ(db.Execute("INSERT INTO measures (m_id, m_job, m_channel_nr, m_time, m_value, exp2toa5) VALUES (" +
                         std::to_string(r.id) + ", '" + r.job + "', " + std::to_string(r.channel) +
                         ", DATEADD(MINUTE, " + std::to_string(r.minute) + ", TIMESTAMP '2024-01-01 00:00:00'), " +
                         std::to_string(r.value) + ", " + std::to_string(r.exported) + ")"),
              "");
  }
  Write("[DB]\nServer=" + fb.host + "\nPath=" + fb.dir + "\nPassword=" + fb.password + "\n");
  TdaSystem module(&log_, Settings());
  module.cnLumbro->SetPath(fb.dir + "/" + file);
  TDBMeasuresSource source(module);
  module.cnLumbro->Connect();

  ExecuteCounter executes;
  std::vector<std::string> jobs = source.OpenJobs();
  EXPECT_EQ(executes.count(OpenJobsSQL()), 1) << executes.Executed();
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<std::string>{"A", "B"}));

  EXPECT_EQ(source.OpenCount("A"), 5);
  EXPECT_EQ(executes.count(OpenCountSQL("A")), 1) << executes.Executed();

  std::vector<std::pair<int64_t, int>> read;  // id, channel
  std::vector<double> values;
  source.OpenRows("A", [&](const TMeasureRow& r) {
    read.emplace_back(r.m_id, r.m_channel_nr);
    values.push_back(r.m_value);
  });
  EXPECT_EQ(executes.count(OpenRowsSQL("A")), 1) << executes.Executed();
  // minute 1: ids 6 (ch 0), 4 (ch 1); minute 5: ids 2 (ch 0), 1 (ch 1), 7 (ch 2).
  EXPECT_EQ(read, (std::vector<std::pair<int64_t, int>>{{6, 0}, {4, 1}, {2, 0}, {1, 1}, {7, 2}}));
  EXPECT_EQ(values, (std::vector<double>{0.5, 3.25, -2.0, 1.5, 9.0}));

  int none = 0;
  source.OpenRows("C", [&](const TMeasureRow&) { ++none; });
  EXPECT_EQ(none, 0);
  EXPECT_EQ(executes.count(OpenRowsSQL("C")), 1) << executes.Executed();
  module.cnLumbro->Disconnect();
}

// The import of whole mails through the data module on the real server:
// table measures with its unique key and a check that refuses values of 50
// and more.
class ServerImport : public DataModule {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    const auto& fb = test::Firebird();
    ASSERT_TRUE(api_.Complete());
    file_ = test::ScratchFileName("import");
    db_ = std::make_unique<test::FbScratchDatabase>(api_, fb, file_);
    ASSERT_EQ(db_->Error(), "");
    ASSERT_EQ(db_->Execute(test::MeasuresTableDDL(32, true, "m_value < 50")), "");
    ASSERT_EQ(db_->Execute(test::MeasuresIndexDDL), "");
    OverrideExecutablePath((dir_.path() / "lumbro").string());
    Write("[DB]\nServer=" + fb.host + "\nPath=" + fb.dir + "\nPassword=" + fb.password +
          "\n[Jobs]\n4711=\n[4711]\nActive=Yes\nType=T\n");
    Settings().fLoggList = &log_;
    module_ = std::make_unique<TdaSystem>(&log_, *settings_);
    module_->cnLumbro->SetPath(fb.dir + "/" + file_);
  }
  void TearDown() override {
    module_.reset();
    db_.reset();
    OverrideExecutablePath("");
  }

  // A mail of job 4711 with these values, one a minute from 2024-01-01.
  static T_GSM2Mail Mail(const std::vector<float>& values) {
    constexpr uint32_t start = 757382400;
    std::vector<TSampleValue> samples;
    for (size_t i = 0; i < values.size(); ++i) samples.push_back({0, start + 60 * static_cast<uint32_t>(i), values[i]});
    T_GSM2Mail mail;
    mail.fSubject = "4711";
    mail.fBody = T_GSM2Encoder::DataBody(start, samples, TSampleUnitInfo{});
    return mail;
  }
  bool Save(T_GSM2Mail& mail) {
    log_.Clear();
    T_GSM2Data data(*settings_, *module_);
    return data.SaveGSM2DataToDB(mail);
  }
  bool Logged(const std::string& line) const {
    const auto lines = log_.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  int64_t Count(const std::string& where = "1 = 1") {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(db_->Query("SELECT count(*) FROM measures WHERE " + where, rows, value), "");
    return value;
  }

  test::FbClient api_;
  std::string file_;
  std::unique_ptr<test::FbScratchDatabase> db_;
  std::unique_ptr<TdaSystem> module_;
};

// Duplicates stay values of their own inside the mail's transaction: the
// server undoes only the failed insert, the new values are committed.
TEST_F(ServerImport, DuplicatesAndNewValuesOfOneMail) {
  T_GSM2Mail first = Mail({1, 2, 3});
  ASSERT_TRUE(Save(first));
  T_GSM2Mail second = Mail({1, 2, 3, 4, 5});
  EXPECT_TRUE(Save(second));
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"GSM2Data.SaveGSM2DataToDB: decoding Job: 4711", "From:",
                                                    "Subject: 4711", "GSM network signal quality: -73 dBm", "Battery: 80 %",
         "Battery voltage: 3.6 V", "Inserted values:  2", "Duplicate values: 3"}));
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(Count("m_value = 5"), 1);

  // The insert reports a duplicate without raising it and stays prepared;
  // another value goes on in the same transaction.
  const TDateTime stored = TMemoryData::GsmTimeToDateTime(757382400);
  module_->Bind("4711", 0, stored, 1);
  EXPECT_FALSE(module_->Execute());
  EXPECT_TRUE(module_->dsqlMeasures->Prepared());
  module_->Bind("4711", 0, stored - 1, 7);
  EXPECT_TRUE(module_->Execute());
  module_->EndMail(true);
  EXPECT_EQ(Count("m_value = 7"), 1);
  module_->Disconnect();
}

// The job parameter is set only when the job changes: every value keeps
// its own job, also after a job that its column refuses.
TEST_F(ServerImport, EveryValueIsStoredWithItsJob) {
  const TDateTime t = TMemoryData::GsmTimeToDateTime(757382400);
  const std::string tooLong(40, '9');
  const std::vector<std::pair<std::string, bool>> values = {
      {"4711", true}, {"4711", true}, {"815", true}, {tooLong, false}, {"815", true}, {"4711", true}};
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& [job, stored] = values[i];
    module_->Bind(job, 0, t + static_cast<double>(i), static_cast<double>(i));
    if (stored) {
      EXPECT_TRUE(module_->Execute()) << i;
    } else {
      EXPECT_THROW(module_->Execute(), std::exception) << i;
    }
  }
  module_->EndMail(true);
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(Count("m_job = '4711' AND m_value IN (0, 1, 5)"), 3);
  EXPECT_EQ(Count("m_job = '815' AND m_value IN (2, 4)"), 2);
  module_->Disconnect();
}

// A key declared as a constraint refuses a stored value with another code
// than the unique index; the value is still a duplicate, not a failure.
TEST_F(ServerImport, DuplicatesUnderAUniqueConstraint) {
  ASSERT_EQ(db_->Execute("DROP INDEX measures_job_channel_time"), "");
  ASSERT_EQ(db_->Execute("ALTER TABLE measures ADD CONSTRAINT measures_key UNIQUE (m_job, m_channel_nr, m_time)"), "");
  T_GSM2Mail first = Mail({1, 2, 3});
  ASSERT_TRUE(Save(first));
  T_GSM2Mail second = Mail({1, 2, 3, 4});
  EXPECT_TRUE(Save(second));
  EXPECT_TRUE(Logged("Inserted values:  1"));
  EXPECT_TRUE(Logged("Duplicate values: 3"));
  EXPECT_EQ(Count(), 4);
  module_->Disconnect();
}

// A value refused otherwise takes the mail's values before and after it
// back: none of them counts as inserted, the mail is not imported.
TEST_F(ServerImport, AFailedValueRollsTheMailBack) {
  T_GSM2Mail mail = Mail({1, 2, 99, 4});
  EXPECT_FALSE(Save(mail));
  EXPECT_TRUE(Logged("Inserted values:  0"));
  EXPECT_TRUE(Logged("Duplicate values: 0"));
  const auto lines = log_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.rfind("DB_Error at GSM2Data.saveValue: e.ERRCODE=335544558 , E.Message=", 0) == 0;
                          }),
            1);
  EXPECT_EQ(Count(), 0);
  // The next mail goes in whole.
  T_GSM2Mail next = Mail({1, 2});
  EXPECT_TRUE(Save(next));
  EXPECT_EQ(Count(), 2);
  module_->Disconnect();
}

// The server drops the attachment between two mails: the next mail ends
// the import with the server's message for it and stays; the next cycle's
// Connect releases the dead attachment and attaches again, and that mail
// goes in whole.
TEST_F(ServerImport, ALostConnectionEndsTheImportAndTheNextConnectAttachesAgain) {
  T_GSM2Mail first = Mail({1, 2});
  ASSERT_TRUE(Save(first));
  ASSERT_EQ(db_->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"), "");
  T_GSM2Mail second = Mail({1, 2, 3, 4});
  const std::string raised = test::RaisedBy([&] { Save(second); });
  EXPECT_NE(raised.find("connection"), std::string::npos) << raised;
  EXPECT_EQ(Count(), 2);
  module_->Connect();
  EXPECT_TRUE(Logged("Connected to database."));
  EXPECT_TRUE(Save(second));
  EXPECT_TRUE(Logged("Inserted values:  2"));
  EXPECT_TRUE(Logged("Duplicate values: 2"));
  EXPECT_EQ(Count(), 4);
  module_->Disconnect();
}

// A connection left attached by an export whose server dropped it since:
// Connect and the next export's source each release it and attach again.
TEST_F(ServerImport, ADeadAttachmentIsReleasedBeforeTheNextStep) {
  T_GSM2Mail first = Mail({1, 2});
  ASSERT_TRUE(Save(first));
  for (const bool byConnect : {true, false}) {
    SCOPED_TRACE(byConnect ? "Connect" : "export");
    ASSERT_EQ(TDBMeasuresSource(*module_).OpenJobs(), std::vector<std::string>{"4711"});
    ASSERT_TRUE(module_->cnLumbro->Connected());
    ASSERT_EQ(db_->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"), "");
    if (byConnect) {
      log_.Clear();
      module_->Connect();
      EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Connected to database."});
    }
    TDBMeasuresSource source(*module_);
    EXPECT_EQ(source.OpenCount("4711"), 2);
  }
  module_->cnLumbro->Disconnect();
}

}  // namespace
}  // namespace lumbro
