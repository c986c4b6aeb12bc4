// The whole cycle against the real services: Dovecot's mailbox, a Firebird
// database on the server or opened by the embedded engine, real TOA5 files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dmSystem.h"
#include "app/fmMain.h"
#include "db/connection/IB_Connection.h"
#include "db/statement/IB_Statement.h"
#include "platform/plMessageBox.h"
#include "platform/plPaths.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"
#include "tests/app/dailyLogFile.h"
#include "tests/app/isqlSession.h"
#include "tests/app/scriptedPop3.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "tools/tlGSM2Encoder.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;

const std::string MeasuresTable = test::MeasuresTableDDL();
const char* MeasuresDDL[] = {MeasuresTable.c_str(), test::MeasuresIndexDDL};

constexpr uint32_t Start = 757382400;  // 2024-01-01 00:00:00 UTC

std::string RawMail(const std::string& job, const std::vector<TSampleValue>& values) {
  return "From: GSM-2 unit <gsm2-unit@localhost>\r\nTo: lumbro@localhost\r\nSubject: GSM data job " + job +
         "\r\nMessage-ID: <" + job + "." + std::to_string(values.size()) + "@lumbro.test>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
         T_GSM2Encoder::DataBody(Start, values, TSampleUnitInfo{});
}

const std::vector<TSampleValue> Values1001 = {{0, Start, 1.5f}, {1, Start, -2.25f}, {0, Start + 60, 1.75f}};
const std::vector<TSampleValue> Values1002 = {{1, Start + 30, 100.0f}, {0, Start + 90, 0.5f}};

const std::string Headers =
    "\"TOA5\",\"Station\",\"Lumbro\",\"\",\"\",\"\",\"\",\"Table\" \r\n"
    "\"TIMESTAMP\",\"RECORD\",\"Level\",\"Temp\"\r\n"
    "\"TS\",\"RN\",\"m\",\"C\"\r\n"
    "\"\",\"\",\"\",\"\"\r\n";
const std::string File1001 = Headers +
                             "\"2024-01-01 00:00:00\",0,1.50000,-2.25000\r\n"
                             "\"2024-01-01 00:01:00\",1,1.75000,\"NAN\"\r\n";
const std::string File1002 = Headers +
                             "\"2024-01-01 00:00:30\",0,\"NAN\",100.00000\r\n"
                             "\"2024-01-01 00:01:30\",1,0.50000,\"NAN\"\r\n";

std::vector<std::string> Tail(const std::vector<std::string>& lines, const std::string& from) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == from) return {lines.begin() + static_cast<long>(i), lines.end()};
  return {};
}

// The cycle ended at its handler: after "DONE!" comes the error line (whose
// message may go on over further lines).
bool EndedWithError(const std::vector<std::string>& lines) {
  const auto tail = Tail(lines, "DONE!");
  return tail.size() >= 2 && tail[1].rfind("Error at frmMain.GetNewLogData:", 0) == 0;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The daily log's lines of the last cycle, without their stamps: every line
// after the last "Starting Loop", but those that go to the daily log only.
std::vector<std::string> LastCycleInDailyLog(const fs::path& root) {
  const std::string log = test::TodaysDailyLog(root);
  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    const std::string line = log.substr(at, end - at);
    at = end == std::string::npos ? log.size() : end + 2;
    // "yyyymmdd_hh:nn:ss: "
    const std::string text = line.size() >= 19 ? line.substr(19) : line;
    if (text.rfind("Starting Loop ", 0) == 0) {
      lines.clear();
      continue;
    }
    // The job's warning goes to the daily log only.
    if (text.rfind("Warning: The job ", 0) == 0) continue;
    lines.push_back(text);
  }
  return lines;
}

// The memo, its copy and the daily log hold the cycle's lines alike, in
// the same order.
void ExpectLogsAgree(const fs::path& root, const std::vector<std::string>& memo) {
  std::string copy;
  for (const auto& line : memo) copy += line + "\r\n";
  EXPECT_EQ(test::ReadFile(root / "lumbro.log"), copy);
  const std::vector<std::string> logged = LastCycleInDailyLog(root);
  EXPECT_EQ(logged, memo);
  if (logged != memo) {
    for (size_t i = 0; i < std::max(logged.size(), memo.size()); ++i) {
      ADD_FAILURE() << i << ": [" << (i < logged.size() ? logged[i] : "-") << "] [" << (i < memo.size() ? memo[i] : "-")
                    << "]";
    }
  }
}

