// The program's cycles against a Firebird server of the test's own that
// restarts between two cycles, during the import and during the export,
// and that stops answering while the program is stopped.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/fmMain.h"
#include "platform/plPaths.h"
#include "tests/app/dailyLogFile.h"
#include "tests/app/privateFirebird.h"
#include "tests/app/programRun.h"
#include "tests/app/scriptedPop3.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;
using test::Key;

const char* const Jobs[] = {"1001", "1002"};

// While its row exists (at most ten minutes), a trigger holds the statement
// that fires it when condition holds; the test sees the statement held on
// the server. "" when the trigger was made, else isql's message.
std::string MakeHold(const test::Database& db, const std::string& event, const std::string& condition) {
  return db.Run(
      "CREATE TABLE hold_row (id INTEGER);\nCOMMIT;\nINSERT INTO hold_row VALUES (1);\nCOMMIT;\n"
      "SET TERM ^ ;\nCREATE TRIGGER measures_hold FOR measures " + event +
      " AS DECLARE t TIMESTAMP; BEGIN IF (" + condition +
      ") THEN BEGIN t = DATEADD(600 SECOND TO CAST('NOW' AS TIMESTAMP)); "
      "WHILE (EXISTS (SELECT 1 FROM hold_row) AND CAST('NOW' AS TIMESTAMP) < t) DO t = t; END END^\n"
      "SET TERM ; ^\nCOMMIT;\n");
}