// A run folder with lumbro.ini, the two jobs 1001 and 1002 (and the inactive
// 9), times written in UTC, and the mailbox emptied.
class CycleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_POP3();
    OverrideExecutablePath((root_ / "lumbro").string());
    fs::create_directories(root_ / "toa5");
    test::ClearMailbox(test::Pop3());
  }
  void TearDown() override {
    form_.reset();
    OverrideExecutablePath("");
    test::ClearMailbox(test::Pop3());
  }

  // extraJob: one more active job of its own name.
  void WriteIni(const std::string& server, const std::string& path, const std::string& password,
                bool deleteMails = true, const std::string& extraJob = "") {
    const auto& pop = test::Pop3();
    const std::string extra =
        extraJob.empty() ? std::string()
                         : extraJob + "=\n[" + extraJob + "]\nActive=Yes\nType=GSM2\nToa5FileName=" +
                               (root_ / "toa5" / (extraJob + ".dat")).string() + "\n[Jobs]\n";
    std::ofstream(root_ / "lumbro.ini", std::ios::binary)
        << "[DB]\nServer=" << server << "\nPath=" << path << "\nPassword=" << password
        << "\n[Mail]\nPOP3 Server=" << pop.host << "\nUsername=" << pop.user << "\nPassword=" << pop.password
        << "\nDeleteImportedEMail=" << (deleteMails ? "Yes" : "No")
        << "\n[Jobs]\n" << extra << "1001=\n1002=\n9=\n[1001]\nActive=Yes\nType=GSM2\nToa5FileName=" << (root_ / "toa5" / "1001.dat").string()
        << "\n[1002]\nActive=Yes\nType=GSM2\nToa5FileName=" << (root_ / "toa5" / "1002.dat").string()
        << "\n[9]\nActive=No\n[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n";
  }

  void SeedTwoJobs() {
    test::SeedMail(test::Pop3(), RawMail("1001", Values1001));
    test::SeedMail(test::Pop3(), RawMail("1002", Values1002));
  }

  std::vector<std::string> Cycle() {
    if (!form_) form_ = std::make_unique<TfrmMain>(CreateDefaultCycleFactory());
    form_->GetNewLogData();
    return form_->LogLines().Lines();
  }

  test::TMailboxLock turn_;
  test::ScopedEnv tz_{"TZ", "UTC0"};
  test::TempDir dir_;
  const fs::path root_ = dir_.path();
  std::unique_ptr<TfrmMain> form_;
};

// A database on the real server, in a folder of the test's own.
class ServerCycle : public CycleEndToEnd {
 protected:
  void SetUp() override {
    CycleEndToEnd::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    LUMBRO_REQUIRE_FIREBIRD();
    const auto& fb = test::Firebird();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sub_ = std::string("cycle-") + info->name() + "-" + std::to_string(::getpid());
    folder_ = fs::path(fb.dir) / sub_;
    fs::create_directories(folder_);
    struct stat owner{};
    ASSERT_EQ(::stat(fb.dir.c_str(), &owner), 0);
    ASSERT_EQ(::chown(folder_.c_str(), owner.st_uid, owner.st_gid), 0);
    ASSERT_TRUE(api_.Complete());
    db_ = std::make_unique<test::FbScratchDatabase>(api_, fb, sub_ + "/Lumbro.fdb");
    ASSERT_EQ(db_->Error(), "");
    for (const char* ddl : MeasuresDDL) ASSERT_EQ(db_->Execute(ddl), "") << ddl;
    WriteIni(fb.host, folder_.string(), fb.password);
  }
  void TearDown() override {
    form_.reset();  // detaches before the database is dropped
    db_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
    CycleEndToEnd::TearDown();
  }

  int64_t Count(const std::string& where) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(db_->Query("SELECT count(*) FROM measures WHERE " + where, rows, value), "");
    return value;
  }
  void ExpectStored(const std::string& job, const std::vector<TSampleValue>& values) {
    for (const TSampleValue& v : values) {
      const std::string time = FormatDateTime("yyyy-mm-dd hh:nn:ss", TMemoryData::GsmTimeToDateTime(v.fGsmTime));
      EXPECT_EQ(Count("m_job = '" + job + "' AND m_channel_nr = " + std::to_string(v.fChannel) + " AND m_time = '" +
                      time + "' AND m_value = " + std::to_string(v.fValue)),
                1)
          << job << " " << v.fChannel << " " << time;
    }
  }

  test::FbClient api_;
  std::string sub_;
  fs::path folder_;
  std::unique_ptr<test::FbScratchDatabase> db_;
};

TEST_F(ServerCycle, StoresExportsAndDeletesTheMails) {
  SeedTwoJobs();
  const auto memo = Cycle();
  ExpectStored("1001", Values1001);
  ExpectStored("1002", Values1002);
  EXPECT_EQ(Count("1 = 1"), 5);
  EXPECT_EQ(Count("exp2toa5 = 1"), 5);
  EXPECT_TRUE(Has(memo, "Connected to database."));
  EXPECT_TRUE(Has(memo, "Inserted values:  3"));
  EXPECT_TRUE(Has(memo, "Inserted values:  2"));
  EXPECT_TRUE(Has(memo, "Duplicate values: 0"));
  EXPECT_TRUE(Has(memo, "Disconnected from database"));
  EXPECT_EQ(Tail(memo, "Jobs waiting for export to TOA5: 2"),
            (std::vector<std::string>{"Jobs waiting for export to TOA5: 2", "Job [1001]",
                                      "Exporting measuring values to TOA5", "TOA5File.write2File: Values to export: 2",
                                      "Job [1002]", "Exporting measuring values to TOA5",
                                      "TOA5File.write2File: Values to export: 2", "DONE!"}));
  EXPECT_EQ(test::ReadFile(root_ / "toa5" / "1001.dat"), File1001);
  EXPECT_EQ(test::ReadFile(root_ / "toa5" / "1002.dat"), File1002);
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 0);
  ExpectLogsAgree(root_, memo);
}

TEST_F(ServerCycle, FetchedAgainTheValuesAreDuplicatesAndTheMailsStay) {
  WriteIni(test::Firebird().host, folder_.string(), test::Firebird().password, false);
  SeedTwoJobs();
  Cycle();
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "Duplicate values: 3"));
  EXPECT_TRUE(Has(memo, "Duplicate values: 2"));
  EXPECT_FALSE(Has(memo, "Inserted values:  3"));
  EXPECT_EQ(Count("1 = 1"), 5);
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 2);
  // Nothing new to export: the files are as the first cycle wrote them.
  EXPECT_FALSE(Has(memo, "Jobs waiting for export to TOA5: 0"));
  EXPECT_EQ(test::ReadFile(root_ / "toa5" / "1001.dat"), File1001);
}

TEST_F(ServerCycle, InactiveJobAndFailedValueKeepTheirMails) {
  ASSERT_EQ(db_->Execute("ALTER TABLE measures ADD CONSTRAINT value_below CHECK (m_value < 50)"), "");
  test::SeedMail(test::Pop3(), RawMail("9", Values1001));
  SeedTwoJobs();  // 1002 holds a value of 100
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "GSM2Data.SaveGSM2DataToDB: Job \"9\" is not aktive! Skipping."));
  bool failed = false;
  for (const auto& line : memo) failed |= line.rfind("DB_Error at GSM2Data.saveValue: e.ERRCODE=335544558 , E.Message=", 0) == 0;
  EXPECT_TRUE(failed);
  // The failed value took its mail's other value back with it: none of
  // that mail's values counts as inserted.
  EXPECT_EQ(Count("m_job = '1002'"), 0);
  EXPECT_EQ(Count("m_job = '1001'"), 3);
  const auto job1002 = Tail(memo, "GSM2Data.SaveGSM2DataToDB: decoding Job: 1002");
  EXPECT_TRUE(Has(job1002, "Inserted values:  0"));
  EXPECT_FALSE(Has(job1002, "Inserted values:  1"));
  EXPECT_TRUE(Has(memo, "Inserted values:  3"));
  ExpectLogsAgree(root_, memo);
  // Job 9's and job 1002's mails stay; job 1001's is deleted.
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 2);
  EXPECT_EQ(test::RemoveMail(test::Pop3(), "job 1001"), 0);
}