// Another attachment sees a statement starting with the text held on the
// server.
bool Held(const test::Database& db, const std::string& text) {
  const std::string out = db.Run("SET HEADING OFF;\nSELECT 'count=' || COUNT(*) FROM mon$statements WHERE "
                                 "mon$state = 1 AND mon$sql_text STARTING WITH '" + text + "';\n");
  return out.find("count=1") != std::string::npos;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The program's folder and its database on the test's own server; its
// window and cycles in this process, as the program runs them.
class Restarts {
 public:
  Restarts() : db_(dir_, false, &server_.Service()) {
    std::ostringstream ini;
    ini << "[DB]\nServer=" << db_.Server() << "\nPath=" << db_.Folder().string() << "\nPassword=" << db_.Password()
        << "\n[Mail]\nPOP3 Server=" << test::Pop3().host << "\nUsername=" << test::Pop3().user
        << "\nPassword=" << test::Pop3().password << "\nDeleteImportedEMail=Yes\n[Jobs]\n1001=\n1002=\n";
    for (const char* job : Jobs) ini << "[" << job << "]\nActive=Yes\nType=GSM2\nToa5FileName=" << File(job).string() << "\n";
    ini << "[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n";
    dir_.WriteIni(ini.str());
    OverrideExecutablePath((dir_.root() / "lumbro").string());
  }
  ~Restarts() {
    form_.reset();  // detaches before the database goes
    OverrideExecutablePath("");
  }

  test::PrivateFirebird& Server() { return server_; }
  const test::Database& Db() const { return db_; }
  fs::path File(const std::string& job) const { return dir_.root() / "toa5" / (job + ".dat"); }

  // Seeds the mails of a run, one per job.
  void SeedMails(int run) {
    for (const char* job : Jobs) {
      test::SeededMail mail = test::SeedRunMail(run, job);
      seeded_[mail.id] = mail.keys;
    }
  }
  // Values stored by another program (no mail of theirs): one per job and
  // channel, at the given day of 2024.
  std::string StoreValues(int day) {
    std::string script;
    for (const char* job : Jobs) {
      for (int channel = 0; channel < 2; ++channel) {
        char time[32];
        std::snprintf(time, sizeof time, "2024-02-%02d 00:00:00", day);
        script += "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES ('" + std::string(job) + "', " +
                  std::to_string(channel) + ", '" + time + "', 1.5);\n";
        stored_.insert(std::string(job) + "|" + std::to_string(channel) + "|" + time);
      }
    }
    return db_.Run(script + "COMMIT;\n");
  }

  // One cycle of the window; the memo's lines.
  std::vector<std::string> Cycle() {
    if (!form_) form_ = std::make_unique<TfrmMain>(CreateDefaultCycleFactory());
    form_->GetNewLogData();
    return form_->LogLines().Lines();
  }

  // No mail left the server before all of its values were stored; no value
  // is in a file twice or marked without being in one.
  void ExpectNothingLost() const {
    const std::map<Key, bool> rows = db_.Rows();
    const std::set<std::string> onServer = test::MailsOnServer();
    for (const auto& [id, keys] : seeded_) {
      if (onServer.count(id) != 0) continue;
      for (const Key& key : keys) EXPECT_EQ(rows.count(key), 1u) << "mail " << id << " deleted without " << key;
    }
    const std::map<Key, int> inFiles = InFiles();
    for (const auto& [key, count] : inFiles) EXPECT_EQ(count, 1) << key << " in a file more than once";
    for (const auto& [key, marked] : rows) {
      if (marked) {
        EXPECT_EQ(inFiles.count(key), 1u) << key << " marked but in no file";
      }
    }
  }

  // Every value of the mails and the stored ones is stored, marked and once
  // in its file; no mail is left.
  void ExpectAllStoredAndExported() const {
    std::set<Key> expected = stored_;
    for (const auto& [id, keys] : seeded_) expected.insert(keys.begin(), keys.end());
    const std::map<Key, bool> rows = db_.Rows();
    const std::map<Key, int> inFiles = InFiles();
    EXPECT_EQ(rows.size(), expected.size());
    size_t faults = 0;
    for (const Key& key : expected) {
      const auto row = rows.find(key);
      const auto file = inFiles.find(key);
      const bool sound = row != rows.end() && row->second && file != inFiles.end() && file->second == 1;
      if (!sound && faults++ < 5) ADD_FAILURE() << key << " not stored, marked and once in its file";
    }
    EXPECT_EQ(faults, 0u);
    EXPECT_EQ(inFiles.size(), expected.size());
    EXPECT_TRUE(test::MailsOnServer().empty());
  }

 private:
  std::map<Key, int> InFiles() const {
    std::map<Key, int> values;
    for (const char* job : Jobs) values.merge(test::ValuesInFile(File(job), job));
    return values;
  }

  test::PrivateFirebird server_;
  test::ProgramDir dir_;
  test::Database db_;
  test::ScopedEnv tz_{"TZ", "UTC0"};
  std::map<std::string, std::vector<Key>> seeded_;  // by mail id
  std::set<Key> stored_;
  std::unique_ptr<TfrmMain> form_;
};

// The cycle ended at its handler with an error (after "DONE!"): its text,
// the message's further lines with it.
std::string CycleError(const std::vector<std::string>& memo) {
  auto line = std::find(memo.begin(), memo.end(), "DONE!");
  while (line != memo.end() && line->rfind("Error at frmMain.GetNewLogData:", 0) != 0) ++line;
  std::string error;
  for (; line != memo.end(); ++line) error += *line + "\n";
  return error;
}

std::string Joined(const std::vector<std::string>& memo) {
  std::string text;
  for (const auto& line : memo) text += line + "\n";
  return text;
}

enum class TMoment { BetweenCycles, BeforeAnExportAlone, DuringTheImport, DuringTheExport };

struct TRestartCase {
  const char* name;
  TMoment moment;
};

const TRestartCase RestartCases[] = {
    {"BetweenCycles", TMoment::BetweenCycles},
    {"BeforeAnExportAlone", TMoment::BeforeAnExportAlone},
    {"DuringTheImport", TMoment::DuringTheImport},
    {"DuringTheExport", TMoment::DuringTheExport},
};

class ServerRestart : public ::testing::TestWithParam<TRestartCase> {};

// A whole cycle (its export leaves the connection attached), then the
// server restarts at the moment of the case. A restart inside a step ends
// that cycle with the server's message for the lost connection, and leaves
// every mail whose values are not all stored on the server. The next cycle
// attaches again, stores every value once, exports each once and leaves no
// mail behind.
TEST_P(ServerRestart, TheNextCycleStoresAndExportsEverythingOnce) {
  LUMBRO_REQUIRE_POP3();
  test::TMailboxLock turn;
  test::ClearMailbox(test::Pop3());
  Restarts run;
  LUMBRO_REQUIRE_SERVICE(run.Server().Service());
  ASSERT_TRUE(run.Db().Created()) << run.Db().CreateOutput();

  run.SeedMails(0);
  const auto first = run.Cycle();
  ASSERT_EQ(CycleError(first), "") << Joined(first);
  run.ExpectAllStoredAndExported();

  const TMoment moment = GetParam().moment;
  if (moment == TMoment::BetweenCycles || moment == TMoment::BeforeAnExportAlone) {
    ASSERT_EQ(run.Server().Restart(), "");
    if (moment == TMoment::BetweenCycles) {
      run.SeedMails(1);
    } else {
      ASSERT_EQ(run.StoreValues(1), "");
    }
  } else {
    // Mails of two runs; the import is held at the first value of run 2's
    // first mail, the export at its first mark.
    run.SeedMails(1);
    run.SeedMails(2);
    const bool inImport = moment == TMoment::DuringTheImport;
    const std::string held = inImport ? "INSERT INTO measures" : "UPDATE measures SET exp2toa5=1";
    ASSERT_EQ(MakeHold(run.Db(), inImport ? "BEFORE INSERT" : "BEFORE UPDATE",
                       inImport ? "NEW.m_job = '1001' AND NEW.m_time = TIMESTAMP '2024-01-01 02:00:00'"
                              : "NEW.exp2toa5 = 1 AND OLD.exp2toa5 = 0"),
              "");
    std::atomic<bool> seen{false};
    std::string restarted = "not restarted";
    std::thread restart([&] {
      seen = test::WaitUntil([&] { return Held(run.Db(), held); }, 120);
      restarted = run.Server().Restart();
      run.Db().Run("DELETE FROM hold_row;\nCOMMIT;\n");
    });
    const auto cut = run.Cycle();
    restart.join();
    ASSERT_TRUE(seen) << "the statement was not held: " << Joined(cut);
    ASSERT_EQ(restarted, "");
    const std::string error = CycleError(cut);
    EXPECT_NE(Lower(error).find("connection"), std::string::npos) << Joined(cut);
    EXPECT_EQ(Lower(error).find("login"), std::string::npos) << Joined(cut);
    run.ExpectNothingLost();
    if (inImport) {
      // Run 2's first mail was cut short: it is still on the server.
      EXPECT_EQ(test::MailsOnServer().count("run-2-1001"), 1u);
    }
  }

  const auto next = run.Cycle();
  EXPECT_EQ(CycleError(next), "") << Joined(next);
  run.ExpectNothingLost();
  run.ExpectAllStoredAndExported();
  test::ClearMailbox(test::Pop3());
}

INSTANTIATE_TEST_SUITE_P(Moments, ServerRestart, ::testing::ValuesIn(RestartCases),
                         [](const ::testing::TestParamInfo<TRestartCase>& info) { return info.param.name; });

// The real program in its export, its update held on the server, and the
// server paused (it answers nothing, as a hung host): SIGTERM still ends the
// program within the bound, the forced end included, and the database and
// the files stay as they were.
TEST(ProgramStopOnAHungServer, EndsWithinTheBoundAndChangesNothing) {
  test::PrivateFirebird server;
  LUMBRO_REQUIRE_SERVICE(server.Service());
  test::ProgramDir dir;
  test::Database db(dir, false, &server.Service());
  ASSERT_TRUE(db.Created()) << db.CreateOutput();
  std::ostringstream ini;
  ini << "[DB]\nServer=" << db.Server() << "\nPath=" << db.Folder().string() << "\nPassword=" << db.Password()
      << "\n[Jobs]\n1001=\n1002=\n";
  for (const char* job : Jobs) {
    ini << "[" << job << "]\nActive=Yes\nType=GSM2\nToa5FileName=" << (dir.root() / "toa5" / job).string() << ".dat\n";
  }
  ini << "[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n";
  dir.WriteIni(ini.str());
  ASSERT_EQ(db.Run("INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES ('1001', 0, "
                   "'2024-01-01 00:00:00', 1.5);\nINSERT INTO measures (m_job, m_channel_nr, m_time, m_value) "
                   "VALUES ('1002', 1, '2024-01-01 00:00:00', 2.5);\nCOMMIT;\n"),
            "");
  ASSERT_EQ(MakeHold(db, "BEFORE UPDATE", "NEW.exp2toa5 = 1 AND OLD.exp2toa5 = 0"), "");
  const std::map<Key, bool> before = db.Rows();

  auto program = dir.Start();
  test::WaitUntilItTakesStops(*program);
  ASSERT_TRUE(test::WaitUntil([&] { return Held(db, "UPDATE measures SET exp2toa5=1"); }, 120));
  server.Pause();
  const auto signalled = std::chrono::steady_clock::now();
  program->Signal(SIGTERM);
  std::string how;
  program->EndsCleanly(test::StopBound, how);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  server.Resume();
  EXPECT_EQ(how.rfind("did not end", 0), std::string::npos) << how << " (" << took << " s)";
  std::fprintf(stderr, "ended after %.2f s: %s\n", took, how.c_str());

  db.Run("DELETE FROM hold_row;\nCOMMIT;\n");
  // The server ends the program's attachment and its transaction.
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const std::string out = db.Run(
            "SET HEADING OFF;\nSELECT 'count=' || COUNT(*) FROM mon$attachments WHERE mon$attachment_id <> "
            "CURRENT_CONNECTION AND mon$system_flag = 0;\n");
        return out.find("count=0") != std::string::npos;
      },
      60));
  EXPECT_EQ(db.Rows(), before);
  for (const char* job : Jobs) EXPECT_FALSE(fs::exists(dir.root() / "toa5" / (std::string(job) + ".dat"))) << job;
}

}  // namespace
}  // namespace lumbro