// A job name longer than its column is refused, not cut: nothing is stored
// under the first 20 digits, the failure is logged as any failed insert
// and the mail stays; the other mails go on as ever.
TEST_F(ServerCycle, JobNameLongerThanItsColumnKeepsItsMail) {
  const std::string job = "1234567890123456789012345";
  ASSERT_EQ(db_->Execute("DROP TABLE measures"), "");
  ASSERT_EQ(db_->Execute(test::MeasuresTableDDL(20)), "");
  WriteIni(test::Firebird().host, folder_.string(), test::Firebird().password, true, job);
  std::string mail = RawMail(job, Values1001);
  const std::string subject = "Subject: GSM data job " + job;
  mail.replace(mail.find(subject), subject.size(), "Subject: Station " + job);
  test::SeedMail(test::Pop3(), mail);
  SeedTwoJobs();
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "Subject: Station " + job));
  bool refused = false;
  for (const auto& line : memo)
    refused |= line.rfind("Error at GSM2Data.saveValue: String truncation: ", 0) == 0 &&
               AnsiUpperCase(line).find("M_JOB") != std::string::npos;
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Has(memo, "Inserted values:  0"));
  EXPECT_EQ(Count("m_job STARTING WITH '12345'"), 0);
  EXPECT_EQ(Count("1 = 1"), 5);
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 1);
  EXPECT_EQ(test::RemoveMail(test::Pop3(), "Station " + job), 1);
  EXPECT_FALSE(EndedWithError(memo));
}

TEST_F(ServerCycle, WrongPasswordIsReported) {
  WriteIni(test::Firebird().host, folder_.string(), "not-the-password");
  SeedTwoJobs();
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "Wrong username or password."));
  EXPECT_TRUE(EndedWithError(memo));
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 2);
  for (const auto& line : memo) EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
}

TEST_F(ServerCycle, MissingDatabaseIsReported) {
  WriteIni(test::Firebird().host, (folder_ / "missing").string(), test::Firebird().password);
  SeedTwoJobs();
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "Error! Can't find database: " + test::Firebird().host + ":" +
                            (folder_ / "missing" / "Lumbro.fdb").string()));
  EXPECT_TRUE(EndedWithError(memo));
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 2);
}

TEST_F(ServerCycle, ServerDownEndsTheCycleAndKeepsTheMails) {
  // Nothing listens on port 1 of the loopback.
  WriteIni("127.0.0.1/1", folder_.string(), test::Firebird().password);
  SeedTwoJobs();
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "Network error. No Connection to server \"127.0.0.1/1 on port 3050"));
  EXPECT_TRUE(EndedWithError(memo));
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 2);
}

// A database opened by the embedded engine (no server named): the run
// folder's db/Lumbro.fdb, with table measures.
class EmbeddedCycle : public CycleEndToEnd {
 protected:
  void SetUp() override {
    CycleEndToEnd::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    fs::create_directories(root_ / "db");
    WriteIni("", (root_ / "db").string(), "");
    ASSERT_EQ(test::RaisedBy([&] {
                TSettings settings((root_ / "lumbro.ini").string());
                TdaSystem module(nullptr, settings);
                module.cnLumbro->CreateDatabase();
                for (const char* ddl : MeasuresDDL) {
                  std::unique_ptr<TIB_DSQL, TComponentDeleter> statement(new TIB_DSQL(nullptr));
                  statement->SetConnection(module.cnLumbro);
                  statement->SetTransaction(module.tnMain);
                  statement->SQL().SetText(ddl);
                  statement->Execute();
                }
                module.Disconnect();
              }),
              "");
  }

  // An isql-fb session on the database, in the test's environment unless
  // the command's prefix changes it.
  std::unique_ptr<test::IsqlSession> OpenIsql(const std::string& prefix, const std::string& name) {
    return std::make_unique<test::IsqlSession>(
        "cd '" + root_.string() + "' && exec " + prefix + "timeout -k 10 300 isql-fb -user SYSDBA db/Lumbro.fdb",
        root_ / (name + ".txt"));
  }
};

TEST_F(EmbeddedCycle, StoresAndExports) {
  SeedTwoJobs();
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "Connected to database."));
  EXPECT_TRUE(Has(memo, "Inserted values:  3"));
  EXPECT_EQ(test::ReadFile(root_ / "toa5" / "1001.dat"), File1001);
  EXPECT_EQ(test::ReadFile(root_ / "toa5" / "1002.dat"), File1002);
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 0);
  ExpectLogsAgree(root_, memo);
}

// Between cycles the module keeps the database attached (the export
// attached it). With the engine root of the services (FIREBIRD), whose
// engines share a database file, isql-fb reads the table meanwhile, and a
// session of it left open keeps the next cycle from nothing.
TEST_F(EmbeddedCycle, AnIsqlSessionReadsBetweenCyclesAndTheNextCycleGoesOn) {
  const char* engineRoot = std::getenv("FIREBIRD");
  if (engineRoot == nullptr || *engineRoot == '\0') {
    if (test::IsCI()) FAIL() << "FIREBIRD not set under CI (start scripts/services.sh)";
    GTEST_SKIP() << "FIREBIRD not set (start scripts/services.sh)";
  }
  SeedTwoJobs();
  Cycle();
  const auto session = OpenIsql("", "session");
  EXPECT_EQ(session->Ask("SELECT count(*) FROM measures WHERE exp2toa5 = 1"), "5") << session->Output();

  test::SeedMail(test::Pop3(), RawMail("1001", {{0, Start + 120, 2.5f}, {1, Start + 120, 3.25f}}));
  const auto memo = Cycle();
  EXPECT_TRUE(Has(memo, "Inserted values:  2"));
  EXPECT_FALSE(EndedWithError(memo)) << test::TodaysDailyLog(root_);
  const std::string file = test::ReadFile(root_ / "toa5" / "1001.dat");
  EXPECT_EQ(file, File1001 + "\"2024-01-01 00:02:00\",0,2.50000,3.25000\r\n");
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 0);
  session->Commit();
  EXPECT_EQ(session->Ask("SELECT count(*) FROM measures WHERE exp2toa5 = 1"), "7") << session->Output();
}

// Records the message boxes shown instead of showing them.
class RecordedBoxes final : public TMessageBoxes {
 public:
  explicit RecordedBoxes(std::vector<std::string>& shown) : shown_(&shown) {}
  void Show(const std::string& text, const std::string&, TMsgIcon) override { shown_->push_back(text); }

 private:
  std::vector<std::string>* shown_;
};

// An isql-fb on the machine's own configuration (the one that the
// environment of scripts/services.sh replaces) keeps the file to itself
// while it has it open. The cycle names that in one line where it connects
// and where the first mail ends it, without a box and without the engine's
// raw message; the mails stay on the server, and once the other program is
// gone the next cycle stores them.
TEST_F(EmbeddedCycle, ADatabaseHeldByAProgramThatDoesNotShareItIsNamedInOneLine) {
  auto holder = OpenIsql("env -u FIREBIRD ", "holder");
  ASSERT_EQ(holder->Ask("SELECT count(*) FROM measures"), "0") << holder->Output();
  std::vector<std::string> boxes;
  auto previous = SetMessageBoxes(std::make_unique<RecordedBoxes>(boxes));
  const TScopeGuard restore{[&] { SetMessageBoxes(std::move(previous)); }};
  SeedTwoJobs();
  const auto memo = Cycle();
  const std::string line = DatabaseInUseLine((root_ / "db" / "Lumbro.fdb").string());
  EXPECT_TRUE(Has(memo, line));
  EXPECT_EQ(Tail(memo, "DONE!"), (std::vector<std::string>{"DONE!", "Error at frmMain.GetNewLogData:" + line}));
  for (const auto& text : memo) {
    EXPECT_EQ(text.find("Can't find database"), std::string::npos) << text;
    EXPECT_EQ(text.find("incompatible"), std::string::npos) << text;
  }
  EXPECT_EQ(boxes, std::vector<std::string>{});
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 2);

  holder->Quit();
  const auto next = Cycle();
  EXPECT_TRUE(Has(next, "Inserted values:  3"));
  EXPECT_FALSE(EndedWithError(next));
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 0);
}

}  // namespace
}  // namespace lumbro
